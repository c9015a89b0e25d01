// The system profile store: Windows' WLAN profiles of the selected adapter,
// simulated, through PWK_GetProfiles and PWK_ChangeProfile.
#include "PwkClient.h"

namespace {

// Changes and reads go through the library with the system version, while Put, Names and Custom
// reach the simulated store directly. A test can thus prepare or check the store without relying
// on the code it tests.
class SystemStoreTest : public PwkTest {
protected:
    void SetUp() override
    {
        PwkTest::SetUp();
        if (!HasFatalFailure())
            Select();
    }
    DWORD Change(PWKPROFILE* p, int op) { return pwk.ChangeProfile(p, op, PWK_PROFILE_VERSION_SYSTEM); }
    // Without a result pointer a failure fails the test; with one the code is handed to the
    // caller, who expects it. The records are copied out, and after an error the list is not
    // touched.
    std::vector<PWKPROFILE> List(DWORD* result = nullptr)
    {
        void* out = nullptr;
        DWORD e = pwk.GetProfiles(&out, PWK_PROFILE_VERSION_SYSTEM);
        if (result)
            *result = e;
        else
            EXPECT_EQ(0u, e);
        std::vector<PWKPROFILE> v;
        auto* l = static_cast<PWKLIST*>(out);
        for (INT32 k = 0; !e && l && k < l->count; ++k)
            v.push_back(*static_cast<PWKPROFILE*>(l->items[k]));
        return v;
    }
    // Every name is followed by a line feed, so one profile reads "Home\n" and an empty store
    // gives an empty text.
    std::wstring Names()
    {
        wchar_t buf[1024] = {};
        sim.ProfileNames(&iface, buf, 1024);
        return buf;
    }
    // The size goes in as the buffer's capacity and comes back as the data's length. An error also
    // gives an empty vector, so a test that must tell missing data from empty data passes the
    // result pointer.
    std::vector<BYTE> Custom(const wchar_t* name, DWORD* result = nullptr)
    {
        BYTE buf[256] = {};
        DWORD size = sizeof buf;
        DWORD e = sim.GetCustomData(&iface, name, buf, &size);
        if (result)
            *result = e;
        return e ? std::vector<BYTE>() : std::vector<BYTE>(buf, buf + size);
    }
    // The SSID is the name plus "-net", which lets a test see that both were read. The name goes
    // into the XML unescaped, so it must not hold markup characters. hasCustom keeps "no custom
    // data" apart from a block of size 0.
    void Put(const wchar_t* name, const BYTE* custom, DWORD size, bool hasCustom)
    {
        std::wstring xml = L"<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"
                           L"<name>" + std::wstring(name) + L"</name><SSIDConfig><SSID><name>" + name +
                           L"-net</name></SSID></SSIDConfig><connectionType>ESS</connectionType>"
                           L"<connectionMode>manual</connectionMode><MSM><security><authEncryption>"
                           L"<authentication>open</authentication><encryption>none</encryption>"
                           L"<useOneX>false</useOneX></authEncryption></security></MSM></WLANProfile>";
        ASSERT_EQ(0u, sim.PutProfile(&iface, xml.c_str(), custom, size, hasCustom));
    }
};

TEST_F(SystemStoreTest, AddModifyAndReadBackWithTheKeyProtected)
{
    PWKPROFILE p = NewProfile("Home", "HomeNet", 3, 3);
    p.keyFormat = 1;
    std::strcpy(p.passphrase, "correct horse battery");
    p.autoConnect = 1;
    ASSERT_EQ(0u, Change(&p, PWK_PROFILE_ADD));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), Change(&p, PWK_PROFILE_ADD)) << "Add does not overwrite";
    std::strcpy(p.ssid, "HomeNet2");
    // Modify finds the profile by its name and replaces its content, so a new SSID does not create
    // a second entry.
    ASSERT_EQ(0u, Change(&p, PWK_PROFILE_MODIFY));
    EXPECT_EQ(L"Home\n", Names());

    auto list = List();
    ASSERT_EQ(1u, list.size());
    const PWKPROFILE& r = list[0];
    EXPECT_STREQ("Home", r.name);
    EXPECT_STREQ("HomeNet2", r.ssid);
    EXPECT_EQ(3, r.auth);
    EXPECT_EQ(3, r.cipher);
    EXPECT_EQ(1, r.autoConnect);
    EXPECT_EQ(0, r.netType);
    // The profile was added with format 1, a plain passphrase, and comes back as format 3 with the
    // key as uppercase hex digits.
    EXPECT_EQ(3, r.keyFormat) << "a passphrase kept protected";
    std::string key = r.passphrase;
    EXPECT_GT(key.size(), 64u) << "the protected key is not cut";
    EXPECT_EQ(std::string::npos, key.find("horse"));
    EXPECT_EQ(std::string::npos, key.find_first_not_of("0123456789ABCDEF"));
}

TEST_F(SystemStoreTest, SetCurrentMarksOneProfileAndKeepsEachBlockSize)
{
    // Byte 0 of the custom data is the current mark. Small and Large both start with it set, so
    // the test sees it cleared in blocks shorter and longer than the library's own 32 bytes.
    BYTE small[4] = {1, 2, 3, 4};
    BYTE large[40];
    std::memset(large, 0x77, sizeof large);
    large[0] = 1;
    Put(L"Small", small, sizeof small, true);
    Put(L"Large", large, sizeof large, true);
    Put(L"Plain", nullptr, 0, false);
    Put(L"Target", nullptr, 0, false);
    PWKPROFILE target = NewProfile("Target", "", 0, 0);
    ASSERT_EQ(0u, Change(&target, PWK_PROFILE_SET_CURRENT));
    auto t = Custom(L"Target");
    // Target had no custom data, so marking it creates a block of 32 bytes: the mark and 31 zeros.
    ASSERT_EQ(32u, t.size());
    EXPECT_EQ(1, t[0]);
    EXPECT_EQ(std::vector<BYTE>(31, 0), std::vector<BYTE>(t.begin() + 1, t.end()));
    auto s = Custom(L"Small");
    EXPECT_EQ((std::vector<BYTE>{0, 2, 3, 4}), s) << "shorter data keeps its size";
    auto l = Custom(L"Large");
    ASSERT_EQ(40u, l.size()) << "longer data keeps its size and content";
    EXPECT_EQ(0, l[0]);
    EXPECT_EQ(0x77, l[39]);
    DWORD e = 0;
    Custom(L"Plain", &e);
    EXPECT_EQ(2u, e) << "profiles without custom data that do not match stay alone";

    PWKPROFILE current = NewProfile("", "", 0, 0);
    ASSERT_EQ(0u, Change(&current, PWK_PROFILE_GET_CURRENT));
    EXPECT_STREQ("Target", current.name);
    EXPECT_STREQ("Target-net", current.ssid);

    PWKPROFILE nobody = NewProfile("Nobody", "", 0, 0);
    // A name that matches nothing returns 2, yet the old mark is gone as well. After such a
    // failure there is no current profile, and asking for one also returns 2.
    EXPECT_EQ(2u, Change(&nobody, PWK_PROFILE_SET_CURRENT));
    EXPECT_EQ(0, Custom(L"Target")[0]) << "every mark is cleared";
    EXPECT_EQ(2u, Change(&current, PWK_PROFILE_GET_CURRENT));
}

TEST_F(SystemStoreTest, DeleteAndDeleteAll)
{
    Put(L"Mine", nullptr, 0, false);
    Put(L"Windows Own", nullptr, 0, false);
    PWKPROFILE mine = NewProfile("Mine", "", 0, 0);
    ASSERT_EQ(0u, Change(&mine, PWK_PROFILE_DELETE));
    EXPECT_EQ(L"Windows Own\n", Names());
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_FOUND), Change(&mine, PWK_PROFILE_DELETE));
    // DeleteAll reaches every profile of the adapter, not only the library's
    ASSERT_EQ(0u, Change(nullptr, PWK_PROFILE_DELETE_ALL));
    EXPECT_EQ(L"", Names());
    EXPECT_TRUE(List().empty());
}

TEST_F(SystemStoreTest, AnUnreadableProfileDoesNotHideTheOthers)
{
    Put(L"Good", nullptr, 0, false);
    // The element "oops" is never closed, so this text cannot be parsed. It is stored between two
    // good profiles to show that reading goes on after it and keeps the order.
    ASSERT_EQ(0u, sim.PutProfile(&iface, L"<WLANProfile><name>Broken</name><oops></WLANProfile>", nullptr, 0, FALSE));
    Put(L"Also Good", nullptr, 0, false);
    auto list = List();
    ASSERT_EQ(2u, list.size());
    EXPECT_STREQ("Good", list[0].name);
    EXPECT_STREQ("Also Good", list[1].name);
    // A failure of the listing itself is different from one bad profile: it is returned to the
    // caller and not shown as an empty list.
    sim.InjectError("WlanGetProfileList", ERROR_ACCESS_DENIED, 1);
    DWORD e = 0;
    List(&e);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), e);
}

TEST_F(SystemStoreTest, NeedsAnOpenLibrary)
{
    // Once the adapter is closed, reading must fail with an error, since an empty list would look
    // like a store without profiles.
    pwk.CloseAdapter();
    DWORD e = 0;
    List(&e);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), e);
}

}  // namespace
