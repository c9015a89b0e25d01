// The key-permutation mode (CKIP): RC4 with the CRC-32 ICV under an optional
// per-frame permuted key, and an optional 32-bit MIC built as MMH over
// AES-128 counter-mode coefficients. Frames are in the device frame layout of
// staprotect.h (a 16-bit length word, the four-address header, the body from
// offset 32); the IV field sits at 32 and the encrypted part from 36.
#pragma once

#include <cstdint>

#include "crypto.h"

namespace sta {

struct StaContext;

constexpr uint8_t kCkipModeKp = 0x10;  // per-frame key permutation
constexpr uint8_t kCkipModeMic = 0x08; // the MMH MIC in the CKIP data header
constexpr uint32_t kCkipHeader = 18;   // SNAP 8, MIC 4, sequence 4, ethertype 2

// The SNAP bytes that open a CKIP data header.
extern const uint8_t kCkipSnap[8];

// The per-frame RC4 key: the IV's three bytes, then 13 bytes of the mixed
// key. `direction` is the frame's distribution-system bits (1 towards the
// access point).
void CkipPermuteKey(uint8_t out[16], const uint8_t key[16], uint8_t direction, const uint8_t iv[3]);

// One MIC computation: the message arrives in pieces of any size.
struct CkipMicState {
    AesTableSchedule aes;
    uint8_t block[16]; // coefficient block of the current group of four words
    uint64_t sum;
    uint32_t count; // bytes taken
    uint32_t word;  // partial big-endian word
};
void CkipMicInit(CkipMicState* m, const uint8_t key[16]);
void CkipMicUpdate(CkipMicState* m, const uint8_t* data, uint32_t count);
// Completes a partial last word with zero bytes and answers the MIC; the
// working record is wiped.
uint32_t CkipMicFinal(CkipMicState* m);
// The reduction of the 64-bit MMH sum modulo 2^32 + 15, taken modulo 2^32.
uint32_t CkipMmhReduce(uint64_t sum);
// The MIC of a CKIP data header and its payload (`bodyLength` >= 18 bytes at
// `body`) between two addresses.
uint32_t CkipMic(const uint8_t key[16], const uint8_t destination[6], const uint8_t source[6], const uint8_t* body,
                 uint32_t bodyLength);

// The mode announced by element 133 among `length` bytes of elements (the
// first such element of 28 bytes or more: its byte 10 & 0x18). Every element
// is bounded by the bytes given. A seam for the fuzz targets.
uint8_t CkipModeFromElements(const uint8_t* elements, uint32_t length);
// The mode from an association-response frame of `length` bytes (elements
// from offset 38).
void CkipModeFromAssocResponse(StaContext* ctx, const uint8_t* frame, uint32_t length);

// Transmit: writes the transmit slot's sequence counter into the CKIP data
// header at `bodyPos` (then raises the counter by 2) and the MIC over
// address 3, address 2 and the body. False (nothing written) for an invalid
// slot, a body shorter than the header or one that is not a CKIP data header.
bool CkipComputeTxMic(StaContext* ctx, uint8_t* frame, uint32_t bodyPos, uint32_t bodyLength, uint32_t keyIndex);
// Encrypts the frame of *length bytes (payload from 36) under the transmit
// slot with the next WEP IV and appends the ICV (*length + 4). The RC4 key is
// the permuted key (by the frame's DS bits) with key permutation, else the
// IV and the slot key's first 13 bytes. False (nothing changed) for a frame
// without payload or an invalid transmit slot.
bool CkipEncapFrame(StaContext* ctx, uint8_t* frame, uint32_t* length);
// Decrypts in place behind the IV under `key` (permuted by the frame's DS
// bits when the mode has key permutation, else behind the IV as in
// CkipEncapFrame); length - 4, or -1 for a frame too
// short to hold an IV and ICV or a wrong ICV.
int32_t CkipDecapFrame(const StaContext* ctx, const uint8_t key[16], uint8_t* frame, uint32_t length);
// Checks the MIC of a received body at `bodyPos` of `bodyLength` bytes
// (address 1 the destination, address 3 the source). A body that does not
// open with the CKIP SNAP bytes passes unchanged; a CKIP body that is too
// short or whose MIC differs answers -1.
int32_t CkipVerifyRxMic(const uint8_t key[16], const uint8_t* frame, uint32_t bodyPos, uint32_t bodyLength);

} // namespace sta
