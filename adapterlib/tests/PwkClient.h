// The test client: loads Pelwick.dll by name and calls it only through its
// exports, as the outside programs that use it do. Also the fixtures the
// client tests share (the simulated adapter, its registry entry, a probe
// that reads profile XML with MSXML).
#pragma once

#include "Pelwick.h"

#include <wlanapi.h>

#include "zvwlansim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

struct PwkClient {
    HMODULE module = nullptr;
    decltype(&PWK_GetAdapters) GetAdapters = nullptr;
    decltype(&PWK_InitAdapter) InitAdapter = nullptr;
    decltype(&PWK_CloseAdapter) CloseAdapter = nullptr;
    decltype(&PWK_Connect) Connect = nullptr;
    decltype(&PWK_Sitesurvey) Sitesurvey = nullptr;
    decltype(&PWK_GetData) GetData = nullptr;
    decltype(&PWK_SetData) SetData = nullptr;
    decltype(&PWK_GetProperty) GetProperty = nullptr;
    decltype(&PWK_SetProperty) SetProperty = nullptr;
    decltype(&PWK_GetProfiles) GetProfiles = nullptr;
    decltype(&PWK_ChangeProfile) ChangeProfile = nullptr;
    decltype(&PWK_RegNotifications) RegNotifications = nullptr;
    decltype(&PWK_ClearNotifications) ClearNotifications = nullptr;

    // Loads the library and binds every export by name; each must be the
    // export of its ordinal as well. Returns a failure text or "".
    std::string Load();
    void Unload();
};

// A GUID of its own for every test process, so tests running side by side
// in one Wine prefix never meet in the registry.
GUID NewGuid();
std::string GuidString(const GUID& g);  // "{...}" upper case

// The adapter's entry under the network class key, removed again at the end.
class ClassKeyFixture {
public:
    ClassKeyFixture(const std::string& guidText, const std::string& matchingDeviceId, const std::string& service);
    ~ClassKeyFixture();
    std::string SubkeyName() const { return m_name; }
    std::string DriverKey() const;  // "{4D36E972-...}\\<subkey>"
    HKEY Open(REGSAM access = KEY_ALL_ACCESS) const;
    void SetString(const std::string& subkey, const std::string& name, const std::string& value) const;

private:
    std::string m_name;
};

// Reads a profile XML text with MSXML, namespaces and all.
class XmlProbe {
public:
    XmlProbe();
    ~XmlProbe();
    bool Load(const std::wstring& xml);
    // Text of the node at an XPath (prefixes w, o, h, c); "<none>" when absent.
    std::string Text(const char* xpath);
    int Count(const char* xpath);

private:
    struct Impl;
    Impl* m_impl;
};

std::string ProgramFolder();
std::string ReadFileText(const std::string& path);

// Common set-up: the simulated Native Wifi reset, one simulated adapter with
// its registry entry and SetupAPI device, Pelwick loaded.
class PwkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lists and selects the adapter through the exports.
    void Select(bool withHardwareId = false);
    PWKPROFILE NewProfile(const char* name, const char* ssid, int auth, int cipher);

    PwkClient pwk;
    ZvWlanSimApi sim{};
    GUID iface{};
    std::string guidText;
    std::string hardwareId;
    std::unique_ptr<ClassKeyFixture> classKey;
    static constexpr const wchar_t* kDescription = L"Norvane Wireless N USB Adapter";
};

// Waits for a condition set by another thread; false after the bound.
class Signal {
public:
    Signal() : m_event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() { CloseHandle(m_event); }
    void Set() { SetEvent(m_event); }
    void Reset() { ResetEvent(m_event); }
    bool Wait(DWORD ms = 20000) { return WaitForSingleObject(m_event, ms) == WAIT_OBJECT_0; }

private:
    HANDLE m_event;
};
