#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stareorder.h"

namespace sta {
namespace {

// Frames are numbered handles: seq * 16 + fragment + 1, so that a delivered
// or dropped handle names the frame it was.
void* Handle(uint32_t seq, uint32_t frag) { return reinterpret_cast<void*>(static_cast<uintptr_t>(seq * 16 + frag + 1)); }
uint32_t SeqOf(void* h) { return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(h) - 1) / 16); }
uint32_t FragOf(void* h) { return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(h) - 1) % 16); }

class Sink : public BaSink {
public:
    void Deliver(void* const* fragments, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(FragOf(fragments[i]), i) << "fragments out of order";
            EXPECT_EQ(SeqOf(fragments[i]), SeqOf(fragments[0])) << "fragments of two MSDUs mixed";
        }
        delivered.push_back(SeqOf(fragments[0]));
        fragmentsDelivered += count;
    }
    void Drop(void* frame) override { dropped.push_back(SeqOf(frame)); }
    void ArmTimer() override { ++arms; }
    void CancelTimer() override {}

    std::vector<uint32_t> delivered, dropped;
    uint32_t fragmentsDelivered = 0;
    int arms = 0;
};

class Reorder : public ::testing::Test {
protected:
    void SetUp() override { BaWindowInit(w); }
    void Frame(uint32_t seq, uint8_t frag = 0, bool more = false)
    {
        BaWindowFrame(w, sink, static_cast<uint16_t>(seq % 4096), frag, more, Handle(seq % 4096, frag));
    }
    // A fresh window fed with whole frames in the given order.
    void Replay(const std::vector<uint32_t>& arrivals)
    {
        BaWindowInit(w);
        sink = Sink{};
        for (uint32_t s : arrivals)
            Frame(s);
    }
    BaWindow w;
    Sink sink;
};

using Seqs = std::vector<uint32_t>;

TEST_F(Reorder, ArrivalOrdersAgainstTheWindow)
{
    struct Case {
        std::string name;
        Seqs arrivals;
        Seqs delivered; // before any flush
        Seqs dropped;
        uint32_t winStart;
    };
    const Case cases[] = {
        {"in order", {100, 101, 102, 103}, {100, 101, 102, 103}, {}, 104},
        {"a hole holds what follows until it fills", {10, 12, 13, 11}, {10, 11, 12, 13}, {}, 14},
        {"duplicates are dropped once held or delivered", {0, 2, 2, 0, 1}, {0, 1, 2}, {2, 0}, 3},
        {"across the wrap", {4090, 4092, 4091, 5, 4093, 4094, 4095, 0, 1, 2, 3, 4},
         {4090, 4091, 4092, 4093, 4094, 4095, 0, 1, 2, 3, 4, 5}, {}, 6},
        {"winStart 4091, seq 5 waits in slot 10", {4090, 5}, {4090}, {}, 4091},
        {"behind the window, also across the wrap", {3, 4095, 2052, 4}, {3, 4}, {4095, 2052}, 5},
        // 64 ahead: slot 0 (the hole at 1) leaves, the frame takes slot 63.
        {"seq start+64 moves the window by one", {0, 2, 65}, {0, 2}, {}, 3},
        // 100 ahead of 1: the window moves by 37; 2 and 37 leave past the hole
        // at 1, then 38 is at the start.
        {"seq start+100 moves the window by 37", {0, 2, 37, 38, 101}, {0, 2, 37, 38}, {}, 39},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Replay(c.arrivals);
        EXPECT_EQ(sink.delivered, c.delivered);
        EXPECT_EQ(sink.dropped, c.dropped);
        EXPECT_EQ(w.winStart, c.winStart);
    }
}

TEST_F(Reorder, ABarMovesTheWindowAndReleasesInOrderOnce)
{
    struct Case {
        std::string name;
        Seqs arrivals;
        uint32_t bar;
        Seqs delivered;
        uint32_t winStart;
    };
    const Case cases[] = {
        {"a BAR at the start releases nothing past the hole", {0, 2, 3, 5}, 1, {0}, 1},
        {"a BAR past a hole releases everything before it and the run after", {0, 2, 3, 5}, 2, {0, 2, 3}, 4},
        {"a BAR far ahead empties the window", {0, 2, 3, 5}, 500, {0, 2, 3, 5}, 500},
        {"an old BAR moves nothing", {10, 12}, 5, {10}, 11},
        {"a BAR across the wrap", {4094, 4095, 1}, 2, {4094, 4095, 1}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Replay(c.arrivals);
        BaWindowBar(w, sink, static_cast<uint16_t>(c.bar));
        EXPECT_EQ(sink.delivered, c.delivered);
        EXPECT_EQ(w.winStart, c.winStart);
        // The same BAR again releases nothing more.
        BaWindowBar(w, sink, static_cast<uint16_t>(c.bar));
        EXPECT_EQ(sink.delivered, c.delivered);
        EXPECT_TRUE(sink.dropped.empty());
    }
}

TEST_F(Reorder, TheTimerFlushesInOrderOnceAndUnsetsTheStart)
{
    Frame(20);
    Frame(22);
    Frame(24);
    EXPECT_EQ(sink.delivered, Seqs({20}));
    EXPECT_EQ(w.reorderTimerArmed, 1);
    EXPECT_EQ(sink.arms, 1); // armed once while frames wait
    BaWindowTimeout(w, sink);
    EXPECT_EQ(sink.delivered, Seqs({20, 22, 24}));
    EXPECT_EQ(w.winStart, kBaSeqUnset);
    BaWindowTimeout(w, sink); // a late second expiry finds nothing
    EXPECT_EQ(sink.delivered, Seqs({20, 22, 24}));
    // The next frame sets a new start, even one "behind" the old window.
    Frame(21);
    EXPECT_EQ(sink.delivered, Seqs({20, 22, 24, 21}));
    EXPECT_TRUE(sink.dropped.empty());
}

TEST_F(Reorder, FragmentsLeaveAsOneWholeMsdu)
{
    Frame(7, 0, true);
    Frame(8); // waits behind the incomplete MSDU 7
    Frame(7, 2, false);
    Frame(7, 0, true); // a retried fragment is dropped, not joined twice
    EXPECT_TRUE(sink.delivered.empty());
    Frame(7, 1, true);
    EXPECT_EQ(sink.delivered, Seqs({7, 8}));
    EXPECT_EQ(sink.fragmentsDelivered, 4u); // three of 7, one of 8
    EXPECT_EQ(sink.dropped, Seqs({7}));
    EXPECT_EQ(w.counters.duplicates, 1u);
}

TEST_F(Reorder, IncompleteMsdusAreDroppedWholeWhenTheWindowPassesThem)
{
    Frame(0, 0, true);
    Frame(0, 1, true); // the last fragment never comes
    Frame(1);
    BaWindowBar(w, sink, 2);
    EXPECT_EQ(sink.delivered, Seqs({1}));
    EXPECT_EQ(sink.dropped, Seqs({0, 0})); // both held fragments back, once each
    EXPECT_EQ(w.counters.incomplete, 1u);
}

TEST_F(Reorder, TeardownDeliversOrDropsEverythingHeld)
{
    for (bool deliver : {true, false}) {
        SCOPED_TRACE(deliver);
        BaWindowInit(w);
        sink = Sink{};
        Frame(0);
        Frame(2);
        Frame(3, 0, true);
        BaWindowTeardown(w, sink, deliver);
        EXPECT_EQ(sink.delivered, deliver ? Seqs({0, 2}) : Seqs({0}));
        EXPECT_EQ(sink.dropped, deliver ? Seqs({3}) : Seqs({2, 3}));
        EXPECT_EQ(w.reorderTimerArmed, 0);
        EXPECT_EQ(w.winStart, kBaSeqUnset);
    }
}

// Every buffer that enters the window leaves it exactly once, whatever the
// order of frames, BARs and expiries.
TEST_F(Reorder, EveryBufferLeavesExactlyOnce)
{
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1103515245u + 12345u, (state >> 8); };
    uint32_t in = 0;
    for (int i = 0; i < 20000; ++i) {
        uint32_t r = next() % 100;
        uint32_t base = (static_cast<uint32_t>(i) / 3) % 4096;
        if (r < 85) {
            uint32_t seq = (base + next() % 80) % 4096;
            uint8_t frag = static_cast<uint8_t>(next() % 3);
            BaWindowFrame(w, sink, static_cast<uint16_t>(seq), frag, next() % 2, Handle(seq, frag));
            ++in;
        } else if (r < 95) {
            BaWindowBar(w, sink, static_cast<uint16_t>((base + next() % 100) % 4096));
        } else {
            BaWindowTimeout(w, sink);
        }
    }
    BaWindowTeardown(w, sink, true);
    EXPECT_EQ(sink.fragmentsDelivered + sink.dropped.size(), in);
}

} // namespace
} // namespace sta
