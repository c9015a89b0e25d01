/*
 * Turns received beacons and probe responses into a table of heard networks. StaOnBeacon filters a
 * frame by subtype and channel and passes it to BssUpdateFromFrame, which finds a slot by BSSID
 * and name or appends one, then has BssFillFromFrame build the public record first and the parsed
 * entry second. After that the raw elements are copied into the slot's blob, and the WPA and RSN
 * elements are cut out of that blob. Record, entry and slot of a network share one index, so the
 * list count and the slot count have to move together. The current network is also held as copies
 * in the context, which do not depend on its table slot and can be appended to the table again.
 */
#include "stabss.h"

#include "staadhoc.h"
#include "staccx.h"

#include <algorithm>
#include <cstring>

#include "stamlme.h"
#include "staregion.h"

namespace sta {
namespace {

constexpr uint8_t kOuiRsn[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t kOuiMs[3] = {0x00, 0x50, 0xF2};
constexpr uint8_t kOuiHtA[3] = {0x00, 0x90, 0x4C};
constexpr uint8_t kOuiHtB[3] = {0x00, 0x17, 0x35};

// Stands in when an element announces QoS without carrying parameters. The fields are in the order
// in which StoreEdca reads them from a frame.
constexpr EdcaRecord kDefaultEdca[4] = {
    {0x03, 0xA4, 0}, {0x27, 0xA4, 0}, {0x42, 0x43, 94}, {0x62, 0x32, 47}};

// Assembles the value byte by byte, low byte first, so alignment does not matter: 0x34 0x12 gives
// 0x1234. The caller must have checked that both bytes exist.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint64_t Get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
bool SameOui(const uint8_t* p, const uint8_t* oui) { return std::memcmp(p, oui, 3) == 0; }
bool IsAssociated(const StaContext* ctx) { return ctx->connState == kStateAssociated; }
// Compares the address only, whatever the connection state, so callers that need a live link ask
// IsAssociated as well.
bool IsCurrentBssid(const StaContext* ctx, const uint8_t* a) { return std::memcmp(a, ctx->currentBssid, 6) == 0; }

// Every element walk goes through this: it yields only elements whose whole
// body lies inside [begin, end) and tells whether the walk ended cleanly.
struct ElementWalk {
    const uint8_t* p;
    const uint8_t* end;
    bool overrun = false;
    // Next element or null at the end (overrun set when the last one did not fit).
    const uint8_t* Next()
    {
        // A single leftover byte ends the walk without setting overrun. This test must come first,
        // because the next one reads p[1].
        if (end - p < 2) return nullptr;
        // With 5 bytes left and a length byte of 4, the element needs 6 bytes, so it is withheld
        // and overrun is set.
        if (end - p < 2 + p[1]) {
            overrun = true;
            return nullptr;
        }
        const uint8_t* e = p;
        p += 2 + e[1];
        return e;
    }
};

ElementWalk Elements(const uint8_t* frame, size_t length, size_t offset)
{
    // An offset past the end gives an empty walk that ends without an overrun.
    if (length < offset) return ElementWalk{frame + length, frame + length};
    return ElementWalk{frame + offset, frame + length};
}

// The channel a frame is filed under is read in the band it was heard on;
// without a receive channel, the band of the radio decides.
bool HeardOn5GHz(const StaContext* ctx) { return ctx->rxChannel ? ctx->rxChannel > 14 : ctx->band5 != 0; }

// Takes only the last byte of a suite selector; the caller has already compared the three OUI
// bytes. Types 1 and 5 are the two WEP key lengths and share one status.
uint32_t SuiteStatus(uint8_t type)
{
    switch (type) {
    case 1: case 5: return kStatusWep;
    case 2: return kStatusTkip;
    case 4: return kStatusAes;
    default: return kStatusUnknown;
    }
}

// Group suite, pairwise list and AKM list of an RSN or WPA element body;
// every list is bounded by its count (at most 5) and by the element.
void ParseSuites(BssEntry* e, const uint8_t* b, size_t l, size_t groupOff, const uint8_t* oui, uint32_t akm1,
                 uint32_t akm2)
{
    // groupOff skips what precedes the group suite: the 2 version bytes of an RSN body, or the 6
    // bytes of OUI, type and version in a WPA body. An early return keeps what was stored so far
    // and leaves the caller's presets for the rest.
    if (l < groupOff + 4) return;
    if (SameOui(b + groupOff, oui)) e->groupStatus = SuiteStatus(b[groupOff + 3]);
    size_t p = groupOff + 4;
    if (l < p + 2) return;
    size_t count = Get16(b + p);
    p += 2;
    // The AKM list starts where this one ends, so a bad count here gives up both lists. In an RSN
    // body with one pairwise suite, p is 8 at this point and 12 bytes are needed.
    if (count > 5 || l < p + 4 * count) return;
    for (size_t i = 0; i < count; ++i, p += 4) {
        // Suites of other OUIs are skipped. A mixed network can set both the TKIP and the CCMP
        // status, which is why they are separate fields.
        if (!SameOui(b + p, oui)) continue;
        if (b[p + 3] == 2) e->tkipStatus = kStatusTkip;
        if (b[p + 3] == 4) e->ccmpStatus = kStatusAes;
    }
    if (l < p + 2) return;
    count = Get16(b + p);
    p += 2;
    if (count > 5 || l < p + 4 * count) return;
    for (size_t i = 0; i < count; ++i, p += 4) {
        if (!SameOui(b + p, oui)) continue;
        if (b[p + 3] == 1) e->keyManagement = akm1;
        if (b[p + 3] == 2) e->keyManagement = akm2;
        // The first suite with the expected OUI decides and later ones are not looked at.
        break;
    }
}

void LoadDefaultEdca(BssEntry* e) { std::memcpy(e->edca, kDefaultEdca, sizeof e->edca); }

void StoreEdca(BssEntry* e, const uint8_t* b)
{
    // Reads 16 bytes, four per record. The callers' exact length checks cover this: 2 + 16 = 18
    // for element 12 and 8 + 16 = 24 for the vendor form.
    for (int i = 0; i < 4; ++i) e->edca[i] = {b[4 * i], b[4 * i + 1], Get16(b + 4 * i + 2)};
}

void AppendRates(BssEntry* e, const uint8_t* b, size_t l)
{
    // The basic and the extended rates element both append here, so the second continues behind
    // the first, and whatever exceeds the array is dropped.
    size_t room = sizeof e->rates - e->rateCount;
    size_t n = std::min(l, room);
    std::memcpy(e->rates + e->rateCount, b, n);
    e->rateCount = static_cast<uint8_t>(e->rateCount + n);
}

// The SSID bytes a record or descriptor takes from an SSID element of
// length l (1..32): the utility's override or the current SSID stand in for
// the current network's hidden name.
void ResolveSsid(const StaContext* ctx, const uint8_t* frame, const uint8_t* body, size_t l, uint8_t out[32],
                 size_t* outLength)
{
    bool current = IsAssociated(ctx) && IsCurrentBssid(ctx, frame + kRecA3);
    if (current && ctx->ssidOverride.length) {
        std::memset(out, 0, 32);
        std::memcpy(out, ctx->ssidOverride.ssid, std::min<size_t>(l, 32));
        *outLength = l;
    } else if (current && l == 0) {
        // The stored name is clamped to 32 because that is the size of the output buffer.
        size_t n = std::min<size_t>(ctx->currentSsid.length, 32);
        std::memcpy(out, ctx->currentSsid.ssid, n);
        *outLength = n;
    } else {
        // There is no bound here, so l must not exceed 32: BssBuildRecord rejects longer names and
        // BssParseBeacon clamps them before the call.
        std::memcpy(out, body, l);
        *outLength = l;
    }
}

// The coexistence channel list from a Country element: every triplet, with
// the channel spacing of its band, and only channels the scan may visit.
void BuildCoexList(StaContext* ctx, const uint8_t* b, size_t l)
{
    // Unused places stay zero, so a channel number of 0 marks the end of the list.
    ctx->coexChannels.fill({0, 0, 0});
    size_t pos = 0;
    // The first three bytes are the country string; triplets of first channel, channel count and
    // power follow, and an incomplete last triplet is ignored.
    for (size_t off = 3; off + 3 <= l && pos < kChannelListSize; off += 3) {
        const uint8_t* t = b + off;
        // First bytes from 201 up mark operating extension triplets, which name no channels.
        if (t[0] == 0 || t[0] >= 201) continue;
        // In the 5 GHz band the count is in steps of four: first channel 36 with count 4 gives 36,
        // 40, 44 and 48.
        unsigned step = t[0] <= 14 ? 1 : 4;
        for (unsigned k = 0; k < t[1] && pos < kChannelListSize; ++k) {
            unsigned ch = t[0] + step * k;
            if (ch > 255) break;
            for (const auto& c : ctx->channelList) {
                if (c.channel == 0) break;
                if (c.channel == ch) {
                    // The scan list's own item is copied, so its other fields come along. Channels
                    // absent from the scan list leave no gap, because pos moves only on a match.
                    ctx->coexChannels[pos++] = c;
                    break;
                }
            }
        }
    }
}

} // namespace

uint8_t BssChannelBand(uint8_t kind, uint8_t channel)
{
    if (kind == 1) return channel >= 36 && channel <= 165 ? 4 : 2;
    if (kind == 3) {
        if (channel >= 8 && channel <= 46) return 4;
        if (channel >= 184 && channel <= 196) return 2;
        return 1;
    }
    return 1;
}

// Takes kHz. 2437000 gives (2437000 - 2407000) / 5000 = 6; channel 14 lies off that grid and is
// tested first.
uint8_t ChannelFromFrequency(uint32_t f)
{
    if (f == 2484000) return 14;
    if (f < 2484000) return static_cast<uint8_t>((f - 2407000u) / 5000u);
    // Frequencies up to 5000000 are numbered from 4000000, so 4920000 becomes channel 184, while
    // 5180000 falls through to the last line and becomes 36.
    if (f <= 5000000) return static_cast<uint8_t>((f - 4000000u) / 5000u);
    return static_cast<uint8_t>((f - 5000000u) / 5000u);
}

uint32_t FrequencyFromChannel(uint8_t ch, bool on5GHz)
{
    if (ch == 0) return 0;
    if (ch == 14) return 2484000;
    if (ch <= 13) {
        // Among the low numbers only these four have a 5 GHz reading: channel 8 is 5040000 there
        // and 2447000 otherwise. Other numbers up to 13 are read as 2.4 GHz even when on5GHz is
        // set.
        if (on5GHz && (ch == 7 || ch == 8 || ch == 11 || ch == 12)) return 5000000 + 5000u * ch;
        return 2407000 + 5000u * ch;
    }
    if (ch <= 165) return 5000000 + 5000u * ch;
    // Numbers above 165 are counted from 4000000, the reverse of ChannelFromFrequency: 184 gives
    // 4920000.
    return 4000000 + 5000u * ch;
}

namespace {
// Pairs of a rate in units of 500 kb/s and its index. Each index equals its row, and the indexes
// put the DSSS rates 2, 4, 11 and 22 before the OFDM rates.
constexpr uint8_t kRateOrder[14][2] = {{2, 0},  {4, 1},  {11, 2}, {22, 3},  {44, 4},   {12, 5},  {18, 6},
                                        {24, 7}, {36, 8}, {48, 9}, {72, 10}, {96, 11}, {108, 12}, {144, 13}};
}

uint8_t RateToIndex(uint8_t rate)
{
    for (const auto& r : kRateOrder)
        if (r[0] == rate) return r[1];
    // A rate that is not in the table gets index 10, the place of rate 72.
    return 10;
}

void RateSetOrderByIndex(StaContext*, uint8_t rates[14])
{
    // Each rate moves to the place of its index and gaps stay zero: 22, 2, 12 ends up in places 3,
    // 0 and 5. If two rates share an index, the later one wins. The basic-rate bit must already be
    // off, since 0x82 does not match 2.
    uint8_t ordered[14] = {};
    for (int i = 0; i < 14; ++i)
        if (rates[i]) ordered[RateToIndex(rates[i])] = rates[i];
    std::memcpy(rates, ordered, 14);
}

// Expects the layout that RateSetOrderByIndex produces. A fixed rate of 22 has index 3, so places
// 4 to 13 are cleared and the slower rates stay; a dataRate outside the table leaves the set
// unchanged.
void RateSetTrimToFixedRate(StaContext* ctx, uint8_t rates[14])
{
    for (const auto& r : kRateOrder) {
        if (r[0] != ctx->dataRate) continue;
        for (int k = r[1] + 1; k < 14; ++k) rates[k] = 0;
        return;
    }
}

// The caller provides room for 2 + length bytes. The returned pointer is the place for the next
// element, so calls can be chained; bytes is not read when length is 0.
uint8_t* IeWriteElement(uint8_t* out, uint8_t id, uint8_t length, const uint8_t* bytes)
{
    out[0] = id;
    out[1] = length;
    if (length) std::memcpy(out + 2, bytes, length);
    return out + 2 + length;
}

uint8_t* IeCopyBytes(uint8_t* out, const uint8_t* bytes, int n)
{
    // A negative count must be caught before the cast, which would turn it into a huge size.
    if (n <= 0) return out;
    std::memcpy(out, bytes, static_cast<size_t>(n));
    return out + n;
}

// Returns the first match as a pointer into the table, so it follows the slot and not the network
// if the slot is reused. A channel of 0 accepts either band.
BssSlot* BssFindEntry(StaContext* ctx, const uint8_t bssid[6], uint8_t channel)
{
    for (uint16_t i = 0; i < ctx->slotCount; ++i) {
        BssSlot* s = &ctx->slots[i];
        if (!s->record || std::memcmp(s->record->macAddress, bssid, 6) != 0) continue;
        if (channel) {
            // The channel selects only the band, not the exact channel: a request with 6 also
            // finds a network recorded on 11. Records from 4000000 kHz up count as the upper band.
            bool five = s->record->configuration.dsConfig >= 4000000;
            if (five != (channel > 14)) continue;
        }
        return s;
    }
    return nullptr;
}

// htKind is 1 from the standard capabilities element and 0x80 or 0x81 from the pre-standard ones;
// any of them counts. A null slot gives false, so a failed lookup can be passed straight in.
bool BssSlotIsHtCapable(const BssSlot* slot) { return slot && slot->entry && slot->entry->htKind; }
bool BssIsHtCapable(StaContext* ctx, const uint8_t bssid[6], uint8_t channel)
{
    return BssSlotIsHtCapable(BssFindEntry(ctx, bssid, channel));
}

// An unknown network yields 0, which the caller cannot tell from a network that announced 0.
void BssGetHtCapInfo(StaContext* ctx, const uint8_t bssid[6], uint8_t channel, uint16_t* out)
{
    BssSlot* s = BssFindEntry(ctx, bssid, channel);
    *out = s && s->entry ? s->entry->htCapInfo : 0;
}

void BssGetHtMcsSet(StaContext* ctx, const uint8_t bssid[6], uint8_t channel, uint8_t out[16])
{
    BssSlot* s = BssFindEntry(ctx, bssid, channel);
    if (s && s->entry) std::memcpy(out, s->entry->mcsSet, 16);
    else std::memset(out, 0, 16);
}

uint32_t BssIsWmmCapable(StaContext* ctx, const uint8_t bssid[6], uint8_t channel)
{
    BssSlot* s = BssFindEntry(ctx, bssid, channel);
    // Bit 1 is set by the vendor WMM elements and by AppendSaved; elements 12 and 46 set bit 0 and
    // do not count here.
    return s && s->entry ? (s->entry->qosFlags >> 1) & 1 : 0;
}

// Returns 0 if the element was taken or is a known kind with nothing to store, 3 for a wrong
// length and 4 for a kind not handled. The tests come before the first store, so a nonzero result
// leaves the entry as it was.
uint32_t BssParseQosElement(StaContext*, BssEntry* e, const uint8_t* el)
{
    const uint8_t id = el[0];
    const size_t l = el[1];
    const uint8_t* b = el + 2;
    switch (id) {
    case 11:
        if (l != 5) return 3;
        std::memcpy(e->qbssLoad, b, 5);
        return 0;
    case 12:
        if (l != 18) return 3;
        e->qosInfo = b[0];
        StoreEdca(e, b + 2);
        e->qosFlags |= 1;
        return 0;
    case 46:
        if (l != 1) return 3;
        e->qosInfo = b[0];
        LoadDefaultEdca(e);
        e->qosFlags |= 1;
        return 0;
    case 13: case 14: case 15: case 43: case 44: case 45:
        return 0;
    case 221:
        break;
    default:
        return 4;
    }
    if (l < 4) return 4;
    if (SameOui(b, kOuiMs) && b[3] == 2) {
        if (l < 6) return 3;
        uint8_t subtype = b[4];
        if (subtype == 3 || subtype == 4 || subtype > 10) return 4;
        if (b[5] != 1) return 4;
        // Exact body lengths by subtype. The zeros belong to subtypes 3 and 4, which have been
        // turned away above; subtypes 6 to 10 have no length rule and are accepted without storing
        // anything.
        static constexpr size_t kNeeded[6] = {7, 24, 61, 0, 0, 7};
        if (subtype <= 5 && l != kNeeded[subtype]) return 3;
        if (subtype == 0 || subtype == 1) {
            e->qosFlags |= 2;
            // The low half of the stored byte survives and the low half of the new byte goes above
            // it: 0x05 stored and 0x83 received give 0x35.
            e->qosInfo = static_cast<uint8_t>((e->qosInfo & 0x0F) | (b[6] << 4));
            if (subtype == 0) LoadDefaultEdca(e);
            else StoreEdca(e, b + 8);
        } else if (subtype == 5) {
            e->qosFlags |= 4;
            e->qosInfo = b[6];
        }
        return 0;
    }
    // Pre-standard HT: the second OUI carries one byte more before the fields.
    const bool a = SameOui(b, kOuiHtA), bb = SameOui(b, kOuiHtB);
    if (a || bb) {
        const size_t shift = bb ? 1 : 0;
        const uint8_t* f = b + 4 + shift; // element byte 6 (+1)
        if (b[3] == 0x33) {
            // The fields take 2 + 1 + 16 = 19 bytes after OUI and type, so the body needs 23
            // bytes, or 24 with the second OUI.
            if (l < 4 + shift + 19) return 3;
            e->fortyAllowed = 1;
            // The second OUI overrides capabilities already stored, while the first only fills an
            // entry that has none, so it cannot displace standard ones.
            if (bb || e->htKind == 0) {
                e->htKind = bb ? 0x81 : 0x80;
                e->htCapInfo = Get16(f);
                e->ampduParams = f[2];
                std::memcpy(e->mcsSet, f + 3, 16);
            }
            return 0;
        }
        if (b[3] == 0x34) {
            // The fields take 1 + 1 + 2 + 2 + 16 = 22 bytes.
            if (l < 4 + shift + 22) return 3;
            e->fortyAllowed = (f[1] >> 2) & 1;
            // The top bit of htKind marks pre-standard capabilities. With the first OUI, the
            // operation fields of a network known by its standard element (htKind 1) are left
            // alone.
            if (bb || (e->htKind & 0x80)) {
                e->htOpPrimary = f[0];
                e->htOpSubset1 = f[1];
                e->htOpSubset2 = Get16(f + 2);
                e->htOpSubset3 = Get16(f + 4);
                std::memcpy(e->basicMcsSet, f + 6, 16);
            }
            return 0;
        }
    }
    return 4;
}

// Works on the current network's entry, so BssMakeCurrent has to run first; without a current slot
// nothing happens.
void BssParseAssocRespElements(StaContext* ctx, const uint8_t* frame, size_t length)
{
    if (!ctx->currentSlot || !ctx->currentSlot->entry) return;
    // The elements follow six fixed bytes, capability, status and association id, in the body at
    // 32.
    ElementWalk w = Elements(frame, length, 38);
    while (const uint8_t* el = w.Next()) {
        if (el[1] == 254) break;
        BssParseQosElement(ctx, ctx->currentSlot->entry, el);
    }
}

// Returns 3 to reject the frame. The record may then be partly written, because elements are
// judged as the walk reaches them.
uint32_t BssBuildRecord(StaContext* ctx, NdisWlanBssid* rec, const uint8_t* f, size_t len, uint8_t* bandCode)
{
    if (len < kRecElements) return 3;
    const uint32_t next = ctx->list.count;
    VendorSlot* vendor = next < kBssSlots ? &ctx->vendorSlots[next] : nullptr;
    if (vendor) *vendor = VendorSlot{};
    *bandCode = 0;

    const uint16_t cap = Get16(f + kRecCapability);
    rec->length = sizeof(NdisWlanBssid);
    std::memcpy(rec->macAddress, f + kRecA3, 6);
    // NDIS network types: DS (1) is the start value, 2 (5 GHz OFDM) replaces it when the rates
    // element has no DSSS rate, and 3 (2.4 GHz OFDM) when an extended rates element appears.
    rec->networkTypeInUse = 1;
    rec->configuration.beaconPeriod = Get16(f + kRecInterval);
    rec->privacy = (cap >> 4) & 1;
    // The IBSS bit is tested first and gives 0, the ESS bit gives 1, and neither gives 2, as in
    // the NDIS infrastructure modes.
    rec->infrastructureMode = (cap & 2) ? 0 : (cap & 1) ? 1 : 2;

    const bool on5 = HeardOn5GHz(ctx);
    bool ssidSeen = false, dsSeen = false, ibssSeen = false, csaSeen = false;
    ElementWalk w = Elements(f, len, kRecElements);
    while (const uint8_t* el = w.Next()) {
        const uint8_t id = el[0], l = el[1];
        const uint8_t* b = el + 2;
        switch (id) {
        case 0: {
            if (ssidSeen) break;
            ssidSeen = true;
            if (l > 32) return 3;
            // A hidden name leaves the record's SSID as it is. While associated, ResolveSsid is
            // asked, since the frame may come from the current network, whose name is known.
            if (l == 0 && !IsAssociated(ctx)) break;
            size_t n = 0;
            ResolveSsid(ctx, f, b, l, rec->ssid.ssid, &n);
            rec->ssid.length = static_cast<uint32_t>(n);
            break;
        }
        case 1: {
            // The record holds eight rates, but the band decision below looks at all of the
            // element's rates.
            size_t n = std::min<size_t>(l, 8);
            std::memcpy(rec->supportedRates, b, n);
            bool dsss = false, slow = false;
            for (size_t i = 0; i < l; ++i) {
                // The top bit only marks a basic rate, so 0x82 is compared as 2.
                uint8_t r = b[i] & 0x7F;
                dsss |= r == 2 || r == 4 || r == 11 || r == 22;
                // These values do not occur in the 20 MHz OFDM set, which runs from 12 to 108.
                // Finding one gives band code 3, which overrides code 1.
                slow |= r == 6 || r == 9 || r == 54;
            }
            if (!dsss) rec->networkTypeInUse = 2;
            if (!dsss && on5) *bandCode = 1;
            if (slow) *bandCode = 3;
            break;
        }
        case 3:
            // An empty element or channel 0 counts as no announcement, and the receive channel is
            // used after the walk.
            if (l < 1 || b[0] == 0) break;
            if (!ChannelMaskHas(ctx->channelMask, b[0])) return 3;
            if (!dsSeen) rec->configuration.dsConfig = FrequencyFromChannel(b[0], on5);
            dsSeen = true;
            break;
        case 6:
            if (!ibssSeen && l >= 2) rec->configuration.atimWindow = Get16(b);
            ibssSeen = true;
            break;
        case 7:
            if (ctx->countryHandling && !ctx->countrySeen && l >= 6) StaApplyCountryElement(ctx, b, l);
            break;
        case 37:
            // Noted even when the announcement is not adopted, so that the countdown after the
            // walk does not also run for this frame.
            csaSeen = true;
            if (IsAssociated(ctx) && IsCurrentBssid(ctx, f + kRecA3) && l == 3 && b[0] == 1) {
                // An unprotected announcement may only move us to a channel
                // we could have joined on anyway.
                uint8_t flags = 0;
                if (StaChannelFlags(b[1], ctx, &flags) && (flags & kInfraAllowed)) {
                    ctx->channelSwitch = {1, b[1], b[2]};
                }
            }
            break;
        case 50:
            rec->networkTypeInUse = 3;
            break;
        case 221:
            if (vendor && l >= 5 && SameOui(b, kChipOui) && (b[3] == 0 || b[3] == 2) && b[4] == 0) {
                vendor->present = 1;
                std::memcpy(vendor->bytes, el, std::min<size_t>(2 + l, 32));
            }
            break;
        default:
            break;
        }
    }
    if (w.overrun) return 3;
    if (!dsSeen) rec->configuration.dsConfig = FrequencyFromChannel(ctx->rxChannel, ctx->rxChannel > 14);
    // A beacon of the current network without an announcement still advances a pending switch: a
    // count of 3 goes to 2, then 1, and stays there.
    if (IsAssociated(ctx) && IsCurrentBssid(ctx, f + kRecA3) && ctx->channelSwitch.pending && !csaSeen &&
        ctx->channelSwitch.count > 1)
        --ctx->channelSwitch.count;
    return 0;
}

// The entry must come in cleared, as BssFillFromFrame does it: the rate count is not reset here,
// and the rates of a second frame would be appended to the first.
void BssParseBeacon(StaContext* ctx, BssEntry* e, const uint8_t* f, size_t len)
{
    if (ctx->coexWatch && ctx->intolerantSeen) return;
    if (len < kRecElements) return;
    std::memcpy(e->bssid, f + kRecA3, 6);
    e->beaconInterval = Get16(f + kRecInterval);
    e->capability = Get16(f + kRecCapability);
    e->timestamp = Get64(f + kRecTimestamp);
    e->htKind = 0;
    e->vendorFlag = 1;
    e->vendorByte = 0;
    const bool otherBss = !IsCurrentBssid(ctx, f + kRecA3);

    bool seen[256] = {};
    bool cfOrAtimFilled = false, htCapSeen = false;
    ElementWalk w = Elements(f, len, kRecElements);
    while (const uint8_t* el = w.Next()) {
        const uint8_t id = el[0], l = el[1];
        const uint8_t* b = el + 2;
        // Guards the elements of which only the first counts. TIM, HT and security elements are
        // read each time, so a later one overwrites an earlier one.
        const bool first = !seen[id];
        seen[id] = true;
        switch (id) {
        case 0:
            if (first) {
                size_t n = 0;
                uint8_t bytes[32] = {};
                size_t clamped = std::min<size_t>(l, 32);
                ResolveSsid(ctx, f, b, clamped, bytes, &n);
                std::memcpy(e->ssid, bytes, 32);
                e->ssidLength = static_cast<uint8_t>(clamped);
            }
            break;
        case 1:
            if (first) AppendRates(e, b, l);
            break;
        case 50:
            if (first) AppendRates(e, b, l);
            break;
        case 3:
            if (first && l >= 1) e->dsChannel = b[0];
            break;
        case 4:
            // The contention-free and ATIM values share one field, and whichever element comes
            // first claims it.
            if (first && l >= 6 && !cfOrAtimFilled) {
                e->cfCount = b[0];
                e->cfPeriod = b[1];
                e->cfMaxDurationOrAtim = Get16(b + 2);
                cfOrAtimFilled = true;
            }
            break;
        case 6:
            if (first && l >= 2 && !cfOrAtimFilled) {
                e->cfMaxDurationOrAtim = Get16(b);
                cfOrAtimFilled = true;
            }
            break;
        case 42:
            if (first && l >= 1) e->erp = b[0];
            break;
        case 5:
            if (l >= 4) {
                e->dtimCount = b[0];
                e->dtimPeriod = b[1];
                // The id is carried with its two top bits set. 0xC015 becomes 21, which is byte 2,
                // bit 5 of the full traffic map.
                const int aid = ctx->aid & 0x3FFF;
                // The frame carries only a part of the map, and the control byte without its
                // lowest bit is the number of bytes left out. With a control byte of 0x02, id 21
                // is found at index 0; an id outside the part sent has no traffic waiting.
                const int index = aid / 8 - (b[2] & 0xFE);
                e->timFlag = index >= 0 && index < l - 3 ? (b[3 + index] >> (aid % 8)) & 1 : 0;
            }
            break;
        case 7:
            // The flag lets one country element through, and a later one does not rebuild the list
            // until the flag is cleared.
            if (IsAssociated(ctx) && !ctx->coexCountryTaken && l >= 6) {
                ctx->coexCountryTaken = 1;
                BuildCoexList(ctx, b, l);
            }
            break;
        case 45:
            if (l >= 26) {
                e->htCapInfo = Get16(b);
                e->ampduParams = b[2];
                std::memcpy(e->mcsSet, b + 3, 16);
                // The standard element replaces a pre-standard kind found earlier in the frame.
                e->htKind = 1;
                htCapSeen = true;
                // Bit 0x4000 is the 40 MHz intolerant bit. Only other networks are counted, not
                // our own.
                if (ctx->coexWatch && otherBss && (e->htCapInfo & 0x4000)) ctx->intolerantSeen = 1;
            }
            break;
        case 61:
            if (l >= 22) {
                e->htOpPrimary = b[0];
                e->htOpSubset1 = b[1];
                e->htOpSubset2 = Get16(b + 2);
                e->htOpSubset3 = Get16(b + 4);
                std::memcpy(e->basicMcsSet, b + 6, 16);
            }
            break;
        case 48:
            // 20 bytes hold the version, the group suite, one suite in each list and the
            // capabilities. The WPA form below needs 22, as it has four bytes of OUI and type in
            // front and may end without capabilities.
            if (l >= 20 && Get16(b) == 1) ParseSuites(e, b, l, 2, kOuiRsn, kAuthWpa2, kAuthWpa2Psk);
            break;
        case 221:
            if (l >= 4 && SameOui(b, kChipOui) && b[3] == 3) {
                e->vendorFlag = 0;
                e->vendorByte = l >= 6 ? b[5] : 0;
            } else if (l >= 22 && SameOui(b, kOuiMs) && b[3] == 1 && b[4] == 1) {
                ParseSuites(e, b, l, 6, kOuiMs, kAuthWpa, kAuthWpaPsk);
            } else {
                BssParseQosElement(ctx, e, el);
            }
            break;
        default:
            BssParseQosElement(ctx, e, el);
            break;
        }
    }
    // A neighbour without the HT capabilities element also counts against 40 MHz operation.
    if (ctx->coexWatch && otherBss && !htCapSeen) ctx->intolerantSeen = 1;
}

uint32_t BssFillFromFrame(StaContext* ctx, const uint8_t* f, size_t len, NdisWlanBssid* rec, BssSlot* slot,
                          BssEntry* e)
{
    uint8_t band = 0;
    // The record is built first because the presets below depend on its privacy bit, and because a
    // rejected frame then leaves entry and slot untouched.
    if (BssBuildRecord(ctx, rec, f, len, &band) == 3) return 3;
    *e = BssEntry{};
    // Privacy without a WPA or RSN element means WEP, so that is the start value, which
    // ParseSuites overrides where it finds suites.
    uint32_t preset = rec->privacy ? kStatusWep : kStatusDisabled;
    e->tkipStatus = e->ccmpStatus = e->groupStatus = preset;
    e->keyManagement = kAuthOpen;
    BssParseBeacon(ctx, e, f, len);
    // If the rates element filled fewer than six places, the upper four come from the merged list:
    // four rates there and four extended ones give a full set of eight.
    if (rec->supportedRates[5] == 0 && e->rateCount >= 6) std::memcpy(rec->supportedRates + 4, e->rates + 4, 4);
    slot->record = rec;
    slot->entry = e;
    slot->bandCode = band;
    return 0;
}

uint16_t BssBuildElementBlob(StaContext*, uint8_t* blob, const uint8_t* f, size_t len)
{
    // Returns 0 and leaves the blob untouched for a frame that is too short or larger than the
    // blob.
    if (len > kBlobSize || len < kRecElements) return 0;
    std::memset(blob, 0, kBlobSize);
    // The blob opens with the fixed fields: 8 bytes of timestamp, 2 of interval and 2 of
    // capability.
    std::memcpy(blob, f + kRecTimestamp, 12);
    size_t out = 12;
    auto listed = [](uint8_t id) {
        return id <= 7 || id == 16 || (id >= 32 && id <= 42) || id == 45 || id == 47 || id == 48 || id == 50 ||
               id == 61 || id == 99 || id == 133 || id == 136 || id == 149 || id == 150 || id == 221;
    };
    bool copied[256] = {};
    ElementWalk w = Elements(f, len, kRecElements);
    while (const uint8_t* el = w.Next()) {
        const uint8_t id = el[0], l = el[1];
        if (!listed(id)) {
            if (l == 0) break;
            continue;
        }
        const bool repeatable = id == 48 || id == 221;
        if (copied[id] && !repeatable) {
            // Zero padding reads as empty elements with id 0, so once a name has been copied, the
            // first of these ends the copy.
            if (l == 0) break;
            continue;
        }
        // An empty element is neither copied nor marked, so a later one with the same id and a
        // body can still get in.
        if (l == 0) continue;
        copied[id] = true;
        if (out + 2 + l > kBlobSize) break;
        std::memcpy(blob + out, el, 2 + l);
        out += 2 + l;
    }
    return static_cast<uint16_t>(out);
}

void BssCaptureSecurityElements(StaContext*, BssSlot* slot)
{
    // Reads the slot's blob, so it must follow BssBuildElementBlob. Both results are cleared
    // first, and a blob without elements leaves the slot with none.
    slot->wpaLength = slot->rsnLength = 0;
    std::memset(slot->wpa, 0, sizeof slot->wpa);
    std::memset(slot->rsn, 0, sizeof slot->rsn);
    if (slot->blobLength <= 12) return;
    ElementWalk w{slot->blob + 12, slot->blob + std::min<size_t>(slot->blobLength, kBlobSize)};
    while (const uint8_t* el = w.Next()) {
        const uint8_t id = el[0], l = el[1];
        const uint8_t* b = el + 2;
        if (l == 0) break;
        // Whole elements only: the association request copies them as they stand.
        if (id == 48 && !slot->rsnLength && l >= 20 && Get16(b) == 1) {
            std::memcpy(slot->rsn, el, 2 + l);
            slot->rsnLength = static_cast<uint16_t>(2 + l);
        } else if (id == 221 && !slot->wpaLength && l >= 22 && SameOui(b, kOuiMs) && b[3] == 1 && Get16(b + 4) == 1) {
            std::memcpy(slot->wpa, el, 2 + l);
            slot->wpaLength = static_cast<uint16_t>(2 + l);
        }
    }
}

void BssUpdateFromFrame(StaContext* ctx, const uint8_t* f, size_t len, int32_t r)
{
    if (len < kRecElements) return;
    // 1. the frame's SSID
    const uint8_t* ssid = nullptr;
    size_t ssidLength = 0;
    {
        ElementWalk w = Elements(f, len, kRecElements);
        while (const uint8_t* el = w.Next()) {
            // Only the first SSID element is used. If it is empty or longer than 32, ssidLength
            // stays 0 and the search goes by address alone.
            if (el[0] != 0) continue;
            if (el[1] >= 1 && el[1] <= 32) {
                ssid = el + 2;
                ssidLength = el[1];
            }
            break;
        }
    }
    const uint64_t tsf = Get64(f + kRecTimestamp);
    // The upper half of the first frame control byte is the subtype: 5 is a probe response, 8 a
    // beacon.
    const bool probeResp = (f[2] & 0xF0) == 0x50;

    // 2. search
    BssSlot* slot = nullptr;
    for (uint16_t i = 0; i < ctx->slotCount; ++i) {
        BssSlot* s = &ctx->slots[i];
        if (!s->record || std::memcmp(s->record->macAddress, f + kRecA3, 6) != 0) continue;
        // A nameless frame matches the first slot with its address. A named one must also match
        // the name, so one BSSID can hold several entries.
        if (ssidLength == 0 ||
            (s->record->ssid.length == ssidLength && std::memcmp(s->record->ssid.ssid, ssid, ssidLength) == 0)) {
            slot = s;
            break;
        }
    }
    // Caps readings at -30 dBm, so that one very strong reading cannot dominate the average.
    if (r > -30) r = -30;
    if (slot) {
        // 3. refresh
        slot->tsf = tsf;
        if (probeResp) slot->probeRespTsf = tsf;
        const bool scanning = ctx->flags & kFlagScan;
        const bool isCurrent = IsAssociated(ctx) && ctx->currentSlot && IsCurrentBssid(ctx, f + kRecA3);
        // During a scan only the current network is parsed again; others get just their time
        // stamp, signal and raw elements refreshed.
        if (!scanning || isCurrent) {
            const int32_t kept = slot->record->rssi;
            // A frame without a name (a hidden network's beacon) does not
            // take away the name a probe response gave the entry.
            const NdisSsid knownSsid = slot->record->ssid;
            uint8_t knownEntrySsid[32];
            const uint8_t knownEntryLength = slot->entry->ssidLength;
            std::memcpy(knownEntrySsid, slot->entry->ssid, 32);
            const uint32_t res = BssFillFromFrame(ctx, f, len, slot->record, slot, slot->entry);
            slot->record->rssi = kept;
            if (ssidLength == 0 && knownSsid.length) {
                slot->record->ssid = knownSsid;
                std::memcpy(slot->entry->ssid, knownEntrySsid, 32);
                slot->entry->ssidLength = knownEntryLength;
            }
            // A rejected frame still supplies its signal, unsmoothed, and the remaining steps are
            // skipped.
            if (res == 3) {
                slot->record->rssi = r;
                return;
            }
        }
        const int32_t old = slot->record->rssi;
        // Follows a stronger signal quickly and a weaker one slowly: from -80, a reading of -60
        // gives -65, and from -60, a reading of -80 also gives -65.
        slot->record->rssi = old < r ? (3 * r + old) / 4 : (3 * old + r) / 4;
    } else {
        // 4. new entry
        if (ctx->list.count >= kMaxBss) return;
        // List, entries and slots are all used at this index. The counts rise only after the fill
        // succeeds, so a rejected frame leaves the place free for the next one.
        const uint32_t i = ctx->list.count;
        NdisWlanBssid* rec = &ctx->list.records[i];
        *rec = NdisWlanBssid{};
        slot = &ctx->slots[i];
        *slot = BssSlot{};
        if (BssFillFromFrame(ctx, f, len, rec, slot, &ctx->entries[i]) == 3) {
            *slot = BssSlot{};
            return;
        }
        rec->rssi = r;
        slot->tsf = tsf;
        if (probeResp) slot->probeRespTsf = tsf;
        ++ctx->list.count;
        ++ctx->slotCount;
        ++ctx->rssiRestarts;
    }
    // 5. every matched or added entry
    slot->entry->timestamp = tsf;
    // The transmitter's signal is stored as read, while the next line stores the smoothed value of
    // the network.
    if (IsCurrentBssid(ctx, f + kRecA2)) ctx->rssiCurrentAp = r;
    if (IsCurrentBssid(ctx, f + kRecA3)) ctx->rssiCurrentBss = slot->record->rssi;
    slot->blobLength = BssBuildElementBlob(ctx, slot->blob, f, len);
    BssCaptureSecurityElements(ctx, slot);
}

void BssSaveCurrentEntry(StaContext* ctx)
{
    ctx->savedValid = false;
    if (!ctx->currentSlot) return;
    // The saved slot still points at the current copies; AppendSaved redirects it when it goes
    // back into the table.
    ctx->savedSlot = ctx->currentSlotCopy;
    ctx->savedRecord = ctx->currentRecordCopy;
    ctx->savedEntry = ctx->currentEntryCopy;
    ctx->savedValid = true;
}

namespace {
void AppendSaved(StaContext* ctx, const BssSlot& slot, const NdisWlanBssid& rec, const BssEntry& entry, bool wmm)
{
    if (ctx->list.count >= kMaxBss) return;
    const uint32_t i = ctx->list.count;
    ctx->list.records[i] = rec;
    ctx->entries[i] = entry;
    if (wmm) ctx->entries[i].qosFlags |= 2;
    ctx->slots[i] = slot;
    // The copied slot carries pointers to wherever it came from, so they are set to the table's
    // own record and entry.
    ctx->slots[i].record = &ctx->list.records[i];
    ctx->slots[i].entry = &ctx->entries[i];
    ++ctx->list.count;
    ++ctx->slotCount;
}
} // namespace

void BssAddCurrentEntry(StaContext* ctx)
{
    // Appends without looking for a duplicate, so the caller has to know that the network is not
    // listed.
    if (ctx->savedValid) AppendSaved(ctx, ctx->savedSlot, ctx->savedRecord, ctx->savedEntry, false);
}

void BssAddCurrentIfMissing(StaContext* ctx)
{
    // Channel 0 means that an entry in either band counts as present.
    if (!ctx->currentSlot || BssFindEntry(ctx, ctx->currentBssid, 0)) return;
    AppendSaved(ctx, ctx->currentSlotCopy, ctx->currentRecordCopy, ctx->currentEntryCopy, ctx->htEnabled != 0);
}

// Copies slot, record and entry, so later changes to the table do not reach the current network.
// An incomplete slot leaves the previous one in force.
void BssMakeCurrent(StaContext* ctx, BssSlot* slot)
{
    if (!slot || !slot->record || !slot->entry) return;
    ctx->currentSlotCopy = *slot;
    ctx->currentRecordCopy = *slot->record;
    ctx->currentEntryCopy = *slot->entry;
    // Without redirecting these pointers, the copy would still refer to the table.
    ctx->currentSlotCopy.record = &ctx->currentRecordCopy;
    ctx->currentSlotCopy.entry = &ctx->currentEntryCopy;
    ctx->currentSlot = &ctx->currentSlotCopy;
}

void StaSnapshotBssList(StaContext* ctx)
{
    ctx->snapshot.count = ctx->list.count;
    // Only the used records are copied; those beyond count in the snapshot are stale.
    std::memcpy(ctx->snapshot.records, ctx->list.records, sizeof(NdisWlanBssid) * ctx->list.count);
}

bool StaIsVendorControlFrame(const uint8_t* f, size_t len)
{
    // Only data frames can carry it, and only whole ones are looked at.
    if (len < 42 || ((f[2] >> 2) & 3) != 2) return false;
    return SameOui(f + 35, kChipOui) && f[38] == 0 && f[39] == 0 && f[41] == 0x80;
}

bool StaIsMgmtOrVendorFrame(const uint8_t* f, size_t len)
{
    if (len < 3) return false;
    return StaIsVendorControlFrame(f, len) || ((f[2] >> 2) & 3) == 0;
}

// Tests the subtype bits alone and not the type, so 0x40 and 0x48 both pass.
bool MacIsSubtype4Frame(const uint8_t* f, size_t len) { return len >= 3 && (f[2] & 0xF0) == 0x40; }

void StaOnBeacon(StaContext* ctx, const uint8_t* f, size_t len, uint8_t rxChannel, int32_t rssi)
{
    if (len < kRecElements) return;
    // Drops the two protocol version bits and keeps type and subtype.
    const uint8_t subtype = f[2] & 0xFC;
    if (subtype != 0x80 && subtype != 0x50) return;
    uint8_t channel = rxChannel;
    ElementWalk w = Elements(f, len, kRecElements);
    while (const uint8_t* el = w.Next()) {
        if (el[0] == 3 && el[1] >= 1) {
            // The announced channel takes precedence because 2.4 GHz channels overlap and a frame
            // can be heard on a neighbouring one.
            if (el[2]) channel = el[2];
            break;
        }
    }
    uint8_t flags = 0;
    if (!StaChannelFlags(channel, ctx, &flags)) return;
    const uint16_t cap = Get16(f + kRecCapability);
    // Each kind of network needs its own permission on the channel; a frame with neither
    // capability bit passes both tests.
    if ((cap & 1) && !(flags & kInfraAllowed)) return;
    if ((cap & 2) && !(flags & kAdhocAllowed)) return;
    // Must be set before the update, which reads it to choose the band and as the channel when the
    // frame names none.
    ctx->rxChannel = rxChannel;
    BssUpdateFromFrame(ctx, f, len, rssi);
    // Looked up by address after the update, because a new network may just have been added; there
    // is no slot if the table was full or the frame was rejected.
    CcxApplyBssElements(ctx, BssFindEntry(ctx, f + kRecA3, 0));
    if (IsAssociated(ctx) && IsCurrentBssid(ctx, f + kRecA3)) StaOnBeaconLink(ctx, f, len, BssFindEntry(ctx, f + kRecA3, 0));
    const uint16_t s = ctx->connState;
    // Ad hoc beacons are passed on only outside a scan and in one of the ad hoc states.
    if (!(ctx->flags & kFlagScan) && (cap & 2) &&
        (s == kStateAdhocJoining || s == kStateAdhocJoined || s == kStateAdhocStarted || s == kStateAdhocRejoining))
        AdhocOnBeacon(ctx, f, len, BssFindEntry(ctx, f + kRecA3, 0));
}

} // namespace sta
