// The adapter wrapper against the PelwickXP stand-in: attachment and the
// status cache on the polling thread, applying and reading back profiles.
#include "AdapterHelpers.h"
#include "TestDir.h"
#include "core/ProfileStore.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The expected values in the tests come from here, such as signal 71, the last MAC byte 0x3C and
// region 10. The chipset of 12 lies just outside the accepted range on purpose.
const char kScenario[] = R"(
[adapter]
plugged = 1
mac = 02:0D:88:1A:2B:3C
description = First Adapter
driver_version = 2.0.1.7
guid = {11112222-3333-4444-5555-666677778888}
hardware_id = USB\Vid_fffe&Pid_7777
chipset = 12
region = 10
log_secrets = 1

[network]
ssid = home
bssid = 00:11:22:33:44:01
signal = 71
channel = 6
security = 3
auth = 7
key = correct horse
)";

// Matches the scenario's network in SSID, authentication and key, so applying it leads to a
// connection.
PROFILE_SETTING Wpa2Home()
{
    PROFILE_SETTING p{};
    strcpy(p.szSSID, "home");
    p.nNetworkMode = 1;
    p.nEncryption = 3;
    p.nAuthentication = 7;
    strcpy(p.szPassphrase, "correct horse");
    p.nPreamble = 1;
    p.nFragThreshold = p.nRTSThreshold = 2432;
    p.nTxRateAuto = 1;
    p.nTxRate = 12;
    p.nWirelessMode[0] = p.nWirelessMode[4] = p.nWirelessMode[6] = 1;
    return p;
}

class Adapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Start reads this file, so it must be written first. The empty WPS text keeps Start from
        // calling InitRun.
        WriteSettings("QNA-208A1", "");
        ASSERT_EQ(XPSIM_LoadScenarioText(kScenario), 1);
        // Loading the scenario comes first, so each test starts from an empty log.
        XPSIM_ClearCallLog();
    }
    TestDir dir;
};

}  // namespace

TEST_F(Adapter, BuildingTheObjectStartsNothing)
{
    CWirelessNICAdapter a;
    EXPECT_EQ(a.m_hPollThread, nullptr);
    // An empty log shows that the constructor made no library call, not even to look for the
    // adapter.
    EXPECT_TRUE(CallLog().empty());
    EXPECT_FALSE(Attached(a));
    a.Stop();  // stopping what never ran is harmless
}

TEST_F(Adapter, ArrivalAndRemovalOnThePollingThread)
{
    CWirelessNICAdapter a;
    // Polling every 5 ms keeps the waits in these tests short.
    a.SetPollInterval(5);
    a.Start();
    ASSERT_TRUE(WaitFor([&] { return Attached(a); }));
    ADAPTER_INFO info;
    // Needs no wait of its own: the information is read under the same hold of the lock that marks
    // the adapter attached.
    a.QNB_Information(&info);
    EXPECT_STREQ(info.szDriverDescription, "First Adapter");
    EXPECT_STREQ(info.szDriverVersion, "2.0.1.7");
    EXPECT_STREQ(info.szHardwareID, "USB\\Vid_fffe&Pid_7777");
    EXPECT_EQ(info.mac[5], 0x3C);
    EXPECT_EQ(info.nChipset, 0);  // 12 is outside 1..11

    ASSERT_EQ(XPSIM_Command("unplug"), 1);
    ASSERT_TRUE(WaitFor([&] { return !Attached(a); }));
    // The call is looked for in the log as well, because removal has to stop the library and not
    // just clear the flag.
    ASSERT_TRUE(WaitFor([] { return CountCalls("API_Stop") >= 1; }));

    // While detached the information stays; a new arrival reads it again.
    a.QNB_Information(&info);
    EXPECT_STREQ(info.szDriverDescription, "First Adapter");
    // Changed while unplugged, so the new text can reach the cache only through the read on
    // arrival.
    ASSERT_EQ(XPSIM_Command("adapter description=Second Adapter"), 1);
    ASSERT_EQ(XPSIM_Command("plug"), 1);
    ASSERT_TRUE(WaitFor([&] { return Attached(a); }));
    a.QNB_Information(&info);
    EXPECT_STREQ(info.szDriverDescription, "Second Adapter");
    a.Stop();
    EXPECT_EQ(a.m_hPollThread, nullptr);
}

// For model QNA-202 the version comes from the driver file and not from the library, whose
// scenario value is 2.0.1.7. The test needs write access to the system's drivers directory.
TEST_F(Adapter, DriverFileVersionForOneModel)
{
    WriteSettings("QNA-202", "");
    char system[MAX_PATH], self[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string driver = std::string(system) + "\\drivers\\Zvxw04.sys";
    // The test program itself serves as the driver file, because it carries a version resource
    // with known numbers.
    ASSERT_TRUE(CopyFileA(self, driver.c_str(), FALSE));
    CWirelessNICAdapter a;
    a.SetPollInterval(5);
    a.Start();
    ASSERT_TRUE(WaitFor([&] { return Attached(a); }));
    // The version was cached on arrival, so polling can stop and the file can be deleted before
    // the value is checked.
    a.Stop();
    DeleteFileA(driver.c_str());
    ADAPTER_INFO info;
    a.QNB_Information(&info);
    EXPECT_STREQ(info.szDriverVersion, "5.6.7.8");  // this test program's version resource
}

TEST_F(Adapter, StatusCacheFollowsTheLink)
{
    CWirelessNICAdapter a;
    a.SetPollInterval(5);
    a.Start();
    ASSERT_TRUE(WaitFor([&] { return Attached(a); }));
    PROFILE_SETTING p = Wpa2Home();
    a.QNB_AssociationProperty(0, &p);
    LINK_STATUS s;
    // Waits for a round in which both conditions hold: the increase is recomputed every round and
    // falls back to 0 when no new traffic is counted. The checks below use the copy from that
    // round.
    ASSERT_TRUE(WaitFor([&] {
        a.QNB_DriverStatus(&s);
        return s.nConnected == 1 && s.ullIncrease1 > 0;
    }));
    EXPECT_STREQ(s.szSSID, "home");
    EXPECT_EQ(s.bssid[5], 0x01);
    EXPECT_EQ(s.nSignal, 71);
    EXPECT_EQ(s.nLinkMode, 1);
    // 4 is the highest state the cache keeps; larger values would be stored as 0.
    EXPECT_EQ(s.nAuthState, 4);
    EXPECT_STREQ(s.szAddress1, "192.168.1.100");
    EXPECT_STREQ(s.szUnused, "");
    EXPECT_GT(s.nCounter[0], 0);

    // Address texts that are empty or too long show as 0.0.0.0.
    for (const char* ip : {"192.168.100.1000", "", "10.1.2.3"}) {
        ASSERT_EQ(XPSIM_Command((std::string("adapter ip=") + ip).c_str()), 1);
        // The profile is applied again after the address changes, and the wait then covers the
        // rounds until the cache shows the new text.
        a.QNB_AssociationProperty(0, &p);
        const std::string want = std::strlen(ip) >= 1 && std::strlen(ip) <= 15 ? ip : "0.0.0.0";
        EXPECT_TRUE(WaitFor([&] {
            a.QNB_DriverStatus(&s);
            return s.nConnected == 1 && want == s.szAddress1;
        })) << ip;
    }

    ASSERT_EQ(XPSIM_Command("linklost"), 1);
    ASSERT_TRUE(WaitFor([&] {
        a.QNB_DriverStatus(&s);
        return s.nConnected == 0;
    }));
    EXPECT_EQ(s.nSignal, 0);
}

namespace {

// What the reading thread needs: the object to query and the event it sets once its copy is
// complete.
struct Reader {
    CWirelessNICAdapter* a;
    HANDLE done;
};

DWORD WINAPI ReadStatus(LPVOID p)
{
    auto* r = static_cast<Reader*>(p);
    LINK_STATUS s;
    r->a->QNB_DriverStatus(&s);
    // Set after QNB_DriverStatus has returned, so the event shows that the lock was obtained and
    // released.
    SetEvent(r->done);
    return 0;
}

}  // namespace

// The polling thread is not started, so the test's own hold is the one thing the reader can be
// waiting for.
TEST_F(Adapter, CopiesWaitForTheLock)
{
    CWirelessNICAdapter a;
    Reader r{&a, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    a.Lock();
    HANDLE t = CreateThread(nullptr, 0, ReadStatus, &r, 0, nullptr);
    // The reader cannot finish while the lock is held...
    EXPECT_EQ(WaitForSingleObject(r.done, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    a.Unlock();
    // ...and finishes once it is free.
    EXPECT_EQ(WaitForSingleObject(r.done, kBound), static_cast<DWORD>(WAIT_OBJECT_0));
    // The thread must be over before r and a leave scope and before its event is closed.
    WaitForSingleObject(t, kBound);
    CloseHandle(t);
    CloseHandle(r.done);
}

// Checks that an apply holds the lock from its first library call to its last. API_SetNetworkType
// opens the sequence and API_SetSSID closes it; a status call logged between the two would show
// that a polling round had slipped in.
TEST_F(Adapter, ApplyNeverInterleavesWithPolling)
{
    CWirelessNICAdapter a;
    // The shortest interval used here gives the polling thread the most chances to collide with
    // the applies.
    a.SetPollInterval(1);
    a.Start();
    ASSERT_TRUE(WaitFor([&] { return Attached(a); }));
    PROFILE_SETTING p = Wpa2Home();
    for (int i = 0; i < 20; ++i)
        a.QNB_AssociationProperty(0, &p);
    // Ends polling before the log is fetched, so no lines are added while it is examined.
    a.Stop();
    const auto log = CallLog();
    int sequences = 0;
    bool inApply = false;
    for (const auto& line : log) {
        const std::string name = NameOf(line);
        if (name == "API_SetNetworkType") {
            // A second opening call before the closing one would mean that two applies overlap.
            ASSERT_FALSE(inApply);
            inApply = true;
            ++sequences;
        } else if (name == "API_SetSSID") {
            inApply = false;
        } else if (inApply) {
            // Only the apply's own calls may sit between its first and last.
            EXPECT_TRUE(name.rfind("API_Set", 0) == 0 || name == "API_GetChannelPlanByCountry") << line;
        }
    }
    // Guards against a log that passes because it holds no sequences: twenty applies must give
    // twenty openings.
    EXPECT_EQ(sequences, 20);
}

namespace {

// One row of the apply test: an input profile and the parts of the expected log that depend on it.
// Expected supplies the calls common to all rows.
struct ApplyCase {
    const char* what;
    PROFILE_SETTING profile;
    std::vector<std::string> security;  // calls after SetNetworkType up to SetAuthenticationMode's follow-up
    int networkType;
    const char* channelCall;            // nullptr: no SetChannel
};

// Fills the fields with values that differ from one another, such as 2000 for fragmentation and
// 1000 for RTS, so that a setter given the wrong field shows up in the log. The three parameters
// choose the branch under test.
PROFILE_SETTING Base(int mode, int enc, int auth)
{
    PROFILE_SETTING p{};
    strcpy(p.szSSID, "net");
    p.nNetworkMode = mode;
    p.nEncryption = enc;
    p.nAuthentication = auth;
    strcpy(p.szWEPKey[0], "k0");
    strcpy(p.szWEPKey[1], "k1");
    strcpy(p.szWEPKey[2], "k2");
    strcpy(p.szWEPKey[3], "k3");
    p.nKeyLength = 128;
    p.nDefaultKey = 2;
    strcpy(p.szPassphrase, "pass");
    strcpy(p.szClientCertHash, "C1");
    strcpy(p.szCAHash, "CA");
    strcpy(p.szDomainName, "dom");
    strcpy(p.szLoginName, "me");
    p.nChannel = 5;
    p.nPreamble = 2;
    p.nFragThreshold = 2000;
    p.nRTSThreshold = 1000;
    p.nTxRateAuto = 0;
    p.nTxRate = 11;
    p.nPowerSave = 2;
    p.nBeaconInterval = 200;
    p.nWirelessMode[0] = 1;
    p.nWirelessMode[4] = 1;
    return p;
}

// Builds the full log for a row: network type, security calls, radio settings, the channel if
// there is one, then the closing calls that end with the SSID. The whole list is compared, so an
// extra, missing or misplaced call fails the row.
std::vector<std::string> Expected(const ApplyCase& c)
{
    std::vector<std::string> want = {"API_SetNetworkType(" + std::to_string(c.networkType) + ")"};
    want.insert(want.end(), c.security.begin(), c.security.end());
    const auto more = std::vector<std::string>{
        "API_SetPreambleMode(2)", "API_SetFragmentationThreshold(2000)",
        "API_SetWirelessMode(1 0 0 0 1 0 0 0 0 0 0 0 0)", "API_SetTxRate(0,11)", "API_SetRTSThreshold(1000)",
        "API_SetPowerSaveMode(2)"};
    want.insert(want.end(), more.begin(), more.end());
    // The rows with network type 0 set a channel; the others have null here.
    if (c.channelCall)
        want.push_back(c.channelCall);
    // The region is not in the profile: 10 is what the library reports from the scenario, and the
    // apply passes that value back to it.
    const auto tail = std::vector<std::string>{
        "API_GetChannelPlanByCountry()", "API_SetChannelPlanByCountry(10)", "API_SetBeaconInterval(200)",
        "API_SetHTMode(1)", "API_SetBandwidth(-1)", "API_SetGuardInterval(-1)", "API_SetExtChannelMode(-1)",
        "API_SetMIMO(-1)", "API_SetSSID(\"net\")"};
    want.insert(want.end(), tail.begin(), tail.end());
    return want;
}

}  // namespace

TEST_F(Adapter, ApplyCallsTheSettersInTheFixedOrder)
{
    const std::string wepKeys[] = {"API_SetWEPKey(0,128,\"k0\")", "API_SetWEPKey(1,128,\"k1\")",
                                   "API_SetWEPKey(2,128,\"k2\")", "API_SetWEPKey(3,128,\"k3\")",
                                   "API_SetDefaultKeyID(2)"};
    const std::string dot1x = "API_SetWPA(\"C1\",\"CA\",\"dom\",\"me\")";
    std::vector<std::string> wep(std::begin(wepKeys), std::end(wepKeys));
    // Takes its list by value, so the shared WEP calls stay unchanged for the next row.
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
        a.insert(a.end(), b);
        return a;
    };
    PROFILE_SETTING adhocFar = Base(0, 2, 5);
    // An index above 26 falls back to channel 11, as the row's expected call shows.
    adhocFar.nChannel = 30;
    PROFILE_SETTING adhocHigh = Base(0, 0, 0);
    // Indexes from 14 up stand for channels from 19 up, so 20 is sent as 20 + 5 = 25.
    adhocHigh.nChannel = 20;
    const ApplyCase cases[] = {
        {"open", Base(1, 0, 0), {"API_SetEncryptionMode(0)", "API_SetAuthenticationMode(0)"}, 1, nullptr},
        {"WEP shared key", Base(1, 1, 1), with(wep, {"API_SetEncryptionMode(1)", "API_SetAuthenticationMode(1)"}), 1,
         nullptr},
        {"WEP automatic", Base(1, 1, 2), with(wep, {"API_SetEncryptionMode(1)", "API_SetAuthenticationMode(2)"}), 1,
         nullptr},
        {"WPA-PSK TKIP", Base(1, 2, 4),
         {"API_SetEncryptionMode(2)", "API_SetAuthenticationMode(4)", "API_SetWPAPSKKey(2,\"pass\",\"net\")"}, 1,
         nullptr},
        {"WPA2-PSK AES", Base(1, 3, 7),
         {"API_SetEncryptionMode(3)", "API_SetAuthenticationMode(7)", "API_SetWPAPSKKey(3,\"pass\",\"net\")"}, 1,
         nullptr},
        {"WPA enterprise", Base(1, 2, 3), {"API_SetEncryptionMode(2)", "API_SetAuthenticationMode(3)", dot1x}, 1,
         nullptr},
        {"WPA2 enterprise", Base(1, 3, 6), {"API_SetEncryptionMode(3)", "API_SetAuthenticationMode(6)", dot1x}, 1,
         nullptr},
        {"802.1X", Base(1, 1, 8), with(wep, {"API_SetEncryptionMode(1)", "API_SetAuthenticationMode(8)", dot1x}), 1,
         nullptr},
        {"unknown authentication", Base(1, 0, 9), {"API_SetEncryptionMode(0)", "API_SetAuthenticationMode(2)"}, 1,
         nullptr},
        {"unknown encryption", Base(1, 7, 0), {"API_SetEncryptionMode(0)", "API_SetAuthenticationMode(0)"}, 1,
         nullptr},
        {"WPA-None ad hoc, channel out of range", adhocFar,
         {"API_SetEncryptionMode(2)", "API_SetAuthenticationMode(5)", "API_SetWPANoneKey(2,\"pass\",\"net\")"}, 0,
         "API_SetChannel(11)"},
        {"ad hoc on a high channel", adhocHigh, {"API_SetEncryptionMode(0)", "API_SetAuthenticationMode(0)"}, 0,
         "API_SetChannel(25)"},
        {"network type 2", Base(2, 0, 0), {"API_SetEncryptionMode(0)", "API_SetAuthenticationMode(0)"}, 2,
         nullptr},
    };
    // One object serves all the rows without being started, so no polling calls enter the logs and
    // a row cannot lean on a fresh object.
    CWirelessNICAdapter a;
    for (const auto& c : cases) {
        XPSIM_ClearCallLog();
        // Applied from a copy, because an apply may write to the caller's record, as the beacon
        // test shows.
        PROFILE_SETTING p = c.profile;
        a.QNB_AssociationProperty(0, &p);
        EXPECT_EQ(CallLog(), Expected(c)) << c.what;
    }
}

// Fills both arrays to the last byte, leaving no terminator. The library must still receive
// bounded texts: 32 characters of SSID and 64 of passphrase.
TEST_F(Adapter, ApplyTerminatesTextsOfTheCallersRecord)
{
    PROFILE_SETTING p = Base(1, 3, 7);
    std::memset(p.szSSID, 'S', sizeof p.szSSID);
    std::memset(p.szPassphrase, 'P', sizeof p.szPassphrase);
    CWirelessNICAdapter a;
    a.QNB_AssociationProperty(0, &p);
    const auto log = CallLog();
    EXPECT_EQ(log.back(), "API_SetSSID(\"" + std::string(32, 'S') + "\")");
    // Entries 0 to 2 are the network type, encryption and authentication calls, so the key call is
    // entry 3.
    EXPECT_EQ(log[3], "API_SetWPAPSKKey(3,\"" + std::string(64, 'P') + "\",\"" + std::string(32, 'S') + "\")");
}

// Model QHE503 replaces a beacon interval of 0 by 100, and QHE501 passes the 0 on. The change is
// expected in the caller's record as well as in the library call.
TEST_F(Adapter, BeaconRuleOfOneModel)
{
    for (const char* model : {"QHE503", "QHE501"}) {
        WriteSettings(model, "");
        CWirelessNICAdapter a;
        // The model name is read from the settings in Start and stays in the object after Stop.
        // The log is cleared afterwards to drop what the polling thread called.
        a.Start();
        a.Stop();
        XPSIM_ClearCallLog();
        PROFILE_SETTING p = Base(1, 0, 0);
        p.nBeaconInterval = 0;
        a.QNB_AssociationProperty(0, &p);
        const bool rule = std::strcmp(model, "QHE503") == 0;
        EXPECT_EQ(p.nBeaconInterval, rule ? 100 : 0) << model;
        EXPECT_EQ(CountCalls("API_SetBeaconInterval"), 1);
        const auto log = CallLog();
        EXPECT_NE(std::find(log.begin(), log.end(), rule ? "API_SetBeaconInterval(100)" : "API_SetBeaconInterval(0)"),
                  log.end())
            << model;
    }
}

// Sets a raw value in the library, reads the profile back and compares one field. The cases sit at
// the edges of the accepted ranges: channel 14 gives 13, 15 falls in the gap and gives 10, and 19
// gives 14.
TEST_F(Adapter, ReadBackMapsTheLibrarysValues)
{
    struct Case {
        std::function<void()> set;
        std::function<int(const PROFILE_SETTING&)> field;
        int want;
    } cases[] = {
        {[] { API_SetChannel(1); }, [](auto& p) { return p.nChannel; }, 0},
        {[] { API_SetChannel(14); }, [](auto& p) { return p.nChannel; }, 13},
        {[] { API_SetChannel(15); }, [](auto& p) { return p.nChannel; }, 10},
        {[] { API_SetChannel(18); }, [](auto& p) { return p.nChannel; }, 10},
        {[] { API_SetChannel(19); }, [](auto& p) { return p.nChannel; }, 14},
        {[] { API_SetChannel(31); }, [](auto& p) { return p.nChannel; }, 26},
        {[] { API_SetChannel(0); }, [](auto& p) { return p.nChannel; }, 10},
        {[] { API_SetChannelPlanByCountry(12); }, [](auto& p) { return p.nRegion; }, 12},
        {[] { API_SetChannelPlanByCountry(13); }, [](auto& p) { return p.nRegion; }, 0},
        {[] { API_SetAuthenticationMode(8); }, [](auto& p) { return p.nAuthentication; }, 8},
        {[] { API_SetAuthenticationMode(9); }, [](auto& p) { return p.nAuthentication; }, 2},
        {[] { API_SetEncryptionMode(3); }, [](auto& p) { return p.nEncryption; }, 3},
        {[] { API_SetEncryptionMode(4); }, [](auto& p) { return p.nEncryption; }, 0},
        {[] { API_SetNetworkType(2); }, [](auto& p) { return p.nNetworkMode; }, 2},
        {[] { API_SetNetworkType(5); }, [](auto& p) { return p.nNetworkMode; }, 1},
        {[] { API_SetPowerSaveMode(2); }, [](auto& p) { return p.nPowerSave; }, 2},
        {[] { API_SetPowerSaveMode(3); }, [](auto& p) { return p.nPowerSave; }, 0},
        {[] { API_SetPreambleMode(0); }, [](auto& p) { return p.nPreamble; }, 0},
        {[] { API_SetPreambleMode(7); }, [](auto& p) { return p.nPreamble; }, 1},
        {[] { API_SetTxRate(0, 18); }, [](auto& p) { return p.nTxRate; }, 18},
        {[] { API_SetTxRate(0, 13); }, [](auto& p) { return p.nTxRate; }, 0},
        {[] { API_SetTxRate(0, 13); }, [](auto& p) { return p.nTxRateAuto; }, 0},
        {[] { API_SetRadioOff(1); }, [](auto& p) { return p.nRadioOff; }, 1},
        {[] { API_SetBeaconInterval(321); }, [](auto& p) { return p.nBeaconInterval; }, 321},
        {[] { API_SetRTSThreshold(99); }, [](auto& p) { return p.nRTSThreshold; }, 99},
    };
    CWirelessNICAdapter a;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The library is not reset between cases, so earlier settings remain; each case therefore
        // checks just the field it has set.
        cases[i].set();
        PROFILE_SETTING p{};
        // Reads straight from the library. The QNB_ form would copy from the cache, which stays
        // untouched here because polling is not running.
        a.DoAssociationProperty(1, &p);
        EXPECT_EQ(cases[i].field(p), cases[i].want) << "case " << i;
    }
}

TEST_F(Adapter, AppliedProfileReadsBack)
{
    CWirelessNICAdapter a;
    PROFILE_SETTING in = Base(0, 1, 1);
    // The index crosses the channel gap both ways: 17 is sent as channel 22, and 22 is read back
    // as 17.
    in.nChannel = 17;
    a.QNB_AssociationProperty(0, &in);
    PROFILE_SETTING out{};
    a.DoAssociationProperty(1, &out);
    EXPECT_STREQ(out.szSSID, "net");
    EXPECT_EQ(out.nChannel, 17);
    EXPECT_EQ(out.nNetworkMode, 0);
    EXPECT_EQ(out.nEncryption, 1);
    EXPECT_EQ(out.nAuthentication, 1);
    EXPECT_EQ(out.nDefaultKey, 2);
    EXPECT_EQ(out.nPreamble, 2);
    EXPECT_EQ(out.nPowerSave, 2);
    EXPECT_EQ(out.nFragThreshold, 2000);
    EXPECT_EQ(out.nRTSThreshold, 1000);
    EXPECT_EQ(out.nBeaconInterval, 200);
    EXPECT_EQ(out.nTxRate, 11);
    // Base leaves the region at 0, so 10 shows that the library's plan was kept.
    EXPECT_EQ(out.nRegion, 10);
    EXPECT_EQ(std::memcmp(out.nWirelessMode, in.nWirelessMode, sizeof in.nWirelessMode), 0);
    EXPECT_STREQ(out.szPassphrase, "");  // keys are never read back
}

// For this model the record carries a link speed in place of a transmit rate. The wait is needed
// because that speed comes from the cache, which the polling thread fills after the profile has
// been applied.
TEST_F(Adapter, ElevenNModelsCarryTheLinkSpeed)
{
    WriteSettings("QNA-204", "");
    CWirelessNICAdapter a;
    a.SetPollInterval(5);
    a.Start();
    ASSERT_TRUE(WaitFor([&] { return Attached(a); }));
    PROFILE_SETTING p = Wpa2Home();
    a.QNB_AssociationProperty(0, &p);
    PROFILE_SETTING out{};
    // Marker values: 77 must survive the copy, while 55 must be overwritten by the cached 0.
    out.nTxRate = 77;
    out.nTxRateAuto = 55;
    ASSERT_TRUE(WaitFor([&] {
        a.QNB_AssociationProperty(1, &out);
        return out.nLinkSpeed == 150;
    }));
    EXPECT_EQ(out.nTxRate, 77);
    EXPECT_EQ(out.nTxRateAuto, 0);  // the cache's, never read for these models
    a.Stop();
}

// Puts out-of-range values directly into the cache, which the library could not be relied on to
// deliver, and checks what the copy makes of them. Channel 27 is one past the last index and
// becomes 10; authentication 11 becomes 2.
TEST_F(Adapter, CopyOutClampsAndLeavesUnreadFields)
{
    CWirelessNICAdapter a;
    // The cache is written under the lock like everywhere else; polling is off, so nothing
    // overwrites it before the read.
    a.Lock();
    PROFILE_SETTING& c = a.m_CurrentSetting;
    c.nAuthentication = 11;
    c.nChannel = 27;
    c.nRegion = 0;
    c.nEncryption = 5;
    c.nNetworkMode = 3;
    c.nPowerSave = -1;
    c.nPreamble = 4;
    c.nTxRate = 13;
    // Leaves the SSID without a terminator; the copy must end it after 32 characters.
    std::memset(c.szSSID, 'x', sizeof c.szSSID);
    strcpy(c.szPassphrase, "never copied");
    a.Unlock();
    PROFILE_SETTING out{};
    // The passphrase is not part of the copy, so the caller's own text has to remain.
    strcpy(out.szPassphrase, "mine");
    a.QNB_AssociationProperty(1, &out);
    EXPECT_EQ(out.nAuthentication, 2);
    EXPECT_EQ(out.nChannel, 10);
    EXPECT_EQ(out.nRegion, 0);
    EXPECT_EQ(out.nEncryption, 0);
    EXPECT_EQ(out.nNetworkMode, 1);
    EXPECT_EQ(out.nPowerSave, 0);
    EXPECT_EQ(out.nPreamble, 1);
    EXPECT_EQ(out.nTxRate, 0);
    EXPECT_EQ(std::strlen(out.szSSID), 32u);
    EXPECT_STREQ(out.szPassphrase, "mine");
}

// The first network has values outside the accepted ranges, which must come out as 0. The channels
// 0, 15, 19, 31 and 14 cover both ranges, the gap between them and the value below.
TEST_F(Adapter, SurveyEntriesFromTheLibrarysRecords)
{
    ASSERT_EQ(XPSIM_LoadScenarioText(R"(
[network]
ssid = a
channel = 0
mode = 0
security = 4
auth = 9
type = 3
value_a = 5
value_b = 6
[network]
ssid = b
channel = 15
mode = 1
security = 1
auth = 8
type = 2
[network]
ssid = c
channel = 19
mode = 7
security = 3
auth = 1
type = 1
[network]
ssid = d
channel = 31
[network]
ssid = e
channel = 14
)"),
              1);
    CWirelessNICAdapter a;
    // Sized for the largest survey, 255 entries.
    SCAN_ENTRY e[255];
    ASSERT_EQ(a.QNB_SiteSurvey(e), 5);
    // Channels 0 and 15 have no index and give 0. 19 and 31 are the ends of the upper range,
    // giving 14 and 26, and 14 is the end of the lower one, giving 13.
    const int channels[] = {0, 0, 14, 26, 13};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(e[i].nChannel, channels[i]) << e[i].szSSID;
    EXPECT_EQ(e[0].nModeGroup[0][0], 1);
    EXPECT_EQ(e[1].nModeGroup[1][0], 1);
    EXPECT_EQ(e[2].nModeGroup[2][0], 1);
    // Mode 7 goes into the last group, and the other two groups must stay empty.
    EXPECT_EQ(e[2].nModeGroup[0][0] + e[2].nModeGroup[1][0], 0);
    EXPECT_EQ(e[0].nSecurity, 0);
    EXPECT_EQ(e[0].nAuthentication, 0);
    EXPECT_EQ(e[0].nNetworkType, 0);
    EXPECT_EQ(e[0].nValueA, 5);
    EXPECT_EQ(e[0].nValueB, 6);
    EXPECT_EQ(e[1].nSecurity, 1);
    EXPECT_EQ(e[1].nAuthentication, 8);
    EXPECT_EQ(e[1].nNetworkType, 2);
    EXPECT_EQ(e[2].nNetworkType, 1);
    EXPECT_EQ(e[2].nSignal, 80);

    // With no networks the count is 0; the caller's array is then left as it was, so the count
    // must be checked before entries are used.
    ASSERT_EQ(XPSIM_LoadScenarioText("[adapter]\nplugged = 1\n"), 1);
    EXPECT_EQ(a.QNB_SiteSurvey(e), 0);
}

TEST_F(Adapter, OperationsAndZeroConfiguration)
{
    CWirelessNICAdapter a;
    a.QNB_Operation(0);
    a.QNB_Operation(1);
    // Operation 2 is unknown and must leave no line in the log: the list below has five calls for
    // six requests.
    a.QNB_Operation(2);
    int v = 1;
    a.QNB_WZC(0, 0, &v);
    v = 1;
    a.QNB_WZC(0, 1, &v);
    a.QNB_WZC(0, 2, &v);
    EXPECT_EQ(CallLog(), (std::vector<std::string>{"API_Disassociate()", "API_Rescan()",
                                                    "API_SetWZCControlFlag(1)", "API_SetWZCService(1)",
                                                    "API_ActiveWZCUI()"}));
    int flag = 0, service = 0;
    // Both reads come from the cache. No polling round has run yet, so the 1 can only stem from
    // the sets above.
    a.QNB_WZC(1, 0, &flag);
    a.QNB_WZC(1, 1, &service);
    EXPECT_EQ(flag, 1);  // the cache follows the set at once
    EXPECT_EQ(service, 1);
    EXPECT_EQ(a.QNB_WZC(1, 2, &v), 2);

    // On XP the polling thread refreshes the cache from the library.
    a.SetOSVersion(COSVersion(5, 1, "Service Pack 3"));
    a.SetPollInterval(5);
    a.Start();
    // Changes the library's flag without going through the object, so the 0 can reach the cache
    // only by polling.
    ASSERT_EQ(XPSIM_Command("adapter wzc_flag=0"), 1);
    EXPECT_TRUE(WaitFor([&] {
        a.QNB_WZC(1, 0, &flag);
        return flag == 0;
    }));
    a.Stop();

    char guid[255];
    a.GetAdapterGUID(guid);
    EXPECT_STREQ(guid, "{11112222-3333-4444-5555-666677778888}");
    EXPECT_EQ(a.IsUnplug("ignored"), 0);
    EXPECT_EQ(CWirelessNICAdapter::IsValidIPString("255.255.255.255"), 1);
    // This text has 16 characters, one too many; the address tested before it has exactly 15.
    EXPECT_EQ(CWirelessNICAdapter::IsValidIPString("1234567890123456"), 0);
    EXPECT_EQ(CWirelessNICAdapter::IsValidIPString(""), 0);
}

// Positions count from 1: with one stored profile, 0 and 2 are refused and 1 is applied.
TEST_F(Adapter, OnlyStoredProfilesAreApplied)
{
    CProfileStore store;
    store.SetIniFileName(".\\Set.dll");
    PROFILE_SETTING p = Wpa2Home();
    ASSERT_EQ(store.AddProfile(&p, "Home"), 1);
    CWirelessNICAdapter a;
    EXPECT_EQ(a.ApplyStoredProfile(store, 0), 0);
    EXPECT_EQ(a.ApplyStoredProfile(store, 2), 0);
    // A refusal must come before the library is touched; API_SetSSID is the last call of an apply,
    // so its absence shows that none was completed.
    EXPECT_EQ(CountCalls("API_SetSSID"), 0);
    EXPECT_EQ(a.ApplyStoredProfile(store, 1), 1);
    EXPECT_EQ(CallLog().back(), "API_SetSSID(\"home\")");
}
