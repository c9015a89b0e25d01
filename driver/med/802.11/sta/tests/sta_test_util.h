// Helpers shared by the station tests: a context with a quiet port, and a
// builder of beacon and probe-response records in the device frame layout.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "stabss.h"
#include "stacontext.h"
#include "staregion.h"

namespace sta::test {

using Bytes = std::vector<uint8_t>;

// The answers a test can choose for the port, and the LED words it receives. The port keeps a
// plain pointer to this object, so it must outlive the context.
struct QuietDevice {
    uint8_t antenna = 0x7; // both bands
    uint8_t regionIndex = 0;
    uint8_t regionCode = 0x10;
    std::vector<uint32_t> leds;
};

// Completions are never called and timers never fire, so a machine started on this port stops at
// its first wait. It suits code that finishes within the call.
inline StaPort QuietPort(QuietDevice* d)
{
    StaPort p;
    p.device = d;
    // A band is usable when its bit is in the mask; clear bits in antenna to take a band away.
    p.AntennaMask = [](void* dev, uint8_t band) -> uint8_t { return static_cast<QuietDevice*>(dev)->antenna & band; };
    p.RegionIndex = [](void* dev) { return static_cast<QuietDevice*>(dev)->regionIndex; };
    p.RegionCode = [](void* dev) { return static_cast<QuietDevice*>(dev)->regionCode; };
    p.DrainAndKick = [](void*) {};
    p.RequestKick = [](void*) {};
    p.IsKicking = [](void*) { return false; };
    p.Send0107 = [](void*, StaContext*, StaCompletion) {};
    p.SetChannel = [](void*, StaContext*, StaCompletion, uint8_t, uint8_t) {};
    p.SetBssid = [](void*, StaContext*, StaCompletion, const uint8_t*, uint8_t) {};
    p.SetLed = [](void* dev, uint32_t w) { static_cast<QuietDevice*>(dev)->leds.push_back(w); };
    p.SendMgmtFrame = [](void*, const uint8_t*, size_t) { return true; };
    p.ArmTimer = [](void*, StaContext*, StaTimerId, uint32_t) {};
    p.CancelTimer = [](void*, StaContext*, StaTimerId) {};
    return p;
}

// A context on region 0x10 (plan built, channel mask filled).
inline std::unique_ptr<StaContext> MakeContext(QuietDevice* d)
{
    // The order matters: the region fills the channel list, and the mask is computed from that
    // list.
    auto ctx = StaContextCreate(QuietPort(d));
    StaApplyRegion(ctx.get());
    ChannelMaskBuild(ctx->channelList, &ctx->channelMask);
    return ctx;
}

// Builds an element as id, length and body. The length is one byte, so a body may have at most 255
// bytes; 256 would be written as 0.
inline Bytes El(uint8_t id, std::initializer_list<uint8_t> body)
{
    Bytes e{id, static_cast<uint8_t>(body.size())};
    e.insert(e.end(), body);
    return e;
}
inline Bytes El(uint8_t id, const Bytes& body)
{
    Bytes e{id, static_cast<uint8_t>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
// An empty string gives the two bytes 0, 0, an SSID element without a name.
inline Bytes Ssid(const std::string& s) { return El(0, Bytes(s.begin(), s.end())); }

struct Frame {
    uint8_t subtype = 8; // beacon; 5 probe response
    uint8_t bssid[6] = {0x02, 0, 0, 0, 0, 1};
    uint16_t interval = 100;
    uint16_t capability = 0x0001;
    uint64_t tsf = 0x1122334455667788ull;
    std::vector<Bytes> elements;

    Bytes Build() const
    {
        // 32 bytes of device header and 12 of fixed fields: timestamp at 32, interval at 40,
        // capability at 42.
        Bytes f(44, 0);
        // The subtype sits in the upper four bits: 8 becomes 0x80, 5 becomes 0x50.
        f[2] = static_cast<uint8_t>(subtype << 4);
        std::memset(&f[6], 0xFF, 6);
        std::memcpy(&f[12], bssid, 6);
        std::memcpy(&f[18], bssid, 6);
        // Low byte first, so the default puts 0x88 at 32 and 0x11 at 39.
        for (int i = 0; i < 8; ++i) f[32 + i] = static_cast<uint8_t>(tsf >> (8 * i));
        f[40] = static_cast<uint8_t>(interval);
        f[41] = static_cast<uint8_t>(interval >> 8);
        f[42] = static_cast<uint8_t>(capability);
        f[43] = static_cast<uint8_t>(capability >> 8);
        for (const auto& e : elements) f.insert(f.end(), e.begin(), e.end());
        // Written last, when the elements are in. It counts the whole record, header included: 300
        // bytes give 0x2C, 0x01.
        f[0] = static_cast<uint8_t>(f.size());
        f[1] = static_cast<uint8_t>(f.size() >> 8);
        return f;
    }
};

inline void Hear(StaContext* ctx, const Bytes& frame, int32_t rssi = -50, uint8_t rxChannel = 6)
{
    // The update takes no channel argument, so the channel has to be in the context before the
    // call.
    ctx->rxChannel = rxChannel;
    // An exact-size copy, so that any read past the frame is caught.
    auto copy = std::make_unique<uint8_t[]>(frame.size());
    std::memcpy(copy.get(), frame.data(), frame.size());
    BssUpdateFromFrame(ctx, copy.get(), frame.size(), rssi);
}

inline std::string RecordSsid(const NdisWlanBssid& r)
{
    return std::string(reinterpret_cast<const char*>(r.ssid.ssid), r.ssid.length);
}

} // namespace sta::test
