/*
 * Saves and loads numbered wireless profiles as sections Profile-1, Profile-2 and so on, with the
 * count and the current index in a section of their own. WriteProfile and ReadProfile mirror each
 * other: coded settings go through the Word tables, keys through the scrambler, and name and SSID
 * through m_IniFile for its escapes, so a change to one needs its counterpart in the other.
 * Profiles are numbered from 1 without gaps, which DeleteProfile restores by shifting.
 * LoadProfileNames fills the cached list that FindProfile searches.
 */
#include "core/ProfileStore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Cuts to size - 1 characters and terminates: with size 4, "ABCDE" becomes "ABC". A null src gives
// an empty text. The two ranges must not overlap.
void ProfileCopyText(char* dst, int size, const char* src)
{
    if (!dst || size <= 0)
        return;
    size_t n = src ? strnlen(src, static_cast<size_t>(size - 1)) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

namespace {

constexpr const char kCurrent[] = "Current Setting";

// The scrambler's fixed text (140 printable characters). Changing it makes
// every stored key unreadable.
constexpr char kScrambleText[] =
    ",lMU(GS8&L'*RcTdhEdA0U]!CB:9Omyu.kA&/]}uAhi,zIV#c,~xlkMp~S|e(YVbYso&`;"
    "VRgD}kDaQc=j(9`Fyt*.j[;*s%#o8%'or~kVSFwU9h8mKEI1bZaVHJlGzs8^BI.q+eH91u";
static_assert(sizeof kScrambleText == 141);

constexpr const char* kBuiltInWepKeys[4] = {"5A0C3E7B92", "7D14B6F038", "C29E5A71D4", "0B8F27C6E5"};

// Pairs a setting's number with its word in the file. The words are the file format: once one is
// changed, stored profiles that hold the old word load with the fallback instead.
struct Word {
    int value;
    const char* text;
};

constexpr Word kEncryption[] = {{0, "Disable"}, {1, "Enable"}, {2, "TKIP"}, {3, "AES"}};
constexpr Word kKeyLength[] = {{64, "64bit"}, {128, "128bit"}, {256, "256bit"}};
constexpr Word kAuthentication[] = {{0, "Open System"}, {1, "Shared Key"}, {2, "Auto"},
                                    {3, "WPA"},         {4, "WPA PSK"},    {5, "WPA NONE"},
                                    {6, "WPA2"},        {7, "WPA2 PSK"},   {8, "802.1X"}};
constexpr Word kPreamble[] = {{0, "Long"}, {1, "Auto"}, {2, "Short"}};
constexpr Word kTxPower[] = {{0, "Minimum"}, {1, "12.5%"}, {2, "25%"}, {3, "50%"}, {4, "75%"}, {5, "100%"}};
constexpr Word kPowerSave[] = {{0, "CAM"}, {1, "MAX"}, {2, "FAST"}};

template <size_t N>
const char* ToWord(const Word (&table)[N], int value, const char* otherwise)
{
    for (const Word& w : table)
        if (w.value == value)
            return w.text;
    return otherwise;
}

template <size_t N>
int FromWord(const Word (&table)[N], const CString& text, int otherwise)
{
    for (const Word& w : table)
        if (text == w.text)
            return w.value;
    return otherwise;
}

// The number in the first n characters of text ("first two digits").
int LeadingNumber(const CString& text, int n)
{
    // With n = 2 the text "11" gives 11 and "100" gives 10; a text without leading digits gives 0.
    return std::atoi(text.Left(n));
}

CString SectionOf(int index)
{
    CString s;
    s.Format("Profile-%d", index);
    return s;
}

}  // namespace

// Adds the fixed text character by character and keeps the low byte: 'A' (65) plus ',' (44) is
// stored as 'm' (109), and Unscramble subtracts 44 again. The addend depends on the position, so a
// text must be undone from its start. Characters past 140 are dropped.
CString CKeyScrambler::Scramble(const char* text) const
{
    CString out;
    if (!text)
        return out;
    size_t n = strnlen(text, sizeof kScrambleText - 1);
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char>(static_cast<unsigned char>(text[i]) + static_cast<unsigned char>(kScrambleText[i]));
    return out;
}

CString CKeyScrambler::Unscramble(const char* text) const
{
    CString out;
    if (!text)
        return out;
    size_t n = strnlen(text, sizeof kScrambleText - 1);
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char>(static_cast<unsigned char>(text[i]) - static_cast<unsigned char>(kScrambleText[i]));
    return out;
}

// Returns the text as the store gives it, cut to maxChars, with no escapes decoded.
CString CProfileStore::ReadValue(const char* section, const char* key, const char* def, int maxChars)
{
    std::vector<char> buf(static_cast<size_t>(maxChars) + 1, '\0');
    m_store->Get(section, key, def, buf.data(), static_cast<unsigned long>(buf.size()), m_strIniFile);
    return CString(buf.data());
}

// n runs from 0 to 3 while the key names in the file run from 1 to 4; outside that range the
// result is empty.
CString CProfileStore::DefaultWepKey(int n)
{
    if (n < 0 || n > 3)
        return CString();
    CString key;
    key.Format("Default WEP Key%d", n + 1);
    return ReadValue(kCurrent, key, kBuiltInWepKeys[n], 99);
}

// Touches neither the stored count nor the cached names, so a caller that appends a profile must
// update both, as AddProfile does.
BOOL CProfileStore::WriteProfile(int index, const PROFILE_SETTING* p, const char* name)
{
    if (!p || index < 1 || index > kMaxProfiles)
        return FALSE;
    IniTrace(CString("Profile IniFileName is ") + m_strIniFile);
    const CString section = SectionOf(index);
    const char* file = m_strIniFile;
    auto put = [&](const char* key, const char* value) { m_store->Put(section, key, value, file); };
    CString v;

    m_IniFile.WriteString(section, "Profile Name", name ? name : "", file);
    v.Format("%d", p->nChannel);
    put("Channel", v);
    put("Network Mode", p->nNetworkMode == 0 ? "Ad-Hoc" : "Infrastructure");
    char ssid[PROFILE_SSID_LEN];
    ProfileCopyText(ssid, sizeof ssid, p->szSSID);
    if (std::strcmp(p->szSSID, PROFILE_ANY_SSID) == 0)
        put("SSID", "ANY");
    else
        m_IniFile.WriteString(section, "SSID", ssid, file);
    put("TxRateAuto", p->nTxRateAuto == 1 ? "1" : "0");
    put("WEP Type", ToWord(kEncryption, p->nEncryption, "Disable"));
    put("WEP KeyLength", ToWord(kKeyLength, p->nKeyLength, "64bit"));
    put("WEP KeyType", p->nKeyType == 0 ? "ASCII" : "Hex");
    v.Format("%1d", p->nDefaultKey);
    put("WEP DefaultKey", v);
    put("WEP AuthenticationMode", ToWord(kAuthentication, p->nAuthentication, "Auto"));
    for (int i = 0; i < 4; ++i) {
        char key[33];
        ProfileCopyText(key, sizeof key, p->szWEPKey[i]);
        CString k;
        k.Format("WEP Key%d", i + 1);
        put(k, m_Scrambler.Scramble(key));
    }
    char passphrase[PROFILE_PASSPHRASE_LEN];
    ProfileCopyText(passphrase, sizeof passphrase, p->szPassphrase);
    put("WPA PSK", m_Scrambler.Scramble(passphrase));
    put("Preamble Type", ToWord(kPreamble, p->nPreamble, "Auto"));
    // Padded to four characters, the width that ReadProfile takes back: 256 is written with one
    // leading blank.
    v.Format("%4d", p->nFragThreshold);
    put("Fragmentation Threshold", v);
    v.Format("%4d", p->nRTSThreshold);
    put("RTS Threshold", v);
    put("Transmit Power", ToWord(kTxPower, p->nTxPower, "100%"));
    put("PowerSave Mode", ToWord(kPowerSave, p->nPowerSave, "CAM"));
    const bool b = p->nWirelessMode[WMODE_FLAG_B] != 0, g = p->nWirelessMode[WMODE_FLAG_G] != 0,
               s = p->nWirelessMode[WMODE_FLAG_SUPER] != 0;
    // Chosen by b, then g, then s: 1, 0, 1 gives "11B_SuperG". The table in ReadProfile turns the
    // words back and must list the same ones.
    const char* mode = b ? (g ? (s ? "Mixed" : "11BG") : (s ? "11B_SuperG" : "11B"))
                         : (g ? (s ? "11G Super" : "11G") : "11G Super Only");
    put("Wireless Mode", mode);
    char text[PROFILE_DOT1X_LEN];
    // The key CertificateHash carries szCAHash, and CertificateName carries szClientCertHash;
    // ReadProfile maps them back the same way.
    ProfileCopyText(text, sizeof text, p->szCAHash);
    put("CertificateHash", text);
    ProfileCopyText(text, sizeof text, p->szClientCertHash);
    put("CertificateName", text);
    ProfileCopyText(text, sizeof text, p->szDomainName);
    put("DomainName", text);
    ProfileCopyText(text, sizeof text, p->szLoginName);
    put("LoginName", text);
    return TRUE;
}

// index is not checked: a section that does not exist yields the name "Default" and default
// settings. With a null out only the name is read.
CString CProfileStore::ReadProfile(int index, PROFILE_SETTING* out)
{
    const CString section = SectionOf(index);
    const char* file = m_strIniFile;
    char name[36];
    m_IniFile.ReadString(section, "Profile Name", "Default", name, sizeof name, file);
    if (!out)
        return CString(name);
    auto get = [&](const char* key, const char* def) { return ReadValue(section, key, def, 99); };

    out->nChannel = LeadingNumber(get("Channel", "7"), 2);
    out->nNetworkMode = get("Network Mode", "Infrastructure") == "Ad-Hoc" ? 0 : 1;
    m_IniFile.ReadString(section, "SSID", "ANY", out->szSSID, sizeof out->szSSID, file);
    out->nTxRateAuto = get("TxRateAuto", "1") == "1" ? 1 : 0;
    out->nEncryption = FromWord(kEncryption, get("WEP Type", "Disable"), 0);
    out->nKeyLength = FromWord(kKeyLength, get("WEP KeyLength", "64"), 64);
    out->nKeyType = get("WEP KeyType", "Hex") == "ASCII" ? 0 : 1;
    out->nDefaultKey = LeadingNumber(get("WEP DefaultKey", "1"), 1);
    out->nAuthentication = FromWord(kAuthentication, get("WEP AuthenticationMode", "Auto"), 2);
    for (int i = 0; i < 4; ++i) {
        CString key;
        key.Format("WEP Key%d", i + 1);
        // The default is scrambled first, so that one Unscramble serves stored and default keys
        // alike.
        const CString def = m_Scrambler.Scramble(DefaultWepKey(i));
        ProfileCopyText(out->szWEPKey[i], PROFILE_WEPKEY_LEN, m_Scrambler.Unscramble(get(key, def)));
    }
    ProfileCopyText(out->szPassphrase, PROFILE_PASSPHRASE_LEN, m_Scrambler.Unscramble(get("WPA PSK", "")));
    // Two fallbacks apply: the default word when the key is missing, the last argument when the
    // stored word is unknown. Here a missing key gives 2 for "Short", an unknown word 1.
    out->nPreamble = FromWord(kPreamble, get("Preamble Type", "Short"), 1);
    out->nFragThreshold = LeadingNumber(get("Fragmentation Threshold", "2432"), 4);
    out->nRTSThreshold = LeadingNumber(get("RTS Threshold", "2432"), 4);
    out->nTxPower = FromWord(kTxPower, get("Transmit Power", "100"), 5);
    out->nPowerSave = FromWord(kPowerSave, get("PowerSave Mode", "CAM"), 1);
    const CString mode = get("Wireless Mode", "Mixed");
    struct {
        const char* word;
        int b, g, s;
    } const modes[] = {{"Mixed", 1, 1, 1}, {"11BG", 1, 1, 0},      {"11B_SuperG", 1, 0, 1},     {"11B", 1, 0, 0},
                       {"11G Super", 0, 1, 1}, {"11G", 0, 1, 0}, {"11G Super Only", 0, 0, 1}};
    // An unknown word leaves all three set, the same as "Mixed".
    int b = 1, g = 1, s = 1;
    for (const auto& m : modes)
        if (mode == m.word) {
            b = m.b;
            g = m.g;
            s = m.s;
        }
    out->nWirelessMode[WMODE_FLAG_B] = b;
    out->nWirelessMode[WMODE_FLAG_G] = g;
    out->nWirelessMode[WMODE_FLAG_SUPER] = s;
    ProfileCopyText(out->szCAHash, PROFILE_DOT1X_LEN, ReadValue(section, "CertificateHash", "", 100));
    ProfileCopyText(out->szClientCertHash, PROFILE_DOT1X_LEN, ReadValue(section, "CertificateName", "", 100));
    ProfileCopyText(out->szDomainName, PROFILE_DOT1X_LEN, ReadValue(section, "DomainName", "", 100));
    ProfileCopyText(out->szLoginName, PROFILE_DOT1X_LEN, ReadValue(section, "LoginName", "", 100));
    return CString(name);
}

// The clamp keeps an edited count within the range of the loops: -3 counts as 0, and anything
// above kMaxProfiles as kMaxProfiles.
int CProfileStore::ReadStoredCount()
{
    int n = std::atoi(ReadValue(kCurrent, "Profile Number", "0", 99));
    return n < 0 ? 0 : (n > kMaxProfiles ? kMaxProfiles : n);
}

// m_Names is indexed from 1 and out from 0, so profile 1 lands in out[0]. The cache is emptied
// first to drop names beyond the new count; out is not, so a longer array keeps its tail.
int CProfileStore::LoadProfileNames(CStringArray& out)
{
    m_nCount = ReadStoredCount();
    for (int i = 1; i < 100; ++i)
        m_Names[i].Empty();
    for (int i = 1; i <= m_nCount; ++i) {
        char name[36];
        m_IniFile.ReadString(SectionOf(i), "Profile Name", "Default", name, sizeof name, m_strIniFile);
        m_Names[i] = name;
        out.SetAtGrow(i - 1, name);
    }
    return m_nCount;
}

// Changes m_nCount and the stored count together; a number out of range changes neither.
BOOL CProfileStore::SetProfileNumber(int n)
{
    if (n < 0 || n > kMaxProfiles)
        return FALSE;
    m_nCount = n;
    CString v;
    v.Format("%d", n);
    IniTrace(CString("Profile Number") + v);
    m_store->Put(kCurrent, "Profile Number", v, m_strIniFile);
    return TRUE;
}

// Works on the cached list, so LoadProfileNames must have run. The first of several equal names
// wins.
int CProfileStore::FindProfile(const char* name) const
{
    if (!name)
        return -1;
    for (int i = 1; i <= m_nCount && i <= kMaxProfiles; ++i)
        if (m_Names[i] == name)
            return i;
    return -1;
}

void CProfileStore::SetCurrentProfile(int n)
{
    CString v;
    v.Format("%d", n);
    m_store->Put(kCurrent, "Current Profile", v, m_strIniFile);
}

int CProfileStore::GetCurrentProfile()
{
    return std::atoi(ReadValue(kCurrent, "Current Profile", "1", 99));
}

// The stored index may lie beyond the count, or default to 1 with no profiles at all; both give 0,
// meaning none.
int CProfileStore::GetValidCurrentProfile()
{
    const int current = GetCurrentProfile();
    return current >= 1 && current <= ReadStoredCount() ? current : 0;
}

BOOL CProfileStore::DeleteProfile(int index, int count)
{
    if (count < 1 || count > kMaxProfiles || index < 1 || index > count)
        return FALSE;
    const int cur = GetCurrentProfile();
    // With current 3, deleting 2 gives 2, deleting 3 gives 0 for none, and deleting 4 leaves 3.
    const int newCurrent = cur == index ? 0 : (index < cur ? cur - 1 : cur);
    // Ascending order reads each section before it is overwritten: deleting 2 of 4 copies 3 to 2,
    // then 4 to 3. Section 4 stays in the file, beyond the new count.
    for (int i = index; i < count; ++i) {
        PROFILE_SETTING p{};
        const CString name = ReadProfile(i + 1, &p);
        WriteProfile(i, &p, name);
    }
    SetProfileNumber(count - 1);
    SetCurrentProfile(newCurrent);
    return TRUE;
}

// Returns the profile's index, or 0 on null input or a full list. A known name is overwritten in
// place, and this is tried before the limit so that a full list can still be updated.
int CProfileStore::AddProfile(const PROFILE_SETTING* p, const char* name)
{
    if (!p || !name)
        return 0;
    CStringArray names;
    const int count = LoadProfileNames(names);
    const int found = FindProfile(name);
    if (found > 0)
        return WriteProfile(found, p, name) ? found : 0;
    if (count >= kMaxProfiles)
        return 0;
    // The section is written before the count takes it in; the cached name follows, so FindProfile
    // sees the profile without a reload.
    WriteProfile(count + 1, p, name);
    SetProfileNumber(count + 1);
    m_Names[count + 1] = name;
    return count + 1;
}
