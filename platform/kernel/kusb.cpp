/*
 * Carries I/O requests between drivers, and builds and parses the USB structures they exchange.
 * The sender of an allocated request fills its next stack location, IoCallDriver steps down into
 * that location and calls the device, and IoCompleteRequest steps back up through the completion
 * routines. CurrentLocation and InFlight tie these calls together: a request must have come back
 * from the lower driver before it is freed or reused. The USBD helpers find interface descriptors
 * and lay out a select-configuration URB from them, but send nothing themselves.
 */
#include "kusb.h"

#include <new>

namespace {
constexpr ULONG kIrpTag = ZvTag("Irp ");
constexpr ULONG kUsbdTag = ZvTag("USBD");
// Goes up only after a successful allocation and down on each free of a non-null IRP.
std::atomic<int64_t> g_liveIrps{0};
USBD_VERSION_INFORMATION g_usbdVersion{0x600, 0x200};
} // namespace

namespace zvk {
void SetUsbdVersion(ULONG usbdi, ULONG usb) { g_usbdVersion = {usbdi, usb}; }
int64_t LiveIrpCount() { return g_liveIrps.load(); }
} // namespace zvk

// Takes 1 to kMaxIrpStack (8) locations, the size of the fixed Stack array, and returns null for
// other sizes or when the pool gives no memory. The request starts one past its top location: with
// stackSize 2, CurrentLocation is 3 and no location is current yet.
IRP* IoAllocateIrp(char stackSize, BOOLEAN)
{
    if (stackSize < 1 || stackSize > kMaxIrpStack) return nullptr;
    void* mem = ExAllocatePoolWithTag(sizeof(IRP), kIrpTag);
    if (!mem) return nullptr;
    std::memset(mem, 0, sizeof(IRP));
    IRP* irp = new (mem) IRP();
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<char>(stackSize + 1);
    ++g_liveIrps;
    return irp;
}

void IoFreeIrp(IRP* irp)
{
    if (!irp) return;
    ZV_KASSERT(!irp->InFlight, "IoFreeIrp of a request still owned by a lower driver");
    // The IRP was built by placement new in pool memory, so it is destroyed by hand before the
    // block goes back under its tag.
    irp->~IRP();
    ExFreePoolWithTag(irp, kIrpTag);
    --g_liveIrps;
}

// Puts the request back in its unsent position. The stack and the InvokeOn flags are wiped, so the
// caller must fill the next location and set its completion routine again before sending;
// StackCount and AssociatedIrpSystemBuffer are kept.
void IoReuseIrp(IRP* irp, NTSTATUS status)
{
    ZV_KASSERT(!irp->InFlight, "IoReuseIrp of a request still owned by a lower driver");
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    irp->Cancel.store(false);
    irp->CancelRoutine.store(nullptr);
    irp->PendingReturned = false;
    irp->CurrentLocation = static_cast<char>(irp->StackCount + 1);
    std::memset(irp->Stack, 0, sizeof(irp->Stack));
    std::memset(irp->InvokeOn, 0, sizeof(irp->InvokeOn));
}

// Locations count from 1 and the array from 0, hence the minus 2: with CurrentLocation 3, the next
// location is number 2, at Stack[1].
IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp)
{
    ZV_KASSERT(irp->CurrentLocation >= 2, "no next stack location");
    return &irp->Stack[irp->CurrentLocation - 2];
}

IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp)
{
    ZV_KASSERT(irp->CurrentLocation >= 1 && irp->CurrentLocation <= irp->StackCount, "no current stack location");
    return &irp->Stack[irp->CurrentLocation - 1];
}

// Stores the routine in the location the lower driver will use, so it must run before IoCallDriver
// moves down. InvokeOn is a parallel array with the same index.
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel)
{
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    int idx = irp->CurrentLocation - 2;
    irp->InvokeOn[idx][0] = onSuccess;
    irp->InvokeOn[idx][1] = onError;
    irp->InvokeOn[idx][2] = onCancel;
}

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp)
{
    ZV_KASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL, "IoCallDriver above DISPATCH_LEVEL");
    ZV_KASSERT(irp->CurrentLocation >= 2, "IoCallDriver without a stack location");
    // The location and InFlight are set before Dispatch because the device may complete the
    // request inside that call, and IoCompleteRequest asserts InFlight. The IRP is not touched
    // after Dispatch, since a completion routine may have freed it by then.
    --irp->CurrentLocation;
    IoGetCurrentIrpStackLocation(irp)->DeviceObject = device;
    irp->InFlight = true;
    return device->Dispatch(device, irp);
}

void IoMarkIrpPending(IRP* irp) { irp->PendingReturned = true; }

void IoCompleteRequest(IRP* irp, char)
{
    ZV_KASSERT(irp->InFlight, "IoCompleteRequest of a request that is not in flight");
    irp->CancelRoutine.store(nullptr);
    while (irp->CurrentLocation <= irp->StackCount) {
        int i = irp->CurrentLocation - 1;
        IO_STACK_LOCATION* loc = &irp->Stack[i];
        // Moves up before the routine runs, so that the routine finds the location of the driver
        // that set it as the current one.
        ++irp->CurrentLocation;
        if (irp->CurrentLocation > irp->StackCount) irp->InFlight = false;
        if (!loc->CompletionRoutine) continue;
        NTSTATUS s = irp->IoStatus.Status;
        // The cancel flag counts only together with STATUS_CANCELLED. A request that succeeded
        // despite a cancel uses onSuccess, and STATUS_CANCELLED without the flag uses onError.
        bool call = irp->Cancel.load() && s == STATUS_CANCELLED ? irp->InvokeOn[i][2]
                    : NT_SUCCESS(s)                            ? irp->InvokeOn[i][0]
                                                               : irp->InvokeOn[i][1];
        if (!call) continue;
        // The routine gets the device one location above its own. With two locations, the routine
        // in Stack[0] gets Stack[1].DeviceObject and the one in Stack[1] gets null, as the
        // originator has no location.
        DEVICE_OBJECT* upper = i + 1 < irp->StackCount ? irp->Stack[i + 1].DeviceObject : nullptr;
        // Cleared before the call because the routine may free or reuse the IRP, and both assert
        // that it is not in flight. If the routine keeps the IRP, it is not touched again here.
        irp->InFlight = false;
        if (loc->CompletionRoutine(upper, irp, loc->Context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    }
    irp->InFlight = false;
}

BOOLEAN IoCancelIrp(IRP* irp)
{
    // The flag is set before the routine is taken, so a driver that sets its routine and then
    // checks Cancel cannot miss the request. The exchange hands the routine to one taker only.
    irp->Cancel.store(true);
    PDRIVER_CANCEL routine = irp->CancelRoutine.exchange(nullptr);
    if (!routine) return FALSE;
    DEVICE_OBJECT* dev = irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                                                 : nullptr;
    routine(dev, irp);
    return TRUE;
}

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) { return irp->CancelRoutine.exchange(routine); }

void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType, UCHAR index,
                                  USHORT languageId, PVOID buffer, PVOID mdl, ULONG bufferLength, URB* link)
{
    auto& r = urb->UrbControlDescriptorRequest;
    // Clears only this member of the union, the header status included; URB bytes beyond it keep
    // their contents.
    std::memset(&r, 0, sizeof(r));
    r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    r.Hdr.Length = length;
    r.TransferBufferLength = bufferLength;
    r.TransferBuffer = buffer;
    r.TransferBufferMDL = mdl;
    r.UrbLink = link;
    r.Index = index;
    r.DescriptorType = descriptorType;
    r.LanguageId = languageId;
}

void USBD_GetUSBDIVersion(USBD_VERSION_INFORMATION* info) { *info = g_usbdVersion; }

USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* config,
                                                              PVOID start, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol)
{
    auto* base = reinterpret_cast<UCHAR*>(config);
    UCHAR* end = base + config->wTotalLength;
    // The descriptor at start is itself examined, so a search for the next match must start past
    // the last one found.
    UCHAR* p = start ? static_cast<UCHAR*>(start) : base;
    if (p < base || p > end) return nullptr;
    while (end - p >= 2) {
        UCHAR len = p[0];
        // A length below 2 could stall the walk (0 would never advance), and one past the end
        // would leave the buffer.
        if (len < 2 || len > end - p) return nullptr;
        if (p[1] == USB_INTERFACE_DESCRIPTOR_TYPE && len >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* d = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(p);
            if ((interfaceNumber == -1 || d->bInterfaceNumber == interfaceNumber) &&
                (alternateSetting == -1 || d->bAlternateSetting == alternateSetting) &&
                (interfaceClass == -1 || d->bInterfaceClass == interfaceClass) &&
                (interfaceSubClass == -1 || d->bInterfaceSubClass == interfaceSubClass) &&
                (interfaceProtocol == -1 || d->bInterfaceProtocol == interfaceProtocol))
                return d;
        }
        p += len;
    }
    return nullptr;
}

namespace {
size_t InterfaceInfoSize(ULONG pipes)
{
    // Pipes already holds one element, so the size counts from its offset. With 8-byte pointers
    // and a 4-byte ULONG, 3 pipes take 24 + 3 * 24 = 96 bytes, and 0 pipes are rounded up from 24
    // to the full struct's 48.
    size_t n = offsetof(USBD_INTERFACE_INFORMATION, Pipes) + pipes * sizeof(USBD_PIPE_INFORMATION);
    return n < sizeof(USBD_INTERFACE_INFORMATION) ? sizeof(USBD_INTERFACE_INFORMATION) : n;
}
} // namespace

// Makes two passes over a list that ends at a null InterfaceDescriptor: one to size the block, one
// to fill it. The caller owns the URB, and each entry's Interface points into it, so those
// pointers die with it.
URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* config,
                                       USBD_INTERFACE_LIST_ENTRY* list)
{
    constexpr ULONG kMaxPipes = 32;
    size_t size = offsetof(URB_SELECT_CONFIGURATION, Interface);
    for (auto* e = list; e->InterfaceDescriptor; ++e) {
        if (e->InterfaceDescriptor->bNumEndpoints > kMaxPipes) return nullptr;
        size += InterfaceInfoSize(e->InterfaceDescriptor->bNumEndpoints);
    }
    if (size < sizeof(URB)) size = sizeof(URB);
    // The total must fit the 16-bit Hdr.Length.
    if (size > 0xFFFF) return nullptr;
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(size, kUsbdTag));
    if (!urb) return nullptr;
    std::memset(urb, 0, size);
    urb->UrbSelectConfiguration.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.Hdr.Length = static_cast<USHORT>(size);
    urb->UrbSelectConfiguration.ConfigurationDescriptor = config;
    auto* p = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (auto* e = list; e->InterfaceDescriptor; ++e) {
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(p);
        ULONG pipes = e->InterfaceDescriptor->bNumEndpoints;
        info->Length = static_cast<USHORT>(InterfaceInfoSize(pipes));
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = pipes;
        for (ULONG i = 0; i < pipes; ++i) info->Pipes[i].MaximumTransferSize = 0x10000;
        e->Interface = info;
        // Both passes use InterfaceInfoSize, so the records end within the allocated size.
        p += info->Length;
    }
    return urb;
}
