/*
 * Keeps the access point's station records in one fixed array whose entries move between a free
 * list and a used list and are found by address through hash chains. Adding a station reserves a
 * slot, inserts a template under the table lock, then builds and starts the state machines inside
 * the stored record. Removal runs the other way: AID and slot go back first, then the entry leaves
 * the hash and the used list. An entry whose machine is still running is released when the
 * dispatch returns. A periodic pass counts each station's inactivity down, probes silent ones and
 * drops expired ones.
 */
#include "apstation.h"

#include <cstring>

#include "apcontext.h"
#include "apdata.h"

// The position in this list is what the rate records store as rxRateIndex, so reordering it
// changes the meaning of stored values.
const uint8_t ApRateList[14] = {2, 4, 11, 22, 44, 12, 18, 24, 36, 48, 72, 96, 108, 144};

namespace {

constexpr uint32_t kStatusUnsuccessful = 0xC0000001;
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Works just for a record embedded in a table entry; a template on the stack has no entry around
// it.
ApStationEntry* EntryOf(ApStation* sta)
{
    return reinterpret_cast<ApStationEntry*>(reinterpret_cast<uint8_t*>(sta) - offsetof(ApStationEntry, sta));
}

// The plain cast needs the link to be the first member of ApStationEntry.
ApStationEntry* EntryOfLink(ApListMember* m) { return reinterpret_cast<ApStationEntry*>(m); }

// Caller holds the table lock.
ApStationEntry* FindLocked(ApStationTable* t, const uint8_t* address)
{
    for (ApStationEntry* e = t->buckets[ApStationHash(address)]; e != nullptr; e = e->hashNext) {
        // All six bytes are compared because the hash leaves out the first two, and different
        // addresses can share a bucket.
        if (std::memcmp(e->sta.address, address, 6) == 0) {
            return e;
        }
    }
    return nullptr;
}

void UnlinkFromBucket(ApStationTable* t, ApStationEntry* e)
{
    // The bucket is computed again from the address, so the address must not change while the
    // entry is linked.
    uint32_t b = ApStationHash(e->sta.address);
    // No predecessor means the entry heads its bucket, and the bucket itself must move on to the
    // next one.
    if (e->hashPrev != nullptr) {
        e->hashPrev->hashNext = e->hashNext;
    } else {
        t->buckets[b] = e->hashNext;
    }
    if (e->hashNext != nullptr) {
        e->hashNext->hashPrev = e->hashPrev;
    }
    e->hashNext = nullptr;
    e->hashPrev = nullptr;
}

void AppendToBucket(ApStationTable* t, ApStationEntry* e)
{
    uint32_t b = ApStationHash(e->sta.address);
    ApStationEntry* tail = t->buckets[b];
    e->hashNext = nullptr;
    if (tail == nullptr) {
        e->hashPrev = nullptr;
        t->buckets[b] = e;
        return;
    }
    while (tail->hashNext != nullptr) {
        tail = tail->hashNext;
    }
    tail->hashNext = e;
    e->hashPrev = tail;
}

// The entry is out of the hash and the used list; clear what it held and
// give it back.
void ReleaseEntry(ApContext* ctx, ApStationEntry* e)
{
    // The timer list runs through the record, so its timers must be out before the entry can be
    // reused.
    ApStationStopTimers(ctx, &e->sta);
    ApSecureZero(&e->sta.keys, sizeof(e->sta.keys));
    e->sta.deletePending = 0;
    // Insertion takes from the front and this adds at the back, so the entry that has been free
    // longest is reused first.
    ApListAppend(ctx, &ctx->stations.freeList, &e->link);
}

// Shared by ApDropStation, ApAgeStations and ApDisconnectAll.
void DropOne(ApContext* ctx, ApStation* sta, uint16_t r1, uint16_t r2, bool frames, bool countUpdate)
{
    uint8_t address[6];
    // The copy outlives the record's contents: the frames and the final delete use it while the
    // record is being taken apart.
    std::memcpy(address, sta->address, 6);
    ApStationStopTimers(ctx, sta);
    // The frames depend on the state, so they go out before it is reset. An associated station
    // gets a disassociation with r1 and then a deauthentication with r2; an authenticated one gets
    // the latter alone.
    if (frames && sta->state == ApStaAssociated) {
        ApSendDisassoc(ctx, address, true, r1);
        ApSendDeauth(ctx, address, true, r2);
    } else if (frames && sta->state == ApStaAuthenticated) {
        ApSendDeauth(ctx, address, true, r2);
    }
    if (sta->aid != 0) {
        ApAidFree(ctx, sta->aid);
        sta->aid = 0;
        // The state must still be the old one here, or the associated count would not go down.
        if (sta->state == ApStaAssociated && countUpdate) {
            ApCountAssociated(ctx, false);
        }
    }
    sta->state = ApStaNone;
    // ApStationDelete returns neither AID nor slot, so both are given back before it is called.
    ApSlotFree(ctx, sta->slot);
    sta->slot = 0;
    ApStationDelete(ctx, address, ApFindPlain);
}

// First used entry still in the table (under the table lock); copies its
// address out.
bool FirstUsed(ApContext* ctx, uint8_t* address)
{
    ApStationTable* t = &ctx->stations;
    bool found = false;
    ApAcquireSpinLock(&t->lock);
    for (ApListMember* m = t->usedList.first; m != nullptr; m = m->next) {
        if (EntryOfLink(m)->sta.inUse != 0) {
            // An address is handed out rather than a pointer, as the entry may change once the
            // lock is released.
            std::memcpy(address, EntryOfLink(m)->sta.address, 6);
            found = true;
            break;
        }
    }
    ApReleaseSpinLock(&t->lock);
    return found;
}

// When the table is full, the longest-silent entry that never finished
// authentication gives its place to a new station.
bool EvictPendingEntry(ApContext* ctx)
{
    ApStationTable* t = &ctx->stations;
    ApStation* victim = nullptr;
    int victimRank = 0;
    ApAcquireSpinLock(&t->lock);
    for (ApListMember* m = t->usedList.first; m != nullptr; m = m->next) {
        ApStation* s = &EntryOfLink(m)->sta;
        // Unfinished authentications go first, then authentications that
        // never led to an association; the quietest of a rank goes.
        int rank = s->state == ApStaNone || s->state == ApStaChallengeSent ? 2
                   : s->state == ApStaAuthenticated && s->associatedOnce == 0 ? 1
                                                                              : 0;
        // WDS links and stations that have been associated keep their place. An entry in dispatch
        // is passed over because its release would be deferred and free no entry now.
        if (s->inUse == 0 || s->wdsLink != 0 || rank == 0 || s->dispatchDepth != 0) {
            continue;
        }
        // The counter runs down from the reload value, so the smaller one has been silent longer.
        // Rank comes first: rank 2 with 590 left goes before rank 1 with 100 left.
        if (victim == nullptr || rank > victimRank || (rank == victimRank && s->inactivity < victim->inactivity)) {
            victim = s;
            victimRank = rank;
        }
    }
    ApReleaseSpinLock(&t->lock);
    if (victim == nullptr) {
        return false;
    }
    // The lock is already released, as the delete inside DropOne takes it again. No frames are
    // sent to the evicted station.
    DropOne(ctx, victim, 0, 0, false, true);
    return true;
}

void BuildNullData(ApContext* ctx, const uint8_t* address, uint8_t* f)
{
    std::memset(f, 0, 32);
    f[2] = 0x48;  // data, null function
    std::memcpy(f + 6, address, 6);
    std::memcpy(f + 12, ctx->bss.ownMac, 6);
    std::memcpy(f + 18, ctx->bss.bssid, 6);
}

}  // namespace

int ApRateListIndex(uint8_t rate)
{
    for (int i = 0; i < 14; ++i) {
        if (ApRateList[i] == rate) {
            return i;
        }
    }
    return -1;
}

uint32_t ApStationHash(const uint8_t* a)
{
    // Only the last four address bytes enter the hash; the multiplications wrap at 32 bits.
    uint32_t x = static_cast<uint32_t>(a[2]) | static_cast<uint32_t>(a[3]) << 8 | static_cast<uint32_t>(a[4]) << 16 |
                 static_cast<uint32_t>(a[5]) << 24;
    x *= 4097;
    x ^= x >> 22;
    x *= 17;
    x ^= x >> 9;
    x *= 1025;
    x ^= x >> 2;
    x *= 129;
    x ^= x >> 12;
    // The divisor maps the 32-bit range onto 0 to 31: 31 * 138547332 is 4294967292, so the
    // quotient is 31 from there up and smaller below.
    uint32_t b = x / 138547332u;
    return b < 31 ? b : 31;
}

// Returns 0 or a failure status. A second call keeps the existing memory and its capacity,
// whatever capacity is passed, and rebuilds the lists with every entry free.
int ApStationTableInit(ApContext* ctx, uint16_t capacity)
{
    ApStationTable* t = &ctx->stations;
    if (capacity == 0) {
        return static_cast<int>(kStatusUnsuccessful);
    }
    if (t->entries == nullptr) {
        t->capacity = capacity;
        t->entries = static_cast<ApStationEntry*>(ApAllocMemory(sizeof(ApStationEntry) * capacity));
        // One record more than the capacity, because slot 0 means "no slot" and real slots start
        // at 1.
        ctx->slots.records = static_cast<ApIdRecord*>(ApAllocMemory(sizeof(ApIdRecord) * (capacity + 1u)));
        t->wdsRate = static_cast<uint32_t*>(ApAllocMemory(sizeof(uint32_t) * capacity));
        if (t->entries == nullptr || ctx->slots.records == nullptr || t->wdsRate == nullptr) {
            // Some of the three allocations may have succeeded; the free routine copes with null
            // pointers, so it can undo a partial setup.
            ApStationTableFree(ctx);
            return static_cast<int>(kStatusUnsuccessful);
        }
        ctx->slots.count = capacity;
    }
    // A reload value set beforehand is kept; just 0 is replaced by the default.
    if (t->reload == 0) {
        t->reload = ApInactivityReload;
    }
    std::memset(t->buckets, 0, sizeof(t->buckets));
    ApListInit(&t->freeList);
    ApListInit(&t->usedList);
    for (uint16_t i = 0; i < t->capacity; ++i) {
        ApStationEntry* e = &t->entries[i];
        e->link.next = e->link.prev = nullptr;
        e->hashNext = e->hashPrev = nullptr;
        e->sta.wdsLink = 0;
        e->sta.state = ApStaNone;
        e->sta.powerState = ApPowerAwake;
        // A placeholder: insertion sets the counter to the reload value.
        e->sta.inactivity = 30;
        ApListAppend(ctx, &t->freeList, &e->link);
    }
    ApSlotInit(ctx);
    // Set last, since find, insert and delete refuse to work until the lists are complete.
    t->ready = 1;
    return 0;
}

void ApStationTableFree(ApContext* ctx)
{
    ApStationTable* t = &ctx->stations;
    // Cleared first, so that later lookups and insertions are refused while the memory goes away.
    t->ready = 0;
    if (t->entries != nullptr) {
        for (uint16_t i = 0; i < t->capacity; ++i) {
            // Timers are stopped before the wipe, which would otherwise destroy links that the
            // timer list still follows.
            ApStationStopTimers(ctx, &t->entries[i].sta);
        }
        ApSecureZero(t->entries, sizeof(ApStationEntry) * t->capacity);
    }
    ApFreeMemory(t->entries, sizeof(ApStationEntry) * t->capacity);
    ApFreeMemory(ctx->slots.records, sizeof(ApIdRecord) * (t->capacity + 1u));
    ApFreeMemory(t->wdsRate, sizeof(uint32_t) * t->capacity);
    t->entries = nullptr;
    t->wdsRate = nullptr;
    ctx->slots.records = nullptr;
    ctx->slots.count = 0;
    ApListInit(&t->freeList);
    ApListInit(&t->usedList);
    std::memset(t->buckets, 0, sizeof(t->buckets));
}

// ApFindLocked is for callers that already hold the table lock; the other modes take it here.
// ApFindReload also restarts the inactivity countdown. The lock no longer protects the returned
// record after an unlocked-mode call, so the entry may be deleted and reused for another station.
ApStation* ApStationFind(ApContext* ctx, const uint8_t* address, int mode)
{
    ApStationTable* t = &ctx->stations;
    if (t->ready == 0 || address == nullptr) {
        return nullptr;
    }
    if (mode != ApFindLocked) {
        ApAcquireSpinLock(&t->lock);
    }
    ApStationEntry* e = FindLocked(t, address);
    if (e != nullptr && mode == ApFindReload) {
        e->sta.inactivity = t->reload;
    }
    if (mode != ApFindLocked) {
        ApReleaseSpinLock(&t->lock);
    }
    return e != nullptr ? &e->sta : nullptr;
}

int ApStationInsert(ApContext* ctx, const ApStation* tmpl)
{
    ApStationTable* t = &ctx->stations;
    if (t->ready == 0) {
        return ApStaNotReady;
    }
    ApAcquireSpinLock(&t->lock);
    // Checked under the same lock as the insertion, so two callers cannot both add one address.
    if (FindLocked(t, tmpl->address) != nullptr) {
        ApReleaseSpinLock(&t->lock);
        return ApStaPresent;
    }
    ApListMember* m = ApListUnlink(ctx, &t->freeList, t->freeList.first);
    if (m == nullptr) {
        ApReleaseSpinLock(&t->lock);
        return ApStaTableFull;
    }
    ApStationEntry* e = EntryOfLink(m);
    // A free entry never holds a linked timer; make sure before the record is
    // overwritten, as the timer list runs through it.
    ApStationStopTimers(ctx, &e->sta);
    // The wipe also puts dispatchDepth, deletePending and associatedOnce back to 0 for the new
    // station.
    ApSecureZero(&e->sta, sizeof(e->sta));
    ApStation* s = &e->sta;
    // Fields are copied one by one: the template's machines and timers are not set up, and the
    // caller builds them in the stored record afterwards.
    std::memcpy(s->address, tmpl->address, 6);
    s->state = tmpl->state;
    s->powerState = tmpl->powerState;
    s->slot = tmpl->slot;
    s->aid = tmpl->aid;
    s->wdsLink = tmpl->wdsLink;
    s->rateClass = tmpl->rateClass;
    s->decryptFailures = tmpl->decryptFailures;
    s->reassembly = tmpl->reassembly;
    s->config = tmpl->config;
    s->inactivity = t->reload;
    s->inUse = 1;
    // The address must be in place by now, as the bucket is computed from it.
    AppendToBucket(t, e);
    ApListAppend(ctx, &t->usedList, &e->link);
    ApReleaseSpinLock(&t->lock);
    return ApStaInserted;
}

// Takes the entry out of the table but leaves AID, slot and associated count to the caller, who
// must settle them first. With ApFindLocked the caller holds the table lock.
int ApStationDelete(ApContext* ctx, const uint8_t* address, int mode)
{
    ApStationTable* t = &ctx->stations;
    if (t->ready == 0) {
        return ApStaNotReady;
    }
    if (mode != ApFindLocked) {
        ApAcquireSpinLock(&t->lock);
    }
    ApStationEntry* e = FindLocked(t, address);
    if (e == nullptr) {
        if (mode != ApFindLocked) {
            ApReleaseSpinLock(&t->lock);
        }
        return ApStaNotFound;
    }
    // Fragments held for reassembly go back to the pool.
    ApDropHeldFragments(ctx, &e->sta);
    e->sta.reassembly = nullptr;
    UnlinkFromBucket(t, e);
    ApListUnlink(ctx, &t->usedList, &e->link);
    // From here ApStationStartTimer refuses this station, so a machine still running cannot arm a
    // timer on a deleted record.
    e->sta.inUse = 0;
    // Saved now, because the entry may belong to another station once the lock is released.
    uint8_t rateClass = e->sta.rateClass;
    ApStationStopTimers(ctx, &e->sta);
    if (e->sta.dispatchDepth != 0) {
        // One of its machines is still running: free it when that returns.
        e->sta.deletePending = 1;
    } else {
        ReleaseEntry(ctx, e);
    }
    if (mode != ApFindLocked) {
        ApReleaseSpinLock(&t->lock);
    }
    if (rateClass == 0) {
        // A legacy station left: the BSS may drop its protection.
        ApRecomputeProtection(ctx);
    }
    return ApStaDeleted;
}

// Runs one event through a station's machine and keeps the record from being recycled meanwhile.
// The caller must not hold the table lock, which a deferred release takes.
void ApStationDispatch(ApContext* ctx, ApStation* sta, SmMachine* machine, int32_t signal, void* data)
{
    if (sta == nullptr || machine == nullptr) {
        return;
    }
    ++sta->dispatchDepth;
    SmEvent event{signal, data};
    SmDispatch(ctx, machine, &event);
    // If a handler drops its own station, the delete finds depth 1 and sets deletePending; on
    // return the depth is 0 and the entry is released. With nested dispatches the outermost one
    // does it.
    if (--sta->dispatchDepth == 0 && sta->deletePending != 0) {
        ApAcquireSpinLock(&ctx->stations.lock);
        ReleaseEntry(ctx, EntryOf(sta));
        ApReleaseSpinLock(&ctx->stations.lock);
    }
}

void ApStationStartTimer(ApContext* ctx, ApMachineTimer* t)
{
    // A timer without an owner, or whose station has been deleted, is not started.
    if (t->owner == nullptr || t->owner->inUse == 0) {
        return;
    }
    ApTimerStart(ctx, &t->timer, 1, SmOnTimer, t, ApMachineWaitTicks);
}

// Covers the association, authentication and handshake timers. It must run before a record is
// wiped, reused or freed.
void ApStationStopTimers(ApContext* ctx, ApStation* sta)
{
    ApTimerStop(ctx, &sta->assoc.t.timer);
    ApTimerStop(ctx, &sta->auth.t.timer);
    ApTimerStop(ctx, &sta->hskTimer);
}

// Returns the new record with its three machines running, or null when the address is already
// present or no room can be made.
ApStation* ApAddStation(ApContext* ctx, const uint8_t* address)
{
    ApStation tmpl{};
    std::memcpy(tmpl.address, address, 6);
    tmpl.state = ApStaNone;
    tmpl.powerState = ApPowerAwake;
    // The class starts at 1, so deleting a station that left before its class was changed does not
    // recompute the protection.
    tmpl.rateClass = 1;
    tmpl.config = &ctx->configs[0];
    int r = ApStaTableFull;
    if (ApStationFind(ctx, address, ApFindPlain) == nullptr) {
        tmpl.slot = ApSlotAlloc(ctx);
        // Slots can run out before entries do; dropping an unfinished station gives back both, so
        // a second try is worthwhile.
        if (tmpl.slot == 0 && EvictPendingEntry(ctx)) {
            tmpl.slot = ApSlotAlloc(ctx);
        }
        if (tmpl.slot == 0) {
            return nullptr;
        }
        r = ApStationInsert(ctx, &tmpl);
        // One eviction and one retry. Another caller may have added the address since the lookup,
        // in which case the insertion answers ApStaPresent and the slot goes back.
        if (r == ApStaTableFull && EvictPendingEntry(ctx)) {
            r = ApStationInsert(ctx, &tmpl);
        }
        if (r != ApStaInserted) {
            ApSlotFree(ctx, tmpl.slot);
            return nullptr;
        }
    } else {
        return nullptr;  // already present
    }
    // The insertion answers just a status, so the stored record is looked up again.
    ApStation* sta = ApStationFind(ctx, address, ApFindReload);
    if (sta == nullptr) {
        return nullptr;
    }
    // Built in the stored record, not in the template, because the machines are given its address.
    // Each is built before it is started.
    AuthRspSrvApBuild(ctx, &sta->auth, sta);
    SmStart(ctx, &sta->auth.sm);
    AssocSrvApBuild(ctx, &sta->assoc, sta);
    SmStart(ctx, &sta->assoc.sm);
    PowerSaveMonitorBuild(ctx, &sta->psm);
    SmStart(ctx, &sta->psm.sm);
    return sta;
}

// A WDS link counts as associated from the start: it gets no state machines, no AID and no part in
// the associated count. Unlike ApAddStation, it evicts nobody when slots or entries run out.
ApStation* ApAddWdsStation(ApContext* ctx, const uint8_t* address)
{
    ApStation tmpl{};
    std::memcpy(tmpl.address, address, 6);
    tmpl.state = ApStaAssociated;
    tmpl.powerState = ApPowerAwake;
    tmpl.wdsLink = 1;
    tmpl.rateClass = 1;
    tmpl.config = &ctx->configs[0];
    if (ApStationFind(ctx, address, ApFindPlain) != nullptr) {
        return nullptr;
    }
    tmpl.slot = ApSlotAlloc(ctx);
    if (tmpl.slot == 0) {
        return nullptr;
    }
    if (ApStationInsert(ctx, &tmpl) != ApStaInserted) {
        ApSlotFree(ctx, tmpl.slot);
        return nullptr;
    }
    return ApStationFind(ctx, address, ApFindReload);
}

void ApRemoveWdsStation(ApContext* ctx, const uint8_t* address)
{
    ApStation* sta = ApStationFind(ctx, address, ApFindPlain);
    // An ordinary station is left alone, since its AID and associated count would not be settled
    // here.
    if (sta == nullptr || sta->wdsLink == 0) {
        return;
    }
    sta->state = ApStaNone;
    ApSlotFree(ctx, sta->slot);
    sta->slot = 0;
    ApStationDelete(ctx, address, ApFindPlain);
}

int ApDropStation(ApContext* ctx, const uint8_t* address)
{
    ApStation* sta = ApStationFind(ctx, address, ApFindPlain);
    // WDS links are reported as not found; ApRemoveWdsStation takes those out.
    if (sta == nullptr || sta->wdsLink != 0) {
        return ApStaNotFound;
    }
    DropOne(ctx, sta, 4, 4, true, true);
    return ApStaDeleted;
}

void ApDisconnectAll(ApContext* ctx, uint8_t flag)
{
    if (ctx->stations.ready == 0) {
        return;
    }
    uint8_t address[6];
    // Each drop unlinks the entry from the used list, even when its release is deferred, so the
    // loop starts again at the front until the list is empty.
    while (FirstUsed(ctx, address)) {
        ApStation* sta = ApStationFind(ctx, address, ApFindPlain);
        if (sta == nullptr) {
            break;
        }
        // WDS links go as well, but without frames. With a nonzero flag the single count updates
        // are skipped.
        DropOne(ctx, sta, 5, 6, sta->wdsLink == 0, flag == 0);
    }
    // Sets the final count whether or not the drops above kept it up to date.
    ctx->associatedCount = 0;
}

// One tick of the inactivity countdown. Stations to drop or probe are collected under the lock and
// handled after it is released, because dropping takes the lock again.
void ApAgeStations(ApContext* ctx)
{
    ApStationTable* t = &ctx->stations;
    if (t->ready == 0) {
        return;
    }
    struct Drop {
        uint8_t address[6];
        uint32_t state;
    } drops[ApStationCapacity];
    size_t dropCount = 0;
    uint8_t probes[ApStationCapacity][6];
    size_t probeCount = 0;

    ApAcquireSpinLock(&t->lock);
    for (ApListMember* m = t->usedList.first; m != nullptr; m = m->next) {
        ApStation* s = &EntryOfLink(m)->sta;
        if (s->inUse == 0 || s->wdsLink != 0) {
            continue;
        }
        uint32_t old = s->inactivity;
        s->inactivity = old != 0 ? old - 1 : 0;
        bool pending = s->state == ApStaNone || s->state == ApStaChallengeSent;
        bool idleAuthenticated = s->state == ApStaAuthenticated && s->associatedOnce == 0;
        // Lifetime is tested as counter + lifetime <= reload, that is, elapsed ticks >= lifetime.
        // Written as a sum, it cannot wrap below zero when the reload is shorter than the
        // lifetime.
        bool expired = old <= 1 || (pending && s->inactivity + ApPendingLifetime <= t->reload) ||
                       (idleAuthenticated && s->inactivity + ApAuthenticatedLifetime <= t->reload);
        if (expired) {
            if (dropCount < ApStationCapacity) {
                std::memcpy(drops[dropCount].address, s->address, 6);
                // The state is kept for the log below, as DropOne resets it.
                drops[dropCount++].state = s->state;
            }
        } else if (s->state == ApStaAssociated && s->inactivity + 400 <= t->reload && s->inactivity % 20 == 0) {
            // Silent for 40 s: probed every 2 s until it answers or its 60 s run out.
            if (probeCount < ApStationCapacity) {
                std::memcpy(probes[probeCount++], s->address, 6);
            }
        }
    }
    ApReleaseSpinLock(&t->lock);

    for (size_t i = 0; i < probeCount; ++i) {
        ApSendNullData(ctx, probes[i]);
    }
    for (size_t i = 0; i < dropCount; ++i) {
        // Looked up again, because the station may have gone since the lock was released.
        ApStation* s = ApStationFind(ctx, drops[i].address, ApFindPlain);
        if (s == nullptr) {
            continue;
        }
        DropOne(ctx, s, 4, 4, true, true);
        if (drops[i].state == ApStaAssociated) {
            ApLogEvent(ctx, ApEvtAssocTimeout, drops[i].address, 6);
        } else if (drops[i].state == ApStaAuthenticated) {
            ApLogEvent(ctx, ApEvtAuthTimeout, drops[i].address, 6);
        }
    }
}

// Answers 0 for an authenticated or associated station and a failure status otherwise. A positive
// answer also restarts the station's inactivity countdown.
int ApIsStationAuthenticated(ApContext* ctx, const uint8_t* address)
{
    ApStationTable* t = &ctx->stations;
    if (t->ready == 0) {
        return static_cast<int>(kStatusUnsuccessful);
    }
    int answer = static_cast<int>(kStatusUnsuccessful);
    ApAcquireSpinLock(&t->lock);
    ApStationEntry* e = FindLocked(t, address);
    if (e != nullptr && (e->sta.state == ApStaAuthenticated || e->sta.state == ApStaAssociated)) {
        e->sta.inactivity = t->reload;
        answer = 0;
    }
    ApReleaseSpinLock(&t->lock);
    return answer;
}

void ApMarkStationsActive(ApContext* ctx, void* addressList)
{
    if (addressList == nullptr) {
        return;
    }
    uint8_t* list = static_cast<uint8_t*>(addressList);
    uint32_t count;
    // The list holds a 32-bit count at offset 8 and then 6-byte addresses from offset 12, so the
    // buffer must reach 12 + 6 * count bytes.
    std::memcpy(&count, list + 8, 4);
    const uint8_t* a = list + 12;
    while (count-- != 0) {
        // Called for its side effect on the countdown; an address not in the table changes
        // nothing.
        ApStationFind(ctx, a, ApFindReload);
        a += 6;
    }
    std::memcpy(list + 8, &count, 4);
}

// WDS links are counted too, as their state is associated; ApCopyStationList leaves them out.
uint16_t ApCountStations(ApContext* ctx)
{
    ApStationTable* t = &ctx->stations;
    uint16_t n = 0;
    ApAcquireSpinLock(&t->lock);
    for (ApListMember* m = t->usedList.first; m != nullptr; m = m->next) {
        uint32_t s = EntryOfLink(m)->sta.state;
        if (s == ApStaAuthenticated || s == ApStaAssociated) {
            ++n;
        }
    }
    ApReleaseSpinLock(&t->lock);
    return n;
}

// Writes up to maxCount records of 8 bytes (address, rate, flags) and returns how many. The buffer
// must hold maxCount * 8 bytes.
size_t ApCopyStationList(ApContext* ctx, uint8_t* out, size_t maxCount)
{
    ApStationTable* t = &ctx->stations;
    size_t n = 0;
    ApAcquireSpinLock(&t->lock);
    for (ApListMember* m = t->usedList.first; m != nullptr && n < maxCount; m = m->next) {
        const ApStation* s = &EntryOfLink(m)->sta;
        if ((s->state != ApStaAuthenticated && s->state != ApStaAssociated) || s->wdsLink != 0) {
            continue;
        }
        uint8_t* r = out + n * 8;
        std::memcpy(r, s->address, 6);
        // Without an AID there is no rate record, so index 0 is used and the rate reads 2. An
        // index outside the list gives rate 0.
        uint8_t index = s->aid != 0 ? ctx->aidRecords[s->aid].rxRateIndex : 0;
        r[6] = index < 14 ? ApRateList[index] : 0;
        // Bit 7 is dozing and bit 0 associated: a dozing associated station reads 0x81, an awake
        // authenticated one 0x00.
        r[7] = static_cast<uint8_t>((s->powerState == ApPowerDozing ? 0x80 : 0) |
                                    (s->state == ApStaAssociated ? 0x01 : 0));
        ++n;
    }
    ApReleaseSpinLock(&t->lock);
    return n;
}

void ApSendNullData(ApContext* ctx, const uint8_t* address)
{
    // Without a queue function the probe is silently skipped.
    if (ctx->mgmt.queueMgmt == nullptr) {
        return;
    }
    uint8_t frame[32];
    BuildNullData(ctx, address, frame);
    ctx->mgmt.queueMgmt(ctx, frame, sizeof(frame));
}

void ApCreateSyncMachine(ApContext* ctx)
{
    SyncSrvApBuild(&ctx->sync);
    SmStart(ctx, &ctx->sync.sm);
}

// Restarts the sender's countdown and stores its receive rate. True means the sender is known or
// tolerated as a WDS peer; false means the frame should not count as a station's.
bool ApRxUpdateStationRate(ApContext* ctx, const uint8_t* frame, size_t frameLength, uint8_t rate)
{
    if (frame == nullptr || frameLength < 32) {
        return false;
    }
    uint16_t fc = static_cast<uint16_t>(frame[2] | frame[3] << 8);
    // Bits 2 and 3 of the frame control hold the type, and 2 is data: 0x0208 passes with the
    // from-DS bit set.
    if (((fc >> 2) & 3) != 2) {
        return false;
    }
    bool fromDs = (fc & 0x0200) != 0;
    const uint8_t* a1 = frame + 6;
    const uint8_t* a2 = frame + 12;
    bool toBroadcast = std::memcmp(a1, kBroadcast, 6) == 0;
    // Accepted are frames addressed to this access point, and broadcasts that carry the from-DS
    // bit.
    if (std::memcmp(a1, ctx->bss.ownMac, 6) != 0 && !(fromDs && toBroadcast)) {
        return false;
    }
    int index = ApRateListIndex(rate);
    // A rate outside the list is stored as index 1, which reads back as rate 4.
    uint8_t stored = index < 0 ? 1 : static_cast<uint8_t>(index);
    ApStationTable* t = &ctx->stations;
    if (t->ready == 0) {
        return false;
    }
    ApAcquireSpinLock(&t->lock);
    ApStationEntry* e = FindLocked(t, a2);
    if (e != nullptr) {
        e->sta.inactivity = t->reload;
        if (e->sta.wdsLink != 0) {
            // Slots run from 1 to the capacity and the array from 0, hence the shift by one; the
            // check keeps slot 0 out.
            if (e->sta.slot >= 1 && e->sta.slot <= t->capacity) {
                t->wdsRate[e->sta.slot - 1] = stored;
            }
        } else if (e->sta.aid != 0 && e->sta.aid <= ApMaxAid) {
            ctx->aidRecords[e->sta.aid].rxRateIndex = stored;
        }
    }
    ApReleaseSpinLock(&t->lock);
    // After the lock is released the entry is just tested for null, not read.
    if (e != nullptr) {
        return true;
    }
    // With WDS on, an unknown from-DS sender may be another access point, so it is not sent a
    // deauthentication.
    if (fromDs && ctx->wdsMode != 0) {
        return true;
    }
    if (!toBroadcast) {
        // Reason 7: a class 3 frame from a station that is not associated.
        ApSendDeauth(ctx, a2, false, 7);
    }
    return false;
}

// Removes a station without sending it frames, unlike ApDropStation, and logs the deauthentication
// event.
void ApRemoveStation(ApContext* ctx, const uint8_t* address)
{
    uint8_t a[6];
    // The caller may pass the address inside the record itself; the copy stays good for the delete
    // and the log.
    std::memcpy(a, address, 6);
    ApStation* sta = ApStationFind(ctx, a, ApFindPlain);
    if (sta == nullptr) {
        return;
    }
    ApStationStopTimers(ctx, sta);
    // Tested before the state is reset, so that the AID and the associated count are given back
    // together.
    if (sta->state == ApStaAssociated) {
        ApAidFree(ctx, sta->aid);
        sta->aid = 0;
        ApCountAssociated(ctx, false);
    }
    sta->state = ApStaNone;
    ApSlotFree(ctx, sta->slot);
    sta->slot = 0;
    ApStationDelete(ctx, a, ApFindPlain);
    ApLogEvent(ctx, ApEvtDeauth, a, 6);
}
