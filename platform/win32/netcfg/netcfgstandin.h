// Stand-in for Windows' network configuration object (INetCfg with its write
// lock, class setup and components), which Wine has only in name: its
// FindComponent, QueryNetCfgClass and Apply answer E_NOTIMPL. A test scripts
// what the configuration holds and answers, hands Create to the code under
// test in place of CoCreateInstance, and reads back the calls made.
#pragma once

#include <windows.h>
#include <netcfgx.h>

#include <string>
#include <vector>

namespace netcfgstandin {

struct Script {
    std::vector<std::wstring> installed;  // component ids FindComponent finds
    std::wstring lockHolder;              // non-empty: another client holds the write lock
    HRESULT initializeResult = S_OK;
    HRESULT classResult = S_OK;           // QueryNetCfgClass
    HRESULT installResult = S_OK;         // INetCfgClassSetup::Install
    std::vector<HRESULT> applyResults;    // in order; later applies answer S_OK
};

// Starts over with this configuration; forgets the calls.
void Reset(const Script& script = Script());
// A new configuration object (one reference, the caller's).
HRESULT Create(INetCfg** out);
// The calls made since Reset, one line each, for example
// "AcquireWriteLock 5000 Eapsetter", "FindComponent DIZIZAV",
// "Install DIZIZAV obo=1 flags=0 build=0 answers=none", "Apply".
std::vector<std::string> Calls();
// Objects (configurations, locks, class setups, components) not yet released.
long LiveObjects();
// Whether a configuration holds the write lock now.
bool WriteLocked();
// Component ids installed by now (the script's and those Install added).
std::vector<std::wstring> Installed();

}  // namespace netcfgstandin
