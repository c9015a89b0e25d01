/*
 * Scans for wireless networks, connects to the one picked and activates stored profiles. Refresh
 * fills m_ScanList through g_Adapter and FillList shows it, each row carrying its scan index;
 * Connect follows that index back, has pages::BuildConnectProfile make a profile, asks for a key
 * if needed and hands over to StoreAndApply. The combo is the second path: a chosen row loads
 * m_Profile and m_nSelProfile, which Activate applies. Both paths share m_Profile, and
 * RefreshProfileCombo reloads it when a profile is current. Store indexes start at 1, combo rows
 * at 0.
 */
#include "pages/NetworksPage.h"

#include "pages/PageCommon.h"
#include "pages/PageHost.h"
#include "pages/PageIds.h"
#include "pages/PageLogic.h"

#include <cstring>

CNetworksPage::CNetworksPage(CWnd* pParent) : CSkinnedDialog(IDD_NETWORKS_PAGE, pParent)
{
    std::memset(&m_ScratchProfile, 0, sizeof(m_ScratchProfile));
    std::memset(&m_Profile, 0, sizeof(m_Profile));
    std::memset(m_ScanList, 0, sizeof(m_ScanList));
    m_brBackground.CreateSolidBrush(RGB(255, 255, 255));
    CreatePageFont(m_font);
}

CNetworksPage::~CNetworksPage()
{
    // Connect resets the pointer after its own delete, so the dialog is not deleted twice.
    delete m_pKeyDlg;
}

BEGIN_MESSAGE_MAP(CNetworksPage, CSkinnedDialog)
    ON_WM_PAINT()
    ON_BN_CLICKED(IDC_NET_REFRESH, OnRefresh)
    ON_NOTIFY(NM_DBLCLK, IDC_NET_LIST, OnListDblClk)
    ON_BN_CLICKED(IDC_NET_CONNECT, OnConnect)
    ON_NOTIFY(NM_CLICK, IDC_NET_LIST, OnListClick)
    ON_NOTIFY(NM_RCLICK, IDC_NET_LIST, OnListClick)
    ON_BN_CLICKED(IDC_NET_ACTIVATE, OnActivate)
    ON_CONTROL(CBN_SELCHANGE, IDC_NET_PROFILES, OnProfileChosen)
    ON_BN_CLICKED(IDC_NET_WIZARD, OnWizardButton)
    ON_BN_CLICKED(IDC_NET_WPS, OnWps)
END_MESSAGE_MAP()

void CNetworksPage::DoDataExchange(CDataExchange* pDX)
{
    CSkinnedDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_NET_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_NET_PROFILES, m_cbProfiles);
    DDX_Control(pDX, IDC_NET_FRAME, m_stcFrame);
    DDX_Control(pDX, IDC_NET_LIST, m_List);
}

BOOL CNetworksPage::OnInitDialog()
{
    CSkinnedDialog::OnInitDialog();
    m_bWizardRan = 0;
    m_stcTitle.SetWindowText(PageText("My Wireless Networks"));
    m_cbProfiles.SetFont(&m_font);

    HINSTANCE res = AfxGetResourceHandle();
    const UINT icons[] = {IDI_LIST_INFRA, IDI_LIST_ADHOC, IDI_LIST_LOCK, IDI_LIST_OTHER};
    for (int i = 0; i < 4; ++i)
        m_hIcon[i] = ::LoadIconA(res, MAKEINTRESOURCEA(icons[i]));
    m_ImageList.DeleteImageList();
    m_ImageList.Create(16, 16, ILC_COLOR4 | ILC_MASK, 4, 1);
    // Images 0..3: icons 137, 136, 138 (the padlock), 139.
    m_ImageList.Add(m_hIcon[1]);
    m_ImageList.Add(m_hIcon[0]);
    m_ImageList.Add(m_hIcon[2]);
    m_ImageList.Add(m_hIcon[3]);

    const struct {
        const char* text;
        int width;
    } columns[] = {{"SSID", 100}, {"MAC(BSSID)", 150}, {"Signal", 70}, {"Security", 90}, {"Channel", 70}};
    for (int i = 0; i < 5; ++i) {
        m_List.InsertColumn(i, PageText(columns[i].text), LVCFMT_LEFT, columns[i].width);
        m_List.SetColumnWidth(i, columns[i].width);
    }
    m_stcTitle.SetFont(&m_font);
    m_List.SetFont(&m_font);

    m_btnConnect.SubclassDlgItem(IDC_NET_CONNECT, this);
    m_btnRefresh.SubclassDlgItem(IDC_NET_REFRESH, this);
    m_btnActivate.SubclassDlgItem(IDC_NET_ACTIVATE, this);
    m_btnWPS.SubclassDlgItem(IDC_NET_WPS, this);
    const COLORREF grey = RGB(172, 168, 153);
    // The caption is chosen once here, so m_bConfigureMode must be set before the page is created.
    SetupPageButton(m_btnConnect, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, IDB_SKIN_BUTTON_DISABLED,
                    m_bConfigureMode ? "Configure" : "Connect", grey);
    SetupPageButton(m_btnRefresh, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, 0, "Refresh");
    SetupPageButton(m_btnActivate, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, IDB_SKIN_BUTTON_DISABLED, "Activate", grey);
    SetupPageButton(m_btnWPS, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, 0, "WPS");
    const bool wps = ReadCurrentSetting("WPS", 100) == "Yes";
    m_btnWPS.EnableWindow(wps);
    m_btnWPS.ShowWindow(wps ? SW_SHOW : SW_HIDE);

    m_ProfileStore.SetIniFileName(m_strIniFile);
    RefreshProfileCombo();
    if (m_cbProfiles.GetCurSel() < 0)
        m_btnActivate.EnableWindow(FALSE);
    return TRUE;
}

void CNetworksPage::OnPaint()
{
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.FillRect(&rc, m_brBackground);
    DrawPageFrame(dc, this, IDC_NET_FRAME);
}

void CNetworksPage::Refresh()
{
    // Both buttons are off during the survey. Only Refresh comes back on at the end: the new rows
    // have no selection, and Connect waits for a click on one.
    m_btnRefresh.EnableWindow(FALSE);
    m_btnConnect.EnableWindow(FALSE);
    {
        CWaitCursor wait;
        g_Adapter.QNB_Operation(1);
        m_nScanCount = 0;
        std::memset(m_ScanList, 0, sizeof(m_ScanList));
        const int n = g_Adapter.QNB_SiteSurvey(m_ScanList);
        // A negative result counts as an empty scan and a large one stops at 255: -1 gives 0, 300
        // gives 255. The loops over m_ScanList rely on this count.
        m_nScanCount = n < 0 ? 0 : n > 255 ? 255 : n;
        FillList();
    }
    m_btnRefresh.EnableWindow(TRUE);
}

void CNetworksPage::FillList()
{
    // Bottom up, because each DeleteItem moves the rows below it up by one.
    for (int i = m_List.CListCtrl::GetItemCount() - 1; i >= 0; --i)
        m_List.DeleteItem(i);
    for (int i = 0; i < m_nScanCount; ++i) {
        const SCAN_ENTRY& e = m_ScanList[i];
        char ssid[34] = {};
        // The SSID field is not relied on to be terminated, so it goes through a longer buffer
        // that is closed at 32 characters.
        std::memcpy(ssid, e.szSSID, sizeof(e.szSSID));
        ssid[32] = 0;
        CString text;
        text.Format("%s", ssid);
        // The returned row is used from here on, as a sorting list may place the item elsewhere
        // than i. A nonzero network type picks image 1, which is IDI_LIST_INFRA because that icon
        // is added second.
        const int row = m_List.InsertItem(i, text, e.nNetworkType ? 1 : 0);
        CString mac;
        // Each byte adds two digits and a colon, and the last colon is cut off: 00 1a 2b 3c 4d 5e
        // becomes "00:1A:2B:3C:4D:5E". ReorderScanList compares with this text, so both must
        // format alike.
        for (int b = 0; b < 6; ++b)
            mac.AppendFormat("%02x:", e.bssid[b]);
        mac = mac.Left(mac.GetLength() - 1);
        mac.MakeUpper();
        m_List.SetItemText(row, 1, mac);
        CString signal;
        signal.Format("%d%%", e.nSignal);
        m_List.SetItemText(row, 2, signal);
        if (e.nSecurity >= 1 && e.nSecurity <= 3) {
            m_List.SetItemText(row, 3, "");
            m_List.SetItemImage(row, 3, 2);
        } else {
            m_List.SetItemText(row, 3, " ");
        }
        CString channel;
        // nChannel counts from 0, so 5 is shown as channel 6.
        channel.Format("%d", e.nChannel + 1);
        m_List.SetItemText(row, 4, channel);
        m_List.SetItemData(row, static_cast<DWORD_PTR>(i));
    }
    if (m_nScanCount)
        m_List.SetImageList(&m_ImageList);
}

bool CNetworksPage::MarkedRowSelected(int* row) const
{
    // The selection mark can stay on a row that is no longer selected, so the state of the row is
    // checked too. *row is written only when the result is true.
    const int mark = static_cast<int>(m_List.SendMessage(LVM_GETSELECTIONMARK));
    if (mark < 0 || !(m_List.GetItemState(mark, LVIS_SELECTED) & LVIS_SELECTED))
        return false;
    *row = mark;
    return true;
}

void CNetworksPage::OnListClick(NMHDR*, LRESULT* pResult)
{
    int row;
    m_btnConnect.EnableWindow(MarkedRowSelected(&row));
    *pResult = 0;
}

void CNetworksPage::OnListDblClk(NMHDR*, LRESULT* pResult)
{
    Connect();
    *pResult = 0;
}

void CNetworksPage::Connect()
{
    int row;
    if (!MarkedRowSelected(&row))
        return;
    const DWORD_PTR index = m_List.GetItemData(row);
    // An index past the last scan count is ignored, as its entry would not belong to the current
    // scan.
    if (index >= static_cast<DWORD_PTR>(m_nScanCount))
        return;
    delete m_pKeyDlg;
    m_pKeyDlg = new CNetworkKeyDlg(nullptr);
    CStringArray names;
    m_ProfileStore.LoadProfileNames(names);

    const SCAN_ENTRY& e = m_ScanList[index];
    char ssid[34] = {};
    std::memcpy(ssid, e.szSSID, sizeof(e.szSSID));
    ssid[32] = 0;
    const pages::SurveyNetwork n{ssid, e.nNetworkType, e.nSecurity, e.nAuthentication, e.nChannel};
    PROFILE_SETTING built;
    // A network with security 0 goes straight to StoreAndApply, one that takes a key goes through
    // the key dialog first. On CONNECT_REFUSE built has not been filled, so that case must not use
    // it.
    switch (pages::BuildConnectProfile(n, &built)) {
    case pages::CONNECT_REFUSE:
        ShowPageMessage(this, pages::MSG_REFUSED);
        break;
    case pages::CONNECT_OPEN:
        m_Profile = built;
        StoreAndApply();
        break;
    case pages::CONNECT_ASK_KEY:
        m_pKeyDlg->m_Profile = built;
        PageHost().KeyDlgOpen() = 1;
        if (m_pKeyDlg->DoModal() == IDOK) {
            m_Profile = m_pKeyDlg->m_Profile;
            StoreAndApply();
        }
        PageHost().KeyDlgOpen() = 0;
        break;
    }
    RefreshProfileCombo();
    delete m_pKeyDlg;
    m_pKeyDlg = nullptr;
}

void CNetworksPage::StoreAndApply()
{
    // The store must have room before anything is applied.
    CStringArray names;
    const int count = m_ProfileStore.LoadProfileNames(names);
    // A profile already stored under this SSID passes even when the store is full; a new one needs
    // a free place.
    if (m_ProfileStore.FindProfile(m_Profile.szSSID) == -1 && count >= CProfileStore::kMaxProfiles) {
        ShowPageMessage(this, pages::MSG_STORE_FULL);
        return;
    }
    CWaitCursor wait;
    // The auto-reconnect thread waits meanwhile, so it cannot apply the old
    // current profile between this apply and the store.
    CHoldReconnect hold;
    g_Adapter.QNB_AssociationProperty(0, &m_Profile);
    const int index = m_ProfileStore.AddProfile(&m_Profile, m_Profile.szSSID);
    if (index > 0)
        m_ProfileStore.SetCurrentProfile(index);
}

void CNetworksPage::RefreshProfileCombo()
{
    m_cbProfiles.ResetContent();
    CStringArray names;
    const int count = m_ProfileStore.LoadProfileNames(names);
    for (int i = 1; i <= count; ++i) {
        std::memset(&m_ScratchProfile, 0, sizeof(m_ScratchProfile));
        const CString name = m_ProfileStore.ReadProfile(i, &m_ScratchProfile);
        CString row;
        row.Format("%s - %s", name.GetString(), m_ScratchProfile.szSSID);
        // Row i - 1 holds store profile i, and OnProfileChosen goes back with s + 1: store index 3
        // is row 2.
        m_cbProfiles.InsertString(i - 1, row);
    }
    const int c = m_ProfileStore.GetValidCurrentProfile();
    // 0 means that no profile is current; the combo then has no selection and Activate is turned
    // off below.
    if (c != 0) {
        m_cbProfiles.SetCurSel(c - 1);
        m_btnActivate.EnableWindow(TRUE);
        std::memset(&m_Profile, 0, sizeof(m_Profile));
        m_ProfileStore.ReadProfile(c, &m_Profile);
        m_nSelProfile = c;
    }
    if (m_cbProfiles.GetCurSel() < 0)
        m_btnActivate.EnableWindow(FALSE);
}

void CNetworksPage::OnProfileChosen()
{
    const int s = m_cbProfiles.GetCurSel();
    if (s == -1)
        return;
    m_btnActivate.EnableWindow(TRUE);
    std::memset(&m_Profile, 0, sizeof(m_Profile));
    m_ProfileStore.ReadProfile(s + 1, &m_Profile);
    m_nSelProfile = s + 1;
}

void CNetworksPage::Activate()
{
    if (m_nSelProfile < 1)
        return;
    // Declared first and so released last, once the new current profile is in the store.
    CHoldReconnect hold;
    CWaitCursor wait;
    g_Adapter.QNB_AssociationProperty(0, &m_Profile);
    m_ProfileStore.SetCurrentProfile(m_nSelProfile);
}

void CNetworksPage::OnWps()
{
    PageHost().RunWpsWizard(m_pWizardDlg);
    m_pWizardDlg = nullptr;
    // The wizard may have stored a profile and made it current.
    RefreshProfileCombo();
    if (!PageHost().Visible()) {
        PageHost().ShowMainWindow();
        PageHost().Visible() = 1;
    }
    m_bWizardRan = 1;
    // Its status thread no longer calls into the wizard.
    g_Adapter.Lock();
    // Cleared under the lock, so that a thread holding the same lock while it uses m_Func does not
    // lose it midway.
    g_Adapter.m_Func = nullptr;
    g_Adapter.Unlock();
}

void CNetworksPage::OnWizardButton()
{
    PageHost().RunSurveyWizard(m_ScanList, m_nScanCount);
}

// Does what Refresh does, but without the QNB_Operation(1) call and without clearing m_ScanList
// first. Entries past m_nScanCount may be left from an earlier survey; FillList does not show
// them.
void CNetworksPage::RefreshWithoutRescan()
{
    m_btnRefresh.EnableWindow(FALSE);
    m_btnConnect.EnableWindow(FALSE);
    {
        CWaitCursor wait;
        const int n = g_Adapter.QNB_SiteSurvey(m_ScanList);
        m_nScanCount = n < 0 ? 0 : n > 255 ? 255 : n;
        FillList();
    }
    m_btnRefresh.EnableWindow(TRUE);
}

// Brings m_ScanList into the order of the rows on screen. Places before next are settled, so each
// search starts at next. With entries A B C and rows C A B, C is found at 2, A and B move down by
// one and next becomes 1; A and B then already match. A row without a matching entry is passed
// over and next stays.
void CNetworksPage::ReorderScanList()
{
    // Each row's entry (found by its BSSID text) moves to the next place.
    int next = 0;
    const int rows = m_List.CListCtrl::GetItemCount();
    for (int row = 0; row < rows && next < m_nScanCount; ++row) {
        const CString bssid = m_List.GetItemText(row, 1);
        for (int i = next; i < m_nScanCount; ++i) {
            CString mac;
            for (int b = 0; b < 6; ++b)
                mac.AppendFormat("%02x:", m_ScanList[i].bssid[b]);
            mac = mac.Left(mac.GetLength() - 1);
            mac.MakeUpper();
            if (mac == bssid) {
                // Copied out first, because the shift below overwrites place i.
                const SCAN_ENTRY e = m_ScanList[i];
                for (int j = i; j > next; --j)
                    m_ScanList[j] = m_ScanList[j - 1];
                m_ScanList[next++] = e;
                break;
            }
        }
    }
}
