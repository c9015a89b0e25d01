// The adapter's gate: the 802.11 layer of an adapter is entered from NDIS
// requests, sends and returned packets, from its timers, from the USB
// completions that carry received frames, command replies and finished
// transfers, and from the halt. They run one at a time: whoever enters takes
// the gate and the others wait for it. A thread that holds the gate may
// enter again (a completion that NDIS answers on the spot comes back into
// the layer on the same thread).
//
// Nobody sleeps holding the gate: a wait inside the driver (MpGateSleep,
// MpGateStall) lets the gate go for its length and takes it back after, so
// the timers and completions it waits for can run, as they do in virtual
// time where a wait runs the other events itself.
#pragma once

#include "drvbase.h"

struct MpAdapter;

struct MpGate {
    volatile LONG owner; // the holding thread's token, 0 when free
    LONG depth;          // entries of the holder
};

// Takes a's gate for the scope (nothing for a null adapter).
class MpGateScope {
public:
    explicit MpGateScope(MpAdapter* a);
    ~MpGateScope();
    MpGateScope(const MpGateScope&) = delete;
    MpGateScope& operator=(const MpGateScope&) = delete;

private:
    MpGate* gate_;
};

// Runs a timer routine of a's 802.11 layer under the gate, or not at all once
// the layer has halted. Counted from before the gate: the halt waits for a
// routine that fired while it held the gate, and that routine then finds the
// layer halted and leaves it alone. Without an adapter the routine just runs.
void MpRunLayerTimer(MpAdapter* a, void (*routine)(void*), void* context);

// NdisMSleep, NdisStallExecution and NdisWaitEvent with every gate of this
// thread let go for their length.
void MpGateSleep(ULONG microseconds);
void MpGateStall(ULONG microseconds);
BOOLEAN MpGateWaitEvent(NDIS_EVENT* event, UINT milliseconds);
