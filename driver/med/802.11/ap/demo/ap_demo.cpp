// Two simulated adapters on one simulated air, both driven by the loaded
// driver: the first with "OpMode" 1 comes up as the access point and its
// firmware model beacons; the second comes up as a station and scans. The
// program prints the access point's configuration, the station's BSS table
// and the capture of the run.
//
//   zv_ap_demo [capture.pcap [SSID [channel [AP_RSNConfig]]]]
//
// Defaults: a capture in the temporary folder, "ZvxNet" on channel 6 with
// WPA2-PSK CCMP (0x8000008).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "apbss.h"
#include "apdot11.h"
#include "bsstext.h"
#include "fwairlink.h"
#include "fwbss.h"
#include "fwdownload.h"
#include "khost.h"
#include "miniport.h"
#include "pcapwriter.h"
#include "rig.h"
#include "stabss.h"
#include "stalayer.h"
#include "stascan.h"
#include "zvxw05.h"

namespace {

using sta::test::BssSecurityText;
using sta::test::RateText;

// Takes one four-bit field of the security setting. A value outside the four listed, 0 included,
// gives a question mark.
const char* Cipher(uint32_t nibble)
{
    switch (nibble) {
    case 1: return "WEP-40";
    case 2: return "WEP-104";
    case 4: return "TKIP";
    case 8: return "CCMP";
    default: return "?";
    }
}

// Bits 24 to 27 hold the WPA2 pairwise cipher, bits 16 to 19 the WPA one and bits 0 to 3 the group
// cipher. 0x8000008 gives "WPA2-PSK CCMP (group CCMP)", and 0x8040004 gives "WPA2-PSK CCMP,
// WPA-PSK TKIP (group TKIP)". With both pairwise fields 0 the answer is "open", whatever the group
// field holds.
std::string ApSecurity(uint32_t rsn)
{
    std::string s;
    if ((rsn >> 24) & 0xF) s += std::string("WPA2-PSK ") + Cipher((rsn >> 24) & 0xF);
    if ((rsn >> 16) & 0xF) s += (s.empty() ? "" : ", ") + std::string("WPA-PSK ") + Cipher((rsn >> 16) & 0xF);
    if (s.empty()) return "open";
    return s + " (group " + Cipher(rsn & 0xF) + ")";
}

// Returns the firmware it changed, so the address can be set inside the argument list of the
// link's constructor and is in place before that constructor runs.
zvsim::Firmware& WithMac(zvsim::AdapterRig& rig, const std::array<uint8_t, 6>& mac)
{
    rig.firmware.mac = mac;
    return rig.firmware;
}

} // namespace

// Brings up the access point first, checks that it beacons, then brings up the station and scans.
// The exit code is 2 for bad arguments, and 1 when an adapter does not come up, the scan does not
// finish or the access point is missing from the station's list.
int main(int argc, char** argv)
{
    const std::string capture =
        argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "zv_ap_demo.pcap").string();
    const std::string ssid = argc > 2 ? argv[2] : "ZvxNet";
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. Text that is not a number
    // gives 0, which the range check below refuses.
    const unsigned long channel = argc > 3 ? std::strtoul(argv[3], nullptr, 0) : 6;
    const unsigned long rsn = argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 0x8000008;
    if (ssid.empty() || ssid.size() > 32 || channel < 1 || channel > 14) {
        std::fprintf(stderr, "usage: %s [capture.pcap [SSID of 1..32 bytes [channel 1..14 [AP_RSNConfig]]]]\n",
                     argv[0]);
        return 2;
    }

    // With virtual time nothing waits on the real clock: the run advances only through the RunFor
    // calls, whose counts are microseconds.
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    zvk::NdisHost::Get().Reset();
    FwSetImage(nullptr, 0);
    static DRIVER_OBJECT driver{"zvxw05"};
    static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
    // Both lengths are in bytes: the first leaves out the two-byte terminator, the second is the
    // whole array. The strings and the driver object are static, so they outlive everything the
    // driver does in this run.
    static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
    Zvxw05DriverEntry(&driver, &registry);
    int status = 0;
    {
        // Declared first in this block and so destroyed last, because the air holds a pointer to
        // it. The block itself ends the lives of the rigs, links and air before the scheduler is
        // reset below.
        zvair::PcapWriter pcap;
        if (!pcap.Open(capture)) {
            std::fprintf(stderr, "cannot write %s\n", capture.c_str());
            return 1;
        }
        zvair::Air air;
        air.SetCapture(&pcap);

        // The access point.
        zvsim::AdapterRig ap("ap0");
        zvair::FirmwareAirLink apLink(WithMac(ap, {{0x02, 0x5A, 0x1B, 0x40, 0x00, 0xAA}}), ap.device, air,
                                      "access point");
        zvair::FirmwareBssLink apBss(ap.firmware, apLink, air);
        air.SetDefaultLink(apLink.Radio().Port(), {-52, -95, 0.0, 0});
        // The settings are written before Initialize, so they are there when the driver comes up
        // and picks its role.
        ap.config.SetDword("OpMode", 1);
        ap.config.SetString("AP_SSID", ssid);
        ap.config.SetDword("AP_Channel", static_cast<uint32_t>(channel));
        ap.config.SetDword("AP_RSNConfig", static_cast<uint32_t>(rsn));
        if (ap.Initialize() != NDIS_STATUS_SUCCESS) {
            std::fprintf(stderr, "the access point adapter did not come up\n");
            return 1;
        }
        // 200 ms of virtual time for the access point to start its BSS; the check that follows
        // also guards the dereference of Params.
        zvk::Scheduler::Get().RunFor(200'000);
        const zvair::FirmwareBss& bss = apBss.Bss();
        if (!bss.Running() || !bss.Params()) {
            std::fprintf(stderr, "the access point does not beacon%s%s\n", bss.Errors().empty() ? "" : ": ",
                         bss.Errors().empty() ? "" : bss.Errors().back().c_str());
            return 1;
        }
        // The security line is printed from the driver's own configuration, not from the command
        // line, while SSID, channel and rates come from the BSS the firmware model runs. The
        // output thus shows what arrived at each end.
        ApContext* apCtx = ApLayerOf(static_cast<MpAdapter*>(ap.block.adapterContext)->links->layer)->ap;
        const zvair::BssParams& p = *bss.Params();
        zvair::Bytes all;
        for (uint8_t r : p.operationalRates) {
            const bool basic = std::find(p.basicRates.begin(), p.basicRates.end(), r) != p.basicRates.end();
            // The top bit marks a basic rate, as in 802.11 rate elements: rate 2 (1 Mbit/s in 500
            // kbit/s units) becomes 0x82 when it is also in the basic list.
            all.push_back(static_cast<uint8_t>(r | (basic ? 0x80 : 0)));
        }
        std::printf("access point up: %s\n", zvair::MacText(apLink.Radio().Address()).c_str());
        std::printf("  SSID      %s%s\n", p.ssid.c_str(), bss.SsidHidden() ? " (hidden)" : "");
        std::printf("  channel   %u (%u MHz)\n", p.channel, zvair::ChannelToMhz(p.channel));
        std::printf("  beacon    every %u TU, DTIM period %u\n", p.beaconPeriodTu, p.dtimPeriod);
        std::printf("  security  %s (AP_RSNConfig 0x%X)\n", ApSecurity(apCtx->configs[0].rsn).c_str(),
                    apCtx->configs[0].rsn);
        std::printf("  rates     %s (Mbit/s, * basic)\n", RateText(all.data(), all.size()).c_str());

        // The station.
        zvsim::AdapterRig station("station0");
        zvair::FirmwareAirLink staLink(station.firmware, station.device, air, "station");
        air.SetDefaultLink(staLink.Radio().Port(), {-48, -95, 0.0, 0});
        if (station.Initialize() != NDIS_STATUS_SUCCESS) {
            std::fprintf(stderr, "the station adapter did not come up\n");
            return 1;
        }
        zvk::Scheduler::Get().RunFor(100'000);
        Dot11Common* layer = static_cast<MpAdapter*>(station.block.adapterContext)->links->layer;
        sta::StaContext* s = StaOf(layer);
        std::printf("\nstation up: %s; scanning\n", zvair::MacText(zvair::Mac{station.firmware.mac}).c_str());
        const uint64_t started = zvk::Scheduler::Get().Now();
        StaRequestScan(layer, nullptr, false);
        // Steps of 10 ms until the scan is idle again, for at most 10 s of virtual time, so a scan
        // that hangs ends in exit code 1 instead of an endless loop. The list is printed either
        // way.
        while (s->scanStep != sta::kScanIdle && zvk::Scheduler::Get().Now() - started < 10'000'000)
            zvk::Scheduler::Get().RunFor(10'000);
        if (s->scanStep != sta::kScanIdle) status = 1;
        std::printf("scan done after %.1f ms of virtual time: %u network(s)\n\n",
                    (zvk::Scheduler::Get().Now() - started) / 1000.0, s->snapshot.count);
        std::printf("%-16s %-17s %4s %6s  %-14s %s\n", "SSID", "BSSID", "Chan", "Signal", "Security",
                    "Rates (Mbit/s, * basic)");
        bool found = false;
        for (uint32_t i = 0; i < s->snapshot.count; ++i) {
            // The record supplies name, address, channel and signal, the entry the rates; both
            // feed the security text. The two arrays are read with the same index, so they have to
            // stay in step.
            const auto& r = s->snapshot.records[i];
            const auto& e = s->entries[i];
            // Built from the stored length, so the SSID needs no terminator; a length of 0 prints
            // as hidden.
            std::string name(reinterpret_cast<const char*>(r.ssid.ssid), r.ssid.length);
            zvair::Mac bssid;
            std::copy(r.macAddress, r.macAddress + 6, bssid.begin());
            // Matched by address rather than by name, so a hidden SSID still counts as found.
            found = found || bssid == apLink.Radio().Address();
            std::printf("%-16s %-17s %4u %4d dBm  %-14s %s\n", name.empty() ? "<hidden>" : name.c_str(),
                        zvair::MacText(bssid).c_str(), sta::ChannelFromFrequency(r.configuration.dsConfig), r.rssi,
                        BssSecurityText(r, e).c_str(), RateText(e.rates, static_cast<size_t>(e.rateCount)).c_str());
        }
        if (!found) {
            std::printf("the access point is not in the station's list\n");
            status = 1;
        }
        std::printf("\n%zu beacons and %zu probe responses from the access point, %zu frames on the air\n",
                    bss.BeaconsSent(), bss.ProbeResponsesSent(), pcap.Count());
        // Both adapters are halted while the links and the air they use still exist.
        station.Halt();
        ap.Halt();
    }
    zvk::Scheduler::Get().Reset();
    FwSetImage(nullptr, 0);
    std::printf("capture: %s\n", capture.c_str());
    return status;
}
