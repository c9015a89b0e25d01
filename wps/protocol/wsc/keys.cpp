/*
 * Derives a session's keys from a Diffie-Hellman exchange and uses them to prove the device
 * password, authenticate messages and encrypt settings. A DhSource supplies the shared secret,
 * deriveKeys mixes its hash with both nonces and the enrollee's MAC address, and WscKdf stretches
 * the result into SessionKeys. These must be filled first: the proof, authenticator and settings
 * functions take the keys as given and do not look at the valid flag. Nothing is remembered
 * between calls; keys and results live with the caller.
 */
#include "keys.h"

#include <cstring>

#include "zvx/encrypt.h"
#include "records.h"
#include "tlv.h"

namespace zv::wsc {

// Most significant byte first, which publicKeyInRange relies on when it compares byte by byte.
const uint8_t kDhPrime[192] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34,
    0xC4, 0xC6, 0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74,
    0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD,
    0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37,
    0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6,
    0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7, 0xED,
    0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6,
    0x49, 0x28, 0x66, 0x51, 0xEC, 0xE4, 0x5B, 0x3D, 0xC2, 0x00, 0x7C, 0xB8, 0xA1, 0x63, 0xBF, 0x05,
    0x98, 0xDA, 0x48, 0x36, 0x1C, 0x55, 0xD3, 0x9A, 0x69, 0x16, 0x3F, 0xA8, 0xFD, 0x24, 0xCF, 0x5F,
    0x83, 0x65, 0x5D, 0x23, 0xDC, 0xA3, 0xAD, 0x96, 0x1C, 0x62, 0xF3, 0x56, 0x20, 0x85, 0x52, 0xBB,
    0x9E, 0xD5, 0x29, 0x07, 0x70, 0x96, 0x96, 0x6D, 0x67, 0x0C, 0x35, 0x4E, 0x4A, 0xBC, 0x98, 0x04,
    0xF1, 0x74, 0x6C, 0x08, 0xCA, 0x23, 0x73, 0x27, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {
const uint8_t kGenerator[1] = {2};
R_DH_PARAMS dhParams() { return R_DH_PARAMS{kDhPrime, 192, kGenerator, 1}; }
}  // namespace

bool randomBytes(uint8_t* out, size_t len) { return ZvxRandomBytes(out, unsigned(len)) == ZVX_OK; }

bool makeKeyPair(KeyPair& kp) {
  R_DH_PARAMS p = dhParams();
  return ZvxDH_Setup(kp.pub, kp.priv, 192, &p) == ZVX_OK;
}

namespace {
class FreshDh final : public DhSource {
 public:
  // The wsc:: prefix selects the free function; without it the name would resolve to this method,
  // which would call itself without end.
  bool makeKeyPair(KeyPair& kp) override { return wsc::makeKeyPair(kp); }
  bool sharedSecret(const uint8_t ownPriv[192], const uint8_t peerPub[192], uint8_t secret[192]) override {
    R_DH_PARAMS p = dhParams();
    return ZvxDH_Compute(secret, peerPub, ownPriv, 192, &p) == ZVX_OK;
  }
};
}  // namespace

DhSource& freshDh() {
  static FreshDh fresh;  // stateless: shared by every session and thread
  return fresh;
}

Bytes WscKdf(const uint8_t key[32], const char* personalisation, size_t bits) {
  Bytes out;
  if (bits < 8) return out;
  const size_t want = bits / 8;
  const size_t plen = std::strlen(personalisation);
  // Each round hashes counter || text || bit count; only the four counter bytes change between
  // rounds.
  Bytes msg(4 + plen + 4);
  std::memcpy(msg.data() + 4, personalisation, plen);
  put32(msg.data() + 4 + plen, uint32_t(bits));
  // The counter starts at 1. For 640 bits, 80 bytes are wanted: three rounds give 96 and the
  // resize drops the last 16.
  for (uint32_t i = 1; out.size() < want; ++i) {
    put32(msg.data(), i);
    uint8_t h[32];
    ZvxHMAC_SHA256(key, 32, msg.data(), unsigned(msg.size()), h, 32);
    out.insert(out.end(), h, h + 32);
    ZvxSecureZero(h, sizeof h);
  }
  out.resize(want);
  return out;
}

bool deriveKeys(const uint8_t ownPriv[192], const uint8_t peerPub[192], const uint8_t n1[16],
                const uint8_t enrolleeMac[6], const uint8_t n2[16], SessionKeys& out, DhSource& dh) {
  // Cleared before anything can fail, so a failed exchange leaves valid false and no keys of an
  // earlier session.
  out = SessionKeys{};
  uint8_t secret[192];
  if (!dh.sharedSecret(ownPriv, peerPub, secret)) {
    ZvxSecureZero(secret, sizeof secret);
    return false;
  }
  uint8_t dhKey[32];
  Zvx_SHA256(secret, 192, dhKey);
  // Nonce, MAC address and nonce fill 16 + 6 + 16 = 38 bytes. Both peers must hash them in this
  // order or their keys will differ.
  uint8_t buf[38];
  std::memcpy(buf, n1, 16);
  std::memcpy(buf + 16, enrolleeMac, 6);
  std::memcpy(buf + 22, n2, 16);
  uint8_t kdk[32];
  ZvxHMAC_SHA256(dhKey, 32, buf, 38, kdk, 32);
  Bytes keys = WscKdf(kdk, "Wi-Fi Easy and Secure Key Derivation", 640);
  // The 640 bits split into 32 + 16 + 32 = 80 bytes; a change to a key size must change the
  // requested bits and these offsets together.
  std::memcpy(out.authKey, keys.data(), 32);
  std::memcpy(out.keyWrapKey, keys.data() + 32, 16);
  std::memcpy(out.emsk, keys.data() + 48, 32);
  out.valid = true;
  ZvxSecureZero(secret, sizeof secret);
  ZvxSecureZero(dhKey, sizeof dhKey);
  ZvxSecureZero(kdk, sizeof kdk);
  ZvxSecureZero(keys.data(), keys.size());
  return true;
}

void devicePasswordPsks(const uint8_t authKey[32], const uint8_t* pw, size_t pwLen, uint8_t psk1[16],
                        uint8_t psk2[16]) {
  // Each half gets its own key, so one half can be proved without giving away the other. An
  // 8-digit password is split into two 4-digit halves.
  const size_t half = pwLen / 2;
  uint8_t h[32];
  ZvxHMAC_SHA256(authKey, 32, pw, unsigned(half), h, 32);
  std::memcpy(psk1, h, 16);
  ZvxHMAC_SHA256(authKey, 32, pw + half, unsigned(half), h, 32);
  std::memcpy(psk2, h, 16);
  ZvxSecureZero(h, sizeof h);
}

void proofHash(const uint8_t authKey[32], const uint8_t secretNonce[16], const uint8_t psk[16],
               const uint8_t pke[192], const uint8_t pkr[192], uint8_t out[32]) {
  uint8_t buf[16 + 16 + 192 + 192];
  std::memcpy(buf, secretNonce, 16);
  std::memcpy(buf + 16, psk, 16);
  std::memcpy(buf + 32, pke, 192);
  std::memcpy(buf + 224, pkr, 192);
  ZvxHMAC_SHA256(authKey, 32, buf, sizeof buf, out, 32);
  // Only the nonce and the half-password key at the front are secret; the two public keys behind
  // them need no wiping.
  ZvxSecureZero(buf, 32);
}

void authenticator(const uint8_t authKey[32], const uint8_t* prev, size_t prevLen, const uint8_t* cur,
                   size_t curLen, uint8_t out[8]) {
  // The HMAC call takes one contiguous input, so the two messages are joined first.
  Bytes buf;
  buf.reserve(prevLen + curLen);
  buf.insert(buf.end(), prev, prev + prevLen);
  buf.insert(buf.end(), cur, cur + curLen);
  ZvxHMAC_SHA256(authKey, 32, buf.data(), unsigned(buf.size()), out, 8);
}

void WscAesCbcEncrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out) {
  RIJNDAEL_context ctx;
  ZvxAES_CBC_SETUP(&ctx, 16, key);
  ZvxAES_CBC_Encrypet(&ctx, in, unsigned(len), out, iv);
  ZvxSecureZero(&ctx, sizeof ctx);
}

void WscAesCbcDecrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out) {
  RIJNDAEL_context ctx;
  ZvxAES_CBC_SETUP(&ctx, 16, key);
  ZvxAES_CBC_Decrypet(&ctx, in, unsigned(len), out, iv);
  ZvxSecureZero(&ctx, sizeof ctx);
}

Bytes sealSettings(const SessionKeys& keys, const Bytes& attrs) {
  // The IV first: a failing random source leaves no plaintext copy behind.
  uint8_t iv[16];
  if (!randomBytes(iv, sizeof iv)) return {};
  // Room for the Key Wrap Authenticator and the padding up front, so that no
  // reallocation leaves a copy of the plaintext in freed memory.
  Bytes plain;
  plain.reserve(attrs.size() + 12 + 16);
  plain.insert(plain.end(), attrs.begin(), attrs.end());
  uint8_t kwa[8];
  ZvxHMAC_SHA256(keys.authKey, 32, attrs.data(), unsigned(attrs.size()), kwa, 8);
  TlvWriter w(plain);
  w.bytes(AT_KEY_WRAP_AUTH, kwa, 8);
  // There is always padding, even on a block boundary: 20 bytes of attributes grow to 32 with the
  // authenticator, pad is 16, and the value becomes 16 + 48 = 64 bytes.
  const uint8_t pad = uint8_t(16 - plain.size() % 16);
  plain.insert(plain.end(), pad, pad);
  Bytes value(16 + plain.size());
  std::memcpy(value.data(), iv, sizeof iv);
  WscAesCbcEncrypt(keys.keyWrapKey, value.data(), plain.data(), plain.size(), value.data() + 16);
  ZvxSecureZero(plain.data(), plain.size());
  return value;
}

OpenResult openSettings(const SessionKeys& keys, const uint8_t* value, size_t len, Bytes& plain) {
  plain.clear();
  // IV plus at least one block, whole blocks, and no more than the record holds.
  if (len < 32 || (len - 16) % 16 != 0 || len - 16 > kMaxEncrypted) return OpenResult::BadLength;
  // The length check has ruled out wrapping here, and n is at least 16, so the last byte exists.
  const size_t n = len - 16;
  plain.resize(n);
  WscAesCbcDecrypt(keys.keyWrapKey, value, value + 16, n, plain.data());
  const uint8_t pad = plain[n - 1];
  bool padOk = pad >= 1 && pad <= 16;
  // Reads stay inside plain because pad is at most 16 and n is no smaller.
  for (size_t i = 0; padOk && i < pad; ++i) padOk = plain[n - 1 - i] == pad;
  if (!padOk) {
    // clear() only resets the size, so the decrypted bytes have to be wiped before it.
    ZvxSecureZero(plain.data(), plain.size());
    plain.clear();
    return OpenResult::BadPadding;
  }
  // This can be as low as 0 when a single block is all padding, hence the size test before the
  // offsets below are used.
  size_t end = n - pad;
  // The Key Wrap Authenticator is the last attribute, exactly 12 bytes.
  if (end < 12 || get16(plain.data() + end - 12) != AT_KEY_WRAP_AUTH || get16(plain.data() + end - 10) != 8) {
    ZvxSecureZero(plain.data(), plain.size());
    plain.clear();
    return OpenResult::BadKwa;
  }
  uint8_t kwa[8];
  ZvxHMAC_SHA256(keys.authKey, 32, plain.data(), unsigned(end - 12), kwa, 8);
  if (!constantTimeEqual(kwa, plain.data() + end - 8, 8)) {
    ZvxSecureZero(plain.data(), plain.size());
    plain.clear();
    return OpenResult::BadKwa;
  }
  // Wipes the authenticator and padding before the resize hides them. With n = 48 and pad = 16,
  // end is 32: 20 bytes of attributes stay and 28 are cleared.
  ZvxSecureZero(plain.data() + end - 12, n - (end - 12));
  plain.resize(end - 12);
  return OpenResult::Ok;
}

bool publicKeyInRange(const uint8_t y[192]) {
  // y > 1: some byte before the last is set, or the last byte exceeds 1.
  bool aboveOne = y[191] > 1;
  for (int i = 0; i < 191 && !aboveOne; ++i) aboveOne = y[i] != 0;
  if (!aboveOne) return false;
  // y < p-1: compare big-endian against p with its last byte lowered by one.
  for (int i = 0; i < 192; ++i) {
    // The prime's last byte is 0xFF, so subtracting one needs no borrow from the bytes before it.
    uint8_t pm1 = i == 191 ? uint8_t(kDhPrime[i] - 1) : kDhPrime[i];
    // The first differing byte decides. If none differs, y equals p-1 and the loop falls through
    // to the refusal.
    if (y[i] != pm1) return y[i] < pm1;
  }
  return false;
}

bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n) {
  // Differences are gathered over the full length with no early exit, so the time taken does not
  // tell where the first mismatch lies.
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= uint8_t(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace zv::wsc
