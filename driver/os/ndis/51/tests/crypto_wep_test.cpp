// RC4, CRC-32 and WEP encapsulation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto.h"
#include "vector_file.h"

namespace {

// Checks the RC4, CRC-32 and WEP routines against JSON vectors and against themselves by round
// trip. KeyStream and Encapsulated turn a key or a loaded vector into bytes that the tests
// compare. WEP works in place: a frame is three IV bytes, a key-id byte, the payload from offset 4
// and a four-byte ICV, and decapsulation moves the plaintext down to offset 0. Each RC4 call
// advances the state it is given, so a test that decrypts must first initialise a state again from
// the same key.
Bytes KeyStream(const Bytes& key, size_t length, size_t chunk) {
    Rc4State state;
    Rc4Init(key.data(), uint32_t(key.size()), &state);
    // RC4 xors its key stream into the buffer, so encrypting zeros leaves the bare key stream.
    Bytes stream(length, 0);
    // The last piece is cut to what remains: 4112 bytes in chunks of 1000 make four full calls and
    // one of 112. A chunk of zero would never advance, so callers must pass at least 1.
    for (size_t off = 0; off < length; off += chunk)
        Rc4Crypt(stream.data() + off, uint32_t(std::min(chunk, length - off)), &state);
    return stream;
}

TEST(Rc4, PublishedKeyStreams) {
    for (const auto& v : LoadVectors("rc4.json")) {
        SCOPED_TRACE(v.at("id").get<std::string>());
        const size_t offset = v.at("offset").get<size_t>();
        // RC4 cannot seek, so everything before the offset is generated as well and only the 16
        // bytes at the offset are compared.
        const Bytes stream = KeyStream(VectorBytes(v, "key"), offset + 16, offset + 16);
        EXPECT_EQ(ToHex(stream.data() + offset, 16), v.at("keystream_hex").get<std::string>());
    }
}

TEST(Rc4, StateCarriesAcrossCalls) {
    const Bytes key = VectorBytes(LoadVectors("rc4.json").at(0), "key");
    // 4112 is 16 * 256 + 16, so RC4's byte-wide index wraps many times and stops in the middle of
    // a round.
    const Bytes whole = KeyStream(key, 4112, 4112);
    // A size of 255 drifts against the 256-entry table, so the call boundaries fall at different
    // index values; 1 makes every byte a call of its own.
    for (size_t chunk : {1, 3, 16, 255, 1000}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(KeyStream(key, 4112, chunk), whole);
    }
}

TEST(Rc4, FreshStatesFromTheSameKeyRestoreTheInput) {
    const uint8_t key[] = {1, 2, 3, 4, 5, 6, 7};
    Bytes data(300);
    // The product is cut to a byte, for example 20 * 13 = 260 becomes 4, which gives varied input
    // without a table.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
    Bytes work = data;
    Rc4State state;
    Rc4Init(key, sizeof(key), &state);
    Rc4Crypt(work.data(), uint32_t(work.size()), &state);
    // Without this a cipher that did nothing would pass the round trip below.
    EXPECT_NE(work, data);
    // The state now stands 300 bytes into the key stream; going on from there would xor with
    // different bytes and not restore the input.
    Rc4Init(key, sizeof(key), &state);
    Rc4Crypt(work.data(), uint32_t(work.size()), &state);
    EXPECT_EQ(work, data);
}

TEST(Rc4, ZeroLengthsChangeNothing) {
    Rc4State state;
    Rc4Init(nullptr, 0, &state);  // an empty key must not divide by zero
    // With no key bytes to mix in, the table has to stay the identity permutation. The ASSERT
    // stops at the first wrong entry instead of reporting up to 256.
    for (int n = 0; n < 256; ++n) ASSERT_EQ(state.s[n], n);
    EXPECT_EQ(state.i, 0);
    EXPECT_EQ(state.j, 0);

    const uint8_t key[] = {9};
    Rc4Init(key, 1, &state);
    // The snapshot covers the table and both indices, so a zero-length call that advanced any of
    // them would show up in the comparison.
    const Rc4State before = state;
    uint8_t byte = 0x5A;
    Rc4Crypt(&byte, 0, &state);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(0, std::memcmp(&before, &state, sizeof(state)));
}

TEST(Crc32, StandardCheckValueAndWepIcv) {
    const std::string check = "123456789";
    // This is the well-known check value of the common CRC-32; the length of 9 leaves out the
    // string's terminator.
    EXPECT_EQ(CryptoCrc32(reinterpret_cast<const uint8_t*>(check.data()), 9), 0xCBF43926u);
    // Nothing is read at length 0, so a null pointer is allowed. The initial and final inversions
    // cancel, which makes the CRC of no data 0.
    EXPECT_EQ(CryptoCrc32(nullptr, 0), 0u);

    const auto v = LoadVectors("wep.json").at(0);
    const Bytes data = VectorBytes(v, "plaintext_data");
    const uint32_t crc = CryptoCrc32(data.data(), uint32_t(data.size()));
    // The ICV goes out low byte first: a CRC of 0xCBF43926 would become 26 39 F4 CB.
    const uint8_t icv[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    EXPECT_EQ(ToHex(icv, 4), v.at("icv_plaintext_hex").get<std::string>());
}

// The iv is the three IV bytes packed into a 24-bit number with the first byte highest. The body
// is the whole encapsulated frame, from the IV to the encrypted ICV.
struct WepVector {
    uint32_t iv;
    uint32_t keyIndex;
    Bytes key, plaintext, body;
};

WepVector LoadWep() {
    const auto v = LoadVectors("wep.json").at(0);
    const Bytes iv = VectorBytes(v, "iv");
    // IV bytes 12 34 56 become 0x123456, the form WepEncapsulate takes and writes back in the same
    // byte order.
    return {uint32_t(iv[0] << 16 | iv[1] << 8 | iv[2]), v.at("key_id").get<uint32_t>(), VectorBytes(v, "wep_key"),
            VectorBytes(v, "plaintext_data"), VectorBytes(v, "expanded_mpdu_body")};
}

// Lays the plaintext at offset 4 and has WepEncapsulate fill in the header before it and the ICV
// after it. The status uses EXPECT because an ASSERT cannot be used in a function that returns a
// value.
Bytes Encapsulated(const WepVector& w) {
    Bytes frame(4 + w.plaintext.size() + 4, 0);
    std::copy(w.plaintext.begin(), w.plaintext.end(), frame.begin() + 4);
    EXPECT_EQ(WepEncapsulate(w.iv, w.keyIndex, w.key.data(), uint32_t(w.key.size()), frame.data(),
                             uint32_t(w.plaintext.size())),
              WEP_SUCCESS);
    return frame;
}

TEST(Wep, PublishedEncapsulation) {
    const WepVector w = LoadWep();
    EXPECT_EQ(ToHex(Encapsulated(w)), ToHex(w.body));
}

TEST(Wep, PublishedDecapsulation) {
    const WepVector w = LoadWep();
    Bytes frame = w.body;
    ASSERT_EQ(WepDecapsulate(w.key.data(), uint32_t(w.key.size()), frame.data(), uint32_t(frame.size())),
              WEP_SUCCESS);
    EXPECT_EQ(ToHex(frame.data(), w.plaintext.size()), ToHex(w.plaintext)) << "plaintext from the first byte";
}

TEST(Wep, AlteredFramesFailTheIntegrityCheck) {
    const WepVector w = LoadWep();
    // These positions hit the first IV byte, the key-id byte, the first encrypted byte, the middle
    // of the frame and the last ICV byte.
    for (size_t position : {size_t(0), size_t(3), size_t(4), w.body.size() / 2, w.body.size() - 1}) {
        SCOPED_TRACE(position);
        Bytes frame = w.body;
        // Only the lowest bit changes. In the key-id byte the key index sits in the top two bits,
        // so position 3 keeps its index.
        frame[position] ^= 0x01;
        if (position == 3) {
            // The key-id byte is not covered: only its key index picks the key.
            EXPECT_EQ(WepDecapsulate(w.key.data(), uint32_t(w.key.size()), frame.data(), uint32_t(frame.size())),
                      WEP_SUCCESS);
            continue;
        }
        EXPECT_EQ(WepDecapsulate(w.key.data(), uint32_t(w.key.size()), frame.data(), uint32_t(frame.size())),
                  WEP_ICV_MISMATCH);
    }
    Bytes frame = w.body;
    const Bytes otherKey = {'0', '1', '2', '3', '5'};
    // A wrong key has no status of its own: it decrypts to other bytes, and the ICV check is what
    // notices.
    EXPECT_EQ(WepDecapsulate(otherKey.data(), 5, frame.data(), uint32_t(frame.size())), WEP_ICV_MISMATCH);
}

TEST(Wep, EncapsulationRefusals) {
    const Bytes key5(5, 0x11), key13(13, 0x22), key14(14, 0x33);
    struct Case {
        const char* name;
        uint32_t keyIndex;
        const Bytes* key;
        uint32_t payload;
        uint32_t expected;
    } cases[] = {
        {"40-bit key", 3, &key5, 10, WEP_SUCCESS},
        {"104-bit key", 0, &key13, 10, WEP_SUCCESS},
        {"empty payload", 0, &key5, 0, WEP_REFUSED},
        {"key index 4", 4, &key5, 10, WEP_REFUSED},
        {"empty key", 0, nullptr, 10, WEP_REFUSED},
        {"14-byte key", 0, &key14, 10, WEP_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer holds header, ten payload bytes, ICV and four guard bytes, 22 in all. The
        // single fill value serves both as the payload and as the mark that shows a write past the
        // end.
        Bytes frame(4 + 10 + 4 + 4, 0xAB);
        const Bytes before = frame;
        const uint8_t* key = c.key ? c.key->data() : nullptr;
        const uint32_t keyLength = c.key ? uint32_t(c.key->size()) : 0;
        ASSERT_EQ(WepEncapsulate(0x123456, c.keyIndex, key, keyLength, frame.data(), c.payload), c.expected);
        if (c.expected != WEP_SUCCESS) {
            EXPECT_EQ(frame, before) << "nothing written";
            continue;
        }
        EXPECT_EQ(frame[0], 0x12);
        EXPECT_EQ(frame[1], 0x34);
        EXPECT_EQ(frame[2], 0x56);
        // The key index takes the top two bits, so index 3 gives 0xC0. Index 4 would need a third
        // bit, which is why it is refused above.
        EXPECT_EQ(frame[3], c.keyIndex << 6);
        EXPECT_EQ(Bytes(frame.begin() + 18, frame.end()), Bytes(4, 0xAB)) << "4 + payload + 4 bytes, no more";
        // 18 is 4 + 10 + 4, the frame without its guard bytes.
        ASSERT_EQ(WepDecapsulate(key, keyLength, frame.data(), 18), WEP_SUCCESS);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10), Bytes(10, 0xAB));
    }
}

TEST(Wep, DecapsulationRefusals) {
    const Bytes key5(5, 0x11), key14(14, 0x33);
    struct Case {
        const char* name;
        const Bytes* key;
        // A frame needs at least 8 bytes, 4 of header and 4 of ICV, so 7 is the longest one that
        // is too short. The buffer itself is 20 bytes in every case.
        uint32_t frameLength;
    } cases[] = {
        {"7-byte frame", &key5, 7},
        {"empty key", nullptr, 20},
        {"14-byte key", &key14, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame(20, 0x5C);
        // Refusals and failed checks share one status, so only the untouched buffer below tells
        // them apart.
        EXPECT_EQ(WepDecapsulate(c.key ? c.key->data() : nullptr, c.key ? uint32_t(c.key->size()) : 0,
                                 frame.data(), c.frameLength),
                  WEP_ICV_MISMATCH);
        EXPECT_EQ(frame, Bytes(20, 0x5C)) << "nothing written";
    }
}

TEST(Wep, EightByteFrameCarriesAnEmptyPayload) {
    const Bytes key = {1, 2, 3, 4, 5};
    Bytes frame = {0x01, 0x02, 0x03, 0x00, 0, 0, 0, 0};  // ICV of nothing is 0
    Rc4State state;
    // The RC4 seed is the three IV bytes followed by the key; the key-id byte takes no part.
    const uint8_t seed[8] = {0x01, 0x02, 0x03, 1, 2, 3, 4, 5};
    Rc4Init(seed, 8, &state);
    // The key stream starts at offset 4, right after the clear header, so here it covers just the
    // ICV.
    Rc4Crypt(frame.data() + 4, 4, &state);
    EXPECT_EQ(WepDecapsulate(key.data(), 5, frame.data(), 8), WEP_SUCCESS);
}

TEST(Wep, BlobWithoutIcvStillYieldsItsPlaintext) {
    // Stored keys are kept as IV field + RC4 text without an ICV; decapsulating
    // such a blob fails the check but must still deliver length - 4 bytes.
    const Bytes key = {'k', 'e', 'y', '4', '2'};
    const Bytes secret = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    Bytes frame(4 + secret.size() + 4, 0);
    std::copy(secret.begin(), secret.end(), frame.begin() + 4);
    ASSERT_EQ(WepEncapsulate(0xABCDEF, 1, key.data(), 5, frame.data(), uint32_t(secret.size())), WEP_SUCCESS);
    // This leaves 17 bytes, and the last four bytes of the secret now stand where decapsulation
    // expects the ICV.
    frame.resize(4 + secret.size());  // drop the ICV
    WepDecapsulate(key.data(), 5, frame.data(), uint32_t(frame.size()));
    // All 13 bytes must come back, not just the 9 in front of the presumed ICV.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + secret.size()), secret);
}

}  // namespace
