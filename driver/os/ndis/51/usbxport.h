// USB transport: configuration and pipes, the two rings of four requests,
// the out queues (commands first), the out pump, the in submitter, the
// completions with their error accounting, the deferred processing of
// received transfers and the cancellation at halt.
#pragma once

#include <atomic>

#include "oslayer.h"

constexpr uint32_t USB_RING_SIZE = 4;
constexpr uint32_t USB_IN_LENGTH = 8192;

enum UsbOutKind : uint32_t { USB_OUT_DOWNLOAD = 0, USB_OUT_COMMAND = 1, USB_OUT_DATA = 2 };

// An out transfer waiting for, or riding on, a ring element.
struct UsbOutRecord {
    LIST_ENTRY link;
    uint8_t* buffer;
    uint32_t length;
    uint32_t kind;
    uint32_t capacity;     // bytes of the buffer (the +1 byte must fit)
    uint16_t commandSeq;   // kind 1: the command it carries
};

enum UsbElementState : LONG { USB_ELEM_IDLE = 0, USB_ELEM_SUBMITTED = 1, USB_ELEM_CANCELLING = 2, USB_ELEM_CANCELLED = 3 };

struct UsbTransferElement {
    LIST_ENTRY link;
    MpAdapter* adapter;
    UsbOutRecord* out;
    DevRxRecord* in;
    IRP* irp;
    volatile LONG state;
    URB urb;
};

// A single-runner flag: a caller that finds the runner busy leaves a note
// so that the runner goes round once more instead of losing the wake-up.
struct UsbRunner {
    KSPIN_LOCK lock;
    bool running;
    bool again;
};

struct UsbTimer {
    NDIS_MINIPORT_TIMER timer;
    KSPIN_LOCK lock;
    bool armed;
};

struct UsbBlock {
    DEVICE_OBJECT* lower;
    uint32_t stage; // 0..5: how far set-up came
    std::atomic<uint8_t> running;
    IRP* controlIrp;
    USBD_PIPE_HANDLE outPipe;
    uint16_t outMaxPacket;
    USBD_PIPE_HANDLE inPipe;
    UsbTransferElement outRing[USB_RING_SIZE];
    UsbTransferElement inRing[USB_RING_SIZE];
    LIST_ENTRY outFree, inFree;
    KSPIN_LOCK outFreeLock, inFreeLock;
    LIST_ENTRY commandQueue, dataQueue;
    KSPIN_LOCK queueLock;
    LIST_ENTRY completedIn;
    KSPIN_LOCK completedInLock;
    volatile LONG outInFlight, inInFlight;
    // Completion routines running now: the in-flight counts drop at their
    // start, the work they hand on (a kick, a command) runs after.
    volatile LONG completing;
    // Timer routines running now: a cancel does not stop one that already
    // fired, so the adapter waits for them before it goes.
    volatile LONG timerRoutines;
    volatile LONG outFailures, inFailures;
    UsbRunner pump, submitter, processor;
    UsbTimer inSubmitTimer, inProcessTimer, outPumpTimer;
    std::atomic<uint8_t> deviceAsleep;
};

NDIS_STATUS UsbSetup(MpAdapter* adapter);
NDIS_STATUS UsbSelectConfiguration(MpAdapter* adapter);
void UsbPumpOut(MpAdapter* adapter);
void UsbSubmitIn(MpAdapter* adapter);
void UsbProcessIn(MpAdapter* adapter);
void UsbCancelTransfers(MpAdapter* adapter);
void UsbFreeQueuedIrps(MpAdapter* adapter);
void UsbCancelTimers(MpAdapter* adapter);
void UsbArmInSubmit(MpAdapter* adapter, uint32_t ms);
void UsbQueueOut(MpAdapter* adapter, UsbOutRecord* record);

uint32_t UsbOutPendingCount(MpLinks* links);
bool UsbIsOutBusy(MpLinks* links);
bool UsbIsOutIdle(MpLinks* links);
