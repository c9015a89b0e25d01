// The adapters the driver's fuzz targets feed. Every input starts from the
// same state: the clock at zero, the driver freshly loaded and one adapter of
// the kind the input picks brought up on the simulated USB device with its
// firmware model. An input that ends with a halt must leave the pool and the
// request count at zero. A crash, a leak or a hang therefore reproduces from
// its saved input alone, whatever ran before it.
//
// Bringing an adapter up costs far more than an input, so each kind of world
// is built once and saved (worldimage.h); every input runs on a restored
// copy, which is the same bytes at the same addresses as a fresh build.
// ZV_FUZZ_FRESH builds each input's world afresh instead. The world is kept
// lean all the same: the firmware image is the smallest the loader takes,
// the clock runs only as far as the adapter needs, and traces are off.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fwdownload.h"
#include "fwimage.h"
#include "khost.h"
#include "ksched.h"
#include "kusb.h"
#include "rig.h"
#include "worldimage.h"
#include "zvxw05.h"

namespace zvfuzz {

[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz world: %s\n%s\n", what, zvk::PoolReport().c_str());
    std::abort();
}

// One data block and the last block: the driver's download and the
// firmware model's loader run whole, in two transfers instead of 139.
inline const std::vector<uint8_t>& SmallFirmwareImage()
{
    static const std::vector<uint8_t> image = zvsim::FwBuildImage({{0x1000, std::vector<uint8_t>(64, 0x5A)}});
    return image;
}

inline void LoadDriver()
{
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    zvk::Scheduler::Get().SetTraceEnabled(false);
    zvk::NdisHost::Get().Reset();
    zvk::PoolResetCounters();
    // Fresh worlds reuse the blocks the last one freed (allocating anew is
    // most of their cost); saved worlds never free into the heap.
    if (zvfuzz::FreshWorlds()) zvk::PoolRecycleFreed();
    zvk::SetUsbdVersion(0x600, 0x200);
    FwSetImage(SmallFirmwareImage().data(), SmallFirmwareImage().size());
    static DRIVER_OBJECT driver{"zvxw05"};
    static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
    static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
    if (Zvxw05DriverEntry(&driver, &registry) != STATUS_SUCCESS) Fail("the driver did not load");
}

// Halts what the input left running and checks that nothing is left over.
inline void CheckClean()
{
    zvk::Scheduler::Get().RunUntilIdle(5'000'000);
    if (zvk::PoolUsageTotal().blocks != 0) Fail("pool memory left after halt");
    if (zvk::LiveIrpCount() != 0) Fail("requests left after halt");
}

// What an input did, as one number: what the harness saw of the driver's
// answers, and at the end the clock, the pool, every command and frame the
// adapter sent and everything it indicated and completed. With
// ZV_FUZZ_OUTCOME set in the environment each input prints it, so that a
// test can see that an input does the same whatever ran before it; without
// it nothing is counted (hashing every frame costs a twentieth of an input).
class Outcome {
public:
    static bool Wanted()
    {
        static const bool wanted = std::getenv("ZV_FUZZ_OUTCOME") != nullptr;
        return wanted;
    }
    void Add(const void* p, size_t n)
    {
        if (!Wanted()) return;
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 0x100000001B3ull;
    }
    template <class T>
    void Add(const T& v)
    {
        Add(&v, sizeof v);
    }
    void Add(const std::vector<uint8_t>& v)
    {
        Add(v.size());
        Add(v.data(), v.size());
    }
    void Add(const zvsim::AdapterRig& rig)
    {
        if (!Wanted()) return;
        Add(zvk::Scheduler::Get().Now());
        const zvk::TagUsage pool = zvk::PoolUsageTotal();
        Add(pool.blocks);
        Add(pool.bytes);
        Add(zvk::PoolAllocationCount());
        for (const auto& c : rig.firmware.commands) Add(c.record);
        for (const auto& f : rig.firmware.txFrames) Add(f.data);
        for (const auto& r : rig.protocol.received) Add(r.data);
        for (const auto& s : rig.protocol.statuses) {
            Add(s.first);
            Add(s.second);
        }
        for (NDIS_STATUS s : rig.protocol.queryCompletes) Add(s);
        for (NDIS_STATUS s : rig.protocol.setCompletes) Add(s);
    }
    // Prints the outcome and starts the next one.
    void Print()
    {
        if (Wanted()) std::fprintf(stderr, "outcome %016llx\n", static_cast<unsigned long long>(h_));
        h_ = kStart;
    }

private:
    static constexpr uint64_t kStart = 0xCBF29CE484222325ull;
    uint64_t h_ = kStart;
};

// The outcome of the input under way.
inline Outcome& TheOutcome()
{
    static Outcome o;
    return o;
}

struct World {
    World(bool accessPoint, bool softwareCrypto, bool noAmsdu, int index)
        : rig("adapter" + std::to_string(index)), ap(accessPoint)
    {
        rig.firmware.mac[5] = static_cast<uint8_t>(0x10 + index);
        if (ap) {
            rig.config.SetDword("OpMode", 1);
            rig.config.SetString("AP_SSID", "fuzznet");
            rig.config.SetDword("AP_Channel", 6);
        }
        if (softwareCrypto) rig.config.SetDword("EncryptionType", 1);
        // A station without A-MSDU has no aggregation pools (1,536 buffers
        // made and freed with every adapter): the fuzzer picks.
        if (noAmsdu) rig.config.SetDword("AMSDUEnabled", 0);
        // A protocol gives every packet back before NDIS halts the adapter.
        rig.protocol.autoReturn = true;
        // The adapter is up when MpInitialize returns; what is left are the
        // completions of its last commands.
        if (rig.Initialize() != NDIS_STATUS_SUCCESS) Fail("the adapter did not come up");
        zvk::Scheduler::Get().RunFor(1'000);
    }
    ~World()
    {
        zvk::Scheduler::Get().RunFor(1'000);
        if (rig.block.initialized) rig.Halt();
    }
    MpAdapter* Adapter() { return static_cast<MpAdapter*>(rig.block.adapterContext); }
    Dot11Common* Layer()
    {
        MpAdapter* a = Adapter();
        return a && a->links ? a->links->layer : nullptr;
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

// The world `key` names as `make(key)` left it on a freshly loaded driver
// (see worldimage.h); T is what `make` returns.
template <class T>
T* Prepared(int key, void* (*make)(int key))
{
    return static_cast<T*>(PreparedWorld(key, LoadDriver, make));
}

// One input's world: the adapter of the kind `setup` picks (bit 0: access
// point, bit 1: the driver protects frames itself, bit 2: a station without
// A-MSDU). With bit 3 the input ends as an adapter's life does: it halts,
// and the pool and the request count must be back at zero. Halting costs
// more than most inputs (it frees everything the adapter made), so the
// fuzzer picks which inputs do; a fresh world (ZV_FUZZ_FRESH) always halts,
// after its outcome is taken.
class Session {
public:
    explicit Session(uint8_t setup) : halt_((setup & 8) != 0 || FreshWorlds())
    {
        world_ = Prepared<World>(setup & 7, [](int kind) -> void* {
            return new World(kind & 1, kind & 2, (kind & 5) == 4, kind);
        });
    }
    ~Session()
    {
        TheOutcome().Add(world_->rig);
        TheOutcome().Print();
        if (!halt_) return;
        delete world_;
        CheckClean();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    World& world() { return *world_; }

private:
    WorldMemory memory_; // first made, last gone
    bool halt_;
    World* world_ = nullptr;
};

} // namespace zvfuzz
