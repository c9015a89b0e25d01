// Two simulated adapters on one simulated air, both driven by the loaded
// driver: the first with "OpMode" 1 comes up as the access point and its
// firmware model beacons; the second comes up as a station, scans, joins the
// access point by its passphrase (the supplicant of sim/wpa above it) and
// pings the access point's host ten times. The program prints the access
// point's configuration, the station's BSS table, the pings and the capture
// of the run.
//
//   zv_ap_demo [capture.pcap [SSID [channel [AP_RSNConfig [passphrase]]]]]
//
// Defaults: a capture in the temporary folder, "ZvxNet" on channel 6 with
// WPA2-PSK CCMP (0x8000008) and the passphrase "zvx net passphrase".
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
#include "stadataworld.h"
#include "stascan.h"
#include "wep.h"
#include "zvxw05.h"

namespace {

using sta::test::BssSecurityText;
using sta::test::RateText;

// The argument is one four-bit field of the AP_RSNConfig word, already shifted and masked by the
// caller. The cases test for equality, so a field with two bits set, such as 0xC, prints as "?"
// and not as two ciphers.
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

// Reads three fields of the word: bits 24 to 27 for WPA2, bits 16 to 19 for WPA and the low four
// bits for the group cipher. The default 0x8000008 holds 8, 0 and 8 there and gives "WPA2-PSK CCMP
// (group CCMP)".
std::string ApSecurity(uint32_t rsn)
{
    std::string s;
    if ((rsn >> 24) & 0xF) s += std::string("WPA2-PSK ") + Cipher((rsn >> 24) & 0xF);
    // The comma depends on whether s is still empty, so the WPA2 part has to be appended first.
    // 0x08040004 gives "WPA2-PSK CCMP, WPA-PSK TKIP (group TKIP)".
    if ((rsn >> 16) & 0xF) s += (s.empty() ? "" : ", ") + std::string("WPA-PSK ") + Cipher((rsn >> 16) & 0xF);
    // With both pairwise fields zero the group field is not looked at: 0x8 alone still reads
    // "open".
    if (s.empty()) return "open";
    return s + " (group " + Cipher(rsn & 0xF) + ")";
}

// Sets the address and returns the same firmware, so that the call can stand in the argument list
// of the air link's constructor, which then receives a firmware that already has its address.
zvsim::Firmware& WithMac(zvsim::AdapterRig& rig, const std::array<uint8_t, 6>& mac)
{
    rig.firmware.mac = mac;
    return rig.firmware;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string capture =
        argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "zv_ap_demo.pcap").string();
    const std::string ssid = argc > 2 ? argv[2] : "ZvxNet";
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. Text that is not a number
    // yields 0, which the range check below rejects.
    const unsigned long channel = argc > 3 ? std::strtoul(argv[3], nullptr, 0) : 6;
    // Text that is not a number yields 0 here too, but 0 is a valid choice: both pairwise fields
    // are empty, so the station gets no security settings and no supplicant.
    const unsigned long rsn = argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 0x8000008;
    const std::string passphrase = argc > 5 ? argv[5] : "zvx net passphrase";
    // Checked before any global state is touched, so this exit has nothing to undo.
    if (ssid.empty() || ssid.size() > 32 || channel < 1 || channel > 14) {
        std::fprintf(stderr, "usage: %s [capture.pcap [SSID of 1..32 bytes [channel 1..14 [AP_RSNConfig]]]]\n",
                     argv[0]);
        return 2;
    }

    // The scheduler and the NDIS host are single instances for the whole process. They are reset
    // before the driver's entry point runs, because a later reset would drop what the driver had
    // set up with them.
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    zvk::NdisHost::Get().Reset();
    FwSetImage(nullptr, 0);
    static DRIVER_OBJECT driver{"zvxw05"};
    static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
    // The first size is the text's length in bytes without the terminating zero, the second
    // includes it; a char16_t takes two bytes, hence the minus 2.
    static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
    Zvxw05DriverEntry(&driver, &registry);
    // Failures up to the access point and station coming up end the program at once. Later ones
    // are noted here and the run goes on, so that the remaining output and the capture are still
    // produced.
    int status = 0;
    {
        // The writer is declared before the air that points to it, and the air before the adapters
        // and links that use it. Destruction runs in reverse, so none of them outlives what it
        // refers to.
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
        ap.config.SetDword("OpMode", 1);
        ap.config.SetString("AP_SSID", ssid);
        ap.config.SetDword("AP_Channel", static_cast<uint32_t>(channel));
        ap.config.SetDword("AP_RSNConfig", static_cast<uint32_t>(rsn));
        // The access point gets the passphrase as binary, in the form StoredKey makes of it, while
        // the supplicant further down gets the plain text. Both must come from the same string or
        // the handshake fails.
        ap.config.SetBinary("AP_PSKPassword", zvair::StoredKey(passphrase));
        if (ap.Initialize() != NDIS_STATUS_SUCCESS) {
            std::fprintf(stderr, "the access point adapter did not come up\n");
            return 1;
        }
        // Scheduler times are in microseconds of virtual time, so this runs the simulation for 0.2
        // s to let the beacons start.
        zvk::Scheduler::Get().RunFor(200'000);
        const zvair::FirmwareBss& bss = apBss.Bss();
        // Params is tested as well because it is dereferenced below. The last entry of Errors, if
        // there is one, supplies the reason in the message.
        if (!bss.Running() || !bss.Params()) {
            std::fprintf(stderr, "the access point does not beacon%s%s\n", bss.Errors().empty() ? "" : ": ",
                         bss.Errors().empty() ? "" : bss.Errors().back().c_str());
            return 1;
        }
        ApContext* apCtx = ApLayerOf(static_cast<MpAdapter*>(ap.block.adapterContext)->links->layer)->ap;
        const zvair::BssParams& p = *bss.Params();
        zvair::Bytes all;
        for (uint8_t r : p.operationalRates) {
            // A basic rate is marked by its top bit, so one byte carries both the rate and the
            // mark: 0x16 becomes 0x96 when it is also among the basic rates.
            const bool basic = std::find(p.basicRates.begin(), p.basicRates.end(), r) != p.basicRates.end();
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
        // WPA2 counts when its field is exactly 8, WPA when its field is anything but zero. Where
        // both hold, WPA2 wins in the choices that follow: 0x08040004 makes the station join with
        // WPA2 and AES.
        const bool wpa2 = ((rsn >> 24) & 0xF) == 8, wpa = ((rsn >> 16) & 0xF) != 0;
        if (wpa2 || wpa) {
            station.config.SetDword("AuthMode", wpa2 ? sta::kAuthWpa2Psk : sta::kAuthWpaPsk);
            station.config.SetDword("WepStatus", wpa2 ? sta::kStatusAes : sta::kStatusTkip);
            station.config.SetDword("EncryptionType", 1);
        }
        air.SetDefaultLink(staLink.Radio().Port(), {-48, -95, 0.0, 0});
        if (station.Initialize() != NDIS_STATUS_SUCCESS) {
            std::fprintf(stderr, "the station adapter did not come up\n");
            return 1;
        }
        zvk::Scheduler::Get().RunFor(100'000);
        Dot11Common* layer = static_cast<MpAdapter*>(station.block.adapterContext)->links->layer;
        // This points at the layer's live state, so the waits below see its fields change while
        // the scheduler runs. It is last used before the station is halted.
        sta::StaContext* s = StaOf(layer);
        std::printf("\nstation up: %s; scanning\n", zvair::MacText(zvair::Mac{station.firmware.mac}).c_str());
        const uint64_t started = zvk::Scheduler::Get().Now();
        StaRequestScan(layer, nullptr, false);
        // The scan advances while the scheduler runs, so the loop drives it in steps of 10 ms and
        // gives up after 10 s of virtual time. The printed duration can therefore exceed the true
        // one by up to a step.
        while (s->scanStep != sta::kScanIdle && zvk::Scheduler::Get().Now() - started < 10'000'000)
            zvk::Scheduler::Get().RunFor(10'000);
        if (s->scanStep != sta::kScanIdle) status = 1;
        std::printf("scan done after %.1f ms of virtual time: %u network(s)\n\n",
                    (zvk::Scheduler::Get().Now() - started) / 1000.0, s->snapshot.count);
        std::printf("%-16s %-17s %4s %6s  %-14s %s\n", "SSID", "BSSID", "Chan", "Signal", "Security",
                    "Rates (Mbit/s, * basic)");
        bool found = false;
        for (uint32_t i = 0; i < s->snapshot.count; ++i) {
            // Records and entries are parallel arrays: the same index gives the reported record
            // and the driver's own entry with the rates of one network.
            const auto& r = s->snapshot.records[i];
            const auto& e = s->entries[i];
            // The SSID is counted and not zero-terminated, so the length must be passed. A length
            // of 0 is shown as "<hidden>".
            std::string name(reinterpret_cast<const char*>(r.ssid.ssid), r.ssid.length);
            zvair::Mac bssid;
            std::copy(r.macAddress, r.macAddress + 6, bssid.begin());
            found = found || bssid == apLink.Radio().Address();
            std::printf("%-16s %-17s %4u %4d dBm  %-14s %s\n", name.empty() ? "<hidden>" : name.c_str(),
                        zvair::MacText(bssid).c_str(), sta::ChannelFromFrequency(r.configuration.dsConfig), r.rssi,
                        BssSecurityText(r, e).c_str(), RateText(e.rates, static_cast<size_t>(e.rateCount)).c_str());
        }
        if (!found) {
            std::printf("the access point is not in the station's list\n");
            status = 1;
        }
        // The access point's host answers ARP and echo requests for its address.
        sta::test::StationLink apHost(ap);
        const zvair::Mac apMac = apLink.Radio().Address();
        // The reply is sent from inside the receive callback. An empty reply means the frame asks
        // nothing of this host, and nothing is sent. The references it captures stay valid past
        // both halts.
        apHost.onReceive = [&](const std::vector<uint8_t>& frame) {
            zvair::Bytes reply = zvair::HostReply(frame, apMac, sta::test::kHostIp);
            if (!reply.empty()) apHost.Send(reply);
        };

        // The station joins by the SSID and the passphrase.
        sta::test::StationLink link(station);
        std::printf("\nstation joins \"%s\" by its passphrase \"%s\"\n", ssid.c_str(), passphrase.c_str());
        StaRequestConnect(layer, ssid.c_str());
        // The second argument is a point in time and not a duration, hence Now() plus 6 s. The
        // result tells whether the condition came true before then.
        if (!zvk::Scheduler::Get().WaitUntil([&] { return s->mediaConnected; },
                                             zvk::Scheduler::Get().Now() + 6'000'000)) {
            std::printf("the station did not associate\n");
            status = 1;
        } else {
            std::printf("%8.3f s  associated, association id %u; the access point counts %u station(s)\n",
                        zvk::Scheduler::Get().Now() / 1e6, s->aid, apCtx->associatedCount);
            // Starts as true so that an open network, which has no handshake, goes straight on to
            // the pings.
            bool keys = true;
            if (wpa2 || wpa) {
                zvwpa::SupplicantConfig c;
                c.passphrase = passphrase;
                c.ssid.assign(ssid.begin(), ssid.end());
                // The protocol and pairwise cipher repeat the choice made for AuthMode and
                // WepStatus above; the two places have to change together.
                c.rsn = wpa2;
                c.pairwiseTkip = !wpa2;
                std::memcpy(c.own.data(), s->ownAddress, 6);
                c.authenticator = apMac;
                // The 4-way handshake repeats the security element of the association request, and
                // the authenticator compares the two. It is therefore taken from the station after
                // the association.
                c.ownElement = sta::test::AssociationSecurityElement(station);
                link.AttachSupplicant(c);
                // The full second is run even if the handshakes end sooner, so the time printed
                // next is not their duration.
                zvk::Scheduler::Get().RunFor(1'000'000);
                keys = link.Supplicant()->PairwiseDone();
                std::printf("%8.3f s  4-way and group handshakes with the access point's authenticator: %s\n",
                            zvk::Scheduler::Get().Now() / 1e6, keys ? "done" : "FAILED");
            }
            for (uint16_t i = 1; keys && i <= 10; ++i) {
                // A reply is recognised by the count growing, so the count has to be read before
                // the request goes out.
                const size_t before = sta::test::EchoReplies(link.received);
                const uint64_t sent = zvk::Scheduler::Get().Now();
                link.Send(sta::test::Ethernet(apMac, s->ownAddress, 0x0800, sta::test::EchoRequest(i)));
                if (zvk::Scheduler::Get().WaitUntil([&] { return sta::test::EchoReplies(link.received) > before; },
                                                    sent + 1'000'000)) {
                    std::printf("  reply from 192.168.77.1 (the access point's host): icmp_seq=%u time=%.2f ms "
                                "(virtual)\n",
                                i, (zvk::Scheduler::Get().Now() - sent) / 1e3);
                } else {
                    std::printf("  icmp_seq=%u: no reply\n", i);
                    status = 1;
                }
            }
            if (!keys) status = 1;
        }
        std::printf("\n%zu beacons and %zu probe responses from the access point, %zu frames on the air\n",
                    bss.BeaconsSent(), bss.ProbeResponsesSent(), pcap.Count());
        // Both adapters are halted inside the block, while the air and the links they use still
        // exist.
        station.Halt();
        ap.Halt();
    }
    zvk::Scheduler::Get().Reset();
    FwSetImage(nullptr, 0);
    std::printf("capture: %s\n", capture.c_str());
    return status;
}
