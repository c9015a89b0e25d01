#include "credential.h"

#include <algorithm>
#include <cstring>

namespace zv::pairwell {

void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

namespace {

uint8_t encryptionOf(uint8_t types) {
  if (types & 0x08) return 3;  // AES wins over TKIP
  if (types & 0x04) return 2;
  if (types & 0x02) return 1;
  return 0;
}

// Mixed WPA-PSK and WPA2-PSK networks are common: the stronger one wins
// instead of leaving the record at "open".
uint8_t authenticationOf(uint8_t types) {
  if (types & 0x20) return 3;
  if (types & 0x02) return 2;
  return 0;
}

}  // namespace

void credentialFromBlock(const wsc::ZVX_MULTIPLE_CREDENTIALS& block, WPSCredential& out) {
  wipe(&out, sizeof out);
  const uint32_t count = std::min<uint32_t>(block.count, wsc::kMaxCredentials);
  for (uint32_t i = 0; i < count; ++i) {
    const wsc::ZVX_CREDENTIAL& c = block.cred[i];
    wipe(&out, sizeof out);
    std::memcpy(out.ssid, c.ssid, sizeof c.ssid);
    out.keyIndex = c.keyIndex;
    const size_t keyLen = std::min<size_t>(c.keyLen, sizeof c.key);
    std::memcpy(out.networkKey, c.key, keyLen);
    std::memcpy(out.bssid, c.mac, 6);
    if (keyLen == 0) continue;  // an open network whatever the types say
    out.encryption = encryptionOf(c.encrType[1]);
    out.authentication = authenticationOf(c.authType[1]);
  }
}

}  // namespace zv::pairwell
