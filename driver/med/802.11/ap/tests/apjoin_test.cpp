// Stations join the loaded access point on the simulated air: a scripted
// station (its own supplicant, OpenSSL crypto) authenticates, associates,
// runs the WPA2-PSK handshake and carries data both ways between the air and
// the access point's host; tshark decrypts the capture with the passphrase.
// The same station misbehaves where the access point must refuse.
#include <gmock/gmock.h>

#include <cstring>
#include <deque>

#include "apairrig.h"
#include "apwpa.h"
#include "apdata.h"
#include "scriptedsta.h"
#include "wep.h"

namespace {

using namespace apair;
using testing::ElementsAre;
using zvair::Bytes;
using zvair::Mac;

// Plays stations, WDS partners and the host against the loaded access point, and checks what comes
// out on the other side. A Bss holds air, capture and access point: a test changes the registry
// settings, calls Start, lets scripted stations send, and runs simulated time so that answers can
// arrive. HostSend and HostReceived are the two directions of the host side. Refusals are tested
// from tables whose rows alter the settings or the station's script. Where tshark reads a capture,
// an inner block first tears the set-up down, so that the file is closed.
const Mac kAp{kApMac};
// These bytes are spelled out again in the deny list of AssociationStatusCodes and in a tshark
// filter of the fragmentation test, so a change here must be repeated there.
const Mac kSta{{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}};
const Mac kSta2{{0x02, 0x00, 0x5E, 0x10, 0x00, 0x02}};
const Mac kHostPeer{{0x02, 0x00, 0x5E, 0x99, 0x00, 0x07}};   // a machine behind the host side
const char kPass[] = "correct horse battery";


// An IPv4 ICMP echo (request or reply) payload.
Bytes Ping(uint8_t srcHost, uint8_t dstHost, bool reply, uint16_t seq)
{
    // The same arguments give the same bytes, so tests build the expected payload by calling this
    // again. Both checksum fields and the length start at zero and are filled in below.
    Bytes ip{0x45, 0, 0, 0, 0x12, 0x34, 0, 0, 64, 1, 0, 0, 192, 168, 7, srcHost, 192, 168, 7, dstHost};
    Bytes icmp{static_cast<uint8_t>(reply ? 0 : 8), 0, 0, 0, 0x00, 0x2A, static_cast<uint8_t>(seq >> 8),
               static_cast<uint8_t>(seq)};
    for (int i = 0; i < 32; ++i) icmp.push_back(static_cast<uint8_t>('a' + i % 26));
    // Summed after the 32 data bytes are appended and while the checksum field is zero.
    uint16_t c = zvair::IpChecksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<uint8_t>(c >> 8);
    icmp[3] = static_cast<uint8_t>(c);
    // 20 + 8 + 32 = 60, stored high byte first as 00 3C.
    size_t total = ip.size() + icmp.size();
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    // The IP header's sum comes last of the header fields because it covers the length just
    // written.
    c = zvair::IpChecksum(ip.data(), ip.size());
    ip[10] = static_cast<uint8_t>(c >> 8);
    ip[11] = static_cast<uint8_t>(c);
    ip.insert(ip.end(), icmp.begin(), icmp.end());
    return ip;
}

Bytes Ether(const Mac& dst, const Mac& src, uint16_t type, const Bytes& payload)
{
    // Adds the 14-byte header and nothing else: no padding to a minimum size and no check
    // sequence, so tests can compare frames whole.
    Bytes f(dst.begin(), dst.end());
    f.insert(f.end(), src.begin(), src.end());
    f.push_back(static_cast<uint8_t>(type >> 8));
    f.push_back(static_cast<uint8_t>(type));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// The access point with its host side and a capture of the air.
struct Bss {
    explicit Bss(const std::string& capture, uint32_t rsn = 0, const std::string& ssid = "ZvxNet")
    {
        // The capture is attached before the access point is made, so it holds the air from the
        // start. The driver is not started here, which leaves room to change settings before
        // Start.
        pcap.Open(capture);
        air.SetCapture(&pcap);
        ap = std::make_unique<AccessPoint>(air, ssid, 6, rsn);
        ap->rig.protocol.autoReturn = true;
        NDIS_STATUS st;
        // Packets given to HostSend are kept until the destructor, so 64 is the number of frames
        // one Bss can send down.
        NdisAllocatePacketPoolEx(&st, &packetPool, 64, 0, 16);
        NdisAllocateBufferPool(&st, &bufferPool, 64);
    }
    ~Bss()
    {
        // The driver halts first, so that it has let go of the packets before they are freed. The
        // flag keeps an adapter that never initialized from being halted.
        if (up) ap->rig.Halt();
        for (PNDIS_PACKET p : packets) {
            PNDIS_BUFFER b = nullptr;
            // Takes the buffer off its packet so that both can be freed; a packet without one
            // yields null.
            NdisUnchainBufferAtFront(p, &b);
            if (b) NdisFreeBuffer(b);
            NdisFreePacket(p);
        }
        NdisFreeBufferPool(bufferPool);
        NdisFreePacketPool(packetPool);
        // The access point goes before the capture is closed, so whatever it still sends while
        // going down has a file to land in.
        ap.reset();
        pcap.Close();
    }
    void Start()
    {
        ASSERT_EQ(ap->rig.Initialize(), NDIS_STATUS_SUCCESS);
        // Set only after a successful Initialize, since the destructor halts the adapter on the
        // strength of it.
        up = true;
        // 400 ms of simulated time for the BSS to come up; the next check asks the firmware's
        // side, not the driver's.
        Scheduler::Get().RunFor(400'000);
        ASSERT_TRUE(ap->bss.Bss().Running());
    }
    // The host hands an 802.3 frame down.
    void HostSend(const Bytes& frame)
    {
        // The copy must outlive the send, because the NDIS buffer below describes its memory. A
        // deque leaves its existing elements in place when another is appended.
        frames.push_back(frame);
        NDIS_STATUS st;
        PNDIS_PACKET p = nullptr;
        NdisAllocatePacket(&st, &p, packetPool);
        PNDIS_BUFFER b = nullptr;
        NdisAllocateBuffer(&st, &b, bufferPool, frames.back().data(), static_cast<UINT>(frames.back().size()));
        NdisChainBufferAtFront(p, b);
        packets.push_back(p);
        // Goes straight to the miniport's send handler with one packet; the result shows up later
        // in protocol.sendCompletes.
        zvk::NdisHost::Get().Characteristics().SendPacketsHandler(ap->rig.block.adapterContext, &p, 1);
    }
    // What the host received (802.3 frames) of one EtherType.
    std::vector<Bytes> HostReceived(uint16_t type) const
    {
        // Looks through everything received since the start, not since the last call, so the sizes
        // that tests expect keep growing.
        std::vector<Bytes> out;
        for (const auto& r : ap->rig.protocol.received) {
            if (r.data.size() >= 14 && (r.data[12] << 8 | r.data[13]) == type) out.push_back(r.data);
        }
        return out;
    }
    ApContext* Ctx() { return ap->Ap(); }

    // Members are destroyed in reverse, so capture and air, declared ahead of the access point,
    // outlast it.
    zvair::PcapWriter pcap;
    zvair::Air air;
    std::unique_ptr<AccessPoint> ap;
    NDIS_HANDLE packetPool = nullptr, bufferPool = nullptr;
    std::deque<Bytes> frames;
    std::vector<PNDIS_PACKET> packets;
    bool up = false;
};

zvair::StaScript Script(const Mac& address, const Bytes& security = {})
{
    // The defaults describe a station that should be admitted; tests alter single fields
    // afterwards. An empty security element stands for a station that asks for no protection.
    zvair::StaScript s;
    s.address = address;
    s.bssid = kAp;
    s.ssid = "ZvxNet";
    s.channel = 6;
    s.passphrase = kPass;
    s.securityElement = security;
    return s;
}

Bytes RsnCcmp() { return zvair::SerializeElements({zvair::ie::RsnPsk(true)}); }

// The scheduler counts in microseconds, the tests in milliseconds.
void RunMs(uint64_t ms) { Scheduler::Get().RunFor(ms * 1000); }

// An ARP request from `sender` (IPv4 192.168.7.x) for 192.168.7.1.
Bytes ArpRequest(const Mac& sender, uint8_t host)
{
    // Fixed fields for Ethernet and IPv4 with operation 1, then the sender's addresses, a zero
    // target MAC and the target IP: 8 + 6 + 14 = 28 bytes.
    Bytes a{0, 1, 0x08, 0x00, 6, 4, 0, 1};
    a.insert(a.end(), sender.begin(), sender.end());
    Bytes tail{192, 168, 7, host, 0, 0, 0, 0, 0, 0, 192, 168, 7, 1};
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
}

// Stations that keep showing signs of life while time passes (the access
// point drops a station silent for a minute).
void RunWithKeepAlive(std::initializer_list<zvair::ScriptedSta*> stations, uint64_t ms)
{
    // Goes in steps of 10 s with a remainder at the end: 12,500 ms becomes 10,000 and 2,500.
    for (uint64_t t = 0; t < ms; t += 10'000) {
        // Uses an EtherType set aside for experiments, so that these frames do not disturb counts
        // of IPv4 or ARP at the host.
        for (auto* s : stations) s->SendData(zvair::Mac{kApMac}, 0x88B5, Bytes(4, 0));
        RunMs(ms - t < 10'000 ? ms - t : 10'000);
    }
}

// ---- open network ----

TEST(StationsJoinTheAccessPoint, OpenNetworkAdmitsAndCarriesDataBothWays)
{
    World world;
    Bss bss(CapturePath("open-join.pcap"));
    bss.Start();
    // Declared after the Bss, so it is destroyed first, while the air it is attached to still
    // exists.
    zvair::ScriptedSta sta(bss.air, Script(kSta));

    // Algorithm 0 is open system. Authentication has to come before association; the access point
    // answers status 1 otherwise.
    sta.Authenticate(0);
    RunMs(50);
    // ElementsAre with one value also checks that exactly one answer came, so a repeated response
    // would fail here.
    ASSERT_THAT(sta.authStatuses, ElementsAre(0));
    sta.Associate();
    RunMs(50);
    ASSERT_THAT(sta.assocStatuses, ElementsAre(0));
    EXPECT_EQ(sta.aid, 1);
    ApStation* entry = ApStationFind(bss.Ctx(), kSta.data(), ApFindPlain);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->state, ApStaAssociated);
    EXPECT_EQ(bss.Ctx()->associatedCount, 1u);
    // The host side learns where the station is from the layer-2 update.
    auto update = bss.HostReceived(0x0806);
    ASSERT_EQ(update.size(), 1u);
    // Broadcast with the station's own address as source, which is how switches and bridges learn
    // the port a station is behind.
    EXPECT_EQ(Bytes(update[0].begin(), update[0].begin() + 6), Bytes(zvair::kBroadcast.begin(), zvair::kBroadcast.end()));
    EXPECT_EQ(Bytes(update[0].begin() + 6, update[0].begin() + 12), Bytes(kSta.begin(), kSta.end()));
    // 14 + 86 - 40 = 60 bytes, the smallest Ethernet frame without its check sequence.
    EXPECT_EQ(update[0].size(), 14u + 86u - 40u);

    // The response tells a standard station what it joined: ESS, short
    // preamble/slot as configured, and the rates the beacons carry.
    const Bytes& rsp = sta.assocResponses.at(0);
    // An association response has a 24-byte header, then capability, status and association id of
    // two bytes each. The capability is little-endian at 24 and the elements begin at 30.
    uint16_t capability = static_cast<uint16_t>(rsp[24] | rsp[25] << 8);
    EXPECT_EQ(capability & 0x0001, 0x0001);
    auto rates = zvair::FindElement(rsp, 30, 1);
    ASSERT_TRUE(rates.has_value());
    // Rates count in units of 500 kb/s and the top bit marks a basic rate: 0x82 is 1 Mb/s and
    // basic, 0x0C is 6 Mb/s and not.
    EXPECT_THAT(rates->body, ElementsAre(0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24));
    // Element 50 carries the rates that do not fit in the eight of element 1: 24, 36, 48 and 54
    // Mb/s.
    auto ext = zvair::FindElement(rsp, 30, 50);
    ASSERT_TRUE(ext.has_value());
    EXPECT_THAT(ext->body, ElementsAre(0x30, 0x48, 0x60, 0x6C));

    // Station -> the access point's host, and back.
    sta.SendData(kAp, 0x0800, Ping(2, 1, false, 1));
    RunMs(20);
    auto up = bss.HostReceived(0x0800);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(Bytes(up[0].begin(), up[0].begin() + 6), Bytes(kAp.begin(), kAp.end()));
    EXPECT_EQ(Bytes(up[0].begin() + 6, up[0].begin() + 12), Bytes(kSta.begin(), kSta.end()));
    // The payload is equal byte for byte, so the LLC header of the air has been taken off and
    // nothing added.
    EXPECT_EQ(Bytes(up[0].begin() + 14, up[0].end()), Ping(2, 1, false, 1));

    bss.HostSend(Ether(kSta, kAp, 0x0800, Ping(1, 2, true, 1)));
    RunMs(20);
    ASSERT_EQ(sta.dataHeard.size(), 1u);
    EXPECT_EQ(sta.dataHeard[0].src, kAp);
    EXPECT_EQ(sta.dataHeard[0].payload, Ping(1, 2, true, 1));
    ASSERT_FALSE(bss.ap->rig.protocol.sendCompletes.empty());
    // The packet came back to the host with success, which it needs before it may reuse or free
    // it.
    EXPECT_EQ(bss.ap->rig.protocol.sendCompletes.back().second, NDIS_STATUS_SUCCESS);

    // A broadcast from the host reaches the station too.
    bss.HostSend(Ether(zvair::kBroadcast, kAp, 0x0806, ArpRequest(kAp, 1)));
    RunMs(20);
    ASSERT_EQ(sta.dataHeard.size(), 2u);
    EXPECT_TRUE(sta.dataHeard[1].group);

    // The station leaves: the count falls and its data is no longer taken.
    sta.Deauthenticate(3);
    RunMs(20);
    EXPECT_EQ(ApStationFind(bss.Ctx(), kSta.data(), ApFindPlain), nullptr);
    EXPECT_EQ(bss.Ctx()->associatedCount, 0u);
}

TEST(StationsJoinTheAccessPoint, DataFromAStationThatNeverAssociatedIsRefusedWithReason7)
{
    World world;
    Bss bss(CapturePath("unassociated.pcap"));
    bss.Start();
    zvair::ScriptedSta sta(bss.air, Script(kSta));
    sta.Authenticate(0);
    RunMs(20);
    // Authenticated only: its data is a class 3 frame.
    sta.SendData(kAp, 0x0800, Ping(2, 1, false, 1));
    RunMs(20);
    // The frame must be dropped as well as answered: a refusal that still passed the data up would
    // fail here.
    EXPECT_TRUE(bss.HostReceived(0x0800).empty());
    EXPECT_THAT(sta.deauthReasons, ElementsAre(7));
}

TEST(StationsJoinTheAccessPoint, TwoStationsReachEachOtherThroughTheAccessPoint)
{
    World world;
    Bss bss(CapturePath("relay.pcap"));
    bss.Start();
    zvair::ScriptedSta a(bss.air, Script(kSta), "station a");
    zvair::ScriptedSta b(bss.air, Script(kSta2), "station b");
    // The stations join one after the other, which makes the association ids predictable: 1 for
    // the first, 2 for the second.
    for (auto* s : {&a, &b}) {
        s->Authenticate(0);
        RunMs(20);
        s->Associate();
        RunMs(20);
        ASSERT_THAT(s->assocStatuses, ElementsAre(0));
    }
    EXPECT_EQ(b.aid, 2);
    // The frame is addressed to the other station but goes by way of the access point, which sends
    // it out again with the first station kept as its source.
    a.SendData(kSta2, 0x0800, Ping(2, 3, false, 9));
    RunMs(30);
    ASSERT_EQ(b.dataHeard.size(), 1u);
    EXPECT_EQ(b.dataHeard[0].src, kSta);
    EXPECT_EQ(b.dataHeard[0].payload, Ping(2, 3, false, 9));
    // Relayed inside the BSS, not shown to the host.
    EXPECT_TRUE(bss.HostReceived(0x0800).empty());
}

// ---- the status table of association ----

TEST(StationsJoinTheAccessPoint, AssociationStatusCodes)
{
    struct Case {
        const char* what;
        uint16_t expected;                      // 0xFFFF: no response at all
        // Plain function pointers, so the lambdas in the table can capture nothing; null leaves
        // the settings or the script as they are.
        void (*configure)(AccessPoint&);
        void (*script)(zvair::StaScript&);
        bool authenticate;
    };
    // The last row is the normal case and must be admitted. It shows that the refusals above come
    // from what each row changes, not from the common set-up.
    const Case cases[] = {
        {"not authenticated", 1, nullptr, nullptr, false},
        {"a basic rate missing", 18, nullptr, [](zvair::StaScript& s) { s.rates = {0x82, 0x0C}; s.extRates = {}; },
         true},
        {"802.11b station, 802.11g only", 18, [](AccessPoint& ap) { ap.rig.config.SetDword("AP_Mode", 1); },
         [](zvair::StaScript& s) { s.rates = {0x82, 0x84, 0x8B, 0x96}; s.extRates = {}; }, true},
        {"802.11b station, long preamble, preamble setting 2", 10,
         [](AccessPoint& ap) { ap.rig.config.SetDword("AP_Preamble", 2); },
         [](zvair::StaScript& s) {
             // 802.11b rates alone, and a capability that has the ESS bit but not the short
             // preamble bit (0x0020). That is what separates this row's status 10 from the 18
             // above.
             s.rates = {0x82, 0x84, 0x8B, 0x96};
             s.extRates = {};
             s.capability = 0x0001;
         },
         true},
        {"allow list without the station", 12,
         [](AccessPoint& ap) {
             // Mode 1 admits only listed addresses, and the single entry ends in 09 while the
             // station ends in 01.
             ap.rig.config.SetDword("AP_FilterMode", 1);
             ap.rig.config.SetDword("AP_FilterListNum", 1);
             ap.rig.config.SetBinary("AP_FilterList", {0x02, 0x00, 0x5E, 0x10, 0x00, 0x09});
         },
         nullptr, true},
        {"deny list with the station", 0xFFFF,
         [](AccessPoint& ap) {
             // Mode 2 refuses listed addresses, here the station's own. The outcome differs from
             // the allow list: no response at all instead of status 12.
             ap.rig.config.SetDword("AP_FilterMode", 2);
             ap.rig.config.SetDword("AP_FilterListNum", 1);
             ap.rig.config.SetBinary("AP_FilterList", {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01});
         },
         nullptr, true},
        {"another SSID", 0xFFFF, nullptr, [](zvair::StaScript& s) { s.ssid = "Elsewhere"; }, true},
        {"WPA2 network, WPA element only", 13,
         [](AccessPoint& ap) {
             // The network speaks RSN, while this station's request carries the older WPA element
             // only.
             ap.rig.config.SetDword("AP_RSNConfig", 0x8000008);
             ap.rig.config.SetDword("AP_EncryptionKey", 1);
             ap.rig.config.SetBinary("AP_PSKPassword", Scramble(kPass, 7));
         },
         [](zvair::StaScript& s) { s.securityElement = zvair::SerializeElements({zvair::ie::WpaPsk(false)}); },
         true},
        {"WPA2 network, TKIP pairwise asked", 13,
         [](AccessPoint& ap) {
             // Here the element is of the right kind but asks for TKIP as pairwise cipher in a
             // network set to CCMP; it gets the same status 13.
             ap.rig.config.SetDword("AP_RSNConfig", 0x8000008);
             ap.rig.config.SetBinary("AP_PSKPassword", Scramble(kPass, 7));
         },
         [](zvair::StaScript& s) { s.securityElement = zvair::SerializeElements({zvair::ie::RsnPsk(false, true)}); },
         true},
        {"everything in order", 0, nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each row, so no station entry or setting carries over from the row
        // before.
        World world;
        Bss bss(CapturePath("status.pcap"));
        // Has to come between construction and Start, because the driver takes its registry
        // settings when it initializes.
        if (c.configure) c.configure(*bss.ap);
        bss.Start();
        zvair::StaScript s = Script(kSta);
        if (c.script) c.script(s);
        zvair::ScriptedSta sta(bss.air, s);
        if (c.authenticate) {
            sta.Authenticate(0);
            RunMs(20);
        }
        sta.Associate();
        RunMs(50);
        // Silence needs a check of its own: an empty list, as opposed to a list with one status in
        // it.
        if (c.expected == 0xFFFF) {
            EXPECT_TRUE(sta.assocStatuses.empty());
        } else {
            EXPECT_THAT(sta.assocStatuses, ElementsAre(c.expected));
        }
        // A refused station must leave nothing behind, even if it had authenticated and so had
        // reason to be in the table.
        ApStation* entry = ApStationFind(bss.Ctx(), kSta.data(), ApFindPlain);
        if (c.expected == 0) {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->state, ApStaAssociated);
        } else {
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(bss.Ctx()->associatedCount, 0u);
        }
    }
}

TEST(StationsJoinTheAccessPoint, NoAssociationIdLeftIsRefusedWith12)
{
    World world;
    Bss bss(CapturePath("no-aid.pcap"));
    bss.Start();
    // Every id taken but none for the newcomer.
    while (ApAidAlloc(bss.Ctx()) != 0) {
    }
    // The loop above ended when ApAidAlloc gave 0, its answer when no id is left. The newcomer
    // still authenticates; an id is needed only when it associates.
    zvair::ScriptedSta sta(bss.air, Script(kSta));
    sta.Authenticate(0);
    RunMs(20);
    sta.Associate();
    RunMs(20);
    EXPECT_THAT(sta.assocStatuses, ElementsAre(12));
    // Besides the failed response the station is deauthenticated, so it does not stay on in the
    // authenticated state.
    EXPECT_THAT(sta.deauthReasons, ElementsAre(4));
}

// ---- WPA2-PSK ----

struct Wpa2 {
    explicit Wpa2(const std::string& name, uint32_t rekeySeconds = 0) : bss(CapturePath(name), 0x8000008)
    {
        // Settings are only written here; the test calls Start itself and can add others first, as
        // the fragmentation test does with its threshold.
        auto& cfg = bss.ap->rig.config;
        cfg.SetBinary("AP_PSKPassword", Scramble(kPass, 0x21));
        cfg.SetDword("AP_GroupKeyUpdateInterval", rekeySeconds);
        capture = CapturePath(name);
    }
    // Declared first, so that it exists before the Bss builds an adapter and is still there when
    // the Bss is torn down.
    World world;
    Bss bss;
    std::string capture;
};

// Answers for the association alone. It can be true although the handshake failed, so tests on
// protected networks look at pairwiseInstalled or at the reasons as well.
bool Join(zvair::ScriptedSta& sta, uint64_t handshakeMs = 200)
{
    // The count must rise by exactly one, so a success left from an earlier join cannot pass for
    // this one.
    size_t before = sta.assocStatuses.size();
    sta.Authenticate(0);
    RunMs(20);
    sta.Associate();
    RunMs(handshakeMs);
    return sta.assocStatuses.size() == before + 1 && sta.assocStatuses.back() == 0;
}

std::string DecryptedPings(const std::string& capture, const std::string& ssid)
{
    // Gives one line for each ping: source, destination, type and sequence. The filter asks for
    // protected frames, so a ping that crossed the air in the clear leaves its line out and the
    // comparison fails.
    return Shell("tshark -n -r '" + capture +
                 "' -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"" + std::string(kPass) + ":" +
                 ssid + "\"' -Y 'icmp && wlan.fc.protected == 1' -T fields -E separator=' ' -e ip.src -e ip.dst -e icmp.type -e icmp.seq "
                        "2>/dev/null");
}

TEST(StationsJoinTheAccessPoint, Wpa2PskHandshakeAndProtectedDataThatTsharkDecrypts)
{
    // Lives outside the block because the path is needed after the fixture is gone.
    std::string capture;
    {
        Wpa2 w("wpa2-join.pcap");
        capture = w.capture;
        w.bss.Start();
        zvair::ScriptedSta sta(w.bss.air, Script(kSta, RsnCcmp()));
        // Join allows 200 ms after the association request, in which the pairwise and the group
        // handshake both finish.
        ASSERT_TRUE(Join(sta));
        ASSERT_TRUE(sta.pairwiseInstalled);
        ASSERT_TRUE(sta.groupInstalled);
        EXPECT_EQ(sta.groupKeyIndex, 1);
        ApStation* entry = ApStationFind(w.bss.Ctx(), kSta.data(), ApFindPlain);
        ASSERT_NE(entry, nullptr);
        // The access point's own state machine must have come to rest too, not just the station's
        // side.
        EXPECT_STREQ(SmCurrentName(&entry->hsk.sm), "hsk_end");
        // Message 3 carries the access point's RSN element and a GTK that
        // the station unwrapped with OpenSSL; the group message repeats it.
        EXPECT_EQ(sta.gtk.size(), 16u);
        // Message 1, message 3 and the group message are the three the station hears in a
        // handshake without repeats.
        ASSERT_GE(sta.eapolHeard.size(), 3u);

        for (uint16_t seq = 1; seq <= 3; ++seq) {
            // Requests and replies alternate with time in between, which fixes their order in the
            // capture and so the text expected from tshark.
            sta.SendData(kAp, 0x0800, Ping(2, 1, false, seq));
            RunMs(10);
            w.bss.HostSend(Ether(kSta, kAp, 0x0800, Ping(1, 2, true, seq)));
            RunMs(10);
        }
        EXPECT_EQ(w.bss.HostReceived(0x0800).size(), 3u);
        ASSERT_EQ(sta.dataHeard.size(), 3u);
        EXPECT_EQ(sta.dataHeard[2].payload, Ping(1, 2, true, 3));
        EXPECT_EQ(sta.undecryptable, 0u);

        // Plain data inside the protected network is not taken.
        sta.SendData(kAp, 0x0800, Ping(2, 1, false, 99), true);
        RunMs(10);
        EXPECT_EQ(w.bss.HostReceived(0x0800).size(), 3u);
        // A broadcast from the host goes out under the group key.
        w.bss.HostSend(Ether(zvair::kBroadcast, kAp, 0x0806, ArpRequest(kAp, 1)));
        RunMs(10);
        // The broadcast follows the three unicast frames, so it is the fourth heard; a station
        // without the right group key would count it as undecryptable.
        ASSERT_EQ(sta.dataHeard.size(), 4u);
        EXPECT_TRUE(sta.dataHeard[3].group);
    }
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the decryption check needs it";
    EXPECT_EQ(Problems(capture), "");
    EXPECT_EQ(DecryptedPings(capture, "ZvxNet"),
              "192.168.7.2 192.168.7.1 8 1\n192.168.7.1 192.168.7.2 0 1\n"
              "192.168.7.2 192.168.7.1 8 2\n192.168.7.1 192.168.7.2 0 2\n"
              "192.168.7.2 192.168.7.1 8 3\n192.168.7.1 192.168.7.2 0 3\n");
}

TEST(StationsJoinTheAccessPoint, GroupRekeyReachesTheStationAndTsharkFollowsIt)
{
    std::string capture;
    {
        // The update interval is 2 s, so the 2.5 s run below holds one update.
        Wpa2 w("wpa2-rekey.pcap", 2);
        capture = w.capture;
        w.bss.Start();
        zvair::ScriptedSta sta(w.bss.air, Script(kSta, RsnCcmp()));
        ASSERT_TRUE(Join(sta));
        // A copy, since the update overwrites the station's key and the test must see that the
        // value changed, not just the index.
        Bytes firstGtk = sta.gtk;
        RunMs(2500);
        EXPECT_EQ(sta.groupKeyIndex, 3);
        EXPECT_NE(sta.gtk, firstGtk);
        // A unicast exchange after the update shows that the pairwise key still works; the
        // broadcast further down tests the new group key.
        sta.SendData(kAp, 0x0800, Ping(2, 1, false, 7));
        RunMs(10);
        w.bss.HostSend(Ether(kSta, kAp, 0x0800, Ping(1, 2, true, 7)));
        RunMs(10);
        w.bss.HostSend(Ether(zvair::kBroadcast, kAp, 0x0806, ArpRequest(kAp, 1)));
        RunMs(10);
        ASSERT_EQ(sta.dataHeard.size(), 2u);
        EXPECT_TRUE(sta.dataHeard[1].group);
        EXPECT_EQ(sta.undecryptable, 0u);
    }
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the decryption check needs it";
    // The filter takes ICMP only, so the broadcast ARP frame does not show up in this text.
    EXPECT_EQ(DecryptedPings(capture, "ZvxNet"), "192.168.7.2 192.168.7.1 8 7\n192.168.7.1 192.168.7.2 0 7\n");
}

TEST(StationsJoinTheAccessPoint, TheOldGroupKeyStaysInForceUntilEveryStationHasTheNewOne)
{
    // With 12 s between updates both stations have joined long before the first one is due.
    Wpa2 w("wpa2-rekey-pending.pcap", 12);
    w.bss.Start();
    zvair::ScriptedSta sta(w.bss.air, Script(kSta, RsnCcmp()));
    zvair::ScriptedSta late(w.bss.air, Script(kSta2, RsnCcmp()), "late station");
    ASSERT_TRUE(Join(sta));
    ASSERT_TRUE(Join(late));
    ASSERT_EQ(late.groupKeyIndex, 1);
    // The second station takes no new group key.
    late.Script().answerGroupMsg1 = false;
    // Runs just past the 12 s mark. Both stations keep sending, so that neither is dropped for
    // silence.
    RunWithKeepAlive({&sta, &late}, 12'500);
    ASSERT_EQ(sta.groupKeyIndex, 3);
    ASSERT_EQ(late.groupKeyIndex, 1);
    // A reference into the live configuration, so the later check sees the new value without
    // reading it again.
    const ApGroupKeys& g = w.bss.Ctx()->configs[0].group;
    EXPECT_EQ(g.previousInForce, 1);

    // A broadcast now leaves under key 1, which both hold.
    w.bss.HostSend(Ether(zvair::kBroadcast, kAp, 0x0806, ArpRequest(kAp, 1)));
    RunMs(10);
    ASSERT_EQ(late.dataHeard.size(), 1u);
    EXPECT_TRUE(late.dataHeard[0].group);
    EXPECT_EQ(late.undecryptable, 0u);
    // The station with the new key must be able to open this frame too; it keeps the old key in
    // its own slot.
    ASSERT_EQ(sta.dataHeard.size(), 1u);
    EXPECT_EQ(sta.undecryptable, 0u);

    // Its group handshake gives up (reason 16) and the station leaves: the
    // new key comes into force and the next broadcast leaves under key 3.
    RunWithKeepAlive({&sta}, 6'500);
    EXPECT_THAT(late.deauthReasons, ElementsAre(16));
    EXPECT_EQ(g.previousInForce, 0);
    w.bss.HostSend(Ether(zvair::kBroadcast, kAp, 0x0806, ArpRequest(kAp, 2)));
    RunMs(10);
    // This broadcast proves delivery but not the key, because the station still holds both.
    // Clearing slot 1 afterwards makes the next one decisive.
    ASSERT_EQ(sta.dataHeard.size(), 2u);
    EXPECT_EQ(sta.undecryptable, 0u);
    sta.gtks[1].clear();   // only the new key can open it
    w.bss.HostSend(Ether(zvair::kBroadcast, kAp, 0x0806, ArpRequest(kAp, 3)));
    RunMs(10);
    EXPECT_EQ(sta.dataHeard.size(), 3u);
    EXPECT_EQ(sta.undecryptable, 0u);
}

TEST(StationsJoinTheAccessPoint, AuthenticatorRefusesWhatAStandardStationWouldNeverSend)
{
    struct Case {
        const char* what;
        void (*script)(zvair::StaScript&);
        uint16_t reason;            // 0: the handshake completes
        size_t eapolFramesHeard;    // messages the station received
    };
    // The counts follow from the repeats: silence after message 3 gives one message 1 and three of
    // message 3, so 4. The replay row hears messages 1 and 3 and the group message, so 3.
    const Case cases[] = {
        // Message 1 three times, one second apart, then reason 15.
        {"silence after message 1", [](zvair::StaScript& s) { s.answerMsg1 = false; }, 15, 3},
        // A wrong MIC is ignored: message 1 is resent as if nothing came.
        {"bad MIC in message 2", [](zvair::StaScript& s) { s.badMicInMsg2 = true; }, 15, 3},
        {"other element in message 2",
         [](zvair::StaScript& s) { s.msg2Element = zvair::SerializeElements({zvair::ie::RsnPsk(true, true)}); }, 17,
         1},
        {"silence after message 3", [](zvair::StaScript& s) { s.answerMsg3 = false; }, 15, 4},
        {"silence after the group message", [](zvair::StaScript& s) { s.answerGroupMsg1 = false; }, 16, 8},
        {"message 2 replayed after message 3", [](zvair::StaScript& s) { s.replayMsg2AfterMsg3 = true; }, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wpa2 w("wpa2-negative.pcap");
        w.bss.Start();
        zvair::StaScript s = Script(kSta, RsnCcmp());
        c.script(s);
        zvair::ScriptedSta sta(w.bss.air, s);
        // Ten seconds leave room for all repeats. Join must succeed in each row, since association
        // comes before the handshake and is granted.
        ASSERT_TRUE(Join(sta, 10'000));
        EXPECT_EQ(sta.eapolHeard.size(), c.eapolFramesHeard);
        ApStation* entry = ApStationFind(w.bss.Ctx(), kSta.data(), ApFindPlain);
        // The replay is the one row that must not hurt: the station stays, the machine ends
        // normally and no deauthentication is sent.
        if (c.reason == 0) {
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(SmCurrentName(&entry->hsk.sm), "hsk_end");
            EXPECT_TRUE(sta.deauthReasons.empty());
        } else {
            EXPECT_EQ(entry, nullptr);
            // A failed handshake ends with both a disassociation and a deauthentication, and they
            // carry the same reason.
            EXPECT_THAT(sta.disassocReasons, ElementsAre(c.reason));
            EXPECT_THAT(sta.deauthReasons, ElementsAre(c.reason));
            EXPECT_EQ(w.bss.Ctx()->associatedCount, 0u);
        }
    }
}

// ---- WEP ----

TEST(StationsJoinTheAccessPoint, SharedKeyAuthenticationAndWepData)
{
    const std::string key = "abcde";
    struct Case {
        const char* what;
        std::string stationKey;
        uint16_t status;
    };
    // The two keys differ in the last character only, so the second case fails because of the
    // key's value and not its length.
    const Case cases[] = {{"right key", key, 0}, {"wrong key", "abcdf", 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        Bss bss(CapturePath("wep.pcap"));
        auto& cfg = bss.ap->rig.config;
        cfg.SetDword("AP_EncryptionKey", 0);
        // Setting 1 admits shared key alone; together with the WEP key below this makes the
        // challenge compulsory.
        cfg.SetDword("AP_AuthType", 1);
        cfg.SetBinary("AP_WepKey1", Scramble(key, 0x40));
        bss.Start();
        zvair::StaScript s = Script(kSta);
        s.wepKey.assign(c.stationKey.begin(), c.stationKey.end());
        zvair::ScriptedSta sta(bss.air, s);
        // Algorithm 1 is shared key: the station gets a challenge and returns it encrypted with
        // its own key.
        sta.Authenticate(1);
        RunMs(50);
        // Two answers, the challenge and the verdict. The first has status 0 in both cases, since
        // the access point cannot judge the key until the encrypted challenge comes back; a wrong
        // key then gets 15.
        ASSERT_EQ(sta.authStatuses.size(), 2u);
        EXPECT_EQ(sta.authStatuses[0], 0);
        EXPECT_EQ(sta.authStatuses[1], c.status);
        if (c.status != 0) {
            // A failed attempt gives up its place in the table at once, so there is nothing left
            // to associate.
            EXPECT_EQ(ApStationFind(bss.Ctx(), kSta.data(), ApFindPlain), nullptr);
            continue;
        }
        // Open system is not offered in a shared-key-only network.
        sta.Associate();
        RunMs(30);
        ASSERT_THAT(sta.assocStatuses, ElementsAre(0));
        sta.SendData(kAp, 0x0800, Ping(2, 1, false, 1));
        // One frame in each direction shows that the key from the registry serves for data as well
        // as for the challenge.
        RunMs(10);
        EXPECT_EQ(bss.HostReceived(0x0800).size(), 1u);
        bss.HostSend(Ether(kSta, kAp, 0x0800, Ping(1, 2, true, 1)));
        RunMs(10);
        ASSERT_EQ(sta.dataHeard.size(), 1u);
        EXPECT_EQ(sta.dataHeard[0].payload, Ping(1, 2, true, 1));
        EXPECT_EQ(sta.undecryptable, 0u);
    }
}

// A shared-key attempt that never answers its challenge (a spoofed address,
// as in a flood) holds its place for 3 s of the access point's own clock,
// not for the minute a real station gets.
TEST(StationsJoinTheAccessPoint, AnUnansweredChallengeLeavesTheTableAfterThreeSeconds)
{
    World world;
    Bss bss(CapturePath("pending.pcap"));
    auto& cfg = bss.ap->rig.config;
    cfg.SetDword("AP_EncryptionKey", 0);
    cfg.SetDword("AP_AuthType", 1);
    cfg.SetBinary("AP_WepKey1", Scramble("abcde", 0x40));
    bss.Start();
    // Serves only as a transmitter here; the frame it sends names another address as its source.
    zvair::ScriptedSta sender(bss.air, Script(kSta));
    const Mac spoofed{{0x02, 0x00, 0x5E, 0x10, 0x00, 0x33}};  // nobody on the air answers for it
    // Subtype 11 is authentication. The addresses are receiver, sender and BSSID in that order.
    Bytes request = zvair::MgmtHeader(11, kAp, spoofed, kAp);
    // Three little-endian fields: algorithm 1, sequence number 1, status 0.
    const Bytes body{1, 0, 1, 0, 0, 0};  // shared key, sequence 1
    request.insert(request.end(), body.begin(), body.end());
    sender.SendRaw(request);
    RunMs(20);
    const ApStation* entry = ApStationFind(bss.Ctx(), spoofed.data(), ApFindPlain);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->state, ApStaChallengeSent);
    RunMs(2750);  // 2.77 s after the request
    // Looked up again instead of reading entry, because the slot may have been given up in the
    // meantime. The two checks close in on the limit from both sides.
    EXPECT_NE(ApStationFind(bss.Ctx(), spoofed.data(), ApFindPlain), nullptr);
    RunMs(400);  // 3.17 s
    EXPECT_EQ(ApStationFind(bss.Ctx(), spoofed.data(), ApFindPlain), nullptr);
}

} // namespace

namespace {

// ---- countermeasures ----

TEST(StationsJoinTheAccessPoint, TwoMichaelFailureReportsWithinAMinuteCloseTheNetworkForAMinute)
{
    Wpa2 w("countermeasures.pcap");
    w.bss.Start();
    zvair::ScriptedSta a(w.bss.air, Script(kSta, RsnCcmp()), "station a");
    zvair::ScriptedSta b(w.bss.air, Script(kSta2, RsnCcmp()), "station b");
    ASSERT_TRUE(Join(a));
    ASSERT_TRUE(Join(b));
    // Stays valid for the whole test, as the configuration lives in the context; the checks below
    // read its current state through it.
    ApBssConfig* cfg = &w.bss.Ctx()->configs[0];

    // One report, then a quiet minute: nothing left behind.
    a.ReportMicFailure();
    RunMs(20);
    EXPECT_EQ(cfg->group.cmState, 1);
    // One second more than the minute in which a second report would count. Without the data
    // frames the stations would be dropped for silence and the deauthentication check would fail.
    RunWithKeepAlive({&a, &b}, 61'000);
    EXPECT_EQ(cfg->group.cmState, 0);
    EXPECT_TRUE(a.deauthReasons.empty());

    // Two within the minute: every station goes (reasons 5 and 6) ...
    a.ReportMicFailure();
    RunMs(20);
    // The second report comes from the other station: the count belongs to the network, not to a
    // single station.
    b.ReportMicFailure();
    RunMs(20);
    EXPECT_EQ(cfg->group.blocking, 1);
    // The stations are first disassociated with reason 5 and then deauthenticated with reason 6,
    // the same two steps as after a failed handshake but with different reasons.
    EXPECT_THAT(a.disassocReasons, ElementsAre(5));
    EXPECT_THAT(a.deauthReasons, ElementsAre(6));
    EXPECT_THAT(b.deauthReasons, ElementsAre(6));
    EXPECT_EQ(w.bss.Ctx()->associatedCount, 0u);
    // ... and associations fail with status 1 for the next minute.
    a.Authenticate(0);
    RunMs(20);
    a.Associate();
    RunMs(20);
    // The last status is read because the list still holds the success of the first join. The
    // station may authenticate; the refusal comes with the association.
    EXPECT_EQ(a.assocStatuses.back(), 1);
    // No station is left to keep alive, so time is simply run past the end of the minute.
    RunMs(61'000);
    EXPECT_EQ(cfg->group.blocking, 0);
    ASSERT_TRUE(Join(a));
    EXPECT_TRUE(a.pairwiseInstalled);

    // Afterwards a single report starts the watch again.
    a.ReportMicFailure();
    RunMs(20);
    EXPECT_EQ(cfg->group.cmState, 1);
}

// ---- WDS ----

TEST(StationsJoinTheAccessPoint, TwoAccessPointsLinkAsWdsPartnersWithFourAddressFrames)
{
    const std::string capture = CapturePath("wds.pcap");
    const Mac kAp2{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0xBB}};
    const Mac kBehind1{{0x02, 0x00, 0x5E, 0x77, 0x00, 0x01}};   // a machine behind AP 1's host
    {
        World world;
        zvair::PcapWriter pcap;
        ASSERT_TRUE(pcap.Open(capture));
        zvair::Air air;
        air.SetCapture(&pcap);
        AccessPoint ap1(air, "ZvxNet", 6, 0);
        struct Ap2 : Adapter {
            // The Adapter base is built first, which the bss member needs, as it takes the rig's
            // firmware and the link from it.
            Ap2(zvair::Air& a, const Mac& mac) : Adapter(a, "ap2", mac), bss(rig.firmware, link, a) {}
            zvair::FirmwareBssLink bss;
        } ap2(air, kAp2);
        // An Adapter has no access-point settings of its own, so mode, SSID and channel are
        // written here. The channel must equal the first one's or the two will not hear each
        // other.
        ap2.rig.config.SetDword("OpMode", 1);
        ap2.rig.config.SetString("AP_SSID", "ZvxNet");
        ap2.rig.config.SetDword("AP_Channel", 6);
        // Each side has to name the other as partner, so this runs once for each with the
        // addresses crossed. The list holds six bytes for each partner and its count is set
        // separately.
        auto link = [](zvsim::AdapterRig& rig, const Mac& partner) {
            rig.config.SetDword("AP_WDSMode", 1);
            rig.config.SetDword("AP_WDSAttrMode", 12);   // the first partner always gets copies
            rig.config.SetDword("AP_WDSListNum", 1);
            rig.config.SetBinary("AP_WDSList", Bytes(partner.begin(), partner.end()));
            rig.protocol.autoReturn = true;
        };
        link(ap1.rig, kAp2);
        link(ap2.rig, kAp);
        ASSERT_EQ(ap1.rig.Initialize(), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(ap2.rig.Initialize(), NDIS_STATUS_SUCCESS);
        RunMs(400);

        // A broadcast from behind AP 1's host reaches AP 2's host over the link.
        NDIS_STATUS st;
        NDIS_HANDLE pool, buffers;
        // There is no Bss here to lend its pools, so the test brings its own and uses them for
        // both access points.
        NdisAllocatePacketPoolEx(&st, &pool, 4, 0, 16);
        NdisAllocateBufferPool(&st, &buffers, 4);
        Bytes arp = Ether(zvair::kBroadcast, kBehind1, 0x0806, ArpRequest(kBehind1, 7));
        PNDIS_PACKET p;
        PNDIS_BUFFER b;
        NdisAllocatePacket(&st, &p, pool);
        // The buffer points into arp itself, so the vector must be neither changed nor destroyed
        // until both drivers have halted.
        NdisAllocateBuffer(&st, &b, buffers, arp.data(), static_cast<UINT>(arp.size()));
        NdisChainBufferAtFront(p, b);
        zvk::NdisHost::Get().Characteristics().SendPacketsHandler(ap1.rig.block.adapterContext, &p, 1);
        RunMs(20);
        ASSERT_EQ(ap2.rig.protocol.received.size(), 1u);
        // The whole frame arrives unchanged, with the machine behind the first host still named as
        // its source. The second access point learns from that address.
        EXPECT_EQ(ap2.rig.protocol.received[0].data, arp);

        // AP 2 learnt where that machine is: its unicast answer goes back
        // over the link as a four-address frame and comes up at AP 1's host.
        Bytes reply = Ether(kBehind1, kAp2, 0x0800, Ping(9, 8, true, 1));
        PNDIS_PACKET p2;
        PNDIS_BUFFER b2;
        NdisAllocatePacket(&st, &p2, pool);
        NdisAllocateBuffer(&st, &b2, buffers, reply.data(), static_cast<UINT>(reply.size()));
        NdisChainBufferAtFront(p2, b2);
        zvk::NdisHost::Get().Characteristics().SendPacketsHandler(ap2.rig.block.adapterContext, &p2, 1);
        RunMs(20);
        bool found = false;
        // Searches all that came up, because the position of the frame among others at this host
        // does not matter.
        for (const auto& r : ap1.rig.protocol.received) found = found || r.data == reply;
        EXPECT_TRUE(found);

        // Both drivers halt before the packets and pools are freed, since they may still hold them
        // until then.
        ap1.rig.Halt();
        ap2.rig.Halt();
        for (PNDIS_PACKET q : {p, p2}) {
            PNDIS_BUFFER x = nullptr;
            NdisUnchainBufferAtFront(q, &x);
            NdisFreeBuffer(x);
            NdisFreePacket(q);
        }
        NdisFreeBufferPool(buffers);
        NdisFreePacketPool(pool);
    }
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the capture check needs it";
    EXPECT_EQ(Problems(capture), "");
    // Both DS bits set mean four addresses; the columns are receiver, transmitter, destination and
    // source. The expected lines stand in text order, not in sending order: the broadcast went out
    // first and is listed second.
    EXPECT_EQ(Fields(capture, "wlan.fc.ds == 3", "-e wlan.ra -e wlan.ta -e wlan.da -e wlan.sa"),
              "02:5a:1b:40:00:aa|02:5a:1b:40:00:bb|02:00:5e:77:00:01|02:5a:1b:40:00:bb\n"
              "02:5a:1b:40:00:bb|02:5a:1b:40:00:aa|ff:ff:ff:ff:ff:ff|02:00:5e:77:00:01\n");
}

// A WDS partner played by the test: it sends four-address group frames to
// the access point and keeps the four-address frames addressed to it.
struct WdsPeer : zvair::RadioPort {
    WdsPeer(zvair::Air& a, const Mac& m, uint8_t channel) : air(a), mac(m) { port = air.Attach(this, "wds peer", channel); }
    // Detaches itself, so that the air does not deliver to a destroyed object. A peer must
    // therefore be declared after its air.
    ~WdsPeer() override { air.Detach(port); }
    void OnAirFrame(const Bytes& f, const zvair::RxMeta&) override
    {
        // Keeps data frames with both DS bits set whose receiver, at bytes 4 to 9, is this peer.
        // Copies meant for the other partner are also on the air and are passed over.
        if (f.size() >= 34 && f[0] == 0x08 && (f[1] & 3) == 3 && std::equal(mac.begin(), mac.end(), f.begin() + 4)) {
            heard.push_back(f);
        }
    }
    void SendGroup(const Mac& ap, const Mac& source, const Bytes& payload)
    {
        // Address order for a four-address frame: receiver, transmitter and final destination
        // before the sequence field, the original source after it. The header is 30 bytes long.
        Bytes f = {0x08, 0x03, 0, 0};
        f.insert(f.end(), ap.begin(), ap.end());
        f.insert(f.end(), mac.begin(), mac.end());
        f.insert(f.end(), 6, 0xFF);
        // The sequence number fills the upper 12 bits and the fragment number, zero here, the
        // lower four: 0x123 is stored as 30 12.
        f.push_back(static_cast<uint8_t>(seq << 4));
        f.push_back(static_cast<uint8_t>(seq >> 4));
        ++seq;
        f.insert(f.end(), source.begin(), source.end());
        // The SNAP header names IPv4, so the payload handed in has to be an IP packet.
        Bytes llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
        f.insert(f.end(), llc.begin(), llc.end());
        f.insert(f.end(), payload.begin(), payload.end());
        air.Transmit(port, f);
    }
    zvair::Air& air;
    Mac mac;
    zvair::Air::PortId port;
    uint16_t seq = 0;
    std::vector<Bytes> heard;
};

// Three partners in a loop: a broadcast from one goes up to the host and on
// to the other partner once; the same frame coming back round the loop
// within the duplicate filter's 200 ms goes nowhere, later it counts anew.
TEST(StationsJoinTheAccessPoint, AGroupFrameGoesRoundAWdsLoopOnlyOnce)
{
    World world;
    zvair::Air air;
    AccessPoint ap(air, "ZvxNet", 6, 0);
    const Mac kP2{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0xB2}};
    const Mac kP3{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0xB3}};
    const Mac kBehind{{0x02, 0x00, 0x5E, 0x77, 0x00, 0x02}};   // a machine behind partner 2
    WdsPeer p2(air, kP2, 6), p3(air, kP3, 6);
    Bytes list(kP2.begin(), kP2.end());
    list.insert(list.end(), kP3.begin(), kP3.end());
    ap.rig.config.SetDword("AP_WDSMode", 1);
    ap.rig.config.SetDword("AP_WDSAttrMode", 3);        // partners get copies before they are heard
    ap.rig.config.SetDword("AP_WDSTrafficBitMap", 255); // WDS to WDS included
    ap.rig.config.SetDword("AP_WDSListNum", 2);
    ap.rig.config.SetBinary("AP_WDSList", list);
    ap.rig.protocol.autoReturn = true;
    ASSERT_EQ(ap.rig.Initialize(), NDIS_STATUS_SUCCESS);
    RunMs(400);

    const Bytes payload = Ping(3, 4, true, 1);
    // The frame as the host should see it: the 802.3 form of exactly what SendGroup puts on the
    // air for this source and payload.
    const Bytes up = Ether(zvair::kBroadcast, kBehind, 0x0800, payload);
    auto atHost = [&] {
        return std::count_if(ap.rig.protocol.received.begin(), ap.rig.protocol.received.end(),
                             [&](const auto& r) { return r.data == up; });
    };
    struct Step {
        const char* what;
        WdsPeer* from;
        uint64_t waitMs;
        long host;
        // Totals since the start of the test, not the number added by the step, so a step that
        // should change nothing repeats the figures before it.
        size_t heardP2, heardP3;
    } steps[] = {
        {"from partner 2", &p2, 0, 1, 0, 1},
        {"back round the loop from partner 3", &p3, 0, 1, 0, 1},
        {"again from partner 2 after 400 ms", &p2, 400, 2, 0, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The wait comes before the send. Step two follows the first frame by about 30 ms, inside
        // the filter's window; step three follows it by about 460 ms, well outside.
        RunMs(s.waitMs);
        s.from->SendGroup(kAp, kBehind, payload);
        RunMs(30);
        EXPECT_EQ(atHost(), s.host);
        // Stays 0 through all steps: partner 2 gets neither its own frame back nor the copy that
        // partner 3 sends round.
        EXPECT_EQ(p2.heard.size(), s.heardP2);
        // ASSERT, because back() below needs at least one frame to be there.
        ASSERT_EQ(p3.heard.size(), s.heardP3);
        // The copy keeps the frame's destination and source.
        const Bytes& f = p3.heard.back();
        EXPECT_TRUE(std::equal(f.begin() + 16, f.begin() + 22, zvair::kBroadcast.begin()));
        EXPECT_TRUE(std::equal(f.begin() + 24, f.begin() + 30, kBehind.begin()));
    }
    ap.rig.Halt();
}

// ---- fragmentation ----

TEST(StationsJoinTheAccessPoint, FramesAboveALowThresholdLeaveInProtectedFragments)
{
    std::string capture;
    {
        Wpa2 w("fragments.pcap");
        capture = w.capture;
        // Written between the fixture's construction and Start, as the driver reads it on
        // initializing.
        w.bss.ap->rig.config.SetDword("AP_FragThsd", 256);
        w.bss.Start();
        zvair::ScriptedSta sta(w.bss.air, Script(kSta, RsnCcmp()));
        ASSERT_TRUE(Join(sta));
        Bytes big = Ping(1, 2, true, 5);
        // The bytes are only compared, never parsed, so the length inside the IP header need not
        // match the padded size.
        big.resize(1400, 0x5C);
        w.bss.HostSend(Ether(kSta, kAp, 0x0800, big));
        RunMs(30);
        // ceil((1400 + 8 LLC) / (256 - 28 - 8)) fragments, joined by the station.
        EXPECT_EQ(sta.fragmentsHeard, (1408u + 219u) / 220u);
        ASSERT_EQ(sta.dataHeard.size(), 1u);
        EXPECT_EQ(sta.dataHeard[0].payload, big);
        EXPECT_EQ(sta.undecryptable, 0u);
    }
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the capture check needs it";
    EXPECT_EQ(Problems(capture), "");
    // Every fragment but the last says more follow.
    EXPECT_EQ(Fields(capture, "wlan.da == 02:00:5e:10:00:01 && (wlan.frag > 0 || wlan.fc.frag == 1)",
                     "-e wlan.frag -e wlan.fc.frag"),
              "0|1\n1|1\n2|1\n3|1\n4|1\n5|1\n6|0\n");
}

} // namespace

#include "oiddispatch.h"

namespace {

// ---- OIDs through the control device ----

TEST(StationsJoinTheAccessPoint, UtilitySetsSecurityRestartsAndListsTheStations)
{
    World world;
    Bss bss(CapturePath("oid.pcap"));
    bss.Start();
    auto* adapter = static_cast<MpAdapter*>(bss.ap->rig.block.adapterContext);
    // Takes the block by value to get writable memory for the call. The origin says the request
    // comes through the control device and not from NDIS.
    auto set = [&](NDIS_OID oid, std::vector<uint8_t> in) {
        ULONG read = 0, needed = 0;
        return MpSetInformationFrom(adapter, oid, in.data(), static_cast<ULONG>(in.size()), &read, &needed,
                                    MpRequestOrigin::ControlDevice);
    };
    // WPA2-PSK with the PMK given raw, then a restart.
    std::vector<uint8_t> block(204, 0);
    block[0] = 7;
    block[4] = 1;
    block[8] = 8;
    block[16] = 8;
    // The key length of 32; the key itself starts at 172, and 172 + 32 fills the 204-byte block
    // exactly.
    block[168] = 32;
    // The stations know only the passphrase and derive this key themselves, so the handshakes
    // below succeed only if the access point takes the raw key as it is.
    Bytes pmk = zvair::PbkdfPmk(kPass, "ZvxNet");
    std::copy(pmk.begin(), pmk.end(), block.begin() + 172);
    ASSERT_EQ(set(OID_PRIV_AP_SECURITY_CONFIG, block), NDIS_STATUS_SUCCESS);
    // The security block is followed by a restart, and the stations join only once the BSS is
    // running again.
    ASSERT_EQ(set(OID_PRIV_AP_RESTART, {0, 0, 0, 0}), NDIS_STATUS_SUCCESS);
    RunMs(200);
    ASSERT_TRUE(bss.ap->bss.Bss().Running());

    zvair::ScriptedSta a(bss.air, Script(kSta, RsnCcmp()), "station a");
    zvair::ScriptedSta b(bss.air, Script(kSta2, RsnCcmp()), "station b");
    ASSERT_TRUE(Join(a));
    ASSERT_TRUE(Join(b));
    EXPECT_TRUE(a.pairwiseInstalled);
    EXPECT_TRUE(b.pairwiseInstalled);

    std::vector<uint8_t> list(64, 0);
    ULONG written = 0, needed = 0;
    ASSERT_EQ(MpQueryInformationFrom(adapter, OID_PRIV_AP_STATION_LIST, list.data(), 64, &written, &needed,
                                     MpRequestOrigin::ControlDevice),
              NDIS_STATUS_SUCCESS);
    // 4 bytes of count and 8 for each of two stations make 20, although the buffer offers 64.
    EXPECT_EQ(written, 20u);
    EXPECT_EQ(list[0], 2);
    // The first entry starts at offset 4 with the address, and its flags are its last byte, at 11.
    // The second starts at 12.
    EXPECT_EQ(Bytes(list.begin() + 4, list.begin() + 10), Bytes(kSta.begin(), kSta.end()));
    EXPECT_EQ(list[11], 0x01);
    EXPECT_EQ(Bytes(list.begin() + 12, list.begin() + 18), Bytes(kSta2.begin(), kSta2.end()));
}

} // namespace

#include "staprotect.h"

namespace {

// ---- WPA-PSK with TKIP ----

// The station's TKIP, with the driver's published-vector-checked transforms
// (OpenSSL has none); tshark judges the result independently.
Bytes DeviceLayout(const Bytes& air)
{
    // The driver's transforms expect the 802.11 header at offset 2 and the body at 32; the gap
    // between them stays zero. The frame must hold at least the 24 header bytes.
    Bytes d(32, 0);
    std::copy(air.begin(), air.begin() + 24, d.begin() + 2);
    d.insert(d.end(), air.begin() + 24, air.end());
    return d;
}

Bytes AirLayout(const Bytes& d, size_t length)
{
    // The reverse of DeviceLayout. The length counts in the driver's layout, so the result is 8
    // bytes shorter than it.
    Bytes a(d.begin() + 2, d.begin() + 26);
    a.insert(a.end(), d.begin() + 32, d.begin() + static_cast<long>(length));
    return a;
}

Bytes TkipMichael(const Bytes& keys, const Mac& da, const Mac& sa, const Bytes& msdu, bool toAp)
{
    // The station sends with the authenticator's receive key and hears with
    // its transmit key.
    uint8_t mic[8];
    // The 32 key bytes are the cipher key, then at 16 the access point's sending Michael key and
    // at 24 its receiving one. Picking the wrong half gives a MIC that the other side rejects.
    sta::MichaelMic(nullptr, 0, msdu.data(), static_cast<uint32_t>(msdu.size()), da.data(), sa.data(), 0,
                    keys.data() + (toAp ? 24 : 16), mic);
    return Bytes(mic, mic + 8);
}

Bytes TkipProtect(const Bytes& keys, const Bytes& frame, uint64_t tsc, uint8_t keyIndex, bool michael)
{
    Bytes d = DeviceLayout(frame);
    // The room for the IV moves the payload from 32 to 40, which is where the MIC calculation
    // below starts reading.
    d.insert(d.begin() + 32, 8, 0);   // IV room
    // Off for fragments: their MIC covers the whole MSDU and is made before it is split, so one
    // for each fragment would be wrong.
    if (michael) {
        // To the access point: destination address 3, source address 2.
        Mac da, sa;
        // Offsets are those of the air plus 2: address 2 at 12 and address 3 at 18.
        std::copy(d.begin() + 18, d.begin() + 24, da.begin());
        std::copy(d.begin() + 12, d.begin() + 18, sa.begin());
        Bytes mic = TkipMichael(keys, da, sa, Bytes(d.begin() + 40, d.end()), true);
        d.insert(d.end(), mic.begin(), mic.end());
    }
    // Four bytes of room for the ICV. They are left out of the length passed in, because the
    // transform reports the final length through the pointer.
    d.resize(d.size() + 4);
    uint16_t length = static_cast<uint16_t>(d.size() - 4);
    sta::TkipTxKey key{};
    std::copy(keys.begin(), keys.begin() + 16, key.tk);
    // The transmitter's address is mixed into each frame's key, so it must be the one in the
    // header.
    std::copy(d.begin() + 12, d.begin() + 18, key.ownAddress);
    // The number handed in must be at least 1, since 0 would wrap round in the subtraction.
    key.tsc = sta::SeqFrom(tsc - 1);
    sta::TkipEncapFrame(d.data(), &length, keyIndex, &key);
    // Sets the Protected bit in the second frame control byte, which the two leading bytes put at
    // offset 3.
    d[3] |= 0x40;
    return AirLayout(d, length);
}

bool TkipUnprotect(const Bytes& keys, const Bytes& frame, Bytes* plain, bool michael)
{
    Bytes d = DeviceLayout(frame);
    uint16_t length = static_cast<uint16_t>(d.size());
    // Works in place: on success the IV is gone, the body begins at 32 again and length has
    // shrunk. On failure the caller's plain is left untouched.
    if (sta::TkipDecapFrame(d.data(), &length, keys.data()) != sta::kVerdictTkip) return false;
    // A fragment is handed back with whatever piece of the MIC it carries; the check has to wait
    // until the MSDU is joined.
    if (!michael) {
        plain->assign(d.begin() + 32, d.begin() + length);
        return true;
    }
    uint8_t mic[8];
    // From the access point: destination address 1, source address 3.
    sta::MichaelMic(nullptr, 0, d.data() + 32, length - 40u, d.data() + 6, d.data() + 18, 0, keys.data() + 16, mic);
    // The last 8 bytes are the received MIC, so the text checked is length - 32 - 8 bytes, the
    // same as the length - 40 above.
    if (!std::equal(mic, mic + 8, d.begin() + length - 8)) return false;
    plain->assign(d.begin() + 32, d.begin() + length - 8);
    return true;
}

TEST(StationsJoinTheAccessPoint, WpaTkipAndTheMixedModeCarryDataThatTsharkDecrypts)
{
    struct Case {
        const char* name;
        uint32_t rsn;
        Bytes element;
        // 32 in both cases, because the group cipher is TKIP in both: a 16-byte key and two 8-byte
        // Michael keys.
        size_t gtkLength;
    };
    const Case cases[] = {
        {"wpa-tkip", 0x40004, zvair::SerializeElements({zvair::ie::WpaPsk(true)}), 32},
        // The mixed mode's group cipher is TKIP, its RSN pairwise cipher CCMP.
        {"mixed-wpa2", 0x8040004,
         {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 2, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0}, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string capture;
        {
            World world;
            Bss bss(CapturePath(std::string(c.name) + ".pcap"), c.rsn);
            capture = CapturePath(std::string(c.name) + ".pcap");
            bss.ap->rig.config.SetBinary("AP_PSKPassword", Scramble(kPass, 0x33));
            bss.ap->rig.config.SetDword("AP_GroupKeyUpdateInterval", 0);
            bss.Start();
            zvair::StaScript s = Script(kSta, c.element);
            // The scripted station has no TKIP of its own, so all three functions are lent to it
            // before it is created.
            s.tkipProtect = TkipProtect;
            s.tkipUnprotect = TkipUnprotect;
            s.tkipMichael = TkipMichael;
            zvair::ScriptedSta sta(bss.air, s);
            ASSERT_TRUE(Join(sta));
            ASSERT_TRUE(sta.pairwiseInstalled);
            ASSERT_TRUE(sta.groupInstalled);
            EXPECT_EQ(sta.gtk.size(), c.gtkLength);
            for (uint16_t seq = 1; seq <= 2; ++seq) {
                sta.SendData(kAp, 0x0800, Ping(2, 1, false, seq));
                RunMs(10);
                bss.HostSend(Ether(kSta, kAp, 0x0800, Ping(1, 2, true, seq)));
                RunMs(10);
            }
            bss.HostSend(Ether(zvair::kBroadcast, kAp, 0x0806, ArpRequest(kAp, 1)));
            RunMs(10);
            EXPECT_EQ(bss.HostReceived(0x0800).size(), 2u);
            // Two unicast replies and the broadcast, in the order sent, so index 2 is the group
            // frame. In the mixed mode that one needs TKIP while the others use CCMP.
            ASSERT_EQ(sta.dataHeard.size(), 3u);
            EXPECT_EQ(sta.dataHeard[1].payload, Ping(1, 2, true, 2));
            EXPECT_TRUE(sta.dataHeard[2].group);
            EXPECT_EQ(sta.undecryptable, 0u);
        }
        if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the decryption check needs it";
        EXPECT_EQ(Problems(capture), "");
        EXPECT_EQ(DecryptedPings(capture, "ZvxNet"),
                  "192.168.7.2 192.168.7.1 8 1\n192.168.7.1 192.168.7.2 0 1\n"
                  "192.168.7.2 192.168.7.1 8 2\n192.168.7.1 192.168.7.2 0 2\n");
    }
}

TEST(StationsJoinTheAccessPoint, TkipFramesLeaveAndArriveInFragmentsUnderOneMichaelMic)
{
    std::string capture;
    {
        World world;
        Bss bss(CapturePath("tkip-fragments.pcap"), 0x40004);
        capture = CapturePath("tkip-fragments.pcap");
        bss.ap->rig.config.SetBinary("AP_PSKPassword", Scramble(kPass, 0x33));
        bss.ap->rig.config.SetDword("AP_GroupKeyUpdateInterval", 0);
        bss.ap->rig.config.SetDword("AP_FragThsd", 256);
        bss.Start();
        zvair::StaScript s = Script(kSta, zvair::SerializeElements({zvair::ie::WpaPsk(true)}));
        s.tkipProtect = TkipProtect;
        s.tkipUnprotect = TkipUnprotect;
        s.tkipMichael = TkipMichael;
        zvair::ScriptedSta sta(bss.air, s);
        ASSERT_TRUE(Join(sta));

        // To the station: 1,400 bytes, LLC and the MSDU's MIC in fragments
        // of (256 - 28 - 4) bytes, each with its own ICV.
        Bytes big = Ping(1, 2, true, 5);
        big.resize(1400, 0x5C);
        bss.HostSend(Ether(kSta, kAp, 0x0800, big));
        RunMs(30);
        // 1416 is six times 224 and 72 more, so seven fragments. The MIC counts once, as part of
        // the data that is split.
        EXPECT_EQ(sta.fragmentsHeard, (1408u + 8u + 223u) / 224u);
        ASSERT_EQ(sta.dataHeard.size(), 1u);
        EXPECT_EQ(sta.dataHeard[0].payload, big);
        EXPECT_EQ(sta.undecryptable, 0u);
        EXPECT_EQ(sta.michaelFailures, 0u);
        // 436 bytes would leave 4 for a third fragment, too short for a TKIP
        // frame: the three share the payload instead.
        Bytes odd = Ping(1, 2, true, 8);
        // 436 + 8 of LLC + 8 of MIC = 452, which is twice 224 and 4 more.
        odd.resize(436, 0x6D);
        bss.HostSend(Ether(kSta, kAp, 0x0800, odd));
        RunMs(30);
        // The counter runs on from the first frame: 7 + 3 = 10.
        EXPECT_EQ(sta.fragmentsHeard, (1408u + 8u + 223u) / 224u + 3u);
        ASSERT_EQ(sta.dataHeard.size(), 2u);
        EXPECT_EQ(sta.dataHeard[1].payload, odd);
        EXPECT_EQ(sta.undecryptable, 0u);

        // From the station: the MIC is checked once the MSDU is whole.
        Bytes up = Ping(2, 1, false, 6);
        up.resize(600, 0x3A);
        // The station splits the frame itself this time; the access point has to decrypt the
        // pieces, join them and only then test the MIC.
        sta.SendFragments(kAp, 0x0800, up, 256);
        RunMs(20);
        const std::vector<Bytes> got = bss.HostReceived(0x0800);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Bytes(got[0].begin() + 14, got[0].end()), up);

        // A whole MSDU whose MIC does not hold is dropped and counted.
        ApBssConfig* cfg = &bss.Ctx()->configs[0];
        // Makes sure that nothing so far has counted as a Michael failure, so the 1 checked below
        // comes from the frame sent next.
        EXPECT_EQ(cfg->group.cmState, 0u);
        // Replaces just the MIC with fixed bytes. The fragments still decrypt and pass their own
        // ICVs, so the failure can only show when the joined frame is checked.
        sta.Script().tkipMichael = [](const Bytes&, const Mac&, const Mac&, const Bytes&, bool) {
            return Bytes(8, 0x11);
        };
        sta.SendFragments(kAp, 0x0800, up, 256);
        RunMs(20);
        EXPECT_EQ(bss.HostReceived(0x0800).size(), 1u);
        // A failure the access point finds itself starts the same watch as one reported by a
        // station.
        EXPECT_EQ(cfg->group.cmState, 1u);
    }
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed; the capture check needs it";
    EXPECT_EQ(Problems(capture), "");
}

} // namespace

namespace {

// ---- reassembly ----

TEST(StationsJoinTheAccessPoint, FragmentsFromAStationAreJoinedOnlyInOrder)
{
    Wpa2 w("defragment.pcap");
    w.bss.Start();
    zvair::ScriptedSta sta(w.bss.air, Script(kSta, RsnCcmp()));
    ASSERT_TRUE(Join(sta));
    Bytes big = Ping(2, 1, false, 11);
    big.resize(1200, 0x6B);
    struct Case {
        const char* what;
        // Fragment numbers in the order they are sent; an empty list means the natural order.
        std::vector<uint8_t> order;
        bool delivered;
    };
    // All rows use the same station, so what one leaves behind meets the next. The last row
    // depends on this: it follows a set that was never completed.
    const Case cases[] = {
        {"in order", {}, true},
        {"fragment 2 before fragment 1", {0, 2, 1, 3, 4}, false},
        {"fragment 0 twice, then the rest", {0, 0, 1, 2, 3, 4}, true},
        {"the last one missing", {0, 1, 2, 3}, false},
        {"after a broken set, a whole one", {}, true},
    };
    // The host's list is never emptied, so the expected total is carried from row to row.
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sta.SendFragments(kAp, 0x0800, big, 256, c.order);
        RunMs(30);
        expected += c.delivered ? 1 : 0;
        auto up = w.bss.HostReceived(0x0800);
        ASSERT_EQ(up.size(), expected);
        if (c.delivered) {
            EXPECT_EQ(Bytes(up.back().begin() + 14, up.back().end()), big);
        }
    }
    // Nothing is left held once the station goes.
    sta.SendFragments(kAp, 0x0800, big, 256, {0, 1});
    RunMs(10);
    sta.Deauthenticate(3);
    RunMs(10);
    // All frames are back in the pool, so the two fragments were released along with the station.
    EXPECT_EQ(w.bss.Ctx()->framePool.count, w.bss.Ctx()->framePoolSize);
}

} // namespace

namespace {

// ---- DLS relay ----

Bytes DlsRequest(const Mac& dst, const Mac& src)
{
    // Category 2 is direct link setup and action 0 a request; the answer below uses action 1.
    // Destination comes before source.
    Bytes b{2, 0};
    b.insert(b.end(), dst.begin(), dst.end());
    b.insert(b.end(), src.begin(), src.end());
    Bytes tail{0x21, 0x04, 0x10, 0x00, 1, 2, 0x82, 0x84};   // capability, timeout, a rates element
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST(StationsJoinTheAccessPoint, DirectLinkSetupFramesAreRelayedOrAnswered)
{
    const Mac kAbsent{{0x02, 0x00, 0x5E, 0x10, 0x00, 0x09}};
    struct Case {
        const char* what;
        uint32_t wmm;
        bool peerQos;
        Mac to;
        uint16_t status;   // 0: relayed to the peer
    };
    const Case cases[] = {
        {"to a QoS station", 3, true, kSta2, 0},
        {"DLS not allowed", 1, true, kSta2, 48},
        {"to a station not in the BSS", 3, true, kAbsent, 49},
        {"to a station without QoS", 3, false, kSta2, 50},
    };
    const Bytes wmm = zvair::SerializeElements({zvair::ie::WmmInfo()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        Bss bss(CapturePath("dls.pcap"));
        bss.Start();
        // The registry's AP_WMM holds 0 or 1: bit 1 (DLS allowed) has no
        // setting of its own, so the word is set here.
        bss.Ctx()->wmm = c.wmm;
        // The asking station has QoS in all rows; only the peer's element varies.
        zvair::ScriptedSta a(bss.air, Script(kSta, wmm), "station a");
        zvair::ScriptedSta b(bss.air, Script(kSta2, c.peerQos ? wmm : Bytes{}), "station b");
        // An open network has no handshake, so 20 ms after the association request is enough.
        ASSERT_TRUE(Join(a, 20));
        ASSERT_TRUE(Join(b, 20));
        const Bytes request = DlsRequest(c.to, kSta);
        a.SendAction(request);
        RunMs(20);
        if (c.status == 0) {
            ASSERT_EQ(b.actionsHeard.size(), 1u);
            // Passed on byte for byte, and the asker hears nothing yet, because the peer has to
            // answer.
            EXPECT_EQ(b.actionsHeard[0], request);
            EXPECT_TRUE(a.actionsHeard.empty());
            // The answer goes back the same way.
            Bytes response{2, 1, 0, 0};
            response.insert(response.end(), kSta.begin(), kSta.end());
            response.insert(response.end(), kSta2.begin(), kSta2.end());
            response.insert(response.end(), {0x21, 0x04});
            b.SendAction(response);
            RunMs(20);
            ASSERT_EQ(a.actionsHeard.size(), 1u);
            EXPECT_EQ(a.actionsHeard[0], response);
        } else {
            EXPECT_TRUE(b.actionsHeard.empty());
            ASSERT_EQ(a.actionsHeard.size(), 1u);
            const Bytes& r = a.actionsHeard[0];
            // 4 bytes up to the status, 12 of addresses and 2 of capability make 18, the least a
            // response can have.
            ASSERT_GE(r.size(), 18u);
            EXPECT_EQ(r[1], 1);
            EXPECT_EQ(r[2] | r[3] << 8, c.status);
            // The status adds two bytes and the missing timeout removes two: 22 either way.
            EXPECT_EQ(r.size(), request.size()) << "the timeout goes, the body keeps its length";
        }
    }
}

// ---- power management ----

TEST(StationsJoinTheAccessPoint, PowerManagementBitIsTrackedAndShownInTheStationList)
{
    World world;
    Bss bss(CapturePath("power.pcap"));
    bss.Start();
    zvair::ScriptedSta sta(bss.air, Script(kSta));
    ASSERT_TRUE(Join(sta, 20));
    auto nullData = [&](bool dozing) {
        // A null data frame, which carries a header and no body. 0x01 marks it as going to the
        // access point and 0x10 is the power management bit.
        Bytes f{0x48, static_cast<uint8_t>(0x01 | (dozing ? 0x10 : 0)), 0, 0};
        f.insert(f.end(), kAp.begin(), kAp.end());
        f.insert(f.end(), kSta.begin(), kSta.end());
        f.insert(f.end(), kAp.begin(), kAp.end());
        f.push_back(0);
        f.push_back(0);
        sta.SendRaw(f);
        RunMs(10);
    };
    auto flags = [&] {
        uint8_t out[12] = {};
        ApCopyStationList(bss.Ctx(), out, 1);
        // The entries come without a leading count here, so the flags of the first one are at 7,
        // where the OID's answer has them at 11.
        return out[7];
    };
    nullData(true);
    EXPECT_EQ(ApStationFind(bss.Ctx(), kSta.data(), ApFindPlain)->powerState, ApPowerDozing);
    // 0x80 is added for a dozing station to the 0x01 that an awake one shows below.
    EXPECT_EQ(flags(), 0x81);
    // Frames for a dozing station still go out (nothing is held).
    bss.HostSend(Ether(kSta, kAp, 0x0800, Ping(1, 2, true, 1)));
    RunMs(10);
    EXPECT_EQ(sta.dataHeard.size(), 1u);
    nullData(false);
    EXPECT_EQ(flags(), 0x01);
}

} // namespace

namespace {

// ---- replays and undecryptable frames ----

TEST(StationsJoinTheAccessPoint, ReplayedAndUndecryptableFramesAreDroppedAndCounted)
{
    Wpa2 w("replay.pcap");
    w.bss.Start();
    zvair::ScriptedSta sta(w.bss.air, Script(kSta, RsnCcmp()));
    ASSERT_TRUE(Join(sta));
    // The very first packet number is taken (no counter preset against it).
    sta.SendData(kAp, 0x0800, Ping(2, 1, false, 1));
    RunMs(10);
    ASSERT_EQ(w.bss.HostReceived(0x0800).size(), 1u);
    // The same frame again is a replay.
    const Bytes first = sta.lastSent;
    // Sent raw, so it carries the same packet number again; its MIC still holds, and only the
    // number gives it away.
    sta.SendRaw(first);
    RunMs(10);
    EXPECT_EQ(w.bss.HostReceived(0x0800).size(), 1u);
    // Ten frames that do not decrypt are logged once, as one event.
    ApStation* entry = ApStationFind(w.bss.Ctx(), kSta.data(), ApFindPlain);
    ASSERT_NE(entry, nullptr);
    for (int i = 0; i < 10; ++i) {
        Bytes broken = first;
        broken[broken.size() - 1] ^= 0x01;          // the MIC no longer holds
        broken[24] = static_cast<uint8_t>(50 + i);  // under a packet number not seen yet
        sta.SendRaw(broken);
        RunMs(5);
    }
    // The pointer from before the loop is still good because the station was never dropped for
    // these failures.
    EXPECT_EQ(entry->decryptFailures, 11u);   // the replay above, then these ten
    size_t logged = 0;
    // Looks only at the slots below the next free one, where the events so far have been written.
    for (size_t i = 0; i < w.bss.Ctx()->history.nextSlot; ++i) {
        logged += w.bss.Ctx()->history.records[i].code == ApEvtDecryptFailures;
    }
    EXPECT_EQ(logged, 1u);
    // A genuine frame after them still passes and restarts the count.
    const size_t before = w.bss.HostReceived(0x0800).size();
    // The broken frames used packet numbers from 50 to 59, and this one has a much lower number.
    // It passes only if frames that fail their MIC do not move the replay counter.
    sta.SendData(kAp, 0x0800, Ping(2, 1, false, 99));
    RunMs(10);
    EXPECT_EQ(w.bss.HostReceived(0x0800).size(), before + 1);
    EXPECT_EQ(entry->decryptFailures, 0u);
}

} // namespace

namespace {

// ---- 802.11g protection ----

TEST(StationsJoinTheAccessPoint, ALegacyStationTurnsProtectionOnUntilItLeaves)
{
    World world;
    Bss bss(CapturePath("protection.pcap"));
    bss.Start();
    ASSERT_EQ(bss.Ctx()->protectionByte & 7, 0u);
    zvair::StaScript s = Script(kSta);
    s.rates = {0x82, 0x84, 0x8B, 0x96};   // 802.11b only, long preamble
    s.extRates = {};
    // The ESS bit alone; without the short preamble bit the access point has to treat the station
    // as long-preamble.
    s.capability = 0x0001;
    zvair::ScriptedSta legacy(bss.air, s);
    ASSERT_TRUE(Join(legacy, 20));
    // Non-ERP present, protection on, long preamble; the firmware is told.
    EXPECT_EQ(bss.Ctx()->protectionByte & 7, 7u);
    // Read from the firmware's side, which shows that the driver passed the change on and did not
    // just note it.
    EXPECT_EQ(bss.ap->bss.Bss().ErpBits(), 7);
    legacy.Deauthenticate(3);
    RunMs(20);
    // The only legacy station has gone, so all three bits must clear in the driver and, below, in
    // the firmware.
    EXPECT_EQ(bss.Ctx()->protectionByte & 7, 0u);
    EXPECT_EQ(bss.ap->bss.Bss().ErpBits(), 0);
}

} // namespace
