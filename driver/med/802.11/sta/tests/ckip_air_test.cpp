// The key-permutation mode in the data path: the whole adapter, protecting
// frames itself under WEP, associates with a scripted CCX access point
// whose association response announces CKIP; pings go to a host behind
// it. The access point's side takes each frame apart with the CKIP
// routines (permuted key by the frame's direction, ICV, MIC over the header
// and payload) and answers under CKIP; a reply whose MIC was altered is
// dropped by the station.
#include <gtest/gtest.h>

#include <cstring>

#include "fwradio.h"
#include "oid.h"
#include "staairstation.h"
#include "stackip.h"
#include "stacontext.h"
#include "stalayer.h"
#include "stalink.h"
#include "staprotect.h"

namespace {

using zvk::Scheduler;
using Bytes = std::vector<uint8_t>;
using namespace sta::test;

const Bytes kWep{0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
const zvair::Mac kHost{{0x02, 0x00, 0x00, 0x00, 0x00, 0xFE}};

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct CkipPeer {
    uint8_t key[16];
    uint8_t mode;
    size_t framesOk = 0, badFrames = 0;
    std::vector<uint32_t> sequences;
    Bytes lastPayload; // ethertype and payload of the last good frame
    uint32_t iv = 0x123456;

    // A frame from the station (over the air): decrypted, ICV and MIC checked.
    bool Take(const Bytes& air, sta::StaContext* helper)
    {
        Bytes d = zvair::FirmwareRadio::AirToDevice(air, nullptr);
        if (d.size() < 36 + 4 || !(d[3] & 0x40)) return false;
        const int32_t left = sta::CkipDecapFrame(helper, key, d.data(), static_cast<uint32_t>(d.size()));
        if (left < 0) {
            ++badFrames;
            return false;
        }
        const uint8_t* body = d.data() + 36;
        const uint32_t bodyLength = static_cast<uint32_t>(left) - 36;
        if (bodyLength < 18 || std::memcmp(body, sta::kCkipSnap, 8) != 0) {
            ++badFrames;
            return false;
        }
        // The station's MIC: destination address 3, source address 2.
        if (sta::CkipMic(key, d.data() + 18, d.data() + 12, body, bodyLength) != Be32(body + 8)) {
            ++badFrames;
            return false;
        }
        sequences.push_back(Be32(body + 12));
        lastPayload.assign(body + 16, body + bodyLength);
        ++framesOk;
        return true;
    }

    // A frame to the station from `source` behind the access point.
    Bytes Give(const zvair::Mac& station, const zvair::Mac& bssid, const Bytes& payload, bool spoilMic)
    {
        Bytes d(36, 0);
        d[2] = 0x08;
        d[3] = 0x42; // from the distribution system, protected
        std::copy(station.begin(), station.end(), d.begin() + 6);
        std::copy(bssid.begin(), bssid.end(), d.begin() + 12);
        std::copy(kHost.begin(), kHost.end(), d.begin() + 18);
        ++iv;
        d[32] = static_cast<uint8_t>(iv >> 16);
        d[33] = static_cast<uint8_t>(iv >> 8);
        d[34] = static_cast<uint8_t>(iv);
        d[35] = 0;
        Bytes body(sta::kCkipSnap, sta::kCkipSnap + 8);
        body.insert(body.end(), 8, 0);
        body.insert(body.end(), payload.begin(), payload.end());
        const uint32_t mic = sta::CkipMic(key, d.data() + 6, d.data() + 18, body.data(), static_cast<uint32_t>(body.size())) ^
                             (spoilMic ? 1u : 0u);
        for (int i = 0; i < 4; ++i) body[8 + i] = static_cast<uint8_t>(mic >> (24 - 8 * i));
        d.insert(d.end(), body.begin(), body.end());
        uint8_t rc4[16];
        sta::CkipPermuteKey(rc4, key, 2, d.data() + 32);
        d.insert(d.end(), 4, 0);
        sta::Rc4IcvEncrypt(d.data() + 36, static_cast<uint32_t>(d.size() - 36 - 4), rc4);
        const uint16_t bodyLen = static_cast<uint16_t>(d.size() - 32);
        d[0] = static_cast<uint8_t>(bodyLen);
        d[1] = static_cast<uint8_t>(bodyLen >> 8);
        return zvair::FirmwareRadio::DeviceToAir(d.data(), d.size(), 0xFF00);
    }
};

Bytes Echo(uint8_t type, uint16_t sequence)
{
    Bytes p{0x08, 0x00, 0x45, 0, 0, 28, 0, 0, 0, 0, 64, 1, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
            type, 0, 0, 0, 0x12, 0x34, uint8_t(sequence >> 8), uint8_t(sequence)};
    return p;
}

TEST(CkipData, PingsBothWaysUnderPermutedKeysAndMic)
{
    StationDriver driver;
    zvair::Air air;
    zvair::ApScript s;
    s.bssid = {{0x02, 0xCC, 0, 0, 0, 5}};
    s.ssid = "ZvCkip";
    s.channel = 6;
    s.capability = 0x0431;
    zvair::Element ccx133{133, Bytes(30, 0)};
    ccx133.body[8] = 0x18;
    s.elements = {zvair::ie::Rates({0x82, 0x84, 0x8B, 0x96}), zvair::ie::Ds(6), zvair::ie::Tim(0, 1, 0, {0}), ccx133};
    s.assocElements = {zvair::ie::Rates({0x82, 0x84, 0x8B, 0x96}), ccx133};
    auto aps = StartAccessPoints(air, {{s, -40}});
    CkipPeer peer;
    peer.mode = 0x18;
    for (int i = 0; i < 16; ++i) peer.key[i] = kWep[static_cast<size_t>(i) % kWep.size()];
    auto helper = sta::StaContextCreate(sta::StaPort{});
    helper->ckip.mode = peer.mode;
    std::vector<Bytes> heard;
    aps[0]->onDataFrame = [&](const Bytes& f) {
        if (peer.Take(f, helper.get())) heard.push_back(peer.lastPayload);
    };
    AirStation st(air, -45);
    st.rig.config.SetDword("EncryptionType", 1);
    st.rig.config.SetDword("AuthMode", sta::kAuthOpen);
    st.rig.config.SetDword("WepStatus", sta::kStatusWep);
    Dot11Common* layer = st.Up();
    ASSERT_NE(layer, nullptr);
    sta::StaContext* sc = StaOf(layer);
    StationLink link(st.rig);
    Bytes add(12 + kWep.size());
    DrvPut32(add.data(), static_cast<uint32_t>(add.size()));
    DrvPut32(add.data() + 4, 0x80000000u);
    DrvPut32(add.data() + 8, static_cast<uint32_t>(kWep.size()));
    std::memcpy(add.data() + 12, kWep.data(), kWep.size());
    ASSERT_EQ(st.rig.Set(OID_802_11_ADD_WEP, add).status, NDIS_STATUS_SUCCESS);
    Bytes one(4);
    DrvPut32(one.data(), 1);
    ASSERT_EQ(st.rig.Set(OID_PRIV_WMI_A001, one).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(StaRequestConnect(layer, "ZvCkip"), 2u);
    ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return sc->mediaConnected; }, Scheduler::Get().Now() + 8'000'000));
    EXPECT_EQ(sc->ckip.mode, 0x18) << "the mode of the association response";

    zvair::Mac own;
    std::memcpy(own.data(), sc->ownAddress, 6);
    for (uint16_t i = 1; i <= 3; ++i) {
        Bytes eth(kHost.begin(), kHost.end());
        eth.insert(eth.end(), own.begin(), own.end());
        const Bytes p = Echo(8, i);
        eth.insert(eth.end(), p.begin(), p.end());
        link.Send(eth);
        Scheduler::Get().RunFor(20'000);
        aps[0]->TransmitFrame(peer.Give(own, s.bssid, Echo(0, i), false));
        Scheduler::Get().RunFor(20'000);
    }
    EXPECT_EQ(peer.badFrames, 0u);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], Echo(8, 1));
    // The slot's sequence counter starts at 0 and rises by 2.
    EXPECT_EQ(peer.sequences, (std::vector<uint32_t>{0, 2, 4}));
    size_t replies = 0;
    for (const Bytes& f : link.received) replies += f.size() >= 14 + 28 && f[12] == 0x08 && f[14 + 20] == 0;
    EXPECT_EQ(replies, 3u);
    // An altered MIC: the frame is not delivered.
    aps[0]->TransmitFrame(peer.Give(own, s.bssid, Echo(0, 9), true));
    Scheduler::Get().RunFor(20'000);
    replies = 0;
    for (const Bytes& f : link.received) replies += f.size() >= 14 + 28 && f[12] == 0x08 && f[14 + 20] == 0;
    EXPECT_EQ(replies, 3u);
    st.rig.Halt();
}

} // namespace
