/*
 * Runs the station's link from the choice of a network to its loss. A request stores the wanted
 * name and starts a scan; StaOnScanComplete passes on to StaConnectStep, which picks an entry and
 * starts authentication. The attempt ends in StaLinkEstablished or in StaOnMgmtFailure, which may
 * try again. While associated, beacons push StaLinkTick back, and ticks that do fire count towards
 * roaming or loss. connState holds the stage, requestKind tells what a finished scan or a failure
 * means, and flags keeps scans and attempts apart. Most step functions answer 2 for work under way
 * and 3 for refusal or failure.
 */
#include <algorithm>
#include <cctype>
#include <cstring>

#include "stabss.h"
#include "stainfo.h"
#include "stakeys.h"
#include "staadhoc.h"
#include "staccx.h"
#include "staled.h"
#include "stavendor.h"
#include "stamlme.h"
#include "staregion.h"
#include "stascan.h"

namespace sta {
namespace {

constexpr uint32_t kSimpleConfigAttempts = 8;

bool Same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }
bool IsZero(const uint8_t* a) { return std::all_of(a, a + 6, [](uint8_t b) { return b == 0; }); }

void Post(StaContext* ctx, uint32_t code)
{
    if (ctx->port.PostEvent) ctx->port.PostEvent(ctx->port.device, code);
}
void Media(StaContext* ctx, bool connected)
{
    ctx->mediaConnected = connected;
    if (ctx->port.IndicateMedia) ctx->port.IndicateMedia(ctx->port.device, connected);
}
// Only a request that NDIS is holding is completed, and only once.
void CompleteHeldSet(StaContext* ctx)
{
    // heldSet is cleared before the hook runs, so a request that becomes held during the callback
    // is not wiped afterwards.
    const bool held = ctx->heldSet != 0;
    ctx->heldSet = 0;
    if (held && ctx->port.CompleteHeldSet) ctx->port.CompleteHeldSet(ctx->port.device);
}
// The timer hooks are called without a test, unlike the event and media hooks above, so a port has
// to supply them.
void Arm(StaContext* ctx, StaTimerId id, uint32_t ms) { ctx->port.ArmTimer(ctx->port.device, ctx, id, ms); }
void Cancel(StaContext* ctx, StaTimerId id) { ctx->port.CancelTimer(ctx->port.device, ctx, id); }

bool SsidMatches(const NdisWlanBssid& r, const NdisSsid& s)
{
    return r.ssid.length == s.length && std::memcmp(r.ssid.ssid, s.ssid, s.length) == 0;
}

// AES is looked up in ccmpStatus and every other setting in tkipStatus. An entry with AES in the
// first and TKIP in the second therefore matches a station set to either.
bool SecurityMatch(const StaContext* ctx, const BssEntry& e)
{
    const uint32_t enc = ctx->encryptionStatus;
    if (enc == kStatusAes) return e.ccmpStatus == kStatusAes;
    return e.tkipStatus == enc;
}

// Mode 255 takes both bands. A dsConfig of 2437000 lies below the limit and fits modes 0 and 1,
// one of 5180000 fits mode 2; other mode values fit no network.
bool BandFits(const StaContext* ctx, const NdisWlanBssid& r)
{
    const uint32_t mode = ctx->wirelessMode;
    if (mode == 255) return true;
    if (r.configuration.dsConfig < 4000000) return mode == 0 || mode == 1;
    return mode == 2;
}

// True for an empty name, one that starts with a zero byte, or the three letters "any" in upper or
// lower case. StaChooseBss uses it to allow its second, nameless search.
bool IsAny(const NdisSsid& s)
{
    if (s.length == 0 || s.ssid[0] == 0) return true;
    return s.length == 3 && std::toupper(s.ssid[0]) == 'A' && std::toupper(s.ssid[1]) == 'N' &&
           std::toupper(s.ssid[2]) == 'Y';
}

// The slots lose their pointers together with the counts; BssIsCurrent takes a slot without record
// or entry as no match.
void EmptyList(StaContext* ctx)
{
    ctx->list.count = 0;
    ctx->snapshot.count = 0;
    ctx->slotCount = 0;
    for (auto& s : ctx->slots) s.record = nullptr, s.entry = nullptr;
}

// Connection attempt step 5: the attempt failed.
uint32_t ConnectFailed(StaContext* ctx)
{
    ctx->flags &= ~kFlagConnect;
    ctx->wirelessModeInUse = 255;
    // The disconnect indicates for kReqMlmeReconnect alone, because both failure reports below
    // tell NDIS that the link is down anyway. requestKind is cleared last, as it selects the
    // report. The constant 3 lets callers return this call directly.
    StaDisconnect(ctx, ctx->requestKind == kReqMlmeReconnect);
    if (ctx->requestKind == kOidSsid) StaOsConnectFailed(ctx);
    else StaConnectFailed(ctx);
    ctx->requestKind = kReqNone;
    return 3;
}

} // namespace

// Decides whether a received beacon or probe response belongs to the network in use. An entry with
// dsChannel 0 skips the channel test. A hidden name passes in two forms: for a current name of
// four bytes, a record of length 0 passes, and so does one of length 4 that starts with a zero
// byte, but one of length 5 does not.
bool BssIsCurrent(const StaContext* ctx, const BssSlot* slot)
{
    if (!slot || !slot->record || !slot->entry) return false;
    const NdisWlanBssid* r = slot->record;
    if (!Same(r->macAddress, ctx->currentBssid)) return false;
    if (slot->entry->dsChannel && slot->entry->dsChannel != ctx->currentChannel) return false;
    if (r->privacy != ctx->privacyInUse) return false;
    if (r->ssid.length == 0) return true; // a hidden network's beacon
    if (r->ssid.length != ctx->currentSsid.length) return false;
    return std::memcmp(r->ssid.ssid, ctx->currentSsid.ssid, r->ssid.length) == 0 || r->ssid.ssid[0] == 0;
}

namespace {

} // namespace

// When it returns early during a scan, pending stays set, so StaLinkTick can carry the switch out
// once the scan is over.
void StaSwitchChannel(StaContext* ctx)
{
    // Not while a scan has the device on one of its channels.
    if (!ctx->channelSwitch.pending || ((ctx->flags & kFlagScan) && ctx->offChannel)) return;
    const uint8_t channel = ctx->channelSwitch.channel;
    ctx->currentChannel = channel;
    ctx->channelToUse = channel;
    // Region 0x40 numbers 4.9 GHz channels 7, 8 and 11 like 2.4 GHz ones:
    // the number alone does not tell the band, so the band in use holds.
    const bool ambiguous = ctx->regionInUse == 0x40 && (channel == 7 || channel == 8 || channel == 11);
    if (!ambiguous) ctx->band5 = channel > 14 ? 1 : 0;
    // No completion: the switch may share the command channel with a scan's
    // return, whose completion must stay its own.
    ctx->port.SetChannel(ctx->port.device, ctx, nullptr, channel, ctx->band5);
    ctx->channelSwitch.pending = 0;
    ctx->channelSwitch.count = 255;
    // StaIsCurrentBssMissing compares this frequency with the scan list. Left at the old value,
    // the access point found on its new channel would count as missing and start a roam.
    if (ctx->currentSlot) ctx->currentSlot->record->configuration.dsConfig = FrequencyFromChannel(channel, channel > 14);
    // Beacons missed around the switch must not count towards the limits in StaLinkTick.
    ctx->missedBeacons = 0;
    ctx->linkTicks = 0;
}

namespace {

void LinkLost(StaContext* ctx)
{
    // These tests come before StaDisconnect because that call rewrites connState. Where no link
    // stood, nothing is marked as lost.
    if (ctx->connState == kStateAssociated || ctx->connState == kStateAdhocJoined) {
        if (ctx->connState == kStateAdhocJoined) ctx->adhoc.rememberedChannel = ctx->currentChannel;
        StaResetLostApCounter(ctx);
        ctx->lostNetwork = 1;
        ctx->channelSwitch.pending = 0;
    }
    ctx->linkBusy = 0;
    StaDisconnect(ctx, true);
    ctx->missedBeacons = 0;
    ctx->linkTicks = 0;
    ctx->beaconsReceived = 0;
    ctx->probeCounter = 0;
}

} // namespace

bool SsidEquals(const NdisSsid& a, const NdisSsid& b)
{
    return a.length == b.length && a.length <= 32 && std::memcmp(a.ssid, b.ssid, a.length) == 0;
}
bool StaIsLinkUp(const StaContext* ctx) { return ctx->mediaConnected; }
// True in every state but the two idle ones, so also during an attempt. It has nothing to do with
// ctx->linkBusy, which measures traffic.
bool StaIsLinkBusy(const StaContext* ctx) { return ctx->connState != kStateIdle && ctx->connState != kStateAdhocIdle; }

// Claims bits unless a flag in mask is set. A mask of ~0u asks for no activity at all, as the
// periodic scans do; StaConnectRequest passes kFlagConnect and so goes ahead while a scan runs.
bool StaTryFlags(StaContext* ctx, uint32_t mask, uint32_t bits)
{
    if (ctx->flags & mask) return false;
    ctx->flags |= bits;
    return true;
}

// Answers 3 while another scan runs, otherwise what ScanStart says, where callers take 2 as
// started. It leaves ctx->flags alone: a caller that claimed kFlagScan must give it back if the
// scan does not start.
uint32_t ScanRequestSsid(StaContext* ctx, const NdisSsid* ssid)
{
    if (ctx->scanStep != kScanIdle) return 3;
    ScanRequest r{};
    std::memset(r.bssid, 0xFF, 6);
    // Until the regulatory scan told the country, the station only listens.
    r.passive = ctx->regScanDone ? 0 : 1;
    if (ssid) std::memcpy(r.ssid, ssid->ssid, ssid->length > 32 ? 32 : ssid->length);
    return ScanStart(ctx, &r);
}

uint32_t ScanRequestAll(StaContext* ctx) { return ScanRequestSsid(ctx, nullptr); }

uint32_t ScanRequestBssid(StaContext* ctx, const uint8_t bssid[6])
{
    if (ctx->scanStep != kScanIdle) return 3;
    ScanRequest r{};
    std::memcpy(r.bssid, bssid, 6);
    r.passive = ctx->regScanDone ? 0 : 1;
    return ScanStart(ctx, &r);
}

// Answers 0 for CCK and OFDM rates together, 2 for OFDM without CCK before it, 1 for CCK alone or
// nothing known, and 3 when 6, 9 or 54 comes first. The first OFDM rate ends the walk, so order
// counts: 0x82, 0x84, 0x8B, 0x96, 0x0C become 2, 4, 11, 22, 12 and give 0, while a table opening
// with 12 gives 2.
uint32_t StaClassifyRates(const BssEntry* e)
{
    if (!e) return 1;
    bool cck = false;
    for (int i = 0; i < 12; ++i) {
        uint8_t r = e->rates[i];
        // The top bit marks a basic rate and is stripped. 0x90 is kept whole because it is the
        // value 144 tested below; masked, it would become 16 and match nothing.
        if (r != 0x90) r &= 0x7F;
        if (r == 2 || r == 4 || r == 11 || r == 22) cck = true;
        if (r == 6 || r == 9 || r == 54) return 3;
        if (r == 12 || r == 18 || r == 24 || r == 36 || r == 48 || r == 72 || r == 96 || r == 108 || r == 144)
            return cck ? 0 : 2;
    }
    return 1;
}

// Answers an index into the scan list, or -1. The first pass honours the requested name, mode,
// security and band; the second runs when nothing was found and any name will do. On success
// requestedSsid may be filled in from the chosen record, so the call changes the context as well
// as answering.
int StaChooseBss(StaContext* ctx)
{
    int choice = -1;
    bool accepted = false;
    const bool named = ctx->requestedSsid.length != 0;
    for (uint32_t i = 0; i < ctx->list.count; ++i) {
        const NdisWlanBssid& r = ctx->list.records[i];
        if (named) {
            if (!SsidMatches(r, ctx->requestedSsid)) continue;
            // An all-zero desiredBssid means no preference. A wanted address counts only together
            // with a wanted name.
            if (!IsZero(ctx->desiredBssid) && !Same(r.macAddress, ctx->desiredBssid)) continue;
        }
        if (ctx->infrastructureMode != 2 && ctx->infrastructureMode != r.infrastructureMode) continue;
        const bool match = SecurityMatch(ctx, ctx->entries[i]);
        if (!accepted) {
            // While WPS runs, the first entry may be accepted without matching security. Every
            // later one has to match before it can replace it.
            if (!match && !ctx->wpsInProgress) continue;
            if (!BandFits(ctx, r)) continue;
            const uint8_t channel = ChannelFromFrequency(r.configuration.dsConfig);
            if (ctx->infrastructureMode == 0 && ctx->adhoc.channelSetting != ctx->channelToUse) {
                // An ad hoc network on another channel than the one asked for
                // is no choice, nor is anything accepted before it.
                if (ctx->channelToUse && ctx->channelToUse != channel) {
                    choice = -1;
                    continue;
                }
                if (ctx->wirelessMode != 255) {
                    const uint32_t rateClass = StaClassifyRates(&ctx->entries[i]);
                    // The rate class must equal the wireless mode, except that mode 0 also accepts
                    // class 1, a network with CCK rates alone.
                    if (rateClass != ctx->wirelessMode && !(ctx->wirelessMode == 0 && rateClass <= 1)) {
                        choice = -1;
                        continue;
                    }
                }
            }
            choice = static_cast<int>(i);
            ctx->channelToUse = channel;
            accepted = true;
            continue;
        }
        if (!match || !BandFits(ctx, r)) continue;
        // The strongest signal wins: -55 replaces -70. On a tie the earlier entry stays.
        if (choice < 0 || r.rssi > ctx->list.records[choice].rssi) choice = static_cast<int>(i);
    }
    if (choice >= 0) {
        // Without a name asked for, the network chosen gives it: the
        // association request must carry the SSID of the network it joins.
        if (!named) ctx->requestedSsid = ctx->list.records[choice].ssid;
        return choice;
    }
    // Reached with choice still -1. A request for "ANY" found no network of that literal name, so
    // the name is dropped and the strongest named network of the same mode and security is taken.
    // If there is none, requestedSsid stays empty.
    if (!IsAny(ctx->requestedSsid)) return -1;
    ctx->requestedSsid = NdisSsid{};
    for (uint32_t i = 0; i < ctx->list.count; ++i) {
        const NdisWlanBssid& r = ctx->list.records[i];
        if (r.infrastructureMode != ctx->infrastructureMode || r.ssid.length == 0) continue;
        if (!SecurityMatch(ctx, ctx->entries[i])) continue;
        if (choice < 0 || r.rssi > ctx->list.records[choice].rssi) choice = static_cast<int>(i);
    }
    if (choice >= 0) ctx->requestedSsid = ctx->list.records[choice].ssid;
    return choice;
}

// Looks for another access point with the current name and privacy. The strongest is returned if
// it is at least as strong as rssiCurrentAp, otherwise -1.
int StaFindRoamCandidate(StaContext* ctx)
{
    int candidate = -1;
    for (uint32_t i = 0; i < ctx->list.count; ++i) {
        const NdisWlanBssid& r = ctx->list.records[i];
        if (!SsidMatches(r, ctx->currentSsid) || r.infrastructureMode != 1 || Same(r.macAddress, ctx->currentBssid) ||
            r.privacy != ctx->privacyInUse)
            continue;
        if (candidate < 0) {
            // An rssi of -200 on the first match ends the whole search, even if stronger entries
            // follow.
            if (r.rssi == -200) return -1;
            candidate = static_cast<int>(i);
            // At 20 missed beacons the current access point has fallen silent, so the first match
            // is taken without comparing signals.
            if (ctx->missedBeacons == 20) return candidate;
        } else if (r.rssi > ctx->list.records[candidate].rssi) {
            candidate = static_cast<int>(i);
        }
    }
    if (candidate >= 0 && ctx->list.records[candidate].rssi >= ctx->rssiCurrentAp) return candidate;
    return -1;
}

// Runs in two halves: without results it starts a scan and answers 2, and StaOnScanComplete calls
// again with results. It answers 0 and does nothing while another kind of request is active.
uint32_t StaRoamEvaluate(StaContext* ctx, bool resultsReady)
{
    if (!(ctx->requestKind == kReqReconnect || (ctx->requestKind == kReqNone && !(ctx->flags & kFlagScan)))) return 0;
    ctx->requestKind = kReqReconnect;
    if (!resultsReady) {
        if (StaTryFlags(ctx, ~0u, kFlagScan)) ScanRequestSsid(ctx, &ctx->currentSsid);
        return 2;
    }
    const int candidate = StaFindRoamCandidate(ctx);
    if (candidate >= 0) return StaRoamTo(ctx, candidate);
    ctx->flags &= ~kFlagConnect;
    // The old link gets a second chance. The next tick makes the count 21, which passes the test
    // for exactly 20, so no second roam starts; without a beacon the count runs on to 40 and
    // LinkLost.
    ctx->missedBeacons = 20;
    ctx->connState = kStateAssociated;
    ctx->requestKind = kReqNone;
    return 3;
}

uint32_t StaRoamTo(StaContext* ctx, int index)
{
    ctx->roamRetries = 0;
    ctx->port.DrainAndKick(ctx->port.device);
    // Saved before the lines below overwrite the state, the requested name and the target, which
    // StaRoamRetry needs in order to return to the old network.
    StaSaveConnection(ctx);
    ctx->connState = kStateIdle;
    ctx->requestedSsid = ctx->currentSsid;
    std::memcpy(ctx->targetBssid, ctx->list.records[index].macAddress, 6);
    ctx->channelPrepared = 0;
    return AuthStart(ctx);
}

// Repeats authentication with the same target up to three times after the first try. If AuthStart
// does not answer 2, the remaining retries are skipped and the old connection is put back at once.
void StaRoamRetry(StaContext* ctx)
{
    if (ctx->roamRetries < 3) {
        ++ctx->roamRetries;
        ctx->connState = kStateIdle;
        ctx->channelPrepared = 0;
        if (AuthStart(ctx) == 2) return;
    }
    StaRestoreConnection(ctx);
    // Back to the old network's channel too: the attempts tuned the device away.
    ctx->channelToUse = ctx->currentChannel;
    ctx->port.SetChannel(ctx->port.device, ctx, nullptr, ctx->currentChannel, ctx->currentChannel > 14 ? 1 : 0);
    ctx->port.RequestKick(ctx->port.device);
    ctx->flags &= ~kFlagConnect;
    ctx->missedBeacons = 20;
    // Overrides the restored state. On a roam after lost beacons the saved state is
    // kStateBeaconsLost, in which StaLinkTick returns before counting, so the loss would not be
    // noticed.
    ctx->connState = kStateAssociated;
    ctx->requestKind = kReqNone;
}

// Name, mode, address and frequency must all agree, so an access point that shows up on another
// channel counts as missing. Having no current slot counts as missing too.
bool StaIsCurrentBssMissing(StaContext* ctx)
{
    if (!ctx->currentSlot) return true;
    const uint32_t freq = ctx->currentSlot->record->configuration.dsConfig;
    for (uint32_t i = 0; i < ctx->list.count; ++i) {
        const NdisWlanBssid& r = ctx->list.records[i];
        if (SsidMatches(r, ctx->currentSsid) && r.infrastructureMode == 1 && r.configuration.dsConfig == freq &&
            Same(r.macAddress, ctx->currentBssid))
            return false;
    }
    return true;
}

void StaSaveConnection(StaContext* ctx)
{
    auto& s = ctx->savedConnection;
    std::memcpy(s.bssid, ctx->currentBssid, 6);
    s.ssid = ctx->requestedSsid;
    s.slot = ctx->currentSlot ? *ctx->currentSlot : BssSlot{};
    if (ctx->currentSlot) {
        s.record = *ctx->currentSlot->record;
        s.entry = *ctx->currentSlot->entry;
        // The slot is pointed at the copies just made. Its original pointers lead to storage that
        // the next scan or attempt may change.
        s.slot.record = &s.record;
        s.slot.entry = &s.entry;
    }
    s.state = ctx->connState;
    std::memcpy(s.target, ctx->targetBssid, 6);
    s.aid = ctx->aid;
    s.channel = ctx->currentChannel;
    std::memcpy(s.rates, ctx->linkRates, 14);
    s.topRate = ctx->topRateIndex;
}

void StaRestoreConnection(StaContext* ctx)
{
    auto& s = ctx->savedConnection;
    BssMakeCurrent(ctx, &s.slot);
    // Written after BssMakeCurrent, so the saved values win over whatever that call set.
    std::memcpy(ctx->currentBssid, s.bssid, 6);
    ctx->requestedSsid = s.ssid;
    ctx->connState = s.state;
    std::memcpy(ctx->targetBssid, s.target, 6);
    ctx->aid = s.aid;
    ctx->currentChannel = s.channel;
    std::memcpy(ctx->linkRates, s.rates, 14);
    ctx->topRateIndex = s.topRate;
}

// Ends a link or an attempt in whatever state it is. Standing infrastructure links are closed with
// a deauthentication; unfinished stages fall back without one. Since kFlagConnect is cleared, a
// caller that goes on connecting must set it again.
void StaDisconnect(StaContext* ctx, bool indicate)
{
    ctx->flags &= ~kFlagConnect;
    if (ctx->port.Command) ctx->port.Command(ctx->port.device, 0x0116, 0);
    Cancel(ctx, StaTimerId::LinkTick);
    // Zero also stops a tick that is already on its way: StaLinkTick returns at once when it finds
    // it.
    ctx->linkTickMs = 0;
    MgmtCancelTimer(ctx);
    ctx->port.DrainAndKick(ctx->port.device);
    // The old state is kept because the switch changes connState, while the decision to indicate
    // depends on where the link stood before.
    const uint16_t s = ctx->connState;
    switch (s) {
    case kStateAssociated:
        StaSendDeauth(ctx, ctx->currentBssid, 8);
        ctx->connState = kStateIdle;
        break;
    case 1:
    case 2:
    case 3:
    case 5:
    case 7: ctx->connState = kStateIdle; break;
    case 9:
    case 11:
    case 13: ctx->connState = kStateAdhocIdle; break;
    case 10:
    case 12: ctx->connState = kStateAdhocStarted; break;
    default: break;
    }
    // A link that NDIS still believes up is always reported down, whatever
    // state the MLME had already fallen back to.
    const bool wasIdle = s == kStateIdle || s == kStateAdhocIdle;
    if (indicate && (!wasIdle || ctx->mediaConnected)) StaIndicateDisconnect(ctx);
}

// Called with connState already moved to the stage reached, which selects the branch. requestKind
// is cleared at the end because the associated branch reads it.
void StaLinkEstablished(StaContext* ctx)
{
    ctx->flags &= ~kFlagConnect;
    ctx->missedBeacons = 0;
    ctx->linkTicks = 0;
    ctx->beaconsReceived = 0;
    ctx->reconnectCount = 0;
    ctx->port.RequestKick(ctx->port.device);
    if (ctx->connState == kStateAssociated) {
        // Makes StaOnBeaconLink pass the DTIM period to the device on the next beacon.
        ctx->linkUpPending = 1;
        if (ctx->signalThreshold != kSignalOff) StaArmSignalMonitor(ctx);
        // A reconnection was started by the driver, so the link is reported without completing a
        // held request. Other kinds go through StaCompleteConnect, which completes one if there is
        // one.
        if (ctx->requestKind == kReqReconnect || ctx->requestKind == kReqMlmeReconnect) {
            StaIndicateConnect(ctx);
            ctx->port.RequestKick(ctx->port.device);
        } else {
            StaCompleteConnect(ctx);
        }
        ctx->channelToUse = ctx->currentChannel;
    } else if (ctx->connState == kStateAdhocJoining || ctx->connState == kStateAdhocStarted) {
        if (ctx->connState == kStateAdhocJoining) {
            MgmtCancelTimer(ctx);
            StaApplyCurrentBss(ctx);
        }
        if (ctx->currentChannel == 0) ctx->currentChannel = AdhocDefaultChannel(ctx);
        ctx->lostNetwork = 0;
        ctx->connState = kStateAdhocJoined;
        StaCompleteConnect(ctx);
    } else if (ctx->connState == kStateAdhocStarting) {
        // Our network is on the air, alone: the link is down until a peer
        // answers, and the request that started it is answered now.
        ctx->connState = kStateAdhocStarted;
        StaOsConnectFailed(ctx);
    } else if (ctx->connState == kStateAdhocRejoining) {
        MgmtCancelTimer(ctx);
        ctx->connState = kStateAdhocJoined;
    }
    ctx->requestKind = kReqNone;
}

// Handles a refusal or time-out by stage. Before association, a roam retries its target while
// other requests let StaConnectStep choose again; that function counts the attempts and so bounds
// the loop.
void StaOnMgmtFailure(StaContext* ctx, bool timedOut)
{
    switch (ctx->connState) {
    case kStateIdle: StaConnectStep(ctx, 0); break;
    case 1:
    case 2:
    case 3:
        // Recorded for an explicit failure in state 1 and not for a time-out.
        if (ctx->connState == 1 && !timedOut && (ctx->ccx.option == 3 || (ctx->ccx.option == 1 && ctx->ccx.on)))
            CcxRecordFailedAp(ctx, 1);
        if (ctx->requestKind == kReqReconnect) {
            StaRoamRetry(ctx);
            break;
        }
        ctx->connState = kStateIdle;
        StaConnectStep(ctx, 0);
        break;
    case 5:
    case 7:
        if (ctx->requestKind == kReqReconnect) {
            StaRoamRetry(ctx);
            break;
        }
        if (ctx->ccx.on && (ctx->ccx.option == 1 || ctx->ccx.option == 3)) CcxRecordFailedAp(ctx, 2);
        if (ctx->connState == kStateAssocSent) VendorHskRestorePower(ctx);
        // From these later stages the target is sent a deauthentication before another network is
        // tried; a failure in states 1 to 3 sends none.
        StaSendDeauth(ctx, ctx->targetBssid, 3);
        ctx->connState = kStateIdle;
        StaConnectStep(ctx, 0);
        break;
    // A failure here ends a standing link. It is reported down and the tick stopped, but no new
    // attempt is started from this place.
    case kStateAssociated:
        StaIndicateDisconnect(ctx);
        ctx->connState = kStateIdle;
        Cancel(ctx, StaTimerId::LinkTick);
        ctx->linkTickMs = 0;
        break;
    case kStateAdhocJoining:
        // Nobody of the network answered: we start it ourselves.
        ctx->flags &= ~kFlagConnect;
        StaStartOwnIbss(ctx);
        break;
    case kStateAdhocRejoining:
        StaIndicateDisconnect(ctx);
        ctx->flags &= ~kFlagConnect;
        ctx->connState = kStateAdhocStarted;
        AdhocRebeacon(ctx, nullptr);
        break;
    case kStateAdhocIdle:
    case kStateAdhocJoined:
    case kStateAdhocStarting:
    case kStateAdhocStarted:
        // The ad hoc link stands or waits on its own; a late management
        // time-out changes nothing of it.
        break;
    default:
        ctx->connState = kStateIdle;
        StaConnectStep(ctx, 0);
        break;
    }
}

// Answers 3 if an attempt is already under way, otherwise 2. With kReqMlmeReconnect ssid is not
// read and the earlier requestedSsid stays in force.
uint32_t StaConnectRequest(StaContext* ctx, const NdisSsid* ssid, uint32_t kind)
{
    if (!StaTryFlags(ctx, kFlagConnect, kFlagConnect)) return 3;
    if (kind != kReqMlmeReconnect) {
        ctx->requestedSsid = *ssid;
        if (ctx->requestedSsid.length > 32) ctx->requestedSsid.length = 32;
        // Asking again for the current name leaves the disconnect silent; a different name reports
        // the old link down.
        StaDisconnect(ctx, !SsidEquals(ctx->requestedSsid, ctx->currentSsid));
        // The disconnect ends any earlier attempt; this one runs on.
        ctx->flags |= kFlagConnect;
    }
    ctx->rescanDone = 0;
    ctx->connectAttempts = 0;
    ctx->requestKind = kind;
    // If a scan is already running, no second one is started: requestKind is set by now, so the
    // running scan's completion carries the attempt on.
    if (ctx->scanStep == kScanIdle) {
        ctx->rescanDone = ctx->ssidScanOnce != 0;
        if (StaTryFlags(ctx, kFlagScan, kFlagScan)) {
            ctx->ssidScanRunning = 1;
            ScanRequestSsid(ctx, &ctx->requestedSsid);
        }
    } else if (ctx->ssidScanOnce) {
        ctx->rescanDone = 1;
    }
    return 2;
}

// With start set, it resets the attempt and scans. Otherwise it works on the present list and
// tries one network per call. It answers 2 while something is pending and 3 after ConnectFailed
// has cleaned up.
uint32_t StaConnectStep(StaContext* ctx, uint8_t start)
{
    if (start) {
        ctx->connectAttempts = 0;
        ctx->rescanDone = ctx->ssidScanOnce != 0;
        if (ctx->scanStep == kScanIdle) ScanRequestSsid(ctx, &ctx->requestedSsid);
        return 2;
    }
    int choice = StaChooseBss(ctx);
    if (choice < 0) {
        // One more scan is made before giving up, and rescanDone keeps it to one. In ad hoc mode
        // with ssidScanOnce set it is left out and our own network is started straight away.
        if (!ctx->rescanDone && (ctx->ssidScanOnce == 0 || ctx->infrastructureMode != 0)) {
            ctx->rescanDone = 1;
            if (ScanRequestSsid(ctx, &ctx->requestedSsid) == 2) return 2;
        }
        if (ctx->infrastructureMode == 0) {
            ctx->ssidScanRunning = 0;
            // Nobody of that name around: our own network.
            const uint32_t r = StaStartOwnIbss(ctx);
            if (r != 0) return ConnectFailed(ctx);
            return 2;
        }
        return ConnectFailed(ctx);
    }
    ctx->ssidScanRunning = 0;
    // On an odd count, another access point of the current name and the same privacy is preferred
    // over the last target. Each record passed raises the count: from 1, a match at the first
    // record gives 2 and the try makes 3, while three records without a match give 4 and reach the
    // limit below.
    if (ctx->connectAttempts & 1) {
        const uint32_t privacy = ctx->list.records[choice].privacy;
        for (uint32_t i = 0; i < ctx->list.count; ++i) {
            ++ctx->connectAttempts;
            const NdisWlanBssid& r = ctx->list.records[i];
            if (r.infrastructureMode == 1 && SsidMatches(r, ctx->currentSsid) && !Same(r.macAddress, ctx->lastTarget) &&
                r.privacy == privacy) {
                choice = static_cast<int>(i);
                break;
            }
        }
    }
    if (ctx->connectAttempts >= 4) {
        EmptyList(ctx);
        // With SimpleConfig the search goes on with a fresh scan, for a
        // while; an attempt never answers "pending" with nothing under way.
        if (!ctx->simpleConfig || ctx->connectAttempts >= kSimpleConfigAttempts) return ConnectFailed(ctx);
        ++ctx->connectAttempts;
        if (ScanRequestSsid(ctx, &ctx->requestedSsid) == 2) return 2;
        return ConnectFailed(ctx);
    }
    ++ctx->connectAttempts;
    if (ctx->infrastructureMode == 0) {
        if (StaJoinIbssFromList(ctx, choice) == 2) return 2;
        return ConnectFailed(ctx);
    }
    std::memcpy(ctx->targetBssid, ctx->list.records[choice].macAddress, 6);
    std::memcpy(ctx->lastTarget, ctx->targetBssid, 6);
    // The wanted address holds for one try; after a failure, any access point of the name may be
    // chosen.
    std::memset(ctx->desiredBssid, 0, 6);
    ctx->channelPrepared = 0;
    if (AuthStart(ctx) == 2) return 2;
    return ConnectFailed(ctx);
}

// Settles what waited for the scan first, namely a held reset, the country scan and a list query,
// and then lets requestKind decide. Kinds without a case of their own are connection requests and
// go on to StaConnectStep.
void StaOnScanComplete(StaContext* ctx)
{
    // A beacon measurement's scan is the measurement's, not a connection's.
    if (ctx->rm.scanFlag) {
        RmOnScanComplete(ctx);
        Post(ctx, 6);
        return;
    }
    ctx->scanFresh = 1;
    // The results count as fresh for five seconds, until StaScanFreshExpired clears the mark.
    Arm(ctx, StaTimerId::ScanFresh, 5000);
    // A reset held for the scan is completed whatever started the scan: NDIS
    // must never wait for one that no later scan would end.
    if (ctx->resetPending) {
        ctx->resetPending = 0;
        if (ctx->port.CompleteDeferredReset) ctx->port.CompleteDeferredReset(ctx->port.device);
    }
    if (ctx->regScanRunning) {
        ctx->regScanRunning = 0;
        ctx->regScanDone = 1;
    }
    // A list query held while the scan ran is answered from its results.
    if (ctx->requestKind != kReqReconnect && ctx->requestKind != kReqAssocStands) StaCompleteHeldListQuery(ctx);
    switch (ctx->requestKind) {
    case kReqNone:
        // A scan nobody tied to a connection still serves the link: if the current access point is
        // not in its results, a roam is considered.
        if (ctx->connState == kStateAssociated && StaIsCurrentBssMissing(ctx)) StaRoamEvaluate(ctx, true);
        break;
    case kReqReconnect:
        ctx->flags &= ~kFlagConnect;
        StaRoamEvaluate(ctx, true);
        break;
    case kReqPeriodic: break;
    case kReqAssocStands:
        ctx->flags &= ~kFlagConnect;
        ctx->requestKind = kReqNone;
        ctx->connState = kStateAssociated;
        StaArmBeaconTimer(ctx);
        break;
    default: StaConnectStep(ctx, 0); break;
    }
    Post(ctx, 6);
}

void StaScanFreshExpired(StaContext* ctx) { ctx->scanFresh = 0; }

// An entry of rate class 1 starts at 3. Everything else, including no current slot, starts at 12.
uint32_t RateSetStartIndex(const StaContext* ctx)
{
    const BssEntry* e = ctx->currentSlot ? ctx->currentSlot->entry : nullptr;
    return e && StaClassifyRates(e) == 1 ? 3 : 12;
}

// In infrastructure mode the time is the beacon interval plus 50 ms, so 100 gives 150.
// StaOnBeaconLink arms it again on each beacon, which means that a tick firing there stands for a
// beacon that did not come. Outside that mode it is a plain 400 ms.
void StaArmBeaconTimer(StaContext* ctx)
{
    uint32_t ms = 400;
    if (ctx->infrastructureMode != 0) {
        const uint32_t interval = ctx->currentSlot ? ctx->currentSlot->entry->beaconInterval : 0;
        ms = (interval ? interval : 100) + 50;
    }
    ctx->linkTickMs = ms;
    Arm(ctx, StaTimerId::LinkTick, ms);
}

void StaStartLinkTick(StaContext* ctx)
{
    ctx->linkTickMs = 100;
    Arm(ctx, StaTimerId::LinkTick, 100);
}

namespace {

bool AdapterRemoved(const StaContext* ctx)
{
    return ctx->port.AdapterRemoved && ctx->port.AdapterRemoved(ctx->port.device);
}

} // namespace

// Watches the link when beacons stay away. The order matters: scans and a switched-off radio leave
// before anything is counted, and a pending channel switch leaves before a missed beacon is added.
void StaLinkTick(StaContext* ctx)
{
    // Zero means stopped. The test also keeps the divisions by the period below from dividing by
    // zero.
    if (!ctx->linkTickMs) return;
    if (AdapterRemoved(ctx)) {
        ctx->linkTickMs = 0;
        Cancel(ctx, StaTimerId::LinkTick);
        return;
    }
    // Armed before the work, so the early returns below leave the timer running. LinkLost cancels
    // it again through StaDisconnect.
    Arm(ctx, StaTimerId::LinkTick, ctx->linkTickMs); // periodic
    if (!ctx->radioOn || (ctx->flags & kFlagScan)) return;
    // International roaming: the country is learnt from a scan of every
    // channel before the station trusts its own plan.
    if (!ctx->regScanDone && StaTryFlags(ctx, ~0u, kFlagScan)) {
        StaLoadScanAllPlan(ctx);
        ctx->requestKind = kReqPeriodic;
        ctx->regScanRunning = 1;
        // If the scan does not start, its marks are taken back and the next tick tries again, as
        // regScanDone is still clear.
        if (ScanRequestAll(ctx) != 2) {
            ctx->regScanRunning = 0;
            ctx->flags &= ~kFlagScan;
        }
        return;
    }
    if (ctx->connState == kStateAdhocJoined) {
        ++ctx->missedBeacons;
        ++ctx->linkTicks;
        // The probes go out at 6, 8, 10 and so on. With a 400 ms tick, the limit of 50 is reached
        // after 20 seconds of silence.
        if (ctx->missedBeacons >= 5 && ctx->missedBeacons % 2 == 0 && ctx->currentSlot)
            StaSendProbeToBss(ctx, ctx->currentSlot->entry);
        if (ctx->missedBeacons >= 50) LinkLost(ctx);
        return;
    }
    if (ctx->connState != kStateAssociated) return;
    const uint32_t period = ctx->linkTickMs;
    // Busy means more than 25 units per millisecond in one direction. The division drops the
    // remainder, so a 150 ms tick needs 3900 units, where 3899 still gives 25.
    ctx->linkBusy = ctx->txActivity / period > 25 || ctx->rxActivity / period > 25;
    // On a quiet TKIP or AES link every fifth such tick sends a null frame. StaOnBeaconLink uses
    // the same counter with a limit of 10.
    if (!ctx->linkBusy && (ctx->encryptionStatus == kStatusTkip || ctx->encryptionStatus == kStatusAes) &&
        ++ctx->keepAlive >= 5) {
        StaSendNullFrame(ctx, 0);
        ctx->keepAlive = 0;
    }
    ctx->txActivity = ctx->rxActivity = 0;
    // A count of 255 means no countdown. From 3, two ticks lower it to 1 and the third makes the
    // switch.
    if (ctx->channelSwitch.pending && ctx->channelSwitch.count != 255) {
        if (ctx->channelSwitch.count <= 1) StaSwitchChannel(ctx);
        else --ctx->channelSwitch.count;
        return;
    }
    ++ctx->missedBeacons;
    ++ctx->linkTicks;
    if (!ctx->linkBusy && ctx->missedBeacons % 6 == 0) StaSendProbeToBss(ctx, nullptr);
    if (ctx->missedBeacons == 20) {
        // A dozing device hears no beacons: that silence is not a loss.
        if (ctx->port.DeviceAsleep && ctx->port.DeviceAsleep(ctx->port.device)) {
            ctx->missedBeacons = 0;
            return;
        }
        // The device was awake, so the silence is real. The keys are dropped and a scan for a new
        // access point begins; StaOnScanComplete continues from there.
        StaDropKeys(ctx);
        ctx->connState = kStateBeaconsLost;
        StaRoamEvaluate(ctx, false);
        return;
    }
    if (ctx->missedBeacons > 10 && ctx->missedBeacons % 2 == 0) {
        ctx->probeCounter = 0;
        if (ctx->currentSlot) StaSendProbeToBss(ctx, ctx->currentSlot->entry);
    }
    // With a 150 ms tick this is six seconds after the last beacon.
    if (ctx->missedBeacons >= 40) {
        LinkLost(ctx);
        return;
    }
    // Beacons do not reset this counter, so even a link that misses one now and then is probed
    // after 1200 counted ticks.
    if (++ctx->probeCounter >= 1200) {
        if (ctx->currentSlot) StaSendProbeToBss(ctx, ctx->currentSlot->entry);
        ctx->probeCounter = 0;
    }
}

void StaArmCoexScanTimer(StaContext* ctx, uint32_t ms)
{
    Cancel(ctx, StaTimerId::CoexScan);
    Arm(ctx, StaTimerId::CoexScan, ms);
}

// Starts a coexistence scan if nothing else is active. When it cannot, it tries again in four
// seconds.
void StaCoexScanTick(StaContext* ctx)
{
    if (AdapterRemoved(ctx)) return;
    if (ctx->radioOn && ctx->scanStep == kScanIdle) {
        if (StaTryFlags(ctx, ~0u, kFlagScan)) {
            ctx->requestKind = kReqPeriodic;
            ctx->coexScan = 1;
            if (ScanRequestAll(ctx) == 2) return; // the access point's answer arms the next one
            ctx->coexScan = 0;
            ctx->flags &= ~kFlagScan;
        }
    } else if ((ctx->flags & kFlagScan) && ctx->requestKind == kReqPeriodic) {
        // With the kind cleared, StaOnScanComplete treats the running scan as a plain one and
        // checks whether the current access point is missing.
        ctx->requestKind = kReqNone;
    }
    Arm(ctx, StaTimerId::CoexScan, 4000);
}

// True tells the caller that the reset is held: resetPending makes StaOnScanComplete finish it.
bool StaDeferResetWhileScanning(StaContext* ctx)
{
    if (!(ctx->flags & kFlagScan) && ctx->scanStep == kScanIdle) return false;
    ctx->resetPending = 1;
    return true;
}

// Changes the state and, where a peer knows us, sends a deauthentication. Timers, flags and the
// media state stay as they are, unlike in StaDisconnect.
void StaLeaveNetwork(StaContext* ctx)
{
    if (ctx->connState == kStateAuthenticated || ctx->connState == kStateAssociated)
        StaSendDeauth(ctx, ctx->currentBssid, 3);
    ctx->connState = kStateIdle;
}

void StaClearConnectionState(StaContext* ctx)
{
    ctx->connState = kStateIdle;
    ctx->flags = 0;
}

// Reports the link down and forgets the PMKIDs. It does not touch connState or the timers, so
// callers set those themselves.
void StaIndicateDisconnect(StaContext* ctx)
{
    ctx->channelToUse = 0;
    ctx->wirelessModeInUse = 255;
    Media(ctx, false);
    std::memset(ctx->pmkids, 0, sizeof ctx->pmkids);
    ctx->pmkidCount = 0;
    ctx->pmkidLength = 0;
    std::memset(ctx->droppedPmkids, 0, sizeof ctx->droppedPmkids);
    ctx->droppedPmkidIndex = 0;
    ctx->linkBusy = 0;
    Post(ctx, 5);
}

// Answers the held request and reports the link down without the failure event that
// StaConnectFailed adds. StaLinkEstablished also uses it when our own ad hoc network starts
// without a peer.
void StaOsConnectFailed(StaContext* ctx)
{
    ctx->channelToUse = 0;
    CompleteHeldSet(ctx);
    Media(ctx, false);
    if (ctx->port.UtilityAttached && ctx->port.UtilityAttached(ctx->port.device)) {
        ctx->linkBusy = 0;
        Post(ctx, 5);
    }
}

void StaConnectFailed(StaContext* ctx)
{
    ctx->channelToUse = 0;
    CompleteHeldSet(ctx);
    Media(ctx, false);
    if (ctx->port.UtilityAttached && ctx->port.UtilityAttached(ctx->port.device)) {
        Post(ctx, ctx->infrastructureMode == 0 ? 4 : 0);
        ctx->linkBusy = 0;
        Post(ctx, 5);
    }
}

void StaReportLinkUp(StaContext* ctx)
{
    if (ctx->connState == kStateAssociated) {
        Post(ctx, 1);
        if (ctx->wirelessMode == 255 && ctx->currentSlot)
            ctx->wirelessModeInUse = StaClassifyRates(ctx->currentSlot->entry);
    } else if (ctx->connState == kStateAdhocJoined) {
        Post(ctx, 3);
    }
}

// The held request is completed before the link is reported up. StaIndicateConnect reports the
// link first and completes nothing.
void StaCompleteConnect(StaContext* ctx)
{
    StaReportLinkUp(ctx);
    CompleteHeldSet(ctx);
    Media(ctx, true);
}

void StaIndicateConnect(StaContext* ctx)
{
    Media(ctx, true);
    StaReportLinkUp(ctx);
}

// Takes beacons and probe responses of the current access point while associated. During a scan it
// only clears the missed count, so measurements and timer wait for the device to be back.
void StaOnBeaconLink(StaContext* ctx, const uint8_t* f, size_t len, BssSlot* slot)
{
    if (!slot || !slot->record || !slot->entry || ctx->connState != kStateAssociated || !BssIsCurrent(ctx, slot)) return;
    if (!(ctx->flags & kFlagScan)) StaSmPowerSaveStep(ctx, 3);
    ++ctx->beaconsReceived;
    ctx->missedBeacons = 0;
    if (ctx->flags & kFlagScan) return;
    const uint32_t interval = slot->entry->beaconInterval ? slot->entry->beaconInterval : 100;
    ctx->linkBusy = ctx->txActivity / interval > 25 || ctx->rxActivity / interval > 25;
    if (!ctx->linkBusy && ctx->encryptionStatus >= kStatusTkip && ctx->encryptionStatus != kStatusUnknown &&
        ++ctx->keepAlive >= 10) {
        StaSendNullFrame(ctx, 0);
        ctx->keepAlive = 0;
    }
    // The traffic of the last beacon interval shows on the LEDs.
    const uint32_t traffic = ctx->txActivity + ctx->rxActivity;
    const uint8_t busyLed = traffic <= 200000 ? kLedTx : kLedTxHigh;
    // No traffic shows the plain link state, up to 200000 the normal LED, and more the busy one.
    LedSetState(ctx, traffic == 0 ? LedStateForLink(ctx) : busyLed);
    ctx->txActivity = ctx->rxActivity = 0;
    StaArmBeaconTimer(ctx);
    // The first beacon after link-up gives the device the network's timing.
    if (ctx->linkUpPending) {
        // Cleared even if the port lacks the hook, so this runs once per link. The period is
        // capped at 9.
        ctx->linkUpPending = 0;
        if (ctx->port.SetDtimPeriod && len > kRecBody)
            ctx->port.SetDtimPeriod(ctx->port.device, slot->entry->dtimPeriod > 9 ? 9 : slot->entry->dtimPeriod,
                                    f + kRecBody, len - kRecBody);
    }
    StaTrackErpProtection(ctx, slot);
    StaTrackShortSlot(ctx, slot->entry);
    // A probe response carries no TIM: only beacons time the power save.
    const bool beacon = (f[2] & 0xF0) == 0x80;
    // f[2] is the first frame-control byte behind the 2-byte length word: 0x80 is a beacon, 0x50 a
    // probe response.
    if (beacon && ctx->infrastructureMode == 1 && ctx->port.PowerSaveParams)
        ctx->port.PowerSaveParams(ctx->port.device, slot->entry->timFlag, interval, slot->entry->dtimCount,
                                  slot->entry->dtimPeriod);
}

// Hands the device its rates for an associated or ad hoc link and does nothing in other states or
// without a current entry. The MCS set stays all zero unless HT is enabled, in use and allowed by
// the ad hoc mode.
void RateSetApply(StaContext* ctx)
{
    const bool adhoc = ctx->connState == kStateAdhocJoined || ctx->connState == kStateAdhocStarted ||
                       ctx->connState == kStateAdhocJoining || ctx->connState == kStateAdhocRejoining;
    if ((ctx->connState != kStateAssociated && !adhoc) || !ctx->port.ApplyRates || !ctx->currentSlot ||
        !ctx->currentSlot->entry)
        return;
    uint8_t rates[14];
    std::memcpy(rates, ctx->linkRates, sizeof rates);
    // The trimming works on the copy, so ctx->linkRates keeps the full set for when the fixed rate
    // is lifted.
    if (ctx->fixedRate && !ctx->fixedRateHt) RateSetTrimToFixedRate(ctx, rates);
    uint8_t mcs[16] = {};
    const bool adhocHt = !adhoc || ctx->adhoc.wirelessMode == 4 || ctx->adhoc.wirelessMode == 255;
    if (ctx->htEnabled && ctx->htInUse && adhocHt) {
        if (ctx->fixedRate && ctx->fixedRateHt) {
            // One bit per MCS: 13 sets bit 5 of byte 1, which is 0x20. Values from 128 up would
            // fall outside the 16 bytes and leave the set empty.
            if (ctx->fixedMcs < 128) mcs[ctx->fixedMcs / 8] = static_cast<uint8_t>(1u << (ctx->fixedMcs % 8));
        } else {
            std::memcpy(mcs, ctx->hwMcs, sizeof mcs);
        }
    }
    ctx->port.ApplyRates(ctx->port.device, rates, mcs, RateSetStartIndex(ctx),
                         RateStatsBase(ctx, ctx->currentSlot->entry));
}

// Records the channel and marks it pending for ad hoc use; the device is not tuned here, unlike in
// StaSwitchChannel.
void StaSetChannel(StaContext* ctx, uint8_t channel)
{
    ctx->currentChannel = channel;
    ctx->channelToUse = channel;
    ctx->adhocChannel = channel;
    ctx->adhocChannelPending = 1;
}
uint8_t StaGetChannel(const StaContext* ctx) { return ctx->currentChannel; }
uint32_t StaGetChannelRange(const StaContext* ctx) { return ctx->channelRange; }

uint32_t StaPowerSaveResetCounters(StaContext* ctx)
{
    ctx->missedBeacons = 0;
    ctx->beaconsReceived = 0;
    ctx->linkTicks = 0;
    return ctx->connState == kStateAssociated ? 1 : 2;
}

bool StaCanEnterPowerSave(const StaContext* ctx) { return ctx->flags == 0 && ctx->infrastructureMode == 1; }

bool StaIsSsidUsable(const NdisSsid& ssid)
{
    if (ssid.length == 0) return true;
    const uint8_t first = ssid.ssid[0];
    // A space may start a name; control bytes and the two filler bytes may not.
    return first >= 0x20 && first != 0xA0 && first != 0xFF;
}

// ssidScanOnce serves as the delay in milliseconds here, while the connect steps use it as a
// switch. deferredSsid and deferredOid must be filled in before the timer fires.
void StaArmDeferredConnect(StaContext* ctx)
{
    Cancel(ctx, StaTimerId::DeferredConnect);
    Arm(ctx, StaTimerId::DeferredConnect, ctx->ssidScanOnce);
}

void StaDeferredConnectTick(StaContext* ctx)
{
    // Answered already: nothing is held for this attempt.
    StaConnectRequest(ctx, &ctx->deferredSsid, ctx->deferredOid);
}

// Breaks off a running scan first and then acts on the mode being left. Moving between 0 and 1
// tears the link down.
uint32_t StaSetInfrastructureMode(StaContext* ctx, uint32_t mode)
{
    if (mode > 2) return kStaInvalidData;
    if (ctx->scanStep != kScanIdle) {
        const bool joined = ctx->connState == kStateAssociated || ctx->connState == kStateAdhocJoined ||
                            ctx->connState == kStateAdhocStarted;
        static const uint8_t kZero[6] = {};
        // The scan may have changed the address filter, so the joined network's BSSID goes back
        // in, or zeros if there is none.
        ctx->port.SetBssid(ctx->port.device, ctx, nullptr, joined ? ctx->currentBssid : kZero,
                           ctx->infrastructureMode == 0 ? 1 : 0);
        ctx->port.RequestKick(ctx->port.device);
        Cancel(ctx, StaTimerId::ScanDwell);
        Cancel(ctx, StaTimerId::ProbeRepeat);
        ctx->scanStep = kScanIdle;
        ctx->flags = 0;
        ctx->requestKind = kReqNone;
    }
    switch (ctx->infrastructureMode) {
    case 0:
        if (mode == 1) {
            ctx->infrastructureMode = 1;
            StaDisconnect(ctx, ctx->mediaConnected);
            // Set after StaDisconnect, which leaves an ad hoc link in an ad hoc state that does
            // not belong to the new mode.
            ctx->connState = kStateIdle;
            if (ctx->port.Command) ctx->port.Command(ctx->port.device, 0x010E, 0);
        } else {
            ctx->connState = kStateAdhocIdle;
        }
        break;
    case 1:
        if (mode == 0) {
            MgmtCancelTimer(ctx);
            StaDisconnect(ctx, ctx->mediaConnected);
            ctx->infrastructureMode = 0;
            ctx->connState = kStateAdhocIdle;
        } else if (ctx->connState != kStateAssociated) {
            // An association that stands is kept: setting the mode it already
            // has must not leave a connected link in the idle state.
            MgmtCancelTimer(ctx);
            ctx->connState = kStateIdle;
        }
        break;
    default:
        ctx->infrastructureMode = mode;
        ctx->connState = mode == 0 ? kStateAdhocIdle : kStateIdle;
        break;
    }
    return kStaSuccess;
}

uint32_t StaSetAuthMode(StaContext* ctx, uint32_t mode)
{
    if (ctx->authMode != mode) ctx->authMode = mode;
    return kStaSuccess;
}

// True during a scan, or once the channel is prepared for a network whose entry has htKind 0. The
// first test relies on the scan steps being numbered in order from kScanBegin to kScanFinish.
bool StaForce20MHz(const StaContext* ctx)
{
    if (ctx->scanStep >= kScanBegin && ctx->scanStep <= kScanFinish) return true;
    return ctx->channelPrepared && ctx->currentSlot && ctx->currentSlot->entry && ctx->currentSlot->entry->htKind == 0;
}

void StaDeauthIfConnected(StaContext* ctx)
{
    if (ctx->connState == kStateAssociated) StaDeauthAndDropKeys(ctx, 3);
}

} // namespace sta
