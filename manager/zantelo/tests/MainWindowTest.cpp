// The main window over the stand-in adapter: the adapter watch and status
// timers, the auto-reconnect thread, the commands and messages, the tray and
// its menu, the support panel and its About dialog.
#include "Panels.h"
#include "Settings.h"
#include "ZanteloApp.h"
#include "ZanteloTestSupport.h"
#include "core/WirelessNICAdapter.h"
#include "fakenetdevices.h"
#include "pages/PageHost.h"
#include "resource_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The four signals fall on four different tray icons in the tests below: 24 gives 156, 25 gives
// 159, 54 gives 158 and 99 gives 157, so 24 and 25 hold the edge between two icons. Only
// norvane-home has a key; a profile for it must repeat its security, auth and key values.
const char kScenario[] = R"(
[adapter]
plugged = 1
mac = 00:0D:88:1A:2B:3C
driver_version = 3.1.4.1
guid = {5E6A2C71-3B4D-4F10-9A8B-0C1D2E3F4A5B}
region = 10
link_speed = 150
ip = 192.168.7.20

[network]
ssid = corner-cafe
bssid = 02:1B:2C:3D:4E:02
signal = 54
channel = 11
security = 0
auth = 0

[network]
ssid = A&B
bssid = 02:1B:2C:3D:4E:03
signal = 24
channel = 1
security = 0
auth = 0

[network]
ssid = abcdefghijklmnopqrstuvwxy
bssid = 02:1B:2C:3D:4E:04
signal = 99
channel = 6
security = 0
auth = 0

[network]
ssid = norvane-home
bssid = 02:1B:2C:3D:4E:01
signal = 25
channel = 6
security = 3
auth = 7
key = correct horse battery
)";

// Whether a control is shown (the main window itself may be hidden).
bool Shown(CWnd& w)
{
    // Reads the control's own style bit. IsWindowVisible would also ask for visible parents, and
    // so would be false for each control while the main window is hidden.
    return (w.GetStyle() & WS_VISIBLE) != 0;
}

// The list is a static that outlives a single test, so a test clears it before it counts on what
// is in it.
std::vector<std::string>& PageBoxes()
{
    static std::vector<std::string> boxes;
    return boxes;
}

// Takes the place of the pages' message box through SetPageMessageBox. It keeps the text and
// answers IDOK at once, so no modal box stops the test; passing nullptr to SetPageMessageBox
// afterwards takes it out again.
int CapturePageBox(HWND, const char* text, const char*, UINT)
{
    PageBoxes().push_back(text);
    return IDOK;
}

// Fails each request, as Shell_NotifyIcon does when there is no taskbar to take the icon.
BOOL WINAPI RefuseNotify(DWORD, PNOTIFYICONDATAA)
{
    return FALSE;
}

}  // namespace

TEST_F(MainWindowTest, ConnectedStatusStrip)
{
    // The last argument is the current profile, counted from 1 as in the settings file.
    ztest::StoreProfiles({{"cafe", ztest::OpenProfile("corner-cafe")}}, 1);
    Start("QNA-211A1", kScenario);
    ArriveAndConnect();  // the reconnect thread applies the current profile
    // A lower bound only: the thread runs at its own pace and may have applied the profile more
    // than once before the connection showed.
    EXPECT_GE(dlg->m_nReconnectApplied, 1);
    EXPECT_EQ(FieldText(dlg->m_stcSSID), "corner-cafe");
    EXPECT_EQ(FieldText(dlg->m_stcIP), "192.168.7.20");
    EXPECT_EQ(FieldText(dlg->m_stcChannel), "CH11");
    EXPECT_EQ(FieldText(dlg->m_stcRate), "150Mbps");  // a link-speed model
    EXPECT_EQ(FieldText(dlg->m_stcState), "Connected");
    // An open network: the label stands where the padlock would.
    EXPECT_TRUE(Shown(dlg->m_lblOpen));
    EXPECT_FALSE(Shown(dlg->m_btnLock));
    EXPECT_EQ(dlg->m_TrayIcon.GetIconResource(), 158u);  // signal 54
    EXPECT_STREQ(dlg->m_TrayIcon.GetTip(), "Norvane QNA-211 AP:corner-cafe");
    EXPECT_TRUE(Shown(dlg->m_btnSignal));
}

TEST_F(MainWindowTest, ProtectedNetworkShowsThePadlockAndRateCodeText)
{
    // Encryption 3, authentication 7 and the passphrase repeat what the scenario gives for
    // norvane-home.
    PROFILE_SETTING p = ztest::OpenProfile("norvane-home");
    p.nEncryption = 3;
    p.nAuthentication = 7;
    std::strcpy(p.szPassphrase, "correct horse battery");
    ztest::StoreProfiles({{"home", p}}, 1);
    Start("QNA-205B1", kScenario);
    ArriveAndConnect();
    API_SetTxRate(1, 12);  // the adapter reports rate code 12 from its next poll on
    ::Sleep(200);
    // Timer 2 is the status tick. It is called by hand after the pause, so that the strip is
    // filled again from what the adapter reports by then.
    dlg->OnTimer(2);
    EXPECT_TRUE(Shown(dlg->m_btnLock));
    EXPECT_FALSE(Shown(dlg->m_lblOpen));
    EXPECT_EQ(FieldText(dlg->m_stcRate), "54Mbps");  // rate code 12, not the link speed
    EXPECT_EQ(dlg->m_TrayIcon.GetIconResource(), 159u);  // signal 25
}

TEST_F(MainWindowTest, LongSsidIsCutWithTheWholeNameInTheTooltip)
{
    ztest::StoreProfiles({{"long", ztest::OpenProfile("abcdefghijklmnopqrstuvwxy")}}, 1);
    Start("QNA-211A1", kScenario);
    ArriveAndConnect();
    // The name has 25 letters, a to y. The strip keeps the first 21, a to u, and adds three dots,
    // 24 characters in all.
    EXPECT_EQ(FieldText(dlg->m_stcSSID), "abcdefghijklmnopqrstu...");
    EXPECT_EQ(std::string(dlg->m_strSsidTip), "abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(dlg->m_pToolTip->GetToolCount(), 1);
    dlg->OnTimer(2);  // the tool is updated, not added again
    EXPECT_EQ(dlg->m_pToolTip->GetToolCount(), 1);
    EXPECT_EQ(dlg->m_TrayIcon.GetIconResource(), 157u);  // signal 99
}

TEST_F(MainWindowTest, AmpersandsInTheSsidAreEscapedForTheTray)
{
    ztest::StoreProfiles({{"amp", ztest::OpenProfile("A&B")}}, 1);
    Start("QHE501", kScenario);
    ArriveAndConnect();
    EXPECT_EQ(FieldText(dlg->m_stcSSID), "A&B");
    // The single "&" of the SSID becomes three in the tip, while the strip above keeps it as it
    // is.
    EXPECT_STREQ(dlg->m_TrayIcon.GetTip(), "Casavo QHE501 AP:A&&&B");
    EXPECT_EQ(dlg->m_TrayIcon.GetIconResource(), 156u);  // signal 24
}

TEST_F(MainWindowTest, SsidIsShownAsText)
{
    ztest::StoreProfiles({{"amp", ztest::OpenProfile("A&B")}}, 1);
    Start("QNA-211A1", kScenario);
    // "&" is drawn as itself in the strip and in the tooltip.
    for (CGradientStatic* f : {&dlg->m_stcSSID, &dlg->m_stcIP, &dlg->m_stcChannel, &dlg->m_stcRate, &dlg->m_stcState})
        EXPECT_TRUE(f->GetStyle() & SS_NOPREFIX) << f->GetDlgCtrlID();
    // Without the no-prefix styles Windows takes "&" as the mark of a shortcut letter: "A&B" would
    // be drawn as "AB" with the B underlined.
    EXPECT_TRUE(dlg->m_pToolTip->GetStyle() & TTS_NOPREFIX);
}

TEST_F(MainWindowTest, WithoutANotificationAreaTheWindowStillStarts)
{
    // Set before Start, so that an attempt to add the icon during the start is refused too.
    CSystemTray::s_pfnNotify = &RefuseNotify;
    Start("QNA-211A1", kScenario);
    EXPECT_FALSE(dlg->m_TrayIcon.IsIconShown());
    // A refused icon must not cut the start short: the pages, the adapter watch timer and the
    // tooltip have to exist all the same.
    EXPECT_NE(dlg->m_NetworksPage.m_hWnd, nullptr);
    EXPECT_NE(dlg->m_ProfilesPage.m_hWnd, nullptr);
    EXPECT_NE(dlg->m_nTimer1, 0u);
    ASSERT_NE(dlg->m_pToolTip, nullptr);
    // The next arrival tries the icon again.
    CSystemTray::s_pfnNotify = &ztest::FakeNotify;
    dlg->OnTimer(1);
    EXPECT_TRUE(dlg->m_TrayIcon.IsIconShown());
}

TEST_F(MainWindowTest, NotConnected)
{
    Start("QNB-301", kScenario);
    // Timer 1 is the adapter watch and timer 2 the status. The adapter is present here but has no
    // network, so the state reads "Disconnected"; with the adapter removed the same field is
    // blank.
    dlg->OnTimer(1);
    dlg->OnTimer(2);
    EXPECT_EQ(FieldText(dlg->m_stcSSID), "");
    EXPECT_EQ(FieldText(dlg->m_stcState), "Disconnected");
    EXPECT_STREQ(dlg->m_TrayIcon.GetTip(), "Norvane QNB-301 Notebook Adapter Not Connected!");
    EXPECT_EQ(dlg->m_TrayIcon.GetIconResource(), 156u);
    EXPECT_FALSE(Shown(dlg->m_btnLock));
    // No current profile: the reconnect thread applies nothing.
    ::Sleep(200);
    // The counter covers the thread's own tries; the call log below also shows that nothing else
    // sent an SSID to the adapter.
    EXPECT_EQ(dlg->m_nReconnectApplied, 0);
    EXPECT_EQ(ztest::CountCalls("API_SetSSID"), 0);
}

TEST_F(MainWindowTest, ArrivalShowsTheTrayIconAndTheFirstRunWizard)
{
    Start("QNA-211A1", kScenario);
    // "Yes" here is what makes the arrival ask for the wizard.
    ztest::Setting("FirstRun", "Yes");
    ztest::Setting("CheckWizardNull", "No");  // the wizard command then does nothing
    ztest::Tray() = {};
    dlg->OnTimer(1);
    // A wait of zero milliseconds only asks for the state of the event: WAIT_OBJECT_0 means set,
    // the adapter is there, and WAIT_TIMEOUT means reset.
    EXPECT_EQ(::WaitForSingleObject(dlg->m_hAdapterPresentEvent, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(dlg->m_TrayIcon.IsIconShown());
    EXPECT_NE(dlg->m_nTimer2, 0u);
    EXPECT_NE(dlg->m_hReconnectThread, nullptr);
    MSG msg;
    // The command is found in the queue, so the arrival posted it and the timer handler returned
    // without running the wizard. PM_REMOVE takes it out, so it is not carried out later in the
    // test.
    EXPECT_TRUE(::PeekMessageA(&msg, dlg->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(LOWORD(msg.wParam), ID_MENU_WIZARD);
}

TEST_F(MainWindowTest, RemovalClearsTheStripHidesTheWindowAndRemovesTheIcon)
{
    ztest::StoreProfiles({{"cafe", ztest::OpenProfile("corner-cafe")}}, 1);
    Start("QNA-211A1", kScenario);
    ArriveAndConnect();
    // Shown first, so that the hiding on removal can be seen.
    dlg->ShowWindow(SW_SHOW);
    ASSERT_EQ(FieldText(dlg->m_stcSSID), "corner-cafe");
    XPSIM_Command("unplug");
    // The unplugging takes effect in the simulated adapter a little later. A tick before that
    // would still find the adapter and the removal would be missed.
    ASSERT_TRUE(ztest::WaitFor([] { return !ztest::AdapterAttached(); }));
    dlg->OnTimer(1);
    EXPECT_EQ(::WaitForSingleObject(dlg->m_hAdapterPresentEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(dlg->IsWindowVisible());
    EXPECT_FALSE(dlg->m_TrayIcon.IsIconShown());
    dlg->OnTimer(2);
    // With no adapter each field is empty, the state field included, so nothing of the last
    // connection stays in view.
    for (CGradientStatic* f : {&dlg->m_stcSSID, &dlg->m_stcIP, &dlg->m_stcChannel, &dlg->m_stcRate, &dlg->m_stcState})
        EXPECT_EQ(FieldText(*f), "");
    // Back again: a new arrival.
    XPSIM_Command("plug");
    ASSERT_TRUE(ztest::WaitFor(ztest::AdapterAttached));
    dlg->OnTimer(1);
    EXPECT_TRUE(dlg->m_TrayIcon.IsIconShown());
    EXPECT_EQ(::WaitForSingleObject(dlg->m_hAdapterPresentEvent, 0), WAIT_OBJECT_0);
}

namespace {

// A dialog of the given class that counts the WM_CLOSE it receives, on a
// plain template of its own (the class's controls play no part here).
template <class Base>
class CCloseCounter : public Base {
public:
    // The parent is left null here because Open hands it to Create.
    CCloseCounter() : Base(nullptr) {}
    BOOL Open(CWnd* parent) { return Base::Create(IDD_ABOUT, parent); }
    // Goes straight to CDialog, past the set-up of Base, which is meant for the controls of its
    // own template and not for those of the About template used here. DoDataExchange is emptied
    // for the same reason.
    BOOL OnInitDialog() override { return CDialog::OnInitDialog(); }
    void DoDataExchange(CDataExchange*) override {}
    // MFC brings each message of the window through here before the message map is searched.
    // Returning TRUE with a result of 0 marks WM_CLOSE as handled, so the window stays alive and a
    // second close would be counted as well. Other messages go on to Base.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override
    {
        if (message == WM_CLOSE) {
            ++closes;
            *pResult = 0;
            return TRUE;
        }
        return Base::OnWndMsg(message, wParam, lParam, pResult);
    }
    int closes = 0;
};

}  // namespace

// The watch has to reach three dialogs by three paths: the key dialog through the networks page,
// the settings dialog through the profiles page, and the advanced dialog through the settings
// dialog. Each must get exactly one WM_CLOSE.
TEST_F(MainWindowTest, RemovalClosesTheDialogsThatNeedTheAdapter)
{
    Start("QNA-211A1", kScenario);
    dlg->OnTimer(1);
    CCloseCounter<CProfileSettingDlg> settings;
    CCloseCounter<CNetworkKeyDlg> key;
    CCloseCounter<CAdvancedSecurityDlg> advanced;
    ASSERT_TRUE(settings.Open(dlg));
    ASSERT_TRUE(key.Open(dlg));
    ASSERT_TRUE(advanced.Open(dlg));
    // Flags and pointers are set by hand to the state in which all three dialogs are open at once,
    // since none of them was opened through its page.
    dlg->m_bSettingDlgOpen = 1;
    dlg->m_ProfilesPage.m_pSettingDlg = &settings;
    settings.m_pAdvDlg = &advanced;
    dlg->m_bAdvSecDlgOpen = 1;
    dlg->m_bKeyDlgOpen = 1;
    dlg->m_NetworksPage.m_pKeyDlg = &key;
    XPSIM_Command("unplug");
    ASSERT_TRUE(ztest::WaitFor([] { return !ztest::AdapterAttached(); }));
    dlg->OnTimer(1);
    // Runs the message queue, so that a close that was posted is counted just like one that was
    // sent.
    ztest::Pump();
    EXPECT_EQ(key.closes, 1);
    EXPECT_EQ(advanced.closes, 1);
    EXPECT_EQ(settings.closes, 1);
    // A flag without a dialog, or a dialog whose window is gone, is passed over.
    key.DestroyWindow();
    // Now the settings flag is still 1 with a null pointer, and the key pointer still leads to an
    // object whose m_hWnd is null. The advanced dialog is out of reach too, as the way to it goes
    // through the settings dialog. All three counts must stay at 1.
    dlg->m_ProfilesPage.m_pSettingDlg = nullptr;
    dlg->OnTimer(1);
    ztest::Pump();
    EXPECT_EQ(key.closes, 1);
    EXPECT_EQ(advanced.closes, 1);
    EXPECT_EQ(settings.closes, 1);
    // The dialogs are locals of this test, so the page must not keep a pointer to one of them
    // after it ends.
    dlg->m_NetworksPage.m_pKeyDlg = nullptr;
    settings.DestroyWindow();
    advanced.DestroyWindow();
}

// The wizard run is replaced by a function that makes two wizards, ticks the adapter watch once
// and counts the WM_CLOSE messages waiting for each. With WPS "No" the main window's own wizard
// gets one; with "Yes" it gets none.
TEST_F(MainWindowTest, WizardIsClosedOnRemovalOnlyWhenWpsIsNo)
{
    Start("QNA-211A1", kScenario);
    dlg->OnTimer(1);
    XPSIM_Command("unplug");
    ASSERT_TRUE(ztest::WaitFor([] { return !ztest::AdapterAttached(); }));
    for (const char* wps : {"Yes", "No"}) {
        ztest::Setting("WPS", wps);
        // Both counts start at zero for each setting; the function below changes them through its
        // reference capture.
        int closes = 0;
        int wpsButtonCloses = 0;
        dlg->m_RunWizard = [&](CConnectionWizardDlg& wizard) {
            // Inside the wizard's modal loop the main window's ticks go on.
            wizard.Create(IDD_CONNECTION_WIZARD, dlg);
            // A wizard the networks page's WPS button runs at the same time
            // is never the main window's to close.
            CConnectionWizardDlg fromWpsButton;
            fromWpsButton.Create(IDD_CONNECTION_WIZARD, dlg);
            dlg->m_NetworksPage.m_pWizardDlg = &fromWpsButton;
            dlg->OnTimer(1);
            MSG msg;
            // Takes the posted closes out of the queue without dispatching them, so the wizard is
            // still there to be destroyed below.
            while (::PeekMessageA(&msg, wizard.m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE))
                ++closes;
            while (::PeekMessageA(&msg, fromWpsButton.m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE))
                ++wpsButtonCloses;
            // Cleared before fromWpsButton goes out of scope, so the page is not left with a
            // pointer to a dead local.
            dlg->m_NetworksPage.m_pWizardDlg = nullptr;
            fromWpsButton.DestroyWindow();
            wizard.DestroyWindow();
            return static_cast<INT_PTR>(IDCANCEL);
        };
        // "Yes" means that no wizard is running. With "No" the command would return at once and
        // the function above would not be called.
        ztest::Setting("CheckWizardNull", "Yes");
        dlg->OnWizard();
        EXPECT_EQ(closes, std::string(wps) == "No" ? 1 : 0) << wps;
        EXPECT_EQ(wpsButtonCloses, 0) << wps;
    }
}

TEST_F(MainWindowTest, ReconnectThreadAppliesTheCurrentProfileWhileUnconnected)
{
    // Profile 1, "nowhere", is the current one. No network of that name is in the scenario, so no
    // connection comes to end the tries and the counter goes on rising.
    ztest::StoreProfiles({{"gone", ztest::OpenProfile("nowhere")}, {"cafe", ztest::OpenProfile("corner-cafe")}}, 1);
    Start("QNA-211A1", kScenario);
    dlg->OnTimer(1);
    // "nowhere" is not in range: the thread tries again and again.
    ASSERT_TRUE(ztest::WaitFor([&] { return dlg->m_nReconnectApplied >= 3; }));
    // In each case below a try already under way may still finish; a thread
    // that went on trying would apply about ten more times in the half second.
    // Another part of the program holds the event reset: the thread waits.
    ::ResetEvent(dlg->m_hAdapterPresentEvent);
    ::Sleep(100);
    // The count is taken after a short pause and compared half a second later. If it is 3 here, 4
    // is still allowed for the try under way, while a thread that kept running would be at about
    // 13.
    LONG held = dlg->m_nReconnectApplied;
    ::Sleep(500);
    EXPECT_LE(dlg->m_nReconnectApplied, held + 1);
    // Windows in control of the adapter: the thread leaves it alone.
    int on = 1;
    // With 0 as its first argument the call writes the flag from the variable, and with 1 it reads
    // the flag into it.
    g_Adapter.QNB_WZC(0, 0, &on);
    ::SetEvent(dlg->m_hAdapterPresentEvent);
    ::Sleep(100);
    held = dlg->m_nReconnectApplied;
    ::Sleep(500);
    EXPECT_LE(dlg->m_nReconnectApplied, held + 1);
    int off = 0;
    // Takes Windows out of control again, so that in the next case only the missing profile can
    // hold the thread back.
    g_Adapter.QNB_WZC(0, 0, &off);
    // A current profile that is not stored is never applied.
    ztest::Setting("Current Profile", "7");
    ::Sleep(100);
    held = dlg->m_nReconnectApplied;
    ::Sleep(500);
    EXPECT_LE(dlg->m_nReconnectApplied, held + 1);
}

// Here the thread is asleep on an event that will not be set, because the adapter is gone. Quit
// has to wake it some other way and wait for its end, or it would hang or leave a thread behind
// that uses a destroyed window.
TEST_F(MainWindowTest, QuitEndsTheReconnectThreadWhileTheAdapterIsAbsent)
{
    Start("QNA-211A1", kScenario);
    dlg->OnTimer(1);
    ASSERT_NE(dlg->m_hReconnectThread, nullptr);
    XPSIM_Command("unplug");
    ASSERT_TRUE(ztest::WaitFor([] { return !ztest::AdapterAttached(); }));
    dlg->OnTimer(1);
    ASSERT_EQ(::WaitForSingleObject(dlg->m_hAdapterPresentEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ::Sleep(300);  // past its pause: the thread now waits for the adapter
    // A second handle to the same thread object, which stays valid even when quitting closes the
    // window's own handle. It lets the test ask afterwards whether the thread has ended.
    HANDLE thread = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), dlg->m_hReconnectThread, ::GetCurrentProcess(), &thread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    const DWORD start = ::GetTickCount();
    // SendMessage returns only after the command has been carried out, so the time measured covers
    // the whole of quitting, with the wait for the thread.
    dlg->SendMessage(WM_COMMAND, ID_MENU_QUIT);
    EXPECT_LT(::GetTickCount() - start, 3000u);
    // A thread handle is signalled only once the thread has ended.
    EXPECT_EQ(::WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    ::CloseHandle(thread);
    EXPECT_EQ(dlg->m_hWnd, nullptr);
    EXPECT_FALSE(dlg->m_TrayIcon.IsIconShown());
    EXPECT_EQ(dlg->m_TrayIcon.m_hWnd, nullptr);
}

TEST_F(MainWindowTest, PreviousInstanceMessageClosesTheWindow)
{
    Start("QNA-211A1", kScenario);
    dlg->OnTimer(1);
    ASSERT_TRUE(dlg->m_TrayIcon.IsIconShown());
    // Posted, as ClosePreviousInstance does it, so the window closes when the queue is run and not
    // within this call.
    dlg->PostMessage(WM_CLOSE_PREV_INSTANCE);
    ASSERT_TRUE(ztest::WaitFor([&] { return dlg->m_hWnd == nullptr; }));
    // By the time the window is gone the thread must have ended too, since it works with the
    // window's data.
    EXPECT_TRUE(dlg->ReconnectThreadEnded());
    EXPECT_FALSE(dlg->m_TrayIcon.IsIconShown());
}

TEST_F(MainWindowTest, CloseBoxHidesAndEscapeDoesNothing)
{
    Start("QNA-211A1", kScenario);
    dlg->ShowWindow(SW_SHOW);
    dlg->OnTabProfiles();
    ASSERT_EQ(dlg->m_nPage, 0);
    // A dialog turns the Escape key into this command. MFC's own answer to it would end the
    // dialog, so the main window has to swallow it.
    dlg->SendMessage(WM_COMMAND, IDCANCEL);  // Escape
    EXPECT_TRUE(dlg->IsWindowVisible());
    // The close box only hides: m_hWnd stays valid and the program goes on in the tray. m_bVisible
    // has to change together with the window.
    dlg->SendMessage(WM_CLOSE);
    EXPECT_NE(dlg->m_hWnd, nullptr);
    EXPECT_FALSE(dlg->IsWindowVisible());
    EXPECT_EQ(dlg->m_bVisible, 0);
    EXPECT_TRUE(Shown(dlg->m_NetworksPage));  // the networks page again
    EXPECT_FALSE(Shown(dlg->m_ProfilesPage));
    EXPECT_EQ(dlg->m_nPage, 0);  // kept: a panel opened now shows the profiles help
}

TEST_F(MainWindowTest, EndOfSessionQuits)
{
    Start("QNA-211A1", kScenario);
    // The answer must be TRUE, or Windows would take it as an objection to the end of the session.
    // The window may go only after the answer is given, hence the wait below.
    EXPECT_EQ(dlg->SendMessage(WM_QUERYENDSESSION, 0, 0), TRUE);
    ASSERT_TRUE(ztest::WaitFor([&] { return dlg->m_hWnd == nullptr; }));
}

TEST_F(MainWindowTest, ResumeRestartsTheDeviceOnlyForItsModel)
{
    // Stands in for the Windows device set-up calls, so no real network device is switched off by
    // the test. The entries are matched by position with the members of NetSetupApi.
    static const NetSetupApi fake = {
        fakenet::ClassGuidsFromNameA,        fakenet::GetClassDevsA,          fakenet::EnumDeviceInfo,
        fakenet::GetDeviceRegistryPropertyA, fakenet::SetClassInstallParamsA, fakenet::CallClassInstaller,
        fakenet::DestroyDeviceInfoList,
    };
    fakenet::Reset();
    fakenet::AddDevice("Net", "Zvxw01");
    fakenet::AddDevice("Net", "Zvxw02");
    SetNetSetupApi(&fake);
    Start("QNB-301", kScenario);
    struct Case {
        const char* model;
        COSVersion os;
        WPARAM event;
        const char* log;
    };
    // Three things decide: the model must be QNU-401, the event must be the resume and not the
    // suspend, and the Windows version picks the device. 5.1 picks Zvxw02 with either service
    // pack, 5.0 picks Zvxw01. The device is disabled first and then enabled.
    const Case cases[] = {
        {"QNB-301", COSVersion(5, 1, "Service Pack 2"), PBT_APMRESUMESUSPEND, ""},
        {"QNU-401", COSVersion(5, 1, "Service Pack 2"), PBT_APMSUSPEND, ""},
        {"QNU-401", COSVersion(5, 1, "Service Pack 2"), PBT_APMRESUMESUSPEND, "disable Zvxw02\nenable Zvxw02\n"},
        {"QNU-401", COSVersion(5, 1, "Service Pack 1"), PBT_APMRESUMESUSPEND, "disable Zvxw02\nenable Zvxw02\n"},
        {"QNU-401", COSVersion(5, 0, ""), PBT_APMRESUMESUSPEND, "disable Zvxw01\nenable Zvxw01\n"},
        {"QNU-401", COSVersion(6, 0, ""), PBT_APMRESUMESUSPEND, ""},  // empty name: nothing changes
    };
    for (const Case& c : cases) {
        // Emptied and filled again for each case, so the log compared below holds the changes of
        // this case alone.
        fakenet::Reset();
        fakenet::AddDevice("Net", "Zvxw01");
        fakenet::AddDevice("Net", "Zvxw02");
        ztest::Setting("ModelName", c.model);
        // The field is set directly, which lets one running window go through several Windows
        // versions.
        dlg->m_OSVersion = c.os;
        EXPECT_EQ(dlg->SendMessage(WM_POWERBROADCAST, c.event, 0), TRUE);
        EXPECT_EQ(fakenet::ChangeLog(), c.log) << c.model << " " << c.event;
    }
    // Takes the fake table out again, as it is a local of this test and other tests should not go
    // through it.
    SetNetSetupApi(nullptr);
}

TEST_F(MainWindowTest, TrayProfileCommandsActivateTheChosenProfile)
{
    // Profile 3 is current at the start, so the "1" read after the first command can only come
    // from that command.
    ztest::StoreProfiles({{"cafe", ztest::OpenProfile("corner-cafe")},
                          {"amp", ztest::OpenProfile("A&B")},
                          {"long", ztest::OpenProfile("abcdefghijklmnopqrstuvwxy")}},
                         3);
    Start("QNA-211A1", kScenario);
    XPSIM_ClearCallLog();
    // The command id is the base plus a position counted from 0, while the stored number counts
    // from 1: the base itself means profile 1, and base + 3 means profile 4, which is refused
    // because only three are stored.
    dlg->SendMessage(WM_COMMAND, ID_MENU_PROFILE_BASE);
    EXPECT_EQ(ztest::CountCalls("API_SetSSID(\"corner-cafe\""), 1);
    EXPECT_EQ(ztest::ReadKey("Current Profile"), "1");
    XPSIM_ClearCallLog();
    dlg->SendMessage(WM_COMMAND, ID_MENU_PROFILE_BASE + 3);  // no fourth profile
    EXPECT_EQ(ztest::CountCalls("API_SetSSID"), 0);
    EXPECT_EQ(ztest::ReadKey("Current Profile"), "1");
    // Windows in control on XP SP2: the profile goes to Windows, not to the adapter.
    dlg->m_OSVersion = COSVersion(5, 1, "Service Pack 2");
    int on = 1;
    g_Adapter.QNB_WZC(0, 0, &on);
    XPSIM_ClearCallLog();
    // Base + 1 is profile 2. It becomes the current profile in the settings although the adapter
    // gets no SSID.
    dlg->SendMessage(WM_COMMAND, ID_MENU_PROFILE_BASE + 1);
    EXPECT_EQ(ztest::CountCalls("API_SetSSID"), 0);
    EXPECT_EQ(ztest::ReadKey("Current Profile"), "2");
}

TEST_F(MainWindowTest, WizardCommandStoresTheNewNetwork)
{
    ztest::StoreProfiles({{"corner-cafe", ztest::OpenProfile("corner-cafe")}}, 1);
    Start("QNA-211A1", kScenario);
    int runs = 0;
    // The function below captures run by reference, so giving it a new value changes what the next
    // wizard run returns.
    struct Run {
        INT_PTR result;
        int ready;
        const char* ssid;
    } run{IDOK, 1, "lab"};
    dlg->m_RunWizard = [&](CConnectionWizardDlg& wizard) {
        ++runs;
        // While a wizard runs, the flag is 1 and the setting reads "No", which keeps a second one
        // from starting. Both must be put back however the run ends, cancelled runs included, or
        // the command would stay blocked.
        EXPECT_EQ(dlg->m_bWizardOpen, 1);
        EXPECT_EQ(ztest::ReadKey("CheckWizardNull"), "No");
        wizard.m_Profile = ztest::OpenProfile(run.ssid);
        // Chosen to differ from 5, the default checked further down, so that a value kept from the
        // wizard would show.
        wizard.m_Profile.nTxPower = 1;
        wizard.m_bProfileReady = run.ready;
        return run.result;
    };
    // Another wizard runs: the command does nothing and writes nothing.
    ztest::Setting("CheckWizardNull", "No");
    dlg->OnWizard();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(ztest::ReadKey("CheckWizardNull"), "No");

    ztest::Setting("CheckWizardNull", "Yes");
    XPSIM_ClearCallLog();
    dlg->OnWizard();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dlg->m_bWizardOpen, 0);
    EXPECT_EQ(ztest::ReadKey("CheckWizardNull"), "Yes");
    // One profile was stored, so the new network becomes number 2 and at once the current one.
    EXPECT_EQ(ztest::ReadKey("Profile Number"), "2");
    EXPECT_EQ(ztest::ReadKey("Current Profile"), "2");
    EXPECT_EQ(ztest::CountCalls("API_SetSSID(\"lab\""), 1);
    // A store of its own reads the file back, which shows that the profile was written and is not
    // just held in the window.
    CProfileStore store;
    store.SetIniFileName(".\\Set.dll");
    PROFILE_SETTING p{};
    EXPECT_EQ(std::string(store.ReadProfile(2, &p)), "lab");
    EXPECT_EQ(p.nTxPower, 5);  // the radio defaults replace the wizard's

    // The same SSID again overwrites that profile.
    run = {IDOK, 1, "corner-cafe"};
    dlg->OnWizard();
    // "corner-cafe" is already profile 1, so the number of profiles stays at 2 and the current
    // profile moves from 2 back to 1.
    EXPECT_EQ(ztest::ReadKey("Profile Number"), "2");
    EXPECT_EQ(ztest::ReadKey("Current Profile"), "1");

    // Cancelled, or finished without a network: nothing stored.
    for (Run r : {Run{IDCANCEL, 1, "x1"}, Run{IDOK, 0, "x2"}}) {
        run = r;
        dlg->OnWizard();
        EXPECT_EQ(ztest::ReadKey("Profile Number"), "2") << r.ssid;
        EXPECT_EQ(ztest::ReadKey("CheckWizardNull"), "Yes");
    }
}

// With 99 profiles stored, a new network from the wizard cannot be kept:
// nothing is applied and the user is told why. A network already stored
// still is, over its own profile.
TEST_F(MainWindowTest, WizardCommandWithAFullStoreAppliesNothingNewAndSaysSo)
{
    // The names are all the store reads to decide.
    for (int i = 1; i <= CProfileStore::kMaxProfiles; ++i) {
        // Writes the sections Profile-1 to Profile-99 with the names net1 to net99. A stored
        // network is therefore found under the number in its name.
        const std::string section = "Profile-" + std::to_string(i), name = "net" + std::to_string(i);
        WritePrivateProfileStringA(section.c_str(), "Profile Name", name.c_str(), ".\\Set.dll");
    }
    ztest::Setting("Profile Number", "99");
    ztest::Setting("Current Profile", "1");
    Start("QNA-211A1", kScenario);
    PageBoxes().clear();
    SetPageMessageBox(CapturePageBox);
    // Captured by reference, so the second run below offers another network through the same
    // function.
    const char* ssid = "lab";
    dlg->m_RunWizard = [&](CConnectionWizardDlg& wizard) {
        wizard.m_Profile = ztest::OpenProfile(ssid);
        wizard.m_bProfileReady = 1;
        return static_cast<INT_PTR>(IDOK);
    };
    XPSIM_ClearCallLog();
    dlg->OnWizard();
    // The refusal must come before anything is applied; otherwise the adapter would be on a
    // network for which no profile exists.
    EXPECT_EQ(ztest::CountCalls("API_SetSSID"), 0);
    EXPECT_EQ(ztest::ReadKey("Profile Number"), "99");
    EXPECT_EQ(ztest::ReadKey("Current Profile"), "1");
    EXPECT_EQ(PageBoxes(), std::vector<std::string>{"The profile list is full. Please delete a profile first."});
    EXPECT_EQ(ztest::ReadKey("CheckWizardNull"), "Yes");
    EXPECT_EQ(dlg->m_bWizardOpen, 0);

    PageBoxes().clear();
    // This name is in the full store as profile 42. Overwriting needs no free place, so the
    // network is applied, the number stays 99, the current profile becomes 42 and no box appears.
    ssid = "net42";
    dlg->OnWizard();
    EXPECT_EQ(ztest::CountCalls("API_SetSSID(\"net42\""), 1);
    EXPECT_EQ(ztest::ReadKey("Profile Number"), "99");
    EXPECT_EQ(ztest::ReadKey("Current Profile"), "42");
    EXPECT_TRUE(PageBoxes().empty());
    // Puts the pages' own message box back for the tests that follow.
    SetPageMessageBox(nullptr);
}

TEST_F(MainWindowTest, MissingSettingsFileIsCreated)
{
    Start("QNA-203E", kScenario);
    // Deleted only now, because Start has already needed the file.
    ASSERT_TRUE(::DeleteFileA(".\\Set.dll"));
    dlg->EnsureIniFile();
    EXPECT_EQ(ztest::ReadKey("Current Profile"), "0");
    EXPECT_EQ(ztest::ReadKey("Profile Number"), "0");
    EXPECT_EQ(ztest::ReadKey("XPZeroConfig"), "Disable");
    EXPECT_EQ(ztest::ReadKey("FirstRun"), "Yes");
    EXPECT_EQ(ztest::ReadKey("Utility Title"), "Norvane Wireless Connection Manager");  // no model yet
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the prefix.
    EXPECT_EQ(ztest::ReadKey("HardwareID").rfind("PCI\\VEN_", 0), 0u);
    // An existing file is left alone.
    ztest::Setting("ModelName", "QNA-203E");
    ztest::Setting("Profile Number", "4");
    dlg->EnsureIniFile();
    // The 4 written above would be 0 if the defaults had been written over the existing file.
    EXPECT_EQ(ztest::ReadKey("Profile Number"), "4");
    // Unlike EnsureIniFile this also rewrites a file that exists. The title now follows the stored
    // model: "QNA-203E" gives the title of the QNA-203.
    dlg->ResetIniFile();
    EXPECT_EQ(ztest::ReadKey("Utility Title"), "Norvane QNA-203 Wireless N USB Adapter");
}

TEST_F(MainWindowTest, TitleIconAndSkinFollowTheModel)
{
    // Written before Start, because the window takes its title from this setting as it starts.
    ztest::Setting("Utility Title", "Casavo Test Title");
    Start("QHE503", kScenario);
    CString title;
    dlg->GetWindowText(title);
    EXPECT_EQ(std::string(title), "Casavo Test Title");
    // #32770 is the Windows class of dialogs. A second instance looks for the first by this class
    // and the title, so the window must be found under both.
    EXPECT_EQ(FindWindowA("#32770", "Casavo Test Title"), dlg->m_hWnd);
    // The tip is made from the model and not from the title setting, so the two texts differ here.
    EXPECT_EQ(dlg->m_strTrayTip, "Casavo QHE503");
}

// ---- the tray ------------------------------------------------------------------

namespace {

struct MenuItem {
    std::string text;
    UINT id;
    UINT state;
    HMENU sub;
};

// Reads the items by position, as a submenu has no command id to ask for. The structure is made
// anew for each item because GetMenuItemInfo writes the text length back into cch, which would
// shorten the room for the next text. For a null menu the count is -1 and the result is empty.
std::vector<MenuItem> Items(HMENU menu)
{
    std::vector<MenuItem> items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        char text[128] = "";
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text;
        ::GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info);
        items.push_back({text, info.wID, info.fState, info.hSubMenu});
    }
    return items;
}

}  // namespace

TEST_F(MainWindowTest, TrayMenuListsTheProfiles)
{
    // The first name tests the doubling of "&" and the second the length limit: 35 letters must
    // come out as 32. The current profile is 2, so the check mark belongs on the item at position
    // 1.
    ztest::StoreProfiles({{"R&D", ztest::OpenProfile("corner-cafe")},
                          {std::string(35, 'n'), ztest::OpenProfile("A&B")},
                          {"third", ztest::OpenProfile("x")}},
                         2);
    Start("QNA-211A1", kScenario);
    HMENU menu = dlg->m_TrayIcon.BuildMenu();
    ASSERT_NE(menu, nullptr);
    std::vector<MenuItem> top = Items(menu);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0].text, "My Wireless Networks");
    EXPECT_FALSE(top[0].state & MFS_GRAYED);
    EXPECT_EQ(top[1].text, "Connection Wizard");
    EXPECT_EQ(top[1].id, static_cast<UINT>(ID_MENU_WIZARD));
    EXPECT_EQ(top[2].text, "Wireless Manager");
    EXPECT_EQ(top[2].id, static_cast<UINT>(ID_MENU_WIRELESS_NETWORK));
    EXPECT_EQ(top[3].text, "Quit");
    EXPECT_EQ(top[3].id, static_cast<UINT>(ID_MENU_QUIT));
    std::vector<MenuItem> profiles = Items(top[0].sub);
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].text, "R&&D");  // shown as R&D
    EXPECT_EQ(profiles[1].text, std::string(32, 'n'));
    EXPECT_TRUE(profiles[1].state & MFS_CHECKED);
    EXPECT_FALSE(profiles[0].state & MFS_CHECKED);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(profiles[static_cast<size_t>(i)].id, static_cast<UINT>(ID_MENU_PROFILE_BASE + i));
    ::DestroyMenu(menu);
}

TEST_F(MainWindowTest, TrayMenuGreysWhatWindowsHolds)
{
    Start("QNA-211A1", kScenario);
    struct Case {
        int profiles;
        COSVersion os;
        int wzc;
        bool profilesGrey, wizardGrey;
    };
    // With no profile only the profiles item is grey, as it has nothing to list. With Windows in
    // control both items are grey on Service Pack 1, but not on Service Pack 2, where a profile
    // can be handed to Windows.
    const Case cases[] = {
        {0, COSVersion(5, 1, "Service Pack 2"), 0, true, false},
        {1, COSVersion(5, 1, "Service Pack 1"), 1, true, true},
        {1, COSVersion(5, 1, "Service Pack 2"), 1, false, false},
        {1, COSVersion(5, 1, "Service Pack 1"), 0, false, false},
    };
    for (const Case& c : cases) {
        ztest::StoreProfiles(c.profiles ? std::vector<std::pair<std::string, PROFILE_SETTING>>{
                                              {"one", ztest::OpenProfile("one")}}
                                        : std::vector<std::pair<std::string, PROFILE_SETTING>>{},
                             c.profiles);
        // The tray icon has a Windows version of its own, apart from the one in the main window,
        // and its menu is built from this one.
        dlg->m_TrayIcon.m_OSVersion = c.os;
        int wzc = c.wzc;
        g_Adapter.QNB_WZC(0, 0, &wzc);
        HMENU menu = dlg->m_TrayIcon.BuildMenu();
        std::vector<MenuItem> top = Items(menu);
        EXPECT_EQ((top[0].state & MFS_GRAYED) != 0, c.profilesGrey) << c.profiles << " " << c.wzc;
        EXPECT_EQ((top[1].state & MFS_GRAYED) != 0, c.wizardGrey) << c.profiles << " " << c.wzc;
        ::DestroyMenu(menu);
    }
}

TEST_F(MainWindowTest, TrayClicks)
{
    ztest::StoreProfiles({{"cafe", ztest::OpenProfile("corner-cafe")}}, 1);
    Start("QNA-211A1", kScenario);
    g_testApp.m_pMainWnd = dlg;
    // The shell reports clicks to the icon's own window. The tests send it the same message: the
    // icon's id as the first parameter and the mouse message as the second. The result is 1 when
    // it was handled and 0 when it was passed over.
    HWND tray = dlg->m_TrayIcon.m_hWnd;
    ASSERT_NE(tray, nullptr);
    // Another icon's id: nothing.
    EXPECT_EQ(::SendMessageA(tray, WM_TRAY_NOTIFY, 99, WM_LBUTTONDOWN), 0);
    EXPECT_FALSE(dlg->IsWindowVisible());
    EXPECT_EQ(::SendMessageA(tray, WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONDOWN), 1);
    EXPECT_TRUE(dlg->IsWindowVisible());
    EXPECT_EQ(dlg->m_bVisible, 1);
    // The right click's menu goes to the main window; its profile item
    // activates the profile there.
    static HWND owner;
    // Static, because the hook is a plain function pointer: a lambda can be turned into one only
    // if it captures nothing.
    static int items;
    CSystemTray::s_pfnTrack = [](HMENU menu, HWND w) -> BOOL {
        owner = w;
        items = ::GetMenuItemCount(menu);
        // Returns without showing the menu, so no menu loop waits for a user.
        return TRUE;
    };
    EXPECT_EQ(::SendMessageA(tray, WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_RBUTTONUP), 1);
    EXPECT_EQ(owner, dlg->m_hWnd);
    EXPECT_EQ(items, 4);
    // The menu's "Wireless Manager" does what the left click does.
    dlg->ShowWindow(SW_HIDE);
    dlg->m_bVisible = 0;
    dlg->SendMessage(WM_COMMAND, ID_MENU_WIRELESS_NETWORK);
    EXPECT_TRUE(dlg->IsWindowVisible());
    EXPECT_EQ(dlg->m_bVisible, 1);
    // Windows in control on XP: a left click opens Windows' own window, except for QNU-401.
    dlg->ShowWindow(SW_HIDE);
    dlg->m_TrayIcon.m_OSVersion = COSVersion(5, 1, "Service Pack 2");
    int on = 1;
    g_Adapter.QNB_WZC(0, 0, &on);
    XPSIM_ClearCallLog();
    ::SendMessageA(tray, WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONDOWN);
    EXPECT_FALSE(dlg->IsWindowVisible());
    // Exactly one call, with the main window still hidden: the click opens one of the two windows
    // and not both.
    EXPECT_EQ(ztest::CountCalls("API_ActiveWZCUI"), 1);
    // Only the model changes here. Windows is still in control, yet the click now shows the
    // program's own window.
    ztest::Setting("ModelName", "QNU-401");
    ::SendMessageA(tray, WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONDOWN);
    EXPECT_TRUE(dlg->IsWindowVisible());
}

TEST_F(MainWindowTest, TrayKeepsOneIconLoaded)
{
    Start("QNA-211A1", kScenario);
    dlg->OnTimer(1);
    dlg->m_TrayIcon.SetIconAndTip(157, "a");
    HICON first = dlg->m_TrayIcon.m_nid.hIcon;
    ASSERT_NE(first, nullptr);
    // Loading the next icon has to destroy the one before. At one icon a second, an hour would
    // otherwise leave 3600 handles behind.
    dlg->m_TrayIcon.SetIconAndTip(158, "b");
    ICONINFO info{};
    // The status timer sets the icon every second: the one replaced is freed.
    EXPECT_FALSE(::GetIconInfo(first, &info));
    // If GetIconInfo succeeds, the caller owns the two bitmaps it returns. When it fails, as
    // expected, both stay null from the initialisation and nothing is deleted.
    if (info.hbmColor)
        ::DeleteObject(info.hbmColor);
    if (info.hbmMask)
        ::DeleteObject(info.hbmMask);
}

TEST_F(MainWindowTest, ProfileAtArrivalAppliesOnlyAStoredProfile)
{
    struct Case {
        const char* model;
        int profiles;
        int current;
        int applied;
    };
    const Case cases[] = {
        {"QNA-203", 1, 1, 1},
        {"QNA-203", 1, 2, 0},  // no such profile: nothing, not an "ANY" network
        {"QNA-203", 0, 1, 0},
        {"QNA-208A1", 1, 1, 0},  // not a model that applies at arrival
    };
    for (const Case& c : cases) {
        PROFILE_SETTING p = ztest::OpenProfile("old-printer");
        // Only the first of the four WEP keys is filled, so a text found later in the fourth can
        // only be a copy of it.
        p.nEncryption = 1;
        std::strcpy(p.szWEPKey[0], "12345ABCDE");
        std::vector<std::pair<std::string, PROFILE_SETTING>> list;
        if (c.profiles)
            list.push_back({"printer", p});
        ztest::StoreProfiles(list, c.current);
        Start(c.model, kScenario);
        dlg->OnTimer(1);
        // What the arrival itself applied is left in the window's work
        // profile (the reconnect thread uses a profile of its own).
        EXPECT_EQ(std::string(dlg->m_Profile.szSSID), c.applied ? "old-printer" : "") << c.model << " " << c.current;
        // Index 3 is the fourth key, the last one to be filled from the first.
        if (c.applied) {
            EXPECT_STREQ(dlg->m_Profile.szWEPKey[3], "12345ABCDE");  // keys 2-4 copy key 1
        }
        // Start makes a new window for each case, so the old one is taken down by hand: Quit ends
        // the window, then the object is deleted. The pointers are cleared so that nothing uses
        // the deleted object, and the adapter is stopped so that the next case begins afresh.
        dlg->Quit();
        delete dlg;
        dlg = nullptr;
        g_pMainDlg = nullptr;
        g_Adapter.Stop();
    }
}

TEST_F(MainWindowTest, TrayTipIsCutWithoutTouchingTheRest)
{
    Start("QNA-211A1", kScenario);
    dlg->OnTimer(1);
    // Longer than the tip may be: of the 100 letters 64 are kept, both in the tray object and in
    // what the shell receives.
    std::string tip(100, 't');
    dlg->m_TrayIcon.SetIconAndTip(157, tip.c_str());
    EXPECT_EQ(std::string(dlg->m_TrayIcon.GetTip()), std::string(64, 't'));
    EXPECT_EQ(ztest::Tray().lastTip, std::string(64, 't'));
    // Once removed, changes are not sent to the shell.
    dlg->m_TrayIcon.RemoveIcon(157);
    // The number of messages sent so far. It must not grow after the removal, since the shell no
    // longer has an icon to change.
    size_t sent = ztest::Tray().messages.size();
    dlg->m_TrayIcon.SetIconAndTip(156, "x");
    EXPECT_EQ(ztest::Tray().messages.size(), sent);
}

// ---- the support panel and the About dialog ------------------------------------------

class SupportPanelTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The panel names its help files without a folder, so they must lie in the current
        // directory. An existing copy is overwritten.
        for (const char* f : {"hlpdata1.rtf", "hlpdata2.rtf"}) {
            std::string src = std::string(ZV_TESTDATA) + "/../res/" + f;
            ASSERT_TRUE(::CopyFileA(src.c_str(), f, FALSE)) << src;
        }
    }
    // Gives an empty text when there is no panel or its text box has no window, so a check on it
    // fails with a message and the test does not crash on a null pointer.
    std::string HelpText()
    {
        CSupportPanel* p = dlg->m_pSupportPanel;
        if (!p || !p->m_RichEdit.m_hWnd)
            return "";
        CString text;
        p->m_RichEdit.GetWindowText(text);
        return static_cast<const char*>(text);
    }
};

TEST_F(SupportPanelTest, SlidesOutBesideTheWindowWithThePagesHelp)
{
    Start("QNA-211A1", kScenario);
    dlg->ShowWindow(SW_SHOW);
    dlg->SendMessage(WM_COMMAND, IDC_MAIN_SUPPORT);
    ASSERT_EQ(dlg->m_bPanelOpen, 1);
    ASSERT_NE(dlg->m_pSupportPanel, nullptr);
    CRect main, panel;
    dlg->GetWindowRect(&main);
    dlg->m_pSupportPanel->GetWindowRect(&panel);
    // The panel's left edge lies on the window's right edge with no gap, and its top 54 pixels
    // below the window's top.
    EXPECT_EQ(panel.left, main.right);
    EXPECT_EQ(panel.top, main.top + 54);
    EXPECT_NE(HelpText().find("Wireless Networks"), std::string::npos);
    EXPECT_EQ(std::string(dlg->m_pSupportPanel->m_strMac), "00:0D:88:1A:2B:3C");
    EXPECT_EQ(std::string(dlg->m_pSupportPanel->m_strDriverVersion), "3.1.4.1");
    // The profiles tab reloads the profiles help into the open panel.
    dlg->SendMessage(WM_COMMAND, IDC_MAIN_TAB_PROFILES);
    EXPECT_NE(HelpText().find("My Wireless Networks"), std::string::npos);
    // Moving the window moves the panel.
    dlg->SetWindowPos(nullptr, main.left + 40, main.top + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Both rectangles are read again after the move, so the check compares new positions and not
    // the old ones.
    dlg->GetWindowRect(&main);
    dlg->m_pSupportPanel->GetWindowRect(&panel);
    EXPECT_EQ(panel.left, main.right);
    // The support button again slides it in and deletes it.
    dlg->SendMessage(WM_COMMAND, IDC_MAIN_SUPPORT);
    EXPECT_EQ(dlg->m_bPanelOpen, 0);
    EXPECT_EQ(dlg->m_pSupportPanel, nullptr);
}

TEST_F(SupportPanelTest, ClosedFromItsOwnButtonAndReopened)
{
    Start("QNA-211A1", kScenario);
    dlg->ShowWindow(SW_SHOW);
    // Chosen before the panel exists, so the panel has to open with the help of this page and not
    // with that of the networks page.
    dlg->OnTabProfiles();
    dlg->SendMessage(WM_COMMAND, IDC_MAIN_SUPPORT);
    ASSERT_NE(dlg->m_pSupportPanel, nullptr);
    EXPECT_EQ(std::string(dlg->m_pSupportPanel->m_strHelpFile), "hlpdata2.rtf");
    // Kept because the panel object will be gone when the test asks whether its window still
    // exists.
    HWND first = dlg->m_pSupportPanel->m_hWnd;
    ::SendMessageA(first, WM_COMMAND, IDC_PANEL_CLOSE, 0);  // slides in, asks to go
    ztest::Pump();  // WM_PANEL_SLID_IN, then the panel's disposal
    EXPECT_FALSE(::IsWindow(first));
    EXPECT_EQ(dlg->m_bPanelOpen, 0);
    EXPECT_EQ(dlg->m_pSupportPanel, nullptr);
    dlg->SendMessage(WM_COMMAND, IDC_MAIN_SUPPORT);
    EXPECT_EQ(dlg->m_bPanelOpen, 1);
    ASSERT_NE(dlg->m_pSupportPanel, nullptr);
    // Escape hides it; the support button then removes it, and the next opens a new one.
    dlg->m_pSupportPanel->SendMessage(WM_COMMAND, IDCANCEL);
    EXPECT_FALSE(dlg->m_pSupportPanel->IsWindowVisible());
    EXPECT_EQ(dlg->m_bPanelOpen, 1);
    dlg->SendMessage(WM_COMMAND, IDC_MAIN_SUPPORT);
    EXPECT_EQ(dlg->m_pSupportPanel, nullptr);
    // Finishes what the old panel still has in the queue before a new one is opened, so the two
    // are not mixed up.
    ztest::Pump();
    dlg->SendMessage(WM_COMMAND, IDC_MAIN_SUPPORT);
    EXPECT_EQ(dlg->m_bPanelOpen, 1);
    EXPECT_NE(dlg->m_pSupportPanel, nullptr);
}

namespace {

// A timer procedure has no parameter for data of the caller, so the window and the result are
// passed through these two variables.
CMainDlg* s_dlg;
bool s_aboutSeen;

// The message loop of the About dialog calls this. It stops its timer first and so runs only once,
// then lets the adapter watch find the removal while the dialog is still open.
void CALLBACK TickInsideAbout(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    // Noted before the tick, because the tick takes the panel away and the flag with it.
    s_aboutSeen = s_dlg->m_pSupportPanel && s_dlg->m_pSupportPanel->m_bAboutOpen;
    s_dlg->OnTimer(1);
}

}  // namespace

TEST_F(SupportPanelTest, RemovalWhileAboutRunsEndsItBeforeThePanelGoes)
{
    Start("QNA-211A1", kScenario);
    dlg->ShowWindow(SW_SHOW);
    // This tick sees the adapter present, so that the tick inside the dialog finds a change and
    // treats it as a removal.
    dlg->OnTimer(1);
    dlg->SendMessage(WM_COMMAND, IDC_MAIN_SUPPORT);
    ASSERT_NE(dlg->m_pSupportPanel, nullptr);
    HWND panel = dlg->m_pSupportPanel->m_hWnd;
    s_dlg = dlg;
    s_aboutSeen = false;
    // Unplugged with no tick afterwards: the window must not notice the removal until About is
    // running.
    XPSIM_Command("unplug");
    ASSERT_TRUE(ztest::WaitFor([] { return !ztest::AdapterAttached(); }));
    // The adapter watch ticks inside the About dialog's modal loop.
    ::SetTimer(nullptr, 0, 50, &TickInsideAbout);
    ::SendMessageA(panel, WM_COMMAND, IDC_PANEL_ABOUT, 0);  // returns when About has ended
    // Shows that the tick came while About was open; without this the checks below could pass on a
    // removal handled at another time.
    EXPECT_TRUE(s_aboutSeen);
    // The main window lets go of the panel at once, but the panel's own window goes only when the
    // queue is run. Until then the panel's button handler, which was still waiting for About, can
    // return into a live object.
    EXPECT_EQ(dlg->m_pSupportPanel, nullptr);
    ztest::Pump();  // the panel's disposal
    EXPECT_FALSE(::IsWindow(panel));
    EXPECT_EQ(dlg->m_pSupportPanel, nullptr);
    EXPECT_EQ(dlg->m_bPanelOpen, 0);
}

TEST_F(SupportPanelTest, AboutShowsItsTexts)
{
    ztest::Setting("UiVersion", "7.0.0.3");
    Start("QHE501", kScenario);
    CAboutDlg about(dlg);
    // Both texts are set before Create, because the labels are filled while the dialog is being
    // created.
    about.m_strMac = "00:0D:88:1A:2B:3C";
    about.m_strDriverVersion = "3.1.4.1";
    ASSERT_TRUE(about.Create(IDD_ABOUT, dlg));
    auto text = [&](CWnd& w) {
        CString s;
        w.GetWindowText(s);
        return std::string(s);
    };
    EXPECT_EQ(text(about.m_lblMacValue), "00:0D:88:1A:2B:3C");
    EXPECT_EQ(text(about.m_lblDriverVersionValue), "3.1.4.1");
    EXPECT_EQ(text(about.m_lblUtilityVersionValue), "7.0.0.3");
    EXPECT_EQ(text(about.m_lblMac), "MAC Address:");
    EXPECT_EQ(text(about.m_lblDriverVersion), "Driver Version:");
    EXPECT_EQ(text(about.m_lblUtilityVersion), "Utility Version:");
    EXPECT_EQ(text(about), "About");
    EXPECT_EQ(about.m_nLogoId, 263u);
    about.DestroyWindow();
    // The logo is chosen from the model when the dialog is created, so a second dialog is needed
    // to see the change from 263 to 177.
    ztest::Setting("ModelName", "QNA-203");
    CAboutDlg plain(dlg);
    ASSERT_TRUE(plain.Create(IDD_ABOUT, dlg));
    EXPECT_EQ(plain.m_nLogoId, 177u);
    EXPECT_EQ(text(plain.m_lblUtilityVersionValue), "7.0.0.3");
    plain.DestroyWindow();
}

TEST_F(MainWindowTest, ZeroConfigurationQuestionSetsOnlyWhatChanges)
{
    Start("QNA-211A1", kScenario);
    struct Case {
        int before;
        UINT button;
        int after;
        int sets;
    };
    // OK asks for 1 and Cancel for 0, and the adapter is called only if that differs from the
    // value before. From 0, OK makes one call and Cancel none; from 1 it is the other way round.
    const Case cases[] = {{1, IDOK, 1, 0}, {0, IDOK, 1, 1}, {0, IDCANCEL, 0, 0}, {1, IDCANCEL, 0, 1}};
    for (const Case& c : cases) {
        int v = c.before;
        g_Adapter.QNB_WZC(0, 0, &v);
        // Cleared after the starting value is set, so that this write is not counted among the
        // dialog's own.
        XPSIM_ClearCallLog();
        CWzcQuestionDlg question(dlg);
        ASSERT_TRUE(question.Create(IDD_WZC_QUESTION, dlg));
        question.SendMessage(WM_COMMAND, c.button);
        // Starts at -1, so a read that leaves the variable alone cannot pass for either value.
        int now = -1;
        g_Adapter.QNB_WZC(1, 0, &now);
        EXPECT_EQ(now, c.after) << c.before << " " << c.button;
        EXPECT_EQ(ztest::CountCalls("API_SetWZCControlFlag"), c.sets) << c.before << " " << c.button;
        // EndDialog only hides a dialog made with Create, so its window may still be there and is
        // destroyed before the object goes.
        if (question.m_hWnd)
            question.DestroyWindow();
    }
}

TEST_F(MainWindowTest, PreviousInstanceIsTheDialogOfExactlyTheTitle)
{
    ztest::Setting("Utility Title", "Zantelo Title Probe");
    // FindWindow ignores upper and lower case in titles, so a title that it finds must still be
    // compared exactly. The cases are two other spellings, a longer title, and the right title on
    // a window of another class.
    struct Case {
        const char* otherClass;
        const char* otherTitle;
    };
    // Windows that are not the previous instance, each made after (so above)
    // the one that is.
    const Case others[] = {{"#32770", "ZANTELO TITLE PROBE"},
                           {"#32770", "zantelo title probe"},
                           {"#32770", "Zantelo Title Probe 2"},
                           {"Static", "Zantelo Title Probe"}};
    // The other window is made second and so lies above the right one, and FindWindow searches
    // from the top. Stopping at its first hit would end at the wrong window and miss the one
    // below.
    for (const Case& c : others) {
        HWND previous = ::CreateWindowExA(0, "#32770", "Zantelo Title Probe", WS_POPUP, 0, 0, 10, 10, nullptr,
                                          nullptr, nullptr, nullptr);
        HWND other = ::CreateWindowExA(0, c.otherClass, c.otherTitle, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                       nullptr, nullptr);
        ASSERT_TRUE(previous && other);
        EXPECT_EQ(ClosePreviousInstance(), 1) << c.otherTitle;
        MSG msg;
        // The message is still in the queue, so it was posted: the new instance does not wait for
        // the old one to handle it.
        EXPECT_TRUE(::PeekMessageA(&msg, previous, WM_CLOSE_PREV_INSTANCE, WM_CLOSE_PREV_INSTANCE, PM_REMOVE))
            << c.otherClass << " " << c.otherTitle;
        EXPECT_FALSE(::PeekMessageA(&msg, other, WM_CLOSE_PREV_INSTANCE, WM_CLOSE_PREV_INSTANCE, PM_REMOVE))
            << c.otherClass << " " << c.otherTitle;
        ::DestroyWindow(other);
        ::DestroyWindow(previous);
    }
    // Nothing of that title: nothing is sent.
    HWND other = ::CreateWindowExA(0, "#32770", "ZANTELO TITLE PROBE", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
    // Only a window with the title in capitals is left. The result is 0, and that window gets no
    // message.
    EXPECT_EQ(ClosePreviousInstance(), 0);
    MSG msg;
    EXPECT_FALSE(::PeekMessageA(&msg, other, WM_CLOSE_PREV_INSTANCE, WM_CLOSE_PREV_INSTANCE, PM_REMOVE));
    ::DestroyWindow(other);
}
