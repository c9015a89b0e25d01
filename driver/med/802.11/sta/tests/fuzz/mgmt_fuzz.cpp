// libFuzzer target: the station's management receive path. The first byte
// picks where a join stands when the frames arrive (idle, scanning, waiting
// for an authentication answer, open or shared key, waiting for the
// association answer, associated, or a state picked freely with no current
// network); then come frames, each as a flags byte, a 16-bit length and
// the bytes in the device frame layout. The flags may put our address and
// the joined network's into the frame, so that the fuzzer reaches past the
// address checks, and let the virtual clock run so that timers fire between
// frames.
#include <cstring>
#include <string>

#include "fuzzinput.h"
#include "ksched.h"
#include "stabss.h"
#include "stacontext.h"
#include "stamlme.h"
#include "staregion.h"
#include "stasimdevice.h"

using namespace sta;

namespace {

using Bytes = std::vector<uint8_t>;
using sta::test::ScanDevice;

constexpr uint8_t kNet[6] = {0x02, 0x5A, 0x1B, 0x00, 0x00, 0x07};
constexpr char kSsid[] = "fuzznet";

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A device-layout management frame from the network to us.
Bytes MgmtFrame(uint8_t subtype, const uint8_t* to, const Bytes& body)
{
    Bytes f(32, 0);
    f[2] = static_cast<uint8_t>(subtype << 4);
    std::memcpy(&f[6], to, 6);
    std::memcpy(&f[12], kNet, 6);
    std::memcpy(&f[18], kNet, 6);
    f.insert(f.end(), body.begin(), body.end());
    Put16(f.data(), static_cast<uint16_t>(f.size() - 32));
    return f;
}

// The network's beacon: rates, DS, RSN, WMM and HT, so that the entry has
// every kind of element a join looks at.
Bytes Beacon()
{
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes body(12, 0);
    body[8] = 100;                      // interval
    body[10] = 0x11;                    // ESS, privacy
    body[11] = 0x04;                    // short slot
    auto el = [&](uint8_t id, const Bytes& b) {
        body.push_back(id);
        body.push_back(static_cast<uint8_t>(b.size()));
        body.insert(body.end(), b.begin(), b.end());
    };
    el(0, Bytes(kSsid, kSsid + sizeof kSsid - 1));
    el(1, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
    el(3, {6});
    el(5, {0, 1, 0, 0});
    el(42, {0});
    el(50, {0x30, 0x48, 0x60, 0x6C});
    el(48, {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0});
    el(45, Bytes(26, 0x01));
    el(61, Bytes(22, 0x06));
    el(221, {0x00, 0x50, 0xF2, 2, 1, 1, 0, 0, 3, 0xA4, 0, 0, 0x27, 0xA4, 0, 0, 0x42, 0x43, 0x5E, 0, 0x62, 0x32, 0x2F, 0});
    return MgmtFrame(8, kBroadcast, body);
}

void Hear(StaContext* ctx, const Bytes& frame)
{
    zvfuzz::Exact copy(frame);
    StaRxMgmtFrame(ctx, copy.data(), copy.size(), 6, -45);
}

void Run(uint64_t us) { zvk::Scheduler::Get().RunFor(us); }

enum Start : uint8_t { kIdle, kScanning, kAuthOpen, kAuthShared, kAssocWait, kAssociated, kFree, kStartCount };

void Prepare(ScanDevice& dev, uint8_t start, uint8_t detail)
{
    StaContext* ctx = dev.ctx.get();
    StaApplyRegion(ctx);
    ChannelMaskBuild(ctx->channelList, &ctx->channelMask);
    Hear(ctx, Beacon());
    if (start == kIdle) return;
    if (start == kScanning) {
        dev.Scan(detail & 1 ? kSsid : "", detail & 2);
        Run(3'000);
        return;
    }
    ctx->requestedSsid.length = sizeof kSsid - 1;
    std::memcpy(ctx->requestedSsid.ssid, kSsid, sizeof kSsid - 1);
    std::memcpy(ctx->targetBssid, kNet, 6);
    ctx->flags |= kFlagConnect;
    ctx->wpsInProgress = detail & 1;
    if (start == kAuthShared) {
        ctx->authMode = 1;
        ctx->encryptionStatus = kStatusWep;
    } else if (detail & 2) {
        ctx->authMode = kAuthWpa2Psk;
        ctx->encryptionStatus = kStatusAes;
    }
    if (start == kFree) {
        // States a later way into the join may reach: the target is known
        // but nothing has made it current.
        ctx->connState = static_cast<uint16_t>(detail % 15);
        ctx->authMode = detail >> 4;
        ctx->currentSlot = nullptr;
        return;
    }
    AuthStart(ctx);
    Run(5'000);
    if (start <= kAuthShared) return;
    Hear(ctx, MgmtFrame(11, ctx->ownAddress, {0, 0, 2, 0, 0, 0}));
    Run(1'000);
    if (start == kAssocWait) return;
    Hear(ctx, MgmtFrame(1, ctx->ownAddress, {0x11, 0x04, 0, 0, 0x01, 0xC0, 1, 4, 0x82, 0x84, 0x8B, 0x96}));
    Run(5'000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    zvk::Scheduler::Get().SetTraceEnabled(false);
    zvfuzz::Input in(data, size);
    {
        sta::test::RecycledScanDevice dev;
        dev.replyDelayUs = 500;
        StaContext* ctx = dev.ctx.get();
        const uint8_t start = in.U8() % kStartCount;
        Prepare(dev, start, in.U8());
        for (int n = 0; n < 64 && !in.Empty(); ++n) {
            const uint8_t flags = in.U8();
            Bytes f = in.Piece();
            if (f.size() >= 24) {
                if (flags & 1) std::memcpy(&f[6], ctx->ownAddress, 6);
                if (flags & 2) std::memset(&f[6], 0xFF, 6);
                if (flags & 4) {
                    std::memcpy(&f[12], kNet, 6);
                    std::memcpy(&f[18], kNet, 6);
                }
            }
            if (flags & 8) StaLinkTick(ctx);
            Hear(ctx, f);
            if (flags >> 4) Run(uint64_t(flags >> 4) * 64'000);
        }
        Run(1'000'000);
    }
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    return 0;
}
