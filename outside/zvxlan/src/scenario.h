// What the stand-in WLAN library plays: the adapter, the access points in
// range with their WPS elements and registrars, and failures per call.
// Text format: "[section]" lines, "key = value" lines, "#" or ";" comments;
// [ap] repeats. See README.md.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/wlan_lists.h"

namespace zvxlan {

struct Registrar {
  std::string kind = "pbc";  // pbc, pin, silent, none
  std::string pin = "12345670";
  std::string ssid;  // the credential it hands out (default: the AP's SSID)
  uint8_t auth = 0x20, encr = 0x08;
  std::string key = "stand-in passphrase";
};

struct AccessPoint {
  zv::pairwell::wlan::AccessPoint radio;
  std::string wps = "pbc";  // element: pbc, pin, idle, none
  Registrar registrar;
};

struct Failure {
  int code = 0;
  int times = -1;  // -1: every call
};

struct Scenario {
  std::string description = "*";  // "*": any adapter
  uint8_t mac[6] = {0x02, 0x0D, 0x88, 0x1A, 0x2B, 0x3C};
  std::vector<AccessPoint> aps;
  std::map<std::string, Failure> failures;
};

// The WPS element an access point shows for a kind (pbc, pin, idle, none).
std::vector<uint8_t> wpsElementFor(const std::string& kind);
// Parses the text; false with a message naming the line when it is malformed.
bool parseScenario(const std::string& text, Scenario& out, std::string& error);

}  // namespace zvxlan
