/*
 * Checks CProfileStore, which keeps each wireless profile in a numbered section, "Profile-1" to
 * "Profile-99", and the profile count and current profile in "Current Setting". Tests write
 * through the store and then read either the raw words or the profile again; others plant raw
 * words and look at the fields they turn into. WriteProfile fills a section without being relied
 * on to raise the count, so tests that list or delete profiles call SetProfileNumber themselves,
 * while AddProfile takes care of it. Profile numbers start at 1, and 0 stands for none.
 */
#include "core/ProfileStore.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kFile = SettingsFile::kFile;

std::string Raw(const char* section, const char* key)
{
    return SettingsFile::Raw(section, key);
}

// The numbers differ from the defaults listed in MissingSectionReadsAsDefaults, except for two of
// the wireless flags. A field that was never stored would thus come back with a different value
// and fail the round trip.
PROFILE_SETTING Sample()
{
    PROFILE_SETTING p{};
    // Quotes, blanks and a slash are the characters that need escaping in the file.
    strcpy(p.szSSID, "my \"home\" net/2");
    p.nChannel = 20;
    p.nNetworkMode = 0;
    p.nEncryption = 1;
    p.nAuthentication = 1;
    strcpy(p.szWEPKey[0], "abcde");
    strcpy(p.szWEPKey[1], "0123456789");
    strcpy(p.szWEPKey[2], "ABCDEFABCDEFABCDEFABCDEF12");
    strcpy(p.szWEPKey[3], "zz");
    p.nKeyLength = 128;
    p.nDefaultKey = 3;
    strcpy(p.szClientCertHash, "A1B2C3");
    strcpy(p.szCAHash, "D4E5F6");
    strcpy(p.szDomainName, "example.org");
    strcpy(p.szLoginName, "alice");
    strcpy(p.szPassphrase, "secret passphrase");
    p.nWirelessMode[WMODE_FLAG_B] = 1;
    p.nWirelessMode[WMODE_FLAG_G] = 0;
    p.nWirelessMode[WMODE_FLAG_SUPER] = 1;
    p.nTxRateAuto = 0;
    p.nPreamble = 0;
    p.nPowerSave = 2;
    p.nTxPower = 3;
    p.nFragThreshold = 256;
    p.nRTSThreshold = 2346;
    p.nKeyType = 0;
    return p;
}

// GoogleTest builds a new fixture for each test. The directory is declared before the store, so it
// exists before the store and outlives it, and the store knows its file before the test body runs.
class ProfileStore : public ::testing::Test {
protected:
    ProfileStore() { store.SetIniFileName(kFile); }
    SettingsFile dir;
    CProfileStore store;
};

}  // namespace

TEST_F(ProfileStore, RoundTripOfEveryStoredField)
{
    const PROFILE_SETTING in = Sample();
    ASSERT_TRUE(store.WriteProfile(1, &in, "Home / \"main\""));

    PROFILE_SETTING out;
    std::memset(&out, 0x5A, sizeof out);  // unstored fields must keep this
    out.szSSID[0] = 0;
    // ReadProfile returns the profile's name, which passes through the same escaping as the SSID.
    EXPECT_STREQ(store.ReadProfile(1, &out), "Home / \"main\"");
    EXPECT_STREQ(out.szSSID, in.szSSID);
    EXPECT_EQ(out.nChannel, 20);
    EXPECT_EQ(out.nNetworkMode, 0);
    EXPECT_EQ(out.nEncryption, 1);
    EXPECT_EQ(out.nAuthentication, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(out.szWEPKey[i], in.szWEPKey[i]) << i;
    EXPECT_EQ(out.nKeyLength, 128);
    EXPECT_EQ(out.nDefaultKey, 3);
    EXPECT_STREQ(out.szClientCertHash, "A1B2C3");
    EXPECT_STREQ(out.szCAHash, "D4E5F6");
    EXPECT_STREQ(out.szDomainName, "example.org");
    EXPECT_STREQ(out.szLoginName, "alice");
    EXPECT_STREQ(out.szPassphrase, "secret passphrase");
    EXPECT_EQ(out.nWirelessMode[WMODE_FLAG_B], 1);
    EXPECT_EQ(out.nWirelessMode[WMODE_FLAG_G], 0);
    EXPECT_EQ(out.nWirelessMode[WMODE_FLAG_SUPER], 1);
    EXPECT_EQ(out.nTxRateAuto, 0);
    EXPECT_EQ(out.nPreamble, 0);
    EXPECT_EQ(out.nPowerSave, 2);
    EXPECT_EQ(out.nTxPower, 3);
    EXPECT_EQ(out.nFragThreshold, 256);
    EXPECT_EQ(out.nRTSThreshold, 2346);
    EXPECT_EQ(out.nKeyType, 0);

    // The memset above put 0x5A in each of the four bytes of an int. ReadProfile must leave these
    // fields alone, so a caller's earlier values in them survive a read. Index 1 of nWirelessMode
    // is not one of the three stored flags.
    const int untouched = 0x5A5A5A5A;
    EXPECT_EQ(out.nTxRate, untouched);
    EXPECT_EQ(out.nRegion, untouched);
    EXPECT_EQ(out.nAdvancedMode[0], untouched);
    EXPECT_EQ(out.nBeaconInterval, untouched);
    EXPECT_EQ(out.nRadioOff, untouched);
    EXPECT_EQ(out.nLinkSpeed, untouched);
    EXPECT_EQ(out.nWirelessMode[1], untouched);
}

TEST_F(ProfileStore, StoredWords)
{
    PROFILE_SETTING p = Sample();
    store.WriteProfile(2, &p, "n");
    // The certificate keys are easy to mix up: "CertificateHash" holds szCAHash, and
    // "CertificateName" holds szClientCertHash. Swapping them to suit their names would misread
    // profiles already stored. The single word for "Wireless Mode" combines three flags: B and
    // SUPER without G give "11B_SuperG".
    struct Case {
        const char* key;
        const char* stored;
    } cases[] = {
        {"Profile Name", "n"},
        {"Channel", "20"},
        {"Network Mode", "Ad-Hoc"},
        {"SSID", "my/s/qhome/q/snet//2"},
        {"TxRateAuto", "0"},
        {"WEP Type", "Enable"},
        {"WEP KeyLength", "128bit"},
        {"WEP KeyType", "ASCII"},
        {"WEP DefaultKey", "3"},
        {"WEP AuthenticationMode", "Shared Key"},
        {"Preamble Type", "Long"},
        {"Fragmentation Threshold", "256"},
        {"RTS Threshold", "2346"},
        {"Transmit Power", "50%"},
        {"PowerSave Mode", "FAST"},
        {"Wireless Mode", "11B_SuperG"},
        {"CertificateHash", "D4E5F6"},
        {"CertificateName", "A1B2C3"},
        {"DomainName", "example.org"},
        {"LoginName", "alice"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Raw("Profile-2", c.key), c.stored) << c.key;

    // Values outside the word tables are stored as the fallback word.
    p.nNetworkMode = 7;
    // Fallback words needn't match the defaults for a missing key: encryption 9 is stored as
    // "Disable", and a key length of 40 becomes "64bit".
    p.nEncryption = 9;
    p.nKeyLength = 40;
    p.nKeyType = 3;
    p.nAuthentication = 12;
    p.nPreamble = 5;
    p.nTxPower = 8;
    p.nPowerSave = 4;
    // No word stands for all three flags clear, so this state doesn't survive: it is stored as
    // "11G Super Only" and reads back with the SUPER flag set, as the last check shows.
    p.nWirelessMode[WMODE_FLAG_B] = p.nWirelessMode[WMODE_FLAG_G] = p.nWirelessMode[WMODE_FLAG_SUPER] = 0;
    strcpy(p.szSSID, PROFILE_ANY_SSID);
    store.WriteProfile(2, &p, "n");
    Case fallbacks[] = {{"Network Mode", "Infrastructure"}, {"WEP Type", "Disable"}, {"WEP KeyLength", "64bit"},
                        {"WEP KeyType", "Hex"}, {"WEP AuthenticationMode", "Auto"}, {"Preamble Type", "Auto"},
                        {"Transmit Power", "100%"}, {"PowerSave Mode", "CAM"}, {"Wireless Mode", "11G Super Only"},
                        {"SSID", "ANY"}};
    for (const auto& c : fallbacks)
        EXPECT_EQ(Raw("Profile-2", c.key), c.stored) << c.key;
    PROFILE_SETTING back{};
    store.ReadProfile(2, &back);
    EXPECT_STREQ(back.szSSID, "ANY");
    EXPECT_EQ(back.nWirelessMode[WMODE_FLAG_SUPER], 1);
}

TEST_F(ProfileStore, KeysAreStoredScrambledAndCut)
{
    PROFILE_SETTING p{};
    strcpy(p.szWEPKey[0], "AAAA");
    // WEP keys are cut to 32 characters and the passphrase may have 64, so of these two only the
    // WEP key is shortened.
    std::string forty(40, 'k');
    strcpy(p.szWEPKey[1], forty.c_str());
    std::string sixtyFour(64, 'p');
    strcpy(p.szPassphrase, sixtyFour.c_str());
    store.WriteProfile(1, &p, "keys");

    // The scrambled form is a fixed shift per position; these bytes are what
    // other tools and older files hold for "AAAA".
    EXPECT_EQ(Raw("Profile-1", "WEP Key1"), "\x6D\xAD\x8E\x96");
    EXPECT_EQ(Raw("Profile-1", "WEP Key2").size(), 32u);
    EXPECT_EQ(Raw("Profile-1", "WPA PSK").size(), 64u);
    // The plain key must not appear anywhere in the file.
    EXPECT_EQ(dir.Text().find("AAAA"), std::string::npos);

    PROFILE_SETTING back{};
    store.ReadProfile(1, &back);
    EXPECT_STREQ(back.szWEPKey[0], "AAAA");
    EXPECT_EQ(std::string(back.szWEPKey[1]), std::string(32, 'k'));
    EXPECT_EQ(std::string(back.szPassphrase), sixtyFour);
}

TEST_F(ProfileStore, EveryPrintableKeyCharacterSurvivesAtEveryPosition)
{
    // Scrambled bytes pass through the platform's INI functions, which trim
    // blank-like characters at both ends of a value.
    for (int c = 0x20; c < 0x7F; ++c) {
        // Positions 0 and 31 are the two ends of the 32-character key, where trimming would
        // strike; 5 lies inside.
        for (int pos : {0, 5, 31}) {
            PROFILE_SETTING p{};
            std::string key(32, 'x');
            key[static_cast<size_t>(pos)] = static_cast<char>(c);
            strcpy(p.szWEPKey[0], key.c_str());
            // The passphrase is pos + 1 characters long, so the character under test is always its
            // last one, and at position 0 its only one.
            std::string pass(pos + 1, 'y');
            pass[static_cast<size_t>(pos)] = static_cast<char>(c);
            strcpy(p.szPassphrase, pass.c_str());
            store.WriteProfile(1, &p, "x");
            PROFILE_SETTING back{};
            store.ReadProfile(1, &back);
            // ASSERT stops at the first failure, since 95 characters at 3 positions would
            // otherwise fill the log.
            ASSERT_EQ(std::string(back.szWEPKey[0]), key) << "char " << c << " at " << pos;
            ASSERT_EQ(std::string(back.szPassphrase), pass) << "char " << c << " at " << pos;
        }
    }
}

TEST_F(ProfileStore, MissingSectionReadsAsDefaults)
{
    PROFILE_SETTING p{};
    // Nothing was written to section 5, so each value here is the default for an absent key. A
    // present but unknown word can give another value, as ReadingOddWords shows.
    EXPECT_STREQ(store.ReadProfile(5, &p), "Default");
    EXPECT_STREQ(p.szSSID, "ANY");
    EXPECT_EQ(p.nChannel, 7);
    EXPECT_EQ(p.nNetworkMode, 1);
    EXPECT_EQ(p.nTxRateAuto, 1);
    EXPECT_EQ(p.nEncryption, 0);
    EXPECT_EQ(p.nKeyLength, 64);
    EXPECT_EQ(p.nKeyType, 1);
    EXPECT_EQ(p.nDefaultKey, 1);
    EXPECT_EQ(p.nAuthentication, 2);
    EXPECT_STREQ(p.szWEPKey[0], "5A0C3E7B92");
    EXPECT_STREQ(p.szWEPKey[1], "7D14B6F038");
    EXPECT_STREQ(p.szWEPKey[2], "C29E5A71D4");
    EXPECT_STREQ(p.szWEPKey[3], "0B8F27C6E5");
    EXPECT_STREQ(p.szPassphrase, "");
    EXPECT_EQ(p.nPreamble, 2);
    EXPECT_EQ(p.nFragThreshold, 2432);
    EXPECT_EQ(p.nRTSThreshold, 2432);
    EXPECT_EQ(p.nTxPower, 5);
    EXPECT_EQ(p.nPowerSave, 0);
    // With flags of 0 or 1, a sum of 3 means that all three are set.
    EXPECT_EQ(p.nWirelessMode[WMODE_FLAG_B] + p.nWirelessMode[WMODE_FLAG_G] + p.nWirelessMode[WMODE_FLAG_SUPER], 3);
    EXPECT_STREQ(p.szDomainName, "");
}

TEST_F(ProfileStore, DefaultKeysAreASetting)
{
    PROFILE_SETTING p{};
    // The zeroed profile stores four empty WEP keys. An empty stored key counts as stored, so the
    // default applies only after the key is taken out of the section.
    store.WriteProfile(1, &p, "x");
    SettingsFile::PutRaw("Profile-1", "WEP Key2", nullptr);
    store.ReadProfile(1, &p);
    EXPECT_STREQ(p.szWEPKey[1], "7D14B6F038");
    // The default itself is looked up in "Current Setting" first, and the built-in key is used
    // when that entry is absent.
    SettingsFile::PutRaw("Current Setting", "Default WEP Key2", "1122334455");
    store.ReadProfile(1, &p);
    EXPECT_STREQ(p.szWEPKey[1], "1122334455");
    EXPECT_STREQ(p.szWEPKey[0], "");  // stored keys are not replaced
}

TEST_F(ProfileStore, ReadingOddWords)
{
    // Words match with case, so "ascii" reads as 1 although "ASCII" stands for 0. Numbers are cut
    // before they are converted: a channel keeps two characters ("123" gives 12), a threshold four
    // ("23456" gives 2345) and the default key one ("27" gives 2). An unknown word may differ from
    // an absent one: the preamble "odd" gives 1, while a missing entry gives 2.
    struct Case {
        const char* key;
        const char* value;
        int PROFILE_SETTING::*field;
        int want;
    } cases[] = {
        {"WEP KeyLength", "64", &PROFILE_SETTING::nKeyLength, 64},
        {"WEP KeyLength", "256bit", &PROFILE_SETTING::nKeyLength, 256},
        {"WEP KeyType", "ascii", &PROFILE_SETTING::nKeyType, 1},
        {"Transmit Power", "Auto", &PROFILE_SETTING::nTxPower, 5},
        {"Transmit Power", "12.5%", &PROFILE_SETTING::nTxPower, 1},
        {"PowerSave Mode", "sleepy", &PROFILE_SETTING::nPowerSave, 1},
        {"Preamble Type", "odd", &PROFILE_SETTING::nPreamble, 1},
        {"WEP AuthenticationMode", "802.1X", &PROFILE_SETTING::nAuthentication, 8},
        {"WEP AuthenticationMode", "WPA2 PSK", &PROFILE_SETTING::nAuthentication, 7},
        {"WEP AuthenticationMode", "wpa2 psk", &PROFILE_SETTING::nAuthentication, 2},
        {"WEP Type", "TKIP", &PROFILE_SETTING::nEncryption, 2},
        {"WEP Type", "WEP", &PROFILE_SETTING::nEncryption, 0},
        {"Channel", "123", &PROFILE_SETTING::nChannel, 12},
        {"Fragmentation Threshold", "23456", &PROFILE_SETTING::nFragThreshold, 2345},
        {"WEP DefaultKey", "27", &PROFILE_SETTING::nDefaultKey, 2},
        {"Network Mode", "ad-hoc", &PROFILE_SETTING::nNetworkMode, 1},
        {"TxRateAuto", "yes", &PROFILE_SETTING::nTxRateAuto, 0},
    };
    for (const auto& c : cases) {
        SettingsFile::PutRaw("Profile-1", c.key, c.value);
        PROFILE_SETTING p{};
        store.ReadProfile(1, &p);
        EXPECT_EQ(p.*(c.field), c.want) << c.key << "=" << c.value;
        // Removing the key again leaves the next case with only its own entry in the section.
        SettingsFile::PutRaw("Profile-1", c.key, nullptr);
    }
}

TEST_F(ProfileStore, NamesAreFoundCaseSensitively)
{
    PROFILE_SETTING p{};
    store.WriteProfile(1, &p, "Office");
    store.WriteProfile(2, &p, "office");
    // The two sections are written directly, so the count has to be set before the names can be
    // listed.
    store.SetProfileNumber(2);
    CStringArray names;
    EXPECT_EQ(store.LoadProfileNames(names), 2);
    ASSERT_EQ(names.GetSize(), 2);
    EXPECT_STREQ(names[0], "Office");
    EXPECT_STREQ(names[1], "office");
    // FindProfile returns profile numbers from 1, while the array counts from 0: "office" is
    // names[1] but profile 2.
    EXPECT_EQ(store.FindProfile("office"), 2);
    EXPECT_EQ(store.FindProfile("Office"), 1);
    EXPECT_EQ(store.FindProfile("OFFICE"), -1);
    EXPECT_EQ(store.FindProfile(nullptr), -1);
    EXPECT_EQ(Raw("Current Setting", "Profile Number"), "2");
}

TEST_F(ProfileStore, DeleteMovesLaterProfilesAndTheCurrentOne)
{
    PROFILE_SETTING p{};
    for (int i = 1; i <= 4; ++i) {
        CString name;
        name.Format("P%d", i);
        // The SSID repeats the name, so a check can tell that a whole section has moved and not
        // just its name.
        strcpy(p.szSSID, name);
        store.WriteProfile(i, &p, name);
    }
    store.SetProfileNumber(4);
    // Deleting 2 of 4 moves P3 to section 2 and P4 to section 3. The current number must drop from
    // 3 to 2 so that it still means P3.
    store.SetCurrentProfile(3);
    ASSERT_TRUE(store.DeleteProfile(2, 4));
    EXPECT_EQ(Raw("Current Setting", "Profile Number"), "3");
    EXPECT_EQ(store.GetCurrentProfile(), 2);
    CStringArray names;
    ASSERT_EQ(store.LoadProfileNames(names), 3);
    EXPECT_STREQ(names[1], "P3");
    EXPECT_STREQ(names[2], "P4");
    PROFILE_SETTING back{};
    store.ReadProfile(2, &back);
    EXPECT_STREQ(back.szSSID, "P3");

    ASSERT_TRUE(store.DeleteProfile(2, 3));  // the current one
    // Deleting the current profile leaves none chosen; the one that moves into its place must not
    // become current.
    EXPECT_EQ(store.GetCurrentProfile(), 0);
    store.SetCurrentProfile(1);
    ASSERT_TRUE(store.DeleteProfile(2, 2));  // after the current one
    EXPECT_EQ(store.GetCurrentProfile(), 1);

    // The number must lie between 1 and the count, and the count may not exceed the capacity of
    // 99.
    EXPECT_FALSE(store.DeleteProfile(0, 1));
    EXPECT_FALSE(store.DeleteProfile(3, 2));
    EXPECT_FALSE(store.DeleteProfile(1, 120));
}

TEST_F(ProfileStore, CapacityIsEnforced)
{
    PROFILE_SETTING p{};
    // Only 1 to 99 are valid numbers. A refused write must also leave no section behind, which the
    // "<missing>" from Raw confirms.
    EXPECT_FALSE(store.WriteProfile(100, &p, "x"));
    EXPECT_FALSE(store.WriteProfile(0, &p, "x"));
    EXPECT_EQ(Raw("Profile-100", "Profile Name"), "<missing>");
    EXPECT_FALSE(store.SetProfileNumber(100));
    EXPECT_FALSE(store.SetProfileNumber(-1));

    // A count planted in the file is limited to 99 on reading. The sections don't exist, so their
    // names read as "Default"; that is why adding "Default" finds profile 1 and replaces it, while
    // a new name finds no room and returns 0.
    SettingsFile::PutRaw("Current Setting", "Profile Number", "250");
    CStringArray names;
    EXPECT_EQ(store.LoadProfileNames(names), 99);
    EXPECT_EQ(names.GetSize(), 99);
    EXPECT_EQ(store.AddProfile(&p, "one more"), 0);
    EXPECT_EQ(store.AddProfile(&p, "Default"), 1);  // replacing still works
}

TEST_F(ProfileStore, AddAppendsOrReplaces)
{
    PROFILE_SETTING p{};
    strcpy(p.szSSID, "a");
    EXPECT_EQ(store.AddProfile(&p, "A"), 1);
    EXPECT_EQ(store.AddProfile(&p, "B"), 2);
    strcpy(p.szSSID, "changed");
    // A known name keeps its number and overwrites the old settings, so the count stays at 2.
    EXPECT_EQ(store.AddProfile(&p, "A"), 1);
    EXPECT_EQ(store.GetCount(), 2);
    PROFILE_SETTING back{};
    store.ReadProfile(1, &back);
    EXPECT_STREQ(back.szSSID, "changed");
}

TEST_F(ProfileStore, CurrentProfileIsValidOnlyWhenStored)
{
    // With no entry in the file the current number reads as 1 although no profile exists. Callers
    // that go on to read the profile need GetValidCurrentProfile, which returns 0 for a number
    // outside 1 to the count.
    EXPECT_EQ(store.GetCurrentProfile(), 1);  // the stored default
    EXPECT_EQ(store.GetValidCurrentProfile(), 0);
    PROFILE_SETTING p{};
    store.AddProfile(&p, "A");
    EXPECT_EQ(store.GetValidCurrentProfile(), 1);
    // The setter takes a number beyond the count of 1; the range is checked only when the valid
    // number is asked for.
    store.SetCurrentProfile(2);
    EXPECT_EQ(store.GetValidCurrentProfile(), 0);
    store.SetCurrentProfile(0);
    EXPECT_EQ(store.GetValidCurrentProfile(), 0);
}
