// The whole driver on real threads: the scheduler's threaded mode runs
// timers, transfer completions and the devices (the air among them) on
// threads of their own at wall-clock pace, while the test thread plays NDIS
// and the protocol above it and further threads play utilities calling in
// through the control devices, and others play NDIS's hang-check timer. An
// access point, two station adapters that try to join it and two scripted
// stations that join it and carry data both ways run side by side; one station adapter halts while its utility still
// calls in, then everything halts. Built under ThreadSanitizer (preset tsan)
// this is the check that the driver's locking holds; elsewhere it checks that
// the same life ends with nothing left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "apairrig.h"
#include "ctl.h"
#include "device.h"
#include "khost.h"
#include "miniport.h"
#include "drvbase.h"
#include "kuser.h"
#include "oid.h"
#include "scriptedsta.h"
#include "stacontext.h"
#include "stauserevents.h"

namespace {

using zvk::Scheduler;
using zvair::Bytes;
using zvair::Mac;

const Mac kAp{apair::kApMac};
const Mac kPeers[2] = {Mac{{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}}, Mac{{0x02, 0x00, 0x5E, 0x10, 0x00, 0x02}}};
constexpr char kSsid[] = "ZvxStress";

// Runs `fn` on the device thread, as something happening in the world.
void InWorld(std::function<void()> fn)
{
    Scheduler::Get().Post(0, std::move(fn), "stress action", zvk::EventContext::Device);
}

// The protocol above NDIS handing 802.3 frames down to an adapter.
class Host {
public:
    Host(zvsim::AdapterRig& rig, const Mac& own) : rig_(rig), own_(own)
    {
        NDIS_STATUS st;
        NdisAllocatePacketPoolEx(&st, &packetPool_, 256, 0, 16);
        NdisAllocateBufferPool(&st, &bufferPool_, 256);
    }
    ~Host()
    {
        for (PNDIS_PACKET p : packets_) {
            PNDIS_BUFFER b = nullptr;
            NdisUnchainBufferAtFront(p, &b);
            if (b) NdisFreeBuffer(b);
            NdisFreePacket(p);
        }
        NdisFreeBufferPool(bufferPool_);
        NdisFreePacketPool(packetPool_);
    }
    void Send(const Mac& dst, uint16_t seq)
    {
        Bytes f(dst.begin(), dst.end());
        f.insert(f.end(), own_.begin(), own_.end());
        f.insert(f.end(), {0x08, 0x00});
        for (int i = 0; i < 64; ++i) f.push_back(static_cast<uint8_t>(seq + i));
        frames_.push_back(std::move(f));
        NDIS_STATUS st;
        PNDIS_PACKET p = nullptr;
        NdisAllocatePacket(&st, &p, packetPool_);
        if (st != NDIS_STATUS_SUCCESS) return;
        PNDIS_BUFFER b = nullptr;
        NdisAllocateBuffer(&st, &b, bufferPool_, frames_.back().data(), static_cast<UINT>(frames_.back().size()));
        NdisChainBufferAtFront(p, b);
        packets_.push_back(p);
        zvk::NdisHost::Get().Characteristics().SendPacketsHandler(rig_.block.adapterContext, &p, 1);
    }

private:
    zvsim::AdapterRig& rig_;
    Mac own_;
    NDIS_HANDLE packetPool_ = nullptr;
    NDIS_HANDLE bufferPool_ = nullptr;
    std::deque<Bytes> frames_;
    std::vector<PNDIS_PACKET> packets_;
};

// A utility: opens a control device, registers its event and polls OIDs and
// the user events until told to stop. Counts the calls that were answered.
class Utility {
public:
    explicit Utility(std::string device) : device_(std::move(device)), thread_([this] { Run(); }) {}
    ~Utility() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int Answered() const { return answered_.load(); }

private:
    void Run()
    {
        while (!stop_) {
            sta::test::UtilityClient client(device_.c_str());
            for (int i = 0; i < 20 && !stop_; ++i) {
                uint32_t v = 0;
                if (client.QueryDword(OID_GEN_MEDIA_CONNECT_STATUS, &v)) ++answered_;
                if (client.QueryDword(OID_802_11_RSSI, &v)) ++answered_;
                client.Read();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
    std::string device_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// NDIS's hang-check timer for one adapter: asks the miniport at
// DISPATCH_LEVEL, every few milliseconds here (every few seconds in NDIS),
// until it is stopped, as NDIS stops it before the halt. The device's own
// answer reads nothing, so the check of this scenario asks as a device that
// can hang would: by whether its byte counts moved, which the send and
// receive paths change inside the adapter's gate.
class HangChecker {
public:
    explicit HangChecker(zvsim::AdapterRig& rig) : rig_(rig)
    {
        DevObject* dev = static_cast<MpAdapter*>(rig.block.adapterContext)->links->dev;
        dev->ops->CheckForHang = CountsMoved;
        thread_ = std::thread([this] { Run(); });
    }
    ~HangChecker() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int Asked() const { return asked_.load(); }
    int Hung() const { return hung_.load(); }

private:
    static bool CountsMoved(DevObject* dev)
    {
        const uint64_t seen = uint64_t(dev->bytesSent) + dev->bytesReceived;
        sink_.fetch_add(seen, std::memory_order_relaxed);
        return false;
    }
    void Run()
    {
        while (!stop_) {
            {
                IrqlScope dispatch(DISPATCH_LEVEL);
                if (zvk::NdisHost::Get().CheckForHang(&rig_.block)) ++hung_;
                ++asked_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    static inline std::atomic<uint64_t> sink_{0};
    zvsim::AdapterRig& rig_;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    std::atomic<int> hung_{0};
    std::thread thread_;
};

TEST(ThreadedStress, AdaptersJoinCarryDataAndHaltWhileUtilitiesCallIn)
{
    apair::World world;
    Scheduler::Get().Reset(zvk::SchedMode::Threaded);
    Scheduler::Get().SetTraceEnabled(false);
    {
        zvair::Air air;
        apair::AccessPoint ap(air, kSsid, 6, 0);
        ap.rig.protocol.autoReturn = true;
        ASSERT_EQ(ap.rig.Initialize(), NDIS_STATUS_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        apair::Adapter one(air, "station one", {{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x31}});
        apair::Adapter two(air, "station two", {{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x32}});
        ASSERT_EQ(one.rig.Initialize(), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(two.rig.Initialize(), NDIS_STATUS_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Dot11Common* layers[2] = {one.Layer(), two.Layer()};
        ASSERT_NE(StaOf(layers[0]), nullptr);
        ASSERT_NE(StaOf(layers[1]), nullptr);

        std::vector<std::unique_ptr<HangChecker>> hangChecks;
        for (zvsim::AdapterRig* rig : {&ap.rig, &one.rig, &two.rig}) hangChecks.push_back(std::make_unique<HangChecker>(*rig));

        // Utilities on every control device that exists.
        std::vector<std::unique_ptr<Utility>> utilities;
        for (const char* name : {"\\\\.\\ZvxlUSBM0", "\\\\.\\ZvxlUSBM1", "\\\\.\\ZvxlUSBM2"})
            utilities.push_back(std::make_unique<Utility>(name));

        // With a utility attached the connection is the utility's: each
        // station adapter is asked for the network through its control
        // device (the NDIS request would be dropped).
        std::vector<uint8_t> ssid(4 + 32, 0);
        ssid[0] = sizeof kSsid - 1;
        std::memcpy(&ssid[4], kSsid, sizeof kSsid - 1);
        for (const char* name : {"\\\\.\\ZvxlUSBM1", "\\\\.\\ZvxlUSBM2"}) {
            sta::test::UtilityClient owner(name);
            ASSERT_TRUE(owner.Ready()) << name;
            const NDIS_STATUS st = owner.Set(OID_802_11_SSID, ssid);
            EXPECT_TRUE(st == NDIS_STATUS_SUCCESS || st == NDIS_STATUS_PENDING) << name << " " << std::hex << st;
        }

        std::vector<std::unique_ptr<zvair::ScriptedSta>> peers;
        for (const Mac& m : kPeers) {
            zvair::StaScript s;
            s.address = m;
            s.bssid = kAp;
            s.ssid = kSsid;
            s.channel = 6;
            peers.push_back(std::make_unique<zvair::ScriptedSta>(air, s));
        }
        for (auto& p : peers) {
            zvair::ScriptedSta* sta = p.get();
            InWorld([sta] { sta->Authenticate(0); });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (auto& p : peers) {
            zvair::ScriptedSta* sta = p.get();
            InWorld([sta] { sta->Associate(); });
        }

        Host host(ap.rig, kAp);
        for (uint16_t seq = 0; seq < 40; ++seq) {
            for (size_t i = 0; i < peers.size(); ++i) {
                zvair::ScriptedSta* sta = peers[i].get();
                InWorld([sta, seq] { sta->SendData(kAp, 0x0800, Bytes(48, static_cast<uint8_t>(seq))); });
                host.Send(kPeers[i], seq);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }

        // The joins take a scan of every channel first: about two and a half
        // seconds of the world's time, several times that on a loaded machine
        // under ThreadSanitizer. Then each station adapter sends to the
        // host behind the access point while the scripted stations' traffic
        // and the utilities go on.
        const Mac own[2] = {Mac{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x31}}, Mac{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x32}}};
        // Asked as a utility asks, through the driver's own request path.
        auto connected = [](const char* device) {
            sta::test::UtilityClient u(device);
            uint32_t state = 1;
            return u.QueryDword(OID_GEN_MEDIA_CONNECT_STATUS, &state) && state == 0; // 0: connected
        };
        const auto joinedBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool joined = false;
        while (!joined && std::chrono::steady_clock::now() < joinedBy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            joined = connected("\\\\.\\ZvxlUSBM1") && connected("\\\\.\\ZvxlUSBM2");
        }
        EXPECT_TRUE(joined) << "the station adapters joined the access point";
        Host stationHosts[2] = {Host(one.rig, own[0]), Host(two.rig, own[1])};
        for (uint16_t seq = 0; seq < 20 && joined; ++seq) {
            for (Host& h : stationHosts) h.Send(kAp, seq);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));

        // One station adapter goes while its utility still calls in (and the
        // others' hang checks go on).
        for (auto& h : hangChecks) {
            EXPECT_GT(h->Asked(), 0) << "NDIS asked the hang check";
            EXPECT_EQ(h->Hung(), 0) << "no hang reported";
        }
        hangChecks[1]->Stop();
        one.rig.Halt();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (auto& u : utilities) u->Stop();
        hangChecks[2]->Stop();
        two.rig.Halt();
        hangChecks[0]->Stop();
        ap.rig.Halt();
        // The worker threads stop before anything is looked at or goes away.
        Scheduler::Get().Reset(zvk::SchedMode::Virtual);

        size_t fromStations[2] = {0, 0};
        for (const auto& r : ap.rig.protocol.received)
            for (int i = 0; i < 2; ++i)
                if (r.data.size() >= 12 && std::equal(own[i].begin(), own[i].end(), r.data.begin() + 6)) ++fromStations[i];
        EXPECT_GT(fromStations[0], 0u) << "data from station adapter one reached the access point's host";
        EXPECT_GT(fromStations[1], 0u) << "data from station adapter two reached the access point's host";
        int answered = 0;
        for (auto& u : utilities) answered += u->Answered();
        EXPECT_GT(answered, 0) << "the utilities were answered";
        EXPECT_GE(ap.rig.protocol.received.size(), 80u) << "data from the scripted stations reached the host";
        for (auto& p : peers) EXPECT_FALSE(p->dataHeard.empty()) << "data from the host reached the scripted stations";
        peers.clear();
    }
    EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0u) << zvk::PoolReport();
    EXPECT_EQ(zvk::LiveIrpCount(), 0);
}

} // namespace
