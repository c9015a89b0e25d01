// A WPA-PSK and WPA2-PSK supplicant, standing in for the one the operating
// system runs above the adapter. It speaks only in 802.3 EAPOL frames and key
// installations, so it can sit on any transport: an NDIS protocol binding
// over our driver (the frames sent down and indicated up, the keys set by
// OID), or a scripted station on the air.
#pragma once

#include <functional>
#include <string>

#include "eapolkey.h"

namespace zvwpa {

struct SupplicantConfig {
    Bytes pmk;            // 32 bytes; or empty and the passphrase with the SSID
    std::string passphrase;
    Bytes ssid;
    Mac own{};            // the station's address (SPA)
    Mac authenticator{};  // the access point's address (AA)
    bool rsn = true;      // WPA2 (RSN descriptor) or WPA (descriptor 254)
    bool pairwiseTkip = false;
    // The WPA or RSN element the station put in its association request,
    // sent back in message 2 (the authenticator compares the two).
    Bytes ownElement;
    // When not empty, message 3 must carry this element (the one of the
    // access point's beacons), else the handshake is refused.
    Bytes apElement;
    std::string seed = "supplicant"; // for the SNonce
    uint8_t eapolVersion = 1;
};

// A key to install, as the key OIDs carry it: the temporal key (for TKIP
// followed by the two MIC keys), its index and receive sequence counter.
struct KeyInstall {
    bool pairwise = false;
    uint8_t index = 0;
    Bytes key;
    uint64_t rsc = 0;
    bool hasRsc = false;
    Mac bssid{};
};

class Supplicant {
public:
    explicit Supplicant(SupplicantConfig config);

    // An 802.3 frame to send (destination the access point, type 0x888E).
    std::function<void(const Bytes& frame)> send;
    // A key to install. The pairwise key comes only after OnSendComplete
    // for message 4, so that message 4 itself leaves unprotected.
    std::function<void(const KeyInstall& key)> install;

    // An 802.3 frame received (anything but EAPOL-Key from the access point
    // is ignored and counted).
    void OnFrame(const Bytes& frame);
    // The frame last handed to `send` has completed.
    void OnSendComplete();
    // Reports a Michael MIC failure to the access point (an EAPOL-Key
    // request with the Error bit).
    void ReportMicFailure(bool pairwise);
    // Forget the association (a new one starts with message 1).
    void Reset();

    // For tests that reproduce a recorded handshake: the SNonce to use.
    void SetSnonce(const Bytes& snonce) { snonce_ = snonce; }

    bool PairwiseDone() const { return pairwiseDone_; }
    size_t GroupKeysInstalled() const { return groupKeys_; }
    size_t Refused() const { return refused_; }
    const std::string& LastRefusal() const { return lastRefusal_; }
    const Ptk& CurrentPtk() const { return ptk_; }

private:
    void OnMessage1(const EapolKey& k);
    void OnMessage3(const Bytes& raw, const EapolKey& k);
    void OnGroupMessage1(const Bytes& raw, const EapolKey& k);
    void Refuse(const char* why);
    void Send(EapolKey k, bool sign);
    int KeyVersion() const { return pairwiseTkip_ ? 1 : 2; }

    SupplicantConfig config_;
    bool pairwiseTkip_;
    Bytes pmk_;
    Bytes anonce_, snonce_;
    Ptk ptk_;
    bool ptkValid_ = false;
    bool replaySeen_ = false;
    uint64_t lastReplay_ = 0;
    uint64_t requestReplay_ = 0;
    uint64_t nonceCounter_ = 0;
    bool pairwiseDone_ = false;
    bool installPending_ = false;
    KeyInstall pendingPairwise_;
    std::optional<KeyInstall> pendingGroup_;
    size_t groupKeys_ = 0;
    size_t refused_ = 0;
    std::string lastRefusal_;
};

} // namespace zvwpa
