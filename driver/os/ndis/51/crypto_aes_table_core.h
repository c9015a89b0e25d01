// The table AES's rounds and its CCM loop, for the translation units that
// compile them: the plain one and, on x86-64, one built for processors with
// the BMI1 bit-field extract (the table indexes are then one instruction
// each). Everything here has internal linkage, so that code built for one
// processor never stands in for the other's. The includer defines
// AES_CORE_BYTE1 and AES_CORE_BYTE2 (bytes 1 and 2 of a 32-bit word).
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#include "crypto.h"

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

constexpr uint32_t Rotl32c(uint32_t v, unsigned n) { return n ? (v << n) | (v >> (32 - n)) : v; }

// The state is held as four little-endian words, one per column (byte r of
// word j is row r of column j), so that blocks are loaded and stored without
// byte swaps; the tables are laid out to match.
struct AesTables {
    uint32_t round[4][256];  // MixColumns column of S[x] entering at row r
    uint32_t last[4][256];   // S[x] alone in byte r
    constexpr AesTables() : round(), last() {
        for (unsigned x = 0; x < 256; ++x) {
            const uint8_t s = SubByte(uint8_t(x));
            const uint32_t column = uint32_t(GfMul2(s)) | (uint32_t(s) << 8) | (uint32_t(s) << 16) |
                                    (uint32_t(GfMul2(s) ^ s) << 24);
            for (unsigned r = 0; r < 4; ++r) {
                round[r][x] = Rotl32c(column, 8 * r);
                last[r][x] = uint32_t(s) << (8 * r);
            }
        }
    }
};

constexpr AesTables kTables;
static_assert(kTables.last[0][0x00] == 0x63 && kTables.last[0][0x53] == 0xED, "S-box");

struct Block {
    uint32_t w0, w1, w2, w3;
};
static_assert(sizeof(Block) == 16, "a block is four words without padding");

[[gnu::always_inline]] inline Block Load(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        Block b;
        std::memcpy(&b, p, sizeof b);
        return b;
    }
    const auto word = [p](int at) {
        return uint32_t(p[at]) | (uint32_t(p[at + 1]) << 8) | (uint32_t(p[at + 2]) << 16) | (uint32_t(p[at + 3]) << 24);
    };
    return {word(0), word(4), word(8), word(12)};
}

[[gnu::always_inline]] inline void Store(uint8_t* p, const Block& b) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &b, sizeof b);
        return;
    }
    const uint32_t words[4] = {b.w0, b.w1, b.w2, b.w3};
    for (int i = 0; i < 16; ++i) p[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
}

[[gnu::always_inline]] inline Block Xor(const Block& a, const Block& b) {
    return {a.w0 ^ b.w0, a.w1 ^ b.w1, a.w2 ^ b.w2, a.w3 ^ b.w3};
}

[[gnu::always_inline]] inline uint32_t B0(uint32_t w) { return w & 0xFF; }
[[gnu::always_inline]] inline uint32_t B1(uint32_t w) { return AES_CORE_BYTE1(w); }
[[gnu::always_inline]] inline uint32_t B2(uint32_t w) { return AES_CORE_BYTE2(w); }
[[gnu::always_inline]] inline uint32_t B3(uint32_t w) { return w >> 24; }

// One full round (SubBytes, ShiftRows, MixColumns, AddRoundKey).
[[gnu::always_inline]] inline Block Round(const Block& s, const uint32_t* rk) {
    const auto& T = kTables.round;
    return {T[0][B0(s.w0)] ^ T[1][B1(s.w1)] ^ T[2][B2(s.w2)] ^ T[3][B3(s.w3)] ^ rk[0],
            T[0][B0(s.w1)] ^ T[1][B1(s.w2)] ^ T[2][B2(s.w3)] ^ T[3][B3(s.w0)] ^ rk[1],
            T[0][B0(s.w2)] ^ T[1][B1(s.w3)] ^ T[2][B2(s.w0)] ^ T[3][B3(s.w1)] ^ rk[2],
            T[0][B0(s.w3)] ^ T[1][B1(s.w0)] ^ T[2][B2(s.w1)] ^ T[3][B3(s.w2)] ^ rk[3]};
}

// The last round: no MixColumns.
[[gnu::always_inline]] inline Block LastRound(const Block& s, const uint32_t* rk) {
    const auto& L = kTables.last;
    return {L[0][B0(s.w0)] ^ L[1][B1(s.w1)] ^ L[2][B2(s.w2)] ^ L[3][B3(s.w3)] ^ rk[0],
            L[0][B0(s.w1)] ^ L[1][B1(s.w2)] ^ L[2][B2(s.w3)] ^ L[3][B3(s.w0)] ^ rk[1],
            L[0][B0(s.w2)] ^ L[1][B1(s.w3)] ^ L[2][B2(s.w0)] ^ L[3][B3(s.w1)] ^ rk[2],
            L[0][B0(s.w3)] ^ L[1][B1(s.w0)] ^ L[2][B2(s.w1)] ^ L[3][B3(s.w2)] ^ rk[3]};
}

[[gnu::always_inline]] inline Block Encrypt(Block s, const uint32_t* rk, uint32_t rounds) {
    s = Xor(s, Block{rk[0], rk[1], rk[2], rk[3]});
    for (uint32_t r = 1; r < rounds; ++r) s = Round(s, rk + 4 * r);
    return LastRound(s, rk + 4 * rounds);
}

// Two independent blocks; each round of one is followed by the same round of
// the other, so the processor overlaps their table look-ups without the
// compiler running out of registers.
[[gnu::always_inline]] inline void Encrypt2(Block& a, Block& b, const uint32_t* rk, uint32_t rounds) {
    const Block k0{rk[0], rk[1], rk[2], rk[3]};
    a = Xor(a, k0);
    b = Xor(b, k0);
    for (uint32_t r = 1; r < rounds; ++r) {
        a = Round(a, rk + 4 * r);
        b = Round(b, rk + 4 * r);
    }
    a = LastRound(a, rk + 4 * rounds);
    b = LastRound(b, rk + 4 * rounds);
}

bool Usable(const AesTableSchedule* schedule) {
    // The round count is checked too: it bounds the reads from the schedule.
    const uint32_t rounds = schedule->rounds;
    return (schedule->flags & AES_TABLE_FLAG_ENCRYPT) && (rounds == 10 || rounds == 12 || rounds == 14);
}

// Counter blocks of one frame differ only in their last two bytes, and in
// the last byte alone for 256 blocks at a time (the counter field is
// big-endian). After the key is added the
// first three words are the same for every block, so most of the first two
// rounds' look-ups are the same too: they are done once per 256 blocks and
// each block finishes those two rounds with five look-ups instead of 32.
class CounterStream {
public:
    CounterStream(const uint8_t a0[16], const uint32_t* rk) : rk_(rk)
    {
        const Block a = Load(a0);
        s0_ = a.w0 ^ rk[0];
        s1_ = a.w1 ^ rk[1];
        s2_ = a.w2 ^ rk[2];
        s3_ = (a.w3 & 0x0000FFFF) ^ rk[3];
    }

    // The key stream block of counter value c (1 .. 65535).
    [[gnu::always_inline]] Block Begin(uint32_t c)
    {
        if (c == 1 || (c & 0xFF) == 0) Prepare(c >> 8);
        const auto& T = kTables.round;
        const uint32_t t0 = p0_ ^ T[3][B3(s3_) ^ (c & 0xFF)];
        return {q0_ ^ T[0][B0(t0)], q1_ ^ T[3][B3(t0)], q2_ ^ T[2][B2(t0)], q3_ ^ T[1][B1(t0)]};
    }

private:
    // Everything of rounds 1 and 2 that does not depend on the counter's low
    // byte, for the high byte given.
    void Prepare(uint32_t high)
    {
        const auto& T = kTables.round;
        const uint32_t* r1 = rk_ + 4;
        const uint32_t* r2 = rk_ + 8;
        const uint32_t s3 = s3_ ^ (high << 16);
        p0_ = T[0][B0(s0_)] ^ T[1][B1(s1_)] ^ T[2][B2(s2_)] ^ r1[0];
        const uint32_t t1 = T[0][B0(s1_)] ^ T[1][B1(s2_)] ^ T[2][B2(s3)] ^ T[3][B3(s0_)] ^ r1[1];
        const uint32_t t2 = T[0][B0(s2_)] ^ T[1][B1(s3)] ^ T[2][B2(s0_)] ^ T[3][B3(s1_)] ^ r1[2];
        const uint32_t t3 = T[0][B0(s3)] ^ T[1][B1(s0_)] ^ T[2][B2(s1_)] ^ T[3][B3(s2_)] ^ r1[3];
        q0_ = T[1][B1(t1)] ^ T[2][B2(t2)] ^ T[3][B3(t3)] ^ r2[0];
        q1_ = T[0][B0(t1)] ^ T[1][B1(t2)] ^ T[2][B2(t3)] ^ r2[1];
        q2_ = T[0][B0(t2)] ^ T[1][B1(t3)] ^ T[3][B3(t1)] ^ r2[2];
        q3_ = T[0][B0(t3)] ^ T[2][B2(t1)] ^ T[3][B3(t2)] ^ r2[3];
    }

    const uint32_t* rk_;
    uint32_t s0_, s1_, s2_, s3_;
    uint32_t p0_ = 0, q0_ = 0, q1_ = 0, q2_ = 0, q3_ = 0;
};

// The MAC's next encryption of x beside the rest of key stream block k
// (from round 3 on, see CounterStream), round by round.
[[gnu::always_inline]] inline void MacAndCounter(Block& x, Block& k, const uint32_t* rk, uint32_t rounds) {
    x = Xor(x, Block{rk[0], rk[1], rk[2], rk[3]});
    x = Round(x, rk + 4);
    x = Round(x, rk + 8);
    for (uint32_t r = 3; r < rounds; ++r) {
        x = Round(x, rk + 4 * r);
        k = Round(k, rk + 4 * r);
    }
    x = LastRound(x, rk + 4 * rounds);
    k = LastRound(k, rk + 4 * rounds);
}

// Clears a block of intermediate values; the call through a volatile
// pointer keeps the compiler from dropping it.
inline void WipeBlock(uint8_t block[16]) {
    static void* (*const volatile clear)(void*, int, size_t) = std::memset;
    clear(block, 0, 16);
}

[[gnu::always_inline]] inline uint32_t CcmKernel(const AesTableSchedule* schedule, const uint8_t b0[16],
                                                 const uint8_t aad1[16], const uint8_t aad2[16],
                                                 const uint8_t a0[16], const uint8_t* input, uint8_t* output,
                                                 uint32_t length, bool encrypt, uint8_t tag[16]) {
    if (!Usable(schedule) || length > AES_TABLE_CCM_MAX) return 0;
    const uint32_t* rk = schedule->roundKeys;
    const uint32_t rounds = schedule->rounds;

    // x: the CBC-MAC state before its next encryption.
    Block x = Encrypt(Load(b0), rk, rounds);
    x = Encrypt(Xor(x, Load(aad1)), rk, rounds);
    x = Xor(x, Load(aad2));

    CounterStream counter(a0, rk);
    const uint32_t whole = length / 16, rest = length % 16;
    for (uint32_t i = 0; i < whole; ++i) {
        Block k = counter.Begin(i + 1);
        MacAndCounter(x, k, rk, rounds);
        // Read the whole block before writing: output may lie 8 bytes before
        // input.
        const Block in = Load(input + 16 * i);
        if (encrypt) {
            x = Xor(x, in);
            Store(output + 16 * i, Xor(in, k));
        } else {
            const Block plain = Xor(in, k);
            Store(output + 16 * i, plain);
            x = Xor(x, plain);
        }
    }
    if (rest) {
        // The short last block, zero padded for the MAC.
        uint8_t buffer[16] = {};
        std::memcpy(buffer, input + 16 * whole, rest);
        Block k = counter.Begin(whole + 1);
        MacAndCounter(x, k, rk, rounds);
        const Block in = Load(buffer);
        Store(buffer, Xor(in, k));
        std::memset(buffer + rest, 0, 16 - rest);
        std::memcpy(output + 16 * whole, buffer, rest);
        x = Xor(x, encrypt ? in : Load(buffer));
        WipeBlock(buffer);
    }

    // The MAC's last encryption beside counter block 0, which masks it.
    Block s0 = Load(a0);
    Encrypt2(x, s0, rk, rounds);
    Store(tag, Xor(x, s0));
    return 1;
}

}  // namespace
