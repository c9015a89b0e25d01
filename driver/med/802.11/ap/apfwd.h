// Forwarding table (MAC address -> the side it was seen on) and the
// duplicate filter that keeps a group frame from being forwarded twice.
#pragma once

#include <cstdint>

#include "apos.h"

struct ApFwdEntry {
    ApFwdEntry* next;
    ApFwdEntry* prev;
    uint32_t linkFlags;
    const uint8_t* key;      // its own address field
    uint8_t address[6];
    uint8_t port;            // 0 host side, 1 BSS, 2..33 WDS partner slots
    uint8_t flags;
    uint32_t stamp;          // tick of the last learning
};

// Entries ordered from least recently learned (first) to most recent (last).
struct ApFwdBucket {
    ApFwdEntry* first;
    ApFwdEntry* last;
    uint32_t count;
    ApSpinLock lock;
    uint64_t keyOffset;
    uint32_t keyLength;
};

struct ApFwdTable {
    uint32_t bucketCount;    // power of two
    uint32_t perBucketLimit; // 0 = none
    uint32_t entryCount;
    int32_t stampMode;       // -1: the table's own counter; else the caller's tick
    uint32_t counter;
    ApFwdBucket* buckets;    // bucketCount + 1; the last is the free list
    ApFwdEntry* entries;
};

// Null when the bucket count is 0 or not a power of two, when both sizes are
// 0, or when memory runs out.
ApFwdTable* ApFwdTableCreate(uint32_t bucketCount, uint32_t perBucketLimit, uint32_t entryCount);
void ApFwdTableSetStampMode(ApFwdTable* table, int32_t value);
void ApFwdTableFree(ApFwdTable* table);
// portWord: bits 0-7 the port, higher bits the flags (flags byte from bits 8-15).
void ApFwdLearn(ApFwdTable* table, const uint8_t* address, uint32_t portWord, uint32_t tick);
// -1 when absent (always for a group address); else port | flags << 8.
int32_t ApFwdLookup(ApFwdTable* table, const uint8_t* address, uint32_t* stamp = nullptr);
void ApFwdRemove(ApFwdTable* table, const uint8_t* address);
void ApFwdFlush(ApFwdTable* table);
uint32_t ApFwdBucketOf(const ApFwdTable* table, const uint8_t* address);

struct ApDupItem {
    uint32_t key;
    uint32_t stamp;
};

struct ApDupFilter {
    uint32_t capacity;
    uint32_t oldest;
    uint32_t next;
    uint32_t lifetime;       // ticks
    ApDupItem* items;
    ApSpinLock lock;
};

ApDupFilter* ApDupFilterCreate(uint32_t capacity);
void ApDupFilterSetLifetime(ApDupFilter* filter, uint32_t ticks);
void ApDupFilterFree(ApDupFilter* filter);
// 1: the key is new and now recorded; 0: a duplicate, no room, or no filter.
int ApDupFilterCheck(ApDupFilter* filter, uint32_t key, uint32_t tick);
