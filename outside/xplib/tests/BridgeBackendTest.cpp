// The library over our own driver: the bridge program runs beside this test
// (scripts/with-bridge starts it) with our WPA2-PSK access point "ZvxNet" on
// channel 6 and two open networks. Calls are made as Zantelo makes them.
// Every wait is bounded.
#include "pelwickxp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const BYTE kApAddress[6] = {0x02, 0x5A, 0x1B, 0x40, 0x00, 0xAA};

struct LinkInfo {
    int state = -1, mode = -1;
    std::string ssid;
    BYTE bssid[6] = {};
};

LinkInfo Link()
{
    LinkInfo l;
    char ssid[33] = {};
    API_GetStatusLinkInfo(&l.state, &l.mode, ssid, l.bssid);
    l.ssid = ssid;
    return l;
}

std::vector<SITE_SURVEY_RECORD> Survey()
{
    std::vector<SITE_SURVEY_RECORD> records(255);
    const int n = API_SiteSurvey(records.data());
    records.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return records;
}

const SITE_SURVEY_RECORD* Find(const std::vector<SITE_SURVEY_RECORD>& list, const char* ssid)
{
    for (const auto& r : list)
        if (std::strcmp(r.szSSID, ssid) == 0)
            return &r;
    return nullptr;
}

// Polls (as Zantelo's threads poll) until `done` or the bound passes.
template <class F>
bool Within(DWORD ms, F done)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        if (done())
            return true;
        Sleep(100);
    }
    return done();
}

// A profile applied in Zantelo's order (network type first, SSID last).
void ApplyPsk(const char* ssid, const char* passphrase)
{
    API_SetNetworkType(1);
    API_SetEncryptionMode(3);
    API_SetAuthenticationMode(7);
    API_SetWPAPSKKey(3, passphrase, ssid);
    API_SetPreambleMode(1);
    API_SetFragmentationThreshold(2432);
    API_SetRTSThreshold(2432);
    API_SetPowerSaveMode(0);
    API_SetChannelPlanByCountry(API_GetChannelPlanByCountry());
    API_SetBeaconInterval(100);
    API_SetSSID(ssid);
}

class XpBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(API_Initialize(), 1) << "no bridge (ZV_BRIDGE_PORT_FILE) or no station behind it";
        ASSERT_EQ(API_IsUnplug(), 0);
    }
    void TearDown() override { API_Stop(); }
};

TEST_F(XpBridge, AdapterIdentityComesFromTheDriver)
{
    char description[255] = {}, version[255] = {};
    API_GetDriverDescription(description, version);
    EXPECT_NE(description[0], '\0');
    EXPECT_NE(version[0], '\0');
    BYTE mac[6] = {};
    API_GetMacAddress(mac);
    const BYTE zero[6] = {};
    EXPECT_NE(std::memcmp(mac, zero, 6), 0);
    EXPECT_NE(std::memcmp(mac, kApAddress, 6), 0) << "the station's address, not the access point's";
    // Not joined yet: nothing to report.
    EXPECT_EQ(Link().state, 0);
    int first = -1, speed = -1;
    API_GetLinkSpeed(&first, &speed);
    EXPECT_EQ(first, 0);
}

// A scan, then the survey read right after (Zantelo does not wait; so a
// poll repeats it): our access point and the two open networks, with what
// Zantelo shows of each.
TEST_F(XpBridge, SurveyListsTheNetworksOfTheAir)
{
    std::vector<SITE_SURVEY_RECORD> list;
    ASSERT_TRUE(Within(30000, [&] {
        API_Rescan();
        list = Survey();
        return Find(list, "ZvxNet") && Find(list, "ZvxCafe") && Find(list, "ZvxLibrary");
    }));
    const SITE_SURVEY_RECORD* ours = Find(list, "ZvxNet");
    EXPECT_EQ(ours->nNetworkType, 1);
    EXPECT_EQ(ours->nChannel, 6);
    EXPECT_EQ(ours->nSecurity, 3) << "AES";
    EXPECT_EQ(ours->nAuthentication, 7) << "WPA2-PSK";
    EXPECT_EQ(std::memcmp(ours->bssid, kApAddress, 6), 0);
    const SITE_SURVEY_RECORD* cafe = Find(list, "ZvxCafe");
    EXPECT_EQ(cafe->nChannel, 1);
    EXPECT_EQ(cafe->nSecurity, 0);
    EXPECT_EQ(Find(list, "ZvxLibrary")->nChannel, 11);
    // Strongest first; the far network is the weakest.
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_GE(list[i - 1].nSignal, list[i].nSignal);
    EXPECT_GT(ours->nSignal, Find(list, "ZvxLibrary")->nSignal);
}

// The profile of our access point joins it, however often it is applied
// meanwhile: the link reports the network,
// its access point, a signal and a speed; radio off drops the link, and
// disassociation leaves it down.
TEST_F(XpBridge, WpaPskProfileJoinsOurAccessPoint)
{
    ASSERT_TRUE(Within(30000, [] {
        API_Rescan();
        return Find(Survey(), "ZvxNet") != nullptr;
    }));
    // Applied again and again while the join runs, as Zantelo's reconnect
    // thread applies it while it sees no link: the join still gets through.
    ASSERT_TRUE(Within(90000, [] {
        ApplyPsk("ZvxNet", "zvx net passphrase");
        return Link().state == 1;
    })) << "joined";
    ASSERT_EQ(XPSIM_WaitIdle(1000), 1);
    LinkInfo l = Link();
    ASSERT_EQ(l.state, 1);
    EXPECT_EQ(l.mode, 1);
    EXPECT_EQ(l.ssid, "ZvxNet");
    EXPECT_EQ(std::memcmp(l.bssid, kApAddress, 6), 0);
    int signal = 0, quality = 0;
    API_GetStatusSignalInfo(&signal, &quality);
    EXPECT_GT(signal, 0);
    EXPECT_LE(signal, 100);
    int first = 0, speed = 0;
    API_GetLinkSpeed(&first, &speed);
    EXPECT_EQ(first, 1);
    EXPECT_GT(speed, 0);
    EXPECT_EQ(API_GetStatusAuthStatus(), 4);
    char ssid[33] = {};
    API_GetSSID(ssid);
    EXPECT_STREQ(ssid, "ZvxNet");
    EXPECT_EQ(API_GetChannel(), 6);

    API_SetRadioOff(1);
    EXPECT_EQ(API_GetRadioOff(), 1);
    EXPECT_TRUE(Within(20000, [] { return Link().state == 0; })) << "radio off drops the link";
    API_SetRadioOff(0);
    EXPECT_EQ(API_GetRadioOff(), 0);
    EXPECT_TRUE(Within(90000, [] {
        ApplyPsk("ZvxNet", "zvx net passphrase");
        return Link().state == 1;
    })) << "joined again with the radio on";
    API_Disassociate();
    EXPECT_TRUE(Within(20000, [] { return Link().state == 0; }));
}

// A WPS session with nobody to answer: it starts and is stopped; the stop
// is what the window hears last, and there is no credential.
TEST_F(XpBridge, WpsWithoutARegistrarHasNoCredential)
{
    char pin[9] = {};
    API_GetPin(pin);
    ASSERT_EQ(std::strlen(pin), 8u);
    unsigned accum = 0;
    for (int i = 0; i < 8; ++i)
        accum += static_cast<unsigned>(pin[i] - '0') * (i % 2 == 0 ? 3 : 1);
    EXPECT_EQ(accum % 10, 0u) << "checksum digit of " << pin;
    API_SetPushButton();
    API_WPSStop();
    int auth = 0, enc = 0;
    char key[68] = {}, ssid[36] = {};
    EXPECT_EQ(API_GetWPSWPAPSKKey(&auth, &enc, key, ssid), 0);
    EXPECT_EQ(XPSIM_WaitIdle(10000), 1);
}

}  // namespace
