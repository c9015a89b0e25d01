// The pages' decisions apart from their windows: the key dialog's checks,
// Connect per survey entry, the profiles page's security texts, channel
// plans, key-length rows, security layouts and the settings dialog's OK.
#include "pages/PageLogic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace pages;

TEST(NetworkKeyCheck, TableOfKeys)
{
    // The keys mix upper and lower case, so both are covered as hex digits. The longer ones build
    // on each other: 16 + 6 + 4 = 26 digits, and six more make 32.
    const std::string hex10 = "0123456789", hex26 = "0123456789abcdefABCDEF0123", hex32 = hex26 + "456789";
    const std::string hex64(64, 'a');
    // For WEP the number of characters decides the reading: 5, 13 and 16 are ASCII (type 0), while
    // 10, 26 and 32 are hexadecimal (type 1). The stored lengths are 64, 128 and 256. The sizes 16
    // and 32 count only when wep152 is set; passphrases ignore that flag.
    struct Case {
        bool wep, wep152;
        std::string key;
        Message message;
        int keyType, keyLength;
    } cases[] = {
        // WEP without the 152-bit lengths
        {true, false, "abcde", MSG_NONE, 0, 64},
        {true, false, "zz!#%", MSG_NONE, 0, 64},  // 5 characters: any printable
        {true, false, hex10, MSG_NONE, 1, 64},
        {true, false, "ab cd,ef;gh!", MSG_W104, 0, 0},  // 12
        {true, false, "thirteen-char", MSG_NONE, 0, 128},
        {true, false, hex26, MSG_NONE, 1, 128},
        {true, false, "sixteen chars!!!", MSG_W104, 0, 0},
        {true, false, hex32, MSG_W104, 0, 0},
        {true, false, "012345678g", MSG_W104, 0, 0},  // 10 with a non-hex digit
        {true, false, "", MSG_W104, 0, 0},
        {true, false, "abcd", MSG_W104, 0, 0},
        {true, false, std::string("ab\tde"), MSG_W104, 0, 0},  // control character
        // WEP with them
        {true, true, "abcde", MSG_NONE, 0, 64},
        {true, true, "sixteen chars!!!", MSG_NONE, 0, 256},
        {true, true, hex32, MSG_NONE, 1, 256},
        {true, true, hex26, MSG_NONE, 1, 128},
        {true, true, std::string(31, 'a'), MSG_W128, 0, 0},
        {true, true, hex32.substr(0, 31) + "x", MSG_W128, 0, 0},
        {true, true, "0123456789ABCDEF", MSG_NONE, 0, 256},  // 16 hex digits are an ASCII key
        // passphrases
        {false, false, "1234567", MSG_P8, 0, 0},
        {false, false, "12345678", MSG_NONE, 0, 0},
        {false, false, "a passphrase with blanks & signs ~", MSG_NONE, 0, 0},
        {false, false, std::string(63, 'x'), MSG_NONE, 0, 0},
        {false, false, hex64, MSG_NONE, 0, 0},
        {false, false, std::string(63, 'a') + "G", MSG_P64, 0, 0},
        {false, false, std::string(65, 'a'), MSG_P8, 0, 0},
        {false, false, "caf\xc3\xa9-latte", MSG_P8, 0, 0},  // not printable ASCII
        {false, true, "", MSG_P8, 0, 0},
    };
    for (const auto& c : cases) {
        const KeyCheck r = CheckNetworkKey(c.wep, c.wep152, c.key);
        EXPECT_EQ(r.message, c.message) << c.key << " wep152 " << c.wep152;
        // Key type and length are compared only for accepted WEP keys. The zeros in the other rows
        // are placeholders, not expected results.
        if (c.message == MSG_NONE && c.wep) {
            EXPECT_EQ(r.keyType, c.keyType) << c.key;
            EXPECT_EQ(r.keyLength, c.keyLength) << c.key;
        }
    }
}

// The two second lines of the same message differ by one blank after "5", so both are compared
// literally. A null key2 marks a message of a single line.
TEST(NetworkKeyCheck, MessagesCarryThePartTexts)
{
    EXPECT_STREQ(TextOf(MSG_W104).key2, "This can be entered as 5 or 13 ascii character or 10, 26 hexadecimal characters.");
    EXPECT_STREQ(TextOf(MSG_W104).default2, "This can be entered as 5  or 13 ascii character or 10, 26 hexadecimal characters.");
    EXPECT_TRUE(TextOf(MSG_W128).exclamation);
    EXPECT_FALSE(TextOf(MSG_P8).exclamation);
    EXPECT_EQ(TextOf(MSG_P8).key2, nullptr);
    EXPECT_TRUE(TextOf(MSG_P64).exclamation);
    EXPECT_FALSE(TextOf(MSG_REFUSED).exclamation);
    // A value outside the enumeration must give an empty string and not a null pointer, so that a
    // caller can show the text without a check.
    EXPECT_STREQ(TextOf(static_cast<Message>(99)).key1, "");
}

// An empty network name is refused before the security counts. Without encryption the
// authentication is ignored; with it, the kinds 3, 6 and 8, which need more than a key, are
// refused and the others ask for one.
TEST(Connect, EachSecurityKind)
{
    struct Case {
        SurveyNetwork n;
        ConnectAction action;
    } cases[] = {
        {{"Lobby", 1, 0, 0, 5}, CONNECT_OPEN},
        {{"Lobby", 1, 0, 8, 5}, CONNECT_OPEN},  // open: the kind does not matter
        {{"Cafe", 2, 1, 0, 0}, CONNECT_ASK_KEY},
        {{"Cafe", 1, 1, 1, 0}, CONNECT_ASK_KEY},
        {{"Home", 1, 2, 4, 10}, CONNECT_ASK_KEY},
        {{"Home", 1, 3, 7, 10}, CONNECT_ASK_KEY},
        {{"Home", 1, 3, 5, 10}, CONNECT_ASK_KEY},
        {{"Home", 1, 3, 0, 10}, CONNECT_ASK_KEY},
        {{"Corp", 1, 2, 3, 1}, CONNECT_REFUSE},
        {{"Corp", 1, 3, 6, 1}, CONNECT_REFUSE},
        {{"Corp", 1, 1, 8, 1}, CONNECT_REFUSE},
        {{"", 1, 0, 0, 1}, CONNECT_REFUSE},  // hidden networks
        {{"", 1, 3, 7, 1}, CONNECT_REFUSE},
    };
    for (const auto& c : cases) {
        PROFILE_SETTING p;
        // A recognisable non-zero filling exposes fields that the function forgets to set. In a
        // zeroed record, a skipped field whose expected value is 0 would go unnoticed.
        std::memset(&p, 0x5A, sizeof(p));
        const PROFILE_SETTING before = p;
        EXPECT_EQ(BuildConnectProfile(c.n, &p), c.action) << c.n.ssid << " " << c.n.security << "/" << c.n.authentication;
        // A refusal must not write to the caller's record at all, so every byte is compared with
        // the copy taken before the call.
        if (c.action == CONNECT_REFUSE) {
            EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0);
            continue;
        }
        EXPECT_STREQ(p.szSSID, c.n.ssid.c_str());
        // Type 1 becomes infrastructure (1) and any other type ad hoc (0).
        EXPECT_EQ(p.nNetworkMode, c.n.networkType == 1 ? 1 : 0);
        EXPECT_EQ(p.nChannel, c.n.channel);
        EXPECT_EQ(p.nEncryption, c.n.security);
        // The survey may report an authentication for an open network, such as 8 in the second
        // row; the profile then has to hold 0.
        EXPECT_EQ(p.nAuthentication, c.n.security ? c.n.authentication : 0);
        // From here on the values do not depend on the survey entry: they are the defaults given
        // to each new connection.
        EXPECT_EQ(p.nRegion, 10);
        EXPECT_EQ(p.nPreamble, 1);
        EXPECT_EQ(p.nTxRateAuto, 1);
        EXPECT_EQ(p.nTxRate, 12);
        EXPECT_EQ(p.nFragThreshold, 2432);
        EXPECT_EQ(p.nRTSThreshold, 2432);
        EXPECT_EQ(p.nTxPower, 5);
        EXPECT_EQ(p.nPowerSave, 0);
        // Three entries are checked through their sum, which is 3 when each of them is 1.
        EXPECT_EQ(p.nWirelessMode[0] + p.nWirelessMode[4] + p.nWirelessMode[6], 3);
        // The first byte would still be 0x5A if the function had left the key area alone.
        EXPECT_EQ(p.szWEPKey[0][0], 0);  // the key area starts empty
        EXPECT_EQ(p.szPassphrase[0], 0);
    }
}

// Forty characters come back as 32, which also requires a terminator behind the last one. The long
// name is cut and the connection goes ahead; it is not refused.
TEST(Connect, LongSsidIsCutToItsField)
{
    PROFILE_SETTING p{};
    ASSERT_EQ(BuildConnectProfile({std::string(40, 's'), 1, 0, 0, 0}, &p), CONNECT_OPEN);
    EXPECT_EQ(std::strlen(p.szSSID), 32u);
}

// The spelling depends on the encryption: "802.1x" with encryption 1 and "802.1X" with 2 or 3.
// Encryption 0 is "None" whatever the authentication says, and pairs without a known meaning give
// a null pointer, which callers must handle.
TEST(ProfilesPage, SecurityTexts)
{
    struct Case {
        int enc, auth;
        const char* text;
    } cases[] = {
        {0, 0, "None"},    {0, 7, "None"},      {1, 8, "802.1x"},   {1, 0, "WEP"},  {1, 2, "WEP"},
        {2, 4, "WPA-PSK"}, {3, 4, "WPA-PSK"},   {2, 7, "WPA2-PSK"}, {3, 3, "WPA"},  {2, 6, "WPA2"},
        {3, 8, "802.1X"},  {2, 8, "802.1X"},    {3, 0, nullptr},    {2, 5, nullptr}, {4, 0, nullptr},
    };
    for (const auto& c : cases) {
        const char* t = SecurityText(c.enc, c.auth);
        if (c.text)
            EXPECT_STREQ(t, c.text) << c.enc << "/" << c.auth;
        else
            EXPECT_EQ(t, nullptr) << c.enc << "/" << c.auth;
    }
    // A single ampersand in a Windows label marks the next letter as a shortcut, so each one is
    // doubled to be shown. The two at the end therefore become four.
    EXPECT_EQ(EscapeAmpersands("Tom & Jerry&&"), "Tom && Jerry&&&&");
}

TEST(ProfileSettings, ChannelPlans)
{
    // Most regions start at channel 1, but 6 and 12 do not, so a list row cannot be taken for a
    // channel number. Regions outside the table, below or above, get 1 to 11.
    struct Case {
        int region, first, last;
    } cases[] = {{0, 1, 13}, {1, 1, 13}, {2, 1, 13}, {3, 1, 11}, {4, 1, 13}, {5, 1, 13}, {6, 3, 9},
                 {7, 1, 14}, {8, 1, 13}, {9, 1, 13}, {10, 1, 11}, {11, 1, 14}, {12, 10, 14}, {13, 1, 11},
                 {-1, 1, 11}, {1000, 1, 11}};
    for (const auto& c : cases) {
        // Zero is not a channel in any of the plans, so an output that was not written fails the
        // comparison.
        int first = 0, last = 0;
        ChannelPlan(c.region, &first, &last);
        EXPECT_EQ(first, c.first) << c.region;
        EXPECT_EQ(last, c.last) << c.region;
    }
}

TEST(ProfileSettings, KeyLengthRows)
{
    const KeyLengthRow* rows;
    // With the 152-bit lengths there are three hexadecimal rows followed by three ASCII rows.
    ASSERT_EQ(KeyLengthRows(true, &rows), 6);
    EXPECT_EQ(rows[2].keyLength, 256);
    EXPECT_EQ(rows[2].characters, 32);
    EXPECT_STREQ(rows[3].caption, "64 bits(40+24)- 5 Ascii");
    // Without them each group loses its last row, so the ASCII rows move up from 3 to 2. A row
    // number therefore has a meaning only together with the flag.
    ASSERT_EQ(KeyLengthRows(false, &rows), 4);
    EXPECT_STREQ(rows[2].caption, "64 bits(40+24)- 5 Ascii");  // row 2 without the 152-bit rows
    struct Case {
        bool wep152;
        int length, type, row;
    } cases[] = {{true, 64, 1, 0}, {true, 128, 1, 1}, {true, 256, 1, 2}, {true, 64, 0, 3}, {true, 128, 0, 4},
                 {true, 256, 0, 5}, {false, 64, 1, 0}, {false, 128, 1, 1}, {false, 64, 0, 2}, {false, 128, 0, 3},
                 {false, 256, 1, 0}, {false, 256, 0, 0}, {true, 40, 1, 0}};
    // A length that has no row falls back to row 0: 256 when the 152-bit rows are missing, or 40,
    // which is never a stored length.
    for (const auto& c : cases)
        EXPECT_EQ(KeyLengthRowFor(c.wep152, c.length, c.type), c.row) << c.wep152 << " " << c.length << "/" << c.type;
    EXPECT_EQ(KeyCharacters(true, 5), 16);
    EXPECT_EQ(KeyCharacters(false, 3), 13);
    EXPECT_EQ(KeyCharacters(false, 5), 10);  // no such row: row 0
    // A combo box without a selection reports -1, which is treated like row 0 and does not reach
    // outside the table.
    EXPECT_EQ(KeyCharacters(false, -1), 10);
}

TEST(ProfileSettings, LayoutsPerSecurityType)
{
    // The model matters only for WPA2: QNU-401 loses TKIP there but keeps it for WPA-PSK. WEP in
    // an ad hoc network loses the authentication buttons and keeps its key controls.
    struct Case {
        SecurityType t;
        bool infra;
        const char* model;
        SecurityLayout l;
    } cases[] = {
        //                       cipher tkip  auth   label  length edit   show   adv    empty limit
        {SEC_NONE, true, "", {false, false, false, false, false, false, false, false, true, 0}},
        {SEC_WEP, true, "", {false, false, true, true, true, true, true, false, false, 0}},
        {SEC_WEP, false, "", {false, false, false, true, true, true, true, false, false, 0}},
        {SEC_WPA_PSK, true, "", {true, true, false, true, false, true, true, false, true, 64}},
        {SEC_WPA2_PSK, true, "", {true, true, false, true, false, true, true, false, true, 64}},
        {SEC_WPA2_PSK, true, "QNU-401", {true, false, false, true, false, true, true, false, true, 64}},
        {SEC_WPA_PSK, true, "QNU-401", {true, true, false, true, false, true, true, false, true, 64}},
        {SEC_WPA, true, "", {true, true, false, false, false, false, false, true, false, 0}},
        {SEC_WPA2, true, "QNU-401", {true, false, false, false, false, false, false, true, false, 0}},
        {SEC_8021X, true, "", {false, false, false, false, false, false, false, true, false, 0}},
    };
    for (const auto& c : cases) {
        const SecurityLayout l = LayoutFor(c.t, c.infra, c.model);
        const SCOPED_TRACE(testing::Message() << "type " << c.t << " infra " << c.infra << " " << c.model);
        EXPECT_EQ(l.cipher, c.l.cipher);
        EXPECT_EQ(l.tkip, c.l.tkip);
        EXPECT_EQ(l.authModes, c.l.authModes);
        EXPECT_EQ(l.keyLabel, c.l.keyLabel);
        EXPECT_EQ(l.keyLength, c.l.keyLength);
        EXPECT_EQ(l.keyEdit, c.l.keyEdit);
        EXPECT_EQ(l.showText, c.l.showText);
        EXPECT_EQ(l.advanced, c.l.advanced);
        EXPECT_EQ(l.emptyKey, c.l.emptyKey);
        EXPECT_EQ(l.keyLimit, c.l.keyLimit);
    }
    // Hiding 802.1X is a separate question from its layout, so the dialog has to ask both. Models
    // that share the start of their name can differ: QNA-208A1E hides it, QNA-204 does not.
    EXPECT_TRUE(Hides8021X("QHE503"));
    EXPECT_TRUE(Hides8021X("QNB-302"));
    EXPECT_TRUE(Hides8021X("QNA-208A1E"));
    EXPECT_FALSE(Hides8021X("QNA-204"));
    EXPECT_FALSE(Hides8021X("QNU-401"));
}

TEST(ProfileSettings, SecurityOfStoredProfiles)
{
    // Encryption 0 decides alone. Authentication 8 means 802.1X with encryption 1 or 3 but has no
    // button with 2. Unknown pairs also end as unchecked, which leaves the dialog without a
    // selection instead of guessing one.
    struct Case {
        int enc, auth;
        SecurityType t;
    } cases[] = {{0, 4, SEC_NONE},     {1, 0, SEC_WEP},      {1, 8, SEC_8021X}, {2, 4, SEC_WPA_PSK},
                 {3, 7, SEC_WPA2_PSK}, {2, 3, SEC_WPA},      {3, 6, SEC_WPA2},  {3, 8, SEC_8021X},
                 {2, 8, SEC_UNCHECKED}, {3, 1, SEC_UNCHECKED}, {9, 0, SEC_UNCHECKED}};
    for (const auto& c : cases)
        EXPECT_EQ(SecurityOfProfile(c.enc, c.auth), c.t) << c.enc << "/" << c.auth;
}

namespace {

// Gives a form that passes the name check. The remaining fields keep SettingForm's own defaults,
// and the tests rely on these: the first key length row, for example, expects 10 hex digits.
SettingForm Form(SecurityType t, const std::string& key = "")
{
    SettingForm f;
    f.name = "office";
    f.ssid = "OfficeNet";
    f.security = t;
    f.key = key;
    return f;
}

}  // namespace

TEST(ProfileSettings, OkChecks)
{
    // The number is the length the message has to name: 10 for row 0, and 13 for row 3 of the
    // four-row table, where 12 characters are one short. Length comes before content, so the rows
    // for bad characters have the right length, as in "01234567zz" with 10.
    struct Case {
        const char* what;
        SettingForm f;
        Message message;
        int number;
    } cases[] = {
        {"no name", [] { auto f = Form(SEC_NONE); f.name = ""; return f; }(), MSG_NAME_EMPTY, 0},
        {"wep short", [] { auto f = Form(SEC_WEP, "012345678"); return f; }(), MSG_KEY_LENGTH, 10},
        {"wep 13 row", [] { auto f = Form(SEC_WEP, "abcdefghijkl"); f.keyLengthRow = 3; return f; }(), MSG_KEY_LENGTH, 13},
        {"wep pasted non-hex", [] { auto f = Form(SEC_WEP, "01234567zz"); return f; }(), MSG_KEY_CHARACTERS, 0},
        {"wep ascii control", [] { auto f = Form(SEC_WEP, "ab\ncd"); f.keyLengthRow = 2; return f; }(), MSG_KEY_CHARACTERS, 0},
        {"psk short", Form(SEC_WPA_PSK, "1234567"), MSG_P8, 0},
        {"psk 64 non-hex", Form(SEC_WPA2_PSK, std::string(63, '0') + "x"), MSG_P64, 0},
        {"psk 65", Form(SEC_WPA2_PSK, std::string(65, '0')), MSG_P8, 0},
        {"psk ok", Form(SEC_WPA2_PSK, "correct horse"), MSG_NONE, 0},
        {"wpa", Form(SEC_WPA), MSG_NONE, 0},
        {"none", Form(SEC_NONE), MSG_NONE, 0},
    };
    for (const auto& c : cases) {
        PROFILE_SETTING p{};
        // The record starts with values that none of the forms would produce, so a partial write
        // before a refusal cannot go unseen.
        std::strcpy(p.szSSID, "before");
        p.nEncryption = 2;
        p.nAuthentication = 8;
        const PROFILE_SETTING before = p;
        const SettingCheck r = ApplySettingForm(c.f, &p);
        EXPECT_EQ(r.message, c.message) << c.what;
        EXPECT_EQ(r.number, c.number) << c.what;
        if (c.message != MSG_NONE) {
            EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0) << c.what << ": a refused form changed the record";
        }
    }
}

TEST(ProfileSettings, OkFillsTheRecord)
{
    // One record is used for all the steps below, so each form works on what the previous one
    // left, as it does when a stored profile is modified.
    PROFILE_SETTING p{};
    // With "WEP152" the 152-bit hexadecimal row stores 256 and hex.
    auto f = Form(SEC_WEP, std::string(32, 'C'));
    // The flag has to be set along with the row: in the four-row table row 2 is 5 ASCII
    // characters, and the 32 digits would be refused.
    f.wep152 = true;
    f.keyLengthRow = 2;
    f.keyIndexRow = 3;
    // Shared alone gives authentication 1; Open must be cleared because it is the form's default.
    f.open = false;
    f.shared = true;
    f.ssid = "";
    ASSERT_EQ(ApplySettingForm(f, &p).message, MSG_NONE);
    // An empty network name is stored as the text that stands for any network.
    EXPECT_STREQ(p.szSSID, PROFILE_ANY_SSID);
    EXPECT_EQ(p.nEncryption, 1);
    EXPECT_EQ(p.nAuthentication, 1);
    EXPECT_EQ(p.nKeyLength, 256);
    EXPECT_EQ(p.nKeyType, 1);
    EXPECT_EQ(p.nDefaultKey, 3);
    for (const auto& k : p.szWEPKey)
        EXPECT_EQ(std::string(k), std::string(32, 'C'));
    EXPECT_EQ(p.nRegion, 10);

    // The 64-bit ASCII row stores 64 and ASCII; neither Open nor Shared is Auto.
    f = Form(SEC_WEP, "pass!");
    f.keyLengthRow = 3;
    // Needed here as well: with the flag off, row 3 would ask for 13 characters and refuse the
    // five of "pass!".
    f.wep152 = true;
    f.open = f.shared = false;
    ASSERT_EQ(ApplySettingForm(f, &p).message, MSG_NONE);
    EXPECT_EQ(p.nKeyLength, 64);
    EXPECT_EQ(p.nKeyType, 0);
    EXPECT_EQ(p.nAuthentication, 2);

    // Ad hoc with region 6: row 2 is channel 5, index 4.
    f = Form(SEC_NONE);
    f.infrastructure = false;
    f.region = 6;
    f.channelRow = 2;
    ASSERT_EQ(ApplySettingForm(f, &p).message, MSG_NONE);
    EXPECT_EQ(p.nNetworkMode, 0);
    EXPECT_EQ(p.nChannel, 4);
    EXPECT_EQ(p.nEncryption, 0);
    // A row of -1 means that no channel is selected. The 9 set next cannot come from the earlier
    // result of 4, so it shows that the field was left alone.
    f.channelRow = -1;
    p.nChannel = 9;
    ApplySettingForm(f, &p);
    EXPECT_EQ(p.nChannel, 9);  // no row: the channel stays

    // The TKIP choice counts only for the WPA kinds, giving encryption 2 when set and 3 when not.
    // It is set for 802.1X and None as well, which still have to store 1 and 0.
    struct Case {
        SecurityType t;
        bool tkip;
        int enc, auth;
    } kinds[] = {{SEC_WPA_PSK, true, 2, 4}, {SEC_WPA2_PSK, false, 3, 7}, {SEC_WPA, true, 2, 3},
                 {SEC_WPA2, false, 3, 6},   {SEC_8021X, true, 1, 8},      {SEC_NONE, true, 0, 0}};
    for (const auto& k : kinds) {
        f = Form(k.t, "correct horse");
        f.tkip = k.tkip;
        ASSERT_EQ(ApplySettingForm(f, &p).message, MSG_NONE);
        EXPECT_EQ(p.nEncryption, k.enc) << k.t;
        EXPECT_EQ(p.nAuthentication, k.auth) << k.t;
    }
    // Two of the kinds store the passphrase, and the ones after them must not clear or damage it.
    EXPECT_STREQ(p.szPassphrase, "correct horse");

    // A stored kind without a radio (TKIP with 802.1X) keeps its security.
    p.nEncryption = 2;
    p.nAuthentication = 8;
    // The form names no type, so the function has to leave both security fields as they are, while
    // the rest of the form is still applied.
    ASSERT_EQ(ApplySettingForm(Form(SEC_UNCHECKED), &p).message, MSG_NONE);
    EXPECT_EQ(p.nEncryption, 2);
    EXPECT_EQ(p.nAuthentication, 8);

    // The SSID is cut at 32 characters.
    f = Form(SEC_NONE);
    f.ssid = std::string(40, 'q');
    ApplySettingForm(f, &p);
    EXPECT_EQ(std::strlen(p.szSSID), 32u);
}
