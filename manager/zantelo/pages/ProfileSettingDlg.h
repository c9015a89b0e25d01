// The profile settings dialog (134).
//
// What the main window relies on: it is constructed with the main window
// (m_SettingDlg, never run by it), and m_pAdvDlg is the advanced security
// dialog while that runs.
#pragma once

#include "widgets/SkinnedDialog.h"

class CProfileSettingDlg : public CSkinnedDialog {
public:
    explicit CProfileSettingDlg(CWnd* pParent = nullptr);

    CDialog* m_pAdvDlg = nullptr;
};
