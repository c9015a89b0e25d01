/*
 * Encrypts and decrypts frames with RC4 and an ICV, and makes and checks a keyed 32-bit MIC
 * carried in the frame body. CkipModeFromAssocResponse stores the mode in the context, and
 * CkipEncapFrame and CkipDecapFrame read it to choose how the RC4 key is formed; the MIC functions
 * do not read it, so the caller decides whether to run them. The MIC lies inside the body that
 * gets encrypted: on transmit CkipComputeTxMic comes before CkipEncapFrame, on receive
 * CkipDecapFrame comes before CkipVerifyRxMic.
 */
#include "stackip.h"

#include <cstring>

#include "stacontext.h"
#include "staprotect.h"

namespace sta {

const uint8_t kCkipSnap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x40, 0x96, 0x00, 0x02};

namespace {

constexpr uint32_t kAddr1 = 6, kAddr2 = 12, kAddr3 = 18;
constexpr uint32_t kIvField = 32, kPayload = 36;

inline uint16_t Rol1(uint16_t v) { return static_cast<uint16_t>(v << 1 | v >> 15); }
inline uint32_t Get32Be(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
inline void Put32Be(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Expects count to include this word already, as a multiple of 4. One AES block serves four words:
// at count 20 the index k is 4, so a new block is made from counter 1 and its first four bytes
// multiply the word. The sum wraps modulo 2^64.
void MicWord(CkipMicState* m, uint32_t word)
{
    const uint32_t k = m->count / 4 - 1; // index of the word just completed
    if ((k & 3) == 0) {
        uint8_t counter[16] = {};
        Put32Be(counter + 12, k >> 2);
        AesTableEncrypt(counter, m->block, &m->aes);
    }
    m->sum += static_cast<uint64_t>(word) * Get32Be(m->block + 4 * (k & 3));
}

} // namespace

void CkipPermuteKey(uint8_t out[16], const uint8_t key[16], uint8_t direction, const uint8_t iv[3])
{
    uint16_t h[8];
    for (int i = 0; i < 8; ++i) h[i] = static_cast<uint16_t>(key[2 * i] | key[2 * i + 1] << 8);
    uint16_t x[9], v[8], w[8];
    x[1] = TkipSboxMix(static_cast<uint16_t>((iv[0] << 8 | iv[1]) ^ h[0]));
    // The direction enters here beside the third IV byte, so both reach x[2] and, through the
    // chain, the words after it.
    const uint16_t p0 = static_cast<uint16_t>(x[1] ^ (direction << 8 | iv[2]));
    x[2] = TkipSboxMix(static_cast<uint16_t>(p0 ^ h[1]));
    v[1] = static_cast<uint16_t>(x[2] ^ x[1]);
    for (int k = 2; k <= 7; ++k) {
        x[k + 1] = TkipSboxMix(static_cast<uint16_t>(v[k - 1] ^ h[k]));
        v[k] = static_cast<uint16_t>(x[k + 1] ^ x[k]);
    }
    // The second pass runs backwards, so the low words also take in the late key halves.
    w[7] = static_cast<uint16_t>(Rol1(h[0]) + v[7]);
    for (int k = 6; k >= 2; --k) w[k] = static_cast<uint16_t>(Rol1(w[k + 1]) + v[k]);
    w[1] = static_cast<uint16_t>(v[1] + Rol1(w[2]));
    uint8_t words[16];
    words[0] = static_cast<uint8_t>(p0);
    words[1] = static_cast<uint8_t>(p0 >> 8);
    for (int k = 1; k <= 7; ++k) {
        words[2 * k] = static_cast<uint8_t>(w[k]);
        words[2 * k + 1] = static_cast<uint8_t>(w[k] >> 8);
    }
    out[0] = iv[0];
    out[1] = iv[1];
    out[2] = iv[2];
    // The clear IV takes the place of the first three mixed bytes: p0 and the low byte of w[1] do
    // not reach the key.
    std::memcpy(out + 3, words + 3, 13);
    std::memset(words, 0, sizeof words);
    std::memset(h, 0, sizeof h);
}

void CkipMicInit(CkipMicState* m, const uint8_t key[16])
{
    std::memset(m, 0, sizeof *m);
    AesTableSetKey(key, 16, &m->aes);
}

void CkipMicUpdate(CkipMicState* m, const uint8_t* data, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        // word and count carry over between calls, so a piece may end inside a word: the two
        // 6-byte addresses of CkipMic make three words, the second with two bytes from each.
        m->word = m->word << 8 | data[i];
        if (++m->count % 4 == 0) {
            MicWord(m, m->word);
            m->word = 0;
        }
    }
}

uint32_t CkipMmhReduce(uint64_t sum)
{
    // 2^32 is congruent to -15 modulo p, so the high half is folded in as -15 times its value. For
    // a sum of 2^32, t1 is -15, its floor is -1 and t2 is 2^32, which the final cast turns into 0.
    const int64_t t1 = static_cast<int64_t>(sum & 0xFFFFFFFFu) - 15 * static_cast<int64_t>(sum >> 32);
    // floor(t1 / 2^32) by arithmetic shift; t1 lies in (-15 * 2^32, 2^32).
    const int64_t t2 = static_cast<int64_t>(static_cast<uint64_t>(t1) & 0xFFFFFFFFu) - 15 * (t1 >> 32);
    // t2 is congruent to the sum modulo p = 2^32 + 15 and lies in [0, p + 210];
    // one subtraction of p finishes the reduction. p itself reduces to 0.
    constexpr int64_t p = (int64_t{1} << 32) + 15;
    return static_cast<uint32_t>(t2 < p ? t2 : t2 - p);
}

uint32_t CkipMicFinal(CkipMicState* m)
{
    const uint32_t partial = m->count % 4;
    if (partial) {
        // One leftover byte 0xAB becomes 0xAB000000. count is raised to the full word before the
        // call, since MicWord would otherwise reuse the coefficient of the word before.
        const uint32_t word = m->word << (8 * (4 - partial));
        m->count += 4 - partial;
        MicWord(m, word);
    }
    const uint32_t mic = CkipMmhReduce(m->sum);
    std::memset(m, 0, sizeof *m);
    return mic;
}

// Body bytes 8 to 11 are left out because they hold the MIC itself. The sequence number must
// already be in place, and a bodyLength under 16 would wrap in the last update.
uint32_t CkipMic(const uint8_t key[16], const uint8_t destination[6], const uint8_t source[6], const uint8_t* body,
                 uint32_t bodyLength)
{
    CkipMicState m;
    CkipMicInit(&m, key);
    CkipMicUpdate(&m, destination, 6);
    CkipMicUpdate(&m, source, 6);
    const uint8_t l[2] = {static_cast<uint8_t>(bodyLength >> 8), static_cast<uint8_t>(bodyLength)};
    CkipMicUpdate(&m, l, 2);
    CkipMicUpdate(&m, body, 8);                    // SNAP
    CkipMicUpdate(&m, body + 12, 4);               // sequence number
    CkipMicUpdate(&m, body + 16, bodyLength - 16); // ethertype and payload
    return CkipMicFinal(&m);
}

uint8_t CkipModeFromElements(const uint8_t* elements, uint32_t length)
{
    uint32_t at = 0;
    // A zero-length element, or one reaching past the end, stops the walk with mode 0. len
    // excludes the two header bytes, so an element of 28 spans 30 bytes and holds offset 10.
    while (at + 2 <= length) {
        const uint8_t id = elements[at];
        const uint8_t len = elements[at + 1];
        if (len == 0 || at + 2 + len > length) break;
        // Byte 10 of the element, counted from its id as every CCX element
        // field is (the power element's byte 6, element 133's bytes 6-7).
        if (id == 133 && len >= 28) return static_cast<uint8_t>(elements[at + 10] & (kCkipModeKp | kCkipModeMic));
        at += 2 + len;
    }
    return 0;
}

void CkipModeFromAssocResponse(StaContext* ctx, const uint8_t* frame, uint32_t length)
{
    // The length test keeps the subtraction from wrapping; a response without elements clears the
    // mode of an earlier association.
    ctx->ckip.mode = length > 38 ? CkipModeFromElements(frame + 38, length - 38) : 0;
}

bool CkipComputeTxMic(StaContext* ctx, uint8_t* frame, uint32_t bodyPos, uint32_t bodyLength, uint32_t keyIndex)
{
    if (keyIndex > 3 || !ctx->ckip.slots[keyIndex].valid || bodyLength < kCkipHeader) return false;
    uint8_t* body = frame + bodyPos;
    if (std::memcmp(body, kCkipSnap, 8) != 0) return false;
    auto& slot = ctx->ckip.slots[keyIndex];
    // Stored before the MIC is computed, because CkipMic reads the sequence number from the body.
    Put32Be(body + 12, slot.sequence);
    slot.sequence += 2;
    Put32Be(body + 8, CkipMic(slot.key, frame + kAddr3, frame + kAddr2, body, bodyLength));
    return true;
}

namespace {

// The RC4 key of one frame. Without permutation the IV still leads the key,
// as in WEP: a key without it would give every frame the same key stream.
void FrameKey(uint8_t out[16], uint8_t mode, const uint8_t key[16], uint8_t direction, const uint8_t iv[3])
{
    if (mode & kCkipModeKp) {
        CkipPermuteKey(out, key, direction, iv);
        return;
    }
    std::memcpy(out, iv, 3);
    std::memcpy(out + 3, key, 13);
}

} // namespace

bool CkipEncapFrame(StaContext* ctx, uint8_t* frame, uint32_t* length)
{
    const uint32_t tx = ctx->ckip.txIndex;
    if (*length <= kPayload || tx > 3 || !ctx->ckip.slots[tx].valid) return false;
    // The low 24 bits of the raised counter travel high byte first. The slot index fills the top
    // two bits of the fourth byte: slot 2 gives 0x80.
    const uint32_t iv = ++ctx->wepIv;
    uint8_t* field = frame + kIvField;
    field[0] = static_cast<uint8_t>(iv >> 16);
    field[1] = static_cast<uint8_t>(iv >> 8);
    field[2] = static_cast<uint8_t>(iv);
    field[3] = static_cast<uint8_t>(tx << 6);
    uint8_t rc4Key[16];
    FrameKey(rc4Key, ctx->ckip.mode, ctx->ckip.slots[tx].key, static_cast<uint8_t>(frame[3] & 3), field);
    // The ICV goes behind the payload, so the buffer needs four bytes of room beyond *length.
    Rc4IcvEncrypt(frame + kPayload, *length - kPayload, rc4Key);
    std::memset(rc4Key, 0, sizeof rc4Key);
    *length += 4;
    return true;
}

int32_t CkipDecapFrame(const StaContext* ctx, const uint8_t key[16], uint8_t* frame, uint32_t length)
{
    if (length < kPayload + 8) return -1; // IV, at least four bytes and the ICV
    const uint32_t count = length - kIvField;
    uint8_t rc4Key[16];
    FrameKey(rc4Key, ctx->ckip.mode, key, static_cast<uint8_t>(frame[3] & 3), frame + kIvField);
    // The span includes the ICV: a 100-byte frame has count 68, and 64 bytes from offset 36 are
    // processed. The answer, 96, drops the ICV but still counts the IV field.
    const int32_t plain = Rc4IcvDecrypt(frame + kPayload, frame + kPayload, count - 4, rc4Key);
    std::memset(rc4Key, 0, sizeof rc4Key);
    return plain < 0 ? -1 : static_cast<int32_t>(length - 4);
}

int32_t CkipVerifyRxMic(const uint8_t key[16], const uint8_t* frame, uint32_t bodyPos, uint32_t bodyLength)
{
    const uint8_t* body = frame + bodyPos;
    if (bodyLength < 8 || std::memcmp(body, kCkipSnap, 8) != 0) return static_cast<int32_t>(bodyLength);
    if (bodyLength < kCkipHeader) return -1;
    const uint32_t mic = CkipMic(key, frame + kAddr1, frame + kAddr3, body, bodyLength);
    return mic == Get32Be(body + 8) ? static_cast<int32_t>(bodyLength) : -1;
}

} // namespace sta
