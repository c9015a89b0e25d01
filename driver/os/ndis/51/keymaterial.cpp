// Key material from configuration.
#include "keymaterial.h"

#include <cstring>

#include "crypto.h"
#include "crypto_internal.h"

using namespace crypto_detail;

// Holds exactly 16 characters and no terminator, so it must be handled by length and not as a
// string. The extern declaration in the header gives it external linkage, which a const at file
// scope would otherwise lack.
const uint8_t g_CryptoPairValueBase[PAIR_VALUE_LENGTH] = {
    'Z', 'V', 'X', '-', 'P', 'A', 'I', 'R', '-', 'V', 'A', 'L', 'U', 'E', '-', '1',
};

namespace {

// MD5 of a 64-byte block whose byte i is pattern[i mod length].
void Md5OfRepeated(const uint8_t* pattern, uint32_t length, uint8_t digest[MD5_DIGEST_LENGTH]) {
    uint8_t block[MD5_BLOCK_LENGTH];
    // A 6-byte address fits ten times and then gives its first four bytes (64 = 10 * 6 + 4). The
    // length must not be zero, as it is the divisor.
    for (uint32_t i = 0; i < MD5_BLOCK_LENGTH; ++i) block[i] = pattern[i % length];
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, block, MD5_BLOCK_LENGTH);
    Md5Final(&context, digest);
    Wipe(block, sizeof(block));
}

// Looks at the low four bits only, so callers shift the wanted field down first.
uint8_t SuiteType(uint32_t field) {
    switch (field & 0xF) {
    case RSN_CIPHER_WEP40: return 1;
    case RSN_CIPHER_WEP104: return 5;
    case RSN_CIPHER_TKIP: return 2;
    case RSN_CIPHER_CCMP: return 4;
    default: return 0;  // none, or several flags at once
    }
}

// Returns the position after the four bytes written, so the element builders can chain their
// calls.
uint8_t* PutSuite(uint8_t* p, const uint8_t oui[3], uint8_t type) {
    std::memcpy(p, oui, 3);
    p[3] = type;
    return p + 4;
}

// Writes byte by byte, so the result is little-endian on any host: 1 becomes 01 00.
uint8_t* PutLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    return p + 2;
}

constexpr uint8_t kWpaOui[3] = {0x00, 0x50, 0xF2};
constexpr uint8_t kRsnOui[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t kAkmPsk = 2;

}  // namespace

void WepKeysFromPassphrase40(const char* passphrase, uint8_t output[WEP40_KEYS_LENGTH]) {
    const size_t n = std::strlen(passphrase);
    if (n == 0) return;
    uint8_t fold[4] = {};
    // Characters four apart share a byte: "abcde" gives 'a' ^ 'e' = 0x04, then 0x62, 0x63, 0x64,
    // loaded as the seed 0x64636204.
    for (size_t i = 0; i < n; ++i) fold[i % 4] ^= uint8_t(passphrase[i]);
    uint32_t x = LoadLe32(fold);
    for (uint32_t k = 0; k < WEP40_KEYS_LENGTH; ++k) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The step comes
        // before the output: a zero seed ("abcdabcd") gives 0x00269EC3 and the first byte 0x26.
        x = x * 214013u + 2531011u;
        output[k] = uint8_t(x >> 16);
    }
}

void WepKeyFromPassphrase104(const char* passphrase, uint8_t output[WEP104_OUTPUT_LENGTH]) {
    // Bytes beyond the 64th never reach the block, so the scan stops there; an
    // empty passphrase would leave nothing to repeat.
    const uint32_t n = uint32_t(::strnlen(passphrase, MD5_BLOCK_LENGTH));
    if (n == 0) return;
    Md5OfRepeated(reinterpret_cast<const uint8_t*>(passphrase), n, output);
}

void CryptoDerivePairValue(uint8_t output[PAIR_VALUE_LENGTH], const uint8_t firstAddress[6],
                           const uint8_t secondAddress[6], const uint8_t base[PAIR_VALUE_LENGTH]) {
    uint8_t d1[MD5_DIGEST_LENGTH], d2[MD5_DIGEST_LENGTH];
    Md5OfRepeated(firstAddress, 6, d1);
    Md5OfRepeated(secondAddress, 6, d2);
    // Two equal addresses cancel out and leave the base itself.
    for (uint32_t k = 0; k < PAIR_VALUE_LENGTH; ++k) output[k] = base[k] ^ d1[k] ^ d2[k];
    Wipe(d1, sizeof(d1));
    Wipe(d2, sizeof(d2));
}

void CryptoBuildWpaIe(uint8_t output[WPA_IE_LENGTH], uint32_t rsnWord) {
    uint8_t* p = output;
    *p++ = 221;
    *p++ = WPA_IE_LENGTH - 2;
    p = PutSuite(p, kWpaOui, 1);  // OUI and OUI type 1
    p = PutLe16(p, 1);            // version
    p = PutSuite(p, kWpaOui, SuiteType(rsnWord));
    p = PutLe16(p, 1);
    // The word 0x08040004 gives type 2 here and as group cipher, while the RSN element reads its
    // own field and gets type 4.
    p = PutSuite(p, kWpaOui, SuiteType(rsnWord >> 16));
    p = PutLe16(p, 1);
    PutSuite(p, kWpaOui, kAkmPsk);
}

void CryptoBuildRsnIe(uint8_t output[RSN_IE_LENGTH], uint32_t rsnWord) {
    uint8_t* p = output;
    *p++ = 48;
    *p++ = RSN_IE_LENGTH - 2;
    p = PutLe16(p, 1);  // version
    p = PutSuite(p, kRsnOui, SuiteType(rsnWord));
    p = PutLe16(p, 1);
    p = PutSuite(p, kRsnOui, SuiteType(rsnWord >> 24));
    p = PutLe16(p, 1);
    p = PutSuite(p, kRsnOui, kAkmPsk);
    PutLe16(p, 0);  // RSN capabilities
}

// The source must hold a complete element, since the length is fixed and its header is not
// consulted.
uint16_t CryptoCopyWpaIe(const uint8_t* source, uint8_t* destination) {
    std::memcpy(destination, source, WPA_IE_LENGTH);
    return WPA_IE_LENGTH;
}

uint16_t CryptoCopyRsnIe(const uint8_t* source, uint8_t* destination) {
    std::memcpy(destination, source, RSN_IE_LENGTH);
    return RSN_IE_LENGTH;
}
