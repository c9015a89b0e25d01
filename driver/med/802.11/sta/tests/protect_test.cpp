// The station's frame protection against the published WEP, TKIP, Michael
// and CCMP vectors, and its CCM core against OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "crypto.h"
#include "staprotect.h"

namespace sta {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits per byte, so "0A1B" gives 0x0A, 0x1B; an odd last digit is dropped and an empty
// string gives no bytes.
Bytes Hex(const std::string& hex)
{
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

// A file that cannot be opened makes the parse throw, so a wrong path fails the test instead of
// passing with no vectors checked.
std::vector<nlohmann::json> Vectors(const std::string& file)
{
    std::ifstream in(std::string(ZV_TESTDATA) + "/vectors/" + file);
    const nlohmann::json all = nlohmann::json::parse(in);
    return all.at("vectors").get<std::vector<nlohmann::json>>();
}

// A missing field or one that is not a string throws, which ends the test as a failure.
std::string S(const nlohmann::json& v, const char* f) { return v.at(f).get<std::string>(); }

// An over-the-air header (24 or 26 bytes, no address 4) and body in the
// device frame layout; the QoS TID comes out separately.
Bytes DeviceFrame(const Bytes& airHeader, const Bytes& body, uint8_t* tid = nullptr)
{
    // The device layout has a fixed 32-byte header: the 24 air bytes go to offsets 2 to 25, the
    // rest stays zero, and the body starts at 32. A 26-byte QoS header loses its last two bytes
    // here, which is why the TID is handed back separately.
    Bytes f(32, 0);
    std::memcpy(&f[2], airHeader.data(), 24);
    if (tid) *tid = airHeader.size() >= 26 ? (airHeader[24] & 0x0F) : 0;
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// Copies length bytes starting at from; the caller must keep from + length within the frame, as
// nothing is checked here.
Bytes Tail(const Bytes& f, size_t from, size_t length) { return Bytes(f.begin() + from, f.begin() + from + length); }

TEST(Michael, PublishedVectors)
{
    for (const auto& v : Vectors("michael.json")) {
        const Bytes key = Hex(S(v, "key_hex")), msg = Hex(S(v, "msg_hex"));
        uint8_t mic[8];
        // No leading part and no addresses are given, so the MIC is taken over the message bytes
        // alone; the MPDU test below passes DA and SA as well.
        MichaelMic(nullptr, 0, msg.data(), static_cast<uint32_t>(msg.size()), nullptr, nullptr, 0, key.data(), mic);
        EXPECT_EQ(Bytes(mic, mic + 8), Hex(S(v, "mic_hex"))) << S(v, "id");
    }
}

TEST(TkipMixing, PublishedVectors)
{
    for (const auto& v : Vectors("tkip.json")) {
        // The file also holds the complete MPDU, which the TkipFrame test uses.
        if (S(v, "kind") != "key-mixing") continue;
        const Bytes tk = Hex(S(v, "tk_hex")), ta = Hex(S(v, "ta_hex"));
        const uint32_t iv32 = static_cast<uint32_t>(std::stoul(S(v, "iv32_hex"), nullptr, 16));
        const uint16_t iv16 = static_cast<uint16_t>(std::stoul(S(v, "iv16_hex"), nullptr, 16));
        uint16_t ttak[5];
        // Phase 1 depends on the upper 32 bits of the counter and phase 2 on the lower 16, so the
        // ttak made here is the input of the second step. Checking it word by word shows which
        // phase went wrong.
        TkipPhase1Mix(tk.data(), ta.data(), iv32, ttak);
        const auto words = v.at("ttak_words_hex").get<std::vector<std::string>>();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(ttak[i], std::stoul(words[i], nullptr, 16)) << S(v, "id") << " word " << i;
        uint8_t key[16];
        TkipPhase2Mix(tk.data(), ttak, iv16, key);
        EXPECT_EQ(Bytes(key, key + 16), Hex(S(v, "rc4_key_hex"))) << S(v, "id");
    }
}

// The annex TKIP MPDU: Michael over the MSDU, encapsulation with TSC 1 on a
// freshly installed key, and back.
TEST(TkipFrame, PublishedMpduBothWays)
{
    // The MPDU has to be the last entry of the file; the kind check stops the test if the order
    // changes.
    const auto v = Vectors("tkip.json").back();
    ASSERT_EQ(S(v, "kind"), "mpdu");
    const Bytes header = Hex(S(v, "header_hex")), msdu = Hex(S(v, "msdu_hex"));
    const Bytes da = Hex(S(v, "da_hex")), sa = Hex(S(v, "sa_hex")), txMic = Hex(S(v, "michael_key_tx_hex"));
    uint8_t mic[8];
    MichaelMic(nullptr, 0, msdu.data(), static_cast<uint32_t>(msdu.size()), da.data(), sa.data(), 0, txMic.data(), mic);
    ASSERT_EQ(Bytes(mic, mic + 8), Hex(S(v, "mic_hex")));

    // Eight bytes are kept free for the IV and ExtIV, which the encapsulation fills in; the MSDU
    // and its MIC follow.
    Bytes body(8, 0);
    body.insert(body.end(), msdu.begin(), msdu.end());
    body.insert(body.end(), mic, mic + 8);
    Bytes f = DeviceFrame(header, body);
    // Room for the ICV: the encapsulation writes four bytes past the length it is given and raises
    // the length by as many.
    f.resize(f.size() + 4);
    TkipTxKey key{};
    std::memcpy(key.tk, Hex(S(v, "tk_hex")).data(), 16);
    std::memcpy(key.ownAddress, Hex(S(v, "ta_hex")).data(), 6);
    uint16_t length = static_cast<uint16_t>(32 + body.size());
    ASSERT_TRUE(TkipEncapFrame(f.data(), &length, 0, &key));
    EXPECT_EQ(length, 32 + body.size() + 4);
    EXPECT_EQ(SeqValue(key.tsc), 1u);
    const Bytes expected = Hex(S(v, "encrypted_mpdu_hex"));
    // The same bytes start at 32 in the device frame and at 24 in the published one, as the
    // headers differ in size.
    EXPECT_EQ(Tail(f, 32, length - 32), Tail(expected, 24, expected.size() - 24));

    // Neither start value is the expected one, so the checks below prove that both outputs were
    // written.
    uint8_t index = 9;
    uint64_t tsc = 0;
    ASSERT_TRUE(TkipFrameHeader(f.data(), length, &index, &tsc));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(tsc, 1u);
    EXPECT_EQ(TkipDecapFrame(f.data(), &length, key.tk), kVerdictTkip);
    // Decapsulation closes the gap left by the IV and ExtIV and cuts the ICV, so the MSDU starts
    // at 32 again. The Michael MIC stays at the end of the data.
    EXPECT_EQ(Tail(f, 32, length - 32), Tail(body, 8, body.size() - 8));

    // One bit changed anywhere in the encrypted part fails the ICV.
    Bytes g = DeviceFrame(header, body);
    g.resize(g.size() + 4);
    // A fresh key state starts from counter 0 again, so this frame is protected just like the
    // first one.
    TkipTxKey again{};
    std::memcpy(again.tk, key.tk, 16);
    std::memcpy(again.ownAddress, key.ownAddress, 6);
    length = static_cast<uint16_t>(32 + body.size());
    ASSERT_TRUE(TkipEncapFrame(g.data(), &length, 0, &again));
    // Offset 50 lies 18 bytes into the body, past the eight bytes of IV and ExtIV, so encrypted
    // data is changed and not the header fields.
    g[50] ^= 0x04;
    EXPECT_EQ(TkipDecapFrame(g.data(), &length, key.tk), kVerdictDrop);
}

TEST(TkipCounter, AdvanceAndPhase1Refresh)
{
    // The counters are written as low 16 bits, then high 32 bits. phase1 is the expected return
    // value, telling the caller to compute the ttak anew: {0xFFFF, 7} becomes {0, 8} and needs it,
    // {1, 0} becomes {2, 0} and does not.
    struct Case {
        SeqCounter before;
        SeqCounter after;
        bool phase1;
    } cases[] = {
        {{0, 0}, {1, 0}, true},           // the first frame after a zero preset
        {{1, 0}, {2, 0}, false},
        {{0xFFFF, 7}, {0, 8}, true},      // the low word wraps into the high word
        {{0x1234, 0xFFFFFFFF}, {0x1235, 0xFFFFFFFF}, false},
    };
    for (const Case& c : cases) {
        SeqCounter s = c.before;
        EXPECT_EQ(TscAdvance(&s), c.phase1);
        EXPECT_EQ(SeqValue(s), SeqValue(c.after));
    }
    // A key installed with a non-zero counter still gets its phase 1 on the
    // first frame, and again when the high word moves.
    TkipTxKey key{};
    key.tsc = {0xFFFE, 5};
    Bytes f(64, 0);
    // 32 bytes of header, 8 for the IV and ExtIV and 8 of data; the 64-byte buffer leaves space
    // for the ICV. The length is set again before each call because each encapsulation adds 4 to
    // it.
    uint16_t length = 48;
    ASSERT_TRUE(TkipEncapFrame(f.data(), &length, 1, &key));
    uint16_t expect[5];
    TkipPhase1Mix(key.tk, key.ownAddress, 5, expect);
    EXPECT_EQ(std::memcmp(key.ttak, expect, sizeof expect), 0);
    length = 48;
    ASSERT_TRUE(TkipEncapFrame(f.data(), &length, 1, &key)); // 0xFFFF
    length = 48;
    ASSERT_TRUE(TkipEncapFrame(f.data(), &length, 1, &key)); // wraps to high word 6
    TkipPhase1Mix(key.tk, key.ownAddress, 6, expect);
    EXPECT_EQ(std::memcmp(key.ttak, expect, sizeof expect), 0);
    // The fourth IV byte carries the key index in its top two bits and the ExtIV flag 0x20, so
    // index 1 gives 0x60.
    EXPECT_EQ(f[35], 1 << 6 | 0x20);
}

// Received frames too short for the fields they must hold, or without ExtIV.
TEST(ProtectedHeaders, ShortOrWithoutExtIv)
{
    Bytes f(80, 0);
    f[35] = 0x20;
    uint8_t index;
    uint64_t counter;
    // (a TKIP fragment holds no Michael: IV, ExtIV and ICV are the minimum)
    EXPECT_FALSE(TkipFrameHeader(f.data(), kTkipMinFragment - 1, &index, &counter));
    EXPECT_TRUE(TkipFrameHeader(f.data(), kTkipMinFragment, &index, &counter));
    EXPECT_FALSE(CcmpFrameHeader(f.data(), kCcmpMinFrame - 1, &index, &counter));
    EXPECT_TRUE(CcmpFrameHeader(f.data(), kCcmpMinFrame, &index, &counter));
    // With the ExtIV flag cleared, even the full 80 bytes are refused.
    f[35] = 0x00;
    EXPECT_FALSE(TkipFrameHeader(f.data(), 80, &index, &counter));
    EXPECT_FALSE(CcmpFrameHeader(f.data(), 80, &index, &counter));
    uint16_t length = kCcmpMinFrame - 1;
    const uint8_t tk[16] = {};
    // A short frame gives 24, the same code as a failed MIC in the tests below; success is 0.
    EXPECT_EQ(CcmpDecrypt(f.data(), &length, tk, 0), 24u);
    length = kTkipMinFragment - 1;
    EXPECT_EQ(TkipDecapFrame(f.data(), &length, tk), kVerdictDrop);
}

// The CCMP MPDUs whose AAD follows today's rules, both ways; a changed byte
// or another key fails the MIC.
TEST(CcmpFrame, PublishedMpdusBothWays)
{
    int checked = 0;
    for (const auto& v : Vectors("ccmp.json")) {
        if (!v.at("aad_matches_802_11_2016_rules").get<bool>()) continue;
        ++checked;
        const Bytes header = Hex(S(v, "header_hex")), plain = Hex(S(v, "plaintext_hex")), tk = Hex(S(v, "tk_hex"));
        const uint64_t pn = std::stoull(S(v, "pn_hex"), nullptr, 16);
        const uint8_t keyId = v.at("key_id").get<uint8_t>();
        uint8_t tid = 0;
        Bytes body(8, 0);
        body.insert(body.end(), plain.begin(), plain.end());
        Bytes f = DeviceFrame(header, body, &tid);
        // Room for the 8-byte MIC that the encryption appends.
        f.resize(f.size() + 8);
        uint16_t length = static_cast<uint16_t>(32 + body.size());
        ASSERT_TRUE(CcmpEncrypt(f.data(), &length, keyId, tk.data(), pn, tid));
        const Bytes expected = Hex(S(v, "encrypted_mpdu_hex"));
        // The published header is 24 or 26 bytes long, while the device body starts at 32 in both
        // cases.
        EXPECT_EQ(Tail(f, 32, length - 32), Tail(expected, header.size(), expected.size() - header.size())) << S(v, "id");

        uint8_t index = 9;
        uint64_t got = 0;
        ASSERT_TRUE(CcmpFrameHeader(f.data(), length, &index, &got));
        EXPECT_EQ(index, keyId);
        EXPECT_EQ(got, pn);
        // Decryption works in place, so the refusals below need the encrypted frame kept aside.
        Bytes copy = f;
        uint16_t copyLength = length;
        ASSERT_EQ(CcmpDecrypt(f.data(), &length, tk.data(), tid), 0u) << S(v, "id");
        EXPECT_EQ(Tail(f, 32, length - 32), plain) << S(v, "id");

        Bytes tampered = copy;
        // Offset 44 is the fifth byte after the 8-byte CCMP header, which starts at 32.
        tampered[44] ^= 1;
        uint16_t l2 = copyLength;
        EXPECT_EQ(CcmpDecrypt(tampered.data(), &l2, tk.data(), tid), 24u);
        Bytes otherKey = tk;
        otherKey[0] ^= 1;
        l2 = copyLength;
        EXPECT_EQ(CcmpDecrypt(copy.data(), &l2, otherKey.data(), tid), 24u);
    }
    // The exact count keeps the test from passing when the filter above skips vectors it should
    // check.
    EXPECT_EQ(checked, 4);
}

// The interleaved CCM core against OpenSSL's AES-128-CCM on the same nonce
// and AAD, across block boundaries and up to a full-size frame.
TEST(CcmpFrame, MatchesOpenSslAcrossLengths)
{
    const uint8_t tk[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
    // The lengths lie on and beside multiples of the 16-byte AES block, where the handling of a
    // partial last block changes.
    for (uint32_t n : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 1500u, 2304u}) {
        Bytes f(40 + n + 8);
        for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + n);
        // Set after the fill pattern, because the frame control bytes decide how the AAD is built.
        f[2] = 0x88; // QoS data
        f[3] = 0x41; // To DS, Protected
        const Bytes plain(f.begin() + 40, f.begin() + 40 + n);
        uint16_t length = static_cast<uint16_t>(40 + n);
        ASSERT_TRUE(CcmpEncrypt(f.data(), &length, 0, tk, 0x0102030405ULL, 5));
        uint8_t b0[16], aad1[16], aad2[16], a0[16];
        // OpenSSL gets the nonce and AAD made by the driver's own builder, so this test compares
        // only the CCM core; the published MPDUs above cover how the two are built.
        CcmpBuildNonceAad(f.data(), b0, aad1, aad2, a0, static_cast<uint16_t>(n), 5);
        uint8_t aad[32];
        std::memcpy(aad, aad1, 16);
        std::memcpy(aad + 16, aad2, 16);
        // The AAD blocks start with their length as two big-endian bytes; the AAD proper follows
        // at offset 2 and runs on into the second block.
        const int aadLength = aad[0] << 8 | aad[1];
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        Bytes out(n + 16);
        int outLength = 0;
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr), 1);
        // The nonce and tag sizes must be set before the key and nonce are. b0 is a flags byte,
        // the 13-byte nonce and the length; OpenSSL makes its own flags and length, so it gets b0
        // + 1.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, 13, nullptr);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, 8, nullptr);
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, tk, b0 + 1), 1);
        // CCM mixes the message length into its first block, so OpenSSL must be told the total,
        // with null buffers, before it takes any AAD.
        EVP_EncryptUpdate(ctx, nullptr, &outLength, nullptr, static_cast<int>(n));
        EVP_EncryptUpdate(ctx, nullptr, &outLength, aad + 2, aadLength);
        EVP_EncryptUpdate(ctx, out.data(), &outLength, plain.data(), static_cast<int>(n));
        EVP_EncryptFinal_ex(ctx, out.data() + outLength, &outLength);
        uint8_t tag[8];
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, 8, tag);
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(Tail(f, 40, n), Tail(out, 0, n)) << n;
        EXPECT_EQ(Tail(f, 40 + n, 8), Bytes(tag, tag + 8)) << n;
        ASSERT_EQ(CcmpDecrypt(f.data(), &length, tk, 5), 0u) << n;
        // The plaintext was at 40 before encryption and is at 32 now, since decryption removes the
        // 8-byte CCMP header.
        EXPECT_EQ(Tail(f, 32, n), plain) << n;
    }
}

TEST(WepFrame, PublishedVectorBothWaysAndRefusals)
{
    const auto v = Vectors("wep.json").front();
    const Bytes key = Hex(S(v, "wep_key_hex")), plain = Hex(S(v, "plaintext_data_hex"));
    const Bytes iv = Hex(S(v, "iv_hex"));
    // 32 bytes of header, 4 of IV and key index, the data, and 4 for the ICV.
    Bytes f(36 + plain.size() + 4);
    std::memcpy(&f[36], plain.data(), plain.size());
    // The first IV byte is the most significant: 01 02 03 gives 0x010203.
    const uint32_t ivCounter = static_cast<uint32_t>(iv[0] << 16 | iv[1] << 8 | iv[2]);
    ASSERT_TRUE(WepEncryptFrame(f.data(), static_cast<uint32_t>(plain.size()), ivCounter, 2, key.data(), 5));
    EXPECT_EQ(Tail(f, 32, f.size() - 32), Hex(S(v, "expanded_mpdu_body_hex")));
    Bytes copy = f;
    EXPECT_EQ(WepDecryptFrame(&f[32], static_cast<uint32_t>(f.size() - 32), key.data(), 5),
              static_cast<int32_t>(plain.size()));
    EXPECT_EQ(Tail(f, 32, plain.size()), plain);

    // Zero in flip means that no byte is changed, and zero in count means the whole body is
    // passed. SevenBytes is one short of the 4-byte IV and 4-byte ICV.
    struct Refusal {
        const char* name;
        size_t flip;
        uint32_t keyLength;
        uint32_t count;
    } refusals[] = {
        {"LastByteChanged", copy.size() - 1, 5, 0},
        {"KeyOf16Bytes", 0, 16, 0},
        {"EmptyKey", 0, 0, 0},
        {"SevenBytes", 0, 5, 7},
    };
    // Sixteen bytes long, so the key length of 16 tried below stays within the array.
    const uint8_t longKey[16] = {'0', '1', '2', '3', '4'};
    for (const Refusal& r : refusals) {
        Bytes g = copy;
        if (r.flip) g[r.flip] ^= 1;
        const uint32_t count = r.count ? r.count : static_cast<uint32_t>(g.size() - 32);
        EXPECT_EQ(WepDecryptFrame(&g[32], count, longKey, r.keyLength), -1) << r.name;
    }
    // Encryption refuses an empty payload, a key index that does not fit in two bits, and a
    // 16-byte key.
    EXPECT_FALSE(WepEncryptFrame(f.data(), 0, 1, 0, key.data(), 5));
    EXPECT_FALSE(WepEncryptFrame(f.data(), 10, 1, 4, key.data(), 5));
    EXPECT_FALSE(WepEncryptFrame(f.data(), 10, 1, 0, longKey, 16));
}

} // namespace
} // namespace sta
