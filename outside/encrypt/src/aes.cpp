/*
 * Computes AES block encryption and decryption and chains blocks in CBC mode. Setup expands the
 * key into round keys in the caller's context, and the later calls only read that context, so
 * setup must come first. The CBC calls run each 16-byte block through the block routines, carrying
 * the previous ciphertext block in a local copy of the IV. The block routines share one pair of
 * substitution tables, which is constant once built.
 */
#include "zvx/encrypt.h"

#include <array>
#include <cstring>

namespace {

// Doubles in GF(2^8): a bit shifted out of the top is folded back as 0x1b, so 0x80 becomes 0x1b.
constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add product without carries: each set bit of b adds the matching doubling of a, so
// gmul(a, 9) is a ^ 8a.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// The S-box is derived from its definition (multiplicative inverse in GF(2^8)
// followed by the affine map) rather than typed in, so a transcription slip
// cannot hide in it.
struct Tables {
  std::array<uint8_t, 256> sbox{};
  std::array<uint8_t, 256> inv{};
  constexpr Tables() {
    for (int x = 0; x < 256; ++x) {
      // Zero has no inverse and keeps 0, which makes sbox[0] equal 0x63.
      uint8_t invx = 0;
      if (x) {
        for (int y = 1; y < 256; ++y)
          if (gmul(uint8_t(x), uint8_t(y)) == 1) { invx = uint8_t(y); break; }
      }
      uint8_t s = invx;
      uint8_t r = invx;
      // XORs the inverse with its left rotations by 1 to 4 bits. For x = 1: 01 ^ 02 ^ 04 ^ 08 ^ 10
      // = 1f, and ^ 63 gives 7c.
      for (int i = 0; i < 4; ++i) {
        r = uint8_t((r << 1) | (r >> 7));
        s ^= r;
      }
      s ^= 0x63;
      sbox[x] = s;
      inv[s] = uint8_t(x);
    }
  }
};
const Tables T{};  // built once at load; too long a computation for some compilers' constant evaluation

uint32_t subWord(uint32_t w) {
  return uint32_t(T.sbox[w >> 24]) << 24 | uint32_t(T.sbox[(w >> 16) & 0xff]) << 16 |
         uint32_t(T.sbox[(w >> 8) & 0xff]) << 8 | T.sbox[w & 0xff];
}

// The state is stored column by column, and each key word covers one column with its top byte
// first.
void addRoundKey(uint8_t s[16], const uint32_t* k) {
  for (int c = 0; c < 4; ++c) {
    s[4 * c] ^= uint8_t(k[c] >> 24);
    s[4 * c + 1] ^= uint8_t(k[c] >> 16);
    s[4 * c + 2] ^= uint8_t(k[c] >> 8);
    s[4 * c + 3] ^= uint8_t(k[c]);
  }
}

void encryptBlock(const RIJNDAEL_context* ctx, const uint8_t in[16], uint8_t out[16]) {
  uint8_t s[16];
  std::memcpy(s, in, 16);
  const int nr = int(ctx->rounds);
  addRoundKey(s, ctx->enc);
  for (int round = 1; round <= nr; ++round) {
    for (int i = 0; i < 16; ++i) s[i] = T.sbox[s[i]];
    uint8_t t[16];  // ShiftRows: row r moves left by r columns
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * c + r] = s[4 * ((c + r) % 4) + r];
    // The last round leaves out the column mixing; decryptBlock relies on this when it skips the
    // mixing for round 0.
    if (round != nr) {
      for (int c = 0; c < 4; ++c) {
        uint8_t* a = t + 4 * c;
        // All four old bytes are needed for each new one, so they are copied before a[0] is
        // overwritten. Tripling is written as xtime(a) ^ a.
        uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a[0] = uint8_t(xtime(a0) ^ xtime(a1) ^ a1 ^ a2 ^ a3);
        a[1] = uint8_t(a0 ^ xtime(a1) ^ xtime(a2) ^ a2 ^ a3);
        a[2] = uint8_t(a0 ^ a1 ^ xtime(a2) ^ xtime(a3) ^ a3);
        a[3] = uint8_t(xtime(a0) ^ a0 ^ a1 ^ a2 ^ xtime(a3));
      }
    }
    std::memcpy(s, t, 16);
    addRoundKey(s, ctx->enc + 4 * round);
  }
  std::memcpy(out, s, 16);
}

void decryptBlock(const RIJNDAEL_context* ctx, const uint8_t in[16], uint8_t out[16]) {
  uint8_t s[16];
  std::memcpy(s, in, 16);
  const int nr = int(ctx->rounds);
  // Starts with the last round key and walks the schedule backwards.
  addRoundKey(s, ctx->enc + 4 * nr);
  for (int round = nr - 1; round >= 0; --round) {
    uint8_t t[16];  // inverse ShiftRows
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * ((c + r) % 4) + r] = s[4 * c + r];
    for (int i = 0; i < 16; ++i) t[i] = T.inv[t[i]];
    // The key is added before the columns are unmixed, so the encryption round keys fit unchanged;
    // swapping the two steps would need transformed keys.
    addRoundKey(t, ctx->enc + 4 * round);
    if (round != 0) {
      for (int c = 0; c < 4; ++c) {
        uint8_t* a = t + 4 * c;
        uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a[0] = uint8_t(gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9));
        a[1] = uint8_t(gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13));
        a[2] = uint8_t(gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11));
        a[3] = uint8_t(gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14));
      }
    }
    std::memcpy(s, t, 16);
  }
  std::memcpy(out, s, 16);
}

}  // namespace

extern "C" int ZvxAES_CBC_SETUP(RIJNDAEL_context* ctx, unsigned int keyLen, const unsigned char* key) {
  if (!ctx || !key || (keyLen != 16 && keyLen != 24 && keyLen != 32)) return ZVX_E_PARAM;
  std::memset(ctx, 0, sizeof *ctx);
  const int nk = int(keyLen / 4);
  // Keys of 16, 24 or 32 bytes give 10, 12 or 14 rounds, hence 44, 52 or 60 schedule words; the
  // largest just fills enc.
  const int nr = nk + 6;
  ctx->rounds = uint32_t(nr);
  uint32_t* w = ctx->enc;
  for (int i = 0; i < nk; ++i)
    w[i] = uint32_t(key[4 * i]) << 24 | uint32_t(key[4 * i + 1]) << 16 | uint32_t(key[4 * i + 2]) << 8 | key[4 * i + 3];
  uint8_t rcon = 1;
  for (int i = nk; i < 4 * (nr + 1); ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // Rotates the word left by one byte before substitution; the round constant touches only the
      // top byte.
      t = subWord((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys get this extra substitution, halfway through each group of eight words.
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  // Decryption runs the straightforward inverse cipher on the same schedule.
  std::memcpy(ctx->dec, ctx->enc, sizeof ctx->enc);
  return ZVX_OK;
}

extern "C" int ZvxAES_EncryptBlock(const RIJNDAEL_context* ctx, const unsigned char in[16], unsigned char out[16]) {
  // A zeroed context has 0 rounds and is refused here.
  if (!ctx || !in || !out || ctx->rounds < 10) return ZVX_E_PARAM;
  encryptBlock(ctx, in, out);
  return ZVX_OK;
}

extern "C" int ZvxAES_CBC_Encrypet(const RIJNDAEL_context* ctx, const unsigned char* in, unsigned int len,
                                   unsigned char* out, const unsigned char* iv) {
  // With len 0, in and out may be null and the call succeeds without writing; ctx and iv are still
  // required.
  if (!ctx || (!in && len) || (!out && len) || !iv || len % 16 != 0 || ctx->rounds < 10) return ZVX_E_PARAM;
  uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  for (unsigned int off = 0; off < len; off += 16) {
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = uint8_t(in[off + i] ^ chain[i]);
    // The ciphertext lands in chain, ready to be XORed into the next block.
    encryptBlock(ctx, b, chain);
    std::memcpy(out + off, chain, 16);
  }
  return ZVX_OK;
}

extern "C" int ZvxAES_CBC_Decrypet(const RIJNDAEL_context* ctx, const unsigned char* in, unsigned int len,
                                   unsigned char* out, const unsigned char* iv) {
  if (!ctx || (!in && len) || (!out && len) || !iv || len % 16 != 0 || ctx->rounds < 10) return ZVX_E_PARAM;
  uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  for (unsigned int off = 0; off < len; off += 16) {
    uint8_t c[16], p[16];
    std::memcpy(c, in + off, 16);  // in may alias out
    decryptBlock(ctx, c, p);
    for (int i = 0; i < 16; ++i) out[off + i] = uint8_t(p[i] ^ chain[i]);
    // Chains from the saved copy, because an in-place call has already overwritten this ciphertext
    // in the buffer.
    std::memcpy(chain, c, 16);
  }
  return ZVX_OK;
}
