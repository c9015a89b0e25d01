// Management frames of the access point: building and sending them, the
// authentication responder (open system, shared key), the dispatch of
// received management frames to the machines, (re)association with its
// status codes, 802.11g protection, the layer-2 update and DLS relaying.
#include <cstring>

#include "apbss.h"
#include "apdata.h"
#include "apfwd.h"

namespace {

const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kChipOui[3] = {0x02, 0x5A, 0x1B};

// Bytes are read one at a time, low byte first, so the address needs no alignment: 0x2C, 0x01
// gives 300.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Body of a frame in the pool buffer.
uint8_t* Body(OsNode* n) { return n->data + ApFrameHeader; }
void SetBodyLength(OsNode* n, uint32_t length)
{
    // In a frame built here the first two bytes count the body alone, while n->length includes the
    // header. In received frames the same field is compared with sums that include ApFrameHeader.
    Put16(n->data, length);
    n->length = static_cast<uint32_t>(ApFrameHeader + length);
}

// An authentication frame to a station: algorithm, sequence, status.
OsNode* AuthFrame(ApContext* ctx, const uint8_t* to, uint16_t algorithm, uint16_t seq, uint16_t status)
{
    OsNode* n = ApAllocMgmtFrame(ctx, 11, to);
    if (n == nullptr) {
        return nullptr;
    }
    uint8_t* b = Body(n);
    Put16(b, algorithm);
    Put16(b + 2, seq);
    // Callers that know the result only later overwrite these two bytes at body offset 4.
    Put16(b + 4, status);
    SetBodyLength(n, 6);
    return n;
}

uint16_t FrameLength(const uint8_t* f) { return Get16(f); }

}  // namespace

// ---- management frames ----

OsNode* ApAllocMgmtFrame(ApContext* ctx, uint8_t subtype, const uint8_t* destination)
{
    OsNode* n = ApFrameAlloc(ctx);
    if (n == nullptr) {
        return nullptr;
    }
    uint8_t* f = n->data;
    // The subtype sits in the upper four bits and the type bits stay zero for management, so
    // subtype 11 gives 0xB0. ApReceiveMgmtFrame reads it back with a shift by four.
    Put16(f + 2, static_cast<uint16_t>(subtype << 4));
    Put16(f + 4, 300);
    std::memcpy(f + 6, destination, 6);
    std::memcpy(f + 12, ctx->bss.ownMac, 6);
    std::memcpy(f + 18, ctx->bss.ownMac, 6);
    // The body starts out empty. Whoever fills it must call SetBodyLength afterwards, or the frame
    // goes out with the header only.
    SetBodyLength(n, 0);
    return n;
}

OsNode* ApAllocMgmtFrameTo(ApContext* ctx, const uint8_t* destination, uint8_t subtype)
{
    return ApAllocMgmtFrame(ctx, subtype, destination);
}

void ApFreeMgmtFrame(ApContext* ctx, OsNode* frame) { ApFrameFree(ctx, frame); }

// Takes over the frame on every path: it is freed whether or not it was queued, so the caller must
// not touch it again. A null frame is accepted, which lets callers pass on a failed allocation.
// Returns 1 only when the frame reached the queue hook.
int ApSendMgmtFrame(ApContext* ctx, OsNode* frame, uint32_t event)
{
    if (frame == nullptr) {
        return 0;
    }
    // The destination must still be in the station table, or the frame is dropped. A reply
    // therefore has to be sent before its station is removed.
    if (ApStationFind(ctx, frame->data + 6, ApFindReload) == nullptr || ctx->mgmt.queueMgmt == nullptr) {
        ApFrameFree(ctx, frame);
        return 0;
    }
    if (event != 0) {
        ApLogEvent(ctx, event, frame->data + 6, ApEventDetailSize);
    }
    // The buffer goes back to the pool right after this call, so the hook must be finished with it
    // on return.
    ctx->mgmt.queueMgmt(ctx, frame->data, frame->length);
    ApFrameFree(ctx, frame);
    return 1;
}

// ---- challenge slots ----

void ApChallengeSlotsInit(ApContext* ctx)
{
    for (ApChallengeSlot& s : ctx->challenges) {
        s.free = 1;
    }
}

// A station that already holds a slot gets the same one back, so a repeated request does not use
// up a second. Returns 255 when all slots are taken by others.
uint8_t ApChallengeSlotAlloc(ApContext* ctx, const uint8_t* address)
{
    for (size_t i = 0; i < ApChallengeSlots; ++i) {
        // The free flag has to be tested too, because freeing a slot leaves the old address in it.
        if (ctx->challenges[i].free == 0 && std::memcmp(ctx->challenges[i].address, address, 6) == 0) {
            return static_cast<uint8_t>(i);
        }
    }
    for (size_t i = 0; i < ApChallengeSlots; ++i) {
        if (ctx->challenges[i].free != 0) {
            ctx->challenges[i].free = 0;
            std::memcpy(ctx->challenges[i].address, address, 6);
            return static_cast<uint8_t>(i);
        }
    }
    return 255;
}

// May be called when the station holds no slot; then nothing matches, or an already free slot is
// merely cleared again.
void ApChallengeSlotFree(ApContext* ctx, const uint8_t* address)
{
    for (ApChallengeSlot& s : ctx->challenges) {
        if (std::memcmp(s.address, address, 6) == 0) {
            s.free = 1;
            // A used challenge must never verify a later response.
            ApSecureZero(s.text, sizeof(s.text));
        }
    }
}

namespace {

// 128 bytes nobody can foresee: HMAC-SHA1 over a counter and the time,
// keyed with the group master key material of the first configuration.
void NewChallenge(ApContext* ctx, uint8_t out[128])
{
    // Only 22 bytes are used: counter 4, time 8, block number 4, own address 6.
    uint8_t seed[32];
    uint64_t now = ApQuerySystemTime();
    // Seven digests of 20 bytes make 140, so the last one, at offset 120, gives only its first 8
    // bytes.
    for (uint32_t block = 0; block < 7; ++block) {
        // The counter lives in the context and keeps running between calls, so two challenges made
        // at the same clock reading still differ.
        uint32_t counter = ++ctx->challengeCounter;
        std::memcpy(seed, &counter, 4);
        std::memcpy(seed + 4, &now, 8);
        std::memcpy(seed + 12, &block, 4);
        std::memcpy(seed + 16, ctx->bss.ownMac, 6);
        uint8_t digest[20];
        HmacSha1(seed, 22, ctx->configs[0].group.gmk, 32, digest);
        size_t at = block * 20;
        size_t take = at + 20 <= 128 ? 20 : 128 - at;
        std::memcpy(out + at, digest, take);
    }
    ApSecureZero(seed, sizeof(seed));
}

}  // namespace

// ---- authentication responder ----

int ApCheckAuthRequest(ApContext* ctx, const uint8_t* frame, size_t frameLength)
{
    // Returns 0 when the request may go on, with sta->config set, and 1 when it is refused. Short
    // frames and unknown stations get no answer; a wrong sequence or algorithm is answered with a
    // status.
    if (frameLength < ApFrameHeader + 6) {
        return 1;
    }
    ApStation* sta = ApStationFind(ctx, frame + 12, ApFindReload);
    if (sta == nullptr) {
        return 1;
    }
    const uint8_t* b = frame + ApFrameHeader;
    uint16_t algorithm = Get16(b);
    uint16_t seq = Get16(b + 2);
    uint16_t status;
    // Sequence 3 answers a challenge, so it counts only while one is outstanding for this station.
    if (seq == 1 || (seq == 3 && sta->state == ApStaChallengeSent)) {
        for (ApBssConfig& c : ctx->configs) {
            if (c.active == 0) {
                continue;
            }
            // Shared key needs both bits of 0x81 in the configuration, so 0x80 or 0x01 alone is
            // not enough. Open system is accepted unless the configuration is shared key only.
            bool allowed = algorithm == ApAuthSharedKeyAlg ? (c.auth & 0x81) == 0x81
                                                            : algorithm == ApAuthOpenSystemAlg && c.auth != ApAuthSharedOnly;
            if (allowed) {
                // The first active configuration that allows the algorithm wins. This is
                // provisional: HandleAssociation sets it again once the station has named an SSID.
                sta->config = &c;
                return 0;
            }
        }
        status = ApStatusUnsupportedAlgorithm;
    } else {
        // Status 14 is the standard code for an authentication sequence number out of order.
        status = 14;
    }
    OsNode* n = AuthFrame(ctx, frame + 12, algorithm, 2, status);
    ApSendMgmtFrame(ctx, n, 0);
    return 1;
}

// Puts the station back to its unauthenticated state but keeps its table entry. The associated
// count is not touched, so a caller resetting an associated station must lower it first, while the
// state still tells.
void ApResetStation(ApContext* ctx, ApStation* sta)
{
    ApStationStopTimers(ctx, sta);
    if (sta->aid != 0) {
        ApAidFree(ctx, sta->aid);
    }
    // The old slot is given back before a new one is requested, so it is available again for that
    // request.
    ApSlotFree(ctx, sta->slot);
    sta->state = ApStaNone;
    sta->powerState = ApPowerAwake;
    sta->slot = ApSlotAlloc(ctx);
    sta->aid = 0;
    sta->wdsLink = 0;
    sta->decryptFailures = 0;
    sta->config = &ctx->configs[0];
    sta->rateClass = 1;
    sta->hskBuilt = 0;
    sta->associatedOnce = 0;
    // The port flag is part of the keys, so this also closes the port.
    ApSecureZero(&sta->keys, sizeof(sta->keys));
}

namespace {

// A new authentication of an associated station starts it afresh; then the
// request itself is checked. False: refused.
bool StartAuthentication(ApContext* ctx, ApStation* sta, const ApAuthRequest* req)
{
    if (sta == nullptr || req == nullptr) {
        return false;
    }
    // After this reset the state is ApStaNone, so a sequence 3 frame from an associated station is
    // refused below with status 14, while sequence 1 can go on.
    if (sta->state == ApStaAssociated) {
        ApCountAssociated(ctx, false);
        ApResetStation(ctx, sta);
    }
    const uint8_t* f = static_cast<const uint8_t*>(req->frame);
    return ApCheckAuthRequest(ctx, f, FrameLength(f)) == 0;
}

}  // namespace

int ApAuthOpenSystem(ApContext* ctx, ApStation* sta, const ApAuthRequest* req)
{
    if (!StartAuthentication(ctx, sta, req)) {
        return -1;
    }
    // The station becomes authenticated only once a reply frame exists; with the pool empty it
    // stays as it was and must ask again.
    OsNode* n = AuthFrame(ctx, sta->address, 0, 2, 0);
    if (n == nullptr) {
        return -1;
    }
    ApSendMgmtFrame(ctx, n, ApEvtAuthSent);
    sta->state = ApStaAuthenticated;
    return 0;
}

// Returns 1 when a challenge went out and a response is awaited, 0 when the frame was itself a
// valid response, and -1 on failure.
int ApAuthSharedKeyChallenge(ApContext* ctx, ApStation* sta, const ApAuthRequest* req)
{
    if (!StartAuthentication(ctx, sta, req)) {
        return -1;
    }
    const uint8_t* f = static_cast<const uint8_t*>(req->frame);
    if (Get16(f + ApFrameHeader + 2) == 3) {
        // A challenge response arriving while the machine is idle again.
        return ApAuthSharedKeyResponse(ctx, sta, req) == 0 ? 0 : -1;
    }
    // The station asked again before answering. Its old text is wiped and its slot released, so
    // only the new challenge can be answered.
    if (sta->state == ApStaChallengeSent) {
        ApChallengeSlotFree(ctx, sta->address);
    }
    // Cleared before anything can fail, so an early return leaves no station waiting for a
    // response to a challenge it was not sent.
    sta->state = ApStaNone;
    OsNode* n = AuthFrame(ctx, sta->address, req->algorithm, 2, 0);
    if (n == nullptr) {
        return -1;
    }
    uint8_t slot = ApChallengeSlotAlloc(ctx, sta->address);
    uint8_t* b = Body(n);
    // With no slot free the answer shrinks to the six fixed bytes and carries status 1,
    // unspecified failure.
    if (slot == 255) {
        Put16(b + 4, 1);
        SetBodyLength(n, 6);
    } else {
        // Element 16 is the challenge text. The body is then 6 fixed bytes, 2 for the element
        // header and 128 of text, 136 in all.
        b[6] = 16;
        b[7] = 128;
        // The text is kept in the slot because ApAuthSharedKeyResponse compares the answer with
        // it.
        NewChallenge(ctx, ctx->challenges[slot].text);
        std::memcpy(b + 8, ctx->challenges[slot].text, 128);
        SetBodyLength(n, 136);
    }
    ApSendMgmtFrame(ctx, n, 0);
    if (slot != 255) {
        sta->state = ApStaChallengeSent;
        return 1;
    }
    ApChallengeSlotFree(ctx, sta->address);
    return -1;
}

int ApAuthSharedKeyResponse(ApContext* ctx, ApStation* sta, const ApAuthRequest* req)
{
    if (sta == nullptr || req == nullptr) {
        return -1;
    }
    const uint8_t* f = static_cast<const uint8_t*>(req->frame);
    size_t length = FrameLength(f);
    if (ApCheckAuthRequest(ctx, f, length) != 0) {
        return -1;
    }
    // One attempt per challenge: the state is cleared before the comparison, so after a wrong
    // answer the station must start again with sequence 1.
    sta->state = ApStaNone;
    OsNode* n = AuthFrame(ctx, sta->address, req->algorithm, 4, 0);
    if (n == nullptr) {
        // The challenge is given up as well, since no verdict can be sent for it.
        ApChallengeSlotFree(ctx, sta->address);
        return -1;
    }
    const ApChallengeSlot* slot = nullptr;
    for (const ApChallengeSlot& s : ctx->challenges) {
        if (s.free == 0 && std::memcmp(s.address, sta->address, 6) == 0) {
            slot = &s;
        }
    }
    uint16_t status;
    // The text is compared as it stands and nothing here decrypts, so the frame must arrive
    // already decrypted. The length test comes first in the condition below, so a short body is
    // not read past its end.
    const uint8_t* b = f + ApFrameHeader;
    if (slot == nullptr) {
        status = 1;
    } else if (length >= ApFrameHeader + 8 + 128 && b[6] == 16 && b[7] == 128 &&
               std::memcmp(b + 8, slot->text, 128) == 0) {
        status = 0;
        sta->state = ApStaAuthenticated;
    } else {
        // Status 15 is the standard code for a failed challenge; a missing slot gives the
        // unspecified status 1 instead.
        status = 15;
    }
    Put16(Body(n) + 4, status);
    ApSendMgmtFrame(ctx, n, status == 0 ? ApEvtAuthSent : 0);
    // Released on success and on failure alike, which keeps a slot from staying occupied after the
    // exchange is over.
    ApChallengeSlotFree(ctx, sta->address);
    return status == 0 ? 0 : -1;
}

void ApRejectChallenge(ApContext* ctx, const uint8_t* frame)
{
    // Fixed refusal: shared key, sequence 4, challenge failure. It is sent before the station is
    // removed, because ApSendMgmtFrame drops frames to addresses missing from the table.
    OsNode* n = AuthFrame(ctx, frame + 12, 1, 4, 15);
    ApSendMgmtFrame(ctx, n, 0);
    ApChallengeSlotFree(ctx, frame + 12);
    ApRemoveStation(ctx, frame + 12);
}

// ---- DLS ----

void ApOnActionFrame(ApContext* ctx, const uint8_t* frame, size_t frameLength)
{
    if (frameLength < ApFrameHeader + 2 || (ctx->wmm & 1) == 0) {
        return;
    }
    const uint8_t* b = frame + ApFrameHeader;
    size_t bodyLength = frameLength - ApFrameHeader;
    // Category 2 is DLS. The upper limit keeps the copies below within their buffers, including
    // the local array r.
    if (b[0] != 2 || bodyLength > ApFrameBufferSize - ApFrameHeader) {
        return;
    }
    // Only associated stations use the relay.
    ApStation* from = ApStationFind(ctx, frame + 12, ApFindReload);
    if (from == nullptr || from->state != ApStaAssociated) {
        return;
    }
    // Sends a body on under this access point's own address as transmitter, so the receiver can
    // tell the peer only from the addresses inside the body.
    auto relay = [&](const uint8_t* to, const uint8_t* body, size_t length) {
        OsNode* n = ApAllocMgmtFrame(ctx, 13, to);
        if (n == nullptr) {
            return;
        }
        std::memcpy(Body(n), body, length);
        SetBodyLength(n, static_cast<uint32_t>(length));
        if (ctx->mgmt.queueMgmt != nullptr) {
            ctx->mgmt.queueMgmt(ctx, n->data, n->length);
        }
        ApFrameFree(ctx, n);
    };
    switch (b[1]) {
    case 0: {   // request: category, action, destination, source, capability, timeout, elements
        // 18 bytes are category, action, two addresses, capability and timeout. The check also
        // keeps the element length bodyLength - 18 from wrapping below zero.
        if (bodyLength < 18) {
            return;
        }
        const uint8_t* dest = b + 2;
        uint16_t status = 0;
        ApStation* to = nullptr;
        // Bit 1 of wmm permits direct links. The tests run from general to specific: 48 for not
        // allowed, 49 for a destination not associated here, 50 for one without QoS. The second
        // test also sets the pointer that the third reads.
        if ((ctx->wmm & 2) == 0) {
            status = 48;
        } else if ((to = ApStationFind(ctx, dest, ApFindPlain)) == nullptr || to->state != ApStaAssociated) {
            status = 49;
        } else if (to->qosCapable == 0) {
            status = 50;
        }
        if (status == 0) {
            relay(dest, b, bodyLength);
            return;
        }
        // Response to the requester: category, action 1, status, the
        // addresses, capability and elements (the timeout dropped).
        uint8_t r[ApFrameBufferSize];
        r[0] = 2;
        r[1] = 1;
        // The two status bytes take the room of the dropped two-byte timeout, so elements stay at
        // offset 18 and the response is as long as the request: 30 bytes in, 30 bytes out.
        Put16(r + 2, status);
        std::memcpy(r + 4, b + 2, 14);              // destination, source, capability
        std::memcpy(r + 18, b + 18, bodyLength - 18);  // elements after the timeout
        relay(frame + 12, r, bodyLength);
        return;
    }
    case 1:     // response: category, action, status, destination ...
        // Ten bytes reach to the end of the destination, which lies behind the status here and so
        // starts at 4 instead of 2.
        if (bodyLength >= 10) {
            relay(b + 4, b, bodyLength);
        }
        return;
    case 2:     // teardown: category, action, destination ...
        if (bodyLength >= 8) {
            relay(b + 2, b, bodyLength);
        }
        return;
    default:
        return;
    }
}

// ---- dispatch of received management frames ----

int ApReceiveMgmtFrame(ApContext* ctx, const uint8_t* frame)
{
    // Returns 4 for a null frame and 3 when no station entry could be made. Otherwise the result
    // is 0, also for frames that are ignored.
    if (frame == nullptr) {
        return 4;
    }
    size_t length = FrameLength(frame);
    if (length < ApFrameHeader) {
        return 0;
    }
    uint8_t subtype = frame[2] >> 4;
    const uint8_t* a2 = frame + 12;
    ApStation* sta = nullptr;
    switch (subtype) {
    // Association, reassociation, disassociation, authentication and deauthentication. A
    // transmitter with the group bit set is ignored, since a group address cannot name a single
    // station.
    case 0: case 2: case 10: case 11: case 12:
        // Only frames meant for this access point reach the machines.
        if (std::memcmp(frame + 6, ctx->bss.ownMac, 6) != 0 || (a2[0] & 1) != 0) {
            return 0;
        }
        sta = ApStationFind(ctx, a2, ApFindReload);
        if (sta == nullptr) {
            if (subtype == 10 || subtype == 12) {
                return 0;   // nothing to leave
            }
            // An entry is made even for an association request without prior authentication; the
            // refusal could not be sent otherwise, as ApSendMgmtFrame looks the receiver up.
            sta = ApAddStation(ctx, a2);
            if (sta == nullptr) {
                return 3;
            }
        }
        // Entries that stand for a WDS link do not take part in the station machines.
        if (sta->wdsLink != 0) {
            return 0;
        }
        break;
    default:
        break;
    }
    switch (subtype) {
    case 0:
        ApStationDispatch(ctx, sta, &sta->assoc.sm, ApSigAssocReq, const_cast<uint8_t*>(frame));
        break;
    case 2:
        ApStationDispatch(ctx, sta, &sta->assoc.sm, ApSigReassocReq, const_cast<uint8_t*>(frame));
        break;
    case 10:
        ApStationDispatch(ctx, sta, &sta->assoc.sm, ApSigDisassocReceived, const_cast<uint8_t*>(frame));
        break;
    case 11: {
        if (length < ApFrameHeader + 6) {
            return 0;
        }
        // The request lives on this stack frame and only points at the received frame, so the
        // machine must use it up before the dispatch returns.
        ApAuthRequest req{};
        std::memcpy(req.transmitter, a2, 6);
        req.algorithm = Get16(frame + ApFrameHeader);
        req.frame = frame;
        ApStationDispatch(ctx, sta, &sta->auth.sm, ApSigAuthReceived, &req);
        break;
    }
    case 12:
        ApStationDispatch(ctx, sta, &sta->auth.sm, ApSigDeauthReceived, const_cast<uint8_t*>(frame));
        break;
    case 8:
        // Beacons need no station entry; sta is still null here.
        ApWatchOverlappingBss(ctx, frame);
        ApOnNeighbourBeacon(ctx, frame, length);
        break;
    case 13:
        ApOnActionFrame(ctx, frame, length);
        break;
    default:
        break;
    }
    return 0;
}

int ApReceivePsPoll(ApContext* ctx, const uint8_t* frame)
{
    if (frame == nullptr) {
        return 4;
    }
    // Subtype 10 is PS-Poll among the control frames. Lower subtypes return 3 and higher ones 0,
    // with nothing done in either case.
    uint8_t subtype = frame[2] >> 4;
    if (subtype == 10) {
        ApHandlePsPoll(ctx, frame);
        return 0;
    }
    return subtype < 10 ? 3 : 0;
}

// ---- association ----

namespace {

// What WalkElements found. The pointers lead into the received frame and are valid only as long as
// it is; null means the element was absent.
struct AssocElements {
    const uint8_t* ssid = nullptr;
    uint8_t ssidLength = 0;
    const uint8_t* rates = nullptr;
    uint8_t ratesLength = 0;
    const uint8_t* extRates = nullptr;
    uint8_t extRatesLength = 0;
    const uint8_t* rsn = nullptr;      // whole element
    const uint8_t* wpa = nullptr;      // whole element
    bool wmm = false;
    bool vendorReassoc = false;
};

// Stops at the first element that overruns the area and keeps those found before it: with 5 bytes
// left, a length of 4 needs 6 and ends the walk. When an element is repeated, the last one counts.
void WalkElements(const uint8_t* p, int32_t remaining, AssocElements* e, bool reassoc)
{
    while (remaining >= 2) {
        uint8_t id = p[0];
        uint8_t len = p[1];
        if (static_cast<int32_t>(len) + 2 > remaining) {
            break;
        }
        // The SSID and rate pointers start at the body, whereas the security pointers keep the id
        // and length bytes, because the whole element is saved later.
        const uint8_t* body = p + 2;
        switch (id) {
        case 0:
            e->ssid = body;
            e->ssidLength = len;
            break;
        case 1:
            e->rates = body;
            e->ratesLength = len;
            break;
        case 48:
            e->rsn = p;
            break;
        case 50:
            e->extRates = body;
            e->extRatesLength = len;
            break;
        case 221: {
            static const uint8_t kWpa[6] = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00};
            static const uint8_t kWmm[6] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01};
            if (len >= 6 && std::memcmp(body, kWpa, 6) == 0) {
                e->wpa = p;
            } else if (len >= 6 && std::memcmp(body, kWmm, 6) == 0) {
                e->wmm = true;
            } else if (reassoc && len >= 6 && std::memcmp(body, kChipOui, 3) == 0 && body[3] == 0x10 &&
                       body[4] == 0 && body[5] == 1) {
                e->vendorReassoc = true;
            }
            break;
        }
        default:
            break;
        }
        p += 2 + len;
        remaining -= 2 + len;
    }
}

bool HasRate(const AssocElements& e, uint8_t rate)
{
    // A zero byte ends the list early. The top bit only marks a rate as basic and is masked out,
    // so 0x82 and 0x02 are the same rate.
    for (uint8_t i = 0; i < e.ratesLength && e.rates[i] != 0; ++i) {
        if ((e.rates[i] & 0x7F) == (rate & 0x7F)) {
            return true;
        }
    }
    for (uint8_t i = 0; i < e.extRatesLength && e.extRates[i] != 0; ++i) {
        if ((e.extRates[i] & 0x7F) == (rate & 0x7F)) {
            return true;
        }
    }
    return false;
}

bool IsOfdmStation(const AssocElements& e)
{
    // One rate with a list index above 4, in either element, is enough. A station listing both old
    // and OFDM rates therefore counts as OFDM.
    for (uint8_t i = 0; i < e.ratesLength && e.rates[i] != 0; ++i) {
        if (ApRateListIndex(e.rates[i] & 0x7F) > 4) {
            return true;
        }
    }
    for (uint8_t i = 0; i < e.extRatesLength && e.extRates[i] != 0; ++i) {
        if (ApRateListIndex(e.extRates[i] & 0x7F) > 4) {
            return true;
        }
    }
    return false;
}

// The pairwise cipher code of a suite type.
uint8_t CipherCode(uint8_t type)
{
    // Suite types 1, 2, 4 and 5 are WEP-40, TKIP, CCMP and WEP-104. Each code is a single bit, and
    // 0 stands for a type not handled.
    switch (type) {
    case 1: return 1;
    case 2: return 4;
    case 4: return 8;
    case 5: return 2;
    default: return 0;
    }
}

// The station's security element against the configuration's: the same
// element, or (the station may list its suites its own way) one naming the
// configured group cipher, the configured pairwise cipher and PSK.
const uint8_t* MatchRsn(const ApBssConfig* c, const uint8_t* rsn)
{
    if (rsn == nullptr) {
        return nullptr;
    }
    const uint8_t* mine = c->group.rsnIe;
    // The lower limit covers the reads up to offset 19; the upper one matters because the caller
    // copies the matched element whole into savedElement.
    uint8_t len = rsn[1];
    // version, group, one pairwise suite, one AKM: 20 bytes at least.
    if (len < 18 || len + 2 > 64) {
        return nullptr;
    }
    if (std::memcmp(rsn + 2, mine + 2, 6) != 0) {   // version and group cipher
        return nullptr;
    }
    // Exactly one pairwise suite is accepted, so a station listing two is refused even if one of
    // them fits. The same holds for the key management suite below. What follows offset 19 may
    // differ.
    if (Get16(rsn + 8) != 1 || std::memcmp(rsn + 10, mine + 10, 4) != 0) {
        return nullptr;
    }
    if (Get16(rsn + 14) != 1 || std::memcmp(rsn + 16, mine + 16, 4) != 0) {
        return nullptr;
    }
    return rsn;
}

const uint8_t* MatchWpa(const ApBssConfig* c, const uint8_t* wpa)
{
    if (wpa == nullptr) {
        return nullptr;
    }
    const uint8_t* mine = c->group.wpaIe;
    // The 22 bytes are OUI and type 4, version 2, group suite 4, pairwise count and suite 6, key
    // management count and suite 6. The counts are compared too, so only single-suite lists equal
    // to the configured ones pass; trailing bytes are ignored.
    if (wpa[1] < 22 || wpa[1] + 2 > 64 || std::memcmp(wpa + 2, mine + 2, 22) != 0) {
        return nullptr;
    }
    return wpa;
}

// Steps shared by association and reassociation. Answers nothing; the
// station may be gone afterwards.
void HandleAssociation(ApContext* ctx, ApStation* sta, const uint8_t* f, bool reassoc)
{
    if (sta == nullptr || f == nullptr) {
        return;
    }
    size_t length = FrameLength(f);
    // Allocated first, so from here on each way out must either send the response or free it.
    OsNode* rsp = ApAllocMgmtFrame(ctx, reassoc ? 3 : 1, sta->address);
    if (rsp == nullptr) {
        return;
    }
    // A copy, because dropping the station can take its entry away while the address is still
    // needed.
    uint8_t address[6];
    std::memcpy(address, sta->address, 6);
    // Capability and the rate elements.
    uint8_t* b = Body(rsp);
    const ApBssState& bss = ctx->bss;
    Put16(b, bss.capability);
    // Capability, status and association id take the first six bytes; the last two are filled in
    // once the outcome is known.
    uint32_t bodyLength = 6;
    uint8_t nSup = 0, nExt = 0;
    while (nSup < sizeof(bss.supportedSet) && bss.supportedSet[nSup] != 0) {
        ++nSup;
    }
    while (nExt < sizeof(bss.extendedSet) && bss.extendedSet[nExt] != 0) {
        ++nExt;
    }
    b[bodyLength++] = 1;
    b[bodyLength++] = nSup;
    std::memcpy(b + bodyLength, bss.supportedSet, nSup);
    bodyLength += nSup;
    if (nExt != 0) {
        b[bodyLength++] = 50;
        b[bodyLength++] = nExt;
        std::memcpy(b + bodyLength, bss.extendedSet, nExt);
        bodyLength += nExt;
    }
    SetBodyLength(rsp, bodyLength);

    // Answers with a status and id 0, then drops the station. The order matters, since the send
    // looks the station up. The callers return at once, because both rsp and sta are used up.
    auto refuse = [&](uint16_t status, uint32_t event) {
        Put16(b + 2, status);
        Put16(b + 4, 0);
        ApSendMgmtFrame(ctx, rsp, event);
        ApDropStation(ctx, address);
    };

    // Remembered before the state changes, so a reassociation is not counted a second time.
    bool wasAssociated = sta->state == ApStaAssociated;
    // A station already associated may reassociate and keep its id.
    if (sta->state != ApStaAuthenticated && !(reassoc && wasAssociated)) {
        refuse(ApStatusRefused, ApEvtRefused);
        return;
    }
    // Capability and listen interval take 4 bytes; a reassociation adds the 6-byte address of the
    // current access point.
    size_t fixed = ApFrameHeader + (reassoc ? 10 : 4);
    int32_t area = static_cast<int32_t>(length) - static_cast<int32_t>(fixed);
    // Signed arithmetic makes a too short frame negative. Such a request is dropped without an
    // answer, and the station keeps its state.
    if (area <= 0) {
        ApFrameFree(ctx, rsp);
        return;
    }
    uint16_t capability = Get16(f + ApFrameHeader);
    AssocElements e;
    WalkElements(f + fixed, area, &e, reassoc);

    // SSID: the configuration it names.
    ApBssConfig* match = nullptr;
    // A station that authenticated under a shared-key-only configuration may join that one only.
    // Others get the first active configuration with the same SSID.
    if (e.ssid != nullptr) {
        if (sta->config != nullptr && sta->config->auth == ApAuthSharedOnly) {
            if (sta->config->ssidLength == e.ssidLength && std::memcmp(sta->config->ssid, e.ssid, e.ssidLength) == 0) {
                match = sta->config;
            }
        } else {
            for (ApBssConfig& c : ctx->configs) {
                if (c.active != 0 && c.ssidLength == e.ssidLength && std::memcmp(c.ssid, e.ssid, e.ssidLength) == 0) {
                    match = &c;
                    break;
                }
            }
        }
    }
    if (match == nullptr) {
        // An unknown or missing SSID gets no answer, yet the station is removed.
        ApFrameFree(ctx, rsp);
        ApDropStation(ctx, address);
        return;
    }
    sta->config = match;
    sta->longPreamble = (capability & 0x0020) == 0;
    sta->qosCapable = e.wmm ? 1 : 0;
    bool ofdm = IsOfdmStation(e);
    // Each rate of the chosen list, up to a zero or 14 entries, must be supported by the station;
    // one missing rate refuses it.
    const uint8_t* basic = ofdm ? bss.listA : bss.listB;
    for (size_t i = 0; i < 14 && basic[i] != 0; ++i) {
        if (!HasRate(e, basic[i])) {
            refuse(ApStatusRates, ApEvtRefused);
            return;
        }
    }
    if (!ofdm) {
        // The XOR leaves bit 0x0020, short preamble, only where the two sides differ: 0x0421
        // against 0x0401 gives 0x0020 and is refused. Preamble setting 1 tolerates the difference.
        if (ctx->bss.preamble != 1 && ((capability ^ bss.capability) & 0x0020) != 0) {
            refuse(ApStatusCapabilities, ApEvtRefused);
            return;
        }
        if (bss.wirelessMode == 1) {
            refuse(ApStatusRates, ApEvtRefused);
            return;
        }
    }
    // MAC filter.
    if (ctx->filterMode == 1 || ctx->filterMode == 2) {
        // Mode 1 admits only listed addresses and answers the others with a refusal; mode 2 shuts
        // out the listed ones.
        bool listed = false;
        for (uint8_t i = 0; i < ctx->filterCount && i < 64; ++i) {
            if (std::memcmp(ctx->filterList[i], address, 6) == 0) {
                listed = true;
            }
        }
        if (ctx->filterMode == 2 && listed) {
            // Denied stations hear nothing at all.
            ApFrameFree(ctx, rsp);
            // Timers are stopped and the slot returned while the entry still exists; after the
            // delete only the copied address may be used.
            ApStationStopTimers(ctx, sta);
            ApSlotFree(ctx, sta->slot);
            sta->slot = 0;
            ApStationDelete(ctx, address, ApFindPlain);
            ApLogEvent(ctx, ApEvtFiltered, address, 6);
            return;
        }
        if (ctx->filterMode == 1 && !listed) {
            refuse(ApStatusDenied, ApEvtFiltered);
            return;
        }
    }
    if (ctx->wdsAttrMode == 3) {
        refuse(ApStatusDenied, ApEvtRefused);
        return;
    }
    // Security.
    uint32_t rsn = match->rsn;
    const uint8_t* taken = nullptr;
    // Without security there is no handshake to wait for, so the port opens at once.
    if (rsn == 0) {
        sta->keys.portOpen = 1;
    } else {
        if (match->group.blocking != 0) {
            refuse(ApStatusRefused, ApEvtRefused);
            return;
        }
        // Bits 24 to 27 hold the RSN pairwise cipher and bits 16 to 19 the WPA one, with the codes
        // 4 and 8 of CipherCode. 0x08040000 thus offers CCMP under RSN and TKIP under WPA.
        bool wantRsn = ((rsn >> 24) & 0xF) == 4 || ((rsn >> 24) & 0xF) == 8;
        bool wantWpa = ((rsn >> 16) & 0xF) == 4 || ((rsn >> 16) & 0xF) == 8;
        if (wantRsn) {
            taken = MatchRsn(match, e.rsn);
        }
        // WPA is tried only after RSN failed or was not offered, so a station sending both
        // elements gets RSN when it matches.
        if (taken == nullptr && wantWpa) {
            taken = MatchWpa(match, e.wpa);
        }
        if (taken == nullptr) {
            refuse(ApStatusElementMismatch, ApEvtRefused);
            return;
        }
    }
    // Association id.
    uint16_t aid = sta->aid;
    // A reassociating station keeps its id. Allocation comes after the other checks, and no
    // refusal follows it, so a new id cannot be lost on the way out.
    if (aid == 0) {
        aid = ApAidAlloc(ctx);
        if (aid == 0) {
            refuse(ApStatusDenied, ApEvtRefused);
            return;
        }
    }
    if (taken != nullptr) {
        // A new association runs the handshake again from scratch.
        ApTimerStop(ctx, &sta->hskTimer);
        // The wipe comes before the new values are stored, and it also closes the port until the
        // new handshake opens it.
        ApSecureZero(&sta->keys, sizeof(sta->keys));
        sta->keys.savedElementLength = static_cast<uint8_t>(taken[1] + 2);
        std::memcpy(sta->keys.savedElement, taken, sta->keys.savedElementLength);
        bool isRsn = taken[0] == 48;
        // The suite type is the fourth byte of the pairwise suite: 10 + 3 in an RSN element, and
        // 14 + 3 in a WPA element, whose own OUI and type come first.
        sta->keys.cipher = CipherCode(isRsn ? taken[13] : taken[17]);
        sta->keys.descriptorType = isRsn ? 2 : 254;
        // Key descriptor version 2 goes with CCMP, version 1 with the rest.
        sta->keys.version = sta->keys.cipher == 8 ? 2 : 1;
        ApCreateKeyMgmtHsk(ctx, sta);
    }
    Put16(b + 2, 0);
    // The two top bits are set in the id field as the standard asks, so id 1 is sent as 0xC001;
    // sta->aid keeps the plain number.
    Put16(b + 4, aid | 0xC000);
    sta->aid = aid;
    sta->state = ApStaAssociated;
    sta->associatedOnce = 1;
    if (!wasAssociated) {
        ApCountAssociated(ctx, true);
    }
    if (!ofdm) {
        // Rate class 0 makes ApRecomputeProtection count this station as non-ERP later on.
        sta->rateClass = 0;
        ApUpdateProtection(ctx, sta->longPreamble != 0, true, true);
    } else {
        sta->rateClass = bss.wirelessMode != 0 ? 2 : 0;
        // Needs state and rate class already set, because it scans the table. A full rebuild also
        // lifts protection if this station had counted as non-ERP before.
        ApRecomputeProtection(ctx);
    }
    ApSendMgmtFrame(ctx, rsp, e.vendorReassoc ? ApEvtVendorReassoc : ApEvtAssocAccepted);
    // Only noted here: the flag and address ask for a layer-2 update, which is not sent in this
    // function.
    ctx->layer2Update = 1;
    std::memcpy(ctx->layer2Station, address, 6);
    if (ctx->fwd != nullptr) {
        ApFwdLearn(ctx->fwd, address, 1, ctx->fwdTime);
    }
    // The handshake starts after the response was handed over, so the station learns of its
    // acceptance before the first key frame.
    if (taken != nullptr) {
        ApHskStart(ctx, address);
    } else if (ctx->vendorLinkMode != 1) {
        // Sent three times, with value 1 while this is the only associated station and 2
        // otherwise.
        for (int i = 0; i < 3; ++i) {
            ApSendVendorModeFrame(ctx, kBroadcast, ctx->associatedCount == 1 ? 1 : 2);
        }
    }
}

}  // namespace

void ApHandleAssocReq(ApContext* ctx, ApStation* sta, const void* frame)
{
    HandleAssociation(ctx, sta, static_cast<const uint8_t*>(frame), false);
}

void ApHandleReassocReq(ApContext* ctx, ApStation* sta, const void* frame)
{
    HandleAssociation(ctx, sta, static_cast<const uint8_t*>(frame), true);
}

// ---- protection ----

namespace {

void SendProtection(ApContext* ctx, uint32_t old)
{
    // Only the low three bits matter, and a command goes out only when they changed. Callers must
    // therefore save the old byte before altering it.
    if ((ctx->protectionByte & 7) != (old & 7) && ctx->mgmt.sendCommand != nullptr) {
        uint8_t p[4] = {static_cast<uint8_t>(ctx->protectionByte & 7), 0, 0, 0};
        ctx->mgmt.sendCommand(ctx, FwCmd010F, p, sizeof(p));
    }
}

void SetPreamble(ApContext* ctx, uint8_t setting)
{
    // Stored even when no command hook is set, because later decisions compare this value.
    ctx->preambleSetting = setting;
    if (ctx->mgmt.sendCommand != nullptr) {
        uint8_t p[6] = {1, 0, static_cast<uint8_t>(setting == 1 ? 5 : setting == 2 ? 3 : 1), 0, 1, 0};
        ctx->mgmt.sendCommand(ctx, 0x001C, p, sizeof(p));
    }
}

}  // namespace

void ApWatchOverlappingBss(ApContext* ctx, const uint8_t* frame)
{
    size_t length = FrameLength(frame);
    if (length <= ApFrameHeader + 12) {
        return;
    }
    // A beacon starts with timestamp 8, interval 2 and capability 2, which puts the capability at
    // 10 and the elements at 12.
    uint16_t capability = Get16(frame + ApFrameHeader + 10);
    const uint8_t* p = frame + ApFrameHeader + 12;
    int32_t remaining = static_cast<int32_t>(length - ApFrameHeader - 12);
    const uint8_t* erp = nullptr;
    while (remaining >= 2) {
        uint8_t len = p[1];
        if (static_cast<int32_t>(len) + 2 > remaining) {
            break;
        }
        // A beacon naming another channel was picked up from a neighbouring one and is ignored. No
        // countdown has been touched at this point.
        if (p[0] == 3 && len >= 1 && p[2] != ctx->bss.currentChannel) {
            return;
        }
        if (p[0] == 42 && len >= 1) {
            erp = p;
        }
        p += 2 + len;
        remaining -= 2 + len;
    }
    bool longPreamble = false;
    if (erp != nullptr) {
        // An ERP element without the non-ERP bit means that network has no older stations, so
        // nothing needs protecting.
        if ((erp[2] & 1) == 0) {
            return;
        }
        // Restarted by each such beacon. While it is above zero, ApRecomputeProtection keeps
        // protection on; the second entry does the same for the long preamble.
        ctx->protectionCountdown[0] = 50;
        if ((erp[2] & 4) != 0) {
            ctx->protectionCountdown[1] = 50;
            longPreamble = true;
        }
    } else {
        // No ERP element at all marks a network without 802.11g, so its preamble has to be judged
        // from the capability field.
        ctx->protectionCountdown[0] = 50;
        if ((capability & 0x0020) == 0) {
            ctx->protectionCountdown[1] = 50;
            longPreamble = true;
        }
    }
    // The last argument is false because the older stations belong to another network; the non-ERP
    // and long preamble bits describe this one's stations.
    ApUpdateProtection(ctx, longPreamble, true, false);
}

void ApUpdateProtection(ApContext* ctx, bool longPreamble, bool setProtection, bool nonErp)
{
    if (ctx->bss.wirelessMode != 1 && ctx->bss.wirelessMode != 2) {
        return;
    }
    // From here bits are only added. Clearing them is left to ApRecomputeProtection, which looks
    // at all stations.
    uint32_t old = ctx->protectionByte;
    if (ctx->bss.gProtection != 0 && setProtection) {
        ctx->protectionByte |= 2;
    }
    if (nonErp) {
        ctx->protectionByte |= 1;
        if (longPreamble) {
            ctx->protectionByte |= 4;
        }
    }
    // Setting 1 gives way to 3 as soon as a long preamble is needed; ApRecomputeProtection
    // reverses this step.
    if (ctx->bss.gProtection != 0 && ctx->preambleSetting == 1 && longPreamble) {
        SetPreamble(ctx, 3);
    }
    SendProtection(ctx, old);
}

void ApRecomputeProtection(ApContext* ctx)
{
    if (ctx->bss.wirelessMode != 1 && ctx->bss.wirelessMode != 2) {
        return;
    }
    // The three bits are rebuilt from the station table and the countdowns, so the result does not
    // depend on what was set earlier.
    uint32_t old = ctx->protectionByte;
    bool nonErp = false, longPreamble = false;
    ApStationTable* t = &ctx->stations;
    if (t->entries != nullptr) {
        for (uint16_t i = 0; i < t->capacity; ++i) {
            const ApStation& s = t->entries[i].sta;
            // WDS links, unused entries and stations that are not yet authenticated have no say.
            if (s.inUse == 0 || s.wdsLink != 0 || (s.state != ApStaAuthenticated && s.state != ApStaAssociated)) {
                continue;
            }
            if (s.rateClass == 0) {
                nonErp = true;
                longPreamble = longPreamble || s.longPreamble != 0;
            }
        }
    }
    uint32_t bits = 0;
    if (nonErp) {
        bits |= 1;
    }
    // A neighbour alone can keep this bit set: with no old station here and a countdown of 12, the
    // result is 2.
    if (ctx->bss.gProtection != 0 && (nonErp || ctx->protectionCountdown[0] != 0)) {
        bits |= 2;
    }
    if (longPreamble) {
        bits |= 4;
    }
    // Bits above the low three belong to others and are carried over.
    ctx->protectionByte = (ctx->protectionByte & ~7u) | bits;
    // The return to setting 1 needs both sides quiet, with no own station on long preamble and the
    // neighbour countdown at zero, and only if 1 was configured in the first place.
    if (ctx->bss.gProtection != 0 && (bits & 4) == 0 && ctx->protectionCountdown[1] == 0 &&
        ctx->preambleSetting == 3 && ctx->bss.preamble == 1) {
        SetPreamble(ctx, 1);
    }
    SendProtection(ctx, old);
}

// ---- announcements ----

void ApSendVendorModeFrame(ApContext* ctx, const uint8_t* destination, uint8_t value)
{
    if (ctx->mgmt.queueMgmt == nullptr) {
        return;
    }
    // Built on the stack instead of in a pool buffer, so the queue hook must not keep the pointer.
    uint8_t f[ApFrameHeader + 11] = {};
    Put16(f, 11);
    // 0x0008 is a plain data frame with neither DS bit set. It is not a management frame, which is
    // why ApAllocMgmtFrame is not used.
    Put16(f + 2, 0x0008);
    std::memcpy(f + 6, destination, 6);
    std::memcpy(f + 12, ctx->bss.bssid, 6);
    std::memcpy(f + 18, ctx->bss.ownMac, 6);
    uint8_t* b = f + ApFrameHeader;
    // LLC/SNAP header, with the OUI that WalkElements also looks for in reassociation requests.
    b[0] = 0xAA;
    b[1] = 0xAA;
    b[2] = 0x03;
    std::memcpy(b + 3, kChipOui, 3);
    b[6] = 0;
    b[7] = 0;
    b[8] = 2;
    b[9] = 1;
    b[10] = value;
    ctx->mgmt.queueMgmt(ctx, f, sizeof(f));
}
