// The simulated Native Wifi over the bridge: the interfaces are the adapters
// of our driver running in the simulated world, and everything Native Wifi
// would learn from or ask of a driver goes to ours as the standard 802.11
// and NDIS OIDs, through NDIS as the system's WLAN service reaches it (the
// control device stays free for a vendor's utility). The PSK supplicant
// behind the bridge gets the profile's passphrase and completes the
// handshake; the driver's media state, polled, becomes the connection
// notifications.
#include "bridgemap.h"
#include "simstate.h"

#include "bridgeclient.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace zvsim {

namespace bm = bridgemap;

namespace {

// How often the watcher reads the media state of each interface.
constexpr DWORD kWatchPeriodMs = 250;
// The BSSID list answer is at most about 31 KB; leave room below the
// protocol's payload limit for the reply's own fields.
constexpr uint32_t kListRoom = 48 * 1024;

struct Served {
    GUID guid;
    uint32_t adapter;  // the bridge's adapter number
};

struct Backend {
    zvbridge::BridgeClient client;
    std::mutex lock;  // guards served and watcher (the client has its own)
    std::vector<Served> served;
    bool attached = false;  // the first listing (and its scan) happened
    HANDLE watcher = nullptr;
};

Backend& B()
{
    // Never destroyed: the watcher may still be inside a call at exit.
    static Backend* b = new Backend;
    return *b;
}

bool AdapterOf(const GUID* iface, uint32_t& adapter)
{
    if (!iface)
        return false;
    std::lock_guard<std::mutex> l(B().lock);
    for (auto& s : B().served)
        if (IsEqualGUID(s.guid, *iface)) {
            adapter = s.adapter;
            return true;
        }
    return false;
}

// An interface's GUID from its adapter's address, the same in every run.
GUID GuidOf(const std::array<uint8_t, 6>& mac)
{
    GUID g{0x5A7E0005, 0x0000, 0x4000, {0x80, 0x00, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]}};
    return g;
}

DWORD Win32Of(uint32_t ndis)
{
    switch (ndis) {
    case bm::kNdisSuccess:
    case bm::kNdisPending:
        return ERROR_SUCCESS;
    case bm::kNdisNotSupported:
        return ERROR_NOT_SUPPORTED;
    case bm::kNdisAdapterNotReady:
        return ERROR_NOT_READY;
    case bm::kNdisInvalidLength:
    case bm::kNdisInvalidData:
    case bm::kNdisBufferTooShort:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// A query answered in full, or false.
bool Query(uint32_t adapter, uint32_t oid, uint32_t room, std::vector<uint8_t>& out, DWORD* error = nullptr)
{
    zvbridge::OidAnswer a;
    zvbridge::ClientStatus st = B().client.QueryOid(adapter, oid, room, a);
    if (st != zvbridge::ClientStatus::Ok) {
        if (error)
            *error = ERROR_SERVICE_NOT_ACTIVE;
        return false;
    }
    if (a.status != bm::kNdisSuccess) {
        if (error)
            *error = Win32Of(a.status);
        return false;
    }
    out = std::move(a.data);
    return true;
}

bool QueryU32(uint32_t adapter, uint32_t oid, uint32_t& value)
{
    std::vector<uint8_t> d;
    if (!Query(adapter, oid, 4, d) || d.size() < 4)
        return false;
    std::memcpy(&value, d.data(), 4);
    return true;
}

// A counter the driver answers in 4 or 8 bytes.
ULONGLONG QueryCounter(uint32_t adapter, uint32_t oid)
{
    std::vector<uint8_t> d;
    if (!Query(adapter, oid, 8, d))
        return 0;
    ULONGLONG v = 0;
    std::memcpy(&v, d.data(), std::min<size_t>(d.size(), 8));
    return v;
}

DWORD Set(uint32_t adapter, uint32_t oid, const std::vector<uint8_t>& data)
{
    zvbridge::OidAnswer a;
    if (B().client.SetOid(adapter, oid, data, a) != zvbridge::ClientStatus::Ok)
        return ERROR_SERVICE_NOT_ACTIVE;
    return Win32Of(a.status);
}

std::vector<uint8_t> U32Bytes(uint32_t v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

DWORD WINAPI BridgeNdis(const GUID* iface, DWORD oid, void* buffer, DWORD length, DWORD* written, DWORD* needed)
{
    uint32_t adapter;
    if (!AdapterOf(iface, adapter))
        return ZVSIM_NDIS_STATUS_NOT_ACCEPTED;
    zvbridge::OidAnswer a;
    if (B().client.QueryOid(adapter, oid, length, a) != zvbridge::ClientStatus::Ok)
        return ZVSIM_NDIS_STATUS_NOT_ACCEPTED;  // as a device that went away
    *needed = a.needed;
    const DWORD n = static_cast<DWORD>(std::min<size_t>(a.data.size(), length));
    if (n && buffer)
        std::memcpy(buffer, a.data.data(), n);
    *written = std::min<DWORD>(a.bytes, n);
    return a.status;
}

DWORD WINAPI Watch(void*)
{
    for (;;) {
        Sleep(kWatchPeriodMs);
        std::vector<GUID> guids;
        {
            std::lock_guard<std::mutex> l(B().lock);
            for (auto& s : B().served)
                guids.push_back(s.guid);
        }
        for (const GUID& g : guids)
            BridgeRefreshLink(&g);
    }
}

// The channel already known for the interface's current network, or 0.
ULONG KnownChannel(const GUID* iface, const BYTE* bssid)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    Interface* i = S().Find(iface);
    if (!i || !i->connected || std::memcmp(i->connection.bssid, bssid, 6) != 0)
        return 0;
    return i->channel;
}

// The channel of a network in the driver's BSSID list, or 0.
ULONG ListedChannel(uint32_t adapter, const BYTE* bssid)
{
    std::vector<uint8_t> answer;
    if (!Query(adapter, bm::kOidBssidList, kListRoom, answer))
        return 0;
    for (const bm::BssEntry& e : bm::ParseBssidList(answer.data(), answer.size()))
        if (std::memcmp(e.bssid.data(), bssid, 6) == 0)
            return bm::ChannelOf(e.frequencyKHz);
    return 0;
}

std::string Setting(const std::wstring& xml, const wchar_t* tag)
{
    std::wstring t;
    return ElementText(xml, tag, t) ? Narrow(t) : std::string();
}

// The raw SSID bytes a profile names: <hex> wins over <name>.
std::string ProfileSsid(const std::wstring& xml)
{
    std::wstring block, text;
    if (!ElementText(xml, L"SSID", block))
        return {};
    if (ElementText(block, L"hex", text)) {
        std::string hex = Narrow(text), raw;
        if (hex.size() % 2)
            return {};
        for (size_t i = 0; i < hex.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = hex.substr(i, 2);
            const long v = std::strtol(pair.c_str(), &end, 16);
            if (*end)
                return {};
            raw.push_back(static_cast<char>(v));
        }
        return raw;
    }
    return ElementText(block, L"name", text) ? Narrow(text) : std::string();
}

}  // namespace

bool BridgeSelected()
{
    static const bool on = [] {
        const char* v = std::getenv("ZV_WLANAPI_BACKEND");
        return v && std::strcmp(v, "bridge") == 0;
    }();
    return on;
}

DWORD BridgeAttach()
{
    // Listed anew on every open: a reset of the simulation's state may have
    // taken the interfaces away, and the bridge may have been restarted.
    Backend& b = B();
    if (!b.client.Connected() && b.client.ConnectFromEnvironment() != zvbridge::ClientStatus::Ok)
        return ERROR_SERVICE_NOT_ACTIVE;
    std::vector<zvbridge::AdapterEntry> adapters;
    if (b.client.Adapters(adapters) != zvbridge::ClientStatus::Ok)
        return ERROR_SERVICE_NOT_ACTIVE;
    std::vector<Served> served;
    for (uint32_t i = 0; i < adapters.size(); ++i) {
        const GUID g = GuidOf(adapters[i].address);
        served.push_back({g, i});
        // One driver, one description; Windows numbers the ones after the first.
        std::wstring description = L"Norvane Wireless N USB Adapter";
        if (i)
            description += L" #" + std::to_wstring(i + 1);
        std::lock_guard<std::recursive_mutex> g2(S().lock);
        if (!S().Find(&g)) {
            Interface face;
            face.guid = g;
            face.description = description;
            S().interfaces.push_back(face);
        }
        Interface* face = S().Find(&g);
        face->ndis = true;
        std::memcpy(face->mac, adapters[i].address.data(), 6);
        S().ndisResponder = BridgeNdis;
    }
    bool first;
    {
        std::lock_guard<std::mutex> l(b.lock);
        b.served = served;
        first = !b.attached;
        b.attached = true;
        if (!b.watcher) {
            // The watcher runs until the process ends: the library stays
            // loaded for it, whatever its users unload.
            HMODULE self = nullptr;
            GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                               reinterpret_cast<LPCSTR>(&Watch), &self);
            b.watcher = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
        }
    }
    // As the system's WLAN service does when an interface arrives: a first
    // scan, so that the first list read finds the networks around.
    if (first)
        for (const Served& s : served)
            Set(s.adapter, bm::kOidBssidListScan, {});
    return ERROR_SUCCESS;
}

bool BridgeServes(const GUID* iface)
{
    uint32_t adapter;
    return BridgeSelected() && AdapterOf(iface, adapter);
}

DWORD BridgeRefreshBss(const GUID* iface)
{
    uint32_t adapter;
    if (!AdapterOf(iface, adapter))
        return ERROR_NOT_FOUND;
    std::vector<uint8_t> answer;
    DWORD error = 0;
    if (!Query(adapter, bm::kOidBssidList, kListRoom, answer, &error))
        return error;
    std::vector<Bss> list;
    for (const bm::BssEntry& e : bm::ParseBssidList(answer.data(), answer.size())) {
        Bss b;
        b.ssid = e.ssid;
        std::memcpy(b.bssid, e.bssid.data(), 6);
        b.bssType = e.bssType;
        b.rssi = e.rssi;
        b.capability = e.capability;
        b.frequencyKHz = e.frequencyKHz;
        b.ies = e.ies;
        list.push_back(std::move(b));
    }
    std::lock_guard<std::recursive_mutex> g(S().lock);
    Interface* i = S().Find(iface);
    if (!i)
        return ERROR_NOT_FOUND;
    i->bss = std::move(list);
    return ERROR_SUCCESS;
}

DWORD BridgeRefreshLink(const GUID* iface)
{
    uint32_t adapter;
    if (!AdapterOf(iface, adapter))
        return ERROR_NOT_FOUND;
    uint32_t media = 1;
    if (!QueryU32(adapter, bm::kOidMediaConnectStatus, media))
        return ERROR_SERVICE_NOT_ACTIVE;
    ZvSimConnection c{};
    bool connected = media == 0;
    ULONG channel = 0;
    LONG rssi = 0;
    if (connected) {
        std::vector<uint8_t> ssid, bssid, config;
        uint32_t infra = 1, auth = 0, cipher = 1, signal = 0;
        connected = Query(adapter, bm::kOidSsid, 36, ssid) && ssid.size() >= 4 &&
                    Query(adapter, bm::kOidBssid, 6, bssid) && bssid.size() >= 6;
        if (connected) {
            uint32_t len = 0;
            std::memcpy(&len, ssid.data(), 4);
            len = std::min<uint32_t>({len, 32, static_cast<uint32_t>(ssid.size() - 4)});
            std::memcpy(c.ssid, ssid.data() + 4, len);
            c.ssidLength = len;
            std::memcpy(c.bssid, bssid.data(), 6);
            QueryU32(adapter, bm::kOidInfrastructureMode, infra);
            QueryU32(adapter, bm::kOidAuthenticationMode, auth);
            QueryU32(adapter, bm::kOidEncryptionStatus, cipher);
            c.bssType = infra == 0 ? dot11_BSS_type_independent : dot11_BSS_type_infrastructure;
            c.authAlgorithm = bm::AuthAlgorithm(auth);
            c.cipherAlgorithm = bm::CipherAlgorithm(cipher);
            if (QueryU32(adapter, bm::kOidRssi, signal))
                rssi = static_cast<LONG>(signal);
            if (Query(adapter, bm::kOidConfiguration, 32, config) && config.size() >= 16) {
                uint32_t f = 0;
                std::memcpy(&f, config.data() + 12, 4);
                channel = bm::ChannelOf(f);
            }
            // A station that joined a network it found keeps no configuration
            // of its own: the channel is the one its network was found on,
            // looked up once per network.
            if (!channel)
                channel = KnownChannel(iface, c.bssid);
            if (!channel)
                channel = ListedChannel(adapter, c.bssid);
        }
    }
    const ULONGLONG tx = QueryCounter(adapter, bm::kOidXmitOk), rx = QueryCounter(adapter, bm::kOidRcvOk);
    bool changed;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        Interface* i = S().Find(iface);
        if (!i)
            return ERROR_NOT_FOUND;
        changed = i->connected != connected ||
                  (connected && (std::memcmp(i->connection.bssid, c.bssid, 6) != 0 ||
                                 i->connection.ssidLength != c.ssidLength ||
                                 std::memcmp(i->connection.ssid, c.ssid, 32) != 0));
        if (connected && !changed)
            i->connection = c;  // the security may be read anew while the link stays
        i->channel = channel;
        i->rssi = rssi;
        i->ucastTx = tx;
        i->ucastRx = rx;
    }
    // Clients hear of the change: another network is a disconnection from
    // the old one first.
    if (changed) {
        ZvWlanSim_SetConnection(iface, nullptr);
        if (connected)
            ZvWlanSim_SetConnection(iface, &c);
    }
    return ERROR_SUCCESS;
}

DWORD BridgeScan(const GUID* iface)
{
    uint32_t adapter;
    if (!AdapterOf(iface, adapter))
        return ERROR_NOT_FOUND;
    return Set(adapter, bm::kOidBssidListScan, {});
}

DWORD BridgeConnect(const GUID* iface, const std::wstring& xml, const ZvSimConnectRecord& request)
{
    uint32_t adapter;
    if (!AdapterOf(iface, adapter))
        return ERROR_NOT_FOUND;
    if (xml.find(L"<WLANProfile") == std::wstring::npos)
        return ERROR_BAD_PROFILE;
    bm::ProfileSettings p;
    p.ssid = request.ssidGiven ? std::string(request.ssid, strnlen(request.ssid, 32)) : ProfileSsid(xml);
    p.independent = Setting(xml, L"connectionType") == "IBSS";
    p.authentication = Setting(xml, L"authentication");
    p.encryption = Setting(xml, L"encryption");
    p.oneX = Setting(xml, L"useOneX") == "true";
    p.keyType = Setting(xml, L"keyType");
    p.keyProtected = Setting(xml, L"protected") == "true";
    p.key = Setting(xml, L"keyMaterial");
    const std::string index = Setting(xml, L"keyIndex");
    p.keyIndex = index.empty() ? 0 : static_cast<uint32_t>(std::strtoul(index.c_str(), nullptr, 10));
    const bm::ConnectPlan plan = bm::PlanConnect(p);
    if (plan.error)
        return plan.error;
    if (!plan.passphrase.empty()) {
        uint32_t error = 0;
        if (B().client.SetPassphrase(p.ssid, plan.passphrase, error) != zvbridge::ClientStatus::Ok)
            return ERROR_SERVICE_NOT_ACTIVE;
        if (error)
            return ERROR_BAD_PROFILE;
    }
    if (DWORD e = Set(adapter, bm::kOidInfrastructureMode, U32Bytes(plan.infrastructureMode)))
        return e;
    if (DWORD e = Set(adapter, bm::kOidAuthenticationMode, U32Bytes(plan.authenticationMode)))
        return e;
    if (DWORD e = Set(adapter, bm::kOidEncryptionStatus, U32Bytes(plan.encryptionStatus)))
        return e;
    if (!plan.wep.empty())
        if (DWORD e = Set(adapter, bm::kOidAddWep, plan.wep))
            return e;
    // The driver holds the SSID request while it looks for the network; the
    // bridge gives up waiting long before a handshake would, so only a
    // refusal of the request itself is the caller's error. How it ends is
    // told by the connection notifications.
    zvbridge::OidAnswer a;
    if (B().client.SetOid(adapter, bm::kOidSsid, plan.ssid, a) != zvbridge::ClientStatus::Ok)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (a.status == bm::kNdisInvalidData || a.status == bm::kNdisInvalidLength || a.status == bm::kNdisNotSupported ||
        a.status == bm::kNdisAdapterNotReady)
        return Win32Of(a.status);
    return ERROR_SUCCESS;
}

DWORD BridgeDisconnect(const GUID* iface)
{
    uint32_t adapter;
    if (!AdapterOf(iface, adapter))
        return ERROR_NOT_FOUND;
    if (DWORD e = Set(adapter, bm::kOidDisassociate, {}))
        return e;
    return BridgeRefreshLink(iface);
}

}  // namespace zvsim
