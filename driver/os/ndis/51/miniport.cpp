/*
 * Connects NDIS 5.1 to the driver: it registers the miniport handlers, builds and tears down the
 * adapter with its links, OS object and role layer, and passes sends, returns, resets and halts on
 * to the layer and the device. The operating mode, read from configuration before the layer is
 * made, selects the access point (1) or the station. The adapter state steers the handlers: sends
 * are queued and hang checks made only while it is ready. Calls into the layer run under the
 * adapter's gate, because NDIS does not serialise a deserialized miniport.
 */
#include "miniport.h"

#include <cstring>
#include <new>

#include "ctl.h"
#include "device.h"
#include "hostcmd.h"

namespace {

NDIS_HANDLE g_wrapperHandle = nullptr;
WlanLayerCtor g_stationCtor = nullptr;
WlanLayerCtor g_apCtor = nullptr;

constexpr UINT kHangCheckSeconds = 8;

void NoOpShutdown(NDIS_HANDLE) {}

// The first pointer of MiniportReserved is the list link for queued packets. On indicated packets
// the same slot holds the descriptor that MpReturnPacket looks up, so a packet can't serve both
// uses at once.
PNDIS_PACKET& PacketLink(PNDIS_PACKET p) { return *reinterpret_cast<PNDIS_PACKET*>(p->MiniportReserved); }

// Gives null while the links or the layer are missing. Callers test this result and then the
// single hook, as a role may leave hooks unset.
const Dot11RoleHooks* Hooks(MpLinks* links)
{
    return links && links->layer ? links->layer->hooks : nullptr;
}

} // namespace

void WlanLayerSetConstructors(WlanLayerCtor station, WlanLayerCtor accessPoint)
{
    g_stationCtor = station;
    g_apCtor = accessPoint;
}

Dot11Common* WlanLayerCreate(DrvStatus* status, MpLinks* links)
{
    // Each mode other than 1 takes the station constructor. WlanLayerSetConstructors must have run
    // before the first adapter is initialised, or creation fails here.
    WlanLayerCtor ctor = MpGetOpMode(links) == 1 ? g_apCtor : g_stationCtor;
    if (!ctor) {
        *status = DRV_FAILURE;
        return nullptr;
    }
    Dot11Common* layer = ctor(status, links);
    // A role starts with its radio on: the radio command says so until a
    // radio switch turns it off.
    if (layer) layer->radioOn = 1;
    return layer;
}

bool StaIsModeActive(const Dot11Common* ctx) { return ctx && MpGetOpMode(ctx->links) == 0; }
bool ApIsModeActive(const Dot11Common* ctx) { return ctx && MpGetOpMode(ctx->links) == 1; }

NDIS_HANDLE MpWrapperHandle() { return g_wrapperHandle; }

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath)
{
    if (!driverObject || !registryPath) return STATUS_UNSUCCESSFUL;
    NDIS_HANDLE wrapper = nullptr;
    NdisInitializeWrapper(&wrapper, driverObject, registryPath, nullptr);
    if (!wrapper) return STATUS_UNSUCCESSFUL;
    NDIS51_MINIPORT_CHARACTERISTICS c{};
    c.MajorNdisVersion = 5;
    c.MinorNdisVersion = 1;
    c.CheckForHangHandler = MpCheckForHang;
    c.HaltHandler = MpHalt;
    c.InitializeHandler = MpInitialize;
    c.QueryInformationHandler = MpQueryInformation;
    c.ResetHandler = MpReset;
    c.SetInformationHandler = MpSetInformation;
    c.ReturnPacketHandler = MpReturnPacket;
    c.SendPacketsHandler = MpSendPackets;
    c.PnPEventNotifyHandler = MpPnPEventNotify;
    c.AdapterShutdownHandler = NoOpShutdown;
    NDIS_STATUS st = NdisMRegisterMiniport(wrapper, &c, sizeof(c));
    if (st != NDIS_STATUS_SUCCESS) {
        // The wrapper already exists when registration fails, so it has to be terminated here. The
        // global handle is set only on success and stays null otherwise.
        NdisTerminateWrapper(wrapper, nullptr);
        return st;
    }
    g_wrapperHandle = wrapper;
    CtlInitGlobals();
    return st;
}

// Once the memory is obtained, *out is set even if making the links then fails. The caller must
// therefore release a non-null adapter on an error status too.
NDIS_STATUS MpAllocateAdapter(MpAdapter** out, NDIS_HANDLE miniportHandle, NDIS_HANDLE wrapperConfig)
{
    *out = nullptr;
    void* mem = nullptr;
    if (NdisAllocateMemoryWithTag(&mem, sizeof(MpAdapter), TAG_ADAPTER) != NDIS_STATUS_SUCCESS || !mem)
        return NDIS_STATUS_RESOURCES;
    NdisZeroMemory(mem, sizeof(MpAdapter));
    // The object is constructed in place in NDIS memory, which is why MpReleaseAdapter calls the
    // destructor by hand before freeing it.
    auto* a = new (mem) MpAdapter();
    a->release = MpReleaseAdapter;
    a->state.store(MP_STATE_ALLOCATED);
    NdisAllocateSpinLock(&a->held.lock);
    NdisInitializeEvent(&a->requestGateFree);
    // Must come before MpCreateLinks, where WlanLayerCreate picks the role from this value.
    a->opMode = RegReadOpMode(wrapperConfig);
    // Makes the adapter the context that NDIS hands to each handler. With the deserialize
    // attribute NDIS may call handlers concurrently, so the driver does its own locking.
    NdisMSetAttributesEx(miniportHandle, a, kHangCheckSeconds,
                         NDIS_ATTRIBUTE_DESERIALIZE | NDIS_ATTRIBUTE_USES_SAFE_BUFFER_APIS, NdisInterfacePNPBus);
    *out = a;
    return MpCreateLinks(a, miniportHandle, wrapperConfig);
}

NDIS_STATUS MpCreateLinks(MpAdapter* a, NDIS_HANDLE miniportHandle, NDIS_HANDLE wrapperConfig)
{
    void* mem = nullptr;
    if (NdisAllocateMemoryWithTag(&mem, sizeof(MpLinks), TAG_GENERAL) != NDIS_STATUS_SUCCESS || !mem)
        return NDIS_STATUS_FAILURE;
    NdisZeroMemory(mem, sizeof(MpLinks));
    auto* links = static_cast<MpLinks*>(mem);
    links->release = MpReleaseLinks;
    links->miniport = miniportHandle;
    links->wrapperConfig = wrapperConfig;
    // Set before the layer is created, because MpGetOpMode goes through this pointer and answers
    // 0, the station, without it.
    links->adapter = a;
    a->links = links;
    DrvStatus s;
    links->os = OsCreate(&s);
    if (!links->os) {
        // MpReleaseLinks copes with partly built links: it tests the layer and the OS object
        // before destroying them, and clears the adapter's pointer.
        links->release(links);
        return NDIS_STATUS_FAILURE;
    }
    links->os->links = links;
    Dot11Common* layer = WlanLayerCreate(&s, links);
    if (!layer) {
        links->release(links);
        return NDIS_STATUS_FAILURE;
    }
    links->layer = layer;
    return NDIS_STATUS_SUCCESS;
}

void MpReleaseLinks(MpLinks* links)
{
    if (!links) return;
    // The utility hears of the halt and the control device goes first; then
    // the layer, then the OS object.
    if (links->adapter) CtlOnReleaseLinks(links);
    if (links->layer && links->layer->ops && links->layer->ops->Destroy) links->layer->ops->Destroy(links->layer);
    links->layer = nullptr;
    if (links->os) links->os->vtbl->Destroy(links->os);
    links->os = nullptr;
    // Without this, MpReleaseAdapter would find the stale pointer after a failed creation and
    // release the links a second time.
    if (links->adapter && links->adapter->links == links) links->adapter->links = nullptr;
    NdisFreeMemory(links, sizeof(MpLinks), 0);
}

void MpReleaseAdapter(MpAdapter* a)
{
    if (!a) return;
    // USB activity is stopped before the links go, since completions and timers enter the layer
    // that MpReleaseLinks destroys.
    a->usb.running.store(0);
    UsbCancelTransfers(a);
    UsbCancelTimers(a);
    UsbFreeQueuedIrps(a);
    if (a->links) a->links->release(a->links);
    NdisFreeSpinLock(&a->held.lock);
    a->~MpAdapter();
    NdisFreeMemory(a, sizeof(MpAdapter), 0);
}

NDIS_STATUS MpInitialize(NDIS_STATUS* openErrorStatus, UINT* selectedMediumIndex, NDIS_MEDIUM* mediumArray,
                         UINT mediumArraySize, NDIS_HANDLE miniportHandle, NDIS_HANDLE wrapperConfig)
{
    if (!openErrorStatus || !selectedMediumIndex || !mediumArray || mediumArraySize == 0)
        return NDIS_STATUS_FAILURE;
    *openErrorStatus = NDIS_STATUS_SUCCESS;
    UINT i = 0;
    while (i < mediumArraySize && mediumArray[i] != NdisMedium802_3) ++i;
    // The index equals the array size only when the search ran off the end, so Ethernet was not
    // offered.
    if (i == mediumArraySize) return NDIS_STATUS_UNSUPPORTED_MEDIA;
    *selectedMediumIndex = i;

    MpAdapter* a = nullptr;
    NDIS_STATUS st = MpAllocateAdapter(&a, miniportHandle, wrapperConfig);
    if (st == NDIS_STATUS_SUCCESS) {
        // From the first transfer on, USB completions and timers enter the
        // layer (the firmware download's answers first): the start runs
        // under the adapter's gate as they do, and its waits let it go.
        MpGateScope gate(a);
        a->state.store(MP_STATE_INITIALIZING);
        a->removed.store(0);
        a->connectionOwner = 0;
        st = UsbSetup(a);
        if (st == NDIS_STATUS_SUCCESS) {
            // The device is read from the links only after UsbSetup has succeeded.
            DevObject* dev = a->links->dev;
            st = dev->ops->Start(dev);
        }
        if (st == NDIS_STATUS_SUCCESS) {
            // links->adapter was set when the links were made; completions
            // already read it on other processors.
            MpLinks* links = a->links;
            a->wrapperHandle = g_wrapperHandle;
            CtlRegisterDevice(a); // without it the adapter is only unreachable from user mode
            Dot11Common* layer = links->layer;
            if (layer->ops->Start) layer->ops->Start(layer);
            FwSend0300(links->dev, layer->settings.WiFi_Mode);
            // Set after the device and the layer have started. Until then MpSendPackets fails its
            // packets and MpCheckForHang reports no hang.
            a->state.store(MP_STATE_READY);
            if (a->opMode != 1 && layer->hooks && layer->hooks->StartRadioOffTimer)
                layer->hooks->StartRadioOffTimer(layer);
        }
    }
    // The gate lives in the adapter: it is let go before a failed start
    // frees it.
    if (st != NDIS_STATUS_SUCCESS) {
        // Null only when the adapter's own memory could not be had. Otherwise the release also
        // covers a start that stopped halfway, including one whose links were never completed.
        if (a) {
            a->usb.running.store(0);
            a->release(a);
        }
        return st;
    }
    return NDIS_STATUS_SUCCESS;
}

void MpHalt(NDIS_HANDLE ctx)
{
    auto* a = static_cast<MpAdapter*>(ctx);
    if (!a) return;
    MpLinks* links = a->links;
    // An access point that was already removed by surprise skips the orderly shutdown and goes
    // straight to the release. A station goes through the whole sequence even then.
    if (links && !(a->opMode == 1 && a->removed.load())) {
        Dot11Common* layer = links->layer;
        if (layer && layer->ops->Shutdown) {
            // Each step takes the gate anew, so a timer routine waiting in MpRunLayerTimer can
            // enter and finish between the steps.
            MpGateScope gate(a);
            layer->ops->Shutdown(layer);
        }
        UsbCancelTimers(a);
        if (links->dev) {
            MpGateScope gate(a);
            DevRadioOffWait(links->dev);
        }
        a->removed.store(1);
        a->state.store(MP_STATE_HALTED);
        a->usb.running.store(0);
        {
            MpGateScope gate(a);
            // Set in the same gate hold as the layer's Halt: a timer routine that gets the gate
            // afterwards sees the flag and does not run.
            a->layerHalted.store(1);
            if (layer && layer->ops->Halt) layer->ops->Halt(layer, 1);
            MpFlushPendingSends(links);
        }
    }
    // A layer timer routine that fired meanwhile has found the layer halted
    // and leaves; the adapter goes once none is left.
    for (int i = 0; i < 1000 && InterlockedCompareExchange(&a->layerTimers, 0, 0) != 0; ++i) NdisMSleep(10);
    a->release(a);
}

NDIS_STATUS MpReset(BOOLEAN* addressingReset, NDIS_HANDLE ctx)
{
    auto* a = static_cast<MpAdapter*>(ctx);
    *addressingReset = TRUE;
    // A removed adapter can't be reset. FALSE tells NDIS that there is no addressing information
    // to restore, where TRUE makes it set the packet filter and addresses again.
    if (a->removed.load()) {
        *addressingReset = FALSE;
        return NDIS_STATUS_HARD_ERRORS;
    }
    const Dot11RoleHooks* hooks = Hooks(a->links);
    {
        MpGateScope gate(a);
        // A scan under way would lose its mark with the connection flags: the
        // station finishes the reset when the scan ends.
        if (a->opMode != 1 && hooks && hooks->DeferReset && hooks->DeferReset(a->links->layer))
            return NDIS_STATUS_PENDING;
        if (a->opMode != 1 && hooks && hooks->ClearConnectionState) hooks->ClearConnectionState(a->links->layer);
    }
    // Leaving the ready state makes MpSendPackets refuse packets while the device resets. It
    // returns to ready only on success, so after a failed reset sends stay refused.
    a->state.store(MP_STATE_ALLOCATED);
    DevObject* dev = a->links->dev;
    DrvStatus s = dev->ops->Reset(dev);
    if (s == DRV_SUCCESS) a->state.store(MP_STATE_READY);
    if (a->opMode == 1 && hooks && hooks->LogEvent) hooks->LogEvent(a->links->layer, 0x10002);
    return MpMapStatus(s);
}

void MpPnPEventNotify(NDIS_HANDLE ctx, NDIS_DEVICE_PNP_EVENT event, PVOID, ULONG)
{
    auto* a = static_cast<MpAdapter*>(ctx);
    // Only surprise removal is handled. The adapter is not freed here; that is left to MpHalt.
    if (event != NdisDevicePnPEventSurpriseRemoved) return;
    // Cancelled transfers give their buffers back to the device and their
    // sends to the layer, and pending sends complete: all of it under the
    // gate, as the completions and timers that may still run take it.
    MpGateScope gate(a);
    a->removed.store(1);
    a->state.store(MP_STATE_HALTED);
    a->usb.running.store(0);
    UsbCancelTransfers(a);
    if (a->links) MpFlushPendingSends(a->links);
}

BOOLEAN MpCheckForHang(NDIS_HANDLE ctx)
{
    auto* a = static_cast<MpAdapter*>(ctx);
    // NDIS's hang-check timer fires beside sends, requests, timers and
    // completions: the device is asked only while none of them is inside.
    MpGateScope gate(a);
    // An adapter that is starting, resetting, halted or already marked hung reports no hang, so
    // NDIS is not asked for another reset.
    if (a->state.load() != MP_STATE_READY || a->removed.load() || !a->links || !a->links->dev) return FALSE;
    DevObject* dev = a->links->dev;
    if (dev->ops->CheckForHang(dev)) {
        // TRUE makes NDIS call MpReset. The hung state keeps sends refused until that reset
        // succeeds.
        a->state.store(MP_STATE_HUNG);
        return TRUE;
    }
    return FALSE;
}

void MpSendPackets(NDIS_HANDLE ctx, PNDIS_PACKET* packets, UINT count)
{
    auto* a = static_cast<MpAdapter*>(ctx);
    MpGateScope gate(a);
    // This status stands when the adapter is not ready, has no links, lacks a queue hook, or is a
    // station without a link. An access point needs no link to queue.
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    bool pass = false;
    if (a->state.load() == MP_STATE_READY && a->links) {
        const Dot11RoleHooks* hooks = Hooks(a->links);
        if (a->removed.load()) status = NDIS_STATUS_NOT_ACCEPTED;
        else pass = hooks && hooks->QueuePacket && (a->opMode == 1 || (hooks->IsLinkUp && hooks->IsLinkUp(a->links->layer)));
    }
    if (pass) {
        Dot11Common* layer = a->links->layer;
        for (UINT i = 0; i < count; ++i) {
            // Written before the packet is handed over, so that it can't overwrite a final status
            // once the layer owns the packet.
            NDIS_SET_PACKET_STATUS(packets[i], NDIS_STATUS_PENDING);
            layer->hooks->QueuePacket(layer, packets[i]);
        }
        // One kick after the whole batch is queued, not one per packet.
        DevKick(a->links->dev);
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        NDIS_SET_PACKET_STATUS(packets[i], status);
        // Refused packets are completed at once, as NDIS expects each packet back from a
        // deserialized miniport.
        NdisMSendComplete(a->links ? a->links->miniport : nullptr, packets[i], status);
    }
}

void MpReturnPacket(NDIS_HANDLE ctx, PNDIS_PACKET packet)
{
    auto* a = static_cast<MpAdapter*>(ctx);
    MpGateScope gate(a);
    NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_SUCCESS);
    // Read before the packet is freed, because the descriptor pointer lives inside it. A null slot
    // means there is no descriptor to give back, and the packet is left as it is.
    auto* desc = *reinterpret_cast<OsTxDesc**>(packet->MiniportReserved);
    if (!desc || !a->links) return;
    *reinterpret_cast<OsTxDesc**>(packet->MiniportReserved) = nullptr;
    OsObject* os = a->links->os;
    PNDIS_BUFFER buffer = nullptr;
    // The buffer is taken off and freed first, as NdisReinitializePacket clears the packet's chain
    // and would lose it.
    NdisUnchainBufferAtFront(packet, &buffer);
    if (buffer) NdisFreeBuffer(buffer);
    NdisReinitializePacket(packet);
    os->vtbl->FreePacket(os, packet);
    // Returns arrive from any processor at once: the count is interlocked so
    // that exactly one of them releases the descriptor.
    if (InterlockedDecrement(&desc->outstanding) == 0) {
        // One descriptor can stand behind several packets: with a count of 3, the first two
        // returns only lower it and the third gets here. A descriptor with its own release routine
        // uses that; others go back to the device as receive buffers.
        if (desc->release) desc->release(a->links, desc);
        else if (a->links->dev) DevReturnRxBuffer(a->links->dev, desc);
    }
}

uint32_t MpIsStopped(MpAdapter* a)
{
    if (!a || !a->links || a->removed.load()) return 1;
    // Turns whatever non-zero stop value is stored into 1. An adapter with links but no device
    // counts as not stopped, while one without links was reported as stopped above.
    return a->links->dev && a->links->dev->stopValue.load() ? 1 : 0;
}

void MpSetStopped(MpAdapter* a, uint32_t value)
{
    if (a && a->links && a->links->dev) a->links->dev->stopValue.store(value);
}

const char* MpGetDescription(MpLinks* links, uint32_t* size)
{
    if (!links || !links->adapter) return nullptr;
    *size = sizeof(links->adapter->description);
    return links->adapter->description;
}

uint32_t MpGetOpMode(MpLinks* links) { return links && links->adapter ? links->adapter->opMode : 0; }

// Missing links or a missing adapter count as removed, so callers need no null check of their own.
bool MpIsRemoved(MpLinks* links) { return !links || !links->adapter || links->adapter->removed.load() != 0; }

// A station keeps its pending sends in the layer and flushes them through a hook. The access
// point's wait on the adapter's held list, which is emptied here. The links must have an adapter.
void MpFlushPendingSends(MpLinks* links)
{
    MpAdapter* a = links->adapter;
    if (a->opMode != 1) {
        const Dot11RoleHooks* hooks = Hooks(links);
        if (hooks && hooks->FlushPendingSends) hooks->FlushPendingSends(links->layer);
        return;
    }
    for (;;) {
        NdisAcquireSpinLock(&a->held.lock);
        PNDIS_PACKET p = a->held.head;
        if (p) {
            a->held.head = PacketLink(p);
            if (!a->held.head) a->held.tail = nullptr;
            --a->held.count;
        }
        // The lock is dropped before the completion, since NDIS may call MpSendPackets again from
        // inside NdisMSendComplete. Each round takes one packet, so the list stays consistent in
        // between.
        NdisReleaseSpinLock(&a->held.lock);
        if (!p) break;
        PacketLink(p) = nullptr;
        NDIS_SET_PACKET_STATUS(p, NDIS_STATUS_SUCCESS);
        NdisMSendComplete(links->miniport, p, NDIS_STATUS_SUCCESS);
    }
}

uint32_t MpCountPendingSends(MpLinks* links)
{
    MpAdapter* a = links->adapter;
    if (a->opMode != 1) {
        const Dot11RoleHooks* hooks = Hooks(links);
        return hooks && hooks->CountPendingSends ? hooks->CountPendingSends(links->layer) : 0;
    }
    return a->held.count;
}

// Gathers the first n bytes over the packet's buffer chain: for n = 14 and buffers of 10 and 20
// bytes it takes 10 and then 4. A packet shorter than n fails, with the destination partly
// written.
DrvStatus MpPacketCopyBytes(PNDIS_PACKET packet, uint8_t* destination, uint32_t n)
{
    if (!packet) return DRV_FAILURE;
    PNDIS_BUFFER buffer = nullptr;
    UINT total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, &buffer, &total);
    uint32_t got = 0;
    for (; buffer && got < n; NdisGetNextBuffer(buffer, &buffer)) {
        PVOID va = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(buffer, &va, &length, NormalPagePriority);
        // The safe query gives a null address when the buffer can't be mapped, for example when
        // memory is short.
        if (!va) return DRV_FAILURE;
        const uint32_t take = length < n - got ? length : n - got;
        std::memcpy(destination + got, va, take);
        got += take;
    }
    return got == n ? DRV_SUCCESS : DRV_FAILURE;
}

void MpPacketCopyEthHeader(PNDIS_PACKET packet, uint8_t destination[14])
{
    // The result is dropped, so the packet must be known to hold at least 14 bytes.
    MpPacketCopyBytes(packet, destination, 14);
}

uint32_t MpPacketIsGroupAddressed(PNDIS_PACKET packet)
{
    uint8_t first = 0;
    // Bit 0 of the first destination byte marks a group address: set in 0xFF (broadcast) and 0x01,
    // clear in 0x00. An unreadable packet counts as not group addressed.
    return MpPacketCopyBytes(packet, &first, 1) == DRV_SUCCESS && (first & 1) ? 1 : 0;
}

uint32_t MpPacketLength(PNDIS_PACKET packet)
{
    if (!packet) return 0;
    UINT total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, nullptr, &total);
    return total;
}

DrvStatus MpReturnOwnPacket(PNDIS_PACKET packet, MpLinks* links)
{
    if (!packet || !links || !links->dev) return DRV_FAILURE;
    const uint32_t wrapper = DrvGet32(packet->WrapperReserved);
    // The upper 24 bits tell the driver's own packets from others. The low byte carries a separate
    // value that survives when the mark is stripped below.
    if ((wrapper & 0xFFFFFF00u) != OS_OWN_PACKET_MARK) return DRV_FAILURE;
    DevObject* dev = links->dev;
    OsObject* os = links->os;
    // The two status bytes lie just behind the link pointer. They are passed on before the packet
    // joins the device's list, from where it could be taken again.
    CtlPostEvent(links, CtlEvtTxStatus, packet->MiniportReserved + sizeof(PVOID), 2);
    DrvPut32(packet->WrapperReserved, wrapper & 0xFF);
    // The packet becomes the tail, so its link has to be null before it is appended.
    PacketLink(packet) = nullptr;
    os->vtbl->AcquireSpinLock(os, &dev->ownLock);
    if (dev->ownTail) PacketLink(dev->ownTail) = packet;
    else dev->ownHead = packet;
    dev->ownTail = packet;
    ++dev->ownCount;
    os->vtbl->ReleaseSpinLock(os, &dev->ownLock);
    return DRV_SUCCESS;
}
