// Puts a simulated adapter's firmware model on the air until the model
// carries its radio itself: host commands reach a FirmwareRadio as they
// arrive, frames of "DXTM" transfers go on the air as the transfers are
// taken apart, and what the radio hears comes up in "DXRM" transfers.
#pragma once

#include <map>
#include <memory>

#include "firmware.h"
#include "fwradio.h"

namespace zvair {

class FirmwareAirLink {
public:
    FirmwareAirLink(zvsim::Firmware& firmware, zvsim::UsbDevice& device, Air& air, const std::string& name,
                    uint8_t channel = 1);
    ~FirmwareAirLink();
    FirmwareAirLink(const FirmwareAirLink&) = delete;
    FirmwareAirLink& operator=(const FirmwareAirLink&) = delete;

    FirmwareRadio& Radio() { return radio_; }
    // Data frames the firmware's keys protected and unprotected, and those it
    // dropped (no key, MIC or ICV mismatch, replay); TKIP frames whose
    // Michael failed are counted among those dropped and apart.
    size_t protectedFrames = 0, unprotectedFrames = 0, droppedFrames = 0, michaelFailures = 0;
    // The key-permutation mode (CKIP) the device took from the last
    // successful association response it passed up (element 133, byte 10):
    // the host has no command for it. While it is not 0 the device protects
    // and checks frames with CKIP under the keys it holds.
    uint8_t CkipMode() const { return ckipMode_; }

private:
    void AnswerBar(const Bytes& deviceFrame);
    bool Protect(Bytes& frame);
    bool Unprotect(Bytes& frame, uint16_t* rxInfo2);
    void NoteAssociation(const Bytes& deviceFrame);
    const zvsim::Firmware::Key* CkipKey(const Bytes& frame, size_t headerLength, bool* tkip, uint8_t* index) const;
    bool ProtectCkip(Bytes& frame, size_t headerLength);
    bool Dropped(Bytes& frame);
    bool Unprotected(Bytes& frame, size_t headerLength, const Bytes& plain);
    bool UnprotectCkip(Bytes& frame, size_t headerLength);
    bool ProtectTkip(Bytes& frame, size_t headerLength, const zvsim::Firmware::Key& key, bool group);
    bool UnprotectTkip(Bytes& frame, size_t headerLength, const zvsim::Firmware::Key& key, bool group,
                       uint16_t* rxInfo2);

    zvsim::Firmware& firmware_;
    zvsim::UsbDevice& device_;
    FirmwareRadio radio_;
    std::function<void(const std::vector<uint8_t>&)> previousOut_;
    std::function<void(uint16_t)> previousOnCommand_;
    size_t framesSent_ = 0;
    std::vector<zvsim::Firmware::RxFrame> heldWhileAsleep_;
    uint32_t wepIv_ = 0x010000;
    uint8_t ckipMode_ = 0;
    std::array<uint32_t, 4> ckipSequence_{}; // per key index, raised by 2
    // CCMP per key (0 pairwise, 1 group): the last packet number accepted
    // under the key it was accepted with; a new key starts again.
    struct PnState {
        std::array<uint8_t, 16> key{};
        uint64_t pn = 0;
    };
    std::map<int, PnState> rxPn_;
    // TKIP per key (0 pairwise, 1 group), restarted when its key changes:
    // the transmit counter and the MSDU whose fragments are on their way; the
    // last receive counter accepted.
    struct TxState {
        bool started = false;
        std::array<uint8_t, 16> key{};
        uint64_t tsc = 0;
        uint16_t sequence = 0;
        Bytes msdu;
    };
    // The receive side also follows the fragments of one MSDU: their
    // plaintext, kept until the last one brings Michael.
    struct RxState {
        bool started = false;
        std::array<uint8_t, 16> key{};
        uint64_t tsc = 0;
        bool seen = false;
        Bytes msdu;
        uint64_t fragmentTsc = 0;
        uint16_t sequence = 0;
        uint8_t nextFragment = 0; // 0: no MSDU in fragments under way
    };
    TxState tkipTx_[2];
    RxState tkipRx_[2]; // per key (0 pairwise, 1 group): the last packet number accepted
};

} // namespace zvair
