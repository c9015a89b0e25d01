// Counts the frames of each "DXTM" transfer the station adapter hands to
// its bulk-out pipe, and notes when, for as long as it lives; the pipe's own
// handler still gets every transfer.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ksched.h"

namespace sta::test {

template <typename Device>
struct TransferWatch {
    explicit TransferWatch(Device& device) : device_(device), previous_(device.onOut)
    {
        device_.onOut = [this](const std::vector<uint8_t>& b) {
            if (b.size() >= 32 && std::memcmp(b.data(), "DXTM", 4) == 0) {
                size_t n = 0;
                for (size_t at = 0; at + 32 <= b.size();) {
                    ++n;
                    const uint32_t next =
                        b[at + 22] | b[at + 23] << 8 | b[at + 24] << 16 | static_cast<uint32_t>(b[at + 25]) << 24;
                    if (!next) break;
                    at += next;
                }
                framesPerTransfer.push_back(n);
                times.push_back(zvk::Scheduler::Get().Now());
            }
            if (previous_) previous_(b);
        };
    }
    ~TransferWatch() { device_.onOut = previous_; }
    TransferWatch(const TransferWatch&) = delete;
    TransferWatch& operator=(const TransferWatch&) = delete;

    std::vector<size_t> framesPerTransfer;
    std::vector<uint64_t> times; // when each was handed to the pipe (virtual microseconds)

private:
    Device& device_;
    decltype(Device::onOut) previous_;
};

} // namespace sta::test
