// The access-point side of the firmware model: the firmware beacons and
// answers probe requests itself, from the BSS parameter block the host sends
// with 0x1101 (layout in driver/med/802.11/ap/apbss.h). 0x1100 with 1 starts
// the BSS on the block's DS channel, 0x1100 with 0 stops it; 0x0050 switches
// the SSID broadcast, 0x010F sets the ERP bits (a new block clears them) and
// 0x1121 moves the BSS to another channel. Everything goes out through the radio's port on the
// virtual clock, so it is in the capture of the air.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "air.h"
#include "fwradio.h"

namespace zvsim {
class Firmware;
}

namespace zvair {

class FirmwareAirLink;

// The BSS parameter block as the firmware understood it.
struct BssParams {
    std::string ssid;
    uint8_t bssType = 1;
    uint16_t beaconPeriodTu = 100;
    uint8_t dtimPeriod = 1;
    bool hideSsid = false;
    bool erp = false;
    uint8_t mode = 0;
    uint8_t band = 0;
    uint8_t channel = 0;
    uint16_t capability = 0;
    Bytes basicRates;       // 500 kbit/s units, no basic bit
    Bytes operationalRates; // the basic ones included
    Bytes security;         // elements as they go on the air
};

constexpr size_t kBssParamsSize = 300;
constexpr size_t kBssParamsFixed = 84; // everything before the security elements

// Reads a block of `length` bytes (the payload that the command carried).
// Answers nothing, with the reason in *error, for a block the firmware
// cannot beacon from.
std::optional<BssParams> ParseBssParams(const uint8_t* block, size_t length, std::string* error);

class FirmwareBss {
public:
    // The radio must be on `air`; the BSS transmits through its port.
    FirmwareBss(Air& air, FirmwareRadio& radio);
    ~FirmwareBss();
    FirmwareBss(const FirmwareBss&) = delete;
    FirmwareBss& operator=(const FirmwareBss&) = delete;

    // A host command record as sent (header with its size field, then the
    // payload); `length` is what arrived. Answers true for the BSS's own codes.
    bool OnCommand(const uint8_t* record, size_t length);
    // A frame the radio heard, in the device layout; probe requests for this
    // BSS are answered.
    void OnDeviceFrame(const DeviceRxFrame& rx);

    Bytes BuildBeacon();
    Bytes BuildProbeResponse(const Mac& to);

    bool Running() const { return running_; }
    bool SsidHidden() const { return hidden_; }
    const std::optional<BssParams>& Params() const { return params_; }
    uint8_t ErpBits() const { return erpBits_; }
    size_t BeaconsSent() const { return beacons_; }
    size_t ProbeResponsesSent() const { return responses_; }
    // Commands the firmware refused, with the reason.
    const std::vector<std::string>& Errors() const { return errors_; }

    // From the end of a probe request to the start of its response.
    uint64_t responseDelayUs = 150;

private:
    void Start();
    void Stop();
    void Tune(uint8_t channel);
    void ScheduleBeacon(bool includeNow);
    uint64_t IntervalUs() const;
    Bytes Body(bool beacon, uint8_t dtimCount);
    Bytes Frame(uint8_t subtype, const Mac& to, const Bytes& body);
    void Refuse(std::string why) { errors_.push_back(std::move(why)); }

    Air& air_;
    FirmwareRadio& radio_;
    std::optional<BssParams> params_;
    bool running_ = false;
    bool hidden_ = false;
    uint8_t erpBits_ = 0;
    uint64_t beaconEvent_ = 0;
    uint16_t seq_ = 0;
    size_t beacons_ = 0, responses_ = 0;
    std::vector<std::string> errors_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Puts a FirmwareBss on a firmware model that is already on the air: host
// commands reach it after the radio has seen them, and what the radio hears
// passes it on the way up. Undone when it goes, so it must go before the
// air link (declare it after).
class FirmwareBssLink {
public:
    FirmwareBssLink(zvsim::Firmware& firmware, FirmwareAirLink& link, Air& air);
    ~FirmwareBssLink();
    FirmwareBssLink(const FirmwareBssLink&) = delete;
    FirmwareBssLink& operator=(const FirmwareBssLink&) = delete;

    FirmwareBss& Bss() { return bss_; }

private:
    zvsim::Firmware& firmware_;
    FirmwareRadio& radio_;
    FirmwareBss bss_;
    std::function<void(uint16_t)> previousOnCommand_;
    std::function<void(const DeviceRxFrame&)> previousDeliver_;
};

} // namespace zvair
