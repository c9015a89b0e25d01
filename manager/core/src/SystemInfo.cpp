/*
 * Tells Windows releases apart, reads file and driver versions, and switches a network device on
 * or off. The version flags set in Classify decide which driver file GetDriverVersion looks up,
 * and GetFileVersion then reads that file's version resource. EnableNetDevice works apart from
 * these: it walks the present devices through a table of SetupDi functions held in g_setupApi,
 * which SetNetSetupApi can replace before a call. Failures are reported by plain return values, or
 * by leaving the output text as it was.
 */
#include "core/SystemInfo.h"

#include "zvafx/app.h"

#include <cstring>
#include <vector>

COSVersion::COSVersion()
{
    OSVERSIONINFOA info{};
    // GetVersionExA rejects a structure whose size field is not set. If the call fails, Classify
    // does not run and this constructor marks no release.
    info.dwOSVersionInfoSize = sizeof info;
    if (::GetVersionExA(&info))
        Classify(info.dwMajorVersion, info.dwMinorVersion, info.szCSDVersion);
}

COSVersion::COSVersion(DWORD major, DWORD minor, const char* servicePack)
{
    Classify(major, minor, servicePack);
}

void COSVersion::Classify(DWORD major, DWORD minor, const char* servicePack)
{
    // The service-pack number is the smallest digit anywhere in the text;
    // a text without digits counts as a late service pack.
    int sp = 10;
    // A null or empty text skips the loop and leaves sp at 10. "Service Pack 1" gives 1 and
    // "Service Pack 3" gives 3.
    for (const char* c = servicePack; c && *c; ++c)
        if (*c >= '0' && *c <= '9' && *c - '0' < sp)
            sp = *c - '0';
    // XP splits at service pack 2: sp 1 sets m_bWinXP, while sp 3, or the 10 of a text without
    // digits, sets m_bWinXPSP2. A version pair outside this chain sets no flag here.
    if (major == 5 && minor == 1) {
        (sp < 2 ? m_bWinXP : m_bWinXPSP2) = 1;
    } else if (major == 5 && minor == 0) {
        m_bWin2000 = 1;
    } else if (major == 4 && minor == 90) {
        m_bWinME = 1;
    } else if (major == 4 && minor == 10) {
        m_bWin98 = 1;
    }
}

BOOL CSystemInfo::GetFileVersion(const char* path, CString& out)
{
    if (!path)
        return FALSE;
    DWORD handle = 0;
    DWORD size = ::GetFileVersionInfoSizeA(path, &handle);
    if (size == 0)
        return FALSE;
    std::vector<BYTE> data(size);
    if (!::GetFileVersionInfoA(path, 0, size, data.data()))
        return FALSE;
    // VerQueryValueA returns a pointer into data, so info is valid just as long as that buffer
    // lives.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof *info)
        return FALSE;
    out.Format("%d.%d.%d.%d", static_cast<int>(HIWORD(info->dwFileVersionMS)),
               static_cast<int>(LOWORD(info->dwFileVersionMS)), static_cast<int>(HIWORD(info->dwFileVersionLS)),
               static_cast<int>(LOWORD(info->dwFileVersionLS)));
    return TRUE;
}

// Leaves out unchanged when the directory or the file's version cannot be read.
// ReadAdapterInformation relies on this to keep the version the library reported.
void CSystemInfo::GetDriverVersion(CString& out)
{
    char system[MAX_PATH] = {};
    UINT n = ::GetSystemDirectoryA(system, sizeof system);
    // With too small a buffer the call returns the size it needs, so a result of MAX_PATH or more
    // means that system holds no usable path.
    if (n == 0 || n >= sizeof system)
        return;
    CString path;
    path.Format("%s\\drivers\\%s", system, m_OSVersion.IsWin2000() ? "Zvxw03.sys" : "Zvxw04.sys");
    GetFileVersion(path, out);
}

// Returns 0 for a failed query and for platform ids above 2, so 0 does not tell a failure from a
// real id of 0.
int CSystemInfo::GetPlatformId()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!::GetVersionExA(&info) || info.dwPlatformId > 2)
        return 0;
    return static_cast<int>(info.dwPlatformId);
}

namespace {

const NetSetupApi kPlatformSetupApi = {
    SetupDiClassGuidsFromNameA, SetupDiGetClassDevsA,       SetupDiEnumDeviceInfo,
    SetupDiGetDeviceRegistryPropertyA, SetupDiSetClassInstallParamsA, SetupDiCallClassInstaller,
    SetupDiDestroyDeviceInfoList,
};

const NetSetupApi* g_setupApi = &kPlatformSetupApi;

// The device's driver service name; empty when it cannot be read.
CString ServiceOf(const NetSetupApi& api, HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    // One byte is kept back from the API for the terminator. The first try offers 63 bytes; if 100
    // are required, the next buffer has 101 and offers 100.
    std::vector<BYTE> buf(64);
    // The required size may change between two calls, hence the repeated tries, with a bound on
    // both their number and the size.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD required = 0;
        if (api.GetDeviceRegistryPropertyA(devices, &device, SPDRP_SERVICE, nullptr, buf.data(),
                                           static_cast<DWORD>(buf.size() - 1), &required)) {
            buf.back() = 0;  // the text may arrive without its terminator
            return CString(reinterpret_cast<const char*>(buf.data()));
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0 || required > 65536)
            break;
        buf.assign(required + 1, 0);
    }
    return CString();
}

}  // namespace

// Stores the pointer and not a copy, so the table must outlive its use. Null brings back the
// platform's functions.
void SetNetSetupApi(const NetSetupApi* api)
{
    g_setupApi = api ? api : &kPlatformSetupApi;
}

int EnableNetDevice(const char* serviceName, int enable, const char*)
{
    // An empty name would be a prefix of every device's service: refuse it.
    if (!serviceName || !*serviceName)
        return 0;
    const NetSetupApi& api = *g_setupApi;
    GUID netClass;
    DWORD required = 0;
    if (!api.ClassGuidsFromNameA("Net", &netClass, 1, &required) || required == 0)
        return 0;
    // Callers pass driver families ("ar5416", "Zvxw02"): the first present
    // device of any class whose service begins with the name is the one.
    HDEVINFO devices = api.GetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (devices == INVALID_HANDLE_VALUE)
        return 0;
    const size_t length = std::strlen(serviceName);
    int result = 0;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; api.EnumDeviceInfo(devices, i, &device); ++i) {
        CString service = ServiceOf(api, devices, device);
        // The comparison is case-sensitive and looks at the first length characters. An unreadable
        // service name comes back empty and is passed over here.
        if (static_cast<size_t>(service.GetLength()) < length ||
            std::strncmp(service, serviceName, length) != 0)
            continue;
        CWaitCursor wait;
        SP_PROPCHANGE_PARAMS params{};
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
        params.StateChange = enable ? DICS_ENABLE : DICS_DISABLE;
        params.Scope = DICS_FLAG_CONFIGSPECIFIC;
        params.HwProfile = 0;
        // The parameters must be attached to the device before the class installer runs, because
        // the installer reads them from there. The result is 1 only when both steps succeed.
        if (api.SetClassInstallParamsA(devices, &device, &params.ClassInstallHeader, sizeof params) &&
            api.CallClassInstaller(DIF_PROPERTYCHANGE, devices, &device))
            result = 1;
        // The search ends at the first match even if the change failed, so later devices of the
        // same family are left alone.
        break;
    }
    api.DestroyDeviceInfoList(devices);
    return result;
}
