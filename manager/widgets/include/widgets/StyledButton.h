// Zantelo's general owner-drawn push button: state colours or the parent's
// pixels as background, a border, an icon or a masked bitmap, the caption,
// hover highlighting for flat buttons, its own cursor, a popup menu, a
// tooltip, a link and sounds.
#pragma once

#include "widgets/KelMenu.h"

#include <zvafx/afx.h>

// Result codes.
#define STYLEDBTN_OK 0
// Success is 0 and each failure is nonzero, so a result can be tested directly as an error flag.
#define STYLEDBTN_INVALIDRESOURCE 1
#define STYLEDBTN_FAILEDMASK 2
#define STYLEDBTN_INVALIDINDEX 3
#define STYLEDBTN_INVALIDALIGN 4
#define STYLEDBTN_BADPARAM 5
#define STYLEDBTN_INVALIDPRESSEDSTYLE 6

class CStyledButton : public CButton {
public:
    enum { ST_ALIGN_HORIZ = 0, ST_ALIGN_VERT = 1, ST_ALIGN_HORIZ_RIGHT = 2, ST_ALIGN_OVERLAP = 3 };
    // The colours come in background and foreground pairs for three states. BTNST_MAX_COLORS comes
    // out as 6 and sizes m_crState, so a new colour must go before it.
    enum { BTNST_COLOR_BK_IN = 0, BTNST_COLOR_FG_IN, BTNST_COLOR_BK_OUT, BTNST_COLOR_FG_OUT, BTNST_COLOR_BK_FOCUS,
           BTNST_COLOR_FG_FOCUS, BTNST_MAX_COLORS };
    // These values, 99 included, fit the BYTE that SetPushLook takes.
    enum { BTNST_PRESSED_LEFTRIGHT = 0, BTNST_PRESSED_TOPBOTTOM = 1, BTNST_PRESSED_NONE = 99 };

    CStyledButton();
    ~CStyledButton() override;

    DWORD SetIcons(int nIconIn, int nIconOut);
    // Overload choice depends on how "nothing" is written: SetIcons(0, 0) calls the
    // resource-number version, while SetIcons(nullptr, nullptr) calls this one.
    DWORD SetIcons(HICON hIconIn, HICON hIconOut);
    DWORD SetFaceBitmaps(int nBitmapIn, COLORREF crTransColorIn, int nBitmapOut = 0, COLORREF crTransColorOut = 0);
    DWORD SetFaceBitmaps(HBITMAP hBitmapIn, COLORREF crTransColorIn, HBITMAP hBitmapOut = nullptr, COLORREF crTransColorOut = 0);
    DWORD SetPushLook(BYTE byStyle, BOOL bRepaint = TRUE);
    DWORD SetButtonCursor(int nCursorId = 0, BOOL bRepaint = TRUE);
    DWORD SetDrawBorder(BOOL bEnable = TRUE, BOOL bRepaint = TRUE);
    DWORD SetTransparent(BOOL bRepaint = FALSE);
    DWORD SetBackgroundFromDC(CDC* pDC);
    void FitToImage();

    // Present but unused by the windows.
    DWORD SetFlatStyle(BOOL bFlat = TRUE, BOOL bRepaint = TRUE);
    DWORD SetImageAlignment(BYTE byAlign, BOOL bRepaint = TRUE);
    DWORD SetFlatFocusRect(BOOL bDrawFlatFocus, BOOL bRepaint = FALSE);
    // Only stores the flag. Unlike the setters with a bRepaint argument, it neither repaints nor
    // gives a result code.
    void SetTrackInactive(BOOL bTrack) { m_bTrackInactive = bTrack; }
    DWORD ResetColors(BOOL bRepaint = TRUE);
    DWORD SetStateColor(BYTE byColorIndex, COLORREF crColor, BOOL bRepaint = TRUE);
    DWORD GetStateColor(BYTE byColorIndex, COLORREF* crpColor) const;
    DWORD ShiftStateColor(BYTE byColorIndex, short shOffset, BOOL bRepaint = TRUE);
    void SetTipText(int nText, BOOL bActivate = TRUE);
    // A literal 0 as the text selects the int overload above, so write nullptr to reach this one.
    void SetTipText(const char* text, BOOL bActivate = TRUE);
    void ActivateTip(BOOL bEnable = TRUE);
    DWORD UseBalloonTips(BOOL bUseBalloon = TRUE);
    BOOL IsDefaultButton() const { return m_bDefault; }
    DWORD SetLinkTarget(const char* target = nullptr);
    DWORD AttachPopupMenu(UINT nMenu, HWND hParentWnd, BOOL bMenuLook = TRUE, UINT nToolbarID = 0,
                          CSize sizeToolbarIcon = CSize(16, 16), COLORREF crToolbarBk = RGB(255, 0, 255),
                          BOOL bRepaint = TRUE);
    DWORD SetPopupNotify(HWND hWnd, UINT nMessage, LPARAM lParam);
    DWORD SetButtonSound(const char* sound, HMODULE hMod = nullptr, BOOL bClicked = FALSE, BOOL bAsync = TRUE);
    DWORD SetCheckState(int nCheck, BOOL bRepaint = TRUE);
    int GetCheckState() const { return m_nCheckState; }
    // The font setters return a button reference instead of a result code, which lets calls be
    // chained but leaves no way to report a failure.
    CStyledButton& SetFontBold(BOOL bBold);
    CStyledButton& SetFontName(const char* faceName);
    CStyledButton& SetFontSize(int nSize);

    BOOL IsHot() const { return m_bHot; }
    BOOL IsTransparent() const { return m_bTransparent; }
    CPoint GetPressedOffset() const { return m_ptPressedOffset; }

    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;
    // The drawing steps are separate virtual methods so that a derived button can replace one and
    // inherit the others. CBoxButton replaces just the face and the frame, and an override must
    // keep this exact signature.
    virtual DWORD OnPaintFace(CDC* pDC, CRect* pRect);
    virtual DWORD OnPaintFrame(CDC* pDC, CRect* pRect);
    virtual DWORD OnDrawIcon(CDC* pDC, BOOL bHasTitle, CRect* rpItem, CRect* rpCaption, BOOL bIsPressed, BOOL bIsDisabled);
    virtual DWORD OnDrawBitmap(CDC* pDC, BOOL bHasTitle, CRect* rpItem, CRect* rpCaption, BOOL bIsPressed, BOOL bIsDisabled);
    virtual DWORD OnDrawText(CDC* pDC, const CString& caption, CRect* rpCaption, BOOL bIsPressed, BOOL bIsDisabled);

    void OnMouseMove(UINT nFlags, CPoint point);
    LRESULT OnMouseLeave(WPARAM, LPARAM);
    void OnKillFocus(CWnd* pNewWnd);
    void OnCancelMode();
    void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    void OnEnable(BOOL bEnable);
    BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
    UINT OnGetDlgCode();
    LRESULT OnSetStyle(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetCheck(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetCheck(WPARAM wParam, LPARAM lParam);
    void OnSysColorChange();
    HBRUSH CtlColor(CDC* pDC, UINT nCtlColor);
    BOOL OnClicked();
    void OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT lpMIS);
    LRESULT OnMenuChar(UINT nChar, UINT nFlags, CMenu* pMenu);

    void EndHover();
    void FreeResources(BOOL bCheckForNull = TRUE);
    void RebuildCaptionFont();
    void PrepareImageRect(BOOL bHasTitle, RECT* rpItem, CRect* rpTitle, BOOL bIsPressed, DWORD dwWidth,
                          DWORD dwHeight, CRect* rpImage);
    int ChooseImage(BOOL bIsPressed) const;
    HBITMAP CreateBitmapMask(HBITMAP hSourceBitmap, DWORD dwWidth, DWORD dwHeight, COLORREF crTransColor);
    void PaintBackground(CDC* pDC);
    void PlaySoundSlot(int slot);

    // A GDI font cannot be altered once created. The description is kept next to it so that one
    // attribute can be changed and the font built anew without losing the others.
    LOGFONTA m_lfCaption{};
    CFont m_fntCaption;
    CPoint m_ptMargin{3, 3};
    // One pixel right and one down, the classic shift of a pressed button's contents.
    CPoint m_ptPressedOffset{1, 1};
    BOOL m_bDrawBorder = TRUE;
    BOOL m_bFlat = TRUE;
    BOOL m_bHot = FALSE;
    BOOL m_bTransparent = FALSE;
    BOOL m_bPressed = FALSE;
    BOOL m_bFocused = FALSE;
    BOOL m_bDisabled = FALSE;
    BOOL m_bDefault = FALSE;
    BOOL m_bCheckBox = FALSE;
    BYTE m_nAlign = ST_ALIGN_HORIZ;
    BOOL m_bFlatFocus = FALSE;
    // Indexed by the BTNST_COLOR_ values. The braces zero every entry, which is black, so real
    // colours have to be stored before the first drawing.
    COLORREF m_crState[BTNST_MAX_COLORS]{};
    HWND m_hMenuTarget = nullptr;
    BOOL m_bMenuShown = FALSE;
    KelMenu m_Menu;
    HCURSOR m_hButtonCursor = nullptr;
    CToolTipCtrl m_wndTip;
    CDC m_dcBack;
    CBitmap m_bmpBack;
    // The object that was in m_dcBack before m_bmpBack was selected. It must be selected back
    // before the bitmap is deleted, because GDI does not delete a bitmap that is still selected
    // into a DC.
    HGDIOBJ m_pOldBack = nullptr;
    BOOL m_bTrackInactive = TRUE;
    int m_nCheckState = 0;
    int m_nButtonType = 15;
    DWORD m_dwTipStyle = 0;
    // Room for 259 characters and the terminator, so a longer target has to be cut or refused
    // before it is copied in.
    char m_szLink[260] = "";

    // Two records, matching the pair that SetIcons takes. The size is stored with the handle,
    // which spares a query at each drawing.
    struct IconRecord {
        HICON hIcon = nullptr;
        DWORD dwWidth = 0;
        DWORD dwHeight = 0;
    } m_Icons[2];
    // The handles are plain values with no destructor. Overwriting a record releases nothing, so
    // an owned bitmap or mask must be deleted first.
    struct BitmapRecord {
        HBITMAP hBitmap = nullptr;
        DWORD dwWidth = 0;
        DWORD dwHeight = 0;
        HBITMAP hMask = nullptr;
        COLORREF crTransparent = 0;
    } m_Bitmaps[2];

    HWND m_hNotifyWnd = nullptr;
    UINT m_nNotifyMsg = 0;
    LPARAM m_lNotifyParam = 0;

    // A memberwise copy would carry lpszSound over unchanged, so a pointer into szSound would
    // still refer to the buffer of the record it came from.
    struct SoundRecord {
        char szSound[260] = "";
        LPCSTR lpszSound = nullptr;
        HMODULE hMod = nullptr;
        DWORD dwFlags = 0;
    } m_Sounds[2];

    DECLARE_MESSAGE_MAP()
};

// A styled button that marks its hot and pressed states with a box and
// never draws a border.
class CBoxButton : public CStyledButton {
public:
    CBoxButton();
    ~CBoxButton() override;

    DWORD SetRoundRight(BOOL bRoundRight, BOOL bRepaint = TRUE);

protected:
    // Replaces the face step of the base's drawing. Icon, bitmap and text steps are inherited as
    // they are.
    DWORD OnPaintFace(CDC* pDC, CRect* pRect) override;
    DWORD OnPaintFrame(CDC* pDC, CRect* pRect) override;

    BOOL m_bRoundRight = FALSE;
};
