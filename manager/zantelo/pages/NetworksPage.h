// The networks page (child dialog 131 of the main window).
//
// What the main window relies on (keep these names when the page is built):
// SetIniFileName, Refresh (rescan), RefreshProfileCombo, m_ProfileStore (the
// store the main window reads and writes), m_bWizardRan, the survey
// m_ScanList/m_nScanCount handed to the wizard, and m_pKeyDlg, the network
// key dialog while it runs (the main window closes it when the adapter goes).
#pragma once

#include "core/ProfileStore.h"
#include "core/WirelessNICAdapter.h"
#include "widgets/SkinnedDialog.h"

class CNetworksPage : public CSkinnedDialog {
public:
    explicit CNetworksPage(CWnd* pParent = nullptr);

    void SetIniFileName(const char* file);
    void Refresh();
    void RefreshProfileCombo();

    CProfileStore m_ProfileStore;
    int m_bWizardRan = 0;
    SCAN_ENTRY m_ScanList[255]{};
    int m_nScanCount = 0;
    CDialog* m_pKeyDlg = nullptr;
    CString m_strIniFile;
};
