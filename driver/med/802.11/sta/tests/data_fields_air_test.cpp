// What the station's data path carries beside the frames themselves: the
// 802.1Q information of received frames and the VLAN word of tagged QoS
// frames, the device queue a frame is sent on, and the WPA state that goes
// with the keys when the access point deauthenticates the station.
#include <gtest/gtest.h>

#include <cstring>

#include "capture_check.h"
#include "device.h"
#include "host_packets.h"
#include "stadataworld.h"
#include "transfer_watch.h"
#include "stamlme.h"
#include "stawmm.h"

namespace {

using zvk::Scheduler;
using Bytes = std::vector<uint8_t>;
using namespace sta::test;

zvair::Mac OwnMac(const sta::StaContext* s)
{
    return {{s->ownAddress[0], s->ownAddress[1], s->ownAddress[2], s->ownAddress[3], s->ownAddress[4], s->ownAddress[5]}};
}

// A data frame the access point sends the station from its host, with
// the next sequence number, as QoS data under `tid` (none: -1).
void FromHost(DataWorld& w, uint16_t& sequence, int tid, const Bytes& body)
{
    const zvair::Mac own = OwnMac(w.s);
    Bytes f{static_cast<uint8_t>(tid >= 0 ? 0x88 : 0x08), 0x02, 0, 0};
    f.insert(f.end(), own.begin(), own.end());
    f.insert(f.end(), w.ap->Script().bssid.begin(), w.ap->Script().bssid.end());
    f.insert(f.end(), kHostMac.begin(), kHostMac.end());
    ++sequence;
    f.push_back(static_cast<uint8_t>(sequence << 4));
    f.push_back(static_cast<uint8_t>(sequence >> 4));
    if (tid >= 0) {
        f.push_back(static_cast<uint8_t>(tid));
        f.push_back(0);
    }
    f.insert(f.end(), body.begin(), body.end());
    w.ap->TransmitFrame(f);
    Scheduler::Get().RunFor(5'000);
}

// --- the header length and the 802.1Q information of a received frame ---

struct HeaderCase {
    const char* what;
    uint8_t fc0, fc1;
    uint32_t length;
    bool qos;
};

TEST(RxFields, HeaderLengthIs34OnlyForQosDataWithBothDsBits)
{
    const HeaderCase cases[] = {
        {"data from the DS", 0x08, 0x02, 32, false},
        {"QoS data from the DS", 0x88, 0x02, 32, true},
        {"QoS data between two DSs", 0x88, 0x03, 34, true},
        {"data between two DSs", 0x08, 0x03, 32, false},
        {"QoS null to the DS", 0xC8, 0x01, 32, true},
        {"beacon (its subtype bit is not QoS)", 0x80, 0x00, 32, false},
        {"Block Ack Request", 0x84, 0x03, 32, false},
    };
    for (const HeaderCase& c : cases) {
        OsTxDesc desc{};
        uint8_t f[64] = {};
        f[2] = c.fc0;
        f[3] = c.fc1;
        EXPECT_EQ(RxHeaderLength(&desc, f), c.length) << c.what;
        // The QoS flag shows in the information: a QoS frame's user priority.
        f[c.length == 34 ? 32 : 26] = 0x0D; // TID 13
        RxVlanPriority(&desc, f, sizeof f);
        EXPECT_EQ(desc.priority, c.qos ? 5u : 0u) << c.what;
    }
}

struct VlanCase {
    const char* what;
    bool qos;
    Bytes body;
    uint64_t information;
};

TEST(RxFields, VlanWordAfterATaggedSnapHeaderElseThePriority)
{
    const VlanCase cases[] = {
        {"tagged RFC 1042", true, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x81, 0x00, 0x35, 0x12, 0xA0, 0x07, 0x08, 0x00}, 0x1235},
        {"tagged without QoS", false, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x81, 0x00, 0x35, 0x12, 0x08, 0x00}, 0x1235},
        {"tagged bridge tunnel", true, {0xAA, 0xAA, 0x03, 0, 0, 0xF8, 0x81, 0x00, 0x02, 0x00}, 0x0002},
        {"IPv4 in QoS data", true, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00, 0x45, 0x00}, 6},
        {"IPv4 without QoS", false, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00, 0x45, 0x00}, 0},
        {"tag cut off before its word", true, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x81, 0x00, 0x35}, 6},
        {"no SNAP header", true, {0xE0, 0xE0, 0x03, 0, 0, 0, 0x81, 0x00, 0x35, 0x12}, 6},
    };
    for (const VlanCase& c : cases) {
        OsTxDesc desc{};
        desc.priority = 0x7777; // whatever the descriptor carried before
        Bytes f(32, 0);
        f[2] = c.qos ? 0x88 : 0x08;
        f[3] = 0x02;
        f[26] = 6;
        f.insert(f.end(), c.body.begin(), c.body.end());
        RxHeaderLength(&desc, f.data());
        RxVlanPriority(&desc, f.data(), static_cast<uint32_t>(f.size()));
        EXPECT_EQ(desc.priority, c.information) << c.what;
    }
}

// The access point's frames as the station indicates them: the VLAN word
// of a tagged QoS frame becomes the packet's 802.1Q information and leaves
// the frame, whose tag stays; a tagged frame without QoS keeps its tag whole.
TEST(RxFields, ReceivedFramesCarryTheir8021QInformationUp)
{
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("vlan-rx.pcap"), "", 1);
    ASSERT_TRUE(w.Join());
    const zvair::Mac own = OwnMac(w.s);
    const Bytes ip = Udp(Bytes(20, 7));
    uint16_t sequence = 0x200;
    auto send = [&](int tid, const Bytes& afterSnapType, uint16_t type) {
        Bytes body{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
        body.insert(body.end(), afterSnapType.begin(), afterSnapType.end());
        FromHost(w, sequence, tid, body);
    };
    Bytes tagged{0xA0, 0x07, 0x08, 0x00}; // PCP 5, VLAN 7, then IPv4
    tagged.insert(tagged.end(), ip.begin(), ip.end());
    Bytes withWord{0x30, 0x12};
    withWord.insert(withWord.end(), tagged.begin(), tagged.end());

    auto& received = w.station->rig.protocol.received;
    struct Case {
        const char* what;
        int tid;
        Bytes afterType;
        uint16_t type;
        uint64_t information;
        Bytes payload; // the 802.3 frame after its type field
    } const cases[] = {
        {"QoS data", 6, ip, 0x0800, 6, ip},
        {"data without QoS", -1, ip, 0x0800, 0, ip},
        {"tagged QoS data", 2, withWord, 0x8100, 0x1230, tagged},
        {"tagged data without QoS", -1, tagged, 0x8100, 0x07A0, tagged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = received.size();
        send(c.tid, c.afterType, c.type);
        ASSERT_EQ(received.size(), before + 1);
        const auto& r = received.back();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r.priority), c.information);
        ASSERT_EQ(r.data.size(), 14 + c.payload.size());
        EXPECT_TRUE(std::equal(own.begin(), own.end(), r.data.begin()));
        EXPECT_TRUE(std::equal(kHostMac.begin(), kHostMac.end(), r.data.begin() + 6));
        EXPECT_EQ(r.data[12] << 8 | r.data[13], c.type);
        EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), r.data.begin() + 14));
    }
    w.station->rig.Halt();
}

// A tagged frame the station sends as QoS data carries this adapter's VLAN
// word ("VlanID" << 4, and the low bits of the packet's 802.1Q information)
// between the SNAP header and the tag; a group frame, sent without QoS,
// carries the tag alone. tshark finds both well formed.
TEST(TxFields, TaggedQosFramesCarryTheVlanWord)
{
    sta::test::StationDriver driver;
    HostPackets packets; // outlives the adapter, whose halt completes what waits
    std::string capture;
    {
        DataWorld w(CapturePath("vlan-tx.pcap"), "", 1);
        capture = w.capture;
        w.ap->MutableScript().elements.push_back(zvair::ie::WmmParam(0x00));
        w.station->rig.config.SetDword("VlanID", 0x123);
        ASSERT_TRUE(w.Join());
        ASSERT_EQ(w.s->qosInUse, sta::kQosWmm);
        StaDataEnv env{};
        StaDataEnvOf(w.layer, &env);

        const Bytes ip = Udp(Bytes(24, 3));
        Bytes tagged{0xA0, 0x07, 0x08, 0x00}; // PCP 5, VLAN 7
        tagged.insert(tagged.end(), ip.begin(), ip.end());
        std::vector<Bytes> frames{Ethernet(kHostMac, w.s->ownAddress, 0x8100, tagged),
                                  Ethernet(zvair::kBroadcast, w.s->ownAddress, 0x8100, tagged)};
        for (Bytes& f : frames) {
            PNDIS_PACKET p = packets.Of(f);
            NDIS_PER_PACKET_INFO_FROM_PACKET(p, Ieee8021pPriority) = reinterpret_cast<PVOID>(uintptr_t{0x5C});
            TxQueuePacket(env, p, TxPacketPriority(f.data()));
            DevKick(env.links->dev);
            Scheduler::Get().RunFor(20'000);
        }
        Bytes unicast, group;
        const zvair::Mac own = OwnMac(w.s);
        for (const auto& f : w.air.Log()) {
            if (zvair::FrameType(f.frame) != 2 || zvair::Addr(f.frame, 2) != own) continue;
            const bool qos = (f.frame[0] & 0x80) != 0;
            const size_t body = qos ? 26 : 24;
            if (f.frame.size() < body + 12 || f.frame[body + 6] != 0x81) continue;
            (zvair::Addr(f.frame, 3) == zvair::kBroadcast ? group : unicast) = Bytes(f.frame.begin() + body, f.frame.end());
            if (qos) {
                EXPECT_EQ(f.frame[24] & 0x0F, 5) << "the tag's priority is the TID";
            }
        }
        ASSERT_FALSE(unicast.empty());
        ASSERT_FALSE(group.empty());
        // 0x123 << 4 | 0xC, little-endian, then the tag as the host gave it.
        const Bytes expectUnicast{0xAA, 0xAA, 0x03, 0, 0, 0, 0x81, 0x00, 0x3C, 0x12, 0xA0, 0x07, 0x08, 0x00};
        const Bytes expectGroup{0xAA, 0xAA, 0x03, 0, 0, 0, 0x81, 0x00, 0xA0, 0x07, 0x08, 0x00};
        EXPECT_TRUE(std::equal(expectUnicast.begin(), expectUnicast.end(), unicast.begin()));
        EXPECT_TRUE(std::equal(expectGroup.begin(), expectGroup.end(), group.begin()));
        EXPECT_EQ(unicast.size(), group.size() + 2);
        w.station->rig.Halt();
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(sta::test::BadFrames(capture), "");
}

// --- 802.3 and 802.11 framing ---

// An IPX packet (its 30-byte header, then data) and an AARP request.
Bytes Ipx(size_t data)
{
    Bytes p{0xFF, 0xFF, 0, 0, 0x00, 0x04, 0, 0, 0, 1, 2, 2, 2, 2, 2, 2, 0x04, 0x52, 0, 0, 0, 1, 3, 3, 3, 3, 3, 3, 0x40, 0x05};
    p.insert(p.end(), data, 0x5A);
    p[2] = static_cast<uint8_t>(p.size() >> 8);
    p[3] = static_cast<uint8_t>(p.size());
    return p;
}
Bytes Aarp()
{
    return {0x00, 0x01, 0x80, 0x9B, 6, 4, 0x00, 0x01, 2, 2, 2, 2, 2, 2, 0, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8};
}
Bytes Joined(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// What goes between the 802.11 header and the payload, both ways: RFC 1042
// for ordinary ethertypes, the bridge tunnel for IPX and AARP, nothing for
// an 802.3 length frame; received, an RFC 1042 header naming IPX is no
// translation and stays, the frame getting a length field, as any body
// without a SNAP header does. tshark finds every frame well formed.
TEST(Framing, SnapHeadersBothWays)
{
    sta::test::StationDriver driver;
    std::string capture;
    {
        DataWorld w(CapturePath("framing.pcap"), "", 1);
        capture = w.capture;
        ASSERT_TRUE(w.Join());
        const zvair::Mac own = OwnMac(w.s);
        const Bytes llcIpx = Joined({0xE0, 0xE0, 0x03}, Ipx(8));
        struct TxCase {
            const char* what;
            uint16_t type;
            Bytes payload;
            Bytes header; // on the air between the 802.11 header and the payload
        } const sent[] = {
            {"IPv4", 0x0800, Udp(Bytes(6, 1)), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00}},
            {"IPX", 0x8137, Ipx(10), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8, 0x81, 0x37}},
            {"AARP", 0x80F3, Aarp(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8, 0x80, 0xF3}},
            {"802.3 length frame", static_cast<uint16_t>(llcIpx.size()), llcIpx, {}},
        };
        for (const TxCase& c : sent) {
            SCOPED_TRACE(c.what);
            w.air.ClearLog();
            w.link->Send(Ethernet(kHostMac, w.s->ownAddress, c.type, c.payload));
            Scheduler::Get().RunFor(20'000);
            Bytes body;
            for (const auto& f : w.air.Log())
                if (zvair::FrameType(f.frame) == 2 && zvair::Addr(f.frame, 2) == own) body.assign(f.frame.begin() + 24, f.frame.end() - 4);
            EXPECT_EQ(body, Joined(c.header, c.payload));
        }
        struct RxCase {
            const char* what;
            Bytes body;      // after the 802.11 header, on the air
            uint16_t type;   // of the indicated 802.3 frame
            Bytes indicated; // after its type field
        };
        const Bytes ipxUnderRfc1042 = Joined({0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x81, 0x37}, Ipx(4));
        const RxCase received[] = {
            {"RFC 1042, IPv4", Joined({0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00}, Udp(Bytes(6, 2))), 0x0800,
             Udp(Bytes(6, 2))},
            {"bridge tunnel, IPX", Joined({0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8, 0x81, 0x37}, Ipx(6)), 0x8137, Ipx(6)},
            {"RFC 1042 naming IPX", ipxUnderRfc1042, static_cast<uint16_t>(ipxUnderRfc1042.size()), ipxUnderRfc1042},
            {"no SNAP header", llcIpx, static_cast<uint16_t>(llcIpx.size()), llcIpx},
        };
        uint16_t sequence = 0x400;
        for (const RxCase& c : received) {
            SCOPED_TRACE(c.what);
            const size_t before = w.link->received.size();
            FromHost(w, sequence, -1, c.body);
            ASSERT_EQ(w.link->received.size(), before + 1);
            Bytes want(own.begin(), own.end());
            want.insert(want.end(), kHostMac.begin(), kHostMac.end());
            want.push_back(static_cast<uint8_t>(c.type >> 8));
            want.push_back(static_cast<uint8_t>(c.type));
            EXPECT_EQ(w.link->received.back(), Joined(want, c.indicated));
        }
        w.station->rig.Halt();
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(sta::test::BadFrames(capture), "");
}

// Reassembly in the clear: a frame comes back whole from up to eight
// fragments (numbers 0 to 7); a gap in the numbers, or a ninth fragment,
// drops the whole set, and the next frame is joined as before.
TEST(Framing, ReassemblyTakesEightFragmentsInOrderAtMost)
{
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("reassembly.pcap"), "", 1);
    ASSERT_TRUE(w.Join());
    const StaDataPath& d = w.Data();
    const Bytes echo = Ethernet(OwnMac(w.s), kHostMac.data(), 0x0800, Udp(Bytes(500, 0x5A)));
    const size_t body = 8 + echo.size() - 14; // LLC/SNAP and the 802.3 payload
    struct Case {
        const char* what;
        size_t pieces;              // the body cut into this many
        std::vector<uint8_t> sent;  // fragment numbers sent, the last without More Fragments
        bool delivered;
    } const cases[] = {
        {"fragments 0, 1, 3", 4, {0, 1, 3}, false},
        {"eight fragments", 8, {0, 1, 2, 3, 4, 5, 6, 7}, true},
        {"nine fragments", 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
        {"four fragments afterwards", 4, {0, 1, 2, 3}, true},
    };
    uint16_t sequence = 0x500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = w.link->received.size();
        const uint32_t drops = d.rx.defragDrops;
        const size_t piece = (body + c.pieces - 1) / c.pieces;
        ++sequence;
        for (size_t i = 0; i < c.sent.size(); ++i) {
            const size_t offset = c.sent[i] * piece;
            w.host->SendFragmentOf(echo, sequence, c.sent[i], i + 1 < c.sent.size(), offset, std::min(piece, body - offset));
        }
        Scheduler::Get().RunFor(50'000);
        ASSERT_EQ(w.link->received.size(), before + (c.delivered ? 1 : 0));
        if (c.delivered) {
            EXPECT_EQ(w.link->received.back(), echo);
        } else {
            EXPECT_EQ(d.rx.defragDrops, drops + 1);
        }
    }
    w.station->rig.Halt();
}

// --- the layer's entries the foundation calls ---

uint32_t QueryU32(zvsim::AdapterRig& rig, NDIS_OID oid)
{
    std::vector<uint8_t> b(4, 0);
    if (rig.Query(oid, b).status != NDIS_STATUS_SUCCESS) return 0xFFFFFFFFu;
    uint32_t v = 0;
    std::memcpy(&v, b.data(), 4);
    return v;
}

// The device's receive-rate samples (OID_PRIV_MAX_RX_RATE, 100 bit/s) come
// only from the network's data frames to this station: not from beacons,
// not from a broadcast, however fast they came.
TEST(LayerEntries, ReceiveRateSamplesOnlyFromTheNetworksDataToUs)
{
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("rx-rate-samples.pcap"), "", 1);
    ASSERT_TRUE(w.Join());
    zvsim::AdapterRig& rig = w.station->rig;
    const zvair::Mac own = OwnMac(w.s);
    const Bytes ip = Udp(Bytes(20, 1));
    struct Step {
        const char* what;
        uint8_t rate500k;
        bool broadcast; // a data frame to everybody; none: only beacons
        bool data;
        uint32_t maxRate;
    } const steps[] = {
        {"beacons at 54 Mbit/s", 108, false, false, 10000},
        {"broadcast data at 54 Mbit/s", 108, true, true, 10000},
        {"data to us at 12 Mbit/s", 24, false, true, 120000},
        {"beacons at 54 Mbit/s again", 108, false, false, 120000},
        {"data to us at 54 Mbit/s", 108, false, true, 540000},
    };
    EXPECT_EQ(QueryU32(rig, OID_PRIV_MAX_RX_RATE), 10000u) << "no sample yet";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        w.ap->MutableScript().rate500k = step.rate500k;
        if (step.data) w.host->SendFromHost(Ethernet(step.broadcast ? zvair::kBroadcast : own, kHostMac.data(), 0x0800, ip));
        Scheduler::Get().RunFor(350'000); // a few beacons too
        EXPECT_EQ(QueryU32(rig, OID_PRIV_MAX_RX_RATE), step.maxRate);
    }
    rig.Halt();
}

// OID_PRIV_PREAMBLE reaches the device (its radio command) only while the
// station may use the short preamble: not joined, or joined to a network
// that offers it.
TEST(LayerEntries, PreambleOidAppliedOnlyWhereShortPreambleIsAllowed)
{
    struct Case {
        const char* what;
        bool join;
        uint16_t capability;
        bool applied;
    } const cases[] = {
        {"not joined", false, 0x0421, true},
        {"joined, short preamble offered", true, 0x0421, true},
        {"joined, long preamble only", true, 0x0401, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sta::test::StationDriver driver;
        DataWorld w(CapturePath("preamble.pcap"), "", 1);
        w.ap->MutableScript().capability = c.capability;
        if (c.join) {
            ASSERT_TRUE(w.Join());
        } else {
            ASSERT_NE(w.station->Up(), nullptr);
        }
        zvsim::AdapterRig& rig = w.station->rig;
        auto radioCommands = [&] {
            size_t n = 0;
            for (const auto& cmd : rig.firmware.commands) n += cmd.code == 0x001C;
            return n;
        };
        const size_t before = radioCommands();
        uint32_t shortPreamble = 1;
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &shortPreamble, 4);
        EXPECT_EQ(rig.Set(OID_PRIV_PREAMBLE, b).status, NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(50'000);
        EXPECT_EQ(radioCommands(), before + (c.applied ? 1 : 0));
        rig.Halt();
    }
}

// --- fragments ---

// Threshold 800 in the clear: a 2,000-byte body leaves as three fragments
// of at most 772 bytes in one transfer, which the access point joins. A
// packet longer than any MSDU is refused whole (its send fails, nothing of
// it is on the air) and the next one goes as before.
TEST(TxFields, FragmentsInOneTransferAndOversizedPacketsRefused)
{
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("fragments-800.pcap"), "", 1, 800);
    ASSERT_TRUE(w.Join());
    TransferWatch watch(w.station->rig.device);
    std::vector<size_t>& framesPerTransfer = watch.framesPerTransfer;
    const zvair::Mac own = OwnMac(w.s);
    auto fragmentsOnAir = [&] {
        std::vector<size_t> bodies;
        for (const auto& f : w.air.Log())
            if (zvair::FrameType(f.frame) == 2 && zvair::Addr(f.frame, 2) == own && f.frame.size() > 24)
                bodies.push_back(f.frame.size() - 24 - 4); // without header and FCS
        return bodies;
    };
    struct Case {
        const char* what;
        size_t udpPayload;
        std::vector<size_t> bodies; // on the air, in order
        size_t hostFrames;
        size_t failedSends;
    } const cases[] = {
        // 8 (SNAP) + 20 (IP) + 8 (UDP) + 1964 = 2000 bytes of body.
        {"2,000-byte body", 1964, {772, 772, 456}, 1, 0},
        {"larger than any MSDU", 2600, {}, 0, 1},
        {"a frame of ordinary length afterwards", 100, {136}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.air.ClearLog();
        framesPerTransfer.clear();
        const size_t hostBefore = w.host->received.size(), failedBefore = w.link->sendsFailed;
        w.link->Send(Ethernet(kHostMac, w.s->ownAddress, 0x0800, Udp(Bytes(c.udpPayload, 0x5A))));
        Scheduler::Get().RunFor(100'000);
        EXPECT_EQ(fragmentsOnAir(), c.bodies);
        if (!c.bodies.empty()) {
            EXPECT_EQ(framesPerTransfer, std::vector<size_t>{c.bodies.size()});
        }
        EXPECT_EQ(w.host->received.size(), hostBefore + c.hostFrames);
        EXPECT_EQ(w.link->sendsFailed, failedBefore + c.failedSends);
    }
    w.station->rig.Halt();
}

// --- the statistics block ---

// OID_802_11_STATISTICS: the station counts the fragments it sends (a
// fragmented frame counts each fragment), the group frames it sends, and
// every frame it receives, and group frames apart; the
// device's reply fills the rest. The reset clears the station's counts too.
TEST(Statistics, FragmentsAndGroupFramesCountedBothWays)
{
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("statistics.pcap"), "", 1, 800);
    ASSERT_TRUE(w.Join());
    zvsim::AdapterRig& rig = w.station->rig;
    auto statistics = [&] {
        std::vector<uint8_t> b(104, 0);
        EXPECT_EQ(rig.Query(OID_802_11_STATISTICS, b).status, NDIS_STATUS_PENDING);
        Scheduler::Get().RunFor(50'000);
        return b;
    };
    auto counter = [](const std::vector<uint8_t>& b, size_t offset) {
        uint64_t v = 0;
        std::memcpy(&v, b.data() + offset, 8);
        return v;
    };
    // Beacons are group frames too: the access point keeps quiet (but
    // answers) while the counts are taken.
    w.ap->StopBeacons(false);
    ASSERT_EQ(rig.Set(OID_PRIV_STATISTICS_RESET, {}).status, NDIS_STATUS_SUCCESS);
    const std::vector<uint8_t> zero = statistics();
    for (size_t offset : {8, 16, 80, 88}) EXPECT_LE(counter(zero, offset), 2u) << "reset, offset " << offset;
    const zvair::Mac own = OwnMac(w.s);

    w.link->Send(Ethernet(kHostMac, w.s->ownAddress, 0x0800, Udp(Bytes(1964, 1)))); // three fragments
    w.link->Send(Ethernet(kHostMac, w.s->ownAddress, 0x0800, Udp(Bytes(100, 2))));
    w.link->Send(Ethernet(zvair::kBroadcast, w.s->ownAddress, 0x0800, Udp(Bytes(50, 3))));
    w.host->SendFromHost(Ethernet(zvair::kBroadcast, kHostMac.data(), 0x0800, Udp(Bytes(30, 4))));
    w.host->SendFromHost(Ethernet(zvair::kBroadcast, kHostMac.data(), 0x0800, Udp(Bytes(30, 5))));
    w.host->SendFromHost(Ethernet(own, kHostMac.data(), 0x0800, Udp(Bytes(30, 6))));
    Scheduler::Get().RunFor(300'000);
    const std::vector<uint8_t> after = statistics();
    EXPECT_EQ(counter(after, 8) - counter(zero, 8), 5u) << "TransmittedFragmentCount";
    EXPECT_EQ(counter(after, 16) - counter(zero, 16), 1u) << "MulticastTransmittedFrameCount";
    EXPECT_EQ(counter(after, 88) - counter(zero, 88), 2u) << "MulticastReceivedFrameCount";
    // The host also echoes the station's datagrams.
    EXPECT_GE(counter(after, 80) - counter(zero, 80), 3u) << "ReceivedFragmentCount";
    rig.Halt();
}

// --- transmit scheduling ---

// Packets that wait on TIDs 1, 5 and 7 of the access point's entry leave
// in the service order 7, 5, 1 (TID 1 after 0 and 2), whatever order they
// were queued in; each leaves under its TID.
TEST(TxFields, TidsAreServedSevenDownToOneLast)
{
    sta::test::StationDriver driver;
    HostPackets packets; // outlives the adapter, whose halt completes what waits
    DataWorld w(CapturePath("serve-order.pcap"), "", 1);
    w.ap->MutableScript().elements.push_back(zvair::ie::WmmParam(0x00));
    ASSERT_TRUE(w.Join());
    ASSERT_EQ(w.s->qosInUse, sta::kQosWmm);
    StaDataEnv env{};
    StaDataEnvOf(w.layer, &env);
    w.air.ClearLog();
    for (uint8_t up : {1, 5, 7, 2, 0}) TxQueuePacket(env, packets.Of(PriorityUdp(w.s->ownAddress, up, 40)), up);
    DevKick(env.links->dev);
    Scheduler::Get().RunFor(100'000);
    std::vector<int> tids;
    const zvair::Mac own = OwnMac(w.s);
    for (const auto& f : w.air.Log())
        if (zvair::FrameType(f.frame) == 2 && zvair::Addr(f.frame, 2) == own && (f.frame[0] & 0x80))
            tids.push_back(f.frame[24] & 0x0F);
    EXPECT_EQ(tids, (std::vector<int>{7, 5, 0, 2, 1}));
    w.station->rig.Halt();
}

// USB bursts (A-MSDU off, "EWCTurboMode" 0: two frames a transfer) while
// the pipe is busy: full-size frames pair up, and whatever is left alone
// at the end (full-size or short) leaves as soon as a transfer completes,
// not a burst timer's 10 ms later.
TEST(TxFields, BurstsPairFullFramesAndLetLoneOnesGo)
{
    struct Case {
        const char* what;
        std::vector<size_t> lengths; // UDP payloads
        std::vector<size_t> transfers;
        uint64_t lastWithinUs; // the last transfer after the one before it
    } const cases[] = {
        {"three full-size", {1472, 1472, 1472, 1472}, {1, 2, 1}, 9'000},
        {"a short one last", {1472, 1472, 1472, 100}, {1, 2, 1}, 9'000},
        {"a short one between", {1472, 1472, 100, 1472, 1472}, {1, 2, 2}, 9'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sta::test::StationDriver driver;
        DataWorld w(CapturePath("bursts-lone.pcap"), "", 1);
        w.station->rig.config.SetDword("EWCTurboMode", 0);
        w.station->rig.config.SetDword("AMSDUEnabled", 0);
        ASSERT_TRUE(w.Join());
        TransferWatch watch(w.station->rig.device);
        w.station->rig.device.outLatency = 5'000; // the pipe stays busy while the frames are handed down
        for (size_t length : c.lengths) w.link->Send(Ethernet(kHostMac, w.s->ownAddress, 0x0800, Udp(Bytes(length, 0x33))));
        Scheduler::Get().RunFor(200'000);
        EXPECT_EQ(w.host->received.size(), c.lengths.size());
        EXPECT_EQ(watch.framesPerTransfer, c.transfers);
        ASSERT_GE(watch.times.size(), 2u);
        EXPECT_LE(watch.times.back() - watch.times[watch.times.size() - 2], c.lastWithinUs);
        w.station->rig.Halt();
    }
}

// With no descriptor free, a packet taken for sending goes back to the
// head of its queue with the counts as they were, and leaves once
// descriptors are free again; packets queued behind it keep their order.
TEST(TxFields, WithoutADescriptorPacketsWaitInOrder)
{
    sta::test::StationDriver driver;
    HostPackets packets; // outlives the adapter, whose halt completes what waits
    DataWorld w(CapturePath("no-descriptor.pcap"), "", 1);
    ASSERT_TRUE(w.Join());
    StaDataEnv env{};
    StaDataEnvOf(w.layer, &env);
    OsObject* os = env.links->os;
    std::vector<OsTxDesc*> taken;
    while (OsTxDesc* d = os->vtbl->DescListRemoveHead(os, &os->descList)) taken.push_back(d);
    ASSERT_FALSE(taken.empty());
    const size_t before = w.host->received.size();
    for (uint8_t i = 0; i < 3; ++i) TxQueuePacket(env, packets.Of(PriorityUdp(w.s->ownAddress, 0, 40 + i)), 0);
    DevKick(env.links->dev);
    Scheduler::Get().RunFor(20'000);
    StaPeer* ap = env.data->head;
    EXPECT_EQ(ap->queues[0].count, 3u);
    EXPECT_EQ(ap->queuedTotal, 3u);
    EXPECT_EQ(w.host->received.size(), before);
    for (OsTxDesc* d : taken) os->vtbl->DescListAppend(os, &os->descList, d);
    DevKick(env.links->dev);
    Scheduler::Get().RunFor(50'000);
    EXPECT_EQ(ap->queuedTotal, 0u);
    ASSERT_EQ(w.host->received.size(), before + 3);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(w.host->received[before + i].size(), 14u + 20 + 8 + 40 + i) << i;
    w.station->rig.Halt();
}

// --- the device queue ---

struct QueueCase {
    bool turbo;
    bool ht;
    uint32_t tid;
    uint32_t queue;
};

// Turbo mode gathers an HT peer's frames on queue 2; a legacy peer keeps
// its TID's access category, turbo or not.
TEST(TxFields, DeviceQueueByTurboModePeerAndTid)
{
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("device-queue.pcap"), "", 1);
    ASSERT_TRUE(w.Join());
    StaDataEnv env{};
    StaDataEnvOf(w.layer, &env);
    StaPeer* peer = env.data->head;
    const QueueCase cases[] = {
        {true, true, 0, 2},   {true, true, 1, 2},   {true, true, 6, 2},   {true, false, 0, 0},
        {true, false, 1, 1},  {true, false, 5, 2},  {true, false, 7, 3},  {false, true, 0, 0},
        {false, true, 2, 1},  {false, true, 4, 2},  {false, true, 6, 3},  {false, false, 3, 0},
    };
    const uint8_t htFlag = peer->deviceBlock.bytes[3];
    const uint32_t turbo = w.layer->turboMode;
    for (const QueueCase& c : cases) {
        w.layer->turboMode = c.turbo ? 1 : 0;
        peer->deviceBlock.bytes[3] = c.ht ? 2 : 0;
        EXPECT_EQ(TxDeviceQueue(env, peer, c.tid), c.queue) << "turbo " << c.turbo << " HT " << c.ht << " TID " << c.tid;
    }
    EXPECT_EQ(TxDeviceQueue(env, nullptr, 6), 3u) << "no peer: not HT";
    peer->deviceBlock.bytes[3] = htFlag;
    w.layer->turboMode = turbo;
    w.station->rig.Halt();
}

// --- the WPA state that goes with the keys ---

// The access point deauthenticates the station between two Michael
// failures: the first failure's window goes with the keys, so one failure
// under the next association's keys opens a window of its own and starts no
// countermeasures. When the access point deauthenticates it after the
// second failure, the countermeasures already decided still run: the
// station says goodbye with reason 14 and stays away for a minute.
// The reason of the last deauthentication the station sent (0: none).
uint16_t LastDeauthReason(DataWorld& w)
{
    const zvair::Mac own = OwnMac(w.s);
    uint16_t reason = 0;
    for (const auto& f : w.air.Log()) {
        if (zvair::IsMgmt(f.frame, zvair::kDeauth) && zvair::Addr(f.frame, 2) == own)
            reason = static_cast<uint16_t>(f.frame[24] | f.frame[25] << 8);
    }
    return reason;
}

class MicStateAndDeauth : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MicStateAndDeauth, WindowGoesWithTheKeysCountermeasuresStay)
{
    const uint32_t encryptionType = GetParam();
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("tkip-deauth-" + std::to_string(encryptionType) + ".pcap"), kPassphrase, encryptionType,
                2346, 0, {}, true);
    ASSERT_TRUE(w.Join());
    w.StartSupplicant();
    Scheduler::Get().RunFor(300'000);
    ASSERT_TRUE(w.link->Supplicant()->PairwiseDone()) << w.link->Supplicant()->LastRefusal();
    const StaDataPath& d = w.Data();
    const zvair::Mac own = OwnMac(w.s);
    auto forge = [&] {
        w.host->corruptNextMichael = true;
        w.host->SendFromHost(Ethernet(own, kHostMac.data(), 0x0800, Udp({'x'})));
        Scheduler::Get().RunFor(5'000);
    };
    auto rejoin = [&] {
        return Scheduler::Get().WaitUntil(
            [&] { return w.s->connState == sta::kStateAssociated && w.link->Supplicant()->PairwiseDone(); },
            Scheduler::Get().Now() + 10'000'000);
    };

    forge();
    ASSERT_EQ(d.rx.micFailures, 1u);
    EXPECT_EQ(w.s->countermeasureState, 0u);
    w.link->Supplicant()->Reset();
    w.ap->SendDeauth(own, 2);
    Scheduler::Get().RunFor(10'000);
    for (const KeyEntry& k : w.s->keys) EXPECT_EQ(k.flags, 0u) << "the keys went";
    ASSERT_TRUE(rejoin()) << "joined and keyed again";
    Scheduler::Get().RunFor(100'000); // the pairwise key goes in after message 4 has left
    forge();
    EXPECT_EQ(d.rx.micFailures, 2u);
    EXPECT_EQ(w.s->countermeasureState, 0u) << "a failure under new keys opens a window of its own";
    Scheduler::Get().RunFor(1'000'000);
    EXPECT_TRUE(w.s->mediaConnected);

    forge();
    ASSERT_EQ(d.rx.micFailures, 3u);
    ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return w.s->countermeasureState == 2; }, Scheduler::Get().Now() + 40'000))
        << "the failure report went out";
    EXPECT_EQ(sta::AuthStart(w.s), 19u) << "no authentication while the countermeasure timer runs";
    w.air.ClearLog();
    w.link->Supplicant()->Reset();
    w.ap->SendDeauth(own, 2);
    Scheduler::Get().RunFor(200'000);
    EXPECT_EQ(LastDeauthReason(w), 14);
    EXPECT_EQ(w.s->countermeasureHold, 1);
    Scheduler::Get().RunFor(30'000'000);
    size_t auths = 0;
    for (const auto& f : w.air.Log()) auths += zvair::IsMgmt(f.frame, zvair::kAuth) && zvair::Addr(f.frame, 2) == own;
    EXPECT_EQ(auths, 0u) << "no authentication within the minute";
    w.station->rig.Halt();
}

// The second failure came but the failure report never left (the
// supplicant lost its keys) when the access point deauthenticates the
// station: the countermeasures do not wait for a report that cannot come;
// the station says goodbye with reason 14 and keeps away for the minute.
TEST_P(MicStateAndDeauth, CountermeasuresWithoutTheReportStillRun)
{
    const uint32_t encryptionType = GetParam();
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("tkip-no-report-" + std::to_string(encryptionType) + ".pcap"), kPassphrase,
                encryptionType, 2346, 0, {}, true);
    ASSERT_TRUE(w.Join());
    w.StartSupplicant();
    Scheduler::Get().RunFor(300'000);
    ASSERT_TRUE(w.link->Supplicant()->PairwiseDone()) << w.link->Supplicant()->LastRefusal();
    const zvair::Mac own = OwnMac(w.s);
    for (int i = 0; i < 2; ++i) {
        if (i == 1) w.link->Supplicant()->Reset(); // it reports nothing now
        w.host->corruptNextMichael = true;
        w.host->SendFromHost(Ethernet(own, kHostMac.data(), 0x0800, Udp({'x'})));
        Scheduler::Get().RunFor(20'000);
    }
    ASSERT_EQ(w.s->countermeasureState, 1u) << "waiting for the report";
    w.air.ClearLog();
    w.ap->SendDeauth(own, 2);
    Scheduler::Get().RunFor(200'000);
    EXPECT_EQ(LastDeauthReason(w), 14);
    EXPECT_EQ(w.s->countermeasureHold, 1);
    EXPECT_EQ(sta::AuthStart(w.s), 19u);
    w.station->rig.Halt();
}

// The failure window lasts a minute: a second failure 61 s after the first
// opens a window of its own and the station stays on the network; a third
// 59 s after the second falls inside that window and starts the
// countermeasures.
TEST_P(MicStateAndDeauth, OnlyFailuresWithinAMinuteOfEachOtherCount)
{
    const uint32_t encryptionType = GetParam();
    sta::test::StationDriver driver;
    DataWorld w(CapturePath("tkip-window-" + std::to_string(encryptionType) + ".pcap"), kPassphrase, encryptionType,
                2346, 0, {}, true);
    ASSERT_TRUE(w.Join());
    w.StartSupplicant();
    Scheduler::Get().RunFor(300'000);
    ASSERT_TRUE(w.link->Supplicant()->PairwiseDone()) << w.link->Supplicant()->LastRefusal();
    const StaDataPath& d = w.Data();
    const zvair::Mac own = OwnMac(w.s);
    auto forgeAfter = [&](uint64_t us) {
        Scheduler::Get().RunFor(us);
        w.host->corruptNextMichael = true;
        w.host->SendFromHost(Ethernet(own, kHostMac.data(), 0x0800, Udp({'x'})));
        Scheduler::Get().RunFor(5'000);
    };

    forgeAfter(0);
    ASSERT_EQ(d.rx.micFailures, 1u);
    forgeAfter(61'000'000 - 5'000);
    ASSERT_EQ(d.rx.micFailures, 2u);
    EXPECT_EQ(w.s->countermeasureState, 0u) << "the first window had closed";
    EXPECT_EQ(w.link->micFailureIndications, 2u);
    Scheduler::Get().RunFor(1'000'000);
    EXPECT_TRUE(w.s->mediaConnected);
    EXPECT_EQ(LastDeauthReason(w), 0);

    w.air.ClearLog();
    forgeAfter(59'000'000 - 1'005'000);
    ASSERT_EQ(d.rx.micFailures, 3u);
    Scheduler::Get().RunFor(200'000);
    EXPECT_FALSE(w.s->mediaConnected) << "a second failure inside the window disconnects";
    EXPECT_EQ(LastDeauthReason(w), 14);
    EXPECT_EQ(w.s->countermeasureHold, 1);
    w.station->rig.Halt();
}

INSTANTIATE_TEST_SUITE_P(KeyModes, MicStateAndDeauth, ::testing::Values(1u, 0u),
                         [](const auto& i) { return i.param ? std::string("Software") : std::string("Firmware"); });

} // namespace
