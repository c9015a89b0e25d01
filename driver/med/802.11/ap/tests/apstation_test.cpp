/*
 * Drives the access point's station table through a test world that collects the frames and user
 * events sent, and checks the table, those records and the event history. Stations are put
 * straight into a wanted state, without an exchange of frames, and time passes only when a test
 * ages the table tick by tick. Ten ticks make a second. Entries, slots, association ids and the
 * associated count all live in one context, so a removal has to give each of them back. Sent
 * frames are read in the device layout, with the frame control at byte 2 and the body at byte 32.
 */
#include "apstation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "apfixture.h"

namespace {

using ::testing::ElementsAre;

// The reason code is the first field of the body, low byte first, so 04 00 reads as 4.
uint16_t Reason(const std::vector<uint8_t>& f) { return static_cast<uint16_t>(f[32] | f[33] << 8); }

class ApStationTest : public ::testing::Test {
protected:
    void SetUp() override { w.InitTables(); }

    // Answers null when the table has no place to give. The state is written directly, so none of
    // the side effects of a real authentication or association happen.
    ApStation* Add(unsigned n, uint32_t state)
    {
        uint8_t a[6];
        MakeAddress(a, n);
        ApStation* s = ApAddStation(ctx, a);
        if (s != nullptr) {
            s->state = state;
        }
        return s;
    }

    // Also takes an association id and raises the associated count, because removal gives both
    // back and the tests check that they return to their start. The table must have room, as the
    // new entry is used at once.
    ApStation* Associate(unsigned n)
    {
        ApStation* s = Add(n, ApStaAssociated);
        s->aid = ApAidAlloc(ctx);
        ApCountAssociated(ctx, true);
        return s;
    }

    // One tick of the periodic work's station part.
    void Age(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            ++now;
            size_t before = w.frames.size();
            ApAgeStations(ctx);
            for (size_t k = before; k < w.frames.size(); ++k) {
                frameTicks.push_back(now);
            }
        }
    }

    ApTestWorld w;
    // Taken from w, which must therefore be declared before it.
    ApContext* ctx = w.ctx.get();
    int now = 0;
    std::vector<int> frameTicks;
};

TEST_F(ApStationTest, InsertFindDeleteAnswerTheirCodes)
{
    ApStation tmpl{};
    MakeAddress(tmpl.address, 7);
    tmpl.state = ApStaAuthenticated;
    EXPECT_EQ(ApStationInsert(ctx, &tmpl), ApStaInserted);
    EXPECT_EQ(ApStationInsert(ctx, &tmpl), ApStaPresent);
    ApStation* s = ApStationFind(ctx, tmpl.address, ApFindPlain);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, ApStaAuthenticated);
    // The template carries 0 here, yet the new entry starts with the full silence allowance.
    EXPECT_EQ(s->inactivity, ApInactivityReload);
    EXPECT_EQ(ApStationDelete(ctx, tmpl.address, ApFindPlain), ApStaDeleted);
    EXPECT_EQ(ApStationDelete(ctx, tmpl.address, ApFindPlain), ApStaNotFound);
    EXPECT_EQ(ApStationFind(ctx, tmpl.address, ApFindPlain), nullptr);

    // An unready table has its own code for insert and delete, distinct from present or not found,
    // while a lookup simply finds nothing.
    ctx->stations.ready = 0;
    EXPECT_EQ(ApStationInsert(ctx, &tmpl), ApStaNotReady);
    EXPECT_EQ(ApStationDelete(ctx, tmpl.address, ApFindPlain), ApStaNotReady);
    EXPECT_EQ(ApStationFind(ctx, tmpl.address, ApFindPlain), nullptr);
}

TEST_F(ApStationTest, ThirtyTwoStationsFillTheTableAndTheThirtyThirdIsRefused)
{
    std::set<uint16_t> slots;
    for (unsigned i = 1; i <= 32; ++i) {
        ApStation* s = Add(i, ApStaAuthenticated);
        ASSERT_NE(s, nullptr) << i;
        s->associatedOnce = 1;  // stations that did associate keep their places
        slots.insert(s->slot);
        EXPECT_STREQ(SmCurrentName(&s->auth.sm), "Auth_Rsp_Idle");
        EXPECT_STREQ(SmCurrentName(&s->assoc.sm), "Assoc_Idle");
        EXPECT_STREQ(SmCurrentName(&s->psm.sm), "Monitor_Idle");
    }
    EXPECT_EQ(slots.size(), 32u);
    // Slots count from 1, so 32 distinct values from 1 to 32 leave no gap.
    EXPECT_EQ(*slots.begin(), 1);
    EXPECT_EQ(*slots.rbegin(), 32);
    EXPECT_EQ(Add(33, ApStaAuthenticated), nullptr);
    ApStation tmpl{};
    MakeAddress(tmpl.address, 33);
    // Adding answers null for a full table, and the insert beneath it tells the reason by its
    // code.
    EXPECT_EQ(ApStationInsert(ctx, &tmpl), ApStaTableFull);
    for (unsigned i = 1; i <= 32; ++i) {
        uint8_t a[6];
        MakeAddress(a, i);
        ASSERT_NE(ApStationFind(ctx, a, ApFindPlain), nullptr) << i;
    }
    EXPECT_EQ(ApCountStations(ctx), 32);

    uint8_t a5[6];
    MakeAddress(a5, 5);
    EXPECT_EQ(ApDropStation(ctx, a5), ApStaDeleted);
    ApStation* late = Add(33, ApStaNone);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->slot, 5);  // the slot of the dropped station
}

TEST_F(ApStationTest, UnauthenticatedEntriesCannotLockRealStationsOut)
{
    // A burst of spoofed authentication attempts that never complete.
    ApStation* quietest = nullptr;
    for (unsigned i = 1; i <= 32; ++i) {
        // Even numbers wait on a challenge and odd ones have no state yet, so both kinds of
        // pending entry are present.
        ApStation* s = Add(i, i % 2 == 0 ? ApStaChallengeSent : ApStaNone);
        ASSERT_NE(s, nullptr);
        if (i == 7) {
            quietest = s;
        }
    }
    // The inactivity count runs down, so a lower value means a longer silence.
    quietest->inactivity -= 10;  // silent for a second longer than the others
    // The address is copied because the entry is about to be reused for the newcomer.
    uint8_t quietAddress[6];
    std::memcpy(quietAddress, quietest->address, 6);
    // The table is full, yet a new station takes the place of the longest
    // silent pending entry.
    ApStation* real = Add(100, ApStaNone);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(ApStationFind(ctx, quietAddress, ApFindPlain), nullptr);
    EXPECT_EQ(ctx->stations.usedList.count, 32u);
    // Once authenticated it no longer falls under the short pending lifetime, and it is the one
    // entry left after the ageing below.
    real->state = ApStaAuthenticated;

    // And the pending entries leave on their own after 3 s of silence.
    Age(static_cast<int>(ApPendingLifetime));
    EXPECT_EQ(ApCountStations(ctx), 1);
    EXPECT_EQ(ctx->stations.usedList.count, 1u);
    EXPECT_TRUE(w.frames.empty());  // nothing is sent to them
}

TEST_F(ApStationTest, AuthenticatedStationTimesOutAfterItsSilence)
{
    // A station that left its association keeps a minute; one that never
    // associated leaves after 10 s, so floods cannot hold the places.
    struct Row {
        const char* what;
        uint8_t associatedOnce;
        int ticks;
    };
    const Row rows[] = {{"once associated", 1, 600}, {"never associated", 0, 100}};
    unsigned n = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        w.frames.clear();
        ApStation* s = Add(n++, ApStaAuthenticated);
        s->associatedOnce = r.associatedOnce;
        uint8_t a[6];
        std::memcpy(a, s->address, 6);
        // Stopping one tick short and then ageing by one pins the exact tick: present after 599 or
        // 99, gone after 600 or 100.
        Age(r.ticks - 1);
        ASSERT_NE(ApStationFind(ctx, a, ApFindPlain), nullptr);
        EXPECT_TRUE(w.frames.empty());
        Age(1);
        EXPECT_EQ(ApStationFind(ctx, a, ApFindPlain), nullptr);
        ASSERT_EQ(w.frames.size(), 1u);
        EXPECT_EQ(w.frames[0][2], 0xC0);  // deauthentication
        EXPECT_EQ(Reason(w.frames[0]), 4);
        // The next slot points past the newest record, so the timeout just logged is one before
        // it.
        const ApEventRecord& last = ctx->history.records[ctx->history.nextSlot - 1];
        EXPECT_EQ(last.code, ApEvtAuthTimeout);
        EXPECT_EQ(0, std::memcmp(last.detail, a, 6));
    }
}

TEST_F(ApStationTest, AFullTableOfAuthenticationsThatNeverAssociatedStillTakesANewStation)
{
    for (unsigned i = 0; i < ApStationCapacity; ++i) {
        ASSERT_NE(Add(200 + i, ApStaAuthenticated), nullptr);
    }
    // An associated station is never the one to go.
    ApStation* kept = ApStationFind(ctx, ctx->stations.entries[0].sta.address, ApFindPlain);
    kept->state = ApStaAssociated;
    kept->associatedOnce = 1;
    // One tick from expiry makes this the longest silent entry of all. Only its association can
    // keep it from being chosen.
    kept->inactivity = 1;
    uint8_t keptAddress[6];
    std::memcpy(keptAddress, kept->address, 6);
    EXPECT_NE(Add(300, ApStaNone), nullptr);
    EXPECT_NE(ApStationFind(ctx, keptAddress, ApFindPlain), nullptr);
    // One of the others gave up its place, so the count is unchanged.
    EXPECT_EQ(ctx->stations.usedList.count, ApStationCapacity);
}

TEST_F(ApStationTest, SilentAssociatedStationIsProbedThenDropped)
{
    ApStation* s = Associate(1);
    uint8_t a[6];
    std::memcpy(a, s->address, 6);
    uint16_t slot = s->slot;
    Age(600);
    // Null data from 40 s every 2 s, then disassociation and deauthentication.
    std::vector<int> expectTicks;
    // Ten probes, at ticks 400, 420 and so on up to 580. At 600 the disassociation and the
    // deauthentication leave in the same tick, hence the two equal entries, and they are frames 10
    // and 11.
    for (int t = 400; t < 600; t += 20) {
        expectTicks.push_back(t);
    }
    expectTicks.push_back(600);
    expectTicks.push_back(600);
    EXPECT_EQ(frameTicks, expectTicks);
    ASSERT_EQ(w.frames.size(), expectTicks.size());
    EXPECT_EQ(w.frames[0][2], 0x48);
    // The receiver address follows the frame control and duration, at bytes 6 to 11.
    EXPECT_EQ(0, std::memcmp(w.frames[0].data() + 6, a, 6));
    EXPECT_EQ(w.frames[10][2], 0xA0);
    EXPECT_EQ(Reason(w.frames[10]), 4);
    EXPECT_EQ(w.frames[11][2], 0xC0);
    EXPECT_EQ(Reason(w.frames[11]), 4);
    EXPECT_EQ(ApStationFind(ctx, a, ApFindPlain), nullptr);
    EXPECT_EQ(ctx->history.records[0].code, ApEvtAssocTimeout);
    EXPECT_EQ(ctx->associatedCount, 0u);
    // The lowest slot and id are handed out first, so getting the old ones again shows that the
    // removal released them.
    EXPECT_EQ(ApSlotAlloc(ctx), slot);  // slot and aid came back
    EXPECT_EQ(ApAidAlloc(ctx), 1);
}

TEST_F(ApStationTest, AnyFrameFromTheStationReloadsItsSixtySeconds)
{
    ApStation* s = Associate(1);
    uint8_t a[6];
    std::memcpy(a, s->address, 6);
    Age(450);
    EXPECT_EQ(w.frames.size(), 3u);  // probes at 40, 42, 44 s
    ApStationFind(ctx, a, ApFindReload);
    // The reload starts the silence over, and the next probe would be due on the 400th tick after
    // it. At 399 the count must still be three.
    Age(399);
    EXPECT_EQ(w.frames.size(), 3u);
    EXPECT_NE(ApStationFind(ctx, a, ApFindPlain), nullptr);
}

TEST_F(ApStationTest, DisconnectAllSendsNothingToWdsPartners)
{
    Associate(1);
    Add(2, ApStaAuthenticated);
    uint8_t wds[6];
    MakeAddress(wds, 3);
    ASSERT_NE(ApAddWdsStation(ctx, wds), nullptr);
    ApDisconnectAll(ctx, 0);
    EXPECT_EQ(ctx->stations.usedList.count, 0u);
    EXPECT_EQ(ctx->stations.freeList.count, 32u);
    // The associated station gets a disassociation and a deauthentication, the authenticated one a
    // deauthentication alone, and the WDS partner nothing: 2 + 1 + 0.
    ASSERT_EQ(w.frames.size(), 3u);
    EXPECT_THAT(w.FrameKinds(), ElementsAre(0xA0, 0xC0, 0xC0));
    EXPECT_EQ(Reason(w.frames[0]), 5);
    EXPECT_EQ(Reason(w.frames[1]), 6);
    for (const auto& f : w.frames) {
        EXPECT_NE(0, std::memcmp(f.data() + 6, wds, 6));
    }
    EXPECT_EQ(ctx->associatedCount, 0u);
    ASSERT_EQ(w.userEvents.size(), 2u);  // 1 on the way up, 0 on the way down
    EXPECT_EQ(w.userEvents[1].code, ApUserEventStationCount);
    EXPECT_EQ(w.userEvents[1].value, 0u);
}

TEST_F(ApStationTest, StationListHidesWdsPartnersAndReportsFlags)
{
    ApStation* awake = Associate(1);
    ctx->aidRecords[awake->aid].rxRateIndex = 12;  // 54 Mbit/s
    ApStation* dozing = Associate(2);
    dozing->powerState = ApPowerDozing;
    Add(3, ApStaAuthenticated);
    Add(4, ApStaNone);
    uint8_t wds[6];
    MakeAddress(wds, 5);
    ApAddWdsStation(ctx, wds);

    uint8_t out[8 * 8] = {};
    // The third argument counts records of 8 bytes: six of address, one of rate, one of flags. The
    // station without a state and the WDS partner are skipped, which leaves three of five.
    ASSERT_EQ(ApCopyStationList(ctx, out, 8), 3u);
    EXPECT_EQ(0, std::memcmp(out, awake->address, 6));
    // Rates are in units of half a megabit, so 54 Mbit/s is 108.
    EXPECT_EQ(out[6], 108);
    EXPECT_EQ(out[7], 0x01);
    // Bit 0 marks an association and bit 7 a dozing station. The third record is only
    // authenticated and has neither.
    EXPECT_EQ(out[8 + 7], 0x81);
    EXPECT_EQ(out[16 + 7], 0x00);
    // A smaller room cuts the list short instead of refusing it.
    EXPECT_EQ(ApCopyStationList(ctx, out, 2), 2u);
}

TEST_F(ApStationTest, DataFromUnknownTransmitterIsAnsweredWithDeauthentication)
{
    ApStation* known = Associate(1);
    uint8_t stranger[6];
    MakeAddress(stranger, 9);
    uint8_t frame[40] = {};
    frame[2] = 0x08;  // data
    frame[3] = 0x01;  // to DS
    std::memcpy(frame + 6, ctx->bss.ownMac, 6);

    // Only the transmitter, the direction bits and the WDS mode vary. A from DS frame of a
    // stranger is let through when WDS is on, since it may come from a partner; in the other
    // stranger rows the sender is told to leave with reason 7.
    struct Row {
        const char* name;
        const uint8_t* transmitter;
        uint8_t fcHigh;
        uint8_t wdsMode;
        bool answer;
        size_t deauths;
    } rows[] = {
        {"known station", known->address, 0x01, 0, true, 0},
        {"stranger", stranger, 0x01, 0, false, 1},
        {"stranger from DS, WDS on", stranger, 0x02, 1, true, 0},
        {"stranger from DS, WDS off", stranger, 0x02, 0, false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        w.frames.clear();
        ctx->wdsMode = r.wdsMode;
        frame[3] = r.fcHigh;
        // The transmitter is the second address, 10 bytes into the header and so at byte 12.
        std::memcpy(frame + 12, r.transmitter, 6);
        EXPECT_EQ(ApRxUpdateStationRate(ctx, frame, sizeof(frame), 22), r.answer);
        ASSERT_EQ(w.frames.size(), r.deauths);
        if (r.deauths != 0) {
            EXPECT_EQ(w.frames[0][2], 0xC0);
            EXPECT_EQ(Reason(w.frames[0]), 7);
        }
    }
    // The 22 passed above is in half megabits. It is stored under the association id, so the
    // strangers leave no trace here.
    EXPECT_EQ(ctx->aidRecords[known->aid].rxRateIndex, 3);  // 11 Mbit/s
    frame[2] = 0xB0;  // not a data frame
    EXPECT_FALSE(ApRxUpdateStationRate(ctx, frame, sizeof(frame), 22));
}

TEST_F(ApStationTest, DeletedEntryKeepsNoKeysAndNoTimers)
{
    ApStation* s = Associate(1);
    // A nonzero fill, so any key byte the removal misses shows up below.
    std::memset(&s->keys, 0x5A, sizeof(s->keys));
    ApStationStartTimer(ctx, &s->auth.t);
    ApStationStartTimer(ctx, &s->assoc.t);
    ApTimerStart(ctx, &s->hskTimer, 1, [](ApContext*, void*) { FAIL() << "handshake timer ran"; }, nullptr, 1);
    ASSERT_EQ(ApTimerCount(ctx), 3u);
    ApDropStation(ctx, s->address);
    EXPECT_EQ(ApTimerCount(ctx), 0u);
    // The entry belongs to the table's own array, so it can still be read after the removal.
    const uint8_t* k = reinterpret_cast<const uint8_t*>(&s->keys);
    for (size_t i = 0; i < sizeof(s->keys); ++i) {
        ASSERT_EQ(k[i], 0) << i;
    }
    // A handshake timer that was still linked would run within these ticks and fail the test.
    w.Ticks(10);
}

TEST_F(ApStationTest, MarkStationsActiveReloadsEveryListedStation)
{
    ApStation* a = Associate(1);
    ApStation* b = Associate(2);
    // Without this the counts would still be at their reload value and the checks below would
    // prove nothing.
    Age(100);
    // The count sits at byte 8 and the addresses follow from byte 12, 6 bytes each, so two
    // stations need 24 bytes. The call writes all ones over the count.
    uint8_t list[12 + 12] = {};
    uint32_t count = 2;
    std::memcpy(list + 8, &count, 4);
    std::memcpy(list + 12, a->address, 6);
    std::memcpy(list + 18, b->address, 6);
    ApMarkStationsActive(ctx, list);
    EXPECT_EQ(a->inactivity, ApInactivityReload);
    EXPECT_EQ(b->inactivity, ApInactivityReload);
    std::memcpy(&count, list + 8, 4);
    EXPECT_EQ(count, 0xFFFFFFFFu);
}

TEST(ApStationTableInitTest, AllocationFailureLeavesNothingBehind)
{
    // Each pass makes a later allocation fail in a fresh world. What was allocated before the
    // failure must be freed again, so no block with the table's tag remains and the entry pointer
    // is null.
    for (uint64_t nth = 1; nth <= 3; ++nth) {
        ApTestWorld w;
        zvk::PoolFailNth(nth);
        EXPECT_EQ(static_cast<uint32_t>(ApStationTableInit(w.ctx.get(), 32)), 0xC0000001u);
        EXPECT_EQ(w.ctx->stations.ready, 0);
        EXPECT_EQ(w.ctx->stations.entries, nullptr);
        EXPECT_EQ(zvk::PoolUsage(ZvTag("QTVZ")).blocks, 0);
    }
    // The failure setting is not part of a world, so it is put back before other tests allocate.
    zvk::PoolFailNth(0);
}

}  // namespace
