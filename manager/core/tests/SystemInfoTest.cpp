/*
 * Checks how a Windows version is sorted into named systems, how a file's version text is read,
 * and how a network device is switched on or off by the name of its service. The device tests run
 * on a list of fake devices: the fixture fills it and hands its functions over through
 * SetNetSetupApi, and each test then compares the fake's change log with the text it expects.
 * TearDown checks that no device list is left open and passes nullptr to end the substitution, so
 * the last test, which has no fixture, runs without the fake.
 */
#include "core/SystemInfo.h"

#include "fakenetdevices.h"

#include <gtest/gtest.h>

TEST(COSVersion, Classification)
{
    // For 5.1 the smallest digit in the service pack text decides: "Service Pack 1" gives XP, 2
    // and 3 give XPSP2. In "Service Pack 3, v.1 build 2600" the smallest is 0, so it is XP again.
    // A text without digits, or nullptr, counts as XPSP2. The two answers exclude each other, and
    // versions above 5.1 get 0 from all five.
    struct Case {
        DWORD major, minor;
        const char* sp;
        int win98, winME, win2000, xp, xpsp2;
    } cases[] = {
        {5, 1, "Service Pack 1", 0, 0, 0, 1, 0},
        {5, 1, "Service Pack 2", 0, 0, 0, 0, 1},
        {5, 1, "Service Pack 3", 0, 0, 0, 0, 1},
        {5, 1, "", 0, 0, 0, 0, 1},
        {5, 1, nullptr, 0, 0, 0, 0, 1},
        {5, 1, "Service Pack 3, v.1 build 2600", 0, 0, 0, 1, 0},  // smallest digit counts
        {5, 0, "Service Pack 4", 0, 0, 1, 0, 0},
        {4, 90, "", 0, 1, 0, 0, 0},
        {4, 10, "A", 1, 0, 0, 0, 0},
        {6, 0, "Service Pack 1", 0, 0, 0, 0, 0},
        {10, 0, "", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        COSVersion v(c.major, c.minor, c.sp);
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " " << (c.sp ? c.sp : "(null)"));
        EXPECT_EQ(v.IsWin98(), c.win98);
        EXPECT_EQ(v.IsWinME(), c.winME);
        EXPECT_EQ(v.IsWin2000(), c.win2000);
        EXPECT_EQ(v.IsWinXP(), c.xp);
        EXPECT_EQ(v.IsWinXPSP2(), c.xpsp2);
    }
}

TEST(CSystemInfo, FileVersion)
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    CString version("unchanged");
    ASSERT_TRUE(CSystemInfo::GetFileVersion(self, version));
    EXPECT_STREQ(version, "3.1.4.1592");  // from the test's version resource

    // A failed read must leave the caller's string as it was, not empty it.
    CString kept("unchanged");
    EXPECT_FALSE(CSystemInfo::GetFileVersion("C:\\no\\such\\file.sys", kept));
    EXPECT_STREQ(kept, "unchanged");
    CSystemInfo info;  // the driver file's version: see the adapter tests
    int id = info.GetPlatformId();
    EXPECT_TRUE(id >= 0 && id <= 2);
}

namespace {

// The entries are matched by position, so their order must follow the members of NetSetupApi.
const NetSetupApi kFake = {
    fakenet::ClassGuidsFromNameA, fakenet::GetClassDevsA,          fakenet::EnumDeviceInfo,
    fakenet::GetDeviceRegistryPropertyA, fakenet::SetClassInstallParamsA, fakenet::CallClassInstaller,
    fakenet::DestroyDeviceInfoList,
};

class EnableNetDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order of the devices matters, because the first present match is the one changed:
        // "ar5211" passes over the absent ar5211x and reaches ar5211usb.
        fakenet::Reset();
        fakenet::AddDevice("Net", nullptr);           // no service property
        fakenet::AddDevice("Net", "ar5211x", false);  // not present
        fakenet::AddDevice("USB", "ar5211usb");       // another class: candidates too
        fakenet::AddDevice("Net", "Zvxw02", false);   // not present
        fakenet::AddDevice("Net", "ar5416");
        fakenet::AddDevice("Net", std::string(300, 'L').c_str());  // service longer than a first buffer
        fakenet::AddDevice("Net", "Zvxw02");
        SetNetSetupApi(&kFake);
    }
    void TearDown() override
    {
        EXPECT_EQ(fakenet::OpenLists(), 0);  // the list is freed in every case
        SetNetSetupApi(nullptr);
    }
};

}  // namespace

TEST_F(EnableNetDeviceTest, ChangesTheFirstPresentDeviceWhoseServiceBeginsWithTheName)
{
    struct Case {
        const char* name;
        int result;
        const char* log;
    };
    const Case cases[] = {
        {"ar5211", 1, "disable ar5211usb\n"},  // the first present one, whatever its class
        {"ar54", 1, "disable ar5416\n"},
        {"Zvxw02", 1, "disable Zvxw02\n"},     // the present one
        {"Zvxw", 1, "disable Zvxw02\n"},
        {"", 0, ""},
        {nullptr, 0, ""},
        {"zvxw02", 0, ""},                      // case counts
        {"Zvxw02x", 0, ""},                     // longer than every service
        {"ar5211x", 0, ""},                     // only a device that is not present
    };
    for (const Case& c : cases) {
        fakenet::Reset();
        // The framework calls SetUp once per test, not per case, so it is repeated here to give
        // each name an empty log and all devices again.
        SetUp();
        EXPECT_EQ(EnableNetDevice(c.name, 0, "ignored"), c.result) << (c.name ? c.name : "(null)");
        EXPECT_EQ(fakenet::ChangeLog(), c.log) << (c.name ? c.name : "(null)");
        EXPECT_EQ(fakenet::OpenLists(), 0);
    }
}

TEST_F(EnableNetDeviceTest, DisableThenEnable)
{
    EXPECT_EQ(EnableNetDevice("Zvxw02", 0, "ignored"), 1);
    EXPECT_EQ(EnableNetDevice("Zvxw02", 1, nullptr), 1);
    EXPECT_EQ(fakenet::ChangeLog(), "disable Zvxw02\nenable Zvxw02\n");
}

TEST_F(EnableNetDeviceTest, LongServiceNamesAreReadWhole)
{
    EXPECT_EQ(EnableNetDevice(std::string(300, 'L').c_str(), 0, ""), 1);
    EXPECT_EQ(EnableNetDevice("ar5416", 1, ""), 1);
    EXPECT_EQ(fakenet::ChangeLog(), "disable " + std::string(300, 'L') + "\nenable ar5416\n");
}

TEST_F(EnableNetDeviceTest, AFailingInstallerReportsFailure)
{
    // With the installer failing, the device is still found, but the result is 0 and no change is
    // logged.
    fakenet::FailClassInstaller();
    EXPECT_EQ(EnableNetDevice("ar5416", 0, ""), 0);
    EXPECT_EQ(fakenet::ChangeLog(), "");
}

TEST(EnableNetDevice, PlatformPathFindsNothingUnderWine)
{
    EXPECT_EQ(EnableNetDevice("Zvxw02", 1, ""), 0);
}
