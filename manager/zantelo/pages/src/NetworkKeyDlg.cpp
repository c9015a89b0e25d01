/*
 * Asks for the key of one network, whose SSID and security the caller puts in m_Profile before
 * DoModal. IsWepMode decides the prompt, the length limit and which key fields are written.
 * OnKeyChange copies each edit into m_Profile unchecked; OnOK has pages::CheckNetworkKey judge the
 * text and closes the dialog only when it passes. The caller must therefore take m_Profile only
 * after IDOK, as CNetworksPage::Connect does.
 */
#include "pages/NetworkKeyDlg.h"

#include "pages/PageCommon.h"
#include "pages/PageHost.h"
#include "pages/PageIds.h"

#include <cstring>

CNetworkKeyDlg::CNetworkKeyDlg(CWnd* pParent) : CDialog(IDD_NETWORK_KEY, pParent)
{
    std::memset(&m_Profile, 0, sizeof(m_Profile));
    CreatePageFont(m_font);
}

CNetworkKeyDlg::~CNetworkKeyDlg() = default;

BEGIN_MESSAGE_MAP(CNetworkKeyDlg, CDialog)
    ON_BN_CLICKED(IDC_KEY_SHOW_TEXT, OnShowText)
    ON_CONTROL(EN_CHANGE, IDC_KEY_EDIT, OnKeyChange)
    ON_WM_CTLCOLOR()
    ON_WM_PAINT()
END_MESSAGE_MAP()

void CNetworkKeyDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_KEY_INDEX, m_cbKeyIndex);
    DDX_Control(pDX, IDC_KEY_PROMPT, m_stcPrompt);
    DDX_Control(pDX, IDC_KEY_SHOW_TEXT, m_chkShowText);
    DDX_Control(pDX, IDC_KEY_EDIT, m_edtKey);
    if (pDX->m_bSaveAndValidate) {
        m_edtKey.GetWindowText(m_strKey);
        // Cut to 64 as well, because the limit of the edit holds back typing but not text set by
        // code.
        m_strKey = m_strKey.Left(64);
    } else {
        m_edtKey.SetWindowText(m_strKey);
        m_edtKey.LimitText(64);
    }
}

BOOL CNetworkKeyDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_cbKeyIndex.SetFont(&m_font);
    m_stcPrompt.SetFont(&m_font);
    m_edtKey.SetFont(&m_font);
    m_chkShowText.SetFont(&m_font);
    m_brBackground.DeleteObject();
    m_brBackground.CreateSolidBrush(RGB(255, 255, 255));

    m_btnOK.SubclassDlgItem(IDOK, this);
    m_btnCancel.SubclassDlgItem(IDCANCEL, this);
    SetupPageButton(m_btnOK, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, 0, "OK");
    SetupPageButton(m_btnCancel, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, 0, "Cancel");
    m_btnOK.SetButtonCursor(IDC_SKIN_HAND_ALT, FALSE);
    m_btnCancel.SetButtonCursor(IDC_SKIN_HAND_ALT, FALSE);

    m_edtKey.SetPasswordChar('*');
    SetWindowText(PageText("Connection"));
    m_chkShowText.SetWindowText(PageText("Show text in the password field"));

    CString prompt = PageText("The network") + " " + m_Profile.szSSID + " ";
    if (IsWepMode()) {
        const bool wep152 = ReadCurrentSetting("WEP152", 10) == "Yes";
        // 26 and 32 are the longest WEP keys CheckNetworkKey takes, both in hexadecimal digits.
        // This replaces the limit of 64 from DoDataExchange, which has already run in the base
        // OnInitDialog.
        m_edtKey.LimitText(wep152 ? 32 : 26);
        prompt += PageText("requires a network key(WEP Key)");
        m_cbKeyIndex.ShowWindow(SW_SHOW);
        const char* rows[] = {"Key 1", "Key 2", "Key 3", "Key 4"};
        for (int i = 0; i < 4; ++i)
            m_cbKeyIndex.InsertString(i, PageText(rows[i]));
        m_cbKeyIndex.SetCurSel(0);
    } else {
        m_edtKey.LimitText(64);
        prompt += PageText("requires a network key(WPA-PSK/WPA2-PSK Key)");
        m_cbKeyIndex.ShowWindow(SW_HIDE);
    }
    m_stcPrompt.SetWindowText(prompt);
    return TRUE;
}

void CNetworkKeyDlg::OnShowText()
{
    // A zero password character makes the edit show plain text; the edit does not redraw by itself
    // after this change, hence Invalidate.
    m_edtKey.SetPasswordChar(m_chkShowText.GetCheck() ? 0 : '*');
    m_edtKey.Invalidate();
    m_edtKey.SetFocus();
}

void CNetworkKeyDlg::OnKeyChange()
{
    CString text;
    m_edtKey.GetWindowText(text);
    if (IsWepMode()) {
        // The four WEP slots get the same key, so whichever index OnOK stores in nDefaultKey
        // points at it.
        for (auto& key : m_Profile.szWEPKey)
            ProfileCopyText(key, PROFILE_WEPKEY_LEN, text);
    } else {
        ProfileCopyText(m_Profile.szPassphrase, PROFILE_PASSPHRASE_LEN, text);
    }
}

void CNetworkKeyDlg::OnOK()
{
    CString text;
    m_edtKey.GetWindowText(text);
    const bool wep = IsWepMode();
    const pages::KeyCheck check =
        pages::CheckNetworkKey(wep, ReadCurrentSetting("WEP152", 10) == "Yes", text.str());
    if (check.message != pages::MSG_NONE) {
        // The dialog stays open (and so stays known to the main window).
        ShowPageMessage(this, check.message);
        return;
    }
    if (wep) {
        // Both values follow from the length of the key: 13 characters give type 0 and length 128,
        // 10 digits give type 1 and length 64.
        m_Profile.nKeyType = check.keyType;
        m_Profile.nKeyLength = check.keyLength;
        const int row = m_cbKeyIndex.GetCurSel();
        // The stored index counts from 0, so "Key 3" is 2; no selection (-1) falls back to the
        // first key.
        m_Profile.nDefaultKey = row >= 0 && row < 4 ? row : 0;
        m_Profile.nAuthentication = 2;
        for (auto& key : m_Profile.szWEPKey)
            ProfileCopyText(key, PROFILE_WEPKEY_LEN, text);
    } else {
        // Authentication and encryption stay as the caller set them; only the passphrase is added.
        ProfileCopyText(m_Profile.szPassphrase, PROFILE_PASSPHRASE_LEN, text);
    }
    PageHost().KeyDlgOpen() = 0;
    CDialog::OnOK();
}

void CNetworkKeyDlg::OnCancel()
{
    PageHost().KeyDlgOpen() = 0;
    CDialog::OnCancel();
}

HBRUSH CNetworkKeyDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    if (nCtlColor == CTLCOLOR_STATIC)
        pDC->SetBkColor(RGB(255, 255, 255));
    return m_brBackground;
}
