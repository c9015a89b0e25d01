// The skin classes that no window constructs, exercised on their own.
#include "GuiSupport.h"

#include <widgets/DormantSkin.h>

#include <gtest/gtest.h>

namespace {

// Dialog whose template buttons are attached to the skin objects while Create initialises it, so
// tests may use the members only after a successful Create.
class SkinHost : public CDialog {
public:
    CSkinButton m_check, m_one, m_two, m_push;

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, 1301, m_check);
        DDX_Control(pDX, 1302, m_one);
        DDX_Control(pDX, 1303, m_two);
        DDX_Control(pDX, 1304, m_push);
    }
};

// Presses and releases at the same client point. SendMessage returns after the handler has run, so
// the result can be checked straight away.
void Click(CWnd& w)
{
    w.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    w.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
}

TEST(SkinButton, CheckModesComeFromTheStyleAndClicksToggleOrSet)
{
    SkinHost host;
    ASSERT_TRUE(host.Create(705));
    EXPECT_EQ(host.m_check.GetCheckMode(), CSkinButton::CHECK_BOX);
    EXPECT_EQ(host.m_one.GetCheckMode(), CSkinButton::CHECK_RADIO);
    EXPECT_EQ(host.m_push.GetCheckMode(), CSkinButton::CHECK_NONE);
    // The type bits now say owner-drawn, so the live style no longer tells a check box from a
    // radio button; the mode reported above has to survive that change.
    EXPECT_EQ(host.m_check.GetStyle() & 0x0F, static_cast<DWORD>(BS_OWNERDRAW));

    Click(host.m_check);
    EXPECT_EQ(host.m_check.SendMessage(BM_GETCHECK), BST_CHECKED);
    Click(host.m_check);
    EXPECT_EQ(host.m_check.SendMessage(BM_GETCHECK), BST_UNCHECKED);
    // A press released outside the button is no click.
    host.m_check.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    // The x position 500 is meant to lie outside the button, so the move must drop the pushed
    // state before the release comes.
    host.m_check.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(500, 3));
    EXPECT_FALSE(host.m_check.IsPushed());
    host.m_check.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(500, 3));
    EXPECT_EQ(host.m_check.SendMessage(BM_GETCHECK), BST_UNCHECKED);

    Click(host.m_one);
    gui::Pump();
    EXPECT_TRUE(host.m_one.IsChecked());
    Click(host.m_two);
    gui::Pump();
    EXPECT_TRUE(host.m_two.IsChecked());
    EXPECT_FALSE(host.m_one.IsChecked()) << "the group's other button is cleared";
    // The space key must not check a plain push button, whose mode is CHECK_NONE.
    host.m_push.SendMessage(WM_KEYDOWN, VK_SPACE);
    EXPECT_FALSE(host.m_push.IsChecked());
    host.DestroyWindow();
}

// A draw mode below the range becomes DRAW_PLAIN and one above it DRAW_TILE, shown with -3 and 7.
// The painted pixels are then compared with the bitmap resources themselves.
TEST(SkinButton, DrawModesAreClampedAndImagesPaint)
{
    SkinHost host;
    ASSERT_TRUE(host.Create(705));
    EXPECT_TRUE(host.m_push.SetSkin(145, 147, 0, 0, 0, 0, -3, 0, -1));
    EXPECT_EQ(host.m_push.GetDrawMode(), CSkinButton::DRAW_PLAIN);
    host.m_push.SetSkin(145, 147, 0, 0, 0, 0, 7, 0, 0);
    EXPECT_EQ(host.m_push.GetDrawMode(), CSkinButton::DRAW_TILE);
    host.m_push.SetSkin(145, 147, 0, 0, 0, 0, CSkinButton::DRAW_PLAIN, 0, 0);
    // At rest the button shows bitmap 145, and while held down bitmap 147, which is why the press
    // and the release are sent separately around the next check.
    EXPECT_EQ(gui::PixelOf(host.m_push.m_hWnd, 3, 3), gui::ResourcePixel(145, 3, 3));
    host.m_push.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    EXPECT_EQ(gui::PixelOf(host.m_push.m_hWnd, 3, 3), gui::ResourcePixel(147, 3, 3));
    host.m_push.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    // The setter returns the colour it replaces, so the first call reveals the default and the
    // second the value just set.
    EXPECT_EQ(host.m_push.SetTextColor(RGB(1, 2, 3)), ::GetSysColor(COLOR_BTNTEXT));
    EXPECT_EQ(host.m_push.SetTextColor(RGB(4, 5, 6)), RGB(1, 2, 3));
    host.DestroyWindow();
}

// The calls report 0 for success, 1 for a bitmap that cannot be loaded and 2 for a placement out
// of range.
TEST(BitmapDialog, ResultsRegionPlacementAndFit)
{
    CBitmapDialog dlg;
    ASSERT_TRUE(dlg.Create(706));
    EXPECT_EQ(dlg.SetPlacement(13), 2);
    EXPECT_EQ(dlg.SetPlacement(-1), 2);
    EXPECT_EQ(dlg.SetPlacement(CBitmapDialog::BOTTOM_RIGHT), 0);
    EXPECT_EQ(dlg.SetBitmap(9999u), 1);
    ASSERT_EQ(dlg.SetBitmap(296u, RGB(255, 0, 255)), 0);
    ASSERT_NE(dlg.GetRegion(), nullptr);
    EXPECT_FALSE(::PtInRegion(dlg.GetRegion(), 0, 0)) << "a magenta corner is cut away";
    // The bitmap is 50 by 50, so this point is its centre and has to remain inside the region.
    EXPECT_TRUE(::PtInRegion(dlg.GetRegion(), 25, 25));
    dlg.FitToBitmap();
    CRect client;
    dlg.GetClientRect(&client);
    EXPECT_EQ(client.Width(), 50);
    EXPECT_EQ(client.Height(), 50);
    // BOTTOM_RIGHT was accepted earlier, so this also checks that the placement is back at CENTER
    // once the dialog has been fitted.
    EXPECT_EQ(dlg.GetPlacement(), CBitmapDialog::CENTER);
    EXPECT_EQ(gui::PixelOf(dlg.m_hWnd, 25, 3), gui::ResourcePixel(296, 25, 3));
    dlg.DestroyWindow();
}

// Follows one player through a failed open, playing, seeking and closing, then opens a second
// animation in the same object to show that it can be reused.
TEST(AviPlayer, OpensAnAnimationResourcePlaysSeeksAndCleansUp)
{
    CDialog host;
    ASSERT_TRUE(host.Create(706));
    CAviPlayer player;
    ASSERT_TRUE(player.CreateEx(0, "STATIC", nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 160, 60), &host, 2001));
    EXPECT_FALSE(player.Open(9999));
    ASSERT_TRUE(player.Open(307, CAviPlayer::OPT_KEEP_SIZE | CAviPlayer::OPT_CENTER));
    EXPECT_EQ(player.GetFrameCount(), 8);
    EXPECT_EQ(player.GetFramePeriod(), 125u);  // 8 frames a second
    // The path is copied now because it is needed after Close, to check that the file is gone.
    std::string file = player.GetTempFile();
    EXPECT_NE(::GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(file.find("AVC"), std::string::npos);
    EXPECT_TRUE(player.Play(TRUE));
    EXPECT_TRUE(player.IsPlaying());
    // Seeking during playback also stops it, as the next check shows.
    EXPECT_TRUE(player.Seek(3));
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.GetCurrentFrame(), 3);
    // Eight frames are numbered 0 to 7, so 8 is the first index refused.
    EXPECT_FALSE(player.Seek(8));
    gui::PixelOf(player.m_hWnd, 10, 10);  // paints a frame
    player.Close();
    EXPECT_EQ(::GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "the temporary copy is deleted";
    ASSERT_TRUE(player.Open(308, CAviPlayer::OPT_FIRST_PIXEL_TRANSPARENT | CAviPlayer::OPT_SLOW));
    EXPECT_EQ(player.GetTransparentColor(), RGB(255, 255, 255));  // the frames' white background
    EXPECT_EQ(player.GetFramePeriod(), 250u);
    player.DestroyWindow();
    host.DestroyWindow();
}

}  // namespace
