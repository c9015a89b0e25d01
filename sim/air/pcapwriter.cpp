/*
 * Builds a capture file record by record: Open writes a 24-byte global header, then each Write
 * adds a 16-byte record header, the 16-byte radiotap header and the frame. Both flush, so a
 * running simulation's file can be read up to its latest frame. Header numbers are laid down low
 * byte first, whatever the host's byte order.
 */
#include "pcapwriter.h"

namespace zvair {
namespace {
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
} // namespace

PcapWriter::~PcapWriter() { Close(); }

bool PcapWriter::Open(const std::string& path)
{
    // Ends an earlier capture first; if the new file cannot be opened, path_ and count_ still
    // describe that earlier one.
    Close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    path_ = path;
    count_ = 0;
    Bytes h;
    Put32(h, 0xA1B2C3D4); // microsecond time stamps
    Put16(h, 2);
    Put16(h, 4);
    Put32(h, 0);     // this zone
    Put32(h, 0);     // accuracy
    Put32(h, 65535); // snap length
    Put32(h, 127);   // IEEE 802.11 with radiotap
    std::fwrite(h.data(), 1, h.size(), file_);
    std::fflush(file_);
    return true;
}

void PcapWriter::Close()
{
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

Bytes PcapWriter::Radiotap(const RadiotapInfo& info)
{
    // Present: flags (1), rate (2), channel (3), antenna signal (5), antenna noise (6).
    // Their natural alignment needs no padding in this order: 8, 9, 10..13, 14, 15.
    Bytes r{0, 0};
    Put16(r, 16);
    Put32(r, (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6));
    r.push_back(info.fcsIncluded ? 0x10 : 0x00);
    r.push_back(info.rate500k);
    Put16(r, ChannelToMhz(info.channel));
    // Channel 6 at 11 Mbit/s (22) gives 0x00A0, at 6 Mbit/s (12) 0x00C0; channel 36 gives 0x0140.
    uint16_t flags = info.channel <= 14 ? 0x0080 : 0x0100; // 2 GHz or 5 GHz spectrum
    flags |= (info.channel <= 14 && (info.rate500k == 2 || info.rate500k == 4 || info.rate500k == 11 ||
                                     info.rate500k == 22))
                 ? 0x0020  // CCK
                 : 0x0040; // OFDM
    Put16(r, flags);
    r.push_back(static_cast<uint8_t>(info.signalDbm));
    r.push_back(static_cast<uint8_t>(info.noiseDbm));
    return r;
}

void PcapWriter::Write(uint64_t atUs, const Bytes& frame, const RadiotapInfo& info)
{
    if (!file_) return;
    Bytes rt = Radiotap(info);
    Bytes rec;
    // Time 2500000 is stored as 2 seconds and 500000 microseconds.
    Put32(rec, static_cast<uint32_t>(atUs / 1000000));
    Put32(rec, static_cast<uint32_t>(atUs % 1000000));
    uint32_t len = static_cast<uint32_t>(rt.size() + frame.size());
    // Captured and original length are equal because frames are stored whole.
    Put32(rec, len);
    Put32(rec, len);
    std::fwrite(rec.data(), 1, rec.size(), file_);
    std::fwrite(rt.data(), 1, rt.size(), file_);
    std::fwrite(frame.data(), 1, frame.size(), file_);
    std::fflush(file_);
    ++count_;
}

} // namespace zvair
