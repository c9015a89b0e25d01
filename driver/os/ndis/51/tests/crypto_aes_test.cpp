// Both AES implementations, the key wrap and the CCM pieces of CCMP.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"
#include "crypto_internal.h"
#include "openssl_ref.h"
#include "vector_file.h"

namespace {

// Takes the low eight bits of one generator draw per byte. The generator comes in by reference, so
// successive calls continue the sequence, and a fixed seed repeats the same keys and blocks on
// every run.
Bytes Random(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// Expands the key and encrypts one 16-byte block. The key length is checked with EXPECT because
// ASSERT can only be used in functions returning void, so a refused key is reported but the call
// still goes on.
Bytes TableEncrypt(const Bytes& key, const Bytes& block) {
    AesTableSchedule schedule;
    EXPECT_EQ(AesTableSetKey(key.data(), uint32_t(key.size()), &schedule), 1u);
    Bytes out(16);
    AesTableEncrypt(block.data(), out.data(), &schedule);
    return out;
}

// AesSetEncryptKey receives only a pointer, without a length, so callers must pass a key of at
// least 16 bytes; the vector test below filters on the key size for that reason.
Bytes ByteEncrypt(const Bytes& key, const Bytes& block) {
    AesSchedule schedule;
    AesSetEncryptKey(key.data(), &schedule);
    Bytes out(16);
    AesCryptBlock(block.data(), out.data(), &schedule);
    return out;
}

TEST(AesTable, Fips197Examples) {
    for (const auto& v : LoadVectors("aes.json")) {
        SCOPED_TRACE(v.at("id").get<std::string>());
        EXPECT_EQ(ToHex(TableEncrypt(VectorBytes(v, "key"), VectorBytes(v, "plaintext"))),
                  v.at("ciphertext_hex").get<std::string>());
    }
}

TEST(AesTable, ScheduleFieldsAndRoundCounts) {
    const Bytes key(32, 7);
    for (uint32_t length : {16u, 24u, 32u}) {
        AesTableSchedule schedule;
        ASSERT_EQ(AesTableSetKey(key.data(), length, &schedule), 1u);
        // A 16-byte key gives 10 rounds, 24 bytes give 12 and 32 bytes give 14.
        EXPECT_EQ(schedule.rounds, length / 4 + 6);
        EXPECT_EQ(schedule.flags, 17u);
    }
}

TEST(AesTable, OtherKeyLengthsAreRefusedAndTheScheduleStaysUnusable) {
    // The key buffer is as long as the largest refused length, so even an implementation that
    // wrongly accepted 40 would read inside it.
    const Bytes key(40, 7), block(16, 0x11);
    for (uint32_t length : {0u, 8u, 15u, 17u, 20u, 31u, 33u, 40u}) {
        SCOPED_TRACE(length);
        AesTableSchedule schedule;
        // A valid key goes in first. The zero round count seen afterwards then proves that the
        // refused call cleared the schedule, rather than that the memory happened to hold zero.
        ASSERT_EQ(AesTableSetKey(key.data(), 16, &schedule), 1u);
        EXPECT_EQ(AesTableSetKey(key.data(), length, &schedule), 0u);
        EXPECT_EQ(schedule.rounds, 0u);
        Bytes out(16, 0xCC);
        AesTableEncrypt(block.data(), out.data(), &schedule);
        EXPECT_EQ(out, Bytes(16, 0xCC)) << "no encryption without a schedule";
    }
}

TEST(AesTable, MatchesOpenSslOnRandomKeysAndBlocks) {
    // The seed is fixed, so a failing pair comes back on the next run; the key is also printed
    // with the failure.
    std::mt19937 rng(1);
    for (size_t length : {16, 24, 32}) {
        for (int n = 0; n < 50; ++n) {
            const Bytes key = Random(rng, length), block = Random(rng, 16);
            ASSERT_EQ(ToHex(TableEncrypt(key, block)), ToHex(ref::AesEcb(key, block))) << ToHex(key);
        }
    }
}

TEST(AesByte, Fips197Aes128Example) {
    for (const auto& v : LoadVectors("aes.json")) {
        const Bytes key = VectorBytes(v, "key");
        if (key.size() != 16) continue;  // this implementation is AES-128 only
        EXPECT_EQ(ToHex(ByteEncrypt(key, VectorBytes(v, "plaintext"))), v.at("ciphertext_hex").get<std::string>());
    }
}

TEST(AesByte, MatchesOpenSslAndTheTableImplementation) {
    std::mt19937 rng(2);
    for (int n = 0; n < 100; ++n) {
        const Bytes key = Random(rng, 16), block = Random(rng, 16);
        // One result is held against two independent answers, OpenSSL and the table code, so a
        // disagreement shows which of the implementations is off.
        const Bytes out = ByteEncrypt(key, block);
        ASSERT_EQ(ToHex(out), ToHex(ref::AesEcb(key, block)));
        ASSERT_EQ(out, TableEncrypt(key, block));
    }
}

TEST(AesByte, EncryptsInPlace) {
    const auto v = LoadVectors("aes.json").at(0);
    AesSchedule schedule;
    AesSetEncryptKey(VectorBytes(v, "key").data(), &schedule);
    Bytes block = VectorBytes(v, "plaintext");
    // Source and destination are the same pointer, so the block has to be read completely before
    // the first output byte is stored.
    AesCryptBlock(block.data(), block.data(), &schedule);
    EXPECT_EQ(ToHex(block), v.at("ciphertext_hex").get<std::string>());
}

// Multiplies by x in the AES field: shift left, then reduce with 0x1B if the top bit fell out.
// 0x57 gives 0xAE without reduction, and 0xAE gives 0x5C ^ 0x1B = 0x47.
uint8_t Xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Forward MixColumns on one column, with row 0 in the top byte. Each output byte is 2*a[i] ^
// 3*a[i+1] ^ a[i+2] ^ a[i+3], where 3*a is written as Xtime(a) ^ a and the indexes wrap at 4. For
// example 0xDB135345 becomes 0x8E4DA1BC; its first byte is 0xAD ^ 0x35 ^ 0x53 ^ 0x45 = 0x8E.
uint32_t MixColumn(uint32_t w) {
    const uint8_t a[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    uint8_t r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = Xtime(a[i]) ^ (Xtime(a[(i + 1) & 3]) ^ a[(i + 1) & 3]) ^ a[(i + 2) & 3] ^ a[(i + 3) & 3];
    return uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3];
}

// Checks the decryption schedule through its relation to the encryption one: the round keys run in
// reverse order, and the nine inner ones have passed through InvMixColumns. Applying the forward
// transform here avoids needing an inverse in the test.
TEST(AesByte, DecryptionScheduleIsTheEquivalentInverseCiphersOne) {
    const Bytes key = VectorBytes(LoadVectors("aes.json").at(0), "key");
    AesSchedule encrypt, decrypt, alone;
    AesSetDecryptKey(key.data(), &encrypt, &decrypt);
    AesSetEncryptKey(key.data(), &alone);
    EXPECT_EQ(0, std::memcmp(&encrypt, &alone, sizeof(alone))) << "the encryption schedule comes along";
    for (int round = 0; round <= 10; ++round) {
        for (int c = 0; c < 4; ++c) {
            // Both schedules hold 44 words, four per round key. Round 3, column 2 compares decrypt
            // word 14 with encrypt word 4 * 7 + 2 = 30.
            const uint32_t d = decrypt.words[4 * round + c];
            const uint32_t e = encrypt.words[4 * (10 - round) + c];
            // MixColumns undoes the InvMixColumns of the inner round keys.
            EXPECT_EQ((round == 0 || round == 10) ? d : MixColumn(d), e) << round << "/" << c;
        }
    }
}

// Eight threads each derive their own schedule and write to their own result slot. The key and
// plaintext are only read, so the only state the threads could disturb for each other lies inside
// the AES code.
TEST(AesByte, ConcurrentFirstUseBuildsTheTablesOnce) {
    const auto v = LoadVectors("aes.json").at(0);
    const Bytes key = VectorBytes(v, "key"), plain = VectorBytes(v, "plaintext");
    // Sized before the threads start, because they write to elements through a reference and the
    // vector must not reallocate under them.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // The index t is captured by value, since the loop variable changes while the threads
            // run; everything else is captured by reference and outlives them because of the joins
            // below.
            AesSchedule schedule;
            AesSetEncryptKey(key.data(), &schedule);
            uint8_t out[16];
            AesCryptBlock(plain.data(), out, &schedule);
            results[t] = ToHex(out, 16);
        });
    // Joining has to come before the results are read, and before the vector is destroyed, because
    // destroying a joinable std::thread terminates the program.
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, v.at("ciphertext_hex").get<std::string>());
}

TEST(AesKeyWrap, PublishedWrapsWithA128BitKek) {
    int checked = 0;
    for (const auto& v : LoadVectors("aes_keywrap.json")) {
        const Bytes kek = VectorBytes(v, "kek"), data = VectorBytes(v, "key_data");
        if (kek.size() != 16) continue;  // the interface takes a 128-bit KEK only
        SCOPED_TRACE(v.at("id").get<std::string>());
        // Key wrap adds one 8-byte integrity block, so the output is always 8 bytes longer than
        // the key data.
        Bytes out(data.size() + 8);
        ASSERT_EQ(AesKeyWrap(data.data(), out.data(), kek.data(), uint32_t(data.size())), 1u);
        EXPECT_EQ(ToHex(out), v.at("wrapped_hex").get<std::string>());
        ++checked;
    }
    // Without this the test would pass with nothing compared if the filter above skipped every
    // vector.
    EXPECT_GT(checked, 0);
}

TEST(AesKeyWrap, EveryAcceptedLengthMatchesOpenSsl) {
    std::mt19937 rng(3);
    // The wrap works on 8-byte units and needs at least two of them, hence the start at 16 and the
    // step of 8 up to the interface's maximum.
    for (uint32_t length = 16; length <= AES_KEY_WRAP_MAX; length += 8) {
        SCOPED_TRACE(length);
        const Bytes kek = Random(rng, 16), data = Random(rng, length);
        // The four extra bytes act as a guard: they must still hold 0xCC after the call, which
        // shows that the output ends at length + 8.
        Bytes out(length + 8 + 4, 0xCC);
        ASSERT_EQ(AesKeyWrap(data.data(), out.data(), kek.data(), length), 1u);
        EXPECT_EQ(ToHex(out.data(), length + 8), ToHex(ref::KeyWrap(kek, data, false)));
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xCC)) << "length + 8 bytes, no more";
    }
}

TEST(AesKeyWrap, WrapsInPlaceOverItsInput) {
    const auto v = LoadVectors("aes_keywrap.json").at(0);
    const Bytes kek = VectorBytes(v, "kek"), data = VectorBytes(v, "key_data");
    Bytes buffer(data.size() + 8);
    // The key data sits 8 bytes into the buffer, where the wrapped blocks will end up. With 16
    // bytes of data the input covers bytes 8 to 23 and the output bytes 0 to 23, so the wrap has
    // to cope with this overlap.
    std::copy(data.begin(), data.end(), buffer.begin() + 8);
    ASSERT_EQ(AesKeyWrap(buffer.data() + 8, buffer.data(), kek.data(), uint32_t(data.size())), 1u);
    EXPECT_EQ(ToHex(buffer), v.at("wrapped_hex").get<std::string>());
}

TEST(AesKeyWrap, LengthsOutsideTheInterfaceAreRefused) {
    const Bytes kek(16, 1), data(200, 2);
    // 12, 17 and 127 are not multiples of 8, while 136 and 200 are multiples but too long. The
    // buffers hold 200 and 210 bytes, so a wrongly accepted length would show up as changed output
    // and not as an overrun.
    for (uint32_t length : {12u, 17u, 127u, 136u, 200u}) {
        SCOPED_TRACE(length);
        Bytes out(210, 0xCC);
        EXPECT_EQ(AesKeyWrap(data.data(), out.data(), kek.data(), length), 0u);
        EXPECT_EQ(out, Bytes(210, 0xCC)) << "nothing written";
    }
}

TEST(AesKeyWrap, RewrapsTheKeyDataOfARecordedMessage3) {
    // OpenSSL unwraps the captured key data under the recorded KEK; wrapping
    // the result again must give back the captured bytes.
    const auto v = VectorsWhere("eapol_4way.json", "id", "aircrack-wpa2-eapol-cap").at(0);
    const Bytes kek = VectorBytes(v, "kek"), wrapped = VectorBytes(v, "m3_key_data_wrapped");
    const Bytes keyData = ref::KeyWrap(kek, wrapped, true);
    // The wrap below writes keyData.size() + 8 bytes into a buffer sized from the recorded data,
    // so the two sizes must agree before it runs.
    ASSERT_EQ(keyData.size() + 8, wrapped.size());
    Bytes out(wrapped.size());
    ASSERT_EQ(AesKeyWrap(keyData.data(), out.data(), kek.data(), uint32_t(keyData.size())), 1u);
    EXPECT_EQ(ToHex(out), ToHex(wrapped));
}

// ---------------------------------------------------------------------------
// CCM core on RFC 3610 and SP 800-38C vectors. AesCcmCbcMac chains B0, two
// blocks and a payload; any CCM message whose formatted AAD and payload make
// at least two blocks runs through it when the first two of those blocks are
// passed as the "AAD blocks" and the rest as the payload.

struct CcmInput {
    // The sizes carry CCM parameters: the nonce length fixes the width of the length field, and
    // the tag length fixes how much of the MAC counts.
    Bytes key, nonce, aad, plaintext, ciphertext, tag;
};

// A vector may give its AAD as plain hex or as a repeated pattern, or leave it out, in which case
// it stays empty. The braces fill the fields by position, so their order must follow the struct.
CcmInput LoadCcm(const nlohmann::json& v) {
    return {VectorBytes(v, "key"), VectorBytes(v, "nonce"), (v.contains("aad_hex") || v.contains("aad_repeat_hex")) ? VectorBytes(v, "aad") : Bytes(),
            VectorBytes(v, "plaintext"), VectorBytes(v, "ciphertext"), VectorBytes(v, "tag")};
}

// Formats each message by hand into B0, A0 and padded blocks, then runs the MAC and the counter
// mode separately. The same A0 goes to both: its counter 0 masks the tag, and the payload uses the
// counters from 1 on.
TEST(AesCcm, CoreMatchesPublishedCcmVectors) {
    int checked = 0;
    for (const auto& v : LoadVectors("aes_ccm.json")) {
        const std::string id = v.at("id").get<std::string>();
        SCOPED_TRACE(id);
        const CcmInput c = LoadCcm(v);
        if (c.key.size() != 16 || c.aad.size() >= 0xFF00) continue;  // AES-128, short AAD form only
        // L is the number of bytes in the length and counter fields. Flags byte, nonce and field
        // fill 16 bytes together, so a 13-byte nonce leaves L = 2.
        const size_t L = 15 - c.nonce.size();
        const size_t M = c.tag.size();

        uint8_t b0[16] = {}, a0[16] = {};
        // The flags hold the AAD bit at 0x40, the tag length as (M - 2) / 2 from bit 3 up, and L -
        // 1 in the low bits. With AAD, an 8-byte tag and L = 2 this is 0x40 | 0x18 | 0x01 = 0x59.
        b0[0] = uint8_t((c.aad.empty() ? 0 : 0x40) | ((M - 2) / 2) << 3 | (L - 1));
        a0[0] = uint8_t(L - 1);
        std::copy(c.nonce.begin(), c.nonce.end(), b0 + 1);
        std::copy(c.nonce.begin(), c.nonce.end(), a0 + 1);
        // Writes the payload length big-endian into the last L bytes, starting with the lowest
        // byte at index 15. A length of 23 with L = 2 leaves 0x00 0x17 at the end of the block.
        for (size_t i = 0, n = c.plaintext.size(); i < L; ++i, n >>= 8) b0[15 - i] = uint8_t(n);

        Bytes blocks;  // formatted AAD and payload, each zero padded to whole blocks
        if (!c.aad.empty()) {
            // The AAD starts with its own length in two big-endian bytes, which count toward the
            // padding: 8 bytes of AAD make 10 bytes, padded to 16.
            blocks = {uint8_t(c.aad.size() >> 8), uint8_t(c.aad.size())};
            blocks.insert(blocks.end(), c.aad.begin(), c.aad.end());
            blocks.resize((blocks.size() + 15) / 16 * 16);
        }
        blocks.insert(blocks.end(), c.plaintext.begin(), c.plaintext.end());
        // The AAD part is already a whole number of blocks, so rounding up the total pads only the
        // payload. Padding once at the end instead would shift the payload against its block
        // boundary.
        blocks.resize((blocks.size() + 15) / 16 * 16);
        // The first two blocks are passed as the AAD blocks, and the subtraction of 32 below would
        // wrap around with fewer.
        ASSERT_GE(blocks.size(), 32u);

        AesSchedule schedule;
        AesSetEncryptKey(c.key.data(), &schedule);
        uint8_t mac[16];
        // The length passed here is the padded one, always a multiple of 16. The true payload
        // length reaches the MAC through B0 alone.
        AesCcmCbcMac(b0, blocks.data(), blocks.data() + 16, a0, blocks.data() + 32, mac,
                     uint32_t(blocks.size() - 32), &schedule);
        EXPECT_EQ(ToHex(mac, M), ToHex(c.tag));

        Bytes out(c.plaintext.size());
        // Counter mode gets the unpadded plaintext, so a last partial block has to yield exactly
        // as many bytes as it was given.
        AesCcmCtrCrypt(a0, c.plaintext.data(), out.data(), uint32_t(out.size()), &schedule);
        EXPECT_EQ(ToHex(out), ToHex(c.ciphertext));
        ++checked;
    }
    EXPECT_EQ(checked, 27);  // all but SP 800-38C example 4 (64 KiB AAD)
}

// A CCMP vector in the driver's frame layout: length word, 30-byte header with
// address 4 at 26, CCMP header at 32, payload at 40.
struct CcmpCase {
    // The aad, nonce, mic and encrypted fields are the published intermediate and final values
    // that the builder and the CCM core are compared with; the other byte fields are the input.
    Bytes tk, header, ccmpHeader, plaintext, aad, nonce, mic, encrypted;
    uint8_t priority;
};

CcmpCase LoadCcmp(const nlohmann::json& v) {
    CcmpCase c{VectorBytes(v, "tk"), VectorBytes(v, "header"), VectorBytes(v, "ccmp_header"), VectorBytes(v, "plaintext"),
               VectorBytes(v, "aad"), VectorBytes(v, "nonce"), VectorBytes(v, "mic"), VectorBytes(v, "encrypted_mpdu"), 0};
    // The first nonce byte carries the priority, so it is taken from the vector's nonce once that
    // field has been filled.
    c.priority = c.nonce[0];
    return c;
}

// Rearranges a vector's header into the driver's layout. Only the first 24 header bytes and a
// fourth address are copied; QoS control is not placed in the frame, as the priority is handed to
// the nonce and AAD builder separately.
Bytes DeviceFrame(const Bytes& header, const Bytes& ccmpHeader, const Bytes& payload) {
    Bytes frame(CCMP_FRAME_BODY_OFFSET + ccmpHeader.size() + payload.size(), 0);
    std::copy(header.begin(), header.begin() + 24, frame.begin() + 2);
    // Address 4 exists only when both DS bits are set. Otherwise its six bytes at 26 stay zero and
    // header bytes 24 to 29 are not read, since a short header may end there.
    const bool fourAddress = (header[1] & 0x03) == 0x03;
    if (fourAddress) std::copy(header.begin() + 24, header.begin() + 30, frame.begin() + 26);
    std::copy(ccmpHeader.begin(), ccmpHeader.end(), frame.begin() + CCMP_FRAME_BODY_OFFSET);
    std::copy(payload.begin(), payload.end(), frame.begin() + CCMP_FRAME_BODY_OFFSET + ccmpHeader.size());
    // The length word is little-endian and counts everything from the CCMP header on: a 20-byte
    // payload gives 28, stored as 0x1C 0x00.
    frame[0] = uint8_t(frame.size() - 32);
    frame[1] = uint8_t((frame.size() - 32) >> 8);
    return frame;
}

struct Ccmp {
    // b0 starts the MAC, aad1 and aad2 are its next two blocks, and a0 is the counter block shared
    // by the MAC's mask and the payload encryption.
    uint8_t b0[16], aad1[16], aad2[16], a0[16];
};

Ccmp BuildCcmp(const Bytes& frame, uint16_t payloadLength, uint8_t priority) {
    Ccmp c;
    CcmpBuildNonceAad(frame.data(), c.b0, c.aad1, c.aad2, c.a0, payloadLength, priority);
    return c;
}

// Recovers the plain AAD from its two formatted blocks: the first two bytes are the big-endian
// length, the rest is AAD and then padding. A length of 22 returns bytes 2 to 23. The length must
// not exceed 30, which is all that the two blocks can hold.
Bytes AadOf(const Ccmp& c) {
    Bytes both(c.aad1, c.aad1 + 16);
    both.insert(both.end(), c.aad2, c.aad2 + 16);
    const size_t length = size_t(both[0]) << 8 | both[1];
    return Bytes(both.begin() + 2, both.begin() + 2 + length);
}

TEST(Ccmp, PublishedMpdusEndToEnd) {
    for (const auto& v : LoadVectors("ccmp.json")) {
        SCOPED_TRACE(v.at("id").get<std::string>());
        const CcmpCase c = LoadCcmp(v);
        Bytes frame = DeviceFrame(c.header, c.ccmpHeader, c.plaintext);
        const uint16_t length = uint16_t(c.plaintext.size());
        const Ccmp parts = BuildCcmp(frame, length, c.priority);

        EXPECT_EQ(ToHex(parts.b0 + 1, 13), ToHex(c.nonce));
        EXPECT_EQ(ToHex(parts.a0 + 1, 13), ToHex(c.nonce));
        // 0x40 for AAD present, 0x18 for an 8-byte MIC and 0x01 for a 2-byte length field; A0
        // below keeps only the last of these.
        EXPECT_EQ(parts.b0[0], 0x59);
        EXPECT_EQ(parts.a0[0], 0x01);
        EXPECT_EQ(parts.b0[14] << 8 | parts.b0[15], length);
        EXPECT_EQ(parts.a0[14] | parts.a0[15], 0);
        EXPECT_EQ(ToHex(AadOf(parts)), ToHex(c.aad));

        AesSchedule schedule;
        AesSetEncryptKey(c.tk.data(), &schedule);
        uint8_t mac[16];
        // The MAC covers the plaintext, so it must be computed before the next step encrypts the
        // payload in place.
        AesCcmCbcMac(parts.b0, parts.aad1, parts.aad2, parts.a0, frame.data() + 40, mac, length, &schedule);
        EXPECT_EQ(ToHex(mac, 8), ToHex(c.mic));
        AesCcmCtrCrypt(parts.a0, frame.data() + 40, frame.data() + 40, length, &schedule);
        // Counted back from the end, where the ciphertext is followed by the 8-byte MIC, so the
        // varying header length does not matter.
        const Bytes expectedCipher(c.encrypted.end() - 8 - length, c.encrypted.end() - 8);
        EXPECT_EQ(ToHex(frame.data() + 40, length), ToHex(expectedCipher));
    }
}

TEST(Ccmp, DecryptionWritesThePlaintextOverTheCcmpHeader) {
    const CcmpCase c = LoadCcmp(LoadVectors("ccmp.json").at(0));
    const Bytes cipher(c.encrypted.end() - 8 - c.plaintext.size(), c.encrypted.end() - 8);
    Bytes frame = DeviceFrame(c.header, c.ccmpHeader, cipher);
    const uint16_t length = uint16_t(cipher.size());
    // The nonce comes from the packet number in the CCMP header, so these blocks must be built
    // before decryption overwrites that header.
    const Ccmp parts = BuildCcmp(frame, length, c.priority);
    AesSchedule schedule;
    AesSetEncryptKey(c.tk.data(), &schedule);
    // The output runs 8 bytes behind the input in the same buffer. Each block overwrites
    // ciphertext, so the core must not store a block before it has read the input lying under it.
    AesCcmCtrCrypt(parts.a0, frame.data() + 40, frame.data() + 32, length, &schedule);
    EXPECT_EQ(ToHex(frame.data() + 32, length), ToHex(c.plaintext));
    uint8_t mac[16];
    AesCcmCbcMac(parts.b0, parts.aad1, parts.aad2, parts.a0, frame.data() + 32, mac, length, &schedule);
    EXPECT_EQ(ToHex(mac, 8), ToHex(c.mic));
}

TEST(Ccmp, AlteredCiphertextOrHeaderChangesTheMic) {
    const CcmpCase c = LoadCcmp(LoadVectors("ccmp.json").at(0));
    AesSchedule schedule;
    AesSetEncryptKey(c.tk.data(), &schedule);
    struct Flip {
        const char* name;
        // Offsets are in the driver's layout: the payload starts at 40, address 1 at 6, address 3
        // at 18, and the packet number bytes PN0 and PN5 lie at 32 and 39.
        size_t offset;
        uint8_t mask;
    } flips[] = {{"payload", 45, 0x01}, {"address 1", 7, 0x80}, {"address 3", 20, 0x01}, {"PN0", 32, 0x01},
                 {"PN5", 39, 0x80}, {"fragment number", 24, 0x01}, {"protected bit", 3, 0x40}};
    for (const auto& f : flips) {
        SCOPED_TRACE(f.name);
        Bytes frame = DeviceFrame(c.header, c.ccmpHeader, c.plaintext);
        frame[f.offset] ^= f.mask;
        // The blocks are rebuilt after the flip, because a changed header or packet number reaches
        // the MAC only through the AAD and the nonce.
        const Ccmp parts = BuildCcmp(frame, uint16_t(c.plaintext.size()), c.priority);
        uint8_t mac[16];
        AesCcmCbcMac(parts.b0, parts.aad1, parts.aad2, parts.a0, frame.data() + 40, mac,
                     uint32_t(c.plaintext.size()), &schedule);
        EXPECT_NE(ToHex(mac, 8), ToHex(c.mic));
    }
    // Bits the AAD masks out (retry, power management, more data, sequence number) do not count.
    Bytes frame = DeviceFrame(c.header, c.ccmpHeader, c.plaintext);
    frame[3] ^= 0x08 | 0x10 | 0x20;
    // The sequence number takes the upper four bits of byte 24 and all of byte 25. The fragment
    // number in the low four bits is authenticated and stays as it was.
    frame[24] ^= 0xF0;
    frame[25] ^= 0xFF;
    const Ccmp parts = BuildCcmp(frame, uint16_t(c.plaintext.size()), c.priority);
    uint8_t mac[16];
    AesCcmCbcMac(parts.b0, parts.aad1, parts.aad2, parts.a0, frame.data() + 40, mac, uint32_t(c.plaintext.size()),
                 &schedule);
    EXPECT_EQ(ToHex(mac, 8), ToHex(c.mic));
}

TEST(Ccmp, AadForEveryHeaderForm) {
    // Frame control, address and QoS bytes of the layout; the expected AAD is
    // assembled from the field definitions.
    const uint8_t a1[6] = {1, 1, 1, 1, 1, 1}, a2[6] = {2, 2, 2, 2, 2, 2}, a3[6] = {3, 3, 3, 3, 3, 3},
                  a4[6] = {4, 4, 4, 4, 4, 4};
    struct Case {
        const char* name;
        // Stored low byte first in the frame, so 0x4088 becomes 0x88 at offset 2 and 0x40 at
        // offset 3.
        uint16_t fc;
        // The base of 22 is frame control 2, three addresses 18 and sequence control 2. A fourth
        // address adds 6 and QoS control adds 2, which gives 30 for the longest form.
        size_t aadLength;
        bool hasA4, hasQos;
    } cases[] = {
        {"data", 0x4008, 22, false, false},
        {"QoS data", 0x4088, 24, false, true},
        {"four-address data", 0x4308, 28, true, false},
        {"four-address QoS data", 0x4388, 30, true, true},
        {"QoS bit on a management frame", 0x4080, 22, false, false},
        {"one DS bit", 0x4188, 24, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame(48, 0);
        frame[2] = uint8_t(c.fc | 0x70);       // subtype bits 4-6 are masked out
        frame[3] = uint8_t((c.fc >> 8) | 0x38);  // so are retry, power management, more data
        std::copy(a1, a1 + 6, frame.begin() + 6);
        std::copy(a2, a2 + 6, frame.begin() + 12);
        std::copy(a3, a3 + 6, frame.begin() + 18);
        frame[24] = 0x35;  // fragment 5, sequence bits dropped
        frame[25] = 0x12;
        // Address 4 is filled in for every case, so a builder that included it in a three-address
        // frame would be caught.
        std::copy(a4, a4 + 6, frame.begin() + 26);
        const Ccmp parts = BuildCcmp(frame, 16, 0x16);  // TID 6 from the low four bits

        // The masks drop exactly the bits set above: 0xF8 & 0x8F gives 0x88 back, and 0x78 & 0xC7
        // gives 0x40.
        Bytes expected = {uint8_t(frame[2] & 0x8F), uint8_t(frame[3] & 0xC7)};
        expected.insert(expected.end(), a1, a1 + 6);
        expected.insert(expected.end(), a2, a2 + 6);
        expected.insert(expected.end(), a3, a3 + 6);
        expected.insert(expected.end(), {0x05, 0x00});
        if (c.hasA4) expected.insert(expected.end(), a4, a4 + 6);
        if (c.hasQos) expected.insert(expected.end(), {0x06, 0x00});
        ASSERT_EQ(expected.size(), c.aadLength);
        EXPECT_EQ(ToHex(AadOf(parts)), ToHex(expected));
        Bytes padding(parts.aad2, parts.aad2 + 16);
        // Two length bytes and the first 14 AAD bytes fill the first block, so aadLength + 2 - 16
        // bytes of the second are in use. A length of 22 leaves 8 padding bytes, and 30 leaves
        // none.
        padding.erase(padding.begin(), padding.begin() + (c.aadLength + 2 - 16));
        EXPECT_EQ(padding, Bytes(padding.size(), 0)) << "zero padded";
        EXPECT_EQ(parts.b0[1], 0x06);
        EXPECT_EQ(parts.a0[1], 0x06);
    }
}

// The nonce and AAD given to OpenSSL come from the builder itself, so this test proves the CCM
// core for many header values; the AAD layout is proved by the test above.
TEST(Ccmp, RandomFramesMatchOpenSslCcm) {
    std::mt19937 rng(4);
    for (int n = 0; n < 60; ++n) {
        const Bytes tk = Random(rng, 16);
        // Lengths from 0 to 99 cover the empty payload, whole blocks and partial last blocks.
        const size_t length = size_t(rng() % 100);
        const Bytes payload = Random(rng, length);
        Bytes frame = Random(rng, 40);
        frame.insert(frame.end(), payload.begin(), payload.end());
        // Only the type bits are forced. The QoS and DS bits stay random, so the frames vary
        // between the AAD forms.
        frame[2] = uint8_t((frame[2] & 0xF3) | 0x08);  // a data frame, QoS or not
        const uint8_t priority = uint8_t(rng() % 16);
        const Ccmp parts = BuildCcmp(frame, uint16_t(length), priority);

        AesSchedule schedule;
        AesSetEncryptKey(tk.data(), &schedule);
        uint8_t mac[16];
        AesCcmCbcMac(parts.b0, parts.aad1, parts.aad2, parts.a0, payload.data(), mac, uint32_t(length), &schedule);
        Bytes cipher(length);
        AesCcmCtrCrypt(parts.a0, payload.data(), cipher.data(), uint32_t(length), &schedule);
        cipher.insert(cipher.end(), mac, mac + 8);

        const Bytes nonce(parts.b0 + 1, parts.b0 + 14);
        ASSERT_EQ(ToHex(cipher), ToHex(ref::Ccm(tk, nonce, AadOf(parts), payload))) << "case " << n;
    }
}

// The table CCM computes its counter blocks' first two rounds once per 256
// blocks and works on whole words; every length up to a full-size frame, and
// lengths where the counter's high byte moves, against OpenSSL's CCM, for
// each build of the loop this processor runs (the plain one, the one with
// the BMI1 extract) and through AesTableCcm, which picks one. It decrypts
// with the plaintext written 8 bytes before the ciphertext, as frames are
// unpacked over their CCMP header.
TEST(AesTableCcm, MatchesOpenSslAtEveryLength) {
    using Kernel = uint32_t (*)(const AesTableSchedule*, const uint8_t*, const uint8_t*, const uint8_t*,
                                const uint8_t*, const uint8_t*, uint8_t*, uint32_t, bool, uint8_t*);
    struct Build {
        const char* name;
        Kernel run;
        // True for the two loop builds, which are run at each length up to 2304; the picked entry
        // repeats one of them and gets only the short range and the long special lengths.
        bool everyLength;
    };
    std::vector<Build> builds = {{"picked", AesTableCcm, false}, {"plain", crypto_detail::AesTableCcmPlain, true}};
    // This build uses instructions that not every processor has, so it is added only after the
    // check; calling it elsewhere would fault.
    if (crypto_detail::AesTableCcmBmiAvailable()) builds.push_back({"bmi", crypto_detail::AesTableCcmBmi, true});
    std::mt19937 rng(5);
    for (const Build& build : builds) {
        SCOPED_TRACE(build.name);
        std::vector<uint32_t> lengths;
        for (uint32_t n = 0; n <= (build.everyLength ? 2304u : 40u); ++n) lengths.push_back(n);
        // 4080 bytes are 255 blocks and end at counter 0x00FF, while 4081 need a 256th block with
        // counter 0x0100, where the high byte first moves. 65535 is the largest length that the
        // two-byte field of B0 can express.
        for (uint32_t n : {1500u, 2303u, 4079u, 4080u, 4081u, 4095u, 4096u, 4097u, 8191u, 8208u, 65535u})
            lengths.push_back(n);
        for (uint32_t length : lengths) {
            SCOPED_TRACE(length);
            const Bytes tk = Random(rng, 16);
            Bytes frame = Random(rng, 40);
            frame[2] = uint8_t((frame[2] & 0xF3) | 0x08);
            const Ccmp parts = BuildCcmp(frame, uint16_t(length), uint8_t(rng() % 16));
            AesTableSchedule schedule;
            ASSERT_EQ(AesTableSetKey(tk.data(), 16, &schedule), 1u);

            // buffer: 8 spare bytes, then the payload and room for the MIC.
            const Bytes payload = Random(rng, length);
            Bytes buffer(8 + length + 8, 0xEE);
            std::copy(payload.begin(), payload.end(), buffer.begin() + 8);
            uint8_t tag[16];
            // Encrypts in place. The flag is true for encryption and false for decryption, and the
            // tag comes back separately as 16 bytes, of which CCMP sends the first 8.
            ASSERT_EQ(build.run(&schedule, parts.b0, parts.aad1, parts.aad2, parts.a0, buffer.data() + 8,
                                buffer.data() + 8, length, true, tag),
                      1u);
            std::copy(tag, tag + 8, buffer.begin() + 8 + length);
            const Bytes nonce(parts.b0 + 1, parts.b0 + 14);
            const Bytes sealed(buffer.begin() + 8, buffer.end());
            ASSERT_EQ(ToHex(sealed), ToHex(ref::Ccm(tk, nonce, AadOf(parts), payload)));

            uint8_t check[16];
            // Writes the plaintext 8 bytes ahead of the ciphertext, into the spare bytes, so a
            // loop that stored ahead of its reads would corrupt its own input.
            ASSERT_EQ(build.run(&schedule, parts.b0, parts.aad1, parts.aad2, parts.a0, buffer.data() + 8,
                                buffer.data(), length, false, check),
                      1u);
            EXPECT_EQ(ToHex(Bytes(buffer.begin(), buffer.begin() + length)), ToHex(payload));
            // Decryption hands back the tag it computed from the recovered plaintext. The received
            // MIC is not an argument, so comparing the two is up to the caller.
            EXPECT_EQ(ToHex(Bytes(check, check + 16)), ToHex(Bytes(tag, tag + 16)));
        }
    }
}

TEST(AesTableCcm, RefusesAnUnusableScheduleAndOverlongInput) {
    const Bytes key(16, 3), block(16, 0), payload(32, 0x11);
    AesTableSchedule schedule;
    ASSERT_EQ(AesTableSetKey(key.data(), 16, &schedule), 1u);
    uint8_t tag[16] = {};
    Bytes out(32, 0xCC);
    // The buffers hold only 32 bytes, so the length has to be refused before any payload is read
    // or written.
    EXPECT_EQ(AesTableCcm(&schedule, block.data(), block.data(), block.data(), block.data(), payload.data(),
                          out.data(), AES_TABLE_CCM_MAX + 1, true, tag),
              0u);
    // A refused key length makes the formerly valid schedule unusable, which the next call must
    // notice by itself.
    EXPECT_EQ(AesTableSetKey(key.data(), 20, &schedule), 0u);
    EXPECT_EQ(AesTableCcm(&schedule, block.data(), block.data(), block.data(), block.data(), payload.data(),
                          out.data(), 32, true, tag),
              0u);
    // Checked once after both refusals, so neither of them may have touched the output or the tag.
    EXPECT_EQ(out, Bytes(32, 0xCC));
    EXPECT_EQ(Bytes(tag, tag + 16), Bytes(16, 0));
}

}  // namespace
