// A bitmap button drawn from a strip of four state images (normal, pressed,
// hovered, disabled), following the mouse, with its own cursor and tooltip,
// and an alpha-blended mode drawn through CDibSurface.
#pragma once

#include <zvafx/afx.h>

#include <vector>

// A 15, 16, 24 or 32 bits-per-pixel drawing surface over a pixel buffer.
class CDibSurface {
public:
    // The surface borrows both the context and the pixel buffer. The defaulted destructor frees
    // neither, so the caller keeps them alive while drawing and releases them afterwards.
    explicit CDibSurface(CDC* pDC);
    ~CDibSurface() = default;

    BOOL SetBitDepth(int nBits);
    BOOL Attach(void* pBits, int nWidth, int nHeight, int nBits);
    BOOL CopyToDevice(const CRect& dest, const CPoint& source);
    BOOL StretchToDevice(const CRect& dest, const CRect& source);
    void DrawLine(int x1, int y1, int x2, int y2, DWORD color);
    void DrawLineAA(int x1, int y1, int x2, int y2, DWORD color);
    void FillRect(const CRect& rc, DWORD color);

    int Width() const { return m_header.bmiHeader.biWidth; }
    // A negative biHeight marks a top-down bitmap, with row 0 at the top, so the sign is turned
    // here: -48 gives 48.
    int Height() const { return -m_header.bmiHeader.biHeight; }
    // Dividing by 256 rather than 255 loses a little at the top: 255 x 255 / 256 gives 254, while
    // 128 x 64 / 256 gives 32.
    static BYTE Weight(int i, int j);  // i x j / 256 from the shared table

private:
    DWORD* Pixel32(int x, int y) const;
    void Plot(int x, int y, DWORD color, int weight);
    bool ClipLine(int& x1, int& y1, int& x2, int& y2) const;

    CRect m_src;
    CRect m_dst;
    CDC* m_pDC;
    void* m_pBits = nullptr;
    // The masks must directly follow the header, because GDI looks for the colour masks of a
    // bit-field bitmap there. Do not put a member between them.
    struct {
        BITMAPINFOHEADER bmiHeader;
        DWORD masks[3];
    } m_header{};
};

// A button that picks one quarter of its strip by state. m_ButtonSize is the size of one state
// image, not of the whole strip.
class CHoverButtonEx : public CBitmapButton {
public:
    CHoverButtonEx();
    ~CHoverButtonEx() override;

    static const char* RuntimeClassName() { return "CHoverButtonEx"; }

    BOOL LoadBitmap(UINT nBitmapID);
    int SetButtonCursor(UINT nCursorID, BOOL bRedraw);
    // Operations the windows do not use.
    BOOL LoadBitmapFromFile(const char* fileName);
    BOOL LoadBitmap(const char* resourceName);
    BOOL LoadRaw(UINT nID, int nWidth, int nHeight);
    // Only the low byte counts: 1 and 0x101 turn it on, 0x100 leaves it off.
    void SetHorizontal(int bHorizontal) { m_bHorizontal = (bHorizontal & 0xFF) != 0; }
    void SetMovable(BOOL bMovable) { m_bMovable = bMovable; }
    void SetRegion(HRGN hRgn);
    void SetToolTipText(UINT nStringID, BOOL bActivate = TRUE);
    void SetToolTipText(const char* text, BOOL bActivate = TRUE);
    void DeleteToolTip();

    CSize GetStateSize() const { return m_ButtonSize; }
    BOOL IsHovering() const { return m_bHover; }

    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;
    BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
    void OnMouseMove(UINT nFlags, CPoint point);
    LRESULT OnMouseLeave(WPARAM, LPARAM);
    LRESULT OnMouseHover(WPARAM, LPARAM);
    void OnRButtonDown(UINT nFlags, CPoint point);
    // Suppresses the erase before each draw, so the old picture stays until DrawItem replaces it.
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }

    void SizeToState();
    void CaptureBackground(CDC* pDC);

    HCURSOR m_hCursor = nullptr;
    BOOL m_bHover = FALSE;
    CSize m_ButtonSize;
    CBitmap m_Bitmap;
    CPoint m_point;
    // Windows drops a leave request once it has sent WM_MOUSELEAVE, so tracking must be asked for
    // again at the next entry; a flag left set would block that.
    BOOL m_bTracking = FALSE;
    BOOL m_bHorizontal = FALSE;
    BOOL m_bMovable = FALSE;
    BOOL m_bAlpha = FALSE;
    CRgn m_rgn;
    BOOL m_bBackCaptured = FALSE;
    std::vector<DWORD> m_background;
    // The pixels are const and cannot be blended in place, so a mixed result needs a buffer of its
    // own. Null means no raw image, and the two sizes below are then 0.
    const DWORD* m_pRaw = nullptr;
    int m_nRawWidth = 0;
    int m_nRawHeight = 0;
    CString m_strTip;
    CToolTipCtrl* m_pToolTip = nullptr;

    DECLARE_MESSAGE_MAP()
};
