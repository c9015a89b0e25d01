/*
 * Answers the queries for the BSSID list, the association information and the statistics, and
 * decides from signal strength and transmit failures when to look for another access point. One
 * query at a time can be held: StaHoldQuery keeps the caller's pointers, and a finished list, a
 * statistics response or the time-out ends it through Complete. The 104-byte statistics record
 * serves both the queries and the link monitor. StaSignalMonitorTick starts a measurement after
 * repeated weak readings, and StaLinkQualityTick compares two counter readings when a failure
 * threshold is set. Both rely on statisticsState, which is 1 after a request, 2 once counters have
 * arrived and 0 once they are used.
 */
#include "stainfo.h"

#include "stamlme.h"

#include <algorithm>
#include <cstring>

namespace sta {

namespace {

// The top byte is widened before the shift so that a set high bit does not land in the sign of an
// int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One record of the list as it is laid out: the 104-byte record, the
// 16-byte rate array from the elements, the element length and the
// elements (the first 12 bytes: timestamp, interval, capability). Answers
// its size before padding; `out` may be null to measure only.
uint32_t BuildRecord(const NdisWlanBssid& record, const BssSlot* slot, uint8_t* out)
{
    uint8_t rates[16] = {};
    uint32_t rateCount = 0;
    uint32_t elementLength = 0;
    const uint8_t* blob = slot ? slot->blob : nullptr;
    // The stored length is capped at the blob's size, which keeps the walk below inside the array.
    const uint32_t blobLength = slot ? std::min<uint32_t>(slot->blobLength, kBlobSize) : 0;
    uint8_t* elements = out ? out + kBssidRecordFixed : nullptr;
    if (blobLength >= 12) {
        if (elements) std::memcpy(elements, blob, 12);
        elementLength = 12;
        uint32_t at = 12;
        // The subtraction cannot wrap, because an element is accepted only if it ends within the
        // blob. With 20 bytes and at 12, an element of length 7 needs 9 bytes where 8 remain, so
        // the walk ends and keeps what came before.
        while (blobLength - at >= 3) {
            const uint8_t id = blob[at], l = blob[at + 1];
            if (l == 0 || 2u + l > blobLength - at) break;
            if (elements) std::memcpy(elements + elementLength, blob + at, 2u + l);
            // Elements 1 and 50 are the supported and extended supported rates; together they fill
            // at most 16 places.
            if (id == 1 || id == 50)
                for (uint32_t i = 0; i < l && rateCount < 16; ++i) rates[rateCount++] = blob[at + 2 + i];
            elementLength += 2u + l;
            at += 2u + l;
        }
    }
    const uint32_t size = kBssidRecordFixed + elementLength;
    if (out) {
        // The record goes first because its own eight rates at offset 96 are then overwritten by
        // the 16-byte array. The length word is rounded up to 4 while the return value is not: a
        // size of 157 is stored as 160.
        std::memcpy(out, &record, sizeof record);
        std::memcpy(out + 96, rates, 16);
        Put32(out + 112, elementLength);
        Put32(out, (size + 3) & ~3u);
    }
    return size;
}

void Complete(StaContext* ctx, uint32_t status)
{
    // Pending is cleared and the timer cancelled before the callback, so a new query held from
    // inside it keeps its own state and timer.
    ctx->held.pending = 0;
    ctx->port.CancelTimer(ctx->port.device, ctx, StaTimerId::Pending);
    if (ctx->port.CompleteHeldQuery) ctx->port.CompleteHeldQuery(ctx->port.device, status);
}

} // namespace

// Returns the size of the whole list even when less was written. With a capacity of 400 and three
// padded records of 160 bytes, two are listed, written is 324 and the result is 484. As a side
// effect it rebuilds the PMKID candidates from all snapshot records looked at, up to their limit,
// whether or not those records fit.
uint32_t StaBuildBssidList(StaContext* ctx, uint8_t* out, uint32_t capacity, uint32_t* written)
{
    *written = 0;
    Put32(ctx->pmkidCandidates + 8, 0);
    uint32_t needed = 4;
    uint32_t at = 4;
    uint32_t listed = 0;
    bool full = capacity < 4 || !out;
    const uint32_t count = std::min<uint32_t>(ctx->snapshot.count, kMaxBss);
    for (uint32_t i = 0; i < count; ++i) {
        const NdisWlanBssid& record = ctx->snapshot.records[i];
        // Snapshot record and slot share an index; a record beyond slotCount is listed without
        // elements.
        const BssSlot* slot = i < ctx->slotCount ? &ctx->slots[i] : nullptr;
        uint32_t candidates = Get32(ctx->pmkidCandidates + 8);
        if (slot && slot->rsnLength != 0 && candidates < kPmkidEntries) {
            // Candidates follow a 12-byte head whose count is at offset 8; each takes 12 bytes, so
            // the third starts at 36.
            uint8_t* c = ctx->pmkidCandidates + 12 + 12 * candidates;
            std::memset(c, 0, 12);
            std::memcpy(c, record.macAddress, 6);
            Put32(c + 8, 1); // pre-authentication enabled
            Put32(ctx->pmkidCandidates + 8, candidates + 1);
        }
        const uint32_t size = (BuildRecord(record, slot, nullptr) + 3) & ~3u;
        needed += size;
        // Whole records only, in order, as long as they fit.
        if (!full && capacity - at >= size) {
            // Clearing the padded size first leaves zeros, not old buffer contents, in the
            // padding.
            std::memset(out + at, 0, size);
            BuildRecord(record, slot, out + at);
            at += size;
            ++listed;
        } else {
            full = true;
        }
    }
    if (out && capacity >= 4) {
        Put32(out, listed);
        *written = at;
    }
    return needed;
}

// The result is a 40-byte fixed part, then the request's elements, then the response's. Offsets
// count from the start of out, and the return value is the total used.
uint32_t StaBuildAssociationInfo(StaContext* ctx, uint8_t out[kAssocInfoArea])
{
    std::memset(out, 0, kAssocInfoArea);
    Put32(out, 40);
    const bool reassoc = ctx->reassocMarker != 0;
    // The saved frames are device records: the bodies start after the
    // 32-byte length word and header.
    constexpr uint32_t kHeader = 32;
    const uint8_t* req = ctx->savedRequest + kHeader;
    const uint32_t reqSaved = std::min<uint32_t>(ctx->savedRequestLength, sizeof ctx->savedRequest);
    // A saved frame no longer than its header gives 0 here instead of an unsigned wrap.
    const uint32_t reqLength = reqSaved > kHeader ? reqSaved - kHeader : 0;
    const uint8_t* rsp = ctx->savedResponse + kHeader;
    const uint32_t rspSaved = std::min<uint32_t>(ctx->savedResponseLength, sizeof ctx->savedResponse);
    const uint32_t rspLength = rspSaved > kHeader ? rspSaved - kHeader : 0;
    // Fixed fields of the request: capability and listen interval, and for
    // a reassociation the current AP's address.
    Put16(out + 4, reassoc ? 7 : 3);
    // A reassociation request carries six more fixed bytes, the current access point's address, so
    // its elements begin at 10 instead of 4.
    const uint32_t reqFixed = reassoc ? 10 : 4;
    if (reqLength >= reqFixed) {
        std::memcpy(out + 6, req, 4);
        if (reassoc) std::memcpy(out + 10, req + 4, 6);
    }
    Put32(out + 16, 0); // request element length, below
    Put16(out + 24, 7);
    if (rspLength >= 6) std::memcpy(out + 26, rsp, 6);
    // Elements that lie whole inside the saved frame, while the answer area holds them.
    auto copyElements = [&](const uint8_t* frame, uint32_t length, uint32_t start, uint32_t at) {
        uint32_t total = 0;
        for (uint32_t p = start; length >= p + 3;) {
            const uint8_t l = frame[p + 1];
            // The area check includes what is already written, so the response's elements get only
            // the room the request's left.
            if (l == 0 || p + 2u + l > length || at + total + 2u + l > kAssocInfoArea) break;
            std::memcpy(out + at + total, frame + p, 2u + l);
            total += 2u + l;
            p += 2u + l;
        }
        return total;
    };
    const uint32_t reqElements = reqLength > reqFixed ? copyElements(req, reqLength, reqFixed, 40) : 0;
    Put32(out + 16, reqElements);
    Put32(out + 20, 40);
    // With 60 bytes of request elements the response's start at offset 100.
    const uint32_t rspElements = rspLength > 6 ? copyElements(rsp, rspLength, 6, 40 + reqElements) : 0;
    Put32(out + 32, rspElements);
    Put32(out + 36, 40 + reqElements);
    return 40 + reqElements + rspElements;
}

// False means another query is already held and this one was not taken. The buffer and both result
// pointers are kept, not copied, so they must stay valid until Complete runs.
bool StaHoldQuery(StaContext* ctx, uint32_t oid, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed,
                  uint32_t timeoutMs)
{
    if (ctx->held.pending) return false;
    ctx->held.pending = 1;
    ctx->held.oid = oid;
    ctx->held.kind = 0;
    ctx->held.buffer = buffer;
    ctx->held.length = length;
    ctx->held.written = written;
    ctx->held.needed = needed;
    StaArmStatisticsTimeout(ctx, timeoutMs);
    return true;
}

void StaArmStatisticsTimeout(StaContext* ctx, uint32_t ms)
{
    ctx->port.ArmTimer(ctx->port.device, ctx, StaTimerId::Pending, ms);
}

// Serves whatever held query is not for statistics. If the buffer is too small, the records that
// fit are still delivered, along with the size needed for all.
void StaCompleteHeldListQuery(StaContext* ctx)
{
    if (!ctx->held.pending || ctx->held.oid == kOidStatistics) return;
    uint32_t written = 0;
    const uint32_t needed = StaBuildBssidList(ctx, static_cast<uint8_t*>(ctx->held.buffer), ctx->held.length, &written);
    const bool fits = needed <= ctx->held.length;
    *ctx->held.written = written;
    *ctx->held.needed = needed;
    Complete(ctx, fits ? kNdisSuccess : kNdisBufferTooShort);
}

void StaOnStatisticsResponse(StaContext* ctx, const uint8_t* payload, bool failed)
{
    if (!failed && payload) {
        static constexpr uint32_t kTargets[8] = {32, 40, 24, 48, 56, 64, 72, 96};
        // Each 32-bit counter replaces the 64-bit field at its target: the third, at payload
        // offset 8, lands at 24, which the link monitor reads as failures. Offset 8, its
        // transmitted count, is not among the targets.
        for (int i = 0; i < 8; ++i) Put64(ctx->statistics + kTargets[i], Get32(payload + 4 * i));
        // Done even without a held query, since the link monitor also asks for counters and waits
        // for this mark.
        StaMarkStatisticsFresh(ctx);
    }
    Put32(ctx->statistics, 104);
    if (!ctx->held.pending || ctx->held.oid != kOidStatistics) return;
    if (failed) {
        // The device gave no counters: the held query fails now rather
        // than at its time-out.
        Complete(ctx, kNdisFailure);
        return;
    }
    std::memcpy(ctx->held.buffer, ctx->statistics, 104);
    *ctx->held.written = 104;
    *ctx->held.needed = 0;
    Complete(ctx, kNdisSuccess);
}

void StaStatisticsTimeout(StaContext* ctx)
{
    if (!ctx->held.pending) return;
    Complete(ctx, kNdisFailure);
}

void StaResetStatistics(StaContext* ctx)
{
    std::memset(ctx->statistics, 0, sizeof ctx->statistics);
    Put32(ctx->statistics, 104);
    ctx->beaconsReceived = 0;
    ctx->linkTicks = 0;
}

void StaMarkStatisticsFresh(StaContext* ctx) { ctx->statisticsState = 2; }

void StaStatisticsAdd(StaContext* ctx, uint32_t offset, uint32_t count)
{
    // Both halves are joined so a carry reaches the upper word: 0xFFFFFFFF plus 1 stores 0 low and
    // 1 high.
    const uint64_t v = (Get32(ctx->statistics + offset) | uint64_t(Get32(ctx->statistics + offset + 4)) << 32) + count;
    Put32(ctx->statistics + offset, static_cast<uint32_t>(v));
    Put32(ctx->statistics + offset + 4, static_cast<uint32_t>(v >> 32));
}

// Hands out the values already at hand and then asks for newer ones, which a later call sees.
// While a query is held no further request is made.
void StaGetStatistics(StaContext* ctx, uint8_t out[104])
{
    std::memcpy(out, ctx->statistics, sizeof ctx->statistics);
    if (!ctx->held.pending && ctx->port.GetStatistics) ctx->port.GetStatistics(ctx->port.device);
}

namespace {
constexpr uint32_t kSignalPeriodMs = 4000;
constexpr uint32_t kWindowMs = 10000;

uint64_t Counter(const StaContext* ctx, uint32_t offset)
{
    return Get32(ctx->statistics + offset) | uint64_t(Get32(ctx->statistics + offset + 4)) << 32;
}
void Arm(StaContext* ctx, StaTimerId id, uint32_t ms) { ctx->port.ArmTimer(ctx->port.device, ctx, id, ms); }
void AskCounters(StaContext* ctx)
{
    if (ctx->port.GetStatistics) ctx->port.GetStatistics(ctx->port.device);
}
} // namespace

void StaArmSignalMonitor(StaContext* ctx) { Arm(ctx, StaTimerId::Signal, kSignalPeriodMs); }

// The third weak reading triggers action, and a good one takes back a single step: weak, weak,
// good, weak, weak counts 1, 2, 1, 2, 3. Without an association or a threshold the tick returns
// without arming itself again.
void StaSignalMonitorTick(StaContext* ctx)
{
    if (ctx->connState != kStateAssociated || ctx->signalThreshold == kSignalOff) return;
    if (ctx->rssiCurrentAp < ctx->signalThreshold) {
        ++ctx->weakCount;
        ctx->weakFlag = 1;
        if (ctx->weakCount <= 2) {
            StaArmSignalMonitor(ctx);
            return;
        }
        ctx->weakCount = 0;
        ctx->windowOpen = 0;
        // Set before the request, so that an answer arriving during the call is not overwritten.
        ctx->statisticsState = 1;
        // Without a failure threshold the weak signal alone leads to roaming; otherwise the
        // link-quality timer takes over, and the signal timer rests until a baseline is taken.
        if (ctx->txFailThreshold == 0) StaRoamEvaluate(ctx, false);
        AskCounters(ctx);
        if (ctx->txFailThreshold != 0) Arm(ctx, StaTimerId::LinkQuality, kWindowMs);
        else StaArmSignalMonitor(ctx);
        return;
    }
    if (ctx->weakCount > 0) --ctx->weakCount;
    ctx->weakFlag = 0;
    StaArmSignalMonitor(ctx);
}

void StaLinkQualityTick(StaContext* ctx)
{
    // Counters not yet fresh: wait another window instead of comparing stale values.
    if (ctx->statisticsState != 2) {
        if (ctx->txFailThreshold != 0) Arm(ctx, StaTimerId::LinkQuality, kWindowMs);
        return;
    }
    const uint64_t transmitted = Counter(ctx, 8), failed = Counter(ctx, 24);
    // The first fresh reading becomes the baseline and the next one, a window later, yields the
    // deltas.
    if (!ctx->windowOpen) {
        ctx->windowOpen = 1;
        ctx->baselineTransmitted = transmitted;
        ctx->baselineFailed = failed;
        ctx->statisticsState = 1;
        ctx->deltaTransmitted = ctx->deltaFailed = 0;
        AskCounters(ctx);
        if (ctx->txFailThreshold != 0) Arm(ctx, StaTimerId::LinkQuality, kWindowMs);
        StaArmSignalMonitor(ctx);
        return;
    }
    ctx->statisticsState = 0;
    ctx->windowOpen = 0;
    // Deltas of the 64-bit counters: no wrap at 32 bits.
    ctx->deltaTransmitted = static_cast<uint32_t>(transmitted - ctx->baselineTransmitted);
    ctx->deltaFailed = static_cast<uint32_t>(failed - ctx->baselineFailed);
    // Nothing sent means no ratio, and this also avoids a division by zero. Otherwise the
    // percentage is rounded down: 30 failures in 200 give 15, enough for a threshold of 15, while
    // 29 give 14. The 64-bit product keeps large counts from overflowing.
    if (ctx->deltaTransmitted == 0) {
        ctx->weakCount = 0;
    } else if (uint64_t(ctx->deltaFailed) * 100 / ctx->deltaTransmitted >= ctx->txFailThreshold) {
        StaRoamEvaluate(ctx, false);
    }
    StaArmSignalMonitor(ctx);
}

// Turning the threshold off cancels just the signal timer; a link-quality timer already armed
// still fires.
void StaSetSignalThreshold(StaContext* ctx, int32_t dbm)
{
    ctx->signalThreshold = dbm;
    if (dbm == kSignalOff) ctx->port.CancelTimer(ctx->port.device, ctx, StaTimerId::Signal);
    else StaArmSignalMonitor(ctx);
}
int32_t StaGetSignalThreshold(const StaContext* ctx) { return ctx->signalThreshold; }
void StaSetTxFailThreshold(StaContext* ctx, uint32_t percent) { ctx->txFailThreshold = percent; }
uint32_t StaGetTxFailThreshold(const StaContext* ctx) { return ctx->txFailThreshold; }

void StaResetLostApCounter(StaContext* ctx)
{
    // Without the CCX extensions the counter only starts again.
    ctx->lostApSeconds = 0;
}

void StaLostApTick(StaContext* ctx) { ++ctx->lostApSeconds; }

// A requested SSID of nonzero length takes precedence over the current one.
void StaGetSsid(const StaContext* ctx, NdisSsid* out) { *out = ctx->requestedSsid.length ? ctx->requestedSsid : ctx->currentSsid; }

} // namespace sta
