// Pelwick's INI profile store and its INI text, called directly: the same
// cases natively (under the sanitizers, over POSIX files) and under Wine.
// The client tests reach the same store through the library's exports.
#include "Profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using pwk::CProfile;
using pwk::IniFile;

// A fresh folder per test, removed with what it holds.
class Folder {
public:
    Folder()
    {
#ifdef _WIN32
        char base[MAX_PATH], name[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        // Creates an empty file to reserve a unique name. The file is deleted again so that a
        // folder can take that name.
        GetTempFileNameA(base, "pwk", 0, name);
        DeleteFileA(name);
        CreateDirectoryA(name, nullptr);
        m_path = std::string(name) + "\\";
#else
        // A writable array, because mkdtemp replaces the X's in place.
        char name[] = "/tmp/pwk-records-XXXXXX";
        m_path = std::string(mkdtemp(name)) + "/";
#endif
    }
    ~Folder()
    {
        // Only the store's own file is removed, and a folder goes only when empty. A test that
        // puts anything else here has to remove it itself.
        std::remove((m_path + "Profile.rec").c_str());
#ifdef _WIN32
        RemoveDirectoryA(m_path.c_str());
#else
        rmdir(m_path.c_str());
#endif
    }
    // A copy would remove the same folder a second time.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A missing file reads as "", which the tests use to show that nothing was written. Binary mode
// keeps the \r\n line ends as they are.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the store reads it.
    std::ofstream(path, std::ios::binary) << text;
}

PWKPROFILE Record(const char* name, const char* ssid)
{
    PWKPROFILE p;
    pwk::InitProfile(p);
    pwk::SetField(p.name, name);
    pwk::SetField(p.ssid, ssid);
    return p;
}

// Copies the records out, so the result does not depend on how long the store keeps its list. A
// null list gives an empty vector.
std::vector<PWKPROFILE> List(CProfile& store)
{
    void* out = nullptr;
    EXPECT_EQ(0u, store.GetList(&out));
    std::vector<PWKPROFILE> v;
    auto* l = static_cast<PWKLIST*>(out);
    for (INT32 k = 0; l && k < l->count; ++k)
        v.push_back(*static_cast<PWKPROFILE*>(l->items[k]));
    return v;
}

class RecordStore : public ::testing::Test {
protected:
    // Declared before the store, so it exists when the store takes its path and is removed only
    // after the store is gone.
    Folder folder;
    CProfile store{folder.Path()};
    std::string File() const { return ReadAll(store.Path()); }
    // Parses the file anew on each call, so it shows what is on disk and not what the store
    // remembers. The fallback text separates an absent key from an empty one.
    std::string Key(const char* section, const char* key)
    {
        IniFile ini;
        ini.Parse(File());
        return ini.Get(section, key, "<missing>");
    }
};

TEST_F(RecordStore, EveryStoredFieldRoundTripsWithBlanksAndQuotes)
{
    PWKPROFILE p = Record("Home", "Home Net");
    p.priority = 4;
    p.netType = 0;
    p.channel = 11;
    p.auth = 3;
    p.cipher = 3;
    p.oneX = 1;
    p.keyFormat = 1;
    p.wepKeyIndex = 2;
    p.wepKeyLength[0] = 13;
    // Outer blanks and quotes are what a private-profile reader strips, so these values survive
    // only if the store quotes them on write. The WEP keys below add a lone quote, a blank on one
    // side and single quotes.
    pwk::SetField(p.passphrase, "  two words, \"quoted\"  ");
    pwk::SetField(p.wepKey[0], "\"");
    pwk::SetField(p.wepKey[1], " lead");
    pwk::SetField(p.wepKey[2], "trail ");
    pwk::SetField(p.wepKey[3], "'single'");
    p.hashLength = 20;
    for (int k = 0; k < 20; ++k)
        p.hash[k] = static_cast<BYTE>(k * 13);
    ASSERT_EQ(0u, store.Add(&p));

    CProfile again(folder.Path());  // a new store object reads the file
    auto list = List(again);
    ASSERT_EQ(1u, list.size());
    const PWKPROFILE& r = list[0];
    EXPECT_STREQ(r.name, "Home");
    EXPECT_STREQ(r.ssid, "Home Net");
    EXPECT_EQ(r.priority, 4);
    EXPECT_EQ(r.netType, 0);
    EXPECT_EQ(r.channel, 11);
    EXPECT_EQ(r.auth, 3);
    EXPECT_EQ(r.cipher, 3);
    EXPECT_EQ(r.oneX, 1);
    EXPECT_EQ(r.keyFormat, 1);
    EXPECT_EQ(r.wepKeyIndex, 2);
    EXPECT_EQ(r.wepKeyLength[0], 13);
    for (int k = 0; k < 4; ++k)
        EXPECT_STREQ(r.wepKey[k], p.wepKey[k]) << k;
    EXPECT_STREQ(r.passphrase, p.passphrase);
    ASSERT_EQ(r.hashLength, 20);
    // Compared as bytes, since the first one is 0 and would end a string comparison at once.
    EXPECT_EQ(0, std::memcmp(r.hash, p.hash, 20));
    EXPECT_EQ(Key("Param Data", "Profile Number"), "1");
}

TEST_F(RecordStore, NamesThatExistGetDigitsAndStayInTheirField)
{
    const std::string longName(35, 'n');
    // The cases share one store, so their order matters: the third "Office" finds both "Office"
    // and "Office1" taken and becomes "Office2". The second 35-character name gives up its last
    // character to make room for the digit.
    struct Case {
        std::string name, stored;
    } cases[] = {
        {"Office", "Office"}, {"Office", "Office1"}, {"Office", "Office2"},
        {longName, longName}, {longName, longName.substr(0, 34) + "1"},
    };
    for (const auto& c : cases) {
        PWKPROFILE p = Record(c.name.c_str(), "s");
        ASSERT_EQ(0u, store.Add(&p)) << c.stored;
    }
    auto list = List(store);
    ASSERT_EQ(list.size(), std::size(cases));
    for (size_t k = 0; k < list.size(); ++k)
        EXPECT_EQ(std::string(list[k].name), cases[k].stored);
}

TEST_F(RecordStore, ModifyDeleteAndTheCurrentProfile)
{
    // A, B and C land in sections 1, 2 and 3, which the checks below rely on.
    for (const char* n : {"A", "B", "C"}) {
        PWKPROFILE p = Record(n, n);
        ASSERT_EQ(0u, store.Add(&p));
    }
    // Modify finds the record by its name, so the same name with a new SSID rewrites section 2 and
    // leaves its neighbour alone.
    PWKPROFILE b = Record("B", "changed");
    ASSERT_EQ(0u, store.Modify(&b));
    EXPECT_EQ(Key("2", "SSID"), "changed");
    EXPECT_EQ(Key("1", "SSID"), "A");
    PWKPROFILE missing = Record("Z", "z");
    EXPECT_EQ(pwk::kInvalidData, store.Modify(&missing));

    ASSERT_EQ(0u, store.SetCurrent(&b));
    // Blank on purpose: the SSID checked below can only come from the store.
    PWKPROFILE current = Record("", "");
    ASSERT_EQ(0u, store.GetCurrent(&current));
    EXPECT_STREQ(current.ssid, "changed");

    ASSERT_EQ(0u, store.Delete(&b));  // the current one: no current profile is left
    EXPECT_EQ(Key("Param Data", "Current Profile"), "");
    // C moves down from section 3 to 2. The numbers must stay without a gap, because reading stops
    // at the first section that has no name.
    EXPECT_EQ(Key("2", "Profile Name"), "C");
    EXPECT_EQ(Key("3", "Profile Name"), "<missing>");
    // Two different failures: here A and C remain but none is current, while after DeleteAll there
    // are no profiles at all.
    EXPECT_EQ(pwk::kInvalidData, store.GetCurrent(&current));
    ASSERT_EQ(0u, store.DeleteAll());
    EXPECT_EQ(pwk::kStoreEmpty, store.GetCurrent(&current));
    EXPECT_EQ(pwk::kStoreEmpty, store.Delete(&b));
}

TEST_F(RecordStore, RequestsThatWouldBreakTheFileAreRefusedAndWriteNothing)
{
    // Written raw, the name with a line break would open a second [1] section and spoil the file's
    // structure. The bad hash lengths lie on both sides of the allowed range.
    struct Case {
        const char* name;
        PWKPROFILE p;
        DWORD error;
    } cases[] = {
        {"no name", Record("", "s"), pwk::kInvalidData},
        {"line break in the name", Record("Two\r\n[1]", "s"), pwk::kInvalidParameter},
        {"line break in the SSID", Record("ok", "a\nb"), pwk::kInvalidParameter},
        {"hash longer than its field", [] { auto p = Record("h", "s"); p.hashLength = 500; return p; }(),
         pwk::kInvalidParameter},
        {"negative hash length", [] { auto p = Record("h", "s"); p.hashLength = -1; return p; }(),
         pwk::kInvalidParameter},
    };
    for (auto& c : cases) {
        EXPECT_EQ(store.Add(&c.p), c.error) << c.name;
        // All cases use the same store, so a write by any of them would show here.
        EXPECT_EQ(File(), "") << c.name;
    }
    // The null errors differ: a missing record counts as bad data, a missing output pointer as a
    // bad parameter.
    EXPECT_EQ(store.Add(nullptr), pwk::kInvalidData);
    EXPECT_EQ(store.GetList(nullptr), pwk::kInvalidParameter);
}

// What an editor or another tool may leave in the file.
TEST_F(RecordStore, HandWrittenFilesAreReadAsThePrivateProfileReaderWould)
{
    // A byte order mark, a comment and a stray line come before the first section. The count
    // claims 4 but section 3 is absent, and the 600 hex digits stand for 300 bytes.
    WriteAll(store.Path(),
             "\xEF\xBB\xBF; a comment\r\nstray=line before any section\r\n"
             "[Param Data]\r\nProfile Number=4\r\n"
             "[1]\r\n  Profile Name =  One  \r\nSSID=\"  quoted  \"\r\nHash Blob=" + std::string(600, 'a') + "\r\n"
             "[2]\r\nPROFILE NAME=Two\r\nChannel=not a number\r\n[4]\r\nProfile Name=Four\r\n");
    auto list = List(store);
    // Sections 1 and 2 are read and the missing 3 ends the list, so "Four" is not reached,
    // whatever the count says.
    ASSERT_EQ(list.size(), 2u) << "the profiles run to the first section without a name";
    EXPECT_STREQ(list[0].name, "One");
    // Quotes protect the blanks inside them, while the unquoted name above loses its outer blanks.
    EXPECT_STREQ(list[0].ssid, "  quoted  ");
    EXPECT_EQ(list[0].hashLength, PWK_HASH_LEN) << "an over-long blob fills the field and no more";
    EXPECT_EQ(list[0].hash[PWK_HASH_LEN - 1], 0xAA);
    EXPECT_STREQ(list[1].name, "Two");
    EXPECT_EQ(list[1].channel, 0);
    EXPECT_EQ(list[1].netType, 1) << "a missing \"Infra Mode\" reads as its default";

    // A stale count does not let a new profile overwrite a stored one.
    PWKPROFILE three = Record("Three", "t");
    // Goes to section 3, the first free one, and not to 5 as the stored count of 4 would suggest;
    // the count is then set to 3.
    ASSERT_EQ(0u, store.Add(&three));
    EXPECT_EQ(Key("2", "Profile Name"), "Two");
    EXPECT_EQ(Key("3", "Profile Name"), "Three");
    EXPECT_EQ(Key("Param Data", "Profile Number"), "3");
}

TEST(IniText, ValuesThatTheReaderWouldChangeAreQuotedOnWrite)
{
    // Quotes are added for a blank at either end or a quote character around the value. Quotes in
    // the middle and an empty value are written as they are.
    struct Case {
        const char* value;
        const char* line;
    } cases[] = {
        {"plain", "k=plain"},       {" lead", "k=\" lead\""}, {"trail ", "k=\"trail \""},
        {"\"", "k=\"\"\""},          {"'x'", "k=\"'x'\""},     {"", "k="},
        {"in \"mid\" dle", "k=in \"mid\" dle"},
    };
    for (const auto& c : cases) {
        IniFile ini;
        ini.Set("S", "k", c.value);
        EXPECT_EQ(ini.Text(), std::string("[S]\r\n") + c.line + "\r\n") << c.value;
        // Reading removes exactly one outer pair, so a lone quote written as three comes back as
        // one.
        IniFile back;
        back.Parse(ini.Text());
        EXPECT_EQ(back.Get("s", "K", "<missing>"), c.value) << "sections and keys match without case";
    }
}

TEST(IniText, SectionsAndKeysMatchWithoutCaseButWhole)
{
    IniFile ini;
    ini.Parse("[Net]\r\nKey=v\r\nKey2=w\r\n[Net2]\r\nOther=x\r\n");
    // Shortened and lengthened names must both miss, as must a key that exists only in the other
    // section. "K\x01y" is as long as "Key" but has a control character in the middle.
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"net", "KEY", "v"},   {"NET", "key2", "w"}, {"Ne", "Key", "-"},    {"Nets", "Key", "-"},
        {"Net", "Ke", "-"},    {"Net", "Keys", "-"}, {"net2", "OTHER", "x"}, {"Net", "Other", "-"},
        {"Net", "K\x01y", "-"}, {"Net", "", "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.Get(c.section, c.key, "-"), c.value) << c.section << "/" << c.key;
}

TEST_F(RecordStore, AFailedRewriteLeavesTheOldFileWhole)
{
    PWKPROFILE a = Record("A", "a"), b = Record("B", "b");
    ASSERT_EQ(0u, store.Add(&a));
    ASSERT_EQ(0u, store.Add(&b));
    const std::string before = File();
#ifdef _WIN32
    // Repeats the name the store gives its temporary file, so the two must change together. A
    // folder at that path keeps the store from creating the file.
    const std::string temp = store.Path() + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
#else
    const std::string temp = store.Path() + "." + std::to_string(getpid()) + ".tmp";
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
#endif
    // the temporary file's place is taken, so the new file cannot be written
    EXPECT_NE(0u, store.Delete(&a));
    EXPECT_NE(0u, store.DeleteAll());
    EXPECT_EQ(File(), before);
#ifdef _WIN32
    // Also needed for clean-up: the fixture's folder can be removed only once this one is gone.
    RemoveDirectoryA(temp.c_str());
#else
    rmdir(temp.c_str());
#endif
    // The same call now succeeds on the same store, so the earlier failures left nothing behind
    // that blocks it; only B remains.
    ASSERT_EQ(0u, store.Delete(&a));
    EXPECT_EQ(List(store).size(), 1u);
}

#ifndef _WIN32
TEST_F(RecordStore, TheFileIsReadableByItsOwnerOnly)
{
    PWKPROFILE p = Record("A", "a");
    pwk::SetField(p.passphrase, "secret passphrase");
    ASSERT_EQ(0u, store.Add(&p));
    struct stat st {};
    ASSERT_EQ(stat(store.Path().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for others. The file holds passphrases.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

}  // namespace
