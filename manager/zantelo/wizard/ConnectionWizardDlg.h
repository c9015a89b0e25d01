// The connection wizard (dialog 187), run modally by the application in
// wizard mode, by the main window's Wizard command and by the networks
// page's WPS button.
//
// What its callers rely on (keep these names when the wizard is built): the
// survey preset (m_ScanList, m_nScanCount), the result m_Profile and
// m_bProfileReady (1 only when m_Profile holds a network the user chose or
// WPS delivered), DoModal, and its window for WM_CLOSE.
#pragma once

#include "core/ProfileSetting.h"
#include "core/WirelessNICAdapter.h"
#include "widgets/SkinnedDialog.h"

class CConnectionWizardDlg : public CSkinnedDialog {
public:
    explicit CConnectionWizardDlg(CWnd* pParent = nullptr);

    SCAN_ENTRY m_ScanList[255]{};
    int m_nScanCount = 0;
    PROFILE_SETTING m_Profile{};
    int m_bProfileReady = 0;
    // Set by the networks page's WPS button: the wizard opens on its WPS
    // choice page, with no page before it.
    int m_bStartWPS = 0;
    int m_nPrevPage = 0;
};
