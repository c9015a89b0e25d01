// The firmware model's access-point side on its own: the BSS parameter block
// it accepts or refuses, the beacons it sends from it, the probe requests it
// answers, and its hook on a booted firmware model.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "firmware.h"
#include "fwairlink.h"
#include "fwbss.h"
#include "fwimage.h"
#include "ksched.h"

namespace zvair {
namespace {

using zvk::Scheduler;

constexpr Mac kApMac{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0xAA}};
constexpr Mac kStaMac{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x01}};

// Gives one element as id, length and body, the form in which the block carries security and a
// beacon ends with it.
Bytes Serialized(const Element& e) { return SerializeElements({e}); }

// The block in the layout the access point sends, written out field by field.
struct Block {
    std::string ssid = "ZvxNet";
    uint8_t bssType = 1;
    uint16_t periodTu = 100;
    uint8_t dtim = 3;
    uint8_t flags = 0;
    uint8_t mode = 2;
    uint8_t band = 0;
    uint8_t dsId = 3;
    uint8_t channel = 6;
    uint16_t capability = 0x0431;
    // Rates count in units of 500 kb/s, so 2 is 1 Mb/s and 22 is 11 Mb/s. A rate listed here goes
    // out in the beacon with bit 0x80 set, provided it is also in rates.
    Bytes basic{2, 4, 11, 22};
    Bytes rates{2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    Bytes security = Serialized(ie::RsnPsk());

    // Starts from zeros, so bytes without a field here and unused rate slots stay 0. Two-byte
    // values go low byte first: a period of 100 becomes 0x64, 0x00. Nothing is range-checked,
    // which lets a test pass bad values on to the parser.
    Bytes Make() const
    {
        Bytes b(kBssParamsSize, 0);
        // The SSID has 32 bytes. One of 33 spills into offset 32, where the BSS type is written
        // next, so only the length at offset 36 still shows it. The copy has to come before the
        // type for that reason.
        std::copy(ssid.begin(), ssid.end(), b.begin());
        b[32] = bssType;
        b[33] = static_cast<uint8_t>(periodTu);
        b[34] = static_cast<uint8_t>(periodTu >> 8);
        b[35] = dtim;
        b[36] = static_cast<uint8_t>(ssid.size());
        b[37] = flags;
        b[38] = mode;
        b[39] = band;
        b[44] = dsId;
        b[45] = 1;
        b[46] = channel;
        b[53] = static_cast<uint8_t>(capability);
        b[54] = static_cast<uint8_t>(capability >> 8);
        std::copy(basic.begin(), basic.end(), b.begin() + 55);
        // Each rate list has 14 bytes, 55 to 68 and 69 to 82, and no count in front of it. A
        // longer list would run into the field behind it.
        std::copy(rates.begin(), rates.end(), b.begin() + 69);
        b[83] = static_cast<uint8_t>(security.size());
        // The copy does not check for room: the elements must fit between offset 84 and the end of
        // the block, and their length in the single byte at 83.
        std::copy(security.begin(), security.end(), b.begin() + 84);
        return b;
    }
};

// Builds a command record: code, total size, then four zero bytes, then the payload. The size
// includes the 8-byte header, so Record(0x1100, Word(1)) is 12 bytes long and says 12 at offset 2.
Bytes Record(uint16_t code, const Bytes& payload)
{
    const uint16_t size = static_cast<uint16_t>(8 + payload.size());
    Bytes r{static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(size),
            static_cast<uint8_t>(size >> 8), 0, 0, 0, 0};
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// Puts a 32-bit argument low byte first, as Get32 in the firmware model reads it.
Bytes Word(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

struct Heard {
    Bytes frame; // without FCS
    RxMeta meta;
};

class Listener : public RadioPort {
public:
    // Checks the FCS of every frame heard and then drops those last four bytes, so that tests can
    // compare the end of a frame with the last element directly.
    void OnAirFrame(const Bytes& frame, const RxMeta& meta) override
    {
        EXPECT_TRUE(FcsValid(frame));
        heard.push_back({Bytes(frame.begin(), frame.end() - 4), meta});
    }
    // Returns copies, so a result stays valid after a test clears heard.
    std::vector<Heard> Of(uint8_t subtype) const
    {
        std::vector<Heard> out;
        for (const auto& h : heard)
            if (IsMgmt(h.frame, subtype)) out.push_back(h);
        return out;
    }
    std::vector<Heard> heard;
};

// The defaults address everyone and name no particular BSS. The sender is kStaMac throughout,
// which is where a response must go. No FCS is added here.
Bytes ProbeRequest(const std::vector<Element>& elements, const Mac& a1 = kBroadcast, const Mac& a3 = kBroadcast)
{
    Bytes f = MgmtHeader(kProbeReq, a1, kStaMac, a3);
    Bytes ies = SerializeElements(elements);
    f.insert(f.end(), ies.begin(), ies.end());
    return f;
}

// Elements start at 36, behind the 24-byte header and the 12 bytes of timestamp, interval and
// capability. That fits beacons and probe responses but not probe requests. The map loses the
// order, and of two elements with one id the later wins; order checks call ParseElements
// themselves.
std::map<uint8_t, Bytes> ElementsOf(const Bytes& frame)
{
    std::map<uint8_t, Bytes> out;
    for (const auto& e : ParseElements(frame, 36)) out[e.id] = e.body;
    return out;
}

class FirmwareBssTest : public ::testing::Test {
protected:
    FirmwareBssTest()
    {
        // Without this hook received frames would not reach the BSS, and no probe request would be
        // answered.
        radio.deliver = [this](const DeviceRxFrame& rx) { bss.OnDeviceFrame(rx); };
        listenerPort = air.Attach(&listener, "listener", 6);
    }
    // The listener is destroyed before the air, being declared after it, so its port must be gone
    // before any member goes.
    ~FirmwareBssTest() override { air.Detach(listenerPort); }

    // The result says whether the BSS took the command as its own, not whether it accepted it: a
    // refused command also gives true and leaves an entry in Errors(). The temporary records live
    // until the call returns.
    bool Command(uint16_t code, const Bytes& payload) { return bss.OnCommand(Record(code, payload).data(), 8 + payload.size()); }
    // Brings the BSS up as a host would: off, parameters, SSID setting, on. Parameters must come
    // before "on", which is refused without them, and the leading "off" makes this a real restart
    // when the BSS already runs.
    void Up(const Block& b = Block())
    {
        Command(0x1100, Word(0));
        Command(0x1101, b.Make());
        // The command's sense is the reverse of the flag: flag bit 0 hides the SSID, while an
        // argument of 1 broadcasts it.
        Command(0x0050, Word(b.flags & 1 ? 0 : 1));
        Command(0x1100, Word(1));
    }
    Heard FirstBeacon()
    {
        // A period of 100 TU is 102,400 us, so 110,000 us holds at least one target time wherever
        // it starts. The first beacon in the whole list is returned, so a caller wanting a new one
        // clears heard beforehand.
        Scheduler::Get().RunFor(110'000);
        auto beacons = listener.Of(kBeacon);
        EXPECT_FALSE(beacons.empty());
        return beacons.empty() ? Heard{} : beacons.front();
    }

    // Declared first because members are built in order: the scheduler must be back in virtual
    // time before the air, radio and BSS are made.
    struct Reset {
        Reset() { Scheduler::Get().Reset(zvk::SchedMode::Virtual); }
    } reset;
    Air air;
    FirmwareRadio radio{air, "ap", kApMac, 1};
    FirmwareBss bss{air, radio};
    Listener listener;
    Air::PortId listenerPort;
};

TEST_F(FirmwareBssTest, MalformedBlocksAreRefusedWithTheirReason)
{
    struct Case {
        const char* name;
        std::function<void(Block&)> change;
        size_t carried; // 0: the whole block
        const char* reason;
        // Runs after Make for errors that Block cannot express, such as a security length that
        // disagrees with the elements present, since Make derives that byte itself.
        std::function<void(Bytes&)> patch = nullptr; // on the bytes made
    };
    const Case cases[] = {
        {"fixed part cut", [](Block&) {}, kBssParamsFixed - 1, "shorter than their fixed part"},
        {"SSID of 33 bytes", [](Block& b) { b.ssid = std::string(33, 'x'); }, 0, "SSID longer"},
        {"independent BSS", [](Block& b) { b.bssType = 2; }, 0, "not infrastructure"},
        {"beacon period 0", [](Block& b) { b.periodTu = 0; }, 0, "beacon period 0"},
        {"DTIM period 0", [](Block& b) { b.dtim = 0; }, 0, "DTIM period 0"},
        {"no DS element", [](Block& b) { b.dsId = 5; }, 0, "no DS parameter set"},
        {"channel 0", [](Block& b) { b.channel = 0; }, 0, "channel 0"},
        {"no rates", [](Block& b) { b.rates.clear(); }, 0, "no operational rates"},
        {"security elements cut by the command", [](Block&) {}, kBssParamsFixed + 10, "beyond the command"},
        {"security element runs past its length",
         [](Block& b) { b.security = {48, 20, 1, 0}; }, 0, "do not parse"},
        {"security length past the block", [](Block&) {}, 0, "longer than the block",
         [](Bytes& block) { block[83] = 217; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        c.change(b);
        Bytes block = b.Make();
        if (c.patch) c.patch(block);
        const size_t carried = c.carried ? c.carried : block.size();
        std::string why;
        EXPECT_FALSE(ParseBssParams(block.data(), carried, &why));
        // Matching the text shows that the intended check refused the block, and not another one
        // that happened to fail first.
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }

    // Only what the command carried counts: a block that ends with its
    // security elements is enough.
    Block good;
    Bytes block = good.Make();
    std::string why;
    auto parsed = ParseBssParams(block.data(), kBssParamsFixed + good.security.size(), &why);
    ASSERT_TRUE(parsed) << why;
    EXPECT_EQ(parsed->ssid, "ZvxNet");
    EXPECT_EQ(parsed->channel, 6);
    EXPECT_EQ(parsed->security, good.security);
}

TEST_F(FirmwareBssTest, RefusedCommandsLeaveTheRunningBssAsItWas)
{
    // The block goes up complete and beacons flow first, so that a refused command has something
    // to damage.
    Up();
    Scheduler::Get().RunFor(500'000);
    const size_t before = bss.BeaconsSent();
    ASSERT_GT(before, 0u);

    // A record whose size field claims the whole block but which carried
    // only 100 bytes: never read past them.
    Bytes record = Record(0x1101, Block{.ssid = "Other"}.Make());
    EXPECT_TRUE(bss.OnCommand(record.data(), 100));
    // Argument-less commands.
    EXPECT_TRUE(Command(0x1100, {}));
    EXPECT_TRUE(Command(0x0050, {}));
    EXPECT_TRUE(Command(0x1121, Word(0)));
    // One error each: the block cut at 100 bytes, the two commands without an argument, and the
    // move to channel 0.
    EXPECT_EQ(bss.Errors().size(), 4u);
    EXPECT_FALSE(Command(0x0202, Bytes(6, 2))) << "not the BSS's command";

    Scheduler::Get().RunFor(500'000);
    EXPECT_GT(bss.BeaconsSent(), before);
    // Neither the SSID "Other" from the cut block nor any part of it may have replaced the running
    // parameters; the last beacon below must agree.
    EXPECT_EQ(bss.Params()->ssid, "ZvxNet");
    auto last = listener.Of(kBeacon).back();
    EXPECT_EQ(ElementsOf(last.frame)[0], Bytes({'Z', 'v', 'x', 'N', 'e', 't'}));

    // The BSS does not come up without parameters.
    FirmwareRadio radio2(air, "ap2", kApMac, 1);
    FirmwareBss fresh(air, radio2);
    const Bytes on = Record(0x1100, Word(1));
    fresh.OnCommand(on.data(), on.size());
    EXPECT_FALSE(fresh.Running());
    ASSERT_EQ(fresh.Errors().size(), 1u);
    EXPECT_NE(fresh.Errors()[0].find("without parameters"), std::string::npos);
}

TEST_F(FirmwareBssTest, BeaconsFollowTheBlockAtEachTargetTime)
{
    Block b;
    b.flags = 0x02; // ERP
    b.security = Serialized(ie::RsnPsk());
    const Bytes wpa = Serialized(ie::WpaPsk());
    b.security.insert(b.security.end(), wpa.begin(), wpa.end());
    Up(b);
    Command(0x010F, Word(0x03)); // non-ERP present, use protection
    EXPECT_EQ(radio.Channel(), 6) << "the radio follows the block's channel";
    // One second covers the target times from 102,400 to 921,600 us, nine of them, besides one at
    // the very start.
    Scheduler::Get().RunFor(1'000'000);

    auto beacons = listener.Of(kBeacon);
    ASSERT_GE(beacons.size(), 9u);
    for (size_t i = 0; i < beacons.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& f = beacons[i].frame;
        // Target times are multiples of the period on the air's own clock, not counted from the
        // moment the BSS came up.
        EXPECT_EQ(beacons[i].meta.startUs % 102'400, 0u) << "a target beacon transmission time";
        EXPECT_EQ(beacons[i].meta.channel, 6);
        EXPECT_EQ(Addr(f, 1), kBroadcast);
        EXPECT_EQ(Addr(f, 2), kApMac);
        EXPECT_EQ(Addr(f, 3), kApMac);
        uint64_t tsf = 0;
        // The timestamp is eight bytes from offset 24, low byte first, so the loop shifts them in
        // from the last to the first.
        for (int k = 7; k >= 0; --k) tsf = tsf << 8 | f[24 + k];
        EXPECT_EQ(tsf, beacons[i].meta.startUs);
        EXPECT_EQ(f[32] | f[33] << 8, 100);
        EXPECT_EQ(f[34] | f[35] << 8, 0x0431);
        auto els = ElementsOf(f);
        // TIM: DTIM count, period 3, no traffic.
        const uint8_t count = static_cast<uint8_t>((3 - beacons[i].meta.startUs / 102'400 % 3) % 3);
        // The DTIM count runs down to 0 at each third target time and follows from the clock:
        // times 0, 1, 2, 3 give 0, 2, 1, 0.
        EXPECT_EQ(els[5], Bytes({count, 3, 0, 0}));
    }
    const Bytes& f = beacons[0].frame;
    auto els = ElementsOf(f);
    EXPECT_EQ(els[0], Bytes({'Z', 'v', 'x', 'N', 'e', 't'}));
    // Eight rates fit in element 1 and the other four move to element 50. Basic rates have 0x80
    // added: 2 becomes 0x82, 11 becomes 0x8B and 22 becomes 0x96, while 12 is not basic and stays
    // as it is.
    EXPECT_EQ(els[1], Bytes({0x82, 0x84, 0x8B, 0x96, 12, 18, 24, 36}));
    EXPECT_EQ(els[50], Bytes({48, 72, 96, 108}));
    EXPECT_EQ(els[3], Bytes({6}));
    EXPECT_EQ(els[42], Bytes({0x03}));
    // The security elements close the frame exactly as given.
    ASSERT_GE(f.size(), b.security.size());
    EXPECT_EQ(Bytes(f.end() - static_cast<long>(b.security.size()), f.end()), b.security);
    std::vector<uint8_t> order;
    for (const auto& e : ParseElements(f, 36)) order.push_back(e.id);
    // Ids do not simply ascend: 48 comes after 50 because the security elements are appended last,
    // in the order the block gave them.
    EXPECT_EQ(order, (std::vector<uint8_t>{0, 1, 3, 5, 42, 50, 48, 221}));

    // A restart begins without protection until the host says otherwise.
    Up(b);
    // The 0x03 set earlier must be gone after the restart. BuildBeacon is called directly, so no
    // target time has to pass.
    EXPECT_EQ(ElementsOf(bss.BuildBeacon())[42], Bytes({0x00}));
    Command(0x010F, Word(0x04));
    EXPECT_EQ(ElementsOf(bss.BuildBeacon())[42], Bytes({0x04}));
}

TEST_F(FirmwareBssTest, ElementsDependOnBandRatesAndFlags)
{
    struct Case {
        const char* name;
        std::function<void(Block&)> change;
        std::vector<uint8_t> order;
        Bytes rates;
    };
    const Case cases[] = {
        {"11b: four rates, no ERP, WPA",
         [](Block& b) {
             b.mode = 0;
             b.rates = {2, 4, 11, 22};
             b.security = Serialized(ie::WpaPsk());
         },
         {0, 1, 3, 5, 221}, {0x82, 0x84, 0x8B, 0x96}},
        {"5 GHz: no ERP even when flagged, open",
         [](Block& b) {
             // Eight rates just fill element 1, so there is no element 50. Basic 12, 24 and 48
             // become 0x8C, 0x98 and 0xB0; the other five stay plain, for example 18 as 0x12.
             b.band = 1;
             b.channel = 36;
             b.flags = 0x02;
             b.basic = {12, 24, 48};
             b.rates = {12, 18, 24, 36, 48, 72, 96, 108};
             b.security.clear();
         },
         {0, 1, 3, 5}, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}},
        {"a rate with no code is left out",
         [](Block& b) {
             // 144 vanishes from the beacon, yet the block as a whole is still accepted.
             b.rates = {2, 4, 11, 22, 144};
             b.security.clear();
         },
         {0, 1, 3, 5}, {0x82, 0x84, 0x8B, 0x96}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        c.change(b);
        // The BSS is never switched on here: loading a block is enough for BuildBeacon. One BSS
        // serves all cases, so an error from an earlier case would also stop the loop.
        ASSERT_TRUE(Command(0x1101, b.Make()));
        ASSERT_TRUE(bss.Errors().empty()) << bss.Errors()[0];
        const Bytes f = bss.BuildBeacon();
        std::vector<uint8_t> order;
        for (const auto& e : ParseElements(f, 36)) order.push_back(e.id);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(ElementsOf(f)[1], c.rates);
        EXPECT_EQ(ElementsOf(f)[3], Bytes({b.channel}));
    }
}

TEST_F(FirmwareBssTest, ProbeRequestsAreAnsweredForThisBssOnly)
{
    const Mac other{{0x02, 0x33, 0x33, 0x33, 0x33, 0x33}};
    struct Case {
        const char* name;
        bool hidden;
        Bytes probe;
        bool answered;
    };
    // Two rates are enough, as the cases turn on SSID, addresses and channel. "ZvxNe" is a prefix
    // of the real SSID and must not match, so the length counts too.
    const Element rates = ie::Rates({0x82, 0x84});
    const Case cases[] = {
        {"wildcard", false, ProbeRequest({ie::Ssid(""), rates}), true},
        {"own SSID", false, ProbeRequest({ie::Ssid("ZvxNet"), rates}), true},
        {"own SSID to own address", false, ProbeRequest({ie::Ssid("ZvxNet")}, kApMac, kApMac), true},
        {"other SSID", false, ProbeRequest({ie::Ssid("ZvxNe"), rates}), false},
        {"other BSSID", false, ProbeRequest({ie::Ssid("")}, kBroadcast, other), false},
        {"same channel named", false, ProbeRequest({ie::Ssid(""), rates, ie::Ds(6)}), true},
        {"other channel named", false, ProbeRequest({ie::Ssid(""), rates, ie::Ds(1)}), false},
        {"no SSID element", false, ProbeRequest({rates}), false},
        {"hidden, wildcard", true, ProbeRequest({ie::Ssid(""), rates}), false},
        {"hidden, own SSID", true, ProbeRequest({ie::Ssid("ZvxNet"), rates}), true},
    };
    Listener sta;
    const auto staPort = air.Attach(&sta, "sta", 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        b.flags = c.hidden ? 1 : 0;
        Up(b);
        // Each case starts from an empty list, so the exact count below sees responses to its own
        // probe alone. Beacons may arrive as well, but Of filters them out.
        sta.heard.clear();
        air.Transmit(staPort, c.probe);
        Scheduler::Get().RunFor(5'000);
        auto responses = sta.Of(kProbeResp);
        ASSERT_EQ(responses.size(), c.answered ? 1u : 0u);
        if (!c.answered) continue;
        const Bytes& f = responses[0].frame;
        EXPECT_EQ(Addr(f, 1), kStaMac);
        EXPECT_EQ(Addr(f, 3), kApMac);
        auto els = ElementsOf(f);
        EXPECT_EQ(els[0], Bytes({'Z', 'v', 'x', 'N', 'e', 't'})) << "the SSID even when hidden";
        // Uses count because operator[] would insert an empty body for a missing id and hide the
        // difference.
        EXPECT_EQ(els.count(5), 0u) << "no TIM in a probe response";
        EXPECT_EQ(Bytes(f.end() - static_cast<long>(b.security.size()), f.end()), b.security);
    }
    // Truncated requests: nothing answered, nothing broken.
    Up();
    sta.heard.clear();
    Bytes cut = ProbeRequest({ie::Ssid("ZvxNet")});
    // The SSID element still claims six bytes but only three remain, so it runs past the end of
    // the frame. The request after it is a bare header with no elements at all.
    cut.resize(cut.size() - 3);
    air.Transmit(staPort, cut);
    air.Transmit(staPort, MgmtHeader(kProbeReq, kBroadcast, kStaMac, kBroadcast));
    Scheduler::Get().RunFor(5'000);
    EXPECT_TRUE(sta.Of(kProbeResp).empty());
    air.Detach(staPort);
}

TEST_F(FirmwareBssTest, HiddenSsidFollowsTheBroadcastSetting)
{
    Block b;
    b.flags = 0x01;
    Up(b);
    // Up sends the SSID setting to match the flag, so the block and the command agree here.
    EXPECT_TRUE(bss.SsidHidden());
    EXPECT_EQ(ElementsOf(FirstBeacon().frame)[0], Bytes{}) << "an empty SSID element";

    // The setting changes on its own, without a restart.
    listener.heard.clear();
    Command(0x0050, Word(1));
    EXPECT_EQ(ElementsOf(FirstBeacon().frame)[0], Bytes({'Z', 'v', 'x', 'N', 'e', 't'}));
    listener.heard.clear();
    // Both directions are checked while the BSS runs, each on a beacon sent after the list was
    // cleared.
    Command(0x0050, Word(0));
    EXPECT_EQ(ElementsOf(FirstBeacon().frame)[0], Bytes{});
}

TEST_F(FirmwareBssTest, BeaconingStopsRestartsMovesAndPausesOffChannel)
{
    Up();
    Scheduler::Get().RunFor(1'000'000);
    // Target times 0, 102,400 and so on up to 921,600 us make ten in the first second.
    EXPECT_EQ(bss.BeaconsSent(), 10u);

    Command(0x1100, Word(0));
    EXPECT_FALSE(bss.Running());
    Scheduler::Get().RunFor(1'000'000);
    EXPECT_EQ(bss.BeaconsSent(), 10u) << "silent while off";

    Up();
    Scheduler::Get().RunFor(1'000'000);
    // The clock stands at 2 s by now. Target times 20 to 29, from 2,048,000 to 2,969,600 us, fall
    // in this second, ten more.
    EXPECT_EQ(bss.BeaconsSent(), 20u);

    // A new channel for the running BSS.
    Command(0x1121, Word(11));
    EXPECT_EQ(radio.Channel(), 11);
    // The listener has to move too, or it would not hear the BSS on its new channel.
    air.SetChannel(listenerPort, 11);
    listener.heard.clear();
    EXPECT_EQ(ElementsOf(FirstBeacon().frame)[3], Bytes({11}));

    // Away on a scan: no beacons; home again: beacons.
    Command(0x1100, Word(1)); // a second "on" changes nothing
    const size_t before = bss.BeaconsSent();
    EXPECT_TRUE(radio.OnCommand(Record(0x0107, Word(0)).data(), 12));
    // The third payload byte is the channel, here 1. These commands go straight to the radio, so
    // the BSS must notice by itself that the radio has left channel 11.
    const Bytes tune = Record(0x010A, {1, 0, 1, 0, 0, 0, 0});
    radio.OnCommand(tune.data(), tune.size());
    Scheduler::Get().RunFor(500'000);
    EXPECT_EQ(bss.BeaconsSent(), before);
    const Bytes home = Record(0x0108, Bytes(10, 0));
    radio.OnCommand(home.data(), home.size());
    EXPECT_EQ(radio.Channel(), 11);
    Scheduler::Get().RunFor(500'000);
    // Half a second holds four or five periods of 102.4 ms, by where it starts, hence at least
    // four.
    EXPECT_GE(bss.BeaconsSent(), before + 4);
}

// ------------------------------------------------ on a booted firmware model

Bytes DownloadTransfer(const Bytes& image, size_t& at, uint32_t seq)
{
    auto get32 = [&](size_t o) {
        // The top byte is widened to unsigned first, since shifting a value of 128 or more by 24
        // would overflow an int.
        return image[o] | image[o + 1] << 8 | image[o + 2] << 16 | uint32_t(image[o + 3]) << 24;
    };
    const uint32_t len = get32(at + 8);
    Bytes t(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + 16));
    // The image has 16 header bytes in front of each block's data; a transfer has 20, with the
    // sequence word between header and data. Firmware::OnDownload reads it at offset 16.
    for (int i = 0; i < 4; ++i) t.push_back(static_cast<uint8_t>(seq >> (8 * i)));
    t.insert(t.end(), image.begin() + static_cast<long>(at + 16), image.begin() + static_cast<long>(at + 16 + len));
    // Steps to the next block, so calls must be made one after another with seq counting up from
    // 0.
    at += 16 + len;
    return t;
}

Bytes HostCommand(uint16_t code, uint16_t seq, const Bytes& payload)
{
    const Bytes r = Record(code, payload);
    // The 12-byte transfer header repeats the record's size at offset 10, and Firmware::OnCommand
    // refuses the transfer if the two differ. A 4-byte payload gives a record of 12 and a transfer
    // of 24 bytes.
    Bytes t{'W', 'B', 'C', 'M', 0, 0, 0, 0, 0x80, 0, r[2], r[3]};
    t.insert(t.end(), r.begin(), r.end());
    // Offset 16 is the record's own offset 4, its sequence number; only the low byte is filled, so
    // seq should stay below 256.
    t[16] = static_cast<uint8_t>(seq);
    return t;
}

TEST(FirmwareBssLinkTest, TheFirmwareModelBeaconsAfterTheHostsCommandsAndUnhooksCleanly)
{
    Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    Air air;
    Listener listener;
    const auto port = air.Attach(&listener, "listener", 6);
    zvsim::UsbDevice device;
    zvsim::Firmware firmware(device);
    // Set before the download, because the firmware copies mac to currentMac at the moment it
    // boots.
    firmware.mac = kApMac;
    FirmwareAirLink link(firmware, device, air, "ap");
    {
        // The inner scope ends the BSS link while firmware, device and air link live on, so the
        // part after it can test them without the hook.
        FirmwareBssLink bssLink(firmware, link, air);
        const Bytes image = zvsim::FwBuildImage({{0x1000, Bytes(40, 7)}});
        size_t at = 0;
        device.onOut(DownloadTransfer(image, at, 0));
        device.onOut(DownloadTransfer(image, at, 1));
        // Lets the two download acknowledgements go out. They stay queued and are the 2 in the
        // count of six further down.
        Scheduler::Get().RunUntilIdle();
        ASSERT_TRUE(firmware.booted);

        uint16_t seq = 1;
        device.onOut(HostCommand(0x1100, seq++, Word(0)));
        device.onOut(HostCommand(0x1101, seq++, Block().Make()));
        device.onOut(HostCommand(0x0050, seq++, Word(1)));
        device.onOut(HostCommand(0x1100, seq++, Word(1)));
        Scheduler::Get().RunFor(1'000'000);
        EXPECT_TRUE(firmware.protocolErrors.empty());
        EXPECT_TRUE(bssLink.Bss().Errors().empty());
        EXPECT_EQ(link.Radio().Channel(), 6);
        // One second holds nine or ten target times, by where it starts.
        EXPECT_GE(listener.Of(kBeacon).size(), 9u);
        // Every beacon the BSS counted was really heard, so the listener missed none.
        EXPECT_EQ(listener.Of(kBeacon).size(), bssLink.Bss().BeaconsSent());
        // The replies still come: four commands, four answers.
        EXPECT_EQ(device.TakeQueuedIn().size(), 4u + 2u);

        // A probe request is answered on the air and still reaches the host.
        air.Transmit(port, ProbeRequest({ie::Ssid("")}));
        Scheduler::Get().RunFor(5'000);
        EXPECT_EQ(listener.Of(kProbeResp).size(), 1u);
        EXPECT_EQ(device.TakeQueuedIn().size(), 1u) << "one DXRM transfer";
    }
    // Unhooked: the air link alone again, tuning and receiving as before.
    device.onOut(HostCommand(0x010A, 9, {1, 0, 11, 0, 0, 0, 0}));
    Scheduler::Get().RunFor(10'000);
    EXPECT_EQ(link.Radio().Channel(), 11);
    // The listener's port sends the next probe and must share the radio's new channel for the
    // radio to receive it.
    air.SetChannel(port, 11);
    // Empties the queue, which holds the reply to the tuning command, so that the next count
    // covers only the received frame.
    device.TakeQueuedIn();
    air.Transmit(port, ProbeRequest({ie::Ssid("")}));
    Scheduler::Get().RunFor(5'000);
    EXPECT_EQ(device.TakeQueuedIn().size(), 1u);
    air.Detach(port);
}

} // namespace
} // namespace zvair
