// CProfileSettingDlg: creates or edits a stored profile: name, SSID,
// infrastructure or ad hoc with the channel, and the security type with its
// key or passphrase, key length, key index, authentication and cipher. It
// only fills its record; the profiles page stores it.
#pragma once

#include "core/ProfileSetting.h"
#include "pages/AdvancedSecurityDlg.h"
#include "pages/PageLogic.h"

#include <widgets/ImageButton.h>
#include <widgets/KeyEdit.h>
#include <zvafx/afx.h>

class CProfileSettingDlg : public CDialog {
public:
    explicit CProfileSettingDlg(CWnd* pParent = nullptr);
    ~CProfileSettingDlg() override;

    CFont m_font;
    int m_bModify = 0;
    CString m_strSSIDText;
    CString m_strProfileName;
    PROFILE_SETTING m_Profile;
    CBrush m_brBackground;
    int m_nKeyLength = 10;
    CAdvancedSecurityDlg* m_pAdvDlg = nullptr;
    CComboBox m_cbKeyIndex, m_cbKeyLength, m_cbChannel;
    CImageButton m_btnAdvance, m_btnOK, m_btnCancel;
    CButton m_chkShowText;
    CKeyEdit m_edtKey;
    CEdit m_edtSSID, m_edtName;

    // What the dialog decided from the settings when it opened.
    int m_nRegion = 0;
    int m_nPlanFirst = 1;
    bool m_bWep152 = false;
    CString m_strModel;

    // The security radio checked first (SEC_UNCHECKED when none is).
    pages::SecurityType CheckedSecurity() const;
    // The form as OK reads it.
    pages::SettingForm ReadForm() const;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void LoadControls();
    void ApplyLayout(pages::SecurityType t);
    void SelectKeyLength();
    void Apply8021XModelRule();
    bool Checked(int id) const;
    void Check(int id, bool on);

    void OnWep() { ApplyLayout(pages::SEC_WEP); }
    void OnWpaPsk() { ApplyLayout(pages::SEC_WPA_PSK); }
    void OnWpa2Psk() { ApplyLayout(pages::SEC_WPA2_PSK); }
    void OnWpa() { ApplyLayout(pages::SEC_WPA); }
    void OnWpa2() { ApplyLayout(pages::SEC_WPA2); }
    void On8021X() { ApplyLayout(pages::SEC_8021X); }
    void OnNone() { ApplyLayout(pages::SEC_NONE); }
    void OnInfrastructure();
    void OnAdhoc();
    void OnOpen();
    void OnShared();
    void OnAuto();
    void OnTkip();
    void OnAes();
    void OnKeyLengthChosen() { SelectKeyLength(); }
    void OnKeyIndexChosen();
    void OnShowText();
    void OnAdvanced();
    void OnPaint();
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);

    DECLARE_MESSAGE_MAP()
};
