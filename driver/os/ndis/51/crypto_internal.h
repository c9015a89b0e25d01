// Helpers shared by the crypto sources only; not part of the driver interface.
#pragma once

#include <cstring>

#include "crypto.h"
#include "drvtypes.h"

namespace crypto_detail {

inline uint32_t LoadBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t Rotl32(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

// Clears key material and intermediate values. Calling memset through a
// volatile pointer keeps the compiler from dropping a clear of memory that is
// not read again, at memset's speed.
inline void Wipe(void* p, size_t n) {
    static void* (*const volatile clear)(void*, int, size_t) = std::memset;
    clear(p, 0, n);
}

// SHA-1 compression of one 64-byte block into five chaining words.
void Sha1Compress(uint32_t hash[5], const uint8_t block[64]);

// The two builds of the table CCM loop behind AesTableCcm (same arguments
// and results): the plain one and the one for processors with the BMI1
// bit-field extract, which AesTableCcm prefers where AesTableCcmBmiAvailable.
uint32_t AesTableCcmPlain(const AesTableSchedule* schedule, const uint8_t b0[16], const uint8_t aad1[16],
                          const uint8_t aad2[16], const uint8_t a0[16], const uint8_t* input, uint8_t* output,
                          uint32_t length, bool encrypt, uint8_t tag[16]);
uint32_t AesTableCcmBmi(const AesTableSchedule* schedule, const uint8_t b0[16], const uint8_t aad1[16],
                        const uint8_t aad2[16], const uint8_t a0[16], const uint8_t* input, uint8_t* output,
                        uint32_t length, bool encrypt, uint8_t tag[16]);
bool AesTableCcmBmiAvailable();

}  // namespace crypto_detail
