/*
 * Builds the headers of outgoing management and action frames and answers questions about received
 * frames and the current network. The action builders all end in MacBuildMgmtHeader, which
 * advances the sequence counter kept in the context. The receive checks read fixed offsets
 * (addresses 1 to 3 at 6, 12 and 18) and change nothing.
 */
#include "stamac.h"

#include <cstring>

#include "stabss.h"

namespace sta {

void MacBuildMgmtHeader(StaContext* ctx, uint8_t* f, uint8_t subtype, const uint8_t a1[6], const uint8_t a3[6])
{
    std::memset(f, 0, kDevHeader);
    f[2] = static_cast<uint8_t>(subtype << 4);
    std::memcpy(f + 6, a1, 6);
    std::memcpy(f + 12, ctx->ownAddress, 6);
    std::memcpy(f + 18, a3, 6);
    // Runs from 1 to 4095 and skips 0: after 4095, 4095 % 4095 + 1 gives 1. The shift leaves the
    // fragment number in the low four bits zero, so 4095 goes out as 0xFFF0.
    ctx->mgmtSequence = static_cast<uint16_t>(ctx->mgmtSequence % 4095 + 1);
    const uint16_t sc = static_cast<uint16_t>(ctx->mgmtSequence << 4);
    f[24] = static_cast<uint8_t>(sc);
    f[25] = static_cast<uint8_t>(sc >> 8);
}

void MacBuildActionHeaderTo(StaContext* ctx, uint8_t* f, uint8_t category, uint8_t action, const uint8_t peer[6])
{
    MacBuildMgmtHeader(ctx, f, 13, peer, peer);
    f[kDevHeader] = category;
    f[kDevHeader + 1] = action;
}

void MacBuildActionHeader(StaContext* ctx, uint8_t* f, uint8_t category, uint8_t action)
{
    MacBuildActionHeaderTo(ctx, f, category, action, ctx->currentBssid);
}

uint8_t MacNextDialogToken(StaContext* ctx)
{
    // 255 wraps to 1, so 0 is never handed out as a token.
    ctx->dialogToken = ctx->dialogToken == 255 ? 1 : static_cast<uint8_t>(ctx->dialogToken + 1);
    return ctx->dialogToken;
}

bool MacIsControlFrame(const uint8_t* frame) { return ((frame[2] >> 2) & 3) == 1; }

bool StaIsFromCurrentBss(const StaContext* ctx, const uint8_t* frame)
{
    if (ctx->connState != kStateAssociated && ctx->connState != kStateAdhocJoined) return false;
    return std::memcmp(frame + 18, ctx->currentBssid, 6) == 0;
}

bool StaCanApplyPreamble(StaContext* ctx)
{
    if (!ctx->mediaConnected) return true;
    const BssSlot* slot = BssFindEntry(ctx, ctx->currentBssid, 0);
    return !slot || !slot->entry || (slot->entry->capability & 0x0020);
}

bool StaAcceptRxFrame(const StaContext* ctx, const uint8_t* frame)
{
    const uint8_t type = (frame[2] >> 2) & 3;
    if (type == 0 || type == 1) return false;
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Only the all-ones address is dropped here; other group addresses go on to the BSSID test.
    if (std::memcmp(frame + 6, kBroadcast, 6) == 0) return false;
    if (ctx->connState == kStateAssociated) return std::memcmp(frame + 12, ctx->currentBssid, 6) == 0;
    if (ctx->connState == kStateAdhocJoined) return std::memcmp(frame + 18, ctx->currentBssid, 6) == 0;
    return false;
}

} // namespace sta
