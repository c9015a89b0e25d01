// The radio half of the firmware model: what the adapter's firmware does
// between the host's frames and the air. It turns a frame in the device frame
// layout ([u16 length][FC][Dur][A1][A2][A3][Seq][A4], body at 32) into its
// over-the-air form and back, keeps the address filter, and follows the
// channel commands (0x010A tune, 0x0107 leave the home channel, 0x0108 set
// the BSSID and return home). The firmware model owns one and feeds it the
// command records and "DXTM" frames; what it hands up goes into "DXRM"
// transfers. Tests may also drive it directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "air.h"

namespace zvair {

// One received frame as the firmware reports it in a "DXRM" transfer.
struct DeviceRxFrame {
    uint8_t noise = 5;
    uint8_t channel = 0;
    uint8_t signal = 0; // dBm = signal - noise - 96
    uint16_t rxInfo1 = 0; // low 4 bits: TID of a QoS data frame
    uint16_t rxInfo2 = 0;
    uint16_t rxRate = 0;
    Bytes data; // device frame layout, length word = total length
};

class FirmwareRadio : public RadioPort {
public:
    FirmwareRadio(Air& air, const std::string& name, const Mac& address, uint8_t channel = 1);
    ~FirmwareRadio() override;

    // A host command record as sent: FwCmdHeader {code, size, sequence,
    // result} then its payload. Answers true when the command was one of
    // the radio's.
    bool OnCommand(const uint8_t* record, size_t length);

    // A "DXTM" frame: device layout with the body length in the length word;
    // txControl's low byte is the QoS Control (high byte 0xFF: not QoS).
    void Transmit(const uint8_t* deviceFrame, size_t length, uint16_t txControl = 0xFF00);

    // Where received frames go (the firmware model packs them into "DXRM").
    std::function<void(const DeviceRxFrame&)> deliver;
    // The processor of the device this radio belongs to, if it has one: what
    // the air brings and the radio's own beacons run under it, so that they
    // take turns with the host's commands and transfers as on the chip.
    std::recursive_mutex* processor = nullptr;

    void SetAddress(const Mac& a) { address_ = a; }
    const Mac& Address() const { return address_; }
    uint8_t Channel() const { return air_.Channel(port_); }
    uint8_t HomeChannel() const { return home_; }
    bool OffChannel() const { return offChannel_; }
    const Mac& Bssid() const { return bssid_; }
    Air::PortId Port() const { return port_; }
    // Accept every frame regardless of address 1 (a monitor).
    bool promiscuous = false;

    // What the join commands left (0x010D: association id, BSSID, rates;
    // 0x0110: rates).
    uint16_t Aid() const { return aid_; }
    const Mac& AssocBssid() const { return assocBssid_; }
    const std::array<uint8_t, 14>& Rates() const { return rates_; }
    size_t AidCommands() const { return aidCommands_; }

    // WEP keys held by the firmware ("EncryptionType" 0): a frame the host
    // marks protected, with room for the IV and ICV, is encrypted here with
    // the transmit key.
    void SetWepKey(uint8_t index, const Bytes& key) { wepKeys_[index & 3] = key; }
    void SetWepTxIndex(uint8_t index) { wepTx_ = index & 3; }
    size_t FramesEncrypted() const { return encrypted_; }

    // The firmware's own protection of data frames while it holds the keys
    // ("EncryptionType" 0): each data frame the host marked protected goes
    // through `protectData` before the air (false: it is not sent), and each
    // protected data frame heard through `unprotectData` (false: it goes up
    // as it came, for the host to decrypt; an emptied frame does not go up).
    // The second word of the receive status it may set: bit 2 a Michael
    // failure, bit 3 its mark, bits 4-5 the key index. Over-the-air frames
    // without FCS.
    std::function<bool(Bytes& frame)> protectData;
    std::function<bool(Bytes& frame, uint16_t* rxInfo2)> unprotectData;

    void OnAirFrame(const Bytes& frame, const RxMeta& meta) override;

    // Ad hoc beaconing: host command 0x0100 hands over a whole beacon (the
    // frame buffer at 133 of its record, the interval at 22), which the
    // radio then sends at every target beacon time of its timer, with the
    // timestamp filled in; 0x0111 with action 0, and every beacon of its own
    // network heard while it beacons, set the timer to the heard timestamp
    // when that is later (the network's timing); 0x010E stops it. A beacon
    // of another network than the one beaconed so far starts the timer
    // again from 0, so that an older network has the later timer.
    // `mayBeacon` says whether the device is awake with its radio on.
    std::function<bool()> mayBeacon;
    size_t BeaconsSent() const { return beaconsSent_; }
    bool Beaconing() const { return beaconEvent_ != 0; }
    const Bytes& BeaconTemplate() const { return beacon_; }
    uint64_t Tsf() const;
    void StopBeaconing();

    // Conversions, exposed for tests.
    static Bytes DeviceToAir(const uint8_t* deviceFrame, size_t length, uint16_t txControl);
    static Bytes AirToDevice(const Bytes& airFrameWithoutFcs, uint16_t* tid);

private:
    Air& air_;
    Air::PortId port_;
    Mac address_;
    Mac bssid_{};
    uint8_t home_;
    bool offChannel_ = false;
    uint16_t aid_ = 0;
    Mac assocBssid_{};
    std::array<uint8_t, 14> rates_{};
    size_t aidCommands_ = 0;
    std::array<Bytes, 4> wepKeys_;
    uint8_t wepTx_ = 0;
    uint32_t wepIv_ = 0x000100;
    size_t encrypted_ = 0;
    Bytes beacon_;           // over the air, without FCS
    uint32_t beaconIntervalUs_ = 0;
    int64_t tsfOffset_ = 0;  // timer = virtual time + offset
    uint64_t beaconEvent_ = 0;
    size_t beaconsSent_ = 0;
    uint16_t txSequence_ = 0;   // the last sequence number given to a frame
    void ScheduleBeacon();
    void AdoptTsf(uint64_t heard);
};

} // namespace zvair
