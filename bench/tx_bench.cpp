// The station's transmit path end to end: 1,500-byte 802.3 frames handed to
// the send handler of a whole simulated adapter joined to an access point,
// through the peer queues, the 802.11 framing and the USB transfers to the
// firmware model, in three ways side by side: every frame alone, frames
// sharing transfers in bursts, and frames packed five to an A-MSDU. The
// figures are bytes of 802.3 frames per second of the host's CPU; the
// simulated air carries the frames without airtime, so that the path, not
// the medium, is measured.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "stadataworld.h"
#include "stadriver.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sta::test::DataWorld;

enum Mode { kSingle, kBursts, kAmsdu };

void BM_TxPath(benchmark::State& state)
{
    const Mode mode = static_cast<Mode>(state.range(0));
    constexpr int kFrames = 64;
    sta::test::StationDriver driver;
    const std::string capture = (std::filesystem::temp_directory_path() / "zv_tx_bench.pcap").string();
    auto w = std::make_unique<DataWorld>(capture, "", 1);
    w->air.SetCapture(nullptr);
    w->air.SetAirtime(false);
    // Bursts are the transfer sharing of adapters without A-MSDU; A-MSDUs
    // need an HT access point that takes the large ones.
    w->station->rig.config.SetDword("AMSDUEnabled", mode == kBursts ? 0 : 2);
    if (mode == kAmsdu) {
        auto& elements = w->ap->MutableScript().elements;
        elements.push_back(zvair::ie::HtCap(0x092C));
        elements.push_back(zvair::ie::HtOp(6));
        elements.push_back(zvair::ie::WmmParam());
    }
    if (!w->Join()) {
        state.SkipWithError("the station did not join");
        return;
    }
    const zvair::Mac quiet{{0x02, 0x00, 0x00, 0x00, 0x00, 0xFD}};
    const Bytes frame = sta::test::Ethernet(quiet, w->s->ownAddress, 0x0800, Bytes(1486, 0x5A));
    auto& fw = w->station->rig.firmware;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) w->link->Send(frame);
        zvk::Scheduler::Get().RunFor(50'000);
        state.PauseTiming();
        fw.txFrames.clear();
        fw.commands.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrames * static_cast<int64_t>(frame.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
    const StaDataPath& d = w->Data();
    state.counters["amsdus"] = benchmark::Counter(d.amsdu.counters.sent, benchmark::Counter::kAvgIterations);
    state.counters["frames"] = benchmark::Counter(d.tx.sent, benchmark::Counter::kAvgIterations);
    w->station->rig.Halt();
}
BENCHMARK(BM_TxPath)->Arg(kSingle)->Arg(kBursts)->Arg(kAmsdu)->ArgName("single0_bursts1_amsdu2")->Unit(benchmark::kMicrosecond);

} // namespace
