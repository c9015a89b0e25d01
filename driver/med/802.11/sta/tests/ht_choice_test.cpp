// The station's HT link choices (width, extension offset, guard interval),
// its spatial-multiplexing power save, the HT capabilities it offers, and the
// dispatch of received action frames.
#include <gtest/gtest.h>

#include "sta_test_util.h"
#include "stamac.h"
#include "stamlme.h"

namespace sta {
namespace {

using test::Bytes;

// The tests replace two routines of a quiet device's port with recorders, set the link choices or
// a network entry by hand, call one station function, and then compare the state it left with the
// commands and management frames it sent. Tests that need no such record use the quiet device
// directly. Received action frames go in through StaRxMgmtFrame, so those tests cover the dispatch
// as well as the handler. A context keeps a pointer to its device, so the device is declared first
// and destroyed last.
struct Logged {
    test::QuietDevice quiet;
    std::vector<std::pair<uint16_t, uint32_t>> commands;
    std::vector<Bytes> frames;
    bool framesFree = true;
};

std::unique_ptr<StaContext> MakeLogged(Logged* d)
{
    auto ctx = test::MakeContext(&d->quiet);
    ctx->port.device = d;
    // The quiet port's routines read the device as a QuietDevice: it is the
    // first member, so the same pointer serves both.
    ctx->port.Command = [](void* dev, uint16_t code, uint32_t arg) {
        static_cast<Logged*>(dev)->commands.emplace_back(code, arg);
    };
    ctx->port.SendMgmtFrame = [](void* dev, const uint8_t* f, size_t n) {
        auto* self = static_cast<Logged*>(dev);
        // A refused frame is not recorded, so frames holds just those the port accepted.
        if (!self->framesFree) return false;
        self->frames.emplace_back(f, f + n);
        return true;
    };
    return ctx;
}

// Changes only entries already in the channel list; a channel that is not listed is silently left
// out.
void SetChannelFlags(StaContext* ctx, uint8_t channel, uint8_t flags)
{
    for (auto& e : ctx->channelList)
        if (e.channel == channel) e.flags = flags;
}

TEST(HtChoice, WidthOffsetAndGuardIntervalForTheNetworkJoined)
{
    // In the requests, -1 leaves the width automatic, 2 leaves the extension offset to the network
    // and 3 leaves the guard interval automatic. Widths are 2 for 20 MHz and 4 for 40 MHz; guard
    // intervals are 1 for long and 2 for short.
    struct Case {
        const char* name;
        bool channel40;
        int32_t widthRequested;
        int32_t extRequested;
        uint16_t bssHtCap;
        uint16_t bssCapability;
        uint8_t fortyAllowed;
        uint8_t opSubset1;
        uint32_t giRequested;
        int32_t width, ext;
        int gi; // -1: no 0x0124 sent, guard interval left as it was
    };
    // An automatic guard interval follows the network's bit for the width chosen: 0x0020 at 20
    // MHz, 0x0040 at 40 MHz. With 0x0062 both widths give short; with 0x0002 at 40 MHz it is long.
    // An automatic offset is the low two bits of opSubset1, so 0x03 gives 3, while a requested 1
    // wins over it. The fixed 40 MHz row shows that such a request holds even though the network
    // offers no 40 MHz.
    const Case cases[] = {
        {"automatic width, 40-capable network allowing 40", true, -1, 2, 0x0062, 0x0001, 1, 0x03, 3, 4, 3, 2},
        {"automatic width, network not allowing 40", true, -1, 2, 0x0062, 0x0001, 0, 0x01, 3, 2, 1, 2},
        {"automatic width, ad hoc network needs no allowance", true, -1, 2, 0x0002, 0x0002, 0, 0x01, 3, 4, 1, 1},
        {"channel without 40 MHz", false, -1, 2, 0x0062, 0x0001, 1, 0x03, 3, 2, 3, 2},
        {"fixed 40 MHz request", true, 4, 1, 0x0000, 0x0001, 0, 0x03, 3, 4, 1, 1},
        {"fixed 20 MHz request, short interval at 20", true, 2, 1, 0x0020, 0x0001, 1, 0x03, 3, 2, 1, 2},
        {"long interval forced by the setting", true, -1, 2, 0x0062, 0x0001, 1, 0x01, 1, 4, 1, -1},
        {"short interval forced by the setting", true, -1, 2, 0x0002, 0x0001, 1, 0x01, 2, 4, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Logged d;
        auto ctx = MakeLogged(&d);
        // The two values differ only in 0x20, the flag that lets the channel carry 40 MHz.
        SetChannelFlags(ctx.get(), 6, c.channel40 ? 0x3C : 0x1C);
        *ctx->ht = Dot11HtChoice{c.widthRequested, 2, c.extRequested, 1, c.giRequested, c.giRequested, 3, 3};
        BssEntry e{};
        // A nonzero kind marks the entry as an HT network; left at zero, the call would change
        // nothing, as the next test checks.
        e.htKind = 1;
        e.htCapInfo = c.bssHtCap;
        e.capability = c.bssCapability;
        e.fortyAllowed = c.fortyAllowed;
        e.htOpSubset1 = c.opSubset1;
        BssSlot slot{};
        slot.entry = &e;
        StaChooseChannelWidth(ctx.get(), &slot, 6, 0);
        EXPECT_EQ(StaGetChannelWidth(ctx.get()), c.width);
        EXPECT_EQ(StaGetExtChannelOffset(ctx.get()), c.ext);
        if (c.gi < 0) {
            EXPECT_TRUE(d.commands.empty());
            // Requested and in-use intervals start out equal, so a forced setting has nothing to
            // send and the value must simply survive the call.
            EXPECT_EQ(ctx->ht->giInUse, c.giRequested);
        } else {
            // ASSERT, because the lines below index the first command.
            ASSERT_EQ(d.commands.size(), 1u);
            EXPECT_EQ(d.commands[0].first, 0x0124);
            EXPECT_EQ(d.commands[0].second, static_cast<uint32_t>(c.gi));
            EXPECT_EQ(ctx->ht->giInUse, static_cast<uint32_t>(c.gi));
        }
    }
}

TEST(HtChoice, ANetworkWithoutHtChangesNothing)
{
    Logged d;
    auto ctx = MakeLogged(&d);
    *ctx->ht = Dot11HtChoice{-1, 4, 2, 3, 3, 3, 3, 3};
    // A zeroed entry has no HT kind. The choices in use start at 4 and 3, so that a reset to zero
    // or to 20 MHz would show.
    BssEntry e{};
    BssSlot slot{};
    slot.entry = &e;
    StaChooseChannelWidth(ctx.get(), &slot, 6, 0);
    EXPECT_EQ(ctx->ht->widthInUse, 4);
    EXPECT_EQ(ctx->ht->extOffsetInUse, 3);
    EXPECT_TRUE(d.commands.empty());
}

TEST(HtChoice, ANetworkTheStationStartsTakesTheOffsetByChannel)
{
    struct Case {
        uint8_t channel, band;
        int32_t ext;
    };
    // Without a network to copy from, the channel decides: 1 puts the extension above, 3 below. In
    // band 0 the change comes between channels 7 and 8; in band 1 the channels pair up, so 36
    // extends upward to 40 and 40 back down to 36.
    const Case cases[] = {{1, 0, 1}, {7, 0, 1}, {8, 0, 3}, {11, 0, 3}, {36, 1, 1}, {40, 1, 3}, {149, 1, 1}, {153, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.channel));
        Logged d;
        auto ctx = MakeLogged(&d);
        SetChannelFlags(ctx.get(), c.channel, 0x3D);
        *ctx->ht = Dot11HtChoice{-1, 2, 2, 0, 3, 3, 3, 3};
        ctx->hwCap[5] = 1; // short interval at 40 MHz
        // The null slot stands for a network that the station starts itself.
        StaChooseChannelWidth(ctx.get(), nullptr, c.channel, c.band);
        EXPECT_EQ(ctx->ht->widthInUse, 4);
        EXPECT_EQ(ctx->ht->extOffsetInUse, c.ext);
        EXPECT_EQ(ctx->ht->giInUse, 2u);
    }
}

TEST(HtChoice, RateStatisticsStartByWidthAndGuardInterval)
{
    struct Case {
        uint8_t htKind, htEnabled;
        int32_t width;
        uint32_t gi;
        uint32_t base;
    };
    // Rates are in units of 100 bit/s, so 3000000 is 300 Mb/s. A width of -1 counts as 40 MHz.
    // With HT disabled the start is 54 Mb/s, although the entry is an HT one and lists no rates.
    const Case cases[] = {
        {1, 1, 4, 2, 3000000}, {1, 1, 4, 1, 2700000}, {1, 1, -1, 2, 3000000},
        {1, 1, 2, 2, 1445000}, {1, 1, 2, 1, 1300000}, {1, 0, 4, 2, 540000},
    };
    for (const Case& c : cases) {
        test::QuietDevice q;
        auto ctx = test::MakeContext(&q);
        ctx->htEnabled = c.htEnabled;
        ctx->ht->widthInUse = c.width;
        ctx->ht->giInUse = c.gi;
        BssEntry e{};
        e.htKind = c.htKind;
        EXPECT_EQ(RateStatsBase(ctx.get(), &e), c.base) << c.width << " " << c.gi;
    }
    test::QuietDevice q;
    auto ctx = test::MakeContext(&q);
    BssEntry cck{};
    cck.rateCount = 4;
    // The top bit only marks a basic rate: 0x96 & 0x7F is 22, in steps of 500 kb/s, which makes 11
    // Mb/s or 110000.
    const uint8_t b[4] = {0x82, 0x84, 0x8B, 0x96};
    std::memcpy(cck.rates, b, 4);
    EXPECT_EQ(RateStatsBase(ctx.get(), &cck), 110000u);
}

TEST(HtChoice, CapabilityFieldFromTheDeviceAndTheChoicesInUse)
{
    struct Case {
        const char* name;
        uint8_t cap[16];
        int32_t width;
        uint32_t gi;
        uint8_t linkMode;
        uint16_t info;
        uint8_t fortyUsed;
    };
    // Bits 2 and 3 carry SM power save: link mode 0 gives 3 (0x000C), mode 1 gives 0 and mode 2
    // gives 1 (0x0004). The second row adds 0x0001, 0x0010, 0x0080, 0x0200 and 0x0800 to 0x000C,
    // which makes 0x0A9D. With the short interval in use both of its bits, 0x0060, are offered,
    // even at a width of 20 MHz.
    const Case cases[] = {
        {"nothing offered, SM power save off", {}, 2, 1, 0, 0x000C, 0},
        {"LDPC, greenfield, STBC and the long A-MSDU", {1, 0, 0, 1, 0, 0, 1, 2, 0, 0, 0, 1}, 2, 1, 0, 0x0A9D, 0},
        {"40 MHz offered only while in use", {0, 4}, 4, 1, 0, 0x000E, 1},
        {"40 MHz capable device at 20 MHz", {0, 4}, 2, 1, 0, 0x000C, 0},
        {"short intervals only with the short one in use", {0, 0, 0, 0, 1, 1}, 2, 2, 0, 0x006C, 0},
        {"short intervals not in use", {0, 0, 0, 0, 1, 1}, 2, 1, 0, 0x000C, 0},
        {"static SM power save", {}, 2, 1, 1, 0x0000, 0},
        {"dynamic SM power save", {}, 2, 1, 2, 0x0004, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::QuietDevice q;
        auto ctx = test::MakeContext(&q);
        std::memcpy(ctx->hwCap, c.cap, 16);
        ctx->ht->widthInUse = c.width;
        ctx->ht->giInUse = c.gi;
        *ctx->linkModeRequest = c.linkMode;
        ctx->ampduFactor = 2;
        ctx->ampduDensity = 5;
        // Starts at the opposite of the expected value, so the builder has to write it both when
        // it sets and when it clears it.
        ctx->fortyUsed = 1 - c.fortyUsed;
        uint8_t body[26];
        HtBuildCapabilities(ctx.get(), body);
        EXPECT_EQ(body[0] | body[1] << 8, c.info);
        // The A-MPDU byte holds the factor in its low two bits and the density above them: 2 | 5
        // << 2 is 0x16.
        EXPECT_EQ(body[2], 2 | 5 << 2);
        EXPECT_EQ(0, std::memcmp(body + 3, ctx->hwMcs, 16));
        EXPECT_EQ(ctx->fortyUsed, c.fortyUsed);
    }
}

TEST(SmPowerSave, StepsByStateAndEvent)
{
    struct Step {
        uint8_t event;
        uint8_t state;               // after the step
        std::vector<uint8_t> sm;     // 0x0128 arguments sent by the step
        std::vector<Bytes> frames;   // action bodies sent by the step
    };
    struct Case {
        const char* name;
        bool associated;
        std::vector<Step> steps;
    };
    // Events 1 and 2 ask for static and dynamic, 3 is a beacon and 5 turns power save off. While
    // idle, the device command goes out at once and no frame is sent. While associated, the action
    // frame goes first and state 4 waits for two beacons before the command; turning it off from
    // state 1 sends both in one step.
    const Case cases[] = {
        {"static while idle, then off", false, {{1, 1, {0}, {}}, {5, 0, {3}, {}}}},
        {"dynamic while idle, then off", false, {{2, 2, {1}, {}}, {5, 0, {3}, {}}}},
        {"beacon tick in state 0 does nothing", false, {{3, 0, {}, {}}}},
        {"static while associated: the second beacon applies it", true,
         {{1, 4, {}, {{7, 1, 1, 0}}}, {3, 4, {}, {}}, {3, 1, {0}, {}}, {5, 0, {3}, {{7, 1, 0, 0}}}}},
        {"dynamic while associated", true, {{2, 4, {}, {{7, 1, 1, 1}}}, {3, 4, {}, {}}, {3, 2, {1}, {}}}},
        {"disable in state 0 and a second request in state 4 do nothing", true,
         {{5, 0, {}, {}}, {1, 4, {}, {{7, 1, 1, 0}}}, {2, 4, {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Logged d;
        auto ctx = MakeLogged(&d);
        const uint8_t bssid[6] = {0x02, 0, 0, 0, 0, 9};
        std::memcpy(ctx->currentBssid, bssid, 6);
        ctx->connState = c.associated ? kStateAssociated : kStateIdle;
        for (const Step& s : c.steps) {
            // The context keeps its state from step to step, but the records must cover a single
            // step.
            d.commands.clear();
            d.frames.clear();
            EXPECT_EQ(StaSmPowerSaveStep(ctx.get(), s.event), 0u);
            EXPECT_EQ(ctx->smPs.state, s.state) << "event " << int(s.event);
            std::vector<uint8_t> sm;
            for (auto& [code, arg] : d.commands) {
                EXPECT_EQ(code, 0x0128);
                sm.push_back(static_cast<uint8_t>(arg));
            }
            EXPECT_EQ(sm, s.sm) << "event " << int(s.event);
            ASSERT_EQ(d.frames.size(), s.frames.size()) << "event " << int(s.event);
            for (size_t i = 0; i < d.frames.size(); ++i) {
                const Bytes& f = d.frames[i];
                ASSERT_EQ(f.size(), kDevHeader + 4);
                EXPECT_EQ(f[2], 0xD0) << "an action frame";
                EXPECT_EQ(0, std::memcmp(&f[6], bssid, 6));
                EXPECT_EQ(Bytes(f.begin() + kDevHeader, f.end()), s.frames[i]);
            }
        }
    }
}

TEST(SmPowerSave, SendAnswersWhatStoppedIt)
{
    Logged d;
    auto ctx = MakeLogged(&d);
    const uint8_t peer[6] = {0x02, 0, 0, 0, 0, 9};
    // Answer 4 means a missing context or address, 1 a frame that the port would not take, and 0 a
    // frame sent.
    EXPECT_EQ(StaSendSmPowerSave(nullptr, peer, 1, 0), 4u);
    EXPECT_EQ(StaSendSmPowerSave(ctx.get(), nullptr, 1, 0), 4u);
    d.framesFree = false;
    EXPECT_EQ(StaSendSmPowerSave(ctx.get(), peer, 1, 0), 1u);
    d.framesFree = true;
    EXPECT_EQ(StaSendSmPowerSave(ctx.get(), peer, 1, 0), 0u);
}

Bytes ActionFrame(const uint8_t from[6], std::initializer_list<uint8_t> body)
{
    Bytes f(kDevHeader, 0);
    f[2] = 0xD0;
    std::memcpy(&f[12], from, 6);
    std::memcpy(&f[18], from, 6);
    f.insert(f.end(), body);
    // Only the low length byte is written, so the body must stay below 256 bytes.
    f[0] = static_cast<uint8_t>(f.size() - kDevHeader);
    return f;
}

TEST(Actions, TheNetworksSmPowerSaveReachesItsEntry)
{
    struct Case {
        uint8_t enabled, mode;
        uint16_t bits;
    };
    // When enabled is 0 the mode is ignored and the field becomes 3; otherwise mode 1 gives 1 and
    // mode 0 gives 0.
    const Case cases[] = {{0, 0, 3}, {0, 1, 3}, {1, 1, 1}, {1, 0, 0}};
    for (const Case& c : cases) {
        test::QuietDevice q;
        auto ctx = test::MakeContext(&q);
        test::Frame beacon;
        StaOnBeacon(ctx.get(), beacon.Build().data(), beacon.Build().size(), 1, -40);
        ASSERT_EQ(ctx->slotCount, 1);
        BssEntry* e = ctx->slots[0].entry;
        // The SM bits start clear and others are set, so damage to a neighbouring bit shows. {0,
        // 0} gives 0x01FF and {1, 1} gives 0x01F7; {1, 0} leaves the value as it was, so there
        // only the peer refresh proves that the frame was handled.
        e->htCapInfo = 0x01F3;
        // Static, because the port hook is a lambda without captures; it has to be cleared for
        // each case.
        static const BssEntry* refreshed;
        static uint8_t refreshedAddress[6];
        refreshed = nullptr;
        ctx->port.RefreshPeer = [](void*, const uint8_t* address, const BssEntry* entry) {
            refreshed = entry;
            std::memcpy(refreshedAddress, address, 6);
        };
        const Bytes f = ActionFrame(beacon.bssid, {7, 1, c.enabled, c.mode});
        StaRxMgmtFrame(ctx.get(), f.data(), f.size(), 1, -40);
        EXPECT_EQ(e->htCapInfo, (0x01F3 & ~0x000C) | c.bits << 2) << int(c.enabled) << int(c.mode);
        EXPECT_EQ(ctx->actionFramesDropped, 0u);
        EXPECT_EQ(refreshed, e) << "the peer learns the new setting";
        EXPECT_EQ(0, std::memcmp(refreshedAddress, beacon.bssid, 6));
    }
}

// The table handler gets no pointer to the test, so the count is a global, reset before each
// frame.
int gCalls;
void CountCall(StaContext*, const uint8_t*, size_t) { ++gCalls; }

TEST(Actions, DispatchedByCategoryAndActionOrDroppedAndCounted)
{
    struct Case {
        Bytes body;
        bool handled;
    };
    const Case cases[] = {
        {{3, 0, 1, 2}, true},  // the handler set below
        {{3, 1}, false},       // no handler for this action
        {{3, 5}, false},       // action beyond the table
        {{8, 0}, false},       // category beyond the table
        {{127, 0, 0, 0}, false},
        {{3}, false},          // too short for an action
        {{}, false},
    };
    const uint8_t from[6] = {0x02, 0, 0, 0, 0, 7};
    for (const Case& c : cases) {
        test::QuietDevice q;
        auto ctx = test::MakeContext(&q);
        // The table is flat, one row of actions per category. An action number past its row must
        // be refused before indexing, or it would land in another category's row.
        ctx->actionTable[3 * kActionsPerCategory + 0] = CountCall;
        gCalls = 0;
        Bytes f(kDevHeader, 0);
        f[2] = 0xD0;
        std::memcpy(&f[18], from, 6);
        f.insert(f.end(), c.body.begin(), c.body.end());
        StaRxMgmtFrame(ctx.get(), f.data(), f.size(), 1, -40);
        EXPECT_EQ(gCalls, c.handled ? 1 : 0) << c.body.size();
        // A frame is either handled or counted as dropped, never both; the fresh context makes the
        // count exactly 0 or 1.
        EXPECT_EQ(ctx->actionFramesDropped, c.handled ? 0u : 1u) << c.body.size();
    }
}

} // namespace
} // namespace sta
