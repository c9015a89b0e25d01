// The access point's machines on the engine: SyncSrvAp for the BSS, and per
// station AuthRspSrvAp, AssocSrvAp and PowerSaveMonitor.
#pragma once

#include <cstdint>

#include "aptimer.h"
#include "smengine.h"

struct ApStation;

// The timer of a machine that times its states, with the way back to the
// machine and its station (the timer callback's argument).
struct ApMachineTimer {
    ApTimer timer;
    ApStation* owner;
    SmMachine* machine;
};

struct SyncSrvAp {
    SmMachine sm;
    SmState syncSrvSta, noBss, bss, staActive;
};

struct AuthRspSrvAp {
    SmMachine sm;
    SmState authRspSrvAp, idle, waitChalRsp;
    ApMachineTimer t;
};

struct AssocSrvAp {
    SmMachine sm;
    SmState assocSrvAp, idle, waitAssocRsp, waitReassocRsp;
    ApMachineTimer t;
};

struct PowerSaveMonitor {
    SmMachine sm;
    SmState powerSaveMonitor, idle;
};

// Protocol signals.
constexpr int32_t ApSigAuthReceived = 4;      // AuthRspSrvAp, data: ApAuthRequest
constexpr int32_t ApSigDeauthReceived = 9;    // AuthRspSrvAp, data: received frame
constexpr int32_t ApSigSendDeauth = 22;       // AuthRspSrvAp, data: {address, reason}
constexpr int32_t ApSigAssocReq = 0;          // AssocSrvAp, data: received frame
constexpr int32_t ApSigReassocReq = 43;       // AssocSrvAp
constexpr int32_t ApSigDisassocReceived = 10; // AssocSrvAp
constexpr int32_t ApSigSendDisassoc = 25;     // AssocSrvAp, data: {address, reason}
constexpr int32_t ApSigResponseSent = 11;     // AssocSrvAp
constexpr int32_t ApSigPmChanged = 41;        // PowerSaveMonitor, data: the station
constexpr int32_t ApSigStartBss = 35;         // SyncSrvAp, data: command bytes from offset 1
constexpr int32_t ApSigResetBss = 45;         // SyncSrvAp
constexpr int32_t ApSigIgnore = 39;           // SyncSrvAp

// Response waits of the per-station machines: 5 ticks = 500 ms.
constexpr uint16_t ApMachineWaitTicks = 5;

// Authentication request record, built by the receive dispatch.
struct ApAuthRequest {
    uint8_t transmitter[6];
    uint16_t zero;
    uint16_t algorithm;
    const void* frame;
};

constexpr uint16_t ApAuthOpenSystemAlg = 0;
constexpr uint16_t ApAuthSharedKeyAlg = 1;
constexpr uint16_t ApStatusUnsupportedAlgorithm = 13;

void SyncSrvApBuild(SyncSrvAp* m);
void AuthRspSrvApBuild(ApContext* ctx, AuthRspSrvAp* m, ApStation* owner);
void AssocSrvApBuild(ApContext* ctx, AssocSrvAp* m, ApStation* owner);
void PowerSaveMonitorBuild(ApContext* ctx, PowerSaveMonitor* m);

// ApTimer callback of the timed machines; argument: the ApMachineTimer.
void SmOnTimer(ApContext* ctx, void* argument);

// Offers one event to a station's machine. While the dispatch runs, a
// deletion of the station is finished only after the dispatch returns.
void ApStationDispatch(ApContext* ctx, ApStation* sta, SmMachine* machine, int32_t signal, void* data);
