#include "fwairlink.h"

#include "scriptedsta.h"
#include "wep.h"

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
    radio_.protectData = [this](Bytes& f) { return Protect(f); };
    radio_.unprotectData = [this](Bytes& f) { return Unprotect(f); };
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
        if (firmware_.asleep) {
            heldWhileAsleep_.push_back(std::move(f));
            return;
        }
        firmware_.SendRx({f});
    };
    firmware_.onWake = [this] {
        // What came while the device dozed, in order, up to five a transfer.
        for (size_t i = 0; i < heldWhileAsleep_.size(); i += 5)
            firmware_.SendRx(std::vector<zvsim::Firmware::RxFrame>(
                heldWhileAsleep_.begin() + i, heldWhileAsleep_.begin() + std::min(i + 5, heldWhileAsleep_.size())));
        heldWhileAsleep_.clear();
    };
}

namespace {

size_t HeaderLength(const Bytes& f)
{
    size_t h = (f[1] & 3) == 3 ? 30 : 24;
    if (f[0] & 0x80) h += 2;
    return h;
}

} // namespace

// WEP and CCMP with the keys the host installed; the packet number is the
// one the host wrote into the CCMP header, the WEP IV the firmware's own. A
// frame the firmware holds no key for leaves as the host built it.
bool FirmwareAirLink::Protect(Bytes& f)
{
    // Key control 1: the host protects frames itself; they leave as they are.
    if (firmware_.keys.control == 1) return true;
    const size_t h = HeaderLength(f);
    if (f.size() < h + 8) return false;
    const zvsim::Firmware::KeyTable& keys = firmware_.keys;
    const bool group = (f[4] & 1) != 0;
    const uint8_t* iv = &f[h];
    if (iv[3] & 0x20) {
        const zvsim::Firmware::Key& k = group ? keys.group : keys.pairwise;
        // No key of the firmware's for it: the host protected it itself.
        if (!k.valid || k.cipher != 2 || f.size() < h + 16) return true;
        const uint64_t pn = uint64_t(iv[0]) | uint64_t(iv[1]) << 8 | uint64_t(iv[4]) << 16 | uint64_t(iv[5]) << 24 |
                            uint64_t(iv[6]) << 32 | uint64_t(iv[7]) << 40;
        Bytes plain(f.begin(), f.begin() + static_cast<long>(h));
        plain.insert(plain.end(), f.begin() + static_cast<long>(h + 8), f.end() - 8);
        f = CcmpProtect(Bytes(k.key.begin(), k.key.end()), plain, h, pn, static_cast<uint8_t>(iv[3] >> 6));
        ++protectedFrames;
        return true;
    }
    if (keys.defaultWep < 0 || !keys.wep[static_cast<size_t>(keys.defaultWep)].valid) return true;
    const zvsim::Firmware::Key& k = keys.wep[static_cast<size_t>(keys.defaultWep)];
    const Bytes key(k.key.begin(), k.key.begin() + k.length);
    const Bytes wep = WepEncrypt(key, static_cast<uint8_t>(keys.defaultWep), wepIv_++, &f[h + 4], f.size() - h - 8);
    f.resize(h);
    f.insert(f.end(), wep.begin(), wep.end());
    ++protectedFrames;
    return true;
}

bool FirmwareAirLink::Unprotect(Bytes& f)
{
    if (firmware_.keys.control == 1) return false;
    const size_t h = HeaderLength(f);
    if (f.size() < h + 8) return false;
    const zvsim::Firmware::KeyTable& keys = firmware_.keys;
    const bool group = (f[4] & 1) != 0;
    Bytes plain;
    if (f[h + 3] & 0x20) {
        const zvsim::Firmware::Key& k = group ? keys.group : keys.pairwise;
        if (!k.valid || k.cipher != 2) return false; // the host decrypts it (TKIP, or no key here)
        uint64_t pn = 0;
        if (!CcmpUnprotect(Bytes(k.key.begin(), k.key.end()), f, h, &plain, &pn)) {
            ++droppedFrames;
            f.clear();
            return false;
        }
        auto it = rxPn_.find(group ? 1 : 0);
        if (it != rxPn_.end() && pn <= it->second) {
            ++droppedFrames;
            f.clear();
            return false;
        }
        rxPn_[group ? 1 : 0] = pn;
    } else {
        const size_t index = f[h + 3] >> 6;
        const zvsim::Firmware::Key& k = keys.wep[index];
        if (!k.valid) return false;
        if (!WepDecrypt(Bytes(k.key.begin(), k.key.begin() + k.length), &f[h], f.size() - h, &plain)) {
            ++droppedFrames;
            f.clear();
            return false;
        }
    }
    f.resize(h);
    f[1] = static_cast<uint8_t>(f[1] & ~0x40);
    f.insert(f.end(), plain.begin(), plain.end());
    ++unprotectedFrames;
    return true;
}

FirmwareAirLink::~FirmwareAirLink()
{
    firmware_.onCommand = previousOnCommand_;
    device_.onOut = previousOut_;
    radio_.deliver = nullptr;
    firmware_.onWake = nullptr;
}

} // namespace zvair
