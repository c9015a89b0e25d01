/*
 * Maps six-byte addresses to a port and flags, and separately filters out keys repeated within a
 * short time. Table entries come from one array allocated up front and sit in a hash bucket or in
 * the free list, which is the extra bucket at index bucketCount. Learning appends at the tail, so
 * a bucket's first entry is its oldest and the first to be reused. Each bucket has its own lock,
 * and no path takes a second one while holding the first. An entry on its way between lists is not
 * found by lookups.
 */
#include "apfwd.h"

#include <cstring>

namespace {

// The lowest bit of the first byte marks multicast and broadcast addresses, which have no single
// port to learn.
bool IsGroup(const uint8_t* a) { return (a[0] & 1) != 0; }

uint32_t Hash(const uint8_t* a, uint32_t bucketCount)
{
    // The address is read as three little-endian 16-bit words. Bytes 00 11 22 33 44 55 combine to
    // 0x7766, folding in the high byte gives 0x7711, and with 16 buckets the mask leaves bucket 1.
    uint32_t h = static_cast<uint32_t>(a[0] | a[1] << 8) ^ static_cast<uint32_t>(a[2] | a[3] << 8) ^
                 static_cast<uint32_t>(a[4] | a[5] << 8);
    return ((h >> 8) ^ h) & (bucketCount - 1);
}

void Append(ApFwdBucket* b, ApFwdEntry* e)
{
    e->prev = b->last;
    e->next = nullptr;
    if (b->last != nullptr) {
        b->last->next = e;
    } else {
        b->first = e;
    }
    b->last = e;
    ++b->count;
}

// The caller holds the bucket's lock, and e must be in this very list: first, last and count are
// adjusted without a check.
void Unlink(ApFwdBucket* b, ApFwdEntry* e)
{
    if (e->prev != nullptr) {
        e->prev->next = e->next;
    } else {
        b->first = e->next;
    }
    if (e->next != nullptr) {
        e->next->prev = e->prev;
    } else {
        b->last = e->prev;
    }
    e->next = nullptr;
    e->prev = nullptr;
    --b->count;
}

ApFwdEntry* Find(ApFwdBucket* b, const uint8_t* a)
{
    for (ApFwdEntry* e = b->first; e != nullptr; e = e->next) {
        if (std::memcmp(e->address, a, 6) == 0) {
            return e;
        }
    }
    return nullptr;
}

ApFwdEntry* TakeFree(ApFwdTable* t)
{
    ApFwdBucket* freeList = &t->buckets[t->bucketCount];
    ApAcquireSpinLock(&freeList->lock);
    ApFwdEntry* e = freeList->first;
    if (e != nullptr) {
        Unlink(freeList, e);
    }
    ApReleaseSpinLock(&freeList->lock);
    return e;
}

void GiveFree(ApFwdTable* t, ApFwdEntry* e)
{
    ApFwdBucket* freeList = &t->buckets[t->bucketCount];
    ApAcquireSpinLock(&freeList->lock);
    Append(freeList, e);
    ApReleaseSpinLock(&freeList->lock);
}

// The least recently learned entry of all buckets (smallest stamp among the
// buckets' first entries, the earlier bucket on a tie), unlinked.
ApFwdEntry* Evict(ApFwdTable* t)
{
    uint32_t victimBucket = t->bucketCount;
    uint32_t victimStamp = 0;
    for (uint32_t i = 0; i < t->bucketCount; ++i) {
        ApFwdBucket* b = &t->buckets[i];
        ApAcquireSpinLock(&b->lock);
        if (b->first != nullptr && (victimBucket == t->bucketCount || b->first->stamp < victimStamp)) {
            victimBucket = i;
            victimStamp = b->first->stamp;
        }
        ApReleaseSpinLock(&b->lock);
    }
    if (victimBucket == t->bucketCount) {
        return nullptr;
    }
    ApFwdBucket* b = &t->buckets[victimBucket];
    ApAcquireSpinLock(&b->lock);
    // The lock was dropped after the scan, so whatever is first now is taken; null means the
    // bucket emptied in between.
    ApFwdEntry* e = b->first;
    if (e != nullptr) {
        Unlink(b, e);
    }
    ApReleaseSpinLock(&b->lock);
    return e;
}

}  // namespace

ApFwdTable* ApFwdTableCreate(uint32_t bucketCount, uint32_t perBucketLimit, uint32_t entryCount)
{
    // Hash masks with bucketCount - 1, hence the power of two. A nonzero perBucketLimit overrides
    // entryCount: 16 buckets of 8 give 128 entries.
    if (bucketCount == 0 || (bucketCount & (bucketCount - 1)) != 0 || (perBucketLimit == 0 && entryCount == 0)) {
        return nullptr;
    }
    if (perBucketLimit != 0) {
        entryCount = bucketCount * perBucketLimit;
    }
    auto* t = static_cast<ApFwdTable*>(ApAllocMemory(sizeof(ApFwdTable)));
    if (t == nullptr) {
        return nullptr;
    }
    t->bucketCount = bucketCount;
    t->perBucketLimit = perBucketLimit;
    t->entryCount = entryCount;
    t->stampMode = -1;
    t->buckets = ApNewArray<ApFwdBucket>(bucketCount + 1);
    t->entries = static_cast<ApFwdEntry*>(ApAllocMemory(sizeof(ApFwdEntry) * entryCount));
    // ApFwdTableFree works out its sizes from the counts, so they are stored before an allocation
    // can fail.
    if (t->buckets == nullptr || t->entries == nullptr) {
        ApFwdTableFree(t);
        return nullptr;
    }
    for (uint32_t i = 0; i <= bucketCount; ++i) {
        t->buckets[i].keyLength = 6;
    }
    for (uint32_t i = 0; i < entryCount; ++i) {
        t->entries[i].key = t->entries[i].address;
        Append(&t->buckets[bucketCount], &t->entries[i]);
    }
    return t;
}

void ApFwdTableSetStampMode(ApFwdTable* table, int32_t value)
{
    if (table != nullptr) {
        table->stampMode = value;
    }
}

void ApFwdTableFree(ApFwdTable* table)
{
    if (table == nullptr) {
        return;
    }
    ApFreeMemory(table->entries, sizeof(ApFwdEntry) * table->entryCount);
    ApDeleteArray(table->buckets, table->bucketCount + 1);
    ApFreeMemory(table, sizeof(ApFwdTable));
}

uint32_t ApFwdBucketOf(const ApFwdTable* table, const uint8_t* address)
{
    return Hash(address, table->bucketCount);
}

void ApFwdLearn(ApFwdTable* t, const uint8_t* address, uint32_t portWord, uint32_t tick)
{
    if (t == nullptr || address == nullptr || t->buckets == nullptr || t->entries == nullptr || IsGroup(address)) {
        return;
    }
    ApFwdBucket* b = &t->buckets[Hash(address, t->bucketCount)];
    ApAcquireSpinLock(&b->lock);
    // A known address is unlinked here and appended again below, which moves it to the young end
    // of its bucket.
    ApFwdEntry* e = Find(b, address);
    if (e != nullptr) {
        Unlink(b, e);
    }
    ApReleaseSpinLock(&b->lock);

    if (e == nullptr) {
        ApAcquireSpinLock(&b->lock);
        // A full bucket recycles its own oldest entry. Otherwise the free list is tried, then
        // Evict; both run without this lock because Evict takes the bucket locks itself.
        bool bucketFull = t->perBucketLimit != 0 && b->count >= t->perBucketLimit;
        if (bucketFull) {
            e = b->first;
            Unlink(b, e);
        }
        ApReleaseSpinLock(&b->lock);
        if (e == nullptr) {
            e = TakeFree(t);
        }
        if (e == nullptr) {
            e = Evict(t);
        }
        if (e == nullptr) {
            return;
        }
        std::memcpy(e->address, address, 6);
    }
    // A portWord of 0x0102 is stored as port 2 and flags 1; higher bits are dropped. ApFwdLookup
    // joins them the same way.
    e->port = static_cast<uint8_t>(portWord & 0xFF);
    e->flags = static_cast<uint8_t>((portWord >> 8) & 0xFF);
    // Mode -1 stamps with a running counter, any other mode with the caller's tick. Evict compares
    // these stamps between buckets.
    e->stamp = t->stampMode == -1 ? t->counter++ : tick;
    ApAcquireSpinLock(&b->lock);
    Append(b, e);
    ApReleaseSpinLock(&b->lock);
}

int32_t ApFwdLookup(ApFwdTable* t, const uint8_t* address, uint32_t* stamp)
{
    if (t == nullptr || address == nullptr || t->buckets == nullptr || IsGroup(address)) {
        return -1;
    }
    ApFwdBucket* b = &t->buckets[Hash(address, t->bucketCount)];
    // Found entries give 0 to 0xFFFF, so -1 cannot be mistaken for one; it covers unknown, group
    // and null addresses.
    int32_t result = -1;
    ApAcquireSpinLock(&b->lock);
    ApFwdEntry* e = Find(b, address);
    if (e != nullptr) {
        result = e->port | e->flags << 8;
        if (stamp != nullptr) {
            *stamp = e->stamp;
        }
    }
    ApReleaseSpinLock(&b->lock);
    return result;
}

void ApFwdRemove(ApFwdTable* t, const uint8_t* address)
{
    if (t == nullptr || address == nullptr || t->buckets == nullptr) {
        return;
    }
    ApFwdBucket* b = &t->buckets[Hash(address, t->bucketCount)];
    ApAcquireSpinLock(&b->lock);
    ApFwdEntry* e = Find(b, address);
    if (e != nullptr) {
        Unlink(b, e);
    }
    ApReleaseSpinLock(&b->lock);
    if (e != nullptr) {
        GiveFree(t, e);
    }
}

void ApFwdFlush(ApFwdTable* t)
{
    if (t == nullptr || t->buckets == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < t->bucketCount; ++i) {
        ApFwdBucket* b = &t->buckets[i];
        // Entries move one at a time with the lock released in between, so an address learned
        // meanwhile into a bucket already passed survives the flush.
        for (;;) {
            ApAcquireSpinLock(&b->lock);
            ApFwdEntry* e = b->first;
            if (e != nullptr) {
                Unlink(b, e);
            }
            ApReleaseSpinLock(&b->lock);
            if (e == nullptr) {
                break;
            }
            GiveFree(t, e);
        }
    }
}

ApDupFilter* ApDupFilterCreate(uint32_t capacity)
{
    if (capacity == 0) {
        return nullptr;
    }
    ApDupFilter* f = ApNewArray<ApDupFilter>(1);
    if (f == nullptr) {
        return nullptr;
    }
    f->capacity = capacity;
    f->lifetime = 2;
    f->items = static_cast<ApDupItem*>(ApAllocMemory(sizeof(ApDupItem) * capacity));
    if (f->items == nullptr) {
        ApDeleteArray(f, 1);
        return nullptr;
    }
    return f;
}

void ApDupFilterSetLifetime(ApDupFilter* filter, uint32_t ticks)
{
    if (filter != nullptr && ticks != 0) {
        filter->lifetime = ticks;
    }
}

void ApDupFilterFree(ApDupFilter* filter)
{
    if (filter == nullptr) {
        return;
    }
    ApFreeMemory(filter->items, sizeof(ApDupItem) * filter->capacity);
    ApDeleteArray(filter, 1);
}

// Returns 1 for a key that is new and now recorded, 0 for a live repeat, a full ring or a missing
// filter. A repeat does not renew the stamp, so the lifetime counts from the recording.
int ApDupFilterCheck(ApDupFilter* f, uint32_t key, uint32_t tick)
{
    if (f == nullptr || f->items == nullptr) {
        return 0;
    }
    ApAcquireSpinLock(&f->lock);
    int answer = 1;
    // Items are recorded in tick order, so expired ones sit at the old end;
    // an expired item found further in (ticks running backwards) is skipped.
    for (uint32_t i = f->oldest, n = 0; i != f->next && n < f->capacity; i = (i + 1) % f->capacity, ++n) {
        const ApDupItem& item = f->items[i];
        // With lifetime 2, a stamp of 10 is live through tick 12 and expired at 13. The 64-bit sum
        // keeps a stamp near the 32-bit limit from wrapping to a small number.
        bool expired = static_cast<uint64_t>(item.stamp) + f->lifetime < tick;
        if (expired) {
            if (i == f->oldest) {
                f->oldest = (f->oldest + 1) % f->capacity;
            }
            continue;
        }
        if (item.key == key) {
            answer = 0;
            break;
        }
    }
    if (answer == 1) {
        // With capacity 4 and oldest 0, three items bring next to 3 and no more fit. Filling the
        // last slot would make next equal oldest, which means empty.
        if ((f->next + 1) % f->capacity == f->oldest) {
            answer = 0;  // full: one slot always stays empty
        } else {
            f->items[f->next] = ApDupItem{key, tick};
            f->next = (f->next + 1) % f->capacity;
        }
    }
    ApReleaseSpinLock(&f->lock);
    return answer;
}
