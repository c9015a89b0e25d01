/*
 * Checks the tick-driven timer list and the ring of logged events, each against a fresh test
 * world. A timer is linked at the head when started and counted down once a tick; a one-shot
 * leaves the list before its callback, while a periodic one stays until stopped. One shared
 * callback notes the tick it ran in and can then restart, stop or free timers, which tries changes
 * to the list during the walk. The event tests fill the ring past its end and read it out as one
 * block.
 */
#include "aptimer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "apfixture.h"

namespace {

using ::testing::ElementsAre;

// The timer is part of the probe, and the probe is also passed as the callback argument. It must
// outlive its place in the list, or be stopped before it is freed.
struct Probe {
    ApTimer timer{};
    std::vector<uint32_t> firedAt;
    // Starts at a value that is not 0, so the check for an unlinked timer cannot pass unless the
    // callback ran.
    uint32_t linkedSeenInCallback = 99;
    // What the callback does besides recording.
    enum Action { None, RestartSelf, StopSelf, StopOther, FreeOther } action = None;
    Probe* other = nullptr;
    // Points at the owner, not the probe, so the callback can destroy the probe and leave the
    // owner null for the test to see.
    std::unique_ptr<Probe>* owned = nullptr;
};

void Record(ApContext* ctx, void* arg)
{
    auto* p = static_cast<Probe*>(arg);
    // Recorded before the action, so the tick is kept whatever the action does to the list.
    p->firedAt.push_back(ctx->timers.tickCount);
    p->linkedSeenInCallback = p->timer.linked;
    switch (p->action) {
    case Probe::RestartSelf:
        ApTimerStart(ctx, &p->timer, 1, Record, p, 3);
        break;
    case Probe::StopSelf:
        ApTimerStop(ctx, &p->timer);
        break;
    case Probe::StopOther:
        ApTimerStop(ctx, &p->other->timer);
        break;
    case Probe::FreeOther:
        // Stop comes first: a record freed while linked would leave its neighbours pointing at
        // freed memory.
        ApTimerStop(ctx, &(*p->owned)->timer);
        p->owned->reset();
        break;
    case Probe::None:
        break;
    }
}

class ApTimerTest : public ::testing::Test {
protected:
    ApTestWorld w;
    ApContext* ctx = w.ctx.get();
};

TEST_F(ApTimerTest, OneShotFiresOnItsTickAndIsUnlinkedBeforeTheCallback)
{
    Probe p;
    ApTimerStart(ctx, &p.timer, 1, Record, &p, 5);
    w.Ticks(4);
    EXPECT_TRUE(p.firedAt.empty());
    // Ten more ticks reach 14, far enough to show that it fires at 5 and not again at 10.
    w.Ticks(10);
    EXPECT_THAT(p.firedAt, ElementsAre(5u));
    EXPECT_EQ(p.linkedSeenInCallback, 0u);
    EXPECT_EQ(ApTimerCount(ctx), 0u);
    EXPECT_EQ(ctx->timers.head, nullptr);
}

TEST_F(ApTimerTest, PeriodicTimersFireEveryPeriod)
{
    Probe every, third;
    ApTimerStartPeriodic(ctx, &every.timer, 1, Record, &every, 1);
    ApTimerStartPeriodic(ctx, &third.timer, 1, Record, &third, 3);
    w.Ticks(9);
    EXPECT_THAT(every.firedAt, ElementsAre(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u));
    EXPECT_THAT(third.firedAt, ElementsAre(3u, 6u, 9u));
    EXPECT_EQ(ApTimerCount(ctx), 2u);
}

TEST_F(ApTimerTest, StoppedTimerNeverCallsBackAndLeavesTheListAtOnce)
{
    Probe p;
    ApTimerStart(ctx, &p.timer, 1, Record, &p, 2);
    ApTimerStop(ctx, &p.timer);
    EXPECT_EQ(ApTimerCount(ctx), 0u);
    w.Ticks(5);
    EXPECT_TRUE(p.firedAt.empty());
}

TEST_F(ApTimerTest, StopThenStartBeforeTheNextTickRunsTheNewCount)
{
    Probe p;
    ApTimerStart(ctx, &p.timer, 1, Record, &p, 2);
    ApTimerStop(ctx, &p.timer);
    // The stop has unlinked the timer, so this start counts as new and its 4 ticks apply. A start
    // without the stop would have kept the old count.
    ApTimerStart(ctx, &p.timer, 1, Record, &p, 4);
    w.Ticks(6);
    EXPECT_THAT(p.firedAt, ElementsAre(4u));
}

TEST_F(ApTimerTest, StartOfARunningTimerKeepsItsRemainingCount)
{
    Probe p;
    ApTimerStart(ctx, &p.timer, 1, Record, &p, 3);
    w.Ticks(1);
    // One of three ticks has passed and two remain. The 10 is ignored because the timer is still
    // linked, and it fires at 1 + 2 = 3.
    ApTimerStart(ctx, &p.timer, 1, Record, &p, 10);
    w.Ticks(5);
    EXPECT_THAT(p.firedAt, ElementsAre(3u));
}

TEST_F(ApTimerTest, RestartRearmsARunningTimer)
{
    Probe p;
    ApTimerStart(ctx, &p.timer, 1, Record, &p, 3);
    w.Ticks(2);
    // Unlike a start, this replaces the count of a running timer: 2 ticks passed plus 5 new ones
    // give 7. The callback and argument of the first start stay in force.
    ApTimerRestart(ctx, &p.timer, 5);
    w.Ticks(10);
    EXPECT_THAT(p.firedAt, ElementsAre(7u));
}

TEST_F(ApTimerTest, ZeroTicksMeansTheNextTick)
{
    Probe p;
    ApTimerStart(ctx, &p.timer, 1, Record, &p, 0);
    w.Ticks(2);
    EXPECT_THAT(p.firedAt, ElementsAre(1u));
}

TEST_F(ApTimerTest, CallbackThatRestartsItselfFiresOncePerExpiry)
{
    Probe p;
    p.action = Probe::RestartSelf;
    Probe neighbour;  // keeps the list from being trivially short
    ApTimerStartPeriodic(ctx, &neighbour.timer, 1, Record, &neighbour, 1);
    ApTimerStart(ctx, &p.timer, 1, Record, &p, 3);
    w.Ticks(9);
    // The restart links the timer again in the middle of a tick. That tick must not count against
    // the new 3, or it would fire at 5 instead of 6.
    EXPECT_THAT(p.firedAt, ElementsAre(3u, 6u, 9u));
    EXPECT_EQ(neighbour.firedAt.size(), 9u);  // not counted down twice in any tick
}

TEST_F(ApTimerTest, PeriodicCallbackThatStopsItselfEndsIt)
{
    Probe p;
    p.action = Probe::StopSelf;
    // A periodic timer is still linked in its callback, so the stop there must take hold and not
    // be undone by a reload afterwards.
    ApTimerStartPeriodic(ctx, &p.timer, 1, Record, &p, 2);
    w.Ticks(8);
    EXPECT_THAT(p.firedAt, ElementsAre(2u));
    EXPECT_EQ(ApTimerCount(ctx), 0u);
}

TEST_F(ApTimerTest, CallbackThatStopsAnotherDueTimerPreventsItsCallback)
{
    Probe first, second;
    // Both expire on tick 2; the one started last is at the head and runs first.
    ApTimerStart(ctx, &second.timer, 1, Record, &second, 2);
    ApTimerStart(ctx, &first.timer, 1, Record, &first, 2);
    first.action = Probe::StopOther;
    first.other = &second;
    w.Ticks(4);
    EXPECT_THAT(first.firedAt, ElementsAre(2u));
    // Being due is not enough: a timer stopped earlier in the same tick is skipped, so a stop
    // holds even against an expiry already reached.
    EXPECT_TRUE(second.firedAt.empty());
}

TEST_F(ApTimerTest, CallbackMayFreeTheRecordOfAnotherDueTimer)
{
    // Under AddressSanitizer a walk that kept a pointer across the callback
    // would read freed memory here.
    auto victim = std::make_unique<Probe>();
    Probe killer;
    killer.action = Probe::FreeOther;
    killer.owned = &victim;
    ApTimerStart(ctx, &victim->timer, 1, Record, victim.get(), 1);
    ApTimerStart(ctx, &killer.timer, 1, Record, &killer, 1);
    Probe later;
    // The list is now later, killer, victim. The victim is the next one in the walk just when the
    // killer frees it.
    ApTimerStart(ctx, &later.timer, 1, Record, &later, 1);  // head: runs first
    w.Ticks(2);
    EXPECT_EQ(victim, nullptr);
    EXPECT_THAT(killer.firedAt, ElementsAre(1u));
    EXPECT_THAT(later.firedAt, ElementsAre(1u));
    EXPECT_EQ(ApTimerCount(ctx), 0u);
}

TEST_F(ApTimerTest, TimersAreUnlinkedFromHeadMiddleAndTail)
{
    Probe a, b, c;
    ApTimerStart(ctx, &a.timer, 1, Record, &a, 9);
    ApTimerStart(ctx, &b.timer, 1, Record, &b, 9);
    ApTimerStart(ctx, &c.timer, 1, Record, &c, 9);  // list: c b a
    ApTimerStop(ctx, &b.timer);
    EXPECT_EQ(ctx->timers.head, &c.timer);
    // Taking out the middle entry must join its neighbours in both directions, so next and prev
    // are both checked.
    EXPECT_EQ(c.timer.next, &a.timer);
    EXPECT_EQ(a.timer.prev, &c.timer);
    ApTimerStop(ctx, &c.timer);
    EXPECT_EQ(ctx->timers.head, &a.timer);
    EXPECT_EQ(a.timer.prev, nullptr);
    ApTimerStop(ctx, &a.timer);
    EXPECT_EQ(ctx->timers.head, nullptr);
}

class ApEventHistoryTest : public ::testing::Test {
protected:
    ApTestWorld w;
    ApContext* ctx = w.ctx.get();
};

TEST_F(ApEventHistoryTest, RingWrapsAfterOneHundredEvents)
{
    for (uint32_t i = 0; i < 100; ++i) {
        ApLogEvent(ctx, 0x20000 + i);
    }
    // One hundred events fill the ring exactly. Only the next one overwrites slot 0 and sets the
    // flag, and slot 1 still holds its first code.
    EXPECT_EQ(ctx->history.wrapped, 0);
    ApLogEvent(ctx, ApEvtRefused);
    EXPECT_NE(ctx->history.wrapped, 0);
    EXPECT_EQ(ctx->history.records[0].code, ApEvtRefused);
    EXPECT_EQ(ctx->history.records[1].code, 0x20001u);
    EXPECT_EQ(ctx->history.nextSlot, 1u);
}

TEST_F(ApEventHistoryTest, DetailIsCopiedBoundedAndKeptWhenAbsent)
{
    uint8_t full[ApEventDetailSize];
    std::memset(full, 0xAB, sizeof(full));
    ApLogEvent(ctx, ApEvtAuthSent, full, sizeof(full));
    // One event before and 99 here make 100, so the following one lands in slot 0 again.
    for (int i = 0; i < 99; ++i) {
        ApLogEvent(ctx, ApEvtInitDone);
    }
    // Slot 0 again, no detail: the old bytes stay.
    ApLogEvent(ctx, ApEvtReset);
    EXPECT_EQ(ctx->history.records[0].detail[35], 0xAB);
    // A 6-byte address: copied, the rest of the detail cleared.
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    ApLogEvent(ctx, ApEvtDeauth, address, sizeof(address));
    EXPECT_EQ(0, std::memcmp(ctx->history.records[1].detail, address, 6));
    EXPECT_EQ(ctx->history.records[1].detail[6], 0);
    EXPECT_EQ(ctx->history.records[1].detail[35], 0);
}

TEST_F(ApEventHistoryTest, ReadOutReportsCountAndClears)
{
    ApLogEvent(ctx, ApEvtInitDone);
    ApLogEvent(ctx, ApEvtAssocAccepted);
    std::vector<uint8_t> out(ApEventLogSize);
    // A buffer one byte short is refused with 0 and must leave the log alone, as the next read
    // still finds both events.
    EXPECT_EQ(ApReadEventLog(ctx, out.data(), out.size() - 1), 0u);
    ASSERT_EQ(ApReadEventLog(ctx, out.data(), out.size()), ApEventLogSize);
    uint32_t count, code1;
    uint64_t time1;
    std::memcpy(&count, out.data(), 4);
    // An 8-byte head with the count comes first, then records of 56 bytes. The second record
    // starts at 8 + 56 = 64, with its code there and its time 8 bytes further, at 72.
    std::memcpy(&code1, out.data() + 8 + 56, 4);
    std::memcpy(&time1, out.data() + 8 + 56 + 8, 8);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(code1, ApEvtAssocAccepted);
    EXPECT_EQ(time1, ApQuerySystemTime());  // virtual time has not moved
    // A successful read empties the ring, so the next event starts at slot 0.
    EXPECT_EQ(ctx->history.nextSlot, 0u);
    EXPECT_EQ(ctx->history.records[0].code, 0u);

    for (int i = 0; i < 101; ++i) {
        ApLogEvent(ctx, ApEvtInitDone);
    }
    ApReadEventLog(ctx, out.data(), out.size());
    std::memcpy(&count, out.data(), 4);
    // 101 events were logged, but the count stops at the 100 records the ring holds.
    EXPECT_EQ(count, 100u);
}

}  // namespace
