/*
 * Exercises the access point's small shared stores: the linked list, the pools of association ids,
 * station slots and challenge slots, the forwarding table and the duplicate filter. Each test
 * drives one store through its free functions and checks both the answers and the internal links
 * or counts. Running out looks different per store: the id and slot pools answer 0, an empty list
 * gives a null pointer, and a full forwarding table evicts its oldest entry. The list and pool
 * tests use a context from ApTestWorld, while the table and filter tests create and free their own
 * objects.
 */
#include "aplist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "apfixture.h"
#include "apdata.h"
#include "apfwd.h"

namespace {

using ::testing::ElementsAre;

class ApListTest : public ::testing::Test {
protected:
    ApTestWorld w;
    ApContext* ctx = w.ctx.get();
    ApListMember m[4]{};
    ApList list{};

    // Turns each pointer into its index by subtracting m, so it is valid only while every listed
    // member comes from that array. It follows next alone; the prev links are checked through
    // ApListPopLast and direct reads.
    std::vector<int> Order()
    {
        std::vector<int> v;
        for (ApListMember* p = list.first; p != nullptr; p = p->next) {
            v.push_back(static_cast<int>(p - m));
        }
        return v;
    }
};

TEST_F(ApListTest, PushAppendPopAndUnlinkKeepBothDirectionsConsistent)
{
    ApListInit(&list);
    EXPECT_EQ(ApListPopLast(ctx, &list), nullptr);
    ApListAppend(ctx, &list, &m[1]);
    ApListPushFront(ctx, &list, &m[0]);
    ApListAppend(ctx, &list, &m[2]);
    ApListAppend(ctx, &list, &m[3]);
    EXPECT_THAT(Order(), ElementsAre(0, 1, 2, 3));
    EXPECT_EQ(list.count, 4u);

    EXPECT_EQ(ApListUnlink(ctx, &list, &m[2]), &m[2]);  // middle
    EXPECT_EQ(m[2].next, nullptr);
    EXPECT_EQ(m[3].prev, &m[1]);
    EXPECT_EQ(ApListPopLast(ctx, &list), &m[3]);         // tail
    EXPECT_EQ(list.last, &m[1]);
    EXPECT_EQ(ApListUnlink(ctx, &list, &m[0]), &m[0]);  // head
    EXPECT_EQ(list.first, &m[1]);
    EXPECT_EQ(m[1].prev, nullptr);
    EXPECT_EQ(ApListPopLast(ctx, &list), &m[1]);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(ApListUnlink(ctx, &list, nullptr), nullptr);
    EXPECT_EQ(ApListUnlink(ctx, &list, &m[0]), nullptr);  // empty list
}

TEST_F(ApListTest, AssociationIdsStartAtOneAndTheLastFreedComesBackFirst)
{
    ApAidInit(ctx);
    EXPECT_EQ(ApAidAlloc(ctx), 1);
    EXPECT_EQ(ApAidAlloc(ctx), 2);
    EXPECT_EQ(ApAidAlloc(ctx), 3);
    ApAidFree(ctx, 2);
    EXPECT_EQ(ApAidAlloc(ctx), 2);
    // Frees 3 and then 1, so the next two ids are 1 and 3: the pool works as a stack, not in
    // numeric order.
    ApAidFree(ctx, 3);
    ApAidFree(ctx, 1);
    EXPECT_EQ(ApAidAlloc(ctx), 1);  // the last one freed
    EXPECT_EQ(ApAidAlloc(ctx), 3);
    ApAidFree(ctx, 999);            // never handed out: ignored
    ApAidFree(ctx, 0);
    std::set<uint16_t> seen;
    // Id 0 means the pool is empty and ends the loop. Starting from 4 and reaching 2007, 2004
    // distinct values leave no gap.
    for (uint16_t id = ApAidAlloc(ctx); id != 0; id = ApAidAlloc(ctx)) {
        seen.insert(id);
    }
    // 1, 2 and 3 are in use; every other id up to 2007 was handed out once.
    EXPECT_EQ(seen.size(), ApMaxAid - 3u);
    EXPECT_EQ(*seen.begin(), 4);
    EXPECT_EQ(*seen.rbegin(), ApMaxAid);
}

TEST_F(ApListTest, SlotFreedWhileAllAreInUseIsTheOnlyFreeOne)
{
    w.InitTables();
    for (uint16_t i = 1; i <= ApStationCapacity; ++i) {
        ASSERT_EQ(ApSlotAlloc(ctx), i);
    }
    EXPECT_EQ(ApSlotAlloc(ctx), 0);
    ApSlotFree(ctx, 17);
    EXPECT_EQ(ctx->slots.freeList.count, 1u);
    EXPECT_EQ(ApSlotAlloc(ctx), 17);
    EXPECT_EQ(ApSlotAlloc(ctx), 0);
}

// A BSS starts again with nothing left of the one before: a challenge slot,
// association ids, station slots or the station count.
TEST_F(ApListTest, AssocStateInitStartsEveryPartAfresh)
{
    w.InitTables();
    const uint8_t first[6] = {0x02, 0, 0, 0, 0, 1}, second[6] = {0x02, 0, 0, 0, 0, 2};
    // Challenge slots count from 0, so 0 is a success here, while 0 from the id or station slot
    // pool means none left.
    ASSERT_EQ(ApChallengeSlotAlloc(ctx, first), 0);
    ASSERT_EQ(ApAidAlloc(ctx), 1);
    ASSERT_EQ(ApAidAlloc(ctx), 2);
    ASSERT_EQ(ApSlotAlloc(ctx), 1);
    ctx->associatedCount = 2;

    ApAssocStateInit(ctx);
    EXPECT_EQ(ctx->associatedCount, 0u);
    EXPECT_EQ(ApAidAlloc(ctx), 1);
    EXPECT_EQ(ApSlotAlloc(ctx), 1);
    EXPECT_EQ(ApChallengeSlotAlloc(ctx, second), 0);  // the first slot is free again
}

class ApFwdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = ApFwdTableCreate(32, 0, 128);
        ASSERT_NE(table, nullptr);
        ApFwdTableSetStampMode(table, 300);
    }
    void TearDown() override { ApFwdTableFree(table); }
    ApFwdTable* table = nullptr;
};

TEST_F(ApFwdTest, CreateRefusesImpossibleShapes)
{
    EXPECT_EQ(ApFwdTableCreate(0, 0, 128), nullptr);
    EXPECT_EQ(ApFwdTableCreate(32, 0, 0), nullptr);
    EXPECT_EQ(ApFwdTableCreate(12, 0, 128), nullptr);
    // The fixture's own table is already counted under this tag, so only the difference matters.
    // Making the first, second and third allocation fail in turn shows that each failure undoes
    // the allocations before it.
    const int64_t blocksBefore = zvk::PoolUsage(ZvTag("QTVZ")).blocks;
    for (uint64_t nth = 1; nth <= 3; ++nth) {
        zvk::PoolFailNth(nth);
        EXPECT_EQ(ApFwdTableCreate(32, 0, 128), nullptr) << nth;
    }
    zvk::PoolFailNth(0);
    EXPECT_EQ(zvk::PoolUsage(ZvTag("QTVZ")).blocks, blocksBefore);
    // With no total given, the size is buckets times the limit per bucket: 4 * 2 = 8.
    ApFwdTable* limited = ApFwdTableCreate(4, 2, 0);
    ASSERT_NE(limited, nullptr);
    EXPECT_EQ(limited->entryCount, 8u);
    ApFwdTableFree(limited);
}

TEST_F(ApFwdTest, LearnLookupRemoveAndFlush)
{
    uint8_t a[6], b[6];
    MakeAddress(a, 1);
    MakeAddress(b, 2);
    EXPECT_EQ(ApFwdLookup(table, a), -1);
    ApFwdLearn(table, a, 0x0301, 5);
    uint32_t stamp = 0;
    EXPECT_EQ(ApFwdLookup(table, a, &stamp), 0x0301);
    EXPECT_EQ(stamp, 5u);
    // Learning an address again overwrites its entry, so one ApFwdRemove is enough to make it
    // unknown. The value 0 is a valid answer, distinct from -1 for unknown.
    ApFwdLearn(table, a, 0, 6);  // moved to the host side
    EXPECT_EQ(ApFwdLookup(table, a), 0);
    ApFwdLearn(table, b, 1, 7);
    ApFwdRemove(table, a);
    EXPECT_EQ(ApFwdLookup(table, a), -1);
    EXPECT_EQ(ApFwdLookup(table, b), 1);
    ApFwdFlush(table);
    EXPECT_EQ(ApFwdLookup(table, b), -1);
    // The list after the 32 hash buckets, index 32, holds the free entries; 128 there means that
    // none leaked.
    EXPECT_EQ(table->buckets[32].count, 128u);
}

TEST_F(ApFwdTest, GroupAddressIsNeverLearnedNorFound)
{
    const uint8_t group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    ApFwdLearn(table, group, 1, 1);
    EXPECT_EQ(ApFwdLookup(table, group), -1);
    EXPECT_EQ(table->buckets[32].count, 128u);
}

TEST_F(ApFwdTest, FullTableEvictsTheLeastRecentlyLearnedAndRelearningProtects)
{
    std::vector<std::array<uint8_t, 6>> addresses(129);
    for (unsigned i = 0; i < 129; ++i) {
        MakeAddress(addresses[i].data(), i + 1);
    }
    for (unsigned i = 0; i < 128; ++i) {
        ApFwdLearn(table, addresses[i].data(), 1, 100 + i);
    }
    // Address 0 is the oldest; learning it again makes address 1 the oldest.
    ApFwdLearn(table, addresses[0].data(), 1, 300);
    ApFwdLearn(table, addresses[128].data(), 1, 301);
    EXPECT_EQ(ApFwdLookup(table, addresses[128].data()), 1);
    EXPECT_EQ(ApFwdLookup(table, addresses[0].data()), 1);
    EXPECT_EQ(ApFwdLookup(table, addresses[1].data()), -1);
    for (unsigned i = 2; i < 128; ++i) {
        ASSERT_EQ(ApFwdLookup(table, addresses[i].data()), 1) << i;
    }
}

TEST(ApDupFilterTest, KeyBlocksDuplicatesForItsLifetime)
{
    ApDupFilter* f = ApDupFilterCreate(128);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ApDupFilterCheck(f, 0xABCD, 10), 1);
    // The lifetime is 2: at 12 the key's age is 2 and it still blocks, at 13 the age is 3 and it
    // counts as new.
    EXPECT_EQ(ApDupFilterCheck(f, 0xABCD, 12), 0);
    EXPECT_EQ(ApDupFilterCheck(f, 0xABCD, 13), 1);  // expired: new again
    EXPECT_EQ(ApDupFilterCheck(f, 0x1234, 13), 1);
    ApDupFilterSetLifetime(f, 0);                   // ignored
    EXPECT_EQ(f->lifetime, 2u);
    ApDupFilterFree(f);
    EXPECT_EQ(ApDupFilterCheck(nullptr, 1, 1), 0);
    EXPECT_EQ(ApDupFilterCreate(0), nullptr);
}

TEST(ApDupFilterTest, RingHoldsCapacityMinusOneLiveKeys)
{
    ApDupFilter* f = ApDupFilterCreate(128);
    // One of the 128 places stays empty, so 127 keys fill the ring. The next new key then gets 0,
    // the same answer as a duplicate, until the keys of time 50 have expired at 53.
    for (uint32_t k = 0; k < 127; ++k) {
        ASSERT_EQ(ApDupFilterCheck(f, k, 50), 1) << k;
    }
    EXPECT_EQ(ApDupFilterCheck(f, 1000, 50), 0);  // full
    EXPECT_EQ(ApDupFilterCheck(f, 1000, 53), 1);  // everything expired
    ApDupFilterFree(f);
}

}  // namespace
