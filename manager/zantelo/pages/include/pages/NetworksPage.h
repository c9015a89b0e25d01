// CNetworksPage: the wireless-networks page of the main window. It lists the
// last site survey, turns a chosen network into a profile (asking for its
// key when it is protected), applies it through g_Adapter, stores it and
// makes it current; a drop-down of the stored profiles applies one again
// (Activate), and the WPS button runs the connection wizard.
#pragma once

#include "core/ProfileSetting.h"
#include "core/ProfileStore.h"
#include "core/WirelessNICAdapter.h"
#include "pages/NetworkKeyDlg.h"

#include <widgets/ImageButton.h>
#include <widgets/ReportList.h>
#include <widgets/SkinnedDialog.h>
#include <zvafx/afx.h>

class CConnectionWizardDlg;

class CNetworksPage : public CSkinnedDialog {
public:
    explicit CNetworksPage(CWnd* pParent = nullptr);
    ~CNetworksPage() override;

    int m_nSelProfile = 0;
    CFont m_font;
    PROFILE_SETTING m_ScratchProfile;
    CProfileStore m_ProfileStore;
    CString m_strIniFile = ".\\Set.dll";
    PROFILE_SETTING m_Profile;
    int m_nScanCount = 0;
    SCAN_ENTRY m_ScanList[255];
    CImageList m_ImageList;
    HICON m_hIcon[4] = {};
    CBrush m_brBackground;
    CNetworkKeyDlg* m_pKeyDlg = nullptr;
    CConnectionWizardDlg* m_pWizardDlg = nullptr;
    int m_bWizardRan = 0;
    CStatic m_stcTitle;
    CComboBox m_cbProfiles;
    CStatic m_stcFrame;
    CReportList m_List;
    CImageButton m_btnConnect, m_btnRefresh, m_btnActivate;
    int m_bConfigureMode = 0;
    CImageButton m_btnWPS;

    void Refresh();
    void SetIniFileName(const char* file) { m_strIniFile = file; }
    void RefreshProfileCombo();
    // The list from m_ScanList and m_nScanCount.
    void FillList();
    // The Connect command on the marked row.
    void Connect();
    void Activate();
    // Dormant (nothing calls them): a refresh without the rescan that keeps
    // the old entries, and the survey put into the list's row order.
    void RefreshWithoutRescan();
    void ReorderScanList();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override {}      // Enter on the page does nothing
    void OnCancel() override {}  // nor does Escape
    void OnPaint();
    void OnRefresh() { Refresh(); }
    void OnConnect() { Connect(); }
    void OnActivate() { Activate(); }
    void OnListDblClk(NMHDR*, LRESULT* pResult);
    void OnListClick(NMHDR*, LRESULT* pResult);
    void OnProfileChosen();
    void OnWizardButton();
    void OnWps();
    // Stores m_Profile under its SSID after applying it.
    void StoreAndApply();
    bool MarkedRowSelected(int* row) const;

    DECLARE_MESSAGE_MAP()
};
