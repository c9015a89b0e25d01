// The key-permutation mode (CKIP) in the data path: the whole adapter
// associates with a scripted CCX access point whose association response
// announces a mode, under WEP or TKIP, with the driver protecting frames
// itself or the device holding the keys; pings go to a host behind the
// access point. The access point's side takes each frame apart with a CKIP
// written apart from the driver's (permuted key by the frame's direction,
// ICV, MIC over the header and payload) and answers the same way; a reply
// whose MIC was altered is dropped by the station.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "ckipframe.h"
#include "fwradio.h"
#include "oid.h"
#include "staairstation.h"
#include "stacontext.h"
#include "stalayer.h"
#include "stalink.h"
#include "wep.h"

namespace {

using zvk::Scheduler;
using Bytes = std::vector<uint8_t>;
using namespace sta::test;

const Bytes kWep{0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
const Bytes kTkipKey{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const zvair::Mac kHost{{0x02, 0x00, 0x00, 0x00, 0x00, 0xFE}};
const uint8_t kLlc[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
zvair::Mac MacAt(const Bytes& f, size_t at)
{
    zvair::Mac m;
    std::copy(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 6), m.begin());
    return m;
}

struct Case {
    const char* what;
    uint32_t status; // WEP or TKIP
    uint8_t mode;
    bool software;
};

// The access point's side of the mode.
struct CkipPeer {
    Case c;
    Bytes key16, wep;
    size_t framesOk = 0, badFrames = 0;
    std::vector<uint32_t> sequences;
    Bytes lastPayload; // ethertype and payload of the last good frame
    uint32_t iv = 0x123456;
    uint8_t keyIndex = 0; // the key the frames to the station name

    CkipPeer(const Case& c, Bytes key16, Bytes wep) : c(c), key16(std::move(key16)), wep(std::move(wep)) {}

    bool PermutedOrTkip() const { return c.status == sta::kStatusTkip || (c.mode & zvwpa::kCkipPermutation); }

    // A frame from the station: decrypted, ICV and MIC checked.
    bool Take(const Bytes& air)
    {
        if (air.size() < 24 + 8 || !(air[1] & 0x40) || (air[1] & 3) != 1) return false;
        const size_t h = (air[0] & 0x80) ? 26 : 24;
        Bytes plain;
        const bool ok = PermutedOrTkip() ? zvwpa::CkipUnprotect(key16, c.mode, air, h, &plain)
                                         : zvair::WepDecrypt(wep, &air[h], air.size() - h, &plain);
        if (!ok) {
            ++badFrames;
            return false;
        }
        if (c.mode & zvwpa::kCkipMic) {
            if (plain.size() < 18 || !std::equal(plain.begin(), plain.begin() + 8, zvwpa::kCkipSnap) ||
                // To the distribution system: destination address 3, source address 2.
                zvwpa::CkipMicOf(key16, MacAt(air, 16), MacAt(air, 10), plain.data(), plain.size()) !=
                    Be32(&plain[8])) {
                ++badFrames;

                return false;
            }
            sequences.push_back(Be32(&plain[12]));
            lastPayload.assign(plain.begin() + 16, plain.end());
        } else {
            // Permutation alone keeps the usual LLC/SNAP header.
            if (plain.size() < 8 || !std::equal(kLlc, kLlc + 6, plain.begin())) {
                ++badFrames;
                return false;
            }
            lastPayload.assign(plain.begin() + 6, plain.end());
        }
        ++framesOk;
        return true;
    }

    // A frame to the station from the host behind the access point.
    // `spoilMic` alters the MIC; `stripMic` sends the usual LLC/SNAP header
    // in place of the CKIP one, as a forger who flipped its bytes would.
    Bytes Give(const zvair::Mac& station, const zvair::Mac& bssid, const Bytes& payload, bool spoilMic,
               bool stripMic = false)
    {
        Bytes f(24, 0);
        f[0] = 0x08;
        f[1] = 0x02; // from the distribution system
        std::copy(station.begin(), station.end(), f.begin() + 4);
        std::copy(bssid.begin(), bssid.end(), f.begin() + 10);
        std::copy(kHost.begin(), kHost.end(), f.begin() + 16);
        Bytes body;
        if ((c.mode & zvwpa::kCkipMic) && !stripMic) {
            body.assign(zvwpa::kCkipSnap, zvwpa::kCkipSnap + 8);
            body.insert(body.end(), 8, 0);
            body.insert(body.end(), payload.begin(), payload.end());
            const uint32_t mic = zvwpa::CkipMicOf(key16, station, kHost, body.data(), body.size()) ^ (spoilMic ? 1u : 0u);
            for (int i = 0; i < 4; ++i) body[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(mic >> (24 - 8 * i));
        } else {
            body.assign(kLlc, kLlc + 6);
            body.insert(body.end(), payload.begin(), payload.end());
        }
        ++iv;
        if (PermutedOrTkip()) {
            f.insert(f.end(), body.begin(), body.end());
            return zvwpa::CkipProtect(key16, c.mode, f, 24, iv, keyIndex);
        }
        f[1] |= 0x40;
        const Bytes sealed = zvair::WepEncrypt(wep, keyIndex, iv, body.data(), body.size());
        f.insert(f.end(), sealed.begin(), sealed.end());
        return f;
    }
};

Bytes Echo(uint8_t type, uint16_t sequence)
{
    return Bytes{0x08, 0x00, 0x45, 0, 0, 28, 0, 0, 0, 0, 64, 1, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
                 type, 0, 0, 0, 0x12, 0x34, uint8_t(sequence >> 8), uint8_t(sequence)};
}

size_t Replies(const StationLink& link)
{
    size_t n = 0;
    for (const Bytes& f : link.received) n += f.size() >= 14 + 28 && f[12] == 0x08 && f[14 + 20] == 0;
    return n;
}

Bytes KeyOid(uint32_t index, const Bytes& key, const zvair::Mac& bssid)
{
    zvwpa::KeyInstall k;
    k.pairwise = index == 0xC0000000u;
    k.index = static_cast<uint8_t>(index);
    k.key = key;
    std::copy(bssid.begin(), bssid.end(), k.bssid.begin());
    return StationLink::KeyRequest(k);
}

Bytes WepOid(uint32_t index, const Bytes& key)
{
    Bytes add(12 + key.size());
    DrvPut32(add.data(), static_cast<uint32_t>(add.size()));
    DrvPut32(add.data() + 4, index);
    DrvPut32(add.data() + 8, static_cast<uint32_t>(key.size()));
    std::memcpy(add.data() + 12, key.data(), key.size());
    return add;
}

// A scripted CCX access point announcing the case's mode, and the station
// associated with it; the keys are set before the association (WEP) or
// after it (TKIP) unless `keys` is false.
struct CkipWorld {
    explicit CkipWorld(const Case& c, bool keys = true)
        : c(c), peer{c, c.status == sta::kStatusTkip ? kTkipKey : zvwpa::CkipKey16(kWep), kWep}, st(air, -45)
    {
        s.bssid = {{0x02, 0xCC, 0, 0, 0, 5}};
        s.ssid = "ZvCkip";
        s.channel = 6;
        s.capability = 0x0431;
        zvair::Element ccx133{133, Bytes(30, 0)};
        ccx133.body[8] = c.mode; // byte 10 of the element, counted from its id
        s.elements = {zvair::ie::Rates({0x82, 0x84, 0x8B, 0x96}), zvair::ie::Ds(6), zvair::ie::Tim(0, 1, 0, {0}),
                      ccx133};
        if (c.status == sta::kStatusTkip) {
            // WPA with TKIP and 802.1X: the keys come later, by OID.
            s.elements.push_back(zvair::Element{221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01,
                                                      0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x01}});
        }
        s.assocElements = {zvair::ie::Rates({0x82, 0x84, 0x8B, 0x96}), ccx133};
        aps = StartAccessPoints(air, {{s, -40}});
        aps[0]->onDataFrame = [this](const Bytes& f) {
            if (peer.Take(f)) heard.push_back(peer.lastPayload);
        };
        st.rig.config.SetDword("EncryptionType", c.software ? 1 : 0);
        st.rig.config.SetDword("AuthMode", c.status == sta::kStatusTkip ? sta::kAuthWpa : sta::kAuthOpen);
        st.rig.config.SetDword("WepStatus", c.status);
        layer = st.Up();
        if (!layer) return;
        sc = StaOf(layer);
        link = std::make_unique<StationLink>(st.rig);
        if (keys && c.status == sta::kStatusWep && st.rig.Set(OID_802_11_ADD_WEP, WepOid(0x80000000u, kWep)).status)
            return;
        Bytes one(4);
        DrvPut32(one.data(), 1);
        if (st.rig.Set(OID_PRIV_WMI_A001, one).status != NDIS_STATUS_SUCCESS) return;
        if (StaRequestConnect(layer, "ZvCkip") != 2u) return;
        if (!Scheduler::Get().WaitUntil([&] { return sc->mediaConnected; }, Scheduler::Get().Now() + 8'000'000)) return;
        std::memcpy(own.data(), sc->ownAddress, 6);
        if (keys && c.status == sta::kStatusTkip) {
            // What an 802.1X supplicant would hand over: a pairwise key and a group key.
            if (st.rig.Set(OID_802_11_ADD_KEY, KeyOid(0xC0000000u, kTkipKey, s.bssid)).status ||
                st.rig.Set(OID_802_11_ADD_KEY, KeyOid(1, kTkipKey, s.bssid)).status)
                return;
            Scheduler::Get().RunFor(50'000); // the device has the keys
        }
        ready = true;
    }
    ~CkipWorld()
    {
        link.reset();
        if (layer) st.rig.Halt();
    }

    void Ping(uint16_t i)
    {
        Bytes eth(kHost.begin(), kHost.end());
        eth.insert(eth.end(), own.begin(), own.end());
        const Bytes p = Echo(8, i);
        eth.insert(eth.end(), p.begin(), p.end());
        link->Send(eth);
    }
    void Answer(uint16_t i, bool spoilMic = false, const zvair::Mac* to = nullptr, bool stripMic = false)
    {
        aps[0]->TransmitFrame(peer.Give(to ? *to : own, s.bssid, Echo(0, i), spoilMic, stripMic));
    }

    Case c;
    zvair::Air air;
    zvair::ApScript s;
    std::vector<std::unique_ptr<zvair::ScriptedAp>> aps;
    CkipPeer peer;
    std::vector<Bytes> heard;
    AirStation st;
    Dot11Common* layer = nullptr;
    sta::StaContext* sc = nullptr;
    std::unique_ptr<StationLink> link;
    zvair::Mac own{};
    bool ready = false;
};

void RunCase(const Case& c)
{
    SCOPED_TRACE(c.what);
    StationDriver driver;
    CkipWorld w(c);
    ASSERT_TRUE(w.ready);
    EXPECT_EQ(w.sc->ckip.mode, c.mode) << "the mode of the association response";
    if (!c.software) {
        EXPECT_EQ(w.st.link.CkipMode(), c.mode) << "the device takes the mode up too";
    }
    for (uint16_t i = 1; i <= 3; ++i) {
        w.Ping(i);
        Scheduler::Get().RunFor(20'000);
        w.Answer(i);
        Scheduler::Get().RunFor(20'000);
    }
    EXPECT_EQ(w.peer.badFrames, 0u);
    ASSERT_EQ(w.heard.size(), 3u);
    EXPECT_EQ(w.heard[0], Echo(8, 1));
    EXPECT_EQ(Replies(*w.link), 3u);
    // Who did the work: the driver, or the device with its keys.
    if (c.software) EXPECT_EQ(w.st.link.protectedFrames + w.st.link.unprotectedFrames, 0u);
    else EXPECT_EQ(w.st.link.protectedFrames, 3u);
    if (c.mode & zvwpa::kCkipMic) {
        // The key's sequence counter starts at 0 and rises by 2.
        EXPECT_EQ(w.peer.sequences, (std::vector<uint32_t>{0, 2, 4}));
        // An altered MIC: the frame is not delivered.
        w.Answer(9, true);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(Replies(*w.link), 3u);
        if (c.software) {
            // A protected frame without the CKIP header escapes no MIC check.
            w.Answer(10, false, nullptr, true);
            Scheduler::Get().RunFor(20'000);
            EXPECT_EQ(Replies(*w.link), 3u) << "a frame without its MIC";
        }
    }
}

TEST(CkipData, PingsBothWaysInEveryModeAndKeyPlace)
{
    const Case cases[] = {
        {"WEP, permutation and MIC, driver", sta::kStatusWep, 0x18, true},
        {"WEP, permutation alone, driver", sta::kStatusWep, 0x10, true},
        {"WEP, MIC alone, driver", sta::kStatusWep, 0x08, true},
        {"TKIP, permutation and MIC, driver", sta::kStatusTkip, 0x18, true},
        {"TKIP, MIC alone, driver", sta::kStatusTkip, 0x08, true},
        {"WEP, permutation and MIC, device", sta::kStatusWep, 0x18, false},
        {"WEP, permutation alone, device", sta::kStatusWep, 0x10, false},
        {"WEP, MIC alone, device", sta::kStatusWep, 0x08, false},
        {"TKIP, permutation and MIC, device", sta::kStatusTkip, 0x18, false},
        {"TKIP, permutation alone, device", sta::kStatusTkip, 0x10, false},
    };
    for (const Case& c : cases) RunCase(c);
}

} // namespace

namespace {

// Keys that come after the association: a protected frame that names a key
// not yet set waits for it (here the second key set) and is delivered then;
// a broadcast one before the keys is dropped; a frame held when the link
// goes is given back, not delivered. With a single key set, frames that
// name it go straight through (the table above: one WEP key, every reply).
TEST(CkipData, FrameBeforeItsKeyWaitsForIt)
{
    StationDriver driver;
    const Case c{"WEP, permutation and MIC, driver", sta::kStatusWep, 0x18, true};
    {
        CkipWorld w(c, false);
        ASSERT_TRUE(w.ready);
        w.peer.keyIndex = 1;
        const zvair::Mac everyone{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
        w.Answer(1, false, &everyone);
        w.Answer(2);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(Replies(*w.link), 0u);
        ASSERT_EQ(w.st.rig.Set(OID_802_11_ADD_WEP, WepOid(0x80000000u, kWep)).status, NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(Replies(*w.link), 0u) << "not the key it names";
        ASSERT_EQ(w.st.rig.Set(OID_802_11_ADD_WEP, WepOid(1, kWep)).status, NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(20'000);
        ASSERT_EQ(Replies(*w.link), 1u) << "the held frame";
        EXPECT_EQ(w.link->received.back()[14 + 27], 2) << "the unicast one";
        // From now on frames go straight through.
        w.Answer(3);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(Replies(*w.link), 2u);
    }
    {
        CkipWorld w(c, false);
        ASSERT_TRUE(w.ready);
        w.Answer(4);
        Scheduler::Get().RunFor(20'000);
        // The link goes: the held frame goes back to the device; keys set
        // once the station is back bring nothing of the old link up.
        ASSERT_EQ(w.st.rig.Set(OID_802_11_DISASSOCIATE, {}).status, NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return !w.sc->mediaConnected; }, Scheduler::Get().Now() + 1'000'000));
        ASSERT_EQ(StaRequestConnect(w.layer, "ZvCkip"), 2u);
        ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return w.sc->mediaConnected; }, Scheduler::Get().Now() + 8'000'000));
        ASSERT_EQ(w.st.rig.Set(OID_802_11_ADD_WEP, WepOid(0x80000000u, kWep)).status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(w.st.rig.Set(OID_802_11_ADD_WEP, WepOid(1, kWep)).status, NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(20'000);
        EXPECT_EQ(Replies(*w.link), 0u);
    }
}

} // namespace
