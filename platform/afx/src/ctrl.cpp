/*
 * Wraps image lists, common controls and menus as thin objects whose calls become messages or API
 * calls on the handle they hold. Owner-drawn buttons and statics get WM_DRAWITEM handed back by
 * their parent and pass it on to DrawItem. Image lists own their handle directly and free it
 * before creating another. Menus go through a handle map shared by all threads under one lock, and
 * being listed there is what makes a CMenu the owner of its handle; an unlisted handle gets a
 * short-lived wrapper from a per-thread ring.
 */
#include "zvafx/ctrl.h"

#include "zvafx/app.h"

#include <mutex>
#include <string>
#include <unordered_map>

// ---- buttons and statics -----------------------------------------------------

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // WM_DRAWITEM is sent to the parent, which reflects it to this object through
    // CWnd::ReflectLastMsg. Returning TRUE marks it as handled, so the parent does not fall back
    // to default processing.
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        if (pResult)
            *pResult = TRUE;
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, pResult);
}

BOOL CStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        if (pResult)
            *pResult = TRUE;
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, pResult);
}

// ---- image lists ----------------------------------------------------------------

BOOL CImageList::Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow)
{
    DeleteImageList();
    m_hImageList = ImageList_Create(cx, cy, nFlags, nInitial, nGrow);
    return m_hImageList != nullptr;
}

BOOL CImageList::Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask)
{
    DeleteImageList();
    m_hImageList = ImageList_LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nBitmapID), cx, nGrow, crMask,
                                        IMAGE_BITMAP, LR_DEFAULTCOLOR);
    return m_hImageList != nullptr;
}

BOOL CImageList::DeleteImageList()
{
    if (!m_hImageList)
        return FALSE;
    BOOL ok = ImageList_Destroy(m_hImageList);
    m_hImageList = nullptr;
    return ok;
}

// The image list copies the bitmaps, so the caller still owns them. pbmMask may be null for a list
// that has no mask.
int CImageList::Add(CBitmap* pbmImage, CBitmap* pbmMask)
{
    return ImageList_Add(m_hImageList, pbmImage ? static_cast<HBITMAP>(pbmImage->m_hObject) : nullptr,
                         pbmMask ? static_cast<HBITMAP>(pbmMask->m_hObject) : nullptr);
}

// Pixels of colour crMask become transparent. Unlike in the overload above, pbmImage is
// dereferenced unchecked and must not be null.
int CImageList::Add(CBitmap* pbmImage, COLORREF crMask)
{
    return ImageList_AddMasked(m_hImageList, static_cast<HBITMAP>(pbmImage->m_hObject), crMask);
}

BOOL CImageList::DrawIndirect(CDC* pDC, int nImage, POINT pt, SIZE sz, POINT ptOrigin, UINT fStyle, DWORD dwRop,
                              COLORREF rgbBack, COLORREF rgbFore)
{
    IMAGELISTDRAWPARAMS p{};
    p.cbSize = sizeof(p);
    p.himl = m_hImageList;
    p.i = nImage;
    p.hdcDst = pDC->m_hDC;
    p.x = pt.x;
    p.y = pt.y;
    p.cx = sz.cx;
    p.cy = sz.cy;
    p.xBitmap = ptOrigin.x;
    p.yBitmap = ptOrigin.y;
    p.rgbBk = rgbBack;
    p.rgbFg = rgbFore;
    p.fStyle = fStyle;
    p.dwRop = dwRop;
    return ImageList_DrawIndirect(&p);
}

// ---- list view --------------------------------------------------------------------

int CListCtrl::InsertColumn(int nCol, LPCSTR heading, int nFormat, int nWidth, int nSubItem)
{
    LVCOLUMNA col{};
    col.mask = LVCF_FMT | LVCF_TEXT;
    col.fmt = nFormat;
    col.pszText = const_cast<LPSTR>(heading ? heading : "");
    // -1 stands for "not given". The control reads a field only if its mask bit is set, so width
    // and subitem are then left to the control's defaults.
    if (nWidth != -1) {
        col.mask |= LVCF_WIDTH;
        col.cx = nWidth;
    }
    if (nSubItem != -1) {
        col.mask |= LVCF_SUBITEM;
        col.iSubItem = nSubItem;
    }
    return InsertColumn(nCol, &col);
}

int CListCtrl::InsertItem(int nItem, LPCSTR text)
{
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = nItem;
    item.pszText = const_cast<LPSTR>(text ? text : "");
    return InsertItem(&item);
}

int CListCtrl::InsertItem(int nItem, LPCSTR text, int nImage)
{
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = nItem;
    item.pszText = const_cast<LPSTR>(text ? text : "");
    item.iImage = nImage;
    return InsertItem(&item);
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCSTR text)
{
    // No mask or iItem is needed: LVM_SETITEMTEXT takes the row from wParam and reads just
    // iSubItem and pszText.
    LVITEMA item{};
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPSTR>(text ? text : "");
    return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTA, nItem, reinterpret_cast<LPARAM>(&item)));
}

// Asks for the text with a growing buffer, since the message gives no length in advance. A
// 300-character text first yields 255 characters in the 256-byte buffer, which may mean
// truncation, so the size goes up to 1024 and the next call returns all 300.
CString CListCtrl::GetItemText(int nItem, int nSubItem) const
{
    std::string buffer(256, '\0');
    for (;;) {
        LVITEMA item{};
        item.iSubItem = nSubItem;
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(buffer.size());
        int n = static_cast<int>(SendMessage(LVM_GETITEMTEXTA, nItem, reinterpret_cast<LPARAM>(&item)));
        // A result of size - 1 fills the buffer and could be cut off. Growth stops at 65536 bytes,
        // where whatever fitted is returned.
        if (n < static_cast<int>(buffer.size()) - 1 || buffer.size() >= 65536)
            return CString(buffer.data(), n < 0 ? 0 : n);
        buffer.assign(buffer.size() * 4, '\0');
    }
}

// Only the bits set in nMask change; the others keep their state. An nItem of -1 applies the
// change to every row.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask)
{
    LVITEMA item{};
    item.state = nState;
    item.stateMask = nMask;
    return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, nItem, reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR data)
{
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    item.lParam = static_cast<LPARAM>(data);
    return SetItem(&item);
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const
{
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    // A failed read gives 0, which the caller cannot tell from a stored 0.
    if (!GetItem(&item))
        return 0;
    return static_cast<DWORD_PTR>(item.lParam);
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const
{
    HWND h = reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER));
    if (!h)
        return nullptr;
    if (CWnd* p = CWnd::FromHandlePermanent(h))
        return static_cast<CHeaderCtrl*>(p);
    // Sets the handle directly, without Attach, so the wrapper stays out of the handle map and its
    // destructor will not destroy the header window. The pointer refers to a member of this list
    // control and must not outlive it.
    m_headerTemp.m_hWnd = h;
    return &m_headerTemp;
}

BOOL CListCtrl::GetSubItemRect(int nItem, int nSubItem, int nArea, RECT& r) const
{
    // The message takes its input in the rectangle itself: the subitem in top and the area code in
    // left. Both are overwritten by the answer.
    r.top = nSubItem;
    r.left = nArea;
    return static_cast<BOOL>(SendMessage(LVM_GETSUBITEMRECT, nItem, reinterpret_cast<LPARAM>(&r)));
}

// ---- tooltips ---------------------------------------------------------------------

BOOL CToolTipCtrl::Create(CWnd* pParent, DWORD dwStyle)
{
    RECT r{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
    return CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | dwStyle, r, pParent, 0);
}

// Fills in the fields shared by the tooltip calls. The control identifies a tool by hwnd and uId
// together, so DelTool and UpdateTipText must get the same pWnd and nIDTool that AddTool got.
static TOOLINFOA MakeTool(CWnd* pWnd, UINT_PTR nIDTool)
{
    TOOLINFOA ti{};
    // The V2 size omits the trailing reserved field, which version 5 of the common controls would
    // reject as an unknown structure size.
    ti.cbSize = TTTOOLINFOA_V2_SIZE;
    ti.hwnd = pWnd ? pWnd->m_hWnd : nullptr;
    ti.uId = nIDTool;
    ti.hinst = AfxGetResourceHandle();
    return ti;
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCSTR text, const RECT* rect, UINT_PTR nIDTool)
{
    TOOLINFOA ti = MakeTool(pWnd, nIDTool);
    // With TTF_SUBCLASS the tooltip watches the tool window's mouse messages itself, so nobody has
    // to relay them.
    ti.uFlags = TTF_SUBCLASS;
    ti.lpszText = const_cast<LPSTR>(text ? text : "");
    // Without a rectangle the tool covers the client area as measured now; a later resize of the
    // window does not change it.
    if (rect)
        ti.rect = *rect;
    else if (pWnd)
        ::GetClientRect(pWnd->m_hWnd, &ti.rect);
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
}

void CToolTipCtrl::DelTool(CWnd* pWnd, UINT_PTR nIDTool)
{
    TOOLINFOA ti = MakeTool(pWnd, nIDTool);
    SendMessage(TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::UpdateTipText(LPCSTR text, CWnd* pWnd, UINT_PTR nIDTool)
{
    TOOLINFOA ti = MakeTool(pWnd, nIDTool);
    ti.lpszText = const_cast<LPSTR>(text ? text : "");
    SendMessage(TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
}

// ---- menus ---------------------------------------------------------------------------

namespace {
std::mutex g_menuLock;
// Allocated once and never deleted, so CMenu objects destroyed during program exit can still look
// themselves up. Hold g_menuLock while using it.
std::unordered_map<HMENU, CMenu*>& MenuMap()
{
    static auto* map = new std::unordered_map<HMENU, CMenu*>;
    return *map;
}
}  // namespace

CMenu::~CMenu()
{
    DestroyMenu();
}

CMenu* CMenu::FromHandle(HMENU h)
{
    if (!h)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_menuLock);
        auto it = MenuMap().find(h);
        if (it != MenuMap().end())
            return it->second;
    }
    // Each thread reuses 32 wrappers in turn, so the 33rd unlisted handle overwrites the first
    // wrapper. Callers must not keep the pointer. The wrappers are not in the map, so they never
    // destroy the menu.
    static thread_local CMenu* ring = new CMenu[32];
    static thread_local unsigned next = 0;
    CMenu& m = ring[next++ % 32];
    m.m_hMenu = h;
    return &m;
}

BOOL CMenu::Attach(HMENU h)
{
    if (!h)
        return FALSE;
    // Must run before the lock is taken, because Detach locks the same non-recursive mutex. The
    // former handle is released from this object but not destroyed.
    Detach();
    std::lock_guard<std::mutex> lock(g_menuLock);
    MenuMap()[h] = this;
    m_hMenu = h;
    return TRUE;
}

HMENU CMenu::Detach()
{
    HMENU h = m_hMenu;
    if (h) {
        std::lock_guard<std::mutex> lock(g_menuLock);
        auto it = MenuMap().find(h);
        if (it != MenuMap().end() && it->second == this)
            MenuMap().erase(it);
    }
    m_hMenu = nullptr;
    return h;
}

BOOL CMenu::LoadMenu(UINT nIDResource)
{
    return Attach(::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource)));
}

BOOL CMenu::LoadMenu(LPCSTR name)
{
    return Attach(::LoadMenuA(AfxGetResourceHandle(), name));
}

BOOL CMenu::DestroyMenu()
{
    // Ownership is checked in its own scope so that the lock is free again when Detach takes it
    // below. A wrapper from FromHandle fails the check and merely forgets its handle.
    bool owned;
    {
        std::lock_guard<std::mutex> lock(g_menuLock);
        auto it = MenuMap().find(m_hMenu);
        owned = it != MenuMap().end() && it->second == this;
    }
    if (!m_hMenu || !owned) {
        m_hMenu = nullptr;
        return FALSE;
    }
    return ::DestroyMenu(Detach());
}

int CMenu::GetMenuString(UINT nID, CString& out, UINT nFlags) const
{
    // The first call returns the length without the terminator, hence the extra byte in the
    // buffer.
    int n = ::GetMenuStringA(m_hMenu, nID, nullptr, 0, nFlags);
    std::string buffer(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    n = ::GetMenuStringA(m_hMenu, nID, buffer.data(), static_cast<int>(buffer.size()), nFlags);
    out = CString(buffer.data(), n < 0 ? 0 : n);
    return n;
}

void CComboBox::GetLBText(int nIndex, CString& out) const
{
    out.Empty();
    const LRESULT n = SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex));
    if (n == CB_ERR || n < 0)
        return;
    // One more than the reported length leaves room for the terminator that the control writes;
    // ReleaseBuffer then cuts the string to the characters actually copied.
    char* buf = out.GetBuffer(static_cast<int>(n) + 1);
    const LRESULT got = SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(buf));
    out.ReleaseBuffer(got == CB_ERR ? 0 : static_cast<int>(got));
}
