// Received A-MSDUs on the simulated air: the whole adapter joins an open
// network whose access point packs the host's frames into A-MSDUs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "apwpa.h"
#include "capture_check.h"
#include "staairstation.h"
#include "stadata.h"
#include "stadataworld.h"

namespace {

using zvk::Scheduler;
using Bytes = std::vector<uint8_t>;
using namespace sta::test;

std::string Fields(const std::string& capture, const std::string& options)
{
    return sta::test::Shell("tshark -n -r '" + capture + "' " + options + " 2>/dev/null");
}

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// A-MSDUs from the access point on an open network: every subframe for us
// reaches NDIS as its own 802.3 frame; one addressed elsewhere ends the
// walk; a malformed aggregate is dropped whole and counted.
TEST(StationData, ReceivedAmsdusAreSplitAndMalformedOnesDroppedWhole)
{
    sta::test::StationDriver driver;
    std::string capture;
    {
        DataWorld w(CapturePath("amsdu-rx.pcap"), "", 1);
        capture = w.capture;
        ASSERT_TRUE(w.Join());
        const zvair::Mac own{{w.s->ownAddress[0], w.s->ownAddress[1], w.s->ownAddress[2], w.s->ownAddress[3],
                              w.s->ownAddress[4], w.s->ownAddress[5]}};
        const zvair::Mac other{{0x02, 0x77, 0x77, 0x77, 0x77, 0x77}};
        const std::vector<Bytes> three = {Ethernet(own, kHostMac.data(), 0x0800, Udp(Bytes(1400, 1))),
                                          Ethernet(own, kHostMac.data(), 0x0800, Udp(Bytes(33, 2))),
                                          Ethernet(own, kHostMac.data(), 0x0800, Udp(Bytes(700, 3)))};
        const StaDataPath& d = w.Data();
        size_t before = w.link->received.size();
        w.host->SendAmsduFromHost(three, 5);
        Scheduler::Get().RunFor(20'000);
        ASSERT_EQ(w.link->received.size(), before + 3);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(w.link->received[before + i], three[i]) << i;

        before = w.link->received.size();
        w.host->SendAmsduFromHost({three[0], Ethernet(other, kHostMac.data(), 0x0800, Udp(Bytes(10, 4))), three[2]}, 0);
        Scheduler::Get().RunFor(20'000);
        ASSERT_EQ(w.link->received.size(), before + 1);
        EXPECT_EQ(w.link->received.back(), three[0]);
        EXPECT_EQ(d.amsduRx.foreign, 1u);

        // The second subframe claims more bytes than the frame carries.
        before = w.link->received.size();
        w.host->SendAmsduFromHost(three, 1, 1, 3000);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(w.link->received.size(), before);
        EXPECT_EQ(d.amsduRx.malformed, 1u);
        // The access point's entry counts the two aggregates it sent that were
        // taken apart, each of three subframes.
        EXPECT_EQ(d.head->rxAmsdus[0], 2u);
        EXPECT_EQ(d.head->rxAmsdus[3], 2u);
        // The adapter still carries data afterwards.
        w.Ping(1);
        EXPECT_EQ(EchoReplies(w.link->received), 1u);
        w.station->rig.Halt();
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(Lines(Fields(capture, "-Y 'wlan.qos.amsdupresent == 1' -T fields -e frame.number")), 3u);
}

// An A-MSDU sent in fragments is dropped once joined, and the reassembly
// buffer it held is free again for the next fragmented frame.
TEST(StationData, AFragmentedAmsduIsDroppedAndReassemblyGoesOn)
{
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("amsdu-frag.pcap"), "", 1);
    ASSERT_TRUE(w.Join());
    const zvair::Mac own{{w.s->ownAddress[0], w.s->ownAddress[1], w.s->ownAddress[2], w.s->ownAddress[3],
                          w.s->ownAddress[4], w.s->ownAddress[5]}};
    const zvair::Mac& bssid = w.ap->Script().bssid;
    Bytes amsdu(own.begin(), own.end());
    amsdu.insert(amsdu.end(), kHostMac.begin(), kHostMac.end());
    const Bytes udp = Udp(Bytes(100, 7));
    const uint16_t rest = static_cast<uint16_t>(8 + 2 + udp.size());
    amsdu.push_back(static_cast<uint8_t>(rest >> 8));
    amsdu.push_back(static_cast<uint8_t>(rest));
    amsdu.insert(amsdu.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00});
    amsdu.insert(amsdu.end(), udp.begin(), udp.end());
    for (uint8_t frag = 0; frag < 2; ++frag) {
        Bytes f{0x88, static_cast<uint8_t>(0x02 | (frag == 0 ? 0x04 : 0)), 0, 0};
        f.insert(f.end(), own.begin(), own.end());
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.push_back(static_cast<uint8_t>(0x00 | frag)); // sequence 0x700
        f.push_back(0x70);
        f.push_back(0x80); // QoS control: TID 0, A-MSDU Present
        f.push_back(0);
        const size_t half = amsdu.size() / 2;
        f.insert(f.end(), amsdu.begin() + (frag ? static_cast<long>(half) : 0),
                 frag ? amsdu.end() : amsdu.begin() + static_cast<long>(half));
        w.ap->TransmitFrame(f);
        Scheduler::Get().RunFor(5'000);
    }
    const StaDataPath& d = w.Data();
    EXPECT_EQ(d.amsduRx.malformed, 1u);
    const size_t before = w.link->received.size();
    const Bytes echo = Ethernet(own, kHostMac.data(), 0x0800, Udp(Bytes(500, 0x5A)));
    w.host->SendFragmentOf(echo, 102, 0, true, 0, 300);
    w.host->SendFragmentOf(echo, 102, 1, false, 300, 300);
    Scheduler::Get().RunFor(20'000);
    ASSERT_EQ(w.link->received.size(), before + 1);
    EXPECT_EQ(w.link->received.back(), echo);
    w.station->rig.Halt();
}

} // namespace

namespace {

// An EAPOL frame that arrives inside an A-MSDU is checked as one that
// arrives alone: a group key message is noted (so that the answer leaves as
// the group handshake expects), and both subframes reach NDIS.
TEST(StationData, EapolInsideAnAmsduIsChecked)
{
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("amsdu-eapol.pcap"), "", 1);
    ASSERT_TRUE(w.Join());
    const zvair::Mac own{{w.s->ownAddress[0], w.s->ownAddress[1], w.s->ownAddress[2], w.s->ownAddress[3],
                          w.s->ownAddress[4], w.s->ownAddress[5]}};
    struct Case {
        const char* name;
        uint8_t keyInfoLow; // bit 3: pairwise
        uint8_t noted;
    };
    const Case cases[] = {{"pairwise message", 0x08, 0}, {"group message", 0x00, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.Data().groupKeyMessage = 0;
        Bytes eapol{0x02, 0x03, 0x00, 0x5F, 0x02, 0x13, c.keyInfoLow};
        eapol.resize(4 + 0x5F, 0);
        const std::vector<Bytes> frames = {Ethernet(own, kHostMac.data(), 0x0800, Udp(Bytes(40, 9))),
                                           Ethernet(own, w.ap->Script().bssid.data(), 0x888E, eapol)};
        const size_t before = w.link->received.size();
        w.host->SendAmsduFromHost(frames, 7);
        Scheduler::Get().RunFor(20'000);
        ASSERT_EQ(w.link->received.size(), before + 2);
        EXPECT_EQ(w.link->received.back(), frames[1]);
        EXPECT_EQ(w.Data().groupKeyMessage, c.noted);
    }
    w.station->rig.Halt();
}

} // namespace

namespace {

struct TxCase {
    const char* name;
    uint16_t htCapInfo;       // bit 11: the access point takes 7,935-byte A-MSDUs
    std::vector<char> pattern; // u: unicast UDP, b: broadcast ARP, e: EAPOL
    uint32_t maxSubframes;
};

// A burst of packets while the pipe is busy leaves in A-MSDUs that the
// access point splits back into the same frames in the same order; group
// and EAPOL frames never share one, and the peer's size limit holds.
TEST(StationData, AmsdusOnTransmitKeepOrderAndCutRules)
{
    const TxCase cases[] = {
        {"large A-MSDUs", 0x092C, std::vector<char>(20, 'u'), 5},
        {"small A-MSDUs", 0x012C, std::vector<char>(12, 'u'), 2},
        {"a broadcast cuts", 0x092C, {'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 'u', 'u', 'u', 'u', 'u', 'u'}, 5},
        {"EAPOL alone", 0x092C, {'u', 'u', 'u', 'u', 'u', 'u', 'e', 'u', 'u', 'u', 'u', 'u', 'u'}, 5},
    };
    int index = 0;
    for (const TxCase& c : cases) {
        SCOPED_TRACE(c.name);
        sta::test::StationDriver driver;
        std::string capture;
        {
            DataWorld w(CapturePath("amsdu-tx-" + std::to_string(index++) + ".pcap"), "", 1);
            capture = w.capture;
            auto& elements = w.ap->MutableScript().elements;
            elements.push_back(zvair::ie::HtCap(c.htCapInfo));
            elements.push_back(zvair::ie::HtOp(6));
            elements.push_back(zvair::ie::WmmParam());
            ASSERT_TRUE(w.Join());
            Scheduler::Get().RunFor(50'000);
            const size_t before = w.host->received.size();
            std::vector<Bytes> sent;
            const zvair::Mac broadcast = zvair::kBroadcast;
            // The first sixteen take every transfer buffer of the device; the
            // pattern queues up behind them.
            std::vector<char> pattern(16, 'u');
            pattern.insert(pattern.end(), c.pattern.begin(), c.pattern.end());
            for (size_t i = 0; i < pattern.size(); ++i) {
                Bytes e;
                if (pattern[i] == 'b') {
                    // An ARP request for another address of the host's subnet.
                    Bytes arp{0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
                    arp.insert(arp.end(), w.s->ownAddress, w.s->ownAddress + 6);
                    arp.insert(arp.end(), {192, 168, 77, 20, 0, 0, 0, 0, 0, 0, 192, 168, 77, static_cast<uint8_t>(100 + i)});
                    e = Ethernet(broadcast, w.s->ownAddress, 0x0806, arp);
                } else if (pattern[i] == 'e') {
                    Bytes eapol{0x02, 0x01, 0x00, 0x00}; // EAPOL-Start
                    e = Ethernet(w.ap->Script().bssid, w.s->ownAddress, 0x888E, eapol);
                } else {
                    // To another host behind the access point: nothing answers,
                    // so the access point's radio only listens.
                    const zvair::Mac quiet{{0x02, 0x00, 0x00, 0x00, 0x00, 0xFD}};
                    e = Ethernet(quiet, w.s->ownAddress, 0x0800, Udp(Bytes(1400, static_cast<uint8_t>(i))));
                }
                sent.push_back(e);
                w.link->Send(e);
            }
            // At the air's 1 Mbit/s a 1,400-byte frame takes 11 ms.
            Scheduler::Get().RunFor(1'000'000);
            // Everything but EAPOL (taken by the access point itself) reached the host, in order.
            std::vector<Bytes> want;
            for (size_t i = 0; i < sent.size(); ++i)
                if (pattern[i] != 'e') want.push_back(sent[i]);
            const std::vector<Bytes> got(w.host->received.begin() + static_cast<long>(before), w.host->received.end());
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << i;
            const AmsduCounters& k = w.Data().amsdu.counters;
            EXPECT_GT(k.sent, 0u);
            EXPECT_EQ(w.host->amsdusReceived, k.sent);
            EXPECT_EQ(w.host->amsdusMalformed, 0u);
            for (uint32_t n = c.maxSubframes; n < 5; ++n) EXPECT_EQ(k.bySubframes[n], 0u) << n + 1;
            // Everything went to the access point: its entry counts what the adapter counts.
            const StaPeer& ap = *w.Data().head;
            EXPECT_EQ(ap.txAmsdus[0], k.sent);
            for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(ap.txAmsdus[n + 1], k.bySubframes[n]) << n + 1;
            EXPECT_EQ(ap.amsduFlushes, k.flushes);
            size_t alone = 0;
            for (char p : c.pattern) alone += p != 'u';
            EXPECT_GE(ap.txAlone, alone) << "group and EAPOL frames never in an A-MSDU";
            w.station->rig.Halt();
        }
        if (!sta::test::HaveTshark()) continue;
        EXPECT_EQ(BadFrames(capture), "");
        // No A-MSDU carries a group or EAPOL frame.
        EXPECT_EQ(LineCount(TsharkFields(capture, "-Y 'wlan.qos.amsdupresent == 1 && (eapol || arp)' -T fields -e frame.number")),
                  0u);
    }
}

} // namespace
