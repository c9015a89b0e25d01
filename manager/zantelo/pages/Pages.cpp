// The pages' entry points that the main window calls. The pages themselves
// (their controls and commands) are built in this folder beside them.
#include "NetworksPage.h"
#include "ProfilesPage.h"
#include "resource_ids.h"

CNetworksPage::CNetworksPage(CWnd* pParent) : CSkinnedDialog(IDD_NETWORKS_PAGE, pParent) {}

void CNetworksPage::SetIniFileName(const char* file)
{
    m_strIniFile = file;
    m_ProfileStore.SetIniFileName(file);
}

void CNetworksPage::Refresh()
{
    m_nScanCount = g_Adapter.QNB_SiteSurvey(m_ScanList);
}

void CNetworksPage::RefreshProfileCombo() {}

CProfilesPage::CProfilesPage(CWnd* pParent) : CSkinnedDialog(IDD_PROFILES_PAGE, pParent) {}

void CProfilesPage::RefreshProfileList() {}

void CProfilesPage::ShowDetails() {}

CProfileSettingDlg::CProfileSettingDlg(CWnd* pParent) : CSkinnedDialog(IDD_PROFILE_SETTING, pParent) {}
