// CProfile: profiles in "Profile.rec" beside the calling program.
#include "Profile.h"

#include <cstdlib>

namespace pwk {

namespace {

const char kParam[] = "Param Data";
const char kNumber[] = "Profile Number";
const char kCurrent[] = "Current Profile";
const char kName[] = "Profile Name";

// A fixed set that does not depend on the locale; bytes above 127 are never blank.
bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& s)
{
    // The text kept is the range from a up to but not including b. For a text of blanks alone the
    // two meet, and the result is empty.
    size_t a = 0, b = s.size();
    while (a < b && Blank(s[a]))
        ++a;
    while (b > a && Blank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

bool Quote(char c)
{
    return c == '"' || c == '\'';
}

// As the private-profile reader sees it: one pair of enclosing quotes goes.
std::string Unquote(const std::string& v)
{
    // The length check keeps a lone quote from being taken as both ends of a pair. Only one pair
    // goes: ""a"" becomes "a" with its inner quotes kept.
    if (v.size() >= 2 && Quote(v.front()) && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Quotes a value only when the reader would otherwise change it.
std::string QuoteIfNeeded(const std::string& v)
{
    if (v.empty())
        return v;
    // A value that itself has quotes at both ends gets a second pair, of which Unquote removes
    // just the outer one. A value with a blank at either end needs the quotes because Parse trims
    // before it unquotes.
    if (Blank(v.front()) || Blank(v.back()) || Quote(v.front()) || Quote(v.back()))
        return "\"" + v + "\"";
    return v;
}

// Reads as many leading digits as there are, after an optional sign; an empty or non-numeric text
// gives 0.
int Number(const std::string& text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Quoting cannot protect a line break: Parse splits the text at line ends first, so the rest of
// such a value would be read as a line of its own.
bool HasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

// ---- IniFile

DWORD IniFile::Load(const std::string& path)
{
    // Cleared before the read, so a failure leaves no sections of an earlier file behind.
    m_sections.clear();
    std::string text;
    if (DWORD e = ReadTextFile(path, text))
        return e;
    Parse(text);
    return 0;
}

// Goes through the text line by line and adds each key to the section opened last. Comments, lines
// without an equals sign and keys before the first section are not kept, so a later Save writes
// the file without them.
void IniFile::Parse(const std::string& text)
{
    m_sections.clear();
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark from an editor
    Section* current = nullptr;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        // Trim also removes the carriage return that Text puts before each line feed.
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // A header without its closing bracket takes the rest of the line as the name. For
            // [12] the bracket is at 3, so two characters are taken from position 1.
            std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            m_sections.push_back(Section{name, {}});
            // Adding a section can move the whole vector, so this pointer is renewed right after
            // every push_back.
            current = &m_sections.back();
            continue;
        }
        // Only the first equals sign separates, so a value such as a passphrase may contain more
        // of them.
        size_t eq = line.find('=');
        if (!current || eq == std::string::npos)
            continue;
        current->keys.emplace_back(Trim(line.substr(0, eq)), Unquote(Trim(line.substr(eq + 1))));
    }
}

std::string IniFile::Text() const
{
    std::string text;
    for (auto& sec : m_sections) {
        text += "[" + sec.name + "]\r\n";
        for (auto& [k, v] : sec.keys)
            text += k + "=" + QuoteIfNeeded(v) + "\r\n";
    }
    return text;
}

DWORD IniFile::Save(const std::string& path) const
{
    return ReplaceTextFile(path, Text());
}

// If a section name occurs twice, the first one is used, for reading and for writing alike.
const IniFile::Section* IniFile::Find(const std::string& section) const
{
    for (auto& s : m_sections)
        if (EqualNoCase(s.name, section))
            return &s;
    return nullptr;
}

// The fallback stands in for a missing key only. A key that is there with no value gives an empty
// text: "Key1 Length=" is read by ReadSection as 0, not as 5.
std::string IniFile::Get(const std::string& section, const std::string& key, const std::string& fallback) const
{
    if (const Section* s = Find(section))
        for (auto& [k, v] : s->keys)
            if (EqualNoCase(k, key))
                return v;
    return fallback;
}

bool IniFile::Has(const std::string& section, const std::string& key) const
{
    if (const Section* s = Find(section))
        for (auto& kv : s->keys)
            if (EqualNoCase(kv.first, key))
                return true;
    return false;
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value)
{
    // The cast is allowed because Set itself works on a non-const object; it saves a second
    // version of Find.
    Section* s = const_cast<Section*>(Find(section));
    if (!s) {
        m_sections.push_back(Section{section, {}});
        s = &m_sections.back();
    }
    for (auto& kv : s->keys)
        if (EqualNoCase(kv.first, key)) {
            kv.second = value;
            return;
        }
    // A new key goes to the end of its section, and existing keys keep their place in the file.
    s->keys.emplace_back(key, value);
}

// ---- CProfile

CProfile::CProfile() : CProfile(ProgramFolder()) {}

// m_iniPath is built from m_folder, which works because the class declares m_folder first.
CProfile::CProfile(const std::string& folder) : m_folder(folder), m_iniPath(m_folder + "Profile.rec") {}

// Fills the record from one section, with a default for each missing key. autoConnect and passSsid
// have no key in the file, so they keep what the record held before.
void CProfile::ReadSection(const IniFile& ini, const std::string& s, PWKPROFILE& r)
{
    SetField(r.name, ini.Get(s, kName, ""));
    SetField(r.ssid, ini.Get(s, "SSID", ""));
    r.priority = Number(ini.Get(s, "Priority", "0"));
    r.netType = static_cast<BYTE>(Number(ini.Get(s, "Infra Mode", "1")));
    r.channel = static_cast<BYTE>(Number(ini.Get(s, "Channel", "1")));
    r.oneX = Number(ini.Get(s, "8021xWep", "0"));
    r.auth = static_cast<BYTE>(Number(ini.Get(s, "Auth", "0")));
    r.cipher = static_cast<BYTE>(Number(ini.Get(s, "Encryption", "0")));
    // Array index 0 belongs to number 1 in the file. The length is under "Key1 Length" but the key
    // itself under "Key 1", with a space.
    for (int k = 0; k < 4; ++k)
        r.wepKeyLength[k] = Number(ini.Get(s, "Key" + std::to_string(k + 1) + " Length", "5"));
    r.keyFormat = static_cast<BYTE>(Number(ini.Get(s, "Key Format", "0")));
    r.wepKeyIndex = Number(ini.Get(s, "Key Index", "0"));
    for (int k = 0; k < 4; ++k)
        SetField(r.wepKey[k], ini.Get(s, "Key " + std::to_string(k + 1), ""));
    SetField(r.passphrase, ini.Get(s, "Passphrase", ""));
    // Cut to 256 hex digits, which is the 128 bytes that hash can hold.
    std::string blob = ini.Get(s, "Hash Blob", "").substr(0, 2 * PWK_HASH_LEN);
    std::memset(r.hash, 0, sizeof r.hash);
    r.hashLength = static_cast<INT32>(HexDecode(blob, r.hash, sizeof r.hash));
}

// The counterpart of ReadSection: a key name changed here must change there too, or stored
// profiles lose that value.
void CProfile::WriteSection(IniFile& ini, const std::string& s, const PWKPROFILE& r)
{
    ini.Set(s, kName, FieldText(r.name));
    ini.Set(s, "SSID", FieldText(r.ssid));
    ini.Set(s, "Priority", std::to_string(r.priority));
    ini.Set(s, "Infra Mode", std::to_string(r.netType));
    ini.Set(s, "Channel", std::to_string(r.channel));
    ini.Set(s, "8021xWep", std::to_string(r.oneX));
    ini.Set(s, "Auth", std::to_string(r.auth));
    ini.Set(s, "Encryption", std::to_string(r.cipher));
    for (int k = 0; k < 4; ++k)
        ini.Set(s, "Key" + std::to_string(k + 1) + " Length", std::to_string(r.wepKeyLength[k]));
    ini.Set(s, "Key Format", std::to_string(r.keyFormat));
    ini.Set(s, "Key Index", std::to_string(r.wepKeyIndex));
    for (int k = 0; k < 4; ++k)
        ini.Set(s, "Key " + std::to_string(k + 1), FieldText(r.wepKey[k]));
    ini.Set(s, "Passphrase", FieldText(r.passphrase));
    // hashLength is used as the byte count, so it must lie between 0 and PWK_HASH_LEN when a
    // record gets here.
    ini.Set(s, "Hash Blob", HexEncode(r.hash, static_cast<size_t>(r.hashLength)));
}

// The operations below rely on the result: m_cache[k] is the profile of section k + 1.
DWORD CProfile::Load(IniFile& ini)
{
    if (DWORD e = ini.Load(m_iniPath))
        return e;
    // The cache is emptied only after the file was read, so a failed read leaves it as it was.
    // GetList hands out this same list, so its contents change with the next operation that loads.
    m_cache.Clear();
    // the profiles run from section "1" up to the first without a name
    for (int n = 1;; ++n) {
        std::string s = std::to_string(n);
        // The stored profile number is not consulted: with sections 1, 2 and 4, profile 4 is not
        // found. Rewrite therefore numbers without gaps.
        if (ini.Get(s, kName, "").empty())
            break;
        auto r = std::make_unique<PWKPROFILE>();
        InitProfile(*r);
        ReadSection(ini, s, *r);
        m_cache.Append(std::move(r));
    }
    return 0;
}

// Refuses a record whose texts would break the line structure of the file. The other fields are
// written as numbers or hex digits and need no such check.
static DWORD CheckTexts(const PWKPROFILE& r)
{
    if (DWORD e = CheckProfile(r))
        return e;
    bool broken = HasLineBreak(FieldText(r.name)) || HasLineBreak(FieldText(r.ssid)) ||
                  HasLineBreak(FieldText(r.passphrase));
    for (auto& k : r.wepKey)
        broken = broken || HasLineBreak(FieldText(k));
    return broken ? kInvalidParameter : 0;
}

DWORD CProfile::GetList(void** list)
{
    if (!list)
        return kInvalidParameter;
    IniFile ini;
    if (DWORD e = Load(ini))
        return e;
    *list = m_cache.Get();
    return 0;
}

DWORD CProfile::Add(const PWKPROFILE* record)
{
    if (!record || FieldText(record->name).empty())
        return kInvalidData;
    if (DWORD e = CheckTexts(*record))
        return e;
    IniFile ini;
    if (DWORD e = Load(ini))
        return e;
    // Unlike section and key names, profile names are compared with regard to case.
    auto exists = [&](const std::string& name) {
        for (size_t k = 0; k < m_cache.Size(); ++k)
            if (FieldText(m_cache[k].name) == name)
                return true;
        return false;
    };
    // The name may have to change, so the work is done on a copy and the caller's record stays as
    // it is.
    auto copy = std::make_unique<PWKPROFILE>();
    CopyProfile(*copy, *record);
    std::string name = FieldText(record->name);
    if (exists(name)) {
        // a second profile of that name gets up to three digits; the base is
        // shortened so the new name still fits the 35-character field
        bool found = false;
        for (int n = 1; n <= 999 && !found; ++n) {
            std::string digits = std::to_string(n);
            // If "Home" is taken, the first candidate is "Home1". A name of 35 characters keeps 34
            // of them for one digit, 33 for two and 32 for three.
            std::string candidate = name.substr(0, PWK_NAME_LEN - 1 - digits.size()) + digits;
            if (!exists(candidate)) {
                SetField(copy->name, candidate);
                found = true;
            }
        }
        if (!found)
            return ERROR_ALREADY_EXISTS;
    }
    // With two profiles stored the new one becomes section "3", directly after the last one Load
    // found.
    std::string section = std::to_string(m_cache.Size() + 1);
    WriteSection(ini, section, *copy);
    m_cache.Append(std::move(copy));
    Trace("nQuantity = %d\n", 1);
    Trace("nStartSec = %d\n", static_cast<int>(m_cache.Size()));
    // Taken after the append, so the number includes the new profile. Delete and GetCurrent treat
    // a number below 1 as an empty store, so it has to be kept up to date.
    ini.Set(kParam, kNumber, std::to_string(m_cache.Size()));
    return ini.Save(m_iniPath);
}

DWORD CProfile::Modify(const PWKPROFILE* record)
{
    if (!record)
        return kInvalidData;
    if (DWORD e = CheckTexts(*record))
        return e;
    IniFile ini;
    if (DWORD e = Load(ini))
        return e;
    std::string name = FieldText(record->name);
    // Counted from 1 like the sections in the file, which leaves 0 to mean that no profile
    // matched.
    size_t section = 0;
    for (size_t k = 0; k < m_cache.Size(); ++k)
        if (FieldText(m_cache[k].name) == name)
            section = k + 1;  // the last match wins
    if (!name.size() || !section)
        return kInvalidData;
    // The name is what finds the profile, so this operation cannot rename one. The other sections
    // go back to the file as they were loaded.
    CopyProfile(m_cache[section - 1], *record);
    WriteSection(ini, std::to_string(section), m_cache[section - 1]);
    return ini.Save(m_iniPath);
}

DWORD CProfile::Rewrite(const std::string& current)
{
    // Starts from an empty file instead of the loaded one, so sections of removed profiles vanish.
    // After the second of three is deleted, the former third is written as section "2".
    IniFile ini;
    ini.Set(kParam, kNumber, std::to_string(m_cache.Size()));
    ini.Set(kParam, kCurrent, current);
    if (!m_cache.Empty())
        Trace("nQuantity = %d\n", static_cast<int>(m_cache.Size()));
    for (size_t k = 0; k < m_cache.Size(); ++k)
        WriteSection(ini, std::to_string(k + 1), m_cache[k]);
    if (!m_cache.Empty())
        Trace("nStartSec = %d\n", static_cast<int>(m_cache.Size()));
    return ini.Save(m_iniPath);
}

DWORD CProfile::Delete(const PWKPROFILE* record)
{
    if (!record || FieldText(record->name).empty())
        return kInvalidData;
    IniFile ini;
    if (DWORD e = Load(ini))
        return e;
    // A missing number reads as 0 and so also counts as an empty store.
    if (Number(ini.Get(kParam, kNumber, "")) < 1)
        return kStoreEmpty;
    std::string name = FieldText(record->name);
    std::string current = ini.Get(kParam, kCurrent, "");
    // Runs from the end because removing an entry shifts those behind it, which have been visited
    // by then. Every profile of that name goes, not just the first.
    for (size_t k = m_cache.Size(); k-- > 0;)
        if (FieldText(m_cache[k].name) == name)
            m_cache.RemoveAt(k);
    // If the deleted profile was the current one, the entry is cleared so that it does not name a
    // profile that is gone.
    return Rewrite(current == name ? std::string() : current);
}

// Does not load the old file first, so it can replace even one that cannot be read. What remains
// is a number of 0 and an empty current profile.
DWORD CProfile::DeleteAll()
{
    m_cache.Clear();
    return Rewrite(std::string());
}

DWORD CProfile::GetCurrent(PWKPROFILE* record)
{
    if (!record)
        return kInvalidData;
    IniFile ini;
    if (DWORD e = Load(ini))
        return e;
    if (Number(ini.Get(kParam, kNumber, "0")) < 1)
        return kStoreEmpty;
    std::string current = ini.Get(kParam, kCurrent, "");
    if (current.empty())
        return kInvalidData;
    // The loop does not stop at a match, so among equal names the last one fills the record, the
    // same one that Modify would change.
    for (size_t k = 0; k < m_cache.Size(); ++k)
        if (FieldText(m_cache[k].name) == current)
            ReadSection(ini, std::to_string(k + 1), *record);
    return 0;
}

DWORD CProfile::SetCurrent(const PWKPROFILE* record)
{
    if (!record || FieldText(record->name).empty())
        return kInvalidData;
    // Only the name is written, so the other texts of the record are not checked.
    if (HasLineBreak(FieldText(record->name)))
        return kInvalidParameter;
    // The whole file is loaded and saved again so that only this one entry changes.
    IniFile ini;
    if (DWORD e = Load(ini))
        return e;
    ini.Set(kParam, kCurrent, FieldText(record->name));
    return ini.Save(m_iniPath);
}

}  // namespace pwk
