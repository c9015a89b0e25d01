// Internal state of the simulated Native Wifi, shared by the WLAN functions
// and the host seams (NDIS device, IP Helper, SetupAPI, device broadcasts).
#pragma once

#include <windows.h>
#include <wlanapi.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zvwlansim.h"

// Not in every toolchain's wlanapi.h.
#ifndef WLAN_PROFILE_GET_PLAINTEXT_KEY
#define WLAN_PROFILE_GET_PLAINTEXT_KEY 0x00000004
#endif
#ifndef WLAN_READ_ACCESS
#define WLAN_READ_ACCESS (STANDARD_RIGHTS_READ | FILE_READ_DATA)
#define WLAN_EXECUTE_ACCESS (WLAN_READ_ACCESS | STANDARD_RIGHTS_EXECUTE | FILE_EXECUTE)
#define WLAN_WRITE_ACCESS (WLAN_READ_ACCESS | WLAN_EXECUTE_ACCESS | STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | DELETE | WRITE_DAC)
#endif

extern "C" DWORD WINAPI ZvWlanSim_SetInterfacePresent(const GUID* guid, BOOL present);
extern "C" DWORD WINAPI ZvWlanSim_SetConnection(const GUID* guid, const ZvSimConnection* connection);

namespace zvsim {

struct Bss {
    std::string ssid;  // raw bytes
    BYTE bssid[6]{};
    DWORD bssType = dot11_BSS_type_infrastructure;
    LONG rssi = -50;
    USHORT capability = 0;
    ULONG frequencyKHz = 2412000;
    std::vector<BYTE> ies;
    ULONG ssidLengthOverride = 0;
    ULONG ieOffsetOverride = 0;
    ULONG ieSizeOverride = 0;
};

struct Profile {
    std::wstring name;
    std::wstring xml;  // as given to WlanSetProfile (keys in the clear)
    DWORD flags = 0;
    bool hasCustomData = false;
    std::vector<BYTE> customData;
};

struct Interface {
    GUID guid{};
    std::wstring description;
    bool present = true;
    WLAN_INTERFACE_STATE state = wlan_interface_state_disconnected;
    bool connected = false;
    ZvSimConnection connection{};
    ULONG channel = 6;
    LONG rssi = -55;
    BOOL autoConf = TRUE;
    ULONGLONG ucastTx = 0, ucastRx = 0, mcastTx = 0, mcastRx = 0;
    std::vector<Bss> bss, nextBss;
    bool hasNextBss = false;
    std::vector<Profile> profiles;
    // NDIS device
    bool ndis = false;
    BYTE mac[6]{};
    ULONG linkSpeed = 0;
    DWORD refusal = 0;
    // IP Helper view
    bool hasIp = false;
    std::string ip, gateway;
    DWORD ifIndex = 0, inOctets = 0, outOctets = 0;
};

struct Device {
    std::string instanceId;
    std::vector<std::string> hardwareIds, compatibleIds;
    std::string driverKey, service;
    bool hasIface = false;
    GUID iface{};
    bool enabled = true;
};

struct Notification {
    WLAN_NOTIFICATION_CALLBACK callback;
    void* context;
    DWORD source;
};

struct State {
    std::recursive_mutex lock;
    std::vector<Interface> interfaces;
    std::set<DWORD> handles;
    DWORD nextHandle = 1;
    std::set<void*> allocations;
    LONG badFrees = 0;
    std::vector<std::string> log;
    std::map<std::string, DWORD> callCounts;
    struct Injection {
        DWORD code;
        LONG times;
    };
    std::map<std::string, Injection> injections;
    ZvSimConnectRecord lastConnect{};
    std::wstring lastConnectXml;
    std::map<DWORD, Notification> notifications;  // by client handle
    ZvSimNdisResponder ndisResponder = nullptr;
    ZvSimDriverHooks hooks{};
    std::vector<Device> devices;
    std::set<HANDLE> ndisHandles;
    std::map<HANDLE, GUID> ndisHandleIface;
    struct Registration {
        HWND hwnd;
        GUID interfaceClass;
    };
    std::map<void*, Registration> registrations;
    std::vector<OVERLAPPED*> addressOverlapped;
    LONG openDeviceLists = 0;

    Interface* Find(const GUID* guid);
};

State& S();

// Records a call and returns an injected error for it (0 = none).
DWORD Enter(const char* function, const std::string& details = std::string());
std::string GuidText(const GUID& g);  // "{XXXXXXXX-...}" upper case
std::string Narrow(const std::wstring& w);
std::wstring Widen(const std::string& s);
void* Allocate(size_t size);
// Text of the first element named tag in a profile's XML, entities undone;
// false when there is none. begin/end receive where the raw text lies.
bool ElementText(const std::wstring& xml, const std::wstring& tag, std::wstring& text, size_t* begin = nullptr,
                 size_t* end = nullptr);
void Notify(const GUID& iface, DWORD code, const void* data, DWORD size);

// Sends the device-interface broadcasts of a device (arrival or removal) to
// every registered window. Called without the state lock held.
void BroadcastDevice(const std::string& instanceId, const GUID* iface, bool arrival);
// Points the given module's imports of the host functions that touch the
// adapter (NDIS device, IP Helper, SetupAPI, device broadcasts) at the
// simulation. A null module means the module containing the address.
void AttachSeams(HMODULE module, const void* address = nullptr);

// ---- the bridge backend (ZV_WLANAPI_BACKEND=bridge): the interfaces are
// the adapters of the simulated driver behind the bridge, and what Native
// Wifi would ask of a driver becomes OIDs of ours. Each function talks to the
// bridge without the state's lock held and answers a Win32 error.
bool BridgeSelected();
// Connects (again, when the link was lost) and lists the adapters as
// interfaces; ERROR_SERVICE_NOT_ACTIVE when the bridge cannot be reached.
DWORD BridgeAttach();
// False for an interface the bridge does not serve (it is answered from the
// state as in the scenario backend).
bool BridgeServes(const GUID* iface);
// The driver's BSSID list becomes the interface's BSS list.
DWORD BridgeRefreshBss(const GUID* iface);
// Media state, current network, signal, channel and frame counters.
DWORD BridgeRefreshLink(const GUID* iface);
DWORD BridgeScan(const GUID* iface);
// profileXml is the profile itself (the caller resolved a stored one).
DWORD BridgeConnect(const GUID* iface, const std::wstring& profileXml, const ZvSimConnectRecord& request);
DWORD BridgeDisconnect(const GUID* iface);

}  // namespace zvsim
