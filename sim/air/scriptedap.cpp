/*
 * Plays an access point as events on the virtual clock. Start begins a chain in which each beacon
 * event posts the next, while OnAirFrame sorts what is heard into data, authentication,
 * association, action and probe requests and queues the scripted answers. Frames draw their
 * sequence numbers from one counter, seq_. Queued events hold a copy of alive_ and look at it
 * before they touch the object, so they may outlast it. running_ stops both directions, whereas
 * silent_ stops only the reaction to frames heard.
 */
#include "scriptedap.h"

#include "ksched.h"
#include "wep.h"

namespace zvair {

// script_ is declared before port_, so the channel is read from the member after the move and not
// from the emptied parameter.
ScriptedAp::ScriptedAp(Air& air, ApScript script, const std::string& name)
    : air_(air), script_(std::move(script)), port_(air.Attach(this, name, script_.channel))
{
}

// The flag falls first: delayed answers keep no event id and cannot be cancelled, so this is what
// makes them return without using the destroyed object.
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
    // Tunes again because the script's channel may have been changed through MutableScript since
    // the port was attached.
    air_.SetChannel(port_, script_.channel);
    ScheduleBeacon(script_.firstBeaconUs);
}

void ScriptedAp::Stop()
{
    // Answers already queued stay in the scheduler and are dropped when due, unless Start has been
    // called again by then.
    running_ = false;
    if (beaconEvent_) zvk::Scheduler::Get().Cancel(beaconEvent_);
    beaconEvent_ = 0;
}

void ScriptedAp::ScheduleBeacon(uint64_t delay)
{
    auto alive = alive_;
    // An interval of 100 TU puts the next event 102400 microseconds later. The chain keeps running
    // while beaconing_ is false, so resumed beacons fall into the old rhythm.
    beaconEvent_ = zvk::Scheduler::Get().Post(
        delay,
        [this, alive] {
            // alive must be tested first, since running_ is itself a member of the object that may
            // be gone.
            if (!*alive || !running_) return;
            beaconEvent_ = 0;
            if (beaconing_) {
                air_.Transmit(port_, BuildBeacon(), script_.rate500k);
                ++beacons_;
            }
            ScheduleBeacon(IntervalUs());
        },
        "scripted beacon", zvk::EventContext::Device);
}

Bytes ScriptedAp::Body(bool beacon)
{
    Bytes b;
    // The timestamp is the moment of building, so a body should be built when it is sent and not
    // when it is queued.
    uint64_t tsf = zvk::Scheduler::Get().Now() + script_.tsfOffsetUs;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(tsf >> (8 * i)));
    b.push_back(static_cast<uint8_t>(script_.beaconIntervalTu));
    b.push_back(static_cast<uint8_t>(script_.beaconIntervalTu >> 8));
    b.push_back(static_cast<uint8_t>(script_.capability));
    b.push_back(static_cast<uint8_t>(script_.capability >> 8));

    std::vector<Element> els;
    els.push_back(ie::Ssid(beacon && script_.hidden ? std::string() : script_.ssid));
    if (script_.elements.empty()) {
        // Channels up to 14 get the 2.4 GHz rates, split over two elements because the first holds
        // eight; higher channels get OFDM rates only.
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
    // Sequence numbers have 12 bits: after 4095 the frame carries 0 again while seq_ counts on.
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

void ScriptedAp::StopBeacons(bool silent)
{
    beaconing_ = false;
    silent_ = silent;
}

void ScriptedAp::ResumeBeacons()
{
    beaconing_ = true;
    silent_ = false;
}

// The frame is complete when it is queued, so its sequence number is taken now, before those of
// frames built during the delay.
void ScriptedAp::SendLater(Bytes frame, const char* what)
{
    auto alive = alive_;
    zvk::Scheduler::Get().Post(
        script_.responseDelayUs,
        [this, alive, frame = std::move(frame)] {
            if (!*alive || !running_) return;
            air_.Transmit(port_, frame, script_.rate500k);
        },
        what, zvk::EventContext::Device);
}

void ScriptedAp::SendDeauth(const Mac& to, uint16_t reason)
{
    Bytes f = MgmtHeader(kDeauth, to, script_.bssid, script_.bssid, seq_++ & 0xFFF);
    f.push_back(static_cast<uint8_t>(reason));
    f.push_back(static_cast<uint8_t>(reason >> 8));
    // Goes out at once and without a look at running_ or silent_, so a test can deauthenticate
    // even from a stopped or silent access point.
    air_.Transmit(port_, std::move(f), script_.rate500k);
}

void ScriptedAp::SendDisassoc(const Mac& to, uint16_t reason)
{
    Bytes f = MgmtHeader(kDisassoc, to, script_.bssid, script_.bssid, seq_++ & 0xFFF);
    f.push_back(static_cast<uint8_t>(reason));
    f.push_back(static_cast<uint8_t>(reason >> 8));
    air_.Transmit(port_, std::move(f), script_.rate500k);
}

Bytes ScriptedAp::AuthFrame(const Mac& to, uint16_t algorithm, uint16_t seq, uint16_t status, const Bytes& challenge)
{
    Bytes f = MgmtHeader(kAuth, to, script_.bssid, script_.bssid, seq_++ & 0xFFF);
    for (uint16_t v : {algorithm, seq, status}) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    }
    // Element 16 is the challenge text; an empty challenge leaves the element out altogether.
    if (!challenge.empty()) {
        f.push_back(16);
        f.push_back(static_cast<uint8_t>(challenge.size()));
        f.insert(f.end(), challenge.begin(), challenge.end());
    }
    return f;
}

void ScriptedAp::OnAuth(const Bytes& f)
{
    authHeard_.push_back(f);
    if (!script_.answerAuth) return;
    const bool isProtected = f[1] & 0x40;
    Bytes body(f.begin() + 24, f.end());
    if (isProtected) {
        Bytes plain;
        // Only the third frame of a shared-key exchange comes encrypted, so a failed decryption is
        // answered as sequence 4 with status 15, challenge failure.
        if (!WepDecrypt(script_.wepKey, body.data(), body.size(), &plain)) {
            SendLater(AuthFrame(Addr(f, 2), 1, 4, 15, {}), "scripted auth");
            return;
        }
        body = plain;
    }
    if (body.size() < 6) return;
    const uint16_t algorithm = static_cast<uint16_t>(body[0] | body[1] << 8);
    const uint16_t seq = static_cast<uint16_t>(body[2] | body[3] << 8);
    const Mac to = Addr(f, 2);
    if (seq == 1) {
        // Algorithms above 1 are refused whatever the script says.
        if ((algorithm == 0 && !script_.openSystem) || (algorithm == 1 && !script_.sharedKey) || algorithm > 1) {
            SendLater(AuthFrame(to, algorithm, 2, 13, {}), "scripted auth");
            return;
        }
        // With a nonzero authStatus no challenge is made; the plain answer below carries that
        // status and ends the exchange.
        if (algorithm == 1 && script_.authStatus == 0) {
            challenge_.clear();
            // Printable-range bytes 0x30 to 0x6F, shifted by seq_ so that successive challenges
            // differ yet a run can be repeated.
            for (int i = 0; i < 128; ++i) challenge_.push_back(static_cast<uint8_t>(0x30 + (i * 7 + seq_) % 64));
            SendLater(AuthFrame(to, 1, 2, 0, challenge_), "scripted auth");
            return;
        }
        SendLater(AuthFrame(to, algorithm, 2, script_.authStatus, {}), "scripted auth");
        return;
    }
    // With the 128-byte challenge the decrypted body must be exactly 6 + 2 + 128 = 136 bytes. The
    // comparison uses the latest challenge issued, which is shared by all stations.
    if (seq == 3 && algorithm == 1) {
        // The third frame must come encrypted and carry our challenge back.
        challengeOk_ = isProtected && body.size() == 6 + 2 + challenge_.size() && body[6] == 16 &&
                       Bytes(body.begin() + 8, body.end()) == challenge_ && !challenge_.empty();
        SendLater(AuthFrame(to, 1, 4, challengeOk_ ? script_.authStatus : 15, {}), "scripted auth");
    }
}

void ScriptedAp::OnAssoc(const Bytes& f)
{
    assocHeard_.push_back(f);
    if (!script_.answerAssoc) return;
    Bytes r = MgmtHeader(kAssocResp, Addr(f, 2), script_.bssid, script_.bssid, seq_++ & 0xFFF);
    // The two top bits are set on the air, so association id 1 is sent as 0xC001.
    const uint16_t aid = static_cast<uint16_t>(script_.aid | 0xC000);
    for (uint16_t v : {script_.capability, script_.assocStatus, aid}) {
        r.push_back(static_cast<uint8_t>(v));
        r.push_back(static_cast<uint8_t>(v >> 8));
    }
    std::vector<Element> els = script_.assocElements;
    if (els.empty()) els.push_back(ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}));
    Bytes ies = SerializeElements(els);
    r.insert(r.end(), ies.begin(), ies.end());
    if (script_.assocStatus == 0) ++associations_;
    SendLater(std::move(r), "scripted assoc response");
    // The callback runs when the request is heard, with the response queued but not yet sent.
    if (script_.assocStatus == 0 && onAssociated) onAssociated(Addr(f, 2), f);
}

void ScriptedAp::OnAirFrame(const Bytes& frame, const RxMeta&)
{
    // The shortest frame accepted is a 24-byte header with its 4-byte FCS; the handlers below rely
    // on that when they cut off the FCS.
    if (!running_ || silent_ || frame.size() < 24 + 4) return;
    // The low two bits of the second byte are to-DS and from-DS; the value 1 means a station
    // sending to the access point.
    if (FrameType(frame) == 2 && Addr(frame, 1) == script_.bssid && (frame[1] & 3) == 1) {
        if (onDataFrame) onDataFrame(Bytes(frame.begin(), frame.end() - 4));
        return;
    }
    // Management frames that match none of these cases fall through, so a probe request addressed
    // directly to the BSSID still reaches the probe code.
    if (FrameType(frame) == 0 && Addr(frame, 1) == script_.bssid && Addr(frame, 3) == script_.bssid) {
        Bytes noFcs(frame.begin(), frame.end() - 4);
        if (IsMgmt(noFcs, kAuth)) return OnAuth(noFcs);
        if (IsMgmt(noFcs, kAssocReq) && noFcs.size() >= 24 + 4) return OnAssoc(noFcs);
        if (IsMgmt(noFcs, kAction) && onAction) return onAction(noFcs);
    }
    if (!script_.answerProbes || !IsMgmt(frame, kProbeReq)) return;
    Mac a1 = Addr(frame, 1), a3 = Addr(frame, 3);
    if ((a1 != kBroadcast && a1 != script_.bssid) || (a3 != kBroadcast && a3 != script_.bssid)) return;
    Bytes noFcs(frame.begin(), frame.end() - 4);
    auto ssid = FindElement(noFcs, 24, 0);
    if (!ssid) return;
    bool wildcard = ssid->body.empty();
    bool named = std::string(ssid->body.begin(), ssid->body.end()) == script_.ssid;
    // An empty SSID asks for any network; a hidden one keeps quiet to that and answers only its
    // own name.
    if (!(named || (wildcard && !script_.hidden))) return;
    ++probesHeard_;
    Mac to = Addr(frame, 2);
    auto alive = alive_;
    // Built when due, not now, so that timestamp and sequence number belong to the moment of
    // sending.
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
