// Key derivation, device-password proofs, Authenticators and Encrypted
// Settings of Wi-Fi Simple Config over the Encrypt library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::wsc {

using Bytes = std::vector<uint8_t>;

extern const uint8_t kDhPrime[192];  // RFC 3526 group 5

struct KeyPair {
  uint8_t pub[192] = {};
  uint8_t priv[192] = {};
};

struct SessionKeys {
  uint8_t authKey[32] = {};
  uint8_t keyWrapKey[16] = {};
  uint8_t emsk[32] = {};
  bool valid = false;
};

// Fills out with random bytes from the system's strong source; false (and
// zeros) if that source fails.
bool randomBytes(uint8_t* out, size_t len);

bool makeKeyPair(KeyPair& kp);

// Where a session's Diffie-Hellman values come from. The system's own is
// freshDh(): a new key pair from the strong random source for every
// exchange. Another source can only be handed to a Session by the code that
// constructs it (the fuzz harness reuses one pair to keep the group
// arithmetic out of every input); nothing a program reads from its settings
// or from the air chooses it.
class DhSource {
 public:
  virtual ~DhSource() = default;
  virtual bool makeKeyPair(KeyPair& kp) = 0;
  // secret = peerPub ^ ownPriv mod p at full width; false (and zeros) for a
  // peer value outside 1 < y < p-1.
  virtual bool sharedSecret(const uint8_t ownPriv[192], const uint8_t peerPub[192], uint8_t secret[192]) = 0;
};
DhSource& freshDh();

// The shared secret is hashed at its full 192-byte width: peers zero-pad it,
// so dropping leading zero bytes would break one exchange in 256.
// Fails for a peer value outside 1 < y < p-1.
bool deriveKeys(const uint8_t ownPriv[192], const uint8_t peerPub[192], const uint8_t n1[16],
                const uint8_t enrolleeMac[6], const uint8_t n2[16], SessionKeys& out,
                DhSource& dh = freshDh());

// The WSC key derivation function (HMAC-SHA-256 in counter mode with the
// fixed personalisation text); bits below 8 yield nothing.
Bytes WscKdf(const uint8_t key[32], const char* personalisation, size_t bits);

void devicePasswordPsks(const uint8_t authKey[32], const uint8_t* pw, size_t pwLen, uint8_t psk1[16],
                        uint8_t psk2[16]);

// HMAC(AuthKey, secretNonce || psk || PKe || PKr)
void proofHash(const uint8_t authKey[32], const uint8_t secretNonce[16], const uint8_t psk[16],
               const uint8_t pke[192], const uint8_t pkr[192], uint8_t out[32]);

// First 8 bytes of HMAC(AuthKey, previous message's attributes || this message's attributes so far).
void authenticator(const uint8_t authKey[32], const uint8_t* prev, size_t prevLen, const uint8_t* cur,
                   size_t curLen, uint8_t out[8]);

// AES-128-CBC over whole blocks (len a multiple of 16) under a 16-byte key;
// the key schedule lives for the one call and is wiped after it.
void WscAesCbcEncrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out);
void WscAesCbcDecrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out);

// Attributes || Key Wrap Authenticator, PKCS#7-padded, AES-128-CBC under
// KeyWrapKey; returns IV || ciphertext (the Encrypted Settings value).
Bytes sealSettings(const SessionKeys& keys, const Bytes& attrs);

// Opens an Encrypted Settings value: length checks, decryption, PKCS#7 check,
// Key Wrap Authenticator (the last attribute) over everything before it.
// On success `plain` holds the attributes before the Key Wrap Authenticator.
enum class OpenResult { Ok, BadLength, BadPadding, BadKwa };
OpenResult openSettings(const SessionKeys& keys, const uint8_t* value, size_t len, Bytes& plain);

// 1 < y < p-1 for the group's prime.
bool publicKeyInRange(const uint8_t y[192]);

bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace zv::wsc
