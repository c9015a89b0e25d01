/*
 * Builds the two Native Wifi list layouts in a caller's buffer from a set of access points.
 * fillNetworkList merges access points into networks, and fillBssList lists the members of one
 * such network with their information elements. Both clear the header first and write the count
 * last, so a list that does not fit keeps a count of 0.
 */
#include "wlan_lists.h"

#include <algorithm>

namespace zv::pairwell::wlan {

void dot11Ssid(const std::string& ssid, uint8_t out[kDot11SsidBytes]) {
  // The unused tail must be zero, because fillBssList compares all 36 bytes.
  std::memset(out, 0, kDot11SsidBytes);
  const size_t n = std::min<size_t>(ssid.size(), 32);
  wr32(out, uint32_t(n));
  std::memcpy(out + 4, ssid.data(), n);
}

bool fillNetworkList(const std::vector<AccessPoint>& aps, uint8_t* buf, size_t cap) {
  if (cap < kNetListFirst) return false;
  std::memset(buf, 0, kNetListFirst);
  uint32_t count = 0;
  for (size_t i = 0; i < aps.size(); ++i) {
    // The first access point of a network supplies authentication, cipher and profile flag, while
    // quality is the maximum: members at 40 and 70 yield one entry with 70.
    const AccessPoint& a = aps[i];
    bool seen = false;
    for (size_t k = 0; k < i && !seen; ++k)
      seen = aps[k].ssid == a.ssid && aps[k].bssType == a.bssType && aps[k].securityEnabled == a.securityEnabled;
    if (seen) continue;
    // Checked before the entry is written; a single entry needs 8 + 628 = 636 bytes.
    if (kNetListFirst + size_t(count + 1) * kNetEntry > cap) return false;
    uint8_t* e = buf + kNetListFirst + size_t(count) * kNetEntry;
    std::memset(e, 0, kNetEntry);
    uint32_t quality = 0;
    for (const AccessPoint& o : aps)
      if (o.ssid == a.ssid && o.bssType == a.bssType && o.securityEnabled == a.securityEnabled)
        quality = std::max(quality, o.quality);
    dot11Ssid(a.ssid, e + kNetSsid);
    wr32(e + kNetBssType, a.bssType);
    wr32(e + kNetQuality, quality);
    wr32(e + kNetSecurity, a.securityEnabled);
    wr32(e + kNetAuth, a.authAlgorithm);
    wr32(e + kNetCipher, a.cipherAlgorithm);
    wr32(e + kNetFlags, a.hasProfile ? kNetFlagHasProfile : 0);
    ++count;
  }
  wr32(buf + kNetListCount, count);
  return true;
}

bool fillBssList(const std::vector<AccessPoint>& aps, const uint8_t* dot11, uint32_t bssType, uint32_t security,
                 uint8_t* buf, size_t cap) {
  if (cap < kBssListFirst) return false;
  std::memset(buf, 0, kBssListFirst);
  std::vector<const AccessPoint*> mine;
  for (const AccessPoint& a : aps) {
    uint8_t s[kDot11SsidBytes];
    dot11Ssid(a.ssid, s);
    if (std::memcmp(s, dot11, kDot11SsidBytes) == 0 && a.bssType == bssType && a.securityEnabled == security)
      mine.push_back(&a);
  }
  // Elements start behind the last entry, so the matches must be known first. With two entries
  // they begin at 8 + 2 * 360 = 728.
  size_t ieAt = kBssListFirst + mine.size() * kBssEntry;
  if (ieAt > cap) return false;
  for (size_t i = 0; i < mine.size(); ++i) {
    const AccessPoint& a = *mine[i];
    const size_t at = kBssListFirst + i * kBssEntry;
    uint8_t* e = buf + at;
    std::memset(e, 0, kBssEntry);
    dot11Ssid(a.ssid, e + kBssSsid);
    std::memcpy(e + kBssBssid, a.bssid, 6);
    wr32(e + kBssPhyType, a.phyType);
    wr32(e + kBssCentreFreq, a.centreKHz);
    if (ieAt + a.ies.size() > cap) return false;
    if (!a.ies.empty()) std::memcpy(buf + ieAt, a.ies.data(), a.ies.size());
    // If the first entry has 30 element bytes, the second, at 368, stores 758 - 368 = 390.
    wr32(e + kBssIeOffset, uint32_t(ieAt - at));  // from the entry's start
    wr32(e + kBssIeSize, uint32_t(a.ies.size()));
    ieAt += a.ies.size();
  }
  wr32(buf + kBssListCount, uint32_t(mine.size()));
  return true;
}

}  // namespace zv::pairwell::wlan
