/*
 * Keeps profile-file values in memory and imitates how Windows reads them back. Put and Find build
 * the same folded name from file, section and key, so lookups ignore ASCII letter case; Get then
 * trims and unquotes, and Dump writes one file's entries out as ini text.
 */
#include "core/IniStore.h"

#include <cstring>

std::string MemoryIniStore::Fold(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

const std::string* MemoryIniStore::Find(const char* section, const char* key, const char* file) const
{
    auto it = m_values.find(Fold(file) + '\n' + Fold(section) + '\n' + Fold(key));
    return it == m_values.end() ? nullptr : &it->second.value;
}

unsigned long MemoryIniStore::Get(const char* section, const char* key, const char* def, char* buf,
                                  unsigned long size, const char* file)
{
    if (!buf || size == 0)
        return 0;
    const std::string* stored = section && key ? Find(section, key, file) : nullptr;
    std::string value = stored ? *stored : (def ? def : "");
    // Trimming comes before unquoting, so blanks inside the quotes of a stored value survive. A
    // default is trimmed too but keeps its quotes.
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    if (stored && value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    const size_t n = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(buf, value.data(), n);
    buf[n] = '\0';
    return static_cast<unsigned long>(n);
}

// A null value removes the entry. Replacing a value keeps the spelling of section and key from the
// Put that created the entry, and Dump shows that spelling.
bool MemoryIniStore::Put(const char* section, const char* key, const char* value, const char* file)
{
    if (!section || !key)
        return false;
    const std::string name = Fold(file) + '\n' + Fold(section) + '\n' + Fold(key);
    if (!value) {
        m_values.erase(name);
        return true;
    }
    auto it = m_values.find(name);
    if (it == m_values.end())
        m_values.emplace(name, Entry{section, key, value});
    else
        it->second.value = value;
    return true;
}

std::string MemoryIniStore::Dump(const char* file) const
{
    std::string out, lastSection;
    // The line break ends the file name, so a.ini does not also match a.ini2.
    const std::string prefix = Fold(file) + '\n';
    for (const auto& [name, e] : m_values) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // A header is written where the section changes, which relies on a section's entries
        // following one another.
        if (Fold(e.section.c_str()) != lastSection) {
            lastSection = Fold(e.section.c_str());
            out += "[" + e.section + "]\r\n";
        }
        out += e.key + "=" + e.value + "\r\n";
    }
    return out;
}
