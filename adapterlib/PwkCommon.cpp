/*
 * Keeps the library's module handle, starts threads that hold the library loaded, and reads string
 * values and subkey names from the registry. SetModule has to run before StartThread, because
 * without a module handle a thread takes no reference on the library.
 */
#include "PwkCommon.h"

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
    // The copy on the stack replaces the heap block, which is freed now because
    // FreeLibraryAndExitThread does not return.
    delete static_cast<ThreadStart*>(p);
    start.body(start.arg);
    // Dropping the reference and ending the thread must be one call: after a plain FreeLibrary
    // this code might be unmapped before it could return.
    if (start.reference)
        FreeLibraryAndExitThread(start.reference, 0);
    return 0;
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
    // Once the thread is created it owns start and may already have deleted it; only on failure is
    // it freed here.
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



LONG RegReadText(HKEY key, const char* name, size_t capacity, std::string& out)
{
    std::vector<char> buf(capacity + 1, 0);
    DWORD size = static_cast<DWORD>(capacity + 1), type = 0;  // room for the terminator
    LONG e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    if (e)
        return e;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    // The registry may return a string without a terminator, so size bounds the search for its
    // end.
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
        // An unchanged write time means that no subkey was missed because positions shifted, so
        // the search ends here. Otherwise visit sees the same names again in the next walk.
        if (CompareFileTime(&before, &after) == 0)
            break;
    }
    return false;
}


}  // namespace pwk
