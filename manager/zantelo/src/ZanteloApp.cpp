/*
 * Runs the connection manager from start to exit. InitInstance turns the command line, the model
 * and a few settings into a plan from DecideStartup, then leaves, runs the wizard or creates the
 * main window. The wizard path surveys the networks, shows the modal dialog beside a watch thread
 * that can close it, then applies and stores the chosen profile. The two threads share the
 * wizard's window handle and g_bStopWizardWatch, which has to be cleared before the watch starts
 * and set before its end is waited for.
 */
#include "ZanteloApp.h"

#include "MainDlg.h"
#include "Settings.h"
#include "ZanteloLogic.h"
#include "core/DefineIni.h"
#include "pages/PageCommon.h"
#include "core/ProfileStore.h"
#include "core/SystemInfo.h"
#include "core/TxPowerTable.h"
#include "core/WZCProfileExporter.h"
#include "core/WirelessNICAdapter.h"
#include "resource_ids.h"

#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <cstring>
#include <string>

int g_bWizardReady = 0;
volatile int g_bStopWizardWatch = 0;

namespace {

// An unset or empty variable keeps def; text that does not begin with a number gives 0, because
// strtoul does.
DWORD EnvMs(const char* name, DWORD def)
{
    const char* v = std::getenv(name);
    return v && *v ? static_cast<DWORD>(std::strtoul(v, nullptr, 10)) : def;
}

}  // namespace

CZanteloApp::CZanteloApp() : CWinApp("Zantelo") {}

CZanteloApp::~CZanteloApp()
{
    if (g_pMainDlg) {
        delete g_pMainDlg;
        g_pMainDlg = nullptr;
        ::OutputDebugStringA("delete pDlg");
    }
}

int CZanteloApp::ExitInstance()
{
    if (g_pMainDlg) {
        delete g_pMainDlg;
        g_pMainDlg = nullptr;
        ::OutputDebugStringA("delete pDlg");
    }
    return CWinApp::ExitInstance();
}

// A missing setting reads as "Yes", so the first caller gets 1 and leaves "No" behind; later
// callers get 0 until SetWizardNull writes "Yes" again.
int CZanteloApp::CheckWizardNull()
{
    if (ReadSetting("CheckWizardNull", "Yes", 99) == "Yes") {
        WriteSetting("CheckWizardNull", "No");
        return 1;
    }
    return 0;
}

int CZanteloApp::SetWizardNull()
{
    WriteSetting("CheckWizardNull", "Yes");
    return 1;
}

// Asks the adapter about once a second and posts WM_CLOSE to the wizard on an answer of 1. Posting
// leaves the closing to the wizard's own thread, without this one waiting for it. Returns 0 after
// the post and 1 when told to stop.
UINT __cdecl WizardWatchThread(LPVOID)
{
    for (;;) {
        int v = 0;
        g_Adapter.QNB_DeviceAttach(&v);
        // Before the wizard's window exists there is nothing to close yet:
        // the watch goes on rather than leave the wizard unwatched.
        if (v == 1 && g_WizardDlg.m_hWnd && ::IsWindow(g_WizardDlg.m_hWnd)) {
            ::PostMessageA(g_WizardDlg.m_hWnd, WM_CLOSE, 0, 0);
            return 0;
        }
        if (g_bStopWizardWatch == 1)
            return 1;
        ::Sleep(1000);
    }
}

// Walks a process snapshot and stops at the first other process with that name, even when it
// cannot be opened or ended; the result is then 0.
int KillProcessByName(const char* name)
{
    if (!name || !*name)
        return 0;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    int killed = 0;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Process32First(snap, &entry); more; more = ::Process32Next(snap, &entry)) {
        // The whole name, any case: "myzantelo.exe" is another program.
        const char* base = std::strrchr(entry.szExeFile, '\\');
        base = base ? base + 1 : entry.szExeFile;
        if (entry.th32ProcessID == self || ::lstrcmpiA(base, name) != 0)
            continue;
        if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
            killed = ::TerminateProcess(h, 0) ? 1 : 0;
            ::CloseHandle(h);
        }
        break;
    }
    ::CloseHandle(snap);
    return killed;
}

namespace {

struct TitleSearch {
    const char* title;
    HWND found;
};

// EnumWindows calls this for the top-level windows in turn: TRUE goes on to the next, FALSE ends
// the walk with the match in found.
BOOL CALLBACK MatchDialogTitle(HWND hWnd, LPARAM lParam)
{
    TitleSearch* search = reinterpret_cast<TitleSearch*>(lParam);
    char cls[16] = "";
    ::GetClassNameA(hWnd, cls, sizeof(cls));
    if (std::strcmp(cls, "#32770") != 0)
        return TRUE;
    char text[128] = "";
    ::GetWindowTextA(hWnd, text, sizeof(text));
    if (std::strcmp(text, search->title) != 0)
        return TRUE;
    search->found = hWnd;
    return FALSE;
}

}  // namespace

int ClosePreviousInstance()
{
    CString title = ReadSetting("Utility Title", "Norvane Wireless Connection Manager", 99);
    // The title must match exactly: the system's own window search ignores
    // case, and a dialog of another program may bear the same letters.
    TitleSearch search{title, nullptr};
    ::EnumWindows(&MatchDialogTitle, reinterpret_cast<LPARAM>(&search));
    HWND previous = search.found;
    if (!previous)
        return 0;
    ::PostMessageA(previous, WM_CLOSE_PREV_INSTANCE, 0, 0);
    return 1;
}

BOOL CZanteloApp::InitInstance()
{
    m_strCmdLine.Format("%s", m_lpCmdLine ? m_lpCmdLine : "");
    g_bWizardReady = 0;
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    m_dwSettleMs = EnvMs("ZV_ZANTELO_SETTLE_MS", m_dwSettleMs);
    m_dwLeaveMs = EnvMs("ZV_ZANTELO_LEAVE_MS", m_dwLeaveMs);

    // The adapter wrapper starts its threads only when told.
    g_Adapter.Start();

    // Only the object is made here; its window comes with Create below. On the paths that never
    // get there, ExitInstance or the destructor frees it.
    g_pMainDlg = new CMainDlg(nullptr);
    if (const char* period = std::getenv("ZV_ZANTELO_TIMER_MS"))
        g_pMainDlg->m_nTimerPeriod = static_cast<UINT>(std::strtoul(period, nullptr, 10));

    CString model = ReadModelName();
    // Settings are read only for the switch that needs them: UseWZC for "-A", CheckWizardNull for
    // "-w". Otherwise the fields stay empty and DecideStartup does not look at them.
    zantelo::StartupInput in;
    in.cmdLine = static_cast<const char*>(m_strCmdLine);
    in.model = static_cast<const char*>(model);
    if (in.cmdLine == "-A")
        in.useWzc = static_cast<const char*>(ReadSetting("UseWZC", "Yes", 99));
    if (in.cmdLine == "-w")
        in.checkWizardNull = static_cast<const char*>(ReadSetting("CheckWizardNull", "Yes", 99));
    zantelo::StartupPlan plan = zantelo::DecideStartup(in);

    if (plan.leaveAtOnce) {
        g_bWizardReady = 0;
        g_bStopWizardWatch = 1;
        SetWizardNull();
        ::Sleep(m_dwLeaveMs);
        return FALSE;
    }
    if (plan.writeUseWzcNo)
        WriteSetting("UseWZC", "No");
    if (plan.switchZeroConfigOff) {
        int off = 0;
        g_Adapter.QNB_WZC(0, 0, &off);
        // The first call had the address of off, so the value is set again for the second.
        off = 0;
        g_Adapter.QNB_WZC(0, 1, &off);
    }
    m_bWizardMode = in.cmdLine == "-w" ? 1 : 0;
    // CheckWizardNull reads the setting afresh and turns it to "No". Should it no longer be "Yes",
    // the start goes on to the main window, which stays hidden because the plan shows it only for
    // "-s".
    if (plan.runWizard && CheckWizardNull() == 1)
        return RunWizardMode(model);

    m_pMainWnd = g_pMainDlg;
    // Done before Create, so the search by title cannot find this instance's own main window.
    ClosePreviousInstance();
    if (!g_pMainDlg->Create(IDD_MAIN_DIALOG, nullptr)) {
        m_pMainWnd = nullptr;
        return FALSE;
    }
    if (plan.showMainWindow) {
        g_pMainDlg->ShowWindow(SW_SHOWNORMAL);
        g_pMainDlg->m_bVisible = 1;
    } else {
        g_pMainDlg->ShowWindow(SW_HIDE);
        g_pMainDlg->m_bVisible = 0;
    }
    return TRUE;
}

namespace {

// Wizard mode's result as the adapter and Windows take it, then stored (the
// store has room for it).
void ApplyAndStoreWizardProfile(PROFILE_SETTING& p, CProfileStore& store, int count, const char* guid,
                                CWZCProfileExporter& exporter, const std::string& m)
{
    // wzc keeps the state from before any switching below. On XP SP2 the profile goes to the
    // adapter directly only if that state was 0, and is exported in either case; on other systems
    // it goes to the adapter directly and is not exported.
    COSVersion os;
    int wzc = 0;
    if (os.IsWinXP() || os.IsWinXPSP2())
        g_Adapter.QNB_WZC(1, 0, &wzc);
    if (os.IsWinXP() && wzc == 1) {
        int off = 0;
        g_Adapter.QNB_WZC(0, 0, &off);
    }
    if (os.IsWinXPSP2()) {
        if (zantelo::InGroup(zantelo::ModelGroup::XpSp2Service, m)) {
            int on = 1;
            g_Adapter.QNB_WZC(0, 1, &on);
            ::Sleep(500);
        }
        if (wzc == 0)
            g_Adapter.QNB_AssociationProperty(0, &p);
        exporter.ExportProfile(p, guid);
    } else {
        g_Adapter.QNB_AssociationProperty(0, &p);
    }
    StoreUnderSsid(store, count, p);
}

}  // namespace

BOOL CZanteloApp::RunWizardMode(const CString& model)
{
    const std::string m = static_cast<const char*>(model);
    CProfileStore store;
    store.SetIniFileName(ZANTELO_INI_FILE);
    CStringArray names;
    COSVersion os;
    CWZCProfileExporter exporter;

    CString hardwareId = ReadSetting("HardwareID", "HardwareID", 99);
    ::Sleep(m_dwSettleMs);
    CString notFound = Text("Wireless Adapter not found, please insert adapter now.");
    CString caption = Text("Norvane Wizard");
    if (g_Adapter.IsUnplug(hardwareId)) {
        ::MessageBoxA(nullptr, notFound, caption, MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    if (os.IsWin2000())
        API_SetRadioOff(0);
    if (zantelo::InGroup(zantelo::ModelGroup::TxPower, m)) {
        LoadTxPowerTable(0);
        LoadTxPowerTable(1);
    }
    int count = store.LoadProfileNames(names);
    {
        CWaitCursor wait;
        if (zantelo::InGroup(zantelo::ModelGroup::RescanBeforeSurvey, m))
            g_Adapter.QNB_Operation(1);
        static SCAN_ENTRY list[255];
        // The whole array is cleared and later copied, so entries the survey does not fill reach
        // the wizard as zeros. m_ScanList must be at least as large as list.
        std::memset(list, 0, sizeof(list));
        int n = g_Adapter.QNB_SiteSurvey(list);
        g_WizardDlg.m_nScanCount = n;
        std::memcpy(g_WizardDlg.m_ScanList, list, sizeof(list));
    }
    g_bWizardReady = 1;
    g_bStopWizardWatch = 0;
    // Kept (not auto-deleted) so that its end can be waited for below.
    CWinThread* watch = AfxBeginThread(WizardWatchThread, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (watch) {
        // Set while the thread is still suspended: an auto-deleting thread could end and free the
        // object before the wait below uses it.
        watch->m_bAutoDelete = FALSE;
        watch->ResumeThread();
    }
    g_WizardDlg.m_bProfileReady = 0;
    INT_PTR result = g_WizardDlg.DoModal();
    if (result == IDOK && g_WizardDlg.m_bProfileReady) {
        char guid[256] = "";
        g_Adapter.GetAdapterGUID(guid);
        guid[sizeof(guid) - 1] = '\0';
        PROFILE_SETTING p = g_WizardDlg.m_Profile;
        p.szSSID[sizeof(p.szSSID) - 1] = '\0';
        // Room in the store is checked before anything is applied, so with a full store this
        // function leaves the adapter as it is and only shows the message.
        SetRadioDefaults(p);
        if (StoreHasRoomFor(store, count, p))
            ApplyAndStoreWizardProfile(p, store, count, guid, exporter, m);
        else
            ShowPageMessage(nullptr, pages::MSG_STORE_FULL);
    }
    g_bWizardReady = 0;
    g_bStopWizardWatch = 1;
    if (watch) {
        // It looks at the flag once a second; the wizard object outlives it.
        ::WaitForSingleObject(watch->m_hThread, 5000);
        delete watch;
    }
    SetWizardNull();
    ::Sleep(m_dwLeaveMs);
    // Another instance is asked to close through its message, never ended by
    // a process name.
    if (ReadSetting("WPS", "", 99) == "Yes")
        ClosePreviousInstance();
    return FALSE;
}
