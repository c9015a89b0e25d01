// The settings store of a native build: one store in memory for the process.
#include "core/IniStore.h"

MemoryIniStore& SystemMemoryIniStore()
{
    static MemoryIniStore store;
    return store;
}

IIniStore& SystemIniStore()
{
    return SystemMemoryIniStore();
}

void IniTrace(const char*) {}
