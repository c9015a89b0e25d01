// The access point's half of the PSK handshakes (4-way and group key), for
// the scripted access point: WPA-PSK with TKIP (descriptor 254, HMAC-MD5,
// the group key in a handshake of its own) and WPA2-PSK with CCMP (RSN
// descriptor, HMAC-SHA1, the GTK in message 3). It speaks in EAPOL frames and
// hands out the keys it agreed; the host frames and protects the frames.
#pragma once

#include <functional>
#include <string>

#include "eapolkey.h"

namespace zvwpa {

struct AuthenticatorConfig {
    Bytes pmk; // 32 bytes; or empty and the passphrase with the SSID
    std::string passphrase;
    Bytes ssid;
    Mac own{};     // AA
    Mac station{}; // SPA
    bool rsn = true;
    bool pairwiseTkip = false;
    bool groupTkip = false;
    // The element of the beacons, repeated in message 3.
    Bytes ownElement;
    // When not empty, message 2 must carry exactly this element (the one of
    // the association request).
    Bytes stationElement;
    std::string seed = "authenticator";
};

struct AgreedKey {
    uint8_t index = 0;
    Bytes key; // TKIP: temporal key, authenticator Tx MIC key, supplicant Tx MIC key
    uint64_t rsc = 0;
};

class Authenticator {
public:
    explicit Authenticator(AuthenticatorConfig config);

    // An EAPOL frame (from the version byte) for the station.
    std::function<void(const Bytes& eapol)> send;
    std::function<void(const AgreedKey& key)> onPairwise;
    std::function<void(const AgreedKey& key)> onGroup;

    // Message 1 of a fresh 4-way handshake.
    void Start();
    // Sends the last message again (a host's retry timer).
    void Resend();
    // A new group key through the group key handshake (after the 4-way
    // handshake).
    void Rekey();
    void OnEapol(const Bytes& eapol);

    bool PairwiseDone() const { return pairwiseDone_; }
    size_t GroupHandshakes() const { return groupDone_; }
    size_t MicFailureReports() const { return micFailures_; }
    size_t Refused() const { return refused_; }
    const std::string& LastRefusal() const { return lastRefusal_; }
    const Ptk& CurrentPtk() const { return ptk_; }
    const AgreedKey& Group() const { return gtk_; }
    // The transmit sequence counter of the group key, reported as RSC.
    void SetGroupRsc(uint64_t rsc) { gtk_.rsc = rsc; }

private:
    enum class Step { Idle, SentM1, SentM3, Done, SentG1 };
    int Version() const { return pairwiseTkip_ ? 1 : 2; }
    void NewGtk();
    void SendGroup1();
    void Refuse(const char* why);
    void Emit(Bytes eapol);

    AuthenticatorConfig config_;
    bool pairwiseTkip_;
    Bytes pmk_;
    Bytes anonce_;
    Ptk ptk_;
    AgreedKey gtk_;
    uint64_t replay_ = 0;
    uint64_t counter_ = 0;
    Step step_ = Step::Idle;
    bool pairwiseDone_ = false;
    size_t groupDone_ = 0;
    size_t micFailures_ = 0;
    size_t refused_ = 0;
    std::string lastRefusal_;
    Bytes last_;
};

} // namespace zvwpa
