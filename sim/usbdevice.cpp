/*
 * Plays the USB adapter for the driver's requests: an IRP is held with a cancel routine, handled
 * by its URB function and finished later by a scheduler event. Submit calls Hold, CompleteLater
 * files the outcome under a token, and Fire looks it up, wins the request through Claim and calls
 * Complete. Bulk-IN requests first wait until DeliverIn pairs them with data from SendIn. The
 * lists are shared under mu_, and a request leaves held_ before it completes, so that a cancel and
 * a completion cannot both finish it.
 */
#include "usbdevice.h"
#include "ksched.h"

#include <algorithm>

namespace zvsim {

using zvk::EventContext;
using zvk::Scheduler;

UsbDevice::UsbDevice()
{
    dev_.StackSize = 1;
    dev_.Dispatch = &UsbDevice::Dispatch;
    // Dispatch and CancelHeld are static and find their object through this pointer.
    dev_.DeviceExtension = this;
    descriptor = StandardDescriptor();
}

UsbDevice::~UsbDevice()
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    CancelCompletions();
}

void UsbDevice::CancelCompletions()
{
    auto& c = completions_;
    c.erase(std::remove_if(c.begin(), c.end(), [](const Completion& x) { return Scheduler::Get().Cancel(x.event); }),
            c.end());
}

// Builds configuration, optional padding, interface and the two endpoints; without padding that is
// 9 + 9 + 7 + 7 = 32 bytes. Padding is cut into descriptors of at most 60 bytes, so 130 becomes
// 60, 60 and 10.
std::vector<uint8_t> UsbDevice::StandardDescriptor(uint16_t inMaxPacket, uint16_t outMaxPacket, size_t vendorPadding)
{
    std::vector<uint8_t> d = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 1, 1, 0, 0x80, 250};
    // Vendor-specific descriptors ahead of the interface make the descriptor
    // longer than a first short read.
    while (vendorPadding > 0) {
        uint8_t len = static_cast<uint8_t>(std::min<size_t>(vendorPadding, 60));
        // A descriptor needs its length and type bytes, so a remainder of 1 is rounded up: a
        // padding of 61 yields 62 bytes. The min in the subtraction below keeps the unsigned count
        // from wrapping.
        if (len < 2) len = 2;
        d.push_back(len);
        d.push_back(0x24);
        d.insert(d.end(), len - 2, 0xEE);
        vendorPadding -= std::min<size_t>(vendorPadding, len);
    }
    std::vector<uint8_t> iface = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0};
    std::vector<uint8_t> epIn = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x81, USB_ENDPOINT_TYPE_BULK,
                                 static_cast<uint8_t>(inMaxPacket), static_cast<uint8_t>(inMaxPacket >> 8), 0};
    std::vector<uint8_t> epOut = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x02, USB_ENDPOINT_TYPE_BULK,
                                  static_cast<uint8_t>(outMaxPacket), static_cast<uint8_t>(outMaxPacket >> 8), 0};
    d.insert(d.end(), iface.begin(), iface.end());
    d.insert(d.end(), epIn.begin(), epIn.end());
    d.insert(d.end(), epOut.begin(), epOut.end());
    // The total length is known only now that all parts are in place.
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

// Steps through the descriptor by each entry's length byte and returns 0 if no OUT endpoint is
// found. Address bit 0x80 marks the IN direction, so 0x81 is passed over and 0x02 counts.
uint16_t UsbDevice::OutMaxPacket() const
{
    // Last bulk-OUT endpoint of the descriptor.
    uint16_t mps = 0;
    for (size_t i = 0; i + 1 < descriptor.size();) {
        uint8_t len = descriptor[i];
        // A length of 0 would keep the loop on the same spot forever, and one past the end would
        // read outside the buffer.
        if (len < 2 || i + len > descriptor.size()) break;
        if (descriptor[i + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= 7 && !(descriptor[i + 2] & 0x80))
            mps = static_cast<uint16_t>(descriptor[i + 4] | descriptor[i + 5] << 8);
        i += len;
    }
    return mps;
}

size_t UsbDevice::PendingIn() const
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return pendingIn_.size();
}

size_t UsbDevice::HeldRequests() const
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return held_.size();
}

std::vector<std::vector<uint8_t>> UsbDevice::TakeQueuedIn()
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    std::vector<std::vector<uint8_t>> out(inFifo_.begin(), inFifo_.end());
    inFifo_.clear();
    return out;
}

size_t UsbDevice::QueuedIn() const
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return inFifo_.size();
}

void UsbDevice::HoldIn(bool hold)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        holdIn_ = hold;
    }
    // Data and requests may both have piled up meanwhile, and nothing else would bring them
    // together until the next arrival.
    if (!hold) DeliverIn();
}

NTSTATUS UsbDevice::Dispatch(DEVICE_OBJECT* dev, IRP* irp)
{
    auto* self = static_cast<UsbDevice*>(dev->DeviceExtension);
    IO_STACK_LOCATION* loc = IoGetCurrentIrpStackLocation(irp);
    // Refused requests complete right here and never enter held_. The status is returned as a
    // constant because the IRP must not be read after its completion.
    if (loc->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL ||
        loc->Parameters.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB || !loc->Parameters.Argument1) {
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        IoCompleteRequest(irp, 0);
        return STATUS_INVALID_PARAMETER;
    }
    return self->Submit(irp, static_cast<URB*>(loc->Parameters.Argument1));
}

// Runs when a cancel has taken the routine off the IRP. From then on Claim fails for this request,
// so completing it falls to this function, after both lists have let go of it and outside the
// lock.
void UsbDevice::CancelHeld(DEVICE_OBJECT* dev, IRP* irp)
{
    auto* self = static_cast<UsbDevice*>(dev->DeviceExtension);
    {
        std::lock_guard<std::recursive_mutex> lock(self->mu_);
        auto& h = self->held_;
        h.erase(std::remove(h.begin(), h.end(), irp), h.end());
        auto& p = self->pendingIn_;
        p.erase(std::remove(p.begin(), p.end(), irp), p.end());
    }
    self->Complete(irp, STATUS_CANCELLED);
}

void UsbDevice::Hold(IRP* irp)
{
    bool cancelled = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        // Listed before the cancel routine is set, so that the routine finds the request to
        // remove.
        held_.push_back(irp);
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, &UsbDevice::CancelHeld);
        // A cancel that came before the routine was set has run nothing. Getting the routine back
        // here means this call must complete the request; getting null means CancelHeld is already
        // on its way and will do so.
        if (irp->Cancel.load() && IoSetCancelRoutine(irp, nullptr)) {
            held_.erase(std::remove(held_.begin(), held_.end(), irp), held_.end());
            cancelled = true;
        }
    }
    if (cancelled) Complete(irp, STATUS_CANCELLED);
}

// Decides who finishes a request: true hands it to the caller, who must then complete it. False
// means that it has already left held_ or that a cancel is about to finish it, and the caller must
// not touch it.
bool UsbDevice::Claim(IRP* irp)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = std::find(held_.begin(), held_.end(), irp);
    if (it == held_.end()) return false;
    // A cancel routine already running owns the request.
    if (!IoSetCancelRoutine(irp, nullptr)) return false;
    held_.erase(it);
    auto& p = pendingIn_;
    p.erase(std::remove(p.begin(), p.end(), irp), p.end());
    return true;
}

// Sets the URB and IRP status together; whatever the error, the URB reports a device that does not
// respond. Call it without mu_ and with the request off the lists, and leave the IRP alone
// afterwards.
void UsbDevice::Complete(IRP* irp, NTSTATUS status)
{
    auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Argument1);
    if (urb) urb->UrbHeader.Status = NT_SUCCESS(status) ? USBD_STATUS_SUCCESS : USBD_STATUS_DEV_NOT_RESPONDING;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, 0);
}

// Schedules the end of a held request; `then` runs only if that request really completes with the
// given status.
void UsbDevice::CompleteLater(IRP* irp, uint64_t delay, NTSTATUS status, std::function<void()> then)
{
    // Held across both the push and the Post: an event that fires at once on another thread waits
    // in Fire until its id is stored, so back() is still this entry.
    std::lock_guard<std::recursive_mutex> lock(mu_);
    const uint64_t token = nextToken_++;
    completions_.push_back({token, 0, irp, status, std::move(then)});
    const uint64_t event =
        Scheduler::Get().Post(delay, [this, token] { Fire(token); }, "usb completion", EventContext::Completion);
    completions_.back().event = event;
}

void UsbDevice::Fire(uint64_t token)
{
    Completion c;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        auto it = std::find_if(completions_.begin(), completions_.end(),
                               [token](const Completion& x) { return x.token == token; });
        // No entry means that the completion was cancelled after all.
        if (it == completions_.end()) return;
        c = std::move(*it);
        completions_.erase(it);
    }
    // When a cancel has won, `then` is skipped too, so the data of a cancelled OUT transfer is not
    // delivered from here.
    if (!Claim(c.irp)) return;
    // A success scheduled before the removal must not be reported after it.
    if (removed_ && NT_SUCCESS(c.status)) {
        Complete(c.irp, STATUS_DEVICE_NOT_CONNECTED);
        return;
    }
    Complete(c.irp, c.status);
    // Runs after the completion, so the host sees its OUT transfer done before the firmware acts
    // on the data.
    if (c.then) c.then();
}

// Takes every request as pending and reports the outcome through its completion, so the return
// value says nothing about success. A branch that breaks without CompleteLater leaves the request
// in held_ until a cancel or a removal ends it.
NTSTATUS UsbDevice::Submit(IRP* irp, URB* urb)
{
    Hold(irp);
    if (removed_) {
        CompleteLater(irp, controlLatency, STATUS_DEVICE_NOT_CONNECTED);
        return STATUS_PENDING;
    }
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        ++descriptorReads;
        if (holdDescriptorRead) break;
        auto& r = urb->UrbControlDescriptorRequest;
        if (failDescriptorRead || r.DescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            CompleteLater(irp, controlLatency, STATUS_UNSUCCESSFUL);
            break;
        }
        // A short read gets just the front of the descriptor: 9 bytes asked of 32 return 9, with
        // the full length in bytes 2 and 3.
        size_t n = std::min<size_t>(r.TransferBufferLength, descriptor.size());
        if (n) std::memcpy(r.TransferBuffer, descriptor.data(), n);
        r.TransferBufferLength = static_cast<ULONG>(n);
        CompleteLater(irp, controlLatency, STATUS_SUCCESS);
        break;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION:
        ++selectConfigurations;
        if (holdSelectConfiguration) break;
        if (failSelectConfiguration) {
            CompleteLater(irp, controlLatency, STATUS_UNSUCCESSFUL);
            break;
        }
        FillPipes(urb);
        CompleteLater(irp, controlLatency, STATUS_SUCCESS);
        break;
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        auto& b = urb->UrbBulkOrInterruptTransfer;
        if (b.PipeHandle == &inPipe_) {
            {
                std::lock_guard<std::recursive_mutex> lock(mu_);
                pendingIn_.push_back(irp);
            }
            DeliverIn();
        } else if (b.PipeHandle == &outPipe_) {
            // Copied now, because the buffer belongs to the host again once the request completes,
            // and delivery may come after that.
            std::vector<uint8_t> bytes(static_cast<uint8_t*>(b.TransferBuffer),
                                       static_cast<uint8_t*>(b.TransferBuffer) + b.TransferBufferLength);
            NTSTATUS st = STATUS_SUCCESS;
            {
                std::lock_guard<std::recursive_mutex> lock(mu_);
                // Counted before the hold and failure knobs, so held and failed transfers show up
                // as well.
                outLengths.push_back(bytes.size());
                if (holdOut) break;
                if (!outFailures.empty()) {
                    st = outFailures.front();
                    outFailures.pop_front();
                }
            }
            auto deliver = [this, bytes] {
                // Removal is checked at delivery, since the device may go while the transfer is
                // under way.
                if (onOut && !removed_) onOut(bytes);
            };
            // With a latency of 60 and a lag of 25 the firmware gets the data at 60 and the host
            // its completion at 85. Without a lag, both happen in one event, completion first.
            if (outCompletionLag && NT_SUCCESS(st)) {
                Scheduler::Get().Post(outLatency, deliver, "usb delivery", EventContext::Device);
                CompleteLater(irp, outLatency + outCompletionLag, st);
            } else {
                CompleteLater(irp, outLatency, st, NT_SUCCESS(st) ? deliver : std::function<void()>{});
            }
        } else {
            CompleteLater(irp, controlLatency, STATUS_INVALID_PARAMETER);
        }
        break;
    }
    default:
        CompleteLater(irp, controlLatency, STATUS_NOT_SUPPORTED);
        break;
    }
    return STATUS_PENDING;
}

// Answers a configuration select by filling in the pipes of each interface entry in the URB. The
// entries lie one after another, each as long as its Length says, up to the end given by the URB
// header.
void UsbDevice::FillPipes(URB* urb)
{
    auto& sel = urb->UrbSelectConfiguration;
    sel.ConfigurationHandle = this;
    auto* cfg = sel.ConfigurationDescriptor;
    auto* p = reinterpret_cast<uint8_t*>(&sel.Interface);
    auto* end = reinterpret_cast<uint8_t*>(urb) + urb->UrbHeader.Length;
    while (p + offsetof(USBD_INTERFACE_INFORMATION, Pipes) <= end) {
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(p);
        if (info->Length == 0) break;
        auto* idesc = USBD_ParseConfigurationDescriptorEx(cfg, cfg, info->InterfaceNumber, -1, -1, -1, -1);
        info->InterfaceHandle = idesc;
        ULONG found = 0;
        if (idesc) {
            auto* q = reinterpret_cast<uint8_t*>(idesc) + idesc->bLength;
            auto* cend = reinterpret_cast<uint8_t*>(cfg) + cfg->wTotalLength;
            // Stops at the next interface descriptor, so that endpoints of another interface or
            // setting are not mixed in, and at a length that is too small or runs past the
            // descriptor.
            while (found < info->NumberOfPipes && cend - q >= 2 && q[0] >= 2 && q[0] <= cend - q &&
                   q[1] != USB_INTERFACE_DESCRIPTOR_TYPE) {
                if (q[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && q[0] >= 7) {
                    auto* ep = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(q);
                    auto& pipe = info->Pipes[found++];
                    pipe.EndpointAddress = ep->bEndpointAddress;
                    pipe.MaximumPacketSize = ep->wMaxPacketSize;
                    pipe.PipeType = static_cast<USBD_PIPE_TYPE>(ep->bmAttributes & 3);
                    // Submit tells the directions apart by comparing against these two addresses.
                    pipe.PipeHandle = (ep->bEndpointAddress & 0x80) ? static_cast<void*>(&inPipe_)
                                                                     : static_cast<void*>(&outPipe_);
                }
                q += q[0];
            }
        }
        // Lowered to what was found: 4 asked with 2 endpoints present gives 2, and a missing
        // interface gives 0.
        info->NumberOfPipes = found;
        p += info->Length;
    }
}

void UsbDevice::SendIn(std::vector<uint8_t> bytes)
{
    if (removed_) return;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        inFifo_.push_back(std::move(bytes));
    }
    DeliverIn();
}

// Pairs the oldest waiting request with the oldest data until either runs out. The request stays
// in held_ during the latency and can still be cancelled; its data has left the queue by then.
void UsbDevice::DeliverIn()
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    while (!holdIn_ && !pendingIn_.empty() && !inFifo_.empty()) {
        IRP* irp = pendingIn_.front();
        pendingIn_.pop_front();
        auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Argument1);
        auto& b = urb->UrbBulkOrInterruptTransfer;
        std::vector<uint8_t> bytes = std::move(inFifo_.front());
        inFifo_.pop_front();
        NTSTATUS st = STATUS_SUCCESS;
        // One entry is spent per pairing, and a failed transfer uses up its data and reports a
        // length of 0.
        if (!inFailures.empty()) {
            st = inFailures.front();
            inFailures.pop_front();
        }
        // Bytes beyond the host's buffer are dropped, not kept for the next request.
        size_t n = std::min<size_t>(bytes.size(), b.TransferBufferLength);
        if (n) std::memcpy(b.TransferBuffer, bytes.data(), n);
        b.TransferBufferLength = NT_SUCCESS(st) ? static_cast<ULONG>(n) : 0;
        CompleteLater(irp, inLatency, st);
    }
}

// Works once; later calls return early. Scheduled completions are cancelled under the same lock
// that sets removed_, so their requests end with the removal error below. Where one had already
// started, whichever event fires first claims the request.
void UsbDevice::SurpriseRemove()
{
    std::vector<IRP*> held;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (removed_) return;
        removed_ = true;
        inFifo_.clear();
        CancelCompletions();
        // Copied so that the loop below can run without the lock.
        held = held_;
    }
    // Every request still held completes with an error a moment later, as
    // the bus reports the device gone.
    for (IRP* irp : held) CompleteLater(irp, controlLatency, STATUS_DEVICE_NOT_CONNECTED);
}

} // namespace zvsim
