// CNetworkKeyDlg: asks for the WEP key (with its index) or the WPA-PSK /
// WPA2-PSK passphrase of a network chosen on the networks page, checks it
// and completes the page's profile record.
#pragma once

#include "core/ProfileSetting.h"

#include <widgets/ImageButton.h>
#include <zvafx/afx.h>

class CNetworkKeyDlg : public CDialog {
public:
    explicit CNetworkKeyDlg(CWnd* pParent = nullptr);
    ~CNetworkKeyDlg() override;

    CFont m_font;
    CBrush m_brBackground;
    PROFILE_SETTING m_Profile;  // filled by the page, completed here
    CComboBox m_cbKeyIndex;
    CStatic m_stcPrompt;
    CButton m_chkShowText;
    CEdit m_edtKey;
    CString m_strKey;
    CImageButton m_btnOK, m_btnCancel;

    BOOL IsWepMode() const { return m_Profile.nEncryption == 1; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnShowText();
    void OnKeyChange();
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    void OnPaint() { CWnd::OnPaint(); }

    DECLARE_MESSAGE_MAP()
};
