// The world of the station's data tests and demo: a scripted access point
// ("ZvxLab", channel 6, open or WPA2-PSK) with a host behind it that answers
// ARP, ICMP echo and UDP, the whole station adapter on the same air, the
// protocol link above the driver and the frames a host stack would send.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apwpa.h"
#include "pcapwriter.h"
#include "staairstation.h"
#include "stadata.h"
#include "stalink.h"

namespace sta::test {

using zvk::Scheduler;
namespace ie = zvair::ie;
using Bytes = std::vector<uint8_t>;

// The host address goes into the access point's host configuration and is the destination of the
// IPv4 packets built below, with kOwnIp as their source.
inline const std::array<uint8_t, 4> kHostIp{{192, 168, 77, 1}};
inline const std::array<uint8_t, 4> kOwnIp{{192, 168, 77, 20}};
// Differs from the BSSID, so frames to the host have to pass through the access point rather than
// end there.
inline const zvair::Mac kHostMac{{0x02, 0x00, 0x00, 0x00, 0x00, 0xFE}};
inline constexpr char kPassphrase[] = "zvx lab passphrase";

inline uint16_t Checksum(const uint8_t* p, size_t n) { return zvair::IpChecksum(p, n); }

// `src` must point to six bytes. The type goes out high byte first, and nothing pads a short
// payload or adds a frame check sequence.
inline Bytes Ethernet(const zvair::Mac& dst, const uint8_t* src, uint16_t type, const Bytes& payload)
{
    Bytes e(dst.begin(), dst.end());
    e.insert(e.end(), src, src + 6);
    e.push_back(static_cast<uint8_t>(type >> 8));
    e.push_back(static_cast<uint8_t>(type));
    e.insert(e.end(), payload.begin(), payload.end());
    return e;
}

// Builds a 20-byte header without options. The checksum is taken while bytes 10 and 11 are still
// zero, then stored there. The total length has 16 bits: an echo request with 32 data bytes gives
// 20 + 40 = 60, stored as 00 3C.
inline Bytes Ipv4(uint8_t protocol, const Bytes& l4)
{
    Bytes ip(20, 0);
    ip[0] = 0x45;
    const size_t total = 20 + l4.size();
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    ip[8] = 64;
    ip[9] = protocol;
    std::memcpy(&ip[12], kOwnIp.data(), 4);
    std::memcpy(&ip[16], kHostIp.data(), 4);
    const uint16_t c = Checksum(ip.data(), 20);
    ip[10] = static_cast<uint8_t>(c >> 8);
    ip[11] = static_cast<uint8_t>(c);
    ip.insert(ip.end(), l4.begin(), l4.end());
    return ip;
}

// The checksum covers the ICMP header and data, so it is computed last, with its own field zero.
// Sequence 0x0102 is stored as 01 02.
inline Bytes EchoRequest(uint16_t sequence, size_t dataLength = 32)
{
    Bytes icmp{8, 0, 0, 0, 0x12, 0x34, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
    for (size_t i = 0; i < dataLength; ++i) icmp.push_back(static_cast<uint8_t>(i));
    const uint16_t c = Checksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<uint8_t>(c >> 8);
    icmp[3] = static_cast<uint8_t>(c);
    return Ipv4(1, icmp);
}

// Source port 12345, destination port 7. The length counts the 8 header bytes, so 64 payload bytes
// store 72. The checksum stays zero, which over IPv4 means none was computed.
inline Bytes Udp(const Bytes& payload)
{
    Bytes udp{0x30, 0x39, 0x00, 0x07, 0, 0, 0, 0};
    udp.insert(udp.end(), payload.begin(), payload.end());
    udp[4] = static_cast<uint8_t>(udp.size() >> 8);
    udp[5] = static_cast<uint8_t>(udp.size());
    return Ipv4(17, udp);
}

// A UDP datagram from `own` to the host whose IP precedence carries a user
// priority (the header checksum made again).
inline Bytes PriorityUdp(const uint8_t* own, uint8_t up, size_t length)
{
    Bytes e = Ethernet(kHostMac, own, 0x0800, Udp(Bytes(length, up)));
    // Byte 15 is the second IP header byte: priority 6 becomes 0xC0. Ipv4() has already filled in
    // a checksum, so bytes 24 and 25 must be cleared before summing again.
    e[15] = static_cast<uint8_t>(up << 5);
    e[24] = e[25] = 0;
    const uint16_t c = Checksum(&e[14], 20);
    e[24] = static_cast<uint8_t>(c >> 8);
    e[25] = static_cast<uint8_t>(c);
    return e;
}

// The echo replies among what the driver indicated.
inline size_t EchoReplies(const std::vector<Bytes>& frames)
{
    size_t n = 0;
    // 42 bytes cover the Ethernet, IP and ICMP headers, and the size test comes first to guard the
    // indexes. Offset 34 for the ICMP type holds only without IP options. Sequence numbers are not
    // compared, so a repeated reply counts twice.
    for (const Bytes& f : frames)
        if (f.size() >= 14 + 28 && f[12] == 0x08 && f[13] == 0x00 && f[14 + 9] == 1 && f[14 + 20] == 0) ++n;
    return n;
}

// The constructor starts the access point and only configures the station; Join() brings the
// station up and connects it. With a passphrase, StartSupplicant() comes next, and only then
// Ping().
struct DataWorld {
    DataWorld(const std::string& capturePath, const std::string& passphrase, uint32_t encryptionType,
          uint32_t fragThreshold = 2346, size_t apFragmentThreshold = 0, Bytes wep = {}, bool wpaTkip = false)
        : capture(capturePath)
    {
        pcap.Open(capture);
        air.SetCapture(&pcap);
        zvair::ApScript s;
        s.bssid = {{0x02, 0x5A, 0, 0, 0, 7}};
        s.ssid = "ZvxLab";
        s.channel = 6;
        wepKey = wep;
        // The two values differ in the privacy bit, 0x0010, set when there is a passphrase or a
        // WEP key.
        s.capability = passphrase.empty() && wepKey.empty() ? 0x0421 : 0x0431;
        s.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), ie::Ds(6), ie::Tim(0, 1, 0, {0})};
        tkip = wpaTkip;
        if (!passphrase.empty()) s.elements.push_back(tkip ? ie::WpaPsk(true) : ie::RsnPsk());
        ap = std::make_unique<zvair::ScriptedAp>(air, s, "ap");
        air.SetDefaultLink(ap->Port(), {-50, -95, 0.0, 0});
        zvair::ApHostConfig hc;
        hc.passphrase = passphrase;
        hc.hostMac = kHostMac;
        hc.hostIp = kHostIp;
        hc.fragmentThreshold = apFragmentThreshold;
        hc.wepKey = wepKey;
        hc.tkip = tkip;
        host = std::make_unique<zvair::PskApHost>(*ap, hc);
        ap->Start();
        station = std::make_unique<sta::test::AirStation>(air, -45);
        // Settings must be written before Join(), whose Up() initializes the adapter. A passphrase
        // takes precedence over a WEP key; with neither, AuthMode and WepStatus are left unset.
        auto& cfg = station->rig.config;
        cfg.SetDword("EncryptionType", encryptionType);
        cfg.SetDword("FragThsd", fragThreshold);
        if (!passphrase.empty()) {
            cfg.SetDword("AuthMode", tkip ? sta::kAuthWpaPsk : sta::kAuthWpa2Psk);
            cfg.SetDword("WepStatus", tkip ? sta::kStatusTkip : sta::kStatusAes);
        } else if (!wepKey.empty()) {
            cfg.SetDword("AuthMode", sta::kAuthOpen);
            cfg.SetDword("WepStatus", sta::kStatusWep);
        }
    }

    // False when the adapter does not come up, the WEP key is refused, the connect request returns
    // anything but 2, or the media is not connected within six seconds of scheduler time.
    bool Join()
    {
        layer = station->Up();
        if (!layer) return false;
        s = StaOf(layer);
        // Made before the connect request, so its receive handlers are in place when the first
        // frames arrive.
        link = std::make_unique<sta::test::StationLink>(station->rig);
        if (!wepKey.empty()) {
            // OID_802_11_ADD_WEP: the transmit key of index 0.
            Bytes add(12 + wepKey.size());
            // Total length, index and key length take four bytes each, then the key follows at
            // offset 12: a 5-byte key gives a total of 17.
            const uint32_t length = static_cast<uint32_t>(add.size()), index = 0x80000000u,
                           keyLength = static_cast<uint32_t>(wepKey.size());
            std::memcpy(&add[0], &length, 4);
            std::memcpy(&add[4], &index, 4);
            std::memcpy(&add[8], &keyLength, 4);
            std::memcpy(&add[12], wepKey.data(), wepKey.size());
            if (station->rig.Set(OID_802_11_ADD_WEP, add).status != NDIS_STATUS_SUCCESS) return false;
        }
        if (StaRequestConnect(layer, "ZvxLab") != 2) return false;
        return Scheduler::Get().WaitUntil([&] { return s->mediaConnected; }, Scheduler::Get().Now() + 6'000'000);
    }

    // Needs a successful Join(), as it reads the station's address and the security element of the
    // association request already sent. It uses kPassphrase, not the constructor's argument, so
    // the handshake can only succeed if the world was built with that same passphrase.
    void StartSupplicant()
    {
        zvwpa::SupplicantConfig c;
        c.passphrase = kPassphrase;
        c.ssid = {'Z', 'v', 'x', 'L', 'a', 'b'};
        std::memcpy(c.own.data(), s->ownAddress, 6);
        c.authenticator = ap->Script().bssid;
        c.ownElement = AssociationSecurityElement(station->rig);
        c.rsn = !tkip;
        c.pairwiseTkip = tkip;
        link->AttachSupplicant(c);
    }

    // Addresses the host's MAC directly, without ARP, then runs the clock for 20 ms so a reply can
    // arrive. The result is not checked here; replies collect in link->received, where
    // EchoReplies() can count them.
    void Ping(uint16_t sequence, size_t dataLength = 32)
    {
        link->Send(Ethernet(kHostMac, s->ownAddress, 0x0800, EchoRequest(sequence, dataLength)));
        Scheduler::Get().RunFor(20'000);
    }

    // Valid only once Join() has set `layer`.
    StaDataPath& Data() { return *StaDataOf(layer); }

    std::string capture;
    Bytes wepKey;
    bool tkip = false;
    // Members are destroyed in reverse order, which matters here: the link's destructor still
    // clears callbacks in the station's rig, the host refers to the access point, and the air
    // holds a pointer to the capture writer.
    zvair::PcapWriter pcap;
    zvair::Air air;
    std::unique_ptr<zvair::ScriptedAp> ap;
    std::unique_ptr<zvair::PskApHost> host;
    std::unique_ptr<sta::test::AirStation> station;
    // Not owned; null until Join() brings the adapter up, as is `s`.
    Dot11Common* layer = nullptr;
    sta::StaContext* s = nullptr;
    std::unique_ptr<sta::test::StationLink> link;
};

} // namespace sta::test
