// The simulated station adapter (miniport, station role, USB device and
// firmware model with its radio) comes up among scripted access points on
// the simulated air, scans, prints the BSS table it built and writes the
// capture of the run.
//
//   sta_scan_demo [capture.pcap]
#include <cstdio>
#include <filesystem>
#include <string>

#include "pcapwriter.h"
#include "staairstation.h"
#include "bsstext.h"
#include "stabss.h"
#include "oid.h"
#include "stascan.h"

namespace {

using sta::test::BssSecurityText;
using sta::test::RateText;

using zvair::ApScript;
namespace ie = zvair::ie;

} // namespace

// Returns 1 when the capture cannot be opened, the adapter does not come up or the scan is still
// running at the time limit. A finished scan that found no networks still returns 0.
int main(int argc, char** argv)
{
    const std::string capture =
        argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "zv_sta_scan_demo.pcap").string();
    sta::test::StationDriver driver;
    int status = 0;
    {
        // The writer is declared before the air that points to it and so outlives it.
        zvair::PcapWriter pcap;
        if (!pcap.Open(capture)) {
            std::fprintf(stderr, "cannot write %s\n", capture.c_str());
            return 1;
        }
        zvair::Air air;
        air.SetCapture(&pcap);

        std::vector<sta::test::HeardAp> peers;
        // Queues one access point with the signal at which it is heard. The number n gives the
        // last BSSID byte and staggers the first beacon: network 5 starts at 1000 + 7000 * 5 =
        // 36000 us.
        auto add = [&](uint8_t n, const char* ssid, uint8_t channel, int8_t signal, std::vector<zvair::Element> els,
                       bool hidden = false, uint16_t cap = 0x0411) {
            ApScript s;
            s.bssid = {{0x02, 0x5A, 0x00, 0x00, 0x00, n}};
            s.ssid = ssid;
            s.channel = channel;
            s.hidden = hidden;
            s.capability = cap;
            s.elements = std::move(els);
            s.firstBeaconUs = 1000 + 7000u * n;
            peers.push_back({s, signal});
        };
        const zvair::Element g = ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        const zvair::Element gx = ie::ExtRates({0x30, 0x48, 0x60, 0x6C});
        const zvair::Element a = ie::Rates({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
        // No elements are listed for this network, and its capability differs from the default
        // that the other four share.
        add(1, "Lobby", 1, -48, {}, false, 0x0401);
        add(2, "Office", 6, -57,
            {g, ie::Ds(6), ie::Tim(0, 1, 0, {0}), ie::Country("US ", {{{1, 11, 30}}}), ie::Erp(0), gx, ie::RsnPsk(),
             ie::HtCap(), ie::HtOp(6), ie::WmmParam(), ie::Wps()});
        add(3, "Legacy", 11, -74, {ie::Rates({0x82, 0x84, 0x8B, 0x96}), ie::Ds(11), ie::Tim(0, 1, 0, {0}), ie::WpaPsk()});
        add(4, "Lab-5G", 36, -62,
            {a, ie::Ds(36), ie::Tim(0, 1, 0, {0}), ie::RsnPsk(true, true), ie::HtCap(), ie::HtOp(36), ie::WmmParam()});
        // The trailing true hides the SSID. The name is still given to the script, but the table
        // may have to show a placeholder for it.
        add(5, "Hidden", 149, -66, {a, ie::Ds(149), ie::Tim(0, 1, 0, {0}), ie::RsnPsk()}, true);

        auto aps = sta::test::StartAccessPoints(air, peers);

        sta::test::AirStation adapter(air, -50, "station0");
        zvsim::AdapterRig& rig = adapter.rig;
        // The model's capability word is set before Up(), so that it is in place when the driver
        // starts and can read it. The 5 GHz networks below are of use only with those channels
        // enabled.
        rig.firmware.capabilities = 0x20000005; // 2.4 GHz and 5 GHz channels 36..165
        Dot11Common* layer = adapter.Up();
        if (!layer) {
            std::fprintf(stderr, "the adapter did not come up\n");
            return 1;
        }
        sta::StaContext* station = StaOf(layer);
        std::printf("station adapter up: %s, firmware %08X, region 0x%02X, %zu access points on the air\n",
                    zvair::MacText(zvair::Mac{rig.firmware.mac}).c_str(), rig.firmware.fwVersion,
                    station->plan.regionCode, aps.size());
        // The start time is taken before the request, so time spent inside the set call counts
        // towards the scan.
        const uint64_t started = zvk::Scheduler::Get().Now();
        // The wireless service's scan request.
        rig.Set(OID_802_11_BSSID_LIST_SCAN, {});
        // The simulation advances in steps of 10 ms until the scan is idle or ten virtual seconds
        // have passed. The measured time is therefore rounded up to a whole step.
        while (station->scanStep != sta::kScanIdle && zvk::Scheduler::Get().Now() - started < 10'000'000)
            zvk::Scheduler::Get().RunFor(10'000);
        const uint64_t took = zvk::Scheduler::Get().Now() - started;

        const sta::StaContext& ctx = *station;
        // A scan that ran into the time limit is reported as a failure, but the table collected so
        // far is still printed.
        if (ctx.scanStep != sta::kScanIdle) status = 1;
        std::printf("scan done after %.1f ms of virtual time: %u networks\n\n", took / 1000.0, ctx.snapshot.count);
        std::printf("%-10s %-17s %4s %6s  %-18s %-3s %s\n", "SSID", "BSSID", "Chan", "Signal", "Security", "HT",
                    "Rates (Mbit/s, * basic)");
        for (uint32_t i = 0; i < ctx.snapshot.count; ++i) {
            // The same index is used for both arrays: record i supplies the name, address, channel
            // and signal, and entry i supplies the HT flag and rates. The two must keep the same
            // order.
            const auto& r = ctx.snapshot.records[i];
            const auto& e = ctx.entries[i];
            // The string is built from the stored length because the SSID field need not be
            // terminated; a length of zero gets the placeholder below.
            std::string ssid(reinterpret_cast<const char*>(r.ssid.ssid), r.ssid.length);
            if (ssid.empty()) ssid = "<hidden>";
            zvair::Mac bssid;
            std::copy(r.macAddress, r.macAddress + 6, bssid.begin());
            std::printf("%-10s %-17s %4u %4d dBm  %-18s %-3s %s\n", ssid.c_str(), zvair::MacText(bssid).c_str(),
                        sta::ChannelFromFrequency(r.configuration.dsConfig), r.rssi, BssSecurityText(r, e).c_str(),
                        e.htKind ? "yes" : "no", RateText(e.rates, static_cast<size_t>(e.rateCount)).c_str());
        }
        std::printf("\n%zu frames on the air\n", pcap.Count());
        // The station goes down first, while its access points are still there, and they are
        // released after it.
        rig.Halt();
        aps.clear();
    }
    std::printf("capture: %s\n", capture.c_str());
    return status;
}
