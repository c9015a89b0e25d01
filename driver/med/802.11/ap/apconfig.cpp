/*
 * Copies keyword values into the context, bounding list counts by the bytes stored, and later acts
 * on those copies. ApApplyConfiguration comes first: it wipes all configuration blocks, fills
 * configs[0] and derives the rate sets. ApApplyDataRate, ApApplyMode and ApApplyPreamble then read
 * the BSS fields it left, and the first two send a host command if sendCommand is set. Apart from
 * that, ApPeriodicWork runs the ageing steps on the same context, and the forwarding functions
 * create and release its two tables as a pair.
 */
#include "apconfig.h"

#include <cstring>

#include "apcontext.h"
#include "apdata.h"
#include "crypto.h"

namespace {

constexpr uint32_t kStatusUnsuccessful = 0xC0000001;
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const char kDefaultSsid[] = "default";

// The length is tested before ssid[0] is read. Only the first byte is checked and must lie in 32
// to 127; later bytes may hold anything.
bool SsidValid(uint32_t length, const uint8_t* ssid)
{
    return length >= 1 && length <= 32 && ssid[0] >= 32 && ssid[0] < 128;
}

void ApplyWds(ApContext* ctx, const ApKeywords& kw)
{
    // A count of 255 turns WDS off in every attribute mode, while 0 does so only in modes 11 and
    // 3. In other modes an empty list keeps the configured wdsMode with no links.
    bool disabled = kw.AP_WDSListNum == 255 ||
                    (kw.AP_WDSListNum == 0 && (kw.AP_WDSAttrMode == 11 || kw.AP_WDSAttrMode == 3));
    ctx->wdsMode = disabled ? 0 : static_cast<uint8_t>(kw.AP_WDSMode);
    ctx->wdsAttrMode = static_cast<uint8_t>(kw.AP_WDSAttrMode);
    uint8_t map = static_cast<uint8_t>(kw.AP_WDSTrafficBitMap & 0xFF);
    // A bitmap whose low byte is 0 becomes 255, all bits set, so wdsTrafficMap is never 0 after
    // this.
    ctx->wdsTrafficMap = map == 0 ? 255 : map;
    std::memset(ctx->wdsLinks, 0, sizeof(ctx->wdsLinks));
    ctx->wdsLinkCount = 0;
    if (disabled) {
        return;
    }
    // At most 32 links, and never more than the stored list holds.
    uint32_t count = kw.AP_WDSListNum;
    // An address takes six bytes and a trailing fragment is dropped: a 20-byte list gives 3 links
    // even if AP_WDSListNum says 5.
    uint32_t stored = kw.AP_WDSListLength / 6u;
    if (count > 32) {
        count = 32;
    }
    if (count > stored) {
        count = stored;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(ctx->wdsLinks[i], kw.AP_WDSList + i * 6, 6);
        // Byte 6, after the address, is 0 for a broadcast entry and 1 for any other. A broadcast
        // entry still counts in wdsLinkCount.
        ctx->wdsLinks[i][6] = std::memcmp(ctx->wdsLinks[i], kBroadcast, 6) == 0 ? 0 : 1;
    }
    ctx->wdsLinkCount = static_cast<uint8_t>(count);
}

}  // namespace

bool ApIsRsnWordAllowed(uint32_t word)
{
    static const uint32_t allowed[] = {0,         0x40004,   0x80008,   0x4000004, 0x4040004,
                                       0x8000004, 0x8000008, 0x8040004, 0x8080008};
    for (uint32_t a : allowed) {
        if (a == word) {
            return true;
        }
    }
    return false;
}

size_t ApUnscrambleStoredKey(const uint8_t* blob, size_t blobLength, const uint8_t secret[5], uint8_t* out,
                             size_t outSize)
{
    // The lower bound is tested before the subtraction, because blobLength - 4 is unsigned and
    // would wrap for a shorter blob.
    if (blob == nullptr || blobLength < 5 || blobLength - 4 > outSize) {
        return 0;
    }
    // Blob bytes 0 to 2 and the secret form the 8-byte RC4 key; byte 3 is skipped. A 9-byte blob
    // thus yields 5 key bytes, a 17-byte one 13.
    uint8_t rc4Key[8];
    std::memcpy(rc4Key, blob, 3);
    std::memcpy(rc4Key + 3, secret, 5);
    Rc4State state;
    Rc4Init(rc4Key, sizeof(rc4Key), &state);
    size_t n = blobLength - 4;
    std::memcpy(out, blob + 4, n);
    Rc4Crypt(out, static_cast<uint32_t>(n), &state);
    ApSecureZero(&state, sizeof(state));
    ApSecureZero(rc4Key, sizeof(rc4Key));
    return n;
}

// A rate missing from the list gives index 10, not an error. The automatic value 255 is mapped to
// 12 by ApApplyConfiguration and does not come here.
uint8_t ApRateToIndex(uint8_t rate)
{
    int i = ApRateListIndex(rate);
    return i < 0 ? 10 : static_cast<uint8_t>(i);
}

// Packs the flagged rates to the front of each set, leaving zeros behind them. Bit 7 puts a rate
// in both sets, bit 0 in frameRates only. Bit 7 is cleared once used, so supportedFlags must be
// reloaded before another call, or basicRates comes out empty.
void ApBuildRateSets(ApContext* ctx)
{
    ApBssState* b = &ctx->bss;
    std::memset(b->frameRates, 0, sizeof(b->frameRates));
    std::memset(b->basicRates, 0, sizeof(b->basicRates));
    size_t ns = 0, nb = 0;
    for (size_t i = 0; i < 14; ++i) {
        uint8_t flags = b->supportedFlags[i];
        if ((flags & 0x81) != 0) {
            b->frameRates[ns++] = ApRateList[i];
        }
        if ((flags & 0x80) != 0) {
            b->basicRates[nb++] = ApRateList[i];
            b->supportedFlags[i] = static_cast<uint8_t>(flags & 0x7F);
        }
    }
}

void ApWipeConfiguration(ApContext* ctx)
{
    // The rekey and countermeasure timers may be in the timer list: their
    // records stay whole (stopped, they leave the list at the next tick
    // without calling back) while everything else is cleared.
    for (ApBssConfig& c : ctx->configs) {
        ApTimerStop(ctx, &c.group.rekeyTimer);
        ApTimerStop(ctx, &c.group.cmTimer);
        ApTimer rekey = c.group.rekeyTimer;
        ApTimer cm = c.group.cmTimer;
        ApSecureZero(&c, sizeof(c));
        c.group.rekeyTimer = rekey;
        c.group.cmTimer = cm;
    }
}

void ApApplyConfiguration(ApContext* ctx, const ApKeywords& kw)
{
    ApBssState* b = &ctx->bss;
    std::memcpy(b->configuredMac, kw.networkAddress, 6);
    std::memcpy(b->ownMac, kw.networkAddress, 6);
    b->gProtection = kw.AP_G_Protection == 1 ? 1 : 0;
    ApplyWds(ctx, kw);

    b->modeFlag = (kw.AP_Mode >> 15) & 1;
    b->wirelessMode = static_cast<uint8_t>(kw.AP_Mode & 0xFF);

    b->preamble = static_cast<uint8_t>(kw.AP_Preamble);
    ctx->txAntenna = static_cast<uint8_t>(kw.AP_TxAntenna);
    ctx->rxAntenna = static_cast<uint8_t>(kw.AP_RxAntenna);
    ctx->fragThreshold = kw.AP_FragThsd;
    ctx->rtsThreshold = kw.AP_RTSThsd;
    b->beaconPeriod = static_cast<uint16_t>(kw.AP_BeaconPeriod != 0 ? kw.AP_BeaconPeriod : 1);
    b->dtimPeriod = static_cast<uint8_t>(kw.AP_DTIMPeriod != 0 ? kw.AP_DTIMPeriod : 1);

    b->broadcastSsid = static_cast<uint8_t>(kw.AP_BroadcastSSID);
    ctx->filterMode = static_cast<uint8_t>(kw.AP_FilterMode);
    // Only the low byte counts, so 256 means 0. The result is held to 64, as many addresses as the
    // 384-byte list has room for, and to the whole addresses stored: 13 bytes give 2.
    uint32_t filterCount = kw.AP_FilterListNum & 0xFF;
    if (filterCount > 64) {
        filterCount = 64;
    }
    if (filterCount > kw.AP_FilterListLength / 6u) {
        filterCount = kw.AP_FilterListLength / 6u;
    }
    ctx->filterCount = static_cast<uint8_t>(filterCount);
    std::memset(ctx->filterList, 0, sizeof(ctx->filterList));
    std::memcpy(ctx->filterList, kw.AP_FilterList, filterCount * 6);

    ctx->burstMode = static_cast<uint8_t>(kw.AP_BurstMode);
    b->fixedRate = 0;
    ctx->boostMode = static_cast<uint8_t>(kw.AP_BoostMode);
    ctx->wmm = kw.AP_WMM;

    // Must precede every write to configs[0]. Later steps skip unusable values and rely on the
    // zeros left here, so a rejected key has length 0 instead of its previous contents.
    ApWipeConfiguration(ctx);
    ApBssConfig* c = &ctx->configs[0];
    if (SsidValid(kw.AP_SSIDLength, kw.AP_SSID)) {
        c->ssidLength = kw.AP_SSIDLength;
        std::memcpy(c->ssid, kw.AP_SSID, kw.AP_SSIDLength);
    } else {
        // The terminating zero is not part of the SSID, so the length is 7.
        c->ssidLength = sizeof(kDefaultSsid) - 1;
        std::memcpy(c->ssid, kDefaultSsid, c->ssidLength);
    }
    c->active = 1;

    b->dataRate = static_cast<uint8_t>(kw.AP_DataRate & 0xFF);
    b->rateIndex = kw.AP_DataRate == 255 ? 12 : ApRateToIndex(static_cast<uint8_t>(kw.AP_DataRate));
    std::memcpy(b->supportedFlags, kw.AP_SupportRateList, 14);
    ApBuildRateSets(ctx);

    std::memcpy(ctx->storedKeySecret, kw.storedKeySecret, 5);
    for (int i = 0; i < 4; ++i) {
        const ApStoredBlob& blob = kw.AP_WepKey[i];
        // These lengths are a 4-byte prefix plus a 5- or 13-byte WEP key. Any other length leaves
        // the slot empty.
        if (blob.length == 9 || blob.length == 17) {
            c->wep[i].length = static_cast<uint32_t>(
                ApUnscrambleStoredKey(blob.bytes, blob.length, kw.storedKeySecret, c->wep[i].key, sizeof(c->wep[i].key)));
        }
    }
    c->wepIv = 0;
    c->txKeyIndex = kw.AP_TxWEPKey & 3;

    const ApStoredBlob& psk = kw.AP_PSKPassword;
    if (psk.length >= 8 && psk.length <= 63) {
        c->pskLength = static_cast<uint32_t>(
            ApUnscrambleStoredKey(psk.bytes, psk.length, kw.storedKeySecret, c->psk, sizeof(c->psk)));
    }

    c->auth = 0;
    // The bound on AP_AuthType also keeps the index inside kAuth. With the default keywords
    // (encryption key 1) auth stays 0.
    if (kw.AP_EncryptionKey == 0 && kw.AP_AuthType <= 2) {
        static const uint8_t kAuth[3] = {ApAuthOpen, ApAuthSharedOnly, ApAuthOpenOrShared};
        c->auth = kAuth[kw.AP_AuthType];
    }
    c->groupKeyInterval = kw.AP_GroupKeyUpdateInterval;
    ctx->groupKeyInterval = kw.AP_GroupKeyUpdateInterval;
    c->rsn = ApIsRsnWordAllowed(kw.AP_RSNConfig) ? kw.AP_RSNConfig : 0;

    // A block that does not begin with 3 is ignored, and regionBlock keeps what it held before.
    if (kw.AP_RegionCodeCtrl[0] == 3) {
        std::memcpy(ctx->regionBlock, kw.AP_RegionCodeCtrl, sizeof(ctx->regionBlock));
    }
    ctx->configuredChannel = static_cast<uint8_t>(kw.AP_Channel);
    ctx->ledOffAfterRadioOff = static_cast<uint8_t>(kw.LEDOffAfterRadioOff);
    std::memcpy(ctx->leds, kw.Led, sizeof(ctx->leds));
    ctx->reserved = kw.AP_Reserved;
    ctx->configApplied = 1;
}

void ApApplyDataRate(ApContext* ctx)
{
    ApBssState* b = &ctx->bss;
    if (b->dataRate != 255) {
        b->fixedRate = 1;
    } else if (b->fixedRate == 1) {
        b->fixedRate = 0;
    }
    if (ctx->mgmt.sendCommand != nullptr) {
        uint8_t p[46] = {};  // rate record, 16-byte block, 16 zero bytes
        // ApBuildRateSets has already removed bit 7, so a configured 0x81 goes out as 0x01.
        std::memcpy(p, b->supportedFlags, 14);
        ctx->mgmt.sendCommand(ctx, 0x0110, p, sizeof(p));
    }
}

void ApApplyMode(ApContext* ctx)
{
    if (ctx->mgmt.sendCommand != nullptr) {
        uint8_t p[3] = {0, 0, static_cast<uint8_t>(ctx->bss.wirelessMode != 0 ? 1 : 0)};
        ctx->mgmt.sendCommand(ctx, 0x0114, p, sizeof(p));
    }
}

bool ApApplyPreamble(ApContext* ctx)
{
    ctx->bss.bssPreamble = ctx->bss.preamble;
    return true;
}

void ApSetLedState(ApContext* ctx, uint32_t state)
{
    // Overrides every requested state, even an unknown one, which would otherwise return below
    // without touching the LEDs.
    if (ctx->ledOffAfterRadioOff == 1) {
        state = 0;
    }
    // Index of LED 0's value in ctx->leds; LED 1's is 5 further.
    int index;
    // State 10, for example, selects leds[3] for LED 0 and leds[8] for LED 1.
    switch (state) {
    case 0: index = 1; break;
    case 1: index = 0; break;
    case 8: index = 2; break;
    case 10: index = 3; break;
    case 12: index = 4; break;
    default: return;
    }
    for (uint32_t led = 0; led < 2; ++led) {
        uint32_t value = ctx->leds[index + 5 * led];
        ctx->ledCalls[led] = value;
        if (ctx->setLed != nullptr) {
            ctx->setLed(ctx, led, value);
        }
    }
}

// Exactly 524288 bytes already counts as middle, and 1572864 is still middle. The LEDs are written
// only when the class changes; ledState is updated here, not by ApSetLedState.
void ApUpdateTrafficLed(ApContext* ctx, uint64_t bytes)
{
    uint32_t state = bytes == 0 ? 1 : bytes < 524288 ? 8 : bytes <= 1572864 ? 10 : 12;
    if (state != ctx->ledState) {
        ApSetLedState(ctx, state);
        ctx->ledState = state;
    }
}

// A countdown of 0 is idle and is not decremented. When entry 0 runs out it also cancels entry 1,
// so the protection is recomputed once for both; entry 1 running out leaves entry 0 alone.
void ApAgeProtection(ApContext* ctx)
{
    bool ranOut = false;
    for (int i = 0; i < 2; ++i) {
        if (ctx->protectionCountdown[i] != 0 && --ctx->protectionCountdown[i] == 0) {
            ranOut = true;
            if (i == 0) {
                ctx->protectionCountdown[1] = 0;
                break;
            }
        }
    }
    if (ranOut) {
        ApRecomputeProtection(ctx);
    }
}

void ApPeriodicWork(ApContext* ctx, void*)
{
    ApAgeStations(ctx);
    ApAgeProtection(ctx);
    for (ApBssConfig& c : ctx->configs) {
        ApGroupKeyCheckDone(ctx, &c);
    }
    ++ctx->fwdTime;
}

int ApForwardingInit(ApContext* ctx)
{
    ctx->fwd = ApFwdTableCreate(32, 0, 128);
    ctx->dup = ApDupFilterCreate(128);
    // One table may exist when the other fails, so both go through ApForwardingFree and the
    // context is left with two null pointers.
    if (ctx->fwd == nullptr || ctx->dup == nullptr) {
        ApForwardingFree(ctx);
        return static_cast<int>(kStatusUnsuccessful);
    }
    ApFwdTableSetStampMode(ctx->fwd, 300);
    ApDupFilterSetLifetime(ctx->dup, 2);
    return 0;
}

void ApForwardingFree(ApContext* ctx)
{
    ApFwdTableFree(ctx->fwd);
    ApDupFilterFree(ctx->dup);
    ctx->fwd = nullptr;
    ctx->dup = nullptr;
}
