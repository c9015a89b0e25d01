// The INI profile store "Profile.rec" beside the program, through
// PWK_GetProfiles and PWK_ChangeProfile.
#include "PwkClient.h"

namespace {

// Profiles are added, changed and deleted through the library and then checked from two sides:
// List reads them back through the library, while Key reads the same file with the Windows
// private-profile functions. The file holds a "Param Data" section with the profile count and the
// current name, followed by one section per profile, numbered from 1. SetUp deletes the file, so
// every test begins without a store. Tests about damaged or outdated files plant their own text
// with WriteFile before the first library call.
class IniStoreTest : public PwkTest {
protected:
    void SetUp() override
    {
        PwkTest::SetUp();
        path = ProgramFolder() + "Profile.rec";
        // The result is ignored because there may be no file to delete. One left over from another
        // test would add its profiles to every count.
        DeleteFileA(path.c_str());
    }
    DWORD Change(PWKPROFILE* p, int op) { return pwk.ChangeProfile(p, op, PWK_PROFILE_VERSION_INI); }
    std::vector<PWKPROFILE> List()
    {
        void* out = nullptr;
        // This is EXPECT because ASSERT cannot be used in a function that returns a value. On
        // failure out may stay null, which the loop below turns into an empty list.
        EXPECT_EQ(0u, pwk.GetProfiles(&out, PWK_PROFILE_VERSION_INI));
        std::vector<PWKPROFILE> v;
        auto* l = static_cast<PWKLIST*>(out);
        for (INT32 k = 0; l && k < l->count; ++k)
            v.push_back(*static_cast<PWKPROFILE*>(l->items[k]));
        return v;
    }
    std::string Key(const char* section, const char* key)
    {
        char buf[1024] = {};
        // The default text tells a key that is absent from one that is present but blank. The path
        // must be a full one, since Windows looks for a bare file name in its own folder.
        GetPrivateProfileStringA(section, key, "<missing>", buf, sizeof buf, path.c_str());
        return buf;
    }
    // This member hides the Windows function of the same name, so the call inside needs its
    // leading "::".
    void WriteFile(const std::string& text)
    {
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, f);
        DWORD n = 0;
        ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        // The file was opened without sharing, so it has to be closed before the library can read
        // it.
        CloseHandle(f);
    }
    std::string path;
};

TEST_F(IniStoreTest, RoundTripOfEveryStoredField)
{
    // works before any adapter is listed or selected
    PWKPROFILE p = NewProfile("Home", "HomeNet", 3, 3);
    p.priority = 4;
    p.netType = 0;
    p.channel = 11;
    p.oneX = 1;
    p.keyFormat = 1;
    p.wepKeyIndex = 2;
    p.wepKeyLength[0] = 13;
    // The private-profile reader strips outer blanks and one pair of enclosing quotes, single or
    // double. These texts come back whole only if the store puts its own quotes around them.
    std::strcpy(p.passphrase, "  two words, \"quoted\"  ");
    std::strcpy(p.wepKey[0], "\"");
    std::strcpy(p.wepKey[1], " lead");
    std::strcpy(p.wepKey[2], "trail ");
    std::strcpy(p.wepKey[3], "'single'");
    p.hashLength = 20;
    for (int k = 0; k < 20; ++k)
        p.hash[k] = static_cast<BYTE>(k * 13);
    p.autoConnect = 1;  // neither of these two is stored
    p.passSsid = 0;
    ASSERT_EQ(0u, Change(&p, PWK_PROFILE_ADD));

    auto list = List();
    ASSERT_EQ(1u, list.size());
    const PWKPROFILE& r = list[0];
    EXPECT_STREQ("Home", r.name);
    EXPECT_STREQ("HomeNet", r.ssid);
    EXPECT_EQ(4, r.priority);
    EXPECT_EQ(0, r.netType);
    EXPECT_EQ(11, r.channel);
    EXPECT_EQ(3, r.auth);
    EXPECT_EQ(3, r.cipher);
    EXPECT_EQ(1, r.oneX);
    EXPECT_EQ(1, r.keyFormat);
    EXPECT_EQ(2, r.wepKeyIndex);
    EXPECT_EQ(13, r.wepKeyLength[0]);
    EXPECT_STREQ(p.passphrase, r.passphrase) << "blanks and quotes survive";
    for (int k = 0; k < 4; ++k)
        EXPECT_STREQ(p.wepKey[k], r.wepKey[k]) << k;
    EXPECT_EQ(20, r.hashLength);
    EXPECT_EQ(0, std::memcmp(p.hash, r.hash, 20));
    // Both fields were set to the opposite before saving, so these values are defaults and not
    // something read from the file.
    EXPECT_EQ(0, r.autoConnect);
    EXPECT_EQ(1, r.passSsid);

    // the file is the documented format, readable by the private-profile functions
    EXPECT_EQ("1", Key("Param Data", "Profile Number"));
    EXPECT_EQ("Home", Key("1", "Profile Name"));
    EXPECT_EQ(p.passphrase, Key("1", "Passphrase"));
    // The file counts keys from 1 and the record from 0, so "Key 2" is wepKey[1].
    EXPECT_EQ(" lead", Key("1", "Key 2"));
    EXPECT_EQ("'single'", Key("1", "Key 4"));
    // The bytes are multiples of 13, from 0, 13 and 26 up to 19 * 13 = 247, which gives 00, 0d, 1a
    // and finally f7.
    EXPECT_EQ("000d1a2734414e5b6875828f9ca9b6c3d0ddeaf7", Key("1", "Hash Blob"));
}

TEST_F(IniStoreTest, AddingANameThatExistsAddsDigits)
{
    PWKPROFILE home = NewProfile("Home", "A", 0, 0);
    ASSERT_EQ(0u, Change(&home, PWK_PROFILE_ADD));
    home.priority = 2;
    ASSERT_EQ(0u, Change(&home, PWK_PROFILE_ADD));
    std::string longName(35, 'L');
    PWKPROFILE full = NewProfile(longName.c_str(), "B", 0, 0);
    ASSERT_EQ(0u, Change(&full, PWK_PROFILE_ADD));
    ASSERT_EQ(0u, Change(&full, PWK_PROFILE_ADD));
    auto list = List();
    ASSERT_EQ(4u, list.size());
    EXPECT_STREQ("Home", list[0].name);
    std::string second = list[1].name;
    EXPECT_EQ(0u, second.rfind("Home", 0));
    // One to three digits follow the four letters of "Home", which makes 5 to 7 characters. Which
    // digits they are is left open.
    EXPECT_GE(second.size(), 5u);
    EXPECT_LE(second.size(), 7u);
    EXPECT_EQ(std::string::npos, second.find_first_not_of("0123456789", 4));
    // The priority shows that the renamed record is the second one added and that the first was
    // not overwritten.
    EXPECT_EQ(2, list[1].priority);
    std::string fourth = list[3].name;
    // At 35 characters the name already fills its field, so the digits have to replace its end
    // instead of being appended.
    EXPECT_EQ(35u, fourth.size()) << "the name still fits its field";
    EXPECT_NE(longName, fourth);
    EXPECT_EQ("4", Key("Param Data", "Profile Number"));
}

TEST_F(IniStoreTest, ModifyRewritesOnlyItsSection)
{
    for (const char* n : {"One", "Two", "Three", "Four", "Five"}) {
        PWKPROFILE p = NewProfile(n, n, 0, 0);
        ASSERT_EQ(0u, Change(&p, PWK_PROFILE_ADD));
    }
    std::string before = ReadFileText(path);
    PWKPROFILE two = NewProfile("Two", "Changed", 2, 2);
    ASSERT_EQ(0u, Change(&two, PWK_PROFILE_MODIFY));
    EXPECT_EQ("5", Key("Param Data", "Profile Number"));
    EXPECT_EQ("Changed", Key("2", "SSID"));
    std::string after = ReadFileText(path);
    // The new SSID is longer than the old one, so "[3]" moves within the file. Each text is
    // therefore searched for the heading before the remainders are compared.
    EXPECT_EQ(before.substr(before.find("[3]")), after.substr(after.find("[3]"))) << "sections 3 to 5 untouched";
    PWKPROFILE missing = NewProfile("Nobody", "x", 0, 0);
    // A name that is not in the store gives 13, while an empty store gives 4306, as the next test
    // shows.
    EXPECT_EQ(13u, Change(&missing, PWK_PROFILE_MODIFY));
}

TEST_F(IniStoreTest, DeleteAndTheCurrentProfile)
{
    PWKPROFILE a = NewProfile("A", "a", 0, 0), b = NewProfile("B", "b", 0, 0), c = NewProfile("C", "c", 0, 0);
    EXPECT_EQ(4306u, Change(&a, PWK_PROFILE_DELETE)) << "empty store";
    for (auto* p : {&a, &b, &c})
        ASSERT_EQ(0u, Change(p, PWK_PROFILE_ADD));
    ASSERT_EQ(0u, Change(&b, PWK_PROFILE_SET_CURRENT));
    ASSERT_EQ(0u, Change(&c, PWK_PROFILE_DELETE));
    EXPECT_EQ("B", Key("Param Data", "Current Profile")) << "deleting another keeps it";
    ASSERT_EQ(0u, Change(&b, PWK_PROFILE_DELETE));
    EXPECT_EQ("", Key("Param Data", "Current Profile")) << "deleting the current clears it";
    auto list = List();
    ASSERT_EQ(1u, list.size());
    EXPECT_STREQ("A", list[0].name);
    EXPECT_EQ("1", Key("Param Data", "Profile Number"));
    // The section itself has to go, not just the count, because profiles are read section by
    // section until one has no name.
    EXPECT_EQ("<missing>", Key("2", "Profile Name"));
    // Deleting all needs no record, and the file stays behind with a count of 0.
    ASSERT_EQ(0u, Change(nullptr, PWK_PROFILE_DELETE_ALL));
    EXPECT_TRUE(List().empty());
    EXPECT_EQ("0", Key("Param Data", "Profile Number"));
}

TEST_F(IniStoreTest, GetCurrent)
{
    PWKPROFILE r = NewProfile("Untouched", "u", 0, 0);
    EXPECT_EQ(4306u, Change(&r, PWK_PROFILE_GET_CURRENT)) << "empty store";
    PWKPROFILE a = NewProfile("A", "ssid-a", 2, 2);
    ASSERT_EQ(0u, Change(&a, PWK_PROFILE_ADD));
    EXPECT_EQ(13u, Change(&r, PWK_PROFILE_GET_CURRENT)) << "no current profile";
    PWKPROFILE ghost = NewProfile("Ghost", "", 0, 0);
    ASSERT_EQ(0u, Change(&ghost, PWK_PROFILE_SET_CURRENT)) << "not checked against the store";
    // Success does not prove that the record was filled. A caller that must know has to look at
    // whether the record changed.
    EXPECT_EQ(0u, Change(&r, PWK_PROFILE_GET_CURRENT));
    EXPECT_STREQ("Untouched", r.name) << "a current name without a section leaves the record";
    ASSERT_EQ(0u, Change(&a, PWK_PROFILE_SET_CURRENT));
    ASSERT_EQ(0u, Change(&r, PWK_PROFILE_GET_CURRENT));
    EXPECT_STREQ("A", r.name);
    EXPECT_STREQ("ssid-a", r.ssid);
    PWKPROFILE empty = NewProfile("", "", 0, 0);
    EXPECT_EQ(13u, Change(&empty, PWK_PROFILE_SET_CURRENT));
    EXPECT_EQ(13u, Change(&empty, PWK_PROFILE_ADD));
}

TEST_F(IniStoreTest, ProfilesRunToTheFirstSectionWithoutAName)
{
    WriteFile("\xEF\xBB\xBF[Param Data]\r\nProfile Number=4\r\nCurrent Profile=\r\n"
              "[1]\r\nProfile Name=One\r\nSSID=one\r\n[2]\r\nProfile Name=Two\r\n[4]\r\nProfile Name=Four\r\n");
    auto list = List();
    // Section 3 is missing, so reading stops after two profiles and never reaches [4], although
    // the count says 4.
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(1, list[0].netType) << "a missing \"Infra Mode\" reads as ad hoc";
    EXPECT_EQ(0, list[0].cipher);
    PWKPROFILE two = NewProfile("Two", "", 0, 0);
    EXPECT_EQ(0u, Change(&two, PWK_PROFILE_DELETE)) << "the count after a byte-order mark was read";
    // Only "One" is left: deleting "Two" does not bring "Four" down into the gap.
    EXPECT_EQ(1u, List().size());
}

TEST_F(IniStoreTest, AStaleProfileNumberDoesNotLetAddOverwrite)
{
    // The count says 1 but two sections exist. An add that trusted it would write to section 1 + 1
    // = 2 and destroy "Two"; the new profile has to go to 3, and the count is corrected to 3.
    WriteFile("[Param Data]\r\nProfile Number=1\r\n"
              "[1]\r\nProfile Name=One\r\n[2]\r\nProfile Name=Two\r\n");
    PWKPROFILE three = NewProfile("Three", "t", 0, 0);
    ASSERT_EQ(0u, Change(&three, PWK_PROFILE_ADD));
    EXPECT_EQ("Two", Key("2", "Profile Name"));
    EXPECT_EQ("Three", Key("3", "Profile Name"));
    EXPECT_EQ("3", Key("Param Data", "Profile Number"));
}

TEST_F(IniStoreTest, AFailedRewriteLeavesTheOldFileWhole)
{
    PWKPROFILE a = NewProfile("A", "a", 0, 0), b = NewProfile("B", "b", 0, 0);
    ASSERT_EQ(0u, Change(&a, PWK_PROFILE_ADD));
    ASSERT_EQ(0u, Change(&b, PWK_PROFILE_ADD));
    std::string before = ReadFileText(path);
    // the temporary file's place is taken, so the new file cannot be written
    std::string temp = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
    EXPECT_NE(0u, Change(&a, PWK_PROFILE_DELETE));
    EXPECT_NE(0u, Change(nullptr, PWK_PROFILE_DELETE_ALL));
    EXPECT_EQ(before, ReadFileText(path));
    // With the directory gone the same delete works, so the failed attempts left nothing behind
    // that blocks a later rewrite.
    RemoveDirectoryA(temp.c_str());
    ASSERT_EQ(0u, Change(&a, PWK_PROFILE_DELETE));
    EXPECT_EQ(1u, List().size());
}

TEST_F(IniStoreTest, BadRequestsTouchNothing)
{
    PWKPROFILE p = NewProfile("A", "a", 0, 0);
    // An unknown store version is refused with 1638 for changes and for listing alike, even when
    // the record itself is fine.
    EXPECT_EQ(1638u, pwk.ChangeProfile(&p, PWK_PROFILE_ADD, 0x01000200));
    void* out = nullptr;
    EXPECT_EQ(1638u, pwk.GetProfiles(&out, 0));
    EXPECT_EQ(87u, Change(&p, 6));
    EXPECT_EQ(87u, Change(&p, -1));
    // SetUp removed the file, so its absence here shows that none of the refused calls created
    // one.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
    PWKPROFILE broken = NewProfile("Two\r\n[1]", "a", 0, 0);
    EXPECT_EQ(87u, Change(&broken, PWK_PROFILE_ADD)) << "a line break would break the file";
    p.hashLength = 500;
    EXPECT_EQ(87u, Change(&p, PWK_PROFILE_ADD));
}

}  // namespace
