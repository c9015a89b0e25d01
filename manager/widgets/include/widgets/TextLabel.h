// A static text control that paints itself: colours, a solid or gradient
// background, its own font, flashing, 3-D and rotated text, and links.
#pragma once

#include <zvafx/afx.h>

// In spite of its NM_ prefix, 0x8200 is not one of the negative codes of the common controls. It
// lies in the application message range that starts at 0x8000.
#define NM_LABEL_CLICK 0x8200

class CTextLabel : public CStatic {
public:
    CTextLabel();
    ~CTextLabel() override;

    // The setters return a label reference, so several settings can be chained in one statement.
    virtual CTextLabel& SetBkColor(COLORREF crBkgnd, COLORREF crBkgndHigh = 0, BOOL bGradient = FALSE);
    virtual CTextLabel& SetTextColor(COLORREF crText);
    virtual CTextLabel& SetText(const char* text);
    virtual CTextLabel& SetFontBold(BOOL bBold);
    virtual CTextLabel& SetFontName(const char* faceName, BYTE charSet = ANSI_CHARSET);
    virtual CTextLabel& SetFontUnderline(BOOL bSet);
    virtual CTextLabel& SetFontItalic(BOOL bSet);
    virtual CTextLabel& SetFontSize(int nSize);
    virtual CTextLabel& SetSunkenEdge(BOOL bSet);
    virtual CTextLabel& SetBorder(BOOL bSet);
    virtual CTextLabel& SetTransparent(BOOL bSet);
    virtual CTextLabel& BlinkText(BOOL bSet);
    virtual CTextLabel& BlinkBackground(BOOL bSet);
    virtual CTextLabel& SetUrl(BOOL bSet, BOOL bNotifyParent = FALSE);
    virtual CTextLabel& SetUrlCursor(HCURSOR hCursor);
    virtual CTextLabel& Set3DText(BOOL bSet, int nStyle = 0);
    virtual CTextLabel& SetTextAngle(int nAngle, BOOL bRotate = TRUE);
    virtual CTextLabel& Set3DHighlightColor(COLORREF cr);
    // The structure is taken by value, so the caller's copy may go out of scope at once.
    virtual CTextLabel& SetLogFont(LOGFONTA lf);
    virtual CTextLabel& SetMailTo(BOOL bSet, BOOL bNotifyParent = FALSE);
    virtual CTextLabel& SetUrlTarget(const char* target);

protected:
    void PreSubclassWindow() override;
    BOOL PreCreateWindow(CREATESTRUCTA& cs) override { return CStatic::PreCreateWindow(cs); }

    void OnTimer(UINT_PTR nIDEvent);
    void OnLButtonDown(UINT nFlags, CPoint point);
    BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
    void OnSysColorChange();
    void OnPaint();
    // Answering TRUE tells Windows the background is done, which avoids flicker. OnPaint must
    // therefore cover the whole client area itself, or old pixels stay visible.
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }

    void RedrawLabel();
    void RebuildFont();
    void FillGradient(CDC* pDC, const CRect& rc);

    // The one colour here without an initialiser, so the constructor has to set it.
    COLORREF m_crText;
    COLORREF m_cr3DHighlight = RGB(255, 255, 255);
    HBRUSH m_hwndBrush = nullptr;  // face brush
    HBRUSH m_hBackBrush = nullptr;
    // Kept beside m_font because a GDI font cannot be changed in place: a setter edits this
    // description and the font is then created again.
    LOGFONTA m_lf{};
    CFont m_font;
    BOOL m_bState = FALSE;  // flash phase
    BOOL m_bTimer = FALSE;
    int m_nLinkMode = 0;
    BOOL m_bTransparent = FALSE;
    BOOL m_b3DText = FALSE;
    BOOL m_bNotifyParent = FALSE;
    BOOL m_bRotation = FALSE;
    int m_nFlashKind = 0;
    HCURSOR m_hCursor = nullptr;
    int m_n3DStyle = 0;
    BOOL m_bGradient = FALSE;
    COLORREF m_crHiColor = 0;
    COLORREF m_crLoColor = 0;
    CString m_strUrlTarget;

    DECLARE_MESSAGE_MAP()
};
