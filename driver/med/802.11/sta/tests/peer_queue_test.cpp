// The peer table and its per-TID queues on a station adapter that is up but
// not joined (nothing is sent, so every packet stays where it was queued).
#include <gtest/gtest.h>

#include <cstring>
#include <list>

#include "host_packets.h"
#include "staairstation.h"
#include "stadata.h"
#include "stascan.h"

namespace {

using zvk::Scheduler;

using Packets = sta::test::HostPackets;

struct Station {
    Station() : station(air, -45)
    {
        layer = station.Up();
        if (layer) {
            s = StaOf(layer);
            StaDataEnvOf(layer, &env);
        }
    }
    ~Station() { station.rig.Halt(); }
    size_t Refused() const
    {
        size_t n = 0;
        for (const auto& c : station.rig.protocol.sendCompletes) n += c.second == NDIS_STATUS_FAILURE;
        return n;
    }
    sta::test::StationDriver driver;
    zvair::Air air;
    sta::test::AirStation station;
    Dot11Common* layer = nullptr;
    sta::StaContext* s = nullptr;
    StaDataEnv env{};
};

const uint8_t kPeer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};

// An ordinary peer holds its limit plus one (the test is strictly
// greater); the next packet is completed at once with a failure.
TEST(PeerQueues, AnOrdinaryPeerTakes101PacketsAndRefusesThe102nd)
{
    Packets packets; // outlives the adapter, whose halt completes what waits
    Station t;
    ASSERT_NE(t.layer, nullptr);
    t.s->infrastructureMode = 0; // ad hoc: every destination gets a peer of its own
    for (int i = 0; i < 101; ++i) TxQueuePacket(t.env, packets.To(kPeer), 0);
    StaPeer* p = PeerFind(t.env, kPeer);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, t.env.data->head);
    EXPECT_EQ(p->queuedTotal, 101u);
    EXPECT_EQ(t.Refused(), 0u);
    TxQueuePacket(t.env, packets.To(kPeer), 0);
    EXPECT_EQ(p->queuedTotal, 101u);
    EXPECT_EQ(t.Refused(), 1u);
    EXPECT_EQ(t.env.data->tx.queueFull, 1u);
}

// Group destinations go on the head; in an infrastructure network an
// unknown unicast destination goes on the access point's entry, found again
// by its alias, and another destination moves the alias.
TEST(PeerQueues, GroupOnTheHeadAndUnicastThroughTheAccessPointsAlias)
{
    Station t;
    ASSERT_NE(t.layer, nullptr);
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const uint8_t other[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x02};
    for (int mode : {0, 1}) {
        t.s->infrastructureMode = static_cast<uint32_t>(mode);
        EXPECT_EQ(PeerGetForAddress(t.env, broadcast), t.env.data->head) << mode;
        EXPECT_EQ(PeerGetForAddress(t.env, multicast), t.env.data->head) << mode;
    }
    t.s->infrastructureMode = 1;
    StaPeer* ap = PeerGetForAddress(t.env, kPeer);
    EXPECT_EQ(ap, t.env.data->head);
    EXPECT_EQ(PeerFind(t.env, kPeer), ap) << "found again through the alias";
    EXPECT_EQ(PeerGetForAddress(t.env, other), ap);
    EXPECT_EQ(PeerFind(t.env, kPeer), nullptr) << "the alias moved";
}

// With the table full, a new destination evicts the peer that queued least
// recently; its waiting packets are failures (they were never sent). When
// every other peer is busy, the packet goes on the head.
TEST(PeerQueues, EvictionTakesTheLeastRecentlyUsedPeer)
{
    Packets packets; // outlives the adapter, whose halt completes what waits
    Station t;
    ASSERT_NE(t.layer, nullptr);
    t.s->infrastructureMode = 0;
    uint8_t a[6] = {0x02, 0, 0, 0, 0, 0};
    for (uint8_t i = 1; i <= kStaPeers - 1; ++i) {
        a[5] = i;
        TxQueuePacket(t.env, packets.To(a), 0);
        Scheduler::Get().Stall(1000);
    }
    a[5] = 1;
    StaPeer* oldest = PeerFind(t.env, a);
    ASSERT_NE(oldest, nullptr);
    a[5] = 50;
    TxQueuePacket(t.env, packets.To(a), 0);
    EXPECT_EQ(PeerFind(t.env, a), oldest) << "the entry was reused for the new destination";
    a[5] = 1;
    EXPECT_EQ(PeerFind(t.env, a), nullptr);
    a[5] = 2;
    EXPECT_NE(PeerFind(t.env, a), nullptr) << "the others stay";
    EXPECT_EQ(t.Refused(), 1u) << "the evicted peer's packet";

    for (StaPeer* p = t.env.data->head->next; p; p = p->next) p->highTraffic = 1;
    a[5] = 60;
    const uint32_t onHead = t.env.data->head->queuedTotal;
    TxQueuePacket(t.env, packets.To(a), 0);
    EXPECT_EQ(PeerFind(t.env, a), nullptr);
    EXPECT_EQ(t.env.data->head->queuedTotal, onHead + 1);
}

TEST(PeerQueues, UserPriorityOfTheFrame)
{
    struct Case {
        uint16_t type;
        uint8_t byte14, byte15;
        uint8_t priority;
    } cases[] = {
        {0x0800, 0x45, 0xA0, 5}, // IPv4 precedence 5
        {0x0800, 0x45, 0x60, 0}, // precedence 3 is reported as 0
        {0x0800, 0x45, 0xE0, 7},
        {0x8100, 0xA0, 0x00, 5}, // 802.1Q priority code point
        {0x0806, 0xE0, 0xE0, 0}, // any other type
    };
    for (const Case& c : cases) {
        uint8_t f[18] = {};
        f[12] = static_cast<uint8_t>(c.type >> 8);
        f[13] = static_cast<uint8_t>(c.type);
        f[14] = c.byte14;
        f[15] = c.byte15;
        EXPECT_EQ(TxPacketPriority(f), c.priority) << std::hex << c.type << " " << int(c.byte14) << " " << int(c.byte15);
    }
}

TEST(PeerQueues, SequenceNumbersWrapAt4096)
{
    Station t;
    ASSERT_NE(t.layer, nullptr);
    StaPeer* h = t.env.data->head;
    h->seq[8] = 4094;
    EXPECT_EQ(TxNextSequence(t.env, h, 8), 4094);
    EXPECT_EQ(TxNextSequence(t.env, h, 8), 4095);
    EXPECT_EQ(TxNextSequence(t.env, h, 8), 0);
}

// The peer records the device was sent (host command 0x1123): action (1 add,
// 2 remove), address and, when adding, the 59-byte block.
struct PeerCommand {
    uint32_t action;
    std::vector<uint8_t> address, block;
};
std::vector<PeerCommand> PeerCommands(const zvsim::Firmware& fw)
{
    std::vector<PeerCommand> out;
    for (const auto& c : fw.commands) {
        if (c.code != 0x1123 || c.record.size() < 81) continue;
        const uint8_t* r = c.record.data();
        out.push_back({static_cast<uint32_t>(r[8] | r[9] << 8), std::vector<uint8_t>(r + 12, r + 18),
                       std::vector<uint8_t>(r + 22, r + 81)});
    }
    return out;
}

// A beacon of an ad hoc peer as a frame record: rates 1, 2, 5.5, 11, 6, 9,
// 12, 18 and a WMM element.
std::vector<uint8_t> PeerBeacon(const uint8_t from[6])
{
    std::vector<uint8_t> f(44, 0);
    f[2] = 0x80;
    std::memset(&f[6], 0xFF, 6);
    std::memcpy(&f[12], from, 6);
    std::memcpy(&f[18], from, 6);
    f[40] = 100;
    f[42] = 0x02; // IBSS
    const uint8_t elements[] = {0, 3, 'Z', 'v', 'x', 1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24,
                                221, 7, 0x00, 0x50, 0xF2, 2, 0, 1, 0};
    f.insert(f.end(), elements, elements + sizeof elements);
    f[0] = static_cast<uint8_t>(f.size());
    f[1] = static_cast<uint8_t>(f.size() >> 8);
    return f;
}

// An ad hoc peer waits in the pending list until its beacon tells what it
// can do; then the device gets its block (kind 4, its rates, WMM noted).
// During a scan the block waits for the scan's end. A pending address
// that 100 frames of others pass is given up.
TEST(PeerRegistration, AdhocPeersAreRegisteredFromTheirBeacon)
{
    Packets packets;
    Station t;
    ASSERT_NE(t.layer, nullptr);
    t.s->infrastructureMode = 0;
    const auto& fw = t.station.rig.firmware;
    TxQueuePacket(t.env, packets.To(kPeer), 0);
    StaPeer* p = PeerFind(t.env, kPeer);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(t.env.data->pendingCount, 1u);
    EXPECT_EQ(p->state & 0x4, 0u);

    // Another sender's beacon leaves it pending; the peer's own resolves it.
    const uint8_t other[6] = {0x02, 0x99, 0, 0, 0, 9};
    auto beacon = PeerBeacon(other);
    PeerPendingResolve(t.env, beacon.data(), static_cast<uint32_t>(beacon.size()));
    EXPECT_EQ(t.env.data->pendingCount, 1u);
    const size_t before = PeerCommands(fw).size();
    t.s->flags |= sta::kFlagScan;
    beacon = PeerBeacon(kPeer);
    PeerPendingResolve(t.env, beacon.data(), static_cast<uint32_t>(beacon.size()));
    EXPECT_EQ(t.env.data->pendingCount, 0u);
    EXPECT_EQ(p->deviceAddDeferred, 1u) << "held while the scan runs";
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(PeerCommands(fw).size(), before);
    t.s->flags &= ~sta::kFlagScan;
    PeerRegisterDeferred(t.env);
    Scheduler::Get().RunFor(10'000);
    auto sent = PeerCommands(fw);
    ASSERT_EQ(sent.size(), before + 1);
    const PeerCommand& add = sent.back();
    EXPECT_EQ(add.action, 1u);
    EXPECT_EQ(add.address, std::vector<uint8_t>(kPeer, kPeer + 6));
    EXPECT_EQ(add.block[0], 4) << "an entry made by PeerAdd";
    EXPECT_EQ(add.block[1] | add.block[2] << 8, 0x02);
    EXPECT_EQ(add.block[3], 0) << "not HT";
    EXPECT_EQ(std::vector<uint8_t>(add.block.begin() + 13, add.block.begin() + 21),
              (std::vector<uint8_t>{0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}));
    EXPECT_EQ(add.block[57], 1);
    EXPECT_EQ(p->qosFlags & 2, 2u) << "WMM seen";
    EXPECT_NE(p->state & 0x4, 0u);

    // A second peer is given up after 100 frames of other senders.
    const uint8_t second[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x02};
    TxQueuePacket(t.env, packets.To(second), 0);
    EXPECT_EQ(t.env.data->pendingCount, 1u);
    beacon = PeerBeacon(other);
    for (int i = 0; i < 99; ++i) PeerPendingResolve(t.env, beacon.data(), static_cast<uint32_t>(beacon.size()));
    EXPECT_EQ(t.env.data->pendingCount, 1u);
    PeerPendingResolve(t.env, beacon.data(), static_cast<uint32_t>(beacon.size()));
    EXPECT_EQ(t.env.data->pendingCount, 0u);
    beacon = PeerBeacon(second);
    PeerPendingResolve(t.env, beacon.data(), static_cast<uint32_t>(beacon.size()));
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(PeerCommands(fw).size(), before + 1) << "given up: no block sent";

    // Removing the peer tells the device.
    PeerRemove(t.env, p);
    Scheduler::Get().RunFor(10'000);
    sent = PeerCommands(fw);
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent.back().action, 2u);
    EXPECT_EQ(sent.back().address, std::vector<uint8_t>(kPeer, kPeer + 6));
    EXPECT_EQ(PeerUpdateFromBss(t.env, kPeer, nullptr), DRV_FAILURE);
}

// EAPOL-Key frames of the WPA and RSN descriptors: a received group message
// starts the group handshake and aborts a running scan; a pairwise one, any
// other EAPOL frame or descriptor changes nothing; a sent one ends it.
TEST(EapolKeyFrames, GroupMessagesAndTheScan)
{
    struct Case {
        const char* name;
        uint8_t version, type, descriptor, keyInfoLow;
        bool sent;
        bool groupAfter, scanAborted;
    };
    const Case cases[] = {
        {"RSN group message received", 2, 3, 2, 0x82, false, true, true},
        {"WPA group message received", 1, 3, 254, 0x82, false, true, true},
        {"pairwise message received", 2, 3, 2, 0x8A, false, false, false},
        {"EAP packet", 2, 0, 2, 0x82, false, false, false},
        {"other descriptor", 2, 3, 1, 0x82, false, false, false},
        {"unknown version", 3, 3, 2, 0x82, false, false, false},
        {"sent key frame", 2, 3, 2, 0x82, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station t;
        ASSERT_NE(t.layer, nullptr);
        t.env.data->groupKeyMessage = c.sent ? 1 : 0;
        t.s->flags |= sta::kFlagScan;
        t.s->scanStep = sta::kScanNext;
        const uint8_t eapol[7] = {c.version, c.type, 0, 95, c.descriptor, 0x01, c.keyInfoLow};
        EapolKeyFrameTest(t.env, eapol, sizeof eapol, c.sent);
        EXPECT_EQ(t.env.data->groupKeyMessage, c.groupAfter ? 1 : 0);
        EXPECT_EQ(t.s->scanStep != sta::kScanNext, c.scanAborted) << "the scan went on to its end";
        t.s->flags &= ~sta::kFlagScan;
    }
}

// The vendor-mode announcement: 43 bytes to the BSS, To DS, the vendor
// SNAP header and 3, 2, 0; its numbers run 1 to 4095 and start again at 1.
TEST(VendorMode, AnnouncementFrameAndItsNumbers)
{
    Station t;
    ASSERT_NE(t.layer, nullptr);
    const uint8_t bssid[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x07};
    std::memcpy(t.s->currentBssid, bssid, 6);
    t.env.data->vendorCounter = 4093;
    auto& fw = t.station.rig.firmware;
    const size_t before = fw.txFrames.size();
    for (int i = 0; i < 3; ++i) {
        StaSendVendorModeFrame(t.env);
        Scheduler::Get().RunFor(10'000);
    }
    ASSERT_EQ(fw.txFrames.size(), before + 3);
    std::vector<int> numbers;
    for (size_t i = before; i < fw.txFrames.size(); ++i) {
        const auto& f = fw.txFrames[i].data;
        ASSERT_EQ(f.size(), 43u);
        numbers.push_back((f[24] | f[25] << 8) >> 4);
    }
    EXPECT_EQ(numbers, (std::vector<int>{4094, 4095, 1}));
    const auto& f = fw.txFrames.back().data;
    EXPECT_EQ(f[0] | f[1] << 8, 11);
    EXPECT_EQ(f[2], 0x08);
    EXPECT_EQ(f[3], 0x01) << "To DS";
    EXPECT_EQ(f[4] | f[5] << 8, 0x0102);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 6, f.begin() + 12), std::vector<uint8_t>(bssid, bssid + 6));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 12, f.begin() + 18),
              std::vector<uint8_t>(t.s->ownAddress, t.s->ownAddress + 6));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 18, f.begin() + 24), std::vector<uint8_t>(bssid, bssid + 6));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 32, f.end()),
              (std::vector<uint8_t>{0xAA, 0xAA, 0x03, 0x02, 0x5A, 0x1B, 0, 0, 3, 2, 0}));
}

} // namespace
