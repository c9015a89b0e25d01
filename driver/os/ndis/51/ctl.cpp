/*
 * Gives each adapter a named device and carries requests and event records between the driver and
 * a user-mode utility. CtlRegisterDevice reserves a slot in the global table, creates the device
 * and publishes it; CtlDispatch maps an IRP's device object back to that slot's record and passes
 * controls on to the OID paths or to event registration. Events travel the other way: PostEvent
 * writes into the ring and signals the utility, which drains the ring with a query. Where both
 * locks are needed, the table lock is taken before the ring lock. CtlInitGlobals has to run before
 * the rest.
 */
#include "ctl.h"
#include "layergate.h"

#include <algorithm>
#include <cstring>

#include "device.h"
#include "oiddispatch.h"

namespace {

// One adapter's control device and everything its utility sees.
struct CtlDevice {
    MpAdapter* adapter;
    // Null from the moment the slot is reserved until NdisMRegisterDevice has succeeded. A record
    // in that state can be found by adapter but not by device object.
    DEVICE_OBJECT* device;
    NDIS_HANDLE handle;
    uint32_t slot;
    // Changed with interlocked operations in CtlDispatch, outside the ring lock.
    volatile LONG openCount;

    // Guards the ring, its counters and the two event references.
    KSPIN_LOCK ringLock;
    CtlEventRecord records[CTL_EVENT_RING];
    uint32_t read;    // oldest pending record
    uint32_t pending; // records not yet read
    uint32_t dropped; // posts refused because the ring was full
    // The record owns one reference on each event; a later registration or the deregistration
    // gives it back.
    PVOID userEvent;  // referenced KEVENTs, or null
    PVOID haltEvent;
};

struct CtlGlobals {
    KSPIN_LOCK lock; // guards the slot table and the count
    CtlDevice* slots[CTL_MAX_DEVICES];
    // Counts finished registrations, so it is lower than the number of occupied slots while a
    // registration is under way.
    uint32_t registered;
    uint32_t wdmLevel;
};
CtlGlobals g_ctl;

// The adapter's control device; the caller holds g_ctl.lock.
CtlDevice* FindByAdapterLocked(const MpAdapter* a)
{
    for (CtlDevice* d : g_ctl.slots)
        if (d && d->adapter == a) return d;
    return nullptr;
}

// Gives back the record after the table lock is released, so the lock no longer holds it in place.
// What the caller relies on is the order in CtlDeregisterDevice, which calls NdisMDeregisterDevice
// before it clears the slot and frees the record.
CtlDevice* FindByDevice(const DEVICE_OBJECT* device)
{
    KIRQL irql;
    KeAcquireSpinLock(&g_ctl.lock, &irql);
    CtlDevice* found = nullptr;
    for (CtlDevice* d : g_ctl.slots)
        if (d && d->device == device) found = d;
    KeReleaseSpinLock(&g_ctl.lock, irql);
    return found;
}

// Runs fn(device) with the adapter's control device held in place (both
// locks taken); answers false when the adapter has none.
template <typename Fn>
bool WithRing(const MpAdapter* a, Fn fn)
{
    // fn runs at DISPATCH_LEVEL under two spin locks: it must not sleep or call anything that
    // enters WithRing again, since spin locks are not recursive. The table lock stays held
    // throughout because CtlDeregisterDevice needs it to clear the slot before it frees the
    // record.
    KIRQL irql;
    KeAcquireSpinLock(&g_ctl.lock, &irql);
    CtlDevice* d = FindByAdapterLocked(a);
    if (d) {
        // The table lock has already raised the IRQL to DISPATCH_LEVEL, so the variant that leaves
        // the IRQL alone is the right one; the original level comes back with the outer release.
        KeAcquireSpinLockAtDpcLevel(&d->ringLock);
        fn(d);
        KeReleaseSpinLockFromDpcLevel(&d->ringLock);
    }
    KeReleaseSpinLock(&g_ctl.lock, irql);
    return d != nullptr;
}

bool AdapterStopped(const MpAdapter* a)
{
    // A missing adapter or missing links count as stopped, which spares callers their own null
    // tests. A missing device object does not: the adapter then counts as running unless it is
    // marked removed.
    if (!a || !a->links || a->removed) return true;
    const DevObject* dev = a->links->dev;
    return dev && dev->stopValue.load() != 0;
}

void SetDeviceStop(MpAdapter* a, uint32_t value)
{
    if (a && a->links && a->links->dev) a->links->dev->stopValue.store(value);
}

bool IsStation(const MpAdapter* a) { return a->opMode != 1; }

void PostEvent(MpAdapter* a, uint32_t code, const void* data, uint32_t length);

// Copies up to `max` pending records after a 4-byte count; ring lock held.
uint32_t CopyLocked(CtlDevice* d, uint8_t* out, uint32_t max)
{
    // With read = 8, pending = 5 and max = 3, slots 8, 9 and 0 are copied; read becomes 1, pending
    // 2, and the answer is 4 + 3 x 1,612 = 4,840 bytes. The caller must have room for that many.
    uint32_t n = std::min(d->pending, max);
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(out + 4 + i * sizeof(CtlEventRecord), &d->records[d->read], sizeof(CtlEventRecord));
        d->read = (d->read + 1) % CTL_EVENT_RING;
    }
    d->pending -= n;
    DrvPut32(out, n);
    return 4 + n * static_cast<uint32_t>(sizeof(CtlEventRecord));
}

// Takes a reference on the event of a user-mode handle, checked as the
// kernel checks a handle that comes from user mode.
PVOID ReferenceUserEvent(const uint8_t* buffer)
{
    // The handle takes eight bytes in the buffer whatever the pointer size of the kernel, and is
    // narrowed to a pointer afterwards.
    uint64_t value;
    std::memcpy(&value, buffer, sizeof value);
    PVOID event = nullptr;
    NTSTATUS s = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)),
                                           EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &event, nullptr);
    return NT_SUCCESS(s) ? event : nullptr;
}

// Swaps in a new event for the utility or for the halt. The reference is taken before the spin
// lock, because looking up a handle needs PASSIVE_LEVEL, and a failed lookup returns before
// anything has changed.
bool RegisterEvent(CtlDevice* d, const uint8_t* buffer, ULONG inLength, bool halt)
{
    if (inLength < 8) return false;
    PVOID event = ReferenceUserEvent(buffer);
    if (!event) return false; // the earlier registration stays
    PVOID old;
    KIRQL irql;
    KeAcquireSpinLock(&d->ringLock, &irql);
    PVOID& slot = halt ? d->haltEvent : d->userEvent;
    old = slot;
    slot = event;
    // A new reader starts with an empty ring and an unsignalled event, so it is not woken for
    // records meant for its predecessor. Setting pending to 0 is enough to empty the ring; read
    // may stay where it is. The halt event has no records and skips this.
    if (!halt) {
        d->pending = 0;
        d->dropped = 0;
        KeClearEvent(static_cast<KEVENT*>(event));
    }
    KeReleaseSpinLock(&d->ringLock, irql);
    // Released after the lock, once the slot no longer points to the old event and PostEvent
    // cannot signal it any more.
    if (old) ObDereferenceObject(old);
    return true;
}

// The buffer serves both directions: the OID comes in at offset 0 and the status goes out there,
// with the data from offset 4. The OID must therefore be read before a status is written. A true
// answer means the request was carried out; the OID's own failure is in the status word.
bool QueryOid(CtlDevice* d, uint8_t* buffer, ULONG inLength, ULONG outLength, ULONG* information)
{
    if (!buffer || inLength < 4 || outLength < 8) return false;
    MpAdapter* a = d->adapter;
    NDIS_OID oid = DrvGet32(buffer);
    ULONG room = outLength - 4;
    uint8_t* data = buffer + 4;

    // The scan list is exported in the longer 180-byte format when the layer offers its table.
    // Without a table the request falls through to the ordinary query below.
    if (oid == OID_802_11_BSSID_LIST) {
        const Dot11Ops* ops = a->links->layer ? a->links->layer->ops : nullptr;
        auto* source = ops && ops->GetBssTable ? static_cast<const BssExportSource*>(ops->GetBssTable(a->links))
                                               : nullptr;
        if (source) {
            uint32_t written = 0;
            BssListExport(*source, data, room, &written);
            DrvPut32(buffer, static_cast<uint32_t>(NDIS_STATUS_SUCCESS));
            *information = 4 + written;
            return true;
        }
    }
    // The station's statistics block and SSID record are fixed in size: a
    // short room is refused before the request runs.
    ULONG fixed = 0;
    // For example, a station's statistics query with outLength = 100 leaves room = 96, less than
    // 104, so the answer is the four-byte status alone.
    if (IsStation(a) && oid == OID_802_11_STATISTICS) fixed = 104;
    if (IsStation(a) && oid == OID_802_11_SSID) fixed = 36;
    if (fixed && room < fixed) {
        DrvPut32(buffer, static_cast<uint32_t>(NDIS_STATUS_BUFFER_TOO_SHORT));
        *information = 4;
        return true;
    }
    // written is limited to room below, so that the byte count handed to the I/O manager stays
    // within the output buffer.
    ULONG written = 0, needed = 0;
    NDIS_STATUS s = MpQueryInformationFrom(a, oid, data, room, &written, &needed, MpRequestOrigin::ControlDevice);
    DrvPut32(buffer, static_cast<uint32_t>(s));
    *information = 4 + std::min(written, room);
    return true;
}

// Needs the OID and at least four bytes of data. The system buffer of a buffered request is as
// large as the longer of the two lengths, so the status fits even when outLength is below 4; the
// reported count is then cut to outLength.
bool SetOid(CtlDevice* d, uint8_t* buffer, ULONG inLength, ULONG outLength, ULONG* information)
{
    if (!buffer || inLength < 8) return false;
    NDIS_OID oid = DrvGet32(buffer);
    ULONG read = 0, needed = 0;
    NDIS_STATUS s =
        MpSetInformationFrom(d->adapter, oid, buffer + 4, inLength - 4, &read, &needed, MpRequestOrigin::ControlDevice);
    DrvPut32(buffer, static_cast<uint32_t>(s));
    *information = std::min<ULONG>(4 + read, outLength);
    return true;
}

// While the adapter halts the ring is still the utility's to drain: the
// halt notice is only worth posting if it can be read. The control device
// answers that one query itself then; everything else fails.
bool DrainWhileStopped(CtlDevice* d, uint8_t* buffer, ULONG inLength, ULONG outLength, ULONG* information)
{
    // The OID is tested as well as the lengths, so other queries fail while the adapter is
    // stopped. If the records do not fit, written stays 0 and the utility receives the status word
    // alone, with the ring unchanged.
    if (!buffer || inLength < 4 || outLength < 8 || DrvGet32(buffer) != OID_PRIV_USER_EVENTS) return false;
    uint32_t written = 0, needed = 0;
    NDIS_STATUS s = CtlQueryUserEvents(d->adapter, buffer + 4, outLength - 4, &written, &needed);
    DrvPut32(buffer, static_cast<uint32_t>(s));
    *information = 4 + written;
    return true;
}

// Sends a control code to its handler. The stop test comes first because the handlers below use
// the adapter's links without testing them.
bool CtlDeviceControl(CtlDevice* d, ULONG code, uint8_t* buffer, ULONG inLength, ULONG outLength, ULONG* information)
{
    *information = 0;
    if (!d) return false;
    if (AdapterStopped(d->adapter))
        return code == CtlIoctlQueryOid && DrainWhileStopped(d, buffer, inLength, outLength, information);
    switch (code) {
    case CtlIoctlQueryOid: return QueryOid(d, buffer, inLength, outLength, information);
    case CtlIoctlSetOid: return SetOid(d, buffer, inLength, outLength, information);
    case CtlIoctlRegisterEvent: return buffer && RegisterEvent(d, buffer, inLength, false);
    case CtlIoctlCheckAdapter: return d->adapter->removed == 0;
    case CtlIoctlRegisterHaltEvent: return buffer && RegisterEvent(d, buffer, inLength, true);
    default: return false;
    }
}

// Answers the status from its own parameter, since the IRP may be gone as soon as
// IoCompleteRequest has been called.
NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, 0);
    return status;
}

// Joins two ASCII strings and one decimal digit into a terminated wide string, without a length
// check. The longest name built here is 12 + 8 + 1 characters plus the terminator, 22 of the 32
// places. Slot numbers above 9 would repeat digits.
void AppendAscii(char16_t* out, const char* a, const char* b, uint32_t slot)
{
    size_t n = 0;
    for (const char* s : {a, b})
        while (*s) out[n++] = static_cast<char16_t>(*s++);
    out[n++] = static_cast<char16_t>(u'0' + slot % 10);
    out[n] = 0;
}

} // namespace

// Clears the table without freeing records, so it belongs before the first registration.
void CtlInitGlobals()
{
    std::memset(g_ctl.slots, 0, sizeof g_ctl.slots);
    KeInitializeSpinLock(&g_ctl.lock);
    g_ctl.registered = 0;
    CtlProbeWdmVersion();
}

// Asks for the newest version first, because IoIsWdmVersionAvailable also says yes to versions
// older than the running one. On a 1.10 (hex) system the first test fails and the second gives
// level 3; in the reverse order every system would end at level 1.
void CtlProbeWdmVersion()
{
    if (IoIsWdmVersionAvailable(1, 0x20)) g_ctl.wdmLevel = 4;
    else if (IoIsWdmVersionAvailable(1, 0x10)) g_ctl.wdmLevel = 3;
    else if (IoIsWdmVersionAvailable(1, 0x05)) g_ctl.wdmLevel = 2;
    else if (IoIsWdmVersionAvailable(1, 0x00)) g_ctl.wdmLevel = 1;
    else g_ctl.wdmLevel = 0;
}

uint32_t CtlWdmLevel() { return g_ctl.wdmLevel; }
// Level 0, where no version answered, does not count as old.
bool CtlIsOldWdm() { return g_ctl.wdmLevel == 1 || g_ctl.wdmLevel == 2; }

// Kinds 1 and 5 share a DOS name stem but differ in the device name; other kinds take the last
// name of each choice. Kind 0 in slot 2 gives \Device\Zvxl47032 and \DosDevices\ZvxlUSBM2.
void CtlDeviceNames(uint16_t kind, uint32_t slot, char16_t deviceName[32], char16_t dosName[32])
{
    const char* dev = kind == 1 ? "Zvxl4701" : kind == 5 ? "Zvxl4702" : "Zvxl4703";
    const char* dos = kind == 1 || kind == 5 ? "ZvxlUSBK" : "ZvxlUSBM";
    AppendAscii(deviceName, "\\Device\\", dev, slot);
    AppendAscii(dosName, "\\DosDevices\\", dos, slot);
}

// Works in three stages: reserve a slot under the lock, create the device without it, then publish
// or undo under the lock again. The middle stage has to run at PASSIVE_LEVEL. A repeated call for
// a registered adapter clears the stop value and succeeds without a second device.
NDIS_STATUS CtlRegisterDevice(MpAdapter* adapter)
{
    if (!adapter) return NDIS_STATUS_FAILURE;
    SetDeviceStop(adapter, 0);
    if (adapter->controlRegistered) return NDIS_STATUS_SUCCESS;

    auto* d = static_cast<CtlDevice*>(ExAllocatePoolWithTag(sizeof(CtlDevice), TAG_EVENTS));
    if (!d) return NDIS_STATUS_RESOURCES;
    std::memset(static_cast<void*>(d), 0, sizeof(CtlDevice));
    KeInitializeSpinLock(&d->ringLock);
    d->adapter = adapter;

    // Reserve a slot; it is counted only once the device exists.
    KIRQL irql;
    KeAcquireSpinLock(&g_ctl.lock, &irql);
    uint32_t slot = CTL_MAX_DEVICES;
    // The second loop condition ends the search at the first free slot; a full table leaves slot
    // at CTL_MAX_DEVICES.
    for (uint32_t i = 0; i < CTL_MAX_DEVICES && slot == CTL_MAX_DEVICES; ++i)
        if (!g_ctl.slots[i]) slot = i;
    if (slot < CTL_MAX_DEVICES) g_ctl.slots[slot] = d; // not findable yet: no device object
    KeReleaseSpinLock(&g_ctl.lock, irql);
    if (slot == CTL_MAX_DEVICES) {
        ExFreePoolWithTag(d, TAG_EVENTS);
        return NDIS_STATUS_RESOURCES;
    }
    d->slot = slot;

    char16_t devName[32], dosName[32];
    CtlDeviceNames(0, slot, devName, dosName);
    NDIS_STRING devString, dosString;
    NdisInitUnicodeString(&devString, devName);
    NdisInitUnicodeString(&dosString, dosName);
    PDRIVER_DISPATCH major[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
    major[IRP_MJ_CREATE] = major[IRP_MJ_CLOSE] = major[IRP_MJ_DEVICE_CONTROL] = CtlDispatch;
    DEVICE_OBJECT* device = nullptr;
    NDIS_HANDLE handle = nullptr;
    NDIS_STATUS s = NdisMRegisterDevice(adapter->wrapperHandle, &devString, &dosString, major, &device, &handle);

    KeAcquireSpinLock(&g_ctl.lock, &irql);
    if (s == NDIS_STATUS_SUCCESS && device) {
        // With buffered I/O the system copies the request data into one kernel buffer, the one
        // CtlDispatch hands on.
        device->Flags |= DO_BUFFERED_IO;
        d->device = device;
        d->handle = handle;
        ++g_ctl.registered;
        adapter->controlRegistered = 1;
    } else {
        // The slot is emptied under the lock before the record is freed, so a lookup by adapter
        // cannot reach freed memory.
        g_ctl.slots[slot] = nullptr;
    }
    KeReleaseSpinLock(&g_ctl.lock, irql);
    // The flag was 0 on entry, so it now tells whether publishing worked. A success status without
    // a device object is turned into a failure.
    if (!adapter->controlRegistered) {
        ExFreePoolWithTag(d, TAG_EVENTS);
        return s == NDIS_STATUS_SUCCESS ? NDIS_STATUS_FAILURE : s;
    }
    return NDIS_STATUS_SUCCESS;
}

// Must run at PASSIVE_LEVEL. The stop value goes up first, so that new opens and most controls are
// refused while the device is being taken down; it stays up until the next registration.
NDIS_STATUS CtlDeregisterDevice(MpAdapter* adapter)
{
    if (!adapter || !adapter->controlRegistered) return NDIS_STATUS_FAILURE;
    SetDeviceStop(adapter, 1);
    KIRQL irql;
    KeAcquireSpinLock(&g_ctl.lock, &irql);
    CtlDevice* d = FindByAdapterLocked(adapter);
    KeReleaseSpinLock(&g_ctl.lock, irql);
    if (!d) {
        adapter->controlRegistered = 0;
        return NDIS_STATUS_FAILURE;
    }
    // No new request gets in, and those inside have returned, before the
    // device's state goes.
    NdisMDeregisterDevice(d->handle);

    // A WithRing call in progress holds this lock, so clearing the slot waits for it. After that
    // PostEvent finds nothing, and the event references and the record can go.
    KeAcquireSpinLock(&g_ctl.lock, &irql);
    g_ctl.slots[d->slot] = nullptr;
    --g_ctl.registered;
    KeReleaseSpinLock(&g_ctl.lock, irql);
    for (PVOID event : {d->userEvent, d->haltEvent})
        if (event) ObDereferenceObject(event);
    adapter->utilityAttached = 0;
    adapter->controlRegistered = 0;
    ExFreePoolWithTag(d, TAG_EVENTS);
    return NDIS_STATUS_SUCCESS;
}

// Signals, then waits by polling, so the caller must be at PASSIVE_LEVEL whenever a wait is
// possible. The device has to be still registered, or there is no ring to post to.
void CtlHaltNotify(MpAdapter* adapter)
{
    if (!adapter) return;
    bool found = WithRing(adapter, [](CtlDevice* d) {
        if (d->haltEvent) KeSetEvent(static_cast<KEVENT*>(d->haltEvent), 2, FALSE);
    });
    if (!found) return;
    // The adapter is already marked removed when the halt gets here: the
    // notice goes out regardless, or the utility would never see it.
    if (IsStation(adapter)) PostEvent(adapter, CtlEvtHalting, nullptr, 0);
    if (CtlIsOldWdm()) return;
    // The wait ends as soon as the count drops below its value on entry, not when it reaches zero:
    // with two opens, one CLOSE is enough. With no opens, or on an old WDM level, there is no
    // wait.
    LONG atEntry = static_cast<LONG>(CtlOpenCount(adapter));
    if (atEntry == 0) return;
    for (int i = 0; i < 199 && static_cast<LONG>(CtlOpenCount(adapter)) >= atEntry; ++i) MpGateSleep(500'000);
}

// The order matters: once the deregistration has removed the record, WithRing would find neither
// the halt event nor the ring.
void CtlOnReleaseLinks(MpLinks* links)
{
    if (!links || !links->adapter) return;
    CtlHaltNotify(links->adapter);
    CtlDeregisterDevice(links->adapter);
}

// Entry point for the three major functions set in CtlRegisterDevice. Every path completes the IRP
// before it returns, so none is left pending.
NTSTATUS CtlDispatch(DEVICE_OBJECT* device, IRP* irp)
{
    CtlDevice* d = FindByDevice(device);
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    switch (s->MajorFunction) {
    case IRP_MJ_CREATE:
        if (!d || AdapterStopped(d->adapter)) return Complete(irp, STATUS_UNSUCCESSFUL, 0);
        InterlockedIncrement(&d->openCount);
        // PostEvent discards records until this flag is set, so a registered event alone does not
        // make the ring fill.
        d->adapter->utilityAttached = 1;
        return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE:
        // Every open gets its own CLOSE; the utility stays attached while
        // any of its opens remains, and a halt waiting for it sees the count
        // fall whatever state the adapter is in.
        if (d) {
            LONG left = InterlockedDecrement(&d->openCount);
            // Keeps the count from staying below zero when a CLOSE comes without a counted CREATE.
            if (left < 0) InterlockedExchange(&d->openCount, left = 0);
            d->adapter->utilityAttached = left > 0 ? 1 : 0;
        }
        return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL: {
        ULONG information = 0;
        bool ok = CtlDeviceControl(d, s->Parameters.IoControlCode, static_cast<uint8_t*>(irp->AssociatedIrpSystemBuffer),
                                s->Parameters.InputBufferLength, s->Parameters.OutputBufferLength, &information);
        return Complete(irp, ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, ok ? information : 0);
    }
    default: return Complete(irp, STATUS_SUCCESS, 0);
    }
}

namespace {
// Stores one record and signals the reader. It leaves the stop test to CtlPostEvent, which is how
// CtlHaltNotify can still get its record out during a halt.
void PostEvent(MpAdapter* a, uint32_t code, const void* data, uint32_t length)
{
    WithRing(a, [&](CtlDevice* d) {
        // Without a finished device, a registered event and an attached utility nobody would read
        // the record, so it is discarded without counting as dropped.
        if (!d->device || !d->userEvent || !a->utilityAttached) return;
        if (d->pending == CTL_EVENT_RING) {
            // Full: what the utility has not read yet is worth more than
            // the newest record.
            ++d->dropped;
        } else {
            // The next free place follows the newest record: read = 8 and pending = 3 give (8 + 3)
            // % 10 = slot 1.
            CtlEventRecord& r = d->records[(d->read + d->pending) % CTL_EVENT_RING];
            r.size = sizeof(CtlEventRecord);
            r.code = code;
            r.length = data ? std::min(length, CTL_EVENT_DATA_MAX) : 0;
            // The whole data area goes to user mode whatever the length says, so bytes left from
            // an earlier record are wiped first.
            std::memset(r.data, 0, sizeof r.data);
            if (r.length) std::memcpy(r.data, data, r.length);
            ++d->pending;
        }
        KeSetEvent(static_cast<KEVENT*>(d->userEvent), 2, FALSE);
    });
}
} // namespace

// The entry for the rest of the driver: null links or a stopped adapter make it do nothing.
void CtlPostEvent(MpLinks* links, uint32_t code, const void* data, uint32_t length)
{
    MpAdapter* a = links ? links->adapter : nullptr;
    if (AdapterStopped(a)) return;
    PostEvent(a, code, data, length);
}

// All or nothing: either every pending record is copied and *written set, or *needed is set and
// the ring stays as it was. Three pending records need 4 + 3 x 1,612 = 4,840 bytes.
NDIS_STATUS CtlQueryUserEvents(MpAdapter* adapter, void* buffer, uint32_t length, uint32_t* written,
                               uint32_t* needed)
{
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    auto* out = static_cast<uint8_t*>(buffer);
    bool found = WithRing(adapter, [&](CtlDevice* d) {
        uint32_t need = 4 + d->pending * static_cast<uint32_t>(sizeof(CtlEventRecord));
        if (length < need || !out) {
            *needed = need;
            status = NDIS_STATUS_BUFFER_TOO_SHORT;
            return;
        }
        *written = CopyLocked(d, out, d->pending);
    });
    if (found) return status;
    if (length < 4 || !out) {
        *needed = 4;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    // An adapter without a control device answers as an empty ring would: a count of zero.
    DrvPut32(out, 0);
    *written = 4;
    return NDIS_STATUS_SUCCESS;
}

// Takes what fits, unlike CtlQueryUserEvents. A room of 4,000 bytes holds (4,000 - 4) / 1,612 = 2
// records, so 3,228 bytes are written and later records stay pending. The zero count written first
// is the answer when there is no device.
uint32_t CtlCopyEvents(MpAdapter* adapter, void* buffer, uint32_t room)
{
    if (!buffer || room < 4) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t written = 4;
    DrvPut32(out, 0);
    WithRing(adapter, [&](CtlDevice* d) {
        written = CopyLocked(d, out, (room - 4) / static_cast<uint32_t>(sizeof(CtlEventRecord)));
    });
    return written;
}

uint32_t CtlPendingEvents(MpAdapter* adapter)
{
    uint32_t n = 0;
    WithRing(adapter, [&](CtlDevice* d) { n = d->pending; });
    return n;
}

// The count runs until a user event is registered again; draining the ring does not reset it.
uint32_t CtlDroppedEvents(MpAdapter* adapter)
{
    uint32_t n = 0;
    WithRing(adapter, [&](CtlDevice* d) { n = d->dropped; });
    return n;
}

uint32_t CtlOpenCount(MpAdapter* adapter)
{
    LONG n = 0;
    WithRing(adapter, [&](CtlDevice* d) { n = InterlockedRead(&d->openCount); });
    return static_cast<uint32_t>(n);
}

// Looks at the device pointer as well as the slot, because a slot is already occupied while its
// registration is under way.
bool CtlIsRegistered(MpAdapter* adapter)
{
    KIRQL irql;
    KeAcquireSpinLock(&g_ctl.lock, &irql);
    CtlDevice* d = FindByAdapterLocked(adapter);
    bool registered = d && d->device;
    KeReleaseSpinLock(&g_ctl.lock, irql);
    return registered;
}

// --- BSSID list export ---

uint32_t BssChannelFromFrequency(uint32_t f)
{
    // Channel 14 lies off the 5 MHz grid and would otherwise fall through to 0. On the grid,
    // 2,437,000 kHz gives 30,000 / 5,000 = 6.
    if (f == 2'484'000) return 14;
    // An entry without a frequency (or a nonsensical one) has no channel
    // rather than a wrapped one.
    if (f < 2'484'000) return f >= 2'407'000 ? (f - 2'407'000) / 5'000 : 0;
    // 5,180,000 kHz gives channel 36. Frequencies from 4,000,000 up to and including 5,000,000
    // count from the lower base instead: 4,920,000 gives 184.
    if (f > 5'000'000) return (f - 5'000'000) / 5'000;
    return f >= 4'000'000 ? (f - 4'000'000) / 5'000 : 0;
}

// The frequency decides first. Below the limit, a value in one of the last three rate places gives
// class 0; five rates or fewer, filled from the front, give class 1.
uint32_t BssPhyClass(uint32_t kHz, const uint8_t rates[8])
{
    if (kHz > 4'000'000) return 2;
    return rates[5] || rates[6] || rates[7] ? 0 : 1;
}

// Builds each entry from the table's 104-byte record plus derived fields. A room of 400 bytes
// holds (400 - 4) / 180 = 2 entries and sets *written to 364; entries that do not fit are left out
// without any notice.
void BssListExport(const BssExportSource& source, uint8_t* out, uint32_t room, uint32_t* written)
{
    *written = 0;
    if (!out || room < 4) return;
    // Fields that get no value below, such as the vendor element or the HT data, reach the reader
    // as zeros because of this.
    std::memset(out, 0, room);
    uint32_t count = std::min(source.count, (room - 4) / BSS_EXPORT_ENTRY_SIZE);
    if (!source.entries) count = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = out + 4 + i * BSS_EXPORT_ENTRY_SIZE;
        const uint8_t* src = source.entries + i * NDIS_WLAN_BSSID_SIZE;
        std::memcpy(e, src, NDIS_WLAN_BSSID_SIZE);
        // The copied length still describes the 104-byte record; a reader stepping by length needs
        // 180.
        DrvPut32(e + offsetof(BssListExportEntry, length), BSS_EXPORT_ENTRY_SIZE);
        uint32_t kHz = DrvGet32(src + offsetof(BssListExportEntry, configuration) + 12); // DS frequency
        DrvPut32(e + offsetof(BssListExportEntry, phyClass), BssPhyClass(kHz, src + offsetof(BssListExportEntry, rates)));
        uint32_t channel = BssChannelFromFrequency(kHz);
        DrvPut32(e + offsetof(BssListExportEntry, channel), channel);
        if (source.vendor && source.vendor[i].present == 1)
            std::memcpy(e + offsetof(BssListExportEntry, vendorElement), source.vendor[i].element, 32);
        BssHtInfo ht{};
        // The lookup takes the channel computed above as part of its key, so that has to come
        // first. If it finds nothing, the WMM and HT fields stay zero.
        if (source.lookup && source.lookup(source.table, src + offsetof(BssListExportEntry, bssid), channel, &ht)) {
            DrvPut32(e + offsetof(BssListExportEntry, wmm), ht.wmm ? 1 : 0);
            DrvPut32(e + offsetof(BssListExportEntry, ht), ht.ht ? 1 : 0);
            if (ht.ht) {
                DrvPut16(e + offsetof(BssListExportEntry, htCapabilities), ht.htCapabilities);
                std::memcpy(e + offsetof(BssListExportEntry, mcs), ht.mcs, 16);
            }
        }
    }
    DrvPut32(out, count);
    *written = 4 + count * BSS_EXPORT_ENTRY_SIZE;
}
