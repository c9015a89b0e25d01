// AES key wrap and the CCM pieces of CCMP, over the byte AES-128.
#include <cstring>

#include "crypto.h"
#include "crypto_internal.h"

using namespace crypto_detail;

// Wraps 8-byte units of key material as NIST AES key wrap does. The output is 8 bytes longer than
// the input, so wrapping 16 bytes needs room for 24. A length that is refused returns 0 and leaves
// output untouched.
uint32_t AesKeyWrap(const uint8_t* plaintext, uint8_t* output, const uint8_t kek[16],
                    uint32_t plaintextLength) {
    if (plaintextLength % 8 != 0 || plaintextLength > AES_KEY_WRAP_MAX) return 0;
    const uint32_t n = plaintextLength / 8;

    AesSchedule schedule;
    AesSetEncryptKey(kek, &schedule);

    // Working copy first, so that output may overlap the plaintext.
    uint8_t r[AES_KEY_WRAP_MAX];
    if (plaintextLength) std::memcpy(r, plaintext, plaintextLength);
    uint8_t block[16];
    std::memset(block, 0xA6, 8);  // A = the default initial value

    // Six passes over all n units. The first half of block (A) carries over from step to step, so
    // the order of both loops is part of the result. With n = 2, t runs from 1 to 12.
    for (uint32_t j = 0; j < 6; ++j) {
        for (uint32_t i = 0; i < n; ++i) {
            std::memcpy(block + 8, r + 8 * i, 8);
            AesCryptBlock(block, block, &schedule);
            // A = MSB64(B) ^ t with t = n*j + i + 1, a 64-bit big-endian value.
            const uint32_t t = n * j + i + 1;
            // t has 32 bits, so the upper four bytes of the 64-bit value are zero and block[0..3]
            // need no XOR.
            block[4] ^= uint8_t(t >> 24);
            block[5] ^= uint8_t(t >> 16);
            block[6] ^= uint8_t(t >> 8);
            block[7] ^= uint8_t(t);
            std::memcpy(r + 8 * i, block + 8, 8);
        }
    }
    // A goes in front of the wrapped units. Nothing is written to output before this point, which
    // is what makes the overlap with plaintext work.
    std::memcpy(output, block, 8);
    if (plaintextLength) std::memcpy(output + 8, r, plaintextLength);
    Wipe(r, sizeof(r));
    Wipe(block, sizeof(block));
    Wipe(&schedule, sizeof(schedule));
    return 1;
}

namespace {

// Offsets in the driver's frame layout.
constexpr uint32_t kFrameControl = 2;
constexpr uint32_t kAddress1 = 6;
constexpr uint32_t kAddress2 = 12;
constexpr uint32_t kAddress3 = 18;
constexpr uint32_t kSequenceControl = 24;
constexpr uint32_t kAddress4 = 26;
constexpr uint32_t kCcmpHeader = CCMP_FRAME_BODY_OFFSET;

// Both bits set marks a frame with four addresses; one alone does not.
constexpr uint16_t kFcDsBits = 0x0300;
constexpr uint16_t kFcTypeMask = 0x000C;
constexpr uint16_t kFcTypeData = 0x0008;
constexpr uint16_t kFcSubtypeQos = 0x0080;
// Clears bits 4-6 (low subtype bits) and 11-13 (retry, power management, more data), which must
// not influence the MIC. Bit 7, the QoS subtype, stays.
constexpr uint16_t kFcAadMask = 0xC78F;

void XorBlock(uint8_t* x, const uint8_t* y, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) x[i] ^= y[i];
}

}  // namespace

// Derives the CCM input blocks from the frame header without needing a key: b0 starts the CBC-MAC,
// aad1 and aad2 follow it, and a0 is the counter block with count 0. b0 and a0 share the 13-byte
// nonce of tid, address 2 and packet number.
void CcmpBuildNonceAad(const uint8_t* frame, uint8_t b0[16], uint8_t aad1[16], uint8_t aad2[16],
                       uint8_t a0[16], uint16_t payloadLength, uint8_t priority) {
    const uint8_t tid = priority & 0x0F;
    const uint8_t* ccmp = frame + kCcmpHeader;
    // PN5 (most significant) .. PN0 from the CCMP header PN0 PN1 rsvd keyid PN2..PN5.
    const uint8_t pn[6] = {ccmp[7], ccmp[6], ccmp[5], ccmp[4], ccmp[1], ccmp[0]};

    // 0x40 for Adata, (8 - 2) / 2 = 3 shifted left by 3 for the MIC length, and 2 - 1 = 1 for the
    // length field give 0x59.
    b0[0] = 0x59;  // Adata, 8-byte MIC, 2-byte length field
    b0[1] = tid;
    std::memcpy(b0 + 2, frame + kAddress2, 6);
    std::memcpy(b0 + 8, pn, 6);
    b0[14] = uint8_t(payloadLength >> 8);
    b0[15] = uint8_t(payloadLength);

    a0[0] = 0x01;  // counter blocks: 2-byte counter field
    a0[1] = tid;
    std::memcpy(a0 + 2, frame + kAddress2, 6);
    std::memcpy(a0 + 8, pn, 6);
    a0[14] = 0;
    a0[15] = 0;

    const uint16_t fc = uint16_t(frame[kFrameControl] | (frame[kFrameControl + 1] << 8));
    const uint16_t maskedFc = fc & kFcAadMask;
    // The zero fill doubles as the padding of the second block. Four addresses plus QoS use 2 + 2
    // + 18 + 2 + 6 + 2 = 32 bytes, exactly the array.
    uint8_t aad[32] = {};
    uint32_t length = 2;  // behind the length field
    aad[length++] = uint8_t(maskedFc);
    aad[length++] = uint8_t(maskedFc >> 8);
    std::memcpy(aad + length, frame + kAddress1, 6);
    std::memcpy(aad + length + 6, frame + kAddress2, 6);
    std::memcpy(aad + length + 12, frame + kAddress3, 6);
    length += 18;
    // Only the fragment number is authenticated; the sequence number bits count as zero.
    aad[length++] = frame[kSequenceControl] & 0x0F;
    aad[length++] = 0;
    if ((fc & kFcDsBits) == kFcDsBits) {
        std::memcpy(aad + length, frame + kAddress4, 6);
        length += 6;
    }
    if ((fc & kFcTypeMask) == kFcTypeData && (fc & kFcSubtypeQos)) {
        aad[length++] = tid;
        aad[length++] = 0;
    }
    // Excludes the length field itself: 22 for a plain three-address frame, 24 with QoS, 28 with
    // address 4, 30 with both.
    const uint32_t aadLength = length - 2;
    aad[0] = uint8_t(aadLength >> 8);
    aad[1] = uint8_t(aadLength);
    std::memcpy(aad1, aad, 16);
    std::memcpy(aad2, aad + 16, 16);
}

// Takes the plaintext payload, so run it before encrypting in place or after decrypting. All 16
// bytes of the masked MAC are written; with the b0 built above, the MIC is the first 8.
void AesCcmCbcMac(const uint8_t b0[16], const uint8_t aad1[16], const uint8_t aad2[16],
                  const uint8_t a0[16], const uint8_t* payload, uint8_t output[16],
                  uint32_t payloadLength, const AesSchedule* schedule) {
    uint8_t x[16];
    AesCryptBlock(b0, x, schedule);
    XorBlock(x, aad1, 16);
    AesCryptBlock(x, x, schedule);
    XorBlock(x, aad2, 16);
    AesCryptBlock(x, x, schedule);
    for (uint32_t offset = 0; offset < payloadLength; offset += 16) {
        const uint32_t take = payloadLength - offset < 16 ? payloadLength - offset : 16;
        XorBlock(x, payload + offset, take);  // a short last block is zero padded
        AesCryptBlock(x, x, schedule);
    }
    uint8_t s0[16];
    // Counter 0 is reserved for masking the MAC, while AesCcmCtrCrypt starts its payload stream at
    // 1.
    AesCryptBlock(a0, s0, schedule);
    for (int i = 0; i < 16; ++i) output[i] = x[i] ^ s0[i];
    Wipe(x, sizeof(x));
    Wipe(s0, sizeof(s0));
}

// Encrypts and decrypts alike, since both XOR the same stream. The last two bytes of counter are
// replaced, so a0 can be passed as it is.
void AesCcmCtrCrypt(const uint8_t counter[16], const uint8_t* input, uint8_t* output,
                    uint32_t length, const AesSchedule* schedule) {
    uint8_t block[16], stream[16], chunk[16];
    std::memcpy(block, counter, 16);
    uint16_t count = 0;
    for (uint32_t offset = 0; offset < length; offset += 16) {
        // Incremented before use, so the first payload block gets counter 1 and never reuses the
        // block that masks the MAC.
        ++count;
        block[14] = uint8_t(count >> 8);
        block[15] = uint8_t(count);
        AesCryptBlock(block, stream, schedule);
        const uint32_t take = length - offset < 16 ? length - offset : 16;
        // Read the whole chunk before writing: output may lie before input.
        std::memcpy(chunk, input + offset, take);
        XorBlock(chunk, stream, take);
        std::memcpy(output + offset, chunk, take);
    }
    Wipe(stream, sizeof(stream));
    Wipe(chunk, sizeof(chunk));
}
