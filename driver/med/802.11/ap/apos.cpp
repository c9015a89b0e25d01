#include "apos.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

uint64_t (*g_timeSource)() = nullptr;
unsigned g_faultCountdown = 0;
bool g_faultFired = false;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta = 11644473600ull;

}  // namespace

uint64_t ApQuerySystemTime()
{
    if (g_timeSource != nullptr) {
        return g_timeSource();
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return static_cast<uint64_t>(units) + kEpochDelta * 10000000ull;
}

void ApSetSystemTimeSource(uint64_t (*source)()) { g_timeSource = source; }

void* ApAllocMemory(size_t size)
{
    if (g_faultCountdown != 0 && --g_faultCountdown == 0) {
        g_faultFired = true;
        return nullptr;
    }
    void* p = ::operator new(size, std::nothrow);
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return p;
}

void ApFreeMemory(void* p, size_t /*size*/)
{
    ::operator delete(p);
}

void ApArmAllocFault(unsigned nth)
{
    g_faultCountdown = nth;
    g_faultFired = false;
}

bool ApAllocFaultFired() { return g_faultFired; }

void ApSecureZero(void* p, size_t size)
{
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (size-- != 0) {
        *b++ = 0;
    }
}
