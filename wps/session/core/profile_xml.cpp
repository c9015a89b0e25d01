/*
 * Turns wireless settings into the text of a WLAN profile. buildProfileXml maps the numeric
 * authentication and cipher to schema words, settles how the SSID is written, and then appends the
 * elements in order, with a key section that depends on the cipher. The text grows in a local
 * string and reaches the caller in the last step, so a failure at any point leaves the caller's
 * string empty.
 */
#include "profile_xml.h"

namespace zv::pairwell {

namespace {

const char* authName(uint32_t a) {
  switch (a) {
    case 1: return "open";
    case 2: return "shared";
    case 3: return "WPA";
    case 4: return "WPAPSK";
    case 6: return "WPA2";
    case 7: return "WPA2PSK";
    default: return nullptr;
  }
}

// A null result means the number has no schema word, and buildProfileXml then refuses the whole
// profile.
const char* cipherName(uint32_t c) {
  switch (c) {
    case 0: return "none";
    case 2: return "TKIP";
    case 4: return "AES";
    case 257: return "WEP";
    default: return nullptr;
  }
}

std::string upperHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Printable ASCII only: anything else cannot be told apart safely in a name.
bool plainText(const std::string& s) {
  for (unsigned char ch : s)
    if (ch < 0x20 || ch > 0x7E) return false;
  return !s.empty();
}

}  // namespace

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped a second
// time.
std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += ch;
    }
  }
  return out;
}

bool buildProfileXml(const ProfileSettings& s, const ProtectFn& protect, std::string& xml) {
  xml.clear();
  const char* auth = authName(s.authentication);
  const char* cipher = cipherName(s.cipher);
  if (!auth || !cipher || s.ssid.size() > 32) return false;
  const bool plain = plainText(s.ssid);
  const std::string hexSsid = upperHex(reinterpret_cast<const uint8_t*>(s.ssid.data()), s.ssid.size());
  // The profile name takes the same form as the SSID: the bytes 0x61 0x01 are not plain text and
  // become 6101 in both places. An empty SSID counts as not plain too.
  const std::string name = plain ? xmlEscape(s.ssid) : hexSsid;

  std::string x = "<?xml version=\"1.0\" ?>\r\n";
  x += "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\r\n";
  x += "\t<name>" + name + "</name>\r\n";
  x += "\t<SSIDConfig>\r\n\t\t<SSID>\r\n";
  if (plain)
    x += "\t\t\t<name>" + name + "</name>\r\n";
  else
    x += "\t\t\t<hex>" + hexSsid + "</hex>\r\n";
  x += "\t\t</SSID>\r\n\t\t<nonBroadcast>true</nonBroadcast>\r\n\t</SSIDConfig>\r\n";
  x += s.bssType == 2 ? "\t<connectionType>IBSS</connectionType>\r\n" : "\t<connectionType>ESS</connectionType>\r\n";
  x += "\t<connectionMode>manual</connectionMode>\r\n";
  x += "\t<MSM>\r\n\t\t<security>\r\n\t\t\t<authEncryption>\r\n";
  x += std::string("\t\t\t\t<authentication>") + auth + "</authentication>\r\n";
  x += std::string("\t\t\t\t<encryption>") + cipher + "</encryption>\r\n";
  x += "\t\t\t\t<useOneX>false</useOneX>\r\n\t\t\t</authEncryption>\r\n";

  if (s.cipher == 257) {
    // Settings count WEP keys from 1 while the profile counts from 0, so key 4 is written as 3; an
    // index of 0 would wrap around in that subtraction.
    if (s.keyIndex < 1 || s.keyIndex > 4 || s.key.empty()) return false;
    x += "\t\t\t<sharedKey>\r\n\t\t\t\t<keyType>networkKey</keyType>\r\n";
    x += "\t\t\t\t<protected>false</protected>\r\n";
    x += "\t\t\t\t<keyMaterial>" + xmlEscape(s.key) + "</keyMaterial>\r\n\t\t\t</sharedKey>\r\n";
    x += "\t\t\t<keyIndex>" + std::to_string(s.keyIndex - 1) + "</keyIndex>\r\n";
  } else if (s.cipher == 2 || s.cipher == 4) {
    x += "\t\t\t<sharedKey>\r\n";
    // Length alone tells the two kinds of key apart: up to 63 characters is a passphrase and goes
    // through protect, 64 or more is written as a network key.
    if (s.key.size() < 64) {
      std::vector<uint8_t> plainKey(s.key.begin(), s.key.end());
      // The terminating zero is sealed together with the passphrase.
      plainKey.push_back(0);
      std::vector<uint8_t> sealed;
      const bool ok = protect && protect(plainKey, sealed);
      // The plain copy is overwritten before the result is looked at, so the failure path clears
      // it as well.
      for (auto& b : plainKey) b = 0;
      if (!ok) return false;
      x += "\t\t\t\t<keyType>passPhrase</keyType>\r\n\t\t\t\t<protected>true</protected>\r\n";
      x += "\t\t\t\t<keyMaterial>" + upperHex(sealed.data(), sealed.size()) + "</keyMaterial>\r\n";
    } else {
      x += "\t\t\t\t<keyType>networkKey</keyType>\r\n\t\t\t\t<protected>false</protected>\r\n";
      x += "\t\t\t\t<keyMaterial>" + xmlEscape(s.key) + "</keyMaterial>\r\n";
    }
    x += "\t\t\t</sharedKey>\r\n";
  }
  x += "\t\t</security>\r\n\t</MSM>\r\n</WLANProfile>\r\n";
  xml = std::move(x);
  return true;
}

}  // namespace zv::pairwell
