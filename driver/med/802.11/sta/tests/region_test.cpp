/*
 * Checks which channels a station may use, and with which flags, as the region setting, the device
 * or an access point's country element decides. StaApplyRegion picks a plan and fills the channel
 * list from it. A country element then replaces parts of the plan, and the list shows the change
 * once it has been built again. The tests read the result from the list, from StaChannelFlags or
 * from a mask made from the list. A quiet device stands in for the hardware throughout.
 */
#include <gtest/gtest.h>

#include "sta_test_util.h"

namespace sta {
namespace {

using test::QuietDevice;

// Channel 0 marks the end of the used entries in the fixed-size list.
std::vector<uint8_t> Channels(const ChannelList& l)
{
    std::vector<uint8_t> c;
    for (const auto& e : l) {
        if (!e.channel) break;
        c.push_back(e.channel);
    }
    return c;
}

// The second argument is a count, not the last channel: Range(36, 4, 4) gives 36, 40, 44, 48.
std::vector<uint8_t> Range(int first, int count, int step)
{
    std::vector<uint8_t> v;
    for (int k = 0; k < count; ++k) v.push_back(static_cast<uint8_t>(first + step * k));
    return v;
}

// Joins without sorting, so the comparisons below check the order of the list as well as its
// content.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

TEST(RegionPlan, EachRegionGivesItsChannelList)
{
    struct Case {
        uint32_t code;
        std::vector<uint8_t> channels;
    };
    // The list follows the order of the plan's entries, not the channel numbers: region 0x40 has
    // 36 to 48 before 34 to 46.
    const auto g11 = Range(1, 11, 1), g13 = Range(1, 13, 1);
    const Case cases[] = {
        {0x10, Cat({g11, {12, 13}, Range(36, 4, 4), Range(52, 4, 4), Range(149, 4, 4), {165}})},
        {0x40, Cat({Range(1, 14, 1), Range(36, 4, 4), Range(34, 4, 4), Range(52, 4, 4)})},
        {0x30, Cat({g13, Range(36, 4, 4), Range(52, 4, 4), Range(100, 11, 4)})},
        {0x50, Cat({g13, Range(36, 4, 4), Range(52, 4, 4), Range(149, 4, 4)})},
        {0x60, Cat({g11, {12, 13}, Range(36, 4, 4), Range(52, 4, 4), Range(100, 11, 4), Range(149, 4, 4), {165}})},
        {0x70, Cat({g13, Range(36, 4, 4), Range(52, 4, 4), Range(100, 7, 4), Range(149, 4, 4)})},
        {0x42, Cat({g13, Range(36, 4, 4), Range(52, 4, 4)})},
        {0xF0, Cat({g11, Range(52, 4, 4)})},
        {0xF1, Cat({g11, Range(36, 4, 4), Range(52, 4, 4)})},
        {0xF2, Cat({g13, Range(36, 4, 4), Range(52, 4, 4), Range(100, 11, 4)})},
        {0xF3, Cat({g13, Range(36, 4, 4), Range(52, 4, 4)})},
        {0xF4, Cat({g11, Range(36, 4, 4)})},
    };
    for (const auto& c : cases) {
        // A new device and context for each region, so that no plan carries over from the case
        // before.
        QuietDevice d;
        auto ctx = StaContextCreate(test::QuietPort(&d));
        int index = StaRegionCodeIndex(c.code);
        // Checked before the cast below, where -1 would turn into index 65535.
        ASSERT_GE(index, 0) << std::hex << c.code;
        ctx->regionIndexConfigured = static_cast<uint16_t>(index);
        StaApplyRegion(ctx.get());
        EXPECT_EQ(Channels(ctx->channelList), c.channels) << "region 0x" << std::hex << c.code;
        EXPECT_EQ(ctx->plan.source, kPlanConfigured);
        EXPECT_EQ(ctx->plan.regionCode, c.code);
        // The context records the region code here, although the setting was an index.
        EXPECT_EQ(ctx->regionInUse, c.code);
    }
    EXPECT_EQ(StaRegionCodeIndex(0x11), -1);
}

TEST(RegionPlan, DeviceRegionAndOutOfRangeIndexes)
{
    QuietDevice d;
    d.regionIndex = 3; // 0x50
    d.regionCode = 0x50;
    // No index is configured on this context, so the region reported by the device decides.
    auto ctx = StaContextCreate(test::QuietPort(&d));
    StaApplyRegion(ctx.get());
    EXPECT_EQ(ctx->plan.source, kPlanDevice);
    EXPECT_EQ(ctx->plan.regionCode, 0x50);
    EXPECT_EQ(ctx->channelList[12].channel, 13);

    ctx->regionIndexConfigured = 12; // beyond the table: the plan of 0x10
    StaApplyRegion(ctx.get());
    EXPECT_EQ(ctx->channelList[11].channel, 12);
    // Channel 12 is at index 11 in the plans of both 0x50 and 0x10, so its number alone would not
    // show which plan is loaded.
    EXPECT_EQ(ctx->channelList[11].flags, 0x20);
}

TEST(RegionPlan, Region10AllowsChannels12And13OnlyForPassiveListening)
{
    QuietDevice d;
    auto ctx = StaContextCreate(test::QuietPort(&d));
    StaApplyRegion(ctx.get());
    uint8_t flags = 0;
    ASSERT_TRUE(StaChannelFlags(12, ctx.get(), &flags));
    // The channel is in the list, so the lookup succeeds, but neither joining nor probing is
    // allowed on it.
    EXPECT_EQ(flags & (kInfraAllowed | kProbeAllowed), 0);
    ASSERT_TRUE(StaChannelFlags(6, ctx.get(), &flags));
    EXPECT_EQ(flags, 0x3C);
    // A channel outside the list is reported by the return value, not by flags of zero.
    EXPECT_FALSE(StaChannelFlags(14, ctx.get(), &flags));
}

TEST(ChannelList, BandsTheDeviceLacksAreLeftOutAndTheListStopsAt42)
{
    QuietDevice d;
    d.antenna = 1; // 2.4 GHz only
    auto ctx = StaContextCreate(test::QuietPort(&d));
    StaApplyRegion(ctx.get());
    EXPECT_EQ(Channels(ctx->channelList), Cat({Range(1, 11, 1), {12, 13}}));

    QuietDevice both;
    auto all = StaContextCreate(test::QuietPort(&both));
    StaLoadScanAllPlan(all.get());
    auto c = Channels(all->channelList);
    ASSERT_EQ(c.size(), 42u);
    // The fourteen 2.4 GHz channels take indexes 0 to 13, and the 5 GHz part starts right after
    // them.
    EXPECT_EQ(c[13], 14);
    EXPECT_EQ(c[14], 34);
    EXPECT_EQ(c.back(), 165);

    // A plan with more channels than the list holds keeps the first 42.
    all->allPlan.band5[6] = {184, 4, 23, 0x05};
    // The plan was edited in place, so the list has to be built again. Four more channels would
    // make 46, and the ones at the end are cut.
    StaBuildChannelListDefault(all.get());
    EXPECT_EQ(Channels(all->channelList), c);

    ChannelMask mask;
    ChannelMaskBuild(all->channelList, &mask);
    EXPECT_TRUE(ChannelMaskHas(mask, 14));
    EXPECT_TRUE(ChannelMaskHas(mask, 100));
    EXPECT_FALSE(ChannelMaskHas(mask, 15));
    EXPECT_TRUE(ChannelMaskHas(mask, 165));
    // 184 is in the plan but was cut from the list, and the mask follows the list.
    EXPECT_FALSE(ChannelMaskHas(mask, 184));
    ChannelList empty{};
    // The mask still holds the bits from above, so this also shows that building clears it first.
    ChannelMaskBuild(empty, &mask);
    EXPECT_EQ(mask, ChannelMask{});
}

TEST(CountryElement, FillsEachBandOnceFromItsOwnTriplets)
{
    QuietDevice d;
    auto ctx = StaContextCreate(test::QuietPort(&d));
    StaApplyRegion(ctx.get());

    // A 5 GHz-only element fills only the 5 GHz part.
    const uint8_t fiveOnly[] = {'J', 'P', ' ', 36, 4, 17, 52, 4, 20};
    // After the three bytes of country string come triplets of first channel, channel count and
    // maximum power.
    StaApplyCountryElement(ctx.get(), fiveOnly, sizeof fiveOnly);
    EXPECT_EQ(ctx->plan.source, kPlanCountry);
    EXPECT_EQ(std::string(ctx->plan.country, 2), "JP");
    // The power is that of the first 5 GHz triplet, not the 20 of the second.
    EXPECT_EQ(ctx->plan.power5, 17);
    EXPECT_TRUE(ctx->countryTaken5);
    EXPECT_FALSE(ctx->countryTaken24);
    StaBuildChannelList(ctx.get());
    // The 2.4 GHz part is still the region's, while 149 to 165 are gone because the element does
    // not name them.
    EXPECT_EQ(Channels(ctx->channelList), Cat({Range(1, 11, 1), {12, 13}, Range(36, 4, 4), Range(52, 4, 4)}));

    // A second element from another network: the 5 GHz part stays; the
    // 2.4 GHz part is taken from its 2.4 GHz triplet, its 5 GHz triplet
    // never lands among the 2.4 GHz entries.
    const uint8_t both[] = {'U', 'S', ' ', 1, 11, 30, 149, 5, 30};
    StaApplyCountryElement(ctx.get(), both, sizeof both);
    EXPECT_EQ(std::string(ctx->plan.country, 2), "JP") << "the country string comes from the first element";
    EXPECT_EQ(ctx->plan.power24, 30);
    StaBuildChannelList(ctx.get());
    // Channels 12 and 13 go, as the triplet covers 1 to 11. 149 is not added, because the first
    // element has already taken the 5 GHz part.
    EXPECT_EQ(Channels(ctx->channelList), Cat({Range(1, 11, 1), Range(36, 4, 4), Range(52, 4, 4)}));
    uint8_t flags = 0;
    ASSERT_TRUE(StaChannelFlags(1, ctx.get(), &flags));
    // A triplet carries no flags, so these are set by band: the 5 GHz channel below differs only
    // in bit 0x01.
    EXPECT_EQ(flags, 0x1C);
    ASSERT_TRUE(StaChannelFlags(36, ctx.get(), &flags));
    EXPECT_EQ(flags, 0x1D);
}

TEST(CountryElement, ShortOrEmptyElementsChangeNothing)
{
    QuietDevice d;
    auto ctx = StaContextCreate(test::QuietPort(&d));
    StaApplyRegion(ctx.get());
    const RegionPlan before = ctx->plan;
    // Two bytes after the country string do not make a triplet.
    const uint8_t shortOne[] = {'D', 'E', ' ', 1, 13};
    StaApplyCountryElement(ctx.get(), shortOne, sizeof shortOne);
    // A first byte of 201 or more marks an operating class and not a channel, so no channels can
    // be taken from this element.
    const uint8_t operatingClassOnly[] = {'D', 'E', ' ', 201, 1, 1};
    StaApplyCountryElement(ctx.get(), operatingClassOnly, sizeof operatingClassOnly);
    EXPECT_EQ(std::memcmp(&before.band24, &ctx->plan.band24, sizeof before.band24), 0);
    EXPECT_EQ(std::memcmp(&before.band5, &ctx->plan.band5, sizeof before.band5), 0);
    // Neither band counts as taken, which leaves both open to a later, usable element.
    EXPECT_FALSE(ctx->countryTaken24 || ctx->countryTaken5);
}

TEST(CountryElement, ABeaconCarriesItIntoThePlanUntilTheFirstScanHasEnded)
{
    QuietDevice d;
    auto ctx = test::MakeContext(&d);
    test::Frame f;
    f.elements = {test::Ssid("c"), test::El(3, {6}), test::El(7, {'D', 'E', ' ', 1, 13, 20})};
    test::Hear(ctx.get(), f.Build());
    // The triplet 1, 13, 20 replaces the region's first entry, which covers 11 channels.
    EXPECT_EQ(ctx->plan.band24[0].count, 13);
    EXPECT_EQ(ctx->plan.power24, 20);

    QuietDevice d2;
    auto later = test::MakeContext(&d2);
    // Set by hand in place of a finished scan. The same beacon must then leave the region's entry
    // of 11 channels alone.
    later->countrySeen = 1;
    test::Hear(later.get(), f.Build());
    EXPECT_EQ(later->plan.band24[0].count, 11);
}

} // namespace
} // namespace sta
