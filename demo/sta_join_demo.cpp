// The simulated station adapter driven as Windows drives it, among scripted
// access points: a scan by OID_802_11_BSSID_LIST_SCAN read back with
// OID_802_11_BSSID_LIST, a connection by SSID to a shared-key network whose
// WEP key is set by OID, the statistics after it, and the user's radio
// switch off and on again. A utility on the control device prints the user
// events, NDIS's media indications are shown, and the capture holds it all.
//
//   sta_join_demo [capture.pcap] [ssid]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "pcapwriter.h"
#include "staairstation.h"
#include "stabss.h"
#include "stamlme.h"
#include "stauserevents.h"

namespace {

using zvair::ApScript;
namespace ie = zvair::ie;

// Codes without a case come out as "other", so a new event still shows in the log, with its number
// printed beside it.
const char* EventName(uint32_t code)
{
    switch (code) {
    case CtlEvtInfraDisconnected: return "disconnected (infrastructure)";
    case CtlEvtConnected: return "connected";
    case CtlEvtAdhocConnected: return "connected (ad hoc)";
    case CtlEvtDisconnected: return "disconnected (ad hoc)";
    case CtlEvtLinkReset: return "link reset";
    case CtlEvtScanComplete: return "scan complete";
    default: return "other";
    }
}

// The scheduler's clock is in microseconds, so 1500 prints as 1.5 ms. All times in the log are
// virtual.
double Ms() { return zvk::Scheduler::Get().Now() / 1000.0; }

// Both the scripted access point and the ADD_WEP request take their key from here, so the two
// sides of the shared-key exchange cannot drift apart.
const std::vector<uint8_t> kLobbyKey = {0x4C, 0x6F, 0x62, 0x62, 0x79};

std::vector<uint8_t> U32(uint32_t v)
{
    std::vector<uint8_t> b(4);
    DrvPut32(b.data(), v);
    return b;
}

// Builds the SSID request: a 4-byte length, then a 32-byte field. "Lobby" stores 5, and 27 zero
// bytes follow the name.
std::vector<uint8_t> SsidRequest(const std::string& ssid)
{
    std::vector<uint8_t> b(36, 0);
    DrvPut32(b.data(), static_cast<uint32_t>(ssid.size()));
    std::copy(ssid.begin(), ssid.end(), b.begin() + 4);
    return b;
}

const char* StatusText(NDIS_STATUS s)
{
    switch (s) {
    case NDIS_STATUS_SUCCESS: return "success";
    case NDIS_STATUS_PENDING: return "pending";
    case NDIS_STATUS_FAILURE: return "failure";
    case NDIS_STATUS_BUFFER_TOO_SHORT: return "buffer too short";
    case NDIS_STATUS_NOT_RECOGNIZED: return "not recognized (the radio is off)";
    default: return "other";
    }
}

// NDIS_802_11_BSSID_LIST_EX as the wireless service reads it.
void PrintList(const uint8_t* list, uint32_t size)
{
    // Fewer than four bytes cannot hold the network count, so nothing is printed.
    if (size < 4) return;
    const uint32_t count = DrvGet32(list);
    std::printf("%u networks:\n%-8s %-17s %4s %7s %s\n", count, "SSID", "BSSID", "Chan", "Signal", "Privacy");
    uint32_t at = 4;
    // Two limits end the walk: the count the list claims and the bytes it really has. The fields
    // read below end at byte 76 of a record, inside the 116 bytes checked here.
    for (uint32_t i = 0; i < count && at + 116 <= size; ++i) {
        const uint8_t* r = list + at;
        zvair::Mac bssid;
        std::copy(r + 4, r + 10, bssid.begin());
        // The SSID field carries a length and need not be terminated. The length is capped at the
        // field's 32 bytes and then passed as the print precision, which stops printf from reading
        // further.
        const uint32_t ssidLength = std::min<uint32_t>(DrvGet32(r + 12), 32);
        std::printf("%-8.*s %-17s %4u %3d dBm %s\n", static_cast<int>(ssidLength), reinterpret_cast<const char*>(r + 16),
                    zvair::MacText(bssid).c_str(), sta::ChannelFromFrequency(DrvGet32(r + 72)),
                    static_cast<int32_t>(DrvGet32(r + 52)), DrvGet32(r + 48) ? "on" : "off");
        // Records vary in size, and each one begins with its own length, which leads to the next.
        at += DrvGet32(r);
    }
}

void PrintStatistics(const uint8_t* s)
{
    static const char* const kNames[12] = {"transmitted fragments", "multicast transmitted", "failed", "retries",
                                           "multiple retries", "RTS successes", "RTS failures", "ACK failures",
                                           "duplicates", "received fragments", "multicast received", "FCS errors"};
    // The counters stand 8 bytes apart from offset 8, and the low-address four bytes of each are
    // printed. The last one is at 8 + 8 * 11 = 96, so the caller's buffer needs the 104 bytes it
    // is given.
    for (int i = 0; i < 12; ++i) std::printf("  %-22s %u\n", kNames[i], DrvGet32(s + 8 + 8 * i));
}

} // namespace

// Returns 0 only when the station is associated both after the first join and after the radio has
// been switched back on. An optional second argument replaces the SSID to join, while the key
// stays the same.
int main(int argc, char** argv)
{
    const std::string capture =
        argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "zv_sta_join_demo.pcap").string();
    const std::string wanted = argc > 2 ? argv[2] : "Lobby";
    sta::test::StationDriver driver;
    // Failure is assumed until the first association is seen, so the early exits and a join that
    // does not happen need no code of their own.
    int status = 1;
    {
        // The writer is declared before the air that holds a pointer to it, so it is destroyed
        // after the air.
        zvair::PcapWriter pcap;
        if (!pcap.Open(capture)) {
            std::fprintf(stderr, "cannot write %s\n", capture.c_str());
            return 1;
        }
        zvair::Air air;
        air.SetCapture(&pcap);

        // Derives the per-network values from n: the last byte of the BSSID, the association id
        // and the first beacon time. Network 2 starts at 1000 + 7000 * 2 = 15000 us, so first
        // beacons lie 7 ms apart instead of coinciding.
        auto script = [](uint8_t n, const char* ssid, uint8_t channel, std::vector<zvair::Element> els,
                         uint16_t cap) {
            ApScript s;
            s.bssid = {{0x02, 0x5A, 0x00, 0x00, 0x00, n}};
            s.ssid = ssid;
            s.channel = channel;
            s.capability = cap;
            s.elements = std::move(els);
            s.firstBeaconUs = 1000 + 7000u * n;
            s.aid = static_cast<uint16_t>(n);
            return s;
        };
        ApScript lobby = script(1, "Lobby", 1, {}, 0x0411);
        // This network takes shared-key authentication and not open system, so joining it depends
        // on the key that is set by OID further down.
        lobby.sharedKey = true;
        lobby.openSystem = false;
        lobby.wepKey = kLobbyKey;
        const zvair::Element g = ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        const zvair::Element gx = ie::ExtRates({0x30, 0x48, 0x60, 0x6C});
        // Each peer pairs a script with the signal strength in dBm at which it is heard.
        const std::vector<sta::test::HeardAp> peers = {
            {lobby, -48},
            {script(2, "Office", 6,
                    {g, ie::Ds(6), ie::Tim(0, 1, 0, {0}), gx, ie::RsnPsk(), ie::HtCap(), ie::HtOp(6), ie::WmmParam()},
                    0x0411),
             -57},
            {script(3, "Cafe", 11, {g, ie::Ds(11), ie::Tim(0, 1, 0, {0}), gx, ie::WmmParam()}, 0x0421), -66},
        };
        auto aps = sta::test::StartAccessPoints(air, peers);

        sta::test::AirStation adapter(air, -50, "station0");
        zvsim::AdapterRig& rig = adapter.rig;
        // Up() hands back the driver's layer, or null when the adapter failed to start; the
        // station context below is reached through it.
        Dot11Common* layer = adapter.Up();
        if (!layer) {
            std::fprintf(stderr, "the adapter did not come up\n");
            return 1;
        }
        sta::StaContext* station = StaOf(layer);
        std::printf("station adapter up: %s, %zu access points on the air\n",
                    zvair::MacText(zvair::Mac{rig.firmware.mac}).c_str(), aps.size());
        // These cursors remember how far each of the rig's growing lists has been printed, so
        // repeated calls of showMedia show an entry once.
        size_t statusesSeen = 0, queriesSeen = 0, setsSeen = 0;
        // What NDIS heard from the miniport: media indications and the
        // completions of held requests.
        auto showMedia = [&] {
            // The three lists are walked one after another, so the output is grouped by kind
            // within one call and is not strictly in order of arrival. The time shown is that of
            // printing.
            for (; statusesSeen < rig.protocol.statuses.size(); ++statusesSeen) {
                const NDIS_STATUS st = rig.protocol.statuses[statusesSeen].first;
                if (st == NDIS_STATUS_MEDIA_CONNECT) std::printf("%9.1f ms  NDIS: media connect\n", Ms());
                if (st == NDIS_STATUS_MEDIA_DISCONNECT) std::printf("%9.1f ms  NDIS: media disconnect\n", Ms());
            }
            for (; queriesSeen < rig.protocol.queryCompletes.size(); ++queriesSeen)
                std::printf("%9.1f ms  NDIS: held query completed: %s\n", Ms(),
                            StatusText(rig.protocol.queryCompletes[queriesSeen]));
            for (; setsSeen < rig.protocol.setCompletes.size(); ++setsSeen)
                std::printf("%9.1f ms  NDIS: held set completed: %s\n", Ms(),
                            StatusText(rig.protocol.setCompletes[setsSeen]));
        };
        {
            // The client lives in an inner block and is therefore gone before the adapter is
            // halted at the end.
            sta::test::UtilityClient utility;
            if (!utility.Ready()) {
                std::fprintf(stderr, "the control device did not open\n");
                return 1;
            }
            // The system's wireless service owns the connection; the utility watches.
            utility.Set(OID_PRIV_CONNECTION_OWNER, U32(1));
            std::printf("utility attached to \\\\.\\ZvxlUSBM0\n");
            // Runs the simulation for the given virtual microseconds while reporting what happens.
            // It waits on the utility's event in short turns and leaves once the scheduler's clock
            // has reached the limit.
            auto events = [&](uint64_t forUs) {
                const uint64_t until = zvk::Scheduler::Get().Now() + forUs;
                while (zvk::Scheduler::Get().Now() < until) {
                    const bool signalled = zvu::WaitForSingleObject(utility.Event(), 10) == zvu::WAIT_OBJECT_0;
                    // NDIS indications are printed before the user events of the same turn. The
                    // call after the loop picks up what was added since the last turn's check.
                    showMedia();
                    if (signalled)
                        for (uint32_t code : utility.Read())
                            std::printf("%9.1f ms  user event %u: %s\n", Ms(), code, EventName(code));
                }
                showMedia();
            };

            // 1. The scan as the wireless service asks for it, and the list it reads.
            std::printf("\n-- OID_802_11_BSSID_LIST_SCAN, then OID_802_11_BSSID_LIST --\n");
            std::printf("%9.1f ms  set BSSID_LIST_SCAN: %s\n", Ms(), StatusText(rig.Set(OID_802_11_BSSID_LIST_SCAN, {}).status));
            // The buffer must outlive the query: a held request is completed later, while events()
            // runs, and the list is printed only after that.
            std::vector<uint8_t> list(64 * 1024);
            const auto& held = rig.Query(OID_802_11_BSSID_LIST, list);
            std::printf("%9.1f ms  query BSSID_LIST: %s\n", Ms(), StatusText(held.status));
            // Three virtual seconds leave time for the scan and the held query. The byte count is
            // read afterwards, since a pending query has no final size yet.
            events(3'000'000);
            PrintList(list.data(), held.bytes);

            // 2. A connection by SSID with its WEP key set by OID.
            std::printf("\n-- connecting to \"%s\": shared key, WEP key 1 by OID_802_11_ADD_WEP --\n", wanted.c_str());
            // In the NDIS enumerations these values mean infrastructure mode, shared-key
            // authentication and WEP enabled. Note that 0 turns WEP on here; it does not mean "no
            // encryption".
            rig.Set(OID_802_11_INFRASTRUCTURE_MODE, U32(1));
            rig.Set(OID_802_11_AUTHENTICATION_MODE, U32(1));
            rig.Set(OID_802_11_ENCRYPTION_STATUS, U32(0));
            // The request is a 12-byte header (total length, key index, key length) followed by
            // the key. With the five-byte key the total is 12 + 5 = 17.
            std::vector<uint8_t> wep(12 + kLobbyKey.size());
            DrvPut32(wep.data(), static_cast<uint32_t>(wep.size()));
            // The top bit marks the key as the one used for transmitting, and the low bits give
            // index 0, which the heading above counts as key 1.
            DrvPut32(wep.data() + 4, 0x80000000);
            DrvPut32(wep.data() + 8, static_cast<uint32_t>(kLobbyKey.size()));
            std::copy(kLobbyKey.begin(), kLobbyKey.end(), wep.begin() + 12);
            std::printf("%9.1f ms  set ADD_WEP: %s\n", Ms(), StatusText(rig.Set(OID_802_11_ADD_WEP, wep).status));
            // The SSID goes last because setting it asks for the connection; mode, authentication
            // and key have to be in place by then.
            std::printf("%9.1f ms  set SSID: %s\n", Ms(), StatusText(rig.Set(OID_802_11_SSID, SsidRequest(wanted)).status));
            events(3'000'000);
            // The outcome is judged by the station's state and not by the status of the SSID
            // request, which tells only how the request was taken.
            if (station->connState == sta::kStateAssociated) {
                status = 0;
                zvair::Mac bssid;
                std::copy(station->currentBssid, station->currentBssid + 6, bssid.begin());
                // The current SSID is stored with a length, so it too is printed with an explicit
                // precision.
                std::printf("associated with %.*s (%s) on channel %u, association id %u; the device keeps WEP key %d\n",
                            static_cast<int>(station->currentSsid.length),
                            reinterpret_cast<const char*>(station->currentSsid.ssid), zvair::MacText(bssid).c_str(),
                            station->currentChannel, station->aid, rig.firmware.keys.defaultWep);
            } else {
                std::printf("no connection\n");
            }

            // 3. The statistics after the join.
            std::printf("\n-- OID_802_11_STATISTICS --\n");
            std::vector<uint8_t> stats(104);
            const auto& sq = rig.Query(OID_802_11_STATISTICS, stats);
            std::printf("%9.1f ms  query STATISTICS: %s\n", Ms(), StatusText(sq.status));
            // As with the list, the query may be held, so the simulation runs for 50 ms before the
            // buffer is read.
            events(50'000);
            PrintStatistics(stats.data());
            std::vector<uint8_t> beacons(8);
            rig.Query(OID_PRIV_BEACON_COUNTERS, beacons);
            std::printf("beacons received %u, link ticks %u\n", DrvGet32(beacons.data()), DrvGet32(beacons.data() + 4));

            // 4. The user switches the radio off, and on again.
            std::printf("\n-- OID_PRIV_RADIO_OFF, then OID_PRIV_RADIO_ON --\n");
            std::printf("%9.1f ms  set RADIO_OFF: %s\n", Ms(), StatusText(utility.Set(OID_PRIV_RADIO_OFF, U32(0))));
            events(500'000);
            // Starting from 1 means that a printed 0 can come only from the query's answer, not
            // from the variable's initial value.
            uint32_t on = 1;
            utility.QueryDword(OID_PRIV_RADIO_ON, &on);
            std::printf("radio on: %u; the firmware's radio is %s\n", on, rig.firmware.radioOn ? "on" : "off");
            // The request is repeated while the radio is off to show the status the driver gives
            // in that state.
            std::printf("%9.1f ms  set SSID with the radio off: %s\n", Ms(),
                        StatusText(rig.Set(OID_802_11_SSID, SsidRequest(wanted)).status));
            std::printf("%9.1f ms  set RADIO_ON: %s\n", Ms(), StatusText(utility.Set(OID_PRIV_RADIO_ON, U32(1))));
            events(500'000);
            utility.QueryDword(OID_PRIV_RADIO_ON, &on);
            std::printf("radio on: %u; the firmware's radio is %s\n", on, rig.firmware.radioOn ? "on" : "off");
            // The SSID is set again after the radio returns, and the run then waits as long as for
            // the first join.
            std::printf("%9.1f ms  set SSID: %s\n", Ms(), StatusText(rig.Set(OID_802_11_SSID, SsidRequest(wanted)).status));
            events(3'000'000);
            // Only a failure is recorded here. If the first join failed, a good second one still
            // leaves the exit status at 1.
            if (station->connState != sta::kStateAssociated) status = 1;
            std::printf("%s\n", station->connState == sta::kStateAssociated ? "connected again" : "no connection");
        }
        std::printf("%zu frames on the air\n", pcap.Count());
        // The station is halted while the access points still exist, and these are removed only
        // afterwards. The frame count above therefore leaves out whatever the halt itself may
        // send.
        rig.Halt();
        aps.clear();
    }
    // The path is printed after the block has closed, when the capture writer has already been
    // destroyed.
    std::printf("capture: %s\n", capture.c_str());
    return status;
}
