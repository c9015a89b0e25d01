/*
 * Drives the per-station authentication, association and power-save machines and the access
 * point's own synchronisation machine by sending them signals. For the station machines, the
 * neighbouring handlers in ctx->mgmt are replaced by stubs that write to a shared log, so a test
 * can compare the handler calls, the machine's current state name, the running timers and the
 * station table. Tests advance time with w.Ticks, where one tick is 100 ms. The synchronisation
 * tests watch what a start or reset changes in the BSS data, the station table, the group keys and
 * the recorded sleeps.
 */
#include "apmachines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apdata.h"
#include "apfixture.h"
#include "approtect.h"

namespace {

using ::testing::ElementsAre;

// What the neighbouring handlers were asked to do.
struct Calls {
    std::vector<std::string> log;
    // 1 means the challenge went out and an answer is due; the test of a failed send uses -1.
    int challengeResult = 1;
    bool dropInAssoc = false;
};
// The stubs are lambdas without captures, which convert to plain function pointers, so they reach
// the running test's Calls through this global. SetUp sets it before any dispatch and TearDown
// clears it.
Calls* g_calls = nullptr;

class ApMachinesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls = &calls;
        w.InitTables();
        ctx->mgmt.authOpenSystem = [](ApContext*, ApStation* s, const ApAuthRequest*) {
            g_calls->log.push_back("open");
            s->state = ApStaAuthenticated;
            return 0;
        };
        ctx->mgmt.authSharedKeyChallenge = [](ApContext*, ApStation* s, const ApAuthRequest*) {
            g_calls->log.push_back("challenge");
            if (g_calls->challengeResult == 1) {
                s->state = ApStaChallengeSent;
            }
            return g_calls->challengeResult;
        };
        ctx->mgmt.authSharedKeyResponse = [](ApContext*, ApStation* s, const ApAuthRequest*) {
            g_calls->log.push_back("response");
            s->state = ApStaAuthenticated;
            return 0;
        };
        ctx->mgmt.refuseAuth = [](ApContext*, ApStation*, const ApAuthRequest*, uint16_t status) {
            g_calls->log.push_back("refuse " + std::to_string(status));
        };
        ctx->mgmt.handleAssocReq = [](ApContext* c, ApStation* s, const void*) {
            g_calls->log.push_back("assoc");
            if (g_calls->dropInAssoc) {
                ApDropStation(c, s->address);  // a refusal drops the station inside
            }
        };
        ctx->mgmt.handleReassocReq = [](ApContext*, ApStation*, const void*) { g_calls->log.push_back("reassoc"); };
        ctx->mgmt.powerSave = [](ApContext*, ApStation* s) {
            g_calls->log.push_back("ps " + std::to_string(s->powerState));
        };
        MakeAddress(address, 1);
        sta = ApAddStation(ctx, address);
        ASSERT_NE(sta, nullptr);
    }
    void TearDown() override { g_calls = nullptr; }

    // Delivers an authentication frame from the fixture's station. The request lives on the stack,
    // so nothing may keep a pointer to it after the dispatch.
    void Auth(uint16_t algorithm)
    {
        ApAuthRequest req{};
        std::memcpy(req.transmitter, address, 6);
        req.algorithm = algorithm;
        ApStationDispatch(ctx, sta, &sta->auth.sm, ApSigAuthReceived, &req);
    }
    void ToAssoc(int32_t signal, void* data = nullptr) { ApStationDispatch(ctx, sta, &sta->assoc.sm, signal, data); }
    void ToAuth(int32_t signal, void* data = nullptr) { ApStationDispatch(ctx, sta, &sta->auth.sm, signal, data); }
    const char* AuthState() { return SmCurrentName(&sta->auth.sm); }
    const char* AssocState() { return SmCurrentName(&sta->assoc.sm); }
    bool InTable() { return ApStationFind(ctx, address, ApFindPlain) != nullptr; }

    ApTestWorld w;
    ApContext* ctx = w.ctx.get();
    Calls calls;
    uint8_t address[6];
    ApStation* sta = nullptr;
};

TEST_F(ApMachinesTest, OpenSystemIsAnsweredAndTheMachineStaysIdle)
{
    Auth(ApAuthOpenSystemAlg);
    w.Ticks(1);
    Auth(ApAuthOpenSystemAlg);
    EXPECT_THAT(calls.log, ElementsAre("open", "open"));
    EXPECT_STREQ(AuthState(), "Auth_Rsp_Idle");
    EXPECT_FALSE(ApTimerIsRunning(&sta->auth.t.timer));
    // Runs past the 500 ms challenge wait: a timer left over would have reset the state.
    w.Ticks(10);
    EXPECT_EQ(sta->state, ApStaAuthenticated);
}

TEST_F(ApMachinesTest, UnknownAlgorithmIsRefusedWithStatus13)
{
    Auth(3);
    EXPECT_THAT(calls.log, ElementsAre("refuse 13"));
    EXPECT_STREQ(AuthState(), "Auth_Rsp_Idle");
    EXPECT_EQ(sta->state, ApStaNone);
}

TEST_F(ApMachinesTest, RefusalIsAnAuthenticationResponseWithItsStatus)
{
    ctx->mgmt.refuseAuth = ApRefuseAuth;
    Auth(7);
    ASSERT_EQ(w.frames.size(), 1u);
    const std::vector<uint8_t>& f = w.frames[0];
    EXPECT_EQ(f.size(), 38u);
    EXPECT_EQ(f[2], 0xB0);                                 // authentication
    EXPECT_EQ(0, std::memcmp(f.data() + 6, address, 6));   // to the requester
    EXPECT_EQ(0, std::memcmp(f.data() + 12, ctx->bss.ownMac, 6));
    // The body begins at byte 32 with three 16-bit little-endian fields: algorithm 7 echoed back,
    // sequence number 2 and status 13.
    EXPECT_THAT(std::vector<uint8_t>(f.begin() + 32, f.end()), ElementsAre(7, 0, 2, 0, 13, 0));
    EXPECT_EQ(sta->state, ApStaNone);
}

TEST_F(ApMachinesTest, SharedKeyChallengeWaitsForTheResponse)
{
    Auth(ApAuthSharedKeyAlg);
    EXPECT_STREQ(AuthState(), "Wait_Chal_Rsp");
    EXPECT_TRUE(ApTimerIsRunning(&sta->auth.t.timer));
    // 400 ms is still inside the wait of 500 ms. In Wait_Chal_Rsp the machine goes by its state
    // and not by the algorithm, so the same kind of frame now reaches the response handler.
    w.Ticks(4);
    Auth(ApAuthSharedKeyAlg);  // any authentication frame is the response now
    EXPECT_THAT(calls.log, ElementsAre("challenge", "response"));
    EXPECT_STREQ(AuthState(), "Auth_Rsp_Idle");
    EXPECT_FALSE(ApTimerIsRunning(&sta->auth.t.timer));
    w.Ticks(10);
    EXPECT_EQ(sta->state, ApStaAuthenticated);
}

TEST_F(ApMachinesTest, UnansweredChallengeFallsBackAfter500Ms)
{
    Auth(ApAuthSharedKeyAlg);
    w.Ticks(4);
    EXPECT_EQ(sta->state, ApStaChallengeSent);
    // The fifth tick completes 500 ms; the timeout also takes the station's state back to
    // ApStaNone, not just the machine to idle.
    w.Ticks(1);
    EXPECT_EQ(sta->state, ApStaNone);
    EXPECT_STREQ(AuthState(), "Auth_Rsp_Idle");
}

TEST_F(ApMachinesTest, ChallengeThatWasNotSentLeavesTheMachineIdle)
{
    calls.challengeResult = -1;
    Auth(ApAuthSharedKeyAlg);
    EXPECT_STREQ(AuthState(), "Auth_Rsp_Idle");
    // With no challenge sent, no response can arrive, so the wait and its timer must not start.
    EXPECT_FALSE(ApTimerIsRunning(&sta->auth.t.timer));
    EXPECT_EQ(ApTimerCount(ctx), 0u);
}

TEST_F(ApMachinesTest, DeauthenticationWhileWaitingRemovesTheStationAndItsTimer)
{
    Auth(ApAuthSharedKeyAlg);
    ToAuth(ApSigDeauthReceived);
    EXPECT_FALSE(InTable());
    // The timer belongs to the station's entry and has to be stopped before that entry goes back
    // to the pool, or it would fire on a freed or reused entry.
    EXPECT_EQ(ApTimerCount(ctx), 0u);
    EXPECT_EQ(ctx->history.records[0].code, ApEvtDeauth);
    EXPECT_EQ(ctx->stations.freeList.count, 32u);  // freed once the dispatch returned
    w.Ticks(10);                                    // nothing fires on the freed entry
}

TEST_F(ApMachinesTest, DeauthenticateCommandSendsTheFrameAndRemovesTheStation)
{
    // Command layout: six address bytes, then the reason as a 16-bit little-endian value, here 3.
    // It comes back as the first body byte of the frame, at offset 32.
    uint8_t command[8];
    std::memcpy(command, address, 6);
    command[6] = 3;
    command[7] = 0;
    ToAuth(ApSigSendDeauth, command);
    ASSERT_EQ(w.frames.size(), 1u);
    EXPECT_EQ(w.frames[0][2], 0xC0);
    EXPECT_EQ(w.frames[0][32], 3);
    EXPECT_FALSE(InTable());
}

TEST_F(ApMachinesTest, AssociationHoldsTheStationFor500Ms)
{
    sta->state = ApStaAuthenticated;
    ToAssoc(ApSigAssocReq);
    EXPECT_STREQ(AssocState(), "Wait_Assoc_Rsp");
    w.Ticks(1);
    ToAssoc(ApSigAssocReq);       // 100 ms later: dropped
    ToAssoc(ApSigReassocReq);
    ToAssoc(ApSigDisassocReceived);
    EXPECT_THAT(calls.log, ElementsAre("assoc"));
    w.Ticks(5);                   // 600 ms after the first
    EXPECT_STREQ(AssocState(), "Assoc_Idle");
    ToAssoc(ApSigAssocReq);
    EXPECT_THAT(calls.log, ElementsAre("assoc", "assoc"));
}

TEST_F(ApMachinesTest, ReassociationWaitEndsOnResponseSent)
{
    ToAssoc(ApSigReassocReq);
    EXPECT_STREQ(AssocState(), "Wait_ReAssoc_Rsp");
    ToAssoc(ApSigResponseSent);
    EXPECT_STREQ(AssocState(), "Assoc_Idle");
    EXPECT_THAT(calls.log, ElementsAre("reassoc"));
}

TEST_F(ApMachinesTest, RefusedAssociationNeverLeavesATimerOnTheFreedEntry)
{
    sta->state = ApStaAuthenticated;
    // Makes the handler drop the station while the station's own machine is still dispatching.
    // Once the handler has returned, the machine must neither start nor keep its wait timer,
    // because the entry goes back to the pool.
    calls.dropInAssoc = true;
    ToAssoc(ApSigAssocReq);
    EXPECT_FALSE(InTable());
    EXPECT_EQ(ApTimerCount(ctx), 0u);
    EXPECT_EQ(ctx->stations.freeList.count, 32u);
    // The entry is reused at once for the next station without harm.
    uint8_t other[6];
    MakeAddress(other, 2);
    // Takes all 32 entries, so the one just freed is certainly among them; a forgotten timer would
    // then act on a new station.
    for (int i = 0; i < 32; ++i) {
        MakeAddress(other, 100 + i);
        ASSERT_NE(ApAddStation(ctx, other), nullptr);
    }
    w.Ticks(10);
    EXPECT_EQ(ApTimerCount(ctx), 0u);
}

TEST_F(ApMachinesTest, DisassociationReturnsTheStationToAuthenticated)
{
    // An association is built by hand: state, id and count have to be set together, because the
    // disassociation gives back the id and lowers the count.
    sta->state = ApStaAssociated;
    sta->aid = ApAidAlloc(ctx);
    ApCountAssociated(ctx, true);
    sta->keys.portOpen = 1;
    sta->keys.tk[0] = 0x77;
    ToAssoc(ApSigDisassocReceived);
    EXPECT_EQ(sta->state, ApStaAuthenticated);
    EXPECT_EQ(sta->aid, 0);
    EXPECT_EQ(sta->keys.portOpen, 0);
    EXPECT_EQ(sta->keys.tk[0], 0);
    EXPECT_EQ(ctx->associatedCount, 0u);
    EXPECT_EQ(ctx->history.records[0].code, ApEvtDisassoc);
    EXPECT_STREQ(AssocState(), "Assoc_Idle");
    // A received disassociation keeps the station in the table; the disassociate command, tested
    // next, deletes it.
    EXPECT_TRUE(InTable());
}

TEST_F(ApMachinesTest, DisassociateCommandSendsTheFrameAndDeletesTheStation)
{
    sta->state = ApStaAssociated;
    sta->aid = ApAidAlloc(ctx);
    ApCountAssociated(ctx, true);
    uint8_t command[8];
    std::memcpy(command, address, 6);
    command[6] = 8;
    command[7] = 0;
    ToAssoc(ApSigSendDisassoc, command);
    ASSERT_EQ(w.frames.size(), 1u);
    EXPECT_EQ(w.frames[0][2], 0xA0);
    EXPECT_EQ(w.frames[0][32], 8);
    EXPECT_FALSE(InTable());
    EXPECT_EQ(ctx->associatedCount, 0u);
    // Getting 1 again proves that the deleted station's id went back to the pool.
    EXPECT_EQ(ApAidAlloc(ctx), 1);
}

TEST_F(ApMachinesTest, PowerSaveMonitorHandsTheStationToTheHandler)
{
    sta->powerState = ApPowerDozing;
    ApStationDispatch(ctx, sta, &sta->psm.sm, ApSigPmChanged, sta);
    ApStationDispatch(ctx, sta, &sta->psm.sm, 7, sta);  // other events are dropped
    EXPECT_THAT(calls.log, ElementsAre("ps 2"));
    EXPECT_STREQ(SmCurrentName(&sta->psm.sm), "Monitor_Idle");
}

// A BSS parameter block as the BSS start command carries it.
std::vector<uint8_t> StartBlock(uint8_t bssType, uint8_t channel)
{
    std::vector<uint8_t> b(300, 0);
    b[32] = bssType;
    b[33] = 100;
    b[35] = 3;
    b[44] = 3;
    b[45] = 1;
    b[46] = channel;
    // Bytes 53 and 54 form one little-endian value: 0xFA21 & 0x05FF = 0x0021, which the start test
    // expects as the capability.
    b[53] = 0x21;  // ESS | short preamble
    b[54] = 0xFA;  // bits above 0x05FF are dropped
    // Rates are in units of 500 kbit/s, so 2 is 1 Mbit/s and 108 is 54 Mbit/s.
    const uint8_t basic[] = {2, 4, 11, 22};
    const uint8_t operational[] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    std::copy(std::begin(basic), std::end(basic), b.begin() + 55);
    std::copy(std::begin(operational), std::end(operational), b.begin() + 69);
    return b;
}

class SyncSrvApTest : public ::testing::Test {
protected:
    void SetUp() override { w.InitTables(); }
    void Send(ApContext* c, int32_t signal, void* data)
    {
        SmEvent e{signal, data};
        SmDispatch(c, &c->sync.sm, &e);
    }
    ApTestWorld w;
    ApContext* ctx = w.ctx.get();
};

TEST_F(SyncSrvApTest, RestsInNoBssAndResetsTheBssOnlyOnce)
{
    EXPECT_STREQ(SmCurrentName(&ctx->sync.sm), "No_Bss");
    uint8_t a[6];
    MakeAddress(a, 1);
    ApAddStation(ctx, a)->state = ApStaAuthenticated;
    uint8_t command[300] = {};
    command[6] = 1;
    command[7] = 1;
    Send(ctx, ApSigResetBss, command);
    EXPECT_EQ(ApStationFind(ctx, a, ApFindPlain), nullptr);
    // The first reset empties the station table and sleeps twice. The second one on the same
    // context has no effect, so the station added again below stays.
    EXPECT_THAT(w.sleeps, ElementsAre(20u, 40u));

    ApAddStation(ctx, a)->state = ApStaAuthenticated;
    Send(ctx, ApSigResetBss, command);  // a second time: no effect
    EXPECT_NE(ApStationFind(ctx, a, ApFindPlain), nullptr);
    EXPECT_STREQ(SmCurrentName(&ctx->sync.sm), "No_Bss");
}

TEST_F(SyncSrvApTest, OnceOnlyFlagBelongsToEachAccessPoint)
{
    uint8_t command[300] = {};
    Send(ctx, ApSigResetBss, command);
    ApTestWorld second;
    second.InitTables();
    Send(second.ctx.get(), ApSigResetBss, command);
    // Two sleeps in the second world show that its reset ran although the first context had
    // already done its own: the flag lives in the context, not in a global.
    EXPECT_EQ(second.sleeps.size(), 2u);
    EXPECT_EQ(second.ctx->syncResetDone, 1);
}

TEST_F(SyncSrvApTest, ResetRedoesTheGroupKeysUnlessAskedToKeepThem)
{
    ApBssConfig& c = ctx->configs[0];
    c.active = 1;
    c.rsn = 0x08000008;   // WPA2 with CCMP
    std::memcpy(c.psk, "a passphrase here", 17);
    c.pskLength = 17;
    ApInitGroupKeys(ctx);
    struct Row {
        uint8_t keep;
        bool newKeys;
    } rows[] = {{1, false}, {0, true}, {2, false}};
    // ApResetBss is called directly, since the machine lets a reset through just once per context.
    // The rows show that 0 renews the keys, while 1 and 2 both keep them.
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.keep));
        // 77 marks a sequence in progress, and it differs from 1, where new keys start.
        ApPnFromNumber(&c.group.txPn, 77);
        uint8_t before[32];
        std::memcpy(before, c.group.gtk, sizeof(before));
        uint8_t command[300] = {};
        command[6] = 1;
        command[7] = r.keep;
        ApResetBss(ctx, command);
        EXPECT_EQ(std::memcmp(before, c.group.gtk, sizeof(before)) != 0, r.newKeys);
        // New keys start their sequence afresh; kept keys go on counting.
        EXPECT_EQ(ApPnToNumber(c.group.txPn), r.newKeys ? 1u : 77u);
    }
}

TEST_F(SyncSrvApTest, StartTakesCapabilityAndRateSetsFromAValidBlock)
{
    ctx->bss.wirelessMode = 2;
    std::vector<uint8_t> block = StartBlock(1, 6);
    Send(ctx, ApSigStartBss, block.data());
    EXPECT_STREQ(SmCurrentName(&ctx->sync.sm), "No_Bss");
    EXPECT_EQ(ctx->bss.capability, 0x0021);
    // Basic rates carry the top bit, for example 11 | 0x80 = 0x8B. Of the twelve rates, the first
    // eight fill this set and the last four, 48 to 108, go to the extended set. The entries
    // checked in listA and listB are plain rates without the bit.
    EXPECT_THAT(ctx->bss.supportedSet, ElementsAre(0x82, 0x84, 0x8B, 0x96, 12, 18, 24, 36));
    EXPECT_EQ(ctx->bss.extendedSet[0], 48);
    EXPECT_EQ(ctx->bss.extendedSet[3], 108);
    EXPECT_EQ(ctx->bss.listA[3], 22);
    EXPECT_EQ(ctx->bss.listB[3], 22);

    // 802.11b only: OFDM rates are not offered.
    ctx->bss.wirelessMode = 0;
    Send(ctx, ApSigStartBss, block.data());
    // The zeros also prove that the rates 12 to 36 of the start before were cleared.
    EXPECT_THAT(ctx->bss.supportedSet, ElementsAre(0x82, 0x84, 0x8B, 0x96, 0, 0, 0, 0));
}

TEST_F(SyncSrvApTest, StartIgnoresAnInvalidBlock)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> block;
    } rows[] = {
        {"BSS type 0", StartBlock(0, 6)},
        {"channel above 200", StartBlock(1, 201)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> b = r.block;
        Send(ctx, ApSigStartBss, b.data());
        EXPECT_EQ(ctx->bss.capability, 0);
        EXPECT_EQ(ctx->bss.supportedSet[0], 0);
    }
    std::vector<uint8_t> noBeacon = StartBlock(1, 6);
    // Clearing byte 33 makes the beacon interval zero, a third reason to ignore the block.
    noBeacon[33] = 0;
    Send(ctx, ApSigStartBss, noBeacon.data());
    EXPECT_EQ(ctx->bss.capability, 0);
}

}  // namespace
