/*
 * Pins down the scheduler: the order of events, their level, cancelling, waiting, stalling,
 * repeatable traces and threaded mode. The tests share one global scheduler, so the fixture resets
 * it to virtual mode before and after, which also undoes the switch to threaded mode.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kbase.h"
#include "ksched.h"

using zvk::Scheduler;
using zvk::SchedMode;

namespace {

class SchedTest : public ::testing::Test {
protected:
    void SetUp() override { Scheduler::Get().Reset(SchedMode::Virtual); }
    void TearDown() override { Scheduler::Get().Reset(SchedMode::Virtual); }
    Scheduler& s = Scheduler::Get();
};

TEST_F(SchedTest, EventsRunInTimeOrderThenInPostingOrder)
{
    std::vector<int> order;
    s.Post(200, [&] { order.push_back(3); }, "c");
    s.Post(100, [&] { order.push_back(1); }, "a");
    s.Post(100, [&] { order.push_back(2); }, "b");
    s.RunFor(150);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The clock ends at the full 150, not at the last event; running until idle stops at the last
    // event, 200.
    EXPECT_EQ(s.Now(), 150u);
    s.RunUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(s.Now(), 200u);
}

TEST_F(SchedTest, EventsRunAtDispatchLevel)
{
    KIRQL seen = PASSIVE_LEVEL;
    s.Post(1, [&] { seen = KeGetCurrentIrql(); }, "x");
    s.RunUntilIdle();
    EXPECT_EQ(seen, DISPATCH_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(SchedTest, CancelledEventNeverRuns)
{
    bool ran = false;
    auto id = s.Post(10, [&] { ran = true; }, "x");
    EXPECT_TRUE(s.IsPending(id));
    EXPECT_TRUE(s.Cancel(id));
    EXPECT_FALSE(s.Cancel(id));
    s.RunUntilIdle();
    EXPECT_FALSE(ran);
}

TEST_F(SchedTest, WaitRunsOtherEventsUntilConditionOrDeadline)
{
    bool flag = false;
    s.Post(300, [&] { flag = true; }, "set");
    EXPECT_TRUE(s.WaitUntil([&] { return flag; }, 1000));
    EXPECT_EQ(s.Now(), 300u);
    // The deadline is a point in time, not a duration: the wait starts at 300 and ends at 800, not
    // at 1100.
    EXPECT_FALSE(s.WaitUntil([] { return false; }, 800));
    EXPECT_EQ(s.Now(), 800u);
}

TEST_F(SchedTest, StallAtDispatchMovesOnlyTheClock)
{
    bool ran = false;
    s.Post(10, [&] { ran = true; }, "x");
    {
        // At DISPATCH_LEVEL the event due at 10 may not run, even though the stall carries the
        // clock to 50.
        IrqlScope dpc(DISPATCH_LEVEL);
        s.Stall(50);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(s.Now(), 50u);
    s.Stall(1); // at PASSIVE the overdue event runs
    EXPECT_TRUE(ran);
}

TEST_F(SchedTest, EventsPostedFromEventsKeepTheTraceDeterministic)
{
    auto run = [this] {
        // Restarts clock and trace so that both runs begin alike.
        s.Reset(SchedMode::Virtual);
        int chain = 0;
        std::function<void()> step = [&] {
            // Steps run at 3, 10, 24, 45 and 73; with the one at 20 that makes 6 trace entries.
            // The lambda posts itself by reference, so it must outlive RunUntilIdle.
            if (++chain < 5) s.Post(chain * 7, step, "step");
        };
        s.Post(3, step, "step");
        s.Post(20, [] {}, "other");
        s.RunUntilIdle();
        return s.Trace();
    };
    auto a = run();
    auto b = run();
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(a, b);
}

TEST_F(SchedTest, ThreadedModeRunsEventsOnOtherThreads)
{
    s.Reset(SchedMode::Threaded);
    std::atomic<bool> onOther{false};
    NDIS_EVENT ev;
    NdisInitializeEvent(&ev);
    auto self = std::this_thread::get_id();
    s.Post(1000, [&] {
        // Stored before the event is set, so the waiting thread sees the result once its wait
        // succeeds.
        onOther = std::this_thread::get_id() != self;
        NdisSetEvent(&ev);
    }, "t", zvk::EventContext::Completion);
    EXPECT_TRUE(NdisWaitEvent(&ev, 2000));
    EXPECT_TRUE(onOther.load());
}

} // namespace
