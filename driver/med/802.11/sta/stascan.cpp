/*
 * Runs a channel scan as a step machine whose whole position is kept in the context. ScanStart
 * clears the old results, stores the first step and enters the foreground or the background
 * machine by association state. Each step stores its successor before it hands the device a
 * completion or arms a timer, because either one re-enters the machine and scanStep alone tells it
 * where to go on. While associated, the background machine returns to the current BSSID between
 * two scanned channels. StaOnTimer brings timer expiries back to the scan and to the other station
 * modules.
 */
#include "stascan.h"
#include "staccx.h"
#include "stavendor.h"
#include "stawmm.h"

#include <cstring>

#include "stabss.h"
#include "staled.h"
#include "stainfo.h"
#include "staradio.h"
#include "stamlme.h"
#include "stamac.h"
#include "staregion.h"

namespace sta {
namespace {

constexpr uint8_t kRates24[4] = {0x82, 0x84, 0x8B, 0x96};
constexpr uint8_t kExtRates24[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr uint8_t kRates5[8] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};

// Ad hoc states do not count here, so a station in an ad hoc network scans with the foreground
// machine and does not go home between channels.
bool Associated(const StaContext* ctx) { return ctx->connState == kStateAssociated; }

// The coexistence scan walks its own list; the scan's list stays as it is.
const ChannelList& ActiveList(const StaContext* ctx) { return ctx->coexScan ? ctx->coexChannels : ctx->channelList; }

uint8_t AntennaMask(const StaContext* ctx, uint8_t band)
{
    // Without the port's callback the mask is 1, so ScanNextChannel skips no channel for want of
    // an antenna.
    return ctx->port.AntennaMask ? ctx->port.AntennaMask(ctx->port.device, band) : 1;
}

void SetScanChannel(StaContext* ctx, StaCompletion done)
{
    // Channel 0 never reaches the device; the machine moves on as if it had.
    if (ctx->scanChannel == 0) {
        // The completion runs inside this call, so the next scanStep must already be stored;
        // FirstChannel and NextOrFinish both do that first.
        done(ctx);
        return;
    }
    ctx->port.SetChannel(ctx->port.device, ctx, done, ctx->scanChannel, ctx->scanBand);
}

} // namespace

void ScanForegroundDwellExpired(StaContext* ctx)
{
    // Cleared before the step, since the step may start a new dwell and set it again. While it is
    // 0, ScanProbeRepeat sends nothing.
    ctx->dwellRunning = 0;
    ScanForegroundStep(ctx);
}

void ScanBackgroundDwellExpired(StaContext* ctx)
{
    ctx->dwellRunning = 0;
    ScanBackgroundStep(ctx);
}

uint32_t ScanStartDwell(StaContext* ctx, StaCompletion dwellExpired)
{
    // The expired timer brings back only its id, so the machine to resume is remembered here for
    // StaOnTimer.
    const bool background = dwellExpired == ScanBackgroundDwellExpired;
    // A passive scan, or a channel without kProbeAllowed, sends nothing and only listens.
    if (ctx->activeScan && ctx->scanProbeAllowed) {
        ScanSendProbe(ctx);
        ScanSendProbe(ctx);
    }
    ctx->dwellIsBackground = background;
    ctx->port.CancelTimer(ctx->port.device, ctx, StaTimerId::ProbeRepeat);
    // The repeat falls in the middle of an active dwell: at 25 of 50 ms when associated, at 50 of
    // 100 ms otherwise.
    ctx->port.ArmTimer(ctx->port.device, ctx, StaTimerId::ProbeRepeat, Associated(ctx) ? 25 : 50);
    // A passive dwell gets 150 ms because it has to wait for a beacon instead of drawing an
    // answer. The associated station takes the shorter active dwell to be back on its own channel
    // sooner.
    ctx->dwellMs = ctx->activeScan ? (Associated(ctx) ? 50 : 100) : 150;
    ctx->port.ArmTimer(ctx->port.device, ctx, StaTimerId::ScanDwell, ctx->dwellMs);
    ctx->dwellRunning = 1;
    return 2;
}

void ScanSetChannelHint(StaContext* ctx, const BssidList* list)
{
    // A null or empty list leaves the earlier hint in place; VendorHskSendMsg1 puts the value into
    // its message.
    if (list && list->count) ctx->channelHint = 11;
}

namespace {

void Begin(StaContext* ctx, StaCompletion machine)
{
    ctx->port.DrainAndKick(ctx->port.device);
    // Stored before Send0107, whose completion re-enters the machine and must find the next step.
    ctx->scanStep = kScanFirstChannel;
    LedSetState(ctx, kLedScan);
    ctx->offChannel = 1;
    // NextOrFinish and Finish put band5 back from this copy.
    ctx->band5Saved = ctx->band5;
    ctx->port.Send0107(ctx->port.device, ctx, machine);
}

void FirstChannel(StaContext* ctx, StaCompletion machine)
{
    // ScanNextChannel adds one in 16 bits, so 0xFFFF becomes 0 and the walk begins with the first
    // entry.
    ctx->scanIndex = 0xFFFF;
    ScanNextChannel(ctx);
    ctx->scanStep = kScanChannelSet;
    SetScanChannel(ctx, machine);
}

// Back on the network's channel: an announced switch that came due while
// the scan was away is made now.
void SwitchIfDue(StaContext* ctx)
{
    if (ctx->channelSwitch.pending && ctx->channelSwitch.count <= 1) StaSwitchChannel(ctx);
}

void NextOrFinish(StaContext* ctx, StaCompletion machine)
{
    ScanNextChannel(ctx);
    // FirstChannel started the walk from the front, so index 0 coming up here means that the list
    // has run out.
    if (ctx->scanIndex != 0) {
        ctx->scanStep = kScanChannelSet;
        SetScanChannel(ctx, machine);
        return;
    }
    ctx->scanStep = kScanFinish;
    // With no network joined or started, the BSSID handed to the device stays all zeros.
    uint8_t bssid[6] = {};
    const uint16_t s = ctx->connState;
    if (s == kStateAssociated || s == kStateAdhocJoined || s == kStateAdhocStarted)
        std::memcpy(bssid, ctx->currentBssid, 6);
    // The band and the off-channel mark are put back before SetBssid, since its completion leads
    // on to kScanFinish.
    ctx->band5 = ctx->band5Saved;
    ctx->offChannel = 0;
    ctx->port.SetBssid(ctx->port.device, ctx, machine, bssid, ctx->infrastructureMode == 0 ? 1 : 0);
    SwitchIfDue(ctx);
    LedShowLinkState(ctx);
}

void Finish(StaContext* ctx)
{
    // The station's own ad hoc network is seen to before the list is snapshotted below.
    if (ctx->connState == kStateAdhocJoined || ctx->connState == kStateAdhocStarted) BssAddCurrentIfMissing(ctx);
    ctx->band5 = ctx->band5Saved;
    ctx->channelToUse = ctx->currentChannel;
    StaSnapshotBssList(ctx);
    // The flag and the step are reset before the callers report completion, so StaOnScanComplete
    // and the port's callback find the scan idle.
    ctx->flags &= ~kFlagScan;
    ctx->scanStep = kScanIdle;
    ctx->port.RequestKick(ctx->port.device);
}

// After every step: a radio switched off ends the scan at once.
void CheckRadio(StaContext* ctx)
{
    if (!ctx->radioOn && ctx->flags != 0 && ctx->scanStep != kScanIdle) {
        // ScanAbort leaves the step at kScanFinish, not idle; with the flags zeroed first, a
        // further pass through this check does not abort a second time.
        ctx->flags = 0;
        ScanAbort(ctx);
    }
}

} // namespace

uint32_t ScanStart(StaContext* ctx, const ScanRequest* req)
{
    ctx->activeScan = req->passive == 0;
    for (auto& v : ctx->vendorSlots) v = VendorSlot{};
    // This has to come before the list and the slots are wiped below. BssAddCurrentEntry puts the
    // current network into the emptied list afterwards.
    if (Associated(ctx) && ctx->currentSlot) BssSaveCurrentEntry(ctx);
    else ctx->savedValid = false;
    ctx->list.count = 0;
    ctx->slotCount = 0;
    std::memset(ctx->list.records, 0, sizeof ctx->list.records);
    for (auto& s : ctx->slots) s.record = nullptr, s.entry = nullptr;
    std::memcpy(ctx->scanTargetBssid, req->bssid, 6);
    std::memcpy(ctx->scanTargetSsid, req->ssid, 32);
    // ScanSendProbe uses this address both as receiver and as BSSID, so a broadcast value asks
    // every network and a specific one asks a single access point.
    std::memcpy(ctx->scanDest, req->bssid, 6);
    std::memset(ctx->scanSsid, 0, sizeof ctx->scanSsid);
    std::memcpy(ctx->scanSsid, req->ssid, 32);
    ChannelMaskBuild(ctx->channelList, &ctx->channelMask);
    // The step must be set before the machine is entered, because an idle step makes it return
    // without doing anything.
    ctx->scanStep = kScanBegin;
    ctx->flags |= kFlagScan;
    if (Associated(ctx)) {
        BssAddCurrentEntry(ctx);
        ScanBackgroundStep(ctx);
    } else {
        ScanForegroundStep(ctx);
    }
    return 2;
}

void ScanNextChannel(StaContext* ctx)
{
    const ChannelList& list = ActiveList(ctx);
    for (;;) {
        ctx->scanIndex = static_cast<uint16_t>(ctx->scanIndex + 1);
        if (ctx->scanIndex >= kChannelListSize) {
            // The wrap ends the search without testing entry 0, so the loop stops even when no
            // entry is usable. The entry is still loaded below, and NextOrFinish reads index 0 as
            // the end.
            ctx->scanIndex = 0;
            break;
        }
        const ChannelListEntry& e = list[ctx->scanIndex];
        if (e.channel == 0) continue;
        // The antenna test covers channels up to 196; a higher number is taken without asking the
        // port.
        if (e.channel <= 196 && !AntennaMask(ctx, BssChannelBand(e.flags & kBandMask, e.channel))) continue;
        break;
    }
    const ChannelListEntry& e = list[ctx->scanIndex];
    ctx->scanChannel = e.channel;
    ctx->scanBand = e.flags & kBandMask;
    ctx->scanProbeAllowed = (e.flags & kProbeAllowed) ? 1 : 0;
}

void ScanForegroundStep(StaContext* ctx)
{
    switch (ctx->scanStep) {
    case kScanBegin: Begin(ctx, ScanForegroundStep); break;
    case kScanFirstChannel: FirstChannel(ctx, ScanForegroundStep); break;
    case kScanChannelSet:
        // Foreground goes straight from one dwell to the next channel, with no visit home in
        // between.
        ctx->scanStep = kScanNext;
        ScanStartDwell(ctx, ScanForegroundDwellExpired);
        break;
    case kScanNext: NextOrFinish(ctx, ScanForegroundStep); break;
    case kScanFinish:
        Finish(ctx);
        ctx->countrySeen = 1;
        StaOnScanComplete(ctx);
        if (ctx->port.OnScanComplete) ctx->port.OnScanComplete(ctx);
        // Of the two machines only this one updates the hint, and it does so after both completion
        // calls.
        ScanSetChannelHint(ctx, &ctx->list);
        return;
    default: return;
    }
    CheckRadio(ctx);
}

// While associated, one channel takes the steps 3, 4, 5, 6, 7 and back to 3: dwell, go home, dwell
// at home, leave again, next channel. The home visits let traffic on the network's channel
// continue during a long scan.
void ScanBackgroundStep(StaContext* ctx)
{
    switch (ctx->scanStep) {
    case kScanBegin: Begin(ctx, ScanBackgroundStep); break;
    case kScanFirstChannel: FirstChannel(ctx, ScanBackgroundStep); break;
    case kScanChannelSet:
        // The state is asked anew for each channel: once the association is lost there is no home
        // to visit, and the machine goes directly to the next channel.
        ctx->scanStep = Associated(ctx) ? kScanGoHome : kScanNext;
        ScanStartDwell(ctx, ScanBackgroundDwellExpired);
        break;
    case kScanGoHome:
        ctx->scanStep = kScanHomeDwell;
        ctx->band5 = ctx->band5Saved;
        ctx->offChannel = 0;
        ctx->port.SetBssid(ctx->port.device, ctx, ScanBackgroundStep, ctx->currentBssid, 0);
        SwitchIfDue(ctx);
        ctx->port.RequestKick(ctx->port.device);
        break;
    case kScanHomeDwell:
        ctx->scanStep = kScanLeaveAgain;
        // This timer is armed without ScanStartDwell, so the machine to resume has to be marked
        // here as well.
        ctx->dwellIsBackground = true;
        ctx->port.ArmTimer(ctx->port.device, ctx, StaTimerId::ScanDwell, 50);
        ctx->dwellRunning = 1;
        break;
    case kScanLeaveAgain:
        ctx->port.DrainAndKick(ctx->port.device);
        if (ctx->port.IsKicking(ctx->port.device)) {
            // Still sending on the home channel: look again in a moment.
            ctx->port.ArmTimer(ctx->port.device, ctx, StaTimerId::ScanDwell, 1);
            // The step stays at kScanLeaveAgain, so the 1 ms expiry repeats this same test until
            // the sending has ended.
            ctx->dwellRunning = 1;
            break;
        }
        ctx->scanStep = kScanNext;
        ctx->offChannel = 1;
        // Saved again on every departure, because a channel switch made at home may have changed
        // the band since the scan began.
        ctx->band5Saved = ctx->band5;
        ctx->port.Send0107(ctx->port.device, ctx, ScanBackgroundStep);
        break;
    case kScanNext: NextOrFinish(ctx, ScanBackgroundStep); break;
    case kScanFinish:
        Finish(ctx);
        StaOnScanComplete(ctx);
        if (ctx->port.OnScanComplete) ctx->port.OnScanComplete(ctx);
        if (ctx->coexScan) {
            // The access point learns whether a network that forbids 40 MHz
            // was heard and whether this station offered 40 MHz itself.
            ctx->coexScan = 0;
            // When both were true the flags are 2 | 4 = 6, when neither was, 0. Without a
            // connection no report goes out, but intolerantSeen is still cleared so that the next
            // coexistence scan starts afresh.
            if (ctx->mediaConnected) {
                HtSendCoexAction(ctx, static_cast<uint8_t>((ctx->intolerantSeen ? 2 : 0) | (ctx->fortyUsed ? 4 : 0)));
                ctx->coexReportDue = 1;
            }
            ctx->intolerantSeen = 0;
        }
        return;
    default: return;
    }
    CheckRadio(ctx);
}

void ScanAbort(StaContext* ctx)
{
    // The scan is not idle yet: the SetBssid completion below runs the closing step, which reports
    // completion. Both timers are cancelled so that a leftover expiry does not step the machine in
    // the meantime.
    ctx->scanStep = kScanFinish;
    ctx->port.CancelTimer(ctx->port.device, ctx, StaTimerId::ScanDwell);
    ctx->port.CancelTimer(ctx->port.device, ctx, StaTimerId::ProbeRepeat);
    ctx->dwellRunning = 0;
    ctx->offChannel = 0;
    if (ctx->mediaConnected) LedShowLinkState(ctx);
    // The background machine does the closing step whichever machine was running.
    ctx->port.SetBssid(ctx->port.device, ctx, ScanBackgroundStep, ctx->currentBssid, 0);
}

namespace {
// Channels above 14 get one element of 8 rates. Lower ones get 4, and 8 more in element 50 unless
// infrastructureMode is 0 and bOnly is set. The longest result is 2 + 4 + 2 + 8 = 16 bytes, inside
// the 20 that both callers reserve.
uint8_t* WriteProbeRates(const StaContext* ctx, uint8_t* p, uint8_t channel)
{
    if (channel > 14) return IeWriteElement(p, 1, sizeof kRates5, kRates5);
    p = IeWriteElement(p, 1, sizeof kRates24, kRates24);
    if (ctx->infrastructureMode != 0 || !ctx->bOnly) p = IeWriteElement(p, 50, sizeof kExtRates24, kExtRates24);
    return p;
}

bool SendBuilt(StaContext* ctx, uint8_t* f, uint8_t* end)
{
    const size_t body = static_cast<size_t>(end - f) - kDevHeader;
    // The first two bytes hold the length after the device header, low byte first: a body of 300
    // bytes gives 0x2C, 0x01. The send call gets the full length, header included.
    f[0] = static_cast<uint8_t>(body);
    f[1] = static_cast<uint8_t>(body >> 8);
    return ctx->port.SendMgmtFrame(ctx->port.device, f, static_cast<size_t>(end - f));
}
} // namespace

void StaSendProbeToBss(StaContext* ctx, const BssEntry* network)
{
    if (!ctx->radioOn) return;
    static constexpr uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t f[kDevHeader + 2 + 32 + 2 + 8 + 2 + 8];
    // Without a network the frame goes to broadcast, while the BSSID field still carries the
    // current BSSID.
    const uint8_t* to = network ? network->bssid : kAll;
    MacBuildMgmtHeader(ctx, f, 4, to, ctx->currentBssid);
    uint8_t* p = f + kDevHeader;
    // Capped at 32, the room the frame buffer has for the SSID.
    const uint8_t n = static_cast<uint8_t>(ctx->currentSsid.length > 32 ? 32 : ctx->currentSsid.length);
    p = IeWriteElement(p, 0, n, ctx->currentSsid.ssid);
    p = WriteProbeRates(ctx, p, ctx->channelToUse);
    SendBuilt(ctx, f, p);
}

uint32_t ScanSendProbe(StaContext* ctx)
{
    if (!ctx->radioOn) return 3;
    uint8_t f[kDevHeader + 2 + 32 + 2 + 8 + 2 + 8 + 2 + 255];
    MacBuildMgmtHeader(ctx, f, 4, ctx->scanDest, ctx->scanDest);
    uint8_t* p = f + kDevHeader;
    // An SSID may fill all 32 bytes without a terminator, hence the bounded count. An all-zero
    // SSID gives length 0, the wildcard that any network may answer.
    const uint8_t ssidLength = static_cast<uint8_t>(strnlen(reinterpret_cast<const char*>(ctx->scanSsid), 32));
    p = IeWriteElement(p, 0, ssidLength, ctx->scanSsid);
    p = WriteProbeRates(ctx, p, ctx->scanChannel);
    if (ctx->extraVendorLength) {
        const uint8_t n = static_cast<uint8_t>(ctx->extraVendorLength > 128 ? 128 : ctx->extraVendorLength);
        p = IeWriteElement(p, 221, n, ctx->extraVendor);
    }
    return SendBuilt(ctx, f, p) ? 0 : 3;
}

void ScanProbeRepeat(StaContext* ctx)
{
    // A repeat that fires after the dwell or the scan has ended is dropped, so no probe goes out
    // between two channels.
    if (ctx->scanStep == kScanIdle || !ctx->dwellRunning) return;
    if (ctx->activeScan && ctx->scanProbeAllowed) {
        ScanSendProbe(ctx);
        ScanSendProbe(ctx);
    }
}

void StaOnTimer(StaContext* ctx, StaTimerId id)
{
    switch (id) {
    case StaTimerId::ScanDwell:
        if (ctx->dwellIsBackground) ScanBackgroundDwellExpired(ctx);
        else ScanForegroundDwellExpired(ctx);
        break;
    case StaTimerId::ProbeRepeat:
        ScanProbeRepeat(ctx);
        break;
    case StaTimerId::Mgmt:
        MgmtTimerExpired(ctx);
        break;
    case StaTimerId::LinkTick:
        StaLinkTick(ctx);
        break;
    case StaTimerId::ScanFresh:
        StaScanFreshExpired(ctx);
        break;
    case StaTimerId::Pending:
        StaStatisticsTimeout(ctx);
        break;
    case StaTimerId::DeferredConnect:
        StaDeferredConnectTick(ctx);
        break;
    case StaTimerId::Radio:
        RadioTimerTick(ctx);
        break;
    case StaTimerId::Signal:
        StaSignalMonitorTick(ctx);
        break;
    case StaTimerId::LinkQuality:
        StaLinkQualityTick(ctx);
        break;
    case StaTimerId::LostAp:
        StaLostApTick(ctx);
        break;
    case StaTimerId::VendorHsk:
        VendorHskTimeout(ctx);
        break;
    case StaTimerId::CoexScan:
        StaCoexScanTick(ctx);
        break;
    case StaTimerId::Cckm:
        CckmTimeout(ctx);
        break;
    case StaTimerId::RmActivation:
        RmActivationTimer(ctx);
        break;
    case StaTimerId::RmOffset:
        RmOffsetTimer(ctx);
        break;
    case StaTimerId::RmDuration:
        RmDurationExpired(ctx);
        break;
    default:
        break;
    }
}

} // namespace sta
