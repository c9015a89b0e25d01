// The bridge backend with no bridge to answer (its port file names a port
// nobody listens on): the adapter reads as unplugged, at once and every
// time, and nothing the caller does hangs or reads past its records.
#include "pelwickxp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

TEST(XpBridgeAbsent, AdapterIsUnpluggedAndEveryCallAnswersAtOnce)
{
    // Before the library's first call, which chooses its backend: a port
    // file that names a port nobody listens on, as a bridge gone leaves it.
    char folder[MAX_PATH] = {}, file[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "zvb", 0, file), 0u);
    std::FILE* f = std::fopen(file, "w");
    ASSERT_NE(f, nullptr);
    std::fputs("1\n", f);
    std::fclose(f);
    _putenv("ZV_XPLIB_BACKEND=bridge");
    _putenv("ZV_BRIDGE_PORT=");
    _putenv((std::string("ZV_BRIDGE_PORT_FILE=") + file).c_str());
    const DWORD start = GetTickCount();
    EXPECT_EQ(API_Initialize(), 0);
    // Refused at once (Winsock reports the refused connect), not waited
    // out: well inside the first attach's bound of 5 s.
    EXPECT_LT(GetTickCount() - start, 2500u);
    EXPECT_EQ(API_IsUnplug(), 1);
    // Zantelo's polling thread tries once a second under the library's
    // lock; a later try only looks.
    const DWORD again = GetTickCount();
    EXPECT_EQ(API_Initialize(), 0);
    EXPECT_LT(GetTickCount() - again, 1500u);

    std::vector<SITE_SURVEY_RECORD> records(255);
    API_Rescan();
    EXPECT_EQ(API_SiteSurvey(records.data()), 0);
    API_SetNetworkType(1);
    API_SetAuthenticationMode(7);
    API_SetWPAPSKKey(3, "zvx net passphrase", "ZvxNet");
    API_SetSSID("ZvxNet");
    int state = -1, mode = -1;
    char ssid[33] = "x";
    BYTE bssid[6] = {1};
    API_GetStatusLinkInfo(&state, &mode, ssid, bssid);
    EXPECT_EQ(state, 0);
    EXPECT_STREQ(ssid, "");
    BYTE mac[6] = {9, 9, 9, 9, 9, 9};
    API_GetMacAddress(mac);
    const BYTE zero[6] = {};
    EXPECT_EQ(std::memcmp(mac, zero, 6), 0);
    EXPECT_EQ(XPSIM_WaitIdle(1000), 1) << "no join is under way";
    EXPECT_LT(GetTickCount() - start, 10000u);
    DeleteFileA(file);
}
