// The backend that plays a scenario: presence switched at run time,
// association when network, security and key match, link loss on command,
// WPS sessions with scripted outcomes.
#pragma once

#include "Backend.h"
#include "EventQueue.h"

#include <mutex>

namespace xpsim {

class ScenarioBackend : public Backend {
public:
    // lock is the library's lock: held by the caller of every method, taken
    // by scheduled actions. sink receives WPS progress.
    ScenarioBackend(std::recursive_mutex& lock, WpsSink sink);

    void Load(const Scenario& scenario);
    Scenario& Current() { return m_scenario; }
    void SetPlugged(bool plugged);
    void LoseLink();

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

private:
    const Network* Choose(const Registers& regs) const;
    void Join(const Network& n);

    std::recursive_mutex& m_lock;
    WpsSink m_sink;
    EventQueue m_events;
    Scenario m_scenario;
    Link m_link;
    ADAPTER_STATISTICS m_stats{};
    unsigned m_assocGeneration = 0;
    unsigned m_wpsGeneration = 0;
    bool m_wpsRunning = false;
    bool m_credentialReady = false;
};

// True when a client configured by regs may join n.
bool Matches(const Network& n, const Registers& regs);

}  // namespace xpsim
