/*
 * Keeps the access point's soft timers on one linked list and its recent events in a ring.
 * Starting a timer links it, and each tick counts the linked timers down under the list lock,
 * marks the expired ones, then calls them back with the lock released. Starting, stopping and
 * restarting take that same lock, so they work from inside a callback too. The event ring shares
 * nothing with the timers: logging fills its slots in turn, and the read-out copies them all and
 * empties it.
 */
#include "aptimer.h"

#include <cstring>

#include "apcontext.h"

namespace {

// The caller holds the list lock. Clearing due along with the links means that a timer stopped by
// another callback of the same tick is not called back.
void Unlink(ApTimerList* list, ApTimer* t)
{
    if (t->prev == nullptr) {
        list->head = t->next;
    } else {
        t->prev->next = t->next;
    }
    if (t->next != nullptr) {
        t->next->prev = t->prev;
    }
    t->prev = nullptr;
    t->next = nullptr;
    t->linked = 0;
    t->due = 0;
}

void InsertAtHead(ApTimerList* list, ApTimer* t)
{
    t->prev = nullptr;
    t->next = list->head;
    if (list->head != nullptr) {
        list->head->prev = t;
    }
    list->head = t;
}

void Start(ApContext* ctx, ApTimer* timer, uint32_t linkedValue, ApTimerCallback callback, void* argument,
           uint16_t ticks, uint16_t reload)
{
    ApTimerList* list = &ctx->timers;
    // A count of 0 would wrap to 65,535 ticks on the first decrement.
    if (ticks == 0) {
        ticks = 1;
    }
    ApAcquireSpinLock(&list->lock);
    // Written even when the timer is already linked, so a second start can change a running timer
    // between one-shot and periodic. Its callback, argument and remaining count stay as the first
    // start set them.
    timer->reload = reload;
    if (timer->linked == 0) {
        timer->linked = linkedValue != 0 ? linkedValue : 1;
        timer->active = 1;
        timer->remaining = ticks;
        timer->callback = callback;
        timer->argument = argument;
        timer->due = 0;
        InsertAtHead(list, timer);
    }
    ApReleaseSpinLock(&list->lock);
}

ApTimer* FirstDue(ApTimerList* list)
{
    for (ApTimer* t = list->head; t != nullptr; t = t->next) {
        if (t->due != 0) {
            return t;
        }
    }
    return nullptr;
}

}  // namespace

void ApTimerStart(ApContext* ctx, ApTimer* timer, uint32_t linkedValue, ApTimerCallback callback,
                  void* argument, uint16_t ticks)
{
    Start(ctx, timer, linkedValue, callback, argument, ticks, 0);
}

void ApTimerStartPeriodic(ApContext* ctx, ApTimer* timer, uint32_t linkedValue, ApTimerCallback callback,
                          void* argument, uint16_t period)
{
    // A reload of 0 marks a one-shot timer, so a period of 0 becomes 1 to stay periodic.
    Start(ctx, timer, linkedValue, callback, argument, period, period != 0 ? period : 1);
}

void ApTimerStop(ApContext* ctx, ApTimer* timer)
{
    ApTimerList* list = &ctx->timers;
    ApAcquireSpinLock(&list->lock);
    if (timer->linked != 0) {
        Unlink(list, timer);
    }
    timer->active = 0;
    timer->reload = 0;
    ApReleaseSpinLock(&list->lock);
}

void ApTimerRestart(ApContext* ctx, ApTimer* timer, uint16_t ticks)
{
    ApTimerList* list = &ctx->timers;
    ApAcquireSpinLock(&list->lock);
    timer->remaining = ticks != 0 ? ticks : 1;
    // A timer that expired in the current tick but was not called back yet loses that expiry and
    // waits out the new count. A timer that is not linked stays unlinked: only the start functions
    // put one into the list.
    timer->due = 0;
    ApReleaseSpinLock(&list->lock);
}

// Callbacks may start, stop or restart any timer, their own included, and
// may free the record that holds a stopped timer. So the tick first marks
// what expired, then calls back one timer at a time, searching the list
// from its head again after every callback: no pointer read before a
// callback is followed after it, and a timer (re)started by a callback is
// not due in the tick that started it.
void ApTimerTick(ApContext* ctx)
{
    ApTimerList* list = &ctx->timers;
    ++list->tickCount;
    ApAcquireSpinLock(&list->lock);
    for (ApTimer* t = list->head; t != nullptr; t = t->next) {
        if (--t->remaining == 0) {
            t->due = 1;
            // Rearmed before any callback runs: with a period of 5, the next expiry is five ticks
            // after this one.
            if (t->reload != 0) {
                t->remaining = t->reload;
            }
        }
    }
    for (ApTimer* t = FirstDue(list); t != nullptr; t = FirstDue(list)) {
        t->due = 0;
        // A one-shot timer leaves the list before its callback, which can therefore start it
        // again; while it was still linked, the start would keep its used-up count of 0.
        if (t->reload == 0) {
            Unlink(list, t);
        }
        if (t->active != 0) {
            ApTimerCallback callback = t->callback;
            void* argument = t->argument;
            // The callback may start or stop timers, which takes this lock, so callback and
            // argument are copied out first and the timer is not touched afterwards.
            ApReleaseSpinLock(&list->lock);
            callback(ctx, argument);
            ApAcquireSpinLock(&list->lock);
        }
    }
    ApReleaseSpinLock(&list->lock);
}

bool ApTimerIsRunning(const ApTimer* timer) { return timer->linked != 0 && timer->active != 0; }

size_t ApTimerCount(ApContext* ctx)
{
    ApTimerList* list = &ctx->timers;
    size_t n = 0;
    ApAcquireSpinLock(&list->lock);
    for (ApTimer* t = list->head; t != nullptr; t = t->next) {
        ++n;
    }
    ApReleaseSpinLock(&list->lock);
    return n;
}

void ApLogEvent(ApContext* ctx, uint32_t code, const void* detail, size_t detailLength)
{
    ApEventHistory* h = &ctx->history;
    // Tested before the write, so the 100th event fills slot 99 and leaves nextSlot at 100; the
    // 101st goes to slot 0 and sets wrapped.
    if (h->nextSlot >= ApEventSlots) {
        ++h->wrapped;
        if (h->wrapped == 0) {
            h->wrapped = 1;  // stays non-zero however often it wraps
        }
        h->nextSlot = 0;
    }
    ApEventRecord* r = &h->records[h->nextSlot];
    r->code = code;
    r->time = ApQuerySystemTime();
    h->lastTime = r->time;
    if (detail != nullptr) {
        size_t n = detailLength < ApEventDetailSize ? detailLength : ApEventDetailSize;
        std::memcpy(r->detail, detail, n);
        std::memset(r->detail + n, 0, ApEventDetailSize - n);
    }
    ++h->nextSlot;
}

size_t ApReadEventLog(ApContext* ctx, void* out, size_t outLength)
{
    if (out == nullptr || outLength < ApEventLogSize) {
        return 0;
    }
    ApEventHistory* h = &ctx->history;
    uint8_t* o = static_cast<uint8_t*>(out);
    // Records go out in slot order, not by age: after 101 events, record 0 is the newest and
    // record 1 the oldest, so a reader orders them by time.
    uint32_t count = h->wrapped != 0 ? static_cast<uint32_t>(ApEventSlots) : static_cast<uint32_t>(h->nextSlot);
    std::memcpy(o, &count, 4);
    std::memset(o + 4, 0, 4);
    for (size_t i = 0; i < ApEventSlots; ++i) {
        ApEventRecord r = h->records[i];
        r.reserved = 0;
        r.reserved2 = 0;
        std::memcpy(o + 8 + i * sizeof(r), &r, sizeof(r));
    }
    std::memset(h->records, 0, sizeof(h->records));
    h->nextSlot = 0;
    h->wrapped = 0;
    h->count = 0;
    return ApEventLogSize;
}
