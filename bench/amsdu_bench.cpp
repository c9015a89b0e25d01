// Packing 1,500-byte 802.3 frames for the air: five to an A-MSDU against one
// LLC/SNAP-framed body per frame, and splitting received A-MSDUs again. The
// figures are bytes of 802.3 frames handled per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "staamsdu.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Also passed to AmsduSplit as the station's address, so the frames built below are addressed to
// the receiver that splits them.
constexpr uint8_t kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The whole 802.3 frame is 1,500 bytes: 14 of header (destination kOwn, source 02:5A:5A:5A:5A:5A,
// EtherType 0x0800) and 1,486 of payload.
Bytes Frame1500()
{
    Bytes f(1500, 0x5A);
    std::memcpy(f.data(), kOwn, 6);
    f[6] = 0x02;
    f[12] = 0x08;
    f[13] = 0x00;
    return f;
}

void BM_AmsduPack(benchmark::State& state)
{
    const Bytes frame = Frame1500();
    Bytes out(8192);
    for (auto _ : state) {
        sta::AmsduBuilder b;
        sta::AmsduBuilderInit(b, out.data(), static_cast<uint32_t>(out.size()), 7935);
        // The builder decides when it is full. A subframe takes 14 bytes of header, 8 of LLC/SNAP
        // and 1,486 of payload, 1,508 in all and already a multiple of four, so five need 7,540
        // bytes and a sixth would need 9,048, more than the buffer holds.
        while (sta::AmsduAppend(b, frame.data(), 1500) == sta::kAmsduAdded) {
        }
        benchmark::DoNotOptimize(out.data());
        state.SetBytesProcessed(state.bytes_processed() + 1500 * b.subframes);
    }
}
BENCHMARK(BM_AmsduPack);

// The same frames each given their own body: RFC 1042 header and payload.
void BM_SinglePack(benchmark::State& state)
{
    const Bytes frame = Frame1500();
    Bytes out(2048);
    static const uint8_t snap[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            std::memcpy(out.data(), snap, 6);
            // Copying from offset 12 drops both addresses and keeps the EtherType, which completes
            // the 8-byte LLC/SNAP header.
            std::memcpy(out.data() + 6, frame.data() + 12, 1500 - 12);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetBytesProcessed(state.bytes_processed() + 1500 * 5);
    }
}
BENCHMARK(BM_SinglePack);

void BM_AmsduSplit(benchmark::State& state)
{
    const Bytes frame = Frame1500();
    Bytes packed(8192);
    sta::AmsduBuilder b;
    sta::AmsduBuilderInit(b, packed.data(), static_cast<uint32_t>(packed.size()), 7935);
    while (sta::AmsduAppend(b, frame.data(), 1500) == sta::kAmsduAdded) {
    }
    packed.resize(b.length);
    Bytes work(packed.size());
    sta::AmsduPiece pieces[8];
    sta::AmsduSplitCounters counters{};
    for (auto _ : state) {
        // The splitter gets a writable buffer, so each pass starts from a fresh copy; that copy is
        // part of the measured time.
        std::memcpy(work.data(), packed.data(), packed.size());
        int n = sta::AmsduSplit(work.data(), static_cast<uint32_t>(work.size()), kOwn, pieces, 8, counters);
        benchmark::DoNotOptimize(n);
        state.SetBytesProcessed(state.bytes_processed() + 1500 * n);
    }
}
BENCHMARK(BM_AmsduSplit);

} // namespace
