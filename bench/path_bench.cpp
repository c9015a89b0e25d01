// The station's whole data path under CCMP with the driver protecting frames
// ("EncryptionType" 1), for 802.3 frames carrying 1,500 bytes, beside
// OpenSSL's AES-128-CCM on 1,500-byte payloads in the same run. Transmit:
// the send handler, the peer queues, 802.11 framing and CCMP, the USB
// transfers to the firmware model. Receive: the USB transfers from the
// firmware model, CCMP, the duplicate and replay checks, the 802.3
// conversion and the indication to NDIS. The air carries frames without
// airtime.
//
// Each direction is measured twice:
//  - "whole": the simulated world runs in the timed region, the access
//    point's side (it protects and checks with OpenSSL), the firmware model
//    and the air counted in;
//  - "driver": the world's side of each batch runs outside the timed region.
//    Transmit: the data transfers the driver hands to the bus are kept and
//    given to the firmware model (and from it to the air and the access
//    point) only once the clock is stopped. Receive: the access point
//    protects the batch and the firmware model queues its transfers on the
//    bus with the clock stopped; the clock starts when the bus hands them to
//    the driver. What stays in is the driver and the simulated bus and
//    clock below it (request completion, the event queue), so the figure is
//    still a lower bound for the driver's own code.
//
//   make bench   (or: cmake --preset bench && cmake --build --preset bench && ./build/bench/bench/zv_tx_bench)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "stadataworld.h"
#include "stadriver.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sta::test::DataWorld;

constexpr int kBatch = 64;
constexpr size_t kPayload = 1500;

enum Direction { kTransmit, kReceive };
enum Share { kWhole, kDriver };

void BM_CcmpPath(benchmark::State& state)
{
    const auto direction = static_cast<Direction>(state.range(0));
    const auto share = static_cast<Share>(state.range(1));
    sta::test::StationDriver driver;
    const std::string capture = (std::filesystem::temp_directory_path() / "zv_path_bench.pcap").string();
    auto w = std::make_unique<DataWorld>(capture, sta::test::kPassphrase, 1);
    w->air.SetCapture(nullptr);
    w->air.SetAirtime(false);
    w->station->rig.config.SetDword("AMSDUEnabled", 0);
    if (!w->Join()) {
        state.SkipWithError("the station did not join");
        return;
    }
    w->StartSupplicant();
    auto& clock = zvk::Scheduler::Get();
    clock.RunFor(300'000);
    if (!w->link->Supplicant()->PairwiseDone()) {
        state.SkipWithError("no pairwise key");
        return;
    }
    const zvair::Mac quiet{{0x02, 0x00, 0x00, 0x00, 0x00, 0xFD}};
    const zvair::Mac own{{w->s->ownAddress[0], w->s->ownAddress[1], w->s->ownAddress[2], w->s->ownAddress[3],
                          w->s->ownAddress[4], w->s->ownAddress[5]}};
    const Bytes out = sta::test::Ethernet(quiet, w->s->ownAddress, 0x0800, Bytes(kPayload, 0x5A));
    const Bytes in = sta::test::Ethernet(own, quiet.data(), 0x0800, Bytes(kPayload, 0xA5));
    const StaDataPath& d = w->Data();
    auto& usb = w->station->rig.device;
    auto& fw = w->station->rig.firmware;

    // Transmit, driver only: data transfers wait here until the clock stops;
    // commands reach the firmware at once, so that nothing the driver waits
    // for is held back.
    const auto forward = usb.onOut;
    std::vector<Bytes> held;
    held.reserve(4 * kBatch);
    if (direction == kTransmit && share == kDriver)
        usb.onOut = [&](const Bytes& bytes) {
            if (bytes.size() >= 4 && std::memcmp(bytes.data(), "DXTM", 4) == 0) held.push_back(bytes);
            else forward(bytes);
        };

    // Receive, driver only: the protocol above takes each indicated packet
    // and does nothing more with it (the test link would copy it twice and
    // hand it to the supplicant).
    const auto answer = w->station->rig.protocol.onReceive;
    if (direction == kReceive && share == kDriver) w->station->rig.protocol.onReceive = nullptr;

    const uint32_t sentBefore = d.tx.sent, deliveredBefore = d.rx.delivered;
    size_t onAir = 0;
    bool prepared = true;
    for (auto _ : state) {
        if (direction == kReceive && share == kDriver) {
            state.PauseTiming();
            usb.HoldIn(true);
            for (int i = 0; i < kBatch; ++i) w->host->SendFromHost(in);
            clock.RunFor(1'000);
            prepared = prepared && usb.QueuedIn() >= kBatch;
            state.ResumeTiming();
            usb.HoldIn(false);
        } else {
            for (int i = 0; i < kBatch; ++i) {
                if (direction == kTransmit) w->link->Send(out);
                else w->host->SendFromHost(in);
            }
        }
        clock.RunFor(50'000);
        state.PauseTiming();
        if (!held.empty()) {
            for (const Bytes& bytes : held) forward(bytes);
            held.clear();
            clock.RunFor(1'000);
        }
        onAir += fw.txFrames.size();
        fw.txFrames.clear();
        fw.commands.clear();
        w->host->received.clear();
        w->host->sent.clear();
        w->link->received.clear();
        // What the bound protocol kept of the batch (it records every
        // indication and send completion).
        auto& protocol = w->station->rig.protocol;
        protocol.received.clear();
        protocol.batches.clear();
        protocol.sendCompletes.clear();
        w->air.ClearLog();
        state.ResumeTiming();
    }
    usb.onOut = forward;
    w->station->rig.protocol.onReceive = answer;
    const uint32_t frames = direction == kTransmit ? d.tx.sent - sentBefore : d.rx.delivered - deliveredBefore;
    const size_t expected = static_cast<size_t>(state.iterations()) * kBatch;
    if (!prepared) state.SkipWithError("the firmware model did not queue the batch in time");
    else if (frames != expected || (direction == kTransmit && onAir < expected))
        state.SkipWithError("frames were lost on the way");
    else if (w->host->undecryptable || w->host->replaysRefused)
        state.SkipWithError("the access point refused frames the station protected");
    state.SetBytesProcessed(static_cast<int64_t>(expected * kPayload));
    w->station->rig.Halt();
}
BENCHMARK(BM_CcmpPath)
    ->ArgsProduct({{kTransmit, kReceive}, {kWhole, kDriver}})
    ->ArgNames({"tx0_rx1", "whole0_driver1"})
    ->Unit(benchmark::kMicrosecond);

// OpenSSL's AES-128-CCM (8-byte tag, 13-byte nonce, 22 bytes of additional
// data as CCMP has them) sealing or opening 1,500 bytes.
void BM_OpenSslCcm(benchmark::State& state)
{
    const bool seal = state.range(0) == kTransmit;
    static const uint8_t key[16] = {0xc9, 0x7c, 0x1f, 0x67, 0xce, 0x37, 0x11, 0x85,
                                    0x51, 0x4a, 0x8a, 0x19, 0xf2, 0xbd, 0xd5, 0x2f};
    uint8_t nonce[13] = {0, 2, 0x5a, 0x1b, 0x40, 0, 1};
    uint8_t aad[22] = {0x08, 0x41};
    Bytes plain(kPayload, 0x5A), sealed(kPayload), opened(kPayload);
    uint8_t tag[8];
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    auto run = [&](bool encrypt, const uint8_t* from, uint8_t* to) {
        int n = 0;
        const EVP_CIPHER* ccm = EVP_aes_128_ccm();
        bool ok = (encrypt ? EVP_EncryptInit_ex(c, ccm, nullptr, nullptr, nullptr)
                           : EVP_DecryptInit_ex(c, ccm, nullptr, nullptr, nullptr)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, 8, encrypt ? nullptr : tag) == 1;
        ok = ok && (encrypt ? EVP_EncryptInit_ex(c, nullptr, nullptr, key, nonce)
                            : EVP_DecryptInit_ex(c, nullptr, nullptr, key, nonce)) == 1;
        ok = ok && (encrypt ? EVP_EncryptUpdate(c, nullptr, &n, nullptr, int(kPayload))
                            : EVP_DecryptUpdate(c, nullptr, &n, nullptr, int(kPayload))) == 1;
        ok = ok && (encrypt ? EVP_EncryptUpdate(c, nullptr, &n, aad, sizeof aad)
                            : EVP_DecryptUpdate(c, nullptr, &n, aad, sizeof aad)) == 1;
        ok = ok && (encrypt ? EVP_EncryptUpdate(c, to, &n, from, int(kPayload))
                            : EVP_DecryptUpdate(c, to, &n, from, int(kPayload))) == 1;
        if (encrypt) ok = ok && EVP_EncryptFinal_ex(c, to + n, &n) == 1 && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, 8, tag) == 1;
        return ok;
    };
    if (!run(true, plain.data(), sealed.data())) state.SkipWithError("OpenSSL failed");
    for (auto _ : state) {
        const bool ok = seal ? run(true, plain.data(), sealed.data()) : run(false, sealed.data(), opened.data());
        if (!ok) state.SkipWithError("OpenSSL failed");
        benchmark::DoNotOptimize(opened.data());
        benchmark::DoNotOptimize(sealed.data());
    }
    EVP_CIPHER_CTX_free(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_OpenSslCcm)->Arg(kTransmit)->Arg(kReceive)->ArgName("seal0_open1");

// The console table, then the figures the goal is stated in: Mbit/s of
// 802.3 payload each way, the driver's share alone and with the simulated
// world counted in, beside OpenSSL's AES-128-CCM on the same payloads.
class PathReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions (make bench asks for them: the machine is
        // shared) the median stands for the benchmark.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                seconds_[run.run_name.str()] = seconds;
            else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && run.repetitions <= 1)
                seconds_[run.benchmark_name()] = seconds;
        }
    }

    void PrintSummary() const
    {
        std::printf("\nStation data path under CCMP in software, 1,500-byte payloads, Mbit/s of CPU time\n"
                    "(driver: the simulated access point, air and firmware model outside the timed region;\n"
                    " whole: counted in; ratio: OpenSSL's AES-128-CCM over the driver's figure):\n");
        Line("transmit (802.3 in, USB out)", "BM_CcmpPath/tx0_rx1:0", "BM_OpenSslCcm/seal0_open1:0");
        Line("receive (USB in, 802.3 indicated)", "BM_CcmpPath/tx0_rx1:1", "BM_OpenSslCcm/seal0_open1:1");
    }

private:
    void Line(const char* what, const std::string& path, const std::string& openssl) const
    {
        const double driver = Mbits(path + "/whole0_driver1:1", kBatch), whole = Mbits(path + "/whole0_driver1:0", kBatch),
                     theirs = Mbits(openssl, 1);
        if (driver <= 0 || theirs <= 0) return; // filtered out or failed
        std::printf("  %-34s driver %6.0f   whole %6.0f   OpenSSL %6.0f   ratio %5.2f\n", what, driver, whole, theirs,
                    theirs / driver);
    }

    double Mbits(const std::string& name, int frames) const
    {
        const auto it = seconds_.find(name);
        if (it == seconds_.end() || it->second <= 0) return 0;
        return frames * kPayload * 8.0 / it->second / 1e6;
    }

    std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PathReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
