/*
 * Builds the access point layer's context, brings the BSS up and takes it all down again. A raw
 * block gets the context constructed in it and default handlers put in its service slots;
 * initialisation then fills the tables, timers and keys, and the start step issues the first BSS
 * commands and, if needed, a channel scan. From then on one periodic OS timer drives the layer's
 * soft timers through the adapter's gate. Halt stops the timers and frees the station table but
 * leaves the frame pool and the neighbour list to the destroy step. Both steps test tickTimerSet,
 * so the OS timer is cancelled once.
 */
#include "apcontext.h"

#include <cstring>
#include <new>

#include "apbss.h"
#include "apconfig.h"
#include "apdata.h"
#include "kndis.h"
#include "layergate.h"
#include "miniport.h"

namespace {

const char kDefaultSsid[] = "default";

// The millisecond count is scaled by 1000, so 10 becomes 10000; above 4,294,967 the 32-bit product
// would wrap.
void KernelSleep(ApContext*, uint32_t ms) { MpGateSleep(ms * 1000u); }

void TrafficLedTick(ApContext* ctx, void*)
{
    // Without a byte counter the LED is updated as if nothing had moved.
    uint64_t bytes = ctx->mgmt.takeTrafficBytes != nullptr ? ctx->mgmt.takeTrafficBytes(ctx) : 0;
    ApUpdateTrafficLed(ctx, bytes);
}

void SendMacAddress(ApContext* ctx)
{
    if (ctx->mgmt.sendCommand != nullptr) {
        uint8_t p[6];
        std::memcpy(p, ctx->bss.ownMac, 6);
        ctx->mgmt.sendCommand(ctx, FwCmdSetMacAddress, p, sizeof(p));
    }
}

}  // namespace

ApContext* ApCreateContext()
{
    void* memory = ApAllocMemory(sizeof(ApContext));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* ctx = new (memory) ApContext();
    ctx->mgmt.sleepMs = KernelSleep;
    ctx->mgmt.refuseAuth = ApRefuseAuth;
    ctx->mgmt.authOpenSystem = ApAuthOpenSystem;
    ctx->mgmt.authSharedKeyChallenge = ApAuthSharedKeyChallenge;
    ctx->mgmt.authSharedKeyResponse = ApAuthSharedKeyResponse;
    ctx->mgmt.handleAssocReq = ApHandleAssocReq;
    ctx->mgmt.handleReassocReq = ApHandleReassocReq;
    ctx->mgmt.queueMgmt = ApQueueMgmtCopy;
    return ctx;
}

// The tick is the layer's own NDIS timer, so it takes the adapter's gate
// like every other way into the layer: it touches the station table, the
// queues and the device beside sends and received frames.
void ApOnTickTimer(void*, void* context, void*, void*)
{
    auto* ctx = static_cast<ApContext*>(context);
    if (ctx == nullptr) {
        return;
    }
    MpAdapter* adapter = ctx->links != nullptr ? ctx->links->adapter : nullptr;
    MpRunLayerTimer(adapter, [](void* c) { ApTimerTick(static_cast<ApContext*>(c)); }, ctx);
}

int ApInit(ApContext* ctx, const ApKeywords& keywords)
{
    if (ApNeighbourInit(ctx) != 0) {
        return static_cast<int>(0xC0000001);
    }
    // The default SSID (7 bytes, without the terminator) is in place before the keywords are
    // applied.
    ApBssConfig* c = &ctx->configs[0];
    c->ssidLength = sizeof(kDefaultSsid) - 1;
    std::memcpy(c->ssid, kDefaultSsid, c->ssidLength);
    ctx->bss.bssFlags = 0;

    ApApplyConfiguration(ctx, keywords);

    ctx->bss.currentChannel = ctx->configuredChannel;
    ctx->bss.bssChannel = ctx->configuredChannel;
    ctx->bss.mediaDisconnected = 1;
    ctx->scanKind = 0;
    ctx->bss.bssPreamble = ctx->bss.preamble;
    ctx->bss.mgmtSuspended = 0;
    ctx->stations.reload = ApInactivityReload;

    // From here a failure has the neighbour list to give back, since that was built first.
    if (ApStationTableInit(ctx, ApStationCapacity) != 0) {
        ApNeighbourFree(ctx);
        return static_cast<int>(0xC0000001);
    }
    ApAssocStateInit(ctx);
    ctx->vendorLinkMode = 1;
    ctx->trafficMap = 127;
    ctx->preambleSetting = ctx->bss.preamble != 0 ? ctx->bss.preamble : 1;
    ctx->dot11Stats.length = sizeof(ctx->dot11Stats);
    ApCreateSyncMachine(ctx);
    // ApHalt keeps the pool, so a second initialisation of the same context must not create
    // another.
    if (ctx->framePoolSize == 0) {
        ApFramePoolCreate(ctx, ApFrameBufferSize, ApFramePoolCount);
    }

    NdisMInitializeTimer(&ctx->tickTimer, ctx->miniportHandle, ApOnTickTimer, ctx);
    NdisMSetPeriodicTimer(&ctx->tickTimer, ApTickMs);
    // Tells ApHalt and ApDestroy that there is a timer to cancel.
    ctx->tickTimerSet = 1;

    ApForwardingInit(ctx);  // the layer runs without forwarding if this fails
    ApInitGroupKeys(ctx);
    ApLogEvent(ctx, ApEvtInitDone);
    return 0;
}

void ApStart(ApContext* ctx)
{
    ApQueueBssCommand(ctx, 1);
    SendMacAddress(ctx);
    // The BSSID is the adapter's own address, and must be set before the BSS restarts.
    std::memcpy(ctx->bss.bssid, ctx->bss.ownMac, 6);
    ApTimerStartPeriodic(ctx, &ctx->periodicTimer, 1, ApPeriodicWork, nullptr, 1);
    ApTimerStartPeriodic(ctx, &ctx->ledTimer, 1, TrafficLedTick, nullptr, 10);
    ApSetLedState(ctx, ctx->ledOffAfterRadioOff == 1 ? 0 : 1);
    // Channel 0 means automatic: a scan is requested, and startupScan is marked beforehand so that
    // the scan is known as the start's own.
    if (ctx->configuredChannel == 0 && ctx->bss.bssFlags == 0) {
        ctx->bss.startupScan = 2;
        ApRequestChannelScan(ctx, false);
    }
    ApRestartBss(ctx);
}

void ApShutdown(ApContext* ctx)
{
    ApDisconnectAll(ctx, 0);
    ApSetLedState(ctx, 0);
}

void ApHalt(ApContext* ctx)
{
    ApForwardingFree(ctx);
    if (ctx->tickTimerSet != 0) {
        BOOLEAN cancelled;
        NdisMCancelTimer(&ctx->tickTimer, &cancelled);
        ctx->tickTimerSet = 0;
    }
    ApTimerStop(ctx, &ctx->periodicTimer);
    ApTimerStop(ctx, &ctx->ledTimer);
    ApTimerStop(ctx, &ctx->scanResultTimer);
    ApTimerStop(ctx, &ctx->dwellTimer);
    ApFlushQueues(ctx);
    ApStationTableFree(ctx);
}

void ApDestroy(ApContext* ctx)
{
    if (ctx == nullptr) {
        return;
    }
    if (ctx->tickTimerSet != 0) {
        BOOLEAN cancelled;
        NdisMCancelTimer(&ctx->tickTimer, &cancelled);
        ctx->tickTimerSet = 0;
    }
    ApForwardingFree(ctx);
    // ApHalt may have freed the table already.
    if (ctx->stations.entries != nullptr) {
        ApStationTableFree(ctx);
    }
    ApNeighbourFree(ctx);
    ApFramePoolFree(ctx);
    ApWipeConfiguration(ctx);
    // The context was built by placement new, so its destructor is called by hand before the block
    // is released with the size it was allocated with.
    ctx->~ApContext();
    ApFreeMemory(ctx, sizeof(ApContext));
}
