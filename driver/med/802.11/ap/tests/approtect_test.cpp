// The access point's TKIP entries against the published TKIP and Michael
// vectors (the MPDU vector is a frame from the distribution system, as the
// access point sends them), and their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "apdata.h"
#include "approtect.h"
#include "apstation.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two digits make one byte, so "08422c" gives 08 42 2c. An odd last digit is dropped by the halved
// size, and a pair that does not start with a hex digit makes stoul throw, which fails the test.
Bytes Hex(const std::string& hex)
{
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return out;
}

// The station's copies of the published vectors serve both roles.
std::vector<nlohmann::json> Vectors(const std::string& file)
{
    std::ifstream in(std::string(ZV_TESTDATA) + "/../sta/tests/vectors/" + file);
    // A missing or empty vector file makes parse throw, so the tests fail instead of passing over
    // an empty list.
    const nlohmann::json all = nlohmann::json::parse(in);
    return all.at("vectors").get<std::vector<nlohmann::json>>();
}

std::string S(const nlohmann::json& v, const char* f) { return v.at(f).get<std::string>(); }

// Splits a 48-bit number into the record the TKIP entries take: the low 16 bits in low, the upper
// 32 in high.
ApPnRecord Pn(uint64_t value)
{
    ApPnRecord r{};
    ApPnFromNumber(&r, value);
    return r;
}

// An over-the-air header (24 bytes) and body in the device layout.
Bytes DeviceFrame(const Bytes& airHeader, const Bytes& body)
{
    // Bytes 0, 1 and 26 to 31 stay zero and the header fills 2 to 25. The frame control bytes are
    // therefore at 2 and 3, and the body starts at 32 instead of the 24 it has on the air.
    Bytes f(32, 0);
    std::memcpy(&f[2], airHeader.data(), 24);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

TEST(ApTkip, KeyMixingVectorsThroughThePacketNumberRecord)
{
    for (const auto& v : Vectors("tkip.json")) {
        if (S(v, "kind") != "key-mixing") {
            continue;
        }
        const Bytes tk = Hex(S(v, "tk_hex")), ta = Hex(S(v, "ta_hex"));
        // The shift binds tighter than the or, so iv32 12345678 and iv16 9ABC join to
        // 123456789ABC.
        const uint64_t pn = std::stoull(S(v, "iv32_hex"), nullptr, 16) << 16 | std::stoull(S(v, "iv16_hex"), nullptr, 16);
        const ApPnRecord record = Pn(pn);
        uint16_t phase1[5];
        uint8_t rc4Key[16];
        // Phase 1 mixes in the upper 32 bits of the packet number and phase 2 the low 16, so both
        // must get the same record and phase 2 the output of phase 1.
        ASSERT_EQ(ApTkipPhase1(tk.data(), ta.data(), &record, phase1), 1u);
        ASSERT_EQ(ApTkipPhase2(tk.data(), &record, phase1, rc4Key), 1u);
        EXPECT_EQ(Bytes(rc4Key, rc4Key + 16), Hex(S(v, "rc4_key_hex"))) << S(v, "id");
    }
}

TEST(ApTkip, TheFromDsMpduVectorLeavesAsPublishedAndComesBack)
{
    for (const auto& v : Vectors("tkip.json")) {
        if (S(v, "kind") != "mpdu") {
            continue;
        }
        SCOPED_TRACE(S(v, "id"));
        const Bytes header = Hex(S(v, "header_hex")), msdu = Hex(S(v, "msdu_hex"));
        const Bytes tk = Hex(S(v, "tk_hex")), micKey = Hex(S(v, "michael_key_tx_hex"));
        Bytes f = DeviceFrame(header, Bytes(8, 0));   // room for the IV
        // The frame is now 32 bytes of header area, 8 for the IV, then the MSDU. Encapsulation
        // works in place, so the buffer must already have 12 spare bytes for the 8-byte MIC and
        // the 4-byte ICV, while length still counts only the plaintext.
        f.insert(f.end(), msdu.begin(), msdu.end());
        const size_t plain = f.size();
        f.resize(plain + 12);
        uint16_t length = static_cast<uint16_t>(plain);
        ASSERT_TRUE(ApTkipEncap(Pn(std::stoull(S(v, "pn_hex"), nullptr, 16)), tk.data(), micKey.data(), 0, f.data(),
                                &length, nullptr));
        ASSERT_EQ(length, plain + 12);   // Michael MIC and ICV
        const Bytes air = Hex(S(v, "encrypted_mpdu_hex"));
        // The same body starts at 32 in the device layout and at 24 in the published frame. The
        // headers are left out of the comparison.
        EXPECT_EQ(Bytes(f.begin() + 32, f.begin() + length), Bytes(air.begin() + 24, air.end()));

        // Back: the plaintext at 32, the MIC still at its end, IV and ICV gone.
        ApStation sta{};
        // Decapsulation gets its temporal key from the station entry. The Michael key is not set
        // here, because the MIC is left in the frame for a separate check.
        std::memcpy(sta.keys.tk, tk.data(), 16);
        uint32_t n = length;
        ASSERT_EQ(ApTkipDecap(&sta, f.data(), &n), 1u);
        // From 32 + 8 + MSDU + 12 the 8 bytes of IV and the 4 of ICV are gone, and the 8 MIC bytes
        // remain.
        ASSERT_EQ(n, 32 + msdu.size() + 8);
        EXPECT_EQ(Bytes(f.begin() + 32, f.begin() + 32 + msdu.size()), msdu);
        uint8_t mic[8];
        const Bytes da = Hex(S(v, "da_hex")), sa = Hex(S(v, "sa_hex"));
        ASSERT_EQ(ApMichaelMic(f.data() + 32, static_cast<uint32_t>(msdu.size()), da.data(), sa.data(), 0,
                               micKey.data(), mic),
                  1u);
        EXPECT_EQ(Bytes(mic, mic + 8), Hex(S(v, "mic_hex")));
        EXPECT_EQ(Bytes(f.begin() + 32 + msdu.size(), f.begin() + n), Hex(S(v, "mic_hex")));

        // One bit off in the ciphertext: the ICV no longer holds.
        Bytes broken = DeviceFrame(header, Bytes(air.begin() + 24, air.end()));
        // Offset 60 is byte 28 of the body and thus 20 bytes past the IV. The IV is untouched, so
        // the packet key is still right and only the decrypted data differs.
        broken[60] ^= 0x01;
        n = static_cast<uint32_t>(broken.size());
        EXPECT_EQ(ApTkipDecap(&sta, broken.data(), &n), 7u);
    }
}

TEST(ApTkip, AFragmentCarriesNoMichaelMicOfItsOwn)
{
    const Bytes header = Hex("08422c00020304050608020304050607020304050607d002");
    Bytes f = DeviceFrame(header, Bytes(8 + 100, 0x42));
    f.resize(f.size() + 12);
    uint16_t length = static_cast<uint16_t>(32 + 8 + 100);
    OsTxDesc desc{};
    // The mark in the descriptor is what turns the MIC off. The vector test passes no descriptor
    // and gets the MIC.
    ApInfo(&desc)->fragmented = 1;
    const uint8_t tk[16] = {1}, mic[8] = {2};
    ASSERT_TRUE(ApTkipEncap(Pn(5), tk, mic, 0, f.data(), &length, &desc));
    EXPECT_EQ(length, 32 + 8 + 100 + 4);   // the ICV only
    // The TKIP IV starts with TSC1 and the WEP seed, so the lowest byte of the packet number is
    // the third one.
    EXPECT_EQ(f[32 + 2], 5);                // TSC0 of the packet number given
}

TEST(ApTkip, StreamedMichaelAgreesWithThePublishedVectors)
{
    for (const auto& v : Vectors("michael.json")) {
        const Bytes key = Hex(S(v, "key_hex")), msg = Hex(S(v, "msg_hex"));
        // Michael works on words of 4 bytes. Pieces of 1, 3 and 5 leave partial words between
        // calls, which the state must carry over to reach the same MIC.
        for (size_t piece : {size_t{1}, size_t{3}, size_t{5}}) {
            ApMichaelState m;
            sta::MichaelInit(&m, key.data());
            for (size_t at = 0; at < msg.size(); at += piece) {
                // The last piece may be shorter: 8 bytes in pieces of 5 go in as 5 and 3. An empty
                // message skips the loop and is only initialised and finished.
                ApMichaelBlock(msg.data() + at, static_cast<uint32_t>(std::min(piece, msg.size() - at)), &m);
            }
            uint8_t mic[8];
            sta::MichaelFinal(&m, mic);
            EXPECT_EQ(Bytes(mic, mic + 8), Hex(S(v, "mic_hex"))) << S(v, "id") << " in pieces of " << piece;
        }
    }
}

TEST(ApTkip, MissingArgumentsAnswerTheirCodes)
{
    uint8_t tk[16] = {}, ta[6] = {}, key[16] = {}, data[16] = {}, mic[8];
    uint16_t phase1[5] = {};
    const ApPnRecord pn = Pn(1);
    // The calls run while the array is being filled, so the loop below only compares stored
    // answers. Each refusal has a code for its operation, and a decrypt that is too short shares
    // code 7 with a failed ICV.
    struct Row {
        const char* what;
        uint32_t got, want;
    } rows[] = {
        {"phase 1 without a key", ApTkipPhase1(nullptr, ta, &pn, phase1), 5},
        {"phase 1 without an output", ApTkipPhase1(tk, ta, &pn, nullptr), 5},
        {"phase 2 without a packet number", ApTkipPhase2(tk, nullptr, phase1, key), 6},
        {"RC4 of nothing", ApRc4IcvEncrypt(data + 8, 0, key), 8},
        {"RC4 without a key", ApRc4IcvEncrypt(data + 8, 4, nullptr), 8},
        {"decrypt of 7 bytes", ApRc4IcvDecrypt(data + 8, 7, key), 7},
        {"Michael without a key", ApMichaelMic(data, 4, ta, ta, 0, nullptr, mic), 11},
        {"Michael without an output", ApMichaelMic(data, 4, ta, ta, 0, key, nullptr), 11},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.got, r.want) << r.what;
    }
}

// Encryption works in place and appends 4 ICV bytes, so decryption is given 20 + 4 = 24. Its
// output lands 8 bytes before its input, which is why the 8 bytes ahead of the pointer must belong
// to the buffer.
TEST(ApTkip, RcFourWithIcvWritesThePlaintextOverTheIv)
{
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    Bytes buffer(8 + 20 + 4, 0);
    for (size_t i = 0; i < 20; ++i) {
        buffer[8 + i] = static_cast<uint8_t>(i * 7);
    }
    const Bytes clear(buffer.begin() + 8, buffer.begin() + 28);
    ASSERT_EQ(ApRc4IcvEncrypt(buffer.data() + 8, 20, key), 1u);
    EXPECT_NE(Bytes(buffer.begin() + 8, buffer.begin() + 28), clear);
    ASSERT_EQ(ApRc4IcvDecrypt(buffer.data() + 8, 24, key), 1u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), clear);
    // One bit changed in transit: the ICV tells.
    Bytes again(8 + 20 + 4, 0);
    std::copy(clear.begin(), clear.end(), again.begin() + 8);
    ApRc4IcvEncrypt(again.data() + 8, 20, key);
    again[8 + 3] ^= 0x01;
    EXPECT_EQ(ApRc4IcvDecrypt(again.data() + 8, 24, key), 7u);
}

TEST(ApTkip, PacketNumbersRoundTripAndWrapAtFortyEightBits)
{
    struct Row {
        uint64_t value;
        uint16_t low;
        uint32_t high;
        uint64_t next;
    } rows[] = {
        {1, 1, 0, 2},
        {0xFFFF, 0xFFFF, 0, 0x10000},
        {0x123456789ABCull, 0x9ABC, 0x12345678, 0x123456789ABDull},
        {0xFFFFFFFFFFFFull, 0xFFFF, 0xFFFFFFFF, 0},
    };
    for (const Row& r : rows) {
        ApPnRecord p = Pn(r.value);
        EXPECT_EQ(p.low, r.low);
        EXPECT_EQ(p.high, r.high);
        EXPECT_EQ(ApPnToNumber(p), r.value);
        ApPnAdvance(&p);
        EXPECT_EQ(ApPnToNumber(p), r.next) << std::hex << r.value;
    }
}

}  // namespace
