// The access point's side of the chip maker's link-level handshake, as a
// test peer attached to a scripted access point: it takes the station's four
// messages from the data frames of the chip maker's LLC/SNAP protocol,
// checks them (message 1's passphrase decrypted with RC4 under the pair
// value of the two addresses, computed here with OpenSSL's MD5), and answers
// each after a delay with the status the script gives, or stays silent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scriptedap.h"

namespace zvair {

struct VendorPeerScript {
    // The 16-byte value both ends mix into the pair value.
    std::array<uint8_t, 16> pairBase{};
    // Replies answered (messages 1 to 4 in order; 0: silent from the start).
    int answerMessages = 4;
    // Status of each reply (index 0 answers message 1).
    std::array<uint16_t, 4> status{{0, 0, 0, 0}};
    uint64_t replyDelayUs = 2000;
    // Reply 1's text, value A and value B.
    std::string text = "zv peer";
    std::array<uint8_t, 8> valueA{{1, 2, 3, 4, 5, 6, 7, 8}};
    std::array<uint8_t, 8> valueB{{9, 10, 11, 12, 13, 14, 15, 16}};
    // Reply types sent instead of the expected one (0: the expected).
    std::array<uint16_t, 4> replyType{{0, 0, 0, 0}};
};

class VendorHskPeer {
public:
    VendorHskPeer(ScriptedAp& ap, VendorPeerScript script);
    ~VendorHskPeer();
    VendorHskPeer(const VendorHskPeer&) = delete;
    VendorHskPeer& operator=(const VendorHskPeer&) = delete;

    struct Message {
        uint16_t type = 0, length = 0, sequence = 0, status = 0;
        size_t frameLength = 0; // over the air, without FCS
        Bytes body;             // from the message body on
    };
    const std::vector<Message>& Heard() const { return heard_; }
    // Message 1's passphrase as decrypted (32 bytes), empty before it came.
    const Bytes& Passphrase() const { return passphrase_; }
    size_t RepliesSent() const { return replies_; }
    // The pair value of two addresses (symmetric), with this script's base.
    std::array<uint8_t, 16> PairValue(const Mac& a, const Mac& b) const;
    static void Rc4(const uint8_t* key, size_t keyLength, uint8_t* data, size_t length);

private:
    void OnData(const Bytes& frame);

    ScriptedAp& ap_;
    VendorPeerScript script_;
    std::function<void(const Bytes&)> previous_;
    std::vector<Message> heard_;
    Bytes passphrase_;
    size_t replies_ = 0;
    uint16_t seq_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace zvair
