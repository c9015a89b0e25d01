// The simulated world behind the bridge: our station adapter, our access
// point adapter (WPA2-PSK), scripted access points around them, and the PSK
// supplicant that a Windows machine would run above the station. The world
// is built and run on one thread: the one that calls Tick().
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "air.h"
#include "bridgeserver.h"
#include "fwairlink.h"
#include "fwbss.h"
#include "pcapwriter.h"
#include "rig.h"
#include "scriptedap.h"
#include "stalink.h"

namespace zvbridge {

struct WorldSettings {
    std::string ssid = "ZvxNet";
    uint8_t channel = 6;
    std::string passphrase = "zvx net passphrase";
    std::string capture; // empty: no capture
};

class SimWorld : public World {
public:
    explicit SimWorld(WorldSettings settings);
    ~SimWorld() override;
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    // Both adapters came up and the access point beacons.
    bool Up() const { return up_; }
    const std::string& Error() const { return error_; }

    // Lets the world run for `us` microseconds (paced to the wall clock in
    // the real-time mode).
    void Tick(uint64_t us);

    std::vector<Adapter> Adapters() override;
    OidResult QueryOid(uint32_t adapter, uint32_t oid, uint32_t room) override;
    OidResult SetOid(uint32_t adapter, uint32_t oid, const std::vector<uint8_t>& data) override;
    void SetPassphrase(const std::string& ssid, const std::string& passphrase) override;

    // For tests: the station's own view.
    bool StationConnected();
    bool HandshakeDone();

    static constexpr uint32_t kStation = 0;
    // The station's control device (it comes up first).
    static constexpr const char* kStationDevice = "\\\\.\\ZvxlUSBM0";
    static constexpr uint32_t kAccessPoint = 1;

private:
    zvsim::AdapterRig* RigOf(uint32_t adapter);
    OidResult Finish(zvsim::AdapterRig& rig, const zvsim::AdapterRig::OidAnswer& a, size_t completesBefore,
                     bool query, std::vector<uint8_t>* buffer);
    void OnEapol(const std::vector<uint8_t>& frame);
    void InstallKey(const zvwpa::KeyInstall& k);

    WorldSettings settings_;
    bool up_ = false;
    std::string error_;
    std::map<std::string, std::string> passphrases_;
    zvair::PcapWriter pcap_;
    std::unique_ptr<zvair::Air> air_;
    std::unique_ptr<zvsim::AdapterRig> station_, ap_;
    std::unique_ptr<zvair::FirmwareAirLink> staLink_, apLink_;
    std::unique_ptr<zvair::FirmwareBssLink> apBss_;
    std::vector<std::unique_ptr<zvair::ScriptedAp>> scripted_;
    std::unique_ptr<sta::test::StationLink> link_;
    // A fresh association needs a fresh supplicant.
    bool freshAssociation_ = true;
    // Buffers of requests the driver still held when the wait for them gave
    // up: they stay until the world goes, so a late completion has
    // somewhere to write.
    std::deque<std::vector<uint8_t>> orphans_;
};

// The bridge program's loop: the world and the server on one thread.
class Bridge {
public:
    explicit Bridge(WorldSettings settings) : world_(std::move(settings)), server_(world_) {}
    bool Start(uint16_t port);
    // One round: requests answered, then the world runs a couple of
    // milliseconds.
    void Step();
    SimWorld& World() { return world_; }
    Server& Listener() { return server_; }
    std::string Error() const;

private:
    SimWorld world_;
    Server server_;
};

} // namespace zvbridge
