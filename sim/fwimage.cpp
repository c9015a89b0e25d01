/*
 * Serializes firmware blocks into one byte vector, sealing each header with a CRC that runs on
 * from header to data.
 */
#include "fwimage.h"

namespace zvsim {

namespace {
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
} // namespace

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc)
{
    // Undoes the closing inversion of an earlier call, so its result can be passed in to continue
    // over another buffer.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t FwCheckWord(const uint8_t* header12, const uint8_t* data, size_t n)
{
    return Crc32(data, n, Crc32(header12, 12));
}

std::vector<uint8_t> FwBuildImage(const std::vector<FwBlockSpec>& blocks)
{
    std::vector<uint8_t> image;
    auto add = [&image](uint32_t type, uint32_t addr, const std::vector<uint8_t>& data) {
        size_t at = image.size();
        Put32(image, type);
        Put32(image, addr);
        Put32(image, static_cast<uint32_t>(data.size()));
        // Reads back the 12 header bytes just appended, so it must follow them; `at` is an index
        // because growth can move the buffer.
        uint32_t check = FwCheckWord(&image[at], data.data(), data.size());
        Put32(image, check);
        image.insert(image.end(), data.begin(), data.end());
    };
    for (const auto& b : blocks) add(kFwBlockData, b.loadAddress, b.data);
    add(kFwBlockLast, 0, {});
    return image;
}

std::vector<uint8_t> FwStandardImage()
{
    std::vector<FwBlockSpec> blocks;
    uint32_t state = 0x5A564657; // fixed seed: the same image on every build
    uint32_t addr = 0x00C00000;
    for (int i = 0; i < 138; ++i) {
        size_t len = i < 136 ? 512 : 108;
        FwBlockSpec b{addr, std::vector<uint8_t>(len)};
        for (auto& byte : b.data) {
            state = state * 1103515245u + 12345u;
            // Bits 16 to 23 are taken because this generator's low bits repeat after short
            // periods.
            byte = static_cast<uint8_t>(state >> 16);
        }
        // Blocks load back to back: i = 136 starts at 0x00C00000 + 136 * 512 = 0x00C11000.
        addr += static_cast<uint32_t>(len);
        blocks.push_back(std::move(b));
    }
    return FwBuildImage(blocks);
}

} // namespace zvsim
