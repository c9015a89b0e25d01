/*
 * Seals and opens frames with RC4 under a key that changes with each IV, and computes the keyed
 * checksum that travels inside the body. CkipProtect and CkipUnprotect both get their RC4 key from
 * CkipFrameKey, fed with the IV bytes of the frame and the two direction bits of its header, so
 * both ends reach the same key. CkipMicOf lays out the message and CkipMmh hashes it. Neither
 * sealing nor opening touches that MIC: the caller puts it into the body before CkipProtect and
 * checks it after CkipUnprotect.
 */
#include "ckipframe.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "tkipframe.h"

namespace zvwpa {

const uint8_t kCkipSnap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x40, 0x96, 0x00, 0x02};

namespace {

// The cast drops the bit shifted out at the top, which v >> 15 has already brought round to the
// bottom: 0x8001 gives 0x0003.
uint16_t Rol1(uint16_t v) { return static_cast<uint16_t>(v << 1 | v >> 15); }

} // namespace

// A 5-byte key a b c d e becomes a b c d e a b c d e a b c d e a. An empty key gives 16 zeros,
// which also keeps the modulo below from dividing by zero.
Bytes CkipKey16(const Bytes& key)
{
    Bytes k(16, 0);
    if (key.empty()) return k;
    for (size_t i = 0; i < 16; ++i) k[i] = key[i % key.size()];
    return k;
}

// The result is 16 bytes in both modes: the three IV bytes and 13 more. key16 must hold at least
// 16 bytes, as CkipKey16 returns.
Bytes CkipFrameKey(const Bytes& key16, uint8_t mode, uint8_t direction, const uint8_t iv[3])
{
    Bytes out{iv[0], iv[1], iv[2]};
    if (!(mode & kCkipPermutation)) {
        out.insert(out.end(), key16.begin(), key16.begin() + 13);
        return out;
    }
    uint16_t h[8];
    for (size_t i = 0; i < 8; ++i) h[i] = static_cast<uint16_t>(key16[2 * i] | key16[2 * i + 1] << 8);
    // The chain of substitutions: each step mixes the previous difference
    // with the next key word.
    uint16_t previous = TkipSboxMix(static_cast<uint16_t>((iv[0] << 8 | iv[1]) ^ h[0]));
    // This word starts the chain, and the direction bits enter the key only here, so the two
    // directions get different keys from one IV.
    const uint16_t p0 = static_cast<uint16_t>(previous ^ (direction << 8 | iv[2]));
    std::array<uint16_t, 8> v{};
    uint16_t in = p0;
    for (size_t k = 1; k < 8; ++k) {
        const uint16_t x = TkipSboxMix(static_cast<uint16_t>(in ^ h[k]));
        // The difference needs the substitution of the step before, so previous may be replaced
        // only after this line.
        v[k] = static_cast<uint16_t>(x ^ previous);
        previous = x;
        in = v[k];
    }
    // Then the sums from the top word down, the first key word rotated in.
    std::array<uint16_t, 8> w{};
    uint16_t carry = h[0];
    // Top word first: w[7] is Rol1(h[0]) + v[7], then w[6] is Rol1(w[7]) + v[6], all modulo 2^16.
    // Stopping at 2 leaves w[1] and w[0] to the lines below.
    for (size_t k = 7; k >= 2; --k) carry = w[k] = static_cast<uint16_t>(Rol1(carry) + v[k]);
    w[1] = static_cast<uint16_t>(v[1] + Rol1(w[2]));
    w[0] = p0;
    Bytes all;
    for (uint16_t word : w) {
        all.push_back(static_cast<uint8_t>(word));
        all.push_back(static_cast<uint8_t>(word >> 8));
    }
    // The first three bytes give way to the clear IV. So w[0] and the low byte of w[1] never reach
    // the key directly, and the first byte taken is the high byte of w[1].
    out.insert(out.end(), all.begin() + 3, all.end());
    return out;
}

uint32_t CkipMmh(const Bytes& key16, Bytes message)
{
    while (message.size() % 4) message.push_back(0);
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(c.get(), EVP_aes_128_ecb(), nullptr, key16.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(c.get(), 0);
    uint64_t sum = 0; // modulo 2^64
    uint8_t out[16] = {};
    for (size_t k = 0; k < message.size() / 4; ++k) {
        // One AES block serves four message words. Word 5, for example, uses bytes 4 to 7 of the
        // block made from counter 1.
        if ((k & 3) == 0) {
            uint8_t in[16] = {};
            const uint32_t block = static_cast<uint32_t>(k >> 2);
            for (int i = 0; i < 4; ++i) in[12 + i] = static_cast<uint8_t>(block >> (24 - 8 * i));
            int n = 0;
            EVP_EncryptUpdate(c.get(), out, &n, in, 16);
        }
        const uint8_t* cw = out + 4 * (k & 3);
        const uint8_t* mw = message.data() + 4 * k;
        const uint64_t ck = uint64_t(cw[0]) << 24 | uint64_t(cw[1]) << 16 | uint64_t(cw[2]) << 8 | cw[3];
        const uint64_t mk = uint64_t(mw[0]) << 24 | uint64_t(mw[1]) << 16 | uint64_t(mw[2]) << 8 | mw[3];
        // Unsigned overflow wraps, which is the reduction modulo 2^64.
        sum += mk * ck;
    }
    // The order of the reductions matters: a sum of 2^32 + 16 leaves 1, while 2^32 + 14 stays
    // whole under the modulus and the cast cuts it to 14.
    return static_cast<uint32_t>(sum % ((uint64_t{1} << 32) + 15));
}

// Bytes 8 to 11 of the body, the MIC's own place, are left out, so the result is the same before
// and after the MIC is written. The length in front separates bodies that differ only in the zeros
// CkipMmh pads with.
uint32_t CkipMicOf(const Bytes& key16, const Mac& da, const Mac& sa, const uint8_t* body, size_t length)
{
    Bytes m(da.begin(), da.end());
    m.insert(m.end(), sa.begin(), sa.end());
    m.push_back(static_cast<uint8_t>(length >> 8));
    m.push_back(static_cast<uint8_t>(length));
    m.insert(m.end(), body, body + 8);        // SNAP
    m.insert(m.end(), body + 12, body + 16);  // sequence number
    m.insert(m.end(), body + 16, body + length); // ethertype and payload
    return CkipMmh(key16, m);
}

Bytes CkipProtect(const Bytes& key16, uint8_t mode, const Bytes& frame, size_t h, uint32_t iv, uint8_t keyIndex)
{
    Bytes plain(frame.begin() + static_cast<long>(h), frame.end());
    const uint32_t crc = Crc32(plain.data(), plain.size());
    for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    // An iv of 0x010203 goes out as 01 02 03, and key index 2 makes the fourth byte 0x80.
    const uint8_t field[4] = {static_cast<uint8_t>(iv >> 16), static_cast<uint8_t>(iv >> 8), static_cast<uint8_t>(iv),
                              static_cast<uint8_t>(keyIndex << 6)};
    Bytes out(frame.begin(), frame.begin() + static_cast<long>(h));
    out[1] |= 0x40;
    out.insert(out.end(), field, field + 4);
    // The mask leaves out the Protected bit, so the receiver, who sees it set, still derives the
    // same key.
    const Bytes sealed = Rc4(CkipFrameKey(key16, mode, static_cast<uint8_t>(frame[1] & 3), field), plain, 0);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

bool CkipUnprotect(const Bytes& key16, uint8_t mode, const Bytes& frame, size_t h, Bytes* plain)
{
    // Four bytes of IV and four of ICV are the least; an empty body passes, and the subtraction
    // below cannot wrap.
    if (frame.size() < h + 4 + 4) return false;
    const Bytes key = CkipFrameKey(key16, mode, static_cast<uint8_t>(frame[1] & 3), &frame[h]);
    Bytes p = Rc4(key, Bytes(frame.begin() + static_cast<long>(h + 4), frame.end()), 0);
    const size_t n = p.size() - 4;
    const uint32_t crc = Crc32(p.data(), n);
    const uint32_t icv = p[n] | p[n + 1] << 8 | p[n + 2] << 16 | uint32_t(p[n + 3]) << 24;
    // On a mismatch the caller's buffer is left as it was.
    if (crc != icv) return false;
    p.resize(n);
    *plain = std::move(p);
    return true;
}

} // namespace zvwpa
