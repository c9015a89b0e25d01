// The simulated scan device with its radio on the simulated air: commands
// reach the firmware model's radio side, management frames leave through a
// bulk-out pipe of 300 us, and beacons and probe responses come back through
// the receive filter with their signal. For tests and the demo.
#pragma once

#include "fwradio.h"
#include "stamlme.h"
#include "stasimdevice.h"

namespace sta::test {

class AirDevice : public test::ScanDevice {
public:
    explicit AirDevice(zvair::Air& air, uint8_t homeChannel = 1)
        : radio(air, "station", zvair::Mac{{kOwn[0], kOwn[1], kOwn[2], kOwn[3], kOwn[4], kOwn[5]}}, homeChannel)
    {
        channel = home = homeChannel;
        radio.deliver = [this](const zvair::DeviceRxFrame& rx) {
            const int noise = rx.noise ? rx.noise : 5;
            heardChannels.push_back(rx.channel);
            StaRxMgmtFrame(ctx.get(), rx.data.data(), rx.data.size(), rx.channel, int(rx.signal) - noise - 96);
        };
        StaApplyRegion(ctx.get());
    }

    zvair::FirmwareRadio radio;
    std::vector<uint8_t> heardChannels;
    // The radio's channel after each command, with its time.
    std::vector<std::pair<uint64_t, uint8_t>> tuning;

protected:
    void OnCommandRecord(const uint8_t* record, size_t length) override
    {
        ScanDevice::OnCommandRecord(record, length);
        radio.OnCommand(record, length);
        tuning.emplace_back(zvk::Scheduler::Get().Now(), radio.Channel());
    }
    void SendFrame(const uint8_t* frame, size_t length) override
    {
        std::vector<uint8_t> copy(frame, frame + length);
        zvk::Scheduler::Get().Post(
            300, [this, copy] { radio.Transmit(copy.data(), copy.size()); }, "bulk out");
    }
};

} // namespace sta::test
