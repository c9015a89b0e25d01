// The radio medium. Devices attach a RadioPort, tune it to a channel and
// transmit 802.11 frames; the air carries each frame, with its FCS, to every
// other port tuned to the same channel when the frame ends, on the virtual
// clock. Per link (transmitter -> receiver) a test sets the signal and noise
// that the receiver hears, a loss probability and an extra delay. Frames on
// one channel take turns: a transmission waits until the channel is free,
// then occupies it for its airtime (preamble plus the bits at its rate).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "frame80211.h"
#include "pcapwriter.h"

namespace zvair {

// What a receiver learns with a frame besides its bytes.
struct RxMeta {
    uint8_t channel = 0;
    int8_t signalDbm = 0;
    int8_t noiseDbm = 0;
    uint8_t rate500k = 0;
    uint64_t startUs = 0; // when the frame began on the air
};

// The side of a simulated device that faces the air.
class RadioPort {
public:
    virtual ~RadioPort() = default;
    // A frame heard on the port's channel, FCS included.
    virtual void OnAirFrame(const Bytes& frame, const RxMeta& meta) = 0;
};

struct LinkParams {
    int8_t signalDbm = -50;
    int8_t noiseDbm = -95;
    double loss = 0.0;   // probability that the receiver misses the frame
    uint64_t delayUs = 0; // added to the airtime before delivery
};

class Air {
public:
    using PortId = int;

    Air();
    ~Air();
    Air(const Air&) = delete;
    Air& operator=(const Air&) = delete;

    PortId Attach(RadioPort* port, const std::string& name, uint8_t channel);
    void Detach(PortId id);
    void SetChannel(PortId id, uint8_t channel);
    uint8_t Channel(PortId id) const;
    const std::string& Name(PortId id) const;

    // The link every pair gets unless SetLink overrides it; the transmitter's
    // default also gives the signal written into the capture.
    void SetDefaultLink(PortId from, const LinkParams& p);
    void SetLink(PortId from, PortId to, const LinkParams& p);
    LinkParams Link(PortId from, PortId to) const;

    void SetSeed(uint32_t seed) { rng_.seed(seed); }
    // Airtime model on or off (off: frames take no time on the air).
    void SetAirtime(bool on) { airtimeOn_ = on; }

    // Transmits an over-the-air frame without FCS (the air adds it) at the
    // rate given in units of 500 kbit/s (0: 1 Mbit/s on 2.4 GHz, 6 Mbit/s on 5 GHz).
    // Answers the virtual time at which the frame will have ended.
    uint64_t Transmit(PortId from, Bytes frame, uint8_t rate500k = 0);

    static uint64_t AirtimeUs(size_t bytesWithFcs, uint8_t rate500k, uint8_t channel);

    // Every frame sent, in order, for tests.
    struct Sent {
        PortId from;
        uint8_t channel;
        uint64_t startUs;
        uint64_t endUs;
        Bytes frame; // FCS included
    };
    const std::vector<Sent>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    std::function<void(const Sent&)> onTransmit;

    // Capture of everything on the air (nullptr: none).
    void SetCapture(PcapWriter* writer) { capture_ = writer; }

private:
    struct Port {
        RadioPort* port = nullptr;
        std::string name;
        uint8_t channel = 0;
        bool attached = false;
        LinkParams defaults;
    };
    void Deliver(PortId from, PortId to, const Bytes& frame, RxMeta meta);

    // Devices transmit from every thread of the threaded scheduler: the
    // ports, links, channel occupancy, log and capture are shared. Never
    // held while a receiver takes a frame.
    mutable std::recursive_mutex mu_;
    std::vector<Port> ports_;
    std::map<std::pair<PortId, PortId>, LinkParams> links_;
    std::map<uint8_t, uint64_t> busyUntil_;
    std::mt19937 rng_{12345};
    bool airtimeOn_ = true;
    std::vector<Sent> log_;
    PcapWriter* capture_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace zvair
