// The two LEDs: a state picks one registry pattern word per LED.
#pragma once

#include "stacontext.h"

namespace sta {

enum LedState : uint8_t {
    kLedPowerOff = 0, kLedPowerOn = 1, kLedScan = 2, kLedAssociated = 5, kLedJoined = 6, kLedStarted = 7,
    kLedTx = 8, kLedRx = 9, kLedTxMiddle = 10, kLedRxMiddle = 11, kLedTxHigh = 12, kLedRxHigh = 13,
};

void LedSetState(StaContext* ctx, uint8_t state);
uint8_t LedStateForLink(const StaContext* ctx);
void LedShowLinkState(StaContext* ctx);

} // namespace sta
