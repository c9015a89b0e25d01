/*
 * Paints a static control with a solid, gradient, bitmap or see-through background and one or more
 * lines of text over it. The setters and message handlers mostly just store colours, text, font or
 * bitmap in members and invalidate the window; DrawItem later reads those members and does the
 * drawing. It draws through CBufferDC, which collects the output in an off-screen bitmap and
 * copies it to the target when it is destroyed. PreSubclassWindow has to run before painting,
 * because it saves the original style and creates the font that DrawItem uses.
 */
#include "widgets/GradientStatic.h"

#include "widgets/WidgetMath.h"

#include "MoveTracker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// ---- buffered context ------------------------------------------------------------

CBufferDC::CBufferDC(CDC* pDC, const CRect* pRect, BOOL bCopyBackground) : m_pDC(pDC)
{
    // A printer context is drawn to directly; anything else goes through a memory bitmap.
    m_bMemDC = !pDC->IsPrinting();
    // Without a rectangle the buffer covers the clip box, the area the target would actually
    // repaint.
    if (pRect)
        m_rect = *pRect;
    else
        pDC->GetClipBox(&m_rect);
    if (m_bMemDC) {
        CreateCompatibleDC(pDC);
        CRect device = m_rect;
        pDC->LPtoDP(&device);
        // The bitmap size is in device pixels, while m_rect stays in logical units. It is made
        // compatible with pDC because a new memory context holds a monochrome bitmap, so asking
        // this context would lose all colour.
        m_bitmap.CreateCompatibleBitmap(*pDC, device.Width(), device.Height());
        m_oldBitmap = SelectObject(&m_bitmap);
        SetMapMode(pDC->GetMapMode());
        DPtoLP(&device);
        // Maps the corner of m_rect to the bitmap's first pixel, so callers draw with the target's
        // coordinates. With m_rect.left at 40, drawing at x = 40 lands in column 0.
        SetWindowOrg(m_rect.left, m_rect.top);
    } else {
        m_bPrinting = pDC->IsPrinting();
        m_hDC = pDC->m_hDC;
        m_hAttribDC = pDC->m_hAttribDC;
    }
    SetBkMode(TRANSPARENT);
    if (bCopyBackground)
        BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), m_pDC, m_rect.left, m_rect.top, SRCCOPY);
    else
        FillSolidRect(&m_rect, pDC->GetBkColor());
}

CBufferDC::~CBufferDC()
{
    if (m_bMemDC) {
        m_pDC->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left, m_rect.top, SRCCOPY);
        // The bitmap has to be out of the context before m_bitmap can be deleted.
        SelectObject(m_oldBitmap);
    } else {
        // These handles were borrowed from pDC; clearing them keeps the CDC destructor from
        // deleting a context this object doesn't own.
        m_hDC = m_hAttribDC = nullptr;
    }
}

// ---- the static --------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CGradientStatic, CStatic)
    ON_WM_ERASEBKGND()
    ON_MESSAGE(WM_SETTEXT, OnSetText)
    ON_MESSAGE(WM_SETFONT, OnSetFontMsg)
    ON_WM_MOUSEMOVE()
    ON_WM_DROPFILES()
    ON_WM_MOUSELEAVE()
    ON_WM_MOUSEHOVER()
    ON_WM_RBUTTONDOWN()
    ON_WM_SIZE()
END_MESSAGE_MAP()

CGradientStatic::CGradientStatic()
    : m_crText(::GetSysColor(COLOR_WINDOWTEXT)), m_crBack(::GetSysColor(COLOR_BTNFACE)), m_crEnd(m_crBack),
      m_crStart(m_crBack)
{
    m_pBrush = new CBrush(m_crBack);
    // GradientFill is looked up at run time. If the library or the function is absent,
    // m_pGradientFill is not assigned here and DrawItem uses the solid brush. The library stays
    // loaded until the destructor because the pointer leads into it.
    m_hMsimg32 = ::LoadLibraryA("msimg32.dll");
    if (m_hMsimg32)
        m_pGradientFill = reinterpret_cast<GradientFillFn>(reinterpret_cast<void*>(::GetProcAddress(m_hMsimg32, "GradientFill")));
}

CGradientStatic::~CGradientStatic()
{
    delete m_pBrush;
    if (m_hBitmap)
        ::DeleteObject(m_hBitmap);
    if (m_hMsimg32)
        ::FreeLibrary(m_hMsimg32);
}

void CGradientStatic::CreateOwnFont(HFONT hFrom)
{
    LOGFONTA lf{};
    ::GetObjectA(hFrom, sizeof(lf), &lf);
    m_font.DeleteObject();
    m_font.CreateFontIndirect(&lf);
}

void CGradientStatic::PreSubclassWindow()
{
    // Must be read before the next line, which overwrites the type bits that hold the alignment.
    // DrawItem derives its text flags from this saved copy.
    m_dwInitialStyle = GetStyle();
    ModifyStyle(0x1F, SS_OWNERDRAW);
    HFONT font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    if (!font)
        font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    if (!font)
        font = static_cast<HFONT>(::GetStockObject(ANSI_VAR_FONT));
    // Makes a private font from the description of the given one, so m_font can be deleted and
    // rebuilt without touching a font owned by someone else.
    CreateOwnFont(font);
    // Replaces any text stored earlier with the window's own.
    GetWindowText(m_strText);
    DragAcceptFiles(TRUE);
    Invalidate();
}

int CGradientStatic::SetBkColor(COLORREF crColor, COLORREF crEnd, int nGradientMode)
{
    m_crStart = m_crBack = crColor;
    m_crEnd = crEnd;
    m_nGradientMode = nGradientMode;
    delete m_pBrush;
    m_pBrush = new CBrush(crColor);
    if (m_hWnd)
        Invalidate();
    return 1;
}

int CGradientStatic::SetTransparent(BOOL bTransparent)
{
    m_bTransparent = bTransparent;
    if (m_hWnd) {
        ModifyStyleEx(0, WS_EX_TRANSPARENT);
        Invalidate();
    }
    return 1;
}

int CGradientStatic::SetTextColor(COLORREF crColor)
{
    m_crText = crColor;
    if (m_hWnd)
        Invalidate();
    return 1;
}

void CGradientStatic::SetTextFont(const char* faceName, int nHeight, int nWeight, BOOL bRedraw)
{
    LOGFONTA lf{};
    // Copies at most LF_FACESIZE - 1 characters; the zeroed struct supplies the terminator for
    // longer names.
    if (faceName)
        std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    // Passed on unchanged: a negative value asks for a character height, a positive one for a cell
    // height. PointsToHeight returns the negative form.
    lf.lfHeight = nHeight;
    lf.lfWeight = nWeight;
    lf.lfCharSet = DEFAULT_CHARSET;
    m_font.DeleteObject();
    m_font.CreateFontIndirect(&lf);
    if (bRedraw && m_hWnd)
        Invalidate();
}

void CGradientStatic::SetText(const char* text)
{
    m_strText = text ? text : "";
    if (!m_hWnd)
        return;
    // A transparent control copies what is already on screen, old text included. The parent
    // therefore has to repaint the area first, which means converting the rectangle from this
    // client area through screen to parent coordinates.
    if (m_bTransparent) {
        CRect rc;
        GetClientRect(&rc);
        ClientToScreen(&rc);
        rc.InflateRect(1, 1);
        if (CWnd* parent = GetParent()) {
            parent->ScreenToClient(&rc);
            parent->InvalidateRect(&rc, TRUE);
            parent->UpdateWindow();
        }
    } else {
        Invalidate();
    }
}

void CGradientStatic::SetFont(const LOGFONTA* lf, BOOL bRedraw)
{
    m_font.DeleteObject();
    m_font.CreateFontIndirect(lf);
    if (bRedraw && m_hWnd)
        Invalidate();
}

void CGradientStatic::SetFont(CFont* pFont, BOOL bRedraw)
{
    // Only the description is copied, so the caller keeps pFont. A null font or a failed query
    // leaves the current font in place.
    LOGFONTA lf{};
    if (pFont && pFont->GetLogFont(&lf))
        SetFont(&lf, bRedraw);
}

void CGradientStatic::FormatText(BOOL bAppend, const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // Output beyond 2047 characters is cut off.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    buffer[sizeof(buffer) - 1] = '\0';
    // The joined temporary string lives until SetText returns, so the pointer into it stays valid
    // for the call.
    SetText(bAppend ? (m_strText + buffer).GetString() : buffer);
}

void CGradientStatic::Set3DText(BOOL bSet, int nStyle)
{
    m_b3DText = bSet;
    m_n3DStyle = nStyle;
    if (m_hWnd)
        Invalidate();
}

void CGradientStatic::SetMovable(BOOL bSet)
{
    m_bMovable = bSet;
    // A static control needs SS_NOTIFY to receive mouse messages; without it the right click in
    // OnRButtonDown would go to the window below.
    if (m_hWnd)
        ModifyStyle(0, SS_NOTIFY);
}

// Takes ownership of hBitmap: it is deleted when the next bitmap replaces it or in the destructor.
// A null handle is ignored and the current picture stays.
void CGradientStatic::TakeBitmap(HBITMAP hBitmap, BOOL bResize)
{
    if (!hBitmap)
        return;
    if (m_hBitmap)
        ::DeleteObject(m_hBitmap);
    m_hBitmap = hBitmap;
    ::GetObjectA(m_hBitmap, sizeof(m_bmInfo), &m_bmInfo);
    m_bBitmap = TRUE;
    if (bResize && m_hWnd)
        SetWindowPos(nullptr, 0, 0, m_bmInfo.bmWidth, m_bmInfo.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (m_hWnd)
        Invalidate();
}

BOOL CGradientStatic::SetBitmap(UINT nBitmapID, BOOL bResize)
{
    HBITMAP h = static_cast<HBITMAP>(
        ::LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nBitmapID), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
    if (!h)
        return FALSE;
    // The resource number and the file name exclude each other: a resource empties the name, a
    // file sets the number to -1. Both change only after a successful load, so a failure keeps the
    // old picture and its source.
    m_nBitmapID = static_cast<int>(nBitmapID);
    m_strBitmapFile.Empty();
    TakeBitmap(h, bResize);
    return TRUE;
}

BOOL CGradientStatic::SetBitmap(const char* fileName, BOOL bResize)
{
    HBITMAP h = static_cast<HBITMAP>(::LoadImageA(nullptr, fileName, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (!h)
        return FALSE;
    m_nBitmapID = -1;
    m_strBitmapFile = fileName;
    TakeBitmap(h, bResize);
    return TRUE;
}

int CGradientStatic::HeightToPoints(int nHeight)
{
    HDC dc = ::GetDC(nullptr);
    int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    // At 96 dpi a height of -16 gives -12, returned as 12 points. The sign is dropped because font
    // heights may be negative.
    int points = ::MulDiv(nHeight, 72, dpi);
    return points < 0 ? -points : points;
}

int CGradientStatic::PointsToHeight(int nPoints)
{
    HDC dc = ::GetDC(nullptr);
    int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    // The reverse conversion: 12 points at 96 dpi become -16.
    return -::MulDiv(nPoints, dpi, 72);
}

void CGradientStatic::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    CDC* pItemDC = CDC::FromHandle(lpDIS->hDC);
    // Must come before the buffer is built, since its constructor fills the background with this
    // colour when nothing is copied from the screen.
    pItemDC->SetBkColor(m_crBack);
    CRect item = lpDIS->rcItem;
    CRect client;
    GetClientRect(&client);
    {
        CBufferDC dc(pItemDC, &item, m_bTransparent);
        if (m_bBitmap && m_hBitmap) {
            CDC source;
            source.CreateCompatibleDC(&dc);
            HGDIOBJ old = source.SelectObject(m_hBitmap);
            dc.StretchBlt(client.left, client.top, client.Width(), client.Height(), &source, 0, 0,
                          m_bmInfo.bmWidth - 1, m_bmInfo.bmHeight - 1, SRCCOPY);
            // A bitmap can be selected into only one context at a time and can't be deleted while
            // selected, so it is released before the source context goes away.
            source.SelectObject(old);
            // Once a bitmap has been drawn, later SetText calls invalidate this control rather
            // than the parent.
            m_bTransparent = FALSE;
        } else if (m_bTransparent) {
            // The copied screen content stays.
        } else if (m_nGradientMode != 0 && m_pGradientFill) {
            TRIVERTEX v[2]{};
            v[0].x = item.left;
            v[0].y = item.top;
            // Vertex colours have 16 bits per channel, so the 8-bit value moves to the high byte:
            // 128 becomes 32768.
            v[0].Red = static_cast<COLOR16>(GetRValue(m_crStart) << 8);
            v[0].Green = static_cast<COLOR16>(GetGValue(m_crStart) << 8);
            v[0].Blue = static_cast<COLOR16>(GetBValue(m_crStart) << 8);
            v[1].x = item.right;
            v[1].y = item.bottom;
            v[1].Red = static_cast<COLOR16>(GetRValue(m_crEnd) << 8);
            v[1].Green = static_cast<COLOR16>(GetGValue(m_crEnd) << 8);
            v[1].Blue = static_cast<COLOR16>(GetBValue(m_crEnd) << 8);
            GRADIENT_RECT r{0, 1};
            // Mode 1 runs from left to right, any other non-zero mode from top to bottom.
            m_pGradientFill(dc, v, 2, &r, 1, m_nGradientMode == 1 ? GRADIENT_FILL_RECT_H : GRADIENT_FILL_RECT_V);
        } else {
            // Without GradientFill a gradient shows its start colour.
            dc.FillRect(&item, *m_pBrush);
        }
        HGDIOBJ oldFont = dc.SelectObject(&m_font);
        COLORREF oldColor = dc.SetTextColor(m_crText);
        std::string text = DoubleAmpersands(m_strText.str());
        UINT flags = GradientStaticDrawFlags(m_dwInitialStyle, text);
        std::vector<std::string> lines;
        if (m_bWordWrap) {
            int width = item.Width();
            // Widths are measured in the buffer context, so the font has to be selected already or
            // lines would break in the wrong places.
            lines = WrapLines(text, width, [&](const std::string& s) {
                SIZE z{};
                ::GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &z);
                return static_cast<int>(z.cx);
            });
        } else {
            lines.push_back(text);
        }
        TEXTMETRICA tm{};
        dc.GetTextMetrics(&tm);
        CRect rc = item;
        // A 40 pixel high item with two 16 pixel lines leaves 8, so centred text starts at 4.
        // Three lines give -8, and the negative value is what triggers auto-fit.
        int freeHeight = rc.Height() - tm.tmHeight * static_cast<int>(lines.size());
        if (m_dwInitialStyle & SS_CENTERIMAGE)
            rc.top = freeHeight / 2;
        if (m_bAutoFit && freeHeight < 0 && m_nAutoFitSize > 1) {
            // Shrink by one step per paint until the text fits.
            --m_nAutoFitSize;
            LOGFONTA lf{};
            m_font.GetLogFont(&lf);
            lf.lfHeight = -m_nAutoFitSize;
            m_lfAutoFit = lf;
            // The font must leave the context before it is deleted. This paint still uses the
            // lines and spacing measured with the larger font; the Invalidate below brings another
            // paint that measures again, down to size 1 at the least.
            dc.SelectObject(oldFont);
            m_font.DeleteObject();
            m_font.CreateFontIndirect(&m_lfAutoFit);
            oldFont = dc.SelectObject(&m_font);
            Invalidate();
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            CRect line = rc;
            line.top = rc.top + tm.tmHeight * static_cast<int>(i);
            dc.DrawText(lines[i].c_str(), static_cast<int>(lines[i].size()), &line, flags);
            if (m_b3DText) {
                // The second copy has the same colour and sits one pixel down and right, or up and
                // left for style 0. The transparent background mode set by CBufferDC keeps it from
                // erasing the first.
                line.OffsetRect(m_n3DStyle ? 1 : -1, m_n3DStyle ? 1 : -1);
                dc.DrawText(lines[i].c_str(), static_cast<int>(lines[i].size()), &line, flags);
            }
        }
        // Restored while the buffer still exists, so m_font is free to be deleted by a later font
        // change.
        dc.SelectObject(oldFont);
        dc.SetTextColor(oldColor);
    }
}

LRESULT CGradientStatic::OnSetText(WPARAM, LPARAM)
{
    // The default handler stores the new text first; reading it earlier would return the old one.
    LRESULT r = Default();
    GetWindowText(m_strText);
    return r;
}

LRESULT CGradientStatic::OnSetFontMsg(WPARAM wParam, LPARAM)
{
    LRESULT r = Default();
    // A zero handle keeps the current font and only repaints.
    if (wParam)
        CreateOwnFont(reinterpret_cast<HFONT>(wParam));
    Invalidate();
    return r;
}

void CGradientStatic::OnDropFiles(HDROP hDrop)
{
    // This index asks for the number of files; a drop of several files is ignored.
    UINT count = ::DragQueryFileA(hDrop, 0xFFFFFFFF, nullptr, 0);
    if (count == 1) {
        UINT n = ::DragQueryFileA(hDrop, 0, nullptr, 0);
        // The reported length leaves out the terminator: for "a.bmp" it is 5, so 6 bytes are
        // reserved and the resize below removes the extra one.
        std::string name(n + 1, '\0');
        ::DragQueryFileA(hDrop, 0, name.data(), n + 1);
        name.resize(n);
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && CString(name.substr(dot).c_str()).CompareNoCase(".bmp") == 0) {
            HBITMAP h = static_cast<HBITMAP>(::LoadImageA(nullptr, name.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
            if (h) {
                m_nBitmapID = -1;
                m_strBitmapFile = name.c_str();
                TakeBitmap(h, FALSE);
            }
        }
    }
    ::DragFinish(hDrop);
}

LRESULT CGradientStatic::OnMouseHover(WPARAM, LPARAM)
{
    m_bHovering = TRUE;
    if (CWnd* parent = GetParent())
        parent->SetActiveWindow();
    Invalidate();
    return 0;
}

LRESULT CGradientStatic::OnMouseLeave(WPARAM, LPARAM)
{
    m_bHovering = FALSE;
    Invalidate();
    return 0;
}

void CGradientStatic::OnRButtonDown(UINT nFlags, CPoint point)
{
    if (m_bMovable)
        widgets::TrackControlRect(m_hWnd, point, (nFlags & MK_SHIFT) != 0);
    CStatic::OnRButtonDown(nFlags, point);
}

void CGradientStatic::OnSize(UINT nType, int cx, int cy)
{
    CStatic::OnSize(nType, cx, cy);
    // Gradient, stretched bitmap and wrapping depend on the full size, so repainting just the
    // newly exposed strip would not match the rest.
    Invalidate();
}
