// The backend that reaches our driver over the bridge: the station adapter
// of the simulated world, through its control device (sets, as a utility
// that holds the adapter makes them) and through NDIS (queries). Chosen by
// ZV_XPLIB_BACKEND=bridge; the bridge's port comes from ZV_BRIDGE_PORT or the
// file ZV_BRIDGE_PORT_FILE names. What the calls become is listed in README.md.
#pragma once

#include "Backend.h"
#include "EventQueue.h"
#include "bridgeclient.h"

#include <mutex>

namespace xpsim {

// The survey of an NDIS BSSID list ({count, records}, each record with its
// length first and its information elements after 116 bytes). Records that
// do not fit what the list says are skipped, not read past.
std::vector<Network> ParseBssidList(const std::vector<uint8_t>& list);
// The percent Zantelo shows for a signal in dBm.
int SignalPercent(int32_t dbm);
// A WEP key as Zantelo types it (5 or 13 characters, or 10 or 26 hex
// digits) as key bytes; empty when it is neither.
std::vector<uint8_t> WepKeyBytes(const std::string& text);

class BridgeBackend : public Backend {
public:
    BridgeBackend(std::recursive_mutex& lock, WpsSink sink);

    bool Open() override;
    bool IsUnplugged() override;
    void Close() override;
    Identity GetIdentity() override;
    void Rescan() override;
    std::vector<Network> Survey() override;
    void Associate(const Registers& regs) override;
    void Disassociate() override;
    void SetRadio(bool off) override;
    Link GetLink() override;
    void ReadStatistics(ADAPTER_STATISTICS& out) override;
    void StartWps(bool byPin, const std::string& pin) override;
    void StopWps() override;
    bool GetCredential(Credential& out) override;
    std::string GetPin() override;
    bool WaitIdle(DWORD timeoutMs) override;

    // How long a WPS session looks for a registrar before it gives up (the
    // walk time of the protocol).
    static constexpr int kWpsWalkMs = 120000;
    // How long a join may take before the same profile applied again
    // starts it anew.
    static constexpr DWORD kJoinPatienceMs = 20000;

private:
    bool Ready();
    bool Set(uint32_t oid, const std::vector<uint8_t>& data);
    bool QueryDevice(uint32_t oid, uint32_t room, std::vector<uint8_t>& out);
    bool QueryNdis(uint32_t oid, uint32_t room, std::vector<uint8_t>& out);
    bool Query32(uint32_t oid, uint32_t& value);
    void Lost(); // the bridge is gone: the adapter reads as unplugged

    std::recursive_mutex& m_lock;
    WpsSink m_sink;
    EventQueue m_events;
    zvbridge::BridgeClient m_client;
    uint32_t m_handle = 0;
    bool m_triedBefore = false;
    bool m_joining = false;
    std::string m_joinKey; // the settings of the last join asked for
    DWORD m_joinStart = 0;
    unsigned m_wpsGeneration = 0;
    bool m_wpsRunning = false;
    std::string m_pin;
};

}  // namespace xpsim
