// The station's per-frame protection: WEP, TKIP with its Michael MIC, and
// CCMP over the table AES. Frames are in the device frame layout (a 16-bit
// length word, the four-address header, the body from offset 32); lengths
// count from the start of that buffer. The routines work in place on one
// buffer and take their key material as arguments; the key tables choose it.
#pragma once

#include <cstdint>

namespace sta {

constexpr uint32_t kProtBody = 32;      // first body byte (IV, CCMP header)
constexpr uint32_t kProtPayload = 40;   // TKIP and CCMP payload
constexpr uint32_t kWepPayload = 36;
constexpr uint32_t kTkipMinFrame = kProtPayload + 8 + 4; // IV/ExtIV, Michael MIC, ICV
// A fragment before the last carries no Michael; the last may carry only part of it.
constexpr uint32_t kTkipMinFragment = kProtPayload + 4;
constexpr uint32_t kCcmpMinFrame = kProtPayload + 8;     // CCMP header, MIC
constexpr uint32_t kWepMinFrame = kWepPayload + 4;       // IV, ICV

// Decapsulation verdicts shared with the receive path.
enum : uint32_t { kVerdictAes = 0, kVerdictWep = 1, kVerdictTkip = 2, kVerdictDrop = 7, kVerdictClear = 8 };

// A 48-bit TKIP sequence counter or CCMP packet number: the low 16 bits and
// the high 32 bits.
struct SeqCounter {
    uint16_t low;
    uint32_t high;
};
inline uint64_t SeqValue(const SeqCounter& c) { return static_cast<uint64_t>(c.high) << 16 | c.low; }
inline SeqCounter SeqFrom(uint64_t v) { return {static_cast<uint16_t>(v), static_cast<uint32_t>(v >> 16)}; }
// One step up; answers true when the TKIP phase-1 key must be computed
// anew (the counter was zero or its low word wrapped).
bool TscAdvance(SeqCounter* counter);

// --- WEP (keys of 1 to 13 bytes) ---
// The payload of `payloadLength` bytes at offset 36 is encrypted in place,
// the IV field written at 32 (IV counter bits 16-23, 8-15, 0-7, key index in
// bits 6-7) and the encrypted ICV appended. False (nothing written) for an
// empty payload, a key index above 3 or a key of another length.
bool WepEncryptFrame(uint8_t* frame, uint32_t payloadLength, uint32_t ivCounter, uint8_t keyIndex,
                     const uint8_t* key, uint32_t keyLength);
// `count` bytes from the IV field to the end: the plaintext is written over
// the IV field (4 bytes earlier). Answers count - 8, or -1 for a count of 7
// or less, a key of another length or an ICV mismatch.
int32_t WepDecryptFrame(uint8_t* ivField, uint32_t count, const uint8_t* key, uint32_t keyLength);

// --- RC4 with the CRC-32 ICV, keyed by TKIP's per-frame key ---
void Rc4IcvEncrypt(uint8_t* data, uint32_t length, const uint8_t key[16]);
// Reads `length` bytes (ICV included) at `data`, writes the plaintext at
// `out` (which may lie before `data`); length - 4, or -1 for 7 bytes or
// less or an ICV mismatch.
int32_t Rc4IcvDecrypt(const uint8_t* data, uint8_t* out, uint32_t length, const uint8_t key[16]);

// --- TKIP key mixing ---
// The 16-bit S-box substitution of TKIP's key mixing, also used by the
// key-permutation mode.
uint16_t TkipSboxMix(uint16_t v);
void TkipPhase1Mix(const uint8_t tk[16], const uint8_t ta[6], uint32_t iv32, uint16_t ttak[5]);
void TkipPhase2Mix(const uint8_t tk[16], const uint16_t ttak[5], uint16_t iv16, uint8_t rc4Key[16]);

// --- Michael ---
struct MichaelState {
    uint32_t l, r;
    uint32_t word;
    uint32_t fill;
};
void MichaelInit(MichaelState* m, const uint8_t key[8]);
void MichaelUpdate(MichaelState* m, const uint8_t* data, uint32_t length);
// Adds the padding (0x5A, then zeros up to a multiple of 4, at least four)
// and writes the MIC (L then R, little-endian).
void MichaelFinal(MichaelState* m, uint8_t mic[8]);
// With both addresses, the 16-byte block destination, source, priority,
// 0, 0, 0 first; then the prefix and the data.
void MichaelMic(const uint8_t* prefix, uint32_t prefixLength, const uint8_t* data, uint32_t dataLength,
                const uint8_t* destination, const uint8_t* source, uint8_t priority, const uint8_t key[8],
                uint8_t mic[8]);

// --- TKIP frames ---
struct TkipTxKey {
    uint8_t tk[16];
    uint8_t ownAddress[6];
    SeqCounter tsc;
    uint16_t ttak[5]; // phase 1 of the counter's high word below
    uint32_t ttakHigh;
    uint8_t ttakValid;
};
// The payload (its Michael MIC already at the end) lies from offset 40 to
// `*length`: the counter advances, the IV and ExtIV are written at 32-39,
// the payload is encrypted and the ICV appended (length + 4). False
// (nothing changed) for a frame without payload.
bool TkipEncapFrame(uint8_t* frame, uint16_t* length, uint8_t keyIndex, TkipTxKey* key);
// The key index and the 48-bit TSC of a received TKIP frame; false when it
// is too short to hold IV, MIC and ICV or the ExtIV bit is clear.
bool TkipFrameHeader(const uint8_t* frame, uint32_t length, uint8_t* keyIndex, uint64_t* tsc);
// Decrypts with the temporal key and the transmitter (address 2): the
// plaintext moves to offset 32, `*length` loses 12 (the Michael MIC stays
// at the end for the caller's check). kVerdictTkip or kVerdictDrop. The
// caller's replay counter is left alone: it moves only once Michael agreed.
uint32_t TkipDecapFrame(uint8_t* frame, uint16_t* length, const uint8_t tk[16]);

// --- CCMP ---
// The CCMP header at 32-39 for a packet number and key index (also what the
// station writes when the device computes the MIC).
void CcmpWriteHeader(uint8_t* frame, uint64_t pn, uint8_t keyIndex);
bool CcmpFrameHeader(const uint8_t* frame, uint32_t length, uint8_t* keyIndex, uint64_t* pn);
// Payload from 40 to `*length`: header written, payload encrypted, MIC
// appended (length + 8). False for a frame without payload or a payload of
// 65,280 bytes or more. `priority` is the TID of a QoS frame, else 0.
bool CcmpEncrypt(uint8_t* frame, uint16_t* length, uint8_t keyIndex, const uint8_t tk[16], uint64_t pn,
                 uint8_t priority);
// Decrypts the payload to offset 32 and checks the MIC: 0, or 24 for a MIC
// mismatch (the buffer then holds garbage) or a frame too short.
uint32_t CcmpDecrypt(uint8_t* frame, uint16_t* length, const uint8_t tk[16], uint8_t priority);

} // namespace sta
