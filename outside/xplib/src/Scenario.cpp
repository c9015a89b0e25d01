#include "Scenario.h"

#include <cstdlib>
#include <sstream>

namespace xpsim {
namespace {

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool ToInt(const std::string& s, int& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    if (*end != '\0')
        return false;
    out = static_cast<int>(v);
    return true;
}

bool ToMac(const std::string& s, BYTE out[6])
{
    unsigned v[6];
    char tail;
    if (std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (v[i] > 0xFF)
            return false;
        out[i] = static_cast<BYTE>(v[i]);
    }
    return true;
}

template <class T>
bool ToList(const std::string& s, std::vector<T>& out);

template <>
bool ToList(const std::string& s, std::vector<std::string>& out)
{
    out.clear();
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!Trim(item).empty())
            out.push_back(Trim(item));
    return true;
}

template <>
bool ToList(const std::string& s, std::vector<int>& out)
{
    std::vector<std::string> words;
    ToList(s, words);
    out.clear();
    for (const auto& w : words) {
        int v;
        if (!ToInt(w, v))
            return false;
        out.push_back(v);
    }
    return true;
}

bool ApplyNetworkKey(Network& n, const std::string& key, const std::string& value)
{
    if (key == "ssid") {
        if (value.size() > 32)
            return false;
        n.ssid = value;
        return true;
    }
    if (key == "key") {
        n.key = value;
        return true;
    }
    if (key == "bssid")
        return ToMac(value, n.bssid);
    int* field = key == "signal" ? &n.signal
               : key == "channel" ? &n.channel
               : key == "type" ? &n.type
               : key == "security" ? &n.security
               : key == "auth" ? &n.auth
               : key == "mode" ? &n.mode
               : key == "value_a" ? &n.valueA
               : key == "value_b" ? &n.valueB
               : nullptr;
    return field && ToInt(value, *field);
}

}  // namespace

bool ApplyAdapterKey(AdapterConfig& a, const std::string& key, const std::string& value)
{
    std::string* text = key == "description" ? &a.description
                      : key == "driver_version" ? &a.driverVersion
                      : key == "hardware_id" ? &a.hardwareId
                      : key == "hardware_version" ? &a.hardwareVersion
                      : key == "api_version" ? &a.apiVersion
                      : key == "guid" ? &a.guid
                      : key == "ip" ? &a.ip
                      : key == "mask" ? &a.mask
                      : key == "gateway" ? &a.gateway
                      : key == "dns" ? &a.dns
                      : nullptr;
    if (text) {
        *text = value;
        return true;
    }
    if (key == "mac")
        return ToMac(value, a.mac);
    int flag;
    if (key == "plugged" || key == "log_secrets") {
        if (!ToInt(value, flag))
            return false;
        (key == "plugged" ? a.plugged : a.logSecrets) = flag != 0;
        return true;
    }
    int* field = key == "chipset" ? &a.chipset
               : key == "region" ? &a.region
               : key == "radio_off" ? &a.radioOff
               : key == "wzc_flag" ? &a.wzcFlag
               : key == "wzc_service" ? &a.wzcService
               : key == "assoc_delay_ms" ? &a.assocDelayMs
               : key == "link_speed" ? &a.linkSpeed
               : key == "auth_status" ? &a.authStatus
               : nullptr;
    return field && ToInt(value, *field);
}

bool ApplyWpsKey(WpsScript& w, const std::string& key, const std::string& value)
{
    if (key == "outcome") {
        static const char* const known[] = {"success", "fail", "timeout", "pin_timeout", "multi_pbc", "none"};
        for (const char* k : known)
            if (value == k) {
                w.outcome = value;
                return true;
            }
        return false;
    }
    if (key == "pin") {
        w.pin = value;
        return true;
    }
    if (key == "ssid") {
        w.ssid = value;
        return true;
    }
    if (key == "key") {
        w.key = value;
        return true;
    }
    if (key == "texts")
        return ToList(value, w.texts);
    if (key == "codes")
        return ToList(value, w.codes);
    int* field = key == "delay_ms" ? &w.delayMs : key == "auth" ? &w.auth : key == "enc" ? &w.enc : nullptr;
    return field && ToInt(value, *field);
}

bool ParseScenario(const std::string& text, Scenario& out, std::string& error)
{
    Scenario s;
    std::string section;
    std::stringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                error = "line " + std::to_string(number) + ": unterminated section";
                return false;
            }
            section = Trim(line.substr(1, line.size() - 2));
            if (section == "network")
                s.networks.emplace_back();
            else if (section != "adapter" && section != "wps") {
                error = "line " + std::to_string(number) + ": unknown section [" + section + "]";
                return false;
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || section.empty()) {
            error = "line " + std::to_string(number) + ": expected key = value in a section";
            return false;
        }
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        bool ok = section == "adapter" ? ApplyAdapterKey(s.adapter, key, value)
                : section == "wps" ? ApplyWpsKey(s.wps, key, value)
                : ApplyNetworkKey(s.networks.back(), key, value);
        if (!ok) {
            error = "line " + std::to_string(number) + ": bad key or value '" + key + "'";
            return false;
        }
    }
    out = std::move(s);
    return true;
}

}  // namespace xpsim
