// The simulated Native Wifi on its own, called as any Native Wifi client
// calls the system's: handles, interfaces, networks, connections with their
// notifications, the profile store and the control functions tests rely on.
#include "zvwlansim.h"

#include <wlanapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Runs each test against a freshly reset simulator that holds one interface and one open client
// handle, calling the Wlan* exports as a client would. The sim function table arranges what those
// exports see: BSS lists, driver hooks, injected errors, a link going up or down. Notifications
// arrive on the simulator's delivery thread, so tests that watch them gather the codes under a
// mutex and wait on an event before reading. Driver hooks carry no context pointer, so they reach
// the test's Driver through a global that must be set before the hooks are installed. A failed
// ASSERT in SetUp keeps the test body from running.
class WlanSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Load()) << "run with the stand-in in place of the system's wlanapi.dll";
        // The model lives as long as the loaded library. Without the reset, the interface of the
        // previous test would still be there and adding the same GUID would give
        // ERROR_ALREADY_EXISTS.
        sim.Reset();
        ASSERT_EQ(0u, sim.AddInterface(&iface, L"Simulated Adapter"));
        DWORD version = 0;
        ASSERT_EQ(0u, WlanOpenHandle(2, nullptr, &version, &client));
        EXPECT_EQ(2u, version);
    }
    void TearDown() override
    {
        // Null when SetUp stopped before opening the handle, or when the test closed it itself.
        if (client)
            WlanCloseHandle(client, nullptr);
    }
    ZvWlanSimApi sim{};
    GUID iface = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    HANDLE client = nullptr;
};

TEST_F(WlanSimTest, HandlesAreChecked)
{
    DWORD version = 0;
    HANDLE h = nullptr;
    // Versions 1 and 2 are accepted. 3 is turned down before a handle is made, so there is nothing
    // to close.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), WlanOpenHandle(3, nullptr, &version, &h));
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    // Handles are looked up as numbers, not followed as pointers, so an arbitrary 42 is simply not
    // found.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), WlanEnumInterfaces(reinterpret_cast<HANDLE>(42), nullptr, &list));
    ASSERT_EQ(0u, WlanCloseHandle(client, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), WlanEnumInterfaces(client, nullptr, &list)) << "closed";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), WlanCloseHandle(client, nullptr));
    // Keeps TearDown from closing the same handle again.
    client = nullptr;
    ZvSimCounters c{};
    sim.GetCounters(&c);
    // Reset leaves the handle table alone, so zero also depends on earlier tests in the process
    // having closed their handles.
    EXPECT_EQ(0, c.openHandles);
}

TEST_F(WlanSimTest, InterfacesComeAndGoAndMemoryIsAccounted)
{
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    ASSERT_EQ(0u, WlanEnumInterfaces(client, nullptr, &list));
    ASSERT_EQ(1u, list->dwNumberOfItems);
    EXPECT_STREQ(L"Simulated Adapter", list->InterfaceInfo[0].strInterfaceDescription);
    EXPECT_EQ(wlan_interface_state_disconnected, list->InterfaceInfo[0].isState);
    // Each list is given back before the pointer is reused; otherwise the outstanding count
    // checked at the end would not return to 0.
    WlanFreeMemory(list);
    ASSERT_EQ(0u, sim.SetInterfacePresent(&iface, FALSE));
    ASSERT_EQ(0u, WlanEnumInterfaces(client, nullptr, &list));
    // The interface is still stored but marked absent. An empty result is still an allocated list
    // that has to be freed.
    EXPECT_EQ(0u, list->dwNumberOfItems);
    WlanFreeMemory(list);
    DWORD size = 0;
    void* data = nullptr;
    // A failed query allocates nothing, so data needs no free here.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_FOUND),
              WlanQueryInterface(client, &iface, wlan_intf_opcode_interface_state, nullptr, &size, &data, nullptr));
    int local = 0;
    WlanFreeMemory(&local);  // not ours: counted, left alone
    ZvSimCounters c{};
    sim.GetCounters(&c);
    EXPECT_EQ(0, c.outstandingAllocations);
    // Reset does not clear this count, so the exact 1 also relies on no earlier test in the
    // process having made a bad free.
    EXPECT_EQ(1, c.badFrees);
}

TEST_F(WlanSimTest, BssListCarriesRawElementsAndScansPromoteTheNextList)
{
    // Nine bytes. The list pads them to 16 for alignment, yet ulIeSize must still report 9.
    const BYTE ies[] = {0, 3, 'A', 'B', 'C', 48, 2, 1, 0};
    ZvSimBss b{};
    std::strcpy(b.ssid, "ABC");
    b.bssid[5] = 9;
    b.rssi = -61;
    // Bit 0x0010 is set here, which the available network list hands to the security lookup along
    // with the elements.
    b.capability = 0x0011;
    b.frequencyKHz = 5180000;
    b.ies = ies;
    b.ieSize = sizeof ies;
    ASSERT_EQ(0u, sim.SetBssList(&iface, &b, 1, FALSE));
    PWLAN_BSS_LIST list = nullptr;
    ASSERT_EQ(0u, WlanGetNetworkBssList(client, &iface, nullptr, dot11_BSS_type_any, FALSE, nullptr, &list));
    ASSERT_EQ(1u, list->dwNumberOfItems);
    const WLAN_BSS_ENTRY& e = list->wlanBssEntries[0];
    EXPECT_EQ(3u, e.dot11Ssid.uSSIDLength);
    EXPECT_EQ(-61, e.lRssi);
    EXPECT_EQ(5180000u, e.ulChCenterFrequency);
    ASSERT_EQ(sizeof ies, e.ulIeSize);
    // ulIeOffset counts from the start of the entry, not of the list. The end of the elements has
    // to fall within dwTotalSize before the bytes are compared.
    ASSERT_LE(reinterpret_cast<const BYTE*>(&e) + e.ulIeOffset + e.ulIeSize, reinterpret_cast<const BYTE*>(list) + list->dwTotalSize);
    EXPECT_EQ(0, std::memcmp(ies, reinterpret_cast<const BYTE*>(&e) + e.ulIeOffset, sizeof ies));
    WlanFreeMemory(list);

    PWLAN_AVAILABLE_NETWORK_LIST nets = nullptr;
    ASSERT_EQ(0u, WlanGetAvailableNetworkList(client, &iface, 0, nullptr, &nets));
    ASSERT_EQ(1u, nets->dwNumberOfItems);
    EXPECT_TRUE(nets->Network[0].bSecurityEnabled);
    WlanFreeMemory(nets);

    ZvSimBss next{};
    std::strcpy(next.ssid, "Later");
    // TRUE parks the list as the next one. The "ABC" list stays current until WlanScan swaps them.
    ASSERT_EQ(0u, sim.SetBssList(&iface, &next, 1, TRUE));
    ASSERT_EQ(0u, WlanScan(client, &iface, nullptr, nullptr, nullptr));
    ASSERT_EQ(0u, WlanGetNetworkBssList(client, &iface, nullptr, dot11_BSS_type_any, FALSE, nullptr, &list));
    ASSERT_EQ(1u, list->dwNumberOfItems);
    // ucSSID is a counted byte array, so the five bytes are compared rather than a string.
    EXPECT_EQ(0, std::memcmp("Later", list->wlanBssEntries[0].dot11Ssid.ucSSID, 5));
    WlanFreeMemory(list);
}

// Shared by the test thread and the delivery thread: lock guards codes, and event tells the test
// that a code was added. The registration keeps a bare pointer to it, so it must outlive the last
// callback.
struct Notes {
    std::mutex lock;
    std::vector<DWORD> codes;
    // Auto-reset and initially unsignalled, so one successful wait uses up one signal.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ~Notes() { CloseHandle(event); }
};

// Called on the delivery thread. The code is stored before the event is set, so a woken test finds
// it in the vector.
void WINAPI OnNote(PWLAN_NOTIFICATION_DATA data, PVOID context)
{
    auto* n = static_cast<Notes*>(context);
    {
        std::lock_guard<std::mutex> g(n->lock);
        n->codes.push_back(data->NotificationCode);
    }
    SetEvent(n->event);
}

TEST_F(WlanSimTest, ConnectAndDisconnectNotify)
{
    Notes notes;
    ASSERT_EQ(0u, WlanRegisterNotification(client, WLAN_NOTIFICATION_SOURCE_ACM, TRUE, OnNote, &notes, nullptr, nullptr));
    // WPA2PSK and AES are expected back as RSNA_PSK and CCMP. The profile is named P and the
    // network Cafe, which shows that the SSID comes from the SSID element and not from the first
    // name in the text.
    const wchar_t* xml = L"<?xml version=\"1.0\"?><WLANProfile><name>P</name><SSIDConfig><SSID><name>Cafe</name></SSID>"
                         L"</SSIDConfig><MSM><security><authEncryption><authentication>WPA2PSK</authentication>"
                         L"<encryption>AES</encryption></authEncryption></security></MSM></WLANProfile>";
    WLAN_CONNECTION_PARAMETERS p{};
    p.wlanConnectionMode = wlan_connection_mode_temporary_profile;
    p.strProfile = xml;
    p.dot11BssType = dot11_BSS_type_infrastructure;
    ASSERT_EQ(0u, WlanConnect(client, &iface, &p, nullptr));
    // Waiting here also uses up the first signal. Two signals on an auto-reset event could merge
    // into one, and the wait after the disconnect must answer to the disconnect.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(notes.event, 20000));
    DWORD size = 0;
    void* data = nullptr;
    ASSERT_EQ(0u, WlanQueryInterface(client, &iface, wlan_intf_opcode_current_connection, nullptr, &size, &data, nullptr));
    auto* a = static_cast<WLAN_CONNECTION_ATTRIBUTES*>(data);
    EXPECT_EQ(0, std::memcmp("Cafe", a->wlanAssociationAttributes.dot11Ssid.ucSSID, 4));
    EXPECT_EQ(DOT11_AUTH_ALGO_RSNA_PSK, a->wlanSecurityAttributes.dot11AuthAlgorithm);
    EXPECT_EQ(DOT11_CIPHER_ALGO_CCMP, a->wlanSecurityAttributes.dot11CipherAlgorithm);
    WlanFreeMemory(data);
    ASSERT_EQ(0u, WlanDisconnect(client, &iface, nullptr));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(notes.event, 20000));
    {
        std::lock_guard<std::mutex> g(notes.lock);
        EXPECT_EQ((std::vector<DWORD>{wlan_notification_acm_connection_complete, wlan_notification_acm_disconnected}),
                  notes.codes);
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_STATE),
              WlanQueryInterface(client, &iface, wlan_intf_opcode_current_connection, nullptr, &size, &data, nullptr));
    // Dropping the last registration stops and joins the delivery thread, so no callback can touch
    // notes after it goes out of scope.
    ASSERT_EQ(0u, WlanRegisterNotification(client, WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(WlanSimTest, ProfilesComeBackProtectedUnlessPlainTextIsAsked)
{
    // The key is XML-escaped, and the store keeps the text exactly as given, "&amp;" included.
    const wchar_t* xml = L"<WLANProfile><name>Home</name><MSM><security><sharedKey><keyType>passPhrase</keyType>"
                         L"<protected>false</protected><keyMaterial>a&amp;b</keyMaterial></sharedKey></security></MSM>"
                         L"</WLANProfile>";
    DWORD reason = 0;
    ASSERT_EQ(0u, WlanSetProfile(client, &iface, WLAN_PROFILE_USER, xml, nullptr, FALSE, nullptr, &reason));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), WlanSetProfile(client, &iface, WLAN_PROFILE_USER, xml, nullptr, FALSE, nullptr, &reason));
    // This text has no WLANProfile element, so the overwrite flag does not come into play.
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_PROFILE), WlanSetProfile(client, &iface, 0, L"<x/>", nullptr, TRUE, nullptr, &reason));
    LPWSTR got = nullptr;
    DWORD flags = 0;
    ASSERT_EQ(0u, WlanGetProfile(client, &iface, L"Home", nullptr, &got, &flags, nullptr));
    std::wstring text = got;
    WlanFreeMemory(got);
    EXPECT_NE(std::wstring::npos, text.find(L"<protected>true</protected>"));
    EXPECT_EQ(std::wstring::npos, text.find(L"a&amp;b"));
    // flags goes both ways: the previous call overwrote it with the profile's own flags, so the
    // request has to be set again.
    flags = 4;  // plain text
    ASSERT_EQ(0u, WlanGetProfile(client, &iface, L"Home", nullptr, &got, &flags, nullptr));
    EXPECT_EQ(std::wstring(xml), got);
    WlanFreeMemory(got);

    BYTE* data = nullptr;
    DWORD size = 0;
    // The profile exists but holds no custom data, which gives a different error from an unknown
    // profile name.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), WlanGetProfileCustomUserData(client, &iface, L"Home", nullptr, &size, &data));
    BYTE mark[3] = {1, 2, 3};
    ASSERT_EQ(0u, WlanSetProfileCustomUserData(client, &iface, L"Home", 3, mark, nullptr));
    ASSERT_EQ(0u, WlanGetProfileCustomUserData(client, &iface, L"Home", nullptr, &size, &data));
    EXPECT_EQ(3u, size);
    WlanFreeMemory(data);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_FOUND), WlanDeleteProfile(client, &iface, L"Away", nullptr));
    ASSERT_EQ(0u, WlanDeleteProfile(client, &iface, L"Home", nullptr));
}

// Plays the driver behind the hooks: counts the calls, keeps the last profile text and supplies
// the result for infrastructure requests.
struct Driver {
    int connects = 0, disconnects = 0, scans = 0;
    std::wstring xml;
    DWORD answer = 0;
};
// Must point to a live Driver while the hooks are installed, since they use it without a null
// check.
Driver* g_driver = nullptr;

DWORD WINAPI DriverConnect(const GUID*, const wchar_t* xml, const ZvSimConnectRecord* request)
{
    g_driver->connects++;
    g_driver->xml = xml;
    // WlanConnect passes this value straight back to its caller, so the test can tell the driver's
    // refusal from the simulator's own checks.
    return request->bssType == dot11_BSS_type_infrastructure ? g_driver->answer : ERROR_NOT_SUPPORTED;
}
void WINAPI DriverDisconnect(const GUID*) { g_driver->disconnects++; }
void WINAPI DriverScan(const GUID*) { g_driver->scans++; }

TEST_F(WlanSimTest, ADriverBridgeDecidesConnectionsAndReportsTheLink)
{
    Driver driver;
    g_driver = &driver;
    ZvSimDriverHooks hooks{DriverConnect, DriverDisconnect, DriverScan};
    sim.SetDriverHooks(&hooks);
    Notes notes;
    ASSERT_EQ(0u, WlanRegisterNotification(client, WLAN_NOTIFICATION_SOURCE_ACM, TRUE, OnNote, &notes, nullptr, nullptr));
    WLAN_CONNECTION_PARAMETERS p{};
    p.wlanConnectionMode = wlan_connection_mode_temporary_profile;
    p.strProfile = L"<WLANProfile><name>P</name></WLANProfile>";
    p.dot11BssType = dot11_BSS_type_infrastructure;
    ASSERT_EQ(0u, WlanConnect(client, &iface, &p, nullptr));
    EXPECT_EQ(1, driver.connects);
    EXPECT_EQ(std::wstring(p.strProfile), driver.xml);
    DWORD size = 0;
    void* data = nullptr;
    // With a connect hook installed, WlanConnect leaves the interface's link state alone. It
    // changes when SetConnection reports the association.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_STATE),
              WlanQueryInterface(client, &iface, wlan_intf_opcode_current_connection, nullptr, &size, &data, nullptr))
        << "accepted, not yet associated";
    ZvSimConnection link{};
    std::strcpy(link.ssid, "Bridged");
    link.bssType = 1;
    ASSERT_EQ(0u, sim.SetConnection(&iface, &link));  // the driver associated
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(notes.event, 20000));
    ASSERT_EQ(0u, WlanQueryInterface(client, &iface, wlan_intf_opcode_current_connection, nullptr, &size, &data, nullptr));
    WlanFreeMemory(data);
    p.dot11BssType = dot11_BSS_type_independent;
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), WlanConnect(client, &iface, &p, nullptr)) << "the driver's answer";
    // The hook is told, but the link stays up in the model and no notification is sent until
    // SetConnection gets a null connection below.
    ASSERT_EQ(0u, WlanDisconnect(client, &iface, nullptr));
    ASSERT_EQ(0u, WlanScan(client, &iface, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, driver.disconnects);
    EXPECT_EQ(1, driver.scans);
    ASSERT_EQ(0u, sim.SetConnection(&iface, nullptr));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(notes.event, 20000));
    {
        std::lock_guard<std::mutex> g(notes.lock);
        EXPECT_EQ((std::vector<DWORD>{wlan_notification_acm_connection_complete, wlan_notification_acm_disconnected}),
                  notes.codes);
    }
    // The hooks go first, so none can be picked up once g_driver is null.
    sim.SetDriverHooks(nullptr);
    g_driver = nullptr;
}

TEST_F(WlanSimTest, InjectedErrorsAndTheCallLog)
{
    // The count runs 2, 1, 0 over the failing calls; at 0 the third call goes through.
    sim.InjectError("WlanScan", ERROR_BUSY, 2);
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUSY), WlanScan(client, &iface, nullptr, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUSY), WlanScan(client, &iface, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, WlanScan(client, &iface, nullptr, nullptr, nullptr)) << "only as many times as asked";
    // Calls are counted before the injected error is looked up, so the two failures count as well:
    // 2 + 1 = 3.
    EXPECT_EQ(3u, sim.CallCount("WlanScan"));
    // The first call, without a buffer, returns the size needed with its terminator; the second
    // fills a buffer of that size.
    std::string log(sim.GetLog(nullptr, 0), '\0');
    sim.GetLog(log.data(), static_cast<DWORD>(log.size()));
    // SetUp opened the handle after the reset cleared the log, so its entry is still there.
    EXPECT_NE(std::string::npos, log.find("WlanOpenHandle 2\n"));
}

}  // namespace
