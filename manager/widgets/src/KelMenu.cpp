/*
 * Builds Win32 menus whose items are drawn here in a flat or a 3-D look, with toolbar images
 * beside the text. An owner-drawn item carries a KelMenuData pointer as its Win32 item data; the
 * menu object owns that record, and measuring, drawing and shortcut lookup read it back. Menus are
 * filled by the append methods or by parsing a menu resource, with popups kept in m_SubMenus.
 * Toolbar images sit in one shared list and are matched to command ids at append time, so they
 * have to be loaded first.
 */
#include "widgets/KelMenu.h"

#include <algorithm>
#include <cwctype>

namespace {

// Handles of the popups attached to a KelMenu, for IsMenu to search. The vector is allocated once
// and not deleted, so it is still usable when a menu with static lifetime is destroyed at exit.
std::vector<HMENU>& AllSubMenus()
{
    static auto* list = new std::vector<HMENU>;
    return *list;
}

// Toolbar images shared by all menus, with their command ids.
struct ToolbarImages {
    CImageList list;
    // The id and image vectors grow together in LoadToolbarImages, so one toolbar index addresses
    // the same command in the four of them.
    std::vector<UINT> ids;
    // Per command: its image and, when loaded for the flat look, the
    // lightened and shadow copies (-1 when absent).
    std::vector<int> normal, lightened, shadow;
};
ToolbarImages& SharedToolbar()
{
    static auto* t = new ToolbarImages;
    return *t;
}

// The value 1 is the one the code tests for. With these defaults the lightened and shadow copies
// are made for the XP look and not for other systems.
UINT g_drawMode[2] = {0, 1};  // per look: other systems 3-D, Windows XP flat

// Reads the current theme's path from the registry once and keeps the answer for the life of the
// process. A missing key, or a value that is not REG_SZ, counts as not classic.
bool ClassicThemeActive()
{
    static const bool classic = [] {
        HKEY key;
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Plus!\\Themes\\Current", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        char value[MAX_PATH] = "";
        // One byte is held back, because a registry string may be stored without its terminator
        // and the code below adds one.
        DWORD size = sizeof(value) - 1;
        DWORD type = 0;
        bool result = false;
        if (::RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            value[size < sizeof(value) ? size : sizeof(value) - 1] = '\0';
            std::string v(value);
            std::string tail = "windows classic.theme";
            std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // Only the end of the path is compared, since the folder in front can differ. The text
            // was lower-cased first, so "Windows Classic.theme" matches too.
            result = v.size() >= tail.size() && v.compare(v.size() - tail.size(), tail.size(), tail) == 0;
        }
        ::RegCloseKey(key);
        return result;
    }();
    return classic;
}

// Gives the text as it appears on screen, for measuring: "&File" becomes "File" and "A && B"
// becomes "A & B".
std::wstring StripAmpersands(const std::wstring& s)
{
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An ampersand at the very end has no character to mark and is kept.
        if (s[i] == L'&' && i + 1 < s.size()) {
            ++i;
        }
        out += s[i];
    }
    return out;
}

// Walks a menu resource with a length check before bytes are read. Word and Skip leave the
// position alone when they fail, so a truncated resource ends the parse instead of reading past
// the data.
class MenuTemplateReader {
public:
    MenuTemplateReader(const BYTE* p, size_t size) : m_p(p), m_size(size) {}
    bool Word(WORD& w)
    {
        if (m_pos + 2 > m_size)
            return false;
        // The word is put together from single bytes, so the position need not be aligned.
        w = static_cast<WORD>(m_p[m_pos] | (m_p[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    // Reads up to a zero word. On failure s holds the characters read so far, so the result has to
    // be checked before s is used.
    bool String(std::wstring& s)
    {
        s.clear();
        for (;;) {
            WORD ch;
            if (!Word(ch))
                return false;
            if (ch == 0)
                return true;
            s += static_cast<wchar_t>(ch);
        }
    }
    bool Skip(size_t n)
    {
        if (m_pos + n > m_size)
            return false;
        m_pos += n;
        return true;
    }

private:
    const BYTE* m_p;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

// ---- memory context -------------------------------------------------------------------------

KelMenuMemDC::KelMenuMemDC(CDC* pDC, const CRect& rect) : m_pDC(pDC), m_rect(rect), m_bMem(!pDC->IsPrinting())
{
    // On screen, drawing goes to a bitmap first, so half-drawn items do not flicker. For a printer
    // the object borrows the target's handles and draws on it directly.
    if (m_bMem) {
        CreateCompatibleDC(pDC);
        m_bitmap.CreateCompatibleBitmap(*pDC, rect.Width(), rect.Height());
        m_old = SelectObject(&m_bitmap);
        // Moves the origin so that callers keep the target's coordinates: with rect at (3, 40), a
        // pixel drawn at (3, 40) lands at (0, 0) of the bitmap.
        SetWindowOrg(rect.left, rect.top);
    } else {
        m_hDC = m_hAttribDC = pDC->m_hDC;
    }
}

// The finished picture reaches the target here, so the object must go out of scope while the
// target context is still valid.
KelMenuMemDC::~KelMenuMemDC()
{
    if (m_bMem) {
        m_pDC->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left, m_rect.top, SRCCOPY);
        // Puts the old bitmap back, since GDI does not delete a bitmap that is still selected.
        SelectObject(m_old);
    } else {
        // The handles belong to the printer context; clearing them keeps the CDC destructor from
        // deleting it.
        m_hDC = m_hAttribDC = nullptr;
    }
}

// ---- the menu -------------------------------------------------------------------------------

KelMenu::KelMenu()
{
    // The code page's properties are refreshed with every menu.
    CPINFO info;
    ::GetCPInfo(CP_ACP, &info);
    OsCode();
}

KelMenu::~KelMenu()
{
    DestroyMenu();
}

// Maps the system version to a small code, worked out once. NT 5.1 gives 7, the only code the flat
// look accepts. NT versions without a branch of their own, such as 5.2 or 6.0, give 1, as does a
// failed query.
int KelMenu::OsCode()
{
    static const int code = [] {
        OSVERSIONINFOA v{};
        v.dwOSVersionInfoSize = sizeof(v);
        if (!::GetVersionExA(&v))
            return 1;
        if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
            if (v.dwMajorVersion == 4)
                return 5;
            if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0)
                return 6;
            if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1)
                return 7;
            return 1;
        }
        if (v.dwMajorVersion < 4)
            return 0;
        if (v.dwMajorVersion == 4 && v.dwMinorVersion == 10)
            return 3;
        if (v.dwMajorVersion == 4 && v.dwMinorVersion == 90)
            return 4;
        return 2;
    }();
    return code;
}

void KelMenu::SetMenuDrawMode(UINT nLook, UINT nMode)
{
    // Any nonzero look selects slot 1, so the index stays inside the two entries.
    g_drawMode[nLook ? 1 : 0] = nMode;
}

UINT KelMenu::GetMenuDrawMode(UINT nLook)
{
    return g_drawMode[nLook ? 1 : 0];
}

// Moves each channel towards 255 by the given share: 100 with factor 0.3 becomes 146, and factor 1
// gives white.
COLORREF KelMenu::LightenColor(COLORREF color, double factor)
{
    // Written as a negated range test so that a NaN factor also returns the colour unchanged.
    if (!(factor > 0.0 && factor <= 1.0))
        return color;
    auto lift = [factor](int c) { return static_cast<BYTE>(c + factor * (255 - c)); };
    return RGB(lift(GetRValue(color)), lift(GetGValue(color)), lift(GetBValue(color)));
}

// A handle is known once it has been attached as a popup to another KelMenu. A top-level menu is
// not listed and gives FALSE.
BOOL KelMenu::IsMenu(HMENU hMenu)
{
    const auto& list = AllSubMenus();
    return std::find(list.begin(), list.end(), hMenu) != list.end();
}

// Needs NT 5.1, a theme other than the classic one, draw mode 1 and a display without a palette.
// The mode and the display are read on each call, so a change in them takes effect at the next
// draw.
BOOL KelMenu::IsFlatLook() const
{
    if (OsCode() != 7 || ClassicThemeActive() || g_drawMode[1] != 1)
        return FALSE;
    HDC screen = ::GetDC(nullptr);
    bool palette = (::GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE) != 0;
    ::ReleaseDC(nullptr, screen);
    return !palette;
}

// Frees the child objects and item records but leaves this menu's own Win32 handle alone.
void KelMenu::Clear()
{
    for (KelMenu* sub : m_SubMenus) {
        auto& list = AllSubMenus();
        // The handle is unregistered before Detach, which clears m_hMenu.
        list.erase(std::remove(list.begin(), list.end(), sub->m_hMenu), list.end());
        // The parent menu destroys its popups; the objects only forget them.
        sub->Detach();
        // Clearing the child detaches its own popups in turn. The destructor run by delete then
        // finds no handle, so the Win32 popups are left for the parent's DestroyMenu.
        sub->Clear();
        delete sub;
    }
    m_SubMenus.clear();
    for (KelMenuData* d : m_Items)
        delete d;
    m_Items.clear();
    // Popups borrow the check maps from their parent with the share flag set, so only the menu
    // that owns them deletes them. The borrowing popups are gone by now.
    if (m_pCheckMaps && !m_bCheckMapsShare)
        delete m_pCheckMaps;
    m_pCheckMaps = nullptr;
}

// Between Clear and the base call the Win32 items still hold pointers to freed records, so nothing
// that measures or draws this menu may run there.
BOOL KelMenu::DestroyMenu()
{
    Clear();
    m_bLoaded = FALSE;
    return CMenu::DestroyMenu();
}

// Adds an owner-drawn item and creates the popup handle on first use. Passing a toolbar index of 0
// or more skips the lookup by command id.
BOOL KelMenu::AppendODMenu(LPCWSTR text, UINT nFlags, UINT nID, int nToolbarIndex)
{
    if (!m_hMenu && !CreatePopupMenu())
        return FALSE;
    auto* data = new KelMenuData;
    data->text = text ? text : L"";
    data->flags = nFlags | MF_OWNERDRAW;
    data->commandId = nID;
    data->toolbarIndex = nToolbarIndex;
    if (nToolbarIndex < 0) {
        const ToolbarImages& t = SharedToolbar();
        for (size_t i = 0; i < t.ids.size(); ++i) {
            // The first match wins when an id was loaded twice. Id 0 is excluded, so separators do
            // not pick up an image.
            if (t.ids[i] == nID && nID) {
                data->toolbarIndex = static_cast<int>(i);
                break;
            }
        }
    }
    UINT flags = (nFlags & ~static_cast<UINT>(MF_STRING)) | MF_OWNERDRAW;
    // Windows hands this pointer back as itemData when it asks for the item's size or drawing, so
    // the record must live as long as the item.
    if (!::AppendMenuW(m_hMenu, flags, nID, reinterpret_cast<LPCWSTR>(data))) {
        delete data;
        return FALSE;
    }
    // Stored only after the Win32 append succeeded, which keeps the position in m_Items equal to
    // the position in the menu.
    m_Items.push_back(data);
    return TRUE;
}

BOOL KelMenu::AppendODMenu(LPCSTR text, UINT nFlags, UINT nID, int nToolbarIndex)
{
    std::wstring wide;
    if (text) {
        // With a length of -1 the count includes the terminator: "Open" gives 5, and the second
        // resize cuts the string back to 4. Text that cannot be converted becomes an empty label.
        int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        if (n > 0) {
            wide.resize(static_cast<size_t>(n));
            ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
            wide.resize(static_cast<size_t>(n - 1));
        }
    }
    return AppendODMenu(wide.c_str(), nFlags, nID, nToolbarIndex);
}

// Adds a popup and returns its object for the caller to fill. This menu keeps ownership, so the
// caller must not delete it.
KelMenu* KelMenu::AppendODPopupMenu(LPCWSTR text)
{
    if (!m_hMenu && !CreatePopupMenu())
        return nullptr;
    auto* sub = new KelMenu;
    if (!sub->CreatePopupMenu()) {
        delete sub;
        return nullptr;
    }
    // The popup starts with its parent's icon size and borrows its check maps; the share flag
    // keeps the popup's Clear from deleting them.
    sub->m_nIconX = m_nIconX;
    sub->m_nIconY = m_nIconY;
    sub->m_pCheckMaps = m_pCheckMaps;
    sub->m_bCheckMapsShare = TRUE;
    auto* data = new KelMenuData;
    data->text = text ? text : L"";
    data->flags = MF_POPUP | MF_OWNERDRAW;
    // For a popup the id parameter carries the submenu handle, so the record's command id is not
    // set.
    if (!::AppendMenuW(m_hMenu, MF_POPUP | MF_OWNERDRAW, reinterpret_cast<UINT_PTR>(sub->m_hMenu),
                       reinterpret_cast<LPCWSTR>(data))) {
        delete data;
        // The popup was not attached, so deleting the object also destroys its handle.
        delete sub;
        return nullptr;
    }
    m_Items.push_back(data);
    m_SubMenus.push_back(sub);
    AllSubMenus().push_back(sub->m_hMenu);
    return sub;
}

const KelMenuData* KelMenu::GetItemData(int nPos) const
{
    if (nPos < 0 || static_cast<size_t>(nPos) >= m_Items.size())
        return nullptr;
    return m_Items[static_cast<size_t>(nPos)];
}

// Compares the stored text as a whole, with its ampersand and any part after the tab:
// "&Open\tCtrl+O" is not found by "Open". A null text finds nothing.
int KelMenu::FindItemByText(LPCWSTR text) const
{
    for (size_t i = 0; i < m_Items.size(); ++i) {
        if (text && m_Items[i]->text == text)
            return static_cast<int>(i);
    }
    return -1;
}

// Looks the popup up by handle, because m_SubMenus holds popups only and its indexes differ from
// menu positions: a popup at position 3 may be the first entry there.
KelMenu* KelMenu::GetSubKelMenu(int nPos) const
{
    HMENU h = ::GetSubMenu(m_hMenu, nPos);
    for (KelMenu* sub : m_SubMenus) {
        if (sub->m_hMenu == h)
            return sub;
    }
    return nullptr;
}

KelMenu* KelMenu::GetSubKelMenu(LPCWSTR text) const
{
    int at = FindItemByText(text);
    return at < 0 ? nullptr : GetSubKelMenu(at);
}

// Removes the Win32 item, its record and, for a popup, the child object. The first item with this
// text is taken.
BOOL KelMenu::DeleteMenuByText(LPCWSTR text)
{
    int at = FindItemByText(text);
    if (at < 0)
        return FALSE;
    // Fetched before the deletion, since afterwards the position belongs to the next item. It is
    // null for a plain item, and then no popup is to be removed.
    HMENU h = ::GetSubMenu(m_hMenu, at);
    ::DeleteMenu(m_hMenu, static_cast<UINT>(at), MF_BYPOSITION);
    delete m_Items[static_cast<size_t>(at)];
    m_Items.erase(m_Items.begin() + at);
    for (size_t i = 0; i < m_SubMenus.size(); ++i) {
        if (m_SubMenus[i]->m_hMenu == h) {
            auto& list = AllSubMenus();
            // Windows has already destroyed the popup along with its item; its handle leaves the
            // list so that IsMenu no longer reports it.
            list.erase(std::remove(list.begin(), list.end(), h), list.end());
            m_SubMenus[i]->Detach();  // destroyed with its item
            m_SubMenus[i]->Clear();
            delete m_SubMenus[i];
            m_SubMenus.erase(m_SubMenus.begin() + static_cast<long>(i));
            break;
        }
    }
    return TRUE;
}

// Parses a standard menu resource into this object. It attaches a new handle, so the object must
// have none yet; LoadMenu calls DestroyMenu first for that reason.
BOOL KelMenu::BuildFromTemplate(const BYTE* p, size_t size)
{
    MenuTemplateReader r(p, size);
    WORD version, offset;
    // The header is two words: a version, where only 0 is accepted, and the number of further
    // bytes to skip before the first item.
    if (!r.Word(version) || !r.Word(offset) || version != 0 || !r.Skip(offset))
        return FALSE;
    if (!CMenu::Attach(::CreateMenu()))
        return FALSE;
    // Top-level items stay text items; their popups are owner-drawn menus.
    struct Builder {
        MenuTemplateReader& r;
        // Adds the items of one level until one carries MF_END. A popup's own items follow it
        // directly in the data, so the method calls itself for them and then goes on behind them.
        // It returns false when the data runs out.
        bool Level(KelMenu* menu, bool topLevel)
        {
            for (;;) {
                WORD flags, id = 0;
                if (!r.Word(flags))
                    return false;
                // A popup entry has no id word; reading one would shift everything after it by two
                // bytes.
                if (!(flags & MF_POPUP) && !r.Word(id))
                    return false;
                std::wstring text;
                if (!r.String(text))
                    return false;
                // Both flags only describe the resource's structure. MF_END has the same value as
                // MF_HILITE, so leaving it in would show the last item highlighted.
                UINT itemFlags = flags & ~static_cast<UINT>(MF_END | MF_POPUP);
                // A plain item without id and text is a separator.
                if (!(flags & MF_POPUP) && id == 0 && text.empty())
                    itemFlags |= MF_SEPARATOR;
                if (flags & MF_POPUP) {
                    KelMenu* sub;
                    if (topLevel) {
                        // The entry is appended as plain text, so it has no KelMenuData and is not
                        // in m_Items; only the popup behind it is owner-drawn.
                        sub = new KelMenu;
                        sub->CreatePopupMenu();
                        sub->m_nIconX = menu->m_nIconX;
                        sub->m_nIconY = menu->m_nIconY;
                        sub->m_pCheckMaps = menu->m_pCheckMaps;
                        sub->m_bCheckMapsShare = TRUE;
                        ::AppendMenuW(menu->m_hMenu, MF_POPUP | MF_STRING | itemFlags,
                                      reinterpret_cast<UINT_PTR>(sub->m_hMenu), text.c_str());
                        // From here on the popup is owned, so a failure deeper down is cleaned up
                        // by DestroyMenu in the caller.
                        menu->m_SubMenus.push_back(sub);
                        AllSubMenus().push_back(sub->m_hMenu);
                    } else {
                        sub = menu->AppendODPopupMenu(text.c_str());
                        if (!sub)
                            return false;
                    }
                    if (!Level(sub, false))
                        return false;
                } else if (topLevel) {
                    ::AppendMenuW(menu->m_hMenu, itemFlags | MF_STRING, id, text.c_str());
                } else {
                    menu->AppendODMenu(text.c_str(), itemFlags, id);
                }
                // Tested after the recursion, because the flag closes the level this item is on
                // and not the popup's.
                if (flags & MF_END)
                    return true;
            }
        }
    } builder{r};
    // A damaged resource leaves no half-built menu behind.
    if (!builder.Level(this, true)) {
        DestroyMenu();
        return FALSE;
    }
    m_bLoaded = TRUE;
    return TRUE;
}

// The old content goes first, so a resource that cannot be found leaves the menu empty rather than
// unchanged.
BOOL KelMenu::LoadMenu(LPCSTR lpszResourceName)
{
    DestroyMenu();
    HMODULE module = AfxGetResourceHandle();
    HRSRC info = ::FindResourceA(module, lpszResourceName, MAKEINTRESOURCEA(4) /* RT_MENU */);
    if (!info)
        return FALSE;
    HGLOBAL data = ::LoadResource(module, info);
    const BYTE* p = data ? static_cast<const BYTE*>(::LockResource(data)) : nullptr;
    if (!p)
        return FALSE;
    return BuildFromTemplate(p, ::SizeofResource(module, info));
}

BOOL KelMenu::LoadMenu(UINT nIDResource)
{
    return LoadMenu(MAKEINTRESOURCEA(nIDResource));
}

// Reads the button size and command ids from a toolbar resource: four words for version, width,
// height and count, then one word per entry. With three entries at least 8 + 6 = 14 bytes are
// needed.
BOOL KelMenuToolBar::LoadToolBar(HINSTANCE hInstance, UINT nID)
{
    m_size = CSize(0, 0);
    m_ids.clear();
    HRSRC info = ::FindResourceA(hInstance, MAKEINTRESOURCEA(nID), MAKEINTRESOURCEA(kResourceType));
    HGLOBAL res = info ? ::LoadResource(hInstance, info) : nullptr;
    const BYTE* p = res ? static_cast<const BYTE*>(::LockResource(res)) : nullptr;
    const DWORD size = info ? ::SizeofResource(hInstance, info) : 0;
    // Has no bounds check of its own. The condition below tests the pointer and the eight header
    // bytes before the first call, and its order must stay that way.
    auto word = [p](DWORD at) { return static_cast<WORD>(p[at] | (p[at + 1] << 8)); };
    // A resource of another version, or shorter than its count says, is refused.
    if (!p || size < 8 || word(0) != 1 || word(2) == 0 || word(4) == 0 || size < 8 + 2u * word(6))
        return FALSE;
    m_size = CSize(word(2), word(4));
    // An id of 0 marks a separator, which has no picture in the bitmap. Dropping it keeps ids and
    // images in step: 100, 0, 101 becomes 100, 101 for images 0 and 1.
    for (DWORD i = 0; i < word(6); ++i)
        if (WORD id = word(8 + 2 * i))
            m_ids.push_back(id);
    return TRUE;
}

BOOL KelMenu::LoadToolbar(UINT nToolbarID)
{
    KelMenuToolBar bar;
    if (!bar.LoadToolBar(AfxGetResourceHandle(), nToolbarID) || bar.GetCommandIds().empty())
        return FALSE;
    // The icon size is set before the images are loaded, because the image list is created with
    // it.
    SetIconSize(bar.GetButtonSize().cx, bar.GetButtonSize().cy);
    return LoadToolbarImages(nToolbarID, bar.GetCommandIds().data(), static_cast<int>(bar.GetCommandIds().size()));
}

BOOL KelMenu::LoadToolbarImages(UINT nBitmapID, const UINT* commandIds, int nCount)
{
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(nBitmapID))
        return FALSE;
    // The image list copies the pixels, so the bitmap may be deleted when this function returns.
    return LoadToolbarImages(static_cast<HBITMAP>(bitmap.GetSafeHandle()), commandIds, nCount);
}

namespace {

// Describes rows from top to bottom, hence the negative height. At 32 bits the rows need no
// padding, so a pixel vector can be used as it is.
BITMAPINFO TopDown32(int width, int height)
{
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

// The pixels of a bitmap as top-down 32-bit words (0x00RRGGBB).
bool ReadPixels(HBITMAP bitmap, int& width, int& height, std::vector<DWORD>& pixels)
{
    BITMAP info{};
    if (!::GetObjectA(bitmap, sizeof(info), &info) || info.bmWidth <= 0 || info.bmHeight <= 0)
        return false;
    width = info.bmWidth;
    height = info.bmHeight;
    BITMAPINFO bi = TopDown32(width, height);
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    HDC screen = ::GetDC(nullptr);
    int lines = ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &bi, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    // A partial read counts as a failure, so callers do not work on rows that were left at zero.
    return lines == height;
}

// Makes a screen-compatible bitmap from the words; the inverse of ReadPixels. The caller must
// delete the result, which is null on failure.
HBITMAP WritePixels(int width, int height, const std::vector<DWORD>& pixels)
{
    BITMAPINFO bi = TopDown32(width, height);
    HDC screen = ::GetDC(nullptr);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    if (bitmap &&
        ::SetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &bi, DIB_RGB_COLORS) != height) {
        ::DeleteObject(bitmap);
        bitmap = nullptr;
    }
    ::ReleaseDC(nullptr, screen);
    return bitmap;
}

// DIB words and COLORREF hold red and blue in opposite order: the word 0x112233 becomes the
// COLORREF 0x332211. ToWord turns it back.
COLORREF FromWord(DWORD w)
{
    return RGB((w >> 16) & 0xff, (w >> 8) & 0xff, w & 0xff);
}

DWORD ToWord(COLORREF c)
{
    return (static_cast<DWORD>(GetRValue(c)) << 16) | (static_cast<DWORD>(GetGValue(c)) << 8) | GetBValue(c);
}

}  // namespace

// Tests system and theme only. Unlike IsFlatLook it ignores the draw mode and the display's
// palette.
BOOL KelMenu::IsXPLook()
{
    return OsCode() == 7 && !ClassicThemeActive();
}

// Adds a strip of images to the shared list, with faded and shadow copies when the current look's
// draw mode is 1. If the copies cannot be made, the normal images are still added.
BOOL KelMenu::LoadToolbarImages(HBITMAP hBitmap, const UINT* commandIds, int nCount)
{
    ToolbarImages& t = SharedToolbar();
    if (!hBitmap || !commandIds || nCount <= 0)
        return FALSE;
    // The list is created on the first call, with the icon size of that moment; later calls add to
    // it.
    if (!t.list.GetSafeHandle() && !t.list.Create(m_nIconX, m_nIconY, ILC_COLOR24 | ILC_MASK, nCount, 4))
        return FALSE;
    COLORREF transparent = m_bBitmapBackgroundFlag ? m_crBitmapBackground : ::GetSysColor(COLOR_3DFACE);
    // The pixels are read first: adding with a mask colour blackens the
    // source's transparent pixels.
    bool xp = IsXPLook() != 0;
    bool variants = GetMenuDrawMode(xp ? 1 : 0) == 1;
    int width = 0, height = 0;
    std::vector<DWORD> pixels;
    if (variants && !ReadPixels(hBitmap, width, height, pixels))
        variants = false;
    // The list cuts the strip into images of the icon width and returns the index of the first
    // one.
    int first = t.list.Add(CBitmap::FromHandle(hBitmap), transparent);
    if (first < 0)
        return FALSE;
    int firstLight = -1, firstShadow = -1;
    if (variants) {
        {
            // The transparent colour is kept in both copies, else they would
            // lose their mask and paint a box behind the image.
            DWORD face = ToWord(::GetSysColor(COLOR_3DFACE));
            DWORD clear = ToWord(transparent);
            COLORREF shadowColor = ::GetSysColor(COLOR_3DSHADOW);
            if (!xp)
                shadowColor = LightenColor(shadowColor, 0.49);
            std::vector<DWORD> light(pixels), shadow(pixels);
            for (size_t i = 0; i < pixels.size(); ++i) {
                // The top byte of a 32-bit DIB word is not part of the colour and would upset the
                // comparisons.
                DWORD p = pixels[i] & 0xffffff;
                if (p == clear)
                    continue;
                shadow[i] = ToWord(shadowColor);
                // Pixels in the face colour keep it in the faded copy, so they still blend with
                // the surface; in the shadow copy they are filled like the rest.
                if (p != face)
                    light[i] = ToWord(LightenColor(FromWord(p), 0.3));
            }
            HBITMAP lightBitmap = WritePixels(width, height, light);
            HBITMAP shadowBitmap = WritePixels(width, height, shadow);
            if (lightBitmap && shadowBitmap) {
                firstLight = t.list.Add(CBitmap::FromHandle(lightBitmap), transparent);
                firstShadow = t.list.Add(CBitmap::FromHandle(shadowBitmap), transparent);
            }
            if (lightBitmap)
                ::DeleteObject(lightBitmap);
            if (shadowBitmap)
                ::DeleteObject(shadowBitmap);
            // The copies count as a pair: if one is absent, neither is used. DrawImage relies on
            // this, since it tests only the shadow before drawing the lightened image.
            if (firstLight < 0 || firstShadow < 0)
                firstLight = firstShadow = -1;
        }
    }
    // Image numbers run on from the first index of each strip: if the normal strip starts at 5,
    // the third command gets image 7.
    for (int i = 0; i < nCount; ++i) {
        t.ids.push_back(commandIds[i]);
        t.normal.push_back(first + i);
        t.lightened.push_back(firstLight < 0 ? -1 : firstLight + i);
        t.shadow.push_back(firstShadow < 0 ? -1 : firstShadow + i);
    }
    return TRUE;
}

HIMAGELIST KelMenu::ToolbarImageList()
{
    return SharedToolbar().list.GetSafeHandle();
}

int KelMenu::ToolbarImage(int nToolbarIndex, int nVariant)
{
    const ToolbarImages& t = SharedToolbar();
    // Returns -1 for an unknown command, which DrawImage takes as no image.
    if (nToolbarIndex < 0 || static_cast<size_t>(nToolbarIndex) >= t.ids.size())
        return -1;
    auto at = static_cast<size_t>(nToolbarIndex);
    switch (nVariant) {
    case ImageNormal:
        return t.normal[at];
    case ImageLightened:
        return t.lightened[at];
    case ImageShadow:
        return t.shadow[at];
    default:
        return -1;
    }
}

// Gives the disabled look of the 3-D style: the image's outline once in the highlight colour and
// once in the shadow colour, one pixel apart.
void KelMenu::DrawEmbossed(CDC* pDC, int nImage, int x, int y)
{
    HIMAGELIST list = ToolbarImageList();
    int cx = m_nIconX, cy = m_nIconY;
    if (!list || nImage < 0 || cx <= 0 || cy <= 0)
        return;
    COLORREF face = ::GetSysColor(COLOR_3DFACE);
    COLORREF highlight = ::GetSysColor(COLOR_3DHILIGHT);
    // The image on the face colour, so that its transparent part reads as face.
    HDC colourDC = ::CreateCompatibleDC(*pDC);
    // Made compatible with the target and not with colourDC, because a new memory context holds a
    // one-bit bitmap and would give a monochrome one.
    HBITMAP colour = ::CreateCompatibleBitmap(*pDC, cx, cy);
    HGDIOBJ oldColour = ::SelectObject(colourDC, colour);
    RECT all{0, 0, cx, cy};
    HBRUSH faceBrush = ::CreateSolidBrush(face);
    ::FillRect(colourDC, &all, faceBrush);
    ::DeleteObject(faceBrush);
    ImageList_Draw(list, nImage, colourDC, 0, 0, ILD_TRANSPARENT);

    // A one-bit mask: white where the background shows, black where the
    // image is drawn in relief.
    HDC maskDC = ::CreateCompatibleDC(*pDC);
    HBITMAP mask = nullptr;
    if (m_bDisableOldStyle) {
        // Through a device-independent one-bit copy with a black and a white
        // entry.
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[2];
        } bi{};
        bi.header.biSize = sizeof(bi.header);
        bi.header.biWidth = cx;
        bi.header.biHeight = cy;
        bi.header.biPlanes = 1;
        bi.header.biBitCount = 1;
        bi.header.biCompression = BI_RGB;
        // Entry 0 stays black from the zeroed structure, so a 0 bit is black and a 1 bit is white.
        bi.colours[1] = RGBQUAD{255, 255, 255, 0};
        void* bits = nullptr;
        mask = ::CreateDIBSection(*pDC, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    } else {
        mask = ::CreateBitmap(cx, cy, 1, 1, nullptr);
    }
    HGDIOBJ oldMask = mask ? ::SelectObject(maskDC, mask) : nullptr;
    // Without a mask nothing is painted, but the cleanup below still runs.
    if (mask) {
        if (m_bDisableOldStyle) {
            ::SetBkColor(colourDC, face);
            ::BitBlt(maskDC, 0, 0, cx, cy, colourDC, 0, 0, SRCCOPY);
        } else {
            // Through colour masks: the face and the highlight colours are
            // background, every other colour is drawn.
            ::SetBkColor(colourDC, face);
            ::BitBlt(maskDC, 0, 0, cx, cy, colourDC, 0, 0, SRCCOPY);
            ::SetBkColor(colourDC, highlight);
            ::BitBlt(maskDC, 0, 0, cx, cy, colourDC, 0, 0, SRCPAINT);
        }
        // Where the mask is black the brush is painted, elsewhere the target
        // stays: first the highlight one pixel down and right, then the shadow.
        const DWORD maskedPattern = 0x00B8074A;
        // When a one-bit source is copied to colour, 0 bits take the text colour and 1 bits the
        // background colour. Black and white make the mask arrive as all-zero and all-one pixels,
        // which the raster operation needs.
        COLORREF oldText = ::SetTextColor(*pDC, RGB(0, 0, 0));
        COLORREF oldBk = ::SetBkColor(*pDC, RGB(255, 255, 255));
        HBRUSH light = ::CreateSolidBrush(highlight);
        HBRUSH dark = ::CreateSolidBrush(::GetSysColor(COLOR_3DSHADOW));
        HGDIOBJ oldBrush = ::SelectObject(*pDC, light);
        ::BitBlt(*pDC, x + 1, y + 1, cx, cy, maskDC, 0, 0, maskedPattern);
        ::SelectObject(*pDC, dark);
        ::BitBlt(*pDC, x, y, cx, cy, maskDC, 0, 0, maskedPattern);
        ::SelectObject(*pDC, oldBrush);
        ::DeleteObject(light);
        ::DeleteObject(dark);
        ::SetTextColor(*pDC, oldText);
        ::SetBkColor(*pDC, oldBk);
        ::SelectObject(maskDC, oldMask);
        ::DeleteObject(mask);
    }
    ::DeleteDC(maskDC);
    ::SelectObject(colourDC, oldColour);
    ::DeleteObject(colour);
    ::DeleteDC(colourDC);
}

// Picks the image copy for the item's state. Without a shadow copy, the flat look falls back to
// the same drawing as the 3-D one.
void KelMenu::DrawImage(CDC* pDC, const KelMenuData* data, int x, int y, BOOL disabled, BOOL flat, BOOL selected)
{
    HIMAGELIST list = ToolbarImageList();
    int normal = ToolbarImage(data->toolbarIndex, ImageNormal);
    if (normal < 0 || !list)
        return;
    int lightened = ToolbarImage(data->toolbarIndex, ImageLightened);
    int shadow = ToolbarImage(data->toolbarIndex, ImageShadow);
    if (flat && shadow >= 0) {
        // The flat look: a disabled image is its shadow, a selected one lifts
        // off its shadow, a resting one is faded.
        if (disabled) {
            ImageList_Draw(list, shadow, *pDC, x, y, ILD_TRANSPARENT);
        } else if (selected) {
            ImageList_Draw(list, shadow, *pDC, x + 1, y + 1, ILD_TRANSPARENT);
            ImageList_Draw(list, normal, *pDC, x - 1, y - 1, ILD_TRANSPARENT);
        } else {
            ImageList_Draw(list, lightened, *pDC, x, y, ILD_TRANSPARENT);
        }
        return;
    }
    // There is no stored disabled image for this look, so it is derived from the normal one on
    // each draw.
    if (disabled)
        DrawEmbossed(pDC, normal, x, y);
    else
        ImageList_Draw(list, normal, *pDC, x, y, ILD_TRANSPARENT);
}

// Reports the size that Draw3D and DrawFlat later fill, so the spacing here has to be changed
// together with theirs.
void KelMenu::MeasureItem(LPMEASUREITEMSTRUCT lpMIS)
{
    auto* data = reinterpret_cast<KelMenuData*>(lpMIS->itemData);
    if (!data)
        return;
    bool flat = IsFlatLook() != 0;
    if (data->flags & MF_SEPARATOR) {
        int half = ::GetSystemMetrics(SM_CYMENU) / 2;
        // The separator is at least half as high as an icon row. With 16-pixel icons this gives 11
        // in the flat look and 10 in the 3-D look.
        int least = (m_nIconY + (flat ? 7 : 4)) / 2;
        lpMIS->itemHeight = static_cast<UINT>(half > least ? half : least);
        lpMIS->itemWidth = 0;
        return;
    }
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    HFONT font = ::CreateFontIndirectW(&metrics.lfMenuFont);
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, font);
    std::wstring label = data->text, accelerator;
    // A tab separates the label from the shortcut text, which is measured on its own because it is
    // drawn right-aligned.
    size_t tab = label.find(L'\t');
    if (tab != std::wstring::npos) {
        accelerator = label.substr(tab + 1);
        label = label.substr(0, tab);
    }
    // The ampersand that marks the access key is not drawn as a character, so it must not add to
    // the width.
    std::wstring shown = StripAmpersands(label);
    SIZE text{}, accel{};
    ::GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &text);
    if (!accelerator.empty())
        ::GetTextExtentPoint32W(dc, accelerator.c_str(), static_cast<int>(accelerator.size()), &accel);
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    ::DeleteObject(font);
    int height = ::GetSystemMetrics(SM_CYMENU);
    if (m_nIconY + 4 > height)
        height = m_nIconY + 4;
    lpMIS->itemHeight = static_cast<UINT>(height);
    // With 16-pixel icons, a label of 50 and a shortcut of 40 pixels the width is 16 + 8 + 50 + 56
    // + 8 = 138. The 16 added to the shortcut keeps it apart from the label.
    lpMIS->itemWidth = static_cast<UINT>(m_nIconX + 8 + text.cx + (accel.cx ? accel.cx + 16 : 0) + 8);
}

void KelMenu::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    auto* data = reinterpret_cast<KelMenuData*>(lpDIS->itemData);
    if (!data || lpDIS->CtlType != ODT_MENU)
        return;
    CDC* target = CDC::FromHandle(lpDIS->hDC);
    CRect rc = lpDIS->rcItem;
    // Its destructor copies the finished item to the target at the end of this function, after the
    // chosen look has been drawn.
    KelMenuMemDC dc(target, rc);
    if (IsFlatLook())
        DrawFlat(&dc, rc, data, lpDIS->itemState);
    else
        Draw3D(&dc, rc, data, lpDIS->itemState);
}

// Draws the label on the left and the shortcut on the right in the system's menu font, which is
// read anew for each item.
static void DrawMenuText(CDC* pDC, const KelMenuData* data, CRect rc, COLORREF color, BOOL disabled, BOOL embossed)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    HFONT font = ::CreateFontIndirectW(&metrics.lfMenuFont);
    HGDIOBJ old = pDC->SelectObject(font);
    std::wstring label = data->text, accelerator;
    size_t tab = label.find(L'\t');
    if (tab != std::wstring::npos) {
        accelerator = label.substr(tab + 1);
        label = label.substr(0, tab);
    }
    pDC->SetBkMode(TRANSPARENT);
    // Takes the rectangle by value, so the embossed case can draw the same text twice at different
    // offsets.
    auto draw = [&](CRect r, COLORREF c) {
        pDC->SetTextColor(c);
        ::DrawTextW(*pDC, label.c_str(), static_cast<int>(label.size()), &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (!accelerator.empty()) {
            CRect right = r;
            right.right -= 8;
            ::DrawTextW(*pDC, accelerator.c_str(), static_cast<int>(accelerator.size()), &right,
                        DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        }
    };
    // A light copy one pixel down and right, with the grey text over it, gives the engraved look.
    if (disabled && embossed) {
        CRect shifted = rc;
        shifted.OffsetRect(1, 1);
        draw(shifted, ::GetSysColor(COLOR_3DHILIGHT));
        draw(rc, ::GetSysColor(COLOR_GRAYTEXT));
    } else {
        draw(rc, color);
    }
    pDC->SelectObject(old);
    ::DeleteObject(font);
}

void KelMenu::Draw3D(CDC* pDC, const CRect& rc, const KelMenuData* data, UINT state)
{
    BOOL selected = (state & ODS_SELECTED) != 0;
    BOOL disabled = (state & (ODS_GRAYED | ODS_DISABLED)) != 0;
    BOOL checked = (state & ODS_CHECKED) != 0;
    pDC->FillSolidRect(&rc, ::GetSysColor(COLOR_MENU));
    if (data->flags & MF_SEPARATOR) {
        CRect line = rc;
        line.top += line.Height() / 2;
        pDC->DrawEdge(&line, EDGE_ETCHED, BF_TOP);
        return;
    }
    // The box is m_nIconX + 4 wide and the image starts two pixels inside it, which leaves the
    // same gap on both sides.
    CRect image(rc.left + 1, rc.top + 1, rc.left + m_nIconX + 5, rc.bottom - 1);
    if (selected && !disabled) {
        CRect text = rc;
        // The highlight starts right of the image box, so the image keeps the menu colour behind
        // it. A disabled item gets no highlight.
        text.left = image.right + 1;
        pDC->FillSolidRect(&text, ::GetSysColor(COLOR_HIGHLIGHT));
    }
    if (checked) {
        pDC->FillSolidRect(&image, LightenColor(::GetSysColor(COLOR_3DFACE), 0.6));
        CRect frame = image;
        pDC->DrawEdge(&frame, BDR_SUNKENOUTER, BF_RECT);
        // A check mark is drawn only for items without a toolbar image; the others show their
        // state by the sunken frame alone.
        if (data->toolbarIndex < 0) {
            CRect mark = image;
            mark.DeflateRect(2, 2);
            pDC->DrawFrameControl(&mark, DFC_MENU, DFCS_MENUCHECK);
        }
    } else if (selected && !disabled && data->toolbarIndex >= 0) {
        CRect frame = image;
        pDC->DrawEdge(&frame, BDR_RAISEDINNER, BF_RECT);
    }
    DrawImage(pDC, data, image.left + 2, image.top + (image.Height() - m_nIconY) / 2, disabled, FALSE, selected);
    CRect text = rc;
    text.left = image.right + 6;
    COLORREF color = selected && !disabled ? ::GetSysColor(COLOR_HIGHLIGHTTEXT) : ::GetSysColor(COLOR_MENUTEXT);
    // The engraved look is left out for a selected item; if that item is disabled, the next call
    // draws its text in grey.
    DrawMenuText(pDC, data, text, color, disabled, !selected);
    if (disabled && selected)
        DrawMenuText(pDC, data, text, ::GetSysColor(COLOR_GRAYTEXT), FALSE, FALSE);
}

void KelMenu::DrawFlat(CDC* pDC, const CRect& rc, const KelMenuData* data, UINT state)
{
    BOOL selected = (state & ODS_SELECTED) != 0;
    BOOL disabled = (state & (ODS_GRAYED | ODS_DISABLED)) != 0;
    BOOL checked = (state & ODS_CHECKED) != 0;
    COLORREF face = ::GetSysColor(COLOR_3DFACE);
    // The background is the face colour moved 85 percent of the way to white; the image strip
    // moves only 25 percent and so stands out darker.
    COLORREF background = LightenColor(face, 0.85);
    COLORREF strip = LightenColor(face, 0.25);
    COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
    pDC->FillSolidRect(&rc, background);
    // The strip is m_nIconX + 8 wide and the image is drawn 4 pixels in, so it sits centred.
    // DrawImage moves a selected image by one pixel, which still fits.
    CRect margin(rc.left, rc.top, rc.left + m_nIconX + 8, rc.bottom);
    pDC->FillSolidRect(&margin, strip);
    if (data->flags & MF_SEPARATOR) {
        // The line begins 4 pixels right of the image strip and runs to the item's right edge, one
        // pixel high.
        pDC->FillSolidRect(margin.right + 4, rc.top + rc.Height() / 2, rc.right - margin.right - 4, 1,
                           LightenColor(::GetSysColor(COLOR_GRAYTEXT), 0.4));
        return;
    }
    if (selected && !disabled) {
        CRect box = rc;
        pDC->FillSolidRect(&box, LightenColor(highlight, 0.7));
        CBrush border(highlight);
        ::FrameRect(*pDC, &box, border);
    }
    // Drawn after the selection box, so the check box stays visible on a selected item.
    if (checked) {
        CRect box(margin.left + 1, rc.top + 1, margin.right - 1, rc.bottom - 1);
        pDC->FillSolidRect(&box, LightenColor(highlight, 0.85));
        CBrush border(highlight);
        ::FrameRect(*pDC, &box, border);
        if (data->toolbarIndex < 0) {
            box.DeflateRect(2, 2);
            pDC->DrawFrameControl(&box, DFC_MENU, DFCS_MENUCHECK);
        }
    }
    DrawImage(pDC, data, margin.left + 4, rc.top + (rc.Height() - m_nIconY) / 2, disabled, TRUE, selected);
    CRect text = rc;
    text.left = margin.right + 6;
    // A disabled item is shown by the paler text alone, so the embossing of DrawMenuText is
    // switched off here.
    COLORREF color = disabled ? LightenColor(::GetSysColor(COLOR_GRAYTEXT), 0.4) : ::GetSysColor(COLOR_MENUTEXT);
    DrawMenuText(pDC, data, text, color, FALSE, FALSE);
}

// Answers a key press in an open popup. Owner-drawn items have no text Windows could search, so
// the access key is looked up in the KelMenuData records.
LRESULT KelMenu::FindKeyboardShortcut(UINT nChar, UINT nFlags, CMenu* pMenu)
{
    if (!pMenu || !(nFlags & MF_POPUP))
        return 0;
    int count = ::GetMenuItemCount(pMenu->m_hMenu);
    wchar_t wanted = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(nChar)));
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_DATA | MIIM_FTYPE;
        // Items that are not owner-drawn are passed over, because their item data is not a
        // KelMenuData pointer.
        if (!::GetMenuItemInfoW(pMenu->m_hMenu, static_cast<UINT>(i), TRUE, &info) || !(info.fType & MFT_OWNERDRAW))
            continue;
        auto* data = reinterpret_cast<KelMenuData*>(info.dwItemData);
        if (!data)
            continue;
        const std::wstring& t = data->text;
        // Stopping one character early keeps t[k + 1] inside the string, also for an empty text.
        // Both sides are lower-cased, so "&Open" answers to o and O.
        for (size_t k = 0; k + 1 < t.size(); ++k) {
            if (t[k] == L'&' && std::towlower(static_cast<wint_t>(t[k + 1])) == static_cast<wint_t>(wanted))
                return MAKELRESULT(i, MNC_EXECUTE);
        }
    }
    // A result of 0 tells Windows that no item matched the key.
    return 0;
}
