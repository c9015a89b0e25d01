// TKIP as the simulated peers and the firmware model do it (key mixing,
// Michael, RC4 with the CRC-32 ICV from OpenSSL's legacy provider), written
// apart from the driver's code so that it judges the driver's frames.
#pragma once

#include "wpacrypto.h"

namespace zvwpa {

// One S-box step of the TKIP key mixing (the 16-bit substitution).
uint16_t TkipSboxMix(uint16_t v);
// The 16-byte RC4 key of one frame: temporal key, transmitter address and
// the 48-bit TSC.
Bytes TkipFrameKey(const Bytes& tk, const Mac& transmitter, uint64_t tsc);
// Michael over destination, source, priority and the MSDU data.
Bytes MichaelOf(const Bytes& key, const Mac& destination, const Mac& source, uint8_t priority, const uint8_t* data,
                size_t length);
// An over-the-air frame (header of `headerLength`, then the MSDU data, with
// its Michael MIC already appended) protected with TKIP: IV/ExtIV, RC4, ICV.
Bytes TkipProtect(const Bytes& tk, const Bytes& frame, size_t headerLength, uint64_t tsc, uint8_t keyIndex);
// Back: the plaintext after the header (the Michael MIC still at its end);
// false for a short frame, no ExtIV or an ICV mismatch.
bool TkipUnprotect(const Bytes& tk, const Bytes& frame, size_t headerLength, Bytes* plain, uint64_t* tsc);

} // namespace zvwpa
