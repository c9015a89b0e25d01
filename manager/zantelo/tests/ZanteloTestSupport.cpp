// Shared parts of Zantelo's window tests.
#include "ZanteloTestSupport.h"

#include "resource_ids.h"

// Objects the program builds as its globals, and an application object for
// the windows that ask for the main window.
CConnectionWizardDlg g_WizardDlg;
CWinApp g_testApp;

ztest::TrayLog& ztest::Tray()
{
    static TrayLog log;
    return log;
}

BOOL WINAPI ztest::FakeNotify(DWORD message, PNOTIFYICONDATAA data)
{
    Tray().messages.push_back(message);
    Tray().lastTip = data->szTip;
    return TRUE;
}

void MainWindowTest::SetUp()
{
    ztest::Tray() = {};
    CSystemTray::s_pfnNotify = &ztest::FakeNotify;
}

void MainWindowTest::TearDown()
{
    g_testApp.m_pMainWnd = nullptr;
    if (dlg) {
        if (dlg->m_hWnd)
            dlg->Quit();
        ztest::Pump();
        delete dlg;
    }
    g_pMainDlg = nullptr;
    g_Adapter.Stop();
    CSystemTray::s_pfnNotify = &::Shell_NotifyIconA;
    CSystemTray::s_pfnTrack = nullptr;
}

void MainWindowTest::Start(const char* model, const char* scenario)
{
    ztest::Setting("ModelName", model);
    // A title of its own: a Zantelo started elsewhere looks for its previous
    // instance by the title.
    if (ztest::ReadKey("Utility Title") == "(missing)")
        ztest::Setting("Utility Title",
                       (std::string("Zantelo window test ") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name())
                           .c_str());
    ztest::Setting("FirstRun", "No");
    ASSERT_EQ(XPSIM_LoadScenarioText(scenario), 1);
    XPSIM_ClearCallLog();
    g_Adapter.SetPollInterval(20);
    g_Adapter.Start();
    ASSERT_TRUE(ztest::WaitFor(ztest::AdapterAttached));
    dlg = new CMainDlg(nullptr);
    g_pMainDlg = dlg;
    dlg->m_nTimerPeriod = 3600000;  // ticks come from the test
    dlg->m_dwReconnectPause = 50;
    dlg->m_nSlideDelay = 0;
    ASSERT_TRUE(dlg->Create(IDD_MAIN_DIALOG, nullptr));
    // Clear of the place where the widget tests put their gallery.
    dlg->SetWindowPos(nullptr, m_ptWindow.x, m_ptWindow.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindowTest::ArriveAndConnect()
{
    dlg->OnTimer(1);
    ASSERT_TRUE(ztest::WaitFor(ztest::AdapterConnected));
    dlg->OnTimer(2);
}

