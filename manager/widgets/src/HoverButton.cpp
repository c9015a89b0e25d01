/*
 * Draws pixels into caller-supplied bitmap memory and runs an owner-drawn button whose look comes
 * from a strip of four state frames. A load method stores the strip and sizes the window to one
 * frame; DrawItem then picks the frame for the pressed, hover and enabled state. It stretches that
 * frame from the bitmap or, when m_bAlpha and raw pixels are both set, blends it over a captured
 * background and sends the result out through CDibSurface. Mouse moves request hover and leave
 * messages, whose handlers flip m_bHover and invalidate, so the next paint shows the change.
 */
#include "widgets/HoverButton.h"

#include "widgets/WidgetMath.h"

#include "MoveTracker.h"
#include "ButtonCursor.h"

#include <cstdlib>
#include <cstring>

// ---- the pixel surface ----------------------------------------------------------------

namespace {
// Holds i * j / 256 for two byte factors, so scaling an alpha is one lookup. Dividing by 256
// rather than 255 rounds down: 255 with 255 gives 254, and 255 with 128 gives 127.
const BYTE* WeightTable()
{
    static const BYTE* table = [] {
        static BYTE t[256 * 256];
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j)
                t[i * 256 + j] = static_cast<BYTE>(i * j / 256);
        return t;
    }();
    return table;
}
}  // namespace

// Builds the weight table up front, so the first antialiased pixel does not pay for it. pDC is
// kept as a plain pointer and must outlive the copy calls.
CDibSurface::CDibSurface(CDC* pDC) : m_pDC(pDC)
{
    WeightTable();
    m_header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    m_header.bmiHeader.biPlanes = 1;
    m_header.bmiHeader.biXPelsPerMeter = 72;
    m_header.bmiHeader.biYPelsPerMeter = 72;
}

// Masking both factors to a byte keeps the index inside the 65536 entries. A factor of 256 wraps
// to 0, so full weight is 255.
BYTE CDibSurface::Weight(int i, int j)
{
    return WeightTable()[(i & 0xFF) * 256 + (j & 0xFF)];
}

// Sets the pixel format fields and the image size. It needs the width and height to be known
// already, which is why Attach calls it last. An 80 by 24 surface at 32 bits gives 7680 bytes.
BOOL CDibSurface::SetBitDepth(int nBits)
{
    BITMAPINFOHEADER& h = m_header.bmiHeader;
    int bytes;
    switch (nBits) {
    case 15:
        // With BI_BITFIELDS, GDI reads three colour masks right after the header. Both two-byte
        // formats are stored as 16 bits, so the masks alone tell 5-5-5 from 5-6-5, where green has
        // six bits (0x7E0).
        h.biCompression = BI_BITFIELDS;
        m_header.masks[0] = 0x7C00;
        m_header.masks[1] = 0x3E0;
        m_header.masks[2] = 0x1F;
        h.biBitCount = 16;
        bytes = 2;
        break;
    case 16:
        h.biCompression = BI_BITFIELDS;
        m_header.masks[0] = 0xF800;
        m_header.masks[1] = 0x7E0;
        m_header.masks[2] = 0x1F;
        h.biBitCount = 16;
        bytes = 2;
        break;
    case 24:
        h.biCompression = BI_RGB;
        h.biBitCount = 24;
        bytes = 3;
        break;
    case 32:
        h.biCompression = BI_RGB;
        h.biBitCount = 32;
        bytes = 4;
        break;
    default:
        return FALSE;  // other depths are not drawn
    }
    h.biSizeImage = static_cast<DWORD>(Width() * Height() * bytes);
    return TRUE;
}

// Borrows the pixel memory: it is neither copied nor freed here, so the caller keeps it alive
// while the surface is in use.
BOOL CDibSurface::Attach(void* pBits, int nWidth, int nHeight, int nBits)
{
    if (!pBits || nWidth <= 0 || nHeight <= 0)
        return FALSE;
    m_pBits = pBits;
    m_header.bmiHeader.biWidth = nWidth;
    // A negative height makes the DIB top-down, with row 0 at the top. Pixel32 relies on this when
    // it indexes by y times width.
    m_header.bmiHeader.biHeight = -nHeight;
    m_src.SetRect(0, 0, nWidth, nHeight);
    m_dst = m_src;
    return SetBitDepth(nBits);
}

// Copies without scaling. The source row is counted from the bottom edge, as SetDIBitsToDevice
// expects: with a height of 24, source.y 4 and a 10-row target, it is 24 - 4 - 10 = 10.
BOOL CDibSurface::CopyToDevice(const CRect& dest, const CPoint& source)
{
    if (!m_pBits || !m_pDC)
        return FALSE;
    return ::SetDIBitsToDevice(*m_pDC, dest.left, dest.top, static_cast<DWORD>(dest.Width()),
                               static_cast<DWORD>(dest.Height()), source.x, Height() - source.y - dest.Height(), 0,
                               static_cast<UINT>(Height()), m_pBits, reinterpret_cast<BITMAPINFO*>(&m_header),
                               DIB_RGB_COLORS) != 0;
}

BOOL CDibSurface::StretchToDevice(const CRect& dest, const CRect& source)
{
    if (!m_pBits || !m_pDC)
        return FALSE;
    return ::StretchDIBits(*m_pDC, dest.left, dest.top, dest.Width(), dest.Height(), source.left, source.top,
                           source.Width(), source.Height(), m_pBits, reinterpret_cast<BITMAPINFO*>(&m_header),
                           DIB_RGB_COLORS, SRCCOPY) > 0;
}

// Acts as the bounds check for the drawing methods: a point outside the surface, or a depth other
// than 32 bits, gives null and the caller skips the pixel.
DWORD* CDibSurface::Pixel32(int x, int y) const
{
    if (m_header.bmiHeader.biBitCount != 32 || x < 0 || y < 0 || x >= Width() || y >= Height())
        return nullptr;
    return static_cast<DWORD*>(m_pBits) + static_cast<size_t>(y) * static_cast<size_t>(Width()) + static_cast<size_t>(x);
}

void CDibSurface::Plot(int x, int y, DWORD color, int weight)
{
    DWORD* p = Pixel32(x, y);
    if (!p)
        return;
    // The colour's own alpha is scaled by the coverage before blending. An opaque colour at weight
    // 128 gets alpha 127, so about half of the old pixel stays visible.
    DWORD alpha = static_cast<DWORD>(Weight(static_cast<int>(color >> 24), weight));
    *p = BlendPixel((color & 0xFFFFFF) | (alpha << 24), *p);
}

// Shortens the line to the part inside the surface and returns false if there is none. On a 10 by
// 10 surface, (-5,5) to (5,5) raises t0 to 0.5 at the left edge and comes out as (0,5) to (5,5).
bool CDibSurface::ClipLine(int& x1, int& y1, int& x2, int& y2) const
{
    // Liang-Barsky against the surface.
    double t0 = 0, t1 = 1;
    double dx = x2 - x1, dy = y2 - y1;
    double p[4] = {-dx, dx, -dy, dy};
    double q[4] = {static_cast<double>(x1), static_cast<double>(Width() - 1 - x1), static_cast<double>(y1),
                   static_cast<double>(Height() - 1 - y1)};
    for (int i = 0; i < 4; ++i) {
        // The line runs parallel to this edge, so there is no crossing to divide for; it is either
        // wholly outside the edge or not limited by it.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
        } else {
            double t = q[i] / p[i];
            // A negative p means the line enters across this edge and may raise t0; a positive one
            // means it leaves and may lower t1. Once the two would cross, nothing is visible.
            if (p[i] < 0) {
                if (t > t1)
                    return false;
                if (t > t0)
                    t0 = t;
            } else {
                if (t < t0)
                    return false;
                if (t < t1)
                    t1 = t;
            }
        }
    }
    // Both end points are computed from the old x1 and y1, so the results wait in temporaries
    // until the four values are ready.
    int nx1 = static_cast<int>(x1 + t0 * dx), ny1 = static_cast<int>(y1 + t0 * dy);
    int nx2 = static_cast<int>(x1 + t1 * dx), ny2 = static_cast<int>(y1 + t1 * dy);
    x1 = nx1;
    y1 = ny1;
    x2 = nx2;
    y2 = ny2;
    return true;
}

// Writes the colour straight into the pixels, without blending its alpha. Both end points are
// drawn, so a line takes steps + 1 pixels.
void CDibSurface::DrawLine(int x1, int y1, int x2, int y2, DWORD color)
{
    if (!ClipLine(x1, y1, x2, y2))
        return;
    int dx = x2 - x1, dy = y2 - y1;
    int steps = std::abs(dx) > std::abs(dy) ? std::abs(dx) : std::abs(dy);
    // The line is a single point after clipping. It is handled here because the slopes below
    // divide by steps.
    if (steps == 0) {
        if (DWORD* p = Pixel32(x1, y1))
            *p = color;
        return;
    }
    // 16.16 fixed point along the longer axis.
    long x = static_cast<long>(x1) << 16, y = static_cast<long>(y1) << 16;
    // From (0,0) to (4,2), steps is 4, sx is 65536 and sy is 32768, so y moves half a row per step
    // and the rows drawn are 0, 0, 1, 1, 2.
    long sx = (static_cast<long>(dx) << 16) / steps, sy = (static_cast<long>(dy) << 16) / steps;
    for (int i = 0; i <= steps; ++i) {
        if (DWORD* p = Pixel32(static_cast<int>(x >> 16), static_cast<int>(y >> 16)))
            *p = color;
        x += sx;
        y += sy;
    }
}

// Walks the longer axis like DrawLine but splits the colour between the two pixels on either side
// of the exact position on the shorter axis.
void CDibSurface::DrawLineAA(int x1, int y1, int x2, int y2, DWORD color)
{
    if (!ClipLine(x1, y1, x2, y2))
        return;
    int dx = x2 - x1, dy = y2 - y1;
    bool steep = std::abs(dy) > std::abs(dx);
    int steps = steep ? std::abs(dy) : std::abs(dx);
    if (steps == 0) {
        Plot(x1, y1, color, 255);
        return;
    }
    long x = static_cast<long>(x1) << 16, y = static_cast<long>(y1) << 16;
    long sx = (static_cast<long>(dx) << 16) / steps, sy = (static_cast<long>(dy) << 16) / steps;
    for (int i = 0; i <= steps; ++i) {
        // Takes the top eight bits of the 16-bit fraction. At y = 2.5 this is 128, so row 2 gets
        // weight 127 and row 3 gets 128. At the last row or column the second pixel can lie
        // outside, and Plot drops it.
        int fraction = static_cast<int>(((steep ? x : y) >> 8) & 0xFF);
        int px = static_cast<int>(x >> 16), py = static_cast<int>(y >> 16);
        Plot(px, py, color, 255 - fraction);
        if (steep)
            Plot(px + 1, py, color, fraction);
        else
            Plot(px, py + 1, color, fraction);
        x += sx;
        y += sy;
    }
}

// The right and bottom edges are exclusive. A rectangle that is empty, or that lies outside the
// surface, leaves a loop with no iterations.
void CDibSurface::FillRect(const CRect& rc, DWORD color)
{
    CRect r = rc;
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > Width()) r.right = Width();
    if (r.bottom > Height()) r.bottom = Height();
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            DWORD* p = Pixel32(x, y);
            if (!p)
                continue;
            *p = (color >> 24) == 0xFF ? color : BlendPixel(color, *p);
        }
    }
}

// ---- the button ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CHoverButtonEx, CWnd)
    ON_WM_SETCURSOR()
    ON_WM_MOUSEMOVE()
    ON_WM_MOUSELEAVE()
    ON_WM_MOUSEHOVER()
    ON_WM_RBUTTONDOWN()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CHoverButtonEx::CHoverButtonEx() = default;

CHoverButtonEx::~CHoverButtonEx()
{
    // The tip window is a child object of this button and was made with new, so it is taken down
    // here before the button goes.
    DeleteToolTip();
    if (m_hCursor)
        ::DestroyCursor(m_hCursor);
}

// Makes the button as large as one of the four frames in the bitmap. A horizontal strip of 320 by
// 24 gives 80 by 24; the same size results from a vertical strip of 80 by 96.
void CHoverButtonEx::SizeToState()
{
    BITMAP bm{};
    m_Bitmap.GetBitmap(&bm);
    if (m_bHorizontal)
        m_ButtonSize = CSize(bm.bmWidth / 4, bm.bmHeight);
    else
        m_ButtonSize = CSize(bm.bmWidth, bm.bmHeight / 4);
    if (m_hWnd)
        SetWindowPos(nullptr, 0, 0, m_ButtonSize.cx, m_ButtonSize.cy, SWP_NOMOVE | SWP_NOOWNERZORDER | SWP_NOZORDER);
}

BOOL CHoverButtonEx::LoadBitmap(UINT nBitmapID)
{
    // DrawItem is reached through owner drawing, so a button whose style has none of the 0x0B bits
    // set is switched to BS_OWNERDRAW first. Before the window exists there is nothing to switch.
    if (m_hWnd && (GetStyle() & 0x0B) == 0)
        SendMessage(BM_SETSTYLE, BS_OWNERDRAW, TRUE);
    HBITMAP h = static_cast<HBITMAP>(
        ::LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nBitmapID), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    if (!h)
        return FALSE;  // the button keeps its size and draws nothing of its own
    m_Bitmap.Attach(h);
    SizeToState();
    return TRUE;
}

BOOL CHoverButtonEx::LoadBitmapFromFile(const char* fileName)
{
    if (m_hWnd && (GetStyle() & 0x0B) == 0)
        SendMessage(BM_SETSTYLE, BS_OWNERDRAW, TRUE);
    // With a null module and LR_LOADFROMFILE, LoadImage takes the name as a path on disk. The
    // result is a DIB section, so it keeps the colour format of the file.
    HBITMAP h = static_cast<HBITMAP>(
        ::LoadImageA(nullptr, fileName, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE));
    if (!h)
        return FALSE;
    m_Bitmap.Attach(h);
    SizeToState();
    return TRUE;
}

BOOL CHoverButtonEx::LoadBitmap(const char* resourceName)
{
    if (m_hWnd && (GetStyle() & 0x0B) == 0)
        SendMessage(BM_SETSTYLE, BS_OWNERDRAW, TRUE);
    HBITMAP h = static_cast<HBITMAP>(::LoadImageA(AfxGetResourceHandle(), resourceName, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    if (!h)
        return FALSE;
    m_Bitmap.Attach(h);
    SizeToState();
    return TRUE;
}

BOOL CHoverButtonEx::LoadRaw(UINT nID, int nWidth, int nHeight)
{
    char name[16];
    // The form "#123" tells FindResource that the name is a numeric id. The longest value needs 12
    // characters with its terminator, so 16 are enough.
    wsprintfA(name, "#%u", nID);
    HRSRC info = ::FindResourceA(AfxGetResourceHandle(), name, "RAW");
    if (!info || nWidth <= 0 || nHeight <= 0)
        return FALSE;
    DWORD size = ::SizeofResource(AfxGetResourceHandle(), info);
    // Dividing the size, rather than multiplying width by height, cannot overflow. With 6400 bytes
    // and a width of 80 there are 20 rows, so a height of 20 passes and 21 is refused.
    if (size / 4 / static_cast<DWORD>(nWidth) < static_cast<DWORD>(nHeight))
        return FALSE;  // fewer pixels than the strip claims
    HGLOBAL data = ::LoadResource(AfxGetResourceHandle(), info);
    // The pixels are used in place inside the loaded module; LockResource needs no matching
    // release, and m_pRaw stays valid while the module is loaded.
    m_pRaw = data ? static_cast<const DWORD*>(::LockResource(data)) : nullptr;
    if (!m_pRaw)
        return FALSE;
    m_nRawWidth = nWidth;
    m_nRawHeight = nHeight;
    m_ButtonSize = m_bHorizontal ? CSize(nWidth / 4, nHeight) : CSize(nWidth, nHeight / 4);
    if (m_hWnd)
        SetWindowPos(nullptr, 0, 0, m_ButtonSize.cx, m_ButtonSize.cy, SWP_NOMOVE | SWP_NOOWNERZORDER | SWP_NOZORDER);
    return TRUE;
}

void CHoverButtonEx::SetRegion(HRGN hRgn)
{
    m_rgn.DeleteObject();
    // CopyRgn needs an existing region to write into, so an empty one is made first.
    m_rgn.CreateRectRgn(0, 0, 0, 0);
    m_rgn.CopyRgn(hRgn);
    if (m_hWnd) {
        // The window owns the copy it is given.
        HRGN copy = ::CreateRectRgn(0, 0, 0, 0);
        ::CombineRgn(copy, m_rgn, nullptr, RGN_COPY);
        SetWindowRgn(copy, FALSE);
    }
    m_bAlpha = TRUE;
}

void CHoverButtonEx::SetToolTipText(UINT nStringID, BOOL bActivate)
{
    // The buffer starts empty, so a string id that cannot be loaded leaves the button without a
    // tip.
    char buffer[512] = "";
    ::LoadStringA(AfxGetResourceHandle(), nStringID, buffer, sizeof(buffer));
    SetToolTipText(buffer, bActivate);
}

// Only stores the text. The tip window is rebuilt from it in OnMouseHover, so a change shows at
// the next hover.
void CHoverButtonEx::SetToolTipText(const char* text, BOOL)
{
    m_strTip = text ? text : "";
}

void CHoverButtonEx::DeleteToolTip()
{
    if (m_pToolTip) {
        // Destroys the window before its object. The object can exist without a window when Create
        // failed, hence the separate test.
        if (m_pToolTip->m_hWnd)
            m_pToolTip->DestroyWindow();
        delete m_pToolTip;
        m_pToolTip = nullptr;
    }
}

int CHoverButtonEx::SetButtonCursor(UINT nCursorID, BOOL bRedraw)
{
    return widgets_detail::ReplaceButtonCursor(*this, m_hCursor, nCursorID, bRedraw);
}

BOOL CHoverButtonEx::PreTranslateMessage(MSG* pMsg)
{
    // The tip control gets to see the button's mouse messages before they are dispatched, which is
    // how it knows when to show or hide.
    if (m_pToolTip && m_pToolTip->m_hWnd)
        m_pToolTip->RelayEvent(pMsg);
    return CBitmapButton::PreTranslateMessage(pMsg);
}

// Reads one frame's worth of pixels from the button's own context. It has to run before the button
// is first painted, else the later blends would start from the button's own image.
void CHoverButtonEx::CaptureBackground(CDC* pDC)
{
    int w = m_bHorizontal ? m_nRawWidth / 4 : m_nRawWidth;
    int h = m_bHorizontal ? m_nRawHeight : m_nRawHeight / 4;
    m_background.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            COLORREF c = pDC->GetPixel(x, y);
            // COLORREF is 0x00BBGGRR; a DIB pixel is 0xAARRGGBB.
            m_background[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        }
    }
    m_bBackCaptured = TRUE;
}

void CHoverButtonEx::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    // Without a loaded strip there is nothing to draw, so the owner-draw bits are removed and the
    // system paints a plain button again. The mask 0xFFFF keeps the low word, where the button
    // styles live.
    if (m_ButtonSize.cx == 0 || m_ButtonSize.cy == 0) {
        SendMessage(BM_SETSTYLE, GetStyle() & ~0x0Bu & 0xFFFF, TRUE);
        return;
    }
    CDC* pDC = CDC::FromHandle(lpDIS->hDC);
    CDC memory;
    memory.CreateCompatibleDC(pDC);
    HGDIOBJ old = m_Bitmap.GetSafeHandle() ? memory.SelectObject(&m_Bitmap) : nullptr;
    bool alpha = m_bAlpha && m_pRaw;
    // Done once, on the first alpha paint; later paints blend over the stored copy, so repeated
    // drawing does not build up.
    if (alpha && !m_bBackCaptured)
        CaptureBackground(pDC);
    int state = HoverButtonState((lpDIS->itemState & ODS_SELECTED) != 0, m_bHover != 0, IsWindowEnabled() != 0);
    CRect item = lpDIS->rcItem;
    if (!alpha) {
        int sx = m_bHorizontal ? state * m_ButtonSize.cx : 0;
        int sy = m_bHorizontal ? 0 : state * m_ButtonSize.cy;
        pDC->StretchBlt(item.left, item.top, item.Width(), item.Height(), &memory, sx, sy, m_ButtonSize.cx,
                        m_ButtonSize.cy, SRCCOPY);
    } else {
        int w = m_bHorizontal ? m_nRawWidth / 4 : m_nRawWidth;
        int h = m_bHorizontal ? m_nRawHeight : m_nRawHeight / 4;
        // A background captured for a smaller frame would be read past its end in the loop below,
        // so this paint stops after restoring the context.
        if (m_background.size() < static_cast<size_t>(w) * static_cast<size_t>(h)) {
            if (old)
                memory.SelectObject(old);
            return;
        }
        std::vector<DWORD> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int rx = m_bHorizontal ? state * w + x : x;
                int ry = m_bHorizontal ? y : state * h + y;
                DWORD s = m_pRaw[static_cast<size_t>(ry) * static_cast<size_t>(m_nRawWidth) + static_cast<size_t>(rx)];
                // Swaps the lowest and third bytes to turn the resource's red-first order into the
                // DIB's order: 0xFF112233 becomes 0xFF332211. Alpha and green stay in place.
                s = (s & 0xFF00FF00u) | ((s & 0xFF) << 16) | ((s >> 16) & 0xFF);
                size_t at = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
                pixels[at] = BlendPixel(s, m_background[at]);
            }
        }
        CDibSurface surface(pDC);
        surface.Attach(pixels.data(), w, h, 32);
        surface.CopyToDevice(CRect(0, 0, w, h), CPoint(0, 0));
    }
    // The bitmap is taken out of the memory context, since a bitmap can be selected into only one
    // context at a time and the next paint selects it again.
    if (old)
        memory.SelectObject(old);
}

void CHoverButtonEx::OnMouseMove(UINT nFlags, CPoint point)
{
    // The flag stays set until the mouse leaves, so one visit asks for tracking once. If the
    // request fails, the flag is FALSE and the next move tries again.
    if (!m_bTracking) {
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof(tme);
        tme.dwFlags = TME_HOVER | TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        // One millisecond makes the hover message follow almost at once, so the hover frame
        // appears without the usual delay.
        tme.dwHoverTime = 1;
        m_bTracking = _TrackMouseEvent(&tme);
        m_point = point;
    }
    CBitmapButton::OnMouseMove(nFlags, point);
}

LRESULT CHoverButtonEx::OnMouseHover(WPARAM, LPARAM)
{
    m_bHover = TRUE;
    if (CWnd* parent = GetParent())
        parent->SetActiveWindow();
    Invalidate();
    // The old tip is removed before a new one is made, which avoids leaking it and picks up the
    // current text.
    DeleteToolTip();
    if (!m_strTip.IsEmpty()) {
        m_pToolTip = new CToolTipCtrl;
        if (m_pToolTip->Create(this)) {
            CRect rc;
            GetClientRect(&rc);
            // The tool is registered with id 1 over the whole client area, and UpdateTipText must
            // use that same id to reach it.
            m_pToolTip->AddTool(this, m_strTip, &rc, 1);
            m_pToolTip->UpdateTipText(m_strTip, this, 1);
            m_pToolTip->SetDelayTime(2000);
            m_pToolTip->Activate(TRUE);
        }
    }
    if (m_pToolTip && m_pToolTip->m_hWnd)
        m_pToolTip->Update();
    return 0;
}

LRESULT CHoverButtonEx::OnMouseLeave(WPARAM, LPARAM)
{
    // The leave message ends the tracking request, so the flag is cleared for the next move to ask
    // again.
    m_bTracking = FALSE;
    m_bHover = FALSE;
    Invalidate();
    return 0;
}

BOOL CHoverButtonEx::OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message)
{
    if (m_hCursor) {
        ::SetCursor(m_hCursor);
        // TRUE ends the processing of the message; otherwise the default handling could set the
        // class cursor over this one.
        return TRUE;
    }
    return CBitmapButton::OnSetCursor(pWnd, nHitTest, message);
}

void CHoverButtonEx::OnRButtonDown(UINT nFlags, CPoint point)
{
    if (m_bMovable)
        widgets::TrackControlRect(m_hWnd, point, (nFlags & MK_SHIFT) != 0);
    CBitmapButton::OnRButtonDown(nFlags, point);
}
