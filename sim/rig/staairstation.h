// The whole station adapter on the simulated air among scripted access
// points: the USB device whose firmware model's radio is on the air, brought
// up through NDIS with the station role. For tests and the demos.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fwairlink.h"
#include "scriptedap.h"
#include "stadriver.h"

namespace sta::test {

// A scripted access point and how loud it is heard.
struct HeardAp {
    zvair::ApScript script;
    int8_t signalDbm;
};

// Puts the access points on the air, each under its SSID, and starts them.
inline std::vector<std::unique_ptr<zvair::ScriptedAp>> StartAccessPoints(zvair::Air& air,
                                                                          const std::vector<HeardAp>& heard)
{
    std::vector<std::unique_ptr<zvair::ScriptedAp>> aps;
    for (const HeardAp& h : heard) {
        aps.push_back(std::make_unique<zvair::ScriptedAp>(air, h.script, h.script.ssid));
        air.SetDefaultLink(aps.back()->Port(), {h.signalDbm, -95, 0.0, 0});
        aps.back()->Start();
    }
    return aps;
}

// The adapter's rig and its radio on the air, heard by the others at
// `signalDbm`. Its settings (registry, firmware capabilities) are the rig's
// until Up().
struct AirStation {
    AirStation(zvair::Air& air, int8_t signalDbm, std::string name = "adapter0")
        : rig(std::move(name)), link(rig.firmware, rig.device, air, "station")
    {
        air.SetDefaultLink(link.Radio().Port(), {signalDbm, -95, 0.0, 0});
    }
    // NDIS initializes the adapter and its start-up settles; the station
    // layer, or null when the adapter did not come up.
    Dot11Common* Up()
    {
        if (rig.Initialize() != NDIS_STATUS_SUCCESS) return nullptr;
        zvk::Scheduler::Get().RunFor(100'000);
        return LayerOf(rig);
    }

    zvsim::AdapterRig rig;
    zvair::FirmwareAirLink link;
};

} // namespace sta::test
