#include "ConnectionWizardDlg.h"

#include "resource_ids.h"

CConnectionWizardDlg::CConnectionWizardDlg(CWnd* pParent) : CSkinnedDialog(IDD_CONNECTION_WIZARD, pParent) {}
