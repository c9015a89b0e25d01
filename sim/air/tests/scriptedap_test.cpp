/*
 * Runs a ScriptedAp on a simulated air and judges it by what a recording station hears. Each test
 * fills an ApScript, starts the access point, advances the shared scheduler by a set span and then
 * examines the recorded frames, which still carry their FCS. Timing is exact because the clock is
 * simulated, so beacon start times and counts can be compared for equality. The scheduler is reset
 * around each test to start from a known time.
 */
#include <gtest/gtest.h>

#include "airtest_util.h"
#include "scriptedap.h"

namespace zvair {
namespace {

using test::ProbeRequest;
using test::RecordingPort;

const Mac kSta{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};

class ScriptedApTest : public ::testing::Test {
protected:
    void SetUp() override { zvk::Scheduler::Get().Reset(); }
    void TearDown() override { zvk::Scheduler::Get().Reset(); }
    static std::string Ssid(const Bytes& frameWithFcs)
    {
        Bytes f(frameWithFcs.begin(), frameWithFcs.end() - 4);
        auto e = FindElement(f, 36, 0);
        return e ? std::string(e->body.begin(), e->body.end()) : "<none>";
    }
};

TEST_F(ScriptedApTest, BeaconsAtItsIntervalWithTheElementsTheTestGave)
{
    Air air;
    RecordingPort sta;
    air.Attach(&sta, "sta", 11);
    ApScript s;
    s.channel = 11;
    s.ssid = "beacons";
    s.beaconIntervalTu = 200;
    s.elements = {ie::Rates({0x82, 0x84}), ie::Ds(11), ie::Tim(0, 3, 0, {0}), ie::Country("DE ", {{{1, 13, 20}}}),
                  ie::Erp(0), ie::RsnPsk(), ie::HtCap(), ie::HtOp(11), ie::WmmParam(), ie::Wps()};
    ScriptedAp ap(air, s);
    ap.Start();
    // A time unit is 1024 us, so beacons start at 1000 and then every 204800 us, the fifth at
    // 820200. The extra 5000 us lets that one finish and ends well before a sixth.
    zvk::Scheduler::Get().RunFor(1000 + 4 * 200 * 1024 + 5000);
    ASSERT_EQ(sta.heard.size(), 5u);
    for (size_t i = 0; i < sta.heard.size(); ++i) {
        const auto& h = sta.heard[i];
        EXPECT_TRUE(IsMgmt(h.frame, kBeacon));
        EXPECT_EQ(h.meta.startUs, 1000 + i * 200 * 1024);
        EXPECT_EQ(Addr(h.frame, 3), s.bssid);
        EXPECT_EQ(Ssid(h.frame), "beacons");
        Bytes f(h.frame.begin(), h.frame.end() - 4);
        auto els = ParseElements(f, 36);
        // The access point puts the SSID element first by itself, so the script's element k is
        // found at k + 1.
        ASSERT_EQ(els.size(), 1 + s.elements.size());
        for (size_t k = 0; k < s.elements.size(); ++k) {
            EXPECT_EQ(els[k + 1].id, s.elements[k].id);
            EXPECT_EQ(els[k + 1].body, s.elements[k].body);
        }
        uint16_t interval = static_cast<uint16_t>(f[32] | f[33] << 8);
        EXPECT_EQ(interval, 200);
    }
    ap.Stop();
    // One second spans more than four beacon intervals, so a beacon timer that survived Stop would
    // show up in the count.
    zvk::Scheduler::Get().RunFor(1'000'000);
    EXPECT_EQ(sta.heard.size(), 5u);
}

TEST_F(ScriptedApTest, ProbeRequestsAreAnsweredAsAnAccessPointWould)
{
    struct Case {
        const char* name;
        bool hidden;
        std::string probeSsid;
        Mac probeBssid;
        bool answered;
    };
    const Mac bssid{{0x02, 0, 0, 0, 0, 0x42}};
    // An answer needs both a BSSID that is broadcast or the access point's own, and an SSID that
    // matches or is the wildcard. Hiding the network removes just the wildcard match.
    const Case cases[] = {
        {"wildcard to an open SSID", false, "", kBroadcast, true},
        {"named SSID", false, "net", kBroadcast, true},
        {"another SSID", false, "other", kBroadcast, false},
        {"directed to its BSSID", false, "", bssid, true},
        {"directed to another BSSID", false, "", Mac{{2, 0, 0, 0, 0, 0x43}}, false},
        {"wildcard to a hidden network", true, "", kBroadcast, false},
        {"named hidden network", true, "net", kBroadcast, true},
    };
    for (const auto& c : cases) {
        // The fixture resets the scheduler once per test, so the loop does it again to give each
        // case a fresh clock.
        zvk::Scheduler::Get().Reset();
        Air air;
        RecordingPort sta;
        auto ps = air.Attach(&sta, "sta", 6);
        ApScript s;
        s.bssid = bssid;
        s.ssid = "net";
        s.channel = 6;
        s.hidden = c.hidden;
        // Later than the 20000 us each case runs, so beacons stay out of the exchange.
        s.firstBeaconUs = 50'000;
        ScriptedAp ap(air, s);
        ap.Start();
        air.Transmit(ps, ProbeRequest(kSta, c.probeSsid, c.probeBssid));
        zvk::Scheduler::Get().RunFor(20'000);
        size_t responses = 0;
        for (const auto& h : sta.heard) {
            if (!IsMgmt(h.frame, kProbeResp)) continue;
            ++responses;
            EXPECT_EQ(Addr(h.frame, 1), kSta) << c.name;
            EXPECT_EQ(Ssid(h.frame), "net") << c.name << ": a probe response always names the network";
        }
        EXPECT_EQ(responses, c.answered ? 1u : 0u) << c.name;
    }
}

TEST_F(ScriptedApTest, HiddenNetworkBeaconsWithAnEmptySsidAndApsOnOtherChannelsAreNotHeard)
{
    Air air;
    RecordingPort sta;
    auto ps = air.Attach(&sta, "sta", 1);
    ApScript hidden;
    hidden.ssid = "secret";
    hidden.hidden = true;
    hidden.channel = 1;
    ApScript far = hidden;
    far.hidden = false;
    far.channel = 6;
    far.bssid[5] = 2;
    ScriptedAp a(air, hidden, "hidden"), b(air, far, "far");
    a.Start();
    b.Start();
    zvk::Scheduler::Get().RunFor(300'000);
    // Without this the loop below would pass on an empty recording.
    ASSERT_FALSE(sta.heard.empty());
    for (const auto& h : sta.heard) {
        EXPECT_EQ(Addr(h.frame, 3), hidden.bssid);
        EXPECT_EQ(Ssid(h.frame), "");
    }
    air.SetChannel(ps, 6);
    // Drops the frames from channel 1, so the first entry examined below was heard after the
    // retune.
    sta.heard.clear();
    zvk::Scheduler::Get().RunFor(300'000);
    ASSERT_FALSE(sta.heard.empty());
    EXPECT_EQ(Ssid(sta.heard[0].frame), "secret");
}

} // namespace
} // namespace zvair
