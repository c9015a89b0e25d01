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
#include "ctl.h"
#include "stadata.h"
#include "capture_check.h"
#include "stadataworld.h"
#include "transfer_watch.h"
#include "stawmm.h"

namespace {

using zvk::Scheduler;
using Bytes = std::vector<uint8_t>;
using namespace sta::test;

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
        DataWorld w(CapturePath("open-data.pcap"), "", 1);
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
        DataWorld w(CapturePath("wpa2-data.pcap"), kPassphrase, 1);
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
        EXPECT_EQ(w.host->michaelFailures, 0u);
        EXPECT_EQ(w.host->replaysRefused, 0u) << "no counter reused after a key install";
        EXPECT_EQ(w.station->link.michaelFailures, 0u);
        EXPECT_EQ(w.station->link.droppedFrames, 0u);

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

        // The broadcast again under key index 3, which was never installed:
        // dropped for want of the key, not tried with an empty one.
        Bytes foreign = w.host->sent.back();
        ASSERT_TRUE(foreign[4] & 1);
        foreign[24 + 3] = static_cast<uint8_t>(3 << 6 | 0x20);
        foreign[24] = static_cast<uint8_t>(foreign[24] + 1); // a packet number not seen yet
        const uint32_t noKey = d.rx.noKey, mic = d.rx.micFailures;
        w.ap->TransmitFrame(foreign);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(d.rx.noKey, noKey + 1);
        EXPECT_EQ(d.rx.micFailures, mic);
        EXPECT_EQ(w.link->received.size(), before + 1);

        // A forged unicast frame with a far packet number fails its MIC and
        // leaves the replay counter alone: the next genuine reply arrives.
        Bytes forged = w.host->sent[lastUnicast];
        forged[24 + 7] = 0x7F; // PN5
        w.ap->TransmitFrame(forged);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(d.rx.micFailures, mic + 1);
        w.Ping(11);
        EXPECT_EQ(EchoReplies(w.link->received), 11u);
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
    EXPECT_EQ(Lines(echoes), 22u) << echoes;
    EXPECT_EQ(echoes.find("0\t"), std::string::npos) << "every echo went protected";
}

// With the utility holding the control device, every EAPOL frame the
// station receives also goes to it as user event 132 (the 802.3 frame);
// without the utility nothing does.
std::vector<std::pair<uint32_t, Bytes>> g_userEvents;
bool g_utility = false;

TEST(StationData, EapolFramesGoToTheUtilityAsEvent132)
{
    for (const bool utility : {true, false}) {
        sta::test::StationDriver driver;
        DataWorld w(CapturePath("eapol-event.pcap"), kPassphrase, 1);
        g_userEvents.clear();
        g_utility = utility;
        ASSERT_TRUE(w.Join());
        w.s->port.UtilityAttached = [](void*) { return g_utility; };
        w.s->port.PostEventData = [](void*, uint32_t code, const void* data, uint32_t length) {
            const auto* p = static_cast<const uint8_t*>(data);
            g_userEvents.emplace_back(code, Bytes(p, p + length));
        };
        w.StartSupplicant();
        Scheduler::Get().RunFor(300'000);
        ASSERT_TRUE(w.link->Supplicant()->PairwiseDone());
        std::vector<Bytes> frames;
        for (const auto& [code, bytes] : g_userEvents)
            if (code == CtlEvtEapolFrame) frames.push_back(bytes);
        if (!utility) {
            EXPECT_TRUE(frames.empty());
        } else {
            ASSERT_EQ(frames.size(), 2u) << "messages 1 and 3";
            for (const Bytes& f : frames) {
                ASSERT_GE(f.size(), 14u + 99);
                EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 6),
                          std::vector<uint8_t>(w.s->ownAddress, w.s->ownAddress + 6));
                EXPECT_EQ(f[12], 0x88);
                EXPECT_EQ(f[13], 0x8E);
                EXPECT_EQ(f[15], 3) << "an EAPOL-Key frame";
            }
        }
        w.station->rig.Halt();
    }
}

// Pings both ways under WEP-40, WEP-104 and CCMP, with the driver protecting
// frames itself ("EncryptionType" 1) and with the firmware holding the keys
// (0); tshark, given the keys, decrypts every echo and finds nothing
// malformed.
struct Protection {
    const char* name;
    const char* wepHex; // null: WPA2-PSK, or WPA-PSK with `tkip`
    uint32_t encryptionType;
    bool tkip = false;
};

class ProtectedPings : public ::testing::TestWithParam<Protection> {};

TEST_P(ProtectedPings, TenEchoesBothWaysJudgedByTshark)
{
    const Protection& p = GetParam();
    Bytes wep;
    for (const char* h = p.wepHex; h && *h; h += 2) wep.push_back(static_cast<uint8_t>(std::stoul(std::string(h, 2), nullptr, 16)));
    sta::test::StationDriver driver;
    std::string capture;
    {
        DataWorld w(CapturePath(std::string(p.name) + ".pcap"), wep.empty() ? kPassphrase : "", p.encryptionType, 2346,
                    0, wep, p.tkip);
        capture = w.capture;
        ASSERT_TRUE(w.Join());
        if (wep.empty()) {
            w.StartSupplicant();
            Scheduler::Get().RunFor(300'000);
            ASSERT_TRUE(w.link->Supplicant()->PairwiseDone()) << w.link->Supplicant()->LastRefusal();
        }
        for (uint16_t i = 1; i <= 10; ++i) w.Ping(i);
        EXPECT_EQ(EchoReplies(w.link->received), 10u);
        EXPECT_EQ(w.host->undecryptable, 0u);
        EXPECT_EQ(w.host->clearRefused, 0u);
        EXPECT_EQ(w.host->michaelFailures, 0u);
        EXPECT_EQ(w.host->replaysRefused, 0u) << "no counter reused after a key install";
        EXPECT_EQ(w.station->link.michaelFailures, 0u);
        EXPECT_EQ(w.station->link.droppedFrames, 0u);
        const zvair::FirmwareAirLink& fw = w.station->link;
        if (p.encryptionType == 0) {
            EXPECT_GE(fw.protectedFrames, 10u) << "the firmware protected the requests";
            EXPECT_GE(fw.unprotectedFrames, 10u) << "and unprotected the replies";
        } else {
            EXPECT_EQ(fw.protectedFrames, 0u);
            EXPECT_EQ(fw.unprotectedFrames, 0u);
        }
        w.station->rig.Halt();
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(sta::test::BadFrames(capture), "");
    const std::string keys = wep.empty() ? Decrypting()
                                         : std::string("-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wep\",\"") +
                                               p.wepHex + "\"' ";
    const std::string echoes = Fields(capture, keys + "-Y 'icmp' -T fields -e wlan.fc.protected -e icmp.type");
    EXPECT_EQ(Lines(echoes), 20u) << echoes;
    EXPECT_EQ(echoes.find("0\t"), std::string::npos) << "every echo went protected";
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ProtectedPings,
                         ::testing::Values(Protection{"Wep40Software", "0102030405", 1},
                                           Protection{"Wep104Software", "0102030405060708090a0b0c0d", 1},
                                           Protection{"CcmpSoftware", nullptr, 1},
                                           Protection{"Wep40Firmware", "0102030405", 0},
                                           Protection{"Wep104Firmware", "0102030405060708090a0b0c0d", 0},
                                           Protection{"CcmpFirmware", nullptr, 0},
                                           Protection{"TkipSoftware", nullptr, 1, true},
                                           Protection{"TkipFirmware", nullptr, 0, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// Frames the driver decrypts itself, cut short on the air: a genuine reply
// of the access point, its body cut to every length below the cipher's own
// fields (IV or CCMP header and ICV or MIC) and a few beyond, is counted
// among the receive errors and dropped, the short ones as short, nothing
// read past its end (the sanitizers watch); the next reply arrives.
struct ShortCase {
    const char* name;
    const char* wepHex; // null: WPA2-PSK, or WPA-PSK with `tkip`
    bool tkip;
    uint32_t fields; // body bytes a frame needs before anything is taken off
};

class ShortProtectedFrames : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortProtectedFrames, AreCountedAndDropped)
{
    const ShortCase& c = GetParam();
    Bytes wep;
    for (const char* h = c.wepHex; h && *h; h += 2) wep.push_back(static_cast<uint8_t>(std::stoul(std::string(h, 2), nullptr, 16)));
    sta::test::StationDriver driver;
    DataWorld w(CapturePath(std::string("short-") + c.name + ".pcap"), wep.empty() ? kPassphrase : "", 1, 2346, 0,
                wep, c.tkip);
    ASSERT_TRUE(w.Join());
    if (wep.empty()) {
        w.StartSupplicant();
        Scheduler::Get().RunFor(300'000);
        ASSERT_TRUE(w.link->Supplicant()->PairwiseDone()) << w.link->Supplicant()->LastRefusal();
    }
    w.Ping(1);
    ASSERT_EQ(EchoReplies(w.link->received), 1u);
    Bytes reply;
    for (const Bytes& f : w.host->sent)
        if (!(f[4] & 1)) reply = f;
    ASSERT_GE(reply.size(), 24u + c.fields);
    ASSERT_TRUE(reply[1] & 0x40) << "a protected frame";

    const StaDataPath& d = w.Data();
    auto errors = [&] {
        return d.rx.shortFrames + d.rx.noKey + d.rx.replays + d.rx.icvFailures + d.rx.micFailures;
    };
    const size_t received = w.link->received.size();
    for (uint32_t body = 0; body < c.fields + 4; ++body) {
        const uint32_t shortBefore = d.rx.shortFrames, errorsBefore = errors();
        w.ap->TransmitFrame(Bytes(reply.begin(), reply.begin() + 24 + body));
        Scheduler::Get().RunFor(5'000);
        EXPECT_EQ(errors(), errorsBefore + 1) << "body " << body;
        if (body < c.fields) {
            EXPECT_EQ(d.rx.shortFrames, shortBefore + 1) << "body " << body;
        }
    }
    EXPECT_EQ(w.link->received.size(), received) << "nothing delivered";
    w.Ping(2);
    EXPECT_EQ(EchoReplies(w.link->received), 2u);
    w.station->rig.Halt();
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ShortProtectedFrames,
                         ::testing::Values(ShortCase{"Wep40", "0102030405", false, 8},
                                           ShortCase{"Tkip", nullptr, true, 12},
                                           ShortCase{"Ccmp", nullptr, false, 16}),
                         [](const auto& i) { return std::string(i.param.name); });

// Associated under WPA or WPA2 but before the handshake installed a key:
// data to the host and to everyone is refused, counted and completed as
// failed, and nothing of it reaches the air (in the clear or otherwise);
// the handshake's own frames still leave, and once the keys are in, data
// flows.
struct KeylessCase {
    const char* name;
    bool tkip;
    uint32_t encryptionType;
};

class DataBeforeTheKeys : public ::testing::TestWithParam<KeylessCase> {};

TEST_P(DataBeforeTheKeys, IsRefusedAndNeverSentInTheClear)
{
    const KeylessCase& c = GetParam();
    sta::test::StationDriver driver;
    DataWorld w(CapturePath(std::string("keyless-") + c.name + ".pcap"), kPassphrase, c.encryptionType, 2346, 0, {},
                c.tkip);
    ASSERT_TRUE(w.Join());
    const StaDataPath& d = w.Data();
    const zvair::Mac own{{w.s->ownAddress[0], w.s->ownAddress[1], w.s->ownAddress[2], w.s->ownAddress[3],
                          w.s->ownAddress[4], w.s->ownAddress[5]}};
    w.air.ClearLog();
    const uint32_t refused = d.tx.refusedNoKey;
    const size_t failed = w.link->sendsFailed;
    w.link->Send(Ethernet(kHostMac, w.s->ownAddress, 0x0800, EchoRequest(1)));
    w.link->Send(Ethernet(zvair::kBroadcast, w.s->ownAddress, 0x0800, Udp({'b'})));
    Scheduler::Get().RunFor(50'000);
    EXPECT_EQ(d.tx.refusedNoKey, refused + 2);
    EXPECT_EQ(w.link->sendsFailed, failed + 2);
    size_t dataFromUs = 0;
    for (const auto& f : w.air.Log()) dataFromUs += zvair::FrameType(f.frame) == 2 && zvair::Addr(f.frame, 2) == own;
    EXPECT_EQ(dataFromUs, 0u) << "nothing left for want of a key";
    EXPECT_TRUE(w.host->received.empty());

    // Message 1 went by while no supplicant listened: the access point's
    // retry starts the handshake.
    w.StartSupplicant();
    Scheduler::Get().RunFor(1'500'000);
    ASSERT_TRUE(w.link->Supplicant()->PairwiseDone()) << w.link->Supplicant()->LastRefusal();
    w.Ping(2);
    EXPECT_EQ(EchoReplies(w.link->received), 1u);
    EXPECT_EQ(d.tx.refusedNoKey, refused + 2);
    EXPECT_EQ(w.host->clearRefused, 0u);
    w.station->rig.Halt();
}

INSTANTIATE_TEST_SUITE_P(Ciphers, DataBeforeTheKeys,
                         ::testing::Values(KeylessCase{"CcmpSoftware", false, 1}, KeylessCase{"CcmpFirmware", false, 0},
                                           KeylessCase{"TkipSoftware", true, 1}, KeylessCase{"TkipFirmware", true, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// A group frame of the access point sent again under key index 3, which
// no handshake installed: the driver drops it for want of the key (it
// never tries an empty one, nor reports a MIC failure), under TKIP as under
// CCMP; with the keys in the device the frame never comes up.
class UninstalledKey : public ::testing::TestWithParam<KeylessCase> {};

TEST_P(UninstalledKey, FrameUnderItIsDropped)
{
    const KeylessCase& c = GetParam();
    sta::test::StationDriver driver;
    DataWorld w(CapturePath(std::string("no-key-") + c.name + ".pcap"), kPassphrase, c.encryptionType, 2346, 0, {},
                c.tkip);
    ASSERT_TRUE(w.Join());
    w.StartSupplicant();
    Scheduler::Get().RunFor(300'000);
    ASSERT_TRUE(w.link->Supplicant()->PairwiseDone()) << w.link->Supplicant()->LastRefusal();
    w.host->SendFromHost(Ethernet(zvair::kBroadcast, kHostMac.data(), 0x0800, Udp({'g'})));
    Scheduler::Get().RunFor(20'000);
    const size_t received = w.link->received.size();
    ASSERT_GE(received, 1u) << "the broadcast under the installed group key";

    Bytes foreign = w.host->sent.back();
    ASSERT_TRUE((foreign[4] & 1) && (foreign[1] & 0x40));
    foreign[24 + 3] = static_cast<uint8_t>(3 << 6 | 0x20);
    foreign[24 + 2] = static_cast<uint8_t>(foreign[24 + 2] + 1); // TKIP: a counter not seen yet
    foreign[24] = static_cast<uint8_t>(foreign[24] + 1);         // CCMP: the same
    const StaDataPath& d = w.Data();
    const uint32_t noKey = d.rx.noKey, mic = d.rx.micFailures, icv = d.rx.icvFailures;
    const auto deviceDropped = w.station->link.droppedFrames;
    w.ap->TransmitFrame(foreign);
    Scheduler::Get().RunFor(20'000);
    if (c.encryptionType == 1) {
        EXPECT_EQ(d.rx.noKey, noKey + 1);
    } else {
        // The device holds one group key and finds the frame does not
        // verify under it: it never comes up.
        EXPECT_EQ(w.station->link.droppedFrames, deviceDropped + 1);
        EXPECT_EQ(d.rx.noKey, noKey);
    }
    EXPECT_EQ(d.rx.micFailures, mic);
    EXPECT_EQ(d.rx.icvFailures, icv);
    EXPECT_EQ(w.link->micFailureIndications, 0u);
    EXPECT_EQ(w.link->received.size(), received);
    w.station->rig.Halt();
}

INSTANTIATE_TEST_SUITE_P(Ciphers, UninstalledKey,
                         ::testing::Values(KeylessCase{"CcmpSoftware", false, 1}, KeylessCase{"CcmpFirmware", false, 0},
                                           KeylessCase{"TkipSoftware", true, 1}, KeylessCase{"TkipFirmware", true, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// The access point's last reply sent again as it was: its counter is not
// beyond the last one accepted, so it is dropped as a replay (by the driver
// or, with the keys there, by the device) and nothing is delivered; the
// next genuine reply is.
class ReplayedFrame : public ::testing::TestWithParam<KeylessCase> {};

TEST_P(ReplayedFrame, IsDroppedUnderEitherCipherAndKeyPlace)
{
    const KeylessCase& c = GetParam();
    sta::test::StationDriver driver;
    DataWorld w(CapturePath(std::string("replay-") + c.name + ".pcap"), kPassphrase, c.encryptionType, 2346, 0, {},
                c.tkip);
    ASSERT_TRUE(w.Join());
    w.StartSupplicant();
    Scheduler::Get().RunFor(300'000);
    ASSERT_TRUE(w.link->Supplicant()->PairwiseDone()) << w.link->Supplicant()->LastRefusal();
    w.Ping(1);
    ASSERT_EQ(EchoReplies(w.link->received), 1u);
    size_t lastUnicast = 0;
    for (size_t i = 0; i < w.host->sent.size(); ++i)
        if (!(w.host->sent[i][4] & 1)) lastUnicast = i;
    const StaDataPath& d = w.Data();
    const uint32_t replays = d.rx.replays;
    const auto deviceDropped = w.station->link.droppedFrames;
    const size_t received = w.link->received.size();
    w.host->Replay(lastUnicast);
    Scheduler::Get().RunFor(20'000);
    EXPECT_EQ(w.link->received.size(), received);
    if (c.encryptionType == 1) {
        EXPECT_EQ(d.rx.replays, replays + 1);
    } else {
        EXPECT_EQ(w.station->link.droppedFrames, deviceDropped + 1);
    }
    EXPECT_EQ(w.link->micFailureIndications, 0u);
    w.Ping(2);
    EXPECT_EQ(EchoReplies(w.link->received), 2u);
    w.station->rig.Halt();
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ReplayedFrame,
                         ::testing::Values(KeylessCase{"CcmpSoftware", false, 1}, KeylessCase{"CcmpFirmware", false, 0},
                                           KeylessCase{"TkipSoftware", true, 1}, KeylessCase{"TkipFirmware", true, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// A fresh 4-way handshake replaces the pairwise key; the access point's
// packet numbers start again from 1 under it, and the station (its driver,
// or the firmware holding the keys) takes them: the last number accepted
// belongs to the key it came under.
class PairwiseRekey : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PairwiseRekey, PacketNumbersStartAgainUnderTheNewKey)
{
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("pairwise-rekey-" + std::to_string(GetParam()) + ".pcap"), kPassphrase, GetParam());
    ASSERT_TRUE(w.Join());
    w.StartSupplicant();
    Scheduler::Get().RunFor(300'000);
    ASSERT_TRUE(w.link->Supplicant()->PairwiseDone());
    for (uint16_t i = 1; i <= 5; ++i) w.Ping(i);
    ASSERT_EQ(EchoReplies(w.link->received), 5u);
    const Bytes before = w.host->Authenticator()->CurrentPtk().tk;
    w.host->RekeyPairwise();
    Scheduler::Get().RunFor(300'000);
    ASSERT_NE(w.host->Authenticator()->CurrentPtk().tk, before) << "a new pairwise key";
    for (uint16_t i = 6; i <= 8; ++i) w.Ping(i);
    EXPECT_EQ(EchoReplies(w.link->received), 8u);
    EXPECT_EQ(w.station->link.droppedFrames, 0u);
    EXPECT_EQ(w.Data().rx.replays, 0u);
    EXPECT_EQ(w.host->replaysRefused, 0u);
    w.station->rig.Halt();
}

INSTANTIATE_TEST_SUITE_P(KeyModes, PairwiseRekey, ::testing::Values(1u, 0u),
                         [](const auto& i) { return i.param ? std::string("Software") : std::string("Firmware"); });

// A WMM access point: the station's unicast data leaves as QoS data under
// the TID of its user priority, with sequence numbers per TID, in the clear
// and under CCMP and TKIP in both key modes (the priority enters the CCMP
// nonce and Michael); the access point takes every frame, tshark decrypts
// them and finds the TIDs. Broadcasts stay without QoS.
struct QosCase {
    const char* name;
    bool protect;
    uint32_t encryptionType;
    bool tkip;
};

class QosData : public ::testing::TestWithParam<QosCase> {};

TEST_P(QosData, UnicastLeavesAsQosDataUnderItsTid)
{
    const QosCase& c = GetParam();
    sta::test::StationDriver driver;
    std::string capture;
    {
        DataWorld w(CapturePath(std::string("qos-") + c.name + ".pcap"), c.protect ? kPassphrase : "",
                    c.encryptionType, 2346, 0, {}, c.tkip);
        capture = w.capture;
        w.ap->MutableScript().elements.push_back(zvair::ie::WmmParam(0x00));
        ASSERT_TRUE(w.Join());
        ASSERT_EQ(w.s->qosInUse, sta::kQosWmm);
        if (c.protect) {
            w.StartSupplicant();
            Scheduler::Get().RunFor(300'000);
            ASSERT_TRUE(w.link->Supplicant()->PairwiseDone());
        }
        const size_t before = w.host->received.size();
        for (uint8_t up : {5, 5, 0, 6}) {
            w.link->Send(PriorityUdp(w.s->ownAddress, up, 40));
            Scheduler::Get().RunFor(20'000);
        }
        w.link->Send(Ethernet(zvair::kBroadcast, w.s->ownAddress, 0x0800, Udp({'b'})));
        Scheduler::Get().RunFor(20'000);
        // The device was told about the access point when the link came up.
        bool added = false;
        for (const auto& cmd : w.station->rig.firmware.commands)
            added |= cmd.code == 0x1123 && cmd.record.size() >= 81 && cmd.record[8] == 1 &&
                     std::equal(cmd.record.begin() + 12, cmd.record.begin() + 18, w.s->currentBssid);
        EXPECT_TRUE(added);
        EXPECT_EQ(w.host->received.size(), before + 5) << "every frame reached the host";
        EXPECT_EQ(w.host->undecryptable, 0u);
        EXPECT_EQ(w.host->michaelFailures, 0u);
        EXPECT_EQ(w.host->replaysRefused, 0u);
        // On the air: the station's UDP frames by QoS and TID, and their
        // sequence numbers (QoS ones count per TID).
        std::vector<std::pair<int, int>> seen; // TID (-1 without QoS), sequence number
        const zvair::Mac own{{w.s->ownAddress[0], w.s->ownAddress[1], w.s->ownAddress[2], w.s->ownAddress[3],
                              w.s->ownAddress[4], w.s->ownAddress[5]}};
        for (const auto& f : w.air.Log()) {
            if (zvair::FrameType(f.frame) != 2 || zvair::Addr(f.frame, 2) != own || f.frame.size() < 60) continue;
            const bool qos = (f.frame[0] & 0x80) != 0;
            seen.emplace_back(qos ? f.frame[24] & 0x0F : -1, (f.frame[22] | f.frame[23] << 8) >> 4);
        }
        ASSERT_GE(seen.size(), 5u);
        std::vector<std::pair<int, int>> last(seen.end() - 5, seen.end());
        EXPECT_EQ(last[0].first, 5);
        EXPECT_EQ(last[1].first, 5);
        EXPECT_EQ(last[2].first, 0);
        EXPECT_EQ(last[3].first, 6);
        EXPECT_EQ(last[4].first, -1) << "the broadcast";
        EXPECT_EQ(last[1].second, last[0].second + 1) << "TID 5 counts on";
        EXPECT_EQ(last[3].second, 0) << "TID 6 starts its own count";
        w.station->rig.Halt();
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(sta::test::BadFrames(capture), "");
    const std::string tids = Fields(capture, Decrypting() + "-Y 'udp && wlan.fc.type_subtype == 0x28 && wlan.sa == " +
                                                 "02:5a:1b:40:00:01' -T fields -e wlan.qos.tid");
    EXPECT_EQ(tids, "5\n5\n0\n6\n");
}

INSTANTIATE_TEST_SUITE_P(Ciphers, QosData,
                         ::testing::Values(QosCase{"Open", false, 1, false}, QosCase{"CcmpSoftware", true, 1, false},
                                           QosCase{"CcmpFirmware", true, 0, false}, QosCase{"TkipSoftware", true, 1, true},
                                           QosCase{"TkipFirmware", true, 0, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// Fragments both ways at low thresholds under CCMP and TKIP, with the
// driver protecting frames and with the firmware holding the keys: the
// station's 900-byte echo request leaves in fragments and is joined by the
// access point; the reply comes in fragments that the station joins (under
// TKIP, Michael covers the whole MSDU and is checked once it is whole). A
// set whose second fragment belongs to another sequence number is dropped
// whole; under TKIP a set whose Michael fails is dropped and reported.
struct FragmentCase {
    const char* name;
    uint32_t encryptionType;
    bool tkip;
};

class Fragments : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(Fragments, BothWaysAndBrokenSetsAreDropped)
{
    const FragmentCase& c = GetParam();
    sta::test::StationDriver driver;
    std::string capture;
    {
        DataWorld w(CapturePath(std::string("fragments-") + c.name + ".pcap"), kPassphrase, c.encryptionType, 256,
                    300, {}, c.tkip);
        capture = w.capture;
        ASSERT_TRUE(w.Join());
        w.StartSupplicant();
        Scheduler::Get().RunFor(300'000);
        ASSERT_TRUE(w.link->Supplicant()->PairwiseDone());
        const size_t transfersBefore = w.station->rig.firmware.txFrames.size();
        w.Ping(1, 900);
        // 936 bytes of body (LLC, IP, ICMP, data; under TKIP 8 more for
        // Michael) in pieces of at most 256 - 44 (TKIP 256 - 48).
        EXPECT_EQ(w.host->fragmentsReceived, 5u);
        EXPECT_EQ(w.host->fragmentSetsDropped, 0u);
        EXPECT_EQ(w.host->michaelFailures, 0u);
        EXPECT_EQ(w.host->answered, 1u);
        ASSERT_EQ(EchoReplies(w.link->received), 1u) << "the reply, joined from its fragments";
        const Bytes& reply = w.link->received.back();
        EXPECT_EQ(reply.size(), 14u + 20 + 8 + 900);
        EXPECT_EQ(w.station->rig.firmware.txFrames.size() - transfersBefore, 5u);
        const zvair::FirmwareAirLink& fw = w.station->link;
        if (c.encryptionType == 0) {
            EXPECT_GE(fw.unprotectedFrames, 4u) << "the firmware decrypted the fragments";
        }
        EXPECT_EQ(fw.droppedFrames, 0u);

        const StaDataPath& d = w.Data();
        const uint32_t drops = d.rx.defragDrops;
        const size_t before = w.link->received.size();
        const Bytes echo = Ethernet(zvair::Mac{{w.s->ownAddress[0], w.s->ownAddress[1], w.s->ownAddress[2],
                                                w.s->ownAddress[3], w.s->ownAddress[4], w.s->ownAddress[5]}},
                                    kHostMac.data(), 0x0800, Udp(Bytes(500, 0x5A)));
        w.host->SendFragmentOf(echo, 100, 0, true, 0, 300);
        w.host->SendFragmentOf(echo, 101, 1, false, 300, 300);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(w.link->received.size(), before);
        // The stray piece is dropped where the set is followed: by the
        // firmware when it decrypts TKIP, else by the driver.
        EXPECT_EQ(d.rx.defragDrops + fw.droppedFrames, drops + 1);
        // The same pieces with one sequence number are joined.
        w.host->SendFragmentOf(echo, 102, 0, true, 0, 300);
        w.host->SendFragmentOf(echo, 102, 1, false, 300, 300);
        Scheduler::Get().RunFor(20'000);
        ASSERT_EQ(w.link->received.size(), before + 1);
        EXPECT_EQ(w.link->received.back(), echo);
        EXPECT_EQ(d.rx.micFailures, 0u);

        if (c.tkip) {
            // A forged MSDU in fragments: its Michael fails once it is whole.
            const uint32_t indications = w.link->micFailureIndications;
            w.host->corruptNextMichael = true;
            w.host->SendFromHost(echo);
            Scheduler::Get().RunFor(20'000);
            EXPECT_EQ(w.link->received.size(), before + 1) << "nothing of the forged MSDU delivered";
            EXPECT_EQ(d.rx.micFailures, 1u);
            EXPECT_EQ(w.link->micFailureIndications, indications + 1);
            EXPECT_EQ(w.s->countermeasureState, 0u);
            // The counter did not move with the forged MSDU: the genuine one
            // that follows is taken.
            w.host->SendFromHost(echo);
            Scheduler::Get().RunFor(20'000);
            EXPECT_EQ(w.link->received.size(), before + 2);
        }
        w.station->rig.Halt();
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(sta::test::BadFrames(capture), "");
    EXPECT_EQ(Lines(Fields(capture, Decrypting() + "-Y 'wlan.frag > 0 || wlan.fc.frag == 1' -T fields -e wlan.frag")),
              5u + 4u + 2u + 2u + (c.tkip ? 2u + 2u : 0u));
}

INSTANTIATE_TEST_SUITE_P(Ciphers, Fragments,
                         ::testing::Values(FragmentCase{"CcmpSoftware", 1, false}, FragmentCase{"CcmpFirmware", 0, false},
                                           FragmentCase{"TkipSoftware", 1, true}, FragmentCase{"TkipFirmware", 0, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// WPA-PSK with TKIP: the group key comes in a handshake of its own and a
// rekey replaces it. Two frames with a wrong Michael MIC within a minute:
// each is dropped and indicated, the supplicant reports both, the report
// after the second leaves (protected), and 50 ms later the station
// deauthenticates with reason 14 and keeps off the network for 60 s.
// With the keys in the firmware, the firmware finds the failures and marks
// the frames in their receive status; the driver reports them the same way.
class MichaelFailures : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MichaelFailures, WpaTkipRekeyAndTwoMichaelFailuresStartCountermeasures)
{
    const uint32_t encryptionType = GetParam();
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("tkip-countermeasures-" + std::to_string(encryptionType) + ".pcap"), kPassphrase,
                encryptionType, 2346, 0, {}, true);
    ASSERT_TRUE(w.Join());
    w.StartSupplicant();
    Scheduler::Get().RunFor(300'000);
    ASSERT_TRUE(w.link->Supplicant()->PairwiseDone()) << w.link->Supplicant()->LastRefusal();
    EXPECT_EQ(w.link->Supplicant()->GroupKeysInstalled(), 1u);
    w.host->RekeyGroup();
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(w.link->Supplicant()->GroupKeysInstalled(), 2u);
    const size_t before = w.link->received.size();
    w.host->SendFromHost(Ethernet(zvair::kBroadcast, kHostMac.data(), 0x0800, Udp({'g'})));
    Scheduler::Get().RunFor(20'000);
    ASSERT_EQ(w.link->received.size(), before + 1) << "a broadcast under the new group key";
    w.Ping(1);
    ASSERT_EQ(EchoReplies(w.link->received), 1u);

    const StaDataPath& d = w.Data();
    const zvair::Mac own{{w.s->ownAddress[0], w.s->ownAddress[1], w.s->ownAddress[2], w.s->ownAddress[3],
                          w.s->ownAddress[4], w.s->ownAddress[5]}};
    auto forge = [&] {
        w.host->corruptNextMichael = true;
        w.host->SendFromHost(Ethernet(own, kHostMac.data(), 0x0800, Udp({'x'})));
        Scheduler::Get().RunFor(5'000);
    };
    forge();
    EXPECT_EQ(d.rx.micFailures, 1u);
    EXPECT_EQ(w.link->micFailureIndications, 1u);
    EXPECT_EQ(w.station->link.michaelFailures, encryptionType == 0 ? 1u : 0u);
    EXPECT_EQ(w.s->countermeasureState, 0u) << "a first failure opens the window only";
    Scheduler::Get().RunFor(10'000'000);
    w.air.ClearLog();
    forge();
    EXPECT_EQ(d.rx.micFailures, 2u);
    EXPECT_EQ(w.link->received.size(), before + 2) << "neither forged frame was delivered";
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(w.host->Authenticator()->MicFailureReports(), 2u);
    uint64_t reportAt = 0, deauthAt = 0;
    uint16_t reason = 0;
    for (const auto& f : w.air.Log()) {
        if (zvair::Addr(f.frame, 2) != own) continue;
        if (zvair::FrameType(f.frame) == 2 && !reportAt) reportAt = f.startUs;
        if (zvair::IsMgmt(f.frame, zvair::kDeauth)) {
            deauthAt = f.startUs;
            reason = static_cast<uint16_t>(f.frame[24] | f.frame[25] << 8);
        }
    }
    ASSERT_NE(reportAt, 0u);
    ASSERT_NE(deauthAt, 0u);
    EXPECT_EQ(reason, 14);
    // Decided 50 ms after the report; the disconnect's drain of the transmit
    // pipe holds the frame for up to one more drain wait.
    EXPECT_GE(deauthAt - reportAt, 50'000u);
    EXPECT_LE(deauthAt - reportAt, 110'000u);
    EXPECT_FALSE(w.s->mediaConnected);

    // No authentication for a minute, even when asked; afterwards again.
    w.air.ClearLog();
    StaRequestConnect(w.layer, "ZvxLab");
    Scheduler::Get().RunFor(30'000'000);
    size_t auths = 0;
    for (const auto& f : w.air.Log()) auths += zvair::IsMgmt(f.frame, zvair::kAuth) && zvair::Addr(f.frame, 2) == own;
    EXPECT_EQ(auths, 0u);
    Scheduler::Get().RunFor(31'000'000);
    EXPECT_EQ(w.s->countermeasureHold, 0);
    StaRequestConnect(w.layer, "ZvxLab");
    Scheduler::Get().RunFor(6'000'000);
    for (const auto& f : w.air.Log()) auths += zvair::IsMgmt(f.frame, zvair::kAuth) && zvair::Addr(f.frame, 2) == own;
    EXPECT_GT(auths, 0u);
    w.station->rig.Halt();
}

INSTANTIATE_TEST_SUITE_P(KeyModes, MichaelFailures, ::testing::Values(1u, 0u),
                         [](const auto& i) { return i.param ? std::string("Software") : std::string("Firmware"); });

// USB bursts: with A-MSDU off the station packs full-size frames of one
// queue two to a transfer ("EWCTurboMode" 0) while the bulk-out pipe already
// has two transfers in flight. With bursts off every frame travels alone.
TEST(StationData, UsbBurstsOnAndOff)
{
    for (const bool bursts : {true, false}) {
        sta::test::StationDriver driver;
        DataWorld w(CapturePath(bursts ? "bursts-on.pcap" : "bursts-off.pcap"), "", 1);
        w.station->rig.config.SetDword("EWCTurboMode", 0);
        if (bursts) w.station->rig.config.SetDword("AMSDUEnabled", 0);
        ASSERT_TRUE(w.Join());
        TransferWatch watch(w.station->rig.device);
        const std::vector<size_t>& framesPerTransfer = watch.framesPerTransfer;
        w.station->rig.device.outLatency = 5'000; // the pipe stays busy while the frames are handed down
        const Bytes udp = Udp(Bytes(1472, 0x33));
        for (int i = 0; i < 5; ++i) w.link->Send(Ethernet(kHostMac, w.s->ownAddress, 0x0800, udp));
        Scheduler::Get().RunFor(200'000); // 1,500-byte frames take 12 ms each at 1 Mbit/s
        EXPECT_EQ(w.host->received.size(), 5u) << bursts;

        EXPECT_TRUE(w.station->rig.firmware.protocolErrors.empty());
        if (bursts) {
            // The first alone on a quiet pipe, then pairs while two transfers are in flight.
            EXPECT_EQ(framesPerTransfer, (std::vector<size_t>{1, 2, 2}));
        } else {
            EXPECT_EQ(framesPerTransfer, (std::vector<size_t>{1, 1, 1, 1, 1}));
        }
        w.station->rig.Halt();
    }
}

// QoS data whose TID names a traffic stream (8 to 15), which the station
// never sets up, is dropped before any per-TID state is touched; data of the
// TIDs it knows goes on, the duplicate filter included.
TEST(StationData, QosDataOfAnUnknownTrafficStreamIsDropped)
{
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("qos-tid.pcap"), "", 1);
    ASSERT_TRUE(w.Join());
    const zvair::Mac own{{w.s->ownAddress[0], w.s->ownAddress[1], w.s->ownAddress[2], w.s->ownAddress[3],
                          w.s->ownAddress[4], w.s->ownAddress[5]}};
    const zvair::Mac& bssid = w.ap->Script().bssid;
    const Bytes ethernet = Ethernet(own, kHostMac.data(), 0x0800, Udp(Bytes(40, 9)));
    auto qos = [&](uint8_t tid, uint16_t sequence, bool retry) {
        Bytes f{0x88, static_cast<uint8_t>(0x02 | (retry ? 0x08 : 0)), 0, 0};
        f.insert(f.end(), own.begin(), own.end());
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), kHostMac.begin(), kHostMac.end());
        f.push_back(static_cast<uint8_t>(sequence << 4));
        f.push_back(static_cast<uint8_t>(sequence >> 4));
        f.push_back(tid);
        f.push_back(0);
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00});
        f.insert(f.end(), ethernet.begin() + 14, ethernet.end());
        w.ap->TransmitFrame(f);
        Scheduler::Get().RunFor(5'000);
    };
    const StaDataPath& d = w.Data();
    struct Case {
        uint8_t tid;
        bool delivered;
    } const cases[] = {{8, false}, {9, false}, {15, false}, {0, true}, {7, true}};
    uint16_t sequence = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.tid));
        const size_t before = w.link->received.size();
        const uint32_t foreign = d.rx.foreign;
        qos(c.tid, ++sequence, false);
        qos(c.tid, sequence, true); // the same frame retried
        EXPECT_EQ(w.link->received.size(), before + (c.delivered ? 1 : 0));
        EXPECT_EQ(d.rx.foreign, foreign + (c.delivered ? 0 : 2));
    }
    w.station->rig.Halt();
}

} // namespace
