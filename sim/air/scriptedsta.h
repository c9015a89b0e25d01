// A scripted station: a test peer on the air that authenticates (open system
// or shared key), (re)associates with the elements the test gives, plays the
// supplicant's side of the WPA2-PSK handshakes and carries CCMP or WEP data,
// all with its own code and OpenSSL's crypto, so that it checks an access
// point independently. Knobs make it misbehave where a test needs it: a bad
// MIC, a different security element, silence, a replayed message 2, plain
// data in a protected network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "air.h"
#include "frame80211.h"

namespace zvair {

struct StaScript {
    Mac address{{0x02, 0x00, 0x00, 0x00, 0x10, 0x01}};
    Mac bssid{};
    std::string ssid = "zv-test";
    uint8_t channel = 1;
    uint16_t capability = 0x0421;   // ESS, short preamble, short slot
    Bytes rates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
    Bytes extRates = {0x30, 0x48, 0x60, 0x6C};
    // The security element of the association request and of message 2
    // (empty: none).
    Bytes securityElement;
    std::string passphrase;         // WPA2-PSK
    Bytes wepKey;                   // WEP (shared key and data)
    uint8_t wepIndex = 0;
    uint64_t responseDelayUs = 200;

    // TKIP, which OpenSSL does not carry: the test hands the transforms in.
    // keys: the temporal key, then the authenticator's transmit and
    // receive Michael keys (32 bytes); frame: the 24-byte header and the
    // plaintext MSDU. Protect answers the frame as it goes on the air.
    // With `michael` false the frame is one fragment: the MSDU's Michael MIC
    // is not added (protect) or checked (unprotect) per frame, but over the
    // whole MSDU with tkipMichael (the 8-byte MIC of an MSDU; toAp: the
    // station's key, else the access point's transmit key).
    std::function<Bytes(const Bytes& keys, const Bytes& frame, uint64_t tsc, uint8_t keyIndex, bool michael)>
        tkipProtect;
    std::function<bool(const Bytes& keys, const Bytes& frame, Bytes* plain, bool michael)> tkipUnprotect;
    std::function<Bytes(const Bytes& keys, const Mac& da, const Mac& sa, const Bytes& msdu, bool toAp)> tkipMichael;

    // Misbehaviour.
    bool answerMsg1 = true;
    bool answerMsg3 = true;
    bool answerGroupMsg1 = true;
    bool badMicInMsg2 = false;
    Bytes msg2Element;              // non-empty: sent in message 2 instead of securityElement
    bool replayMsg2AfterMsg3 = false;
};

class ScriptedSta : public RadioPort {
public:
    ScriptedSta(Air& air, StaScript script, const std::string& name = "scripted station");
    ~ScriptedSta() override;
    ScriptedSta(const ScriptedSta&) = delete;
    ScriptedSta& operator=(const ScriptedSta&) = delete;

    StaScript& Script() { return script_; }
    Air::PortId Port() const { return port_; }

    void Authenticate(uint16_t algorithm = 0, uint16_t sequence = 1);
    void Associate(bool reassoc = false);
    void Deauthenticate(uint16_t reason);
    void Disassociate(uint16_t reason);
    // An 802.3 payload to `dst` through the access point (to-DS), protected
    // with the pairwise key or WEP unless `plain`.
    void SendData(const Mac& dst, uint16_t etherType, const Bytes& payload, bool plain = false);
    // The same, split into fragments of `fragmentSize` body bytes sent in
    // the given order of fragment numbers (empty: in order); each fragment
    // is protected on its own.
    void SendFragments(const Mac& dst, uint16_t etherType, const Bytes& payload, size_t fragmentSize,
                       const std::vector<uint8_t>& order = {});
    // Any frame as it goes on the air (no FCS).
    void SendRaw(const Bytes& frame);
    // An action frame to the access point.
    void SendAction(const Bytes& body);
    // A Michael failure report (EAPOL-Key request with the error bit).
    void ReportMicFailure();

    // What the station learnt.
    struct Heard {
        Mac dst, src;
        uint16_t etherType = 0;
        Bytes payload;
        bool group = false;
    };
    std::vector<uint16_t> authStatuses;     // of sequence 2 and 4 answers
    std::vector<uint16_t> assocStatuses;
    uint16_t aid = 0;
    std::vector<uint16_t> deauthReasons;
    std::vector<uint16_t> disassocReasons;
    std::vector<Bytes> eapolHeard;          // EAPOL packets (from the EAPOL header)
    std::vector<Bytes> actionsHeard;        // bodies
    std::vector<Heard> dataHeard;           // decrypted data frames
    size_t undecryptable = 0;
    size_t fragmentsHeard = 0;
    size_t michaelFailures = 0;             // reassembled TKIP MSDUs whose MIC did not hold
    bool pairwiseInstalled = false;
    bool groupInstalled = false;
    uint8_t groupKeyIndex = 0;
    Bytes gtk;                              // the last installed
    Bytes gtks[4];                          // by key index
    Bytes anonce;
    std::vector<Bytes> assocResponses;      // whole frames
    Bytes lastSent;                         // the last frame put on the air

    void OnAirFrame(const Bytes& frame, const RxMeta& meta) override;

    // The access point's PN of the group key from message 3 / group message 1.
    uint64_t groupRsc = 0;

private:
    void Send(Bytes frame);
    void OnEapol(const Bytes& eapol);
    void OnData(const Bytes& f);
    Bytes DataHeader(const Mac& dst, bool protect);
    void SendEapol(const Bytes& eapol, bool protect);

    Air& air_;
    StaScript script_;
    Air::PortId port_;
    uint16_t seq_ = 0;
    Bytes pmk_, kck_, kek_, tk_;
    Bytes snonce_;
    uint64_t pn_ = 1;
    Bytes lastMsg2_;
    uint64_t requestCounter_ = 0;
    uint8_t version_ = 2, descType_ = 2;
    Bytes fragments_;          // a frame being reassembled (header and body so far)
    uint16_t fragSeq_ = 0xFFFF;
    uint8_t fragNext_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// CCMP as the standard gives it, with OpenSSL's AES-CCM. frame: the MAC
// header (24 or 30 bytes, no QoS) followed by the plaintext; answers the
// protected frame.
Bytes CcmpProtect(const Bytes& tk, const Bytes& frame, size_t headerLength, uint64_t pn, uint8_t keyIndex);
// Answers false when the MIC does not verify.
bool CcmpUnprotect(const Bytes& tk, const Bytes& frame, size_t headerLength, Bytes* plain, uint64_t* pn);
Bytes PbkdfPmk(const std::string& passphrase, const std::string& ssid);

} // namespace zvair
