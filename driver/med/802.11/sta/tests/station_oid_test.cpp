// The whole station adapter driven as Windows drives it: every request goes
// through NDIS's query and set entries (or the control device, as a
// utility makes it), on the simulated air among scripted access points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "keytable.h"
#include "miniport.h"
#include "stadata.h"
#include "stalayer.h"
#include "staairstation.h"
#include "stainfo.h"
#include "staradio.h"
#include "stalink.h"
#include "stascan.h"
#include "stauserevents.h"

namespace {

using zvk::Scheduler;
using Bytes = std::vector<uint8_t>;
namespace ie = zvair::ie;

Bytes U32(uint32_t v)
{
    Bytes b(4);
    DrvPut32(b.data(), v);
    return b;
}

Bytes SsidRequest(const std::string& ssid)
{
    Bytes b(36, 0);
    DrvPut32(b.data(), static_cast<uint32_t>(ssid.size()));
    std::memcpy(b.data() + 4, ssid.data(), ssid.size());
    return b;
}

Bytes WepRequest(uint32_t index, const Bytes& key)
{
    Bytes b(12 + key.size());
    DrvPut32(b.data(), static_cast<uint32_t>(b.size()));
    DrvPut32(b.data() + 4, index);
    DrvPut32(b.data() + 8, static_cast<uint32_t>(key.size()));
    std::memcpy(b.data() + 12, key.data(), key.size());
    return b;
}

zvair::ApScript Ap(uint8_t n, const std::string& ssid, uint8_t channel)
{
    zvair::ApScript s;
    s.bssid = {{0x02, 0x5A, 0, 0, 0, n}};
    s.ssid = ssid;
    s.channel = channel;
    return s;
}

size_t MediaIndications(const zvsim::AdapterRig& rig, NDIS_STATUS which)
{
    size_t n = 0;
    for (const auto& st : rig.protocol.statuses) n += st.first == which;
    return n;
}

// A set request and the status it answers (for a short buffer, or as a refusal).
struct SetCase {
    NDIS_OID oid;
    Bytes request;
    NDIS_STATUS status;
};

// The adapter up on the air with the access points given; requests go
// through NDIS's entries.
struct OnTheAir {
    explicit OnTheAir(std::vector<zvair::ApScript> scripts, std::map<std::string, uint32_t> registry = {},
                      std::function<void(zvk::ConfigStore&)> more = nullptr)
    {
        std::vector<sta::test::HeardAp> heard;
        for (auto& s : scripts) heard.push_back({s, -45});
        aps = sta::test::StartAccessPoints(air, heard);
        station = std::make_unique<sta::test::AirStation>(air, -45);
        for (const auto& [key, value] : registry) Rig().config.SetDword(key, value);
        if (more) more(Rig().config);
        layer = station->Up();
        s = layer ? StaOf(layer) : nullptr;
    }
    ~OnTheAir()
    {
        if (layer) Rig().Halt();
        aps.clear();
    }
    zvsim::AdapterRig& Rig() { return station->rig; }
    NDIS_STATUS Set(NDIS_OID oid, Bytes b) { return Rig().Set(oid, std::move(b)).status; }
    uint32_t QueryU32(NDIS_OID oid)
    {
        Bytes b(4);
        EXPECT_EQ(Rig().Query(oid, b).status, NDIS_STATUS_SUCCESS) << std::hex << oid;
        return DrvGet32(b.data());
    }
    // An SSID set as NDIS makes it: pending, completed at link-up.
    void Connect(const std::string& ssid)
    {
        const size_t completes = Rig().protocol.setCompletes.size();
        ASSERT_EQ(Set(OID_802_11_SSID, SsidRequest(ssid)), NDIS_STATUS_PENDING);
        EXPECT_EQ(Rig().protocol.setCompletes.size(), completes) << "held until the link is up";
        Scheduler::Get().RunFor(4'000'000);
        ASSERT_EQ(Rig().protocol.setCompletes.size(), completes + 1) << "completed once";
        EXPECT_EQ(Rig().protocol.setCompletes.back(), NDIS_STATUS_SUCCESS);
    }

    sta::test::StationDriver driver;
    zvair::Air air;
    std::vector<std::unique_ptr<zvair::ScriptedAp>> aps;
    std::unique_ptr<sta::test::AirStation> station;
    Dot11Common* layer = nullptr;
    sta::StaContext* s = nullptr;
};

TEST(StationOids, AConnectionBySsidIsHeldUntilTheLinkIsUpAndEndsWithDisassociate)
{
    zvair::ApScript lobby = Ap(1, "lobby", 6);
    lobby.aid = 5;
    OnTheAir w({lobby, Ap(2, "other", 1)});
    ASSERT_NE(w.s, nullptr);
    EXPECT_EQ(w.QueryU32(OID_GEN_MEDIA_CONNECT_STATUS), 1u);
    EXPECT_EQ(w.Set(OID_802_11_INFRASTRUCTURE_MODE, U32(1)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.Set(OID_802_11_AUTHENTICATION_MODE, U32(0)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.Set(OID_802_11_ENCRYPTION_STATUS, U32(sta::kStatusDisabled)), NDIS_STATUS_SUCCESS);
    w.Connect("lobby");
    EXPECT_EQ(MediaIndications(w.Rig(), NDIS_STATUS_MEDIA_CONNECT), 1u);
    EXPECT_EQ(w.QueryU32(OID_GEN_MEDIA_CONNECT_STATUS), 0u);
    Bytes bssid(6);
    ASSERT_EQ(w.Rig().Query(OID_802_11_BSSID, bssid).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(bssid, Bytes(lobby.bssid.begin(), lobby.bssid.end()));
    Bytes ssid(36);
    ASSERT_EQ(w.Rig().Query(OID_802_11_SSID, ssid).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(DrvGet32(ssid.data()), 5u);
    EXPECT_EQ(std::string(ssid.begin() + 4, ssid.begin() + 9), "lobby");

    // The association information: the request's capability and listen
    // interval, the response's AID, and the elements of both.
    Bytes info(600);
    const auto& a = w.Rig().Query(OID_802_11_ASSOCIATION_INFORMATION, info);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    ASSERT_GE(a.bytes, 40u);
    EXPECT_EQ(DrvGet16(info.data() + 30) & 0x3FFF, 5) << "the association identifier";
    const uint32_t requestElements = DrvGet32(info.data() + 16);
    EXPECT_EQ(DrvGet32(info.data() + 20), 40u);
    ASSERT_GT(requestElements, 2u);
    EXPECT_EQ(info[40], 0) << "the request's first element is the SSID";
    EXPECT_EQ(info[41], 5);
    EXPECT_EQ(DrvGet32(info.data() + 36), 40 + requestElements);
    EXPECT_EQ(a.bytes, 40 + requestElements + DrvGet32(info.data() + 32));
    // A buffer one byte short is refused with the size it needs.
    Bytes tight(a.bytes - 1);
    const auto& t = w.Rig().Query(OID_802_11_ASSOCIATION_INFORMATION, tight);
    EXPECT_EQ(t.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(t.needed, a.bytes);

    ASSERT_EQ(w.Set(OID_802_11_DISASSOCIATE, {}), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(MediaIndications(w.Rig(), NDIS_STATUS_MEDIA_DISCONNECT), 1u);
    EXPECT_EQ(w.QueryU32(OID_GEN_MEDIA_CONNECT_STATUS), 1u);
    Bytes afterSsid(36, 0xEE);
    ASSERT_EQ(w.Rig().Query(OID_802_11_SSID, afterSsid).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(afterSsid, Bytes(36, 0)) << "no SSID after the disconnect";
    EXPECT_EQ(w.Rig().Query(OID_802_11_BSSID, bssid).status, NDIS_STATUS_ADAPTER_NOT_READY);
    Bytes list(4096);
    const auto& l = w.Rig().Query(OID_802_11_BSSID_LIST, list);
    ASSERT_EQ(l.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(l.bytes, 4u);
    EXPECT_EQ(DrvGet32(list.data()), 0u) << "the list reads empty until the next SSID set";
    size_t deauths = 0;
    for (const auto& f : w.air.Log()) deauths += zvair::IsMgmt(f.frame, zvair::kDeauth);
    EXPECT_EQ(deauths, 1u);
}

// An SSID that no network can have drops the current one; SSIDScanOnce
// defers a connection request by its milliseconds.
TEST(StationOids, AnUnusableSsidLeavesTheNetworkAndSsidScanOnceDefersTheRequest)
{
    OnTheAir w({Ap(1, "lobby", 6)}, {{"SSIDScanOnce", 3000}});
    ASSERT_NE(w.s, nullptr);
    const size_t completes = w.Rig().protocol.setCompletes.size();
    ASSERT_EQ(w.Set(OID_802_11_SSID, SsidRequest("lobby")), NDIS_STATUS_SUCCESS) << "answered at once";
    Scheduler::Get().RunFor(2'900'000);
    EXPECT_EQ(w.s->flags, 0u) << "nothing started yet";
    Scheduler::Get().RunFor(3'000'000);
    EXPECT_EQ(w.s->connState, sta::kStateAssociated) << "started 3 s later";
    EXPECT_EQ(w.Rig().protocol.setCompletes.size(), completes) << "nothing was held";

    const std::string unusable("\x01x", 2);
    ASSERT_EQ(w.Set(OID_802_11_SSID, SsidRequest(unusable)), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(100'000);
    EXPECT_EQ(MediaIndications(w.Rig(), NDIS_STATUS_MEDIA_DISCONNECT), 1u);
    EXPECT_EQ(w.s->currentSsid.length, 0u);
    size_t reason3 = 0;
    for (const auto& f : w.air.Log()) reason3 += zvair::IsMgmt(f.frame, zvair::kDeauth) && f.frame[24] == 3;
    EXPECT_EQ(reason3, 1u);
    Scheduler::Get().RunFor(4'000'000);
    EXPECT_NE(w.s->connState, sta::kStateAssociated) << "and no connection attempt follows";
}

// Keys by OID, then a connection to a shared-key network: the device
// answers the challenge with the key the OID gave it.
TEST(StationOids, AWepConnectionWithTheKeySetByOid)
{
    const Bytes key = {0x11, 0x22, 0x33, 0x44, 0x55};
    zvair::ApScript wep = Ap(3, "wep", 11);
    wep.capability = 0x0411;
    wep.sharedKey = true;
    wep.openSystem = false;
    wep.wepKey = key;
    OnTheAir w({wep});
    ASSERT_NE(w.s, nullptr);
    EXPECT_EQ(w.Set(OID_802_11_AUTHENTICATION_MODE, U32(1)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.Set(OID_802_11_ENCRYPTION_STATUS, U32(sta::kStatusWep)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.Set(OID_802_11_ADD_WEP, WepRequest(0x80000000, key)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.QueryU32(OID_802_11_ENCRYPTION_STATUS), sta::kStatusWep);
    w.Connect("wep");
    EXPECT_EQ(w.s->connState, sta::kStateAssociated);
    EXPECT_EQ(w.station->link.Radio().FramesEncrypted(), 1u) << "frame 3 of the exchange";
    EXPECT_TRUE(w.Rig().firmware.keys.wep[0].valid);
    EXPECT_EQ(w.Rig().firmware.keys.defaultWep, 0);
}

// 255 networks on the air: the scan lists them all, a list query during the
// scan is held and completed when it ends, and no answer runs past its buffer.
TEST(StationOids, ScanAndListWithTwoHundredFiftyFiveNetworks)
{
    std::vector<zvair::ApScript> scripts;
    for (int i = 0; i < 255; ++i) {
        zvair::ApScript s = Ap(static_cast<uint8_t>(i), "network-" + std::to_string(i), static_cast<uint8_t>(1 + i % 11));
        s.bssid[4] = static_cast<uint8_t>(i >> 4);
        s.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), ie::Ds(s.channel),
                      ie::Tim(0, 1, 0, {0}), ie::ExtRates({0x30, 0x48, 0x60, 0x6C}), ie::RsnPsk(), ie::HtCap(),
                      ie::HtOp(s.channel), ie::WmmParam()};
        s.capability = 0x0411;
        scripts.push_back(s);
    }
    OnTheAir w(scripts);
    ASSERT_NE(w.s, nullptr);
    ASSERT_EQ(w.Set(OID_802_11_BSSID_LIST_SCAN, {}), NDIS_STATUS_SUCCESS);
    // A buffer under the minimum is refused whatever the list holds.
    Bytes small(100);
    const auto& tooSmall = w.Rig().Query(OID_802_11_BSSID_LIST, small);
    EXPECT_EQ(tooSmall.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(tooSmall.needed, sta::kListQueryMinimum);
    // Held while the scan runs.
    Bytes held(256 * 1024, 0xEE);
    const auto& pending = w.Rig().Query(OID_802_11_BSSID_LIST, held);
    ASSERT_EQ(pending.status, NDIS_STATUS_PENDING);
    Bytes second(256 * 1024);
    EXPECT_NE(w.Rig().Query(OID_802_11_BSSID_LIST, second).status, NDIS_STATUS_PENDING) << "one held at a time";
    Scheduler::Get().RunFor(6'000'000);
    ASSERT_EQ(w.Rig().protocol.queryCompletes.size(), 1u);
    EXPECT_EQ(w.Rig().protocol.queryCompletes[0], NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.s->snapshot.count, 255u);
    const uint32_t size = pending.needed;
    EXPECT_EQ(pending.bytes, size);
    ASSERT_LE(size, held.size());
    EXPECT_GT(size, 30843u) << "more than the fixed answer area would have held";
    // The records: whole, each a multiple of 4, their lengths adding up.
    uint32_t at = 4;
    ASSERT_EQ(DrvGet32(held.data()), 255u);
    for (uint32_t i = 0; i < 255; ++i) {
        const uint32_t length = DrvGet32(held.data() + at);
        ASSERT_EQ(length % 4, 0u) << i;
        const uint32_t elements = DrvGet32(held.data() + at + 112);
        EXPECT_GE(length, sta::kBssidRecordFixed + elements);
        EXPECT_LT(length, sta::kBssidRecordFixed + elements + 4);
        EXPECT_EQ(held[at + 96], 0x82) << "the rate array from the elements";
        EXPECT_EQ(held[at + 96 + 11], 0x6C) << "extended rates follow";
        at += length;
    }
    EXPECT_EQ(at, size);
    EXPECT_EQ(held[size], 0xEE) << "nothing past the answer";

    // A buffer that holds only part of the list: whole records only, the
    // count they make, and the size the whole list needs. (Beacons heard
    // since the scan may have changed the elements, and with them the size.)
    Bytes part(10'000, 0xEE);
    const auto& p = w.Rig().Query(OID_802_11_BSSID_LIST, part);
    EXPECT_EQ(p.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    const uint32_t now = p.needed;
    EXPECT_GT(now, 30843u);
    ASSERT_LE(p.bytes, part.size());
    uint32_t walked = 4;
    for (uint32_t i = 0; i < DrvGet32(part.data()); ++i) walked += DrvGet32(part.data() + walked);
    EXPECT_EQ(walked, p.bytes);
    EXPECT_GT(DrvGet32(part.data()), 0u);
    EXPECT_LT(DrvGet32(part.data()), 255u);

    // The exact size is enough, one byte less is not.
    Bytes exact(now);
    const auto& e = w.Rig().Query(OID_802_11_BSSID_LIST, exact);
    EXPECT_EQ(e.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(e.bytes, now);
    EXPECT_EQ(DrvGet32(exact.data()), 255u);
    Bytes less(now - 1);
    const auto& l = w.Rig().Query(OID_802_11_BSSID_LIST, less);
    EXPECT_EQ(l.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(DrvGet32(less.data()), 254u);
}

TEST(StationOids, AHeldListQueryTimesOutOnceAndAHaltAnswersIt)
{
    OnTheAir w({Ap(1, "lobby", 6)});
    ASSERT_NE(w.s, nullptr);
    // A scan that outlasts the wait: its channel commands are never answered.
    w.Rig().firmware.neverAnswer.insert(0x010A);
    ASSERT_EQ(w.Set(OID_802_11_BSSID_LIST_SCAN, {}), NDIS_STATUS_SUCCESS);
    Bytes held(8192);
    ASSERT_EQ(w.Rig().Query(OID_802_11_BSSID_LIST, held).status, NDIS_STATUS_PENDING);
    Scheduler::Get().RunFor(5'400'000);
    EXPECT_TRUE(w.Rig().protocol.queryCompletes.empty());
    Scheduler::Get().RunFor(200'000);
    ASSERT_EQ(w.Rig().protocol.queryCompletes.size(), 1u) << "after 5.5 s";
    EXPECT_EQ(w.Rig().protocol.queryCompletes[0], NDIS_STATUS_FAILURE);

    // A statistics query the device never answers is completed by the halt.
    w.Rig().firmware.neverAnswer.insert(0x0014);
    Bytes stats(104);
    ASSERT_EQ(w.Rig().Query(OID_802_11_STATISTICS, stats).status, NDIS_STATUS_PENDING);
    w.Rig().Halt();
    w.layer = nullptr;
    ASSERT_EQ(w.Rig().protocol.queryCompletes.size(), 2u);
    EXPECT_EQ(w.Rig().protocol.queryCompletes[1], NDIS_STATUS_FAILURE);
    Scheduler::Get().RunFor(4'000'000);
    EXPECT_EQ(w.Rig().protocol.queryCompletes.size(), 2u) << "completed once";
}

TEST(StationOids, StatisticsAfterAJoinComeFromTheFirmwaresCounters)
{
    OnTheAir w({Ap(1, "lobby", 6)});
    ASSERT_NE(w.s, nullptr);
    w.Connect("lobby");
    w.Rig().firmware.statisticsCounters = {{7, 3, 2, 11, 1, 4, 5, 9}};
    Bytes stats(104, 0xEE);
    const auto& q = w.Rig().Query(OID_802_11_STATISTICS, stats);
    ASSERT_EQ(q.status, NDIS_STATUS_PENDING);
    Scheduler::Get().RunFor(100'000);
    ASSERT_EQ(w.Rig().protocol.queryCompletes.size(), 1u);
    EXPECT_EQ(w.Rig().protocol.queryCompletes[0], NDIS_STATUS_SUCCESS);
    EXPECT_EQ(q.bytes, 104u);
    auto counter = [&](int offset) { return DrvGet32(stats.data() + offset) | uint64_t(DrvGet32(stats.data() + offset + 4)) << 32; };
    EXPECT_EQ(DrvGet32(stats.data()), 104u);
    EXPECT_EQ(counter(24), 2u) << "FailedCount";
    EXPECT_EQ(counter(32), 7u) << "RetryCount";
    EXPECT_EQ(counter(40), 3u) << "MultipleRetryCount";
    EXPECT_EQ(counter(48), 11u) << "RTSSuccessCount";
    EXPECT_EQ(counter(56), 1u) << "RTSFailureCount";
    EXPECT_EQ(counter(64), 4u) << "ACKFailureCount";
    EXPECT_EQ(counter(72), 5u) << "FrameDuplicateCount";
    EXPECT_EQ(counter(96), 9u) << "FCSErrorCount";
    Bytes beacons(8);
    ASSERT_EQ(w.Rig().Query(OID_PRIV_BEACON_COUNTERS, beacons).status, NDIS_STATUS_SUCCESS);
    EXPECT_GT(DrvGet32(beacons.data()), 10u) << "beacons of the network since the join";

    // A short buffer is refused with the size; the reset clears the block.
    Bytes shortBuffer(103);
    const auto& s = w.Rig().Query(OID_802_11_STATISTICS, shortBuffer);
    EXPECT_EQ(s.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(s.needed, 104u);
    EXPECT_EQ(w.Set(OID_PRIV_STATISTICS_RESET, {}), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(w.Rig().Query(OID_PRIV_BEACON_COUNTERS, beacons).status, NDIS_STATUS_SUCCESS);
    EXPECT_LE(DrvGet32(beacons.data()), 1u);
}

// Radio off: the link goes down, the command gate closes and requests that
// need the radio are refused; radio on: the station connects again.
TEST(StationOids, RadioOffRefusesCommandsAndRadioOnReconnects)
{
    OnTheAir w({Ap(1, "lobby", 6)});
    ASSERT_NE(w.s, nullptr);
    w.Connect("lobby");
    sta::test::UtilityClient utility;
    ASSERT_TRUE(utility.Ready());
    // The system keeps the connection: NDIS's connection requests pass.
    ASSERT_EQ(utility.Set(OID_PRIV_CONNECTION_OWNER, U32(1)), NDIS_STATUS_SUCCESS);
    uint32_t on = 0;
    ASSERT_TRUE(utility.QueryDword(OID_PRIV_RADIO_ON, &on));
    EXPECT_EQ(on, 1u);

    ASSERT_EQ(utility.Set(OID_PRIV_RADIO_OFF, U32(0)), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(500'000);
    EXPECT_EQ(MediaIndications(w.Rig(), NDIS_STATUS_MEDIA_DISCONNECT), 1u);
    EXPECT_EQ(w.s->radio.outer, sta::kRadioUserOff);
    EXPECT_FALSE(w.Rig().firmware.radioOn) << "the firmware was told";
    ASSERT_TRUE(utility.QueryDword(OID_PRIV_RADIO_ON, &on));
    EXPECT_EQ(on, 0u);
    // Commands other than the radio's are refused, never left waiting.
    EXPECT_EQ(w.Set(OID_PRIV_TX_POWER, U32(3)), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(100'000);
    const auto codes = w.Rig().firmware.CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x0211), 0) << "0x0211 did not go out";
    EXPECT_TRUE(w.Rig().firmware.protocolErrors.empty());
    EXPECT_EQ(w.Set(OID_802_11_SSID, SsidRequest("lobby")), NDIS_STATUS_NOT_RECOGNIZED)
        << "a connection needs the radio";
    EXPECT_EQ(w.Set(OID_802_11_BSSID_LIST_SCAN, {}), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(1'000'000);
    EXPECT_EQ(w.s->scanStep, 0u) << "no scan with the radio off";

    ASSERT_EQ(utility.Set(OID_PRIV_RADIO_ON, U32(1)), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(500'000);
    EXPECT_EQ(w.s->radio.outer, sta::kRadioOn);
    EXPECT_TRUE(w.Rig().firmware.radioOn);
    EXPECT_EQ(w.s->radio.gate, 0u);
    w.Connect("lobby");
    EXPECT_EQ(MediaIndications(w.Rig(), NDIS_STATUS_MEDIA_CONNECT), 2u);
}

// The registry can keep the radio off from the start; the idle switch-off
// brings it back for an SSID request.
TEST(StationOids, TheRadioStartsOffByRegistryAndComesBackFromIdleForAConnection)
{
    {
        OnTheAir w({Ap(1, "lobby", 6)}, {{"RadioOn", 0}});
        ASSERT_NE(w.s, nullptr);
        Scheduler::Get().RunFor(200'000);
        EXPECT_EQ(w.s->radio.outer, sta::kRadioUserOff);
        EXPECT_FALSE(w.Rig().firmware.radioOn);
    }
    OnTheAir w({Ap(1, "lobby", 6)}, {{"RadioOffDisconnected", 1}});
    ASSERT_NE(w.s, nullptr);
    Scheduler::Get().RunFor(1'500'000);
    EXPECT_EQ(w.s->radio.outer, sta::kRadioIdleOff) << "a second without a network";
    EXPECT_FALSE(w.Rig().firmware.radioOn);
    w.Connect("lobby");
    EXPECT_EQ(w.s->connState, sta::kStateAssociated);
    EXPECT_TRUE(w.Rig().firmware.radioOn);
}

// A fixed rate set while associated goes to the device as the link's rate
// set cut at that rate; automatic gives the whole set back.
TEST(StationOids, DesiredRatesWhileAssociatedReachTheDevice)
{
    zvair::ApScript g = Ap(1, "lobby", 6);
    g.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), ie::Ds(6), ie::Tim(0, 1, 0, {0}),
                  ie::ExtRates({0x30, 0x48, 0x60, 0x6C})};
    OnTheAir w({g});
    ASSERT_NE(w.s, nullptr);
    w.Connect("lobby");
    auto lastRates = [&] {
        const auto& r = w.station->link.Radio().Rates();
        return std::vector<uint8_t>(r.begin(), r.end());
    };
    const auto full = lastRates();
    ASSERT_EQ(full[12], 108) << "54 Mbit/s in the joined set";
    ASSERT_EQ(w.Set(OID_802_11_DESIRED_RATES, {0x24, 0x00}), NDIS_STATUS_SUCCESS); // 18 Mbit/s
    Scheduler::Get().RunFor(50'000);
    const auto fixed = lastRates();
    EXPECT_EQ(fixed[8], 36) << "18 Mbit/s stays";
    EXPECT_EQ(fixed[7], 24) << "and the slower ones";
    EXPECT_EQ(fixed[9], 0) << "faster rates go";
    EXPECT_EQ(fixed[12], 0);
    EXPECT_EQ(w.QueryU32(OID_802_11_DESIRED_RATES), 0x24u);
    ASSERT_EQ(w.Set(OID_802_11_DESIRED_RATES, {0xFF, 0x00}), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(50'000);
    EXPECT_EQ(lastRates(), full) << "automatic again";
}

// Queries against a known adapter state: an associated station on an open
// HT network.
TEST(StationOids, QueriesAnswerTheAdaptersState)
{
    zvair::ApScript ht = Ap(4, "ht", 6);
    ht.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), ie::Ds(6), ie::Tim(0, 1, 0, {0}),
                   ie::HtCap(), ie::HtOp(6)};
    OnTheAir w({ht});
    ASSERT_NE(w.s, nullptr);
    w.Connect("ht");
    struct Case {
        NDIS_OID oid;
        uint32_t value;
    };
    const Case cases[] = {
        {OID_GEN_MEDIA_SUPPORTED, 0},
        {OID_GEN_MEDIA_IN_USE, 0},
        {OID_GEN_MAXIMUM_TOTAL_SIZE, 1514},
        {OID_GEN_MAC_OPTIONS, 13},
        {OID_GEN_MEDIA_CONNECT_STATUS, 0},
        {OID_GEN_PHYSICAL_MEDIUM, 1},
        {OID_802_11_INFRASTRUCTURE_MODE, 1},
        {OID_802_11_AUTHENTICATION_MODE, 0},
        {OID_802_11_ENCRYPTION_STATUS, 2}, // disabled, no key: "WEP key absent"
        {OID_802_11_FRAGMENTATION_THRESHOLD, 2346},
        {OID_PRIV_EXT_MODE, 0},
        {OID_PRIV_WMM_ENABLE, 1},
        {OID_GEN_HARDWARE_STATUS, 0},
        {OID_GEN_MAXIMUM_LOOKAHEAD, 1500},
        {OID_GEN_TRANSMIT_BUFFER_SPACE, 25738},
        {OID_GEN_RECEIVE_BUFFER_SPACE, 48448},
        {OID_802_3_MAXIMUM_LIST_SIZE, 32},
        {OID_GEN_CURRENT_PACKET_FILTER, 1},
        {OID_802_11_POWER_MODE, 0},
        {OID_PRIV_RADIO_ON, 1},
        {OID_PRIV_CHANNEL, 6},
        {OID_GEN_VENDOR_DRIVER_VERSION, 0x05010307},
    };
    for (const Case& c : cases) EXPECT_EQ(w.QueryU32(c.oid), c.value) << std::hex << c.oid;
    EXPECT_EQ(static_cast<int32_t>(w.QueryU32(OID_802_11_RSSI)), -45);
    EXPECT_EQ(w.QueryU32(OID_PRIV_WIRELESS_MODE), 4u) << "HT in use on the link";

    Bytes address(6);
    ASSERT_EQ(w.Rig().Query(OID_802_3_CURRENT_ADDRESS, address).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(address, Bytes(w.Rig().firmware.mac.begin(), w.Rig().firmware.mac.end()));
    Bytes capability(120);
    ASSERT_EQ(w.Rig().Query(OID_802_11_CAPABILITY, capability).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(DrvGet32(capability.data() + 12), 12u);
    EXPECT_EQ(DrvGet32(capability.data() + 16 + 8 * 11), 7u) << "the last pair: WPA2-PSK";
    EXPECT_EQ(DrvGet32(capability.data() + 20 + 8 * 11), 6u) << "with AES";
    Bytes rates(8);
    ASSERT_EQ(w.Rig().Query(OID_802_11_SUPPORTED_RATES, rates).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rates, (Bytes{0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}));
    Bytes types(16);
    ASSERT_EQ(w.Rig().Query(OID_802_11_NETWORK_TYPES_SUPPORTED, types).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(DrvGet32(types.data()), 3u) << "both bands";
    EXPECT_GT(w.QueryU32(OID_GEN_LINK_SPEED), 0u);

    // Frame counts: 8 bytes, or the low word alone into 4 with 8 needed.
    Bytes four(4);
    const auto& xmit = w.Rig().Query(OID_GEN_XMIT_OK, four);
    EXPECT_EQ(xmit.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(xmit.bytes, 4u);
    EXPECT_EQ(xmit.needed, 8u);

    // The supported list: the miniport's, the station's and the device's
    // OIDs, sorted and without repeats.
    Bytes none;
    const auto& sizing = w.Rig().Query(OID_GEN_SUPPORTED_LIST, none);
    EXPECT_EQ(sizing.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(sizing.needed, 16u + 240u + 176u);
    Bytes list(sizing.needed);
    const auto& full = w.Rig().Query(OID_GEN_SUPPORTED_LIST, list);
    ASSERT_EQ(full.status, NDIS_STATUS_SUCCESS);
    std::vector<uint32_t> oids;
    for (uint32_t i = 0; i < full.bytes / 4; ++i) oids.push_back(DrvGet32(list.data() + 4 * i));
    EXPECT_TRUE(std::is_sorted(oids.begin(), oids.end()));
    EXPECT_EQ(std::adjacent_find(oids.begin(), oids.end()), oids.end());
    for (NDIS_OID want : {OID_802_11_BSSID_LIST, OID_802_11_STATISTICS, OID_GEN_LINK_SPEED, OID_802_3_CURRENT_ADDRESS,
                          OID_PRIV_RADIO_ON, OID_GEN_DRIVER_VERSION})
        EXPECT_NE(std::find(oids.begin(), oids.end(), want), oids.end()) << std::hex << want;
}

// Set requests with a buffer one byte short, exact, and longer: the short
// one is refused before a field is read; the others are taken.
TEST(StationOids, SetRequestsCheckTheirBufferBeforeReadingIt)
{
    OnTheAir w({Ap(1, "lobby", 6)});
    ASSERT_NE(w.s, nullptr);
    const SetCase cases[] = {
        {OID_802_11_BSSID, {2, 0x5A, 0, 0, 0, 1}, NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_802_11_AUTHENTICATION_MODE, U32(1), NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_802_11_INFRASTRUCTURE_MODE, U32(1), NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_802_11_ENCRYPTION_STATUS, U32(0), NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_802_11_FRAGMENTATION_THRESHOLD, U32(2000), NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_802_11_NETWORK_TYPE_IN_USE, U32(3), NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_802_11_DESIRED_RATES, {0x6C, 0x00}, NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_802_11_CONFIGURATION, [] {
             Bytes c(32, 0);
             DrvPut32(c.data(), 32);
             DrvPut32(c.data() + 12, 2437000);
             return c;
         }(), NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_802_11_ADD_WEP, WepRequest(1, {1, 2, 3, 4, 5}), NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_802_11_RTS_THRESHOLD, U32(2000), NDIS_STATUS_INVALID_LENGTH},
        {OID_802_11_POWER_MODE, U32(1), NDIS_STATUS_INVALID_LENGTH},
        {OID_PRIV_WIRELESS_MODE, U32(0), NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_PRIV_REGION_CODE_CTRL, Bytes(176, 0), NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_PRIV_WPS_ACTIVE, Bytes(44, 0), NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_PRIV_VENDOR_HSK_PARAMS, Bytes(168, 0), NDIS_STATUS_BUFFER_TOO_SHORT},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        Bytes cut(c.request.begin(), c.request.end() - 1);
        const auto& s = w.Rig().Set(c.oid, cut);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.bytes, 0u);
        for (size_t extra : {size_t{0}, size_t{8}}) {
            Bytes b = c.request;
            b.resize(b.size() + extra, 0);
            EXPECT_EQ(w.Set(c.oid, b), NDIS_STATUS_SUCCESS) << "extra " << extra;
        }
    }
    // What some of them left behind.
    EXPECT_EQ(w.QueryU32(OID_802_11_FRAGMENTATION_THRESHOLD), 2000u);
    EXPECT_EQ(w.QueryU32(OID_802_11_RTS_THRESHOLD), 2000u);
    EXPECT_EQ(w.QueryU32(OID_802_11_POWER_MODE), 1u);
    EXPECT_EQ(w.s->currentChannel, 6) << "from the configuration's frequency";
    EXPECT_EQ(w.QueryU32(OID_802_11_DESIRED_RATES), 0x6Cu);
}

// Values the station refuses, with the status each answers, and what stays.
TEST(StationOids, RefusedValuesChangeNothing)
{
    OnTheAir w({Ap(1, "lobby", 6)});
    ASSERT_NE(w.s, nullptr);
    Bytes ssid33 = SsidRequest("x");
    DrvPut32(ssid33.data(), 33);
    const SetCase cases[] = {
        {OID_802_11_AUTHENTICATION_MODE, U32(8), NDIS_STATUS_INVALID_DATA},
        {OID_802_11_AUTHENTICATION_MODE, U32(5), NDIS_STATUS_NOT_SUPPORTED}, // WPA-None
        {OID_802_11_ENCRYPTION_STATUS, U32(8), NDIS_STATUS_INVALID_DATA},
        {OID_802_11_INFRASTRUCTURE_MODE, U32(3), NDIS_STATUS_INVALID_DATA},
        {OID_802_11_FRAGMENTATION_THRESHOLD, U32(255), NDIS_STATUS_INVALID_DATA},
        {OID_802_11_NETWORK_TYPE_IN_USE, U32(0), NDIS_STATUS_INVALID_DATA},
        {OID_802_11_NETWORK_TYPE_IN_USE, U32(5), NDIS_STATUS_INVALID_DATA},
        {OID_802_11_MEDIA_STREAM_MODE, U32(2), NDIS_STATUS_INVALID_DATA},
        {OID_802_11_MEDIA_STREAM_MODE, U32(1), NDIS_STATUS_ADAPTER_NOT_READY}, // while disconnected
        {OID_802_11_PRIVACY_FILTER, U32(0), NDIS_STATUS_NOT_SUPPORTED},
        {OID_802_11_RELOAD_DEFAULTS, U32(1), NDIS_STATUS_INVALID_DATA},
        {OID_802_11_SSID, ssid33, NDIS_STATUS_INVALID_DATA},
        {OID_802_11_POWER_MODE, U32(3), NDIS_STATUS_INVALID_DATA},
        {OID_GEN_CURRENT_PACKET_FILTER, U32(0x20), NDIS_STATUS_NOT_SUPPORTED},
        {OID_GEN_CURRENT_PACKET_FILTER, Bytes(3, 0), NDIS_STATUS_INVALID_LENGTH},
        {OID_GEN_PROTOCOL_OPTIONS, U32(1), NDIS_STATUS_NOT_SUPPORTED},
        {OID_PRIV_CHANNEL, U32(197), NDIS_STATUS_INVALID_DATA},
        {OID_802_3_MULTICAST_LIST, Bytes(13, 1), NDIS_STATUS_INVALID_LENGTH},
        {OID_802_3_MULTICAST_LIST, Bytes(6 * 33, 1), NDIS_STATUS_INVALID_LENGTH},
    };
    for (const SetCase& c : cases) EXPECT_EQ(w.Set(c.oid, c.request), c.status) << std::hex << c.oid;
    EXPECT_EQ(w.QueryU32(OID_802_11_AUTHENTICATION_MODE), 0u);
    EXPECT_EQ(w.QueryU32(OID_802_11_FRAGMENTATION_THRESHOLD), 2346u);
    EXPECT_EQ(w.QueryU32(OID_802_11_POWER_MODE), 0u);
    EXPECT_EQ(w.QueryU32(OID_GEN_CURRENT_PACKET_FILTER), 1u);
    EXPECT_EQ(w.s->flags, 0u) << "no connection attempt started";
    // WPA2-PSK needs infrastructure mode; automatic reads back as shared key.
    ASSERT_EQ(w.Set(OID_802_11_INFRASTRUCTURE_MODE, U32(0)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.Set(OID_802_11_AUTHENTICATION_MODE, U32(7)), NDIS_STATUS_NOT_ACCEPTED);
    // WPA-None is refused as unsupported in the mode it was made for too.
    EXPECT_EQ(w.Set(OID_802_11_AUTHENTICATION_MODE, U32(5)), NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(w.QueryU32(OID_802_11_AUTHENTICATION_MODE), 0u);
    ASSERT_EQ(w.Set(OID_802_11_AUTHENTICATION_MODE, U32(2)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.QueryU32(OID_802_11_AUTHENTICATION_MODE), 1u);
    EXPECT_EQ(w.s->authAutoSwitch, 1);
}

// The device-level OIDs: power tables, packet filter and multicast list to
// the firmware, the description, the capability record.
TEST(StationOids, DeviceLevelOids)
{
    OnTheAir w({Ap(1, "lobby", 6)}, {}, [](zvk::ConfigStore& c) { c.SetBinary("LocalTxPwrTable40", {1, 1, 4, 36, 7, 8, 9, 10}); });
    ASSERT_NE(w.s, nullptr);
    const size_t before = w.Rig().firmware.commands.size();
    EXPECT_EQ(w.Set(OID_GEN_CURRENT_PACKET_FILTER, U32(0x0B)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.Set(OID_802_3_MULTICAST_LIST, Bytes(12, 0x01)), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(50'000);
    size_t multicast = 0;
    for (size_t i = before; i < w.Rig().firmware.commands.size(); ++i) multicast += w.Rig().firmware.commands[i].code == 0x0010;
    EXPECT_EQ(multicast, 2u);
    Bytes list(64);
    const auto& m = w.Rig().Query(OID_802_3_MULTICAST_LIST, list);
    EXPECT_EQ(m.bytes, 12u);
    EXPECT_EQ(w.Set(OID_802_3_MULTICAST_LIST, {}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.Rig().Query(OID_802_3_MULTICAST_LIST, list).bytes, 0u) << "an empty list clears it";

    // The registry's 40 MHz table was loaded at start.
    Bytes forty(64);
    const auto& f40 = w.Rig().Query(OID_PRIV_TX_POWER_TABLE_40, forty);
    ASSERT_EQ(f40.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(forty.begin(), forty.begin() + f40.bytes), (Bytes{1, 1, 4, 36, 7, 8, 9, 10}));

    // A 20 MHz power table of 3 channels reads back in the same format.
    Bytes table = {1, 3, 4, 1, 10, 11, 12, 13, 6, 20, 21, 22, 23, 11, 30, 31, 32, 33};
    EXPECT_EQ(w.Set(OID_PRIV_TX_POWER_TABLE_20, table), NDIS_STATUS_SUCCESS);
    Bytes back(64);
    const auto& t = w.Rig().Query(OID_PRIV_TX_POWER_TABLE_20, back);
    ASSERT_EQ(t.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + t.bytes), table);
    Bytes seventeen(17);
    const auto& tight = w.Rig().Query(OID_PRIV_TX_POWER_TABLE_20, seventeen);
    EXPECT_EQ(tight.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(tight.needed, 18u);
    Bytes claims = {1, 4, 4, 1, 10, 11, 12, 13};
    EXPECT_EQ(w.Set(OID_PRIV_TX_POWER_TABLE_40, claims), NDIS_STATUS_FAILURE) << "a table longer than its buffer";

    Bytes description(24);
    const auto& d = w.Rig().Query(OID_PRIV_DEVICE_DESCRIPTION, description);
    EXPECT_EQ(d.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(d.needed, 25u);
    description.resize(25);
    ASSERT_EQ(w.Rig().Query(OID_PRIV_DEVICE_DESCRIPTION, description).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(description.data())), "Zorvex Z4400 802.11 NIC");

    Bytes caps(24);
    ASSERT_EQ(w.Rig().Query(OID_PRIV_DEVICE_CAPS_457, caps).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(DrvGet32(caps.data()), 5u) << "a USB device is in no class of the table";
    EXPECT_EQ(caps[8], w.Rig().firmware.spec[0]);

    EXPECT_EQ(w.Set(OID_PRIV_CHANNEL, U32(62)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.QueryU32(OID_PRIV_CHANNEL), 0u) << "62 is the automatic channel";
    EXPECT_EQ(w.Set(OID_PRIV_SIGNAL_THRESHOLD, U32(70)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.QueryU32(OID_PRIV_SIGNAL_THRESHOLD), 70u);
    EXPECT_EQ(w.s->signalThreshold, -70);
    EXPECT_EQ(w.QueryU32(OID_PRIV_RADIO_OFF), 0u) << "no key or Block Ack command yet";
    EXPECT_EQ(w.Set(OID_802_11_ADD_WEP, WepRequest(0, {1, 2, 3, 4, 5})), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.QueryU32(OID_PRIV_RADIO_OFF), 1u);
}

// Frames the protocol sends are counted for OID_GEN_XMIT_OK and the
// statistics block's transmitted fragments.
TEST(StationOids, FrameCountsFollowTheDataPath)
{
    OnTheAir w({Ap(1, "lobby", 6)});
    ASSERT_NE(w.s, nullptr);
    sta::test::StationLink link(w.Rig());
    w.Connect("lobby");
    Bytes none(8);
    ASSERT_EQ(w.Rig().Query(OID_GEN_XMIT_OK, none).status, NDIS_STATUS_SUCCESS);
    const uint32_t before = DrvGet32(none.data());
    // Three broadcast frames of the protocol (an ARP request each).
    for (int i = 0; i < 3; ++i) {
        Bytes frame(14 + 28, 0);
        std::memset(frame.data(), 0xFF, 6);
        std::memcpy(frame.data() + 6, w.s->ownAddress, 6);
        frame[12] = 0x08;
        frame[13] = 0x06;
        link.Send(frame);
        Scheduler::Get().RunFor(20'000);
    }
    Bytes sent(8);
    const auto& q = w.Rig().Query(OID_GEN_XMIT_OK, sent);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(q.bytes, 8u);
    EXPECT_EQ(DrvGet32(sent.data()), before + 3);
    EXPECT_EQ(DrvGet32(sent.data() + 4), 0u) << "the high word";
    Bytes stats(104);
    ASSERT_EQ(w.Rig().Query(OID_802_11_STATISTICS, stats).status, NDIS_STATUS_PENDING);
    Scheduler::Get().RunFor(50'000);
    EXPECT_GE(DrvGet32(stats.data() + 8), 3u) << "TransmittedFragmentCount";
}

// Device power save on a network with a DTIM period of 3: the device dozes
// between beacons and wakes; data the access point sends while it dozes is
// kept and handed up at the wake, none lost; mode 0 keeps it awake.
TEST(StationOids, DevicePowerSaveDozesAndWakesAndLosesNothing)
{
    zvair::ApScript ap = Ap(1, "lobby", 6);
    ap.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96}), ie::Ds(6), ie::Tim(2, 3, 0, {0})};
    OnTheAir w({ap}, {{"PowerMode", 1}});
    ASSERT_NE(w.s, nullptr);
    w.Rig().protocol.autoReturn = true;
    EXPECT_EQ(w.QueryU32(OID_802_11_POWER_MODE), 1u);
    w.Connect("lobby");
    Scheduler::Get().RunFor(1'000'000);
    DevObject* dev = w.layer->links->dev;
    EXPECT_GT(w.Rig().firmware.dozes, 2);
    EXPECT_EQ(dev->sleepConfirms, static_cast<uint32_t>(w.Rig().firmware.dozes));
    size_t dozing = 0, awake = 0;
    for (const auto& f : w.air.Log()) {
        if (f.frame.size() < 24 || f.frame[0] != 0x48 || zvair::Addr(f.frame, 2) != zvair::Mac{w.Rig().firmware.mac})
            continue;
        ++((f.frame[1] & 0x10) ? dozing : awake);
    }
    // A beacon of DTIM count 2 and interval 100 starts a countdown of 200
    // ms; an idle device confirms its sleep on the third 10 ms tick with
    // 200 - 3 x 10 - 5 left.
    size_t carried165 = 0;
    for (const auto& c : w.Rig().firmware.commands)
        if (c.code == 0x0205 && c.record.size() >= 12) carried165 += DrvGet32(c.record.data() + 8) == 165;
    EXPECT_GT(carried165, 0u);
    EXPECT_GT(dozing, 0u) << "the access point hears that the station dozes";
    EXPECT_GT(awake, 0u) << "and that it is awake again";

    // Frames from the access point while the device dozes are handed up at its wake.
    const size_t before = w.Rig().protocol.received.size();
    int sentAsleep = 0;
    for (int i = 0; i < 12; ++i) {
        Bytes f = {0x08, 0x02, 0, 0};
        f.insert(f.end(), w.Rig().firmware.mac.begin(), w.Rig().firmware.mac.end());
        f.insert(f.end(), ap.bssid.begin(), ap.bssid.end());
        f.insert(f.end(), {0x02, 0, 0, 0, 0, 0xFE});
        f.insert(f.end(), {static_cast<uint8_t>(i << 4), 0});
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00});
        f.insert(f.end(), 28, static_cast<uint8_t>(i));
        sentAsleep += w.Rig().firmware.asleep ? 1 : 0;
        w.aps[0]->TransmitFrame(f);
        Scheduler::Get().RunFor(37'000);
    }
    Scheduler::Get().RunFor(1'000'000);
    EXPECT_GT(sentAsleep, 0) << "some went out while the device dozed";
    EXPECT_EQ(w.Rig().protocol.received.size() - before, 12u) << "none lost";
    EXPECT_EQ(w.s->connState, sta::kStateAssociated);
    EXPECT_TRUE(w.s->mediaConnected);

    // Constantly awake: no more dozes.
    ASSERT_EQ(w.Set(OID_802_11_POWER_MODE, U32(0)), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(300'000);
    const int dozes = w.Rig().firmware.dozes;
    Scheduler::Get().RunFor(1'000'000);
    EXPECT_EQ(w.Rig().firmware.dozes, dozes);
    EXPECT_FALSE(dev->asleep);
}

// A deauthentication from the access point takes the association's keys
// with it: the station's tables and the device's.
TEST(StationOids, ADeauthenticationDropsTheKeysInTheDriverAndTheDevice)
{
    zvair::ApScript rsn = Ap(2, "secure", 6);
    rsn.capability = 0x0411;
    rsn.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96}), ie::Ds(6), ie::Tim(0, 1, 0, {0}), ie::RsnPsk()};
    OnTheAir w({rsn}, {{"AuthMode", sta::kAuthWpa2Psk}, {"WepStatus", sta::kStatusAes}});
    ASSERT_NE(w.s, nullptr);
    w.Connect("secure");
    Bytes key(NDIS_KEY_MATERIAL_OFFSET + 16, 0x5C);
    DrvPut32(key.data(), static_cast<uint32_t>(key.size()));
    DrvPut32(key.data() + NDIS_KEY_INDEX_OFFSET, 0xC0000000);
    DrvPut32(key.data() + NDIS_KEY_LENGTH_OFFSET, 16);
    std::memcpy(key.data() + NDIS_KEY_BSSID_OFFSET, rsn.bssid.data(), 6);
    ASSERT_EQ(w.Set(OID_802_11_ADD_KEY, key), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(50'000);
    ASSERT_TRUE(w.Rig().firmware.keys.pairwise.valid);
    ASSERT_TRUE(w.s->currentSlot->keys[0].flags & KEY_VALID);
    w.aps[0]->SendDeauth(zvair::Mac{w.Rig().firmware.mac}, 2);
    Scheduler::Get().RunFor(500'000);
    EXPECT_FALSE(w.Rig().firmware.keys.pairwise.valid);
    EXPECT_EQ(w.s->keys[0].flags, 0);
    EXPECT_EQ(w.s->currentSlot->keys[0].flags, 0);
    EXPECT_EQ(w.QueryU32(OID_802_11_ENCRYPTION_STATUS), 7u) << "AES, key absent";
}

// The signal monitor: off by default; with a threshold above the access
// point's signal, the third weak sample (4 s apart) starts a roaming scan.
TEST(StationOids, AWeakSignalStartsARoamingScanOnlyWithAThreshold)
{
    OnTheAir w({Ap(1, "lobby", 6)});
    ASSERT_NE(w.s, nullptr);
    w.Connect("lobby");
    const zvair::Mac own{w.Rig().firmware.mac};
    auto probes = [&] {
        size_t n = 0;
        for (const auto& f : w.air.Log()) n += zvair::IsMgmt(f.frame, zvair::kProbeReq) && zvair::Addr(f.frame, 2) == own;
        return n;
    };
    const size_t atJoin = probes();
    Scheduler::Get().RunFor(13'000'000);
    EXPECT_EQ(probes(), atJoin) << "no monitor with the default threshold";
    EXPECT_EQ(w.QueryU32(OID_PRIV_SIGNAL_THRESHOLD), 200u);

    ASSERT_EQ(w.Set(OID_PRIV_SIGNAL_THRESHOLD, U32(30)), NDIS_STATUS_SUCCESS); // -30 dBm; the network is at -45
    Scheduler::Get().RunFor(8'500'000);
    EXPECT_EQ(probes(), atJoin) << "two weak samples are not enough";
    Scheduler::Get().RunFor(4'000'000);
    EXPECT_GT(probes(), atJoin) << "the third one starts the scan";
    Scheduler::Get().RunFor(3'000'000);
    EXPECT_EQ(w.s->connState, sta::kStateAssociated) << "no better network: the link stays";
}

// SimpleConfig on and four attempts: the attempt must end, not leave its
// connect flag set for good.
TEST(StationOids, AConnectionWithSimpleConfigDoesNotStayPendingForever)
{
    zvair::ApScript refusing = Ap(1, "lobby", 6);
    refusing.assocStatus = 17;
    OnTheAir w({refusing}, {{"SimpleConfig", 1}});
    ASSERT_NE(w.s, nullptr);
    ASSERT_EQ(w.Set(OID_802_11_SSID, SsidRequest("lobby")), NDIS_STATUS_PENDING);
    Scheduler::Get().RunFor(30'000'000);
    ASSERT_EQ(w.Rig().protocol.setCompletes.size(), 1u);
    EXPECT_EQ(w.s->flags & sta::kFlagConnect, 0u);
    // The next request is taken.
    EXPECT_EQ(w.Set(OID_802_11_SSID, SsidRequest("lobby")), NDIS_STATUS_PENDING);
}

TEST(StationOids, AResetDuringAScanIsHeldUntilTheScanEnds)
{
    OnTheAir w({Ap(1, "lobby", 6)});
    ASSERT_NE(w.s, nullptr);
    auto* adapter = static_cast<MpAdapter*>(w.Rig().block.adapterContext);
    BOOLEAN addressing = FALSE;
    // Idle: the reset is done at once.
    EXPECT_EQ(MpReset(&addressing, adapter), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(w.Rig().protocol.resetCompletes.empty());

    ASSERT_EQ(w.Set(OID_802_11_BSSID_LIST_SCAN, {}), NDIS_STATUS_SUCCESS);
    ASSERT_NE(w.s->flags & sta::kFlagScan, 0u);
    EXPECT_EQ(MpReset(&addressing, adapter), NDIS_STATUS_PENDING);
    EXPECT_TRUE(addressing);
    EXPECT_NE(w.s->flags & sta::kFlagScan, 0u) << "the scan keeps its mark";
    EXPECT_TRUE(w.Rig().protocol.resetCompletes.empty());
    Scheduler::Get().RunFor(4'000'000);
    EXPECT_EQ(w.s->flags & sta::kFlagScan, 0u);
    ASSERT_EQ(w.Rig().protocol.resetCompletes.size(), 1u) << "completed when the scan ended";
    EXPECT_EQ(w.Rig().protocol.resetCompletes[0], NDIS_STATUS_SUCCESS);
    EXPECT_EQ(adapter->state.load(), MP_STATE_READY);
    Bytes list(8192);
    ASSERT_EQ(w.Rig().Query(OID_802_11_BSSID_LIST, list).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(DrvGet32(list.data()), 1u) << "the scan's results stand";
    Scheduler::Get().RunFor(4'000'000);
    EXPECT_EQ(w.Rig().protocol.resetCompletes.size(), 1u) << "once";
}

// A reset held for a scan that the station started on its own (here the
// regulatory scan of international roaming) is completed at that scan's end
// too: NDIS never waits for a scan that nothing will finish for it.
TEST(StationOids, AResetDuringTheStationsOwnScanEndsWithThatScan)
{
    OnTheAir w({Ap(1, "lobby", 6)}, {{"IntlRoaming", 1}});
    ASSERT_NE(w.s, nullptr);
    auto* adapter = static_cast<MpAdapter*>(w.Rig().block.adapterContext);
    for (int i = 0; i < 40 && !(w.s->flags & sta::kFlagScan); ++i) Scheduler::Get().RunFor(10'000);
    ASSERT_NE(w.s->flags & sta::kFlagScan, 0u) << "the link tick started the regulatory scan";
    ASSERT_EQ(w.s->requestKind, sta::kReqPeriodic);
    BOOLEAN addressing = FALSE;
    ASSERT_EQ(MpReset(&addressing, adapter), NDIS_STATUS_PENDING);
    Scheduler::Get().RunFor(6'000'000);
    ASSERT_EQ(w.Rig().protocol.resetCompletes.size(), 1u);
    EXPECT_EQ(w.Rig().protocol.resetCompletes[0], NDIS_STATUS_SUCCESS);
}

// An announced switch made while a scan returns home changes the channel
// without taking the scan's own command completion: the scan still ends.
TEST(StationOids, AChannelSwitchOnAScansWayHomeLetsTheScanFinish)
{
    OnTheAir w({Ap(1, "lobby", 6)});
    ASSERT_NE(w.s, nullptr);
    w.Connect("lobby");
    ASSERT_EQ(w.s->connState, sta::kStateAssociated);
    w.s->channelSwitch.pending = 1;
    w.s->channelSwitch.channel = 6;
    w.s->channelSwitch.count = 1;
    ASSERT_EQ(w.Set(OID_802_11_BSSID_LIST_SCAN, {}), NDIS_STATUS_SUCCESS);
    ASSERT_NE(w.s->flags & sta::kFlagScan, 0u);
    Scheduler::Get().RunFor(8'000'000);
    EXPECT_EQ(w.s->channelSwitch.pending, 0) << "the switch was made";
    EXPECT_EQ(w.s->flags & sta::kFlagScan, 0u) << "the scan ended";
    EXPECT_EQ(w.s->scanStep, sta::kScanIdle);
    EXPECT_EQ(w.s->connState, sta::kStateAssociated);
}

TEST(StationOids, InternationalRoamingAnswers0x81OnceItsRegulatoryScanRan)
{
    OnTheAir w({Ap(1, "lobby", 6)}, {{"IntlRoaming", 1}});
    ASSERT_NE(w.s, nullptr);
    EXPECT_EQ(w.s->regScanDone, 0);
    EXPECT_EQ(w.QueryU32(OID_PRIV_INTL_ROAMING), 1u);
    size_t probes = 0;
    w.air.onTransmit = [&](const zvair::Air::Sent& f) { probes += zvair::IsMgmt(f.frame, zvair::kProbeReq); };
    // The link tick runs the scan of every channel on its own.
    Scheduler::Get().RunFor(6'000'000);
    EXPECT_EQ(w.s->regScanDone, 1);
    EXPECT_EQ(w.QueryU32(OID_PRIV_INTL_ROAMING), 0x81u);
    Bytes list(8192);
    ASSERT_EQ(w.Rig().Query(OID_802_11_BSSID_LIST, list).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(DrvGet32(list.data()), 1u) << "the network was heard on its channel";
    EXPECT_EQ(probes, 0u) << "the regulatory scan only listens";
}

TEST(StationOids, APeerBusyOrAggregatingForASecondIsMarkedUntilAQuietSecond)
{
    OnTheAir w({Ap(1, "lobby", 6)});
    ASSERT_NE(w.s, nullptr);
    StaDataPath* d = StaDataOf(w.layer);
    ASSERT_NE(d, nullptr);
    StaPeer* head = d->head;
    ASSERT_NE(head, nullptr);
    struct Second {
        uint32_t queued; // on one TID during the second
        uint32_t amsdus; // A-MSDUs sent to the peer during the second
        uint32_t highTraffic;
    };
    const Second seconds[] = {{10, 0, 0}, {500, 0, 1}, {499, 0, 0}, {0, 1, 1}, {0, 0, 0},
                              {600, 0, 1}, {600, 0, 1}, {0, 0, 0}};
    for (const Second& sec : seconds) {
        // The peer-counter tick runs on its own every 1,000 ms.
        head->unicastThisSecond[5] = sec.queued;
        head->txAmsdus[0] += sec.amsdus;
        Scheduler::Get().RunFor(1'000'000);
        EXPECT_EQ(head->highTraffic, sec.highTraffic) << sec.queued << " " << sec.amsdus;
        EXPECT_EQ(head->unicastThisSecond[5], 0u);
    }
}

TEST(StationOids, WepOnAnHtNetworkWithoutTheChipMakersElementSwitchesAggregationOff)
{
    namespace ie = zvair::ie;
    const Bytes key = {0x11, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        uint32_t cipher;
        uint32_t amsduMode;
        uint32_t blockAckBit;
    };
    // "AMSDUEnabled" 2 and "BlockAckMode" 3 (bit 0: A-MPDU) in the registry.
    const Case cases[] = {{sta::kStatusWep, 0, 0}, {sta::kStatusDisabled, 2, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cipher);
        zvair::ApScript ht = Ap(4, "ht", 6);
        ht.capability = k.cipher == sta::kStatusWep ? 0x0411 : 0x0401;
        ht.elements = {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), ie::Ds(6), ie::Tim(0, 1, 0, {0}),
                       ie::HtCap(), ie::HtOp(6)};
        OnTheAir w({ht}, {{"AMSDUEnabled", 2}, {"BlockAckMode", 3}});
        ASSERT_NE(w.s, nullptr);
        // Switched off by an earlier connection: a strong cipher brings both back.
        const bool wep = k.cipher == sta::kStatusWep;
        w.layer->amsduMode = wep ? 2 : 0;
        w.layer->blockAckMode = wep ? 3 : 2;
        if (wep) {
            EXPECT_EQ(w.Set(OID_802_11_ENCRYPTION_STATUS, U32(sta::kStatusWep)), NDIS_STATUS_SUCCESS);
            EXPECT_EQ(w.Set(OID_802_11_ADD_WEP, WepRequest(0x80000000, key)), NDIS_STATUS_SUCCESS);
        }
        w.Connect("ht");
        ASSERT_EQ(w.s->connState, sta::kStateAssociated);
        EXPECT_EQ(w.layer->amsduMode, k.amsduMode);
        EXPECT_EQ(w.layer->blockAckMode & 1, k.blockAckBit);
    }
}

} // namespace
