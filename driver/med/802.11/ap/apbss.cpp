/*
 * Builds the parameter block for the firmware, restarts the BSS with it and runs the scan that
 * finds a channel when none is configured. The scan is a state machine held in ctx->scanStep:
 * ApStartChannelScan sets it going, and each command reply or dwell timer re-enters
 * ApChannelScanStep. Beacons heard meanwhile are parsed into a collecting buffer, from which the
 * per-channel counts are taken and which ApScanDone copies to the published list. ApRestartBss
 * waits for the current channel that the scan's last step sets, because the parameter block
 * depends on it. Driver services are reached through hooks in ctx->mgmt, and a missing hook turns
 * the call into nothing or into an immediate next step.
 */
#include "apbss.h"

#include "apdata.h"

#include <cstring>

#include "apconfig.h"
#include "apcontext.h"
#include "keymaterial.h"

namespace {

// Multi-byte fields in commands and records are little-endian, and writing them byte by byte also
// avoids any alignment demand on the buffer.
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Sleep(ApContext* ctx, uint32_t ms)
{
    // Without a sleep hook this returns at once, so a polling loop built on it must count its
    // rounds rather than rely on time passing.
    if (ctx->mgmt.sleepMs != nullptr) {
        ctx->mgmt.sleepMs(ctx, ms);
    }
}

void Send(ApContext* ctx, uint16_t code, const void* payload, size_t length)
{
    if (ctx->mgmt.sendCommand != nullptr) {
        ctx->mgmt.sendCommand(ctx, code, payload, length);
    }
}

void Kick(ApContext* ctx, ApKick what)
{
    if (ctx->mgmt.kick != nullptr) {
        ctx->mgmt.kick(ctx, what);
    }
}

void SendWord(ApContext* ctx, uint16_t code, uint32_t value)
{
    uint8_t p[4];
    Put32(p, value);
    Send(ctx, code, p, sizeof(p));
}

// A command whose reply moves the channel scan on. Without a command
// channel the step runs at once, as it does for channel 0.
void SendThen(ApContext* ctx, uint16_t code, const void* payload, size_t length)
{
    if (ctx->mgmt.sendCommandThen != nullptr) {
        ctx->mgmt.sendCommandThen(ctx, code, payload, length, ApChannelScanStep);
    } else {
        ApChannelScanStep(ctx);
    }
}

bool BandSuitsMode(uint8_t mode, uint8_t band)
{
    // Modes 0 to 2 work in band 0, mode 3 in band 1 and mode 4 in band 3. Other modes accept every
    // band.
    switch (mode) {
    case 0:
    case 1:
    case 2:
        return band == 0;
    case 3:
        return band == 1;
    case 4:
        return band == 3;
    default:
        return true;
    }
}

// The top bit of a rate byte is the basic-rate flag, so 0x82 and 0x02 are the same rate. CCK rates
// are the first five entries of the rate list; a rate that is not listed counts as not CCK.
bool IsCck(uint8_t rate) { return ApRateListIndex(rate & 0x7F) >= 0 && ApRateListIndex(rate & 0x7F) <= 4; }

enum class RateKind { Any, CckOnly, OfdmOnly };

// Copies a zero-terminated rate list, CCK rates only for 802.11b, OFDM
// rates only on 5 GHz (where no station could use the others). Answers the
// number copied.
size_t CopyRates(uint8_t* out, const uint8_t* in, size_t n, RateKind kind)
{
    size_t k = 0;
    for (size_t i = 0; i < n && in[i] != 0; ++i) {
        // Outside Any, a rate stays when both sides agree: CCK wanted and CCK found, or OFDM
        // wanted and not CCK. An unlisted rate therefore passes as OFDM.
        if (kind == RateKind::Any || (kind == RateKind::CckOnly) == IsCck(in[i])) {
            out[k++] = in[i];
        }
    }
    return k;
}

// The channels the access point's own scan visits, by wireless mode.
void FillScanChannels(ApContext* ctx)
{
    static const uint8_t k24[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    static const uint8_t k5[] = {36, 40, 44, 48, 52, 56, 60, 64};
    static const uint8_t kMode4[] = {7, 8, 11, 183, 184, 185, 187, 188, 189};
    // Channel 0 marks an unused entry, so clearing the table first keeps remnants of an earlier,
    // longer list out of the scan.
    std::memset(ctx->channelTable, 0, sizeof(ctx->channelTable));
    std::memset(ctx->bandTable, 0, sizeof(ctx->bandTable));
    const uint8_t* list = k24;
    size_t n = sizeof(k24);
    uint8_t band = 0;
    if (ctx->bss.wirelessMode == 3) {
        list = k5;
        n = sizeof(k5);
        band = 1;
    } else if (ctx->bss.wirelessMode == 4) {
        list = kMode4;
        n = sizeof(kMode4);
        band = 3;
    }
    for (size_t i = 0; i < n; ++i) {
        ctx->channelTable[i] = list[i];
        ctx->bandTable[i] = band;
    }
}

void SetScanChannel(ApContext* ctx)
{
    uint8_t channel = ctx->channelTable[ctx->scanPosition];
    if (channel == 0) {
        // Happens when no entry suits the mode and the position has wrapped to an empty first
        // entry. The step still runs, so the scan reaches its end instead of stalling.
        ApChannelScanStep(ctx);  // nothing to tune to
        return;
    }
    uint8_t p[7];
    Put16(p, 1);
    p[2] = channel;
    Put32(p + 3, ctx->bandTable[ctx->scanPosition]);
    SendThen(ctx, FwCmdSetChannel, p, sizeof(p));
}

// Works in kHz and undoes ApChannelToFrequency: 2437000 gives (2437000 - 2407000) / 5000 = 6,
// 5180000 gives 36 and 4920000 gives 184. Channel 14 lies off the 5 MHz grid and needs its own
// case.
uint8_t FrequencyToChannel(uint32_t f)
{
    if (f == 2484000) {
        return 14;
    }
    if (f < 2484000) {
        return static_cast<uint8_t>((f - 2407000) / 5000);
    }
    if (f <= 5000000) {
        return static_cast<uint8_t>((f - 4000000) / 5000);
    }
    return static_cast<uint8_t>((f - 5000000) / 5000);
}

// Offsets in an NDIS_WLAN_BSSID record.
constexpr size_t kRecMac = 4;
// A 32-bit length followed by 32 bytes of name, which ends at 48 where the privacy word begins.
constexpr size_t kRecSsid = 12;
constexpr size_t kRecPrivacy = 48;
constexpr size_t kRecNetType = 56;
constexpr size_t kRecConfig = 60;
// Inside the 32-byte configuration at 60, after its length, beacon period and ATIM window. The
// configuration ends at 92, where the infrastructure mode follows.
constexpr size_t kRecDsConfig = 72;
constexpr size_t kRecInfraMode = 92;
constexpr size_t kRecRates = 96;

}  // namespace

// ------------------------------------------------------------ BSS parameters

void ApBuildBssParams(ApContext* ctx, uint8_t out[ApBssParamsSize])
{
    // Fills the block from the first configuration and the BSS state. The caller must have settled
    // startChannel beforehand, since it is copied in here. Bytes not written stay zero.
    const ApBssConfig* c = &ctx->configs[0];
    const ApBssState* b = &ctx->bss;
    std::memset(out, 0, ApBssParamsSize);
    // The name field is 32 bytes and other fields follow directly, so a longer stored length is
    // cut.
    uint32_t ssidLength = c->ssidLength <= 32 ? c->ssidLength : 32;
    std::memcpy(out, c->ssid, ssidLength);
    out[32] = 1;
    Put16(out + 33, b->beaconPeriod);
    out[35] = b->dtimPeriod;
    out[36] = static_cast<uint8_t>(ssidLength);
    // Mode 3 overrides the band number, so a BSS in that mode is treated as 5 GHz even while band
    // is still 0.
    bool twoGhz = b->band == 0 && b->wirelessMode != 3;
    out[37] = static_cast<uint8_t>((b->broadcastSsid == 0 ? ApBssFlagHideSsid : 0) |
                                   (twoGhz && (b->wirelessMode == 1 || b->wirelessMode == 2) ? ApBssFlagErp : 0));
    out[38] = b->wirelessMode;
    out[39] = twoGhz ? 0 : 1;
    out[44] = 3;
    out[45] = 1;
    out[46] = b->startChannel;

    uint16_t capability = ApCapEss;
    // Either an rsn word or an authentication setting is enough to announce privacy.
    if (c->rsn != 0 || c->auth != 0) {
        capability |= ApCapPrivacy;
    }
    if (b->preamble != 3) {
        capability |= ApCapShortPreamble;
    }
    if (b->wirelessMode != 0) {
        capability |= ApCapShortSlot;
    }
    Put16(out + 53, capability);
    // Mode 0 offers CCK rates only, other 2.4 GHz modes offer both kinds, and everything else is
    // limited to OFDM.
    RateKind kind = b->wirelessMode == 0 ? RateKind::CckOnly : twoGhz ? RateKind::Any : RateKind::OfdmOnly;
    size_t basic = CopyRates(out + 55, b->basicRates, sizeof(b->basicRates), kind);
    // The operational rates have 14 bytes, from 69 up to the security length at 83, hence the
    // fixed limit.
    size_t operational = CopyRates(out + 69, b->frameRates, 14, kind);
    if (basic == 0 && kind == RateKind::OfdmOnly) {
        // The basic set was all CCK (the 2.4 GHz default): 6, 12 and 24 Mbit/s,
        // which every OFDM station has, take its place.
        for (size_t i = 0; i < operational; ++i) {
            uint8_t r = out[69 + i];
            // Rates count in units of 500 kbit/s, so these three are 6, 12 and 24 Mbit/s. Taking
            // them from the operational list keeps the basic set from naming a rate that is not
            // offered.
            if (r == 12 || r == 24 || r == 48) {
                out[55 + basic++] = r;
            }
        }
    }

    size_t length = 0;
    uint8_t* security = out + ApBssParamsSecurityOffset;
    // Bits 24 to 27 of the rsn word call for the RSN element and bits 16 to 19 for the WPA
    // element. With both set they stand one after the other, RSN first, and byte 83 gives their
    // total length.
    if (((c->rsn >> 24) & 0xF) != 0) {
        CryptoBuildRsnIe(security + length, c->rsn);
        length += RSN_IE_LENGTH;
    }
    if (((c->rsn >> 16) & 0xF) != 0) {
        CryptoBuildWpaIe(security + length, c->rsn);
        length += WPA_IE_LENGTH;
    }
    out[83] = static_cast<uint8_t>(length);
}

// ----------------------------------------------------------- BSS commands

int ApPostBssCommand(ApContext* ctx, const uint8_t* block)
{
    // The first byte of the block is the command and the rest its argument. The answer is 1 for a
    // missing block or a station that is not known, and 0 otherwise, even for a command code that
    // is not handled.
    if (block == nullptr) {
        return 1;
    }
    // Points into the caller's block, which ApQueueBssCommand frees and ApRestartBss keeps on its
    // stack. An event handler must therefore copy what it needs beyond the call.
    void* argument = const_cast<uint8_t*>(block + 1);
    switch (block[0]) {
    case ApBssCmdDeauth:
    case ApBssCmdDisassoc: {
        ApStation* sta = ApStationFind(ctx, block + 1, ApFindPlain);
        if (sta == nullptr) {
            return 1;
        }
        if (block[0] == ApBssCmdDeauth) {
            ApStationDispatch(ctx, sta, &sta->auth.sm, ApSigSendDeauth, argument);
        } else {
            ApStationDispatch(ctx, sta, &sta->assoc.sm, ApSigSendDisassoc, argument);
        }
        return 0;
    }
    case ApBssCmdReset:
    case ApBssCmdStart: {
        SmEvent e{block[0] == ApBssCmdReset ? ApSigResetBss : ApSigStartBss, argument};
        SmDispatch(ctx, &ctx->sync.sm, &e);
        return 0;
    }
    default:
        return 0;
    }
}

// Nothing is left waiting in spite of the name: the reset is dispatched before this returns. The
// answer 1 means only that the block could not be allocated.
int ApQueueBssCommand(ApContext* ctx, uint8_t flag)
{
    auto* block = static_cast<uint8_t*>(ApAllocMemory(ApBssCommandSize));
    if (block == nullptr) {
        return 1;
    }
    block[0] = ApBssCmdReset;
    block[7] = 1;
    block[8] = flag != 0 ? 1 : 0;
    ApPostBssCommand(ctx, block);
    ApFreeMemory(block, ApBssCommandSize);
    return 0;
}

void ApWaitForChannel(ApContext* ctx)
{
    ApBssState* b = &ctx->bss;
    int sleeps = 0;
    // Sleeps at least once and gives up after 400 rounds of 10 ms, about 4 seconds. The channel
    // normally arrives from the last scan step, so this must not run in a context that holds that
    // step back.
    do {
        Sleep(ctx, 10);
        ++sleeps;
    } while (b->currentChannel == 0 && sleeps < 400);
    if (b->currentChannel == 0) {
        // Falls back to a fixed channel for the mode, so that the restart can go on with a nonzero
        // one.
        b->currentChannel = b->wirelessMode == 3 ? 56 : 11;
        b->bssChannel = b->currentChannel;
    }
}

// Stops traffic and takes the BSS off the air, settles the channel, rebuilds the parameters and
// enables it again. It can block for as long as ApWaitForChannel does.
void ApRestartBss(ApContext* ctx)
{
    ApBssState* b = &ctx->bss;
    Kick(ctx, ApKick::Stop);
    SendWord(ctx, FwCmdBssEnable, 0);
    ApWaitForChannel(ctx);

    // Management stays suspended from before the stations are disconnected until the BSS is ready
    // to be enabled.
    b->mgmtSuspended = 1;
    ApDisconnectAll(ctx, 0);

    // Has to precede ApBuildBssParams, which puts this value into the block.
    b->startChannel = b->currentChannel;
    uint8_t block[ApBssCommandSize] = {};
    block[0] = ApBssCmdStart;
    ApBuildBssParams(ctx, block + 1);
    Send(ctx, FwCmdBssParams, block + 1, ApBssParamsSize);
    // The association responses take capability and rates from the same
    // parameters the firmware beacons with.
    ApPostBssCommand(ctx, block);

    b->mgmtSuspended = 1;
    SendWord(ctx, FwCmdBroadcastSsid, b->broadcastSsid);
    ApDisconnectAll(ctx, 0);
    // Rebuilds the partner list from the settings, so partners learned before the restart are
    // forgotten along with the stations.
    ApApplyWdsSettings(ctx);

    if (b->currentChannel == 0) {
        b->currentChannel = 1;
        b->bssChannel = 1;
    }
    b->mgmtSuspended = 0;
    SendWord(ctx, FwCmdBssEnable, 1);
    b->mgmtSuspended = 0;
    Kick(ctx, ApKick::IfAwake);

    ctx->protectionByte = 0;
    ctx->protectionCountdown[0] = 0;
    ctx->protectionCountdown[1] = 0;
}

// ------------------------------------------------------------ channel scan

int ApRequestChannelScan(ApContext* ctx, bool delayed)
{
    // The channel list stays empty, which makes ApStartChannelScan fill in the channels for the
    // wireless mode.
    ApScanRequest request{};
    request.apChannelScan = 1;
    request.dwell[0] = 6;
    request.dwell[1] = 12;
    return ApStartChannelScan(ctx, &request, delayed);
}

int ApStartChannelScan(ApContext* ctx, const ApScanRequest* request, bool delayed)
{
    // Beacons can arrive at any moment, so the old list is wiped and the scan flag raised under
    // the lock that ApOnNeighbourBeacon takes to store them.
    ApAcquireSpinLock(&ctx->neighbourLock);
    if (ctx->neighbourCollect != nullptr) {
        std::memset(ctx->neighbourCollect, 0, ApNeighbourBufferSize);
    }
    if (!delayed) {
        // This flag marks a scan in progress and changes how beacons are read: those from every
        // channel are accepted. A delayed scan leaves it clear, so only networks on the BSS
        // channel are listed.
        ctx->bss.bssFlags |= 2;
    }
    ApReleaseSpinLock(&ctx->neighbourLock);
    if (delayed) {
        // The access point keeps its channel and collects the beacons it
        // hears for one second.
        ApTimerStart(ctx, &ctx->scanResultTimer, 1, ApScanDone, nullptr, 10);
        return 2;
    }
    bool listed = false;
    for (uint8_t channel : request->channels) {
        listed = listed || channel != 0;
    }
    if (listed) {
        std::memcpy(ctx->channelTable, request->channels, sizeof(ctx->channelTable));
    } else {
        // An empty table would dwell nowhere and choose nothing.
        FillScanChannels(ctx);
    }
    // The first step runs right here, in the caller's context; later ones follow from command
    // replies and timers.
    ctx->scanStep = 1;
    ApChannelScanStep(ctx);
    return 2;
}

int ApScanBssid(ApContext* ctx, const uint8_t* buffer, size_t length)
{
    // Answers 13 for a missing or short buffer. The scan is of the delayed kind, so the access
    // point does not leave its channel.
    if (buffer == nullptr || length < 6) {
        return 13;
    }
    ApScanRequest request{};
    request.kind = 2;
    std::memcpy(request.bssid, buffer, 6);
    request.dwell[0] = 6;
    request.dwell[1] = 12;
    return ApStartChannelScan(ctx, &request, true);
}

int ApScanSsid(ApContext* ctx, const uint8_t* buffer, size_t length)
{
    // The buffer holds a 32-bit length and then 32 bytes of name, 36 in all. Checking the length
    // against 32 before the copy keeps it inside both the buffer and the request.
    if (buffer == nullptr || length < 36 || Get32(buffer) > 32) {
        return 13;
    }
    ApScanRequest request{};
    request.kind = 2;
    std::memset(request.bssid, 0xFF, 6);
    request.ssidLength = Get32(buffer);
    std::memcpy(request.ssid, buffer + 4, request.ssidLength);
    request.dwell[0] = 6;
    request.dwell[1] = 12;
    return ApStartChannelScan(ctx, &request, true);
}

void ApNextScanChannel(ApContext* ctx)
{
    // Position 0 is the end signal: the scan takes it to mean that the table is exhausted. Because
    // the loop advances first, it does not test entry 0 itself, which is left to step 2.
    for (;;) {
        ++ctx->scanPosition;
        if (ctx->scanPosition >= ApChannelTableSize) {
            ctx->scanPosition = 0;
            return;
        }
        if (ctx->channelTable[ctx->scanPosition] != 0 &&
            BandSuitsMode(ctx->bss.wirelessMode, ctx->bandTable[ctx->scanPosition])) {
            return;
        }
    }
}

// Each state names the next one before it issues a command, so a reply that
// completes at once re-enters with the right state.
void ApChannelScanStep(ApContext* ctx, void*)
{
    // The order is 1, 2, 3, 7, then 3 and 7 again for each further channel, then 9 and back to 0.
    // In state 0 a late reply or timer falls into the default case and does nothing.
    switch (ctx->scanStep) {
    case 1: {
        ctx->scanStep = 2;
        Kick(ctx, ApKick::DrainAndKick);
        uint8_t p[4] = {};
        SendThen(ctx, FwCmdScanPrepare, p, sizeof(p));
        break;
    }
    case 2:
        ctx->scanPosition = 0;
        // Only here is the first entry tested, since ApNextScanChannel starts by moving past it.
        if (ctx->channelTable[0] == 0 || !BandSuitsMode(ctx->bss.wirelessMode, ctx->bandTable[0])) {
            ApNextScanChannel(ctx);
        }
        ctx->scanStep = 3;
        SetScanChannel(ctx);
        break;
    case 3:
        ctx->scanStep = 7;
        // Started only after the channel command has been answered, so the dwell time does not
        // include the tuning.
        ApTimerStart(ctx, &ctx->dwellTimer, 1, ApChannelScanStep, nullptr, 2);
        break;
    case 7:
        ApNextScanChannel(ctx);
        if (ctx->scanPosition != 0) {
            ctx->scanStep = 3;
            SetScanChannel(ctx);
        } else {
            ctx->scanStep = 9;
            uint8_t p[10] = {};
            SendThen(ctx, FwCmdSetBssid, p, sizeof(p));
        }
        break;
    case 9:
        // The machine is idle before anything below runs, so a new scan requested from there
        // starts cleanly at step 1.
        ctx->scanStep = 0;
        ApAcquireSpinLock(&ctx->neighbourLock);
        ctx->bss.bssFlags &= ~2u;
        ApReleaseSpinLock(&ctx->neighbourLock);
        ctx->bss.startupScan = 0;
        Kick(ctx, ApKick::Request);
        // The counts decide only if no channel is configured and none is in use. A configured
        // channel wins over the result, and a channel already in use is kept. Setting
        // currentChannel is also what releases ApWaitForChannel.
        if (ctx->configuredChannel == 0 && ctx->bss.currentChannel == 0) {
            ApCountBssPerChannel(ctx);
        } else if (ctx->configuredChannel != 0) {
            ctx->bss.currentChannel = ctx->configuredChannel;
            ctx->bss.bssChannel = ctx->configuredChannel;
        }
        if (ctx->bss.scanTakenOver != 0) {
            // A scan request answered "pending" waits for this list.
            ctx->bss.scanTakenOver = 0;
            ApScanDone(ctx, nullptr);
        }
        break;
    default:
        break;
    }
}

void ApScanDone(ApContext* ctx, void*)
{
    // The lock keeps a beacon from changing the list halfway through the copy. It is released
    // before the event is posted, so a listener may read the published list straight away.
    ApAcquireSpinLock(&ctx->neighbourLock);
    ctx->bss.bssFlags &= ~2u;
    if (ctx->neighbourCollect != nullptr && ctx->neighbourPublished != nullptr) {
        std::memcpy(ctx->neighbourPublished, ctx->neighbourCollect, ApNeighbourBufferSize);
    }
    ApReleaseSpinLock(&ctx->neighbourLock);
    if (ctx->mgmt.postUserEvent != nullptr) {
        ctx->mgmt.postUserEvent(ctx, ApUserEventScanDone, nullptr, 0);
    }
}

void ApCountBssPerChannel(ApContext* ctx)
{
    uint16_t counts[ApChannelTableSize] = {};
    if (ctx->neighbourCollect != nullptr) {
        uint32_t n = Get32(ctx->neighbourCollect);
        // Bounded by the record limit as well as the stored count, so the walk stays inside the
        // buffer.
        for (uint32_t i = 0; i < n && i < ApNeighbourMax; ++i) {
            const uint8_t* r = ctx->neighbourCollect + 4 + i * ApNeighbourRecordSize;
            uint32_t f = Get32(r + kRecDsConfig);
            uint8_t channel = FrequencyToChannel(f);
            bool fiveGhz = f > 2484000;
            for (size_t k = 0; k < ApChannelTableSize; ++k) {
                // The number alone is ambiguous: channel 8 is 2447000 kHz in one band and 5040000
                // in the other. A record counts once, for the first match, and one whose channel
                // is not in the table is ignored.
                if (ctx->channelTable[k] == channel && (ctx->bandTable[k] != 0) == fiveGhz) {
                    ++counts[k];
                    break;
                }
            }
        }
    }
    ApChooseChannel(ctx, counts);
}

// Picks the least crowded channel that the table holds and the mode permits. Ties go to the
// earlier candidate because the comparison is strict.
void ApChooseChannel(ApContext* ctx, const uint16_t counts[ApChannelTableSize])
{
    uint8_t mode = ctx->bss.wirelessMode;
    auto suits = [&](size_t k) {
        return ctx->channelTable[k] != 0 && BandSuitsMode(mode, ctx->bandTable[k]);
    };
    auto sumOver = [&](uint8_t from, uint8_t to) {
        uint32_t s = 0;
        for (size_t k = 0; k < ApChannelTableSize; ++k) {
            if (suits(k) && ctx->channelTable[k] >= from && ctx->channelTable[k] <= to) {
                s += counts[k];
            }
        }
        return s;
    };
    auto present = [&](uint8_t channel) {
        for (size_t k = 0; k < ApChannelTableSize; ++k) {
            if (suits(k) && ctx->channelTable[k] == channel) {
                return true;
            }
        }
        return false;
    };
    uint8_t chosen = 0;
    if (mode <= 2) {
        // Neighbouring 2.4 GHz channels overlap, so each candidate is charged with the networks
        // around it. With 2 networks on channel 1 and one each on 4 and 8, the sums are 3 for
        // channel 1, 2 for channel 6 and 1 for channel 11, so 11 is chosen.
        struct Candidate {
            uint8_t channel, from, to;
        } candidates[] = {{1, 1, 4}, {6, 3, 9}, {11, 8, 13}};
        uint32_t best = 0;
        for (const Candidate& c : candidates) {
            if (!present(c.channel)) {
                continue;
            }
            uint32_t s = sumOver(c.from, c.to);
            if (chosen == 0 || s < best) {
                chosen = c.channel;
                best = s;
            }
        }
    } else if (mode == 4) {
        struct Group {
            uint8_t channel, from, to;
        } groups[] = {{7, 7, 8}, {11, 11, 11}, {183, 183, 184}, {185, 184, 185}, {187, 187, 188}, {189, 188, 189}};
        // Without this test an empty table would give every group a sum of 0 and the first group
        // would win unheard.
        bool any = false;
        for (size_t k = 0; k < ApChannelTableSize; ++k) {
            any = any || suits(k);
        }
        if (any) {
            uint32_t best = 0;
            for (const Group& g : groups) {
                uint32_t s = sumOver(g.from, g.to);
                if (chosen == 0 || s < best) {
                    chosen = g.channel;
                    best = s;
                }
            }
        }
    } else {
        uint32_t best = 0;
        for (size_t k = 0; k < ApChannelTableSize; ++k) {
            if (suits(k) && (chosen == 0 || counts[k] < best)) {
                chosen = ctx->channelTable[k];
                best = counts[k];
            }
        }
    }
    // If nothing suits, both channels keep their values, and a current channel of 0 is left to the
    // fallback in ApWaitForChannel.
    if (chosen != 0) {
        ctx->bss.bssChannel = chosen;
        ctx->bss.currentChannel = chosen;
    }
}

// The answer is in kHz. Below 14 the number does not tell the band, so the BSS state decides:
// channel 6 is 2437000 in band 0. Numbers above 165 count from 4 GHz, which makes 184 come out as
// 4920000.
uint32_t ApChannelToFrequency(const ApContext* ctx, uint8_t channel)
{
    if (channel == 14) {
        return 2484000;
    }
    if (channel < 14) {
        return (ctx->bss.band != 0 ? 5000000u : 2407000u) + 5000u * channel;
    }
    if (channel <= 165) {
        return 5000000u + 5000u * channel;
    }
    return 4000000u + 5000u * channel;
}

int ApSetChannel(ApContext* ctx, uint8_t channel)
{
    ctx->bss.currentChannel = channel;
    ctx->configuredChannel = channel;
    // Channel 0 asks for an automatic choice: both fields are now 0, which is what the last scan
    // step needs to make one. No scan is started while any BSS flag is set, such as that of a
    // running scan.
    if (channel == 0 && ctx->bss.bssFlags == 0) {
        ApRequestChannelScan(ctx, false);
    }
    return 0;
}

uint8_t ApGetChannel(const ApContext* ctx) { return ctx->bss.currentChannel; }

// ------------------------------------------------------------ neighbours

int ApNeighbourInit(ApContext* ctx)
{
    // One buffer collects beacons while the other holds the last finished list for readers. They
    // exist together or not at all, so a failure of either frees both.
    ctx->neighbourCollect = static_cast<uint8_t*>(ApAllocMemory(ApNeighbourBufferSize));
    ctx->neighbourPublished = static_cast<uint8_t*>(ApAllocMemory(ApNeighbourBufferSize));
    if (ctx->neighbourCollect == nullptr || ctx->neighbourPublished == nullptr) {
        ApNeighbourFree(ctx);
        return static_cast<int>(0xC0000001);
    }
    return 0;
}

void ApNeighbourFree(ApContext* ctx)
{
    ApFreeMemory(ctx->neighbourCollect, ApNeighbourBufferSize);
    ApFreeMemory(ctx->neighbourPublished, ApNeighbourBufferSize);
    ctx->neighbourCollect = nullptr;
    ctx->neighbourPublished = nullptr;
}

// The buffer stays owned by the context, and the next ApScanDone overwrites it in place. It is
// null when no buffers are allocated.
const uint8_t* ApGetBssTable(ApContext* ctx) { return ctx->neighbourPublished; }

// Turns a beacon into an NDIS record. False means the frame is too short, carries no usable SSID
// or names another channel than the BSS's outside a scan. The record may then be half filled, and
// the timestamp is written only on success.
bool ApParseNeighbourBeacon(const ApContext* ctx, const uint8_t* frame, size_t frameLength,
                            uint8_t record[ApNeighbourRecordSize], uint64_t* timestamp)
{
    // Header from offset 2 (address 3, the BSSID, at 18); body at 32:
    // timestamp, beacon interval, capability, then the elements.
    constexpr size_t kElements = 44;
    if (frame == nullptr || frameLength < kElements) {
        return false;
    }
    std::memset(record, 0, ApNeighbourRecordSize);
    Put32(record, ApNeighbourRecordSize);
    std::memcpy(record + kRecMac, frame + 18, 6);
    uint16_t interval = static_cast<uint16_t>(frame[40] | frame[41] << 8);
    uint16_t capability = static_cast<uint16_t>(frame[42] | frame[43] << 8);
    Put32(record + kRecPrivacy, (capability & ApCapPrivacy) != 0 ? 1 : 0);
    Put32(record + kRecNetType, 1);
    Put32(record + kRecConfig, 32);
    Put32(record + kRecConfig + 4, interval);
    Put32(record + kRecInfraMode, (capability & ApCapEss) != 0 ? 1 : 0);

    // While the channel scan runs there is no BSS channel yet: the beacon is
    // listed on the channel it names (or the one being scanned), so that the
    // channel choice can count it.
    bool scanning = (ctx->bss.bssFlags & 2) != 0;
    uint8_t channel = scanning ? ctx->channelTable[ctx->scanPosition] : ctx->bss.bssChannel;
    bool haveSsid = false;
    size_t pos = kElements;
    // Each element is checked to fit before the position moves past it, so the position cannot
    // exceed the frame length and the unsigned subtraction cannot wrap.
    while (frameLength - pos >= 2) {
        uint8_t id = frame[pos];
        uint8_t len = frame[pos + 1];
        if (len > frameLength - pos - 2) {
            break;  // runs past the frame
        }
        const uint8_t* body = frame + pos + 2;
        if (id == 0 && !haveSsid) {
            // An empty name is how a network hides its SSID, and such a network is not listed.
            if (len < 1 || len > 32) {
                return false;
            }
            Put32(record + kRecSsid, len);
            std::memcpy(record + kRecSsid + 4, body, len);
            haveSsid = true;
        } else if (id == 3 && len >= 1 && scanning) {
            channel = body[0];
        } else if (id == 3 && len >= 1 && body[0] != ctx->bss.bssChannel) {
            return false;  // another channel's network
        } else if (id == 1) {
            // The record has room for 8 rates, so a longer element is cut.
            std::memcpy(record + kRecRates, body, len < 8 ? len : 8);
        }
        pos += 2u + len;
    }
    if (!haveSsid) {
        return false;
    }
    uint32_t frequency = ApChannelToFrequency(ctx, channel);
    Put32(record + kRecDsConfig, frequency);
    std::memcpy(timestamp, frame + 32, 8);
    return true;
}

void ApOnNeighbourBeacon(ApContext* ctx, const uint8_t* frame, size_t frameLength)
{
    uint8_t record[ApNeighbourRecordSize];
    uint64_t stamp = 0;
    if (ctx->neighbourCollect == nullptr || !ApParseNeighbourBeacon(ctx, frame, frameLength, record, &stamp)) {
        return;
    }

    ApAcquireSpinLock(&ctx->neighbourLock);
    uint8_t* buffer = ctx->neighbourCollect;
    uint32_t n = Get32(buffer);
    bool fiveGhz = ctx->bss.band != 0;
    // Starts out as the append position and changes only if the network is already listed.
    uint32_t slot = n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* r = buffer + 4 + i * ApNeighbourRecordSize;
        // The same BSSID in the other band is a separate entry. The records hold kHz, so anything
        // from 4 GHz up counts as the upper band.
        if (std::memcmp(r + kRecMac, record + kRecMac, 6) == 0 && (Get32(r + kRecDsConfig) > 3999999) == fiveGhz) {
            slot = i;
            break;
        }
    }
    // When the list is full a new network is dropped, but a known one is still refreshed. The
    // count grows only after the record is in place.
    if (slot < ApNeighbourMax) {
        std::memcpy(buffer + 4 + slot * ApNeighbourRecordSize, record, sizeof(record));
        // The timestamp has no field in the record, so it is kept beside the list under the same
        // slot number.
        ctx->neighbourStamps[slot] = stamp;
        if (slot == n) {
            Put32(buffer, n + 1);
        }
    }
    ApReleaseSpinLock(&ctx->neighbourLock);
}

// ------------------------------------------------------- media and SSIDs

void ApIndicateMediaConnect(ApContext* ctx)
{
    // The state is updated before the indication, so a callback that looks at it finds the new
    // value.
    ctx->bss.mediaDisconnected = 0;
    if (ctx->mgmt.indicateStatus != nullptr) {
        ctx->mgmt.indicateStatus(ctx, ApStatusMediaConnect);
    }
}

void ApIndicateMediaDisconnect(ApContext* ctx)
{
    ctx->bss.mediaDisconnected = 1;
    if (ctx->mgmt.indicateStatus != nullptr) {
        ctx->mgmt.indicateStatus(ctx, ApStatusMediaDisconnect);
    }
}

bool ApIsSsidValid(const uint8_t* record)
{
    if (record == nullptr) {
        return false;
    }
    uint32_t length = Get32(record);
    // Besides the length of 1 to 32, only the first character is tested, which must lie between 32
    // and 127. The caller must supply at least five readable bytes.
    return length >= 1 && length <= 32 && record[4] >= 32 && record[4] < 128;
}
