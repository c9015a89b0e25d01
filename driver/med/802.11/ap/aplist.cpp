/*
 * Keeps doubly linked lists and hands out numeric ids from two allocators, both built on the same
 * link helpers. PushFront, Append and Unlink take no lock and expect the caller to hold the
 * context's listLock; the ApList functions wrap one such step each in the lock, while the id
 * functions hold it across several. An id record sits either in its allocator's free list or in
 * its used list, and moves between them on allocation and release. An allocator has to be
 * initialised before its first allocation.
 */
#include "aplist.h"

#include "apcontext.h"
#include "apdata.h"

namespace {

void PushFront(ApList* list, ApListMember* m)
{
    m->prev = nullptr;
    m->next = list->first;
    if (list->first != nullptr) {
        list->first->prev = m;
    } else {
        list->last = m;
    }
    list->first = m;
    ++list->count;
}

void Append(ApList* list, ApListMember* m)
{
    m->prev = list->last;
    m->next = nullptr;
    if (list->last != nullptr) {
        list->last->next = m;
    } else {
        list->first = m;
    }
    list->last = m;
    ++list->count;
}

void Unlink(ApList* list, ApListMember* m)
{
    if (m->prev != nullptr) {
        m->prev->next = m->next;
    } else {
        list->first = m->next;
    }
    if (m->next != nullptr) {
        m->next->prev = m->prev;
    } else {
        list->last = m->prev;
    }
    m->next = nullptr;
    m->prev = nullptr;
    --list->count;
}

void IdInit(ApContext* ctx, ApIdAllocator* a)
{
    ApAcquireSpinLock(&ctx->listLock);
    ApListInit(&a->freeList);
    ApListInit(&a->usedList);
    // Pushing to the front leaves id 1 at the end: after ids 1, 2, 3 the list reads 3, 2, 1.
    // IdAlloc takes from the end, so it gives 1 first. Index 0 stays unused, so records needs
    // count + 1 entries.
    for (uint16_t id = 1; id <= a->count; ++id) {
        a->records[id].id = id;
        PushFront(&a->freeList, &a->records[id].link);
    }
    ApReleaseSpinLock(&ctx->listLock);
}

uint16_t IdAlloc(ApContext* ctx, ApIdAllocator* a)
{
    uint16_t id = 0;
    ApAcquireSpinLock(&ctx->listLock);
    ApListMember* m = a->freeList.last;
    if (m != nullptr) {
        Unlink(&a->freeList, m);
        PushFront(&a->usedList, m);
        // The cast from link to record holds only while link is the first field of ApIdRecord.
        id = reinterpret_cast<ApIdRecord*>(m)->id;
    }
    ApReleaseSpinLock(&ctx->listLock);
    return id;
}

void IdFree(ApContext* ctx, ApIdAllocator* a, uint16_t id)
{
    if (id == 0 || id > a->count) {
        return;
    }
    ApAcquireSpinLock(&ctx->listLock);
    // Searching the used list makes a second release of the same id a no-op, since the record is
    // no longer there. Appending to the free list puts the id where IdAlloc looks first.
    for (ApListMember* m = a->usedList.first; m != nullptr; m = m->next) {
        if (reinterpret_cast<ApIdRecord*>(m)->id == id) {
            Unlink(&a->usedList, m);
            Append(&a->freeList, m);
            break;
        }
    }
    ApReleaseSpinLock(&ctx->listLock);
}

}  // namespace

void ApListInit(ApList* list)
{
    list->first = nullptr;
    list->last = nullptr;
    list->count = 0;
}

void ApListPushFront(ApContext* ctx, ApList* list, ApListMember* member)
{
    ApAcquireSpinLock(&ctx->listLock);
    PushFront(list, member);
    ApReleaseSpinLock(&ctx->listLock);
}

void ApListAppend(ApContext* ctx, ApList* list, ApListMember* member)
{
    ApAcquireSpinLock(&ctx->listLock);
    Append(list, member);
    ApReleaseSpinLock(&ctx->listLock);
}

ApListMember* ApListPopLast(ApContext* ctx, ApList* list)
{
    ApAcquireSpinLock(&ctx->listLock);
    ApListMember* m = list->count != 0 ? list->last : nullptr;
    if (m != nullptr) {
        Unlink(list, m);
    }
    ApReleaseSpinLock(&ctx->listLock);
    return m;
}

ApListMember* ApListUnlink(ApContext* ctx, ApList* list, ApListMember* member)
{
    if (member == nullptr) {
        return nullptr;
    }
    ApAcquireSpinLock(&ctx->listLock);
    // Only an empty list is detected; a member of another list would corrupt both, so the caller
    // must know where it is linked.
    ApListMember* m = list->count != 0 ? member : nullptr;
    if (m != nullptr) {
        Unlink(list, m);
    }
    ApReleaseSpinLock(&ctx->listLock);
    return m;
}

void ApAidInit(ApContext* ctx)
{
    ctx->aids.records = ctx->aidRecordsStore;
    ctx->aids.count = ApMaxAid;
    IdInit(ctx, &ctx->aids);
}

uint16_t ApAidAlloc(ApContext* ctx) { return IdAlloc(ctx, &ctx->aids); }
void ApAidFree(ApContext* ctx, uint16_t id) { IdFree(ctx, &ctx->aids, id); }

void ApSlotInit(ApContext* ctx)
{
    if (ctx->slots.records != nullptr) {
        IdInit(ctx, &ctx->slots);
    }
}

void ApAssocStateInit(ApContext* ctx)
{
    ApChallengeSlotsInit(ctx);
    ctx->associatedCount = 0;
    ApAidInit(ctx);
    ApSlotInit(ctx);
}

uint16_t ApSlotAlloc(ApContext* ctx) { return ctx->slots.records != nullptr ? IdAlloc(ctx, &ctx->slots) : 0; }
void ApSlotFree(ApContext* ctx, uint16_t id)
{
    if (ctx->slots.records != nullptr) {
        IdFree(ctx, &ctx->slots, id);
    }
}
