/*
 * Feeds hand-built beacons and probe responses to the station through Hear and compares what lands
 * in the three parallel tables: the records shown to the system, the parsed entries, and the slots
 * with the raw elements. One frame fills the same index in each of them, so tests read index 0
 * after the first frame and index 1 after a second network. Tests that run a table of cases call
 * SetUp again for a fresh context, because an earlier entry would otherwise be refreshed instead
 * of created. The remaining tests call the channel, rate and frame-type helpers directly, with
 * values worked out by hand.
 */
#include <gtest/gtest.h>

#include "sta_test_util.h"

namespace sta {
namespace {

using test::El;
using test::Frame;
using test::Hear;
using test::QuietDevice;
using test::RecordSsid;
using test::Ssid;

// RSN version 1 with CCMP (00-0F-AC type 4) as group and pairwise cipher and a pre-shared key
// (type 2): 20 bytes of body, 22 with the id and length.
const test::Bytes kRsnPsk = El(48, {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0});
// The older WPA element inside a vendor element: TKIP (00-50-F2 type 2) for group and pairwise,
// and a pre-shared key.
const test::Bytes kWpaPsk = El(221, {0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0,
                                     0x00, 0x50, 0xF2, 2});

class BssTable : public ::testing::Test {
protected:
    // Also called from inside tests to start over. It replaces the context and with it the whole
    // table, while the device is reused.
    void SetUp() override { ctx = test::MakeContext(&dev); }
    // Declared ahead of the context, which is given its address, so that it is destroyed after it.
    QuietDevice dev;
    std::unique_ptr<StaContext> ctx;
};

// One frame carrying a sound copy of many elements at once, to show that they are stored side by
// side without disturbing one another. The values differ from element to element, so a wrong
// offset shows.
TEST_F(BssTable, ABeaconFillsTheRecordAndTheDescriptor)
{
    Frame f;
    f.capability = 0x0411; // ESS, privacy, short slot
    f.interval = 200;
    test::Bytes htCap(26, 0);
    // The first two bytes are the capability info, low byte first: 0x2C and 0x01 give 0x012C. The
    // A-MPDU parameters follow at 2 and the MCS set at 3, so byte 4 is mcsSet[1].
    htCap[0] = 0x2C; htCap[1] = 0x01; htCap[2] = 0x1B; htCap[3] = 0xFF; htCap[4] = 0xFF;
    test::Bytes htOp(22, 0);
    // Byte 0 is the primary channel; the basic MCS set starts at 6.
    htOp[0] = 6; htOp[1] = 0x05; htOp[6] = 0xFF;
    f.elements = {Ssid("home"), El(1, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), El(3, {6}),
                  El(5, {0, 3, 0, 0}), El(42, {0x04}), El(50, {0x30, 0x48, 0x60, 0x6C}), kRsnPsk, kWpaPsk,
                  El(45, htCap), El(61, htOp),
                  El(221, {0x00, 0x50, 0xF2, 2, 1, 1, 0x81, 0, 0x03, 0xA4, 0, 0, 0x27, 0xA4, 0, 0, 0x42, 0x43, 0x5E, 0,
                           0x62, 0x32, 0x2F, 0}),
                  El(11, {3, 0, 40, 0x10, 0x27}), El(221, {0x02, 0x5A, 0x1B, 3, 0, 0x77})};
    Hear(ctx.get(), f.Build(), -47);
    ASSERT_EQ(ctx->list.count, 1u);
    const NdisWlanBssid& r = ctx->list.records[0];
    const BssEntry& e = ctx->entries[0];
    EXPECT_EQ(RecordSsid(r), "home");
    // The size of the fixed NDIS record with eight rates: 4 + 6 + 2 + 36 + 4 + 4 + 4 + 32 + 4 + 8
    // = 104.
    EXPECT_EQ(r.length, 104u);
    EXPECT_EQ(r.privacy, 1u);
    EXPECT_EQ(r.rssi, -47);
    // 3 is the NDIS network type for OFDM at 2.4 GHz.
    EXPECT_EQ(r.networkTypeInUse, 3u);
    EXPECT_EQ(r.infrastructureMode, 1u);
    EXPECT_EQ(r.configuration.beaconPeriod, 200u);
    // In kHz: 2407 + 5 * 6 = 2437 MHz for channel 6.
    EXPECT_EQ(r.configuration.dsConfig, 2437000u);
    EXPECT_EQ(e.dsChannel, 6);
    EXPECT_EQ(e.erp, 0x04);
    EXPECT_EQ(e.dtimPeriod, 3);
    // Eight rates of element 1 followed by four of element 50, so index 11 is the last extended
    // rate.
    EXPECT_EQ(e.rateCount, 12);
    EXPECT_EQ(e.rates[11], 0x6C);
    // Each security element adds the pairwise cipher it offers, so both ciphers show, while key
    // management is a single value that the element read later overwrites.
    EXPECT_EQ(e.ccmpStatus, kStatusAes);
    EXPECT_EQ(e.tkipStatus, kStatusTkip) << "the WPA element adds TKIP";
    EXPECT_EQ(e.keyManagement, kAuthWpaPsk) << "the later WPA element decides last";
    EXPECT_EQ(e.htKind, 1);
    EXPECT_EQ(e.htCapInfo, 0x012C);
    EXPECT_EQ(e.mcsSet[1], 0xFF);
    EXPECT_EQ(e.htOpPrimary, 6);
    EXPECT_EQ(e.basicMcsSet[0], 0xFF);
    EXPECT_EQ(e.qosFlags & 2, 2u);
    EXPECT_EQ(e.edca[3].aciAifsn, 0x62);
    // The limit is stored low byte first: 0x5E, 0x00 is 94.
    EXPECT_EQ(e.edca[2].txopLimit, 94);
    EXPECT_EQ(e.qbssLoad[2], 40);
    EXPECT_EQ(e.vendorFlag, 0);
    EXPECT_EQ(e.vendorByte, 0x77);
    const BssSlot& s = ctx->slots[0];
    // The stored copy includes the id and length bytes, so its length is that of the whole
    // element.
    ASSERT_EQ(s.rsnLength, kRsnPsk.size());
    EXPECT_EQ(std::memcmp(s.rsn, kRsnPsk.data(), kRsnPsk.size()), 0);
    ASSERT_EQ(s.wpaLength, kWpaPsk.size());
    EXPECT_EQ(s.tsf, f.tsf);
    EXPECT_TRUE(BssIsHtCapable(ctx.get(), f.bssid, 6));
    EXPECT_FALSE(BssIsHtCapable(ctx.get(), f.bssid, 36)) << "a 2.4 GHz entry does not answer for 5 GHz";
    EXPECT_EQ(BssIsWmmCapable(ctx.get(), f.bssid, 0), 1u);
}

// The five expectations fit (3 * stronger + weaker) / 4 with the fraction dropped, after each
// reading is capped at -30. For -80 and -40 this is (-120 - 80) / 4 = -50 in either order; for -60
// and -61 it is -241 / 4 = -60.
TEST_F(BssTable, RssiIsSmoothedTowardTheStrongerValue)
{
    struct Case {
        int32_t first, second, expected;
    };
    const Case cases[] = {{-80, -40, -50}, {-40, -80, -50}, {-20, -20, -30}, {-60, -61, -60}, {-61, -60, -60}};
    for (const auto& c : cases) {
        SetUp();
        Frame f;
        f.elements = {Ssid("s"), El(3, {6})};
        Hear(ctx.get(), f.Build(), c.first);
        // The first reading has nothing to be smoothed with, so it is stored as heard apart from
        // the cap: -20 becomes -30, -80 stays.
        EXPECT_EQ(ctx->list.records[0].rssi, std::min(c.first, -30));
        Hear(ctx.get(), f.Build(), c.second);
        EXPECT_EQ(ctx->list.records[0].rssi, c.expected) << c.first << " then " << c.second;
    }
}

TEST_F(BssTable, EntriesAreKeyedByBssidAndSsid)
{
    Frame named;
    named.elements = {Ssid("one"), El(3, {6})};
    // Copied from the first frame so that the BSSID is the same and the SSID alone decides which
    // entry is meant.
    Frame empty = named;
    empty.elements = {Ssid(""), El(3, {6})};
    Frame other = named;
    other.elements = {Ssid("two"), El(3, {6})};
    Hear(ctx.get(), named.Build());
    Hear(ctx.get(), empty.Build());
    EXPECT_EQ(ctx->list.count, 1u) << "a beacon with an empty SSID refreshes the named entry";
    EXPECT_EQ(RecordSsid(ctx->list.records[0]), "one") << "and does not take its name away";
    Hear(ctx.get(), other.Build());
    EXPECT_EQ(ctx->list.count, 2u);
    EXPECT_EQ(RecordSsid(ctx->list.records[1]), "two");
}

// The reverse order of the test before: here the nameless entry comes first. The named response
// does not fill it in but gets an entry of its own, so one BSSID then stands in the list twice.
TEST_F(BssTable, AHiddenNetworkIsListedWithoutANameUntilAProbeResponseNamesIt)
{
    Frame beacon;
    beacon.elements = {Ssid(""), El(3, {6})};
    Hear(ctx.get(), beacon.Build());
    ASSERT_EQ(ctx->list.count, 1u);
    EXPECT_EQ(ctx->list.records[0].ssid.length, 0u);
    Frame response = beacon;
    // Subtype 5 is a probe response; its timestamp goes to a field of its own in the slot.
    response.subtype = 5;
    response.elements = {Ssid("hidden"), El(3, {6})};
    Hear(ctx.get(), response.Build());
    ASSERT_EQ(ctx->list.count, 2u);
    EXPECT_EQ(RecordSsid(ctx->list.records[1]), "hidden");
    EXPECT_EQ(ctx->slots[1].probeRespTsf, response.tsf);
}

TEST_F(BssTable, TheTableHolds255Networks)
{
    // 256 different BSSIDs, told apart by their last byte. The last one finds the table full and
    // must be dropped without moving either count.
    for (int i = 0; i < 256; ++i) {
        Frame f;
        f.bssid[4] = static_cast<uint8_t>(i >> 8);
        f.bssid[5] = static_cast<uint8_t>(i);
        f.elements = {Ssid("n"), El(3, {1})};
        Hear(ctx.get(), f.Build());
    }
    EXPECT_EQ(ctx->list.count, 255u);
    EXPECT_EQ(ctx->slotCount, 255u);
}

TEST_F(BssTable, ALongFrameHasNoElementBlobAndNoStoredSecurityElements)
{
    Frame f;
    f.elements = {Ssid("big"), El(3, {6}), kRsnPsk};
    // Three vendor elements of 202 bytes bring the frame to 44 + 30 + 606 = 680 bytes. Such a
    // frame leaves the blob and the stored security elements empty, so code that needs them has to
    // expect a length of zero even where the entry shows a cipher.
    for (int i = 0; i < 3; ++i) f.elements.push_back(El(221, test::Bytes(200, 0x11)));
    Hear(ctx.get(), f.Build());
    ASSERT_EQ(ctx->list.count, 1u);
    EXPECT_EQ(ctx->slots[0].blobLength, 0);
    EXPECT_EQ(ctx->slots[0].rsnLength, 0);
    EXPECT_EQ(ctx->entries[0].ccmpStatus, kStatusAes) << "the parse itself still sees the element";
}

TEST_F(BssTable, ElementBlobKeepsListedElementsOnce)
{
    Frame f;
    // The second channel element and element 200 must be missing from the blob, while the repeated
    // RSN element is kept both times. Frame order is preserved.
    f.elements = {Ssid("b"), El(3, {6}), El(3, {7}), El(200, {1}), kRsnPsk, kRsnPsk, El(221, {1, 2, 3, 4})};
    Hear(ctx.get(), f.Build());
    const BssSlot& s = ctx->slots[0];
    const test::Bytes built = f.Build();
    // The blob opens with the 12 fixed bytes at 32 to 43: timestamp, interval and capability.
    test::Bytes want(built.begin() + 32, built.begin() + 44);
    for (const auto& e : {Ssid("b"), El(3, {6}), kRsnPsk, kRsnPsk, El(221, {1, 2, 3, 4})}) want.insert(want.end(), e.begin(), e.end());
    ASSERT_EQ(s.blobLength, want.size());
    EXPECT_EQ(std::memcmp(s.blob, want.data(), want.size()), 0);
}

TEST_F(BssTable, SecuritySuites)
{
    struct Case {
        const char* name;
        test::Bytes element;
        uint32_t group, tkip, ccmp, akm;
    };
    // Builds an RSN element with any number of pairwise suites. The count follows the list given,
    // so the element is well formed and just the choice of suites is under test.
    auto rsn = [](uint8_t group, std::vector<uint8_t> pairwise, uint8_t akm) {
        test::Bytes b{1, 0, 0x00, 0x0F, 0xAC, group, static_cast<uint8_t>(pairwise.size()), 0};
        for (auto p : pairwise) b.insert(b.end(), {0x00, 0x0F, 0xAC, p});
        b.insert(b.end(), {1, 0, 0x00, 0x0F, 0xAC, akm, 0, 0});
        return El(48, b);
    };
    // An unknown group cipher does not stop the parse, so the suites after it still count. Six
    // pairwise suites are more than the parser takes: the group read before them stays, and
    // neither pairwise nor key management is set. A version other than 1 drops the element as a
    // whole, group included.
    const Case cases[] = {
        {"TKIP group", rsn(2, {4}, 2), kStatusTkip, kStatusWep, kStatusAes, kAuthWpa2Psk},
        {"WEP-40 group", rsn(1, {4}, 1), kStatusWep, kStatusWep, kStatusAes, kAuthWpa2},
        {"unknown group", rsn(9, {2}, 2), kStatusUnknown, kStatusTkip, kStatusWep, kAuthWpa2Psk},
        {"six pairwise suites", rsn(4, {4, 4, 4, 4, 4, 4}, 2), kStatusAes, kStatusWep, kStatusWep, kAuthOpen},
        {"version 2", El(48, {2, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0}),
         kStatusWep, kStatusWep, kStatusWep, kAuthOpen},
        {"vendor element shaped like WPA without its OUI",
         El(221, {0x00, 0x11, 0x22, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2}),
         kStatusWep, kStatusWep, kStatusWep, kAuthOpen},
        {"WPA", kWpaPsk, kStatusTkip, kStatusTkip, kStatusWep, kAuthWpaPsk},
    };
    for (const auto& c : cases) {
        SetUp();
        Frame f;
        // The privacy bit is why ciphers that no element sets read as WEP.
        f.capability = 0x0011;
        f.elements = {Ssid("sec"), El(3, {6}), c.element};
        Hear(ctx.get(), f.Build());
        ASSERT_EQ(ctx->list.count, 1u) << c.name;
        const BssEntry& e = ctx->entries[0];
        EXPECT_EQ(e.groupStatus, c.group) << c.name;
        EXPECT_EQ(e.tkipStatus, c.tkip) << c.name;
        EXPECT_EQ(e.ccmpStatus, c.ccmp) << c.name;
        EXPECT_EQ(e.keyManagement, c.akm) << c.name;
    }
}

TEST_F(BssTable, PreStandardHtElements)
{
    // After the type byte 0x33 the capability info follows directly in this form.
    test::Bytes capA{0x00, 0x90, 0x4C, 0x33, 0x0C, 0x10, 0x1A};
    capA.resize(23, 0xEE);
    // This form has one more byte before the capability info, so 0x6E and 0x10 at offsets 5 and 6
    // give 0x106E and the A-MPDU byte is at 7. Read with the layout above, every field would be
    // shifted by one.
    test::Bytes capB{0x00, 0x17, 0x35, 0x33, 0x00, 0x6E, 0x10, 0x1B};
    capB.resize(24, 0xDD);
    test::Bytes std45(26, 0);
    std45[0] = 0x01;

    Frame f;
    f.elements = {Ssid("ht"), El(3, {6}), El(45, std45), El(221, capA)};
    Hear(ctx.get(), f.Build());
    EXPECT_EQ(ctx->entries[0].htKind, 1) << "00 90 4C 33 does not replace a standard element";
    EXPECT_EQ(ctx->entries[0].htCapInfo, 0x0001);
    EXPECT_EQ(ctx->entries[0].fortyAllowed, 1);

    SetUp();
    f.elements = {Ssid("ht"), El(3, {6}), El(45, std45), El(221, capB)};
    Hear(ctx.get(), f.Build());
    // 0x81 is the 1 of a standard element with the top bit added.
    EXPECT_EQ(ctx->entries[0].htKind, 0x81) << "00 17 35 33 always does";
    EXPECT_EQ(ctx->entries[0].htCapInfo, 0x106E);
    EXPECT_EQ(ctx->entries[0].ampduParams, 0x1B);
}

TEST_F(BssTable, TimFlagFollowsTheBitmapOffset)
{
    struct Case {
        uint16_t aid;
        test::Bytes tim;
        uint8_t flag;
    };
    // AID 17 is bit 17 % 8 = 1 of byte 17 / 8 = 2, so mask 0x02 sets the flag and 0xFD, the same
    // byte without that bit, does not. AID 40 would need byte 5, but that bitmap ends with byte 0.
    const Case cases[] = {
        {17, {0, 1, 0x02, 0x02}, 1},       // offset 2: first byte holds AIDs 16..23
        {17, {0, 1, 0x02, 0xFD}, 0},
        {3, {0, 1, 0x00, 0x08}, 1},
        {3, {0, 1, 0x04, 0xFF, 0xFF}, 0},  // the station's byte lies before the bitmap
        {40, {0, 1, 0x00, 0xFF}, 0},       // and after it
    };
    for (const auto& c : cases) {
        SetUp();
        ctx->aid = c.aid;
        Frame f;
        f.elements = {Ssid("t"), El(3, {6}), El(5, c.tim)};
        Hear(ctx.get(), f.Build());
        EXPECT_EQ(ctx->entries[0].timFlag, c.flag) << "aid " << c.aid;
    }
}

// Channel numbers such as 11 can mean two frequencies. The band of the channel the frame was heard
// on, the last argument of Hear, has to decide, and not the band the radio is set to.
TEST_F(BssTable, ChannelIsFiledInTheBandItWasHeardOn)
{
    Frame f;
    f.elements = {Ssid("j"), El(3, {11})};
    Hear(ctx.get(), f.Build(), -50, 11);
    EXPECT_EQ(ctx->list.records[0].configuration.dsConfig, 2462000u);

    SetUp();
    StaLoadScanAllPlan(ctx.get());
    ctx->channelList[0] = {11, 23, 0x05}; // a 5 GHz channel 11 in the list
    // The mask is built from the list, so it has to be rebuilt after the list is edited by hand.
    ChannelMaskBuild(ctx->channelList, &ctx->channelMask);
    ctx->band5 = 0; // the radio is on 2.4 GHz, the frame came on a 5 GHz scan channel
    Hear(ctx.get(), f.Build(), -50, 40);
    // 5000 + 5 * 11 = 5055 MHz; going by band5 would have given 2462.
    EXPECT_EQ(ctx->list.records[0].configuration.dsConfig, 5055000u);

    SetUp();
    Frame noDs;
    noDs.elements = {Ssid("n")};
    ctx->band5 = 1; // associated on 5 GHz, background scan on channel 6
    Hear(ctx.get(), noDs.Build(), -50, 6);
    // Without a channel element the channel the frame was heard on is taken.
    EXPECT_EQ(ctx->list.records[0].configuration.dsConfig, 2437000u);
    Hear(ctx.get(), Frame{.bssid = {2, 0, 0, 0, 0, 9}, .elements = {Ssid("m")}}.Build(), -50, 36);
    EXPECT_EQ(ctx->list.records[1].configuration.dsConfig, 5180000u);
}

// Channel 14 is not in the context's channel list. The frame is dropped as a whole and not filed
// under the channel it was heard on.
TEST_F(BssTable, ADsChannelOutsideTheListRejectsTheFrame)
{
    Frame f;
    f.elements = {Ssid("x"), El(3, {14})};
    Hear(ctx.get(), f.Build());
    EXPECT_EQ(ctx->list.count, 0u);
}

TEST(BssHelpers, FrequencyChannelAndBandConversions)
{
    // From 4920 to 5000 MHz the numbers count from 4000, so 4920 is 184 and 5000 is 200; 5180
    // counts from 5000 and is 36. Channel 14 at 2484 MHz lies off the 5 MHz grid of channels 1 to
    // 13.
    const std::pair<uint32_t, uint8_t> freq[] = {
        {5000000, 200}, {5180000, 36}, {4920000, 184}, {2412000, 1}, {2484000, 14}, {5825000, 165}};
    for (auto [f, c] : freq) EXPECT_EQ(ChannelFromFrequency(f), c) << f;
    EXPECT_EQ(FrequencyFromChannel(11, true), 5055000u);
    EXPECT_EQ(FrequencyFromChannel(11, false), 2462000u);
    // The number 184 has no 2.4 GHz meaning, so the band argument does not change it.
    EXPECT_EQ(FrequencyFromChannel(184, false), 4920000u);
    EXPECT_EQ(BssChannelBand(1, 36), 4);
    EXPECT_EQ(BssChannelBand(1, 184), 2);
    EXPECT_EQ(BssChannelBand(3, 8), 4);
    EXPECT_EQ(BssChannelBand(3, 190), 2);
    EXPECT_EQ(BssChannelBand(0, 6), 1);
}

TEST(BssHelpers, RateSets)
{
    // Rates count in steps of 500 kbit/s: 22 is 11 Mbit/s. 7 is no 802.11 rate and shows the index
    // returned for such a value.
    EXPECT_EQ(RateToIndex(22), 3);
    EXPECT_EQ(RateToIndex(144), 13);
    EXPECT_EQ(RateToIndex(7), 10);
    QuietDevice d;
    auto ctx = test::MakeContext(&d);
    // Each rate moves to the position of its own index, and positions without a rate become zero:
    // 2 goes to 0, 4 to 1, 12 to 5 and 108 to 12.
    uint8_t set[14] = {108, 2, 12, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    RateSetOrderByIndex(ctx.get(), set);
    const uint8_t ordered[14] = {2, 4, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 108, 0};
    EXPECT_EQ(std::memcmp(set, ordered, 14), 0);
    ctx->dataRate = 12; // 6 Mbit/s, index 5
    // Rates above the fixed one are cleared, here 108 at index 12; the lower ones stay.
    RateSetTrimToFixedRate(ctx.get(), set);
    const uint8_t trimmed[14] = {2, 4, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(set, trimmed, 14), 0);
    // 255 stands for no fixed rate, so the set must come back unchanged.
    ctx->dataRate = 255;
    uint8_t untouched[14] = {2, 4, 11, 22, 0, 0, 0, 0, 0, 0, 0, 0, 108, 0};
    RateSetTrimToFixedRate(ctx.get(), untouched);
    EXPECT_EQ(untouched[12], 108);
}

} // namespace
} // namespace sta

namespace sta {
namespace {

TEST(FrameTests, VendorControlManagementAndSubtype4)
{
    // 42 bytes is the shortest frame accepted, since one byte less is refused below.
    std::vector<uint8_t> data(42, 0);
    data[2] = 0x08; // data
    data[35] = kChipOui[0];
    data[36] = kChipOui[1];
    data[37] = kChipOui[2];
    data[41] = 0x80;
    EXPECT_TRUE(StaIsVendorControlFrame(data.data(), data.size()));
    EXPECT_TRUE(StaIsMgmtOrVendorFrame(data.data(), data.size()));
    EXPECT_FALSE(StaIsVendorControlFrame(data.data(), 41)) << "a short frame is never read past its end";
    std::vector<uint8_t> mgmt = data;
    mgmt[2] = 0x00;
    EXPECT_FALSE(StaIsVendorControlFrame(mgmt.data(), mgmt.size())) << "only data frames carry the handshake";
    EXPECT_TRUE(StaIsMgmtOrVendorFrame(mgmt.data(), mgmt.size()));
    data[38] = 1;
    EXPECT_FALSE(StaIsVendorControlFrame(data.data(), data.size()));
    EXPECT_FALSE(StaIsMgmtOrVendorFrame(data.data(), data.size()));
    // Both bytes carry 4 in their upper four bits and differ in the type bits, 0x40 being
    // management and 0x48 data. The test looks at byte 2, so two bytes are too few.
    const uint8_t probe[3] = {0, 0, 0x40}, qosNull[3] = {0, 0, 0x48};
    EXPECT_TRUE(MacIsSubtype4Frame(probe, 3));
    EXPECT_TRUE(MacIsSubtype4Frame(qosNull, 3)) << "whatever the type";
    EXPECT_FALSE(MacIsSubtype4Frame(probe, 2));
}

} // namespace
} // namespace sta
