/*
 * Builds and tears down the device object, pumps transmit work to the USB pipes and runs the
 * power-save states. DevCreate fills the operation table, buffers and timers, and DevDestroy
 * undoes this, also after a partial build. Work reaches the hardware through DevKick, which one
 * caller runs at a time while others ask it for another round; sending, finished transfers and
 * wake-ups all lead there. Beacons, firmware events and two timers feed DevPowerSaveEvent, whose
 * flags decide when the device may sleep. While it is asleep or stopped, DevKickIfAwake holds the
 * pump back.
 */
#include "device.h"

#include <new>

#include "hostcmd.h"
#include "miniport.h"

// The power-save timers (the device's timers 2 and 3).
void PsCountdownTick(OsTimer* t);
void PsActivityTick(OsTimer* t);

namespace {

// Together the two values bound a drain at 1000 x 50 us = 50 ms of busy waiting.
constexpr uint32_t kDrainPolls = 1000;
constexpr uint32_t kDrainStallUs = 50;
// At most 100 x 51 ms = 5.1 s of sleeping for the radio to go off.
constexpr uint32_t kRadioOffPolls = 100;
constexpr uint32_t kRadioOffSleepUs = 51'000;

OsObject* Os(DevObject* dev) { return dev->links->os; }
OsVtbl* Vt(DevObject* dev) { return dev->links->os->vtbl; }

void Lock(DevObject* dev, OsSpinLock* l) { Vt(dev)->AcquireSpinLock(Os(dev), l); }
void Unlock(DevObject* dev, OsSpinLock* l) { Vt(dev)->ReleaseSpinLock(Os(dev), l); }

DrvStatus ReturnZero(DevObject*) { return DRV_SUCCESS; }
DrvStatus DevResetOp(DevObject*) { return DRV_SUCCESS; }
bool DevCheckForHang(DevObject*) { return false; }
// Remembers every value but keeps those with 0xFD in the second byte from the firmware: 0x0102 is
// sent, 0xFD02 is just stored.
void DevSetLed(DevObject* dev, uint32_t value)
{
    dev->ledValue = value;
    if (((value >> 8) & 0xFF) != 0xFD) FwSendCommand(dev, FwCmdSetLed, 0, nullptr, &value);
}
// The firmware's power-save event: the device is awake again.
void DevPowerSaveWake(DevObject* dev) { DevPowerSaveEvent(dev, 1); }
// A "DXRM" transfer from the bulk-in pipe.
void DevReceive(DevObject* dev, DevRxRecord* record) { DevParseRx(dev, record); }
// Leaves timers 0 and 1 running, so command reply timeouts and scheduled kicks still work
// afterwards.
void DevCancelTimers(DevObject* dev)
{
    for (uint32_t i : {2u, 3u, 4u, 5u}) Vt(dev)->CancelTimer(Os(dev), &dev->timers[i].timer);
}
DrvStatus DevCommandDoneOp(DevObject* dev, DevRxRecord* rec) { return DevCommandDone(dev, rec); }

void KickTimer(OsTimer* t) { DevKick(static_cast<DevObject*>(t->context)); }
void UnusedTimer(OsTimer*) {}

bool IsStation(DevObject* dev) { return MpGetOpMode(dev->links) != 1; }

// Cuts one block into equal transfer buffers and prepares the driver's own packets. A failure
// returns at once with the work half done; DevCreate then calls DevDestroy, and
// FreeTransmitBuffers tests each pointer for what was reached.
DrvStatus BuildTransmitBuffers(DevObject* dev)
{
    if (NdisAllocateMemoryWithTag(reinterpret_cast<void**>(&dev->txBlock), DEV_TX_BLOCK_SIZE, TAG_TRANSFER) !=
            NDIS_STATUS_SUCCESS ||
        !dev->txBlock)
        return DRV_RESOURCES;
    NdisZeroMemory(dev->txBlock, DEV_TX_BLOCK_SIZE);
    InitializeListHead(&dev->commandFree);
    InitializeListHead(&dev->dataFree);
    KeInitializeSpinLock(&dev->txFreeLock);
    for (uint32_t i = 0; i < DEV_TX_BUFFERS; ++i) {
        UsbOutRecord& r = dev->txRecords[i];
        r.buffer = dev->txBlock + i * DEV_TX_BUFFER_SIZE;
        r.capacity = DEV_TX_BUFFER_SIZE;
        // The first buffer is set apart for commands, so data traffic cannot use up the one a
        // command needs.
        r.kind = i == 0 ? USB_OUT_COMMAND : USB_OUT_DATA;
        InsertTailList(i == 0 ? &dev->commandFree : &dev->dataFree, &r.link);
    }
    dev->commandFreeCount = 1;
    dev->dataFreeCount = DEV_TX_BUFFERS - 1;
    dev->txTransferCount = DEV_TX_BUFFERS;

    // Driver-owned packets.
    OsObject* os = Os(dev);
    if (Vt(dev)->AllocPacketPool(os, &dev->ownPacketPool, DEV_OWN_PACKETS, DEV_OWN_PACKETS, 32) != DRV_SUCCESS)
        return DRV_RESOURCES;
    NDIS_STATUS st;
    NdisAllocateBufferPool(&st, &dev->ownBufferPool, DEV_OWN_PACKETS);
    if (st != NDIS_STATUS_SUCCESS) return DRV_RESOURCES;
    KeInitializeSpinLock(&dev->ownLock.lock);
    for (uint32_t i = 0; i < DEV_OWN_PACKETS; ++i) {
        if (Vt(dev)->AllocPacket(os, &dev->ownPackets[i], dev->ownPacketPool) != DRV_SUCCESS) return DRV_RESOURCES;
        void* mem = nullptr;
        if (NdisAllocateMemoryWithTag(&mem, DEV_OWN_BUFFER_SIZE, TAG_OWNPACKET) != NDIS_STATUS_SUCCESS || !mem)
            return DRV_RESOURCES;
        NdisZeroMemory(mem, DEV_OWN_BUFFER_SIZE);
        dev->ownBufferMem[i] = static_cast<uint8_t*>(mem);
        NdisAllocateBuffer(&st, &dev->ownBuffers[i], dev->ownBufferPool, mem, DEV_OWN_BUFFER_SIZE);
        if (st != NDIS_STATUS_SUCCESS) return DRV_RESOURCES;
        PNDIS_PACKET p = dev->ownPackets[i];
        NdisChainBufferAtFront(p, dev->ownBuffers[i]);
        // 14 bytes are an Ethernet header: two addresses of six bytes and a two-byte type.
        NDIS_SET_PACKET_HEADER_SIZE(p, 14);
        // The packet carries its index, which is also the index of its buffer and memory in the
        // arrays.
        DrvPut32(p->WrapperReserved, i);
        *reinterpret_cast<PNDIS_PACKET*>(p->MiniportReserved) = nullptr;
        // The free packets form a list linked through their own MiniportReserved area, so no extra
        // nodes are needed. New packets go to the tail and ownTail's link stays null.
        if (dev->ownTail) *reinterpret_cast<PNDIS_PACKET*>(dev->ownTail->MiniportReserved) = p;
        else dev->ownHead = p;
        dev->ownTail = p;
        ++dev->ownCount;
    }
    return DRV_SUCCESS;
}

// For each packet the buffer is unchained, then packet, buffer descriptor and memory are released
// in turn. The pools follow last, when nothing allocated from them remains.
void FreeTransmitBuffers(DevObject* dev)
{
    for (uint32_t i = 0; i < DEV_OWN_PACKETS; ++i) {
        if (dev->ownPackets[i]) {
            PNDIS_BUFFER b;
            NdisUnchainBufferAtFront(dev->ownPackets[i], &b);
            Vt(dev)->FreePacket(Os(dev), dev->ownPackets[i]);
            dev->ownPackets[i] = nullptr;
        }
        if (dev->ownBuffers[i]) {
            NdisFreeBuffer(dev->ownBuffers[i]);
            dev->ownBuffers[i] = nullptr;
        }
        if (dev->ownBufferMem[i]) {
            NdisFreeMemory(dev->ownBufferMem[i], DEV_OWN_BUFFER_SIZE, 0);
            dev->ownBufferMem[i] = nullptr;
        }
    }
    if (dev->ownBufferPool) NdisFreeBufferPool(dev->ownBufferPool);
    if (dev->ownPacketPool) Vt(dev)->FreePacketPool(Os(dev), dev->ownPacketPool);
    dev->ownBufferPool = dev->ownPacketPool = nullptr;
    dev->ownHead = dev->ownTail = nullptr;
    dev->ownCount = 0;
    if (dev->txBlock) NdisFreeMemory(dev->txBlock, DEV_TX_BLOCK_SIZE, 0);
    dev->txBlock = nullptr;
}

// Gives every receive record a slice of one block and its own descriptors. As in
// BuildTransmitBuffers, a failure leaves the cleaning up to DevDestroy.
DrvStatus BuildReceiveRecords(DevObject* dev)
{
    if (NdisAllocateMemoryWithTag(reinterpret_cast<void**>(&dev->rxBlock), DEV_RX_BLOCK_SIZE, TAG_TRANSFER) !=
            NDIS_STATUS_SUCCESS ||
        !dev->rxBlock)
        return DRV_RESOURCES;
    NdisZeroMemory(dev->rxBlock, DEV_RX_BLOCK_SIZE);
    InitializeListHead(&dev->rxFree);
    KeInitializeSpinLock(&dev->rxFreeLock);
    for (uint32_t i = 0; i < DEV_RX_RECORDS; ++i) {
        DevRxRecord& r = dev->rxRecords[i];
        void* descs = nullptr;
        void* nodes = nullptr;
        if (Vt(dev)->AllocMemory(Os(dev), &descs, DEV_RX_DESCS * sizeof(OsTxDesc), 0, nullptr) != DRV_SUCCESS)
            return DRV_RESOURCES;
        r.descs = static_cast<OsTxDesc*>(descs);
        if (Vt(dev)->AllocMemory(Os(dev), &nodes, DEV_RX_DESCS * sizeof(OsNode), 0, nullptr) != DRV_SUCCESS)
            return DRV_RESOURCES;
        r.nodes = static_cast<OsNode*>(nodes);
        r.buffer = dev->rxBlock + i * DEV_RX_BUFFER_SIZE;
        for (uint32_t k = 0; k < DEV_RX_DESCS; ++k) {
            // Each descriptor has a single node, and all of a record's descriptors start at the
            // same buffer: one transfer can carry several frames, each described by its own
            // descriptor. rxRecord is the way back for DevReturnRxBuffer.
            r.descs[k].nodeHead = r.descs[k].nodeTail = &r.nodes[k];
            r.descs[k].rxRecord = &r;
            r.descs[k].owner = dev->links;
            r.nodes[k].data = r.nodes[k].base = r.buffer;
        }
        InsertTailList(&dev->rxFree, &r.link);
    }
    return DRV_SUCCESS;
}

void FreeReceiveRecords(DevObject* dev)
{
    for (auto& r : dev->rxRecords) {
        Vt(dev)->FreeMemory(Os(dev), r.descs, DEV_RX_DESCS * sizeof(OsTxDesc), 0, nullptr);
        Vt(dev)->FreeMemory(Os(dev), r.nodes, DEV_RX_DESCS * sizeof(OsNode), 0, nullptr);
        r.descs = nullptr;
        r.nodes = nullptr;
    }
    if (dev->rxBlock) NdisFreeMemory(dev->rxBlock, DEV_RX_BLOCK_SIZE, 0);
    dev->rxBlock = nullptr;
}

} // namespace

// Answers the device, or null with the reason in *status. Up to the assignment of dev->ops a
// failure is undone by hand, because DevDestroy does nothing without an operation table; from then
// on DevDestroy does the cleaning.
DevObject* DevCreate(DrvStatus* status, MpLinks* links)
{
    if (!status || !links || !links->os) {
        if (status) *status = DRV_BAD_ARGUMENT;
        return nullptr;
    }
    OsObject* os = links->os;
    void* mem = nullptr;
    DrvStatus s = os->vtbl->AllocMemory(os, &mem, sizeof(DevObject), 0, nullptr);
    if (s != DRV_SUCCESS) {
        *status = s;
        return nullptr;
    }
    auto* dev = new (mem) DevObject();
    void* table = nullptr;
    s = os->vtbl->AllocMemory(os, &table, sizeof(DevOps), 0, nullptr);
    if (s != DRV_SUCCESS) {
        dev->~DevObject();
        os->vtbl->FreeMemory(os, dev, sizeof(DevObject), 0, nullptr);
        *status = s;
        return nullptr;
    }
    auto* ops = static_cast<DevOps*>(table);
    ops->Slot0 = ReturnZero;
    ops->Start = DevStart;
    ops->Stop = DevStop;
    ops->Reset = DevResetOp;
    ops->Slot4 = ReturnZero;
    ops->CancelTimers = DevCancelTimers;
    ops->ReturnRxBuffer = DevReturnRxBuffer;
    ops->SendData = DevSendData;
    ops->CheckForHang = DevCheckForHang;
    ops->Slot16 = ReturnZero;
    ops->Slot17 = ReturnZero;
    ops->SetLed = DevSetLed;
    ops->TransferDone = DevTransferDone;
    ops->Receive = DevReceive;
    ops->CommandDone = DevCommandDoneOp;
    ops->RxBufferPop = DevRxBufferPop;
    ops->RxBufferPush = DevRxBufferPush;
    ops->RecordRate = DevRecordRate;
    ops->PowerSaveWake = DevPowerSaveWake;
    ops->Destroy = DevDestroy;
    dev->ops = ops;
    dev->links = links;
    dev->stopValue.store(0);
    dev->kickEnabled = 1;
    dev->auxPump = 1;
    // Kick, auxiliary pump and command issue all start enabled; the stop, drain and sleep paths
    // turn them off individually.
    dev->issueEnabled = 1;
    dev->layer = links->layer;
    dev->miniport = links->miniport;
    KeInitializeSpinLock(&dev->lock.lock);
    KeInitializeSpinLock(&dev->commandLock.lock);

    // The order is the timer number: 0 watches for command replies, 1 kicks, 2 counts down to
    // sleep and 3 watches activity.
    static const OsTimerCallback callbacks[DEV_TIMERS] = {FwReplyTimeout, KickTimer,   PsCountdownTick, PsActivityTick,
                                                          UnusedTimer,    UnusedTimer, UnusedTimer,   UnusedTimer};
    for (uint32_t i = 0; i < DEV_TIMERS; ++i) {
        OsTimer& t = dev->timers[i].timer;
        t.storage = &dev->timers[i].storage;
        t.callback = callbacks[i];
        t.context = dev;
        os->vtbl->InitTimer(os, links, &t);
    }
    links->dev = dev;

    // Each step runs only if those before it succeeded, so s keeps the first failure. The caller
    // nevertheless gets DRV_RESOURCES for any of them.
    s = os->vtbl->AllocBusObject(os, links, &dev->bus, nullptr);
    if (s == DRV_SUCCESS) s = BuildTransmitBuffers(dev);
    if (s == DRV_SUCCESS) s = OsCreateFramePools(os, DEV_OS_NODES, DEV_OS_DESCS);
    if (s == DRV_SUCCESS) s = BuildReceiveRecords(dev);
    if (s == DRV_SUCCESS) s = FwCreateCommandPool(dev);
    if (s == DRV_SUCCESS &&
        (NdisAllocateMemoryWithTag(reinterpret_cast<void**>(&dev->eventRing),
                                   DEV_EVENT_RECORDS * DEV_EVENT_RECORD_SIZE, TAG_EVENTS) != NDIS_STATUS_SUCCESS ||
         !dev->eventRing))
        s = DRV_RESOURCES;
    if (s != DRV_SUCCESS) {
        DevDestroy(dev);
        *status = DRV_RESOURCES;
        return nullptr;
    }
    NdisZeroMemory(dev->eventRing, DEV_EVENT_RECORDS * DEV_EVENT_RECORD_SIZE);
    DevInitDefaults(dev);
    *status = DRV_SUCCESS;
    return dev;
}

// Timers go first because their callbacks reach the device through context. The OS object is
// fetched at the start, since it is still needed to free the device's own memory after the
// destructor has run.
void DevDestroy(DevObject* dev)
{
    if (!dev || !dev->ops) return;
    OsObject* os = Os(dev);
    for (auto& rec : dev->timers) {
        if (rec.timer.storage) os->vtbl->CancelTimer(os, &rec.timer);
        os->vtbl->ForgetTimer(os, &rec.timer);
    }
    OsDestroyFramePools(os);
    FreeTransmitBuffers(dev);
    FreeReceiveRecords(dev);
    FwFreeCommandPool(dev);
    if (dev->eventRing) NdisFreeMemory(dev->eventRing, DEV_EVENT_RECORDS * DEV_EVENT_RECORD_SIZE, 0);
    dev->eventRing = nullptr;
    if (dev->bus) dev->bus->release(os, dev->bus);
    dev->bus = nullptr;
    // Cleared only if it still names this device, so that a device put in its place is left alone.
    if (dev->links->dev == dev) dev->links->dev = nullptr;
    os->vtbl->FreeMemory(os, dev->ops, sizeof(DevOps), 0, nullptr);
    dev->~DevObject();
    os->vtbl->FreeMemory(os, dev, sizeof(DevObject), 0, nullptr);
}

// Can be called repeatedly: the stop value is stored each time, the disconnect and the kick stop
// happen once, and the bus object is released by whichever call still finds it.
void DevStop(DevObject* dev, uint32_t value)
{
    dev->stopValue.store(value);
    if (!dev->stoppedOnce) {
        Dot11Common* layer = dev->links->layer;
        // The disconnect runs while stoppedOnce is still 0, because DevKickIfAwake refuses to
        // start the pump once it is set.
        if (IsStation(dev) && layer && layer->hooks && layer->hooks->Disconnect) layer->hooks->Disconnect(layer, true);
        dev->stoppedOnce = 1;
        DevStopKick(dev, false);
    }
    if (dev->bus) dev->bus->release(Os(dev), dev->bus);
    dev->bus = nullptr;
}

// --- the kick ---
void DevKick(DevObject* dev)
{
    Lock(dev, &dev->lock);
    // Commands go out even when the kick is disabled or already running, so a stopped data path
    // does not hold them up.
    DevSendCommandNow(dev);
    if (!dev->kickEnabled || dev->kickInProgress) {
        // A running kick goes round again and sees the new work.
        if (dev->kickInProgress) dev->kickAgain = 1;
        Unlock(dev, &dev->lock);
        return;
    }
    // From here one caller owns the pump. A DevKick made from inside the pump functions, or on
    // another processor, sets kickAgain and returns, so there is neither recursion nor a second
    // pump.
    dev->kickInProgress = 1;
    for (;;) {
        // Cleared before the lock is released, so a request arriving during the round is seen at
        // the end of it. The pumps run without the lock, since they may call DevKick, which takes
        // it.
        dev->kickAgain = 0;
        Unlock(dev, &dev->lock);
        Dot11Common* layer = dev->links->layer;
        if (layer && layer->ops) {
            if (layer->ops->PumpTx) layer->ops->PumpTx(layer);
            if (dev->auxPump && layer->ops->PumpAux) layer->ops->PumpAux(layer);
        }
        Lock(dev, &dev->lock);
        // Disabling the kick ends the loop after the current round, even when another one was
        // asked for.
        if (!dev->kickAgain || !dev->kickEnabled) break;
    }
    dev->kickInProgress = 0;
    dev->kickAgain = 0;
    Unlock(dev, &dev->lock);
}

// Also enables the kick again, so it undoes an earlier DevStopKick unless the device has been
// stopped or sleeps. Work held back by sleep goes out when WakeSteps calls this.
void DevKickIfAwake(DevObject* dev)
{
    if (dev->stoppedOnce || DevIsAsleep(dev)) return;
    Lock(dev, &dev->lock);
    dev->kickEnabled = 1;
    Unlock(dev, &dev->lock);
    DevKick(dev);
}

// Turns the auxiliary pump back on, which DevDrainAndKick leaves off.
void DevRequestKick(DevObject* dev)
{
    dev->auxPump = 1;
    DevKickIfAwake(dev);
}

namespace {
bool OutDrained(DevObject* dev)
{
    // A removed adapter counts as drained, so that a halt does not spend the full wait on it.
    return MpIsRemoved(dev->links) || UsbIsOutIdle(dev->links);
}
bool WaitDrain(DevObject* dev)
{
    // The test after the loop catches a drain that finished during the last stall.
    for (uint32_t i = 0; i < kDrainPolls; ++i) {
        if (OutDrained(dev)) return true;
        MpGateStall(kDrainStallUs);
    }
    return OutDrained(dev);
}
} // namespace

// Lets the transfers in flight finish, then goes on with PumpTx alone until DevRequestKick allows
// the auxiliary pump again. The wait's result is not used: after 50 ms it carries on regardless. A
// stopped or sleeping device keeps the kick disabled.
void DevDrainAndKick(DevObject* dev)
{
    if (dev->kickEnabled) {
        Lock(dev, &dev->lock);
        dev->kickEnabled = 0;
        Unlock(dev, &dev->lock);
        WaitDrain(dev);
    }
    dev->auxPump = 0;
    if (!dev->stoppedOnce && !DevIsAsleep(dev)) {
        Lock(dev, &dev->lock);
        dev->kickEnabled = 1;
        Unlock(dev, &dev->lock);
        DevKick(dev);
    }
}

// Disables the kick and waits for the output to drain. With noWait the stop is a mere attempt: a
// running kick, or a drain that exceeds its 50 ms, enables the kick again and answers failure.
// Without it the kick stays disabled and the answer is success even after a timeout. A kick
// already disabled succeeds without waiting.
DrvStatus DevStopKick(DevObject* dev, bool noWait)
{
    if (!dev->kickEnabled) return DRV_SUCCESS;
    Lock(dev, &dev->lock);
    dev->kickEnabled = 0;
    bool running = dev->kickInProgress;
    Unlock(dev, &dev->lock);
    if (noWait && running) {
        Lock(dev, &dev->lock);
        dev->kickEnabled = 1;
        Unlock(dev, &dev->lock);
        return DRV_FAILURE;
    }
    if (!WaitDrain(dev) && noWait) {
        Lock(dev, &dev->lock);
        dev->kickEnabled = 1;
        Unlock(dev, &dev->lock);
        return DRV_FAILURE;
    }
    return DRV_SUCCESS;
}

// A one-shot timer with no delay moves the kick off the caller's stack; KickTimer then runs it.
void DevScheduleKick(DevObject* dev)
{
    OsTimer& t = dev->timers[DEV_TIMER_KICK].timer;
    t.periodMs = 0;
    t.periodic = 0;
    Vt(dev)->SetTimer(Os(dev), &t);
}

bool DevIsKicking(DevObject* dev) { return dev->kickInProgress != 0; }

// --- buffers ---
uint8_t DevOutQueueCount(DevObject* dev, uint32_t kind)
{
    // Counts the free records, not the queued ones: 0 means that every buffer of that kind is in
    // use. Any kind other than the command kind is answered with the data count.
    LONG n = kind == USB_OUT_COMMAND ? InterlockedRead(&dev->commandFreeCount) : InterlockedRead(&dev->dataFreeCount);
    return static_cast<uint8_t>(n);
}

uint32_t DevTxBufferCount(DevObject*) { return DEV_TX_BUFFERS; }

// Takes back a finished output record and kicks, because work may have been waiting for a buffer.
void DevTransferDone(DevObject* dev, UsbOutRecord* record)
{
    // The sequence number is read before the record joins the free list, where the next command
    // could take it and overwrite the number.
    if (record->kind == USB_OUT_COMMAND) FwStartReplyTimer(dev, record->commandSeq);
    LIST_ENTRY* list = record->kind == USB_OUT_COMMAND ? &dev->commandFree : &dev->dataFree;
    ExInterlockedInsertTailList(list, &record->link, &dev->txFreeLock);
    InterlockedIncrement(record->kind == USB_OUT_COMMAND ? &dev->commandFreeCount : &dev->dataFreeCount);
    DevKick(dev);
}

// Null when every record is handed out. A record taken here must come back through
// DevRxBufferPush, which keeps rxHandedOut in balance.
DevRxRecord* DevRxBufferPop(DevObject* dev)
{
    LIST_ENTRY* e = ExInterlockedRemoveHeadList(&dev->rxFree, &dev->rxFreeLock);
    if (!e) return nullptr;
    InterlockedIncrement(&dev->rxHandedOut);
    return CONTAINING_RECORD(e, DevRxRecord, link);
}

void DevRxBufferPush(DevObject* dev, DevRxRecord* record)
{
    InterlockedDecrement(&dev->rxHandedOut);
    ExInterlockedInsertTailList(&dev->rxFree, &record->link, &dev->rxFreeLock);
}

// Gives back one frame of a transfer. If outstanding was 3, the first two returns just count down
// and the third puts the record back on the free list.
void DevReturnRxBuffer(DevObject* dev, OsTxDesc* desc)
{
    // The descriptor is reset before the count goes down, since after the last decrement the
    // record may already serve a new transfer.
    if (desc->nodeHead) desc->nodeHead->data = desc->nodeHead->base;
    desc->hostPacket = 0;
    DevRxRecord* rec = desc->rxRecord;
    LONG left = InterlockedDecrement(&rec->outstanding);
    ZV_KASSERT(left >= 0, "receive descriptor returned more often than it was handed out");
    if (left == 0) DevRxBufferPush(dev, rec);
}

// --- hardware specification ---
uint32_t DevHwCapability(DevObject* dev, uint32_t field)
{
    // Each field is cut out of one capability word. With the word 0x00100045, field 0 is bit 20 =
    // 1, field 1 is bits 6 to 8 = 1, field 12 is the low three bits = 5 and field 13 the next
    // three = 0. An unknown field gives 0.
    uint32_t c = dev->capabilities;
    switch (field) {
    case 0: return (c >> 20) & 1;
    case 1: return (c >> 6) & 7;
    case 2: return (c >> 25) & 1;
    case 3: return (c >> 27) & 1;
    case 4: return (c >> 21) & 1;
    case 5: return (c >> 22) & 1;
    case 6: return (c >> 23) & 1;
    case 7: return (c >> 24) & 1;
    case 8: return (c >> 28) & 1;
    case 9: return (c >> 12) & 3;
    case 10: return (c >> 10) & 3;
    case 11: return (c >> 29) & 1;
    case 12: return c & 7;
    case 13: return (c >> 3) & 7;
    case 14: return (c >> 9) & 1;
    default: return 0;
    }
}

// Without a device the caller still gets 16 defined bytes, all zero.
void DevHwSpecWords(DevObject* dev, uint8_t out[16])
{
    if (dev) std::memcpy(out, dev->specBytes, 16);
    else std::memset(out, 0, 16);
}

// Keeps what was both asked for and present in the low three capability bits: a mask of 7 against
// 5 gives 5, a mask of 2 gives 0.
uint32_t DevAntennaMask(DevObject* dev, uint32_t mask) { return dev ? mask & dev->capabilities & 7 : 0; }
// 7,935 and 3,839 bytes are the two A-MSDU limits of 802.11n.
uint32_t DevMaxAmsduSize(DevObject* dev) { return dev ? (dev->largeAmsdu ? 7935 : 3839) : 0; }
uint16_t DevGetRegionCode(DevObject* dev) { return dev->regionCode; }
uint16_t DevGetRegionIndex(DevObject* dev) { return dev->regionIndex; }

// Rates are in units of 100 bit/s, so index 2 is 55,000 = 5.5 Mbit/s. The table is not in
// ascending order: index 4 is 22 Mbit/s and index 5 is 6. An index of 14 or more leaves the rate
// as it was.
void DevSetRateByIndex(DevObject* dev, uint32_t index)
{
    static const uint32_t kRates[14] = {10000, 20000, 55000, 110000, 220000, 60000, 90000,
                                        120000, 180000, 240000, 360000, 480000, 540000, 720000};
    if (index < 14) dev->dataRate = kRates[index];
}

void DevResetRateStats(DevObject* dev, uint32_t base)
{
    std::memset(dev->txRates, 0, sizeof(dev->txRates));
    std::memset(dev->rxRates, 0, sizeof(dev->rxRates));
    dev->txRateIndex = dev->rxRateIndex = 0;
    dev->txRateBase = dev->rxRateBase = base;
    dev->txRatesValid = dev->rxRatesValid = 1;
}

// The rate comes in steps of 500 kbit/s and is stored in units of 100 bit/s: 11 becomes 55,000.
// Eight values are kept, and the ninth overwrites the oldest.
void DevRecordRate(DevObject* dev, uint8_t rate)
{
    dev->txRates[dev->txRateIndex % 8] = uint32_t(rate) * 5000;
    dev->txRateIndex = (dev->txRateIndex + 1) % 8;
}

// Mixes the low six bytes of the system time into the permanent address, so repeated calls at
// different times give different results.
void DevMakeRandomBssid(DevObject* dev, uint8_t out[6])
{
    LARGE_INTEGER t;
    NdisGetCurrentSystemTime(&t);
    for (int k = 0; k < 6; ++k) out[k] = dev->permanentMac[k] ^ static_cast<uint8_t>(uint64_t(t.QuadPart) >> (8 * k));
    // Bit 0 is cleared to make a unicast address and bit 1 set to mark it as locally administered:
    // a first byte of 0x01 becomes 0x02.
    out[0] = static_cast<uint8_t>((out[0] & ~1u) | 2u);
}

// Idle means that no kick is running, no management frame waits and no send is pending. A layer
// without the counting hook is taken to have no management frames.
bool DevIsIdle(DevObject* dev)
{
    if (dev->kickInProgress) return false;
    Dot11Common* layer = dev->links->layer;
    if (layer && layer->hooks && layer->hooks->MgmtPendingCount && layer->hooks->MgmtPendingCount(layer)) return false;
    return MpCountPendingSends(dev->links) == 0;
}

// A pure test: the station's return to idle on removal happens once, on the
// removal path (halt), never from inside a transmit kick.
bool DevIsRemoved(DevObject* dev) { return MpIsRemoved(dev->links); }

bool DevIsAsleep(DevObject* dev) { return dev->asleep != 0; }

// Does nothing unless both the request and the test hook exist. It sleeps between polls, so it
// needs PASSIVE_LEVEL, and it gives the caller no sign when the time runs out.
void DevRadioOffWait(DevObject* dev)
{
    if (MpIsRemoved(dev->links)) return;
    Dot11Common* layer = dev->links->layer;
    if (!layer || !layer->hooks || !layer->hooks->RequestRadioOff || !layer->hooks->IsRadioOff) return;
    layer->hooks->RequestRadioOff(layer);
    for (uint32_t i = 0; i < kRadioOffPolls; ++i) {
        if (layer->hooks->IsRadioOff(layer)) return;
        MpGateSleep(kRadioOffSleepUs);
    }
}

// --- power save ---
namespace {

constexpr uint32_t kActivityPeriodMs = 2000;
constexpr uint32_t kCountdownTickMs = 10;
// Bounds the wait after a sleep confirm at 100 x 50 us = 5 ms.
constexpr uint32_t kSleepWaitPolls = 100;
constexpr uint32_t kSleepWaitUs = 50;

const Dot11RoleHooks* Hooks(DevObject* dev)
{
    Dot11Common* l = dev->links->layer;
    return l ? l->hooks : nullptr;
}

void SendNull(DevObject* dev, uint8_t pm)
{
    const Dot11RoleHooks* h = Hooks(dev);
    if (h && h->SendNullFrame) h->SendNullFrame(dev->links->layer, pm);
}

// A missing hook means no: without the station's consent the device stays awake.
bool StationMaySleep(DevObject* dev)
{
    const Dot11RoleHooks* h = Hooks(dev);
    return IsStation(dev) && h && h->CanEnterPowerSave && h->CanEnterPowerSave(dev->links->layer);
}

// A queued or unanswered command also keeps the device awake, since command issue stops during
// sleep.
bool ReadyToSleep(DevObject* dev)
{
    return DevIsIdle(dev) && FwIsCommandQueueEmpty(dev) && FwIsCommandChannelIdle(dev) && StationMaySleep(dev);
}

void StopActivityTimer(DevObject* dev) { Vt(dev)->CancelTimer(Os(dev), &dev->timers[DEV_TIMER_PS_WATCH].timer); }

// Awake again: the access point hears so, commands flow, the kick runs.
void WakeSteps(DevObject* dev)
{
    // A removed device is not woken; the station is taken back to idle instead.
    if (DevIsRemoved(dev)) {
        const Dot11RoleHooks* h = Hooks(dev);
        if (h && h->Disconnect) h->Disconnect(dev->links->layer, true);
        return;
    }
    // pmByte is set while the last announcement said asleep, so the null frame goes out just when
    // there is something to take back.
    if (dev->pmByte) {
        dev->pmByte = 0;
        SendNull(dev, 0);
    }
    if (!dev->issueEnabled) FwStartCommandIssue(dev);
    // Both sleep marks must be cleared before DevKickIfAwake, which returns without kicking while
    // asleep is set.
    dev->asleep = 0;
    dev->links->adapter->usb.deviceAsleep.store(0);
    DevKickIfAwake(dev);
}

} // namespace

// Compares the activity count with its value one period earlier. If it was 7 at the last tick and
// still is 7, a whole period passed without traffic: the timer stops and event 5 lifts the hold on
// sleep.
void PsActivityTick(OsTimer* t)
{
    auto* dev = static_cast<DevObject*>(t->context);
    if (dev->activityCount == dev->activitySnapshot) {
        StopActivityTimer(dev);
        DevPowerSaveEvent(dev, 5);
    }
    dev->activitySnapshot = dev->activityCount;
}

// Runs on each countdown tick and puts the device to sleep once it is ready and quiet, provided
// enough time is left before the next DTIM beacon.
void PsCountdownTick(OsTimer* t)
{
    auto* dev = static_cast<DevObject*>(t->context);
    if (dev->countdownExhausted) return;
    // Too little time remains for a sleep to be worth starting. The test also keeps the unsigned
    // subtraction below from wrapping with the 10 ms tick. Starting from 100, nine ticks bring the
    // value to 10 and the tenth marks the countdown as exhausted.
    if (dev->psCountdown < 20) {
        dev->countdownExhausted = 1;
        return;
    }
    dev->psCountdown -= dev->countdownTickMs;
    // Time goes on being counted, but any flag, such as the one for traffic or for the activity
    // watch, holds the sleep back.
    if (dev->asleep || dev->psFlags) return;
    // Phase bit 0 waits for readiness, then bit 1 for a tick without activity. The countdown
    // starts with activityByte = 1, so the quickest way is three ticks: the first clears bit 0,
    // the second clears activityByte and the third enters sleep.
    if (dev->countdownPhase & 1) {
        if (ReadyToSleep(dev)) dev->countdownPhase &= ~1u;
    } else if (dev->countdownPhase & 2) {
        if (dev->activityByte == 0) {
            dev->countdownPhase &= ~2u;
            DevEnterSleep(dev);
        } else {
            dev->activityByte = 0;
        }
    }
}

// Both counters start at zero, so without any traffic the first tick already ends the watch.
// Calling it again restarts the full period.
void DevStartActivityTimer(DevObject* dev, uint32_t periodMs)
{
    dev->activityCount = dev->activitySnapshot = 0;
    OsTimer* t = &dev->timers[DEV_TIMER_PS_WATCH].timer;
    Vt(dev)->CancelTimer(Os(dev), t);
    t->periodMs = periodMs;
    t->periodic = 1;
    Vt(dev)->SetTimer(Os(dev), t);
}

// A countdown still running is left alone, so repeated beacons do not stretch it. An exhausted one
// starts afresh.
void DevStartSleepCountdown(DevObject* dev, uint32_t tickMs)
{
    if (dev->countdownStarted && !dev->countdownExhausted) return;
    OsTimer* t = &dev->timers[DEV_TIMER_PS_COUNTDOWN].timer;
    Vt(dev)->CancelTimer(Os(dev), t);
    dev->countdownExhausted = 0;
    dev->activityByte = 1;
    dev->countdownPhase = 3;
    // With a DTIM period of 3 and a count of 2, the next DTIM beacon is two intervals away: 100 x
    // 2 = 200. A count of 0 means this beacon was the DTIM, so the full period applies: 300. Time
    // units are treated as milliseconds.
    const uint32_t m = dev->dtimPeriod > 1 && dev->dtimCount != 0 ? dev->dtimCount : dev->dtimPeriod;
    dev->psCountdown = dev->beaconIntervalTu * m;
    dev->countdownStarted = 1;
    dev->countdownTickMs = tickMs;
    t->periodMs = tickMs;
    t->periodic = 1;
    Vt(dev)->SetTimer(Os(dev), t);
}

// Tests readiness again, since the caller's view may be old, and marks the device asleep only if
// the firmware command was accepted. psTransition keeps a second entry out and makes
// DevPowerSaveRestart put its work off meanwhile.
void DevEnterSleep(DevObject* dev)
{
    if (dev->psTransition) return;
    dev->psTransition = 1;
    if (ReadyToSleep(dev)) {
        // Takes 5 ms off for the bounded wait below, stopping at zero instead of wrapping.
        dev->psCountdown = dev->psCountdown > 5 ? dev->psCountdown - 5 : 0;
        // The channel is idle: the confirm leaves before command issue stops.
        if (FwSendCommand(dev, FwCmdSleepConfirm, 0, nullptr, nullptr) == STATUS_SUCCESS) {
            ++dev->sleepConfirms;
            dev->asleep = 1;
            FwStopCommandIssue(dev);
            // Gives the confirm time to leave the command channel. After 5 ms the function goes on
            // whether or not the channel is idle.
            for (uint32_t i = 0; i < kSleepWaitPolls && !FwIsCommandChannelIdle(dev); ++i)
                MpGateStall(kSleepWaitUs);
        }
    }
    dev->psTransition = 0;
}

// Returns power save to its starting point for the current mode. If a transition is in progress it
// just leaves the pending flag, which a later wake-up or beacon acts on.
void DevPowerSaveRestart(DevObject* dev)
{
    if (dev->psTransition) {
        dev->psFlags |= DEV_PS_RESTART_PENDING;
        return;
    }
    dev->psTransition = 1;
    // Clears the pending flag together with the others, as this is the restart it asked for.
    dev->psFlags = 0;
    StopActivityTimer(dev);
    if (dev->pmByte) {
        dev->pmByte = 0;
        SendNull(dev, 0);
    }
    // Mode 2 starts with an activity watch, whose flag bars sleep until two seconds pass without
    // traffic. In mode 1 no flag is left, so a countdown can lead to sleep straight away.
    if (DevGetPowerMode(dev) == 2) {
        dev->psFlags |= DEV_PS_ACTIVITY_WATCH;
        DevStartActivityTimer(dev, kActivityPeriodMs);
    }
    dev->psTransition = 0;
}

// For a sleeping device the flag has to wait: the wake-up event or the next beacon's parameters
// carry out the restart.
void DevRestartPowerSave(DevObject* dev)
{
    dev->psFlags |= DEV_PS_RESTART_PENDING;
    StopActivityTimer(dev);
    if (!dev->asleep) DevPowerSaveRestart(dev);
}

// The hub of the power-save states. Event 1 reports that the firmware woke, 2 and 3 a beacon with
// and without traffic waiting, 5 the end of the activity watch, and 6 clears the power-management
// mark without sending a frame.
void DevPowerSaveEvent(DevObject* dev, uint32_t event)
{
    const uint32_t mode = DevGetPowerMode(dev);
    // With power save turned off a sleeping device still has to be woken, so events are ignored
    // only when it is awake.
    if (mode == 0 && !dev->asleep) return;
    switch (event) {
    case 1: {
        if (!dev->asleep) return;
        const Dot11RoleHooks* h = Hooks(dev);
        // Without the hook the answer is 2, which takes the path that does not wait for a beacon.
        const uint32_t connected =
            h && h->PowerSaveResetCounters ? h->PowerSaveResetCounters(dev->links->layer) : 2;
        if (connected == 1) {
            // The flag leaves the next step to the coming beacon: DevPowerSaveParams restarts
            // power save if a restart is pending, and otherwise event 2 or 3 clears the flag.
            dev->psFlags |= DEV_PS_WOKEN_CONNECTED;
            WakeSteps(dev);
            return;
        }
        WakeSteps(dev);
        if (dev->psFlags & DEV_PS_RESTART_PENDING) {
            DevPowerSaveRestart(dev);
        } else {
            // A count of 0 makes the next countdown use the full DTIM period. With no restart
            // pending the device tries to sleep again at once.
            dev->dtimCount = 0;
            DevEnterSleep(dev);
        }
        return;
    }
    case 2:
        // In mode 2 waiting traffic also opens an activity watch, so the device stays awake until
        // the traffic has died down. In mode 1 the traffic flag alone keeps it awake, until a
        // beacon shows nothing waiting.
        if (mode == 2) {
            if (dev->psFlags & DEV_PS_WOKEN_CONNECTED) {
                WakeSteps(dev);
                dev->psFlags &= ~DEV_PS_WOKEN_CONNECTED;
                dev->psFlags |= DEV_PS_AWAKE_FOR_TRAFFIC | DEV_PS_ACTIVITY_WATCH;
            } else if (!dev->asleep) {
                dev->psFlags |= DEV_PS_AWAKE_FOR_TRAFFIC | DEV_PS_ACTIVITY_WATCH;
                if (!dev->issueEnabled) FwStartCommandIssue(dev);
                if (dev->pmByte) {
                    dev->pmByte = 0;
                    SendNull(dev, 0);
                }
            }
            DevStartActivityTimer(dev, kActivityPeriodMs);
        } else if (dev->psFlags & DEV_PS_WOKEN_CONNECTED) {
            dev->psFlags &= ~DEV_PS_WOKEN_CONNECTED;
            dev->psFlags |= DEV_PS_AWAKE_FOR_TRAFFIC;
        } else if (!dev->asleep) {
            dev->psFlags |= DEV_PS_AWAKE_FOR_TRAFFIC;
            if (dev->pmByte) {
                dev->pmByte = 0;
                SendNull(dev, 0);
            }
        }
        return;
    case 3:
        // Clears one flag per beacon. After a wake-up the traffic flag may therefore outlast this
        // beacon, and sleep stays barred until the next one without traffic.
        if (dev->psFlags & DEV_PS_WOKEN_CONNECTED) dev->psFlags &= ~DEV_PS_WOKEN_CONNECTED;
        else if (!dev->asleep) dev->psFlags &= ~DEV_PS_AWAKE_FOR_TRAFFIC;
        DevStartSleepCountdown(dev, kCountdownTickMs);
        return;
    // If no other flag is set, the countdown's next tick is free to look for sleep again.
    case 5: dev->psFlags &= ~DEV_PS_ACTIVITY_WATCH; return;
    case 6: dev->pmByte = 0; return;
    default: return;
    }
}

// Records what the access point is told before telling it, so that WakeSteps knows whether it has
// to be taken back. Calling DevKick directly passes by the sleep test in DevKickIfAwake.
void DevAnnouncePowerSave(DevObject* dev, uint32_t on)
{
    dev->pmByte = static_cast<uint8_t>(on != 0);
    SendNull(dev, dev->pmByte);
    // The announcement leaves now, though the device counts as asleep.
    if (dev->pmByte) DevKick(dev);
}

// Takes over the values of a received beacon and turns its traffic bit into event 2 or 3.
void DevPowerSaveParams(DevObject* dev, uint8_t timBit, uint32_t beaconIntervalTu, uint8_t dtimCount,
                        uint8_t dtimPeriod)
{
    // The defaults keep the countdown from starting at zero: an interval and a period of 0 give
    // 100 x 1.
    dev->beaconIntervalTu = beaconIntervalTu ? beaconIntervalTu : 100;
    dev->dtimCount = dtimCount;
    dev->dtimPeriod = dtimPeriod ? dtimPeriod : 1;
    // A mode change made during sleep is carried out here. The restart clears all the flags, so
    // this beacon's traffic bit is not evaluated.
    if ((dev->psFlags & DEV_PS_RESTART_PENDING) && (dev->psFlags & DEV_PS_WOKEN_CONNECTED)) {
        dev->psFlags &= ~DEV_PS_WOKEN_CONNECTED;
        WakeSteps(dev);
        DevPowerSaveRestart(dev);
        return;
    }
    DevPowerSaveEvent(dev, timBit ? 2 : 3);
}

// One call serves both timers: the count is for the activity watch and the byte for the countdown,
// which resets it itself.
void DevNoteActivity(DevObject* dev, uint32_t)
{
    ++dev->activityCount;
    dev->activityByte = 1;
}

// Refuses modes above 2 and accepts the current mode without a restart. The new mode is stored
// before the restart, because DevPowerSaveRestart reads it to decide on the activity watch.
bool DevSetPowerMode(DevObject* dev, uint32_t mode)
{
    if (mode > 2) return false;
    if (DevGetPowerMode(dev) == mode) return true;
    dev->psFlags |= DEV_PS_RESTART_PENDING;
    if (dev->layer) dev->layer->powerMode = mode;
    StopActivityTimer(dev);
    // Asleep, the restart waits for the next wake-up or beacon.
    if (!dev->asleep) DevPowerSaveRestart(dev);
    return true;
}

uint32_t DevGetPowerMode(DevObject* dev) { return dev->layer ? dev->layer->powerMode : 0; }

namespace {
struct DeviceClassEntry {
    uint16_t id;
    uint8_t deviceClass;
};
constexpr DeviceClassEntry kDeviceClasses[5] = {{0x4400, 0}, {0x4401, 1}, {0x4402, 1}, {0x4403, 1}, {0x4410, 3}};
} // namespace

// Without a bus object, as after DevStop, the class is 3 whatever the device id. An id missing
// from the table gives 5, which lies outside the range tested by the two functions below.
uint32_t DevDeviceClass(DevObject* dev)
{
    if (!dev->bus) return 3;
    for (const DeviceClassEntry& e : kDeviceClasses)
        if (e.id == dev->busDeviceId) return e.deviceClass;
    return 5;
}

// Classes 1 to 3 are in range: id 0x4402 gives 1 and passes, 0x4400 gives 0 and does not.
bool DevRateClassInRange(DevObject* dev)
{
    const uint32_t c = DevDeviceClass(dev);
    return !dev->bus || (c >= 1 && c <= 3);
}

// Adds a minimum hardware version to the class test, so version 3 fails even with a matching
// class.
bool DevIsHwRateCapable(DevObject* dev)
{
    const uint32_t c = DevDeviceClass(dev);
    return dev->hwVersion > 3 && (!dev->bus || (c >= 1 && c <= 3));
}
