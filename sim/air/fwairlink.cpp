#include "fwairlink.h"

#include <algorithm>

namespace zvair {

FirmwareAirLink::FirmwareAirLink(zvsim::Firmware& firmware, zvsim::UsbDevice& device, Air& air,
                                 const std::string& name, uint8_t channel)
    : firmware_(firmware),
      device_(device),
      radio_(air, name, Mac{firmware.mac}, channel),
      previousOut_(device.onOut),
      previousOnCommand_(firmware.onCommand),
      framesSent_(firmware.txFrames.size())
{
    firmware_.onCommand = [this](uint16_t code) {
        const auto& c = firmware_.commands.back();
        radio_.OnCommand(c.record.data(), c.record.size());
        if (code == 0x0202) radio_.SetAddress(Mac{firmware_.currentMac});
        if (code == 0x1122) {
            // The radio protects frames with the WEP keys the key table holds.
            const auto& keys = firmware_.keys;
            for (uint8_t i = 0; i < 4; ++i) {
                const auto& k = keys.wep[i];
                radio_.SetWepKey(i, k.valid ? Bytes(k.key.begin(), k.key.begin() + std::min<size_t>(k.length, 16))
                                            : Bytes{});
            }
            if (keys.defaultWep >= 0) radio_.SetWepTxIndex(static_cast<uint8_t>(keys.defaultWep));
        }
        if (previousOnCommand_) previousOnCommand_(code);
    };
    device_.onOut = [this](const std::vector<uint8_t>& bytes) {
        if (previousOut_) previousOut_(bytes);
        while (framesSent_ < firmware_.txFrames.size()) {
            const auto& f = firmware_.txFrames[framesSent_++];
            // A radio that is off sends nothing; the frame counts as failed.
            if (!firmware_.radioOn) {
                ++firmware_.statisticsCounters[2];
                continue;
            }
            radio_.Transmit(f.data.data(), f.data.size(), f.txControl);
        }
    };
    radio_.deliver = [this](const DeviceRxFrame& rx) {
        if (!firmware_.radioOn) return; // a radio that is off hears nothing
        zvsim::Firmware::RxFrame f;
        f.noise = rx.noise;
        f.channel = rx.channel;
        f.signal = rx.signal;
        f.rxInfo1 = rx.rxInfo1;
        f.rxInfo2 = rx.rxInfo2;
        f.rxRate = rx.rxRate;
        f.data = rx.data;
        firmware_.SendRx({f});
    };
}

FirmwareAirLink::~FirmwareAirLink()
{
    firmware_.onCommand = previousOnCommand_;
    device_.onOut = previousOut_;
    radio_.deliver = nullptr;
}

} // namespace zvair
