// The temporary WLAN profile that opens an association for the WPS exchange,
// in the published WLAN profile schema (version 1).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zv::pairwell {

struct ProfileSettings {
  std::string ssid;             // raw bytes, up to 32
  uint32_t bssType = 1;         // 1 infrastructure, 2 independent
  uint32_t authentication = 1;  // 1 open, 2 shared, 3 WPA, 4 WPAPSK, 6 WPA2, 7 WPA2PSK
  uint32_t cipher = 0;          // 0 none, 2 TKIP, 4 AES, 257 WEP
  std::string key;              // passphrase, 64-digit key or WEP key
  uint32_t keyIndex = 1;        // WEP key 1..4
};

// Protects bytes with the system's data protection; false on failure.
using ProtectFn = std::function<bool(const std::vector<uint8_t>& plain, std::vector<uint8_t>& sealed)>;

// The profile text; false when a setting has no form in the schema or the
// key could not be protected. Names are escaped; an SSID that is not plain
// printable text goes in its hexadecimal form.
bool buildProfileXml(const ProfileSettings& s, const ProtectFn& protect, std::string& xml);

// Text with the five XML special characters escaped.
std::string xmlEscape(const std::string& s);

}  // namespace zv::pairwell
