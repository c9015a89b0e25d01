// rand_s, the system's strong random source, is declared only on request.
#define _CRT_RAND_S
#include "BridgeBackend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xpsim {
namespace {

using zvbridge::ClientStatus;
using Bytes = std::vector<uint8_t>;

// The station is the bridge's first adapter; its control device is the
// first one a utility opens.
constexpr uint32_t kStation = 0;
constexpr char kStationDevice[] = "\\\\.\\ZvxlUSBM0";
constexpr uint32_t kIoctlCheckAdapter = 0x001224C0;
constexpr int kConnectMs = 5000;
constexpr int kRetryConnectMs = 200;

// The driver's OIDs this library uses.
constexpr uint32_t OID_GEN_LINK_SPEED = 0x00010107;
constexpr uint32_t OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
constexpr uint32_t OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr uint32_t OID_GEN_VENDOR_DRIVER_VERSION = 0x00010116;
constexpr uint32_t OID_GEN_XMIT_OK = 0x00020101;
constexpr uint32_t OID_GEN_RCV_OK = 0x00020102;
constexpr uint32_t OID_GEN_XMIT_ERROR = 0x00020103;
constexpr uint32_t OID_GEN_RCV_ERROR = 0x00020104;
constexpr uint32_t OID_802_3_CURRENT_ADDRESS = 0x01010102;
constexpr uint32_t OID_802_11_BSSID = 0x0D010101;
constexpr uint32_t OID_802_11_SSID = 0x0D010102;
constexpr uint32_t OID_802_11_INFRASTRUCTURE_MODE = 0x0D010108;
constexpr uint32_t OID_802_11_ADD_WEP = 0x0D010113;
constexpr uint32_t OID_802_11_DISASSOCIATE = 0x0D010115;
constexpr uint32_t OID_802_11_AUTHENTICATION_MODE = 0x0D010118;
constexpr uint32_t OID_802_11_BSSID_LIST_SCAN = 0x0D01011A;
constexpr uint32_t OID_802_11_ENCRYPTION_STATUS = 0x0D01011B;
constexpr uint32_t OID_802_11_RSSI = 0x0D010206;
constexpr uint32_t OID_802_11_BSSID_LIST = 0x0D010217;
constexpr uint32_t OID_PRIV_DEVICE_DESCRIPTION = 0xFF010203;
constexpr uint32_t OID_PRIV_HW_VERSION = 0xFF01020B;
constexpr uint32_t OID_PRIV_RADIO_OFF = 0xFF010210;
constexpr uint32_t OID_PRIV_RADIO_ON = 0xFF010211;

constexpr uint32_t kNdisSuccess = 0;
constexpr uint32_t kNdisPending = 0x00000103;
constexpr uint32_t kListRoom = 32768;
constexpr size_t kRecordFixed = 116; // a BSSID record up to its elements

// Encryption status values of the driver by Zantelo's encryption code.
uint32_t EncryptionStatus(int e)
{
    switch (e) {
    case 1: return 0; // WEP enabled
    case 2: return 4; // TKIP
    case 3: return 6; // AES
    default: return 1; // disabled
    }
}

Bytes Dword(uint32_t v)
{
    Bytes b;
    zvbridge::Put32(b, v);
    return b;
}

uint32_t Get32(const uint8_t* p) { return zvbridge::Get32(p); }

// The cipher and key management of an RSN element body or a WPA vendor
// element body (after its 4-byte OUI and type): security class (2 TKIP, 3
// AES) and whether the key management is a pre-shared key.
void ReadSuite(const uint8_t* body, size_t n, int& security, bool& psk)
{
    // version 2, group cipher 4, pairwise count 2, pairwise suites, AKM
    // count 2, AKM suites.
    if (n < 8) return;
    size_t at = 6;
    const unsigned pairwise = body[at] | body[at + 1] << 8;
    at += 2;
    security = 2;
    for (unsigned i = 0; i < pairwise && at + 4 <= n; ++i, at += 4)
        if (body[at + 3] == 4) security = 3;
    if (at + 2 > n) return;
    const unsigned akms = body[at] | body[at + 1] << 8;
    at += 2;
    psk = false;
    for (unsigned i = 0; i < akms && at + 4 <= n; ++i, at += 4)
        if (body[at + 3] == 2) psk = true;
}

}  // namespace

int SignalPercent(int32_t dbm)
{
    // -100 dBm and below reads as nothing, -50 dBm and above as full.
    return std::clamp((dbm + 100) * 2, 0, 100);
}

std::vector<Network> ParseBssidList(const std::vector<uint8_t>& list)
{
    std::vector<Network> out;
    if (list.size() < 4) return out;
    const uint32_t count = Get32(list.data());
    size_t at = 4;
    for (uint32_t i = 0; i < count && i < 255 && list.size() - at >= kRecordFixed; ++i) {
        const uint8_t* r = list.data() + at;
        const uint32_t length = Get32(r);
        if (length < kRecordFixed || length > list.size() - at) break;
        Network n;
        std::memcpy(n.bssid, r + 4, 6);
        const uint32_t ssidLength = std::min<uint32_t>(Get32(r + 12), 32);
        n.ssid.assign(reinterpret_cast<const char*>(r + 16), ssidLength);
        const bool privacy = Get32(r + 48) != 0;
        n.signal = SignalPercent(static_cast<int32_t>(Get32(r + 52)));
        const uint32_t kHz = Get32(r + 72);
        n.channel = kHz == 2484000 ? 14 : kHz >= 2412000 && kHz <= 2472000 ? static_cast<int>((kHz - 2407000) / 5000) : 0;
        n.type = Get32(r + 92) == 0 ? 2 : 1; // independent: ad hoc
        n.mode = 1;
        // Security from the elements: RSN first, then WPA; privacy alone is
        // WEP.
        const uint32_t ieLength = std::min<uint32_t>(Get32(r + 112), length - kRecordFixed);
        const uint8_t* ie = r + kRecordFixed;
        int rsnSecurity = 0, wpaSecurity = 0;
        bool rsnPsk = false, wpaPsk = false;
        for (size_t p = 12; p + 2 <= ieLength && p + 2 + ie[p + 1] <= ieLength; p += 2 + ie[p + 1]) {
            const uint8_t id = ie[p], len = ie[p + 1];
            const uint8_t* body = ie + p + 2;
            if (id == 48)
                ReadSuite(body, len, rsnSecurity, rsnPsk);
            else if (id == 221 && len >= 4 && body[0] == 0x00 && body[1] == 0x50 && body[2] == 0xF2 && body[3] == 1)
                ReadSuite(body + 4, len - 4u, wpaSecurity, wpaPsk);
        }
        if (rsnSecurity) {
            n.security = rsnSecurity;
            n.auth = rsnPsk ? 7 : 6;
        } else if (wpaSecurity) {
            n.security = wpaSecurity;
            n.auth = n.type == 2 ? 5 : wpaPsk ? 4 : 3;
        } else {
            n.security = privacy ? 1 : 0;
            n.auth = 0;
        }
        out.push_back(n);
        at += length;
    }
    return out;
}

std::vector<uint8_t> WepKeyBytes(const std::string& text)
{
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (text.size() == 5 || text.size() == 13) return Bytes(text.begin(), text.end());
    if (text.size() != 10 && text.size() != 26) return {};
    Bytes key;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        key.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return key;
}

BridgeBackend::BridgeBackend(std::recursive_mutex& lock, WpsSink sink) : m_lock(lock), m_sink(std::move(sink)) {}

bool BridgeBackend::Open()
{
    if (Ready()) return true;
    m_client.Disconnect();
    m_handle = 0;
    // The first attach gives a bridge that is still starting its time;
    // later ones (once a second while no adapter answers, under the
    // library's lock) only look.
    const int bound = m_triedBefore ? kRetryConnectMs : kConnectMs;
    m_triedBefore = true;
    if (m_client.ConnectFromEnvironment(bound) != ClientStatus::Ok) {
        OutputDebugStringA(("PelwickXP bridge: " + m_client.LastError() + "\n").c_str());
        return false;
    }
    uint32_t handle = 0, error = 0;
    if (m_client.Open(kStationDevice, handle, error) != ClientStatus::Ok || error != 0) {
        m_client.Disconnect();
        return false;
    }
    m_handle = handle;
    return Ready();
}

bool BridgeBackend::Ready()
{
    if (!m_handle || !m_client.Connected()) return false;
    zvbridge::IoctlAnswer a;
    return m_client.Ioctl(m_handle, kIoctlCheckAdapter, {}, 0, a) == ClientStatus::Ok && a.ok;
}

bool BridgeBackend::IsUnplugged() { return !Ready(); }

void BridgeBackend::Lost()
{
    m_client.Disconnect();
    m_handle = 0;
    m_joining = false;
    m_joinKey.clear();
}

void BridgeBackend::Close()
{
    if (m_handle && m_client.Connected()) {
        uint32_t error = 0;
        m_client.Close(m_handle, error);
    }
    Lost();
}

bool BridgeBackend::Set(uint32_t oid, const std::vector<uint8_t>& data)
{
    if (!m_handle) return false;
    zvbridge::DeviceAnswer a;
    if (m_client.DeviceSet(m_handle, oid, data, a) != ClientStatus::Ok) {
        Lost();
        return false;
    }
    return a.ok && (a.status == kNdisSuccess || a.status == kNdisPending);
}

bool BridgeBackend::QueryDevice(uint32_t oid, uint32_t room, std::vector<uint8_t>& out)
{
    if (!m_handle) return false;
    zvbridge::DeviceAnswer a;
    if (m_client.DeviceQuery(m_handle, oid, room, a) != ClientStatus::Ok) {
        Lost();
        return false;
    }
    if (!a.ok || a.status != kNdisSuccess) return false;
    out = std::move(a.data);
    return true;
}

bool BridgeBackend::QueryNdis(uint32_t oid, uint32_t room, std::vector<uint8_t>& out)
{
    if (!m_handle) return false;
    zvbridge::OidAnswer a;
    if (m_client.QueryOid(kStation, oid, room, a) != ClientStatus::Ok) {
        Lost();
        return false;
    }
    if (a.status != kNdisSuccess) return false;
    out = std::move(a.data);
    return true;
}

bool BridgeBackend::Query32(uint32_t oid, uint32_t& value)
{
    Bytes b;
    if (!QueryDevice(oid, 4, b) || b.size() < 4) return false;
    value = Get32(b.data());
    return true;
}

Identity BridgeBackend::GetIdentity()
{
    Identity id;
    if (!m_handle) return id;
    Bytes b;
    // The description the adapter was installed with, else the device's own.
    for (uint32_t oid : {OID_GEN_VENDOR_DESCRIPTION, OID_PRIV_DEVICE_DESCRIPTION})
        if (id.description.empty() && QueryDevice(oid, 255, b))
            id.description.assign(b.begin(), std::find(b.begin(), b.end(), 0));
    uint32_t v = 0;
    if (Query32(OID_GEN_VENDOR_DRIVER_VERSION, v)) {
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        id.driverVersion = text;
    }
    if (Query32(OID_PRIV_HW_VERSION, v)) id.hardwareVersion = std::to_string(v);
    if (QueryDevice(OID_802_3_CURRENT_ADDRESS, 6, b) && b.size() == 6) std::memcpy(id.mac, b.data(), 6);
    // What the system, not the driver, knows of the device.
    id.hardwareId = "USB\\Vid_fffe&Pid_1a2b";
    id.apiVersion = "1.0.0.0";
    id.guid = "{5E6A2C71-3B4D-4F10-9A8B-0C1D2E3F4A5B}";
    id.chipset = 3;
    return id;
}

void BridgeBackend::Rescan()
{
    // The control device takes no set without data; the scan ignores it.
    Set(OID_802_11_BSSID_LIST_SCAN, Dword(0));
}

std::vector<Network> BridgeBackend::Survey()
{
    Bytes list;
    if (!QueryNdis(OID_802_11_BSSID_LIST, kListRoom, list)) return {};
    // Strongest first, as a user looks for them.
    std::vector<Network> found = ParseBssidList(list);
    std::stable_sort(found.begin(), found.end(), [](const Network& a, const Network& b) { return a.signal > b.signal; });
    return found;
}

// What makes a join: the same settings again ask for the same join.
static std::string JoinKey(const Registers& r)
{
    std::string key = std::to_string(r.networkType) + '|' + std::to_string(r.authentication) + '|' +
                      std::to_string(r.encryption) + '|' + std::to_string(r.defaultKey) + '|' + r.ssid + '|' +
                      r.passphraseSSID + '|' + r.passphrase;
    for (const auto& k : r.wepKey) key += '|' + k;
    return key;
}

void BridgeBackend::Associate(const Registers& regs)
{
    if (!m_handle || regs.radioOff) {
        m_joining = false;
        return;
    }
    // Zantelo applies its current profile again every few seconds while it
    // sees no link; a join under way (or made) with the same settings is
    // left alone, or it would never get through its handshake.
    const std::string key = JoinKey(regs);
    if (key == m_joinKey) {
        if (GetTickCount() - m_joinStart < kJoinPatienceMs) return;
        const Link l = GetLink();
        if (l.connected && l.ssid == regs.ssid) return;
    }
    m_joining = false;
    m_joinKey = key;
    m_joinStart = GetTickCount();
    // Ad hoc for 0, infrastructure for 1; "automatic" (2) joins whatever
    // the SSID finds, as infrastructure first.
    Set(OID_802_11_INFRASTRUCTURE_MODE, Dword(regs.networkType == 0 ? 0 : 1));
    const uint32_t auth = regs.authentication >= 0 && regs.authentication <= 7 ? static_cast<uint32_t>(regs.authentication) : 0;
    Set(OID_802_11_AUTHENTICATION_MODE, Dword(auth));
    Set(OID_802_11_ENCRYPTION_STATUS, Dword(EncryptionStatus(regs.encryption)));
    if (regs.encryption == 1) {
        for (int i = 0; i < 4; ++i) {
            const Bytes key = WepKeyBytes(regs.wepKey[i]);
            if (key.empty()) continue;
            // {length, index (top bit: the key sent with), key length, key}
            Bytes wep = Dword(static_cast<uint32_t>(12 + key.size()));
            zvbridge::Put32(wep, static_cast<uint32_t>(i) | (i == (regs.defaultKey & 3) ? 0x80000000u : 0));
            zvbridge::Put32(wep, static_cast<uint32_t>(key.size()));
            wep.insert(wep.end(), key.begin(), key.end());
            Set(OID_802_11_ADD_WEP, wep);
        }
    }
    if (auth == 4 || auth == 5 || auth == 7) {
        // The passphrase goes to the supplicant that runs beside the
        // driver, for the SSID it was given with (the one joined when none).
        const std::string& ssid = regs.passphraseSSID.empty() ? regs.ssid : regs.passphraseSSID;
        uint32_t error = 0;
        if (m_client.SetPassphrase(ssid, regs.passphrase, error) != ClientStatus::Ok) {
            Lost();
            return;
        }
    }
    Bytes ssid = Dword(static_cast<uint32_t>(std::min<size_t>(regs.ssid.size(), 32)));
    ssid.insert(ssid.end(), regs.ssid.begin(), regs.ssid.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(regs.ssid.size(), 32)));
    ssid.resize(36);
    m_joining = Set(OID_802_11_SSID, ssid);
    // A join the driver refused (its radio still waking, say) is no join
    // under way: the same profile applied again asks once more.
    if (!m_joining) m_joinKey.clear();
}

void BridgeBackend::Disassociate()
{
    m_joining = false;
    m_joinKey.clear();
    Set(OID_802_11_DISASSOCIATE, Dword(0));
}

void BridgeBackend::SetRadio(bool off)
{
    if (off) {
        m_joining = false;
        m_joinKey.clear();
    }
    Set(off ? OID_PRIV_RADIO_OFF : OID_PRIV_RADIO_ON, Dword(0));
}

Link BridgeBackend::GetLink()
{
    Link l;
    uint32_t media = 1;
    if (!Query32(OID_GEN_MEDIA_CONNECT_STATUS, media) || media != 0) return l;
    m_joining = false;
    l.connected = true;
    uint32_t mode = 1;
    Query32(OID_802_11_INFRASTRUCTURE_MODE, mode);
    l.mode = mode == 0 ? 2 : 1;
    Bytes b;
    if (QueryDevice(OID_802_11_SSID, 36, b) && b.size() >= 4) {
        const uint32_t n = std::min<uint32_t>({Get32(b.data()), 32, static_cast<uint32_t>(b.size() - 4)});
        l.ssid.assign(reinterpret_cast<const char*>(b.data() + 4), n);
    }
    if (QueryDevice(OID_802_11_BSSID, 6, b) && b.size() == 6) std::memcpy(l.bssid, b.data(), 6);
    uint32_t v = 0;
    if (Query32(OID_802_11_RSSI, v)) l.signal = SignalPercent(static_cast<int32_t>(v));
    // The driver answers in 100 bit/s; the library in Mbit/s.
    if (Query32(OID_GEN_LINK_SPEED, v)) l.linkSpeed = static_cast<int>(v / 10000);
    // Media connected comes after the keys: authenticated.
    l.authStatus = 4;
    return l;
}

void BridgeBackend::ReadStatistics(ADAPTER_STATISTICS& out)
{
    std::memset(&out, 0, sizeof out);
    const uint32_t oids[] = {OID_GEN_XMIT_OK, OID_GEN_RCV_OK, OID_GEN_XMIT_ERROR, OID_GEN_RCV_ERROR};
    for (int i = 0; i < 4; ++i) {
        uint32_t v = 0;
        if (Query32(oids[i], v)) out.nCounter[i] = static_cast<int>(v);
    }
    out.ullTotal1 = static_cast<unsigned>(out.nCounter[0]);
    out.ullTotal2 = static_cast<unsigned>(out.nCounter[1]);
}

void BridgeBackend::StartWps(bool byPin, const std::string&)
{
    // Our driver runs no registrar search of its own and the simulated air
    // has no registrar: the session starts and, after the walk time, ends
    // as an adapter's does when nobody answers.
    const unsigned generation = ++m_wpsGeneration;
    m_wpsRunning = true;
    m_events.Schedule(0, [this, generation] {
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (generation != m_wpsGeneration) return;
        }
        if (m_sink.text) m_sink.text("StartProtocol");
        if (m_sink.notify) m_sink.notify(WPS_NOTIFY_STATUS, 3);
    });
    m_events.Schedule(kWpsWalkMs, [this, generation, byPin] {
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (generation != m_wpsGeneration) return;
            m_wpsRunning = false;
        }
        if (m_sink.notify) m_sink.notify(WPS_NOTIFY_STATUS, byPin ? 33 : 31);
    });
}

void BridgeBackend::StopWps()
{
    ++m_wpsGeneration;
    // Only WPS steps are ever scheduled here: the walk-time end goes too.
    m_events.Cancel();
    if (m_wpsRunning) {
        m_wpsRunning = false;
        m_events.Schedule(0, [this] { if (m_sink.notify) m_sink.notify(WPS_NOTIFY_DEINIT, 0); });
    }
}

bool BridgeBackend::GetCredential(Credential&) { return false; }

std::string BridgeBackend::GetPin()
{
    if (m_pin.empty()) {
        // Seven random digits and the checksum digit of a WPS PIN.
        unsigned r = 0;
        if (rand_s(&r) != 0) r = GetTickCount() * 2654435761u;
        const unsigned seven = r % 10000000u;
        unsigned accum = 0, v = seven;
        for (int i = 0; i < 7; ++i, v /= 10) accum += (v % 10) * (i % 2 == 0 ? 3 : 1);
        char text[9];
        std::snprintf(text, sizeof text, "%07u%u", seven, (10 - accum % 10) % 10);
        m_pin = text;
    }
    return m_pin;
}

bool BridgeBackend::WaitIdle(DWORD timeoutMs)
{
    // Idle once a join asked for has come up (or was dropped) and no WPS
    // step is scheduled.
    const DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (m_joining) GetLink();
            if (!m_joining) break;
        }
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(50);
    }
    const DWORD spent = GetTickCount() - start;
    return m_events.WaitIdle(std::chrono::milliseconds(timeoutMs > spent ? timeoutMs - spent : 0));
}

}  // namespace xpsim
