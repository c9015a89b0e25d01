/*
 * Turns the text of a scenario into the adapter, access points and failures it describes, and
 * builds the WPS element an access point announces. parseScenario reads line by line, with the
 * current section deciding how a key is understood, and hands values to small checkers that report
 * failure by returning false. The first bad line ends the parse with its number in the error text.
 * Defaults that depend on other keys are filled in after the last line.
 */
#include "scenario.h"

#include <cstdlib>
#include <sstream>

namespace zvxlan {

namespace {

// Dropping '\r' lets text with Windows line ends parse the same. A blank string gives "", before
// the end position is used.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool parseMac(const std::string& v, uint8_t out[6]) {
  unsigned b[6];
  char tail;
  // The extra %c catches trailing text: a seventh conversion makes the count differ from 6.
  // "00:11" stops at 2 and is refused too, and out is written only on success.
  if (std::sscanf(v.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) out[i] = uint8_t(b[i]);
  return true;
}

bool parseNumber(const std::string& v, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  // Base 0 accepts "0x10" as 16 but also reads "010" as octal 8. A number too large for long long
  // is clamped to its maximum, which lies above the limits used in this file.
  long long n = std::strtoll(v.c_str(), &end, 0);
  if (v.empty() || *end || n < lo || n > hi) return false;
  out = n;
  return true;
}

}  // namespace

std::vector<uint8_t> wpsElementFor(const std::string& kind) {
  if (kind == "none") return {};
  std::vector<uint8_t> b{221, 0, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0, 1, 0x10, 0x10, 0x44, 0, 1, 2};
  // Kinds other than "none", "pbc" and "pin" get just the base element, so callers must check the
  // name themselves.
  if (kind == "pbc" || kind == "pin") {
    b.insert(b.end(), {0x10, 0x41, 0, 1, 1});
    b.insert(b.end(), {0x10, 0x12, 0, 2, 0, uint8_t(kind == "pbc" ? 4 : 0)});
    b.insert(b.end(), {0x10, 0x53, 0, 2, 0, uint8_t(kind == "pbc" ? 0x80 : 0x08)});
  }
  // The length leaves out the two header bytes: 16 - 2 = 14 for the base element, 33 - 2 = 31 with
  // the three attributes added.
  b[1] = uint8_t(b.size() - 2);
  return b;
}

bool parseScenario(const std::string& text, Scenario& out, std::string& error) {
  // The reset comes first, so a failed parse loses the old contents and may leave out partly
  // filled.
  out = Scenario{};
  std::istringstream in(text);
  std::string line, section;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    line = trim(line);
    // A comment must have its own line; a '#' after a value becomes part of the value.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("unclosed section");
      section = line.substr(1, line.size() - 2);
      if (section == "ap") {
        // Every [ap] header starts another access point, and the keys below it go to the newest
        // one.
        out.aps.emplace_back();
        out.aps.back().radio.ies = wpsElementFor("pbc");
      } else if (section != "adapter" && section != "fail") {
        return fail("unknown section [" + section + "]");
      }
      continue;
    }
    // The split is at the first '=', so a value such as a key text may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    long long n = 0;
    if (section == "adapter") {
      if (key == "description") out.description = value;
      else if (key == "mac") { if (!parseMac(value, out.mac)) return fail("bad MAC address"); }
      else return fail("unknown key " + key);
    } else if (section == "fail") {
      Failure f;
      // "5*3" gives code 5 and times 3; a plain "5" leaves times at -1. A repeated key replaces
      // the earlier entry.
      size_t star = value.find('*');
      long long times = -1;
      if (!parseNumber(trim(value.substr(0, star)), 1, 0x7FFFFFFF, n)) return fail("bad error code");
      if (star != std::string::npos && !parseNumber(trim(value.substr(star + 1)), 1, 1000000, times))
        return fail("bad count");
      f.code = int(n);
      f.times = int(times);
      out.failures[key] = f;
    } else if (section == "ap") {
      // There is always a last element here, because the section becomes "ap" only together with a
      // new entry.
      AccessPoint& a = out.aps.back();
      auto& r = a.radio;
      if (key == "ssid") { if (value.size() > 32) return fail("SSID longer than 32"); r.ssid = value; }
      else if (key == "bssid") { if (!parseMac(value, r.bssid)) return fail("bad BSSID"); }
      else if (key == "quality") { if (!parseNumber(value, 0, 100, n)) return fail("bad quality"); r.quality = uint32_t(n); }
      else if (key == "phy") { if (!parseNumber(value, 0, 10, n)) return fail("bad PHY type"); r.phyType = uint32_t(n); }
      else if (key == "freq") { if (!parseNumber(value, 0, 7000000, n)) return fail("bad frequency"); r.centreKHz = uint32_t(n); }
      else if (key == "security") { if (!parseNumber(value, 0, 1, n)) return fail("bad security flag"); r.securityEnabled = uint32_t(n); }
      else if (key == "profile") { if (!parseNumber(value, 0, 1, n)) return fail("bad profile flag"); r.hasProfile = n == 1; }
      else if (key == "wps") {
        if (value != "pbc" && value != "pin" && value != "idle" && value != "none") return fail("bad wps kind");
        a.wps = value;
        // The element is rebuilt with the kind so that the two agree.
        r.ies = wpsElementFor(value);
      } else if (key == "registrar") {
        if (value != "pbc" && value != "pin" && value != "silent" && value != "none") return fail("bad registrar");
        a.registrar.kind = value;
      } else if (key == "pin") a.registrar.pin = value;
      else if (key == "cred_ssid") { if (value.size() > 32) return fail("SSID longer than 32"); a.registrar.ssid = value; }
      else if (key == "cred_auth") { if (!parseNumber(value, 0, 255, n)) return fail("bad auth"); a.registrar.auth = uint8_t(n); }
      else if (key == "cred_encr") { if (!parseNumber(value, 0, 255, n)) return fail("bad encr"); a.registrar.encr = uint8_t(n); }
      else if (key == "cred_key") { if (value.size() > 64) return fail("key longer than 64"); a.registrar.key = value; }
      else return fail("unknown key " + key);
    } else {
      return fail("key outside a section");
    }
  }
  // Waiting until the end lets ssid and cred_ssid come in either order. An empty cred_ssid counts
  // as not given.
  for (auto& a : out.aps)
    if (a.registrar.ssid.empty()) a.registrar.ssid = a.radio.ssid;
  return true;
}

}  // namespace zvxlan
