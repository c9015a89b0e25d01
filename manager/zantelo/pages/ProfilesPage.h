// The profiles page (child dialog 133 of the main window).
//
// What the main window relies on (keep these names when the page is built):
// m_strIniFile, RefreshProfileList, ShowDetails, and m_pSettingDlg, the
// profile settings dialog while it runs (its m_pAdvDlg is the advanced
// security dialog while that runs); the main window closes them when the
// adapter goes.
#pragma once

#include "ProfileSettingDlg.h"
#include "widgets/SkinnedDialog.h"

class CProfilesPage : public CSkinnedDialog {
public:
    explicit CProfilesPage(CWnd* pParent = nullptr);

    void RefreshProfileList();
    void ShowDetails();

    CString m_strIniFile;
    CProfileSettingDlg* m_pSettingDlg = nullptr;
};
