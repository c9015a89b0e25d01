// The CCKM hand-off on a recording port: an association to a network that
// offers CCKM only, with the switch on and a previous access point known,
// waits for the supplicant; its element sends a reassociation request that
// names the previous access point and carries the element; silence for
// 500 ms sends the plain association request instead.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>

#include "staccx.h"
#include "stamac.h"
#include "stamlme.h"
#include "stascan.h"
#include "sta_test_util.h"

namespace {

using namespace sta;
using namespace sta::test;

// Keeps what the station asks of its port, in order, so tests can look at frames, timers, events
// and statuses afterwards. No timer runs here: a test calls the time-out itself.
struct Recorder : QuietDevice {
    std::vector<Bytes> frames;
    std::vector<std::pair<StaTimerId, uint32_t>> armed;
    std::vector<StaTimerId> cancelled;
    std::vector<uint32_t> events;
    std::vector<Bytes> statuses;
};

// Sets up the moment before an association request: the target network is in the table and
// current, the switch is on, a previous access point is known and the station is authenticated. A
// test that wants another path changes one of these afterwards.
struct Fixture {
    Fixture()
    {
        ctx = MakeContext(&rec);
        StaPort& p = ctx->port;
        // The port holds plain function pointers, so the lambdas capture nothing and reach the
        // recorder through the device pointer they are handed.
        p.SendMgmtFrame = [](void* d, const uint8_t* f, size_t n) {
            static_cast<Recorder*>(d)->frames.emplace_back(f, f + n);
            return true;
        };
        p.ArmTimer = [](void* d, StaContext*, StaTimerId id, uint32_t ms) {
            static_cast<Recorder*>(d)->armed.emplace_back(id, ms);
        };
        p.CancelTimer = [](void* d, StaContext*, StaTimerId id) { static_cast<Recorder*>(d)->cancelled.push_back(id); };
        p.PostEventData = [](void* d, uint32_t code, const void*, uint32_t) {
            static_cast<Recorder*>(d)->events.push_back(code);
        };
        p.IndicateStatus = [](void* d, const void* b, uint32_t n) {
            static_cast<Recorder*>(d)->statuses.emplace_back(static_cast<const uint8_t*>(b),
                                                              static_cast<const uint8_t*>(b) + n);
        };
        const uint8_t own[6] = {0x02, 0x5A, 0x1B, 0x40, 0x00, 0x01};
        std::memcpy(ctx->ownAddress, own, 6);
        // The network: WPA with TKIP and CCKM as its only key management.
        Frame f;
        std::memcpy(f.bssid, kTarget, 6);
        f.capability = 0x0011;
        f.elements = {Ssid("corp"), El(1, {0x82, 0x84, 0x8B, 0x96}), El(3, {6}),
                      El(221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50,
                               0xF2, 0x02, 0x01, 0x00, 0x00, 0x40, 0x96, 0x00})};
        ctx->ccx.allowed = 1;
        // Word 0 holds the switches; the value 4 asks for CCKM, and writing 0 turns the feature
        // off again.
        CcxSetWord(ctx.get(), 0, 4); // CCKM asked for
        ctx->connState = kStateAssociated;
        Hear(ctx.get(), f.Build());
        // The slot exists only after the frame was heard. Applying the elements comes next, since
        // the tests expect the slot to be marked for CCKM by then.
        slot = BssFindEntry(ctx.get(), kTarget, 0);
        CcxApplyBssElements(ctx.get(), slot);
        ctx->authMode = kAuthWpa;
        ctx->encryptionStatus = kStatusTkip;
        ctx->requestedSsid.length = 4;
        std::memcpy(ctx->requestedSsid.ssid, "corp", 4);
        ctx->currentSsid = ctx->requestedSsid;
        // The hand-off needs an access point to come from; its address is what the reassociation
        // request must name.
        ctx->ccx.previousAp.channel = 1;
        std::memcpy(ctx->ccx.previousAp.address, kPrevious, 6);
        // Back from associated, because the association request is sent from the authenticated
        // state.
        ctx->connState = kStateAuthenticated;
        BssMakeCurrent(ctx.get(), slot);
    }
    static constexpr uint8_t kTarget[6] = {0x02, 0xCC, 0, 0, 0, 9};
    static constexpr uint8_t kPrevious[6] = {0x02, 0xCC, 0, 0, 0, 1};
    // Declared before the context that reports to it, so it outlives the context.
    Recorder rec;
    std::unique_ptr<StaContext> ctx;
    // Points into the context's table and is not owned.
    BssSlot* slot = nullptr;
};

// The form in which the supplicant answers: 8 bytes of head with the kind at 0 and the element
// length at 4, then the element. Only the low byte of each is filled, which is enough for elements
// up to 255 bytes.
Bytes Record(uint32_t kind, const Bytes& element)
{
    Bytes r(8, 0);
    r[0] = static_cast<uint8_t>(kind);
    r[4] = static_cast<uint8_t>(element.size());
    r.insert(r.end(), element.begin(), element.end());
    return r;
}

TEST(Cckm, NetworkOfferingCckmWaitsForTheSupplicantThenReassociates)
{
    Fixture f;
    ASSERT_NE(f.slot, nullptr);
    ASSERT_EQ(f.slot->cckm, 1);
    // A zero result means the request was accepted; at this point the frame itself is still held
    // back.
    EXPECT_EQ(AssocSendRequest(f.ctx.get(), Fixture::kTarget), 0u);
    EXPECT_TRUE(f.rec.frames.empty()) << "nothing goes out while the supplicant is asked";
    EXPECT_EQ(f.ctx->ccx.cckmState, 1u);
    ASSERT_EQ(f.rec.events, std::vector<uint32_t>{136});
    ASSERT_EQ(f.rec.statuses.size(), 1u);
    // The status tells the supplicant which network is meant: 12 bytes followed by the 6 of the
    // BSSID.
    EXPECT_EQ(f.rec.statuses[0].size(), 18u);
    EXPECT_EQ(Bytes(f.rec.statuses[0].begin() + 12, f.rec.statuses[0].end()),
              Bytes(Fixture::kTarget, Fixture::kTarget + 6));
    ASSERT_FALSE(f.rec.armed.empty());
    EXPECT_EQ(f.rec.armed.back(), std::make_pair(StaTimerId::Cckm, 500u));

    const Bytes element{156, 4, 0xDE, 0xAD, 0xBE, 0xEF};
    const Bytes record = Record(1, element);
    CckmOnSupplicantElement(f.ctx.get(), record.data(), record.size());
    ASSERT_EQ(f.rec.frames.size(), 1u);
    const Bytes& r = f.rec.frames[0];
    // Byte 2 holds the frame control; subtype 2 in the upper four bits gives 0x20.
    EXPECT_EQ(r[2], 0x20) << "a reassociation request";
    // The 32-byte header, capability and listen interval (2 bytes each) put the previous access
    // point's address at 36.
    EXPECT_EQ(Bytes(r.begin() + 36, r.begin() + 42), Bytes(Fixture::kPrevious, Fixture::kPrevious + 6));
    // The supplicant's element follows the rates, ahead of the security element.
    const auto at = std::search(r.begin(), r.end(), element.begin(), element.end());
    ASSERT_NE(at, r.end()) << "the supplicant's element is carried";
    const auto wpa = std::find(at + static_cast<long>(element.size()), r.end(), uint8_t{221});
    EXPECT_NE(wpa, r.end()) << "the WPA element comes after it";
    EXPECT_EQ(f.ctx->connState, kStateReassocSent);
    EXPECT_EQ(f.ctx->ccx.cckmState, 2u);
}

TEST(Cckm, SilentSupplicantGivesThePlainAssociation)
{
    Fixture f;
    ASSERT_EQ(AssocSendRequest(f.ctx.get(), Fixture::kTarget), 0u);
    // Called by hand in place of the 500 ms timer.
    CckmTimeout(f.ctx.get());
    ASSERT_EQ(f.rec.frames.size(), 1u);
    EXPECT_EQ(f.rec.frames[0][2], 0x00) << "an association request";
    EXPECT_EQ(f.ctx->connState, kStateAssocSent);
    // A late answer changes nothing.
    const Bytes record = Record(1, {156, 2, 1, 2});
    // The wait ended with the time-out, so this sound element must not send a second request.
    CckmOnSupplicantElement(f.ctx.get(), record.data(), record.size());
    EXPECT_EQ(f.rec.frames.size(), 1u);
}

TEST(Cckm, ElementsThatDoNotFitAreRefused)
{
    struct Case {
        const char* what;
        Bytes record;
        size_t frames;
    } const cases[] = {
        {"longer than its room", Record(1, Bytes(129, 7)), 0},
        {"shorter than it says", [] { Bytes r = Record(1, Bytes(10, 7)); r.resize(12); return r; }(), 0},
        {"another kind: plain association", Record(2, {}), 1},
    };
    for (const Case& c : cases) {
        // A new fixture for each record, because an answer or a time-out ends the wait for good.
        Fixture f;
        ASSERT_EQ(AssocSendRequest(f.ctx.get(), Fixture::kTarget), 0u);
        CckmOnSupplicantElement(f.ctx.get(), c.record.data(), c.record.size());
        EXPECT_EQ(f.rec.frames.size(), c.frames) << c.what;
        if (c.frames) {
            EXPECT_EQ(f.rec.frames[0][2], 0x00) << c.what;
            continue;
        }
        // A refused element is no answer: the wait and its timer go on, and
        // the time-out gives the plain association.
        EXPECT_EQ(std::count(f.rec.cancelled.begin(), f.rec.cancelled.end(), StaTimerId::Cckm), 0) << c.what;
        EXPECT_EQ(f.ctx->ccx.cckmState, 1u) << c.what;
        CckmTimeout(f.ctx.get());
        ASSERT_EQ(f.rec.frames.size(), 1u) << c.what;
        EXPECT_EQ(f.rec.frames[0][2], 0x00) << c.what;
    }
}

TEST(Cckm, SwitchOffAssociatesAtOnce)
{
    Fixture f;
    // The network still offers CCKM and the previous access point is still known, so the switch
    // alone makes the difference.
    CcxSetWord(f.ctx.get(), 0, 0);
    EXPECT_FALSE(f.ctx->ccx.on);
    EXPECT_EQ(AssocSendRequest(f.ctx.get(), Fixture::kTarget), 0u);
    ASSERT_EQ(f.rec.frames.size(), 1u);
    EXPECT_EQ(f.rec.frames[0][2], 0x00);
}

} // namespace

namespace {

// The failed-AP list: one record per BSSID, reports only while associated,
// 80-byte frames (84 with the WEP IV room), each record freed once sent.
TEST(CcxFailedAp, RecordsAreKeptOnceAndSentOnce)
{
    Fixture f;
    f.ctx->encryptionStatus = kStatusWep;
    std::memcpy(f.ctx->currentBssid, Fixture::kTarget, 6);
    CcxRecordFailedAp(f.ctx.get(), 1);
    // The same BSSID again with another reason. It must not take a second record, and the first
    // reason is the one reported below.
    CcxRecordFailedAp(f.ctx.get(), 2);
    f.ctx->currentBssid[5] = 0x0A;
    CcxRecordFailedAp(f.ctx.get(), 3);
    size_t used = 0;
    // A reason of zero marks a free record.
    for (const auto& r : f.ctx->ccx.failed) used += r.reason != 0;
    EXPECT_EQ(used, 2u);
    f.ctx->connState = kStateAuthenticated;
    CcxSendFailedApReports(f.ctx.get());
    EXPECT_TRUE(f.rec.frames.empty()) << "only while associated";
    f.ctx->connState = kStateAssociated;
    CcxSendFailedApReports(f.ctx.get());
    ASSERT_EQ(f.rec.frames.size(), 2u);
    const Bytes& r = f.rec.frames[0];
    // 80 bytes and the 4 of the WEP IV, which this fixture gets by switching to WEP above.
    EXPECT_EQ(r.size(), 84u);
    EXPECT_EQ(r[3], 0x41) << "to the distribution system, protected";
    // The payload starts at 36, after the 32-byte header and the IV; 8 bytes of LLC and SNAP come
    // first, then the IAPP length, so the type is at 10.
    EXPECT_EQ(r[36 + 10], 0x40) << "IAPP type";
    EXPECT_EQ(r[36 + 11], 0x8E);
    EXPECT_EQ(r[36 + 25], 1) << "the first record's reason";
    EXPECT_EQ(Bytes(r.begin() + 36 + 26, r.begin() + 36 + 32), Bytes(Fixture::kTarget, Fixture::kTarget + 6));
    CcxSendFailedApReports(f.ctx.get());
    EXPECT_EQ(f.rec.frames.size(), 2u) << "sent records are freed";
}

// The AP report names the previous access point, its channel and SSID.
TEST(CcxApReport, FrameNamesThePreviousAccessPoint)
{
    Fixture f;
    f.ctx->ccx.previousAp.ssidLength = 4;
    std::memcpy(f.ctx->ccx.previousAp.ssid, "corp", 4);
    f.ctx->ccx.previousAp.channel = 11;
    f.ctx->lostApSeconds = 7;
    uint8_t frame[32 + 44 + 32];
    const size_t n = CcxBuildApReport(f.ctx.get(), frame);
    // 32 bytes of header, 8 of LLC and SNAP and 40 of IAPP make 80. The fixture uses TKIP, and no
    // room for a WEP IV is added.
    EXPECT_EQ(n, 4u + 76u);
    // The multi-byte fields here are sent high byte first.
    EXPECT_EQ(frame[40] << 8 | frame[41], 4 + 36) << "IAPP length";
    EXPECT_EQ(frame[42], 0x30);
    EXPECT_EQ(frame[56] << 8 | frame[57], 0x009B);
    EXPECT_EQ(Bytes(frame + 64, frame + 70), Bytes(Fixture::kPrevious, Fixture::kPrevious + 6));
    EXPECT_EQ(frame[70] << 8 | frame[71], 11);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame + 74), 4), "corp");
    EXPECT_EQ(frame[78] << 8 | frame[79], 7) << "seconds without an access point";
    // Building the report uses up the count, so a second report would start again from zero.
    EXPECT_EQ(f.ctx->lostApSeconds, 0);
}

// Element 133 by length, and the power element's limit.
TEST(CcxElements, ElementAndPowerAreTakenByTheirRules)
{
    struct Case {
        uint8_t length133;
        size_t copied; // bytes of the element kept (0: none)
    } const cases[] = {{27, 0}, {28, 30}, {40, 32}};
    // The kept size includes the id and length bytes. 27 is too short and nothing is kept, 28
    // gives 2 + 28 = 30, and 40 is cut to 32 where the whole element would be 42.
    for (const Case& c : cases) {
        Fixture f;
        Frame b;
        b.bssid[5] = 0x42;
        Bytes body(c.length133, 0x11);
        body[8] = 0x18;
        b.elements = {Ssid("x"), El(1, {0x82}), El(3, {6}), El(133, body)};
        Hear(f.ctx.get(), b.Build());
        BssSlot* s = BssFindEntry(f.ctx.get(), b.bssid, 0);
        ASSERT_NE(s, nullptr);
        CcxApplyBssElements(f.ctx.get(), s);
        EXPECT_EQ(s->ccxElement[0] == 133, c.copied != 0) << int(c.length133);
        if (c.copied) {
            // The 0x18 put into body byte 8 with the top bit 0x80 added.
            EXPECT_EQ(s->ccxFlags, 0x98) << int(c.length133);
            // The last byte kept, at index 29 or 31, still comes from the body.
            EXPECT_EQ(s->ccxElement[c.copied - 1], 0x11) << int(c.length133);
        }
    }
}

} // namespace

namespace {

// A measurement request that arrives while a scan holds the device: the
// device is sent back to the network (the BSSID command) and only its
// completion lets the measurement start, once.
TEST(CcxMeasurementQueue, RequestDuringAScanWaitsForTheWayBack)
{
    // One request, and a frame of 60 (longer than a short holding buffer
    // would keep while the device goes back).
    for (const uint16_t count : {uint16_t{1}, uint16_t{60}}) {
        SCOPED_TRACE(count);
        Fixture f;
        // Static because the port's function pointers allow no captures. They outlive the loop's
        // rounds, so both are cleared at the start of each.
        static StaCompletion restored = nullptr;
        static std::vector<std::pair<uint16_t, uint8_t>> measured;
        restored = nullptr;
        measured.clear();
        // Keeps the completion without calling it, which lets the test decide when the device is
        // back.
        f.ctx->port.SetBssid = [](void*, StaContext*, StaCompletion done, const uint8_t*, uint8_t) { restored = done; };
        f.ctx->port.Measure = [](void*, uint16_t code, uint8_t arg) { measured.emplace_back(code, arg); };
        f.ctx->connState = kStateAssociated;
        f.ctx->currentChannel = 6;
        f.ctx->ccx.requestTimeLimit = 250;
        // The step and the flag together stand for a scan in progress.
        f.ctx->scanStep = 3;
        f.ctx->flags = kFlagScan;
        Bytes r(32, 0);
        r[2] = 0x08;
        r[3] = 0x02;
        const uint8_t head[8] = {0xAA, 0xAA, 0x03, 0x00, 0x40, 0x96, 0x00, 0x00};
        r.insert(r.end(), head, head + 8);
        // 20 bytes come before the requests (length 2, type 2, then 12 and 4) and each request
        // takes 12: one request gives 32, sixty give 740.
        const uint16_t iappLength = static_cast<uint16_t>(20 + 12 * count);
        r.insert(r.end(), {static_cast<uint8_t>(iappLength >> 8), static_cast<uint8_t>(iappLength), 0x32, 0x01});
        r.insert(r.end(), 12, 0);
        r.insert(r.end(), {0x01, 0x00, 0, 0});
        // Tokens count up from 9, so the token seen later tells which request runs.
        for (uint16_t i = 0; i < count; ++i)
            r.insert(r.end(), {38, 0, 8, 0, static_cast<uint8_t>(9 + i), 0, 0, 1, 6, 0, 20, 0});
        EXPECT_EQ(IappReceive(f.ctx.get(), r.data(), r.size()), 0u);
        ASSERT_NE(restored, nullptr) << "the device is sent back first";
        EXPECT_TRUE(measured.empty());
        EXPECT_EQ(IappReceive(f.ctx.get(), r.data(), r.size()), 0u) << "a second copy meanwhile";
        // The completion must end the scan first and then start the measurement. The second copy
        // of the frame neither starts another one nor adds to the queue.
        restored(f.ctx.get());
        EXPECT_EQ(f.ctx->scanStep, kScanIdle);
        EXPECT_EQ(f.ctx->flags & kFlagScan, 0u);
        ASSERT_EQ(measured.size(), 1u);
        EXPECT_EQ(measured[0], std::make_pair(uint16_t{0x011A}, uint8_t{1}));
        EXPECT_EQ(f.ctx->rm.current.token, 9);
        // One request runs and the others wait: none for a frame of one, 59 for a frame of sixty.
        EXPECT_EQ(f.ctx->rm.pending, count - 1) << "every request of the frame waits its turn";
    }
}

// A request frame longer than any the station keeps, during a scan: it is
// dropped and leaves no measurement marked as running (which would make
// every later scan request answer without scanning).
TEST(CcxMeasurementQueue, FrameTooLongToKeepDuringAScanMarksNothing)
{
    Fixture f;
    static StaCompletion restored = nullptr;
    restored = nullptr;
    f.ctx->port.SetBssid = [](void*, StaContext*, StaCompletion done, const uint8_t*, uint8_t) { restored = done; };
    f.ctx->connState = kStateAssociated;
    f.ctx->scanStep = 3;
    f.ctx->flags = kFlagScan;
    // 200 requests make an IAPP part of 20 + 2400 bytes and a frame of 2460.
    const size_t count = 200;
    Bytes r(32, 0);
    r[2] = 0x08;
    r[3] = 0x02;
    r.insert(r.end(), {0xAA, 0xAA, 0x03, 0x00, 0x40, 0x96, 0x00, 0x00});
    const uint16_t iappLength = static_cast<uint16_t>(20 + 12 * count);
    r.insert(r.end(), {static_cast<uint8_t>(iappLength >> 8), static_cast<uint8_t>(iappLength), 0x32, 0x01});
    r.insert(r.end(), 16, 0);
    for (size_t i = 0; i < count; ++i) r.insert(r.end(), {38, 0, 8, 0, 9, 0, 0, 1, 6, 0, 20, 0});
    // If the holding buffer ever grows beyond this frame, the test stops here instead of passing
    // for the wrong reason.
    ASSERT_GT(r.size(), sizeof f.ctx->rm.held);
    IappReceive(f.ctx.get(), r.data(), r.size());
    // The device is not called away from the scan for a request that could not be kept.
    EXPECT_EQ(restored, nullptr);
    EXPECT_EQ(f.ctx->rm.running, 0);
    EXPECT_EQ(f.ctx->flags, kFlagScan) << "the scan goes on";
}

} // namespace
