#include "stamlme.h"

#include "stainfo.h"
#include "stakeys.h"

#include <cstring>

#include "stabss.h"
#include "stainfo.h"
#include "stakeys.h"
#include "staled.h"
#include "stamac.h"
#include "staprotect.h"
#include "stascan.h"
#include "staccx.h"
#include "stackip.h"
#include "stavendor.h"
#include "stawmm.h"

namespace sta {
namespace {

constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kOuiRsn[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t kOuiWpa[3] = {0x00, 0x50, 0xF2};
constexpr uint8_t kOuiAlt[3] = {0x00, 0x40, 0x96};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
bool Same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }
bool IsWpaFamily(uint32_t mode) { return mode == 3 || mode == 4 || mode == 6 || mode == 7; }
bool Infrastructure(const StaContext* ctx) { return ctx->infrastructureMode != 0; }

void Command(StaContext* ctx, uint16_t code, uint32_t argument)
{
    if (ctx->port.Command) ctx->port.Command(ctx->port.device, code, argument);
}

// An authentication or association answer counts only when it comes from
// the network being joined and is meant for us: anything else on the air
// (another station's exchange, a forged frame) is no answer at all.
bool FromJoinTarget(const StaContext* ctx, const uint8_t* f)
{
    return Same(f + kRecA1, ctx->ownAddress) && Same(f + kRecA2, ctx->targetBssid) &&
           Same(f + kRecA3, ctx->targetBssid);
}

// The second run of the authentication start, when the device has set the
// channel. Nobody waits on its answer: when no frame buffer was free the
// management timer stands in for the reply that cannot come, so that the
// attempt goes on instead of stalling with its flag set.
void AuthStartDone(StaContext* ctx)
{
    if (AuthStart(ctx) == 1) MgmtArmTimer(ctx, 512);
}

// Step 3 of the authentication dispatch: the auto-switch fallback from
// shared key to open system, or the failure step.
uint32_t AuthFailed(StaContext* ctx, uint32_t r)
{
    if (!ctx->authAutoSwitch) {
        StaOnMgmtFailure(ctx, false);
        return r;
    }
    if (ctx->authMode == 1) {
        ctx->connState = kStateIdle;
        ctx->authMode = kAuthOpen;
        std::memset(ctx->desiredBssid, 0, 6);
        ctx->wirelessModeInUse = 255;
        AuthStart(ctx);
        return r;
    }
    if (ctx->authMode == kAuthOpen) StaOnMgmtFailure(ctx, false);
    return r;
}

uint32_t RxAuthentication(StaContext* ctx, const uint8_t* f, size_t len)
{
    if (len < kRecBody + 6) return 0;
    const uint16_t seq = Get16(f + kRecBody + 2);
    if (!Infrastructure(ctx)) {
        // The ad hoc responder: frames for us from the peer's BSS only.
        if (!Same(f + kRecA1, ctx->ownAddress)) return 0;
        // A request while we are busy, or an answer to a challenge we never
        // sent, is no refusal of anything of ours.
        if ((seq == 1 && ctx->connState != kStateIdle) || (seq == 3 && ctx->connState != kStateChallengeAnswered))
            return 0;
        uint32_t r = 0;
        if (seq == 1) r = AuthAnswerRequest(ctx, f, len);
        else if (seq == 3) r = AuthAnswerChallenge(ctx, f, len);
        else if ((seq == 2 || seq == 4) && (ctx->connState == 1 || ctx->connState == 2) && Same(f + kRecA2, ctx->targetBssid)) {
            MgmtCancelTimer(ctx);
            r = AuthOnResponse(ctx, f, len);
        }
        return r ? AuthFailed(ctx, r) : 0;
    }
    if (!FromJoinTarget(ctx, f)) return 0;
    // Only an answer to our own request counts; sequence 1 and 3 are what a
    // station sends, never an access point.
    if (ctx->connState != kStateAuthSent && ctx->connState != kStateChallengeAnswered) return 0;
    if (seq != 2 && seq != 4) return 0;
    MgmtCancelTimer(ctx);
    const uint32_t r = AuthOnResponse(ctx, f, len);
    return r ? AuthFailed(ctx, r) : 0;
}

uint32_t RxDeauthentication(StaContext* ctx, const uint8_t* f, size_t len)
{
    if (len < 34) return 0;
    if (!Same(f + kRecA1, ctx->ownAddress) && !Same(f + kRecA1, kBroadcast)) return 0;
    if (!Same(f + kRecA3, ctx->currentBssid) && !Same(f + kRecA3, kBroadcast)) return 0;
    if (!Infrastructure(ctx)) return 0;
    // Without a link or a join under way the frame ends nothing of ours;
    // acting on it would start a connection nobody asked for (a broadcast
    // deauthentication is anybody's to send).
    if (ctx->connState == kStateIdle && !(ctx->flags & kFlagConnect) && !ctx->mediaConnected) return 0;
    if (!ctx->lostApFlag) StaResetLostApCounter(ctx);
    LedSetState(ctx, kLedPowerOn);
    // The keys of the association are gone with it, here and in the device.
    StaDropKeys(ctx);
    if (!ctx->disassocRequested && ctx->reconnectCount < 5) {
        ++ctx->reconnectCount;
        ctx->port.DrainAndKick(ctx->port.device);
        // The access point has dropped us: nothing more goes to it as if we
        // were associated while the reconnect runs.
        if (ctx->connState == kStateAssociated) ctx->connState = kStateIdle;
        const NdisSsid ssid = ctx->currentSsid;
        StaConnectRequest(ctx, &ssid, kReqMlmeReconnect);
        return 0;
    }
    LedSetState(ctx, kLedPowerOn);
    StaDisconnect(ctx, true);
    // Given up: the reconnect scan that may still run starts nothing more.
    ctx->requestKind = kReqNone;
    return 0;
}

uint32_t RxDisassociation(StaContext* ctx, const uint8_t* f, size_t len)
{
    if (len < 34) return 0;
    if (!Same(f + kRecA1, ctx->ownAddress) && !Same(f + kRecA1, kBroadcast)) return 0;
    if (!Same(f + kRecA3, ctx->currentBssid)) return 0;
    // Only an association can be ended; while idle the frame would start a
    // connection nobody asked for.
    if (ctx->connState < kStateAuthenticated || ctx->connState > kStateReassocSent) return 0;
    StaOnMgmtFailure(ctx, false);
    return 0;
}

} // namespace

const uint8_t kChallengeText[128] = {
    'z', 'v', ' ', 'a', 'd', ' ', 'h', 'o', 'c', ' ', 'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e', ' ',
    't', 'e', 'x', 't', ' ', 'f', 'o', 'r', ' ', 's', 'h', 'a', 'r', 'e', 'd', ' ', 'k', 'e', 'y', ' ',
    'a', 'u', 't', 'h', 'e', 'n', 't', 'i', 'c', 'a', 't', 'i', 'o', 'n', ' ', '0', '1', '2', '3', '4',
    '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i',
    'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '.', '-', '+',
    '!', '?', '#', '$', '%', '&', '*', '='};

// --- management frames ---

void MgmtBuildHeader(StaContext* ctx, uint8_t* frame, const uint8_t peer[6], uint8_t subtype)
{
    // Our buffers are built fresh: the retry and power-management bits start clear.
    MacBuildMgmtHeader(ctx, frame, subtype, peer, peer);
}

bool MgmtSendFrame(StaContext* ctx, uint8_t* frame, size_t length)
{
    Put16(frame, static_cast<uint16_t>(length - kDevHeader));
    return ctx->port.SendMgmtFrame(ctx->port.device, frame, length);
}

void MgmtArmTimer(StaContext* ctx, uint32_t ms) { ctx->port.ArmTimer(ctx->port.device, ctx, StaTimerId::Mgmt, ms); }
void MgmtTimerExpired(StaContext* ctx) { StaOnMgmtFailure(ctx, true); }

void MgmtCancelTimer(StaContext* ctx) { ctx->port.CancelTimer(ctx->port.device, ctx, StaTimerId::Mgmt); }

uint32_t StaSendDeauth(StaContext* ctx, const uint8_t peer[6], uint16_t reason)
{
    LedSetState(ctx, kLedPowerOn);
    uint8_t f[kDevHeader + 2];
    MgmtBuildHeader(ctx, f, peer, 12);
    Put16(f + kDevHeader, reason);
    if (!MgmtSendFrame(ctx, f, sizeof f)) return 1;
    ctx->connState = kStateIdle;
    return 0;
}

void StaSendNullFrame(StaContext* ctx, uint8_t powerManagement)
{
    if (ctx->connState != kStateAssociated || !ctx->radioOn) return;
    uint8_t f[kDevHeader];
    MacBuildMgmtHeader(ctx, f, 4, ctx->currentBssid, ctx->currentBssid);
    f[2] = 0x48;
    // To the distribution system: an access point takes the power-management
    // bit only from its stations' frames to it.
    f[3] = static_cast<uint8_t>(0x01 | ((powerManagement & 1) ? 0x10 : 0));
    MgmtSendFrame(ctx, f, sizeof f);
}

uint32_t StaRxMgmtFrame(StaContext* ctx, const uint8_t* f, size_t len, uint8_t rxChannel, int32_t rssi)
{
    if (len < kDevHeader || ((f[2] >> 2) & 3) != 0) return 0;
    const uint8_t subtype = f[2] >> 4;
    switch (subtype) {
    case 1:
    case 3: {
        const uint16_t waiting = subtype == 1 ? kStateAssocSent : kStateReassocSent;
        // A response too short for its fixed fields answers nothing; the
        // guard timer still runs.
        if (ctx->connState != waiting || !FromJoinTarget(ctx, f) || len < kRecBody + 6) return 0;
        MgmtCancelTimer(ctx);
        const uint32_t r = AssocOnResponse(ctx, f, len);
        if (r) StaOnMgmtFailure(ctx, false);
        return r;
    }
    case 5:
        StaOnBeacon(ctx, f, len, rxChannel, rssi);
        return 0;
    case 6:
    case 7:
    case 14: return 3;
    case 8:
        if (ctx->connState == kStateAuthSent || ctx->connState == kStateAuthenticated ||
            ctx->connState == kStateAssocSent)
            return 0;
        StaOnBeacon(ctx, f, len, rxChannel, rssi);
        return 0;
    case 9:
        // An ATIM closes the announcement window of this beacon interval.
        ctx->configuration.atimWindow = 0;
        return 0;
    case 10: return RxDisassociation(ctx, f, len);
    case 11: return RxAuthentication(ctx, f, len);
    case 12: return RxDeauthentication(ctx, f, len);
    case 13:
        StaDispatchAction(ctx, f, len);
        return 0;
    default: return 0;
    }
}

void StaDispatchAction(StaContext* ctx, const uint8_t* f, size_t len)
{
    // Category and action index the table; what it has no handler for (or
    // what is too short to name both) is dropped and counted.
    StaActionHandler h = nullptr;
    if (len >= kDevHeader + 2 && f[kDevHeader] < kActionCategories && f[kDevHeader + 1] < kActionsPerCategory)
        h = ctx->actionTable[f[kDevHeader] * kActionsPerCategory + f[kDevHeader + 1]];
    if (!h) {
        ++ctx->actionFramesDropped;
        return;
    }
    h(ctx, f, len);
}

// --- authentication ---

BssSlot* StaFindTargetSlot(StaContext* ctx, const uint8_t* address)
{
    if (!address) return nullptr;
    const NdisSsid& want = ctx->requestedSsid;
    for (uint16_t i = 0; i < ctx->slotCount; ++i) {
        BssSlot* s = &ctx->slots[i];
        if (!s->record || !s->entry || !Same(s->record->macAddress, address)) continue;
        const NdisSsid& have = s->record->ssid;
        if (want.length == 0 || (have.length == want.length && std::memcmp(have.ssid, want.ssid, want.length) == 0))
            return s;
    }
    return nullptr;
}

uint32_t AuthStart(StaContext* ctx)
{
    // TKIP countermeasures keep the station off the air from the failure
    // report on until a minute after the disconnect.
    if (ctx->countermeasureHold) return 19;
    ctx->micFailureReported = 0;
    BssSlot* slot = StaFindTargetSlot(ctx, ctx->targetBssid);
    if (!slot) return 3;
    if (!slot->record->privacy && ctx->encryptionStatus == kStatusWep) {
        StaDisconnect(ctx, true);
        ctx->flags &= ~kFlagConnect;
        ctx->missedBeacons = 0;
        ctx->beaconsReceived = 0;
        ctx->linkTicks = 0;
        return 3;
    }
    if (!ctx->channelPrepared) {
        ctx->channelPrepared = 1;
        BssMakeCurrent(ctx, slot);
        if (ctx->requestKind == kReqReconnect && slot->record->configuration.dsConfig == 0)
            ctx->currentSlot->record->configuration.dsConfig = 2457000;
        const uint8_t channel = ChannelFromFrequency(ctx->currentSlot->record->configuration.dsConfig);
        StaChooseChannelWidth(ctx, ctx->currentSlot, channel, channel > 14 ? 1 : 0);
        ctx->channelToUse = channel;
        ctx->band5 = slot->bandCode;
        ctx->port.SetChannel(ctx->port.device, ctx, AuthStartDone, channel, slot->bandCode);
        return 2;
    }
    const BssEntry* entry = ctx->currentSlot->entry;
    ctx->currentSsid.length = ctx->requestedSsid.length;
    std::memcpy(ctx->currentSsid.ssid, entry->ssid, 32);
    StaSendProbeToBss(ctx, entry);

    static constexpr uint8_t kPreference[12] = {108, 96, 72, 48, 36, 24, 18, 12, 22, 11, 4, 2};
    ctx->initialRate = 0;
    for (uint8_t want : kPreference) {
        for (int i = 0; i < 12 && i < entry->rateCount; ++i)
            if ((entry->rates[i] & 0x7F) == want) ctx->initialRate = want;
        if (ctx->initialRate) break;
    }
    ctx->topRateIndex = RateToIndex(ctx->initialRate);

    uint8_t f[kDevHeader + 6] = {};
    MgmtBuildHeader(ctx, f, ctx->targetBssid, 11);
    Put16(f + kDevHeader, static_cast<uint16_t>(IsWpaFamily(ctx->authMode) ? 0 : ctx->authMode));
    Put16(f + kDevHeader + 2, 1);
    ctx->channelPrepared = 0;
    if (!MgmtSendFrame(ctx, f, sizeof f)) return 1;
    ctx->connState = kStateAuthSent;
    MgmtArmTimer(ctx, 512);
    return 2;
}

uint32_t AuthOnResponse(StaContext* ctx, const uint8_t* f, size_t len)
{
    if (len < kRecBody + 6) return 3;
    const uint16_t seq = Get16(f + kRecBody + 2);
    if (seq != 2 && seq != 4) {
        ctx->connState = kStateIdle;
        return 3;
    }
    if (Get16(f + kRecBody + 4) != 0 && !ctx->wpsInProgress) {
        // A network-EAP refusal puts the access point on the CCX failed list.
        if (ctx->ccx.on && Get16(f + kRecBody) == 128) CcxRecordFailedAp(ctx, 1);
        ctx->connState = kStateIdle;
        return 3;
    }
    const uint32_t mode = ctx->authMode;
    if (mode == kAuthOpen || IsWpaFamily(mode) || (seq == 4 && ctx->connState == kStateChallengeAnswered)) {
        ctx->connState = kStateAuthenticated;
        if (!ctx->currentSlot) return 3;
        if (!(ctx->currentSlot->entry->capability & 1)) {
            StaLinkEstablished(ctx);
            return 0;
        }
        // The chip maker's access point asks for the association at power
        // level 1; its handshake (or the association's failure) restores it.
        const VendorSlot* vendor = VendorSlotOf(ctx, StaFindTargetSlot(ctx, ctx->targetBssid));
        if (vendor && vendor->bytes[9] == 1) VendorHskLowerPower(ctx);
        return AssocSendRequest(ctx, ctx->currentSlot->entry->bssid) ? 3 : 0;
    }
    if (mode != kAuthShared || seq != 2) {
        // A sequence 4 that answers nothing we sent.
        ctx->connState = kStateIdle;
        return 3;
    }
    // The challenge: one whole Challenge Text element inside the frame.
    const size_t at = kRecBody + 6;
    if (len < at + 2 || f[at] != 16 || len < at + 2 + f[at + 1]) {
        ctx->connState = kStateIdle;
        return 3;
    }
    const bool privacy = ctx->currentSlot && ctx->currentSlot->record->privacy;
    // With the driver protecting frames the answer is encrypted here with the
    // transmit WEP key; without one it cannot be answered, and the attempt
    // fails rather than send a frame marked protected that is not.
    const int32_t keyIndex = ctx->txWepKeyIndex;
    const bool encryptHere = privacy && ctx->softwareCrypto;
    if (encryptHere && (keyIndex < 0 || keyIndex > 3 || !ctx->wepKeys[keyIndex].length)) {
        ctx->connState = kStateIdle;
        return 3;
    }
    uint8_t out[kDevHeader + 4 + 6 + 2 + 255 + 4] = {};
    MgmtBuildHeader(ctx, out, f + kRecA2, 11);
    uint8_t* body = out + kDevHeader + (privacy ? 4 : 0);
    Put16(body, 1);
    Put16(body + 2, 3);
    Put16(body + 4, 0);
    const uint8_t n = f[at + 1];
    std::memcpy(body + 6, f + at, 2u + n);
    size_t length = kDevHeader + 6 + 2 + n;
    if (privacy) {
        // With the device holding the keys it inserts the IV and appends the
        // ICV; with the driver protecting frames both are written here.
        out[3] |= 0x40;
        if (encryptHere) {
            const WepKeyEntry& key = ctx->wepKeys[keyIndex];
            if (!sta::WepEncryptFrame(out, 6u + 2u + n, ++ctx->wepIv, static_cast<uint8_t>(keyIndex), key.keyMaterial,
                                      key.keyLength)) {
                ctx->connState = kStateIdle;
                return 3;
            }
        }
        length += 8;
    }
    if (!MgmtSendFrame(ctx, out, length)) return 1;
    ctx->connState = kStateChallengeAnswered;
    MgmtArmTimer(ctx, 512);
    return 0;
}

namespace {
uint32_t AuthAnswer(StaContext* ctx, const uint8_t* to, uint16_t algorithm, uint16_t seq, bool challenge)
{
    uint8_t out[kDevHeader + 6 + 2 + 128] = {};
    MgmtBuildHeader(ctx, out, to, 11);
    Put16(out + kDevHeader, algorithm);
    Put16(out + kDevHeader + 2, seq);
    size_t length = kDevHeader + 6;
    if (challenge) {
        out[length] = 16;
        out[length + 1] = 128;
        std::memcpy(out + length + 2, kChallengeText, 128);
        length += 130;
    }
    if (!MgmtSendFrame(ctx, out, length)) return 1;
    MgmtArmTimer(ctx, 512);
    return 0;
}
} // namespace

uint32_t AuthAnswerRequest(StaContext* ctx, const uint8_t* f, size_t len)
{
    if (!f) return 4;
    if (len < kRecBody + 6 || ctx->connState != kStateIdle || Get16(f + kRecBody + 4) != 0) return 3;
    const bool open = Get16(f + kRecBody) == 0;
    const uint32_t r = AuthAnswer(ctx, f + kRecA2, open ? 0 : 1, 2, !open);
    if (r == 0) ctx->connState = open ? kStateAuthenticated : kStateChallengeAnswered;
    return r;
}

uint32_t AuthAnswerChallenge(StaContext* ctx, const uint8_t* f, size_t len)
{
    if (!f) return 4;
    if (ctx->connState != kStateChallengeAnswered || len < kRecBody + 8 + 128 || Get16(f + kRecBody + 4) != 0 ||
        f[kRecBody + 6] != 16 || f[kRecBody + 7] != 128 || std::memcmp(f + kRecBody + 8, kChallengeText, 128) != 0)
        return 3;
    const uint32_t r = AuthAnswer(ctx, f + kRecA2, 1, 4, false);
    if (r == 0) ctx->connState = kStateAuthenticated;
    return r;
}

// --- security element ---

const uint8_t* WpaFindSuite(uint8_t wanted, const uint8_t oui[3], const uint8_t* list, const uint8_t* end,
                            uint8_t* out)
{
    if (!list || end - list < 2) return nullptr;
    const uint16_t count = Get16(list);
    const uint8_t* p = list + 2;
    if (end - p < 4 * static_cast<ptrdiff_t>(count)) return nullptr;
    const uint8_t* found = nullptr;
    for (uint16_t i = 0; i < count; ++i, p += 4) {
        // The element's own OUI with the wanted type is preferred over the
        // alternative OUI when both are listed.
        if (std::memcmp(p, oui, 3) == 0 && p[3] == wanted) {
            found = p;
            break;
        }
        if (!found && std::memcmp(p, kOuiAlt, 3) == 0) found = p;
    }
    if (!found) return nullptr;
    Put16(out, 1);
    std::memcpy(out + 2, found, 4);
    return list + 2 + 4 * count;
}

const uint8_t* StaBuildSecurityElement(StaContext* ctx, BssSlot* slot, const uint8_t* el)
{
    if (!el) return nullptr;
    const bool rsn = el[0] == 48;
    const size_t header = rsn ? 4 : 8;
    const uint8_t* oui = rsn ? kOuiRsn : kOuiWpa;
    const uint8_t* end = el + 2 + el[1];
    if (static_cast<size_t>(end - el) < header + 4) return nullptr;
    uint8_t* b = ctx->securityElement;
    std::memcpy(b, el, header);
    uint8_t* p = b + header;

    uint8_t wanted = 255;
    switch (ctx->encryptionStatus) {
    case kStatusWep: wanted = 1; break;
    case kStatusTkip: wanted = 2; break;
    case kStatusAes: wanted = 4; break;
    default: break;
    }
    const uint8_t* group = el + header;
    const uint8_t type = group[3];
    if (std::memcmp(group, oui, 3) == 0) {
        if (type > wanted && type != 5) return nullptr;
        switch (type) {
        case 1:
        case 5: ctx->groupStatus = kStatusWep; break;
        case 2: ctx->groupStatus = kStatusTkip; break;
        case 4: ctx->groupStatus = kStatusAes; break;
        default: ctx->groupStatus = kStatusUnknown; return nullptr;
        }
    } else if (std::memcmp(group, kOuiAlt, 3) == 0) {
        switch (type) {
        case 1:
        case 5: ctx->groupStatus = kStatusWep; break;
        case 2: ctx->groupStatus = kStatusTkip; break;
        case 4: ctx->groupStatus = kStatusAes; break;
        default: ctx->groupStatus = kStatusUnknown; break;
        }
    } else {
        return nullptr;
    }
    std::memcpy(p, group, 4);
    p += 4;
    const uint8_t* next = WpaFindSuite(wanted, oui, group + 4, end, p);
    if (!next) return nullptr;
    p += 6;
    uint8_t akm;
    switch (ctx->authMode) {
    case kAuthWpa:
    case kAuthWpa2: akm = 1; break;
    case kAuthWpaPsk:
    case kAuthWpa2Psk: akm = 2; break;
    default: return nullptr;
    }
    if (!WpaFindSuite(akm, oui, next, end, p)) return nullptr;
    p += 6;
    Put16(p, static_cast<uint16_t>((ctx->wmmEnabled & 1) && ctx->qosInUse ? 0x000C : 0));
    p += 2;
    if (rsn) {
        // Cached PMKIDs of this network let the access point skip the full
        // 802.1X exchange. The table comes first, then the entries a later
        // set dropped. The one-byte element length holds at most 14 of them.
        constexpr uint16_t kMaxPmkids = 14;
        uint8_t* countAt = p;
        p += 2;
        uint16_t count = 0;
        const uint8_t* bssid = slot && slot->record ? slot->record->macAddress : nullptr;
        auto add = [&](const PmkidEntry& e) {
            if (!bssid || count == kMaxPmkids || std::memcmp(e.bssid, bssid, 6) != 0) return;
            std::memcpy(p, e.pmkid, 16);
            p += 16;
            ++count;
        };
        for (uint32_t i = 0; i < ctx->pmkidCount && i < kPmkidEntries; ++i) add(ctx->pmkids[i]);
        for (uint32_t i = 0; i < ctx->droppedPmkidIndex && i < kPmkidEntries; ++i) add(ctx->droppedPmkids[i]);
        Put16(countAt, count);
    }
    b[1] = static_cast<uint8_t>(p - b - 2);
    return b;
}

// --- association request ---

uint32_t QosChooseKind(uint32_t flags)
{
    if (flags & 2) return 2;
    if (flags & 1) return 1;
    if (flags & 4) return 4;
    return 0;
}

namespace {

void RatesCopyBasicFlags(const BssEntry* e, uint8_t* element)
{
    if ((element[0] != 1 && element[0] != 50) || element[1] > 8) return;
    for (int i = 0; i < element[1]; ++i) {
        const uint8_t r = element[2 + i] & 0x7F;
        for (int k = 0; k < 14 && k < e->rateCount; ++k)
            if ((e->rates[k] & 0x7F) == r && (e->rates[k] & 0x80)) element[2 + i] |= 0x80;
    }
}

uint8_t* AppendRates(StaContext* ctx, uint8_t* p, const BssEntry* e, uint32_t rateClass)
{
    static constexpr uint8_t kMixed[8] = {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x18, 0x30, 0x48};
    static constexpr uint8_t kMixedExt[4] = {0x12, 0x24, 0x60, 0x6C};
    static constexpr uint8_t kOfdm[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    static constexpr uint8_t kHalf[8] = {0x06, 0x09, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x36};
    static constexpr uint8_t kCck[4] = {0x82, 0x84, 0x8B, 0x96};
    uint8_t* el = p;
    if (rateClass == 1 || (rateClass == 0 && ctx->wirelessMode == 1)) return IeWriteElement(p, 1, 4, kCck);
    if (rateClass == 0) {
        p = IeWriteElement(p, 1, 8, kMixed);
        RatesCopyBasicFlags(e, el);
        el = p;
        p = IeWriteElement(p, 50, 4, kMixedExt);
        RatesCopyBasicFlags(e, el);
        return p;
    }
    p = IeWriteElement(p, 1, 8, rateClass == 2 ? kOfdm : kHalf);
    RatesCopyBasicFlags(e, el);
    return p;
}

} // namespace

void HtBuildCapabilities(StaContext* ctx, uint8_t body[26])
{
    std::memset(body, 0, 26);
    const uint8_t* cap = ctx->hwCap;
    uint16_t info = cap[0] & 1;
    ctx->fortyUsed = ctx->ht->widthInUse == 4 ? 1 : 0;
    if (ctx->fortyUsed) info |= ((cap[1] >> 2) & 1) << 1;
    const uint8_t linkMode = *ctx->linkModeRequest;
    info |= (linkMode == 1 ? 0 : linkMode == 2 ? 1 : 3) << 2;
    info |= (cap[3] & 1) << 4;
    if (ctx->ht->giInUse & 2) info |= (cap[4] & 1) << 5 | (cap[5] & 1) << 6;
    info |= (cap[6] & 1) << 7;
    info |= (cap[7] & 3) << 8;
    info |= (cap[11] & 1) << 11;
    Put16(body, info);
    body[2] = static_cast<uint8_t>((ctx->ampduFactor & 3) | (ctx->ampduDensity & 7) << 2);
    std::memcpy(body + 3, ctx->hwMcs, 16);
}

namespace {
// The short preamble when the network offers it (the device is told either
// way); answers the capability bit to announce.
uint16_t SetPreambleFor(StaContext* ctx, const BssEntry* e)
{
    const bool shortPreamble = (e->capability & 0x0020) != 0;
    Command(ctx, 0x001C, shortPreamble ? 2 : 3);
    return shortPreamble ? 0x0020 : 0;
}

// The request for the association-information query, when it fits whole.
bool SaveRequest(StaContext* ctx, const uint8_t* f, size_t length)
{
    std::memset(ctx->savedRequest, 0, sizeof ctx->savedRequest);
    ctx->savedRequestLength = 0;
    if (length >= sizeof ctx->savedRequest) return false;
    std::memcpy(ctx->savedRequest, f, length);
    ctx->savedRequestLength = static_cast<uint32_t>(length);
    return true;
}

// The network's stored WPA or RSN element for the authentication mode in
// use; `needed` says whether the mode asks for one at all.
const uint8_t* StoredSecurityElement(const StaContext* ctx, const BssSlot* slot, bool* needed)
{
    *needed = false;
    if (ctx->authMode == kAuthWpa || ctx->authMode == kAuthWpaPsk) {
        *needed = true;
        if (slot->wpaLength && slot->wpa[0] == 221) return slot->wpa;
    } else if (ctx->authMode == kAuthWpa2 || ctx->authMode == kAuthWpa2Psk) {
        *needed = true;
        if (slot->rsnLength && slot->rsn[0] == 48) return slot->rsn;
    }
    return nullptr;
}
} // namespace

uint8_t* HtAppendCapElement(StaContext* ctx, const BssSlot*, uint8_t* p)
{
    if (!ctx->htEnabled) return p;
    uint8_t body[26];
    HtBuildCapabilities(ctx, body);
    return IeWriteElement(p, 45, 26, body);
}

// The pre-standard form: the same body behind the vendor header.
uint8_t* HtAppendVendorCapElement(StaContext* ctx, const BssSlot*, uint8_t* p)
{
    if (!ctx->htEnabled) return p;
    uint8_t body[30] = {0x00, 0x90, 0x4C, 0x33};
    HtBuildCapabilities(ctx, body + 4);
    return IeWriteElement(p, 221, 30, body);
}

uint8_t* HtAppendInfoElement(StaContext* ctx, const BssSlot*, uint8_t* p)
{
    if (!ctx->htEnabled) return p;
    uint8_t body[22] = {};
    body[0] = ctx->channelToUse;
    body[1] = static_cast<uint8_t>((ctx->ht->extOffsetInUse & 3) | (ctx->ht->widthInUse != 2 ? 0x04 : 0));
    Put16(body + 2, 1);
    return IeWriteElement(p, 61, 22, body);
}

namespace {
void MarkBasic(uint8_t* element, std::initializer_list<uint8_t> basic)
{
    for (int i = 0; i < element[1]; ++i)
        for (uint8_t b : basic)
            if ((element[2 + i] & 0x7F) == b) element[2 + i] |= 0x80;
}
} // namespace

void RatesMarkCckBasic(uint8_t* element) { MarkBasic(element, {2, 4, 11, 22}); }
void RatesMarkOfdmBasic(uint8_t* element) { MarkBasic(element, {12, 24, 48}); }
void RatesMarkHalfBasic(uint8_t* element) { MarkBasic(element, {6, 12, 24}); }

uint32_t AssocSendReassocRequest(StaContext* ctx, const uint8_t* address)
{
    BssSlot* slot = address ? StaFindTargetSlot(ctx, address) : nullptr;
    if (!slot) return 4;
    const BssEntry* e = slot->entry;
    const BssEntry* current = ctx->currentSlot ? ctx->currentSlot->entry : e;
    const uint32_t rateClass = StaClassifyRates(current);

    uint8_t f[1024] = {};
    MgmtBuildHeader(ctx, f, address, 2);
    uint8_t* body = f + kDevHeader;
    uint16_t cap = 0x0401;
    const uint32_t enc = ctx->encryptionStatus;
    if (enc == kStatusWep || enc == kStatusTkip || enc == kStatusAes) cap |= 0x0010;
    cap |= SetPreambleFor(ctx, e);
    Put16(body, cap);
    Put16(body + 2, 10);
    // Body bytes 4..9: the access point the fast roam leaves (known only
    // with the CCX switch on; else zero).
    if (ctx->ccx.on) std::memcpy(body + 4, ctx->ccx.previousAp.address, 6);
    uint8_t* p = body + 10;
    const uint8_t ssidLength = static_cast<uint8_t>(ctx->currentSsid.length > 32 ? 32 : ctx->currentSsid.length);
    p = IeWriteElement(p, 0, ssidLength, ctx->currentSsid.ssid);

    static constexpr uint8_t kMixed[8] = {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x18, 0x30, 0x48};
    static constexpr uint8_t kMixedExt[4] = {0x12, 0x24, 0x60, 0x6C};
    static constexpr uint8_t kOfdm[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    static constexpr uint8_t kHalf[8] = {0x06, 0x09, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x36};
    static constexpr uint8_t kCck[4] = {0x02, 0x04, 0x0B, 0x16};
    uint8_t* el = p;
    switch (rateClass) {
    case 0:
        p = IeWriteElement(p, 1, 8, kMixed);
        RatesCopyBasicFlags(e, el);
        el = p;
        p = IeWriteElement(p, 50, 4, kMixedExt);
        RatesCopyBasicFlags(e, el);
        break;
    case 2:
        p = IeWriteElement(p, 1, 8, kOfdm);
        RatesMarkOfdmBasic(el);
        break;
    case 3:
        p = IeWriteElement(p, 1, 8, kHalf);
        RatesMarkHalfBasic(el);
        break;
    default:
        p = IeWriteElement(p, 1, 4, kCck);
        RatesMarkCckBasic(el);
        break;
    }

    // The supplicant's CCKM element for a network that offers CCKM.
    if ((ctx->ccx.keyMgmt & 4) && slot->cckm && ctx->ccx.cckmLength &&
        ctx->ccx.cckmLength <= sizeof ctx->ccx.cckmElement)
        p = IeCopyBytes(p, ctx->ccx.cckmElement, static_cast<int>(ctx->ccx.cckmLength));
    // The security element: a WPA or WPA2 network must offer one to build from.
    bool needed = false;
    const uint8_t* stored = StoredSecurityElement(ctx, slot, &needed);
    if (needed) {
        const uint8_t* built = stored ? StaBuildSecurityElement(ctx, slot, stored) : nullptr;
        if (!built) return 3;
        p = IeCopyBytes(p, built, 2 + built[1]);
    }
    if (ctx->htEnabled && e->htKind) {
        ctx->htInUse = 1;
        p = HtAppendCapElement(ctx, slot, p);
        p = HtAppendInfoElement(ctx, slot, p);
        if (e->htKind & 0x80) p = HtAppendVendorCapElement(ctx, slot, p);
    }
    if (e->vendorFlag == 0) {
        const uint8_t chip[6] = {kChipOui[0], kChipOui[1], kChipOui[2], 3, 0, 0};
        p = IeWriteElement(p, 221, 6, chip);
    }
    const size_t length = static_cast<size_t>(p - f);
    SaveRequest(ctx, f, length);
    if (!MgmtSendFrame(ctx, f, length)) return 1;
    ctx->connState = kStateReassocSent;
    MgmtArmTimer(ctx, 512);
    return 0;
}

namespace {
// The association request; `handOff` lets a network that offers CCKM wait
// for the supplicant first.
uint32_t AssocBuildAndSend(StaContext* ctx, const uint8_t* address, bool handOff)
{
    BssSlot* slot = StaFindTargetSlot(ctx, address);
    if (!slot) return 4;
    if (ctx->connState != kStateAuthenticated) return 3;
    if (handOff && CckmWanted(ctx, slot)) return CckmStart(ctx, slot);
    BssEntry* e = slot->entry;
    const BssEntry* current = ctx->currentSlot ? ctx->currentSlot->entry : e;
    const uint32_t rateClass = StaClassifyRates(current);

    uint8_t f[1024] = {};
    MgmtBuildHeader(ctx, f, address, 0);
    uint8_t* body = f + kDevHeader;
    uint16_t cap = 0x0001;
    if (e->capability & 0x0100) cap |= 0x0100;
    if (rateClass == 0) cap |= 0x0400;
    const uint32_t qos = QosChooseKind(e->qosFlags);
    e->qosFlags = qos;
    if (qos == 1) cap |= 0x4200;
    const uint32_t enc = ctx->encryptionStatus;
    if (enc == kStatusWep || enc == kStatusTkip || enc == kStatusAes) cap |= 0x0010;
    cap |= SetPreambleFor(ctx, e);
    ctx->groupStatus = enc != kStatusWep ? 1 : 0;
    Put16(body, cap);
    Put16(body + 2, 10);
    uint8_t* p = body + 4;
    const uint8_t ssidLength = static_cast<uint8_t>(ctx->currentSsid.length > 32 ? 32 : ctx->currentSsid.length);
    p = IeWriteElement(p, 0, ssidLength, ctx->currentSsid.ssid);
    ctx->networkTypeInUse = rateClass == 0 ? 3 : rateClass == 1 ? 1 : 2;
    p = AppendRates(ctx, p, e, rateClass);

    p = WmmWriteAssocElement(ctx, e, p);

    const bool wps = ctx->wpsInProgress != 0;
    bool needed = false;
    const uint8_t* stored = StoredSecurityElement(ctx, slot, &needed);
    if (needed) {
        const uint8_t* built = stored ? StaBuildSecurityElement(ctx, slot, stored) : nullptr;
        if (!built && !wps) return 3;
        if (built) p = IeCopyBytes(p, built, 2 + built[1]);
    }
    if (cap & 0x0200) {
        const uint8_t info[1] = {e->qosInfo};
        p = IeWriteElement(p, 46, 1, info);
    }
    // The chip maker's element that asks for an echo goes back as it came
    // (only when it was kept whole).
    const VendorSlot* vendor = VendorSlotOf(ctx, slot);
    if (vendor && vendor->bytes[9] == 1 && 2u + vendor->bytes[1] <= sizeof vendor->bytes)
        p = IeCopyBytes(p, vendor->bytes, 2u + vendor->bytes[1]);
    if (ctx->htEnabled && e->htKind) {
        ctx->htInUse = e->htKind;
        p = HtAppendCapElement(ctx, slot, p);
        if (e->htKind & 0x80) p = HtAppendVendorCapElement(ctx, slot, p);
        const bool chipElement = e->vendorFlag == 0;
        if (chipElement) {
            // The chip maker's own element answers the network's.
            const uint8_t chip[6] = {kChipOui[0], kChipOui[1], kChipOui[2], 3, 0, 0};
            p = IeWriteElement(p, 221, 6, chip);
        }
        if (ctx->port.SetAggregation) ctx->port.SetAggregation(ctx->port.device, chipElement, enc);
    }
    if (ctx->simpleConfig && ctx->extraVendorLength) {
        const uint8_t n = static_cast<uint8_t>(ctx->extraVendorLength > 128 ? 128 : ctx->extraVendorLength);
        p = IeWriteElement(p, 221, n, ctx->extraVendor);
    }
    const size_t length = static_cast<size_t>(p - f);
    if (SaveRequest(ctx, f, length)) ctx->reassocMarker = 0;
    if (!MgmtSendFrame(ctx, f, length)) return 1;
    ctx->connState = kStateAssocSent;
    MgmtArmTimer(ctx, 512);
    return 0;
}
} // namespace

uint32_t AssocSendRequest(StaContext* ctx, const uint8_t* address) { return AssocBuildAndSend(ctx, address, true); }
uint32_t AssocSendRequestPlain(StaContext* ctx, const uint8_t* address) { return AssocBuildAndSend(ctx, address, false); }

// --- association response and link set-up ---

void StaTrackErpProtection(StaContext* ctx, BssSlot* slot)
{
    if (!slot || !slot->entry) return;
    const uint8_t erp = slot->entry->erp;
    if (((erp ^ ctx->erpStored) & 2) == 0) return;
    ctx->erpStored = erp;
    const bool protect = erp & 2;
    if (!slot->entry->htKind) Command(ctx, 0x010F, protect ? 1 : 0);
    static constexpr uint8_t kTkip[5] = {6, 6, 4, 4, 0}, kOpen[5] = {8, 8, 4, 4, 0}, kOther[5] = {10, 10, 3, 3, 0};
    const uint8_t* c = protect && ctx->encryptionStatus == kStatusTkip ? kTkip
                       : protect && ctx->encryptionStatus == kStatusDisabled ? kOpen
                                                                             : kOther;
    std::memcpy(ctx->contention, c, 5);
    Command(ctx, 0x0115, c == kTkip ? 2 : 1);
}

void StaTrackShortSlot(StaContext* ctx, const BssEntry* entry)
{
    if (!entry) return;
    const bool shortSlot = entry->capability & 0x0400;
    if (shortSlot && !ctx->shortSlot) {
        ctx->shortSlot = 1;
        Command(ctx, 0x0114, 1);
    } else if (!shortSlot && ctx->shortSlot) {
        ctx->shortSlot = 0;
        Command(ctx, 0x0114, 0);
    }
}

void StaApplyCurrentBss(StaContext* ctx)
{
    if (!ctx->currentSlot) return;
    const NdisWlanBssid* r = ctx->currentSlot->record;
    BssEntry* e = ctx->currentSlot->entry;
    ctx->rssiCurrentBss = r->rssi;
    std::memcpy(ctx->currentBssid, r->macAddress, 6);
    // A hidden network's record may carry no name: the name asked for stays.
    if (r->ssid.length) ctx->currentSsid = r->ssid;
    ctx->currentChannel = ChannelFromFrequency(r->configuration.dsConfig);
    ctx->privacyInUse = r->privacy;
    ctx->networkTypeInUse = r->networkTypeInUse;
    ctx->htInUse = e->htKind;
    ctx->erpStored = e->erp;
    ctx->capabilityInUse = e->capability;
    uint8_t rates[14] = {};
    for (int i = 0; i < 14 && i < e->rateCount; ++i) rates[i] = e->rates[i] & 0x7F;
    uint8_t top = 0;
    for (int i = 0; i < 14 && rates[i]; ++i)
        if (rates[i] > top) top = rates[i];
    RateSetOrderByIndex(ctx, rates);
    std::memcpy(ctx->linkRates, rates, 14);
    std::memcpy(ctx->usableRates, rates, 14);
    RateSetTrimToFixedRate(ctx, ctx->usableRates);
    ctx->topRateIndex = RateToIndex(top);
    ctx->qosInUse = QosChooseKind(e->qosFlags);
    if (ctx->qosInUse == 0 && e->htKind) ctx->qosInUse = 2;
}

uint32_t AssocOnResponse(StaContext* ctx, const uint8_t* f, size_t len)
{
    if (len < kRecBody + 6) return 3;
    if (Get16(f + kRecBody + 2) != 0 && !ctx->wpsInProgress) return 3;
    ctx->flags &= ~kFlagConnect;
    BssSlot* slot = StaFindTargetSlot(ctx, f + kRecA3);
    // The answer is applied to the network the join made current: without
    // one it answers nothing we can take up.
    if (!slot || !ctx->currentSlot) return 3;
    ctx->assocSlot = slot;
    if (ctx->encryptionStatus == kStatusAes) slot->keyInstalled = 0;
    std::memset(ctx->savedResponse, 0, sizeof ctx->savedResponse);
    ctx->savedResponseLength = 0;
    if (len <= sizeof ctx->savedResponse) {
        std::memcpy(ctx->savedResponse, f, len);
        ctx->savedResponseLength = static_cast<uint32_t>(len);
    }
    BssParseAssocRespElements(ctx, f, len);
    StaTrackErpProtection(ctx, slot);
    StaApplyCurrentBss(ctx);
    ctx->connState = kStateAssociated;
    LedSetState(ctx, kLedAssociated);
    slot->keyInstalled = 0;
    ctx->aid = Get16(f + kRecBody + 4) & 0x3FFF;
    if (ctx->wirelessMode == 1) std::memset(ctx->linkRates + 4, 0, 10);
    const uint8_t protection = ctx->htInUse ? 0 : (ctx->erpStored & 2) >> 1;
    if (ctx->port.SetAid)
        ctx->port.SetAid(ctx->port.device, ctx, StaOnAidSet, ctx->aid, ctx->currentBssid, protection, ctx->linkRates);
    if (ctx->port.ApplyRates) {
        uint8_t mcs[16] = {};
        if (ctx->htEnabled) std::memcpy(mcs, ctx->hwMcs, 16);
        ctx->port.ApplyRates(ctx->port.device, ctx->linkRates, mcs, RateSetStartIndex(ctx),
                             RateStatsBase(ctx, ctx->currentSlot->entry));
    }
    StaTrackShortSlot(ctx, ctx->currentSlot->entry);
    const bool qos = (ctx->wmmEnabled & 1) && ctx->qosInUse;
    Command(ctx, 0x0123, qos ? 1 : 0);
    if (qos) WmmApplyBssParams(ctx, ctx->currentSlot->entry);
    ctx->lostNetwork = 0;
    // A CCX network's key-permutation mode, from its answer.
    ctx->ckip.mode = 0;
    if (ctx->ccx.on && (slot->ccxFlags & 0x80)) {
        CkipModeFromAssocResponse(ctx, f, static_cast<uint32_t>(len));
    }
    if (ctx->reassocMarker) ctx->ccx.cckmState = 0;
    else if (ctx->authMode == kAuthOpen || IsWpaFamily(ctx->authMode)) CcxOnNewAssociation(ctx);
    StaArmBeaconTimer(ctx);
    if (!ctx->port.SetAid) StaOnAidSet(ctx);
    return 0;
}

void StaOnAidSet(StaContext* ctx)
{
    // The association (or the start of an ad hoc network) may have ended
    // while the device took the command.
    if (ctx->connState == kStateAssociated || ctx->connState == kStateAdhocStarting) StaLinkEstablished(ctx);
}

} // namespace sta
