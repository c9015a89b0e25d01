// PWK_GetData and PWK_SetData against the simulated adapter, its NDIS device
// and its IP Helper view.
#include "PwkClient.h"

namespace {

// The tests read and write one item at a time, described by a PWKDATA of id, length and buffer,
// and judge the Win32 error code that comes back as well as the data. The fixture first gives the
// simulated adapter a hardware address, a link speed and an IP configuration, and then selects it.
// It starts without a connection, so a test that needs one calls Connect, which replaces the
// simulator's current connection. Changes made through the simulator after selection are seen by
// the next query.
class DataTest : public PwkTest {
protected:
    void SetUp() override
    {
        PwkTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // fixture would go on with a half-built simulator.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(0u, sim.SetNdis(&iface, kMac, 3000000, 0));
        // The last two numbers are bytes received and then bytes sent, as DriverAndAddressTexts
        // reads them back.
        ASSERT_EQ(0u, sim.SetIp(&iface, "192.168.7.23", "192.168.7.1", 17, 123456, 654321));
        Select();
    }
    // With ssidLength left at 0 the name still reads back as "CafeNet". A test passes another
    // length only to imitate a wrong report from Native Wifi.
    void Connect(DWORD auth, DWORD cipher, DWORD bssType = 1, ULONG ssidLength = 0)
    {
        ZvSimConnection c{};
        std::strcpy(c.ssid, "CafeNet");
        c.ssidLength = ssidLength;
        c.bssType = bssType;
        std::memcpy(c.bssid, kBssid, 6);
        c.authAlgorithm = auth;
        c.cipherAlgorithm = cipher;
        ASSERT_EQ(0u, sim.SetConnection(&iface, &c));
    }
    template <typename T>
    DWORD Get(int id, T& value)
    {
        // Because value is a reference, an array keeps its full size here: a char[33] gives length
        // 33, where a pointer would give only the size of a pointer.
        PWKDATA d{id, sizeof value, &value};
        return pwk.GetData(&d);
    }
    static constexpr BYTE kMac[6] = {0x00, 0x1F, 0x3C, 0x11, 0x22, 0x33};
    static constexpr BYTE kBssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
};

TEST_F(DataTest, BufferLengthIsCheckedFirst)
{
    struct {
        int id;
        // Each length is one byte too short for its item. The SSID, item 2, needs 33 bytes: 32
        // characters and a terminator.
        int shortLength;
    } cases[] = {{1, 5}, {2, 32}, {3, 2}, {4, 0}, {5, 0}, {6, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 3}, {11, 0},
                 {12, 5}, {13, 3}, {15, 15}, {16, 0}, {18, 3}, {19, 3}, {20, 15}, {999999, 3}};
    BYTE buf[64];
    for (auto& c : cases) {
        PWKDATA d{c.id, c.shortLength, buf};
        EXPECT_EQ(24u, pwk.GetData(&d)) << c.id;
    }
    // Items 3 and 13 gave 24 (ERROR_BAD_LENGTH) above with a short buffer and give 50
    // (ERROR_NOT_SUPPORTED) here with enough room, so the length is judged before the item is
    // refused.
    for (int id : {3, 13, 21, 0, 100}) {
        PWKDATA d{id, 4, buf};
        EXPECT_EQ(50u, pwk.GetData(&d)) << id;
    }
}

TEST_F(DataTest, DriverAnswersAddressAndLinkSpeed)
{
    BYTE mac[6] = {};
    ASSERT_EQ(0u, Get(PWK_DATA_MAC, mac));
    EXPECT_EQ(0, std::memcmp(kMac, mac, 6));
    DWORD speed = 0;
    ASSERT_EQ(0u, Get(PWK_DATA_LINK_SPEED, speed));
    EXPECT_EQ(3000000u, speed);

    // refusals of the driver come back as errors
    ASSERT_EQ(0u, sim.SetNdis(&iface, kMac, 3000000, ZVSIM_NDIS_STATUS_ADAPTER_NOT_READY));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_READY), Get(PWK_DATA_LINK_SPEED, speed));
    ASSERT_EQ(0u, sim.SetNdis(&iface, kMac, 3000000, ZVSIM_NDIS_STATUS_NOT_ACCEPTED));
    EXPECT_NE(0u, Get(PWK_DATA_MAC, mac));
    ZvSimCounters counters{};
    sim.GetCounters(&counters);
    EXPECT_EQ(0, counters.openNdisHandles) << "the device is closed after every query";
}

// What a bridge to the simulated driver installs: the driver's own answers.
DWORD WINAPI DriverAnswers(const GUID*, DWORD oid, void* buffer, DWORD length, DWORD* written, DWORD* needed)
{
    if (oid != 0x00010107)
        return ZVSIM_NDIS_STATUS_NOT_SUPPORTED;
    *needed = 4;
    // The needed size is already set at this point, so a caller with too little room also learns
    // how much to bring.
    if (length < 4)
        return ZVSIM_NDIS_STATUS_BUFFER_TOO_SHORT;
    DWORD speed = 540000;
    std::memcpy(buffer, &speed, 4);
    *written = 4;
    return ZVSIM_NDIS_STATUS_SUCCESS;
}

TEST_F(DataTest, DriverQueriesReachAnInstalledResponder)
{
    // Once installed, the responder replaces the values given to SetNdis: the speed reads 540000
    // instead of 3000000, and the address is refused although kMac was set.
    sim.SetNdisResponder(DriverAnswers);
    DWORD speed = 0;
    ASSERT_EQ(0u, Get(PWK_DATA_LINK_SPEED, speed));
    EXPECT_EQ(540000u, speed);
    BYTE mac[6] = {};
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), Get(PWK_DATA_MAC, mac));
    // The first call, without a buffer, only returns the size of the log; the second fills a
    // string of that size.
    std::string log(sim.GetLog(nullptr, 0), '\0');
    sim.GetLog(log.data(), static_cast<DWORD>(log.size()));
    EXPECT_NE(std::string::npos, log.find("NdisOpen " + guidText)) << "the device of the selected adapter";
    sim.SetNdisResponder(nullptr);
}

TEST_F(DataTest, AdapterWithoutDeviceFailsTheDriverItems)
{
    sim.InjectError("NdisOpen", ERROR_FILE_NOT_FOUND, -1);
    BYTE mac[6] = {};
    // The error from opening the device reaches the caller unchanged.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), Get(PWK_DATA_MAC, mac));
}

TEST_F(DataTest, CurrentConnectionItems)
{
    char ssid[33];
    std::memset(ssid, 'x', sizeof ssid);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_STATE), Get(PWK_DATA_SSID, ssid)) << "not connected";
    EXPECT_EQ('x', ssid[0]) << "the buffer stays as it was";
    DWORD connected = 0;
    // This item answers through its return code, 0 when connected and an error otherwise; the test
    // does not look at the value.
    EXPECT_NE(0u, Get(PWK_DATA_CONNECTED, connected));

    Connect(DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
    ASSERT_EQ(0u, Get(PWK_DATA_SSID, ssid));
    EXPECT_STREQ("CafeNet", ssid);
    EXPECT_EQ(0, ssid[32]);
    BYTE bssid[6] = {};
    ASSERT_EQ(0u, Get(PWK_DATA_BSSID, bssid));
    EXPECT_EQ(0, std::memcmp(kBssid, bssid, 6));
    EXPECT_EQ(0u, Get(PWK_DATA_CONNECTED, connected));
    // The 9 is no valid answer, so a 0 read back must have been written by the library.
    BYTE type = 9;
    ASSERT_EQ(0u, Get(PWK_DATA_BSS_TYPE, type));
    // The item is one less than Native Wifi's BSS type: 1, 2 and 3 read as 0, 1 and 2.
    EXPECT_EQ(0, type);
    Connect(DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP, 2);
    ASSERT_EQ(0u, Get(PWK_DATA_BSS_TYPE, type));
    EXPECT_EQ(1, type);
    Connect(DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP, 3);
    ASSERT_EQ(0u, Get(PWK_DATA_BSS_TYPE, type));
    EXPECT_EQ(2, type);

    // a length Native Wifi gets wrong does not run past the SSID
    Connect(DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP, 1, 200);
    char big[40];
    std::memset(big, 'y', sizeof big);
    PWKDATA d{PWK_DATA_SSID, 40, big};
    ASSERT_EQ(0u, pwk.GetData(&d));
    // The claimed 200 bytes are cut to 32 plus a terminator at index 32, so index 33 keeps its
    // fill even though the buffer has room for 40.
    EXPECT_EQ('y', big[33]);
    EXPECT_EQ(0, big[32]);
}

TEST_F(DataTest, AuthenticationAndCipherMappings)
{
    // Values from 0x80000000 up belong to vendors and share one answer per item. An unknown value
    // below that range, such as 0x12345, reads as 99.
    struct {
        DWORD value;
        int auth, cipher;
    } cases[] = {
        {DOT11_AUTH_ALGO_80211_OPEN, 0, 99},
        {DOT11_AUTH_ALGO_80211_SHARED_KEY, 1, 99},
        {DOT11_AUTH_ALGO_WPA, 4, 99},
        {DOT11_AUTH_ALGO_WPA_PSK, 2, 99},
        {DOT11_AUTH_ALGO_WPA_NONE, 7, 99},
        {DOT11_AUTH_ALGO_RSNA, 5, 99},
        {DOT11_AUTH_ALGO_RSNA_PSK, 3, 99},
        {0x80000000u, 6, 4},
        {0xFFFFFFFFu, 6, 4},
        {0x12345u, 99, 99},
    };
    for (auto& c : cases) {
        Connect(c.value, c.value);
        BYTE auth = 0, cipher = 0;
        ASSERT_EQ(0u, Get(PWK_DATA_AUTH, auth));
        ASSERT_EQ(0u, Get(PWK_DATA_CIPHER, cipher));
        EXPECT_EQ(c.auth, auth) << std::hex << c.value;
        // The same number is used as authentication and as cipher, but below the vendor range it
        // means different things in the two lists. The cipher is therefore compared only for
        // vendor values, and the 99 in the other rows is not checked; the second table covers
        // those ciphers.
        if (c.value >= 0x80000000u) {
            EXPECT_EQ(c.cipher, cipher) << std::hex << c.value;
        }
    }
    struct {
        DWORD value;
        int cipher;
    } ciphers[] = {{DOT11_CIPHER_ALGO_NONE, 0}, {DOT11_CIPHER_ALGO_WEP40, 1}, {DOT11_CIPHER_ALGO_WEP104, 1},
                   {DOT11_CIPHER_ALGO_WEP, 1},  {DOT11_CIPHER_ALGO_TKIP, 2},  {DOT11_CIPHER_ALGO_CCMP, 3},
                   {0x77, 99}};
    for (auto& c : ciphers) {
        Connect(DOT11_AUTH_ALGO_80211_OPEN, c.value);
        BYTE cipher = 0;
        ASSERT_EQ(0u, Get(PWK_DATA_CIPHER, cipher));
        EXPECT_EQ(c.cipher, cipher) << std::hex << c.value;
    }
}

TEST_F(DataTest, RadioAndCounters)
{
    Connect(DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE);
    ASSERT_EQ(0u, sim.SetRadio(&iface, 11, -63, TRUE));
    // the counters are 64-bit; the item is the sum of their low halves
    ASSERT_EQ(0u, sim.SetStatistics(&iface, 0x100000005ull, 0x200000007ull, 0x300000010ull, 0x20ull));
    DWORD channel = 0, tx = 0, rx = 0;
    LONG rssi = 0;
    ASSERT_EQ(0u, Get(PWK_DATA_CHANNEL, channel));
    ASSERT_EQ(0u, Get(PWK_DATA_RSSI, rssi));
    ASSERT_EQ(0u, Get(PWK_DATA_TX_FRAMES, tx));
    ASSERT_EQ(0u, Get(PWK_DATA_RX_FRAMES, rx));
    EXPECT_EQ(11u, channel);
    EXPECT_EQ(-63, rssi);
    EXPECT_EQ(0x15u, tx);
    EXPECT_EQ(0x27u, rx);
    ZvSimCounters counters{};
    sim.GetCounters(&counters);
    // Whatever the queries allocated has to be freed again by the time GetData returns.
    EXPECT_EQ(0, counters.outstandingAllocations);
}

TEST_F(DataTest, AutomaticConfigurationGetAndSet)
{
    BYTE on = 9;
    ASSERT_EQ(0u, Get(PWK_DATA_AUTOCONFIG, on));
    EXPECT_EQ(1, on);
    BYTE off = 0;
    PWKDATA d{PWK_DATA_AUTOCONFIG, 1, &off};
    ASSERT_EQ(0u, pwk.SetData(&d));
    ASSERT_EQ(0u, Get(PWK_DATA_AUTOCONFIG, on));
    EXPECT_EQ(0, on);
    // Any nonzero byte switches automatic configuration on, and it reads back as 1. It was
    // switched off just before, so the change is visible.
    BYTE any = 7;
    d = PWKDATA{PWK_DATA_AUTOCONFIG, 1, &any};
    ASSERT_EQ(0u, pwk.SetData(&d));
    ASSERT_EQ(0u, Get(PWK_DATA_AUTOCONFIG, on));
    EXPECT_EQ(1, on);
    d = PWKDATA{PWK_DATA_AUTOCONFIG, 0, &any};
    EXPECT_EQ(24u, pwk.SetData(&d));
    d = PWKDATA{55, 4, &any};
    EXPECT_EQ(50u, pwk.SetData(&d));
}

TEST_F(DataTest, DisconnectAndRenew)
{
    Connect(DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE);
    PWKDATA d{PWK_DATA_DISCONNECT, 0, nullptr};
    ASSERT_EQ(0u, pwk.SetData(&d));
    DWORD connected = 0;
    EXPECT_NE(0u, Get(PWK_DATA_CONNECTED, connected));

    d = PWKDATA{PWK_DATA_IP_RENEW, 0, nullptr};
    ASSERT_EQ(0u, pwk.SetData(&d));
    EXPECT_EQ(1u, sim.CallCount("IpReleaseAddress"));
    EXPECT_EQ(1u, sim.CallCount("IpRenewAddress"));
    // Both counts stand at 1 from the successful renewal, so a renew count that is still 1
    // afterwards shows that the second request stopped at the release.
    sim.InjectError("IpReleaseAddress", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), pwk.SetData(&d));
    EXPECT_EQ(1u, sim.CallCount("IpRenewAddress")) << "no renew after a failed release";
}

TEST_F(DataTest, DriverAndAddressTexts)
{
    char version[8] = {};  // "3.2.1.0" is 7 characters
    // The length needed depends on the text itself: seven characters and a terminator make 8, so 7
    // is refused.
    PWKDATA d{PWK_DATA_DRIVER_VERSION, 7, version};
    EXPECT_EQ(24u, pwk.GetData(&d)) << "no room for the terminator";
    d.length = 8;
    ASSERT_EQ(0u, pwk.GetData(&d));
    EXPECT_STREQ("3.2.1.0", version);
    char date[32] = {};
    ASSERT_EQ(0u, Get(PWK_DATA_DRIVER_DATE, date));
    EXPECT_STREQ("12-17-2026", date);

    char ip[16] = {}, gateway[16] = {};
    ASSERT_EQ(0u, Get(PWK_DATA_IP_ADDRESS, ip));
    ASSERT_EQ(0u, Get(PWK_DATA_GATEWAY, gateway));
    EXPECT_STREQ("192.168.7.23", ip);
    EXPECT_STREQ("192.168.7.1", gateway);
    DWORD sent = 0, received = 0;
    ASSERT_EQ(0u, Get(PWK_DATA_BYTES_SENT, sent));
    ASSERT_EQ(0u, Get(PWK_DATA_BYTES_RECEIVED, received));
    EXPECT_EQ(654321u, sent);
    EXPECT_EQ(123456u, received);
}

TEST_F(DataTest, AdapterWithoutIpInterface)
{
    ASSERT_EQ(0u, sim.SetIp(&iface, nullptr, nullptr, 0, 0, 0));
    GUID other = NewGuid();
    ASSERT_EQ(0u, sim.AddInterface(&other, L"Other"));
    ASSERT_EQ(0u, sim.SetIp(&other, "10.0.0.2", "10.0.0.1", 3, 0, 0));
    char ip[16] = {};
    EXPECT_EQ(55u, Get(PWK_DATA_IP_ADDRESS, ip));
    PWKDATA d{PWK_DATA_IP_RENEW, 0, nullptr};
    // A missing IP interface is reported as 55 when reading but as 3 when renewing, and nothing is
    // released, not even the other adapter's address.
    EXPECT_EQ(3u, pwk.SetData(&d));
    EXPECT_EQ(0u, sim.CallCount("IpReleaseAddress"));
}

}  // namespace
