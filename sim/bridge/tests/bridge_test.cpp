// The bridge on a thread of its own, in real time, with clients on loopback
// sockets. Every wait here is for a condition (a reply, a closed socket, a
// state of the world) with a generous bound, never a fixed sleep.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "bridgeworld.h"
#include "ctl.h"
#include "oid.h"

namespace {

using namespace zvbridge;
using Bytes = std::vector<uint8_t>;

constexpr char kStationDevice[] = "\\\\.\\ZvxlUSBM0";

Bytes Dword(uint32_t v)
{
    Bytes b;
    Put32(b, v);
    return b;
}

// The bridge's loop, with a way to look at the world from its own thread.
class Running {
public:
    Running()
    {
        std::promise<uint16_t> port;
        auto ready = port.get_future();
        thread_ = std::thread([this, &port] {
            Bridge bridge(WorldSettings{});
            bridge_ = &bridge;
            port.set_value(bridge.Start(0) ? bridge.Listener().Port() : 0);
            while (!stop_) {
                bridge.Step();
                std::deque<std::function<void()>> calls;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    calls.swap(calls_);
                }
                for (auto& c : calls) c();
            }
            bridge_ = nullptr;
        });
        port_ = ready.get();
    }
    ~Running()
    {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return port_; }

    // Runs `fn` on the bridge's thread between two rounds; its answer.
    template <class T>
    T OnWorld(std::function<T(Bridge&)> fn)
    {
        auto task = std::make_shared<std::packaged_task<T()>>([this, fn] { return fn(*bridge_); });
        auto result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(mu_);
            calls_.push_back([task] { (*task)(); });
        }
        return result.get();
    }
    // Asks until `fn` holds or `seconds` of wall time have passed.
    bool Eventually(std::function<bool(Bridge&)> fn, int seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end)
            if (OnWorld<bool>(fn)) return true;
        return false;
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    Bridge* bridge_ = nullptr;
    uint16_t port_ = 0;
    std::mutex mu_;
    std::deque<std::function<void()>> calls_;
};

struct Reply {
    uint8_t type = 0;
    uint16_t tag = 0;
    Bytes payload;
    bool closed = false;
};

class Client {
public:
    explicit Client(uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{30, 0}; // a bound on a wait for the bridge, not a pace
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { Close(); }
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Connected() const { return connected_; }

    void SendRaw(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

    // The next message from the bridge (events included), or closed.
    Reply Next()
    {
        Reply r;
        Bytes h = Read(kHeaderSize);
        if (h.size() < kHeaderSize) {
            r.closed = true;
            return r;
        }
        Header hd = ParseHeader(h.data());
        r.type = hd.type;
        r.tag = hd.tag;
        r.payload = Read(hd.length);
        if (r.payload.size() < hd.length) r.closed = true;
        return r;
    }
    // Sends a request and reads up to its reply; events on the way are kept.
    Reply Request(uint8_t type, const Bytes& payload)
    {
        const uint16_t tag = ++tag_;
        SendRaw(Frame(type, tag, payload));
        for (;;) {
            Reply r = Next();
            if (r.closed || r.type != MsgEvent) {
                EXPECT_TRUE(r.closed || (r.type == (type | kReplyBit) && r.tag == tag));
                return r;
            }
            events.push_back(r);
        }
    }
    // True when the bridge closed this connection.
    bool ClosedByBridge()
    {
        uint8_t b;
        return ::recv(fd_, &b, 1, 0) == 0;
    }

    uint32_t Open(const char* name = kStationDevice)
    {
        Reply r = Request(MsgOpen, Bytes(name, name + std::strlen(name)));
        if (r.closed || r.payload.size() < 8 || Get32(r.payload.data()) != 0) return 0;
        return Get32(r.payload.data() + 4);
    }
    // An IOCTL: {ok, error, output}.
    struct IoctlResult {
        uint32_t ok = 0, error = 0;
        Bytes out;
        bool closed = false;
    };
    IoctlResult Ioctl(uint32_t handle, uint32_t code, const Bytes& in, uint32_t room)
    {
        Bytes p;
        Put32(p, handle);
        Put32(p, code);
        Put32(p, room);
        p.insert(p.end(), in.begin(), in.end());
        Reply r = Request(MsgIoctl, p);
        IoctlResult res;
        res.closed = r.closed;
        if (r.closed || r.payload.size() < 12) return res;
        res.ok = Get32(r.payload.data());
        res.error = Get32(r.payload.data() + 4);
        res.out.assign(r.payload.begin() + 12, r.payload.end());
        EXPECT_EQ(res.out.size(), Get32(r.payload.data() + 8));
        return res;
    }
    // A 4-byte query through the control device; true when answered.
    bool QueryDword(uint32_t handle, uint32_t oid, uint32_t* value)
    {
        Bytes in;
        Put32(in, oid);
        IoctlResult r = Ioctl(handle, CtlIoctlQueryOid, in, 8);
        if (!r.ok || r.out.size() < 8 || Get32(r.out.data()) != NDIS_STATUS_SUCCESS) return false;
        *value = Get32(r.out.data() + 4);
        return true;
    }
    // Asks for the user events (0) or the halt event (1): the error code.
    uint32_t Watch(uint32_t handle, uint32_t which)
    {
        Bytes p = Dword(handle);
        Put32(p, which);
        Reply r = Request(MsgWatchEvents, p);
        return r.closed || r.payload.size() < 4 ? 0xFFFFFFFF : Get32(r.payload.data());
    }
    // A set through the control device: the NDIS status.
    uint32_t SetByDevice(uint32_t handle, uint32_t oid, const Bytes& data)
    {
        Bytes in = Dword(oid);
        in.insert(in.end(), data.begin(), data.end());
        IoctlResult r = Ioctl(handle, CtlIoctlSetOid, in, 4);
        return r.ok && r.out.size() >= 4 ? Get32(r.out.data()) : 0xFFFFFFFF;
    }
    // An OID as NDIS passes it: {status, data}.
    std::pair<uint32_t, Bytes> Query(uint32_t adapter, uint32_t oid, uint32_t room)
    {
        Bytes p;
        Put32(p, adapter);
        Put32(p, oid);
        Put32(p, room);
        Reply r = Request(MsgQueryOid, p);
        if (r.closed || r.payload.size() < 12) return {0xFFFFFFFF, {}};
        return {Get32(r.payload.data()), Bytes(r.payload.begin() + 12, r.payload.end())};
    }
    uint32_t Set(uint32_t adapter, uint32_t oid, const Bytes& data)
    {
        Bytes p;
        Put32(p, adapter);
        Put32(p, oid);
        p.insert(p.end(), data.begin(), data.end());
        Reply r = Request(MsgSetOid, p);
        if (r.closed || r.payload.size() < 12) return 0xFFFFFFFF;
        return Get32(r.payload.data());
    }

    std::vector<Reply> events;

private:
    Bytes Read(size_t n)
    {
        Bytes b(n);
        size_t got = 0;
        while (got < n) {
            ssize_t k = ::recv(fd_, b.data() + got, n - got, 0);
            if (k <= 0) break;
            got += static_cast<size_t>(k);
        }
        b.resize(got);
        return b;
    }
    int fd_ = -1;
    bool connected_ = false;
    uint16_t tag_ = 0;
};

Bytes Header8(uint8_t version, uint8_t type, uint32_t length)
{
    Bytes b{version, type, 1, 0};
    Put32(b, length);
    return b;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(bridge.Port(), 0) << "the bridge did not start"; }
    size_t OpenHandles()
    {
        return bridge.OnWorld<size_t>([](Bridge& b) { return b.Listener().OpenHandles(); });
    }
    size_t Clients()
    {
        return bridge.OnWorld<size_t>([](Bridge& b) { return b.Listener().ClientCount(); });
    }
    Running bridge;
};

// Every one of these ends the sender's connection, and only it: a client
// that was there before keeps being answered, and the world keeps running.
TEST_F(BridgeTest, MalformedMessagesCloseOnlyTheirOwnConnection)
{
    Client steady(bridge.Port());
    ASSERT_TRUE(steady.Connected());
    const uint32_t h = steady.Open();
    ASSERT_NE(h, 0u);

    Bytes shortQuery = Frame(MsgQueryOid, 7, Dword(OID_GEN_LINK_SPEED)); // adapter and room missing
    Bytes bigRoom;
    Put32(bigRoom, 1);
    Put32(bigRoom, CtlIoctlQueryOid);
    Put32(bigRoom, kMaxPayload); // room for more than a reply can carry
    Put32(bigRoom, OID_GEN_LINK_SPEED);
    Bytes badWatch;
    Put32(badWatch, 1);
    Put32(badWatch, 7); // neither the user event nor the halt event
    const Bytes controlName{'\\', '\\', '.', '\\', 'Z', 0x07, 'x'};
    const struct {
        const char* what;
        Bytes message;
    } cases[] = {
        {"wrong version", Header8(kVersion + 1, MsgAdapters, 0)},
        {"unknown type", Header8(kVersion, 0x33, 0)},
        {"a reply's type", Header8(kVersion, MsgOpen | kReplyBit, 0)},
        {"an event's type", Header8(kVersion, MsgEvent, 0)},
        {"oversized, refused before its payload", Header8(kVersion, MsgSetOid, kMaxPayload + 1)},
        {"oversized length field", Header8(kVersion, MsgIoctl, 0xFFFFFFFF)},
        {"payload shorter than its type needs", shortQuery},
        {"IOCTL output room past the limit", Frame(MsgIoctl, 2, bigRoom)},
        {"event kind out of range", Frame(MsgWatchEvents, 3, badWatch)},
        {"empty device name", Frame(MsgOpen, 4, {})},
        {"control character in a device name", Frame(MsgOpen, 5, controlName)},
        {"SSID longer than 32 bytes", Frame(MsgPassphrase, 6, [] {
             Bytes b{40};
             b.insert(b.end(), 40, 'a');
             b.insert(b.end(), 12, 'p');
             return b;
         }())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Client bad(bridge.Port());
        ASSERT_TRUE(bad.Connected());
        // A well-formed request first, so the connection is known to work.
        const uint32_t mine = bad.Open();
        EXPECT_NE(mine, 0u);
        bad.SendRaw(c.message);
        EXPECT_TRUE(bad.ClosedByBridge());
        uint32_t v = 0;
        EXPECT_TRUE(steady.QueryDword(h, OID_GEN_MEDIA_CONNECT_STATUS, &v));
    }
    EXPECT_EQ(bridge.OnWorld<size_t>([](Bridge& b) { return b.Listener().Rejected(); }), std::size(cases));
    // What the closed connections held went with them.
    EXPECT_EQ(OpenHandles(), 1u);

    // The world ran all along: a scan through the bridge finds our access
    // point and the scripted ones.
    EXPECT_EQ(steady.Set(SimWorld::kStation, OID_802_11_BSSID_LIST_SCAN, Dword(0)), NDIS_STATUS_SUCCESS);
    bool seen = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen && std::chrono::steady_clock::now() < end) {
        auto [status, list] = steady.Query(SimWorld::kStation, OID_802_11_BSSID_LIST, 16384);
        const std::string text(list.begin(), list.end());
        seen = status == NDIS_STATUS_SUCCESS && text.find("ZvxNet") != std::string::npos &&
               text.find("ZvxCafe") != std::string::npos;
    }
    EXPECT_TRUE(seen);
}

TEST_F(BridgeTest, ShortMessagesWaitForTheirRest)
{
    Client c(bridge.Port());
    ASSERT_TRUE(c.Connected());
    const std::string name = kStationDevice;
    Bytes open = Frame(MsgOpen, 9, Bytes(name.begin(), name.end()));
    // Byte by byte: the header, then the payload, in pieces.
    for (size_t i = 0; i + 1 < open.size(); ++i) c.SendRaw(Bytes{open[i]});
    EXPECT_TRUE(bridge.Eventually([](Bridge& b) { return b.Listener().ClientCount() == 1; }))
        << "a partial message is not an error";
    c.SendRaw(Bytes{open.back()});
    Reply r = c.Next();
    ASSERT_FALSE(r.closed);
    EXPECT_EQ(r.type, MsgOpen | kReplyBit);
    EXPECT_EQ(r.tag, 9);
    ASSERT_EQ(r.payload.size(), 8u);
    EXPECT_EQ(Get32(r.payload.data()), 0u);
}

// A client that goes away with a request half sent, or before reading its
// answer, leaves nothing behind: no handle, no registered event, no client.
TEST_F(BridgeTest, ClientGoneMidRequestLeavesNothingPending)
{
    Client steady(bridge.Port());
    const uint32_t h = steady.Open();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(OpenHandles(), 1u);

    const struct {
        const char* what;
        size_t keep; // bytes of the last request sent before closing
    } cases[] = {{"inside the header", 5}, {"inside the payload", kHeaderSize + 6}, {"whole, answer unread", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Client gone(bridge.Port());
            const uint32_t mine = gone.Open();
            ASSERT_NE(mine, 0u);
            ASSERT_EQ(gone.Watch(mine, 0), 0u);
            EXPECT_EQ(OpenHandles(), 3u);
            Bytes q;
            Put32(q, mine);
            Put32(q, CtlIoctlQueryOid);
            Put32(q, 8);
            Put32(q, OID_GEN_LINK_SPEED);
            Bytes m = Frame(MsgIoctl, 50, q);
            if (c.keep) m.resize(c.keep);
            gone.SendRaw(m);
        }
        EXPECT_TRUE(bridge.Eventually([](Bridge& b) { return b.Listener().ClientCount() == 1; }));
        EXPECT_EQ(OpenHandles(), 1u);
        uint32_t v = 0;
        EXPECT_TRUE(steady.QueryDword(h, OID_GEN_LINK_SPEED, &v));
    }
    EXPECT_EQ(bridge.OnWorld<size_t>([](Bridge& b) { return b.Listener().Rejected(); }), 0u)
        << "going away is not misbehaving";
}

TEST_F(BridgeTest, TwoClientsAtOnceKeepTheirOwnHandlesAndAnswers)
{
    Client a(bridge.Port()), b(bridge.Port());
    const uint32_t ha = a.Open();
    ASSERT_NE(ha, 0u);
    // b has opened nothing: a's number means nothing on b's connection.
    Client::IoctlResult stolen = b.Ioctl(ha, CtlIoctlQueryOid, Dword(OID_GEN_LINK_SPEED), 8);
    EXPECT_EQ(stolen.ok, 0u);
    EXPECT_EQ(stolen.error, zvu::ERROR_INVALID_HANDLE);
    const uint32_t hb = b.Open();
    ASSERT_NE(hb, 0u);

    // Requests from both in flight together, answered each on its own line
    // and in order.
    Bytes qa, qb;
    for (Bytes* q : {&qa, &qb}) {
        Put32(*q, SimWorld::kStation);
        Put32(*q, OID_802_3_CURRENT_ADDRESS);
        Put32(*q, 6);
    }
    Bytes burstA, burstB;
    for (uint16_t tag = 100; tag < 110; ++tag) {
        Bytes fa = Frame(MsgQueryOid, tag, qa), fb = Frame(MsgQueryOid, static_cast<uint16_t>(tag + 1000), qb);
        burstA.insert(burstA.end(), fa.begin(), fa.end());
        burstB.insert(burstB.end(), fb.begin(), fb.end());
    }
    a.SendRaw(burstA);
    b.SendRaw(burstB);
    Bytes address;
    for (uint16_t tag = 100; tag < 110; ++tag) {
        Reply ra = a.Next(), rb = b.Next();
        ASSERT_FALSE(ra.closed || rb.closed);
        EXPECT_EQ(ra.tag, tag);
        EXPECT_EQ(rb.tag, tag + 1000);
        ASSERT_EQ(ra.payload.size(), 18u);
        EXPECT_EQ(Get32(ra.payload.data()), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(ra.payload, rb.payload);
        address.assign(ra.payload.begin() + 12, ra.payload.end());
    }
    auto adapters = a.Request(MsgAdapters, {});
    ASSERT_GE(adapters.payload.size(), 4u);
    EXPECT_EQ(Get32(adapters.payload.data()), 2u);
    const std::string station = "station0";
    ASSERT_GE(adapters.payload.size(), 4 + 1 + station.size() + 6);
    EXPECT_EQ(std::string(adapters.payload.begin() + 5, adapters.payload.begin() + 5 + 8), station);
    EXPECT_EQ(Bytes(adapters.payload.begin() + 13, adapters.payload.begin() + 19), address);

    // Closing a's handle leaves b's alone.
    Reply closed = a.Request(MsgClose, Dword(ha));
    EXPECT_EQ(Get32(closed.payload.data()), 0u);
    EXPECT_EQ(a.Ioctl(ha, CtlIoctlQueryOid, Dword(OID_GEN_LINK_SPEED), 8).error, zvu::ERROR_INVALID_HANDLE);
    uint32_t v = 0;
    EXPECT_TRUE(b.QueryDword(hb, OID_GEN_LINK_SPEED, &v));
}

TEST_F(BridgeTest, RequestsThatWouldReachOutsideTheWorldAreRefused)
{
    Client c(bridge.Port());
    const uint32_t h = c.Open();
    ASSERT_NE(h, 0u);
    // An event handle of the caller's process cannot be registered from
    // across the bridge.
    for (uint32_t code : {CtlIoctlRegisterEvent, CtlIoctlRegisterHaltEvent}) {
        Client::IoctlResult r = c.Ioctl(h, code, Bytes(8, 0x11), 0);
        EXPECT_EQ(r.ok, 0u);
        EXPECT_EQ(r.error, zvu::ERROR_INVALID_PARAMETER);
    }
    // No such adapter, no such device.
    EXPECT_EQ(c.Query(9, OID_GEN_LINK_SPEED, 4).first, NDIS_STATUS_ADAPTER_NOT_FOUND);
    EXPECT_EQ(c.Open("\\\\.\\ZvxlUSBM7"), 0u);
    // A passphrase outside 8..63 printable characters.
    for (const std::string& pass : {std::string("short"), std::string(64, 'x'), std::string("tab\there1")}) {
        Bytes p{6, 'Z', 'v', 'x', 'N', 'e', 't'};
        p.insert(p.end(), pass.begin(), pass.end());
        Reply r = c.Request(MsgPassphrase, p);
        ASSERT_EQ(r.payload.size(), 4u);
        EXPECT_EQ(Get32(r.payload.data()), zvu::ERROR_INVALID_PARAMETER) << pass;
    }
}

// What a Windows utility does to join a WPA2-PSK network, all through the
// bridge: the passphrase to the supplicant, authentication and encryption
// modes, the SSID; the station associates, the handshake completes, the
// media state turns connected and the registered user event fires.
TEST_F(BridgeTest, StationJoinsOurAccessPointThroughTheBridge)
{
    Client c(bridge.Port());
    const uint32_t h = c.Open();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(c.Watch(h, 0), 0u);

    Bytes pass{6, 'Z', 'v', 'x', 'N', 'e', 't'};
    const std::string phrase = "zvx net passphrase";
    pass.insert(pass.end(), phrase.begin(), phrase.end());
    ASSERT_EQ(Get32(c.Request(MsgPassphrase, pass).payload.data()), 0u);
    // The utility holds the adapter: its connection requests go through
    // the control device (the driver ignores NDIS's meanwhile).
    EXPECT_EQ(c.SetByDevice(h, OID_802_11_AUTHENTICATION_MODE, Dword(sta::kAuthWpa2Psk)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.SetByDevice(h, OID_802_11_ENCRYPTION_STATUS, Dword(sta::kStatusAes)), NDIS_STATUS_SUCCESS);
    Bytes ssid = Dword(6);
    ssid.insert(ssid.end(), {'Z', 'v', 'x', 'N', 'e', 't'});
    ssid.resize(36);
    const uint32_t joining = c.SetByDevice(h, OID_802_11_SSID, ssid);
    EXPECT_TRUE(joining == NDIS_STATUS_SUCCESS || joining == static_cast<uint32_t>(NDIS_STATUS_PENDING)) << joining;

    EXPECT_TRUE(bridge.Eventually([](Bridge& b) { return b.World().HandshakeDone(); }, 60));
    uint32_t media = 1;
    EXPECT_TRUE(c.QueryDword(h, OID_GEN_MEDIA_CONNECT_STATUS, &media));
    EXPECT_EQ(media, 0u) << "connected";
    auto [status, bssid] = c.Query(SimWorld::kStation, OID_802_11_BSSID, 6);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(bssid, (Bytes{0x02, 0x5A, 0x1B, 0x40, 0x00, 0xAA}));
    // The keys reached the driver the way it takes them from a utility's
    // library: the ring has the connection and no ignored key.
    Client::IoctlResult ring = c.Ioctl(h, CtlIoctlQueryOid, Dword(OID_PRIV_USER_EVENTS),
                                       8 + CTL_EVENT_RING * sizeof(CtlEventRecord));
    ASSERT_TRUE(ring.ok);
    ASSERT_GE(ring.out.size(), 8u);
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; i < Get32(ring.out.data() + 4) && 8 + (i + 1) * sizeof(CtlEventRecord) <= ring.out.size();
         ++i)
        codes.push_back(Get32(ring.out.data() + 8 + i * sizeof(CtlEventRecord) + 4));
    EXPECT_NE(std::find(codes.begin(), codes.end(), CtlEvtConnected), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), CtlEvtAddKeyIgnored), codes.end());
    // The driver posted user events on the way; the bridge forwarded them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c.events.empty() && std::chrono::steady_clock::now() < end) c.QueryDword(h, OID_GEN_LINK_SPEED, &media);
    ASSERT_FALSE(c.events.empty());
    EXPECT_EQ(c.events.front().payload, (Bytes{static_cast<uint8_t>(h), 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
