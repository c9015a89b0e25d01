// The key hierarchy and EAPOL-Key protection of WPA and WPA2 with a
// pre-shared key, computed with OpenSSL: the supplicant and authenticator
// stand-ins judge the driver with code that shares nothing with it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zvwpa {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// The 32-byte PSK of a passphrase (8 to 63 characters) and an SSID; empty
// when either is out of range.
Bytes PskFromPassphrase(const std::string& passphrase, const Bytes& ssid);

// The PRF of IEEE 802.11i (HMAC-SHA1, label, zero byte, data, counter).
Bytes Prf(const Bytes& key, const std::string& label, const Bytes& data, size_t length);

// The pairwise transient key split into its parts. For TKIP `tk` holds the
// temporal key followed by the authenticator's and the supplicant's transmit
// MIC keys (32 bytes, as the key OIDs carry it); for CCMP the 16-byte key.
struct Ptk {
    Bytes kck, kek, tk;
};
Ptk DerivePtk(const Bytes& pmk, const Mac& aa, const Mac& spa, const Bytes& anonce, const Bytes& snonce, bool tkip);

// The 16-byte MIC of an EAPOL frame (MIC field zeroed by the caller):
// key descriptor version 1 HMAC-MD5, version 2 HMAC-SHA1 truncated.
Bytes EapolMic(int version, const Bytes& kck, const Bytes& eapol);

// AES key wrap (RFC 3394) with the KEK; unwrap answers false when the
// integrity check fails or the length is not a multiple of 8 (at least 16).
Bytes AesWrap(const Bytes& kek, const Bytes& plain);
bool AesUnwrap(const Bytes& kek, const Bytes& wrapped, Bytes* plain);

// The RC4 protection of WPA key data: key = key IV || KEK, the first 256
// bytes of the key stream dropped. Its own inverse.
Bytes Rc4KeyData(const Bytes& keyIv, const Bytes& kek, const Bytes& data);
// RC4 with a key, the first `skip` bytes of the key stream dropped.
Bytes Rc4(const Bytes& key, const Bytes& data, size_t skip);
// CRC-32 of IEEE 802.3 (the WEP and TKIP ICV).
uint32_t Crc32(const uint8_t* data, size_t length);

// Deterministic pseudo-random bytes (SHA-256 of a seed, a label and a
// counter): runs on the virtual clock repeat byte for byte.
Bytes SeededBytes(const std::string& seed, uint64_t counter, size_t length);

bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n);

} // namespace zvwpa
