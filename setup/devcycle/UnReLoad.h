// Device operations of Devcycle: find the first present device whose driver
// service name begins with a prefix, and disable or enable it through the
// class installer's property-change request.
#pragma once

#include <windows.h>
#include <setupapi.h>

// The two calls that change a device's state. Tests put recorders here;
// Wine's SetupAPI refuses the first and only stubs the second.
struct DeviceStateOps {
    BOOL(WINAPI* SetClassInstallParamsA)(HDEVINFO, PSP_DEVINFO_DATA, PSP_CLASSINSTALL_HEADER, DWORD);
    BOOL(WINAPI* ChangeState)(HDEVINFO, PSP_DEVINFO_DATA);
};
// nullptr goes back to the system's functions.
void SetDeviceStateOps(const DeviceStateOps* ops);

// Where traces go (OutputDebugStringA unless a test catches them).
using DevcycleTraceSink = void (*)(const char* line);
void SetDevcycleTraceSink(DevcycleTraceSink sink);

// The service-name prefix of the device that Devcycle restarts.
extern const char kDevcycleServicePrefix[];

// TRUE when the state change was carried out.
BOOL ChangeNamedDevice(const char* prefix, BOOL enable);
// TRUE when a device of the list matched; *device and *index then name it.
BOOL FindDeviceByService(const char* prefix, HDEVINFO list, PSP_DEVINFO_DATA device, DWORD* index);
// Reads a registry property into *buffer (LocalAlloc'd, zero-terminated,
// regrown to the size the system asks for; the caller frees it). Non-zero
// when the property was read and is not empty.
int GetDeviceProperty(HDEVINFO list, PSP_DEVINFO_DATA device, DWORD property, BYTE** buffer, DWORD* size);
BOOL ApplyDeviceState(HDEVINFO list, PSP_DEVINFO_DATA device, BOOL enable);
// TRUE when the class installer accepted the request and changed the state.
BOOL SendPropertyChange(DWORD state, HDEVINFO list, PSP_DEVINFO_DATA device);

// The program's work: the disable pass, then the enable pass.
void RunDevcycle();
