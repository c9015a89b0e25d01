// The decisions of the networks and profiles pages and of their dialogs,
// apart from any window: key checks, the profile a survey entry becomes,
// security texts, channel plans, key-length rows, the security layouts and
// the profile settings dialog's OK checks. Plain logic, tested in both
// halves; the windows only read controls into these records and back.
#pragma once

#include "core/ProfileSetting.h"

#include <string>

namespace pages {

// The messages the pages and dialogs show. Each has its texts (key and
// default of the text store, one or two lines) and its icon.
enum Message {
    MSG_NONE = 0,
    MSG_W128,           // WEP key, 152-bit lengths offered
    MSG_W104,           // WEP key, 64- and 128-bit lengths only
    MSG_P8,             // passphrase length (or characters)
    MSG_P64,            // 64-character passphrase that is not hexadecimal
    MSG_REFUSED,        // a network Connect cannot join by itself
    MSG_NAME_EMPTY,     // profile settings: no profile name
    MSG_KEY_LENGTH,     // profile settings: WEP key of the wrong length
    MSG_KEY_CHARACTERS, // profile settings: WEP key with characters the row does not allow
    MSG_STORE_FULL,     // the profile store holds no more profiles
};

struct MessageText {
    const char* key1;
    const char* default1;
    const char* key2;      // nullptr: one line
    const char* default2;
    bool exclamation;      // else information
};
const MessageText& TextOf(Message m);

// Network key dialog: the check of its OK. wep selects the WEP mode (else
// the passphrase mode). On success for WEP, keyType (0 ASCII, 1 hex) and
// keyLength (64, 128, 256) are set.
struct KeyCheck {
    Message message = MSG_NONE;
    int keyType = 0;
    int keyLength = 0;
};
KeyCheck CheckNetworkKey(bool wep, bool wep152, const std::string& key);

bool IsHexText(const std::string& s);
// Printable ASCII (0x20..0x7E): what a passphrase and an ASCII WEP key hold.
bool IsPrintableText(const std::string& s);

// What Connect does with a survey entry.
enum ConnectAction { CONNECT_REFUSE, CONNECT_OPEN, CONNECT_ASK_KEY };
struct SurveyNetwork {
    std::string ssid;
    int networkType;     // 1 infrastructure
    int security;        // 0 none, 1 WEP, 2 TKIP, 3 AES
    int authentication;  // 3 WPA, 6 WPA2, 8 802.1X are enterprise kinds
    int channel;         // index
};
// Fills p (cleared first) for an open network or for the key dialog, or
// refuses (hidden and enterprise networks); p is untouched on a refusal.
ConnectAction BuildConnectProfile(const SurveyNetwork& n, PROFILE_SETTING* p);
// The radio defaults every profile made by the pages carries.
void SetRadioDefaults(PROFILE_SETTING* p);

// Profiles page: the security text of a profile, nullptr where the page
// keeps the text it showed before.
const char* SecurityText(int encryption, int authentication);
// "&" doubled so that a static shows it.
std::string EscapeAmpersands(const std::string& s);

// Channel plan of a region code: channels first..last.
void ChannelPlan(int region, int* first, int* last);

// Key-length rows of the profile settings dialog.
struct KeyLengthRow {
    const char* caption;
    int keyLength;
    int keyType;  // 0 ASCII, 1 hex
    int characters;
    bool hexOnly;
};
// The rows offered (6 with WEP152, else 4); returns the count.
int KeyLengthRows(bool wep152, const KeyLengthRow** rows);
// The row for a stored key length and type (0 when there is none).
int KeyLengthRowFor(bool wep152, int keyLength, int keyType);

// Security types of the profile settings dialog, by radio.
enum SecurityType { SEC_NONE, SEC_WEP, SEC_WPA_PSK, SEC_WPA2_PSK, SEC_WPA, SEC_WPA2, SEC_8021X, SEC_UNCHECKED };

// What a security layout shows.
struct SecurityLayout {
    bool cipher;        // TKIP, AES
    bool tkip;          // TKIP itself (hidden for AES-only models)
    bool authModes;     // Open, Shared, Auto
    bool keyLabel;      // "Key:"
    bool keyLength;     // "Key Length:", key length and key index
    bool keyEdit;
    bool showText;
    bool advanced;      // Advance Config
    bool emptyKey;      // the key edit is emptied
    int keyLimit;       // 0: by the key-length row
};
SecurityLayout LayoutFor(SecurityType t, bool infrastructure, const std::string& model);

// Models whose 802.1x radio is never shown.
bool Hides8021X(const std::string& model);

// The security radio a stored profile checks when modified.
SecurityType SecurityOfProfile(int encryption, int authentication);

// The profile settings dialog's form, as its OK reads it.
struct SettingForm {
    std::string name;
    std::string ssid;
    bool infrastructure = true;
    int channelRow = -1;      // selected row of the channel drop-down, -1 none
    int region = 0;           // region code the channel plan was made for
    SecurityType security = SEC_NONE;
    bool open = true, shared = false;  // else Auto
    bool tkip = true;
    std::string key;
    int keyLengthRow = 0;
    int keyIndexRow = 0;
    bool wep152 = false;
};
struct SettingCheck {
    Message message = MSG_NONE;
    int number = 0;  // the length named in MSG_KEY_LENGTH
};
// Checks the form in the dialog's order; on success completes p (the
// record being edited: fields the form does not hold keep their values).
SettingCheck ApplySettingForm(const SettingForm& f, PROFILE_SETTING* p);

// The key edit's limit for a key-length row (or 64 for passphrases).
int KeyCharacters(bool wep152, int row);

}  // namespace pages
