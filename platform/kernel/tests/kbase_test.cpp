/*
 * Checks the kernel base layer: pool accounting and recycling, interlocked operations and lists,
 * locks, events, clocks, and the rules that abort the process when broken. The tests run in
 * virtual time, where sleeping or waiting advances the scheduler's clock, so they can compare
 * exact times. The scheduler and the pool counters are process-wide, and the fixture resets them
 * before each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "kbase.h"
#include "kndis.h"
#include "ksched.h"

using zvk::Scheduler;

namespace {

class KbaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock must restart at zero here, since several tests compare absolute times.
        Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        zvk::PoolResetCounters();
    }
};

TEST_F(KbaseTest, PoolAccountsPerTag)
{
    constexpr ULONG a = ZvTag("AAAA"), b = ZvTag("BBBB");
    void* p1 = ExAllocatePoolWithTag(100, a);
    void* p2 = ExAllocatePoolWithTag(28, a);
    void* p3 = ExAllocatePoolWithTag(5, b);
    EXPECT_EQ(zvk::PoolUsage(a).blocks, 2);
    EXPECT_EQ(zvk::PoolUsage(a).bytes, 128);
    EXPECT_EQ(zvk::PoolUsage(b).bytes, 5);
    EXPECT_EQ(ZvTagName(a), "AAAA");
    ExFreePoolWithTag(p1, a);
    // Freed without naming the tag, yet the block must still be taken off tag a's count.
    ExFreePool(p2);
    ExFreePoolWithTag(p3, b);
    EXPECT_EQ(zvk::PoolUsage(a).blocks, 0);
    EXPECT_EQ(zvk::PoolUsage(b).bytes, 0);
}

TEST_F(KbaseTest, NthAllocationFailsOnce)
{
    constexpr ULONG t = ZvTag("FAIL");
    // The count starts at this call: the second allocation fails, and the third succeeds because
    // the fault is used up.
    zvk::PoolFailNth(2);
    void* p1 = ExAllocatePoolWithTag(8, t);
    void* p2 = ExAllocatePoolWithTag(8, t);
    void* p3 = ExAllocatePoolWithTag(8, t);
    EXPECT_NE(p1, nullptr);
    EXPECT_EQ(p2, nullptr);
    EXPECT_NE(p3, nullptr);
    ExFreePool(p1);
    ExFreePool(p3);
    EXPECT_EQ(zvk::PoolUsage(t).blocks, 0);
}

TEST_F(KbaseTest, InterlockedAndLists)
{
    volatile LONG v = 5;
    // Increment and decrement return the new value, exchange and compare-exchange the old one. The
    // last call returns 9, which equals its comparand, so 1 is stored.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);

    LIST_ENTRY head, e1, e2;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    InitializeListHead(&head);
    // An empty list answers null rather than the head itself.
    EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), nullptr);
    ExInterlockedInsertTailList(&head, &e1, &lock);
    ExInterlockedInsertTailList(&head, &e2, &lock);
    EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), &e1);
    EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), &e2);
    EXPECT_TRUE(IsListEmpty(&head));
}

TEST_F(KbaseTest, SpinLockRaisesAndRestoresIrql)
{
    NDIS_SPIN_LOCK l;
    NdisAllocateSpinLock(&l);
    NdisAcquireSpinLock(&l);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    NdisReleaseSpinLock(&l);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(KbaseTest, EventWaitTimesOutInVirtualTime)
{
    NDIS_EVENT e;
    NdisInitializeEvent(&e);
    EXPECT_FALSE(NdisWaitEvent(&e, 500));
    // 500 ms is 500,000 microseconds, the scheduler's unit. The second wait is satisfied by the
    // event posted 1000 microseconds later, so it ends at 501,000 and not at its own limit of
    // 1,000,000.
    EXPECT_EQ(Scheduler::Get().Now(), 500'000u);
    Scheduler::Get().Post(1000, [&] { NdisSetEvent(&e); }, "set");
    EXPECT_TRUE(NdisWaitEvent(&e, 500));
    EXPECT_EQ(Scheduler::Get().Now(), 501'000u);
}

TEST_F(KbaseTest, EventStateIsReadWithoutWaitingAndStaysUntilCleared)
{
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    EXPECT_EQ(KeReadStateEvent(&e), 0);
    Scheduler::Get().Post(700, [&] { KeSetEvent(&e, IO_NO_INCREMENT, FALSE); }, "set");
    // A poll sees the event only once the completion has run.
    int polls = 0;
    while (!KeReadStateEvent(&e)) {
        NdisMSleep(100);
        ++polls;
    }
    // The event is set at 700 microseconds and each poll sleeps 100, so the seventh sleep is the
    // one that lets it run.
    EXPECT_EQ(polls, 7);
    EXPECT_NE(KeReadStateEvent(&e), 0) << "reading does not clear a notification event";
    KeClearEvent(&e);
    EXPECT_EQ(KeReadStateEvent(&e), 0);
    KeInitializeEvent(&e, NotificationEvent, TRUE);
    EXPECT_NE(KeReadStateEvent(&e), 0);
}

TEST_F(KbaseTest, SystemTimeFollowsTheVirtualClock)
{
    LARGE_INTEGER t0, t1;
    KeQuerySystemTime(&t0);
    NdisMSleep(2500);
    KeQuerySystemTime(&t1);
    // System time counts in units of 100 ns, so 2500 microseconds are 25,000 units.
    EXPECT_EQ(t1.QuadPart - t0.QuadPart, 25'000);
}

// Once recycling is on (the fuzz targets turn it on), a freed block is kept
// and handed out again for the same size, but only after the next
// PoolRecycleFreed, filled afresh; the accounting per tag stays exact while
// allocations of two tags alternate.
TEST_F(KbaseTest, RecycledBlocksComeBackFilledAfterTheNextRecycleCall)
{
    constexpr ULONG a = ZvTag("RECA"), b = ZvTag("RECB");
    // Turns recycling on before the first allocation, so that p is kept when it is freed.
    zvk::PoolRecycleFreed();
    auto* p = static_cast<uint8_t*>(ExAllocatePoolWithTag(100, a));
    void* q = ExAllocatePoolWithTag(60, b);
    // A pattern unlike the 0xCD fill, so that bytes left by the old owner would show up below.
    std::memset(p, 0x11, 100);
    ExFreePoolWithTag(p, a);
    void* early = ExAllocatePoolWithTag(100, a);
    EXPECT_NE(early, p) << "a block freed in this round went out again before the round ended";
    // Allocations of tag b between those of tag a would reveal bytes charged to the wrong tag.
    void* other = ExAllocatePoolWithTag(60, b);
    zvk::PoolRecycleFreed();
    // One byte less than p's size: a kept block serves only its exact size, so p must still be
    // there for the next request.
    void* wrongSize = ExAllocatePoolWithTag(99, a);
    EXPECT_NE(wrongSize, p);
    auto* again = static_cast<uint8_t*>(ExAllocatePoolWithTag(100, a));
    ASSERT_EQ(again, p);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(again[i], 0xCD) << "byte " << i << " kept what the last owner wrote";
    // Tag a holds again, early and wrongSize, 100 + 100 + 99 = 299 bytes; tag b holds q and other,
    // 60 bytes each.
    EXPECT_EQ(zvk::PoolUsage(a).blocks, 3);
    EXPECT_EQ(zvk::PoolUsage(a).bytes, 299);
    EXPECT_EQ(zvk::PoolUsage(b).blocks, 2);
    EXPECT_EQ(zvk::PoolUsage(b).bytes, 120);
    for (void* x : {static_cast<void*>(again), early, wrongSize}) ExFreePoolWithTag(x, a);
    ExFreePoolWithTag(q, b);
    ExFreePoolWithTag(other, b);
    EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0);
    EXPECT_EQ(zvk::PoolUsageTotal().bytes, 0);
}

TEST_F(KbaseTest, InterruptTimeCountsFromTheWorldsStartInHundredsOfNanoseconds)
{
    // Zero only because SetUp has just reset the scheduler.
    EXPECT_EQ(KeQueryInterruptTime(), 0u);
    NdisMSleep(2500);
    EXPECT_EQ(KeQueryInterruptTime(), 25'000u);
    // A stall advances the virtual clock too: 1 microsecond adds 10 units of 100 ns.
    NdisStallExecution(1);
    EXPECT_EQ(KeQueryInterruptTime(), 25'010u);
    LARGE_INTEGER system;
    KeQuerySystemTime(&system);
    EXPECT_GT(uint64_t(system.QuadPart), KeQueryInterruptTime()) << "a clock of its own, not the date";
}

using KbaseDeathTest = KbaseTest;

#if defined(__SANITIZE_ADDRESS__)
// A block kept for reuse is poisoned: a use after its free is caught as in
// memory given back to the system.
TEST_F(KbaseDeathTest, KeptBlockIsPoisoned)
{
    // The threadsafe style runs the test again in a fresh child process instead of continuing from
    // a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Reads the last of the block's 48 bytes, so the poison must cover it to the end. The volatile
    // pointer keeps the compiler from dropping or reordering the read.
    EXPECT_DEATH(
        {
            zvk::PoolRecycleFreed();
            auto* p = static_cast<volatile uint8_t*>(ExAllocatePoolWithTag(48, ZvTag("KEPT")));
            ExFreePool(const_cast<uint8_t*>(p));
            zvk::PoolRecycleFreed();
            std::printf("%d\n", p[47]);
        },
        "use-after-poison");
}
#endif

TEST_F(KbaseDeathTest, KernelRulesAreEnforced)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text after each block is matched against the child's error output, so rewording an
    // assertion message breaks these tests.
    EXPECT_DEATH(
        {
            IrqlScope dpc(DISPATCH_LEVEL);
            NdisMSleep(10);
        },
        "NdisMSleep above PASSIVE_LEVEL");
    // The event is initialized before the level is raised, which leaves the wait as the only call
    // made at DISPATCH_LEVEL.
    EXPECT_DEATH(
        {
            NDIS_EVENT e;
            NdisInitializeEvent(&e);
            IrqlScope dpc(DISPATCH_LEVEL);
            NdisWaitEvent(&e, 1);
        },
        "NdisWaitEvent above PASSIVE_LEVEL");
    // The lock is not recursive: a second acquire by its holder must abort with a message instead
    // of spinning forever.
    EXPECT_DEATH(
        {
            NDIS_SPIN_LOCK l;
            NdisAllocateSpinLock(&l);
            NdisAcquireSpinLock(&l);
            NdisAcquireSpinLock(&l);
        },
        "taken twice");
    // The timer lives in pool memory and is freed 10 ms before it is due. The free must abort, as
    // the scheduler would otherwise fire into released memory.
    EXPECT_DEATH(
        {
            auto* t = static_cast<NDIS_MINIPORT_TIMER*>(ExAllocatePoolWithTag(sizeof(NDIS_MINIPORT_TIMER), ZvTag("TIMR")));
            NdisMInitializeTimer(t, nullptr, [](PVOID, PVOID, PVOID, PVOID) {}, nullptr);
            NdisMSetTimer(t, 10);
            ExFreePool(t);
        },
        "still armed");
}

} // namespace
