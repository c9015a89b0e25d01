// The networks and profiles pages under Wine against the XP adapter library
// stand-in: the survey list, Connect for each kind of network, the profile
// drop-down and Activate, and the profiles page's commands; what reaches the
// library is read from its call log, what is stored from .\Set.dll.
#include "PagesTestSupport.h"
#include "core/ProfileStore.h"
#include "pages/NetworksPage.h"
#include "pages/PageIds.h"
#include "pages/ProfilesPage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pt;

namespace {

// The expected values in the tests below are taken from this text, so a change here has to be
// carried over to them. For example, Cafe's signal of 57 must appear as "57%", and its lower-case
// address must appear in upper case. The networks differ in security and auth so that Connect
// meets open, keyed and refused ones, and the entry with an empty name is one of those refused.
const char kScenario[] = R"(
[adapter]
plugged = 1
mac = 02:0D:88:1A:2B:3C
region = 10
log_secrets = 1

[network]
ssid = Lobby
bssid = 00:11:22:aa:bb:01
signal = 80
channel = 1
security = 0
auth = 0

[network]
ssid = Cafe
bssid = 00:11:22:aa:bb:02
signal = 57
channel = 6
security = 1
auth = 0
key = abcde

[network]
ssid = Home
bssid = 00:11:22:aa:bb:03
signal = 71
channel = 11
security = 3
auth = 7
key = correct horse

[network]
ssid = Shop
bssid = 00:11:22:aa:bb:04
signal = 40
channel = 3
security = 2
auth = 4
key = shopping list

[network]
ssid = Corp
bssid = 00:11:22:aa:bb:05
signal = 66
channel = 19
security = 3
auth = 6

[network]
ssid =
bssid = 00:11:22:aa:bb:06
signal = 30
channel = 9
security = 3
auth = 7

[network]
ssid = Party
bssid = 02:11:22:aa:bb:07
type = 2
signal = 20
channel = 11
security = 0
auth = 0
)";

// A top-level window that holds a page as the main window does.
class Host {
public:
    Host()
    {
        m_wnd.CreateEx(0, "STATIC", "host", WS_POPUP | WS_VISIBLE, CRect(0, 0, 560, 320), nullptr, 0);
    }
    // In the tests the page is declared after its host, so an early return from a failed ASSERT
    // destroys the page object before this window goes.
    ~Host() { m_wnd.DestroyWindow(); }
    CWnd* Wnd() { return &m_wnd; }

private:
    CWnd m_wnd;
};

class Pages : public PageTest {
protected:
    // The base class runs first, so the boxes, steps and model settings are fresh before the
    // scenario loads. A failed load is fatal here, and GoogleTest then skips the test body.
    // Clearing the log last keeps set-up calls out of the counts.
    void SetUp() override
    {
        PageTest::SetUp();
        ASSERT_EQ(XPSIM_LoadScenarioText(kScenario), 1);
        XPSIM_ClearCallLog();
    }

    // The survey row of an SSID.
    static int RowOf(CNetworksPage& page, const char* ssid)
    {
        // The comparison is exact and the first match wins, so an empty ssid finds the row whose
        // name cell is empty.
        for (int i = 0; i < ListCount(page.m_List.m_hWnd); ++i)
            if (ListText(page.m_List.m_hWnd, i, 0) == ssid)
                return i;
        return -1;
    }

    // Connects to the network of ssid, answering a key dialog with key
    // (cancelling it when key is null).
    static void ConnectTo(CNetworksPage& page, const char* ssid, const char* key = nullptr, bool* asked = nullptr)
    {
        const int row = RowOf(page, ssid);
        // A fatal assertion leaves only the function it stands in. If the row is missing, the
        // calling test goes on with nothing connected and *asked untouched, which is why callers
        // set their flag beforehand.
        ASSERT_GE(row, 0) << ssid;
        SelectListRow(page.m_List.m_hWnd, row);
        if (asked)
            *asked = false;
        // The step is queued before Connect because Connect does not return while its key dialog
        // is open; the dialog's own message loop fires the timer that runs the step. The dialog is
        // reached through the page's pointer, and the step does nothing if no such dialog exists
        // when it runs.
        Script({[&page, key, asked] {
            if (!page.m_pKeyDlg || !page.m_pKeyDlg->m_hWnd)
                return;
            if (asked)
                *asked = true;
            HWND h = page.m_pKeyDlg->m_hWnd;
            if (key) {
                SetText(h, IDC_KEY_EDIT, key);
                Command(h, IDOK);
            } else {
                Command(h, IDCANCEL);
            }
        }});
        page.Connect();
        // When no key dialog came up, the step may still be queued. It holds the caller's page and
        // asked pointer, so it must not survive into a later message loop. A timer left over from
        // it finds the queue empty and just ends.
        Steps().clear();
    }

    // Strips the arguments from log lines so that a sequence of calls can be compared by name
    // alone.
    static std::vector<std::string> Names(const std::vector<std::string>& lines)
    {
        std::vector<std::string> names;
        for (const auto& l : lines)
            names.push_back(NameOf(l));
        return names;
    }

    // Returns the profile's name and fills p with its settings. A new store object is used for the
    // read, so the answer does not come from anything the page holds, and clearing p first keeps
    // values of an earlier read from passing for stored ones. The index counts from 1.
    static CString StoredProfile(int index, PROFILE_SETTING* p)
    {
        CProfileStore store;
        store.SetIniFileName(".\\Set.dll");
        std::memset(p, 0, sizeof(*p));
        return store.ReadProfile(index, p);
    }

    // Reads the number directly from the file, not through CProfileStore, so that a test does not
    // check the store with itself. The leading ".\\" matters: given a bare file name, the Windows
    // profile functions look in the Windows directory, not the current one. A missing entry reads
    // as 0.
    static int Count()
    {
        return GetPrivateProfileIntA("Current Setting", "Profile Number", 0, ".\\Set.dll");
    }
    // The result is a profile index counted from 1, so 0 means that no current profile is
    // recorded.
    static int Current()
    {
        return GetPrivateProfileIntA("Current Setting", "Current Profile", 0, ".\\Set.dll");
    }
};

}  // namespace

// Checks the cells against the scenario after one Refresh, including the network without a name,
// which still gets a row and makes the count seven.
TEST_F(Pages, SurveyListShowsEveryNetwork)
{
    Host host;
    CNetworksPage page;
    ASSERT_TRUE(page.Create(IDD_NETWORKS_PAGE, host.Wnd()));
    EXPECT_EQ(ListCount(page.m_List.m_hWnd), 0);  // no survey before Refresh
    page.Refresh();
    HWND list = page.m_List.m_hWnd;
    ASSERT_EQ(ListCount(list), 7);
    const int cafe = RowOf(page, "Cafe");
    ASSERT_GE(cafe, 0);
    EXPECT_EQ(ListText(list, cafe, 1), "00:11:22:AA:BB:02");
    EXPECT_EQ(ListText(list, cafe, 2), "57%");
    EXPECT_EQ(ListText(list, cafe, 3), "");
    EXPECT_EQ(ListText(list, cafe, 4), "6");
    EXPECT_EQ(ListText(list, RowOf(page, "Corp"), 4), "15");  // code 19 is index 14, shown plus one
    // The open network has a single space in this column where Cafe has no text at all, and the
    // exact comparison tells the two apart.
    EXPECT_EQ(ListText(list, RowOf(page, "Lobby"), 3), " ");
    struct {
        const char* ssid;
        int image0, image3;
    } images[] = {{"Lobby", 1, -1}, {"Cafe", 1, 2}, {"Party", 1, -1}};
    for (const auto& c : images) {
        LVITEMA item{};
        // The subitem stays 0 from the initialisation, so the message returns the image of the
        // first column.
        item.mask = LVIF_IMAGE;
        item.iItem = RowOf(page, c.ssid);
        ::SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        EXPECT_EQ(item.iImage, c.image0) << c.ssid;
    }
    // Before any sort the item data equals the row number. Sorting moves the rows, and the next
    // test checks that a moved row still leads to its own network.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(page.m_List.GetItemData(i), static_cast<DWORD_PTR>(i));
    EXPECT_FALSE(Enabled(page.m_hWnd, IDC_NET_CONNECT));  // until a row is chosen
    EXPECT_TRUE(Enabled(page.m_hWnd, IDC_NET_REFRESH));
    page.DestroyWindow();
}

TEST_F(Pages, SortedListKeepsEachRowsNetworkAndCanReorderTheSurvey)
{
    Host host;
    CNetworksPage page;
    ASSERT_TRUE(page.Create(IDD_NETWORKS_PAGE, host.Wnd()));
    page.Refresh();
    page.m_List.SortItems(0, TRUE);
    std::vector<std::string> rows;
    for (int i = 0; i < ListCount(page.m_List.m_hWnd); ++i)
        rows.push_back(ListText(page.m_List.m_hWnd, i, 0));
    // If sorting had left the rows as they were, the checks below would pass even for a page that
    // confused row numbers with survey positions, so an unchanged order ends the test.
    ASSERT_NE(rows[0], "Lobby");  // the order changed
    // A row still connects to its own network after sorting.
    std::string prompt;
    // The prompt has to be copied while the dialog is open, since the step runs inside Connect and
    // the dialog is closed by the time Connect returns. The network's name in the prompt shows
    // which survey entry the page picked for the row.
    Script({[&] {
        prompt = Text(page.m_pKeyDlg->m_hWnd, IDC_KEY_PROMPT);
        Command(page.m_pKeyDlg->m_hWnd, IDCANCEL);
    }});
    SelectListRow(page.m_List.m_hWnd, RowOf(page, "Shop"));
    page.Connect();
    Steps().clear();
    EXPECT_EQ(prompt, "The network Shop requires a network key(WPA-PSK/WPA2-PSK Key)");
    // The survey follows the rows.
    page.ReorderScanList();
    // After reordering, the survey entry at position i must be the network shown in row i.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(page.m_ScanList[i].szSSID, rows[i]) << i;
    page.DestroyWindow();
}

TEST_F(Pages, ConnectForEachKindOfNetwork)
{
    const std::string refusal =
        "The access point have an advanced security settings,\nPlease add the profile manually in My Wireless Networks.";
    // The enc and auth columns are what the stored profile must hold, which is not always what the
    // survey reports: Cafe is surveyed with auth 0 but stored with 2. For cases that store nothing
    // the two are not checked. The cases share one page and one file, so their order matters: the
    // second Home runs when a Home profile already exists, and cancelling must leave the count
    // alone.
    struct Case {
        const char* ssid;
        const char* key;
        bool asks;
        bool stored;
        int enc, auth;
    } cases[] = {
        {"Lobby", nullptr, false, true, 0, 0},
        {"Cafe", "abcde", true, true, 1, 2},
        {"Shop", "shopping list", true, true, 2, 4},
        {"Home", "correct horse", true, true, 3, 7},
        {"Party", nullptr, false, true, 0, 0},
        {"Corp", nullptr, false, false, 0, 0},
        {"", nullptr, false, false, 0, 0},
        {"Home", nullptr, true, false, 0, 0},  // key dialog cancelled
    };
    Host host;
    CNetworksPage page;
    ASSERT_TRUE(page.Create(IDD_NETWORKS_PAGE, host.Wnd()));
    page.Refresh();
    // Holds the highest profile index found so far, which must equal the stored count. Lobby,
    // Cafe, Shop, Home and Party raise it to 5, and the remaining cases add nothing.
    int expectedCount = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ssid);
        // Boxes and calls of the previous case are dropped, because the checks below count from
        // zero for one network at a time.
        Boxes().clear();
        XPSIM_ClearCallLog();
        bool asked = false;
        const int before = Count();
        ConnectTo(page, c.ssid, c.key, &asked);
        EXPECT_EQ(asked, c.asks);
        if (!c.stored) {
            EXPECT_EQ(Count(), before);
            EXPECT_EQ(CountCalls("API_SetSSID"), 0);
            // Only a refusal has to show the message. The cancelled key dialog also stores
            // nothing, but it did ask, so it is left out of this check.
            if (!c.asks) {
                ASSERT_EQ(Boxes().size(), 1u);
                EXPECT_EQ(Boxes()[0].text, refusal);
                EXPECT_EQ(Boxes()[0].type, MB_OK | MB_ICONINFORMATION);
            }
            continue;
        }
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(CountCalls("API_SetSSID"), 1);
        CStringArray names;
        CProfileStore store;
        store.SetIniFileName(".\\Set.dll");
        store.LoadProfileNames(names);
        const int index = store.FindProfile(c.ssid);
        // Profile indexes start at 1, so a result of 0 or less cannot be a stored profile, and
        // reading on with it would be pointless.
        ASSERT_GT(index, 0);
        if (index > expectedCount)
            expectedCount = index;
        EXPECT_EQ(Count(), expectedCount);
        EXPECT_EQ(Current(), index);
        PROFILE_SETTING p;
        StoredProfile(index, &p);
        EXPECT_STREQ(p.szSSID, c.ssid);
        EXPECT_EQ(p.nEncryption, c.enc);
        EXPECT_EQ(p.nAuthentication, c.auth);
        // strcmp gives 0 only for Party, the network with type 2 in the scenario, so Party must be
        // stored with mode 0 and the others with mode 1.
        EXPECT_EQ(p.nNetworkMode, std::strcmp(c.ssid, "Party") ? 1 : 0);
        if (c.enc == 1) {
            EXPECT_STREQ(p.szWEPKey[0], c.key);
        }
        // Encryption 2 and 3 keep the typed key as the passphrase, while encryption 1 keeps it in
        // the first WEP slot.
        if (c.enc >= 2) {
            EXPECT_STREQ(p.szPassphrase, c.key);
        }
    }
    EXPECT_EQ(Count(), 5);
    page.DestroyWindow();
}

TEST_F(Pages, Wpa2NetworkEndToEndInTheApplyOrder)
{
    Host host;
    CNetworksPage page;
    ASSERT_TRUE(page.Create(IDD_NETWORKS_PAGE, host.Wnd()));
    page.Refresh();
    XPSIM_ClearCallLog();
    ConnectTo(page, "Home", "correct horse");
    std::vector<std::string> applied;
    // Collecting starts at the first API_SetNetworkType and ends with API_SetSSID included. Calls
    // made before the settings are applied do not matter, but an extra, lost or moved call between
    // those two makes the comparison fail.
    bool in = false;
    for (const auto& l : CallLog()) {
        const std::string n = NameOf(l);
        in = in || n == "API_SetNetworkType";
        if (in)
            applied.push_back(l);
        if (n == "API_SetSSID")
            break;
    }
    const std::vector<std::string> order = {
        "API_SetNetworkType", "API_SetEncryptionMode", "API_SetAuthenticationMode", "API_SetWPAPSKKey",
        "API_SetPreambleMode", "API_SetFragmentationThreshold", "API_SetWirelessMode", "API_SetTxRate",
        "API_SetRTSThreshold", "API_SetPowerSaveMode", "API_GetChannelPlanByCountry", "API_SetChannelPlanByCountry",
        "API_SetBeaconInterval", "API_SetHTMode", "API_SetBandwidth", "API_SetGuardInterval",
        "API_SetExtChannelMode", "API_SetMIMO", "API_SetSSID"};
    EXPECT_EQ(Names(applied), order);
    // The order check above does not stop the test, so this one guards the indexing below against
    // a log that is too short.
    ASSERT_EQ(applied.size(), order.size());
    EXPECT_EQ(applied[0], "API_SetNetworkType(1)");
    EXPECT_EQ(applied[1], "API_SetEncryptionMode(3)");
    EXPECT_EQ(applied[2], "API_SetAuthenticationMode(7)");
    EXPECT_EQ(applied[3], "API_SetWPAPSKKey(3,\"correct horse\",\"Home\")");
    EXPECT_EQ(applied.back(), "API_SetSSID(\"Home\")");
    // The wait comes before the name is read back, so that the library's pending work can finish
    // first. The buffer below holds the 32 bytes an SSID may have plus the terminator.
    XPSIM_WaitIdle(5000);
    char ssid[33] = {};
    API_GetSSID(ssid);
    EXPECT_STREQ(ssid, "Home");  // the stand-in joined with the passphrase
    // Stored in Set.dll as profile 1 and made current; the drop-down shows it.
    PROFILE_SETTING p;
    EXPECT_EQ(StoredProfile(1, &p).str(), "Home");
    EXPECT_EQ(Current(), 1);
    // A row reads as profile name, then SSID. Both are "Home" because Connect names the new
    // profile after the network.
    EXPECT_EQ(ComboRows(page.m_hWnd, IDC_NET_PROFILES), (std::vector<std::string>{"Home - Home"}));
    EXPECT_EQ(ComboSel(page.m_hWnd, IDC_NET_PROFILES), 0);
    EXPECT_TRUE(Enabled(page.m_hWnd, IDC_NET_ACTIVATE));
    page.DestroyWindow();
}

TEST_F(Pages, ConnectOverAnExistingProfileOfTheSameName)
{
    CProfileStore store;
    store.SetIniFileName(".\\Set.dll");
    // The old SSID differs from the one being connected to, so the final check can tell a
    // rewritten profile from one that was merely found. Lobby sits second of three and is not
    // current, so appending it, or leaving the current profile alone, would show up too.
    PROFILE_SETTING old{};
    std::strcpy(old.szSSID, "elsewhere");
    ASSERT_EQ(store.AddProfile(&old, "first"), 1);
    ASSERT_EQ(store.AddProfile(&old, "Lobby"), 2);
    ASSERT_EQ(store.AddProfile(&old, "third"), 3);
    store.SetCurrentProfile(1);
    Host host;
    CNetworksPage page;
    ASSERT_TRUE(page.Create(IDD_NETWORKS_PAGE, host.Wnd()));
    page.Refresh();
    ConnectTo(page, "Lobby");
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Current(), 2);
    PROFILE_SETTING p;
    EXPECT_EQ(StoredProfile(2, &p).str(), "Lobby");
    EXPECT_STREQ(p.szSSID, "Lobby");
    page.DestroyWindow();
}

TEST_F(Pages, ConnectRefusesWhenTheStoreIsFull)
{
    // A full store: the names are all the page reads of the profiles.
    for (int i = 1; i <= CProfileStore::kMaxProfiles; ++i) {
        const std::string section = "Profile-" + std::to_string(i), name = "p" + std::to_string(i);
        WritePrivateProfileStringA(section.c_str(), "Profile Name", name.c_str(), ".\\Set.dll");
    }
    // The text must agree with CProfileStore::kMaxProfiles, which the loop above and the count
    // check below use. If that limit changes, this literal has to change as well.
    WritePrivateProfileStringA("Current Setting", "Profile Number", "99", ".\\Set.dll");
    Host host;
    CNetworksPage page;
    ASSERT_TRUE(page.Create(IDD_NETWORKS_PAGE, host.Wnd()));
    page.Refresh();
    XPSIM_ClearCallLog();
    ConnectTo(page, "Lobby");
    EXPECT_EQ(Count(), CProfileStore::kMaxProfiles);
    EXPECT_EQ(CountCalls("API_SetSSID"), 0);  // nothing applied that could not be kept
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "The profile list is full. Please delete a profile first.");
    page.DestroyWindow();
}

TEST_F(Pages, ActivateAppliesTheProfileOfTheDropDown)
{
    CProfileStore store;
    store.SetIniFileName(".\\Set.dll");
    PROFILE_SETTING a{}, b{};
    std::strcpy(a.szSSID, "Lobby");
    a.nNetworkMode = 1;
    std::strcpy(b.szSSID, "Home");
    b.nNetworkMode = 1;
    b.nEncryption = 3;
    b.nAuthentication = 7;
    std::strcpy(b.szPassphrase, "correct horse");
    store.AddProfile(&a, "lobby");
    store.AddProfile(&b, "home");
    // Profile 2 is made current so that the drop-down must start on its second row. Profile
    // indexes count from 1 and rows from 0, hence the expected selection of 1.
    store.SetCurrentProfile(2);

    CStandInPageHost host;
    // The event is manual-reset and starts signalled, which stands for a present adapter. Waiting
    // on it does not reset it, so the zero-time waits below merely look at its state.
    host.m_hAdapterPresentEvent = ::CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // The page host is registered before the page is created and unregistered after the page's
    // window is destroyed. The host is a local object, so the registration must not outlast this
    // test.
    SetPageHost(&host);
    Host window;
    CNetworksPage page;
    ASSERT_TRUE(page.Create(IDD_NETWORKS_PAGE, window.Wnd()));
    EXPECT_EQ(ComboRows(page.m_hWnd, IDC_NET_PROFILES), (std::vector<std::string>{"lobby - Lobby", "home - Home"}));
    EXPECT_EQ(ComboSel(page.m_hWnd, IDC_NET_PROFILES), 1);
    XPSIM_ClearCallLog();
    Command(page.m_hWnd, IDC_NET_ACTIVATE);  // right after start: the current profile
    EXPECT_EQ(CallLog().back(), "API_SetSSID(\"Home\")");
    EXPECT_EQ(Current(), 2);

    ChooseRow(page.m_hWnd, IDC_NET_PROFILES, 0);
    XPSIM_ClearCallLog();
    Command(page.m_hWnd, IDC_NET_ACTIVATE);
    EXPECT_EQ(CallLog().back(), "API_SetSSID(\"Lobby\")");
    EXPECT_EQ(Current(), 1);
    EXPECT_EQ(::WaitForSingleObject(host.m_hAdapterPresentEvent, 0), WAIT_OBJECT_0);  // set again

    // With the adapter absent the event stays reset: the reconnect thread
    // must not wake for an adapter that is not there.
    ::ResetEvent(host.m_hAdapterPresentEvent);
    Command(page.m_hWnd, IDC_NET_ACTIVATE);
    EXPECT_EQ(::WaitForSingleObject(host.m_hAdapterPresentEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    page.DestroyWindow();
    SetPageHost(nullptr);
    ::CloseHandle(host.m_hAdapterPresentEvent);
}

TEST_F(Pages, WpsButtonOnlyWithWps)
{
    for (const char* wps : {"Yes", "No", ""}) {
        // The setting is written before the page is created, and a new page is made for each
        // value, so the button's state comes from the value just written.
        WriteModel("QNA-204", wps);
        Host host;
        CNetworksPage page;
        ASSERT_TRUE(page.Create(IDD_NETWORKS_PAGE, host.Wnd()));
        const bool on = std::strcmp(wps, "Yes") == 0;
        // Visible looks at the button's own style bit, so the answer does not depend on whether
        // the page around it is being shown.
        EXPECT_EQ(Visible(page.m_hWnd, IDC_NET_WPS), on) << wps;
        EXPECT_EQ(Enabled(page.m_hWnd, IDC_NET_WPS), on) << wps;
        EXPECT_FALSE(Enabled(page.m_hWnd, IDC_NET_ACTIVATE));  // no profiles
        page.DestroyWindow();
    }
}

// --- Profiles page ------------------------------------------------------------

namespace {

// Only queues the answers; the caller must then send the command that opens the settings dialog,
// whose message loop runs the step. The step keeps the bare string pointers, so the texts must
// live until then, as literals do. It also uses the dialog pointer unchecked, so the settings
// dialog has to be the next loop that runs.
void FillSettings(CProfilesPage& page, const char* name, const char* ssid, int radio, const char* key)
{
    Script({[&page, name, ssid, radio, key] {
        HWND h = page.m_pSettingDlg->m_hWnd;
        SetText(h, IDC_SET_NAME, name);
        SetText(h, IDC_SET_SSID, ssid);
        Click(h, radio);
        SetText(h, IDC_SET_KEY, key);
        Command(h, IDOK);
    }});
}

}  // namespace

// Takes one profile through its whole life, with each stage working on what the one before left in
// the list and the file.
TEST_F(Pages, ProfileMadeModifiedActivatedAndDeleted)
{
    Host host;
    CProfilesPage page;
    ASSERT_TRUE(page.Create(IDD_PROFILES_PAGE, host.Wnd()));
    HWND h = page.m_hWnd;
    HWND list = page.m_List.m_hWnd;
    EXPECT_EQ(ListCount(list), 0);
    EXPECT_FALSE(Enabled(h, IDC_PRO_MODIFY));

    // New: stored, neither applied nor made current.
    XPSIM_ClearCallLog();
    FillSettings(page, "office", "Tom & Jerry", IDC_SET_WEP, "0123456789");
    Command(h, IDC_PRO_NEW);
    Steps().clear();
    ASSERT_EQ(ListCount(list), 1);
    EXPECT_EQ(ListText(list, 0, 0), "office - Tom & Jerry");
    EXPECT_EQ(CountCalls("API_SetSSID"), 0);
    EXPECT_EQ(Count(), 1);

    // Details of the selected row.
    SelectListRow(list, 0);
    // Setting the selection by message does not produce a mouse click, so the click notification
    // that fills the details is sent to the page by hand.
    NMHDR click{list, IDC_PRO_LIST, static_cast<UINT>(NM_CLICK)};
    ::SendMessageA(h, WM_NOTIFY, IDC_PRO_LIST, reinterpret_cast<LPARAM>(&click));
    // A static control takes a single ampersand as the mark of an underlined letter, so the page
    // doubles it for display. The list shows the name unchanged, with one.
    EXPECT_EQ(Text(h, IDC_PRO_NAME_VALUE), "Tom && Jerry");
    EXPECT_EQ(Text(h, IDC_PRO_TYPE_VALUE), "Infrastructure");
    EXPECT_EQ(Text(h, IDC_PRO_SECURITY_VALUE), "WEP");
    EXPECT_TRUE(Enabled(h, IDC_PRO_MODIFY));

    // Modify: renamed and made WPA2-PSK, written in place.
    Script({[&page] {
        HWND d = page.m_pSettingDlg->m_hWnd;
        // The old name and key must already be in the fields, which shows that Modify opens the
        // dialog on the stored profile and not on an empty one.
        EXPECT_EQ(Text(d, IDC_SET_NAME), "office");
        EXPECT_EQ(Text(d, IDC_SET_KEY), "0123456789");
        SetText(d, IDC_SET_NAME, "work");
        Click(d, IDC_SET_WPA2_PSK);
        Click(d, IDC_SET_AES);
        SetText(d, IDC_SET_KEY, "correct horse");
        Command(d, IDOK);
    }});
    Command(h, IDC_PRO_MODIFY);
    Steps().clear();
    ASSERT_EQ(ListCount(list), 1);
    EXPECT_EQ(ListText(list, 0, 0), "work - Tom & Jerry");
    // The log was last cleared before New, so this zero covers both making and modifying the
    // profile.
    EXPECT_EQ(CountCalls("API_SetSSID"), 0);  // not applied again

    // Activate: applied and made current.
    SelectListRow(list, 0);
    XPSIM_ClearCallLog();
    Command(h, IDC_PRO_ACTIVATE);
    EXPECT_EQ(CountCalls("API_SetWPAPSKKey"), 1);
    EXPECT_EQ(CallLog().back(), "API_SetSSID(\"Tom & Jerry\")");
    EXPECT_EQ(Current(), 1);

    // Delete: the list empties and the commands go off.
    SelectListRow(list, 0);
    Command(h, IDC_PRO_DELETE);
    EXPECT_EQ(ListCount(list), 0);
    EXPECT_EQ(Count(), 0);
    EXPECT_FALSE(Enabled(h, IDC_PRO_MODIFY));
    EXPECT_FALSE(Enabled(h, IDC_PRO_DELETE));
    EXPECT_FALSE(Enabled(h, IDC_PRO_ACTIVATE));
    page.DestroyWindow();
}

// Adds "a", "b" and "a" again. The third must overwrite the first in place, so two rows remain,
// "a" keeps row 0 and now carries the SSID "three".
TEST_F(Pages, NewWithAnExistingNameReplacesIt)
{
    Host host;
    CProfilesPage page;
    ASSERT_TRUE(page.Create(IDD_PROFILES_PAGE, host.Wnd()));
    FillSettings(page, "a", "one", IDC_SET_NONE, "");
    Command(page.m_hWnd, IDC_PRO_NEW);
    FillSettings(page, "b", "two", IDC_SET_NONE, "");
    Command(page.m_hWnd, IDC_PRO_NEW);
    // The key has eight characters, the shortest passphrase that WPA allows.
    FillSettings(page, "a", "three", IDC_SET_WPA2_PSK, "12345678");
    Command(page.m_hWnd, IDC_PRO_NEW);
    Steps().clear();
    HWND list = page.m_List.m_hWnd;
    ASSERT_EQ(ListCount(list), 2);
    EXPECT_EQ(ListText(list, 0, 0), "a - three");
    EXPECT_EQ(ListText(list, 1, 0), "b - two");
    EXPECT_EQ(Count(), 2);
    page.DestroyWindow();
}

TEST_F(Pages, ActivateSendsTheFirstWepKeyInEverySlot)
{
    CProfileStore store;
    store.SetIniFileName(".\\Set.dll");
    PROFILE_SETTING p{};
    std::strcpy(p.szSSID, "Cafe");
    p.nNetworkMode = 1;
    p.nEncryption = 1;
    p.nKeyLength = 64;
    std::strcpy(p.szWEPKey[0], "abcde");
    // A different second key is stored so that the check can tell the first key being repeated
    // from the stored slots being sent one by one. "other" must not appear in any of the four
    // calls.
    std::strcpy(p.szWEPKey[1], "other");
    store.AddProfile(&p, "cafe");
    Host host;
    CProfilesPage page;
    ASSERT_TRUE(page.Create(IDD_PROFILES_PAGE, host.Wnd()));
    SelectListRow(page.m_List.m_hWnd, 0);
    XPSIM_ClearCallLog();
    Command(page.m_hWnd, IDC_PRO_ACTIVATE);
    std::vector<std::string> keys;
    for (const auto& l : CallLog())
        if (NameOf(l) == "API_SetWEPKey")
            keys.push_back(l);
    EXPECT_EQ(keys, (std::vector<std::string>{"API_SetWEPKey(0,64,\"abcde\")", "API_SetWEPKey(1,64,\"abcde\")",
                                              "API_SetWEPKey(2,64,\"abcde\")", "API_SetWEPKey(3,64,\"abcde\")"}));
    page.DestroyWindow();
}

TEST_F(Pages, SecurityTextsOfStoredProfiles)
{
    // The same auth value 8 must read "802.1x" with encryption 1 and "802.1X" with encryption 3;
    // the comparison is case-sensitive, so the two spellings are not interchangeable.
    struct Case {
        int enc, auth;
        const char* text;
    } cases[] = {{0, 0, "None"},     {1, 0, "WEP"},      {1, 8, "802.1x"}, {3, 8, "802.1X"},
                 {2, 4, "WPA-PSK"},  {3, 7, "WPA2-PSK"}, {2, 3, "WPA"},    {3, 6, "WPA2"}};
    CProfileStore store;
    store.SetIniFileName(".\\Set.dll");
    for (const auto& c : cases) {
        PROFILE_SETTING p{};
        std::strcpy(p.szSSID, c.text);
        p.nEncryption = c.enc;
        p.nAuthentication = c.auth;
        // The text serves as the profile's name as well, and the profiles are added in table
        // order. The loop below depends on this when it takes row i for case i.
        store.AddProfile(&p, c.text);
    }
    Host host;
    CProfilesPage page;
    ASSERT_TRUE(page.Create(IDD_PROFILES_PAGE, host.Wnd()));
    HWND list = page.m_List.m_hWnd;
    for (int i = 0; i < static_cast<int>(sizeof(cases) / sizeof(cases[0])); ++i) {
        SelectListRow(list, i);
        NMHDR click{list, IDC_PRO_LIST, static_cast<UINT>(NM_CLICK)};
        ::SendMessageA(page.m_hWnd, WM_NOTIFY, IDC_PRO_LIST, reinterpret_cast<LPARAM>(&click));
        EXPECT_EQ(Text(page.m_hWnd, IDC_PRO_SECURITY_VALUE), cases[i].text);
        // The mode was never set and stays 0 from the initialisation, which the page shows as
        // "Ad-hoc".
        EXPECT_EQ(Text(page.m_hWnd, IDC_PRO_TYPE_VALUE), "Ad-hoc");
    }
    page.DestroyWindow();
}

// --- Screenshot probes ------------------------------------------------------

TEST_F(Pages, NetworksPagePaintsWhiteWithItsRoundedFrame)
{
    Host host;
    CNetworksPage page;
    ASSERT_TRUE(page.Create(IDD_NETWORKS_PAGE, host.Wnd()));
    page.ShowWindow(SW_SHOW);
    page.Refresh();
    CRect frame;
    page.GetDlgItem(IDC_NET_FRAME)->GetWindowRect(&frame);
    // GetWindowRect answers in screen coordinates, while the pixels are read by position within
    // the page, so the rectangle is converted first.
    page.ScreenToClient(&frame);
    // The probe sits in the middle of the top edge, well away from the rounded corners, where the
    // line is straight. The colour may differ slightly from the expected grey.
    const COLORREF edge = gui::PixelOf(page.m_hWnd, frame.CenterPoint().x, frame.top);
    EXPECT_TRUE(gui::Near(edge, RGB(157, 157, 161), 8)) << std::hex << edge;
    EXPECT_EQ(gui::PixelOf(page.m_hWnd, frame.left + 1, frame.top + 1), RGB(255, 255, 255));  // outside the corner
    EXPECT_EQ(gui::PixelOf(page.m_hWnd, 2, frame.bottom + 3), RGB(255, 255, 255));
    page.DestroyWindow();
}

TEST_F(Pages, ProfilesPagePaintsBothFrames)
{
    Host host;
    CProfilesPage page;
    ASSERT_TRUE(page.Create(IDD_PROFILES_PAGE, host.Wnd()));
    page.ShowWindow(SW_SHOW);
    for (int id : {IDC_PRO_LIST_FRAME, IDC_PRO_DETAILS_FRAME}) {
        CRect frame;
        page.GetDlgItem(id)->GetWindowRect(&frame);
        page.ScreenToClient(&frame);
        // Probes the left edge at half height, again clear of the corners, for the list frame and
        // then the details frame.
        EXPECT_TRUE(gui::Near(gui::PixelOf(page.m_hWnd, frame.left, frame.CenterPoint().y), RGB(157, 157, 161), 8)) << id;
    }
    page.DestroyWindow();
}
