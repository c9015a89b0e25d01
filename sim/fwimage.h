// Our firmware image container: a run of blocks, each a 16-byte header
// (type, load address, data length, check word; little-endian) and its data.
// Type 1 is a data block, type 4 the last block (no data). The check word is
// the CRC-32 (IEEE 802.3, reflected) of the first 12 header bytes followed by
// the data; the firmware model's loader verifies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvsim {

constexpr uint32_t kFwBlockData = 1;
constexpr uint32_t kFwBlockLast = 4;
constexpr size_t kFwBlockHeader = 16;

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0);
uint32_t FwCheckWord(const uint8_t* header12, const uint8_t* data, size_t n);

struct FwBlockSpec {
    uint32_t loadAddress;
    std::vector<uint8_t> data;
};

// Builds an image from the given data blocks and appends the last block.
std::vector<uint8_t> FwBuildImage(const std::vector<FwBlockSpec>& blocks);

// The image the driver carries: 138 data blocks (136 of 512 bytes, two of
// 108) and the last block, 72,072 bytes, contents from a fixed seed.
std::vector<uint8_t> FwStandardImage();

} // namespace zvsim
