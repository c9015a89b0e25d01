// The whole station adapter on the simulated air: the miniport with the
// station role, the USB device and its firmware model with a radio, among
// scripted access points.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <map>
#include <memory>

#include "fwairlink.h"
#include "fwdownload.h"
#include "khost.h"
#include "miniport.h"
#include "pcapwriter.h"
#include "rig.h"
#include "scriptedap.h"
#include "stabss.h"
#include "stalayer.h"
#include "stascan.h"

namespace {

using zvk::Scheduler;
namespace ie = zvair::ie;

Dot11Common* NoAccessPoint(DrvStatus* status, MpLinks*)
{
    *status = DRV_FAILURE;
    return nullptr;
}

struct StationWorld {
    StationWorld()
    {
        Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        zvk::NdisHost::Get().Reset();
        zvk::PoolResetCounters();
        zvk::SetUsbdVersion(0x600, 0x200);
        FwSetImage(nullptr, 0);
        WlanLayerSetConstructors(StaCreate, NoAccessPoint);
        static DRIVER_OBJECT driver{"zvxw05"};
        static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
        static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
        DriverEntry(&driver, &registry);
    }
    ~StationWorld()
    {
        Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        FwSetImage(nullptr, 0);
    }
};

std::string Ssid(const sta::NdisWlanBssid& r) { return std::string(reinterpret_cast<const char*>(r.ssid.ssid), r.ssid.length); }

std::string Shell(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
    return out;
}

TEST(StationOnTheAir, TheAdapterScansAndListsEveryNetworkAroundIt)
{
    StationWorld world;
    const auto dir = std::filesystem::temp_directory_path() / ("zv_sta_tests." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string capture = (dir / "station.pcap").string();
    {
        zvair::PcapWriter pcap;
        ASSERT_TRUE(pcap.Open(capture));
        zvair::Air air;
        air.SetCapture(&pcap);

        std::vector<std::unique_ptr<zvair::ScriptedAp>> aps;
        auto add = [&](uint8_t n, const char* ssid, uint8_t channel, int8_t signal, std::vector<zvair::Element> els,
                       bool hidden = false) {
            zvair::ApScript s;
            s.bssid = {{0x02, 0x5A, 0, 0, 0, n}};
            s.ssid = ssid;
            s.channel = channel;
            s.hidden = hidden;
            s.elements = std::move(els);
            s.capability = els.empty() ? 0x0401 : 0x0411;
            aps.push_back(std::make_unique<zvair::ScriptedAp>(air, s, ssid));
            air.SetDefaultLink(aps.back()->Port(), {signal, -95, 0.0, 0});
            aps.back()->Start();
        };
        add(1, "open-1", 1, -40, {});
        add(2, "wpa2-6", 6, -58,
            {ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), ie::Ds(6), ie::Tim(0, 1, 0, {0}),
             ie::RsnPsk(), ie::HtCap(), ie::HtOp(6), ie::WmmParam()});
        add(3, "a-36", 36, -63,
            {ie::Rates({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}), ie::Ds(36), ie::Tim(0, 1, 0, {0}),
             ie::RsnPsk()});
        add(4, "hidden-11", 11, -70, {}, true);

        zvsim::AdapterRig rig;
        rig.firmware.capabilities = 0x20000005;
        zvair::FirmwareAirLink link(rig.firmware, rig.device, air, "station");
        air.SetDefaultLink(link.Radio().Port(), {-45, -95, 0.0, 0});
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(100'000);
        Dot11Common* layer = static_cast<MpAdapter*>(rig.block.adapterContext)->links->layer;
        sta::StaContext* s = StaOf(layer);
        ASSERT_NE(s, nullptr);

        ASSERT_EQ(StaRequestScan(layer, nullptr, false), 2u);
        Scheduler::Get().RunFor(4'000'000);
        ASSERT_EQ(s->scanStep, sta::kScanIdle);
        EXPECT_EQ(link.Radio().Channel(), 1) << "back where it started";

        std::map<std::string, const sta::NdisWlanBssid*> found;
        for (uint32_t i = 0; i < s->snapshot.count; ++i) found[Ssid(s->snapshot.records[i])] = &s->snapshot.records[i];
        ASSERT_EQ(found.size(), 4u);
        EXPECT_EQ(found["open-1"]->rssi, -40);
        EXPECT_EQ(found["wpa2-6"]->rssi, -58);
        EXPECT_EQ(found["a-36"]->rssi, -63);
        EXPECT_EQ(sta::ChannelFromFrequency(found["a-36"]->configuration.dsConfig), 36);
        EXPECT_EQ(found[""]->privacy, 0u) << "the hidden network, by its beacons";
        const sta::BssEntry& wpa2 = s->entries[static_cast<size_t>(found["wpa2-6"] - s->snapshot.records)];
        EXPECT_EQ(wpa2.keyManagement, sta::kAuthWpa2Psk);
        EXPECT_EQ(wpa2.htKind, 1);

        rig.Halt();
        aps.clear();
    }
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    const std::string bad =
        Shell("tshark -n -r '" + capture + "' -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null");
    EXPECT_EQ(bad, "") << bad;
    const std::string probes = Shell("tshark -n -r '" + capture +
                                     "' -Y 'wlan.fc.type_subtype == 4' -T fields -e wlan.sa -e wlan.supported_rates "
                                     "2>/dev/null | sort | uniq -c");
    EXPECT_NE(probes.find("44 02:1b:5a:40:00:01\t0x82,0x84,0x8b,0x96\n"), std::string::npos) << probes;
    EXPECT_NE(probes.find("32 02:1b:5a:40:00:01\t0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c\n"), std::string::npos)
        << probes;
}

} // namespace
