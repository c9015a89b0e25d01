#include "staled.h"

namespace sta {
namespace {
// Position of each state's word within a group of twelve (PowerOn, PowerOff,
// Scan, Associated, Joined, Started, TxHigh, RxHigh, TxMiddle, RxMiddle, Tx, Rx);
// -1 for the states that have none.
constexpr int kWordOfState[14] = {1, 0, 2, -1, -1, 3, 4, 5, 10, 11, 8, 9, 6, 7};
} // namespace

void LedSetState(StaContext* ctx, uint8_t state)
{
    if (!ctx) return;
    if (ctx->ledOffAfterRadioOff == 1 && !ctx->radioOn) state = kLedPowerOff;
    if (state == ctx->lastLedState) return;
    // Remembered before the range test: an unsendable state still counts as
    // the last one, so the next real state always goes out.
    ctx->lastLedState = state;
    if (state > 13 || kWordOfState[state] < 0) return;
    if (!ctx->port.SetLed) return;
    ctx->port.SetLed(ctx->port.device, ctx->ledWords[kWordOfState[state]]);
    ctx->port.SetLed(ctx->port.device, ctx->ledWords[12 + kWordOfState[state]]);
}

uint8_t LedStateForLink(const StaContext* ctx)
{
    switch (ctx->connState) {
    case kStateAssociated: return kLedAssociated;
    case kStateAdhocJoined: return kLedJoined;
    case kStateAdhocStarted: return kLedStarted;
    default: return kLedPowerOn;
    }
}

void LedShowLinkState(StaContext* ctx) { LedSetState(ctx, LedStateForLink(ctx)); }

} // namespace sta
