#include "apos.h"

#include <cstring>

namespace {
constexpr ULONG kTag = ZvTag("QTVZ");
}

void* ApAllocMemory(size_t size)
{
    void* p = ExAllocatePoolWithTag(size, kTag);
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return p;
}

void ApFreeMemory(void* p, size_t /*size*/)
{
    if (p != nullptr) {
        ExFreePoolWithTag(p, kTag);
    }
}

void ApSecureZero(void* p, size_t size)
{
    if (size == 0) return;
    std::memset(p, 0, size);
    // The compiler may not drop the stores although nothing reads the memory
    // again: the barrier tells it the memory is still looked at. (A byte loop
    // through a volatile pointer did the same, one byte at a time, over
    // every frame buffer and station record the access point frees.)
    __asm__ __volatile__("" : : "r"(p) : "memory");
}
