// The connection manager's application object: the start-up choice between
// the zero-configuration exit, the first-run wizard and the main window, the
// single-instance rule and the wizard mode.
#pragma once

#include "ConnectionWizardDlg.h"

#include <zvafx/afx.h>

class CZanteloApp : public CWinApp {
public:
    CZanteloApp();
    ~CZanteloApp() override;

    BOOL InitInstance() override;
    // Deletes the main window object while the program still runs, so that
    // what its members do on the way out (the exporter's last export, the
    // reconnect thread's end) happens before the globals go.
    int ExitInstance() override;
    int CheckWizardNull();
    int SetWizardNull();

    CString m_strCmdLine;
    int m_bWizardMode = 0;

    // Pauses of the start-up (the wizard mode waits for the adapter to
    // settle); a test environment shortens them.
    DWORD m_dwSettleMs = 4000;
    DWORD m_dwLeaveMs = 1000;

private:
    BOOL RunWizardMode(const CString& model);
};

extern CZanteloApp theApp;
extern CConnectionWizardDlg g_WizardDlg;
extern int g_bWizardReady;
extern volatile int g_bStopWizardWatch;

UINT __cdecl WizardWatchThread(LPVOID param);

// Ends the first other process whose executable name equals name (any case);
// this process is never ended. Returns 1 when one was ended.
int KillProcessByName(const char* name);
// Asks a running instance (the main window titled by "Utility Title") to
// close; returns 1 when one was asked.
int ClosePreviousInstance();
