// Stand-in for Windows' wireless provisioning object (Wine lacks it): a COM
// in-process server for its class that records every CreateProfile call and
// answers statuses a test scripts. Register it with DllRegisterServer (or
// ProvStub_Register) in the test's Wine prefix.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef PROVSTUB_BUILD
#define PROVSTUB_API __declspec(dllexport)
#else
#define PROVSTUB_API __declspec(dllimport)
#endif

// Forgets recorded calls and scripted statuses.
PROVSTUB_API void __cdecl ProvStub_Reset(void);
// Statuses for the next calls, in order; later calls answer 0.
PROVSTUB_API void __cdecl ProvStub_ScriptStatuses(const ULONG* statuses, int count);
PROVSTUB_API int __cdecl ProvStub_CallCount(void);
// Call i: the profile XML (UTF-8, cut to size - 1 bytes), the adapter GUID
// and the status answered. Returns the XML's full length, or -1 for no call i.
PROVSTUB_API int __cdecl ProvStub_GetCall(int i, char* xml, int size, GUID* adapter, ULONG* status);
// Registers the class for this module; returns the HRESULT.
PROVSTUB_API HRESULT __cdecl ProvStub_Register(void);

#ifdef __cplusplus
}
#endif
