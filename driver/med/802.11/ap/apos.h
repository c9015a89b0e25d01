// Kernel services that the access-point layer takes directly rather than
// through the OS service table: spin locks, system time, pool memory and
// wiping of key material. Each is one thin call so that the layer can be
// moved onto the platform layer's own primitives without touching callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

// A spin lock record with its saved interrupt level, as the layer's records
// embed it. The saved level is kept for the shape of the record only.
struct ApSpinLock {
    std::mutex lock;
    uint8_t savedIrql = 0;
};

inline void ApAcquireSpinLock(ApSpinLock* l) { l->lock.lock(); }
inline void ApReleaseSpinLock(ApSpinLock* l) { l->lock.unlock(); }

// System time in 100 ns units since 1 January 1601.
uint64_t ApQuerySystemTime();

// Optional override of the clock (simulation: virtual time). Null restores
// the default.
void ApSetSystemTimeSource(uint64_t (*source)());

// Zeroed pool memory with the layer's tag; null when none is left.
void* ApAllocMemory(size_t size);
void ApFreeMemory(void* p, size_t size);

// Fault point for tests: the n-th allocation from now (1 = the next) fails.
// 0 disarms. ApAllocFaultFired() says whether the armed fault has fired.
void ApArmAllocFault(unsigned nth);
bool ApAllocFaultFired();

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
