/*
 * Brings the station into an ad hoc network, by starting one or by joining one from the BSS table,
 * and keeps it there. AdhocStart and AdhocJoin fill the byte request in ctx->adhoc.request,
 * AdhocBuildBeacon reads those fields back to lay out the beacon frame, and SendBeacon gives the
 * result to the device; the fields must therefore be written before the frame is built. Received
 * beacons go to AdhocOnBeacon, which depending on connState completes a join, refreshes the link
 * or moves the station to another network of the same name. For start and join, 2 means accepted
 * and 3 refused.
 */
#include "staadhoc.h"

#include <algorithm>
#include <cstring>

#include "stabss.h"
#include "staled.h"
#include "stamac.h"
#include "stamlme.h"
#include "staregion.h"
#include "stawmm.h"

namespace sta {
namespace {

constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The four kCck rates followed by the eight kOfdm ones, all with the top bit clear;
// AdhocBuildBeacon sets that bit where it is wanted.
constexpr uint8_t kRates24[12] = {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr uint8_t kOfdm[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr uint8_t kCck[4] = {0x02, 0x04, 0x0B, 0x16};
// The driver's default EDCA parameter set, one 4-byte record per access
// category (ACI/AIFSN, ECWmin/ECWmax, TXOP limit).
constexpr uint8_t kDefaultEdca[16] = {0x03, 0xA4, 0x00, 0x00, 0x27, 0xA4, 0x00, 0x00,
                                      0x42, 0x43, 0x5E, 0x00, 0x62, 0x32, 0x2F, 0x00};
constexpr uint32_t kAdhocLinkTickMs = 400;
constexpr uint32_t kJoinWaitMs = 1000;

// Frame and request fields are little-endian whatever the host or alignment, so they are read and
// written byte by byte: 0x0100 is stored as 00 01.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The length is compared and bounded first, which keeps memcmp inside the 32-byte name. Two empty
// names count as the same.
bool SsidSame(const NdisSsid& a, const uint8_t* bytes, uint32_t length)
{
    return a.length == length && length <= 32 && std::memcmp(a.ssid, bytes, length) == 0;
}

// The result is in kHz: channel 6 gives 2437000 and channel 36 gives 5180000. Channel 14 does not
// follow the 5 MHz spacing and has its own case. Channel 0 matches no range and falls through to
// the last formula.
uint32_t FrequencyOf(uint8_t channel)
{
    if (channel == 14) return 2484000;
    if (channel >= 1 && channel <= 13) return 2407000 + 5000u * channel;
    if (channel >= 15 && channel <= 199) return 5000000 + 5000u * channel;
    return 4000000 + 5000u * channel;
}

// The old timer is cancelled first, so starting, joining and rebeaconing can each call this
// without leaving a second tick pending.
void ArmLinkTick(StaContext* ctx)
{
    ctx->port.CancelTimer(ctx->port.device, ctx, StaTimerId::LinkTick);
    ctx->linkTickMs = kAdhocLinkTickMs;
    ctx->port.ArmTimer(ctx->port.device, ctx, StaTimerId::LinkTick, kAdhocLinkTickMs);
}

// No completion is passed, so callers carry on without waiting for the channel change to be
// reported.
void SetChannelNoWait(StaContext* ctx, uint8_t channel)
{
    ctx->port.SetChannel(ctx->port.device, ctx, nullptr, channel, channel > 14 ? 1 : 0);
}

// A port without SetBeacon would never report back, so the completion is then called right here.
// It can thus run before this function returns, and callers must have set connState beforehand.
void SendBeacon(StaContext* ctx, StaCompletion done)
{
    ++ctx->adhoc.beaconsSet;
    ctx->adhoc.lastRequest = ctx->adhoc.request;
    if (ctx->port.SetBeacon) ctx->port.SetBeacon(ctx->port.device, ctx, done, ctx->adhoc.request.bytes);
    else if (done) done(ctx);
}

// A join is completed by a beacon from the network and not by the device taking our own, so
// AdhocJoin has nothing to run on completion.
void NothingToDo(StaContext*) {}

// The network's own address heads the data path's peers (group frames go
// to it), with what the network can do.
void SetHeadPeer(StaContext* ctx, const BssSlot* slot)
{
    if (ctx->port.RefreshPeer && slot->record) ctx->port.RefreshPeer(ctx->port.device, slot->record->macAddress, slot->entry);
}

// Zeroes the whole request, frame included, so it has to come before any other field is written.
// Whatever a caller then leaves out goes to the device as zero.
void StartRequest(uint8_t* r)
{
    std::memset(r, 0, kBeaconRequestSize);
    Put16(r, 0x0100);
    Put16(r + 2, static_cast<uint16_t>(kBeaconRequestSize));
}

// The link rate set in canonical order, trimmed by the fixed rate, to the device.
void FinishRates(StaContext* ctx)
{
    RateSetOrderByIndex(ctx, ctx->linkRates);
    // The full set stays in linkRates and only the copy is trimmed, so a later change of the fixed
    // rate can start again from the full set.
    std::memcpy(ctx->usableRates, ctx->linkRates, 14);
    RateSetTrimToFixedRate(ctx, ctx->usableRates);
    RateSetApply(ctx);
}

// Unused places are zeroed, so a shorter set leaves no rates of the previous network behind.
void SetLinkRates(StaContext* ctx, const uint8_t* rates, size_t n)
{
    std::memset(ctx->linkRates, 0, 14);
    std::memcpy(ctx->linkRates, rates, std::min<size_t>(n, 14));
}

void NetworkRates(StaContext* ctx, const BssSlot* slot)
{
    uint8_t rates[14] = {};
    // The top bit only marks a rate as basic. It is masked off so that 0x82 and 0x02 are the same
    // rate in the link set.
    if (slot && slot->entry)
        for (int i = 0; i < 14 && i < slot->entry->rateCount; ++i) rates[i] = slot->entry->rates[i] & 0x7F;
    SetLinkRates(ctx, rates, 14);
}

// The rate set at offset 393 of a request for a network we start.
void StartRateSet(StaContext* ctx, uint8_t* r, uint8_t channel)
{
    // With bOnly set, the link rates the caller has just stored are used as they are.
    if (!ctx->bOnly) {
        if (channel > 14) SetLinkRates(ctx, kOfdm, sizeof kOfdm);
        else SetLinkRates(ctx, kRates24, sizeof kRates24);
    }
    std::memcpy(r + kBrRateSet, ctx->linkRates, 14);
}

uint8_t* Element(uint8_t* p, const uint8_t* end, uint8_t id, uint8_t length, const uint8_t* bytes)
{
    // An element needs two bytes more than its contents, for id and length. One that does not fit
    // is left out whole and the write position stays put, so the frame never holds half an
    // element.
    if (end - p < 2 + length) return p;
    return IeWriteElement(p, id, length, bytes);
}

} // namespace

// Decides which of two networks gives way. With our timer at 5000 and theirs at 9000 the answer is
// yes; seen from the other side it is no, so only one of the two moves.
bool AdhocTimerAhead(const StaContext* ctx, const BssSlot* other)
{
    const BssSlot* own = ctx->currentSlot;
    // If either reading is missing there is nothing to compare, and the caller's other conditions
    // decide.
    if (!own || !own->entry || !other || !other->entry) return true;
    // Our network's time is what its last beacon heard carried; members
    // beacon at the same target times, so that reading is at most one
    // interval behind, and an equal or earlier timer is not ahead.
    return other->entry->timestamp > own->entry->timestamp;
}

uint8_t AdhocDefaultChannel(const StaContext* ctx)
{
    // Mode 2 needs a channel above 14, so a configured value at or below that is passed over for
    // 36.
    if (ctx->adhoc.wirelessMode == 2) return ctx->adhoc.default5Channel > 14 ? ctx->adhoc.default5Channel : 36;
    return 6;
}

// Lays out the beacon from the request's fields and stores its lengths beside it. A null slot
// means the frame describes a network without copying from a table entry; a slot is given when
// joining. Either way ctx->currentBssid ends up equal to the BSSID in the request.
void AdhocBuildBeacon(StaContext* ctx, AdhocBeaconRequest* request, uint8_t newBssid, const BssSlot* slot)
{
    uint8_t* r = request->bytes;
    uint8_t* fb = r + kBrFrame;
    std::memset(fb, 0, kBrFrameRoom);
    const uint8_t* end = fb + kBrFrameRoom;
    const uint8_t channel = r[kBrChannel];
    if (newBssid) {
        uint8_t bssid[6];
        if (ctx->port.MakeRandomBssid) {
            ctx->port.MakeRandomBssid(ctx->port.device, bssid);
        } else {
            std::memcpy(bssid, ctx->ownAddress, 6);
            // Makes our own address usable as a network address: the group bit is cleared and the
            // locally administered bit set, so a first byte of 0x00 becomes 0x02.
            bssid[0] = static_cast<uint8_t>((bssid[0] & ~1u) | 2u);
        }
        std::memcpy(r + kBrBssid, bssid, 6);
        std::memcpy(ctx->currentBssid, bssid, 6);
    } else {
        std::memcpy(ctx->currentBssid, r + kBrBssid, 6);
    }
    MacBuildMgmtHeader(ctx, fb, 8, kBroadcast, ctx->currentBssid);
    // From here the general management header is turned into a beacon's: frame control 0x80, zero
    // duration, broadcast receiver and our own address as sender.
    fb[2] = 0x80;
    fb[3] = 0;
    Put16(fb + 4, 0);
    std::memcpy(fb + 6, kBroadcast, 6);
    std::memcpy(fb + 12, ctx->ownAddress, 6);

    uint8_t* body = fb + kDevHeader;
    std::memcpy(body, r + kBrTimestamp, 8);
    Put16(body + 8, Get16(r + kBrInterval));
    // The capability field is kept in a variable and written only after the elements, because the
    // WMM step below still changes it. Its place at body + 10 is left open until then.
    uint16_t cap = Get16(r + kBrCapability);
    if (channel > 14) cap = static_cast<uint16_t>(cap & ~(0x0400 | 0x2000));
    uint8_t* p = body + 12;
    const uint8_t ssidLength = std::min<uint8_t>(r[kBrSsidLength], 32);
    p = Element(p, end, 0, ssidLength, r + kBrSsid);
    uint8_t rates[8];
    if (channel > 14) {
        std::memcpy(rates, r + kBrRates, 8);
        for (uint8_t& x : rates)
            if (x == 0x0C || x == 0x18 || x == 0x30) x |= 0x80;
        p = Element(p, end, 1, 8, rates);
    } else {
        // Only the first four rates go into this element on 2.4 GHz; the eight OFDM rates follow
        // in element 50 if the network takes them.
        std::memcpy(rates, r + kBrRates, 4);
        for (int i = 0; i < 4; ++i)
            if (rates[i] == 0x02 || rates[i] == 0x04 || rates[i] == 0x0B || rates[i] == 0x16) rates[i] |= 0x80;
        p = Element(p, end, 1, 4, rates);
    }
    const uint8_t ds[1] = {channel};
    p = Element(p, end, 3, 1, ds);
    // The position is kept because the request also has to tell the device where the IBSS element
    // lies.
    const size_t ibssAt = static_cast<size_t>(p - fb);
    p = Element(p, end, 6, 2, r + kBrAtim);
    if ((ctx->wmmEnabled & 1) && ctx->adhoc.wirelessMode == 4) {
        uint8_t wmm[24] = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x01, 0x00};
        std::memcpy(wmm + 8, kDefaultEdca, 16);
        // Byte 9 of the parameter set is the contention window byte of the third record. Its low
        // half is kept and the high half becomes 8, so 0x43 is announced as 0x83.
        wmm[8 + 9] = static_cast<uint8_t>((wmm[8 + 9] & 0x0F) + 0x80);
        p = Element(p, end, 221, 24, wmm);
        cap |= 0x0200;
        const auto hw = [&](uint32_t field) {
            // A port that cannot answer reads as 0, which clears both bits below and leaves the
            // features unannounced.
            return ctx->port.HwCapability ? ctx->port.HwCapability(ctx->port.device, field) : 0u;
        };
        cap = static_cast<uint16_t>(hw(9) ? cap | 0x4000 : cap & ~0x4000);
        cap = static_cast<uint16_t>(hw(10) ? cap | 0x8000 : cap & ~0x8000);
    }
    Put16(body + 10, cap);
    const uint32_t rateClass = ctx->currentSlot ? StaClassifyRates(ctx->currentSlot->entry) : 0;
    // Element 42 and the OFDM rates are added for a network of our own, or when the current
    // network's class includes OFDM rates. Class 1, which StaRatesForJoin treats as CCK only, gets
    // neither.
    if (!ctx->bOnly && channel <= 14 && (!slot || rateClass == 0 || rateClass == 2)) {
        const uint8_t erp[1] = {0};
        p = Element(p, end, 42, 1, erp);
        p = Element(p, end, 50, 8, kOfdm);
    }
    if (ctx->htEnabled) {
        // Without a slot our own mode decides about HT; with one, the network's does, so a joined
        // network without HT is not answered with HT elements.
        const bool fresh = !slot && (ctx->adhoc.wirelessMode == 4 || ctx->adhoc.wirelessMode == 5);
        const bool joinedHt = slot && slot->entry && slot->entry->htKind;
        // Room for the largest set: capabilities, information, vendor form.
        if ((fresh || joinedHt) && end - p >= 28 + 24 + 32) {
            p = HtAppendCapElement(ctx, slot, p);
            p = HtAppendInfoElement(ctx, slot, p);
            if (joinedHt && (slot->entry->htKind & 0x80)) p = HtAppendVendorCapElement(ctx, slot, p);
        }
    }
    const uint8_t chip[6] = {kChipOui[0], kChipOui[1], kChipOui[2], 3, 0, 0};
    p = Element(p, end, 221, 6, chip);

    const size_t length = static_cast<size_t>(p - fb);
    // The total is kept in one byte, so kBrFrameRoom must not grow beyond 255. The other lengths
    // are the same total counted from different starting points.
    r[kBrFrameLength] = static_cast<uint8_t>(length);
    Put16(fb, static_cast<uint16_t>(length - kDevHeader));
    Put32(r + kBrIbssOffset, static_cast<uint32_t>(ibssAt - 8));
    Put32(r + kBrFrameLength8, static_cast<uint32_t>(length - 8));
    Put32(r + kBrBodyLength28, static_cast<uint32_t>(length - kDevHeader + 28));
}

// Copies the accepted parameters into the context, from which AdhocBuildBeaconFromState can later
// rebuild the beacon without the caller's structure.
void AdhocTakeStartParams(StaContext* ctx, const AdhocStartParams* p)
{
    const uint8_t n = std::min<uint8_t>(p->ssidLength, 32);
    ctx->currentSsid = NdisSsid{};
    ctx->currentSsid.length = n;
    std::memcpy(ctx->currentSsid.ssid, p->ssid, n);
    std::memcpy(ctx->adhoc.basicRates, ctx->bOnly ? p->ratesA : p->ratesB, 12);
    ctx->capabilityInUse = p->capability;
    ctx->adhoc.capability = p->capability;
    // Bit 4 of the capability field is the privacy bit: 0x0012 gives 1 and 0x0002 gives 0.
    ctx->privacyInUse = (p->capability >> 4) & 1;
    ctx->adhoc.beaconInterval = p->beaconInterval;
    ctx->adhoc.dsConfig = FrequencyOf(p->channel);
    ctx->adhoc.atimWindow = p->atimWindow;
    ctx->configuration.atimWindow = p->atimWindow;
    ctx->currentChannel = p->channel;
    uint8_t top = 0;
    // The basic mark is masked off before comparing, as otherwise 0x82 would outrank 0x6C.
    for (uint8_t x : p->ratesB) top = std::max<uint8_t>(top, x & 0x7F);
    ctx->topRateIndex = RateToIndex(top);
}

// Starts our own network. It returns once the request is handed over; StaOnAidSet is the
// completion that carries the start further.
uint32_t AdhocStart(StaContext* ctx, AdhocStartParams* p)
{
    if (!p) return 3;
    const uint8_t channel = p->channel ? p->channel : AdhocDefaultChannel(ctx);
    // A refused start changes nothing, the channel included.
    if (!(p->capability & 2) || p->beaconInterval < 1 || p->dtimPeriod < 1 || channel > 196) return 3;
    for (uint8_t x : p->ratesA)
        if (x & 0x80) return 3;
    // The chosen channel is written back, because AdhocTakeStartParams reads it from the
    // parameters further down.
    p->channel = channel;
    ctx->channelToUse = channel;
    ctx->currentChannel = channel;
    ctx->adhoc.startChannel = channel;

    uint8_t* r = ctx->adhoc.request.bytes;
    StartRequest(r);
    const uint8_t n = std::min<uint8_t>(p->ssidLength, 32);
    r[kBrSsidLength] = n;
    std::memcpy(r + kBrSsid, p->ssid, n);
    std::memcpy(r + kBrRates, p->ratesA, 12);
    SetLinkRates(ctx, p->ratesA, 12);
    StartRateSet(ctx, r, channel);
    Put16(r + kBrCapability, p->capability);
    Put16(r + kBrInterval, p->beaconInterval);
    r[kBrDtim] = p->dtimPeriod;
    r[kBrChannel] = channel;
    Put16(r + kBrAtim, p->atimWindow);
    Put32(r + kBrNewBssid, 1);
    r[kBrBand5] = channel > 14 ? 1 : 0;
    ctx->band5 = r[kBrBand5];
    StaChooseChannelWidth(ctx, nullptr, channel, ctx->band5);

    // The same network asked for again is restarted under its old BSSID, so
    // that its stations find it where it was.
    uint8_t fresh = 1;
    if (SsidSame(ctx->adhoc.rememberedSsid, p->ssid, n) && ctx->adhoc.rememberedChannel == channel) {
        std::memcpy(r + kBrBssid, ctx->adhoc.rememberedBssid, 6);
        Put32(r + kBrNewBssid, 0);
        fresh = 0;
    }
    // Cleared before the frame is built, since the builder classifies the rates of the current
    // slot and would otherwise shape our beacon after the previous network.
    ctx->currentSlot = nullptr;
    AdhocBuildBeacon(ctx, &ctx->adhoc.request, fresh, nullptr);
    ctx->adhoc.rememberedSsid = NdisSsid{};
    ctx->adhoc.rememberedSsid.length = n;
    std::memcpy(ctx->adhoc.rememberedSsid.ssid, p->ssid, n);
    ctx->adhoc.rememberedChannel = channel;
    // The builder has just settled the BSSID, so it can be remembered only now. The next start
    // with this name and channel will find it.
    std::memcpy(ctx->adhoc.rememberedBssid, ctx->currentBssid, 6);
    AdhocTakeStartParams(ctx, p);
    ctx->lostNetwork = 0;
    // This is set before our own beacon goes through the receive path below. AdhocOnBeacon does
    // nothing in this state, so that beacon cannot pass for another member's.
    ctx->connState = kStateAdhocStarting;

    // Our own beacon enters the BSS table as if heard, so that the network
    // is listed and current like any other.
    uint8_t own[kBrFrameRoom];
    const size_t length = r[kBrFrameLength];
    std::memcpy(own, r + kBrFrame, length);
    // The length word here counts the device header too, whereas the builder's value leaves it
    // out.
    Put16(own, static_cast<uint16_t>(length));
    StaRxMgmtFrame(ctx, own, length, channel, -10);
    if (BssSlot* slot = BssFindEntry(ctx, ctx->currentBssid, 0)) {
        BssMakeCurrent(ctx, slot);
        SetHeadPeer(ctx, slot);
    }

    SetChannelNoWait(ctx, channel);
    ArmLinkTick(ctx);
    SendBeacon(ctx, StaOnAidSet);
    LedSetState(ctx, kLedStarted);
    return 2;
}

// Only the BSSID of the parameters is used; name, channel, rates and timing come from the table
// entry. A network that is not in the table is therefore refused.
uint32_t AdhocJoin(StaContext* ctx, const AdhocJoinParams* params)
{
    if (!params || ctx->slotCount == 0) return 3;
    BssSlot* slot = BssFindEntry(ctx, params->bssid, 0);
    if (!slot || !slot->entry) return 3;
    BssMakeCurrent(ctx, slot);
    SetHeadPeer(ctx, slot);
    const NdisWlanBssid* rec = ctx->currentSlot->record;
    BssEntry* e = ctx->currentSlot->entry;

    uint8_t* r = ctx->adhoc.request.bytes;
    StartRequest(r);
    std::memcpy(r + kBrBssid, rec->macAddress, 6);
    const uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(rec->ssid.length, 32));
    r[kBrSsidLength] = n;
    std::memcpy(r + kBrSsid, e->ssid, n);
    ctx->adhoc.joinedSsid = NdisSsid{};
    ctx->adhoc.joinedSsid.length = n;
    std::memcpy(ctx->adhoc.joinedSsid.ssid, e->ssid, n);
    std::memcpy(ctx->adhoc.joinedBssid, rec->macAddress, 6);
    uint8_t channel = ChannelFromFrequency(rec->configuration.dsConfig);
    e->dsChannel = channel;
    slot->entry->dsChannel = channel;
    // A record without a usable frequency gives 0, and then the channel last chosen, or failing
    // that the default, takes its place.
    if (channel == 0) channel = ctx->channelToUse ? ctx->channelToUse : AdhocDefaultChannel(ctx);
    ctx->channelToUse = channel;
    ctx->currentChannel = channel;
    ctx->adhoc.joinedChannel = channel;
    // The announced rates keep their basic marks, while the rate set below is masked, ordered and
    // trimmed to the fixed rate.
    for (int i = 0; i < 12 && i < e->rateCount; ++i) r[kBrRates + i] = e->rates[i];
    uint8_t set[14] = {};
    for (int i = 0; i < 14 && i < e->rateCount; ++i) set[i] = e->rates[i] & 0x7F;
    RateSetOrderByIndex(ctx, set);
    RateSetTrimToFixedRate(ctx, set);
    std::memcpy(r + kBrRateSet, set, 14);
    Put16(r + kBrCapability, e->capability);
    // Entries that carry no interval or DTIM period get 100 and 1, so that neither goes to the
    // device as zero.
    Put16(r + kBrInterval, e->beaconInterval ? e->beaconInterval : 100);
    r[kBrDtim] = e->dtimPeriod ? e->dtimPeriod : 1;
    Put16(r + kBrAtim, static_cast<uint16_t>(rec->configuration.atimWindow));
    r[kBrChannel] = channel;
    r[kBrBand5] = channel > 14 ? 1 : 0;
    ctx->band5 = r[kBrBand5];
    StaChooseChannelWidth(ctx, slot, channel, ctx->band5);
    Put32(r + kBrErpProtection, (ctx->erpStored & 2) ? 1 : 0);
    Put32(r + kBrNewBssid, 0);
    AdhocBuildBeacon(ctx, &ctx->adhoc.request, 0, slot);
    // The station is not a member yet. AdhocOnBeacon finishes the join when the network is heard,
    // and the management timer set below limits the wait to a second.
    ctx->connState = kStateAdhocJoining;
    SetChannelNoWait(ctx, channel);
    ArmLinkTick(ctx);
    SendBeacon(ctx, NothingToDo);
    MgmtArmTimer(ctx, kJoinWaitMs);
    LedSetState(ctx, kLedJoined);
    return 2;
}

// Rebuilds the request from the context alone, for use after the first start or join. The builder
// gets no slot, so HT elements follow our own mode here.
void AdhocBuildBeaconFromState(StaContext* ctx, AdhocBeaconRequest* request, uint8_t newBssid)
{
    uint8_t* r = request->bytes;
    StartRequest(r);
    std::memcpy(r + kBrBssid, ctx->currentBssid, 6);
    const uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(ctx->currentSsid.length, 32));
    r[kBrSsidLength] = n;
    std::memcpy(r + kBrSsid, ctx->currentSsid.ssid, n);
    std::memcpy(r + kBrRates, ctx->adhoc.basicRates, 12);
    Put16(r + kBrCapability, ctx->capabilityInUse);
    const uint8_t channel = ctx->currentChannel;
    r[kBrChannel] = channel;
    r[kBrDtim] = 2;
    uint16_t interval = ctx->adhoc.beaconInterval;
    // The current network's interval goes before our own setting, so that members keep beaconing
    // at the same pace; 100 is the last resort.
    if (ctx->currentSlot && ctx->currentSlot->entry && ctx->currentSlot->entry->beaconInterval)
        interval = ctx->currentSlot->entry->beaconInterval;
    Put16(r + kBrInterval, interval ? interval : 100);
    Put32(r + kBrNewBssid, newBssid);
    Put16(r + kBrAtim, ctx->adhoc.atimWindow);
    r[kBrBand5] = channel > 14 ? 1 : 0;
    if (ctx->bOnly) std::memcpy(r + kBrRateSet, ctx->linkRates, 14);
    else if (channel <= 14) std::memcpy(r + kBrRateSet, kRates24, sizeof kRates24);
    else std::memcpy(r + kBrRateSet, kOfdm, sizeof kOfdm);
    ArmLinkTick(ctx);
    AdhocBuildBeacon(ctx, request, newBssid, nullptr);
}

// Sends the beacon again for the present state. Outside the started and joined states there is
// nothing to send, but the completion still runs so that a caller waiting for it goes on.
uint32_t AdhocRebeacon(StaContext* ctx, StaCompletion done)
{
    switch (ctx->connState) {
    case kStateAdhocStarted:
        AdhocBuildBeaconFromState(ctx, &ctx->adhoc.request, 1);
        // The started network has just been given a new BSSID, and without this copy a restart
        // would go back to the old one.
        std::memcpy(ctx->adhoc.rememberedBssid, ctx->currentBssid, 6);
        SendBeacon(ctx, done);
        return 2;
    case kStateAdhocJoined:
        // A joined station goes through the join once more, and AdhocOnBeacon brings the link back
        // when the network's beacon is heard.
        ctx->connState = kStateAdhocRejoining;
        AdhocBuildBeaconFromState(ctx, &ctx->adhoc.request, 0);
        SendBeacon(ctx, done);
        MgmtArmTimer(ctx, kJoinWaitMs);
        return 2;
    default:
        if (done) done(ctx);
        return 2;
    }
}

// Sets the link rates as a join completes. Class 0 gets all twelve, 1 the CCK rates and 2 the OFDM
// rates; without a usable entry the present set is kept and only ordered, trimmed and applied
// again.
void StaRatesForJoin(StaContext* ctx, const BssSlot* slot)
{
    if (ctx->bOnly) {
        NetworkRates(ctx, slot);
        // A b-only station keeps just the first four of the network's rates.
        std::memset(ctx->linkRates + 4, 0, 10);
    } else {
        switch (slot && slot->entry ? StaClassifyRates(slot->entry) : 3) {
        case 0: SetLinkRates(ctx, kRates24, sizeof kRates24); break;
        case 1: SetLinkRates(ctx, kCck, sizeof kCck); break;
        case 2: SetLinkRates(ctx, kOfdm, sizeof kOfdm); break;
        default: break;
        }
    }
    FinishRates(ctx);
}

// The variant for a running link: a fixed rate leaves everything untouched, and class 2 does not
// replace the set as it does in StaRatesForJoin.
void StaRatesAutomatic(StaContext* ctx, const BssSlot* slot)
{
    if (ctx->fixedRate) return;
    if (ctx->bOnly) {
        NetworkRates(ctx, slot);
    } else {
        switch (slot && slot->entry ? StaClassifyRates(slot->entry) : 3) {
        case 0: SetLinkRates(ctx, kRates24, sizeof kRates24); break;
        case 1: SetLinkRates(ctx, kCck, sizeof kCck); break;
        default: break;
        }
    }
    FinishRates(ctx);
}

void StaRatesFromBss(StaContext* ctx, const BssSlot* slot)
{
    const uint32_t rateClass = slot && slot->entry ? StaClassifyRates(slot->entry) : 3;
    // Only the classes with OFDM rates go on, which is why bOnly can be cleared below.
    if (rateClass != 0 && rateClass != 2) return;
    NetworkRates(ctx, slot);
    ctx->bOnly = 0;
    FinishRates(ctx);
}

void StaSetupQosFromBss(StaContext* ctx, const BssSlot* slot)
{
    if (!(ctx->wmmEnabled & 1) || !slot || !slot->entry) return;
    ctx->qosInUse = QosChooseKind(slot->entry->qosFlags);
    // A network without QoS leaves our own contention parameters in force.
    if (!ctx->qosInUse) return;
    if (ctx->port.Command) ctx->port.Command(ctx->port.device, 0x0123, 1);
    // The network's contention parameters replace ours, and admissions made
    // under the old ones are void.
    WmmApplyBssParams(ctx, slot->entry);
}

// Turns the accepted code 2 into 0, and on refusal withdraws the connect flag. StaJoinIbssStep
// hands AdhocJoin's code through unchanged, so success is 0 here but 2 there.
uint32_t StaStartIbssStep(StaContext* ctx, AdhocStartParams* params)
{
    const uint32_t r = AdhocStart(ctx, params);
    if (r == 2) return 0;
    ctx->flags &= ~kFlagConnect;
    return r;
}

uint32_t StaJoinIbssStep(StaContext* ctx, const AdhocJoinParams* params) { return AdhocJoin(ctx, params); }

// Starts a network under the requested name with our own settings, typically when there is none to
// join. The channel is the delicate part, and a 0 left at the end is replaced by AdhocStart's
// default.
uint32_t StaStartOwnIbss(StaContext* ctx)
{
    AdhocStartParams p{};
    const uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(ctx->requestedSsid.length, 32));
    p.ssidLength = n;
    std::memcpy(p.ssid, ctx->requestedSsid.ssid, n);
    p.beaconInterval = 100;
    p.dtimPeriod = 2;
    p.atimWindow = 0;
    const uint32_t enc = ctx->encryptionStatus;
    // The IBSS bit is always set and the privacy bit is added for the three ciphers, giving 0x0002
    // or 0x0012.
    p.capability = static_cast<uint16_t>(0x0002 | (enc == kStatusWep || enc == kStatusTkip || enc == kStatusAes ? 0x10 : 0));
    if (ctx->adhocChannelPending) {
        ctx->currentChannel = ctx->adhocChannel;
        // A pending channel is used up by one start; later starts go by the current channel.
        ctx->adhocChannelPending = 0;
    }
    uint8_t channel = ctx->currentChannel;
    // When a join is given up for a start of our own, the network's channel is kept ahead of every
    // setting.
    if (ctx->connState == kStateAdhocJoining && ctx->adhoc.joinedChannel) {
        channel = ctx->adhoc.joinedChannel;
    } else if (channel == 0) {
        if (ctx->wirelessMode == 255) channel = ctx->adhoc.channelSetting ? ctx->adhoc.channelSetting : ctx->channelToUse;
        else if (ctx->wirelessMode == 2) channel = ctx->adhoc.default5Channel > 14 ? ctx->adhoc.default5Channel : 36;
        else channel = ctx->adhoc.channelSetting ? ctx->adhoc.channelSetting : 11;
        uint8_t flags = 0;
        // A channel that StaChannelFlags turns down gives way to the first one listed, provided
        // the list has an entry.
        if (channel && !StaChannelFlags(channel, ctx, &flags) && ctx->channelList[0].channel)
            channel = ctx->channelList[0].channel;
    }
    p.channel = channel;
    if (channel > 14) {
        p.capability = static_cast<uint16_t>(p.capability & ~(0x0400 | 0x2000));
        std::memcpy(p.ratesA, kOfdm, sizeof kOfdm);
    } else {
        std::memcpy(p.ratesA, kCck, sizeof kCck);
        // Mode 1 repeats the CCK rates instead of adding OFDM ones, and the last four places stay
        // zero.
        if (ctx->wirelessMode == 1) std::memcpy(p.ratesA + 4, kCck, sizeof kCck);
        else std::memcpy(p.ratesA + 4, kOfdm, sizeof kOfdm);
    }
    std::memcpy(p.ratesB, p.ratesA, 12);
    return StaStartIbssStep(ctx, &p);
}

uint32_t StaJoinIbssFromList(StaContext* ctx, int index)
{
    // The list may have shrunk since the index was taken, so a stale one is refused before the
    // record is read.
    if (index < 0 || static_cast<uint32_t>(index) >= ctx->list.count) return 3;
    const NdisWlanBssid& rec = ctx->list.records[index];
    AdhocJoinParams p{};
    std::memcpy(p.bssid, rec.macAddress, 6);
    p.ssidLength = static_cast<uint8_t>(std::min<uint32_t>(ctx->requestedSsid.length, 32));
    std::memcpy(p.ssid, ctx->requestedSsid.ssid, p.ssidLength);
    p.beaconInterval = 100;
    const uint32_t enc = ctx->encryptionStatus;
    p.capability = static_cast<uint16_t>(0x0002 | (enc == kStatusWep || enc == kStatusTkip || enc == kStatusAes ? 0x10 : 0));
    std::memcpy(p.rates, rec.supportedRates, 8);
    return StaJoinIbssStep(ctx, &p);
}

// Takes each beacon or probe answer that has a table slot. The length check makes sure the fixed
// fields are there, so the timing part can be measured without wrapping below zero.
void AdhocOnBeacon(StaContext* ctx, const uint8_t* f, size_t len, BssSlot* slot)
{
    if (!slot || !slot->record || !slot->entry || len < kRecElements) return;
    const size_t timing = len - kRecTimestamp;
    switch (ctx->connState) {
    case kStateAdhocJoining:
    case kStateAdhocRejoining: {
        ctx->authMode = kAuthOpen;
        const NdisSsid& want = ctx->currentSlot && ctx->currentSlot->record ? ctx->currentSlot->record->ssid
                                                                              : ctx->currentSsid;
        const uint32_t n = std::min<uint32_t>(want.length, 32);
        // Only a beacon of the network being joined completes the join: one
        // of another network that has the same name would hand us its timing.
        if (slot->entry->ssidLength == n && std::memcmp(slot->entry->ssid, want.ssid, n) == 0 &&
            std::memcmp(slot->record->macAddress, ctx->currentBssid, 6) == 0) {
            // The network's timing, rates and QoS settings are in place before the link is
            // declared up.
            if (ctx->port.AdoptTiming) ctx->port.AdoptTiming(ctx->port.device, f + kRecTimestamp, timing, 0);
            StaRatesForJoin(ctx, slot);
            StaSetupQosFromBss(ctx, slot);
            StaLinkEstablished(ctx);
            std::memcpy(ctx->adhoc.rememberedBssid, slot->record->macAddress, 6);
            static constexpr uint8_t kDefault[7] = {'D', 'e', 'f', 'a', 'u', 'l', 't'};
            const uint32_t m = std::min<uint32_t>(ctx->currentSsid.length, 7);
            // A name that agrees with "Default" over its first seven bytes, or over its whole
            // length if shorter, is not remembered: "Def" and "Default1" are both skipped. An
            // empty name is stored.
            if (!(m && std::memcmp(ctx->currentSsid.ssid, kDefault, m) == 0)) ctx->adhoc.rememberedSsid = ctx->currentSsid;
            ctx->adhoc.rememberedChannel = ctx->currentChannel;
        }
        if (ctx->currentChannel <= 14) StaRatesAutomatic(ctx, slot);
        break;
    }
    case kStateAdhocStarted:
        ctx->authMode = kAuthOpen;
        if (ctx->channelToUse == 0) {
            ctx->channelToUse = ctx->adhoc.startChannel;
            ctx->currentChannel = ctx->adhoc.startChannel;
        }
        // A beacon for our own slot means that another station has come into the network we
        // started, so the link can be declared up.
        if (BssIsCurrent(ctx, slot)) {
            ++ctx->beaconsReceived;
            ctx->missedBeacons = 0;
            ctx->txActivity = ctx->rxActivity = 0;
            StaSetupQosFromBss(ctx, slot);
            StaLinkEstablished(ctx);
            if (ctx->port.AdoptTiming) ctx->port.AdoptTiming(ctx->port.device, f + kRecTimestamp, timing, 0);
            if (ctx->currentChannel > 14) StaRatesFromBss(ctx, slot);
            else StaRatesAutomatic(ctx, slot);
            StaArmBeaconTimer(ctx);
        }
        break;
    case kStateAdhocJoined: {
        const NdisWlanBssid* rec = slot->record;
        const uint32_t frequency = FrequencyOf(ctx->currentChannel);
        if (SsidSame(ctx->currentSsid, rec->ssid.ssid, rec->ssid.length) && rec->configuration.dsConfig == frequency &&
            std::memcmp(rec->macAddress, ctx->currentBssid, 6) != 0 && AdhocTimerAhead(ctx, slot)) {
            // Another network of our name on our channel, and the older one:
            // we move into it. Its stations, hearing us, stay where they are,
            // so two networks of several stations each become one instead of
            // trading places.
            BssMakeCurrent(ctx, slot);
            // The new network's values must be in the context first, because AdhocRebeacon builds
            // the beacon from them and then waits to hear that network.
            StaApplyCurrentBss(ctx);
            AdhocRebeacon(ctx, nullptr);
            break;
        }
        if (!BssIsCurrent(ctx, slot)) break;
        ++ctx->beaconsReceived;
        ctx->missedBeacons = 0;
        const uint32_t interval = slot->entry->beaconInterval ? slot->entry->beaconInterval : 100;
        // The division is a whole-number one: at an interval of 100, a count of 2599 gives 25 and
        // is not busy, while 2600 gives 26 and is. The fallback of 100 above also keeps the
        // divisor from being zero.
        ctx->linkBusy = ctx->txActivity / interval > 25 || ctx->rxActivity / interval > 25;
        // The counters start over here, so each reading covers the time since the last beacon of
        // our network.
        ctx->txActivity = ctx->rxActivity = 0;
        StaTrackErpProtection(ctx, slot);
        StaArmBeaconTimer(ctx);
        break;
    }
    default: break;
    }
}

} // namespace sta
