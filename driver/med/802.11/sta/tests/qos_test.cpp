// WMM on the station context alone: which elements count as WMM, the EDCA
// parameters the device gets, the ADDTS response read whatever order its
// elements come in, and where a TS Info finds its record.
#include <gtest/gtest.h>

#include <vector>

#include "sta_test_util.h"
#include "stawmm.h"

namespace sta {
namespace {

using Bytes = std::vector<uint8_t>;

// The length argument is the value of the length byte, which leaves out the two header bytes, so
// the vector holds length + 2 bytes: 9 for an information element of length 7. The eight bytes
// written here end with the version, and zeros fill the rest, so the body of a longer element
// starts at index 8.
Bytes Wmm(uint8_t subtype, uint8_t version, size_t length)
{
    Bytes e{221, static_cast<uint8_t>(length), 0x00, 0x50, 0xF2, 0x02, subtype, version};
    e.resize(2 + length, 0);
    return e;
}

TEST(Wmm, ElementsOfKnownSubtypesAndLengths)
{
    struct Case {
        const char* name;
        Bytes element;
        bool wmm;
    };
    // Index 4 is the last of the three OUI bytes, so this element differs from a valid one in the
    // OUI alone.
    Bytes otherOui = Wmm(0, 1, 7);
    otherOui[4] = 0xF3;
    // 26 bytes are there, but the length byte will ask for 42. A reader that trusted the length
    // byte would run past the vector.
    Bytes claimsMore = Wmm(1, 1, 24);
    claimsMore[1] = 40; // longer than what is there
    const Case cases[] = {
        {"information", Wmm(0, 1, 7), true},
        {"information, wrong length", Wmm(0, 1, 8), false},
        {"parameter", Wmm(1, 1, 24), true},
        {"parameter, short", Wmm(1, 1, 18), false},
        {"TSPEC", Wmm(2, 1, 61), true},
        {"subtype 3", Wmm(3, 1, 7), false},
        {"subtype 4", Wmm(4, 1, 7), false},
        {"subtype 5", Wmm(5, 1, 7), true},
        {"subtype 8 any length", Wmm(8, 1, 10), true},
        {"subtype 11", Wmm(11, 1, 7), false},
        {"version 2", Wmm(0, 2, 7), false},
        {"another OUI", otherOui, false},
        {"runs past what was received", claimsMore, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WmmIsElement(c.element.data(), c.element.size()), c.wmm);
    }
}

// The callback in the test below is a lambda without captures, so it has no test object to write
// to. It reaches this list through a static function instead. The list outlives each case and must
// be cleared between them.
struct Recorder {
    struct Call {
        uint8_t aci, ecwMin, ecwMax, aifsn;
        uint16_t txop;
    };
    static std::vector<Call>& Calls()
    {
        static std::vector<Call> calls;
        return calls;
    }
};

// What the device is given for an access point's EDCA set: background and
// best effort with ECWmin 4 back off one step more, video without a TXOP
// limit waits two slots longer; nothing changes in turbo mode.
TEST(Wmm, EdcaTheDeviceGetsFromTheNetworksSet)
{
    struct Case {
        const char* name;
        uint8_t turbo;
        // The first byte holds the AIFSN in bits 0 to 3, ACM in bit 4 and the ACI in bits 5 and 6.
        // The second holds ECWmin in the low half and ECWmax in the high half. So {0x27, 0xA4, 0}
        // is background with AIFSN 7, ECWmin 4 and ECWmax 10. With turbo off the device gets AIFSN
        // 8 and ECWmin 5 for it, while best effort keeps its AIFSN and gets only the larger
        // ECWmin.
        EdcaRecord set[4];
        std::vector<Recorder::Call> calls;
    };
    // In the last case the sums wrap within four bits: background 15 + 1 gives 0, and video 15 + 2
    // gives 1. In the third, background has ECWmin 6 and so stays as it is, and video's ACM bit in
    // 0x52 does not leak into the AIFSN: 2 + 2 gives 4.
    const Case cases[] = {
        {"the usual set",
         0,
         {{0x03, 0xA4, 0}, {0x27, 0xA4, 0}, {0x42, 0x43, 94}, {0x62, 0x32, 47}},
         {{0, 5, 10, 3, 0}, {1, 5, 10, 8, 0}, {2, 3, 4, 2, 94}, {3, 2, 3, 2, 47}}},
        {"turbo mode: as given",
         1,
         {{0x03, 0xA4, 0}, {0x27, 0xA4, 0}, {0x42, 0x43, 94}, {0x62, 0x32, 47}},
         {{0, 4, 10, 3, 0}, {1, 4, 10, 7, 0}, {2, 3, 4, 2, 94}, {3, 2, 3, 2, 47}}},
        {"video without TXOP limit, ACM kept apart",
         0,
         {{0x03, 0xA5, 0}, {0x27, 0xA6, 0}, {0x52, 0x43, 0}, {0x62, 0x32, 47}},
         {{0, 5, 10, 3, 0}, {1, 6, 10, 7, 0}, {2, 3, 4, 4, 0}, {3, 2, 3, 2, 47}}},
        {"AIFSN stays in its four bits",
         0,
         {{0x03, 0xA4, 0}, {0x2F, 0xA4, 0}, {0x4F, 0x43, 0}, {0x62, 0x32, 47}},
         {{0, 5, 10, 3, 0}, {1, 5, 10, 0, 0}, {2, 3, 4, 1, 0}, {3, 2, 3, 2, 47}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::QuietDevice d;
        auto ctx = test::MakeContext(&d);
        ctx->port.SetQueueParams = [](void*, uint8_t aci, uint8_t ecwMin, uint8_t ecwMax, uint8_t aifsn,
                                      uint16_t txop) { Recorder::Calls().push_back({aci, ecwMin, ecwMax, aifsn, txop}); };
        ctx->turboMode = c.turbo;
        Recorder::Calls().clear();
        BssEntry bss{};
        std::copy(c.set, c.set + 4, bss.edca);
        WmmApplyBssParams(ctx.get(), &bss);
        // This has to stop the test on failure, because the loop below indexes four calls.
        ASSERT_EQ(Recorder::Calls().size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const auto& got = Recorder::Calls()[i];
            const auto& want = c.calls[i];
            EXPECT_EQ(got.aci, want.aci);
            EXPECT_EQ(got.ecwMin, want.ecwMin);
            EXPECT_EQ(got.ecwMax, want.ecwMax);
            EXPECT_EQ(got.aifsn, want.aifsn);
            EXPECT_EQ(got.txop, want.txop);
        }
        // The context keeps the set as the network gave it.
        EXPECT_EQ(ctx->edcaSet[2 + 4], c.set[1].aciAifsn);
    }
}

// The body starts at index 8 with the TS Info. TSID 5 gives 0x8A in its first byte, with 0x80
// marking EDCA, and 0x28 in the second, where the same number stands as the priority. The medium
// time is the last two of the 55 body bytes, low byte first: 0x120 is stored as 0x20, 0x01.
Bytes WmmTspec(uint8_t tsid, uint16_t medium)
{
    Bytes e = Wmm(2, 1, 61);
    e[8] = static_cast<uint8_t>(tsid << 1 | 0x80);
    e[9] = static_cast<uint8_t>(tsid << 3);
    e[8 + 53] = static_cast<uint8_t>(medium);
    e[8 + 54] = static_cast<uint8_t>(medium >> 8);
    return e;
}

TEST(Wmm, AddtsResponsesAreReadInAnyElementOrder)
{
    struct Case {
        const char* name;
        uint32_t kind;
        std::vector<Bytes> elements;
        bool tspec;
        bool delay;
        uint32_t delayTu;
    };
    // The 802.11e form has its own element ID, 13, and no OUI header, so its 55 bytes of body
    // follow the length byte directly.
    Bytes edcaTspec{13, 55};
    edcaTspec.resize(57, 0);
    Bytes truncated = WmmTspec(5, 1);
    // The length byte still says 61, so the element claims more than the 30 bytes left.
    truncated.resize(30);
    const Case cases[] = {
        {"TSPEC alone", kQosWmm, {WmmTspec(5, 0x120)}, true, false, 0},
        {"TS Delay first", kQosWmm, {{43, 4, 0xE8, 0x03, 0, 0}, WmmTspec(5, 0)}, true, true, 1000},
        {"WMM TS Delay", kQosWmm5, {{221, 10, 0x00, 0x50, 0xF2, 0x02, 8, 1, 0x10, 0, 0, 0}}, false, true, 16},
        {"802.11e TSPEC", kQosEdca, {edcaTspec}, true, false, 0},
        {"a WMM TSPEC is not the 802.11e one", kQosEdca, {WmmTspec(5, 0)}, false, false, 0},
        {"a truncated TSPEC ends the walk", kQosWmm, {truncated}, false, false, 0},
        {"no elements", kQosWmm, {}, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Category 1, action 1, token 9, then status 40 in two bytes, low byte first. Elements
        // begin at offset 5.
        Bytes body{1, 1, 9, 40, 0};
        for (const Bytes& e : c.elements) body.insert(body.end(), e.begin(), e.end());
        AddtsResponse a{};
        // The five fixed bytes are enough for success. A missing or truncated TSPEC shows only as
        // a null tspec pointer.
        ASSERT_TRUE(TspecReadAddtsRsp(body.data(), body.size(), c.kind, a));
        EXPECT_EQ(a.token, 9);
        EXPECT_EQ(a.status, 40);
        EXPECT_EQ(a.tspec != nullptr, c.tspec);
        if (a.tspec) {
            // The pointer leads into body itself, and a full TSPEC body must fit behind it, so
            // body has to outlive the response.
            EXPECT_LE(a.tspec + kTspecBody, body.data() + body.size());
        }
        EXPECT_EQ(a.hasDelay, c.delay);
        EXPECT_EQ(a.delayTu, c.delayTu);
    }
    // One byte short of the fixed part.
    const uint8_t shortBody[4] = {1, 1, 9, 0};
    AddtsResponse a{};
    EXPECT_FALSE(TspecReadAddtsRsp(shortBody, sizeof shortBody, kQosWmm, a));
    // Long enough, but action 2 is a DELTS and not a response.
    const uint8_t delts[5] = {1, 2, 0, 0, 0};
    EXPECT_FALSE(TspecReadAddtsRsp(delts, sizeof delts, kQosWmm, a));
}

// The record array is two sets of eight. With 0x80 set the TSID is the index, even for 12, which
// falls in the second set. Otherwise bits 5 and 6 give the direction: 0x00 and 0x60 look in the
// first set, 0x20 in the second, and 0x40 in neither.
TEST(Wmm, TsInfoFindsItsRecord)
{
    test::QuietDevice d;
    auto ctx = test::MakeContext(&d);
    ctx->tspecs[3].tspec[0] = 3 << 1;          // uplink TSID 3, not EDCA
    // TSID 9 sits in slot 2 on purpose: the lookup has to compare the stored TSID, and the answer
    // is index 10, not 9.
    ctx->tspecs[8 + 2].tspec[0] = 9 << 1 | 0x20; // downlink TSID 9
    struct Case {
        const char* name;
        uint8_t ts[3];
        int index; // -1: none
    };
    const Case cases[] = {
        {"EDCA: by TSID", {5 << 1 | 0x80, 0, 0}, 5},
        {"EDCA: TSID above 7", {12 << 1 | 0x80, 0, 0}, 12},
        {"uplink: the first set by TSID", {3 << 1 | 0x00, 1, 0}, 3},
        {"bidirectional: the first set", {3 << 1 | 0x60, 1, 0}, 3},
        {"downlink: the second set", {9 << 1 | 0x20, 1, 0}, 10},
        {"downlink: no such TSID", {7 << 1 | 0x20, 1, 0}, -1},
        {"direction 10: none", {3 << 1 | 0x40, 1, 0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TspecRecord* r = TspecFind(ctx.get(), c.ts);
        EXPECT_EQ(r ? static_cast<int>(r - ctx->tspecs) : -1, c.index);
    }
}

} // namespace
} // namespace sta
