// SHA-1, HMAC-SHA1, the IEEE 802.11i PRF and PBKDF2.
#include <cstring>

#include "crypto.h"
#include "crypto_internal.h"

using namespace crypto_detail;

namespace {

// One quarter of the 80 steps, with that quarter's function and constant.
template <typename F>
inline void Sha1Steps(int first, uint32_t w[16], uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                      uint32_t& e, uint32_t k, F f) {
    // Registers and schedule are passed by reference, so each group of 20 steps continues where
    // the one before stopped.
    for (int t = first; t < first + 20; ++t) {
        // w[t & 15] still holds the word from 16 steps earlier when it is read, then gets the new
        // one. Step 16 combines w[13], w[8], w[2] and w[0].
        if (t >= 16)  // the message schedule rolls through 16 words
            w[t & 15] = Rotl32(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
        const uint32_t temp = Rotl32(a, 5) + f(b, c, d) + e + k + w[t & 15];
        e = d;
        d = c;
        c = Rotl32(b, 30);
        b = a;
        a = temp;
    }
}

}  // namespace

// Works on bare chaining words without a context, which lets Pbkdf2Sha1Block start from a saved
// keyed state.
void crypto_detail::Sha1Compress(uint32_t hash[5], const uint8_t block[64]) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = LoadBe32(block + 4 * t);

    uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
    const auto choose = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    const auto parity = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    const auto majority = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    // The four calls must stay in this order, because w and the registers carry over between them.
    Sha1Steps(0, w, a, b, c, d, e, 0x5A827999, choose);
    Sha1Steps(20, w, a, b, c, d, e, 0x6ED9EBA1, parity);
    Sha1Steps(40, w, a, b, c, d, e, 0x8F1BBCDC, majority);
    Sha1Steps(60, w, a, b, c, d, e, 0xCA62C1D6, parity);
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    Wipe(w, sizeof(w));
}

int32_t Sha1Init(Sha1Context* context) {
    if (!context) return SHA1_NULL;
    context->hash[0] = 0x67452301;
    context->hash[1] = 0xEFCDAB89;
    context->hash[2] = 0x98BADCFE;
    context->hash[3] = 0x10325476;
    context->hash[4] = 0xC3D2E1F0;
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->blockIndex = 0;
    context->computed = 0;
    // Tested as a truth value elsewhere, so SHA1_SUCCESS has to be zero.
    context->corrupted = SHA1_SUCCESS;
    return SHA1_SUCCESS;
}

// Compresses the buffered block and marks the buffer empty; the old bytes stay in it until
// overwritten.
int32_t Sha1Transform(Sha1Context* context) {
    if (!context) return SHA1_NULL;
    Sha1Compress(context->hash, context->block);
    context->blockIndex = 0;
    return SHA1_SUCCESS;
}

// Zero length succeeds before the pointers are looked at, so an empty message may come with a null
// pointer. Errors stored in corrupted stick: later updates with data and Sha1Final fail until
// Sha1Init.
int32_t Sha1Update(Sha1Context* context, const uint8_t* data, uint32_t length) {
    if (length == 0) return SHA1_SUCCESS;
    if (!context || !data) return SHA1_NULL;
    // A finished hash cannot take more data, as its padding is already compressed in.
    if (context->computed) {
        context->corrupted = SHA1_STATE_ERROR;
        return SHA1_STATE_ERROR;
    }
    if (context->corrupted) return context->corrupted;

    const uint64_t before = (uint64_t(context->lengthHigh) << 32) | context->lengthLow;
    // The length is kept in bits. The addend is below 2^35, so a sum smaller than before can only
    // mean that 64 bits overflowed.
    const uint64_t after = before + uint64_t(length) * 8;
    if (after < before) {  // more than 2^64 - 1 bits
        context->corrupted = SHA1_INPUT_TOO_LONG;
        return SHA1_INPUT_TOO_LONG;
    }
    context->lengthLow = uint32_t(after);
    context->lengthHigh = uint32_t(after >> 32);

    while (length != 0) {
        // Whole blocks are hashed straight from the caller's memory, but only with an empty
        // buffer, or bytes would be hashed out of order. With 60 bytes buffered and 100 arriving,
        // 4 complete the buffer, 64 go directly and 32 are stored.
        if (context->blockIndex == 0 && length >= SHA1_BLOCK_LENGTH) {
            Sha1Compress(context->hash, data);
            data += SHA1_BLOCK_LENGTH;
            length -= SHA1_BLOCK_LENGTH;
            continue;
        }
        uint32_t take = SHA1_BLOCK_LENGTH - uint32_t(context->blockIndex);
        if (take > length) take = length;
        std::memcpy(context->block + context->blockIndex, data, take);
        context->blockIndex = int16_t(context->blockIndex + take);
        data += take;
        length -= take;
        // A full buffer is compressed at once, so blockIndex stays below 64 between calls and
        // Sha1Pad has room for its 0x80 byte.
        if (context->blockIndex == SHA1_BLOCK_LENGTH) Sha1Transform(context);
    }
    return SHA1_SUCCESS;
}

int32_t Sha1Pad(Sha1Context* context) {
    if (!context) return SHA1_NULL;
    context->block[context->blockIndex++] = 0x80;
    // The length needs the last 8 bytes. With 55 bytes buffered the marker ends at 56 and one
    // block is enough; with 56 it ends at 57, so this block is zero filled and compressed and the
    // length goes into another.
    if (context->blockIndex > 56) {
        std::memset(context->block + context->blockIndex, 0, SHA1_BLOCK_LENGTH - context->blockIndex);
        Sha1Transform(context);
    }
    std::memset(context->block + context->blockIndex, 0, 56 - context->blockIndex);
    StoreBe32(context->block + 56, context->lengthHigh);
    StoreBe32(context->block + 60, context->lengthLow);
    return Sha1Transform(context);
}

// Pads on the first call only. The chaining words remain in the context, so a repeated call
// returns the same digest.
int32_t Sha1Final(Sha1Context* context, uint8_t digest[SHA1_DIGEST_LENGTH]) {
    if (!context || !digest) return SHA1_NULL;
    if (context->corrupted) return context->corrupted;
    if (!context->computed) {
        Sha1Pad(context);
        Wipe(context->block, sizeof(context->block));
        context->lengthLow = 0;
        context->lengthHigh = 0;
        context->computed = 1;
    }
    for (int n = 0; n < 5; ++n) StoreBe32(digest + 4 * n, context->hash[n]);
    return SHA1_SUCCESS;
}

namespace {

// HMAC-SHA1 split in its two halves so that a keyed state can be reused.
struct HmacSha1State {
    // Has absorbed the key XOR 0x36 block; the message follows here.
    Sha1Context inner;
    // Has absorbed the key XOR 0x5c block; it takes the inner digest at the end.
    Sha1Context outer;
};

// Leaves both contexts exactly at a block boundary with nothing buffered. Pbkdf2Sha1Block depends
// on that when it uses their hash words directly.
void HmacSha1Start(HmacSha1State* state, const uint8_t* key, uint32_t keyLength) {
    uint8_t keyBlock[SHA1_BLOCK_LENGTH] = {};
    if (keyLength > SHA1_BLOCK_LENGTH) {
        Sha1Context context;
        Sha1Init(&context);
        Sha1Update(&context, key, keyLength);
        Sha1Final(&context, keyBlock);
        Wipe(&context, sizeof(context));
    } else if (keyLength != 0) {
        std::memcpy(keyBlock, key, keyLength);
    }
    uint8_t pad[SHA1_BLOCK_LENGTH];
    for (uint32_t n = 0; n < SHA1_BLOCK_LENGTH; ++n) pad[n] = keyBlock[n] ^ 0x36;
    Sha1Init(&state->inner);
    Sha1Update(&state->inner, pad, SHA1_BLOCK_LENGTH);
    for (uint32_t n = 0; n < SHA1_BLOCK_LENGTH; ++n) pad[n] = keyBlock[n] ^ 0x5c;
    Sha1Init(&state->outer);
    Sha1Update(&state->outer, pad, SHA1_BLOCK_LENGTH);
    Wipe(keyBlock, sizeof(keyBlock));
    Wipe(pad, sizeof(pad));
}

// Finishes a copy of the keyed state whose inner half has taken the message.
void HmacSha1Finish(HmacSha1State* state, uint8_t output[SHA1_DIGEST_LENGTH]) {
    uint8_t inner[SHA1_DIGEST_LENGTH];
    Sha1Final(&state->inner, inner);
    // The outer half sees one pad block plus 20 bytes. Both contexts are finished after this,
    // which is why callers that need the key again pass a copy.
    Sha1Update(&state->outer, inner, SHA1_DIGEST_LENGTH);
    Sha1Final(&state->outer, output);
    Wipe(inner, sizeof(inner));
}

}  // namespace

void HmacSha1(const uint8_t* message, uint32_t messageLength, const uint8_t* key,
              uint32_t keyLength, uint8_t output[SHA1_DIGEST_LENGTH]) {
    HmacSha1State state;
    HmacSha1Start(&state, key, keyLength);
    Sha1Update(&state.inner, message, messageLength);
    HmacSha1Finish(&state, output);
    Wipe(&state, sizeof(state));
}

// Concatenates HMAC-SHA1(key, label, zero byte, data, counter byte) for counters from 0. Output is
// written in whole 20-byte blocks, so the buffer must hold PrfOutputRoom(outputLength) rounded
// down to such blocks, not merely outputLength. Returns 0 before writing anything if label and
// data together are too long.
uint32_t Prf80211i(const uint8_t* key, uint32_t keyLength, const uint8_t* label,
                   uint32_t labelLength, const uint8_t* data, uint32_t dataLength,
                   uint8_t* output, uint32_t outputLength) {
    // Checked without overflow: both lengths are 32-bit.
    if (labelLength > PRF_MAX_LABEL_AND_DATA || dataLength > PRF_MAX_LABEL_AND_DATA - labelLength)
        return 0;

    static const uint8_t kZero = 0;
    HmacSha1State keyed;
    HmacSha1Start(&keyed, key, keyLength);
    Sha1Update(&keyed.inner, label, labelLength);
    // The zero byte separates label from data and is part of the PRF input, so labelLength must
    // not include a terminator.
    Sha1Update(&keyed.inner, &kZero, 1);
    Sha1Update(&keyed.inner, data, dataLength);

    const uint32_t blocks = PrfOutputRoom(outputLength) / SHA1_DIGEST_LENGTH;
    for (uint32_t counter = 0; counter < blocks; ++counter) {
        // Key, label and data are hashed once; each round copies that state and adds only its
        // counter, since HmacSha1Finish uses the copy up.
        HmacSha1State state = keyed;
        const uint8_t counterByte = uint8_t(counter);
        Sha1Update(&state.inner, &counterByte, 1);
        HmacSha1Finish(&state, output + counter * SHA1_DIGEST_LENGTH);
        Wipe(&state, sizeof(state));
    }
    Wipe(&keyed, sizeof(keyed));
    return 1;
}

// Computes one 20-byte PBKDF2 block, the XOR of all U values. The passphrase must be zero
// terminated, and iterations of 0 gives the same result as 1.
void Pbkdf2Sha1Block(const char* passphrase, const uint8_t* salt, uint32_t saltLength,
                     uint32_t iterations, uint32_t blockIndex,
                     uint8_t output[SHA1_DIGEST_LENGTH]) {
    HmacSha1State keyed;
    HmacSha1Start(&keyed, reinterpret_cast<const uint8_t*>(passphrase),
                  uint32_t(std::strlen(passphrase)));

    // U1 = HMAC(P, salt || INT(i)).
    uint8_t index[4];
    // The block index enters the hash as four big-endian bytes, so block 2 appends 00 00 00 02 to
    // the salt.
    StoreBe32(index, blockIndex);
    HmacSha1State state = keyed;
    Sha1Update(&state.inner, salt, saltLength);
    Sha1Update(&state.inner, index, 4);
    uint8_t u[SHA1_DIGEST_LENGTH];
    HmacSha1Finish(&state, u);
    std::memcpy(output, u, SHA1_DIGEST_LENGTH);

    // Every further U is the HMAC of a 20-byte message: after the pad block
    // each half is exactly one compression of a fixed-layout block, built here
    // once so that the loop does no buffering.
    uint8_t block[SHA1_BLOCK_LENGTH] = {};
    block[SHA1_DIGEST_LENGTH] = 0x80;
    // The length includes the pad block already absorbed in the keyed state: (64 + 20) * 8 = 672 =
    // 0x02A0, so bytes 62 and 63 become 02 A0.
    const uint32_t messageBits = (SHA1_BLOCK_LENGTH + SHA1_DIGEST_LENGTH) * 8;
    StoreBe32(block + 60, messageBits);

    uint32_t hash[5];
    // Starts at 1 because U1 is already in output.
    for (uint32_t n = 1; n < iterations; ++n) {
        std::memcpy(block, u, SHA1_DIGEST_LENGTH);
        // Each compression starts from the saved keyed words, not from the previous result.
        std::memcpy(hash, keyed.inner.hash, sizeof(hash));
        Sha1Compress(hash, block);
        // The inner digest takes the place of the message. Marker and length still fit, as the
        // outer half also hashes 64 + 20 bytes.
        for (int w = 0; w < 5; ++w) StoreBe32(block + 4 * w, hash[w]);
        std::memcpy(hash, keyed.outer.hash, sizeof(hash));
        Sha1Compress(hash, block);
        for (int w = 0; w < 5; ++w) {
            StoreBe32(u + 4 * w, hash[w]);
        }
        for (uint32_t b = 0; b < SHA1_DIGEST_LENGTH; ++b) output[b] ^= u[b];
    }
    Wipe(&keyed, sizeof(keyed));
    Wipe(&state, sizeof(state));
    Wipe(u, sizeof(u));
    Wipe(block, sizeof(block));
    Wipe(hash, sizeof(hash));
}

// Writes two full digests, so output must hold 40 bytes; the 256-bit WPA key is the first 32 of
// them. A passphrase or SSID over its limit returns 0 with output untouched.
uint32_t Pbkdf2Psk(const char* passphrase, const uint8_t* ssid, uint32_t ssidLength,
                   uint8_t output[PSK_OUTPUT_LENGTH]) {
    // Reads no further than one byte past the longest passphrase accepted.
    if (::strnlen(passphrase, PSK_MAX_PASSPHRASE + 1) > PSK_MAX_PASSPHRASE) return 0;
    if (ssidLength > PSK_MAX_SSID) return 0;
    Pbkdf2Sha1Block(passphrase, ssid, ssidLength, PSK_ITERATIONS, 1, output);
    Pbkdf2Sha1Block(passphrase, ssid, ssidLength, PSK_ITERATIONS, 2, output + SHA1_DIGEST_LENGTH);
    return 1;
}
