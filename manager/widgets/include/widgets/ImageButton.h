// The skinned push button: up to three images of one size (normal,
// pressed-or-hovered, disabled) with a caption written over them.
#pragma once

#include <zvafx/afx.h>

// Bitmaps of the standard skinned push button (84 x 23, 24 bits per pixel).
#define IDB_SKIN_BUTTON 145
#define IDB_SKIN_BUTTON_DISABLED 146
#define IDB_SKIN_BUTTON_DOWN 147

// Which image and which text colour a draw uses.
struct ImageButtonLook {
    int image;        // index into the image list
    bool secondColor; // false: the first text colour
};
ImageButtonLook ChooseImageButtonLook(int imageCount, bool disabled, bool pressed, bool hovering, bool hoverImage);

class CImageButton : public CButton {
public:
    CImageButton();
    ~CImageButton() override;

    void SetBitmaps(UINT nNormal, UINT nSecond = 0, UINT nThird = 0);
    void SetText(const char* text) { m_strText = text ? text : ""; }
    void SetTextColors(const COLORREF& first, const COLORREF& second)
    {
        m_crText1 = first;
        m_crText2 = second;
    }
    void SetTextFont(const char* faceName, int nHeight);
    int SetButtonCursor(UINT nCursorID, BOOL bRedraw);
    void SetTextPosition(int x, int y)
    {
        m_nTextX = x;
        m_nTextY = y;
    }
    CImageButton& SetTextFormat(UINT nFormat)
    {
        m_nTextFormat = nFormat;
        return *this;
    }

    BOOL m_bHoverImage = FALSE;  // the owner sets it directly

protected:
    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;
    void OnSetFocus(CWnd* pOldWnd);
    void OnEnable(BOOL bEnable);
    void OnMouseMove(UINT nFlags, CPoint point);
    LRESULT OnMouseLeave(WPARAM, LPARAM);
    LRESULT OnMouseHover(WPARAM, LPARAM);
    BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);

    HCURSOR m_hCursor = nullptr;
    BITMAP m_bmInfo{};
    CImageList m_ImageList;
    BOOL m_bImagesLoaded = FALSE;
    CString m_strText;
    CRect m_rcImage;
    COLORREF m_crText1 = RGB(255, 255, 255);
    COLORREF m_crText2 = RGB(255, 255, 255);
    int m_nTextX = -1;
    int m_nTextY = -1;
    UINT m_nTextFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    CFont m_Font;
    BOOL m_bHovering = FALSE;
    BOOL m_bTracking = FALSE;

    DECLARE_MESSAGE_MAP()
};
