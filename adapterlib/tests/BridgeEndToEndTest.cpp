// Pelwick end to end with our own driver: the simulated Native Wifi runs on
// its bridge backend, so the library's surveys, connections and data items
// become OIDs of our station in the simulated world behind the bridge (our
// WPA2-PSK access point "ZvxNet" and two scripted ones). The test asks the
// bridge itself what the driver says, as a second witness.
#include "PwkClient.h"

#include "bridgeclient.h"

#include <chrono>
#include <map>
#include <mutex>

namespace {

// NDIS object identifiers, sent to the driver through the bridge. The media status is 0 when
// connected and 1 when disconnected, the reverse of the usual flag.
constexpr uint32_t kOidMediaConnectStatus = 0x00010114;
constexpr uint32_t kOidLinkSpeed = 0x00010107;
constexpr uint32_t kOidAuthenticationMode = 0x0D010118;
// They index the adapters vector as well, and interface 0 of Native Wifi is taken as the station.
constexpr uint32_t kStation = 0, kAccessPoint = 1;  // the bridge's adapter numbers

// What the callbacks leave for the test. The lock guards the two vectors, and the signals tell the
// test when to look at them.
struct Seen {
    std::mutex lock;
    std::vector<PWKBSSID> survey;
    Signal surveyed;
    std::vector<DWORD> events;
    Signal evented;
};
// The callbacks get no context argument, so they find the running fixture's record here. SetUp
// sets it and TearDown clears it.
Seen* g_seen = nullptr;

// Copies each record by value, so the test does not depend on the library's list after the
// callback returns. A new survey replaces the last one instead of adding to it.
void WINAPI OnSurvey(void* list)
{
    auto* l = static_cast<PWKLIST*>(list);
    std::lock_guard<std::mutex> g(g_seen->lock);
    g_seen->survey.clear();
    for (INT32 k = 0; k < l->count; ++k)
        g_seen->survey.push_back(*static_cast<PWKBSSID*>(l->items[k]));
    g_seen->surveyed.Set();
}

// Events pile up and are not cleared, so a wait also finds one that came before it began. Waiting
// twice for the same code in one test would be satisfied by the first event.
void WINAPI OnEvent(DWORD code)
{
    std::lock_guard<std::mutex> g(g_seen->lock);
    g_seen->events.push_back(code);
    g_seen->evented.Set();
}

class PwkBridgeTest : public ::testing::Test {
protected:
    // The steps build on each other: the simulation must be the wlanapi.dll in use, the bridge
    // must answer, and two adapters must exist before index 1 is used. A fatal failure skips the
    // test body but not TearDown.
    void SetUp() override
    {
        g_seen = &seen;
        ASSERT_TRUE(sim.Load()) << "the simulated Native Wifi is not the wlanapi.dll in use";
        ASSERT_EQ(zvbridge::ClientStatus::Ok, driver.ConnectFromEnvironment()) << driver.LastError();
        ASSERT_EQ(zvbridge::ClientStatus::Ok, driver.Adapters(adapters));
        ASSERT_GE(adapters.size(), 2u);
        ASSERT_EQ("", pwk.Load());

        // The registry entry Windows keeps for the station's interface.
        HANDLE client = nullptr;
        DWORD version = 0;
        ASSERT_EQ(0u, WlanOpenHandle(1, nullptr, &version, &client));
        PWLAN_INTERFACE_INFO_LIST list = nullptr;
        ASSERT_EQ(0u, WlanEnumInterfaces(client, nullptr, &list));
        ASSERT_EQ(adapters.size(), list->dwNumberOfItems) << "one interface per adapter of the bridge";
        // The GUID is copied out here because the list is freed on the next line. It is not known
        // earlier, which is why the class key is created at the end.
        station = list->InterfaceInfo[0].InterfaceGuid;
        WlanFreeMemory(list);
        WlanCloseHandle(client, nullptr);
        classKey = std::make_unique<ClassKeyFixture>(GuidString(station), "USB\\VID_1234&PID_0B05", "zvxw05");
    }
    void TearDown() override
    {
        // SetUp may have stopped before the library was loaded, and then there is nothing to call.
        if (pwk.module) {
            // Notifications are turned off before g_seen becomes null, as the callbacks use that
            // pointer without a check.
            pwk.ClearNotifications();
            pwk.CloseAdapter();
        }
        classKey.reset();
        g_seen = nullptr;
    }

    // A failed ASSERT leaves just this helper, so the tests call it inside ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    void Select()
    {
        // Room for the count and four descriptions.
        std::vector<char> room(4 + 4 * PWK_ADAPTER_DESC_LEN);
        auto* list = reinterpret_cast<PWKADAPTERLIST*>(room.data());
        ASSERT_EQ(0u, pwk.GetAdapters(list, nullptr));
        ASSERT_EQ(static_cast<INT32>(adapters.size()), list->count);
        EXPECT_STREQ("Norvane Wireless N USB Adapter", list->description[0]);
        EXPECT_STREQ("Norvane Wireless N USB Adapter #2", list->description[1]);
        ASSERT_EQ(0u, pwk.InitAdapter(list->description[0], 0));
    }

    // Surveys until every named network is listed (the first scan may still
    // be running when the first survey reads); false after the bound.
    bool SurveyFinds(std::initializer_list<const char*> ssids)
    {
        for (int round = 0; round < 10; ++round) {
            // Reset before the call: a signal left from the previous round would end the wait too
            // soon, and a reset after the call could wipe out a quick answer.
            seen.surveyed.Reset();
            // An error or a survey that stays silent for 30 seconds ends the search at once; just
            // a survey that lacks a name leads to another of the ten rounds.
            if (pwk.Sitesurvey(OnSurvey, 1) != 0 || !seen.surveyed.Wait(30000))
                return false;
            bool all = true;
            for (const char* s : ssids)
                all = all && Listed(s);
            if (all)
                return true;
        }
        return false;
    }
    // The lock ends with this call, while the pointer goes into the survey vector and dies when
    // the next survey replaces it. Callers copy the record or read it straight away. Null means
    // the name is absent.
    const PWKBSSID* Listed(const char* ssid)
    {
        std::lock_guard<std::mutex> g(seen.lock);
        for (auto& b : seen.survey)
            if (std::strcmp(b.ssid, ssid) == 0)
                return &b;
        return nullptr;
    }

    // The event list decides, and the signal merely shortens the wait. OnEvent stores the code
    // before it signals, so a code that arrives just before the Reset is found when the next round
    // reads the list.
    bool WaitForEvent(DWORD code, int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> g(seen.lock);
                for (DWORD e : seen.events)
                    if (e == code)
                        return true;
            }
            seen.evented.Wait(500);
            seen.evented.Reset();
        }
        return false;
    }

    // The driver's own word on the station's link, asked of the bridge.
    uint32_t MediaState()
    {
        zvbridge::OidAnswer a;
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_EQ(zvbridge::ClientStatus::Ok, driver.QueryOid(kStation, kOidMediaConnectStatus, 4, a));
        EXPECT_EQ(0u, a.status);
        // A start value that is neither 0 nor 1, so that a short answer cannot pass for a link
        // state.
        uint32_t v = 0xFFFFFFFF;
        if (a.data.size() >= 4)
            std::memcpy(&v, a.data.data(), 4);
        return v;
    }

    // Returns the raw bytes, since the test needs just a comparison of the answer before and
    // after.
    std::vector<uint8_t> AuthenticationMode()
    {
        zvbridge::OidAnswer a;
        EXPECT_EQ(zvbridge::ClientStatus::Ok, driver.QueryOid(kStation, kOidAuthenticationMode, 4, a));
        return a.data;
    }

    // Returns the library's own error code, so a test can expect a failure as easily as a success.
    DWORD Get(INT32 id, void* buffer, INT32 length)
    {
        PWKDATA d{id, length, buffer};
        return pwk.GetData(&d);
    }

    // Declared first and so destroyed last, after the library and the bridge client.
    Seen seen;
    PwkClient pwk;
    ZvWlanSimApi sim{};
    zvbridge::BridgeClient driver;
    std::vector<zvbridge::AdapterEntry> adapters;
    GUID station{};
    std::unique_ptr<ClassKeyFixture> classKey;
};

// Follows one connection from survey to disconnect and checks each stage from two sides: what the
// library reports, and what Native Wifi or the driver says when asked directly.
TEST_F(PwkBridgeTest, SurveyConnectAndReadBackThroughOurDriver)
{
    ASSERT_NO_FATAL_FAILURE(Select());
    ASSERT_TRUE(SurveyFinds({"ZvxNet", "ZvxCafe", "ZvxLibrary"}));
    // Copied because the pointer is good only until the next survey. The dereference relies on
    // SurveyFinds having seen the name.
    const PWKBSSID ours = *Listed("ZvxNet");
    EXPECT_EQ(PWK_AUTH_WPA2_PSK, ours.auth);
    EXPECT_EQ(PWK_CIPHER_AES, ours.cipher);
    EXPECT_EQ(6, ours.channel);
    EXPECT_EQ(0, std::memcmp(ours.bssid, adapters[kAccessPoint].address.data(), 6)) << "our access point";
    EXPECT_LT(ours.rssi, 0);
    const PWKBSSID cafe = *Listed("ZvxCafe");
    EXPECT_EQ(PWK_AUTH_OPEN, cafe.auth);
    EXPECT_EQ(1, cafe.channel);
    EXPECT_EQ(11, Listed("ZvxLibrary")->channel);

    // Native Wifi's own lists, read by a client of its own: the networks
    // with the security their beacons announce, our access point's BSS.
    HANDLE client = nullptr;
    DWORD version = 0;
    ASSERT_EQ(0u, WlanOpenHandle(2, nullptr, &version, &client));
    PWLAN_AVAILABLE_NETWORK_LIST nets = nullptr;
    ASSERT_EQ(0u, WlanGetAvailableNetworkList(client, &station, 0, nullptr, &nets));
    // The map's pointers lead into the nets list, so it must not be used once that list is freed.
    std::map<std::string, const WLAN_AVAILABLE_NETWORK*> byName;
    for (DWORD k = 0; k < nets->dwNumberOfItems; ++k) {
        const DOT11_SSID& id = nets->Network[k].dot11Ssid;
        // A DOT11_SSID has a length and no terminator, so the string is built from both.
        byName[std::string(reinterpret_cast<const char*>(id.ucSSID), id.uSSIDLength)] = &nets->Network[k];
    }
    // Checked first because operator[] would insert a null pointer for a missing name, and the
    // lines below follow it.
    ASSERT_TRUE(byName.count("ZvxNet") && byName.count("ZvxCafe"));
    EXPECT_EQ(DOT11_AUTH_ALGO_RSNA_PSK, byName["ZvxNet"]->dot11DefaultAuthAlgorithm);
    EXPECT_EQ(DOT11_CIPHER_ALGO_CCMP, byName["ZvxNet"]->dot11DefaultCipherAlgorithm);
    EXPECT_FALSE(byName["ZvxCafe"]->bSecurityEnabled);
    WlanFreeMemory(nets);
    DOT11_SSID wanted{6, {'Z', 'v', 'x', 'N', 'e', 't'}};
    PWLAN_BSS_LIST bss = nullptr;
    ASSERT_EQ(0u, WlanGetNetworkBssList(client, &station, &wanted, dot11_BSS_type_any, FALSE, nullptr, &bss));
    ASSERT_EQ(1u, bss->dwNumberOfItems);
    EXPECT_EQ(0, std::memcmp(bss->wlanBssEntries[0].dot11Bssid, adapters[kAccessPoint].address.data(), 6));
    // Channel 6 in kHz: 2407 + 5 * 6 = 2437 MHz, which agrees with the channel the survey gave.
    EXPECT_EQ(2437000u, bss->wlanBssEntries[0].ulChCenterFrequency);
    WlanFreeMemory(bss);
    WlanCloseHandle(client, nullptr);

    DWORD connected = 0;
    // The return code carries the answer here: an error means not connected, and the value is not
    // looked at.
    EXPECT_NE(0u, Get(PWK_DATA_CONNECTED, &connected, 4)) << "not connected yet";
    EXPECT_EQ(1u, MediaState());
    // Registered before Connect, so that the event cannot come while nobody is listening.
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_CONNECTED | PWK_EVENT_DISCONNECTED, OnEvent));

    PWKPROFILE p{};
    std::strcpy(p.name, "ZvxNet");
    std::strcpy(p.ssid, "ZvxNet");
    p.auth = PWK_AUTH_WPA2_PSK;
    p.cipher = PWK_CIPHER_AES;
    p.keyFormat = 1;  // passphrase
    p.passSsid = 1;
    // The access point is on channel 6, not 1. The channel read back later is 6, so the link
    // follows the access point and not this field.
    p.channel = 1;
    std::strcpy(p.passphrase, "zvx net passphrase");
    ASSERT_EQ(0u, pwk.Connect(&p));
    ASSERT_TRUE(WaitForEvent(PWK_EVENT_CONNECTED, 90)) << "the station never reported the link";
    EXPECT_EQ(0u, MediaState()) << "the driver's media state is connected";
    EXPECT_EQ(0u, Get(PWK_DATA_CONNECTED, &connected, 4));

    BYTE mac[6] = {}, bssid[6] = {};
    ASSERT_EQ(0u, Get(PWK_DATA_MAC, mac, 6));
    EXPECT_EQ(0, std::memcmp(mac, adapters[kStation].address.data(), 6)) << "the station's current address";
    ASSERT_EQ(0u, Get(PWK_DATA_BSSID, bssid, 6));
    EXPECT_EQ(0, std::memcmp(bssid, adapters[kAccessPoint].address.data(), 6)) << "our access point's BSSID";
    // An SSID has at most 32 bytes; one more is for the terminator.
    char ssid[33];
    ASSERT_EQ(0u, Get(PWK_DATA_SSID, ssid, 33));
    EXPECT_STREQ("ZvxNet", ssid);
    BYTE auth = 0, cipher = 0;
    // These two items are read into one byte each, unlike the four-byte numbers below.
    ASSERT_EQ(0u, Get(PWK_DATA_AUTH, &auth, 1));
    ASSERT_EQ(0u, Get(PWK_DATA_CIPHER, &cipher, 1));
    EXPECT_EQ(PWK_AUTH_WPA2_PSK, auth);
    EXPECT_EQ(PWK_CIPHER_AES, cipher);
    UINT32 channel = 0;
    INT32 rssi = 0;
    ASSERT_EQ(0u, Get(PWK_DATA_CHANNEL, &channel, 4));
    ASSERT_EQ(0u, Get(PWK_DATA_RSSI, &rssi, 4));
    EXPECT_EQ(6u, channel);
    EXPECT_LT(rssi, 0);
    EXPECT_GT(rssi, -100);

    UINT32 speed = 0;
    ASSERT_EQ(0u, Get(PWK_DATA_LINK_SPEED, &speed, 4));
    zvbridge::OidAnswer direct;
    ASSERT_EQ(zvbridge::ClientStatus::Ok, driver.QueryOid(kStation, kOidLinkSpeed, 4, direct));
    ASSERT_EQ(4u, direct.data.size());
    UINT32 driverSpeed = 0;
    std::memcpy(&driverSpeed, direct.data.data(), 4);
    // Both numbers are in NDIS units of 100 bit/s, so the lower bound of 10000 below means 1
    // Mbit/s.
    EXPECT_EQ(driverSpeed, speed) << "the library reads the driver's link speed";
    EXPECT_GE(speed, 10000u);
    UINT16 shortRoom = 0;
    // Two bytes cannot hold the four-byte value; the library answers 24, ERROR_BAD_LENGTH.
    EXPECT_EQ(24u, Get(PWK_DATA_LINK_SPEED, &shortRoom, 2));

    // Disconnecting through the library takes the station off the network.
    PWKDATA off{PWK_DATA_DISCONNECT, 0, nullptr};
    ASSERT_EQ(0u, pwk.SetData(&off));
    ASSERT_TRUE(WaitForEvent(PWK_EVENT_DISCONNECTED, 30));
    EXPECT_EQ(1u, MediaState());
    EXPECT_NE(0u, Get(PWK_DATA_CONNECTED, &connected, 4));
}

// A profile the world behind the bridge cannot serve (802.1X) is refused as
// the system refuses an unsupported one, and the driver is left alone.
TEST_F(PwkBridgeTest, UnservableProfileIsRefusedAndTheDriverLeftAlone)
{
    ASSERT_NO_FATAL_FAILURE(Select());
    PWKPROFILE p{};
    std::strcpy(p.name, "Corp");
    // A network that does exist behind the bridge, so the refusal comes from the security asked
    // for and not from a missing name.
    std::strcpy(p.ssid, "ZvxNet");
    p.auth = PWK_AUTH_WPA2;
    p.cipher = PWK_CIPHER_AES;
    p.oneX = 1;
    p.passSsid = 1;
    // Read before the attempt. Equal bytes afterwards, and a media state still at 1, show that the
    // refusal came before any change to the driver.
    const std::vector<uint8_t> before = AuthenticationMode();
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), pwk.Connect(&p));
    EXPECT_EQ(before, AuthenticationMode()) << "nothing was asked of the driver";
    EXPECT_EQ(1u, MediaState());
}

}  // namespace
