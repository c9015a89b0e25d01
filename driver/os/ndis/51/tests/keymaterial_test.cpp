// Key material: WEP keys from passphrases, the pair value, the WPA and RSN
// elements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keymaterial.h"
#include "openssl_ref.h"
#include "vector_file.h"

namespace {

// The WEP-40 generator as its recurrence defines it: XOR fold into four bytes,
// little-endian seed, x = x * 214013 + 2531011 mod 2^32, bits 16-23 per byte.
Bytes Wep40Reference(const std::string& passphrase) {
    // Byte i of the passphrase lands in slot i % 4, so 200 equal characters put 50 in each slot,
    // cancel out and give seed 0. The first step is then 2531011 = 0x269EC3, and the first key
    // byte is 0x26.
    uint8_t fold[4] = {};
    for (size_t i = 0; i < passphrase.size(); ++i) fold[i % 4] ^= uint8_t(passphrase[i]);
    // The top byte is widened before its shift: as an int, a value of 0x80 or more would reach the
    // sign bit and spread ones through the upper half of x.
    uint64_t x = fold[0] | fold[1] << 8 | fold[2] << 16 | uint64_t(fold[3]) << 24;
    Bytes out;
    for (int k = 0; k < 20; ++k) {
        // The product of a 32-bit x and 214013 stays under 2^50, so the 64-bit arithmetic is exact
        // and the modulo alone does the wrapping.
        x = (x * 214013 + 2531011) % (uint64_t(1) << 32);
        out.push_back(uint8_t(x >> 16));
    }
    return out;
}

// Runs the driver's generator into a buffer with four guard bytes of 0xCC behind the keys. A write
// past the end fails the check here, and the guard is cut off before the keys go back to the
// caller.
Bytes Wep40(const std::string& passphrase) {
    Bytes out(WEP40_KEYS_LENGTH + 4, 0xCC);
    WepKeysFromPassphrase40(passphrase.c_str(), out.data());
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xCC)) << "20 bytes, no more";
    out.resize(WEP40_KEYS_LENGTH);
    return out;
}

TEST(WepKeysFromPassphrase40, FollowsItsRecurrence) {
    // Covers fewer characters than slots, exactly four, many rounds, a fold that cancels to zero,
    // and bytes above 0x7F, which show whether characters are taken as unsigned.
    for (const std::string& passphrase : std::vector<std::string>{"a", "abc", "abcd", "secret passphrase", std::string(200, 'q'), std::string("\xff\x80\x7f")}) {
        SCOPED_TRACE(passphrase);
        EXPECT_EQ(ToHex(Wep40(passphrase)), ToHex(Wep40Reference(passphrase)));
    }
}

TEST(WepKeysFromPassphrase40, OneCharacterSeedsWithItsCodeAlone) {
    // Seed 'A' = 0x41: first step 0x41 * 214013 + 2531011.
    const uint32_t x = 0x41u * 214013u + 2531011u;
    // 65 * 214013 + 2531011 = 16441856 = 0xFAE200, so the first key byte must be 0xFA.
    EXPECT_EQ(Wep40("A")[0], uint8_t(x >> 16));
}

TEST(WepKeysFromPassphrase40, PassphrasesWithTheSameFoldShareTheirKeys) {
    const std::string p = "wireless!";
    std::string swapped = p;
    // Characters 1 and 5 both fold into slot 1 and XOR ignores order, so "wireless!" and
    // "wereliss!" have the same seed.
    std::swap(swapped[1], swapped[5]);  // positions i and i + 4
    // If the two swapped letters were equal, the comparison below would prove nothing.
    ASSERT_NE(p, swapped);
    EXPECT_EQ(Wep40(p), Wep40(swapped));
    // The last character sits at index 8 and folds into slot 0, so changing '!' to '?' changes the
    // seed.
    EXPECT_NE(Wep40(p), Wep40("wireless?"));
}

TEST(WepKeyFromPassphrase104, IsTheMd5OfThePassphraseRepeatedTo64Bytes) {
    // The lengths lie below, at and above the 64-byte block. With 70 'n' in front, "tail" starts
    // after byte 64 and must not affect the digest.
    for (const std::string& passphrase : std::vector<std::string>{"x", "0123456789abc", std::string(64, 'm'), std::string(70, 'n') + "tail"}) {
        SCOPED_TRACE(passphrase);
        Bytes block;
        while (block.size() < 64) block.insert(block.end(), passphrase.begin(), passphrase.end());
        block.resize(64);  // a 13-character passphrase: four copies and 12 characters
        Bytes out(WEP104_OUTPUT_LENGTH + 4, 0xCC);
        WepKeyFromPassphrase104(passphrase.c_str(), out.data());
        EXPECT_EQ(ToHex(out.data(), 16), ToHex(ref::Md5(block)));
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xCC)) << "16 bytes, no more";
    }
}

TEST(WepKeyGenerators, EmptyPassphraseLeavesTheOutputUntouched) {
    // The buffer is filled with a pattern rather than zeros, so that a generator writing zero keys
    // would be noticed too.
    Bytes out(20, 0x5A);
    WepKeysFromPassphrase40("", out.data());
    EXPECT_EQ(out, Bytes(20, 0x5A));
    WepKeyFromPassphrase104("", out.data());  // would divide by a zero length
    EXPECT_EQ(out, Bytes(20, 0x5A));
}

Bytes PairValue(const Bytes& a, const Bytes& b) {
    Bytes out(PAIR_VALUE_LENGTH);
    CryptoDerivePairValue(out.data(), a.data(), b.data());
    return out;
}

// Repeats the six address bytes over a 64-byte block, ten full copies and the first four bytes
// again, then takes the MD5. The address must have at least six bytes.
Bytes RepeatedMd5(const Bytes& address) {
    Bytes block(64);
    for (size_t i = 0; i < 64; ++i) block[i] = address[i % 6];
    return ref::Md5(block);
}

TEST(CryptoDerivePairValue, IsTheBaseXorTheTwoAddressDigests) {
    const Bytes own = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, peer = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    const Bytes d1 = RepeatedMd5(own), d2 = RepeatedMd5(peer);
    Bytes expected(16);
    for (size_t k = 0; k < 16; ++k) expected[k] = g_CryptoPairValueBase[k] ^ d1[k] ^ d2[k];
    // XOR gives the same result in either order, which makes the value symmetric. With one address
    // on both sides the digests cancel and the bare base remains.
    EXPECT_EQ(ToHex(PairValue(own, peer)), ToHex(expected));
    EXPECT_EQ(PairValue(own, peer), PairValue(peer, own)) << "both ends compute the same value";
    EXPECT_EQ(ToHex(PairValue(own, own)), ToHex(g_CryptoPairValueBase, 16)) << "equal digests cancel";
}

// Builds the element with two guard bytes behind it, as Wep40 does for keys, and returns the
// element without them. Rsn below works the same way.
Bytes Wpa(uint32_t word) {
    Bytes out(WPA_IE_LENGTH + 2, 0xCC);
    CryptoBuildWpaIe(out.data(), word);
    EXPECT_EQ(Bytes(out.end() - 2, out.end()), Bytes(2, 0xCC));
    out.resize(WPA_IE_LENGTH);
    return out;
}

Bytes Rsn(uint32_t word) {
    Bytes out(RSN_IE_LENGTH + 2, 0xCC);
    CryptoBuildRsnIe(out.data(), word);
    EXPECT_EQ(Bytes(out.end() - 2, out.end()), Bytes(2, 0xCC));
    out.resize(RSN_IE_LENGTH);
    return out;
}

TEST(SecurityElements, BytesForTypicalRsnWords) {
    // Element layouts as the formats define them; G = group, P = pairwise suite type.
    auto wpa = [](uint8_t g, uint8_t p) {
        // The length byte 0x16 counts the 22 bytes after it, for 24 in total. In the RSN string
        // below, 0x14 counts 20, for 22 in total.
        return "dd160050f20101000050f2" + ToHex(&g, 1) + "01000050f2" + ToHex(&p, 1) + "01000050f202";
    };
    auto rsnHex = [](uint8_t g, uint8_t p) {
        return "30140100000fac" + ToHex(&g, 1) + "0100000fac" + ToHex(&p, 1) + "0100000fac020000";
    };
    // The word holds three four-bit fields: bits 0-3 choose the group suite, 16-19 the WPA
    // pairwise suite and 24-27 the RSN pairwise suite. In 0x8040004, flag 4 gives group 2, flag 4
    // gives WPA pairwise 2 and flag 8 gives RSN pairwise 4. A field with no flag or with two gives
    // 0.
    struct Case {
        uint32_t word;
        uint8_t group, wpaPairwise, rsnPairwise;
    } cases[] = {
        {0x8040004, 2, 2, 4},  // TKIP group, TKIP (WPA) and CCMP (RSN) pairwise
        {0x40004, 2, 2, 0},    // no RSN pairwise flag
        {0x8080008, 4, 4, 4},
        {0x4000004, 2, 0, 2},
        {0x2010001, 1, 1, 5},  // the WEP flags
        {0x00C0000, 0, 0, 0},  // two flags in one field
        {0x0000003, 0, 0, 0},
        {0x0000000, 0, 0, 0},
        {0xF0F0FFF0, 0, 0, 0},  // bits outside the fields are ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(ToHex(Wpa(c.word)), wpa(c.group, c.wpaPairwise));
        EXPECT_EQ(ToHex(Rsn(c.word)), rsnHex(c.group, c.rsnPairwise));
    }
    // Whole literals for one word, so that a mistake in the two string helpers above cannot hide
    // behind itself.
    EXPECT_EQ(ToHex(Wpa(0x8040004)), "dd160050f20101000050f20201000050f20201000050f202");
    EXPECT_EQ(ToHex(Rsn(0x8040004)), "30140100000fac020100000fac040100000fac020000");
}

TEST(SecurityElements, CopiesTakeExactlyTheElementSize) {
    Bytes source(40);
    // Source bytes count up from 1 and the destination is zero, so a single byte copied too many
    // would show: source[24] is 25, not 0.
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i + 1);
    Bytes destination(40, 0);
    EXPECT_EQ(CryptoCopyWpaIe(source.data(), destination.data()), 24);
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + 24), Bytes(source.begin(), source.begin() + 24));
    EXPECT_EQ(destination[24], 0);
    // Cleared again, because the 24 bytes of the WPA copy would otherwise still cover index 22.
    destination.assign(40, 0);
    EXPECT_EQ(CryptoCopyRsnIe(source.data(), destination.data()), 22);
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + 22), Bytes(source.begin(), source.begin() + 22));
    EXPECT_EQ(destination[22], 0);
}

}  // namespace
