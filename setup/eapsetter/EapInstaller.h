// Operations of Eapsetter: check whether the EAP protocol component is
// installed and, when it is not, install it from its INF file in the current
// directory through the network configuration object.
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <netcfgx.h>

// What the operations reach of the system. Tests replace parts of it: Wine's
// configuration object implements nothing of what is used here.
struct EapsetterPlatform {
    HRESULT (*CreateNetCfg)(INetCfg** out);        // the configuration object, in process
    BOOL(WINAPI* GetVersionExA)(LPOSVERSIONINFOA); // the system's version
    void(WINAPI* GetNativeSystemInfo)(LPSYSTEM_INFO);  // nullptr: looked up by name, else GetSystemInfo
    void (*Trace)(const char* line);               // OutputDebugStringA
    void(WINAPI* Sleep)(DWORD);
};
// The system's functions.
const EapsetterPlatform& SystemEapsetterPlatform();
// nullptr goes back to the system's functions.
void SetEapsetterPlatform(const EapsetterPlatform* platform);

extern const wchar_t kEapComponentId[];   // "DIZIZAV"
extern const char kEapInf32[];            // "ZVXEAP32.inf"
extern const char kEapInf64[];            // "ZVXEAP64.inf"
extern const GUID kDevClassNetTrans;      // network protocols

// What the program does: the check, then the installation when the check did
// not find the component, then the pause.
void RunEapsetter();

HRESULT IsEapProtocolInstalled();
HRESULT InstallEapProtocol();
// On S_OK *netCfg is initialised under the write lock (COM stays initialised
// until ReleaseNetCfg). On NETCFG_E_NO_WRITE_LOCK *holder (when asked for)
// may name the client holding the lock; the caller frees it with CoTaskMemFree.
HRESULT AcquireNetCfg(INetCfg** netCfg, LPWSTR* holder);
void ReleaseNetCfg(INetCfg* netCfg);
// The component id of the first model of the INF (CoTaskMemFree it).
HRESULT GetPnpID(LPCWSTR infPath, LPWSTR* id);
HRESULT GetPnpIDAmd64(LPCWSTR infPath, LPWSTR* id);
// Field of the first line of a section (CoTaskMemFree it).
HRESULT GetInfLineField(HINF inf, LPCWSTR section, DWORD field, LPWSTR* out);
HRESULT InstallProtocolComponent(LPCWSTR infPath, LPCWSTR id, const GUID* setupClass);
HRESULT HrInstallNetComponent(INetCfg* netCfg, LPCWSTR id, const GUID* setupClass, LPCWSTR infPath);
HRESULT InstallClassComponent(INetCfg* netCfg, LPCWSTR id, const GUID* setupClass);
// Formats into a buffer of at most 380 bytes (always terminated).
void FormatTrace(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
