// Kernel basics of the stand-in: types, status codes, IRQL emulation, spin
// locks, interlocked operations and lists, tagged pool memory with per-tag
// accounting, events, sleeps, stalls and system time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>


using UCHAR = uint8_t;
using USHORT = uint16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using BOOLEAN = uint8_t;
using PVOID = void*;
using NTSTATUS = int32_t;
using KIRQL = uint8_t;
using ULONG_PTR = uintptr_t;
using NDIS_HANDLE = void*;
using ULONGLONG = uint64_t;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

union LARGE_INTEGER {
    struct {
        uint32_t LowPart;
        int32_t HighPart;
    } u;
    int64_t QuadPart;
};

// --- NT status values (the public numbers, so user mode reads them alike) ---
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009D);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = static_cast<NTSTATUS>(0xC0000185);

inline bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }
// "Error class": both top bits set.
inline bool NT_ERROR(NTSTATUS s) { return (static_cast<uint32_t>(s) >> 30) == 3; }

// --- IRQL emulation ---
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL DISPATCH_LEVEL = 2;

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);

// A broken kernel rule (sleep at DISPATCH_LEVEL, lock taken twice, memory
// freed with a timer still armed in it ...). Default: message and abort, so
// tests check them with death tests.
[[noreturn]] void ZvKernelBugCheck(const char* what, const char* file, int line);
#define ZV_KASSERT(cond, what)                                                 \
    do {                                                                       \
        if (!(cond)) ZvKernelBugCheck(what, __FILE__, __LINE__);               \
    } while (0)

// Raises the current thread to DISPATCH_LEVEL for the lifetime of the
// object (used by the scheduler when it runs an event).
class IrqlScope {
public:
    explicit IrqlScope(KIRQL level);
    ~IrqlScope();
    IrqlScope(const IrqlScope&) = delete;
    IrqlScope& operator=(const IrqlScope&) = delete;

private:
    KIRQL old_;
};

// --- spin locks ---
struct KSPIN_LOCK {
    std::atomic<bool> held{false};
    std::atomic<std::thread::id> owner{};
};

void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

struct NDIS_SPIN_LOCK {
    KSPIN_LOCK SpinLock;
    KIRQL OldIrql = PASSIVE_LEVEL;
};
void NdisAllocateSpinLock(NDIS_SPIN_LOCK* lock);
void NdisFreeSpinLock(NDIS_SPIN_LOCK* lock);
void NdisAcquireSpinLock(NDIS_SPIN_LOCK* lock);
void NdisReleaseSpinLock(NDIS_SPIN_LOCK* lock);
void NdisDprAcquireSpinLock(NDIS_SPIN_LOCK* lock);
void NdisDprReleaseSpinLock(NDIS_SPIN_LOCK* lock);

// --- interlocked operations ---
LONG InterlockedIncrement(volatile LONG* v);
LONG InterlockedDecrement(volatile LONG* v);
LONG InterlockedExchange(volatile LONG* v, LONG value);
LONG InterlockedCompareExchange(volatile LONG* v, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(volatile LONG* v, LONG add);
LONG InterlockedRead(const volatile LONG* v);

// --- doubly linked lists ---
struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
void InitializeListHead(LIST_ENTRY* head);
bool IsListEmpty(const LIST_ENTRY* head);
void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry);
void InsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry);
LIST_ENTRY* RemoveHeadList(LIST_ENTRY* head);
void RemoveEntryList(LIST_ENTRY* entry);
LIST_ENTRY* ExInterlockedInsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock);
LIST_ENTRY* ExInterlockedRemoveHeadList(LIST_ENTRY* head, KSPIN_LOCK* lock);

#define CONTAINING_RECORD(address, type, field)                                \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// --- pool memory ---
// Tags are four characters, stored so that memory shows them in order.
constexpr ULONG ZvTag(const char (&s)[5])
{
    return static_cast<ULONG>(static_cast<uint8_t>(s[0])) |
           static_cast<ULONG>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<ULONG>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<ULONG>(static_cast<uint8_t>(s[3])) << 24;
}
std::string ZvTagName(ULONG tag);

PVOID ExAllocatePoolWithTag(size_t size, ULONG tag);
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);

namespace zvk {
struct TagUsage {
    int64_t blocks = 0;
    int64_t bytes = 0;
};
// Accounting per tag of what is allocated now.
TagUsage PoolUsage(ULONG tag);
TagUsage PoolUsageTotal();
std::string PoolReport(); // "IXNA:1/64 ..." for messages
// Every allocation counts from 1 since the last reset.
uint64_t PoolAllocationCount();
// Fault knob: the nth allocation from now (1 = the next one) fails.
// 0 turns it off.
void PoolFailNth(uint64_t n);
// For a program that brings whole adapters up and down many times (a fuzz
// target): from now on freed blocks are kept, poisoned, instead of going
// back to the C library (up to 256 MB), and those freed before this call
// are handed out again to allocations of the same size, filled with the
// pattern as fresh ones are. The system's allocator would record a stack
// for each of the thousands of buffers an adapter allocates, and map and
// fault in fresh pages for the large ones, every time. A use of a kept
// block is still caught under AddressSanitizer (as a use of poisoned
// memory); a report on a reused block names the stack of its first
// allocation. Call it between worlds, when nothing can point into the
// blocks any more.
void PoolRecycleFreed();
// Resets the counters (not the accounting of live blocks).
void PoolResetCounters();

// Armed-timer registry, so that freeing memory that holds an armed timer is
// caught at the free (and not as a crash when it fires).
void RegisterArmedObject(const void* p);
void UnregisterArmedObject(const void* p);
size_t ArmedObjectCount();
} // namespace zvk

// --- events ---
struct KEVENT {
    std::atomic<bool> signaled{false};
};
struct NDIS_EVENT {
    KEVENT Event;
};
void NdisInitializeEvent(NDIS_EVENT* e);
void NdisSetEvent(NDIS_EVENT* e);
void NdisResetEvent(NDIS_EVENT* e);
// Waits at most `ms` milliseconds (0: forever). PASSIVE_LEVEL only.
BOOLEAN NdisWaitEvent(NDIS_EVENT* e, UINT ms);
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
constexpr LONG IO_NO_INCREMENT = 0;
void KeInitializeEvent(KEVENT* e, int type, BOOLEAN state);
LONG KeSetEvent(KEVENT* e, LONG increment, BOOLEAN wait);
void KeClearEvent(KEVENT* e);
// The event's state without waiting: non-zero when signalled. Any IRQL.
LONG KeReadStateEvent(KEVENT* e);

// --- time ---
void NdisMSleep(ULONG microseconds);         // PASSIVE_LEVEL only
void NdisStallExecution(ULONG microseconds); // any IRQL
void KeQuerySystemTime(LARGE_INTEGER* t);    // 100 ns units since 1601
// 100 ns units since the machine started; never set back, so it is the
// clock for time-outs. Any IRQL.
ULONGLONG KeQueryInterruptTime();
void NdisGetCurrentSystemTime(LARGE_INTEGER* t);

// --- debugger output ---
// The kernel debugger's print: one line of the scheduler's trace (what a
// debugger attached to the machine would show), never a file. Callers keep
// keys and passphrases out of it.
ULONG DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- memory helpers ---
inline void NdisZeroMemory(void* p, size_t n) { std::memset(p, 0, n); }
inline void NdisMoveMemory(void* d, const void* s, size_t n) { std::memmove(d, s, n); }
inline bool NdisEqualMemory(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }
