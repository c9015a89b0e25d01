/*
 * Checks the codec with which CIniFile stores texts: WriteString escapes a value and ReadString
 * decodes it into the caller's buffer. Each direction is tested alone, by looking at the raw
 * stored text or by planting one, as well as in a round trip. The rest covers the length limits,
 * which must hold for any stored text. A SettingsFile has to exist before the first read or write
 * of a test.
 */
#include "core/IniFile.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kFile = SettingsFile::kFile;

// The raw text stored under key, as the platform reads it back.
std::string Stored(const char* key)
{
    return SettingsFile::Raw("Profile-1", key);
}

// The buffer starts full of 'X', so a missing closing zero would show up as extra characters in
// the result.
std::string ReadDecoded(const char* key, int size = 260, const char* def = "")
{
    std::string buf(static_cast<size_t>(size), 'X');
    CIniFile ini;
    EXPECT_EQ(ini.ReadString("Profile-1", key, def, buf.data(), size, kFile), 1);
    return std::string(buf.c_str());
}

}  // namespace

TEST(CIniFile, WritesTheEscapeAlphabet)
{
    SettingsFile dir;
    // Blanks at either end would be trimmed by the platform's INI functions, so they are escaped
    // like the others: " edge " is stored as "/sedge/s".
    struct Case {
        const char* value;
        const char* stored;
    } cases[] = {
        {"my net", "my/snet"},
        {"a/b", "a//b"},
        {"say \"hi\"", "say/s/qhi/q"},
        {"two\nlines", "two/nlines"},
        {" edge ", "/sedge/s"},
        {"plain-Text_1", "plain-Text_1"},
        {"", ""},
    };
    CIniFile ini;
    for (const auto& c : cases) {
        EXPECT_EQ(ini.WriteString("Profile-1", "SSID", c.value, kFile), 1);
        EXPECT_EQ(Stored("SSID"), c.stored) << c.value;
        // Searching the file itself also rules out quotes around the value, which the platform
        // would strip on reading.
        EXPECT_NE(dir.Text().find(std::string("SSID=") + c.stored + "\r\n"), std::string::npos)
            << c.value;
        EXPECT_EQ(ReadDecoded("SSID"), c.value);
    }
}

TEST(CIniFile, DecodesStoredTexts)
{
    SettingsFile dir;
    // A slash and a character from '0' on repeat the last escaped character, not the last
    // character: "/s/3" gives 1 + 3 = 4 blanks, and "a/s1/?" adds 15 blanks after the 1, as '?' is
    // 15 above '0'. With no escape before it, as in "/3x", the repeat adds nothing. Unknown
    // escapes and a slash at the end stay as they are.
    struct Case {
        const char* stored;
        std::string decoded;
    } cases[] = {
        {"my/snet", "my net"},
        {"a//b", "a/b"},
        {"/s/3", "    "},
        {"/3x", "x"},
        {"a/xb", "a/xb"},
        {"ab/", "ab/"},
        {"/q/2", "\"\"\""},
        {"//x/1", "/x/"},
        {"a/s1/?", "a 1" + std::string(15, ' ')},
        {"/n/1", "\n\n"},
    };
    for (const auto& c : cases) {
        SettingsFile::PutRaw("Profile-1", "Name", c.stored);
        EXPECT_EQ(ReadDecoded("Name"), c.decoded) << c.stored;
    }
}

TEST(CIniFile, DefaultPassesThroughTheDecoder)
{
    SettingsFile dir;
    // A default is taken as stored text, so a slash in it can start an escape.
    EXPECT_EQ(ReadDecoded("Missing", 260, "a/sb"), "a b");
    EXPECT_EQ(ReadDecoded("Missing", 260, nullptr), "");
}

TEST(CIniFile, RepeatFormNeverWritesPastTheBuffers)
{
    SettingsFile dir;
    // Decoded in full this would be 1 + 300 * 15 = 4501 blanks, far more than the buffers hold.
    std::string hostile = "/s";
    for (int i = 0; i < 300; ++i)
        hostile += "/?";
    SettingsFile::PutRaw("Profile-1", "Name", hostile.c_str());

    // A full-size buffer gets the longest text the codec produces.
    EXPECT_EQ(ReadDecoded("Name", 260), std::string(259, ' '));

    // A small buffer (an SSID field) gets what fits, and not one byte more.
    char guarded[33 + 8];
    // The eight bytes after the 33-byte field are guards; they must still hold 'G' after the call.
    std::memset(guarded, 'G', sizeof guarded);
    CIniFile ini;
    ini.ReadString("Profile-1", "Name", "", guarded, 33, kFile);
    EXPECT_EQ(std::string(guarded), std::string(32, ' '));
    for (size_t i = 33; i < sizeof guarded; ++i)
        EXPECT_EQ(guarded[i], 'G') << "byte " << i << " past the buffer";
}

TEST(CIniFile, LongValuesAreCutAtTheLimit)
{
    SettingsFile dir;
    CIniFile ini;
    std::string longName(300, 'n');
    ini.WriteString("Profile-1", "Name", longName.c_str(), kFile);
    // The limit is 260 bytes with the closing zero, which leaves 259 characters.
    EXPECT_EQ(Stored("Name"), std::string(259, 'n'));
    EXPECT_EQ(ReadDecoded("Name"), std::string(259, 'n'));

    // A value of 259 escaped characters is stored at twice its length and
    // still reads back whole.
    std::string blanks(259, ' ');
    // The limit counts characters before escaping, so the stored text may reach 2 * 259 = 518.
    ini.WriteString("Profile-1", "Name", blanks.c_str(), kFile);
    EXPECT_EQ(Stored("Name").size(), 518u);
    EXPECT_EQ(ReadDecoded("Name"), blanks);
}

TEST(CIniFile, TextsLongerThanTheCallersBufferAreCut)
{
    SettingsFile dir;
    CIniFile ini;
    ini.WriteString("Profile-1", "Name", "a name with blanks", kFile);
    // Seven bytes hold the six characters of "a name" and the closing zero; one byte holds only
    // the zero.
    EXPECT_EQ(ReadDecoded("Name", 7), "a name");
    EXPECT_EQ(ReadDecoded("Name", 1), "");
    EXPECT_EQ(ini.ReadString("Profile-1", "Name", "", nullptr, 10, kFile), 0);
    char one = 'Z';
    // With size 0 there is no room even for the closing zero, so the call fails and the byte
    // stays.
    EXPECT_EQ(ini.ReadString("Profile-1", "Name", "", &one, 0, kFile), 0);
    EXPECT_EQ(one, 'Z');
}

TEST(CIniFile, MissingFileReadsAsDefault)
{
    SettingsFile dir;
    EXPECT_EQ(ReadDecoded("SSID", 260, "ANY"), "ANY");
    // Reading a default must not write it to the file.
    EXPECT_EQ(dir.Text(), "");
}
