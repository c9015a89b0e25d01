// The key-permutation mode: the per-frame key, the MMH MIC against a plain
// reference (OpenSSL AES, 128-bit arithmetic), the element walk and the
// frame round trips.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "stackip.h"
#include "stacontext.h"
#include "stakeys.h"

namespace sta {
namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// MMH written from its definition: coefficient k is word k & 3 of
// AES-K(0^96 || k >> 2), the sum is taken modulo 2^64, then modulo
// 2^32 + 15, then modulo 2^32.
uint32_t ReferenceMmh(const uint8_t key[16], Bytes message)
{
    while (message.size() % 4) message.push_back(0);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    unsigned __int128 sum = 0;
    for (size_t k = 0; k < message.size() / 4; ++k) {
        uint8_t in[16] = {}, out[16];
        const uint32_t block = static_cast<uint32_t>(k >> 2);
        in[12] = static_cast<uint8_t>(block >> 24);
        in[13] = static_cast<uint8_t>(block >> 16);
        in[14] = static_cast<uint8_t>(block >> 8);
        in[15] = static_cast<uint8_t>(block);
        int n = 0;
        EVP_EncryptUpdate(c, out, &n, in, 16);
        const uint8_t* cw = out + 4 * (k & 3);
        const uint8_t* mw = message.data() + 4 * k;
        const uint64_t ck = static_cast<uint64_t>(cw[0]) << 24 | cw[1] << 16 | cw[2] << 8 | cw[3];
        const uint64_t mk = static_cast<uint64_t>(mw[0]) << 24 | mw[1] << 16 | mw[2] << 8 | mw[3];
        sum += mk * ck;
    }
    EVP_CIPHER_CTX_free(c);
    const uint64_t s64 = static_cast<uint64_t>(sum); // modulo 2^64
    return static_cast<uint32_t>(s64 % ((uint64_t{1} << 32) + 15));
}

// A CKIP data header with `payload` bytes behind the ethertype.
Bytes CkipBody(uint32_t payload, uint32_t sequence)
{
    Bytes b(kCkipHeader + payload);
    std::memcpy(b.data(), kCkipSnap, 8);
    b[12] = static_cast<uint8_t>(sequence >> 24);
    b[13] = static_cast<uint8_t>(sequence >> 16);
    b[14] = static_cast<uint8_t>(sequence >> 8);
    b[15] = static_cast<uint8_t>(sequence);
    b[16] = 0x08;
    b[17] = 0x00;
    for (uint32_t i = 0; i < payload; ++i) b[kCkipHeader + i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

TEST(CkipPermuteKey, KeepsTheIvAndTheDirectionReachesEveryLaterWord)
{
    struct Case {
        uint8_t iv[3];
        uint8_t key0;
    } cases[] = {{{0, 0, 0}, 0x00}, {{0x12, 0x34, 0x56}, 0x5A}, {{0xFF, 0xFF, 0xFF}, 0xFF}, {{0x01, 0x00, 0x80}, 0x80}};
    for (const Case& c : cases) {
        uint8_t key[16];
        for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(c.key0 + 13 * i);
        uint8_t toAp[16], fromAp[16], again[16];
        CkipPermuteKey(toAp, key, 1, c.iv);
        CkipPermuteKey(fromAp, key, 2, c.iv);
        CkipPermuteKey(again, key, 1, c.iv);
        EXPECT_EQ(0, std::memcmp(toAp, c.iv, 3));
        EXPECT_EQ(0, std::memcmp(fromAp, c.iv, 3));
        EXPECT_EQ(0, std::memcmp(toAp, again, 16)) << "the per-frame key is a function of its inputs";
        // W2 ... W7 are bytes 4-15; the direction enters P0 and so every word.
        for (int k = 2; k <= 7; ++k)
            EXPECT_NE(0, std::memcmp(toAp + 2 * k, fromAp + 2 * k, 2)) << "word " << k;
    }
}

TEST(CkipMmhReduce, MatchesTheModulusAtItsEdges)
{
    const uint64_t p = (uint64_t{1} << 32) + 15;
    const uint64_t sums[] = {0,
                             1,
                             p - 1,
                             p,
                             p + 1,
                             0xFFFFFFFFu,
                             uint64_t{1} << 32,
                             ~uint64_t{0},
                             ~uint64_t{0} - 14,
                             // the folded value lands exactly on the modulus
                             uint64_t{286331155} << 32 | 14,
                             0x123456789ABCDEF0ull,
                             0xFFFFFFFF00000000ull};
    for (uint64_t s : sums) EXPECT_EQ(CkipMmhReduce(s), static_cast<uint32_t>(s % p)) << std::hex << s;
}

TEST(CkipMic, MatchesTheReferenceOverLengthsAndPieces)
{
    const uint8_t da[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    const uint8_t sa[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
    // Payloads: none, one byte (three bytes of padding), across the first
    // coefficient block, and long enough for many blocks.
    for (uint32_t payload : {0u, 1u, 2u, 3u, 4u, 30u, 31u, 64u, 1500u}) {
        const Bytes body = CkipBody(payload, 6);
        const uint32_t l = static_cast<uint32_t>(body.size());
        Bytes m(da, da + 6);
        m.insert(m.end(), sa, sa + 6);
        m.push_back(static_cast<uint8_t>(l >> 8));
        m.push_back(static_cast<uint8_t>(l));
        m.insert(m.end(), body.begin(), body.begin() + 8);
        m.insert(m.end(), body.begin() + 12, body.end());
        const uint32_t want = ReferenceMmh(kKey, m);
        EXPECT_EQ(CkipMic(kKey, da, sa, body.data(), l), want) << "payload " << payload;

        // The same message in uneven pieces.
        CkipMicState st;
        CkipMicInit(&st, kKey);
        for (size_t at = 0, step = 1; at < m.size(); at += step, step = step % 7 + 1)
            CkipMicUpdate(&st, m.data() + at, static_cast<uint32_t>(std::min(step, m.size() - at)));
        EXPECT_EQ(CkipMicFinal(&st), want) << "pieces, payload " << payload;
    }
}

TEST(CkipMode, FromElements)
{
    auto ccx = [](uint8_t len, uint8_t flags) {
        Bytes e{133, len};
        e.resize(2 + len);
        if (len > 8) e[10] = flags; // byte 10 counted from the id
        return e;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes ssid{0, 4, 'n', 'e', 't', '1'};
    struct Case {
        const char* what;
        Bytes elements;
        uint8_t mode;
    } cases[] = {
        {"no element", ssid, 0},
        {"both bits, other bits masked", cat({ssid, ccx(28, 0xFF)}), 0x18},
        {"permutation alone", cat({ccx(30, 0x10)}), 0x10},
        {"MIC alone", cat({ccx(28, 0x08)}), 0x08},
        {"too short an element", cat({ccx(27, 0x18)}), 0},
        {"the first long element counts", cat({ccx(27, 0x18), ccx(28, 0x08), ccx(28, 0x10)}), 0x08},
        {"a zero length ends the walk", cat({Bytes{7, 0}, ccx(28, 0x18)}), 0},
        {"an element cut short by the frame", [&] { Bytes b = ccx(28, 0x18); b.resize(20); return b; }(), 0},
        {"a lone id byte", Bytes{133}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CkipModeFromElements(c.elements.data(), static_cast<uint32_t>(c.elements.size())), c.mode) << c.what;

    // The association response: elements from offset 38.
    auto ctx = std::make_unique<StaContext>();
    Bytes frame(38, 0);
    const Bytes e = ccx(28, 0x18);
    frame.insert(frame.end(), e.begin(), e.end());
    CkipModeFromAssocResponse(ctx.get(), frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(ctx->ckip.mode, 0x18);
    CkipModeFromAssocResponse(ctx.get(), frame.data(), 38);
    EXPECT_EQ(ctx->ckip.mode, 0);
}

// A data frame to the access point (To DS) in the device layout: addresses
// BSSID, own, destination; the CKIP body behind a zeroed IV field.
Bytes TxFrame(const Bytes& body)
{
    Bytes f(36, 0);
    f[2] = 0x08;
    f[3] = 0x41; // To DS, Protected
    const uint8_t a1[6] = {0x02, 0, 0, 0, 0, 0xAA}, a2[6] = {0x02, 0, 0, 0, 0, 0x01}, a3[6] = {0x02, 0, 0, 0, 0, 0x02};
    std::memcpy(&f[6], a1, 6);
    std::memcpy(&f[12], a2, 6);
    std::memcpy(&f[18], a3, 6);
    f.insert(f.end(), body.begin(), body.end());
    f.resize(f.size() + 4); // ICV room
    return f;
}

TEST(CkipFrames, TransmitMicSequenceAndRoundTrip)
{
    const uint8_t fiveByteKey[5] = {1, 2, 3, 4, 5};
    for (uint8_t mode : {uint8_t{0x18}, uint8_t{0x10}, uint8_t{0x08}}) {
        auto ctx = std::make_unique<StaContext>();
        ctx->ckip.mode = mode;
        CkipSetKey(ctx.get(), 1, fiveByteKey, 5);
        ctx->ckip.txIndex = 1;
        std::vector<Bytes> streams; // key stream over the SNAP bytes, per frame
        for (uint32_t n = 0; n < 2; ++n) {
            Bytes f = TxFrame(CkipBody(1, 0xFFFFFFFF));
            uint32_t length = static_cast<uint32_t>(f.size()) - 4;
            const uint32_t bodyLength = length - 36;
            ASSERT_TRUE(CkipComputeTxMic(ctx.get(), f.data(), 36, bodyLength, 1));
            EXPECT_EQ(f[36 + 15], 2 * n) << "sequence numbers run 0, 2, ...";
            const Bytes plain = f;
            ASSERT_TRUE(CkipEncapFrame(ctx.get(), f.data(), &length));
            EXPECT_EQ(length, plain.size());
            EXPECT_EQ(f[35], 1 << 6) << "key identifier";
            EXPECT_NE(0, std::memcmp(&f[36], &plain[36], bodyLength));
            Bytes stream(8);
            for (size_t i = 0; i < 8; ++i) stream[i] = f[36 + i] ^ plain[36 + i];
            streams.push_back(stream);

            // Received as the access point sees it: the sender's DS bits pick
            // the permutation; the ICV and the MIC check out.
            Bytes rx = f;
            ASSERT_EQ(CkipDecapFrame(ctx.get(), ctx->ckip.slots[1].key, rx.data(), length), static_cast<int32_t>(length - 4))
                << "mode " << int(mode);
            EXPECT_EQ(0, std::memcmp(&rx[36], &plain[36], bodyLength));
            // The MIC runs destination, source: the peer's address 1 and 3.
            Bytes asRx = rx;
            std::memcpy(&asRx[6], &rx[18], 6);
            std::memcpy(&asRx[18], &rx[12], 6);
            EXPECT_EQ(CkipVerifyRxMic(ctx->ckip.slots[1].key, asRx.data(), 36, bodyLength),
                      static_cast<int32_t>(bodyLength));
            asRx[36 + 8] ^= 0x01;
            EXPECT_EQ(CkipVerifyRxMic(ctx->ckip.slots[1].key, asRx.data(), 36, bodyLength), -1) << "altered MIC";

            // A flipped ciphertext bit fails the ICV.
            Bytes bad = f;
            bad[40] ^= 0x80;
            EXPECT_EQ(CkipDecapFrame(ctx.get(), ctx->ckip.slots[1].key, bad.data(), length), -1);
            // With key permutation the direction bits are part of the key.
            if (mode & kCkipModeKp) {
                Bytes wrongDir = f;
                wrongDir[3] = 0x42; // From DS
                EXPECT_EQ(CkipDecapFrame(ctx.get(), ctx->ckip.slots[1].key, wrongDir.data(), length), -1);
            }
        }
        EXPECT_EQ(ctx->wepIv, 2u);
        // Each frame has a key stream of its own (its IV is in its key), with
        // or without permutation.
        EXPECT_NE(streams[0], streams[1]) << "mode " << int(mode);
    }
}

TEST(CkipFrames, RefusalsAndBounds)
{
    auto ctx = std::make_unique<StaContext>();
    ctx->ckip.mode = 0x18;
    // No valid transmit slot: nothing written.
    Bytes f = TxFrame(CkipBody(4, 0));
    const Bytes before = f;
    uint32_t length = static_cast<uint32_t>(f.size()) - 4;
    EXPECT_FALSE(CkipComputeTxMic(ctx.get(), f.data(), 36, length - 36, 0));
    EXPECT_FALSE(CkipEncapFrame(ctx.get(), f.data(), &length));
    EXPECT_EQ(f, before);
    EXPECT_EQ(ctx->wepIv, 0u);

    // Frames too short for an IV and an ICV are dropped before any byte past
    // the end is read.
    for (uint32_t len : {0u, 32u, 36u, 40u, 43u}) {
        Bytes tiny(len);
        if (len > 3) tiny[3] = 0x41;
        EXPECT_EQ(CkipDecapFrame(ctx.get(), kKey, tiny.data(), len), -1) << len;
    }

    // A body without the CKIP SNAP bytes is delivered unchecked; a CKIP body
    // too short for its header is refused.
    Bytes plain = TxFrame({0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00, 1, 2, 3, 4});
    EXPECT_EQ(CkipVerifyRxMic(kKey, plain.data(), 36, 12), 12);
    EXPECT_EQ(CkipVerifyRxMic(kKey, plain.data(), 36, 3), 3);
    Bytes cut = TxFrame(CkipBody(0, 0));
    EXPECT_EQ(CkipVerifyRxMic(kKey, cut.data(), 36, 17), -1);
}

} // namespace
} // namespace sta
