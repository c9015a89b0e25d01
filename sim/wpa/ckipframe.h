// CKIP as the simulated peers and the firmware model do it: the per-frame
// key permutation, the MMH MIC over AES-128 counter-mode coefficients
// (OpenSSL), RC4 with the CRC-32 ICV. Written apart from the driver's code,
// so that it judges the driver's frames.
#pragma once

#include "wpacrypto.h"

namespace zvwpa {

constexpr uint8_t kCkipPermutation = 0x10;
constexpr uint8_t kCkipMic = 0x08;
constexpr size_t kCkipDataHeader = 18; // SNAP 8, MIC 4, sequence 4, ethertype 2
extern const uint8_t kCkipSnap[8];

// The 16-byte key of a 5 to 16-byte key: its bytes repeated from the first.
Bytes CkipKey16(const Bytes& key);
// The RC4 key of one frame: with key permutation the IV's three bytes and
// 13 bytes of the key mixed with the IV and the frame's distribution-system
// bits; without it the IV's three bytes and the key's first 13.
Bytes CkipFrameKey(const Bytes& key16, uint8_t mode, uint8_t direction, const uint8_t iv[3]);
// MMH of a message: big-endian words times the AES counter-mode
// coefficients, modulo 2^64, then 2^32 + 15, then 2^32.
uint32_t CkipMmh(const Bytes& key16, Bytes message);
// The MIC of a body that opens with the CKIP data header (`length` >= 18)
// between a destination and a source.
uint32_t CkipMicOf(const Bytes& key16, const Mac& destination, const Mac& source, const uint8_t* body, size_t length);
// An over-the-air frame (header of `headerLength`, then the plain body)
// protected: IV (3 bytes of `iv`, the key index in bits 6-7 of the fourth),
// RC4 over body and ICV. The Protected bit is set.
Bytes CkipProtect(const Bytes& key16, uint8_t mode, const Bytes& frame, size_t headerLength, uint32_t iv,
                  uint8_t keyIndex);
// Back: the plain body; false for a frame too short or a wrong ICV.
bool CkipUnprotect(const Bytes& key16, uint8_t mode, const Bytes& frame, size_t headerLength, Bytes* plain);

} // namespace zvwpa
