// Control wrappers: buttons, statics, edits, the list view and its header,
// tooltips, image lists and menus.
#pragma once

#include "zvafx/wnd.h"

#include <commctrl.h>
#include <windows.h>

// Turns method calls on control objects into window messages, or into Win32 calls on a held
// handle. The control classes derive from CWnd: Create names the system window class, and the
// inline methods then pack their arguments into WPARAM and LPARAM, send the message and cast the
// LRESULT back, so a control's state lives in its window and not in the C++ object. CImageList and
// CMenu are not windows and hold a handle of their own. List view, header and menu text goes
// through the ANSI forms by name, so char strings stay right even in a UNICODE build.
class CButton : public CWnd {
public:
    BOOL Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* pParent, UINT nID)
    {
        return CWnd::Create("BUTTON", caption, style, rect, pParent, nID);
    }
    // The result is a set of BST_ bits, so test it with a mask rather than for equality: a checked
    // button that has the focus gives BST_CHECKED | BST_FOCUS, 1 + 8 = 9.
    UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
    // Changes only the pushed look; it sends no click to the parent and leaves the check mark
    // alone.
    void SetState(BOOL bHighlight) { SendMessage(BM_SETSTATE, bHighlight); }
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int nCheck) { SendMessage(BM_SETCHECK, nCheck); }
    // The BS_ styles sit in the low word of the window style; the mask drops the WS_ bits above
    // them.
    UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
    void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE) { SendMessage(BM_SETSTYLE, nStyle, bRedraw); }

    // Owner drawing: the parent reflects WM_DRAWITEM here.
    virtual void DrawItem(LPDRAWITEMSTRUCT) {}
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

// Base of bitmap buttons; nothing of its own is used.
class CBitmapButton : public CButton {};

class CStatic : public CWnd {
public:
    // Returns the bitmap shown before, or null. The control deletes neither of them here, so the
    // caller must still delete the old one if it owns it.
    HBITMAP SetBitmap(HBITMAP h)
    {
        return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(h)));
    }
    virtual void DrawItem(LPDRAWITEMSTRUCT) {}
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CEdit : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* pParent, UINT nID)
    {
        return CWnd::Create("EDIT", nullptr, style, rect, pParent, nID);
    }
    // SetSel(0, -1) selects the whole text. EM_SETSEL does not scroll by itself, so the caret is
    // brought into view in a second step unless bNoScroll is set.
    void SetSel(int nStart, int nEnd, BOOL bNoScroll = FALSE)
    {
        SendMessage(EM_SETSEL, nStart, nEnd);
        if (!bNoScroll)
            SendMessage(EM_SCROLLCARET);
    }
    // Zero asks for the control's own maximum, not for an empty edit. The limit binds what the
    // user types, not text set by the program.
    void LimitText(int n = 0) { SendMessage(EM_LIMITTEXT, n); }
    // The cast to BYTE stops sign extension: a char of 0xB7 is negative where char is signed and
    // would otherwise reach the control as 0xFFFFFFB7. Zero shows the typed text again.
    void SetPasswordChar(char ch) { SendMessage(EM_SETPASSWORDCHAR, static_cast<BYTE>(ch)); }
};

class CComboBox : public CWnd {
public:
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    // Passing -1 clears the selection, and the message then returns CB_ERR (-1) although nothing
    // failed.
    int SetCurSel(int nSelect) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect))); }
    int AddString(LPCSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
    // An nIndex of -1 appends. Unlike AddString, this does not sort the row into place even when
    // the box has the CBS_SORT style.
    int InsertString(int nIndex, LPCSTR text)
    {
        return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(text)));
    }
    // Returns the number of rows left, or CB_ERR for a bad index. Later rows move up by one, so
    // delete several rows from the last to the first.
    int DeleteString(int nIndex) { return static_cast<int>(SendMessage(CB_DELETESTRING, static_cast<WPARAM>(nIndex))); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    // The text of row nIndex (empty when there is no such row).
    void GetLBText(int nIndex, CString& out) const;
};

class CImageList : public CObject {
public:
    CImageList() = default;
    // The object owns its handle, which is why copying is deleted below: two copies would destroy
    // the same list twice.
    ~CImageList() override { DeleteImageList(); }
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    HIMAGELIST m_hImageList = nullptr;
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }
    operator HIMAGELIST() const { return m_hImageList; }

    BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow);
    // From a bitmap resource of images cx wide, with a mask colour.
    BOOL Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask);
    BOOL DeleteImageList();
    int Add(CBitmap* pbmImage, CBitmap* pbmMask);
    int Add(CBitmap* pbmImage, COLORREF crMask);
    // Returns the index of the new image, or -1. The image list takes a copy, so the caller still
    // owns hIcon and may destroy it afterwards.
    int Add(HICON hIcon) { return ImageList_AddIcon(m_hImageList, hIcon); }
    int GetImageCount() const { return m_hImageList ? ImageList_GetImageCount(m_hImageList) : 0; }
    BOOL DrawIndirect(CDC* pDC, int nImage, POINT pt, SIZE sz, POINT ptOrigin, UINT fStyle = ILD_NORMAL,
                      DWORD dwRop = SRCCOPY, COLORREF rgbBack = CLR_DEFAULT, COLORREF rgbFore = CLR_DEFAULT);
};

class CHeaderCtrl : public CWnd {
public:
    int GetItemCount() const { return static_cast<int>(SendMessage(HDM_GETITEMCOUNT)); }
    // The caller sets item->mask first; only the fields it names are filled. For the text, pszText
    // and cchTextMax must describe a buffer too.
    BOOL GetItem(int n, HDITEMA* item) const { return static_cast<BOOL>(SendMessage(HDM_GETITEMA, n, reinterpret_cast<LPARAM>(item))); }
    BOOL SetItem(int n, HDITEMA* item) { return static_cast<BOOL>(SendMessage(HDM_SETITEMA, n, reinterpret_cast<LPARAM>(item))); }
    HIMAGELIST SetImageList(HIMAGELIST h) { return reinterpret_cast<HIMAGELIST>(SendMessage(HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(h))); }
};

class CListCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* pParent, UINT nID)
    {
        return CWnd::Create(WC_LISTVIEWA, nullptr, style, rect, pParent, nID);
    }
    int InsertColumn(int nCol, LPCSTR heading, int nFormat = LVCFMT_LEFT, int nWidth = -1, int nSubItem = -1);
    int InsertColumn(int nCol, const LVCOLUMNA* col)
    {
        return static_cast<int>(SendMessage(LVM_INSERTCOLUMNA, nCol, reinterpret_cast<LPARAM>(col)));
    }
    BOOL DeleteColumn(int nCol) { return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, nCol)); }
    BOOL GetColumn(int nCol, LVCOLUMNA* col) const { return static_cast<BOOL>(SendMessage(LVM_GETCOLUMNA, nCol, reinterpret_cast<LPARAM>(col))); }
    BOOL SetColumnWidth(int nCol, int cx) { return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, nCol, cx)); }
    // Returns the index the row really got, which in a sorted list can differ from item->iItem;
    // use the result for later calls. iSubItem must be 0 here, since the other columns are filled
    // through SetItem or SetItemText.
    int InsertItem(const LVITEMA* item) { return static_cast<int>(SendMessage(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(item))); }
    int InsertItem(int nItem, LPCSTR text);
    int InsertItem(int nItem, LPCSTR text, int nImage);
    BOOL GetItem(LVITEMA* item) const { return static_cast<BOOL>(SendMessage(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(item))); }
    BOOL SetItem(const LVITEMA* item) { return static_cast<BOOL>(SendMessage(LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(item))); }
    BOOL SetItemText(int nItem, int nSubItem, LPCSTR text);
    CString GetItemText(int nItem, int nSubItem) const;
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);
    UINT GetItemState(int nItem, UINT nMask) const { return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, nItem, nMask)); }
    BOOL SetItemData(int nItem, DWORD_PTR data);
    DWORD_PTR GetItemData(int nItem) const;
    // Rows after nItem move up by one, so a loop that deletes while counting upwards skips rows.
    BOOL DeleteItem(int nItem) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, nItem)); }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    // Start with nItem -1, which makes the search include row 0, then pass each result back in
    // until -1 comes. LVNI_SELECTED in nFlags walks the selected rows.
    int GetNextItem(int nItem, int nFlags) const { return static_cast<int>(SendMessage(LVM_GETNEXTITEM, nItem, nFlags)); }
    // The zero mask in WPARAM means that dw replaces the whole extended style. To add one bit,
    // pass GetExtendedStyle() | bit. The former style is returned.
    DWORD SetExtendedStyle(DWORD dw) { return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, dw)); }
    DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
    // A null pList takes the image list away. The list view destroys its image lists along with
    // itself unless it has the LVS_SHAREIMAGELISTS style, so a list that stays owned by a
    // CImageList needs that style. The handle returned is the one used before.
    HIMAGELIST SetImageList(CImageList* pList, int nType)
    {
        return reinterpret_cast<HIMAGELIST>(SendMessage(LVM_SETIMAGELIST, nType, reinterpret_cast<LPARAM>(pList ? pList->m_hImageList : nullptr)));
    }
    CHeaderCtrl* GetHeaderCtrl() const;
    // Set info->pt in client coordinates before the call. The row and column come back in iItem
    // and iSubItem, and the result is -1 when no item is there.
    int SubItemHitTest(LVHITTESTINFO* info) const { return static_cast<int>(SendMessage(LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(info))); }
    BOOL GetSubItemRect(int nItem, int nSubItem, int nArea, RECT& r) const;
    BOOL EnsureVisible(int nItem, BOOL bPartialOK) { return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, nItem, bPartialOK)); }
    BOOL GetCheck(int nItem) const { return ((GetItemState(nItem, LVIS_STATEIMAGEMASK) >> 12) - 1) > 0; }
    // Check boxes are state images: number 1 is the empty box and 2 the ticked one. The index is
    // kept in bits 12 to 15, so a tick writes 0x2000 and clearing it 0x1000; the mask protects
    // selection and focus.
    BOOL SetCheck(int nItem, BOOL bCheck = TRUE) { return SetItemState(nItem, INDEXTOSTATEIMAGEMASK(bCheck ? 2 : 1), LVIS_STATEIMAGEMASK); }

private:
    // Mutable so that const members may change it. It is part of the list object, so a pointer to
    // it must not outlive the CListCtrl.
    mutable CHeaderCtrl m_headerTemp;
};

class CToolTipCtrl : public CWnd {
public:
    BOOL Create(CWnd* pParent, DWORD dwStyle = 0);
    BOOL AddTool(CWnd* pWnd, LPCSTR text, const RECT* rect, UINT_PTR nIDTool);
    void DelTool(CWnd* pWnd, UINT_PTR nIDTool);
    void UpdateTipText(LPCSTR text, CWnd* pWnd, UINT_PTR nIDTool);
    void Activate(BOOL bActivate) { SendMessage(TTM_ACTIVATE, bActivate); }
    void RelayEvent(MSG* pMsg) { SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(pMsg)); }
    // TTDT_AUTOMATIC derives all three delays from one value: 500 gives 500 ms before the tip
    // shows, 5000 ms on screen and 100 ms when moving to the next tool.
    void SetDelayTime(UINT nDelay) { SendMessage(TTM_SETDELAYTIME, TTDT_AUTOMATIC, nDelay); }
    // Setting a width also makes the tip break lines, so text with line ends needs this call. -1
    // means no limit; the former width is returned.
    int SetMaxTipWidth(int cx) { return static_cast<int>(SendMessage(TTM_SETMAXTIPWIDTH, 0, cx)); }
    void Update() { SendMessage(TTM_UPDATE); }
    int GetToolCount() const { return static_cast<int>(SendMessage(TTM_GETTOOLCOUNT)); }
};

class CMenu : public CObject {
public:
    CMenu() = default;
    ~CMenu() override;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }
    static CMenu* FromHandle(HMENU h);

    BOOL Attach(HMENU h);
    HMENU Detach();
    // The leading :: reaches the Win32 function; without it the method would call itself.
    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    BOOL LoadMenu(UINT nIDResource);
    BOOL LoadMenu(LPCSTR name);
    BOOL DestroyMenu();
    CMenu* GetSubMenu(int nPos) const { return FromHandle(::GetSubMenu(m_hMenu, nPos)); }
    UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
    // Gives 0 for a separator and 0xFFFFFFFF for an item that opens a submenu, so neither is a
    // command id.
    UINT GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }
    UINT GetMenuState(UINT nID, UINT nFlags) const { return ::GetMenuState(m_hMenu, nID, nFlags); }
    int GetMenuString(UINT nID, CString& out, UINT nFlags) const;
    // With MF_POPUP, nID carries the HMENU of a submenu, hence the pointer-sized type. That
    // submenu then belongs to this menu and is destroyed with it.
    BOOL AppendMenu(UINT nFlags, UINT_PTR nID = 0, LPCSTR item = nullptr) { return ::AppendMenuA(m_hMenu, nFlags, nID, item); }
    BOOL InsertMenu(UINT nPos, UINT nFlags, UINT_PTR nID = 0, LPCSTR item = nullptr) { return ::InsertMenuA(m_hMenu, nPos, nFlags, nID, item); }
    BOOL ModifyMenu(UINT nPos, UINT nFlags, UINT_PTR nID = 0, LPCSTR item = nullptr) { return ::ModifyMenuA(m_hMenu, nPos, nFlags, nID, item); }
    BOOL DeleteMenu(UINT nPos, UINT nFlags) { return ::DeleteMenu(m_hMenu, nPos, nFlags); }
    // Unlike DeleteMenu, this leaves a submenu of the item alive, so someone must still hold and
    // destroy its handle.
    BOOL RemoveMenu(UINT nPos, UINT nFlags) { return ::RemoveMenu(m_hMenu, nPos, nFlags); }
    // With TPM_RETURNCMD in nFlags the result is the id of the chosen command rather than a
    // success flag, and 0 when nothing was chosen. The window must be in the foreground, or the
    // menu may not close on a click outside it.
    BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, const RECT* r = nullptr)
    {
        return ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, pWnd ? pWnd->m_hWnd : nullptr, r);
    }
    // Owner-drawn items.
    virtual void DrawItem(LPDRAWITEMSTRUCT) {}
    virtual void MeasureItem(LPMEASUREITEMSTRUCT) {}
};
