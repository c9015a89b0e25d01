/*
 * Checks block ack action bodies and an A-MSDU in two ways: by reading built bytes back through
 * the parsers, and by letting tshark decode them from a capture. The first test works on bare
 * bodies in one reused buffer. The second puts 802.11 headers in front, collects the frames in a
 * vector and writes them as a pcap file. Frame order matters there, because tshark's output is
 * compared as one string, one line per frame.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_check.h"
#include "staamsdu.h"
#include "stablockack.h"

namespace sta {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

TEST(BlockAckFrames, BuiltBodiesReadBackAndShortOnesAreRefused)
{
    uint8_t body[16];
    // 4095 is the largest 12-bit sequence number, so a start field that is masked or shifted
    // wrongly does not read back equal.
    AddbaRequest req{7, 5, 1, 0, 64, 30, 4095};
    ASSERT_EQ(BaBuildAddbaReq(body, req), kAddbaReqBody);
    AddbaRequest r{};
    ASSERT_TRUE(BaParseAddbaReq(body, kAddbaReqBody, r));
    EXPECT_EQ(r.token, 7);
    EXPECT_EQ(r.tid, 5);
    EXPECT_EQ(r.policy, 1);
    EXPECT_EQ(r.bufferSize, 64);
    EXPECT_EQ(r.timeout, 30);
    EXPECT_EQ(r.startSeq, 4095);
    EXPECT_FALSE(BaParseAddbaReq(body, kAddbaReqBody - 1, r));

    AddbaResponse rsp{9, 37, 3, 1, 32, 0};
    ASSERT_EQ(BaBuildAddbaRsp(body, rsp), kAddbaRspBody);
    AddbaResponse p{};
    ASSERT_TRUE(BaParseAddbaRsp(body, kAddbaRspBody, p));
    EXPECT_EQ(p.token, 9);
    EXPECT_EQ(p.status, 37);
    EXPECT_EQ(p.tid, 3);
    EXPECT_EQ(p.bufferSize, 32);
    EXPECT_FALSE(BaParseAddbaRsp(body, 8, p));
    // body still holds the response built above. Both kinds are nine bytes long in the standard,
    // so length cannot tell them apart and the action code has to.
    EXPECT_FALSE(BaParseAddbaReq(body, kAddbaRspBody, r)) << "a response read as a request";

    Delba d{6, 1, 39};
    ASSERT_EQ(BaBuildDelba(body, d), kDelbaBody);
    Delba q{};
    ASSERT_TRUE(BaParseDelba(body, kDelbaBody, q));
    EXPECT_EQ(q.tid, 6);
    EXPECT_EQ(q.initiator, 1);
    EXPECT_EQ(q.reason, 39);
    ASSERT_TRUE(BaParseDelba(body, 4, q)); // a peer that leaves the reason out
    // q still holds 39 from the full parse, so this shows that the parser writes zero for a
    // missing reason.
    EXPECT_EQ(q.reason, 0);
    EXPECT_FALSE(BaParseDelba(body, 3, q));

    // Both fields are little-endian: 0x5004 has TID 5 in its top four bits, and 0xFF10 >> 4 gives
    // start 0xFF1.
    const uint8_t bar[4] = {0x04, 0x50, 0x10, 0xFF}; // TID 5, start 0xFF1
    BarControl b{};
    ASSERT_TRUE(BaParseBar(bar, 4, b));
    EXPECT_EQ(b.tid, 5);
    EXPECT_EQ(b.startSeq, 0xFF1);
    EXPECT_FALSE(BaParseBar(bar, 3, b));
}

// An 802.11 frame: frame control, duration, addresses, sequence control.
Bytes Header(uint8_t fc0, uint8_t fc1, const uint8_t* a1, const uint8_t* a2, const uint8_t* a3, uint16_t seq)
{
    Bytes h = {fc0, fc1, 0, 0};
    h.insert(h.end(), a1, a1 + 6);
    h.insert(h.end(), a2, a2 + 6);
    if (a3) {
        h.insert(h.end(), a3, a3 + 6);
        // The sequence number fills the upper 12 bits above a zero fragment number: 200 becomes
        // 0xC80, stored as 0x80, 0x0C.
        h.push_back(static_cast<uint8_t>(seq << 4));
        h.push_back(static_cast<uint8_t>(seq >> 4));
    }
    return h;
}

void WritePcap(const std::string& path, const std::vector<Bytes>& frames)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const uint32_t global[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 105}; // raw 802.11
    std::fwrite(global, sizeof(global), 1, f);
    uint32_t t = 0;
    for (const auto& fr : frames) {
        // The microseconds rise by one per frame, which keeps the records in time order. Both
        // lengths are equal because nothing is cut off.
        const uint32_t rec[4] = {1, t++, static_cast<uint32_t>(fr.size()), static_cast<uint32_t>(fr.size())};
        std::fwrite(rec, sizeof(rec), 1, f);
        std::fwrite(fr.data(), 1, fr.size(), f);
    }
    std::fclose(f);
}

TEST(BlockAckFrames, TsharkDecodesTheActionFramesAndAnAmsdu)
{
    if (!test::HaveTshark())
        GTEST_SKIP() << "tshark is not installed";
    std::vector<Bytes> frames;
    auto action = [&](const uint8_t* body, uint32_t n) {
        Bytes f = Header(0xD0, 0x00, kAp, kOwn, kAp, static_cast<uint16_t>(frames.size()));
        f.insert(f.end(), body, body + n);
        frames.push_back(f);
    };
    uint8_t body[16];
    // The builder fills body before action runs, and action copies the bytes, so the next call may
    // reuse the buffer.
    action(body, BaBuildAddbaReq(body, AddbaRequest{1, 0, 1, 0, 64, 30, 100}));
    action(body, BaBuildAddbaRsp(body, AddbaResponse{1, 0, 0, 1, 64, 30}));
    action(body, BaBuildDelba(body, Delba{0, 0, 37}));

    // A QoS data frame from the access point, A-MSDU Present, two subframes.
    Bytes amsdu(4096);
    AmsduBuilder b;
    AmsduBuilderInit(b, amsdu.data(), static_cast<uint32_t>(amsdu.size()), 7935);
    // The 150-byte frame becomes a 158-byte subframe with its LLC/SNAP header and needs two bytes
    // of padding, so the second subframe is found only if that padding is right.
    for (uint32_t len : {150u, 99u}) {
        Bytes eth(len, 0x5A);
        std::copy(kOwn, kOwn + 6, eth.begin());
        std::copy(kAp, kAp + 6, eth.begin() + 6);
        eth[12] = 0x88; // the local experimental ethertype: tshark shows it as data
        eth[13] = 0xB5;
        ASSERT_EQ(AmsduAppend(b, eth.data(), len), kAmsduAdded);
    }
    // Without this cut the unused zero bytes of the buffer would follow the last subframe into the
    // capture.
    amsdu.resize(b.length);
    Bytes data = Header(0x88, 0x02, kOwn, kAp, kAp, 200);
    data.push_back(0x80 | 5); // QoS control: TID 5, A-MSDU Present
    data.push_back(0);
    data.insert(data.end(), amsdu.begin(), amsdu.end());
    frames.push_back(data);

    const std::string path = test::CapturePath("ht_frames.pcap");
    WritePcap(path, frames);
    EXPECT_EQ(test::BadFrames(path), "");
    const std::string fields = test::Shell("tshark -n -r '" + path +
                                           "' -T fields -e wlan.fixed.action_code -e wlan.qos.amsdupresent "
                                           "-e wlan.fixed.ssc.sequence 2>/dev/null");
    // ADDBA request with its starting sequence number, response, DELBA, and
    // the data frame with A-MSDU Present.
    EXPECT_EQ(fields, "0x00\t\t100\n0x01\t\t\n0x02\t\t\n\t1\t\n");
    const std::string subframes =
        test::Shell("tshark -n -r '" + path + "' -V -Y 'wlan.qos.amsdupresent == 1' 2>/dev/null | grep -c 'A-MSDU Subframe #'");
    EXPECT_EQ(subframes, "2\n");
}

} // namespace
} // namespace sta
