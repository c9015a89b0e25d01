/*
 * Defines the state handlers of the access point's four machines and wires them into state trees.
 * A handler returns null for an event it has dealt with and the event itself for one it leaves
 * unhandled; on SmSigInit the outer states name the inner state to start in. Handlers receive the
 * bare SmMachine and cast it back to the full machine, so sm must stay the first field of each
 * machine struct. The protocol work is done by optional hooks in ctx->mgmt and by station and BSS
 * functions. Timeouts come back through SmOnTimer as SmSigTimeout events.
 */
#include "apmachines.h"

#include "apcontext.h"
#include "apstation.h"

namespace {

// The outer states use this to consume entry and exit signals, so that only real events are
// returned as unhandled.
bool IsEntryOrExit(const SmEvent* e) { return e->signal == SmSigEntry || e->signal == SmSigExit; }

// ---------------------------------------------------------------- SyncSrvAp

SyncSrvAp* Sync(SmMachine* m) { return reinterpret_cast<SyncSrvAp*>(m); }

void SyncSrvApStartBss(ApContext* ctx, void* data)
{
    // A start without command bytes does nothing here, yet SyncNoBss still makes its transition.
    if (data != nullptr) {
        ApStartBss(ctx, static_cast<const uint8_t*>(data));
    }
}

// Unlike the start, the data pointer is passed on unchecked, so ApResetBss has to cope with an
// event that carries none.
void SyncSrvApStopBss(ApContext* ctx, void* data) { ApResetBss(ctx, static_cast<const uint8_t*>(data)); }

void SyncSrvApIgnore(ApContext*, void*) {}

SmEvent* SyncTop(ApContext*, SmMachine* m, SmEvent* e)
{
    // Starting takes two steps: top leads to Sync_Srv_Sta, whose own SmSigInit leads on to No_Bss.
    if (e->signal == SmSigInit) {
        return SmInitialTransition(m, &Sync(m)->syncSrvSta);
    }
    return IsEntryOrExit(e) ? nullptr : e;
}

SmEvent* SyncSrvSta(ApContext*, SmMachine* m, SmEvent* e)
{
    if (e->signal == SmSigInit) {
        return SmInitialTransition(m, &Sync(m)->noBss);
    }
    return IsEntryOrExit(e) ? nullptr : e;
}

SmEvent* SyncNoBss(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    switch (e->signal) {
    case ApSigStartBss:
        SyncSrvApStartBss(ctx, e->data);
        // The target is No_Bss itself, so a further start command is accepted in the same state.
        return SmTransition(ctx, m, &Sync(m)->noBss);
    case ApSigResetBss:
        // The flag lets only the first reset through in this state; while it stays set, later ones
        // are consumed without calling ApResetBss. The resets in Bss and Sta_Active do not look at
        // it.
        if (ctx->syncResetDone == 0) {
            ctx->syncResetDone = 1;
            SyncSrvApStopBss(ctx, e->data);
        }
        return nullptr;
    default:
        return nullptr;  // every other event, timeouts included, is handled here
    }
}

SmEvent* SyncBss(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    switch (e->signal) {
    case ApSigResetBss:
        SyncSrvApStopBss(ctx, e->data);
        return SmTransition(ctx, m, &Sync(m)->noBss);
    case ApSigIgnore:
        SyncSrvApIgnore(ctx, e->data);
        return nullptr;
    default:
        return nullptr;  // every other event is handled here
    }
}

SmEvent* SyncStaActive(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    switch (e->signal) {
    case ApSigResetBss:
        SyncSrvApStopBss(ctx, e->data);
        return SmTransition(ctx, m, &Sync(m)->noBss);
    // A timeout goes back to No_Bss without resetting the BSS, whereas ApSigResetBss does both.
    case SmSigTimeout:
        return SmTransition(ctx, m, &Sync(m)->noBss);
    case SmSigEntry:
    case SmSigExit:
        return nullptr;
    default:
        return e;
    }
}

// ------------------------------------------------------------- AuthRspSrvAp

AuthRspSrvAp* Auth(SmMachine* m) { return reinterpret_cast<AuthRspSrvAp*>(m); }

// Picks the hook for the requested algorithm and returns its result. AuthRequestInIdle reads only
// the value 1 as "a challenge is outstanding", so the 0 and -1 returned for missing hooks or data
// both end the exchange at once.
int AuthRspSrvApOnAuthReq(ApContext* ctx, ApStation* sta, const ApAuthRequest* req)
{
    if (req == nullptr) {
        return 0;
    }
    switch (req->algorithm) {
    case ApAuthSharedKeyAlg:
        return ctx->mgmt.authSharedKeyChallenge != nullptr ? ctx->mgmt.authSharedKeyChallenge(ctx, sta, req) : -1;
    case ApAuthOpenSystemAlg:
        return ctx->mgmt.authOpenSystem != nullptr ? ctx->mgmt.authOpenSystem(ctx, sta, req) : 0;
    default:
        // Only open system and shared key exist here; anything else (SAE,
        // fast transition ...) is refused rather than taken as open system.
        if (ctx->mgmt.refuseAuth != nullptr) {
            ctx->mgmt.refuseAuth(ctx, sta, req, ApStatusUnsupportedAlgorithm);
        }
        return 0;
    }
}

int AuthRspSrvApOnChallengeRsp(ApContext* ctx, ApStation* sta, const ApAuthRequest* req)
{
    return ctx->mgmt.authSharedKeyResponse != nullptr ? ctx->mgmt.authSharedKeyResponse(ctx, sta, req) : 0;
}

// The callers go on using the machine after this call. That works because a station deleted during
// ApStationDispatch is finished off only after the dispatch returns, so the event must arrive
// through it.
void AuthRspSrvApOnDeauthRcvd(ApContext* ctx, ApStation* sta) { ApRemoveStation(ctx, sta->address); }

void AuthRspSrvApSendDeauth(ApContext* ctx, void* command)
{
    if (command != nullptr) {
        ApDeauthenticateStation(ctx, static_cast<const uint8_t*>(command));
    }
}

// Forgets the authentication progress but keeps the station entry.
void AuthRspSrvApResetState(ApStation* sta) { sta->state = ApStaNone; }

// Authentication frame in "Auth_Rsp_Srv_Ap" or "Auth_Rsp_Idle".
SmEvent* AuthRequestInIdle(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    AuthRspSrvAp* a = Auth(m);
    // The timer is already running when the hook does its work, so Wait_Chal_Rsp is never entered
    // without a timeout pending. When the hook returns anything but 1, no answer is awaited and
    // the timer is stopped again.
    ApStationStartTimer(ctx, &a->t);
    if (AuthRspSrvApOnAuthReq(ctx, a->t.owner, static_cast<const ApAuthRequest*>(e->data)) == 1) {
        return SmTransition(ctx, m, &a->waitChalRsp);
    }
    ApTimerStop(ctx, &a->t.timer);
    return nullptr;
}

SmEvent* AuthTop(ApContext*, SmMachine* m, SmEvent* e)
{
    if (e->signal == SmSigInit) {
        return SmInitialTransition(m, &Auth(m)->authRspSrvAp);
    }
    return IsEntryOrExit(e) ? nullptr : e;
}

// The outer state deals with authentication and deauthentication frames as well, but stays where
// it is after a deauthentication instead of moving to Auth_Rsp_Idle.
SmEvent* AuthRspSrvApState(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    switch (e->signal) {
    case SmSigInit:
        return SmInitialTransition(m, &Auth(m)->idle);
    case SmSigEntry:
    case SmSigExit:
        return nullptr;
    case ApSigAuthReceived:
        return AuthRequestInIdle(ctx, m, e);
    case ApSigDeauthReceived:
        AuthRspSrvApOnDeauthRcvd(ctx, Auth(m)->t.owner);
        return nullptr;
    default:
        return e;
    }
}

SmEvent* AuthIdle(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    AuthRspSrvAp* a = Auth(m);
    switch (e->signal) {
    case SmSigEntry:
    case SmSigExit:
        return nullptr;
    case ApSigAuthReceived:
        return AuthRequestInIdle(ctx, m, e);
    case ApSigDeauthReceived:
        AuthRspSrvApOnDeauthRcvd(ctx, a->t.owner);
        return SmTransition(ctx, m, &a->idle);
    case ApSigSendDeauth:
        AuthRspSrvApSendDeauth(ctx, e->data);
        return SmTransition(ctx, m, &a->idle);
    // A timeout drops the station back to ApStaNone even in the idle state, which is why finished
    // exchanges stop their timer first.
    case SmSigTimeout:
        AuthRspSrvApResetState(a->t.owner);
        return SmTransition(ctx, m, &a->idle);
    default:
        return e;
    }
}

SmEvent* AuthWaitChalRsp(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    AuthRspSrvAp* a = Auth(m);
    switch (e->signal) {
    case SmSigEntry:
    case SmSigExit:
        return nullptr;
    case ApSigAuthReceived:
        // Whatever the algorithm, an authentication frame now is the answer
        // to the challenge.
        AuthRspSrvApOnChallengeRsp(ctx, a->t.owner, static_cast<const ApAuthRequest*>(e->data));
        // Left running, the timer would fire in Auth_Rsp_Idle and reset the station's state to
        // ApStaNone after the exchange had ended. The hook's result is not looked at: good or bad
        // answer, the machine goes back to idle, and another attempt needs a new request.
        ApTimerStop(ctx, &a->t.timer);
        return SmTransition(ctx, m, &a->idle);
    case ApSigDeauthReceived:
        AuthRspSrvApOnDeauthRcvd(ctx, a->t.owner);
        return SmTransition(ctx, m, &a->idle);
    case ApSigSendDeauth:
        AuthRspSrvApSendDeauth(ctx, e->data);
        return SmTransition(ctx, m, &a->idle);
    // No answer came in time: the station's state is cleared and a late answer will be taken as a
    // new request by AuthIdle.
    case SmSigTimeout:
        AuthRspSrvApResetState(a->t.owner);
        return SmTransition(ctx, m, &a->idle);
    default:
        return e;
    }
}

// --------------------------------------------------------------- AssocSrvAp

AssocSrvAp* Assoc(SmMachine* m) { return reinterpret_cast<AssocSrvAp*>(m); }

// Without a hook the request is ignored, but AssocIdle still starts the timer and enters the wait
// state.
void AssocSrvApOnAssocReq(ApContext* ctx, ApStation* sta, void* frame)
{
    if (ctx->mgmt.handleAssocReq != nullptr) {
        ctx->mgmt.handleAssocReq(ctx, sta, frame);
    }
}

void AssocSrvApOnReassocReq(ApContext* ctx, ApStation* sta, void* frame)
{
    if (ctx->mgmt.handleReassocReq != nullptr) {
        ctx->mgmt.handleReassocReq(ctx, sta, frame);
    }
}

void AssocSrvApOnDisassocRcvd(ApContext* ctx, ApStation* sta) { ApHandleDisassoc(ctx, sta); }

void AssocSrvApSendDisassoc(ApContext* ctx, void* command)
{
    if (command != nullptr) {
        ApDisassociateStation(ctx, static_cast<const uint8_t*>(command));
    }
}

SmEvent* AssocTop(ApContext*, SmMachine* m, SmEvent* e)
{
    if (e->signal == SmSigInit) {
        return SmInitialTransition(m, &Assoc(m)->assocSrvAp);
    }
    return IsEntryOrExit(e) ? nullptr : e;
}

SmEvent* AssocSrvApState(ApContext*, SmMachine* m, SmEvent* e)
{
    if (e->signal == SmSigInit) {
        return SmInitialTransition(m, &Assoc(m)->idle);
    }
    return IsEntryOrExit(e) ? nullptr : e;
}

SmEvent* AssocIdle(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    AssocSrvAp* a = Assoc(m);
    ApStation* sta = a->t.owner;
    switch (e->signal) {
    case SmSigEntry:
    case SmSigExit:
        return nullptr;
    case ApSigAssocReq:
        AssocSrvApOnAssocReq(ctx, sta, e->data);
        // The request has been handled by now; the timer only limits how long the station stays in
        // the wait state if no ApSigResponseSent arrives.
        ApStationStartTimer(ctx, &a->t);
        return SmTransition(ctx, m, &a->waitAssocRsp);
    case ApSigReassocReq:
        AssocSrvApOnReassocReq(ctx, sta, e->data);
        ApStationStartTimer(ctx, &a->t);
        return SmTransition(ctx, m, &a->waitReassocRsp);
    case ApSigDisassocReceived:
        AssocSrvApOnDisassocRcvd(ctx, sta);
        return SmTransition(ctx, m, &a->idle);
    case ApSigSendDisassoc:
        AssocSrvApSendDisassoc(ctx, e->data);
        return SmTransition(ctx, m, &a->idle);
    // AssocWait leaves on ApSigResponseSent without stopping the timer, so a timeout may still
    // turn up here. It merely re-enters idle and touches no station state.
    case SmSigTimeout:
        return SmTransition(ctx, m, &a->idle);
    default:
        return e;
    }
}

// "Wait_Assoc_Rsp" and "Wait_ReAssoc_Rsp": the station is held for 500 ms;
// its further (re)association and disassociation frames are dropped.
SmEvent* AssocWait(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    switch (e->signal) {
    case SmSigEntry:
    case SmSigExit:
        return nullptr;
    case SmSigTimeout:
    case ApSigResponseSent:
        return SmTransition(ctx, m, &Assoc(m)->idle);
    // Returned events find no taker further out either, since Assoc_Srv_Ap and top handle only
    // init, entry and exit. This is how repeated requests during the wait get dropped.
    default:
        return e;
    }
}

// --------------------------------------------------------- PowerSaveMonitor

PowerSaveMonitor* Psm(SmMachine* m) { return reinterpret_cast<PowerSaveMonitor*>(m); }

// Initial transition of "top", and the handler of "Power_Save_Monitor".
SmEvent* PsmInitial(ApContext*, SmMachine* m, SmEvent* e)
{
    if (e->signal == SmSigInit) {
        // Both users of this handler go straight to Monitor_Idle, so the start does not depend on
        // a separate initial step in Power_Save_Monitor.
        return SmInitialTransition(m, &Psm(m)->idle);
    }
    return IsEntryOrExit(e) ? nullptr : e;
}

SmEvent* PsmIdle(ApContext* ctx, SmMachine*, SmEvent* e)
{
    switch (e->signal) {
    case SmSigEntry:
    case SmSigExit:
        return nullptr;
    case ApSigPmChanged:
        // The station comes from the event data, as this machine has no timer record with an owner
        // to take it from.
        if (ctx->mgmt.powerSave != nullptr && e->data != nullptr) {
            ctx->mgmt.powerSave(ctx, static_cast<ApStation*>(e->data));
        }
        return nullptr;
    default:
        return e;
    }
}

}  // namespace

void SyncSrvApBuild(SyncSrvAp* m)
{
    // Every state names its parent here; the three working states are siblings under Sync_Srv_Sta.
    SmInitMachine(&m->sm, "SyncSrvAp", SyncTop);
    SmInitState(&m->syncSrvSta, "Sync_Srv_Sta", &m->sm.top, SyncSrvSta);
    SmInitState(&m->noBss, "No_Bss", &m->syncSrvSta, SyncNoBss);
    SmInitState(&m->bss, "Bss", &m->syncSrvSta, SyncBss);
    SmInitState(&m->staActive, "Sta_Active", &m->syncSrvSta, SyncStaActive);
}

void AuthRspSrvApBuild(ApContext*, AuthRspSrvAp* m, ApStation* owner)
{
    SmInitMachine(&m->sm, "AuthRspSrvApCtor", AuthTop);
    SmInitState(&m->authRspSrvAp, "Auth_Rsp_Srv_Ap", &m->sm.top, AuthRspSrvApState);
    SmInitState(&m->idle, "Auth_Rsp_Idle", &m->authRspSrvAp, AuthIdle);
    SmInitState(&m->waitChalRsp, "Wait_Chal_Rsp", &m->authRspSrvAp, AuthWaitChalRsp);
    // These two pointers are the way back from a timer to its machine; SmOnTimer drops a timeout
    // whose owner is null.
    m->t.owner = owner;
    m->t.machine = &m->sm;
}

void AssocSrvApBuild(ApContext*, AssocSrvAp* m, ApStation* owner)
{
    SmInitMachine(&m->sm, "AssocSrvAp", AssocTop);
    SmInitState(&m->assocSrvAp, "Assoc_Srv_Ap", &m->sm.top, AssocSrvApState);
    SmInitState(&m->idle, "Assoc_Idle", &m->assocSrvAp, AssocIdle);
    // Both wait states share one handler and differ only in name and in the request that leads to
    // them.
    SmInitState(&m->waitAssocRsp, "Wait_Assoc_Rsp", &m->assocSrvAp, AssocWait);
    SmInitState(&m->waitReassocRsp, "Wait_ReAssoc_Rsp", &m->assocSrvAp, AssocWait);
    m->t.owner = owner;
    m->t.machine = &m->sm;
}

void PowerSaveMonitorBuild(ApContext*, PowerSaveMonitor* m)
{
    SmInitMachine(&m->sm, "PowerSaveMonitor", PsmInitial);
    SmInitState(&m->powerSaveMonitor, "Power_Save_Monitor", &m->sm.top, PsmInitial);
    SmInitState(&m->idle, "Monitor_Idle", &m->powerSaveMonitor, PsmIdle);
}

// Turns an expired timer into an SmSigTimeout event. The state that is current at that moment
// decides the reaction, not the one that started the timer, so states that can be reached with a
// timer running must accept a timeout.
void SmOnTimer(ApContext* ctx, void* argument)
{
    auto* t = static_cast<ApMachineTimer*>(argument);
    if (t != nullptr && t->owner != nullptr) {
        ApStationDispatch(ctx, t->owner, t->machine, SmSigTimeout, nullptr);
    }
}
