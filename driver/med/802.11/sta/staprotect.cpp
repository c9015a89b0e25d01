/*
 * Protects and unprotects 802.11 frames in place, one buffer per call, with WEP, TKIP or CCMP. On
 * the TKIP send path the counter steps first, phase 1 and phase 2 mixing turn key, address and
 * counter into an RC4 key, and the payload is then encrypted with its CRC appended. The receive
 * path reads the counter back from the frame, rebuilds the same RC4 key and moves the plaintext
 * down over the 8 header bytes. Michael runs apart from that as an init, update, final sequence,
 * so the caller adds and checks the MIC itself. Buffers must have room after the payload: 4 bytes
 * for an ICV, 8 for a CCMP MIC.
 */
#include "staprotect.h"

#include <cstring>

#include "crypto.h"

namespace sta {

namespace {

// --- the TKIP S-box: built from the AES S-box at compile time ---
constexpr uint8_t GfMul2(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
// Shift-and-add multiplication in the AES field: a doubles each round and is added (XOR) where b
// has a bit set.
constexpr uint8_t GfMul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        a = GfMul2(a);
        b >>= 1;
    }
    return p;
}
// In this field x^255 is 1 for every nonzero x, so x^254 is the inverse. Zero has none and maps to
// zero, as the AES S-box requires.
constexpr uint8_t GfInverse(uint8_t x)
{
    if (x == 0) return 0;
    // x^254 by square and multiply: a compile-time evaluation stays well
    // inside every compiler's step limit.
    uint8_t r = 1;
    uint8_t p = x;
    // 254 is 11111110 in binary: the first round only squares, and the next seven multiply x^2,
    // x^4 up to x^128 into r.
    for (unsigned e = 254; e; e >>= 1) {
        if (e & 1) r = GfMul(r, p);
        p = GfMul(p, p);
    }
    return r;
}
constexpr uint8_t Rotl8(uint8_t v, unsigned n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }
constexpr uint8_t AesSub(uint8_t x)
{
    // Field inverse, then the AES affine step. For x = 0 the inverse and its rotations are 0 and
    // the result is 0x63.
    const uint8_t b = GfInverse(x);
    return static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
}
struct TkipSbox {
    uint16_t t[256];
    constexpr TkipSbox() : t{}
    {
        for (int i = 0; i < 256; ++i) {
            const uint8_t s = AesSub(static_cast<uint8_t>(i));
            // High byte 2s, low byte 3s in the AES field. Entry 0 has s = 0x63, so 2s = 0xC6, 3s =
            // 0xC6 ^ 0x63 = 0xA5, and the entry is 0xC6A5.
            t[i] = static_cast<uint16_t>(GfMul2(s) << 8 | (GfMul2(s) ^ s));
        }
    }
};
constexpr TkipSbox kSbox;
// The first and last entries are checked at build time, so a slip in the field arithmetic above
// stops the build instead of producing wrong keys.
static_assert(kSbox.t[0] == 0xC6A5 && kSbox.t[255] == 0x2C3A, "TKIP S-box");

inline uint16_t S(uint16_t v)
{
    // The high byte uses the same table with the entry's bytes swapped, which saves a second
    // table. S(0) is 0xC6A5 ^ 0xA5C6 = 0x6363.
    const uint16_t hi = kSbox.t[v >> 8];
    return static_cast<uint16_t>(kSbox.t[v & 0xFF] ^ static_cast<uint16_t>(hi << 8 | hi >> 8));
}
inline uint16_t Mk16(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>(hi << 8 | lo); }
inline uint16_t RotR1(uint16_t v) { return static_cast<uint16_t>(v >> 1 | v << 15); }

uint32_t Get32Le(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put32Le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t Rotl32(uint32_t v, unsigned n) { return v << n | v >> (32 - n); }
inline uint32_t Rotr32(uint32_t v, unsigned n) { return v >> n | v << (32 - n); }

// Mixes one little-endian word into the state. Each step uses the l or r just changed, so the
// order is part of the algorithm.
void MichaelBlock(MichaelState* m, uint32_t word)
{
    uint32_t l = m->l ^ word, r = m->r;
    r ^= Rotl32(l, 17);
    l += r;
    // Swaps the two bytes within each 16-bit half: 0x11223344 becomes 0x22114433.
    r ^= ((l & 0xFF00FF00u) >> 8) | ((l & 0x00FF00FFu) << 8);
    l += r;
    r ^= Rotl32(l, 3);
    l += r;
    r ^= Rotr32(l, 2);
    l += r;
    m->l = l;
    m->r = r;
}

// Seed = IV (3 bytes) || key; the RC4 state lives on the stack.
void WepKeystream(const uint8_t* iv, const uint8_t* key, uint32_t keyLength, Rc4State* state)
{
    // Holds the 3 IV bytes and at most 13 key bytes. The length is not checked here, so callers
    // must have refused longer keys.
    uint8_t seed[16];
    std::memcpy(seed, iv, 3);
    std::memcpy(seed + 3, key, keyLength);
    Rc4Init(seed, 3 + keyLength, state);
    std::memset(seed, 0, sizeof seed);
}

// CCM with the table AES, the counter and CBC-MAC blocks side by side.
// `in` may equal `out` or lie 8 bytes after it.
void CcmRun(const AesTableSchedule* ks, const uint8_t* frame, const uint8_t* in, uint8_t* out, uint32_t n,
            bool encrypt, uint8_t priority, uint8_t tag[16])
{
    uint8_t b0[16], aad1[16], aad2[16], a0[16];
    CcmpBuildNonceAad(frame, b0, aad1, aad2, a0, static_cast<uint16_t>(n), priority);
    AesTableCcm(ks, b0, aad1, aad2, a0, in, out, n, encrypt, tag);
}

} // namespace

bool TscAdvance(SeqCounter* c)
{
    // Taken before the step, because a counter still at zero means a new key without phase 1
    // output. With low 0xFFFF and high 2 the counter becomes low 0, high 3 and the answer is true.
    const bool wasZero = c->low == 0 && c->high == 0;
    const bool wraps = c->low == 0xFFFF;
    c->low = static_cast<uint16_t>(c->low + 1);
    if (wraps) ++c->high;
    return wasZero || wraps;
}

bool WepEncryptFrame(uint8_t* frame, uint32_t payloadLength, uint32_t iv, uint8_t keyIndex, const uint8_t* key,
                     uint32_t keyLength)
{
    // All checks come before the first write, and the limit of 13 keeps the RC4 seed within its 16
    // bytes.
    if (payloadLength == 0 || keyIndex > 3 || keyLength < 1 || keyLength > 13 || !key) return false;
    uint8_t* f = frame + kProtBody;
    // The IV goes out high byte first and must be in the frame before the keystream is set up,
    // since the seed is read from here.
    f[0] = static_cast<uint8_t>(iv >> 16);
    f[1] = static_cast<uint8_t>(iv >> 8);
    f[2] = static_cast<uint8_t>(iv);
    f[3] = static_cast<uint8_t>(keyIndex << 6);
    uint8_t* payload = f + 4;
    // The ICV covers the plaintext, so it is computed and appended before encryption; RC4 then
    // runs over payload and ICV together.
    const uint32_t icv = CryptoCrc32(payload, payloadLength);
    Put32Le(payload + payloadLength, icv);
    Rc4State st;
    WepKeystream(f, key, keyLength, &st);
    Rc4Crypt(payload, payloadLength + 4, &st);
    std::memset(&st, 0, sizeof st);
    return true;
}

int32_t WepDecryptFrame(uint8_t* ivField, uint32_t count, const uint8_t* key, uint32_t keyLength)
{
    // IV field and ICV take 8 bytes, so a count of 8 is accepted and gives an empty plaintext with
    // answer 0.
    if (count <= 7 || keyLength < 1 || keyLength > 13 || !key) return -1;
    Rc4State st;
    // Must run before the move below, which overwrites the IV.
    WepKeystream(ivField, key, keyLength, &st);
    const uint32_t n = count - 4; // payload and ICV
    // Decrypted four bytes earlier, over the IV field.
    std::memmove(ivField, ivField + 4, n);
    // RC4 depends only on a byte's position in the stream, not on its address, so decrypting after
    // the move gives the same plaintext.
    Rc4Crypt(ivField, n, &st);
    std::memset(&st, 0, sizeof st);
    const uint32_t plain = n - 4;
    // On a mismatch the buffer has already been moved and decrypted; the caller can't try another
    // key on it.
    return CryptoCrc32(ivField, plain) == Get32Le(ivField + plain) ? static_cast<int32_t>(plain) : -1;
}

void Rc4IcvEncrypt(uint8_t* data, uint32_t length, const uint8_t key[16])
{
    Put32Le(data + length, CryptoCrc32(data, length));
    Rc4State st;
    Rc4Init(key, 16, &st);
    Rc4Crypt(data, length + 4, &st);
    std::memset(&st, 0, sizeof st);
}

int32_t Rc4IcvDecrypt(const uint8_t* data, uint8_t* out, uint32_t length, const uint8_t key[16])
{
    if (length <= 7 || !data || !out || !key) return -1;
    // The ranges may overlap: TKIP decapsulation passes an output 8 bytes before the input, hence
    // memmove and then decryption in place.
    std::memmove(out, data, length);
    Rc4State st;
    Rc4Init(key, 16, &st);
    Rc4Crypt(out, length, &st);
    std::memset(&st, 0, sizeof st);
    const uint32_t plain = length - 4;
    return CryptoCrc32(out, plain) == Get32Le(out + plain) ? static_cast<int32_t>(plain) : -1;
}

uint16_t TkipSboxMix(uint16_t v) { return S(v); }

void TkipPhase1Mix(const uint8_t tk[16], const uint8_t ta[6], uint32_t iv32, uint16_t p[5])
{
    p[0] = static_cast<uint16_t>(iv32);
    p[1] = static_cast<uint16_t>(iv32 >> 16);
    p[2] = Mk16(ta[1], ta[0]);
    p[3] = Mk16(ta[3], ta[2]);
    p[4] = Mk16(ta[5], ta[4]);
    // Even rounds take key bytes 0-1, 4-5, 8-9 and 12-13, odd rounds the pairs between them (j =
    // 2). Each line feeds on the word the line before has just changed, so they can't be
    // reordered.
    for (int i = 0; i < 8; ++i) {
        const int j = 2 * (i & 1);
        p[0] = static_cast<uint16_t>(p[0] + S(p[4] ^ Mk16(tk[1 + j], tk[0 + j])));
        p[1] = static_cast<uint16_t>(p[1] + S(p[0] ^ Mk16(tk[5 + j], tk[4 + j])));
        p[2] = static_cast<uint16_t>(p[2] + S(p[1] ^ Mk16(tk[9 + j], tk[8 + j])));
        p[3] = static_cast<uint16_t>(p[3] + S(p[2] ^ Mk16(tk[13 + j], tk[12 + j])));
        p[4] = static_cast<uint16_t>(p[4] + S(p[3] ^ Mk16(tk[1 + j], tk[0 + j])) + i);
    }
}

void TkipPhase2Mix(const uint8_t tk[16], const uint16_t ttak[5], uint16_t iv16, uint8_t key[16])
{
    // The sixth word brings in the low counter half, modulo 2^16. ttak itself stays untouched, so
    // it can serve every frame with the same high word.
    uint16_t p[6] = {ttak[0], ttak[1], ttak[2], ttak[3], ttak[4], static_cast<uint16_t>(ttak[4] + iv16)};
    p[0] = static_cast<uint16_t>(p[0] + S(p[5] ^ Mk16(tk[1], tk[0])));
    p[1] = static_cast<uint16_t>(p[1] + S(p[0] ^ Mk16(tk[3], tk[2])));
    p[2] = static_cast<uint16_t>(p[2] + S(p[1] ^ Mk16(tk[5], tk[4])));
    p[3] = static_cast<uint16_t>(p[3] + S(p[2] ^ Mk16(tk[7], tk[6])));
    p[4] = static_cast<uint16_t>(p[4] + S(p[3] ^ Mk16(tk[9], tk[8])));
    p[5] = static_cast<uint16_t>(p[5] + S(p[4] ^ Mk16(tk[11], tk[10])));
    p[0] = static_cast<uint16_t>(p[0] + RotR1(p[5] ^ Mk16(tk[13], tk[12])));
    p[1] = static_cast<uint16_t>(p[1] + RotR1(p[0] ^ Mk16(tk[15], tk[14])));
    p[2] = static_cast<uint16_t>(p[2] + RotR1(p[1]));
    p[3] = static_cast<uint16_t>(p[3] + RotR1(p[2]));
    p[4] = static_cast<uint16_t>(p[4] + RotR1(p[3]));
    p[5] = static_cast<uint16_t>(p[5] + RotR1(p[4]));
    // The first three bytes equal the IV bytes sent in the frame. The middle one repeats the high
    // byte with bit 5 set and bit 7 clear: iv16 = 0x12FF gives 0x12, 0x32, 0xFF.
    key[0] = static_cast<uint8_t>(iv16 >> 8);
    key[1] = static_cast<uint8_t>(((iv16 >> 8) | 0x20) & 0x7F);
    key[2] = static_cast<uint8_t>(iv16);
    key[3] = static_cast<uint8_t>((p[5] ^ Mk16(tk[1], tk[0])) >> 1);
    for (int i = 0; i < 6; ++i) {
        key[4 + 2 * i] = static_cast<uint8_t>(p[i]);
        key[5 + 2 * i] = static_cast<uint8_t>(p[i] >> 8);
    }
}

void MichaelInit(MichaelState* m, const uint8_t key[8])
{
    m->l = Get32Le(key);
    m->r = Get32Le(key + 4);
    m->word = 0;
    m->fill = 0;
}

void MichaelUpdate(MichaelState* m, const uint8_t* data, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        // Bytes gather low end first and the partial word survives between calls, so splitting the
        // data does not change the MIC. Three bytes and then five make two blocks and leave fill
        // at 0.
        m->word |= static_cast<uint32_t>(data[i]) << (8 * m->fill);
        if (++m->fill == 4) {
            MichaelBlock(m, m->word);
            m->word = 0;
            m->fill = 0;
        }
    }
}

void MichaelFinal(MichaelState* m, uint8_t mic[8])
{
    // 0x5A, then zeros: the last partial word completes and one whole zero
    // word follows (at least four zero bytes).
    m->word |= 0x5Au << (8 * m->fill);
    // fill is at most 3 here, so 0x5A always fits in the pending word, even when that word is
    // otherwise empty.
    MichaelBlock(m, m->word);
    MichaelBlock(m, 0);
    Put32Le(mic, m->l);
    Put32Le(mic + 4, m->r);
    m->l = m->r = m->word = m->fill = 0;
}

void MichaelMic(const uint8_t* prefix, uint32_t prefixLength, const uint8_t* data, uint32_t dataLength,
                const uint8_t* destination, const uint8_t* source, uint8_t priority, const uint8_t key[8],
                uint8_t mic[8])
{
    MichaelState m;
    MichaelInit(&m, key);
    // Without both addresses the pseudo header is left out and the MIC covers only prefix and
    // data; sender and checker must agree on this.
    if (destination && source) {
        uint8_t block[16] = {};
        std::memcpy(block, destination, 6);
        std::memcpy(block + 6, source, 6);
        block[12] = priority;
        MichaelUpdate(&m, block, 16);
    }
    if (prefix && prefixLength) MichaelUpdate(&m, prefix, prefixLength);
    if (data && dataLength) MichaelUpdate(&m, data, dataLength);
    MichaelFinal(&m, mic);
}

bool TkipEncapFrame(uint8_t* frame, uint16_t* length, uint8_t keyIndex, TkipTxKey* key)
{
    // Refused before the counter moves, so a rejected frame uses up no sequence number.
    if (*length <= kProtPayload || keyIndex > 3) return false;
    // Phase 1 is kept per key and computed again only when the high word
    // moved (or the key is new).
    if (TscAdvance(&key->tsc) || !key->ttakValid || key->ttakHigh != key->tsc.high) {
        // Also reached when the high word was changed from outside, because ttakHigh records which
        // high word the cached result belongs to.
        TkipPhase1Mix(key->tk, key->ownAddress, key->tsc.high, key->ttak);
        key->ttakHigh = key->tsc.high;
        key->ttakValid = 1;
    }
    uint8_t rc4Key[16];
    TkipPhase2Mix(key->tk, key->ttak, key->tsc.low, rc4Key);
    uint8_t* iv = frame + kProtBody;
    // The counter was stepped before use, so a key starting at zero sends its first frame with 1.
    // These bytes must match those phase 2 put into the key.
    iv[0] = static_cast<uint8_t>(key->tsc.low >> 8);
    iv[1] = static_cast<uint8_t>(((key->tsc.low >> 8) | 0x20) & 0x7F);
    iv[2] = static_cast<uint8_t>(key->tsc.low);
    iv[3] = static_cast<uint8_t>(keyIndex << 6 | 0x20);
    Put32Le(iv + 4, key->tsc.high);
    Rc4IcvEncrypt(frame + kProtPayload, *length - kProtPayload, rc4Key);
    std::memset(rc4Key, 0, sizeof rc4Key);
    *length = static_cast<uint16_t>(*length + 4);
    return true;
}

bool TkipFrameHeader(const uint8_t* frame, uint32_t length, uint8_t* keyIndex, uint64_t* tsc)
{
    if (length < kTkipMinFragment) return false;
    // Byte 0 holds counter bits 8-15 and byte 2 bits 0-7; byte 1 is derived and not read. An
    // extended IV of 1 with bytes 0x02 and 0x05 gives 0x10205. The outputs are set only on
    // success.
    const uint8_t* iv = frame + kProtBody;
    if (!(iv[3] & 0x20)) return false;
    *keyIndex = static_cast<uint8_t>(iv[3] >> 6);
    *tsc = static_cast<uint64_t>(Get32Le(iv + 4)) << 16 | static_cast<uint64_t>(iv[0] << 8 | iv[2]);
    return true;
}

uint32_t TkipDecapFrame(uint8_t* frame, uint16_t* length, const uint8_t tk[16])
{
    uint8_t index = 0;
    uint64_t tsc = 0;
    if (!TkipFrameHeader(frame, *length, &index, &tsc)) return kVerdictDrop;
    uint16_t ttak[5];
    uint8_t rc4Key[16];
    // Address 2 starts at 12: length word, frame control and duration take 6 bytes, address 1
    // another 6.
    TkipPhase1Mix(tk, frame + 12, static_cast<uint32_t>(tsc >> 16), ttak);
    TkipPhase2Mix(tk, ttak, static_cast<uint16_t>(tsc), rc4Key);
    const uint32_t n = *length - kProtPayload;
    // Length 100 gives n = 60 and a plaintext of 56 at 32-87, so the new length is 88: the 8
    // header bytes and the 4 ICV bytes are gone.
    const int32_t plain = Rc4IcvDecrypt(frame + kProtPayload, frame + kProtBody, n, rc4Key);
    std::memset(rc4Key, 0, sizeof rc4Key);
    if (plain < 0 || static_cast<uint32_t>(plain) != n - 4) return kVerdictDrop;
    *length = static_cast<uint16_t>(*length - 12);
    return kVerdictTkip;
}

void CcmpWriteHeader(uint8_t* frame, uint64_t pn, uint8_t keyIndex)
{
    uint8_t* h = frame + kProtBody;
    h[0] = static_cast<uint8_t>(pn);
    h[1] = static_cast<uint8_t>(pn >> 8);
    h[2] = 0;
    h[3] = static_cast<uint8_t>((keyIndex & 3) << 6 | 0x20);
    // Packet number 0x010203040506 is stored as 06 05, the reserved and key bytes, then 04 03 02
    // 01.
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(pn >> (16 + 8 * i));
}

bool CcmpFrameHeader(const uint8_t* frame, uint32_t length, uint8_t* keyIndex, uint64_t* pn)
{
    if (length < kCcmpMinFrame) return false;
    const uint8_t* h = frame + kProtBody;
    if (!(h[3] & 0x20)) return false;
    *keyIndex = static_cast<uint8_t>(h[3] >> 6);
    // Widened before shifting, since the top byte moves up by 40 bits.
    uint64_t v = static_cast<uint64_t>(h[0]) | static_cast<uint64_t>(h[1]) << 8;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint64_t>(h[4 + i]) << (16 + 8 * i);
    *pn = v;
    return true;
}

bool CcmpEncrypt(uint8_t* frame, uint16_t* length, uint8_t keyIndex, const uint8_t tk[16], uint64_t pn,
                 uint8_t priority)
{
    if (*length <= kProtPayload || *length - kProtPayload >= 65280u) return false;
    // Must precede the CCM run, which is given no packet number and depends on the header in the
    // frame.
    CcmpWriteHeader(frame, pn, keyIndex);
    AesTableSchedule ks;
    AesTableSetKey(tk, 16, &ks);
    const uint32_t n = *length - kProtPayload;
    uint8_t tag[16];
    CcmRun(&ks, frame, frame + kProtPayload, frame + kProtPayload, n, true, priority, tag);
    // CCMP sends only the first 8 bytes of the 16-byte tag.
    std::memcpy(frame + *length, tag, 8);
    std::memset(&ks, 0, sizeof ks);
    *length = static_cast<uint16_t>(*length + 8);
    return true;
}

uint32_t CcmpDecrypt(uint8_t* frame, uint16_t* length, const uint8_t tk[16], uint8_t priority)
{
    if (*length < kCcmpMinFrame) return 24;
    // For length 100, n is 52: ciphertext at 40-91, MIC at 92-99, plaintext to 32-83 and a new
    // length of 84.
    const uint32_t n = *length - kCcmpMinFrame;
    uint8_t received[8];
    std::memcpy(received, frame + *length - 8, 8);
    AesTableSchedule ks;
    AesTableSetKey(tk, 16, &ks);
    uint8_t tag[16];
    // The nonce and AAD come from a copy of the header and CCMP header: the
    // plaintext is written over the CCMP header.
    uint8_t saved[kProtPayload];
    std::memcpy(saved, frame, kProtPayload);
    CcmRun(&ks, saved, frame + kProtPayload, frame + kProtBody, n, false, priority, tag);
    std::memset(&ks, 0, sizeof ks);
    uint32_t diff = 0;
    // Differences are collected over all 8 bytes without an early exit, so the time taken does not
    // show where the MICs differ. On failure the length stays as it was.
    for (int i = 0; i < 8; ++i) diff |= static_cast<uint32_t>(tag[i] ^ received[i]);
    if (diff) return 24;
    *length = static_cast<uint16_t>(*length - 16);
    return 0;
}

} // namespace sta
