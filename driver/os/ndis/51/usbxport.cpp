/*
 * Moves records between the driver and the device's two bulk pipes, with at most four transfers in
 * flight each way. UsbSetup selects the configuration, builds the timers, lists and IRPs, and sets
 * running last. Outbound, UsbQueueOut feeds UsbPumpOut, and the completion puts the ring element
 * back, re-arms the pump and reports the record. Inbound, UsbSubmitIn posts empty buffers, whose
 * completions queue them for UsbProcessIn to sort by their first four bytes. At halt the timers
 * and transfers must be cancelled before UsbFreeQueuedIrps, which resets the stage those routines
 * test.
 */
#include "usbxport.h"

#include "device.h"
#include "fwdownload.h"
#include "miniport.h"

namespace {

constexpr uint32_t kFirstDescriptorRead = 137;
constexpr uint32_t kMaxDescriptor = 4096;
// Bounds the interface list, whose size is computed from a count the device supplies.
constexpr uint32_t kMaxInterfaces = 32;
// Bounds in the interrupt time's 100 ns units.
constexpr ULONGLONG kSyncBound = 50'000'000;   // synchronous set-up requests: 5 s
constexpr ULONGLONG kCancelBound = 50'000'000; // transfers cancelled at halt: 5 s

// Answers null until the links and their device exist, so callers test the result before using it.
DevObject* Dev(MpAdapter* a) { return a->links ? a->links->dev : nullptr; }

// --- single runners ---
bool RunnerEnter(UsbRunner& r)
{
    // Entry and exit decide under the same lock. A caller that finds the runner busy either sets
    // again before the runner's last check, which sends it round once more, or comes after running
    // was cleared and becomes the runner itself.
    KIRQL old;
    KeAcquireSpinLock(&r.lock, &old);
    bool enter = !r.running;
    if (enter) {
        r.running = true;
        // Cleared on entry because the new runner is about to look at all the work there is; only
        // requests arriving from here on call for another round.
        r.again = false;
    } else {
        r.again = true;
    }
    KeReleaseSpinLock(&r.lock, old);
    return enter;
}

// Answers true when the runner may stop; false when work arrived while it
// ran and it must go round once more.
bool RunnerLeave(UsbRunner& r)
{
    KIRQL old;
    KeAcquireSpinLock(&r.lock, &old);
    bool stop = !r.again;
    if (stop) r.running = false;
    else r.again = false;
    KeReleaseSpinLock(&r.lock, old);
    return stop;
}

void InitRunner(UsbRunner& r)
{
    KeInitializeSpinLock(&r.lock);
    r.running = r.again = false;
}

// --- timers ---
void ArmTimer(UsbTimer& t, uint32_t ms)
{
    // A timer already armed keeps its due time: a request for 0 ms made while a 1 ms wait is
    // pending changes nothing. Many completions in a row therefore lead to one timer run.
    KIRQL old;
    KeAcquireSpinLock(&t.lock, &old);
    if (!t.armed) {
        t.armed = true;
        NdisMSetTimer(&t.timer, ms);
    }
    KeReleaseSpinLock(&t.lock, old);
}

// Counts a timer routine as running until it returns (see UsbCancelTimers).
class TimerRoutineScope {
public:
    explicit TimerRoutineScope(MpAdapter* a) : a_(a) { InterlockedIncrement(&a_->usb.timerRoutines); }
    ~TimerRoutineScope() { InterlockedDecrement(&a_->usb.timerRoutines); }
    TimerRoutineScope(const TimerRoutineScope&) = delete;
    TimerRoutineScope& operator=(const TimerRoutineScope&) = delete;

private:
    MpAdapter* a_;
};

// Gives up when the transport is stopped, leaving armed set, so that ArmTimer does nothing more
// until CancelTimer clears the flag. Otherwise the flag is cleared before the caller does its
// work, because that work may need to arm the same timer again.
bool TimerFired(MpAdapter* a, UsbTimer& t)
{
    if (!a->usb.running.load()) return false;
    KIRQL old;
    KeAcquireSpinLock(&t.lock, &old);
    t.armed = false;
    KeReleaseSpinLock(&t.lock, old);
    return true;
}

void InSubmitTimer(PVOID, PVOID ctx, PVOID, PVOID)
{
    auto* a = static_cast<MpAdapter*>(ctx);
    TimerRoutineScope running(a);
    if (TimerFired(a, a->usb.inSubmitTimer)) UsbSubmitIn(a);
}
void InProcessTimer(PVOID, PVOID ctx, PVOID, PVOID)
{
    auto* a = static_cast<MpAdapter*>(ctx);
    TimerRoutineScope running(a);
    // Declared after the routine count, so it is destroyed first: the gate is released before
    // UsbCancelTimers can see this routine as gone.
    MpGateScope gate(a);
    if (TimerFired(a, a->usb.inProcessTimer)) UsbProcessIn(a);
}
void OutPumpTimer(PVOID, PVOID ctx, PVOID, PVOID)
{
    auto* a = static_cast<MpAdapter*>(ctx);
    TimerRoutineScope running(a);
    MpGateScope gate(a);
    if (TimerFired(a, a->usb.outPumpTimer)) UsbPumpOut(a);
}

void InitTimer(MpAdapter* a, UsbTimer& t, NDIS_HANDLE miniport, PNDIS_TIMER_FUNCTION fn)
{
    KeInitializeSpinLock(&t.lock);
    t.armed = false;
    NdisMInitializeTimer(&t.timer, miniport, fn, a);
}

// The flag is cleared whether or not the timer was still pending, since a cancelled timer will not
// run the routine that normally clears it.
void CancelTimer(UsbTimer& t)
{
    BOOLEAN cancelled;
    NdisMCancelTimer(&t.timer, &cancelled);
    KIRQL old;
    KeAcquireSpinLock(&t.lock, &old);
    t.armed = false;
    KeReleaseSpinLock(&t.lock, old);
}

// --- error accounting shared by both directions ---
void CountCompletion(MpAdapter* a, volatile LONG* failures, NTSTATUS status, bool& failed)
{
    // The two tests differ for warning statuses: those set failed, so the data is not used, yet
    // they take the else branch and reset the count. Only error statuses add to it.
    failed = !NT_SUCCESS(status);
    if (NT_ERROR(status)) {
        // Four errors with no other completion between them in the same direction stop the whole
        // transport. Three errors followed by a success start again from 0.
        if (InterlockedIncrement(failures) >= 4) {
            a->removed.store(1);
            a->state.store(MP_STATE_HALTED);
            a->usb.running.store(0);
        }
    } else {
        InterlockedExchange(failures, 0);
    }
}

// --- synchronous requests during set-up ---
struct SyncContext {
    KEVENT done;
};

NTSTATUS SyncComplete(DEVICE_OBJECT*, IRP*, PVOID ctx)
{
    KeSetEvent(&static_cast<SyncContext*>(ctx)->done, IO_NO_INCREMENT, FALSE);
    // Stops the I/O manager from completing the IRP any further, so that it stays with SendSync's
    // caller, who reuses or frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends a URB and waits for it: 10 us sleeps with the kept control request,
// 100 us stalls with a request of its own. Bounded: a request the bus does
// not complete is cancelled, and its completion then awaited.
NTSTATUS SendSync(MpAdapter* a, IRP* irp, URB* urb, bool sleep)
{
    SyncContext ctx;
    KeInitializeEvent(&ctx.done, NotificationEvent, FALSE);
    // Resets the IRP so that the kept control request can be sent more than once; this has to come
    // before the stack location is filled in.
    IoReuseIrp(irp, STATUS_PENDING);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Argument1 = urb;
    IoSetCompletionRoutine(irp, SyncComplete, &ctx, TRUE, TRUE, TRUE);
    IoCallDriver(a->usb.lower, irp);
    const ULONGLONG deadline = KeQueryInterruptTime() + kSyncBound;
    bool cancelled = false;
    // The event lives on this stack frame, and in a descriptor read the URB lives on the caller's.
    // The loop therefore goes on after the cancel until the completion has run; leaving earlier
    // would let the bus write into a dead frame.
    while (!KeReadStateEvent(&ctx.done)) {
        if (!cancelled && KeQueryInterruptTime() >= deadline) {
            IoCancelIrp(irp);
            cancelled = true;
        }
        if (sleep) MpGateSleep(10);
        else MpGateStall(100);
    }
    // After a time-out the answer is STATUS_CANCELLED even if the request managed to succeed while
    // it was being cancelled, so callers treat it as failed.
    return cancelled ? STATUS_CANCELLED : irp->IoStatus.Status;
}

// Reads the configuration descriptor into `*out` (pool memory) and answers
// its usable length, or 0.
uint32_t ReadConfigDescriptor(MpAdapter* a, USB_CONFIGURATION_DESCRIPTOR** out, NDIS_STATUS* status)
{
    *out = nullptr;
    *status = NDIS_STATUS_ADAPTER_NOT_FOUND;
    uint32_t size = kFirstDescriptorRead;
    // A descriptor of 200 bytes fails to fit the first buffer of 137, which is freed, and the
    // second pass reads with 200. If the device then reports 250, the loop ends and the answer is
    // 0.
    for (int attempt = 0; attempt < 2; ++attempt) {
        void* buf = nullptr;
        if (NdisAllocateMemoryWithTag(&buf, size, TAG_GENERAL) != NDIS_STATUS_SUCCESS || !buf) {
            *status = NDIS_STATUS_RESOURCES;
            return 0;
        }
        NdisZeroMemory(buf, size);
        // One stack location more than the lower device asks for.
        IRP* irp = IoAllocateIrp(static_cast<char>(a->usb.lower->StackSize + 1), FALSE);
        if (!irp) {
            NdisFreeMemory(buf, size, 0);
            *status = NDIS_STATUS_RESOURCES;
            return 0;
        }
        URB urb;
        UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                     0, 0, buf, nullptr, size, nullptr);
        NTSTATUS st = SendSync(a, irp, &urb, false);
        IoFreeIrp(irp);
        uint32_t got = urb.UrbControlDescriptorRequest.TransferBufferLength;
        auto* cfg = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(buf);
        // The length is what the bus wrote back into the URB. The header fields may only be
        // trusted for a decision once at least a whole header has arrived, so the checks on the
        // length stand before those on the fields.
        if (!NT_SUCCESS(st) || got < sizeof(USB_CONFIGURATION_DESCRIPTOR) || got > size ||
            cfg->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
            cfg->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
            NdisFreeMemory(buf, size, 0);
            return 0;
        }
        if (cfg->wTotalLength <= size) {
            // Walk only what arrived.
            if (cfg->wTotalLength > got) cfg->wTotalLength = static_cast<USHORT>(got);
            *out = cfg;
            *status = NDIS_STATUS_SUCCESS;
            // This is the size of the allocation, which the caller needs for NdisFreeMemory; the
            // length that may be walked is in wTotalLength. With 137 allocated and 60 received,
            // the answer is 137 and wTotalLength is at most 60.
            return size;
        }
        // Longer than the buffer: read once more with the whole length. A
        // device that grows it again, or past any sensible size, is refused.
        uint32_t total = cfg->wTotalLength;
        NdisFreeMemory(buf, size, 0);
        if (total > kMaxDescriptor) return 0;
        size = total;
    }
    return 0;
}

// Counts a completion routine as running for as long as it runs, so that
// cancelling the transfers at halt waits for it to leave the adapter alone.
class CompletionScope {
public:
    explicit CompletionScope(MpAdapter* a) : a_(a) { InterlockedIncrement(&a_->usb.completing); }
    ~CompletionScope() { InterlockedDecrement(&a_->usb.completing); }
    CompletionScope(const CompletionScope&) = delete;
    CompletionScope& operator=(const CompletionScope&) = delete;

private:
    MpAdapter* a_;
};

// Runs when the bus is done with an out element. Unless a cancel has claimed the element, it
// recycles it, wakes the pump if there is work, lets the upper layer send again and hands the
// record back to the device object.
NTSTATUS UsbOutComplete(DEVICE_OBJECT*, IRP* irp, PVOID ctx)
{
    auto* e = static_cast<UsbTransferElement*>(ctx);
    MpAdapter* a = e->adapter;
    CompletionScope running(a);
    bool failed;
    CountCompletion(a, &a->usb.outFailures, irp->IoStatus.Status, failed);
    // CANCELLING means CancelElement is between its two exchanges and will find IDLE at the
    // second. UsbCancelTransfers then puts the element back and reports the record, so doing it
    // here too would link the element twice.
    if (InterlockedExchange(&e->state, USB_ELEM_IDLE) == USB_ELEM_CANCELLING) return STATUS_MORE_PROCESSING_REQUIRED;
    // The record is taken out of the element before the element goes on the free list, since the
    // pump may reuse it from that moment.
    UsbOutRecord* record = e->out;
    e->out = nullptr;
    ExInterlockedInsertTailList(&a->usb.outFree, &e->link, &a->usb.outFreeLock);
    // Comes after the insertion, so that a pump that sees the lower count also finds the element
    // on the free list.
    LONG inFlight = InterlockedDecrement(&a->usb.outInFlight);
    // Work still queued is picked up whatever the role: the pump never waits
    // for another submission to notice it.
    KIRQL old;
    KeAcquireSpinLock(&a->usb.queueLock, &old);
    bool queued = !IsListEmpty(&a->usb.commandQueue) || !IsListEmpty(&a->usb.dataQueue);
    KeReleaseSpinLock(&a->usb.queueLock, old);
    if ((queued || inFlight > 2) && a->usb.running.load()) ArmTimer(a->usb.outPumpTimer, 0);
    MpGateScope gate(a);
    // Mirrors UsbIsOutBusy, which reports busy from two transfers up: the drop from 2 to 1 is
    // where sending may resume.
    if (inFlight < 2 && a->links && a->links->layer && a->links->layer->hooks &&
        a->links->layer->hooks->ResumeTx)
        a->links->layer->hooks->ResumeTx(a->links->layer);
    DevObject* dev = Dev(a);
    // Download records are not reported to the device object; command and data records are.
    if (record && record->kind != USB_OUT_DOWNLOAD && dev) dev->ops->TransferDone(dev, record);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS UsbInComplete(DEVICE_OBJECT*, IRP* irp, PVOID ctx)
{
    auto* e = static_cast<UsbTransferElement*>(ctx);
    MpAdapter* a = e->adapter;
    CompletionScope running(a);
    bool failed;
    CountCompletion(a, &a->usb.inFailures, irp->IoStatus.Status, failed);
    // As for out transfers, an element being cancelled is left alone, with its buffer still in
    // e->in for UsbCancelTransfers to return.
    if (InterlockedExchange(&e->state, USB_ELEM_IDLE) == USB_ELEM_CANCELLING) return STATUS_MORE_PROCESSING_REQUIRED;
    DevRxRecord* rec = e->in;
    e->in = nullptr;
    // Read before the element is put back, because the next submission clears the URB. A failed
    // transfer counts as empty, and a length above the buffer's 8192 bytes is cut to it.
    rec->received = failed ? 0 : e->urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    if (rec->received > USB_IN_LENGTH) rec->received = USB_IN_LENGTH;
    ExInterlockedInsertTailList(&a->usb.inFree, &e->link, &a->usb.inFreeLock);
    InterlockedDecrement(&a->usb.inInFlight);
    // Overwrites whatever an earlier transfer left in the first word, so that UsbProcessIn finds
    // neither a download answer nor a known tag and simply returns the buffer.
    if (failed) DrvPut32(rec->buffer, 0xFFFFFFFF);
    ExInterlockedInsertTailList(&a->usb.completedIn, &rec->link, &a->usb.completedInLock);
    if (a->usb.running.load()) {
        ArmTimer(a->usb.inSubmitTimer, 0);
        ArmTimer(a->usb.inProcessTimer, 0);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void SubmitElement(MpAdapter* a, UsbTransferElement* e, USBD_PIPE_HANDLE pipe, ULONG flags, void* buffer,
                   uint32_t length, PIO_COMPLETION_ROUTINE done, volatile LONG* inFlight)
{
    auto& b = e->urb.UrbBulkOrInterruptTransfer;
    // The URB is rebuilt for each transfer, since the bus writes results such as the actual length
    // into it.
    std::memset(&e->urb, 0, sizeof(e->urb));
    b.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    b.Hdr.Length = sizeof(URB_BULK_OR_INTERRUPT_TRANSFER);
    b.PipeHandle = pipe;
    b.TransferFlags = flags;
    b.TransferBuffer = buffer;
    b.TransferBufferLength = length;
    IoReuseIrp(e->irp, STATUS_SUCCESS);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(e->irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Argument1 = &e->urb;
    IoSetCompletionRoutine(e->irp, done, e, TRUE, TRUE, TRUE);
    // State and count are set before the call because the completion can run before IoCallDriver
    // returns. It must find SUBMITTED to replace and a count that already includes this transfer.
    // The result of the call is not needed: failure also arrives through the completion.
    InterlockedExchange(&e->state, USB_ELEM_SUBMITTED);
    InterlockedIncrement(inFlight);
    IoCallDriver(a->usb.lower, e->irp);
}

// Cancels an element the bus holds. Answers true when its completion has
// run and left the element to the caller to put back; false when there was
// nothing to cancel or the completion, still to come, puts it back itself.
bool CancelElement(UsbTransferElement& e)
{
    if (!e.irp) return false;
    // The state exchange settles who cleans up. If the completion runs between here and the second
    // exchange, it sees CANCELLING, leaves IDLE behind and the caller puts the element back. If it
    // runs later, it sees CANCELLED and does its full work itself.
    LONG was = InterlockedExchange(&e.state, USB_ELEM_CANCELLING);
    if (was != USB_ELEM_SUBMITTED) {
        InterlockedExchange(&e.state, was);
        return false;
    }
    IoCancelIrp(e.irp);
    if (InterlockedExchange(&e.state, USB_ELEM_CANCELLED) != USB_ELEM_IDLE) return false;
    // The second exchange overwrote the completion's IDLE with CANCELLED, so it is restored before
    // the element goes back to its list.
    InterlockedExchange(&e.state, USB_ELEM_IDLE);
    return true;
}

} // namespace

void UsbArmInSubmit(MpAdapter* a, uint32_t ms) { ArmTimer(a->usb.inSubmitTimer, ms); }

NDIS_STATUS UsbSelectConfiguration(MpAdapter* a)
{
    UsbBlock& u = a->usb;
    // Kept in the block rather than freed here, on failure too; UsbFreeQueuedIrps releases it
    // whatever stage set-up reached.
    u.controlIrp = IoAllocateIrp(static_cast<char>(u.lower->StackSize + 1), FALSE);
    if (!u.controlIrp) return NDIS_STATUS_SOFT_ERRORS;

    USB_CONFIGURATION_DESCRIPTOR* cfg = nullptr;
    NDIS_STATUS status;
    uint32_t cfgSize = ReadConfigDescriptor(a, &cfg, &status);
    if (!cfgSize) return status;

    uint32_t count = cfg->bNumInterfaces;
    if (count == 0 || count > kMaxInterfaces) {
        NdisFreeMemory(cfg, cfgSize, 0);
        return NDIS_STATUS_ADAPTER_NOT_FOUND;
    }
    // The extra entry stays zeroed and ends the list. With three interfaces there are four
    // entries; if number 1 is not found, the other two fill entries 0 and 1 and the rest stay
    // null.
    uint32_t listSize = (count + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY);
    void* listMem = nullptr;
    if (NdisAllocateMemoryWithTag(&listMem, listSize, TAG_GENERAL) != NDIS_STATUS_SUCCESS || !listMem) {
        NdisFreeMemory(cfg, cfgSize, 0);
        return NDIS_STATUS_RESOURCES;
    }
    NdisZeroMemory(listMem, listSize);
    auto* list = static_cast<USBD_INTERFACE_LIST_ENTRY*>(listMem);
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto* d = USBD_ParseConfigurationDescriptorEx(cfg, cfg, static_cast<LONG>(i), -1, -1, -1, -1);
        if (d) list[n++].InterfaceDescriptor = d;
    }
    if (n == 0) {
        NdisFreeMemory(list, listSize, 0);
        NdisFreeMemory(cfg, cfgSize, 0);
        return NDIS_STATUS_ADAPTER_NOT_FOUND;
    }
    URB* urb = USBD_CreateConfigurationRequestEx(cfg, list);
    NDIS_STATUS result = NDIS_STATUS_HARD_ERRORS;
    if (urb) {
        NTSTATUS st = SendSync(a, u.controlIrp, urb, true);
        result = NDIS_STATUS_ADAPTER_NOT_FOUND;
        if (NT_SUCCESS(st)) {
            // Only the pipes of the first listed interface are looked at. If it has several bulk
            // pipes in one direction, the last one is used.
            USBD_INTERFACE_INFORMATION* info = list[0].Interface;
            u.inPipe = u.outPipe = nullptr;
            u.outMaxPacket = 0;
            for (ULONG p = 0; p < info->NumberOfPipes; ++p) {
                const USBD_PIPE_INFORMATION& pipe = info->Pipes[p];
                if (pipe.PipeType != UsbdPipeTypeBulk) continue;
                // Bit 7 of an endpoint address gives the direction: 0x81 is an in endpoint, 0x02
                // an out endpoint.
                if (pipe.EndpointAddress & 0x80) {
                    u.inPipe = pipe.PipeHandle;
                } else {
                    u.outPipe = pipe.PipeHandle;
                    u.outMaxPacket = pipe.MaximumPacketSize;
                }
            }
            // Both pipes are needed, and the out pipe's packet size is a
            // divisor of every out transfer.
            if (u.inPipe && u.outPipe && u.outMaxPacket != 0) result = NDIS_STATUS_SUCCESS;
        }
        ExFreePool(urb);
    }
    // The list goes only after the request is done, as its entries point into the descriptor and
    // lead to the interface information read above.
    NdisFreeMemory(list, listSize, 0);
    NdisFreeMemory(cfg, cfgSize, 0);
    return result;
}

// Failure leaves what was already built in place. The stage tells the cancel and free routines how
// much of it exists, so each value is set only once what it stands for is ready.
NDIS_STATUS UsbSetup(MpAdapter* a)
{
    UsbBlock& u = a->usb;
    USBD_VERSION_INFORMATION v{};
    USBD_GetUSBDIVersion(&v);
    if (v.USBDI_Version < 0x101 || v.Supported_USB_Version < 0x100) return NDIS_STATUS_NOT_SUPPORTED;
    NDIS_HANDLE miniport = a->links->miniport;
    NdisMGetDeviceProperty(miniport, nullptr, nullptr, &u.lower, nullptr, nullptr);
    if (!u.lower) return NDIS_STATUS_ADAPTER_NOT_FOUND;

    NDIS_STATUS s = UsbSelectConfiguration(a);
    if (s != NDIS_STATUS_SUCCESS) return s;
    u.stage = 1;

    InitTimer(a, u.inSubmitTimer, miniport, InSubmitTimer);
    InitTimer(a, u.inProcessTimer, miniport, InProcessTimer);
    InitTimer(a, u.outPumpTimer, miniport, OutPumpTimer);
    InitializeListHead(&u.commandQueue);
    InitializeListHead(&u.dataQueue);
    KeInitializeSpinLock(&u.queueLock);
    InitializeListHead(&u.completedIn);
    KeInitializeSpinLock(&u.completedInLock);
    InitializeListHead(&u.outFree);
    KeInitializeSpinLock(&u.outFreeLock);
    InitRunner(u.pump);
    u.stage = 2;

    for (auto& e : u.outRing) {
        e.adapter = a;
        e.irp = IoAllocateIrp(static_cast<char>(u.lower->StackSize + 1), FALSE);
        if (!e.irp) return NDIS_STATUS_RESOURCES;
        e.state = USB_ELEM_IDLE;
        InsertTailList(&u.outFree, &e.link);
        // Set from the first element on, not after the loop: if the second IRP cannot be
        // allocated, the first must still be found and freed.
        u.stage = 3;
    }

    InitializeListHead(&u.inFree);
    KeInitializeSpinLock(&u.inFreeLock);
    InitRunner(u.submitter);
    InitRunner(u.processor);
    u.stage = 4;

    for (auto& e : u.inRing) {
        e.adapter = a;
        e.irp = IoAllocateIrp(static_cast<char>(u.lower->StackSize + 1), FALSE);
        if (!e.irp) return NDIS_STATUS_RESOURCES;
        e.state = USB_ELEM_IDLE;
        InsertTailList(&u.inFree, &e.link);
        u.stage = 5;
    }
    // Last, because the timer routines and UsbQueueOut act only once this is set, and by then both
    // rings and their locks are ready.
    u.running.store(1);
    return NDIS_STATUS_SUCCESS;
}

void UsbQueueOut(MpAdapter* a, UsbOutRecord* record)
{
    // Download records share the data queue, so a waiting command overtakes them as well. A record
    // queued while running is 0 stays queued until a later pump. It belongs to the transport until
    // its completion.
    LIST_ENTRY* queue = record->kind == USB_OUT_COMMAND ? &a->usb.commandQueue : &a->usb.dataQueue;
    ExInterlockedInsertTailList(queue, &record->link, &a->usb.queueLock);
    if (a->usb.running.load()) UsbPumpOut(a);
}

void UsbPumpOut(MpAdapter* a)
{
    UsbBlock& u = a->usb;
    // If another caller is pumping, it has now been told to go round again and will pick up the
    // new record, so returning loses nothing.
    if (!RunnerEnter(u.pump)) return;
    do {
        while (InterlockedRead(&u.outInFlight) < static_cast<LONG>(USB_RING_SIZE)) {
            KIRQL old;
            KeAcquireSpinLock(&u.queueLock, &old);
            LIST_ENTRY* entry = nullptr;
            if (!IsListEmpty(&u.commandQueue)) entry = RemoveHeadList(&u.commandQueue);
            else if (!IsListEmpty(&u.dataQueue)) entry = RemoveHeadList(&u.dataQueue);
            KeReleaseSpinLock(&u.queueLock, old);
            if (!entry) break;
            auto* record = CONTAINING_RECORD(entry, UsbOutRecord, link);
            LIST_ENTRY* el = ExInterlockedRemoveHeadList(&u.outFree, &u.outFreeLock);
            if (!el) {
                LIST_ENTRY* queue = record->kind == USB_OUT_COMMAND ? &u.commandQueue : &u.dataQueue;
                KeAcquireSpinLock(&u.queueLock, &old);
                // Back to the head, not the tail, so that the record keeps its place before those
                // queued after it.
                InsertHeadList(queue, &record->link);
                KeReleaseSpinLock(&u.queueLock, old);
                break;
            }
            auto* e = CONTAINING_RECORD(el, UsbTransferElement, link);
            uint32_t length = record->length;
            // No transfer may end on a packet boundary: one byte more goes,
            // a zeroed one rather than stale buffer content.
            if (length % u.outMaxPacket == 0 && length < record->capacity) {
                // With 512-byte packets a record of 1024 bytes goes out as 1025, and an empty one
                // as a single zero byte. Only the local length grows; record->length stays as the
                // sender set it. A buffer filled to its capacity has no room and is sent
                // unchanged.
                record->buffer[length] = 0;
                ++length;
            }
            e->out = record;
            SubmitElement(a, e, u.outPipe, USBD_TRANSFER_DIRECTION_OUT, record->buffer, length, UsbOutComplete,
                          &u.outInFlight);
        }
    } while (!RunnerLeave(u.pump));
}

void UsbSubmitIn(MpAdapter* a)
{
    UsbBlock& u = a->usb;
    DevObject* dev = Dev(a);
    if (!dev || !RunnerEnter(u.submitter)) return;
    do {
        while (InterlockedRead(&u.inInFlight) < static_cast<LONG>(USB_RING_SIZE)) {
            // Checked for each buffer, because repeated errors in a completion can set it while
            // this loop is still submitting.
            if (a->removed.load()) break;
            DevRxRecord* rec = dev->ops->RxBufferPop(dev);
            if (!rec) {
                // No completion may be due to restart the submitter when buffers run out, so it
                // tries again after 1 ms.
                if (u.running.load()) ArmTimer(u.inSubmitTimer, 1);
                break;
            }
            LIST_ENTRY* el = ExInterlockedRemoveHeadList(&u.inFree, &u.inFreeLock);
            if (!el) {
                // The buffer was taken before an element was found for it, so it has to be given
                // back.
                dev->ops->RxBufferPush(dev, rec);
                break;
            }
            InterlockedExchange(&rec->outstanding, 1);
            auto* e = CONTAINING_RECORD(el, UsbTransferElement, link);
            e->in = rec;
            SubmitElement(a, e, u.inPipe, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, rec->buffer,
                          USB_IN_LENGTH, UsbInComplete, &u.inInFlight);
        }
    } while (!RunnerLeave(u.submitter));
}

void UsbProcessIn(MpAdapter* a)
{
    UsbBlock& u = a->usb;
    DevObject* dev = Dev(a);
    if (!dev || !RunnerEnter(u.processor)) return;
    // The runner keeps received buffers in order: with two processors draining the list, a later
    // one could be handled first.
    do {
        for (;;) {
            LIST_ENTRY* entry = ExInterlockedRemoveHeadList(&u.completedIn, &u.completedInLock);
            if (!entry) break;
            auto* rec = CONTAINING_RECORD(entry, DevRxRecord, link);
            const uint8_t* buf = rec->buffer;
            uint32_t len = rec->received;
            // Fewer than four bytes cannot hold a tag; the substitute value keeps them out of the
            // download branch, and the length tests below reject them elsewhere.
            uint32_t word = len >= 4 ? DrvGet32(buf) : 0xFFFFFFFF;
            bool keep = false;
            if (word == 0 || word == 1) {
                FwHandleDownloadAnswer(a, buf, len);
            } else if (std::memcmp(buf, "WSCM", 4) == 0 && len >= 4) {
                // The 16-bit value at offset 12 takes bytes 12 and 13, so 14 bytes are the least
                // that can be read.
                if (len > 12 + 1) {
                    if (DrvGet16(buf + 12) == 0x8401) {
                        u.deviceAsleep.store(0);
                        dev->ops->PowerSaveWake(dev);
                    } else {
                        dev->ops->CommandDone(dev, rec);
                    }
                }
            } else if (std::memcmp(buf, "DXRM", 4) == 0 && len >= 4) {
                if (len > sizeof(UsbRxHeader)) {
                    dev->ops->Receive(dev, rec);
                    keep = true;
                }
            }
            // Receive takes the buffer over and returns it later. In the other cases it goes back
            // here, so CommandDone and the download handler must be finished with it when they
            // return.
            if (!keep) dev->ops->ReturnRxBuffer(dev, &rec->descs[0]);
        }
    } while (!RunnerLeave(u.processor));
}

// Has to run where sleeping is allowed, because NdisMSleep waits. Below stage 2 the timers were
// not initialised and must not be touched.
void UsbCancelTimers(MpAdapter* a)
{
    if (a->usb.stage < 2) return;
    CancelTimer(a->usb.inSubmitTimer);
    CancelTimer(a->usb.inProcessTimer);
    CancelTimer(a->usb.outPumpTimer);
    // A routine that fired on another processor before the cancel still
    // runs: wait for it to leave, then a moment more for one that was just
    // about to start.
    const ULONGLONG deadline = KeQueryInterruptTime() + kCancelBound;
    while (InterlockedRead(&a->usb.timerRoutines) && KeQueryInterruptTime() < deadline) NdisMSleep(10);
    NdisMSleep(100);
}

// Cancels what the bus holds, waits for the completions, then returns buffers nobody processed. If
// running were still set, completions could arm the timers again and elements put back here could
// be resubmitted.
void UsbCancelTransfers(MpAdapter* a)
{
    UsbBlock& u = a->usb;
    DevObject* dev = Dev(a);
    if (u.stage >= 3) {
        for (auto& e : u.outRing) {
            // False covers both idle elements and those whose completion is yet to come; touching
            // either here would put an element back twice.
            if (!CancelElement(e)) continue;
            UsbOutRecord* record = e.out;
            e.out = nullptr;
            ExInterlockedInsertTailList(&u.outFree, &e.link, &u.outFreeLock);
            InterlockedDecrement(&u.outInFlight);
            if (record && record->kind != USB_OUT_DOWNLOAD && dev) dev->ops->TransferDone(dev, record);
        }
    }
    if (u.stage >= 5) {
        for (auto& e : u.inRing) {
            if (!CancelElement(e)) continue;
            DevRxRecord* rec = e.in;
            e.in = nullptr;
            ExInterlockedInsertTailList(&u.inFree, &e.link, &u.inFreeLock);
            InterlockedDecrement(&u.inInFlight);
            if (rec && dev) dev->ops->ReturnRxBuffer(dev, &rec->descs[0]);
        }
    }
    if (u.controlIrp) IoCancelIrp(u.controlIrp);
    // Below this stage the completed list and its lock have not been set up, so the drain at the
    // end must not be reached.
    if (u.stage < 2) return;
    const ULONGLONG deadline = KeQueryInterruptTime() + kCancelBound;
    // The completions waited for take the gate a surprise removal holds.
    while ((InterlockedRead(&u.outInFlight) || InterlockedRead(&u.inInFlight) || InterlockedRead(&u.completing)) &&
           KeQueryInterruptTime() < deadline)
        MpGateSleep(10);
    MpGateSleep(10);
    // Received transfers that completed but were never processed go back.
    for (;;) {
        LIST_ENTRY* entry = ExInterlockedRemoveHeadList(&u.completedIn, &u.completedInLock);
        if (!entry) break;
        auto* rec = CONTAINING_RECORD(entry, DevRxRecord, link);
        if (dev) dev->ops->ReturnRxBuffer(dev, &rec->descs[0]);
    }
}

void UsbFreeQueuedIrps(MpAdapter* a)
{
    UsbBlock& u = a->usb;
    // Only elements back on their free lists are freed; one still held by
    // the bus is left alone rather than freed under it.
    auto freeIdle = [](LIST_ENTRY* head) {
        // Freeing the IRP does not disturb the walk, since the elements lie in the block's own
        // ring arrays and stay linked.
        for (LIST_ENTRY* e = head->Flink; e != head; e = e->Flink) {
            auto* el = CONTAINING_RECORD(e, UsbTransferElement, link);
            if (el->irp && !el->irp->InFlight) {
                IoFreeIrp(el->irp);
                el->irp = nullptr;
            }
        }
    };
    if (u.stage >= 5) freeIdle(&u.inFree);
    if (u.stage >= 3) freeIdle(&u.outFree);
    if (u.controlIrp && !u.controlIrp->InFlight) {
        IoFreeIrp(u.controlIrp);
        u.controlIrp = nullptr;
    }
    // Makes a later UsbCancelTimers return at once and a later UsbCancelTransfers skip both rings.
    u.stage = 0;
}

uint32_t UsbOutPendingCount(MpLinks* links)
{
    // Counts transfers given to the bus, not records still queued. Without links or adapter the
    // answer is 0, so UsbIsOutIdle is true and UsbIsOutBusy false.
    return links && links->adapter ? static_cast<uint32_t>(InterlockedRead(&links->adapter->usb.outInFlight)) : 0;
}
bool UsbIsOutBusy(MpLinks* links) { return UsbOutPendingCount(links) >= 2; }
bool UsbIsOutIdle(MpLinks* links) { return UsbOutPendingCount(links) == 0; }
