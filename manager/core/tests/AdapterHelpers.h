// Helpers for tests of the adapter wrapper against the PelwickXP stand-in.
#pragma once

#include "core/WirelessNICAdapter.h"
#include "pelwickxp.h"

#include <windows.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

constexpr DWORD kBound = 20000;  // generous bound for anything awaited

// Waits until pred holds; false when the bound passed first.
inline bool WaitFor(const std::function<bool()>& pred, DWORD bound = kBound)
{
    const DWORD start = GetTickCount();
    while (!pred()) {
        // The unsigned subtraction gives the right elapsed time even when the tick count wraps to
        // zero.
        if (GetTickCount() - start > bound)
            return false;
        Sleep(2);
    }
    return true;
}

inline std::vector<std::string> CallLog()
{
    // The first call asks for the length alone; the second needs one byte more for the terminator,
    // which the resize then cuts off.
    int n = XPSIM_GetCallLog(nullptr, 0);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    XPSIM_GetCallLog(s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    std::vector<std::string> lines;
    std::stringstream in(s);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "API_SetChannel(11)" gives "API_SetChannel"; a line without a parenthesis is returned whole.
inline std::string NameOf(const std::string& line)
{
    return line.substr(0, line.find('('));
}

// The whole name must match, so API_SetWPA does not count API_SetWPAPSKKey.
inline int CountCalls(const std::string& name)
{
    int n = 0;
    for (const auto& l : CallLog())
        n += NameOf(l) == name;
    return n;
}

inline void WriteSettings(const char* model, const char* wps)
{
    WritePrivateProfileStringA("Current Setting", "ModelName", model, ".\\Set.dll");
    WritePrivateProfileStringA("Current Setting", "WPS", wps, ".\\Set.dll");
}

inline int Attached(CWirelessNICAdapter& a)
{
    // Starts at -1, so an output that was never written does not pass for attached, which is 0.
    int v = -1;
    a.QNB_DeviceAttach(&v);
    return v == 0;
}
