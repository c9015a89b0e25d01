// libFuzzer target: everything that comes up the bulk-IN pipe. A whole
// adapter (driver loaded, firmware downloaded, role started on the
// simulated USB device) runs as a station or as an access point, as the
// first byte says; the rest of the input is a script of transfers: raw bytes, "DXRM"
// receive transfers built around fuzzed frames, "WSCM" replies to the
// commands the driver sent (right code and sequence, fuzzed result and
// payload), unsolicited firmware events, connection and scan requests and
// runs of the virtual clock. Each adapter is halted in the end and must
// leave nothing behind: no pool block, no request in flight.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzzinput.h"
#include "fwdownload.h"
#include "khost.h"
#include "ksched.h"
#include "kusb.h"
#include "rig.h"
#include "stalayer.h"
#include "zvxw05.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zvk::Scheduler;

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void LoadDriver()
{
    Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    Scheduler::Get().SetTraceEnabled(false);
    zvk::NdisHost::Get().Reset();
    zvk::PoolResetCounters();
    zvk::SetUsbdVersion(0x600, 0x200);
    FwSetImage(nullptr, 0);
    static DRIVER_OBJECT driver{"zvxw05"};
    static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
    static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
    Zvxw05DriverEntry(&driver, &registry);
}

// A reply record to an earlier command: its code with bit 15, its
// sequence, then the fuzzed result and payload.
Bytes Reply(const zvsim::Firmware::Command& c, uint16_t result, const Bytes& payload)
{
    Bytes t = {'W', 'S', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes rec(8, 0);
    Put16(&rec[0], static_cast<uint16_t>(c.code | 0x8000));
    Put16(&rec[2], static_cast<uint16_t>(8 + payload.size()));
    Put16(&rec[4], c.sequence);
    Put16(&rec[6], result);
    rec.insert(rec.end(), payload.begin(), payload.end());
    t.insert(t.end(), rec.begin(), rec.end());
    return t;
}

Dot11Common* Layer(zvsim::AdapterRig& rig)
{
    auto* a = static_cast<MpAdapter*>(rig.block.adapterContext);
    return a && a->links ? a->links->layer : nullptr;
}

void Fail(const char* what)
{
    std::fprintf(stderr, "usb_in_fuzz: %s\n%s\n", what, zvk::PoolReport().c_str());
    std::abort();
}

// The adapters live across inputs: bringing one up (the firmware download
// above all) costs as much as hundreds of inputs. One adapter for each
// kind the first byte picks runs beside the others, as several adapters do
// in one driver; every kRecycle inputs all of them are halted, the pool is
// checked for leftovers and fresh ones come up.
constexpr int kRecycle = 2000;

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
        if (rig.Initialize() != NDIS_STATUS_SUCCESS) Fail("the adapter did not come up");
        Scheduler::Get().RunFor(ap ? 1'500'000 : 100'000);
    }
    ~World()
    {
        Scheduler::Get().RunFor(200'000);
        rig.Halt();
    }
    zvsim::AdapterRig rig;
    bool ap;
};

struct Worlds {
    std::unique_ptr<World> kinds[4];
    int inputs = 0;
    bool loaded = false;
};

Worlds& All()
{
    // Never destroyed: at exit the kernel's own statics may be gone before
    // it, and the last adapters were checked when they stopped taking inputs.
    static auto* w = new Worlds();
    return *w;
}

World& Take(uint8_t setup)
{
    Worlds& all = All();
    if (++all.inputs >= kRecycle) {
        all.inputs = 0;
        for (auto& w : all.kinds) w.reset();
        Scheduler::Get().RunUntilIdle(5'000'000);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zvfuzz::Input in(data, size);
    World& w = Take(in.U8());
    zvsim::AdapterRig& rig = w.rig;
    const bool ap = w.ap;
    for (int n = 0; n < 48 && !in.Empty(); ++n) {
        switch (in.U8() % 8) {
        case 0: rig.device.SendIn(in.Piece()); break;
        case 1: {
            std::vector<zvsim::Firmware::RxFrame> frames(1 + in.U8() % 5);
            for (auto& f : frames) {
                f.noise = in.U8();
                f.channel = in.U8();
                f.signal = in.U8();
                f.rxInfo1 = in.U16();
                f.rxInfo2 = in.U16();
                f.rxRate = in.U16();
                f.data = in.Piece();
            }
            rig.firmware.SendRx(frames);
            break;
        }
        case 2:
        case 3: {
            const auto& sent = rig.firmware.commands;
            const size_t back = in.U8();
            const uint16_t result = in.U16();
            Bytes payload = in.Piece();
            if (!sent.empty()) rig.device.SendIn(Reply(sent[sent.size() - 1 - back % sent.size()], result, payload));
            break;
        }
        case 4: {
            const uint16_t code = in.U16();
            rig.firmware.SendEvent(code, in.Piece());
            break;
        }
        case 5:
            if (!ap) StaRequestConnect(Layer(rig), in.U8() & 1 ? "fuzznet" : "");
            break;
        case 6:
            if (!ap) StaRequestScan(Layer(rig), "", in.U8() & 1);
            break;
        default: Scheduler::Get().RunFor(uint64_t(in.U8()) * 2'000); break;
        }
        Scheduler::Get().RunFor(500);
    }
    Scheduler::Get().RunFor(2'000);
    // The firmware model's logs would grow without end across inputs.
    if (rig.firmware.commands.size() > 4096) rig.firmware.commands.erase(rig.firmware.commands.begin(), rig.firmware.commands.end() - 256);
    rig.firmware.txFrames.clear();
    rig.firmware.protocolErrors.clear();
    return 0;
}
