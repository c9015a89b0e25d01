/*
 * Implements an owner-drawn push button that shows up to three images with optional text on top.
 * SetBitmaps fills an image list whose first picture fixes the size; DrawItem passes the image
 * count and the button state to ChooseImageButtonLook, then draws the chosen image and text
 * colour. Mouse tracking sets m_bHovering, and the hover, leave, focus and enable handlers only
 * request a repaint, so the look is decided in one place.
 */
#include "widgets/ImageButton.h"

#include "ButtonCursor.h"

#include <cstring>

// The order of the tests is the priority: disabled, then pressed, then hovering. With three images
// a disabled button shows image 2; with two it shows image 0 and relies on the second text colour.
ImageButtonLook ChooseImageButtonLook(int imageCount, bool disabled, bool pressed, bool hovering, bool hoverImage)
{
    if (disabled)
        return {imageCount == 3 ? 2 : 0, true};
    if (pressed)
        return {imageCount >= 2 ? 1 : 0, false};
    if (hovering && hoverImage)
        return {imageCount >= 2 ? 1 : 0, true};
    return {0, false};
}

BEGIN_MESSAGE_MAP(CImageButton, CWnd)
    ON_WM_SETFOCUS()
    ON_WM_ENABLE()
    ON_WM_MOUSEMOVE()
    ON_WM_MOUSELEAVE()
    ON_WM_MOUSEHOVER()
    ON_WM_SETCURSOR()
END_MESSAGE_MAP()

CImageButton::CImageButton() = default;

CImageButton::~CImageButton()
{
    m_ImageList.DeleteImageList();
    m_Font.DeleteObject();
    if (m_hCursor)
        ::DestroyCursor(m_hCursor);
}

void CImageButton::SetBitmaps(UINT nNormal, UINT nSecond, UINT nThird)
{
    // The flag is dropped before loading, so a failure below leaves the button in its text-only
    // state.
    if (m_bImagesLoaded) {
        m_ImageList.DeleteImageList();
        m_bImagesLoaded = FALSE;
    }
    CBitmap normal;
    if (!normal.LoadBitmap(nNormal))
        return;
    normal.GetBitmap(&m_bmInfo);
    m_rcImage.SetRect(0, 0, m_bmInfo.bmWidth, m_bmInfo.bmHeight);
    if (!m_ImageList.Create(m_bmInfo.bmWidth, m_bmInfo.bmHeight, ILC_COLORDDB, 1, 2))
        return;
    m_ImageList.Add(&normal, &normal);
    // An id of 0 or a failed load is skipped without leaving a gap: with no second image, the
    // third one lands at index 1.
    for (UINT id : {nSecond, nThird}) {
        if (!id)
            continue;
        CBitmap other;
        if (other.LoadBitmap(id))
            m_ImageList.Add(&other, &other);
    }
    m_bImagesLoaded = TRUE;
}

void CImageButton::SetTextFont(const char* faceName, int nHeight)
{
    m_Font.DeleteObject();
    LOGFONTA lf{};
    lf.lfHeight = nHeight;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    // The structure was zeroed, so copying at most LF_FACESIZE - 1 characters leaves a terminator
    // in place.
    if (faceName)
        std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    m_Font.CreateFontIndirect(&lf);
}

int CImageButton::SetButtonCursor(UINT nCursorID, BOOL bRedraw)
{
    return widgets_detail::ReplaceButtonCursor(*this, m_hCursor, nCursorID, bRedraw);
}

void CImageButton::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    if (lpDIS->CtlType != ODT_BUTTON)
        return;
    CDC dc;
    dc.Attach(lpDIS->hDC);
    int count = 0;
    if (m_bImagesLoaded) {
        count = m_ImageList.GetImageCount();
        // The window takes the size of the first image; without images the item rectangle is used
        // instead.
        SetWindowPos(nullptr, 0, 0, m_bmInfo.bmWidth, m_bmInfo.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        m_rcImage = lpDIS->rcItem;
    }
    CRect frame = m_rcImage;
    dc.DrawFrameControl(&frame, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_PUSHED);

    ImageButtonLook look = ChooseImageButtonLook(count, (lpDIS->itemState & ODS_DISABLED) != 0,
                                                 (lpDIS->itemState & ODS_SELECTED) != 0, m_bHovering != 0,
                                                 m_bHoverImage != 0);
    if (m_bImagesLoaded) {
        m_ImageList.DrawIndirect(&dc, look.image, m_rcImage.TopLeft(), CSize(m_bmInfo.bmWidth, m_bmInfo.bmHeight),
                                 CPoint(0, 0), ILD_NORMAL, SRCCOPY, CLR_DEFAULT, CLR_DEFAULT);
    }
    if (!m_strText.IsEmpty()) {
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(look.secondColor ? m_crText2 : m_crText1);
        HGDIOBJ oldFont = m_Font.GetSafeHandle() ? dc.SelectObject(&m_Font) : nullptr;
        // Both coordinates must differ from -1 to place the text at a fixed point; otherwise it is
        // laid out in the image rectangle with m_nTextFormat.
        if (m_nTextX != -1 && m_nTextY != -1) {
            dc.TextOut(m_nTextX, m_nTextY, m_strText);
        } else {
            CRect rc = m_rcImage;
            dc.DrawText(m_strText, &rc, m_nTextFormat);
        }
        if (oldFont)
            dc.SelectObject(oldFont);
    }
    // The context belongs to the system. Without Detach the CDC destructor would delete it.
    dc.Detach();
}

void CImageButton::OnSetFocus(CWnd* pOldWnd)
{
    CWnd::OnSetFocus(pOldWnd);
    Invalidate();
}

void CImageButton::OnEnable(BOOL bEnable)
{
    CWnd::OnEnable(bEnable);
    Invalidate();
}

void CImageButton::OnMouseMove(UINT nFlags, CPoint point)
{
    if (!m_bTracking) {
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof(tme);
        tme.dwFlags = TME_HOVER | TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        tme.dwHoverTime = 1;
        m_bTracking = _TrackMouseEvent(&tme);
    }
    CWnd::OnMouseMove(nFlags, point);
}

LRESULT CImageButton::OnMouseHover(WPARAM, LPARAM)
{
    // Invalidate only marks the area, so the paint that follows already sees the flag set on the
    // next line.
    Invalidate();
    m_bHovering = TRUE;
    return 0;
}

LRESULT CImageButton::OnMouseLeave(WPARAM, LPARAM)
{
    m_bTracking = FALSE;
    m_bHovering = FALSE;
    // Repaints at once instead of waiting for the next paint message.
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return 0;
}

BOOL CImageButton::OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message)
{
    if (m_hCursor) {
        ::SetCursor(m_hCursor);
        return TRUE;
    }
    return CWnd::OnSetCursor(pWnd, nHitTest, message);
}
