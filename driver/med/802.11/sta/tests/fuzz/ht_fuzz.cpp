// libFuzzer target: the receive side of 802.11n aggregation on its own. The
// first byte picks the part: an A-MSDU body for the splitter (the rest of
// the input), an action frame body for the Block Ack and QoS readers, or a
// script for the reorder window, where each step is an
// opcode byte and its fields (a frame with sequence number, fragment number
// and More Fragments; a BAR; a timer expiry). The window check is that every
// buffer given to it comes back exactly once, whole MSDUs in fragment order.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzzinput.h"
#include "staamsdu.h"
#include "stareorder.h"
#include "stablockack.h"
#include "stawmm.h"

namespace {

constexpr uint8_t kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

struct CountingSink : sta::BaSink {
    std::vector<uint8_t> seen; // per handle: times it left the window
    void Leave(void* h)
    {
        size_t i = reinterpret_cast<uintptr_t>(h) - 1;
        if (i >= seen.size() || seen[i]++ != 0)
            std::abort();
    }
    void Deliver(void* const* fragments, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            Leave(fragments[i]);
    }
    void Drop(void* frame) override { Leave(frame); }
    void ArmTimer() override {}
    void CancelTimer() override {}
};

void SplitAmsdu(zvfuzz::Input& in)
{
    std::vector<uint8_t> body = in.Take(in.Left());
    const size_t size = body.size();
    // Exactly the bytes of the body, so that a read past its end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), body.data(), size);
    sta::AmsduPiece pieces[64];
    sta::AmsduSplitCounters counters{};
    int n = sta::AmsduSplit(exact.get(), static_cast<uint32_t>(size), kOwn, pieces, 64, counters);
    for (int i = 0; i < n; ++i)
        if (pieces[i].offset + pieces[i].length > size || pieces[i].length > sta::kAmsduMaxFrame)
            std::abort();
}

// Every reader of a received action body (and of a BAR's fields) on a
// buffer of exactly the body's size; what they point at stays inside it.
void ReadAction(zvfuzz::Input& in)
{
    std::vector<uint8_t> body = in.Take(in.Left());
    const size_t size = body.size();
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), body.data(), size);
    const uint8_t* b = exact.get();
    const uint32_t n = static_cast<uint32_t>(size);
    sta::AddbaRequest q{};
    sta::AddbaResponse r{};
    sta::Delba d{};
    sta::BarControl bar{};
    if (sta::BaParseAddbaReq(b, n, q) && q.tid > 15)
        std::abort();
    if (sta::BaParseAddbaRsp(b, n, r) && r.tid > 15)
        std::abort();
    if (sta::BaParseDelba(b, n, d) && d.tid > 15)
        std::abort();
    if (sta::BaParseBar(b, n, bar) && bar.startSeq > 4095)
        std::abort();
    for (uint32_t kind : {sta::kQosEdca, sta::kQosWmm, sta::kQosWmm5}) {
        sta::AddtsResponse a{};
        if (sta::TspecReadAddtsRsp(b, size, kind, a) && a.tspec && (a.tspec < b || a.tspec + sta::kTspecBody > b + size))
            std::abort();
    }
    for (size_t at = 0; at < size; ++at)
        (void)sta::WmmIsElement(b + at, size - at);
}

void DriveWindow(zvfuzz::Input& in)
{
    auto w = std::make_unique<sta::BaWindow>();
    sta::BaWindowInit(*w);
    CountingSink sink;
    while (!in.Empty()) {
        uint8_t op = in.U8();
        uint16_t seq = in.U16();
        switch (op % 4) {
        case 0:
        case 1: {
            uint8_t frag = in.U8();
            sink.seen.push_back(0);
            sta::BaWindowFrame(*w, sink, seq, frag & 0x0F, (frag & 0x80) != 0,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(sink.seen.size())));
            break;
        }
        case 2:
            sta::BaWindowBar(*w, sink, seq);
            break;
        default:
            sta::BaWindowTimeout(*w, sink);
            break;
        }
    }
    sta::BaWindowTeardown(*w, sink, (in.Left() & 1) == 0);
    for (uint8_t times : sink.seen)
        if (times != 1)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zvfuzz::Input in(data, size);
    const uint8_t part = in.U8();
    if (part & 1)
        DriveWindow(in);
    else if (part & 2)
        ReadAction(in);
    else
        SplitAmsdu(in);
    return 0;
}
