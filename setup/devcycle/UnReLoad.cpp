#include "UnReLoad.h"

#include <zvafx/app.h>

#include <mbstring.h>

#include <cstdio>
#include <cstring>

const char kDevcycleServicePrefix[] = "ar5211";

namespace {

const DeviceStateOps kSystemOps = {SetupDiSetClassInstallParamsA, SetupDiChangeState};
const DeviceStateOps* g_ops = &kSystemOps;
// A registry property larger than this is not a service name.
constexpr DWORD kLargestProperty = 64 * 1024;
// Longest device instance id, with its terminator.
constexpr DWORD kDeviceIdLength = 200;

void DebugOut(const char* line) { OutputDebugStringA(line); }
DevcycleTraceSink g_trace = DebugOut;

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    g_trace(line);
}

// The instance id for traces; "?" when the system cannot give it.
void InstanceId(HDEVINFO list, PSP_DEVINFO_DATA device, char* out, DWORD size)
{
    if (!SetupDiGetDeviceInstanceIdA(list, device, out, size, nullptr))
        lstrcpynA(out, "?", static_cast<int>(size));
}

}  // namespace

void SetDeviceStateOps(const DeviceStateOps* ops) { g_ops = ops ? ops : &kSystemOps; }

void SetDevcycleTraceSink(DevcycleTraceSink sink) { g_trace = sink ? sink : DebugOut; }

int GetDeviceProperty(HDEVINFO list, PSP_DEVINFO_DATA device, DWORD property, BYTE** buffer, DWORD* size)
{
    // The system is told one byte less than the buffer holds, so the value
    // stays terminated even when the registry keeps it without a terminator.
    DWORD required = 0;
    if (*size > 1 && SetupDiGetDeviceRegistryPropertyA(list, device, property, nullptr, *buffer, *size - 1, &required))
        return (*buffer)[0];
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0 || required > kLargestProperty)
        return 0;
    LocalFree(*buffer);
    *size = required + 1;
    *buffer = static_cast<BYTE*>(LocalAlloc(LPTR, *size));
    if (!*buffer) {
        *size = 0;
        return 0;
    }
    if (!SetupDiGetDeviceRegistryPropertyA(list, device, property, nullptr, *buffer, *size - 1, nullptr))
        return 0;
    return (*buffer)[0];
}

BOOL FindDeviceByService(const char* prefix, HDEVINFO list, PSP_DEVINFO_DATA device, DWORD* index)
{
    const size_t prefixLength = std::strlen(prefix);
    for (DWORD i = 0;; ++i) {
        device->cbSize = sizeof(SP_DEVINFO_DATA);
        if (!SetupDiEnumDeviceInfo(list, i, device))
            return FALSE;
        DWORD size = 200;
        BYTE* buffer = static_cast<BYTE*>(LocalAlloc(LPTR, size));
        if (!buffer)
            return FALSE;
        const bool matched = GetDeviceProperty(list, device, SPDRP_SERVICE, &buffer, &size) && size != 0 &&
                             _mbsnbicmp(buffer, reinterpret_cast<const unsigned char*>(prefix), prefixLength) == 0;
        LocalFree(buffer);
        if (matched) {
            *index = i;
            return TRUE;
        }
    }
}

BOOL SendPropertyChange(DWORD state, HDEVINFO list, PSP_DEVINFO_DATA device)
{
    CWaitCursor wait;
    SP_PROPCHANGE_PARAMS request{};
    request.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    request.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    request.StateChange = state;
    request.Scope = DICS_FLAG_CONFIGSPECIFIC;
    request.HwProfile = 0;
    char id[kDeviceIdLength];
    InstanceId(list, device, id, sizeof(id));
    const char* what = state == DICS_DISABLE ? "disable" : "enable";
    // The state changes only once the class installer holds this request:
    // changing it without would apply whatever parameters the list had.
    if (!g_ops->SetClassInstallParamsA(list, device, &request.ClassInstallHeader, sizeof(request))) {
        Trace("Devcycle: %s %s: class-install parameters refused (error %lu)\n", what, id, GetLastError());
        return FALSE;
    }
    if (!g_ops->ChangeState(list, device)) {
        Trace("Devcycle: %s %s: state change failed (error %lu)\n", what, id, GetLastError());
        return FALSE;
    }
    Trace("Devcycle: %s %s: done\n", what, id);
    return TRUE;
}

BOOL ApplyDeviceState(HDEVINFO list, PSP_DEVINFO_DATA device, BOOL enable)
{
    return SendPropertyChange(enable ? DICS_ENABLE : DICS_DISABLE, list, device);
}

BOOL ChangeNamedDevice(const char* prefix, BOOL enable)
{
    GUID classes[3];
    DWORD count = 0;
    if (!SetupDiClassGuidsFromNameA("Net", classes, 3, &count))
        return FALSE;
    // Every present device of every class is searched; the class is passed
    // only when the name resolved (Wine resolves it to none).
    HDEVINFO list = SetupDiGetClassDevsA(count ? &classes[0] : nullptr, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (list == INVALID_HANDLE_VALUE)
        return FALSE;
    SP_DEVINFO_DATA device{};
    DWORD index = 0;
    BOOL result = FALSE;
    if (FindDeviceByService(prefix, list, &device, &index))
        result = ApplyDeviceState(list, &device, enable);
    else
        Trace("Devcycle: no present device with a service name beginning with \"%s\"\n", prefix);
    SetupDiDestroyDeviceInfoList(list);
    return result;
}

void RunDevcycle()
{
    ChangeNamedDevice(kDevcycleServicePrefix, FALSE);
    ChangeNamedDevice(kDevcycleServicePrefix, TRUE);
}
