/*
 * Handles the CCX side of a station's connection: it reads vendor elements out of beacons, caps
 * the transmit power, lets the supplicant take part in a reassociation, reports previous and
 * failed access points, and answers radio measurement requests. Its state lives in ctx->ccx and
 * ctx->rm, with ccx.on as the switch most entry points test. A measurement enters through
 * IappReceive, is queued by RmOnRequest, runs one request at a time from RmNextRequest, gathers
 * its results in StaBuildReportFrame and ends in RmFinish. Channel changes, scans and timers
 * complete through callbacks, so several functions run twice for one request and rely on flags in
 * rm to know which pass they are in.
 */
#include "staccx.h"

#include <algorithm>
#include <cstring>

#include "stabss.h"
#include "stainfo.h"
#include "stamac.h"
#include "stamlme.h"
#include "stascan.h"

namespace sta {
namespace {

constexpr uint8_t kIappSnapBytes[8] = {0xAA, 0xAA, 0x03, 0x00, 0x40, 0x96, 0x00, 0x00};
// The fourth byte is the type that follows the OUI. Comparisons over four bytes accept type 0
// only; those over three bytes look at the type themselves.
constexpr uint8_t kCcxOui[4] = {0x00, 0x40, 0x96, 0x00};
constexpr uint32_t kCckmWaitMs = 500;
// Counts report elements only. The 58 bytes of headers and dialog token come on top, so a full
// report frame is 1458 bytes.
constexpr size_t kReportLimit = 1400;
constexpr uint32_t kEventVendorStatus = 136;
constexpr uint32_t kStatusCckmRequest = 0xFFCCA005;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The top byte is widened to unsigned before the shift, because a value of 0x80 or more would
// otherwise be shifted into the sign bit of an int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
bool Same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }
bool IsZero(const uint8_t* a, size_t n) { return std::all_of(a, a + n, [](uint8_t b) { return b == 0; }); }

void Arm(StaContext* ctx, StaTimerId id, uint32_t ms) { ctx->port.ArmTimer(ctx->port.device, ctx, id, ms); }
void Cancel(StaContext* ctx, StaTimerId id) { ctx->port.CancelTimer(ctx->port.device, ctx, id); }
// A port without this hook makes the call do nothing, so callers need no test of their own. The
// timer hooks above have no such test and must be set.
void Measure(StaContext* ctx, uint16_t code, uint8_t argument)
{
    if (ctx->port.Measure) ctx->port.Measure(ctx->port.device, code, argument);
}

// The header of an IAPP frame from us to the access point: data to the
// distribution system, the next management sequence number, the SNAP
// header, the IAPP type and subtype, the BSSID as destination.
void IappHeader(StaContext* ctx, uint8_t* f, uint16_t frameControl, uint8_t type, uint8_t subtype, size_t ivRoom)
{
    Put16(f + 2, frameControl);
    std::memcpy(f + 6, ctx->currentBssid, 6);
    std::memcpy(f + 12, ctx->ownAddress, 6);
    std::memcpy(f + 18, ctx->currentBssid, 6);
    // The number runs from 1 to 4095 and then returns to 1 (4095 % 4095 + 1), so zero is not used.
    // The shift below leaves the low four bits, the fragment number, at zero.
    ctx->mgmtSequence = static_cast<uint16_t>(ctx->mgmtSequence % 4095 + 1);
    Put16(f + 24, static_cast<uint16_t>(ctx->mgmtSequence << 4));
    // Only the part from the SNAP header onwards moves by ivRoom; the MAC header stays in place
    // and the gap between them is left for the IV. The caller clears the buffer first and fills in
    // both length fields.
    uint8_t* b = f + ivRoom;
    std::memcpy(b + kIappSnap, kIappSnapBytes, 8);
    b[kIappType] = type;
    b[kIappSubtype] = subtype;
    std::memcpy(b + kIappDest, ctx->currentBssid, 6);
    std::memcpy(b + kIappSource, ctx->ownAddress, 6);
}

uint8_t ChannelOf(const NdisWlanBssid& r) { return ChannelFromFrequency(r.configuration.dsConfig); }

} // namespace

bool IsIappFrame(const uint8_t* f, size_t length)
{
    // The length is tested first, so the comparison does not read past a frame shorter than 40
    // bytes.
    return length >= kIappSnap + 8 && std::memcmp(f + kIappSnap, kIappSnapBytes, 8) == 0;
}

void CcxResetState(StaContext* ctx)
{
    ctx->ckip.mode = 0;
    // These two values are settings, not connection state, and have to survive the wipe. The
    // switch itself falls back to off and stays off until CcxSetWord stores a non-zero word again.
    const uint8_t allowed = ctx->ccx.allowed;
    const uint32_t limit = ctx->ccx.requestTimeLimit;
    ctx->ccx = {};
    ctx->ccx.allowed = allowed;
    ctx->ccx.requestTimeLimit = limit;
    ctx->lostApFlag = 0;
    ctx->rm.scanFlag = 0;
}

void CcxSetWord(StaContext* ctx, uint32_t which, uint32_t value)
{
    if (!ctx->ccx.allowed) return;
    (which == 0 ? ctx->ccx.keyMgmt : ctx->ccx.option) = value;
    ctx->ccx.on = ctx->ccx.keyMgmt != 0 || ctx->ccx.option != 0;
}

// --- transmit power and the CCX elements ---

bool StaUpdateTxPowerLevel(StaContext* ctx, const BssSlot* slot)
{
    if (!ctx->txPowerLevel) return false;
    // The calculation starts from the requested level each time, not from the level in force, so
    // the power can rise again once a limit is gone.
    uint32_t level = ctx->requestedTxPower;
    const bool linked = ctx->connState == kStateAssociated || ctx->connState == kStateAdhocJoined;
    if (ctx->ccx.on && linked && slot && slot->ccxPowerPresent) {
        // The advertised power becomes a level from 1 to 3: 3 gives 0 and is raised to 1, 12 gives
        // 2, and 40 gives 8 and is cut to 3. It can only lower the requested level.
        const uint32_t limit = std::clamp<uint32_t>(slot->ccxPower / 5u, 1u, 3u);
        level = std::min(level, limit);
    }
    const uint32_t before = *ctx->txPowerLevel;
    *ctx->txPowerLevel = level;
    return level != before;
}

void CcxApplyBssElements(StaContext* ctx, BssSlot* slot)
{
    if (!slot) return;
    // Everything derived from the elements is cleared before parsing, so a value the network no
    // longer advertises does not linger. In ad hoc mode, or with the switch off, the fields simply
    // stay zero.
    std::memset(slot->ccxElement, 0, sizeof slot->ccxElement);
    slot->ccxFlags = slot->ccxPower = slot->ccxPowerPresent = slot->cckm = 0;
    const uint16_t s = ctx->connState;
    const bool adhoc = s >= kStateAdhocIdle && s <= kStateAdhocRejoining;
    const bool current = slot->record && Same(slot->record->macAddress, ctx->currentBssid);
    if (!adhoc && ctx->ccx.on) {
        // The blob holds the fixed fields (12 bytes), then the elements.
        const uint8_t* p = slot->blob + 12;
        const uint8_t* end = slot->blob + std::min<size_t>(slot->blobLength, sizeof slot->blob);
        // The two header bytes must be present before the length is read, and the whole body
        // before it is used. The differences are signed, so a blob shorter than 12 bytes gives a
        // negative one and the loop does not start.
        while (end - p >= 2 && p[1] != 0 && end - p >= 2 + p[1]) {
            const uint8_t id = p[0], len = p[1];
            const uint8_t* b = p + 2;
            if (id == 133 && len >= 28) {
                const size_t n = std::min<size_t>(len + 2u, 32);
                // The copy includes the id and length bytes. That makes a first byte of 133 the
                // sign that the network sent this element, which the power update below and
                // CcxOnNewAssociation both test.
                std::memcpy(slot->ccxElement, p, n);
                if (current && ctx->currentSlot) std::memcpy(ctx->currentSlot->ccxElement, p, n);
                // The offset 10 counts from the start of the element, hence the 2 taken off for
                // the body. Setting 0x80 keeps the flags non-zero even when both masked bits are
                // clear.
                slot->ccxFlags = static_cast<uint8_t>((b[10 - 2] & 0x18) | 0x80);
                // The number of halvings that bring the value + 1 down to 1.
                auto halvings = [](uint32_t v) {
                    uint8_t k = 0;
                    // A window of 15 becomes 16 and takes 4 halvings; 1023 becomes 1024 and takes
                    // 10. Zero gives 0.
                    for (v += 1; v > 1 && k < 32; v >>= 1) ++k;
                    return k;
                };
                ctx->ccx.ecwMin = halvings(Get16(b + 4));
                ctx->ccx.ecwMax = halvings(Get16(b + 6));
                if (ctx->ccx.ecwMin != ctx->ccx.appliedEcwMin || ctx->ccx.ecwMax != ctx->ccx.appliedEcwMax) {
                    ctx->ccx.appliedEcwMin = ctx->ccx.ecwMin;
                    ctx->ccx.appliedEcwMax = ctx->ccx.ecwMax;
                }
            } else if (id == 150 && len == 6 && std::memcmp(b, kCcxOui, 4) == 0) {
                slot->ccxPowerPresent = 1;
                slot->ccxPower = b[4];
            } else if (id == 221 && len >= 4 && std::memcmp(b, kCcxOui, 3) == 0) {
                if (b[3] == 3 && len == 5) ctx->ccx.version = b[4];
                if (b[3] == 1) ctx->ccx.radioMgmt = 1;
            } else if (id == 221 && len >= 22 && b[0] == 0x00 && b[1] == 0x50 && b[2] == 0xF2 && b[3] == 1 &&
                       Get16(b + 4) == 1) {
                // Version, group suite, pairwise count and suites, then the key management.
                const size_t pairwise = Get16(b + 10);
                // With one pairwise suite the key management count is at 16 and its first suite at
                // 18, so 22 bytes are needed. A count too large for the element fails the test
                // below and nothing is read. Exactly one key management suite must be listed for
                // the network to qualify.
                const size_t at = 12 + 4 * pairwise;
                if (at + 6 <= len)
                    slot->cckm = Get16(b + at) == 1 && std::memcmp(b + at + 2, kCcxOui, 4) == 0 ? 1 : 0;
            }
            p += 2 + len;
        }
    }
    // Only under the switch does a beacon move the level: otherwise the
    // setting stands as the user, or an association at the chip maker's
    // lowered power, left it.
    if (current && ctx->ccx.on && StaUpdateTxPowerLevel(ctx, slot) && ctx->currentSlot &&
        ctx->currentSlot->ccxElement[0] == 133 && ctx->port.SetTxPowerLevel)
        ctx->port.SetTxPowerLevel(ctx->port.device, *ctx->txPowerLevel);
}

// --- CCKM ---

bool CckmWanted(const StaContext* ctx, const BssSlot* slot)
{
    // A non-zero previous channel means there was an earlier association to move from. cckmState
    // is 0 when idle, 1 while the supplicant's answer is awaited and 2 once its element is in use;
    // requiring 0 prevents a second hand-over during the first.
    return ctx->ccx.on && ctx->ccx.previousAp.channel != 0 && (ctx->ccx.keyMgmt & 4) && slot && slot->cckm &&
           ctx->ccx.cckmState == 0;
}

uint32_t CckmStart(StaContext* ctx, BssSlot* slot)
{
    // The supplicant receives 14 bytes, the 8-byte TSF followed by the BSSID, through whichever of
    // the two notification hooks the port provides. The association is then left pending until an
    // answer, an abort or the timer moves it on.
    uint8_t record[14];
    std::memcpy(record, &slot->tsf, 8);
    std::memcpy(record + 8, slot->record->macAddress, 6);
    if (ctx->port.IndicateStatus) {
        uint8_t status[4 + sizeof record];
        Put32(status, kStatusCckmRequest);
        std::memcpy(status + 4, record, sizeof record);
        ctx->port.IndicateStatus(ctx->port.device, status, sizeof status);
    }
    if (ctx->port.PostEventData) ctx->port.PostEventData(ctx->port.device, kEventVendorStatus, record, sizeof record);
    Arm(ctx, StaTimerId::Cckm, kCckmWaitMs);
    std::memcpy(ctx->ccx.cckmTarget, slot->record->macAddress, 6);
    ctx->ccx.cckmState = 1;
    return 0;
}

namespace {
// The plain association after all: no CCKM element, no reassociation.
void PlainAssociation(StaContext* ctx)
{
    ctx->ccx.cckmLength = 0;
    ctx->reassocMarker = 0;
    ctx->ccx.cckmState = 0;
    if (AssocSendRequestPlain(ctx, ctx->ccx.cckmTarget) != 0) StaOnMgmtFailure(ctx, false);
}
} // namespace

void CckmTimeout(StaContext* ctx)
{
    // The state test makes a timer that fires after the answer has arrived harmless, so only one
    // association request goes out.
    if (ctx->ccx.cckmState == 1) PlainAssociation(ctx);
}

void CckmOnSupplicantElement(StaContext* ctx, const uint8_t* record, size_t length)
{
    if (!ctx->ccx.on || !record || length < 8) return;
    const uint32_t kind = Get32(record), n = Get32(record + 4);
    // An element longer than its room, or than the record that carries it,
    // is not taken and is no answer: the wait goes on, so that the time-out
    // still gives the plain association instead of leaving the connection
    // attempt stalled with no timer.
    if (kind == 1 && (n > sizeof ctx->ccx.cckmElement || n > length - 8)) return;
    Cancel(ctx, StaTimerId::Cckm);
    // An answer that comes after the time-out is dropped here, since the plain association has
    // already been sent. In time, a kind other than 1 means there is no element, and the plain
    // association follows at once.
    if (ctx->ccx.cckmState != 1) return;
    if (kind != 1) {
        PlainAssociation(ctx);
        return;
    }
    std::memcpy(ctx->ccx.cckmElement, record + 8, n);
    ctx->ccx.cckmLength = n;
    ctx->ccx.cckmState = 2;
    ctx->connState = kStateReassocSent;
    ctx->reassocMarker = 1;
    if (AssocSendReassocRequest(ctx, ctx->ccx.cckmTarget) != 0) StaOnMgmtFailure(ctx, false);
}

void CckmOnSupplicantAbort(StaContext* ctx, const uint8_t* record, size_t length)
{
    if (!ctx->ccx.on || !record || length < 4 || ctx->ccx.cckmState != 1) return;
    Cancel(ctx, StaTimerId::Cckm);
    ctx->ccx.cckmState = 0;
    if (Get32(record) == 1) StaDisconnect(ctx, true);
}

// --- the AP report and the failed-AP list ---

void CcxRememberPreviousAp(StaContext* ctx)
{
    auto& p = ctx->ccx.previousAp;
    std::memcpy(p.address, ctx->currentBssid, 6);
    // The clamp bounds the report built later from this copy: 32 bytes of SSID give 108 bytes,
    // exactly the buffer in CcxSendApReport.
    p.ssidLength = static_cast<uint16_t>(std::min<uint32_t>(ctx->currentSsid.length, 32));
    std::memcpy(p.ssid, ctx->currentSsid.ssid, 32);
    p.channel = ctx->currentChannel;
}

size_t CcxBuildApReport(StaContext* ctx, uint8_t* f)
{
    const auto& p = ctx->ccx.previousAp;
    const size_t n = std::min<uint16_t>(p.ssidLength, 32);
    // A 10-byte SSID gives a frame of 86 bytes. The IAPP length is then 46, counted from offset
    // 40, and the element length 26, counted from offset 60. All three must change together if a
    // field is added.
    const size_t length = n + 76;
    std::memset(f, 0, length);
    IappHeader(ctx, f, 0x0108, 0x30, 0, 0);
    PutBe16(f + kIappLength, static_cast<uint16_t>(n + 36));
    PutBe16(f + 56, 0x009B);
    PutBe16(f + 58, static_cast<uint16_t>(n + 16));
    std::memcpy(f + 60, kCcxOui, 4);
    std::memcpy(f + 64, p.address, 6);
    PutBe16(f + 70, p.channel);
    PutBe16(f + 72, static_cast<uint16_t>(n));
    std::memcpy(f + 74, p.ssid, n);
    PutBe16(f + 74 + n, ctx->lostApSeconds);
    // Building the report uses up the lost time, so a second build without a new loss reports zero
    // seconds.
    ctx->lostApSeconds = 0;
    Put16(f, static_cast<uint16_t>(length - kDevHeader));
    return length;
}

void CcxSendApReport(StaContext* ctx)
{
    if (ctx->connState != kStateAssociated) return;
    if (ctx->lostApFlag) {
        Cancel(ctx, StaTimerId::LostAp);
        ctx->lostApFlag = 0;
    }
    uint8_t f[32 + 44 + 32];
    const size_t length = CcxBuildApReport(ctx, f);
    if (MgmtSendFrame(ctx, f, length)) ++ctx->ccx.apReportsSent;
}

void CcxRecordFailedAp(StaContext* ctx, uint8_t reason)
{
    if (!reason) return;
    // A reason of 0 marks a free entry, which is why such a reason is refused above. The whole
    // list is searched before the free place is used, because the same address may sit behind a
    // gap. A known address keeps its first reason, and a full list drops the new one.
    decltype(&ctx->ccx.failed[0]) free = nullptr;
    for (auto& r : ctx->ccx.failed) {
        if (r.reason && Same(r.bssid, ctx->currentBssid)) return;
        if (!r.reason && !free) free = &r;
    }
    if (!free) return;
    free->reason = reason;
    free->zero = 0;
    std::memcpy(free->bssid, ctx->currentBssid, 6);
    std::memcpy(free->ssid, ctx->requestedSsid.ssid, 32);
}

void CcxForgetFailedAp(StaContext* ctx, const uint8_t bssid[6])
{
    for (auto& r : ctx->ccx.failed)
        if (r.reason && Same(r.bssid, bssid)) r = {};
}

void CcxSendFailedApReports(StaContext* ctx)
{
    if (ctx->connState != kStateAssociated) return;
    const bool wep = ctx->encryptionStatus == kStatusWep;
    // With WEP the IAPP part starts 4 bytes later and the frame grows from 80 to 84 bytes. The
    // IAPP length stays 40 in both cases because it is counted from its own field.
    const size_t iv = wep ? 4 : 0;
    for (auto& r : ctx->ccx.failed) {
        if (!r.reason) continue;
        uint8_t f[84] = {};
        IappHeader(ctx, f, wep ? 0x4108 : 0x0108, 0x40, 0x8E, iv);
        Put16(f + 4, 0x0102);
        uint8_t* b = f + iv;
        PutBe16(b + kIappLength, 40);
        b[56] = 0;
        b[57] = r.reason;
        std::memcpy(b + 58, r.bssid, 6);
        std::memcpy(b + 64, r.ssid, 16);
        const size_t length = 80 + iv;
        Put16(f, static_cast<uint16_t>(length - kDevHeader));
        // A failed send ends the run and keeps this entry and those after it for the next call.
        // Entries already sent have been cleared, so they are not reported twice.
        if (!ctx->port.SendMgmtFrame(ctx->port.device, f, length)) return;
        ++ctx->ccx.failedReportsSent;
        r = {};
    }
}

void CcxOnFailedApRecord(StaContext* ctx, const uint8_t* record, size_t length)
{
    if (!ctx->ccx.on || !record || length < sizeof ctx->ccx.failed[0]) return;
    StaDisconnect(ctx, true);
    // The record has the layout of a list entry, with the address at offset 2. Removing the old
    // entry first keeps one per access point, lets the new reason replace the old one and can free
    // a place in a full list.
    CcxForgetFailedAp(ctx, record + 2);
    for (auto& r : ctx->ccx.failed) {
        if (r.reason) continue;
        std::memcpy(&r, record, sizeof r);
        return;
    }
}

void CcxOnNewAssociation(StaContext* ctx)
{
    if (!ctx->ccx.on) return;
    CcxForgetFailedAp(ctx, ctx->currentBssid);
    ctx->ccx.cckmState = 0;
    // The report must go out before CcxRememberPreviousAp overwrites the old access point with the
    // new one. On a first association the channel is still 0 and there is nothing to report.
    if (ctx->ccx.previousAp.channel && ctx->currentSlot && ctx->currentSlot->ccxElement[0] == 133)
        CcxSendApReport(ctx);
    CcxRememberPreviousAp(ctx);
}

// --- IAPP and the radio-measurement service ---

uint32_t IappReceive(StaContext* ctx, const uint8_t* f, size_t length)
{
    if (!f) return 6;
    if (length < kIappBody || !IsIappFrame(f, length)) return 1;
    // Nothing is read past the bytes that arrived, whatever the IAPP length says.
    const size_t iappLength = GetBe16(f + kIappLength);
    // The length must cover the 16 bytes from offset 40 to the body and end within the frame. For
    // 100 bytes received, values from 16 to 60 pass.
    if (iappLength < kIappBody - kIappLength || kIappLength + iappLength > length) return 1;
    const uint8_t type = f[kIappType], subtype = f[kIappSubtype];
    if (type == 0x30) {
        if (subtype != 0) return 2;
        return length - kDevHeader >= 25 ? 0 : 1;
    }
    if (type != 0x32) return 3;
    if (subtype == 0x81) return 0;
    if (subtype != 1) return 5;
    if (!IsZero(f + kIappDest, 12)) return 4;
    if (iappLength < 20) return 1;
    // These fields are stored here and not in RmOnRequest, which RmOnBssidRestored calls directly
    // when it takes up a held request again.
    ctx->rm.dialogToken = Get16(f + 56);
    ctx->rm.activationDelay = f[58];
    ctx->rm.offset = f[59];
    RmOnRequest(ctx, f, kIappLength + iappLength);
    return 0;
}

void RmOnBssidRestored(StaContext* ctx)
{
    auto& rm = ctx->rm;
    if (!rm.undoing) return;
    rm.undoing = 0;
    rm.undone = 1;
    // The request is copied out of rm because RmOnRequest can run through to RmFinish, which wipes
    // rm together with the held bytes. Setting undone above is what lets this second pass stop the
    // scan instead of holding the request again.
    uint8_t request[sizeof rm.held];
    const uint16_t length = rm.heldLength;
    std::memcpy(request, rm.held, length);
    RmOnRequest(ctx, request, length);
}

void RmFreeRequestQueue(StaContext* ctx)
{
    ctx->rm.head = 0;
    ctx->rm.count = 0;
}

void RmQueueRequest(StaContext* ctx, const StaContext::RmRequest& request)
{
    auto& rm = ctx->rm;
    if (rm.pending < 0) return;
    if (rm.pending == 0) RmFreeRequestQueue(ctx);
    if (rm.count >= std::size(rm.queue)) return;
    // The queue is a ring: entries are added behind the last one, wrapping at the end, and taken
    // from head. A request that finds it full is dropped without being counted in pending.
    rm.queue[(rm.head + rm.count) % std::size(rm.queue)] = request;
    ++rm.count;
    ++rm.pending;
}

void RmOnRequest(StaContext* ctx, const uint8_t* f, size_t length)
{
    auto& rm = ctx->rm;
    // A frame too long to keep while the scan gives way is dropped before
    // it marks a measurement as running that would never end.
    if (ctx->scanStep != kScanIdle && !rm.undone && !rm.undoing && length > sizeof rm.held) return;
    ctx->flags &= kFlagScan;
    // StaBuildReportFrame ignores results unless this is set, and RmFinish clears it. Each path
    // from here therefore has to lead to RmFinish.
    rm.running = 1;
    if (ctx->scanStep != kScanIdle) {
        // The scan gives way: the device goes back to the network's channel
        // first, and the request is taken up again once it is there.
        if (!rm.undone) {
            if (rm.undoing) return;
            std::memcpy(rm.held, f, length);
            rm.heldLength = static_cast<uint16_t>(length);
            rm.undoing = 1;
            static const uint8_t kZero[6] = {};
            ctx->port.SetBssid(ctx->port.device, ctx, RmOnBssidRestored,
                               ctx->connState == kStateAssociated ? ctx->currentBssid : kZero,
                               ctx->infrastructureMode == 0 ? 1 : 0);
            return;
        }
        // The scan's timers are stopped before its step is cleared, so that neither can fire into
        // a scan that has ended.
        Cancel(ctx, StaTimerId::ScanDwell);
        Cancel(ctx, StaTimerId::ProbeRepeat);
        ctx->scanStep = kScanIdle;
        ctx->channelToUse = ctx->currentChannel;
        ctx->band5 = ctx->currentChannel > 14 ? 1 : 0;
        ctx->flags &= ~kFlagScan;
        ctx->port.RequestKick(ctx->port.device);
    }
    rm.pending = 0;
    rm.undone = 0;
    RmFreeRequestQueue(ctx);
    // Requests are taken in fixed steps of 12 bytes up to the shorter of the two lengths. An IAPP
    // length of 44 ends at 84 and gives two, at 60 and 72.
    const size_t end = std::min(length, kIappLength + static_cast<size_t>(GetBe16(f + kIappLength)));
    for (size_t at = 60; at + 12 <= end; at += 12) {
        const uint8_t* e = f + at;
        if (Get16(e) != 38 || Get16(e + 2) < 8) continue;
        StaContext::RmRequest r{};
        r.token = Get16(e + 4);
        r.parallel = e[6] & 1;
        r.type = e[7];
        r.channel = e[8];
        r.scanMode = e[9];
        r.duration = Get16(e + 10);
        // The report must repeat the duration that was asked for, while duration itself may be
        // halved when two requests are paired.
        r.requested = r.duration;
        if (r.type == 4 || r.type == 0 || r.type > 4) continue;
        // Long measurements are accepted only on the network's own channel, where the station need
        // not leave its access point for that time.
        if (r.duration < ctx->ccx.requestTimeLimit || r.channel == ctx->currentChannel) RmQueueRequest(ctx, r);
        else rm.homeChannel = 0;
    }
    // This call is needed even when nothing was queued: pending then drops to -1 and RmFinish ends
    // the run.
    RmNextRequest(ctx);
}

void RmNextRequest(StaContext* ctx)
{
    auto& rm = ctx->rm;
    if (rm.pairCount > 1) rm.pairCount = rm.pairFlag = 0;
    const bool have = rm.count > 0;
    StaContext::RmRequest r{};
    if (have) {
        r = rm.queue[rm.head];
        rm.head = (rm.head + 1) % std::size(rm.queue);
        --rm.count;
    }
    // With two requests pending goes from 2 to 1 to 0 as they start, and StaBuildReportFrame comes
    // back here only while it is above 0. A negative value means there was nothing left to start.
    --rm.pending;
    if (!have || rm.pending < 0) {
        RmFinish(ctx);
        return;
    }
    rm.current = r;
    if (rm.count > 0) {
        StaContext::RmRequest& next = rm.queue[rm.head];
        if (next.parallel) {
            ++rm.pairCount;
            rm.pairFlag = 1;
            // Paired requests run one after the other in the time of the longer: durations 100 and
            // 60 become 50 each. The second is changed in the queue itself, so it already has the
            // new value when its turn comes.
            const uint16_t shared = static_cast<uint16_t>(std::max(rm.current.duration, next.duration) / 2);
            rm.current.duration = shared;
            next.duration = shared;
        }
    }
    if (rm.current.type == 3 && rm.current.scanMode == 2) {
        RmStartMeasurement(ctx);
    } else if (rm.activationDelay) {
        // The wait ends 10 short of a beacon interval, so 100 gives 90. Intervals of 10 or less
        // give 1, which avoids wrapping below zero.
        const uint32_t interval = ctx->currentSlot && ctx->currentSlot->entry ? ctx->currentSlot->entry->beaconInterval : 100;
        Arm(ctx, StaTimerId::RmActivation, interval > 10 ? interval - 10 : 1);
    } else if (rm.offset) {
        Arm(ctx, StaTimerId::RmOffset, rm.offset);
    } else {
        RmStartMeasurement(ctx);
    }
}

void RmActivationTimer(StaContext* ctx)
{
    if (ctx->rm.offset) Arm(ctx, StaTimerId::RmOffset, ctx->rm.offset);
    else RmOffsetTimer(ctx);
}

void RmOffsetTimer(StaContext* ctx) { RmStartMeasurement(ctx); }

void RmStartMeasurement(StaContext* ctx)
{
    const auto& r = ctx->rm.current;
    if (r.type == 3) Measure(ctx, 0x0118, 0);
    RmChannelStep(ctx);
    // Durations are in units of 1024 microseconds and the timer in milliseconds: 50 gives 51. A
    // result of zero is raised to 1 so that the timer still runs.
    if (r.type == 1 || r.type == 2) Arm(ctx, StaTimerId::RmDuration, std::max(1u, (r.duration * 1024u) / 1000u));
    else if (r.type == 3 && r.scanMode < 2) RmStartBeaconScan(ctx, r.scanMode == 0);
}

void RmChannelStep(StaContext* ctx)
{
    auto& rm = ctx->rm;
    Cancel(ctx, StaTimerId::LinkTick);
    rm.homeChannel = ctx->currentChannel;
    const uint8_t target = rm.current.channel ? rm.current.channel : ctx->currentChannel;
    const bool here = target == ctx->currentChannel;
    if (rm.current.type == 1 || rm.current.type == 2) {
        const uint16_t code = rm.current.type == 1 ? 0x011A : 0x0119;
        if (here) {
            Measure(ctx, code, 1);
        } else if (rm.offChannel) {
            Measure(ctx, code, rm.current.type == 1 ? 1 : 3);
        } else {
            // The flag must be set before the channel change, which calls this function again on
            // completion. That second pass finds it set and starts the measurement instead of
            // switching once more.
            rm.offChannel = 1;
            // The access point has to hear of the absence while the radio is still on its channel,
            // so this comes before the switch. RmFinish sends the counterpart with 0.
            StaSendNullFrame(ctx, 1);
            if (ctx->port.StopKick) ctx->port.StopKick(ctx->port.device);
            // Away from the network: the host's sends and requests wait.
            if (ctx->port.SetAdapterState) ctx->port.SetAdapterState(ctx->port.device, 0);
            ctx->port.SetChannel(ctx->port.device, ctx, RmChannelStep, target, target >= 15 ? 1 : 0);
        }
    } else if (rm.current.type == 3) {
        if (rm.current.scanMode == 2) {
            // This mode reports what the table already holds, so no scan or channel change is
            // needed and the report is built at once.
            StaSnapshotBssList(ctx);
            StaBuildReportFrame(ctx);
        } else if (!here) {
            StaSendNullFrame(ctx, 1);
        }
    }
}

void RmDurationExpired(StaContext* ctx)
{
    if (ctx->rm.current.type == 1) Measure(ctx, 0x011A, 0);
    else if (ctx->rm.current.type == 2) Measure(ctx, 0x0119, 0);
}

void RmStartBeaconScan(StaContext* ctx, bool passive)
{
    if (!StaTryFlags(ctx, kFlagScan, kFlagScan)) return;
    auto& rm = ctx->rm;
    // The scan borrows the normal scan settings. They are saved here, and RmOnScanComplete puts
    // them back whether or not the scan could start.
    rm.savedKind = ctx->requestKind;
    ctx->requestKind = kReqPeriodic;
    ScanRequest r{};
    std::memset(r.bssid, 0xFF, 6);
    r.passive = passive ? 1 : 0;
    rm.savedRange = ctx->channelRange;
    ctx->channelRange = 0;
    rm.scanFlag = 1;
    if (ScanStart(ctx, &r) != 2) {
        // No scan after all: the measurement ends with what the table holds.
        ctx->flags &= ~kFlagScan;
        RmOnScanComplete(ctx);
    }
}

void RmOnScanComplete(StaContext* ctx)
{
    auto& rm = ctx->rm;
    // The flag tells the measurement's own scan from any other that ends, and clearing it makes
    // each such scan count once.
    if (!rm.scanFlag || rm.current.type != 3) return;
    rm.scanFlag = 0;
    ctx->requestKind = rm.savedKind;
    ctx->channelRange = rm.savedRange;
    StaSnapshotBssList(ctx);
    StaBuildReportFrame(ctx);
}

uint16_t RmAppendReportElement(StaContext* ctx, size_t at, uint8_t type)
{
    auto& rm = ctx->rm;
    uint8_t* f = rm.report;
    // The first element also creates the frame header and the token, 58 bytes in all. Later
    // elements are added behind it, so one frame answers the whole request.
    if (rm.reportLength == 0) {
        std::memset(f, 0, 58);
        IappHeader(ctx, f, 0x0108, 0x32, 0x81, 0);
        Put16(f + 56, rm.dialogToken);
        rm.reportLength = 58;
        at = 58;
    }
    const size_t held = at - 58;
    const auto& r = rm.current;
    uint32_t tsf = 0, histogram[8] = {}, load = 0;
    if (ctx->port.MeasureResults) ctx->port.MeasureResults(ctx->port.device, &tsf, histogram, &load);
    auto head = [&](uint8_t* e, uint16_t length) {
        Put16(e, 39);
        Put16(e + 2, length);
        Put16(e + 4, r.token);
        e[6] = r.parallel;
        e[7] = r.type;
        e[8] = r.channel;
        e[9] = 0;
        Put16(e + 10, r.requested);
    };
    if (type == 1 || type == 2) {
        const size_t size = type == 1 ? 13 : 20;
        // Both limits keep the elements within 1400 bytes: 1387 + 13 and 1380 + 20. The element
        // lengths below are 4 less than these sizes because they leave out the element's id and
        // length.
        if (held > (type == 1 ? 1387u : 1380u) || at + size > sizeof rm.report) return 0xFFFF;
        uint8_t* e = f + at;
        head(e, type == 1 ? 9 : 16);
        if (type == 1) e[12] = static_cast<uint8_t>(std::min<uint32_t>(load, 255));
        else
            for (int i = 0; i < 8; ++i) e[12 + i] = static_cast<uint8_t>(std::min<uint32_t>(histogram[i], 255));
        return static_cast<uint16_t>(size);
    }
    if (type != 3) return 0;
    size_t written = 0;
    for (uint32_t i = 0; i < ctx->snapshot.count && i < kMaxBss; ++i) {
        const NdisWlanBssid& rec = ctx->snapshot.records[i];
        if (r.scanMode != 2 && ChannelOf(rec) != r.channel) continue;
        if (rec.rssi < -90) continue;
        // The snapshot, the slots and the entries are read with the same index, so position i must
        // stand for the same network in all three.
        const BssSlot& slot = ctx->slots[i];
        const BssEntry& entry = ctx->entries[i];
        // The network's elements of id 6 or less and its 6-byte vendor elements, as they are.
        uint8_t elements[256];
        size_t n = 0;
        const uint8_t* p = slot.blob + 12;
        const uint8_t* end = slot.blob + std::min<size_t>(slot.blobLength, sizeof slot.blob);
        while (end - p >= 2 && end - p >= 2 + p[1]) {
            if ((p[0] <= 6 || (p[0] == 221 && p[1] == 6)) && n + 2 + p[1] <= sizeof elements) {
                std::memcpy(elements + n, p, 2u + p[1]);
                n += 2u + p[1];
            }
            p += 2 + p[1];
        }
        const size_t size = 4 + 32 + n;
        // The first network that no longer fits ends the list, even if a smaller one follows. With
        // 20 bytes of copied elements a record takes 56 bytes and its length field says 52.
        if (held + written + size > kReportLimit) break;
        uint8_t* e = f + at + written;
        head(e, static_cast<uint16_t>(32 + n));
        // This replaces the requested channel that head wrote, because a report from the table can
        // cover networks on several channels.
        e[8] = ChannelOf(rec);
        const uint32_t rateClass = StaClassifyRates(&entry);
        e[12] = rateClass == 2 ? 6 : rateClass == 1 ? 4 : 2;
        e[13] = static_cast<uint8_t>(rec.rssi + 20);
        std::memcpy(e + 14, rec.macAddress, 6);
        Put32(e + 20, tsf);
        std::memcpy(e + 24, &entry.timestamp, 8);
        Put16(e + 32, entry.beaconInterval);
        Put16(e + 34, entry.capability);
        std::memcpy(e + 36, elements, n);
        written += size;
    }
    return static_cast<uint16_t>(written);
}

void StaBuildReportFrame(StaContext* ctx)
{
    auto& rm = ctx->rm;
    if (!rm.running) return;
    const size_t at = rm.reportLength ? rm.reportLength : 58;
    const uint16_t n = RmAppendReportElement(ctx, at, rm.current.type);
    // When nothing fits, the elements gathered so far are kept and still sent. A channel load
    // followed by a histogram takes the length from 58 to 71 to 91.
    if (n != 0xFFFF) rm.reportLength = static_cast<uint16_t>(at + n);
    if (rm.pending > 0) {
        RmNextRequest(ctx);
        return;
    }
    RmFinish(ctx);
}

namespace {
void Stall(StaContext* ctx, uint32_t us)
{
    if (ctx->port.Stall) ctx->port.Stall(ctx->port.device, us);
}
} // namespace

void RmFinish(StaContext* ctx)
{
    auto& rm = ctx->rm;
    if (rm.offChannel) {
        if (!rm.returning) {
            // The first pass only starts the way home and returns; the channel change calls this
            // function again. The report waits in rm until then, because it has to be sent on the
            // network's channel.
            rm.returning = 1;
            const uint8_t home = rm.homeChannel ? rm.homeChannel : ctx->currentChannel;
            ctx->port.SetChannel(ctx->port.device, ctx, RmFinish, home, home >= 15 ? 1 : 0);
            return;
        }
        Stall(ctx, 1000); // the radio settles on the channel
        if (ctx->port.KickIfAwake) ctx->port.KickIfAwake(ctx->port.device);
        rm.returning = 0;
        rm.offChannel = 0;
        if (ctx->port.SetAdapterState) ctx->port.SetAdapterState(ctx->port.device, 4);
        // Awake again, told twice over in two pairs a little apart.
        StaSendNullFrame(ctx, 0);
        StaSendNullFrame(ctx, 0);
        Stall(ctx, 200);
        StaSendNullFrame(ctx, 0);
        StaSendNullFrame(ctx, 0);
    } else if (ctx->port.SetAdapterState) {
        ctx->port.SetAdapterState(ctx->port.device, 4);
    }
    if (rm.pending <= 0 && rm.reportLength > 58) {
        const uint16_t elements = static_cast<uint16_t>(rm.reportLength - 58);
        // The 18 covers the 16 bytes from the length field to the body and the 2 bytes of token. A
        // single channel load gives 31, which ends at 71, the length of the frame.
        PutBe16(rm.report + kIappLength, static_cast<uint16_t>(elements + 18));
        if (MgmtSendFrame(ctx, rm.report, rm.reportLength)) ++ctx->ccx.reportsSent;
    }
    const bool wasRunning = rm.running;
    RmFreeRequestQueue(ctx);
    const uint8_t scanFlag = rm.scanFlag;
    const uint32_t savedKind = rm.savedKind, savedRange = rm.savedRange;
    // This wipe ends the run in one step, clearing the running mark, the token and the report. It
    // must follow the send, and the values still needed are copied out before it.
    ctx->rm = {};
    ctx->rm.scanFlag = scanFlag;
    ctx->rm.savedKind = savedKind;
    ctx->rm.savedRange = savedRange;
    if (wasRunning) {
        // Beacons may have gone unheard while the radio was measuring, so the count starts afresh
        // and those gaps do not add to later misses.
        ctx->missedBeacons = 0;
        if (ctx->connState == kStateAssociated) StaArmBeaconTimer(ctx);
    }
}

} // namespace sta
