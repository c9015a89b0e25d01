/*
 * Checks configuration reads, packet and buffer pools, and miniport timers against a virtual
 * clock. Configuration tests fill a ConfigStore and read it back through the NDIS calls, mostly by
 * way of ReadKey, which turns a result into a plain value. The timer test moves time forward
 * itself and counts callbacks in a global. The fixture resets the scheduler before a test and
 * expects no pool block in use after it, so whatever a test opens or allocates has to be given
 * back before it ends.
 */
#include <gtest/gtest.h>

#include "khost.h"
#include "kndis.h"

using zvk::ConfigStore;
using zvk::Scheduler;

namespace {

class KndisTest : public ::testing::Test {
protected:
    void SetUp() override { Scheduler::Get().Reset(zvk::SchedMode::Virtual); }
    void TearDown() override { EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0) << zvk::PoolReport(); }
};

struct Read {
    NDIS_STATUS status;
    NDIS_CONFIGURATION_PARAMETER value;
};

// Opens, reads one key and closes again. The result is copied out before the close, because the
// parameter belongs to the open configuration. For strings and binaries the byte length replaces
// the integer, so callers compare a number and never follow a pointer that outlived the handle.
Read ReadKey(ConfigStore& store, const char16_t* key, NDIS_PARAMETER_TYPE type)
{
    NDIS_STATUS st;
    NDIS_HANDLE h;
    NdisOpenConfiguration(&st, &h, &store);
    EXPECT_EQ(st, NDIS_STATUS_SUCCESS);
    NDIS_STRING k;
    NdisInitUnicodeString(&k, key);
    // Stays null unless the read supplies a value; the returned value is then all zero.
    NDIS_CONFIGURATION_PARAMETER* p = nullptr;
    NdisReadConfiguration(&st, &p, h, &k, type);
    Read r{st, {}};
    if (p) r.value = *p;
    if (p && type == NdisParameterString) r.value.ParameterData.IntegerData = p->ParameterData.StringData.Length;
    if (p && type == NdisParameterBinary) r.value.ParameterData.IntegerData = p->ParameterData.BinaryData.Length;
    NdisCloseConfiguration(h);
    return r;
}

TEST_F(KndisTest, ConfigurationReadsConvertLikeTheRegistry)
{
    ConfigStore store;
    store.SetDword("Dw", 42);
    store.SetString("Dec", "1234");
    store.SetString("Hex", "0x1F");
    store.SetString("Word", "abc");
    store.SetBinary("Bin", {1, 2, 3});
    // Keys match in any letter case, so "dw" finds "Dw". The text "0x1F" reads as 31 only when a
    // hex integer is asked for, and "abc" has length 6 because it is counted in bytes of UTF-16.
    struct Case {
        const char16_t* key;
        NDIS_PARAMETER_TYPE type;
        NDIS_STATUS status;
        ULONG value; // integer, or length of string/binary
    } cases[] = {
        {u"dw", NdisParameterInteger, NDIS_STATUS_SUCCESS, 42},
        {u"DEC", NdisParameterInteger, NDIS_STATUS_SUCCESS, 1234},
        {u"Hex", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 0x1F},
        {u"Hex", NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
        {u"Word", NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
        {u"Word", NdisParameterString, NDIS_STATUS_SUCCESS, 6},
        {u"Bin", NdisParameterBinary, NDIS_STATUS_SUCCESS, 3},
        {u"Bin", NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
        {u"Missing", NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
    };
    for (const auto& c : cases) {
        Read r = ReadKey(store, c.key, c.type);
        // Copies three characters, which fits the shortest key, "dw", only by including its
        // terminator. A one-letter key in the table would be read past its end.
        EXPECT_EQ(r.status, c.status) << std::string(c.key, c.key + 3);
        if (c.status == NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(r.value.ParameterData.IntegerData, c.value);
        }
    }
}

TEST_F(KndisTest, ConfigurationFaultKnobs)
{
    ConfigStore store;
    store.SetDword("A", 1);
    store.failReads.insert("A");
    EXPECT_EQ(ReadKey(store, u"A", NdisParameterInteger).status, NDIS_STATUS_FAILURE);
    store.failOpen = true;
    NDIS_STATUS st;
    NDIS_HANDLE h;
    // The open itself fails here, so there is no handle to close.
    NdisOpenConfiguration(&st, &h, &store);
    EXPECT_NE(st, NDIS_STATUS_SUCCESS);
}

TEST_F(KndisTest, NetworkAddressIsReadAsStored)
{
    ConfigStore store;
    store.SetNetworkAddress({2, 0, 0, 0, 0, 7});
    NDIS_STATUS st;
    NDIS_HANDLE h;
    NdisOpenConfiguration(&st, &h, &store);
    PVOID addr;
    UINT len;
    NdisReadNetworkAddress(&st, &addr, &len, h);
    EXPECT_EQ(st, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(len, 6u);
    // Read before the close, while the configuration that supplied the address is still open.
    EXPECT_EQ(static_cast<uint8_t*>(addr)[5], 7);
    NdisCloseConfiguration(h);
}

TEST_F(KndisTest, PacketPoolRunsDryAndRefills)
{
    NDIS_STATUS st;
    NDIS_HANDLE pool;
    // Two packets and no overflow: the third allocation must fail and null its output, and freeing
    // a makes room for c.
    NdisAllocatePacketPoolEx(&st, &pool, 2, 0, 32);
    ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
    PNDIS_PACKET a, b, c;
    NdisAllocatePacket(&st, &a, pool);
    NdisAllocatePacket(&st, &b, pool);
    NdisAllocatePacket(&st, &c, pool);
    EXPECT_EQ(st, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(c, nullptr);
    NdisFreePacket(a);
    NdisAllocatePacket(&st, &c, pool);
    EXPECT_EQ(st, NDIS_STATUS_SUCCESS);

    NDIS_HANDLE bpool;
    NdisAllocateBufferPool(&st, &bpool, 4);
    uint8_t d1[10], d2[20];
    PNDIS_BUFFER b1, b2;
    NdisAllocateBuffer(&st, &b1, bpool, d1, sizeof d1);
    NdisAllocateBuffer(&st, &b2, bpool, d2, sizeof d2);
    NdisChainBufferAtBack(c, b1);
    NdisChainBufferAtBack(c, b2);
    UINT n, total;
    PNDIS_BUFFER first;
    // Buffers come back in the order they were chained: b1 first, 2 in all, 10 + 20 = 30 bytes.
    NdisQueryPacket(c, nullptr, &n, &first, &total);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(total, 30u);
    EXPECT_EQ(first, b1);
    // Freeing a packet does not free its buffers, so they are released separately. Packet a was
    // already returned above and must not be freed again; c may now occupy its place.
    NdisFreeBuffer(b1);
    NdisFreeBuffer(b2);
    NdisFreePacket(b);
    NdisFreePacket(c);
    NdisFreeBufferPool(bpool);
    NdisFreePacketPool(pool);
}

int g_fired;
// Timer callbacks must arrive at DISPATCH_LEVEL, which is checked on each firing.
void CountFire(PVOID, PVOID ctx, PVOID, PVOID)
{
    ++g_fired;
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    (void)ctx;
}

TEST_F(KndisTest, MiniportTimersOneShotPeriodicAndCancel)
{
    g_fired = 0;
    NDIS_MINIPORT_TIMER t;
    NdisMInitializeTimer(&t, nullptr, CountFire, nullptr);
    NdisMSetTimer(&t, 10);
    NdisMSetTimer(&t, 20); // re-arming replaces the first expiry
    // At 15 ms the replaced 10 ms expiry has passed without firing. The next run reaches 25 ms and
    // crosses the 20 ms one, after which the timer is no longer armed.
    Scheduler::Get().RunFor(15'000);
    EXPECT_EQ(g_fired, 0);
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(g_fired, 1);
    EXPECT_EQ(zvk::ArmedObjectCount(), 0u);

    NdisMSetPeriodicTimer(&t, 100);
    // The period starts at 25 ms, so it fires at 125, 225 and 325 ms before the run ends at 375
    // ms: 1 + 3 = 4.
    Scheduler::Get().RunFor(350'000);
    EXPECT_EQ(g_fired, 4);
    BOOLEAN cancelled;
    // A periodic timer stays armed between firings, so the first cancel finds it and the second
    // does not. The timer lives on the stack, so it must be disarmed before the test returns.
    NdisMCancelTimer(&t, &cancelled);
    EXPECT_TRUE(cancelled);
    NdisMCancelTimer(&t, &cancelled);
    EXPECT_FALSE(cancelled);
    Scheduler::Get().RunFor(1'000'000);
    EXPECT_EQ(g_fired, 4);
    EXPECT_EQ(zvk::ArmedObjectCount(), 0u);
}

} // namespace
