// libFuzzer target: everything that comes up the bulk-IN pipe. A whole
// adapter runs as a station or as an access point, as the first byte says
// (see fuzzworld.h); the rest of the input is a script: raw transfers,
// "DXRM" receive transfers built around fuzzed frames (each frame may get
// the addresses of the adapter and its peer, so that the fuzzer reaches past
// the address checks into authentication, association, EAPOL-Key and the
// data path), "WSCM" replies to the commands the driver sent (right code and
// sequence, fuzzed result and payload), unsolicited firmware events, a peer
// that joins (a station admitted by the access point) or a network that
// beacons and is asked for (the station), and runs of the virtual clock.
#include <cstring>

#include "fuzzinput.h"
#include "fuzzworld.h"
#include "stalayer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zvk::Scheduler;

// The station's network, and the access point's client.
constexpr uint8_t kNet[6] = {0x02, 0x5A, 0x1B, 0x00, 0x00, 0x07};
constexpr uint8_t kPeer[6] = {0x02, 0x5A, 0x1B, 0x77, 0x00, 0x01};
constexpr char kSsid[] = "fuzznet";

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A reply record to an earlier command: its code with bit 15, its
// sequence, then the fuzzed result and payload.
Bytes Reply(const zvsim::Firmware::Command& c, uint16_t result, const Bytes& payload)
{
    Bytes t = {'W', 'S', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes rec(8, 0);
    Put16(&rec[0], static_cast<uint16_t>(c.code | 0x8000));
    Put16(&rec[2], static_cast<uint16_t>(8 + payload.size()));
    Put16(&rec[4], c.sequence);
    Put16(&rec[6], result);
    rec.insert(rec.end(), payload.begin(), payload.end());
    t.insert(t.end(), rec.begin(), rec.end());
    return t;
}

// A management frame in the layout the firmware receives in (the length
// word holds the whole length).
Bytes Mgmt(uint8_t subtype, const uint8_t* a1, const uint8_t* a2, const uint8_t* a3, const Bytes& body)
{
    Bytes f(32, 0);
    f[2] = static_cast<uint8_t>(subtype << 4);
    std::memcpy(&f[6], a1, 6);
    std::memcpy(&f[12], a2, 6);
    std::memcpy(&f[18], a3, 6);
    f.insert(f.end(), body.begin(), body.end());
    Put16(f.data(), static_cast<uint16_t>(f.size()));
    return f;
}

Bytes WithSsidAndRates(Bytes fixed)
{
    fixed.push_back(0);
    fixed.push_back(sizeof kSsid - 1);
    fixed.insert(fixed.end(), kSsid, kSsid + sizeof kSsid - 1);
    fixed.insert(fixed.end(), {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 3, 1, 6});
    return fixed;
}

void Hear(zvfuzz::World& w, std::vector<Bytes> frames)
{
    std::vector<zvsim::Firmware::RxFrame> rx(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) rx[i].data = std::move(frames[i]);
    w.rig.firmware.SendRx(rx);
    Scheduler::Get().RunFor(5'000);
}

// Puts the adapter and its peer into a frame's addresses.
void Address(zvfuzz::World& w, Bytes& f, uint8_t how)
{
    if (f.size() < 24 || how == 0) return;
    const uint8_t* own = w.rig.firmware.mac.data();
    if (how == 2) {
        std::memset(&f[6], 0xFF, 6);
    } else if (w.ap) {
        std::memcpy(&f[6], own, 6);
        std::memcpy(&f[12], kPeer, 6);
        std::memcpy(&f[18], own, 6);
    } else {
        std::memcpy(&f[6], own, 6);
        std::memcpy(&f[12], kNet, 6);
        std::memcpy(&f[18], kNet, 6);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zvfuzz::Input in(data, size);
    zvfuzz::Session session(in.U8());
    zvfuzz::World& w = session.world();
    zvsim::AdapterRig& rig = w.rig;
    const uint8_t* own = rig.firmware.mac.data();
    for (int n = 0; n < 48 && !in.Empty(); ++n) {
        switch (in.U8() % 10) {
        case 0: rig.device.SendIn(in.Piece()); break;
        case 1: {
            std::vector<zvsim::Firmware::RxFrame> frames(1 + in.U8() % 5);
            for (auto& f : frames) {
                const uint8_t how = in.U8();
                f.noise = in.U8();
                f.channel = in.U8();
                f.signal = in.U8();
                f.rxInfo1 = in.U16();
                f.rxInfo2 = in.U16();
                f.rxRate = in.U16();
                f.data = in.Piece();
                Address(w, f.data, how % 3);
            }
            rig.firmware.SendRx(frames);
            break;
        }
        case 2:
        case 3: {
            const auto& sent = rig.firmware.commands;
            const size_t back = in.U8();
            const uint16_t result = in.U16();
            Bytes payload = in.Piece();
            if (!sent.empty()) rig.device.SendIn(Reply(sent[sent.size() - 1 - back % sent.size()], result, payload));
            break;
        }
        case 4: {
            const uint16_t code = in.U16();
            rig.firmware.SendEvent(code, in.Piece());
            break;
        }
        case 5:
            if (w.ap) {
                // A client authenticates (open) and associates.
                Hear(w, {Mgmt(11, own, kPeer, own, {0, 0, 1, 0, 0, 0})});
                Hear(w, {Mgmt(0, own, kPeer, own, WithSsidAndRates({0x31, 0x04, 10, 0}))});
            } else {
                StaRequestConnect(w.Layer(), in.U8() & 1 ? kSsid : "");
            }
            break;
        case 6:
            if (!w.ap) StaRequestScan(w.Layer(), "", in.U8() & 1);
            break;
        case 7: {
            // The station's network beacons on channel 6.
            static const uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            Hear(w, {Mgmt(8, kAll, kNet, kNet, WithSsidAndRates({0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x04}))});
            break;
        }
        default: Scheduler::Get().RunFor(uint64_t(in.U8()) * 2'000); break;
        }
        Scheduler::Get().RunFor(500);
    }
    Scheduler::Get().RunFor(2'000);
    return 0;
}
