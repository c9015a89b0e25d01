/*
 * Supplies the operating-system services that the 802.11 layer calls through a table of function
 * pointers, built here on NDIS and kernel calls. OsCreate makes the object, its table and the NDIS
 * pools; OsCreateFramePools then fills two free lists, one of buffer nodes and one of descriptors.
 * A send takes a descriptor and nodes from those lists in OsMapSendPackets and gives them back
 * after OsSendComplete, unless the descriptor has a release hook of its own. A receive wraps the
 * nodes of a descriptor in NDIS packets and counts them until the last one is back. The free lists
 * are shared and guarded by their own spin locks.
 */
#include "oslayer.h"

#include <new>

#include "ctl.h"
#include "device.h"
#include "fwdownload.h"
#include "miniport.h"

namespace {

// A received frame takes one packet and one buffer, so the two pools are the same size and run out
// together.
constexpr uint32_t kOsPackets = 512;
constexpr uint32_t kOsBuffers = 512;
constexpr uint32_t kOsReserved = 32;
// Upper limit of packets handed to NDIS in one receive call; it also sizes the array that
// OsIndicateReceive keeps on the stack.
constexpr uint32_t kIndicateBatch = 25;

// Two kinds of memory, chosen by flags: 0 is pool memory, and bit 0 without bit 1 is shared
// memory, which needs info for the miniport handle and to bring back the physical address. So 1
// and 5 give shared memory, while 2 and 3 are refused. Both kinds are handed out zeroed, and
// OsCreateFramePools relies on that. Past the first check, *out is null after a failure.
DrvStatus OsAllocMemory(OsObject*, void** out, uint32_t size, uint32_t flags, OsSharedMemInfo* info)
{
    if (!out || size == 0) return DRV_BAD_ARGUMENT;
    *out = nullptr;
    if (flags == 0) {
        if (NdisAllocateMemoryWithTag(out, size, TAG_GENERAL) != NDIS_STATUS_SUCCESS || !*out) return DRV_RESOURCES;
        NdisZeroMemory(*out, size);
        return DRV_SUCCESS;
    }
    if ((flags & 1) && !(flags & 2)) {
        if (!info) return DRV_BAD_ARGUMENT;
        NDIS_PHYSICAL_ADDRESS pa{};
        NdisMAllocateSharedMemory(info->miniport, size, FALSE, out, &pa);
        if (!*out) return DRV_RESOURCES;
        info->physical = static_cast<uint64_t>(pa.addr.QuadPart);
        NdisZeroMemory(*out, size);
        return DRV_SUCCESS;
    }
    return DRV_BAD_ARGUMENT;
}

// Size, flags and info must be those of the allocation. Null or a zero size does nothing, which
// lets cleanup paths pass pointers that were never filled.
void OsFreeMemory(OsObject*, void* p, uint32_t size, uint32_t flags, OsSharedMemInfo* info)
{
    if (!p || size == 0) return;
    if (flags == 0) {
        NdisFreeMemory(p, size, 0);
    } else if (flags & 1) {
        NDIS_PHYSICAL_ADDRESS pa{};
        // NDIS wants the physical address it gave out, so the info that OsAllocMemory filled has
        // to live as long as the memory does.
        pa.addr.QuadPart = info ? static_cast<int64_t>(info->physical) : 0;
        NdisMFreeSharedMemory(info ? info->miniport : nullptr, size, FALSE, p, pa);
    }
}

void NoOp(OsObject*) {}
void OsZero64(uint64_t* v)
{
    if (v) *v = 0;
}

void OsAcquireSpinLock(OsObject*, OsSpinLock* l)
{
    // The old IRQL goes to a local first and into the lock only once it is held. Written straight
    // to savedIrql, it could be overwritten by a second processor that is still spinning, and the
    // holder would then restore the wrong level.
    KIRQL old;
    KeAcquireSpinLock(&l->lock, &old);
    l->savedIrql = old;
}
void OsReleaseSpinLock(OsObject*, OsSpinLock* l) { KeReleaseSpinLock(&l->lock, l->savedIrql); }

void OsListInit(OsObject*, OsList* list)
{
    list->head = list->tail = nullptr;
    list->count = 0;
    KeInitializeSpinLock(&list->lock.lock);
    list->lock.savedIrql = PASSIVE_LEVEL;
}

// Drops the links only. The elements are not freed, the count keeps its value and the lock is not
// taken, so the caller must have the list to itself.
DrvStatus OsListClear(OsObject*, OsList* list)
{
    list->head = list->tail = nullptr;
    return DRV_SUCCESS;
}

// Appends a whole chain, which must end in null and not be on a list already. The walk to its end
// runs before the lock is taken, since the chain still belongs to the caller. A chain of 3 added
// to a list of 5 leaves a count of 8.
void OsNodeListAppend(OsObject* os, OsList* list, OsNode* chain)
{
    if (!list || !chain) return;
    uint32_t n = 1;
    OsNode* last = chain;
    while (last->next) {
        last = last->next;
        ++n;
    }
    OsAcquireSpinLock(os, &list->lock);
    if (list->tail) static_cast<OsNode*>(list->tail)->next = chain;
    else list->head = chain;
    list->tail = last;
    list->count += n;
    OsReleaseSpinLock(os, &list->lock);
}

OsNode* OsNodeListRemoveHead(OsObject* os, OsList* list)
{
    OsAcquireSpinLock(os, &list->lock);
    auto* node = static_cast<OsNode*>(list->head);
    if (node) {
        list->head = node->next;
        // Cut the link so that the node is a chain of one. Otherwise a later OsNodeListAppend
        // would walk on into nodes that are still on the free list.
        node->next = nullptr;
        --list->count;
    }
    // The append functions decide by tail whether the list is empty, so a tail left on the removed
    // node would hang new entries behind it and leave head null.
    if (!list->head) list->tail = nullptr;
    OsReleaseSpinLock(os, &list->lock);
    return node;
}

void OsDescListAppend(OsObject* os, OsList* list, OsTxDesc* desc)
{
    if (!list || !desc) return;
    // Unlike nodes, descriptors are appended singly: whatever followed this one is cut off, not
    // added.
    desc->next = nullptr;
    OsAcquireSpinLock(os, &list->lock);
    if (list->tail) static_cast<OsTxDesc*>(list->tail)->next = desc;
    else list->head = desc;
    list->tail = desc;
    ++list->count;
    OsReleaseSpinLock(os, &list->lock);
}

OsTxDesc* OsDescListRemoveHead(OsObject* os, OsList* list)
{
    OsAcquireSpinLock(os, &list->lock);
    auto* desc = static_cast<OsTxDesc*>(list->head);
    if (desc) {
        list->head = desc->next;
        desc->next = nullptr;
        --list->count;
    }
    if (!list->head) list->tail = nullptr;
    OsReleaseSpinLock(os, &list->lock);
    return desc;
}

DrvStatus OsAllocPacketPool(OsObject*, NDIS_HANDLE* pool, uint32_t count, uint32_t overflow, uint32_t reserved)
{
    // The sum is taken in 64 bits because in 32 it could wrap: a count of 0xFFFFFFFF with an
    // overflow of 2 would come out as 1 and pass. A sum of 65535 is still accepted, 65536 is not.
    if (!pool || count == 0 || uint64_t(count) + overflow > 65535) return DRV_BAD_ARGUMENT;
    NDIS_STATUS st;
    NdisAllocatePacketPoolEx(&st, pool, count, overflow, reserved);
    return st == NDIS_STATUS_SUCCESS ? DRV_SUCCESS : DRV_RESOURCES;
}

DrvStatus OsAllocPacket(OsObject*, PNDIS_PACKET* packet, NDIS_HANDLE pool)
{
    if (!packet || !pool) return DRV_BAD_ARGUMENT;
    NDIS_STATUS st;
    NdisAllocatePacket(&st, packet, pool);
    if (st != NDIS_STATUS_SUCCESS) {
        *packet = nullptr;
        return DRV_RESOURCES;
    }
    return DRV_SUCCESS;
}

void OsResetPacket(OsObject*, PNDIS_PACKET packet)
{
    if (packet) NdisReinitializePacket(packet);
}
void OsFreePacket(OsObject*, PNDIS_PACKET packet)
{
    if (packet) NdisFreePacket(packet);
}
void OsFreePacketPool(OsObject*, NDIS_HANDLE pool)
{
    if (pool) NdisFreePacketPool(pool);
}

// The first pointer of MiniportReserved links packets into a chain while they are being sent. On
// receive packets the same word holds the descriptor instead, so this link must not be used on
// them.
PNDIS_PACKET& PacketLink(PNDIS_PACKET p) { return *reinterpret_cast<PNDIS_PACKET*>(p->MiniportReserved); }

// Adds packets to a descriptor, one node per NDIS buffer. With *descInOut null a descriptor is
// taken from the free list and stored there; otherwise the packets join those it already has. Two
// packets of 3 and 2 buffers give packetCount 2, five nodes and totalBytes as the sum of the five
// lengths.
DrvStatus OsMapSendPackets(OsObject* os, PNDIS_PACKET* packets, uint32_t count, OsTxDesc** descInOut, MpLinks* links)
{
    if (!descInOut) return DRV_BAD_ARGUMENT;
    OsTxDesc* desc = *descInOut;
    if (!desc) {
        desc = OsDescListRemoveHead(os, &os->descList);
        if (!desc) return DRV_RESOURCES;
        // Descriptors return to the free list with their old contents, so they are cleared here,
        // when they are taken.
        std::memset(desc, 0, sizeof(*desc));
        desc->owner = links;
        *descInOut = desc;
    }
    for (uint32_t i = 0; i < count; ++i) {
        PNDIS_PACKET packet = packets[i];
        UINT bufferCount = 0, total = 0;
        PNDIS_BUFFER buffer = nullptr;
        NdisQueryPacket(packet, nullptr, &bufferCount, &buffer, &total);
        // The reserved area may hold leftovers, and this packet is the new tail, so its link has
        // to end the chain.
        PacketLink(packet) = nullptr;
        if (desc->packetTail) PacketLink(desc->packetTail) = packet;
        else desc->packetHead = packet;
        desc->packetTail = packet;
        ++desc->packetCount;
        desc->hostPacket = 1;
        for (; buffer; NdisGetNextBuffer(buffer, &buffer)) {
            PVOID va = nullptr;
            UINT length = 0;
            NdisQueryBufferSafe(buffer, &va, &length, NormalPagePriority);
            OsNode* node = OsNodeListRemoveHead(os, &os->nodeList);
            if (!node) {
                // The nodes already taken go back with the descriptor, so
                // the pool does not leak away; the packets stay the caller's.
                if (desc->nodeHead) OsNodeListAppend(os, &os->nodeList, desc->nodeHead);
                // This also holds for a descriptor the caller brought along: it is back on the
                // free list with its nodes, and the nulled *descInOut tells the caller not to use
                // it again.
                OsDescListAppend(os, &os->descList, desc);
                *descInOut = nullptr;
                return DRV_RESOURCES;
            }
            std::memset(node, 0, sizeof(*node));
            node->data = node->base = static_cast<uint8_t*>(va);
            node->length = length;
            if (desc->nodeTail) desc->nodeTail->next = node;
            else desc->nodeHead = node;
            desc->nodeTail = node;
            desc->totalBytes += length;
        }
    }
    return DRV_SUCCESS;
}

DrvStatus OsReturnZero(OsObject*) { return DRV_SUCCESS; }

bool OsIsFrameSizeValid(OsObject*, PNDIS_PACKET packet)
{
    UINT total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, nullptr, &total);
    return total >= 1 && total <= 1514;
}

// A receive descriptor whose last packet has come back.
void OsReleaseRxDesc(MpLinks* links, OsTxDesc* desc)
{
    // A release hook on the descriptor takes precedence; without one the buffer goes back to the
    // device, if there is a device.
    if (desc->release) desc->release(links, desc);
    else if (links && links->dev) DevReturnRxBuffer(links->dev, desc);
}

// Hands the nodes of a descriptor to NDIS, one packet per node, in batches: 60 nodes go up as 25,
// 25 and 10. The descriptor owns the data the packets point to, so it may be released only when
// outstanding falls to 0, which can happen here or when the last packet is returned.
DrvStatus OsIndicateReceive(OsObject* os, OsTxDesc* desc)
{
    if (!os || !desc) return DRV_BAD_ARGUMENT;
    MpLinks* links = os->links;
    // One reference of our own for the whole walk: packets returned while
    // later batches are still being built cannot release the descriptor
    // under our feet.
    InterlockedExchange(&desc->outstanding, 1);
    PNDIS_PACKET batch[kIndicateBatch];
    uint32_t n = 0;
    bool lowResources = desc->lowResources != 0;
    auto flush = [&] {
        if (n == 0) return;
        NdisMIndicateReceivePacket(links->miniport, batch, n);
        // Packets marked NDIS_STATUS_RESOURCES are not kept by NDIS: they belong to the driver
        // again as soon as the indication returns, and no return call will come for them. They are
        // therefore returned here.
        if (lowResources)
            for (uint32_t i = 0; i < n; ++i) MpReturnPacket(links->adapter, batch[i]);
        n = 0;
    };
    for (OsNode* node = desc->nodeHead; node; node = node->next) {
        PNDIS_PACKET packet = nullptr;
        // When a pool runs dry the walk ends early. The packets built so far are still indicated
        // by the last flush, the remaining nodes are not, and the result is success all the same.
        if (OsAllocPacket(os, &packet, os->packetPool) != DRV_SUCCESS) break;
        NDIS_STATUS st;
        PNDIS_BUFFER buffer = nullptr;
        NdisAllocateBuffer(&st, &buffer, os->bufferPool, node->data, node->length);
        if (st != NDIS_STATUS_SUCCESS) {
            OsFreePacket(os, packet);
            break;
        }
        NdisChainBufferAtFront(packet, buffer);
        NDIS_SET_PACKET_HEADER_SIZE(packet, 14);
        NDIS_PER_PACKET_INFO_FROM_PACKET(packet, Ieee8021pPriority) = reinterpret_cast<PVOID>(desc->priority);
        *reinterpret_cast<OsTxDesc**>(packet->MiniportReserved) = desc;
        NDIS_SET_PACKET_STATUS(packet, lowResources ? NDIS_STATUS_RESOURCES : NDIS_STATUS_SUCCESS);
        // Counted before the packet is indicated, because NDIS may return it while the indication
        // is still running.
        InterlockedIncrement(&desc->outstanding);
        batch[n++] = packet;
        if (n == kIndicateBatch) flush();
    }
    flush();
    // Gives up the walk's own reference. If every packet is back by now, or none was built, this
    // is the last one and the descriptor is released here.
    if (InterlockedDecrement(&desc->outstanding) == 0) OsReleaseRxDesc(links, desc);
    return DRV_SUCCESS;
}

// Ends a send: completes the packets chained on the descriptor, then lets the descriptor go. All
// NDIS packets of one descriptor get the same status, as failed applies to the whole of it.
DrvStatus OsSendComplete(OsObject* os, OsTxDesc* desc, uint32_t failed)
{
    MpLinks* links = os->links;
    NDIS_STATUS status = failed ? NDIS_STATUS_FAILURE : NDIS_STATUS_SUCCESS;
    bool station = MpGetOpMode(links) != 1;
    PNDIS_PACKET packet = desc->packetHead;
    for (uint32_t i = 0; i < desc->packetCount && packet; ++i) {
        // Read the link first: after NdisMSendComplete the packet belongs to NDIS again, and on
        // the other path the link is reused for the device's list.
        PNDIS_PACKET next = PacketLink(packet);
        PacketLink(packet) = nullptr;
        uint32_t wrapper = DrvGet32(packet->WrapperReserved);
        // In station mode, a packet whose upper 24 bits of the wrapper word equal the mark is not
        // completed to NDIS. Its two bytes just behind the link go out as a CtlEvtTxStatus event,
        // the mark is stripped so that only the low byte stays, and the packet joins the device's
        // own list under ownLock.
        if (station && (wrapper & 0xFFFFFF00u) == OS_OWN_PACKET_MARK && links->dev) {
            DevObject* dev = links->dev;
            CtlPostEvent(links, CtlEvtTxStatus, packet->MiniportReserved + sizeof(PVOID), 2);
            DrvPut32(packet->WrapperReserved, wrapper & 0xFF);
            OsAcquireSpinLock(os, &dev->ownLock);
            if (dev->ownTail) PacketLink(dev->ownTail) = packet;
            else dev->ownHead = packet;
            dev->ownTail = packet;
            ++dev->ownCount;
            OsReleaseSpinLock(os, &dev->ownLock);
        } else {
            NDIS_SET_PACKET_STATUS(packet, status);
            NdisMSendComplete(links->miniport, packet, status);
        }
        packet = next;
    }
    // The packets have been handed on, so the descriptor must not point to them when the release
    // hook or the free list gets it.
    desc->packetHead = desc->packetTail = nullptr;
    desc->packetCount = 0;
    if (desc->release) desc->release(links, desc);
    else OsReleaseTxDesc(os, desc);
    return DRV_SUCCESS;
}

LONG OsInterlockedIncrement(OsObject*, volatile LONG* v) { return InterlockedIncrement(v); }
LONG OsInterlockedDecrement(OsObject*, volatile LONG* v) { return InterlockedDecrement(v); }

// NDIS calls this with the OsTimer as context. The callback is not called directly but handed to
// MpRunLayerTimer together with the adapter; the lambda captures nothing, so it can pass as a
// plain function pointer.
void OsTimerThunk(PVOID, PVOID context, PVOID, PVOID)
{
    auto* t = static_cast<OsTimer*>(context);
    if (!t->callback) return;
    MpAdapter* a = t->owner && t->owner->links ? t->owner->links->adapter : nullptr;
    MpRunLayerTimer(a, [](void* c) { auto* timer = static_cast<OsTimer*>(c); timer->callback(timer); }, t);
}

// The caller provides the NDIS timer storage beforehand; this must run before OsSetTimer, since it
// ties the storage to the miniport and the thunk.
DrvStatus OsInitTimer(OsObject* os, MpLinks* links, OsTimer* t)
{
    if (!links || !t || !t->storage) return DRV_BAD_ARGUMENT;
    t->owner = os;
    NdisMInitializeTimer(t->storage, links->miniport, OsTimerThunk, t);
    return DRV_SUCCESS;
}

DrvStatus OsSetTimer(OsObject*, OsTimer* t)
{
    if (!t || !t->storage) return DRV_BAD_ARGUMENT;
    // periodMs serves both kinds: the interval of a periodic timer, or the delay of one that fires
    // once.
    if (t->periodic) NdisMSetPeriodicTimer(t->storage, t->periodMs);
    else NdisMSetTimer(t->storage, t->periodMs);
    return DRV_SUCCESS;
}

// DRV_SUCCESS only when the cancel kept the routine from running; DRV_PENDING
// when the timer was not waiting (its routine has run or is on its way).
DrvStatus OsCancelTimer(OsObject*, OsTimer* t)
{
    if (!t || !t->storage) return DRV_BAD_ARGUMENT;
    BOOLEAN cancelled = FALSE;
    NdisMCancelTimer(t->storage, &cancelled);
    return cancelled ? DRV_SUCCESS : DRV_PENDING;
}

// Only detaches the storage and does not stop a timer that is running, so cancel first: afterwards
// OsSetTimer and OsCancelTimer answer DRV_BAD_ARGUMENT.
DrvStatus OsForgetTimer(OsObject*, OsTimer* t)
{
    if (!t) return DRV_BAD_ARGUMENT;
    t->storage = nullptr;
    return DRV_SUCCESS;
}

// This driver has no files to map and no PCI slot: both services answer
// that there is nothing there.
DrvStatus OsOpenMapFile(OsObject*, const char* name, uint32_t* length, NDIS_HANDLE* handle, void** mapped)
{
    if (!name || !length || !handle || !mapped) return DRV_BAD_ARGUMENT;
    return DRV_FILE_NOT_FOUND;
}

DrvStatus OsUnmapCloseFile(OsObject*, NDIS_HANDLE handle, NDIS_HANDLE* variable)
{
    if (!handle) return DRV_BAD_ARGUMENT;
    if (variable) *variable = nullptr;
    return DRV_SUCCESS;
}

void OsReleaseBusObject(OsObject* os, OsBusObject* bus) { OsFreeMemory(os, bus, sizeof(OsBusObject), 0, nullptr); }

DrvStatus OsAllocBusObject(OsObject* os, MpLinks*, OsBusObject** out, void*)
{
    if (!out) return DRV_BAD_ARGUMENT;
    void* p = nullptr;
    DrvStatus s = OsAllocMemory(os, &p, sizeof(OsBusObject), 0, nullptr);
    *out = static_cast<OsBusObject*>(p);
    // The release pointer is set only when there is an object; after a failed allocation *out is
    // null.
    if (s == DRV_SUCCESS) (*out)->release = OsReleaseBusObject;
    return s;
}

DrvStatus OsReadPciConfig(OsObject*, MpLinks*, uint32_t, uint32_t, void*, uint32_t) { return DRV_FAILURE; }

// Reports success even if nothing was armed, for instance when USB is not running.
DrvStatus OsScheduleInSubmit(OsObject*, MpLinks* links)
{
    MpAdapter* a = links ? links->adapter : nullptr;
    if (a && a->usb.running.load()) UsbArmInSubmit(a, 1);
    return DRV_SUCCESS;
}

DrvStatus OsUsbSubmitOut(OsObject*, MpLinks* links, UsbOutRecord* record)
{
    if (!links || !links->adapter || !record) return DRV_BAD_ARGUMENT;
    // Success means the record was handed to the queue, not that it has been sent.
    UsbQueueOut(links->adapter, record);
    return DRV_SUCCESS;
}

bool OsIsAdapterReady(OsObject*, MpLinks* links)
{
    return links && links->adapter && links->adapter->state.load() == MP_STATE_READY;
}

DrvStatus OsDownloadFirmware(OsObject*, MpLinks* links)
{
    if (!links || !links->adapter) return DRV_FAILURE;
    return FwDownload(links->adapter) == STATUS_SUCCESS ? DRV_SUCCESS : DRV_FAILURE;
}

DrvStatus OsClearDownloadFlag(OsObject*, MpLinks* links)
{
    if (links && links->adapter) links->adapter->download.suppressError = 0;
    return DRV_SUCCESS;
}

bool OsMarkDeviceAsleep(OsObject* os, MpLinks* links)
{
    if (!OsIsAdapterReady(os, links)) return false;
    links->adapter->usb.deviceAsleep.store(1);
    return true;
}

// Also cleans up after an OsCreate that failed halfway, hence the null checks. The blocks from
// OsCreateFramePools are not freed here, so OsDestroyFramePools must run first, while the object
// still holds their addresses.
void OsDestroy(OsObject* os)
{
    if (!os) return;
    OsFreePacketPool(os, os->packetPool);
    if (os->bufferPool) NdisFreeBufferPool(os->bufferPool);
    if (os->vtbl) NdisFreeMemory(os->vtbl, sizeof(OsVtbl), 0);
    NdisFreeMemory(os, sizeof(OsObject), 0);
}

} // namespace

void OsFillVtbl(OsObject* os, DrvStatus* status)
{
    void* mem = nullptr;
    if (NdisAllocateMemoryWithTag(&mem, sizeof(OsVtbl), TAG_OSVTBL) != NDIS_STATUS_SUCCESS || !mem) {
        *status = DRV_FAILURE;
        return;
    }
    // Zeroed first, so a slot that is not assigned below is null rather than garbage.
    NdisZeroMemory(mem, sizeof(OsVtbl));
    auto* t = static_cast<OsVtbl*>(mem);
    t->AllocMemory = OsAllocMemory;
    t->FreeMemory = OsFreeMemory;
    t->NoOp10 = NoOp;
    t->Zero64 = OsZero64;
    t->AcquireSpinLock = OsAcquireSpinLock;
    t->ReleaseSpinLock = OsReleaseSpinLock;
    t->NoOp14 = NoOp;
    t->ListInit = OsListInit;
    t->ListClear = OsListClear;
    t->NodeListAppend = OsNodeListAppend;
    t->NodeListRemoveHead = OsNodeListRemoveHead;
    t->DescListInit = OsListInit;
    t->DescListClear = OsListClear;
    t->DescListAppend = OsDescListAppend;
    t->DescListRemoveHead = OsDescListRemoveHead;
    t->AllocPacketPool = OsAllocPacketPool;
    t->AllocPacket = OsAllocPacket;
    t->ResetPacket = OsResetPacket;
    t->FreePacket = OsFreePacket;
    t->FreePacketPool = OsFreePacketPool;
    t->MapSendPackets = OsMapSendPackets;
    t->ReturnZero30 = OsReturnZero;
    t->ReturnZero31 = OsReturnZero;
    t->IsFrameSizeValid = OsIsFrameSizeValid;
    t->IndicateReceive = OsIndicateReceive;
    t->SendComplete = OsSendComplete;
    t->InterlockedIncrement = OsInterlockedIncrement;
    t->InterlockedDecrement = OsInterlockedDecrement;
    t->NoOp37 = NoOp;
    t->InitTimer = OsInitTimer;
    t->SetTimer = OsSetTimer;
    t->CancelTimer = OsCancelTimer;
    t->ForgetTimer = OsForgetTimer;
    t->ReturnZero42 = t->ReturnZero43 = t->ReturnZero44 = t->ReturnZero45 = OsReturnZero;
    t->OpenMapFile = OsOpenMapFile;
    t->UnmapCloseFile = OsUnmapCloseFile;
    t->AllocBusObject = OsAllocBusObject;
    t->ReadPciConfig = OsReadPciConfig;
    t->ScheduleInSubmit = OsScheduleInSubmit;
    t->UsbSubmitOut = OsUsbSubmitOut;
    t->IsAdapterReady = OsIsAdapterReady;
    t->DownloadFirmware = OsDownloadFirmware;
    t->ClearDownloadFlag = OsClearDownloadFlag;
    t->MarkDeviceAsleep = OsMarkDeviceAsleep;
    t->Destroy = OsDestroy;
    // Attached only once it is filled. After a failed allocation os->vtbl is left as it was, which
    // is null when OsCreate calls.
    os->vtbl = t;
    *status = DRV_SUCCESS;
}

OsObject* OsCreate(DrvStatus* status)
{
    void* mem = nullptr;
    if (NdisAllocateMemoryWithTag(&mem, sizeof(OsObject), TAG_OSOBJECT) != NDIS_STATUS_SUCCESS || !mem) {
        *status = DRV_FAILURE;
        return nullptr;
    }
    // OsDestroy relies on this: members that were not reached before a failure are null and get
    // skipped.
    NdisZeroMemory(mem, sizeof(OsObject));
    auto* os = static_cast<OsObject*>(mem);
    DrvStatus s;
    OsFillVtbl(os, &s);
    if (s == DRV_SUCCESS) {
        os->creationWord = 0;
        s = OsAllocPacketPool(os, &os->packetPool, kOsPackets, 0, kOsReserved);
    }
    if (s == DRV_SUCCESS) {
        NDIS_STATUS st;
        NdisAllocateBufferPool(&st, &os->bufferPool, kOsBuffers);
        if (st != NDIS_STATUS_SUCCESS) s = DRV_RESOURCES;
    }
    if (s != DRV_SUCCESS) {
        OsDestroy(os);
        *status = DRV_FAILURE;
        return nullptr;
    }
    // Both lists start empty, so OsMapSendPackets answers DRV_RESOURCES for a new descriptor until
    // OsCreateFramePools has run.
    OsListInit(os, &os->nodeList);
    OsListInit(os, &os->descList);
    *status = DRV_SUCCESS;
    return os;
}

// Allocates all nodes and all descriptors as two blocks and threads their elements onto the free
// lists. A count of 0 fails, because OsAllocMemory refuses a size of 0.
DrvStatus OsCreateFramePools(OsObject* os, uint32_t nodes, uint32_t descriptors)
{
    void* nb = nullptr;
    void* db = nullptr;
    if (OsAllocMemory(os, &nb, nodes * sizeof(OsNode), 0, nullptr) != DRV_SUCCESS ||
        OsAllocMemory(os, &db, descriptors * sizeof(OsTxDesc), 0, nullptr) != DRV_SUCCESS) {
        // Either allocation may have failed; if it was the first, nb is null and this does
        // nothing.
        OsFreeMemory(os, nb, nodes * sizeof(OsNode), 0, nullptr);
        return DRV_RESOURCES;
    }
    os->nodeBlock = static_cast<OsNode*>(nb);
    os->descBlock = static_cast<OsTxDesc*>(db);
    os->nodeCount = nodes;
    os->descCount = descriptors;
    OsListInit(os, &os->nodeList);
    OsListInit(os, &os->descList);
    // The block is zeroed, so each node has a null next when its turn comes and is appended as a
    // chain of one.
    for (uint32_t i = 0; i < nodes; ++i) OsNodeListAppend(os, &os->nodeList, &os->nodeBlock[i]);
    for (uint32_t i = 0; i < descriptors; ++i) OsDescListAppend(os, &os->descList, &os->descBlock[i]);
    return DRV_SUCCESS;
}

// Elements are freed with their blocks, not one by one, so any node or descriptor still in use
// points to freed memory afterwards. Bring them all back first.
void OsDestroyFramePools(OsObject* os)
{
    OsFreeMemory(os, os->nodeBlock, os->nodeCount * sizeof(OsNode), 0, nullptr);
    OsFreeMemory(os, os->descBlock, os->descCount * sizeof(OsTxDesc), 0, nullptr);
    os->nodeBlock = nullptr;
    os->descBlock = nullptr;
    OsListClear(os, &os->nodeList);
    OsListClear(os, &os->descList);
    // OsListClear leaves the counts alone, so they are reset here.
    os->nodeList.count = os->descList.count = 0;
}

// Gives the nodes back as one chain, then the descriptor. Packets still chained on it are not
// completed here; OsSendComplete does that before it calls this.
void OsReleaseTxDesc(OsObject* os, OsTxDesc* desc)
{
    if (desc->nodeHead) OsNodeListAppend(os, &os->nodeList, desc->nodeHead);
    desc->nodeHead = desc->nodeTail = nullptr;
    OsDescListAppend(os, &os->descList, desc);
}
