// The parts of association handling that the station table and the machines
// rest on: the associated-station count, deauthentication and
// disassociation, and the BSS reset and start commands.
#include <cstring>

#include "apdata.h"

namespace {

const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A management frame of 34 bytes in the device layout: body length 2, the
// header, the reason code.
void SendReasonFrame(ApContext* ctx, uint8_t subtype, const uint8_t* destination, uint16_t reason)
{
    // Without a send callback the frame is dropped silently; the callers still go on to their own
    // logging and state changes.
    if (ctx->mgmt.queueMgmt == nullptr) {
        return;
    }
    uint8_t f[34] = {};
    f[0] = 2;
    // The subtype fills the high four bits and the zero type bits mean management: 12 gives 0xC0
    // (deauthentication) and 10 gives 0xA0 (disassociation).
    f[2] = static_cast<uint8_t>(subtype << 4);
    // The duration goes in low byte first: 300 is 0x012C, stored as 0x2C and 0x01.
    f[4] = 300 & 0xFF;  // duration
    f[5] = 300 >> 8;
    std::memcpy(f + 6, destination, 6);
    // Source and BSSID are the same address, because the access point sends the frame in its own
    // BSS.
    std::memcpy(f + 12, ctx->bss.ownMac, 6);
    std::memcpy(f + 18, ctx->bss.ownMac, 6);
    f[32] = static_cast<uint8_t>(reason & 0xFF);
    f[33] = static_cast<uint8_t>(reason >> 8);
    ctx->mgmt.queueMgmt(ctx, f, sizeof(f));
}

// The reason follows the 6-byte address, low byte first: bytes 3 and 0 give reason 3.
uint16_t ReasonOf(const uint8_t* command) { return static_cast<uint16_t>(command[6] | command[7] << 8); }

bool InRateTable(uint8_t rate) { return ApRateListIndex(rate) >= 0; }

}  // namespace

// Keeps the count and reports only the changes between an empty and an occupied BSS: 0 to 1 and 1
// to 0 post an event, 1 to 2 does not. A decrement at zero returns early, so the count cannot
// wrap.
void ApCountAssociated(ApContext* ctx, bool up)
{
    if (up) {
        ++ctx->associatedCount;
    } else if (ctx->associatedCount != 0) {
        --ctx->associatedCount;
    } else {
        return;
    }
    uint32_t count = ctx->associatedCount;
    if (((up && count == 1) || (!up && count == 0)) && ctx->mgmt.postUserEvent != nullptr) {
        ctx->mgmt.postUserEvent(ctx, ApUserEventStationCount, &count, sizeof(count));
    }
}

// The frame goes out in either case; direct only suppresses the log entry.
void ApSendDeauth(ApContext* ctx, const uint8_t* destination, bool direct, uint16_t reason)
{
    SendReasonFrame(ctx, 12, destination, reason);
    if (!direct) {
        ApLogEvent(ctx, ApEvtDeauth, destination, 6);
    }
}

void ApSendDisassoc(ApContext* ctx, const uint8_t* destination, bool direct, uint16_t reason)
{
    SendReasonFrame(ctx, 10, destination, reason);
    if (!direct) {
        ApLogEvent(ctx, ApEvtDisassoc, destination, 6);
    }
}

// Answers an authentication request with a refusal. Without a send callback or a request it
// returns before touching the station, so a pending challenge stays as it was.
void ApRefuseAuth(ApContext* ctx, ApStation* sta, const ApAuthRequest* req, uint16_t status)
{
    if (ctx->mgmt.queueMgmt == nullptr || req == nullptr) {
        return;
    }
    uint8_t f[38] = {};
    // The six bytes are algorithm, transaction number and status, each of two bytes with the low
    // one first. The number is fixed at 2, the reply to a first message.
    f[0] = 6;  // body length
    f[2] = 0xB0;
    f[4] = 300 & 0xFF;
    f[5] = 300 >> 8;
    std::memcpy(f + 6, req->transmitter, 6);
    std::memcpy(f + 12, ctx->bss.ownMac, 6);
    std::memcpy(f + 18, ctx->bss.ownMac, 6);
    f[32] = static_cast<uint8_t>(req->algorithm);
    f[33] = static_cast<uint8_t>(req->algorithm >> 8);
    f[34] = 2;
    f[36] = static_cast<uint8_t>(status);
    f[37] = static_cast<uint8_t>(status >> 8);
    ctx->mgmt.queueMgmt(ctx, f, sizeof(f));
    // A refusal ends an unfinished shared-key exchange, so the station has to begin again. Other
    // states are left alone.
    if (sta != nullptr && sta->state == ApStaChallengeSent) {
        sta->state = ApStaNone;
    }
}

// Handles a station that leaves but stays authenticated: its table entry survives and only the
// association is undone. Any state but associated is ignored, so a repeated call cannot lower the
// count twice.
void ApHandleDisassoc(ApContext* ctx, ApStation* sta)
{
    if (sta == nullptr || sta->state != ApStaAssociated) {
        return;
    }
    // The id is released before the field is cleared, since the release needs its value.
    ApAidFree(ctx, sta->aid);
    sta->aid = 0;
    ApCountAssociated(ctx, false);
    sta->state = ApStaAuthenticated;
    // A station that left the BSS keeps no keys and no open port: it must run
    // the handshake again after a new association.
    ApTimerStop(ctx, &sta->hskTimer);
    ApSecureZero(&sta->keys, sizeof(sta->keys));
    ApLogEvent(ctx, ApEvtDisassoc, sta->address, 6);
}

// The frame is sent before the station is removed, and it is sent even if the address is not in
// the table.
void ApDeauthenticateStation(ApContext* ctx, const uint8_t* command)
{
    uint8_t address[6];
    std::memcpy(address, command, 6);
    ApSendDeauth(ctx, address, false, ReasonOf(command));
    ApRemoveStation(ctx, address);
}

// Unlike ApHandleDisassoc, this removes the station from the table altogether. Broadcast and
// unknown addresses are ignored, and no frame is sent for them.
void ApDisassociateStation(ApContext* ctx, const uint8_t* command)
{
    uint8_t address[6];
    std::memcpy(address, command, 6);
    if (std::memcmp(address, kBroadcast, 6) == 0) {
        return;
    }
    ApStation* sta = ApStationFind(ctx, address, ApFindPlain);
    if (sta == nullptr) {
        return;
    }
    // Timers are stopped before the entry is taken apart, so that none fires for a station that is
    // being deleted.
    ApStationStopTimers(ctx, sta);
    if (sta->aid != 0) {
        ApAidFree(ctx, sta->aid);
        // An association id can be held before the association is complete. The id is freed in
        // both cases, but the count drops only for a station that was counted.
        if (sta->state == ApStaAssociated) {
            ApCountAssociated(ctx, false);
        }
    }
    sta->aid = 0;
    ApSlotFree(ctx, sta->slot);
    sta->slot = 0;
    ApSendDisassoc(ctx, address, false, ReasonOf(command));
    ApStationDelete(ctx, address, ApFindPlain);
}

void ApResetBss(ApContext* ctx, const uint8_t* command)
{
    if (ctx->mgmt.sleepMs != nullptr) {
        ctx->mgmt.sleepMs(ctx, 20);
    }
    ApDisconnectAll(ctx, 0);
    // command[7] is the keep-group-keys byte. Every station has just been
    // sent away, so new group keys cost nobody a handshake.
    if (command != nullptr && command[7] == 0) {
        ApInitGroupKeys(ctx);
    }
    if (ctx->mgmt.sleepMs != nullptr) {
        ctx->mgmt.sleepMs(ctx, 40);
    }
}

void ApStartBss(ApContext* ctx, const uint8_t* block)
{
    // BSS parameter block: 32-byte area, BSS type, beacon period (u16), DTIM
    // period, 8 bytes, 9-byte parameter element, capability (u16), basic and
    // operational rate sets of 14 bytes.
    uint8_t bssType = block[32];
    uint16_t beaconPeriod = static_cast<uint16_t>(block[33] | block[34] << 8);
    uint8_t dtim = block[35];
    const uint8_t* element = block + 44;
    // All checks come before the first write, so a refused block leaves the BSS as it was. The
    // parameter element is tested for its channel only when its id is 3, the DS parameter set.
    if (bssType != 1 || beaconPeriod == 0 || dtim == 0 || (element[0] == 3 && element[2] > 200)) {
        return;
    }
    uint16_t capability = static_cast<uint16_t>(block[53] | block[54] << 8);
    const uint8_t* basic = block + 55;
    const uint8_t* operational = block + 69;
    ApBssState* b = &ctx->bss;

    // The lists are cleared first because the new sets may be shorter, and old rates would
    // otherwise remain behind them.
    std::memset(b->listA, 0, sizeof(b->listA));
    std::memset(b->listB, 0, sizeof(b->listB));
    std::memset(b->supportedSet, 0, sizeof(b->supportedSet));
    std::memset(b->extendedSet, 0, sizeof(b->extendedSet));
    size_t na = 0, nb = 0;
    for (size_t i = 0; i < 14; ++i) {
        uint8_t r = basic[i];
        // Values must be plain rates from the table without the basic-rate bit; zero padding is
        // skipped, so the kept rates close up. Those at table index 0 to 4 go into listB too.
        if (r > 1 && r < 128 && InRateTable(r)) {
            b->listA[na++] = r;
            if (ApRateListIndex(r) <= 4) {
                b->listB[nb++] = r;
            }
        }
    }
    size_t ns = 0, ne = 0;
    for (size_t i = 0; i < 14; ++i) {
        uint8_t r = operational[i];
        if (!(r > 1 && r < 128 && InRateTable(r))) {
            continue;
        }
        // In wireless mode 0 only the first five rates of the table are accepted as operational.
        if (b->wirelessMode == 0 && ApRateListIndex(r) > 4) {
            continue;
        }
        uint8_t marked = r;
        for (size_t k = 0; k < na; ++k) {
            if (b->listA[k] == r) {
                // A rate that is also basic gets the top bit, as 802.11 marks it: 12 becomes 0x8C.
                marked = static_cast<uint8_t>(r | 0x80);
            }
        }
        // The supported set fills first and the rest spills into the extended set, in the order
        // given. Rates beyond both are dropped.
        if (ns < sizeof(b->supportedSet)) {
            b->supportedSet[ns++] = marked;
        } else if (ne < sizeof(b->extendedSet)) {
            b->extendedSet[ne++] = marked;
        }
    }
    // The mask keeps bits 0 to 8 and bit 10; bit 9 and bits 11 to 15 are cleared whatever the
    // block asks for.
    b->capability = capability & 0x05FF;
}
