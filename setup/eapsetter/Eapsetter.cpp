/*
 * Does all its work inside InitInstance, which registers the common controls, calls RunEapsetter
 * and returns FALSE.
 */
#include "Eapsetter.h"

#include "EapInstaller.h"

#include <commctrl.h>

CEapsetterApp theApp;

CEapsetterApp::CEapsetterApp() : CWinApp("Eapsetter") {}

BOOL CEapsetterApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    RunEapsetter();
    return FALSE;
}
