// WEP as the simulated hardware and peers do it: RC4 keyed with IV || key,
// CRC-32 ICV. Written here so that the firmware model and the scripted peers
// check the driver's frames independently of the driver's own code.
#pragma once

#include <string>

#include "frame80211.h"

namespace zvair {

void Rc4(const Bytes& key, const uint8_t* in, uint8_t* out, size_t n);
// IV (3 bytes and the key-index byte) followed by the encrypted data and ICV.
Bytes WepEncrypt(const Bytes& key, uint8_t keyIndex, uint32_t iv, const uint8_t* data, size_t n);
// Answers false when the body is too short or the ICV does not match.
bool WepDecrypt(const Bytes& key, const uint8_t* ivAndData, size_t n, Bytes* plain);

// A secret as an access point's registry keeps it: IV, key index byte, then
// the secret under RC4(IV || the stored-key secret).
Bytes StoredKey(const std::string& secret, const Bytes& iv = {0x5A, 0x17, 0x03},
                const std::string& storedKeySecret = "QRB47");

} // namespace zvair
