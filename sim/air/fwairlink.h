// Puts a simulated adapter's firmware model on the air until the model
// carries its radio itself: host commands reach a FirmwareRadio as they
// arrive, frames of "DXTM" transfers go on the air as the transfers are
// taken apart, and what the radio hears comes up in "DXRM" transfers.
#pragma once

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

private:
    zvsim::Firmware& firmware_;
    zvsim::UsbDevice& device_;
    FirmwareRadio radio_;
    std::function<void(const std::vector<uint8_t>&)> previousOut_;
    std::function<void(uint16_t)> previousOnCommand_;
    size_t framesSent_ = 0;
};

} // namespace zvair
