/*
 * Holds three independent windows: an owner-drawn button painted from bitmaps, a dialog with a
 * bitmap behind its controls, and a player for AVI resources. Each composes its picture in a
 * memory DC and copies it to the screen in one step, which prevents flicker. Button and dialog can
 * shape their window by a region; they keep the original and hand the window a copy. The player
 * must be opened before it can play: Open prepares stream, frame decoder and timing, a timer
 * advances the frame number, and OnPaint draws that frame over a captured background.
 */
#include "widgets/DormantSkin.h"

#include <vfw.h>

#include <cstdio>
#include <vector>

// ---- skinned button ---------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CSkinButton, CButton)
    ON_WM_ERASEBKGND()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_KILLFOCUS()
    ON_WM_KEYDOWN()
    ON_WM_MOUSELEAVE()
    ON_MESSAGE(BM_SETCHECK, OnSetCheck)
    ON_MESSAGE(BM_GETCHECK, OnGetCheck)
    ON_MESSAGE(WM_SKINBUTTON_UNCHECK, OnUncheck)
END_MESSAGE_MAP()

CSkinButton::CSkinButton() : m_crText(::GetSysColor(COLOR_BTNTEXT)) {}

// m_hRgn is still the button's to delete, because SetSkin gave the window only a copy.
CSkinButton::~CSkinButton()
{
    if (m_hRgn)
        ::DeleteObject(m_hRgn);
}

void CSkinButton::PreSubclassWindow()
{
    // The type must be read before the next lines replace it: BS_OWNERDRAW occupies the same four
    // bits. From then on Windows no longer keeps a check state, and m_bChecked takes its place.
    DWORD type = GetStyle() & 0x0F;
    m_nCheckMode = type == BS_AUTOCHECKBOX ? CHECK_BOX : type == BS_AUTORADIOBUTTON ? CHECK_RADIO : CHECK_NONE;
    CWnd::ModifyStyle(0x0F, BS_OWNERDRAW);
    CButton::PreSubclassWindow();
}

// Builds the region of the pixels that are not white, row by row, from horizontal runs. In a row
// of 8 pixels with white at 0, 1 and 7, the run is 2 to 6 and adds the rectangle (2, y, 7, y + 1).
// The caller owns the result, which is null if the bitmap cannot be queried.
HRGN CSkinButton::RegionFromMask(HBITMAP hMask) const
{
    BITMAP bm{};
    if (!::GetObjectA(hMask, sizeof(bm), &bm))
        return nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, hMask);
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    for (int y = 0; y < bm.bmHeight; ++y) {
        int x = 0;
        while (x < bm.bmWidth) {
            while (x < bm.bmWidth && ::GetPixel(dc, x, y) == RGB(255, 255, 255))
                ++x;
            int start = x;
            while (x < bm.bmWidth && ::GetPixel(dc, x, y) != RGB(255, 255, 255))
                ++x;
            // A row that ends in white leaves start equal to x, so there is no run to add.
            if (x > start) {
                HRGN run = ::CreateRectRgn(start, y, x, y + 1);
                ::CombineRgn(region, region, run, RGN_OR);
                ::DeleteObject(run);
            }
        }
    }
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    return region;
}

// A resource number of 0 leaves that picture empty, and DrawItem falls back to another. The result
// tells only whether the normal picture loaded, so a mask or hover picture that failed goes
// unreported.
BOOL CSkinButton::SetSkin(UINT nNormal, UINT nDown, UINT nOver, UINT nDisabled, UINT nFocus, UINT nMask,
                          short nDrawMode, short nBorder, short nFocusMargin)
{
    for (CBitmap* b : {&m_bNormal, &m_bDown, &m_bOver, &m_bDisabled, &m_bFocus, &m_bMask})
        b->DeleteObject();
    if (nNormal)
        m_bNormal.LoadBitmap(nNormal);
    if (nDown)
        m_bDown.LoadBitmap(nDown);
    if (nOver)
        m_bOver.LoadBitmap(nOver);
    // Without a disabled picture the normal one is loaded a second time, as an object of its own,
    // so each can be deleted separately.
    if (nDisabled || nNormal)
        m_bDisabled.LoadBitmap(nDisabled ? nDisabled : nNormal);
    if (nFocus)
        m_bFocus.LoadBitmap(nFocus);
    // Clamps the mode: -3 becomes DRAW_PLAIN, 1 stays as it is, and 7 becomes DRAW_TILE.
    m_nDrawMode = nDrawMode < 0 ? int(DRAW_PLAIN) : nDrawMode > 1 ? int(DRAW_TILE) : int(nDrawMode);
    m_nBorder = nBorder;
    m_nFocusMargin = nFocusMargin < 0 ? 0 : nFocusMargin;
    if (m_hRgn) {
        if (m_hWnd)
            SetWindowRgn(nullptr, FALSE);
        ::DeleteObject(m_hRgn);
        m_hRgn = nullptr;
    }
    if (nMask && m_bMask.LoadBitmap(nMask)) {
        m_hRgn = RegionFromMask(m_bMask);
        if (m_hRgn && m_hWnd) {
            // After SetWindowRgn the system owns the region it was given. A copy is passed so that
            // m_hRgn can still be deleted here later.
            HRGN copy = ::CreateRectRgn(0, 0, 0, 0);
            ::CombineRgn(copy, m_hRgn, nullptr, RGN_COPY);
            SetWindowRgn(copy, TRUE);  // the window owns its copy
        }
        // Plain mode draws the picture unscaled from the top left corner, so the window takes the
        // mask's size. The other modes fit the picture to the window instead.
        if (m_nDrawMode == DRAW_PLAIN && m_hWnd) {
            BITMAP bm{};
            m_bMask.GetBitmap(&bm);
            SetWindowPos(nullptr, 0, 0, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (m_hWnd)
        Invalidate();
    return m_bNormal.GetSafeHandle() != nullptr;
}

void CSkinButton::SetToolTipText(const char* text)
{
    // Needs an existing window. A text set earlier is dropped, not remembered.
    if (!text || !m_hWnd)
        return;
    // The tooltip is created at the first call and registered as tool 1. Later calls just replace
    // the text of that same tool.
    if (!m_tooltip.m_hWnd) {
        if (!m_tooltip.Create(this))
            return;
        m_tooltip.AddTool(this, text, nullptr, 1);
    }
    m_tooltip.UpdateTipText(text, this, 1);
    m_tooltip.Activate(TRUE);
}

COLORREF CSkinButton::SetTextColor(COLORREF color)
{
    COLORREF previous = m_crText;
    m_crText = color;
    if (m_hWnd)
        Invalidate();
    return previous;
}

BOOL CSkinButton::PreTranslateMessage(MSG* pMsg)
{
    // The mouse messages go to the button, so the tooltip learns of them only by this relay and
    // would never appear without it.
    if (m_tooltip.m_hWnd)
        m_tooltip.RelayEvent(pMsg);
    return CButton::PreTranslateMessage(pMsg);
}

void CSkinButton::DrawImage(CDC* pDC, HBITMAP hImage, const CRect& rc)
{
    BITMAP bm{};
    if (!hImage || !::GetObjectA(hImage, sizeof(bm), &bm))
        return;
    // Into a copy of what the screen shows, through the mask.
    CDC work;
    work.CreateCompatibleDC(pDC);
    CBitmap workBitmap;
    workBitmap.CreateCompatibleBitmap(*pDC, rc.Width(), rc.Height());
    HGDIOBJ oldWork = work.SelectObject(&workBitmap);
    // Starts from what is already on the target, so that the pixels the mask leaves out keep their
    // background.
    work.BitBlt(0, 0, rc.Width(), rc.Height(), pDC, rc.left, rc.top, SRCCOPY);
    CDC image;
    image.CreateCompatibleDC(pDC);
    HGDIOBJ oldImage = image.SelectObject(hImage);
    auto blit = [&](CDC* source, DWORD rop, int w, int h) {
        if (m_nDrawMode == DRAW_STRETCH) {
            work.StretchBlt(0, 0, rc.Width(), rc.Height(), source, 0, 0, w, h, rop);
        } else if (m_nDrawMode == DRAW_TILE) {
            for (int y = 0; y < rc.Height(); y += h)
                for (int x = 0; x < rc.Width(); x += w)
                    work.BitBlt(x, y, w, h, source, 0, 0, rop);
        } else {
            work.BitBlt(0, 0, w, h, source, 0, 0, rop);
        }
    };
    if (m_bMask.GetSafeHandle()) {
        BITMAP mb{};
        m_bMask.GetBitmap(&mb);
        CDC mask;
        mask.CreateCompatibleDC(pDC);
        HGDIOBJ oldMask = mask.SelectObject(&m_bMask);
        // XOR, AND, XOR paints through the mask without a second buffer. With background 0x0F and
        // picture 0x3C the first step gives 0x33. A black mask pixel turns that into 0 and the
        // last step into 0x3C, the picture; a white one keeps 0x33, and the last step restores
        // 0x0F.
        blit(&image, 0x660046, bm.bmWidth, bm.bmHeight);   // SRCINVERT
        blit(&mask, 0x8800C6, mb.bmWidth, mb.bmHeight);    // SRCAND
        blit(&image, 0x660046, bm.bmWidth, bm.bmHeight);   // SRCINVERT
        mask.SelectObject(oldMask);
    } else {
        blit(&image, SRCCOPY, bm.bmWidth, bm.bmHeight);
    }
    pDC->BitBlt(rc.left, rc.top, rc.Width(), rc.Height(), &work, 0, 0, SRCCOPY);
    image.SelectObject(oldImage);
    work.SelectObject(oldWork);
}

void CSkinButton::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    CDC* pDC = CDC::FromHandle(lpDIS->hDC);
    CRect rc = lpDIS->rcItem;
    bool disabled = (lpDIS->itemState & ODS_DISABLED) != 0;
    bool focused = (lpDIS->itemState & ODS_FOCUS) != 0;
    // A checked button is drawn like a held one, so the down picture also serves as the checked
    // look.
    bool pressed = (lpDIS->itemState & ODS_SELECTED) != 0 || m_bPushed || m_bChecked;
    CString caption;
    GetWindowText(caption);
    CRect text = rc;
    text.DeflateRect(m_nFocusMargin + 2, 0);
    pDC->SetBkMode(TRANSPARENT);
    if (disabled) {
        if (m_bDisabled.GetSafeHandle())
            DrawImage(pDC, m_bDisabled, rc);
        else
            pDC->FillSolidRect(&rc, ::GetSysColor(COLOR_BTNFACE));
        if (m_nBorder)
            pDC->DrawEdge(&rc, EDGE_RAISED, BF_RECT);
        // The disabled caption is embossed: a highlight copy first, then the grey text one pixel
        // up and left over it. The reverse order would let the highlight cover the text.
        CRect shifted = text;
        pDC->SetTextColor(::GetSysColor(COLOR_BTNHIGHLIGHT));
        pDC->DrawText(caption, &shifted, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        shifted.OffsetRect(-1, -1);
        pDC->SetTextColor(::GetSysColor(COLOR_GRAYTEXT));
        pDC->DrawText(caption, &shifted, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    if (pressed) {
        DrawImage(pDC, m_bDown.GetSafeHandle() ? m_bDown : m_bNormal, rc);
        if (m_nBorder)
            pDC->DrawEdge(&rc, EDGE_SUNKEN, BF_RECT);
        text.OffsetRect(1, 1);
    } else {
        // The order sets the priority: hover wins over focus, and a missing picture falls through
        // to the normal one. With no normal picture, the other two are not looked at.
        if (!m_bNormal.GetSafeHandle())
            pDC->FillSolidRect(&rc, ::GetSysColor(COLOR_BTNFACE));
        else if (m_bHover && m_bOver.GetSafeHandle())
            DrawImage(pDC, m_bOver, rc);
        else if (focused && m_bFocus.GetSafeHandle())
            DrawImage(pDC, m_bFocus, rc);
        else
            DrawImage(pDC, m_bNormal, rc);
        if (m_nBorder)
            pDC->DrawEdge(&rc, EDGE_RAISED, BF_RECT);
        if (focused && m_nFocusMargin > 0) {
            CRect f = rc;
            f.DeflateRect(m_nFocusMargin, m_nFocusMargin);
            pDC->DrawFocusRect(&f);
        }
    }
    pDC->SetTextColor(m_crText);
    pDC->DrawText(caption, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Does by hand what an owner-drawn button no longer gets from Windows: a check box toggles, a
// radio button only switches on. The parent is told last, so its handler reads the new state.
// SendMessage waits for that handler, which may destroy the button, so nothing may touch members
// after it.
void CSkinButton::Click()
{
    if (m_nCheckMode == CHECK_BOX) {
        m_bChecked = !m_bChecked;
    } else if (m_nCheckMode == CHECK_RADIO) {
        OnSetCheck(BST_CHECKED, 0);
    }
    Invalidate();
    if (CWnd* parent = GetParent())
        parent->SendMessage(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), BN_CLICKED), reinterpret_cast<LPARAM>(m_hWnd));
}

void CSkinButton::OnLButtonDown(UINT, CPoint)
{
    // With the capture, the button also gets the release when the pointer has left it. The base
    // class is not called, as it would run its own press handling beside this one.
    SetCapture(m_hWnd);
    m_bCaptured = TRUE;
    m_bPushed = TRUE;
    SetFocus();
    Invalidate();
}

void CSkinButton::OnLButtonUp(UINT, CPoint point)
{
    // A release whose press began elsewhere is no click.
    if (!m_bCaptured)
        return;
    ::ReleaseCapture();
    m_bCaptured = FALSE;
    m_bPushed = FALSE;
    CRect rc;
    GetClientRect(&rc);
    Invalidate();
    // A release outside cancels the click. Click() comes last, after capture and pushed state are
    // cleared, because the parent's handler may open a dialog or remove the button.
    if (rc.PtInRect(point))
        Click();
}

void CSkinButton::OnMouseMove(UINT, CPoint point)
{
    CRect rc;
    GetClientRect(&rc);
    // While the button is held, the pushed look follows the pointer in and out, and it repaints
    // only when that changes. Hover tracking waits until the capture is gone.
    if (m_bCaptured) {
        BOOL over = rc.PtInRect(point);
        if (over != m_bPushed) {
            m_bPushed = over;
            Invalidate();
        }
        return;
    }
    // Windows sends one WM_MOUSELEAVE per request. The flag limits this to one request per visit,
    // and OnMouseLeave clears it so that the next entry asks again.
    if (!m_bHover) {
        m_bHover = TRUE;
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof(tme);
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        _TrackMouseEvent(&tme);
        Invalidate();
    }
}

LRESULT CSkinButton::OnMouseLeave(WPARAM, LPARAM)
{
    m_bHover = FALSE;
    Invalidate();
    return 0;
}

void CSkinButton::OnKillFocus(CWnd* pNewWnd)
{
    CButton::OnKillFocus(pNewWnd);
    // Losing the focus in mid-press cancels it: with m_bCaptured cleared, the later button release
    // is ignored and no click is sent.
    if (m_bCaptured) {
        ::ReleaseCapture();
        m_bCaptured = FALSE;
        m_bPushed = FALSE;
    }
    Invalidate();
}

void CSkinButton::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags)
{
    // The space key clicks as soon as it goes down. The base is skipped so that it does not start
    // a press of its own.
    if (nChar == VK_SPACE) {
        Click();
        return;
    }
    CButton::OnKeyDown(nChar, nRepCnt, nFlags);
}

LRESULT CSkinButton::OnSetCheck(WPARAM wParam, LPARAM)
{
    BOOL check = wParam != BST_UNCHECKED;
    // Selecting a radio button walks its group once around, until the first neighbour comes up
    // again. The others get a posted private message, so they clear a little later than this one
    // is set. Before the window exists there is no group to walk.
    if (check && m_nCheckMode == CHECK_RADIO && m_hWnd) {
        // Clear the others of the group without their notifications.
        HWND parent = ::GetParent(m_hWnd);
        HWND first = ::GetNextDlgGroupItem(parent, m_hWnd, FALSE);
        HWND h = first;
        do {
            if (h && h != m_hWnd)
                ::PostMessageA(h, WM_SKINBUTTON_UNCHECK, 0, 0);
            h = ::GetNextDlgGroupItem(parent, h, FALSE);
        } while (h && h != first);
    }
    m_bChecked = check;
    if (m_hWnd)
        Invalidate();
    return 0;
}

LRESULT CSkinButton::OnUncheck(WPARAM, LPARAM)
{
    // Repaints only on a real change, and sends the parent nothing. The walk above posts to the
    // others whether or not they were checked.
    if (m_bChecked) {
        m_bChecked = FALSE;
        Invalidate();
    }
    return 0;
}

// ---- bitmap dialog ------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CBitmapDialog, CDialog)
    ON_WM_ERASEBKGND()
    ON_WM_SIZE()
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CBitmapDialog::~CBitmapDialog()
{
    if (m_hBitmap)
        ::DeleteObject(m_hBitmap);
    if (m_hRgn)
        ::DeleteObject(m_hRgn);
}

int CBitmapDialog::SetBitmap(UINT nBitmapID, COLORREF crTransparent)
{
    HBITMAP h = static_cast<HBITMAP>(
        ::LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nBitmapID), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    if (!h)
        return 1;
    // The bitmap just loaded has no other owner; the overload below adopts it, and the dialog
    // deletes it at the end.
    return SetBitmap(h, crTransparent);
}

// On success the dialog owns the handle and deletes the former one, unless the same handle is set
// again. Result 1 means the bitmap could not be read and nothing has changed. Result 3 means the
// region failed, after the new bitmap has already been adopted.
int CBitmapDialog::SetBitmap(HBITMAP hBitmap, COLORREF crTransparent)
{
    BITMAP bm{};
    if (!hBitmap || !::GetObjectA(hBitmap, sizeof(bm), &bm))
        return 1;
    if (m_hBitmap && m_hBitmap != hBitmap)
        ::DeleteObject(m_hBitmap);
    m_hBitmap = hBitmap;
    m_nWidth = bm.bmWidth;
    m_nHeight = bm.bmHeight;
    if (m_hRgn) {
        ::DeleteObject(m_hRgn);
        m_hRgn = nullptr;
    }
    if (crTransparent != COLORREF(-1)) {
        // 24-bit rows of a width cut down to a multiple of 4.
        int width = m_nWidth & ~3;
        // DIB rows are padded to 4 bytes. A width that is a multiple of 4 needs no padding at 3
        // bytes a pixel: 103 is cut to 100, which makes 300 bytes. The up to 3 columns left over
        // are not examined and stay part of the window.
        std::vector<BYTE> rows(static_cast<size_t>(width) * 3 * static_cast<size_t>(m_nHeight));
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = width;
        // A negative height asks for rows from top to bottom, so that row 0 of the buffer is also
        // row 0 of the region.
        bi.bmiHeader.biHeight = -m_nHeight;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        bi.bmiHeader.biCompression = BI_RGB;
        HDC dc = ::GetDC(nullptr);
        // A bitmap less than 4 pixels wide has a cut width of 0 and is not read. The row count
        // then differs from the height, and the result is 3.
        int got = width ? ::GetDIBits(dc, hBitmap, 0, static_cast<UINT>(m_nHeight), rows.data(), &bi, DIB_RGB_COLORS) : 0;
        ::ReleaseDC(nullptr, dc);
        if (got != m_nHeight)
            return 3;
        // Starts with the full rectangle and cuts out the transparent runs, so the unexamined
        // columns at the right remain visible.
        m_hRgn = ::CreateRectRgn(0, 0, m_nWidth, m_nHeight);
        if (!m_hRgn)
            return 3;
        for (int y = 0; y < m_nHeight; ++y) {
            const BYTE* row = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
            int x = 0;
            while (x < width) {
                auto transparent = [&](int px) {
                    // DIB pixels are stored blue, green, red, the reverse of the order that RGB()
                    // takes.
                    return RGB(row[px * 3 + 2], row[px * 3 + 1], row[px * 3]) == crTransparent;
                };
                while (x < width && !transparent(x))
                    ++x;
                int start = x;
                while (x < width && transparent(x))
                    ++x;
                if (x > start) {
                    HRGN hole = ::CreateRectRgn(start, y, x, y + 1);
                    ::CombineRgn(m_hRgn, m_hRgn, hole, RGN_DIFF);
                    ::DeleteObject(hole);
                }
            }
        }
        if (m_hWnd) {
            HRGN copy = ::CreateRectRgn(0, 0, 0, 0);
            ::CombineRgn(copy, m_hRgn, nullptr, RGN_COPY);
            SetWindowRgn(copy, TRUE);
        }
    }
    if (m_hWnd)
        Invalidate();
    return 0;
}

int CBitmapDialog::SetPlacement(int nPlacement)
{
    // The test relies on TILE being the first and BOTTOM_CENTER the last value of the enumeration.
    // A new placement must go between them.
    if (nPlacement < TILE || nPlacement > BOTTOM_CENTER)
        return 2;
    m_nPlacement = nPlacement;
    if (m_hWnd)
        Invalidate();
    return 0;
}

void CBitmapDialog::FitToBitmap()
{
    if (!m_hWnd || !m_hBitmap)
        return;
    CRect window, client;
    GetWindowRect(&window);
    GetClientRect(&client);
    // Window size minus client size is the frame and caption, which is added to the bitmap's size.
    // A window 216 wide with a client of 200 and a bitmap of 300 becomes 316 wide.
    SetWindowPos(nullptr, 0, 0, window.Width() - client.Width() + m_nWidth, window.Height() - client.Height() + m_nHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_nPlacement = CENTER;
}

void CBitmapDialog::OnPaintOverBackground(CDC*) {}

void CBitmapDialog::PaintBackground(CDC* pDC, const CRect& client)
{
    CDC memory;
    memory.CreateCompatibleDC(pDC);
    CBitmap buffer;
    buffer.CreateCompatibleBitmap(*pDC, client.Width(), client.Height());
    HGDIOBJ oldBuffer = memory.SelectObject(&buffer);
    // Fills the parts that the placement leaves uncovered, and the entire area when there is no
    // bitmap.
    memory.FillSolidRect(&client, pDC->GetBkColor());
    if (m_hBitmap) {
        CDC image;
        image.CreateCompatibleDC(pDC);
        HGDIOBJ oldImage = image.SelectObject(m_hBitmap);
        int w = m_nWidth, h = m_nHeight, cw = client.Width(), ch = client.Height();
        auto at = [&](int x, int y) { memory.BitBlt(x, y, w, h, &image, 0, 0, SRCCOPY); };
        switch (m_nPlacement) {
        case TILE:
            for (int y = 0; y < ch; y += h)
                for (int x = 0; x < cw; x += w)
                    at(x, y);
            break;
        // A bitmap larger than the client gives a negative offset and is cropped evenly: a client
        // of 200 and a bitmap of 300 start at -50.
        case CENTER: at((cw - w) / 2, (ch - h) / 2); break;
        case STRETCH: memory.StretchBlt(0, 0, cw, ch, &image, 0, 0, w, h, SRCCOPY); break;
        case TILE_TOP: for (int x = 0; x < cw; x += w) at(x, 0); break;
        case TILE_BOTTOM: for (int x = 0; x < cw; x += w) at(x, ch - h); break;
        case TILE_LEFT: for (int y = 0; y < ch; y += h) at(0, y); break;
        case TILE_RIGHT: for (int y = 0; y < ch; y += h) at(cw - w, y); break;
        case TOP_LEFT: at(0, 0); break;
        case TOP_RIGHT: at(cw - w, 0); break;
        case TOP_CENTER: at((cw - w) / 2, 0); break;
        case BOTTOM_LEFT: at(0, ch - h); break;
        case BOTTOM_RIGHT: at(cw - w, ch - h); break;
        case BOTTOM_CENTER: at((cw - w) / 2, ch - h); break;
        default: break;
        }
        image.SelectObject(oldImage);
    }
    pDC->BitBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
    OnPaintOverBackground(&memory);
    memory.SelectObject(oldBuffer);
}

BOOL CBitmapDialog::OnEraseBkgnd(CDC* pDC)
{
    CDialog::OnEraseBkgnd(pDC);
    CRect client;
    GetClientRect(&client);
    PaintBackground(pDC, client);
    return TRUE;
}

void CBitmapDialog::OnSize(UINT nType, int cx, int cy)
{
    CDialog::OnSize(nType, cx, cy);
    // Most placements depend on the client size, so all of it is redrawn and not just the newly
    // exposed strip.
    Invalidate();
}

void CBitmapDialog::OnLButtonDown(UINT nFlags, CPoint point)
{
    if (m_bDragAnywhere) {
        // Pretends that the press hit the caption, so Windows runs its usual window move. The base
        // does not see the click.
        PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
        return;
    }
    CDialog::OnLButtonDown(nFlags, point);
}

// ---- AVI player -------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CAviPlayer, CWnd)
    ON_WM_WINDOWPOSCHANGING()
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_SYSCOLORCHANGE()
    ON_WM_DESTROY()
    ON_WM_TIMER()
END_MESSAGE_MAP()

CAviPlayer::CAviPlayer()
{
    ::AVIFileInit();
    // The drawing context is opened once and reused for every frame. It may be null, in which case
    // OnPaint shows just the background.
    m_hDrawDib = ::DrawDibOpen();
}

CAviPlayer::~CAviPlayer()
{
    // The streams must be released before AVIFileExit, which ends the library use begun in the
    // constructor.
    Close();
    if (m_hDrawDib)
        ::DrawDibClose(static_cast<HDRAWDIB>(m_hDrawDib));
    ::AVIFileExit();
}

// Copies the resource to a temporary file, because the AVI functions used here open files. The
// former clip is closed first, so a failed Open leaves the player empty.
BOOL CAviPlayer::Open(UINT nResourceID, DWORD dwOptions, COLORREF crTransparent)
{
    Close();
    m_dwOptions = dwOptions;
    m_crTransparent = crTransparent;
    HMODULE module = AfxGetResourceHandle();
    HRSRC info = ::FindResourceA(module, MAKEINTRESOURCEA(nResourceID), "AVI");
    if (!info)
        return FALSE;
    HGLOBAL data = ::LoadResource(module, info);
    const void* bytes = data ? ::LockResource(data) : nullptr;
    DWORD size = ::SizeofResource(module, info);
    if (!bytes || !size)
        return FALSE;
    char folder[MAX_PATH];
    if (!::GetTempPathA(MAX_PATH, folder))
        return FALSE;
    HANDLE file = INVALID_HANDLE_VALUE;
    // The file name comes from the tick count, and CREATE_NEW refuses a name already in use. The
    // pause before each try lets the count move on. It blocks the caller for 0.1 seconds at least
    // and about 5 seconds at most.
    for (int attempt = 0; attempt < 50 && file == INVALID_HANDLE_VALUE; ++attempt) {
        ::Sleep(100);
        char name[MAX_PATH + 32];
        std::snprintf(name, sizeof(name), "%sAVC%lX.AVI", folder, static_cast<unsigned long>(::GetTickCount()));
        file = ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            m_strTempFile = name;
    }
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD written = 0;
    BOOL ok = ::WriteFile(file, bytes, size, &written, nullptr) && written == size;
    ::CloseHandle(file);
    PAVISTREAM stream = nullptr;
    // The file was opened without sharing, so its handle had to be closed before this line could
    // open it again. On failure Close() also deletes the file.
    if (!ok || ::AVIStreamOpenFromFileA(&stream, m_strTempFile.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr) != 0) {
        Close();
        return FALSE;
    }
    // Stored before the next step can fail, so that Close() finds the stream and releases it.
    m_pStream = stream;
    PGETFRAME frames = ::AVIStreamGetFrameOpen(stream, nullptr);
    if (!frames) {
        Close();
        return FALSE;
    }
    m_pFrames = frames;
    m_nFrameCount = static_cast<int>(::AVIStreamLength(stream));
    LONG duration = ::AVIStreamSampleToTime(stream, m_nFrameCount);
    // Milliseconds per frame, in whole numbers: 3000 ms and 45 frames give 66. Slow makes that 132
    // and fast 33, while both together cancel out. The lower bound of 1 below keeps a very short
    // period from becoming 0.
    m_nPeriod = m_nFrameCount > 0 ? static_cast<UINT>(duration / m_nFrameCount) : 100;
    if (dwOptions & OPT_SLOW)
        m_nPeriod *= 2;
    if (dwOptions & OPT_FAST)
        m_nPeriod /= 2;
    if (m_nPeriod == 0)
        m_nPeriod = 1;
    if (dwOptions & OPT_FIRST_PIXEL_TRANSPARENT) {
        // An 8-bit frame is a header, a palette and then the pixels. A colour count of 0 stands
        // for the full 256 entries and must be resolved before the pixels can be found. The first
        // stored pixel names the palette entry that becomes transparent.
        auto* bih = static_cast<BITMAPINFOHEADER*>(::AVIStreamGetFrame(frames, 0));
        if (bih && bih->biBitCount == 8) {
            const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(bih) + bih->biSize);
            int colours = bih->biClrUsed ? static_cast<int>(bih->biClrUsed) : 256;
            const BYTE* pixels = reinterpret_cast<const BYTE*>(palette + colours);
            const RGBQUAD& c = palette[pixels[0]];
            m_crTransparent = RGB(c.rgbRed, c.rgbGreen, c.rgbBlue);
        } else {
            // For other depths no pixel is read, and pure green is taken as the transparent
            // colour.
            m_crTransparent = RGB(0, 255, 0);
        }
    }
    m_nCurrentFrame = 0;
    m_bNeedBackground = TRUE;
    PlaceVideo();
    if (m_hWnd)
        Invalidate();
    if (dwOptions & OPT_AUTOPLAY)
        Play(FALSE);
    return TRUE;
}

void CAviPlayer::PlaceVideo()
{
    if (!m_pStream)
        return;
    AVISTREAMINFOA info{};
    ::AVIStreamInfoA(static_cast<PAVISTREAM>(m_pStream), &info, sizeof(info));
    int w = info.rcFrame.right - info.rcFrame.left, h = info.rcFrame.bottom - info.rcFrame.top;
    CRect client;
    if (m_hWnd)
        GetClientRect(&client);
    // Fits the window to the clip unless the size is to be kept. SetWindowPos takes parent
    // coordinates for a child window, hence the conversion. With a centre at x = 200 and a clip
    // 160 wide, keeping the centre puts the left edge at 120.
    if (!(m_dwOptions & OPT_KEEP_SIZE) && m_hWnd) {
        CRect window;
        GetWindowRect(&window);
        if (CWnd* parent = GetParent())
            parent->ScreenToClient(&window);
        int x = window.left, y = window.top;
        if (m_dwOptions & OPT_KEEP_CENTER) {
            x = window.CenterPoint().x - w / 2;
            y = window.CenterPoint().y - h / 2;
        }
        SetWindowPos(nullptr, x, y, w + window.Width() - client.Width(), h + window.Height() - client.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        // Read again because the resize has changed it, and the centring below needs the new size.
        GetClientRect(&client);
    }
    m_rcVideo = CRect(0, 0, w, h);
    if (m_dwOptions & OPT_CENTER)
        m_rcVideo.OffsetRect((client.Width() - w) / 2, (client.Height() - h) / 2);
}

// Undoes Open in dependency order: the timer first, the frame decoder before its stream, and the
// file last, since the stream holds it open. Handles are cleared on the way, so it can run on a
// half-opened clip or a second time.
void CAviPlayer::Close()
{
    Stop(TRUE);
    if (m_pFrames)
        ::AVIStreamGetFrameClose(static_cast<PGETFRAME>(m_pFrames));
    m_pFrames = nullptr;
    if (m_pStream)
        ::AVIStreamRelease(static_cast<PAVISTREAM>(m_pStream));
    m_pStream = nullptr;
    if (m_dcBack.m_hDC) {
        // The bitmap must leave the DC before it is deleted below.
        m_dcBack.SelectObject(m_oldBack);
        m_dcBack.DeleteDC();
    }
    m_bmpBack.DeleteObject();
    if (!m_strTempFile.empty())
        ::DeleteFileA(m_strTempFile.c_str());
    m_strTempFile.clear();
    m_nFrameCount = 0;
}

BOOL CAviPlayer::Play(BOOL bStopAtEnd)
{
    if (!m_pFrames || !m_hWnd)
        return FALSE;
    // Play during playback starts over from the first frame, whereas after a Stop without rewind
    // or a Seek it goes on from the current one.
    if (m_bPlaying)
        m_nCurrentFrame = 0;
    m_bLoop = !bStopAtEnd;
    // A timer with the same number replaces the running one, so repeated calls do not add up. If
    // no timer is available, the result is FALSE.
    m_bPlaying = SetTimer(111, m_nPeriod) != 0;
    Invalidate(FALSE);
    return m_bPlaying;
}

void CAviPlayer::Stop(BOOL bRewind)
{
    if (m_bPlaying && m_hWnd)
        KillTimer(111);
    m_bPlaying = FALSE;
    if (bRewind)
        m_nCurrentFrame = 0;
    if (m_hWnd)
        Invalidate(FALSE);
}

BOOL CAviPlayer::Seek(int nFrame)
{
    // With no clip open the frame count is 0, so every number is refused.
    if (nFrame < 0 || nFrame >= m_nFrameCount)
        return FALSE;
    // Seeking also ends playback; otherwise the next tick would move off the chosen frame.
    Stop(FALSE);
    m_nCurrentFrame = nFrame;
    if (m_hWnd)
        Invalidate(FALSE);
    return TRUE;
}

void CAviPlayer::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent != 111) {
        CWnd::OnTimer(nIDEvent);
        return;
    }
    // Past the last frame the count returns to 0. A looping clip runs on, any other stops there
    // and shows its first frame.
    if (++m_nCurrentFrame >= m_nFrameCount) {
        m_nCurrentFrame = 0;
        if (!m_bLoop)
            Stop(TRUE);
    }
    Invalidate(FALSE);
}

// Saves what lies behind the clip, so that each frame can be drawn over the same pixels. It is
// either the plain button colour or the parent's pixels under this window, with the window's
// position converted to the parent's client coordinates.
void CAviPlayer::CaptureBackground()
{
    CRect client;
    GetClientRect(&client);
    CClientDC dc(this);
    if (m_dcBack.m_hDC) {
        m_dcBack.SelectObject(m_oldBack);
        m_dcBack.DeleteDC();
    }
    m_bmpBack.DeleteObject();
    m_dcBack.CreateCompatibleDC(&dc);
    m_bmpBack.CreateCompatibleBitmap(dc, client.Width(), client.Height());
    m_oldBack = m_dcBack.SelectObject(&m_bmpBack);
    if (m_dwOptions & OPT_SOLID_BACKGROUND) {
        m_dcBack.FillSolidRect(&client, ::GetSysColor(COLOR_BTNFACE));
    } else if (CWnd* parent = GetParent()) {
        CRect window;
        GetWindowRect(&window);
        parent->ScreenToClient(&window);
        CClientDC parentDC(parent);
        m_dcBack.BitBlt(0, 0, client.Width(), client.Height(), &parentDC, window.left, window.top, SRCCOPY);
    }
    m_bNeedBackground = FALSE;
}

BOOL CAviPlayer::OnEraseBkgnd(CDC*)
{
    // Nothing is erased on screen, since OnPaint covers the whole client area.
    if (m_bNeedBackground)
        CaptureBackground();
    return TRUE;
}

void CAviPlayer::OnPaint()
{
    CPaintDC dc(this);
    if (m_bNeedBackground || !m_dcBack.m_hDC)
        CaptureBackground();
    CRect client;
    GetClientRect(&client);
    CDC frame;
    frame.CreateCompatibleDC(&dc);
    CBitmap frameBitmap;
    frameBitmap.CreateCompatibleBitmap(dc, client.Width(), client.Height());
    HGDIOBJ oldFrame = frame.SelectObject(&frameBitmap);
    frame.BitBlt(0, 0, client.Width(), client.Height(), &m_dcBack, 0, 0, SRCCOPY);
    // Without a decoded frame the window shows the captured background alone.
    auto* bih = m_pFrames ? static_cast<BITMAPINFOHEADER*>(::AVIStreamGetFrame(static_cast<PGETFRAME>(m_pFrames), m_nCurrentFrame)) : nullptr;
    if (bih && m_hDrawDib) {
        // The frame through a mask of its transparent colour.
        CDC picture;
        picture.CreateCompatibleDC(&dc);
        CBitmap pictureBitmap;
        pictureBitmap.CreateCompatibleBitmap(dc, m_rcVideo.Width(), m_rcVideo.Height());
        HGDIOBJ oldPicture = picture.SelectObject(&pictureBitmap);
        ::DrawDibDraw(static_cast<HDRAWDIB>(m_hDrawDib), picture, 0, 0, m_rcVideo.Width(), m_rcVideo.Height(), bih,
                      nullptr, 0, 0, -1, -1, 0);
        CDC mask;
        mask.CreateCompatibleDC(&dc);
        CBitmap maskBitmap;
        maskBitmap.CreateBitmap(m_rcVideo.Width(), m_rcVideo.Height(), 1, 1, nullptr);
        HGDIOBJ oldMask = mask.SelectObject(&maskBitmap);
        // A copy from colour to monochrome sets a bit to 1 where the pixel equals the background
        // colour and to 0 elsewhere. The mask is therefore 1 exactly on the transparent pixels.
        picture.SetBkColor(m_crTransparent);
        mask.BitBlt(0, 0, m_rcVideo.Width(), m_rcVideo.Height(), &picture, 0, 0, SRCCOPY);
        // Copied back to colour, a 1 takes the background colour and a 0 the text colour. Black
        // and white here make the AND blacken the transparent pixels and keep the others.
        picture.SetBkColor(RGB(0, 0, 0));
        picture.SetTextColor(RGB(255, 255, 255));
        picture.BitBlt(0, 0, m_rcVideo.Width(), m_rcVideo.Height(), &mask, 0, 0, SRCAND);
        // This DC still has its default black text on white, so the same mask acts in reverse: the
        // background survives where the clip is transparent and turns black elsewhere. The OR that
        // follows then joins the two halves without mixing colours.
        frame.BitBlt(m_rcVideo.left, m_rcVideo.top, m_rcVideo.Width(), m_rcVideo.Height(), &mask, 0, 0, SRCAND);
        frame.BitBlt(m_rcVideo.left, m_rcVideo.top, m_rcVideo.Width(), m_rcVideo.Height(), &picture, 0, 0, SRCPAINT);
        mask.SelectObject(oldMask);
        picture.SelectObject(oldPicture);
    }
    dc.BitBlt(0, 0, client.Width(), client.Height(), &frame, 0, 0, SRCCOPY);
    frame.SelectObject(oldFrame);
}

void CAviPlayer::OnWindowPosChanging(WINDOWPOS* wp)
{
    CWnd::OnWindowPosChanging(wp);
    // A move or a resize puts other parent pixels behind the window, so the capture is renewed at
    // the next erase or paint. Changes of z-order alone do not matter.
    if (!(wp->flags & SWP_NOMOVE) || !(wp->flags & SWP_NOSIZE))
        m_bNeedBackground = TRUE;
}

void CAviPlayer::OnSysColorChange()
{
    CWnd::OnSysColorChange();
    // The solid background was filled with a system colour and is now out of date.
    if (m_dwOptions & OPT_SOLID_BACKGROUND) {
        m_bNeedBackground = TRUE;
        Invalidate();
    }
}

void CAviPlayer::OnDestroy()
{
    // Runs while the window still exists, so that the timer can be stopped. The Close() in the
    // destructor then finds nothing left to release.
    Close();
    CWnd::OnDestroy();
}
