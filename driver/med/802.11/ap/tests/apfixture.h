// A bare access-point context for unit tests, with the services of the
// other modules replaced by recorders.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "apcontext.h"

// Gives a unit test an access-point context whose outgoing calls end in vectors. The constructor
// fills the context's hooks with lambdas that capture nothing and find the fixture through
// Current(), so one instance may live at a time. Code under test queues frames, posts events,
// sends commands or sleeps; the test then reads the records. Tests that need stations call
// InitTables first, and Ticks moves the timer by hand.
struct ApTestWorld {
    struct Command {
        uint16_t code;
        std::vector<uint8_t> payload;
    };
    struct UserEvent {
        uint32_t code;
        uint32_t value;
    };

    std::unique_ptr<ApContext> ctx = std::make_unique<ApContext>();
    std::vector<std::vector<uint8_t>> frames;
    std::vector<Command> commands;
    std::vector<UserEvent> userEvents;
    std::vector<uint32_t> sleeps;
    uint32_t sleptMs = 0;

    static ApTestWorld*& Current()
    {
        static ApTestWorld* current = nullptr;
        return current;
    }

    ApTestWorld()
    {
        Current() = this;
        ctx->mgmt.queueMgmt = [](ApContext*, const uint8_t* f, size_t n) {
            Current()->frames.emplace_back(f, f + n);
        };
        ctx->mgmt.postUserEvent = [](ApContext*, uint32_t code, const void* data, size_t n) {
            // Holds the first four bytes in host order, or 0 when there is no data or less than
            // four bytes.
            uint32_t v = 0;
            if (data != nullptr && n >= 4) {
                std::memcpy(&v, data, 4);
            }
            Current()->userEvents.push_back({code, v});
        };
        ctx->mgmt.sendCommand = [](ApContext* c, uint16_t code, const void* p, size_t n) {
            const uint8_t* b = static_cast<const uint8_t*>(p);
            Current()->commands.push_back({code, std::vector<uint8_t>(b, b + n)});
            // The sleep goes through the hook, so these codes also leave a 10 in sleeps.
            if (code == 0x1100 || code == 0x1101 || code == 0x0050) {
                c->mgmt.sleepMs(c, 10);  // as the command wrappers do
            }
            return 0;
        };
        ctx->mgmt.sleepMs = [](ApContext*, uint32_t ms) { Current()->sleeps.push_back(ms); };
        const uint8_t own[6] = {0x02, 0xAA, 0, 0, 0, 1};
        std::memcpy(ctx->bss.ownMac, own, 6);
        std::memcpy(ctx->bss.bssid, own, 6);
    }

    ~ApTestWorld()
    {
        // The table exists only after InitTables. It is freed while Current() still points here,
        // so a hook called on the way finds the fixture.
        if (ctx->stations.entries != nullptr) {
            ApStationTableFree(ctx.get());
        }
        Current() = nullptr;
    }

    // The station table, the allocators and the BSS machine, as ApInit sets
    // them up.
    void InitTables()
    {
        ApStationTableInit(ctx.get(), ApStationCapacity);
        ApAssocStateInit(ctx.get());
        ApCreateSyncMachine(ctx.get());
    }

    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i) {
            ApTimerTick(ctx.get());
        }
    }

    // Frame-control subtype byte of each recorded frame.
    std::vector<uint8_t> FrameKinds() const
    {
        std::vector<uint8_t> kinds;
        for (const auto& f : frames) {
            // Byte 2 is read because two bytes stand ahead of the 802.11 header; a recorded frame
            // must have at least three.
            kinds.push_back(f[2]);
        }
        return kinds;
    }
};

inline void MakeAddress(uint8_t* a, unsigned n)
{
    // The low 16 bits of n form the last two bytes: 0x0102 gives 01 02, and 65536 gives the same
    // address as 0.
    const uint8_t base[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x00};
    std::memcpy(a, base, 6);
    a[4] = static_cast<uint8_t>(n >> 8);
    a[5] = static_cast<uint8_t>(n);
}
