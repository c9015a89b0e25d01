/*
 * Tests the BSS side of the access point: the parameter block, the restart, channel selection, the
 * neighbour list and the host's scan requests. The fixture tests run against a test world that
 * records commands and events and turns sleeps into timer ticks. The lifecycle tests at the end
 * create the real context on the simulated kernel clock, where replies and ticks arrive as
 * scheduled events. Both replace the function pointers in ctx->mgmt with lambdas that capture
 * nothing, which is why their records are static or found through ApTestWorld::Current().
 */
#include "apbss.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apconfig.h"
#include "apfixture.h"
#include "apoid.h"
#include "ksched.h"
#include "oid.h"

#include <algorithm>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<uint8_t> Slice(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// A beacon in the device layout, with the given elements.
std::vector<uint8_t> Beacon(unsigned bssid, const std::vector<uint8_t>& elements, uint16_t capability = 0x0001)
{
    // The frame control sits at offset 2, the addresses at 6, 12 and 18, and the frame body starts
    // at 32. Interval and capability are at 40 and 42, so the elements begin at 44.
    std::vector<uint8_t> f(44, 0);
    f[2] = 0x80;
    std::memset(f.data() + 6, 0xFF, 6);
    MakeAddress(f.data() + 12, bssid);
    MakeAddress(f.data() + 18, bssid);
    f[40] = 100;
    f[42] = static_cast<uint8_t>(capability);
    f[43] = static_cast<uint8_t>(capability >> 8);
    f.insert(f.end(), elements.begin(), elements.end());
    // Set last because it depends on the elements: 12 bytes of them give 44 + 12 - 32 = 24, the
    // length of the body. Only the low byte is stored, so a body must stay below 256 bytes.
    f[0] = static_cast<uint8_t>((f.size() - 32) & 0xFF);
    return f;
}

std::vector<uint8_t> Ssid(const std::string& s)
{
    std::vector<uint8_t> e{0, static_cast<uint8_t>(s.size())};
    e.insert(e.end(), s.begin(), s.end());
    return e;
}

std::vector<uint8_t> Ds(uint8_t channel) { return {3, 1, channel}; }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Reads a little-endian word byte by byte, so p needs no alignment. The cast keeps a top byte of
// 0x80 or more from being shifted into the sign bit of an int.
uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

class ApBssTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        w.InitTables();
        ASSERT_EQ(ApNeighbourInit(ctx), 0);
        std::memcpy(kw.AP_SSID, "ZvxNet", 6);
        kw.AP_SSIDLength = 6;
        kw.AP_Channel = 6;
        kw.networkAddress[0] = 0x02;
        ApApplyConfiguration(ctx, kw);
        // These tests run without a start-up that would select a channel, so the fields are set by
        // hand. Tests that want the automatic choice reset them to 0.
        ctx->bss.currentChannel = ctx->bss.bssChannel = 6;
        ctx->bss.startChannel = 6;
        // Sleeps move virtual time for the soft timers.
        ctx->mgmt.sleepMs = [](ApContext* c, uint32_t ms) {
            ApTestWorld* t = ApTestWorld::Current();
            t->sleeps.push_back(ms);
            t->sleptMs += ms;
            // One soft timer tick stands for 100 ms. The remainder is carried over, so ten sleeps
            // of 10 ms make one tick just as a single sleep of 100 ms does.
            while (t->sleptMs >= 100) {
                t->sleptMs -= 100;
                ApTimerTick(c);
            }
        };
    }
    void TearDown() override { ApNeighbourFree(ctx); }

    std::vector<uint8_t> Params()
    {
        std::vector<uint8_t> block(ApBssParamsSize);
        ApBuildBssParams(ctx, block.data());
        return block;
    }

    std::vector<uint16_t> Codes() const
    {
        std::vector<uint16_t> codes;
        for (const auto& c : w.commands) {
            codes.push_back(c.code);
        }
        return codes;
    }

    // Must be declared before ctx: members are initialised in declaration order, and ctx takes its
    // pointer from w.
    ApTestWorld w;
    ApContext* ctx = w.ctx.get();
    ApKeywords kw;
};

// Pins the layout of the block byte by byte. Other tests lean on these offsets, above all on 46,
// the channel inside the DS element that starts at 44.
TEST_F(ApBssTest, ParameterBlockCarriesTheConfiguredBss)
{
    kw.AP_RSNConfig = 0x8000008;  // WPA2, CCMP
    ApApplyConfiguration(ctx, kw);
    std::vector<uint8_t> b = Params();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "ZvxNet");
    EXPECT_EQ(b[6], 0);
    EXPECT_EQ(b[32], 1);
    EXPECT_EQ(b[33] | b[34] << 8, 100);
    EXPECT_EQ(b[35], 3);
    EXPECT_EQ(b[36], 6);
    EXPECT_EQ(b[37], ApBssFlagErp);
    EXPECT_EQ(b[38], 2);
    EXPECT_EQ(b[39], 0);
    EXPECT_THAT(Slice(&b[44], 3), ElementsAre(3, 1, 6));
    EXPECT_EQ(b[53] | b[54] << 8, ApCapEss | ApCapPrivacy | ApCapShortPreamble | ApCapShortSlot);
    // Rates are in units of 500 kbit/s and each list ends with a zero. The basic set at 55 holds
    // 1, 2, 5.5 and 11 Mbit/s, and the full set at 69 continues with the OFDM rates up to 108,
    // which is 54 Mbit/s.
    EXPECT_THAT(Slice(&b[55], 5), ElementsAre(2, 4, 11, 22, 0));
    EXPECT_THAT(Slice(&b[69], 13), ElementsAre(2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108, 0));
    // RSN element: version 1, group CCMP, one pairwise CCMP, one AKM PSK,
    // capabilities 0.
    const uint8_t rsn[] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                           0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
    // The length counts the whole element: 0x14 is 20 bytes of body, plus id and length makes 22.
    // The zero checked at 84 + 22 shows that nothing follows it.
    EXPECT_EQ(b[83], sizeof(rsn));
    EXPECT_THAT(Slice(&b[84], sizeof(rsn)), ElementsAreArray(rsn));
    EXPECT_EQ(b[84 + sizeof(rsn)], 0);
}

// Each row sets all four keywords, so no setting leaks from one row into the next. The two rows
// without RSN settings differ in encryptionKey alone: 1 gives an open network, 0 sets the privacy
// bit without adding a security element.
TEST_F(ApBssTest, ParameterBlockSecurityAndVisibilityFollowTheConfiguration)
{
    struct Row {
        const char* name;
        uint32_t rsn;
        uint32_t encryptionKey;
        uint32_t broadcast;
        uint32_t mode;
        uint8_t securityLength;
        bool privacy;
        uint8_t flags;
    } rows[] = {
        {"open", 0, 1, 1, 2, 0, false, ApBssFlagErp},
        {"WEP", 0, 0, 1, 2, 0, true, ApBssFlagErp},
        {"WPA and WPA2", 0x8040004, 1, 1, 2, 22 + 24, true, ApBssFlagErp},
        {"WPA only", 0x40004, 1, 1, 2, 24, true, ApBssFlagErp},
        {"hidden, 802.11b", 0, 1, 0, 0, 0, false, ApBssFlagHideSsid},
        {"802.11a", 0x8000008, 1, 1, 3, 22, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        kw.AP_RSNConfig = r.rsn;
        kw.AP_EncryptionKey = r.encryptionKey;
        kw.AP_BroadcastSSID = r.broadcast;
        kw.AP_Mode = r.mode;
        ApApplyConfiguration(ctx, kw);
        std::vector<uint8_t> b = Params();
        EXPECT_EQ(b[83], r.securityLength);
        EXPECT_EQ((b[53] & ApCapPrivacy) != 0, r.privacy);
        EXPECT_EQ(b[37], r.flags);
        if (r.rsn == 0x8040004) {
            EXPECT_EQ(b[84], 0x30);
            // With both protocols on, the RSN element takes 22 bytes, so the WPA element starts at
            // 84 + 22 = 106. Its vendor prefix follows two bytes later, at 108.
            EXPECT_EQ(b[84 + 22], 0xDD);
            EXPECT_THAT(Slice(&b[84 + 24], 4), ElementsAre(0x00, 0x50, 0xF2, 0x01));
        }
        if (r.mode == 0) {
            EXPECT_THAT(Slice(&b[69], 5), ElementsAre(2, 4, 11, 22, 0));  // no OFDM rates
            // The capability field is little-endian, so the short slot bit lies in the second byte
            // and the constant is shifted down by 8 to match.
            EXPECT_EQ(b[54] & (ApCapShortSlot >> 8), 0);
        }
        if (r.mode == 3) {
            // 5 GHz: the OFDM rates of the configured list only; the CCK
            // basic set gives way to the mandatory OFDM rates.
            EXPECT_EQ(b[39], 1);
            EXPECT_THAT(Slice(&b[69], 9), ElementsAre(12, 18, 24, 36, 48, 72, 96, 108, 0));
            EXPECT_THAT(Slice(&b[55], 4), ElementsAre(12, 24, 48, 0));
        }
    }
}

// Follows a restart through everything it touches: the command sequence, the transmit kicks, the
// station table and the rate sets kept for association responses.
TEST_F(ApBssTest, RestartSendsTheHostCommandsInOrderAndTakesTheParameters)
{
    uint8_t a[6];
    MakeAddress(a, 1);
    ApAddStation(ctx, a)->state = ApStaAuthenticated;
    // Static because the lambda must convert to a plain function pointer and so cannot capture. It
    // is cleared since its contents outlive a single run of the test.
    static std::vector<ApKick> kicks;
    kicks.clear();
    ctx->mgmt.kick = [](ApContext*, ApKick k) { kicks.push_back(k); };
    ApRestartBss(ctx);
    // The WDS links (none here: 0x1110 with 0) are set up before the BSS starts again.
    EXPECT_THAT(Codes(), ElementsAre(FwCmdBssEnable, FwCmdBssParams, FwCmdBroadcastSsid, 0x1110, FwCmdBssEnable));
    EXPECT_THAT(kicks, ElementsAre(ApKick::Stop, ApKick::IfAwake));
    EXPECT_THAT(w.commands[0].payload, ElementsAre(0, 0, 0, 0));
    // Built again after the restart, so this also checks that the restart left the inputs of the
    // block as they were when it was sent.
    EXPECT_EQ(w.commands[1].payload, Params());
    EXPECT_THAT(w.commands[2].payload, ElementsAre(1, 0, 0, 0));
    EXPECT_THAT(w.commands[3].payload, ElementsAre(0, 0, 0, 0));
    EXPECT_THAT(w.commands[4].payload, ElementsAre(1, 0, 0, 0));
    EXPECT_EQ(ctx->bss.mgmtSuspended, 0);
    EXPECT_EQ(ApStationFind(ctx, a, ApFindPlain), nullptr);  // stations were disconnected
    // Association responses use what the firmware beacons with.
    EXPECT_EQ(ctx->bss.capability, ApCapEss | ApCapShortPreamble | ApCapShortSlot);
    // 0x82 is rate 2 with the basic bit 0x80 added, while 12 is not basic and stays plain. Eight
    // rates fit the first set (2, 4, 11, 22, 12, 18, 24, 36), so the ninth, 48, opens the extended
    // one.
    EXPECT_EQ(ctx->bss.supportedSet[0], 0x82);
    EXPECT_EQ(ctx->bss.supportedSet[4], 12);
    EXPECT_EQ(ctx->bss.extendedSet[0], 48);
}

TEST_F(ApBssTest, WithoutAChannelTheBssStartsOnTheFallbackAfterFourSeconds)
{
    struct Row {
        uint32_t mode;
        uint8_t channel;
    } rows[] = {{2, 11}, {3, 56}};
    for (const Row& r : rows) {
        // Both rows use the same world, so the records are emptied first. Otherwise commands[1]
        // and the count of sleeps would still describe the first row.
        w.commands.clear();
        w.sleeps.clear();
        ctx->bss.wirelessMode = static_cast<uint8_t>(r.mode);
        ctx->bss.currentChannel = ctx->bss.bssChannel = 0;
        ApRestartBss(ctx);
        EXPECT_EQ(ctx->bss.currentChannel, r.channel);
        EXPECT_EQ(w.commands[1].payload[46], r.channel);
        size_t waits = 0;
        for (uint32_t ms : w.sleeps) {
            // Only sleeps of 10 ms count. The channel wait polls in such steps, and 400 of them
            // make the four seconds.
            waits += ms == 10 ? 1 : 0;
        }
        EXPECT_EQ(waits, 400u + 4u);  // the wait, then after 0x1100 (twice), 0x1101, 0x0050
    }
}

// The rows show the rule: at 2.4 GHz only 1, 6 and 11 come out, even when channel 2 is just as
// quiet. The lowest count wins and a tie goes to the earlier entry, so counts of 3, 1 and 1 give
// channel 6.
TEST_F(ApBssTest, ChannelChoiceTable)
{
    struct Row {
        const char* name;
        uint8_t mode;
        std::vector<uint8_t> channels;
        std::vector<uint16_t> counts;
        uint8_t expect;
    } rows[] = {
        {"quiet 2.4 GHz: channel 1", 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}, 1},
        {"busy 1: channel 6", 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 6},
        {"busy 1 and 6: channel 11", 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 11},
        {"tie of 6 and 11: channel 6", 2, {1, 6, 11}, {3, 1, 1}, 6},
        {"5 GHz: fewest", 3, {36, 40, 44}, {2, 0, 1}, 40},
        {"mode 4, nothing heard: 7", 4, {7, 8, 11, 183}, {}, 7},
        {"no suitable entry: unchanged", 3, {1, 6, 11}, {}, 9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ctx->bss.wirelessMode = r.mode;
        // Channel 9 is the result of no other row, so finding it afterwards proves that the choice
        // left the field alone.
        ctx->bss.currentChannel = 9;
        std::memset(ctx->channelTable, 0, sizeof(ctx->channelTable));
        std::memset(ctx->bandTable, 0, sizeof(ctx->bandTable));
        uint16_t counts[ApChannelTableSize] = {};
        for (size_t i = 0; i < r.channels.size(); ++i) {
            ctx->channelTable[i] = r.channels[i];
            // The band entry has to fit the mode. In the last row, mode 3 meets channels up to 14,
            // which get band 0 here, so no entry qualifies.
            ctx->bandTable[i] = r.mode == 3 && r.channels[i] > 14 ? 1 : r.mode == 4 ? 3 : 0;
            counts[i] = i < r.counts.size() ? r.counts[i] : 0;
        }
        ApChooseChannel(ctx, counts);
        EXPECT_EQ(ctx->bss.currentChannel, r.expect);
    }
}

TEST_F(ApBssTest, AutomaticChannelScanVisitsEveryChannelAndAvoidsBusyOnes)
{
    // Replies come back at once; the dwell runs on the soft timers.
    ctx->mgmt.sendCommandThen = [](ApContext* c, uint16_t code, const void* p, size_t n,
                                   void (*done)(ApContext*, void*)) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        ApTestWorld::Current()->commands.push_back({code, std::vector<uint8_t>(b, b + n)});
        // Answering inside the call takes the command round trip out of the picture, so the ticks
        // below measure nothing but the dwell time.
        done(c, nullptr);
        return 0;
    };
    ctx->configuredChannel = 0;
    ctx->bss.currentChannel = ctx->bss.bssChannel = 0;
    ASSERT_EQ(ApRequestChannelScan(ctx, false), 2);
    // This bit is set while the scan runs and must be clear again once scanStep is back at 0.
    EXPECT_NE(ctx->bss.bssFlags & 2, 0u);
    std::vector<uint8_t> tuned;
    // The limit of 40 ticks makes a scan that never finishes fail the test instead of hanging it.
    for (int tick = 0; tick < 40 && ctx->scanStep != 0; ++tick) {
        // Neighbours heard while the scan sits on channels 1 and 6.
        uint8_t here = ctx->channelTable[ctx->scanPosition];
        if (here == 1 || here == 6) {
            for (unsigned n = 0; n < 2; ++n) {
                // The numbers 10, 11, 60 and 61 give each busy channel two neighbours of its own.
                // Repeating them on a later tick adds nothing, as a known BSSID is not listed
                // twice.
                std::vector<uint8_t> b = Beacon(here * 10 + n, Join({Ssid("busy"), Ds(here)}));
                ApOnNeighbourBeacon(ctx, b.data(), b.size());
            }
        }
        w.Ticks(1);
    }
    for (const auto& c : w.commands) {
        if (c.code == FwCmdSetChannel) {
            tuned.push_back(c.payload[2]);
        }
    }
    EXPECT_EQ(w.commands.front().code, FwCmdScanPrepare);
    EXPECT_EQ(w.commands.back().code, FwCmdSetBssid);
    EXPECT_THAT(tuned, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
    EXPECT_EQ(ctx->scanStep, 0);
    EXPECT_EQ(ctx->bss.bssFlags & 2, 0u);
    // Channels 1 and 6 have two neighbours each and 11 has none, so 11 wins.
    EXPECT_EQ(ctx->bss.currentChannel, 11);
    EXPECT_EQ(ctx->bss.bssChannel, 11);
}

// The list is not reset between rows, so countAfter is a running total and the order of the rows
// matters. A missing or cut-off DS element does not disqualify a beacon, but a missing or empty
// SSID does, and so does a DS element naming another channel.
TEST_F(ApBssTest, NeighbourListTakesOnlyUsableBeaconsOfTheOwnChannel)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> beacon;
        uint32_t countAfter;
    } rows[] = {
        {"own channel", Beacon(1, Join({Ssid("one"), {1, 2, 0x82, 0x84}, Ds(6)}), 0x0011), 1},
        {"same BSSID again", Beacon(1, Join({Ssid("renamed"), Ds(6)})), 1},
        {"empty SSID", Beacon(2, Join({Ssid(""), Ds(6)})), 1},
        {"other channel", Beacon(3, Join({Ssid("three"), Ds(11)})), 1},
        {"no DS element", Beacon(4, Ssid("four")), 2},
        {"element running past the end", Beacon(5, Join({Ssid("five"), {3, 9, 6}})), 3},
        {"no SSID at all", Beacon(6, Ds(6)), 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ApOnNeighbourBeacon(ctx, r.beacon.data(), r.beacon.size());
        EXPECT_EQ(Word(ctx->neighbourCollect), r.countAfter);
    }
    ApOnNeighbourBeacon(ctx, rows[0].beacon.data(), 20);  // truncated: ignored
    // The list starts with a 32-bit count, so the first record begins at offset 4. It belongs to
    // the first beacon's BSSID and now holds the name from the second one.
    const uint8_t* rec = ctx->neighbourCollect + 4;
    EXPECT_EQ(Word(rec), 104u);
    EXPECT_EQ(Word(rec + 12), 7u);  // rewritten by the second beacon
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 16), 7), "renamed");
    // Channel 6 is 2437 MHz, stored in kHz.
    EXPECT_EQ(Word(rec + 72), 2437000u);
    EXPECT_EQ(Word(rec + 92), 1u);
}

TEST_F(ApBssTest, TwoHundredFiftySixthNeighbourIsNotListed)
{
    // Each beacon gets its own address, because a repeated BSSID would update a record instead of
    // using up a new one. After 255 entries the last beacon is ignored.
    for (unsigned n = 0; n < 256; ++n) {
        std::vector<uint8_t> b = Beacon(n + 1, Join({Ssid("n"), Ds(6)}));
        ApOnNeighbourBeacon(ctx, b.data(), b.size());
    }
    EXPECT_EQ(Word(ctx->neighbourCollect), 255u);
}

TEST_F(ApBssTest, OidScanPublishesTheNeighboursOneSecondLater)
{
    EXPECT_EQ(ApRequestChannelScan(ctx, true), 2);
    std::vector<uint8_t> b = Beacon(1, Join({Ssid("near"), Ds(6)}));
    ApOnNeighbourBeacon(ctx, b.data(), b.size());
    // Nine ticks are 900 ms: the beacon has been collected but the published table is still empty.
    // The tenth tick completes the second, publishes the list and posts the event.
    w.Ticks(9);
    EXPECT_EQ(Word(ApGetBssTable(ctx)), 0u);
    EXPECT_TRUE(w.userEvents.empty());
    w.Ticks(1);
    EXPECT_EQ(Word(ApGetBssTable(ctx)), 1u);
    ASSERT_EQ(w.userEvents.size(), 1u);
    EXPECT_EQ(w.userEvents[0].code, ApUserEventScanDone);
    EXPECT_EQ(ctx->bss.currentChannel, 6);  // the BSS kept its channel
}

// A refused request returns 13 and an accepted one returns 2. An SSID length of 33 is over the
// limit of 32, and five bytes are too few for a BSSID.
TEST_F(ApBssTest, OidScansByBssidOrSsidCollectWithoutLeavingTheChannel)
{
    uint8_t ssid[36] = {33};
    EXPECT_EQ(ApScanSsid(ctx, ssid, sizeof(ssid)), 13);
    EXPECT_EQ(ApScanSsid(ctx, ssid, 20), 13);
    EXPECT_EQ(ApScanBssid(ctx, ssid, 5), 13);
    ssid[0] = 4;
    EXPECT_EQ(ApScanSsid(ctx, ssid, sizeof(ssid)), 2);
    w.Ticks(10);
    EXPECT_EQ(w.userEvents.size(), 1u);
    EXPECT_EQ(ApScanBssid(ctx, ssid, 6), 2);
    // Checked after both accepted requests: had the scan retuned the radio, a command would have
    // been recorded.
    EXPECT_TRUE(w.commands.empty());
    w.Ticks(10);
    EXPECT_EQ(w.userEvents.size(), 2u);
}

TEST_F(ApBssTest, MediaStateAndSsidValidity)
{
    static std::vector<uint32_t> statuses;
    statuses.clear();
    ctx->mgmt.indicateStatus = [](ApContext*, uint32_t s) { statuses.push_back(s); };
    ApIndicateMediaConnect(ctx);
    EXPECT_EQ(ctx->bss.mediaDisconnected, 0u);
    ApIndicateMediaDisconnect(ctx);
    EXPECT_EQ(ctx->bss.mediaDisconnected, 1u);
    EXPECT_THAT(statuses, ElementsAre(0x4001000Bu, 0x4001000Cu));

    struct Row {
        uint32_t length;
        uint8_t first;
        bool valid;
    } rows[] = {{1, 'a', true}, {32, ' ', true}, {0, 'a', false}, {33, 'a', false}, {4, 0x1F, false}, {4, 0x80, false}};
    for (const Row& r : rows) {
        uint8_t record[40] = {};
        std::memcpy(record, &r.length, 4);
        record[4] = r.first;
        EXPECT_EQ(ApIsSsidValid(record), r.valid) << r.length << " " << int(r.first);
    }
    EXPECT_FALSE(ApIsSsidValid(nullptr));
}

// The whole layer on the kernel's virtual clock: the 100 ms OS timer drives
// the soft timers, sleeps let time pass.
TEST(ApLifecycleTest, StartsTheBssAndAgesStationsOnTheKernelTick)
{
    // The scheduler is shared by the whole process, so events and time left over from an earlier
    // test must go first.
    zvk::Scheduler::Get().Reset();
    static std::vector<uint16_t> codes;
    codes.clear();
    ApContext* ctx = ApCreateContext();
    ASSERT_NE(ctx, nullptr);
    ctx->mgmt.sendCommand = [](ApContext*, uint16_t code, const void*, size_t) {
        codes.push_back(code);
        return 0;
    };
    ApKeywords kw;
    kw.AP_Channel = 6;
    std::memcpy(kw.AP_SSID, "ZvxNet", 6);
    kw.AP_SSIDLength = 6;
    kw.networkAddress[0] = 0x02;
    ASSERT_EQ(ApInit(ctx, kw), 0);
    EXPECT_EQ(ctx->history.records[0].code, ApEvtInitDone);
    // SmCurrentName gives an empty string until SmStart has run, so a real name here shows that
    // ApInit already started this state machine.
    EXPECT_STREQ(SmCurrentName(&ctx->sync.sm), "No_Bss");

    ApStart(ctx);
    // After the MAC address come the same five commands that a restart sends, in the same order.
    EXPECT_THAT(codes, ElementsAre(FwCmdSetMacAddress, FwCmdBssEnable, FwCmdBssParams, FwCmdBroadcastSsid, 0x1110,
                                   FwCmdBssEnable));
    EXPECT_EQ(ctx->syncResetDone, 1);
    EXPECT_EQ(0, std::memcmp(ctx->bss.bssid, ctx->bss.ownMac, 6));

    uint8_t a[6];
    MakeAddress(a, 1);
    ApStation* entry = ApAddStation(ctx, a);
    entry->state = ApStaAuthenticated;
    entry->associatedOnce = 1;  // left its association: a minute of silence
    // The two runs bracket the one-minute limit: after 59 s the entry must still exist, and 1.2 s
    // later, at 60.2 s, a timer tick must have removed it.
    zvk::Scheduler::Get().RunFor(59'000'000);
    EXPECT_NE(ApStationFind(ctx, a, ApFindPlain), nullptr);
    zvk::Scheduler::Get().RunFor(1'200'000);
    EXPECT_EQ(ApStationFind(ctx, a, ApFindPlain), nullptr);

    ApShutdown(ctx);
    ApHalt(ctx);
    ApDestroy(ctx);
    // After ApDestroy no block with the layer's pool tag may remain, which catches anything that
    // the halt or the destroy forgot to free.
    EXPECT_EQ(zvk::PoolUsage(ZvTag("QTVZ")).blocks, 0);
    zvk::Scheduler::Get().RunFor(1'000'000);  // no tick after the halt
}

TEST(ApLifecycleTest, AutomaticChannelIsChosenByTheScanBeforeTheBssStarts)
{
    zvk::Scheduler::Get().Reset();
    static std::vector<std::pair<uint16_t, std::vector<uint8_t>>> sent;
    sent.clear();
    ApContext* ctx = ApCreateContext();
    ASSERT_NE(ctx, nullptr);
    ctx->mgmt.sendCommand = [](ApContext*, uint16_t code, const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        sent.push_back({code, std::vector<uint8_t>(b, b + n)});
        return 0;
    };
    // Replies arrive 1 ms after each command, on the kernel's clock.
    ctx->mgmt.sendCommandThen = [](ApContext* c, uint16_t code, const void*, size_t,
                                   void (*done)(ApContext*, void*)) {
        sent.push_back({code, {}});
        // The reply comes as a later event instead of inside the call, so the start has to let
        // virtual time pass to make progress. The lambda keeps copies of c and done, as the
        // arguments are gone by then.
        zvk::Scheduler::Get().Post(1000, [c, done] { done(c, nullptr); }, "reply");
        return 0;
    };
    ApKeywords kw;
    kw.AP_Channel = 0;
    ASSERT_EQ(ApInit(ctx, kw), 0);
    uint64_t before = ApQuerySystemTime();
    ApStart(ctx);
    // System time counts units of 100 ns, so dividing by 10,000 gives milliseconds. ApStart does
    // not return until the scan is over, which makes the difference its duration: 11 channels of
    // 200 ms are 2200 ms.
    uint64_t tookMs = (ApQuerySystemTime() - before) / 10000;
    // Eleven channels of 200 ms, well before the 4 s fallback.
    EXPECT_GE(tookMs, 2200u);
    EXPECT_LT(tookMs, 4000u);
    // No neighbour was fed in, so all counts are zero and the choice falls on channel 1. Offset 46
    // of the parameter block must carry the same channel.
    EXPECT_EQ(ctx->bss.currentChannel, 1);
    auto params = std::find_if(sent.begin(), sent.end(), [](const auto& c) { return c.first == FwCmdBssParams; });
    ASSERT_NE(params, sent.end());
    EXPECT_EQ(params->second[46], 1);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& c) { return c.first == FwCmdSetChannel; }), 11);
    ApHalt(ctx);
    ApDestroy(ctx);
}

// A scan request while the start's own channel scan runs waits for that
// scan and hears of its end; without a request the start announces nothing.
TEST(ApLifecycleTest, ScanRequestDuringTheStartsScanIsAnsweredWhenItEnds)
{
    struct Row {
        int requests;
        std::vector<DrvStatus> statuses;
        int scanDoneEvents;
    } rows[] = {
        {0, {}, 0},
        {1, {DRV_PENDING}, 1},
        {2, {DRV_PENDING, DRV_SUCCESS}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.requests);
        zvk::Scheduler::Get().Reset();
        static int scanDone;
        static std::vector<DrvStatus> statuses;
        // Statics in the loop body are initialised only once, so each row has to reset them
        // itself.
        scanDone = 0;
        statuses.clear();
        ApContext* ctx = ApCreateContext();
        ASSERT_NE(ctx, nullptr);
        ctx->mgmt.sendCommand = [](ApContext*, uint16_t, const void*, size_t) { return 0; };
        ctx->mgmt.sendCommandThen = [](ApContext* c, uint16_t, const void*, size_t,
                                       void (*done)(ApContext*, void*)) {
            zvk::Scheduler::Get().Post(1000, [c, done] { done(c, nullptr); }, "reply");
            return 0;
        };
        ctx->mgmt.postUserEvent = [](ApContext*, uint32_t code, const void*, size_t) {
            if (code == ApUserEventScanDone) {
                ++scanDone;
            }
        };
        ApKeywords kw;
        kw.AP_Channel = 0;
        ASSERT_EQ(ApInit(ctx, kw), 0);
        for (int i = 0; i < r.requests; ++i) {
            // The requests fire 0.5 s and 0.6 s into the start, well inside its scan of about 2.2
            // s. The first waits for the end of that scan, the second is answered at once, and
            // together they cause one event.
            zvk::Scheduler::Get().Post(500'000 + 100'000 * i, [ctx] {
                uint32_t read = 0, needed = 0;
                statuses.push_back(ApSetInformation(ctx, OID_802_11_BSSID_LIST_SCAN, nullptr, 0, &read, &needed));
            }, "scan request");
        }
        ApStart(ctx);
        EXPECT_EQ(statuses, r.statuses);
        EXPECT_EQ(scanDone, r.scanDoneEvents);
        EXPECT_EQ(ctx->bss.currentChannel, 1);
        // Once the start's scan is over, a request scans on its own again.
        uint32_t read = 0, needed = 0;
        EXPECT_EQ(ApSetInformation(ctx, OID_802_11_BSSID_LIST_SCAN, nullptr, 0, &read, &needed), DRV_PENDING);
        // Two seconds are enough for the scan on request, which publishes after one second.
        // Exactly one more event must have arrived.
        zvk::Scheduler::Get().RunFor(2'000'000);
        EXPECT_EQ(scanDone, r.scanDoneEvents + 1);
        ApHalt(ctx);
        ApDestroy(ctx);
    }
}

}  // namespace
