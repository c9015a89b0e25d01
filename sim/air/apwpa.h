// The data side of a scripted access point: a PSK authenticator (WPA2-PSK
// with CCMP) for each station that associates, CCMP on the air with
// OpenSSL, and a host behind the access point that answers ARP and ICMP echo
// and echoes UDP. Everything here is the simulated world's own code, so it
// judges the station's whole data path.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "authenticator.h"
#include "scriptedap.h"

namespace zvair {

struct ApHostConfig {
    // Empty: an open network (data in the clear), or WEP with `wepKey`.
    std::string passphrase;
    Bytes wepKey; // 5 or 13 bytes: static WEP for data both ways
    uint8_t wepIndex = 0;
    bool tkip = false; // WPA-PSK with TKIP (the WPA element of the beacon) instead of WPA2-PSK with CCMP
    Mac hostMac{{0x02, 0x00, 0x00, 0x00, 0x00, 0xFE}};
    std::array<uint8_t, 4> hostIp{{192, 168, 77, 1}};
    uint64_t handshakeDelayUs = 20'000; // from the association to message 1
    uint64_t resendUs = 1'000'000;      // message retries, three at most
    // Frames to the station whose body (LLC header and payload) is longer
    // go out in fragments of this size (0: never).
    size_t fragmentThreshold = 0;
};

// The reply of the host to an 802.3 frame (ARP request for its address, ICMP
// echo request, UDP datagram to its address); empty when it has none.
Bytes HostReply(const Bytes& ethernet, const Mac& hostMac, const std::array<uint8_t, 4>& hostIp);
// The IPv4 header checksum (also usable to check one: 0 over a good header).
uint16_t IpChecksum(const uint8_t* data, size_t length);

class PskApHost {
public:
    PskApHost(ScriptedAp& ap, ApHostConfig config);
    ~PskApHost();
    PskApHost(const PskApHost&) = delete;
    PskApHost& operator=(const PskApHost&) = delete;

    // A new group key for the station through the group key handshake.
    void RekeyGroup();
    // A new pairwise key through a fresh 4-way handshake; its packet
    // numbers start again from 1.
    void RekeyPairwise();
    // An 802.3 frame from the host to the station (or broadcast), protected
    // with the pairwise or group key.
    void SendFromHost(const Bytes& ethernet);
    // 802.3 frames from the host to the station packed into one QoS data
    // frame with A-MSDU Present (open networks: sent in the clear). A subframe
    // length may be overridden (lengthOverride >= 0 for subframe `damaged`)
    // to put a malformed aggregate on the air.
    void SendAmsduFromHost(const std::vector<Bytes>& ethernets, uint8_t tid, int damaged = -1,
                           int lengthOverride = -1);
    // --- 802.11n: the access point as an HT peer (open networks) ---
    // An 802.3 frame from the host as QoS data of a TID with the sequence
    // number given, so that a test puts frames on the air out of order.
    void SendQosFromHost(const Bytes& ethernet, uint8_t tid, uint16_t sequence);
    // Block Ack action frames and the Block Ack Request to the station.
    void SendAddbaRequest(uint8_t tid, uint16_t bufferSize, uint16_t startSequence, uint8_t token,
                          uint16_t timeoutTu = 0);
    void SendDelba(uint8_t tid, bool initiator, uint16_t reason = 37);
    void SendBar(uint8_t tid, uint16_t startSequence);
    // ADDBA requests of the station are answered with this status (when
    // answerAddba), and every action frame heard is kept.
    bool answerAddba = true;
    uint16_t addbaStatus = 0;
    std::vector<Bytes> actionsHeard;
    // The access point's own answers to action frames (ADDBA responses).
    size_t addbaAnswered = 0;
    // ADDTS requests are answered with this status: 0 admits the stream
    // with `mediumTime`, 40 names `addtsDelayTu` in a TS Delay element.
    bool answerAddts = true;
    uint16_t addtsStatus = 0;
    uint32_t addtsDelayTu = 0;
    uint16_t mediumTime = 0x0120;
    size_t addtsAnswered = 0;
    // A DELTS for the stream of this TS Info (3 bytes).
    void SendDelts(const Bytes& tsInfo);

    // A frame as it is already protected, sent again (a replay).
    void Replay(size_t index);
    // One fragment of an 802.3 frame's body as it goes on the air: fragment
    // number and sequence number as given (for mismatched sets).
    void SendFragmentOf(const Bytes& ethernet, uint16_t sequence, uint8_t fragment, bool more, size_t offset,
                        size_t length);

    const zvwpa::Authenticator* Authenticator() const { return auth_.get(); }
    bool PairwiseKeyInstalled() const { return !tk_.empty(); }
    size_t GroupKeysInstalled() const { return groupKeys_; }
    // What reached the host and what it answered (802.3 frames).
    std::vector<Bytes> received;
    size_t answered = 0;
    size_t undecryptable = 0;
    size_t replaysRefused = 0;
    size_t clearRefused = 0;
    size_t fragmentsReceived = 0;
    size_t amsdusReceived = 0, amsdusMalformed = 0;
    size_t michaelFailures = 0;
    // The next frame to the station carries a wrong Michael MIC (with a good
    // ICV), as a forger who lacks the MIC key would send it.
    bool corruptNextMichael = false;
    size_t fragmentSetsDropped = 0;
    // Every data frame this side put on the air, as sent.
    std::vector<Bytes> sent;

private:
    void OnAssociated(const Mac& station, const Bytes& request);
    void OnData(const Bytes& frame);
    void SendEapol(const Bytes& eapol);
    void SendData(const Mac& dst, const Mac& src, const Bytes& llcAndPayload, bool group);
    Bytes WithMichael(const Mac& dst, const Mac& src, const Bytes& llc, bool group);
    void SendFragment(const Mac& dst, const Mac& src, const Bytes& piece, bool group, uint16_t sc, bool more);
    void OnBody(const Bytes& frame, const Bytes& body);
    void OnAction(const Bytes& frame);
    void SendAction(const Bytes& body);
    void ScheduleResend(uint64_t delay, int left);

    ScriptedAp& ap_;
    ApHostConfig config_;
    Mac station_{};
    std::unique_ptr<zvwpa::Authenticator> auth_;
    Bytes tk_, gtk_;
    uint8_t gtkIndex_ = 1;
    size_t groupKeys_ = 0;
    uint64_t pn_ = 0, groupPn_ = 0, rxPn_ = 0;
    bool rxPnSeen_ = false;
    Bytes reassembly_;
    uint16_t reassemblySeq_ = 0;
    int reassemblyNext_ = -1;
    uint16_t seq_ = 0;
    uint32_t wepIv_ = 0x00A000;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace zvair
