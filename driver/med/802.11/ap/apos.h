// Kernel services that the access-point layer takes directly rather than
// through the OS service table: spin locks, system time, pool memory and
// wiping of key material. Each is one thin call onto the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "kbase.h"

// A spin lock with its saved interrupt level; taken with a raise to
// DISPATCH_LEVEL.
using ApSpinLock = NDIS_SPIN_LOCK;

inline void ApAcquireSpinLock(ApSpinLock* l) { NdisAcquireSpinLock(l); }
inline void ApReleaseSpinLock(ApSpinLock* l) { NdisReleaseSpinLock(l); }

// System time in 100 ns units since 1 January 1601.
inline uint64_t ApQuerySystemTime()
{
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    return static_cast<uint64_t>(t.QuadPart);
}

// Zeroed pool memory with the layer's tag "QTVZ"; null when none is left.
void* ApAllocMemory(size_t size);
void ApFreeMemory(void* p, size_t size);

// Arrays of records that hold locks: constructed in zeroed pool memory.
template <typename T>
T* ApNewArray(size_t count)
{
    void* p = ApAllocMemory(sizeof(T) * count);
    if (p == nullptr) {
        return nullptr;
    }
    T* a = static_cast<T*>(p);
    for (size_t i = 0; i < count; ++i) {
        new (&a[i]) T();
    }
    return a;
}

template <typename T>
void ApDeleteArray(T* a, size_t count)
{
    if (a == nullptr) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        a[i].~T();
    }
    ApFreeMemory(a, sizeof(T) * count);
}

// Clears memory that held keys in a way the compiler may not drop.
void ApSecureZero(void* p, size_t size);
