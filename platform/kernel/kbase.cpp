/*
 * Emulates kernel primitives inside an ordinary process: a per-thread IRQL, spin locks, atomics,
 * lists, tagged pool memory, events and time. Lock and wait routines check the thread's level and
 * end the process through ZvKernelBugCheck when a rule is broken. Pool blocks carry a header that
 * the free path verifies, and one mutex guards the accounting, the recycled blocks and the sorted
 * array of armed objects which that path also consults. Waits, sleeps and clock readings go
 * through the Scheduler, whose Now counts microseconds.
 */
#include "kbase.h"
#include "ksched.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZV_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_POOL_ASAN 1
#endif
#endif
#ifdef ZV_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define ZV_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZV_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZV_POOL_POISON(p, n) ((void)(p), (void)(n))
#define ZV_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using zvk::Scheduler;

// --- IRQL ---
namespace {
// One level per thread, as if each thread were a processor. Raising it does not stop other
// threads; exclusion comes from a lock's held flag.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql)
{
    // An equal level passes, so a thread at DISPATCH_LEVEL can take a second, different lock: the
    // inner pair saves 2 and restores 2, and the outer pair goes back to the level it saved.
    ZV_KASSERT(newIrql >= t_irql, "KeRaiseIrql to a lower level");
    *oldIrql = t_irql;
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql)
{
    ZV_KASSERT(newIrql <= t_irql, "KeLowerIrql to a higher level");
    t_irql = newIrql;
}

IrqlScope::IrqlScope(KIRQL level) : old_(t_irql) { t_irql = level; }
IrqlScope::~IrqlScope() { t_irql = old_; }

void ZvKernelBugCheck(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "KERNEL BUG CHECK: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

// --- spin locks ---
void KeInitializeSpinLock(KSPIN_LOCK* lock)
{
    lock->held.store(false);
    lock->owner.store(std::thread::id{});
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock)
{
    ZV_KASSERT(t_irql == DISPATCH_LEVEL, "spin lock taken below DISPATCH_LEVEL");
    ZV_KASSERT(lock->owner.load() != std::this_thread::get_id() || !lock->held.load(),
               "spin lock taken twice by the same processor");
    bool expected = false;
    // The weak exchange may fail spuriously and writes the value it saw into expected, hence the
    // reset before a retry. The acquire order pairs with the release store in
    // KeReleaseSpinLockFromDpcLevel, which makes the previous holder's writes visible here.
    while (!lock->held.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
        expected = false;
        std::this_thread::yield();
    }
    lock->owner.store(std::this_thread::get_id());
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock)
{
    ZV_KASSERT(lock->held.load() && lock->owner.load() == std::this_thread::get_id(),
               "spin lock released by a processor that does not hold it");
    // The owner is cleared while the lock is still held. The other way round, a new holder could
    // store its id first and have it wiped here, and its own release would then fail the check
    // above.
    lock->owner.store(std::thread::id{});
    lock->held.store(false, std::memory_order_release);
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql)
{
    ZV_KASSERT(t_irql <= DISPATCH_LEVEL, "spin lock above DISPATCH_LEVEL");
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql)
{
    KeReleaseSpinLockFromDpcLevel(lock);
    KeLowerIrql(newIrql);
}

void NdisAllocateSpinLock(NDIS_SPIN_LOCK* lock) { KeInitializeSpinLock(&lock->SpinLock); }
void NdisFreeSpinLock(NDIS_SPIN_LOCK* lock)
{
    ZV_KASSERT(!lock->SpinLock.held.load(), "spin lock freed while held");
}
void NdisAcquireSpinLock(NDIS_SPIN_LOCK* lock)
{
    // The old level goes through a local because OldIrql belongs to the holder of the lock:
    // written before the lock is won, it would overwrite the level the current holder has yet to
    // restore.
    KIRQL old;
    KeAcquireSpinLock(&lock->SpinLock, &old);
    lock->OldIrql = old;
}
void NdisReleaseSpinLock(NDIS_SPIN_LOCK* lock) { KeReleaseSpinLock(&lock->SpinLock, lock->OldIrql); }
void NdisDprAcquireSpinLock(NDIS_SPIN_LOCK* lock) { KeAcquireSpinLockAtDpcLevel(&lock->SpinLock); }
void NdisDprReleaseSpinLock(NDIS_SPIN_LOCK* lock) { KeReleaseSpinLockFromDpcLevel(&lock->SpinLock); }

// --- interlocked ---
namespace {
std::atomic_ref<LONG> Ref(volatile LONG* v) { return std::atomic_ref<LONG>(*const_cast<LONG*>(v)); }
} // namespace
LONG InterlockedIncrement(volatile LONG* v) { return Ref(v).fetch_add(1) + 1; }
LONG InterlockedDecrement(volatile LONG* v) { return Ref(v).fetch_sub(1) - 1; }
LONG InterlockedExchange(volatile LONG* v, LONG value) { return Ref(v).exchange(value); }
LONG InterlockedCompareExchange(volatile LONG* v, LONG exchange, LONG comparand)
{
    // On failure the exchange writes the current value into comparand; on success comparand
    // already equals the old value. Both ways the value before the call is returned: with 5
    // stored, exchange 7 and comparand 5 store 7 and return 5, while comparand 4 changes nothing
    // and returns 5.
    Ref(v).compare_exchange_strong(comparand, exchange);
    return comparand;
}
LONG InterlockedExchangeAdd(volatile LONG* v, LONG add) { return Ref(v).fetch_add(add); }
LONG InterlockedRead(const volatile LONG* v) { return Ref(const_cast<volatile LONG*>(v)).load(); }

// --- lists ---
void InitializeListHead(LIST_ENTRY* head) { head->Flink = head->Blink = head; }
bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry)
{
    entry->Flink = head;
    entry->Blink = head->Blink;
    // This must come before head->Blink changes, because the old tail is reached through it. On an
    // empty list that tail is the head itself, so no special case is needed.
    head->Blink->Flink = entry;
    head->Blink = entry;
}
void InsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry)
{
    entry->Flink = head->Flink;
    entry->Blink = head;
    head->Flink->Blink = entry;
    head->Flink = entry;
}
void RemoveEntryList(LIST_ENTRY* entry)
{
    entry->Blink->Flink = entry->Flink;
    entry->Flink->Blink = entry->Blink;
    entry->Flink = entry->Blink = nullptr;
}
LIST_ENTRY* RemoveHeadList(LIST_ENTRY* head)
{
    LIST_ENTRY* e = head->Flink;
    // An empty list yields the head itself and not null, unlike ExInterlockedRemoveHeadList below,
    // so callers have to compare or test first.
    if (e == head) return head;
    RemoveEntryList(e);
    return e;
}
LIST_ENTRY* ExInterlockedInsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock)
{
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    LIST_ENTRY* prev = IsListEmpty(head) ? nullptr : head->Blink;
    InsertTailList(head, entry);
    KeReleaseSpinLock(lock, old);
    return prev;
}
LIST_ENTRY* ExInterlockedRemoveHeadList(LIST_ENTRY* head, KSPIN_LOCK* lock)
{
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    LIST_ENTRY* e = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
    KeReleaseSpinLock(lock, old);
    return e;
}

// --- pool ---
namespace {
constexpr uint64_t kPoolMagic = 0x5A56504F4F4C2121ull;
// Sits directly in front of the memory a caller receives. The fields and pad add up to 32 bytes, a
// multiple of 16, so h + 1 keeps 16-byte alignment, and FreeBlock steps back one header to find
// it.
struct alignas(16) PoolHeader {
    uint64_t magic;
    uint64_t size;
    ULONG tag;
    ULONG pad[3];
};
struct PoolState {
    std::mutex mu;
    std::map<ULONG, zvk::TagUsage> usage;
    // Most allocations in a row carry the same tag: its entry, looked up once.
    ULONG lastTag = 0;
    // Points into usage. Map nodes stay in place when others are inserted, and entries are kept
    // even at zero blocks, so the pointer remains valid.
    zvk::TagUsage* lastUsage = nullptr;
    uint64_t count = 0;
    uint64_t failAt = 0;
    // Timers and transfers armed, in address order (a few dozen at most, so
    // a sorted array: arming one allocates nothing).
    std::vector<const void*> armed;
    // PoolRecycleFreed: blocks freed since the last call (with their sizes,
    // as their headers are poisoned), and those that may be handed out
    // again (by size), all poisoned; their bytes.
    bool recycle = false;
    std::vector<std::pair<PoolHeader*, uint64_t>> freed;
    std::unordered_map<uint64_t, std::vector<PoolHeader*>> reusable;
    // Covers freed and reusable together, in caller sizes without headers; moving a block between
    // the two leaves it unchanged.
    uint64_t keptBytes = 0;

    ~PoolState()
    {
        for (auto& f : freed) Release(f.first);
        for (auto& kept : reusable)
            for (PoolHeader* h : kept.second) Release(h);
    }
    static void Release(PoolHeader* h)
    {
        ZV_POOL_UNPOISON(h, sizeof(PoolHeader));
        ZV_POOL_UNPOISON(h, sizeof(PoolHeader) + h->size);
        ::operator delete(h);
    }
    // Under mu.
    zvk::TagUsage& UsageOf(ULONG tag)
    {
        if (!lastUsage || lastTag != tag) {
            lastUsage = &usage[tag];
            lastTag = tag;
        }
        return *lastUsage;
    }
};
constexpr uint64_t kRecycleMaxBytes = 256ull << 20;
PoolState& Pool()
{
    static PoolState s;
    return s;
}
} // namespace

std::string ZvTagName(ULONG tag)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first, the inverse of ZvTag: 0x414E5849 gives 0x49, 0x58, 0x4E,
        // 0x41, which reads IXNA. Bytes outside printable ASCII become a question mark, so
        // different tags can share a name.
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

PVOID ExAllocatePoolWithTag(size_t size, ULONG tag)
{
    PoolState& ps = Pool();
    PoolHeader* h = nullptr;
    {
        std::lock_guard<std::mutex> lock(ps.mu);
        ++ps.count;
        // The counter goes up before this test, so the failed attempt counts too. Clearing failAt
        // as it fires limits the knob to a single failure.
        if (ps.failAt != 0 && ps.count == ps.failAt) {
            ps.failAt = 0;
            return nullptr;
        }
        if (ps.recycle) {
            auto it = ps.reusable.find(size);
            if (it != ps.reusable.end() && !it->second.empty()) {
                h = it->second.back();
                it->second.pop_back();
                ps.keptBytes -= size;
            }
        }
    }
    if (h) {
        ZV_POOL_UNPOISON(h, sizeof(PoolHeader) + size);
    } else {
        // Through operator new, so that a program that places its C++
        // allocations (the fuzz targets' saved worlds) places these too.
        h = static_cast<PoolHeader*>(::operator new(sizeof(PoolHeader) + (size ? size : 1), std::nothrow));
        if (!h) return nullptr;
    }
    h->magic = kPoolMagic;
    h->size = size;
    h->tag = tag;
    // Pool memory is not zeroed: fill with a pattern so that callers that
    // forget to zero are noticed.
    std::memset(h + 1, 0xCD, size);
    std::lock_guard<std::mutex> lock(ps.mu);
    auto& u = ps.UsageOf(tag);
    ++u.blocks;
    u.bytes += static_cast<int64_t>(size);
    return h + 1;
}

static void FreeBlock(PVOID p, const ULONG* expectTag)
{
    if (!p) return;
    auto* h = static_cast<PoolHeader*>(p) - 1;
    ZV_KASSERT(h->magic == kPoolMagic, "pool free of a block that is not pool memory");
    ZV_KASSERT(!expectTag || *expectTag == h->tag, "pool free with the wrong tag");
    PoolState& ps = Pool();
    bool keep = false;
    {
        std::lock_guard<std::mutex> lock(ps.mu);
        if (!ps.armed.empty()) {
            const char* lo = static_cast<const char*>(p);
            // The array is sorted, so the first address at or above the block's start decides: if
            // it lies before the end, something inside is armed. For a block at 0x1000 of 0x40
            // bytes, 0x1020 is caught and 0x1040 passes.
            auto it = std::lower_bound(ps.armed.begin(), ps.armed.end(), static_cast<const void*>(lo),
                                       std::less<const void*>());
            ZV_KASSERT(it == ps.armed.end() || static_cast<const char*>(*it) >= lo + h->size,
                       "memory freed while a timer or transfer in it is still armed");
        }
        auto& u = ps.UsageOf(h->tag);
        --u.blocks;
        u.bytes -= static_cast<int64_t>(h->size);
        // A block that would push the kept total past the limit takes the ordinary path to
        // operator delete instead.
        if (ps.recycle && ps.keptBytes + h->size <= kRecycleMaxBytes) {
            ps.freed.emplace_back(h, h->size);
            ps.keptBytes += h->size;
            keep = true;
        }
    }
    if (keep) {
        h->magic = 0;
        // Poisoned until handed out again: a use after this free is caught
        // as it would be in a freed block.
        ZV_POOL_POISON(h, sizeof(PoolHeader) + h->size);
        return;
    }
#ifndef ZV_POOL_ASAN
    // Without the address sanitizer a second free or a late use must still
    // show; with it, the freed block is poisoned and both are caught (and
    // leaving its bytes alone keeps a saved fuzz world's pages clean).
    h->magic = 0;
    std::memset(p, 0xDD, h->size);
#endif
    ::operator delete(h);
}

void ExFreePoolWithTag(PVOID p, ULONG tag) { FreeBlock(p, &tag); }
void ExFreePool(PVOID p) { FreeBlock(p, nullptr); }

namespace zvk {
TagUsage PoolUsage(ULONG tag)
{
    std::lock_guard<std::mutex> lock(Pool().mu);
    auto it = Pool().usage.find(tag);
    return it == Pool().usage.end() ? TagUsage{} : it->second;
}
TagUsage PoolUsageTotal()
{
    std::lock_guard<std::mutex> lock(Pool().mu);
    TagUsage t;
    for (auto& [tag, u] : Pool().usage) {
        t.blocks += u.blocks;
        t.bytes += u.bytes;
    }
    return t;
}
std::string PoolReport()
{
    std::lock_guard<std::mutex> lock(Pool().mu);
    std::ostringstream os;
    for (auto& [tag, u] : Pool().usage) {
        if (u.blocks) os << ZvTagName(tag) << ":" << u.blocks << "/" << u.bytes << " ";
    }
    return os.str();
}
uint64_t PoolAllocationCount()
{
    std::lock_guard<std::mutex> lock(Pool().mu);
    return Pool().count;
}
void PoolFailNth(uint64_t n)
{
    std::lock_guard<std::mutex> lock(Pool().mu);
    // Stored as an absolute count: with 10 allocations so far, n = 1 sets failAt to 11, which the
    // next allocation reaches.
    Pool().failAt = n ? Pool().count + n : 0;
}
void PoolRecycleFreed()
{
    std::lock_guard<std::mutex> lock(Pool().mu);
    PoolState& ps = Pool();
    ps.recycle = true;
    for (auto& [h, size] : ps.freed) ps.reusable[size].push_back(h);
    ps.freed.clear();
}
void PoolResetCounters()
{
    std::lock_guard<std::mutex> lock(Pool().mu);
    Pool().count = 0;
    // A planned failure has to go as well, since failAt was computed from the count just reset.
    Pool().failAt = 0;
}
void RegisterArmedObject(const void* p)
{
    std::lock_guard<std::mutex> lock(Pool().mu);
    auto& a = Pool().armed;
    // Inserting at the lower bound keeps the order that the search in FreeBlock depends on. An
    // address registered twice is stored once, so one unregister removes it. std::less is used
    // because plain < guarantees no order between unrelated pointers.
    auto it = std::lower_bound(a.begin(), a.end(), p, std::less<const void*>());
    if (it == a.end() || *it != p) a.insert(it, p);
}
void UnregisterArmedObject(const void* p)
{
    std::lock_guard<std::mutex> lock(Pool().mu);
    auto& a = Pool().armed;
    auto it = std::lower_bound(a.begin(), a.end(), p, std::less<const void*>());
    if (it != a.end() && *it == p) a.erase(it);
}
size_t ArmedObjectCount()
{
    std::lock_guard<std::mutex> lock(Pool().mu);
    return Pool().armed.size();
}
} // namespace zvk

// --- events ---
void NdisInitializeEvent(NDIS_EVENT* e) { e->Event.signaled.store(false); }
void NdisSetEvent(NDIS_EVENT* e)
{
    // State first, then the notification, so that a waiter that tests the flag again after Notify
    // finds it set.
    e->Event.signaled.store(true);
    Scheduler::Get().Notify();
}
void NdisResetEvent(NDIS_EVENT* e) { e->Event.signaled.store(false); }
BOOLEAN NdisWaitEvent(NDIS_EVENT* e, UINT ms)
{
    ZV_KASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL, "NdisWaitEvent above PASSIVE_LEVEL");
    auto& s = Scheduler::Get();
    // A wait of 0 gets a deadline far out of reach. The cast comes before the multiplication
    // because ms * 1000 would overflow 32 bits from 4,294,968 ms, about 72 minutes.
    zvk::VTime deadline = ms == 0 ? UINT64_MAX / 2 : s.Now() + uint64_t(ms) * 1000;
    return s.WaitUntil([e] { return e->Event.signaled.load(); }, deadline) ? TRUE : FALSE;
}
void KeInitializeEvent(KEVENT* e, int, BOOLEAN state) { e->signaled.store(state != 0); }
LONG KeSetEvent(KEVENT* e, LONG, BOOLEAN)
{
    bool was = e->signaled.exchange(true);
    Scheduler::Get().Notify();
    return was ? 1 : 0;
}
void KeClearEvent(KEVENT* e) { e->signaled.store(false); }
LONG KeReadStateEvent(KEVENT* e) { return e->signaled.load() ? 1 : 0; }

// --- time ---
void NdisMSleep(ULONG microseconds)
{
    ZV_KASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL, "NdisMSleep above PASSIVE_LEVEL");
    auto& s = Scheduler::Get();
    s.WaitUntil([] { return false; }, s.Now() + microseconds);
}

void NdisStallExecution(ULONG microseconds) { Scheduler::Get().Stall(microseconds); }

void KeQuerySystemTime(LARGE_INTEGER* t)
{
    // The world starts at 2026-01-01 00:00:00 UTC.
    constexpr int64_t kEpoch = 134116992000000000LL;
    // Now counts microseconds and the result 100 ns units, hence the factor 10: one second after
    // the start adds 10,000,000.
    t->QuadPart = kEpoch + static_cast<int64_t>(Scheduler::Get().Now()) * 10;
}
void NdisGetCurrentSystemTime(LARGE_INTEGER* t) { KeQuerySystemTime(t); }
ULONGLONG KeQueryInterruptTime() { return Scheduler::Get().Now() * 10; }

ULONG DbgPrint(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off to leave room for the terminator; that is not treated
    // as an error, since the check below looks for a negative result.
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return static_cast<ULONG>(STATUS_UNSUCCESSFUL);
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    Scheduler::Get().Note("dbg " + text);
    return STATUS_SUCCESS;
}
