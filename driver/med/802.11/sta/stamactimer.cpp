/*
 * Wraps the OS timers so that expiry, cancel and restart of one timer do not overlap, and fills
 * and empties lists of frame buffers. The spin lock is held just long enough to test and change
 * the busy bit, which then stays set while the work or the user callback runs. A path that finds
 * the bit set gives up instead of waiting. MacTimerInit must come first, because the expiry finds
 * its host through the owner set there.
 */
#include "stamactimer.h"

#include <cstring>

#include "miniport.h"

namespace {
constexpr uint32_t kNodeSize = 64;
static_assert(sizeof(OsNode) <= kNodeSize);

void Lock(MacTimerHost* h) { h->os->vtbl->AcquireSpinLock(h->os, &h->lock); }
void Unlock(MacTimerHost* h) { h->os->vtbl->ReleaseSpinLock(h->os, &h->lock); }

// Takes the busy bit; false when another path holds it.
bool TakeBusy(MacTimerHost* h, uint32_t* flags)
{
    Lock(h);
    if (*flags & MAC_TIMER_BUSY) {
        Unlock(h);
        return false;
    }
    *flags |= MAC_TIMER_BUSY;
    Unlock(h);
    return true;
}

void DropBusy(MacTimerHost* h, uint32_t* flags)
{
    Lock(h);
    *flags &= ~MAC_TIMER_BUSY;
    Unlock(h);
}
} // namespace

DrvStatus MacTimerInit(MacTimerHost* host, MacTimer* t)
{
    t->timer.owner = host->os;
    t->timer.storage = &t->storage;
    t->owner = host;
    t->flags = MAC_TIMER_INIT;
    return host->os->vtbl->InitTimer(host->os, host->links, &t->timer);
}

void MacTimerStart(MacTimerHost* host, MacTimer* t, MacTimerCallback callback, void* data, uint8_t periodic,
                   uint32_t periodMs)
{
    // Set before the OS timer is started: an expiry that came first would clear nothing, and the
    // timer would then look armed with nothing pending.
    t->flags |= MAC_TIMER_ARMED;
    t->callback = callback;
    t->data = data;
    t->timer.callback = MacTimerFire;
    t->timer.context = t;
    t->timer.periodMs = periodMs;
    t->timer.periodic = periodic;
    host->os->vtbl->SetTimer(host->os, &t->timer);
}

void MacTimerFire(OsTimer* ot)
{
    auto* t = static_cast<MacTimer*>(ot->context);
    MacTimerHost* h = t->owner;
    // A cancel or restart at work wants this expiry lost.
    if (!TakeBusy(h, &t->flags)) return;
    // Cleared before the callback, so a callback that calls MacTimerStart on its own timer leaves
    // it armed. A MacTimerRestart from the callback finds the busy bit and answers false.
    t->flags &= ~MAC_TIMER_ARMED;
    if (t->callback) t->callback(h->context, t->data);
    DropBusy(h, &t->flags);
}

void MacTimerCancel(MacTimerHost* host, MacTimer* t)
{
    if (!(t->flags & MAC_TIMER_ARMED)) return;
    if (!TakeBusy(host, &t->flags)) return;
    // Tested again under the busy bit, since the timer may have expired after the first test.
    if (t->flags & MAC_TIMER_ARMED) {
        t->flags &= ~MAC_TIMER_ARMED;
        host->os->vtbl->CancelTimer(host->os, &t->timer);
    }
    DropBusy(host, &t->flags);
}

// Reuses the period and callback of the last MacTimerStart. False means the timer was busy or not
// armed, and nothing was started.
bool MacTimerRestart(MacTimerHost* host, MacTimer* t)
{
    if (!TakeBusy(host, &t->flags)) return false;
    const bool armed = t->flags & MAC_TIMER_ARMED;
    if (armed) {
        host->os->vtbl->CancelTimer(host->os, &t->timer);
        host->os->vtbl->SetTimer(host->os, &t->timer);
    }
    DropBusy(host, &t->flags);
    return armed;
}

// Call MacTimerLeave only after a true answer; otherwise it clears the bit another path holds.
bool MacTimerEnter(MacTimerHost* host, uint32_t* flags) { return TakeBusy(host, flags); }
void MacTimerLeave(MacTimerHost* host, uint32_t* flags) { DropBusy(host, flags); }

void MacTimerRelease(MacTimerHost* host, MacTimer* t)
{
    if (t->flags & MAC_TIMER_ARMED) host->os->vtbl->CancelTimer(host->os, &t->timer);
    host->os->vtbl->ForgetTimer(host->os, &t->timer);
    t->flags &= ~(MAC_TIMER_INIT | MAC_TIMER_ARMED);
}

DrvStatus MacPoolCreate(MpLinks* links, uint32_t size, uint32_t count, OsList* list)
{
    OsObject* os = links->os;
    for (uint32_t i = 0; i < count; ++i) {
        void* node = nullptr;
        DrvStatus s = os->vtbl->AllocMemory(os, &node, kNodeSize, 0, nullptr);
        if (s != DRV_SUCCESS) return s;
        std::memset(node, 0, kNodeSize);
        void* buffer = nullptr;
        s = os->vtbl->AllocMemory(os, &buffer, size, 0, nullptr);
        if (s != DRV_SUCCESS) {
            // This node is not on the list yet, so it is freed here. Nodes appended earlier stay:
            // if the third buffer fails, two remain for MacPoolDestroy.
            os->vtbl->FreeMemory(os, node, kNodeSize, 0, nullptr);
            return s;
        }
        std::memset(buffer, 0, size);
        auto* n = static_cast<OsNode*>(node);
        n->data = n->base = static_cast<uint8_t*>(buffer);
        n->length = size;
        os->vtbl->NodeListAppend(os, list, n);
    }
    return DRV_SUCCESS;
}

// Frees only what is on the list now, and size must equal the one given to MacPoolCreate.
void MacPoolDestroy(MpLinks* links, uint32_t size, OsList* list)
{
    OsObject* os = links->os;
    while (OsNode* n = os->vtbl->NodeListRemoveHead(os, list)) {
        if (n->base) os->vtbl->FreeMemory(os, n->base, size, 0, nullptr);
        os->vtbl->FreeMemory(os, n, kNodeSize, 0, nullptr);
    }
}
