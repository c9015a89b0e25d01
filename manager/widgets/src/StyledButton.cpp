/*
 * Implements an owner-drawn push button, check box, menu button or link button, plus a boxed
 * variant of it. Setters store colors, images, font, sounds and a menu or link, and most then
 * invalidate the window. Mouse, focus and style messages maintain the hot, default and checked
 * flags, and DrawItem combines these with the state Windows passes in to paint background, frame,
 * image, caption and focus rectangle in that order. The image step narrows the rectangle later
 * used for the caption, so it must run first. Images passed in as handles become the button's
 * property and are destroyed by it.
 */
#include "widgets/StyledButton.h"

#include <mmsystem.h>

#include <cstring>

BEGIN_MESSAGE_MAP(CStyledButton, CButton)
    ON_WM_MOUSEMOVE()
    ON_WM_MOUSELEAVE()
    ON_WM_KILLFOCUS()
    ON_WM_CANCELMODE()
    ON_WM_ACTIVATE()
    ON_WM_ENABLE()
    ON_WM_SETCURSOR()
    ON_WM_GETDLGCODE()
    ON_MESSAGE(BM_SETSTYLE, OnSetStyle)
    ON_MESSAGE(BM_SETCHECK, OnSetCheck)
    ON_MESSAGE(BM_GETCHECK, OnGetCheck)
    ON_WM_SYSCOLORCHANGE()
    ON_WM_CTLCOLOR_REFLECT()
    ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClicked)
    ON_WM_MEASUREITEM()
    ON_WM_MENUCHAR()
END_MESSAGE_MAP()

CStyledButton::CStyledButton()
{
    ::GetObjectA(::GetStockObject(DEFAULT_GUI_FONT), sizeof(m_lfCaption), &m_lfCaption);
    // The LOGFONT is kept as the master copy of the font settings. SetFontBold, SetFontName and
    // SetFontSize edit it and rebuild the font from it, so changes add up instead of replacing
    // each other.
    m_fntCaption.CreateFontIndirect(&m_lfCaption);
    // No window exists yet, so both calls only fill in members and ask for no repaint.
    SetPushLook(BTNST_PRESSED_LEFTRIGHT, FALSE);
    ResetColors(FALSE);
}

CStyledButton::~CStyledButton()
{
    // Windows does not delete a bitmap while it is selected into a DC. The original bitmap
    // therefore goes back into the memory DC here, before the member destructors release the DC
    // and the snapshot bitmap.
    m_fntCaption.DeleteObject();
    if (m_dcBack.m_hDC && m_pOldBack)
        m_dcBack.SelectObject(m_pOldBack);
    FreeResources();
    if (m_hButtonCursor)
        ::DestroyCursor(m_hButtonCursor);
    m_Menu.DestroyMenu();
}

// Destroys both image slots of both kinds and resets the records, so it can be called repeatedly.
// Both SetIcons and SetFaceBitmaps start with it, which means a button holds icons or bitmaps but
// not the two together.
void CStyledButton::FreeResources(BOOL)
{
    for (IconRecord& icon : m_Icons) {
        if (icon.hIcon)
            ::DestroyIcon(icon.hIcon);
        icon = IconRecord{};
    }
    for (BitmapRecord& bitmap : m_Bitmaps) {
        if (bitmap.hBitmap)
            ::DeleteObject(bitmap.hBitmap);
        if (bitmap.hMask)
            ::DeleteObject(bitmap.hMask);
        bitmap = BitmapRecord{};
    }
}

// Reads the original button type before switching to owner drawing. BS_OWNERDRAW occupies the same
// low four style bits, so once ModifyStyle has run the type can no longer be read from the window
// and lives only in the members.
void CStyledButton::PreSubclassWindow()
{
    DWORD style = GetStyle();
    m_nButtonType = static_cast<int>(style & 0x0F);
    // BS_CHECKBOX is 2 and BS_AUTOCHECKBOX is 3, so both have this bit set and turn the button
    // into a check box. BS_DEFPUSHBUTTON is 1 and does not.
    if (style & 0x02)
        m_bCheckBox = TRUE;
    // The default state is tracked in m_bDefault from here on, because the owner-draw style cannot
    // express it. OnSetStyle updates it and OnGetDlgCode reports it.
    if (m_nButtonType == BS_DEFPUSHBUTTON) {
        m_bDefault = TRUE;
        m_nButtonType = BS_PUSHBUTTON;
    }
    CWnd::ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW, SWP_FRAMECHANGED);
    CButton::PreSubclassWindow();
}

// ---- images -------------------------------------------------------------------------------------

static HICON GreyCopy(HICON hot)
{
    ICONINFO info{};
    if (!::GetIconInfo(hot, &info))
        return nullptr;
    // For an icon, GetIconInfo reports the centre as the hotspot, so doubling it gives the size: a
    // hotspot of 16, 16 means 32 by 32 pixels.
    int w = static_cast<int>(info.xHotspot * 2), h = static_cast<int>(info.yHotspot * 2);
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    HBITMAP grey = ::CreateCompatibleBitmap(screen, w, h);
    HDC src = ::CreateCompatibleDC(screen);
    HGDIOBJ oldSrc = ::SelectObject(src, info.hbmColor);
    HGDIOBJ oldDst = ::SelectObject(dc, grey);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            COLORREF c = ::GetPixel(src, x, y);
            // Black is left alone because the transparent area of an icon's color bitmap is
            // normally black and has to stay so for the mask to work.
            if (c != RGB(0, 0, 0) && c != CLR_INVALID) {
                // The weights add up to 1, so the result stays within a byte. RGB(200, 100, 50)
                // gives 59.8 + 58.7 + 5.7 = 124.2, stored as 124.
                BYTE g = static_cast<BYTE>(0.299 * GetRValue(c) + 0.587 * GetGValue(c) + 0.114 * GetBValue(c));
                c = RGB(g, g, g);
            }
            ::SetPixel(dc, x, y, c == CLR_INVALID ? 0 : c);
        }
    }
    ::SelectObject(src, oldSrc);
    ::SelectObject(dc, oldDst);
    ::DeleteDC(src);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    ICONINFO out{};
    out.fIcon = TRUE;
    out.hbmColor = grey;
    out.hbmMask = info.hbmMask;
    // CreateIconIndirect copies the bitmaps it is given. The grey bitmap and the two that
    // GetIconInfo created still belong to this function and are deleted afterwards.
    HICON result = ::CreateIconIndirect(&out);
    ::DeleteObject(grey);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    return result;
}

// Loads icons by resource id and hands them to the handle overload. The first icon is shown when
// hot or pressed, the second otherwise. An nIconOut of -2 derives the second from the first in
// grey, and 0 leaves it out, in which case the first serves for both states.
DWORD CStyledButton::SetIcons(int nIconIn, int nIconOut)
{
    HINSTANCE module = AfxGetResourceHandle();
    HICON in = static_cast<HICON>(::LoadImageA(module, MAKEINTRESOURCEA(nIconIn), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
    // Without a first icon the button drops its current images and reports success, so an id that
    // loads nothing acts as a way to clear them.
    if (!in) {
        FreeResources();
        return STYLEDBTN_OK;
    }
    HICON out = nullptr;
    if (nIconOut == -2)
        out = GreyCopy(in);
    else if (nIconOut)
        out = static_cast<HICON>(::LoadImageA(module, MAKEINTRESOURCEA(nIconOut), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
    return SetIcons(in, out);
}

// Takes ownership of both handles, also when it fails, so the caller must not destroy them
// afterwards. Either handle may be null, which leaves its slot empty.
DWORD CStyledButton::SetIcons(HICON hIconIn, HICON hIconOut)
{
    FreeResources();
    HICON icons[2] = {hIconIn, hIconOut};
    for (int i = 0; i < 2; ++i) {
        if (!icons[i])
            continue;
        ICONINFO info{};
        // The failing icon is not in m_Icons yet, so it is destroyed by hand. If the first one
        // fails, the second has not been reached and needs the same. If the second fails, the
        // first is already stored and FreeResources destroys it.
        if (!::GetIconInfo(icons[i], &info)) {
            ::DestroyIcon(icons[i]);
            if (i == 0 && hIconOut)
                ::DestroyIcon(hIconOut);
            FreeResources();
            return STYLEDBTN_INVALIDRESOURCE;
        }
        m_Icons[i].hIcon = icons[i];
        m_Icons[i].dwWidth = info.xHotspot * 2;
        m_Icons[i].dwHeight = info.yHotspot * 2;
        // GetIconInfo creates new bitmaps on each call. Only the size is needed here, so they are
        // deleted at once to avoid leaking GDI objects.
        if (info.hbmColor)
            ::DeleteObject(info.hbmColor);
        if (info.hbmMask)
            ::DeleteObject(info.hbmMask);
    }
    if (m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

// Returns a monochrome mask with the transparent color as 1 and other pixels as 0, and also
// changes the source bitmap by painting its transparent pixels black. OnDrawBitmap depends on both
// results: it ANDs the mask onto the target and then ORs the bitmap over it. The caller owns the
// mask.
HBITMAP CStyledButton::CreateBitmapMask(HBITMAP hSourceBitmap, DWORD dwWidth, DWORD dwHeight, COLORREF crTransColor)
{
    HBITMAP mask = ::CreateBitmap(static_cast<int>(dwWidth), static_cast<int>(dwHeight), 1, 1, nullptr);
    if (!mask)
        return nullptr;
    HDC src = ::CreateCompatibleDC(nullptr);
    HDC dst = ::CreateCompatibleDC(nullptr);
    HGDIOBJ oldSrc = ::SelectObject(src, hSourceBitmap);
    HGDIOBJ oldDst = ::SelectObject(dst, mask);
    // Transparent pixels become 1 in the mask, then black in the source.
    ::SetBkColor(src, crTransColor);
    ::BitBlt(dst, 0, 0, static_cast<int>(dwWidth), static_cast<int>(dwHeight), src, 0, 0, SRCCOPY);
    ::SetTextColor(src, RGB(255, 255, 255));
    ::SetBkColor(src, RGB(0, 0, 0));
    ::BitBlt(src, 0, 0, static_cast<int>(dwWidth), static_cast<int>(dwHeight), dst, 0, 0, SRCAND);
    ::SelectObject(src, oldSrc);
    ::SelectObject(dst, oldDst);
    ::DeleteDC(src);
    ::DeleteDC(dst);
    return mask;
}

// Loads bitmaps by resource id and passes them on with their transparent colors. As with icons, a
// first bitmap that does not load clears the images, and an nBitmapOut of 0 leaves the second slot
// empty.
DWORD CStyledButton::SetFaceBitmaps(int nBitmapIn, COLORREF crTransColorIn, int nBitmapOut, COLORREF crTransColorOut)
{
    HINSTANCE module = AfxGetResourceHandle();
    HBITMAP in = static_cast<HBITMAP>(::LoadImageA(module, MAKEINTRESOURCEA(nBitmapIn), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    if (!in) {
        FreeResources();
        return STYLEDBTN_OK;
    }
    HBITMAP out = nullptr;
    if (nBitmapOut)
        out = static_cast<HBITMAP>(::LoadImageA(module, MAKEINTRESOURCEA(nBitmapOut), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    return SetFaceBitmaps(in, crTransColorIn, out, crTransColorOut);
}

// Takes ownership of both bitmaps, also on failure, and modifies their pixels through
// CreateBitmapMask. The first is the hot or pressed image, the second the normal one.
DWORD CStyledButton::SetFaceBitmaps(HBITMAP hBitmapIn, COLORREF crTransColorIn, HBITMAP hBitmapOut, COLORREF crTransColorOut)
{
    FreeResources();
    HBITMAP bitmaps[2] = {hBitmapIn, hBitmapOut};
    COLORREF colors[2] = {crTransColorIn, crTransColorOut};
    for (int i = 0; i < 2; ++i) {
        if (!bitmaps[i])
            continue;
        BITMAP bm{};
        // Stored before the first check that can fail, so that FreeResources also deletes this
        // bitmap on the error paths. Only a second bitmap that the loop has not reached needs
        // deleting separately.
        m_Bitmaps[i].hBitmap = bitmaps[i];
        if (!::GetObjectA(bitmaps[i], sizeof(bm), &bm)) {
            if (i == 0 && hBitmapOut)
                ::DeleteObject(hBitmapOut);
            FreeResources();
            return STYLEDBTN_INVALIDRESOURCE;
        }
        m_Bitmaps[i].dwWidth = static_cast<DWORD>(bm.bmWidth);
        m_Bitmaps[i].dwHeight = static_cast<DWORD>(bm.bmHeight);
        m_Bitmaps[i].crTransparent = colors[i];
        m_Bitmaps[i].hMask = CreateBitmapMask(bitmaps[i], m_Bitmaps[i].dwWidth, m_Bitmaps[i].dwHeight, colors[i]);
        if (!m_Bitmaps[i].hMask) {
            if (i == 0 && hBitmapOut)
                ::DeleteObject(hBitmapOut);
            FreeResources();
            return STYLEDBTN_FAILEDMASK;
        }
    }
    if (m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

// Resizes the button to its first image, the one for the hot state, and removes the margin so that
// the image fills it. Without an image nothing changes. The move is made with SWP_NOREDRAW, so
// repainting is left to the caller.
void CStyledButton::FitToImage()
{
    DWORD w = 0, h = 0;
    if (m_Icons[0].hIcon) {
        w = m_Icons[0].dwWidth;
        h = m_Icons[0].dwHeight;
    } else if (m_Bitmaps[0].hBitmap) {
        w = m_Bitmaps[0].dwWidth;
        h = m_Bitmaps[0].dwHeight;
    } else {
        return;
    }
    m_ptMargin = CPoint(0, 0);
    if (m_hWnd)
        SetWindowPos(nullptr, 0, 0, static_cast<int>(w), static_cast<int>(h),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
}

// ---- settings -----------------------------------------------------------------------------------

DWORD CStyledButton::SetPushLook(BYTE byStyle, BOOL bRepaint)
{
    switch (byStyle) {
    case BTNST_PRESSED_LEFTRIGHT: m_ptPressedOffset = CPoint(1, 1); break;
    case BTNST_PRESSED_TOPBOTTOM: m_ptPressedOffset = CPoint(0, 2); break;
    case BTNST_PRESSED_NONE: m_ptPressedOffset = CPoint(0, 0); break;
    default: return STYLEDBTN_INVALIDPRESSEDSTYLE;
    }
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

DWORD CStyledButton::SetButtonCursor(int nCursorId, BOOL bRepaint)
{
    // The old cursor goes first, so a failed load leaves the button with no cursor of its own and
    // OnSetCursor falls back to the default handling.
    if (m_hButtonCursor)
        ::DestroyCursor(m_hButtonCursor);
    m_hButtonCursor = nullptr;
    if (nCursorId) {
        m_hButtonCursor = static_cast<HCURSOR>(::LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nCursorId),
                                                            IMAGE_CURSOR, 0, 0, LR_DEFAULTCOLOR));
        if (!m_hButtonCursor)
            return STYLEDBTN_INVALIDRESOURCE;
    }
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

DWORD CStyledButton::SetDrawBorder(BOOL bEnable, BOOL bRepaint)
{
    m_bDrawBorder = bEnable;
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

// Turns on transparent painting and discards the saved background. The next paint then takes a
// fresh copy from the parent, unless SetBackgroundFromDC supplies one first.
DWORD CStyledButton::SetTransparent(BOOL bRepaint)
{
    m_bTransparent = TRUE;
    if (m_dcBack.m_hDC) {
        // The original bitmap must be selected back before the deletes, since a bitmap still
        // selected into a DC cannot be deleted.
        m_dcBack.SelectObject(m_pOldBack);
        m_dcBack.DeleteDC();
        m_bmpBack.DeleteObject();
        m_pOldBack = nullptr;
    }
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

// Replaces the saved background with a copy from pDC, which must be laid out like the parent's
// client area. Call SetTransparent first: this method fails while transparency is off, and a later
// SetTransparent throws the copy away.
DWORD CStyledButton::SetBackgroundFromDC(CDC* pDC)
{
    if (!pDC || !m_bTransparent || !m_hWnd)
        return STYLEDBTN_BADPARAM;
    if (m_dcBack.m_hDC) {
        m_dcBack.SelectObject(m_pOldBack);
        m_dcBack.DeleteDC();
        m_bmpBack.DeleteObject();
    }
    CRect window, client;
    GetWindowRect(&window);
    GetClientRect(&client);
    // Turns the button's screen position into parent coordinates, which are then the source offset
    // of the copy. A button 40 pixels right and 10 down in its parent copies from 40, 10.
    if (CWnd* parent = GetParent())
        parent->ScreenToClient(&window);
    m_dcBack.CreateCompatibleDC(pDC);
    m_bmpBack.CreateCompatibleBitmap(*pDC, client.Width(), client.Height());
    m_pOldBack = m_dcBack.SelectObject(&m_bmpBack);
    m_dcBack.BitBlt(0, 0, client.Width(), client.Height(), pDC, window.left, window.top, SRCCOPY);
    return STYLEDBTN_OK;
}

DWORD CStyledButton::SetFlatStyle(BOOL bFlat, BOOL bRepaint)
{
    m_bFlat = bFlat;
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

DWORD CStyledButton::SetImageAlignment(BYTE byAlign, BOOL bRepaint)
{
    // The comparison relies on ST_ALIGN_OVERLAP being the highest alignment value. An alignment
    // added above it would be refused here.
    if (byAlign > ST_ALIGN_OVERLAP)
        return STYLEDBTN_INVALIDALIGN;
    m_nAlign = byAlign;
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

DWORD CStyledButton::SetFlatFocusRect(BOOL bDrawFlatFocus, BOOL bRepaint)
{
    m_bFlatFocus = bDrawFlatFocus;
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

DWORD CStyledButton::ResetColors(BOOL bRepaint)
{
    // Even indices receive the face color and odd ones the text color, so the color constants must
    // keep alternating between background and foreground.
    for (int i = 0; i < BTNST_MAX_COLORS; ++i)
        m_crState[i] = ::GetSysColor(i % 2 == 0 ? COLOR_BTNFACE : COLOR_BTNTEXT);
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

DWORD CStyledButton::SetStateColor(BYTE byColorIndex, COLORREF crColor, BOOL bRepaint)
{
    if (byColorIndex >= BTNST_MAX_COLORS)
        return STYLEDBTN_INVALIDINDEX;
    m_crState[byColorIndex] = crColor;
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

DWORD CStyledButton::GetStateColor(BYTE byColorIndex, COLORREF* crpColor) const
{
    if (byColorIndex >= BTNST_MAX_COLORS)
        return STYLEDBTN_INVALIDINDEX;
    if (crpColor)
        *crpColor = m_crState[byColorIndex];
    return STYLEDBTN_OK;
}

// Lightens or darkens one state color by the same amount in each channel. The shift is cut short
// so that no channel leaves 0 to 255, which preserves the differences between the channels. A
// shift that was cut short is not undone by the opposite offset.
DWORD CStyledButton::ShiftStateColor(BYTE byColorIndex, short shOffset, BOOL bRepaint)
{
    if (byColorIndex >= BTNST_MAX_COLORS)
        return STYLEDBTN_INVALIDINDEX;
    if (shOffset < -255 || shOffset > 255)
        return STYLEDBTN_BADPARAM;
    COLORREF c = m_crState[byColorIndex];
    int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    int shade = shOffset;
    if (shade > 0) {
        // The brightest channel limits a positive shift. RGB(100, 150, 200) with offset 80 has
        // only 55 left above 200, so it becomes RGB(155, 205, 255).
        int top = r > g ? (r > b ? r : b) : (g > b ? g : b);
        if (shade > 255 - top)
            shade = 255 - top;
    } else {
        // The darkest channel limits a negative shift. RGB(100, 150, 200) with offset -120 can
        // drop by only 100 and becomes RGB(0, 50, 100).
        int bottom = r < g ? (r < b ? r : b) : (g < b ? g : b);
        if (-shade > bottom)
            shade = -bottom;
    }
    m_crState[byColorIndex] = RGB(r + shade, g + shade, b + shade);
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

void CStyledButton::SetTipText(int nText, BOOL bActivate)
{
    // If the string cannot be loaded the buffer stays empty, and the text overload then ignores
    // the call and leaves an existing tip as it was.
    char buffer[512] = "";
    ::LoadStringA(AfxGetResourceHandle(), static_cast<UINT>(nText), buffer, sizeof(buffer));
    SetTipText(buffer, bActivate);
}

// Creates the tooltip window on first use, registers the button as its single tool and sets the
// text. It does nothing for null or empty text or before the button has a window.
void CStyledButton::SetTipText(const char* text, BOOL bActivate)
{
    if (!text || !*text || !m_hWnd)
        return;
    if (!m_wndTip.m_hWnd) {
        if (!m_wndTip.Create(this, m_dwTipStyle))
            return;
        m_wndTip.Activate(FALSE);
        // Setting a maximum width makes the tooltip break long text into several lines instead of
        // showing one long line.
        m_wndTip.SetMaxTipWidth(400);
    }
    if (m_wndTip.GetToolCount() == 0) {
        CRect rc;
        GetClientRect(&rc);
        // The tool rectangle is the client area at this moment. Later calls change only the text,
        // so the rectangle does not follow a later resize.
        m_wndTip.AddTool(this, text, &rc, 1);
    }
    m_wndTip.UpdateTipText(text, this, 1);
    m_wndTip.Activate(bActivate);
}

void CStyledButton::ActivateTip(BOOL bEnable)
{
    if (!m_wndTip.m_hWnd || m_wndTip.GetToolCount() == 0)
        return;
    m_wndTip.Activate(bEnable);
}

// The style is read only when the tooltip window is created. Call this before SetTipText and
// before PreTranslateMessage first runs with a live button window, or it has no effect on that
// tooltip.
DWORD CStyledButton::UseBalloonTips(BOOL bUseBalloon)
{
    if (bUseBalloon)
        m_dwTipStyle |= TTS_BALLOON;
    else
        m_dwTipStyle &= ~static_cast<DWORD>(TTS_BALLOON);
    return STYLEDBTN_OK;
}

DWORD CStyledButton::SetLinkTarget(const char* target)
{
    // Clearing first means that a null target removes the link, and a target that is too long
    // leaves the button without one instead of keeping the old one.
    std::memset(m_szLink, 0, sizeof(m_szLink));
    if (!target)
        return STYLEDBTN_OK;
    if (std::strlen(target) >= sizeof(m_szLink))
        return STYLEDBTN_BADPARAM;  // a cut target would open something else
    std::strcpy(m_szLink, target);
    return STYLEDBTN_OK;
}

// Replaces the popup menu shown on a click; an nMenu of 0 just removes it. The toolbar supplies
// the menu's icons and is optional. If menu or toolbar fails to load, the button ends up without a
// menu and without a command target.
DWORD CStyledButton::AttachPopupMenu(UINT nMenu, HWND hParentWnd, BOOL bMenuLook, UINT nToolbarID,
                                     CSize sizeToolbarIcon, COLORREF crToolbarBk, BOOL bRepaint)
{
    m_Menu.DestroyMenu();
    m_hMenuTarget = nullptr;
    m_bMenuShown = FALSE;
    if (nMenu) {
        KelMenu::SetMenuDrawMode(0, bMenuLook ? 1 : 0);
        KelMenu::SetMenuDrawMode(1, bMenuLook ? 1 : 0);
        if (!m_Menu.LoadMenu(nMenu))
            return STYLEDBTN_INVALIDRESOURCE;
        if (nToolbarID) {
            // Background and icon size are set before LoadToolbar so that they are in place when
            // the toolbar's images are loaded.
            m_Menu.SetBitmapBackground(crToolbarBk);
            m_Menu.SetIconSize(sizeToolbarIcon.cx, sizeToolbarIcon.cy);
            if (!m_Menu.LoadToolbar(nToolbarID)) {
                m_Menu.DestroyMenu();
                return STYLEDBTN_INVALIDRESOURCE;
            }
        }
        m_hMenuTarget = hParentWnd;
    }
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

// Sets the message that OnClicked sends just before the menu opens. WPARAM carries a CMenu
// pointer, so the receiving window must be in the same process. A null window switches the
// notification off.
DWORD CStyledButton::SetPopupNotify(HWND hWnd, UINT nMessage, LPARAM lParam)
{
    m_hNotifyWnd = hWnd;
    m_nNotifyMsg = nMessage;
    m_lNotifyParam = lParam;
    return STYLEDBTN_OK;
}

// Slot 1 plays on a click and slot 0 when the mouse enters a flat button. A null sound clears the
// slot. With a module the sound is a resource, otherwise a file name.
DWORD CStyledButton::SetButtonSound(const char* sound, HMODULE hMod, BOOL bClicked, BOOL bAsync)
{
    SoundRecord& slot = m_Sounds[bClicked ? 1 : 0];
    slot = SoundRecord{};
    if (!sound)
        return STYLEDBTN_OK;
    if (hMod) {
        // The resource name is stored as a pointer and not copied, so it must stay valid for as
        // long as this sound is set.
        slot.lpszSound = sound;
        slot.hMod = hMod;
        slot.dwFlags = SND_NODEFAULT | SND_NOWAIT | SND_RESOURCE;
    } else {
        if (std::strlen(sound) >= sizeof(slot.szSound))
            return STYLEDBTN_BADPARAM;  // a cut file name would play another file
        std::strcpy(slot.szSound, sound);
        // Points into the record itself. A plain copy of the record would still refer to the
        // buffer of the original.
        slot.lpszSound = slot.szSound;
        slot.dwFlags = SND_NODEFAULT | SND_NOWAIT | SND_FILENAME;
    }
    // Without SND_ASYNC, PlaySound returns only when the sound has ended, and the click or hover
    // handler waits for it.
    if (bAsync)
        slot.dwFlags |= SND_ASYNC;
    return STYLEDBTN_OK;
}

void CStyledButton::PlaySoundSlot(int slot)
{
    const SoundRecord& s = m_Sounds[slot];
    // The check matters because PlaySound with a null name stops the sound that is currently
    // playing.
    if (s.lpszSound)
        ::PlaySoundA(s.lpszSound, s.hMod, s.dwFlags);
}

// Reduces any nonzero value to 1. On a button that is not a check box the call is ignored but
// still returns success.
DWORD CStyledButton::SetCheckState(int nCheck, BOOL bRepaint)
{
    if (m_bCheckBox) {
        m_nCheckState = nCheck ? 1 : 0;
        if (bRepaint && m_hWnd)
            Invalidate();
    }
    return STYLEDBTN_OK;
}

void CStyledButton::RebuildCaptionFont()
{
    // The old font has to be released first, since an MFC font object can hold only one handle at
    // a time.
    m_fntCaption.DeleteObject();
    m_fntCaption.CreateFontIndirect(&m_lfCaption);
    if (m_hWnd)
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

CStyledButton& CStyledButton::SetFontBold(BOOL bBold)
{
    m_lfCaption.lfWeight = bBold ? FW_BOLD : FW_NORMAL;
    RebuildCaptionFont();
    return *this;
}

CStyledButton& CStyledButton::SetFontName(const char* faceName)
{
    // Zeroing the whole field and copying at most LF_FACESIZE - 1 characters keeps the name
    // terminated, even when a longer one is cut.
    std::memset(m_lfCaption.lfFaceName, 0, sizeof(m_lfCaption.lfFaceName));
    if (faceName)
        std::strncpy(m_lfCaption.lfFaceName, faceName, LF_FACESIZE - 1);
    RebuildCaptionFont();
    return *this;
}

CStyledButton& CStyledButton::SetFontSize(int nSize)
{
    // A negative lfHeight asks for a character height, a positive one for a cell height including
    // internal leading. A size of 12 is stored as -12.
    m_lfCaption.lfHeight = -nSize;
    RebuildCaptionFont();
    return *this;
}

// ---- painting --------------------------------------------------------------------------------------

void CStyledButton::PaintBackground(CDC* pDC)
{
    CRect client;
    GetClientRect(&client);
    if (!m_dcBack.m_hDC) {
        CWnd* parent = GetParent();
        if (!parent)
            return;
        CClientDC parentDC(parent);
        CRect window;
        GetWindowRect(&window);
        parent->ScreenToClient(&window);
        m_dcBack.CreateCompatibleDC(&parentDC);
        m_bmpBack.CreateCompatibleBitmap(parentDC, client.Width(), client.Height());
        m_pOldBack = m_dcBack.SelectObject(&m_bmpBack);
        m_dcBack.BitBlt(0, 0, client.Width(), client.Height(), &parentDC, window.left, window.top, SRCCOPY);
    }
    pDC->BitBlt(0, 0, client.Width(), client.Height(), &m_dcBack, 0, 0, SRCCOPY);
}

// Paints the whole button from the state Windows passes in and the button's own flags. It also
// refreshes m_bPressed, m_bFocused and m_bDisabled, which the paint methods read, so those flags
// hold the state of the latest paint.
void CStyledButton::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    CDC* pDC = CDC::FromHandle(lpDIS->hDC);
    // A checked box keeps the pressed look after release, and a menu button keeps it while its
    // menu is open.
    m_bPressed = (lpDIS->itemState & ODS_SELECTED) != 0;
    if (m_bCheckBox)
        m_bPressed = m_bPressed || m_nCheckState;
    else if (m_bMenuShown)
        m_bPressed = TRUE;
    m_bFocused = (lpDIS->itemState & ODS_FOCUS) != 0;
    m_bDisabled = (lpDIS->itemState & ODS_DISABLED) != 0;

    // This rectangle is shared by face and frame. OnPaintFace may shrink it by a pixel for its
    // black outline, and OnPaintFrame then draws inside that outline. Image, caption and focus use
    // fresh copies of the full rectangle.
    CRect item = lpDIS->rcItem;
    pDC->SetBkMode(TRANSPARENT);
    if (m_bTransparent)
        PaintBackground(pDC);
    else
        OnPaintFace(pDC, &item);
    OnPaintFrame(pDC, &item);

    CString title;
    GetWindowText(title);
    CRect caption = lpDIS->rcItem;
    CRect full = lpDIS->rcItem;
    if (m_Icons[0].hIcon)
        OnDrawIcon(pDC, !title.IsEmpty(), &full, &caption, m_bPressed, m_bDisabled);
    if (m_Bitmaps[0].hBitmap) {
        // Blitting the monochrome mask maps its 1 bits to the background color. They must be white
        // so that the AND step in OnDrawBitmap leaves the surface under transparent pixels
        // unchanged.
        pDC->SetBkColor(RGB(255, 255, 255));
        OnDrawBitmap(pDC, !title.IsEmpty(), &full, &caption, m_bPressed, m_bDisabled);
    }
    if (!title.IsEmpty())
        OnDrawText(pDC, title, &caption, m_bPressed, m_bDisabled);
    if (m_bFocused && (!m_bFlat || m_bFlatFocus)) {
        CRect focus = lpDIS->rcItem;
        focus.DeflateRect(3, 3);
        pDC->DrawFocusRect(&focus);
    }
}

DWORD CStyledButton::OnPaintFace(CDC* pDC, CRect* pRect)
{
    if (!m_bFlat && (m_bFocused || m_bDefault)) {
        CBrush black(RGB(0, 0, 0));
        ::FrameRect(*pDC, pRect, black);
        pRect->DeflateRect(1, 1);
    }
    // Hot or pressed wins over focused, and focused over normal. OnDrawText chooses its text color
    // in the same order, so the two must be changed together.
    COLORREF color = (m_bHot || m_bPressed) ? m_crState[BTNST_COLOR_BK_IN]
                     : m_bFocused           ? m_crState[BTNST_COLOR_BK_FOCUS]
                                            : m_crState[BTNST_COLOR_BK_OUT];
    CBrush brush(color);
    pDC->FillRect(pRect, brush);
    return STYLEDBTN_OK;
}

DWORD CStyledButton::OnPaintFrame(CDC* pDC, CRect* pRect)
{
    if (m_bPressed) {
        if (!m_bFlat) {
            CBrush shadow(::GetSysColor(COLOR_BTNSHADOW));
            ::FrameRect(*pDC, pRect, shadow);
        } else if (m_bDrawBorder) {
            pDC->Draw3dRect(pRect, ::GetSysColor(COLOR_BTNSHADOW), ::GetSysColor(COLOR_BTNHILIGHT));
        }
    } else if (!m_bFlat) {
        // Each pair of strokes forms half of a raised edge. LineTo leaves out its end point, hence
        // the coordinates one past the corner. For a rectangle from 0, 0 to 80, 24 the dark line
        // runs from 0, 23 to 79, 23 and up to 79, -1, so its last pixel is at 79, 0.
        int L = pRect->left, T = pRect->top, R = pRect->right, B = pRect->bottom;
        struct Line {
            int color;
            POINT a, b, c;
        } lines[4] = {
            {COLOR_BTNHILIGHT, {L, B - 1}, {L, T}, {R, T}},
            {COLOR_3DLIGHT, {L + 1, B - 1}, {L + 1, T + 1}, {R, T + 1}},
            {COLOR_3DDKSHADOW, {L, B - 1}, {R - 1, B - 1}, {R - 1, T - 1}},
            {COLOR_BTNSHADOW, {L + 1, B - 2}, {R - 2, B - 2}, {R - 2, T}},
        };
        // Order matters at the shared corners: the dark lines come last and cover the ends of the
        // light ones.
        for (const Line& line : lines) {
            CPen pen(PS_SOLID, 1, ::GetSysColor(line.color));
            HGDIOBJ old = pDC->SelectObject(&pen);
            pDC->MoveTo(line.a.x, line.a.y);
            pDC->LineTo(line.b.x, line.b.y);
            pDC->LineTo(line.c.x, line.c.y);
            pDC->SelectObject(old);
        }
    } else if (m_bHot && m_bDrawBorder) {
        pDC->Draw3dRect(pRect, ::GetSysColor(COLOR_BTNHILIGHT), ::GetSysColor(COLOR_BTNSHADOW));
    }
    return STYLEDBTN_OK;
}

// Computes where the image goes and, if there is a caption, cuts the image's space out of the
// caption rectangle. Only the top left corner of rpImage is fitted to the image; its right and
// bottom come from the item.
void CStyledButton::PrepareImageRect(BOOL bHasTitle, RECT* rpItem, CRect* rpTitle, BOOL bIsPressed, DWORD dwWidth,
                                     DWORD dwHeight, CRect* rpImage)
{
    // Signed values are needed for images larger than the button. An image 32 wide on an item 20
    // wide gives (20 - 32) / 2 = -6 and is cropped evenly, while unsigned arithmetic would wrap to
    // a huge offset.
    int w = static_cast<int>(dwWidth), h = static_cast<int>(dwHeight);
    rpImage->CopyRect(rpItem);
    CRect client;
    GetClientRect(&client);
    switch (m_nAlign) {
    case ST_ALIGN_HORIZ:
        if (!bHasTitle) {
            rpImage->left += (rpImage->Width() - w) / 2;
        } else {
            // With a margin of 4 and an image 16 wide, the image starts at 4 and the caption at
            // 20. Without a caption the same image is centred, on an item 100 wide at 42.
            rpImage->left += m_ptMargin.x;
            rpTitle->left += w + m_ptMargin.x;
        }
        rpImage->top += (rpImage->Height() - h) / 2;
        break;
    case ST_ALIGN_HORIZ_RIGHT:
        if (!bHasTitle) {
            rpImage->left += (rpImage->Width() - w) / 2;
        } else {
            // The right edge is computed first because Width still depends on the old left edge.
            // For an item 100 wide, an image of 16 and a margin of 4, the caption spans 4 to 80
            // and the image starts at 80.
            rpTitle->right = rpTitle->Width() - w - m_ptMargin.x;
            rpTitle->left = m_ptMargin.x;
            rpImage->left = client.right - w - m_ptMargin.x;
            rpImage->top += (rpImage->Height() - h) / 2;
        }
        break;
    case ST_ALIGN_VERT:
        rpImage->left += (rpImage->Width() - w) / 2;
        if (!bHasTitle) {
            rpImage->top += (rpImage->Height() - h) / 2;
        } else {
            rpImage->top = m_ptMargin.y;
            rpTitle->top += h;
        }
        break;
    // Other alignments leave both rectangles alone, so the image starts at the item's top left
    // corner and the caption is drawn over it.
    default:
        break;
    }
    // A check box stays pressed while checked, so shifting it would leave its image permanently
    // off position. OnDrawText makes the same exception.
    if (bIsPressed && !m_bCheckBox)
        rpImage->OffsetRect(m_ptPressedOffset.x, m_ptPressedOffset.y);
}

// Returns slot 0 for the hot or pressed image and slot 1 for the normal one if it exists. For a
// check box only the pressed state counts, so the picture shows whether it is checked and does not
// change on hover.
int CStyledButton::ChooseImage(BOOL bIsPressed) const
{
    bool hot = m_bCheckBox ? bIsPressed != 0 : (bIsPressed || m_bHot);
    if (hot)
        return 0;
    return (m_Icons[1].hIcon || m_Bitmaps[1].hBitmap) ? 1 : 0;
}

DWORD CStyledButton::OnDrawIcon(CDC* pDC, BOOL bHasTitle, CRect* rpItem, CRect* rpCaption, BOOL bIsPressed, BOOL bIsDisabled)
{
    int index = ChooseImage(bIsPressed);
    if (!m_Icons[index].hIcon)
        index = 0;
    CRect image;
    PrepareImageRect(bHasTitle, rpItem, rpCaption, bIsPressed, m_Icons[index].dwWidth, m_Icons[index].dwHeight, &image);
    ::DrawStateA(*pDC, nullptr, nullptr, reinterpret_cast<LPARAM>(m_Icons[index].hIcon), 0, image.left, image.top,
                 image.Width(), image.Height(), DST_ICON | (bIsDisabled ? DSS_DISABLED : DSS_NORMAL));
    return STYLEDBTN_OK;
}

DWORD CStyledButton::OnDrawBitmap(CDC* pDC, BOOL bHasTitle, CRect* rpItem, CRect* rpCaption, BOOL bIsPressed, BOOL bIsDisabled)
{
    int index = ChooseImage(bIsPressed);
    if (!m_Bitmaps[index].hBitmap)
        index = 0;
    const BitmapRecord& bm = m_Bitmaps[index];
    int w = static_cast<int>(bm.dwWidth), h = static_cast<int>(bm.dwHeight);
    CRect image;
    PrepareImageRect(bHasTitle, rpItem, rpCaption, bIsPressed, bm.dwWidth, bm.dwHeight, &image);
    CDC source;
    source.CreateCompatibleDC(pDC);
    if (!bIsDisabled) {
        // The mask blackens the opaque area and keeps the rest; ORing the bitmap then fills the
        // black area, while its own black transparent pixels add nothing.
        HGDIOBJ old = source.SelectObject(bm.hMask);
        pDC->BitBlt(image.left, image.top, w, h, &source, 0, 0, SRCAND);
        source.SelectObject(bm.hBitmap);
        pDC->BitBlt(image.left, image.top, w, h, &source, 0, 0, SRCPAINT);
        source.SelectObject(old);
    } else {
        CDC work;
        work.CreateCompatibleDC(pDC);
        CBitmap workBitmap;
        workBitmap.CreateCompatibleBitmap(*pDC, w, h);
        HGDIOBJ oldWork = work.SelectObject(&workBitmap);
        // A new compatible bitmap has undefined contents. Filling it with white gives the
        // transparent area a defined color before the image is composed on it.
        work.FillSolidRect(0, 0, w, h, RGB(255, 255, 255));
        HGDIOBJ old = source.SelectObject(bm.hMask);
        work.BitBlt(0, 0, w, h, &source, 0, 0, SRCAND);
        source.SelectObject(bm.hBitmap);
        work.BitBlt(0, 0, w, h, &source, 0, 0, SRCPAINT);
        source.SelectObject(old);
        // The bitmap must leave this DC before DrawState gets it, since a bitmap can be selected
        // into only one DC at a time.
        work.SelectObject(oldWork);
        ::DrawStateA(*pDC, nullptr, nullptr, reinterpret_cast<LPARAM>(static_cast<HBITMAP>(workBitmap)), 0,
                     image.left, image.top, w, h, DST_BITMAP | DSS_DISABLED);
    }
    return STYLEDBTN_OK;
}

DWORD CStyledButton::OnDrawText(CDC* pDC, const CString& caption, CRect* rpCaption, BOOL bIsPressed, BOOL bIsDisabled)
{
    if (bIsPressed && !m_bCheckBox)
        rpCaption->OffsetRect(m_ptPressedOffset.x, m_ptPressedOffset.y);
    HGDIOBJ old = pDC->SelectObject(&m_fntCaption);
    CRect centre = *rpCaption;
    // DT_CALCRECT draws nothing and only shrinks the rectangle to the wrapped text, which is then
    // centred by hand because DT_VCENTER works for single lines only. Text of 60 by 14 in an area
    // of 100 by 24 moves by 20 and 5.
    pDC->DrawText(caption, &centre, DT_WORDBREAK | DT_CENTER | DT_CALCRECT);
    centre.OffsetRect((rpCaption->Width() - centre.Width()) / 2, (rpCaption->Height() - centre.Height()) / 2);
    if (bIsDisabled) {
        // A light copy one pixel down and right, with a darker copy over it, gives the etched look
        // of disabled text.
        centre.OffsetRect(1, 1);
        pDC->SetTextColor(::GetSysColor(COLOR_3DHILIGHT));
        pDC->DrawText(caption, &centre, DT_WORDBREAK | DT_CENTER);
        centre.OffsetRect(-1, -1);
        pDC->SetTextColor(::GetSysColor(COLOR_3DSHADOW));
        pDC->DrawText(caption, &centre, DT_WORDBREAK | DT_CENTER);
    } else {
        int fg, bg;
        if (m_bHot || bIsPressed) {
            fg = BTNST_COLOR_FG_IN;
            bg = BTNST_COLOR_BK_IN;
        } else if (m_bFocused) {
            fg = BTNST_COLOR_FG_FOCUS;
            bg = BTNST_COLOR_BK_FOCUS;
        } else {
            fg = BTNST_COLOR_FG_OUT;
            bg = BTNST_COLOR_BK_OUT;
        }
        pDC->SetTextColor(m_crState[fg]);
        pDC->SetBkColor(m_crState[bg]);
        pDC->DrawText(caption, &centre, DT_WORDBREAK | DT_CENTER);
    }
    pDC->SelectObject(old);
    return STYLEDBTN_OK;
}

// ---- mouse and messages -----------------------------------------------------------------------------

void CStyledButton::EndHover()
{
    if (m_bFlat && m_bHot) {
        m_bHot = FALSE;
        Invalidate();
    }
}

// Starts the hot state of a flat button, with sound and leave tracking, and ends it when the
// pointer is elsewhere. Other buttons do not become hot here.
void CStyledButton::OnMouseMove(UINT nFlags, CPoint point)
{
    CButton::OnMouseMove(nFlags, point);
    CPoint screen = point;
    ClientToScreen(&screen);
    // While the button has the mouse captured, moves arrive even from outside it, so the window
    // under the pointer has to be looked up.
    HWND under = ::WindowFromPoint(screen);
    // A drag that began elsewhere must not light up the button. This also means that a pressed
    // button dragged off and back stays unlit until the mouse moves over it with the left button
    // up.
    if ((nFlags & MK_LBUTTON) && !m_bHot)
        return;
    if (!m_bFlat)
        return;
    bool over = under == m_hWnd && (m_bTrackInactive || ::GetActiveWindow() != nullptr);
    if (over) {
        if (!m_bHot) {
            m_bHot = TRUE;
            Invalidate();
            PlaySoundSlot(0);
            // Leave tracking ends once WM_MOUSELEAVE has been delivered, so it is requested anew
            // each time the button becomes hot.
            TRACKMOUSEEVENT tme{};
            tme.cbSize = sizeof(tme);
            tme.dwFlags = TME_LEAVE;
            tme.hwndTrack = m_hWnd;
            _TrackMouseEvent(&tme);
        }
    } else {
        EndHover();
    }
}

LRESULT CStyledButton::OnMouseLeave(WPARAM, LPARAM)
{
    EndHover();
    return 0;
}

void CStyledButton::OnKillFocus(CWnd* pNewWnd)
{
    CButton::OnKillFocus(pNewWnd);
    EndHover();
}

void CStyledButton::OnCancelMode()
{
    CButton::OnCancelMode();
    EndHover();
}

void CStyledButton::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
{
    CButton::OnActivate(nState, pWndOther, bMinimized);
    if (nState == WA_INACTIVE)
        EndHover();
}

void CStyledButton::OnEnable(BOOL bEnable)
{
    CButton::OnEnable(bEnable);
    if (!bEnable) {
        CWnd* parent = GetParent();
        if (parent) {
            CWnd* next = parent->GetNextDlgTabItem(this);
            // A disabled window receives no keyboard input, so focus has to go elsewhere.
            // GetNextDlgTabItem can return this same button when there is no other tab stop, and
            // then the parent takes the focus.
            if (next && next->m_hWnd != m_hWnd)
                next->SetFocus();
            else
                parent->SetFocus();
        }
        EndHover();
    }
}

BOOL CStyledButton::OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message)
{
    if (m_hButtonCursor) {
        ::SetCursor(m_hButtonCursor);
        // Returning TRUE stops further processing, which would otherwise put the standard cursor
        // back.
        return TRUE;
    }
    return CButton::OnSetCursor(pWnd, nHitTest, message);
}

// The dialog manager asks for this code to find the default button. The window style says
// owner-draw, so the answer must come from m_bDefault.
UINT CStyledButton::OnGetDlgCode()
{
    UINT code = CButton::OnGetDlgCode();
    code |= m_bDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON;
    return code;
}

// Dialogs send BM_SETSTYLE when the default button changes. Passing the type on unchanged would
// overwrite BS_OWNERDRAW and end the custom painting. A type of 1 therefore sets m_bDefault and is
// forwarded as 0x0B, with the higher bits kept.
LRESULT CStyledButton::OnSetStyle(WPARAM wParam, LPARAM lParam)
{
    UINT type = static_cast<UINT>(wParam) & 0x0F;
    if (type == BS_DEFPUSHBUTTON)
        m_bDefault = TRUE;
    else if (type == BS_PUSHBUTTON)
        m_bDefault = FALSE;
    return DefWindowProc(BM_SETSTYLE, (wParam & ~static_cast<WPARAM>(0x0F)) | BS_OWNERDRAW, lParam);
}

LRESULT CStyledButton::OnSetCheck(WPARAM wParam, LPARAM)
{
    if (m_bCheckBox) {
        // The indeterminate state is treated as checked, so OnGetCheck cannot report it back as a
        // separate value.
        m_nCheckState = (wParam == BST_CHECKED || wParam == BST_INDETERMINATE) ? 1 : 0;
        Invalidate();
    }
    return 0;
}

LRESULT CStyledButton::OnGetCheck(WPARAM, LPARAM)
{
    return m_nCheckState;
}

void CStyledButton::OnSysColorChange()
{
    CButton::OnSysColorChange();
    if (m_dcBack.m_hDC) {
        m_dcBack.SelectObject(m_pOldBack);
        m_dcBack.DeleteDC();
        m_bmpBack.DeleteObject();
        m_pOldBack = nullptr;
    }
    // This also discards colors set through SetStateColor or ShiftStateColor, so custom colors
    // have to be applied again after a system color change.
    ResetColors(FALSE);
    Invalidate();
}

HBRUSH CStyledButton::CtlColor(CDC*, UINT)
{
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

// Performs the button's own action: toggle the check state, else show the menu, else open the
// link. Returning FALSE lets the parent receive BN_CLICKED as well, after this action has
// finished.
BOOL CStyledButton::OnClicked()
{
    SetFocus();
    PlaySoundSlot(1);
    if (m_bCheckBox) {
        m_nCheckState = !m_nCheckState;
        Invalidate();
    } else if (m_Menu.m_hMenu) {
        CRect rc;
        GetWindowRect(&rc);
        // TrackPopupMenuEx does not return until the menu closes. The flag is set beforehand so
        // that the repaint during that time shows the button pressed, and it is cleared on both
        // paths below.
        m_bMenuShown = TRUE;
        Invalidate();
        CMenu* popup = m_Menu.GetSubMenu(0);
        if (popup) {
            // Sent and not posted, so the receiver can adjust the menu items before the menu
            // appears.
            if (m_hNotifyWnd)
                ::SendMessageA(m_hNotifyWnd, m_nNotifyMsg, reinterpret_cast<WPARAM>(popup), m_lNotifyParam);
            UINT command = static_cast<UINT>(::TrackPopupMenuEx(
                popup->m_hMenu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD, rc.left, rc.bottom,
                m_hWnd, nullptr));
            m_bMenuShown = FALSE;
            Invalidate();
            // TPM_RETURNCMD yields the chosen command, or 0 if the menu was dismissed. Posting it
            // lets this click handler finish before the target acts on the command.
            if (command)
                ::PostMessageA(m_hMenuTarget, WM_COMMAND, MAKEWPARAM(command, 0), 0);
        } else {
            m_bMenuShown = FALSE;
            Invalidate();
        }
    } else if (m_szLink[0]) {
        SHELLEXECUTEINFOA info{};
        info.cbSize = sizeof(info);
        // Suppresses the system's error message box if the target cannot be opened.
        info.fMask = SEE_MASK_FLAG_NO_UI;
        info.lpVerb = "open";
        info.lpFile = m_szLink;
        info.nShow = SW_SHOWMAXIMIZED;
        ::ShellExecuteExA(&info);
    }
    return FALSE;
}

// The button owns the popup while it is shown, so size requests for owner-drawn menu items arrive
// here and are passed to the menu object.
void CStyledButton::OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT lpMIS)
{
    if (lpMIS->CtlType == ODT_MENU && m_Menu.m_hMenu) {
        m_Menu.MeasureItem(lpMIS);
        return;
    }
    CButton::OnMeasureItem(nIDCtl, lpMIS);
}

// Gives keyboard shortcuts in the menu to KelMenu if it recognises the menu, since the system
// cannot match letters against owner-drawn items by itself.
LRESULT CStyledButton::OnMenuChar(UINT nChar, UINT nFlags, CMenu* pMenu)
{
    if (pMenu && KelMenu::IsMenu(pMenu->m_hMenu))
        return KelMenu::FindKeyboardShortcut(nChar, nFlags, pMenu);
    return CButton::OnMenuChar(nChar, nFlags, pMenu);
}

// Feeds messages to the tooltip, creating it if necessary. Created here it has no tool and is
// inactive until SetTipText fills it.
BOOL CStyledButton::PreTranslateMessage(MSG* pMsg)
{
    if (!m_wndTip.m_hWnd && m_hWnd) {
        if (m_wndTip.Create(this, m_dwTipStyle)) {
            m_wndTip.Activate(FALSE);
            m_wndTip.SetMaxTipWidth(400);
        }
    }
    if (m_wndTip.m_hWnd)
        m_wndTip.RelayEvent(pMsg);
    // The second press of a quick double click becomes an ordinary press, so rapid clicking counts
    // each click.
    if (pMsg->message == WM_LBUTTONDBLCLK && pMsg->hwnd == m_hWnd)
        pMsg->message = WM_LBUTTONDOWN;
    return CButton::PreTranslateMessage(pMsg);
}

// ---- the box button -------------------------------------------------------------------------------------

CBoxButton::CBoxButton() = default;
CBoxButton::~CBoxButton() = default;

DWORD CBoxButton::SetRoundRight(BOOL bRoundRight, BOOL bRepaint)
{
    m_bRoundRight = bRoundRight;
    if (bRepaint && m_hWnd)
        Invalidate();
    return STYLEDBTN_OK;
}

// Uses the normal face while idle. When hot or pressed it draws a filled box with a black outline
// instead, without the base method's focus outline or inward shrink.
DWORD CBoxButton::OnPaintFace(CDC* pDC, CRect* pRect)
{
    if (!m_bHot && !m_bPressed)
        return CStyledButton::OnPaintFace(pDC, pRect);
    CBrush brush(m_crState[BTNST_COLOR_BK_IN]);
    CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ oldBrush = pDC->SelectObject(&brush);
    HGDIOBJ oldPen = pDC->SelectObject(&pen);
    if (!m_bRoundRight) {
        pDC->Rectangle(pRect);
    } else {
        CRect box = *pRect;
        // Moves the left rounded corners out of view, so only the right side looks round. Corners
        // of 12 by 12 reach 6 pixels inward; for a rectangle starting at 0 the left ones cover -10
        // to -4 and are clipped. The one-pixel rectangle below then draws the missing straight
        // left edge.
        box.left -= 10;
        pDC->RoundRect(&box, CPoint(12, 12));
        pDC->Rectangle(pRect->left, pRect->top, pRect->left + 1, pRect->bottom);
    }
    pDC->SelectObject(oldBrush);
    pDC->SelectObject(oldPen);
    return STYLEDBTN_OK;
}

// Draws nothing, so this button has no raised or sunken edge; its outline comes from OnPaintFace.
DWORD CBoxButton::OnPaintFrame(CDC*, CRect*)
{
    return STYLEDBTN_OK;
}
