/*
 * Turns INI-like text into a scenario, or applies single settings to an adapter or WPS script.
 * ParseScenario reads line by line, remembers the current section and hands each trimmed key and
 * value to that section's Apply function. These look the key up in tables of member pointers and
 * convert the value with ToInt, ToMac or ToList. A false return travels back up, and ParseScenario
 * turns it into a message with the line number.
 */
#include "Scenario.h"

#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <sstream>

namespace xpsim {
namespace {

std::string Trim(const std::string& s)
{
    // Carriage returns count as blanks, so text with Windows line ends parses the same.
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    // A non-blank character exists by now, so this search can't fail. For "  ab " b is 2 and e is
    // 3, which gives a length of 2.
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool ToInt(const std::string& s, int& out)
{
    // strtol stops at the terminator of an empty string too, so without this test an empty value
    // would read as 0.
    if (s.empty())
        return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x10" gives 16, "010" gives 8 and "10" gives 10.
    long v = std::strtol(s.c_str(), &end, 0);
    // Anything left after the number, as in "12ms", refuses the whole value and leaves out as it
    // was.
    if (*end != '\0')
        return false;
    out = static_cast<int>(v);
    return true;
}

bool ToMac(const std::string& s, BYTE out[6])
{
    unsigned v[6];
    char tail;
    // The seventh conversion detects trailing text: a plain address yields exactly 6, while one
    // more character after it makes the count 7.
    if (std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        // %x takes more than two digits, so a part such as 100 has to be refused here before the
        // cast cuts it to a byte.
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
    // Empty items are dropped, so "a, ,b" gives two entries and an empty value gives an empty
    // list.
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
        // One word that isn't a number fails the whole list; out then holds just the numbers
        // before it.
        if (!ToInt(w, v))
            return false;
        out.push_back(v);
    }
    return true;
}

// The member of record that key names in a table of (key, member) pairs, or
// nullptr.
template <class T, class R>
T* MemberOf(R& record, const std::string& key, std::initializer_list<std::pair<const char*, T R::*>> table)
{
    // The pointer returned leads into record itself, so writing through it changes the setting in
    // place.
    for (const auto& [name, member] : table)
        if (key == name)
            return &(record.*member);
    return nullptr;
}

bool ApplyNetworkKey(Network& n, const std::string& key, const std::string& value)
{
    if (key == "ssid") {
        // An 802.11 SSID holds at most 32 bytes; the size counts bytes, not characters.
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
    int* field = MemberOf<int>(n, key,
                               {{"signal", &Network::signal},
                                {"channel", &Network::channel},
                                {"type", &Network::type},
                                {"security", &Network::security},
                                {"auth", &Network::auth},
                                {"mode", &Network::mode},
                                {"value_a", &Network::valueA},
                                {"value_b", &Network::valueB}});
    // An unknown key leaves field null, and the && then returns false without dereferencing it.
    return field && ToInt(value, *field);
}

}  // namespace

bool ApplyAdapterKey(AdapterConfig& a, const std::string& key, const std::string& value)
{
    std::string* text = MemberOf<std::string>(a, key,
                                              {{"description", &AdapterConfig::description},
                                               {"driver_version", &AdapterConfig::driverVersion},
                                               {"hardware_id", &AdapterConfig::hardwareId},
                                               {"hardware_version", &AdapterConfig::hardwareVersion},
                                               {"api_version", &AdapterConfig::apiVersion},
                                               {"guid", &AdapterConfig::guid},
                                               {"ip", &AdapterConfig::ip},
                                               {"mask", &AdapterConfig::mask},
                                               {"gateway", &AdapterConfig::gateway},
                                               {"dns", &AdapterConfig::dns}});
    if (text) {
        *text = value;
        return true;
    }
    if (key == "mac")
        return ToMac(value, a.mac);
    int flag;
    // These two members are bool and don't fit the int table below. Any nonzero number means true;
    // words such as "yes" are refused.
    if (key == "plugged" || key == "log_secrets") {
        if (!ToInt(value, flag))
            return false;
        (key == "plugged" ? a.plugged : a.logSecrets) = flag != 0;
        return true;
    }
    int* field = MemberOf<int>(a, key,
                               {{"chipset", &AdapterConfig::chipset},
                                {"region", &AdapterConfig::region},
                                {"radio_off", &AdapterConfig::radioOff},
                                {"wzc_flag", &AdapterConfig::wzcFlag},
                                {"wzc_service", &AdapterConfig::wzcService},
                                {"assoc_delay_ms", &AdapterConfig::assocDelayMs},
                                {"link_speed", &AdapterConfig::linkSpeed},
                                {"auth_status", &AdapterConfig::authStatus}});
    return field && ToInt(value, *field);
}

bool ApplyWpsKey(WpsScript& w, const std::string& key, const std::string& value)
{
    if (key == "outcome") {
        // The match is exact and case-sensitive, and an unknown word leaves the previous outcome
        // in place.
        static const char* const known[] = {"success", "fail", "timeout", "pin_timeout", "multi_pbc", "none"};
        for (const char* k : known)
            if (value == k) {
                w.outcome = value;
                return true;
            }
        return false;
    }
    if (std::string* text = MemberOf<std::string>(
            w, key, {{"pin", &WpsScript::pin}, {"ssid", &WpsScript::ssid}, {"key", &WpsScript::key}})) {
        *text = value;
        return true;
    }
    if (key == "texts")
        return ToList(value, w.texts);
    if (key == "codes")
        return ToList(value, w.codes);
    int* field = MemberOf<int>(w, key,
                               {{"delay_ms", &WpsScript::delayMs}, {"auth", &WpsScript::auth}, {"enc", &WpsScript::enc}});
    return field && ToInt(value, *field);
}

bool ParseScenario(const std::string& text, Scenario& out, std::string& error)
{
    // Parsing fills this local copy, so an error halfway through leaves the caller's scenario
    // alone.
    Scenario s;
    std::string section;
    std::stringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        // Comment marks count only at the start of a line; a "#" within a value stays part of it.
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            // A lone "[" fails here as well, so the line has at least two characters when the
            // brackets are cut off below.
            if (line.back() != ']') {
                error = "line " + std::to_string(number) + ": unterminated section";
                return false;
            }
            section = Trim(line.substr(1, line.size() - 2));
            // Each [network] header adds an entry with default values, and the keys after it go to
            // that newest entry. A repeated [adapter] or [wps] carries on with the same record.
            if (section == "network")
                s.networks.emplace_back();
            else if (section != "adapter" && section != "wps") {
                error = "line " + std::to_string(number) + ": unknown section [" + section + "]";
                return false;
            }
            continue;
        }
        // The first "=" splits the line, so a value may contain more of them: "key = a=b" stores
        // "a=b".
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
