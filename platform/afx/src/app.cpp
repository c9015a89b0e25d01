/*
 * Registers the application object in a file-wide pointer and drives program start-up through it.
 * The constructor does the registering, so the object must exist before AfxWinMain fills in its
 * start-up values, initialises it and calls Run. Wait cursors nest through a count kept in that
 * object.
 */
#include "zvafx/app.h"

namespace {

CWinApp* g_pApp = nullptr;
HINSTANCE g_hResource = nullptr;

}  // namespace

CWinApp::CWinApp(const char* pszAppName) : m_pszAppName(pszAppName)
{
    // The last application object built wins; a program has exactly one.
    g_pApp = this;
    m_hInstance = ::GetModuleHandleA(nullptr);
}

CWinApp::~CWinApp()
{
    // An object that a later one has replaced must not clear the newer registration.
    if (g_pApp == this)
        g_pApp = nullptr;
}

void CWinApp::BeginWaitCursor()
{
    HCURSOR previous = ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
    // Only the outermost call saves the cursor: at count 1 a nested call would save the hourglass
    // itself.
    if (m_nWaitCursorCount++ == 0)
        m_hcurWaitCursorRestore = previous;
}

void CWinApp::EndWaitCursor()
{
    if (m_nWaitCursorCount == 0)
        return;
    // Two begins need two ends: 2 to 1 keeps the hourglass, 1 to 0 restores. A null saved cursor
    // becomes the arrow, since SetCursor(nullptr) hides the pointer.
    if (--m_nWaitCursorCount == 0) {
        ::SetCursor(m_hcurWaitCursorRestore ? m_hcurWaitCursorRestore
                                            : ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
        m_hcurWaitCursorRestore = nullptr;
    }
}

CWaitCursor::CWaitCursor()
{
    if (CWinApp* app = AfxGetApp())
        app->BeginWaitCursor();
    else
        ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
}

CWaitCursor::~CWaitCursor()
{
    if (CWinApp* app = AfxGetApp())
        app->EndWaitCursor();
}

void CWaitCursor::Restore()
{
    ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
}

CWinApp* AfxGetApp()
{
    return g_pApp;
}

CWnd* AfxGetMainWnd()
{
    return g_pApp ? g_pApp->GetMainWnd() : nullptr;
}

HINSTANCE AfxGetInstanceHandle()
{
    return g_pApp && g_pApp->m_hInstance ? g_pApp->m_hInstance : ::GetModuleHandleA(nullptr);
}

HINSTANCE AfxGetResourceHandle()
{
    return g_hResource ? g_hResource : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE hInstance)
{
    // Null drops the override, returning lookups to the application's instance.
    g_hResource = hInstance;
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    app->m_hInstance = hInstance;
    app->m_lpCmdLine = lpCmdLine ? lpCmdLine : const_cast<LPSTR>("");
    app->m_nCmdShow = nCmdShow;
    // Failure of either step skips Run; InitInstance is not tried after InitApplication fails.
    if (!app->InitApplication() || !app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}
