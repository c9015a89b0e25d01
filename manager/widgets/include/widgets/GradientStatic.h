// An owner-drawn static with a solid, gradient, bitmap or transparent
// background, painted through an off-screen context (CBufferDC).
#pragma once

#include <zvafx/afx.h>

// An off-screen context that copies itself to its target when destroyed.
class CBufferDC : public CDC {
public:
    // Use a named local: the copy to the target happens at the end of its scope, and a temporary
    // would copy before anything was drawn.
    CBufferDC(CDC* pDC, const CRect* pRect = nullptr, BOOL bCopyBackground = FALSE);
    ~CBufferDC() override;

private:
    CBitmap m_bitmap;
    // The bitmap selected before m_bitmap. The destructor body must put it back, because m_bitmap
    // is destroyed before the CDC base releases the context.
    HGDIOBJ m_oldBitmap = nullptr;
    // Borrowed, so the target context must outlive this object, which still draws to it while
    // being destroyed.
    CDC* m_pDC;
    CRect m_rect;
    BOOL m_bMemDC;
};

class CGradientStatic : public CStatic {
public:
    CGradientStatic();
    ~CGradientStatic() override;

    int SetBkColor(COLORREF crColor, COLORREF crEnd = 0, int nGradientMode = 0);
    int SetTransparent(BOOL bTransparent);
    int SetTextColor(COLORREF crColor);
    void SetTextFont(const char* faceName, int nHeight, int nWeight, BOOL bRedraw = TRUE);
    void SetText(const char* text);
    // Operations that the windows do not use.
    void SetFont(const LOGFONTA* lf, BOOL bRedraw = TRUE);
    // These overloads hide the base class's SetFont. A bare nullptr matches both pointer types
    // equally and does not compile without a cast.
    void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
    // The compiler does not convert the extra arguments to what the format expects, so pass plain
    // C values, such as a const char* for %s.
    void FormatText(BOOL bAppend, const char* format, ...);
    void Set3DText(BOOL bSet, int nStyle = 0);
    void SetAutoFit(BOOL bSet) { m_bAutoFit = bSet; }
    void SetMovable(BOOL bSet);
    BOOL SetBitmap(UINT nBitmapID, BOOL bResize = FALSE);
    BOOL SetBitmap(const char* fileName, BOOL bResize = FALSE);
    static int HeightToPoints(int nHeight);
    static int PointsToHeight(int nPoints);

    const CString& GetText() const { return m_strText; }
    BOOL IsTransparent() const { return m_bTransparent; }

protected:
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;
    // FALSE leaves the background unerased, so DrawItem must paint the whole area itself; here the
    // off-screen copy does it in one step, without flicker.
    BOOL OnEraseBkgnd(CDC*) { return FALSE; }
    LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetFontMsg(WPARAM wParam, LPARAM lParam);
    void OnMouseMove(UINT nFlags, CPoint point) { CStatic::OnMouseMove(nFlags, point); }
    void OnDropFiles(HDROP hDrop);
    LRESULT OnMouseLeave(WPARAM, LPARAM);
    LRESULT OnMouseHover(WPARAM, LPARAM);
    void OnRButtonDown(UINT nFlags, CPoint point);
    void OnSize(UINT nType, int cx, int cy);

    void CreateOwnFont(HFONT hFrom);
    void TakeBitmap(HBITMAP hBitmap, BOOL bResize);

    CString m_strText;
    BOOL m_bTransparent = FALSE;
    BOOL m_bAutoFit = FALSE;
    BOOL m_bWordWrap = TRUE;
    COLORREF m_crText;
    int m_nGradientMode = 0;
    COLORREF m_crBack;
    COLORREF m_crEnd;
    COLORREF m_crStart;
    CBrush* m_pBrush = nullptr;
    DWORD m_dwInitialStyle = 0;
    HMODULE m_hMsimg32 = nullptr;
    typedef BOOL(WINAPI* GradientFillFn)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG);
    // Null until the function has been looked up, so test it before calling. It points into the
    // library held by m_hMsimg32 and becomes invalid once that is unloaded.
    GradientFillFn m_pGradientFill = nullptr;
    BOOL m_bBitmap = FALSE;
    int m_nBitmapID = -1;
    HBITMAP m_hBitmap = nullptr;
    BITMAP m_bmInfo{};
    CString m_strBitmapFile;
    int m_n3DStyle = 0;
    int m_b3DText = 0;
    LOGFONTA m_lfAutoFit{};
    CFont m_font;
    int m_nAutoFitSize = 8;
    BOOL m_bMovable = FALSE;
    BOOL m_bHovering = FALSE;
    void* m_pTracker = nullptr;

    DECLARE_MESSAGE_MAP()
};
