/*
 * Simulates a wireless adapter by answering from a loaded Scenario and keeping a link, traffic
 * counters and a WPS session beside it. Associate picks a network through Choose and Matches, then
 * Join fills the link at once or from a delayed action on the event queue. StartWps queues its
 * progress steps the same way and reports them through the sink. Delayed work carries the
 * generation number current when it was queued; raising the counter turns that work into a no-op,
 * which is how a newer request, a lost link or a new scenario overrides an older one.
 */
#include "ScenarioBackend.h"

#include <algorithm>
#include <cstring>

namespace xpsim {

// Network type and encryption must fit before the authentication is judged by the rules of the
// network's security. A requested type of 2 accepts either kind, 1 wants n.type 1 and 0 wants
// n.type 2, so the two numberings differ: networkType 0 against n.type 1 fails.
bool Matches(const Network& n, const Registers& regs)
{
    const bool typeOk = regs.networkType == 2 || (regs.networkType == 1 && n.type == 1) ||
                        (regs.networkType == 0 && n.type == 2);
    if (!typeOk || regs.encryption != n.security)
        return false;
    switch (n.security) {
    // Authentication 2 passes here and in case 1 whatever the network uses, so only a fixed choice
    // of 0 or 1 can clash.
    case 0:
        return regs.authentication == 0 || regs.authentication == 2;
    case 1: {
        const bool authOk = n.auth == 1 ? (regs.authentication == 1 || regs.authentication == 2)
                                        : (regs.authentication == 0 || regs.authentication == 2);
        // The mask keeps the index within slots 0 to 3, so a defaultKey of 5 reads slot 1. The key
        // texts must be identical, including letter case.
        return authOk && regs.wepKey[regs.defaultKey & 3] == n.key;
    }
    default:
        if (n.auth == 4 || n.auth == 5 || n.auth == 7)
            return regs.authentication == n.auth && regs.passphrase == n.key;
        // Enterprise networks: the identity is all this simulation checks.
        return regs.authentication == n.auth && regs.dot1x.szLoginName[0] != '\0';
    }
}

ScenarioBackend::ScenarioBackend(std::recursive_mutex& lock, WpsSink sink) : m_lock(lock), m_sink(std::move(sink)) {}

void ScenarioBackend::Load(const Scenario& scenario)
{
    // Cancelling empties the plan, and raising both generations covers an action that has already
    // started and is waiting for the lock: it finds its number outdated once it gets in.
    m_events.Cancel();
    ++m_assocGeneration;
    ++m_wpsGeneration;
    m_wpsRunning = m_credentialReady = false;
    m_scenario = scenario;
    m_link = Link{};
    m_stats = ADAPTER_STATISTICS{};
}

void ScenarioBackend::SetPlugged(bool plugged)
{
    m_scenario.adapter.plugged = plugged;
    // Only unplugging touches the link. Plugging in again leaves it down until the next Associate.
    if (!plugged) {
        ++m_assocGeneration;
        m_link = Link{};
    }
}

void ScenarioBackend::LoseLink()
{
    // Raising the generation also stops a join that is still waiting out its delay; without it the
    // link would come back by itself.
    ++m_assocGeneration;
    m_link = Link{};
}

bool ScenarioBackend::Open()
{
    return m_scenario.adapter.plugged;
}

bool ScenarioBackend::IsUnplugged()
{
    return !m_scenario.adapter.plugged;
}

void ScenarioBackend::Close() {}

Identity ScenarioBackend::GetIdentity()
{
    Identity id;
    // An absent adapter yields a default Identity instead of the scenario's texts.
    if (!m_scenario.adapter.plugged)
        return id;
    const AdapterConfig& a = m_scenario.adapter;
    id.description = a.description;
    id.driverVersion = a.driverVersion;
    id.hardwareId = a.hardwareId;
    id.hardwareVersion = a.hardwareVersion;
    id.apiVersion = a.apiVersion;
    id.guid = a.guid;
    std::memcpy(id.mac, a.mac, 6);
    id.chipset = a.chipset;
    return id;
}

void ScenarioBackend::Rescan() {}

std::vector<Network> ScenarioBackend::Survey()
{
    if (!m_scenario.adapter.plugged)
        return {};
    return m_scenario.networks;
}

// Returns the matching network with the strongest signal, or null. The strict comparison keeps the
// earlier entry on a tie: signals 60, 80, 80 give the second. The pointer leads into
// m_scenario.networks, so it must not be kept across a Load.
const Network* ScenarioBackend::Choose(const Registers& regs) const
{
    const bool any = regs.ssid.empty() || regs.ssid == "ANY" || regs.ssid == "ANY (First available Network)";
    const Network* best = nullptr;
    for (const Network& n : m_scenario.networks) {
        if (!any && n.ssid != regs.ssid)
            continue;
        if (Matches(n, regs) && (!best || n.signal > best->signal))
            best = &n;
    }
    return best;
}

void ScenarioBackend::Join(const Network& n)
{
    const AdapterConfig& a = m_scenario.adapter;
    m_link.connected = true;
    m_link.mode = n.type == 2 ? 2 : 1;
    m_link.ssid = n.ssid;
    std::memcpy(m_link.bssid, n.bssid, 6);
    m_link.signal = n.signal;
    m_link.authStatus = a.authStatus;
    m_link.linkSpeed = a.linkSpeed;
    m_link.ip = a.ip;
    m_link.mask = a.mask;
    m_link.gateway = a.gateway;
    m_link.dns = a.dns;
}

void ScenarioBackend::Associate(const Registers& regs)
{
    // The old link goes down and any pending join is outdated before the checks, so a request that
    // finds no network still ends disconnected.
    const unsigned generation = ++m_assocGeneration;
    m_link = Link{};
    if (!m_scenario.adapter.plugged || regs.radioOff)
        return;
    const Network* n = Choose(regs);
    if (!n)
        return;
    if (m_scenario.adapter.assocDelayMs <= 0) {
        Join(*n);
        return;
    }
    // The action needs its own copy, because Load may replace the network list before the delay is
    // over.
    Network chosen = *n;
    m_events.Schedule(m_scenario.adapter.assocDelayMs, [this, generation, chosen] {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // Two requests in quick succession with a delay leave two actions queued; only the one
        // with the latest number joins.
        if (generation == m_assocGeneration && m_scenario.adapter.plugged)
            Join(chosen);
    });
}

void ScenarioBackend::Disassociate()
{
    LoseLink();
}

void ScenarioBackend::SetRadio(bool off)
{
    if (off)
        LoseLink();
}

Link ScenarioBackend::GetLink()
{
    return m_link;
}

void ScenarioBackend::ReadStatistics(ADAPTER_STATISTICS& out)
{
    if (m_link.connected) {
        // Counters advance per read, not per second: each read while connected adds 10 to the
        // first, 20 to the second and so on up to 70. Without a link they keep their last values.
        for (int i = 0; i < 7; ++i)
            m_stats.nCounter[i] += (i + 1) * 10;
        m_stats.ullTotal1 += 15000;
        m_stats.ullTotal2 += 12000;
    }
    out = m_stats;
}

void ScenarioBackend::StartWps(bool byPin, const std::string&)
{
    // Steps of an earlier session still queued see the new generation and
    // deliver nothing.
    const unsigned generation = ++m_wpsGeneration;
    m_wpsRunning = true;
    m_credentialReady = false;
    const WpsScript& w = m_scenario.wps;

    // What each road reports, in order; the last step of a successful run
    // makes the credential available just before it is reported.
    std::vector<std::string> texts = w.texts;
    std::vector<std::pair<WPARAM, int>> codes;
    const std::string& o = w.outcome;
    if (texts.empty()) {
        if (o == "success")
            texts = {"StartProtocol", "ProtocolSuccess"};
        else if (o == "fail" || o == "multi_pbc")
            texts = {"StartProtocol", "ProtocolFailed"};
        else if (o == "timeout" || o == "pin_timeout")
            texts = {"StartProtocol"};
    }
    // Codes from the scenario replace those derived from the outcome. A value of
    // WPS_NOTIFY_MULTI_PBC or above becomes its own notification kind; a smaller one is sent as a
    // status.
    if (!w.codes.empty()) {
        for (int c : w.codes)
            codes.emplace_back(static_cast<WPARAM>(c >= WPS_NOTIFY_MULTI_PBC ? c : static_cast<int>(WPS_NOTIFY_STATUS)), c);
    } else if (o == "success") {
        codes = {{WPS_NOTIFY_STATUS, 3}, {WPS_NOTIFY_STATUS, 7}, {WPS_NOTIFY_STATUS, 8}, {WPS_NOTIFY_STATUS, 2}};
    } else if (o == "fail") {
        codes = {{WPS_NOTIFY_STATUS, 3}, {WPS_NOTIFY_STATUS, 7}, {WPS_NOTIFY_STATUS, 10}, {WPS_NOTIFY_DEINIT, 0}};
    } else if (o == "multi_pbc") {
        codes = {{WPS_NOTIFY_MULTI_PBC, 0}};
    } else if (o == "timeout") {
        codes = {{WPS_NOTIFY_STATUS, 3}, {WPS_NOTIFY_STATUS, byPin ? 33 : 31}};
    } else if (o == "pin_timeout") {
        codes = {{WPS_NOTIFY_STATUS, 3}, {WPS_NOTIFY_STATUS, 33}};
    }

    // Wraps a delivery so that the generation check and the state change happen under the lock,
    // but the sink runs after it is released. A receiver that waits for another thread needing the
    // lock would otherwise block both.
    auto step = [this, generation](bool last, std::function<void()> deliver) {
        return [this, generation, last, deliver] {
            {
                std::lock_guard<std::recursive_mutex> g(m_lock);
                if (generation != m_wpsGeneration)
                    return;
                if (last) {
                    m_wpsRunning = false;
                    m_credentialReady = m_scenario.wps.outcome == "success";
                }
            }
            deliver();
        };
    };
    const int delay = std::max(w.delayMs, 0);
    for (size_t i = 0; i < texts.size(); ++i) {
        const bool last = i + 1 == texts.size();
        // Steps are spread evenly from 0 to the full delay: 1000 ms and four steps give 0, 333,
        // 666 and 1000. A single step is treated apart to avoid dividing by zero.
        const int at = texts.size() == 1 ? 0 : static_cast<int>(delay * i / (texts.size() - 1));
        std::string t = texts[i];
        m_events.Schedule(at, step(last, [this, t] { if (m_sink.text) m_sink.text(t); }));
    }
    for (size_t i = 0; i < codes.size(); ++i) {
        const bool last = i + 1 == codes.size();
        const int at = codes.size() == 1 ? 0 : static_cast<int>(delay * i / (codes.size() - 1));
        auto c = codes[i];
        m_events.Schedule(at, step(last, [this, c] { if (m_sink.notify) m_sink.notify(c.first, c.second); }));
    }
    // With nothing queued there is no last step to clear the flag.
    if (texts.empty() && codes.empty())
        m_wpsRunning = false;
}

void ScenarioBackend::StopWps()
{
    ++m_wpsGeneration;
    if (m_wpsRunning) {
        m_wpsRunning = false;
        // Queued rather than called directly, since the caller holds the lock. It carries no
        // generation check, so a session started right afterwards does not swallow it.
        m_events.Schedule(0, [this] { if (m_sink.notify) m_sink.notify(WPS_NOTIFY_DEINIT, 0); });
    }
}

bool ScenarioBackend::GetCredential(Credential& out)
{
    if (!m_credentialReady)
        return false;
    out.ssid = m_scenario.wps.ssid;
    out.auth = m_scenario.wps.auth;
    out.enc = m_scenario.wps.enc;
    out.key = m_scenario.wps.key;
    return true;
}

std::string ScenarioBackend::GetPin()
{
    return m_scenario.wps.pin;
}

bool ScenarioBackend::WaitIdle(DWORD timeoutMs)
{
    return m_events.WaitIdle(std::chrono::milliseconds(timeoutMs));
}

}  // namespace xpsim
