// The HT link choices of the station: channel width, extension-channel
// offset and guard interval for the network joined or started, and the
// spatial-multiplexing power save of an HT association.
#include <cstring>

#include "stabss.h"
#include "stamac.h"
#include "stamlme.h"
#include "staregion.h"

namespace sta {
namespace {

// The plan flag bit that stadefs.h names kPassOn; here it decides whether 40 MHz may be used on a
// channel.
constexpr uint8_t kChannel40Allowed = 0x20;
constexpr uint32_t kGiLong = 1, kGiShort = 2;

// False as well when StaChannelFlags has no answer for the channel, so such a channel falls back
// to 20 MHz.
bool Channel40Allowed(const StaContext* ctx, uint8_t channel)
{
    uint8_t flags = 0;
    return StaChannelFlags(channel, ctx, &flags) && (flags & kChannel40Allowed) != 0;
}

void SmCommand(StaContext* ctx, uint8_t mode)
{
    if (ctx->port.Command) ctx->port.Command(ctx->port.device, 0x0128, mode);
}

bool Associated(const StaContext* ctx) { return ctx->connState == kStateAssociated; }

} // namespace

// Width codes are 2 for 20 MHz and 4 for 40 MHz; a requested width of -1 and a requested offset of
// 2 mean automatic. With a slot the network's HT elements decide, without one the channel and the
// device's capabilities do. A forbidden channel overrides even an explicit 40 MHz request.
void StaChooseChannelWidth(StaContext* ctx, const BssSlot* slot, uint8_t channel, uint8_t band)
{
    Dot11HtChoice& ht = *ctx->ht;
    const bool allow40 = Channel40Allowed(ctx, channel);
    bool shortGi;
    if (slot) {
        const BssEntry* e = slot->entry;
        // A network without HT leaves the earlier width, offset and guard interval as they are.
        if (!e || !e->htKind) return;
        if (ht.extOffsetRequested == 2) ht.extOffsetInUse = e->htOpSubset1 & 3;
        // In automatic mode the peer must support 40 MHz (capability bit 1), and an infrastructure
        // network must also allow it. With htCapInfo 0x0002, capability 0x0001 and fortyAllowed 0
        // the width stays 2; with the IBSS bit 0x0002 in capability it becomes 4.
        if (!allow40) ht.widthInUse = 2;
        else if (ht.widthRequested == -1)
            ht.widthInUse = (e->htCapInfo & 0x0002) && ((e->capability & 0x0002) || e->fortyAllowed) ? 4 : 2;
        else ht.widthInUse = ht.widthRequested;
        // Short guard interval support is a separate bit for each width, so the width has to be
        // settled first.
        shortGi = ht.widthInUse == 4 ? (e->htCapInfo & 0x0040) != 0 : (e->htCapInfo & 0x0020) != 0;
    } else {
        if (!allow40) ht.widthInUse = 2;
        else if (ht.widthRequested == -1) ht.widthInUse = 4;
        else ht.widthInUse = ht.widthRequested;
        if (ht.extOffsetRequested == 2) {
            if (band == 1) {
                // The lower channel of each 40 MHz pair takes its extension above (1), the others
                // below (3): 36 gives 1, 40 gives 3.
                static constexpr uint8_t kAbove[] = {36, 44, 52, 60, 100, 108, 116, 124, 132, 149, 157};
                ht.extOffsetInUse = 3;
                for (uint8_t c : kAbove)
                    if (c == channel) ht.extOffsetInUse = 1;
            } else {
                ht.extOffsetInUse = channel > 7 ? 3 : 1;
            }
        }
        shortGi = ((ht.widthInUse == 4 ? ctx->hwCap[5] : ctx->hwCap[4]) & 1) != 0;
    }
    // A setting that names one interval keeps it; with both (the automatic
    // value) or neither, the network and the device decide.
    const uint32_t setting = ht.giRequested & 3;
    if (setting == kGiLong || setting == kGiShort) return;
    // Just the low two bits are replaced: 7 with a short interval becomes 6, and the device
    // receives the whole word.
    ht.giInUse = (ht.giInUse & ~3u) | (shortGi ? kGiShort : kGiLong);
    if (ctx->port.Command) ctx->port.Command(ctx->port.device, 0x0124, ht.giInUse);
}

int32_t StaGetChannelWidth(const StaContext* ctx) { return ctx->ht->widthInUse; }
int32_t StaGetExtChannelOffset(const StaContext* ctx) { return ctx->ht->extOffsetInUse; }

// The figures are 802.11 top rates in units of 100 bit/s, so 2700000 is 270 Mbit/s. A null entry
// gets the 54 Mbit/s value, and an undecided width of -1 counts as 40 MHz.
uint32_t RateStatsBase(const StaContext* ctx, const BssEntry* entry)
{
    if (entry && entry->htKind) {
        if (!ctx->htEnabled) return 540000;
        const bool shortGi = (ctx->ht->giInUse & kGiShort) != 0;
        const int32_t width = ctx->ht->widthInUse;
        if (width == 4 || width == -1) return shortGi ? 3000000 : 2700000;
        return shortGi ? 1445000 : 1300000;
    }
    return entry && StaClassifyRates(entry) == 1 ? 110000 : 540000;
}

// Answers 4 for a null argument, 1 when the frame could not be sent and 0 otherwise.
uint32_t StaSendSmPowerSave(StaContext* ctx, const uint8_t peer[6], uint8_t enabled, uint8_t mode)
{
    if (!ctx || !peer) return 4;
    uint8_t f[kDevHeader + 4] = {};
    MgmtBuildHeader(ctx, f, peer, 13);
    f[kDevHeader] = 7;
    f[kDevHeader + 1] = 1;
    f[kDevHeader + 2] = enabled;
    f[kDevHeader + 3] = mode;
    return MgmtSendFrame(ctx, f, sizeof f) ? 0 : 1;
}

// Events 1 and 2 ask for a mode, 3 counts down the wait and 5 leaves the mode; an event that the
// current state does not expect changes nothing. While associated, event 1 announces and enters
// state 4, the first event 3 just raises ticks to 1, and the second sends command 0 and enters
// state 1.
uint32_t StaSmPowerSaveStep(StaContext* ctx, uint8_t event)
{
    auto& sm = ctx->smPs;
    switch (sm.state) {
    case 0:
    case 6:
        if (event != 1 && event != 2) return 0;
        sm.request = event;
        if (Associated(ctx)) {
            StaSendSmPowerSave(ctx, ctx->currentBssid, 1, event == 1 ? 0 : 1);
            sm.ticks = 0;
            sm.state = 4;
        } else {
            // With no access point to warn, the device changes at once; the event number doubles
            // as the new state.
            sm.state = event;
            SmCommand(ctx, event == 1 ? 0 : 1);
        }
        return 0;
    case 1:
    case 2:
        if (event != 5) return 0;
        // Leaving reverses the order of entering: the device gets its command before the access
        // point hears that the restriction is over.
        SmCommand(ctx, 3);
        if (Associated(ctx)) {
            StaSendSmPowerSave(ctx, ctx->currentBssid, 0, sm.state == 1 ? 0 : 1);
            sm.request = 0;
        }
        sm.state = 0;
        return 0;
    case 4:
        if (event != 3) return 0;
        // The access point hears the announcement with one beacon interval
        // to spare before the device changes its chains.
        if (sm.ticks++ == 0) return 0;
        if (sm.request == 1) {
            sm.state = 1;
            SmCommand(ctx, 0);
        } else if (sm.request == 2) {
            sm.state = 2;
            SmCommand(ctx, 1);
        }
        return 0;
    case 5:
        if (event != 4) return 0;
        sm.state = 2;
        SmCommand(ctx, 1);
        return 0;
    default: return 0;
    }
}

void StaOnSmPowerSave(StaContext* ctx, const uint8_t* frame, size_t length)
{
    if (length < kRecBody + 4) return;
    BssSlot* slot = BssFindEntry(ctx, frame + kRecA3, 0);
    if (!slot || !slot->entry) return;
    const uint8_t enabled = frame[kRecBody + 2], mode = frame[kRecBody + 3];
    // These are the SM power save codes of the HT capability field, bits 2-3: 3 disabled, 1
    // dynamic, 0 static. With enabled 1 and mode 1, a htCapInfo of 0x004E becomes 0x0046.
    const uint16_t bits = enabled == 0 ? 3 : mode == 1 ? 1 : 0;
    BssEntry* e = slot->entry;
    e->htCapInfo = static_cast<uint16_t>((e->htCapInfo & ~0x000C) | bits << 2);
    // The current slot can hold an entry of its own for the same BSSID; both copies must agree,
    // since StaRederiveRates and others read the current one.
    if (ctx->currentSlot && ctx->currentSlot->entry != e &&
        std::memcmp(ctx->currentBssid, frame + kRecA3, 6) == 0)
        ctx->currentSlot->entry->htCapInfo = e->htCapInfo;
    if (ctx->port.RefreshPeer) ctx->port.RefreshPeer(ctx->port.device, frame + kRecA3, e);
}

void StaActionCat5Handler(StaContext* ctx, const uint8_t*, size_t)
{
    ctx->coexReportDue = 0;
    StaArmCoexScanTimer(ctx, 4000);
}

// Does nothing unless associated with a parsed entry. Mode 1 keeps the first four link rates and
// clears the rest; other modes start again from the network's rates.
void StaRederiveRates(StaContext* ctx)
{
    if (ctx->connState != kStateAssociated || !ctx->currentSlot || !ctx->currentSlot->entry) return;
    if (ctx->wirelessMode == 1) {
        std::memset(ctx->linkRates + 4, 0, sizeof ctx->linkRates - 4);
    } else {
        const BssEntry* e = ctx->currentSlot->entry;
        uint8_t rates[14] = {};
        // The top bit marks a basic rate and is stripped, so 0x82 becomes 0x02; unused places stay
        // 0.
        for (int i = 0; i < 14 && i < e->rateCount; ++i) rates[i] = e->rates[i] & 0x7F;
        RateSetOrderByIndex(ctx, rates);
        RateSetTrimToFixedRate(ctx, rates);
        std::memcpy(ctx->linkRates, rates, sizeof rates);
        std::memcpy(ctx->usableRates, rates, sizeof rates);
    }
    RateSetApply(ctx);
}

} // namespace sta
