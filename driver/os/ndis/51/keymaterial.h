// Key material from configuration: WEP keys from a passphrase, the pair value
// of the vendor link-level handshake, and the WPA and RSN elements the access
// point announces. Stateless; every output goes into a caller buffer of the
// stated size. Passphrases are zero-terminated.
#pragma once

#include "drvtypes.h"

constexpr uint32_t WEP40_KEYS_LENGTH = 20;     // four 5-byte keys, key j at 5j
constexpr uint32_t WEP104_OUTPUT_LENGTH = 16;  // the key is the first 13 bytes
constexpr uint32_t PAIR_VALUE_LENGTH = 16;
constexpr uint32_t WPA_IE_LENGTH = 24;
constexpr uint32_t RSN_IE_LENGTH = 22;

// Cipher flags of the 4-bit fields of the RSN word: group cipher in bits 0-3,
// WPA pairwise cipher in bits 16-19, RSN pairwise cipher in bits 24-27.
constexpr uint32_t RSN_CIPHER_WEP40 = 1;
constexpr uint32_t RSN_CIPHER_WEP104 = 2;
constexpr uint32_t RSN_CIPHER_TKIP = 4;
constexpr uint32_t RSN_CIPHER_CCMP = 8;

// The fixed value both ends of the vendor link-level handshake mix into the
// pair value. Any constant works as long as the peer uses the same one.
extern const uint8_t g_CryptoPairValueBase[PAIR_VALUE_LENGTH];

// XOR-folds the passphrase into a 32-bit seed and runs the linear
// congruential generator x = x * 214013 + 2531011, taking bits 16-23 of each
// step. An empty passphrase leaves the output untouched.
void WepKeysFromPassphrase40(const char* passphrase, uint8_t output[WEP40_KEYS_LENGTH]);

// MD5 of the passphrase repeated to 64 bytes (a longer one contributes its
// first 64). An empty passphrase leaves the output untouched.
void WepKeyFromPassphrase104(const char* passphrase, uint8_t output[WEP104_OUTPUT_LENGTH]);

// g_CryptoPairValueBase XOR MD5(first address repeated to 64 bytes) XOR
// MD5(second address repeated to 64 bytes); symmetric in the two addresses.
// The base is a setting of the installation; g_CryptoPairValueBase is its
// default, which peers of the same make share.
void CryptoDerivePairValue(uint8_t output[PAIR_VALUE_LENGTH], const uint8_t firstAddress[6],
                           const uint8_t secondAddress[6],
                           const uint8_t base[PAIR_VALUE_LENGTH] = g_CryptoPairValueBase);

// The WPA element (221, 24 bytes) and RSN element (48, 22 bytes), PSK key
// management, with the cipher suites of the RSN word. A field that is not
// exactly one known flag gives suite type 0.
void CryptoBuildWpaIe(uint8_t output[WPA_IE_LENGTH], uint32_t rsnWord);
void CryptoBuildRsnIe(uint8_t output[RSN_IE_LENGTH], uint32_t rsnWord);

// Copy the fixed-size element; answer the number of bytes copied.
uint16_t CryptoCopyWpaIe(const uint8_t* source, uint8_t* destination);
uint16_t CryptoCopyRsnIe(const uint8_t* source, uint8_t* destination);
