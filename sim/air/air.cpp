/*
 * Carries frames between ports on the scheduler's virtual clock. Transmit adds the FCS, reserves
 * the sender's channel, logs and captures the frame, then posts one event for each receiver that
 * is to hear it. The event runs Deliver, which checks the receiver again before handing the frame
 * over. A recursive mutex guards the shared state; it is released before OnAirFrame but held
 * during onTransmit.
 */
#include "air.h"

#include <algorithm>
#include <stdexcept>

#include "ksched.h"

namespace zvair {

Air::Air() = default;

// Posted events share this flag, so one that runs after destruction skips Deliver.
Air::~Air() { *alive_ = false; }

Air::PortId Air::Attach(RadioPort* port, const std::string& name, uint8_t channel)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    Port p;
    p.port = port;
    p.name = name;
    p.channel = channel;
    p.attached = true;
    ports_.push_back(p);
    return static_cast<PortId>(ports_.size() - 1);
}

// The entry stays because ids are indexes into ports_; erasing it would renumber later ports.
// Unknown ids are ignored.
void Air::Detach(PortId id)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (id >= 0 && static_cast<size_t>(id) < ports_.size()) {
        ports_[id].attached = false;
        ports_[id].port = nullptr;
    }
}

void Air::SetChannel(PortId id, uint8_t channel)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    ports_.at(id).channel = channel;
}
uint8_t Air::Channel(PortId id) const
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return ports_.at(id).channel;
}
const std::string& Air::Name(PortId id) const
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return ports_.at(id).name;
}

void Air::SetDefaultLink(PortId from, const LinkParams& p)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    ports_.at(from).defaults = p;
}
void Air::SetLink(PortId from, PortId to, const LinkParams& p)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    links_[{from, to}] = p;
}

LinkParams Air::Link(PortId from, PortId to) const
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = links_.find({from, to});
    return it != links_.end() ? it->second : ports_.at(from).defaults;
}

uint64_t Air::AirtimeUs(size_t bytesWithFcs, uint8_t rate500k, uint8_t channel)
{
    if (rate500k == 0) rate500k = channel <= 14 ? 2 : 12;
    bool dsss = rate500k == 2 || rate500k == 4 || rate500k == 11 || rate500k == 22;
    uint64_t preamble = dsss ? 192 : 20;
    // bits / (rate500k * 0.5 Mbit/s) in microseconds, rounded up
    uint64_t bits = static_cast<uint64_t>(bytesWithFcs) * 8 * 2;
    // Bits are doubled because the rate counts half megabits: 100 bytes at rate 2 take 192 + 1600
    // / 2 = 992 us.
    return preamble + (bits + rate500k - 1) / rate500k;
}

uint64_t Air::Transmit(PortId from, Bytes frame, uint8_t rate500k)
{
    auto& sched = zvk::Scheduler::Get();
    std::lock_guard<std::recursive_mutex> lock(mu_);
    const Port& tx = ports_.at(from);
    if (!tx.attached) throw std::logic_error("transmit from a detached port");
    uint8_t channel = tx.channel;
    if (rate500k == 0) rate500k = channel <= 14 ? 2 : 12;
    AppendFcs(frame);

    uint64_t now = sched.Now();
    // With the channel busy until 500, a frame of 200 us sent at 300 runs from 500 to 700.
    uint64_t start = std::max(now, busyUntil_[channel]);
    uint64_t airtime = airtimeOn_ ? AirtimeUs(frame.size(), rate500k, channel) : 0;
    uint64_t end = start + airtime;
    busyUntil_[channel] = end;

    Sent s{from, channel, start, end, frame};
    log_.push_back(s);
    if (capture_) {
        RadiotapInfo info;
        info.channel = channel;
        info.signalDbm = tx.defaults.signalDbm;
        info.noiseDbm = tx.defaults.noiseDbm;
        info.rate500k = rate500k;
        capture_->Write(start, frame, info);
    }
    if (onTransmit) onTransmit(s);

    for (size_t i = 0; i < ports_.size(); ++i) {
        PortId to = static_cast<PortId>(i);
        if (to == from || !ports_[i].attached || ports_[i].channel != channel) continue;
        // Link locks mu_ again, which needs the recursive mutex.
        LinkParams link = Link(from, to);
        // A lossless link draws no random number, so it does not shift the seeded sequence for
        // lossy ones.
        if (link.loss > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < link.loss) continue;
        RxMeta meta{channel, link.signalDbm, link.noiseDbm, rate500k, start};
        auto alive = alive_;
        // Post takes a delay from now, so waiting for the channel is included.
        sched.Post(end - now + link.delayUs,
                   [this, alive, from, to, frame, meta] {
                       if (*alive) Deliver(from, to, frame, meta);
                   },
                   "air frame", zvk::EventContext::Device);
    }
    return end;
}

void Air::Deliver(PortId, PortId to, const Bytes& frame, RxMeta meta)
{
    RadioPort* port;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        const Port& rx = ports_[to];
        // A receiver that retuned while the frame was on the air does not hear it.
        if (!rx.attached || !rx.port || rx.channel != meta.channel) return;
        // Copied out so that the receiver runs without the lock.
        port = rx.port;
    }
    port->OnAirFrame(frame, meta);
}

} // namespace zvair
