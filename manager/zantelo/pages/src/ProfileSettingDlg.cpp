/*
 * Runs the dialog in which one wireless profile is entered or edited. The caller fills m_Profile,
 * m_bModify and m_strProfileName before DoModal; OnInitDialog prepares the controls and hands over
 * to LoadControls, which checks the radios that match the profile and calls ApplyLayout to show
 * what goes with the security kind. Clicks on the network type, mode and cipher radios change the
 * controls but not m_Profile, while the advanced dialog's texts are copied into it on OK. OnOK
 * gathers the controls into a SettingForm and lets ApplySettingForm write m_Profile, and the
 * dialog closes when no message comes back.
 */
#include "pages/ProfileSettingDlg.h"

#include "core/CertificateStore.h"
#include "core/WirelessNICAdapter.h"
#include "pages/PageCommon.h"
#include "pages/PageHost.h"
#include "pages/PageIds.h"

#include <cstring>

using namespace pages;

namespace {

// Parallel to kSecurityOf: CheckedSecurity uses one index for both tables, so an entry added,
// removed or moved here needs the same change there. Index 2, for example, pairs IDC_SET_WPA2_PSK
// with SEC_WPA2_PSK.
const int kSecurityRadios[] = {IDC_SET_WEP, IDC_SET_WPA_PSK, IDC_SET_WPA2_PSK, IDC_SET_WPA, IDC_SET_WPA2, IDC_SET_8021X};
const SecurityType kSecurityOf[] = {SEC_WEP, SEC_WPA_PSK, SEC_WPA2_PSK, SEC_WPA, SEC_WPA2, SEC_8021X};
// The kinds an ad hoc network cannot use.
const int kInfraOnly[] = {IDC_SET_WPA_PSK, IDC_SET_WPA2_PSK, IDC_SET_WPA, IDC_SET_WPA2, IDC_SET_8021X};

}  // namespace

CProfileSettingDlg::CProfileSettingDlg(CWnd* pParent) : CDialog(IDD_PROFILE_SETTING, pParent)
{
    // Start from all zeros, so that a field no caller or control fills is zero rather than stray
    // memory.
    std::memset(&m_Profile, 0, sizeof(m_Profile));
    CreatePageFont(m_font);
}

CProfileSettingDlg::~CProfileSettingDlg()
{
    // OnAdvanced sets the pointer back to null when it finishes, and deleting null does nothing.
    delete m_pAdvDlg;
}

BEGIN_MESSAGE_MAP(CProfileSettingDlg, CDialog)
    ON_BN_CLICKED(IDC_SET_WEP, OnWep)
    ON_BN_CLICKED(IDC_SET_WPA_PSK, OnWpaPsk)
    ON_BN_CLICKED(IDC_SET_WPA2_PSK, OnWpa2Psk)
    ON_BN_CLICKED(IDC_SET_WPA, OnWpa)
    ON_BN_CLICKED(IDC_SET_WPA2, OnWpa2)
    ON_BN_CLICKED(IDC_SET_8021X, On8021X)
    ON_BN_CLICKED(IDC_SET_NONE, OnNone)
    ON_BN_CLICKED(IDC_SET_INFRA, OnInfrastructure)
    ON_BN_CLICKED(IDC_SET_ADHOC, OnAdhoc)
    ON_BN_CLICKED(IDC_SET_OPEN, OnOpen)
    ON_BN_CLICKED(IDC_SET_SHARED, OnShared)
    ON_BN_CLICKED(IDC_SET_AUTO, OnAuto)
    ON_BN_CLICKED(IDC_SET_TKIP, OnTkip)
    ON_BN_CLICKED(IDC_SET_AES, OnAes)
    ON_BN_CLICKED(IDC_SET_SHOW_TEXT, OnShowText)
    ON_BN_CLICKED(IDC_SET_ADVANCED, OnAdvanced)
    ON_CONTROL(CBN_SELCHANGE, IDC_SET_KEY_LENGTH, OnKeyLengthChosen)
    ON_CONTROL(CBN_SELCHANGE, IDC_SET_KEY_INDEX, OnKeyIndexChosen)
    ON_WM_CTLCOLOR()
    ON_WM_PAINT()
END_MESSAGE_MAP()

void CProfileSettingDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SET_KEY_INDEX, m_cbKeyIndex);
    DDX_Control(pDX, IDC_SET_KEY_LENGTH, m_cbKeyLength);
    DDX_Control(pDX, IDC_SET_CHANNEL, m_cbChannel);
    DDX_Control(pDX, IDC_SET_SHOW_TEXT, m_chkShowText);
    DDX_Control(pDX, IDC_SET_KEY, m_edtKey);
    DDX_Control(pDX, IDC_SET_SSID, m_edtSSID);
    DDX_Control(pDX, IDC_SET_NAME, m_edtName);
    // Runs in both directions. On loading, the edits get their 32 character limit; on saving, the
    // texts are read back. LimitText restrains typing but not SetWindowText, so the saved texts
    // are cut to 32 as well.
    if (pDX->m_bSaveAndValidate) {
        m_edtSSID.GetWindowText(m_strSSIDText);
        m_edtName.GetWindowText(m_strProfileName);
        m_strSSIDText = m_strSSIDText.Left(32);
        m_strProfileName = m_strProfileName.Left(32);
    } else {
        m_edtSSID.LimitText(32);
        m_edtName.LimitText(32);
    }
}

bool CProfileSettingDlg::Checked(int id) const
{
    return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED;
}

void CProfileSettingDlg::Check(int id, bool on)
{
    ::CheckDlgButton(m_hWnd, id, on ? BST_CHECKED : BST_UNCHECKED);
}

BOOL CProfileSettingDlg::OnInitDialog()
{
    // The base call runs DoDataExchange, which binds the control members. It has to come first,
    // because the code below and LoadControls work through m_edtKey and the combo boxes.
    CDialog::OnInitDialog();
    m_nKeyLength = 10;
    SetWindowText(PageText("Profile Setting"));
    const struct {
        int id;
        const char* text;
    } texts[] = {{IDC_SET_BASIC_TITLE, "Basic Settings"}, {IDC_SET_NAME_LABEL, "Profile Name:"},
                 {IDC_SET_SSID_LABEL, "SSID:"},           {IDC_SET_TYPE_LABEL, "Network Type:"},
                 {IDC_SET_INFRA, "Infrastructure"},       {IDC_SET_ADHOC, "Adhoc"},
                 {IDC_SET_CHANNEL_LABEL, "Channel"},      {IDC_SET_SECURITY_TYPE, "Security Type"},
                 {IDC_SET_WEP, "WEP"},                    {IDC_SET_WPA_PSK, "WPA-PSK"},
                 {IDC_SET_WPA2_PSK, "WPA2-PSK"},          {IDC_SET_WPA, "WPA"},
                 {IDC_SET_WPA2, "WPA2"},                  {IDC_SET_NONE, "None"},
                 {IDC_SET_OPEN, "Open"},                  {IDC_SET_SHARED, "Shared"},
                 {IDC_SET_AUTO, "Auto"},                  {IDC_SET_TKIP, "TKIP"},
                 {IDC_SET_AES, "AES"},                    {IDC_SET_KEY_LABEL, "Key:"},
                 {IDC_SET_KEY_LENGTH_LABEL, "Key Length:"}, {IDC_SET_SHOW_TEXT, "Show text in the password field"}};
    // A control that the template lacks is passed over.
    for (const auto& t : texts)
        if (CWnd* w = GetDlgItem(t.id))
            w->SetWindowText(PageText(t.text));

    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        ::SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(m_font)), TRUE);
    // CreateSolidBrush expects an object that holds no handle yet, so an earlier brush is released
    // first.
    m_brBackground.DeleteObject();
    m_brBackground.CreateSolidBrush(RGB(255, 255, 255));
    m_edtKey.SetPasswordChar('*');
    m_edtKey.m_bHexOnly = false;

    m_btnOK.SubclassDlgItem(IDOK, this);
    m_btnCancel.SubclassDlgItem(IDCANCEL, this);
    m_btnAdvance.SubclassDlgItem(IDC_SET_ADVANCED, this);
    SetupPageButton(m_btnOK, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, 0, "OK");
    SetupPageButton(m_btnCancel, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, 0, "Cancel");
    SetupPageButton(m_btnAdvance, IDB_ADVANCED_BUTTON, IDB_ADVANCED_BUTTON_DOWN, 0, "Advanced Config");

    LoadControls();
    return TRUE;
}

// Fills the drop-downs, then sets the controls from m_Profile when m_bModify is set, or to an
// infrastructure network without security when it is not. The network type is checked before each
// ApplyLayout call, because that method reads IDC_SET_INFRA to choose the layout.
void CProfileSettingDlg::LoadControls()
{
    m_strModel = ReadCurrentSetting("ModelName", 128);
    m_bWep152 = ReadCurrentSetting("WEP152", 10) == "Yes";
    PROFILE_SETTING current;
    std::memset(&current, 0, sizeof(current));
    // The adapter is asked here for the sake of its region, which decides the channel plan. The
    // zeroed struct gives region 0 if the call fills nothing in.
    g_Adapter.QNB_AssociationProperty(1, &current);
    m_nRegion = current.nRegion;
    int first, last;
    ChannelPlan(m_nRegion, &first, &last);
    m_nPlanFirst = first;
    m_cbChannel.ResetContent();
    // The rows follow the plan without gaps: row 0 is channel first and row n is first + n.
    // ReadForm passes on the row together with the region, not the channel number.
    for (int ch = first; ch <= last; ++ch) {
        CString s;
        s.Format("%d", ch);
        m_cbChannel.AddString(s);
    }
    const KeyLengthRow* rows;
    // The same m_bWep152 must go to KeyLengthRows, KeyLengthRowFor and the form, or a row index
    // could stand for a different length in each of them.
    const int nRows = KeyLengthRows(m_bWep152, &rows);
    m_cbKeyLength.ResetContent();
    for (int i = 0; i < nRows; ++i)
        m_cbKeyLength.AddString(PageText(rows[i].caption));
    m_cbKeyIndex.ResetContent();
    for (const char* s : {"1", "2", "3", "4"})
        m_cbKeyIndex.AddString(s);
    m_cbKeyIndex.SetCurSel(0);
    m_cbChannel.SetCurSel(0);
    m_cbKeyLength.SetCurSel(0);
    // Defaults for the mode and cipher radios. A stored profile overrides them below where it has
    // values of its own.
    Check(IDC_SET_OPEN, true);
    Check(IDC_SET_TKIP, true);

    if (!m_bModify) {
        Check(IDC_SET_INFRA, true);
        ShowControl(this, IDC_SET_CHANNEL_LABEL, false);
        EnableControl(this, IDC_SET_CHANNEL_LABEL, false);
        ShowControl(this, IDC_SET_CHANNEL, false);
        EnableControl(this, IDC_SET_CHANNEL, false);
        Check(IDC_SET_NONE, true);
        ShowControl(this, IDC_SET_SHOW_TEXT, false);
        ApplyLayout(SEC_NONE);
    } else {
        m_edtName.SetWindowText(m_strProfileName);
        // A stored SSID of ANY appears as an empty field. The comparison is case-sensitive, so
        // "any" is shown as it stands.
        m_edtSSID.SetWindowText(std::strcmp(m_Profile.szSSID, "ANY") == 0 ? "" : m_Profile.szSSID);
        if (m_Profile.nNetworkMode == 1) {
            Check(IDC_SET_INFRA, true);
            ShowControl(this, IDC_SET_CHANNEL_LABEL, false);
            ShowControl(this, IDC_SET_CHANNEL, false);
        } else {
            // Ad hoc leaves None and WEP on offer, so the other kinds are both hidden and
            // disabled.
            for (int id : kInfraOnly) {
                ShowControl(this, id, false);
                EnableControl(this, id, false);
            }
            for (int id : {IDC_SET_OPEN, IDC_SET_SHARED, IDC_SET_AUTO})
                ShowControl(this, id, false);
            Check(IDC_SET_ADHOC, true);
            ShowControl(this, IDC_SET_CHANNEL_LABEL, true);
            ShowControl(this, IDC_SET_CHANNEL, true);
            // nChannel counts from zero, while the rows start at the plan's first channel. With
            // first = 1, a stored 5 gives row 5, which reads channel 6. A channel outside the plan
            // gives -1, which leaves the drop-down without a selection.
            const int row = m_Profile.nChannel + 1 - first;
            m_cbChannel.SetCurSel(row >= 0 && row <= last - first ? row : -1);
        }
        const SecurityType t = SecurityOfProfile(m_Profile.nEncryption, m_Profile.nAuthentication);
        // Encryption 2 is TKIP and 3 is AES. With other values the TKIP default from above stays,
        // ready for a later switch to a WPA kind.
        if (m_Profile.nEncryption == 2 || m_Profile.nEncryption == 3) {
            Check(IDC_SET_TKIP, m_Profile.nEncryption == 2);
            Check(IDC_SET_AES, m_Profile.nEncryption == 3);
        }
        switch (t) {
        case SEC_NONE:
            Check(IDC_SET_NONE, true);
            ApplyLayout(SEC_NONE);
            break;
        case SEC_8021X:
            Check(IDC_SET_8021X, true);
            ApplyLayout(SEC_8021X);
            break;
        case SEC_WEP: {
            Check(IDC_SET_WEP, true);
            // The row must be chosen before ApplyLayout, whose call to SelectKeyLength takes the
            // length limit and the hex rule from it.
            m_cbKeyLength.SetCurSel(KeyLengthRowFor(m_bWep152, m_Profile.nKeyLength, m_Profile.nKeyType));
            Check(IDC_SET_OPEN, m_Profile.nAuthentication == 0);
            Check(IDC_SET_SHARED, m_Profile.nAuthentication == 1);
            // Anything other than 0 (open) and 1 (shared) counts as Auto, so exactly one of the
            // three ends up checked.
            Check(IDC_SET_AUTO, m_Profile.nAuthentication != 0 && m_Profile.nAuthentication != 1);
            const int index = m_Profile.nDefaultKey;
            // An index outside 0 to 3 falls back to the first key.
            m_cbKeyIndex.SetCurSel(index >= 0 && index < 4 ? index : 0);
            ApplyLayout(SEC_WEP);
            // Must follow ApplyLayout: SelectKeyLength empties the edit on the way, and a key set
            // earlier would be lost.
            m_edtKey.SetWindowText(m_Profile.szWEPKey[0]);
            break;
        }
        case SEC_WPA_PSK:
        case SEC_WPA2_PSK:
            Check(t == SEC_WPA_PSK ? IDC_SET_WPA_PSK : IDC_SET_WPA2_PSK, true);
            m_edtKey.SetWindowText("");
            ApplyLayout(t);
            // Also after ApplyLayout, since the layout may ask for an emptied key edit.
            m_edtKey.SetWindowText(m_Profile.szPassphrase);
            break;
        case SEC_WPA:
        case SEC_WPA2:
            Check(t == SEC_WPA ? IDC_SET_WPA : IDC_SET_WPA2, true);
            ApplyLayout(t);
            break;
        default:
            // A stored kind without a radio: nothing is checked, nothing shown.
            ApplyLayout(SEC_UNCHECKED);
            break;
        }
    }
    // Comes last so that the model rule wins over whatever was shown above.
    Apply8021XModelRule();
}

// Withdraws the 802.1X radio on models that hide it. It has no path that shows the radio again, so
// code that does show it, such as OnInfrastructure, must call this afterwards.
void CProfileSettingDlg::Apply8021XModelRule()
{
    if (Hides8021X(m_strModel.str())) {
        EnableControl(this, IDC_SET_8021X, false);
        ShowControl(this, IDC_SET_8021X, false);
    }
}

// Makes the dialog match security kind t. LayoutFor decides from the kind, the network type and
// the model what is visible; this method carries that out and then places the key edit and sets
// its limits. The security radio itself is left to the caller.
void CProfileSettingDlg::ApplyLayout(SecurityType t)
{
    if (CWnd* title = GetDlgItem(IDC_SET_SECURITY_TITLE)) {
        title->SetWindowText(PageText("Security Settings"));
        title->SetWindowPos(nullptr, 0, 0, 150, 15, SWP_NOMOVE | SWP_NOZORDER);
        title->RedrawWindow();
    }
    const bool infra = Checked(IDC_SET_INFRA);
    const SecurityLayout l = LayoutFor(t, infra, m_strModel.str());
    ShowControl(this, IDC_SET_AES, l.cipher);
    ShowControl(this, IDC_SET_TKIP, l.tkip);
    // AES is the one cipher on offer here, so the check moves to it. Otherwise the hidden TKIP
    // radio could stay checked and ReadForm would report TKIP.
    if (l.cipher && !l.tkip) {
        Check(IDC_SET_TKIP, false);
        Check(IDC_SET_AES, true);
    }
    for (int id : {IDC_SET_OPEN, IDC_SET_SHARED, IDC_SET_AUTO})
        ShowControl(this, id, l.authModes);
    ShowControl(this, IDC_SET_KEY_LABEL, l.keyLabel);
    for (int id : {IDC_SET_KEY_LENGTH_LABEL, IDC_SET_KEY_LENGTH, IDC_SET_KEY_INDEX})
        ShowControl(this, id, l.keyLength);
    ShowControl(this, IDC_SET_KEY, l.keyEdit);
    if (l.emptyKey)
        m_edtKey.SetWindowText("");
    ShowControl(this, IDC_SET_SHOW_TEXT, l.showText);
    ShowControl(this, IDC_SET_ADVANCED, l.advanced);

    // WEP and the two PSK kinds share one key edit, so its place, length limit and hex rule are
    // set anew on each switch between them.
    if (t == SEC_WEP) {
        m_edtKey.SetWindowPos(nullptr, 245, 180, 210, 23, SWP_NOZORDER);
        SelectKeyLength();
    } else if (t == SEC_WPA_PSK || t == SEC_WPA2_PSK) {
        // The edit's left edge makes room for the caption, whose length depends on the text
        // PageText returned. "Key:" has 4 characters and takes the last branch, with the edit
        // running from 240 to 455. A caption of 6 to 9 characters starts it at 255 and a longer
        // one at 270, both ending at 460.
        const int n = ControlText(this, IDC_SET_KEY_LABEL).GetLength();
        CWnd* label = GetDlgItem(IDC_SET_KEY_LABEL);
        if (n >= 10) {
            m_edtKey.SetWindowPos(nullptr, 270, 156, 190, 23, SWP_NOZORDER);
        } else if (n >= 6) {
            m_edtKey.SetWindowPos(nullptr, 255, 156, 205, 23, SWP_NOZORDER);
            if (label)
                label->SetWindowPos(nullptr, 0, 0, 40, 15, SWP_NOMOVE | SWP_NOZORDER);
        } else {
            m_edtKey.SetWindowPos(nullptr, 240, 156, 215, 23, SWP_NOZORDER);
            if (label)
                label->SetWindowPos(nullptr, 0, 0, 30, 15, SWP_NOMOVE | SWP_NOZORDER);
        }
        m_nKeyLength = 64;
        m_edtKey.LimitText(64);
        // A WEP row may have left the hex rule on, and a passphrase can hold other characters.
        m_edtKey.m_bHexOnly = false;
    }
}

// Applies the chosen key length row to the key edit. The old key is dropped first, because it may
// break the new length or hex rule. No selection (-1) and a row past the table both fall back to
// row 0, so the table index stays in range.
void CProfileSettingDlg::SelectKeyLength()
{
    m_edtKey.SetWindowText("");
    int row = m_cbKeyLength.GetCurSel();
    if (row < 0)
        row = 0;
    const KeyLengthRow* rows;
    const int n = KeyLengthRows(m_bWep152, &rows);
    const KeyLengthRow& r = rows[row < n ? row : 0];
    m_nKeyLength = r.characters;
    m_edtKey.m_bHexOnly = r.hexOnly;
    m_edtKey.LimitText(m_nKeyLength);
    m_edtKey.SetFocus();
}

void CProfileSettingDlg::OnKeyIndexChosen()
{
    // The key typed so far belonged to the previous index and is not carried over.
    m_edtKey.SetWindowText("");
    m_edtKey.SetFocus();
}

void CProfileSettingDlg::OnShowText()
{
    // Character 0 turns the masking off. Invalidate then has the key already in the field
    // repainted in the new form.
    m_edtKey.SetPasswordChar(m_chkShowText.GetCheck() ? 0 : '*');
    m_edtKey.Invalidate();
    m_edtKey.SetFocus();
}

void CProfileSettingDlg::OnInfrastructure()
{
    ShowControl(this, IDC_SET_CHANNEL_LABEL, false);
    EnableControl(this, IDC_SET_CHANNEL_LABEL, false);
    ShowControl(this, IDC_SET_CHANNEL, false);
    EnableControl(this, IDC_SET_CHANNEL, false);
    // Brings back the radios that OnAdhoc hid, 802.1X among them, which is why the model rule has
    // to be applied again at the end.
    for (int id : kInfraOnly) {
        ShowControl(this, id, true);
        EnableControl(this, id, true);
    }
    // The authentication modes go with WEP, so under another kind they stay hidden.
    if (Checked(IDC_SET_WEP))
        for (int id : {IDC_SET_OPEN, IDC_SET_SHARED, IDC_SET_AUTO})
            ShowControl(this, id, true);
    Apply8021XModelRule();
}

void CProfileSettingDlg::OnAdhoc()
{
    ShowControl(this, IDC_SET_CHANNEL_LABEL, true);
    EnableControl(this, IDC_SET_CHANNEL_LABEL, true);
    ShowControl(this, IDC_SET_CHANNEL, true);
    EnableControl(this, IDC_SET_CHANNEL, true);
    // Notes whether the current kind is one that ad hoc cannot use. Such a choice falls back to
    // None and its layout, while None or WEP stays as it was, along with any key typed.
    bool wasChecked = false;
    for (int id : kInfraOnly) {
        wasChecked |= Checked(id);
        ShowControl(this, id, false);
        EnableControl(this, id, false);
    }
    for (int id : {IDC_SET_OPEN, IDC_SET_SHARED, IDC_SET_AUTO})
        ShowControl(this, id, false);
    if (wasChecked) {
        for (int id : kInfraOnly)
            Check(id, false);
        Check(IDC_SET_NONE, true);
        ApplyLayout(SEC_NONE);
    }
}

// Open, Shared and Auto are kept exclusive by hand, each handler clearing the other two. ReadForm
// passes on just the first two, so Auto is the case where both are false.
void CProfileSettingDlg::OnOpen()
{
    Check(IDC_SET_SHARED, false);
    Check(IDC_SET_AUTO, false);
}

void CProfileSettingDlg::OnShared()
{
    Check(IDC_SET_OPEN, false);
    Check(IDC_SET_AUTO, false);
}

void CProfileSettingDlg::OnAuto()
{
    Check(IDC_SET_OPEN, false);
    Check(IDC_SET_SHARED, false);
}

// The cipher pair is kept exclusive in the same way. The form carries a single tkip flag, with AES
// as its false case.
void CProfileSettingDlg::OnTkip()
{
    Check(IDC_SET_AES, false);
}

void CProfileSettingDlg::OnAes()
{
    Check(IDC_SET_TKIP, false);
}

// Runs the advanced dialog on a copy of m_Profile and takes back four texts on OK, so Cancel
// leaves the profile as it was. The dialog is held in a member, which lets other code reach it
// while DoModal is running.
void CProfileSettingDlg::OnAdvanced()
{
    PageHost().AdvSecDlgOpen() = 1;
    delete m_pAdvDlg;
    m_pAdvDlg = new CAdvancedSecurityDlg(nullptr);
    m_pAdvDlg->m_Profile = m_Profile;
    if (m_pAdvDlg->DoModal() == IDOK) {
        const PROFILE_SETTING& r = m_pAdvDlg->m_Profile;
        ProfileCopyText(m_Profile.szClientCertHash, PROFILE_DOT1X_LEN, r.szClientCertHash);
        ProfileCopyText(m_Profile.szCAHash, PROFILE_DOT1X_LEN, r.szCAHash);
        ProfileCopyText(m_Profile.szDomainName, PROFILE_DOT1X_LEN, r.szDomainName);
        ProfileCopyText(m_Profile.szLoginName, PROFILE_DOT1X_LEN, r.szLoginName);
    }
    // The flag and the pointer are reset after OK and Cancel alike.
    PageHost().AdvSecDlgOpen() = 0;
    delete m_pAdvDlg;
    m_pAdvDlg = nullptr;
}

// The first checked radio in table order wins. SEC_UNCHECKED differs from SEC_NONE: it means that
// not even the None radio is checked, as after loading a stored kind that has no radio.
SecurityType CProfileSettingDlg::CheckedSecurity() const
{
    for (size_t i = 0; i < sizeof(kSecurityRadios) / sizeof(kSecurityRadios[0]); ++i)
        if (Checked(kSecurityRadios[i]))
            return kSecurityOf[i];
    return Checked(IDC_SET_NONE) ? SEC_NONE : SEC_UNCHECKED;
}

// Takes a snapshot of the controls without judging it. Drop-downs are reported as row numbers, -1
// for no selection, so region and wep152 go along to tell which tables the rows belong to.
SettingForm CProfileSettingDlg::ReadForm() const
{
    SettingForm f;
    CWnd* self = const_cast<CProfileSettingDlg*>(this);
    f.name = ControlText(self, IDC_SET_NAME).Left(32).str();
    f.ssid = ControlText(self, IDC_SET_SSID).Left(32).str();
    f.infrastructure = Checked(IDC_SET_INFRA);
    f.channelRow = m_cbChannel.GetCurSel();
    f.region = m_nRegion;
    f.security = CheckedSecurity();
    f.open = Checked(IDC_SET_OPEN);
    f.shared = Checked(IDC_SET_SHARED);
    f.tkip = Checked(IDC_SET_TKIP);
    f.key = ControlText(self, IDC_SET_KEY).str();
    f.keyLengthRow = m_cbKeyLength.GetCurSel();
    f.keyIndexRow = m_cbKeyIndex.GetCurSel();
    f.wep152 = m_bWep152;
    return f;
}

void CProfileSettingDlg::OnOK()
{
    const SettingForm f = ReadForm();
    if (f.security == SEC_8021X)
        DebugTrace("802.1X!!");
    // A message keeps the dialog open for another try. The two strings and the open flag change
    // after the form has been accepted, not before.
    const SettingCheck r = ApplySettingForm(f, &m_Profile);
    if (r.message != MSG_NONE) {
        ShowPageMessage(this, r.message, r.number);
        return;
    }
    m_strProfileName = f.name.c_str();
    m_strSSIDText = f.ssid.c_str();
    PageHost().SettingDlgOpen() = 0;
    CDialog::OnOK();
}

void CProfileSettingDlg::OnCancel()
{
    PageHost().SettingDlgOpen() = 0;
    CDialog::OnCancel();
}

void CProfileSettingDlg::OnPaint()
{
    // CPaintDC also validates the update region; without it Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    for (int id : {IDC_SET_FRAME_BASIC, IDC_SET_FRAME_KEYS, IDC_SET_FRAME_SECURITY})
        DrawPageFrame(dc, this, id);
}

HBRUSH CProfileSettingDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    // The base class's brush is dropped in favour of the white one, which stays owned by the
    // dialog and must outlive its use in painting. Static controls need a white text background
    // too, or their text would sit on a box of another colour.
    CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    if (nCtlColor == CTLCOLOR_STATIC)
        pDC->SetBkColor(RGB(255, 255, 255));
    return m_brBackground;
}
