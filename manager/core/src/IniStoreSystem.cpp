// The program's settings store: the system's private-profile files.
#include "core/IniStore.h"

#include <windows.h>

namespace {

// Hands requests straight to Windows, which answers a null section or key in Get with a list of
// names.
class ProfileFileStore : public IIniStore {
public:
    unsigned long Get(const char* section, const char* key, const char* def, char* buf, unsigned long size,
                      const char* file) override
    {
        if (!buf || size == 0)
            return 0;
        return ::GetPrivateProfileStringA(section, key, def, buf, size, file);
    }
    // A null value deletes the key, and a null key the whole section.
    bool Put(const char* section, const char* key, const char* value, const char* file) override
    {
        return ::WritePrivateProfileStringA(section, key, value, file) != FALSE;
    }
};

}  // namespace

// The store is built on first use and keeps its state in the files; callers do not own it.
IIniStore& SystemIniStore()
{
    static ProfileFileStore store;
    return store;
}

void IniTrace(const char* text)
{
    ::OutputDebugStringA(text ? text : "");
}
