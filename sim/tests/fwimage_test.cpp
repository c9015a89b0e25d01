/*
 * Checks the CRC routine against the published CRC-32 check value and walks the standard firmware
 * image from header to header. A block is a 16-byte header, with the payload length at offset 8
 * and the check word at 12, followed by its payload; the walk must end exactly at the image's last
 * byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fwimage.h"

namespace {

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TEST(FwImageTest, Crc32CheckValue)
{
    const char* s = "123456789";
    EXPECT_EQ(zvsim::Crc32(reinterpret_cast<const uint8_t*>(s), 9), 0xCBF43926u);
}

TEST(FwImageTest, StandardImageHasTheDeliveredShape)
{
    auto image = zvsim::FwStandardImage();
    EXPECT_EQ(image.size(), 72072u);
    size_t at = 0, blocks = 0, dataBlocks = 0;
    uint32_t lastType = 0;
    while (at + 16 <= image.size()) {
        uint32_t type = Get32(&image[at]);
        uint32_t len = Get32(&image[at + 8]);
        // Must stop the test here, since the check word below reads the whole payload.
        ASSERT_LE(at + 16 + len, image.size());
        EXPECT_EQ(Get32(&image[at + 12]), zvsim::FwCheckWord(image.data() + at, image.data() + at + 16, len)) << "block " << blocks;
        dataBlocks += type == zvsim::kFwBlockData;
        lastType = type;
        ++blocks;
        at += 16 + len;
    }
    EXPECT_EQ(at, image.size());
    EXPECT_EQ(blocks, 139u);
    EXPECT_EQ(dataBlocks, 138u);
    EXPECT_EQ(lastType, zvsim::kFwBlockLast);
    EXPECT_EQ(zvsim::FwStandardImage(), image); // same image on every build
}

} // namespace
