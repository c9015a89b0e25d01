// Malformed beacons: every parse stays inside the frame (the frames are
// copied into buffers of their exact size, so the sanitizer sees any read
// past them) and keeps what is sound.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "sta_test_util.h"

namespace sta {
namespace {

using test::Bytes;
using test::El;
using test::Frame;
using test::Hear;
using test::QuietDevice;
using test::RecordSsid;
using test::Ssid;

// Cuts a copy of the frame to n bytes and rewrites the length in its first two bytes, so the
// header still agrees with the shortened buffer. The caller's frame stays whole. n must be at
// least 2, because both length bytes are written after the cut.
Bytes Truncate(Bytes f, size_t n)
{
    f.resize(n);
    // Low byte first: n = 300 gives 0x2C, then 0x01.
    f[0] = static_cast<uint8_t>(n);
    f[1] = static_cast<uint8_t>(n >> 8);
    return f;
}

// Builds a frame around the given elements. The default capability 0x0011 sets the ESS and privacy
// bits; with privacy announced and no usable security element an entry reads as WEP, which the
// presets check relies on.
Bytes WithElements(std::vector<Bytes> elements, uint16_t capability = 0x0011)
{
    Frame f;
    f.capability = capability;
    f.elements = std::move(elements);
    return f.Build();
}

TEST(MalformedBeacons, NeverReadOutsideTheFrame)
{
    struct Case {
        const char* name;
        Bytes frame;
        // True where the frame must still yield a network, with the bad part ignored or cut down;
        // false where the damage costs the whole frame.
        bool listed;
        // May be null. It runs only once the entry is known to exist, since the checks index
        // element 0 of the tables.
        std::function<void(const StaContext&)> check;
    };
    const Bytes ds6 = El(3, {6});
    // 33 bytes is one more than an 802.11 SSID may hold.
    Bytes bigSsid = El(0, Bytes(33, 'x'));
    Bytes ssidPastEnd = WithElements({ds6});
    // Claims 20 bytes where three follow, so trusting the length would read 17 bytes past the
    // buffer.
    ssidPastEnd.insert(ssidPastEnd.end(), {0, 20, 'a', 'b', 'c'});
    // The body has 20 bytes. Its pairwise count at offset 6 reads 65535, which would put the end
    // of the list at 8 + 4 * 65535 = 262148.
    Bytes rsnHugeCount{1, 0, 0x00, 0x0F, 0xAC, 4, 0xFF, 0xFF, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    // Five pairwise suites would end at 8 + 5 * 4 = 28, past the 20 bytes of the body.
    Bytes rsnShortList{1, 0, 0x00, 0x0F, 0xAC, 4, 5, 0, 0x00, 0x0F, 0xAC, 4, 3, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    // The one pairwise suite is sound, but five key management suites would run to 14 + 5 * 4 = 34
    // of 20 bytes.
    Bytes rsnAkmPastEnd{1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 5, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    // 64 suites from offset 12 would need 12 + 64 * 4 = 268 bytes, more than a one-byte element
    // length can express.
    Bytes wpaHuge{0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 0x40, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2};
    auto unchangedPlan = [](const StaContext& c) {
        EXPECT_FALSE(c.countryTaken24 || c.countryTaken5);
        // The half triplet offers 13 channels from channel 1 but lacks the power byte, so a 13
        // here would show that it was taken.
        EXPECT_EQ(c.plan.band24[0].count, 11);
    };
    // What an entry holds when its security element is not taken: open key management, and WEP
    // because the capability announces privacy.
    auto presets = [](const StaContext& c) {
        EXPECT_EQ(c.entries[0].keyManagement, kAuthOpen);
        EXPECT_EQ(c.entries[0].ccmpStatus, kStatusWep);
    };
    auto noHt = [](const StaContext& c) { EXPECT_EQ(c.entries[0].htKind, 0); };
    auto noQos = [](const StaContext& c) { EXPECT_EQ(c.entries[0].qosFlags, 0u); };

    // Elements start at offset 44, after a 32-byte header and 12 bytes of timestamp, interval and
    // capability. A length of 32 leaves no fixed fields, 43 lacks their last byte, and 44 + 5 + 1
    // keeps the SSID "abc" (2 + 3 bytes) and just the id byte of the next element.
    const Case cases[] = {
        {"header only", Truncate(WithElements({Ssid("a")}), 32), false, nullptr},
        {"fixed fields cut", Truncate(WithElements({Ssid("a")}), 43), false, nullptr},
        {"SSID length past the end", ssidPastEnd, false, nullptr},
        {"element header cut", Truncate(WithElements({Ssid("abc"), ds6}), 44 + 5 + 1), true,
         [](const StaContext& c) { EXPECT_EQ(RecordSsid(c.list.records[0]), "abc"); }},
        {"oversized SSID", WithElements({bigSsid, ds6}), false, nullptr},
        {"SSID after the rates", WithElements({El(1, {0x82, 0x84}), ds6, Ssid("late")}), true,
         [](const StaContext& c) {
             EXPECT_EQ(RecordSsid(c.list.records[0]), "late");
             EXPECT_EQ(c.entries[0].ssidLength, 4);
             EXPECT_EQ(c.entries[0].rateCount, 2);
         }},
        {"no SSID at all", WithElements({ds6}), true,
         [](const StaContext& c) { EXPECT_EQ(c.list.records[0].ssid.length, 0u); }},
        {"rates longer than their fields", WithElements({Ssid("r"), El(1, Bytes(40, 0x82)), El(50, Bytes(40, 0x0C)), ds6}),
         true,
         [](const StaContext& c) {
             // 80 rates are offered and 32 kept. The record has room for eight, so the one at
             // index 7 must still come from element 1.
             EXPECT_EQ(c.entries[0].rateCount, 32);
             EXPECT_EQ(c.list.records[0].supportedRates[7], 0x82);
         }},
        {"RSN pairwise count 65535", WithElements({Ssid("s"), ds6, El(48, rsnHugeCount)}), true, presets},
        {"RSN pairwise list longer than the element", WithElements({Ssid("s"), ds6, El(48, rsnShortList)}), true,
         presets},
        {"RSN AKM list past the element", WithElements({Ssid("s"), ds6, El(48, rsnAkmPastEnd)}), true,
         [](const StaContext& c) {
             // The pairwise suite was read before the bad list, so it is kept while key management
             // falls back to open.
             EXPECT_EQ(c.entries[0].ccmpStatus, kStatusAes);
             EXPECT_EQ(c.entries[0].keyManagement, kAuthOpen);
         }},
        {"RSN of 19 bytes", WithElements({Ssid("s"), ds6, El(48, Bytes(rsnHugeCount.begin(), rsnHugeCount.begin() + 19))}),
         true, presets},
        {"WPA pairwise count 64", WithElements({Ssid("s"), ds6, El(221, wpaHuge)}), true, presets},
        {"Country of 2 bytes", WithElements({Ssid("c"), ds6, El(7, {'D', 'E'})}), true, unchangedPlan},
        {"Country with half a triplet", WithElements({Ssid("c"), ds6, El(7, {'D', 'E', ' ', 1, 13})}), true,
         unchangedPlan},
        {"TIM of 3 bytes", WithElements({Ssid("t"), ds6, El(5, {0, 1, 0})}), true,
         [](const StaContext& c) { EXPECT_EQ(c.entries[0].dtimPeriod, 0); }},
        {"TIM offset beyond its bitmap", WithElements({Ssid("t"), ds6, El(5, {0, 1, 0xFE, 0xFF})}), true,
         [](const StaContext& c) { EXPECT_EQ(c.entries[0].timFlag, 0); }},
        {"HT capabilities of 10 bytes", WithElements({Ssid("h"), ds6, El(45, Bytes(10, 0xFF))}), true, noHt},
        {"HT operation of 5 bytes", WithElements({Ssid("h"), ds6, El(61, Bytes(5, 6))}), true,
         [](const StaContext& c) { EXPECT_EQ(c.entries[0].htOpPrimary, 0); }},
        {"pre-standard HT capabilities of 5 bytes", WithElements({Ssid("h"), ds6, El(221, {0x00, 0x90, 0x4C, 0x33, 1})}),
         true, noHt},
        {"pre-standard HT operation, second OUI, 10 bytes",
         WithElements({Ssid("h"), ds6, El(221, {0x00, 0x17, 0x35, 0x34, 1, 2, 3, 4, 5, 6})}), true, noHt},
        {"WMM parameters of 8 bytes", WithElements({Ssid("w"), ds6, El(221, {0x00, 0x50, 0xF2, 2, 1, 1, 0, 0})}), true,
         noQos},
        {"WMM of 5 bytes", WithElements({Ssid("w"), ds6, El(221, {0x00, 0x50, 0xF2, 2, 0})}), true, noQos},
        {"vendor element of 2 bytes", WithElements({Ssid("v"), ds6, El(221, {0x00, 0x50})}), true, noQos},
        {"EDCA of 17 bytes", WithElements({Ssid("e"), ds6, El(12, Bytes(17, 1))}), true, noQos},
        {"QoS capability of 0 bytes", WithElements({Ssid("e"), ds6, El(46, {})}), true, noQos},
        {"QBSS load of 4 bytes", WithElements({Ssid("q"), ds6, El(11, {1, 2, 3, 4})}), true,
         [](const StaContext& c) { EXPECT_EQ(c.entries[0].qbssLoad[0], 0); }},
        {"DS of 0 bytes", WithElements({Ssid("d"), El(3, {})}), true,
         [](const StaContext& c) { EXPECT_EQ(c.list.records[0].configuration.dsConfig, 2437000u); }},
        {"chip-maker element of 4 bytes", WithElements({Ssid("m"), ds6, El(221, {0x02, 0x5A, 0x1B, 0})}), true,
         [](const StaContext& c) { EXPECT_EQ(c.vendorSlots[0].present, 0); }},
        {"CF, IBSS and ERP too short",
         WithElements({Ssid("x"), ds6, El(4, {1, 2}), El(6, {1}), El(42, {})}, 0x0002), true,
         [](const StaContext& c) {
             // The CF duration and the ATIM window share this field. Their elements need 6 and 2
             // bytes and get 2 and 1, so it stays zero.
             EXPECT_EQ(c.entries[0].cfMaxDurationOrAtim, 0);
             EXPECT_EQ(c.list.records[0].infrastructureMode, 0u);
         }},
    };
    for (const auto& c : cases) {
        QuietDevice d;
        auto ctx = test::MakeContext(&d);
        // AID 1 sits in byte 0 of the TIM bitmap. Offset 0xFE starts at AID 254 * 8 = 2032, so the
        // 0xFF byte of that case must not be taken for this station's.
        ctx->aid = 1;
        Hear(ctx.get(), c.frame);
        EXPECT_EQ(ctx->list.count, c.listed ? 1u : 0u) << c.name;
        // The count is tested again because the expectation above does not stop the test, and a
        // check on an empty list would look at an entry that was not filled.
        if (c.listed && ctx->list.count == 1 && c.check) {
            SCOPED_TRACE(c.name);
            c.check(*ctx);
        }
    }
}

// Damages one valid frame 3000 times at random. No particular result is expected of a frame; what
// must hold after each one are the bounds of the stored lengths and the rule of the coexistence
// list.
TEST(MalformedBeacons, RandomDamageToARichBeaconStaysInsideTheFrame)
{
    Frame rich;
    rich.capability = 0x0411;
    Bytes ht(26, 0x11), op(22, 0x22);
    rich.elements = {Ssid("rich"), El(1, {0x82, 0x84, 0x8B, 0x96}), El(3, {6}), El(5, {0, 2, 0, 0xFF}),
                     El(7, {'U', 'S', ' ', 1, 11, 30}), El(42, {0}), El(45, ht), El(61, op),
                     El(48, {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0}),
                     El(221, {0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00,
                              0x50, 0xF2, 2}),
                     El(221, {0x00, 0x50, 0xF2, 2, 1, 1, 0x81, 0, 3, 0xA4, 0, 0, 0x27, 0xA4, 0, 0, 0x42, 0x43, 0x5E, 0,
                              0x62, 0x32, 0x2F, 0}),
                     El(221, {0x00, 0x90, 0x4C, 0x33, 1, 2, 3}), El(221, {0x00, 0x17, 0x35, 0x34, 1, 2})};
    const Bytes base = rich.Build();
    // The fixed seed makes a failing round repeat exactly.
    std::mt19937 rng(2024);
    QuietDevice d;
    auto ctx = test::MakeContext(&d);
    // The station is associated to the base frame's BSSID. As the last BSSID byte runs through its
    // 256 values, one frame in each full round comes from the network in use and the others from
    // neighbours.
    ctx->connState = kStateAssociated;
    std::memcpy(ctx->currentBssid, rich.bssid, 6);
    ctx->aid = 9;
    for (int i = 0; i < 3000; ++i) {
        Bytes f = base;
        int edits = 1 + static_cast<int>(rng() % 6);
        // Edits start at 44, so the header and the fixed fields stay sound and the damage falls on
        // the element ids, lengths and bodies.
        for (int k = 0; k < edits; ++k) f[44 + rng() % (f.size() - 44)] = static_cast<uint8_t>(rng());
        if (rng() % 3 == 0) f = Truncate(f, 44 + rng() % (f.size() - 44));
        f[23] = static_cast<uint8_t>(i); // a new BSSID now and then, a refresh otherwise
        if (ctx->list.count == kMaxBss) {
            // The record list and the slots form one table, so both counts go back together.
            // Emptying it keeps the insertion path in use after the table has filled.
            ctx->list.count = 0;
            ctx->slotCount = 0;
        }
        Hear(ctx.get(), f, -40 - static_cast<int>(rng() % 50), static_cast<uint8_t>(1 + rng() % 11));
        for (uint32_t k = 0; k < ctx->list.count; ++k) {
            ASSERT_LE(ctx->list.records[k].ssid.length, 32u);
            ASSERT_LE(ctx->entries[k].rateCount, 32);
            ASSERT_LE(ctx->slots[k].rsnLength, kSecurityElementMax);
            ASSERT_LE(ctx->slots[k].blobLength, kBlobSize);
            if (ctx->slots[k].rsnLength) {
                // A stored element is whole: its two header bytes plus the length it states
                // itself.
                ASSERT_EQ(ctx->slots[k].rsnLength, 2 + ctx->slots[k].rsn[1]);
            }
        }
        for (const auto& e : ctx->coexChannels) {
            // A zero channel ends the list.
            if (!e.channel) break;
            uint8_t flags;
            ASSERT_TRUE(StaChannelFlags(e.channel, ctx.get(), &flags)) << "the coexistence list holds listed channels only";
        }
        ctx->coexCountryTaken = 0;
    }
    // If every frame had been refused, the per-entry checks above would have passed without
    // looking at anything.
    EXPECT_GT(ctx->list.count, 0u);
}

TEST(MalformedBeacons, AssociationResponseElementsStayInsideTheFrame)
{
    QuietDevice d;
    auto ctx = test::MakeContext(&d);
    Frame f;
    f.elements = {Ssid("a"), El(3, {6})};
    Hear(ctx.get(), f.Build());
    // The parser writes to the entry of the current slot, so one has to be chosen first.
    BssMakeCurrent(ctx.get(), &ctx->slots[0]);
    // 32 header bytes and 6 of fixed fields (capability, status, AID); the elements follow at 38.
    Bytes resp(38, 0);
    for (auto b : El(221, {0x00, 0x50, 0xF2, 2, 1, 1, 0x81, 0, 3, 0xA4, 0, 0, 0x27, 0xA4, 0, 0, 0x42, 0x43, 0x5E, 0,
                           0x62, 0x32, 0x2F, 0}))
        resp.push_back(b);
    resp.insert(resp.end(), {12, 18, 1, 2}); // an EDCA element cut short
    // The vector may own spare capacity behind its last byte, where a read too far could go
    // unnoticed. This block ends exactly with the frame.
    auto exact = std::make_unique<uint8_t[]>(resp.size());
    std::memcpy(exact.get(), resp.data(), resp.size());
    BssParseAssocRespElements(ctx.get(), exact.get(), resp.size());
    // The WMM element before the cut one is still taken. Its second access category record starts
    // with 0x27, which is what edca[1] must hold.
    EXPECT_EQ(ctx->currentSlot->entry->qosFlags & 2, 2u);
    EXPECT_EQ(ctx->currentSlot->entry->edca[1].aciAifsn, 0x27);
}

} // namespace
} // namespace sta
