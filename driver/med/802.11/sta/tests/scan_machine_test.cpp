// The scan machines against a test device on the virtual clock.
#include <gtest/gtest.h>

#include "stasimdevice.h"
#include "staled.h"

namespace sta {
namespace {

using test::ScanDevice;

// Resets the shared scheduler around each test, so that no timer or reply of one test runs in the
// next and the virtual clock can be compared to the microsecond.
class ScanMachine : public ::testing::Test {
protected:
    void SetUp() override { zvk::Scheduler::Get().Reset(); }
    void TearDown() override { zvk::Scheduler::Get().Reset(); }

    // Region plan with a few channels: 1 active, 12 passive, 36 active.
    static void SmallPlan(StaContext* ctx)
    {
        // Entries with channel 0 count as unused, so clearing the list first leaves just the three
        // channels set below.
        ctx->channelList.fill({0, 0, 0});
        ctx->channelList[0] = {1, 23, 0x3C};
        ctx->channelList[1] = {12, 23, 0x20};
        ctx->channelList[2] = {36, 23, 0x3D};
        ctx->plan.band24[0] = {1, 1, 23, 0x3C};
    }
};

TEST_F(ScanMachine, ForegroundScanVisitsEachChannelWithItsDwellAndProbes)
{
    ScanDevice dev;
    SmallPlan(dev.ctx.get());
    EXPECT_EQ(dev.Scan(), 2u);
    // The flag is set inside the call itself, before the scheduler has run anything, and must be
    // gone again once the machines are idle.
    EXPECT_TRUE(dev.ctx->flags & kFlagScan);
    zvk::Scheduler::Get().RunUntilIdle();

    std::vector<std::string> order;
    // Probes and LED writes are left out because they fall between the commands and have checks of
    // their own. Events without a channel number appear under their bare name.
    for (const auto& e : dev.log)
        if (e.what != "probe" && e.what != "led") order.push_back(e.what + (e.channel ? std::to_string(e.channel) : ""));
    // The scan's end reaches the control device's client as user event 6.
    EXPECT_EQ(order, (std::vector<std::string>{"0107", "chan1", "chan12", "chan36", "bssid", "event", "done"}));
    EXPECT_EQ(dev.UserEvents(), (std::vector<uint8_t>{6}));

    auto chans = dev.Events("chan");
    auto probes = dev.Events("probe");
    // Dwell of an active scan: 100 ms on every channel, from the channel
    // reply (2 ms after the command) to the next command; channel 12 only
    // listens.
    EXPECT_EQ(chans[1].at - chans[0].at, 2000u + 100'000);
    EXPECT_EQ(chans[2].at - chans[1].at, 2000u + 100'000);
    // No channel command follows the last channel, so its dwell is measured up to the BSSID
    // command that ends the scan.
    EXPECT_EQ(dev.Events("bssid")[0].at - chans[2].at, 2000u + 100'000);
    // Two probes at the dwell start and two more 50 ms later; none on channel 12.
    std::map<uint8_t, std::vector<uint64_t>> byChannel;
    // Times count from the first channel command for every channel. Channel 1 can thus be compared
    // exactly, while for channel 36 the number of probes is enough.
    for (const auto& p : probes) byChannel[p.channel].push_back(p.at - chans[0].at);
    EXPECT_EQ(byChannel[1], (std::vector<uint64_t>{2000, 2000, 52'000, 52'000}));
    // count() is used because indexing would add the very entry that must be absent.
    EXPECT_EQ(byChannel.count(12), 0u);
    ASSERT_EQ(byChannel[36].size(), 4u);

    EXPECT_FALSE(dev.ctx->flags & kFlagScan);
    EXPECT_EQ(dev.ctx->scanStep, kScanIdle);
    EXPECT_EQ(dev.ctx->countrySeen, 1);
    EXPECT_EQ(dev.ctx->offChannel, 0);
    // The BSSID is the last six bytes of the command, from offset 12.
    auto bssid = dev.Events("bssid")[0].data;
    EXPECT_EQ(std::vector<uint8_t>(bssid.begin() + 12, bssid.end()), std::vector<uint8_t>(6, 0))
        << "not associated: the BSSID filter is cleared";
}

TEST_F(ScanMachine, ProbeRequestsCarryTheScanSsidAndTheBandsRates)
{
    ScanDevice dev;
    SmallPlan(dev.ctx.get());
    dev.Scan("office");
    zvk::Scheduler::Get().RunUntilIdle();
    auto probes = dev.Events("probe");
    ASSERT_FALSE(probes.empty());
    for (const auto& p : probes) {
        const auto& f = p.data;
        // A probe record is a 32-byte header followed by the elements; the SSID element alone
        // takes 8 bytes for "office".
        ASSERT_GE(f.size(), 32u + 8);
        // The length word leaves out the header. For "office" on channel 1 the body is 8 + 6 + 10
        // = 24 bytes in a record of 56.
        EXPECT_EQ(f[0] | f[1] << 8, static_cast<int>(f.size()) - 32) << "the length word holds the body length";
        EXPECT_EQ(f[2], 0x40);
        // The receiver is broadcast even though the scan names a network; the name travels in the
        // SSID element.
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 6, f.begin() + 12), std::vector<uint8_t>(6, 0xFF));
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 12, f.begin() + 18), std::vector<uint8_t>(ScanDevice::kOwn, ScanDevice::kOwn + 6));
        EXPECT_EQ(std::string(f.begin() + 34, f.begin() + 40), "office");
        std::vector<uint8_t> rates(f.begin() + 40, f.end());
        // Channels up to 14 are 2.4 GHz, where the rates are split into four basic ones and an
        // extended element of eight. At 5 GHz a single element holds all eight.
        if (p.channel <= 14)
            EXPECT_EQ(rates, (std::vector<uint8_t>{1, 4, 0x82, 0x84, 0x8B, 0x96, 50, 8, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}));
        else
            EXPECT_EQ(rates, (std::vector<uint8_t>{1, 8, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
    }
}

TEST_F(ScanMachine, PassiveScanSendsNothingAndDwells150)
{
    ScanDevice dev;
    SmallPlan(dev.ctx.get());
    // Channels 1 and 36 would allow probes, so the silence comes from the passive argument and not
    // from the plan.
    dev.Scan("", true);
    zvk::Scheduler::Get().RunUntilIdle();
    EXPECT_TRUE(dev.Events("probe").empty());
    auto chans = dev.Events("chan");
    ASSERT_EQ(chans.size(), 3u);
    EXPECT_EQ(chans[1].at - chans[0].at, 2000u + 150'000);
}

TEST_F(ScanMachine, ChannelsOfUnsupportedBandsAreSkipped)
{
    ScanDevice dev(1); // 2.4 GHz only
    SmallPlan(dev.ctx.get());
    dev.Scan();
    zvk::Scheduler::Get().RunUntilIdle();
    auto chans = dev.Events("chan");
    // Channels 1 and 12 remain; 36 is passed over without a command or a dwell.
    ASSERT_EQ(chans.size(), 2u);
    EXPECT_EQ(chans[1].channel, 12);

    // A list of nothing but such channels ends after the first attempt at index 0.
    zvk::Scheduler::Get().Reset();
    ScanDevice only24(1);
    only24.ctx->channelList.fill({0, 0, 0});
    // The entry at index 0 goes to the device without a look at its band, so 36 is commanded even
    // here. The search for the next channel does look at the band, passes over 40 and finds the
    // end of the list.
    only24.ctx->channelList[0] = {36, 23, 0x3D};
    only24.ctx->channelList[1] = {40, 23, 0x3D};
    only24.Scan();
    zvk::Scheduler::Get().RunUntilIdle();
    ASSERT_EQ(only24.Events("chan").size(), 1u);
    EXPECT_EQ(only24.Events("chan")[0].channel, 36);
    EXPECT_EQ(only24.Events("done").size(), 1u);
}

TEST_F(ScanMachine, AnEmptyChannelListStillRunsTheMachinesToTheEnd)
{
    ScanDevice dev;
    dev.ctx->channelList.fill({0, 0, 0});
    dev.Scan();
    // Scan() builds the mask before it returns, so it can be checked before the scheduler runs.
    EXPECT_EQ(dev.ctx->channelMask, ChannelMask{});
    zvk::Scheduler::Get().RunUntilIdle();
    EXPECT_TRUE(dev.Events("chan").empty()) << "channel 0 never reaches the device";
    EXPECT_EQ(dev.Events("done").size(), 1u);
}

TEST_F(ScanMachine, BackgroundScanReturnsHomeBetweenChannels)
{
    ScanDevice dev;
    SmallPlan(dev.ctx.get());
    auto* ctx = dev.ctx.get();
    ctx->connState = kStateAssociated;
    ctx->mediaConnected = true;
    const uint8_t bssid[6] = {2, 0, 0, 0, 0, 0x33};
    std::memcpy(ctx->currentBssid, bssid, 6);
    dev.home = 6;
    dev.channel = 6;
    // Three looks at 1 ms each stretch the first stay at home from 52,000 us to 55,000 us,
    // counting the 2 ms for the reply. The second stay is back at 52,000 us.
    dev.kickingFor = 3; // the device is still sending when it should first leave again
    dev.Scan();
    zvk::Scheduler::Get().RunUntilIdle();

    std::vector<std::string> order;
    // Keeps just the three commands that make up leaving, visiting and returning.
    for (const auto& e : dev.log)
        if (e.what == "0107" || e.what == "chan" || e.what == "bssid")
            order.push_back(e.what + (e.channel ? std::to_string(e.channel) : ""));
    // After the last channel it goes home, leaves once more, finds no
    // channel left and returns for good.
    EXPECT_EQ(order, (std::vector<std::string>{"0107", "chan1", "bssid", "0107", "chan12", "bssid", "0107", "chan36",
                                                "bssid", "0107", "bssid"}));
    auto chans = dev.Events("chan");
    auto homes = dev.Events("bssid");
    auto leaves = dev.Events("0107");
    // 50 ms on each channel of an active scan while associated.
    EXPECT_EQ(homes[0].at - chans[0].at, 2000u + 50'000);
    EXPECT_EQ(homes[1].at - chans[1].at, 2000u + 50'000);
    // At least 50 ms at home, and 1 ms longer for each look while the device still sends.
    EXPECT_EQ(leaves[1].at - homes[0].at, 2000u + 50'000 + 3 * 1000);
    EXPECT_EQ(leaves[2].at - homes[1].at, 2000u + 50'000);
    // Each return, the last one included, sets the filter to the current network, where a scan
    // without an association clears it to zeros.
    for (const auto& h : homes)
        EXPECT_EQ(std::vector<uint8_t>(h.data.begin() + 12, h.data.end()), std::vector<uint8_t>(bssid, bssid + 6));
    // Probe repeat at 25 ms while associated.
    std::vector<uint64_t> onOne;
    // The repeat falls in the middle of the 50 ms dwell, as 50 ms does in the 100 ms dwell of a
    // scan without an association.
    for (const auto& p : dev.Events("probe"))
        if (p.channel == 1) onOne.push_back(p.at - chans[0].at);
    EXPECT_EQ(onOne, (std::vector<uint64_t>{2000, 2000, 27'000, 27'000}));
    EXPECT_EQ(dev.channel, 6);
    EXPECT_EQ(dev.Events("done").size(), 1u);
}

TEST_F(ScanMachine, AScanWhileAssociatedKeepsTheCurrentNetwork)
{
    ScanDevice dev;
    SmallPlan(dev.ctx.get());
    auto* ctx = dev.ctx.get();
    // No scan has run yet to build the mask, so it is built here before the frame is heard.
    ChannelMaskBuild(ctx->channelList, &ctx->channelMask);
    // Hear the network once, make it current, then scan where it is silent.
    std::vector<uint8_t> f(44, 0);
    // The record is laid out by hand: a beacon, with the BSSID at 18 and the capability at 42,
    // after which the elements begin at 44.
    f[2] = 0x80;
    const uint8_t bssid[6] = {2, 0, 0, 0, 0, 0x44};
    std::memcpy(&f[18], bssid, 6);
    f[42] = 1;
    f.insert(f.end(), {0, 4, 'h', 'o', 'm', 'e', 3, 1, 1});
    // 44 bytes and 9 of elements make 53, so the low byte of the length word is enough.
    f[0] = static_cast<uint8_t>(f.size());
    ctx->rxChannel = 1;
    BssUpdateFromFrame(ctx, f.data(), f.size(), -55);
    // The table was empty, so the one network heard is in slot 0.
    BssMakeCurrent(ctx, &ctx->slots[0]);
    std::memcpy(ctx->currentBssid, bssid, 6);
    ctx->connState = kStateAssociated;
    dev.Scan();
    // Checked before the scheduler runs: starting a scan must not leave the list without the
    // current network, even for a moment that a query could see.
    ASSERT_EQ(ctx->list.count, 1u) << "put back at once";
    zvk::Scheduler::Get().RunUntilIdle();
    // Nothing was heard during the scan, so this one record can only be the network that was kept.
    ASSERT_EQ(ctx->snapshot.count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx->snapshot.records[0].ssid.ssid), 4), "home");
}

TEST_F(ScanMachine, RadioSwitchedOffEndsTheScan)
{
    ScanDevice dev;
    SmallPlan(dev.ctx.get());
    dev.Scan();
    // At 30 ms the first pair of probes has gone out, and the repeat, 50 ms after the channel
    // reply, is still to come.
    zvk::Scheduler::Get().RunFor(30'000); // in the first dwell, before the probe repeat
    dev.ctx->radioOn = false;
    zvk::Scheduler::Get().RunUntilIdle();
    EXPECT_EQ(dev.ctx->scanStep, kScanIdle);
    EXPECT_EQ(dev.ctx->flags, 0u);
    // One more channel command may go out before the machines notice the radio is off, so this is
    // an upper limit and not an exact count.
    EXPECT_LE(dev.Events("chan").size(), 2u);
    EXPECT_EQ(dev.Events("done").size(), 1u);
    EXPECT_EQ(dev.Events("probe").size(), 2u) << "the repeat finds the radio off";
}

TEST_F(ScanMachine, NoFreeNodeMeansNoProbeButTheDwellStillRuns)
{
    ScanDevice dev;
    SmallPlan(dev.ctx.get());
    // The dwell runs on its timer and does not depend on a probe having been sent, so a shortage
    // of nodes must not stall or shorten the scan.
    dev.noFreeNodes = true;
    dev.Scan();
    zvk::Scheduler::Get().RunUntilIdle();
    EXPECT_TRUE(dev.Events("probe").empty());
    EXPECT_EQ(dev.Events("chan").size(), 3u);
    EXPECT_EQ(dev.Events("done").size(), 1u);
}

TEST_F(ScanMachine, TheScanLedIsShownAndTheLinkLedAfter)
{
    ScanDevice dev;
    SmallPlan(dev.ctx.get());
    // Each word holds its own index, so the first byte of an LED event tells which entry of the
    // table was sent.
    for (uint32_t i = 0; i < 24; ++i) dev.ctx->ledWords[i] = i;
    dev.Scan();
    zvk::Scheduler::Get().RunUntilIdle();
    auto leds = dev.Events("led");
    // Two writes show the scan and two more the state after it, which is why the checks below look
    // at events 0 and 2.
    ASSERT_EQ(leds.size(), 4u);
    EXPECT_EQ(leds[0].data[0], 2);  // Scan, LED0
    EXPECT_EQ(leds[2].data[0], 0);  // PowerOn, LED0: no network
}

} // namespace
} // namespace sta

namespace sta {
namespace {

TEST(ProbeToBss, AddressesTheNetworkOrEverybodyWithTheCurrentSsid)
{
    // A plain TEST has no fixture to reset the shared scheduler, so it is done here.
    zvk::Scheduler::Get().Reset();
    test::ScanDevice dev;
    auto* ctx = dev.ctx.get();
    const uint8_t current[6] = {2, 0, 0, 0, 0, 0x21};
    std::memcpy(ctx->currentBssid, current, 6);
    ctx->currentSsid.length = 4;
    std::memcpy(ctx->currentSsid.ssid, "cafe", 4);
    // The rates follow this field; no channel command is sent in this test.
    ctx->channelToUse = 40;
    BssEntry network{};
    const uint8_t target[6] = {2, 0, 0, 0, 0, 0x22};
    std::memcpy(network.bssid, target, 6);
    StaSendProbeToBss(ctx, &network);
    StaSendProbeToBss(ctx, nullptr);
    ctx->radioOn = false;
    // With the radio off nothing may go out, so three calls leave two probes.
    StaSendProbeToBss(ctx, &network);
    auto probes = dev.Events("probe");
    ASSERT_EQ(probes.size(), 2u);
    const auto& a = probes[0].data;
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 6, a.begin() + 12), std::vector<uint8_t>(target, target + 6));
    // The third address stays that of the current network even when the probe is sent to another
    // one. The SSID is the current one too, as the entry passed in has none.
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 18, a.begin() + 24), std::vector<uint8_t>(current, current + 6));
    EXPECT_EQ(std::string(a.begin() + 34, a.begin() + 38), "cafe");
    // The name has four letters, so the rates element starts at 32 + 2 + 4 = 38 and its first rate
    // is at 40.
    EXPECT_EQ(a[38], 1);
    EXPECT_EQ(a[40], 0x8C) << "5 GHz rates on channel 40";
    const auto& b = probes[1].data;
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 6, b.begin() + 12), std::vector<uint8_t>(6, 0xFF));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 18, b.begin() + 24), std::vector<uint8_t>(current, current + 6));
}

} // namespace
} // namespace sta
