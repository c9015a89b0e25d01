// Cryptographic primitives carried by the driver itself.
//
// Plain functions over caller-owned state, callable at any IRQL and from any
// number of threads at once (the byte AES tables are built once, guarded).
// The algorithms are the published ones (RC4, MD5 RFC 1321, SHA-1 FIPS 180 with
// the RFC 3174 calling shape, HMAC RFC 2104, the IEEE 802.11i PRF, PBKDF2 RFC
// 2898, AES FIPS-197, AES key wrap RFC 3394, CCM RFC 3610, WEP with CRC-32).
// What the interfaces add (sizes, limits, buffer layouts) is written at each
// declaration.
//
// Limits: where a routine states an input limit, input beyond it is refused
// (result 0, nothing written) rather than truncated or overrun. These routines
// were shaped around fixed working buffers; nothing in the driver passes more,
// so a refusal only ever means a caller bug, and a refused MIC or key is
// easier to notice than a wrong one.
#pragma once

#include "drvtypes.h"

// ---------------------------------------------------------------------------
// RC4

struct Rc4State {
    uint8_t s[256];
    uint8_t i;
    uint8_t j;
};
static_assert(sizeof(Rc4State) == 258);

// Key schedule. The key is cycled with index modulo its length. An empty key
// has nothing to cycle: the state is left as the identity permutation with
// i = j = 0 instead of dividing by zero.
void Rc4Init(const uint8_t* key, uint32_t keyLength, Rc4State* state);

// XORs the key stream into buffer in place; i and j carry over to the next call.
void Rc4Crypt(uint8_t* buffer, uint32_t length, Rc4State* state);

// ---------------------------------------------------------------------------
// CRC-32 (IEEE 802.3 polynomial, reflected), as used for the WEP ICV.
// Returns the finished value (initial all ones, final complement); the ICV is
// stored least significant byte first.
uint32_t CryptoCrc32(const uint8_t* data, uint32_t length);

// ---------------------------------------------------------------------------
// MD5

constexpr uint32_t MD5_DIGEST_LENGTH = 16;
constexpr uint32_t MD5_BLOCK_LENGTH = 64;

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // message length in bits, low word first
    uint8_t buffer[64];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const uint8_t* data, uint32_t length);
// Writes the digest and wipes the context.
void Md5Final(Md5Context* context, uint8_t digest[MD5_DIGEST_LENGTH]);
// One compression of a 64-byte block into the four chaining words.
void Md5Transform(uint32_t state[4], const uint8_t block[MD5_BLOCK_LENGTH]);

// Longest message HmacMd5 takes. The EAPOL-Key frames it authenticates are far
// shorter; a longer message is refused rather than handled (see the top).
constexpr uint32_t HMAC_MD5_MAX_MESSAGE = 304;

// HMAC-MD5; keys longer than 64 bytes are hashed first.
// 1 success; 0 when messageLength > HMAC_MD5_MAX_MESSAGE (output untouched).
uint32_t HmacMd5(const uint8_t* message, uint32_t messageLength, const uint8_t* key,
                 uint32_t keyLength, uint8_t output[MD5_DIGEST_LENGTH]);

// ---------------------------------------------------------------------------
// SHA-1 with the RFC 3174 calling shape: every call answers one of the codes
// below, a missing context or output answers SHA1_NULL, input after the digest
// was taken answers SHA1_STATE_ERROR, and a context that failed keeps failing.

constexpr uint32_t SHA1_DIGEST_LENGTH = 20;
constexpr uint32_t SHA1_BLOCK_LENGTH = 64;

constexpr int32_t SHA1_SUCCESS = 0;
constexpr int32_t SHA1_NULL = 1;
constexpr int32_t SHA1_INPUT_TOO_LONG = 2;
constexpr int32_t SHA1_STATE_ERROR = 3;

struct Sha1Context {
    uint32_t hash[5];
    uint32_t lengthLow;   // message length in bits
    uint32_t lengthHigh;
    uint8_t block[64];
    int16_t blockIndex;
    int32_t computed;
    int32_t corrupted;
};

int32_t Sha1Init(Sha1Context* context);
int32_t Sha1Update(Sha1Context* context, const uint8_t* data, uint32_t length);
// May be called again: answers the same digest until the next Sha1Init.
int32_t Sha1Final(Sha1Context* context, uint8_t digest[SHA1_DIGEST_LENGTH]);
// Appends the padding and the length and runs the last compressions.
int32_t Sha1Pad(Sha1Context* context);
// Compresses the context's block buffer and restarts it.
int32_t Sha1Transform(Sha1Context* context);

// HMAC-SHA1; keys longer than 64 bytes are hashed first. No length limit.
void HmacSha1(const uint8_t* message, uint32_t messageLength, const uint8_t* key,
              uint32_t keyLength, uint8_t output[SHA1_DIGEST_LENGTH]);

// ---------------------------------------------------------------------------
// IEEE 802.11i PRF: HMAC-SHA1(key, label || 0 || data || counter), counter from 0.
//
// Writes whole 20-byte blocks: the output buffer must hold outputLength rounded
// up to a multiple of 20 (a 64-byte request writes 80 bytes). Callers size
// their buffers for this; it is part of the interface.
// The label takes its length without a terminator; the zero byte is added here.
// 1 success; 0 when labelLength + dataLength exceeds PRF_MAX_LABEL_AND_DATA
// (nothing written).
constexpr uint32_t PRF_MAX_LABEL_AND_DATA = 1022;
constexpr uint32_t PrfOutputRoom(uint32_t outputLength) {
    return (outputLength + SHA1_DIGEST_LENGTH - 1) / SHA1_DIGEST_LENGTH * SHA1_DIGEST_LENGTH;
}
uint32_t Prf80211i(const uint8_t* key, uint32_t keyLength, const uint8_t* label,
                   uint32_t labelLength, const uint8_t* data, uint32_t dataLength,
                   uint8_t* output, uint32_t outputLength);

// ---------------------------------------------------------------------------
// PBKDF2 with HMAC-SHA1

// One 20-byte output block T_blockIndex (blockIndex from 1). The passphrase is
// zero-terminated. An iteration count of 0 is taken as 1.
void Pbkdf2Sha1Block(const char* passphrase, const uint8_t* salt, uint32_t saltLength,
                     uint32_t iterations, uint32_t blockIndex,
                     uint8_t output[SHA1_DIGEST_LENGTH]);

constexpr uint32_t PSK_MAX_PASSPHRASE = 63;
constexpr uint32_t PSK_MAX_SSID = 32;
constexpr uint32_t PSK_ITERATIONS = 4096;
constexpr uint32_t PSK_OUTPUT_LENGTH = 40;  // blocks 1 and 2; the PSK is the first 32

// IEEE 802.11i passphrase mapping: PBKDF2-HMAC-SHA1(passphrase, SSID, 4096).
// Writes 40 bytes, of which the first 32 are the pre-shared key.
// 1 success; 0 (nothing written) for a passphrase of 64 or more characters or
// an SSID longer than 32 bytes. Short passphrases are accepted: stored
// configurations and the access point's random draws rely on it. The
// passphrase is read up to its terminator or at most 64 bytes.
uint32_t Pbkdf2Psk(const char* passphrase, const uint8_t* ssid, uint32_t ssidLength,
                   uint8_t output[PSK_OUTPUT_LENGTH]);

// ---------------------------------------------------------------------------
// AES, table implementation (AES-128/192/256, encryption only). Its round
// tables are constant data, so it needs no set-up and suits per-frame use.

constexpr uint32_t AES_BLOCK_LENGTH = 16;
constexpr uint32_t AES_TABLE_FLAG_ENCRYPT = 0x01;
constexpr uint32_t AES_TABLE_FLAGS_SET = 17;  // the value key setup stores

struct AesTableSchedule {
    uint32_t roundKeys[64];
    uint32_t rounds;  // 10, 12 or 14; 0 after a refused key length
    uint32_t flags;   // bit 0: an encryption schedule
};

// keyLength in bytes: 16, 24 or 32. 1 success; 0 for another length (the
// schedule is then marked unusable).
uint32_t AesTableSetKey(const uint8_t* key, uint32_t keyLength, AesTableSchedule* schedule);

// Encrypts one block. Does nothing unless the schedule is a usable encryption
// schedule. input and output may be the same buffer.
void AesTableEncrypt(const uint8_t input[AES_BLOCK_LENGTH], uint8_t output[AES_BLOCK_LENGTH],
                     const AesTableSchedule* schedule);

// CCM over the table AES for one frame: the CBC-MAC over B0, the two AAD
// blocks and the payload (last block zero padded) and the counter-mode
// encryption (or decryption) of the payload with counters from 1, computed
// side by side; tag receives the MAC encrypted with counter block A0 (CCMP's
// MIC is its first 8 bytes). The blocks are those CcmpBuildNonceAad builds.
// output may equal input or lie before it (decryption writes the plaintext
// over the CCMP header). 1 success; 0 (nothing written) without a usable
// schedule or for a length beyond AES_TABLE_CCM_MAX.
constexpr uint32_t AES_TABLE_CCM_MAX = 65535;
uint32_t AesTableCcm(const AesTableSchedule* schedule, const uint8_t b0[16], const uint8_t aad1[16],
                     const uint8_t aad2[16], const uint8_t a0[16], const uint8_t* input, uint8_t* output,
                     uint32_t length, bool encrypt, uint8_t tag[16]);

// ---------------------------------------------------------------------------
// AES-128, byte implementation. Its S-box, inverse S-box and multiply table are
// computed from the field arithmetic the first time a key is set, which keeps
// the driver image small.

struct AesSchedule {
    uint32_t words[44];
};

// Build the tables unless they are built (key setup does this, so callers
// need not). Concurrent first calls are safe: one builds, the others wait.
void AesBuildTables();
void AesInitTables();

void AesSetEncryptKey(const uint8_t key[16], AesSchedule* schedule);
// Fills both schedules. The decryption schedule is the equivalent inverse
// cipher's: round keys in reverse order, InvMixColumns applied to rounds 1-9.
void AesSetDecryptKey(const uint8_t key[16], AesSchedule* encryptSchedule,
                      AesSchedule* decryptSchedule);
// Encrypts one block with an encryption schedule; input and output may be the
// same buffer.
void AesCryptBlock(const uint8_t input[AES_BLOCK_LENGTH], uint8_t output[AES_BLOCK_LENGTH],
                   const AesSchedule* schedule);

// ---------------------------------------------------------------------------
// AES key wrap (RFC 3394), default initial value A6A6A6A6A6A6A6A6, 128-bit KEK.
// Writes plaintextLength + 8 bytes. output may overlap plaintext.
// 1 success; 0 (nothing written) unless plaintextLength is a multiple of 8 and
// at most AES_KEY_WRAP_MAX.
constexpr uint32_t AES_KEY_WRAP_MAX = 128;
uint32_t AesKeyWrap(const uint8_t* plaintext, uint8_t* output, const uint8_t kek[16],
                    uint32_t plaintextLength);

// ---------------------------------------------------------------------------
// CCMP pieces (CCM with an 8-byte MIC and a 2-byte length field).
//
// Frames are in the driver's frame layout: a 16-bit length word, then the
// 802.11 header in its four-address form (frame control at 2, duration at 4,
// address 1 at 6, address 2 at 12, address 3 at 18, sequence control at 24,
// address 4 at 26) and the body from offset 32, which starts with the 8-byte
// CCMP header (PN0, PN1, reserved, key id, PN2, PN3, PN4, PN5).

constexpr uint32_t CCMP_FRAME_BODY_OFFSET = 32;
constexpr uint32_t CCMP_HEADER_LENGTH = 8;
constexpr uint32_t CCMP_MIC_LENGTH = 8;

// Builds B0 {0x59, priority, A2, PN5..PN0, payload length (big-endian)}, the
// AAD as two 16-byte blocks starting with its 2-byte big-endian length (frame
// control & 0xC78F, A1, A2, A3, sequence control & 0x000F, A4 when both DS bits
// are set, the TID as a 2-byte QoS control for QoS data frames; 22 to 30
// bytes, zero padded) and A0 {0x01, priority, A2, PN5..PN0, 0, 0}.
// The priority is the frame's TID (0 for a non-QoS frame); it fills both the
// nonce and the AAD's QoS control, so the QoS field's place in the frame does
// not matter here. Only its low four bits are used.
void CcmpBuildNonceAad(const uint8_t* frame, uint8_t b0[16], uint8_t aad1[16], uint8_t aad2[16],
                       uint8_t a0[16], uint16_t payloadLength, uint8_t priority);

// CBC-MAC over B0, the two AAD blocks and the payload (last block zero padded),
// encrypted with the counter block A0. The first 8 bytes are the CCMP MIC.
void AesCcmCbcMac(const uint8_t b0[16], const uint8_t aad1[16], const uint8_t aad2[16],
                  const uint8_t a0[16], const uint8_t* payload, uint8_t output[16],
                  uint32_t payloadLength, const AesSchedule* schedule);

// Counter mode with the counter block's last two bytes set to 1, 2, ... (the
// block itself is not changed). Encrypts and decrypts alike. output may equal
// input or lie before it (decryption writes the plaintext over the CCMP
// header). Lengths beyond 65,535 blocks would wrap the counter; no frame is
// near that.
void AesCcmCtrCrypt(const uint8_t counter[16], const uint8_t* input, uint8_t* output,
                    uint32_t length, const AesSchedule* schedule);

// ---------------------------------------------------------------------------
// WEP. The buffer starts with the 4-byte IV field (3 IV bytes, most
// significant first, then the key-id byte with the key index in bits 6-7).

constexpr uint32_t WEP_IV_FIELD_LENGTH = 4;
constexpr uint32_t WEP_ICV_LENGTH = 4;
constexpr uint32_t WEP_MAX_KEY = 13;

constexpr uint32_t WEP_SUCCESS = 1;
constexpr uint32_t WEP_REFUSED = 2;
constexpr uint32_t WEP_ICV_MISMATCH = 3;

// frame holds 4 + payloadLength + 4 bytes with the payload at offset 4.
// Writes the IV field, encrypts the payload with RC4(IV || key) and appends
// the encrypted CRC-32 ICV. WEP_SUCCESS, or WEP_REFUSED (nothing written) for
// an empty payload, a key index above 3, an empty key or a key longer than 13.
uint32_t WepEncapsulate(uint32_t iv, uint32_t keyIndex, const uint8_t* key, uint32_t keyLength,
                        uint8_t* frame, uint32_t payloadLength);

// frameLength counts the IV field, the payload and the ICV. Decrypts the
// payload and ICV and writes them over the buffer from its first byte (the
// plaintext, then the decrypted ICV). WEP_SUCCESS when the ICV matches the
// plaintext, else WEP_ICV_MISMATCH; also WEP_ICV_MISMATCH, with nothing
// written, for a frame of 7 bytes or less, an empty key or a key longer than
// 13. The plaintext is written even when the ICV does not match: stored key
// blobs without an ICV are unscrambled this way.
uint32_t WepDecapsulate(const uint8_t* key, uint32_t keyLength, uint8_t* frame,
                        uint32_t frameLength);
