// Two station adapters in ad hoc mode on the simulated air: the first finds
// nobody named "ZvAdhoc" and starts the network (its adapter beacons), the
// second finds it and joins; then each pings the other, under WEP.
// Usage: zv_sta_adhoc_demo [capture]
#include <cstdio>
#include <string>

#include "staadhocworld.h"

using namespace sta::test;
using zvk::Scheduler;

namespace {

std::string Mac(const uint8_t* m)
{
    char b[18];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

std::string Ip(const std::array<uint8_t, 4>& a)
{
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// States other than the five ad hoc ones read "idle".
const char* State(uint16_t s)
{
    switch (s) {
    case sta::kStateAdhocJoining: return "joining";
    case sta::kStateAdhocJoined: return "joined, link up";
    case sta::kStateAdhocStarting: return "starting";
    case sta::kStateAdhocStarted: return "started, alone";
    case sta::kStateAdhocRejoining: return "rejoining";
    default: return "idle";
    }
}

// Sends four echo requests one after another, each with up to a second of virtual time for its
// reply, and returns how many went unanswered: 0 to 4.
int Pings(AdhocStation& from, AdhocStation& to)
{
    int lost = 0;
    for (uint16_t i = 1; i <= 4; ++i) {
        // Read before the ping, since a reply shows only as growth of this count.
        const size_t before = from.EchoReplies();
        const uint64_t sent = Scheduler::Get().Now();
        from.Ping(to, i);
        if (Scheduler::Get().WaitUntil([&] { return from.EchoReplies() > before; }, sent + 1'000'000)) {
            std::printf("  %s: reply from %s: icmp_seq=%u time=%.2f ms (virtual)\n", Ip(from.ip).c_str(),
                        Ip(to.ip).c_str(), i, (Scheduler::Get().Now() - sent) / 1e3);
        } else {
            std::printf("  %s: icmp_seq=%u: no reply\n", Ip(from.ip).c_str(), i);
            ++lost;
        }
    }
    return lost;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string capture = argc > 1 ? argv[1] : "adhoc.pcap";
    StationDriver driver;
    zvair::PcapWriter pcap;
    pcap.Open(capture);
    zvair::Air air;
    air.SetCapture(&pcap);
    int failures = 0;
    {
        // The stations are declared after the air and the writer in an inner block, so they are
        // gone before either of those.
        AdhocStation a(air, 0x11, -40, "adhoc-a"), b(air, 0x22, -45, "adhoc-b");
        // Five bytes are the 40 secret bits of WEP-40. Both stations need the same key, since each
        // must decrypt what the other sends.
        const Bytes key{0x5A, 0x76, 0x41, 0x64, 0x68};
        a.UseWep(key);
        b.UseWep(key);
        // If A fails, B is not brought up at all.
        if (!a.Up() || !b.Up()) {
            std::printf("an adapter did not come up\n");
            return 1;
        }
        std::printf("two adapters in ad hoc mode: A %s (%s), B %s (%s); WEP-40 key 5a:76:41:64:68\n",
                    Mac(a.s->ownAddress).c_str(), Ip(a.ip).c_str(), Mac(b.s->ownAddress).c_str(), Ip(b.ip).c_str());
        a.Connect("ZvAdhoc");
        // B is told to connect only after this wait. Were both to search at once, each could find
        // nobody and start a network of its own.
        Scheduler::Get().WaitUntil([&] { return a.s->connState == sta::kStateAdhocStarted; },
                                   Scheduler::Get().Now() + 10'000'000);
        std::printf("%8.3f s  A: nobody named \"ZvAdhoc\" around; network %s on channel %u: %s, beaconing\n",
                    Scheduler::Get().Now() / 1e6, Mac(a.s->currentBssid).c_str(), a.s->currentChannel,
                    State(a.s->connState));
        b.Connect("ZvAdhoc");
        // Both sides are awaited: A has been running its network alone and gets its link only once
        // it notices B, which may be later than B's own join.
        const bool up = Scheduler::Get().WaitUntil([&] { return a.s->mediaConnected && b.s->mediaConnected; },
                                                   Scheduler::Get().Now() + 10'000'000);
        std::printf("%8.3f s  B: found %s and joined: %s; A heard B's beacon: %s\n", Scheduler::Get().Now() / 1e6,
                    Mac(b.s->currentBssid).c_str(), State(b.s->connState), State(a.s->connState));
        if (!up) return 1;
        // Pinging both ways tests encryption and decryption on each adapter. The losses add up,
        // from 0 to 8, and a single one makes the exit code 1.
        failures += Pings(a, b);
        failures += Pings(b, a);
        std::printf("beacons sent by the adapters: A %zu, B %zu\n", a.link.Radio().BeaconsSent(),
                    b.link.Radio().BeaconsSent());
    }
    std::printf("capture: %s\n", capture.c_str());
    return failures ? 1 : 0;
}
