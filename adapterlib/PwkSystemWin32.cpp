// What Pelwick's portable logic asks of the system, on Windows: text
// conversions in the system code page, GUID texts, the program's folder and
// the debugger's output.
#include "PwkCommon.h"

#include <rpc.h>

#include <cstdarg>
#include <cstdio>

namespace pwk {

// Two passes: the first call asks for the size, the second converts. The length of -1 makes both
// count the terminator, so "ab" gives n = 3 in a single-byte code page and the resize leaves 2.
// out is assigned after both succeed, so a failure leaves it empty.
DWORD WideToAnsi(const wchar_t* text, std::string& out)
{
    out.clear();
    if (!text || !*text)
        return 0;
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return GetLastError();
    std::string s(n, '\0');
    if (!WideCharToMultiByte(CP_ACP, 0, text, -1, s.data(), n, nullptr, nullptr))
        return GetLastError();
    s.resize(n - 1);
    out = s;
    return 0;
}

std::wstring AnsiToWide(const std::string& text)
{
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
    return w;
}

std::string GuidText(const GUID& guid)
{
    RPC_CSTR text = nullptr;
    if (UuidToStringA(const_cast<GUID*>(&guid), &text) != RPC_S_OK || !text)
        return {};
    // The text belongs to the RPC runtime; it is copied before RpcStringFreeA releases it.
    std::string s = "{" + std::string(reinterpret_cast<char*>(text)) + "}";
    RpcStringFreeA(&text);
    return Upper(s);
}

bool ParseGuidText(const std::string& text, GUID& guid)
{
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    // UuidFromStringA takes the 36 characters without braces.
    std::string inner = text.substr(1, 36);
    return UuidFromStringA(reinterpret_cast<RPC_CSTR>(inner.data()), &guid) == RPC_S_OK;
}

std::string ProgramFolder()
{
    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    size_t slash = s.find_last_of('\\');
    // Keeps the backslash, so a file name can be appended directly: C:\Apps\x.exe gives C:\Apps\.
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

void Trace(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 255 characters plus the terminator.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    OutputDebugStringA(line);
}

}  // namespace pwk
