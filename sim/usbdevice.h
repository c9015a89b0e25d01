// The simulated USB adapter as the miniport sees it from below: a device
// object that takes URBs (descriptor read, select configuration, bulk
// transfers on one bulk-IN and one bulk-OUT pipe) and completes them as
// events on the virtual clock. Bulk-OUT data goes to the firmware model;
// the firmware model's answers complete pending bulk-IN requests.
#pragma once

#include <deque>
#include <functional>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "kusb.h"

namespace zvsim {

class UsbDevice {
public:
    UsbDevice();
    ~UsbDevice();
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    DEVICE_OBJECT* Device() { return &dev_; }

    // --- presentation ---
    // The configuration descriptor served to GET_DESCRIPTOR. The default has
    // one interface with bulk-IN 0x81 and bulk-OUT 0x02, 512 bytes each.
    std::vector<uint8_t> descriptor;
    static std::vector<uint8_t> StandardDescriptor(uint16_t inMaxPacket = 512, uint16_t outMaxPacket = 512,
                                                   size_t vendorPadding = 0);

    // --- timing (microseconds) ---
    uint64_t outLatency = 60;
    uint64_t inLatency = 40;
    uint64_t controlLatency = 30;
    // The bus may report an out transfer done only after the firmware has
    // already acted on it (and even answered): a lag between the two.
    uint64_t outCompletionLag = 0;

    // --- fault knobs ---
    bool failDescriptorRead = false;
    bool failSelectConfiguration = false;
    // Status for the next out (in) transfers, one entry each; the data of a
    // failed out transfer never reaches the firmware.
    std::deque<NTSTATUS> outFailures;
    std::deque<NTSTATUS> inFailures;
    // Out transfers are held (never completed) while set; only a cancel
    // frees them.
    bool holdOut = false;
    // Descriptor reads (configuration selects) are held likewise while set.
    bool holdDescriptorRead = false;
    bool holdSelectConfiguration = false;

    // Surprise removal: every request held completes with an error, new
    // ones fail.
    void SurpriseRemove();
    bool Removed() const { return removed_.load(); }

    // --- to the host ---
    // Queues one bulk-IN transfer; it completes the oldest pending IN
    // request (or waits for one).
    void SendIn(std::vector<uint8_t> bytes);

    // The firmware model's receiver of bulk-OUT transfers (exact bytes
    // sent, the +1 byte included).
    std::function<void(const std::vector<uint8_t>&)> onOut;

    // --- observation ---
    size_t HeldRequests() const;
    size_t PendingIn() const;
    // Takes the bulk-IN transfers that wait for a request (tests that drive
    // the firmware model without a host).
    std::vector<std::vector<uint8_t>> TakeQueuedIn();
    size_t QueuedIn() const;
    // While held, bulk-IN transfers wait in the queue even when a request is
    // pending; releasing hands them out in order (a benchmark prepares the
    // firmware's side of a batch before it starts the clock).
    void HoldIn(bool hold);
    uint16_t OutMaxPacket() const;
    std::vector<size_t> outLengths; // every out transfer's length, in order
    int descriptorReads = 0;
    int selectConfigurations = 0;

private:
    struct Pipe {
        bool in;
    };
    static NTSTATUS Dispatch(DEVICE_OBJECT* dev, IRP* irp);
    static void CancelHeld(DEVICE_OBJECT* dev, IRP* irp);
    NTSTATUS Submit(IRP* irp, URB* urb);
    void Hold(IRP* irp);
    bool Claim(IRP* irp); // takes the IRP back from the held list
    void Complete(IRP* irp, NTSTATUS status);
    void CompleteLater(IRP* irp, uint64_t delay, NTSTATUS status, std::function<void()> then = {});
    void DeliverIn();
    void FillPipes(URB* urb);

    DEVICE_OBJECT dev_{};
    Pipe inPipe_{true};
    Pipe outPipe_{false};
    std::vector<IRP*> held_;       // requests not yet completed
    std::deque<IRP*> pendingIn_;   // bulk-IN requests waiting for data
    std::deque<std::vector<uint8_t>> inFifo_;
    std::atomic<bool> removed_{false};
    bool holdIn_ = false;
    // Guards the request lists; never held while a completion routine runs,
    // so the driver may submit from inside its completions.
    mutable std::recursive_mutex mu_;
    // Completions scheduled, in the order they were: the scheduler's event
    // carries only the token (small enough to need no allocation of its own).
    struct Completion {
        uint64_t token = 0;
        uint64_t event = 0;
        IRP* irp = nullptr;
        NTSTATUS status = 0;
        std::function<void()> then;
    };
    void Fire(uint64_t token);
    // Under mu_: cancels what has not started; keeps what a worker thread
    // already took, so that it still completes its request.
    void CancelCompletions();
    std::vector<Completion> completions_;
    uint64_t nextToken_ = 1;
};

} // namespace zvsim
