/*
 * Drives the simulated air with recording ports and checks who hears a frame, when, and with what
 * link levels, then checks the checksum and element helpers on fixed bytes. Transmit returns the
 * time at which the frame ends but hands nothing to a receiver by itself; delivery happens as the
 * scheduler's virtual clock is run. The air tests therefore transmit, run the scheduler, and only
 * then look at what was heard. They share that one global scheduler, so the fixture resets it
 * around each of them.
 */
#include <gtest/gtest.h>

#include "air.h"
#include "airtest_util.h"

namespace zvair {
namespace {

using test::RecordingPort;

class AirTest : public ::testing::Test {
protected:
    void SetUp() override { zvk::Scheduler::Get().Reset(); }
    void TearDown() override { zvk::Scheduler::Get().Reset(); }
    // A broadcast action frame: a 24-byte management header plus bodyLength filler bytes, without
    // the FCS, which adds 4 bytes on the air.
    static Bytes Frame(size_t bodyLength)
    {
        Bytes f = MgmtHeader(kAction, kBroadcast, {{2, 0, 0, 0, 0, 9}}, kBroadcast);
        f.resize(f.size() + bodyLength, 0xAB);
        return f;
    }
};

TEST_F(AirTest, DeliversOnlyToPortsOnTheSameChannelWithFcsAndLinkLevels)
{
    Air air;
    RecordingPort a, b, c;
    auto pa = air.Attach(&a, "a", 6);
    auto pb = air.Attach(&b, "b", 6);
    auto pc = air.Attach(&c, "c", 11);
    air.SetLink(pa, pb, {-61, -92, 0.0, 0});
    (void)pc;

    Bytes f = Frame(40);
    air.Transmit(pa, f);
    zvk::Scheduler::Get().RunUntilIdle();

    ASSERT_EQ(b.heard.size(), 1u);
    EXPECT_TRUE(c.heard.empty());
    EXPECT_TRUE(a.heard.empty()) << "a transmitter does not hear itself";
    const auto& h = b.heard[0];
    // The receiver gets the FCS too, so 64 bytes sent arrive as 68.
    ASSERT_EQ(h.frame.size(), f.size() + 4);
    EXPECT_TRUE(std::equal(f.begin(), f.end(), h.frame.begin()));
    EXPECT_TRUE(FcsValid(h.frame));
    EXPECT_EQ(h.meta.channel, 6);
    EXPECT_EQ(h.meta.signalDbm, -61);
    EXPECT_EQ(h.meta.noiseDbm, -92);
}

TEST_F(AirTest, DeliveryTimeIsAirtimePlusLinkDelayOnTheVirtualClock)
{
    Air air;
    RecordingPort a, b;
    auto pa = air.Attach(&a, "a", 1);
    auto pb = air.Attach(&b, "b", 1);
    LinkParams slow;
    slow.delayUs = 700;
    air.SetLink(pa, pb, slow);

    zvk::Scheduler::Get().RunFor(5000);
    Bytes f = Frame(96); // 24 + 96 + 4 = 124 bytes: 192 us preamble + 992 us at 1 Mbit/s
    uint64_t end = air.Transmit(pa, f);
    // The returned end, 6184, leaves out the link delay, which belongs to one receiver; b hears
    // the frame at 6884.
    EXPECT_EQ(end, 5000u + 192 + 992);
    zvk::Scheduler::Get().RunUntilIdle();
    ASSERT_EQ(b.heard.size(), 1u);
    EXPECT_EQ(b.heard[0].at, 5000u + 192 + 992 + 700);
    EXPECT_EQ(b.heard[0].meta.startUs, 5000u);
}

TEST_F(AirTest, FramesOnOneChannelTakeTurnsButOtherChannelsDoNotWait)
{
    Air air;
    RecordingPort a, b, c, d;
    auto pa = air.Attach(&a, "a", 1);
    auto pb = air.Attach(&b, "b", 1);
    auto pc = air.Attach(&c, "c", 36);
    air.Attach(&d, "d", 36);
    (void)pb;

    uint64_t first = air.Transmit(pa, Frame(100));
    uint64_t second = air.Transmit(pa, Frame(100));
    uint64_t other = air.Transmit(pc, Frame(100)); // 6 Mbit/s OFDM on 5 GHz
    // Rates count in units of 500 kbit/s, so 2 is 1 Mbit/s and 12 is 6 Mbit/s. The second frame
    // waits for the first although both were queued at time 0.
    EXPECT_EQ(second, first + Air::AirtimeUs(128, 2, 1));
    EXPECT_EQ(other, Air::AirtimeUs(128, 12, 36));
    // Adding 11 before dividing by 12 rounds up: 2048 / 12 becomes 171, so the frame takes 191 us.
    EXPECT_EQ(other, 20u + (128u * 8 * 2 + 11) / 12);
    zvk::Scheduler::Get().RunUntilIdle();
    ASSERT_EQ(b.heard.size(), 2u);
    EXPECT_EQ(b.heard[1].at, second);
    ASSERT_EQ(d.heard.size(), 1u);
}

TEST_F(AirTest, LossIsPerLinkAndRepeatableForASeed)
{
    auto run = [](double loss, uint32_t seed) {
        // The lambda runs several times within one test, so the fixture's reset is not enough to
        // start each run at time 0.
        zvk::Scheduler::Get().Reset();
        Air air;
        air.SetSeed(seed);
        RecordingPort a, b, c;
        auto pa = air.Attach(&a, "a", 3);
        auto pb = air.Attach(&b, "b", 3);
        air.Attach(&c, "c", 3);
        LinkParams lossy;
        lossy.loss = loss;
        air.SetLink(pa, pb, lossy);
        for (int i = 0; i < 200; ++i) air.Transmit(pa, Frame(10));
        zvk::Scheduler::Get().RunUntilIdle();
        EXPECT_EQ(c.heard.size(), 200u) << "the loss of one link leaves the others alone";
        return b.heard.size();
    };
    EXPECT_EQ(run(1.0, 1), 0u);
    EXPECT_EQ(run(0.0, 1), 200u);
    size_t half = run(0.5, 7);
    // Wide bounds around the expected 100; the standard deviation is about 7, so the seed hardly
    // matters.
    EXPECT_GT(half, 60u);
    EXPECT_LT(half, 140u);
    EXPECT_EQ(run(0.5, 7), half);
}

TEST_F(AirTest, AReceiverThatRetunesDuringTheFrameMissesIt)
{
    Air air;
    RecordingPort a, b;
    auto pa = air.Attach(&a, "a", 6);
    auto pb = air.Attach(&b, "b", 6);
    uint64_t end = air.Transmit(pa, Frame(200));
    // Stops halfway through the frame, so the channel changes while it is still on the air.
    zvk::Scheduler::Get().RunFor(end / 2);
    air.SetChannel(pb, 1);
    zvk::Scheduler::Get().RunUntilIdle();
    EXPECT_TRUE(b.heard.empty());

    air.SetChannel(pb, 6);
    air.Transmit(pa, Frame(20));
    zvk::Scheduler::Get().RunUntilIdle();
    EXPECT_EQ(b.heard.size(), 1u);
}

TEST_F(AirTest, DetachedPortsHearNothingAndTheLogKeepsEveryFrame)
{
    Air air;
    RecordingPort a, b;
    auto pa = air.Attach(&a, "a", 6);
    auto pb = air.Attach(&b, "b", 6);
    air.Transmit(pa, Frame(8));
    // Detached after the transmission but before the clock runs, so delivery is still pending.
    air.Detach(pb);
    zvk::Scheduler::Get().RunUntilIdle();
    EXPECT_TRUE(b.heard.empty());
    ASSERT_EQ(air.Log().size(), 1u);
    EXPECT_EQ(air.Log()[0].from, pa);
    EXPECT_EQ(air.Log()[0].channel, 6);
}

TEST(FrameHelpers, Crc32MatchesTheStandardCheckValue)
{
    const char* s = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(s), 9), 0xCBF43926u);
    Bytes f{1, 2, 3};
    AppendFcs(f);
    EXPECT_TRUE(FcsValid(f));
    f[1] ^= 1;
    EXPECT_FALSE(FcsValid(f));
}

TEST(FrameHelpers, ElementWalkStopsAtAnElementThatDoesNotFit)
{
    // The third element claims 9 bytes but only 1 remains, so the walk keeps the first two and
    // drops it.
    Bytes f{0, 3, 'a', 'b', 'c', 1, 2, 0x82, 0x84, 3, 9, 1};
    auto els = ParseElements(f, 0);
    ASSERT_EQ(els.size(), 2u);
    EXPECT_EQ(els[1].id, 1);
    EXPECT_FALSE(FindElement(f, 0, 3).has_value());
}

} // namespace
} // namespace zvair
