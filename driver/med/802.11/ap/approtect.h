// The access point's TKIP pieces: key mixing, RC4 with the ICV, Michael and
// the TKIP frame transforms. They are the station's routines under the
// access point's interface (status codes, packet-number records); frames
// are in the device layout (IV at 32-39, payload from 40).
#pragma once

#include <cstddef>
#include <cstdint>

#include "staprotect.h"

struct ApStation;
struct OsTxDesc;

// A TKIP sequence counter or CCMP packet number: low 16 bits, high 32.
using ApPnRecord = sta::SeqCounter;
uint64_t ApPnToNumber(const ApPnRecord& record);
void ApPnFromNumber(ApPnRecord* record, uint64_t value);
// The next packet number after `record`, wrapping to 0 after 2^48 - 1.
void ApPnAdvance(ApPnRecord* record);

// 1, or 5 for a missing argument.
uint32_t ApTkipPhase1(const uint8_t* tk, const uint8_t* transmitter, const ApPnRecord* pn, uint16_t* phase1);
// 1, or 6 for a missing argument.
uint32_t ApTkipPhase2(const uint8_t* tk, const ApPnRecord* pn, const uint16_t* phase1, uint8_t* rc4Key);
// The ICV is appended and the data with it encrypted: 1, or 8 for a
// missing argument or an empty buffer.
uint32_t ApRc4IcvEncrypt(uint8_t* data, uint32_t length, const uint8_t* rc4Key);
// `length` counts the ICV; the plaintext is written 8 bytes before `data`
// (over the IV). 1 when the ICV matches, 7 on a mismatch or a length of 7
// or less.
uint32_t ApRc4IcvDecrypt(uint8_t* data, uint32_t length, const uint8_t* rc4Key);

// Michael over `data` with the header block destination, source, priority.
// 1, or 11 for missing data, key or output.
uint32_t ApMichaelMic(const uint8_t* data, uint32_t length, const uint8_t* destination, const uint8_t* source,
                      uint8_t priority, const uint8_t* key, uint8_t* mic);
// The streaming form: L, R and the partial word carried between calls.
using ApMichaelState = sta::MichaelState;
void ApMichaelBlock(const uint8_t* data, uint32_t length, ApMichaelState* state);

// Protects a data frame whose payload lies from 40 to `*length`: unless the
// descriptor is a fragment (its frame's MIC went on the chain before it was
// split), the Michael MIC (destination address 1, source address 3,
// priority 0) is appended; then the IV for `pn` and RC4 with the ICV. The
// caller advances the packet number. False (frame unchanged) for a frame
// without payload.
bool ApTkipEncap(const ApPnRecord& pn, const uint8_t tk[16], const uint8_t txMicKey[8], uint8_t keyIndex,
                 uint8_t* frame, uint16_t* length, const OsTxDesc* desc);
// Decrypts a received TKIP frame with the station's temporal key: the
// plaintext moves to offset 32 and the length loses 12 (IV and ICV; the
// Michael MIC stays for the caller). 1, or 7 (drop) for a frame shorter than
// 52 bytes or a wrong ICV. Replay counters and Michael are the caller's.
uint32_t ApTkipDecap(const ApStation* sta, uint8_t* frame, uint32_t* length);
