// GDI wrappers: drawing objects that own their handle (deleted with the
// object unless detached) and device contexts.
#pragma once

#include "zvafx/geom.h"
#include "zvafx/object.h"
#include "zvafx/str.h"

#include <windows.h>

// Wraps GDI handles in objects so that their lifetime follows C++ scope. The creating methods pass
// the new handle straight to Attach, and the CGdiObject destructor calls DeleteObject, so a
// drawing object lasts as long as its wrapper. CDC forwards drawing calls to m_hDC, and its
// derived classes pair getting a window's context with giving it back. The order matters: an
// object selected into a context must be selected out again before its wrapper goes away, so
// declare it before the context or restore the old one by hand.
class CWnd;

class CGdiObject : public CObject {
public:
    CGdiObject() = default;
    ~CGdiObject() override { DeleteObject(); }
    // With two wrappers on one handle, the second destructor would delete a handle that is already
    // gone, or one that GDI has since reused.
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    HGDIOBJ m_hObject = nullptr;
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    operator HGDIOBJ() const { return m_hObject; }
    BOOL Attach(HGDIOBJ h);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    // Returns the number of bytes stored, and 0 without touching lpObject when no handle is held,
    // so check the result before reading the record.
    int GetObject(int nCount, LPVOID lpObject) const { return m_hObject ? ::GetObjectA(m_hObject, nCount, lpObject) : 0; }
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    // A constructor cannot report failure; test GetSafeHandle when the pen matters.
    CPen(int nPenStyle, int nWidth, COLORREF crColor) { CreatePen(nPenStyle, nWidth, crColor); }
    BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor) { return Attach(::CreatePen(nPenStyle, nWidth, crColor)); }
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
    BOOL CreateSolidBrush(COLORREF crColor) { return Attach(::CreateSolidBrush(crColor)); }
    BOOL CreateSysColorBrush(int nIndex) { return Attach(::GetSysColorBrush(nIndex)); }
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
    static CBrush* FromHandle(HBRUSH h);
};

class CFont : public CGdiObject {
public:
    // Success does not mean that the face exists: GDI picks the nearest match only when the font
    // is selected into a context.
    BOOL CreateFontIndirect(const LOGFONTA* lf) { return Attach(::CreateFontIndirectA(lf)); }
    // A negative nHeight asks for the height of the characters, a positive one for the whole cell
    // with its internal leading, so -16 gives larger letters than 16.
    BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                    BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                    BYTE nQuality, BYTE nPitchAndFamily, LPCSTR lpszFacename)
    {
        return Attach(::CreateFontA(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic, bUnderline,
                                    cStrikeOut, nCharSet, nOutPrecision, nClipPrecision, nQuality,
                                    nPitchAndFamily, lpszFacename));
    }
    // A font of nPointSize tenths of a point on the screen (or on pDC).
    BOOL CreatePointFont(int nPointSize, LPCSTR lpszFaceName, HDC hDC = nullptr);
    BOOL CreatePointFontIndirect(const LOGFONTA* lf, HDC hDC = nullptr);
    int GetLogFont(LOGFONTA* lf) const { return GetObject(sizeof(LOGFONTA), lf); }
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
    static CFont* FromHandle(HFONT h);
};

class CBitmap : public CGdiObject {
public:
    BOOL LoadBitmap(UINT nIDResource);
    BOOL LoadBitmap(LPCSTR lpszResourceName);
    // Pass the window's or screen's context, not a new memory one: that still holds a 1 by 1
    // monochrome bitmap, and the result would be monochrome as well.
    BOOL CreateCompatibleBitmap(HDC hDC, int cx, int cy) { return Attach(::CreateCompatibleBitmap(hDC, cx, cy)); }
    BOOL CreateBitmap(int cx, int cy, UINT nPlanes, UINT nBitcount, const void* bits)
    {
        return Attach(::CreateBitmap(cx, cy, nPlanes, nBitcount, bits));
    }
    int GetBitmap(BITMAP* pBitMap) const { return GetObject(sizeof(BITMAP), pBitMap); }
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
    static CBitmap* FromHandle(HBITMAP h);
};

class CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int l, int t, int r, int b) { return Attach(::CreateRectRgn(l, t, r, b)); }
    // Writes into the region already held and creates none, so call CreateRectRgn first, if only
    // with 0, 0, 0, 0. The result is the kind of region (NULLREGION and so on), or ERROR on
    // failure.
    int CombineRgn(HRGN a, HRGN b, int mode) { return ::CombineRgn(static_cast<HRGN>(m_hObject), a, b, mode); }
    // RGN_COPY reads only the first source, so the second may be null. This region must exist
    // beforehand here too.
    int CopyRgn(HRGN src) { return ::CombineRgn(static_cast<HRGN>(m_hObject), src, nullptr, RGN_COPY); }
    operator HRGN() const { return static_cast<HRGN>(m_hObject); }
};

// Holds a device context. The inline methods below, getters included, work on m_hDC and not on
// m_hAttribDC.
class CDC : public CObject {
public:
    CDC() = default;
    ~CDC() override;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC m_hDC = nullptr;
    HDC m_hAttribDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    // A short-lived wrapper of a context owned elsewhere (never keep it).
    static CDC* FromHandle(HDC hDC);

    BOOL Attach(HDC hDC);
    HDC Detach();
    // A null pDC gives a context that matches the screen. Select a bitmap into it before drawing,
    // as a new one has only a single pixel.
    BOOL CreateCompatibleDC(CDC* pDC) { return Attach(::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr)); }
    BOOL DeleteDC();
    virtual BOOL IsPrinting() const { return m_bPrinting; }

    // Keep the result and select it back before the new object is deleted, since GDI does not
    // delete an object that is in use. For a region the result is a kind code, not a handle.
    HGDIOBJ SelectObject(HGDIOBJ h) { return ::SelectObject(m_hDC, h); }
    // p is read without a test, so it must not be null.
    HGDIOBJ SelectObject(const CGdiObject* p) { return ::SelectObject(m_hDC, p->m_hObject); }
    HGDIOBJ SelectStockObject(int nIndex) { return ::SelectObject(m_hDC, ::GetStockObject(nIndex)); }

    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
    int SetBkMode(int m) { return ::SetBkMode(m_hDC, m); }
    UINT SetTextAlign(UINT f) { return ::SetTextAlign(m_hDC, f); }
    int SetMapMode(int m) { return ::SetMapMode(m_hDC, m); }
    int GetMapMode() const { return ::GetMapMode(m_hDC); }
    // The record starts at zero, so a failed call yields (0, 0) rather than random values. The
    // setters below use the same pattern and return the former origin.
    CPoint GetViewportOrg() const { POINT p{}; ::GetViewportOrgEx(m_hDC, &p); return CPoint(p); }
    CPoint SetViewportOrg(int x, int y) { POINT p{}; ::SetViewportOrgEx(m_hDC, x, y, &p); return CPoint(p); }
    CPoint SetViewportOrg(POINT p) { return SetViewportOrg(p.x, p.y); }
    CPoint SetWindowOrg(int x, int y) { POINT p{}; ::SetWindowOrgEx(m_hDC, x, y, &p); return CPoint(p); }
    // Treats the RECT as two POINTs, (left, top) and (right, bottom), which works because both
    // records are plain LONGs in that order. Where the y axis points up, top can end up greater
    // than bottom; CRect::NormalizeRect puts that right.
    void LPtoDP(RECT* r) const { ::LPtoDP(m_hDC, reinterpret_cast<POINT*>(r), 2); }
    void DPtoLP(RECT* r) const { ::DPtoLP(m_hDC, reinterpret_cast<POINT*>(r), 2); }
    int GetClipBox(RECT* r) const { return ::GetClipBox(m_hDC, r); }
    int GetDeviceCaps(int n) const { return ::GetDeviceCaps(m_hDC, n); }

    // src may be null only for a rop that reads no source, such as PATCOPY or BLACKNESS.
    // StretchBlt below reads src without a test.
    BOOL BitBlt(int x, int y, int w, int h, CDC* src, int xs, int ys, DWORD rop)
    {
        return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, xs, ys, rop);
    }
    BOOL StretchBlt(int x, int y, int w, int h, CDC* src, int xs, int ys, int ws, int hs, DWORD rop)
    {
        return ::StretchBlt(m_hDC, x, y, w, h, src->m_hDC, xs, ys, ws, hs, rop);
    }
    // The right and bottom edges are not painted: a rectangle from 0 to 10 fills pixels 0 to 9.
    void FillRect(const RECT* r, HBRUSH br) { ::FillRect(m_hDC, r, br); }
    void FillSolidRect(const RECT* r, COLORREF c);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF c);
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    BOOL Rectangle(const RECT* r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
    BOOL RoundRect(const RECT* r, POINT p) { return ::RoundRect(m_hDC, r->left, r->top, r->right, r->bottom, p.x, p.y); }
    CPoint MoveTo(int x, int y) { POINT p{}; ::MoveToEx(m_hDC, x, y, &p); return CPoint(p); }
    // The end point is not drawn: a line from 0 to 10 covers 0 to 9. The current position still
    // becomes 10, so lines can be joined.
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    // An n of -1 means that text ends at its null. r is not const because DT_CALCRECT draws
    // nothing and writes the needed size into it.
    int DrawText(const char* text, int n, RECT* r, UINT fmt) { return ::DrawTextA(m_hDC, text, n, r, fmt); }
    int DrawText(const CString& s, RECT* r, UINT fmt) { return ::DrawTextA(m_hDC, s, s.GetLength(), r, fmt); }
    BOOL TextOut(int x, int y, const CString& s) { return ::TextOutA(m_hDC, x, y, s, s.GetLength()); }
    // Measures a single line: line breaks are not acted on. On failure the size is 0 by 0.
    CSize GetTextExtent(const char* s, int n) const { SIZE z{}; ::GetTextExtentPoint32A(m_hDC, s, n, &z); return CSize(z); }
    CSize GetTextExtent(const CString& s) const { return GetTextExtent(s, s.GetLength()); }
    BOOL GetTextMetrics(TEXTMETRICA* tm) const { return ::GetTextMetricsA(m_hDC, tm); }
    BOOL DrawFrameControl(RECT* r, UINT type, UINT state) { return ::DrawFrameControl(m_hDC, r, type, state); }
    // Drawn by XOR, so a second call with the same rectangle removes it.
    void DrawFocusRect(const RECT* r) { ::DrawFocusRect(m_hDC, r); }
    void Draw3dRect(const RECT* r, COLORREF topLeft, COLORREF bottomRight);
    BOOL DrawEdge(RECT* r, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, r, edge, flags); }
    // Returns CLR_INVALID for a point outside the clipping region.
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
    COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }

protected:
    BOOL m_bPrinting = FALSE;
};

// The context of a WM_PAINT (BeginPaint ... EndPaint).
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;
    // rcPaint holds the area to redraw. EndPaint needs the record that BeginPaint filled, so it is
    // kept for the object's lifetime.
    PAINTSTRUCT m_ps{};

private:
    HWND m_hWnd;
};

// GetDC ... ReleaseDC of a window's client area.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* pWnd);
    ~CClientDC() override;

private:
    HWND m_hWnd;
};

// GetWindowDC ... ReleaseDC.
class CWindowDC : public CDC {
public:
    // A window context starts at the corner of the whole window, frame and caption included, so
    // client coordinates have to be shifted before use.
    explicit CWindowDC(CWnd* pWnd);
    ~CWindowDC() override;

private:
    HWND m_hWnd;
};
