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
