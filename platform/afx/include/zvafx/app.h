// The application object: one per program, built as a global before WinMain.
#pragma once

#include "zvafx/str.h"
#include "zvafx/thread.h"

#include <windows.h>

class CWinApp : public CWinThread {
public:
    explicit CWinApp(const char* pszAppName = nullptr);
    ~CWinApp() override;

    // Start-up: InitApplication, then InitInstance; FALSE from either ends
    // the program at once (ExitInstance still runs). Otherwise Run drives the
    // message loop until WM_QUIT.
    virtual BOOL InitApplication() { return TRUE; }
    virtual BOOL InitInstance() { return TRUE; }

    // Gives each message to its window and the window's parents
    // (CWnd::PreTranslateMessage) before it is dispatched.
    BOOL PreTranslateMessage(MSG* pMsg) override;

    void BeginWaitCursor();
    void EndWaitCursor();

    HINSTANCE m_hInstance = nullptr;
    LPSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    const char* m_pszAppName = nullptr;

private:
    int m_nWaitCursorCount = 0;
    HCURSOR m_hcurWaitCursorRestore = nullptr;
};

// Shows the wait cursor for a scope.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore();
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstance);

// The body of the program's WinMain: runs the global application object.
// Programs link the zv_afx_main object library, whose WinMain calls it.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
