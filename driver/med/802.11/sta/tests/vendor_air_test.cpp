// The chip maker's link-level handshake on the air: the whole station
// adapter associates with a scripted access point that carries the chip
// maker's element (so the association runs at power level 1), a utility
// starts the exchange by OID and follows its user events, and the access
// point's side (sim/air/vendorpeer) answers, refuses, answers the wrong
// message or stays silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "keymaterial.h"
#include "oid.h"
#include "staairstation.h"
#include "stalayer.h"
#include "stauserevents.h"
#include "stavendor.h"
#include "vendorpeer.h"

namespace {

using zvk::Scheduler;
using Bytes = std::vector<uint8_t>;
using namespace sta::test;

constexpr uint32_t kStep = 0xF0000000, kDone = 0xF0000007, kTimeout = 0xF0000008;
constexpr uint32_t kPowerBefore = 5;
constexpr char kPassphrase[] = "zv vendor secret";

Bytes U32(uint32_t v)
{
    Bytes b(4);
    DrvPut32(b.data(), v);
    return b;
}

Bytes Params()
{
    Bytes p(168, 0);
    std::memcpy(&p[2], kPassphrase, sizeof kPassphrase - 1);
    for (size_t i = 0; i < 128; ++i) p[34 + i] = static_cast<uint8_t>(0xC0 ^ i);
    DrvPut16(&p[162], 0x1234);
    DrvPut32(&p[164], 0xA1B2C3D4u);
    return p;
}

Bytes StartRequest(uint16_t command, uint16_t kind = 1, uint16_t index = 0)
{
    Bytes b(8, 0);
    DrvPut16(&b[2], command);
    DrvPut16(&b[4], kind);
    DrvPut16(&b[6], index);
    return b;
}

struct VendorWorld {
    // `lowerPower`: the access point's element asks for the association at level 1.
    explicit VendorWorld(zvair::VendorPeerScript peerScript, bool lowerPower = true, bool answerAssoc = true,
                         const uint8_t* peerPairBase = g_CryptoPairValueBase)
    {
        zvair::ApScript s;
        s.bssid = {{0x02, 0x5A, 0x1B, 0x00, 0x00, 0x77}};
        s.ssid = "ZvVendor";
        s.channel = 6;
        s.capability = 0x0401;
        // The chip maker's element, type 2, byte 6 0 and byte 9 1: the
        // association runs at power level 1.
        s.elements = {zvair::ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), zvair::ie::Ds(6),
                      zvair::ie::Tim(0, 1, 0, {0}),
                      zvair::Element{221, {0x02, 0x5A, 0x1B, 0x02, 0x00, 0x00, 0x00, uint8_t(lowerPower ? 1 : 0)}}};
        s.answerAssoc = answerAssoc;
        aps = StartAccessPoints(air, {{s, -40}});
        std::copy(peerPairBase, peerPairBase + 16, peerScript.pairBase.begin());
        peer = std::make_unique<zvair::VendorHskPeer>(*aps[0], peerScript);
        station = std::make_unique<AirStation>(air, -45);
    }

    ~VendorWorld()
    {
        // The adapter goes, and its control device with it, so that the
        // next world's utility opens the device of its own adapter.
        utility.reset();
        if (layer) station->rig.Halt();
    }
    VendorWorld(const VendorWorld&) = delete;
    VendorWorld& operator=(const VendorWorld&) = delete;

    bool Associate()
    {
        layer = station->Up();
        if (!layer) return false;
        s = StaOf(layer);
        // Every transmit power level the device is given.
        auto previous = station->rig.firmware.onCommand;
        station->rig.firmware.onCommand = [this, previous](uint16_t code) {
            if (previous) previous(code);
            const auto& c = station->rig.firmware.commands.back();
            if (code == 0x001E && c.record.size() > 9 && c.record[8] == 1) levels.push_back(layer->txPowerLevel);
        };
        if (station->rig.Set(OID_PRIV_TX_POWER, U32(kPowerBefore)).status != NDIS_STATUS_SUCCESS) return false;
        if (StaRequestConnect(layer, "ZvVendor") != 2) return false;
        utility = std::make_unique<UtilityClient>();
        if (!Scheduler::Get().WaitUntil([&] { return s->mediaConnected; }, Scheduler::Get().Now() + 6'000'000))
            return false;
        return station->rig.Set(OID_PRIV_VENDOR_HSK_PARAMS, Params()).status == NDIS_STATUS_SUCCESS;
    }

    NDIS_STATUS Start(uint16_t command = 1, uint16_t kind = 1, uint16_t index = 0)
    {
        return station->rig.Set(OID_PRIV_VENDOR_HSK_START, StartRequest(command, kind, index)).status;
    }

    // The handshake's user events read since the last call.
    std::vector<uint32_t> Events()
    {
        std::vector<uint32_t> out;
        for (uint32_t c : utility->Read())
            if (c >= kStep && c <= kTimeout) out.push_back(c);
        return out;
    }

    uint32_t Power() const { return layer->txPowerLevel; }
    std::vector<uint32_t> levels;

    zvair::Air air;
    std::vector<std::unique_ptr<zvair::ScriptedAp>> aps;
    std::unique_ptr<zvair::VendorHskPeer> peer;
    std::unique_ptr<AirStation> station;
    Dot11Common* layer = nullptr;
    sta::StaContext* s = nullptr;
    std::unique_ptr<UtilityClient> utility;
};

// The pair-value base is a setting: a peer sharing the configured base reads
// the passphrase; one on the built-in default does not.
TEST(VendorHandshake, PairValueBaseComesFromTheConfiguration)
{
    const uint8_t configured[16] = {0x5E, 0x11, 0xA7, 0x03, 0x9C, 0x42, 0xD0, 0x6B,
                                    0x18, 0xF4, 0x27, 0x8A, 0x3D, 0xE5, 0x70, 0xC9};
    const Bytes params = Params();
    const Bytes passphrase(params.begin() + 2, params.begin() + 34);
    struct Case {
        const uint8_t* peerBase;
        bool peerReads;
    } const cases[] = {{configured, true}, {g_CryptoPairValueBase, false}};
    for (const Case& c : cases) {
        StationDriver driver;
        zvair::VendorPeerScript peer;
        peer.text = "AB";
        VendorWorld w(peer, true, true, c.peerBase);
        w.station->rig.config.SetBinary("VendorPairBase", Bytes(configured, configured + 16));
        ASSERT_TRUE(w.Associate());
        ASSERT_EQ(w.Start(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        ASSERT_FALSE(w.peer->Heard().empty());
        EXPECT_EQ(w.peer->Passphrase() == passphrase, c.peerReads) << c.peerReads;
    }
}

TEST(VendorHandshake, CompleteExchangeSendsFourMessagesAndRestoresThePower)
{
    StationDriver driver;
    zvair::VendorPeerScript peer;
    peer.text = "AB";
    VendorWorld w(peer);
    ASSERT_TRUE(w.Associate());
    EXPECT_EQ(w.Power(), 1u) << "the association runs at level 1";
    w.Events();
    ASSERT_EQ(w.Start(), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(w.Events(), (std::vector<uint32_t>{kStep, kStep + 1, kStep + 2, kStep + 3, kStep + 4, kStep + 5,
                                                 kStep + 6, kDone}));
    EXPECT_EQ(w.s->vendorHsk.state, sta::kVendorHskIdle);
    EXPECT_EQ(w.Power(), kPowerBefore);

    const auto& heard = w.peer->Heard();
    ASSERT_EQ(heard.size(), 4u);
    struct Want {
        uint16_t type, length;
        size_t deviceLength; // the frame as the station built it (device layout)
    } const want[] = {{1, 82, 122}, {3, 136, 176}, {4, 10, 50}, {2, 8, 48}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(heard[i].type, want[i].type) << i;
        EXPECT_EQ(heard[i].length, want[i].length) << i;
        EXPECT_EQ(heard[i].sequence, i + 1) << i;
        // Over the air the header is 8 bytes shorter (no length word, no fourth address).
        EXPECT_EQ(heard[i].frameLength + 8, want[i].deviceLength) << i;
    }
    // Message 1: the passphrase under RC4 of the pair value, then key kind,
    // index, parameter word and value, the channel hint.
    const Bytes params = Params();
    EXPECT_EQ(w.peer->Passphrase(), Bytes(params.begin() + 2, params.begin() + 34));
    EXPECT_NE(Bytes(heard[0].body.begin(), heard[0].body.begin() + 32), w.peer->Passphrase());
    const uint8_t* b1 = heard[0].body.data();
    EXPECT_EQ(DrvGet16(b1 + 32), 1);
    EXPECT_EQ(DrvGet16(b1 + 34), 0);
    EXPECT_EQ(DrvGet16(b1 + 36), 0x1234);
    EXPECT_EQ(DrvGet32(b1 + 38), 0xA1B2C3D4u);
    EXPECT_EQ(DrvGet16(b1 + 42), 11) << "a scan found networks";
    EXPECT_EQ(heard[1].body, Bytes(params.begin() + 34, params.begin() + 162));

    Bytes result(52);
    ASSERT_EQ(w.station->rig.Query(OID_PRIV_VENDOR_HSK_RESULT, result).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(DrvGet32(result.data()), 2u) << "the text before its first zero";
    EXPECT_EQ(std::string(result.begin() + 4, result.begin() + 6), "AB");
    EXPECT_EQ(Bytes(result.begin() + 36, result.begin() + 44), Bytes(peer.valueA.begin(), peer.valueA.end()));
    EXPECT_EQ(Bytes(result.begin() + 44, result.begin() + 52), Bytes(peer.valueB.begin(), peer.valueB.end()));
}

TEST(VendorHandshake, ThirtyTwoByteTextIsCountedWhole)
{
    StationDriver driver;
    zvair::VendorPeerScript peer;
    peer.text = std::string(32, 'x');
    VendorWorld w(peer);
    ASSERT_TRUE(w.Associate());
    ASSERT_EQ(w.Start(), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(100'000);
    Bytes result(52);
    ASSERT_EQ(w.station->rig.Query(OID_PRIV_VENDOR_HSK_RESULT, result).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(DrvGet32(result.data()), 32u);
}

// Each way the exchange fails: the events up to the failure, the failure
// event, the power back, and the time it took from the start.
TEST(VendorHandshake, RefusalsSilenceAndWrongRepliesFailTheExchange)
{
    struct Case {
        const char* what;
        void (*script)(zvair::VendorPeerScript&);
        std::vector<uint32_t> events;
        size_t messages;
        uint64_t atLeastUs; // from the start to the failure event
    } const cases[] = {
        {"reply 1 refused", [](zvair::VendorPeerScript& s) { s.status[0] = 1; }, {kStep, kTimeout}, 1, 0},
        {"reply 3 refused", [](zvair::VendorPeerScript& s) { s.status[2] = 7; },
         {kStep, kStep + 1, kStep + 2, kStep + 3, kStep + 4, kTimeout}, 3, 0},
        {"silent peer", [](zvair::VendorPeerScript& s) { s.answerMessages = 0; }, {kStep, kTimeout}, 1, 200'000},
        {"silent after reply 1", [](zvair::VendorPeerScript& s) { s.answerMessages = 1; },
         {kStep, kStep + 1, kStep + 2, kTimeout}, 2, 200'000},
        {"silent after reply 2", [](zvair::VendorPeerScript& s) { s.answerMessages = 2; },
         {kStep, kStep + 1, kStep + 2, kStep + 3, kStep + 4, kTimeout}, 3, 200'000},
        {"silent after reply 3", [](zvair::VendorPeerScript& s) { s.answerMessages = 3; },
         {kStep, kStep + 1, kStep + 2, kStep + 3, kStep + 4, kStep + 5, kStep + 6, kTimeout}, 4, 200'000},
        // The answer to message 2 arriving while message 1 waits is ignored:
        // the timer runs on and fails the exchange.
        {"reply of the wrong type", [](zvair::VendorPeerScript& s) { s.replyType[0] = 0x8003; }, {kStep, kTimeout}, 1,
         200'000},
    };
    for (const Case& c : cases) {
        StationDriver driver;
        zvair::VendorPeerScript peer;
        c.script(peer);
        VendorWorld w(peer);
        ASSERT_TRUE(w.Associate()) << c.what;
        w.Events();
        const uint64_t started = Scheduler::Get().Now();
        ASSERT_EQ(w.Start(), NDIS_STATUS_SUCCESS) << c.what;
        uint64_t failedAt = 0;
        std::vector<uint32_t> events;
        // The utility looks every millisecond.
        while (!failedAt && Scheduler::Get().Now() < started + 2'000'000) {
            Scheduler::Get().RunFor(1'000);
            for (uint32_t e : w.Events()) {
                events.push_back(e);
                if (e == kTimeout && !failedAt) failedAt = Scheduler::Get().Now();
            }
        }
        Scheduler::Get().RunFor(300'000);
        for (uint32_t e : w.Events()) events.push_back(e);
        EXPECT_EQ(events, c.events) << c.what;
        EXPECT_EQ(w.peer->Heard().size(), c.messages) << c.what;
        EXPECT_EQ(w.s->vendorHsk.state, sta::kVendorHskFailed) << c.what;
        EXPECT_EQ(w.Power(), kPowerBefore) << c.what;
        EXPECT_GE(failedAt - started, c.atLeastUs) << c.what;
        EXPECT_LE(failedAt - started, c.atLeastUs + 50'000) << c.what;
    }
}

// A failed exchange can be started again; a start while one runs changes
// nothing; a stop ends it; requests the station cannot use are refused.
TEST(VendorHandshake, StartsAndStops)
{
    StationDriver driver;
    zvair::VendorPeerScript peer;
    peer.status[0] = 1;
    VendorWorld w(peer);
    ASSERT_TRUE(w.Associate());
    ASSERT_EQ(w.Start(), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(w.Start(), NDIS_STATUS_SUCCESS) << "a second start while message 1 waits";
    Scheduler::Get().RunFor(100'000);
    ASSERT_EQ(w.peer->Heard().size(), 1u) << "one message 1 only";
    EXPECT_EQ(w.s->vendorHsk.state, sta::kVendorHskFailed);
    ASSERT_EQ(w.Start(), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(100'000);
    ASSERT_EQ(w.peer->Heard().size(), 2u);
    EXPECT_EQ(w.peer->Heard()[1].sequence, 1) << "it begins again with message 1";

    const struct {
        Bytes request;
        NDIS_STATUS status;
    } refused[] = {
        {Bytes(7, 0), NDIS_STATUS_BUFFER_TOO_SHORT},
        {StartRequest(1, 4, 0), NDIS_STATUS_INVALID_DATA},
        {StartRequest(1, 0, 0), NDIS_STATUS_INVALID_DATA},
        {StartRequest(1, 2, 4), NDIS_STATUS_INVALID_DATA},
        {StartRequest(3), NDIS_STATUS_INVALID_DATA},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(w.station->rig.Set(OID_PRIV_VENDOR_HSK_START, r.request).status, r.status);
        EXPECT_EQ(w.s->vendorHsk.state, sta::kVendorHskFailed);
    }
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(w.peer->Heard().size(), 2u);
    EXPECT_EQ(w.Start(2), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.s->vendorHsk.state, sta::kVendorHskIdle);
}

// The replies are read only as far as they arrived: a reply 1 cut short of
// its values is no reply, and the exchange times out.
TEST(VendorHandshake, ShortReplyIsNoReply)
{
    StationDriver driver;
    VendorWorld w(zvair::VendorPeerScript{});
    ASSERT_TRUE(w.Associate());
    w.s->vendorHsk.state = 2;
    uint8_t f[101] = {};
    f[0] = sizeof f;
    f[2] = 0x08;
    f[3] = 0x02;
    std::memcpy(f + 6, w.s->ownAddress, 6);
    std::memcpy(f + 12, w.s->currentBssid, 6);
    std::memcpy(f + 18, w.s->currentBssid, 6);
    const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x02, 0x5A, 0x1B, 0x00, 0x00};
    std::memcpy(f + 32, snap, 8);
    f[40] = 0x01;
    f[41] = 0x80;
    EXPECT_EQ(sta::VendorHskReceive(w.s, f, sizeof f), 3u);
    EXPECT_EQ(w.s->vendorHsk.state, 2u);
    // The same reply from another transmitter is not ours either.
    uint8_t g[102] = {};
    std::memcpy(g, f, sizeof f);
    g[12] ^= 1;
    EXPECT_EQ(sta::VendorHskReceive(w.s, g, sizeof g), 3u);
    g[12] ^= 1;
    EXPECT_EQ(sta::VendorHskReceive(w.s, g, sizeof g), 0u) << "whole and from our access point";
    w.s->vendorHsk.state = 0;
}

// Without the access point's request the power was never lowered: a failed
// exchange leaves the setting alone (nothing was saved to put back).
TEST(VendorHandshake, PowerNotLoweredIsNotTouched)
{
    StationDriver driver;
    zvair::VendorPeerScript peer;
    peer.answerMessages = 0;
    VendorWorld w(peer, false);
    ASSERT_TRUE(w.Associate());
    EXPECT_EQ(w.Power(), kPowerBefore);
    ASSERT_EQ(w.Start(), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(400'000);
    EXPECT_EQ(w.s->vendorHsk.state, sta::kVendorHskFailed);
    EXPECT_EQ(w.Power(), kPowerBefore);
    EXPECT_TRUE(w.levels.empty()) << "no power level was sent";
}

// An association the access point never answers gives the power back
// before the next attempt lowers it again.
TEST(VendorHandshake, FailedAssociationRestoresThePower)
{
    StationDriver driver;
    VendorWorld w(zvair::VendorPeerScript{}, true, false);
    EXPECT_FALSE(w.Associate());
    ASSERT_GE(w.levels.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(w.levels.begin(), w.levels.begin() + 3),
              (std::vector<uint32_t>{1, kPowerBefore, 1}));
    EXPECT_EQ(w.peer->Heard().size(), 0u);
}

// A complete exchange gives the power back once, at its end.
TEST(VendorHandshake, PowerComesBackOnceAtTheEnd)
{
    StationDriver driver;
    VendorWorld w(zvair::VendorPeerScript{});
    ASSERT_TRUE(w.Associate());
    EXPECT_EQ(w.levels, (std::vector<uint32_t>{1}));
    ASSERT_EQ(w.Start(), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(400'000);
    EXPECT_EQ(w.levels, (std::vector<uint32_t>{1, kPowerBefore}));
}

} // namespace
