// The capture of the air, read back as a file and, where tshark is installed,
// dissected by it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <memory>

#include "airtest_util.h"
#include "scriptedap.h"

namespace zvair {
namespace {

using test::ProbeRequest;
using test::RecordingPort;

// Builds a pcap of a small simulated world and checks it twice, once by parsing the bytes directly
// and once through tshark. WriteSampleCapture runs the process-wide scheduler in simulated time
// and closes the file before returning its path, so both tests read a finished capture. The two
// tests pass different file names and the directory carries the process id, which keeps parallel
// runs from overwriting each other. The tshark test skips itself when the tool is absent.
std::string TempPath(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / ("zv_air_tests." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Appends standard output until fread returns 0, and the unique_ptr closes the pipe with pclose on
// return. The exit status is dropped and a failed popen gives an empty string, so a caller that
// expects empty output needs separate proof that the command worked.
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

bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// A short world: two access points and a station that probes on both channels.
std::string WriteSampleCapture(const std::string& name)
{
    zvk::Scheduler::Get().Reset();
    std::string path = TempPath(name);
    // Declared before the air, which is handed a pointer to it, so it is destroyed after the air.
    PcapWriter pcap;
    EXPECT_TRUE(pcap.Open(path));
    Air air;
    air.SetCapture(&pcap);
    RecordingPort sta;
    auto ps = air.Attach(&sta, "sta", 1);
    air.SetDefaultLink(ps, {-40, -95, 0, 0});
    ApScript a;
    a.ssid = "cap-open";
    a.channel = 1;
    ApScript b;
    b.ssid = "cap-secure";
    b.channel = 36;
    b.bssid[5] = 2;
    // In a rates element the low seven bits count units of 500 kb/s and the top bit marks a basic
    // rate: 0x8C is 12 units, a basic 6 Mb/s, while 0x12 is 18 units, an optional 9 Mb/s.
    b.elements = {ie::Rates({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}), ie::Ds(36), ie::Tim(0, 1, 0, {0}),
                  ie::Country("US ", {{{36, 4, 17}}}), ie::RsnPsk(), ie::WpaPsk(), ie::HtCap(), ie::HtOp(36),
                  ie::WmmParam(), ie::Wps(), ie::Vendor({0x00, 0x0C, 0x43, 0x03, 0x00, 0x00, 0x00})};
    ScriptedAp apa(air, a, "a"), apb(air, b, "b");
    apa.Start();
    apb.Start();
    zvk::Scheduler::Get().RunFor(250'000);
    air.Transmit(ps, ProbeRequest({{2, 9, 9, 9, 9, 9}}, ""));
    zvk::Scheduler::Get().RunFor(10'000);
    air.SetChannel(ps, 36);
    // The shared ProbeRequest helper writes rates from 1 Mb/s up, which do not exist at 5 GHz, so
    // this probe is assembled by hand with the rates of the second access point.
    Bytes probe5 = MgmtHeader(kProbeReq, kBroadcast, {{2, 9, 9, 9, 9, 9}}, kBroadcast, 1);
    Bytes ies = SerializeElements({ie::Ssid("cap-secure"), ie::Rates({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C})});
    probe5.insert(probe5.end(), ies.begin(), ies.end());
    air.Transmit(ps, probe5);
    zvk::Scheduler::Get().RunFor(250'000);
    pcap.Close();
    return path;
}

TEST(Capture, FileHasThePcapHeaderAndOneRadiotapRecordPerFrame)
{
    std::string path = WriteSampleCapture("format.pcap");
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 24u);
    // Reads little-endian. The top byte is widened to unsigned before the shift, since a value of
    // 0x80 or more shifted by 24 would not fit a signed int.
    auto u32 = [&](size_t o) { return uint32_t(file[o]) | file[o + 1] << 8 | file[o + 2] << 16 | uint32_t(file[o + 3]) << 24; };
    EXPECT_EQ(u32(0), 0xA1B2C3D4u);
    EXPECT_EQ(u32(20), 127u);
    size_t off = 24, records = 0;
    uint64_t lastUs = 0;
    while (off + 16 <= file.size()) {
        uint64_t us = uint64_t(u32(off)) * 1'000'000 + u32(off + 4);
        EXPECT_GE(us, lastUs) << "time stamps run forward";
        lastUs = us;
        uint32_t len = u32(off + 8);
        // Must stop the test rather than just record a failure, because the code below indexes the
        // record by this length.
        ASSERT_LE(off + 16 + len, file.size());
        const uint8_t* rt = &file[off + 16];
        EXPECT_EQ(rt[0], 0);
        // The radiotap header states its own length, 16 here, so the 802.11 frame starts 16 + 16 =
        // 32 bytes after the record's start.
        EXPECT_EQ(rt[2] | rt[3] << 8, 16);
        // 2412 MHz is channel 1 and 5180 MHz is channel 36, the two channels the sample world
        // uses.
        uint16_t mhz = static_cast<uint16_t>(rt[10] | rt[11] << 8);
        EXPECT_TRUE(mhz == 2412 || mhz == 5180) << mhz;
        Bytes frame(file.begin() + static_cast<long>(off + 32), file.begin() + static_cast<long>(off + 16 + len));
        EXPECT_TRUE(FcsValid(frame));
        off += 16 + len;
        ++records;
    }
    // The loop also ends on a leftover shorter than a record header, so this equality is what
    // rules out trailing bytes.
    EXPECT_EQ(off, file.size());
    EXPECT_GE(records, 8u);
}

TEST(Capture, TsharkDissectsEveryFrameCleanlyAndShowsTheProbeRequests)
{
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the capture check needs it";
    std::string path = WriteSampleCapture("tshark.pcap");
    std::string all = Shell("tshark -n -r '" + path + "' 2>/dev/null | wc -l");
    // Shows that tshark could read the file, without which the empty output expected below would
    // prove nothing.
    EXPECT_GE(std::stoi(all), 8);
    const std::string badFilter = " -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null";
    std::string bad = Shell("tshark -n -r '" + path + "'" + badFilter);
    EXPECT_EQ(bad, "") << bad;

    // The filter does catch a frame whose element runs past its end.
    std::string control = TempPath("malformed.pcap");
    {
        PcapWriter w;
        ASSERT_TRUE(w.Open(control));
        Bytes f = MgmtHeader(kBeacon, kBroadcast, {{2, 2, 2, 2, 2, 2}}, {{2, 2, 2, 2, 2, 2}});
        // Twelve bytes of fixed beacon fields, a well-formed SSID element "abc", then a rates
        // element that claims 20 bytes but has one.
        f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 1, 4, 0, 3, 'a', 'b', 'c', 1, 20, 0x82});
        AppendFcs(f);
        w.Write(0, f, RadiotapInfo{});
    }
    EXPECT_NE(Shell("tshark -n -r '" + control + "'" + badFilter).find("Malformed"), std::string::npos);
    std::string probes = Shell("tshark -n -r '" + path +
                             "' -Y 'wlan.fc.type_subtype == 4' -T fields -e radiotap.channel.freq -e wlan.ssid "
                             "-e wlan.supported_rates 2>/dev/null");
    // tshark prints an SSID field as hex and a wildcard SSID as missing.
    EXPECT_NE(probes.find("2412\t<MISSING>\t0x82,0x84,0x8b,0x96\n"), std::string::npos) << probes;
    EXPECT_NE(probes.find("5180\t6361702d736563757265\t0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c\n"), std::string::npos)
        << probes;
    std::string beacons = Shell("tshark -n -r '" + path +
                              "' -Y 'wlan.fc.type_subtype == 8 && wlan.ssid == \"cap-secure\"' -T fields "
                              "-e radiotap.dbm_antsignal -e wlan.rsn.version -e wlan.country_info.code 2>/dev/null");
    EXPECT_NE(beacons.find("-50\t1\tUS"), std::string::npos) << beacons;
}

} // namespace
} // namespace zvair
