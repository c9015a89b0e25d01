/*
 * Encrypts and decrypts single TKIP frames and computes the Michael MIC. TkipProtect mixes the
 * transmitter address from the header, the temporal key and the TSC into an RC4 key, then encrypts
 * the body with its CRC. TkipUnprotect reads the TSC back from the IV, rebuilds the same key and
 * checks the CRC. Neither calls MichaelOf, so the caller appends and compares that MIC. The
 * substitution table is built on first use and then kept.
 */
#include "tkipframe.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

namespace zvwpa {

namespace {

// Multiplies in the AES field GF(2^8) by shift and add; 0x1B folds an overflowing top bit back
// into eight bits.
uint8_t Mul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    while (b) {
        if (b & 1) p ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return p;
}

// The TKIP S-box (two bytes per entry) from the AES S-box.
const std::array<uint16_t, 256>& Sbox()
{
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            // Zero has no inverse and keeps 0, so entry 0 becomes s = 0x63 and the table value
            // 0xC6A5.
            uint8_t inv = 0;
            for (int c = 1; c < 256 && i; ++c)
                if (Mul(static_cast<uint8_t>(i), static_cast<uint8_t>(c)) == 1) inv = static_cast<uint8_t>(c);
            uint8_t s = inv;
            for (int r = 1; r < 5; ++r) s ^= static_cast<uint8_t>(inv << r | inv >> (8 - r));
            s ^= 0x63;
            t[static_cast<size_t>(i)] = static_cast<uint16_t>(Mul(s, 2) << 8 | Mul(s, 3));
        }
        return t;
    }();
    return table;
}

// One table serves both bytes: the high byte's entry is used byte-swapped. S(0) is 0xC6A5 ^ 0xA5C6
// = 0x6363.
uint16_t S(uint16_t v)
{
    const auto& t = Sbox();
    const uint16_t hi = t[v >> 8];
    return static_cast<uint16_t>(t[v & 0xFF] ^ static_cast<uint16_t>(hi << 8 | hi >> 8));
}
} // namespace

uint16_t TkipSboxMix(uint16_t v) { return S(v); }

namespace {

// Here i is a byte offset, not a word index; the word is little-endian.
uint16_t W(const Bytes& k, size_t i) { return static_cast<uint16_t>(k[i + 1] << 8 | k[i]); }
uint16_t Rot(uint16_t v) { return static_cast<uint16_t>(v >> 1 | v << 15); }

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

} // namespace

// The temporal key needs at least 16 bytes. The first loop depends on the upper 32 TSC bits, the
// rest brings in the lower 16.
Bytes TkipFrameKey(const Bytes& tk, const Mac& ta, uint64_t tsc)
{
    const uint32_t iv32 = static_cast<uint32_t>(tsc >> 16);
    const uint16_t iv16 = static_cast<uint16_t>(tsc);
    uint16_t p[6] = {static_cast<uint16_t>(iv32), static_cast<uint16_t>(iv32 >> 16),
                     static_cast<uint16_t>(ta[1] << 8 | ta[0]), static_cast<uint16_t>(ta[3] << 8 | ta[2]),
                     static_cast<uint16_t>(ta[5] << 8 | ta[4]), 0};
    for (int i = 0; i < 8; ++i) {
        // Even rounds use the key words at offsets 0, 4, 8 and 12, odd rounds the ones two bytes
        // further on.
        const size_t j = 2 * static_cast<size_t>(i & 1);
        p[0] = static_cast<uint16_t>(p[0] + S(p[4] ^ W(tk, 0 + j)));
        p[1] = static_cast<uint16_t>(p[1] + S(p[0] ^ W(tk, 4 + j)));
        p[2] = static_cast<uint16_t>(p[2] + S(p[1] ^ W(tk, 8 + j)));
        p[3] = static_cast<uint16_t>(p[3] + S(p[2] ^ W(tk, 12 + j)));
        p[4] = static_cast<uint16_t>(p[4] + S(p[3] ^ W(tk, 0 + j)) + i);
    }
    p[5] = static_cast<uint16_t>(p[4] + iv16);
    // Each word feeds on its already updated predecessor, so the order matters; p[0] wraps round
    // to p[5].
    for (size_t i = 0; i < 6; ++i) p[i] = static_cast<uint16_t>(p[i] + S(p[(i + 5) % 6] ^ W(tk, 2 * i)));
    p[0] = static_cast<uint16_t>(p[0] + Rot(p[5] ^ W(tk, 12)));
    p[1] = static_cast<uint16_t>(p[1] + Rot(p[0] ^ W(tk, 14)));
    for (size_t i = 2; i < 6; ++i) p[i] = static_cast<uint16_t>(p[i] + Rot(p[i - 1]));
    Bytes key(16);
    key[0] = static_cast<uint8_t>(iv16 >> 8);
    // Forcing bit 5 on and bit 7 off avoids a class of weak RC4 keys. For iv16 = 0x1234 the key
    // starts 12 32 34.
    key[1] = static_cast<uint8_t>(((iv16 >> 8) | 0x20) & 0x7F);
    key[2] = static_cast<uint8_t>(iv16);
    key[3] = static_cast<uint8_t>((p[5] ^ W(tk, 0)) >> 1);
    for (size_t i = 0; i < 6; ++i) {
        key[4 + 2 * i] = static_cast<uint8_t>(p[i]);
        key[5 + 2 * i] = static_cast<uint8_t>(p[i] >> 8);
    }
    return key;
}

Bytes MichaelOf(const Bytes& key, const Mac& da, const Mac& sa, uint8_t priority, const uint8_t* data, size_t n)
{
    Bytes m(da.begin(), da.end());
    m.insert(m.end(), sa.begin(), sa.end());
    m.push_back(priority);
    // Three zeros bring the pseudo-header to 16 bytes, so the data starts on a word boundary.
    m.insert(m.end(), 3, 0);
    m.insert(m.end(), data, data + n);
    m.push_back(0x5A);
    // At least four zeros follow the 0x5A. Empty data gives 21 bytes, padded to 24; three data
    // bytes give exactly 24.
    m.insert(m.end(), 4, 0);
    while (m.size() % 4) m.push_back(0);
    uint32_t l = Le32(&key[0]), r = Le32(&key[4]);
    for (size_t i = 0; i < m.size(); i += 4) {
        l ^= Le32(&m[i]);
        r ^= l << 17 | l >> 15;
        l += r;
        // Swaps the two bytes inside each 16-bit half of l.
        r ^= ((l & 0xFF00FF00u) >> 8) | ((l & 0x00FF00FFu) << 8);
        l += r;
        r ^= l << 3 | l >> 29;
        l += r;
        r ^= l >> 2 | l << 30;
        l += r;
    }
    Bytes mic(8);
    for (int i = 0; i < 4; ++i) {
        mic[static_cast<size_t>(i)] = static_cast<uint8_t>(l >> (8 * i));
        mic[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(r >> (8 * i));
    }
    return mic;
}

Bytes TkipProtect(const Bytes& tk, const Bytes& frame, size_t h, uint64_t tsc, uint8_t keyIndex)
{
    Mac ta{};
    std::memcpy(ta.data(), &frame[10], 6);
    Bytes plain(frame.begin() + static_cast<long>(h), frame.end());
    const uint32_t crc = Crc32(plain.data(), plain.size());
    // The CRC goes on before encryption, low byte first, so it is encrypted with the body.
    for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    const Bytes key = TkipFrameKey(tk, ta, tsc);
    Bytes out(frame.begin(), frame.begin() + static_cast<long>(h));
    out[1] |= 0x40;
    // The first three key bytes travel in clear and carry the low 16 TSC bits; 0x20 marks the
    // extended IV holding the other 32. The frame grows by 12 bytes in all.
    const uint8_t iv[8] = {key[0], key[1], key[2], static_cast<uint8_t>(keyIndex << 6 | 0x20), static_cast<uint8_t>(tsc >> 16),
                           static_cast<uint8_t>(tsc >> 24), static_cast<uint8_t>(tsc >> 32), static_cast<uint8_t>(tsc >> 40)};
    out.insert(out.end(), iv, iv + 8);
    const Bytes sealed = Rc4(key, plain, 0);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

bool TkipUnprotect(const Bytes& tk, const Bytes& frame, size_t h, Bytes* plain, uint64_t* tscOut)
{
    // Room for the IV, a Michael MIC and the ICV; it also keeps p.size() - 4 below from wrapping.
    if (frame.size() < h + 8 + 8 + 4) return false;
    const uint8_t* iv = &frame[h];
    if (!(iv[3] & 0x20)) return false;
    // iv[1] is skipped because it only repeats iv[0] with bits altered.
    const uint64_t tsc = static_cast<uint64_t>(iv[0] << 8 | iv[2]) | static_cast<uint64_t>(Le32(iv + 4)) << 16;
    Mac ta{};
    std::memcpy(ta.data(), &frame[10], 6);
    const Bytes key = TkipFrameKey(tk, ta, tsc);
    Bytes p = Rc4(key, Bytes(frame.begin() + static_cast<long>(h + 8), frame.end()), 0);
    const size_t n = p.size() - 4;
    const uint32_t crc = Crc32(p.data(), n);
    // The outputs are written only after this check, so a rejected frame leaves them untouched.
    if (Le32(&p[n]) != crc) return false;
    p.resize(n);
    *plain = std::move(p);
    if (tscOut) *tscOut = tsc;
    return true;
}

} // namespace zvwpa
