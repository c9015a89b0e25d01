// A fake device list behind functions shaped like the setup interface's
// (SetupDi...), for tests of code that restarts a network device: Wine has no
// network devices. Devices have a setup class ("Net", "USB", ...), a driver
// service name (may be absent) and a present flag; state changes made through
// the class installer are recorded.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <string>

namespace fakenet {

void Reset();
// Adds a device; service nullptr means the device has no service property.
void AddDevice(const char* setupClass, const char* service, bool present = true);
// "disable NAME" / "enable NAME" lines, one per state change made.
std::string ChangeLog();
// Device lists handed out and not yet destroyed.
int OpenLists();
// Makes the class installer fail from now on (until Reset).
void FailClassInstaller();

BOOL WINAPI ClassGuidsFromNameA(PCSTR name, LPGUID guids, DWORD size, PDWORD required);
HDEVINFO WINAPI GetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);
BOOL WINAPI EnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA data);
BOOL WINAPI GetDeviceRegistryPropertyA(HDEVINFO list, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                       PBYTE buffer, DWORD size, PDWORD required);
BOOL WINAPI SetClassInstallParamsA(HDEVINFO list, PSP_DEVINFO_DATA data, PSP_CLASSINSTALL_HEADER params,
                                   DWORD size);
BOOL WINAPI CallClassInstaller(DI_FUNCTION function, HDEVINFO list, PSP_DEVINFO_DATA data);
BOOL WINAPI DestroyDeviceInfoList(HDEVINFO list);

}  // namespace fakenet
