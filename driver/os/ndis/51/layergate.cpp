/*
 * Serialises entry to an adapter's 802.11 layer with a recursive spinning gate. A scope takes the
 * gate or deepens the thread's hold on it, and a thread-local list remembers which gates the
 * thread holds. The wait functions use that list to free every gate, wait, and take them back at
 * their old depth.
 */
#include "layergate.h"

#include "miniport.h"

namespace {

// A token per thread for the gate's owner word (never 0).
LONG ThreadToken()
{
    static volatile LONG next = 0;
    thread_local LONG token = 0;
    if (token == 0) token = InterlockedIncrement(&next);
    return token;
}

// The gates this thread holds, so that a wait can let them go.
constexpr int kHeldMax = 8;
thread_local MpGate* t_held[kHeldMax];

// Exchanging 0 for 0 changes nothing, so this is an interlocked read of the owner.
bool HeldHere(MpGate* g) { return InterlockedCompareExchange(&g->owner, 0, 0) == ThreadToken(); }

void Take(MpGate* g)
{
    const LONG me = ThreadToken();
    while (InterlockedCompareExchange(&g->owner, me, 0) != 0) NdisStallExecution(20);
}

void Remember(MpGate* g)
{
    for (MpGate*& h : t_held)
        if (!h) {
            h = g;
            return;
        }
}

void Forget(MpGate* g)
{
    for (MpGate*& h : t_held)
        if (h == g) h = nullptr;
}

// Lets every gate of this thread go around a wait.
template <class Wait>
void Released(Wait wait)
{
    MpGate* gates[kHeldMax] = {};
    LONG depths[kHeldMax] = {};
    for (int i = 0; i < kHeldMax; ++i) {
        gates[i] = t_held[i];
        if (!gates[i]) continue;
        depths[i] = gates[i]->depth;
        // Depth belongs to the owner, so it is cleared before the gate is freed and restored only
        // after Take succeeds.
        gates[i]->depth = 0;
        t_held[i] = nullptr;
        InterlockedExchange(&gates[i]->owner, 0);
    }
    wait();
    for (int i = 0; i < kHeldMax; ++i) {
        if (!gates[i]) continue;
        Take(gates[i]);
        gates[i]->depth = depths[i];
        t_held[i] = gates[i];
    }
}

} // namespace

MpGateScope::MpGateScope(MpAdapter* a) : gate_(a ? &a->gate : nullptr)
{
    if (!gate_) return;
    if (HeldHere(gate_)) {
        ++gate_->depth;
        return;
    }
    Take(gate_);
    gate_->depth = 1;
    Remember(gate_);
}

MpGateScope::~MpGateScope()
{
    if (!gate_) return;
    // A nested scope only lowers the depth; the outermost one frees the gate.
    if (--gate_->depth > 0) return;
    Forget(gate_);
    InterlockedExchange(&gate_->owner, 0);
}

void MpRunLayerTimer(MpAdapter* a, void (*routine)(void*), void* context)
{
    if (!a) {
        routine(context);
        return;
    }
    InterlockedIncrement(&a->layerTimers);
    {
        MpGateScope gate(a);
        // Checked under the gate because MpHalt sets the flag under it.
        if (!a->layerHalted.load()) routine(context);
    }
    // Runs after the scope has freed the gate, since MpHalt waits for this count before it frees
    // the adapter that contains the gate.
    InterlockedDecrement(&a->layerTimers);
}

void MpGateSleep(ULONG microseconds)
{
    Released([microseconds] { NdisMSleep(microseconds); });
}

void MpGateStall(ULONG microseconds)
{
    Released([microseconds] { NdisStallExecution(microseconds); });
}

BOOLEAN MpGateWaitEvent(NDIS_EVENT* event, UINT milliseconds)
{
    BOOLEAN signalled = FALSE;
    Released([&] { signalled = NdisWaitEvent(event, milliseconds); });
    return signalled;
}
