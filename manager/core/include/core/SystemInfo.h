// Windows version classification, the driver file's version, and restarting
// a network device through the setup interface.
#pragma once

#include "zvafx/str.h"

#include <windows.h>
#include <setupapi.h>

class COSVersion {
public:
    // Classifies the running system.
    COSVersion();
    // Classifies the given version (service-pack text may be null).
    COSVersion(DWORD major, DWORD minor, const char* servicePack);
    virtual ~COSVersion() = default;

    int IsWin98() const { return m_bWin98; }
    int IsWinME() const { return m_bWinME; }
    int IsWin2000() const { return m_bWin2000; }
    int IsWinXP() const { return m_bWinXP; }      // XP before SP2
    int IsWinXPSP2() const { return m_bWinXPSP2; }  // XP SP2 or later

private:
    void Classify(DWORD major, DWORD minor, const char* servicePack);

    int m_bWin98 = 0;
    int m_bWinME = 0;
    int m_bWin2000 = 0;
    int m_bWinXP = 0;
    int m_bWinXPSP2 = 0;
};

class CSystemInfo {
public:
    CSystemInfo() = default;
    virtual ~CSystemInfo() = default;

    // The version of the adapter's driver file ("%d.%d.%d.%d"); out stays as
    // it was when the file has no version information.
    void GetDriverVersion(CString& out);
    // 0, 1 or 2: the platform id of the running system.
    int GetPlatformId();
    // The file version of any file; FALSE (out unchanged) without one.
    static BOOL GetFileVersion(const char* path, CString& out);

private:
    COSVersion m_OSVersion;
};

// Disables (enable 0) or enables the first present device (of any setup
// class) whose driver service name begins with serviceName (case-sensitive).
// An empty or missing name changes nothing. Returns 1 when the state change
// was made, else 0. The third text is not used.
int EnableNetDevice(const char* serviceName, int enable, const char* unused);

// The setup-interface functions EnableNetDevice uses; tests substitute a
// fake device list (Wine has no network devices).
struct NetSetupApi {
    BOOL(WINAPI* ClassGuidsFromNameA)(PCSTR, LPGUID, DWORD, PDWORD);
    HDEVINFO(WINAPI* GetClassDevsA)(const GUID*, PCSTR, HWND, DWORD);
    BOOL(WINAPI* EnumDeviceInfo)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
    BOOL(WINAPI* GetDeviceRegistryPropertyA)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD);
    BOOL(WINAPI* SetClassInstallParamsA)(HDEVINFO, PSP_DEVINFO_DATA, PSP_CLASSINSTALL_HEADER, DWORD);
    BOOL(WINAPI* CallClassInstaller)(DI_FUNCTION, HDEVINFO, PSP_DEVINFO_DATA);
    BOOL(WINAPI* DestroyDeviceInfoList)(HDEVINFO);
};
// nullptr restores the platform's functions.
void SetNetSetupApi(const NetSetupApi* api);
