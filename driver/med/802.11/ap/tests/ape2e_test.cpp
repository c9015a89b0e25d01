// Our station joins our access point: both adapters run the loaded driver on
// the same air; the station is connected as Windows would connect it (the
// registry's security settings, the SSID, the supplicant of sim/wpa above it
// setting the keys by OID), and the access point's host answers its pings.
// tshark decrypts the capture with the passphrase.
#include <gmock/gmock.h>

#include "apairrig.h"
#include "apwpa.h"
#include "apdata.h"
#include "stadata.h"
#include "stadefs.h"
#include "stalink.h"
#include "oiddispatch.h"

namespace {

using namespace apair;
using Bytes = std::vector<uint8_t>;

// Two copies of the driver meet on one simulated air: a table of modes drives JoinAndPing, which
// writes both adapters' settings, brings them up, connects the station and lets a supplicant or a
// WEP key protect the link. Ten pings then go out one at a time, and ApHost answers each from the
// access point's receive indication. The capture's path goes back to the test, which counts the
// decrypted requests and replies. The last test puts two stations on one access point and follows
// a frame relayed between them. Settings must be written before Initialize, and simulated time
// must be run after a step for its result to appear.
const char kPass[] = "our own passphrase";
const std::array<uint8_t, 4> kHostIp{{192, 168, 9, 1}};
const std::array<uint8_t, 4> kStaIp{{192, 168, 9, 20}};


// An ICMP echo in an 802.3 frame; `reply` turns a request around.
Bytes Echo(const uint8_t* dst, const uint8_t* src, const std::array<uint8_t, 4>& from,
           const std::array<uint8_t, 4>& to, uint8_t type, uint16_t seq)
{
    // The layout is fixed at 14 bytes of Ethernet, 20 of IP, 8 of ICMP header and 24 of data, 66
    // in all. ApHost and EchoReplies read it by number: protocol at 23, ICMP type at 34, sequence
    // at 40 and 41.
    Bytes f(dst, dst + 6);
    f.insert(f.end(), src, src + 6);
    f.push_back(0x08);
    f.push_back(0x00);
    Bytes icmp{type, 0, 0, 0, 0x00, 0x07, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    for (int i = 0; i < 24; ++i) icmp.push_back(static_cast<uint8_t>(i));
    // The checksum is taken with its own field still zero and the data already appended; changing
    // either order gives a wrong sum.
    uint16_t c = zvair::IpChecksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<uint8_t>(c >> 8);
    icmp[3] = static_cast<uint8_t>(c);
    // Only the low byte of the total length is filled: 20 + 32 = 52 fits. More than 203 further
    // data bytes would need the high byte too.
    Bytes ip{0x45, 0, 0, static_cast<uint8_t>(20 + icmp.size()), 0, 0, 0, 0, 64, 1, 0, 0};
    ip.insert(ip.end(), from.begin(), from.end());
    ip.insert(ip.end(), to.begin(), to.end());
    // The header sum covers exactly the 20 IP bytes, so both addresses must be in place before it
    // is taken.
    c = zvair::IpChecksum(ip.data(), 20);
    ip[10] = static_cast<uint8_t>(c >> 8);
    ip[11] = static_cast<uint8_t>(c);
    f.insert(f.end(), ip.begin(), ip.end());
    f.insert(f.end(), icmp.begin(), icmp.end());
    return f;
}

// The access point's host: it answers echo requests addressed to it.
struct ApHost {
    explicit ApHost(zvsim::AdapterRig& r) : rig(r)
    {
        NDIS_STATUS st;
        // A reply keeps its packet and buffer until the destructor, so the 32 descriptors have to
        // cover a whole run; JoinAndPing uses ten.
        NdisAllocatePacketPoolEx(&st, &pool, 32, 0, 16);
        NdisAllocateBufferPool(&st, &buffers, 32);
        rig.protocol.autoReturn = true;
        rig.protocol.onReceive = [this](const zvk::TestProtocol::Received& r) {
            const Bytes& f = r.data;
            // Takes IPv4 frames of at least 42 bytes with protocol 1 and ICMP type 8, and ignores
            // the rest, ARP included. The fixed offsets rely on an IP header without options.
            if (f.size() < 14 + 28 || f[12] != 0x08 || f[13] != 0x00 || f[14 + 9] != 1 || f[34] != 8) return;
            ++requests;
            uint16_t seq = static_cast<uint16_t>(f[40] << 8 | f[41]);
            // The answer goes to the request's source MAC, but the IP addresses are fixed, so this
            // host speaks to a single station address.
            Bytes reply = Echo(f.data() + 6, kApMac.data(), kHostIp, kStaIp, 0, seq);
            // The send is posted, not made here, so that the driver's send handler is not entered
            // from inside its own receive indication. The frame is captured by value because the
            // local is gone when the event runs.
            zvk::Scheduler::Get().Post(0, [this, reply] { Send(reply); }, "host reply", zvk::EventContext::Timer);
        };
    }
    ~ApHost()
    {
        // The handler captures this object while the rig outlives it, so it is taken out before
        // anything is freed.
        rig.protocol.onReceive = nullptr;
        // Descriptors go back before their pools. JoinAndPing halts the access point before this
        // runs, so the driver no longer works on these packets.
        for (auto& [p, b] : sent) {
            NdisFreeBuffer(b);
            NdisFreePacket(p);
        }
        NdisFreeBufferPool(buffers);
        NdisFreePacketPool(pool);
    }
    void Send(const Bytes& frame)
    {
        frames.push_back(frame);
        NDIS_STATUS st;
        PNDIS_PACKET p;
        PNDIS_BUFFER b;
        NdisAllocatePacket(&st, &p, pool);
        NdisAllocateBuffer(&st, &b, buffers, frames.back().data(), static_cast<UINT>(frames.back().size()));
        NdisChainBufferAtFront(p, b);
        sent.emplace_back(p, b);
        // Calls the miniport's handler directly with an array of one packet, as NDIS would.
        // Completion may come later, which is why the packet stays in sent.
        zvk::NdisHost::Get().Characteristics().SendPacketsHandler(rig.block.adapterContext, &p, 1);
    }
    zvsim::AdapterRig& rig;
    NDIS_HANDLE pool = nullptr, buffers = nullptr;
    // The NDIS buffers describe the bytes of these elements without copying them. A list never
    // moves its elements as it grows; a vector would leave earlier buffers pointing at freed
    // memory.
    std::list<Bytes> frames;
    std::vector<std::pair<PNDIS_PACKET, PNDIS_BUFFER>> sent;
    int requests = 0;
};

// Counts afresh over all frames received so far and does not look at sequence numbers, so a caller
// compares with an earlier count and waits for one answer before sending the next request.
size_t EchoReplies(const std::vector<Bytes>& frames)
{
    size_t n = 0;
    for (const Bytes& f : frames) {
        if (f.size() >= 42 && f[12] == 0x08 && f[13] == 0x00 && f[14 + 9] == 1 && f[34] == 0) ++n;
    }
    return n;
}

// The rows of the test's table fill this by position, so the order of the fields matters; those
// with defaults can be left off at the end of a row.
struct Mode {
    const char* name;
    uint32_t apRsn;
    uint32_t authMode, wepStatus;   // the station's registry settings
    bool rsn, tkip;                 // the supplicant's
    const char* wepKey = nullptr;   // WEP instead of a supplicant
    // Read only when wepKey is set. In the rekey row the 2 is there just to reach rekeySeconds,
    // the next position.
    uint32_t apAuthType = 2;        // AP_AuthType with WEP: 0 open, 1 shared key only
    uint32_t rekeySeconds = 0;      // AP_GroupKeyUpdateInterval
    uint32_t encryptionType = 1;    // the station's: 1 the driver protects, 0 the device holds the keys
};

// Must stay 13 characters long, since JoinAndPing declares and copies exactly 13 key bytes.
const char kWepKey[] = "zvx13bytekey!";

// The station joins in the given mode and pings the access point's host ten
// times; answers the capture's path.
std::string JoinAndPing(const Mode& m)
{
    const std::string capture = CapturePath(std::string("our-station-") + m.name + ".pcap");
    World world;
    zvair::PcapWriter pcap;
    // The checks are EXPECT throughout because gtest's ASSERT macros need a function returning
    // void, and this one returns the path.
    EXPECT_TRUE(pcap.Open(capture));
    zvair::Air air;
    // Attached before either adapter exists, so the capture holds the whole handshake; tshark
    // cannot derive the session keys without it.
    air.SetCapture(&pcap);
    AccessPoint ap(air, "ZvxNet", 6, m.apRsn);
    ap.rig.config.SetBinary("AP_PSKPassword", Scramble(kPass, 0x11));
    ap.rig.config.SetDword("AP_GroupKeyUpdateInterval", m.rekeySeconds);
    if (m.wepKey != nullptr) {
        ap.rig.config.SetDword("AP_EncryptionKey", 0);
        ap.rig.config.SetDword("AP_AuthType", m.apAuthType);
        ap.rig.config.SetBinary("AP_WepKey1", Scramble(m.wepKey, 0x51));
    }
    Adapter station(air, "station", kStaMac);
    station.rig.config.SetDword("AuthMode", m.authMode);
    station.rig.config.SetDword("WepStatus", m.wepStatus);
    station.rig.config.SetDword("EncryptionType", m.encryptionType);
    EXPECT_EQ(ap.rig.Initialize(), NDIS_STATUS_SUCCESS);
    ApHost host(ap.rig);
    EXPECT_EQ(station.rig.Initialize(), NDIS_STATUS_SUCCESS);
    Scheduler::Get().RunFor(200'000);

    Dot11Common* layer = station.Layer();
    sta::StaContext* s = StaOf(layer);
    // The link is in place before the connection starts; it collects what the station receives and
    // later carries the supplicant.
    sta::test::StationLink link(station.rig);
    if (m.wepKey != nullptr) {
        // The transmit key 0, as the utility sets it.
        std::vector<uint8_t> wep(12 + 13, 0);
        // The head of the standard WEP structure: total length 25, key index 0 with bit 31 marking
        // the transmit key, and key length 13. The key itself follows at offset 12.
        uint32_t head[3] = {static_cast<uint32_t>(wep.size()), 0x80000000u, 13};
        std::memcpy(wep.data(), head, 12);
        std::memcpy(wep.data() + 12, m.wepKey, 13);
        auto* adapter = static_cast<MpAdapter*>(station.rig.block.adapterContext);
        ULONG read = 0, needed = 0;
        // The key has to be in the driver before the connect request, because shared-key
        // authentication already encrypts the challenge with it.
        EXPECT_EQ(MpSetInformationFrom(adapter, OID_802_11_ADD_WEP, wep.data(), static_cast<ULONG>(wep.size()), &read,
                                       &needed, MpRequestOrigin::Ndis),
                  NDIS_STATUS_SUCCESS);
    }
    EXPECT_EQ(StaRequestConnect(layer, "ZvxNet"), 2u);
    EXPECT_TRUE(Scheduler::Get().WaitUntil([&] { return s->mediaConnected; }, Scheduler::Get().Now() + 6'000'000));
    if (m.wepKey == nullptr) {
    zvwpa::SupplicantConfig c;
    // The pairwise master key comes from passphrase and SSID together, so both must equal the
    // access point's or message 2 fails its MIC.
    c.passphrase = kPass;
    c.ssid = {'Z', 'v', 'x', 'N', 'e', 't'};
    c.rsn = m.rsn;
    c.pairwiseTkip = m.tkip;
    std::memcpy(c.own.data(), s->ownAddress, 6);
    c.authenticator = zvair::Mac{kApMac};
    // Must be the element the station really sent in its association request; the access point
    // compares it with the one in message 2 and refuses a difference.
    c.ownElement = sta::test::AssociationSecurityElement(station.rig);
    link.AttachSupplicant(c);
    Scheduler::Get().RunFor(2'000'000);
    EXPECT_TRUE(link.Supplicant()->PairwiseDone()) << link.Supplicant()->LastRefusal();
    ApStation* entry = ApStationFind(ap.Ap(), kStaMac.data(), ApFindPlain);
    EXPECT_NE(entry, nullptr);
    // A failed EXPECT does not stop the function, so the pointer is tested again before use.
    if (entry != nullptr) {
        EXPECT_STREQ(SmCurrentName(&entry->hsk.sm), "hsk_end");
    }
    if (m.rekeySeconds != 0) {
        // A group key update reaches the station before the pings.
        Scheduler::Get().RunFor(m.rekeySeconds * 1'000'000ull + 500'000);
        // The first key comes with the join and at least one more with the update. With a 2 s
        // interval about 4.5 s have passed by now, so a further one is allowed.
        EXPECT_GE(link.Supplicant()->GroupKeysInstalled(), 2u);
    }
    }

    for (uint16_t i = 1; i <= 10; ++i) {
        // Taken before the request leaves, so that an answer arriving at once still counts as new.
        const size_t before = EchoReplies(link.received);
        link.Send(Echo(kApMac.data(), s->ownAddress, kStaIp, kHostIp, 8, i));
        EXPECT_TRUE(Scheduler::Get().WaitUntil([&] { return EchoReplies(link.received) > before; },
                                               Scheduler::Get().Now() + 1'000'000))
            << "ping " << i;
    }
    // Exactly ten: none was lost and none reached the host twice.
    EXPECT_EQ(host.requests, 10);
    // The station halts while the access point is still up, so that its departure can be heard and
    // the count falls to zero within 50 ms.
    station.rig.Halt();
    Scheduler::Get().RunFor(50'000);
    EXPECT_EQ(ap.Ap()->associatedCount, 0u);
    ap.rig.Halt();
    return capture;
}

TEST(OurStationAndOurAccessPoint, JoinsWithEachPskModeAndTenPingsThatTsharkDecrypts)
{
    const Mode modes[] = {
        {"wpa2-ccmp", 0x8000008, sta::kAuthWpa2Psk, sta::kStatusAes, true, false},
        {"wpa2-after-a-rekey", 0x8000008, sta::kAuthWpa2Psk, sta::kStatusAes, true, false, nullptr, 2, 2},
        {"wpa-tkip", 0x40004, sta::kAuthWpaPsk, sta::kStatusTkip, false, true},
        {"mixed-as-wpa2", 0x8040004, sta::kAuthWpa2Psk, sta::kStatusAes, true, false},
        {"wep-open", 0, sta::kAuthOpen, sta::kStatusWep, false, false, kWepKey, 0},
        {"wep-shared-driver-keys", 0, sta::kAuthShared, sta::kStatusWep, false, false, kWepKey, 1, 0, 1},
        {"wep-shared-device-keys", 0, sta::kAuthShared, sta::kStatusWep, false, false, kWepKey, 1, 0, 0},
        // "AuthMode" 2 (automatic): shared key where the access point asks
        // for it, open system where it refuses shared key.
        {"wep-automatic-to-shared-key", 0, 2, sta::kStatusWep, false, false, kWepKey, 1},
        {"wep-automatic-to-open", 0, 2, sta::kStatusWep, false, false, kWepKey, 0},
        {"wep-automatic-to-shared-key-device-keys", 0, 2, sta::kStatusWep, false, false, kWepKey, 1, 0, 0},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        const std::string capture = JoinAndPing(m);
        if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the decryption check needs it";
        EXPECT_EQ(Problems(capture), "");
        std::string key = "\"wpa-pwd\",\"" + std::string(kPass) + ":ZvxNet\"";
        if (m.wepKey != nullptr) {
            key = "\"wep\",\"";
            // tshark wants a WEP key as hex digits, two for each byte. The cast keeps a byte above
            // 0x7F from being sign-extended into a longer number.
            for (const char* c = m.wepKey; *c != 0; ++c) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*c));
                key += hex;
            }
            key += "\"";
        }
        // ICMP is visible in a protected frame only if decryption worked. One type is printed to a
        // line, 8 for a request and 0 for a reply, so counting characters counts frames.
        const std::string decrypted =
            Shell("tshark -n -r '" + capture + "' -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:" + key +
                  "' -Y 'icmp && wlan.fc.protected == 1' -T fields -e icmp.type 2>/dev/null");
        EXPECT_EQ(std::count(decrypted.begin(), decrypted.end(), '8'), 10);
        EXPECT_EQ(std::count(decrypted.begin(), decrypted.end(), '0'), 10);
    }
}

} // namespace

namespace {

TEST(OurStationAndOurAccessPoint, TwoOfOurStationsReachEachOtherThroughIt)
{
    World world;
    zvair::Air air;
    AccessPoint ap(air, "ZvxNet", 6, 0x8000008);
    ap.rig.config.SetBinary("AP_PSKPassword", Scramble(kPass, 0x11));
    ap.rig.protocol.autoReturn = true;
    const std::array<uint8_t, 6> kOther{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x02}};
    Adapter a(air, "station a", kStaMac);
    Adapter b(air, "station b", kOther);
    ASSERT_EQ(ap.rig.Initialize(), NDIS_STATUS_SUCCESS);
    std::vector<std::unique_ptr<sta::test::StationLink>> links;
    // Both stations are up before either connects; the second loop then takes them one at a time
    // through association and handshake.
    for (Adapter* st : {&a, &b}) {
        st->rig.config.SetDword("AuthMode", sta::kAuthWpa2Psk);
        st->rig.config.SetDword("WepStatus", sta::kStatusAes);
        st->rig.config.SetDword("EncryptionType", 1);
        ASSERT_EQ(st->rig.Initialize(), NDIS_STATUS_SUCCESS);
    }
    Scheduler::Get().RunFor(200'000);
    for (Adapter* st : {&a, &b}) {
        sta::StaContext* s = StaOf(st->Layer());
        links.push_back(std::make_unique<sta::test::StationLink>(st->rig));
        ASSERT_EQ(StaRequestConnect(st->Layer(), "ZvxNet"), 2u);
        ASSERT_TRUE(Scheduler::Get().WaitUntil([&] { return s->mediaConnected; }, Scheduler::Get().Now() + 6'000'000));
        zvwpa::SupplicantConfig c;
        c.passphrase = kPass;
        c.ssid = {'Z', 'v', 'x', 'N', 'e', 't'};
        std::memcpy(c.own.data(), s->ownAddress, 6);
        c.authenticator = zvair::Mac{kApMac};
        c.ownElement = sta::test::AssociationSecurityElement(st->rig);
        links.back()->AttachSupplicant(c);
        Scheduler::Get().RunFor(1'000'000);
        ASSERT_TRUE(links.back()->Supplicant()->PairwiseDone());
    }
    EXPECT_EQ(ap.Ap()->associatedCount, 2u);
    const std::array<uint8_t, 4> kOtherIp{{192, 168, 9, 21}};
    // Frames the host got while the stations joined are left out by starting the later scan here.
    const size_t hostBefore = ap.rig.protocol.received.size();
    // The destination is the other station's MAC, not the access point's, which makes this a frame
    // to relay.
    links[0]->Send(Echo(kOther.data(), kStaMac.data(), kStaIp, kOtherIp, 8, 1));
    ASSERT_TRUE(Scheduler::Get().WaitUntil(
        [&] {
            for (const Bytes& f : links[1]->received) {
                if (f.size() >= 42 && f[12] == 0x08 && f[34] == 8) return true;
            }
            return false;
        },
        Scheduler::Get().Now() + 1'000'000));
    // Relayed inside the BSS: the access point's host saw nothing of it.
    size_t hostIcmp = 0;
    for (size_t i = hostBefore; i < ap.rig.protocol.received.size(); ++i) {
        const Bytes& f = ap.rig.protocol.received[i].data;
        // Tests the EtherType alone, so any IPv4 frame of this size at the host would fail the
        // check, not just an echo.
        hostIcmp += f.size() >= 42 && f[12] == 0x08 && f[13] == 0x00;
    }
    EXPECT_EQ(hostIcmp, 0u);
    links.clear();
    a.rig.Halt();
    b.rig.Halt();
    ap.rig.Halt();
}

} // namespace
