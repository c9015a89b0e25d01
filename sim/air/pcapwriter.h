// A pcap file of everything on the air: link type 127 (radiotap), each frame
// with its channel, signal, noise and rate, time stamped with virtual time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "frame80211.h"

namespace zvair {

struct RadiotapInfo {
    uint8_t channel = 1;
    int8_t signalDbm = -50;
    int8_t noiseDbm = -95;
    uint8_t rate500k = 2; // 1 Mbit/s
    bool fcsIncluded = true;
};

class PcapWriter {
public:
    PcapWriter() = default;
    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    // Creates (truncates) the file and writes its global header.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }

    // One record; `atUs` is the virtual time of the frame's start.
    void Write(uint64_t atUs, const Bytes& frame, const RadiotapInfo& info);
    size_t Count() const { return count_; }

    // The radiotap header that Write puts in front of a frame.
    static Bytes Radiotap(const RadiotapInfo& info);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    size_t count_ = 0;
};

} // namespace zvair
