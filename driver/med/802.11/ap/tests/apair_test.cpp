// The access point as the loaded driver brings it up on the simulated air:
// the firmware model beacons from the BSS parameters the layer sends, tshark
// reads the configured network from the capture, a restart stops and
// restarts the beacons, and a station adapter on the same air finds it.
#include <gtest/gtest.h>

#include "apairrig.h"

namespace {

using namespace apair;
using zvk::Scheduler;

// Each case runs a complete access point in simulated time with the air captured to a file, then
// compares tshark's decoded fields with literal text. The inner block ends the lives of the world
// and the capture writer before tshark opens the file.
TEST(AccessPointOnTheAir, TsharkReadsTheConfiguredNetworkFromTheBeacons)
{
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the beacon check needs it";
    // 802.11g: the CCK rates are basic, the OFDM ones beyond eight go in
    // the extended element, and an ERP element is there. 802.11a: the
    // mandatory OFDM rates are basic, no ERP.
    const std::string g = "0x82,0x84,0x8b,0x96,0x0c,0x12,0x18,0x24|0x30,0x48,0x60,0x6c|0x00\n";
    // The high bit marks a basic rate and the rest counts units of 500 kbit/s: 0x8c is 6 Mbit/s
    // and basic, 0x12 is 9 Mbit/s and not. The two bars with nothing after them say that the
    // extended rates and ERP fields are absent.
    const std::string a = "0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c||\n";
    struct Case {
        const char* ssid;
        uint32_t channel;
        uint32_t mode; // AP_Mode
        uint32_t rsn;
        const char* privacy;
        const char* rsnFields; // pairwise, group, key management of the RSN element; empty: none
        const char* wpaFields; // the same for the WPA element (its key management as a whole suite)
        const std::string& rates; // supported, extended, ERP
    };
    // The suite numbers are those in the elements: 4 is CCMP and 2 is TKIP, so the mixed network
    // has a CCMP pairwise cipher in its RSN element but a TKIP group cipher that both kinds of
    // station can use. 5304834 is 0x0050F202, the vendor prefix 00:50:F2 followed by suite type 2.
    const Case cases[] = {
        {"ZvxNet", 6, 2, 0x8000008, "1", "4|4|2", "", g},
        {"Legacy WPA", 11, 2, 0x40004, "1", "", "2|2|5304834", g},
        {"Mixed", 1, 2, 0x8040004, "1", "4|2|2", "2|2|5304834", g},
        {"Open", 3, 2, 0, "0", "", "", g},
        {"Lab 5 GHz", 36, 3, 0x8000008, "1", "4|4|2", "", a},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ssid);
        // The channel makes the file name unique, which works because no two cases share a
        // channel. A new case on a channel already used would overwrite the earlier capture.
        const std::string capture = CapturePath("beacons-" + std::to_string(c.channel) + ".pcap");
        {
            World world;
            zvair::PcapWriter pcap;
            ASSERT_TRUE(pcap.Open(capture));
            zvair::Air air;
            air.SetCapture(&pcap);
            AccessPoint ap(air, c.ssid, c.channel, c.rsn);
            // The settings are written before Initialize, since the test expects the very first
            // beacons to carry them. One beacon with other values would add a line to the tshark
            // output and fail the comparison.
            ap.rig.config.SetDword("AP_BeaconPeriod", 200);
            ap.rig.config.SetDword("AP_DTIMPeriod", 2);
            ap.rig.config.SetDword("AP_Mode", c.mode);
            ap.rig.firmware.capabilities = 0x20000005; // 2.4 and 5 GHz
            ASSERT_EQ(ap.rig.Initialize(), NDIS_STATUS_SUCCESS);
            Scheduler::Get().RunFor(1'000'000);
            EXPECT_TRUE(ap.bss.Bss().Running());
            // The text after << is evaluated only when the expectation fails, so Errors()[0] is
            // read only when there is an entry.
            EXPECT_TRUE(ap.bss.Bss().Errors().empty()) << ap.bss.Bss().Errors()[0];
            // A period of 200 units of 1.024 ms is 204.8 ms, so the simulated second has room for
            // four beacons after the start-up, not for a fifth interval.
            EXPECT_GE(ap.bss.Bss().BeaconsSent(), 4u);
            ap.rig.Halt();
        }
        EXPECT_EQ(Problems(capture), "");
        const std::string beacon = "wlan.fc.type_subtype == 8";
        const std::string mhz = std::to_string(zvair::ChannelToMhz(static_cast<uint8_t>(c.channel)));
        // A single expected line stands for all the beacons in the capture, so the fields must not
        // change from one beacon to the next. The period and DTIM values are the 200 and 2 set
        // above.
        EXPECT_EQ(Fields(capture, beacon,
                         "-e wlan.ta -e wlan.ssid -e wlan.ds.current_channel -e radiotap.channel.freq "
                         "-e wlan.fixed.beacon -e wlan.tim.dtim_period -e wlan.fixed.capabilities.privacy"),
                  "02:5a:1b:40:00:aa|" + SsidHex(c.ssid) + "|" + std::to_string(c.channel) + "|" + mhz + "|200|2|" +
                      c.privacy + "\n");
        EXPECT_EQ(Fields(capture, beacon, "-e wlan.supported_rates -e wlan.extended_supported_rates -e wlan.erp_info"),
                  c.rates);
        const std::string rsn =
            Fields(capture, beacon, "-e wlan.rsn.pcs.type -e wlan.rsn.gcs.type -e wlan.rsn.akms.type");
        // An empty expectation means the element must be missing, which tshark prints as three
        // empty fields, hence two bars. The dereference tests the first character for the
        // terminator.
        EXPECT_EQ(rsn, *c.rsnFields ? std::string(c.rsnFields) + "\n" : "||\n");
        const std::string wpa = Fields(capture, beacon,
                                       "-e wlan.wfa.ie.wpa.ucs.type -e wlan.wfa.ie.wpa.mcs.type "
                                       "-e wlan.wfa.ie.wpa.akms");
        EXPECT_EQ(wpa, *c.wpaFields ? std::string(c.wpaFields) + "\n" : "||\n");
    }
}

// Hiding is checked from two sides: live, by a bare radio that counts probe responses, and
// afterwards in the capture, where the name may appear in the answer to the directed probe but in
// no beacon.
TEST(AccessPointOnTheAir, HiddenSsidBeaconsEmptyAndAnswersOnlyItsName)
{
    const std::string capture = CapturePath("hidden.pcap");
    {
        World world;
        zvair::PcapWriter pcap;
        ASSERT_TRUE(pcap.Open(capture));
        zvair::Air air;
        air.SetCapture(&pcap);
        AccessPoint ap(air, "Quiet", 6, 0x8000008);
        ap.rig.config.SetDword("AP_BroadcastSSID", 0);
        ASSERT_EQ(ap.rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(500'000);
        ASSERT_TRUE(ap.bss.Bss().Running());
        EXPECT_TRUE(ap.bss.Bss().SsidHidden());

        // A station that probes for anything, then by name.
        struct Station : zvair::RadioPort {
            void OnAirFrame(const zvair::Bytes& f, const zvair::RxMeta&) override
            {
                // Every probe response on the channel counts, whoever it is addressed to. That is
                // enough here because the access point is the only other radio on this air.
                if (zvair::IsMgmt(f, zvair::kProbeResp)) ++responses;
            }
            int responses = 0;
        } sta;
        const auto port = air.Attach(&sta, "probing station", 6);
        // Sends one probe request and lets 20 ms pass, so that any answer has arrived before the
        // caller reads the counter. The counter is not reset between probes: 0 after the wildcard
        // and 1 after the named probe mean exactly one answer.
        auto probe = [&](const std::string& ssid) {
            zvair::Bytes f = zvair::MgmtHeader(zvair::kProbeReq, zvair::kBroadcast, zvair::Mac{kStaMac}, zvair::kBroadcast);
            const zvair::Bytes ies = zvair::SerializeElements({zvair::ie::Ssid(ssid), zvair::ie::Rates({0x82, 0x84})});
            f.insert(f.end(), ies.begin(), ies.end());
            air.Transmit(port, f);
            Scheduler::Get().RunFor(20'000);
        };
        probe("");
        EXPECT_EQ(sta.responses, 0) << "no answer to a wildcard while hidden";
        probe("Quiet");
        EXPECT_EQ(sta.responses, 1);
        // The air was given a pointer to sta, and sta is destroyed before air because it was
        // declared later. Detaching first keeps the air from holding a pointer to a dead object.
        air.Detach(port);
        ap.rig.Halt();
    }
    // The skip comes after the simulation, so the checks on the running access point count even
    // where tshark is missing.
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the capture check needs it";
    EXPECT_EQ(Problems(capture), "");
    // Every beacon: an empty SSID element, then rates, DS, TIM, ERP,
    // extended rates and the RSN element.
    EXPECT_EQ(Fields(capture, "wlan.fc.type_subtype == 8", "-e wlan.tag.length"), "0,8,1,4,1,4,20\n");
    EXPECT_EQ(Fields(capture, "wlan.fc.type_subtype == 8 && wlan.ssid == \"Quiet\"", "-e wlan.ta"), "");
    EXPECT_EQ(Fields(capture, "wlan.fc.type_subtype == 5", "-e wlan.da -e wlan.ssid"),
              "02:5a:1b:40:00:01|" + SsidHex("Quiet") + "\n");
}

// Timestamps of the two BSS enable commands split the air log into three parts: the old network,
// silence, and the new network. Each beacon is then judged by the part in which it started.
TEST(AccessPointOnTheAir, RestartStopsTheBeaconsAndStartsThemWithTheNewParameters)
{
    World world;
    zvair::Air air;
    AccessPoint ap(air, "Before", 6, 0x8000008);
    ap.rig.config.SetDword("AP_BeaconPeriod", 5); // a beacon every 5.12 ms
    // When the BSS commands reach the firmware model.
    std::vector<std::pair<uint16_t, uint64_t>> bssCommands;
    // The hook already installed is kept and called first, so the rig goes on working as before
    // while the test adds its own record. The command is read back from the end of the firmware's
    // list, where the newest one stands.
    auto chained = ap.rig.firmware.onCommand;
    ap.rig.firmware.onCommand = [&](uint16_t code) {
        chained(code);
        if (code == FwCmdBssEnable) bssCommands.emplace_back(ap.rig.firmware.commands.back().record[8], Scheduler::Get().Now());
    };
    ASSERT_EQ(ap.rig.Initialize(), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(200'000);
    ASSERT_TRUE(ap.bss.Bss().Running());

    ApContext* ctx = ap.Ap();
    std::memcpy(ctx->configs[0].ssid, "After", 5);
    // The length must change with the text: five bytes are copied without a terminator, so the
    // last letter of the old six-letter name may still follow them.
    ctx->configs[0].ssidLength = 5;
    ctx->bss.currentChannel = 11;
    // Both records are emptied just before the restart, so the start-up's own commands and beacons
    // do not count. What remains is one command that switches off and one that switches on.
    bssCommands.clear();
    air.ClearLog();
    ApRestartBss(ctx);
    Scheduler::Get().RunFor(200'000);

    ASSERT_EQ(bssCommands.size(), 2u);
    EXPECT_EQ(bssCommands[0].first, 0);
    EXPECT_EQ(bssCommands[1].first, 1);
    const uint64_t off = bssCommands[0].second, on = bssCommands[1].second;
    // Three periods are 15,360 microseconds. Without this lower bound, finding no beacon in the
    // gap would prove nothing, as none might have been due.
    ASSERT_GT(on - off, 3 * 5'120u) << "long enough that a beacon would have been due";
    size_t before = 0, during = 0, after = 0;
    for (const auto& s : air.Log()) {
        // The last four bytes are the frame check sequence and would otherwise be parsed as
        // elements. The search starts at 36 because a beacon has a 24-byte header and 12 bytes of
        // fixed fields, and id 0 is the SSID.
        zvair::Bytes f(s.frame.begin(), s.frame.end() - 4);
        if (!zvair::IsMgmt(f, zvair::kBeacon)) continue;
        const auto ssid = zvair::FindElement(f, 36, 0);
        ASSERT_TRUE(ssid);
        const std::string name(ssid->body.begin(), ssid->body.end());
        if (s.startUs <= off) {
            ++before;
            EXPECT_EQ(name, "Before");
            EXPECT_EQ(s.channel, 6);
        } else if (s.startUs < on) {
            ++during;
        } else {
            ++after;
            EXPECT_EQ(name, "After");
            EXPECT_EQ(s.channel, 11);
        }
    }
    EXPECT_EQ(during, 0u) << "silent between BSS off and BSS on";
    // At 5.12 ms each, 200 ms hold at most 39 beacons. Thirty need about 154 ms, which leaves
    // slack for the start.
    EXPECT_GE(after, 30u);
    EXPECT_EQ(ap.link.Radio().Channel(), 11);
    ap.rig.Halt();
}

// Goes by the stored length, as the SSID field need not end in a zero byte.
std::string Text(const sta::NdisWlanBssid& r) { return std::string(reinterpret_cast<const char*>(r.ssid.ssid), r.ssid.length); }

// Two complete adapters share one air, one as access point and one as station. The station scans,
// and its results are compared both as the record offered to the host and as its internal entry
// for the same network.
TEST(AccessPointOnTheAir, AStationAdapterOnTheSameAirListsTheAccessPoint)
{
    struct Case {
        const char* ssid;
        uint32_t channel;
        uint32_t rsn;
        uint32_t privacy;
        uint32_t keyManagement;
        bool ccmp, tkip; // pairwise ciphers announced
        uint32_t mode = 2; // AP_Mode
    };
    const Case cases[] = {
        {"ZvxNet", 6, 0x8000008, 1, sta::kAuthWpa2Psk, true, false},
        {"Legacy WPA", 11, 0x40004, 1, sta::kAuthWpaPsk, false, true},
        {"Open", 1, 0, 0, sta::kAuthOpen, false, false},
        {"Lab 5 GHz", 36, 0x8000008, 1, sta::kAuthWpa2Psk, true, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ssid);
        World world;
        zvair::Air air;
        AccessPoint ap(air, c.ssid, c.channel, c.rsn);
        ap.rig.config.SetDword("AP_Mode", c.mode);
        Adapter station(air, "station", kStaMac);
        station.rig.firmware.capabilities = 0x20000005; // 2.4 and 5 GHz
        ASSERT_EQ(ap.rig.Initialize(), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(station.rig.Initialize(), NDIS_STATUS_SUCCESS);
        // Gives both adapters time to come up before the scan is requested. The 4 simulated
        // seconds after the request must cover the whole scan, since scanStep is expected to be
        // idle again by then.
        Scheduler::Get().RunFor(200'000);
        ASSERT_EQ(StaOf(ap.Layer()), nullptr) << "OpMode 1 is the access point";
        sta::StaContext* s = StaOf(station.Layer());
        ASSERT_NE(s, nullptr);

        ASSERT_EQ(StaRequestScan(station.Layer(), nullptr, false), 2u);
        Scheduler::Get().RunFor(4'000'000);
        ASSERT_EQ(s->scanStep, sta::kScanIdle);
        EXPECT_GT(ap.bss.Bss().ProbeResponsesSent(), 0u) << "the station's probe requests were answered";

        // The access point is heard through beacons and probe responses, yet must be listed once.
        // The count is asserted first because records[0] and entries[0] are read next.
        ASSERT_EQ(s->snapshot.count, 1u);
        const sta::NdisWlanBssid& r = s->snapshot.records[0];
        const sta::BssEntry& e = s->entries[0];
        EXPECT_EQ(Text(r), c.ssid);
        EXPECT_EQ(0, std::memcmp(r.macAddress, kApMac.data(), 6));
        EXPECT_EQ(sta::ChannelFromFrequency(r.configuration.dsConfig), c.channel);
        EXPECT_EQ(r.rssi, -45);
        EXPECT_EQ(r.privacy, c.privacy);
        if (c.privacy) {
            EXPECT_EQ(e.keyManagement, c.keyManagement);
            // Comparing two truth values checks both directions: where the case says false, the
            // station must not report that cipher either. An open network skips this part.
            EXPECT_EQ(e.ccmpStatus == sta::kStatusAes, c.ccmp);
            EXPECT_EQ(e.tkipStatus == sta::kStatusTkip, c.tkip);
        }
        EXPECT_EQ(e.htKind, 0) << "the access point announces no HT";

        station.rig.Halt();
        ap.rig.Halt();
    }
    // Checked after the loop, when the worlds and adapters of all cases are gone, so a block left
    // behind by any of them shows up here.
    EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0u) << zvk::PoolReport();
}

} // namespace

#include "oiddispatch.h"

namespace {

// Covers a whole connection between two of our adapters: join by SSID, the entry in the access
// point's station table, and its removal when the station halts. The capture then confirms the
// association response as it went over the air.
TEST(AccessPointOnTheAir, OurStationJoinsOurOpenNetworkAndLeaves)
{
    const std::string capture = CapturePath("our-station-open.pcap");
    {
        World world;
        zvair::PcapWriter pcap;
        ASSERT_TRUE(pcap.Open(capture));
        zvair::Air air;
        air.SetCapture(&pcap);
        AccessPoint ap(air, "ZvxNet", 6, 0);
        ap.rig.protocol.autoReturn = true;   // the host takes what is indicated (the layer-2 update)
        Adapter station(air, "station", kStaMac);
        ASSERT_EQ(ap.rig.Initialize(), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(station.rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(200'000);

        // The connection starts as Windows starts it: by the SSID OID.
        auto* adapter = static_cast<MpAdapter*>(station.rig.block.adapterContext);
        // The OID's structure is a 32-bit little-endian length followed by room for 32 characters,
        // 36 bytes in all. The 6 is the length of "ZvxNet".
        uint8_t ssid[36] = {6, 0, 0, 0, 'Z', 'v', 'x', 'N', 'e', 't'};
        ULONG read = 0, needed = 0;
        NDIS_STATUS st =
            MpSetInformationFrom(adapter, OID_802_11_SSID, ssid, sizeof(ssid), &read, &needed, MpRequestOrigin::Ndis);
        // Either answer is accepted because joining takes simulated time. Whether it worked is
        // judged after the 6 seconds that follow.
        ASSERT_TRUE(st == NDIS_STATUS_SUCCESS || st == NDIS_STATUS_PENDING) << std::hex << st;
        Scheduler::Get().RunFor(6'000'000);
        sta::StaContext* s = StaOf(station.Layer());
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->mediaConnected);
        EXPECT_EQ(ap.Ap()->associatedCount, 1u);
        ApStation* entry = ApStationFind(ap.Ap(), kStaMac.data(), ApFindPlain);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->state, ApStaAssociated);
        EXPECT_EQ(entry->aid, 1);

        // The station's halt says goodbye; the access point lets it go.
        station.rig.Halt();
        // The station is already halted, but the access point still needs time to process the
        // farewell. Only then must both the table entry and the count be gone.
        Scheduler::Get().RunFor(100'000);
        EXPECT_EQ(ApStationFind(ap.Ap(), kStaMac.data(), ApFindPlain), nullptr);
        EXPECT_EQ(ap.Ap()->associatedCount, 0u);
        ap.rig.Halt();
    }
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the capture check needs it";
    EXPECT_EQ(Problems(capture), "");
    // Subtype 1 is the association response. Status 0 means accepted, and association ID 1 is the
    // value seen in the station's entry above.
    EXPECT_EQ(Fields(capture, "wlan.fc.type_subtype == 1", "-e wlan.fixed.status_code -e wlan.fixed.aid"),
              "0x0000|0x0001\n");
}

} // namespace
