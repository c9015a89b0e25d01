// A scripted access point: a small test peer on the air that beacons at its
// beacon interval, answers probe requests with whatever elements the test
// gives, authenticates (open system, or shared key with a WEP-checked
// challenge) and associates stations with the status, association id and
// elements the test chooses, and on command deauthenticates, disassociates
// or falls silent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "air.h"
#include "frame80211.h"

namespace zvair {

struct ApScript {
    Mac bssid{{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}};
    std::string ssid = "zv-test";
    uint8_t channel = 1;
    uint16_t beaconIntervalTu = 100;
    uint16_t capability = 0x0401; // ESS, short slot time
    // Hidden: beacons carry an empty SSID and only probes that name the SSID
    // are answered.
    bool hidden = false;
    // Elements after the SSID, in order. Empty: rates, DS and TIM are made up.
    std::vector<Element> elements;
    bool answerProbes = true;
    uint64_t firstBeaconUs = 1000;  // offset of the first beacon after Start
    uint64_t tsfOffsetUs = 0;       // the timer its timestamps carry runs this far ahead of virtual time
    uint64_t responseDelayUs = 150; // from the end of a probe request to the response
    uint8_t rate500k = 0;           // 0: the air's default for the band

    // --- authentication and association ---
    bool answerAuth = true;
    uint16_t authStatus = 0;  // status of the answer to sequence 1 (and of sequence 4)
    bool sharedKey = false;   // algorithm 1 gets a challenge; otherwise it is refused (13)
    bool openSystem = true;   // algorithm 0 is accepted; otherwise refused (13)
    Bytes wepKey;             // the key frame 3 of a shared-key exchange must be encrypted with
    bool answerAssoc = true;
    uint16_t assocStatus = 0;
    uint16_t aid = 1;
    // Elements of the association response after the status (empty: the rates).
    std::vector<Element> assocElements;
};

class ScriptedAp : public RadioPort {
public:
    ScriptedAp(Air& air, ApScript script, const std::string& name = "ap");
    ~ScriptedAp() override;

    void Start();
    void Stop();

    const ApScript& Script() const { return script_; }
    ApScript& MutableScript() { return script_; }
    Air::PortId Port() const { return port_; }

    Bytes BuildBeacon();
    Bytes BuildProbeResponse(const Mac& to);

    // Beacon loss: no more beacons (and, with `silent`, no answer to anything).
    void StopBeacons(bool silent = true);
    void ResumeBeacons();
    void SendDeauth(const Mac& to, uint16_t reason);
    void SendDisassoc(const Mac& to, uint16_t reason);

    // What the peer heard and did, frames without FCS.
    const std::vector<Bytes>& AuthFramesHeard() const { return authHeard_; }
    const std::vector<Bytes>& AssocRequestsHeard() const { return assocHeard_; }
    size_t Associations() const { return associations_; }
    bool ChallengeVerified() const { return challengeOk_; }

    // Data frames to the BSS (to-DS, address 1 the BSSID), without FCS, and
    // each station that associated with its request: for a host of the
    // access point's data side (see apwpa.h).
    std::function<void(const Bytes& frame)> onDataFrame;
    std::function<void(const Mac& station, const Bytes& request)> onAssociated;
    // Action frames to the access point (no FCS).
    std::function<void(const Bytes& frame)> onAction;
    // Any frame of the access point's own (no FCS).
    void TransmitFrame(Bytes frame) { air_.Transmit(port_, std::move(frame), script_.rate500k); }

    size_t BeaconsSent() const { return beacons_; }
    size_t ProbeResponsesSent() const { return responses_; }
    size_t ProbeRequestsHeard() const { return probesHeard_; }

    void OnAirFrame(const Bytes& frame, const RxMeta& meta) override;

private:
    Bytes Body(bool beacon);
    void OnAuth(const Bytes& f);
    void OnAssoc(const Bytes& f);
    void SendLater(Bytes frame, const char* what);
    Bytes AuthFrame(const Mac& to, uint16_t algorithm, uint16_t seq, uint16_t status, const Bytes& challenge);
    void ScheduleBeacon(uint64_t delay);
    uint64_t IntervalUs() const { return static_cast<uint64_t>(script_.beaconIntervalTu) * 1024; }

    Air& air_;
    ApScript script_;
    Air::PortId port_;
    bool running_ = false;
    uint64_t beaconEvent_ = 0;
    uint16_t seq_ = 0;
    size_t beacons_ = 0, responses_ = 0, probesHeard_ = 0;
    bool beaconing_ = true, silent_ = false;
    std::vector<Bytes> authHeard_, assocHeard_;
    size_t associations_ = 0;
    Bytes challenge_;
    bool challengeOk_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace zvair
