// libFuzzer target: the access point's EAPOL-Key handling with a station
// admitted and its handshake in progress. A WPA2-PSK access point adapter
// (firmware protection, so that its frames leave the driver readable) has
// heard a station authenticate and associate when every input starts (see
// fuzzworld.h); the input's first byte picks whether it ends with the
// adapter halted, the rest is a script of what that station sends: the next
// message of an honest supplicant that follows the access point's messages
// (sim/wpa), the same message with fuzzed bytes and its MIC made good again
// with the pairwise key (so the fuzzer gets past the MIC check into the
// fields the authenticator judges afterwards), or with the MIC left as it
// is, raw EAPOL bodies, and time passing for the resends and time-outs.
#include <cstring>
#include <deque>

#include "eapolkey.h"
#include "fuzzinput.h"
#include "fuzzworld.h"
#include "supplicant.h"
#include "wep.h"
#include "wpacrypto.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zvk::Scheduler;

constexpr char kSsid[] = "fuzznet";
constexpr char kPassphrase[] = "fuzz the handshake";
const zvwpa::Mac kPeer{{0x02, 0x5A, 0x1B, 0x77, 0x00, 0x01}};
const uint8_t kRsn[] = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
constexpr size_t kMicAt = 81; // EAPOL header 4, descriptor 1, info 2, length 2, counter 8, nonce 32, IV 16, RSC 8, id 8

const Bytes& Pmk()
{
    static const Bytes pmk =
        zvwpa::PskFromPassphrase(kPassphrase, Bytes(kSsid, kSsid + sizeof kSsid - 1));
    return pmk;
}

// The key as the registry keeps it: a three-byte IV and a key index byte,
// then the secret under RC4 keyed with the IV and the driver's secret. The
// secret is the 32-byte key the passphrase gives, which the access point
// takes as it is (it is not printable text): deriving it from the
// passphrase in the driver would cost more than the rest of an input.
Bytes StoredKey()
{
    const Bytes& pmk = Pmk();
    bool text = true;
    for (uint8_t b : pmk) text = text && b >= 32 && b <= 126;
    if (text) zvfuzz::Fail("the key would be read as a passphrase");
    const Bytes iv{0x21, 0x22, 0x23};
    Bytes key = iv;
    for (char c : {'Q', 'R', 'B', '4', '7'}) key.push_back(static_cast<uint8_t>(c));
    Bytes blob = iv;
    blob.push_back(0);
    Bytes sealed(pmk.size());
    zvair::Rc4(key, pmk.data(), sealed.data(), sealed.size());
    blob.insert(blob.end(), sealed.begin(), sealed.end());
    return blob;
}

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

struct AccessPoint {
    AccessPoint() : rig("fuzz-ap")
    {
        rig.firmware.mac[5] = 0xAA;
        rig.config.SetDword("OpMode", 1);
        rig.config.SetString("AP_SSID", kSsid);
        rig.config.SetDword("AP_Channel", 6);
        rig.config.SetDword("AP_RSNConfig", 0x8000008);
        rig.config.SetBinary("AP_PSKPassword", StoredKey());
        rig.protocol.autoReturn = true;
        if (rig.Initialize() != NDIS_STATUS_SUCCESS) zvfuzz::Fail("the access point did not come up");
        Scheduler::Get().RunFor(1'000);
        std::memcpy(own.data(), rig.firmware.mac.data(), 6);
    }
    ~AccessPoint()
    {
        Scheduler::Get().RunFor(1'000);
        if (rig.block.initialized) rig.Halt();
    }

    // A frame from the station, in the layout the firmware receives in: a
    // length word with the whole length, the header padded to four
    // addresses, the body at 32.
    void Hear(Bytes frame)
    {
        std::vector<zvsim::Firmware::RxFrame> rx(1);
        rx[0].data = std::move(frame);
        rig.firmware.SendRx(rx);
        Scheduler::Get().RunFor(3'000);
    }
    Bytes Mgmt(uint8_t subtype, const Bytes& body) const
    {
        Bytes f(32, 0);
        f[2] = static_cast<uint8_t>(subtype << 4);
        std::memcpy(&f[6], own.data(), 6);
        std::memcpy(&f[12], kPeer.data(), 6);
        std::memcpy(&f[18], own.data(), 6);
        f.insert(f.end(), body.begin(), body.end());
        Put16(f.data(), static_cast<uint16_t>(f.size()));
        return f;
    }
    // An EAPOL body in a data frame to the distribution system, in the clear
    // as the firmware hands over what it received (and decrypted).
    Bytes Eapol(const Bytes& eapol)
    {
        Bytes f(32, 0);
        f[2] = 0x08;
        f[3] = 0x01;
        std::memcpy(&f[6], own.data(), 6);
        std::memcpy(&f[12], kPeer.data(), 6);
        std::memcpy(&f[18], own.data(), 6);
        Put16(&f[24], static_cast<uint16_t>(++sequence << 4));
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E});
        f.insert(f.end(), eapol.begin(), eapol.end());
        Put16(f.data(), static_cast<uint16_t>(f.size()));
        return f;
    }
    // The EAPOL bodies the access point sent since the last call.
    std::vector<Bytes> Sent()
    {
        static const uint8_t kSnap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
        std::vector<Bytes> out;
        auto& tx = rig.firmware.txFrames;
        for (const auto& t : tx) {
            const Bytes& d = t.data;
            for (size_t at = 0; at + sizeof kSnap <= d.size() && at < 48; ++at) {
                if (std::memcmp(&d[at], kSnap, sizeof kSnap) == 0) {
                    out.emplace_back(d.begin() + static_cast<long>(at + sizeof kSnap), d.end());
                    zvfuzz::TheOutcome().Add(out.back());
                    break;
                }
            }
        }
        tx.clear();
        return out;
    }
    zvsim::AdapterRig rig;
    zvwpa::Mac own{};
    uint16_t sequence = 0;
};

zvwpa::SupplicantConfig SupplicantFor(const AccessPoint& ap)
{
    zvwpa::SupplicantConfig c;
    c.pmk = Pmk();
    c.ssid = Bytes(kSsid, kSsid + sizeof kSsid - 1);
    c.own = kPeer;
    c.authenticator = ap.own;
    c.ownElement = Bytes(kRsn, kRsn + sizeof kRsn);
    c.seed = "fuzz";
    return c;
}

// The access point with the station authenticated and associated, and the
// handshake's first message answered as far as the supplicant goes: what
// every input starts from.
struct Admitted {
    Admitted() : supplicant(SupplicantFor(ap))
    {
        supplicant.send = [this](const Bytes& frame) {
            if (auto eapol = zvwpa::EapolOfEthernet(frame)) pending.push_back(*eapol);
        };
        supplicant.install = [](const zvwpa::KeyInstall&) {};
        ap.Hear(ap.Mgmt(11, {0, 0, 1, 0, 0, 0}));
        Bytes assoc{0x31, 0x04, 10, 0, 0, static_cast<uint8_t>(sizeof kSsid - 1)};
        assoc.insert(assoc.end(), kSsid, kSsid + sizeof kSsid - 1);
        assoc.insert(assoc.end(), {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        assoc.insert(assoc.end(), kRsn, kRsn + sizeof kRsn);
        ap.Hear(ap.Mgmt(0, assoc));
        Scheduler::Get().RunFor(60'000);
        Follow();
    }
    // The supplicant reads what the access point sent since the last call.
    void Follow()
    {
        for (const Bytes& eapol : ap.Sent()) supplicant.OnFrame(zvwpa::EthernetFrame(kPeer, ap.own, eapol));
    }

    AccessPoint ap;
    std::deque<Bytes> pending;
    zvwpa::Supplicant supplicant;
};

void Run(Admitted& a, zvfuzz::Input& in)
{
    AccessPoint& ap = a.ap;
    zvwpa::Supplicant& supplicant = a.supplicant;
    std::deque<Bytes>& pending = a.pending;
    auto follow = [&] { a.Follow(); };

    for (int n = 0; n < 24 && !in.Empty(); ++n) {
        const uint8_t op = in.U8() % 6;
        Bytes eapol;
        if (op <= 2) {
            if (pending.empty()) continue;
            eapol = pending.front();
            pending.pop_front();
            if (op != 0) {
                for (int k = in.U8() % 8; k > 0; --k) {
                    const uint16_t at = in.U16();
                    eapol[at % eapol.size()] ^= in.U8();
                }
                const uint16_t cut = in.U16();
                if (cut & 0x8000) eapol.resize(cut & 0x7FF);
                Bytes tail = in.Piece();
                eapol.insert(eapol.end(), tail.begin(), tail.end());
                const zvwpa::Ptk& ptk = supplicant.CurrentPtk();
                if (op == 1 && eapol.size() >= kMicAt + 16 && ptk.kck.size() == 16) {
                    std::memset(&eapol[kMicAt], 0, 16);
                    const Bytes mic = zvwpa::EapolMic(2, ptk.kck, eapol);
                    std::memcpy(&eapol[kMicAt], mic.data(), 16);
                }
            }
        } else if (op == 3) {
            eapol = in.Piece();
        } else if (op == 4) {
            Scheduler::Get().RunFor(uint64_t(in.U8()) * 10'000);
            follow();
            continue;
        } else {
            supplicant.OnSendComplete();
            continue;
        }
        ap.Hear(ap.Eapol(eapol));
        follow();
    }

    Scheduler::Get().RunFor(2'000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zvfuzz::Input in(data, size);
    Pmk(); // made once, outside any world
    zvfuzz::WorldMemory memory;
    Admitted* a = zvfuzz::Prepared<Admitted>(0, [](int) -> void* { return new Admitted; });
    // The first byte picks how the input ends (see fuzzworld.h).
    const bool halt = (in.U8() & 1) || zvfuzz::FreshWorlds();
    Run(*a, in);
    zvfuzz::TheOutcome().Add(a->ap.rig);
    zvfuzz::TheOutcome().Print();
    if (halt) {
        delete a;
        zvfuzz::CheckClean();
    }
    return 0;
}
