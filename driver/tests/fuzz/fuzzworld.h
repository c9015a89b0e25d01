// The adapters the driver's fuzz targets feed: the whole driver loaded (both
// roles), each adapter brought up on the simulated USB device with its
// firmware model. They live across inputs, since bringing one up (the
// firmware download above all) costs as much as hundreds of inputs: one
// adapter for each kind an input may pick (station or access point,
// firmware or driver protection) runs beside the others, as several adapters
// do in one driver. Every kRecycle inputs all of them are halted, the pool
// and the request count are checked for leftovers, and fresh ones come up.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fwdownload.h"
#include "khost.h"
#include "ksched.h"
#include "kusb.h"
#include "rig.h"
#include "zvxw05.h"

namespace zvfuzz {

constexpr int kRecycle = 2000;

[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz world: %s\n%s\n", what, zvk::PoolReport().c_str());
    std::abort();
}

inline void LoadDriver()
{
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    zvk::Scheduler::Get().SetTraceEnabled(false);
    zvk::NdisHost::Get().Reset();
    zvk::PoolResetCounters();
    zvk::SetUsbdVersion(0x600, 0x200);
    FwSetImage(nullptr, 0);
    static DRIVER_OBJECT driver{"zvxw05"};
    static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
    static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
    if (Zvxw05DriverEntry(&driver, &registry) != STATUS_SUCCESS) Fail("the driver did not load");
}

struct World {
    World(bool accessPoint, bool softwareCrypto, int index) : rig("adapter" + std::to_string(index)), ap(accessPoint)
    {
        rig.firmware.mac[5] = static_cast<uint8_t>(0x10 + index);
        if (ap) {
            rig.config.SetDword("OpMode", 1);
            rig.config.SetString("AP_SSID", "fuzznet");
            rig.config.SetDword("AP_Channel", 6);
        }
        if (softwareCrypto) rig.config.SetDword("EncryptionType", 1);
        // A protocol gives every packet back before NDIS halts the adapter.
        rig.protocol.autoReturn = true;
        if (rig.Initialize() != NDIS_STATUS_SUCCESS) Fail("the adapter did not come up");
        zvk::Scheduler::Get().RunFor(ap ? 1'500'000 : 100'000);
    }
    ~World()
    {
        zvk::Scheduler::Get().RunFor(200'000);
        if (rig.block.initialized) rig.Halt();
    }
    MpAdapter* Adapter() { return static_cast<MpAdapter*>(rig.block.adapterContext); }
    Dot11Common* Layer()
    {
        MpAdapter* a = Adapter();
        return a && a->links ? a->links->layer : nullptr;
    }
    // The firmware model's logs would grow without end across inputs.
    void Trim()
    {
        auto& sent = rig.firmware.commands;
        if (sent.size() > 4096) sent.erase(sent.begin(), sent.end() - 256);
        rig.firmware.txFrames.clear();
        rig.firmware.protocolErrors.clear();
        rig.protocol.received.clear();
        rig.protocol.batches.clear();
    }

    // NDIS passes a miniport one query or set at a time and keeps its
    // buffer and its two counts until the miniport completes it: a pending
    // request's buffer is held here (the counts always live here), and no
    // other request goes in before its completion.
    bool RequestOutstanding()
    {
        if (!requestPending) return false;
        const size_t done = rig.protocol.queryCompletes.size() + rig.protocol.setCompletes.size();
        if (done == completionsBefore) return true;
        requestPending = false;
        heldRequest.clear();
        heldRequest.shrink_to_fit();
        return false;
    }
    void HoldRequest(std::vector<uint8_t> buffer)
    {
        requestPending = true;
        completionsBefore = rig.protocol.queryCompletes.size() + rig.protocol.setCompletes.size();
        heldRequest = std::move(buffer);
    }

    zvsim::AdapterRig rig;
    bool ap;
    std::vector<uint32_t> supportedOids; // a target's note of what the adapter lists
    bool requestPending = false;
    size_t completionsBefore = 0;
    std::vector<uint8_t> heldRequest;
    ULONG requestDone = 0;   // bytes read or written
    ULONG requestNeeded = 0;
};

struct Worlds {
    std::unique_ptr<World> kinds[4];
    int inputs = 0;
    bool loaded = false;
};

inline Worlds& AllWorlds()
{
    // Never destroyed: at exit the kernel's own statics may be gone before
    // it, and the last adapters were checked when they stopped taking inputs.
    static auto* w = new Worlds();
    return *w;
}

// The adapter of the kind `setup` picks (bit 0: access point, bit 1: the
// driver protects frames itself).
inline World& TakeWorld(uint8_t setup)
{
    Worlds& all = AllWorlds();
    if (++all.inputs >= kRecycle) {
        all.inputs = 0;
        for (auto& w : all.kinds) w.reset();
        zvk::Scheduler::Get().RunUntilIdle(5'000'000);
        if (zvk::PoolUsageTotal().blocks != 0) Fail("pool memory left after halt");
        if (zvk::LiveIrpCount() != 0) Fail("requests left after halt");
        all.loaded = false;
    }
    if (!all.loaded) {
        LoadDriver();
        all.loaded = true;
    }
    const int kind = setup & 3;
    if (!all.kinds[kind]) all.kinds[kind] = std::make_unique<World>(kind & 1, kind & 2, kind);
    return *all.kinds[kind];
}

} // namespace zvfuzz
