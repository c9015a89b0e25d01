// The whole station adapter on the simulated air: the miniport with the
// station role, the USB device and its firmware model with a radio, among
// scripted access points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "capture_check.h"
#include "pcapwriter.h"
#include "staairstation.h"
#include "stabss.h"
#include "stamlme.h"
#include "stascan.h"
#include "stauserevents.h"

namespace {

using zvk::Scheduler;
namespace ie = zvair::ie;

// Builds the same 36-byte request as the scan test: "corp" gives 04 00 00 00, the four letters,
// then zeros. The copy is unchecked, so the SSID must not exceed 32 bytes.
std::vector<uint8_t> SsidRequest(const std::string& ssid)
{
    std::vector<uint8_t> b(36, 0);
    b[0] = static_cast<uint8_t>(ssid.size());
    std::memcpy(b.data() + 4, ssid.data(), ssid.size());
    return b;
}

// Goes by the stored length and not by a terminator. A hidden network has length 0 and so comes
// out as the empty string.
std::string Ssid(const sta::NdisWlanBssid& r) { return std::string(reinterpret_cast<const char*>(r.ssid.ssid), r.ssid.length); }

TEST(StationOnTheAir, TheAdapterScansAndListsEveryNetworkAroundIt)
{
    sta::test::StationDriver driver;
    const std::string capture = sta::test::CapturePath("station.pcap");
    {
        // The writer lives in the inner scope so that the capture is finished before tshark opens
        // it below. It is declared before the air, which uses it, and so is destroyed after it.
        zvair::PcapWriter pcap;
        ASSERT_TRUE(pcap.Open(capture));
        zvair::Air air;
        air.SetCapture(&pcap);

        // The networks that carry elements of their own are the protected ones.
        auto ap = [](uint8_t n, const char* ssid, uint8_t channel, int8_t signal, std::vector<zvair::Element> els,
                     bool hidden = false) {
            zvair::ApScript s;
            s.bssid = {{0x02, 0x5A, 0, 0, 0, n}};
            s.ssid = ssid;
            s.channel = channel;
            s.hidden = hidden;
            // 0x0411 is 0x0401 plus the privacy bit, 0x0010. The list must be tested here, before
            // the next line moves it away.
            s.capability = els.empty() ? 0x0401 : 0x0411;
            s.elements = std::move(els);
            return sta::test::HeardAp{s, signal};
        };
        auto aps = sta::test::StartAccessPoints(
            air, {ap(1, "open-1", 1, -40, {}),
                  ap(2, "wpa2-6", 6, -58,
                     {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), ie::Ds(6), ie::Tim(0, 1, 0, {0}),
                      ie::RsnPsk(), ie::HtCap(), ie::HtOp(6), ie::WmmParam()}),
                  ap(3, "a-36", 36, -63,
                     {ie::Rates({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}), ie::Ds(36), ie::Tim(0, 1, 0, {0}),
                      ie::RsnPsk()}),
                  ap(4, "hidden-11", 11, -70, {}, true)});

        sta::test::AirStation station(air, -45);
        zvsim::AdapterRig& rig = station.rig;
        zvair::FirmwareAirLink& link = station.link;
        // Set before Up so that both bands are already on offer when the adapter starts.
        rig.firmware.capabilities = 0x20000005;
        Dot11Common* layer = station.Up();
        ASSERT_NE(layer, nullptr);
        sta::StaContext* s = StaOf(layer);
        ASSERT_NE(s, nullptr);

        ASSERT_EQ(rig.Set(OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);
        ASSERT_NE(s->scanStep, sta::kScanIdle);
        Scheduler::Get().RunFor(4'000'000);
        ASSERT_EQ(s->scanStep, sta::kScanIdle);
        EXPECT_EQ(link.Radio().Channel(), 1) << "back where it started";

        std::map<std::string, const sta::NdisWlanBssid*> found;
        for (uint32_t i = 0; i < s->snapshot.count; ++i) found[Ssid(s->snapshot.records[i])] = &s->snapshot.records[i];
        // This has to be an ASSERT: looking up a missing name in the map would insert a null
        // pointer, which the lines below would then dereference.
        ASSERT_EQ(found.size(), 4u);
        EXPECT_EQ(found["open-1"]->rssi, -40);
        EXPECT_EQ(found["wpa2-6"]->rssi, -58);
        EXPECT_EQ(found["a-36"]->rssi, -63);
        EXPECT_EQ(sta::ChannelFromFrequency(found["a-36"]->configuration.dsConfig), 36);
        EXPECT_EQ(found[""]->privacy, 0u) << "the hidden network, by its beacons";
        // A record's position in the snapshot is also the index of its entry in the station's
        // table, so the pointer difference leads from the one to the other.
        const sta::BssEntry& wpa2 = s->entries[static_cast<size_t>(found["wpa2-6"] - s->snapshot.records)];
        EXPECT_EQ(wpa2.keyManagement, sta::kAuthWpa2Psk);
        EXPECT_EQ(wpa2.htKind, 1);

        rig.Halt();
        aps.clear();
    }
    // Skipping ends the test here, so the checks that do not need tshark stand above this line.
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string bad = sta::test::BadFrames(capture);
    EXPECT_EQ(bad, "") << bad;
    // Prints the sender and rates of each probe request and counts equal lines, so a result reads
    // as a count followed by the address and the rate list.
    const std::string probes = sta::test::Shell("tshark -n -r '" + capture +
                                     "' -Y 'wlan.fc.type_subtype == 4' -T fields -e wlan.sa -e wlan.supported_rates "
                                     "2>/dev/null | sort | uniq -c");
    // Four probes on each of 11 channels give 44 at 2.4 GHz, and four on each of 8 give 32 at 5
    // GHz. The rates tell the bands apart: 1 to 11 Mbit/s in the first, 6 to 54 in the second.
    EXPECT_NE(probes.find("44 02:5a:1b:40:00:01\t0x82,0x84,0x8b,0x96\n"), std::string::npos) << probes;
    EXPECT_NE(probes.find("32 02:5a:1b:40:00:01\t0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c\n"), std::string::npos)
        << probes;
}

// A scan asked for while a connection attempt runs waits for it: the join's
// channel change in flight keeps its completion, and the join goes on.
TEST(StationOnTheAir, AScanAskedForDuringAJoinIsRefusedAndTheJoinCompletes)
{
    sta::test::StationDriver driver;
    zvair::Air air;
    zvair::ApScript open;
    open.bssid = {{0x02, 0x5A, 0, 0, 0, 1}};
    open.ssid = "lobby";
    open.channel = 6;
    auto aps = sta::test::StartAccessPoints(air, {{open, -40}});
    sta::test::AirStation station(air, -45);
    Dot11Common* layer = station.Up();
    ASSERT_NE(layer, nullptr);
    sta::StaContext* s = StaOf(layer);
    // Pending is the normal answer here: the request starts a join that goes on as the scheduler
    // runs.
    ASSERT_EQ(station.rig.Set(OID_802_11_SSID, SsidRequest("lobby")).status, NDIS_STATUS_PENDING);
    // Up to the moment the chosen network's channel is being set.
    for (int i = 0; i < 100'000 && !s->channelPrepared; ++i) Scheduler::Get().RunFor(100);
    // The loop above steps by 100 to stop close to the moment the flag rises, and gives up after
    // 10'000'000. This tells the two outcomes apart, since the rest makes sense only in the middle
    // of a join.
    ASSERT_EQ(s->channelPrepared, 1);
    // The caller gets success although no scan starts, so the scan flag has to be checked as well.
    EXPECT_EQ(station.rig.Set(OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(s->flags & sta::kFlagScan, 0u) << "no scan started";
    Scheduler::Get().RunFor(3'000'000);
    EXPECT_EQ(s->connState, sta::kStateAssociated);
    EXPECT_TRUE(s->mediaConnected);
    // Zero for the whole word: neither the join nor the refused scan leaves a flag behind.
    EXPECT_EQ(s->flags, 0u);
    station.rig.Halt();
}

// The whole adapter joins a WPA2 network with HT among others; NDIS hears
// the media connect, the control device's client the user events, and
// tshark reads the exchange from the capture.
TEST(StationOnTheAir, JoinsANetworkAndTheCaptureShowsTheExchange)
{
    sta::test::StationDriver driver;
    const std::string capture = sta::test::CapturePath("join.pcap");
    {
        zvair::PcapWriter pcap;
        ASSERT_TRUE(pcap.Open(capture));
        zvair::Air air;
        air.SetCapture(&pcap);
        zvair::ApScript guest;
        guest.bssid = {{0x02, 0x5A, 0, 0, 0, 1}};
        guest.ssid = "guest";
        guest.channel = 1;
        zvair::ApScript corp;
        corp.bssid = {{0x02, 0x5A, 0, 0, 0, 2}};
        corp.ssid = "corp";
        corp.channel = 6;
        // ESS 0x0001, privacy 0x0010, short preamble 0x0020 and short slot time 0x0400. The
        // station's association request is expected to carry the same value.
        corp.capability = 0x0431;
        // A value other than the usual first id, so it can be followed through the station, the
        // firmware's radio and the capture.
        corp.aid = 3;
        corp.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), ie::Ds(6),
                         ie::Tim(0, 1, 0, {0}), ie::ExtRates({0x30, 0x48, 0x60, 0x6C}), ie::RsnPsk(), ie::HtCap(),
                         ie::HtOp(6), ie::WmmParam()};
        corp.assocElements = {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}),
                              ie::ExtRates({0x30, 0x48, 0x60, 0x6C}), ie::HtCap(), ie::HtOp(6), ie::WmmParam()};
        zvair::ScriptedAp a(air, guest, "guest"), b(air, corp, "corp");
        air.SetDefaultLink(a.Port(), {-40, -95, 0.0, 0});
        air.SetDefaultLink(b.Port(), {-55, -95, 0.0, 0});
        a.Start();
        b.Start();

        sta::test::AirStation station(air, -45);
        zvsim::AdapterRig& rig = station.rig;
        zvair::FirmwareAirLink& link = station.link;
        // The security settings must match the RSN element of the network and are read at
        // start-up, so they are set before Up.
        rig.config.SetDword("AuthMode", sta::kAuthWpa2Psk);
        rig.config.SetDword("WepStatus", sta::kStatusAes);
        rig.config.SetDword("HTModeEnabled", 1);
        Dot11Common* layer = station.Up();
        ASSERT_NE(layer, nullptr);
        sta::StaContext* s = StaOf(layer);
        ASSERT_NE(s, nullptr);
        {
            sta::test::UtilityClient utility;
            ASSERT_TRUE(utility.Ready());
            uint32_t mediaState = 0;
            // In NDIS the connected state is 0 and disconnected is 1, so the value falls from 1 to
            // 0 over the join.
            ASSERT_TRUE(utility.QueryDword(OID_GEN_MEDIA_CONNECT_STATUS, &mediaState));
            EXPECT_EQ(mediaState, 1u) << "disconnected before the join";
            // The utility holds the control device: the system hands it the connection.
            ASSERT_EQ(utility.Set(OID_PRIV_CONNECTION_OWNER, {1, 0, 0, 0}), NDIS_STATUS_SUCCESS);
            ASSERT_EQ(rig.Set(OID_802_11_SSID, SsidRequest("corp")).status, NDIS_STATUS_PENDING);
            Scheduler::Get().RunFor(6'000'000);

            EXPECT_EQ(s->connState, sta::kStateAssociated);
            EXPECT_EQ(s->aid, 3);
            EXPECT_EQ(link.Radio().Aid(), 3) << "0x010D reached the firmware";
            EXPECT_EQ(link.Radio().AssocBssid(), corp.bssid);
            EXPECT_EQ(link.Radio().Channel(), 6);
            // The link rate set in canonical order (1, 2, 5.5, 11, 22, 6, 9 ... 54 Mbit/s).
            const std::array<uint8_t, 14> rates{{2, 4, 11, 22, 0, 12, 18, 24, 36, 48, 72, 96, 108, 0}};
            EXPECT_EQ(link.Radio().Rates(), rates);
            const auto codes = rig.firmware.CommandCodes();
            const auto aid = std::find(codes.begin(), codes.end(), 0x010D);
            ASSERT_NE(aid, codes.end());
            // The search starts at the position of 0x010D, so an 0x0110 sent only before it would
            // not count.
            EXPECT_NE(std::find(aid, codes.end(), 0x0110), codes.end()) << "rates follow the association id";
            std::vector<NDIS_STATUS> media;
            for (const auto& st : rig.protocol.statuses)
                if (st.first == NDIS_STATUS_MEDIA_CONNECT || st.first == NDIS_STATUS_MEDIA_DISCONNECT)
                    media.push_back(st.first);
            // Exactly one indication: a repeated connect or a short disconnect in between would
            // fail.
            EXPECT_EQ(media, std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT});
            EXPECT_EQ(utility.Read(), (std::vector<uint32_t>{CtlEvtScanComplete, CtlEvtConnected}));
            ASSERT_TRUE(utility.QueryDword(OID_GEN_MEDIA_CONNECT_STATUS, &mediaState));
            EXPECT_EQ(mediaState, 0u) << "connected";
        }
        rig.Halt();
        // Lets the frame sent during the halt get onto the air before the log is read.
        Scheduler::Get().RunFor(10'000);
        size_t goodbyes = 0;
        // Frames in this log have the plain 24-byte header, without the device's prefix, so the
        // reason code begins at byte 24. Reason 3 says that the sender is leaving, and address 2
        // singles out the station's own frames.
        for (const auto& f : air.Log())
            if (zvair::IsMgmt(f.frame, zvair::kDeauth) && zvair::Addr(f.frame, 2) == zvair::Mac{rig.firmware.mac} &&
                f.frame[24] == 3)
                ++goodbyes;
        EXPECT_EQ(goodbyes, 1u) << "the station leaves the network with a deauthentication on halt";
    }
    if (!sta::test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string bad = sta::test::BadFrames(capture);
    EXPECT_EQ(bad, "") << bad;
    // Returns one line for each matching frame, with the fields separated by a bar. The filter is
    // put between single quotes for the shell and so cannot contain one.
    auto fields = [&](const std::string& filter, const std::string& f) {
        return sta::test::Shell("tshark -n -r '" + capture + "' -Y '" + filter + "' -T fields -E separator=\'|\' " + f +
                     " 2>/dev/null");
    };
    const std::string station = "02:5a:1b:40:00:01", ap = "02:5a:00:00:00:02";
    // Open system authentication in two frames, the station's with sequence 1 and the access
    // point's answer with sequence 2. The exact comparison also rules out retries.
    EXPECT_EQ(fields("wlan.fc.type_subtype == 0x0b", "-e wlan.sa -e wlan.da -e wlan.fixed.auth.alg -e "
                                                     "wlan.fixed.auth_seq -e wlan.fixed.status_code"),
              station + "|" + ap + "|0|0x0001|0x0000\n" + ap + "|" + station + "|0|0x0002|0x0000\n");
    // The request: ESS, privacy, short preamble and slot time; the mixed rate
    // set with the network's basic marks; the RSN element for WPA2-PSK with
    // CCMP; WMM; HT capabilities with what the device offers (the longer
    // A-MSDU) and SM power save off.
    EXPECT_EQ(fields("wlan.fc.type_subtype == 0x00",
                     "-e wlan.fixed.capabilities -e wlan.fixed.listen_ival -e wlan.supported_rates -e "
                     "wlan.extended_supported_rates -e wlan.rsn.pcs.type -e wlan.rsn.akms.type -e wlan.ht.capabilities"),
              "0x0431|0x000a|0x82,0x84,0x8b,0x96,0x0c,0x18,0x30,0x48|0x12,0x24,0x60,0x6c|4|2|0x080c\n");
    // A frame without the field prints an empty line, so anything else means that the WMM element
    // was there.
    EXPECT_NE(fields("wlan.fc.type_subtype == 0x00", "-e wlan.wfa.ie.wme.subtype"), "\n") << "WMM information element";
    EXPECT_EQ(fields("wlan.fc.type_subtype == 0x01", "-e wlan.da -e wlan.fixed.status_code -e wlan.fixed.aid"),
              station + "|0x0000|0x0003\n");
}

} // namespace
