// Encrypt: the crypto library Enrolkit links against. This is our own
// implementation of the published algorithms it must compute: Diffie-Hellman
// over a MODP group (RFC 3526 group 5 in practice), SHA-256 (FIPS 180-2),
// HMAC-SHA-256 (RFC 2104), AES-128/192/256 (FIPS 197) in CBC mode (SP 800-38A).
//
// Every function returns 0 on success and a negative ZVX_E_ value on failure;
// outputs are left zeroed (or untouched) on failure, never half-written.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZVX_OK = 0,
  ZVX_E_PARAM = -1,     // null pointer, wrong length, unsupported key size
  ZVX_E_RANGE = -2,     // a peer's public value outside 1 < y < p-1
  ZVX_E_RANDOM = -3     // the system's random source failed
};

// Diffie-Hellman group parameters (big-endian numbers).
typedef struct R_DH_PARAMS {
  const unsigned char* prime;
  unsigned int primeLen;
  const unsigned char* generator;
  unsigned int generatorLen;
} R_DH_PARAMS;

// AES key schedule in the caller's storage. The IV passed to the CBC calls is
// read only: chaining state never leaks back into the caller's IV.
typedef struct RIJNDAEL_context {
  uint32_t rounds;
  uint32_t enc[60];
  uint32_t dec[60];
} RIJNDAEL_context;

// A random private value 1 < x < p-1 and pub = g^x mod p, both len bytes
// big-endian (len must equal the prime's length).
int ZvxDH_Setup(unsigned char* pub, unsigned char* priv, unsigned int len, const R_DH_PARAMS* params);
// secret = peer^priv mod p, len bytes big-endian, left-padded with zeros.
// A peer value outside 1 < y < p-1 is refused with ZVX_E_RANGE.
int ZvxDH_Compute(unsigned char* secret, const unsigned char* peer, const unsigned char* priv,
                  unsigned int len, const R_DH_PARAMS* params);

int Zvx_SHA256(const unsigned char* data, unsigned int len, unsigned char* digest);
// macLen bytes (1..32) of HMAC-SHA-256.
int ZvxHMAC_SHA256(const unsigned char* key, unsigned int keyLen, const unsigned char* data,
                   unsigned int dataLen, unsigned char* mac, unsigned int macLen);

int ZvxAES_CBC_SETUP(RIJNDAEL_context* ctx, unsigned int keyLen, const unsigned char* key);
// len must be a multiple of 16; in and out may be the same buffer.
int ZvxAES_CBC_Encrypet(const RIJNDAEL_context* ctx, const unsigned char* in, unsigned int len,
                        unsigned char* out, const unsigned char* iv);
int ZvxAES_CBC_Decrypet(const RIJNDAEL_context* ctx, const unsigned char* in, unsigned int len,
                        unsigned char* out, const unsigned char* iv);
// One block with the schedule (used by the tests' FIPS 197 known answers).
int ZvxAES_EncryptBlock(const RIJNDAEL_context* ctx, const unsigned char in[16], unsigned char out[16]);

// Bytes from the system's strong random source (getrandom / RtlGenRandom).
int ZvxRandomBytes(unsigned char* out, unsigned int len);

// Overwrites memory in a way the optimiser keeps.
void ZvxSecureZero(void* p, size_t len);

#ifdef __cplusplus
}
#endif
