/*
 * Ties the gallery's controls to their member objects, gives each its demonstration look and
 * reports where they sit on screen. DoDataExchange does the binding, and OnInitDialog depends on
 * it, since its setters work on live windows. The animation is the exception: it has no member
 * object and is driven by messages to its control id. The start-up code creates the dialog, lets
 * pending messages run, and then calls Layout, which looks the windows up by id and not through
 * the members.
 */
#include "GalleryDlg.h"

#include <commctrl.h>

#include <cstdio>

// Paint is the one handler that needs an entry, because OnPaint is not virtual here; without the
// entry this class would never receive WM_PAINT. OnInitDialog and DoDataExchange are virtual
// overrides and are reached without the map.
BEGIN_MESSAGE_MAP(CGalleryDlg, CSkinnedDialog)
    ON_WM_PAINT()
END_MESSAGE_MAP()

void CGalleryDlg::DoDataExchange(CDataExchange* pDX)
{
    CSkinnedDialog::DoDataExchange(pDX);
    // Binding subclasses the existing window, so its messages go through the widget's class. A new
    // widget needs a control in the template, a member, a line here and an entry in Layout.
    DDX_Control(pDX, IDC_IMG_NORMAL, m_imgNormal);
    DDX_Control(pDX, IDC_IMG_DISABLED, m_imgDisabled);
    DDX_Control(pDX, IDC_IMG_PRESSED, m_imgPressed);
    DDX_Control(pDX, IDC_IMG_HOVER, m_imgHover);
    DDX_Control(pDX, IDC_LABEL_SOLID, m_labelSolid);
    DDX_Control(pDX, IDC_LABEL_GRADIENT, m_labelGradient);
    DDX_Control(pDX, IDC_LABEL_CENTER, m_labelCenter);
    DDX_Control(pDX, IDC_GRAD_SOLID, m_gradSolid);
    DDX_Control(pDX, IDC_GRAD_HORZ, m_gradHorz);
    DDX_Control(pDX, IDC_GRAD_VERT, m_gradVert);
    DDX_Control(pDX, IDC_GRAD_WRAP, m_gradWrap);
    DDX_Control(pDX, IDC_REPORT, m_report);
    DDX_Control(pDX, IDC_KEY_HEX, m_keyHex);
    DDX_Control(pDX, IDC_KEY_FREE, m_keyFree);
    DDX_Control(pDX, IDC_HOVER, m_hover);
    DDX_Control(pDX, IDC_HOVER_DISABLED, m_hoverDisabled);
    DDX_Control(pDX, IDC_STYLED_SIGNAL, m_styledSignal);
    DDX_Control(pDX, IDC_STYLED_LOCK, m_styledLock);
    DDX_Control(pDX, IDC_STYLED_FOCUS, m_styledFocus);
    DDX_Control(pDX, IDC_STYLED_MENU, m_styledMenu);
    DDX_Control(pDX, IDC_STYLED_PLAIN, m_styledPlain);
    DDX_Control(pDX, IDC_BOX_PICTURE, m_boxPicture);
    DDX_Control(pDX, IDC_BOX_PLAIN, m_boxPlain);
}

BOOL CGalleryDlg::OnInitDialog()
{
    // Must come first: the base call runs the data exchange that attaches the members, and the
    // setters below need attached windows.
    CSkinnedDialog::OnInitDialog();

    COLORREF white = RGB(255, 255, 255), yellow = RGB(255, 255, 0);
    CImageButton* images[] = {&m_imgNormal, &m_imgDisabled, &m_imgPressed, &m_imgHover};
    const char* captions[] = {"OK", "Off", "Down", "Hover"};
    for (int i = 0; i < 4; ++i) {
        // The order is normal, pressed, disabled, which is not the numeric order of the ids: 147
        // is the pressed image and 146 the disabled one.
        images[i]->SetBitmaps(145, 147, 146);
        images[i]->SetText(captions[i]);
        images[i]->SetTextColors(white, yellow);
        images[i]->SetTextFont("Arial", 15);
    }
    m_imgHover.m_bHoverImage = TRUE;
    m_imgNormal.SetButtonCursor(313, FALSE);
    // Highlights the button as if held down, without a click, so no command is sent to the dialog.
    m_imgPressed.SetState(TRUE);

    m_labelSolid.SetBkColor(RGB(0, 0, 0)).SetTextColor(white).SetFontName("Arial").SetFontSize(9);
    m_labelGradient.SetBkColor(RGB(255, 0, 0), RGB(0, 0, 255), TRUE);
    m_labelCenter.SetBkColor(RGB(255, 255, 255)).SetTextColor(RGB(0, 0, 128)).SetFontName("Arial").SetFontSize(9);

    m_gradSolid.SetBkColor(RGB(0, 0, 0));
    m_gradSolid.SetTextColor(white);
    m_gradSolid.SetTextFont("Arial", 15, FW_NORMAL);
    // The last argument selects the gradient mode. The calls that leave it out, as for
    // m_gradSolid, pass mode 0 and end colour 0.
    m_gradHorz.SetBkColor(RGB(255, 0, 0), RGB(0, 0, 255), 1);
    m_gradVert.SetBkColor(RGB(0, 128, 0), RGB(255, 255, 255), 2);
    m_gradWrap.SetBkColor(RGB(231, 169, 16));
    m_gradWrap.SetTextColor(white);
    m_gradWrap.SetTextFont("Arial", 15, FW_NORMAL);

    m_report.InsertColumn(0, "BSSID", LVCFMT_LEFT, 110);
    m_report.InsertColumn(1, "Channel", LVCFMT_LEFT, 60);
    m_report.InsertColumn(2, "Signal", LVCFMT_LEFT, 60);
    m_report.InsertColumn(3, "Name", LVCFMT_LEFT, 120);
    const char* rows[][4] = {
        {"00A0C5112233", "11", "100%", "Lobby"},
        {"00A0C5000001", "6", "8%", "alpha"},
        {"00A0C5FFEE01", "1", "75%", "Zeta"},
    };
    for (int i = 0; i < 3; ++i) {
        // The returned index is used from here on instead of i, because a list that sorts may
        // place the row elsewhere. Inserting already fills column 0, so the inner loop starts at
        // 1.
        int at = m_report.InsertItem(i, rows[i][0]);
        for (int c = 1; c < 4; ++c)
            m_report.SetItemText(at, c, rows[i][c]);
        // The data stays with its row when rows move: Lobby carries 100, alpha 101 and Zeta 102,
        // whatever their positions.
        m_report.SetItemData(at, static_cast<DWORD_PTR>(100 + i));
    }

    m_keyHex.m_bHexOnly = true;

    m_hover.LoadBitmap(234);
    m_hover.SetButtonCursor(180, FALSE);
    // No call here disables this button or m_imgDisabled, so that state has to come from the
    // dialog template.
    m_hoverDisabled.LoadBitmap(234);

    m_styledSignal.SetIcons(242, 0);
    m_styledSignal.SetTransparent(TRUE);
    m_styledSignal.SetDrawBorder(FALSE, FALSE);
    m_styledSignal.SetPushLook(CStyledButton::BTNST_PRESSED_NONE, FALSE);
    m_styledSignal.FitToImage();
    m_styledLock.SetFaceBitmaps(144, RGB(0, 255, 0));
    m_styledLock.SetDrawBorder(FALSE, FALSE);
    m_styledLock.SetPushLook(CStyledButton::BTNST_PRESSED_NONE, FALSE);
    m_styledFocus.SetFlatStyle(FALSE);
    m_styledPlain.SetFlatStyle(FALSE);
    m_styledMenu.AttachPopupMenu(IDM_GALLERY_POPUP, m_hWnd);

    m_boxPicture.SetTransparent(TRUE);
    m_boxPicture.SetFaceBitmaps(296, RGB(255, 0, 255), 298, RGB(255, 0, 255));
    m_boxPicture.SetButtonCursor(180, TRUE);
    m_boxPicture.SetWindowText("");
    m_boxPlain.SetStateColor(CBoxButton::BTNST_COLOR_BK_IN, RGB(255, 224, 128));

    // The clip is named by resource id, packed into the pointer argument. It has to be open before
    // the play message below can start it.
    SendDlgItemMessageA(m_hWnd, IDC_ANIMATION, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(307)));
    // A repeat count of -1 plays without end. The low word 0 is the first frame and the high word
    // 0xFFFF means the last one.
    SendDlgItemMessageA(m_hWnd, IDC_ANIMATION, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, 0xFFFF));

    // Goes together with the FALSE below: after TRUE the dialog manager would move the focus to
    // its own default control.
    m_styledFocus.SetFocus();
    return FALSE;  // the focus is set
}

void CGalleryDlg::OnPaint()
{
    // The paint context also validates the update region; without it Windows would keep sending
    // WM_PAINT. The base class's painting is not called, so the background is plain m_WhiteBrush.
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.FillRect(&rc, m_WhiteBrush);
}

std::string CGalleryDlg::Layout() const
{
    struct Entry {
        const char* name;
        int id;
    } entries[] = {
        {"img_normal", IDC_IMG_NORMAL},     {"img_disabled", IDC_IMG_DISABLED}, {"img_pressed", IDC_IMG_PRESSED},
        {"img_hover", IDC_IMG_HOVER},       {"label_solid", IDC_LABEL_SOLID},   {"label_gradient", IDC_LABEL_GRADIENT},
        {"label_center", IDC_LABEL_CENTER}, {"grad_solid", IDC_GRAD_SOLID},     {"grad_horz", IDC_GRAD_HORZ},
        {"grad_vert", IDC_GRAD_VERT},       {"grad_wrap", IDC_GRAD_WRAP},       {"report", IDC_REPORT},
        {"key_hex", IDC_KEY_HEX},           {"key_free", IDC_KEY_FREE},         {"hover", IDC_HOVER},
        {"hover_disabled", IDC_HOVER_DISABLED}, {"styled_signal", IDC_STYLED_SIGNAL}, {"styled_lock", IDC_STYLED_LOCK},
        {"styled_focus", IDC_STYLED_FOCUS}, {"box_picture", IDC_BOX_PICTURE},   {"box_plain", IDC_BOX_PLAIN},
        {"styled_plain", IDC_STYLED_PLAIN}, {"styled_menu", IDC_STYLED_MENU},   {"animation", IDC_ANIMATION},
    };
    std::string out;
    for (const Entry& e : entries) {
        // The rectangle starts zeroed, so an id without a window gives a line of four zeros rather
        // than stale numbers.
        RECT r{};
        ::GetWindowRect(::GetDlgItem(m_hWnd, e.id), &r);
        char line[128];
        // 128 bytes are ample: the longest name has 14 characters and four numbers take at most 12
        // each with their space, so 14 + 48 + newline + terminator is 64.
        std::snprintf(line, sizeof(line), "%s %ld %ld %ld %ld\n", e.name, r.left, r.top, r.right, r.bottom);
        out += line;
    }
    return out;
}
