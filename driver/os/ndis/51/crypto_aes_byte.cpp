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

}  // namespace

void AesBuildTables() {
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

void AesInitTables() { std::call_once(g_tablesOnce, AesBuildTables); }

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
    // State bytes in column order: byte 4c + r is row r of column c.
    uint8_t state[16], shifted[16], roundKey[16];
    const uint32_t* w = schedule->words;
    for (int c = 0; c < 4; ++c) StoreBe32(roundKey + 4 * c, w[c]);
    for (int i = 0; i < 16; ++i) state[i] = input[i] ^ roundKey[i];

    for (int round = 1; round <= 10; ++round) {
        // SubBytes and ShiftRows: row r moves r columns to the left.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) shifted[4 * c + r] = g_sbox[state[4 * ((c + r) & 3) + r]];
        if (round < 10) {
            for (int c = 0; c < 4; ++c) {
                uint8_t* col = shifted + 4 * c;
                const uint8_t all = col[0] ^ col[1] ^ col[2] ^ col[3];
                const uint8_t first = col[0];
                col[0] ^= all ^ Times2(col[0] ^ col[1]);
                col[1] ^= all ^ Times2(col[1] ^ col[2]);
                col[2] ^= all ^ Times2(col[2] ^ col[3]);
                col[3] ^= all ^ Times2(col[3] ^ first);
            }
        }
        for (int c = 0; c < 4; ++c) StoreBe32(roundKey + 4 * c, w[4 * round + c]);
        for (int i = 0; i < 16; ++i) state[i] = shifted[i] ^ roundKey[i];
    }
    std::memcpy(output, state, 16);
    Wipe(state, sizeof(state));
    Wipe(shifted, sizeof(shifted));
    Wipe(roundKey, sizeof(roundKey));
}
