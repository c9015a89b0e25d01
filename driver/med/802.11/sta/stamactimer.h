// MAC timers: one-shot timers whose expiry, cancel and restart exclude each
// other through a busy bit taken under the adapter's MAC timer lock, and the
// pools of preallocated frame buffers.
#pragma once

#include "oslayer.h"

// What the timers of one adapter share: the OS services, the links and the
// lock that guards their busy bits.
struct MacTimerHost {
    OsObject* os;
    MpLinks* links;
    OsSpinLock lock;
    void* context; // handed to every user callback
};

using MacTimerCallback = void (*)(void* context, void* data);

enum : uint32_t { MAC_TIMER_INIT = 1, MAC_TIMER_ARMED = 2, MAC_TIMER_BUSY = 4 };

struct MacTimer {
    uint32_t flags;
    NDIS_MINIPORT_TIMER storage;
    OsTimer timer;
    MacTimerHost* owner;
    MacTimerCallback callback;
    void* data;
};

DrvStatus MacTimerInit(MacTimerHost* host, MacTimer* timer);
void MacTimerStart(MacTimerHost* host, MacTimer* timer, MacTimerCallback callback, void* data, uint8_t periodic,
                   uint32_t periodMs);
void MacTimerFire(OsTimer* t);
void MacTimerCancel(MacTimerHost* host, MacTimer* timer);
bool MacTimerRestart(MacTimerHost* host, MacTimer* timer);
bool MacTimerEnter(MacTimerHost* host, uint32_t* flags);
void MacTimerLeave(MacTimerHost* host, uint32_t* flags);
void MacTimerRelease(MacTimerHost* host, MacTimer* timer);

// Pools of zeroed buffers, one per 64-byte node, in a locked node list.
DrvStatus MacPoolCreate(MpLinks* links, uint32_t bufferSize, uint32_t count, OsList* list);
void MacPoolDestroy(MpLinks* links, uint32_t bufferSize, OsList* list);
