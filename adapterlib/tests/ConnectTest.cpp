// PWK_Connect: the profile XML that reaches Native Wifi, read back by MSXML
// with its namespaces, and the connection request around it.
#include "PwkClient.h"

namespace {

class ConnectTest : public PwkTest {
protected:
    // A fatal failure in the base SetUp returns from that function alone, so it is checked here
    // before Select uses what should have been set up.
    void SetUp() override
    {
        PwkTest::SetUp();
        if (!HasFatalFailure())
            Select();
    }
    // Asks twice: first without a buffer for the length, then for the text. The length includes
    // the terminator, so four characters are reported as 5 and the string is cut back to 4. A
    // length of 0 gives an empty string.
    std::wstring LastXml(ZvSimConnectRecord* record = nullptr)
    {
        ZvSimConnectRecord r{};
        DWORD n = sim.GetLastConnect(&r, nullptr, 0);
        std::wstring xml(n, L'\0');
        sim.GetLastConnect(&r, xml.data(), n);
        xml.resize(n ? n - 1 : 0);
        if (record)
            *record = r;
        return xml;
    }
};

const char kAuth[] = "/w:WLANProfile/w:MSM/w:security/w:authEncryption/w:authentication";
const char kCipher[] = "/w:WLANProfile/w:MSM/w:security/w:authEncryption/w:encryption";
const char kOneX[] = "/w:WLANProfile/w:MSM/w:security/w:authEncryption/w:useOneX";
const char kKeyType[] = "/w:WLANProfile/w:MSM/w:security/w:sharedKey/w:keyType";
const char kProtected[] = "/w:WLANProfile/w:MSM/w:security/w:sharedKey/w:protected";
const char kKey[] = "/w:WLANProfile/w:MSM/w:security/w:sharedKey/w:keyMaterial";
const char kKeyIndex[] = "/w:WLANProfile/w:MSM/w:security/w:keyIndex";
const char kNonBroadcast[] = "/w:WLANProfile/w:SSIDConfig/w:nonBroadcast";
const char kAutoSwitch[] = "/w:WLANProfile/w:autoSwitch";
const char kEapType[] = "/w:WLANProfile/w:MSM/w:security/o:OneX/o:EAPConfig/h:EapHostConfig/h:EapMethod/c:Type";
const char kBlob[] = "/w:WLANProfile/w:MSM/w:security/o:OneX/o:EAPConfig/h:EapHostConfig/h:ConfigBlob";

// The numbers after the label go into the connect record; the texts and the two flags are what its
// XML must show.
struct SecurityCase {
    const char* label;
    int auth, cipher, keyFormat, oneX, keyIndex;
    const char* authText;
    const char* cipherText;
    const char* useOneX;
    const char* keyType;       // "<none>" when no shared key
    const char* protectedText;
    const char* key;
    const char* keyIndexText;
    bool wpaExtras;  // nonBroadcast and autoSwitch
    bool eap;
};

// Index 2 picks the third WEP key and writes keyIndex 2, while index 0 writes no keyIndex. Kinds 4
// and 5 turn useOneX on even with oneX at 0; with open and WEP it takes oneX 1, and the shared key
// then disappears.
const SecurityCase kCases[] = {
    {"open", 0, 0, 0, 0, 0, "open", "none", "false", "<none>", "<none>", "<none>", "<none>", false, false},
    {"wep-index2", 1, 1, 0, 0, 2, "shared", "WEP", "false", "networkKey", "false", "wep-key-three", "2", false, false},
    {"wep-index0", 0, 1, 0, 0, 0, "open", "WEP", "false", "networkKey", "false", "wep-key-one", "<none>", false, false},
    {"wpa-psk", 2, 2, 1, 0, 0, "WPAPSK", "TKIP", "false", "passPhrase", "false", "pass <word> & more", "<none>", true, false},
    {"wpa2-psk", 3, 3, 1, 0, 0, "WPA2PSK", "AES", "false", "passPhrase", "false", "pass <word> & more", "<none>", true, false},
    {"wpa2-psk-protected", 3, 3, 3, 0, 0, "WPA2PSK", "AES", "false", "passPhrase", "true", "pass <word> & more", "<none>", true, false},
    {"wpa-1x", 4, 2, 0, 0, 0, "WPA", "TKIP", "true", "<none>", "<none>", "<none>", "<none>", true, true},
    {"wpa2-1x", 5, 3, 0, 0, 0, "WPA2", "AES", "true", "<none>", "<none>", "<none>", "<none>", true, true},
    {"dynamic-wep", 0, 1, 0, 1, 0, "open", "WEP", "true", "<none>", "<none>", "<none>", "<none>", false, true},
};

// One connection for each row, all from records filled the same way, so the differences in the XML
// come from the row's numbers.
TEST_F(ConnectTest, EachSecurityKindReachesNativeWifiAsProfileXml)
{
    for (const SecurityCase& c : kCases) {
        // Adds the row's label to a failure message, which would otherwise name the same line for
        // all rows.
        SCOPED_TRACE(c.label);
        PWKPROFILE p = NewProfile("Office", "OfficeNet", c.auth, c.cipher);
        p.keyFormat = static_cast<BYTE>(c.keyFormat);
        p.oneX = c.oneX;
        p.wepKeyIndex = c.keyIndex;
        // The characters < and & have to be escaped in XML; reading the text back unchanged shows
        // that they were. Passphrase and WEP keys are filled in for every row, so a key taken from
        // the wrong field shows up.
        std::strcpy(p.passphrase, "pass <word> & more");
        std::strcpy(p.wepKey[0], "wep-key-one");
        // Differs from key 0, so the text read back tells which index was used.
        std::strcpy(p.wepKey[2], "wep-key-three");
        p.hashLength = 20;
        for (int k = 0; k < 20; ++k)
            p.hash[k] = static_cast<BYTE>(0xA0 + k);
        ASSERT_EQ(0u, pwk.Connect(&p));
        ZvSimConnectRecord r{};
        XmlProbe xml;
        ASSERT_TRUE(xml.Load(LastXml(&r))) << "MSXML re-parses what Native Wifi received";
        EXPECT_EQ(1u, r.mode) << "a temporary profile";
        EXPECT_TRUE(r.ssidGiven);
        EXPECT_STREQ("OfficeNet", r.ssid);
        EXPECT_EQ(1u, r.bssType);
        EXPECT_EQ(0u, r.flags);
        EXPECT_EQ("Office", xml.Text("/w:WLANProfile/w:name"));
        EXPECT_EQ("OfficeNet", xml.Text("/w:WLANProfile/w:SSIDConfig/w:SSID/w:name"));
        EXPECT_EQ("ESS", xml.Text("/w:WLANProfile/w:connectionType"));
        EXPECT_EQ("manual", xml.Text("/w:WLANProfile/w:connectionMode"));
        EXPECT_EQ(c.authText, xml.Text(kAuth));
        EXPECT_EQ(c.cipherText, xml.Text(kCipher));
        EXPECT_EQ(c.useOneX, xml.Text(kOneX));
        EXPECT_EQ(c.keyType, xml.Text(kKeyType));
        EXPECT_EQ(c.protectedText, xml.Text(kProtected));
        EXPECT_EQ(c.key, xml.Text(kKey));
        EXPECT_EQ(c.keyIndexText, xml.Text(kKeyIndex));
        // An element that says "false" and one that is absent are different results: the WPA rows
        // must write it, the others must leave it out.
        EXPECT_EQ(c.wpaExtras ? "false" : "<none>", xml.Text(kNonBroadcast));
        EXPECT_EQ(c.wpaExtras ? "false" : "<none>", xml.Text(kAutoSwitch));
        if (c.eap) {
            EXPECT_EQ("13", xml.Text(kEapType));
            // The run from a0 to b3 is the twenty hash bytes set above, in lower-case hex.
            EXPECT_EQ("020000002A0000001500000014000000a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3000001000000",
                      xml.Text(kBlob));
        } else {
            // The double slash searches at any depth, so no OneX element may appear anywhere in
            // the document.
            EXPECT_EQ(0, xml.Count("//o:OneX"));
        }
    }
}

TEST_F(ConnectTest, ConnectionRequestFollowsTheRecord)
{
    PWKPROFILE p = NewProfile("Quiet", "QuietNet", 0, 0);
    // Without passSsid the request names no network, and the SSID is then found in the profile
    // alone.
    p.passSsid = 0;
    // Network type 2 becomes BSS type 3 in the request, where type 1 becomes 2 in the ad hoc test
    // below.
    p.netType = 2;
    ASSERT_EQ(0u, pwk.Connect(&p));
    ZvSimConnectRecord r{};
    LastXml(&r);
    EXPECT_FALSE(r.ssidGiven);
    EXPECT_FALSE(r.bssidListGiven);
    EXPECT_EQ(3u, r.bssType) << "any BSS type";

    sim.InjectError("WlanConnect", ERROR_NOT_FOUND, 1);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_FOUND), pwk.Connect(&p));
}

// Connects twice with one record. The flags depend on whether the network is already in the BSS
// list: 0 while it is absent, 2 once it has been added.
TEST_F(ConnectTest, AdhocNeverConnectsOnItsOwnAndJoinsAnExistingNetwork)
{
    PWKPROFILE p = NewProfile("Party", "PartyNet", 0, 0);
    p.netType = 1;
    p.autoConnect = 1;
    ASSERT_EQ(0u, pwk.Connect(&p));
    // The library writes to the record it is given, so a caller that reuses it finds the automatic
    // setting gone.
    EXPECT_EQ(0, p.autoConnect) << "the caller's record is changed";
    ZvSimConnectRecord r{};
    XmlProbe xml;
    ASSERT_TRUE(xml.Load(LastXml(&r)));
    EXPECT_EQ("IBSS", xml.Text("/w:WLANProfile/w:connectionType"));
    EXPECT_EQ("manual", xml.Text("/w:WLANProfile/w:connectionMode"));
    EXPECT_EQ(2u, r.bssType);
    EXPECT_EQ(0u, r.flags) << "no such ad hoc network yet";
    // The length counts the terminator, so 1 stands for an empty list of names.
    EXPECT_EQ(1u, sim.ProfileNames(&iface, nullptr, 0)) << "nothing saved in the system store";

    ZvSimBss party{};
    std::strcpy(party.ssid, "PartyNet");
    party.bssType = 2;
    party.frequencyKHz = 2412000;
    // The list is filled between the two connections, because this is the one thing that may
    // differ between them.
    ASSERT_EQ(0u, sim.SetBssList(&iface, &party, 1, FALSE));
    ASSERT_EQ(0u, pwk.Connect(&p));
    LastXml(&r);
    EXPECT_EQ(2u, r.flags) << "join only";
}

// The saved profile is read from the store by its name, apart from the connection request, and
// must carry both the automatic mode and the key.
TEST_F(ConnectTest, AutomaticProfileIsAlsoSavedInTheSystemStore)
{
    PWKPROFILE p = NewProfile("Home", "HomeNet", 3, 3);
    p.keyFormat = 1;
    std::strcpy(p.passphrase, "correct horse");
    p.autoConnect = 1;
    ASSERT_EQ(0u, pwk.Connect(&p));
    wchar_t names[256] = {};
    sim.ProfileNames(&iface, names, 256);
    // Names are separated by line feeds, so a single saved profile gives its name and one line
    // feed.
    EXPECT_STREQ(L"Home\n", names);
    wchar_t stored[4096] = {};
    ASSERT_GT(sim.GetStoredProfile(&iface, L"Home", stored, 4096), 0u);
    XmlProbe xml;
    ASSERT_TRUE(xml.Load(stored));
    EXPECT_EQ("auto", xml.Text("/w:WLANProfile/w:connectionMode"));
    EXPECT_EQ("correct horse", xml.Text(kKey));
}

TEST_F(ConnectTest, RecordsTheLibraryCannotReadSafelyAreRefused)
{
    PWKPROFILE p = NewProfile("Bad", "", 0, 0);
    EXPECT_EQ(87u, pwk.Connect(&p)) << "empty SSID";
    // The record is built anew for each group, so that an earlier bad value cannot cause the next
    // refusal.
    p = NewProfile("Bad", "BadNet", 5, 3);
    p.hashLength = 129;
    EXPECT_EQ(87u, pwk.Connect(&p)) << "hash longer than its field";
    // A negative length would pass a test of the upper bound alone.
    p.hashLength = -1;
    EXPECT_EQ(87u, pwk.Connect(&p));
    p = NewProfile("Bad", "BadNet", 1, 1);
    p.wepKeyIndex = 4;
    EXPECT_EQ(87u, pwk.Connect(&p)) << "WEP key index outside 0..3";
    // The refusals came before Native Wifi was called. This count has to be read before the valid
    // connection below.
    EXPECT_EQ(0u, sim.CallCount("WlanConnect"));

    // texts filled to the brim, without a terminator, are cut at their field
    p = NewProfile("", "", 2, 2);
    // Fills the whole field, so no terminating zero is left. The library must stop at its own
    // bound: 35 characters of the name, 32 of the SSID and 511 of the passphrase.
    std::memset(p.name, 'N', sizeof p.name);
    std::memset(p.ssid, 'S', sizeof p.ssid);
    std::memset(p.passphrase, 'P', sizeof p.passphrase);
    p.keyFormat = 1;
    ASSERT_EQ(0u, pwk.Connect(&p));
    XmlProbe xml;
    ASSERT_TRUE(xml.Load(LastXml()));
    EXPECT_EQ(std::string(35, 'N'), xml.Text("/w:WLANProfile/w:name"));
    EXPECT_EQ(std::string(32, 'S'), xml.Text("/w:WLANProfile/w:SSIDConfig/w:SSID/w:name"));
    EXPECT_EQ(std::string(511, 'P'), xml.Text(kKey));
}

// The profile holds the passphrase in readable form, so a leftover XML file would leave the key on
// disk.
TEST_F(ConnectTest, NoTemporaryFileIsLeftBesideTheProgram)
{
    PWKPROFILE p = NewProfile("Home", "HomeNet", 3, 3);
    std::strcpy(p.passphrase, "secret words");
    ASSERT_EQ(0u, pwk.Connect(&p));
    // GetFileAttributes gives INVALID_FILE_ATTRIBUTES for a file that does not exist, which is the
    // result wanted for these names.
    for (const char* f : {"Tpro2str.xml", "Tstr2pro.xml", "TmpFileR.xml", "TmpFileW.xml"})
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((ProgramFolder() + f).c_str())) << f;
}

}  // namespace
