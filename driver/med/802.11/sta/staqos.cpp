/*
 * Negotiates traffic streams with the access point and picks the TID a frame may use meanwhile.
 * TspecAdmitTid starts a request for a TID that is not usable yet; the answer, a timeout or a
 * later DELTS then moves that record on through its flags. The records sit in the station context,
 * and each has one timer that serves first as answer timeout and then as retry delay. StaQosInit
 * has to run first to fill the records and hook the two response handlers into the action table.
 */
#include "staqos.h"

#include <cstring>

#include "miniport.h"
#include "staba.h"
#include "stadata.h"
#include "stalayer.h"
#include "stamac.h"
#include "stamlme.h"
#include "stawmm.h"

using sta::kDevHeader;
using sta::StaContext;
using sta::TspecRecord;

namespace {

constexpr uint16_t kReasonTimeout = 39;

MacTimerHost* Timers(const StaDataEnv& e) { return StaMacTimers(e.layer); }
MacTimer& TimerOf(const StaDataEnv& e, const TspecRecord* r)
{
    // Timers live in a parallel array at the record's index, so clearing a record leaves its timer
    // alone. r must point into this station's tspecs.
    return e.data->tspecTimers[static_cast<size_t>(r - e.sta->tspecs) % sta::kTspecRecords];
}

// Timer and action callbacks carry only the context, so they fetch the environment afresh and do
// nothing when there is none.
bool EnvOf(StaContext* ctx, StaDataEnv* env)
{
    return ctx && ctx->port.DataEnv && ctx->port.DataEnv(ctx->port.device, env);
}

void AddtsTimerFired(void* context, void* data)
{
    StaDataEnv env;
    if (EnvOf(static_cast<StaContext*>(context), &env)) TspecAddtsTimeout(env, static_cast<TspecRecord*>(data));
}

void RetryTimerFired(void* context, void* data)
{
    StaDataEnv env;
    if (EnvOf(static_cast<StaContext*>(context), &env)) TspecRetryTimer(env, static_cast<TspecRecord*>(data));
}

void StartTimer(const StaDataEnv& e, TspecRecord* r, MacTimerCallback callback, uint32_t ms)
{
    MacTimerHost* h = Timers(e);
    MacTimer& t = TimerOf(e, r);
    // A timer that was never initialised is skipped, so records marked usable without negotiation
    // can pass through here and through Release.
    if (!h || !(t.flags & MAC_TIMER_INIT)) return;
    // Each record has a single timer, so a pending callback is dropped before another is armed.
    MacTimerCancel(h, &t);
    MacTimerStart(h, &t, callback, r, 0, ms);
}

void Release(const StaDataEnv& e, TspecRecord* r)
{
    MacTimerHost* h = Timers(e);
    MacTimer& t = TimerOf(e, r);
    if (h && (t.flags & MAC_TIMER_INIT)) MacTimerRelease(h, &t);
}

void SendDelts(const StaDataEnv& e, const TspecRecord* r)
{
    // The reason code follows the TS Info: peers read one there.
    uint8_t f[kDevHeader + 7] = {};
    sta::MacBuildActionHeader(e.sta, f, sta::kActionCategoryQos, sta::kActionDelts);
    // Category and action take the first two body bytes, TS Info the next three, the reason code
    // the last two, low byte first.
    std::memcpy(f + kDevHeader + 2, r->tspec, 3);
    f[kDevHeader + 5] = static_cast<uint8_t>(kReasonTimeout);
    f[kDevHeader + 6] = 0;
    sta::MgmtSendFrame(e.sta, f, sizeof f);
}

void MarkUsable(TspecRecord* r, uint8_t up)
{
    // User priority 5 gives 0x0A and 0x28. The flags are assigned, not added, so the record does
    // not count as begun.
    r->tspec[0] = static_cast<uint8_t>(up << 1);
    r->tspec[1] = static_cast<uint8_t>(up << 3);
    r->flags = sta::kTspecUsable | sta::kTspecNoAdmission;
}

// Adapts a handler that needs the environment to the plain signature of the action table.
template <void (*Handler)(const StaDataEnv&, const uint8_t*, uint32_t)>
void Through(StaContext* ctx, const uint8_t* f, size_t n)
{
    StaDataEnv env;
    if (EnvOf(ctx, &env)) Handler(env, f, static_cast<uint32_t>(n));
}

} // namespace

void StaQosInit(StaContext* ctx)
{
    sta::WmmDefaultEdca(ctx->defaultEdca);
    ctx->qosInUse = sta::kQosNone;
    std::memset(ctx->tspecs, 0, sizeof ctx->tspecs);
    for (uint8_t up = 0; up < 8; ++up) MarkUsable(&ctx->tspecs[up], up);
    BaFillActionTable(ctx);
    constexpr uint32_t k = sta::kActionsPerCategory;
    ctx->actionTable[sta::kActionCategoryQos * k + sta::kActionAddtsRsp] = Through<TspecHandleAddtsRsp>;
    ctx->actionTable[sta::kActionCategoryQos * k + sta::kActionDelts] = Through<TspecHandleDelts>;
}

void StaQosHalt(const StaDataEnv& e) { TspecStopTimers(e); }

void TspecStopTimers(const StaDataEnv& e)
{
    for (TspecRecord& r : e.sta->tspecs)
        if (r.flags & sta::kTspecBegun) Release(e, &r);
}

void TspecReset(const StaDataEnv& e, const sta::BssEntry* bss)
{
    StaContext* s = e.sta;
    // Timers go before the records are cleared, because their callbacks hold pointers into this
    // array.
    for (TspecRecord& r : s->tspecs) Release(e, &r);
    std::memset(s->tspecs, 0, sizeof s->tspecs);
    std::memset(s->admittedTime, 0, sizeof s->admittedTime);
    for (uint8_t up = 0; up < 8; ++up) {
        // Bit 0x10 marks a category with mandatory admission control. Its record stays zero, so
        // TspecAdmitTid will negotiate it; the others are usable at once.
        const bool acm = bss && s->infrastructureMode != 0 && (bss->edca[sta::AccessCategoryOf(up)].aciAifsn & 0x10);
        if (!acm) MarkUsable(&s->tspecs[up], up);
    }
}

void TspecStart(const StaDataEnv& e, uint8_t up)
{
    StaContext* s = e.sta;
    TspecRecord* r = &s->tspecs[up & 7];
    // TspecAdmitTid comes here on every call for an unusable TID. The flag also outlasts a refusal
    // or giving up, so nothing new is asked until a reset or DELTS clears the record.
    if (r->flags & sta::kTspecBegun) return;
    std::memset(r->tspec, 0, sizeof r->tspec);
    up &= 7;
    r->tspec[0] = static_cast<uint8_t>(up << 1 | 0x80); // TSID, uplink, EDCA
    const bool blockAck = s->qosInUse == sta::kQosEdca && s->currentSlot && s->currentSlot->entry &&
                          (s->currentSlot->entry->capability & 0x4000);
    // Priority 5 gives 0x28, or 0xE8 when the access point's capability has 0x4000 set.
    r->tspec[1] = static_cast<uint8_t>(up << 3 | (blockAck ? 0xC0 : 0));
    static constexpr uint8_t kHeader[6] = {0x00, 0x50, 0xF2, 0x02, 0x02, 0x01};
    std::memcpy(r->wmmHeader, kHeader, 6);
    // Has to come before the request is sent, since StartTimer ignores an uninitialised timer.
    if (MacTimerHost* h = Timers(e)) MacTimerInit(h, &TimerOf(e, r));
    r->flags = sta::kTspecBegun;
    r->retries = 0;
    TspecSendAddts(e, r);
}

void TspecSendAddts(const StaDataEnv& e, TspecRecord* r)
{
    StaContext* s = e.sta;
    uint8_t f[kDevHeader + 80] = {};
    sta::MacBuildActionHeader(s, f, sta::kActionCategoryQos, sta::kActionAddtsReq);
    // Every attempt gets a new token, so a late answer to an earlier one no longer matches.
    const uint8_t token = sta::MacNextDialogToken(s);
    const uint32_t n = sta::TspecBuildAddts(s, r, token, f + kDevHeader);
    // Without a buffer nothing is out and no timer runs.
    if (!sta::MgmtSendFrame(s, f, kDevHeader + n)) return;
    r->dialogToken = token;
    r->flags |= sta::kTspecRequestOut;
    StartTimer(e, r, AddtsTimerFired, sta::kAddtsTimeoutMs);
}

void TspecAddtsTimeout(const StaDataEnv& e, TspecRecord* r)
{
    if (!(r->flags & sta::kTspecRequestOut)) return;
    // Three resends after the first request make four in all; the fourth timeout gives up and
    // sends a DELTS.
    if (r->retries < 3) {
        ++r->retries;
        TspecSendAddts(e, r);
        return;
    }
    r->flags = (r->flags & ~sta::kTspecRequestOut) | sta::kTspecGivenUp;
    SendDelts(e, r);
}

void TspecRetryTimer(const StaDataEnv& e, TspecRecord* r)
{
    if (!(r->flags & sta::kTspecRetryPending)) return;
    r->flags &= ~sta::kTspecRetryPending;
    // The delayed request starts with a full set of resends again.
    r->retries = 0;
    TspecSendAddts(e, r);
}

void TspecHandleAddtsRsp(const StaDataEnv& e, const uint8_t* f, uint32_t n)
{
    StaContext* s = e.sta;
    sta::AddtsResponse a{};
    if (n < kDevHeader || !sta::TspecReadAddtsRsp(f + kDevHeader, n - kDevHeader, s->qosInUse, a)) return;
    // The record of the TSPEC answered; a refusal that carries none is
    // matched to the request by its token.
    TspecRecord* r = nullptr;
    if (a.tspec) {
        r = sta::TspecFind(s, a.tspec);
    } else {
        for (TspecRecord& c : s->tspecs)
            if ((c.flags & sta::kTspecRequestOut) && c.dialogToken == a.token) r = &c;
    }
    // Only an answer to the outstanding request counts, so duplicates and late answers change
    // nothing.
    if (!r || a.token != r->dialogToken || !(r->flags & sta::kTspecRequestOut)) return;
    r->flags &= ~sta::kTspecRequestOut;
    if (MacTimerHost* h = Timers(e)) MacTimerCancel(h, &TimerOf(e, r));
    if (a.status == 0) {
        if (!a.tspec) return;
        // The granted TSPEC replaces the requested one, since its values, medium time included,
        // are what applies from now on.
        std::memcpy(r->tspec, a.tspec, sta::kTspecBody);
        r->flags |= sta::kTspecUsable;
        if (sta::TsInfoAccessPolicy(r->tspec) == 1) {
            const uint8_t tsid = sta::TsInfoTsid(r->tspec) & 7;
            // Low byte first: 0x20, 0x03 reads as 0x0320, that is 800.
            const uint16_t medium = static_cast<uint16_t>(r->tspec[53] | r->tspec[54] << 8);
            s->admittedTime[tsid] = medium;
            if (s->port.SetMediumTime) s->port.SetMediumTime(s->port.device, tsid, medium);
        }
        return;
    }
    if (a.status == sta::kStatusTsDelay && a.hasDelay && a.delayTu != 0) {
        r->flags |= sta::kTspecRetryPending;
        // A time unit is 1024 microseconds: 100 of them give 102 ms, rounded down. The product is
        // taken in 64 bits so that a long delay can't overflow it.
        StartTimer(e, r, RetryTimerFired, static_cast<uint32_t>(static_cast<uint64_t>(a.delayTu) * 1024 / 1000));
        return;
    }
    r->flags |= sta::kTspecRefused;
}

void TspecHandleDelts(const StaDataEnv& e, const uint8_t* f, uint32_t n)
{
    StaContext* s = e.sta;
    // Category, action and TS Info are enough; the reason code is not read and may be absent.
    if (n < kDevHeader + 5) return;
    TspecRecord* r = sta::TspecFind(s, f + kDevHeader + 2);
    if (!r) return;
    if (sta::TsInfoAccessPolicy(r->tspec) == 1 && (r->flags & sta::kTspecUsable)) {
        const uint8_t tsid = sta::TsInfoTsid(r->tspec) & 7;
        s->admittedTime[tsid] = 0;
        // The device stops reserving time for the stream too.
        if (s->port.SetMediumTime) s->port.SetMediumTime(s->port.device, tsid, 0);
    }
    Release(e, r);
    // The cleared record is neither usable nor begun, so the next frame for this TID starts a new
    // negotiation.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
}

uint8_t TspecAdmitTid(const StaDataEnv& e, uint8_t up)
{
    StaContext* s = e.sta;
    up &= 7;
    if (s->qosInUse == sta::kQosNone || (s->tspecs[up].flags & sta::kTspecUsable)) return up;
    TspecStart(e, up);
    // From highest to lowest priority; 0 and 3 rank above 1 and 2, as in WMM.
    static constexpr uint8_t kOrder[8] = {6, 7, 4, 5, 0, 3, 1, 2};
    uint32_t at = 0;
    while (at < 8 && kOrder[at] != up) ++at;
    // Looks only downwards. For priority 5 it tries 0, 3, 1, 2; if just 3 is usable the answer is
    // 3, and with none usable it is 0.
    for (uint32_t i = at + 1; i < 8; ++i)
        if (s->tspecs[kOrder[i]].flags & sta::kTspecUsable) return kOrder[i];
    return 0;
}
