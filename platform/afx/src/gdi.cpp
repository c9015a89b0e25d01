/*
 * Wraps GDI objects and device contexts so that their handles are freed when the wrapper goes
 * away. Fonts, brushes and bitmaps delete what they hold; device contexts got from a window must
 * instead go back to it, so the derived contexts detach the handle before the base destructor can
 * delete it. FromHandle returns borrowed wrappers from per-thread rings, whose slots are soon
 * reused and must not be kept.
 */
#include "zvafx/gdi.h"

#include "zvafx/app.h"
#include "zvafx/wnd.h"

#include <cstdlib>
#include <cstring>

namespace {

// Short-lived wrappers of handles owned elsewhere: a ring per thread, never
// deleted (their destructors would free handles that are not theirs).
template <class T>
T& NextTemp()
{
    static thread_local T* ring = new T[32];
    static thread_local unsigned next = 0;
    return ring[next++ % 32];
}

}  // namespace

BOOL CGdiObject::Attach(HGDIOBJ h)
{
    // An object already held is deleted before the new handle is taken over.
    DeleteObject();
    m_hObject = h;
    return h != nullptr;
}

HGDIOBJ CGdiObject::Detach()
{
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject()
{
    if (!m_hObject)
        return FALSE;
    BOOL ok = ::DeleteObject(Detach());
    return ok;
}

CBrush* CBrush::FromHandle(HBRUSH h)
{
    if (!h)
        return nullptr;
    CBrush& b = NextTemp<CBrush>();
    // Set directly because Attach would delete the handle left in the reused slot, which belongs
    // to someone else.
    b.m_hObject = h;
    return &b;
}

CFont* CFont::FromHandle(HFONT h)
{
    if (!h)
        return nullptr;
    CFont& f = NextTemp<CFont>();
    f.m_hObject = h;
    return &f;
}

CBitmap* CBitmap::FromHandle(HBITMAP h)
{
    if (!h)
        return nullptr;
    CBitmap& b = NextTemp<CBitmap>();
    b.m_hObject = h;
    return &b;
}

BOOL CFont::CreatePointFont(int nPointSize, LPCSTR lpszFaceName, HDC hDC)
{
    LOGFONTA lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    // Carries tenths of a point at this stage, so 90 means 9 points; CreatePointFontIndirect
    // converts it.
    lf.lfHeight = nPointSize;
    if (lpszFaceName)
        std::strncpy(lf.lfFaceName, lpszFaceName, LF_FACESIZE - 1);
    return CreatePointFontIndirect(&lf, hDC);
}

// With 90 tenths on a 96 dpi device, MulDiv(96, 90, 720) gives 12 pixels, and lfHeight becomes -12
// if logical units are pixels.
BOOL CFont::CreatePointFontIndirect(const LOGFONTA* lpLogFont, HDC hDC)
{
    HDC dc = hDC ? hDC : ::GetDC(nullptr);
    LOGFONTA lf = *lpLogFont;
    // Tenths of a point to device units, then to the context's logical units.
    POINT pt{0, ::MulDiv(::GetDeviceCaps(dc, LOGPIXELSY), lf.lfHeight, 720)};
    ::DPtoLP(dc, &pt, 1);
    // Subtracting the mapped origin removes any window or viewport offset, leaving a pure length.
    // The negative sign asks for character height rather than cell height.
    POINT origin{0, 0};
    ::DPtoLP(dc, &origin, 1);
    lf.lfHeight = -std::abs(static_cast<int>(pt.y - origin.y));
    if (!hDC)
        ::ReleaseDC(nullptr, dc);
    return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(UINT nIDResource)
{
    return Attach(::LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource)));
}

BOOL CBitmap::LoadBitmap(LPCSTR name)
{
    return Attach(::LoadBitmapA(AfxGetResourceHandle(), name));
}

CDC::~CDC()
{
    if (m_hDC)
        ::DeleteDC(Detach());
}

CDC* CDC::FromHandle(HDC hDC)
{
    if (!hDC)
        return nullptr;
    CDC& dc = NextTemp<CDC>();
    dc.m_hDC = dc.m_hAttribDC = hDC;
    return &dc;
}

BOOL CDC::Attach(HDC hDC)
{
    m_hDC = m_hAttribDC = hDC;
    return hDC != nullptr;
}

HDC CDC::Detach()
{
    HDC h = m_hDC;
    m_hDC = m_hAttribDC = nullptr;
    return h;
}

BOOL CDC::DeleteDC()
{
    if (!m_hDC)
        return FALSE;
    return ::DeleteDC(Detach());
}

void CDC::FillSolidRect(const RECT* r, COLORREF c)
{
    ::SetBkColor(m_hDC, c);
    ::ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, r, nullptr, 0, nullptr);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF c)
{
    RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, c);
}

void CDC::Draw3dRect(const RECT* r, COLORREF topLeft, COLORREF bottomRight)
{
    int x = r->left, y = r->top, cx = r->right - r->left, cy = r->bottom - r->top;
    FillSolidRect(x, y, cx - 1, 1, topLeft);
    FillSolidRect(x, y, 1, cy - 1, topLeft);
    // The negative width runs leftwards from the right edge, so the strip stays inside the
    // rectangle; the bottom strip does the same upwards.
    FillSolidRect(x + cx, y, -1, cy, bottomRight);
    FillSolidRect(x, y + cy, cx, -1, bottomRight);
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd)
{
    Attach(::BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
    // EndPaint has already given the context back, so the base destructor must find no handle to
    // delete.
    Detach();
}

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr)
{
    Attach(::GetDC(m_hWnd));
}

CClientDC::~CClientDC()
{
    ::ReleaseDC(m_hWnd, Detach());
}

CWindowDC::CWindowDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr)
{
    Attach(::GetWindowDC(m_hWnd));
}

CWindowDC::~CWindowDC()
{
    ::ReleaseDC(m_hWnd, Detach());
}
