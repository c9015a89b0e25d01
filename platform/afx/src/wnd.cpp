/*
 * Ties Win32 windows to C++ objects and routes their messages. A handle map shared by all threads
 * under one lock says which object a window belongs to; windows enter it by subclassing or through
 * a creation hook that attaches the object early. AfxWndProc looks up the object, whose WindowProc
 * tries OnWndMsg and the message maps and passes the rest to the replaced window procedure.
 * Notifications that a control sends to its parent can be reflected back to the control's own
 * object. Dialogs use the same path and add a modal loop of their own.
 */
#include "zvafx/wnd.h"

#include "zvafx/app.h"
#include "zvafx/ctrl.h"

#include <mutex>
#include <unordered_map>

struct AfxWndAccess {
    static void SetSuper(CWnd* pWnd, WNDPROC proc) { pWnd->m_pfnSuper = proc; }
};

namespace {

std::mutex g_mapLock;
// Allocated once and never deleted, so windows torn down during program exit can still use it.
// Hold g_mapLock while using it; the mutex is not recursive.
std::unordered_map<HWND, CWnd*>& PermanentMap()
{
    static auto* map = new std::unordered_map<HWND, CWnd*>;
    return *map;
}

// The window object that the next window created on this thread belongs to.
thread_local CWnd* t_pWndInit = nullptr;
thread_local HHOOK t_hHook = nullptr;

// Runs when the system has made the window handle but has not yet sent WM_NCCREATE, so the object
// already receives the creation messages.
LRESULT CALLBACK CbtFilterHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && t_pWndInit) {
        CWnd* pWnd = t_pWndInit;
        // Cleared at once so that just the first window created goes to the object. In a dialog
        // that is the dialog itself, and its controls are left alone.
        t_pWndInit = nullptr;
        HWND hWnd = reinterpret_cast<HWND>(wParam);
        pWnd->Attach(hWnd);
        pWnd->PreSubclassWindow();
        auto old = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
        // A class registered with AfxWndProc itself needs no super procedure; storing it would
        // make DefWindowProc call back into AfxWndProc without end.
        if (old != &AfxWndProc)
            AfxWndAccess::SetSuper(pWnd, old);
    }
    return ::CallNextHookEx(t_hHook, code, wParam, lParam);
}

// Hooks window creation on this thread for the duration of one create call.
class CreationHook {
public:
    explicit CreationHook(CWnd* pWnd)
    {
        t_pWndInit = pWnd;
        t_hHook = ::SetWindowsHookExA(WH_CBT, CbtFilterHook, nullptr, ::GetCurrentThreadId());
    }
    ~CreationHook()
    {
        if (t_hHook)
            ::UnhookWindowsHookEx(t_hHook);
        t_hHook = nullptr;
        // If no window came up, the pointer is still set, and a later creation on this thread
        // would otherwise be tied to the wrong object.
        t_pWndInit = nullptr;
    }
    CreationHook(const CreationHook&) = delete;
    CreationHook& operator=(const CreationHook&) = delete;
};

INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM)
{
    // The dialog object sits in front of the dialog manager and handles what
    // it wants; the dialog manager's own processing follows for the rest.
    return FALSE;
}

bool IsCtlColor(UINT message)
{
    // Relies on the WM_CTLCOLOR messages having consecutive numbers from MSGBOX to STATIC.
    return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
}

}  // namespace

// ---- the empty map at the root --------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // The entry with a null handler ends each table, and the null base ends the walk in
    // DispatchFromMap.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

// ---- handle map ------------------------------------------------------------

CWnd* CWnd::FromHandlePermanent(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_mapLock);
    auto it = PermanentMap().find(hWnd);
    return it == PermanentMap().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    if (CWnd* p = FromHandlePermanent(hWnd))
        return p;
    // Stand-ins live in a ring and are reused; they own nothing.
    static thread_local CWnd* ring = new CWnd[64];
    static thread_local unsigned next = 0;
    CWnd* p = &ring[next++ % 64];
    p->m_hWnd = hWnd;
    return p;
}

CWnd::~CWnd()
{
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
        HWND h = m_hWnd;
        UnsubclassWindow();
        if (::IsWindow(h))
            ::DestroyWindow(h);
    }
}

BOOL CWnd::Attach(HWND hWnd)
{
    if (!hWnd)
        return FALSE;
    std::lock_guard<std::mutex> lock(g_mapLock);
    PermanentMap()[hWnd] = this;
    m_hWnd = hWnd;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    if (h) {
        std::lock_guard<std::mutex> lock(g_mapLock);
        auto it = PermanentMap().find(h);
        if (it != PermanentMap().end() && it->second == this)
            PermanentMap().erase(it);
    }
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassWindow(HWND hWnd)
{
    // An object holds one window and a window has one object, so both must be free. A null handle,
    // as from a missing dialog item, also ends here.
    if (!hWnd || m_hWnd || FromHandlePermanent(hWnd))
        return FALSE;
    // Attached before the procedure is swapped, so that the first message through AfxWndProc
    // already finds its object.
    Attach(hWnd);
    PreSubclassWindow();
    auto old = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    if (!old) {
        Detach();
        return FALSE;
    }
    if (old != &AfxWndProc)
        m_pfnSuper = old;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent)
{
    if (!pParent)
        return FALSE;
    return SubclassWindow(::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)));
}

HWND CWnd::UnsubclassWindow()
{
    if (m_hWnd && m_pfnSuper && ::IsWindow(m_hWnd))
        ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTA&)
{
    return TRUE;
}

void CWnd::PreSubclassWindow() {}

void CWnd::PostNcDestroy() {}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam)
{
    CREATESTRUCTA cs{};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = lpszClassName;
    cs.lpszName = lpszWindowName;
    cs.style = dwStyle;
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.right - rect.left;
    cs.cy = rect.bottom - rect.top;
    cs.hwndParent = pParentWnd ? pParentWnd->m_hWnd : nullptr;
    // For a child window the menu parameter carries the control ID.
    cs.hMenu = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID));
    cs.hInstance = AfxGetInstanceHandle();
    cs.lpCreateParams = lpParam;
    // The override may change any field or refuse the creation. The call below reads everything
    // back from cs, so such changes take effect.
    if (!PreCreateWindow(cs))
        return FALSE;
    HWND h;
    {
        CreationHook hook(this);
        h = ::CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName, cs.style, cs.x, cs.y, cs.cx, cs.cy,
                              cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    }
    // The hook may have attached a handle whose creation then failed, so the map entry has to go.
    if (!h && m_hWnd)
        Detach();
    return h != nullptr;
}

BOOL CWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID)
{
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

// ---- dispatch ----------------------------------------------------------------

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (!pWnd)
        return ::DefWindowProcA(hWnd, message, wParam, lParam);
    // Records the message on the stack for Default and OnCtlColor. Sent messages can nest, so the
    // previous record is put back afterwards.
    CWnd::CurrentMessage current{message, wParam, lParam};
    CWnd::CurrentMessage* previous = pWnd->m_pCurrentMsg;
    pWnd->m_pCurrentMsg = &current;
    LRESULT result = pWnd->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The object may delete itself here; touch it no more afterwards.
        pWnd->m_pCurrentMsg = previous;
        pWnd->OnNcDestroyed();
        return result;
    }
    pWnd->m_pCurrentMsg = previous;
    return result;
}

// Runs after the window's last message. The object is detached before PostNcDestroy, so an
// override may delete it: the destructor then finds no handle to destroy. Losing the main window
// also ends the message loop by posting a quit message.
void CWnd::OnNcDestroyed()
{
    m_pfnSuper = nullptr;
    Detach();
    if (CWinApp* app = AfxGetApp()) {
        if (app->m_pMainWnd == this) {
            app->m_pMainWnd = nullptr;
            ::PostQuitMessage(0);
        }
    }
    PostNcDestroy();
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper)
        return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Repeats the message now being handled with its original parameters through default processing,
// whatever the handler was given. Outside a message it returns 0.
LRESULT CWnd::Default()
{
    if (!m_pCurrentMsg)
        return 0;
    return DefWindowProc(m_pCurrentMsg->message, m_pCurrentMsg->wParam, m_pCurrentMsg->lParam);
}

// Walks from the most derived map to the root, so a derived entry hides a base entry for the same
// message. The first match settles the outcome: if its handler returns FALSE, no further entry is
// tried.
BOOL CWnd::DispatchFromMap(UINT message, UINT nCode, UINT nID, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            if (e->nMessage == message && e->nCode == nCode && nID >= e->nID && nID <= e->nLastID)
                return e->pfn(this, wParam, lParam, pResult);
        }
    }
    return FALSE;
}

// Hands a message that a control sent to its parent back to the control's own object. Only
// attached objects qualify; for any other control it returns FALSE and the parent goes on.
BOOL CWnd::ReflectLastMsg(HWND hWndChild, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    CWnd* pChild = FromHandlePermanent(hWndChild);
    if (!pChild)
        return FALSE;
    return pChild->OnChildNotify(message, wParam, lParam, pResult);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    return ReflectChildNotify(message, wParam, lParam, pResult);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    LRESULT local = 0;
    if (!pResult)
        pResult = &local;
    // Adding WM_REFLECT_BASE keeps reflected messages apart from those the control receives
    // directly, so both kinds fit in one map. The ID is 0 because the control itself is the
    // target.
    if (message == WM_COMMAND)
        return DispatchFromMap(WM_REFLECT_BASE + WM_COMMAND, HIWORD(wParam), 0, wParam, lParam, pResult);
    if (message == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        return DispatchFromMap(WM_REFLECT_BASE + WM_NOTIFY, hdr->code, 0, wParam, lParam, pResult);
    }
    if (IsCtlColor(message)) {
        // The handler reads the kind of control from the result slot.
        *pResult = message - WM_CTLCOLORMSGBOX;
        if (DispatchFromMap(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, wParam, lParam, pResult))
            return TRUE;
        *pResult = 0;
        return FALSE;
    }
    return DispatchFromMap(WM_REFLECT_BASE + message, 0, 0, wParam, lParam, pResult);
}

// Lets the control pick its own brush first and otherwise asks for the default one. It reads the
// current message, so it gives the right answer only while a WM_CTLCOLOR message is being handled.
HBRUSH CWnd::OnCtlColor(CDC*, CWnd* pWnd, UINT)
{
    if (m_pCurrentMsg && pWnd) {
        LRESULT result = 0;
        if (ReflectLastMsg(pWnd->m_hWnd, m_pCurrentMsg->message, m_pCurrentMsg->wParam, m_pCurrentMsg->lParam, &result))
            return reinterpret_cast<HBRUSH>(result);
    }
    return reinterpret_cast<HBRUSH>(Default());
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    LRESULT local = 0;
    if (!pResult)
        pResult = &local;
    switch (message) {
    case WM_COMMAND: {
        HWND hCtl = reinterpret_cast<HWND>(lParam);
        // The control's own object comes first; a handled reflection keeps the command from the
        // parent's map.
        if (hCtl && hCtl != m_hWnd && ReflectLastMsg(hCtl, message, wParam, lParam, pResult))
            return TRUE;
        // Without a control the command comes from a menu or an accelerator. An accelerator sends
        // 1 in the high word, so forcing 0 lets one entry serve both; a button click has code 0 as
        // well.
        return DispatchFromMap(WM_COMMAND, hCtl ? HIWORD(wParam) : 0, LOWORD(wParam), wParam, lParam, pResult);
    }
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr->hwndFrom && hdr->hwndFrom != m_hWnd && ReflectLastMsg(hdr->hwndFrom, message, wParam, lParam, pResult))
            return TRUE;
        return DispatchFromMap(WM_NOTIFY, hdr->code, static_cast<UINT>(hdr->idFrom), wParam, lParam, pResult);
    }
    case WM_DRAWITEM: {
        auto* dis = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam);
        if (DispatchFromMap(message, 0, 0, wParam, lParam, pResult))
            return TRUE;
        if (dis->CtlType == ODT_MENU) {
            // For menus the hwndItem field holds the menu handle, not a window.
            if (CMenu* menu = CMenu::FromHandle(reinterpret_cast<HMENU>(dis->hwndItem))) {
                menu->DrawItem(dis);
                *pResult = TRUE;
                return TRUE;
            }
            return FALSE;
        }
        if (ReflectLastMsg(dis->hwndItem, message, wParam, lParam, pResult)) {
            *pResult = TRUE;
            return TRUE;
        }
        return FALSE;
    }
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM: {
        if (DispatchFromMap(message, 0, 0, wParam, lParam, pResult))
            return TRUE;
        // wParam is the control ID, or 0 for a menu. The control is looked up by ID because
        // MEASUREITEMSTRUCT carries no window handle.
        if (wParam) {
            if (HWND hCtl = ::GetDlgItem(m_hWnd, static_cast<int>(wParam)))
                return ReflectLastMsg(hCtl, message, wParam, lParam, pResult);
        }
        return FALSE;
    }
    default:
        break;
    }
    if (IsCtlColor(message)) {
        // The result slot passes the control kind in and the brush out. WM_CTLCOLORSTATIC, for
        // example, gives 6, which is CTLCOLOR_STATIC.
        UINT kind = message - WM_CTLCOLORMSGBOX;
        *pResult = kind;
        if (DispatchFromMap(WM_CTLCOLOR, 0, 0, wParam, lParam, pResult))
            return TRUE;
        CDC* pDC = CDC::FromHandle(reinterpret_cast<HDC>(wParam));
        *pResult = reinterpret_cast<LRESULT>(OnCtlColor(pDC, FromHandle(reinterpret_cast<HWND>(lParam)), kind));
        return TRUE;
    }
    return DispatchFromMap(message, 0, 0, wParam, lParam, pResult);
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

BOOL CWnd::WalkPreTranslateTree(MSG* pMsg)
{
    // Offers the message to the target window and then to each parent up to the first window that
    // is not a child. The check comes after the offer, so that top-level window still gets its
    // turn, but its owner does not, even though GetParent would return it.
    for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
        CWnd* p = FromHandlePermanent(h);
        if (p && p->PreTranslateMessage(pMsg))
            return TRUE;
        if (!(::GetWindowLongA(h, GWL_STYLE) & WS_CHILD))
            break;
    }
    return FALSE;
}

BOOL CWinApp::PreTranslateMessage(MSG* pMsg)
{
    return CWnd::WalkPreTranslateTree(pMsg);
}

// ---- helpers -----------------------------------------------------------------

CWnd* CWnd::GetParent() const
{
    return FromHandle(::GetParent(m_hWnd));
}

CWnd* CWnd::GetDlgItem(int nID) const
{
    return FromHandle(::GetDlgItem(m_hWnd, nID));
}

static BOOL ModifyLong(HWND h, int index, DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    DWORD style = static_cast<DWORD>(::GetWindowLongA(h, index));
    // Removal comes before adding, so a bit given in both ends up set: style 5 with remove 4 and
    // add 2 becomes 3.
    DWORD newStyle = (style & ~dwRemove) | dwAdd;
    if (style == newStyle)
        return FALSE;
    ::SetWindowLongA(h, index, static_cast<LONG>(newStyle));
    // nFlags can hold SWP_FRAMECHANGED, which makes the window recompute its frame; otherwise a
    // changed border style may not show.
    if (nFlags)
        ::SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    return ModifyLong(m_hWnd, GWL_STYLE, dwRemove, dwAdd, nFlags);
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    return ModifyLong(m_hWnd, GWL_EXSTYLE, dwRemove, dwAdd, nFlags);
}

// Treats the RECT as two adjacent points, left/top and right/bottom, and converts each in place.
void CWnd::ScreenToClient(RECT* r) const
{
    ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(r));
    ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(r) + 1);
}

void CWnd::ClientToScreen(RECT* r) const
{
    ::ClientToScreen(m_hWnd, reinterpret_cast<POINT*>(r));
    ::ClientToScreen(m_hWnd, reinterpret_cast<POINT*>(r) + 1);
}

void CWnd::GetWindowText(CString& out) const
{
    int n = ::GetWindowTextLengthA(m_hWnd);
    std::string buffer(static_cast<size_t>(n) + 1, '\0');
    int got = ::GetWindowTextA(m_hWnd, buffer.data(), n + 1);
    out = CString(buffer.data(), got < 0 ? 0 : got);
}

// The control does not copy the font, so the GDI font must stay alive as long as the control uses
// it.
void CWnd::SetFont(CFont* pFont, BOOL bRedraw)
{
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(pFont ? pFont->m_hObject : nullptr), bRedraw);
}

CFont* CWnd::GetFont() const
{
    HGDIOBJ h = reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT));
    if (!h)
        return nullptr;
    return CFont::FromHandle(static_cast<HFONT>(h));
}

// ---- dialogs -------------------------------------------------------------------

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    // Data exchange runs again on later UpdateData calls, so a control that is already attached is
    // skipped.
    if (rControl.m_hWnd)
        return;
    HWND h = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    if (h)
        rControl.SubclassWindow(h);
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_lpszTemplateName(MAKEINTRESOURCEA(nIDTemplate)), m_pParentWnd(pParentWnd)
{
}

CDialog::CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd)
{
}

CDialog::~CDialog() = default;

BOOL CDialog::CreateFromTemplate(LPCSTR name, HWND hParent)
{
    if (!name)
        return FALSE;
    HWND h;
    {
        // The dialog is the first window made by the call below, so the hook ties this object to
        // it. WM_INITDIALOG also arrives inside that call, which means OnInitDialog has run before
        // it returns.
        CreationHook hook(this);
        h = ::CreateDialogParamA(AfxGetResourceHandle(), name, hParent, AfxDlgProc, 0);
    }
    if (!h) {
        if (m_hWnd)
            Detach();
        return FALSE;
    }
    return TRUE;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd)
{
    m_lpszTemplateName = MAKEINTRESOURCEA(nIDTemplate);
    m_nIDHelp = nIDTemplate;
    if (pParentWnd)
        m_pParentWnd = pParentWnd;
    return CreateFromTemplate(m_lpszTemplateName, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
}

// Runs a modeless dialog with its own message loop and disables the parent for that time. Returns
// the value given to EndDialog, or -1 if creation fails or the loop ends without one.
INT_PTR CDialog::DoModal()
{
    HWND hParent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (!hParent) {
        if (CWnd* main = AfxGetMainWnd())
            hParent = main->m_hWnd;
    }
    // Input has to be blocked for the whole top-level window, not just for a child inside it.
    if (hParent)
        hParent = ::GetAncestor(hParent, GA_ROOT);
    BOOL bEnableParent = FALSE;
    // A parent that was already disabled, perhaps by another modal dialog, is left as it is and
    // not enabled at the end.
    if (hParent && ::IsWindowEnabled(hParent)) {
        ::EnableWindow(hParent, FALSE);
        bEnableParent = TRUE;
    }
    // Set before creation because OnInitDialog may already call EndDialog; the loop below is then
    // skipped.
    m_bInModalLoop = TRUE;
    m_nModalResult = -1;
    if (!CreateFromTemplate(m_lpszTemplateName, hParent)) {
        m_bInModalLoop = FALSE;
        if (bEnableParent)
            ::EnableWindow(hParent, TRUE);
        return -1;
    }
    if (m_bInModalLoop) {
        if (!::IsWindowVisible(m_hWnd))
            ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
        MSG msg;
        while (m_bInModalLoop) {
            BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
            // The quit message was meant for the outer loop, so it is posted again for that loop
            // to see.
            if (got == 0) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            if (got == -1)
                break;
            if (!WalkPreTranslateTree(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageA(&msg);
            }
        }
    }
    // The parent must be enabled before the dialog goes away, or Windows would activate some other
    // window instead.
    if (bEnableParent)
        ::EnableWindow(hParent, TRUE);
    if (hParent && ::GetActiveWindow() == m_hWnd)
        ::SetActiveWindow(hParent);
    DestroyWindow();
    m_bInModalLoop = FALSE;
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult)
{
    // In a modal run the dialog is only hidden here; DoModal destroys it after its loop. The empty
    // message wakes GetMessage so that the loop sees the cleared flag.
    if (m_bInModalLoop) {
        m_nModalResult = nResult;
        m_bInModalLoop = FALSE;
        if (m_hWnd)
            ::ShowWindow(m_hWnd, SW_HIDE);
        ::PostMessageA(m_hWnd, WM_NULL, 0, 0);
        return;
    }
    if (m_hWnd)
        ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate)
{
    // TRUE copies from the controls to the members and FALSE the other way; DoDataExchange serves
    // both directions.
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg)
{
    // Handles keyboard navigation such as Tab, Enter and Escape for keys aimed at the dialog or
    // its children. IsDialogMessage dispatches what it accepts, so on TRUE the caller must not
    // dispatch the message again.
    if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hWnd &&
        (pMsg->hwnd == m_hWnd || ::IsChild(m_hWnd, pMsg->hwnd)))
        return ::IsDialogMessageA(m_hWnd, pMsg);
    return FALSE;
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // Answered here, so the dialog manager's default processing does not see it. A TRUE result
    // lets Windows set the default focus; return FALSE from OnInitDialog after setting the focus
    // yourself.
    if (message == WM_INITDIALOG) {
        *pResult = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, pResult);
}
