// The station's whole data path under CCMP with the driver protecting frames
// ("EncryptionType" 1), for 802.3 frames carrying 1,500 bytes, beside
// OpenSSL's AES-128-CCM on 1,500-byte payloads in the same run. Transmit:
// the send handler, the peer queues, 802.11 framing and CCMP, the USB
// transfers to the firmware model. Receive: the USB transfers from the
// firmware model, CCMP, the duplicate and replay checks, the 802.3
// conversion and the indication to NDIS. The air carries frames without
// airtime; the access point's side (it protects and checks with OpenSSL) and
// the firmware model run in the same thread and are counted in, so the
// figures are lower bounds for the station's path itself.
//
//   make bench   (or: cmake --preset bench && cmake --build --preset bench && ./build/bench/bench/zv_tx_bench)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <filesystem>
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

void BM_CcmpPath(benchmark::State& state)
{
    const auto direction = static_cast<Direction>(state.range(0));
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
    zvk::Scheduler::Get().RunFor(300'000);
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
    const uint32_t sentBefore = d.tx.sent, deliveredBefore = d.rx.delivered;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (direction == kTransmit) w->link->Send(out);
            else w->host->SendFromHost(in);
        }
        zvk::Scheduler::Get().RunFor(50'000);
        state.PauseTiming();
        w->station->rig.firmware.txFrames.clear();
        w->station->rig.firmware.commands.clear();
        w->host->received.clear();
        w->host->sent.clear();
        w->link->received.clear();
        w->air.ClearLog();
        state.ResumeTiming();
    }
    const uint32_t frames = direction == kTransmit ? d.tx.sent - sentBefore : d.rx.delivered - deliveredBefore;
    if (frames != state.iterations() * kBatch) state.SkipWithError("frames were lost on the way");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch * static_cast<int64_t>(kPayload));
    w->station->rig.Halt();
}
BENCHMARK(BM_CcmpPath)->Arg(kTransmit)->Arg(kReceive)->ArgName("tx0_rx1")->Unit(benchmark::kMicrosecond);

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

} // namespace
