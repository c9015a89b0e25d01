// The owner-drawn menu: loading, measuring, drawing, shortcuts.
#include "GuiSupport.h"

#include <widgets/KelMenu.h>

#include "gallery.h"

#include <gtest/gtest.h>

namespace {

// Checks the owner-drawn menu by its Win32 item data, by the results of its static helpers and by
// the pixels it paints into memory bitmaps. The image tests share one path: MakeStrip paints dots
// on magenta, LoadOneImage registers the strip under a new command id and returns its entry,
// ToolbarImage turns entry and variant into an image-list index, and a Canvas is probed where the
// dots should land. The drawing mode and the toolbar images outlive a single menu, so
// DrawModeScope puts the mode back and LoadOneImage does not reuse its ids.
const COLORREF kMagenta = RGB(255, 0, 255);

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
        // The item data Windows holds is the very pointer the popup hands out, so a measure or
        // draw request that carries only this value leads to the text and flags.
        ASSERT_EQ(data, popup->GetItemData(i));
        EXPECT_EQ(data->text, expected[i].text);
        EXPECT_EQ(info.wID, expected[i].id);
        EXPECT_EQ((data->flags & MF_SEPARATOR) != 0, expected[i].separator);
        // The check mark of the third item and the grayed state of the fourth must survive the
        // change to owner-drawn items.
        if (i == 2) {
            EXPECT_TRUE(info.fState & MFS_CHECKED);
        }
        if (i == 3) {
            EXPECT_TRUE(info.fState & MFS_GRAYED);
        }
    }
    // Copied before DestroyMenu, because popup cannot be relied on once its parent menu is
    // destroyed.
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
    // MeasureItem finds the item through itemData alone; no item id is filled in.
    separator.itemData = reinterpret_cast<ULONG_PTR>(popup->GetItemData(1));
    popup->MeasureItem(&separator);
    int half = ::GetSystemMetrics(SM_CYMENU) / 2;
    // The larger of half the system menu height and (15 + 4) / 2, which truncates to 9: a menu
    // height of 24 gives 12, one below 20 gives 9.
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
    // Each call paints over the same bitmap without clearing it, so the unselected probe also
    // shows that DrawItem covers the highlight left by the selected one.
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
    // A point near the top right corner, where the row shows its background and not its text.
    EXPECT_EQ(::GetPixel(dc, 195, 2), ::GetSysColor(COLOR_HIGHLIGHT));
    draw(0, 0);
    EXPECT_EQ(::GetPixel(dc, 195, 2), ::GetSysColor(COLOR_MENU));
    draw(2, ODS_CHECKED);
    COLORREF behindCheck = ::GetPixel(dc, 2, 2);  // inside the image frame, beside the mark
    // The frame is lighter than the face colour by the factor 0.6: a channel of 192 becomes 192 +
    // 0.6 x 63 = 229, truncated.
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
    // The low word is the position in the popup, and the separator counts, so Second is 2. The
    // high word tells Windows to execute that item, as a reply to WM_MENUCHAR does. A small s
    // finds the capital S: case does not matter.
    EXPECT_EQ(KelMenu::FindKeyboardShortcut('s', MF_POPUP, popup), MAKELRESULT(2, MNC_EXECUTE));
    EXPECT_EQ(KelMenu::FindKeyboardShortcut('F', MF_POPUP, popup), MAKELRESULT(0, MNC_EXECUTE));
    // No item has this access key, and the result is a plain 0.
    EXPECT_EQ(KelMenu::FindKeyboardShortcut('x', MF_POPUP, popup), 0);
    // Without MF_POPUP nothing is looked up, although the popup does have an item for s.
    EXPECT_EQ(KelMenu::FindKeyboardShortcut('s', 0, popup), 0);
}

TEST(KelMenu, LightensTowardWhiteOnlyForFactorsUpToOne)
{
    // Each channel moves by factor x (255 - channel) and is truncated: 0 gives 127.5 and so 127,
    // 100 gives 100 + 77.5 and so 177, and 255 has no room left to move.
    EXPECT_EQ(KelMenu::LightenColor(RGB(0, 100, 255), 0.5), RGB(127, 177, 255));
    EXPECT_EQ(KelMenu::LightenColor(RGB(10, 20, 30), 0.0), RGB(10, 20, 30));
    // A factor above one is ignored and the colour comes back unchanged, while exactly one still
    // counts and gives white.
    EXPECT_EQ(KelMenu::LightenColor(RGB(10, 20, 30), 1.5), RGB(10, 20, 30));
    EXPECT_EQ(KelMenu::LightenColor(RGB(10, 20, 30), 1.0), RGB(255, 255, 255));
}

// Draws straight into a memory context the parts the menu paints an item with.
class ProbedMenu : public KelMenu {
public:
    using KelMenu::m_nIconX;
    using KelMenu::m_nIconY;
    using KelMenu::Draw3D;
    using KelMenu::DrawEmbossed;
    using KelMenu::DrawFlat;
};

// A memory context with a bitmap of the screen's format, filled with one colour.
class Canvas {
public:
    Canvas(int cx, int cy, COLORREF fill)
    {
        HDC screen = ::GetDC(nullptr);
        m_dc = ::CreateCompatibleDC(screen);
        // Made from the screen's context, because a new memory context holds a one-bit bitmap and
        // a bitmap compatible with that would be monochrome.
        m_bitmap = ::CreateCompatibleBitmap(screen, cx, cy);
        ::ReleaseDC(nullptr, screen);
        m_old = ::SelectObject(m_dc, m_bitmap);
        Fill(fill);
    }
    ~Canvas()
    {
        ::SelectObject(m_dc, m_old);
        ::DeleteObject(m_bitmap);
        ::DeleteDC(m_dc);
    }
    void Fill(COLORREF colour)
    {
        HBRUSH brush = ::CreateSolidBrush(colour);
        // Larger than the canvases used here; GDI clips the fill to the bitmap, so the size need
        // not be stored.
        RECT all{0, 0, 4096, 4096};
        ::FillRect(m_dc, &all, brush);
        ::DeleteObject(brush);
    }
    COLORREF At(int x, int y) const { return ::GetPixel(m_dc, x, y); }
    CDC* Dc() { return CDC::FromHandle(m_dc); }
    HDC Handle() const { return m_dc; }

private:
    HDC m_dc;
    HBITMAP m_bitmap;
    // The bitmap the context came with. The destructor selects it back first, because a bitmap
    // must not be deleted while it is selected into a context.
    HGDIOBJ m_old;
};

// A pixel counted from the top left corner, either to be set in a strip or to be expected on a
// canvas.
struct Dot {
    int x, y;
    COLORREF colour;
};

// A toolbar strip of 16 x 15 images on a magenta background with a few dots.
HBITMAP MakeStrip(int images, std::initializer_list<Dot> dots)
{
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 16 * images, 15);
    ::ReleaseDC(nullptr, screen);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    HBRUSH brush = ::CreateSolidBrush(kMagenta);
    RECT all{0, 0, 16 * images, 15};
    ::FillRect(dc, &all, brush);
    ::DeleteObject(brush);
    for (const Dot& d : dots)
        ::SetPixel(dc, d.x, d.y, d.colour);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    // The strip is out of its context by now, which matters because a bitmap can be selected into
    // only one context at a time. The caller owns it and deletes it.
    return bitmap;
}

// Chooses a drawing style for the look Wine gets (not Windows XP) for one test.
class DrawModeScope {
public:
    // The old mode is read in the initializer, before the body sets the new one. Being a scope
    // object, it restores the mode even when an ASSERT leaves the test early.
    explicit DrawModeScope(UINT mode) : m_saved(KelMenu::GetMenuDrawMode(0)) { KelMenu::SetMenuDrawMode(0, mode); }
    ~DrawModeScope() { KelMenu::SetMenuDrawMode(0, m_saved); }

private:
    UINT m_saved;
};

// Loads one image with the given dots under a fresh command id; the toolbar
// list is shared by every menu of the process.
int LoadOneImage(KelMenu& menu, std::initializer_list<Dot> dots)
{
    // Static, so that the numbering goes on from one test to the next within the process; a
    // repeated id could meet an image that an earlier test loaded.
    static UINT nextId = 40000;
    UINT id = nextId++;
    HBITMAP strip = MakeStrip(1, dots);
    // Set before the load, so that the magenta around the dots becomes the transparent part of the
    // image.
    menu.SetBitmapBackground(kMagenta);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns an int.
    EXPECT_TRUE(menu.LoadToolbarImages(strip, &id, 1));
    ::DeleteObject(strip);
    // The strip is already deleted here; the image is drawn later from the shared list and does
    // not need it.
    EXPECT_TRUE(menu.AppendODMenu(L"Item", MF_OWNERDRAW, id));
    // The appended item is the last one. Without data the result is -1, which the callers' checks
    // for an entry of at least 0 turn into a failure.
    const KelMenuData* data = menu.GetItemData(menu.GetItemDataCount() - 1);
    return data ? data->toolbarIndex : -1;
}

TEST(KelMenu, TheFlatStyleAddsALightenedAndAShadowCopyOfEachImage)
{
    ASSERT_FALSE(KelMenu::IsXPLook()) << "Wine reports no Windows XP: the shadow is lightened";
    const COLORREF face = ::GetSysColor(COLOR_3DFACE);
    const COLORREF shadow = KelMenu::LightenColor(::GetSysColor(COLOR_3DSHADOW), 0.49);
    const COLORREF paper = RGB(0, 128, 0);
    KelMenu menu;
    int entry;
    {
        // The copies are made while the images load, so the flat mode is needed only here; the
        // probes below run in the restored mode.
        DrawModeScope flat(1);
        entry = LoadOneImage(menu, {{2, 2, RGB(0, 0, 128)}, {5, 5, face}, {8, 8, RGB(200, 100, 0)}});
    }
    ASSERT_GE(entry, 0);
    struct Case {
        int variant;
        // Colours at the three dots (2, 2), (5, 5) and (8, 8), then at the untouched corners. For
        // the orange dot, lightening gives 200 + 0.3 x 55 = 216, 100 + 0.3 x 155 = 146 and 0 + 0.3
        // x 255 = 76.
        COLORREF dark, onFace, orange, background;
    } cases[] = {
        {KelMenu::ImageNormal, RGB(0, 0, 128), face, RGB(200, 100, 0), paper},
        // c + 0.3 x (255 - c), truncated; the face colour stays.
        {KelMenu::ImageLightened, RGB(76, 76, 166), face, RGB(216, 146, 76), paper},
        // Every pixel that is not transparent takes the shadow colour.
        {KelMenu::ImageShadow, shadow, shadow, shadow, paper},
    };
    for (const Case& c : cases) {
        int image = KelMenu::ToolbarImage(entry, c.variant);
        ASSERT_GE(image, 0) << c.variant;
        // A new green canvas for each variant, so the green left at the corners can only come from
        // the transparent part and not from an earlier draw.
        Canvas canvas(16, 15, paper);
        ImageList_Draw(KelMenu::ToolbarImageList(), image, canvas.Handle(), 0, 0, ILD_TRANSPARENT);
        EXPECT_EQ(canvas.At(2, 2), c.dark) << c.variant;
        EXPECT_EQ(canvas.At(5, 5), c.onFace) << c.variant;
        EXPECT_EQ(canvas.At(8, 8), c.orange) << c.variant;
        EXPECT_EQ(canvas.At(0, 0), c.background) << c.variant << ": the transparent colour stays transparent";
        EXPECT_EQ(canvas.At(15, 14), c.background) << c.variant;
    }

    // The 3-D style adds no copies.
    DrawModeScope raised(0);
    int plain = LoadOneImage(menu, {{2, 2, RGB(0, 0, 128)}});
    ASSERT_GE(plain, 0);
    EXPECT_GE(KelMenu::ToolbarImage(plain, KelMenu::ImageNormal), 0);
    EXPECT_EQ(KelMenu::ToolbarImage(plain, KelMenu::ImageLightened), -1);
    EXPECT_EQ(KelMenu::ToolbarImage(plain, KelMenu::ImageShadow), -1);
    // An entry far beyond the end of the list also answers -1.
    EXPECT_EQ(KelMenu::ToolbarImage(plain + 1000, KelMenu::ImageNormal), -1);
}

// The toolbar resource names the buttons' commands (a separator takes no
// image) and their size; the bitmap of the same id holds the images.
TEST(KelMenu, ToolbarResourceGivesTheImageSizeAndTheCommandIds)
{
    ProbedMenu menu;
    DrawModeScope raised(0);
    menu.SetBitmapBackground(kMagenta);
    // Deliberately not the size of the images, so the 16 x 15 found after the load must come from
    // the toolbar resource.
    menu.SetIconSize(8, 8);
    ASSERT_TRUE(menu.LoadToolbar(720));
    EXPECT_EQ(menu.m_nIconX, 16);
    EXPECT_EQ(menu.m_nIconY, 15);
    struct Case {
        UINT id;
        COLORREF dot;
    } cases[] = {{40501, RGB(200, 0, 0)}, {40502, RGB(0, 0, 200)}};
    // Each command must lead to the dot of its own image; if a separator used up an image, the
    // commands behind it would show a wrong dot or none.
    for (const Case& c : cases) {
        ASSERT_TRUE(menu.AppendODMenu(L"Item", MF_OWNERDRAW, c.id));
        const KelMenuData* data = menu.GetItemData(menu.GetItemDataCount() - 1);
        ASSERT_NE(data, nullptr);
        int image = KelMenu::ToolbarImage(data->toolbarIndex, KelMenu::ImageNormal);
        ASSERT_GE(image, 0) << c.id;
        Canvas canvas(16, 15, RGB(0, 128, 0));
        ImageList_Draw(KelMenu::ToolbarImageList(), image, canvas.Handle(), 0, 0, ILD_TRANSPARENT);
        EXPECT_EQ(canvas.At(2, 2), c.dot) << c.id;
    }
    for (UINT refused : {721u, 722u, 723u})  // another version, cut short, none at all
        EXPECT_FALSE(menu.LoadToolbar(refused)) << refused;
}

TEST(KelMenu, TheFlatLookDrawsTheShadowLightenedAndRaisedImages)
{
    const COLORREF shadow = KelMenu::LightenColor(::GetSysColor(COLOR_3DSHADOW), 0.49);
    ProbedMenu menu;
    int entry;
    {
        DrawModeScope flat(1);
        entry = LoadOneImage(menu, {{2, 2, RGB(0, 0, 128)}});
    }
    ASSERT_GE(entry, 0);
    const KelMenuData* data = menu.GetItemData(menu.GetItemDataCount() - 1);
    // The image sits 4 pixels into the margin, centred in a 20-pixel row.
    const int x = 4 + 2, y = (20 - 15) / 2 + 2;
    struct Case {
        const char* name;
        UINT state;
        // There are always two probes. Resting and disabled items have one place to check, so it
        // is listed twice. With x = 6 and y = 4, the selected item shows its image raised to (5,
        // 3) and the shadow copy behind it at (7, 5).
        Dot expected[2];
    } cases[] = {
        {"resting", 0, {{x, y, RGB(76, 76, 166)}, {x, y, RGB(76, 76, 166)}}},
        {"disabled", ODS_GRAYED, {{x, y, shadow}, {x, y, shadow}}},
        {"selected", ODS_SELECTED, {{x - 1, y - 1, RGB(0, 0, 128)}, {x + 1, y + 1, shadow}}},
    };
    for (const Case& c : cases) {
        Canvas canvas(200, 20, RGB(0, 128, 0));
        // Called directly, whichever look the running system would choose.
        menu.DrawFlat(canvas.Dc(), CRect(0, 0, 200, 20), data, c.state);
        for (const Dot& d : c.expected)
            EXPECT_EQ(canvas.At(d.x, d.y), d.colour) << c.name << " at " << d.x << "," << d.y;
    }
}

TEST(KelMenu, EmbossesDisabledImagesByEitherMethod)
{
    const COLORREF face = ::GetSysColor(COLOR_3DFACE);
    const COLORREF highlight = ::GetSysColor(COLOR_3DHILIGHT);
    const COLORREF shade = ::GetSysColor(COLOR_3DSHADOW);
    const COLORREF paper = RGB(0, 128, 0);
    ProbedMenu menu;
    DrawModeScope raised(0);
    // A dark pixel, a light but coloured one, a white one and one of the face colour.
    int entry = LoadOneImage(menu, {{2, 2, RGB(0, 0, 128)},
                                    {6, 6, RGB(255, 255, 0)},
                                    {10, 2, RGB(255, 255, 255)},
                                    {12, 10, face}});
    int image = KelMenu::ToolbarImage(entry, KelMenu::ImageNormal);
    ASSERT_GE(image, 0);
    struct Case {
        BOOL oneBitCopy;
        bool yellowInRelief;
    } cases[] = {
        // The colour masks leave out only the face and the highlight colours.
        {FALSE, true},
        // The one-bit copy takes the nearer of black and white: yellow is light.
        {TRUE, false},
    };
    for (const Case& c : cases) {
        menu.SetDisableOldStyle(c.oneBitCopy);
        Canvas canvas(40, 30, paper);
        // Drawn at (5, 5), so the dot at (2, 2) lands on (7, 7) in the shadow colour and its
        // highlight on (8, 8), one pixel further down and right.
        menu.DrawEmbossed(canvas.Dc(), image, 5, 5);
        const char* name = c.oneBitCopy ? "one-bit copy" : "colour masks";
        EXPECT_EQ(canvas.At(5 + 2, 5 + 2), shade) << name << ": the dark pixel";
        EXPECT_EQ(canvas.At(5 + 3, 5 + 3), highlight) << name << ": its highlight below and right";
        // Only here do the two methods differ: in relief the yellow dot becomes shadow and
        // highlight like the dark one, otherwise the paper stays untouched.
        EXPECT_EQ(canvas.At(5 + 6, 5 + 6), c.yellowInRelief ? shade : paper) << name << ": the yellow pixel";
        EXPECT_EQ(canvas.At(5 + 7, 5 + 7), c.yellowInRelief ? highlight : paper) << name;
        EXPECT_EQ(canvas.At(5 + 10, 5 + 2), paper) << name << ": white is background";
        EXPECT_EQ(canvas.At(5 + 12, 5 + 10), paper) << name << ": the face colour is background";
        EXPECT_EQ(canvas.At(5 + 0, 5 + 0), paper) << name << ": the transparent part";
    }

    // A disabled item drawn in the 3-D look goes through the same relief.
    menu.SetDisableOldStyle(FALSE);
    Canvas row(200, 20, paper);
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_MENU;
    dis.itemState = ODS_GRAYED;
    dis.hDC = row.Handle();
    dis.rcItem = RECT{0, 0, 200, 20};
    dis.itemData = reinterpret_cast<ULONG_PTR>(menu.GetItemData(menu.GetItemDataCount() - 1));
    menu.DrawItem(&dis);
    // The image frame starts one pixel in; the image two further, centred in its 18 rows.
    const int x = 1 + 2, y = 1 + (18 - 15) / 2;
    // Here x is 3 and y is 1 + 3 / 2 = 2, so the dark dot is expected at (5, 4) and its highlight
    // at (6, 5).
    EXPECT_EQ(row.At(x + 2, y + 2), shade);
    EXPECT_EQ(row.At(x + 3, y + 3), highlight);
    // The yellow dot is in relief because the colour masks were chosen above.
    EXPECT_EQ(row.At(x + 6, y + 6), shade);
    // Drawn over the disabled row without clearing it, so the image must also replace the relief.
    dis.itemState = 0;
    menu.DrawItem(&dis);
    EXPECT_EQ(row.At(x + 2, y + 2), RGB(0, 0, 128)) << "an enabled item shows its image as it is";
    EXPECT_EQ(row.At(x + 6, y + 6), RGB(255, 255, 0));
}

}  // namespace
