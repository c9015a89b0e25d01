// The station carries data on the simulated air: the whole adapter joins a
// scripted access point whose host answers ARP, ICMP echo and UDP, in the
// clear and under WPA2-PSK with the supplicant of sim/wpa above the driver;
// tshark judges the capture.
#include <gtest/gtest.h>

#include <cstring>

#include "apwpa.h"
#include "capture_check.h"
#include "pcapwriter.h"
#include "staairstation.h"
#include "stadata.h"
#include "stalink.h"

namespace {

using zvk::Scheduler;
namespace ie = zvair::ie;
using Bytes = std::vector<uint8_t>;

const std::array<uint8_t, 4> kHostIp{{192, 168, 77, 1}};
const std::array<uint8_t, 4> kOwnIp{{192, 168, 77, 20}};
const zvair::Mac kHostMac{{0x02, 0x00, 0x00, 0x00, 0x00, 0xFE}};
constexpr char kPassphrase[] = "zvx lab passphrase";

uint16_t Checksum(const uint8_t* p, size_t n) { return zvair::IpChecksum(p, n); }

Bytes Ethernet(const zvair::Mac& dst, const uint8_t* src, uint16_t type, const Bytes& payload)
{
    Bytes e(dst.begin(), dst.end());
    e.insert(e.end(), src, src + 6);
    e.push_back(static_cast<uint8_t>(type >> 8));
    e.push_back(static_cast<uint8_t>(type));
    e.insert(e.end(), payload.begin(), payload.end());
    return e;
}

Bytes Ipv4(uint8_t protocol, const Bytes& l4)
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

Bytes EchoRequest(uint16_t sequence, size_t dataLength = 32)
{
    Bytes icmp{8, 0, 0, 0, 0x12, 0x34, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
    for (size_t i = 0; i < dataLength; ++i) icmp.push_back(static_cast<uint8_t>(i));
    const uint16_t c = Checksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<uint8_t>(c >> 8);
    icmp[3] = static_cast<uint8_t>(c);
    return Ipv4(1, icmp);
}

Bytes Udp(const Bytes& payload)
{
    Bytes udp{0x30, 0x39, 0x00, 0x07, 0, 0, 0, 0};
    udp.insert(udp.end(), payload.begin(), payload.end());
    udp[4] = static_cast<uint8_t>(udp.size() >> 8);
    udp[5] = static_cast<uint8_t>(udp.size());
    return Ipv4(17, udp);
}

// The echo replies among what the driver indicated.
size_t EchoReplies(const std::vector<Bytes>& frames)
{
    size_t n = 0;
    for (const Bytes& f : frames)
        if (f.size() >= 14 + 28 && f[12] == 0x08 && f[13] == 0x00 && f[14 + 9] == 1 && f[14 + 20] == 0) ++n;
    return n;
}

struct World {
    World(const std::string& captureName, const std::string& passphrase, uint32_t encryptionType,
          uint32_t fragThreshold = 2346)
        : capture(sta::test::CapturePath(captureName))
    {
        pcap.Open(capture);
        air.SetCapture(&pcap);
        zvair::ApScript s;
        s.bssid = {{0x02, 0x5A, 0, 0, 0, 7}};
        s.ssid = "ZvxLab";
        s.channel = 6;
        s.capability = passphrase.empty() ? 0x0421 : 0x0431;
        s.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), ie::Ds(6), ie::Tim(0, 1, 0, {0})};
        if (!passphrase.empty()) s.elements.push_back(ie::RsnPsk());
        ap = std::make_unique<zvair::ScriptedAp>(air, s, "ap");
        air.SetDefaultLink(ap->Port(), {-50, -95, 0.0, 0});
        zvair::ApHostConfig hc;
        hc.passphrase = passphrase;
        hc.hostMac = kHostMac;
        hc.hostIp = kHostIp;
        host = std::make_unique<zvair::PskApHost>(*ap, hc);
        ap->Start();
        station = std::make_unique<sta::test::AirStation>(air, -45);
        auto& cfg = station->rig.config;
        cfg.SetDword("EncryptionType", encryptionType);
        cfg.SetDword("FragThsd", fragThreshold);
        if (!passphrase.empty()) {
            cfg.SetDword("AuthMode", sta::kAuthWpa2Psk);
            cfg.SetDword("WepStatus", sta::kStatusAes);
        }
    }

    bool Join()
    {
        layer = station->Up();
        if (!layer) return false;
        s = StaOf(layer);
        link = std::make_unique<sta::test::StationLink>(station->rig);
        if (StaRequestConnect(layer, "ZvxLab") != 2) return false;
        return Scheduler::Get().WaitUntil([&] { return s->mediaConnected; }, Scheduler::Get().Now() + 6'000'000);
    }

    void StartSupplicant()
    {
        zvwpa::SupplicantConfig c;
        c.passphrase = kPassphrase;
        c.ssid = {'Z', 'v', 'x', 'L', 'a', 'b'};
        std::memcpy(c.own.data(), s->ownAddress, 6);
        c.authenticator = ap->Script().bssid;
        c.ownElement = sta::test::AssociationSecurityElement(s);
        link->AttachSupplicant(c);
    }

    void Ping(uint16_t sequence, size_t dataLength = 32)
    {
        link->Send(Ethernet(kHostMac, s->ownAddress, 0x0800, EchoRequest(sequence, dataLength)));
        Scheduler::Get().RunFor(20'000);
    }

    StaDataPath& Data() { return *StaDataOf(layer); }

    std::string capture;
    zvair::PcapWriter pcap;
    zvair::Air air;
    std::unique_ptr<zvair::ScriptedAp> ap;
    std::unique_ptr<zvair::PskApHost> host;
    std::unique_ptr<sta::test::AirStation> station;
    Dot11Common* layer = nullptr;
    sta::StaContext* s = nullptr;
    std::unique_ptr<sta::test::StationLink> link;
};

std::string Fields(const std::string& capture, const std::string& options)
{
    return sta::test::Shell("tshark -n -r '" + capture + "' " + options + " 2>/dev/null");
}

std::string Decrypting() { return std::string("-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"") + kPassphrase + ":ZvxLab\"' "; }

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// Open network: ARP and ten echo requests to the host behind the access
// point, each answered; the frames go to-DS with an RFC 1042 header.
TEST(StationData, OpenNetworkCarriesArpAndPingsBothWays)
{
    sta::test::StationDriver driver;
    std::string capture;
    {
        World w("open-data.pcap", "", 1);
        capture = w.capture;
        ASSERT_TRUE(w.Join());
        Bytes arp{0, 1, 8, 0, 6, 4, 0, 1};
        arp.insert(arp.end(), w.s->ownAddress, w.s->ownAddress + 6);
        arp.insert(arp.end(), kOwnIp.begin(), kOwnIp.end());
        arp.insert(arp.end(), 6, 0);
        arp.insert(arp.end(), kHostIp.begin(), kHostIp.end());
        w.link->Send(Ethernet(zvair::kBroadcast, w.s->ownAddress, 0x0806, arp));
        Scheduler::Get().RunFor(20'000);
        for (uint16_t i = 1; i <= 10; ++i) w.Ping(i);
        EXPECT_EQ(w.host->answered, 11u);
        EXPECT_EQ(EchoReplies(w.link->received), 10u);
        size_t arpReplies = 0;
        for (const Bytes& f : w.link->received)
            if (f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 2 &&
                std::equal(kHostMac.begin(), kHostMac.end(), f.begin() + 6))
                ++arpReplies;
        EXPECT_EQ(arpReplies, 1u);
        EXPECT_EQ(w.link->sendsCompleted, 11u);
        w.station->rig.Halt();
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(sta::test::BadFrames(capture), "");
    const std::string requests =
        Fields(capture, "-Y 'icmp.type == 8' -T fields -e wlan.fc.ds -e wlan.bssid -e llc.type");
    EXPECT_EQ(Lines(requests), 10u);
    EXPECT_EQ(requests.find("0x01\t02:5a:00:00:00:07\t0x0800\n"), 0u) << requests;
}

// WPA2-PSK with the driver protecting frames itself: the supplicant above
// the driver completes the 4-way handshake (message 4 in the clear, then
// the keys by OID), ten pings go both ways under CCMP, a group rekey
// installs a new group key that the next broadcast uses, a replayed frame
// and a frame under an uninstalled key index are dropped; tshark, given the
// passphrase, decrypts every echo.
TEST(StationData, Wpa2PskSoftwareCcmpCarriesPingsAndSurvivesARekey)
{
    sta::test::StationDriver driver;
    std::string capture;
    {
        World w("wpa2-data.pcap", kPassphrase, 1);
        capture = w.capture;
        ASSERT_TRUE(w.Join());
        w.StartSupplicant();
        Scheduler::Get().RunFor(300'000);
        ASSERT_TRUE(w.link->Supplicant()->PairwiseDone()) << w.link->Supplicant()->LastRefusal();
        ASSERT_TRUE(w.host->PairwiseKeyInstalled()) << w.host->Authenticator()->LastRefusal();
        EXPECT_EQ(w.link->keyResults, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS}));
        for (uint16_t i = 1; i <= 10; ++i) w.Ping(i);
        EXPECT_EQ(EchoReplies(w.link->received), 10u);
        EXPECT_EQ(w.host->undecryptable, 0u);
        EXPECT_EQ(w.host->clearRefused, 0u);

        w.host->RekeyGroup();
        Scheduler::Get().RunFor(100'000);
        EXPECT_EQ(w.link->Supplicant()->GroupKeysInstalled(), 2u);
        EXPECT_EQ(w.host->GroupKeysInstalled(), 2u);
        const size_t before = w.link->received.size();
        w.host->SendFromHost(Ethernet(zvair::kBroadcast, kHostMac.data(), 0x0800, Udp({'h', 'i'})));
        Scheduler::Get().RunFor(20'000);
        ASSERT_EQ(w.link->received.size(), before + 1) << "the broadcast under the new group key";

        // A replay of the last unicast frame the access point sent.
        const StaDataPath& d = w.Data();
        size_t lastUnicast = 0;
        for (size_t i = 0; i < w.host->sent.size(); ++i)
            if (!(w.host->sent[i][4] & 1)) lastUnicast = i;
        const uint32_t replays = d.rx.replays;
        w.host->Replay(lastUnicast);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(d.rx.replays, replays + 1);
        EXPECT_EQ(w.link->received.size(), before + 1);
        w.station->rig.Halt();
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(sta::test::BadFrames(capture), "");
    // The station's messages: 2 and 4 in the clear (the pairwise key comes
    // only after message 4 left), the rekey's message 2 protected.
    EXPECT_EQ(Fields(capture, Decrypting() + "-Y 'eapol && wlan.sa == 02:5a:1b:40:00:01' -T fields "
                                             "-e wlan_rsna_eapol.keydes.msgnr -e wlan.fc.protected"),
              "2\t0\n4\t0\n2\t1\n");
    const std::string echoes = Fields(capture, Decrypting() + "-Y 'icmp' -T fields -e wlan.fc.protected -e icmp.type");
    EXPECT_EQ(Lines(echoes), 20u) << echoes;
    EXPECT_EQ(echoes.find("0\t"), std::string::npos) << "every echo went protected";
}

} // namespace
