// libFuzzer target: the receiver of the chip maker's link-level handshake.
// The input gives the parameter record and a start request, then frames,
// each as a flags byte and a length-prefixed piece in the device frame
// layout. The flags may address the frame from our access point to us, put
// the chip maker's SNAP header and a reply type in front, set the exchange
// to the state that waits for a given reply, and let the virtual clock run
// so that the reply timer fires between frames. Each frame is handed over
// in a buffer of exactly its size, so that a read past it is caught.
#include <cstring>
#include <memory>

#include "fuzzinput.h"
#include "ksched.h"
#include "stacontext.h"
#include "stasimdevice.h"
#include "stavendor.h"

using namespace sta;

namespace {

constexpr uint8_t kNet[6] = {0x02, 0x5A, 0x1B, 0x00, 0x00, 0x07};
constexpr uint16_t kReplies[4] = {0x8001, 0x8003, 0x8004, 0x8002};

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
        ctx->connState = kStateAssociated;
        std::memcpy(ctx->currentBssid, kNet, 6);
        const std::vector<uint8_t> params = in.Take(sizeof ctx->vendorHskParams);
        if (!params.empty()) std::memcpy(ctx->vendorHskParams, params.data(), params.size());
        const std::vector<uint8_t> start = in.Take(8);
        VendorHskStart(ctx, start.data(), start.size());
        for (int n = 0; n < 32 && !in.Empty(); ++n) {
            const uint8_t flags = in.U8();
            std::vector<uint8_t> f = in.Piece();
            if ((flags & 1) && f.size() >= 24) {
                std::memcpy(&f[6], ctx->ownAddress, 6);
                std::memcpy(&f[12], kNet, 6);
            }
            if ((flags & 2) && f.size() >= 42) {
                const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x02, 0x5A, 0x1B, 0x00, 0x00};
                std::memcpy(&f[32], snap, 8);
                const uint16_t type = kReplies[(flags >> 2) & 3];
                f[40] = static_cast<uint8_t>(type);
                f[41] = static_cast<uint8_t>(type >> 8);
            }
            if (flags & 0x10) ctx->vendorHsk.state = 2u * (((flags >> 2) & 3) + 1);
            std::unique_ptr<uint8_t[]> exact(new uint8_t[f.empty() ? 1 : f.size()]);
            if (!f.empty()) std::memcpy(exact.get(), f.data(), f.size());
            VendorHskReceive(ctx, f.empty() ? nullptr : exact.get(), f.size());
            if (flags & 0x20) Run(250'000);
        }
        Run(1'000'000);
    }
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    return 0;
}
