// Helpers of the widget tests that run windows under Wine and Xvfb.
#pragma once

#include <zvafx/afx.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace gui {

// Delivers what is queued, through the PreTranslateMessage chain as the
// program's loops do.
inline void Pump()
{
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!CWnd::WalkPreTranslateTree(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
}

// Repaints a window now and reads one pixel of what it painted.
inline COLORREF PixelOf(HWND hWnd, int x, int y)
{
    ::RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    HDC dc = ::GetDC(hWnd);
    COLORREF c = ::GetPixel(dc, x, y);
    ::ReleaseDC(hWnd, dc);
    return c;
}

// One pixel of what a window shows now, without repainting it.
inline COLORREF PixelNow(HWND hWnd, int x, int y)
{
    HDC dc = ::GetDC(hWnd);
    COLORREF c = ::GetPixel(dc, x, y);
    ::ReleaseDC(hWnd, dc);
    return c;
}

// One pixel of a bitmap resource of the program.
inline COLORREF ResourcePixel(UINT id, int x, int y)
{
    HBITMAP bitmap = ::LoadBitmapA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    COLORREF c = ::GetPixel(dc, x, y);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(bitmap);
    return c;
}

// The number of GDI objects the process holds: GetGuiResources where the
// system counts them, else a census of Wine's shared handle table (one
// 24-byte entry per handle, its object pointer non-zero while it lives).
inline long GdiObjectCount()
{
    DWORD n = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
    if (n)
        return static_cast<long>(n);
    const unsigned char* peb;
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));  // the process environment block
    const unsigned char* table = *reinterpret_cast<const unsigned char* const*>(peb + 0x94);
    if (!table)
        return -1;
    long count = 0;
    for (int i = 0; i < 0x10000; ++i) {
        const unsigned char* entry = table + i * 24;
        unsigned long long object;
        std::memcpy(&object, entry, sizeof(object));
        count += object != 0;
    }
    return count;
}

inline bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

}  // namespace gui
