#include "stacontext.h"

#include <cstring>

#include "keymaterial.h"
#include "stamlme.h"

namespace sta {

std::unique_ptr<StaContext> StaContextCreate(const StaPort& port)
{
    auto ctx = std::make_unique<StaContext>();
    StaContextInit(ctx.get(), port);
    return ctx;
}

void StaContextInit(StaContext* ctx, const StaPort& port)
{
    ctx->port = port;
    std::memset(ctx->ownAddress, 0xFF, 6);
    std::memcpy(ctx->vendorPairBase, g_CryptoPairValueBase, sizeof ctx->vendorPairBase);
    // A placeholder that matches no real network until one is joined.
    static constexpr uint8_t kNoBssid[6] = {0x02, 0x7A, 0x76, 0x00, 0x00, 0x01};
    std::memcpy(ctx->currentBssid, kNoBssid, 6);
    ctx->currentSsid.length = 7;
    std::memcpy(ctx->currentSsid.ssid, "default", 7);
    ctx->infrastructureMode = 1;
    ctx->radioOn = true;
    ctx->dataRate = 255;
    ctx->regionIndexConfigured = 0xFFFF;
    ctx->countryHandling = 1;
    ctx->scanIndex = 0xFFFF;
    ctx->lastLedState = 255;
    ctx->encryptionStatus = kStatusDisabled;
    ctx->groupStatus = kStatusDisabled;
    ctx->wirelessMode = 255;
    ctx->wirelessModeInUse = 255;
    ctx->wmmEnabled = 1;
    ctx->hwMcs[0] = 0xFF;
    ctx->ampduFactor = 3;
    ctx->htOwn = Dot11HtChoice{2, 2, 1, 1, 3, 3, 3, 3};
    ctx->ht = &ctx->htOwn;
    ctx->linkModeRequest = &ctx->linkModeOwn;
    ctx->txPowerLevel = &ctx->txPowerLevelOwn;
    ctx->regScanDone = 1;
    // The HT handlers of the action table (the Block Ack ones come with the
    // data path, which fills the whole table).
    ctx->actionTable[7 * kActionsPerCategory + 1] = StaOnSmPowerSave;
    ctx->actionTable[5 * kActionsPerCategory + 0] = StaActionCat5Handler;
}

} // namespace sta
