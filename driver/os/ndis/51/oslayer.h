// The OS service table: the one place through which the device object and
// the 802.11 layers reach memory, locks, lists, packet pools, timers,
// receive indication, send completion and the USB out path.
#pragma once

#include "drvbase.h"

struct OsTxDesc;
struct UsbOutRecord;
struct DevRxRecord;

// A kernel spin lock with the IRQL saved when it was taken.
struct OsSpinLock {
    // The saved IRQL sits in the lock itself, so acquire and release need nothing but the lock
    // pointer. It belongs to the current holder: write it only once the lock is held and read it
    // before letting go, or another processor's acquire could replace it.
    KSPIN_LOCK lock;
    KIRQL savedIrql;
};

// Locked list of OsNode or OsTxDesc records.
struct OsList {
    // Untyped because one list type serves two records whose next fields sit at different offsets:
    // first in OsNode, well inside OsTxDesc. A list set up with ListInit must stay with the Node
    // functions and one set up with DescListInit with the Desc functions; mixing them would follow
    // the wrong word as the link.
    void* head;
    void* tail;
    OsSpinLock lock;
    uint32_t count;
};

// One piece of a frame.
struct OsNode {
    OsNode* next;
    uint32_t word;
    uint8_t* data;
    uint32_t length;
    uint8_t* base; // a receive node's buffer start, restored when the buffer comes back
    uint32_t words[6];
};

using OsDescRelease = void (*)(MpLinks* links, OsTxDesc* desc);

// Per-frame descriptor for sends and receive batches.
struct OsTxDesc {
    PNDIS_PACKET packetHead;
    PNDIS_PACKET packetTail;
    uint32_t packetCount;
    MpLinks* owner;
    OsNode* nodeHead;
    OsNode* nodeTail;
    uint32_t hostPacket;
    uint32_t alreadyProtected;
    uint16_t txControl; // on receive: receive-information word 1
    uint8_t queue;
    uint8_t lowResources;
    // The one list link, so a descriptor can be on a single OsList at a time; queueing it again
    // before it is removed would break the first list.
    OsTxDesc* next;
    uint32_t totalBytes;
    OsDescRelease release;
    uint64_t priority;
    // Typed volatile LONG so that its address fits the table's InterlockedIncrement and
    // InterlockedDecrement slots. Packets can come back on several processors at once, where plain
    // arithmetic could lose a count.
    volatile LONG outstanding; // receive: packets indicated and not yet returned
    uint32_t firstFrame;
    uint32_t lastFrame;
    uint16_t rxInfo2;
    DevRxRecord* rxRecord;
    // Whatever a layer lays over this area has to fit in 128 bytes. It follows a pointer member
    // and so starts pointer aligned; keep that when inserting fields before it.
    uint8_t layerArea[128]; // the 802.11 layers' own per-frame fields
};

struct OsTimer;
using OsTimerCallback = void (*)(OsTimer* timer);

// The callback receives nothing but the timer, so owner and context are its way back to the rest
// of the driver. The NDIS timer behind storage must stay in place until it can no longer fire.
struct OsTimer {
    OsObject* owner;
    NDIS_MINIPORT_TIMER* storage;
    OsTimerCallback callback;
    uint32_t word;
    uint32_t periodMs;
    uint8_t periodic;
    void* context;
};

// An OsTimer with its NDIS timer storage beside it.
struct OsTimerRecord {
    // As the first member, the timer has the same address as the record, so a pointer to one can
    // be converted to the other. Moving it would break that.
    OsTimer timer;
    NDIS_MINIPORT_TIMER storage;
};

// NDIS allocates shared memory against a miniport handle and frees it with that handle and the
// physical address, so both have to be kept until the release. Ordinary allocations pass null
// instead, as RegReadSettings does.
struct OsSharedMemInfo {
    NDIS_HANDLE miniport;
    uint64_t physical;
};

struct OsBusObject {
    uint8_t data[680];
    void (*release)(OsObject* os, OsBusObject* bus);
};

// Calls go through os->vtbl and pass the same object again as the first argument; Zero64 is the
// exception and takes only its variable. The number after an entry is its slot. Slots typed void*
// have no signature to call and keep the later entries at their numbers.
struct OsVtbl {
    // FreeMemory wants the size and flags again, so the caller has to remember them.
    // RegReadSettings passes sizeof(RegSettings) and flags 0 to both calls.
    DrvStatus (*AllocMemory)(OsObject*, void** out, uint32_t size, uint32_t flags, OsSharedMemInfo* info); // 0
    void (*FreeMemory)(OsObject*, void* p, uint32_t size, uint32_t flags, OsSharedMemInfo* info);           // 1
    void* null2[8];                                                                                         // 2-9
    void (*NoOp10)(OsObject*);                                                                              // 10
    void (*Zero64)(uint64_t* variable);                                                                     // 11
    void (*AcquireSpinLock)(OsObject*, OsSpinLock*);                                                        // 12
    void (*ReleaseSpinLock)(OsObject*, OsSpinLock*);                                                        // 13
    void (*NoOp14)(OsObject*);                                                                              // 14
    void (*ListInit)(OsObject*, OsList*);                                                                   // 15
    DrvStatus (*ListClear)(OsObject*, OsList*);                                                             // 16
    void (*NodeListAppend)(OsObject*, OsList*, OsNode* chain);                                              // 17
    OsNode* (*NodeListRemoveHead)(OsObject*, OsList*);                                                      // 18
    void (*DescListInit)(OsObject*, OsList*);                                                               // 19
    DrvStatus (*DescListClear)(OsObject*, OsList*);                                                         // 20
    void (*DescListAppend)(OsObject*, OsList*, OsTxDesc*);                                                  // 21
    OsTxDesc* (*DescListRemoveHead)(OsObject*, OsList*);                                                    // 22
    DrvStatus (*AllocPacketPool)(OsObject*, NDIS_HANDLE* pool, uint32_t count, uint32_t overflow,
                                 uint32_t reserved);                                                        // 23
    DrvStatus (*AllocPacket)(OsObject*, PNDIS_PACKET* packet, NDIS_HANDLE pool);                            // 24
    void (*ResetPacket)(OsObject*, PNDIS_PACKET);                                                           // 25
    void (*FreePacket)(OsObject*, PNDIS_PACKET);                                                            // 26
    void (*FreePacketPool)(OsObject*, NDIS_HANDLE);                                                         // 27
    DrvStatus (*MapSendPackets)(OsObject*, PNDIS_PACKET* packets, uint32_t count, OsTxDesc** desc,
                                MpLinks* links);                                                            // 28
    void* null29;                                                                                           // 29
    DrvStatus (*ReturnZero30)(OsObject*);                                                                   // 30
    DrvStatus (*ReturnZero31)(OsObject*);                                                                   // 31
    bool (*IsFrameSizeValid)(OsObject*, PNDIS_PACKET);                                                      // 32
    DrvStatus (*IndicateReceive)(OsObject*, OsTxDesc*);                                                     // 33
    DrvStatus (*SendComplete)(OsObject*, OsTxDesc*, uint32_t failed);                                       // 34
    // Decide on the returned value when testing whether a count has reached zero; reading the
    // counter again could pick up another processor's change.
    LONG (*InterlockedIncrement)(OsObject*, volatile LONG*);                                                // 35
    LONG (*InterlockedDecrement)(OsObject*, volatile LONG*);                                                // 36
    void (*NoOp37)(OsObject*);                                                                              // 37
    DrvStatus (*InitTimer)(OsObject*, MpLinks*, OsTimer*);                                                  // 38
    DrvStatus (*SetTimer)(OsObject*, OsTimer*);                                                             // 39
    DrvStatus (*CancelTimer)(OsObject*, OsTimer*);                                                          // 40
    DrvStatus (*ForgetTimer)(OsObject*, OsTimer*);                                                          // 41
    DrvStatus (*ReturnZero42)(OsObject*);                                                                   // 42
    DrvStatus (*ReturnZero43)(OsObject*);                                                                   // 43
    DrvStatus (*ReturnZero44)(OsObject*);                                                                   // 44
    DrvStatus (*ReturnZero45)(OsObject*);                                                                   // 45
    DrvStatus (*OpenMapFile)(OsObject*, const char* name, uint32_t* length, NDIS_HANDLE* handle,
                             void** mapped);                                                                // 46
    DrvStatus (*UnmapCloseFile)(OsObject*, NDIS_HANDLE handle, NDIS_HANDLE* variable);                      // 47
    DrvStatus (*AllocBusObject)(OsObject*, MpLinks*, OsBusObject** out, void* ignored);                     // 48
    DrvStatus (*ReadPciConfig)(OsObject*, MpLinks*, uint32_t slot, uint32_t offset, void* buffer,
                               uint32_t length);                                                            // 49
    DrvStatus (*ScheduleInSubmit)(OsObject*, MpLinks*);                                                     // 50
    DrvStatus (*UsbSubmitOut)(OsObject*, MpLinks*, UsbOutRecord*);                                          // 51
    bool (*IsAdapterReady)(OsObject*, MpLinks*);                                                            // 52
    DrvStatus (*DownloadFirmware)(OsObject*, MpLinks*);                                                     // 53
    DrvStatus (*ClearDownloadFlag)(OsObject*, MpLinks*);                                                    // 54
    bool (*MarkDeviceAsleep)(OsObject*, MpLinks*);                                                          // 55
    void (*Destroy)(OsObject*);                                                                             // 56
};
// Slots 0 to 56 make 57 pointers: eight from null2 and 49 single entries. An added or dropped
// entry stops the build, but two swapped entries do not, so check the order by hand.
static_assert(sizeof(OsVtbl) == 57 * sizeof(void*), "OsVtbl has 57 slots");

struct OsObject {
    OsVtbl* vtbl;
    MpLinks* links;
    uint32_t creationWord;
    // These two lists hold what is free: OsReleaseTxDesc puts a finished descriptor's nodes on the
    // first and the descriptor itself on the second.
    OsList nodeList;
    OsList descList;
    OsNode* nodeBlock;
    OsTxDesc* descBlock;
    uint32_t nodeCount;
    uint32_t descCount;
    NDIS_HANDLE packetPool;
    NDIS_HANDLE bufferPool;
};

OsObject* OsCreate(DrvStatus* status);
void OsFillVtbl(OsObject* os, DrvStatus* status);

// The node and descriptor pools, built by the device object.
DrvStatus OsCreateFramePools(OsObject* os, uint32_t nodes, uint32_t descriptors);
void OsDestroyFramePools(OsObject* os);

// Gives a descriptor's node chain back to the node list and the descriptor
// to the descriptor list.
void OsReleaseTxDesc(OsObject* os, OsTxDesc* desc);

// The value the wrapper-reserved word of a driver-owned packet carries
// while it is in use.
constexpr uint32_t OS_OWN_PACKET_MARK = 0x87654300;
