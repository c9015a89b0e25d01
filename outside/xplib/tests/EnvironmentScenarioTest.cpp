// The scenario named by ZV_XPLIB_SCENARIO is loaded on first use and
// followed when the file changes (this program makes its first library call
// here, so it runs on its own).
#include "pelwickxp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

void WriteScenario(const std::string& path, const char* text, int secondsAhead)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Give each version its own time stamp, however fast the writes.
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    t.QuadPart += static_cast<ULONGLONG>(secondsAhead) * 10000000ULL;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
}

}  // namespace

TEST(EnvironmentScenario, LoadedOnFirstUseAndFollowed)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    const std::string path = std::string(dir) + "zv-xplib-env-" + std::to_string(GetCurrentProcessId()) + ".ini";
    WriteScenario(path, "[adapter]\nplugged = 1\nregion = 5\n[network]\nssid = first\n", 0);
    SetEnvironmentVariableA("ZV_XPLIB_SCENARIO", path.c_str());

    SITE_SURVEY_RECORD records[255];
    ASSERT_EQ(API_SiteSurvey(records), 1);
    EXPECT_STREQ(records[0].szSSID, "first");
    EXPECT_EQ(API_GetChannelPlanByCountry(), 5);
    API_SetChannelPlanByCountry(7);

    WriteScenario(path, "[adapter]\nplugged = 0\nregion = 5\n[network]\nssid = second\n", 10);
    EXPECT_EQ(API_IsUnplug(), 1);
    EXPECT_EQ(API_GetChannelPlanByCountry(), 7);  // what was configured stays
    WriteScenario(path, "[adapter]\nplugged = 1\n[network]\nssid = third\n", 20);
    EXPECT_EQ(API_Initialize(), 1);
    ASSERT_EQ(API_SiteSurvey(records), 1);
    EXPECT_STREQ(records[0].szSSID, "third");
    DeleteFileA(path.c_str());
}
