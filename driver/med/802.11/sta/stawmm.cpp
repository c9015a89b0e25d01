/*
 * Converts between QoS elements in management frames and the records the station keeps, and sets
 * the device's queues from them. WmmSubtype does the bounds check that WmmIsElement and, through
 * it, TspecReadAddtsRsp rely on before they read further. WmmApplyBssParams packs a network's
 * parameters into the context and gives WmmApplyEdca a copy to adjust and pass to the port. The
 * TSPEC functions find a stream's record, build the request for it and pick the answer apart in
 * place.
 */
#include "stawmm.h"

#include <cstring>

#include "stabss.h"
#include "stamac.h"
#include "stamlme.h"

namespace sta {

namespace {

constexpr uint8_t kWmmOui[4] = {0x00, 0x50, 0xF2, 0x02};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24); }

} // namespace

uint8_t AccessCategoryOf(uint8_t up)
{
    static constexpr uint8_t kAc[8] = {0, 1, 1, 0, 2, 2, 3, 3};
    // Only the low three bits count, so 9 is treated as 1 and the index stays inside the table.
    return kAc[up & 7];
}

void WmmDefaultEdca(uint8_t out[16])
{
    // best effort, background, video, voice: {ACI << 5 | AIFSN, ECWmax << 4 | ECWmin, TXOP}
    static constexpr uint8_t kSet[16] = {0x03, 0xA4, 0, 0, 0x27, 0xA4, 0, 0, 0x42, 0x43, 94, 0, 0x62, 0x32, 47, 0};
    std::memcpy(out, kSet, 16);
}

int WmmSubtype(const uint8_t* e, size_t available)
{
    // Eight bytes are required because callers go on to read e[7]. The element must also end
    // within the buffer: a length byte of 7 needs 9 bytes available.
    if (!e || available < 8 || e[0] != 221 || e[1] < 6 || static_cast<size_t>(e[1]) + 2 > available) return -1;
    if (std::memcmp(e + 2, kWmmOui, 4) != 0) return -1;
    return e[6];
}

bool WmmIsElement(const uint8_t* e, size_t available)
{
    const int subtype = WmmSubtype(e, available);
    if (subtype < 0 || e[7] != 1) return false;
    switch (subtype) {
    case 0: return e[1] == 7;
    case 1: return e[1] == 24;
    case 2: return e[1] == 61;
    case 5: return e[1] == 7;
    // Subtypes 6 to 10 pass with any length that WmmSubtype accepts, so a reader of their bodies
    // has to check the length itself.
    default: return subtype >= 6 && subtype <= 10;
    }
}

uint8_t* WmmWriteAssocElement(StaContext* ctx, const BssEntry* bss, uint8_t* p)
{
    const uint32_t kind = QosChooseKind(bss->qosFlags);
    // Nothing is written in this case and p comes back unchanged, so the caller can go on
    // appending.
    if (kind == kQosNone || !(ctx->wmmEnabled & 1)) return p;
    static constexpr uint8_t kInfo[7] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00};
    if (kind == kQosEdca) {
        const uint8_t capability = 0;
        return IeWriteElement(p, 46, 1, &capability);
    }
    // This kind gets two elements, the one here and the common one below: 2 * (2 + 7) = 18 bytes
    // of room.
    if (kind == kQosWmm5) {
        static constexpr uint8_t kSubtype5[7] = {0x00, 0x50, 0xF2, 0x02, 0x05, 0x01, 0x02};
        p = IeWriteElement(p, 221, 7, kSubtype5);
    }
    return IeWriteElement(p, 221, 7, kInfo);
}

void WmmApplyEdca(StaContext* ctx, uint8_t set[18])
{
    // The first two bytes are not queue data; four records of four bytes follow. They are changed
    // in place, so the caller's buffer shows the adjusted values.
    uint8_t* r = set + 2;
    auto aci = [&](int i) { return (r[4 * i] >> 5) & 3; };
    auto ecwMin = [&](int i) { return r[4 * i + 1] & 0xF; };
    auto addAifsn = [&](int i, int n) {
        // The sum is cut to the low nibble so that the category bits above it survive: 0x27 plus 1
        // becomes 0x28.
        r[4 * i] = static_cast<uint8_t>((r[4 * i] & 0xF0) | ((r[4 * i] + n) & 0x0F));
    };
    if (!ctx->turboMode) {
        // Background and best effort back off a step further than the
        // network asks, and video without a TXOP limit waits longer.
        if (aci(1) == 1 && ecwMin(1) == 4) {
            // Raising the exponent from 4 to 5 widens the minimum contention window from 15 to 31.
            // A network that asks for another value is left as it is.
            r[5] = static_cast<uint8_t>((r[5] & 0xF0) | 5);
            addAifsn(1, 1);
        }
        if (aci(0) == 0 && ecwMin(0) == 4) r[1] = static_cast<uint8_t>((r[1] & 0xF0) | 5);
        if (aci(2) == 2 && Get16(r + 10) == 0) addAifsn(2, 2);
    }
    if (!ctx->port.SetQueueParams) return;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* q = r + 4 * i;
        // The queue is chosen by the category inside the record, not by the record's position.
        ctx->port.SetQueueParams(ctx->port.device, static_cast<uint8_t>((q[0] >> 5) & 3), q[1] & 0xF, q[1] >> 4,
                                 q[0] & 0xF, Get16(q + 2));
    }
}

void WmmApplyBssParams(StaContext* ctx, const BssEntry* bss)
{
    ctx->edcaSet[0] = bss->qosInfo;
    ctx->edcaSet[1] = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t* q = ctx->edcaSet + 2 + 4 * i;
        q[0] = bss->edca[i].aciAifsn;
        q[1] = bss->edca[i].ecw;
        q[2] = static_cast<uint8_t>(bss->edca[i].txopLimit);
        q[3] = static_cast<uint8_t>(bss->edca[i].txopLimit >> 8);
    }
    uint8_t set[18];
    // The adjustments work on a copy, so edcaSet keeps what the network announced and applying it
    // again does not add the increments twice.
    std::memcpy(set, ctx->edcaSet, sizeof set);
    WmmApplyEdca(ctx, set);
    if (ctx->port.ResetAdmission) ctx->port.ResetAdmission(ctx->port.device, ctx, bss);
}

TspecRecord* TspecFind(StaContext* ctx, const uint8_t ts[3])
{
    const uint8_t tsid = TsInfoTsid(ts);
    // With access policy 1 the TSID is itself the index. Otherwise eight records are searched: 8
    // to 15 for direction 1, 0 to 7 for the rest, while direction 2 has no record.
    if (TsInfoAccessPolicy(ts) == 1) return &ctx->tspecs[tsid];
    const uint8_t direction = TsInfoDirection(ts);
    if (direction == 2) return nullptr;
    const uint32_t from = direction == 1 ? 8 : 0;
    for (uint32_t i = from; i < from + 8; ++i)
        if (TsInfoTsid(ctx->tspecs[i].tspec) == tsid) return &ctx->tspecs[i];
    return nullptr;
}

uint32_t TspecBuildAddts(const StaContext* ctx, const TspecRecord* r, uint8_t token, uint8_t* body)
{
    body[0] = kActionCategoryQos;
    body[1] = kActionAddtsReq;
    body[2] = token;
    uint8_t* p = body + 3;
    if (ctx->qosInUse == kQosEdca) {
        *p++ = 13;
        *p++ = kTspecBody;
    } else {
        *p++ = 221;
        *p++ = 6 + kTspecBody;
        // This form is 6 bytes longer than the element 13 form, and the caller's buffer must have
        // room for it.
        std::memcpy(p, r->wmmHeader, 6);
        p += 6;
    }
    std::memcpy(p, r->tspec, kTspecBody);
    p += kTspecBody;
    return static_cast<uint32_t>(p - body);
}

// True means only that the fixed five bytes were valid; the TSPEC and the delay may both be
// absent. out.tspec points into b, so b must outlive its use.
bool TspecReadAddtsRsp(const uint8_t* b, size_t n, uint32_t kind, AddtsResponse& out)
{
    out = AddtsResponse{};
    if (n < 5 || b[0] != kActionCategoryQos || b[1] != kActionAddtsRsp) return false;
    out.token = b[2];
    out.status = Get16(b + 3);
    for (size_t at = 5; at + 2 <= n;) {
        const uint8_t* e = b + at;
        const size_t length = e[1];
        if (at + 2 + length > n) break; // an element past the end ends the walk
        if (kind == kQosEdca) {
            if (e[0] == 13 && length == kTspecBody) out.tspec = e + 2;
            if (e[0] == 43 && length == 4) {
                out.hasDelay = true;
                out.delayTu = Get32(e + 2);
            }
        } else if (WmmIsElement(e, n - at)) {
            // The body starts after the id, the length and six header bytes, hence e + 8.
            if (e[6] == 2) out.tspec = e + 8;
            // The four delay bytes end at e[11], which takes an element length of at least 10.
            if (e[6] == 8 && length >= 10) {
                out.hasDelay = true;
                out.delayTu = Get32(e + 8);
            }
        } else if (e[0] == 43 && length == 4) {
            out.hasDelay = true;
            out.delayTu = Get32(e + 2);
        }
        at += 2 + length;
    }
    return true;
}

void HtSendCoexAction(StaContext* ctx, uint8_t flags)
{
    uint8_t f[kDevHeader + 3] = {};
    MacBuildActionHeader(ctx, f, 7, 8);
    // The flags are the third body byte; ScanBackgroundStep computes them when a coexistence scan
    // ends.
    f[kDevHeader + 2] = flags;
    MgmtSendFrame(ctx, f, sizeof f);
}

} // namespace sta
