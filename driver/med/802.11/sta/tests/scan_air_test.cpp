// Scans on the simulated air: the station's scan machines drive a device
// whose radio is the firmware model's radio side, among scripted access
// points on several channels.
#include <gtest/gtest.h>

#include <memory>

#include "capture_check.h"
#include "pcapwriter.h"
#include "staairdevice.h"
#include "scriptedap.h"

namespace sta {
namespace {

using test::AirDevice;
using zvair::ApScript;
using zvair::ScriptedAp;
namespace ie = zvair::ie;

// Holds one test's air and its access points. The scheduler is one object shared by every test in
// the process, so it is reset on the way in and on the way out. Declare a World before the device
// that uses its air, so that the device goes first.
struct World {
    World() { zvk::Scheduler::Get().Reset(); }
    ~World()
    {
        // The access points go before the scheduler is reset, and before the air they were built
        // on, which as a member outlives this body.
        aps.clear();
        zvk::Scheduler::Get().Reset();
    }
    ScriptedAp& Ap(ApScript s, int8_t signalDbm)
    {
        // The name is built before the element is added, so the first one is "ap0". Each access
        // point sits behind a unique_ptr, which keeps the returned reference good when the vector
        // grows.
        aps.push_back(std::make_unique<ScriptedAp>(air, std::move(s), "ap" + std::to_string(aps.size())));
        // The link is set before Start, so the first beacon already has the wanted signal.
        air.SetDefaultLink(aps.back()->Port(), {signalDbm, -95, 0.0, 0});
        aps.back()->Start();
        return *aps.back();
    }
    zvair::Air air;
    std::vector<std::unique_ptr<ScriptedAp>> aps;
};

// 0x02 in the first octet marks a locally administered unicast address; networks differ in the
// last octet alone.
zvair::Mac Bssid(uint8_t n) { return {{0x02, 0x5A, 0x00, 0x00, 0x00, n}}; }

// Returns the first record of the last snapshot with exactly this name, or null. The SSID is
// compared by its stored length, not as a terminated string. The pointer leads into the context,
// so look the network up again after another scan.
const NdisWlanBssid* Find(const StaContext& ctx, const std::string& ssid)
{
    for (uint32_t i = 0; i < ctx.snapshot.count; ++i) {
        const auto& r = ctx.snapshot.records[i];
        if (std::string(reinterpret_cast<const char*>(r.ssid.ssid), r.ssid.length) == ssid) return &r;
    }
    return nullptr;
}

// Records and entries run in parallel, so a record's index also finds its entry. The record must
// come from this context's snapshot and must not be null, since the index is a pointer difference.
const BssEntry* EntryOf(const StaContext& ctx, const NdisWlanBssid* r)
{
    return &ctx.entries[static_cast<size_t>(r - ctx.snapshot.records)];
}

// Networks on region 0x10's channels (and two where the station may not join).
void Populate(World& w)
{
    // Alpha leaves capability and elements at the script's defaults, which the first test expects
    // to be read as an open network without HT.
    ApScript a;
    a.bssid = Bssid(1);
    a.ssid = "alpha";
    a.channel = 1;
    w.Ap(a, -45);

    ApScript b;
    b.bssid = Bssid(2);
    b.ssid = "bravo";
    b.channel = 6;
    b.capability = 0x0411;
    b.beaconIntervalTu = 200;
    // Eight rates here and four in the extended element give the rateCount of 12 checked later.
    // The ERP value 0x02 and the HT capabilities 0x016E are read back unchanged, and the Country
    // element is where the plan's "US" comes from.
    b.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), ie::Ds(6), ie::Tim(0, 2, 0, {0}),
                  ie::Country("US ", {{{1, 11, 30}}}), ie::Erp(0x02), ie::ExtRates({0x30, 0x48, 0x60, 0x6C}),
                  ie::RsnPsk(), ie::HtCap(0x016E), ie::HtOp(6), ie::WmmParam(), ie::Wps()};
    // Bravo is sent at -20 but expected at -30, which pins the upper limit of the reported signal.
    // The other networks are weaker and are reported as sent.
    w.Ap(b, -20);

    ApScript c;
    c.bssid = Bssid(3);
    c.ssid = "charlie";
    c.channel = 11;
    c.capability = 0x0411;
    // Just the four 802.11b rates, so the expected network type is 1, where bravo with its OFDM
    // rates on the same band gets 3.
    c.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96}), ie::Ds(11), ie::Tim(0, 1, 0, {0}), ie::WpaPsk(true)};
    w.Ap(c, -72);

    ApScript d;
    d.bssid = Bssid(4);
    d.ssid = "delta";
    d.channel = 36;
    d.capability = 0x0011;
    // Delta offers both ciphers: the table expects AES as its pairwise cipher, and a separate
    // check expects TKIP to be noted as well. It sends the WMM information element instead of
    // bravo's parameter element, and both must set the same QoS flag.
    d.elements = {ie::Rates({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}), ie::Ds(36), ie::Tim(0, 1, 0, {0}),
                  ie::RsnPsk(true, true), ie::HtCap(), ie::HtOp(36), ie::WmmInfo()};
    w.Ap(d, -55);

    ApScript passiveOnly; // region 0x10: channel 13 allows no infrastructure network
    passiveOnly.bssid = Bssid(5);
    passiveOnly.ssid = "echo";
    passiveOnly.channel = 13;
    w.Ap(passiveOnly, -50);

    ApScript outside; // channel 14 is not in the plan
    outside.bssid = Bssid(6);
    outside.ssid = "foxtrot";
    outside.channel = 14;
    w.Ap(outside, -50);
}

TEST(ScanOnTheAir, FindsEveryNetworkOfTheRegionWithItsElementsAndSignal)
{
    World w;
    Populate(w);
    AirDevice dev(w.air);
    dev.Scan();
    // Virtual time, not real time. The plan has 26 channels at 2 ms for the reply and 100 ms of
    // dwell, so a scan takes about 2.65 s and ends well within the 5 s.
    zvk::Scheduler::Get().RunFor(5'000'000);
    ASSERT_EQ(dev.Events("done").size(), 1u);
    const StaContext& ctx = *dev.ctx;
    // Six networks are on the air; echo and foxtrot must be missing.
    EXPECT_EQ(ctx.snapshot.count, 4u);

    struct Expect {
        const char* ssid;
        uint8_t channel;
        int32_t rssi;
        uint32_t privacy, auth, pairwise, networkType;
        uint8_t htKind;
    };
    const Expect expected[] = {
        {"alpha", 1, -45, 0, kAuthOpen, kStatusDisabled, 3, 0},
        {"bravo", 6, -30, 1, kAuthWpa2Psk, kStatusAes, 3, 1},
        {"charlie", 11, -72, 1, kAuthWpaPsk, kStatusTkip, 1, 0},
        {"delta", 36, -55, 1, kAuthWpa2Psk, kStatusAes, 2, 1},
    };
    for (const auto& e : expected) {
        const NdisWlanBssid* r = Find(ctx, e.ssid);
        ASSERT_NE(r, nullptr) << e.ssid;
        const BssEntry* b = EntryOf(ctx, r);
        // The record stores a frequency, so it is turned back into a channel number before the
        // comparison.
        EXPECT_EQ(ChannelFromFrequency(r->configuration.dsConfig), e.channel) << e.ssid;
        EXPECT_EQ(r->rssi, e.rssi) << e.ssid;
        EXPECT_EQ(r->privacy, e.privacy) << e.ssid;
        EXPECT_EQ(r->networkTypeInUse, e.networkType) << e.ssid;
        EXPECT_EQ(b->keyManagement, e.auth) << e.ssid;
        // One column serves two fields: TKIP is looked up in tkipStatus, anything else in
        // ccmpStatus. Alpha's "disabled" is therefore checked against ccmpStatus.
        EXPECT_EQ(e.pairwise == kStatusTkip ? b->tkipStatus : b->ccmpStatus, e.pairwise) << e.ssid;
        EXPECT_EQ(b->htKind, e.htKind) << e.ssid;
    }
    // The lookup cannot give null here, because the loop above has already asserted that each
    // expected network is present.
    const BssEntry* bravo = EntryOf(ctx, Find(ctx, "bravo"));
    EXPECT_EQ(Find(ctx, "bravo")->configuration.beaconPeriod, 200u);
    EXPECT_EQ(bravo->erp, 0x02);
    EXPECT_EQ(bravo->htCapInfo, 0x016E);
    EXPECT_EQ(bravo->qosFlags & 2, 2u);
    EXPECT_EQ(bravo->rateCount, 12);
    const BssEntry* delta = EntryOf(ctx, Find(ctx, "delta"));
    EXPECT_EQ(delta->tkipStatus, kStatusTkip);
    EXPECT_EQ(delta->qosFlags & 2, 2u);
    EXPECT_EQ(Find(ctx, "echo"), nullptr) << "channel 13 allows no infrastructure network in region 0x10";
    EXPECT_EQ(Find(ctx, "foxtrot"), nullptr);
    // The first scan took the Country element heard on the way.
    EXPECT_EQ(std::string(ctx.plan.country, 2), "US");
    EXPECT_EQ(ctx.countrySeen, 1);
    // Results are filed under the channel they were heard on.
    for (auto ch : dev.heardChannels) EXPECT_NE(ch, 0);
}

TEST(ScanOnTheAir, ProbesOnlyWhereTheRegionAllowsItAndDwellsByTheVirtualClock)
{
    World w;
    Populate(w);
    AirDevice dev(w.air);
    dev.Scan();
    zvk::Scheduler::Get().RunFor(5'000'000);

    std::map<uint8_t, std::vector<uint64_t>> probes;
    // Probes are taken from the log of the air, not from the device's own events, so the times
    // include the way through the pipe. Filtering on the sender's port leaves out whatever the
    // access points send.
    for (const auto& s : w.air.Log())
        if (s.from == dev.radio.Port() && zvair::IsMgmt(s.frame, zvair::kProbeReq)) probes[s.channel].push_back(s.startUs);
    const auto chans = dev.Events("chan");
    ASSERT_EQ(chans.size(), 13u + 4 + 4 + 4 + 1);
    for (const auto& c : chans) {
        uint8_t flags = 0;
        ASSERT_TRUE(StaChannelFlags(c.channel, dev.ctx.get(), &flags));
        const bool active = flags & kProbeAllowed;
        // Indexing the map adds an empty list for a channel without probes, which is what the
        // passive branch then checks.
        const auto& at = probes[c.channel];
        if (!active) {
            EXPECT_TRUE(at.empty()) << "channel " << int(c.channel);
            continue;
        }
        ASSERT_EQ(at.size(), 4u) << "channel " << int(c.channel);
        // Dwell starts at the channel reply; the bulk-out pipe adds 300 us,
        // the air makes the second of each pair wait for the first.
        EXPECT_EQ(at[0], c.at + 2000 + 300) << int(c.channel);
        // The second pair follows 50 ms after the first: 52,300 us after the channel command,
        // against 2,300 us for the first.
        EXPECT_EQ(at[2], c.at + 2000 + 50'000 + 300) << int(c.channel);
    }
    // From command to command it is 102,000 us on active and passive channels alike, so sending
    // probes must not stretch the dwell.
    for (size_t i = 1; i < chans.size(); ++i) EXPECT_EQ(chans[i].at - chans[i - 1].at, 2000u + 100'000);
}

TEST(ScanOnTheAir, HiddenNetworksAreNamedOnlyByADirectedScan)
{
    World w;
    ApScript ghost;
    ghost.bssid = Bssid(9);
    ghost.ssid = "ghost";
    ghost.channel = 6;
    ghost.hidden = true;
    w.Ap(ghost, -60);
    AirDevice dev(w.air);

    dev.Scan();
    zvk::Scheduler::Get().RunFor(3'000'000);
    // The hidden network is still listed after a scan without a name, but with an SSID of length
    // 0.
    ASSERT_EQ(dev.ctx->snapshot.count, 1u);
    EXPECT_EQ(dev.ctx->snapshot.records[0].ssid.length, 0u);

    dev.Scan("ghost");
    zvk::Scheduler::Get().RunFor(3'000'000);
    // The event log keeps growing over both scans, so the second end makes two.
    ASSERT_EQ(dev.Events("done").size(), 2u);
    const NdisWlanBssid* named = Find(*dev.ctx, "ghost");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::memcmp(named->macAddress, ghost.bssid.data(), 6), 0);
    EXPECT_GE(w.aps[0]->ProbeResponsesSent(), 1u);
}

TEST(ScanOnTheAir, BackgroundScanComesHomeBetweenChannels)
{
    World w;
    Populate(w);
    AirDevice dev(w.air, 6);
    StaContext* ctx = dev.ctx.get();
    // Associated with bravo on channel 6.
    ctx->connState = kStateAssociated;
    ctx->mediaConnected = true;
    std::memcpy(ctx->currentBssid, Bssid(2).data(), 6);
    dev.radio.SetAddress({{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x01}});
    // The region's list is replaced by three channels, home among them, to keep the expected path
    // short.
    ctx->channelList.fill({0, 0, 0});
    ctx->channelList[0] = {1, 23, 0x3C};
    ctx->channelList[1] = {6, 23, 0x3C};
    ctx->channelList[2] = {11, 23, 0x3C};
    dev.Scan();
    zvk::Scheduler::Get().RunFor(3'000'000);
    ASSERT_EQ(dev.Events("done").size(), 1u);

    // Every visit to a scanned channel is followed by a return to 6, and the
    // radio ends where it started.
    std::vector<uint8_t> path;
    // Repeated tunings to the same channel are folded into one step, since scanning 6 from home
    // tunes to 6 again without leaving it.
    for (const auto& [at, ch] : dev.tuning)
        if (path.empty() || path.back() != ch) path.push_back(ch);
    EXPECT_EQ(path, (std::vector<uint8_t>{6, 1, 6, 11, 6})) << "channel 6 itself is scanned from home";
    EXPECT_EQ(dev.radio.Channel(), 6);
    EXPECT_FALSE(dev.radio.OffChannel());
    // Home dwells last at least 50 ms.
    for (size_t i = 1; i + 1 < dev.tuning.size(); ++i) {
        if (dev.tuning[i].second == 6 && dev.tuning[i - 1].second != 6 && dev.tuning[i + 1].second == 6) {
            EXPECT_GE(dev.tuning[i + 1].first - dev.tuning[i].first, 50'000u);
        }
    }
    EXPECT_NE(Find(*ctx, "alpha"), nullptr);
    EXPECT_NE(Find(*ctx, "charlie"), nullptr);
    EXPECT_NE(Find(*ctx, "bravo"), nullptr);
}

TEST(ScanOnTheAir, TsharkReadsTheCaptureOfAScan)
{
    if (!test::HaveTshark()) GTEST_SKIP() << "tshark is not installed; the capture check needs it";
    const std::string path = test::CapturePath("scan.pcap");
    {
        // This scope ends the writer, and with it the capture, before tshark opens the file.
        World w;
        zvair::PcapWriter pcap;
        ASSERT_TRUE(pcap.Open(path));
        // The capture is attached before Populate starts the access points, so their first frames
        // are recorded too.
        w.air.SetCapture(&pcap);
        Populate(w);
        AirDevice dev(w.air);
        dev.Scan("bravo");
        zvk::Scheduler::Get().RunFor(4'000'000);
        ASSERT_EQ(dev.Events("done").size(), 1u);
    }
    const std::string bad = test::BadFrames(path);
    EXPECT_EQ(bad, "") << bad;
    const std::string probes = test::Shell("tshark -n -r '" + path +
                                     "' -Y 'wlan.fc.type_subtype == 4 && wlan.sa == 02:5a:1b:40:00:01' -T fields "
                                     "-e radiotap.channel.freq -e wlan.ssid -e wlan.supported_rates "
                                     "-e wlan.extended_supported_rates 2>/dev/null");
    // "bravo" in hex, as tshark prints SSIDs.
    EXPECT_NE(probes.find("2412\t627261766f\t0x82,0x84,0x8b,0x96\t0x0c,0x12,0x18,0x24,0x30,0x48,0x60,0x6c\n"),
              std::string::npos)
        << probes;
    // At 5 GHz all eight rates fit in one element, so the last column is empty and the line ends
    // in a tab.
    EXPECT_NE(probes.find("5180\t627261766f\t0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c\t\n"), std::string::npos)
        << probes;
    // One line per probe request: 19 channels with four probes each make 76. std::stoi skips the
    // blanks that some versions of wc print before the number.
    const std::string count = test::Shell("tshark -n -r '" + path + "' -Y 'wlan.fc.type_subtype == 4' 2>/dev/null | wc -l");
    // Region 0x10 probes on 1..11, 36..48 and 149..161 only.
    EXPECT_EQ(std::stoi(count), 4 * (11 + 4 + 4)) << "four probes on each channel that allows them";
}

} // namespace
} // namespace sta
