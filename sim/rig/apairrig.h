// The loaded driver as an access point on the simulated air, for the tests
// that put stations beside it: a fresh world, adapters with their radios,
// the capture folder and the shell runner for tshark.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "apbss.h"
#include "apdot11.h"
#include "fwairlink.h"
#include "fwbss.h"
#include "fwdownload.h"
#include "khost.h"
#include "ksched.h"
#include "miniport.h"
#include "pcapwriter.h"
#include "rig.h"
#include "stabss.h"
#include "stalayer.h"
#include "stascan.h"
#include "wep.h"
#include "zvxw05.h"

namespace apair {


using zvk::Scheduler;

constexpr std::array<uint8_t, 6> kApMac{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0xAA}};
constexpr std::array<uint8_t, 6> kStaMac{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x01}};

// A fresh world with the loaded driver, both roles linked.
struct World {
    World()
    {
        Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        zvk::NdisHost::Get().Reset();
        zvk::PoolResetCounters();
        zvk::SetUsbdVersion(0x600, 0x200);
        FwSetImage(nullptr, 0);
        static DRIVER_OBJECT driver{"zvxw05"};
        static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
        static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
        // A world without the driver is no world: fail the test that builds it.
        if (Zvxw05DriverEntry(&driver, &registry) != STATUS_SUCCESS)
            throw std::runtime_error("the driver's entry point failed");
    }
    ~World()
    {
        Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        FwSetImage(nullptr, 0);
    }
};

inline zvsim::Firmware& WithMac(zvsim::AdapterRig& rig, const std::array<uint8_t, 6>& mac)
{
    rig.firmware.mac = mac;
    return rig.firmware;
}

// One simulated adapter with its radio on the air.
struct Adapter {
    Adapter(zvair::Air& air, const char* name, const std::array<uint8_t, 6>& mac)
        : rig(name), link(WithMac(rig, mac), rig.device, air, name)
    {
        air.SetDefaultLink(link.Radio().Port(), {-45, -95, 0.0, 0});
    }
    Dot11Common* Layer() { return static_cast<MpAdapter*>(rig.block.adapterContext)->links->layer; }

    zvsim::AdapterRig rig;
    zvair::FirmwareAirLink link;
};

// The access-point adapter: its firmware model also beacons.
struct AccessPoint : Adapter {
    AccessPoint(zvair::Air& air, const std::string& ssid, uint32_t channel, uint32_t rsn)
        : Adapter(air, "ap", kApMac), bss(rig.firmware, link, air)
    {
        rig.config.SetDword("OpMode", 1);
        rig.config.SetString("AP_SSID", ssid);
        rig.config.SetDword("AP_Channel", channel);
        rig.config.SetDword("AP_RSNConfig", rsn);
    }
    ApContext* Ap() { return ApLayerOf(Layer())->ap; }

    zvair::FirmwareBssLink bss;
};

inline std::string CapturePath(const std::string& name)
{
    const auto dir = std::filesystem::temp_directory_path() / ("zv_ap_air_tests." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

inline std::string Shell(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
    return out;
}

inline bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

inline std::string Problems(const std::string& capture)
{
    return Shell("tshark -n -r '" + capture + "' -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null");
}

// The distinct lines tshark prints for the given filter and fields.
inline std::string Fields(const std::string& capture, const std::string& filter, const std::string& fields)
{
    return Shell("tshark -n -r '" + capture + "' -Y '" + filter + "' -T fields -E 'separator=|' " + fields +
                 " 2>/dev/null | sort -u");
}

inline std::string SsidHex(const std::string& ssid)
{
    std::string hex;
    char b[3];
    for (unsigned char c : ssid) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return hex;
}

// A stored key as the registry holds it: IV, key index byte, then the key
// under RC4(IV || the default secret).
inline std::vector<uint8_t> Scramble(const std::string& key, uint8_t ivSeed)
{
    std::vector<uint8_t> blob{ivSeed, static_cast<uint8_t>(ivSeed + 1), static_cast<uint8_t>(ivSeed + 2), 0};
    std::vector<uint8_t> rc4Key(blob.begin(), blob.begin() + 3);
    for (char c : std::string("QRB47")) rc4Key.push_back(static_cast<uint8_t>(c));
    std::vector<uint8_t> out(key.size());
    zvair::Rc4(rc4Key, reinterpret_cast<const uint8_t*>(key.data()), out.data(), key.size());
    blob.insert(blob.end(), out.begin(), out.end());
    return blob;
}

} // namespace apair
