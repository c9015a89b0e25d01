// Locked lists and the two id allocators of the access point.
#pragma once

#include <cstdint>

struct ApContext;

// A member starts with these links. Every ApList of one ApContext is guarded
// by the context's list lock.
struct ApListMember {
    ApListMember* next;
    ApListMember* prev;
};

struct ApList {
    ApListMember* first;
    ApListMember* last;
    uint32_t count;
};

void ApListInit(ApList* list);
void ApListPushFront(ApContext* ctx, ApList* list, ApListMember* member);
void ApListAppend(ApContext* ctx, ApList* list, ApListMember* member);
ApListMember* ApListPopLast(ApContext* ctx, ApList* list);
// Null for a null member or an empty list; the member's links are cleared.
ApListMember* ApListUnlink(ApContext* ctx, ApList* list, ApListMember* member);

struct ApIdRecord {
    ApListMember link;
    uint16_t id;
};

struct ApIdAllocator {
    ApIdRecord* records;  // ids 1..count at indexes 1..count
    uint16_t count;
    ApList freeList;
    ApList usedList;
};

constexpr uint16_t ApMaxAid = 2007;

// Association ids 1..2007 (0: none left). The id freed last is handed out
// next; a fresh allocator hands out 1, 2, 3, ...
void ApAidInit(ApContext* ctx);
uint16_t ApAidAlloc(ApContext* ctx);
void ApAidFree(ApContext* ctx, uint16_t id);

// Station slots 1..station-table capacity (0: none left); the records belong
// to the station table (allocated with it).
void ApSlotInit(ApContext* ctx);
uint16_t ApSlotAlloc(ApContext* ctx);
void ApSlotFree(ApContext* ctx, uint16_t id);

// The association state of a new BSS: every challenge slot free, no station
// associated, both allocators holding all their ids. The station table
// (which owns the slot records) must exist first.
void ApAssocStateInit(ApContext* ctx);

// Per-association-id record: the receive-rate index of the station.
struct ApAidRecord {
    uint8_t rxRateIndex;
};
