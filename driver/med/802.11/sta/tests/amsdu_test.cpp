/*
 * Exercises the A-MSDU builder and splitter directly on byte buffers, without an adapter or a
 * simulated air. Aggregate feeds 802.3 frames from Frame through AmsduAppend until one is refused,
 * and most split tests hand the resulting body to AmsduSplit, as it is or after damaging it.
 * AmsduSplit reports its results as pieces, offsets and lengths into that same body, so the body
 * has to outlive them. Its return value is the number of pieces, or -1 when the whole body is
 * refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "staamsdu.h"

namespace sta {
namespace {

using Bytes = std::vector<uint8_t>;

// The low bit of the first octet is clear in all three addresses, so frames built with them count
// as unicast.
constexpr uint8_t kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kOther[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
constexpr uint8_t kPeer[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// An 802.3 frame of `total` bytes with the given ethertype (or length) and a
// payload whose bytes count up from `fill`.
Bytes Frame(uint32_t total, uint16_t type, const uint8_t* dst = kOwn, uint8_t fill = 0)
{
    Bytes f(total);
    std::copy(dst, dst + 6, f.begin());
    std::copy(kPeer, kPeer + 6, f.begin() + 6);
    f[12] = static_cast<uint8_t>(type >> 8);
    f[13] = static_cast<uint8_t>(type);
    // Payload bytes take their value from their position and wrap at 256, so the first one is fill
    // + 14. A shifted payload, or one taken from a frame with another fill, then fails the
    // comparison.
    for (uint32_t i = 14; i < total; ++i)
        f[i] = static_cast<uint8_t>(fill + i);
    return f;
}

struct Built {
    Bytes body;
    uint32_t subframes = 0;
    int lastResult = 0;
    uint32_t taken = 0; // frames that went in before the first refusal
};

Built Aggregate(const std::vector<Bytes>& frames, uint32_t limit)
{
    Built out;
    // The buffer is larger than the biggest limit used here, 7,935, so a refusal comes from the
    // limit and not from the buffer.
    out.body.resize(8192);
    AmsduBuilder b;
    AmsduBuilderInit(b, out.body.data(), static_cast<uint32_t>(out.body.size()), limit);
    for (const auto& f : frames) {
        out.lastResult = AmsduAppend(b, f.data(), static_cast<uint32_t>(f.size()));
        if (out.lastResult != kAmsduAdded)
            break;
        ++out.taken;
    }
    // Cut to the built length, because the splitter would otherwise walk into the unused tail of
    // the buffer.
    out.body.resize(b.length);
    out.subframes = b.subframes;
    return out;
}

TEST(Amsdu, SizesDecideHowManySubframesFit)
{
    struct Case {
        std::string name;
        uint32_t frameLength;
        uint32_t count;
        uint32_t limit;
        uint32_t taken;
        uint32_t bodyLength;
    };
    // A 1,500-byte 802.3 frame with an ethertype becomes a 1,508-byte
    // subframe (SNAP header), padded to 1,508 (already a multiple of 4).
    const Case cases[] = {
        {"five 1,500-byte frames in 7,935 bytes", 1500, 6, 7935, 5, 5 * 1508},
        {"two 1,500-byte frames in 3,839 bytes", 1500, 3, 3839, 2, 2 * 1508},
        // 101 + 8 = 109 bytes, padded to 112 except after the last.
        {"small frames are padded to four bytes between", 101, 3, 7935, 3, 112 + 112 + 109},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames(c.count, Frame(c.frameLength, 0x0800));
        Built built = Aggregate(frames, c.limit);
        EXPECT_EQ(built.taken, c.taken);
        EXPECT_EQ(built.subframes, c.taken);
        EXPECT_EQ(built.body.size(), c.bodyLength);
        // Rows that offer more frames than fit must end in a refusal. Five subframes take 7,540
        // bytes and a sixth would need 9,048, over 7,935; two take 3,016 and a third would need
        // 4,524, over 3,839.
        EXPECT_EQ(built.lastResult, c.taken < c.count ? kAmsduFull : kAmsduAdded);
    }
}

TEST(Amsdu, GroupAndEapolFramesCutAnAggregate)
{
    struct Case {
        std::string name;
        Bytes frame;
        bool cuts;
    };
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const Case cases[] = {
        {"unicast IPv4", Frame(100, 0x0800), false},
        {"unicast 802.3 length frame", Frame(100, 86), false},
        {"EAPOL", Frame(100, 0x888E), true},
        {"broadcast", Frame(100, 0x0800, broadcast), true},
        {"multicast", Frame(100, 0x0800, multicast), true},
        {"too short to carry an ethertype", Bytes(10, 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AmsduCutsAggregate(c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.cuts);
    }
}

TEST(Amsdu, SplitGivesBackTheFramesThatWereAggregated)
{
    // AARP goes out with the 802.1H header, which the receiver always drops;
    // an 802.3 length frame keeps its payload and comes back as it was.
    const std::vector<Bytes> frames = {Frame(1500, 0x0800, kOwn, 1), Frame(101, 0x86DD, kOwn, 2),
                                       Frame(60, 0x80F3, kOwn, 3), Frame(77, 63, kOwn, 4)};
    Built built = Aggregate(frames, 7935);
    ASSERT_EQ(built.taken, frames.size());
    AmsduPiece pieces[8];
    AmsduSplitCounters counters{};
    int n = AmsduSplit(built.body.data(), static_cast<uint32_t>(built.body.size()), kOwn, pieces, 8, counters);
    ASSERT_EQ(n, 4);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // The frame is read from the body after the split, so its 802.3 header must now sit
        // directly before the payload, with the SNAP header that separated them gone.
        Bytes got(built.body.begin() + pieces[i].offset, built.body.begin() + pieces[i].offset + pieces[i].length);
        EXPECT_EQ(got, frames[i]);
    }
    EXPECT_EQ(pieces[0].ethertype, 0x0800);
    EXPECT_EQ(pieces[1].ethertype, 0x86DD);
    EXPECT_EQ(pieces[2].ethertype, 0x80F3);
    // The value 63 in the type field is a length, so no ethertype is reported.
    EXPECT_EQ(pieces[3].ethertype, 0);
    EXPECT_EQ(counters.subframes, 4u);
    EXPECT_EQ(counters.malformed, 0u);
}

TEST(Amsdu, AnAarpSubframeWithTheRfc1042HeaderKeepsIt)
{
    // destination, source, length 8 + 4, RFC 1042 SNAP with 0x80F3, 4 bytes
    Bytes body(kOwn, kOwn + 6);
    body.insert(body.end(), kPeer, kPeer + 6);
    const Bytes rest = {0x00, 12, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x80, 0xF3, 1, 2, 3, 4};
    body.insert(body.end(), rest.begin(), rest.end());
    const Bytes before = body;
    AmsduPiece pieces[2];
    AmsduSplitCounters counters{};
    ASSERT_EQ(AmsduSplit(body.data(), static_cast<uint32_t>(body.size()), kOwn, pieces, 2, counters), 1);
    EXPECT_EQ(pieces[0].offset, 0u);
    EXPECT_EQ(pieces[0].length, body.size());
    // With the SNAP header kept, the frame remains a length frame of 14 + 12 = 26 bytes and
    // reports no ethertype, although 0x80F3 is in its payload.
    EXPECT_EQ(pieces[0].ethertype, 0);
    EXPECT_EQ(body, before);
}

TEST(Amsdu, MalformedBodiesAreDroppedWhole)
{
    Built good = Aggregate({Frame(200, 0x0800), Frame(200, 0x0800)}, 7935);
    // Each 200-byte frame grows by 8 to 208, which needs no padding, so the second subframe starts
    // at 208 and its length field is at 208 + 12. The cases below rely on these offsets.
    ASSERT_EQ(good.body.size(), 208u + 208u);
    struct Case {
        std::string name;
        uint32_t cut;           // bytes kept of the good body (0: all)
        int lengthFieldOf2nd;   // -1: unchanged
    };
    const Case cases[] = {
        {"second subframe runs past the end", 0, 400},
        {"second subframe has length 0", 0, 0},
        {"body ends inside the second subframe", 208 + 100, -1},
        {"body ends inside a subframe header", 208 + 10, -1},
        {"first length runs past the end", 200, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body = good.body;
        if (c.cut)
            body.resize(c.cut);
        // Rows that set a length leave the body uncut; one that did both would have to keep at
        // least 222 bytes for these writes to stay inside it.
        if (c.lengthFieldOf2nd >= 0) {
            body[208 + 12] = static_cast<uint8_t>(c.lengthFieldOf2nd >> 8);
            body[208 + 13] = static_cast<uint8_t>(c.lengthFieldOf2nd);
        }
        Bytes before = body;
        AmsduPiece pieces[8];
        AmsduSplitCounters counters{};
        EXPECT_EQ(AmsduSplit(body.data(), static_cast<uint32_t>(body.size()), kOwn, pieces, 8, counters), -1);
        EXPECT_EQ(counters.malformed, 1u);
        // The first subframe is intact in most cases, yet it is not counted or delivered. The
        // lengths must therefore be checked to the end of the body before any header is rewritten.
        EXPECT_EQ(counters.subframes, 0u);
        EXPECT_EQ(body, before) << "a dropped body was rewritten";
    }
}

TEST(Amsdu, TheWalkEndsAtASubframeForAnotherStation)
{
    Built built = Aggregate({Frame(200, 0x0800), Frame(200, 0x0800, kOther), Frame(200, 0x0800)}, 7935);
    AmsduPiece pieces[8];
    AmsduSplitCounters counters{};
    // The third subframe is addressed to us but is not returned, since the walk stops at the
    // second. Unlike a malformed body, the piece found before the stop is kept.
    EXPECT_EQ(AmsduSplit(built.body.data(), static_cast<uint32_t>(built.body.size()), kOwn, pieces, 8, counters), 1);
    EXPECT_EQ(counters.foreign, 1u);
}

TEST(Amsdu, AnOversizedSubframeIsSkippedAndTheWalkGoesOn)
{
    // A subframe whose 802.3 frame would exceed 1,514 bytes: a 1,510-byte
    // MSDU without SNAP makes a 1,524-byte frame.
    Bytes body(1524, 0);
    std::copy(kOwn, kOwn + 6, body.begin());
    body[12] = 1510 >> 8;
    body[13] = 1510 & 0xFF;
    Bytes small = Aggregate({Frame(100, 50)}, 7935).body; // 100 bytes, no SNAP
    body.insert(body.end(), small.begin(), small.end());
    AmsduPiece pieces[8];
    AmsduSplitCounters counters{};
    ASSERT_EQ(AmsduSplit(body.data(), static_cast<uint32_t>(body.size()), kOwn, pieces, 8, counters), 1);
    // The small frame has no SNAP header to remove, so its piece starts exactly where its subframe
    // does.
    EXPECT_EQ(pieces[0].offset, 1524u);
    EXPECT_EQ(counters.oversized, 1u);
}

} // namespace
} // namespace sta
