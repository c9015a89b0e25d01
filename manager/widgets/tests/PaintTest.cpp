// What the widgets paint, probed at known points of the gallery.
#include "GuiSupport.h"

#include "GalleryDlg.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdio>
#include <string>

namespace {

// Shows the gallery dialog on the screen and checks the pixels, sizes and states of its widgets
// after setting calls and after mouse, timer and drop messages. The fixture creates a new dialog
// for each test and destroys it afterwards, so a test may change the widgets freely. Messages are
// mostly sent straight to a widget and take effect before the next line; only posted ones wait for
// a message loop. Probes through gui::PixelOf repaint first and so show the widget's present
// state, while gui::PixelNow shows what an earlier call left on the screen.
class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests use the widgets
        // without checking that they exist.
        ASSERT_TRUE(gallery.Create(IDD_GALLERY));
        // Hover is decided by the window under the point: keep the gallery
        // above the windows of tests that run beside this one.
        ::SetWindowPos(gallery.m_hWnd, HWND_TOPMOST, 40, 40, 0, 0, SWP_NOSIZE);
        gallery.ShowWindow(SW_SHOW);
        gui::Pump();
    }
    void TearDown() override { gallery.DestroyWindow(); }

    CGalleryDlg gallery;
};

TEST_F(GalleryTest, ImageButtonsShowTheImageOfTheirState)
{
    struct Case {
        CImageButton* button;
        UINT image;
    } cases[] = {
        {&gallery.m_imgNormal, IDB_SKIN_BUTTON},
        {&gallery.m_imgDisabled, IDB_SKIN_BUTTON_DISABLED},
        {&gallery.m_imgPressed, IDB_SKIN_BUTTON_DOWN},
        {&gallery.m_imgHover, IDB_SKIN_BUTTON},
    };
    for (const Case& c : cases) {
        CRect rc;
        c.button->GetWindowRect(&rc);
        EXPECT_EQ(rc.Width(), 84) << "resized to the bitmap";
        EXPECT_EQ(rc.Height(), 23);
        // The point (0, 0) would give away a border or edge drawn around the image.
        for (POINT p : {POINT{3, 3}, POINT{80, 20}, POINT{0, 0}})
            EXPECT_EQ(gui::PixelOf(c.button->m_hWnd, p.x, p.y), gui::ResourcePixel(c.image, p.x, p.y))
                << c.button->GetDlgCtrlID() << " at " << p.x << "," << p.y;
    }
    // Resting on a button shows the second image only with the hover flag.
    gallery.m_imgHover.SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(5, 5));
    // Both buttons get the same message, so the difference below comes from the hover flag alone.
    gallery.m_imgNormal.SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(gui::PixelOf(gallery.m_imgHover.m_hWnd, 3, 3), gui::ResourcePixel(IDB_SKIN_BUTTON_DOWN, 3, 3));
    EXPECT_EQ(gui::PixelOf(gallery.m_imgNormal.m_hWnd, 3, 3), gui::ResourcePixel(IDB_SKIN_BUTTON, 3, 3));
    // The hover image lasts until this message: the repaint done by the probe above does not end
    // it.
    gallery.m_imgHover.SendMessage(WM_MOUSELEAVE);
    EXPECT_EQ(gui::PixelOf(gallery.m_imgHover.m_hWnd, 3, 3), gui::ResourcePixel(IDB_SKIN_BUTTON, 3, 3));
}

TEST_F(GalleryTest, ImageButtonWithoutImagesAndWithAMissingCursor)
{
    // Id 0 asks for no cursor and succeeds with 0; an id that cannot be loaded gives 1.
    EXPECT_EQ(gallery.m_imgNormal.SetButtonCursor(0, FALSE), 0);
    EXPECT_EQ(gallery.m_imgNormal.SetButtonCursor(9999, FALSE), 1);
    gallery.m_imgNormal.SetBitmaps(9998);  // a bitmap that is not there: drawn without images
    EXPECT_NE(gui::PixelOf(gallery.m_imgNormal.m_hWnd, 3, 3), gui::ResourcePixel(IDB_SKIN_BUTTON, 3, 3));
}

TEST_F(GalleryTest, TextLabelGradientRunsFromRedToBlue)
{
    HWND label = gallery.m_labelGradient.m_hWnd;
    CRect rc;
    ::GetClientRect(label, &rc);
    COLORREF left = gui::PixelOf(label, 0, rc.Height() / 2);
    COLORREF right = gui::PixelOf(label, rc.Width() - 1, rc.Height() / 2);
    EXPECT_EQ(left, RGB(255, 0, 0));
    EXPECT_TRUE(gui::Near(right, RGB(0, 0, 255), 8)) << std::hex << right;
    // Above the highest channel value, so the first column passes. After that red may stay level
    // between two samples but must not rise.
    int previous = 256;
    for (int x = 0; x < rc.Width(); x += 7) {
        int red = GetRValue(gui::PixelOf(label, x, 2));
        EXPECT_LE(red, previous) << "at " << x;
        previous = red;
    }
}

TEST_F(GalleryTest, TextLabelFlashingHidesTheTextInTheBackgroundColour)
{
    CTextLabel& label = gallery.m_labelSolid;
    label.SetText("IIIIIIIIIIIIIIII");
    // Counts the pixels that are not black. The label's background is black, so these belong to
    // the text, and text painted in the background colour counts as 0.
    auto textPixels = [&] {
        CRect rc;
        label.GetClientRect(&rc);
        int count = 0;
        ::RedrawWindow(label.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        HDC dc = ::GetDC(label.m_hWnd);
        for (int y = 0; y < rc.Height(); ++y)
            for (int x = 0; x < rc.Width(); ++x)
                count += ::GetPixel(dc, x, y) != RGB(0, 0, 0);
        ::ReleaseDC(label.m_hWnd, dc);
        return count;
    };
    EXPECT_GT(textPixels(), 20);
    label.BlinkText(TRUE);  // phase starts hidden
    EXPECT_EQ(textPixels(), 0);
    // Sent by hand, so the test need not wait for the timer. No messages are pumped in this test,
    // so a real timer message cannot flip the phase in between.
    label.SendMessage(WM_TIMER, 1);
    EXPECT_GT(textPixels(), 20);
    label.BlinkText(FALSE);
}

TEST_F(GalleryTest, GradientStaticsPaintSolidAndGradientBackgrounds)
{
    EXPECT_EQ(gui::PixelOf(gallery.m_gradSolid.m_hWnd, 118, 1), RGB(0, 0, 0));
    HWND horz = gallery.m_gradHorz.m_hWnd;
    CRect rc;
    ::GetClientRect(horz, &rc);
    EXPECT_TRUE(gui::Near(gui::PixelOf(horz, 0, 5), RGB(255, 0, 0), 8));
    EXPECT_TRUE(gui::Near(gui::PixelOf(horz, rc.Width() - 1, 5), RGB(0, 0, 255), 8));
    HWND vert = gallery.m_gradVert.m_hWnd;
    ::GetClientRect(vert, &rc);
    EXPECT_TRUE(gui::Near(gui::PixelOf(vert, 10, 0), RGB(0, 128, 0), 8));
    // The last row is one step short of the end colour.
    EXPECT_TRUE(gui::Near(gui::PixelOf(vert, 10, rc.Height() - 1), RGB(255, 255, 255), 16));
}

TEST_F(GalleryTest, GradientStaticTransparencyAndItsText)
{
    CGradientStatic& s = gallery.m_gradSolid;
    s.SetTransparent(TRUE);
    s.SetText("Status");  // repaints the dialog under it, then the control
    // PixelNow and not PixelOf, because the repainting done by SetText itself is under test here.
    EXPECT_EQ(gui::PixelNow(s.m_hWnd, 118, 1), RGB(255, 255, 255)) << "the dialog's white shows through";
    s.SetTransparent(FALSE);
    EXPECT_EQ(gui::PixelOf(s.m_hWnd, 118, 1), RGB(0, 0, 0));
    // The extended style bit is still set although the control paints opaque again.
    EXPECT_TRUE(s.GetExStyle() & WS_EX_TRANSPARENT);
    s.SetText("A&B");
    // Painted several times, because a paint that changed the stored text to cope with the
    // ampersand would show in the text afterwards.
    for (int i = 0; i < 3; ++i)
        gui::PixelOf(s.m_hWnd, 0, 0);
    EXPECT_EQ(s.GetText(), "A&B");
    s.SetWindowText("Window");
    // Text set through the window and text set through SetText are one and the same.
    EXPECT_EQ(s.GetText(), "Window");
    // The low five bits hold the type of a static control, which must still be owner-drawn after
    // all these changes.
    EXPECT_EQ(s.GetStyle() & 0x1F, static_cast<DWORD>(SS_OWNERDRAW));
}

TEST_F(GalleryTest, GradientStaticTakesOneDroppedBitmapOnly)
{
    char path[MAX_PATH];
    ::GetTempPathA(MAX_PATH, path);
    std::string bmp = std::string(path) + "zv_drop_test.bmp";
    std::string txt = std::string(path) + "zv_drop_test.txt";
    // A 2x2 green bitmap file.
    {
        HDC screen = ::GetDC(nullptr);
        // Four pixels of four bytes each, in the order blue, green, red, unused, which makes
        // RGB(0, 200, 0). All pixels are alike, so the bottom-up row order of the file does not
        // matter.
        BYTE pixels[2 * 2 * 4];
        for (int i = 0; i < 4; ++i) {
            pixels[i * 4] = 0;
            pixels[i * 4 + 1] = 200;
            pixels[i * 4 + 2] = 0;
            pixels[i * 4 + 3] = 0;
        }
        BITMAPINFOHEADER bih{sizeof(bih), 2, 2, 1, 32, BI_RGB, sizeof(pixels), 0, 0, 0, 0};
        BITMAPFILEHEADER bfh{};
        // The letters BM at the start of the file, as a little-endian word.
        bfh.bfType = 0x4D42;
        // The pixels follow the two headers directly: 14 + 40 = 54 bytes in, and with 16 bytes of
        // pixels the file has 70.
        bfh.bfOffBits = sizeof(bfh) + sizeof(bih);
        bfh.bfSize = bfh.bfOffBits + sizeof(pixels);
        FILE* f = std::fopen(bmp.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(&bfh, sizeof(bfh), 1, f);
        std::fwrite(&bih, sizeof(bih), 1, f);
        std::fwrite(pixels, sizeof(pixels), 1, f);
        std::fclose(f);
        ::ReleaseDC(nullptr, screen);
        std::fclose(std::fopen(txt.c_str(), "wb"));
    }
    auto drop = [&](std::initializer_list<std::string> files) {
        std::string list;
        for (const std::string& f : files)
            list += f + '\0';
        // Each path ends with a zero byte, and one more zero byte ends the list.
        list += '\0';
        // Zero-filled, which leaves fWide at 0 and so marks the paths as single-byte text.
        HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + list.size());
        auto* df = static_cast<DROPFILES*>(::GlobalLock(mem));
        df->pFiles = sizeof(DROPFILES);
        std::memcpy(reinterpret_cast<char*>(df) + sizeof(DROPFILES), list.data(), list.size());
        ::GlobalUnlock(mem);
        gallery.m_gradWrap.SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(mem));
    };
    HWND wrap = gallery.m_gradWrap.m_hWnd;
    COLORREF before = gui::PixelOf(wrap, 2, 2);
    drop({txt});
    EXPECT_EQ(gui::PixelOf(wrap, 2, 2), before);
    // Two files are refused even though each of them alone would be accepted.
    drop({bmp, bmp});
    EXPECT_EQ(gui::PixelOf(wrap, 2, 2), before);
    drop({bmp});
    // The point (2, 2) lies outside a 2 x 2 picture, so the green there shows that the picture is
    // spread over the control.
    EXPECT_EQ(gui::PixelOf(wrap, 2, 2), RGB(0, 200, 0));
    ::DeleteFileA(bmp.c_str());
    ::DeleteFileA(txt.c_str());
}

TEST_F(GalleryTest, HoverButtonShowsTheStripRowOfItsState)
{
    CRect rc;
    gallery.m_hover.GetWindowRect(&rc);
    EXPECT_EQ(rc.Width(), 110);
    EXPECT_EQ(rc.Height(), 21);
    // The strip holds one row of 21 pixels per state: 0 resting, 1 pressed, 2 hovered, 3 disabled.
    // The point (2, 2) of a hovered button is compared with (2, 44) of the strip.
    auto row = [&](CHoverButtonEx& b, int state) {
        for (POINT p : {POINT{2, 2}, POINT{100, 18}})
            EXPECT_EQ(gui::PixelOf(b.m_hWnd, p.x, p.y), gui::ResourcePixel(234, p.x, p.y + state * 21))
                << "state " << state << " at " << p.x << "," << p.y;
    };
    row(gallery.m_hover, 0);
    row(gallery.m_hoverDisabled, 3);
    gallery.m_hover.SetState(TRUE);
    row(gallery.m_hover, 1);
    // Released before the hover message, so that row 2 is not hidden by the pressed state.
    gallery.m_hover.SetState(FALSE);
    gallery.m_hover.SendMessage(WM_MOUSEHOVER);
    EXPECT_TRUE(gallery.m_hover.IsHovering());
    row(gallery.m_hover, 2);
    gallery.m_hover.SendMessage(WM_MOUSELEAVE);
    row(gallery.m_hover, 0);
    EXPECT_EQ(gallery.m_hover.SetButtonCursor(0, FALSE), 0);
    EXPECT_EQ(gallery.m_hover.SetButtonCursor(9999, FALSE), 1);
}

TEST_F(GalleryTest, StyledButtonsFocusFrameAndMaskedBitmap)
{
    // A focused button that is not flat gets a black frame; another a highlight edge.
    gallery.m_styledFocus.SetFocus();
    EXPECT_EQ(gui::PixelOf(gallery.m_styledFocus.m_hWnd, 0, 5), RGB(0, 0, 0));
    EXPECT_EQ(gui::PixelOf(gallery.m_styledPlain.m_hWnd, 0, 5), ::GetSysColor(COLOR_BTNHILIGHT));
    // The padlock's green is transparent: the face colour shows there.
    CRect rc;
    gallery.m_styledLock.GetClientRect(&rc);
    // The padlock is 16 x 20 and centred in the button, so x0 and y0 are where its top left pixel
    // lands.
    int x0 = (rc.Width() - 16) / 2, y0 = (rc.Height() - 20) / 2;
    // Confirms that this corner of the bitmap really has the transparent green; otherwise the next
    // check would prove nothing.
    EXPECT_EQ(gui::ResourcePixel(144, 0, 0), RGB(0, 255, 0));
    EXPECT_EQ(gui::PixelOf(gallery.m_styledLock.m_hWnd, x0, y0), ::GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(gui::PixelOf(gallery.m_styledLock.m_hWnd, x0 + 7, y0 + 14), gui::ResourcePixel(144, 7, 14));
    // The transparent signal button shows the dialog's white around its icon.
    EXPECT_EQ(gui::PixelOf(gallery.m_styledSignal.m_hWnd, 23, 0), RGB(255, 255, 255));
    gallery.m_styledSignal.GetWindowRect(&rc);
    EXPECT_EQ(rc.Width(), 24) << "fitted to the icon";
}

TEST_F(GalleryTest, BoxButtonDrawsItsBoxOnlyWhenHotAndOpaque)
{
    CBoxButton& plain = gallery.m_boxPlain;
    EXPECT_EQ(gui::PixelOf(plain.m_hWnd, 0, 0), ::GetSysColor(COLOR_BTNFACE)) << "flat, no border, not hot";
    // The move is sent directly and nothing is pumped before the probes, so no queued leave
    // message can end the hot state too early.
    plain.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    ASSERT_TRUE(plain.IsHot());
    EXPECT_EQ(gui::PixelOf(plain.m_hWnd, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(gui::PixelOf(plain.m_hWnd, 3, 3), RGB(255, 224, 128));
    plain.SendMessage(WM_MOUSELEAVE);
    EXPECT_FALSE(plain.IsHot());

    CBoxButton& picture = gallery.m_boxPicture;
    CRect rc;
    picture.GetClientRect(&rc);
    // The picture is 50 x 50 and centred; the same point of it is compared at rest and hot, where
    // a different bitmap takes over.
    int x0 = (rc.Width() - 50) / 2, y0 = (rc.Height() - 50) / 2;
    EXPECT_EQ(gui::PixelOf(picture.m_hWnd, x0 + 24, y0 + 3), gui::ResourcePixel(298, 24, 3));
    picture.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(25, 25));
    ASSERT_TRUE(picture.IsHot());
    EXPECT_EQ(gui::PixelOf(picture.m_hWnd, x0 + 24, y0 + 3), gui::ResourcePixel(296, 24, 3));
    EXPECT_EQ(gui::PixelOf(picture.m_hWnd, 0, 0), RGB(255, 255, 255)) << "no box on a transparent button";
    picture.SendMessage(WM_MOUSELEAVE);
}

TEST_F(GalleryTest, StyledButtonSettingsAndMessages)
{
    CStyledButton& b = gallery.m_styledPlain;
    struct Case {
        BYTE style;
        DWORD result;
        // Style 99 is accepted and gives no offset. Style 2 is refused, and because it follows 99,
        // an offset left untouched also reads (0, 0).
        CPoint offset;
    } cases[] = {{0, 0, CPoint(1, 1)}, {1, 0, CPoint(0, 2)}, {99, 0, CPoint(0, 0)}, {2, STYLEDBTN_INVALIDPRESSEDSTYLE, CPoint(0, 0)}};
    for (const Case& c : cases) {
        EXPECT_EQ(b.SetPushLook(c.style, FALSE), c.result) << int(c.style);
        EXPECT_EQ(b.GetPressedOffset(), c.offset) << int(c.style);
    }
    // Index 6, alignment 4 and a shift of 300 are out of range, and each is reported by its error
    // code.
    EXPECT_EQ(b.SetStateColor(6, 0), static_cast<DWORD>(STYLEDBTN_INVALIDINDEX));
    EXPECT_EQ(b.SetImageAlignment(4), static_cast<DWORD>(STYLEDBTN_INVALIDALIGN));
    EXPECT_EQ(b.ShiftStateColor(0, 300), static_cast<DWORD>(STYLEDBTN_BADPARAM));
    b.SetStateColor(0, RGB(250, 100, 10), FALSE);
    // Red has room for only 255 - 250 = 5, so all three channels move by 5 and not by 20: 250,
    // 100, 10 become 255, 105, 15.
    b.ShiftStateColor(0, 20, FALSE);
    COLORREF shifted;
    b.GetStateColor(0, &shifted);
    EXPECT_EQ(shifted, RGB(255, 105, 15)) << "the shade shrinks so no channel leaves 0..255";
    EXPECT_EQ(b.SetBackgroundFromDC(nullptr), static_cast<DWORD>(STYLEDBTN_BADPARAM));
    std::string longLink(300, 'x');
    EXPECT_EQ(b.SetLinkTarget(longLink.c_str()), static_cast<DWORD>(STYLEDBTN_BADPARAM));
    // A double click counts as a second press.
    MSG msg{};
    msg.hwnd = b.m_hWnd;
    msg.message = WM_LBUTTONDBLCLK;
    // The message is rewritten in place, so msg itself shows the outcome.
    CWnd::WalkPreTranslateTree(&msg);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_LBUTTONDOWN));
    // Icons replace bitmaps.
    b.SetFaceBitmaps(144, RGB(0, 255, 0));
    b.SetIcons(242, 0);
    b.FitToImage();
    CRect rc;
    b.GetWindowRect(&rc);
    // The padlock bitmap set before is 16 pixels wide, so a width of 24 shows that the icon
    // decides the size.
    EXPECT_EQ(rc.Width(), 24);
    // Brings the state colours back to the system's, which discards the shifted colour from above.
    b.SendMessage(WM_SYSCOLORCHANGE);
    COLORREF reset;
    b.GetStateColor(0, &reset);
    EXPECT_EQ(reset, ::GetSysColor(COLOR_BTNFACE));
    // BM_SETSTYLE keeps the button owner-drawn and records the default flag.
    b.SendMessage(BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EXPECT_TRUE(b.IsDefaultButton());
    // The low four bits hold the button type. BS_DEFPUSHBUTTON is a type of its own and would end
    // the owner drawing if it were stored there, so the default state is reported through
    // WM_GETDLGCODE.
    EXPECT_EQ(b.GetStyle() & 0x0F, static_cast<DWORD>(BS_OWNERDRAW));
    EXPECT_EQ(static_cast<UINT>(b.SendMessage(WM_GETDLGCODE)) & DLGC_DEFPUSHBUTTON, static_cast<UINT>(DLGC_DEFPUSHBUTTON));
}

TEST_F(GalleryTest, MovableWidgetsFollowTheRightButton)
{
    CGradientStatic& s = gallery.m_gradVert;
    // In the dialog's client coordinates, so that positions can be compared with each other
    // directly.
    auto place = [&] {
        CRect rc;
        s.GetWindowRect(&rc);
        gallery.ScreenToClient(&rc);
        return rc;
    };
    CRect before = place();
    // Not movable: a right-button press changes nothing.
    s.PostMessage(WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(15, 5));
    s.PostMessage(WM_RBUTTONUP, 0, MAKELPARAM(15, 5));
    s.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
    // The press left the posted messages in the queue; they are cleared here so that they cannot
    // disturb the next drag.
    gui::Pump();
    EXPECT_EQ(place(), before);
    // Dragged by ten pixels right and three down.
    s.SetMovable(TRUE);
    // Move and release are queued before the press is sent, because the press is handled in a loop
    // that takes them from the queue and returns when the drag is over. Posted after it, they
    // would come too late. From (5, 5) to (15, 8) makes 10 right and 3 down.
    s.PostMessage(WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(15, 8));
    s.PostMessage(WM_RBUTTONUP, 0, MAKELPARAM(15, 8));
    s.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
    CRect dragged = place();
    EXPECT_EQ(dragged.left, before.left + 10);
    EXPECT_EQ(dragged.top, before.top + 3);
    EXPECT_EQ(dragged.Width(), before.Width());
    // With Shift, a new rectangle spanned from the press point.
    s.PostMessage(WM_MOUSEMOVE, MK_RBUTTON | MK_SHIFT, MAKELPARAM(45, 25));
    s.PostMessage(WM_RBUTTONUP, 0, MAKELPARAM(45, 25));
    s.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT, MAKELPARAM(5, 5));
    CRect banded = place();
    // The press at (5, 5) gives the new corner and the release at (45, 25) the opposite one, so
    // the size is 40 x 20.
    EXPECT_EQ(banded.left, dragged.left + 5);
    EXPECT_EQ(banded.top, dragged.top + 5);
    EXPECT_EQ(banded.Width(), 40);
    EXPECT_EQ(banded.Height(), 20);
    // Esc gives the move up.
    gallery.m_hover.SetMovable(TRUE);
    CRect hoverBefore;
    gallery.m_hover.GetWindowRect(&hoverBefore);
    gallery.m_hover.PostMessage(WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(30, 30));
    // Esc comes after a move of 25 pixels each way and no button release is queued, so the key
    // alone must end the loop and leave the button where it was.
    gallery.m_hover.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    gallery.m_hover.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
    CRect hoverAfter;
    gallery.m_hover.GetWindowRect(&hoverAfter);
    EXPECT_EQ(hoverAfter, hoverBefore);
}

}  // namespace
