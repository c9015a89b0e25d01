// Soft timers on the access point's one 100 ms tick, and its event history.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apos.h"

struct ApContext;

using ApTimerCallback = void (*)(ApContext* ctx, void* argument);

// Embedded in the record it serves. A timer is idle (linked 0) or running
// (linked, active). A stop takes the timer out of the list at once, so a
// record whose timers are stopped may be freed or reused immediately.
struct ApTimer {
    ApTimer* prev;
    ApTimer* next;
    uint32_t linked;
    uint32_t active;
    uint16_t remaining;   // ticks until expiry
    uint16_t reload;      // period in ticks; 0 one-shot
    void* argument;
    ApTimerCallback callback;
    uint32_t due;         // expired in the tick being run, callback not made yet
};

struct ApTimerList {
    ApTimer* head;        // most recently inserted
    ApSpinLock lock;
    uint32_t tickCount;   // grows by one per tick
};

constexpr uint32_t ApTickMs = 100;

// One-shot start. A timer already running keeps its remaining count (a
// periodic one becomes one-shot).
void ApTimerStart(ApContext* ctx, ApTimer* timer, uint32_t linkedValue, ApTimerCallback callback,
                  void* argument, uint16_t ticks);
// Periodic start: first expiry after period ticks, then every period ticks.
void ApTimerStartPeriodic(ApContext* ctx, ApTimer* timer, uint32_t linkedValue, ApTimerCallback callback,
                          void* argument, uint16_t period);
// Stops without calling back and unlinks the timer.
void ApTimerStop(ApContext* ctx, ApTimer* timer);
// Rearms a running timer with a new remaining count.
void ApTimerRestart(ApContext* ctx, ApTimer* timer, uint16_t ticks);
// One tick: counts every timer down and calls back the expired ones.
void ApTimerTick(ApContext* ctx);
bool ApTimerIsRunning(const ApTimer* timer);
// Number of linked timers (diagnostics and tests).
size_t ApTimerCount(ApContext* ctx);

// ---- event history ----

constexpr uint32_t ApEvtInitDone = 0x10001;
constexpr uint32_t ApEvtReset = 0x10002;
constexpr uint32_t ApEvtRadioOff = 0x10004;
constexpr uint32_t ApEvtRadioOn = 0x10005;
constexpr uint32_t ApEvtAuthSent = 0x20001;
constexpr uint32_t ApEvtDeauth = 0x20002;
constexpr uint32_t ApEvtAuthTimeout = 0x20003;
constexpr uint32_t ApEvtAssocAccepted = 0x20004;
constexpr uint32_t ApEvtDisassoc = 0x20005;
constexpr uint32_t ApEvtAssocTimeout = 0x20006;
constexpr uint32_t ApEvtMovedStation = 0x20007;
constexpr uint32_t ApEvtVendorReassoc = 0x20008;
constexpr uint32_t ApEvtRefused = 0x30001;
constexpr uint32_t ApEvtFiltered = 0x30002;
constexpr uint32_t ApEvtDecryptFailures = 0x30003;

constexpr size_t ApEventDetailSize = 36;
constexpr size_t ApEventSlots = 100;

struct ApEventRecord {
    uint32_t code;
    uint32_t reserved;
    uint64_t time;        // 100 ns units since 1601
    uint8_t detail[ApEventDetailSize];
    uint32_t reserved2;
};
static_assert(sizeof(ApEventRecord) == 56, "user-mode layout");

struct ApEventHistory {
    uint32_t count;       // filled by the read-out only
    uint32_t reserved;
    ApEventRecord records[ApEventSlots];
    uint64_t nextSlot;
    uint8_t wrapped;      // non-zero once the ring wrapped since the last read-out
    uint64_t lastTime;
};

// Appends one record. detail may be null (the slot keeps its old detail);
// otherwise up to 36 bytes of it are copied and the rest of the detail is
// cleared, so a short detail never reads past the caller's buffer.
void ApLogEvent(ApContext* ctx, uint32_t code, const void* detail, size_t detailLength);
inline void ApLogEvent(ApContext* ctx, uint32_t code) { ApLogEvent(ctx, code, nullptr, 0); }

// The event-log read-out: u32 count (100 once wrapped, else the next slot),
// 4 zero bytes, then 100 records. Clears the history. Answers the bytes
// written, or 0 when the buffer is shorter than ApEventLogSize.
constexpr size_t ApEventLogSize = 8 + ApEventSlots * sizeof(ApEventRecord);
size_t ApReadEventLog(ApContext* ctx, void* out, size_t outLength);
