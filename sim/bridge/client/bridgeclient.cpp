/*
 * Carries requests to the bridge over a loopback TCP connection and waits for each answer, with a
 * thin layer that makes Winsock and POSIX sockets look alike. A public call locks mu_, packs its
 * arguments and hands them to Request, which frames and sends them and then has ReadMessage cut
 * whole messages out of the byte buffer in_. Event notes may arrive between a request and its
 * reply; Request puts them in events_, where WaitEvent looks before it reads the socket itself.
 * Connect has to succeed before requests can work. Fail closes the connection and Note keeps it,
 * and both store the text that LastError returns.
 */
#include "bridgeclient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zvbridge {

namespace {

// Winsock's INVALID_SOCKET has all bits set, so cast to intptr_t it equals -1, the same as a
// failed POSIX socket call. One test therefore serves both platforms.
constexpr intptr_t kNoSocket = -1;
// Bounds the memory used when notes keep coming and nobody calls WaitEvent.
constexpr size_t kMaxQueuedEvents = 1024;
// Taken off kMaxPayload when a caller names its output room. Replies are read here with 12 bytes
// ahead of the data, so one that fills the largest allowed room still fits in kMaxPayload.
constexpr uint32_t kReplyFields = 16; // as the bridge counts them
constexpr size_t kMaxDeviceName = 260;

// Deadlines are built from the steady clock, so a change of the system's wall time neither
// shortens nor stretches a wait.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#ifdef _WIN32
using Sock = SOCKET;
Sock ToSock(intptr_t s) { return static_cast<Sock>(s); }
bool StartNetwork()
{
    // A function-local static runs its initialiser once, even with several threads arriving
    // together. A failed start is remembered too, and later calls get the same false.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
int SocketError() { return WSAGetLastError(); }
// Winsock reports a non-blocking connect in progress as WSAEWOULDBLOCK, so Connect relies on this
// test as much as sending and receiving do.
bool WouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR; }
void CloseSocket(intptr_t s) { closesocket(ToSock(s)); }
bool SetNonBlocking(intptr_t s)
{
    u_long one = 1;
    return ioctlsocket(ToSock(s), FIONBIO, &one) == 0;
}
// 1 ready, 0 time-out, -1 the socket failed.
int WaitReady(intptr_t s, bool write, int ms)
{
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(ToSock(s), &ready);
    FD_SET(ToSock(s), &failed);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    // Winsock ignores select's first argument, hence the 0. The failed set is watched for both
    // directions.
    const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
    if (n < 0) return -1;
    if (n == 0) return 0;
    // A refused non-blocking connect shows in the failed set only.
    if (FD_ISSET(ToSock(s), &failed) && !FD_ISSET(ToSock(s), &ready)) return -1;
    return 1;
}
long SendSome(intptr_t s, const uint8_t* p, size_t n)
{
    // send takes an int length, so one call offers at most 1 MiB (1 << 20). SendAll loops over
    // whatever is left.
    return send(ToSock(s), reinterpret_cast<const char*>(p), static_cast<int>(std::min<size_t>(n, 1 << 20)), 0);
}
long RecvSome(intptr_t s, uint8_t* p, size_t n)
{
    return recv(ToSock(s), reinterpret_cast<char*>(p), static_cast<int>(n), 0);
}
#else
using Sock = int;
Sock ToSock(intptr_t s) { return static_cast<Sock>(s); }
bool StartNetwork() { return true; }
int SocketError() { return errno; }
// EINPROGRESS is what a non-blocking connect gives while it is under way. EINTR counts as "try
// again", so a signal does not end the connection.
bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS || e == EINTR; }
void CloseSocket(intptr_t s) { ::close(static_cast<int>(s)); }
bool SetNonBlocking(intptr_t s)
{
    // Reads the flags first and adds O_NONBLOCK to them, so that flags already set on the
    // descriptor survive.
    const int flags = ::fcntl(static_cast<int>(s), F_GETFL, 0);
    return flags >= 0 && ::fcntl(static_cast<int>(s), F_SETFL, flags | O_NONBLOCK) == 0;
}
// Same results as the Winsock version: 1 ready, 0 time-out, -1 failed.
int WaitReady(intptr_t s, bool write, int ms)
{
    pollfd p{static_cast<int>(s), static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, ms);
    // An interrupted poll is reported as a time-out. Callers look at the clock after a 0 and wait
    // again if time is left, so a signal cannot cut a wait short.
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (n == 0) return 0;
    // Readable includes "closed by the peer": recv tells which.
    if (write && (p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLOUT)) return -1;
    return 1;
}
long SendSome(intptr_t s, const uint8_t* p, size_t n)
{
    // MSG_NOSIGNAL makes a send to a closed peer return EPIPE. Without it the process would get
    // SIGPIPE, which kills it by default.
    return static_cast<long>(::send(static_cast<int>(s), p, n, MSG_NOSIGNAL));
}
long RecvSome(intptr_t s, uint8_t* p, size_t n) { return static_cast<long>(::recv(static_cast<int>(s), p, n, 0)); }
#endif

// Turns a deadline into one wait of 0 to 1000 ms: with 2500 ms left it gives 1000, past the
// deadline 0. A 0 from WaitReady thus does not mean the deadline has passed, and callers must
// check the clock and loop.
int Remaining(int64_t deadline)
{
    const int64_t left = deadline - NowMs();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1000));
}

// A port number alone on its line: digits, then at most white space.
bool ParsePort(const std::string& text, uint16_t& port)
{
    // The digit loop stops after six, which keeps value far from overflow while still catching
    // numbers that are too large. "8080\n" gives 8080 and "70000" fails the range test. "0000080"
    // stops at 8 with a digit left over, which the white-space loop rejects. Leading blanks fail
    // because i stays 0. On failure port is left as it was.
    size_t i = 0;
    unsigned long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 6) value = value * 10 + (text[i++] - '0');
    if (i == 0 || value == 0 || value > 65535) return false;
    for (; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool ReadWhole(const std::string& path, std::string& text)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    text = s.str();
    return true;
}

// Packs 32-bit fields one after another with Put32, the counterpart of the Get32 that reads the
// replies. Ioctl's three values make the 12 bytes its size check allows for.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> b;
    for (uint32_t v : values) Put32(b, v);
    return b;
}

} // namespace

const char* Describe(ClientStatus status)
{
    switch (status) {
    case ClientStatus::Ok: return "ok";
    case ClientStatus::NotConnected: return "not connected to the bridge";
    case ClientStatus::Timeout: return "the bridge did not answer in time";
    case ClientStatus::Closed: return "the bridge closed the connection";
    case ClientStatus::BadReply: return "the bridge's reply broke the framing";
    case ClientStatus::BadArgument: return "the request cannot be sent";
    }
    // Reached only by a value outside the enumerators, for instance one made by a cast.
    return "?";
}

BridgeClient::BridgeClient() : socket_(kNoSocket) {}

BridgeClient::~BridgeClient() { Disconnect(); }

void BridgeClient::Disconnect()
{
    // A request holds mu_ until it ends, so this waits for a running one instead of closing the
    // socket under it.
    std::lock_guard<std::mutex> lock(mu_);
    if (socket_ != kNoSocket) CloseSocket(socket_);
    socket_ = kNoSocket;
    in_.clear();
    // Notes still queued are dropped here, whereas Fail leaves them for WaitEvent to hand out.
    events_.clear();
    pendingType_ = 0;
}

bool BridgeClient::Connected()
{
    std::lock_guard<std::mutex> lock(mu_);
    return socket_ != kNoSocket;
}

void BridgeClient::SetTimeout(int ms)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Request reads this under the same lock when it sets its deadline, so a change applies from
    // the next request on. At least 1 ms is kept, whatever is passed.
    timeoutMs_ = std::max(ms, 1);
}

std::string BridgeClient::LastError()
{
    std::lock_guard<std::mutex> lock(mu_);
    return lastError_;
}

// The caller must hold mu_, which is not recursive. Dropping in_ and pendingType_ along with the
// socket keeps half a message, or a reply still awaited, from leaking into the next connection.
// events_ is kept, so notes that had already arrived can still be fetched.
ClientStatus BridgeClient::Fail(ClientStatus status, const std::string& why)
{
    if (socket_ != kNoSocket) CloseSocket(socket_);
    socket_ = kNoSocket;
    in_.clear();
    pendingType_ = 0;
    lastError_ = why;
    return status;
}

// Also needs mu_ held. It suits faults found before anything was sent, and a wait for events that
// simply ran out, since the byte stream is still in step then.
ClientStatus BridgeClient::Note(ClientStatus status, const std::string& why)
{
    lastError_ = why;
    return status;
}

ClientStatus BridgeClient::Connect(uint16_t port, int timeoutMs)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Used as a reset here: it closes any earlier connection and clears the error text. This comes
    // before the port check, so even Connect(0) ends the connection that was open.
    Fail(ClientStatus::Ok, "");
    events_.clear();
    if (port == 0) return Note(ClientStatus::BadArgument, "port 0");
    if (!StartNetwork()) return Note(ClientStatus::NotConnected, "the socket layer did not start");
    const int64_t deadline = NowMs() + std::max(timeoutMs, 1);
    // The new socket stays in this local until the connection stands. Failure paths must close it
    // themselves, and socket_ keeps saying "none" meanwhile.
    const intptr_t s = static_cast<intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (s == kNoSocket) return Note(ClientStatus::NotConnected, "no socket");
    if (!SetNonBlocking(s)) {
        CloseSocket(s);
        return Note(ClientStatus::NotConnected, "cannot make the socket non-blocking");
    }
    // Turns off Nagle's algorithm, so a small request goes out at once instead of waiting for
    // earlier data to be acknowledged. The result is ignored because only speed depends on it.
    int one = 1;
    ::setsockopt(ToSock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(ToSock(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int e = SocketError();
        if (!WouldBlock(e)) {
            CloseSocket(s);
            return Note(ClientStatus::NotConnected, "connection to 127.0.0.1:" + std::to_string(port) + " refused");
        }
        // Each wait lasts at most a second, so this repeats until the socket is ready, fails or
        // the deadline passes. If ready is still 0 afterwards, the attempt timed out.
        int ready = 0;
        while (ready == 0 && NowMs() < deadline) ready = WaitReady(s, true, Remaining(deadline));
        // A writable socket only shows that the attempt has finished. SO_ERROR tells how: 0 means
        // connected, anything else is the reason it failed.
        int error = 0;
        socklen_t len = sizeof error;
        if (ready == 1 &&
            ::getsockopt(ToSock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) == 0 && error == 0) {
            // connected
        } else {
            CloseSocket(s);
            if (ready == 0) return Note(ClientStatus::Timeout, "connecting to the bridge timed out");
            return Note(ClientStatus::NotConnected, "connection to 127.0.0.1:" + std::to_string(port) + " refused");
        }
    }
    socket_ = s;
    lastError_.clear();
    return ClientStatus::Ok;
}

bool BridgeClient::PortFromEnvironment(uint16_t& port)
{
    // The environment and the file are read without the lock, and mu_ is taken only to store the
    // reason. A port that parses returns early and leaves LastError as it was.
    std::string why;
    // A non-empty ZV_BRIDGE_PORT decides the matter: if it does not parse, the file is not tried.
    // An empty value counts as unset.
    if (const char* value = std::getenv("ZV_BRIDGE_PORT"); value && *value) {
        if (ParsePort(value, port)) return true;
        why = std::string("ZV_BRIDGE_PORT is not a port: ") + value;
    } else if (const char* file = std::getenv("ZV_BRIDGE_PORT_FILE"); file && *file) {
        std::string text;
        bool read = ReadWhole(file, text);
#ifdef _WIN32
        // A Unix path handed through the environment: Wine shows the Unix
        // root as drive Z.
        if (!read && file[0] == '/') {
            std::string z = std::string("Z:") + file;
            std::replace(z.begin(), z.end(), '/', '\\');
            read = ReadWhole(z, text);
        }
#endif
        if (read && ParsePort(text, port)) return true;
        why = read ? std::string("no port in ") + file : std::string("cannot read ") + file;
    } else {
        why = "neither ZV_BRIDGE_PORT nor ZV_BRIDGE_PORT_FILE is set";
    }
    std::lock_guard<std::mutex> lock(mu_);
    lastError_ = why;
    return false;
}

// Takes no lock itself, because PortFromEnvironment and Connect both lock mu_ and a second lock on
// the same thread would deadlock. The file is read again on each round, so a port written later is
// picked up.
ClientStatus BridgeClient::ConnectFromEnvironment(int timeoutMs)
{
    const char* direct = std::getenv("ZV_BRIDGE_PORT");
    const bool fromFile = !(direct && *direct);
    const int64_t deadline = NowMs() + std::max(timeoutMs, 1);
    ClientStatus last = ClientStatus::NotConnected;
    for (;;) {
        uint16_t port = 0;
        if (PortFromEnvironment(port)) {
            // Connect gets only the time that remains, so all attempts together share the one
            // deadline.
            last = Connect(port, static_cast<int>(std::max<int64_t>(deadline - NowMs(), 1)));
            if (last == ClientStatus::Ok) return last;
            // The bridge writes its port file only once it listens: a port
            // from the file that refuses is a bridge gone, not one starting.
            if (fromFile && last == ClientStatus::NotConnected) return last;
        } else if (!fromFile || !std::getenv("ZV_BRIDGE_PORT_FILE")) {
            // A bad or missing setting does not mend itself by waiting.
            return ClientStatus::BadArgument;
        }
        // last holds the result of the latest Connect. If the file never gave a port, no Connect
        // was made and the answer is NotConnected, not Timeout.
        if (NowMs() >= deadline) return last == ClientStatus::Ok ? ClientStatus::Timeout : last;
        // The bridge may not have written its port yet, or not listen yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(50, deadline - NowMs())));
    }
}

// Sends the whole frame, or ends the connection, since a frame cut off midway would leave the
// bridge reading the next request as the rest of this one. If the socket takes 1000 of 3000 bytes,
// at becomes 1000 and the next round offers the other 2000.
ClientStatus BridgeClient::SendAll(const std::vector<uint8_t>& bytes, int64_t deadline)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const long n = SendSome(socket_, bytes.data() + at, bytes.size() - at);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        // The error code has to be read straight after the failed call, before another socket call
        // can overwrite it.
        if (n < 0 && !WouldBlock(SocketError())) return Fail(ClientStatus::Closed, "sending to the bridge failed");
        if (NowMs() >= deadline) return Fail(ClientStatus::Timeout, "sending to the bridge timed out");
        if (WaitReady(socket_, true, Remaining(deadline)) < 0)
            return Fail(ClientStatus::Closed, "sending to the bridge failed");
    }
    return ClientStatus::Ok;
}

// Works on in_, which outlives the call: bytes beyond the message taken stay for the next one, and
// a part of a message stays when time runs out. That is why Timeout is returned without Fail,
// leaving the caller to decide. Request ends the connection, while WaitEvent carries on where the
// reading stopped.
ClientStatus BridgeClient::ReadMessage(int64_t deadline, Message& out)
{
    for (;;) {
        // The header is checked as soon as it is complete, before its payload is waited for, so a
        // bad length is refused without collecting that many bytes.
        if (in_.size() >= kHeaderSize) {
            const Header h = ParseHeader(in_.data());
            if (h.version != kVersion) return Fail(ClientStatus::BadReply, "reply of another protocol version");
            if (h.length > kMaxPayload) return Fail(ClientStatus::BadReply, "reply longer than the protocol allows");
            // An event is accepted at any moment, but any other message must answer the request in
            // progress. With pendingType_ 0, as during WaitEvent, every reply is out of place and
            // ends the connection.
            if (h.type == MsgEvent) {
                // Two 32-bit values, handle and kind. Fixing the size here keeps the later Get32
                // calls at offsets 0 and 4 within the payload.
                if (h.length != 8) return Fail(ClientStatus::BadReply, "event note of the wrong size");
            } else if (pendingType_ == 0 || h.type != (pendingType_ | kReplyBit)) {
                return Fail(ClientStatus::BadReply, "message of a type not asked for");
            } else if (h.tag != nextTag_) {
                return Fail(ClientStatus::BadReply, "reply to another request");
            }
            if (in_.size() - kHeaderSize >= h.length) {
                out.header = h;
                // Header and payload leave in_ together. If in_ holds an event note and 5 bytes of
                // the next header, those 5 bytes move to the front and are completed by a later
                // recv.
                out.payload.assign(in_.begin() + kHeaderSize, in_.begin() + kHeaderSize + h.length);
                in_.erase(in_.begin(), in_.begin() + kHeaderSize + h.length);
                if (h.type == MsgEvent && Get32(out.payload.data() + 4) > 1)
                    return Fail(ClientStatus::BadReply, "event note of an unknown kind");
                return ClientStatus::Ok;
            }
        }
        // Waits at least once, so a zero time-out still takes what has come.
        const int ready = WaitReady(socket_, false, Remaining(deadline));
        if (ready < 0) return Fail(ClientStatus::Closed, "the connection to the bridge failed");
        if (ready == 0) {
            if (NowMs() >= deadline) return ClientStatus::Timeout;
            continue;
        }
        uint8_t buf[16384];
        const long n = RecvSome(socket_, buf, sizeof buf);
        // On a stream socket, a recv of 0 bytes means the peer has closed its side, not that there
        // is nothing to read yet.
        if (n == 0) return Fail(ClientStatus::Closed, "the bridge closed the connection");
        if (n < 0) {
            if (WouldBlock(SocketError())) continue;
            return Fail(ClientStatus::Closed, "the connection to the bridge failed");
        }
        in_.insert(in_.end(), buf, buf + n);
    }
}

// Runs one exchange from start to end. The caller must hold mu_ throughout, since nextTag_,
// pendingType_ and in_ describe a single request. reply is filled only on Ok.
ClientStatus BridgeClient::Request(uint8_t type, const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply)
{
    if (socket_ == kNoSocket) return Note(ClientStatus::NotConnected, "not connected to the bridge");
    if (payload.size() > kMaxPayload) return Note(ClientStatus::BadArgument, "request longer than the protocol allows");
    // One deadline covers both sending and waiting, and events that arrive meanwhile do not extend
    // it.
    const int64_t deadline = NowMs() + timeoutMs_;
    // The tag has 16 bits, so after 65535 it wraps to 0 and is stepped on to 1.
    if (++nextTag_ == 0) ++nextTag_; // tag 0 is the events'
    // Must be set before ReadMessage runs, which would otherwise refuse the reply as not asked
    // for.
    pendingType_ = type;
    if (ClientStatus s = SendAll(Frame(type, nextTag_, payload), deadline); s != ClientStatus::Ok) return s;
    for (;;) {
        Message m;
        const ClientStatus s = ReadMessage(deadline, m);
        // Out of step once a reply is late: the connection cannot be trusted.
        if (s == ClientStatus::Timeout) return Fail(s, "the bridge did not answer in time");
        if (s != ClientStatus::Ok) return s;
        if (m.header.type == MsgEvent) {
            // When the queue is full the oldest note makes way, so the latest 1024 are kept.
            if (events_.size() >= kMaxQueuedEvents) events_.pop_front();
            events_.push_back({Get32(m.payload.data()), Get32(m.payload.data() + 4)});
            continue;
        }
        pendingType_ = 0;
        reply = std::move(m.payload);
        return ClientStatus::Ok;
    }
}

ClientStatus BridgeClient::Adapters(std::vector<AdapterEntry>& out)
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint8_t> reply;
    if (ClientStatus s = Request(MsgAdapters, {}, reply); s != ClientStatus::Ok) return s;
    Reader r(reply.data(), reply.size());
    // The count comes from the other side. Checking it against the reply's size before the loop
    // bounds how much work it can cause. The 7 bytes are a length byte, an empty name and a 6-byte
    // address.
    const uint32_t count = r.U32();
    // Each entry takes at least 7 bytes: a count past that is a lie.
    if (!r.Ok() || count > reply.size() / 7) return Fail(ClientStatus::BadReply, "adapter list of the wrong size");
    std::vector<AdapterEntry> list;
    for (uint32_t i = 0; i < count; ++i) {
        AdapterEntry e;
        const std::vector<uint8_t> name = r.Bytes(r.U8());
        const std::vector<uint8_t> address = r.Bytes(6);
        // Checked before the copy, which relies on address holding the 6 bytes that e.address has
        // room for.
        if (!r.Ok()) return Fail(ClientStatus::BadReply, "adapter list of the wrong size");
        e.name.assign(name.begin(), name.end());
        std::copy(address.begin(), address.end(), e.address.begin());
        list.push_back(std::move(e));
    }
    // Bytes left after the last entry mean that count and contents disagree. out is assigned only
    // after this, so a failure leaves the caller's list alone.
    if (!r.Rest().empty()) return Fail(ClientStatus::BadReply, "adapter list of the wrong size");
    out = std::move(list);
    return ClientStatus::Ok;
}

// Ok means the bridge answered; whether the device opened is told by error. The same split holds
// for Close, WatchEvents and SetPassphrase.
ClientStatus BridgeClient::Open(const std::string& device, uint32_t& handle, uint32_t& error)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Accepts printable ASCII only. Where char is signed, bytes from 0x80 up are negative and fail
    // the first comparison; where it is unsigned, they fail the second.
    if (device.empty() || device.size() > kMaxDeviceName ||
        std::any_of(device.begin(), device.end(), [](char c) { return c < 0x20 || c > 0x7E; }))
        return Note(ClientStatus::BadArgument, "not a device name");
    std::vector<uint8_t> reply;
    if (ClientStatus s = Request(MsgOpen, std::vector<uint8_t>(device.begin(), device.end()), reply);
        s != ClientStatus::Ok)
        return s;
    if (reply.size() != 8) return Fail(ClientStatus::BadReply, "open reply of the wrong size");
    error = Get32(reply.data());
    // On a refusal the handle is set to 0, whatever the reply carried in its second field.
    handle = error == 0 ? Get32(reply.data() + 4) : 0;
    return ClientStatus::Ok;
}

ClientStatus BridgeClient::Close(uint32_t handle, uint32_t& error)
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint8_t> reply;
    if (ClientStatus s = Request(MsgClose, Words({handle}), reply); s != ClientStatus::Ok) return s;
    if (reply.size() != 4) return Fail(ClientStatus::BadReply, "close reply of the wrong size");
    error = Get32(reply.data());
    return ClientStatus::Ok;
}

ClientStatus BridgeClient::Ioctl(uint32_t handle, uint32_t code, const std::vector<uint8_t>& in, uint32_t room,
                                 IoctlAnswer& out)
{
    std::lock_guard<std::mutex> lock(mu_);
    // The 12 bytes are the three words placed ahead of the input: handle, code and room.
    if (room > kMaxPayload - kReplyFields || in.size() > kMaxPayload - 12)
        return Note(ClientStatus::BadArgument, "IOCTL buffer larger than the protocol carries");
    std::vector<uint8_t> payload = Words({handle, code, room});
    payload.insert(payload.end(), in.begin(), in.end());
    std::vector<uint8_t> reply;
    if (ClientStatus s = Request(MsgIoctl, payload, reply); s != ClientStatus::Ok) return s;
    if (reply.size() < 12) return Fail(ClientStatus::BadReply, "IOCTL reply too short");
    // The reply is an ok flag, an error code and a byte count, then the data. The count must match
    // what follows and fit the caller's room: a 20-byte reply must say 8, and room must be at
    // least 8. out is not touched until this holds.
    const uint32_t returned = Get32(reply.data() + 8);
    if (returned > room || returned != reply.size() - 12)
        return Fail(ClientStatus::BadReply, "IOCTL reply's length does not match its data");
    out.ok = Get32(reply.data()) != 0;
    out.error = Get32(reply.data() + 4);
    out.output.assign(reply.begin() + 12, reply.end());
    return ClientStatus::Ok;
}

ClientStatus BridgeClient::QueryOid(uint32_t adapter, uint32_t oid, uint32_t room, OidAnswer& out)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (room > kMaxPayload - kReplyFields) return Note(ClientStatus::BadArgument, "query room larger than allowed");
    std::vector<uint8_t> reply;
    if (ClientStatus s = Request(MsgQueryOid, Words({adapter, oid, room}), reply); s != ClientStatus::Ok) return s;
    if (reply.size() < 12) return Fail(ClientStatus::BadReply, "query reply too short");
    out.status = Get32(reply.data());
    out.bytes = Get32(reply.data() + 4);
    out.needed = Get32(reply.data() + 8);
    // Data may be shorter than the byte count the reply states, but not longer. With room 100 and
    // bytes 6, an 18-byte reply carries 6 and passes, while a 19-byte one carries 7 and ends the
    // connection.
    const size_t data = reply.size() - 12;
    if (data > room || data > out.bytes) return Fail(ClientStatus::BadReply, "query reply carries more than asked");
    out.data.assign(reply.begin() + 12, reply.end());
    return ClientStatus::Ok;
}

ClientStatus BridgeClient::SetOid(uint32_t adapter, uint32_t oid, const std::vector<uint8_t>& data, OidAnswer& out)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Adapter and OID take the first 8 bytes of the payload, and the data gets the rest.
    if (data.size() > kMaxPayload - 8) return Note(ClientStatus::BadArgument, "set data larger than allowed");
    std::vector<uint8_t> payload = Words({adapter, oid});
    payload.insert(payload.end(), data.begin(), data.end());
    std::vector<uint8_t> reply;
    if (ClientStatus s = Request(MsgSetOid, payload, reply); s != ClientStatus::Ok) return s;
    if (reply.size() != 12) return Fail(ClientStatus::BadReply, "set reply of the wrong size");
    out.status = Get32(reply.data());
    out.bytes = Get32(reply.data() + 4);
    out.needed = Get32(reply.data() + 8);
    // Removes what an earlier query may have left in an answer object that is used again.
    out.data.clear();
    return ClientStatus::Ok;
}

ClientStatus BridgeClient::DeviceQuery(uint32_t handle, uint32_t oid, uint32_t room, DeviceAnswer& out)
{
    // The driver's status word takes 4 bytes of the IOCTL's output, so Ioctl is asked for 4 +
    // room. Testing room first keeps that sum within Ioctl's own limit and stops it from wrapping
    // round.
    if (room > kMaxPayload - kReplyFields - 4) {
        // Locked for Note alone and released before Ioctl, which takes mu_ itself.
        std::lock_guard<std::mutex> lock(mu_);
        return Note(ClientStatus::BadArgument, "query room larger than allowed");
    }
    IoctlAnswer a;
    if (ClientStatus s = Ioctl(handle, kIoctlQueryOid, Words({oid}), 4 + room, a); s != ClientStatus::Ok) return s;
    out = DeviceAnswer{};
    // An IOCTL that succeeds with fewer than 4 bytes has no status to read. Two bytes of output,
    // for example, give ok false and error 13, though the call still returns Ok because the
    // exchange itself worked.
    out.ok = a.ok && a.output.size() >= 4;
    out.error = a.ok ? (out.ok ? 0 : 13 /* ERROR_INVALID_DATA */) : a.error;
    if (out.ok) {
        out.status = Get32(a.output.data());
        out.data.assign(a.output.begin() + 4, a.output.end());
    }
    return ClientStatus::Ok;
}

ClientStatus BridgeClient::DeviceSet(uint32_t handle, uint32_t oid, const std::vector<uint8_t>& data,
                                     DeviceAnswer& out)
{
    // The OID goes ahead of the data in the input buffer. Ioctl checks the total, so data too long
    // for it comes back as BadArgument. Room 4 lets just the status word return.
    std::vector<uint8_t> in = Words({oid});
    in.insert(in.end(), data.begin(), data.end());
    IoctlAnswer a;
    if (ClientStatus s = Ioctl(handle, kIoctlSetOid, in, 4, a); s != ClientStatus::Ok) return s;
    out = DeviceAnswer{};
    out.ok = a.ok && a.output.size() >= 4;
    out.error = a.ok ? (out.ok ? 0 : 13 /* ERROR_INVALID_DATA */) : a.error;
    if (out.ok) out.status = Get32(a.output.data());
    return ClientStatus::Ok;
}

ClientStatus BridgeClient::WatchEvents(uint32_t handle, uint32_t which, uint32_t& error)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Matches ReadMessage, which ends the connection on a note whose kind is above 1.
    if (which > 1) return Note(ClientStatus::BadArgument, "no such event");
    std::vector<uint8_t> reply;
    if (ClientStatus s = Request(MsgWatchEvents, Words({handle, which}), reply); s != ClientStatus::Ok) return s;
    if (reply.size() != 4) return Fail(ClientStatus::BadReply, "watch reply of the wrong size");
    error = Get32(reply.data());
    return ClientStatus::Ok;
}

ClientStatus BridgeClient::WaitEvent(int timeoutMs, EventNote& out)
{
    const int64_t deadline = NowMs() + std::max(timeoutMs, 0);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Comes before the connection test, so notes queued before a failure are still
            // delivered after it.
            if (!events_.empty()) {
                out = events_.front();
                events_.pop_front();
                return ClientStatus::Ok;
            }
            if (socket_ == kNoSocket) return Note(ClientStatus::NotConnected, "not connected to the bridge");
            // Short slices, so that requests from other threads are not held
            // up behind a long wait.
            Message m;
            // A slice that ends partway through a note loses nothing, as the bytes stay in in_ for
            // the next slice or for a request that gets in between. With timeoutMs 0 the deadline
            // is already here, and what has arrived is taken without waiting.
            const ClientStatus s = ReadMessage(std::min(deadline, NowMs() + 50), m);
            if (s == ClientStatus::Ok) {
                out = {Get32(m.payload.data()), Get32(m.payload.data() + 4)};
                return s;
            }
            if (s != ClientStatus::Timeout) return s;
            if (NowMs() >= deadline) return Note(ClientStatus::Timeout, "no event");
        }
        // Runs after the lock is released, to give a thread waiting for mu_ a chance to take it
        // before the next slice.
        std::this_thread::yield();
    }
}

ClientStatus BridgeClient::SetPassphrase(const std::string& ssid, const std::string& passphrase, uint32_t& error)
{
    std::lock_guard<std::mutex> lock(mu_);
    // The SSID's length must fit the single byte that leads the payload. With both limits the
    // payload is at most 1 + 32 + 255 = 288 bytes.
    if (ssid.size() > 32 || passphrase.size() > 255) return Note(ClientStatus::BadArgument, "SSID or passphrase too long");
    // Only the SSID carries a length; the passphrase is whatever follows it. For the SSID "lab"
    // the payload is a byte 3, the three letters, then the passphrase.
    std::vector<uint8_t> payload{static_cast<uint8_t>(ssid.size())};
    payload.insert(payload.end(), ssid.begin(), ssid.end());
    payload.insert(payload.end(), passphrase.begin(), passphrase.end());
    std::vector<uint8_t> reply;
    if (ClientStatus s = Request(MsgPassphrase, payload, reply); s != ClientStatus::Ok) return s;
    if (reply.size() != 4) return Fail(ClientStatus::BadReply, "passphrase reply of the wrong size");
    error = Get32(reply.data());
    return ClientStatus::Ok;
}

} // namespace zvbridge
