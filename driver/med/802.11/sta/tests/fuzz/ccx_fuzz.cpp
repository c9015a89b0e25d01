// libFuzzer target: the CCX receivers. With the switch on and the station
// associated, the input is a list of steps, each a flags byte and a
// length-prefixed piece: an IAPP frame (device layout, its SNAP header put
// in front when the flags ask) for the measurement service, or a beacon
// whose elements the CCX element parser walks; the flags may also let a
// device report arrive and the virtual clock run, so that measurements go
// through their timers, channel changes and reports. Every piece is handed
// over in a buffer of exactly its size.
#include <cstring>
#include <memory>

#include "fuzzinput.h"
#include "ksched.h"
#include "stabss.h"
#include "staccx.h"
#include "stacontext.h"
#include "stasimdevice.h"

using namespace sta;

namespace {

constexpr uint8_t kNet[6] = {0x02, 0x5A, 0x1B, 0x00, 0x00, 0x07};

void Run(uint64_t us) { zvk::Scheduler::Get().RunFor(us); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    zvk::Scheduler::Get().SetTraceEnabled(false);
    zvfuzz::Input in(data, size);
    {
        sta::test::RecycledScanDevice dev;
        StaContext* ctx = dev.ctx.get();
        ctx->ccx.allowed = 1;
        ctx->ccx.requestTimeLimit = 250;
        CcxSetWord(ctx, 1, 1);
        ctx->connState = kStateAssociated;
        ctx->currentChannel = 6;
        std::memcpy(ctx->currentBssid, kNet, 6);
        for (int n = 0; n < 32 && !in.Empty(); ++n) {
            const uint8_t flags = in.U8();
            std::vector<uint8_t> f = in.Piece();
            if ((flags & 2) && f.size() >= 40) {
                const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x40, 0x96, 0x00, 0x00};
                std::memcpy(&f[32], snap, 8);
            }
            std::unique_ptr<uint8_t[]> exact(new uint8_t[f.empty() ? 1 : f.size()]);
            if (!f.empty()) std::memcpy(exact.get(), f.data(), f.size());
            if (flags & 1) {
                IappReceive(ctx, f.empty() ? nullptr : exact.get(), f.size());
            } else if (f.size() >= kRecElements) {
                std::memcpy(exact.get() + kRecA3, kNet, 6);
                BssUpdateFromFrame(ctx, exact.get(), f.size(), -50);
                CcxApplyBssElements(ctx, BssFindEntry(ctx, kNet, 0));
            }
            if (flags & 4) StaBuildReportFrame(ctx);
            if (flags & 8) Run(uint64_t(flags >> 4) * 50'000);
        }
        Run(2'000'000);
    }
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    return 0;
}
