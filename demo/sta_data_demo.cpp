// The station joins the WPA2-PSK network "ZvxLab" by its passphrase: the
// supplicant above the driver runs the 4-way handshake through the send
// path and sets the keys by OID, then ten echo requests go to the host
// behind the access point under CCMP. Usage: zv_sta_data_demo [capture]
#include <cstdio>
#include <string>

#include "stadataworld.h"

using namespace sta::test;

namespace {

// Eighteen bytes hold six two-digit pairs, five colons and the terminator, so the text fits
// exactly.
std::string Mac(const uint8_t* m)
{
    char b[18];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string capture = argc > 1 ? argv[1] : "wpa2-data.pcap";
    StationDriver driver;
    int failures = 0;
    {
        // The world lives in its own block inside the driver's lifetime, so it is destroyed before
        // the StationDriver declared above it.
        DataWorld w(capture, kPassphrase, 1);
        std::printf("network \"ZvxLab\" (WPA2-PSK, CCMP) on channel 6; passphrase \"%s\"\n", kPassphrase);
        std::printf("frame protection by the driver (\"EncryptionType\" 1)\n");
        if (!w.Join()) {
            std::printf("the station did not join\n");
            return 1;
        }
        std::printf("%8.3f s  media connect: associated with %s as %s\n", Scheduler::Get().Now() / 1e6,
                    Mac(w.s->currentBssid).c_str(), Mac(w.s->ownAddress).c_str());
        // The supplicant starts only after Join() has succeeded. The scheduler counts virtual
        // microseconds, so the handshake gets 300 ms of simulated time before PairwiseDone() is
        // asked.
        w.StartSupplicant();
        Scheduler::Get().RunFor(300'000);
        zvwpa::Supplicant* sup = w.link->Supplicant();
        if (!sup->PairwiseDone()) {
            std::printf("the 4-way handshake did not complete: %s\n", sup->LastRefusal().c_str());
            return 1;
        }
        // The size test comes first so that the two indexed results are read only when exactly two
        // keys were set; one missing key therefore prints REFUSED as well.
        std::printf("%8.3f s  4-way handshake done; ADD_KEY pairwise and group: %s\n", Scheduler::Get().Now() / 1e6,
                    w.link->keyResults.size() == 2 && w.link->keyResults[0] == NDIS_STATUS_SUCCESS &&
                            w.link->keyResults[1] == NDIS_STATUS_SUCCESS
                        ? "accepted"
                        : "REFUSED");
        for (uint16_t i = 1; i <= 10; ++i) {
            // The reply count is taken before the send, so replies to earlier requests cannot
            // satisfy the wait below. That wait ends at the first new reply or one virtual second
            // after the send.
            const size_t before = EchoReplies(w.link->received);
            const uint64_t sent = Scheduler::Get().Now();
            w.link->Send(Ethernet(kHostMac, w.s->ownAddress, 0x0800, EchoRequest(i)));
            const bool answered = Scheduler::Get().WaitUntil([&] { return EchoReplies(w.link->received) > before; },
                                                             sent + 1'000'000);
            if (answered)
                std::printf("  reply from 192.168.77.1: icmp_seq=%u time=%.2f ms (virtual)\n", i,
                            (Scheduler::Get().Now() - sent) / 1e3);
            else {
                std::printf("  icmp_seq=%u: no reply\n", i);
                // A lost reply does not stop the run: the remaining requests still go out, and any
                // failure makes the exit status 1.
                ++failures;
            }
            Scheduler::Get().RunFor(10'000);
        }
        const StaDataPath& d = *StaDataOf(w.layer);
        std::printf("frames sent %u, delivered %u; dropped: replays %u, MIC %u, no key %u, short %u\n", d.tx.sent,
                    d.rx.delivered, d.rx.replays, d.rx.micFailures, d.rx.noKey, d.rx.shortFrames);
        // The counters above are read before the halt. The further 10 ms run while the world still
        // exists, so work left by the halt can finish.
        w.station->rig.Halt();
        Scheduler::Get().RunFor(10'000);
    }
    std::printf("capture: %s (tshark -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"%s:ZvxLab\"')\n",
                capture.c_str(), kPassphrase);
    return failures ? 1 : 0;
}
