// Pairwell.dll: one WPS session for one adapter on behalf of a caller. The
// six functions are exported by name and as ordinals 1 to 6; each returns 0
// for success. Events reach the caller's callback on Pairwell's threads.
#pragma once
#include <cstdint>

#include "core/credential.h"

typedef zv::pairwell::WPSCredential WPSCredential;
// code: an event of zv::pairwell::Event; record: a WPSCredential (event 50),
// the SSID text (event 4) or null.
typedef void(__cdecl* WPS_EVENT_CALLBACK)(uint32_t code, void* record);

extern "C" {
uint32_t __cdecl WPSInitial(const uint8_t* mac);                // ordinal 1
uint32_t __cdecl WPSStop(void);                                 // ordinal 2
uint32_t __cdecl WPSPushButton(uint32_t unused);                // ordinal 3
uint32_t __cdecl WPSPinCode(const WPSCredential* record);       // ordinal 4
uint32_t __cdecl WPSGetPin(char* pin9);                         // ordinal 5
uint32_t __cdecl WPSRegEvents(WPS_EVENT_CALLBACK callback);     // ordinal 6
}

namespace zv::pairwell {
constexpr unsigned PWK_WM_STOP = 2025, PWK_WM_REGISTER = 2026, PWK_WM_CREDENTIALS_READY = 2027;
}
