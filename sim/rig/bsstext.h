// A station's BSS table entry as the demos print it for a person.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "stabss.h"

namespace sta::test {

// "open", "WEP", or the key management with the ciphers the entry offers.
inline std::string BssSecurityText(const NdisWlanBssid& r, const BssEntry& e)
{
    if (!r.privacy) return "open";
    std::string s;
    switch (e.keyManagement) {
    case kAuthWpa2Psk: s = "WPA2-PSK"; break;
    case kAuthWpa2: s = "WPA2"; break;
    case kAuthWpaPsk: s = "WPA-PSK"; break;
    case kAuthWpa: s = "WPA"; break;
    default: return "WEP";
    }
    std::string ciphers;
    if (e.ccmpStatus == kStatusAes) ciphers += "CCMP";
    if (e.tkipStatus == kStatusTkip) ciphers += ciphers.empty() ? "TKIP" : "+TKIP";
    return ciphers.empty() ? s : s + " " + ciphers;
}

// Rates in 500 kbit/s units as Mbit/s, basic ones marked with '*'.
inline std::string RateText(const uint8_t* rates, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned r = rates[i] & 0x7F;
        char buf[16];
        std::snprintf(buf, sizeof buf, r % 2 ? "%u.5" : "%u", r / 2);
        out += (out.empty() ? "" : " ") + std::string(buf) + ((rates[i] & 0x80) ? "*" : "");
    }
    return out;
}

} // namespace sta::test
