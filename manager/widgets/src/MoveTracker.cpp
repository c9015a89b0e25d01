/*
 * Runs its own message loop while a child control is dragged, drawing a focus rectangle on the
 * parent and moving the control at the end. Rectangles and mouse points are converted to the
 * parent's client coordinates, the ones MoveWindow expects for a child. DrawFocusRect inverts
 * pixels, so drawing the same rectangle twice erases it; that is why each redraw and the exit from
 * the loop start by drawing the current one again.
 */
#include "MoveTracker.h"

namespace widgets {

BOOL TrackControlRect(HWND hControl, POINT pressClient, BOOL bRubberBand)
{
    HWND parent = ::GetParent(hControl);
    if (!parent)
        return FALSE;
    RECT original;
    ::GetWindowRect(hControl, &original);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&original), 2);
    POINT start = pressClient;
    ::MapWindowPoints(hControl, parent, &start, 1);
    RECT current = bRubberBand ? RECT{start.x, start.y, start.x, start.y} : original;

    ::SetCapture(hControl);
    HDC dc = ::GetDCEx(parent, nullptr, DCX_CACHE);  // the frame is drawn over the children too
    ::DrawFocusRect(dc, &current);
    BOOL changed = FALSE;
    MSG msg;
    for (;;) {
        // Zero means WM_QUIT: it is posted again so that the outer message loop also ends.
        if (!::GetMessageA(&msg, nullptr, 0, 0)) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            changed = FALSE;
            break;
        }
        if (msg.message == WM_MOUSEMOVE) {
            // Under capture the mouse can be left of or above the window, so the words are signed:
            // 0xFFFB is -5, not 65531.
            POINT p{static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam))};
            ::MapWindowPoints(msg.hwnd, parent, &p, 1);
            ::DrawFocusRect(dc, &current);
            if (bRubberBand) {
                // Keeps left <= right and top <= bottom in any direction: press at x 50, move to
                // 30, and the band is 30 to 50.
                current.left = p.x < start.x ? p.x : start.x;
                current.right = p.x < start.x ? start.x : p.x;
                current.top = p.y < start.y ? p.y : start.y;
                current.bottom = p.y < start.y ? start.y : p.y;
            } else {
                current = original;
                ::OffsetRect(&current, p.x - start.x, p.y - start.y);
            }
            ::DrawFocusRect(dc, &current);
            changed = !::EqualRect(&current, &original);
            continue;
        }
        if (msg.message == WM_RBUTTONUP)
            break;
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
            changed = FALSE;
            break;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
        if (::GetCapture() != hControl) {
            changed = FALSE;  // another window took the mouse: give up
            break;
        }
    }
    ::DrawFocusRect(dc, &current);
    ::ReleaseDC(parent, dc);
    if (::GetCapture() == hControl)
        ::ReleaseCapture();
    // A band without width or height is not applied.
    if (changed && current.right > current.left && current.bottom > current.top) {
        ::MoveWindow(hControl, current.left, current.top, current.right - current.left, current.bottom - current.top,
                     TRUE);
        ::InvalidateRect(parent, nullptr, TRUE);
        return TRUE;
    }
    return FALSE;
}

}  // namespace widgets
