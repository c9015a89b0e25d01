// The device object's own routines on a started adapter: the kick, the
// drain, the hardware-specification accessors and the random BSSID.
#include <gtest/gtest.h>

#include "hostcmd.h"
#include "testlayer.h"

using zvk::Scheduler;
using zvsim::AdapterRig;

namespace {

// Each test gets its own started adapter; simulated time runs on before dev is read, so that
// start-up work has settled. TearDown also runs when Initialize failed, so it halts only an
// initialized adapter before asking for a clean world.
class DeviceTest : public ::testing::Test {
protected:
    DriverWorld world;
    AdapterRig rig;
    DevObject* dev = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        dev = DevOf(rig);
    }
    void TearDown() override
    {
        if (rig.block.initialized) rig.Halt();
        std::string why;
        EXPECT_TRUE(DriverWorld::Clean(&why)) << why;
    }
};

// The pump callback receives only the layer context, so a test must store its device here before
// it kicks.
DevObject* g_dev;
int g_nested;
bool NestedKickPump(Dot11Ctx c)
{
    // A kick asked for while the pump runs does not run a second pump
    // inside the first; the running kick goes round once more instead.
    if (g_nested++ == 0) DevKick(g_dev);
    return reinterpret_cast<TestLayer*>(c)->pumpCalls++ > 0;
}

TEST_F(DeviceTest, KickInsideAKickRunsThePumpAgainNotNested)
{
    g_dev = dev;
    g_nested = 0;
    TestLayer* l = LayerOf(rig);
    l->ops.PumpTx = NestedKickPump;
    int before = l->pumpCalls;
    DevKick(dev);
    // One run is for the outer kick and one for the request made inside it. The second run finds
    // g_nested at 1 and asks for no more, which ends the rounds.
    EXPECT_EQ(l->pumpCalls - before, 2);
    EXPECT_FALSE(DevIsKicking(dev));
}

bool StopKickFromPump(Dot11Ctx c)
{
    // noWait while this kick runs: refused, kicking stays enabled.
    EXPECT_EQ(DevStopKick(g_dev, true), DRV_FAILURE);
    EXPECT_EQ(g_dev->kickEnabled, 1);
    ++reinterpret_cast<TestLayer*>(c)->pumpCalls;
    return false;
}

TEST_F(DeviceTest, StopKickWithoutWaitWhileAKickRuns)
{
    g_dev = dev;
    LayerOf(rig)->ops.PumpTx = StopKickFromPump;
    int before = LayerOf(rig)->pumpCalls;
    DevKick(dev);
    EXPECT_EQ(LayerOf(rig)->pumpCalls - before, 1);
    // Without no-wait, on an idle bus: stops at once.
    zvk::VTime t0 = Scheduler::Get().Now();
    EXPECT_EQ(DevStopKick(dev, false), DRV_SUCCESS);
    // The simulated clock has not moved, which proves that the stop did not wait.
    EXPECT_EQ(Scheduler::Get().Now(), t0);
    EXPECT_EQ(dev->kickEnabled, 0);
    DevKickIfAwake(dev);
    EXPECT_EQ(dev->kickEnabled, 1);
}

TEST_F(DeviceTest, ScheduledKickRunsFromItsTimer)
{
    int before = LayerOf(rig)->pumpCalls;
    DevScheduleKick(dev);
    EXPECT_EQ(LayerOf(rig)->pumpCalls, before);
    Scheduler::Get().RunFor(1'000);
    EXPECT_EQ(LayerOf(rig)->pumpCalls, before + 1);
}

TEST_F(DeviceTest, CapabilityFieldsAndBuffers)
{
    // Each value sits at its own bit offset and must come back shifted down: the 5 at bit 6 reads
    // as 5 for field 1. Fields 2 and 15 must read 0 although the word is not zero.
    dev->capabilities = (1u << 20) | (5u << 6) | (3u << 12) | (2u << 10) | 6u | (1u << 9);
    struct {
        uint32_t field, value;
    } cases[] = {{0, 1}, {1, 5}, {9, 3}, {10, 2}, {12, 6}, {14, 1}, {2, 0}, {15, 0}};
    for (auto& c : cases) EXPECT_EQ(DevHwCapability(dev, c.field), c.value) << c.field;
    EXPECT_EQ(DevAntennaMask(dev, 3), 2u);
    EXPECT_EQ(DevAntennaMask(nullptr, 3), 0u);
    EXPECT_EQ(DevMaxAmsduSize(nullptr), 0u);
    // 17 is the sum of the two queue counts below, 1 and 16.
    EXPECT_EQ(DevTxBufferCount(dev), 17u);
    EXPECT_EQ(DevOutQueueCount(dev, 1), 1);
    EXPECT_EQ(DevOutQueueCount(dev, 2), 16);
    uint8_t spec[16];
    DevHwSpecWords(dev, spec);
    EXPECT_EQ(spec[15], rig.firmware.spec[15]);
    DevSetRateByIndex(dev, 12);
    EXPECT_EQ(dev->dataRate, 540000u);
}

TEST_F(DeviceTest, RandomBssidIsLocalAndIndividual)
{
    Scheduler::Get().RunFor(123'457);
    uint8_t a[6], b[6];
    DevMakeRandomBssid(dev, a);
    // One tick is enough: addresses made at neighbouring times must still differ.
    Scheduler::Get().RunFor(1);
    DevMakeRandomBssid(dev, b);
    // In an IEEE 802 address, bit 0 of the first byte marks a group and bit 1 a locally
    // administered address.
    EXPECT_EQ(a[0] & 1, 0);
    EXPECT_EQ(a[0] & 2, 2);
    EXPECT_NE(std::memcmp(a, b, 6), 0);
}

TEST_F(DeviceTest, LedValueIsSentUnlessMarkedLocal)
{
    size_t before = rig.firmware.commands.size();
    dev->ops->SetLed(dev, 0x0100FD00);
    dev->ops->SetLed(dev, 0x0500FF00);
    Scheduler::Get().RunFor(100'000);
    // Two calls may add only one command, and the firmware must end up with the second value.
    ASSERT_EQ(rig.firmware.commands.size(), before + 1);
    EXPECT_EQ(rig.firmware.led, 0x0500FF00u);
    EXPECT_EQ(dev->ledValue, 0x0500FF00u);
}

} // namespace
