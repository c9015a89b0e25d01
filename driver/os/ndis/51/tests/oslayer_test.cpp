// The OS service table's routines with real logic: mapping send packets,
// indicating received frames in batches, completing sends; and its memory
// and packet-pool slots.
#include <gtest/gtest.h>

#include <cstring>

#include "testlayer.h"

using zvk::Scheduler;
using zvsim::AdapterRig;

namespace {

// Incremented by CountRelease, which stands in for the routine that gets a descriptor back. It is
// a global because the callback receives only the links and the descriptor, and SetUp zeroes it so
// each test counts from 0.
int g_releases;
void CountRelease(MpLinks*, OsTxDesc*) { ++g_releases; }

// Runs each test against an initialized adapter's OsObject. The packets come from the fixture's
// own two pools, separate from os->packetPool, so a test can check that the driver's pool is empty
// without its own packets counting.
class OsLayerTest : public ::testing::Test {
protected:
    DriverWorld world;
    AdapterRig rig;
    OsObject* os = nullptr;
    NDIS_HANDLE packetPool = nullptr, bufferPool = nullptr;
    // The bytes behind every buffer Packet makes. An NDIS buffer describes this memory and does
    // not copy it, so the storage has to live as long as the packets do.
    std::vector<std::vector<uint8_t>> data;
    std::vector<PNDIS_PACKET> packets;

    void SetUp() override
    {
        g_releases = 0;
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        os = AdapterOf(rig)->links->os;
        NDIS_STATUS st;
        NdisAllocatePacketPoolEx(&st, &packetPool, 16, 0, 16);
        NdisAllocateBufferPool(&st, &bufferPool, 64);
        data.reserve(64);
    }
    // Frees from the inside out: buffers, their packet, then the two pools. The rig halts last,
    // because only after the halt can Clean expect nothing to be left allocated.
    void TearDown() override
    {
        for (auto* p : packets) {
            PNDIS_BUFFER b;
            // Unchaining from an empty packet yields a null buffer, which ends the loop; a packet
            // without buffers is therefore freed directly.
            for (NdisUnchainBufferAtFront(p, &b); b; NdisUnchainBufferAtFront(p, &b)) NdisFreeBuffer(b);
            NdisFreePacket(p);
        }
        NdisFreeBufferPool(bufferPool);
        NdisFreePacketPool(packetPool);
        rig.Halt();
        std::string why;
        EXPECT_TRUE(DriverWorld::Clean(&why)) << why;
    }
    // Builds a packet with one buffer per entry of pieces, each filled with its own index in data.
    // In a fresh test Packet({14, 100}) gives 14 bytes of 0 followed by 100 bytes of 1. TearDown
    // frees the packet, so a test must not.
    PNDIS_PACKET Packet(std::vector<size_t> pieces)
    {
        NDIS_STATUS st;
        PNDIS_PACKET p;
        NdisAllocatePacket(&st, &p, packetPool);
        for (size_t n : pieces) {
            data.emplace_back(n, static_cast<uint8_t>(data.size()));
            PNDIS_BUFFER b;
            NdisAllocateBuffer(&st, &b, bufferPool, data.back().data(), static_cast<UINT>(n));
            NdisChainBufferAtBack(p, b);
        }
        packets.push_back(p);
        return p;
    }
};

// Three packets of two buffers become six nodes under one descriptor: 114 + 214 + 314 = 642 bytes.
// The free counts taken at the start show that completion returns all six nodes and the
// descriptor.
TEST_F(OsLayerTest, SendPacketsMapIntoOneDescriptorInOrderAndComplete)
{
    uint32_t nodesFree = os->nodeList.count, descsFree = os->descList.count;
    PNDIS_PACKET ps[3] = {Packet({14, 100}), Packet({14, 200}), Packet({14, 300})};
    OsTxDesc* desc = nullptr;
    ASSERT_EQ(os->vtbl->MapSendPackets(os, ps, 3, &desc, AdapterOf(rig)->links), DRV_SUCCESS);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->packetCount, 3u);
    EXPECT_EQ(desc->hostPacket, 1u);
    EXPECT_EQ(desc->totalBytes, 642u);
    std::vector<uint32_t> lengths;
    for (OsNode* n = desc->nodeHead; n; n = n->next) lengths.push_back(n->length);
    EXPECT_EQ(lengths, (std::vector<uint32_t>{14, 100, 14, 200, 14, 300}));
    // Equal pointers, not just equal bytes: mapping refers to the packet's own memory and makes no
    // copy.
    EXPECT_EQ(desc->nodeHead->data, data[0].data());

    os->vtbl->SendComplete(os, desc, 0);
    ASSERT_EQ(rig.protocol.sendCompletes.size(), 3u);
    EXPECT_EQ(rig.protocol.sendCompletes[1].first, ps[1]);
    EXPECT_EQ(rig.protocol.sendCompletes[1].second, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(os->nodeList.count, nodesFree);
    EXPECT_EQ(os->descList.count, descsFree);
}

// The packet readers of the send path read across buffers: an 802.3
// header split 6 + 8, the first bytes of a chain, a chain shorter than
// asked for (what is there is copied, the answer says short), the length
// and the group bit of the destination.
TEST_F(OsLayerTest, PacketReadersReadAcrossBuffers)
{
    PNDIS_PACKET p = Packet({6, 8, 4});
    uint8_t next = 0;
    // Packet filled each buffer with one repeated value. Numbering the 18 bytes 0 to 17 across the
    // three buffers makes each byte equal its offset, so a slip at a buffer boundary shows up.
    for (size_t i = data.size() - 3; i < data.size(); ++i)
        for (uint8_t& b : data[i]) b = next++;
    uint8_t header[14] = {};
    MpPacketCopyEthHeader(p, header);
    for (uint8_t i = 0; i < 14; ++i) EXPECT_EQ(header[i], i);
    uint8_t out[20];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(MpPacketCopyBytes(p, out, 18), DRV_SUCCESS);
    // Wipes the result of the full copy; otherwise the loop below would pass on bytes left over
    // from it instead of those the short copy wrote.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(MpPacketCopyBytes(p, out, 20), DRV_FAILURE);
    for (uint8_t i = 0; i < 18; ++i) EXPECT_EQ(out[i], i) << "the bytes that were there";
    EXPECT_EQ(MpPacketLength(p), 18u);
    EXPECT_EQ(MpPacketLength(nullptr), 0u);

    // Only the lowest bit of the first address byte decides. 0x02 has its neighbour set and is
    // still no group address, while 0x03 has both set and is one.
    struct GroupCase {
        uint8_t first;
        uint32_t group;
    } const cases[] = {{0x01, 1}, {0xFF, 1}, {0x00, 0}, {0x02, 0}, {0x03, 1}};
    for (const GroupCase& c : cases) {
        PNDIS_PACKET q = Packet({14});
        // data.back() is the buffer Packet has just created, so this has to follow that call
        // directly.
        data.back()[0] = c.first;
        EXPECT_EQ(MpPacketIsGroupAddressed(q), c.group) << std::hex << int(c.first);
    }
}

// Two packets of two buffers need four nodes and only three are left. The mapping must fail as a
// whole: no descriptor handed out, and both free lists at the counts they had before the call.
TEST_F(OsLayerTest, RunningOutOfNodesGivesEverythingBack)
{
    std::vector<OsNode*> taken;
    while (os->nodeList.count > 3) taken.push_back(os->vtbl->NodeListRemoveHead(os, &os->nodeList));
    uint32_t descsFree = os->descList.count;
    PNDIS_PACKET ps[2] = {Packet({14, 50}), Packet({14, 60})};
    OsTxDesc* desc = nullptr;
    EXPECT_EQ(os->vtbl->MapSendPackets(os, ps, 2, &desc, AdapterOf(rig)->links), DRV_RESOURCES);
    EXPECT_EQ(desc, nullptr);
    EXPECT_EQ(os->descList.count, descsFree);
    EXPECT_EQ(os->nodeList.count, 3u);
    // The nodes go back one at a time with their links cleared, so no stale next pointer enters
    // the list with them.
    for (OsNode* n : taken) {
        n->next = nullptr;
        os->vtbl->NodeListAppend(os, &os->nodeList, n);
    }
}

// A receive descriptor with n frames of 16 bytes, one node per frame. Descriptor and nodes point
// into the object's own vectors, so it must stay in place until every indicated packet has come
// back. n must be at least 1, since the constructor takes the first and last node.
struct ReceiveChain {
    OsTxDesc desc{};
    std::vector<OsNode> nodes;
    std::vector<uint8_t> bytes;
    explicit ReceiveChain(size_t n) : nodes(n), bytes(n * 16)
    {
        for (size_t i = 0; i < n; ++i) {
            nodes[i].data = nodes[i].base = &bytes[i * 16];
            nodes[i].length = 16;
            nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
        }
        desc.nodeHead = &nodes[0];
        desc.nodeTail = &nodes[n - 1];
        // These nodes never came from the driver's free lists, so the release is only counted and
        // nothing is put on those lists.
        desc.release = CountRelease;
        desc.priority = 5;
    }
};

// 60 frames split into 25 + 25 + 10. The protocol holds all packets after the call, so the
// descriptor stays unreleased until ReturnHeld gives them back, and is then released once for the
// whole chain, not once per packet or batch.
TEST_F(OsLayerTest, ReceiveIndicationsGoInBatchesOf25)
{
    ReceiveChain chain(60);
    os->vtbl->IndicateReceive(os, &chain.desc);
    EXPECT_EQ(rig.protocol.batches, (std::vector<size_t>{25, 25, 10}));
    ASSERT_EQ(rig.protocol.received.size(), 60u);
    EXPECT_EQ(rig.protocol.received[0].headerSize, 14u);
    EXPECT_EQ(rig.protocol.received[0].priority, reinterpret_cast<PVOID>(5));
    EXPECT_EQ(g_releases, 0);
    rig.protocol.ReturnHeld(&rig.block);
    EXPECT_EQ(g_releases, 1);
    EXPECT_EQ(NdisPacketPoolUsage(os->packetPool), 0u);
}

// NDIS_STATUS_RESOURCES tells a protocol that it may not keep the packet after the indication. The
// driver thus takes all 30 back itself, and the release comes without any ReturnHeld.
TEST_F(OsLayerTest, LowResourcesPacketsComeBackAtOnce)
{
    ReceiveChain chain(30);
    chain.desc.lowResources = 1;
    os->vtbl->IndicateReceive(os, &chain.desc);
    EXPECT_EQ(rig.protocol.received.size(), 30u);
    EXPECT_EQ(rig.protocol.received[29].status, NDIS_STATUS_RESOURCES);
    EXPECT_TRUE(rig.protocol.held.empty());
    EXPECT_EQ(NdisPacketPoolUsage(os->packetPool), 0u);
    EXPECT_EQ(g_releases, 1);
}

// After the first batch all 25 packets are back while 35 frames are still to be indicated. Having
// nothing outstanding at that moment must not release the chain early, nor a second time at the
// end.
TEST_F(OsLayerTest, ReturnsRacingTheIndicationReleaseOnce)
{
    // The protocol hands every packet back inside the indication itself.
    rig.protocol.autoReturn = true;
    ReceiveChain chain(60);
    os->vtbl->IndicateReceive(os, &chain.desc);
    EXPECT_EQ(g_releases, 1);
    EXPECT_EQ(NdisPacketPoolUsage(os->packetPool), 0u);
}

TEST_F(OsLayerTest, SendCompletionWithReleaseRoutineAndOwnPackets)
{
    DevObject* dev = DevOf(rig);
    uint32_t descsFree = os->descList.count;
    PNDIS_PACKET own = Packet({60});
    // The mark makes this one of the driver's own packets, with 5 in the low bits. Completion must
    // strip the mark, keep the 5, put the packet on the device's own list and tell the protocol
    // nothing.
    DrvPut32(own->WrapperReserved, OS_OWN_PACKET_MARK | 5);
    PNDIS_PACKET ps[1] = {own};
    OsTxDesc* desc = nullptr;
    ASSERT_EQ(os->vtbl->MapSendPackets(os, ps, 1, &desc, AdapterOf(rig)->links), DRV_SUCCESS);
    desc->release = CountRelease;
    uint32_t ownBefore = dev->ownCount;
    os->vtbl->SendComplete(os, desc, 1);
    EXPECT_EQ(g_releases, 1);
    EXPECT_EQ(os->descList.count, descsFree - 1); // the release routine owns it now
    EXPECT_TRUE(rig.protocol.sendCompletes.empty());
    EXPECT_EQ(dev->ownCount, ownBefore + 1);
    EXPECT_EQ(DrvGet32(own->WrapperReserved), 5u);
    // Take it back off the own list before the device object frees its packets.
    dev->ownTail = nullptr;
    // Unlinks own, which completion appended, from a list chained through MiniportReserved. The
    // walk relies on own being last with another packet ahead of it: cutting that packet's link
    // ends the loop there and makes it the tail.
    for (PNDIS_PACKET p = dev->ownHead; p; p = *reinterpret_cast<PNDIS_PACKET*>(p->MiniportReserved)) {
        if (*reinterpret_cast<PNDIS_PACKET*>(p->MiniportReserved) == own)
            *reinterpret_cast<PNDIS_PACKET*>(p->MiniportReserved) = nullptr;
        if (p != own) dev->ownTail = p;
    }
    --dev->ownCount;
    // CountRelease only counted, so the descriptor and its single node are returned by hand.
    desc->nodeHead->next = nullptr;
    OsReleaseTxDesc(os, desc);
}

// Kind 0 gives zeroed pool memory; kind 1 gives shared memory, which needs the info block and
// fills in its physical address. Each must be freed with the size and kind it was allocated with.
TEST_F(OsLayerTest, MemoryAndPoolSlotsCheckTheirArguments)
{
    OsVtbl* v = os->vtbl;
    void* p = nullptr;
    EXPECT_EQ(v->AllocMemory(os, &p, 64, 0, nullptr), DRV_SUCCESS);
    EXPECT_EQ(static_cast<uint8_t*>(p)[63], 0);
    EXPECT_EQ(zvk::PoolUsage(TAG_GENERAL).blocks > 0, true);
    v->FreeMemory(os, p, 64, 0, nullptr);
    OsSharedMemInfo info{&rig.block, 0};
    EXPECT_EQ(v->AllocMemory(os, &p, 128, 1, &info), DRV_SUCCESS);
    EXPECT_NE(info.physical, 0u);
    v->FreeMemory(os, p, 128, 1, &info);
    EXPECT_EQ(rig.block.sharedBlocks, 0);
    EXPECT_EQ(v->AllocMemory(os, &p, 64, 3, &info), DRV_BAD_ARGUMENT);
    EXPECT_EQ(v->AllocMemory(os, &p, 0, 0, nullptr), DRV_BAD_ARGUMENT);
    EXPECT_EQ(v->AllocMemory(os, nullptr, 8, 0, nullptr), DRV_BAD_ARGUMENT);
    NDIS_HANDLE pool = nullptr;
    // 65000 + 600 = 65600 exceeds the 65535 descriptors an NDIS packet pool can have.
    EXPECT_EQ(v->AllocPacketPool(os, &pool, 65000, 600, 32), DRV_BAD_ARGUMENT);
    EXPECT_EQ(v->AllocPacketPool(os, &pool, 0, 10, 32), DRV_BAD_ARGUMENT);
    EXPECT_EQ(v->AllocPacket(os, nullptr, os->packetPool), DRV_BAD_ARGUMENT);
    EXPECT_EQ(v->SetTimer(os, nullptr), DRV_BAD_ARGUMENT);
    // The limit applies to the whole packet: 14 + 1500 = 1514 bytes over two buffers pass, 1515 in
    // one do not.
    EXPECT_FALSE(v->IsFrameSizeValid(os, Packet({1515})));
    EXPECT_TRUE(v->IsFrameSizeValid(os, Packet({14, 1500})));
}

int g_ticks;
void Tick(OsTimer*) { ++g_ticks; }

// The scheduler counts microseconds, so 1'050'000 covers ticks at 100, 200 and so on to 1000 ms,
// ten in all. The extra 50 ms keeps the end of the run away from a tick. The record lives on the
// stack, so the timer must be cancelled before the test returns.
TEST_F(OsLayerTest, TimersRunOnTheVirtualClock)
{
    g_ticks = 0;
    OsTimerRecord rec{};
    rec.timer.storage = &rec.storage;
    rec.timer.callback = Tick;
    rec.timer.periodMs = 100;
    rec.timer.periodic = 1;
    ASSERT_EQ(os->vtbl->InitTimer(os, AdapterOf(rig)->links, &rec.timer), DRV_SUCCESS);
    os->vtbl->SetTimer(os, &rec.timer);
    Scheduler::Get().RunFor(1'050'000);
    EXPECT_EQ(g_ticks, 10);
    os->vtbl->CancelTimer(os, &rec.timer);
    Scheduler::Get().RunFor(1'000'000);
    EXPECT_EQ(g_ticks, 10);
}

} // namespace
