#include "Devcycle.h"

#include "UnReLoad.h"

CDevcycleApp theApp;

CDevcycleApp::CDevcycleApp() : CWinApp("Devcycle") {}

BOOL CDevcycleApp::InitInstance()
{
    // Each pass looks the device up afresh; the enable pass runs whatever
    // the disable pass returned.
    RunDevcycle();
    return FALSE;
}
