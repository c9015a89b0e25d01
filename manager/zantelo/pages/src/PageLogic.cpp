/*
 * Holds the rules behind the pages without touching a window: message texts, key checks, channel
 * ranges, dialog layouts and the building of profiles. A scanned network enters through
 * BuildConnectProfile, a filled settings form through ApplySettingForm, and both write a
 * PROFILE_SETTING. Security is stored there as a pair of numbers, encryption and authentication;
 * SecurityText and SecurityOfProfile read these pairs back, so a new pair has to be added to both.
 * A refusal is returned as a message or an action, and showing it is left to the caller.
 */
#include "pages/PageLogic.h"

#include <cstring>

namespace pages {

namespace {

// TextOf uses the numeric value of Message as the index, so the rows must stay in the order of
// that enum. A row holds key and default of the first part, the same for an optional second part,
// and whether the exclamation icon is shown. Row 0 also answers for values out of range.
const MessageText kTexts[] = {
    {"", "", nullptr, nullptr, false},
    {"The network key should be 40 bits, 104 bits or 128 bits depending on your network configuration.",
     "The network key should be 40 bits, 104 bits or 128 bits depending on your network configuration.",
     "This can be entered as 5, 13, or 16 ascii character or 10, 26, 32 hexadecimal characters.",
     "This can be entered as 5, 13, or 16 ascii character or 10, 26, 32 hexadecimal characters.", true},
    {"The network key should be 40 bits or 104 bits depending on your network configuration.",
     "The network key should be 40 bits or 104 bits depending on your network configuration.",
     "This can be entered as 5 or 13 ascii character or 10, 26 hexadecimal characters.",
     "This can be entered as 5  or 13 ascii character or 10, 26 hexadecimal characters.", true},
    {"The Passphrase must be between 8 or 63 characters or 64 hex digits.",
     "The Passphrase must be between 8 or 63 characters or 64 hex digits.", nullptr, nullptr, false},
    {"A 64 character Passphrase must be hexadecimal, but the Passphrase contains non-hexadecimal characters. If you "
     "want to enter ASCII characters chose a length of 63 characters or less.",
     "A 64 character Passphrase must be hexadecimal, but the Passphrase contains non-hexadecimal characters. If you "
     "want to enter ASCII characters chose a length of 63 characters or less.",
     nullptr, nullptr, true},
    {"The access point have an advanced security settings,", "The access point have an advanced security settings,",
     "Please add the profile manually in My Wireless Networks.",
     "Please add the profile manually in My Wireless Networks.", false},
    {"The profile name is empty, please enter.", "The profile name is empty, please enter.", nullptr, nullptr, true},
    {"The network key should be", "The network key should be", "characters", "characters", true},
    {"The network key holds characters that the selected key length does not allow.",
     "The network key holds characters that the selected key length does not allow.", nullptr, nullptr, true},
    {"The profile list is full. Please delete a profile first.",
     "The profile list is full. Please delete a profile first.", nullptr, nullptr, true},
};

// The columns are the label, the stored key length and key type, the characters required and
// whether they must be hexadecimal. The 152-bit rows store 256 as the length, the same value
// CheckNetworkKey gives.
const KeyLengthRow kRows152[] = {
    {"64 bits(40+24)- 10 Hexadecimal", 64, 1, 10, true},
    {"128 bits(104+24)- 26 Hexadecimal", 128, 1, 26, true},
    {"152 bits(128+24)- 32 Hexadecimal", 256, 1, 32, true},
    {"64 bits(40+24)- 5 Ascii", 64, 0, 5, false},
    {"128 bits(104+24)- 13 Ascii", 128, 0, 13, false},
    {"152 bits(128+24)- 16 Ascii", 256, 0, 16, false},
};
// Row numbers differ between the tables: row 2 is 32 hexadecimal digits above but 5 ASCII
// characters here, so a row number has a meaning only together with wep152.
const KeyLengthRow kRows[] = {
    {"64 bits(40+24)- 10 Hexadecimal", 64, 1, 10, true},
    {"128 bits(104+24)- 26 Hexadecimal", 128, 1, 26, true},
    {"64 bits(40+24)- 5 Ascii", 64, 0, 5, false},
    {"128 bits(104+24)- 13 Ascii", 128, 0, 13, false},
};

bool OneOf(size_t n, std::initializer_list<size_t> values)
{
    for (size_t v : values)
        if (n == v)
            return true;
    return false;
}

// The passphrase rule shared by the key dialog and the settings dialog:
// 8 to 63 printable characters, or 64 hexadecimal digits.
Message CheckPassphrase(const std::string& key)
{
    const size_t n = key.size();
    if (n < 8 || n > 64)
        return MSG_P8;
    // 64 is the one length that must be hexadecimal, and it has its own message; 65 has already
    // been turned away with MSG_P8.
    if (n == 64)
        return IsHexText(key) ? MSG_NONE : MSG_P64;
    return IsPrintableText(key) ? MSG_NONE : MSG_P8;
}

}  // namespace

const MessageText& TextOf(Message m)
{
    const int i = static_cast<int>(m);
    return kTexts[i >= 0 && i < static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0])) ? i : 0];
}

// An empty string passes, as it does in IsPrintableText; the callers here check the length first.
bool IsHexText(const std::string& s)
{
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool IsPrintableText(const std::string& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

KeyCheck CheckNetworkKey(bool wep, bool wep152, const std::string& key)
{
    KeyCheck r;
    const size_t n = key.size();
    if (!wep) {
        r.message = CheckPassphrase(key);
        return r;
    }
    const Message wrong = wep152 ? MSG_W128 : MSG_W104;
    if (wep152 ? !OneOf(n, {5, 10, 13, 16, 26, 32}) : !OneOf(n, {5, 10, 13, 26})) {
        r.message = wrong;
        return r;
    }
    // The length alone tells the two forms apart, as none is in both: 13 characters are ASCII and
    // give type 0 with length 128, 26 are hexadecimal and give type 1 with length 128.
    const bool ascii = OneOf(n, {5, 13, 16});
    if (ascii ? !IsPrintableText(key) : !IsHexText(key)) {
        r.message = wrong;
        return r;
    }
    r.keyType = ascii ? 0 : 1;
    r.keyLength = OneOf(n, {5, 10}) ? 64 : OneOf(n, {13, 26}) ? 128 : 256;
    return r;
}

// Sets the radio fields only and leaves the rest alone, so BuildConnectProfile has to call it
// after its memset.
void SetRadioDefaults(PROFILE_SETTING* p)
{
    p->nRegion = 10;
    p->nPowerSave = 0;
    p->nPreamble = 1;
    p->nTxRateAuto = 1;
    p->nTxRate = 12;
    p->nFragThreshold = 2432;
    p->nRTSThreshold = 2432;
    p->nTxPower = 5;
    p->nWirelessMode[WMODE_FLAG_B] = 1;
    p->nWirelessMode[WMODE_FLAG_G] = 1;
    p->nWirelessMode[WMODE_FLAG_SUPER] = 1;
}

ConnectAction BuildConnectProfile(const SurveyNetwork& n, PROFILE_SETTING* p)
{
    if (n.ssid.empty())
        return CONNECT_REFUSE;
    // 3, 6 and 8 are WPA, WPA2 and 802.1X in the terms of SecurityText, which a single typed key
    // does not cover. Both refusals come before the memset and leave *p untouched.
    if (n.security != 0 && (n.authentication == 3 || n.authentication == 6 || n.authentication == 8))
        return CONNECT_REFUSE;
    std::memset(p, 0, sizeof(*p));
    ProfileCopyText(p->szSSID, PROFILE_SSID_LEN, n.ssid.c_str());
    p->nNetworkMode = n.networkType == 1 ? 1 : 0;
    p->nChannel = n.channel;
    SetRadioDefaults(p);
    // With security 0 the reported authentication is ignored. Otherwise the pair is copied:
    // security 3 with authentication 7 becomes a WPA2-PSK profile that still lacks its passphrase.
    if (n.security == 0) {
        p->nAuthentication = 0;
        p->nEncryption = 0;
        return CONNECT_OPEN;
    }
    p->nAuthentication = n.authentication;
    p->nEncryption = n.security;
    return CONNECT_ASK_KEY;
}

// Null means that the pair has no name, so a caller must test the result before using it as text.
const char* SecurityText(int encryption, int authentication)
{
    if (encryption == 0)
        return "None";
    if (encryption == 1)
        return authentication == 8 ? "802.1x" : "WEP";
    if (encryption == 2 || encryption == 3) {
        switch (authentication) {
        case 4:
            return "WPA-PSK";
        case 7:
            return "WPA2-PSK";
        case 3:
            return "WPA";
        case 6:
            return "WPA2";
        case 8:
            return "802.1X";
        default:
            return nullptr;
        }
    }
    return nullptr;
}

// "A&B" becomes "A&&B": Windows controls take a single & as the mark of a shortcut letter and show
// a doubled one as &.
std::string EscapeAmpersands(const std::string& s)
{
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '&')
            out += '&';
    }
    return out;
}

// Both ends are channel numbers counted from 1 and belong to the range. Unknown regions get 1 to
// 11, so *first and *last are set in each case.
void ChannelPlan(int region, int* first, int* last)
{
    switch (region) {
    case 0: case 1: case 2: case 4: case 5: case 8: case 9:
        *first = 1, *last = 13;
        break;
    case 6:
        *first = 3, *last = 9;
        break;
    case 7: case 11:
        *first = 1, *last = 14;
        break;
    case 12:
        *first = 10, *last = 14;
        break;
    default:  // 3, 10 and anything outside 0..12
        *first = 1, *last = 11;
        break;
    }
}

int KeyLengthRows(bool wep152, const KeyLengthRow** rows)
{
    *rows = wep152 ? kRows152 : kRows;
    // These counts must follow the tables when a row is added or removed.
    return wep152 ? 6 : 4;
}

int KeyLengthRowFor(bool wep152, int keyLength, int keyType)
{
    const KeyLengthRow* rows;
    const int n = KeyLengthRows(wep152, &rows);
    // Types other than 1 count as 0. Length 128 with type 0 gives row 4 in the long table and row
    // 3 in the short one; length 256 is missing from the short one and gives row 0.
    for (int i = 0; i < n; ++i)
        if (rows[i].keyLength == keyLength && rows[i].keyType == (keyType == 1 ? 1 : 0))
            return i;
    return 0;
}

int KeyCharacters(bool wep152, int row)
{
    const KeyLengthRow* rows;
    const int n = KeyLengthRows(wep152, &rows);
    return rows[row >= 0 && row < n ? row : 0].characters;
}

bool Hides8021X(const std::string& model)
{
    static const char* const kModels[] = {"QNA-211A1", "QNA-205A1", "QNA-209A1", "QNA-206A1", "QNA-207A1",
                                          "QNA-212A1", "QNA-208A1E", "QNA-210A1E", "QNA-208A1", "QNA-210A1",
                                          "QNB-301", "QNB-302"};
    // rfind with position 0 tests just the start of the name. The list below needs the whole name
    // to match, so the forms ending in E have entries of their own.
    if (model.rfind("QHE", 0) == 0)
        return true;
    for (const char* m : kModels)
        if (model == m)
            return true;
    return false;
}

SecurityLayout LayoutFor(SecurityType t, bool infrastructure, const std::string& model)
{
    SecurityLayout l{};
    switch (t) {
    case SEC_WEP:
        l.authModes = infrastructure;
        l.keyLabel = l.keyLength = l.keyEdit = l.showText = true;
        break;
    case SEC_WPA_PSK:
    case SEC_WPA2_PSK:
        l.cipher = true;
        l.keyLabel = l.keyEdit = l.showText = true;
        l.emptyKey = true;
        l.keyLimit = 64;
        break;
    case SEC_WPA:
    case SEC_WPA2:
        l.cipher = true;
        l.advanced = true;
        break;
    case SEC_8021X:
        l.advanced = true;
        break;
    default:  // None (and nothing checked)
        l.emptyKey = true;
        break;
    }
    // Has to follow the switch, because it reads l.cipher: TKIP is offered wherever a cipher is
    // chosen, except for the two WPA2 kinds on one model.
    l.tkip = l.cipher && !((t == SEC_WPA2_PSK || t == SEC_WPA2) && model == "QNU-401");
    return l;
}

SecurityType SecurityOfProfile(int encryption, int authentication)
{
    if (encryption == 0)
        return SEC_NONE;
    if (encryption == 1)
        return authentication == 8 ? SEC_8021X : SEC_WEP;
    if (encryption == 2 || encryption == 3) {
        switch (authentication) {
        case 4:
            return SEC_WPA_PSK;
        case 7:
            return SEC_WPA2_PSK;
        case 3:
            return SEC_WPA;
        case 6:
            return SEC_WPA2;
        case 8:
            return encryption == 3 ? SEC_8021X : SEC_UNCHECKED;
        default:
            return SEC_UNCHECKED;
        }
    }
    return SEC_UNCHECKED;
}

SettingCheck ApplySettingForm(const SettingForm& f, PROFILE_SETTING* out)
{
    SettingCheck r;
    if (f.name.empty()) {
        r.message = MSG_NAME_EMPTY;
        return r;
    }
    // Work on a copy: a refused form leaves the record as it was.
    PROFILE_SETTING p = *out;
    ProfileCopyText(p.szSSID, PROFILE_SSID_LEN, f.ssid.empty() ? PROFILE_ANY_SSID : f.ssid.c_str());
    if (f.infrastructure) {
        p.nNetworkMode = 1;
    } else {
        p.nNetworkMode = 0;
        if (f.channelRow >= 0) {
            int first, last;
            ChannelPlan(f.region, &first, &last);
            // Stored counting from 0: region 6 starts at channel 3, so row 2 is channel 5 and is
            // stored as 4.
            p.nChannel = first + f.channelRow - 1;
        }
    }
    switch (f.security) {
    case SEC_WEP: {
        const KeyLengthRow* rows;
        const int n = KeyLengthRows(f.wep152, &rows);
        const KeyLengthRow& row = rows[f.keyLengthRow >= 0 && f.keyLengthRow < n ? f.keyLengthRow : 0];
        // A WEP key must have exactly the length of the chosen row; r.number carries that length
        // for the message text.
        if (static_cast<int>(f.key.size()) != row.characters) {
            r.message = MSG_KEY_LENGTH;
            r.number = row.characters;
            return r;
        }
        if (row.hexOnly ? !IsHexText(f.key) : !IsPrintableText(f.key)) {
            r.message = MSG_KEY_CHARACTERS;
            return r;
        }
        p.nEncryption = 1;
        // Open wins if both flags are set; neither gives 2, the value the key dialog stores as
        // well.
        p.nAuthentication = f.open ? 0 : f.shared ? 1 : 2;
        for (auto& k : p.szWEPKey)
            ProfileCopyText(k, PROFILE_WEPKEY_LEN, f.key.c_str());
        p.nDefaultKey = f.keyIndexRow >= 0 && f.keyIndexRow < 4 ? f.keyIndexRow : 0;
        p.nKeyLength = row.keyLength;
        p.nKeyType = row.keyType;
        break;
    }
    case SEC_WPA_PSK:
    case SEC_WPA2_PSK:
        r.message = CheckPassphrase(f.key);
        if (r.message != MSG_NONE)
            return r;
        p.nAuthentication = f.security == SEC_WPA_PSK ? 4 : 7;
        p.nEncryption = f.tkip ? 2 : 3;
        ProfileCopyText(p.szPassphrase, PROFILE_PASSPHRASE_LEN, f.key.c_str());
        break;
    case SEC_WPA:
    case SEC_WPA2:
        p.nAuthentication = f.security == SEC_WPA ? 3 : 6;
        p.nEncryption = f.tkip ? 2 : 3;
        break;
    case SEC_8021X:
        p.nAuthentication = 8;
        p.nEncryption = 1;
        break;
    case SEC_NONE:
        p.nAuthentication = 0;
        p.nEncryption = 0;
        break;
    case SEC_UNCHECKED:
        break;  // a stored kind the dialog has no radio for stays as it was
    }
    // Runs for each accepted form, the unchecked kind too. Fields not set here, such as the
    // certificate hashes, pass through from the old record, which is replaced only now that the
    // checks are done.
    SetRadioDefaults(&p);
    *out = p;
    return r;
}

}  // namespace pages
