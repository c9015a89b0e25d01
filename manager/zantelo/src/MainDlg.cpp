/*
 * Runs the utility's main window: it polls the wireless adapter, shows the link in text fields and
 * the tray, and switches between a networks page, a profiles page and a sliding support panel.
 * Timer 1 watches for the adapter; on an arrival it refreshes the networks page and starts timer
 * 2, which fills the fields, and the reconnect thread, which re-applies the current profile while
 * there is no link. UI thread and reconnect thread meet through two events and a few interlocked
 * flags. Profiles from the tray menu or the wizard pass through m_Profile to the adapter or the
 * Zero Configuration exporter. Quitting stops the timers and joins the thread before the window is
 * destroyed.
 */
#include "MainDlg.h"

#include "Panels.h"
#include "Settings.h"
#include "ZanteloLogic.h"
#include "core/DefineIni.h"
#include "pages/PageCommon.h"
#include "resource_ids.h"

#include <cstdio>
#include <cstring>
#include <string>

CMainDlg* g_pMainDlg = nullptr;

namespace {

// A COLORREF is laid out 0x00BBGGRR, so 0x2254C4 is red 196, green 84, blue 34, and 0xE7A910 below
// is red 16, green 169, blue 231.
const COLORREF kSupportMain = 0x2254C4;
const COLORREF kSupportSubBrand = 0xE7A910;

void Trace(const char* text)
{
    ::OutputDebugStringA(text);
}

std::string Str(const CString& s)
{
    return std::string(static_cast<const char*>(s));
}

// The display name of a model through the text store ("" for an unknown one).
CString DisplayName(const CString& model)
{
    std::string name = zantelo::ModelDisplayName(Str(model));
    // An empty name is returned directly, so the text store is not asked for an empty entry.
    return name.empty() ? CString() : Text(name.c_str());
}

// Slots 1 to 3 take the whole of slot 0, so the same key is found whichever of these slots is in
// use. Both callers do this on a profile just read from the store, right before handing it to the
// adapter.
void CopyKey1ToOthers(PROFILE_SETTING& p)
{
    for (int k = 1; k < 4; ++k)
        std::memcpy(p.szWEPKey[k], p.szWEPKey[0], sizeof(p.szWEPKey[0]));
}

}  // namespace

// ON_MESSAGE handlers get the raw parameters and must call Default() themselves where standard
// processing is wanted, as OnMove and OnTimerEntry do. The tray menu's profile commands have no
// entry here: OnWndMsg picks out their ID range.
BEGIN_MESSAGE_MAP(CMainDlg, CSkinnedDialog)
    ON_WM_PAINT()
    ON_MESSAGE(WM_QUERYDRAGICON, OnQueryDragIcon)
    ON_COMMAND(IDC_MAIN_HIDDEN1, OnCommandNoAction)
    ON_COMMAND(IDC_MAIN_HIDDEN2, OnCommandNoAction)
    ON_COMMAND(IDC_MAIN_NOACTION, OnCommandNoAction)
    ON_MESSAGE(WM_TIMER, OnTimerEntry)
    ON_COMMAND(IDC_MAIN_TAB_NETWORKS, OnTabNetworks)
    ON_COMMAND(IDC_MAIN_TAB_PROFILES, OnTabProfiles)
    ON_COMMAND(ID_MENU_QUIT, Quit)
    ON_MESSAGE(WM_CLOSE, OnClose)
    ON_COMMAND(IDC_MAIN_SUPPORT, OnSupport)
    ON_MESSAGE(WM_MOVE, OnMove)
    ON_COMMAND(ID_MENU_WIRELESS_NETWORK, OnWirelessNetwork)
    ON_MESSAGE(WM_DEVICECHANGE, OnDeviceChange)
    ON_MESSAGE(WM_CLOSE_PREV_INSTANCE, OnClosePrevInstance)
    ON_MESSAGE(WM_MAIN_NOACTION, OnNoAction)
    ON_COMMAND(ID_MENU_WIZARD, OnWizard)
    ON_MESSAGE(WM_POWERBROADCAST, OnPowerBroadcastMsg)
    ON_MESSAGE(WM_QUERYENDSESSION, OnQueryEndSessionMsg)
END_MESSAGE_MAP()

CMainDlg::CMainDlg(CWnd* pParent)
    : CSkinnedDialog(IDD_MAIN_DIALOG, pParent),
      m_ProfilesPage(this),
      m_SettingDlg(this),
      m_NetworksPage(this)
{
    CString model = ReadModelName();
    // LR_SHARED leaves ownership of the icon with the system, so it must not be destroyed here.
    // With both sizes 0, LR_DEFAULTSIZE picks the system's icon size.
    m_hIcon = static_cast<HICON>(::LoadImageA(AfxGetResourceHandle(),
                                              MAKEINTRESOURCEA(zantelo::IsSubBrand(Str(model)) ? IDI_SUBBRAND_ICON
                                                                                               : IDI_MAIN_ICON),
                                              IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    m_brBackground.CreateSolidBrush(RGB(0, 0, 0));
    // Starts as 1 so that the first tick that finds an adapter already plugged in does the full
    // arrival work.
    m_bArrival = 1;
    m_strTrayTip = DisplayName(model);
    m_strIniFile = ZANTELO_INI_FILE;
    m_bPanelOpen = 0;
    m_font.CreateFont(14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
    m_bUnplugged = 1;
    m_hReconnectThread = nullptr;
    // Both events are manual-reset and start unsignalled. The first stays set for as long as the
    // adapter is present, and the quit event, once set, satisfies every later wait of the thread.
    m_hAdapterPresentEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hQuitEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The wizard is run through this callable everywhere in the class, so replacing it changes how
    // each wizard is run without touching the callers.
    m_RunWizard = [](CConnectionWizardDlg& dlg) { return dlg.DoModal(); };
    SetPageHost(this);
}

CMainDlg::~CMainDlg()
{
    // The reconnect thread uses this object: it must have ended first.
    StopReconnectThread();
    // Withdraws the host only if it is still this object; a host set later by someone else stays
    // in place.
    if (&PageHost() == this)
        SetPageHost(nullptr);
    delete m_pToolTip;
    m_pToolTip = nullptr;
    if (m_pSupportPanel) {
        m_pSupportPanel->DestroyWindow();
        delete m_pSupportPanel;
        m_pSupportPanel = nullptr;
    }
    if (m_hWnd)
        DestroyWindow();
    // StopReconnectThread leaves the handle null once the thread has ended, so the events are
    // closed only when no thread can be waiting on them.
    if (!m_hReconnectThread) {
        ::CloseHandle(m_hAdapterPresentEvent);
        ::CloseHandle(m_hQuitEvent);
    }
}

void CMainDlg::DoDataExchange(CDataExchange* pDX)
{
    // These controls can be used only after the base OnInitDialog, which runs this exchange. The
    // two tabs and the support button are not listed because OnInitDialog subclasses them itself.
    CSkinnedDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_MAIN_LOCK, m_btnLock);
    DDX_Control(pDX, IDC_MAIN_SIGNAL, m_btnSignal);
    DDX_Control(pDX, IDC_MAIN_OPEN_LABEL, m_lblOpen);
    DDX_Control(pDX, IDC_MAIN_SPARE_LABEL, m_lblSpare);
    DDX_Control(pDX, IDC_MAIN_PICTURE, m_stcPicture);
    DDX_Control(pDX, IDC_MAIN_PRODUCT, m_btnProduct);
    DDX_Control(pDX, IDC_MAIN_RATE, m_stcRate);
    DDX_Control(pDX, IDC_MAIN_CHANNEL, m_stcChannel);
    DDX_Control(pDX, IDC_MAIN_IP, m_stcIP);
    DDX_Control(pDX, IDC_MAIN_STATE, m_stcState);
    DDX_Control(pDX, IDC_MAIN_SSID, m_stcSSID);
}

CString CMainDlg::GetHardwareID()
{
    return ReadSetting("HardwareID", "HardwareID", 99);
}

BOOL CMainDlg::IsFirstRun()
{
    // The comparison is exact and case-sensitive: any other stored text, "yes" included, means
    // this is not the first run.
    return ReadSetting("FirstRun", "Yes", 99) == "Yes";
}

void CMainDlg::StyleTab(CImageButton& tab, UINT normal, const char* caption, COLORREF first)
{
    tab.SetBitmaps(normal, IDB_TAB_CHOSEN, 0);
    tab.SetText(caption);
    tab.SetTextColors(first, 0x000000);
}

// Used at startup with the brand's colour and twice by OnSupport: white while the panel moves,
// then the brand's colour again.
void CMainDlg::StyleSupportButton(COLORREF first)
{
    m_btnSupport.SetBitmaps(IDB_SUPPORT_BUTTON, IDB_SUPPORT_BUTTON, 0);
    m_btnSupport.SetText(Text("SUPPORT>>"));
    m_btnSupport.SetTextFont("Arial", 14);
    m_btnSupport.SetTextColors(first, 0xFFFFFF);
}

BOOL CMainDlg::OnInitDialog()
{
    CSkinnedDialog::OnInitDialog();
    // Comes before the pages are created, because they are placed in fixed pixels and need the
    // full client area.
    FitClientToSkin();
    SetWindowText(ReadSetting("Utility Title", "Norvane Wireless Connection Manager", 99));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    EnsureIniFile();

    m_btnSignal.SetTransparent(FALSE);
    m_btnSignal.SetDrawBorder(FALSE, TRUE);
    m_btnSignal.SetPushLook(99);

    CString model = ReadModelName();
    const bool subBrand = zantelo::IsSubBrand(Str(model));
    m_bmBackground.LoadBitmap(subBrand ? IDB_SUBBRAND_BACKGROUND : IDB_MAIN_BACKGROUND);
    // A result of 0 means the model has no product picture, and the button is left without one.
    if (int product = zantelo::ProductBitmap(Str(model)))
        m_btnProduct.LoadBitmap(product);

    m_btnTabNetworks.m_bHoverImage = TRUE;
    m_btnTabNetworks.SetBitmaps(IDB_TAB_CHOSEN, IDB_TAB_CHOSEN, 0);
    m_btnTabNetworks.SetText(Text("WIRELESS NETWORKS"));
    m_btnTabNetworks.SetTextFont("Arial", 14);
    m_btnTabNetworks.SetTextColors(0x000000, 0xFFFFFF);
    m_btnTabNetworks.SubclassDlgItem(IDC_MAIN_TAB_NETWORKS, this);

    m_btnTabProfiles.m_bHoverImage = TRUE;
    m_btnTabProfiles.SetBitmaps(IDB_TAB_OTHER, IDB_TAB_CHOSEN, 0);
    m_btnTabProfiles.SetText(g_DefineIni.GetText("MY WIRELESS NETWORKS:", "MY WIRELESS NETWORKS"));
    m_btnTabProfiles.SetTextFont("Arial", 14);
    m_btnTabProfiles.SetTextColors(0xFFFFFF, 0x000000);
    m_btnTabProfiles.SubclassDlgItem(IDC_MAIN_TAB_PROFILES, this);

    m_btnSupport.m_bHoverImage = TRUE;
    StyleSupportButton(subBrand ? kSupportSubBrand : kSupportMain);
    m_btnSupport.SubclassDlgItem(IDC_MAIN_SUPPORT, this);

    m_btnTabNetworks.SetWindowPos(nullptr, 0, 0, 148, 21, SWP_NOMOVE | SWP_SHOWWINDOW | SWP_NOZORDER);
    m_btnTabProfiles.SetWindowPos(nullptr, 0, 0, 148, 21, SWP_NOMOVE | SWP_SHOWWINDOW | SWP_NOZORDER);

    // A tray that cannot be created (no notification area) does not stop the
    // window: hidden and without pages it could not be reached at all.
    HICON trayIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_TRAY_NONE));
    if (m_TrayIcon.Create(WM_TRAY_NOTIFY, m_strTrayTip, trayIcon, TRAY_ICON_ID))
        m_TrayIcon.RemoveIcon(IDI_TRAY_NONE);
    else
        Trace("[Zantelo] No notification area: running without a tray icon.\n");
    SetupStatusFields();

    // Both pages are given the settings file before Create, so the name is in place when their own
    // initialisation runs.
    m_NetworksPage.SetIniFileName(m_strIniFile);
    m_ProfilesPage.m_strIniFile = m_strIniFile;
    m_NetworksPage.Create(IDD_NETWORKS_PAGE, this);
    m_ProfilesPage.Create(IDD_PROFILES_PAGE, this);
    // Both pages fill the same rectangle, from y 95 to 95 + 240 = 335, so one of them has to be
    // hidden at any time; ShowPage sees to that.
    m_NetworksPage.MoveWindow(0, 95, 535, 240);
    m_ProfilesPage.MoveWindow(0, 95, 535, 240);
    ShowPage(0);
    // The value is the reverse of ShowPage's argument: 1 stands for the networks page and 0 for
    // the profiles page. ShowPage does not set it, so the tab handlers do, and OnSupport reads it
    // to choose the help text.
    m_nPage = 1;

    m_TrayIcon.ShowIcon(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_TRAY_BAND0)), TRAY_ICON_ID);
    // 1 means absent in the terms of QNB_DeviceAttach, so an adapter found at the first tick
    // counts as a change and sets the adapter event.
    m_nLastAttach = 1;

    m_btnLock.SetFaceBitmaps(IDB_PADLOCK, RGB(0, 255, 0), 0, 0);
    m_btnLock.SetDrawBorder(FALSE, TRUE);
    m_btnLock.SetPushLook(99);
    m_btnLock.ShowWindow(SW_HIDE);

    // The tip shows an SSID: an "&" in it is a character, not a mnemonic.
    m_pToolTip = new CToolTipCtrl;
    m_pToolTip->Create(this, TTS_NOPREFIX);

    // Only the adapter watch starts here. Timer 2 is started by AdapterWatchTick at an arrival, so
    // no link status is polled before an adapter has been seen.
    m_nTimer1 = SetTimer(1, m_nTimerPeriod);
    return TRUE;
}

void CMainDlg::FitClientToSkin()
{
    // The font changer scales the template by the face's cell height, which
    // the font engine may round lower than the skin was drawn for (11-pixel
    // Arial substitutes measure 12 instead of 14), leaving the client area
    // shorter than the pages placed at y 95 with height 240. The window is
    // drawn over a fixed-size background: its client area is that size.
    CRect rc;
    GetClientRect(&rc);
    if (rc.Width() == kSkinWidth && rc.Height() == kSkinHeight)
        return;
    rc.right = rc.left + kSkinWidth;
    rc.bottom = rc.top + kSkinHeight;
    // The wanted client rectangle is turned into screen coordinates first and then grown by the
    // frame and caption. This keeps the client area's top-left corner where it was while the
    // window grows around it.
    ClientToScreen(&rc);
    ::AdjustWindowRectEx(&rc, GetStyle(), ::GetMenu(m_hWnd) != nullptr, GetExStyle());
    SetWindowPos(nullptr, rc.left, rc.top, rc.Width(), rc.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMainDlg::SetupStatusFields()
{
    for (CTextLabel* label : {&m_lblOpen, &m_lblSpare}) {
        label->SetBkColor(0x000000, 0, FALSE);
        label->SetTextColor(0xFFFFFF);
    }
    for (CGradientStatic* field : {&m_stcRate, &m_stcSSID, &m_stcIP, &m_stcChannel, &m_stcState}) {
        field->SetBkColor(0x000000, 0x000000, 0);
        field->SetTextColor(0xFFFFFF);
        field->SetTransparent(0);
        field->SetTextFont("Arial", 15, 400, TRUE);
    }
}

void CMainDlg::ShowPage(int page)
{
    // Any page other than 0 or 1 leaves tabs and pages as they are.
    if (page != 0 && page != 1)
        return;
    CImageButton& chosen = page == 0 ? m_btnTabNetworks : m_btnTabProfiles;
    CImageButton& other = page == 0 ? m_btnTabProfiles : m_btnTabNetworks;
    CString networks = Text("WIRELESS NETWORKS");
    CString profiles = g_DefineIni.GetText("MY WIRELESS NETWORKS:", "MY WIRELESS NETWORKS");
    // The chosen tab has the same bitmap and black text in both states, so hovering does not
    // change it. The other tab takes the chosen look while the mouse is over it.
    chosen.SetBitmaps(IDB_TAB_CHOSEN, IDB_TAB_CHOSEN, 0);
    chosen.SetText(page == 0 ? networks : profiles);
    chosen.SetTextColors(0x000000, 0x000000);
    other.SetBitmaps(IDB_TAB_OTHER, IDB_TAB_CHOSEN, 0);
    other.SetText(page == 0 ? profiles : networks);
    other.SetTextColors(0xFFFFFF, 0x000000);
    // The handle check lets the call pass over a page whose window does not exist.
    if (m_NetworksPage.m_hWnd)
        m_NetworksPage.ShowWindow(page == 0 ? SW_SHOW : SW_HIDE);
    if (m_ProfilesPage.m_hWnd)
        m_ProfilesPage.ShowWindow(page == 1 ? SW_SHOW : SW_HIDE);
    for (CImageButton* tab : {&m_btnTabNetworks, &m_btnTabProfiles})
        if (tab->m_hWnd)
            tab->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CMainDlg::OnTabNetworks()
{
    ShowPage(0);
    m_nPage = 1;
    // Only an open panel needs its help text swapped here; a closed one gets the right file from
    // m_nPage when OnSupport opens it.
    if (m_bPanelOpen && m_pSupportPanel) {
        m_pSupportPanel->m_strHelpFile = "hlpdata1.rtf";
        m_pSupportPanel->LoadHelpFile(m_pSupportPanel->m_strHelpFile);
    }
    m_NetworksPage.RefreshProfileCombo();
}

void CMainDlg::OnTabProfiles()
{
    ShowPage(1);
    m_nPage = 0;
    if (m_bPanelOpen && m_pSupportPanel) {
        m_pSupportPanel->m_strHelpFile = "hlpdata2.rtf";
        m_pSupportPanel->LoadHelpFile(m_pSupportPanel->m_strHelpFile);
    }
    // The list is rebuilt before the details are shown, so the details belong to an entry of the
    // current list.
    m_ProfilesPage.RefreshProfileList();
    m_ProfilesPage.ShowDetails();
}

void CMainDlg::OnPaint()
{
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    // The black fill comes first so that the window still has a background if the bitmap did not
    // load.
    dc.FillRect(&rc, m_brBackground);
    if (m_bmBackground.GetSafeHandle()) {
        CDC mem;
        mem.CreateCompatibleDC(&dc);
        // The previous bitmap is kept and selected back before the memory DC goes, so that
        // m_bmBackground is not left selected in a DC. With the client area at skin size, the
        // stretch copies pixel for pixel.
        HGDIOBJ old = ::SelectObject(mem.m_hDC, m_bmBackground.GetSafeHandle());
        ::StretchBlt(dc.m_hDC, 0, 0, rc.Width(), rc.Height(), mem.m_hDC, 0, 0, kSkinWidth, kSkinHeight, SRCCOPY);
        ::SelectObject(mem.m_hDC, old);
    }
}

LRESULT CMainDlg::OnMove(WPARAM, LPARAM)
{
    // Default processing runs first; the open panel then follows the window to its new place and
    // is redrawn at once.
    LRESULT r = Default();
    if (m_bPanelOpen && m_pSupportPanel && m_pSupportPanel->m_hWnd) {
        m_pSupportPanel->Reposition();
        m_pSupportPanel->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
    return r;
}

LRESULT CMainDlg::OnQueryDragIcon(WPARAM, LPARAM)
{
    return reinterpret_cast<LRESULT>(m_hIcon);
}

BOOL CMainDlg::PreTranslateMessage(MSG* pMsg)
{
    // The tooltip sees the message before the base class, which may consume it. Quit deletes the
    // tooltip and nulls the pointer while messages can still arrive, hence the check.
    if (m_pToolTip && m_pToolTip->m_hWnd)
        m_pToolTip->RelayEvent(pMsg);
    return CSkinnedDialog::PreTranslateMessage(pMsg);
}

void CMainDlg::OnCancel()
{
    // Escape does not close the main window.
}

// ---- timers -------------------------------------------------------------------

void CMainDlg::OnTimer(UINT_PTR nIDEvent)
{
    // KillTimer does not remove WM_TIMER messages already in the queue, so a tick can still arrive
    // after quitting has begun.
    if (m_bQuitting)
        return;
    CString model = ReadModelName();
    CString wps = ReadSetting("WPS", "", 99);
    if (nIDEvent == 1)
        AdapterWatchTick(model, wps);
    else if (nIDEvent == 2)
        StatusTick(model);
}

LRESULT CMainDlg::OnTimerEntry(WPARAM wParam, LPARAM)
{
    OnTimer(static_cast<UINT_PTR>(wParam));
    return Default();
}

void CMainDlg::PostCloseTo(CDialog* pDlg)
{
    // The opener's pointer may outlive the dialog's window: post only to a
    // window that still exists.
    if (pDlg && pDlg->m_hWnd && ::IsWindow(pDlg->m_hWnd))
        pDlg->PostMessage(WM_CLOSE);
}

void CMainDlg::ClosePanel()
{
    // The members are cleared before the window is destroyed, so a message handled during the
    // destruction finds no open panel.
    CSupportPanel* panel = m_pSupportPanel;
    m_pSupportPanel = nullptr;
    m_bPanelOpen = 0;
    if (!panel)
        return;
    if (panel->m_bAboutOpen) {
        // The About dialog's modal loop runs inside the panel: the panel
        // goes once that loop has returned.
        panel->m_bDeleteAfterAbout = TRUE;
        // Ends the modal loop only; the panel is still in use further up the call stack, so it
        // must not be deleted before this function returns.
        panel->EndAbout();
        return;
    }
    panel->DestroyWindow();
    delete panel;
}

// Handles one tick of timer 1. An attach value of 0 means the adapter is present: a change to it
// sets the event the reconnect thread waits on, and the arrival work runs once. Any other value
// closes the dialogs that depend on the adapter and marks it absent for StatusTick and the thread.
void CMainDlg::AdapterWatchTick(const CString& model, const CString& wps)
{
    // Preset to absent, so a call that writes nothing is not taken for a present adapter.
    int attach = 1;
    g_Adapter.QNB_DeviceAttach(&attach);
    const std::string m = Str(model);
    if (attach == 0) {
        if (m_nLastAttach != attach) {
            ::SetEvent(m_hAdapterPresentEvent);
            Trace("plug&unplug--SetEvent");
            m_nLastAttach = attach;
            m_bArrival = 1;
            ::InterlockedExchange(&m_bAdapterAbsent, 0);
            m_TrayIcon.ShowIcon(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_TRAY_BAND0)), TRAY_ICON_ID);
        }
        int wzc = 0;
        // As used in this class, a first argument of 1 reads the Zero Configuration state into the
        // third argument, and 0 sets the state from it.
        g_Adapter.QNB_WZC(1, 0, &wzc);
        // While Zero Configuration is on, this window is hidden, which matches OnWirelessNetwork
        // opening the system's own dialog instead.
        if (m_bVisible == 1 && wzc == 1) {
            ShowWindow(SW_HIDE);
            m_bVisible = 0;
        }
        // Comes after the hiding above, so a finished wizard brings the window up even when Zero
        // Configuration is on. Clearing the flag makes this happen once per run.
        if (m_NetworksPage.m_bWizardRan == 1) {
            ShowWindow(SW_SHOW);
            m_bVisible = 1;
            m_NetworksPage.m_bWizardRan = 0;
        }
        if (zantelo::InGroup(zantelo::ModelGroup::WatchZeroConfig, m)) {
            if (wzc == 1) {
                int off = 0;
                g_Adapter.QNB_WZC(0, 0, &off);
                off = 0;
                g_Adapter.QNB_WZC(0, 1, &off);
            }
            int service = 0;
            // The state is read back after the attempt to turn it off. If it is still 1, the
            // choice is stored and the program quits.
            g_Adapter.QNB_WZC(1, 1, &service);
            if (service == 1) {
                WriteSetting("UseWZC", "Yes");
                // Posted rather than called, because Quit destroys the window while the rest of
                // this tick still uses it.
                PostMessage(WM_COMMAND, ID_MENU_QUIT);
            }
        }
        if (m_bArrival) {
            // Cleared first, so the work below runs once per arrival and not at every tick.
            m_bArrival = 0;
            if (API_GetRadioOff() == 1)
                API_SetRadioOff(0);
            m_NetworksPage.Refresh();
            // Setting a timer with an ID in use replaces it, so a second arrival does not start a
            // second status timer.
            m_nTimer2 = SetTimer(2, m_nTimerPeriod);
            // One thread serves every arrival: after an unplug it keeps waiting and the adapter
            // event wakes it, so a later arrival finds the handle set and creates nothing.
            if (!m_hReconnectThread)
                m_hReconnectThread = ::CreateThread(nullptr, 0, &CMainDlg::AutoReconnectThread, this, 0,
                                                    &m_dwReconnectThreadId);
            if (zantelo::InGroup(zantelo::ModelGroup::ProfileAtArrival, m)) {
                // Only a profile that is stored: a missing one would read as
                // the open "ANY" network with default keys.
                int index = m_NetworksPage.m_ProfileStore.GetValidCurrentProfile();
                if (index > 0) {
                    m_NetworksPage.m_ProfileStore.ReadProfile(index, &m_Profile);
                    CopyKey1ToOthers(m_Profile);
                    g_Adapter.QNB_AssociationProperty(0, &m_Profile);
                }
            }
            if (IsFirstRun())
                PostMessage(WM_COMMAND, ID_MENU_WIZARD);
            m_TrayIcon.ShowIcon(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_TRAY_BAND0)), TRAY_ICON_ID);
        }
        ::InterlockedExchange(&m_bAdapterAbsent, 0);
        return;
    }

    if (m_nLastAttach != attach) {
        // With the event reset, the reconnect thread stops applying profiles and goes back to its
        // one-second waits.
        Trace("Disable--ReSetEvent");
        ::ResetEvent(m_hAdapterPresentEvent);
    }
    if (m_bPanelOpen)
        ClosePanel();
    if (m_bSettingDlgOpen == 1)
        PostCloseTo(m_ProfilesPage.m_pSettingDlg);
    if (m_bKeyDlgOpen == 1)
        PostCloseTo(m_NetworksPage.m_pKeyDlg);
    if (wps == "No" && m_bWizardOpen == 1) {
        // The networks page's WPS-button wizard is left alone: it carries
        // its own adapter checks and the user may be mid-PIN.
        PostCloseTo(&m_WizardDlg);
    }
    // The advanced dialog is reached through the settings dialog's pointer, so that pointer is
    // tested first.
    if (m_bAdvSecDlgOpen == 1 && m_ProfilesPage.m_pSettingDlg)
        PostCloseTo(m_ProfilesPage.m_pSettingDlg->m_pAdvDlg);
    m_bUnplugged = g_Adapter.IsUnplug(GetHardwareID());
    // Runs on the change to absent and again on each tick that reports the adapter unplugged, so a
    // window brought up meanwhile is hidden again.
    if (m_nLastAttach != attach || m_bUnplugged == 1) {
        m_nLastAttach = attach;
        ShowWindow(SW_HIDE);
        m_bVisible = 0;
        m_TrayIcon.SetIconAndTip(IDI_TRAY_BAND0, m_strTrayTip);
        m_TrayIcon.RemoveIcon(IDI_TRAY_BAND0);
    }
    ::InterlockedExchange(&m_bAdapterAbsent, 1);
}

// Returns whether the text was changed. An unchanged text is not set again, which spares the field
// a redraw at every tick.
BOOL CMainDlg::WriteField(CGradientStatic& field, const char* text)
{
    // Compared with the text the field shows (its window text stays as the
    // template left it), so that a cleared field is really cleared.
    if (field.GetText() == text)
        return FALSE;
    // Undoes the transparent state that ClearField leaves behind.
    field.SetTransparent(0);
    field.SetText(text);
    return TRUE;
}

void CMainDlg::ClearField(CGradientStatic& field)
{
    field.SetTransparent(1);
    field.SetText("");
}

// Handles one tick of timer 2: reads the adapter's current association and link status, then
// brings the fields, icons and tooltip into line with them.
void CMainDlg::StatusTick(const CString& model)
{
    const std::string m = Str(model);
    if (m_bAdapterAbsent) {
        // An SSID field that is already empty skips the clearing, so a long absence does not
        // redraw the fields at every tick.
        if (m_stcSSID.GetText() != "")
            for (CGradientStatic* f : {&m_stcSSID, &m_stcIP, &m_stcChannel, &m_stcRate, &m_stcState})
                ClearField(*f);
        return;
    }
    // A first argument of 1 reads the association, while 0 applies one. This overwrites m_Profile
    // at every tick, so code that applies m_Profile must fill it immediately beforehand and not
    // across a modal loop.
    g_Adapter.QNB_AssociationProperty(1, &m_Profile);
    g_Adapter.QNB_DriverStatus(&m_LinkStatus);
    ::InterlockedExchange(&m_nLinkConnected, m_LinkStatus.nConnected);
    // The terminators are forced because both buffers were filled by the adapter calls and are
    // read as C strings below.
    m_Profile.szSSID[sizeof(m_Profile.szSSID) - 1] = '\0';
    m_LinkStatus.szAddress1[sizeof(m_LinkStatus.szAddress1) - 1] = '\0';

    if (m_LinkStatus.nConnected == 1) {
        // Encryption 0 shows the open label in place of the padlock; any other value shows the
        // padlock.
        const bool open = m_Profile.nEncryption == 0;
        m_lblOpen.ShowWindow(open ? SW_SHOW : SW_HIDE);
        m_btnLock.ShowWindow(open ? SW_HIDE : SW_SHOW);

        const std::string ssid(m_Profile.szSSID);
        // The field may hold a shortened SSID, and the tooltip then carries the full one.
        // IsLeadByte lets the helper recognise a double-byte character.
        zantelo::SsidField field = zantelo::SsidFieldText(ssid, IsLeadByte);
        WriteField(m_stcSSID, field.text.c_str());
        if (m_pToolTip && m_pToolTip->m_hWnd) {
            if (!field.needsTooltip) {
                m_pToolTip->Activate(FALSE);
            } else {
                // An empty m_strSsidTip means the tool was not added yet. The first SSID that
                // needs a tip adds it; later ones only change its text, so the field is registered
                // once.
                if (m_strSsidTip.IsEmpty())
                    m_pToolTip->AddTool(&m_stcSSID, ssid.c_str(), nullptr, IDC_MAIN_SSID);
                else if (m_strSsidTip != ssid.c_str())
                    m_pToolTip->UpdateTipText(ssid.c_str(), &m_stcSSID, IDC_MAIN_SSID);
                m_strSsidTip = ssid.c_str();
                m_pToolTip->Activate(TRUE);
            }
        }
        WriteField(m_stcIP, m_LinkStatus.szAddress1);
        char channel[16];
        // nChannel counts from 0, so a value of 5 is shown as "CH6".
        std::snprintf(channel, sizeof(channel), "CH%d", m_Profile.nChannel + 1);
        WriteField(m_stcChannel, channel);

        m_strTrayTip = zantelo::ConnectedTrayTip(Str(DisplayName(model)), ssid, m_Profile.nNetworkMode).c_str();
        // One lookup gives both icons, so the tray and the signal button show the same band.
        zantelo::SignalIcons icons = zantelo::SignalBand(m_LinkStatus.nSignal);
        m_TrayIcon.SetIconAndTip(icons.tray, m_strTrayTip);
        m_btnSignal.SetIcons(icons.button, 0);
        m_btnSignal.ShowWindow(SW_SHOW);

        std::string rate = zantelo::RateText(m, m_Profile.nTxRate, m_Profile.nLinkSpeed);
        WriteField(m_stcRate, rate.c_str());
        WriteField(m_stcState, Text("Connected"));
    } else {
        // The state field is left out because it gets "Disconnected" below.
        for (CGradientStatic* f : {&m_stcSSID, &m_stcIP, &m_stcChannel, &m_stcRate})
            ClearField(*f);
        if (m_pToolTip && m_pToolTip->m_hWnd)
            m_pToolTip->Activate(FALSE);
        std::string display = Str(DisplayName(model));
        std::string tip = zantelo::NotConnectedTip(m, display);
        m_strTrayTip = tip.empty() ? CString() : Text(tip.c_str());
        WriteField(m_stcState, Text("Disconnected"));
        m_TrayIcon.SetIconAndTip(IDI_TRAY_BAND0, m_strTrayTip);
        m_btnSignal.SetIcons(IDI_SIGNAL_BAND0, 0);
        m_btnLock.ShowWindow(SW_HIDE);
        m_lblOpen.ShowWindow(SW_SHOW);
    }
    m_btnSignal.SetTransparent(FALSE);
    m_btnSignal.FitToImage();
}

// ---- the auto-reconnect thread ----------------------------------------------------

DWORD WINAPI CMainDlg::AutoReconnectThread(LPVOID param)
{
    CMainDlg* self = static_cast<CMainDlg*>(param);
    // The thread's own store over the same file: the pages use theirs on the
    // UI thread at the same time.
    CProfileStore store;
    // The path is read from another thread, so it must not be reassigned while this thread runs.
    store.SetIniFileName(self->m_strIniFile);
    // The quit event comes first because the wait reports the lowest signalled index: with both
    // events set, the thread ends and does not apply another profile.
    HANDLE waits[2] = {self->m_hQuitEvent, self->m_hAdapterPresentEvent};
    for (;;) {
        // Waiting for the adapter also watches the quit event, so that the
        // thread ends promptly while the adapter is absent.
        DWORD r = ::WaitForMultipleObjects(2, waits, FALSE, 1000);
        if (r == WAIT_OBJECT_0) {
            Trace("return");
            return 0;
        }
        if (r == WAIT_TIMEOUT) {
            Trace("Auto");
            continue;
        }
        // m_nLinkConnected is refreshed by StatusTick on the UI thread, so a profile is applied
        // only while the last status read shows no link.
        if (!self->m_bAdapterAbsent && self->m_nLinkConnected != 1) {
            int wzc = 0;
            g_Adapter.QNB_WZC(1, 0, &wzc);
            // While Zero Configuration is on, the connection is left to Windows.
            if (wzc == 0) {
                int index = store.GetValidCurrentProfile();
                // Profiles are numbered from 1, and 0 means there is no valid current one.
                if (index != 0) {
                    PROFILE_SETTING p{};
                    store.ReadProfile(index, &p);
                    char line[80];
                    std::snprintf(line, sizeof(line), "AutoReConnect----%s----", p.szSSID);
                    Trace(line);
                    CopyKey1ToOthers(p);
                    g_Adapter.QNB_AssociationProperty(0, &p);
                    ::InterlockedIncrement(&self->m_nReconnectApplied);
                }
            }
        }
        // The adapter event stays set, so without this pause the loop would run without rest.
        // Waiting on the quit event, not sleeping, lets a shutdown cut the pause short.
        if (::WaitForSingleObject(self->m_hQuitEvent, self->m_dwReconnectPause) == WAIT_OBJECT_0) {
            Trace("return");
            return 0;
        }
        Trace("wait 5 sec");
    }
}

BOOL CMainDlg::ReconnectThreadEnded() const
{
    // A zero timeout asks without waiting. A thread that was not started or was already joined
    // also counts as ended.
    return !m_hReconnectThread || ::WaitForSingleObject(m_hReconnectThread, 0) == WAIT_OBJECT_0;
}

// Can be called more than once: the first call joins the thread and nulls the handle, and later
// calls return at once. The wait does not process messages, so the thread must not send any to
// this window or both would hang.
void CMainDlg::StopReconnectThread()
{
    if (!m_hReconnectThread)
        return;
    ::SetEvent(m_hQuitEvent);
    Trace("Quit--TerminateEvent");
    if (::WaitForSingleObject(m_hReconnectThread, 6000) != WAIT_OBJECT_0) {
        // Still inside an adapter call: this object must outlive it.
        ::WaitForSingleObject(m_hReconnectThread, INFINITE);
    }
    Trace("Quit");
    ::CloseHandle(m_hReconnectThread);
    m_hReconnectThread = nullptr;
}

// ---- commands and messages -------------------------------------------------------

BOOL CMainDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (message == WM_PANEL_SLID_IN) {
        // The panel that slid in is going: the support button deleted it, or
        // it asks to be disposed of next.
        m_bPanelOpen = 0;
        m_pSupportPanel = nullptr;
    }
    if (message == WM_PANEL_DISPOSE) {
        CSupportPanel* panel = reinterpret_cast<CSupportPanel*>(lParam);
        // The members are cleared only if they refer to this panel. ClosePanel may have let go of
        // it already, and another panel may be open by now.
        if (panel == m_pSupportPanel) {
            m_pSupportPanel = nullptr;
            m_bPanelOpen = 0;
        }
        if (panel) {
            panel->DestroyWindow();
            delete panel;
        }
        *pResult = 0;
        return TRUE;
    }
    // The message still goes on to the base class after the profile has been applied.
    if (message == WM_COMMAND && LOWORD(wParam) >= ID_MENU_PROFILE_BASE && LOWORD(wParam) <= ID_MENU_PROFILE_LAST)
        ActivateTrayProfile(LOWORD(wParam));
    return CSkinnedDialog::OnWndMsg(message, wParam, lParam, pResult);
}

// Maps the menu ID to a stored profile by position: ID_MENU_PROFILE_BASE + 2 is i = 2 and so
// profile 3, because the store counts from 1. An ID beyond the current number of profiles does
// nothing.
void CMainDlg::ActivateTrayProfile(UINT id)
{
    CStringArray names;
    int count = m_NetworksPage.m_ProfileStore.LoadProfileNames(names);
    int wzc = 0;
    g_Adapter.QNB_WZC(1, 0, &wzc);
    char guid[256] = "";
    g_Adapter.GetAdapterGUID(guid);
    guid[sizeof(guid) - 1] = '\0';
    for (int i = 0; i < count; ++i) {
        if (static_cast<UINT>(ID_MENU_PROFILE_BASE + i) != id)
            continue;
        m_NetworksPage.m_ProfileStore.ReadProfile(i + 1, &m_Profile);
        m_NetworksPage.m_ProfileStore.SetCurrentProfile(i + 1);
        // On XP SP2 with Zero Configuration on, the profile goes to Windows through the exporter;
        // in the other cases it goes straight to the adapter.
        if (m_OSVersion.IsWinXPSP2() && wzc == 1)
            m_WZCExporter.ExportProfile(m_Profile, guid);
        else
            g_Adapter.QNB_AssociationProperty(0, &m_Profile);
    }
}

void CMainDlg::OnWirelessNetwork()
{
    int wzc = 0;
    // On other systems wzc stays 0, so this window is the one that opens.
    if (m_OSVersion.IsWinXP() || m_OSVersion.IsWinXPSP2())
        g_Adapter.QNB_WZC(1, 0, &wzc);
    if (ReadModelName() != "QNU-401" && wzc == 1) {
        g_Adapter.ActiveWZCUI();
        return;
    }
    ::SetForegroundWindow(m_hWnd);
    // OnClose minimises the window before hiding it, so it has to be restored and not just shown.
    ShowWindow(SW_RESTORE);
    m_bVisible = 1;
}

void CMainDlg::RemoveTray()
{
    m_TrayIcon.Shutdown();
}

void CMainDlg::Quit()
{
    if (m_bQuitting)
        return;
    // Set before anything is torn down, so queued timer ticks and a second quit command return at
    // once.
    m_bQuitting = TRUE;
    delete m_pToolTip;
    m_pToolTip = nullptr;
    KillTimer(1);
    KillTimer(2);
    // The thread uses this object and is joined while the window still exists; DestroyWindow comes
    // last.
    StopReconnectThread();
    RemoveTray();
    if (m_pSupportPanel)
        ClosePanel();
    DestroyWindow();
}

LRESULT CMainDlg::OnClose(WPARAM, LPARAM)
{
    ShowPage(0);
    ShowWindow(SW_MINIMIZE);
    m_bVisible = 0;
    // The base class is named explicitly because this class's own OnCancel does nothing.
    CSkinnedDialog::OnCancel();
    ShowWindow(SW_HIDE);
    return 0;
}

// Shuts down like Quit when another instance asks for it. A sender using SendMessage gets its
// answer only after the tray icon has gone and the thread has ended.
LRESULT CMainDlg::OnClosePrevInstance(WPARAM, LPARAM)
{
    if (m_bQuitting)
        return 0;
    m_bQuitting = TRUE;
    KillTimer(1);
    KillTimer(2);
    RemoveTray();
    StopReconnectThread();
    if (m_pSupportPanel)
        ClosePanel();
    DestroyWindow();
    return 0;
}

BOOL CMainDlg::OnQueryEndSession()
{
    // A refusal from default processing is passed on, and the program keeps running.
    if (!Default())
        return FALSE;
    // Posted so that the system gets its answer before the teardown starts.
    PostMessage(WM_COMMAND, ID_MENU_QUIT);
    return TRUE;
}

LRESULT CMainDlg::OnQueryEndSessionMsg(WPARAM, LPARAM)
{
    return OnQueryEndSession();
}

BOOL CMainDlg::OnPowerBroadcast(WPARAM event, LPARAM)
{
    CString model = ReadModelName(31);
    if (event == PBT_APMRESUMESUSPEND && model == "QNU-401") {
        const char* name = m_OSVersion.IsWin2000() ? "Zvxw01"
                           : (m_OSVersion.IsWinXP() || m_OSVersion.IsWinXPSP2()) ? "Zvxw02"
                                                                               : "";
        // The call with 0 precedes the one with 1, so the device is switched off and then on again
        // after a resume and ends up enabled.
        EnableNetDevice(name, 0, "");
        EnableNetDevice(name, 1, "");
    }
    return TRUE;
}

LRESULT CMainDlg::OnPowerBroadcastMsg(WPARAM wParam, LPARAM lParam)
{
    return OnPowerBroadcast(wParam, lParam);
}

// Claims the wizard: "Yes" in the settings means that none is running, and a successful claim
// writes "No". Each successful call must be followed by EndWizardRun, because the setting outlives
// the process and would keep refusing the wizard.
BOOL CMainDlg::BeginWizardRun()
{
    if (ReadSetting("CheckWizardNull", "Yes", 99) != "Yes")
        return 0;
    WriteSetting("CheckWizardNull", "No");
    return 1;
}

BOOL CMainDlg::EndWizardRun()
{
    WriteSetting("CheckWizardNull", "Yes");
    return 1;
}

void CMainDlg::OnWizard()
{
    if (!BeginWizardRun())
        return;
    CStringArray names;
    int count = m_NetworksPage.m_ProfileStore.LoadProfileNames(names);
    // The wizard starts with the networks already found by the networks page.
    std::memcpy(m_WizardDlg.m_ScanList, m_NetworksPage.m_ScanList, sizeof(m_WizardDlg.m_ScanList));
    m_WizardDlg.m_nScanCount = m_NetworksPage.m_nScanCount;
    // A result counts only when this run produced it.
    m_WizardDlg.m_bProfileReady = 0;
    // Lets AdapterWatchTick close this wizard if the adapter goes away while the WPS setting is
    // "No".
    m_bWizardOpen = 1;
    INT_PTR result = m_RunWizard(m_WizardDlg);
    if (result == IDOK && m_WizardDlg.m_bProfileReady) {
        char guid[256] = "";
        g_Adapter.GetAdapterGUID(guid);
        guid[sizeof(guid) - 1] = '\0';
        // Copied only after the wizard has returned, because the status timer goes on overwriting
        // m_Profile during the modal loop.
        m_Profile = m_WizardDlg.m_Profile;
        m_Profile.szSSID[sizeof(m_Profile.szSSID) - 1] = '\0';
        SetRadioDefaults(m_Profile);
        // Room is checked before anything is applied, so the adapter does not get a profile that
        // could not be stored.
        if (StoreHasRoomFor(m_NetworksPage.m_ProfileStore, count, m_Profile))
            ApplyAndStoreWizardProfile(count, guid);
        else
            ShowPageMessage(this, pages::MSG_STORE_FULL);
    }
    m_bWizardOpen = 0;
    EndWizardRun();
}

// On XP SP2 the exporter gets the profile in either case, and the adapter gets it first if Zero
// Configuration is off. On other systems it goes only to the adapter; where IsWinXP holds, Zero
// Configuration is switched off beforehand.
void CMainDlg::ApplyAndStoreWizardProfile(int count, const char* guid)
{
    int wzc = 0;
    g_Adapter.QNB_WZC(1, 0, &wzc);
    if (m_OSVersion.IsWinXP() && wzc == 1) {
        int off = 0;
        g_Adapter.QNB_WZC(0, 0, &off);
    }
    if (m_OSVersion.IsWinXPSP2()) {
        if (wzc == 1) {
            m_WZCExporter.ExportProfile(m_Profile, guid);
        } else {
            g_Adapter.QNB_AssociationProperty(0, &m_Profile);
            m_WZCExporter.ExportProfile(m_Profile, guid);
        }
    } else {
        g_Adapter.QNB_AssociationProperty(0, &m_Profile);
    }
    // Stored after it was applied; the refresh then makes the combo box list the new or changed
    // entry.
    StoreUnderSsid(m_NetworksPage.m_ProfileStore, count, m_Profile);
    m_NetworksPage.RefreshProfileCombo();
}

void CMainDlg::ShowMainWindow()
{
    ShowWindow(SW_SHOW);
    ::SetForegroundWindow(m_hWnd);
}

// The caller's pointer is valid only while the wizard runs, since the dialog lives on this stack
// frame; it is nulled before the return. AdapterWatchTick posts its close request to m_WizardDlg,
// which is not this dialog.
INT_PTR CMainDlg::RunWpsWizard(CConnectionWizardDlg*& running)
{
    CConnectionWizardDlg wizard(nullptr);
    wizard.m_bStartWPS = 1;
    wizard.m_nPrevPage = 0;
    running = &wizard;
    m_bWizardOpen = 1;
    const INT_PTR result = m_RunWizard(wizard);
    m_bWizardOpen = 0;
    running = nullptr;
    return result;
}

INT_PTR CMainDlg::RunSurveyWizard(const SCAN_ENTRY* list, int count)
{
    CConnectionWizardDlg wizard(nullptr);
    // Limits the count to 0 to 255 before it sizes the copy: 300 becomes 255 and -3 becomes 0,
    // where a negative value turned into size_t would be huge. The list must hold at least that
    // many entries.
    const int n = count < 0 ? 0 : count > 255 ? 255 : count;
    std::memcpy(wizard.m_ScanList, list, sizeof(SCAN_ENTRY) * static_cast<size_t>(n));
    wizard.m_nScanCount = n;
    return m_RunWizard(wizard);
}

void CMainDlg::OnSupport()
{
    StyleSupportButton(0xFFFFFF);
    // Repainted at once, so the white text is visible before the panel starts to move.
    m_btnSupport.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    if (m_bPanelOpen && m_pSupportPanel) {
        // A local copy is needed because WM_PANEL_SLID_IN clears the member, and the panel must
        // still be destroyed and deleted below.
        CSupportPanel* panel = m_pSupportPanel;
        panel->SlideIn();
        m_pSupportPanel = nullptr;
        panel->DestroyWindow();
        delete panel;
        m_bPanelOpen = 0;
    } else {
        // Read anew at each opening, so the panel shows the version and address of the adapter in
        // use now.
        g_Adapter.QNB_Information(&m_AdapterInfo);
        m_AdapterInfo.szDriverVersion[sizeof(m_AdapterInfo.szDriverVersion) - 1] = '\0';
        m_pSupportPanel = new CSupportPanel(this);
        m_pSupportPanel->m_strDriverVersion = m_AdapterInfo.szDriverVersion;
        m_pSupportPanel->m_strHelpFile = m_nPage == 1 ? "hlpdata1.rtf" : "hlpdata2.rtf";
        m_pSupportPanel->m_strMac = zantelo::FormatMac(m_AdapterInfo.mac).c_str();
        // If the window cannot be created, the panel object is deleted again and m_bPanelOpen
        // stays 0, so the next click tries afresh.
        if (!m_pSupportPanel->m_hWnd && m_pSupportPanel->CreatePanel()) {
            m_pSupportPanel->SetDelay(m_nSlideDelay);
            m_pSupportPanel->SetDirection(1);
            m_pSupportPanel->SlideOut();
            m_bPanelOpen = 1;
        } else {
            delete m_pSupportPanel;
            m_pSupportPanel = nullptr;
        }
    }
    CString model = ReadModelName();
    StyleSupportButton(zantelo::IsSubBrand(Str(model)) ? kSupportSubBrand : kSupportMain);
    m_btnSupport.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// ---- the settings file ------------------------------------------------------------

void CMainDlg::EnsureIniFile()
{
    // Opening for reading only tests whether the file exists; an existing file keeps its settings.
    if (FILE* f = std::fopen(m_strIniFile, "r")) {
        std::fclose(f);
        return;
    }
    if (FILE* f = std::fopen(m_strIniFile, "w")) {
        // The section header is written first, and ResetIniFile then stores the defaults.
        std::fputs("[Current Setting]\n", f);
        std::fclose(f);
    }
    ResetIniFile();
}

// Writes the starting values: 0 as current profile means none, since profiles count from 1, and
// "Yes" for the first run makes the next adapter arrival open the wizard. Hardware ID and title
// are derived from the model.
void CMainDlg::ResetIniFile()
{
    WriteSetting("Current Profile", "0");
    WriteSetting("Profile Number", "0");
    std::string model = Str(ReadModelName());
    WriteSetting("HardwareID", zantelo::HardwareIdFor(model).c_str());
    WriteSetting("Utility Title", zantelo::UtilityTitleFor(model).c_str());
    WriteSetting("XPZeroConfig", "Disable");
    WriteSetting("FirstRun", "Yes");
}

void CMainDlg::RunWzcQuestion()
{
    CWzcQuestionDlg dlg(this);
    dlg.DoModal();
}
