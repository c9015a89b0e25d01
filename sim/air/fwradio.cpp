#include "fwradio.h"

#include <algorithm>

#include "ksched.h"
#include "wep.h"

namespace zvair {
namespace {
constexpr size_t kDevHeader = 32; // length word + four-address header
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
} // namespace

FirmwareRadio::FirmwareRadio(Air& air, const std::string& name, const Mac& address, uint8_t channel)
    : air_(air), port_(air.Attach(this, name, channel)), address_(address), home_(channel)
{
}

FirmwareRadio::~FirmwareRadio()
{
    StopBeaconing();
    air_.Detach(port_);
}

uint64_t FirmwareRadio::Tsf() const
{
    return static_cast<uint64_t>(static_cast<int64_t>(zvk::Scheduler::Get().Now()) + tsfOffset_);
}

void FirmwareRadio::AdoptTsf(uint64_t heard)
{
    // As the timing function of an independent BSS asks: a later timer wins,
    // an earlier one is ignored, so that the stations of a network converge
    // on its oldest member's time.
    if (heard <= Tsf()) return;
    tsfOffset_ = static_cast<int64_t>(heard) - static_cast<int64_t>(zvk::Scheduler::Get().Now());
    if (beaconEvent_) ScheduleBeacon();
}

void FirmwareRadio::StopBeaconing()
{
    if (beaconEvent_) zvk::Scheduler::Get().Cancel(beaconEvent_);
    beaconEvent_ = 0;
}

void FirmwareRadio::ScheduleBeacon()
{
    StopBeaconing();
    if (beacon_.empty() || beaconIntervalUs_ == 0) return;
    // The next target beacon time of the timer: stations that share the
    // network's timing beacon at the same moments.
    const uint64_t tsf = Tsf();
    const uint64_t delay = beaconIntervalUs_ - tsf % beaconIntervalUs_;
    beaconEvent_ = zvk::Scheduler::Get().Post(
        delay,
        [this] {
            std::unique_lock<std::recursive_mutex> turn;
            if (processor) turn = std::unique_lock<std::recursive_mutex>(*processor);
            beaconEvent_ = 0;
            if (!offChannel_ && (!mayBeacon || mayBeacon()) && beacon_.size() >= 32) {
                Bytes f = beacon_;
                const uint64_t t = Tsf();
                for (int i = 0; i < 8; ++i) f[24 + i] = static_cast<uint8_t>(t >> (8 * i));
                // The device numbers what it sends itself.
                const uint16_t sc = static_cast<uint16_t>((beaconsSent_ & 0xFFF) << 4);
                f[22] = static_cast<uint8_t>(sc);
                f[23] = static_cast<uint8_t>(sc >> 8);
                air_.Transmit(port_, std::move(f));
                ++beaconsSent_;
            }
            ScheduleBeacon();
        },
        "ad hoc beacon", zvk::EventContext::Device);
}

bool FirmwareRadio::OnCommand(const uint8_t* record, size_t length)
{
    if (length < 8) return false;
    uint16_t code = Get16(record) & 0x7FFF;
    switch (code) {
    case 0x010A: // tune: channel at 10
        if (length < 11 || record[10] == 0) return true;
        air_.SetChannel(port_, record[10]);
        if (!offChannel_) home_ = record[10];
        return true;
    case 0x0107: // leave the home channel; remember it
        if (!offChannel_) home_ = air_.Channel(port_);
        offChannel_ = true;
        return true;
    case 0x010D: // association id at 8, BSSID at 10, protection at 16, rates at 20
        if (length < 34) return true;
        aid_ = Get16(record + 8);
        std::copy(record + 10, record + 16, assocBssid_.begin());
        std::copy(record + 20, record + 34, rates_.begin());
        ++aidCommands_;
        return true;
    case 0x0110: // the link rate set at 8
        if (length >= 22) std::copy(record + 8, record + 22, rates_.begin());
        return true;
    case 0x0100: { // the whole beacon request
        if (length < 133 + 2) return true;
        const size_t body = Get16(record + 133);
        if (body + kDevHeader > 256 || 133 + kDevHeader + body > length) return true;
        Bytes f = DeviceToAir(record + 133, kDevHeader + body, 0xFF00);
        if (f.size() < 24 + 12) return true;
        // A network other than the one beaconed so far: the timer starts
        // again from 0 with it (a network started later is the younger), and
        // a joined network's timing comes with its beacons.
        const bool sameNetwork = !beacon_.empty() && std::equal(f.begin() + 16, f.begin() + 22, bssid_.begin());
        if (!sameNetwork) tsfOffset_ = -static_cast<int64_t>(zvk::Scheduler::Get().Now());
        beacon_ = std::move(f);
        std::copy(beacon_.begin() + 16, beacon_.begin() + 22, bssid_.begin());
        beaconIntervalUs_ = static_cast<uint32_t>(Get16(record + 22)) * 1024;
        ScheduleBeacon();
        return true;
    }
    case 0x0111: // 8: action; 12: a heard beacon from its timestamp on
        if (length >= 20 && (record[8] | record[9] << 8) == 0) {
            uint64_t heard = 0;
            for (int i = 7; i >= 0; --i) heard = heard << 8 | record[12 + i];
            AdoptTsf(heard);
        }
        return true;
    case 0x010E: // leaving ad hoc mode
        StopBeaconing();
        beacon_.clear();
        return false;
    case 0x0108: // BSSID at 12; back to the home channel
        if (length >= 18) std::copy(record + 12, record + 18, bssid_.begin());
        air_.SetChannel(port_, home_);
        offChannel_ = false;
        return true;
    default:
        return false;
    }
}

Bytes FirmwareRadio::DeviceToAir(const uint8_t* d, size_t length, uint16_t txControl)
{
    if (length < kDevHeader) return {};
    size_t bodyLength = std::min<size_t>(Get16(d), length - kDevHeader);
    uint8_t fc0 = d[2], fc1 = d[3];
    bool wds = (fc1 & 3) == 3;
    bool qosData = ((fc0 >> 2) & 3) == 2 && (fc0 & 0x80);
    Bytes f(d + 2, d + 26); // FC .. sequence control
    if (wds) f.insert(f.end(), d + 26, d + 32);
    if (qosData) {
        uint8_t qos = (txControl >> 8) == 0xFF ? 0 : static_cast<uint8_t>(txControl);
        f.push_back(qos);
        f.push_back(0);
    }
    f.insert(f.end(), d + kDevHeader, d + kDevHeader + bodyLength);
    return f;
}

Bytes FirmwareRadio::AirToDevice(const Bytes& a, uint16_t* tid)
{
    if (tid) *tid = 0;
    uint8_t type = a.empty() ? 0 : (a[0] >> 2) & 3;
    size_t minimum = type == 1 ? 10 : 24;
    if (a.size() < minimum) return {};
    Bytes d(kDevHeader, 0);
    size_t headerCopy = std::min<size_t>(a.size(), 24);
    std::copy(a.begin(), a.begin() + static_cast<long>(headerCopy), d.begin() + 2);
    size_t p = headerCopy;
    if (type == 2) {
        bool wds = (a[1] & 3) == 3;
        bool qos = a[0] & 0x80;
        if (wds) {
            if (a.size() < 30) return {};
            std::copy(a.begin() + 24, a.begin() + 30, d.begin() + 26);
            p = 30;
        }
        if (qos) {
            if (a.size() < p + 2) return {};
            if (tid) *tid = a[p] & 0x0F;
            if (wds) {
                d.push_back(a[p]);
                d.push_back(a[p + 1]);
            } else {
                d[26] = a[p];
                d[27] = a[p + 1];
            }
            p += 2;
        }
    }
    d.insert(d.end(), a.begin() + static_cast<long>(p), a.end());
    uint16_t total = static_cast<uint16_t>(d.size());
    d[0] = static_cast<uint8_t>(total);
    d[1] = static_cast<uint8_t>(total >> 8);
    return d;
}

void FirmwareRadio::Transmit(const uint8_t* deviceFrame, size_t length, uint16_t txControl)
{
    Bytes f = DeviceToAir(deviceFrame, length, txControl);
    if (f.empty()) return;
    // The device numbers the management and non-QoS data frames it sends:
    // a first fragment (or a whole frame) takes the next number, later
    // fragments keep their MSDU's. QoS data keeps what its sender gave it
    // (numbers per TID, which Block Ack windows follow).
    const uint8_t type = FrameType(f);
    if (type == 0 || (type == 2 && !(f[0] & 0x80))) {
        if ((f[22] & 0x0F) == 0) txSequence_ = static_cast<uint16_t>((txSequence_ + 1) & 0xFFF);
        const uint16_t sc = static_cast<uint16_t>(txSequence_ << 4 | (f[22] & 0x0F));
        f[22] = static_cast<uint8_t>(sc);
        f[23] = static_cast<uint8_t>(sc >> 8);
    }
    if (FrameType(f) == 2 && (f[1] & 0x40) && protectData) {
        if (!protectData(f)) return;
        air_.Transmit(port_, std::move(f));
        return;
    }
    const size_t header = 24;
    const Bytes& key = wepKeys_[wepTx_];
    if ((f[1] & 0x40) && FrameType(f) != 2 && !key.empty() && f.size() >= header + 8) {
        // The host left 4 bytes for the IV before the body and 4 for the ICV after it.
        Bytes wep = WepEncrypt(key, wepTx_, wepIv_++, f.data() + header + 4, f.size() - header - 8);
        f.resize(header);
        f.insert(f.end(), wep.begin(), wep.end());
        ++encrypted_;
    }
    air_.Transmit(port_, std::move(f));
}

namespace {
// The receive status's rate word of a legacy rate (index in the device's
// order of 1 to 72 Mbit/s, shifted by 3); 0 (1 Mbit/s) for a rate it lacks.
uint16_t LegacyRateWord(uint8_t rate500k)
{
    static const uint8_t kOrder[14] = {2, 4, 11, 22, 44, 12, 18, 24, 36, 48, 72, 96, 108, 144};
    for (uint16_t i = 0; i < 14; ++i)
        if (kOrder[i] == rate500k) return static_cast<uint16_t>(i << 3);
    return 0;
}
} // namespace

void FirmwareRadio::OnAirFrame(const Bytes& frame, const RxMeta& meta)
{
    std::unique_lock<std::recursive_mutex> turn;
    if (processor) turn = std::unique_lock<std::recursive_mutex>(*processor);
    if (!deliver || !FcsValid(frame)) return;
    Bytes a(frame.begin(), frame.end() - 4);
    if (a.size() < 10) return;
    bool beaconOrProbeResp = IsMgmt(a, kBeacon) || IsMgmt(a, kProbeResp);
    Mac a1 = Addr(a, 1);
    if (!promiscuous && !beaconOrProbeResp && a1 != address_ && !(a1[0] & 1)) return;
    if (IsMgmt(a, kBeacon) && beaconEvent_ && a.size() >= 32 && Addr(a, 3) == bssid_) {
        uint64_t heard = 0;
        for (int i = 7; i >= 0; --i) heard = heard << 8 | a[24 + i];
        AdoptTsf(heard);
    }
    uint16_t rxInfo2 = 0;
    if (FrameType(a) == 2 && (a[1] & 0x40) && unprotectData) unprotectData(a, &rxInfo2);
    DeviceRxFrame rx;
    rx.rxInfo2 = rxInfo2;
    rx.data = AirToDevice(a, &rx.rxInfo1);
    if (rx.data.empty()) return;
    rx.channel = meta.channel;
    rx.rxRate = LegacyRateWord(meta.rate500k);
    rx.noise = 5;
    rx.signal = static_cast<uint8_t>(std::clamp(meta.signalDbm + 96 + rx.noise, 0, 255));
    deliver(rx);
}

} // namespace zvair
