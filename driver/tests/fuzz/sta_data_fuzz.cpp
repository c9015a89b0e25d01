// libFuzzer target: the station's data receive path with keys in place. A
// station adapter protecting frames itself joins a scripted access point
// (open, WEP, WPA with TKIP or WPA2 with CCMP, as the first byte picks) and
// keys the harness knows are installed through OID_802_11_ADD_KEY as a
// supplicant installs them. The rest of the input is a script of frames the
// access point could send: bodies the harness protects properly under the
// installed key (so the fuzzer gets past the ICV and MIC checks into
// decapsulation, defragmentation, the duplicate filter and A-MSDU) with
// fuzzed header bits, sequence control, packet numbers and an optional
// byte changed after protection; raw frames as they are; time passing.
// Every input starts from the station just joined, keys installed (see
// fuzzworld.h).
#include <cstring>

#include "frame80211.h"
#include "fuzzinput.h"
#include "fuzzworld.h"
#include "fwairlink.h"
#include "keytable.h"
#include "oid.h"
#include "scriptedap.h"
#include "scriptedsta.h"
#include "staairstation.h"
#include "stacontext.h"
#include "stadefs.h"
#include "stalayer.h"
#include "tkipframe.h"
#include "wep.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zvk::Scheduler;

enum Cipher { kOpen, kWep, kTkip, kCcmp };

const zvair::Mac kBssid{{0x02, 0x5A, 0, 0, 0, 7}};
const zvair::Mac kHost{{0x02, 0x00, 0x00, 0x00, 0x00, 0xFE}};
const uint8_t kWepKey[13] = {'f', 'u', 'z', 'z', ' ', 'w', 'e', 'p', ' ', 'k', 'e', 'y', '!'};
const uint8_t kPairwise[32] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                               0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                               0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F};
const uint8_t kGroup[32] = {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A,
                            0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
                            0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
constexpr uint8_t kGroupIndex = 1;

[[noreturn]] void Fail(const char* what)
{
    zvfuzz::Fail(what);
}

struct Joined {
    explicit Joined(Cipher c) : cipher(c), station(air, -45, "data" + std::to_string(int(c)))
    {
        zvair::ApScript s;
        s.bssid = kBssid;
        s.ssid = "ZvxLab";
        s.channel = 6;
        s.capability = c == kOpen ? 0x0421 : 0x0431;
        s.elements = {zvair::ie::Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), zvair::ie::Ds(6),
                      zvair::ie::Tim(0, 1, 0, {0})};
        if (c == kTkip) s.elements.push_back(zvair::ie::WpaPsk(true));
        if (c == kCcmp) s.elements.push_back(zvair::ie::RsnPsk());
        ap = std::make_unique<zvair::ScriptedAp>(air, s, "ap");
        air.SetDefaultLink(ap->Port(), {-50, -95, 0.0, 0});
        ap->Start();
        auto& cfg = station.rig.config;
        cfg.SetDword("EncryptionType", 1);
        if (c == kTkip || c == kCcmp) {
            cfg.SetDword("AuthMode", c == kTkip ? sta::kAuthWpaPsk : sta::kAuthWpa2Psk);
            cfg.SetDword("WepStatus", c == kTkip ? sta::kStatusTkip : sta::kStatusAes);
        } else if (c == kWep) {
            cfg.SetDword("AuthMode", sta::kAuthOpen);
            cfg.SetDword("WepStatus", sta::kStatusWep);
        }
        station.rig.protocol.autoReturn = true;
        layer = station.Up();
        if (!layer) Fail("the station did not come up");
        if (c == kWep) AddWep();
        if (StaRequestConnect(layer, "ZvxLab") != 2) Fail("the station did not take the connection request");
        sta::StaContext* ctx = StaOf(layer);
        if (!Scheduler::Get().WaitUntil([&] { return ctx->mediaConnected != 0; }, Scheduler::Get().Now() + 6'000'000))
            Fail("the station did not join");
        std::memcpy(own.data(), ctx->ownAddress, 6);
    }
    ~Joined()
    {
        Scheduler::Get().RunFor(1'000);
        if (station.rig.block.initialized) station.rig.Halt();
    }

    void AddWep()
    {
        Bytes add(12 + sizeof kWepKey);
        const uint32_t length = static_cast<uint32_t>(add.size()), index = 0x80000000u, keyLength = sizeof kWepKey;
        std::memcpy(&add[0], &length, 4);
        std::memcpy(&add[4], &index, 4);
        std::memcpy(&add[8], &keyLength, 4);
        std::memcpy(&add[12], kWepKey, sizeof kWepKey);
        if (station.rig.Set(OID_802_11_ADD_WEP, add).status != NDIS_STATUS_SUCCESS) Fail("ADD_WEP refused");
    }

    void AddKey(uint32_t index, const uint8_t* material, uint32_t keyLength)
    {
        Bytes add(NDIS_KEY_MATERIAL_OFFSET + keyLength, 0);
        const uint32_t length = static_cast<uint32_t>(add.size());
        std::memcpy(&add[0], &length, 4);
        std::memcpy(&add[NDIS_KEY_INDEX_OFFSET], &index, 4);
        std::memcpy(&add[NDIS_KEY_LENGTH_OFFSET], &keyLength, 4);
        std::memcpy(&add[NDIS_KEY_BSSID_OFFSET], kBssid.data(), 6);
        std::memcpy(&add[NDIS_KEY_MATERIAL_OFFSET], material, keyLength);
        if (station.rig.Set(OID_802_11_ADD_KEY, add).status != NDIS_STATUS_SUCCESS) Fail("ADD_KEY refused");
    }

    // The keys as a supplicant installs them after its handshakes: the
    // replay counters start again.
    void InstallKeys()
    {
        if (cipher != kTkip && cipher != kCcmp) return;
        const uint32_t length = cipher == kTkip ? 32 : 16;
        AddKey(0xC0000000u, kPairwise, length);
        AddKey(kGroupIndex, kGroup, length);
    }

    Cipher cipher;
    zvair::Air air;
    std::unique_ptr<zvair::ScriptedAp> ap;
    sta::test::AirStation station;
    Dot11Common* layer = nullptr;
    zvair::Mac own{};
};

// An 802.11 frame (header of 24 or 26 bytes, then the body) in the layout
// the firmware receives in: a length word with the whole length, the header
// padded to 30 bytes, the body.
Bytes DeviceLayout(const Bytes& frame, size_t header)
{
    Bytes d(2 + 30, 0);
    std::memcpy(&d[2], frame.data(), std::min(header, frame.size()));
    if (frame.size() > header) d.insert(d.end(), frame.begin() + static_cast<long>(header), frame.end());
    d[0] = static_cast<uint8_t>(d.size());
    d[1] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

// One data frame from the access point, protected under the installed key.
Bytes Protected(Joined& j, zvfuzz::Input& in, uint64_t& counter)
{
    const uint8_t flags = in.U8();
    const uint16_t sc = in.U16();
    const uint8_t tid = in.U8();
    const uint16_t pnStep = in.U16();
    Bytes body = in.Piece();
    const bool qos = flags & 1, group = flags & 0x10;
    const size_t header = qos ? 26 : 24;
    Bytes f(header, 0);
    f[0] = qos ? 0x88 : 0x08;
    f[1] = 0x02; // from the distribution system
    if (flags & 4) f[1] |= 0x08;    // retry
    if (flags & 8) f[1] |= 0x04;    // more fragments
    if (group) {
        f[4] = 0x01;
        std::memset(&f[5], 0xFF, 5);
    } else {
        std::memcpy(&f[4], j.own.data(), 6);
    }
    std::memcpy(&f[10], kBssid.data(), 6);
    std::memcpy(&f[16], (flags & 0x80) ? j.own.data() : kHost.data(), 6);
    f[22] = static_cast<uint8_t>(sc);
    f[23] = static_cast<uint8_t>(sc >> 8);
    if (qos) {
        f[24] = static_cast<uint8_t>((tid & 0x0F) | ((flags & 2) ? 0x80 : 0)); // A-MSDU present
    }
    // A replayed or repeated packet number when the step is zero.
    counter += pnStep;
    const Bytes& key = Bytes(group ? kGroup : kPairwise, (group ? kGroup : kPairwise) + 32);
    const uint8_t keyIndex = group ? kGroupIndex : 0;
    switch (j.cipher) {
    case kOpen: f.insert(f.end(), body.begin(), body.end()); break;
    case kWep: {
        const Bytes wep = zvair::WepEncrypt(Bytes(kWepKey, kWepKey + sizeof kWepKey), 0,
                                            static_cast<uint32_t>(counter), body.data(), body.size());
        f[1] |= 0x40;
        f.insert(f.end(), wep.begin(), wep.end());
        break;
    }
    case kTkip: {
        if (flags & 0x20) {
            // Michael with the authenticator's transmit MIC key over the MSDU.
            zvair::Mac da, sa;
            std::memcpy(da.data(), &f[4], 6);
            std::memcpy(sa.data(), &f[16], 6);
            const Bytes mic = zvwpa::MichaelOf(Bytes(key.begin() + 16, key.begin() + 24), da, sa,
                                               qos ? static_cast<uint8_t>(tid & 0x0F) : 0, body.data(), body.size());
            body.insert(body.end(), mic.begin(), mic.end());
        }
        f.insert(f.end(), body.begin(), body.end());
        f = zvwpa::TkipProtect(Bytes(key.begin(), key.begin() + 16), f, header, counter, keyIndex);
        break;
    }
    case kCcmp:
        f.insert(f.end(), body.begin(), body.end());
        f = zvair::CcmpProtect(Bytes(key.begin(), key.begin() + 16), f, header, counter, keyIndex);
        break;
    }
    if (flags & 0x40) {
        const uint16_t at = in.U16();
        f[at % f.size()] ^= static_cast<uint8_t>(1u << (at >> 13));
    }
    return DeviceLayout(f, header);
}

void Run(Joined& j, zvfuzz::Input& in)
{
    uint64_t counter = 1;
    for (int n = 0; n < 32 && !in.Empty(); ++n) {
        std::vector<zvsim::Firmware::RxFrame> frames;
        switch (in.U8() % 4) {
        case 0:
        case 1: {
            const size_t count = 1 + in.U8() % 5;
            for (size_t k = 0; k < count && !in.Empty(); ++k) frames.emplace_back().data = Protected(j, in, counter);
            break;
        }
        case 2: frames.emplace_back().data = in.Piece(); break;
        default: Scheduler::Get().RunFor(uint64_t(in.U8()) * 1'000); continue;
        }
        j.station.rig.firmware.SendRx(frames);
        Scheduler::Get().RunFor(1'000);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zvfuzz::Input in(data, size);
    zvfuzz::WorldMemory memory;
    // The first byte picks the cipher, and with bit 2 an ending with a halt
    // (see fuzzworld.h).
    const uint8_t setup = in.U8();
    Joined* j = zvfuzz::Prepared<Joined>(setup & 3, [](int cipher) -> void* {
        auto* joined = new Joined(static_cast<Cipher>(cipher));
        joined->InstallKeys();
        return joined;
    });
    Run(*j, in);
    zvfuzz::TheOutcome().Add(j->station.rig);
    zvfuzz::TheOutcome().Print();
    if ((setup & 4) || zvfuzz::FreshWorlds()) {
        delete j;
        zvfuzz::CheckClean();
    }
    return 0;
}
