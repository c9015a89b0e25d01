// RC4, CRC-32 and WEP encapsulation.
#include <cstring>

#include "crypto.h"
#include "crypto_internal.h"

using namespace crypto_detail;

// Builds the key-dependent permutation and sets both indices to 0. A new key, or a new WEP IV,
// needs a new call.
void Rc4Init(const uint8_t* key, uint32_t keyLength, Rc4State* state) {
    for (uint32_t n = 0; n < 256; ++n) state->s[n] = uint8_t(n);
    state->i = 0;
    state->j = 0;
    if (keyLength == 0) return;  // nothing to mix in; identity permutation

    uint8_t j = 0;
    uint32_t k = 0;
    for (uint32_t n = 0; n < 256; ++n) {
        uint8_t t = state->s[n];
        j = uint8_t(j + t + key[k]);
        state->s[n] = state->s[j];
        state->s[j] = t;
        // Repeats the key across all 256 steps without a division; a 5-byte key runs k through 0
        // to 4.
        if (++k == keyLength) k = 0;
    }
}

// Encrypts or decrypts in place. The indices are stored back, so splitting a buffer over several
// calls gives the same bytes as one call.
void Rc4Crypt(uint8_t* buffer, uint32_t length, Rc4State* state) {
    uint8_t i = state->i;
    uint8_t j = state->j;
    uint8_t* s = state->s;
    for (uint32_t n = 0; n < length; ++n) {
        i = uint8_t(i + 1);
        uint8_t t = s[i];
        j = uint8_t(j + t);
        s[i] = s[j];
        s[j] = t;
        // After the swap t equals s[j], so the index is s[i] + s[j] mod 256.
        buffer[n] ^= s[uint8_t(s[i] + t)];
    }
    state->i = i;
    state->j = j;
}

namespace {

struct Crc32Table {
    uint32_t entries[256];
    constexpr Crc32Table() : entries() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // Eight single-bit steps of the reflected CRC-32 polynomial. For n = 128 the set bit
            // reaches position 0 after seven shifts, so entry 128 is 0xEDB88320 itself.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
    }
};

// Computed by the compiler; lives in read-only data.
constexpr Crc32Table kCrc32Table;

uint32_t Crc32Continue(uint32_t crc, const uint8_t* data, uint32_t length) {
    for (uint32_t n = 0; n < length; ++n) crc = kCrc32Table.entries[(crc ^ data[n]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// RC4 seed of WEP: the 3 IV bytes followed by the key.
void WepKeyStream(Rc4State* state, const uint8_t iv[3], const uint8_t* key, uint32_t keyLength) {
    // Holds at most WEP_MAX_KEY key bytes; both callers check keyLength before they come here.
    uint8_t seed[3 + WEP_MAX_KEY];
    std::memcpy(seed, iv, 3);
    std::memcpy(seed + 3, key, keyLength);
    Rc4Init(seed, 3 + keyLength, state);
    Wipe(seed, sizeof(seed));
}

}  // namespace

// Starts from all ones and inverts the result, so empty data yields 0.
uint32_t CryptoCrc32(const uint8_t* data, uint32_t length) {
    return ~Crc32Continue(0xFFFFFFFFu, data, length);
}

// Expects the payload already in place behind the IV field, with WEP_ICV_LENGTH spare bytes after
// it. A refusal leaves the frame unchanged.
uint32_t WepEncapsulate(uint32_t iv, uint32_t keyIndex, const uint8_t* key, uint32_t keyLength,
                        uint8_t* frame, uint32_t payloadLength) {
    // The key bound protects the fixed RC4 seed buffer: WEP keys are 5 or 13 bytes.
    if (payloadLength == 0 || keyIndex > 3 || keyLength == 0 || keyLength > WEP_MAX_KEY)
        return WEP_REFUSED;

    frame[0] = uint8_t(iv >> 16);
    frame[1] = uint8_t(iv >> 8);
    frame[2] = uint8_t(iv);
    // The key index occupies the top two bits, so index 2 is stored as 0x80.
    frame[3] = uint8_t(keyIndex << 6);

    uint8_t* payload = frame + WEP_IV_FIELD_LENGTH;
    // The checksum covers the plaintext, so it must be computed before Rc4Crypt, which then
    // encrypts payload and checksum as one stream.
    StoreLe32(payload + payloadLength, CryptoCrc32(payload, payloadLength));

    Rc4State state;
    WepKeyStream(&state, frame, key, keyLength);
    Rc4Crypt(payload, payloadLength + WEP_ICV_LENGTH, &state);
    Wipe(&state, sizeof(state));
    return WEP_SUCCESS;
}

// Leaves the plaintext at the start of frame, followed by the decrypted checksum. The key index in
// frame[3] is not examined, so the caller chooses the key. On a checksum mismatch the frame has
// already been overwritten.
uint32_t WepDecapsulate(const uint8_t* key, uint32_t keyLength, uint8_t* frame,
                        uint32_t frameLength) {
    // Requires room for the checksum, so that plainLength cannot go below zero: 8 bytes pass and
    // give an empty plaintext.
    if (frameLength <= WEP_IV_FIELD_LENGTH + 3 || keyLength == 0 || keyLength > WEP_MAX_KEY)
        return WEP_ICV_MISMATCH;

    Rc4State state;
    WepKeyStream(&state, frame, key, keyLength);

    // Decrypt byte by byte, writing each plaintext byte 4 places earlier: the
    // write never reaches a byte not yet read.
    const uint32_t count = frameLength - WEP_IV_FIELD_LENGTH;
    // Same generator as Rc4Crypt, written out because source and destination differ here.
    uint8_t i = state.i, j = state.j;
    for (uint32_t n = 0; n < count; ++n) {
        i = uint8_t(i + 1);
        uint8_t t = state.s[i];
        j = uint8_t(j + t);
        state.s[i] = state.s[j];
        state.s[j] = t;
        frame[n] = frame[n + WEP_IV_FIELD_LENGTH] ^ state.s[uint8_t(state.s[i] + t)];
    }
    Wipe(&state, sizeof(state));

    const uint32_t plainLength = count - WEP_ICV_LENGTH;
    return CryptoCrc32(frame, plainLength) == LoadLe32(frame + plainLength) ? WEP_SUCCESS
                                                                           : WEP_ICV_MISMATCH;
}
