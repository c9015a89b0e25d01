#include "scriptedap.h"

#include "ksched.h"

namespace zvair {

ScriptedAp::ScriptedAp(Air& air, ApScript script, const std::string& name)
    : air_(air), script_(std::move(script)), port_(air.Attach(this, name, script_.channel))
{
}

ScriptedAp::~ScriptedAp()
{
    *alive_ = false;
    Stop();
    air_.Detach(port_);
}

void ScriptedAp::Start()
{
    if (running_) return;
    running_ = true;
    air_.SetChannel(port_, script_.channel);
    ScheduleBeacon(script_.firstBeaconUs);
}

void ScriptedAp::Stop()
{
    running_ = false;
    if (beaconEvent_) zvk::Scheduler::Get().Cancel(beaconEvent_);
    beaconEvent_ = 0;
}

void ScriptedAp::ScheduleBeacon(uint64_t delay)
{
    auto alive = alive_;
    beaconEvent_ = zvk::Scheduler::Get().Post(
        delay,
        [this, alive] {
            if (!*alive || !running_) return;
            beaconEvent_ = 0;
            air_.Transmit(port_, BuildBeacon(), script_.rate500k);
            ++beacons_;
            ScheduleBeacon(IntervalUs());
        },
        "scripted beacon", zvk::EventContext::Device);
}

Bytes ScriptedAp::Body(bool beacon)
{
    Bytes b;
    uint64_t tsf = zvk::Scheduler::Get().Now();
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(tsf >> (8 * i)));
    b.push_back(static_cast<uint8_t>(script_.beaconIntervalTu));
    b.push_back(static_cast<uint8_t>(script_.beaconIntervalTu >> 8));
    b.push_back(static_cast<uint8_t>(script_.capability));
    b.push_back(static_cast<uint8_t>(script_.capability >> 8));

    std::vector<Element> els;
    els.push_back(ie::Ssid(beacon && script_.hidden ? std::string() : script_.ssid));
    if (script_.elements.empty()) {
        bool g = script_.channel <= 14;
        els.push_back(g ? ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24})
                        : ie::Rates({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
        els.push_back(ie::Ds(script_.channel));
        if (beacon) els.push_back(ie::Tim(0, 1, 0, {0}));
        if (g) els.push_back(ie::ExtRates({0x30, 0x48, 0x60, 0x6C}));
    } else {
        for (const auto& e : script_.elements)
            if (beacon || e.id != 5) els.push_back(e); // no TIM in probe responses
    }
    Bytes ies = SerializeElements(els);
    b.insert(b.end(), ies.begin(), ies.end());
    return b;
}

Bytes ScriptedAp::BuildBeacon()
{
    Bytes f = MgmtHeader(kBeacon, kBroadcast, script_.bssid, script_.bssid, seq_++ & 0xFFF);
    Bytes body = Body(true);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes ScriptedAp::BuildProbeResponse(const Mac& to)
{
    Bytes f = MgmtHeader(kProbeResp, to, script_.bssid, script_.bssid, seq_++ & 0xFFF);
    Bytes body = Body(false);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

void ScriptedAp::OnAirFrame(const Bytes& frame, const RxMeta&)
{
    if (!running_ || !script_.answerProbes || !IsMgmt(frame, kProbeReq) || frame.size() < 24 + 4) return;
    Mac a1 = Addr(frame, 1), a3 = Addr(frame, 3);
    if ((a1 != kBroadcast && a1 != script_.bssid) || (a3 != kBroadcast && a3 != script_.bssid)) return;
    Bytes noFcs(frame.begin(), frame.end() - 4);
    auto ssid = FindElement(noFcs, 24, 0);
    if (!ssid) return;
    bool wildcard = ssid->body.empty();
    bool named = std::string(ssid->body.begin(), ssid->body.end()) == script_.ssid;
    if (!(named || (wildcard && !script_.hidden))) return;
    ++probesHeard_;
    Mac to = Addr(frame, 2);
    auto alive = alive_;
    zvk::Scheduler::Get().Post(
        script_.responseDelayUs,
        [this, alive, to] {
            if (!*alive || !running_) return;
            air_.Transmit(port_, BuildProbeResponse(to), script_.rate500k);
            ++responses_;
        },
        "scripted probe response", zvk::EventContext::Device);
}

} // namespace zvair
