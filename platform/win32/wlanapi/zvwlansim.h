// Control interface of the simulated Native Wifi (our wlanapi.dll stand-in).
// Only tests and the demo use it: they resolve these functions by name from
// the loaded stand-in, so nothing that ships ever links against them.
#pragma once

#include <windows.h>

#include <type_traits>

extern "C" {

// One BSS as the simulated radio reports it. ies/ieSize are copied.
// ssidLengthOverride, ieOffsetOverride and ieSizeOverride (when non-zero)
// replace the values the stand-in would report, so tests can hand out the
// malformed entries a faulty driver might.
struct ZvSimBss {
    char ssid[33];
    BYTE bssid[6];
    DWORD bssType;               // DOT11_BSS_TYPE: 1 infrastructure, 2 independent
    LONG rssi;
    USHORT capability;
    ULONG frequencyKHz;
    const BYTE* ies;
    ULONG ieSize;
    ULONG ssidLengthOverride;
    ULONG ieOffsetOverride;
    ULONG ieSizeOverride;
};

// The current connection of an interface (opcode 7).
struct ZvSimConnection {
    char ssid[33];
    ULONG ssidLength;            // 0 = strlen(ssid)
    DWORD bssType;
    BYTE bssid[6];
    DWORD authAlgorithm;         // DOT11_AUTH_ALGORITHM
    DWORD cipherAlgorithm;       // DOT11_CIPHER_ALGORITHM
};

// What the last WlanConnect received.
struct ZvSimConnectRecord {
    DWORD calls;
    DWORD mode;
    BOOL ssidGiven;
    char ssid[33];
    DWORD bssType;
    DWORD flags;
    BOOL bssidListGiven;
};

struct ZvSimCounters {
    LONG openHandles;
    LONG outstandingAllocations;
    LONG badFrees;
    LONG openNdisHandles;
    LONG deviceRegistrations;
    LONG pendingAddressWatches;
    LONG openDeviceLists;
};

// A simulated NDIS device answers OID queries. A bridge to the simulated
// driver installs its own responder; the default one answers from the values
// given with ZvWlanSim_SetNdis. Results are NDIS status values.
typedef DWORD(WINAPI* ZvSimNdisResponder)(const GUID* iface, DWORD oid, void* buffer, DWORD length,
                                          DWORD* written, DWORD* needed);

// What the simulated adapter's driver is asked to do. A bridge to the
// simulated driver installs these; without them the stand-in answers on its
// own (a connection is made at once to the network the profile names).
// With a connect hook installed, a zero result only accepts the request: the
// bridge reports the link with ZvWlanSim_SetConnection once it is up.
struct ZvSimDriverHooks {
    DWORD(WINAPI* connect)(const GUID* iface, const wchar_t* profileXml, const ZvSimConnectRecord* request);
    void(WINAPI* disconnect)(const GUID* iface);
    void(WINAPI* scan)(const GUID* iface);
};

#define ZVSIM_NDIS_STATUS_SUCCESS 0x00000000u
#define ZVSIM_NDIS_STATUS_NOT_ACCEPTED 0x00010003u
#define ZVSIM_NDIS_STATUS_ADAPTER_NOT_READY 0xC0010011u
#define ZVSIM_NDIS_STATUS_BUFFER_TOO_SHORT 0xC0010016u
#define ZVSIM_NDIS_STATUS_NOT_SUPPORTED 0xC00000BBu

}  // extern "C"

// Table of the control functions, filled from the loaded stand-in.
struct ZvWlanSimApi {
    void(WINAPI* Reset)();
    DWORD(WINAPI* AddInterface)(const GUID* guid, const wchar_t* description);
    DWORD(WINAPI* SetInterfacePresent)(const GUID* guid, BOOL present);
    DWORD(WINAPI* SetInterfaceState)(const GUID* guid, DWORD state);
    DWORD(WINAPI* SetConnection)(const GUID* guid, const ZvSimConnection* connection);  // null: none
    DWORD(WINAPI* SetRadio)(const GUID* guid, ULONG channel, LONG rssi, BOOL autoConf);
    DWORD(WINAPI* SetStatistics)(const GUID* guid, ULONGLONG ucastTx, ULONGLONG ucastRx, ULONGLONG mcastTx,
                                 ULONGLONG mcastRx);
    DWORD(WINAPI* SetBssList)(const GUID* guid, const ZvSimBss* entries, DWORD count, BOOL afterNextScan);
    void(WINAPI* InjectError)(const char* function, DWORD code, LONG times);
    DWORD(WINAPI* GetLog)(char* buffer, DWORD capacity);
    DWORD(WINAPI* CallCount)(const char* function);
    DWORD(WINAPI* GetLastConnect)(ZvSimConnectRecord* record, wchar_t* xml, DWORD xmlCapacity);
    DWORD(WINAPI* PutProfile)(const GUID* guid, const wchar_t* xml, const BYTE* customData, DWORD customSize,
                              BOOL hasCustomData);
    DWORD(WINAPI* GetStoredProfile)(const GUID* guid, const wchar_t* name, wchar_t* xml, DWORD capacity);
    DWORD(WINAPI* GetCustomData)(const GUID* guid, const wchar_t* name, BYTE* buffer, DWORD* size);
    DWORD(WINAPI* ProfileNames)(const GUID* guid, wchar_t* buffer, DWORD capacity);
    void(WINAPI* GetCounters)(ZvSimCounters* counters);
    DWORD(WINAPI* SetNdis)(const GUID* guid, const BYTE* mac, ULONG linkSpeed, DWORD refusalStatus);
    void(WINAPI* SetNdisResponder)(ZvSimNdisResponder responder);
    DWORD(WINAPI* SetIp)(const GUID* guid, const char* address, const char* gateway, DWORD ifIndex,
                         DWORD inOctets, DWORD outOctets);
    void(WINAPI* AddressChanged)();
    DWORD(WINAPI* AddDevice)(const char* instanceId, const char* hardwareIds, const char* compatibleIds,
                             const char* driverKey, const char* service, const GUID* iface);
    DWORD(WINAPI* Broadcast)(BOOL arrival, const GUID* interfaceClass, const char* name);
    DWORD(WINAPI* AttachHostSeams)(HMODULE module);
    void(WINAPI* SetDriverHooks)(const ZvSimDriverHooks* hooks);  // null: none

    // Resolves every function from the stand-in loaded in this process
    // (loading it when needed). False when it is not our stand-in.
    bool Load()
    {
        HMODULE m = LoadLibraryA("wlanapi.dll");
        if (!m)
            return false;
        bool ok = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
                reinterpret_cast<void*>(GetProcAddress(m, name)));
            ok = ok && fn != nullptr;
        };
        get(Reset, "ZvWlanSim_Reset");
        get(AddInterface, "ZvWlanSim_AddInterface");
        get(SetInterfacePresent, "ZvWlanSim_SetInterfacePresent");
        get(SetInterfaceState, "ZvWlanSim_SetInterfaceState");
        get(SetConnection, "ZvWlanSim_SetConnection");
        get(SetRadio, "ZvWlanSim_SetRadio");
        get(SetStatistics, "ZvWlanSim_SetStatistics");
        get(SetBssList, "ZvWlanSim_SetBssList");
        get(InjectError, "ZvWlanSim_InjectError");
        get(GetLog, "ZvWlanSim_GetLog");
        get(CallCount, "ZvWlanSim_CallCount");
        get(GetLastConnect, "ZvWlanSim_GetLastConnect");
        get(PutProfile, "ZvWlanSim_PutProfile");
        get(GetStoredProfile, "ZvWlanSim_GetStoredProfile");
        get(GetCustomData, "ZvWlanSim_GetCustomData");
        get(ProfileNames, "ZvWlanSim_ProfileNames");
        get(GetCounters, "ZvWlanSim_GetCounters");
        get(SetNdis, "ZvWlanSim_SetNdis");
        get(SetNdisResponder, "ZvWlanSim_SetNdisResponder");
        get(SetIp, "ZvWlanSim_SetIp");
        get(AddressChanged, "ZvWlanSim_AddressChanged");
        get(AddDevice, "ZvWlanSim_AddDevice");
        get(Broadcast, "ZvWlanSim_Broadcast");
        get(AttachHostSeams, "ZvWlanSim_AttachHostSeams");
        get(SetDriverHooks, "ZvWlanSim_SetDriverHooks");
        return ok;
    }
};
