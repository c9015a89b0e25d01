// The CCX radio-measurement service on the air: the whole station adapter
// associates with a scripted access point that carries the CCX elements;
// once a utility turned the CCX switch on (OID_PRIV_WMI_A001), the access
// point's IAPP measurement requests are answered with report frames built
// from what the firmware model measured. tshark reads the IAPP frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "capture_check.h"
#include "miniport.h"
#include "oid.h"
#include "pcapwriter.h"
#include "staairstation.h"
#include "staccx.h"
#include "stalayer.h"

namespace {

using zvk::Scheduler;
using Bytes = std::vector<uint8_t>;
using namespace sta::test;

constexpr uint8_t kChannel = 6;

Bytes U32(uint32_t v)
{
    Bytes b(4);
    DrvPut32(b.data(), v);
    return b;
}

struct Element {
    uint16_t token;
    uint8_t mode, type, channel, scanMode;
    uint16_t duration;
};

// An IAPP measurement request from the access point (over the air).
Bytes Request(const zvair::Mac& to, const zvair::Mac& bssid, const std::vector<Element>& elements,
              uint8_t activation = 0, uint8_t offset = 0, bool addressed = false)
{
    Bytes f(24, 0);
    f[0] = 0x08;
    f[1] = 0x02;
    std::copy(to.begin(), to.end(), f.begin() + 4);
    std::copy(bssid.begin(), bssid.end(), f.begin() + 10);
    std::copy(bssid.begin(), bssid.end(), f.begin() + 16);
    const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x40, 0x96, 0x00, 0x00};
    f.insert(f.end(), snap, snap + 8);
    const size_t iapp = f.size();
    f.insert(f.end(), {0, 0, 0x32, 0x01});
    for (int i = 0; i < 12; ++i) f.push_back(addressed && i == 0 ? 0x02 : 0);
    f.insert(f.end(), {0x34, 0x12, activation, offset});
    for (const Element& e : elements) {
        const uint8_t b[12] = {38, 0, 8, 0, uint8_t(e.token), uint8_t(e.token >> 8), e.mode, e.type, e.channel,
                               e.scanMode, uint8_t(e.duration), uint8_t(e.duration >> 8)};
        f.insert(f.end(), b, b + 12);
    }
    const size_t length = f.size() - iapp;
    f[iapp] = static_cast<uint8_t>(length >> 8);
    f[iapp + 1] = static_cast<uint8_t>(length);
    return f;
}

struct ReportElement {
    uint16_t token;
    uint8_t mode, type, channel;
    uint16_t duration;
    Bytes rest;
};

// The report frames the access point heard (over the air, no FCS), parsed.
struct Report {
    uint16_t dialogToken = 0;
    size_t iappLength = 0, frameLength = 0;
    std::vector<ReportElement> elements;
};

std::vector<Report> Reports(const std::vector<Bytes>& heard)
{
    std::vector<Report> out;
    for (const Bytes& f : heard) {
        if (f.size() < 50 || f[24] != 0xAA || f[28] != 0x40 || f[29] != 0x96 || f[34] != 0x32 || f[35] != 0x81) continue;
        Report r;
        r.frameLength = f.size();
        r.iappLength = static_cast<size_t>(f[32] << 8 | f[33]);
        r.dialogToken = static_cast<uint16_t>(f[48] | f[49] << 8);
        for (size_t at = 50; at + 12 <= f.size();) {
            const size_t len = f[at + 2] | f[at + 3] << 8;
            ReportElement e;
            e.token = static_cast<uint16_t>(f[at + 4] | f[at + 5] << 8);
            e.mode = f[at + 6];
            e.type = f[at + 7];
            e.channel = f[at + 8];
            e.duration = static_cast<uint16_t>(f[at + 10] | f[at + 11] << 8);
            e.rest.assign(f.begin() + static_cast<long>(at) + 12,
                          f.begin() + static_cast<long>(std::min(f.size(), at + 4 + len)));
            r.elements.push_back(e);
            at += 4 + len;
        }
        out.push_back(r);
    }
    return out;
}

struct CcxWorld {
    explicit CcxWorld(const std::string& capture, bool enable = true) : capturePath(capture)
    {
        pcap.Open(capture);
        air.SetCapture(&pcap);
        zvair::ApScript s;
        s.bssid = {{0x02, 0xCC, 0, 0, 0, 1}};
        s.ssid = "ZvCcx";
        s.channel = kChannel;
        zvair::Element ccx133{133, Bytes(30, 0)};
        ccx133.body[8] = 0x18; // CKIP modes offered
        s.elements = {zvair::ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), zvair::ie::Ds(kChannel),
                      zvair::ie::Tim(0, 1, 0, {0}), ccx133, zvair::Element{150, {0x00, 0x40, 0x96, 0x00, 12, 0}}};
        zvair::ApScript other = s;
        other.bssid = {{0x02, 0xCC, 0, 0, 0, 2}};
        other.ssid = "ZvNeighbour";
        other.channel = 11;
        other.elements = {zvair::ie::Rates({0x82, 0x84, 0x8B, 0x96}), zvair::ie::Ds(11)};
        aps = StartAccessPoints(air, {{s, -40}, {other, -60}});
        aps[0]->onDataFrame = [this](const Bytes& f) { heard.push_back(f); };
        station = std::make_unique<AirStation>(air, -45);
        station->rig.config.SetDword("CcxEnabled", enable ? 1 : 0);
        // What the driver indicates goes back at once, as a protocol gives it.
        station->rig.protocol.autoReturn = true;
    }
    ~CcxWorld()
    {
        if (layer) station->rig.Halt();
    }

    bool Associate(uint32_t option = 1)
    {
        layer = station->Up();
        if (!layer) return false;
        s = StaOf(layer);
        if (station->rig.Set(OID_PRIV_WMI_A001, U32(option)).status != NDIS_STATUS_SUCCESS) return false;
        if (StaRequestConnect(layer, "ZvCcx") != 2) return false;
        return Scheduler::Get().WaitUntil([&] { return s->mediaConnected; }, Scheduler::Get().Now() + 8'000'000);
    }

    void Ask(const std::vector<Element>& elements, uint8_t activation = 0, uint8_t offset = 0, bool addressed = false)
    {
        zvair::Mac own;
        std::memcpy(own.data(), s->ownAddress, 6);
        aps[0]->TransmitFrame(Request(own, aps[0]->Script().bssid, elements, activation, offset, addressed));
    }

    std::string capturePath;
    zvair::PcapWriter pcap;
    zvair::Air air;
    std::vector<std::unique_ptr<zvair::ScriptedAp>> aps;
    std::unique_ptr<AirStation> station;
    Dot11Common* layer = nullptr;
    sta::StaContext* s = nullptr;
    std::vector<Bytes> heard;
};

TEST(CcxMeasurement, ChannelLoadAndNoiseHistogramOnTheCurrentChannel)
{
    StationDriver driver;
    CcxWorld w(CapturePath("ccx-measure.pcap"));
    w.station->rig.firmware.channelLoad = 300; // reported as 255
    w.station->rig.firmware.noiseHistogram = {{3, 0, 7, 260, 1, 0, 0, 9}};
    ASSERT_TRUE(w.Associate());
    ASSERT_TRUE(w.s->ccx.on);
    const uint64_t asked = Scheduler::Get().Now();
    w.Ask({{7, 0, 1, kChannel, 0, 100}});
    ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return !Reports(w.heard).empty(); }, asked + 1'000'000));
    // The duration timer of 100 TU is 102 ms.
    EXPECT_GE(Scheduler::Get().Now() - asked, 102'000u);
    w.Ask({{8, 0, 2, kChannel, 0, 50}});
    ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return Reports(w.heard).size() == 2; }, Scheduler::Get().Now() + 1'000'000));
    const auto reports = Reports(w.heard);
    ASSERT_EQ(reports[0].elements.size(), 1u);
    const ReportElement& load = reports[0].elements[0];
    EXPECT_EQ(reports[0].dialogToken, 0x1234);
    EXPECT_EQ(load.token, 7);
    EXPECT_EQ(load.type, 1);
    EXPECT_EQ(load.channel, kChannel);
    EXPECT_EQ(load.duration, 100);
    EXPECT_EQ(load.rest, Bytes{255});
    EXPECT_EQ(reports[0].iappLength, 13u + 18u);
    const ReportElement& noise = reports[1].elements.at(0);
    EXPECT_EQ(noise.type, 2);
    EXPECT_EQ(noise.duration, 50);
    EXPECT_EQ(noise.rest, (Bytes{3, 0, 7, 255, 1, 0, 0, 9}));
    // The measurement ran on the device: 0x011A started and stopped, 0x0119 likewise.
    const auto codes = w.station->rig.firmware.CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x011A), 2);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x0119), 2);
    EXPECT_FALSE(w.s->rm.running);
    EXPECT_TRUE(w.s->mediaConnected) << "the link stands through the measurement";
    w.station->rig.Halt();
    w.layer = nullptr;
    if (!HaveTshark()) return;
    EXPECT_EQ(BadFrames(w.capturePath), "");
    // tshark reads each request and each report as IAPP, with the length
    // the frame gives and the report's subtype.
    EXPECT_EQ(Shell("tshark -n -r '" + w.capturePath + "' -Y wlccp -T fields -e wlccp.length -e wlccp.type 2>/dev/null"),
              "32\t0x01\n31\t0x81\n32\t0x01\n38\t0x81\n");
}

// Another channel: a power-save null frame, the channel change, the
// measurement there, the way back; a parallel pair shares half the longer
// duration and reports each its own.
TEST(CcxMeasurement, OtherChannelAndParallelPair)
{
    StationDriver driver;
    CcxWorld w(CapturePath("ccx-other.pcap"));
    ASSERT_TRUE(w.Associate());
    // The adapter while away, and when the null frames leave.
    auto* adapter = static_cast<MpAdapter*>(w.station->rig.block.adapterContext);
    std::set<uint32_t> statesAway;
    std::vector<uint64_t> awakeNulls; // times of the null frames without power management
    w.station->rig.firmware.onTxFrame = [&](const zvsim::Firmware::TxFrame& t) {
        if (t.data.size() >= 32 && (t.data[2] & 0xFC) == 0x48 && !(t.data[3] & 0x10))
            awakeNulls.push_back(Scheduler::Get().Now());
    };
    w.Ask({{1, 0, 1, 11, 0, 100}, {2, 1, 1, 11, 0, 60}});
    ASSERT_TRUE(Scheduler::Get().WaitUntil([&] {
        if (w.station->link.Radio().Channel() != kChannel) statesAway.insert(adapter->state.load());
        return !Reports(w.heard).empty();
    }, Scheduler::Get().Now() + 2'000'000));
    // Away from the network the adapter takes no sends and no requests; back
    // home it is ready again and says it is awake, four times over.
    EXPECT_EQ(statesAway, (std::set<uint32_t>{MP_STATE_HALTED}));
    EXPECT_EQ(adapter->state.load(), static_cast<uint32_t>(MP_STATE_READY));
    EXPECT_EQ(awakeNulls.size(), 4u);
    const auto reports = Reports(w.heard);
    ASSERT_EQ(reports[0].elements.size(), 2u);
    EXPECT_EQ(reports[0].elements[0].duration, 100);
    EXPECT_EQ(reports[0].elements[1].duration, 60);
    EXPECT_EQ(reports[0].elements[1].mode, 1);
    EXPECT_EQ(w.station->link.Radio().Channel(), kChannel) << "back home";
    // The null frames with power management around the visit, to the
    // distribution system (an access point reads the bit only there).
    size_t nullsPm = 0, nullsNotToDs = 0;
    for (const auto& t : w.station->rig.firmware.txFrames) {
        if (t.data.size() < 32 || (t.data[2] & 0xFC) != 0x48) continue;
        nullsPm += (t.data[3] & 0x10) != 0;
        nullsNotToDs += (t.data[3] & 0x03) != 0x01;
    }
    EXPECT_GE(nullsPm, 1u);
    EXPECT_EQ(nullsNotToDs, 0u);
}

// A beacon request in table mode is answered from the last scan's list: one
// element per network heard at -90 dBm or better, its BSSID, power + 20.
TEST(CcxMeasurement, BeaconTableReport)
{
    StationDriver driver;
    CcxWorld w(CapturePath("ccx-beacon.pcap"));
    ASSERT_TRUE(w.Associate());
    w.Ask({{5, 0, 3, kChannel, 2, 10}});
    ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return !Reports(w.heard).empty(); }, Scheduler::Get().Now() + 500'000));
    const auto reports = Reports(w.heard);
    ASSERT_EQ(reports[0].elements.size(), 2u);
    std::vector<std::string> bssids;
    for (const auto& e : reports[0].elements) {
        ASSERT_GE(e.rest.size(), 24u);
        EXPECT_EQ(e.type, 3);
        char b[18];
        std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", e.rest[2], e.rest[3], e.rest[4], e.rest[5],
                      e.rest[6], e.rest[7]);
        bssids.push_back(b);
        EXPECT_EQ(static_cast<int8_t>(e.rest[1]), (e.rest[7] == 1 ? -40 : -60) + 20) << b;
        // The network's own elements follow, the SSID first.
        ASSERT_GE(e.rest.size(), 26u);
        EXPECT_EQ(e.rest[24], 0) << b;
    }
    std::sort(bssids.begin(), bssids.end());
    EXPECT_EQ(bssids, (std::vector<std::string>{"02:cc:00:00:00:01", "02:cc:00:00:00:02"}));
}

// What is not answered: a request with addresses, a measurement elsewhere
// as long as the limit (250 TU), an element of type 4 (the next one is
// read).
TEST(CcxMeasurement, RequestsThatAreNotMeasured)
{
    StationDriver driver;
    {
        CcxWorld w(CapturePath("ccx-refused.pcap"));
        ASSERT_TRUE(w.Associate());
        w.Ask({{1, 0, 1, kChannel, 0, 10}}, 0, 0, true);
        Scheduler::Get().RunFor(300'000);
        EXPECT_TRUE(Reports(w.heard).empty()) << "addressed request";
        w.Ask({{2, 0, 1, 11, 0, 250}});
        Scheduler::Get().RunFor(600'000);
        EXPECT_TRUE(Reports(w.heard).empty()) << "too long elsewhere";
        w.Ask({{3, 0, 4, kChannel, 0, 10}, {4, 0, 1, 11, 0, 249}});
        ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return !Reports(w.heard).empty(); }, Scheduler::Get().Now() + 1'000'000));
        const auto reports = Reports(w.heard);
        ASSERT_EQ(reports[0].elements.size(), 1u);
        EXPECT_EQ(reports[0].elements[0].token, 4);
    }
}

// A request frame asks for as many measurements as it carries elements:
// every one of 60 is measured and reported, in order.
TEST(CcxMeasurement, EveryRequestOfALongFrameIsAnswered)
{
    StationDriver driver;
    CcxWorld w(CapturePath("ccx-many.pcap"));
    ASSERT_TRUE(w.Associate());
    std::vector<Element> many;
    for (uint16_t i = 0; i < 60; ++i) many.push_back({static_cast<uint16_t>(100 + i), 0, 1, kChannel, 0, 2});
    w.Ask(many);
    ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return !Reports(w.heard).empty(); }, Scheduler::Get().Now() + 5'000'000));
    const auto reports = Reports(w.heard);
    ASSERT_EQ(reports[0].elements.size(), 60u);
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(reports[0].elements[i].token, 100 + i);
}

TEST(CcxMeasurement, SwitchOffLeavesIappAlone)
{
    StationDriver driver;
    {
        CcxWorld w(CapturePath("ccx-off.pcap"), false);
        ASSERT_TRUE(w.Associate());
        EXPECT_FALSE(w.s->ccx.on);
        Bytes word(4);
        ASSERT_EQ(w.station->rig.Query(OID_PRIV_WMI_A001, word).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(DrvGet32(word.data()), 0u) << "the word stays 0 with the switch off";
        w.Ask({{1, 0, 1, kChannel, 0, 10}});
        Scheduler::Get().RunFor(300'000);
        EXPECT_TRUE(Reports(w.heard).empty());
    }
}

// The CCX power element limits the transmit power while associated:
// byte 12 gives level min(setting, 2).
TEST(CcxMeasurement, PowerElementLimitsTheLevel)
{
    StationDriver driver;
    CcxWorld w(CapturePath("ccx-power.pcap"));
    ASSERT_EQ(w.station->Up() != nullptr, true);
    w.layer = LayerOf(w.station->rig);
    w.s = StaOf(w.layer);
    ASSERT_EQ(w.station->rig.Set(OID_PRIV_TX_POWER, U32(3)).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(w.station->rig.Set(OID_PRIV_WMI_A001, U32(1)).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(StaRequestConnect(w.layer, "ZvCcx"), 2u);
    ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return w.s->mediaConnected; }, Scheduler::Get().Now() + 8'000'000));
    Scheduler::Get().RunFor(300'000);
    EXPECT_EQ(w.layer->txPowerLevel, 2u);
}

} // namespace

