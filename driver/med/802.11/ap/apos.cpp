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
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (size-- != 0) {
        *b++ = 0;
    }
}
