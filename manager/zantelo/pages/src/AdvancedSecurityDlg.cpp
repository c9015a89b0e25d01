/*
 * Lets the user pick a client certificate and a certification authority, and stores both with a
 * domain and a login name in m_Profile. OnInitDialog lists the two certificate stores and selects
 * the stored hashes again, so m_Profile must be filled before the dialog opens. While it is open,
 * the combo handlers keep the chosen hashes in m_strCertHash and m_strCAHash; OnOK is what moves
 * them and the edited names into m_Profile. Cancel leaves m_Profile as it came in.
 */
#include "pages/AdvancedSecurityDlg.h"

#include "pages/PageCommon.h"
#include "pages/PageHost.h"
#include "pages/PageIds.h"

#include <cstring>

CAdvancedSecurityDlg::CAdvancedSecurityDlg(CWnd* pParent) : CDialog(IDD_ADVANCED_SECURITY, pParent)
{
    // PROFILE_SETTING is cleared as raw bytes here and on the other pages, so it must stay plain
    // data, without members such as CString.
    std::memset(&m_Profile, 0, sizeof(m_Profile));
    CreatePageFont(m_font);
}

CAdvancedSecurityDlg::~CAdvancedSecurityDlg() = default;

BEGIN_MESSAGE_MAP(CAdvancedSecurityDlg, CDialog)
    ON_CONTROL(CBN_SELCHANGE, IDC_ADV_CERT, OnCertChosen)
    ON_CONTROL(CBN_SELCHANGE, IDC_ADV_CA, OnAuthorityChosen)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

void CAdvancedSecurityDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ADV_DOMAIN_LABEL, m_stcDomain);
    DDX_Control(pDX, IDC_ADV_CERT_LABEL, m_stcCert);
    DDX_Control(pDX, IDC_ADV_LOGIN_LABEL, m_stcLogin);
    DDX_Control(pDX, IDC_ADV_CA_LABEL, m_stcCA);
    DDX_Control(pDX, IDC_ADV_LOGIN, m_edtLogin);
    DDX_Control(pDX, IDC_ADV_DOMAIN, m_edtDomain);
    DDX_Control(pDX, IDC_ADV_CA, m_cbCA);
    DDX_Control(pDX, IDC_ADV_CERT, m_cbCert);
}

BOOL CAdvancedSecurityDlg::OnInitDialog()
{
    // The base call comes first: it runs DoDataExchange, which binds the controls used below.
    CDialog::OnInitDialog();
    SetWindowText(PageText("Advanced Security Settings"));
    m_stcCert.SetWindowText(PageText("Select a Certificate:"));
    m_stcCA.SetWindowText(PageText("Certification Authorities:"));
    m_stcDomain.SetWindowText(PageText("Server/Domain Name:"));
    m_stcLogin.SetWindowText(PageText("Login Name:"));

    // OnInitDialog runs again each time the dialog is opened, and a brush object can hold one
    // handle only, so the old one goes first.
    m_brBackground.DeleteObject();
    m_brBackground.CreateSolidBrush(RGB(255, 255, 255));
    CWnd* withFont[] = {&m_stcDomain, &m_stcCert, &m_stcLogin, &m_stcCA, &m_cbCA, &m_cbCert, &m_edtLogin, &m_edtDomain};
    for (CWnd* w : withFont)
        w->SetFont(&m_font);
    m_btnOK.SubclassDlgItem(IDOK, this);
    m_btnCancel.SubclassDlgItem(IDCANCEL, this);
    SetupPageButton(m_btnOK, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, 0, "OK");
    SetupPageButton(m_btnCancel, IDB_SKIN_BUTTON, IDB_SKIN_BUTTON_DOWN, 0, "Cancel");
    // The edits hold what a profile keeps of them.
    m_edtDomain.LimitText(PROFILE_DOT1X_LEN - 1);
    m_edtLogin.LimitText(PROFILE_DOT1X_LEN - 1);

    m_nCACount = m_nCertCount = 0;
    m_CertStore.EnumCertificates(CERT_STORE_MY, &m_saCertName, &m_saCertHash, &m_nCertCount);
    m_CAStore.EnumCertificates(CERT_STORE_ROOT, &m_saCAName, &m_saCAHash, &m_nCACount);

    int s = -1;
    for (int i = 0; i < m_nCertCount; ++i) {
        // Row i of the combo and entry i of both arrays mean the same certificate, and
        // OnCertChosen depends on that. InsertString with an index keeps this order even in a
        // sorted combo.
        m_cbCert.InsertString(i, m_saCertName.GetAt(i));
        if (m_saCertHash.GetAt(i) == m_Profile.szClientCertHash)
            s = i;
    }
    if (s >= 0) {
        m_cbCert.SetCurSel(s);
        m_strCertHash = m_saCertHash.GetAt(s);
    }
    if (m_nCertCount > 0) {
        m_CertStore.SelectCertificate(m_saCertHash.GetAt(s > 0 ? s : 0));
        ShowNamesOfChosen();
    }

    // The stored authority is chosen again when it is still in the store;
    // otherwise the first one is offered.
    int ca = 0;
    for (int i = 0; i < m_nCACount; ++i) {
        m_cbCA.InsertString(i, m_saCAName.GetAt(i));
        if (m_Profile.szCAHash[0] && m_saCAHash.GetAt(i) == m_Profile.szCAHash)
            ca = i;
    }
    if (m_nCACount > 0) {
        m_cbCA.SetCurSel(ca);
        m_strCAHash = m_saCAHash.GetAt(ca);
    }
    return TRUE;
}

void CAdvancedSecurityDlg::ShowNamesOfChosen()
{
    CString domain, login;
    if (!m_CertStore.GetDomainName(domain))
        domain.Empty();
    if (!m_CertStore.GetLoginName(login))
        login.Empty();
    // LimitText holds back typing but not SetWindowText, so the names are cut here to what
    // m_Profile can hold with its terminator.
    m_edtDomain.SetWindowText(domain.Left(PROFILE_DOT1X_LEN - 1));
    m_edtLogin.SetWindowText(login.Left(PROFILE_DOT1X_LEN - 1));
}

void CAdvancedSecurityDlg::OnCertChosen()
{
    const int row = m_cbCert.GetCurSel();
    // GetCurSel gives -1 when nothing is selected.
    if (row < 0 || row >= m_nCertCount)
        return;
    m_strCertHash = m_saCertHash.GetAt(row);
    if (!m_CertStore.SelectCertificate(m_strCertHash)) {
        // A certificate that left the store (or has no private key) gives no names.
        m_edtDomain.SetWindowText("");
        m_edtLogin.SetWindowText("");
        return;
    }
    ShowNamesOfChosen();
}

void CAdvancedSecurityDlg::OnAuthorityChosen()
{
    const int row = m_cbCA.GetCurSel();
    if (row >= 0 && row < m_nCACount)
        m_strCAHash = m_saCAHash.GetAt(row);
}

void CAdvancedSecurityDlg::OnOK()
{
    CString domain, login;
    m_edtDomain.GetWindowText(domain);
    m_edtLogin.GetWindowText(login);
    // The fields are filled before the base call ends the dialog, so m_Profile is complete when
    // DoModal returns.
    ProfileCopyText(m_Profile.szCAHash, PROFILE_DOT1X_LEN, m_strCAHash);
    ProfileCopyText(m_Profile.szClientCertHash, PROFILE_DOT1X_LEN, m_strCertHash);
    ProfileCopyText(m_Profile.szDomainName, PROFILE_DOT1X_LEN, domain);
    ProfileCopyText(m_Profile.szLoginName, PROFILE_DOT1X_LEN, login);
    PageHost().AdvSecDlgOpen() = 0;
    CDialog::OnOK();
}

void CAdvancedSecurityDlg::OnCancel()
{
    PageHost().AdvSecDlgOpen() = 0;
    CDialog::OnCancel();
}

HBRUSH CAdvancedSecurityDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    if (nCtlColor == CTLCOLOR_STATIC)
        pDC->SetBkColor(RGB(255, 255, 255));
    // The dialog keeps ownership of the brush and returns it for each kind of control; the result
    // of the base call is not used.
    return m_brBackground;
}
