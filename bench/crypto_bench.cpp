// The driver's PBKDF2 passphrase mapping and CCMP protection of a 1,500-byte
// frame, and the Encrypt library's 1536-bit Diffie-Hellman exponentiation,
// each beside OpenSSL doing the same work in the same run.
//
//   cmake --preset bench && cmake --build --preset bench && ./build/bench/bench/zv_bench
//
// After the usual table a summary prints, per pair, our time over OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto.h"
#include "staprotect.h"
#include "zvx/encrypt.h"

namespace {

// 28 characters. The length is taken with strlen, because sizeof would also count the terminator.
const char kPassphrase[] = "correct horse battery staple";
// A byte array without a terminator, so sizeof is the exact SSID length, 7.
const uint8_t kSsid[] = {'z', 'v', 'x', '-', 'l', 'a', 'b'};

void BM_Pbkdf2Psk_Driver(benchmark::State& state) {
    uint8_t out[PSK_OUTPUT_LENGTH];
    for (auto _ : state) {
        if (!Pbkdf2Psk(kPassphrase, kSsid, sizeof(kSsid), out)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(out);
    }
}

// The same passphrase, SSID and iteration count as the driver's run. A 32-byte result needs two
// 20-byte SHA-1 outputs, so both sides run the iteration chain twice.
void BM_Pbkdf2Psk_OpenSsl(benchmark::State& state) {
    uint8_t out[32];  // two SHA-1 blocks, as the driver computes
    for (auto _ : state) {
        if (PKCS5_PBKDF2_HMAC_SHA1(kPassphrase, int(std::strlen(kPassphrase)), kSsid, sizeof(kSsid),
                                   PSK_ITERATIONS, sizeof(out), out) != 1)
            state.SkipWithError("OpenSSL failed");
        benchmark::DoNotOptimize(out);
    }
}

constexpr uint32_t kPayload = 1500;
// One AES-128 key for the driver, station and OpenSSL runs, so that they differ only in the
// implementation.
const uint8_t kTk[16] = {0xc9, 0x7c, 0x1f, 0x67, 0xce, 0x37, 0x11, 0x85,
                         0x51, 0x4a, 0x8a, 0x19, 0xf2, 0xbd, 0xd5, 0x2f};

// A QoS data frame in the driver's layout: header, CCMP header, payload, room for the MIC.
std::vector<uint8_t> MakeFrame() {
    // The MIC's room is allocated here because the benchmarks write it straight behind the
    // payload; without it they would run past the vector.
    std::vector<uint8_t> frame(CCMP_FRAME_BODY_OFFSET + CCMP_HEADER_LENGTH + kPayload + CCMP_MIC_LENGTH);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 31);
    // The 802.11 header starts at byte 2 of the buffer, which is why the OpenSSL run also takes
    // its additional data from there.
    frame[2] = 0x88;  // QoS data
    frame[3] = 0x41;  // to DS, protected
    return frame;
}

// The driver's separate CCMP steps, run in place on one frame. After the first pass the payload is
// the previous pass's ciphertext, which changes the data but not the amount of work.
void BM_Ccmp1500_Driver(benchmark::State& state) {
    std::vector<uint8_t> frame = MakeFrame();
    AesSchedule schedule;
    AesSetEncryptKey(kTk, &schedule);  // prepared once, when the key is installed
    uint8_t b0[16], aad1[16], aad2[16], a0[16], mac[16];
    uint8_t* payload = frame.data() + CCMP_FRAME_BODY_OFFSET + CCMP_HEADER_LENGTH;
    for (auto _ : state) {
        // Only this one byte of the packet number moves, and it wraps after 256 passes; the cost
        // of a frame does not depend on its value.
        ++frame[CCMP_FRAME_BODY_OFFSET];  // next packet number
        CcmpBuildNonceAad(frame.data(), b0, aad1, aad2, a0, kPayload, 5);
        // The MAC covers the plaintext, so it must be computed before the next call encrypts the
        // payload over itself. It waits in its own buffer until it is appended behind the
        // ciphertext.
        AesCcmCbcMac(b0, aad1, aad2, a0, payload, mac, kPayload, &schedule);
        AesCcmCtrCrypt(a0, payload, payload, kPayload, &schedule);
        std::memcpy(payload + kPayload, mac, CCMP_MIC_LENGTH);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}

void BM_Ccmp1500_OpenSsl(benchmark::State& state) {
    std::vector<uint8_t> frame = MakeFrame();
    uint8_t* payload = frame.data() + CCMP_FRAME_BODY_OFFSET + CCMP_HEADER_LENGTH;
    uint8_t nonce[13] = {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t aad[30];
    // With CCM's two-byte length prefix these 30 bytes fill 32, exactly two AES blocks, matching
    // the driver's aad1 and aad2.
    std::memcpy(aad, frame.data() + 2, sizeof(aad));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // CCM wants its parameters in this order: the cipher, then the nonce and tag lengths, then the
    // key. The key is set once outside the loop, as the driver's schedule is. A 13-byte nonce
    // leaves two bytes for the message length, enough for 1,500.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 8, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, kTk, nullptr);
    int n = 0;
    for (auto _ : state) {
        ++nonce[12];
        // Each frame needs a new nonce, then the total length (null input and output), because CCM
        // authenticates the length in its first block, ahead of the additional data. The payload
        // must go in as a single update, and the tag can be read only after the final call. The
        // chain stops at the first call that fails.
        bool ok = EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) == 1 &&
                  EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, int(kPayload)) == 1 &&
                  EVP_EncryptUpdate(ctx, nullptr, &n, aad, sizeof(aad)) == 1 &&
                  EVP_EncryptUpdate(ctx, payload, &n, payload, int(kPayload)) == 1 &&
                  EVP_EncryptFinal_ex(ctx, payload + n, &n) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 8, payload + kPayload) == 1;
        if (!ok) state.SkipWithError("OpenSSL failed");
        benchmark::DoNotOptimize(frame.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}

// The station's per-frame CCMP (table AES, counter and CBC-MAC blocks side
// by side), transmit and receive, on the same 1,500-byte payload.
void BM_StaCcmpTx1500_Driver(benchmark::State& state) {
    std::vector<uint8_t> frame = MakeFrame();
    uint64_t pn = 0;
    for (auto _ : state) {
        // The length goes in by pointer, so it is set afresh for each frame: header, CCMP header
        // and payload, without the MIC.
        uint16_t length = uint16_t(CCMP_FRAME_BODY_OFFSET + CCMP_HEADER_LENGTH + kPayload);
        if (!sta::CcmpEncrypt(frame.data(), &length, 0, kTk, ++pn, 5)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}

void BM_StaCcmpRx1500_Driver(benchmark::State& state) {
    std::vector<uint8_t> sealed = MakeFrame();
    uint16_t length = uint16_t(CCMP_FRAME_BODY_OFFSET + CCMP_HEADER_LENGTH + kPayload);
    // Sealed once, before the clock starts. The length this call leaves behind is the one every
    // decryption below begins with, and key and last argument must be the same on both sides for
    // the MIC to match.
    sta::CcmpEncrypt(sealed.data(), &length, 0, kTk, 1, 5);
    std::vector<uint8_t> frame(sealed.size());
    for (auto _ : state) {
        std::memcpy(frame.data(), sealed.data(), sealed.size());  // decryption works in place
        // A copy, so that whatever the call does to its length does not carry over into the next
        // pass.
        uint16_t n = length;
        if (sta::CcmpDecrypt(frame.data(), &n, kTk, 5) != 0) state.SkipWithError("MIC");
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}

// RFC 3526 group 5, the group of the WPS exchange.
const char kGroup5Hex[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF";

// Fixed inputs for both exponentiations, as 192-byte (1536-bit) big-endian numbers. Each prime
// byte comes from two hex digits: byte 8 is digits 16 and 17, "C9", so 0xC9. The exponent's first
// byte is 0xC3, with its top bit set, so it really is 1536 bits long.
struct DhInputs {
    std::vector<uint8_t> prime, peer, priv;
    DhInputs() : prime(192), peer(192), priv(192)
    {
        for (size_t i = 0; i < 192; ++i) {
            prime[i] = uint8_t(std::stoi(std::string(kGroup5Hex + 2 * i, 2), nullptr, 16));
            peer[i] = uint8_t(0x5A ^ (i * 37));
            priv[i] = uint8_t(0xC3 ^ (i * 101));
        }
        peer[0] = 0x7F;  // below the prime
    }
};

// One secret: peer^priv mod p with a 1536-bit exponent, through the exported call.
void BM_DhGroup5_Encrypt(benchmark::State& state) {
    DhInputs in;
    const uint8_t g = 2;
    // Holds pointers into `in` and to `g`, so both must outlive the calls in the loop.
    R_DH_PARAMS params{in.prime.data(), 192, &g, 1};
    uint8_t secret[192];
    for (auto _ : state) {
        if (ZvxDH_Compute(secret, in.peer.data(), in.priv.data(), 192, &params) != ZVX_OK)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(secret);
    }
}

// The same with OpenSSL's constant-time exponentiation; its Montgomery
// context is made once, as Encrypt keeps its own per modulus.
void BM_DhGroup5_OpenSsl(benchmark::State& state) {
    // The base and exponent are converted from bytes inside the loop, since the Encrypt call also
    // starts from byte arrays; the modulus and its Montgomery context are not.
    DhInputs in;
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p = BN_bin2bn(in.prime.data(), 192, nullptr);
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, p, ctx);
    BIGNUM* r = BN_new();
    uint8_t secret[192];
    for (auto _ : state) {
        // With a null target BN_bin2bn allocates a new number, so every pass owns y and x and must
        // free them before the next.
        BIGNUM* y = BN_bin2bn(in.peer.data(), 192, nullptr);
        BIGNUM* x = BN_secure_new();
        BN_bin2bn(in.priv.data(), 192, x);
        BN_set_flags(x, BN_FLG_CONSTTIME);
        // The padded conversion always writes 192 bytes, with leading zeros for a smaller result,
        // so the output has a fixed size like the other side's.
        if (BN_mod_exp_mont_consttime(r, y, x, p, ctx, mont) != 1 || BN_bn2binpad(r, secret, 192) != 192)
            state.SkipWithError("OpenSSL failed");
        BN_clear_free(x);
        BN_free(y);
        benchmark::DoNotOptimize(secret);
    }
    BN_free(r);
    BN_MONT_CTX_free(mont);
    BN_free(p);
    BN_CTX_free(ctx);
}

// The summary looks results up by these function names, so renaming a benchmark means changing the
// strings in PrintSummary too; otherwise its line silently disappears.
BENCHMARK(BM_Pbkdf2Psk_Driver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2Psk_OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ccmp1500_Driver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ccmp1500_OpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StaCcmpTx1500_Driver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StaCcmpRx1500_Driver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DhGroup5_Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DhGroup5_OpenSsl)->Unit(benchmark::kMillisecond);

// The console table, plus each run's time per iteration kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Failed runs and aggregates such as the mean are left out; with repetitions the last one
    // replaces those before it. The adjusted time is in the benchmark's own unit, so dividing by
    // the multiplier gives seconds: 2.5 ms / 1,000 = 0.0025 s.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() /
                                                 benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    // Call it only after the benchmarks have run, since it reads what ReportRuns stored. The
    // station's two directions use Versus because both are set against the same OpenSSL transmit
    // run, whose name does not share their stem.
    void PrintSummary() const {
        std::printf("\nOur time / OpenSSL time, same work, same run:\n");
        Pair("PBKDF2 passphrase to PSK (4,096 iterations)", "BM_Pbkdf2Psk", 1e3, "ms");
        Pair("CCMP protection of a 1,500-byte frame", "BM_Ccmp1500", 1e6, "us");
        Versus("station CCMP transmit, 1,500 bytes (table AES)", "BM_StaCcmpTx1500_Driver", "BM_Ccmp1500_OpenSsl");
        Versus("station CCMP receive, 1,500 bytes (table AES)", "BM_StaCcmpRx1500_Driver", "BM_Ccmp1500_OpenSsl");
        Pair("DH group 5 secret (1536-bit modexp)", "BM_DhGroup5", 1e3, "ms", "Encrypt");
    }

private:
    // `who` names our side: the driver's code or the Encrypt library's.
    void Pair(const char* what, const std::string& stem, double scale, const char* unit,
              const char* who = "Driver") const {
        // The names are put together from the stem: "BM_DhGroup5" with "Encrypt" gives
        // "BM_DhGroup5_Encrypt", set against "BM_DhGroup5_OpenSsl".
        const auto ours = seconds_.find(stem + "_" + who);
        const auto theirs = seconds_.find(stem + "_OpenSsl");
        if (ours == seconds_.end() || theirs == seconds_.end()) return;  // filtered out
        // `scale` turns the stored seconds into the printed unit. The ratio is of times, so above
        // 1 ours is slower: 3 ms against 2 ms prints 1.50.
        std::printf("  %-46s %-7s %10.3f %s   OpenSSL %10.3f %s   ratio %6.2f\n", what, who, ours->second * scale,
                    unit, theirs->second * scale, unit, ours->second / theirs->second);
    }

    // Throughput of one of ours beside OpenSSL's on the same frames.
    void Versus(const char* what, const std::string& ours, const std::string& theirs) const {
        const auto a = seconds_.find(ours);
        const auto b = seconds_.find(theirs);
        if (a == seconds_.end() || b == seconds_.end()) return;
        // 12,000 bits a frame, so 10 us per frame is 1,200 Mbit/s. The ratio is still time over
        // time, so a lower one is better although higher throughput is.
        const double bits = kPayload * 8.0;
        std::printf("  %-46s driver %8.0f Mbit/s   OpenSSL %8.0f Mbit/s   ratio %6.2f\n", what,
                    bits / a->second / 1e6, bits / b->second / 1e6, a->second / b->second);
    }

    // Seconds per iteration by full benchmark name; a name is absent if its benchmark was filtered
    // out or failed.
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so anything left is a mistake and ends the
    // program before a long run starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
