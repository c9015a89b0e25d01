// CAdvancedSecurityDlg: picks the client certificate (personal store) and
// the certificate authority (root store) of a WPA, WPA2 or 802.1X profile
// and fills the server or domain name and the login name from the chosen
// certificate. OK writes the four texts into its copy of the profile.
#pragma once

#include "core/CertificateStore.h"
#include "core/ProfileSetting.h"

#include <widgets/ImageButton.h>
#include <zvafx/afx.h>

class CAdvancedSecurityDlg : public CDialog {
public:
    explicit CAdvancedSecurityDlg(CWnd* pParent = nullptr);
    ~CAdvancedSecurityDlg() override;

    CFont m_font;
    PROFILE_SETTING m_Profile;
    CString m_strCAHash;
    CString m_strCertHash;
    int m_nCACount = 0;
    int m_nCertCount = 0;
    CStringArray m_saCAHash, m_saCAName, m_saCertHash, m_saCertName;
    CCertificateStore m_CertStore, m_CAStore;
    CBrush m_brBackground;
    CStatic m_stcDomain, m_stcCert, m_stcLogin, m_stcCA;
    CEdit m_edtLogin, m_edtDomain;
    CComboBox m_cbCA, m_cbCert;
    CImageButton m_btnOK, m_btnCancel;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnCertChosen();
    void OnAuthorityChosen();
    void ShowNamesOfChosen();
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);

    DECLARE_MESSAGE_MAP()
};
