#include <gtest/gtest.h>

#include "kbase.h"
#include "kndis.h"

using zvk::Scheduler;

namespace {

class KbaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    ExFreePool(p2);
    ExFreePoolWithTag(p3, b);
    EXPECT_EQ(zvk::PoolUsage(a).blocks, 0);
    EXPECT_EQ(zvk::PoolUsage(b).bytes, 0);
}

TEST_F(KbaseTest, NthAllocationFailsOnce)
{
    constexpr ULONG t = ZvTag("FAIL");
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
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);

    LIST_ENTRY head, e1, e2;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    InitializeListHead(&head);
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
    EXPECT_EQ(Scheduler::Get().Now(), 500'000u);
    Scheduler::Get().Post(1000, [&] { NdisSetEvent(&e); }, "set");
    EXPECT_TRUE(NdisWaitEvent(&e, 500));
    EXPECT_EQ(Scheduler::Get().Now(), 501'000u);
}

TEST_F(KbaseTest, SystemTimeFollowsTheVirtualClock)
{
    LARGE_INTEGER t0, t1;
    KeQuerySystemTime(&t0);
    NdisMSleep(2500);
    KeQuerySystemTime(&t1);
    EXPECT_EQ(t1.QuadPart - t0.QuadPart, 25'000);
}

using KbaseDeathTest = KbaseTest;

TEST_F(KbaseDeathTest, KernelRulesAreEnforced)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            IrqlScope dpc(DISPATCH_LEVEL);
            NdisMSleep(10);
        },
        "NdisMSleep above PASSIVE_LEVEL");
    EXPECT_DEATH(
        {
            NDIS_EVENT e;
            NdisInitializeEvent(&e);
            IrqlScope dpc(DISPATCH_LEVEL);
            NdisWaitEvent(&e, 1);
        },
        "NdisWaitEvent above PASSIVE_LEVEL");
    EXPECT_DEATH(
        {
            NDIS_SPIN_LOCK l;
            NdisAllocateSpinLock(&l);
            NdisAcquireSpinLock(&l);
            NdisAcquireSpinLock(&l);
        },
        "taken twice");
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
