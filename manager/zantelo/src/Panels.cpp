/*
 * Moves a modeless panel along its parent's edge in small timed steps, fills the support panel
 * with its controls and help text, and runs two modal dialogs. SlideOut measures parent and panel
 * into shared rectangles that SlideIn and Reposition reuse, so it has to run first. The panels
 * report back to the owner with posted messages, which it handles once the current call has
 * unwound. Closing the support panel therefore slides it in and then asks the owner to delete it.
 * The question dialog turns its OK or Cancel into an adapter flag.
 */
#include "Panels.h"

#include "Settings.h"
#include "ZanteloLogic.h"
#include "core/SystemInfo.h"
#include "core/WirelessNICAdapter.h"
#include "resource_ids.h"

#include <string>

namespace {

// Reads the model name from the settings file at each call, so a changed model shows the next time
// a window is initialised.
bool SubBrand()
{
    return zantelo::IsSubBrand(static_cast<const char*>(ReadModelName()));
}

// Stretches a bitmap onto dc.
void StretchBitmap(CDC& dc, const CBitmap& bmp, int x, int y, int cx, int cy)
{
    BITMAP info{};
    // With no bitmap loaded nothing is drawn, and the division of source and target sizes never
    // meets an empty BITMAP.
    if (!bmp.GetSafeHandle() || !bmp.GetBitmap(&info))
        return;
    HDC mem = ::CreateCompatibleDC(dc.m_hDC);
    // The previous object is kept so that it can be selected back before the DC goes; a bitmap
    // still selected into a DC cannot be deleted by its owner.
    HGDIOBJ old = ::SelectObject(mem, bmp.GetSafeHandle());
    ::StretchBlt(dc.m_hDC, x, y, cx, cy, mem, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
}

}  // namespace

// ---- CSlidePanel -------------------------------------------------------------

CSlidePanel::CSlidePanel(UINT nIDTemplate, CWnd* pParent) : CDialog(nIDTemplate, pParent), m_pParent(pParent) {}

int CSlidePanel::TopOffset() const
{
    // The static makes the OS version be determined once, at the first call.
    static const COSVersion os;
    return zantelo::SlideTopOffset(os.IsWin2000() != 0);
}

// Blocks the calling thread for one delay per step. Both directions insert the panel behind the
// parent in the z-order, so it seems to come out from under it. Without a parent or window it does
// nothing and still returns TRUE.
BOOL CSlidePanel::SlideOut()
{
    if (!m_pParent || !m_hWnd)
        return TRUE;
    m_pParent->GetWindowRect(&m_rcParent);
    GetWindowRect(&m_rcPanel);
    const int w = m_rcPanel.Width();
    const UINT flags = SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER;
    if (m_nDirection == 1) {
        const int y = m_rcParent.top + TopOffset();
        for (int x : zantelo::SlideOutSteps(m_rcParent.right, w)) {
            ::Sleep(static_cast<DWORD>(m_nDelay));
            ::SetWindowPos(m_hWnd, m_pParent->m_hWnd, x, y, w, m_rcPanel.Height(), flags);
            // No message loop runs during the slide, so the strip just uncovered has to be painted
            // here or it would stay blank until the end.
            UpdateWindow();
        }
    } else {
        int x = m_rcParent.left;
        // The bound is inclusive: a panel 200 wide takes 21 steps and ends at left - 200. One 205
        // wide also stops at left - 200, with 5 pixels still behind the parent.
        for (int moved = 0; moved <= w; moved += 10) {
            ::Sleep(static_cast<DWORD>(m_nDelay));
            ::SetWindowPos(m_hWnd, m_pParent->m_hWnd, x, m_rcParent.top + 4, w, m_rcParent.Height() - 8, flags);
            x -= 10;
        }
    }
    return TRUE;
}

// Reverses SlideOut. To the right it works from the stored rectangles, so a parent moved since
// then must have been followed by Reposition.
BOOL CSlidePanel::SlideIn()
{
    if (!m_pParent || !m_hWnd)
        return TRUE;
    const UINT flags = SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER;
    if (m_nDirection == 1) {
        const int y = m_rcParent.top + TopOffset();
        for (int x : zantelo::SlideInSteps(m_rcParent.right, m_rcPanel.Width())) {
            ::Sleep(static_cast<DWORD>(m_nDelay));
            ::SetWindowPos(m_hWnd, m_pParent->m_hWnd, x, y, m_rcPanel.Width(), m_rcPanel.Height(), flags);
            UpdateWindow();
        }
    } else {
        // This branch starts from where the panel really stands and goes 5 pixels a step, half of
        // SlideOut's stride: 200 pixels take 41 steps.
        GetWindowRect(&m_rcPanel);
        int x = m_rcPanel.left;
        for (int moved = 0; moved <= m_rcPanel.Width(); moved += 5) {
            ::Sleep(static_cast<DWORD>(m_nDelay));
            ::SetWindowPos(m_hWnd, m_pParent->m_hWnd, x, m_rcParent.top + 4, m_rcPanel.Width(),
                           m_rcParent.Height() - 8, flags);
            x += 5;
        }
    }
    // Posted only after the last step, so the owner learns of it when the panel is fully back.
    m_pParent->PostMessage(WM_PANEL_SLID_IN, 0, 0);
    return TRUE;
}

// Puts the panel flush with the parent's right edge after the parent has moved, whatever the
// direction. It refreshes m_rcParent for a later SlideIn but takes the size from m_rcPanel, as
// measured by SlideOut.
BOOL CSlidePanel::Reposition()
{
    if (!m_pParent || !m_hWnd)
        return TRUE;
    m_pParent->GetWindowRect(&m_rcParent);
    ::SetWindowPos(m_hWnd, HWND_TOP, m_rcParent.right, m_rcParent.top + TopOffset(), m_rcPanel.Width(),
                   m_rcPanel.Height(), SWP_SHOWWINDOW);
    return TRUE;
}

// The base handler is left out because it would call EndDialog, which is meant for modal dialogs.
// The window is only hidden and stays alive until the owner acts on the message.
void CSlidePanel::OnOK()
{
    if (m_pParent && m_pParent->m_hWnd)
        m_pParent->PostMessage(WM_PANEL_CLOSED, 1, 0);
    ShowWindow(SW_HIDE);
}

// Escape ends up here and is treated just like OK.
void CSlidePanel::OnCancel()
{
    if (m_pParent && m_pParent->m_hWnd)
        m_pParent->PostMessage(WM_PANEL_CLOSED, 1, 0);
    ShowWindow(SW_HIDE);
}

// ---- CSupportPanel --------------------------------------------------------------

BEGIN_MESSAGE_MAP(CSupportPanel, CSlidePanel)
    ON_WM_CREATE()
    ON_COMMAND(IDC_PANEL_CLOSE, OnCloseButton)
    ON_COMMAND(IDC_PANEL_ABOUT, OnAbout)
    ON_WM_PAINT()
END_MESSAGE_MAP()

CSupportPanel::CSupportPanel(CWnd* pParent) : CSlidePanel(IDD_SUPPORT_PANEL, pParent), m_AboutDlg(this) {}

// The window goes while this class's members and overrides still exist; in a base destructor they
// would already be gone. PostNcDestroy is empty, so destroying the window does not delete the
// object.
CSupportPanel::~CSupportPanel()
{
    if (m_hWnd)
        DestroyWindow();
}

BOOL CSupportPanel::CreatePanel()
{
    // The window is created under the main window, while sliding and messages use the m_pParent
    // given to the constructor.
    return Create(IDD_SUPPORT_PANEL, AfxGetMainWnd());
}

int CSupportPanel::OnCreate(LPCREATESTRUCT lpcs)
{
    // -1 aborts window creation; other base results are turned into 0 so that creation goes on.
    return CSlidePanel::OnCreate(lpcs) == -1 ? -1 : 0;
}

void CSupportPanel::DoDataExchange(CDataExchange* pDX)
{
    CSlidePanel::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PANEL_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_PANEL_CLOSE, m_btnClose);
}

// m_strHelpFile has to be set before the panel is created, because the text is loaded at the end
// of this method.
BOOL CSupportPanel::OnInitDialog()
{
    CSlidePanel::OnInitDialog();
    const bool subBrand = SubBrand();
    m_btnAbout.m_bHoverImage = TRUE;
    m_btnAbout.SetBitmaps(IDB_SUPPORT_BUTTON, IDB_SUPPORT_BUTTON, 0);
    m_btnAbout.SetText(Text("About"));
    m_btnAbout.SetTextFont("Arial", 15);
    // As COLORREF values these are blue-green-red: 0xE7A910 is RGB(16, 169, 231), a light blue,
    // and 0x2254C4 is RGB(196, 84, 34), an orange.
    m_btnAbout.SetTextColors(subBrand ? 0xE7A910 : 0x2254C4, 0xFFFFFF);
    m_btnAbout.SubclassDlgItem(IDC_PANEL_ABOUT, this);
    m_btnAbout.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);

    m_stcTitle.SetBkColor(subBrand ? 0xE7A910 : 0x2364D1, 0, 0);
    m_stcTitle.SetTextColor(0xFFFFFF);
    m_stcTitle.SetTransparent(0);
    m_stcTitle.SetTextFont("Arial", 17, 400, TRUE);
    m_stcTitle.SetText(Text("Support"));

    m_btnClose.LoadBitmap(IDB_PANEL_CLOSE);
    m_btnClose.SetButtonCursor(IDC_SKIN_HAND, TRUE);
    m_btnAbout.SetButtonCursor(IDC_SKIN_HAND, TRUE);
    // At x -10 the button's first ten pixels lie outside the client area, so it shows from 0 to 99
    // and leaves a gap before the About button at 106.
    m_btnClose.SetWindowPos(nullptr, -10, 47, 109, 22, SWP_NOZORDER);
    m_btnAbout.SetWindowPos(nullptr, 106, 47, 109, 22, SWP_NOZORDER);

    m_bmBackground.LoadBitmap(subBrand ? IDB_PANEL_SUBBRAND : IDB_PANEL_BACKGROUND);

    // This DLL registers the "RICHEDIT" window class, so it must be loaded before CreateEx. It is
    // loaded once and kept; if that fails, the panel simply has no help text.
    static HMODULE richEdit = ::LoadLibraryA("riched32.dll");
    if (richEdit) {
        CRect rc;
        GetWindowRect(&rc);
        ScreenToClient(&rc);
        // The help text starts 75 pixels below the window's top edge. With a 3 pixel border, a
        // window 215 by 300 gives (-3, -3, 212, 297), which becomes (0, 72, 212, 297).
        rc.top += 75;
        rc.right = rc.Width() + rc.left;
        rc.left = 0;
        if (m_RichEdit.CreateEx(0, "RICHEDIT", "", 0x50A00844, rc, this, IDC_PANEL_RICHEDIT))
            ::SetWindowPos(m_RichEdit.m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    LoadHelpFile(m_strHelpFile);
    UpdateWindow();
    m_bAboutOpen = 0;
    return TRUE;
}

// The control calls this again and again until it gets zero bytes, which marks the end of the
// file. A result other than 0 would stop the load and count as an error.
DWORD CALLBACK CSupportPanel::StreamInCallback(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read)
{
    CFile* file = reinterpret_cast<CFile*>(cookie);
    *read = size > 0 ? static_cast<LONG>(file->Read(buffer, static_cast<UINT>(size))) : 0;
    return 0;
}

// Returns FALSE when the control was not created, the name is null or empty, the file does not
// open or the stream reports an error.
BOOL CSupportPanel::LoadHelpFile(const char* fileName)
{
    if (!m_RichEdit.m_hWnd || !fileName || !*fileName)
        return FALSE;
    BOOL result = FALSE;
    CFileException error;
    if (m_File.Open(fileName, CFile::modeRead | CFile::shareDenyWrite, &error)) {
        m_EditStream.dwCookie = reinterpret_cast<DWORD_PTR>(&m_File);
        m_EditStream.dwError = 0;
        m_EditStream.pfnCallback = &CSupportPanel::StreamInCallback;
        // SendMessage returns only when the whole file has been streamed, so m_File can be closed
        // right afterwards. Without a selection flag the text replaces what the control held.
        m_RichEdit.SendMessage(EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&m_EditStream));
        result = m_EditStream.dwError == 0;
        m_File.Close();
    }
    return result;
}

// EndDialog only marks the dialog as finished. OnAbout is still on the stack until DoModal
// returns, so the panel must not be deleted directly after this call; m_bDeleteAfterAbout is there
// for that.
void CSupportPanel::EndAbout()
{
    if (m_bAboutOpen && m_AboutDlg.m_hWnd)
        m_AboutDlg.EndDialog(IDOK);
}

// The panel's own pointer travels in lParam. Without a parent window nothing is posted and the
// object stays.
void CSupportPanel::Dispose()
{
    // Destroyed by its owner, outside this window's own message handling.
    if (m_pParent && m_pParent->m_hWnd)
        m_pParent->PostMessage(WM_PANEL_DISPOSE, 0, reinterpret_cast<LPARAM>(this));
}

void CSupportPanel::OnCloseButton()
{
    // The slide's message is posted before the dispose message, so the owner gets them in that
    // order, with the panel still existing at the first.
    SlideIn();
    Dispose();
}

void CSupportPanel::OnAbout()
{
    // Copied before DoModal because the dialog puts these strings into its labels while it
    // initialises.
    m_AboutDlg.m_strMac = m_strMac;
    m_AboutDlg.m_strDriverVersion = m_strDriverVersion;
    m_bAboutOpen = 1;
    m_AboutDlg.DoModal();
    m_bAboutOpen = 0;
    // The owner may have set this while the modal loop ran; deletion had to wait because
    // m_AboutDlg is a member of this panel.
    if (m_bDeleteAfterAbout)
        Dispose();
}

void CSupportPanel::OnPaint()
{
    CPaintDC dc(this);
    CRect rc;
    GetWindowRect(&rc);
    ScreenToClient(&rc);
    BITMAP info{};
    // rc.left and rc.top are zero or negative by the border width, so the bitmap shrinks by it:
    // 200 wide with a 3 pixel border is drawn 197 wide.
    if (m_bmBackground.GetSafeHandle() && m_bmBackground.GetBitmap(&info))
        StretchBitmap(dc, m_bmBackground, 0, 0, info.bmWidth + rc.left, info.bmHeight + rc.top);
}

// ---- CAboutDlg ---------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg(CWnd* pParent) : CDialog(IDD_ABOUT, pParent) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ABOUT_UTILITY_CAPTION, m_lblUtilityVersion);
    DDX_Control(pDX, IDC_ABOUT_MAC_CAPTION, m_lblMac);
    DDX_Control(pDX, IDC_ABOUT_DRIVER_CAPTION, m_lblDriverVersion);
    DDX_Control(pDX, IDC_ABOUT_UTILITY_VALUE, m_lblUtilityVersionValue);
    DDX_Control(pDX, IDC_ABOUT_MAC_VALUE, m_lblMacValue);
    DDX_Control(pDX, IDC_ABOUT_DRIVER_VALUE, m_lblDriverVersionValue);
}

BOOL CAboutDlg::OnInitDialog()
{
    // The base call runs DoDataExchange, which attaches the labels used below.
    CDialog::OnInitDialog();
    m_lblUtilityVersionValue.SetText(ReadSetting("UiVersion", "", 127));
    m_lblDriverVersionValue.SetText(m_strDriverVersion);
    m_lblMacValue.SetText(m_strMac);
    // Looks texts up in the dialog's own store, not the global one behind Text(); the English text
    // is both key and fallback.
    auto text = [this](const char* english) { return m_DefineIni.GetText(english, english); };
    SetWindowText(text("About"));
    m_lblDriverVersion.SetText(text("Driver Version:"));
    m_lblUtilityVersion.SetText(text("Utility Version:"));
    m_lblMac.SetText(text("MAC Address:"));
    for (CTextLabel* l : {&m_lblDriverVersion, &m_lblUtilityVersion, &m_lblMac, &m_lblDriverVersionValue,
                          &m_lblUtilityVersionValue, &m_lblMacValue})
        l->SetBkColor(0xFFFFFF, 0, FALSE).SetFontName("Arial", DEFAULT_CHARSET).SetFontSize(9);
    m_btnOK.SetBitmaps(IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, 0);
    m_btnOK.SetText(text("OK"));
    m_btnOK.SetTextFont("Arial", 14);
    m_btnOK.SetTextColors(0x000000, 0x000000);
    m_btnOK.SubclassDlgItem(IDOK, this);
    // The dialog object is reused for each opening, so the brush and the bitmap of the previous
    // run are freed before new ones are attached.
    m_brBackground.DeleteObject();
    m_brBackground.CreateSolidBrush(RGB(255, 255, 255));
    m_bmLogo.DeleteObject();
    m_nLogoId = SubBrand() ? IDB_ABOUT_SUBBRAND : IDB_ABOUT_LOGO;
    m_bmLogo.LoadBitmap(m_nLogoId);
    return TRUE;
}

void CAboutDlg::OnPaint()
{
    CPaintDC dc(this);
    CRect rc;
    GetWindowRect(&rc);
    ScreenToClient(&rc);
    StretchBitmap(dc, m_bmLogo, rc.left, rc.top, rc.Width(), rc.Height());
}

// The brush is a member because Windows goes on using it after the return. Static text gets the
// same white behind its letters, or it would stand in differently coloured boxes.
HBRUSH CAboutDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    if (nCtlColor == CTLCOLOR_STATIC)
        pDC->SetBkColor(RGB(255, 255, 255));
    return m_brBackground;
}

// ---- CWzcQuestionDlg -----------------------------------------------------------------

BEGIN_MESSAGE_MAP(CWzcQuestionDlg, CDialog)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CWzcQuestionDlg::CWzcQuestionDlg(CWnd* pParent) : CDialog(IDD_WZC_QUESTION, pParent) {}

CWzcQuestionDlg::~CWzcQuestionDlg() = default;

BOOL CWzcQuestionDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_brBackground.DeleteObject();
    m_brBackground.CreateSolidBrush(RGB(255, 255, 255));
    struct {
        CImageButton* button;
        const char* caption;
        UINT id;
    } buttons[] = {{&m_btnOK, "OK", IDOK}, {&m_btnCancel, "Cancel", IDCANCEL}};
    for (auto& b : buttons) {
        b.button->SetBitmaps(IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, 0);
        b.button->SetText(b.caption);
        b.button->SetTextFont("Arial", 15);
        b.button->SetTextColors(0x000000, 0x000000);
        b.button->SubclassDlgItem(b.id, this);
    }
    return TRUE;
}

void CWzcQuestionDlg::OnOK()
{
    // By its use here, QNB_WZC reads the flag with a first argument of 1 and writes it with 0. If
    // the query leaves flag at its initial 0, OK still switches it on.
    int flag = 0;
    g_Adapter.QNB_WZC(1, 0, &flag);
    if (flag == 0) {
        int on = 1;
        g_Adapter.QNB_WZC(0, 0, &on);
    }
    CDialog::OnOK();
}

void CWzcQuestionDlg::OnCancel()
{
    int flag = 0;
    g_Adapter.QNB_WZC(1, 0, &flag);
    // Writes only when the query reported 1, so a query that leaves flag at 0 changes nothing.
    if (flag == 1) {
        int off = 0;
        g_Adapter.QNB_WZC(0, 0, &off);
    }
    CDialog::OnCancel();
}

HBRUSH CWzcQuestionDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    if (nCtlColor == CTLCOLOR_STATIC)
        pDC->SetBkColor(RGB(255, 255, 255));
    return m_brBackground;
}
