// AES-128 working on bytes, with its tables computed once at run time from the
// field arithmetic (exponent and logarithm tables over generator 3).
#include <cstring>
#include <mutex>

#include "crypto.h"
#include "crypto_internal.h"

using namespace crypto_detail;

namespace {

uint8_t g_sbox[256];
uint8_t g_inverseSbox[256];
uint8_t g_times2[256];
std::once_flag g_tablesOnce;

uint8_t Times2(uint8_t x) { return g_times2[x]; }

uint8_t Multiply(uint8_t x, uint8_t factor) {
    uint8_t product = 0;
    for (; factor; factor >>= 1, x = Times2(x))
        if (factor & 1) product ^= x;
    return product;
}

uint32_t SubWord(uint32_t w) {
    return (uint32_t(g_sbox[w >> 24]) << 24) | (uint32_t(g_sbox[(w >> 16) & 0xFF]) << 16) |
           (uint32_t(g_sbox[(w >> 8) & 0xFF]) << 8) | g_sbox[w & 0xFF];
}

uint32_t InvMixColumn(uint32_t w) {
    uint8_t a[4], r[4];
    StoreBe32(a, w);
    for (int i = 0; i < 4; ++i)
        r[i] = Multiply(a[i], 14) ^ Multiply(a[(i + 1) & 3], 11) ^ Multiply(a[(i + 2) & 3], 13) ^
               Multiply(a[(i + 3) & 3], 9);
    return LoadBe32(r);
}

void BuildTablesNow() {
    uint8_t exp[256], log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 256; ++i) {
        exp[i] = x;
        log[x] = uint8_t(i);
        // x *= 3
        x = uint8_t(x ^ (x << 1) ^ ((x & 0x80) ? 0x1B : 0));
    }
    for (int i = 0; i < 256; ++i) {
        const uint8_t v = uint8_t(i);
        g_times2[i] = uint8_t((v << 1) ^ ((v & 0x80) ? 0x1B : 0));
        const uint8_t inverse = i == 0 ? 0 : exp[(255 - log[i]) % 255];
        uint8_t s = inverse;
        for (int k = 1; k <= 4; ++k) s ^= uint8_t((inverse << k) | (inverse >> (8 - k)));
        s ^= 0x63;
        g_sbox[i] = s;
        g_inverseSbox[s] = v;
    }
}

}  // namespace

// Built once for the life of the driver; a concurrent first use waits for the
// one build instead of racing it.
void AesBuildTables() { std::call_once(g_tablesOnce, BuildTablesNow); }

void AesInitTables() { AesBuildTables(); }

void AesSetEncryptKey(const uint8_t key[16], AesSchedule* schedule) {
    AesInitTables();
    uint32_t* w = schedule->words;
    for (int n = 0; n < 4; ++n) w[n] = LoadBe32(key + 4 * n);
    uint8_t rcon = 1;
    for (int n = 4; n < 44; ++n) {
        uint32_t t = w[n - 1];
        if (n % 4 == 0) {
            t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
            rcon = Times2(rcon);
        }
        w[n] = w[n - 4] ^ t;
    }
}

void AesSetDecryptKey(const uint8_t key[16], AesSchedule* encryptSchedule,
                      AesSchedule* decryptSchedule) {
    AesSetEncryptKey(key, encryptSchedule);
    const uint32_t* e = encryptSchedule->words;
    uint32_t* d = decryptSchedule->words;
    for (int round = 0; round <= 10; ++round) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t word = e[4 * (10 - round) + c];
            d[4 * round + c] = (round == 0 || round == 10) ? word : InvMixColumn(word);
        }
    }
}

void AesCryptBlock(const uint8_t input[AES_BLOCK_LENGTH], uint8_t output[AES_BLOCK_LENGTH],
                   const AesSchedule* schedule) {
    // The state is kept as four column words, row 0 in the top byte, like the
    // schedule; each step still works byte by byte through the S-box and the
    // doubling table. Working in locals rather than byte arrays lets the
    // compiler keep the state in registers.
    const uint32_t* w = schedule->words;
    uint32_t s[4];
    for (int c = 0; c < 4; ++c) s[c] = LoadBe32(input + 4 * c) ^ w[c];

    for (int round = 1; round <= 10; ++round) {
        uint32_t t[4];
        for (int c = 0; c < 4; ++c) {
            // SubBytes and ShiftRows: row r of column c comes from column c + r.
            uint8_t b0 = g_sbox[s[c] >> 24];
            uint8_t b1 = g_sbox[(s[(c + 1) & 3] >> 16) & 0xFF];
            uint8_t b2 = g_sbox[(s[(c + 2) & 3] >> 8) & 0xFF];
            uint8_t b3 = g_sbox[s[(c + 3) & 3] & 0xFF];
            if (round < 10) {  // MixColumns
                const uint8_t all = b0 ^ b1 ^ b2 ^ b3;
                const uint8_t first = b0;
                b0 ^= all ^ Times2(b0 ^ b1);
                b1 ^= all ^ Times2(b1 ^ b2);
                b2 ^= all ^ Times2(b2 ^ b3);
                b3 ^= all ^ Times2(b3 ^ first);
            }
            t[c] = ((uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | b3) ^ w[4 * round + c];
        }
        for (int c = 0; c < 4; ++c) s[c] = t[c];
    }
    for (int c = 0; c < 4; ++c) StoreBe32(output + 4 * c, s[c]);
}
