// The answers the station builds for its queries: the BSSID list records
// from the BSS table, and the association information from the saved
// request and response, never past what was saved.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sta_test_util.h"
#include "stainfo.h"

namespace {

using sta::test::Bytes;

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A context with networks whose element blobs are given as is.
struct Listed {
    sta::test::QuietDevice dev;
    std::unique_ptr<sta::StaContext> ctx = sta::test::MakeContext(&dev);

    void Add(const Bytes& blob)
    {
        const uint32_t i = ctx->snapshot.count++;
        ctx->snapshot.records[i] = {};
        ctx->snapshot.records[i].macAddress[5] = static_cast<uint8_t>(i);
        sta::BssSlot& slot = ctx->slots[i];
        slot = {};
        slot.blobLength = static_cast<uint16_t>(blob.size());
        if (!blob.empty()) std::memcpy(slot.blob, blob.data(), blob.size());
        ctx->slotCount = static_cast<uint16_t>(i + 1);
    }
};

Bytes Blob(std::initializer_list<Bytes> elements)
{
    Bytes b(12, 0x11); // timestamp, interval, capability
    for (const Bytes& e : elements) b.insert(b.end(), e.begin(), e.end());
    return b;
}

TEST(StationListRecords, ElementLengthsRatesAndPadding)
{
    Listed l;
    l.Add(Blob({}));                                                                  // 12 bytes
    l.Add(Blob({sta::test::El(1, {2, 4, 11, 22, 12, 18, 24, 36}), sta::test::El(50, {48, 72, 96, 108, 1, 2}),
                sta::test::El(221, Bytes(8, 7))}));                                   // 12 + 10 + 8 + 10 = 40
    l.Add({});                                                                        // none
    l.Add(Blob({sta::test::El(1, {1, 2, 3, 4, 5, 6, 7, 8}), sta::test::El(50, Bytes(12, 9))})); // 20 rates
    // An element that claims more than the blob holds, and one of length 0,
    // end the walk.
    Bytes bad = Blob({sta::test::El(1, {2, 4})});
    bad.insert(bad.end(), {221, 40, 1, 2, 3});
    l.Add(bad);
    Bytes out(4096, 0xEE);
    uint32_t written = 0;
    const uint32_t size = sta::StaBuildBssidList(l.ctx.get(), out.data(), static_cast<uint32_t>(out.size()), &written);
    ASSERT_EQ(size, written);
    ASSERT_EQ(Get32(out.data()), 5u);
    const uint32_t wantElements[5] = {12, 40, 0, 36, 16};
    uint32_t at = 4;
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* r = out.data() + at;
        EXPECT_EQ(Get32(r + 112), wantElements[i]);
        EXPECT_EQ(Get32(r) % 4, 0u);
        EXPECT_EQ(Get32(r), (sta::kBssidRecordFixed + wantElements[i] + 3) & ~3u);
        at += Get32(r);
    }
    EXPECT_EQ(at, size);
    EXPECT_EQ(out[size], 0xEE);
    // 8 supported and 6 extended rates make 14; 20 in all are cut at 16.
    const uint8_t* second = out.data() + 4 + Get32(out.data() + 4);
    EXPECT_EQ(second[96 + 13], 2);
    EXPECT_EQ(second[96 + 14], 0);
    const uint8_t* third = second + Get32(second);
    const uint8_t* fourth = third + Get32(third);
    EXPECT_EQ(fourth[96 + 15], 9) << "the 16th rate ends the array";
    EXPECT_EQ(Get32(fourth + 112), 36u) << "the element length follows it untouched";

    // A buffer that holds the count and the first two records only.
    const uint32_t two = 4 + Get32(out.data() + 4) + Get32(second);
    Bytes part(two + 10, 0xEE);
    uint32_t partWritten = 0;
    EXPECT_EQ(sta::StaBuildBssidList(l.ctx.get(), part.data(), static_cast<uint32_t>(part.size()), &partWritten), size);
    EXPECT_EQ(partWritten, two);
    EXPECT_EQ(Get32(part.data()), 2u);
    EXPECT_EQ(part[two], 0xEE);
}

// The saved frames are device records (32-byte header); each element copied
// lies whole inside what was saved.
TEST(StationAssociationInformation, ElementsStayInsideTheSavedFrames)
{
    sta::test::QuietDevice dev;
    auto ctx = sta::test::MakeContext(&dev);
    Bytes request(32, 0);
    request.insert(request.end(), {0x31, 0x04, 0x0A, 0x00}); // capability, listen interval
    const Bytes ssid = sta::test::Ssid("lab");
    request.insert(request.end(), ssid.begin(), ssid.end());
    request.insert(request.end(), {1, 200, 2, 4}); // claims 200 bytes
    std::memcpy(ctx->savedRequest, request.data(), request.size());
    ctx->savedRequestLength = static_cast<uint32_t>(request.size());
    Bytes response(32, 0);
    response.insert(response.end(), {0x31, 0x04, 0, 0, 0x03, 0xC0});
    const Bytes rates = sta::test::El(1, {0x82, 0x84});
    response.insert(response.end(), rates.begin(), rates.end());
    response.insert(response.end(), {50, 0}); // length 0 ends the walk
    std::memcpy(ctx->savedResponse, response.data(), response.size());
    ctx->savedResponseLength = static_cast<uint32_t>(response.size());

    uint8_t out[sta::kAssocInfoArea];
    const uint32_t size = sta::StaBuildAssociationInfo(ctx.get(), out);
    EXPECT_EQ(Get32(out + 16), ssid.size()) << "the element past the frame is left out";
    EXPECT_EQ(Get32(out + 32), rates.size());
    EXPECT_EQ(size, 40 + ssid.size() + rates.size());
    EXPECT_EQ(out[6], 0x31);
    EXPECT_EQ(out[30], 0x03);
    EXPECT_EQ(out[31], 0xC0);
    EXPECT_EQ(0, std::memcmp(out + 40, ssid.data(), ssid.size()));
    EXPECT_EQ(0, std::memcmp(out + 40 + ssid.size(), rates.data(), rates.size()));

    // A saved length beyond the saved area is bounded by it.
    ctx->savedResponseLength = 100000;
    std::memset(ctx->savedResponse + response.size(), 0, sizeof ctx->savedResponse - response.size());
    EXPECT_LE(sta::StaBuildAssociationInfo(ctx.get(), out), sta::kAssocInfoArea);
}

} // namespace
