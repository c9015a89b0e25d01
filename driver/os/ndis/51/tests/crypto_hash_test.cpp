// MD5, SHA-1, the HMACs, the 802.11i PRF and PBKDF2 against published vectors,
// and their stated limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "crypto.h"
#include "openssl_ref.h"
#include "vector_file.h"

namespace {

// Feeds the message in pieces of at most chunk bytes, the last one cut to what remains. An empty
// message makes no update call at all and tests Init followed directly by Final.
Bytes Md5Of(const Bytes& message, size_t chunk) {
    Md5Context ctx;
    Md5Init(&ctx);
    for (size_t off = 0; off < message.size(); off += chunk)
        Md5Update(&ctx, message.data() + off, uint32_t(std::min(chunk, message.size() - off)));
    Bytes d(16);
    Md5Final(&ctx, d.data());
    return d;
}

// Same scheme as Md5Of, but each step's status is checked. EXPECT is used because the function
// returns a value, which ASSERT does not allow.
Bytes Sha1Of(const Bytes& message, size_t chunk) {
    Sha1Context ctx;
    EXPECT_EQ(Sha1Init(&ctx), SHA1_SUCCESS);
    for (size_t off = 0; off < message.size(); off += chunk)
        EXPECT_EQ(Sha1Update(&ctx, message.data() + off, uint32_t(std::min(chunk, message.size() - off))),
                  SHA1_SUCCESS);
    Bytes d(20);
    EXPECT_EQ(Sha1Final(&ctx, d.data()), SHA1_SUCCESS);
    return d;
}

// Chunk sizes that put block boundaries in every position of the buffering.
constexpr size_t kChunks[] = {1, 7, 63, 64, 65, 1000000};

// Copies every byte, including zeros. A caller that then uses c_str() hands over a string that
// ends at the first zero byte for the callee.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Md5, PublishedDigestsInAnyChunking) {
    for (const auto& v : VectorsWhere("md5.json", "alg", "MD5")) {
        SCOPED_TRACE(v.at("id").get<std::string>());
        const Bytes msg = VectorBytes(v, "msg");
        // The digest must not depend on how the message was cut: 63, 64 and 65 stop just short of,
        // on and just past the 64-byte block, and the largest size passes most messages in one
        // call.
        for (size_t chunk : kChunks) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(ToHex(Md5Of(msg, chunk)), v.at("digest_hex").get<std::string>());
        }
    }
}

TEST(HmacMd5, PublishedMacs) {
    for (const auto& v : VectorsWhere("md5.json", "alg", "HMAC-MD5")) {
        SCOPED_TRACE(v.at("id").get<std::string>());
        const Bytes msg = VectorBytes(v, "msg"), key = VectorBytes(v, "key");
        uint8_t out[16];
        ASSERT_EQ(HmacMd5(msg.data(), uint32_t(msg.size()), key.data(), uint32_t(key.size()), out), 1u);
        EXPECT_EQ(ToHex(out, 16), v.at("digest_hex").get<std::string>());
    }
}

TEST(HmacMd5, MessageLimitIsEnforced) {
    const Bytes key(16, 0x42);
    // One byte longer than the limit, so the same buffer serves both the longest accepted call and
    // the shortest refused one.
    Bytes msg(HMAC_MD5_MAX_MESSAGE + 1);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 7);

    uint8_t out[16];
    ASSERT_EQ(HmacMd5(msg.data(), HMAC_MD5_MAX_MESSAGE, key.data(), 16, out), 1u);
    const Bytes atLimit(msg.begin(), msg.begin() + HMAC_MD5_MAX_MESSAGE);
    EXPECT_EQ(ToHex(out, 16), ToHex(ref::Hmac(EVP_md5(), key, atLimit)));

    // Filled with a known pattern after the successful call, so that the old MAC cannot be
    // mistaken for untouched output. Sixteen bytes of 0xEE print as 32 letters e.
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(HmacMd5(msg.data(), uint32_t(msg.size()), key.data(), 16, out), 0u);
    EXPECT_EQ(ToHex(out, 16), std::string(32, 'e')) << "a refused MAC leaves the output alone";
}

TEST(Sha1, PublishedDigestsInAnyChunking) {
    for (const auto& v : VectorsWhere("sha1.json", "alg", "SHA-1")) {
        SCOPED_TRACE(v.at("id").get<std::string>());
        const Bytes msg = VectorBytes(v, "msg");
        for (size_t chunk : kChunks) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(ToHex(Sha1Of(msg, chunk)), v.at("digest_hex").get<std::string>());
        }
    }
}

// Runs one context through its states in order. The null-argument errors come first and must leave
// the context usable, because the digest of "abc" is then computed with that same context.
TEST(Sha1, CallingContractOfTheReferenceInterface) {
    uint8_t digest[20], again[20];
    const uint8_t abc[] = {'a', 'b', 'c'};
    Sha1Context ctx;

    EXPECT_EQ(Sha1Init(nullptr), SHA1_NULL);
    ASSERT_EQ(Sha1Init(&ctx), SHA1_SUCCESS);
    EXPECT_EQ(Sha1Update(nullptr, abc, 3), SHA1_NULL);
    EXPECT_EQ(Sha1Update(&ctx, nullptr, 3), SHA1_NULL);
    EXPECT_EQ(Sha1Update(&ctx, nullptr, 0), SHA1_SUCCESS) << "empty input is no input";
    // Must fail before the message is padded and closed, otherwise the update below would be
    // answered with a state error.
    EXPECT_EQ(Sha1Final(&ctx, nullptr), SHA1_NULL);
    EXPECT_EQ(Sha1Final(nullptr, digest), SHA1_NULL);
    EXPECT_EQ(Sha1Pad(nullptr), SHA1_NULL);
    EXPECT_EQ(Sha1Transform(nullptr), SHA1_NULL);

    ASSERT_EQ(Sha1Update(&ctx, abc, 3), SHA1_SUCCESS);
    ASSERT_EQ(Sha1Final(&ctx, digest), SHA1_SUCCESS);
    EXPECT_EQ(ToHex(digest, 20), VectorsWhere("sha1.json", "id", "fips180-2-a1")[0].at("digest_hex"));
    ASSERT_EQ(Sha1Final(&ctx, again), SHA1_SUCCESS);
    EXPECT_EQ(0, std::memcmp(digest, again, 20)) << "a second Final answers the same digest";

    // Data after Final is a state error that sticks to the context: even Final, which could be
    // repeated a moment ago, now returns the error until Sha1Init is called.
    EXPECT_EQ(Sha1Update(&ctx, abc, 3), SHA1_STATE_ERROR);
    EXPECT_EQ(Sha1Final(&ctx, again), SHA1_STATE_ERROR) << "the context stays failed";
    ASSERT_EQ(Sha1Init(&ctx), SHA1_SUCCESS) << "until it is started again";
}

TEST(Sha1, MessageOverTwoToTheSixtyFourBitsIsTooLong) {
    Sha1Context ctx;
    Sha1Init(&ctx);
    // The bit count is set directly, since a message of this size cannot be fed in. It stands 24
    // bits below 2^64: two bytes raise the low word to 0xFFFFFFF8, and the third would carry both
    // words over to zero.
    ctx.lengthHigh = 0xFFFFFFFF;
    ctx.lengthLow = 0xFFFFFFE8;  // room for two more bytes below 2^64 bits
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(Sha1Update(&ctx, data, 2), SHA1_SUCCESS);
    EXPECT_EQ(Sha1Update(&ctx, data, 1), SHA1_INPUT_TOO_LONG);
    uint8_t digest[20];
    // The overflow is remembered, so Final returns the same error and not a digest of a wrapped
    // length.
    EXPECT_EQ(Sha1Final(&ctx, digest), SHA1_INPUT_TOO_LONG);
}

TEST(HmacSha1, PublishedMacs) {
    for (const auto& v : VectorsWhere("sha1.json", "alg", "HMAC-SHA1")) {
        SCOPED_TRACE(v.at("id").get<std::string>());
        const Bytes msg = VectorBytes(v, "msg"), key = VectorBytes(v, "key");
        uint8_t out[20];
        HmacSha1(msg.data(), uint32_t(msg.size()), key.data(), uint32_t(key.size()), out);
        EXPECT_EQ(ToHex(out, 20), v.at("digest_hex").get<std::string>());
    }
}

TEST(HmacSha1, LongMessageMatchesOpenSsl) {
    Bytes msg(5000), key(33);
    // Mixing in the high byte of the index keeps the pattern from repeating every 256 bytes: byte
    // 0 is 0x00 but byte 256 is 0x01. Blocks that were skipped or swapped would therefore change
    // the MAC.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i ^ (i >> 8));
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
    uint8_t out[20];
    HmacSha1(msg.data(), uint32_t(msg.size()), key.data(), uint32_t(key.size()), out);
    EXPECT_EQ(ToHex(out, 20), ToHex(ref::Hmac(EVP_sha1(), key, msg)));
}

TEST(Prf80211i, PublishedOutputs) {
    for (const auto& v : LoadVectors("ieee80211_prf.json")) {
        SCOPED_TRACE(v.at("id").get<std::string>());
        const Bytes key = VectorBytes(v, "key"), label = VectorBytes(v, "prefix"), data = VectorBytes(v, "data");
        const uint32_t length = v.at("length_bits").get<uint32_t>() / 8;
        // The function writes whole 20-byte HMAC blocks, so the buffer needs more room than the
        // length asked for: 64 bytes take four blocks, or 80 bytes.
        Bytes out(PrfOutputRoom(length));
        ASSERT_EQ(Prf80211i(key.data(), uint32_t(key.size()), label.data(), uint32_t(label.size()),
                            data.data(), uint32_t(data.size()), out.data(), length),
                  1u);
        EXPECT_EQ(ToHex(out.data(), length), v.at("output_hex").get<std::string>());
    }
}

// HMAC-SHA1 over label || 0 || data || i, by OpenSSL.
Bytes ReferencePrf(const Bytes& key, const Bytes& label, const Bytes& data, size_t blocks) {
    Bytes out;
    // The counter starts at 0 and each pass adds 20 bytes, so three blocks return 60 bytes. It is
    // stored in a single byte, which limits the reference to 256 distinct blocks.
    for (size_t i = 0; i < blocks; ++i) {
        Bytes msg = label;
        msg.push_back(0);
        msg.insert(msg.end(), data.begin(), data.end());
        msg.push_back(uint8_t(i));
        const Bytes block = ref::Hmac(EVP_sha1(), key, msg);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

TEST(Prf80211i, WritesWholeBlocksAndNoMore) {
    const Bytes key(32, 0x11);
    const std::string label = "Pairwise key expansion";
    const Bytes data(76, 0x22);
    struct Case {
        // The written size is the requested one rounded up to a multiple of 20: 48 becomes 60 and
        // 64 becomes 80. A request of 0 succeeds and writes nothing.
        uint32_t requested, written;
    } cases[] = {{16, 20}, {20, 20}, {48, 60}, {64, 80}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        Bytes out(100, 0xCC);
        ASSERT_EQ(Prf80211i(key.data(), 32, reinterpret_cast<const uint8_t*>(label.data()),
                            uint32_t(label.size()), data.data(), 76, out.data(), c.requested),
                  1u);
        // Everything past the last whole block must still hold the fill value, which catches a
        // block too many.
        for (size_t i = c.written; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << "byte " << i;
        if (c.written) {
            const Bytes reference = ReferencePrf(key, Bytes(label.begin(), label.end()), data, c.written / 20);
            EXPECT_EQ(ToHex(out.data(), c.written), ToHex(reference));
        }
    }
}

TEST(Prf80211i, LabelAndDataLimitIsEnforced) {
    const Bytes key(16, 0x5A), label(22, 'L');
    Bytes out(40, 0xCC);
    // The limit counts label and data together, without the zero byte and the counter that the
    // function adds, so the data gets what the 22-byte label leaves.
    const Bytes atLimit(PRF_MAX_LABEL_AND_DATA - label.size(), 0x33);
    ASSERT_EQ(Prf80211i(key.data(), 16, label.data(), 22, atLimit.data(), uint32_t(atLimit.size()),
                        out.data(), 40),
              1u);
    EXPECT_EQ(ToHex(out), ToHex(ReferencePrf(key, label, atLimit, 2)));

    // One byte more than the limit; the output is filled again first, so that the earlier result
    // cannot hide a write.
    const Bytes over(atLimit.size() + 1, 0x33);
    out.assign(40, 0xCC);
    EXPECT_EQ(Prf80211i(key.data(), 16, label.data(), 22, over.data(), uint32_t(over.size()), out.data(), 40),
              0u);
    EXPECT_EQ(out, Bytes(40, 0xCC));
    // Lengths whose sum wraps around 32 bits are refused too.
    EXPECT_EQ(Prf80211i(key.data(), 16, label.data(), 22, over.data(), 0xFFFFFFFFu, out.data(), 40), 0u);
    // The sum 22 + 0xFFFFFFFF is 21 in 32 bits, which would pass a plain comparison with the
    // limit. The call must be refused before the data is read, as the buffer is far shorter than
    // the length claims.
    EXPECT_EQ(out, Bytes(40, 0xCC));
}

TEST(Pbkdf2Sha1Block, PublishedRfc6070Outputs) {
    for (const auto& v : VectorsWhere("pbkdf2_sha1.json", "prf", "HMAC-SHA1")) {
        if (!v.contains("password_hex")) continue;  // the 802.11 mapping, tested below
        const std::string id = v.at("id").get<std::string>();
        SCOPED_TRACE(id);
        const Bytes password = VectorBytes(v, "password"), salt = VectorBytes(v, "salt");
        const uint32_t iterations = v.at("iterations").get<uint32_t>();
        if (std::memchr(password.data(), 0, password.size())) {
            // The interface takes a zero-terminated passphrase, which cannot
            // carry the NUL inside this vector's password.
            continue;
        }
        // Vectors with very many iterations run only when the environment variable is set, to keep
        // the normal run short.
        if (iterations > 100000 && !std::getenv("ZV_SLOW_TESTS")) continue;  // see SlowVector below
        const size_t length = v.at("dklen").get<size_t>();
        Bytes out;
        // Block numbers start at 1 and each block yields 20 bytes, so a 25-byte key takes two
        // blocks and only the first 25 of the 40 bytes are compared.
        for (uint32_t block = 1; out.size() < length; ++block) {
            uint8_t t[20];
            Pbkdf2Sha1Block(Text(password).c_str(), salt.data(), uint32_t(salt.size()), iterations, block, t);
            out.insert(out.end(), t, t + 20);
        }
        EXPECT_EQ(ToHex(out.data(), length), v.at("dk_hex").get<std::string>());
    }
}

// RFC 6070's 16,777,216-iteration vector takes minutes under the sanitizers.
TEST(Pbkdf2Sha1Block, SlowVector) {
    if (!std::getenv("ZV_SLOW_TESTS"))
        GTEST_SKIP() << "16,777,216 iterations; set ZV_SLOW_TESTS=1 to run it";
    const auto v = VectorsWhere("pbkdf2_sha1.json", "id", "rfc6070-4").at(0);
    const Bytes salt = VectorBytes(v, "salt");
    uint8_t t[20];
    // A single block is enough here because the comparison covers 20 bytes. The temporary string
    // lives until the call returns, so its c_str() pointer stays valid throughout.
    Pbkdf2Sha1Block(Text(VectorBytes(v, "password")).c_str(), salt.data(), uint32_t(salt.size()),
                    v.at("iterations").get<uint32_t>(), 1, t);
    EXPECT_EQ(ToHex(t, 20), v.at("dk_hex").get<std::string>());
}

// The first HMAC is always computed, so a count of 0 gives the same block as a count of 1 instead
// of an empty or unset output.
TEST(Pbkdf2Sha1Block, ZeroIterationsCountAsOne) {
    const uint8_t salt[] = {'s', 'a', 'l', 't'};
    uint8_t zero[20], one[20];
    Pbkdf2Sha1Block("password", salt, 4, 0, 1, zero);
    Pbkdf2Sha1Block("password", salt, 4, 1, 1, one);
    EXPECT_EQ(ToHex(zero, 20), ToHex(one, 20));
}

TEST(Pbkdf2Psk, PublishedPassphraseMappings) {
    for (const auto& v : LoadVectors("pbkdf2_sha1.json")) {
        if (!v.contains("passphrase_hex")) continue;
        SCOPED_TRACE(v.at("id").get<std::string>());
        const Bytes ssid = VectorBytes(v, "ssid");
        uint8_t out[PSK_OUTPUT_LENGTH];
        ASSERT_EQ(Pbkdf2Psk(Text(VectorBytes(v, "passphrase")).c_str(), ssid.data(), uint32_t(ssid.size()), out),
                  1u);
        // The function fills PSK_OUTPUT_LENGTH bytes, two whole SHA-1 blocks, but the pairwise
        // master key is only the first 32 of them.
        EXPECT_EQ(ToHex(out, 32), v.at("dk_hex").get<std::string>());
    }
}

TEST(Pbkdf2Psk, PassphraseAndSsidLimits) {
    const Bytes ssid32(32, 'S'), ssid33(33, 'S');
    struct Case {
        const char* name;
        size_t passphraseLength;
        // A null pointer stands for the empty SSID, which is accepted.
        const Bytes* ssid;
        bool accepted;
    } cases[] = {
        {"63 characters", 63, &ssid32, true},
        {"one character", 1, &ssid32, true},
        {"empty SSID", 8, nullptr, true},
        {"64 characters", 64, &ssid32, false},
        {"100 characters", 100, &ssid32, false},
        {"33-byte SSID", 8, &ssid33, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string passphrase(c.passphraseLength, 'p');
        const Bytes ssid = c.ssid ? *c.ssid : Bytes();
        // Four guard bytes follow the output. For refused input the whole buffer must keep the
        // fill value, and for accepted input just these four.
        Bytes out(PSK_OUTPUT_LENGTH + 4, 0xCC);
        const uint32_t result = Pbkdf2Psk(passphrase.c_str(), ssid.data(), uint32_t(ssid.size()), out.data());
        if (!c.accepted) {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(out, Bytes(out.size(), 0xCC)) << "nothing written";
            continue;
        }
        ASSERT_EQ(result, 1u);
        // Compares all 40 bytes, including the 8 beyond the master key, with 4096 iterations of
        // the standard function.
        EXPECT_EQ(ToHex(out.data(), 40), ToHex(ref::Pbkdf2Sha1(passphrase, ssid, 4096, 40)));
        EXPECT_EQ(Bytes(out.begin() + 40, out.end()), Bytes(4, 0xCC)) << "40 bytes written, no more";
    }
}

TEST(Pbkdf2Psk, UnterminatedPassphraseIsReadNoFurtherThanTheLimit) {
    // Exactly 64 bytes without a terminator: the sanitizer reports any read past them.
    std::unique_ptr<char[]> passphrase(new char[PSK_MAX_PASSPHRASE + 1]);
    std::memset(passphrase.get(), 'x', PSK_MAX_PASSPHRASE + 1);
    const uint8_t ssid[] = {'n'};
    uint8_t out[PSK_OUTPUT_LENGTH];
    // With no terminator in the first 64 bytes the passphrase counts as too long, and the function
    // has to find that out without looking at a 65th byte.
    EXPECT_EQ(Pbkdf2Psk(passphrase.get(), ssid, 1, out), 0u);
}

// A recorded WPA2-PSK/CCMP and a WPA/TKIP handshake: the PMK, the PTK and every
// EAPOL-Key MIC through our primitives.
Bytes ZeroMic(Bytes eapol) {
    // The MIC was computed with its own field set to zero, so the field must be cleared before
    // recomputing. It starts at 81, after the 4-byte EAPOL header and 77 bytes of key descriptor,
    // and is 16 bytes long. The frame is passed by value, so the caller's copy is kept.
    std::fill(eapol.begin() + 81, eapol.begin() + 97, 0);
    return eapol;
}

// Derives the 64-byte pairwise key from the master key, both addresses and both nonces. Each pair
// is ordered as byte strings with the smaller first, so both sides get the same key whichever one
// computes it. The data is 6 + 6 + 32 + 32 = 76 bytes.
Bytes Ptk(const Bytes& pmk, const nlohmann::json& v) {
    const Bytes aa = VectorBytes(v, "aa"), spa = VectorBytes(v, "spa");
    const Bytes an = VectorBytes(v, "anonce"), sn = VectorBytes(v, "snonce");
    // Copied, because the other parts are appended to it; the remaining three are references to
    // the local vectors above.
    Bytes data = std::min(aa, spa);
    const Bytes& maxA = std::max(aa, spa);
    data.insert(data.end(), maxA.begin(), maxA.end());
    const Bytes& minN = std::min(an, sn);
    const Bytes& maxN = std::max(an, sn);
    data.insert(data.end(), minN.begin(), minN.end());
    data.insert(data.end(), maxN.begin(), maxN.end());
    static const std::string label = "Pairwise key expansion";
    Bytes ptk(PrfOutputRoom(64));
    EXPECT_EQ(Prf80211i(pmk.data(), uint32_t(pmk.size()), reinterpret_cast<const uint8_t*>(label.data()),
                        uint32_t(label.size()), data.data(), uint32_t(data.size()), ptk.data(), 64),
              1u);
    // Four HMAC blocks leave 80 bytes in the buffer, and the last 16 are not part of the key.
    ptk.resize(64);
    return ptk;
}

TEST(Handshake, Ieee80211PairwiseKeyDerivationExample) {
    const auto v = VectorsWhere("eapol_4way.json", "kind", "key-derivation").at(0);
    const Bytes ptk = Ptk(VectorBytes(v, "pmk"), v);
    // The key splits by position: bytes 0 to 15 authenticate the EAPOL-Key frames, 16 to 31
    // encrypt their key data, and the 32 from offset 32 on are the TKIP temporal key.
    EXPECT_EQ(ToHex(ptk.data(), 16), v.at("kck_hex").get<std::string>());
    EXPECT_EQ(ToHex(ptk.data() + 16, 16), v.at("kek_hex").get<std::string>());
    EXPECT_EQ(ToHex(ptk.data() + 32, 32), v.at("tk_tkip_hex").get<std::string>());
}

TEST(Handshake, RecordedWpa2HandshakeMics) {
    const auto v = VectorsWhere("eapol_4way.json", "id", "aircrack-wpa2-eapol-cap").at(0);
    const Bytes ssid = VectorBytes(v, "ssid");
    uint8_t pmk[PSK_OUTPUT_LENGTH];
    ASSERT_EQ(Pbkdf2Psk(v.at("passphrase_ascii").get<std::string>().c_str(), ssid.data(), uint32_t(ssid.size()), pmk),
              1u);
    ASSERT_EQ(ToHex(pmk, 32), v.at("pmk_hex").get<std::string>());
    const Bytes ptk = Ptk(Bytes(pmk, pmk + 32), v);
    EXPECT_EQ(ToHex(ptk), v.at("ptk_prf512_hex").get<std::string>());
    // Message 1 is left out because it carries no MIC: the station's nonce, and with it the key,
    // is not yet known when it is sent.
    for (const char* m : {"m2", "m3", "m4"}) {
        SCOPED_TRACE(m);
        const Bytes eapol = ZeroMic(VectorBytes(v, std::string("eapol_") + m));
        uint8_t mic[20];
        // The MIC key is the first 16 bytes of the pairwise key. SHA-1 gives 20 bytes, of which
        // the frame carries the first 16.
        HmacSha1(eapol.data(), uint32_t(eapol.size()), ptk.data(), 16, mic);
        EXPECT_EQ(ToHex(mic, 16), v.at(std::string("mic_") + m + "_hex").get<std::string>());
    }

    // The counter-example uses another passphrase with the same SSID, and its own recorded
    // addresses and nonces.
    const auto wrong = VectorsWhere("eapol_4way.json", "kind", "negative").at(0);
    uint8_t wrongPmk[PSK_OUTPUT_LENGTH];
    ASSERT_EQ(Pbkdf2Psk(wrong.at("passphrase_ascii").get<std::string>().c_str(), ssid.data(),
                        uint32_t(ssid.size()), wrongPmk),
              1u);
    const Bytes eapol = ZeroMic(VectorBytes(wrong, "eapol_m2"));
    uint8_t mic[20];
    HmacSha1(eapol.data(), uint32_t(eapol.size()), Ptk(Bytes(wrongPmk, wrongPmk + 32), wrong).data(), 16, mic);
    // First confirms that the whole chain gives the expected value for the wrong passphrase; the
    // mismatch with the captured MIC below then comes from the passphrase and not from a slip in
    // the calculation.
    EXPECT_EQ(ToHex(mic, 20), wrong.at("hmac_sha1_full_hex").get<std::string>());
    EXPECT_NE(ToHex(mic, 16), wrong.at("captured_mic_hex").get<std::string>());
}

// Follows the same path as the WPA2 case, but with HMAC-MD5, whose 16-byte result fills the MIC
// field without truncation. The derived keys are not compared directly here; matching MICs confirm
// the authentication part of them.
TEST(Handshake, RecordedWpaTkipHandshakeMics) {
    const auto v = VectorsWhere("eapol_4way.json", "id", "aircrack-wpa-cap-tkip").at(0);
    const Bytes ssid = VectorBytes(v, "ssid");
    uint8_t pmk[PSK_OUTPUT_LENGTH];
    ASSERT_EQ(Pbkdf2Psk(v.at("passphrase_ascii").get<std::string>().c_str(), ssid.data(), uint32_t(ssid.size()), pmk),
              1u);
    const Bytes ptk = Ptk(Bytes(pmk, pmk + 32), v);
    for (const char* m : {"m2", "m3", "m4"}) {
        SCOPED_TRACE(m);
        const Bytes eapol = ZeroMic(VectorBytes(v, std::string("eapol_") + m));
        uint8_t mic[16];
        ASSERT_EQ(HmacMd5(eapol.data(), uint32_t(eapol.size()), ptk.data(), 16, mic), 1u);
        EXPECT_EQ(ToHex(mic, 16), v.at(std::string("mic_") + m + "_hex").get<std::string>());
    }
}

}  // namespace
