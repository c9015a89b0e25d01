// Skin classes of the kit that no window of the programs constructs: a
// bitmap-skinned button with a mask region, a dialog painted over a
// background bitmap, and a window that plays an AVI resource.
#pragma once

#include <zvafx/afx.h>

#include <string>

// Lies in the range from WM_USER (0x400) up, where numbers have meaning only to the receiving
// window class. Send it only to a CSkinButton, as another control may read 0x500 differently.
#define WM_SKINBUTTON_UNCHECK 0x500  // clears the check without notifying

// An owner-drawn button that holds its checked, pushed and hover states in its own flags, because
// Windows keeps no check state for owner-drawn buttons. Code that changes a flag must also see to
// the redraw.
class CSkinButton : public CButton {
public:
    enum { DRAW_PLAIN = 0, DRAW_STRETCH = 1, DRAW_TILE = 2 };
    enum { CHECK_NONE = 0, CHECK_BOX = 2, CHECK_RADIO = 4 };

    CSkinButton();
    ~CSkinButton() override;

    // Bitmap ids (0: none; the disabled image defaults to the normal one).
    BOOL SetSkin(UINT nNormal, UINT nDown, UINT nOver = 0, UINT nDisabled = 0, UINT nFocus = 0, UINT nMask = 0,
                 short nDrawMode = DRAW_STRETCH, short nBorder = 1, short nFocusMargin = 4);
    void SetToolTipText(const char* text);
    COLORREF SetTextColor(COLORREF color);
    int GetCheckMode() const { return m_nCheckMode; }
    BOOL IsChecked() const { return m_bChecked; }
    BOOL IsPushed() const { return m_bPushed; }
    // Hands out the member's handle, not a copy, so the caller must not delete it. It is null as
    // long as no region has been made.
    HRGN GetRegion() const { return m_hRgn; }
    int GetDrawMode() const { return m_nDrawMode; }

    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;

    // TRUE tells Windows that the background is done, which avoids flicker; DrawItem therefore has
    // to cover whatever should not show old pixels.
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnLButtonUp(UINT nFlags, CPoint point);
    // Windows reports the second press of a quick pair as a double click. Passing it on as a press
    // keeps two fast clicks from counting as one.
    void OnLButtonDblClk(UINT nFlags, CPoint point) { OnLButtonDown(nFlags, point); }
    void OnMouseMove(UINT nFlags, CPoint point);
    void OnKillFocus(CWnd* pNewWnd);
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    LRESULT OnMouseLeave(WPARAM, LPARAM);
    LRESULT OnSetCheck(WPARAM wParam, LPARAM);
    // Answers from the button's own flag and knows two states; BST_INDETERMINATE is never
    // returned.
    LRESULT OnGetCheck(WPARAM, LPARAM) { return m_bChecked ? BST_CHECKED : BST_UNCHECKED; }
    LRESULT OnUncheck(WPARAM, LPARAM);

    void Click();
    void DrawImage(CDC* pDC, HBITMAP hImage, const CRect& rc);
    HRGN RegionFromMask(HBITMAP hMask) const;

    CBitmap m_bNormal, m_bDown, m_bOver, m_bDisabled, m_bFocus, m_bMask;
    CToolTipCtrl m_tooltip;
    HRGN m_hRgn = nullptr;
    // Has no initializer, unlike the plain values below it, so any constructor has to set it.
    COLORREF m_crText;
    int m_nFocusMargin = 0;
    int m_nBorder = 0;
    int m_nDrawMode = DRAW_STRETCH;
    int m_nCheckMode = CHECK_NONE;
    BOOL m_bChecked = FALSE;
    BOOL m_bHover = FALSE;
    BOOL m_bPushed = FALSE;
    BOOL m_bCaptured = FALSE;

    DECLARE_MESSAGE_MAP()
};

// A dialog whose background is one bitmap, laid out by m_nPlacement. Bitmap, size and region
// belong together: replacing the bitmap means renewing all three.
class CBitmapDialog : public CDialog {
public:
    enum Placement {
        // Values count up from 0, so STRETCH is 2 and BOTTOM_CENTER is 12. SetPlacement takes a
        // plain int, so a new entry in the middle would shift the meaning of stored numbers; add
        // at the end.
        TILE = 0, CENTER, STRETCH, TILE_TOP, TILE_BOTTOM, TILE_LEFT, TILE_RIGHT,
        TOP_LEFT, TOP_RIGHT, TOP_CENTER, BOTTOM_LEFT, BOTTOM_RIGHT, BOTTOM_CENTER
    };

    CBitmapDialog() = default;
    explicit CBitmapDialog(UINT nIDTemplate, CWnd* pParent = nullptr) : CDialog(nIDTemplate, pParent) {}
    ~CBitmapDialog() override;

    // 0 done, 1 bitmap unreadable, 3 region not made.
    int SetBitmap(UINT nBitmapID, COLORREF crTransparent = COLORREF(-1));
    // The default COLORREF(-1) is 0xFFFFFFFF, which RGB() cannot produce because it leaves the top
    // byte 0; it therefore differs from white, 0x00FFFFFF. A literal 0 as first argument is
    // ambiguous between the two overloads and needs a cast.
    int SetBitmap(HBITMAP hBitmap, COLORREF crTransparent = COLORREF(-1));
    // 0 done, 2 unknown placement.
    int SetPlacement(int nPlacement);
    int GetPlacement() const { return m_nPlacement; }
    void FitToBitmap();
    void SetDragAnywhere(BOOL bSet) { m_bDragAnywhere = bSet; }
    HRGN GetRegion() const { return m_hRgn; }
    // Gives 0 x 0 until a bitmap is set, so check before dividing by it or sizing a window from
    // it.
    CSize GetBitmapSize() const { return CSize(m_nWidth, m_nHeight); }

protected:
    // Called with the memory context after the background is painted.
    virtual void OnPaintOverBackground(CDC* pDC);
    BOOL OnEraseBkgnd(CDC* pDC);
    void OnSize(UINT nType, int cx, int cy);
    void OnLButtonDown(UINT nFlags, CPoint point);

    void PaintBackground(CDC* pDC, const CRect& client);

    HBITMAP m_hBitmap = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    HRGN m_hRgn = nullptr;
    int m_nPlacement = TILE;
    BOOL m_bDragAnywhere = FALSE;

    DECLARE_MESSAGE_MAP()
};

class CAviPlayer : public CWnd {
public:
    enum {
        // Each option is a single bit, so they combine with |: OPT_CENTER | OPT_AUTOPLAY is 0x24.
        // A new option needs the next free bit, 0x100.
        OPT_SLOW = 0x01, OPT_FAST = 0x02, OPT_CENTER = 0x04, OPT_KEEP_SIZE = 0x08, OPT_KEEP_CENTER = 0x10,
        OPT_AUTOPLAY = 0x20, OPT_SOLID_BACKGROUND = 0x40, OPT_FIRST_PIXEL_TRANSPARENT = 0x80
    };

    CAviPlayer();
    ~CAviPlayer() override;

    // Opens an "AVI" resource of the program (copied to a temporary file).
    BOOL Open(UINT nResourceID, DWORD dwOptions = 0, COLORREF crTransparent = RGB(0, 255, 0));
    void Close();
    BOOL Play(BOOL bStopAtEnd = FALSE);
    void Stop(BOOL bRewind = TRUE);
    BOOL Seek(int nFrame);

    int GetFrameCount() const { return m_nFrameCount; }
    int GetCurrentFrame() const { return m_nCurrentFrame; }
    UINT GetFramePeriod() const { return m_nPeriod; }
    BOOL IsPlaying() const { return m_bPlaying; }
    // Returns a reference to the member, so the text changes with it; copy the name if it must
    // outlast the player or a later Open or Close.
    const std::string& GetTempFile() const { return m_strTempFile; }
    COLORREF GetTransparentColor() const { return m_crTransparent; }

protected:
    void OnWindowPosChanging(WINDOWPOS* wp);
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* pDC);
    void OnSysColorChange();
    void OnDestroy();
    void OnTimer(UINT_PTR nIDEvent);

    void CaptureBackground();
    void PlaceVideo();

    DWORD m_dwOptions = 0;
    std::string m_strTempFile;
    CDC m_dcBack;
    CBitmap m_bmpBack;
    // What m_dcBack held before m_bmpBack was selected. It has to be selected back before the
    // bitmap is deleted, as GDI does not delete a bitmap still in use by a context. Members are
    // destroyed in reverse order, so m_bmpBack goes before m_dcBack.
    HGDIOBJ m_oldBack = nullptr;
    // This and the next two are untyped, so the compiler cannot catch a mix-up between them; the
    // code that uses them must cast to the right type.
    void* m_hDrawDib = nullptr;
    void* m_pStream = nullptr;
    void* m_pFrames = nullptr;
    int m_nFrameCount = 0;
    UINT m_nPeriod = 0;
    int m_nCurrentFrame = 0;
    CRect m_rcVideo;
    BOOL m_bLoop = TRUE;
    BOOL m_bPlaying = FALSE;
    BOOL m_bNeedBackground = TRUE;
    COLORREF m_crTransparent = RGB(0, 255, 0);

    DECLARE_MESSAGE_MAP()
};
