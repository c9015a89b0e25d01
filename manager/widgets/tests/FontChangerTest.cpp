// The font changer against compiled templates.
#include "GuiSupport.h"

#include <widgets/DialogTemplate.h>
#include <widgets/SkinnedDialog.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pixel size of the dialog base units: a horizontal dialog unit is a quarter of baseX, a vertical
// one an eighth of baseY.
struct Metrics {
    int baseX, baseY;
};

// The base units of Arial at -11 pixels, measured here as the font changer must.
Metrics ArialMetrics(int height)
{
    HFONT font = ::CreateFontA(height, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    HDC dc = ::GetDC(nullptr);
    // The previous font is kept so that it can be selected back before the new one is deleted.
    HGDIOBJ old = ::SelectObject(dc, font);
    SIZE extent{};
    ::GetTextExtentPoint32A(dc, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 52, &extent);
    TEXTMETRICA tm{};
    ::GetTextMetricsA(dc, &tm);
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    ::DeleteObject(font);
    // Rounds the average width of the 52 letters to the nearest pixel: an extent of 317 gives 317
    // / 26 = 12, then (12 + 1) / 2 = 6.
    return {(static_cast<int>(extent.cx) / 26 + 1) / 2, static_cast<int>(tm.tmHeight)};
}

// Gives a control's rectangle in the dialog's client coordinates. MapWindowPoints treats the RECT
// as two points, hence the count of 2, and null stands for the screen.
RECT ChildRect(HWND dialog, int id)
{
    RECT r{};
    HWND child = ::GetDlgItem(dialog, id);
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Makes two members of the base class reachable, so the tests can look at the font changer and the
// brush directly.
class SkinnedTestDialog : public CSkinnedDialog {
public:
    explicit SkinnedTestDialog(UINT id) : CSkinnedDialog(id, nullptr) {}
    using CSkinnedDialog::m_FontChanger;
    using CSkinnedDialog::m_WhiteBrush;
};

// Checks the font first, then each control's place and size against values worked out from that
// font's own metrics, so no pixel positions are fixed in the test.
TEST(FontChanger, ReLaysOutAnExtendedTemplateInArialOfElevenPixels)
{
    SkinnedTestDialog dlg(700);
    ASSERT_TRUE(dlg.Create(700));
    HFONT font = dlg.m_FontChanger.GetNewFont();
    LOGFONTA lf{};
    ASSERT_TRUE(::GetObjectA(font, sizeof(lf), &lf));
    EXPECT_EQ(lf.lfHeight, -11);  // 8 pt at 96 dpi
    EXPECT_EQ(lf.lfWeight, 400);
    EXPECT_STREQ(lf.lfFaceName, "Arial");

    Metrics m = ArialMetrics(-11);
    // Adding 0.5 before the cast rounds to the nearest pixel. With baseX 6, 7 units are 10.5
    // pixels and become 11.
    auto px = [&](int du) { return static_cast<int>(du * m.baseX / 4.0 + 0.5); };
    auto py = [&](int du) { return static_cast<int>(du * m.baseY / 8.0 + 0.5); };
    // Positions and sizes in dialog units as expected from template 700; text tells whether the
    // control should receive the new font.
    struct Item {
        int id, x, y, cx, cy;
        bool text;
    } items[] = {{1001, 10, 20, 50, 14, true}, {1002, 7, 40, 100, 9, true}, {1003, 120, 40, 60, 12, true},
                 {1004, 0, 0, 5, 3, false}};
    for (const Item& it : items) {
        RECT r = ChildRect(dlg.m_hWnd, it.id);
        EXPECT_EQ(r.left, px(it.x)) << it.id;
        EXPECT_EQ(r.top, py(it.y)) << it.id;
        EXPECT_EQ(r.right - r.left, px(it.cx)) << it.id;
        EXPECT_EQ(r.bottom - r.top, py(it.cy)) << it.id;
        if (it.text) {  // a black frame keeps no font
            EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageA(::GetDlgItem(dlg.m_hWnd, it.id), WM_GETFONT, 0, 0)), font);
        }
    }
    RECT client{};
    dlg.GetClientRect(&client);
    // The dialog itself must be resized too, to a client area of 200 by 100 dialog units.
    EXPECT_EQ(client.right, px(200));
    EXPECT_EQ(client.bottom, py(100));
    dlg.DestroyWindow();
}

// Create has already applied a font once, so the explicit Apply is the second time. Restore must
// then detach the changer and leave the controls with neither of the two fonts it made.
TEST(FontChanger, ApplyingTwicePutsTheOldFontBackFirstAndRestoreUndoesTheFont)
{
    SkinnedTestDialog dlg(700);
    ASSERT_TRUE(dlg.Create(700));
    HFONT first = dlg.m_FontChanger.GetNewFont();
    ASSERT_NE(first, nullptr);
    dlg.m_FontChanger.Apply(::GetModuleHandleA(nullptr), dlg.m_hWnd, 700, 120.0, "Arial");
    HFONT second = dlg.m_FontChanger.GetNewFont();
    EXPECT_NE(second, first);
    LOGFONTA lf{};
    // GetObject returns 0 for a handle that no longer exists, which is how the deletion is
    // detected.
    EXPECT_EQ(::GetObjectA(first, sizeof(lf), &lf), 0) << "the first new font was deleted";
    ASSERT_TRUE(::GetObjectA(second, sizeof(lf), &lf));
    EXPECT_EQ(lf.lfHeight, -13);  // 8 x 120 / 72 = 13.33
    dlg.m_FontChanger.Restore();
    EXPECT_EQ(dlg.m_FontChanger.GetDialog(), nullptr);
    HFONT now = reinterpret_cast<HFONT>(::SendMessageA(::GetDlgItem(dlg.m_hWnd, 1001), WM_GETFONT, 0, 0));
    EXPECT_NE(now, second);
    EXPECT_NE(now, first);
    EXPECT_NE(now, nullptr) << "the template's font is back";
    dlg.m_FontChanger.Restore();  // a detached changer does nothing
    dlg.DestroyWindow();
}

// Uses a plain CDialog, so the changer under test is the only one acting on the window. A size of
// 8 points at 96 dpi is 10.67 pixels, hence the expected height of -11.
TEST(FontChanger, AClassicTemplateWithoutAFontIsEightPointUpright)
{
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(701));
    CDialogFontChanger changer;
    changer.Apply(::GetModuleHandleA(nullptr), dlg.m_hWnd, 701, 96.0, "Arial");
    LOGFONTA lf{};
    ASSERT_TRUE(::GetObjectA(changer.GetNewFont(), sizeof(lf), &lf));
    EXPECT_EQ(lf.lfHeight, -11);
    EXPECT_EQ(lf.lfWeight, 400);
    EXPECT_EQ(lf.lfItalic, 0);
    Metrics m = ArialMetrics(-11);
    RECT r = ChildRect(dlg.m_hWnd, 1001);
    EXPECT_EQ(r.left, static_cast<int>(10 * m.baseX / 4.0 + 0.5));
    // Restore is called while the window still exists, since it has to hand the old font back to
    // the controls.
    changer.Restore();
    dlg.DestroyWindow();
}

// Removes one control before Apply and checks both sides of the gap: 1001 must be laid out anew,
// while 1003 must stay where it was.
TEST(FontChanger, AMissingControlEndsTheWalkAndLaterControlsKeepTheirPlace)
{
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(700));
    // Taken before Apply, as the control is expected to keep exactly this position.
    RECT editBefore = ChildRect(dlg.m_hWnd, 1003);
    ::DestroyWindow(::GetDlgItem(dlg.m_hWnd, 1002));
    CDialogFontChanger changer;
    changer.Apply(::GetModuleHandleA(nullptr), dlg.m_hWnd, 700, 144.0, "Arial");
    Metrics m = ArialMetrics(-16);  // 8 x 144 / 72
    RECT button = ChildRect(dlg.m_hWnd, 1001);
    EXPECT_EQ(button.left, static_cast<int>(10 * m.baseX / 4.0 + 0.5)) << "the first item is laid out";
    RECT editAfter = ChildRect(dlg.m_hWnd, 1003);
    EXPECT_EQ(editAfter.left, editBefore.left);
    EXPECT_EQ(editAfter.right, editBefore.right);
    changer.Restore();
    dlg.DestroyWindow();
}

// No dialog template has id 799 here, so Apply has to give up before it changes the font, the
// layout or its own state.
TEST(FontChanger, ATemplateThatCannotBeFoundLeavesTheDialogAsItIs)
{
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(700));
    HFONT before = reinterpret_cast<HFONT>(dlg.SendMessage(WM_GETFONT));
    RECT rectBefore = ChildRect(dlg.m_hWnd, 1001);
    CDialogFontChanger changer;
    changer.Apply(::GetModuleHandleA(nullptr), dlg.m_hWnd, 799, 144.0, "Arial");
    EXPECT_EQ(changer.GetDialog(), nullptr);
    EXPECT_EQ(changer.GetNewFont(), nullptr);
    EXPECT_EQ(reinterpret_cast<HFONT>(dlg.SendMessage(WM_GETFONT)), before);
    RECT rectAfter = ChildRect(dlg.m_hWnd, 1001);
    EXPECT_EQ(rectAfter.left, rectBefore.left);
    EXPECT_EQ(rectAfter.bottom, rectBefore.bottom);
    dlg.DestroyWindow();
}

// Parses the full resource as a reference, then each shorter prefix of it. A prefix must either be
// refused or yield the same number of items.
TEST(FontChanger, EveryTruncationOfARealTemplateIsRefusedWithoutReadingPastIt)
{
    HRSRC info = ::FindResourceA(nullptr, MAKEINTRESOURCEA(700), MAKEINTRESOURCEA(5));
    ASSERT_NE(info, nullptr);
    const BYTE* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(nullptr, info)));
    DWORD size = ::SizeofResource(nullptr, info);
    DialogTemplateInfo whole;
    ASSERT_TRUE(ParseDialogTemplate(bytes, size, whole));
    EXPECT_TRUE(whole.extended);
    EXPECT_EQ(whole.pointSize, 8u);
    EXPECT_EQ(whole.items.size(), 4u);
    // Each prefix ends exactly at a page that may not be read.
    SYSTEM_INFO si;
    ::GetSystemInfo(&si);
    size_t page = si.dwPageSize;
    // Rounds the size up to whole pages: 300 bytes with pages of 4096 give 4096. One more page is
    // allocated behind it as the barrier.
    size_t span = ((size + page - 1) / page) * page;
    BYTE* region = static_cast<BYTE*>(::VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    DWORD oldProtect;
    ::VirtualProtect(region + span, page, PAGE_NOACCESS, &oldProtect);
    for (DWORD n = 0; n < size; ++n) {
        // Places the prefix so that its last byte is the last readable one; reading a single byte
        // further faults at once. For n = 0 the start is the barrier itself.
        BYTE* start = region + span - n;
        std::memcpy(start, bytes, n);
        DialogTemplateInfo info;
        // Only the resource's trailing alignment may be missing from a
        // template that still reads whole.
        if (ParseDialogTemplate(start, n, info)) {
            // Resource data may be padded to a multiple of four bytes, so at most three bytes can
            // be missing from a template that still parses.
            EXPECT_GE(n + 3, size) << n << " of " << size << " bytes";
            EXPECT_EQ(info.items.size(), whole.items.size());
        }
    }
    ::VirtualFree(region, 0, MEM_RELEASE);
}

// Sends the colour messages by hand, with one DC for all of them, and looks at both the returned
// brush and the background colour left in the DC. The brush must be the dialog's white one for
// each of the five messages.
TEST(SkinnedDialog, ControlColoursAreWhiteAndOnlyStaticsGetAWhiteBackground)
{
    SkinnedTestDialog dlg(700);
    ASSERT_TRUE(dlg.Create(700));
    HWND edit = ::GetDlgItem(dlg.m_hWnd, 1003);
    HWND label = ::GetDlgItem(dlg.m_hWnd, 1002);
    HDC dc = ::GetDC(edit);
    for (UINT message : {WM_CTLCOLOREDIT, WM_CTLCOLORBTN, WM_CTLCOLORDLG, WM_CTLCOLORLISTBOX, WM_CTLCOLORSTATIC}) {
        ::SetBkColor(dc, RGB(1, 2, 3));
        // Each message carries the window it is about: the label for statics, the dialog itself
        // for WM_CTLCOLORDLG and the edit control for the rest.
        HWND control = message == WM_CTLCOLORSTATIC ? label : message == WM_CTLCOLORDLG ? dlg.m_hWnd : edit;
        LRESULT brush = ::SendMessageA(dlg.m_hWnd, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), static_cast<HBRUSH>(dlg.m_WhiteBrush)) << std::hex << message;
        // The DC was set to an unusual colour before the message, so a white value here can come
        // only from the handler.
        COLORREF back = ::GetBkColor(dc);
        if (message == WM_CTLCOLORSTATIC) {
            EXPECT_EQ(back, RGB(255, 255, 255));
        } else if (message == WM_CTLCOLORBTN || message == WM_CTLCOLORDLG) {
            EXPECT_NE(back, RGB(255, 255, 255)) << std::hex << message << ": the platform's own colouring";
        }
    }
    ::ReleaseDC(edit, dc);
    // A point near the right edge of the 200 unit wide dialog checks that its own background is
    // painted white as well.
    EXPECT_EQ(gui::PixelOf(dlg.m_hWnd, 199, 1), RGB(255, 255, 255));
    dlg.DestroyWindow();
}

// Counts GDI objects over repeated dialogs, since a leaked font has no other visible effect.
TEST(SkinnedDialog, DestroyingTheObjectAfterItsWindowReleasesTheFont)
{
    auto round = [] {
        SkinnedTestDialog dlg(700);
        ASSERT_TRUE(dlg.Create(700));
        // The window goes first and the object at the end of the lambda, so the font has to be
        // released although the window no longer exists.
        dlg.DestroyWindow();
    };
    round();  // the platform's own objects of a first window
    // The baseline is taken after one complete round, so that objects created once do not count as
    // a leak.
    long before = gui::GdiObjectCount();
    for (int i = 0; i < 20; ++i)
        round();
    // A font lost per dialog would show as twenty.
    EXPECT_LT(gui::GdiObjectCount() - before, 4);
}

}  // namespace
