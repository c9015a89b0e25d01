// The record that Pairwell and its caller exchange, and how the protocol
// library's credential block becomes one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wsc/records.h"

namespace zv::pairwell {

#pragma pack(push, 1)
struct WPSCredential {
  char ssid[33];
  uint8_t bssid[6];
  uint8_t reserved1[6];
  char wepKey[59];
  char networkKey[65];
  uint8_t reserved2[3];
  uint32_t keyIndex;
  uint8_t reserved3[4];
  uint8_t authentication;  // 0 open or shared, 2 WPA-PSK, 3 WPA2-PSK
  uint8_t encryption;      // 0 none, 1 WEP, 2 TKIP, 3 AES
  char pin[9];
  uint8_t reserved4;
};
#pragma pack(pop)

static_assert(sizeof(WPSCredential) == 192);
static_assert(offsetof(WPSCredential, bssid) == 33);
static_assert(offsetof(WPSCredential, wepKey) == 45);
static_assert(offsetof(WPSCredential, networkKey) == 104);
static_assert(offsetof(WPSCredential, keyIndex) == 172);
static_assert(offsetof(WPSCredential, authentication) == 180);
static_assert(offsetof(WPSCredential, encryption) == 181);
static_assert(offsetof(WPSCredential, pin) == 182);

// Fills `out` (cleared first) from the block. The last credential wins whole:
// nothing of an earlier one stays behind. Counts beyond the block and key
// lengths beyond the field are clamped, texts always terminated.
void credentialFromBlock(const wsc::ZVX_MULTIPLE_CREDENTIALS& block, WPSCredential& out);

// Clears memory in a way the compiler keeps.
void wipe(void* p, size_t n);

}  // namespace zv::pairwell
