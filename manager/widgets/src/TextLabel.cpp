/*
 * Draws a static control's caption with its own font, colours, gradient, rotation and blinking,
 * and acts on clicks. The setters return the label so that calls can be chained, and the font,
 * text and colour setters end in RedrawLabel, which asks for an immediate repaint from the stored
 * state. Font setters edit fields of m_lf and let RebuildFont turn the whole structure into
 * m_font. PreSubclassWindow fills m_lf from the attached control, so font settings made before
 * that are overwritten.
 */
#include "widgets/TextLabel.h"

#include "widgets/WidgetMath.h"

#include <cstring>

BEGIN_MESSAGE_MAP(CTextLabel, CWnd)
    ON_WM_TIMER()
    ON_WM_LBUTTONDOWN()
    ON_WM_SETCURSOR()
    ON_WM_SYSCOLORCHANGE()
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CTextLabel::CTextLabel() : m_crText(::GetSysColor(COLOR_WINDOWTEXT))
{
    m_hwndBrush = ::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE));
}

// Frees the font and both brushes, which this class creates itself. The cursor given to
// SetUrlCursor is not destroyed here, so it stays the caller's.
CTextLabel::~CTextLabel()
{
    m_font.DeleteObject();
    if (m_hwndBrush)
        ::DeleteObject(m_hwndBrush);
    if (m_hBackBrush)
        ::DeleteObject(m_hBackBrush);
}

void CTextLabel::PreSubclassWindow()
{
    CStatic::PreSubclassWindow();
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT));
    // WM_GETFONT returns null when a control uses the system font, so that stock font supplies the
    // starting values instead.
    if (!font)
        font = ::GetStockObject(SYSTEM_FONT);
    ::GetObjectA(font, sizeof(m_lf), &m_lf);
    RebuildFont();
}

// The old font must go first, because a CFont can hold only one handle. OnPaint selects m_font out
// again before it returns, so no DC still holds the font here.
void CTextLabel::RebuildFont()
{
    m_font.DeleteObject();
    m_font.CreateFontIndirect(&m_lf);
}

void CTextLabel::RedrawLabel()
{
    // Without a window the stored settings simply wait for the first paint.
    if (!m_hWnd)
        return;
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    CRect rc;
    GetWindowRect(&rc);
    // The parent's area under the label is invalidated too; GetWindowRect gives screen
    // coordinates, which InvalidateRect does not take.
    if (CWnd* parent = GetParent()) {
        parent->ScreenToClient(&rc);
        parent->InvalidateRect(&rc, FALSE);
    }
}

// A solid background gets a brush here, while a gradient keeps both colours for FillGradient and
// leaves m_hBackBrush null.
CTextLabel& CTextLabel::SetBkColor(COLORREF crBkgnd, COLORREF crBkgndHigh, BOOL bGradient)
{
    m_crLoColor = crBkgnd;
    m_crHiColor = crBkgndHigh;
    m_bGradient = bGradient;
    if (m_hBackBrush)
        ::DeleteObject(m_hBackBrush);
    // Cleared even when no new brush follows, or the destructor and the next call would delete the
    // same handle twice.
    m_hBackBrush = nullptr;
    if (!bGradient)
        m_hBackBrush = ::CreateSolidBrush(crBkgnd);
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::SetTextColor(COLORREF crText)
{
    m_crText = crText;
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::SetText(const char* text)
{
    // The text lives in the window, not in a member, so a call without a window has no effect.
    if (m_hWnd) {
        SetWindowText(text);
        RedrawLabel();
    }
    return *this;
}

CTextLabel& CTextLabel::SetFontBold(BOOL bBold)
{
    m_lf.lfWeight = bBold ? FW_BOLD : FW_NORMAL;
    RebuildFont();
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::SetFontName(const char* faceName, BYTE charSet)
{
    m_lf.lfCharSet = charSet;
    // The zero fill and the limit of LF_FACESIZE - 1 characters keep the name terminated however
    // long it is. A null name leaves the face name empty.
    std::memset(m_lf.lfFaceName, 0, sizeof(m_lf.lfFaceName));
    if (faceName)
        std::strncpy(m_lf.lfFaceName, faceName, LF_FACESIZE - 1);
    RebuildFont();
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::SetFontUnderline(BOOL bSet)
{
    m_lf.lfUnderline = bSet ? 1 : 0;
    RebuildFont();
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::SetFontItalic(BOOL bSet)
{
    m_lf.lfItalic = bSet ? 1 : 0;
    RebuildFont();
    RedrawLabel();
    return *this;
}

// A temporary font converts points to a logical height, and just height and width are copied so
// that weight, slant and face survive. CreatePointFont takes tenths of a point: 12 becomes 120,
// which is a height of -16 at 96 dpi.
CTextLabel& CTextLabel::SetFontSize(int nSize)
{
    CFont point;
    point.CreatePointFont(nSize * 10, m_lf.lfFaceName);
    LOGFONTA lf{};
    point.GetLogFont(&lf);
    m_lf.lfHeight = lf.lfHeight;
    m_lf.lfWidth = lf.lfWidth;
    RebuildFont();
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::SetSunkenEdge(BOOL bSet)
{
    // The SWP_DRAWFRAME argument makes the frame recalculate at once; changing the style bit alone
    // would not show.
    if (bSet)
        ModifyStyleEx(0, WS_EX_STATICEDGE, SWP_DRAWFRAME);
    else
        ModifyStyleEx(WS_EX_STATICEDGE, 0, SWP_DRAWFRAME);
    return *this;
}

CTextLabel& CTextLabel::SetBorder(BOOL bSet)
{
    if (bSet)
        ModifyStyle(0, WS_BORDER, SWP_DRAWFRAME);
    else
        ModifyStyle(WS_BORDER, 0, SWP_DRAWFRAME);
    return *this;
}

CTextLabel& CTextLabel::SetTransparent(BOOL bSet)
{
    m_bTransparent = bSet;
    ModifyStyleEx(0, WS_EX_TRANSPARENT);
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::BlinkText(BOOL bSet)
{
    // Timer 1 is shared with BlinkBackground, so starting either kind of blinking replaces the
    // other.
    if (m_bTimer)
        KillTimer(1);
    m_bTimer = FALSE;
    if (bSet) {
        // FALSE is the hidden phase in OnPaint, and each 500 ms tick flips it, so a full cycle
        // lasts one second.
        m_bState = FALSE;
        m_bTimer = SetTimer(1, 500) != 0;
        m_nFlashKind = 1;
    } else {
        // Kind 0 makes OnPaint show the text whatever phase the timer stopped in.
        m_nFlashKind = 0;
    }
    return *this;
}

CTextLabel& CTextLabel::BlinkBackground(BOOL bSet)
{
    if (m_bTimer)
        KillTimer(1);
    m_bTimer = FALSE;
    if (bSet) {
        m_bState = FALSE;
        m_bTimer = SetTimer(1, 500) != 0;
        m_nFlashKind = 2;
    }
    return *this;
}

// Shares m_nLinkMode with SetMailTo, so the later call decides. SS_NOTIFY is needed because a
// static control without it lets mouse clicks fall through to its parent.
CTextLabel& CTextLabel::SetUrl(BOOL bSet, BOOL bNotifyParent)
{
    m_nLinkMode = bSet ? 1 : 0;
    m_bNotifyParent = bNotifyParent;
    if (bSet)
        ModifyStyle(0, SS_NOTIFY);
    else
        ModifyStyle(SS_NOTIFY, 0);
    return *this;
}

CTextLabel& CTextLabel::SetUrlCursor(HCURSOR hCursor)
{
    m_hCursor = hCursor;
    return *this;
}

CTextLabel& CTextLabel::Set3DText(BOOL bSet, int nStyle)
{
    m_b3DText = bSet;
    m_n3DStyle = nStyle;
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::SetTextAngle(int nAngle, BOOL bRotate)
{
    // LOGFONT angles are in tenths of a degree, so 45 is stored as 450.
    m_lf.lfEscapement = m_lf.lfOrientation = nAngle * 10;
    m_bRotation = bRotate;
    RebuildFont();
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::Set3DHighlightColor(COLORREF cr)
{
    m_cr3DHighlight = cr;
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::SetLogFont(LOGFONTA lf)
{
    m_lf = lf;
    RebuildFont();
    RedrawLabel();
    return *this;
}

CTextLabel& CTextLabel::SetMailTo(BOOL bSet, BOOL bNotifyParent)
{
    m_nLinkMode = bSet ? 2 : 0;
    m_bNotifyParent = bNotifyParent;
    if (bSet)
        ModifyStyle(0, SS_NOTIFY);
    else
        ModifyStyle(SS_NOTIFY, 0);
    return *this;
}

CTextLabel& CTextLabel::SetUrlTarget(const char* target)
{
    // An empty target makes OnLButtonDown open the caption itself.
    m_strUrlTarget = target ? target : "";
    return *this;
}

void CTextLabel::FillGradient(CDC* pDC, const CRect& rc)
{
    HGDIOBJ oldPen = pDC->SelectStockObject(NULL_PEN);
    for (const GradientBand& band : GradientBands(rc.left, rc.right, m_crLoColor, m_crHiColor)) {
        CBrush brush(RGB(band.red, band.green, band.blue));
        HGDIOBJ oldBrush = pDC->SelectObject(&brush);
        // With a null pen GDI leaves off the rightmost column, so the extra pixel closes the gap
        // to the next band.
        pDC->Rectangle(band.left, rc.top, band.right + 1, rc.bottom);
        // The brush must leave the DC before its destructor deletes it at the end of this pass.
        pDC->SelectObject(oldBrush);
    }
    pDC->SelectObject(oldPen);
}

// An opaque label is composed in a memory bitmap and copied over in one step to avoid flicker. A
// transparent one draws straight onto what the window already shows.
void CTextLabel::OnPaint()
{
    CPaintDC paint(this);
    CRect rc;
    GetClientRect(&rc);
    CString text;
    GetWindowText(text);

    CDC memory;
    CBitmap bitmap;
    HGDIOBJ oldBitmap = nullptr;
    CDC* pDC = &paint;
    if (!m_bTransparent) {
        memory.CreateCompatibleDC(&paint);
        // Made from the paint DC, since a new memory DC holds a monochrome bitmap and would yield
        // another one.
        bitmap.CreateCompatibleBitmap(paint, rc.Width(), rc.Height());
        oldBitmap = memory.SelectObject(&bitmap);
        pDC = &memory;
    }
    int oldMode = pDC->SetBkMode(TRANSPARENT);
    COLORREF oldColor = pDC->SetTextColor(m_crText);
    HGDIOBJ oldFont = pDC->SelectObject(&m_font);

    if (!m_bTransparent) {
        if (m_bGradient)
            FillGradient(pDC, rc);
        else
            pDC->FillRect(&rc, m_hBackBrush ? m_hBackBrush : m_hwndBrush);
    }
    // In the hidden phase the text is still drawn, but in the solid back brush's own colour so
    // that it merges with the fill.
    if (m_nFlashKind == 1 && !m_bState) {
        LOGBRUSH lb{};
        COLORREF hidden = RGB(0, 0, 0);
        if (m_hBackBrush && ::GetObjectA(m_hBackBrush, sizeof(lb), &lb))
            hidden = lb.lbColor;
        pDC->SetTextColor(hidden);
    }
    UINT flags = TextLabelDrawFlags(GetStyle(), text.str());
    if (m_bRotation) {
        UINT oldAlign = pDC->SetTextAlign(TA_BASELINE);
        CPoint oldOrigin = pDC->GetViewportOrg();
        // Moves the origin to the middle of the client area, so TextOut at 0, 0 starts there:
        // (100, 20) for a label of 200 by 40.
        pDC->SetViewportOrg(rc.Width() / 2, rc.Height() / 2);
        pDC->TextOut(0, 0, text);
        pDC->SetViewportOrg(oldOrigin);
        pDC->SetTextAlign(oldAlign);
    } else {
        CRect textRect = rc;
        pDC->DrawText(text, &textRect, flags);
        // The highlight is a second copy shifted by one pixel, down and right for a nonzero style,
        // otherwise up and left. Being drawn last, it covers the main text where they overlap.
        if (m_b3DText) {
            pDC->SetTextColor(m_cr3DHighlight);
            textRect = rc;
            if (m_n3DStyle)
                textRect.OffsetRect(1, 1);
            else
                textRect.OffsetRect(-1, -1);
            pDC->DrawText(text, &textRect, flags);
        }
    }
    pDC->SetBkMode(oldMode);
    pDC->SelectObject(oldFont);
    pDC->SetTextColor(oldColor);
    if (!m_bTransparent) {
        paint.BitBlt(0, 0, rc.Width(), rc.Height(), &memory, 0, 0, SRCCOPY);
        // The bitmap is destroyed before the memory DC, as it was declared later, so it must be
        // selected out first.
        memory.SelectObject(oldBitmap);
    }
}

void CTextLabel::OnTimer(UINT_PTR nIDEvent)
{
    m_bState = !m_bState;
    RedrawLabel();
    CStatic::OnTimer(nIDEvent);
}

// Notifying the parent takes precedence: the label then opens nothing itself. The header lives on
// the stack, so the parent may use it only during the SendMessage call.
void CTextLabel::OnLButtonDown(UINT nFlags, CPoint point)
{
    if (m_bNotifyParent) {
        NMHDR hdr{};
        hdr.hwndFrom = m_hWnd;
        hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
        hdr.code = NM_LABEL_CLICK;
        if (CWnd* parent = GetParent())
            parent->SendMessage(WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
    } else if (m_nLinkMode == 1) {
        // A separate target wins over the caption, whereas mail mode below reads just the caption.
        CString target = m_strUrlTarget;
        if (target.IsEmpty())
            GetWindowText(target);
        ::ShellExecuteA(nullptr, "open", target, nullptr, nullptr, SW_SHOWNORMAL);
    } else if (m_nLinkMode == 2) {
        CString text;
        GetWindowText(text);
        CString mail = CString("mailto:") + text;
        ::ShellExecuteA(nullptr, nullptr, mail, nullptr, nullptr, SW_SHOWNORMAL);
    }
    CStatic::OnLButtonDown(nFlags, point);
}

BOOL CTextLabel::OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message)
{
    if (m_hCursor) {
        ::SetCursor(m_hCursor);
        // TRUE stops further handling, which would otherwise put the default cursor back.
        return TRUE;
    }
    return CStatic::OnSetCursor(pWnd, nHitTest, message);
}

// Just the fallback brush follows the system colours; a background set through SetBkColor stays as
// it was.
void CTextLabel::OnSysColorChange()
{
    if (m_hwndBrush)
        ::DeleteObject(m_hwndBrush);
    m_hwndBrush = ::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE));
    RedrawLabel();
}
