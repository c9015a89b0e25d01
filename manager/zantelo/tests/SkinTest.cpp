// The main window's skin on screen: background by model, the black status
// strip, the tab images swapping with the page.
#include "GuiSupport.h"
#include "ZanteloTestSupport.h"
#include "resource_ids.h"

#include <gtest/gtest.h>


namespace {

// The cases compare pixels of the live main window with pixels of the bitmap resources it should
// be showing. Show starts the dialog for a model, brings it to the front and lets it paint;
// ScreenPixel then forces a repaint and reads one point. Before relying on a match, the cases
// check that the candidate pictures differ at that point, since otherwise the wrong picture would
// pass too. Cases that loop over models must take the dialog and the adapter down before calling
// Show again.
const char kScenario[] = "[adapter]\nplugged = 1\nradio_off = 0\n";

// Coordinates are relative to the client area of w. The whole window is invalidated and repainted
// at once, children included, so the pixel reflects the present state and not an earlier frame.
COLORREF ScreenPixel(HWND w, int x, int y)
{
    ::RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // Handles messages still queued after the forced repaint, so late drawing is done before the
    // pixel is read.
    ztest::Pump();
    HDC dc = ::GetDC(w);
    COLORREF c = ::GetPixel(dc, x, y);
    ::ReleaseDC(w, dc);
    return c;
}

COLORREF ResourcePixel(UINT id, int x, int y)
{
    return gui::ResourcePixel(id, x, y);
}

bool Near(COLORREF a, COLORREF b)
{
    return gui::Near(a, b, 8);
}

class SkinOnScreen : public MainWindowTest {
protected:
    // Start gives dlg its window, so the calls after it rely on it having succeeded. Topmost keeps
    // other windows from covering the points that are read.
    void Show(const char* model)
    {
        m_ptWindow = {0, 0};
        Start(model, kScenario);
        ::SetCursorPos(1000, 740);  // no hover on the tabs
        ::SetWindowPos(dlg->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
        ztest::Pump();
    }
};

}  // namespace

TEST_F(SkinOnScreen, BackgroundFollowsTheModel)
{
    struct Case {
        const char* model;
        UINT bitmap;
        UINT other;
    };
    // Each row names the bitmap expected for its model and the one that must not appear.
    const Case cases[] = {{"QNA-211A1", IDB_MAIN_BACKGROUND, IDB_SUBBRAND_BACKGROUND},
                          {"QHE501", IDB_SUBBRAND_BACKGROUND, IDB_MAIN_BACKGROUND}};
    for (const Case& c : cases) {
        Show(c.model);
        CRect client;
        dlg->GetClientRect(&client);
        // A point of the background between the product picture and the tabs.
        const int x = 250, y = 50;
        // Maps the client point back to the 530 by 339 bitmap. At that client size 250,50 stays
        // 250,50; in a client 1060 wide, x would map to 250 * 530 / 1060 = 125.
        const int sx = x * 530 / client.Width(), sy = y * 339 / client.Height();
        COLORREF shown = ScreenPixel(dlg->m_hWnd, x, y);
        // If both bitmaps had a similar colour here, the next check could not tell them apart.
        ASSERT_FALSE(Near(ResourcePixel(c.bitmap, sx, sy), ResourcePixel(c.other, sx, sy)));
        EXPECT_TRUE(Near(shown, ResourcePixel(c.bitmap, sx, sy))) << c.model << std::hex << " shown " << shown;
        // The status strip is black.
        EXPECT_EQ(ScreenPixel(dlg->m_hWnd, 2, 2), RGB(0, 0, 0)) << c.model;
        // Quit and the pump come before the delete, so pending messages still find a live object.
        // The pointers are then cleared so that nothing reaches the deleted dialog, and the
        // adapter is stopped for the next Show.
        dlg->Quit();
        ztest::Pump();
        delete dlg;
        dlg = nullptr;
        g_pMainDlg = nullptr;
        g_Adapter.Stop();
    }
}

TEST_F(SkinOnScreen, TabImagesFollowThePage)
{
    Show("QNA-211A1");
    ASSERT_FALSE(Near(ResourcePixel(IDB_TAB_CHOSEN, 5, 5), ResourcePixel(IDB_TAB_OTHER, 5, 5)));
    EXPECT_TRUE(Near(ScreenPixel(dlg->m_btnTabNetworks.m_hWnd, 5, 5), ResourcePixel(IDB_TAB_CHOSEN, 5, 5)));
    EXPECT_TRUE(Near(ScreenPixel(dlg->m_btnTabProfiles.m_hWnd, 5, 5), ResourcePixel(IDB_TAB_OTHER, 5, 5)));
    // SendMessage returns after the handler has run, so the tabs and pages can be checked without
    // waiting.
    dlg->SendMessage(WM_COMMAND, IDC_MAIN_TAB_PROFILES);
    EXPECT_TRUE(Near(ScreenPixel(dlg->m_btnTabNetworks.m_hWnd, 5, 5), ResourcePixel(IDB_TAB_OTHER, 5, 5)));
    EXPECT_TRUE(Near(ScreenPixel(dlg->m_btnTabProfiles.m_hWnd, 5, 5), ResourcePixel(IDB_TAB_CHOSEN, 5, 5)));
    EXPECT_TRUE(dlg->m_ProfilesPage.IsWindowVisible());
    EXPECT_FALSE(dlg->m_NetworksPage.IsWindowVisible());
}

TEST_F(SkinOnScreen, ProductPictureFollowsTheModel)
{
    struct Case {
        const char* model;
        UINT bitmap;
    };
    const Case cases[] = {{"QNA-211A1", 244}, {"QHE503", 259}};
    // Makes sure the two product pictures differ at the sampled point.
    ASSERT_FALSE(Near(ResourcePixel(244, 20, 10), ResourcePixel(259, 20, 10)));
    for (const Case& c : cases) {
        Show(c.model);
        // The resting state is the strip's first image.
        EXPECT_TRUE(Near(ScreenPixel(dlg->m_btnProduct.m_hWnd, 20, 10), ResourcePixel(c.bitmap, 20, 10))) << c.model;
        // The same take-down as in the background case, needed before Show can start another
        // model.
        dlg->Quit();
        ztest::Pump();
        delete dlg;
        dlg = nullptr;
        g_pMainDlg = nullptr;
        g_Adapter.Stop();
    }
}

TEST_F(SkinOnScreen, PagesStandWholeInsideTheBackground)
{
    Show("QNA-211A1");
    CRect client;
    dlg->GetClientRect(&client);
    // At exactly this size the background is drawn one to one, which the comparison at row 337
    // below depends on.
    EXPECT_EQ(client.Width(), 530);
    EXPECT_EQ(client.Height(), 339);
    for (CDialog* page : {static_cast<CDialog*>(&dlg->m_NetworksPage), static_cast<CDialog*>(&dlg->m_ProfilesPage)}) {
        CRect rc;
        page->GetWindowRect(&rc);
        // GetWindowRect gives screen coordinates; after the conversion, top is the distance from
        // the dialog's client edge.
        dlg->ScreenToClient(&rc);
        EXPECT_EQ(rc.top, 95);
        // From 95, a height of 240 ends at 335, which leaves the rows 335 to 338 of the 339 for
        // the background.
        EXPECT_EQ(rc.Height(), 240);
        EXPECT_LE(rc.bottom, client.bottom);
    }
    // The networks page's last row is on screen (white page), and under it
    // the background shows unscaled.
    EXPECT_EQ(ScreenPixel(dlg->m_hWnd, 100, 95 + 239), RGB(255, 255, 255));
    // The same point read through the page's own window: row 239 is the last of its 240 rows.
    EXPECT_EQ(ScreenPixel(dlg->m_NetworksPage.m_hWnd, 100, 239), RGB(255, 255, 255));
    const COLORREF below = ResourcePixel(IDB_MAIN_BACKGROUND, 100, 337);
    // White would look just like the page, so the background must have another colour at this
    // point.
    ASSERT_NE(below, RGB(255, 255, 255));
    EXPECT_TRUE(Near(ScreenPixel(dlg->m_hWnd, 100, 337), below)) << std::hex << ScreenPixel(dlg->m_hWnd, 100, 337);
}
