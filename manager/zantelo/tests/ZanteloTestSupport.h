// Helpers of Zantelo's window tests: a fresh settings folder, the stand-in
// adapter, profiles, the tray's shell calls recorded, messages pumped.
#pragma once

#include "AdapterHelpers.h"
#include "MainDlg.h"
#include "TestDir.h"
#include "core/ProfileStore.h"
#include "pelwickxp.h"

#include <zvafx/afx.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace ztest {

inline void Pump()
{
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            continue;
        if (!CWnd::WalkPreTranslateTree(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
}

// Pumps messages until pred holds; false when the bound passed first.
inline bool WaitFor(const std::function<bool()>& pred, DWORD bound = kBound)
{
    const DWORD start = ::GetTickCount();
    while (!pred()) {
        if (::GetTickCount() - start > bound)
            return false;
        Pump();
        ::Sleep(5);
    }
    return true;
}

using ::CallLog;

inline int CountCalls(const std::string& prefix)
{
    int n = 0;
    for (const auto& l : CallLog())
        n += l.rfind(prefix, 0) == 0;
    return n;
}

inline void Setting(const char* key, const char* value)
{
    ::WritePrivateProfileStringA("Current Setting", key, value, ".\\Set.dll");
}

inline std::string ReadKey(const char* key)
{
    char buf[256] = "";
    ::GetPrivateProfileStringA("Current Setting", key, "(missing)", buf, sizeof buf, ".\\Set.dll");
    return buf;
}

inline PROFILE_SETTING OpenProfile(const char* ssid)
{
    PROFILE_SETTING p{};
    ProfileCopyText(p.szSSID, sizeof p.szSSID, ssid);
    p.nNetworkMode = 1;
    p.nEncryption = 0;
    p.nAuthentication = 0;
    p.nPreamble = 1;
    p.nTxRateAuto = 1;
    p.nTxRate = 12;
    p.nFragThreshold = p.nRTSThreshold = 2432;
    p.nWirelessMode[0] = p.nWirelessMode[4] = p.nWirelessMode[6] = 1;
    return p;
}

// Stores the profiles as 1..n, current the given one.
inline void StoreProfiles(const std::vector<std::pair<std::string, PROFILE_SETTING>>& profiles, int current)
{
    CProfileStore store;
    store.SetIniFileName(".\\Set.dll");
    int i = 0;
    for (const auto& [name, p] : profiles)
        store.WriteProfile(++i, &p, name.c_str());
    store.SetProfileNumber(i);
    store.SetCurrentProfile(current);
}

// What the tray asked of the shell.
struct TrayLog {
    std::vector<DWORD> messages;
    std::string lastTip;
};
TrayLog& Tray();
BOOL WINAPI FakeNotify(DWORD message, PNOTIFYICONDATAA data);

inline bool AdapterAttached()
{
    int v = 1;
    g_Adapter.QNB_DeviceAttach(&v);
    return v == 0;
}

inline bool AdapterConnected()
{
    LINK_STATUS ls{};
    g_Adapter.QNB_DriverStatus(&ls);
    return ls.nConnected == 1;
}

}  // namespace ztest

// A main window over the stand-in adapter, its timers slowed down so that the
// test drives each tick.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Loads the scenario, starts the adapter wrapper and creates the window.
    void Start(const char* model, const char* scenario);
    // The first adapter-watch tick with the adapter attached, then status
    // ticks until the adapter is connected.
    void ArriveAndConnect();
    std::string FieldText(CGradientStatic& field) { return static_cast<const char*>(field.GetText()); }

    TestDir dir;
    CMainDlg* dlg = nullptr;
    POINT m_ptWindow{440, 420};
};

extern CWinApp g_testApp;
