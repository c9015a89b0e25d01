// Ad hoc networks on the simulated air: whole station adapters in ad hoc
// mode start a network when nobody of its name is around, join one that
// beacons, carry pings between them in the clear and under WEP, and merge
// when a second network of the same name appears; tshark reads the capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "capture_check.h"
#include "scriptedap.h"
#include "staadhoc.h"
#include "staadhocworld.h"
#include "stadata.h"

namespace {

using zvk::Scheduler;
using namespace sta::test;

constexpr char kName[] = "ZvAdhoc";

bool RunUntil(const std::function<bool()>& done, uint64_t us)
{
    return Scheduler::Get().WaitUntil(done, Scheduler::Get().Now() + us);
}

std::array<uint8_t, 6> Bssid(const sta::StaContext* s)
{
    std::array<uint8_t, 6> b;
    std::memcpy(b.data(), s->currentBssid, 6);
    return b;
}

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

struct World {
    explicit World(const std::string& captureName) : capture(CapturePath(captureName))
    {
        pcap.Open(capture);
        air.SetCapture(&pcap);
    }
    std::string capture;
    zvair::PcapWriter pcap;
    zvair::Air air;
};

// A starts the network (nobody else is there), B finds it and joins; both
// report the link up, A only once B's beacon is heard; pings both ways.
void StartJoinAndPing(World& w, AdhocStation& a, AdhocStation& b, const std::string& captureTag)
{
    (void)captureTag;
    ASSERT_TRUE(a.Up());
    ASSERT_TRUE(b.Up());
    EXPECT_EQ(a.Connect(kName), NDIS_STATUS_PENDING);
    ASSERT_TRUE(RunUntil([&] { return a.s->connState == sta::kStateAdhocStarted; }, 10'000'000));
    EXPECT_FALSE(a.s->mediaConnected);
    EXPECT_TRUE(a.link.Radio().Beaconing());
    // A new network's BSSID is made up: locally administered, not a group.
    EXPECT_EQ(a.s->currentBssid[0] & 0x03, 0x02);
    EXPECT_EQ(a.link.Radio().Bssid(), Bssid(a.s));
    EXPECT_EQ(b.Connect(kName), NDIS_STATUS_PENDING);
    ASSERT_TRUE(RunUntil([&] { return b.s->mediaConnected && a.s->mediaConnected; }, 10'000'000));
    EXPECT_EQ(b.s->connState, sta::kStateAdhocJoined);
    EXPECT_EQ(a.s->connState, sta::kStateAdhocJoined);
    EXPECT_EQ(Bssid(b.s), Bssid(a.s));
    EXPECT_EQ(b.s->currentChannel, a.s->currentChannel);
    // The joiner beacons the same network too.
    EXPECT_EQ(b.link.Radio().Bssid(), Bssid(a.s));
    for (uint16_t i = 1; i <= 5; ++i) {
        a.Ping(b, i);
        Scheduler::Get().RunFor(30'000);
        b.Ping(a, static_cast<uint16_t>(100 + i));
        Scheduler::Get().RunFor(30'000);
    }
    EXPECT_EQ(a.EchoReplies(), 5u);
    EXPECT_EQ(b.EchoReplies(), 5u);
    EXPECT_EQ(a.answered, 5u);
    EXPECT_EQ(b.answered, 5u);
    (void)w;
}

TEST(AdhocAir, TwoStationsStartJoinAndPingEachOtherInTheClear)
{
    StationDriver driver;
    std::string capture;
    unsigned channel = 0;
    {
        World w("adhoc-open.pcap");
        capture = w.capture;
        AdhocStation a(w.air, 0x11, -40, "adhoc-a"), b(w.air, 0x22, -45, "adhoc-b");
        StartJoinAndPing(w, a, b, "open");
        EXPECT_EQ(a.s->privacyInUse, 0u);
        channel = a.s->currentChannel;
    }
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(BadFrames(capture), "");
    const std::string beacons = Shell("tshark -n -r '" + capture +
                                      "' -Y 'wlan.fc.type_subtype == 8 && wlan.fixed.capabilities.ibss == 1' "
                                      "-T fields -e wlan.ssid -e wlan.ds.current_channel 2>/dev/null");
    ASSERT_GT(Lines(beacons), 2u);
    EXPECT_EQ(beacons.substr(0, beacons.find('\n')), "5a764164686f63\t" + std::to_string(channel)) << beacons;
    // Station to station, no distribution system, the network's BSSID in address 3.
    const std::string echoes =
        Shell("tshark -n -r '" + capture + "' -Y 'icmp' -T fields -e wlan.fc.ds -e icmp.type 2>/dev/null");
    EXPECT_EQ(Lines(echoes), 20u) << echoes;
    EXPECT_EQ(echoes.find("0x01"), std::string::npos);
    EXPECT_EQ(echoes.find("0x02"), std::string::npos);
}

TEST(AdhocAir, TwoStationsPingUnderWep)
{
    StationDriver driver;
    std::string capture;
    const Bytes key{0x11, 0x22, 0x33, 0x44, 0x55};
    {
        World w("adhoc-wep.pcap");
        capture = w.capture;
        AdhocStation a(w.air, 0x11, -40, "adhoc-a"), b(w.air, 0x22, -45, "adhoc-b");
        a.UseWep(key);
        b.UseWep(key);
        StartJoinAndPing(w, a, b, "wep");
        EXPECT_EQ(a.s->privacyInUse, 1u);
    }
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(BadFrames(capture), "");
    // Every data frame on the air is protected; with the key tshark reads the echoes.
    const std::string clear = Shell("tshark -n -r '" + capture +
                                    "' -Y 'wlan.fc.type == 2 && wlan.fc.protected == 0' 2>/dev/null");
    EXPECT_EQ(clear, "");
    const std::string echoes =
        Shell("tshark -n -r '" + capture +
              "' -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wep\",\"11:22:33:44:55\"' -Y icmp 2>/dev/null");
    EXPECT_EQ(Lines(echoes), 20u) << echoes;
}

// Two stations in one network; then another network of the same name shows
// up on the channel with a chosen BSSID and a timer far ahead: both
// stations move into it and carry on.
TEST(AdhocAir, SecondNetworkOfTheSameNameMergesBothStations)
{
    StationDriver driver;
    World w("adhoc-merge.pcap");
    AdhocStation a(w.air, 0x11, -40, "adhoc-a"), b(w.air, 0x22, -45, "adhoc-b");
    StartJoinAndPing(w, a, b, "merge");
    const auto first = Bssid(a.s);

    zvair::ApScript other;
    other.bssid = {{0x06, 0x77, 0x00, 0x00, 0x00, 0x99}};
    other.ssid = kName;
    other.channel = a.s->currentChannel;
    other.capability = 0x0002;
    other.tsfOffsetUs = 5'000'000'000ull;
    other.answerProbes = true;
    other.answerAuth = false;
    other.answerAssoc = false;
    other.elements = {zvair::ie::Rates({0x82, 0x84, 0x8B, 0x96}), zvair::ie::Ds(other.channel),
                      zvair::Element{6, {0, 0}}};
    zvair::ScriptedAp peer(w.air, other, "other-ibss");
    w.air.SetDefaultLink(peer.Port(), {-50, -95, 0.0, 0});
    peer.Start();
    ASSERT_TRUE(RunUntil([&] { return Bssid(a.s) == other.bssid && Bssid(b.s) == other.bssid; }, 5'000'000));
    // Both rejoin: the merge settles in the joined state within the join timer.
    ASSERT_TRUE(RunUntil([&] {
        return a.s->connState == sta::kStateAdhocJoined && b.s->connState == sta::kStateAdhocJoined;
    }, 1'500'000));
    EXPECT_NE(first, other.bssid);
    EXPECT_EQ(a.link.Radio().Bssid(), other.bssid);
    EXPECT_EQ(b.link.Radio().Bssid(), other.bssid);
    Scheduler::Get().RunFor(1'000'000);
    EXPECT_EQ(Bssid(a.s), other.bssid);
    EXPECT_EQ(Bssid(b.s), other.bssid);
    // Their timers follow the older network's.
    EXPECT_GT(a.link.Radio().Tsf(), 5'000'000'000ull);
    EXPECT_GT(b.link.Radio().Tsf(), 5'000'000'000ull);
    const size_t before = a.EchoReplies();
    a.Ping(b, 77);
    Scheduler::Get().RunFor(30'000);
    EXPECT_EQ(a.EchoReplies(), before + 1);
}

// Two networks of the same name, two stations each, formed out of each
// other's reach on one channel, the second five seconds after the first.
// Then a of the older one hears c of the younger, and d of the younger hears
// b of the older (one way each, as a weaker transmitter is heard). Every
// station ends in the older network (the later timer) and stays there;
// moving into whatever other network is heard would have a and d trade
// places, then b and c after them, and so on.
TEST(AdhocAir, TwoGroupsOfTheSameNameMergeIntoTheOlderNetwork)
{
    StationDriver driver;
    World w("adhoc-groups.pcap");
    AdhocStation a(w.air, 0x11, -40, "adhoc-a"), b(w.air, 0x22, -45, "adhoc-b");
    AdhocStation c(w.air, 0x33, -42, "adhoc-c"), d(w.air, 0x44, -47, "adhoc-d");
    AdhocStation* first[2] = {&a, &b};
    AdhocStation* second[2] = {&c, &d};
    for (AdhocStation* x : first)
        for (AdhocStation* y : second) {
            const zvair::LinkParams none{-120, -95, 1.0, 0};
            w.air.SetLink(x->link.Radio().Port(), y->link.Radio().Port(), none);
            w.air.SetLink(y->link.Radio().Port(), x->link.Radio().Port(), none);
        }
    StartJoinAndPing(w, a, b, "older");
    const auto older = Bssid(a.s);
    Scheduler::Get().RunFor(5'000'000);
    StartJoinAndPing(w, c, d, "younger");
    const auto younger = Bssid(c.s);
    ASSERT_NE(older, younger);
    ASSERT_EQ(c.s->currentChannel, a.s->currentChannel);
    w.air.SetLink(c.link.Radio().Port(), a.link.Radio().Port(), {-60, -95, 0.0, 0});
    w.air.SetLink(b.link.Radio().Port(), d.link.Radio().Port(), {-60, -95, 0.0, 0});
    AdhocStation* all[4] = {&a, &b, &c, &d};
    auto settled = [&] {
        for (AdhocStation* x : all)
            if (Bssid(x->s) != older || x->s->connState != sta::kStateAdhocJoined) return false;
        return true;
    };
    ASSERT_TRUE(RunUntil(settled, 5'000'000));
    // And it stays so.
    for (int i = 0; i < 30; ++i) {
        Scheduler::Get().RunFor(100'000);
        for (AdhocStation* x : all) {
            EXPECT_EQ(Bssid(x->s), older) << "after " << (i + 1) * 100 << " ms";
            EXPECT_EQ(x->link.Radio().Bssid(), older);
        }
        if (HasFailure()) break;
    }
    const size_t before = d.EchoReplies();
    d.Ping(c, 300);
    Scheduler::Get().RunFor(30'000);
    EXPECT_EQ(d.EchoReplies(), before + 1);
}

// The joined network goes silent: after 50 link ticks without a frame of it
// the station reports the link down and keeps its network alone.
// Frames from stations the adapter never sent to (no peer entry) are told
// apart by their sender: another sender's retry of the same sequence number
// is no duplicate, the same sender's is; none of them is counted on the
// head's entry, while a known peer's frames count on its own.
TEST(AdhocAir, SendersWithoutAPeerEntryAreFilteredBySender)
{
    StationDriver driver;
    World w("adhoc-unknown-senders.pcap");
    AdhocStation a(w.air, 0x11, -40, "adhoc-a"), b(w.air, 0x22, -45, "adhoc-b");
    StartJoinAndPing(w, a, b, "unknown senders");
    StaDataEnv env{};
    StaDataEnvOf(a.layer, &env);
    const StaDataPath& d = *env.data;
    StaPeer* peerB = PeerFind(env, b.s->ownAddress);
    ASSERT_NE(peerB, nullptr) << "A answered B's pings";

    zvair::ApScript script;
    script.channel = static_cast<uint8_t>(a.s->currentChannel);
    zvair::ScriptedAp raw(w.air, script, "other stations"); // never started: it only sends what it is given
    w.air.SetDefaultLink(raw.Port(), {-50, -95, 0.0, 0});
    const Bytes payload = AdhocEcho(a.s->ownAddress, a.s->ownAddress, {{10, 0, 0, 77}}, a.ip, 0, 9);
    auto from = [&](uint8_t last, uint16_t sequence, bool retry) {
        Bytes f{0x08, static_cast<uint8_t>(retry ? 0x08 : 0x00), 0, 0};
        f.insert(f.end(), a.s->ownAddress, a.s->ownAddress + 6);
        const uint8_t sender[6] = {0x02, 0x5A, 0x1B, 0x40, 0x00, last};
        f.insert(f.end(), sender, sender + 6);
        f.insert(f.end(), a.s->currentBssid, a.s->currentBssid + 6);
        f.push_back(static_cast<uint8_t>(sequence << 4));
        f.push_back(static_cast<uint8_t>(sequence >> 4));
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00});
        f.insert(f.end(), payload.begin() + 14, payload.end());
        raw.TransmitFrame(f);
        Scheduler::Get().RunFor(5'000);
    };
    const uint32_t headFrames = d.head->rxFrames;
    const uint32_t duplicates = d.rx.duplicates;
    struct Step {
        const char* what;
        uint8_t sender;
        bool retry;
        bool delivered;
    } const steps[] = {
        {"C's frame", 0x33, false, true},
        {"D's frame with C's sequence control, marked as retried", 0x44, true, true},
        {"D's frame again", 0x44, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t before = a.protocol->received.size();
        from(step.sender, 0x300, step.retry);
        EXPECT_EQ(a.protocol->received.size(), before + (step.delivered ? 1 : 0));
    }
    EXPECT_EQ(d.rx.duplicates, duplicates + 1);
    EXPECT_EQ(d.head->rxFrames, headFrames) << "nothing from unknown senders on the head";
    const uint32_t fromB = peerB->rxFrames;
    b.Ping(a, 200);
    Scheduler::Get().RunFor(30'000);
    EXPECT_EQ(peerB->rxFrames, fromB + 1);
    EXPECT_EQ(d.head->rxFrames, headFrames);
}

TEST(AdhocAir, SilentNetworkEndsTheLinkAfterFiftyTicks)
{
    StationDriver driver;
    World w("adhoc-silent.pcap");
    AdhocStation a(w.air, 0x11, -40, "adhoc-a"), b(w.air, 0x22, -45, "adhoc-b");
    StartJoinAndPing(w, a, b, "silent");
    b.link.Radio().StopBeaconing();
    w.air.SetDefaultLink(b.link.Radio().Port(), {-120, -95, 1.0, 0});
    const uint64_t lost = Scheduler::Get().Now();
    ASSERT_TRUE(RunUntil([&] { return !a.s->mediaConnected; }, 30'000'000));
    const uint64_t took = Scheduler::Get().Now() - lost;
    // 50 ticks of 400 ms, give or take the tick under way.
    EXPECT_GE(took, 49u * 400'000u);
    EXPECT_LE(took, 51u * 400'000u);
    EXPECT_EQ(a.s->connState, sta::kStateAdhocStarted);
    EXPECT_TRUE(a.s->lostNetwork);
}

} // namespace
