// The Native Wifi list layouts that the outside WLAN library fills: the
// available-network list and the BSS list, read by byte offset so that a
// count or an element offset from the library is checked before use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zv::pairwell::wlan {

constexpr size_t kNetworkListBytes = 0x27C000;
constexpr size_t kBssListBytes = 0x170000;

// Available-network list: count at 0, entries from 8.
constexpr size_t kNetListCount = 0, kNetListFirst = 8, kNetEntry = 628;
constexpr size_t kNetSsid = 512;  // DOT11_SSID: 32-bit length, 32 bytes
constexpr size_t kNetBssType = 548, kNetQuality = 604, kNetSecurity = 608, kNetAuth = 612, kNetCipher = 616,
                 kNetFlags = 620;
constexpr uint32_t kNetFlagHasProfile = 0x2;

// BSS list: count at 4, entries from 8.
constexpr size_t kBssListCount = 4, kBssListFirst = 8, kBssEntry = 360;
constexpr size_t kBssSsid = 0, kBssBssid = 40, kBssPhyType = 52, kBssCentreFreq = 92, kBssIeOffset = 352,
                 kBssIeSize = 356;

constexpr size_t kDot11SsidBytes = 36;
constexpr uint32_t kPhyOfdm = 4, kPhyErp = 6;

inline uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The number of whole entries the buffer holds, at most the stated count.
inline uint32_t entriesThatFit(uint32_t stated, size_t bufLen, size_t first, size_t entry) {
  if (bufLen < first) return 0;
  size_t fit = (bufLen - first) / entry;
  return stated < fit ? stated : uint32_t(fit);
}

}  // namespace zv::pairwell::wlan

#include <string>
#include <vector>

namespace zv::pairwell::wlan {

// One access point as a WLAN library reports it: the makers of the two
// lists (the outside library's stand-in and the tests) share these.
struct AccessPoint {
  std::string ssid;  // up to 32 bytes
  uint8_t bssid[6] = {};
  uint32_t quality = 50;
  uint32_t phyType = kPhyErp;
  uint32_t centreKHz = 2437000;
  uint32_t bssType = 1;
  uint32_t securityEnabled = 0;
  uint32_t authAlgorithm = 1;
  uint32_t cipherAlgorithm = 0;
  bool hasProfile = false;
  std::vector<uint8_t> ies;
};

// The 36-byte DOT11_SSID of a text.
void dot11Ssid(const std::string& ssid, uint8_t out[kDot11SsidBytes]);
// The available-network list: one entry per SSID, BSS type and security (the
// best quality of its access points). Returns false when it does not fit.
bool fillNetworkList(const std::vector<AccessPoint>& aps, uint8_t* buf, size_t cap);
// The BSS list of one network: entries, then their elements after them.
bool fillBssList(const std::vector<AccessPoint>& aps, const uint8_t* dot11, uint32_t bssType, uint32_t security,
                 uint8_t* buf, size_t cap);

}  // namespace zv::pairwell::wlan
