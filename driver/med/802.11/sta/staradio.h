// Switching the radio off and on: by the registry ("RadioOn" 0), by the
// user's radio OIDs, for the halt, or by itself after the station has stayed
// without a network for "RadioOffDisconnected" seconds. The outer machine
// decides; the inner machine carries out one switch (leave the network,
// wait for the scan to end, tell the firmware, drain the device; on the way
// back restore the keys). Both run on one 50 ms periodic timer. While a
// switch runs, the command gate lets only the radio command through.
#pragma once

#include <cstdint>

#include "stacontext.h"

namespace sta {

constexpr uint32_t kRadioTickMs = 50;
constexpr uint32_t kRadioNever = 86400;
// How long the inner machine waits for the firmware, the scan or the device
// before it goes on without them (ticks of 50 ms).
constexpr uint32_t kRadioWaitLimit = 100;

enum : uint32_t {
    kRadioStart = 1, kRadioOn = 2, kRadioUserOffGoing = 20, kRadioUserOff = 21, kRadioUserOnGoing = 22,
    kRadioHaltGoing = 40, kRadioFinal = 41, kRadioIdleOffGoing = 50, kRadioIdleOff = 51, kRadioIdleOnGoing = 52,
    kRadioStopped = 100,
};

void RadioInit(StaContext* ctx);
void RadioClearTimerFlag(StaContext* ctx);
// The on/off value the radio command carries, and its completion.
uint32_t RadioCommandState(const StaContext* ctx);
void RadioCommandDone(StaContext* ctx);
// Once the adapter is ready: takes "RadioOffDisconnected" (0: never), steps
// once and starts the 50 ms tick.
void RadioStartTimer(StaContext* ctx, uint32_t offDisconnectedSec);
void RadioTimerTick(StaContext* ctx);
void RadioCancelTimer(StaContext* ctx);
void RadioRequestForcedOff(StaContext* ctx);
bool RadioIsFinallyOff(const StaContext* ctx);
// 1 switches the radio on (clears the user and configured off flags); any
// other value switches it off.
void RadioSetUserSwitch(StaContext* ctx, uint16_t value);
void RadioSetConfiguredOff(StaContext* ctx, uint32_t radioOnSetting);
uint32_t RadioIsOn(const StaContext* ctx);
uint32_t RadioIsOnOrAutoOff(const StaContext* ctx);
// 0 on; 1 coming back from the automatic off state (the wake is asked
// for); 2 off for another reason.
uint32_t RadioNoteActivity(StaContext* ctx);
bool RadioBlocksCommand(const StaContext* ctx, uint16_t code);
void RadioControlStep(StaContext* ctx);
bool RadioPowerStep(StaContext* ctx, uint32_t request);

} // namespace sta
