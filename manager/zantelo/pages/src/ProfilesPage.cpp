/*
 * Shows the stored wireless profiles in a list, with details of the selected one, and lets the
 * user create, change, delete or activate them. The list is a view of m_ProfileStore: rows count
 * from 0 and stored profiles from 1, so row r stands for profile r + 1. Changes go to the store
 * first, and RefreshProfileList then rebuilds the rows. New and Modify run CProfileSettingDlg
 * modally and save its m_Profile on IDOK, while Activate passes the profile to g_Adapter.
 * ShowDetails keeps the buttons in step with the selection that SelectedRow works out.
 */
#include "pages/ProfilesPage.h"

#include "core/WirelessNICAdapter.h"
#include "pages/PageCommon.h"
#include "pages/PageHost.h"
#include "pages/PageIds.h"
#include "pages/PageLogic.h"

#include <cstring>

CProfilesPage::CProfilesPage(CWnd* pParent) : CSkinnedDialog(IDD_PROFILES_PAGE, pParent)
{
    std::memset(&m_Profile, 0, sizeof(m_Profile));
    m_brBackground.CreateSolidBrush(RGB(255, 255, 255));
    CreatePageFont(m_font);
}

CProfilesPage::~CProfilesPage()
{
    delete m_pSettingDlg;
}

BEGIN_MESSAGE_MAP(CProfilesPage, CSkinnedDialog)
    ON_WM_PAINT()
    ON_BN_CLICKED(IDC_PRO_NEW, OnNew)
    ON_BN_CLICKED(IDC_PRO_MODIFY, OnModify)
    ON_BN_CLICKED(IDC_PRO_DELETE, OnDelete)
    ON_BN_CLICKED(IDC_PRO_ACTIVATE, OnActivate)
    ON_NOTIFY(NM_DBLCLK, IDC_PRO_LIST, OnListDblClk)
    ON_NOTIFY(NM_CLICK, IDC_PRO_LIST, OnListClick)
    ON_NOTIFY(NM_RCLICK, IDC_PRO_LIST, OnListClick)
END_MESSAGE_MAP()

void CProfilesPage::DoDataExchange(CDataExchange* pDX)
{
    CSkinnedDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PRO_TYPE_LABEL, m_stcTypeLabel);
    DDX_Control(pDX, IDC_PRO_NAME_LABEL, m_stcNameLabel);
    DDX_Control(pDX, IDC_PRO_SECURITY_LABEL, m_stcSecurityLabel);
    DDX_Control(pDX, IDC_PRO_DETAILS_TITLE, m_stcDetails);
    DDX_Control(pDX, IDC_PRO_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_PRO_SECURITY_VALUE, m_stcSecurity);
    DDX_Control(pDX, IDC_PRO_TYPE_VALUE, m_stcType);
    DDX_Control(pDX, IDC_PRO_NAME_VALUE, m_stcName);
    DDX_Control(pDX, IDC_PRO_LIST, m_List);
    DDX_Control(pDX, IDC_PRO_DETAILS_FRAME, m_stcDetailsFrame);
    DDX_Control(pDX, IDC_PRO_LIST_FRAME, m_stcListFrame);
}

BOOL CProfilesPage::OnInitDialog()
{
    // The base call binds the control members through DoDataExchange, so the SetFont calls below
    // have windows to act on.
    CSkinnedDialog::OnInitDialog();
    CWnd* withFont[] = {&m_List, &m_stcTitle, &m_stcDetails, &m_stcNameLabel, &m_stcTypeLabel,
                        &m_stcSecurityLabel, &m_stcName, &m_stcType, &m_stcSecurity};
    for (CWnd* w : withFont)
        w->SetFont(&m_font);

    m_btnNew.SubclassDlgItem(IDC_PRO_NEW, this);
    m_btnModify.SubclassDlgItem(IDC_PRO_MODIFY, this);
    m_btnDelete.SubclassDlgItem(IDC_PRO_DELETE, this);
    m_btnActivate.SubclassDlgItem(IDC_PRO_ACTIVATE, this);
    const COLORREF grey = RGB(172, 168, 153);
    SetupPageButton(m_btnNew, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, IDB_SKIN_BUTTON_DISABLED, "New",
                    m_bStartEnabled ? grey : RGB(0, 0, 0));
    SetupPageButton(m_btnModify, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, IDB_SKIN_BUTTON_DISABLED, "Modify", grey);
    SetupPageButton(m_btnDelete, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, IDB_SKIN_BUTTON_DISABLED, "Delete", grey);
    SetupPageButton(m_btnActivate, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, IDB_SKIN_BUTTON_DISABLED, "Activate", grey);
    if (!m_bStartEnabled) {
        m_btnModify.EnableWindow(FALSE);
        m_btnDelete.EnableWindow(FALSE);
        m_btnActivate.EnableWindow(FALSE);
    }
    // The list is still empty, so this takes the path without a selection and disables Activate,
    // Modify and Delete. It needs the buttons subclassed first.
    ShowDetails();

    m_stcTitle.SetWindowText(PageText("My Wireless Network"));
    m_stcDetails.SetWindowText(PageText("Profile Details"));
    m_stcNameLabel.SetWindowText(PageText("Network Name:"));
    m_stcTypeLabel.SetWindowText(PageText("Network Type:"));
    m_stcSecurityLabel.SetWindowText(PageText("Security:"));

    m_List.SetExtendedStyle(m_List.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    m_List.InsertColumn(0, PageText("Profile List:"), LVCFMT_LEFT, 375);

    // The store must know its file before RefreshProfileList reads from it, so m_strIniFile has to
    // be set before the page is created.
    m_ProfileStore.SetIniFileName(m_strIniFile);
    RefreshProfileList();
    return TRUE;
}

void CProfilesPage::OnPaint()
{
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    // The fill covers the whole client area and therefore comes before the frames, which it would
    // otherwise paint over.
    dc.FillRect(&rc, m_brBackground);
    DrawPageFrame(dc, this, IDC_PRO_LIST_FRAME);
    DrawPageFrame(dc, this, IDC_PRO_DETAILS_FRAME);
}

// Rebuilds the list from the store, which also drops the selection. The closing ShowDetails call
// then clears the details and disables the buttons that need a row.
void CProfilesPage::RefreshProfileList()
{
    m_List.DeleteAllItems();
    CStringArray names;
    const int count = m_ProfileStore.LoadProfileNames(names);
    for (int i = 1; i <= count; ++i) {
        PROFILE_SETTING p;
        std::memset(&p, 0, sizeof(p));
        // Profiles are read as 1 to count and inserted as rows 0 to count - 1. The other methods
        // rely on this order when they turn a row back into a profile number.
        const CString name = m_ProfileStore.ReadProfile(i, &p);
        CString row;
        row.Format("%s - %s", name.GetString(), p.szSSID);
        m_List.InsertItem(i - 1, row);
    }
    m_stcName.SetWindowText("");
    m_stcType.SetWindowText("");
    m_stcSecurity.SetWindowText("");
    ShowDetails();
    CWnd* withFont[] = {&m_List, &m_stcName, &m_stcType, &m_stcSecurity};
    for (CWnd* w : withFont)
        w->SetFont(&m_font);
}

// Returns the selected row, or -1. The selection mark alone is not enough, since it can point at a
// row that is no longer selected or no longer there; hence the checks on range and on the item's
// state.
int CProfilesPage::SelectedRow() const
{
    const int mark = static_cast<int>(m_List.SendMessage(LVM_GETSELECTIONMARK));
    if (mark < 0 || mark >= m_List.GetItemCount() || !(m_List.GetItemState(mark, LVIS_SELECTED) & LVIS_SELECTED))
        return -1;
    return mark;
}

// Reads the selected profile afresh from the store and shows it. Without a selection it empties
// the fields and disables the three buttons that act on a row.
void CProfilesPage::ShowDetails()
{
    const int row = SelectedRow();
    if (row < 0) {
        m_btnActivate.EnableWindow(FALSE);
        m_btnModify.EnableWindow(FALSE);
        m_btnDelete.EnableWindow(FALSE);
        m_stcName.SetWindowText("");
        m_stcType.SetWindowText("");
        m_stcSecurity.SetWindowText("");
        return;
    }
    PROFILE_SETTING p;
    std::memset(&p, 0, sizeof(p));
    m_ProfileStore.ReadProfile(row + 1, &p);
    // One byte longer than the SSID field and zeroed, so the text is terminated even when the SSID
    // fills its field completely.
    char ssid[PROFILE_SSID_LEN + 1] = {};
    std::memcpy(ssid, p.szSSID, PROFILE_SSID_LEN);
    // A static control takes a single ampersand as a mnemonic mark, so the SSID is escaped before
    // it is shown.
    m_stcName.SetWindowText(pages::EscapeAmpersands(ssid).c_str());
    m_stcType.SetWindowText(PageText(p.nNetworkMode == 1 ? "Infrastructure" : "Ad-hoc"));
    if (const char* security = pages::SecurityText(p.nEncryption, p.nAuthentication))
        m_stcSecurity.SetWindowText(PageText(security));
    m_btnActivate.EnableWindow(TRUE);
    m_btnModify.EnableWindow(TRUE);
    m_btnDelete.EnableWindow(TRUE);
}

void CProfilesPage::OnListClick(NMHDR*, LRESULT* pResult)
{
    // Left and right clicks both arrive here. A click on empty space can clear the selection, and
    // ShowDetails then disables the buttons.
    ShowDetails();
    *pResult = 0;
}

void CProfilesPage::OnListDblClk(NMHDR*, LRESULT* pResult)
{
    if (SelectedRow() >= 0)
        Modify();
    *pResult = 0;
}

// Opens the settings dialog with m_bModify left alone, and stores the result as an additional
// profile on OK.
void CProfilesPage::New()
{
    delete m_pSettingDlg;
    m_pSettingDlg = new CProfileSettingDlg(nullptr);
    PageHost().SettingDlgOpen() = 1;
    if (m_pSettingDlg->DoModal() == IDOK) {
        m_Profile = m_pSettingDlg->m_Profile;
        // A result of 0 means that nothing was added, and the user is told that the store is full.
        if (m_ProfileStore.AddProfile(&m_Profile, m_pSettingDlg->m_strProfileName) == 0)
            ShowPageMessage(this, pages::MSG_STORE_FULL);
        RefreshProfileList();
    }
    PageHost().SettingDlgOpen() = 0;
    delete m_pSettingDlg;
    m_pSettingDlg = nullptr;
}

void CProfilesPage::Modify()
{
    // The row is taken once, before the dialog opens, so the changed profile is written back to
    // the entry it was read from.
    const int r = SelectedRow();
    if (r < 0)
        return;
    delete m_pSettingDlg;
    m_pSettingDlg = new CProfileSettingDlg(nullptr);
    std::memset(&m_Profile, 0, sizeof(m_Profile));
    const CString name = m_ProfileStore.ReadProfile(r + 1, &m_Profile);
    // The dialog's fields must be filled before DoModal, because LoadControls reads them while the
    // window is being set up.
    m_pSettingDlg->m_Profile = m_Profile;
    m_pSettingDlg->m_bModify = 1;
    m_pSettingDlg->m_strProfileName = name;
    PageHost().SettingDlgOpen() = 1;
    if (m_pSettingDlg->DoModal() == IDOK) {
        m_Profile = m_pSettingDlg->m_Profile;
        m_ProfileStore.WriteProfile(r + 1, &m_Profile, m_pSettingDlg->m_strProfileName);
        RefreshProfileList();
    }
    // The settings dialog clears this flag in OnOK and OnCancel as well; clearing it here covers
    // any other way out of DoModal.
    PageHost().SettingDlgOpen() = 0;
    delete m_pSettingDlg;
    m_pSettingDlg = nullptr;
}

void CProfilesPage::Delete()
{
    const int r = SelectedRow();
    if (r < 0)
        return;
    // The names are loaded for their count, which DeleteProfile takes along with the profile
    // number.
    CStringArray names;
    const int count = m_ProfileStore.LoadProfileNames(names);
    m_ProfileStore.DeleteProfile(r + 1, count);
    RefreshProfileList();
}

void CProfilesPage::Activate()
{
    const int r = SelectedRow();
    if (r < 0)
        return;
    // Both objects live until the method returns, so they span the adapter call and the store
    // update alike.
    CHoldReconnect hold;
    CWaitCursor wait;
    std::memset(&m_Profile, 0, sizeof(m_Profile));
    m_ProfileStore.ReadProfile(r + 1, &m_Profile);
    // The settings dialog edits key 0 alone, whichever index is chosen. Copying it to keys 1 to 3
    // means that a default key of, say, 2 finds the same key in its slot.
    for (int i = 1; i < 4; ++i)
        std::memcpy(m_Profile.szWEPKey[i], m_Profile.szWEPKey[0], PROFILE_WEPKEY_LEN);
    g_Adapter.QNB_AssociationProperty(0, &m_Profile);
    m_ProfileStore.SetCurrentProfile(r + 1);
}
