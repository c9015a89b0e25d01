/*
 * Runs two nested state machines on the radio timer. The request functions only store flags in
 * ctx->radio. RadioControlStep reads them on the next tick, picks the state to go to and calls
 * RadioPowerStep with 1 (off) or 0 (on), tick after tick, until it returns true. RadioInit must
 * come first because it resets both machines, then RadioStartTimer starts the ticks. The
 * completion of the radio command, RadioCommandDone, just sets powerDone, which the inner machine
 * polls.
 */
#include "staradio.h"

#include "staled.h"
#include "stakeys.h"
#include "stamlme.h"
#include "stascan.h"

namespace sta {

namespace {

void SendRadio(StaContext* ctx)
{
    // Cleared before the command goes out, so that a completion arriving inside the call is not
    // lost. Without a SendRadioCommand port the command counts as completed at once.
    ctx->radio.powerDone = 0;
    if (ctx->port.SendRadioCommand) ctx->port.SendRadioCommand(ctx->port.device, ctx, RadioCommandState(ctx) != 0, RadioCommandDone);
    else ctx->radio.powerDone = 1;
    // On the way back on, radioOn is still false here, so the LED turns to power-on only in step
    // 53.
    if (ctx->radio.ledOffAfterRadioOff == 1) LedSetState(ctx, ctx->radioOn ? kLedPowerOn : kLedPowerOff);
}

// A wait of the inner machine: true while it should go on waiting. A
// firmware that never answers, a scan that never ends or a device that
// never drains holds the switch for a bounded time only.
bool StillWaiting(StaContext* ctx, bool condition)
{
    if (!condition) {
        ctx->radio.waitTicks = 0;
        return false;
    }
    // One count per tick: 100 checks return true and the 101st gives up, about 5 s at 50 ms. Every
    // wait shares this counter, so both ways out reset it for the next one.
    if (++ctx->radio.waitTicks > kRadioWaitLimit) {
        ctx->radio.waitTicks = 0;
        return false;
    }
    return true;
}

} // namespace

void RadioInit(StaContext* ctx)
{
    auto& r = ctx->radio;
    r = {};
    r.offDisconnectedSec = 5;
    r.outer = kRadioStart;
    r.commandOn = 1;
    r.inner = 10;
    ctx->radioOn = true;
}

// Lets RadioStartTimer act again, but does not leave kRadioStopped; RadioInit does that.
void RadioClearTimerFlag(StaContext* ctx) { ctx->radio.timerStarted = 0; }
uint32_t RadioCommandState(const StaContext* ctx) { return ctx->radio.commandOn == 1 ? 1 : 0; }
void RadioCommandDone(StaContext* ctx) { ctx->radio.powerDone = 1; }

void RadioStartTimer(StaContext* ctx, uint32_t offDisconnectedSec)
{
    // A second start is ignored, including its new number of seconds, until the flag is cleared.
    if (ctx->radio.timerStarted) return;
    ctx->radio.timerStarted = 1;
    ctx->radio.offDisconnectedSec = offDisconnectedSec == 0 ? kRadioNever : offDisconnectedSec;
    RadioControlStep(ctx);
    ctx->port.ArmTimer(ctx->port.device, ctx, StaTimerId::Radio, kRadioTickMs);
}

void RadioTimerTick(StaContext* ctx)
{
    // Not arming again here ends the chain if a tick still arrives after RadioCancelTimer.
    if (ctx->radio.outer == kRadioStopped) return;
    ctx->port.ArmTimer(ctx->port.device, ctx, StaTimerId::Radio, kRadioTickMs); // periodic
    RadioControlStep(ctx);
}

void RadioCancelTimer(StaContext* ctx)
{
    ctx->port.CancelTimer(ctx->port.device, ctx, StaTimerId::Radio);
    ctx->radio.outer = kRadioStopped;
}

// Handled only in the on and off states, so a switch already under way finishes first. The ticks
// must keep running until RadioIsFinallyOff turns true.
void RadioRequestForcedOff(StaContext* ctx) { ctx->radio.forcedOff = 1; }
bool RadioIsFinallyOff(const StaContext* ctx)
{
    return ctx->radio.outer == kRadioFinal || ctx->radio.outer == kRadioStopped;
}

void RadioSetUserSwitch(StaContext* ctx, uint16_t value)
{
    if (value == 1) {
        ctx->radio.userOff = 0;
        ctx->radio.configuredOff = 0;
    } else {
        ctx->radio.userOff = 1;
    }
}

// Read only in kRadioStart, so it has to be set after RadioInit, which clears it, and before the
// first step.
void RadioSetConfiguredOff(StaContext* ctx, uint32_t radioOnSetting) { ctx->radio.configuredOff = radioOnSetting == 0; }

uint32_t RadioIsOn(const StaContext* ctx) { return ctx->radioOn ? 1 : 0; }

uint32_t RadioIsOnOrAutoOff(const StaContext* ctx)
{
    return ctx->radioOn || ctx->radio.outer == kRadioIdleOffGoing || ctx->radio.outer == kRadioIdleOff;
}

// Restarts the idle count and, in the automatic off states, asks for a wake. A request made while
// the switch-off still runs stays pending until kRadioIdleOff takes it up.
uint32_t RadioNoteActivity(StaContext* ctx)
{
    ctx->radio.idleTicks = 0;
    switch (ctx->radio.outer) {
    case kRadioOn: return 0;
    case kRadioIdleOffGoing:
    case kRadioIdleOff: ctx->radio.wakeRequest = 1; return 1;
    case kRadioIdleOnGoing: return 1;
    default: return 2;
    }
}

bool RadioBlocksCommand(const StaContext* ctx, uint16_t code)
{
    // Gate 10 blocks every code, gate 1 lets only 0x001C pass, and gate 0 blocks nothing.
    return ctx->radio.gate == 10 || (ctx->radio.gate == 1 && code != 0x001C);
}

void RadioControlStep(StaContext* ctx)
{
    auto& r = ctx->radio;
    // A continue handles the new state within the same tick, while a return waits for the next
    // one. The guard bounds the number of transitions per tick.
    for (int guard = 0; guard < 8; ++guard) {
        r.prevOuter = r.outer;
        switch (r.outer) {
        case kRadioStart:
            r.forcedOff = 0;
            r.idleTicks = 0;
            r.userOff = r.configuredOff;
            r.outer = r.userOff ? kRadioUserOffGoing : kRadioOn;
            continue;
        case kRadioOn:
            if (r.forcedOff) {
                r.idleTicks = 0;
                r.outer = kRadioHaltGoing;
                continue;
            }
            if (r.userOff) {
                r.idleTicks = 0;
                r.outer = kRadioUserOffGoing;
                continue;
            }
            if (StaIsLinkBusy(ctx) || (ctx->flags & kFlagScan) || ctx->scanStep != kScanIdle) {
                r.idleTicks = 0;
                return;
            }
            if (r.offDisconnectedSec >= kRadioNever) return;
            // The old count is compared: with 5 s the limit is 5 * 1000 / 50 = 100, so the 102nd
            // idle step in a row switches off. Values below kRadioNever keep the product within 32
            // bits.
            if (r.idleTicks++ > r.offDisconnectedSec * 1000 / kRadioTickMs) {
                r.idleTicks = 0;
                r.outer = kRadioIdleOffGoing;
            }
            return;
        case kRadioUserOffGoing:
            // The switch-off runs to its end even if userOff is cleared meanwhile; kRadioUserOff
            // then turns the radio back on.
            if (RadioPowerStep(ctx, 1)) r.outer = kRadioUserOff;
            return;
        case kRadioUserOff:
            // The radio is already down here, so the final state needs no further power step.
            if (r.forcedOff) {
                r.outer = kRadioFinal;
                continue;
            }
            if (!r.userOff) {
                r.outer = kRadioUserOnGoing;
                continue;
            }
            return;
        case kRadioUserOnGoing:
        case kRadioIdleOnGoing:
            if (!RadioPowerStep(ctx, 0)) return;
            r.outer = kRadioOn;
            // Going straight on to kRadioOn lets a forced or user off that came during the switch
            // take effect in this tick.
            continue;
        case kRadioHaltGoing:
            if (!RadioPowerStep(ctx, 1)) return;
            r.outer = kRadioFinal;
            continue;
        case kRadioIdleOffGoing:
            if (RadioPowerStep(ctx, 1)) r.outer = kRadioIdleOff;
            return;
        case kRadioIdleOff:
            if (r.forcedOff) {
                r.outer = kRadioFinal;
                continue;
            }
            // The hardware is already off, so only the reason changes; the user's off goes before
            // a pending wake.
            if (r.userOff) {
                r.outer = kRadioUserOff;
                continue;
            }
            if (r.wakeRequest) {
                r.wakeRequest = 0;
                r.outer = kRadioIdleOnGoing;
                continue;
            }
            return;
        default: return; // 41 and 100: final
        }
    }
}

// Steps 11 (on) and 21 (off) are the resting points where a matching request returns true. The
// steps between them do not look at the request, so the caller must repeat the same one until it
// gets true.
bool RadioPowerStep(StaContext* ctx, uint32_t request)
{
    auto& r = ctx->radio;
    for (int guard = 0; guard < 16; ++guard) {
        r.prevInner = r.inner;
        switch (r.inner) {
        case 10:
            r.powerDone = 0;
            ctx->radioOn = true;
            r.gate = 0;
            r.commandOn = 1;
            r.inner = 11;
            continue;
        case 11:
            if (request == 0) return true;
            ctx->radioOn = false;
            LedSetState(ctx, kLedPowerOn);
            r.inner = 12;
            continue;
        case 12:
            if (StaIsLinkBusy(ctx) || ctx->mediaConnected) StaDisconnect(ctx, true);
            r.inner = 13;
            continue;
        case 13:
            // An aborted scan gets at least one tick to end; with no scan running, step 14 is
            // skipped.
            if (ctx->scanStep != kScanIdle) {
                ScanAbort(ctx);
                r.inner = 14;
                return false;
            }
            r.inner = 15;
            continue;
        case 14:
            if (StillWaiting(ctx, ctx->scanStep != kScanIdle)) return false;
            r.inner = 15;
            continue;
        case 15:
            // Both are set before SendRadio: gate 1 still lets the radio command pass, and
            // commandOn is the value it carries.
            r.gate = 1;
            r.commandOn = 0;
            SendRadio(ctx);
            r.inner = 16;
            continue;
        case 16:
            if (StillWaiting(ctx, !r.powerDone)) return false;
            r.gate = 10;
            r.inner = 17;
            continue;
        case 17:
            // A missing DeviceIdle or StopKick port counts as finished. StopKick is called again
            // on each tick as long as it returns true.
            if (StillWaiting(ctx, ctx->port.DeviceIdle && !ctx->port.DeviceIdle(ctx->port.device))) return false;
            r.inner = 18;
            continue;
        case 18:
            if (StillWaiting(ctx, ctx->port.StopKick && ctx->port.StopKick(ctx->port.device))) return false;
            r.inner = 21;
            continue;
        case 21:
            if (request == 1) return true;
            r.inner = 50;
            continue;
        case 50:
            r.inner = 52;
            continue;
        case 52:
            r.commandOn = 1;
            // The gate goes from 10 back to 1, or the radio command itself would be blocked.
            r.gate = 1;
            SendRadio(ctx);
            r.inner = 53;
            return false;
        case 53:
            if (StillWaiting(ctx, !r.powerDone)) return false;
            r.gate = 0;
            ctx->radioOn = true;
            LedSetState(ctx, kLedPowerOn);
            r.inner = 54;
            continue;
        case 54:
            // The gate is already 0 here, so RadioBlocksCommand holds nothing back while the keys
            // are restored.
            StaRestoreKeys(ctx);
            r.inner = 55;
            continue;
        case 55:
            if (ctx->port.KickIfAwake) ctx->port.KickIfAwake(ctx->port.device);
            r.inner = 11;
            continue;
        default:
            r.inner = 10;
            continue;
        }
    }
    return false;
}

} // namespace sta
