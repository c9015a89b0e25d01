// The owner-drawn menu: loading, measuring, drawing, shortcuts.
#include "GuiSupport.h"

#include <widgets/KelMenu.h>

#include "gallery.h"

#include <gtest/gtest.h>

namespace {

TEST(KelMenu, LoadsPopupItemsAsOwnerDrawnItemsWithTheirTexts)
{
    KelMenu menu;
    ASSERT_TRUE(menu.LoadMenu(IDM_GALLERY_POPUP));
    ASSERT_EQ(::GetMenuItemCount(menu.m_hMenu), 1);
    MENUITEMINFOW top{};
    top.cbSize = sizeof(top);
    top.fMask = MIIM_FTYPE;
    ::GetMenuItemInfoW(menu.m_hMenu, 0, TRUE, &top);
    EXPECT_FALSE(top.fType & MFT_OWNERDRAW) << "top-level items stay text items";

    KelMenu* popup = menu.GetSubKelMenu(0);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(KelMenu::IsMenu(popup->m_hMenu));
    ASSERT_EQ(::GetMenuItemCount(popup->m_hMenu), 4);
    struct Expected {
        const wchar_t* text;
        UINT id;
        bool separator;
    } expected[] = {{L"&First\tCtrl+F", ID_GALLERY_FIRST, false}, {L"", 0, true}, {L"&Second", ID_GALLERY_SECOND, false},
                    {L"&Third", ID_GALLERY_THIRD, false}};
    for (int i = 0; i < 4; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_ID | MIIM_STATE;
        ASSERT_TRUE(::GetMenuItemInfoW(popup->m_hMenu, static_cast<UINT>(i), TRUE, &info));
        EXPECT_TRUE(info.fType & MFT_OWNERDRAW) << i;
        auto* data = reinterpret_cast<const KelMenuData*>(info.dwItemData);
        ASSERT_EQ(data, popup->GetItemData(i));
        EXPECT_EQ(data->text, expected[i].text);
        EXPECT_EQ(info.wID, expected[i].id);
        EXPECT_EQ((data->flags & MF_SEPARATOR) != 0, expected[i].separator);
        if (i == 2) {
            EXPECT_TRUE(info.fState & MFS_CHECKED);
        }
        if (i == 3) {
            EXPECT_TRUE(info.fState & MFS_GRAYED);
        }
    }
    HMENU handle = popup->m_hMenu;
    menu.DestroyMenu();
    EXPECT_FALSE(KelMenu::IsMenu(handle));
    EXPECT_EQ(menu.GetSubKelMenu(0), nullptr);
}

TEST(KelMenu, MeasuresSeparatorsAndTextItems)
{
    KelMenu menu;
    ASSERT_TRUE(menu.LoadMenu(IDM_GALLERY_POPUP));
    KelMenu* popup = menu.GetSubKelMenu(0);
    ASSERT_NE(popup, nullptr);
    MEASUREITEMSTRUCT separator{};
    separator.CtlType = ODT_MENU;
    separator.itemData = reinterpret_cast<ULONG_PTR>(popup->GetItemData(1));
    popup->MeasureItem(&separator);
    int half = ::GetSystemMetrics(SM_CYMENU) / 2;
    EXPECT_EQ(static_cast<int>(separator.itemHeight), half > (15 + 4) / 2 ? half : (15 + 4) / 2);
    MEASUREITEMSTRUCT first{}, second{};
    first.CtlType = second.CtlType = ODT_MENU;
    first.itemData = reinterpret_cast<ULONG_PTR>(popup->GetItemData(0));
    second.itemData = reinterpret_cast<ULONG_PTR>(popup->GetItemData(2));
    popup->MeasureItem(&first);
    popup->MeasureItem(&second);
    EXPECT_GE(static_cast<int>(first.itemHeight), ::GetSystemMetrics(SM_CYMENU));
    EXPECT_GT(first.itemWidth, second.itemWidth) << "the accelerator text takes room";
}

TEST(KelMenu, DrawsTheSelectedItemHighlightedAndOthersOnTheMenuColour)
{
    KelMenu menu;
    ASSERT_TRUE(menu.LoadMenu(IDM_GALLERY_POPUP));
    KelMenu* popup = menu.GetSubKelMenu(0);
    ASSERT_NE(popup, nullptr);
    ASSERT_FALSE(popup->IsFlatLook()) << "Wine reports no Windows XP: the 3-D look";
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 200, 20);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    auto draw = [&](int item, UINT state) {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_MENU;
        dis.itemState = state;
        dis.hDC = dc;
        dis.rcItem = RECT{0, 0, 200, 20};
        dis.itemData = reinterpret_cast<ULONG_PTR>(popup->GetItemData(item));
        popup->DrawItem(&dis);
    };
    draw(0, ODS_SELECTED);
    EXPECT_EQ(::GetPixel(dc, 195, 2), ::GetSysColor(COLOR_HIGHLIGHT));
    draw(0, 0);
    EXPECT_EQ(::GetPixel(dc, 195, 2), ::GetSysColor(COLOR_MENU));
    draw(2, ODS_CHECKED);
    COLORREF behindCheck = ::GetPixel(dc, 2, 2);  // inside the image frame, beside the mark
    EXPECT_EQ(behindCheck, KelMenu::LightenColor(::GetSysColor(COLOR_3DFACE), 0.6));
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
}

TEST(KelMenu, FindsTheItemOfAnAccessKey)
{
    KelMenu menu;
    ASSERT_TRUE(menu.LoadMenu(IDM_GALLERY_POPUP));
    CMenu* popup = menu.GetSubMenu(0);
    EXPECT_EQ(KelMenu::FindKeyboardShortcut('s', MF_POPUP, popup), MAKELRESULT(2, MNC_EXECUTE));
    EXPECT_EQ(KelMenu::FindKeyboardShortcut('F', MF_POPUP, popup), MAKELRESULT(0, MNC_EXECUTE));
    EXPECT_EQ(KelMenu::FindKeyboardShortcut('x', MF_POPUP, popup), 0);
    EXPECT_EQ(KelMenu::FindKeyboardShortcut('s', 0, popup), 0);
}

TEST(KelMenu, LightensTowardWhiteOnlyForFactorsUpToOne)
{
    EXPECT_EQ(KelMenu::LightenColor(RGB(0, 100, 255), 0.5), RGB(127, 177, 255));
    EXPECT_EQ(KelMenu::LightenColor(RGB(10, 20, 30), 0.0), RGB(10, 20, 30));
    EXPECT_EQ(KelMenu::LightenColor(RGB(10, 20, 30), 1.5), RGB(10, 20, 30));
    EXPECT_EQ(KelMenu::LightenColor(RGB(10, 20, 30), 1.0), RGB(255, 255, 255));
}

}  // namespace
