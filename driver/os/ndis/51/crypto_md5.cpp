// MD5 and HMAC-MD5.
#include <cstring>

#include "crypto.h"
#include "crypto_internal.h"

using namespace crypto_detail;

namespace {

// floor(|sin(i + 1)| * 2^32) for i = 0 .. 63.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

// Folds one 64-byte block into state. Words are assembled bytewise, so block needs no alignment.
void Md5Transform(uint32_t state[4], const uint8_t block[MD5_BLOCK_LENGTH]) {
    uint32_t x[16];
    for (int n = 0; n < 16; ++n) x[n] = LoadLe32(block + 4 * n);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned step = 0; step < 64; ++step) {
        // Round picks the mixing function, the word order and the row of shifts. Step 17, for
        // example, is round 1 and uses word (85 + 1) & 15 = 6 with rotation kShift[1][1] = 9.
        const unsigned round = step / 16;
        uint32_t f;
        unsigned word;
        switch (round) {
        case 0: f = (b & c) | (~b & d); word = step; break;
        case 1: f = (d & b) | (~d & c); word = (5 * step + 1) & 15; break;
        case 2: f = b ^ c ^ d; word = (3 * step + 5) & 15; break;
        default: f = c ^ (b | ~d); word = (7 * step) & 15; break;
        }
        const uint32_t rotated = Rotl32(a + f + kSine[step] + x[word], kShift[round][step & 3]);
        // The registers move one place per step so that one loop body serves all 64. b must be
        // copied to c before it changes.
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // Adding the old state back is part of MD5; it keeps the compression from being simply run
    // backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    Wipe(x, sizeof(x));
}

void Md5Init(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    // Message length in bits as a 64-bit number, low word first.
    context->count[0] = 0;
    context->count[1] = 0;
}

void Md5Update(Md5Context* context, const uint8_t* data, uint32_t length) {
    if (length == 0) return;
    // Bytes waiting in buffer, taken from the bit count before this call adds to it. After 100
    // bytes the count is 800, and 800 / 8 mod 64 gives 36.
    uint32_t used = (context->count[0] >> 3) & 63;
    const uint32_t bitsLow = length << 3;
    context->count[0] += bitsLow;
    // A sum smaller than what was added has wrapped, so it carries into the high word. The next
    // line adds the top three bits of length that the shift by 3 pushed out.
    if (context->count[0] < bitsLow) ++context->count[1];
    context->count[1] += length >> 29;

    if (used != 0) {
        const uint32_t room = MD5_BLOCK_LENGTH - used;
        // Too little to complete the block: the bytes are only stored, and the next call or
        // Md5Final picks them up.
        if (length < room) {
            std::memcpy(context->buffer + used, data, length);
            return;
        }
        std::memcpy(context->buffer + used, data, room);
        Md5Transform(context->state, context->buffer);
        data += room;
        length -= room;
    }
    for (; length >= MD5_BLOCK_LENGTH; data += MD5_BLOCK_LENGTH, length -= MD5_BLOCK_LENGTH)
        Md5Transform(context->state, data);
    // The buffer is empty by now, so the tail of fewer than 64 bytes goes to its start.
    if (length != 0) std::memcpy(context->buffer, data, length);
}

void Md5Final(Md5Context* context, uint8_t digest[MD5_DIGEST_LENGTH]) {
    uint8_t lengthBytes[8];
    // Saved before padding, because Md5Update counts the padding bytes as well.
    StoreLe32(lengthBytes, context->count[0]);
    StoreLe32(lengthBytes + 4, context->count[1]);

    static const uint8_t kPadding[64] = {0x80};
    const uint32_t used = (context->count[0] >> 3) & 63;
    // Pads to 56 mod 64, leaving 8 bytes for the length. With 55 bytes used one byte is enough;
    // with 56 it takes 64, the whole of kPadding, and a further block.
    Md5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
    Md5Update(context, lengthBytes, 8);

    for (int n = 0; n < 4; ++n) StoreLe32(digest + 4 * n, context->state[n]);
    // The context is all zero afterwards and needs Md5Init before it can hash again.
    Wipe(context, sizeof(*context));
}

// Hashes the inner pad and message, then the outer pad and that digest. A message over the limit
// returns 0 with output unwritten.
uint32_t HmacMd5(const uint8_t* message, uint32_t messageLength, const uint8_t* key,
                 uint32_t keyLength, uint8_t output[MD5_DIGEST_LENGTH]) {
    if (messageLength > HMAC_MD5_MAX_MESSAGE) return 0;

    uint8_t keyBlock[MD5_BLOCK_LENGTH] = {};
    Md5Context context;
    // A key longer than a block is replaced by its 16-byte digest. In either case the rest of
    // keyBlock stays zero, as HMAC requires.
    if (keyLength > MD5_BLOCK_LENGTH) {
        Md5Init(&context);
        Md5Update(&context, key, keyLength);
        Md5Final(&context, keyBlock);
    } else if (keyLength != 0) {
        std::memcpy(keyBlock, key, keyLength);
    }

    uint8_t pad[MD5_BLOCK_LENGTH];
    uint8_t inner[MD5_DIGEST_LENGTH];
    for (uint32_t n = 0; n < MD5_BLOCK_LENGTH; ++n) pad[n] = keyBlock[n] ^ 0x36;
    Md5Init(&context);
    Md5Update(&context, pad, MD5_BLOCK_LENGTH);
    Md5Update(&context, message, messageLength);
    Md5Final(&context, inner);

    for (uint32_t n = 0; n < MD5_BLOCK_LENGTH; ++n) pad[n] = keyBlock[n] ^ 0x5c;
    // Md5Final has wiped the context, so each pass starts with a new Md5Init. For the same reason
    // context is not among the wipes at the end.
    Md5Init(&context);
    Md5Update(&context, pad, MD5_BLOCK_LENGTH);
    Md5Update(&context, inner, MD5_DIGEST_LENGTH);
    Md5Final(&context, output);

    Wipe(keyBlock, sizeof(keyBlock));
    Wipe(pad, sizeof(pad));
    Wipe(inner, sizeof(inner));
    return 1;
}
