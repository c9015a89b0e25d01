#include "EapInstaller.h"

#include <cstdarg>
#include <cstdio>
#include <string>

const wchar_t kEapComponentId[] = L"DIZIZAV";
const char kEapInf32[] = "ZVXEAP32.inf";
const char kEapInf64[] = "ZVXEAP64.inf";
const GUID kDevClassNetTrans = {0x4D36E975, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

namespace {

constexpr size_t kTraceSize = 380;
const char kTracePrefix[] = "************  WPS ************ ";
const wchar_t kClientDescription[] = L"Eapsetter";
constexpr DWORD kWriteLockTimeout = 5000;
constexpr DWORD kPauseAfterInstall = 1000;
const wchar_t kModelsSuffix64[] = L".NTamd64";
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

HRESULT CreateSystemNetCfg(INetCfg** out)
{
    return CoCreateInstance(__uuidof(CNetCfg), nullptr, CLSCTX_SERVER, __uuidof(INetCfg), reinterpret_cast<void**>(out));
}

void DebugOut(const char* line) { OutputDebugStringA(line); }

const EapsetterPlatform kSystem = {CreateSystemNetCfg, ::GetVersionExA, nullptr, DebugOut, ::Sleep};
const EapsetterPlatform* g_platform = &kSystem;

// One trace line with the program's prefix.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...)
{
    char message[kTraceSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    char line[kTraceSize];
    FormatTrace(line, "%s%s\n", kTracePrefix, message);
    g_platform->Trace(line);
}

// Win32 errors as HRESULTs; values that already are HRESULTs (SetupAPI's own
// errors have the high bit set) pass unchanged. A failure that left no error
// behind still fails.
HRESULT FromLastError(DWORD error)
{
    const auto value = static_cast<LONG>(error);
    if (value > 0)
        return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
    return value == 0 ? E_FAIL : static_cast<HRESULT>(value);
}

std::string Ansi(LPCWSTR text, int maxChars = -1)
{
    if (!text)
        return {};
    int length = lstrlenW(text);
    if (maxChars >= 0 && length > maxChars)
        length = maxChars;
    const int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// The component id of an INF: [Manufacturer]'s first line names the models
// section (decorated for the 64-bit INF), whose first line gives the id.
HRESULT ReadComponentId(LPCWSTR infPath, bool amd64, LPWSTR* id)
{
    *id = nullptr;
    HINF inf = SetupOpenInfFileW(infPath, nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE)
        return FromLastError(GetLastError());
    LPWSTR models = nullptr;
    HRESULT hr = GetInfLineField(inf, L"Manufacturer", 1, &models);
    if (hr == S_OK && amd64) {
        const size_t length = static_cast<size_t>(lstrlenW(models));
        auto* decorated =
            static_cast<LPWSTR>(CoTaskMemAlloc((length + sizeof(kModelsSuffix64) / sizeof(WCHAR)) * sizeof(WCHAR)));
        if (decorated) {
            lstrcpyW(decorated, models);
            lstrcatW(decorated, kModelsSuffix64);
        } else {
            hr = E_OUTOFMEMORY;
        }
        CoTaskMemFree(models);
        models = decorated;
    }
    if (hr == S_OK)
        hr = GetInfLineField(inf, models, 2, id);
    CoTaskMemFree(models);
    SetupCloseInfFile(inf);
    return hr;
}

}  // namespace

const EapsetterPlatform& SystemEapsetterPlatform() { return kSystem; }

void SetEapsetterPlatform(const EapsetterPlatform* platform) { g_platform = platform ? platform : &kSystem; }

void FormatTrace(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, kTraceSize, format, args);
    va_end(args);
    buffer[kTraceSize - 1] = '\0';
}

HRESULT AcquireNetCfg(INetCfg** netCfg, LPWSTR* holder)
{
    *netCfg = nullptr;
    if (holder)
        *holder = nullptr;
    HRESULT hr = CoInitialize(nullptr);
    if (hr != S_OK) {
        // Already initialised on this thread: the call still counts and is
        // balanced here, and the caller sees the result as before.
        if (SUCCEEDED(hr))
            CoUninitialize();
        return hr;
    }
    INetCfg* cfg = nullptr;
    INetCfgLock* lock = nullptr;
    hr = g_platform->CreateNetCfg(&cfg);
    if (SUCCEEDED(hr) && !cfg)
        hr = E_POINTER;
    if (SUCCEEDED(hr))
        hr = cfg->QueryInterface(__uuidof(INetCfgLock), reinterpret_cast<void**>(&lock));
    if (SUCCEEDED(hr)) {
        hr = lock->AcquireWriteLock(kWriteLockTimeout, kClientDescription, holder);
        if (hr == S_FALSE)
            hr = NETCFG_E_NO_WRITE_LOCK;
        if (hr == S_OK) {
            hr = cfg->Initialize(nullptr);
            if (FAILED(hr))
                lock->ReleaseWriteLock();
            else
                hr = S_OK;
        }
    }
    if (lock)
        lock->Release();
    if (hr == S_OK) {
        *netCfg = cfg;
        return S_OK;
    }
    if (cfg)
        cfg->Release();
    CoUninitialize();
    return hr;
}

void ReleaseNetCfg(INetCfg* netCfg)
{
    if (SUCCEEDED(netCfg->Uninitialize())) {
        INetCfgLock* lock = nullptr;
        if (SUCCEEDED(netCfg->QueryInterface(__uuidof(INetCfgLock), reinterpret_cast<void**>(&lock))) && lock) {
            lock->ReleaseWriteLock();
            lock->Release();
        }
    }
    netCfg->Release();
    CoUninitialize();
}

HRESULT IsEapProtocolInstalled()
{
    INetCfg* cfg = nullptr;
    HRESULT hr = AcquireNetCfg(&cfg, nullptr);
    if (hr != S_OK)
        return hr;
    INetCfgComponent* component = nullptr;
    hr = cfg->FindComponent(kEapComponentId, &component);
    if (component)
        component->Release();
    ReleaseNetCfg(cfg);
    return hr;
}

HRESULT GetInfLineField(HINF inf, LPCWSTR section, DWORD field, LPWSTR* out)
{
    *out = nullptr;
    INFCONTEXT context;
    if (!SetupFindFirstLineW(inf, section, nullptr, &context)) {
        const DWORD error = GetLastError();
        char line[kTraceSize];
        FormatTrace(line, "*GetLastError %d\n", static_cast<int>(error));
        g_platform->Trace(line);
        return FromLastError(error);
    }
    DWORD size = 0;
    if (!SetupGetStringFieldW(&context, field, nullptr, 0, &size) || size == 0)
        return FromLastError(GetLastError());
    auto* text = static_cast<LPWSTR>(CoTaskMemAlloc(size * sizeof(WCHAR)));
    if (!text)
        return static_cast<HRESULT>(0x80070008);
    if (!SetupGetStringFieldW(&context, field, text, size, nullptr)) {
        const DWORD error = GetLastError();
        CoTaskMemFree(text);
        return FromLastError(error);
    }
    text[size - 1] = L'\0';
    *out = text;
    return S_OK;
}

HRESULT GetPnpID(LPCWSTR infPath, LPWSTR* id) { return ReadComponentId(infPath, false, id); }

HRESULT GetPnpIDAmd64(LPCWSTR infPath, LPWSTR* id) { return ReadComponentId(infPath, true, id); }

HRESULT InstallClassComponent(INetCfg* netCfg, LPCWSTR id, const GUID* setupClass)
{
    INetCfgClassSetup* setup = nullptr;
    HRESULT hr = netCfg->QueryNetCfgClass(setupClass, __uuidof(INetCfgClassSetup), reinterpret_cast<void**>(&setup));
    if (FAILED(hr) || !setup)
        return FAILED(hr) ? hr : E_POINTER;
    OBO_TOKEN obo{};
    obo.Type = OBO_USER;
    INetCfgComponent* component = nullptr;
    hr = setup->Install(id, &obo, 0, 0, nullptr, nullptr, &component);
    if (component)
        component->Release();
    setup->Release();
    return hr;
}

HRESULT HrInstallNetComponent(INetCfg* netCfg, LPCWSTR id, const GUID* setupClass, LPCWSTR infPath)
{
    if (infPath) {
        // The source media location is the INF's drive and directory.
        std::wstring path(infPath);
        const size_t slash = path.find_last_of(L"\\/");
        const std::wstring location = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
        if (!SetupCopyOEMInfW(infPath, location.c_str(), SPOST_PATH, 0, nullptr, 0, nullptr, nullptr)) {
            const DWORD error = GetLastError();
            if (error != 0)
                return FromLastError(error);
        }
    }
    HRESULT hr = InstallClassComponent(netCfg, id, setupClass);
    if (hr == S_OK)
        hr = netCfg->Apply();
    return hr;
}

HRESULT InstallProtocolComponent(LPCWSTR infPath, LPCWSTR id, const GUID* setupClass)
{
    INetCfg* cfg = nullptr;
    LPWSTR holder = nullptr;
    HRESULT hr = AcquireNetCfg(&cfg, &holder);
    if (hr != S_OK) {
        if (hr == NETCFG_E_NO_WRITE_LOCK && holder)
            Trace("%s currently holds the lock, try later.", Ansi(holder).c_str());
        else
            Trace("Couldn't get notify object interface.");
        CoTaskMemFree(holder);
        return hr;
    }
    Trace("lpszPnpID = %s", Ansi(id, 8).c_str());
    hr = HrInstallNetComponent(cfg, id, setupClass, infPath);
    if (hr == S_OK || hr == NETCFG_S_REBOOT) {
        hr = cfg->Apply();
        // A configuration that was not applied is not reported as installed.
        Trace(SUCCEEDED(hr) ? "HrInstallNetComponent: Success" : "Couldn't install the network component");
    } else if (hr != kCancelled) {
        Trace("Couldn't install the network component");
    }
    ReleaseNetCfg(cfg);
    return hr;
}

HRESULT InstallEapProtocol()
{
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    if (!g_platform->GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version))) {
        version = OSVERSIONINFOEXA{};
        version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!g_platform->GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)))
            return 0;
    }
    SYSTEM_INFO system{};
    auto native = g_platform->GetNativeSystemInfo;
    if (!native)
        native = reinterpret_cast<void(WINAPI*)(LPSYSTEM_INFO)>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNativeSystemInfo")));
    if (native)
        native(&system);
    else
        GetSystemInfo(&system);

    const char* infName = kEapInf32;
    bool amd64 = false;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion == 6 && version.dwMinorVersion == 0) {
        if (version.wProductType == VER_NT_WORKSTATION &&
            system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
            infName = kEapInf64;
            amd64 = true;
            Trace("Microsoft Windows Vista 64 bit");
        } else {
            Trace("Microsoft Windows Vista 32 bit");
        }
    }

    // The whole current directory, however long.
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    std::string path(needed, '\0');
    const DWORD got = needed ? GetCurrentDirectoryA(needed, path.data()) : 0;
    if (got == 0 || got >= needed) {
        Trace("GetCurrentDirectory: Error");
        return 1;
    }
    path.resize(got);
    if (path.empty() || path.back() != '\\')
        path += '\\';
    path += infName;
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring widePath(static_cast<size_t>(wideLength > 0 ? wideLength : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath.data(), wideLength);

    LPWSTR id = nullptr;
    HRESULT hr = amd64 ? GetPnpIDAmd64(widePath.c_str(), &id) : GetPnpID(widePath.c_str(), &id);
    if (hr != S_OK) {
        Trace("GetPnpID: Error");
        return hr;
    }
    hr = InstallProtocolComponent(widePath.c_str(), id, &kDevClassNetTrans);
    CoTaskMemFree(id);
    return hr;
}

void RunEapsetter()
{
    if (IsEapProtocolInstalled() != S_OK) {
        InstallEapProtocol();
        g_platform->Sleep(kPauseAfterInstall);
    }
}
