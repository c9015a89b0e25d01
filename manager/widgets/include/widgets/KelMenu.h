// An owner-drawn popup menu: items with small toolbar images, check marks and
// accelerator texts, in a 3-D look or a flat look.
#pragma once

#include <zvafx/afx.h>

#include <cstring>
#include <string>
#include <vector>

// The menu-item information record, size field set.
struct KelMenuItemInfo : public MENUITEMINFOW {
    KelMenuItemInfo()
    {
        std::memset(static_cast<MENUITEMINFOW*>(this), 0, sizeof(MENUITEMINFOW));
        cbSize = 48;
    }
};

// One item of a menu.
struct KelMenuData {
    std::wstring text;
    int imageIndex = -1;
    HIMAGELIST imageList = nullptr;
    int toolbarIndex = -1;
    UINT flags = 0;
    UINT commandId = 0;
    int syncMark = 0;
};

// Paints an item into a bitmap and copies it to the target when destroyed.
class KelMenuMemDC : public CDC {
public:
    KelMenuMemDC(CDC* pDC, const CRect& rect);
    ~KelMenuMemDC() override;

private:
    CDC* m_pDC;
    CRect m_rect;
    CBitmap m_bitmap;
    HGDIOBJ m_old = nullptr;
    BOOL m_bMem;
};

// A toolbar resource read for its button size and command ids (resource
// type 241: u16 version 1, u16 button width, u16 button height, u16 count,
// then count u16 command ids, 0 for a separator).
class KelMenuToolBar {
public:
    static constexpr WORD kResourceType = 241;
    BOOL LoadToolBar(HINSTANCE hInstance, UINT nID);
    CSize GetButtonSize() const { return m_size; }
    // The buttons' command ids in order, separators left out.
    const std::vector<UINT>& GetCommandIds() const { return m_ids; }

private:
    CSize m_size{0, 0};
    std::vector<UINT> m_ids;
};

class KelMenu : public CMenu {
public:
    KelMenu();
    ~KelMenu() override;

    static const char* RuntimeClassName() { return "KelMenu"; }

    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;
    void MeasureItem(LPMEASUREITEMSTRUCT lpMIS) override;
    virtual BOOL LoadMenu(UINT nIDResource);
    virtual BOOL LoadMenu(LPCSTR lpszResourceName);
    virtual BOOL DestroyMenu();

    // Building menus by program.
    BOOL AppendODMenu(LPCWSTR text, UINT nFlags = MF_OWNERDRAW, UINT nID = 0, int nToolbarIndex = -1);
    BOOL AppendODMenu(LPCSTR text, UINT nFlags = MF_OWNERDRAW, UINT nID = 0, int nToolbarIndex = -1);
    KelMenu* AppendODPopupMenu(LPCWSTR text);
    KelMenu* GetSubKelMenu(int nPos) const;
    KelMenu* GetSubKelMenu(LPCWSTR text) const;
    BOOL DeleteMenuByText(LPCWSTR text);
    int FindItemByText(LPCWSTR text) const;
    const KelMenuData* GetItemData(int nPos) const;
    int GetItemDataCount() const { return static_cast<int>(m_Items.size()); }

    // The images of a toolbar resource and the bitmap of the same id: the
    // resource gives the image size and the command ids.
    BOOL LoadToolbar(UINT nToolbarID);
    // Toolbar images: the bitmap holds images of m_nIconX x m_nIconY.
    // When the flat look is chosen each image also gets a lightened and a
    // shadow copy.
    BOOL LoadToolbarImages(UINT nBitmapID, const UINT* commandIds, int nCount);
    BOOL LoadToolbarImages(HBITMAP hBitmap, const UINT* commandIds, int nCount);
    enum { ImageNormal = 0, ImageLightened = 1, ImageShadow = 2 };
    // The shared list's image of a toolbar entry in a variant, -1 when none.
    static int ToolbarImage(int nToolbarIndex, int nVariant);
    static HIMAGELIST ToolbarImageList();
    // Disabled images are embossed through a one-bit device-independent copy
    // when on, through face- and highlight-colour masks when off.
    void SetDisableOldStyle(BOOL bOn) { m_bDisableOldStyle = bOn; }
    BOOL GetDisableOldStyle() const { return m_bDisableOldStyle; }
    void SetBitmapBackground(COLORREF color)
    {
        m_crBitmapBackground = color;
        m_bBitmapBackgroundFlag = TRUE;
    }
    void SetIconSize(int cx, int cy)
    {
        m_nIconX = cx;
        m_nIconY = cy;
    }
    static void SetMenuDrawMode(UINT nLook, UINT nMode);  // 0 3-D, 1 flat
    static UINT GetMenuDrawMode(UINT nLook);
    static LRESULT FindKeyboardShortcut(UINT nChar, UINT nFlags, CMenu* pMenu);
    static BOOL IsMenu(HMENU hMenu);  // one of any KelMenu's submenus
    static int OsCode();
    // Each channel c becomes c + factor x (255 - c) for 0 < factor <= 1.
    static COLORREF LightenColor(COLORREF color, double factor);
    BOOL IsFlatLook() const;
    // Windows XP without the classic theme.
    static BOOL IsXPLook();

protected:
    void DrawFlat(CDC* pDC, const CRect& rc, const KelMenuData* data, UINT state);
    void Draw3D(CDC* pDC, const CRect& rc, const KelMenuData* data, UINT state);
    void DrawImage(CDC* pDC, const KelMenuData* data, int x, int y, BOOL disabled, BOOL flat, BOOL selected);
    void DrawEmbossed(CDC* pDC, int nImage, int x, int y);
    BOOL BuildFromTemplate(const BYTE* p, size_t size);
    void Clear();

    std::vector<KelMenuData*> m_Items;
    std::vector<KelMenu*> m_SubMenus;
    int m_nIconX = 16;
    int m_nIconY = 15;
    COLORREF m_crBitmapBackground = RGB(192, 192, 192);
    BOOL m_bBitmapBackgroundFlag = FALSE;
    BOOL m_bDisableOldStyle = FALSE;  // emboss method
    CImageList* m_pCheckMaps = nullptr;
    BOOL m_bCheckMapsShare = FALSE;
    int m_nSelectCheck = -1;
    int m_nUnselectCheck = -1;
    BOOL m_bLoaded = FALSE;
};
