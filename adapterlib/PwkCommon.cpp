#include "PwkCommon.h"

#include <rpc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace pwk {

namespace {
HMODULE g_module = nullptr;

struct ThreadStart {
    void (*body)(void*);
    void* arg;
    HMODULE reference;
};

DWORD WINAPI ThreadEntry(void* p)
{
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    start.body(start.arg);
    if (start.reference)
        FreeLibraryAndExitThread(start.reference, 0);
    return 0;
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}
}  // namespace

void SetModule(HMODULE module)
{
    g_module = module;
}

HMODULE Module()
{
    return g_module;
}

HANDLE StartThread(void (*body)(void*), void* arg, DWORD* error)
{
    auto* start = new ThreadStart{body, arg, nullptr};
    // A thread of the library holds a reference on it, so the library cannot
    // be unmapped under a running survey, window or watch.
    if (g_module &&
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&ThreadEntry),
                            &start->reference))
        start->reference = nullptr;
    HANDLE h = CreateThread(nullptr, 0, ThreadEntry, start, 0, nullptr);
    if (!h) {
        DWORD e = GetLastError();
        if (start->reference)
            FreeLibrary(start->reference);
        delete start;
        if (error)
            *error = e ? e : ERROR_NOT_ENOUGH_MEMORY;
    }
    return h;
}

std::string Upper(std::string s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Lower(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

size_t HexDecode(const std::string& text, BYTE* out, size_t capacity)
{
    size_t pieces = (text.size() + 1) / 2;
    BYTE previous = 0;
    for (size_t k = 0; k < pieces; ++k) {
        char a = text[2 * k];
        char b = 2 * k + 1 < text.size() ? text[2 * k + 1] : '\0';
        BYTE v = previous;
        if (IsHex(a)) {
            v = static_cast<BYTE>(HexValue(a));
            if (IsHex(b))
                v = static_cast<BYTE>(v * 16 + HexValue(b));
        }
        if (k < capacity)
            out[k] = v;
        previous = v;
    }
    return pieces;
}

std::string HexEncode(const BYTE* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(count * 2);
    for (size_t k = 0; k < count; ++k) {
        s += digits[bytes[k] >> 4];
        s += digits[bytes[k] & 15];
    }
    return s;
}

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
    std::string s = "{" + std::string(reinterpret_cast<char*>(text)) + "}";
    RpcStringFreeA(&text);
    return Upper(s);
}

bool ParseGuidText(const std::string& text, GUID& guid)
{
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    std::string inner = text.substr(1, 36);
    return UuidFromStringA(reinterpret_cast<RPC_CSTR>(inner.data()), &guid) == RPC_S_OK;
}

std::string ProgramFolder()
{
    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    size_t slash = s.find_last_of('\\');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

void InitProfile(PWKPROFILE& p)
{
    std::memset(&p, 0, sizeof p);
    p.channel = 1;
    p.cipher = PWK_CIPHER_TKIP;
    for (auto& l : p.wepKeyLength)
        l = 5;
    p.passSsid = 1;
}

void CopyProfile(PWKPROFILE& to, const PWKPROFILE& from)
{
    if (&to == &from)
        return;
    INT32 n = std::clamp<INT32>(from.hashLength, 0, PWK_HASH_LEN);
    std::memcpy(&to, &from, offsetof(PWKPROFILE, hash));
    to.hashLength = n;
    std::memset(to.hash, 0, sizeof to.hash);
    std::memcpy(to.hash, from.hash, n);
}

DWORD CheckProfile(const PWKPROFILE& p)
{
    if (p.hashLength < 0 || p.hashLength > PWK_HASH_LEN)
        return kInvalidParameter;
    return 0;
}

LONG RegReadText(HKEY key, const char* name, size_t capacity, std::string& out)
{
    std::vector<char> buf(capacity + 1, 0);
    DWORD size = static_cast<DWORD>(capacity + 1), type = 0;  // room for the terminator
    LONG e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    if (e)
        return e;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    out.assign(buf.data(), strnlen(buf.data(), size));
    return 0;
}

bool FindSubkey(HKEY key, const std::function<bool(const char* name)>& visit)
{
    for (int walk = 0; walk < 5; ++walk) {
        FILETIME before{}, after{};
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &before);
        for (DWORD index = 0;; ++index) {
            char name[100];
            DWORD len = sizeof name;
            LONG e = RegEnumKeyExA(key, index, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (e == ERROR_NO_MORE_ITEMS)
                break;
            if (e)
                continue;  // a name too long for the buffer
            if (visit(name))
                return true;
        }
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &after);
        if (CompareFileTime(&before, &after) == 0)
            break;
    }
    return false;
}

void Trace(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    OutputDebugStringA(line);
}

}  // namespace pwk
