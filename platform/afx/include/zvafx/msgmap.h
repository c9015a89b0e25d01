// Message maps: each window class lists the messages it handles in a table
// that chains to its base class's table. An entry holds a small function
// that unpacks the message and calls the handler.
#pragma once

#include <windows.h>

// Builds per-class message tables out of macros. BEGIN_MESSAGE_MAP opens a function with a static
// array, the ON_ macros add rows to it, and END_MESSAGE_MAP closes the array and links it to the
// base class's map. A row pairs the values to match with a captureless lambda that casts the
// target to the class, unpacks WPARAM and LPARAM and calls the member function. The lambda returns
// TRUE for a handled message and passes the answer for Windows through pResult, which for the
// colour messages also carries a value in.
class CCmdTarget;

// Calls the handler of one entry; returns TRUE when the message was handled
// (and stores the result).
typedef BOOL (*AFX_MSGFN)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

// One row of a table. The macros fill it by position, so the order of the fields must match
// ZV_MSG_ENTRY and the closing row in END_MESSAGE_MAP.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // window message (reflected ones carry WM_REFLECT_BASE)
    UINT nCode;     // notification code for WM_COMMAND and WM_NOTIFY
    UINT nID;       // first control id (0 for window messages)
    UINT nLastID;   // last control id
    AFX_MSGFN pfn;  // nullptr ends the table
};

// Links one class's rows to its base. The base is held as a function rather than a pointer because
// the maps are static locals, built on the first call; this way no map depends on the start-up
// order of source files.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Messages that a parent hands back to the child control they concern.
#define WM_REFLECT_BASE 0xBC00
// The family of WM_CTLCOLORxxx messages, folded into one with the kind.
#ifndef WM_CTLCOLOR
#define WM_CTLCOLOR 0x0019
#endif

// The static function lets a derived class name this map without an object; the virtual one finds
// the map of the object's real class. The macro leaves the access at protected, so members
// declared after it need their own access label.
#define DECLARE_MESSAGE_MAP()                                  \
protected:                                                     \
    static const AFX_MSGMAP* GetThisMessageMap();              \
    const AFX_MSGMAP* GetMessageMap() const override;

// Leaves a function and an array open, so only ON_ rows may stand between this and
// END_MESSAGE_MAP. ThisClass is the type the rows cast to, and TheBaseClass is used by the closing
// macro. The base class must have a GetThisMessageMap of its own.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                         \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                    \
    {                                                                                  \
        using ThisClass [[maybe_unused]] = theClass;                                   \
        typedef baseClass TheBaseClass;                                                \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

// The row with the null pfn marks the end, since the map stores no count; it also keeps the array
// from being empty when a class lists no messages.
#define END_MESSAGE_MAP()                                                               \
        {0, 0, 0, 0, nullptr}};                                                         \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
        return &messageMap;                                                             \
    }

// One entry whose body sees `self` (the window object), wParam, lParam and
// pResult, and returns TRUE when it handled the message.
#define ZV_MSG_ENTRY(msg, code, id, lastId, body)                                               \
    {(msg), (code), (id), (lastId),                                                             \
     [](CCmdTarget* pTarget_, WPARAM wParam, LPARAM lParam, LRESULT* pResult) -> BOOL {         \
         ThisClass* self = static_cast<ThisClass*>(pTarget_);                                   \
         (void)self; (void)wParam; (void)lParam; (void)pResult;                                 \
         body                                                                                   \
     }},

// Coordinates are signed 16-bit halves. Without the casts, a point dragged 10 pixels left of a
// captured window would arrive as 65526 instead of -10.
#define ZV_POINT_OF(l) CPoint(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)))

// fn takes the raw WPARAM and LPARAM and returns the LRESULT. The row's body is a single macro
// argument, so commas in it must stand inside parentheses; one outside them would split the body.
#define ON_MESSAGE(msg, fn) ZV_MSG_ENTRY(msg, 0, 0, 0, *pResult = self->fn(wParam, lParam); return TRUE;)
#define ON_WM_PAINT() ZV_MSG_ENTRY(WM_PAINT, 0, 0, 0, self->OnPaint(); *pResult = 0; return TRUE;)
// The handler's result is the answer to Windows: nonzero says that the background has been erased,
// while zero leaves it marked for erasing in the next BeginPaint.
#define ON_WM_ERASEBKGND() \
    ZV_MSG_ENTRY(WM_ERASEBKGND, 0, 0, 0, *pResult = self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam))); return TRUE;)
// *pResult works both ways. WPARAM and LPARAM are taken up by the context and the control, so the
// kind of control comes in through *pResult and must be stored there before the row is called; the
// brush then replaces it. A null brush still counts as handled here, unlike in
// ON_WM_CTLCOLOR_REFLECT.
#define ON_WM_CTLCOLOR()                                                                                  \
    ZV_MSG_ENTRY(WM_CTLCOLOR, 0, 0, 0,                                                                    \
                 *pResult = reinterpret_cast<LRESULT>(self->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)), \
                     CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), static_cast<UINT>(*pResult)));      \
                 return TRUE;)
// The window passed is the one that lost the focus; for ON_WM_KILLFOCUS it is the one that gains
// it. The handle is null when no such window exists.
#define ON_WM_SETFOCUS() \
    ZV_MSG_ENTRY(WM_SETFOCUS, 0, 0, 0, self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); *pResult = 0; return TRUE;)
#define ON_WM_KILLFOCUS() \
    ZV_MSG_ENTRY(WM_KILLFOCUS, 0, 0, 0, self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); *pResult = 0; return TRUE;)
#define ON_WM_ENABLE() ZV_MSG_ENTRY(WM_ENABLE, 0, 0, 0, self->OnEnable(static_cast<BOOL>(wParam)); *pResult = 0; return TRUE;)
#define ON_WM_MOUSEMOVE() \
    ZV_MSG_ENTRY(WM_MOUSEMOVE, 0, 0, 0, self->OnMouseMove(static_cast<UINT>(wParam), ZV_POINT_OF(lParam)); *pResult = 0; return TRUE;)
// Windows sends this only after TrackMouseEvent asked for it, and once per request, so the handler
// has to ask again when the mouse returns. The same holds for ON_WM_MOUSEHOVER.
#define ON_WM_MOUSELEAVE() ZV_MSG_ENTRY(WM_MOUSELEAVE, 0, 0, 0, *pResult = self->OnMouseLeave(wParam, lParam); return TRUE;)
#define ON_WM_MOUSEHOVER() ZV_MSG_ENTRY(WM_MOUSEHOVER, 0, 0, 0, *pResult = self->OnMouseHover(wParam, lParam); return TRUE;)
// The low word is the hit-test code and the high word the mouse message. A handler that sets the
// cursor returns TRUE, which stops further processing that could change it again.
#define ON_WM_SETCURSOR()                                                                                 \
    ZV_MSG_ENTRY(WM_SETCURSOR, 0, 0, 0,                                                                   \
                 *pResult = self->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), LOWORD(lParam), HIWORD(lParam)); \
                 return TRUE;)
#define ON_WM_TIMER() ZV_MSG_ENTRY(WM_TIMER, 0, 0, 0, self->OnTimer(static_cast<UINT_PTR>(wParam)); *pResult = 0; return TRUE;)
// Shared body of the button rows: the MK_ key flags from WPARAM and the signed client point. The
// row reports the message as handled whatever fn does, so a handler that wants the base behaviour
// must call it itself.
#define ZV_ON_MOUSE_BUTTON(msg, fn) \
    ZV_MSG_ENTRY(msg, 0, 0, 0, self->fn(static_cast<UINT>(wParam), ZV_POINT_OF(lParam)); *pResult = 0; return TRUE;)
#define ON_WM_LBUTTONDOWN() ZV_ON_MOUSE_BUTTON(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() ZV_ON_MOUSE_BUTTON(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() ZV_ON_MOUSE_BUTTON(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_MBUTTONDOWN() ZV_ON_MOUSE_BUTTON(WM_MBUTTONDOWN, OnMButtonDown)
#define ON_WM_MBUTTONDBLCLK() ZV_ON_MOUSE_BUTTON(WM_MBUTTONDBLCLK, OnMButtonDblClk)
#define ON_WM_RBUTTONDOWN() ZV_ON_MOUSE_BUTTON(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONDBLCLK() ZV_ON_MOUSE_BUTTON(WM_RBUTTONDBLCLK, OnRButtonDblClk)
#define ON_WM_SYSCOLORCHANGE() ZV_MSG_ENTRY(WM_SYSCOLORCHANGE, 0, 0, 0, self->OnSysColorChange(); *pResult = 0; return TRUE;)
// The handler owns the HDROP and must end with DragFinish, or the memory of the drop is leaked.
#define ON_WM_DROPFILES() \
    ZV_MSG_ENTRY(WM_DROPFILES, 0, 0, 0, self->OnDropFiles(reinterpret_cast<HDROP>(wParam)); *pResult = 0; return TRUE;)
// The words need no sign here, as a client size is never negative. A minimized window sends 0 by
// 0, so a layout that divides by the size has to allow for that.
#define ON_WM_SIZE() \
    ZV_MSG_ENTRY(WM_SIZE, 0, 0, 0, self->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); *pResult = 0; return TRUE;)
// The result decides whether the window comes to life: 0 goes on, -1 destroys it and makes the
// creation fail.
#define ON_WM_CREATE() \
    ZV_MSG_ENTRY(WM_CREATE, 0, 0, 0, *pResult = self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam)); return TRUE;)
#define ON_WM_DESTROY() ZV_MSG_ENTRY(WM_DESTROY, 0, 0, 0, self->OnDestroy(); *pResult = 0; return TRUE;)
// The low word of LPARAM is the repeat count and the high word the key flags. ON_WM_KEYDOWN splits
// it the same way, but its WPARAM is a virtual key and not a character.
#define ON_WM_CHAR()                                                                                      \
    ZV_MSG_ENTRY(WM_CHAR, 0, 0, 0,                                                                        \
                 self->OnChar(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); *pResult = 0; return TRUE;)
#define ON_WM_KEYDOWN()                                                                                   \
    ZV_MSG_ENTRY(WM_KEYDOWN, 0, 0, 0,                                                                     \
                 self->OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); *pResult = 0; return TRUE;)
#define ON_WM_CANCELMODE() ZV_MSG_ENTRY(WM_CANCELMODE, 0, 0, 0, self->OnCancelMode(); *pResult = 0; return TRUE;)
// WPARAM carries two values: the low word tells how the window is activated or deactivated, the
// high word whether it is minimized. The other window's handle may be null.
#define ON_WM_ACTIVATE()                                                                                  \
    ZV_MSG_ENTRY(WM_ACTIVATE, 0, 0, 0,                                                                    \
                 self->OnActivate(LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam)); \
                 *pResult = 0; return TRUE;)
#define ON_WM_GETDLGCODE() ZV_MSG_ENTRY(WM_GETDLGCODE, 0, 0, 0, *pResult = self->OnGetDlgCode(); return TRUE;)
// The handler answers by writing the sizes into the structure, so the row itself returns TRUE to
// Windows. The control id is 0 when the item belongs to a menu.
#define ON_WM_MEASUREITEM()                                                                               \
    ZV_MSG_ENTRY(WM_MEASUREITEM, 0, 0, 0,                                                                 \
                 self->OnMeasureItem(static_cast<int>(wParam), reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam)); \
                 *pResult = TRUE; return TRUE;)
// The result packs two values: an MNC_ code in the high word and, for MNC_EXECUTE or MNC_SELECT,
// the item's position in the low word. The macro names CMenu, so a source file that uses it must
// have that class fully declared, which this header does not do.
#define ON_WM_MENUCHAR()                                                                                  \
    ZV_MSG_ENTRY(WM_MENUCHAR, 0, 0, 0,                                                                    \
                 *pResult = self->OnMenuChar(LOWORD(wParam), HIWORD(wParam),                               \
                                             CMenu::FromHandle(reinterpret_cast<HMENU>(lParam)));          \
                 return TRUE;)
// The record may be changed in place: Windows uses the position, size and flags left in it.
#define ON_WM_WINDOWPOSCHANGING() \
    ZV_MSG_ENTRY(WM_WINDOWPOSCHANGING, 0, 0, 0, self->OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam)); *pResult = 0; return TRUE;)

// Commands and notifications from child controls, handled by the parent.
#define ON_COMMAND(id, fn) ZV_MSG_ENTRY(WM_COMMAND, 0, id, id, self->fn(); *pResult = 0; return TRUE;)
#define ON_CONTROL(code, id, fn) ZV_MSG_ENTRY(WM_COMMAND, code, id, id, self->fn(); *pResult = 0; return TRUE;)
// BN_CLICKED is 0, so this produces the same row as ON_COMMAND for that id.
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
// Notification codes are mostly negative numbers, and a signed constant in the braces of a UINT
// field would be a narrowing error; the cast turns -2 into 0xFFFFFFFE. The macro sets no result,
// so the handler must write *pResult.
#define ON_NOTIFY(code, id, fn)                                                                           \
    ZV_MSG_ENTRY(WM_NOTIFY, static_cast<UINT>(code), id, id,                                              \
                 self->fn(reinterpret_cast<NMHDR*>(lParam), pResult); return TRUE;)

// Reflected messages, handled by the control they concern.
#define ON_NOTIFY_REFLECT(code, fn)                                                                       \
    ZV_MSG_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, static_cast<UINT>(code), 0, 0,                              \
                 self->fn(reinterpret_cast<NMHDR*>(lParam), pResult); return TRUE;)
// The handler's own return value decides: FALSE reports the message as not handled, so others may
// still get it, while ON_NOTIFY_REFLECT always claims it.
#define ON_NOTIFY_REFLECT_EX(code, fn)                                                                    \
    ZV_MSG_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, static_cast<UINT>(code), 0, 0,                              \
                 return self->fn(reinterpret_cast<NMHDR*>(lParam), pResult);)
#define ON_CONTROL_REFLECT(code, fn) \
    ZV_MSG_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, self->fn(); *pResult = 0; return TRUE;)
// The result is cleared before the call because the return statement ends the body; fn then
// decides whether the message counts as handled.
#define ON_CONTROL_REFLECT_EX(code, fn) \
    ZV_MSG_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, *pResult = 0; return self->fn();)
// The kind of control comes in through *pResult, as in ON_WM_CTLCOLOR. A null brush returns FALSE
// before *pResult is written, so the kind is still there for whoever handles the message next;
// only a real brush replaces it.
#define ON_WM_CTLCOLOR_REFLECT()                                                                          \
    ZV_MSG_ENTRY(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0,                                                  \
                 HBRUSH hbr_ = self->CtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),             \
                                              static_cast<UINT>(*pResult));                               \
                 if (!hbr_) return FALSE;                                                                 \
                 *pResult = reinterpret_cast<LRESULT>(hbr_); return TRUE;)
