// The ad hoc start and join on a quiet port: which starts are refused, the
// channel a start takes, the beacon request and the beacon frame it
// carries, the BSSID reuse of a restarted network, and a join's answer.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "staadhoc.h"
#include "stamac.h"
#include "stamlme.h"
#include "sta_test_util.h"

namespace {

using namespace sta;
using namespace sta::test;

struct BeaconDevice : QuietDevice {
    std::vector<Bytes> requests;
    uint8_t nextBssid = 0x10;
    std::vector<Bytes> headPeers;             // addresses given the head peer
    std::vector<std::array<int, 5>> queues;   // aci, ECWmin, ECWmax, AIFSN, TXOP
    std::vector<uint16_t> commands;
    int admissionResets = 0;
};

struct Fixture {
    Fixture()
    {
        ctx = MakeContext(&device);
        StaPort& p = ctx->port;
        p.SetBeacon = [](void* d, StaContext* c, StaCompletion done, const uint8_t* r) {
            static_cast<BeaconDevice*>(d)->requests.emplace_back(r, r + kBeaconRequestSize);
            if (done) done(c);
        };
        p.MakeRandomBssid = [](void* d, uint8_t* out) {
            auto* dev = static_cast<BeaconDevice*>(d);
            const uint8_t b[6] = {0x02, 0xAB, 0xCD, 0x00, 0x00, dev->nextBssid++};
            std::memcpy(out, b, 6);
        };
        p.RefreshPeer = [](void* d, const uint8_t* address, const BssEntry*) {
            static_cast<BeaconDevice*>(d)->headPeers.emplace_back(address, address + 6);
        };
        p.SetQueueParams = [](void* d, uint8_t aci, uint8_t ecwMin, uint8_t ecwMax, uint8_t aifsn, uint16_t txop) {
            static_cast<BeaconDevice*>(d)->queues.push_back({aci, ecwMin, ecwMax, aifsn, txop});
        };
        p.ResetAdmission = [](void* d, StaContext*, const BssEntry*) { ++static_cast<BeaconDevice*>(d)->admissionResets; };
        p.Command = [](void* d, uint16_t code, uint32_t) { static_cast<BeaconDevice*>(d)->commands.push_back(code); };
        const uint8_t own[6] = {0x02, 0x5A, 0x1B, 0x40, 0x00, 0x11};
        std::memcpy(ctx->ownAddress, own, 6);
        ctx->infrastructureMode = 0;
        ctx->connState = kStateAdhocIdle;
        ctx->radioOn = true;
    }
    BeaconDevice device;
    std::unique_ptr<StaContext> ctx;
};

AdhocStartParams Params(const std::string& ssid = "net", uint8_t channel = 0)
{
    AdhocStartParams p{};
    p.ssidLength = static_cast<uint8_t>(ssid.size());
    std::memcpy(p.ssid, ssid.data(), ssid.size());
    p.beaconInterval = 100;
    p.dtimPeriod = 2;
    p.channel = channel;
    p.capability = 0x0002;
    const uint8_t rates[12] = {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    std::memcpy(p.ratesA, rates, 12);
    std::memcpy(p.ratesB, rates, 12);
    return p;
}

uint32_t Get32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

// The frame's elements by id (the first of each), walked from the body's
// fixed fields to the frame's end as the request gives it.
std::map<uint8_t, Bytes> Elements(const Bytes& r, std::vector<uint8_t>* order = nullptr)
{
    std::map<uint8_t, Bytes> out;
    const size_t length = r[kBrFrameLength];
    size_t at = kBrFrame + kDevHeader + 12;
    const size_t end = kBrFrame + length;
    while (at + 2 <= end && at + 2 + r[at + 1] <= end) {
        if (order) order->push_back(r[at]);
        out.emplace(r[at], Bytes(r.begin() + static_cast<long>(at) + 2, r.begin() + static_cast<long>(at) + 2 + r[at + 1]));
        at += 2 + r[at + 1];
    }
    EXPECT_EQ(at, end) << "the elements fill the frame exactly";
    return out;
}

TEST(AdhocStart, RefusedParametersSendNothingAndChangeNothing)
{
    struct Case {
        const char* what;
        void (*spoil)(AdhocStartParams&);
    };
    const Case cases[] = {
        {"no IBSS bit", [](AdhocStartParams& p) { p.capability = 0x0001; }},
        {"beacon interval 0", [](AdhocStartParams& p) { p.beaconInterval = 0; }},
        {"DTIM period 0", [](AdhocStartParams& p) { p.dtimPeriod = 0; }},
        {"channel 197", [](AdhocStartParams& p) { p.channel = 197; }},
        {"a basic rate in list A", [](AdhocStartParams& p) { p.ratesA[11] = 0x82; }},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.ctx->currentChannel = 3;
        AdhocStartParams p = Params();
        c.spoil(p);
        EXPECT_EQ(AdhocStart(f.ctx.get(), &p), 3u) << c.what;
        EXPECT_TRUE(f.device.requests.empty()) << c.what;
        EXPECT_EQ(f.ctx->connState, kStateAdhocIdle) << c.what;
        EXPECT_EQ(f.ctx->currentChannel, 3) << c.what;
    }
}

TEST(AdhocStart, ChannelZeroTakesTheDefaultOfTheMode)
{
    struct Case {
        uint32_t mode;
        uint8_t default5;
        uint8_t want;
    } const cases[] = {{0, 0, 6}, {1, 0, 6}, {4, 149, 6}, {2, 0, 36}, {2, 14, 36}, {2, 149, 149}};
    for (const Case& c : cases) {
        Fixture f;
        f.ctx->adhoc.wirelessMode = c.mode;
        f.ctx->adhoc.default5Channel = c.default5;
        AdhocStartParams p = Params();
        ASSERT_EQ(AdhocStart(f.ctx.get(), &p), 2u);
        ASSERT_EQ(f.device.requests.size(), 1u);
        const Bytes& r = f.device.requests[0];
        EXPECT_EQ(p.channel, c.want) << c.mode;
        EXPECT_EQ(r[kBrChannel], c.want) << c.mode;
        EXPECT_EQ(r[kBrBand5], c.want > 14 ? 1 : 0) << c.mode;
        EXPECT_EQ(Elements(r)[3], Bytes{c.want}) << c.mode;
        EXPECT_EQ(f.ctx->currentChannel, c.want);
        EXPECT_EQ(f.ctx->adhoc.startChannel, c.want);
    }
}

// A network the station starts takes its width and extension offset from
// the channel it starts on, and its beacon's HT Information says so.
TEST(AdhocStart, TheChannelDecidesTheWidthAndTheExtensionOffset)
{
    struct Case {
        uint8_t channel;
        uint8_t flags; // the channel list's flags for it (0x20: 40 MHz allowed)
        int32_t width, ext;
    } const cases[] = {{3, 0x3C, 4, 1}, {10, 0x3C, 4, 3}, {10, 0x1C, 2, 3}, {36, 0x3D, 4, 1}, {40, 0x3D, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.channel));
        Fixture f;
        for (auto& e : f.ctx->channelList)
            if (e.channel == c.channel) e.flags = c.flags;
        *f.ctx->ht = Dot11HtChoice{-1, 2, 2, 0, 1, 1, 3, 3};
        f.ctx->htEnabled = 1;
        f.ctx->adhoc.wirelessMode = 4;
        AdhocStartParams p = Params("net", c.channel);
        ASSERT_EQ(AdhocStart(f.ctx.get(), &p), 2u);
        EXPECT_EQ(StaGetChannelWidth(f.ctx.get()), c.width);
        EXPECT_EQ(StaGetExtChannelOffset(f.ctx.get()), c.ext);
        auto els = Elements(f.device.requests.at(0));
        ASSERT_EQ(els.count(61), 1u);
        ASSERT_EQ(els[61].size(), 22u);
        EXPECT_EQ(els[61][0], c.channel) << "primary channel";
        EXPECT_EQ(els[61][1], c.ext | (c.width == 4 ? 0x04 : 0)) << "offset, and any width allowed";
        EXPECT_EQ(els.count(45), 1u) << "HT Capabilities";
    }
}

// The device confirms the beacon: the network is started, the request that
// started it is answered, the link is still down (nobody else is there).
TEST(AdhocStart, ConfirmedBeaconStartsTheNetworkWithTheLinkDown)
{
    Fixture f;
    AdhocStartParams p = Params("solo", 11);
    ASSERT_EQ(AdhocStart(f.ctx.get(), &p), 2u);
    EXPECT_EQ(f.ctx->connState, kStateAdhocStarted);
    EXPECT_FALSE(f.ctx->mediaConnected);
    // Our own beacon is in the table, as the current network.
    ASSERT_NE(f.ctx->currentSlot, nullptr);
    EXPECT_EQ(std::memcmp(f.ctx->currentSlot->record->macAddress, f.ctx->currentBssid, 6), 0);
    EXPECT_EQ(f.ctx->currentSlot->record->infrastructureMode, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.ctx->currentSsid.ssid), f.ctx->currentSsid.length), "solo");
}

TEST(AdhocBeacon, RequestFieldsAndFrameAgree)
{
    Fixture f;
    AdhocStartParams p = Params("fields", 11);
    p.atimWindow = 0x0123;
    ASSERT_EQ(AdhocStart(f.ctx.get(), &p), 2u);
    const Bytes& r = f.device.requests.at(0);
    EXPECT_EQ(r[0] | r[1] << 8, 0x0100);
    EXPECT_EQ(r[2] | r[3] << 8, 408);
    const size_t length = r[kBrFrameLength];
    const uint8_t* fb = r.data() + kBrFrame;
    EXPECT_EQ(fb[0] | fb[1] << 8, static_cast<int>(length - 32)) << "the body-length word";
    EXPECT_EQ(fb[2], 0x80) << "a beacon";
    EXPECT_EQ(Bytes(fb + 6, fb + 12), Bytes(6, 0xFF));
    EXPECT_EQ(std::memcmp(fb + 12, f.ctx->ownAddress, 6), 0);
    EXPECT_EQ(std::memcmp(fb + 18, r.data() + kBrBssid, 6), 0);
    EXPECT_EQ(std::memcmp(fb + 18, f.ctx->currentBssid, 6), 0);
    EXPECT_EQ(Get32(r, kBrFrameLength8), length - 8);
    EXPECT_EQ(Get32(r, kBrBodyLength28), length - 32 + 28);
    // Offset 8 points (less 8) at the IBSS Parameter Set, which carries the ATIM window.
    const size_t ibss = Get32(r, kBrIbssOffset) + 8;
    ASSERT_LT(ibss + 4, length);
    EXPECT_EQ(fb[ibss], 6);
    EXPECT_EQ(fb[ibss + 1], 2);
    EXPECT_EQ(fb[ibss + 2] | fb[ibss + 3] << 8, 0x0123);
    EXPECT_EQ(fb[32 + 10] & 0x03, 0x02) << "IBSS, not ESS";
    EXPECT_EQ(fb[32 + 8] | fb[32 + 9] << 8, 100);
    // The rate set the device uses: the twelve 2.4 GHz rates in canonical order.
    const Bytes set(r.begin() + kBrRateSet, r.begin() + kBrRateSet + 12);
    EXPECT_EQ(set, (Bytes{0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}));
    // The beacon always ends with the chip maker's element.
    const Bytes tail(fb + length - 8, fb + length);
    EXPECT_EQ(tail, (Bytes{221, 6, kChipOui[0], kChipOui[1], kChipOui[2], 3, 0, 0}));
}

TEST(AdhocBeacon, ElementsFollowTheBandAndTheBOnlyMode)
{
    struct Case {
        const char* what;
        uint8_t channel;
        uint8_t bOnly;
        Bytes rates;  // the Supported Rates element
        bool erpAndExt;
    } const cases[] = {
        {"2.4 GHz", 6, 0, {0x82, 0x84, 0x8B, 0x96}, true},
        {"b only", 6, 1, {0x82, 0x84, 0x8B, 0x96}, false},
        {"5 GHz", 36, 0, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.ctx->bOnly = c.bOnly;
        AdhocStartParams p = Params("band", c.channel);
        if (c.channel > 14) {
            const uint8_t ofdm[12] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
            std::memcpy(p.ratesA, ofdm, 12);
        }
        ASSERT_EQ(AdhocStart(f.ctx.get(), &p), 2u) << c.what;
        std::vector<uint8_t> order;
        auto els = Elements(f.device.requests.at(0), &order);
        EXPECT_EQ(els[0], Bytes({'b', 'a', 'n', 'd'})) << c.what;
        EXPECT_EQ(els[1], c.rates) << c.what;
        EXPECT_EQ(els.count(42) == 1, c.erpAndExt) << c.what;
        EXPECT_EQ(els.count(50) == 1, c.erpAndExt) << c.what;
        if (c.erpAndExt) {
            EXPECT_EQ(els[50], (Bytes{0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}));
        }
        EXPECT_EQ(order.front(), 0) << c.what;
        EXPECT_EQ(order.back(), 221) << c.what;
    }
}

TEST(AdhocBeacon, WmmModeAnnouncesTheDefaultParameters)
{
    Fixture f;
    f.ctx->wmmEnabled = 1;
    f.ctx->adhoc.wirelessMode = 4;
    AdhocStartParams p = Params("qos", 6);
    ASSERT_EQ(AdhocStart(f.ctx.get(), &p), 2u);
    const Bytes& r = f.device.requests.at(0);
    auto els = Elements(r);
    const Bytes wmm = els[221];
    ASSERT_EQ(wmm.size(), 24u);
    EXPECT_EQ(Bytes(wmm.begin(), wmm.begin() + 8), (Bytes{0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x01, 0x00}));
    // The third access category's ECW byte keeps its ECWmin with 0x80 added.
    EXPECT_EQ(wmm[8 + 9], 0x83);
    const uint16_t cap = static_cast<uint16_t>(r[kBrFrame + 32 + 10] | r[kBrFrame + 32 + 11] << 8);
    EXPECT_TRUE(cap & 0x0200) << "QoS";
}

// Starting the same network again (name and channel) gives it its old
// BSSID; another name or another channel makes a new one.
TEST(AdhocStart, RestartKeepsTheBssidOnlyForTheSameNameAndChannel)
{
    Fixture f;
    auto start = [&](const std::string& ssid, uint8_t channel) {
        f.ctx->connState = kStateAdhocIdle;
        AdhocStartParams p = Params(ssid, channel);
        EXPECT_EQ(AdhocStart(f.ctx.get(), &p), 2u);
        return Bytes(f.ctx->currentBssid, f.ctx->currentBssid + 6);
    };
    const Bytes first = start("one", 6);
    EXPECT_EQ(first[0] & 0x03, 0x02) << "locally administered, individual";
    EXPECT_EQ(Get32(f.device.requests.back(), kBrNewBssid), 1u);
    EXPECT_EQ(start("one", 6), first);
    EXPECT_EQ(Get32(f.device.requests.back(), kBrNewBssid), 0u);
    const Bytes other = start("two", 6);
    EXPECT_NE(other, first);
    const Bytes moved = start("two", 11);
    EXPECT_NE(moved, other);
    EXPECT_EQ(start("two", 11), moved);
}

TEST(AdhocJoin, UnknownNetworkIsRefused)
{
    Fixture f;
    AdhocJoinParams j{};
    const uint8_t bssid[6] = {0x02, 0, 0, 0, 0, 9};
    std::memcpy(j.bssid, bssid, 6);
    EXPECT_EQ(AdhocJoin(f.ctx.get(), &j), 3u) << "empty table";
    Frame other;
    other.capability = 0x0002;
    other.elements = {Ssid("x"), El(1, {0x82, 0x84}), El(3, {6}), El(6, {0, 0})};
    Hear(f.ctx.get(), other.Build());
    ASSERT_EQ(f.ctx->list.count, 1u);
    EXPECT_EQ(AdhocJoin(f.ctx.get(), &j), 3u) << "not in the table";
    EXPECT_TRUE(f.device.requests.empty());
    EXPECT_EQ(f.ctx->connState, kStateAdhocIdle);
    // The network heard is joined: its BSSID, no new one.
    std::memcpy(j.bssid, other.bssid, 6);
    EXPECT_EQ(AdhocJoin(f.ctx.get(), &j), 2u);
    EXPECT_EQ(f.ctx->connState, kStateAdhocJoining);
    ASSERT_EQ(f.device.requests.size(), 1u);
    EXPECT_EQ(Get32(f.device.requests[0], kBrNewBssid), 0u);
    EXPECT_EQ(std::memcmp(f.ctx->currentBssid, other.bssid, 6), 0);
    EXPECT_EQ(f.device.requests[0][kBrChannel], 6);
}

// The network's address heads the data path's peers on a start and a join;
// a joined WMM network's own contention parameters (not the driver's
// defaults) go to the device once its beacon is heard, and earlier
// admissions are dropped.
TEST(AdhocJoin, HeadPeerAndTheNetworksContentionParameters)
{
    Fixture f;
    f.ctx->wmmEnabled = 1;
    AdhocStartParams p = Params("alone", 6);
    ASSERT_EQ(AdhocStart(f.ctx.get(), &p), 2u);
    ASSERT_EQ(f.device.headPeers.size(), 1u);
    EXPECT_EQ(f.device.headPeers[0], Bytes(f.ctx->currentBssid, f.ctx->currentBssid + 6));

    Fixture g;
    g.ctx->wmmEnabled = 1;
    Frame net;
    net.capability = 0x0002;
    const uint8_t bssid[6] = {0x02, 0x44, 0, 0, 0, 7};
    std::memcpy(net.bssid, bssid, 6);
    // BE ECWmin 3, BK ECWmin 5 AIFSN 7, VI TXOP 94, VO TXOP 47.
    const Bytes wmm{0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x00, 0x00, 0x03, 0xA3, 0x00, 0x00, 0x27, 0xA5,
                    0x00, 0x00, 0x42, 0x43, 0x5E, 0x00, 0x62, 0x32, 0x2F, 0x00};
    net.elements = {Ssid("qosnet"), El(1, {0x82, 0x84, 0x8B, 0x96}), El(3, {6}), El(6, {0, 0}), El(221, wmm)};
    const Bytes beacon = net.Build();
    Hear(g.ctx.get(), beacon);
    AdhocJoinParams j{};
    std::memcpy(j.bssid, bssid, 6);
    ASSERT_EQ(AdhocJoin(g.ctx.get(), &j), 2u);
    ASSERT_EQ(g.device.headPeers.size(), 1u);
    EXPECT_EQ(g.device.headPeers[0], Bytes(bssid, bssid + 6));
    EXPECT_TRUE(g.device.queues.empty());
    Bytes heard = beacon;
    StaRxMgmtFrame(g.ctx.get(), heard.data(), heard.size(), 6, -50);
    ASSERT_EQ(g.ctx->connState, kStateAdhocJoined);
    EXPECT_NE(g.ctx->qosInUse, 0u);
    EXPECT_EQ(std::count(g.device.commands.begin(), g.device.commands.end(), 0x0123), 1);
    const std::vector<std::array<int, 5>> want{{0, 3, 10, 3, 0}, {1, 5, 10, 7, 0}, {2, 3, 4, 2, 94}, {3, 2, 3, 2, 47}};
    EXPECT_EQ(g.device.queues, want);
    EXPECT_EQ(g.device.admissionResets, 1);
}

} // namespace
