/*
 * Drives the simulated wireless library through its public calls and checks what a caller would
 * see: surveys, joins, link data, the call log and WPS credentials. The fixture loads the same
 * scenario file before each test, and the tests then change it through XPSIM_Command or replace it
 * with scenario text. The library calls take no handle, so the tests share one state in the
 * process and must set what they depend on. A join is prepared by the setters and started by
 * API_SetSSID; where it may take time, XPSIM_WaitIdle has to come before the link is read.
 */
#include "pelwickxp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// ZV_TESTDATA must come from the build as a string macro naming the test data folder.
const std::string kData = std::string(ZV_TESTDATA) + "/data/";

std::string Log()
{
    // The first call, without a buffer, only asks for the length. The second gets one byte more
    // for the terminator, which the resize then drops, so that tests can compare the text exactly.
    int n = XPSIM_GetCallLog(nullptr, 0);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    XPSIM_GetCallLog(s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

bool Connected()
{
    // Starting from -1 means that a call which leaves the state untouched does not count as
    // connected.
    int state = -1, mode = -1;
    char ssid[33];
    BYTE bssid[6];
    API_GetStatusLinkInfo(&state, &mode, ssid, bssid);
    return state == 1;
}

std::string LinkSSID()
{
    int state, mode;
    char ssid[33] = {};
    BYTE bssid[6];
    API_GetStatusLinkInfo(&state, &mode, ssid, bssid);
    return ssid;
}

// A failed load ends the test before its body runs. The log is cleared after loading so that exact
// comparisons see nothing from earlier tests.
class PelwickXp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(XPSIM_LoadScenario((kData + "two-networks.ini").c_str()), 1);
        XPSIM_ClearCallLog();
    }
};

}  // namespace

TEST_F(PelwickXp, BadScenariosAreRefusedAndTheOldOneStays)
{
    // Each text breaks one rule: a flag that is no flag, an unknown section, a key before any
    // section, an unclosed header, a short address and an unknown outcome.
    const char* bad[] = {
        "[adapter]\nplugged = maybe\n",
        "[nowhere]\nx = 1\n",
        "key = outside a section\n",
        "[network\n",
        "[network]\nbssid = 00:11\n",
        "[wps]\noutcome = perhaps\n",
    };
    for (const char* text : bad)
        EXPECT_EQ(XPSIM_LoadScenarioText(text), 0) << text;
    // One character more than the 32 an SSID may have.
    EXPECT_EQ(XPSIM_LoadScenarioText(("[network]\nssid = " + std::string(33, 's') + "\n").c_str()), 0);
    // Still finding the three networks from SetUp shows that a refused text replaced nothing.
    SITE_SURVEY_RECORD records[255];
    EXPECT_EQ(API_SiteSurvey(records), 3);
    EXPECT_EQ(XPSIM_LoadScenario((kData + "missing.ini").c_str()), 0);
}

TEST_F(PelwickXp, SurveyReportsTheScenariosNetworks)
{
    // The survey call is given no buffer size, so the caller must bring enough room.
    SITE_SURVEY_RECORD records[255];
    ASSERT_EQ(API_SiteSurvey(records), 3);
    EXPECT_STREQ(records[0].szSSID, "home");
    EXPECT_EQ(records[0].bssid[5], 0x01);
    EXPECT_EQ(records[0].nSecurity, 3);
    EXPECT_EQ(records[0].nAuthentication, 7);
    EXPECT_EQ(records[1].nChannel, 19);
    EXPECT_EQ(records[1].nSignal, 90);
    // The survey reports ad hoc as 2, while API_SetNetworkType takes 0 for it in the cases of the
    // next test.
    EXPECT_EQ(records[2].nNetworkType, 2);
}

TEST_F(PelwickXp, AssociatesOnlyWhenSecurityAndKeyMatch)
{
    struct Case {
        const char* what;
        int type, enc, auth;
        const char* passphrase;
        const char* wep;
        const char* ssid;
        const char* joined;  // nullptr: stays disconnected
    } cases[] = {
        {"WPA2-PSK right key", 1, 3, 7, "correct horse", "", "home", "home"},
        {"WPA2-PSK wrong key", 1, 3, 7, "wrong", "", "home", nullptr},
        {"WPA2-PSK as WPA-PSK", 1, 3, 4, "correct horse", "", "home", nullptr},
        {"TKIP for an AES network", 1, 2, 7, "correct horse", "", "home", nullptr},
        {"open network", 1, 0, 0, "", "", "cafe", "cafe"},
        {"open network, automatic auth", 1, 0, 2, "", "", "cafe", "cafe"},
        {"open network with WEP", 1, 1, 0, "", "", "cafe", nullptr},
        {"unknown network", 1, 0, 0, "", "", "elsewhere", nullptr},
        {"ad hoc WEP", 0, 1, 0, "", "1234567890", "party", "party"},
        {"ad hoc WEP wrong key", 0, 1, 0, "", "1234567891", "party", nullptr},
        {"ad hoc network as infrastructure", 1, 1, 0, "", "1234567890", "party", nullptr},
        {"ANY joins the strongest match", 1, 0, 0, "", "", "ANY", "cafe"},
    };
    // The cases run on one library state, so each sets every value it depends on. An empty WEP
    // text also replaces the key left by the case before.
    for (const auto& c : cases) {
        API_SetNetworkType(c.type);
        for (int i = 0; i < 4; ++i)
            API_SetWEPKey(i, 64, c.wep);
        API_SetDefaultKeyID(0);
        API_SetEncryptionMode(c.enc);
        API_SetAuthenticationMode(c.auth);
        API_SetWPAPSKKey(c.enc, c.passphrase, c.ssid);
        // This must come last, since it starts the join with whatever has been set so far.
        API_SetSSID(c.ssid);
        ASSERT_EQ(XPSIM_WaitIdle(10000), 1);
        // A refused join must also leave no earlier link standing: the first case joins "home",
        // and the second expects to be disconnected.
        EXPECT_EQ(Connected(), c.joined != nullptr) << c.what;
        if (c.joined) {
            EXPECT_EQ(LinkSSID(), c.joined) << c.what;
        }
    }
}

TEST_F(PelwickXp, LinkBringsAddressesAndGrowingStatistics)
{
    API_SetEncryptionMode(0);
    API_SetAuthenticationMode(0);
    API_SetSSID("cafe");
    IP_INFO ip;
    // Nothing waits for the join here, so the address must be there as soon as API_SetSSID
    // returns.
    API_GetIPInfo(&ip);
    EXPECT_STREQ(ip.szText1, "192.168.1.100");
    ADAPTER_STATISTICS a, b;
    // Two reads in a row must already differ, though the test sends no traffic between them.
    API_GetStatistics(&a);
    API_GetStatistics(&b);
    EXPECT_GT(b.ullTotal1, a.ullTotal1);
    EXPECT_GT(b.nCounter[0], a.nCounter[0]);
    EXPECT_EQ(API_GetChannel(), 19);

    EXPECT_EQ(XPSIM_Command("linklost"), 1);
    EXPECT_FALSE(Connected());
    API_GetIPInfo(&ip);
    EXPECT_STREQ(ip.szText1, "");
}

TEST_F(PelwickXp, DelayedAssociationCompletesOnTheLibrarysThread)
{
    ASSERT_EQ(XPSIM_Command("adapter assoc_delay_ms=50"), 1);
    API_SetEncryptionMode(0);
    API_SetAuthenticationMode(0);
    API_SetSSID("cafe");
    ASSERT_EQ(XPSIM_WaitIdle(20000), 1);
    EXPECT_TRUE(Connected());

    // A new association or a link loss before the delay ends cancels it.
    API_SetSSID("cafe");
    // Without the cancelling, the pending join would complete after the loss and the link would be
    // up once the library is idle. A slow machine does no harm: a join that has already completed
    // is dropped by the loss.
    XPSIM_Command("linklost");
    ASSERT_EQ(XPSIM_WaitIdle(20000), 1);
    EXPECT_FALSE(Connected());
}

TEST_F(PelwickXp, PlugAndUnplugAtRunTime)
{
    EXPECT_EQ(API_Initialize(), 1);
    EXPECT_EQ(API_IsUnplug(), 0);
    EXPECT_EQ(XPSIM_Command("unplug"), 1);
    EXPECT_EQ(API_IsUnplug(), 1);
    EXPECT_EQ(API_Initialize(), 0);
    // The leading "x" proves that the call writes an empty text when unplugged and does not just
    // leave the buffer alone.
    char text[255] = "x";
    API_GetAdapterGUID(text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(XPSIM_Command("plug"), 1);
    EXPECT_EQ(API_Initialize(), 1);
    API_GetAdapterGUID(text);
    EXPECT_EQ(text[0], '{');
    EXPECT_EQ(XPSIM_Command("adapter wzc_flag=1"), 1);
    EXPECT_EQ(API_GetWZCControlFlag(), 1);
    EXPECT_EQ(XPSIM_Command("adapter nonsense=1"), 0);
    EXPECT_EQ(XPSIM_Command("dance"), 0);
}

TEST_F(PelwickXp, CallLogRecordsEachCallWithItsArguments)
{
    API_SetNetworkType(1);
    API_SetWPAPSKKey(3, "pass phrase", "home");
    API_SetChannel(11);
    EXPECT_EQ(Log(), "API_SetNetworkType(1)\nAPI_SetWPAPSKKey(3,\"pass phrase\",\"home\")\nAPI_SetChannel(11)\n");

    // Without log_secrets a key shows only its length.
    ASSERT_EQ(XPSIM_LoadScenarioText("[adapter]\nplugged = 1\n"), 1);
    XPSIM_ClearCallLog();
    API_SetWEPKey(0, 64, "12345");
    EXPECT_EQ(Log(), "API_SetWEPKey(0,64,<secret:5>)\n");
}

TEST_F(PelwickXp, CallLogOfALongRunKeepsItsNewestWholeLines)
{
    // As a day of polling would: far more calls than the log keeps.
    for (int i = 0; i < 60000; ++i)
        API_GetBeaconInterval();
    API_SetChannel(6);
    const std::string log = Log();
    EXPECT_LE(log.size(), size_t{1} << 20);
    EXPECT_GE(log.size(), size_t{1} << 19) << "the newest half stays";
    EXPECT_EQ(log.rfind("API_SetChannel(6)\n"), log.size() - std::strlen("API_SetChannel(6)\n"));
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the oldest line kept is whole.
    EXPECT_EQ(log.rfind("API_GetBeaconInterval()\n", 0), 0u) << "cut at a line boundary";
}

TEST_F(PelwickXp, CredentialOfGenericRequestFitsItsRecord)
{
    // 300 characters exceed both ways of reading the key: the generic record reports 214, and the
    // older call keeps 67 plus a terminator in its 68 bytes.
    std::string longKey(300, 'k');
    ASSERT_EQ(XPSIM_Command(("wps key=" + longKey).c_str()), 1);
    ASSERT_EQ(XPSIM_Command("wps delay_ms=0"), 1);
    WPS_DATA_REQUEST start{WPS_DATA_PUSH_BUTTON, 0, nullptr};
    API_SetData(&start);
    ASSERT_EQ(XPSIM_WaitIdle(10000), 1);
    WPS_RESULT_DATA result;
    WPS_DATA_REQUEST get{WPS_DATA_CREDENTIAL, 0, &result};
    ASSERT_EQ(API_GetData(&get), 1);
    EXPECT_EQ(result.nKeyLength, 214);
    EXPECT_EQ(result.nAuthentication, 7);

    // Four spare bytes behind each buffer are filled with 'G'; key[68] keeps its mark only if the
    // call stays within 68 bytes.
    char key[68 + 4], ssid[36 + 4];
    std::memset(key, 'G', sizeof key);
    std::memset(ssid, 'G', sizeof ssid);
    int auth = 0, enc = 0;
    ASSERT_EQ(API_GetWPSWPAPSKKey(&auth, &enc, key, ssid), 1);
    EXPECT_EQ(std::strlen(key), 67u);
    EXPECT_EQ(key[68], 'G');
    EXPECT_STREQ(ssid, "wps-net");
}

TEST_F(PelwickXp, TxPowerTableIsKeptByteForByte)
{
    TX_POWER_TABLE t{};
    for (int i = 0; i < 2048; ++i)
        t.data[i] = static_cast<BYTE>(i * 7);
    BYTE out[2048];
    EXPECT_EQ(XPSIM_GetTxPowerTable(1, out), 0);
    API_SetLocalTxPowerTable(1, &t);
    ASSERT_EQ(XPSIM_GetTxPowerTable(1, out), 1);
    EXPECT_EQ(std::memcmp(out, t.data, 2048), 0);
}
