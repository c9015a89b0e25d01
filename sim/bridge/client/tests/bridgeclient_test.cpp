// The bridge client against the real bridge program (started here, on a
// free port it writes to a file), and against small scripted servers that
// answer wrongly, late or not at all. Every wait is bounded; none paces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "bridgeclient.h"
#include "ctl.h"
#include "oid.h"
#include "stadefs.h"

// Exercises the bridge client from connecting to failing. The RealBridge cases share one child
// process for the whole suite, each with a connection of its own, so what a case does to the
// simulated station outlasts it. The fault cases pair a client with a ScriptedServer, whose thread
// answers a single request with bytes built from that request's header. Results come on two
// levels: a ClientStatus for the link, and an error or status number from the far side, which may
// report a failure while the ClientStatus is Ok. The environment cases change process-wide
// variables, so cases must not run side by side in one process.
extern char** environ;

namespace {

using namespace zvbridge;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr char kStationDevice[] = "\\\\.\\ZvxlUSBM0";
// Expected twice: as the second entry of the adapter list, and as the BSSID the station reports
// once it has joined.
const Bytes kApAddress{0x02, 0x5A, 0x1B, 0x40, 0x00, 0xAA};

Bytes Dword(uint32_t v)
{
    Bytes b;
    Put32(b, v);
    return b;
}

// Builds the fixed 36-byte SSID record: a 4-byte length, then 32 bytes of name padded with zeros.
// "ZvxNet" gives the length 6, six characters and 26 zero bytes. Names must fit 32 bytes, since
// the resize would cut a longer one while the length still told its full size.
Bytes SsidRecord(const std::string& name)
{
    Bytes b = Dword(static_cast<uint32_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    b.resize(36);
    return b;
}

std::string TempPath(const char* what)
{
    // The process id keeps test programs that run at the same time from sharing a file.
    return testing::TempDir() + "zvbc-" + std::to_string(::getpid()) + "-" + what;
}

// Keeps an environment variable set for a scope.
class EnvVar {
public:
    // Keeps the name's pointer, not a copy, so the name must outlive the object; string literals
    // do.
    EnvVar(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv gave.
        // had_ tells a variable that was set but empty from one that was not set, so that the
        // destructor restores the right one of the two.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The bridge program, once for all the cases that need a real one.
class BridgeProgram {
public:
    BridgeProgram()
    {
        portFile_ = TempPath("port");
        // A file left under this name would hand the client the port of a bridge that is no longer
        // there.
        std::remove(portFile_.c_str());
        std::string program = ZV_BRIDGE_PROGRAM;
        // Port 0 lets the system pick a free port; the port file is how the client learns which
        // one it was.
        std::vector<std::string> args{program, "--port", "0", "--port-file", portFile_};
        std::vector<char*> argv;
        // argv points into the strings of args, so args must stay unchanged until the spawn has
        // been made. The list must end in a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A failed spawn is kept as -1, which Started() reports and the destructor checks.
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~BridgeProgram()
    {
        // The guard matters: kill with 0 or -1 would signal the test's own process group, or every
        // process it may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // A bounded wait for it to go; then it is made to.
        const auto end = Clock::now() + std::chrono::seconds(20);
        int status = 0;
        // waitpid gives 0 while the child still runs. Once it has exited, the call also reaps it,
        // so no zombie is left; an error ends the loop too.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::remove(portFile_.c_str());
    }
    bool Started() const { return pid_ > 0; }
    const std::string& PortFile() const { return portFile_; }

private:
    pid_t pid_ = -1;
    std::string portFile_;
};

// The program lives as long as the suite, while the client is a member of the fixture, which the
// test framework builds anew for each case. Handles and connection therefore start fresh, but the
// world behind them does not.
class RealBridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() { program_ = new BridgeProgram; }
    static void TearDownTestSuite()
    {
        delete program_;
        program_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(program_->Started());
        // Needed just while connecting, so the variable is put back when SetUp returns.
        // ZV_BRIDGE_PORT is cleared so that the port can come from nowhere but the file.
        EnvVar file("ZV_BRIDGE_PORT_FILE", program_->PortFile());
        ::unsetenv("ZV_BRIDGE_PORT");
        // The bridge brings both adapters up before it writes its port.
        ASSERT_EQ(client.ConnectFromEnvironment(60000), ClientStatus::Ok) << client.LastError();
    }
    uint32_t OpenStation()
    {
        // error starts at 1 so that an Open which leaves it untouched fails the check below. The
        // checks here are EXPECTs because ASSERT cannot be used in a function that returns a
        // value; callers must test the handle against 0 themselves.
        uint32_t handle = 0, error = 1;
        EXPECT_EQ(client.Open(kStationDevice, handle, error), ClientStatus::Ok);
        EXPECT_EQ(error, 0u);
        return handle;
    }
    // Queries through the control device until `done` holds or the bound
    // passes.
    bool Eventually(const std::function<bool()>& done, int seconds)
    {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        // The bound is looked at between tries, so a slow `done` can overrun it, and nothing is
        // tried again once it has passed.
        while (Clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static BridgeProgram* program_;
    BridgeClient client;
};

BridgeProgram* RealBridge::program_ = nullptr;

TEST_F(RealBridge, ListsAdaptersAndAnswersThroughBothPaths)
{
    std::vector<AdapterEntry> adapters;
    ASSERT_EQ(client.Adapters(adapters), ClientStatus::Ok);
    // The order counts: index 0 is the station, index 1 the access point, and the same numbers
    // address the adapters in QueryOid.
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(Bytes(adapters[1].address.begin(), adapters[1].address.end()), kApAddress);

    const uint32_t h = OpenStation();
    ASSERT_NE(h, 0u);
    // The station's address, once through the control device, once as NDIS
    // asks: both the address the adapter list gave.
    DeviceAnswer viaDevice;
    // Three results to tell apart: the ClientStatus is the link's, ok is the device call's, and
    // status is what NDIS answered inside it.
    ASSERT_EQ(client.DeviceQuery(h, OID_802_3_CURRENT_ADDRESS, 6, viaDevice), ClientStatus::Ok);
    ASSERT_TRUE(viaDevice.ok);
    EXPECT_EQ(viaDevice.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(viaDevice.data, Bytes(adapters[0].address.begin(), adapters[0].address.end()));
    OidAnswer viaNdis;
    ASSERT_EQ(client.QueryOid(0, OID_802_3_CURRENT_ADDRESS, 6, viaNdis), ClientStatus::Ok);
    EXPECT_EQ(viaNdis.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(viaNdis.data, viaDevice.data);

    // Answers that are errors of the world, not of the link: the
    // connection stays.
    uint32_t other = 0, error = 0;
    ASSERT_EQ(client.Open("\\\\.\\NoSuchDevice", other, error), ClientStatus::Ok);
    EXPECT_NE(error, 0u);
    EXPECT_EQ(other, 0u);
    // Far from the one handle this connection has opened, so it names nothing the client holds.
    ASSERT_EQ(client.Close(h + 100, error), ClientStatus::Ok);
    EXPECT_EQ(error, 6u) << "invalid handle";
    // There are two adapters, 0 and 1, so 9 names none.
    ASSERT_EQ(client.QueryOid(9, OID_GEN_LINK_SPEED, 4, viaNdis), ClientStatus::Ok);
    EXPECT_EQ(viaNdis.status, static_cast<uint32_t>(NDIS_STATUS_ADAPTER_NOT_FOUND));
    uint32_t refused = 0;
    // Five characters, under the minimum of eight. The bridge itself refuses it, hence
    // ClientStatus Ok with an error number; an SSID that is too long is stopped in the client
    // instead, as BadArgument.
    ASSERT_EQ(client.SetPassphrase("ZvxNet", "short", refused), ClientStatus::Ok);
    EXPECT_EQ(refused, 87u) << "invalid parameter";
    EXPECT_TRUE(client.Connected());
    ASSERT_EQ(client.Close(h, error), ClientStatus::Ok);
    EXPECT_EQ(error, 0u);
}

// A utility's whole join, through the client: scan, the BSS list, the
// passphrase, the modes and the SSID; the driver's user event arrives as a
// note, and the media state turns connected.
TEST_F(RealBridge, JoinsOurAccessPointAndDeliversEvents)
{
    const uint32_t h = OpenStation();
    ASSERT_NE(h, 0u);
    uint32_t error = 1;
    // Watching starts before the join is set off, so an event that comes early is not missed. Kind
    // 0 stands for the user events, 1 for the halt event.
    ASSERT_EQ(client.WatchEvents(h, 0, error), ClientStatus::Ok);
    EXPECT_EQ(error, 0u);

    DeviceAnswer a;
    // The control device takes no set without data: the scan carries a
    // word the driver does not read.
    ASSERT_EQ(client.DeviceSet(h, OID_802_11_BSSID_LIST_SCAN, Dword(0), a), ClientStatus::Ok);
    ASSERT_TRUE(a.ok) << a.error;
    const std::string ssid = "ZvxNet";
    ASSERT_TRUE(Eventually(
        [&] {
            DeviceAnswer list;
            if (client.DeviceQuery(h, OID_802_11_BSSID_LIST, 16384, list) != ClientStatus::Ok || !list.ok) return false;
            // Looks for the name's raw bytes anywhere in the list, with no need to parse its
            // entries.
            return std::search(list.data.begin(), list.data.end(), ssid.begin(), ssid.end()) != list.data.end();
        },
        30));

    // The passphrase and both modes go in before the SSID, because setting the SSID is what starts
    // the join that uses them.
    ASSERT_EQ(client.SetPassphrase(ssid, "zvx net passphrase", error), ClientStatus::Ok);
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(client.DeviceSet(h, OID_802_11_AUTHENTICATION_MODE, Dword(sta::kAuthWpa2Psk), a), ClientStatus::Ok);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(client.DeviceSet(h, OID_802_11_ENCRYPTION_STATUS, Dword(sta::kStatusAes), a), ClientStatus::Ok);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(client.DeviceSet(h, OID_802_11_SSID, SsidRecord(ssid), a), ClientStatus::Ok);
    // The status is left unchecked: the join may still be under way, and a pending status is as
    // good as success here.
    ASSERT_TRUE(a.ok);

    EventNote note;
    // The first note shows that events are delivered, not that the join is complete, so the media
    // state is polled separately below.
    ASSERT_EQ(client.WaitEvent(30000, note), ClientStatus::Ok) << client.LastError();
    EXPECT_EQ(note.handle, h);
    EXPECT_EQ(note.which, 0u);
    EXPECT_TRUE(Eventually(
        [&] {
            DeviceAnswer media;
            // The media state 0 means connected, so the reply must be exactly four zero bytes.
            return client.DeviceQuery(h, OID_GEN_MEDIA_CONNECT_STATUS, 4, media) == ClientStatus::Ok && media.ok &&
                   media.data == Dword(0);
        },
        60))
        << "media connected";
    DeviceAnswer bssid;
    ASSERT_EQ(client.DeviceQuery(h, OID_802_11_BSSID, 6, bssid), ClientStatus::Ok);
    EXPECT_EQ(bssid.data, kApAddress);
    // The bridge is shared by the suite, so the station is not left joined for the cases that
    // follow.
    ASSERT_EQ(client.DeviceSet(h, OID_802_11_DISASSOCIATE, Dword(0), a), ClientStatus::Ok);
}

// Requests the bridge would take as malformed are refused here, before
// anything is sent: the connection stays up.
TEST_F(RealBridge, RequestsTheFramingCannotCarryAreRefusedLocally)
{
    IoctlAnswer io;
    OidAnswer q;
    uint32_t handle = 0, error = 0;
    // A reply puts 12 bytes (ok, error, count) ahead of the output, so room for kMaxPayload bytes
    // of output would need a payload of kMaxPayload + 12. The OID query below fails for the same
    // reason.
    EXPECT_EQ(client.Ioctl(1, 0x00122400, {}, kMaxPayload, io), ClientStatus::BadArgument);
    EXPECT_EQ(client.QueryOid(0, OID_GEN_LINK_SPEED, kMaxPayload, q), ClientStatus::BadArgument);
    // Here the request is what grows too large: the adapter and OID numbers add 8 bytes to data
    // that already fills the limit.
    EXPECT_EQ(client.SetOid(0, OID_GEN_LINK_SPEED, Bytes(kMaxPayload), q), ClientStatus::BadArgument);
    EXPECT_EQ(client.Open("", handle, error), ClientStatus::BadArgument);
    EXPECT_EQ(client.Open(std::string("\\\\.\\Zvx\n"), handle, error), ClientStatus::BadArgument);
    // One byte over the 32 an SSID may have; the passphrase is a good one, so the SSID alone
    // causes the refusal.
    EXPECT_EQ(client.SetPassphrase(std::string(33, 'x'), "zvx net passphrase", error), ClientStatus::BadArgument);
    EXPECT_EQ(client.WatchEvents(1, 2, error), ClientStatus::BadArgument);
    ASSERT_TRUE(client.Connected());
    // A full round trip, to show that no refused request left stray bytes on the connection.
    std::vector<AdapterEntry> adapters;
    EXPECT_EQ(client.Adapters(adapters), ClientStatus::Ok);
}

// A one-connection server that reads one request and answers with what the
// case makes of the request's header (or with nothing), then stays until the
// case ends or closes at once.
class ScriptedServer {
public:
    using Answer = std::function<Bytes(const Header& request)>;
    // The socket listens before the constructor returns, so a client can connect even if the
    // thread has not reached accept yet. Port 0 is bound and the real one read back. The thread
    // starts last because Serve uses the members set above it.
    ScriptedServer(Answer answer, bool closeAfter) : answer_(std::move(answer)), closeAfter_(closeAfter)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedServer()
    {
        // Set before the shutdown, so that the thread finds it true once accept has been woken.
        // The listening socket is closed after the join, when the thread can no longer use it.
        done_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    uint16_t Port() const { return port_; }

private:
    // Collects exactly n bytes, since recv may hand over fewer. False means closed, failed or
    // timed out; n of 0 succeeds without reading, as for a request without payload.
    bool ReadN(int fd, uint8_t* p, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            const ssize_t k = ::recv(fd, p + got, n - got, 0);
            if (k <= 0) return false;
            got += static_cast<size_t>(k);
        }
        return true;
    }
    void Serve()
    {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        // A receive gives up after 100 ms, which lets the loops below look at done_ again; without
        // it the destructor's join could hang on a silent client.
        timeval tv{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t header[kHeaderSize];
        while (!done_ && !ReadN(fd, header, kHeaderSize)) {
        }
        if (!done_) {
            const Header h = ParseHeader(header);
            Bytes payload(h.length);
            // The answer needs the header alone, but the payload is read as well: closing a socket
            // with unread data can reset the connection, and the client might lose the reply or
            // see no orderly close.
            ReadN(fd, payload.data(), payload.size());
            const Bytes out = answer_(h);
            // An empty answer stands for silence. MSG_NOSIGNAL keeps a client that has already
            // hung up from killing the test program with SIGPIPE.
            if (!out.empty()) ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
        // Until the client goes (or the case ends), unless told to close.
        uint8_t b;
        // A result of 0 means the client closed; a time-out gives -1 and goes round again.
        // Anything more the client sends is swallowed unanswered, so one server serves one
        // request.
        while (!closeAfter_ && !done_ && ::recv(fd, &b, 1, 0) != 0) {
        }
        ::close(fd);
    }

    Answer answer_;
    bool closeAfter_;
    int listen_ = -1;
    uint16_t port_ = 0;
    // Written by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A well-formed reply: the request's type with the reply bit set, and its tag echoed. The fault
// cases damage this or build a frame by hand.
Bytes Reply(const Header& rq, const Bytes& payload) { return Frame(static_cast<uint8_t>(rq.type | kReplyBit), rq.tag, payload); }

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Each case: which request is made, what comes back, how the client must
// answer. Every fault but a time-out comes back at once, not after the
// request's time allowed.
TEST(BridgeClientFaults, RepliesThatBreakTheFramingEndTheConnection)
{
    enum Call { kOpen, kIoctl, kQuery, kAdapters, kClose };
    struct Case {
        const char* name;
        Call call;
        ScriptedServer::Answer answer;
        bool closeAfter;
        ClientStatus expected;
    } cases[] = {
        {"another version", kClose,
         [](const Header& h) {
             // The first byte of a frame is its version.
             Bytes b = Reply(h, Dword(0));
             b[0] = 2;
             return b;
         },
         false, ClientStatus::BadReply},
        {"another request's tag", kClose,
         [](const Header& h) { return Frame(MsgClose | kReplyBit, static_cast<uint16_t>(h.tag + 1), Dword(0)); },
         false, ClientStatus::BadReply},
        {"a reply of another type", kClose, [](const Header& h) { return Frame(MsgOpen | kReplyBit, h.tag, Dword(0)); },
         false, ClientStatus::BadReply},
        {"a request instead of a reply", kClose, [](const Header& h) { return Frame(MsgClose, h.tag, Dword(0)); },
         false, ClientStatus::BadReply},
        {"a length past the protocol's (judged before the payload)", kClose,
         [](const Header& h) {
             // A header and nothing after it: a client that waited for the payload before judging
             // the length would time out instead of answering BadReply.
             Bytes b{kVersion, static_cast<uint8_t>(h.type | kReplyBit), static_cast<uint8_t>(h.tag),
                     static_cast<uint8_t>(h.tag >> 8)};
             Put32(b, kMaxPayload + 1);
             return b;
         },
         false, ClientStatus::BadReply},
        {"an open reply without its handle", kOpen, [](const Header& h) { return Reply(h, Dword(0)); }, false,
         ClientStatus::BadReply},
        {"IOCTL output longer than its count", kIoctl,
         [](const Header& h) { return Reply(h, Join({Dword(1), Dword(0), Dword(2), Bytes(3)})); }, false,
         ClientStatus::BadReply},
        {"IOCTL output past the room asked for", kIoctl,
         [](const Header& h) { return Reply(h, Join({Dword(1), Dword(0), Dword(64), Bytes(64)})); }, false,
         ClientStatus::BadReply},
        {"query data past the room asked for", kQuery,
         [](const Header& h) { return Reply(h, Join({Dword(0), Dword(8), Dword(0), Bytes(8)})); }, false,
         ClientStatus::BadReply},
        {"an adapter count past what follows", kAdapters,
         [](const Header& h) { return Reply(h, Join({Dword(1000), Bytes{3, 'a', 'b', 'c'}, Bytes(6)})); }, false,
         ClientStatus::BadReply},
        {"an adapter entry cut short", kAdapters,
         [](const Header& h) { return Reply(h, Join({Dword(1), Bytes{9, 'a', 'b', 'c'}, Bytes(6)})); }, false,
         ClientStatus::BadReply},
        {"an event note of the wrong size", kClose,
         [](const Header& h) { return Join({Frame(MsgEvent, 0, Dword(1)), Reply(h, Dword(0))}); }, false,
         ClientStatus::BadReply},
        {"closed without a reply", kClose, [](const Header&) { return Bytes{}; }, true, ClientStatus::Closed},
        {"closed halfway through the reply", kClose,
         [](const Header& h) {
             // The header promises four bytes of payload and two arrive before the close.
             Bytes b = Reply(h, Dword(0));
             b.resize(kHeaderSize + 2);
             return b;
         },
         true, ClientStatus::Closed},
        {"silent", kClose, [](const Header&) { return Bytes{}; }, false, ClientStatus::Timeout},
        {"half a header, then silent", kClose,
         [](const Header& h) {
             Bytes b = Reply(h, Dword(0));
             // Five of the header's eight bytes: version, type, tag and the first byte of the
             // length.
             b.resize(5);
             return b;
         },
         false, ClientStatus::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the client, so it is destroyed after it.
        ScriptedServer server(c.answer, c.closeAfter);
        BridgeClient client;
        ASSERT_EQ(client.Connect(server.Port(), 5000), ClientStatus::Ok);
        // Silent cases get a short time so that they end soon. The others get 20 s, twice the 10 s
        // checked below, so a client that sat out its time instead of judging the bytes at once
        // would fail.
        client.SetTimeout(c.expected == ClientStatus::Timeout ? 300 : 20000);
        const auto start = Clock::now();
        ClientStatus got = ClientStatus::Ok;
        uint32_t handle = 0, error = 0;
        IoctlAnswer io;
        OidAnswer q;
        std::vector<AdapterEntry> adapters;
        switch (c.call) {
        case kOpen: got = client.Open(kStationDevice, handle, error); break;
        // The room of 8 is what the 64-byte output above overruns; the query's room of 4 is
        // overrun by 8 bytes of data in the same way.
        case kIoctl: got = client.Ioctl(1, 0x00122400, Dword(OID_GEN_LINK_SPEED), 8, io); break;
        case kQuery: got = client.QueryOid(0, OID_GEN_LINK_SPEED, 4, q); break;
        case kAdapters: got = client.Adapters(adapters); break;
        case kClose: got = client.Close(1, error); break;
        }
        EXPECT_EQ(got, c.expected) << Describe(got) << ": " << client.LastError();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        // Whatever went wrong, the link is gone and says so at once.
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(client.Close(1, error), ClientStatus::NotConnected);
        EventNote note;
        EXPECT_EQ(client.WaitEvent(0, note), ClientStatus::NotConnected);
    }
}

// Notes that arrive while a request waits are kept for WaitEvent, in order;
// the request still gets its reply.
TEST(BridgeClientFaults, EventsAheadOfAReplyAreKept)
{
    ScriptedServer server(
        [](const Header& h) {
            // Two notes for handle 4, of kinds 0 and 1, go out ahead of the reply in one piece, so
            // the single Close below has to take in all three messages.
            return Join({Frame(MsgEvent, 0, Join({Dword(4), Dword(0)})), Frame(MsgEvent, 0, Join({Dword(4), Dword(1)})),
                         Reply(h, Dword(0))});
        },
        false);
    BridgeClient client;
    ASSERT_EQ(client.Connect(server.Port(), 5000), ClientStatus::Ok);
    uint32_t error = 9;
    ASSERT_EQ(client.Close(4, error), ClientStatus::Ok);
    EXPECT_EQ(error, 0u);
    EventNote a, b, none;
    // A wait of 0 is enough because both notes were already taken in during Close.
    ASSERT_EQ(client.WaitEvent(0, a), ClientStatus::Ok);
    ASSERT_EQ(client.WaitEvent(0, b), ClientStatus::Ok);
    EXPECT_EQ(a.which, 0u);
    EXPECT_EQ(b.which, 1u);
    EXPECT_EQ(b.handle, 4u);
    // Nothing more: a short wait times out and leaves the link up.
    EXPECT_EQ(client.WaitEvent(100, none), ClientStatus::Timeout);
    EXPECT_TRUE(client.Connected());
}

TEST(BridgeClientEnvironment, PortComesFromTheVariableOrTheFile)
{
    // Serves one connection and one request, so nothing before the last connect may reach it; the
    // values tried below are either refused or merely parsed.
    ScriptedServer server([](const Header& h) { return Reply(h, Dword(0)); }, false);
    const std::string file = TempPath("envport");
    std::remove(file.c_str());
    ::unsetenv("ZV_BRIDGE_PORT");
    ::unsetenv("ZV_BRIDGE_PORT_FILE");
    BridgeClient client;
    EXPECT_EQ(client.ConnectFromEnvironment(200), ClientStatus::BadArgument) << "nothing set";

    struct {
        const char* value;
        // 65536 is one more than 16 bits hold, and 0 is no port to connect to. A trailing newline
        // is accepted, trailing letters are not.
        bool valid;
    } values[] = {{"0", false}, {"65536", false}, {"12ab", false}, {"-5", false}, {"8080", true}, {"8080\n", true}};
    for (const auto& v : values) {
        // Lasts for one round, so the variable is gone again when the file is tried below.
        EnvVar port("ZV_BRIDGE_PORT", v.value);
        uint16_t got = 0;
        EXPECT_EQ(client.PortFromEnvironment(got), v.valid) << v.value;
        if (v.valid) {
            EXPECT_EQ(got, 8080);
        } else {
            // Waiting would not mend it: refused at once.
            const auto start = Clock::now();
            EXPECT_EQ(client.ConnectFromEnvironment(5000), ClientStatus::BadArgument) << v.value;
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        }
    }

    // The file: absent, then garbage, are waited on (within the bound); the
    // port written later is taken.
    EnvVar portFile("ZV_BRIDGE_PORT_FILE", file);
    const auto start = Clock::now();
    EXPECT_NE(client.ConnectFromEnvironment(300), ClientStatus::Ok);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the client looks.
    std::ofstream(file) << "port?\n";
    EXPECT_NE(client.ConnectFromEnvironment(300), ClientStatus::Ok);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ofstream(file) << server.Port() << "\n";
    });
    // An EXPECT on purpose: an ASSERT would return before the join below, and destroying a thread
    // that is still joinable ends the program.
    EXPECT_EQ(client.ConnectFromEnvironment(10000), ClientStatus::Ok) << client.LastError();
    writer.join();
    uint32_t error = 9;
    // An answer from the scripted server proves that the port came from the file's new text.
    EXPECT_EQ(client.Close(1, error), ClientStatus::Ok);
    EXPECT_EQ(error, 0u);
    std::remove(file.c_str());
}

TEST(BridgeClientEnvironment, NobodyListeningIsReportedNotWaitedOn)
{
    // A port just freed: nothing listens on it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    const uint16_t port = ntohs(a.sin_port);
    BridgeClient client;
    auto start = Clock::now();
    // Loopback refuses a port without a listener at once, so the client must report that well
    // before its 5 s are up.
    EXPECT_EQ(client.Connect(port, 5000), ClientStatus::NotConnected);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    std::vector<AdapterEntry> adapters;
    EXPECT_EQ(client.Adapters(adapters), ClientStatus::NotConnected);

    // A port file naming it: the bridge that wrote it is gone; no waiting
    // for it to come back.
    const std::string file = TempPath("goneport");
    std::ofstream(file) << port << "\n";
    ::unsetenv("ZV_BRIDGE_PORT");
    EnvVar portFile("ZV_BRIDGE_PORT_FILE", file);
    start = Clock::now();
    // Unlike a file that is absent or holds garbage, one with a readable port is tried and the
    // refusal is final, though 10 s were allowed.
    EXPECT_EQ(client.ConnectFromEnvironment(10000), ClientStatus::NotConnected);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    std::remove(file.c_str());
}

} // namespace
