// AES-128/192/256 encryption with 32-bit lookup tables.
//
// The eight tables (four round tables and four last-round tables, 1 KB each)
// are evaluated by the compiler and placed in read-only data: the per-frame
// paths that use this implementation never wait for a set-up step.
#include "crypto.h"
#include "crypto_internal.h"

using namespace crypto_detail;

namespace {

constexpr uint8_t GfMul2(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a = GfMul2(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t GfInverse(uint8_t x) {
    if (x == 0) return 0;
    // x^254 = x^-1 in GF(2^8).
    uint8_t result = 1;
    uint8_t power = x;
    for (unsigned e = 254; e; e >>= 1) {
        if (e & 1) result = GfMul(result, power);
        power = GfMul(power, power);
    }
    return result;
}

constexpr uint8_t Rotl8(uint8_t v, unsigned n) { return uint8_t((v << n) | (v >> (8 - n))); }

constexpr uint8_t SubByte(uint8_t x) {
    const uint8_t b = GfInverse(x);
    return uint8_t(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
}

constexpr uint32_t Rotr32(uint32_t v, unsigned n) { return (v >> n) | (v << (32 - n)); }

struct AesTables {
    uint32_t round[4][256];  // MixColumns column of S[x], rotated per row
    uint32_t last[4][256];   // S[x] alone in byte 0, 1, 2 or 3 (big-endian order)
    constexpr AesTables() : round(), last() {
        for (unsigned x = 0; x < 256; ++x) {
            const uint8_t s = SubByte(uint8_t(x));
            const uint32_t column = (uint32_t(GfMul2(s)) << 24) | (uint32_t(s) << 16) |
                                    (uint32_t(s) << 8) | uint32_t(GfMul2(s) ^ s);
            for (unsigned r = 0; r < 4; ++r) {
                round[r][x] = r == 0 ? column : Rotr32(column, 8 * r);
                last[r][x] = uint32_t(s) << (24 - 8 * r);
            }
        }
    }
};

constexpr AesTables kTables;
static_assert((kTables.last[3][0x00] & 0xFF) == 0x63 && (kTables.last[3][0x53] & 0xFF) == 0xED,
              "S-box");

uint32_t SubWord(uint32_t w) {
    return kTables.last[0][w >> 24] | kTables.last[1][(w >> 16) & 0xFF] |
           kTables.last[2][(w >> 8) & 0xFF] | kTables.last[3][w & 0xFF];
}

}  // namespace

uint32_t AesTableSetKey(const uint8_t* key, uint32_t keyLength, AesTableSchedule* schedule) {
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
        schedule->rounds = 0;
        schedule->flags = 0;
        return 0;
    }
    const uint32_t nk = keyLength / 4;
    const uint32_t rounds = nk + 6;
    const uint32_t total = 4 * (rounds + 1);
    uint32_t* w = schedule->roundKeys;
    for (uint32_t n = 0; n < nk; ++n) w[n] = LoadBe32(key + 4 * n);
    uint8_t rcon = 1;
    for (uint32_t n = nk; n < total; ++n) {
        uint32_t t = w[n - 1];
        if (n % nk == 0) {
            t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
            rcon = GfMul2(rcon);
        } else if (nk > 6 && n % nk == 4) {
            t = SubWord(t);
        }
        w[n] = w[n - nk] ^ t;
    }
    schedule->rounds = rounds;
    schedule->flags = AES_TABLE_FLAGS_SET;
    return 1;
}

void AesTableEncrypt(const uint8_t input[AES_BLOCK_LENGTH], uint8_t output[AES_BLOCK_LENGTH],
                     const AesTableSchedule* schedule) {
    // The round count is checked too: it bounds the reads from the schedule.
    const uint32_t rounds = schedule->rounds;
    if (!(schedule->flags & AES_TABLE_FLAG_ENCRYPT) || (rounds != 10 && rounds != 12 && rounds != 14))
        return;

    const uint32_t* rk = schedule->roundKeys;
    uint32_t s0 = LoadBe32(input) ^ rk[0];
    uint32_t s1 = LoadBe32(input + 4) ^ rk[1];
    uint32_t s2 = LoadBe32(input + 8) ^ rk[2];
    uint32_t s3 = LoadBe32(input + 12) ^ rk[3];

    const auto& T = kTables.round;
    for (uint32_t r = 1; r < rounds; ++r) {
        rk += 4;
        const uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[0];
        const uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[1];
        const uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[2];
        const uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& L = kTables.last;
    StoreBe32(output, L[0][s0 >> 24] ^ L[1][(s1 >> 16) & 0xFF] ^ L[2][(s2 >> 8) & 0xFF] ^ L[3][s3 & 0xFF] ^ rk[0]);
    StoreBe32(output + 4, L[0][s1 >> 24] ^ L[1][(s2 >> 16) & 0xFF] ^ L[2][(s3 >> 8) & 0xFF] ^ L[3][s0 & 0xFF] ^ rk[1]);
    StoreBe32(output + 8, L[0][s2 >> 24] ^ L[1][(s3 >> 16) & 0xFF] ^ L[2][(s0 >> 8) & 0xFF] ^ L[3][s1 & 0xFF] ^ rk[2]);
    StoreBe32(output + 12, L[0][s3 >> 24] ^ L[1][(s0 >> 16) & 0xFF] ^ L[2][(s1 >> 8) & 0xFF] ^ L[3][s2 & 0xFF] ^ rk[3]);
}

void AesTableEncrypt2(const uint8_t inputA[AES_BLOCK_LENGTH], uint8_t outputA[AES_BLOCK_LENGTH],
                      const uint8_t inputB[AES_BLOCK_LENGTH], uint8_t outputB[AES_BLOCK_LENGTH],
                      const AesTableSchedule* schedule) {
    const uint32_t rounds = schedule->rounds;
    if (!(schedule->flags & AES_TABLE_FLAG_ENCRYPT) || (rounds != 10 && rounds != 12 && rounds != 14))
        return;

    // The two blocks' rounds are interleaved: their table look-ups do not
    // depend on each other, so the processor overlaps them.
    const uint32_t* rk = schedule->roundKeys;
    uint32_t a0 = LoadBe32(inputA) ^ rk[0], a1 = LoadBe32(inputA + 4) ^ rk[1];
    uint32_t a2 = LoadBe32(inputA + 8) ^ rk[2], a3 = LoadBe32(inputA + 12) ^ rk[3];
    uint32_t b0 = LoadBe32(inputB) ^ rk[0], b1 = LoadBe32(inputB + 4) ^ rk[1];
    uint32_t b2 = LoadBe32(inputB + 8) ^ rk[2], b3 = LoadBe32(inputB + 12) ^ rk[3];

    const auto& T = kTables.round;
    for (uint32_t r = 1; r < rounds; ++r) {
        rk += 4;
        const uint32_t x0 = T[0][a0 >> 24] ^ T[1][(a1 >> 16) & 0xFF] ^ T[2][(a2 >> 8) & 0xFF] ^ T[3][a3 & 0xFF] ^ rk[0];
        const uint32_t y0 = T[0][b0 >> 24] ^ T[1][(b1 >> 16) & 0xFF] ^ T[2][(b2 >> 8) & 0xFF] ^ T[3][b3 & 0xFF] ^ rk[0];
        const uint32_t x1 = T[0][a1 >> 24] ^ T[1][(a2 >> 16) & 0xFF] ^ T[2][(a3 >> 8) & 0xFF] ^ T[3][a0 & 0xFF] ^ rk[1];
        const uint32_t y1 = T[0][b1 >> 24] ^ T[1][(b2 >> 16) & 0xFF] ^ T[2][(b3 >> 8) & 0xFF] ^ T[3][b0 & 0xFF] ^ rk[1];
        const uint32_t x2 = T[0][a2 >> 24] ^ T[1][(a3 >> 16) & 0xFF] ^ T[2][(a0 >> 8) & 0xFF] ^ T[3][a1 & 0xFF] ^ rk[2];
        const uint32_t y2 = T[0][b2 >> 24] ^ T[1][(b3 >> 16) & 0xFF] ^ T[2][(b0 >> 8) & 0xFF] ^ T[3][b1 & 0xFF] ^ rk[2];
        const uint32_t x3 = T[0][a3 >> 24] ^ T[1][(a0 >> 16) & 0xFF] ^ T[2][(a1 >> 8) & 0xFF] ^ T[3][a2 & 0xFF] ^ rk[3];
        const uint32_t y3 = T[0][b3 >> 24] ^ T[1][(b0 >> 16) & 0xFF] ^ T[2][(b1 >> 8) & 0xFF] ^ T[3][b2 & 0xFF] ^ rk[3];
        a0 = x0; a1 = x1; a2 = x2; a3 = x3;
        b0 = y0; b1 = y1; b2 = y2; b3 = y3;
    }
    rk += 4;
    const auto& L = kTables.last;
    StoreBe32(outputA, L[0][a0 >> 24] ^ L[1][(a1 >> 16) & 0xFF] ^ L[2][(a2 >> 8) & 0xFF] ^ L[3][a3 & 0xFF] ^ rk[0]);
    StoreBe32(outputA + 4, L[0][a1 >> 24] ^ L[1][(a2 >> 16) & 0xFF] ^ L[2][(a3 >> 8) & 0xFF] ^ L[3][a0 & 0xFF] ^ rk[1]);
    StoreBe32(outputA + 8, L[0][a2 >> 24] ^ L[1][(a3 >> 16) & 0xFF] ^ L[2][(a0 >> 8) & 0xFF] ^ L[3][a1 & 0xFF] ^ rk[2]);
    StoreBe32(outputA + 12, L[0][a3 >> 24] ^ L[1][(a0 >> 16) & 0xFF] ^ L[2][(a1 >> 8) & 0xFF] ^ L[3][a2 & 0xFF] ^ rk[3]);
    StoreBe32(outputB, L[0][b0 >> 24] ^ L[1][(b1 >> 16) & 0xFF] ^ L[2][(b2 >> 8) & 0xFF] ^ L[3][b3 & 0xFF] ^ rk[0]);
    StoreBe32(outputB + 4, L[0][b1 >> 24] ^ L[1][(b2 >> 16) & 0xFF] ^ L[2][(b3 >> 8) & 0xFF] ^ L[3][b0 & 0xFF] ^ rk[1]);
    StoreBe32(outputB + 8, L[0][b2 >> 24] ^ L[1][(b3 >> 16) & 0xFF] ^ L[2][(b0 >> 8) & 0xFF] ^ L[3][b1 & 0xFF] ^ rk[2]);
    StoreBe32(outputB + 12, L[0][b3 >> 24] ^ L[1][(b0 >> 16) & 0xFF] ^ L[2][(b1 >> 8) & 0xFF] ^ L[3][b2 & 0xFF] ^ rk[3]);
}
