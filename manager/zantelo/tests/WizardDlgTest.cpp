// The connection wizard as a window over the stand-in adapter: the manual
// road with its checks, the network list after a sort, the hand-over key,
// WPS on the polling and the notification road (success, time-out, failure,
// overlap, retry) with the clocks scaled down, and what the pages show.
#include "ConnectionWizardDlg.h"
#include "GuiSupport.h"
#include "WizardIds.h"
#include "ZanteloTestSupport.h"
#include "core/ProfileStore.h"
#include "resource_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The cases drive a real wizard window by calling its handlers directly, then read its fields, its
// controls and the log of adapter calls. Message boxes, service restarts and traces go through
// function pointers that Make redirects to recorders, which fill the three lists below. Settings,
// scenario and adapter have to be ready before the window is created, because creation already
// picks the first page from them. WPS sessions then run on shortened clocks, and the cases wait
// for a page or a flag instead of sleeping for a fixed time.
struct Box {
    std::string text, caption;
    UINT type;
};
// These lists are global because the recorders are plain functions with no context argument; SetUp
// empties them for each case.
std::vector<Box> g_boxes;
// Service name and enable value in call order, so a full restart shows as 0 followed by 1.
std::vector<std::pair<std::string, int>> g_restarts;
std::vector<std::string> g_traces;

void CollectTrace(const char* line)
{
    g_traces.push_back(line);
}

// Answers OK at once, so a handler that reports an error returns without anyone clicking. Null
// strings are turned into empty ones, as a std::string must not be built from null.
int WINAPI CaptureBox(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    g_boxes.push_back({text ? text : "", caption ? caption : "", type});
    return IDOK;
}

// Reports 1 without touching a real service; the third argument is not recorded.
int RecordRestart(const char* service, int enable, const char*)
{
    g_restarts.emplace_back(service, enable);
    return 1;
}

// Republishes the handlers so that the cases can call them directly, as if the buttons had been
// pressed.
class TestWizard : public CConnectionWizardDlg {
public:
    using CConnectionWizardDlg::OnBack;
    using CConnectionWizardDlg::OnCancel;
    using CConnectionWizardDlg::OnOK;
    using CConnectionWizardDlg::OnPushButton;
    using CConnectionWizardDlg::OnScan;
};

// The signals 30, 90, 60 and 75 are deliberately out of order, so sorting has rows to move. The
// security values 0, 3, 1 and 2 cover an open network and three protected ones.
const char kNetworks[] = R"(
[adapter]
plugged = 1
mac = 00:0D:88:1A:2B:3C
log_secrets = 1

[network]
ssid = Lobby
bssid = 02:1B:2C:3D:4E:01
signal = 30
channel = 1
security = 0
auth = 0

[network]
ssid = Office
bssid = 02:1B:2C:3D:4E:02
signal = 90
channel = 6
security = 3
auth = 7

[network]
ssid = Basement
bssid = 02:1B:2C:3D:4E:03
signal = 60
channel = 11
security = 1
auth = 0

[network]
ssid = Attic
bssid = 02:1B:2C:3D:4E:04
signal = 75
channel = 3
security = 2
auth = 4
)";

// Appends a WPS section to the four networks. Only the outcome varies between cases; the PIN, the
// network name and the delay stay the same, so the cases can check for them by value.
std::string WpsScenario(const char* outcome)
{
    return std::string(kNetworks) + "\n[wps]\noutcome = " + outcome +
           "\ndelay_ms = 20\npin = 12345670\nssid = WpsNet\nauth = 7\nenc = 3\nkey = wps-passphrase-1\n";
}

// Builds a survey entry by hand. The values are stored as given, without conversion, and last only
// serves to make the addresses differ.
SCAN_ENTRY Entry(const char* ssid, unsigned char last, int signal, int security, int auth, int channel)
{
    // Zeroing first gives the fields not set below a known value.
    SCAN_ENTRY e{};
    std::strncpy(e.szSSID, ssid, 32);
    const BYTE b[6] = {0x02, 0x1B, 0x2C, 0x3D, 0x4E, last};
    std::memcpy(e.bssid, b, 6);
    e.nSignal = signal;
    e.nChannel = channel;
    e.nNetworkType = 1;
    e.nSecurity = security;
    e.nAuthentication = auth;
    return e;
}

// Deletes the old key first, so values from an earlier call cannot fill a gap that a case leaves
// on purpose.
void WriteHandOver(const std::vector<std::pair<const char*, const char*>>& values)
{
    ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Norvane\\KVX");
    HKEY key;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Norvane\\KVX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    // The length counts the closing zero, which a REG_SZ value is expected to include.
    for (const auto& [name, value] : values)
        ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), std::strlen(value) + 1);
    ::RegCloseKey(key);
}

// Only asks whether the key can be opened; its values are not looked at.
bool HandOverPresent()
{
    HKEY key;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Norvane\\KVX", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

// The control must exist in the dialog, since the result of GetDlgItem is used directly.
std::string ControlText(CWnd* dlg, int id)
{
    CString s;
    dlg->GetDlgItem(id)->GetWindowText(s);
    return static_cast<const char*>(s);
}

// IsWindowVisible also takes the parents into account, so this is true only after the wizard
// window itself has been shown.
bool Visible(CWnd* dlg, int id)
{
    return ::IsWindowVisible(dlg->GetDlgItem(id)->m_hWnd) != FALSE;
}

// Unlike Visible, this also works on a wizard that was created but not yet shown.
bool Enabled(CWnd* dlg, int id)
{
    return ::IsWindowEnabled(dlg->GetDlgItem(id)->m_hWnd) != FALSE;
}

class WizardWindow : public ::testing::Test {
protected:
    // Starts each case without recorded calls and without a hand-over key, either of which could
    // remain from an earlier one.
    void SetUp() override
    {
        g_boxes.clear();
        g_restarts.clear();
        g_traces.clear();
        ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Norvane\\KVX");
        // The result pictures, read from .\res\ as the program does.
        ::CreateDirectoryA("res", nullptr);
        for (const char* f : {"WPS_OK.bmp", "WPS_Fail.bmp", "WPS_OK_PC.bmp", "WPS_Fail_PC.bmp"})
            ::CopyFileA((std::string(ZV_BINARY_DIR "/manager/widgets/skin/res/") + f).c_str(),
                        (std::string("res\\") + f).c_str(), FALSE);
    }
    // Copes with a case that stopped early: wiz may still be null, or its window may already be
    // gone after DoModal or an explicit DestroyWindow.
    void TearDown() override
    {
        if (wiz) {
            if (wiz->m_hWnd)
                wiz->DestroyWindow();
            // Messages still queued for the window are handled while the object exists; only then
            // is it deleted.
            ztest::Pump();
            delete wiz;
        }
        // The adapter stops after the wizard is gone, so no wizard outlives the adapter it works
        // with.
        g_Adapter.Stop();
        ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Norvane\\KVX");
    }

    void Adapter(const std::string& scenario)
    {
        // The scenario is loaded before the adapter starts, so the first poll already sees it.
        ASSERT_EQ(XPSIM_LoadScenarioText(scenario.c_str()), 1);
        // Clears earlier calls, so the counts in a case begin with its own adapter start.
        XPSIM_ClearCallLog();
        g_Adapter.SetPollInterval(20);
        g_Adapter.SetWPSInterval(2);  // a 120-tick count-down takes a moment
        g_Adapter.Start();
        // Attaching happens some time after Start returns; the wizard is created only when the
        // adapter is there.
        ASSERT_TRUE(ztest::WaitFor(ztest::AdapterAttached));
    }

    // Settings and adapter as given, then the wizard's window (not modal:
    // the test drives its handlers).
    void Open(const char* model, const std::string& scenario, const char* wps = "", const char* firstRun = "No")
    {
        ztest::Setting("ModelName", model);
        ztest::Setting("WPS", wps);
        ztest::Setting("FirstRun", firstRun);
        Adapter(scenario);
        // Make sets the hooks and clocks before Create, so they also cover what happens while the
        // window is being created.
        wiz = Make();
        ASSERT_TRUE(wiz->Create(IDD_CONNECTION_WIZARD, nullptr));
        // Moves the window to the screen's top left corner; the zero size is ignored because of
        // SWP_NOSIZE.
        wiz->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        wiz->ShowWindow(SW_SHOW);
        ztest::Pump();
    }

    // Returns a wizard without a window. The caller stores it in wiz, and TearDown deletes it.
    // Cases that have to change a member before creation call this directly instead of Open.
    TestWizard* Make()
    {
        auto* w = new TestWizard;
        w->m_pfnMessageBox = CaptureBox;
        w->m_pfnEnableNetDevice = RecordRestart;
        // No pause between switching the service off and on again, since nothing real is being
        // restarted.
        w->m_dwRestartPause = 0;
        // A short timer period, so a count-down of 120 ticks runs out within the ten seconds that
        // the cases wait.
        w->m_nTimerPeriod = 2;
        w->m_pfnTrace = CollectTrace;
        return w;
    }

    // Keeps the list for OpenWithList. It may hold at most 255 entries, the size of presetList.
    void Preset(const std::vector<SCAN_ENTRY>& list)
    {
        // Clears the rest, so a shorter list does not leave entries of a longer one behind its
        // end.
        std::memset(presetList, 0, sizeof presetList);
        for (size_t i = 0; i < list.size(); ++i)
            presetList[i] = list[i];
        presetCount = static_cast<int>(list.size());
    }

    // Like Open without WPS, but the wizard begins with the preset survey, so names can be looked
    // up without a scan.
    void OpenWithList(const char* model)
    {
        ztest::Setting("ModelName", model);
        ztest::Setting("WPS", "");
        ztest::Setting("FirstRun", "No");
        Adapter(kNetworks);
        wiz = Make();
        // Copies the whole array byte by byte, so m_ScanList must have the same entry type and at
        // least 255 entries. It has to be filled before Create.
        std::memcpy(wiz->m_ScanList, presetList, sizeof presetList);
        wiz->m_nScanCount = presetCount;
        ASSERT_TRUE(wiz->Create(IDD_CONNECTION_WIZARD, nullptr));
        wiz->ShowWindow(SW_SHOW);
        ztest::Pump();
    }

    // The same edit box takes the network name, the WEP key and the passphrase, depending on the
    // page. Setting the text from code is not held back by the box's length limit, which applies
    // to typing only.
    void Type(const char* text) { wiz->m_edtName.SetWindowText(text); }

    // Goes from page 6 to the running push-button page.
    void StartPushButton()
    {
        ASSERT_EQ(wiz->m_nPage, 6);
        // Both buttons are set by hand, because checking one from code does not clear the other as
        // a click would.
        wiz->m_rbFirst.SetCheck(BST_UNCHECKED);
        wiz->m_rbSecond.SetCheck(BST_CHECKED);
        // The second choice leads to page 8, which only offers the push button; the session itself
        // starts with OnPushButton and shows page 10.
        wiz->OnOK();
        ASSERT_EQ(wiz->m_nPage, 8);
        wiz->OnPushButton();
        ASSERT_EQ(wiz->m_nPage, 10);
    }

    // False after ten seconds without reaching the page. It watches the page number only, so
    // controls should be checked after it returns.
    bool WaitPage(int page)
    {
        return ztest::WaitFor([&] { return wiz->m_nPage == page; }, 10000);
    }

    // Declared first, so it is destroyed last, after the other members.
    TestDir dir;
    TestWizard* wiz = nullptr;
    SCAN_ENTRY presetList[255]{};
    int presetCount = 0;
};

}  // namespace

// --- The manual road ----------------------------------------------------------

TEST_F(WizardWindow, TypedNameOfAPskNetworkThenPassphrase)
{
    // The nameless entry comes first and has the strongest signal, yet the profile must be filled
    // from the third entry, found by its name.
    Preset({Entry("", 9, 99, 0, 0, 0), Entry("Lobby", 1, 30, 0, 0, 0), Entry("Office", 2, 90, 3, 7, 5)});
    OpenWithList("QNA-208A1");
    ASSERT_EQ(wiz->m_nPage, 1);
    EXPECT_EQ(ControlText(wiz, IDC_WIZ_HEADING), "Get Connected!");
    EXPECT_TRUE(Visible(wiz, IDC_WIZ_SCAN));
    EXPECT_FALSE(Enabled(wiz, IDC_WIZ_BACK));

    // An empty name is refused with a message, and the wizard stays on page 1.
    Type("");
    wiz->OnOK();
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, "Please enter your network name!(SSID)");
    EXPECT_EQ(g_boxes[0].caption, "Norvane wizard");
    EXPECT_EQ(g_boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
    EXPECT_EQ(wiz->m_nPage, 1);

    // Security 3 leads to the passphrase page 4, where the WEP key index has no use and stays
    // hidden.
    Type("Office");
    wiz->OnOK();
    ASSERT_EQ(wiz->m_nPage, 4);
    EXPECT_EQ(ControlText(wiz, IDC_WIZ_HEADING), "Security!");
    EXPECT_FALSE(Visible(wiz, IDC_WIZ_KEYINDEX));
    // 64 leaves room for a raw WPA key in hex digits; a passphrase has at most 63 characters.
    EXPECT_EQ(wiz->m_edtName.SendMessage(EM_GETLIMITTEXT), 64);

    // Seven characters, one below the WPA minimum of eight. This gets the information icon, while
    // the next error gets the exclamation icon.
    Type("1234567");
    wiz->OnOK();
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[1].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(wiz->m_nPage, 4);
    // At 64 characters the text can only be a raw key, so each one must be a hex digit; the z at
    // index 3 spoils it.
    std::string nonHex(64, 'a');
    nonHex[3] = 'z';
    Type(nonHex.c_str());
    wiz->OnOK();
    ASSERT_EQ(g_boxes.size(), 3u);
    EXPECT_EQ(g_boxes[2].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));

    Type("office-passphrase");
    wiz->OnOK();
    ASSERT_EQ(wiz->m_nPage, 5);
    EXPECT_EQ(ControlText(wiz, IDOK), "Finish");
    // The profile is ready on arrival at page 5, before Finish is pressed.
    EXPECT_EQ(wiz->m_bProfileReady, 1);
    EXPECT_EQ(ztest::ReadKey("CheckWizardNull"), "Yes");
    wiz->OnOK();
    EXPECT_EQ(wiz->m_nEndResult, IDOK);
    EXPECT_STREQ(wiz->m_Profile.szSSID, "Office");
    // The channel and the two security values below are those of the preset entry, not defaults.
    EXPECT_EQ(wiz->m_Profile.nChannel, 5);
    EXPECT_EQ(wiz->m_Profile.nEncryption, 3);
    EXPECT_EQ(wiz->m_Profile.nAuthentication, 7);
    EXPECT_STREQ(wiz->m_Profile.szPassphrase, "office-passphrase");
}

TEST_F(WizardWindow, NameInAnotherCaseIsNotFound)
{
    // Only "Office" is known, so the lower-case name typed below must miss it and lead to the list
    // on page 2.
    Preset({Entry("Office", 2, 90, 3, 7, 5)});
    OpenWithList("QNA-201");
    Type("office");
    wiz->OnOK();
    ASSERT_EQ(wiz->m_nPage, 2);
    EXPECT_EQ(wiz->m_bFound, 0);
    EXPECT_NE(ControlText(wiz, IDC_WIZ_BODY).find("Wireless Network not found!"), std::string::npos);
    EXPECT_TRUE(Visible(wiz, IDC_WIZ_LIST));
    // The qualified name calls the count of the base list control itself.
    EXPECT_EQ(wiz->m_List.CListCtrl::GetItemCount(), 1);
}

TEST_F(WizardWindow, WepKeyChecksAndFields)
{
    // Security 1 leads to the WEP page 3, where the key index is shown and open authentication is
    // preselected.
    Preset({Entry("Basement", 3, 60, 1, 0, 10)});
    OpenWithList("QNA-201");
    Type("Basement");
    wiz->OnOK();
    ASSERT_EQ(wiz->m_nPage, 3);
    EXPECT_TRUE(Visible(wiz, IDC_WIZ_KEYINDEX));
    EXPECT_EQ(wiz->m_rbOpen.GetCheck(), BST_CHECKED);

    // 16 fits neither 5 or 13 characters nor 10 or 26 hex digits, so the length alone is refused.
    Type("abcdefghijklmnop");  // 16 characters without WEP152
    wiz->OnOK();
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].text.find("40 bits or 104 bits"), std::string::npos);
    EXPECT_NE(g_boxes[0].text.find("5  or 13"), std::string::npos);
    // 26 hex digits of 4 bits each make the 104 bits that the message names.
    EXPECT_EQ(wiz->m_edtName.SendMessage(EM_GETLIMITTEXT), 26);
    // The right length, but the G at the end is no hex digit, so a second message appears and the
    // page stays.
    Type("0123456789abcdefABCDEF012G");
    wiz->OnOK();
    EXPECT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(wiz->m_nPage, 3);

    Type("0123456789abcdefABCDEF0123");
    // Selection 2 is the third entry in the box. It comes out as nDefaultKey 2, while the key text
    // is found at szWEPKey[3].
    wiz->m_cbKeyIndex.SetCurSel(2);
    wiz->m_rbOpen.SetCheck(BST_UNCHECKED);
    wiz->m_rbShared.SetCheck(BST_CHECKED);
    wiz->OnOK();
    ASSERT_EQ(wiz->m_nPage, 5);
    EXPECT_EQ(wiz->m_Profile.nEncryption, 1);
    EXPECT_EQ(wiz->m_Profile.nKeyType, 1);
    // 104 bits of key plus the 24-bit initialisation vector of WEP give the usual figure of 128.
    EXPECT_EQ(wiz->m_Profile.nKeyLength, 128);
    EXPECT_EQ(wiz->m_Profile.nDefaultKey, 2);
    EXPECT_EQ(wiz->m_Profile.nAuthentication, 1);
    EXPECT_STREQ(wiz->m_Profile.szWEPKey[3], "0123456789abcdefABCDEF0123");
}

TEST_F(WizardWindow, ScanThenSortedListMapsTheSelectedRow)
{
    Open("QNA-208A1", kNetworks);
    ASSERT_EQ(wiz->m_nPage, 1);
    // The scan handler returns with the list filled, so the page can be checked without waiting.
    wiz->OnScan();
    ASSERT_EQ(wiz->m_nPage, 2);
    ASSERT_EQ(wiz->m_List.CListCtrl::GetItemCount(), 4);
    // Every row's cells belong to one survey entry.
    for (int r = 0; r < 4; ++r) {
        const std::string ssid = static_cast<const char*>(wiz->m_List.GetItemText(r, 0));
        // Row r on screen and entry r of m_VisibleList must describe the same network, since the
        // selection is later resolved by row.
        const SCAN_ENTRY& e = wiz->m_VisibleList[r];
        EXPECT_EQ(ssid, e.szSSID);
        EXPECT_EQ(static_cast<const char*>(wiz->m_List.GetItemText(r, 1)), std::to_string(e.nSignal) + "%");
    }
    // Sorted by signal, strongest first: Office 90, Attic 75, Basement 60, Lobby 30.
    wiz->m_List.SortItems(1, FALSE);
    ASSERT_EQ(std::string(static_cast<const char*>(wiz->m_List.GetItemText(0, 0))), "Office");
    // Row 2 is the third strongest, Basement with 60. The selection mark is set separately below,
    // because changing an item's state from code does not move it.
    wiz->m_List.SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    wiz->m_List.SendMessage(LVM_SETSELECTIONMARK, 0, 2);
    wiz->OnOK();
    EXPECT_STREQ(wiz->m_Profile.szSSID, "Basement");
    // Basement has security 1, so its choice goes on to the WEP page and not to the end.
    EXPECT_EQ(wiz->m_nPage, 3);
    EXPECT_EQ(wiz->m_Profile.nEncryption, 1);
}

TEST_F(WizardWindow, ListWithoutSelectionGivesTheDefaultNetwork)
{
    Open("QNA-201", kNetworks);
    wiz->OnScan();
    ASSERT_EQ(wiz->m_nPage, 2);
    // Nothing is selected in the list, so the wizard falls back to an open network with a fixed
    // name and skips the key pages.
    wiz->OnOK();
    EXPECT_EQ(wiz->m_nPage, 5);
    EXPECT_STREQ(wiz->m_Profile.szSSID, "norvane");
    EXPECT_EQ(wiz->m_Profile.nEncryption, 0);
    EXPECT_EQ(wiz->m_Profile.nAuthentication, 0);
    EXPECT_EQ(wiz->m_Profile.nNetworkMode, 1);
}

TEST_F(WizardWindow, FirstRunOnXpSp2AsksAboutZeroConfiguration)
{
    ztest::Setting("ModelName", "QNA-203");
    ztest::Setting("WPS", "");
    ztest::Setting("FirstRun", "Yes");
    Adapter(kNetworks);
    wiz = Make();
    // Version 5.1 is Windows XP. It has to be set between Make and Create, because the first page
    // is chosen during creation; for that reason this case does not use Open.
    wiz->m_OSVersion = COSVersion(5, 1, "Service Pack 2");
    ASSERT_TRUE(wiz->Create(IDD_CONNECTION_WIZARD, nullptr));
    ASSERT_EQ(wiz->m_nPage, 0);
    // The first-run mark is used up by creating the window, before the question has been answered.
    EXPECT_EQ(ztest::ReadKey("FirstRun"), "No");
    EXPECT_FALSE(Enabled(wiz, IDCANCEL));
    EXPECT_EQ(ControlText(wiz, IDC_WIZ_FIRST), "Yes (Recommended)");
    // Keeps the preselected answer, the recommended "Yes", which is then stored under "UseWZC".
    wiz->OnOK();
    EXPECT_EQ(wiz->m_nPage, 1);
    EXPECT_EQ(ztest::ReadKey("UseWZC"), "Yes");
}

TEST_F(WizardWindow, ExitOnAFailurePageDuringTheFirstRunShowsInstallationComplete)
{
    Open("QNA-208A1", WpsScenario("none"), "Yes", "Yes");
    ASSERT_EQ(wiz->m_nPage, 6);
    ASSERT_EQ(wiz->m_bFirstRun, 1);
    // Jumps straight to failure page 14 without running a session, as only the way out of it
    // matters here.
    wiz->m_nPage = 14;
    wiz->ShowPage();
    wiz->OnCancel();
    EXPECT_EQ(wiz->m_nPage, 15);
    // Cancel does not end a first run on a failure page; it leads to page 15, which can only be
    // finished.
    EXPECT_EQ(wiz->m_nEndResult, 0) << "the wizard stays open";
    EXPECT_EQ(ControlText(wiz, IDOK), "Finish");
    EXPECT_EQ(ControlText(wiz, IDCANCEL), "Cancel");
    EXPECT_FALSE(Enabled(wiz, IDCANCEL));
    EXPECT_EQ(wiz->m_bProfileReady, 0) << "no network came out of this run";
}

// --- The hand-over key --------------------------------------------------------

TEST_F(WizardWindow, HandOverKeyEndsAQuickFinishModelAtOnce)
{
    // All four values are present, which is what lets the wizard build a complete profile without
    // asking.
    WriteHandOver({{"Ssid", "Home"}, {"Channel", "6"}, {"Sectype", "WPA2-PSK"}, {"SecKey", "abcdefghij0123456789"}});
    ztest::Setting("ModelName", "QNA-203");
    ztest::Setting("WPS", "");
    ztest::Setting("FirstRun", "No");
    Adapter(kNetworks);
    wiz = Make();
    // Runs modally without any input, so it returns only because the wizard finishes by itself. If
    // it stayed open, the case would hang here.
    EXPECT_EQ(wiz->DoModal(), IDOK);
    EXPECT_EQ(wiz->m_bProfileReady, 1);
    EXPECT_STREQ(wiz->m_Profile.szSSID, "Home");
    // Channel "6" in the key becomes 5 in the profile, which counts channels from 0.
    EXPECT_EQ(wiz->m_Profile.nChannel, 5);
    EXPECT_EQ(wiz->m_Profile.nAuthentication, 7);
    EXPECT_EQ(wiz->m_Profile.nEncryption, 3);
    EXPECT_STREQ(wiz->m_Profile.szPassphrase, "abcdefghij0123456789");
    // A key that was taken over is removed, so the next start does not apply it again.
    EXPECT_FALSE(HandOverPresent());
}

TEST_F(WizardWindow, IncompleteOrUnusableHandOverKeys)
{
    // Without "SecKey": nothing taken over, the key stays for a later start.
    WriteHandOver({{"Ssid", "Home"}, {"Channel", "6"}, {"Sectype", "WPA2-PSK"}});
    Open("QNA-203", kNetworks);
    EXPECT_EQ(wiz->m_bHandOver, 0);
    EXPECT_EQ(wiz->m_nPage, 1);
    EXPECT_STREQ(wiz->m_Profile.szSSID, "");
    EXPECT_TRUE(HandOverPresent());
    // Destroys only the window; the same object is created again below, with settings and adapter
    // unchanged.
    wiz->DestroyWindow();

    // A channel no adapter has: refused and removed.
    WriteHandOver({{"Ssid", "Home"}, {"Channel", "99"}, {"Sectype", "Disable"}, {"SecKey", ""}});
    ASSERT_TRUE(wiz->Create(IDD_CONNECTION_WIZARD, nullptr));
    EXPECT_EQ(wiz->m_bHandOver, 0);
    EXPECT_EQ(wiz->m_nPage, 1);
    // An unusable key is removed, unlike the incomplete one above, which stays.
    EXPECT_FALSE(HandOverPresent());
}

// --- WPS: the polling road ----------------------------------------------------

TEST_F(WizardWindow, PollingPushButtonSuccessStoresAppliesAndRestarts)
{
    // A stored profile of the same name is overwritten, not doubled.
    ztest::StoreProfiles({{"Other", ztest::OpenProfile("Other")}, {"WpsNet", ztest::OpenProfile("WpsNet")}}, 1);
    Open("QNA-208A1", WpsScenario("success"), "Yes");
    EXPECT_EQ(ztest::CountCalls("API_SetData"), 1);
    StartPushButton();
    EXPECT_EQ(ControlText(wiz, IDOK), "Finish");
    // Finish carries its final label from the start but stays disabled until the session is done.
    EXPECT_FALSE(Enabled(wiz, IDOK));
    ASSERT_TRUE(ztest::WaitFor([&] { return wiz->m_bWPSDone == 1; }, 10000));
    EXPECT_EQ(wiz->m_nPage, 10);
    EXPECT_TRUE(Enabled(wiz, IDOK));
    // After success the network is already stored and applied, so Cancel is no longer offered.
    EXPECT_FALSE(Enabled(wiz, IDCANCEL));
    EXPECT_EQ(ControlText(wiz, IDC_WIZ_TEXT), "Connection Established");
    EXPECT_EQ(wiz->m_bProfileReady, 1);
    EXPECT_STREQ(wiz->m_Profile.szSSID, "WpsNet");
    EXPECT_EQ(wiz->m_Profile.nTxPower, 5);
    EXPECT_GE(ztest::CountCalls("API_SetSSID"), 1) << "applied for its model";
    EXPECT_GE(ztest::CountCalls("API_WPSStop"), 1);
    // The service is switched off and then on again, exactly once for the whole run.
    const std::vector<std::pair<std::string, int>> restart = {{"ar5416", 0}, {"ar5416", 1}};
    EXPECT_EQ(g_restarts, restart);
    // A separate store object reads Set.dll afresh, so the checks see what was written to the file
    // and not the wizard's memory.
    CProfileStore store;
    store.SetIniFileName(".\\Set.dll");
    CStringArray names;
    EXPECT_EQ(store.LoadProfileNames(names), 2);
    // Positions count from 1, and the network keeps its old place 2 among two profiles, which
    // shows that it was overwritten.
    EXPECT_EQ(store.FindProfile("WpsNet"), 2);
    EXPECT_EQ(store.GetCurrentProfile(), 2);
    wiz->OnOK();
    EXPECT_EQ(wiz->m_nEndResult, IDOK);
}

// With 99 profiles stored the new network cannot be kept: the wizard applies
// nothing and says why, instead of connecting to a network no profile holds.
TEST_F(WizardWindow, PollingSuccessWithAFullStoreAppliesNothingAndSaysSo)
{
    // Fills every place from 1 to 99 with a name only. The count written below must agree with
    // kMaxProfiles.
    for (int i = 1; i <= CProfileStore::kMaxProfiles; ++i) {
        const std::string section = "Profile-" + std::to_string(i), name = "net" + std::to_string(i);
        WritePrivateProfileStringA(section.c_str(), "Profile Name", name.c_str(), ".\\Set.dll");
    }
    ztest::Setting("Profile Number", "99");
    Open("QNA-208A1", WpsScenario("success"), "Yes");
    StartPushButton();
    // The session itself succeeds and counts as done; what fails is only the keeping of its
    // result.
    ASSERT_TRUE(ztest::WaitFor([&] { return wiz->m_bWPSDone == 1; }, 10000));
    EXPECT_EQ(ztest::CountCalls("API_SetSSID"), 0);
    EXPECT_EQ(ztest::ReadKey("Profile Number"), "99");
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, "The profile list is full. Please delete a profile first.");
    EXPECT_EQ(g_boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_EQ(wiz->m_bProfileReady, 0) << "nothing for the caller to apply or store again";
    wiz->OnOK();
}

TEST_F(WizardWindow, PollingSuccessDuringTheFirstRunLeadsToInstallationComplete)
{
    Open("QNB-301", WpsScenario("success"), "Yes", "Yes");
    StartPushButton();
    ASSERT_TRUE(ztest::WaitFor([&] { return wiz->m_bWPSDone == 1; }, 10000));
    // In a first run success shows page 100 instead of 10, and Finish leads on to page 15 instead
    // of closing the wizard.
    EXPECT_EQ(wiz->m_nPage, 100);
    wiz->OnOK();
    EXPECT_EQ(wiz->m_nPage, 15);
    EXPECT_EQ(ControlText(wiz, IDC_WIZ_TEXT), "Installation Complete");
    const std::vector<std::pair<std::string, int>> restart = {{"ar5211", 0}, {"ar5211", 1}};
    EXPECT_EQ(g_restarts, restart);
}

TEST_F(WizardWindow, PollingTimeOutFailsAfterTheCountDownAndRetrySucceeds)
{
    Open("QNA-201", WpsScenario("timeout"), "Yes");
    StartPushButton();
    ASSERT_TRUE(WaitPage(13));
    // The failure page appears only when the count-down has run out, not at the moment the session
    // times out.
    EXPECT_EQ(wiz->m_iCountTime, 0);
    EXPECT_FALSE(Visible(wiz, IDC_WIZ_COUNT));
    EXPECT_EQ(ControlText(wiz, IDC_WIZ_BACK), "Retry");
    EXPECT_TRUE(Visible(wiz, IDC_WIZ_PICTURE));
    EXPECT_EQ(wiz->m_bProfileReady, 0);

    XPSIM_Command("wps outcome=success");
    // On a failure page the Back button is labelled Retry and starts the session again on page 10.
    wiz->OnBack();
    EXPECT_EQ(wiz->m_nPage, 10);
    ASSERT_TRUE(ztest::WaitFor([&] { return wiz->m_bWPSDone == 1; }, 10000));
    EXPECT_EQ(wiz->m_nPage, 10);
    EXPECT_STREQ(wiz->m_Profile.szSSID, "WpsNet");
    // This model goes through failure and retry without any service restart, unlike the two
    // polling cases above that expect one.
    EXPECT_TRUE(g_restarts.empty());
}

TEST_F(WizardWindow, PollingRetryDoesNotSeeThePreviousRunsStatus)
{
    Open("QNA-201", WpsScenario("fail"), "Yes");
    StartPushButton();
    ASSERT_TRUE(WaitPage(13));
    // The library reports nothing for the new session: the failed run's
    // last text must not fail it at once.
    XPSIM_Command("wps outcome=none");
    wiz->OnBack();
    ASSERT_EQ(wiz->m_nPage, 10);
    // Starting from 120, a count below 100 means that more than 20 ticks have passed without the
    // old failure being taken for a new one.
    ASSERT_TRUE(ztest::WaitFor([&] { return wiz->m_iCountTime < 100; }, 10000));
    EXPECT_EQ(wiz->m_nPage, 10);
}

TEST_F(WizardWindow, PollingFailureOfAPinSession)
{
    Open("QNA-203", WpsScenario("fail"), "Yes");
    ASSERT_EQ(wiz->m_nPage, 6);
    wiz->m_rbFirst.SetCheck(BST_UNCHECKED);
    wiz->m_rbSecond.SetCheck(BST_CHECKED);
    wiz->OnOK();
    ASSERT_EQ(wiz->m_nPage, 8);
    wiz->OnBack();
    ASSERT_EQ(wiz->m_nPage, 6);  // back to where page 8 came from
    // Puts the wizard on page 7 as if it had come back from page 9; ShowPage must then preselect
    // the second choice, the one that leads to the PIN.
    wiz->m_nPage = 7;
    wiz->m_nPrevPage = 9;
    wiz->ShowPage();
    EXPECT_EQ(wiz->m_rbSecond.GetCheck(), BST_CHECKED);
    wiz->OnOK();
    ASSERT_EQ(wiz->m_nPage, 9);
    EXPECT_EQ(std::string(wiz->m_strPIN), "12345670");
    EXPECT_EQ(ControlText(wiz, IDC_WIZ_TEXT), "12345670");
    wiz->OnOK();
    ASSERT_EQ(wiz->m_nPage, 12);
    EXPECT_EQ(ControlText(wiz, IDC_WIZ_TEXT), "Establishing Connection\nPIN:12345670");
    // The call is counted together with its argument, so the PIN shown on the page must be the one
    // given to the library.
    EXPECT_EQ(ztest::CountCalls("API_SetPinJoin(\"12345670\")"), 1);
    // A failed PIN session ends on page 14, whereas a failed push-button session ends on page 13.
    ASSERT_TRUE(WaitPage(14));
    EXPECT_EQ(wiz->m_bProfileReady, 0) << "a PIN page is no result";
    EXPECT_GE(ztest::CountCalls("API_WPSStop"), 1) << "the pair stops a failed session";
    // Without this check the loop below would pass even if nothing had been traced at all.
    EXPECT_FALSE(g_traces.empty());
    for (const std::string& line : g_traces)
        EXPECT_EQ(line.find("12345670"), std::string::npos) << "a trace carries the PIN: " << line;
    // Retry reuses the PIN of the first attempt.
    XPSIM_ClearCallLog();
    wiz->OnBack();
    EXPECT_EQ(wiz->m_nPage, 12);
    EXPECT_EQ(std::string(wiz->m_strPIN), "12345670");
    // The log was cleared before the retry, so 0 means that no new PIN was fetched for it.
    EXPECT_EQ(ztest::CountCalls("API_GetPin"), 0);
}

TEST_F(WizardWindow, ExitDuringARunStopsItAndRestartsTheAdapter)
{
    Open("QNA-206A1", WpsScenario("none"), "Yes");
    StartPushButton();
    // Leaves only the calls made by Cancel in the log, so the exact count of one stop is
    // meaningful.
    XPSIM_ClearCallLog();
    wiz->OnCancel();
    EXPECT_EQ(wiz->m_nEndResult, IDCANCEL);
    EXPECT_EQ(ztest::CountCalls("API_WPSStop"), 1);
    EXPECT_EQ(wiz->m_bIgnoreComplete, 1);
    // Breaking off a running session restarts the service in the same order as success does: off,
    // then on.
    const std::vector<std::pair<std::string, int>> restart = {{"ar5416", 0}, {"ar5416", 1}};
    EXPECT_EQ(g_restarts, restart);
    // The status thread has stopped with the run: no tick reaches the wizard.
    const int count = wiz->m_iCountTime;
    ::Sleep(50);
    ztest::Pump();
    EXPECT_EQ(wiz->m_iCountTime, count);
}

// --- WPS: the notification road -----------------------------------------------

TEST_F(WizardWindow, NotificationSuccessStoresWithoutApplying)
{
    Open("QNA-204", WpsScenario("success"), "Yes");
    // This call marks the notification road for the model; from here on, results arrive as
    // messages.
    EXPECT_EQ(ztest::CountCalls("API_InitializeEX"), 1);
    StartPushButton();
    ASSERT_TRUE(ztest::WaitFor([&] { return wiz->m_bWPSDone == 1; }, 10000));
    EXPECT_EQ(wiz->m_nPage, 10);
    EXPECT_EQ(wiz->m_bProfileReady, 1);
    EXPECT_TRUE(Enabled(wiz, IDOK));
    EXPECT_FALSE(Enabled(wiz, IDCANCEL));
    // The profile is stored and reported ready, but the wizard itself neither connects to the
    // network nor restarts the service.
    EXPECT_EQ(ztest::CountCalls("API_SetSSID"), 0);
    EXPECT_TRUE(g_restarts.empty());
    CProfileStore store;
    store.SetIniFileName(".\\Set.dll");
    CStringArray names;
    EXPECT_EQ(store.LoadProfileNames(names), 1);
    // The store was empty before, so the new profile takes position 1.
    EXPECT_EQ(store.FindProfile("WpsNet"), 1);
}

TEST_F(WizardWindow, NotificationTimeOutWaitsForTheCountDown)
{
    Open("QNA-202", WpsScenario("timeout"), "Yes");
    StartPushButton();
    ASSERT_TRUE(WaitPage(13));
    // This road counts in m_iWPSCount, while the polling road uses m_iCountTime.
    EXPECT_EQ(wiz->m_iWPSCount, 0) << "the failure came with the end of the count-down";
    EXPECT_EQ(ControlText(wiz, IDC_WIZ_COUNT), "0");
    EXPECT_EQ(wiz->m_bProfileReady, 0);
}

TEST_F(WizardWindow, NotificationOverlapFailsAtOnceAndStopsTheTimer)
{
    Open("QNA-204", WpsScenario("multi_pbc"), "Yes");
    // Set after Open, since Make chose 2, and before the session starts its timer. With a second
    // per tick, 120 ticks would take two minutes, far beyond the ten seconds of WaitPage.
    wiz->m_nTimerPeriod = 1000;  // the overlap must not wait for the count-down
    StartPushButton();
    ASSERT_TRUE(WaitPage(13));
    // Few ticks can have passed within the wait, so a count above 100 shows that the overlap
    // itself caused the failure.
    EXPECT_GT(wiz->m_iWPSCount, 100);
    // Matches the call by its first argument only; whatever follows the comma is left open.
    EXPECT_GE(ztest::CountCalls("API_SetData(4,"), 1) << "the failure page stops the session";
    // A late completion of the failed run changes nothing.
    int code = 2;
    // SendMessage returns only after the message was handled, so passing the address of a local
    // variable works here.
    wiz->SendMessage(WM_APP, 2001, reinterpret_cast<LPARAM>(&code));
    code = 3;
    wiz->SendMessage(WM_APP, 2001, reinterpret_cast<LPARAM>(&code));
    EXPECT_EQ(wiz->m_nPage, 13);
    EXPECT_EQ(wiz->m_bWPSDone, 0);
    const int left = wiz->m_iWPSCount;
    ::Sleep(30);
    ztest::Pump();
    EXPECT_EQ(wiz->m_iWPSCount, left) << "the run's timer has stopped";
}

TEST_F(WizardWindow, NotificationRetryAfterFailureDuringTheFirstRun)
{
    Open("QNA-204", WpsScenario("fail"), "Yes", "Yes");
    StartPushButton();
    // During a first run the push-button failure page is 11 instead of 13.
    ASSERT_TRUE(WaitPage(11));
    EXPECT_TRUE(Visible(wiz, IDC_WIZ_COUNT)) << "page 11 keeps the count-down label";
    XPSIM_Command("wps outcome=success");
    // The retry returns to the ordinary session page 10, and here success stays on it although the
    // first run is not over.
    wiz->OnBack();
    EXPECT_EQ(wiz->m_nPage, 10);
    ASSERT_TRUE(ztest::WaitFor([&] { return wiz->m_bWPSDone == 1; }, 10000));
    EXPECT_EQ(wiz->m_nPage, 10);
}

// --- What the pages show ------------------------------------------------------

TEST_F(WizardWindow, PagesShowBackgroundAndResultPictures)
{
    Open("QNA-208A1", WpsScenario("success"), "Yes");
    ::SetWindowPos(wiz->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    ztest::Pump();
    // The model's background at the top left of the client area.
    for (POINT p : {POINT{10, 10}, POINT{510, 405}})
        EXPECT_TRUE(gui::Near(gui::PixelOf(wiz->m_hWnd, p.x, p.y), gui::ResourcePixel(278, p.x, p.y), 8))
            << p.x << "," << p.y;
    EXPECT_EQ(ControlText(wiz, IDC_WIZ_HEADING), "Get Connected!");

    StartPushButton();
    ASSERT_TRUE(ztest::WaitFor([&] { return wiz->m_bWPSDone == 1; }, 10000));
    // The card success picture at 180,200: its green ring left of the centre.
    EXPECT_TRUE(gui::Near(gui::PixelOf(wiz->m_hWnd, 180 + 194, 200 + 55), RGB(30, 150, 60), 8));
    // Removes the first window from the screen, so its pixels cannot be mistaken for those of the
    // next wizard.
    wiz->DestroyWindow();

    Open("QNA-201", WpsScenario("fail"), "Yes");
    ::SetWindowPos(wiz->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    StartPushButton();
    ASSERT_TRUE(WaitPage(13));
    // Reaching the page only changes the number; the pump lets the failure picture be painted
    // before the pixel is read.
    ztest::Pump();
    // The failure picture's red ring.
    EXPECT_TRUE(gui::Near(gui::PixelOf(wiz->m_hWnd, 180 + 194, 200 + 55), RGB(200, 40, 40), 8));
}

TEST_F(WizardWindow, SubBrandColoursAndProductName)
{
    Open("QHE502", kNetworks);
    EXPECT_EQ(wiz->m_clrBk, RGB(241, 241, 241));
    // Goes straight to the closing page, whose text depends on the model and needs no finished
    // profile.
    wiz->m_nPage = 5;
    wiz->ShowPage();
    const std::string body = ControlText(wiz, IDC_WIZ_BODY);
    EXPECT_NE(body.find("information into Casavo QHE502."), std::string::npos) << body;
}

TEST_F(WizardWindow, TitleFromTheNetworksPageWpsButton)
{
    ztest::Setting("ModelName", "QNA-208A1");
    ztest::Setting("WPS", "Yes");
    Adapter(WpsScenario("none"));
    wiz = Make();
    // Must be set between Make and Create, because it decides the first page; Open would leave no
    // room for it.
    wiz->m_bStartWPS = 1;
    ASSERT_TRUE(wiz->Create(IDD_CONNECTION_WIZARD, nullptr));
    // The wizard skips the earlier pages and opens at the choice of WPS method, with the first
    // method preselected.
    EXPECT_EQ(wiz->m_nPage, 7);
    CString title;
    wiz->GetWindowText(title);
    EXPECT_EQ(std::string(title), "Norvane Wi-Fi Protected Setup");
    EXPECT_EQ(wiz->m_rbFirst.GetCheck(), BST_CHECKED);
    // No page came before this one, so there is nothing to go back to.
    EXPECT_FALSE(Enabled(wiz, IDC_WIZ_BACK));
}
