// Enrolkit.dll: the exported functions of the WSC protocol library. One
// session lives in the library; status reports arrive at the notify window
// as WM_APP with wParam WPS_NOTIFY_STATUS and lParam the address of a 32-bit
// status value that is valid while the message is handled.
#pragma once
#include <windows.h>

#include <cstdint>

#include "wsc/records.h"

extern "C" {
typedef zv::wsc::ZVX_NEW_AP_CONFIG _ZVX_NEW_AP_CONFIG;
typedef zv::wsc::ZVX_MULTIPLE_CREDENTIALS _ZVX_MULTIPLE_CREDENTIALS;
typedef zv::wsc::ZVXL_WPS_DEVICE_INFO _ZVXL_WPS_DEVICE_INFO;

uint32_t __cdecl ZvxlanWSC_Init(HWND notify, const uint8_t* ownMac, const uint8_t* peerMac, const uint8_t* pin,
                                uint32_t pinLen, uint32_t role, _ZVX_NEW_AP_CONFIG* apConfig, uint8_t* unused);
uint32_t __cdecl ZvxlanWSC_DeInit(void);
uint32_t __cdecl ZvxlanWSC_BuildPacket(uint8_t op, uint8_t eapId, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                       uint32_t* outLen);
uint32_t __cdecl ZvxlanWSC_MessageHandle(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
uint32_t __cdecl ZvxlanWSC_RegBuildPacket(uint8_t op, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                          uint32_t* outLen);
uint32_t __cdecl ZvxlanWSC_RegMessageHandle(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
uint32_t __cdecl ZvxlanWSC_GetProfile(_ZVX_MULTIPLE_CREDENTIALS* out);
uint32_t __cdecl ZvxlanWSC_GetDeviceInfo(_ZVXL_WPS_DEVICE_INFO* out);
uint32_t __cdecl ZvxlanWSC_SetDeviceInfo(const uint8_t* info);
uint32_t __cdecl ZvxlanWSC_GetWPSStatus(uint32_t* status);
uint32_t __cdecl ZvxlanWSC_RegUPnPInit(HWND notify, _ZVX_NEW_AP_CONFIG* apConfig, uint8_t* pushButton);
uint32_t __cdecl ZvxlanWSC_RegUPnPDiscovery(void);
uint32_t __cdecl ZvxlanWSC_RegUPnPEnterPINForEnrollee(const uint8_t* pin);
uint32_t __cdecl ZvxlanWSC_RegUPnPRelease(void);
}
