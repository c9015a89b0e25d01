/*
 * Checks which words a LED state change sends to the device, and how dialog tokens and action
 * frame headers are made. The LED tests share a fixture whose context is bound to a QuietDevice.
 * LedSetState picks from the context's word table and compares with the state it remembers there,
 * and what it sends piles up in dev.leds, which tests clear between steps. The MAC utility tests
 * make a context of their own.
 */
#include <gtest/gtest.h>

#include "sta_test_util.h"
#include "staled.h"
#include "stamac.h"

namespace sta {
namespace {

using test::QuietDevice;

class Leds : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = StaContextCreate(test::QuietPort(&dev));
        // Each word tells its group and position: index 2 holds 0x1002 and index 14 holds 0x2002.
        for (uint32_t i = 0; i < 24; ++i) ctx->ledWords[i] = (i < 12 ? 0x1000u : 0x2000u) + i % 12;
    }
    QuietDevice dev;
    std::unique_ptr<StaContext> ctx;
};

TEST_F(Leds, EachStateSendsItsTwoWordsOnce)
{
    struct Case {
        uint8_t state;
        int word; // position within a group of twelve, -1: nothing sent
    };
    const Case cases[] = {{0, 1}, {1, 0}, {2, 2}, {3, -1}, {4, -1}, {5, 3}, {6, 4}, {7, 5},
                          {8, 10}, {9, 11}, {10, 8}, {11, 9}, {12, 6}, {13, 7}, {14, -1}};
    for (const auto& c : cases) {
        // A new context has no memory of the previous case, so only the second LedSetState below
        // is a repeat.
        SetUp();
        LedSetState(ctx.get(), c.state);
        LedSetState(ctx.get(), c.state);
        if (c.word < 0) {
            EXPECT_TRUE(dev.leds.empty()) << int(c.state);
        } else {
            EXPECT_EQ(dev.leds, (std::vector<uint32_t>{0x1000u + c.word, 0x2000u + c.word})) << int(c.state);
        }
        dev.leds.clear();
    }
}

TEST_F(Leds, AnUnsendableStateStillReplacesTheRememberedOne)
{
    LedSetState(ctx.get(), 1);
    // State 3 sends nothing but displaces 1, so the next call sends its pair again: 2 + 0 + 2 = 4
    // words.
    LedSetState(ctx.get(), 3);
    LedSetState(ctx.get(), 1);
    EXPECT_EQ(dev.leds.size(), 4u);
}

TEST_F(Leds, RadioOffShowsPowerOffOnlyWhenConfigured)
{
    ctx->radioOn = false;
    ctx->ledOffAfterRadioOff = 1;
    // State 2 is shown as power off, word 1 of each group; state 5 then maps to the same and
    // counts as a repeat.
    LedSetState(ctx.get(), 2);
    EXPECT_EQ(dev.leds, (std::vector<uint32_t>{0x1001, 0x2001}));
    dev.leds.clear();
    LedSetState(ctx.get(), 5);
    EXPECT_TRUE(dev.leds.empty()) << "still power off";
    ctx->ledOffAfterRadioOff = 0;
    LedSetState(ctx.get(), 2);
    EXPECT_EQ(dev.leds, (std::vector<uint32_t>{0x1002, 0x2002}));
}

TEST_F(Leds, TwoAdaptersDoNotSuppressEachOther)
{
    QuietDevice other;
    auto second = StaContextCreate(test::QuietPort(&other));
    LedSetState(ctx.get(), 2);
    LedSetState(second.get(), 2);
    EXPECT_EQ(dev.leds.size(), 2u);
    EXPECT_EQ(other.leds.size(), 2u);
}

TEST_F(Leds, LinkStatePicksTheLed)
{
    const std::pair<uint16_t, uint8_t> cases[] = {{6, 5}, {10, 6}, {12, 7}, {0, 1}, {5, 1}};
    for (auto [state, led] : cases) {
        ctx->connState = state;
        EXPECT_EQ(LedStateForLink(ctx.get()), led) << state;
    }
}

TEST(MacUtilities, DialogTokensRunFrom1To255AndSkip0)
{
    QuietDevice d;
    auto ctx = StaContextCreate(test::QuietPort(&d));
    for (int i = 1; i <= 255; ++i) ASSERT_EQ(MacNextDialogToken(ctx.get()), i);
    EXPECT_EQ(MacNextDialogToken(ctx.get()), 1);
}

TEST(MacUtilities, ActionHeaderInTheDeviceLayout)
{
    QuietDevice d;
    auto ctx = StaContextCreate(test::QuietPort(&d));
    const uint8_t own[6] = {0x02, 0x5A, 0x1B, 1, 2, 3}, peer[6] = {2, 0, 0, 0, 0, 7};
    std::memcpy(ctx->ownAddress, own, 6);
    uint8_t f[40];
    MacBuildActionHeaderTo(ctx.get(), f, 3, 0, peer);
    EXPECT_EQ(f[2], 0xD0);
    EXPECT_EQ(std::memcmp(f + 6, peer, 6), 0);
    EXPECT_EQ(std::memcmp(f + 12, own, 6), 0);
    EXPECT_EQ(std::memcmp(f + 18, peer, 6), 0);
    EXPECT_EQ(f[32], 3);
    EXPECT_EQ(f[33], 0);
    // The sequence number lies above the four fragment bits, so a step of one adds 16.
    const uint16_t first = static_cast<uint16_t>(f[24] | f[25] << 8);
    MacBuildActionHeader(ctx.get(), f, 1, 2);
    const uint16_t second = static_cast<uint16_t>(f[24] | f[25] << 8);
    EXPECT_EQ(second, first + 16) << "sequence numbers advance by one";
    EXPECT_EQ(std::memcmp(f + 6, ctx->currentBssid, 6), 0);
}

} // namespace
} // namespace sta
