// The simulated station adapter joins an open network among scripted access
// points: a utility opens the adapter's control device and prints the user
// events as they arrive (the scan's end, then the connection), NDIS's media
// indications are shown, and the capture holds the whole exchange.
//
//   sta_join_demo [capture.pcap] [ssid]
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

// The scheduler counts simulated microseconds, so the times printed are those of the simulated
// world, not of the host.
double Ms() { return zvk::Scheduler::Get().Now() / 1000.0; }

} // namespace

// The exit status starts as failure and turns to 0 only when the connected event is read, so each
// early return and a timeout report 1.
int main(int argc, char** argv)
{
    const std::string capture =
        argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "zv_sta_join_demo.pcap").string();
    const std::string wanted = argc > 2 ? argv[2] : "Lobby";
    // The driver is declared outside the block below and so outlives the adapter, the air and the
    // capture writer, which are destroyed at the block's end before the closing message.
    sta::test::StationDriver driver;
    int status = 1;
    {
        zvair::PcapWriter pcap;
        if (!pcap.Open(capture)) {
            std::fprintf(stderr, "cannot write %s\n", capture.c_str());
            return 1;
        }
        // The air is given a pointer to the writer, so the writer is declared first and destroyed
        // last.
        zvair::Air air;
        air.SetCapture(&pcap);

        auto script = [](uint8_t n, const char* ssid, uint8_t channel, std::vector<zvair::Element> els,
                         uint16_t cap) {
            ApScript s;
            s.bssid = {{0x02, 0x5A, 0x00, 0x00, 0x00, n}};
            s.ssid = ssid;
            s.channel = channel;
            s.capability = cap;
            s.elements = std::move(els);
            // The offset keeps the first beacons apart: access points 1, 2 and 3 start at 8000,
            // 15000 and 22000 microseconds.
            s.firstBeaconUs = 1000 + 7000u * n;
            s.aid = static_cast<uint16_t>(n);
            return s;
        };
        const zvair::Element g = ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        const zvair::Element gx = ie::ExtRates({0x30, 0x48, 0x60, 0x6C});
        // For Office and Cafe the channel stands both in the script argument and in the Ds
        // element, so the two have to be changed together. Lobby is given no elements here.
        const std::vector<sta::test::HeardAp> peers = {
            {script(1, "Lobby", 1, {}, 0x0401), -48},
            {script(2, "Office", 6,
                    {g, ie::Ds(6), ie::Tim(0, 1, 0, {0}), gx, ie::RsnPsk(), ie::HtCap(), ie::HtOp(6), ie::WmmParam()},
                    0x0411),
             -57},
            {script(3, "Cafe", 11, {g, ie::Ds(11), ie::Tim(0, 1, 0, {0}), gx, ie::WmmParam()}, 0x0421), -66},
        };
        auto aps = sta::test::StartAccessPoints(air, peers);

        sta::test::AirStation adapter(air, -50, "station0");
        zvsim::AdapterRig& rig = adapter.rig;
        Dot11Common* layer = adapter.Up();
        if (!layer) {
            std::fprintf(stderr, "the adapter did not come up\n");
            return 1;
        }
        sta::StaContext* station = StaOf(layer);
        std::printf("station adapter up: %s, %zu access points on the air\n",
                    zvair::MacText(zvair::Mac{rig.firmware.mac}).c_str(), aps.size());
        {
            // The utility is attached before the connect request goes out, so that it is there for
            // the first event. Its scope ends before the adapter is halted.
            sta::test::UtilityClient utility;
            if (!utility.Ready()) {
                std::fprintf(stderr, "the control device did not open\n");
                return 1;
            }
            std::printf("utility attached to \\\\.\\ZvxlUSBM0; connecting to \"%s\"\n", wanted.c_str());
            // The value 2 means the request was taken up, not that the station is connected; the
            // outcome arrives later as a user event.
            if (StaRequestConnect(layer, wanted.c_str()) != 2) {
                std::fprintf(stderr, "the connect request was refused\n");
                return 1;
            }
            size_t statusesSeen = 0;
            // Fifteen simulated seconds. The limit is tested only between waits, so the loop may
            // overrun it by as much as one wait.
            const uint64_t deadline = zvk::Scheduler::Get().Now() + 15'000'000;
            bool done = false;
            while (!done && zvk::Scheduler::Get().Now() < deadline) {
                // The utility sleeps on its event; the world runs meanwhile.
                if (zvu::WaitForSingleObject(utility.Event(), 500) != zvu::WAIT_OBJECT_0) continue;
                // The index is kept across wakeups, so each status is looked at once although the
                // list keeps growing.
                for (; statusesSeen < rig.protocol.statuses.size(); ++statusesSeen) {
                    const NDIS_STATUS st = rig.protocol.statuses[statusesSeen].first;
                    if (st == NDIS_STATUS_MEDIA_CONNECT) std::printf("%9.1f ms  NDIS: media connect\n", Ms());
                    if (st == NDIS_STATUS_MEDIA_DISCONNECT) std::printf("%9.1f ms  NDIS: media disconnect\n", Ms());
                }
                for (uint32_t code : utility.Read()) {
                    std::printf("%9.1f ms  user event %u: %s\n", Ms(), code, EventName(code));
                    if (code == CtlEvtConnected) status = 0;
                    // These three codes settle the attempt, but only the connected one is a
                    // success. Others, such as the scan's end, are printed and the wait goes on.
                    if (code == CtlEvtConnected || code == CtlEvtInfraDisconnected || code == CtlEvtLinkReset)
                        done = true;
                }
            }
            if (status == 0) {
                zvair::Mac bssid;
                std::copy(station->currentBssid, station->currentBssid + 6, bssid.begin());
                // The name is printed by its stored length, so it needs no terminating zero.
                std::printf("\nassociated with %.*s (%s) on channel %u, association id %u\n",
                            static_cast<int>(station->currentSsid.length),
                            reinterpret_cast<const char*>(station->currentSsid.ssid), zvair::MacText(bssid).c_str(),
                            station->currentChannel, station->aid);
                // Stay a moment on the network: the link watchdog sees its beacons.
                zvk::Scheduler::Get().RunFor(1'000'000);
                std::printf("%u beacons of the network since the link came up\n", station->beaconsReceived);
            } else {
                std::printf("\nno connection\n");
            }
        }
        std::printf("%zu frames on the air\n", pcap.Count());
        // The adapter is halted while the access points still exist, and they are released before
        // the air they were started on goes away.
        rig.Halt();
        aps.clear();
    }
    std::printf("capture: %s\n", capture.c_str());
    return status;
}
