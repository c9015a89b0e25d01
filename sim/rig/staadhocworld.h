// Station adapters in ad hoc mode on one simulated air: each with its own
// address, its protocol link above the driver, and a small host stack that
// answers ICMP echo requests, so that two of them can ping each other. For
// the ad hoc tests and the demo.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fwairlink.h"
#include "oid.h"
#include "pcapwriter.h"
#include "rig.h"
#include "stadriver.h"
#include "stalink.h"

namespace sta::test {

using Bytes = std::vector<uint8_t>;

inline uint16_t AdhocChecksum(const uint8_t* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An 802.3 frame carrying an ICMP echo (type 8 request, 0 reply) from one
// address and IPv4 address to another.
inline Bytes AdhocEcho(const uint8_t dst[6], const uint8_t src[6], const std::array<uint8_t, 4>& srcIp,
                       const std::array<uint8_t, 4>& dstIp, uint8_t type, uint16_t sequence, size_t dataLength = 32)
{
    Bytes icmp{type, 0, 0, 0, 0x4A, 0x0D, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
    for (size_t i = 0; i < dataLength; ++i) icmp.push_back(static_cast<uint8_t>(i));
    uint16_t c = AdhocChecksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<uint8_t>(c >> 8);
    icmp[3] = static_cast<uint8_t>(c);
    Bytes ip(20, 0);
    ip[0] = 0x45;
    const size_t total = 20 + icmp.size();
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    ip[8] = 64;
    ip[9] = 1;
    std::memcpy(&ip[12], srcIp.data(), 4);
    std::memcpy(&ip[16], dstIp.data(), 4);
    c = AdhocChecksum(ip.data(), 20);
    ip[10] = static_cast<uint8_t>(c >> 8);
    ip[11] = static_cast<uint8_t>(c);
    Bytes e(dst, dst + 6);
    e.insert(e.end(), src, src + 6);
    e.push_back(0x08);
    e.push_back(0x00);
    e.insert(e.end(), ip.begin(), ip.end());
    e.insert(e.end(), icmp.begin(), icmp.end());
    return e;
}

// Is `f` an ICMP echo of `type` (8 request, 0 reply)?
inline bool IsAdhocEcho(const Bytes& f, uint8_t type)
{
    return f.size() >= 14 + 28 && f[12] == 0x08 && f[13] == 0x00 && f[14 + 9] == 1 && f[14 + 20] == type;
}

// One ad hoc station: the adapter rig, its radio on the air and its link.
struct AdhocStation {
    AdhocStation(zvair::Air& air, uint8_t last, int8_t signalDbm, const std::string& name)
        : rig(name), link(WithAddress(rig, last), rig.device, air, name), ip{{10, 0, 0, last}}
    {
        air.SetDefaultLink(link.Radio().Port(), {signalDbm, -95, 0.0, 0});
        rig.config.SetDword("NetworkMode", 0);
        rig.config.SetDword("SSIDScanOnce", 0);
    }
    ~AdhocStation()
    {
        protocol.reset();
        if (layer) rig.Halt();
    }
    AdhocStation(const AdhocStation&) = delete;
    AdhocStation& operator=(const AdhocStation&) = delete;

    static zvsim::Firmware& WithAddress(zvsim::AdapterRig& rig, uint8_t last)
    {
        rig.firmware.mac = {{0x02, 0x5A, 0x1B, 0x40, 0x00, last}};
        return rig.firmware;
    }

    // WEP key 0 as the transmit key (OID_802_11_ADD_WEP), before Up().
    void UseWep(const Bytes& key)
    {
        wep = key;
        rig.config.SetDword("AuthMode", sta::kAuthOpen);
        rig.config.SetDword("WepStatus", sta::kStatusWep);
    }

    bool Up()
    {
        if (rig.Initialize() != NDIS_STATUS_SUCCESS) return false;
        zvk::Scheduler::Get().RunFor(100'000);
        layer = LayerOf(rig);
        if (!layer) return false;
        s = StaOf(layer);
        protocol = std::make_unique<StationLink>(rig);
        // The host stack: echo requests to our IP address are answered.
        protocol->onReceive = [this](const Bytes& f) {
            if (!IsAdhocEcho(f, 8) || !std::equal(ip.begin(), ip.end(), f.begin() + 14 + 16)) return;
            std::array<uint8_t, 4> from;
            std::copy(f.begin() + 14 + 12, f.begin() + 14 + 16, from.begin());
            const uint16_t sequence = static_cast<uint16_t>(f[14 + 26] << 8 | f[14 + 27]);
            protocol->Send(AdhocEcho(f.data() + 6, s->ownAddress, ip, from, 0, sequence, f.size() - 14 - 28));
            ++answered;
        };
        if (!wep.empty()) {
            Bytes add(12 + wep.size());
            const uint32_t length = static_cast<uint32_t>(add.size()), index = 0x80000000u,
                           keyLength = static_cast<uint32_t>(wep.size());
            std::memcpy(&add[0], &length, 4);
            std::memcpy(&add[4], &index, 4);
            std::memcpy(&add[8], &keyLength, 4);
            std::memcpy(&add[12], wep.data(), wep.size());
            if (rig.Set(OID_802_11_ADD_WEP, add).status != NDIS_STATUS_SUCCESS) return false;
        }
        return true;
    }

    // OID_802_11_SSID: the network is joined when found, else started.
    NDIS_STATUS Connect(const std::string& ssid)
    {
        // The request holds at most 32 name bytes; a longer name goes to the
        // driver with its true length in a request sized to carry it, so that
        // the driver's own refusal is what a test sees.
        const uint32_t n = static_cast<uint32_t>(ssid.size());
        Bytes b(4 + std::max<size_t>(32, ssid.size()), 0);
        std::memcpy(b.data(), &n, 4);
        std::memcpy(b.data() + 4, ssid.data(), ssid.size());
        return rig.Set(OID_802_11_SSID, b).status;
    }

    void Ping(const AdhocStation& to, uint16_t sequence)
    {
        protocol->Send(AdhocEcho(to.s->ownAddress, s->ownAddress, ip, to.ip, 8, sequence));
    }
    size_t EchoReplies() const
    {
        size_t n = 0;
        for (const Bytes& f : protocol->received) n += IsAdhocEcho(f, 0) ? 1 : 0;
        return n;
    }

    zvsim::AdapterRig rig;
    zvair::FirmwareAirLink link;
    std::array<uint8_t, 4> ip;
    Bytes wep;
    Dot11Common* layer = nullptr;
    sta::StaContext* s = nullptr;
    std::unique_ptr<StationLink> protocol;
    size_t answered = 0;
};

} // namespace sta::test
