// CWlanXml reading profile texts as the system store gives them, and the
// record -> text -> record round trip.
#include "WlanXml.h"

#include <gtest/gtest.h>

namespace pwk {
namespace {

// The default namespace applies to every element of the body, as in real WLAN profiles, so the
// converter must find its elements within it.
const wchar_t kHead[] = L"<?xml version=\"1.0\"?>\n<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">";

std::wstring Profile(const std::wstring& body)
{
    return kHead + body + L"</WLANProfile>";
}

// The converter leaves fields alone that the text does not mention, so a record needs defined
// values before it is read into.
PWKPROFILE Fresh()
{
    PWKPROFILE p;
    InitProfile(p);
    return p;
}

TEST(WlanXml, ReadsAPersonalProfileWithAProtectedKey)
{
    CWlanXml xml;
    PWKPROFILE r = Fresh();
    // 300 characters are far more than a plain passphrase can have, so a key field sized for plain
    // keys would cut this one.
    std::string blob(300, 'A');
    ASSERT_EQ(0u, xml.TextToRecord(
                      Profile(L"<name>Home</name><SSIDConfig><SSID><hex>486F6D65</hex><name>HomeNet</name></SSID>"
                              L"</SSIDConfig><connectionType>ESS</connectionType><connectionMode>auto</connectionMode>"
                              L"<MSM><security><authEncryption><authentication>WPA2PSK</authentication>"
                              L"<encryption>AES</encryption><useOneX>false</useOneX></authEncryption>"
                              L"<sharedKey><keyType>passPhrase</keyType><protected>true</protected><keyMaterial>" +
                              std::wstring(blob.begin(), blob.end()) +
                              L"</keyMaterial></sharedKey></security></MSM>"),
                      r));
    // The hex form spells "Home" and the name form says "HomeNet", so the SSID check shows that
    // the name element wins.
    EXPECT_STREQ("Home", r.name);
    EXPECT_STREQ("HomeNet", r.ssid);
    EXPECT_EQ(1, r.autoConnect);
    EXPECT_EQ(0, r.netType);
    EXPECT_EQ(3, r.auth);
    EXPECT_EQ(3, r.cipher);
    // The key type says passPhrase, but the protected flag decides and gives format 3.
    EXPECT_EQ(3, r.keyFormat);
    EXPECT_EQ(blob, r.passphrase);
}

TEST(WlanXml, ReadsWepIntoAllFourKeys)
{
    CWlanXml xml;
    PWKPROFILE r = Fresh();
    // Set to something other than the first key, so that a reader which resets a missing index to
    // 0 would be noticed.
    r.wepKeyIndex = 1;
    ASSERT_EQ(0u, xml.TextToRecord(Profile(L"<name>W</name><connectionType>IBSS</connectionType><MSM><security>"
                                           L"<authEncryption><authentication>shared</authentication>"
                                           L"<encryption>WEP</encryption><useOneX>false</useOneX></authEncryption>"
                                           L"<sharedKey><keyType>networkKey</keyType><protected>false</protected>"
                                           L"<keyMaterial>0102030405</keyMaterial></sharedKey></security></MSM>"),
                                   r));
    EXPECT_EQ(1, r.wepKeyIndex) << "no keyIndex element: the index stays";
    EXPECT_EQ(1, r.netType);
    EXPECT_EQ(1, r.auth);
    EXPECT_EQ(0, r.keyFormat);
    for (auto& k : r.wepKey)
        EXPECT_STREQ("0102030405", k);

    // The same record is read into again, and these texts hold an index and nothing else. The 3
    // from this one must survive the 9 of the next.
    ASSERT_EQ(0u, xml.TextToRecord(Profile(L"<MSM><security><keyIndex>3</keyIndex></security></MSM>"), r));
    EXPECT_EQ(3, r.wepKeyIndex);
    ASSERT_EQ(0u, xml.TextToRecord(Profile(L"<MSM><security><keyIndex>9</keyIndex></security></MSM>"), r));
    EXPECT_EQ(3, r.wepKeyIndex) << "an index outside the four keys is ignored";
}

TEST(WlanXml, ConfigBlobLengthsAreBounded)
{
    struct {
        const char* label;
        std::string blob;
        int length;
        // The first 32 digits are a 16-byte header whose last four bytes are the hash length,
        // lowest byte first: 14000000 is 20, 00010000 is 256. The hash follows. Its length is
        // limited by the bytes present (255 claimed, 4 there, result 4) and by the field (256
        // claimed, 300 there, result 128). With "abc" the lone last digit still counts as a byte,
        // giving 2. A blob shorter than the header gives no hash.
        BYTE first;
    } cases[] = {
        {"20-byte hash", "020000002A0000001500000014000000" + std::string(40, 'b') + "000001000000", 20, 0xBB},
        {"length past the bytes", "020000002A00000015000000FF000000" + std::string(8, 'c'), 4, 0xCC},
        {"huge hash", "020000002A0000001500000000010000" + std::string(600, 'd'), 128, 0xDD},
        {"odd digits", "020000002A0000001500000003000000abc", 2, 0xAB},
        {"too short", "0200", 0, 0},
    };
    for (auto& c : cases) {
        CWlanXml xml;
        PWKPROFILE r = Fresh();
        std::wstring blob(c.blob.begin(), c.blob.end());
        ASSERT_EQ(0u, xml.TextToRecord(Profile(L"<MSM><security><OneX xmlns=\"http://www.microsoft.com/networking/OneX/v1\">"
                                               L"<EAPConfig><EapHostConfig xmlns=\"http://www.microsoft.com/provisioning/EapHostConfig\">"
                                               L"<ConfigBlob>" + blob + L"</ConfigBlob></EapHostConfig></EAPConfig></OneX>"
                                               L"</security></MSM>"),
                                       r))
            << c.label;
        EXPECT_EQ(c.length, r.hashLength) << c.label;
        EXPECT_EQ(c.first, r.hash[0]) << c.label;
    }
}

TEST(WlanXml, TextThatIsNotXmlIsRefused)
{
    CWlanXml xml;
    PWKPROFILE r = Fresh();
    // Both texts fail as a whole, the unclosed one and the empty one, and the name set here shows
    // that a refused text leaves the record's name as it was.
    std::strcpy(r.name, "Keep");
    EXPECT_EQ(kInvalidData, xml.TextToRecord(L"<WLANProfile><name>x</name>", r));
    EXPECT_EQ(kInvalidData, xml.TextToRecord(L"", r));
    EXPECT_STREQ("Keep", r.name);
}

// Texts a hostile file may hold: deep nesting ends neither the process nor
// the converter's walk, and no entity brings a local file into the record.
TEST(WlanXml, HostileDocumentsAreReadSafely)
{
    CWlanXml xml;
    PWKPROFILE r = Fresh();
    std::wstring deep;
    // 5000 nested levels would exhaust the stack of a walk that recurses without a limit. The test
    // passes by coming back from the call, so its result is not checked.
    for (int k = 0; k < 5000; ++k)
        deep += L"<MSM>";
    deep += L"x";
    for (int k = 0; k < 5000; ++k)
        deep += L"</MSM>";
    xml.TextToRecord(Profile(L"<name>Deep</name>" + deep), r);  // refused or read; either way whole

    r = Fresh();
    const DWORD e = xml.TextToRecord(L"<?xml version=\"1.0\"?><!DOCTYPE WLANProfile [<!ENTITY f SYSTEM "
                                     L"\"file:///etc/passwd\">]><WLANProfile><name>a&f;b</name></WLANProfile>",
                                     r);
    // The parser may refuse the document type or read on without the entity; both are accepted.
    // Only when the text was read is there a name to check for the file's content.
    if (e == 0) {
        EXPECT_EQ(std::string(r.name).find("root"), std::string::npos) << r.name;
    }
}

TEST(WlanXml, TextsFromTheFileAreCutToTheirFields)
{
    CWlanXml xml;
    PWKPROFILE r = Fresh();
    std::wstring longName(100, L'n'), longSsid(100, L's'), longKey(900, L'k');
    // All three texts are longer than their fields. The expected lengths are what fits before the
    // terminating zero: 35 of 100 for the name, 32 of 100 for the SSID and 511 of 900 for the key.
    ASSERT_EQ(0u, xml.TextToRecord(Profile(L"<name>" + longName + L"</name><SSIDConfig><SSID><name>" + longSsid +
                                           L"</name></SSID></SSIDConfig><MSM><security><authEncryption>"
                                           L"<authentication>WPAPSK</authentication></authEncryption><sharedKey>"
                                           L"<keyMaterial>" + longKey + L"</keyMaterial></sharedKey></security></MSM>"),
                                   r));
    EXPECT_EQ(35u, std::strlen(r.name));
    EXPECT_EQ(32u, std::strlen(r.ssid));
    EXPECT_EQ(511u, std::strlen(r.passphrase));
}

TEST(WlanXml, RoundTripKeepsTheMappedFields)
{
    struct {
        // Each row gives the values in this order, so {0, 1, 2, 0, 3, 0, 1} is auth 0 with cipher
        // 1, key format 2, no 802.1X, key index 3, netType 0 and autoConnect on.
        int auth, cipher, format, oneX, index, netType, autoConnect;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 2, 1, 0}, {0, 1, 2, 0, 3, 0, 1}, {2, 2, 1, 0, 0, 0, 1},
        {3, 3, 3, 0, 0, 0, 0}, {4, 2, 0, 0, 0, 0, 0}, {5, 3, 0, 0, 0, 0, 1}, {0, 1, 0, 1, 0, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "auth " << c.auth << " cipher " << c.cipher << " format " << c.format);
        PWKPROFILE in = Fresh();
        // The name holds a byte above 127 and characters that XML must escape, so it fails to come
        // back if either the character conversion or the escaping is wrong. The space after \xe9
        // also ends the hex escape.
        std::strcpy(in.name, "Caf\xe9 & <Bar>");
        std::strcpy(in.ssid, "Net \"1\"");
        in.auth = static_cast<BYTE>(c.auth);
        in.cipher = static_cast<BYTE>(c.cipher);
        in.keyFormat = static_cast<BYTE>(c.format);
        in.oneX = c.oneX;
        in.wepKeyIndex = c.index;
        in.netType = static_cast<BYTE>(c.netType);
        in.autoConnect = c.autoConnect;
        std::strcpy(in.passphrase, "p&ss <phrase>");
        // Four different keys show which one was written to the text.
        for (int k = 0; k < 4; ++k)
            std::snprintf(in.wepKey[k], sizeof in.wepKey[k], "key%d", k);
        in.hashLength = 5;
        for (int k = 0; k < 5; ++k)
            in.hash[k] = static_cast<BYTE>(0xF0 + k);
        CWlanXml xml;
        std::wstring text;
        ASSERT_EQ(0u, xml.RecordToText(in, text));
        PWKPROFILE out = Fresh();
        ASSERT_EQ(0u, xml.TextToRecord(text, out));
        EXPECT_STREQ(in.name, out.name);
        EXPECT_STREQ(in.ssid, out.ssid);
        EXPECT_EQ(in.auth, out.auth);
        EXPECT_EQ(in.cipher, out.cipher);
        EXPECT_EQ(in.netType, out.netType);
        EXPECT_EQ(in.autoConnect, out.autoConnect);
        // The passphrase belongs to the personal types 2 and 3; for the others nothing is claimed
        // about it.
        if (c.auth == 2 || c.auth == 3) {
            EXPECT_STREQ(in.passphrase, out.passphrase);
        }
        // The text carries one key, the one the index selects, and reading puts it into all four
        // slots. With index 2 "key2" is therefore expected in slot 0, while the index itself comes
        // back as 2.
        if (c.cipher == 1 && !c.oneX && c.auth < 2) {
            EXPECT_STREQ(in.wepKey[c.index], out.wepKey[0]);
            EXPECT_EQ(c.index, out.wepKeyIndex);
            EXPECT_EQ(c.format, out.keyFormat);
        }
        // The hash is expected back for auth 4 and 5, and for auth 0 when 802.1X is switched on,
        // as in the last row.
        if (c.auth >= 4 || c.oneX) {
            EXPECT_EQ(5, out.hashLength);
            EXPECT_EQ(0, std::memcmp(in.hash, out.hash, 5));
        }
        if (c.oneX) {
            EXPECT_EQ(1, out.oneX);
        }
    }
}

}  // namespace
}  // namespace pwk
