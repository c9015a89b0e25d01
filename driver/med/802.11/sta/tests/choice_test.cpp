// The network choice, the station's WPA/RSN element and the association
// request's elements, on hand-made BSS tables.
#include <gtest/gtest.h>

#include <random>

#include "stamlme.h"
#include "stasimdevice.h"

namespace sta {
namespace {

using test::ScanDevice;

// One row of a hand-made scan list. The defaults give an open infrastructure network on channel 6,
// so a case spells out only what its outcome depends on.
struct Net {
    const char* ssid;
    int32_t rssi;
    uint32_t security = kStatusDisabled; // kStatusDisabled open, kStatusWep, kStatusAes (WPA2 CCMP)
    uint8_t channel = 6;
    uint32_t infra = 1;
};

// Fills the three parallel tables of the context. Slot n points at record n and entry n, so an
// index returned by the choice is the position of the network in the braces. The slots point into
// the context itself and hold only as long as its device lives.
void Fill(StaContext* c, std::initializer_list<Net> nets)
{
    c->list.count = 0;
    c->slotCount = 0;
    uint8_t n = 0;
    for (const Net& net : nets) {
        NdisWlanBssid& r = c->list.records[n];
        r = NdisWlanBssid{};
        // The last byte is the position plus one, so two networks of the same name still differ by
        // address; the BSSID and roaming tests rely on that.
        const uint8_t mac[6] = {0x02, 0x5A, 0, 0, 0, static_cast<uint8_t>(n + 1)};
        std::memcpy(r.macAddress, mac, 6);
        r.ssid.length = static_cast<uint32_t>(std::strlen(net.ssid));
        std::memcpy(r.ssid.ssid, net.ssid, r.ssid.length);
        r.rssi = net.rssi;
        r.privacy = net.security != kStatusDisabled;
        r.infrastructureMode = net.infra;
        // Channel numbers above 14 are taken as 5 GHz, so channel 36 gets a 5 GHz frequency and
        // the default 6 a 2.4 GHz one.
        r.configuration.dsConfig = FrequencyFromChannel(net.channel, net.channel > 14);
        BssEntry& e = c->entries[n];
        e = BssEntry{};
        // An open or WEP network carries the same status in all three fields. For kStatusAes the
        // TKIP and group fields become kStatusWep and the next line raises only the CCMP field, so
        // a station wanting AES can match through CCMP alone.
        e.tkipStatus = e.ccmpStatus = e.groupStatus = net.security == kStatusAes ? kStatusWep : net.security;
        if (net.security == kStatusAes) e.ccmpStatus = kStatusAes;
        c->slots[n].record = &r;
        c->slots[n].entry = &e;
        ++n;
    }
    c->list.count = n;
    c->slotCount = n;
}

// An empty string gives length 0, which one of the cases below uses as a second way to ask for any
// network.
NdisSsid Ssid(const char* s)
{
    NdisSsid out{};
    out.length = static_cast<uint32_t>(std::strlen(s));
    std::memcpy(out.ssid, s, out.length);
    return out;
}

// Each case runs on a fresh device, so no choice leaves a requested name or a table behind for the
// next one. The expected value is an index into the case's own list, or -1 when nothing may be
// chosen.
TEST(NetworkChoice, BySsidSignalSecurityAndOrder)
{
    struct Case {
        const char* name;
        std::initializer_list<Net> nets;
        const char* wanted;
        uint32_t encryption;
        uint32_t wirelessMode;
        int expected;
    };
    const Case cases[] = {
        {"strongest of the same name", {{"a", -70}, {"b", -20}, {"a", -40}, {"a", -60}}, "a", kStatusDisabled, 255, 2},
        {"a tie keeps the earlier", {{"a", -50}, {"a", -50}}, "a", kStatusDisabled, 255, 0},
        {"a stronger network of another security is passed over",
         {{"a", -70}, {"a", -20, kStatusAes}}, "a", kStatusDisabled, 255, 0},
        {"WPA2 station takes the CCMP network", {{"a", -20}, {"a", -70, kStatusAes}}, "a", kStatusAes, 255, 1},
        {"nothing of that name", {{"a", -20}}, "z", kStatusDisabled, 255, -1},
        {"no security match at all", {{"a", -20, kStatusWep}}, "a", kStatusDisabled, 255, -1},
        {"ANY takes the strongest usable", {{"x", -60}, {"y", -30, kStatusWep}, {"z", -40}}, "any", kStatusDisabled,
         255, 2},
        {"an empty name is ANY too", {{"x", -60}, {"z", -40}}, "", kStatusDisabled, 255, 1},
        {"ad hoc networks are not for infrastructure", {{"a", -20, kStatusDisabled, 6, 0}, {"a", -60}}, "a",
         kStatusDisabled, 255, 1},
        {"5 GHz only: the 2.4 GHz one does not fit", {{"a", -20, kStatusDisabled, 6}, {"a", -60, kStatusDisabled, 36}},
         "a", kStatusDisabled, 2, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScanDevice dev;
        StaContext* c = dev.ctx.get();
        Fill(c, k.nets);
        c->requestedSsid = Ssid(k.wanted);
        c->encryptionStatus = k.encryption;
        c->wirelessMode = k.wirelessMode;
        EXPECT_EQ(StaChooseBss(c), k.expected);
        // This also covers the wildcard cases. With "any" requested and index 2 chosen, the names
        // agree only if the choice replaced the requested name by "z", the name of the network it
        // took.
        if (k.expected >= 0) {
            EXPECT_TRUE(SsidEquals(c->requestedSsid, c->list.records[k.expected].ssid));
        }
    }
}

// Both networks fit by name and security and the first is 50 dB stronger, so index 1 can only come
// from the address filter.
TEST(NetworkChoice, DesiredBssidNarrowsTheChoice)
{
    ScanDevice dev;
    StaContext* c = dev.ctx.get();
    Fill(c, {{"a", -20}, {"a", -70}});
    c->requestedSsid = Ssid("a");
    std::memcpy(c->desiredBssid, c->list.records[1].macAddress, 6);
    EXPECT_EQ(StaChooseBss(c), 1);
}

// Record 0 is the network in use. Record 2 is by far the strongest but has another name, so it
// must not be returned in any of the three steps.
TEST(NetworkChoice, RoamCandidateIsAnotherAccessPointOfTheSameNetwork)
{
    ScanDevice dev;
    StaContext* c = dev.ctx.get();
    Fill(c, {{"a", -40}, {"a", -60}, {"b", -10}, {"a", -50}});
    std::memcpy(c->currentBssid, c->list.records[0].macAddress, 6);
    c->currentSsid = Ssid("a");
    // The signal to beat is this field, not the -40 in record 0. At -55 record 1 (-60) is too weak
    // and record 3 (-50) qualifies; at -45 neither does.
    c->rssiCurrentAp = -55;
    EXPECT_EQ(StaFindRoamCandidate(c), 3) << "the strongest other, above the current signal";
    c->rssiCurrentAp = -45;
    EXPECT_EQ(StaFindRoamCandidate(c), -1) << "none stronger than what we have";
    // After this many missed beacons the signal comparison no longer applies and the search stops
    // at the first match: record 1 at -60 is returned although record 3 has -50.
    c->missedBeacons = 20;
    EXPECT_EQ(StaFindRoamCandidate(c), 1) << "with the network lost the first one will do";
}

// An announced switch sets the band from the channel number, except for the
// numbers region 0x40 also uses in 4.9 GHz, where the band in use holds.
TEST(ChannelSwitch, BandFollowsTheChannelUnlessTheRegionMakesItAmbiguous)
{
    struct Case {
        uint32_t region;
        // A band value of 1 means 5 GHz. In region 0x40, channel 8 keeps whichever band was set
        // before, while channel 9 goes to 2.4 GHz even from band 1. In region 0x10, channel 8 goes
        // by its number too.
        uint8_t bandBefore, channel, bandAfter;
    } cases[] = {
        {0x40, 1, 8, 1},  {0x40, 0, 8, 0},  {0x40, 1, 7, 1}, {0x40, 1, 11, 1}, {0x40, 1, 9, 0},
        {0x40, 0, 36, 1}, {0x10, 1, 8, 0},  {0x10, 0, 11, 0}, {0x10, 0, 149, 1},
    };
    for (const auto& c : cases) {
        ScanDevice dev;
        StaContext* ctx = dev.ctx.get();
        ctx->regionInUse = c.region;
        ctx->band5 = c.bandBefore;
        ctx->channelSwitch.pending = 1;
        ctx->channelSwitch.channel = c.channel;
        // Starts from a nonzero count so that the reset made by the switch can be seen; beacons
        // missed on the old channel say nothing about the new one.
        ctx->missedBeacons = 5;
        StaSwitchChannel(ctx);
        SCOPED_TRACE(testing::Message() << "region " << c.region << " channel " << int(c.channel));
        EXPECT_EQ(ctx->band5, c.bandAfter);
        EXPECT_EQ(ctx->currentChannel, c.channel);
        EXPECT_EQ(ctx->channelSwitch.pending, 0);
        // 255 is the countdown value left behind once no switch is outstanding.
        EXPECT_EQ(ctx->channelSwitch.count, 255);
        EXPECT_EQ(ctx->missedBeacons, 0);
    }
    // A scan that holds the device on one of its channels leaves the switch
    // pending; back on the network's channel the scan no longer stands in the way.
    ScanDevice dev;
    StaContext* ctx = dev.ctx.get();
    ctx->channelSwitch.pending = 1;
    ctx->channelSwitch.channel = 6;
    ctx->flags = kFlagScan;
    ctx->offChannel = 1;
    // With the scan flag set and the device off its channel, the call must change nothing. The
    // pending mark has to survive, because it is what lets a later call complete the switch.
    StaSwitchChannel(ctx);
    EXPECT_EQ(ctx->channelSwitch.pending, 1);
    EXPECT_NE(ctx->currentChannel, 6);
    // The scan flag stays set here. Only being off the channel holds the switch back, not the scan
    // as such.
    ctx->offChannel = 0;
    StaSwitchChannel(ctx);
    EXPECT_EQ(ctx->channelSwitch.pending, 0);
    EXPECT_EQ(ctx->currentChannel, 6);
}

// A switch that came due while a scan was away is made when the scan returns
// to the network's channel, and the scan still finishes.
TEST(ChannelSwitch, DueDuringAScanIsMadeOnTheWayBack)
{
    // The two scans differ in their way home. An associated station returns between scan channels,
    // while an unassociated one goes through all of them first, so the switch is made at different
    // points.
    for (const bool associated : {false, true}) {
        SCOPED_TRACE(associated ? "background scan" : "foreground scan");
        ScanDevice dev;
        StaContext* ctx = dev.ctx.get();
        StaApplyRegion(ctx);
        ctx->currentChannel = 1;
        if (associated) ctx->connState = kStateAssociated;
        // The request returns 2 while the scan is still under way; its steps happen as the
        // simulated time is run forward below.
        ASSERT_EQ(dev.Scan(), 2u);
        // After 20 ms the scan is still on its first channel. Counting the tunings now makes index
        // tunedBefore the first channel change after the switch came due.
        zvk::Scheduler::Get().RunFor(20'000);
        const size_t tunedBefore = dev.Events("chan").size();
        ctx->channelSwitch.pending = 1;
        ctx->channelSwitch.channel = 11;
        ctx->channelSwitch.count = 1;
        // Ten simulated seconds are ample for the remaining channels, so the checks below look at
        // a finished scan.
        zvk::Scheduler::Get().RunFor(10'000'000);
        EXPECT_EQ(ctx->scanStep, kScanIdle) << "the scan finished";
        EXPECT_EQ(ctx->flags & kFlagScan, 0u);
        EXPECT_EQ(ctx->channelSwitch.pending, 0);
        EXPECT_EQ(ctx->currentChannel, 11);
        EXPECT_EQ(dev.Events("done").size(), 1u);
        const auto tuned = dev.Events("chan");
        // Two further tunings are read by index below, so their presence has to be asserted first.
        ASSERT_GT(tuned.size(), tunedBefore + 1);
        if (associated) {
            // At the first return home, between the scan's first and second channels.
            EXPECT_EQ(tuned[tunedBefore].channel, 11);
            EXPECT_EQ(tuned[tunedBefore + 1].channel, 2);
        } else {
            EXPECT_EQ(tuned.back().channel, 11) << "after the last scan channel";
        }
        // The scheduler is shared by both passes, so it is reset before this pass's device goes
        // out of scope.
        zvk::Scheduler::Get().Reset();
    }
}

// Rates are in units of 500 kb/s with the top bit marking a basic rate. CCK together with OFDM
// gives class 0, CCK alone 1, and OFDM alone 2. In class 3, 0x86 is 3 Mb/s and 0x09 is 4.5 Mb/s,
// which only half-clocked OFDM has.
TEST(RateClass, FromTheNetworksRates)
{
    struct Case {
        std::vector<uint8_t> rates;
        uint32_t cls;
    };
    for (const Case& k : {Case{{0x82, 0x84, 0x8B, 0x96, 0x0C}, 0}, Case{{0x82, 0x84, 0x8B, 0x96}, 1},
                          Case{{0x8C, 0x12, 0x98}, 2}, Case{{0x86, 0x09}, 3}}) {
        BssEntry e{};
        std::copy(k.rates.begin(), k.rates.end(), e.rates);
        e.rateCount = static_cast<uint8_t>(k.rates.size());
        EXPECT_EQ(StaClassifyRates(&e), k.cls);
    }
}

// --- the station's security element ---

std::vector<uint8_t> Rsn(uint8_t group, std::vector<uint8_t> pairwise, uint8_t akm)
{
    // Version, group suite, pairwise count and list, one key management suite, and two zero
    // capability bytes. One pairwise suite makes the body 20 bytes. In the finished element the
    // group type is byte 7 and the pairwise count byte 8; tests below read and alter those
    // offsets.
    std::vector<uint8_t> b{1, 0, 0x00, 0x0F, 0xAC, group, static_cast<uint8_t>(pairwise.size()), 0};
    for (uint8_t p : pairwise) b.insert(b.end(), {0x00, 0x0F, 0xAC, p});
    b.insert(b.end(), {1, 0, 0x00, 0x0F, 0xAC, akm, 0, 0});
    std::vector<uint8_t> el{48, static_cast<uint8_t>(b.size())};
    el.insert(el.end(), b.begin(), b.end());
    return el;
}

TEST(SecurityElement, BuiltFromTheNetworksElementAndTheConfiguration)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> network;
        uint32_t encryption, auth;
        bool built;
        // Checked for refused networks as well. A pairwise or key management mismatch is found
        // after the group cipher has been stored, so the field changes although no element is
        // built. A group stronger than the wanted pairwise cipher is refused with the field
        // untouched.
        uint32_t group;
    };
    const Case cases[] = {
        {"WPA2-PSK, group TKIP, pairwise CCMP", Rsn(2, {4}, 2), kStatusAes, kAuthWpa2Psk, true, kStatusTkip},
        {"TKIP station, CCMP-only network", Rsn(2, {4}, 2), kStatusTkip, kAuthWpa2Psk, false, kStatusTkip},
        {"WEP-104 group is always accepted", Rsn(5, {2}, 2), kStatusTkip, kAuthWpa2Psk, true, kStatusWep},
        {"group stronger than the pairwise wanted", Rsn(4, {2}, 2), kStatusTkip, kAuthWpa2Psk, false,
         kStatusDisabled},
        {"802.1X network, PSK station", Rsn(4, {4}, 1), kStatusAes, kAuthWpa2Psk, false, kStatusAes},
        {"open authentication mode", Rsn(4, {4}, 2), kStatusAes, kAuthOpen, false, kStatusAes},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScanDevice dev;
        StaContext* c = dev.ctx.get();
        c->encryptionStatus = k.encryption;
        c->authMode = k.auth;
        // A known starting value, so that the case which must not store a group cipher can be told
        // from those that do.
        c->groupStatus = kStatusDisabled;
        const uint8_t* el = StaBuildSecurityElement(c, nullptr, k.network.data());
        EXPECT_EQ(el != nullptr, k.built);
        EXPECT_EQ(c->groupStatus, k.group);
        if (!el) continue;
        // The 20 bytes of the network's body with one pairwise suite, plus a two-byte PMKID count
        // of zero.
        ASSERT_EQ(el[1], 22) << "no PMKID: 24 bytes in all";
        const std::vector<uint8_t> got(el, el + 24);
        // The group suite is copied from the network, but the pairwise list shrinks to the single
        // cipher the station is set to: type 4 for AES, otherwise 2. The key management suite is
        // fixed at 2 because only PSK cases reach this point.
        std::vector<uint8_t> want{48, 22, 1, 0, 0x00, 0x0F, 0xAC, k.network[7], 1, 0, 0x00, 0x0F, 0xAC,
                                  static_cast<uint8_t>(k.encryption == kStatusAes ? 4 : 2), 1, 0, 0x00, 0x0F, 0xAC, 2,
                                  0, 0, 0, 0};
        EXPECT_EQ(got, want);
    }
}

TEST(SecurityElement, WpaElementKeepsTheNetworksHeaderAndPrefersItsOwnOui)
{
    ScanDevice dev;
    StaContext* c = dev.ctx.get();
    c->encryptionStatus = kStatusTkip;
    c->authMode = kAuthWpaPsk;
    // Pairwise list: the alternative OUI first, then the element's own TKIP suite.
    const std::vector<uint8_t> wpa{221, 28, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 2, 0, 0x00, 0x40, 0x96, 9,
                                   0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2, 0, 0};
    const uint8_t* el = StaBuildSecurityElement(c, nullptr, wpa.data());
    ASSERT_NE(el, nullptr);
    // One of the two pairwise suites is dropped, so the count goes from 2 to 1 and the length from
    // 28 to 24. The header with its OUI and version, the group suite and the trailing capability
    // bytes stay as the network sent them.
    const std::vector<uint8_t> want{221, 24, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0,
                                    0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(el, el + 2 + el[1]), want);
}

TEST(SecurityElement, ListsThatRunPastTheElementAreRefused)
{
    ScanDevice dev;
    StaContext* c = dev.ctx.get();
    c->encryptionStatus = kStatusAes;
    c->authMode = kAuthWpa2Psk;
    std::vector<uint8_t> el = Rsn(4, {4}, 2);
    // Forty suites would take 160 bytes while the whole body has 20. The builder must notice this
    // from the length byte before it walks the list, or it would read past the vector.
    el[8] = 40; // pairwise count far beyond the element
    EXPECT_EQ(StaBuildSecurityElement(c, nullptr, el.data()), nullptr);
}

} // namespace
} // namespace sta

namespace sta {
namespace {

// The ad hoc responder: open system at once, shared key with the fixed
// challenge; a wrong text or a frame out of turn gets no answer.
TEST(AdhocResponder, AnswersRequestsAndChecksTheChallenge)
{
    // Builds an authentication frame as the receive path gets it: two length bytes, the 802.11
    // header from byte 2 with addresses at 6, 12 and 18, and the body from byte 32. The body is
    // algorithm, sequence and status, each 16 bits with the low byte first.
    auto frame = [](const uint8_t* to, uint16_t algorithm, uint16_t seq, const std::vector<uint8_t>& text) {
        std::vector<uint8_t> f(32, 0);
        f[2] = 0xB0;
        std::memcpy(&f[6], to, 6);
        const uint8_t peer[6] = {0x02, 0x44, 0, 0, 0, 9};
        std::memcpy(&f[12], peer, 6);
        std::memcpy(&f[18], peer, 6);
        f.insert(f.end(), {static_cast<uint8_t>(algorithm), 0, static_cast<uint8_t>(seq), 0, 0, 0});
        if (!text.empty()) {
            // Element 16 is the challenge text. It is left out for an empty text, as in the first
            // message of either algorithm.
            f.push_back(16);
            f.push_back(static_cast<uint8_t>(text.size()));
            f.insert(f.end(), text.begin(), text.end());
        }
        f[0] = static_cast<uint8_t>(f.size());
        f[1] = static_cast<uint8_t>(f.size() >> 8);
        return f;
    };
    const std::vector<uint8_t> good(kChallengeText, kChallengeText + 128);
    std::vector<uint8_t> bad = good;
    // A single flipped bit well inside the text, so a comparison that looked only at its beginning
    // would not pass this test.
    bad[77] ^= 1;
    struct Step {
        uint16_t algorithm, seq;
        std::vector<uint8_t> text;
        uint16_t state; // afterwards
        int answerSeq;  // -1: no answer
    };
    // The steps of a case share one device, so each meets the state left by the one before. That
    // is why the second open system request goes unanswered: the first has already moved the
    // station to authenticated.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"open system", {{0, 1, {}, kStateAuthenticated, 2}}},
        {"shared key", {{1, 1, {}, kStateChallengeAnswered, 2}, {1, 3, good, kStateAuthenticated, 4}}},
        {"challenge answered before it was sent", {{1, 3, good, kStateIdle, -1}}},
        {"request while busy", {{0, 1, {}, kStateAuthenticated, 2}, {0, 1, {}, kStateAuthenticated, -1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScanDevice dev;
        StaContext* c = dev.ctx.get();
        // The responder works only in ad hoc mode; in an infrastructure network the station is the
        // one that asks.
        c->infrastructureMode = 0;
        c->connState = kStateIdle;
        for (const Step& s : k.steps) {
            // The device logs outgoing management frames as "probe" events whatever their subtype.
            // Comparing the count before and after shows whether this very step was answered.
            const size_t before = dev.Events("probe").size();
            const auto f = frame(c->ownAddress, s.algorithm, s.seq, s.text);
            StaRxMgmtFrame(c, f.data(), f.size(), 1, -40);
            EXPECT_EQ(c->connState, s.state);
            const auto sent = dev.Events("probe");
            if (s.answerSeq < 0) {
                EXPECT_EQ(sent.size(), before);
                continue;
            }
            ASSERT_EQ(sent.size(), before + 1);
            const auto& a = sent.back().data;
            EXPECT_EQ(a[2], 0xB0);
            // The body starts at 32, so the sequence number is at 34 and the status at 36. The
            // answer carries the request's sequence plus one.
            EXPECT_EQ(a[32 + 2], s.answerSeq);
            EXPECT_EQ(a[32 + 4], 0) << "status";
            if (s.algorithm == 1 && s.seq == 1) {
                // 32 bytes up to the body, 6 of fixed fields, 2 of element header and 128 of text
                // make 168, with the text starting at byte 40.
                ASSERT_EQ(a.size(), 32u + 6 + 2 + 128);
                EXPECT_EQ(std::vector<uint8_t>(a.begin() + 40, a.end()), good);
            }
        }
    }
    // A wrong text in turn: no sequence 4.
    ScanDevice dev;
    StaContext* c = dev.ctx.get();
    c->infrastructureMode = 0;
    // Puts the station straight into the state after the challenge went out, so the altered text
    // arrives in turn and only its content can be at fault.
    c->connState = kStateChallengeAnswered;
    const auto f = frame(c->ownAddress, 1, 3, bad);
    StaRxMgmtFrame(c, f.data(), f.size(), 1, -40);
    for (const auto& e : dev.Events("probe")) EXPECT_FALSE(e.data[2] == 0xB0 && e.data[34] == 4);
}

} // namespace
} // namespace sta

namespace sta {
namespace {

// The association request as the network and the settings shape it.
struct AssocWorld {
    // Leaves the station authenticated with one listed network, also made current, which is the
    // state an association request needs. The default capability 0x0421 is ESS, short preamble and
    // short slot time; the tests that use 0x0431 add the privacy bit.
    AssocWorld(std::vector<uint8_t> rates, uint32_t qosFlags, uint16_t capability = 0x0421)
    {
        StaContext* c = dev.ctx.get();
        const uint8_t mac[6] = {0x02, 0x5A, 0, 0, 0, 1};
        NdisWlanBssid& r = c->list.records[0];
        std::memcpy(r.macAddress, mac, 6);
        r.ssid.length = 3;
        std::memcpy(r.ssid.ssid, "net", 3);
        r.infrastructureMode = 1;
        r.configuration.dsConfig = 2437000;
        BssEntry& e = c->entries[0];
        std::copy(rates.begin(), rates.end(), e.rates);
        e.rateCount = static_cast<uint8_t>(rates.size());
        // Bit 0 stands for 802.11e QoS and bit 1 for WMM; the QoS test below sets them singly and
        // together.
        e.qosFlags = qosFlags;
        e.qosInfo = 0x0F;
        e.capability = capability;
        std::memcpy(e.bssid, mac, 6);
        c->slots[0].record = &r;
        c->slots[0].entry = &e;
        c->list.count = 1;
        c->slotCount = 1;
        c->requestedSsid = r.ssid;
        c->currentSsid = r.ssid;
        // Has to follow the filling of record, entry and slot, since the slot handed over must
        // already point at both.
        BssMakeCurrent(c, &c->slots[0]);
        c->connState = kStateAuthenticated;
    }
    // Returns the status of the request: 0 when a frame went out, 1 without a free node, 3 when
    // the state or the security settings forbid it, 4 for an unlisted address.
    uint32_t Send() { return AssocSendRequest(dev.ctx.get(), dev.ctx->list.records[0].macAddress); }
    // The elements of the request that went out, by id, in order.
    std::vector<std::vector<uint8_t>> Elements()
    {
        std::vector<std::vector<uint8_t>> out;
        const auto sent = dev.Events("probe");
        if (sent.empty()) return out;
        const auto& f = sent.back().data;
        // Skips the capability and listen interval fields, then steps by the length byte plus two.
        // SSID "net" takes 5 bytes, so the rates begin at 41. The walk stops at an element that
        // would run past the frame, so a malformed tail shows up as a missing element.
        for (size_t p = 32 + 4; p + 2 <= f.size() && p + 2 + f[p + 1] <= f.size(); p += 2 + f[p + 1])
            out.emplace_back(f.begin() + static_cast<long>(p), f.begin() + static_cast<long>(p + 2 + f[p + 1]));
        return out;
    }
    // Call it only after a request has gone out, because it takes the last logged frame without
    // checking that there is one. The bytes 0x21, 0x04 read as 0x0421.
    uint16_t Capability()
    {
        const auto sent = dev.Events("probe");
        const auto& f = sent.back().data;
        return static_cast<uint16_t>(f[32] | f[33] << 8);
    }
    ScanDevice dev;
};

// The twelve 802.11b/g rates, with 1, 2, 5.5, 11 and 12 Mb/s marked basic. The mark on 0x98 lets
// the tests see whether marks are carried over rate by rate.
const std::vector<uint8_t> kMixed{0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x98, 0x24, 0x30, 0x48, 0x60, 0x6C};

TEST(AssocRequest, RatesFollowTheNetworkAndTheWirelessMode)
{
    {
        AssocWorld w(kMixed, 0);
        ASSERT_EQ(w.Send(), 0u);
        const auto els = w.Elements();
        ASSERT_GE(els.size(), 3u);
        // Twelve rates do not fit the eight of the first element. The four CCK rates go there with
        // 6, 12, 24 and 36 Mb/s; 9, 18, 48 and 54 move to the extended rates element.
        EXPECT_EQ(els[1], (std::vector<uint8_t>{1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x98, 0x30, 0x48}))
            << "basic marks exactly where the network puts them";
        EXPECT_EQ(els[2], (std::vector<uint8_t>{50, 4, 0x12, 0x24, 0x60, 0x6C}));
        EXPECT_EQ(w.Capability() & 0x0400, 0x0400) << "short slot time on an 802.11g network";
        EXPECT_EQ(w.dev.ctx->connState, kStateAssocSent);
    }
    {
        AssocWorld w(kMixed, 0);
        // Mode 1 restricts the station to 802.11b, so the network's OFDM rates are dropped, and
        // with four rates left no second element is needed.
        w.dev.ctx->wirelessMode = 1;
        ASSERT_EQ(w.Send(), 0u);
        const auto els = w.Elements();
        EXPECT_EQ(els[1], (std::vector<uint8_t>{1, 4, 0x82, 0x84, 0x8B, 0x96}));
        EXPECT_EQ(els.size(), 2u) << "no extended rates";
    }
}

TEST(AssocRequest, QosElementsByTheNetworksKind)
{
    const std::vector<uint8_t> wmmInfo{221, 7, 0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00};
    {
        AssocWorld w(kMixed, 2 | 1); // WMM wins over EDCA
        ASSERT_EQ(w.Send(), 0u);
        const auto els = w.Elements();
        EXPECT_EQ(std::count(els.begin(), els.end(), wmmInfo), 1);
        // Even though the network also offers 802.11e QoS, the QoS and delayed Block Ack
        // capability bits stay clear once WMM is used.
        EXPECT_EQ(w.Capability() & 0x4200, 0);
    }
    {
        AssocWorld w(kMixed, 1); // 802.11e QoS without WMM
        ASSERT_EQ(w.Send(), 0u);
        const auto els = w.Elements();
        EXPECT_EQ(w.Capability() & 0x4200, 0x4200);
        // Two QoS capability elements are expected here: one with an empty information byte and
        // one with 0x0F, the qosInfo that AssocWorld stored for the network.
        EXPECT_EQ(std::count(els.begin(), els.end(), std::vector<uint8_t>{46, 1, 0x00}), 1);
        EXPECT_EQ(std::count(els.begin(), els.end(), std::vector<uint8_t>{46, 1, 0x0F}), 1);
    }
    {
        AssocWorld w(kMixed, 2);
        w.dev.ctx->wmmEnabled = 0;
        ASSERT_EQ(w.Send(), 0u);
        EXPECT_EQ(w.Elements().size(), 3u) << "SSID and rates only";
    }
}

TEST(AssocRequest, WpaFamilyNeedsTheNetworksElement)
{
    {
        AssocWorld w(kMixed, 0, 0x0431);
        w.dev.ctx->authMode = kAuthWpa2Psk;
        w.dev.ctx->encryptionStatus = kStatusAes;
        // The refusal sends nothing and keeps the state at authenticated, which is why the same
        // world can send successfully a few lines down.
        EXPECT_EQ(w.Send(), 3u) << "no RSN element stored for the network";
        EXPECT_TRUE(w.dev.Events("probe").empty());
        EXPECT_EQ(w.dev.ctx->connState, kStateAuthenticated);
        w.dev.ctx->wpsInProgress = 1;
        EXPECT_EQ(w.Send(), 0u) << "a WPS exchange goes on without it";
    }
    {
        AssocWorld w(kMixed, 0, 0x0431);
        StaContext* c = w.dev.ctx.get();
        c->authMode = kAuthWpa2Psk;
        c->encryptionStatus = kStatusAes;
        const auto rsn = Rsn(4, {4}, 2);
        // Both the bytes and their length are put into the slot; in the first block neither is
        // set, and there the request is refused.
        std::copy(rsn.begin(), rsn.end(), c->slots[0].rsn);
        c->slots[0].rsnLength = static_cast<uint16_t>(rsn.size());
        ASSERT_EQ(w.Send(), 0u);
        const auto els = w.Elements();
        ASSERT_GE(els.size(), 4u);
        // Elements 0 to 2 are the SSID and the two rate elements, so the security element comes
        // fourth. Its 24 bytes are two more than the stored 22 because of the PMKID count.
        EXPECT_EQ(els[3][0], 48);
        EXPECT_EQ(els[3].size(), 24u);
        EXPECT_EQ(w.Capability() & 0x0010, 0x0010) << "privacy";
    }
}

// An HT element goes out only if the station has HT on and the network's htKind is nonzero. The
// top bit of htKind adds the pre-standard copy, and a vendorFlag of 0 adds the chip maker's
// element, but neither appears without HT.
TEST(AssocRequest, HtElementsWhenBothSidesHaveHt)
{
    struct Case {
        const char* name;
        uint8_t htEnabled, htKind, vendorFlag;
        std::vector<uint8_t> ids; // elements after the rates
    };
    const Case cases[] = {
        {"HT network", 1, 1, 1, {45}},
        {"pre-standard HT network", 1, 0x81, 1, {45, 221}},
        {"HT network with the chip maker's element", 1, 1, 0, {45, 221}},
        {"HT switched off here", 0, 1, 0, {}},
        {"network without HT", 1, 0, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AssocWorld w(kMixed, 0);
        StaContext* c = w.dev.ctx.get();
        c->htEnabled = k.htEnabled;
        c->entries[0].htKind = k.htKind;
        c->entries[0].vendorFlag = k.vendorFlag;
        ASSERT_EQ(w.Send(), 0u);
        const auto els = w.Elements();
        std::vector<uint8_t> ids;
        for (size_t i = 3; i < els.size(); ++i) ids.push_back(els[i][0]);
        EXPECT_EQ(ids, k.ids);
        for (size_t i = 3; i < els.size(); ++i) {
            if (els[i][0] == 45) {
                EXPECT_EQ(els[i].size(), 28u);
                // These two bits of the HT capability field hold the SM power save mode, where 3
                // means disabled.
                EXPECT_EQ(els[i][2] & 0x0C, 0x0C) << "SM power save off";
            }
            // No row sets both the top bit of htKind and a zero vendorFlag. Such a row would have
            // two 221 elements, and each would be held against both expectations here and fail.
            if (els[i][0] == 221 && (k.htKind & 0x80)) {
                // Length 30 is the three OUI bytes, one type byte and the same 26 bytes of HT
                // capabilities that element 45 carries.
                EXPECT_EQ(std::vector<uint8_t>(els[i].begin(), els[i].begin() + 6),
                          (std::vector<uint8_t>{221, 30, 0x00, 0x90, 0x4C, 0x33}));
            }
            if (els[i][0] == 221 && k.vendorFlag == 0) {
                EXPECT_EQ(els[i], (std::vector<uint8_t>{221, 6, kChipOui[0], kChipOui[1], kChipOui[2], 3, 0, 0}));
            }
        }
    }
}

// The refusals are taken one at a time. The state is put back to authenticated before the nodes
// run out, since otherwise the state check would answer 3 and the node shortage would never be
// reached.
TEST(AssocRequest, OnlyWhenAuthenticatedAndForAListedNetwork)
{
    AssocWorld w(kMixed, 0);
    const uint8_t unknown[6] = {0x02, 0x5A, 0, 0, 0, 9};
    EXPECT_EQ(AssocSendRequest(w.dev.ctx.get(), unknown), 4u);
    EXPECT_EQ(AssocSendRequest(w.dev.ctx.get(), nullptr), 4u);
    w.dev.ctx->connState = kStateAuthSent;
    EXPECT_EQ(w.Send(), 3u);
    w.dev.ctx->connState = kStateAuthenticated;
    w.dev.noFreeNodes = true;
    EXPECT_EQ(w.Send(), 1u);
    EXPECT_EQ(w.dev.ctx->connState, kStateAuthenticated) << "no state change without a frame";
}

} // namespace
} // namespace sta

namespace sta {
namespace {

// Every management subtype, cut at every length up to past its fixed
// fields, addressed from the network being joined, in every state of a
// join: nothing is read beyond the frame (the sanitizers watch) and
// nothing is sent in answer to a frame too short to carry its fields.
TEST(MgmtDispatch, ShortAndGarbledFramesAreHandledInEveryState)
{
    // A fixed seed makes every run use the same bytes, so a failing subtype and length can be
    // reproduced.
    std::mt19937 rng(7);
    for (uint16_t state : {kStateIdle, kStateAuthSent, kStateChallengeAnswered, kStateAssocSent, kStateAssociated}) {
        for (uint8_t subtype = 0; subtype < 16; ++subtype) {
            for (size_t length = 0; length <= 60; ++length) {
                AssocWorld w(kMixed, 2);
                StaContext* c = w.dev.ctx.get();
                c->authMode = 1;
                // The network is set both as the join's target and as the current one, so the
                // address checks let the frame through before as well as after association.
                std::memcpy(c->targetBssid, c->list.records[0].macAddress, 6);
                std::memcpy(c->currentBssid, c->list.records[0].macAddress, 6);
                c->connState = state;
                // At least two bytes are allocated because the length field is written even for
                // length 0. The real length is what goes to the dispatcher, and the buffer is no
                // larger from 2 up, so a sanitizer catches any read beyond it.
                std::vector<uint8_t> f(std::max<size_t>(length, 2));
                for (auto& b : f) b = static_cast<uint8_t>(rng());
                // A frame shorter than 32 bytes has no complete header, so it stays random
                // throughout; longer ones get a valid subtype and addresses over a random body.
                if (length >= 32) {
                    f[2] = static_cast<uint8_t>(subtype << 4);
                    std::memcpy(&f[6], c->ownAddress, 6);
                    std::memcpy(&f[12], c->targetBssid, 6);
                    std::memcpy(&f[18], c->targetBssid, 6);
                }
                f[0] = static_cast<uint8_t>(length);
                f[1] = 0;
                StaRxMgmtFrame(c, f.data(), length, 6, -50);
                // 38 is the header area plus the six fixed bytes of an authentication frame.
                // Disassociation (10) and deauthentication (12) carry just a two-byte reason, so
                // they are complete at 34 and are left out of this check.
                if (length < 38 && subtype != 12 && subtype != 10) {
                    EXPECT_TRUE(w.dev.Events("probe").empty()) << int(subtype) << " " << length;
                }
            }
        }
    }
}

} // namespace
} // namespace sta

namespace sta {
namespace {

// An association answer that arrives while no network is current (the
// join's target known, nothing made current) fails the join instead of
// reading the missing network.
TEST(MgmtDispatch, AssociationAnswerWithoutACurrentNetworkFailsTheJoin)
{
    AssocWorld w(kMixed, 0);
    StaContext* c = w.dev.ctx.get();
    const uint8_t* net = c->list.records[0].macAddress;
    std::memcpy(c->targetBssid, net, 6);
    c->connState = kStateAssocSent;
    // AssocWorld has made its network current, so this has to be undone to get a join with a
    // target but no current network.
    c->currentSlot = nullptr;
    std::vector<uint8_t> f(32 + 12, 0);
    f[0] = 12;
    f[2] = 0x10;
    std::memcpy(&f[6], c->ownAddress, 6);
    std::memcpy(&f[12], net, 6);
    std::memcpy(&f[18], net, 6);
    // A fully successful answer: capability 0x0421, status 0, association identifier 1 with its
    // two top bits set, and the rates. The missing network is thus what has to fail the join.
    const uint8_t body[12] = {0x21, 0x04, 0, 0, 0x01, 0xC0, 1, 4, 0x82, 0x84, 0x8B, 0x96};
    std::memcpy(&f[32], body, sizeof body);
    EXPECT_EQ(StaRxMgmtFrame(c, f.data(), f.size(), 6, -50), 3u);
    EXPECT_NE(c->connState, kStateAssociated);
    EXPECT_EQ(c->aid, 0);
    EXPECT_TRUE(w.dev.Events("aid").empty()) << "no association identifier given to the device";
}

// ATIM and action frames reach the dispatcher: an ATIM clears the ATIM
// window, an action frame that no handler takes is dropped and counted, and
// neither touches the connection.
TEST(Mlme, AtimAndActionFramesAreDispatched)
{
    struct Case {
        const char* name;
        // The subtype sits in the upper four bits: 9 is ATIM, 13 action and 4 probe request. The
        // last one is the control row, which must leave both the window and the counter alone.
        uint8_t frameControl;
        uint32_t atimAfter, actionsAfter;
    };
    const Case cases[] = {
        {"ATIM", 0x90, 0, 0},
        {"action", 0xD0, 100, 1},
        {"probe request", 0x40, 100, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AssocWorld w(kMixed, 0);
        StaContext* c = w.dev.ctx.get();
        c->configuration.atimWindow = 100;
        c->connState = kStateAssociated;
        std::vector<uint8_t> f(32 + 4, 0);
        f[0] = static_cast<uint8_t>(f.size());
        f[2] = k.frameControl;
        std::memcpy(&f[6], c->ownAddress, 6);
        f[32] = 3; // Block Ack category, ADDBA request
        // The result is 0 for each row, so a dropped action frame shows only in the counter.
        EXPECT_EQ(StaRxMgmtFrame(c, f.data(), f.size(), 6, -50), 0u);
        EXPECT_EQ(c->configuration.atimWindow, k.atimAfter);
        EXPECT_EQ(c->actionFramesDropped, k.actionsAfter);
        EXPECT_EQ(c->connState, kStateAssociated);
    }
}

TEST(AssocRequest, TheChipMakersElementAskingForAnEchoGoesBackAsItCame)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> stored;
        bool echoed;
    };
    // Byte 9 of the stored element is the one that decides: 1 asks for the echo and 0 does not.
    const std::vector<uint8_t> asks{221, 8, kChipOui[0], kChipOui[1], kChipOui[2], 2, 0, 0, 0, 1};
    std::vector<uint8_t> quiet = asks;
    quiet[9] = 0;
    std::vector<uint8_t> cut(32, 0);
    cut[0] = 221;
    // With its header the element claims 42 bytes but only 32 were kept. Echoing it would read
    // past the kept bytes, so it must be left out even though byte 9 asks for it.
    cut[1] = 40; // longer than what was kept
    cut[9] = 1;
    const Case cases[] = {{"echo asked", asks, true}, {"no echo asked", quiet, false}, {"kept only in part", cut, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AssocWorld w(kMixed, 0);
        StaContext* c = w.dev.ctx.get();
        c->vendorSlots[0].present = 1;
        std::copy(k.stored.begin(), k.stored.end(), c->vendorSlots[0].bytes);
        ASSERT_EQ(w.Send(), 0u);
        const auto els = w.Elements();
        EXPECT_EQ(std::count(els.begin(), els.end(), k.stored), k.echoed ? 1 : 0);
        // SSID and two rate elements make three; an echo adds exactly one.
        EXPECT_EQ(els.size(), k.echoed ? 4u : 3u);
    }
}

// The hooks below capture nothing, so they record into static storage. It outlives each case and
// has to be cleared before every request that is checked.
struct AggregationLog {
    static inline std::vector<std::pair<bool, uint32_t>> calls;
};

TEST(AssocRequest, TheAggregationSwitchesFollowTheCipherAndTheChipMakersElement)
{
    struct Case {
        uint8_t vendorFlag;
        uint32_t encryption;
        bool chip;
    };
    const Case cases[] = {{0, kStatusWep, true}, {1, kStatusTkip, false}, {1, kStatusAes, false}};
    for (const Case& k : cases) {
        AssocWorld w(kMixed, 0);
        StaContext* c = w.dev.ctx.get();
        c->htEnabled = 1;
        c->entries[0].htKind = 1;
        c->entries[0].vendorFlag = k.vendorFlag;
        c->encryptionStatus = k.encryption;
        // The chip flag is expected to be true only for a vendorFlag of 0, and the cipher to be
        // the station's own encryption status, passed through unchanged. One request must make
        // exactly one call.
        c->port.SetAggregation = [](void*, bool chip, uint32_t cipher) { AggregationLog::calls.emplace_back(chip, cipher); };
        AggregationLog::calls.clear();
        ASSERT_EQ(w.Send(), 0u);
        ASSERT_EQ(AggregationLog::calls.size(), 1u);
        EXPECT_EQ(AggregationLog::calls[0], std::make_pair(k.chip, k.encryption));
    }
    // A network without HT leaves the switches as they are.
    AssocWorld w(kMixed, 0);
    w.dev.ctx->htEnabled = 1;
    w.dev.ctx->port.SetAggregation = [](void*, bool chip, uint32_t cipher) {
        AggregationLog::calls.emplace_back(chip, cipher);
    };
    AggregationLog::calls.clear();
    ASSERT_EQ(w.Send(), 0u);
    EXPECT_TRUE(AggregationLog::calls.empty());
}

// Unlike the association request, the rates here come from a fixed set chosen by the network's
// class. A network offering just 0x02 and 0x04, without basic marks, still gets all four CCK rates
// with the marks set.
TEST(ReassocRequest, RatesByTheNetworksClassWithTheirBasicMarks)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> networkRates;
        std::vector<std::vector<uint8_t>> rateElements;
    };
    const Case cases[] = {
        {"mixed 802.11b/g", kMixed,
         {{1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x98, 0x30, 0x48}, {50, 4, 0x12, 0x24, 0x60, 0x6C}}},
        {"OFDM only", {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C},
         {{1, 8, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}}},
        {"half-clocked OFDM", {0x06, 0x09, 0x0C, 0x12},
         {{1, 8, 0x86, 0x09, 0x8C, 0x12, 0x98, 0x24, 0x30, 0x36}}},
        {"CCK only", {0x02, 0x04}, {{1, 4, 0x82, 0x84, 0x8B, 0x96}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The network has the WMM flag, yet the element count below leaves no room for a QoS
        // element in a reassociation request.
        AssocWorld w(k.networkRates, 2, 0x0401);
        StaContext* c = w.dev.ctx.get();
        c->entries[0].vendorFlag = 1; // no chip maker's element
        c->wirelessMode = 1; // not consulted by the reassociation
        c->connState = kStateAssociated; // any state will do
        ASSERT_EQ(AssocSendReassocRequest(c, c->list.records[0].macAddress), 0u);
        const auto sent = w.dev.Events("probe");
        ASSERT_EQ(sent.size(), 1u);
        const auto& f = sent[0].data;
        EXPECT_EQ(f[2], 0x20) << "reassociation request";
        EXPECT_EQ(f[32] | f[33] << 8, 0x0401) << "ESS and short slot time, nothing else";
        EXPECT_EQ(f[34] | f[35] << 8, 10);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 36, f.begin() + 42), std::vector<uint8_t>(6, 0))
            << "no current access point";
        std::vector<std::vector<uint8_t>> els;
        // Starts at 42 rather than 36, because a reassociation request has the six-byte address of
        // the current access point after the capability and listen interval.
        for (size_t p = 42; p + 2 <= f.size() && p + 2 + f[p + 1] <= f.size(); p += 2 + f[p + 1])
            els.emplace_back(f.begin() + static_cast<long>(p), f.begin() + static_cast<long>(p + 2 + f[p + 1]));
        ASSERT_EQ(els.size(), 1 + k.rateElements.size()) << "SSID and rates, no QoS element";
        EXPECT_EQ(els[0], (std::vector<uint8_t>{0, 3, 'n', 'e', 't'}));
        for (size_t i = 0; i < k.rateElements.size(); ++i) EXPECT_EQ(els[1 + i], k.rateElements[i]);
        EXPECT_EQ(c->connState, kStateReassocSent);
        // The whole frame is kept, header area included, so the saved length equals the size sent.
        EXPECT_EQ(c->savedRequestLength, f.size());
    }
}

TEST(ReassocRequest, HtElementsSecurityAndRefusals)
{
    {
        AssocWorld w(kMixed, 0);
        StaContext* c = w.dev.ctx.get();
        c->htEnabled = 1;
        c->entries[0].htKind = 0x81;
        c->entries[0].vendorFlag = 0;
        c->channelToUse = 6;
        c->ht->widthInUse = 4;
        c->ht->extOffsetInUse = 3;
        c->reassocMarker = 1;
        ASSERT_EQ(AssocSendReassocRequest(c, c->list.records[0].macAddress), 0u);
        const auto f = w.dev.Events("probe").back().data;
        std::vector<uint8_t> ids;
        std::vector<uint8_t> info;
        for (size_t p = 42; p + 2 <= f.size() && p + 2 + f[p + 1] <= f.size(); p += 2 + f[p + 1]) {
            ids.push_back(f[p]);
            if (f[p] == 61) info.assign(f.begin() + static_cast<long>(p), f.begin() + static_cast<long>(p + 24));
        }
        // The two 221 elements have different causes: the top bit of htKind 0x81 brings the
        // pre-standard capabilities, and the zero vendorFlag brings the chip maker's element.
        EXPECT_EQ(ids, (std::vector<uint8_t>{0, 1, 50, 45, 61, 221, 221}));
        // The byte 0x07 combines the offset 3 (secondary channel below) with bit 0x04 for the
        // wider channel. The primary channel 6 comes from channelToUse.
        std::vector<uint8_t> want{61, 22, 6, 0x07, 1, 0};
        want.resize(24, 0);
        EXPECT_EQ(info, want) << "primary channel, offset below with 40 MHz";
        EXPECT_EQ(c->htInUse, 1);
        EXPECT_EQ(c->reassocMarker, 1) << "the marker is the fast roam's to keep";
    }
    {
        AssocWorld w(kMixed, 0, 0x0431);
        StaContext* c = w.dev.ctx.get();
        c->authMode = kAuthWpa2Psk;
        c->encryptionStatus = kStatusAes;
        // In an association request this flag would let the frame go without a stored RSN element;
        // here the answer is still 3 until the element is put into the slot.
        c->wpsInProgress = 1; // no exception for the reassociation
        EXPECT_EQ(AssocSendReassocRequest(c, c->list.records[0].macAddress), 3u);
        const auto rsn = Rsn(4, {4}, 2);
        std::copy(rsn.begin(), rsn.end(), c->slots[0].rsn);
        c->slots[0].rsnLength = static_cast<uint16_t>(rsn.size());
        ASSERT_EQ(AssocSendReassocRequest(c, c->list.records[0].macAddress), 0u);
        const auto f = w.dev.Events("probe").back().data;
        EXPECT_EQ(f[32] | f[33] << 8, 0x0431) << "privacy and the network's short preamble";
    }
    {
        AssocWorld w(kMixed, 0);
        const uint8_t unknown[6] = {0x02, 0x5A, 0, 0, 0, 9};
        EXPECT_EQ(AssocSendReassocRequest(w.dev.ctx.get(), unknown), 4u);
        EXPECT_EQ(AssocSendReassocRequest(w.dev.ctx.get(), nullptr), 4u);
        w.dev.noFreeNodes = true;
        EXPECT_EQ(AssocSendReassocRequest(w.dev.ctx.get(), w.dev.ctx->list.records[0].macAddress), 1u);
        // Neither the unlisted address nor the node shortage may move the state, or the station
        // would wait for an answer to a frame that was never sent.
        EXPECT_EQ(w.dev.ctx->connState, kStateAuthenticated);
    }
}

// Each append function returns the position after what it wrote, so getting the same pointer back
// means nothing was added. With HT on the steps are 28, 32 and 24 bytes, and every call starts
// again at the front of the 64-byte buffer.
TEST(AssocRequest, HtElementsWriteNothingWhileHtIsOff)
{
    AssocWorld w(kMixed, 0);
    StaContext* c = w.dev.ctx.get();
    uint8_t buffer[64] = {};
    c->htEnabled = 0;
    EXPECT_EQ(HtAppendCapElement(c, nullptr, buffer), buffer);
    EXPECT_EQ(HtAppendVendorCapElement(c, nullptr, buffer), buffer);
    EXPECT_EQ(HtAppendInfoElement(c, nullptr, buffer), buffer);
    c->htEnabled = 1;
    EXPECT_EQ(HtAppendCapElement(c, nullptr, buffer), buffer + 28);
    EXPECT_EQ(HtAppendVendorCapElement(c, nullptr, buffer), buffer + 32);
    EXPECT_EQ(HtAppendInfoElement(c, nullptr, buffer), buffer + 24);
    c->ht->widthInUse = 2;
    c->ht->extOffsetInUse = 1;
    HtAppendInfoElement(c, nullptr, buffer);
    // Byte 3 follows the id, the length and the primary channel. A width of 2 leaves bit 0x04
    // clear, so only the offset value 1 remains.
    EXPECT_EQ(buffer[3], 0x01) << "offset above, 20 MHz";
}

} // namespace
} // namespace sta
