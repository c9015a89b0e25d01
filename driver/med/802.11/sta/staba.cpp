/*
 * Runs Block Ack agreements in both directions, with one record per peer, TID and direction. A new
 * record first waits for the device's stream reply; BaOnCommandResponse then sends the ADDBA
 * request, or the answer to the peer's own request. Once a record is established, received frames
 * and BARs move its window, and RecordSink passes the results up the receive path or back to the
 * device. Teardown destroys the stream, empties a recipient's window and frees the record, in that
 * order. The flags word steers all of this, and a value of zero means the record may be taken.
 */
#include "staba.h"

#include <cstring>

#include "device.h"
#include "hostcmd.h"
#include "miniport.h"
#include "stablockack.h"
#include "stadata.h"
#include "stalayer.h"
#include "stamac.h"
#include "stamlme.h"

using sta::kDevHeader;
using sta::StaContext;

namespace {

constexpr uint8_t kUnsetToken = 0;
constexpr uint16_t kReasonTimeout = 39;
constexpr uint16_t kReasonEndBa = 37;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24); }
bool Same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }
DevObject* Dev(const StaDataEnv& e) { return e.links->dev; }
OsObject* Os(const StaDataEnv& e) { return e.links->os; }
MacTimerHost* Timers(const StaDataEnv& e) { return StaMacTimers(e.layer); }

// Packs the two fields that BaRecordInit split: an immediate recipient gives 1 | 1 << 1 = 3, an
// immediate originator 1. Free clears direction, so a stream has to be named to the device before
// the record is freed.
uint32_t Kind(const BaRecord* r) { return r->policy | r->direction << 1; }

// A peer the device knows: registered with it, or the access point of the
// association that stands (the device holds the link to it).
bool Registered(const StaDataEnv& e, const StaPeer* p)
{
    if (!p) return false;
    // State bit 0x4 is enough by itself; without it only the head peer of a connected
    // infrastructure network passes, and only while its address is still the current BSSID.
    if (p->state & 0x4) return true;
    const StaContext* s = e.sta;
    return s->infrastructureMode != 0 && s->mediaConnected && p == e.data->head && Same(p->address, s->currentBssid);
}

// The peer of a frame's transmitter. The access point of the association is
// the head even before the first data frame names it so.
StaPeer* PeerOfTransmitter(const StaDataEnv& e, const uint8_t ta[6])
{
    // The plain lookup comes first, since the fallback has a side effect: it gives the list's head
    // the transmitter's address.
    if (StaPeer* p = PeerFind(e, ta)) return p;
    const StaContext* s = e.sta;
    if (s->infrastructureMode != 0 && s->mediaConnected && Same(ta, s->currentBssid) && e.data->head) {
        PeerSetHead(e, ta);
        return e.data->head;
    }
    return nullptr;
}

// What leaves a recipient window goes up the receive path or back to the
// device; the window's timer is the record's reorder timer.
class RecordSink final : public sta::BaSink {
public:
    // The environment is kept by reference, so a sink must not outlive the call that built it; the
    // users below make it a local variable.
    RecordSink(const StaDataEnv& e, BaRecord* r) : e_(e), r_(r) {}
    void Deliver(void* const* fragments, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i) StaDeliverRxData(e_, static_cast<OsTxDesc*>(fragments[i]));
    }
    void Drop(void* frame) override { DevReturnRxBuffer(Dev(e_), static_cast<OsTxDesc*>(frame)); }
    void ArmTimer() override
    {
        // Without a timer that was set up, nothing is armed, and held frames wait for a later
        // frame, BAR or teardown to move the window.
        if (!r_->reorderTimerReady) return;
        OsTimer* t = &r_->reorderTimer.timer;
        // Cancelling first replaces a run that is still pending, so the full kBaReorderMs counts
        // from this call.
        Os(e_)->vtbl->CancelTimer(Os(e_), t);
        t->periodMs = kBaReorderMs;
        t->periodic = 0;
        Os(e_)->vtbl->SetTimer(Os(e_), t);
    }
    void CancelTimer() override
    {
        if (r_->reorderTimerReady) Os(e_)->vtbl->CancelTimer(Os(e_), &r_->reorderTimer.timer);
    }

private:
    const StaDataEnv& e_;
    BaRecord* r_;
};

// The timer keeps only the station context and the record, so the environment is fetched anew
// here. If the port cannot supply one, the expiry is dropped.
void AddbaTimerFired(void* context, void* data)
{
    auto* ctx = static_cast<StaContext*>(context);
    StaDataEnv env;
    if (!ctx || !ctx->port.DataEnv || !ctx->port.DataEnv(ctx->port.device, &env)) return;
    BaAddbaTimeout(env, static_cast<BaRecord*>(data));
}

// Sends a Block Ack action body to a peer; false when no buffer was free.
bool SendAction(const StaDataEnv& e, const uint8_t peer[6], const uint8_t* body, uint32_t length)
{
    // The 16 bytes after the header hold the longest body sent from here, 9 bytes for an ADDBA
    // request or response. A longer body needs a larger array, because the copy below does not
    // check.
    uint8_t f[kDevHeader + 16] = {};
    sta::MacBuildActionHeaderTo(e.sta, f, body[0], body[1], peer);
    std::memcpy(f + kDevHeader, body, length);
    return sta::MgmtSendFrame(e.sta, f, kDevHeader + length);
}

// The record's fields back to a free record; its timers are let go.
void Free(const StaDataEnv& e, BaRecord* r)
{
    // The timer is cancelled before it is forgotten, and the ready mark is cleared so that a
    // RecordSink no longer touches it.
    if (r->reorderTimerReady) {
        Os(e)->vtbl->CancelTimer(Os(e), &r->reorderTimer.timer);
        Os(e)->vtbl->ForgetTimer(Os(e), &r->reorderTimer.timer);
        r->reorderTimerReady = 0;
    }
    if (MacTimerHost* h = Timers(e)) {
        // Only timers that were initialised are released; BaRecordInit leaves them untouched when
        // there is no timer host.
        if (r->addbaTimer.flags & MAC_TIMER_INIT) MacTimerRelease(h, &r->addbaTimer);
        if (r->inactivityTimer.flags & MAC_TIMER_INIT) MacTimerRelease(h, &r->inactivityTimer);
    }
    r->window.reorderTimerArmed = 0;
    // Zero flags are what BaStartTx and BaAcceptRx take for a free record. Fields not reset here,
    // such as the stream id and the policy, keep old values until BaRecordInit clears the whole
    // record.
    r->flags = 0;
    r->dialogToken = kUnsetToken;
    r->tid = 0;
    r->direction = 0;
    r->retries = 0;
    r->bufferSize = 0;
    std::memset(r->peerAddress, 0, 6);
}

void ReorderTimerFired(OsTimer* t) { BaReorderTimeout(t); }

// The device is asked for the stream of a freshly made record; the
// handshake goes on when it answers.
void CreateStream(const StaDataEnv& e, BaRecord* r, uint8_t token)
{
    BaStreamParams params{};
    params.kind = Kind(r);
    params.bufferSize = r->bufferSize;
    std::memcpy(params.peer, r->peerAddress, 6);
    params.dialogToken = token;
    params.tid = static_cast<uint8_t>(r->tid);
    r->dialogToken = token;
    // Set before the command goes out, because BaOnCommandResponse takes a reply without this flag
    // for one that nobody waits for and destroys the stream.
    r->flags |= kBaAwaitDevice;
    r->retries = 0;
    uint8_t wire[kBaStreamParams];
    BaStreamParamsWrite(params, wire);
    FwCreateBaStream(Dev(e), wire);
}

} // namespace

// Lays the command out by offset: kind at 0, a constant 1 at 4, buffer size at 12, peer at 16,
// token at 22 and TID at 23. The remaining bytes stay zero, including 25 to 28, where the reply
// carries the stream id.
void BaStreamParamsWrite(const BaStreamParams& p, uint8_t out[kBaStreamParams])
{
    std::memset(out, 0, kBaStreamParams);
    Put32(out, p.kind);
    Put32(out + 4, 1);
    Put32(out + 12, p.bufferSize);
    std::memcpy(out + 16, p.peer, 6);
    out[22] = p.dialogToken;
    out[23] = p.tid;
}

// Reads the same layout back, plus the stream id at offset 25, whose four bytes end exactly at the
// 29th. The offset is odd, so the value is put together byte by byte.
BaStreamParams BaStreamParamsRead(const uint8_t in[kBaStreamParams])
{
    BaStreamParams p{};
    p.kind = Get32(in);
    p.bufferSize = Get32(in + 12);
    std::memcpy(p.peer, in + 16, 6);
    p.dialogToken = in[22];
    p.tid = in[23];
    p.streamId = Get32(in + 25);
    return p;
}

// --- originator ---
bool BaMayUseForPeer(const StaDataEnv& e, const StaPeer* p)
{
    const StaContext* s = e.sta;
    // Bit 0 of blockAckMode permits agreements this side starts; bit 1, tested in BaAcceptRx,
    // permits those a peer asks for.
    if (!p || !(e.layer->blockAckMode & 1)) return false;
    if (s->connState != sta::kStateAssociated && s->connState != sta::kStateAdhocJoined) return false;
    // HT in use is sufficient. Without it, QoS, at least one of the top two capability bits and a
    // fragmentation threshold of 2346 or more are all needed.
    if (s->htEnabled && s->htInUse) return true;
    return (s->qosInUse & 1) && (s->capabilityInUse & 0xC000) && s->fragmentationThreshold >= 2346;
}

// The queue length matters only outside infrastructure mode and only for a peer whose address
// equals the current BSSID: it needs 10 queued frames, so 9 are not enough. Other registered peers
// qualify at once.
bool BaShouldStart(const StaDataEnv& e, const StaPeer* p, uint32_t tid)
{
    if (!p || tid >= kStaTids || !(e.layer->blockAckMode & 1) || !Registered(e, p)) return false;
    const StaContext* s = e.sta;
    return p->queues[tid].count >= 10 || s->infrastructureMode != 0 || !Same(p->address, s->currentBssid);
}

// Any flag stops a new attempt, so an agreement in progress is not started twice and one marked
// kBaFailed is not retried. The start stays unset because the sequence number is read only when
// the device answers.
void BaStartTx(const StaDataEnv& e, StaPeer* p, uint32_t tid)
{
    if (!p || tid >= kStaTids) return;
    BaRecord* r = &p->txBa[tid];
    if (r->flags != 0) return;
    BaRecordInit(e, r, 1, tid, 30, sta::kBaWindowSlots, p->address, sta::kBaSeqUnset);
    CreateStream(e, r, sta::MacNextDialogToken(e.sta));
}

// A record that still waits for the device or for the peer's response counts as absent here; only
// an established one is returned.
BaRecord* BaActiveTxRecord(const StaDataEnv&, StaPeer* p, uint32_t tid)
{
    if (!p || tid >= kStaTids) return nullptr;
    BaRecord* r = &p->txBa[tid];
    return (r->flags & kBaEstablished) ? r : nullptr;
}

// The peer is stored through out before the TID is checked, so a caller can get a peer together
// with a null record. The lookup may also rename the head peer, as PeerOfTransmitter does.
BaRecord* BaFindRecord(const StaDataEnv& e, const uint8_t address[6], uint32_t tid, bool recipient, StaPeer** out)
{
    StaPeer* p = PeerOfTransmitter(e, address);
    if (out) *out = p;
    if (!p || tid >= kStaTids) return nullptr;
    return recipient ? &p->rxBa[tid] : &p->txBa[tid];
}

// Wipes the record before filling it, which would lose running timers and held frames. It must
// therefore get a free record; BaStartTx and BaAcceptRx check for zero flags first.
void BaRecordInit(const StaDataEnv& e, BaRecord* r, uint32_t kind, uint32_t tid, uint16_t timeout,
                  uint16_t bufferSize, const uint8_t peer[6], uint32_t startSeq)
{
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->flags = kBaInUse;
    r->direction = (kind >> 1) & 7;
    r->tid = tid;
    r->timeout = timeout;
    r->bufferSize = bufferSize;
    std::memcpy(r->peerAddress, peer, 6);
    sta::BaWindowInit(r->window);
    // The unset marker is kept as it is, since masking it to 12 bits could turn it into an
    // ordinary sequence number.
    r->window.winStart = startSeq == sta::kBaSeqUnset ? sta::kBaSeqUnset : (startSeq & 0xFFF);
    r->requestSsn = r->window.winStart;
    r->policy = kind & 1;
    // Policy 1, TID 5 and a buffer of 64 give 2 + 20 + 4096 = 0x1016. Bit 0, A-MSDU, stays clear.
    r->paramSet = static_cast<uint16_t>(r->policy << 1 | (tid & 0xF) << 2 | (bufferSize & 0x3FF) << 6);
    r->context = e.sta;
    r->links = e.links;
    if (MacTimerHost* h = Timers(e)) {
        MacTimerInit(h, &r->addbaTimer);
        MacTimerInit(h, &r->inactivityTimer);
    }
    OsTimer* t = &r->reorderTimer.timer;
    t->owner = Os(e);
    t->storage = &r->reorderTimer.storage;
    // If this fails, reorderTimerReady keeps the zero from the wipe, and the sink and Free then
    // leave the timer alone.
    if (Os(e)->vtbl->InitTimer(Os(e), e.links, t) == DRV_SUCCESS) {
        t->callback = ReorderTimerFired;
        t->context = r;
        r->reorderTimerReady = 1;
    }
}

// Finds the waiting record from the kind, peer and TID that the reply echoes, then takes the
// handshake one step further. An originator now sends its request, while a recipient now answers
// the peer.
void BaOnCommandResponse(const StaDataEnv& e, const uint8_t* payload, uint16_t result)
{
    if (!payload) return;
    const BaStreamParams p = BaStreamParamsRead(payload);
    const uint32_t direction = (p.kind >> 1) & 7;
    // The direction field has three bits, but only 0 and 1 name a record array, and the TID is
    // about to index it.
    if (direction > 1 || p.tid >= kStaTids) return;
    StaPeer* peer = PeerFind(e, p.peer);
    BaRecord* r = peer ? (direction == 0 ? &peer->txBa[p.tid] : &peer->rxBa[p.tid]) : nullptr;
    const bool waiting = r && (r->flags & kBaInUse) && (r->flags & kBaAwaitDevice) && r->direction == direction;
    if (!waiting) {
        // Nobody waits for this stream (the record went while the command
        // was out): the device lets go of it again.
        if (result == 0) FwDestroyBaStream(Dev(e), p.kind, p.streamId);
        return;
    }
    r->streamId = p.streamId;
    r->dialogToken = p.dialogToken;
    r->tid = p.tid;
    if (direction == 0) {
        r->flags &= ~kBaAwaitDevice;
        if (result != 0) return;
        // The number is read now and not in BaStartTx, so that it is current when the request goes
        // out. It is kept in requestSsn for resends.
        const uint16_t ssn = static_cast<uint16_t>(peer->seq[p.tid] & 0xFFF);
        FwUpdateBaStream(Dev(e), Kind(r), r->streamId, ssn);
        r->requestSsn = ssn;
        BaSendAddbaReq(e, r, ssn);
        return;
    }
    // The answer takes address, token and parameter set from the record, so it has to go out
    // before a declined record is freed.
    BaSendAddbaRsp(e, r->peerAddress, r->dialogToken, r->paramSet, r->timeout,
                   result != 0 ? kBaStatusDeclined : 0);
    if (result == 0) {
        r->flags = (r->flags & ~kBaAwaitDevice) | kBaEstablished;
    } else {
        // Declined: the record is free again, so that the peer's next
        // request gets a new stream instead of being ignored for good.
        Free(e, r);
    }
}

// Returns 0 when the frame was handed over and 1 when no buffer was free. The flag and the timer
// are set before sending, so a request that found no buffer is tried again by BaAddbaTimeout like
// one that got no response.
uint32_t BaSendAddbaReq(const StaDataEnv& e, BaRecord* r, uint16_t startSeq)
{
    sta::AddbaRequest q{};
    q.token = r->dialogToken;
    q.tid = static_cast<uint8_t>(r->tid);
    q.policy = static_cast<uint8_t>(r->policy);
    q.bufferSize = r->bufferSize;
    q.timeout = r->timeout;
    q.startSeq = static_cast<uint16_t>(startSeq & 0xFFF);
    uint8_t body[sta::kAddbaReqBody];
    sta::BaBuildAddbaReq(body, q);
    r->flags |= kBaAddbaSent;
    BaArmAddbaTimer(e, r, kBaAddbaResponseMs);
    return SendAction(e, r->peerAddress, body, sizeof body) ? 0 : 1;
}

// Works from plain values and unpacks the parameter set for the builder: 0x1016 gives policy 1,
// TID 5 and buffer size 64. Returns 0 when sent and 1 when no buffer was free.
uint32_t BaSendAddbaRsp(const StaDataEnv& e, const uint8_t peer[6], uint8_t token, uint16_t paramSet,
                        uint16_t timeout, uint16_t status)
{
    sta::AddbaResponse a{};
    a.token = token;
    a.status = status;
    a.policy = (paramSet >> 1) & 1;
    a.tid = (paramSet >> 2) & 0xF;
    a.bufferSize = paramSet >> 6;
    a.timeout = timeout;
    uint8_t body[sta::kAddbaRspBody];
    sta::BaBuildAddbaRsp(body, a);
    return SendAction(e, peer, body, sizeof body) ? 0 : 1;
}

// Reads address, TID and direction from the record, so it must run before BaTeardown. An
// originator that was never established gives the timeout reason; other cases give the end reason.
uint32_t BaSendDelba(const StaDataEnv& e, BaRecord* r)
{
    sta::Delba d{};
    d.tid = static_cast<uint8_t>(r->tid);
    d.initiator = r->direction == 0 ? 1 : 0;
    d.reason = r->direction == 0 && !(r->flags & kBaEstablished) ? kReasonTimeout : kReasonEndBa;
    uint8_t body[sta::kDelbaBody];
    sta::BaBuildDelba(body, d);
    return SendAction(e, r->peerAddress, body, sizeof body) ? 0 : 1;
}

void BaArmAddbaTimer(const StaDataEnv& e, BaRecord* r, uint32_t ms)
{
    MacTimerHost* h = Timers(e);
    if (!h || !(r->addbaTimer.flags & MAC_TIMER_INIT)) return;
    // Cancelling first gives a resent request the whole waiting time again.
    MacTimerCancel(h, &r->addbaTimer);
    MacTimerStart(h, &r->addbaTimer, AddbaTimerFired, r, 0, ms);
}

void BaAddbaTimeout(const StaDataEnv& e, BaRecord* r)
{
    // An expiry counts only while a request is unanswered; after establishment or teardown it does
    // nothing.
    if (!r || !(r->flags & kBaInUse) || (r->flags & kBaEstablished) || !(r->flags & kBaAddbaSent)) return;
    // The first request is followed by at most two more: retries goes from 0 to 1 to 2, and the
    // third expiry gives up.
    if (r->retries < 2) {
        ++r->retries;
        // A resent request names the same start as the first one.
        BaSendAddbaReq(e, r, static_cast<uint16_t>(r->requestSsn & 0xFFF));
        return;
    }
    BaSendDelba(e, r);
    r->flags &= ~kBaAddbaSent;
    BaTeardown(e, r, false);
    // Set last because the teardown clears the flags. With kBaInUse gone, a further BaTeardown
    // returns early and leaves the mark, which keeps BaStartTx from trying again.
    r->flags |= kBaFailed;
}

// --- received action frames ---
void BaHandleAddbaRsp(const StaDataEnv& e, const uint8_t* f, uint32_t n)
{
    sta::AddbaResponse a{};
    // The header length is tested first, since the unsigned subtraction would otherwise wrap to a
    // huge length.
    if (n < kDevHeader || !sta::BaParseAddbaRsp(f + kDevHeader, n - kDevHeader, a)) return;
    BaRecord* r = BaFindRecord(e, f + 12, a.tid, false, nullptr);
    if (!r || !(r->flags & kBaInUse)) return;
    if (MacTimerHost* h = Timers(e)) MacTimerCancel(h, &r->addbaTimer);
    // A response with another token belongs to an earlier request and must not establish this one.
    if (a.token != r->dialogToken || !(r->flags & kBaAddbaSent)) return;
    if (a.status == 0) {
        r->timeout = a.timeout;
        r->flags = (r->flags & ~kBaAddbaSent) | kBaEstablished;
        // Never more than the window this side was built for.
        r->bufferSize = a.bufferSize < sta::kBaWindowSlots ? a.bufferSize : sta::kBaWindowSlots;
        return;
    }
    FwDestroyBaStream(Dev(e), Kind(r), r->streamId);
}

void BaHandleAddbaReq(const StaDataEnv& e, const uint8_t* f, uint32_t n)
{
    if (n < kDevHeader + sta::kAddbaReqBody) return;
    StaPeer* p = PeerOfTransmitter(e, f + 12);
    if (!p) return;
    BaAcceptRx(e, p, f, n);
}

// Acts on the state of the record: a free one is set up and its stream requested, an established
// one is moved and answered at once. A repeated request that arrives while the device has yet to
// answer is ignored, as BaOnCommandResponse will send the response.
void BaAcceptRx(const StaDataEnv& e, StaPeer* p, const uint8_t* f, uint32_t n)
{
    sta::AddbaRequest q{};
    if (!(e.layer->blockAckMode & 2) || !Registered(e, p)) return;
    if (n < kDevHeader || !sta::BaParseAddbaReq(f + kDevHeader, n - kDevHeader, q) || q.tid >= kStaTids) return;
    // The window has kBaWindowSlots places, so a larger request is cut to that, and the response
    // names the cut size.
    const uint16_t size = q.bufferSize < sta::kBaWindowSlots ? q.bufferSize : sta::kBaWindowSlots;
    BaRecord* r = &p->rxBa[q.tid];
    if (r->flags == 0) {
        BaRecordInit(e, r, 3, q.tid, q.timeout, size, f + 12, q.startSeq);
        CreateStream(e, r, q.token);
        return;
    }
    if (r->flags & kBaEstablished) {
        // A new request on a standing agreement: answered at once, and the
        // window starts where the request says. Frames held before go on.
        // Frames held before a start further on leave as a BAR would let
        // them; a start further back empties the window in order.
        RecordSink sink(e, r);
        // Less than half the number space ahead counts as forward, across the wrap too: from 4090
        // to 10 is 16 steps on, not 4080 back.
        const uint32_t start = r->window.winStart;
        if (start == sta::kBaSeqUnset || sta::BaSeqDistance(q.startSeq, start) < sta::kBaSeqModulo / 2)
            sta::BaWindowBar(r->window, sink, q.startSeq);
        else
            sta::BaWindowTimeout(r->window, sink);
        // Written only after the held frames have left, since both calls above work from the old
        // start.
        r->window.winStart = q.startSeq;
        r->bufferSize = size;
        r->paramSet = static_cast<uint16_t>(r->policy << 1 | (q.tid & 0xF) << 2 | (size & 0x3FF) << 6);
        r->dialogToken = q.token;
        FwUpdateBaStream(Dev(e), Kind(r), r->streamId, q.startSeq);
        BaSendAddbaRsp(e, r->peerAddress, r->dialogToken, r->paramSet, r->timeout, 0);
    }
}

void BaHandleDelba(const StaDataEnv& e, const uint8_t* f, uint32_t n)
{
    sta::Delba d{};
    if (n < kDevHeader || !sta::BaParseDelba(f + kDevHeader, n - kDevHeader, d)) return;
    StaPeer* p = PeerFind(e, f + 12);
    if (!p || d.tid >= kStaTids) return;
    // The sender was the originator: our recipient record ends.
    BaRecord* r = d.initiator ? &p->rxBa[d.tid] : &p->txBa[d.tid];
    if (!(r->flags & kBaInUse)) return;
    MacTimerHost* h = Timers(e);
    // The teardown releases this same timer, so it runs between Enter and Leave, and Leave is
    // called only if Enter answered true.
    const bool entered = h && MacTimerEnter(h, &r->addbaTimer.flags);
    BaTeardown(e, r, false);
    if (entered) MacTimerLeave(h, &r->addbaTimer.flags);
}

// Does nothing on a record not in use, so callers need not check. The stream and the window come
// before Free, because they need the direction and the reorder timer that Free clears.
void BaTeardown(const StaDataEnv& e, BaRecord* r, bool immediate)
{
    if (!r || !(r->flags & kBaInUse)) return;
    // A stream the device has not answered for yet is destroyed when its
    // answer comes (nobody waits for it then).
    if (!(r->flags & kBaAwaitDevice)) FwDestroyBaStream(Dev(e), Kind(r), r->streamId);
    if (r->direction == 1) {
        RecordSink sink(e, r);
        sta::BaWindowTeardown(r->window, sink, !immediate);
    }
    // The failure mark has to survive Free, which zeroes the flags.
    const uint32_t failed = r->flags & kBaFailed;
    Free(e, r);
    r->flags = failed;
}

void BaTeardownPeer(const StaDataEnv& e, StaPeer* p, bool immediate)
{
    if (!p) return;
    for (uint32_t tid = 0; tid < kStaTids; ++tid) {
        BaTeardown(e, &p->txBa[tid], immediate);
        BaTeardown(e, &p->rxBa[tid], immediate);
    }
}

// --- receive ---
BaRecord* RxClassifyQos(const StaDataEnv& e, const uint8_t* f, uint32_t n, StaPeer* p)
{
    if (!p || n < kDevHeader) return nullptr;
    // Bit 7 of frame control marks QoS data: 0x0088 shifted by 4 leaves 8, while plain data,
    // 0x0008, leaves 0.
    const uint16_t fc = Get16(f + 2);
    // Only QoS data is numbered per TID; frames without QoS have a sequence
    // space of their own and are never held in a TID's window.
    if (!((fc >> 4) & 8)) return nullptr;
    // Group frames bypass the window. Outside infrastructure mode a group bit in the address at
    // offset 12 counts as well.
    const bool group = e.sta->infrastructureMode != 0 ? (f[6] & 1) != 0 : ((f[6] & 1) || (f[12] & 1));
    const uint8_t tid = f[26] & 0x07;
    BaRecord* r = &p->rxBa[tid];
    // In use is enough here, established is not required: BaRxData counts a frame that comes too
    // early and returns its buffer.
    if (!(r->flags & kBaInUse) || group) return nullptr;
    return r;
}

// Takes over the buffer: it goes back to the device on the early exits and otherwise to the
// window, whose sink passes it on.
void BaRxData(const StaDataEnv& e, BaRecord* r, OsTxDesc* desc, const uint8_t* f, uint32_t n)
{
    ++r->counters.received;
    if (!(r->flags & kBaEstablished)) {
        ++r->counters.noAgreement;
        DevReturnRxBuffer(Dev(e), desc);
        return;
    }
    if (MacTimerHost* h = Timers(e)) MacTimerRestart(h, &r->addbaTimer);
    // The low four bits are the fragment number and the rest the sequence number: 0x1232 is
    // fragment 2 of frame 0x123.
    const uint16_t sc = Get16(f + 24);
    const uint8_t fragment = sc & 0xF;
    const bool more = (Get16(f + 2) & 0x0400) != 0;
    // While no frame with More Fragments has been noted on this record, a closing fragment has
    // nothing to complete.
    if (r->firstFragLen == 0 && !more && fragment != 0) {
        ++r->counters.trailingFragments;
        DevReturnRxBuffer(Dev(e), desc);
        return;
    }
    if (r->firstFragLen == 0 && more) r->firstFragLen = static_cast<uint16_t>(n - kDevHeader);
    BaReorder(e, r, static_cast<uint16_t>(sc >> 4), desc, fragment, more);
}

void BaReorder(const StaDataEnv& e, BaRecord* r, uint16_t seq, OsTxDesc* desc, uint8_t fragment, bool more)
{
    RecordSink sink(e, r);
    if (desc) sta::BaWindowFrame(r->window, sink, seq, fragment, more, desc);
    else sta::BaWindowBar(r->window, sink, seq);
}

// The 802.11 header begins at offset 2, so BAR control lies at 18 and the starting sequence at 20,
// which makes 22 the least length.
void BaRxControl(const StaDataEnv& e, const uint8_t* f, uint32_t n)
{
    // A Block Ack Request: header of 16 bytes, then BAR control and the
    // starting sequence control. Multi-TID requests are not ours.
    if (n < 22 || f[2] != 0x84 || !Same(f + 6, e.sta->ownAddress)) return;
    sta::BarControl bar{};
    if (!sta::BaParseBar(f + 18, n - 18, bar)) return;
    // BaParseBar does not report the Multi-TID bit, so it is read here from the raw field.
    if (Get16(f + 18) & 0x2) return;
    StaPeer* p = PeerFind(e, f + 12);
    if (!p || bar.tid >= kStaTids) return;
    BaRecord* r = &p->rxBa[bar.tid];
    if (!(r->flags & kBaInUse)) return;
    BaRxBar(e, r, bar.startSeq);
}

void BaNoteTxDone(const StaDataEnv& e, BaRecord* r)
{
    if (MacTimerHost* h = Timers(e)) MacTimerRestart(h, &r->addbaTimer);
}

void BaRxBar(const StaDataEnv& e, BaRecord* r, uint16_t startSeq)
{
    if (!(r->flags & kBaEstablished)) {
        ++r->counters.noAgreement;
        return;
    }
    if (MacTimerHost* h = Timers(e)) MacTimerRestart(h, &r->addbaTimer);
    BaReorder(e, r, startSeq, nullptr, 0, false);
}

// Only the window is emptied; the record's flags and the device's stream stay, unlike in
// BaTeardown.
void BaDropAll(const StaDataEnv& e, BaRecord* r)
{
    RecordSink sink(e, r);
    sta::BaWindowTeardown(r->window, sink, false);
}

// Runs from the OS timer with nothing but the record, so the environment is rebuilt through its
// links. BaRecordInit stored both the record and the links.
void BaReorderTimeout(OsTimer* t)
{
    auto* r = static_cast<BaRecord*>(t->context);
    if (!r || !r->links || !r->links->layer) return;
    StaDataEnv env;
    if (!StaDataEnvOf(r->links->layer, &env)) return;
    RecordSink sink(env, r);
    sta::BaWindowTimeout(r->window, sink);
}

// --- transmit ---
bool BaTxSetSsn(const StaDataEnv& e, StaPeer* p, uint32_t tid, const uint8_t* h)
{
    BaRecord* r = BaActiveTxRecord(e, p, tid);
    if (!r || !h) return false;
    const uint16_t fc = Get16(h + 2);
    // Only a QoS frame with both ack policy bits set, which means Block Ack, may fix the start.
    if (!((fc >> 4) & 8) || (h[26] & 0x60) != 0x60) return false;
    // BaStartTx leaves winStart unset and the ADDBA exchange does not fill it, so just the first
    // such frame gets past this line.
    if (r->window.winStart != sta::kBaSeqUnset) return false;
    r->window.winStart = Get16(h + 24) >> 4;
    FwUpdateBaStream(Dev(e), Kind(r), r->streamId, static_cast<uint16_t>(r->window.winStart));
    return false;
}

// --- the action table ---
namespace {
// Lets a handler that needs a data environment sit in a table whose entries receive the station
// context. Without an environment the frame is ignored.
template <void (*Handler)(const StaDataEnv&, const uint8_t*, uint32_t)>
void Through(StaContext* ctx, const uint8_t* f, size_t n)
{
    StaDataEnv env;
    if (!ctx->port.DataEnv || !ctx->port.DataEnv(ctx->port.device, &env)) return;
    Handler(env, f, static_cast<uint32_t>(n));
}
void NoOp(StaContext*, const uint8_t*, size_t) {}
} // namespace

// An entry's index is category times kActionsPerCategory plus action, so DELBA, category 3 and
// action 2, lands at 3 * 5 + 2 = 17. Slots not assigned below stay null.
void BaFillActionTable(StaContext* ctx)
{
    auto& t = ctx->actionTable;
    std::memset(t, 0, sizeof t);
    constexpr uint32_t k = sta::kActionsPerCategory;
    t[1 * k + 0] = NoOp;
    t[1 * k + 3] = NoOp;
    t[3 * k + sta::kActionAddbaReq] = Through<BaHandleAddbaReq>;
    t[3 * k + sta::kActionAddbaRsp] = Through<BaHandleAddbaRsp>;
    t[3 * k + sta::kActionDelba] = Through<BaHandleDelba>;
    t[5 * k + 0] = sta::StaActionCat5Handler;
    t[7 * k + 1] = sta::StaOnSmPowerSave;
}
