// The program's global objects, built in this order before WinMain (which
// the class layer provides) and destroyed in reverse order at its end: the
// wizard of the first-run mode, then the application object. The adapter
// wrapper and the text store are globals of the core that do nothing until
// the start-up uses them.
#include "ZanteloApp.h"

CConnectionWizardDlg g_WizardDlg;
CZanteloApp theApp;
