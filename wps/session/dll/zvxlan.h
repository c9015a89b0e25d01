// The chip maker's outside WLAN library as Pairwell calls it: Native Wifi
// shaped handles, interface GUIDs and list layouts, the WPS exchange run
// inside the library and reported to a window as WM_APP / 2001 messages.
// Every function returns 0 for success.
#pragma once
#include <windows.h>
#include <wlanapi.h>

#include <cstdint>

#include "core/worker.h"

// The 192-byte start record of ZvxlanSetWPSStart.
typedef zv::pairwell::ZVXL_WPS_INFO _ZVXL_WPS_INFO;

extern "C" {
int __cdecl ZvxlanInitialize(HWND notify);
int __cdecl ZvxlanOpenHandle(HANDLE* handle);
int __cdecl ZvxlanFindWlanDevice(HANDLE handle, const char* description, uint32_t length, WLAN_INTERFACE_INFO* info);
int __cdecl ZvxlanWlanScan(HANDLE handle, const GUID* iface);
// buffer: 0x27C000 bytes.
int __cdecl ZvxlanWlanGetAvailableNetworkList(HANDLE handle, const GUID* iface, uint8_t* buffer);
// buffer: 0x170000 bytes.
int __cdecl ZvxlanWlanGetNetworkBssList(HANDLE handle, const GUID* iface, const DOT11_SSID* ssid, uint32_t bssType,
                                        BOOL securityEnabled, uint8_t* buffer);
int __cdecl ZvxlanSetWlanMode(HANDLE handle, const GUID* iface, uint32_t mode);
int __cdecl ZvxlanSetNetworkMode(HANDLE handle, const GUID* iface, uint32_t bssType);
int __cdecl ZvxlanSetBssid(HANDLE handle, const GUID* iface, const uint8_t* bssid, uint32_t length);
int __cdecl ZvxlanGetMacAddress(HANDLE handle, const GUID* iface, uint8_t* mac, uint32_t length);
// info: a 220-byte device identity.
int __cdecl ZvxlanSetWPSManufacturerInfo(const uint8_t* info);
// info: a 192-byte _ZVXL_WPS_INFO; byte 144 is 1 to start, 0 to withdraw.
int __cdecl ZvxlanSetWPSStart(HANDLE handle, const GUID* iface, const uint8_t* info);
int __cdecl ZvxlanWlanConnect(HANDLE handle, const GUID* iface, const WLAN_CONNECTION_PARAMETERS* params);
// block: 1,280 bytes of credentials.
int __cdecl ZvxlanGetWPSCredentials(uint8_t* block);
}
