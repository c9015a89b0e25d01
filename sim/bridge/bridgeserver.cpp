/*
 * Answers bridge clients over non-blocking loopback sockets by turning their messages into calls
 * on the simulated driver and world. Poll drives it on one thread: received bytes gather in a
 * client's in buffer, ReadFrom cuts them into messages, Handle dispatches one and appends the
 * framed reply to the out buffer, and Flush sends what the socket takes. PostEvents puts fired
 * events into the same out buffer. Drop releases what a client holds and marks it dead, but the
 * object stays in clients_ until Poll's final sweep, so references held further up the call chain
 * remain valid.
 */
#include "bridgeserver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ctl.h"

namespace zvbridge {

namespace {

constexpr size_t kMaxDeviceName = 260;
// Taken off kMaxPayload when a request names its output room: 65536 - 16 = 65520 bytes at most, so
// fields and data together still fit in one message.
constexpr uint32_t kReplyFields = 16; // the most a reply puts before its data

// Listed order is wire order, so callers must name the values in the sequence the protocol gives.
void Reply32(std::vector<uint8_t>& b, std::initializer_list<uint32_t> values)
{
    for (uint32_t v : values) Put32(b, v);
}

} // namespace

// Bridge declares its world before its server, so this runs first and the device handles are
// closed while the simulated driver still exists.
Server::~Server()
{
    for (auto& c : clients_) Drop(*c, false);
    clients_.clear();
    if (listenFd_ >= 0) ::close(listenFd_);
}

bool Server::Listen(uint16_t port)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0) {
        // The text is built before the close below, which could overwrite errno.
        error_ = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listenFd_);
        // Back to -1 so the destructor does not close the descriptor a second time.
        listenFd_ = -1;
        return false;
    }
    // Port 0 lets the system choose, so the number really bound is read back for Port().
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    return true;
}

size_t Server::OpenHandles() const
{
    // A device handle watched for both kinds of event counts as three: itself and two event
    // handles.
    size_t n = 0;
    for (const auto& c : clients_) n += c->handles.size() + c->watches.size();
    return n;
}

void Server::Poll(int waitMs)
{
    std::vector<pollfd> fds;
    // Slot 0 is the listener and slot i + 1 belongs to clients_[i]. Erasing from clients_ before
    // the serving loop is done would break that match, which is why dead clients are swept out
    // last.
    fds.push_back({listenFd_, POLLIN, 0});
    for (auto& c : clients_)
        fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    // An interrupted wait falls through with revents still zero: no socket is read this round, but
    // fired events are still posted.
    if (::poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) return;
    // Clients accepted in this round are looked at in the next.
    const size_t known = clients_.size();
    for (size_t i = 0; i < known; ++i) {
        Client& c = *clients_[i];
        const short ev = fds[i + 1].revents;
        // Flush may drop the client, hence the dead test before reading from it.
        if (ev & POLLOUT) Flush(c);
        // Hang-ups and errors go to ReadFrom too, where recv reports them and the client is
        // dropped.
        if (!c.dead && (ev & (POLLIN | POLLHUP | POLLERR))) ReadFrom(c);
    }
    if (fds[0].revents & POLLIN) Accept();
    for (auto& c : clients_)
        if (!c->dead) PostEvents(*c);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->dead; }),
                   clients_.end());
}

void Server::Accept()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Normally EAGAIN, when the queue of waiting connections is empty. Other failures also
        // just end this round's accepting.
        if (fd < 0) return;
        // Bound to loopback, but a peer from anywhere else is refused all
        // the same.
        if (peer.sin_family != AF_INET || (ntohl(peer.sin_addr.s_addr) >> 24) != 127) {
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        clients_.push_back(std::move(c));
    }
}

// Reads until the socket has nothing more, handling complete messages after each chunk, so between
// chunks c.in holds at most one unfinished message.
void Server::ReadFrom(Client& c)
{
    uint8_t buf[16384];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0) {
            Drop(c, false);
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            Drop(c, false);
            return;
        }
        c.in.insert(c.in.end(), buf, buf + n);
        // Judge each header as soon as it is whole: an oversized length is
        // refused before its payload is waited for.
        size_t at = 0;
        // With 29 bytes in, say two 12-byte Close requests and 5 bytes of the next message, at
        // moves 0, 12, 24. The 5 bytes left are less than a header, so they wait for the next
        // recv.
        while (!c.dead && c.in.size() - at >= kHeaderSize) {
            Header h = ParseHeader(c.in.data() + at);
            if (h.version != kVersion || !IsRequestType(h.type) || h.length > kMaxPayload) {
                Drop(c, true);
                return;
            }
            // The loop condition already assures kHeaderSize bytes here, so the subtraction cannot
            // wrap.
            if (c.in.size() - at - kHeaderSize < h.length) break;
            if (!Handle(c, h, c.in.data() + at + kHeaderSize)) {
                Drop(c, true);
                return;
            }
            at += kHeaderSize + h.length;
        }
        // Consumed bytes are removed after the loop, not message by message, because Handle is
        // given a pointer into c.in.
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (!c.dead) Flush(c);
}

// A short send leaves the rest in c.out, and Poll then asks for POLLOUT until it is gone. Callers
// must test dead before using the client again.
void Server::Flush(Client& c)
{
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal that
        // would end the process.
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            Drop(c, false);
            return;
        }
        c.out.erase(c.out.begin(), c.out.begin() + n);
    }
    // Measured after sending, so the limit applies to what the socket would not take.
    if (c.out.size() > kMaxBacklog) Drop(c, false);
}

void Server::Drop(Client& c, bool rejected)
{
    // A second call does nothing, so a client counts as rejected at most once and its descriptor
    // is not closed twice.
    if (c.dead) return;
    c.dead = true;
    if (rejected) ++rejected_;
    // The device handles first: closing one ends its event registration
    // before the event itself goes.
    for (auto& [id, h] : c.handles) zvu::CloseHandle(h);
    c.handles.clear();
    for (auto& w : c.watches) zvu::CloseHandle(w.event);
    c.watches.clear();
    ::close(c.fd);
    c.fd = -1;
}

// Two kinds of failure are kept apart: false makes ReadFrom end the connection, while an error
// code inside a reply tells the client that its well-formed request failed.
bool Server::Handle(Client& c, const Header& h, const uint8_t* payload)
{
    Reader r(payload, h.length);
    bool ok = true;
    std::vector<uint8_t> reply;
    switch (h.type) {
    case MsgOpen: reply = Open(c, r, ok); break;
    case MsgClose: reply = Close(c, r, ok); break;
    case MsgIoctl: reply = Ioctl(c, r, ok); break;
    case MsgWatchEvents: reply = Watch(c, r, ok); break;
    case MsgQueryOid: {
        // Declarators are initialised left to right, so the fields are read in wire order. Written
        // as function arguments, their order would be unspecified.
        const uint32_t adapter = r.U32(), oid = r.U32(), room = r.U32();
        if (!r.Ok() || room > kMaxPayload - kReplyFields) return false;
        World::OidResult q = world_.QueryOid(adapter, oid, room);
        Reply32(reply, {q.status, q.bytes, q.needed});
        // The world can report a byte count with no data behind it, so the copy is bounded by what
        // is there as well as by the room asked for.
        const size_t n = std::min<size_t>({q.bytes, q.data.size(), room});
        reply.insert(reply.end(), q.data.begin(), q.data.begin() + static_cast<std::ptrdiff_t>(n));
        break;
    }
    case MsgSetOid: {
        const uint32_t adapter = r.U32(), oid = r.U32();
        std::vector<uint8_t> data = r.Rest();
        // Empty data is passed on to the world; a missing adapter or oid is what fails the reader.
        if (!r.Ok()) return false;
        World::OidResult s = world_.SetOid(adapter, oid, data);
        Reply32(reply, {s.status, s.bytes, s.needed});
        break;
    }
    case MsgAdapters: {
        auto list = world_.Adapters();
        Put32(reply, static_cast<uint32_t>(list.size()));
        for (const auto& a : list) {
            // The length goes out as one byte, so a longer name is cut to 255.
            const size_t n = std::min<size_t>(a.name.size(), 255);
            reply.push_back(static_cast<uint8_t>(n));
            reply.insert(reply.end(), a.name.begin(), a.name.begin() + static_cast<std::ptrdiff_t>(n));
            reply.insert(reply.end(), a.address.begin(), a.address.end());
        }
        break;
    }
    case MsgPassphrase: {
        const uint8_t n = r.U8();
        std::vector<uint8_t> ssid = r.Bytes(n);
        std::vector<uint8_t> pass = r.Rest();
        // An SSID has at most 32 bytes. A longer one ends the connection, whereas a bad passphrase
        // below gets an error reply.
        if (!r.Ok() || n > 32) return false;
        // A WPA passphrase is 8 to 63 printable characters; anything else
        // is refused, not passed to the supplicant.
        const bool printable =
            std::all_of(pass.begin(), pass.end(), [](uint8_t ch) { return ch >= 0x20 && ch <= 0x7E; });
        if (pass.size() < 8 || pass.size() > 63 || !printable) {
            Put32(reply, zvu::ERROR_INVALID_PARAMETER);
        } else {
            world_.SetPassphrase(std::string(ssid.begin(), ssid.end()), std::string(pass.begin(), pass.end()));
            Put32(reply, zvu::ERROR_SUCCESS);
        }
        break;
    }
    default: return false;
    }
    // A handler may have filled in a reply before reporting a protocol error; that reply is
    // discarded here.
    if (!ok) return false;
    auto framed = Frame(static_cast<uint8_t>(h.type | kReplyBit), h.tag, reply);
    c.out.insert(c.out.end(), framed.begin(), framed.end());
    return true;
}

// An empty, overlong or non-printable name is a protocol error. A name that CreateFile cannot open
// gets its error code and handle 0, and the connection goes on.
std::vector<uint8_t> Server::Open(Client& c, Reader& r, bool& ok)
{
    std::vector<uint8_t> name = r.Rest();
    std::vector<uint8_t> reply;
    if (name.empty() || name.size() > kMaxDeviceName ||
        std::any_of(name.begin(), name.end(), [](uint8_t ch) { return ch < 0x20 || ch > 0x7E; })) {
        ok = false;
        return reply;
    }
    HANDLE h = zvu::CreateFile(std::string(name.begin(), name.end()));
    if (h == zvu::INVALID_HANDLE_VALUE) {
        Reply32(reply, {zvu::GetLastError(), 0});
        return reply;
    }
    // Numbers start at 1, and closing a handle does not hand its number to the next device opened.
    const uint32_t id = c.nextHandle++;
    c.handles[id] = h;
    Reply32(reply, {zvu::ERROR_SUCCESS, id});
    return reply;
}

std::vector<uint8_t> Server::Close(Client& c, Reader& r, bool& ok)
{
    const uint32_t id = r.U32();
    std::vector<uint8_t> reply;
    ok = r.Ok();
    auto it = c.handles.find(id);
    if (!ok || it == c.handles.end()) {
        Put32(reply, zvu::ERROR_INVALID_HANDLE);
        return reply;
    }
    // The device is closed before its event handles, the same order as in Drop.
    zvu::CloseHandle(it->second);
    c.handles.erase(it);
    // Events watched through the handle have nothing left to report.
    for (auto w = c.watches.begin(); w != c.watches.end();) {
        if (w->handle == id) {
            zvu::CloseHandle(w->event);
            w = c.watches.erase(w);
        } else {
            ++w;
        }
    }
    Put32(reply, zvu::ERROR_SUCCESS);
    return reply;
}

std::vector<uint8_t> Server::Ioctl(Client& c, Reader& r, bool& ok)
{
    const uint32_t id = r.U32(), code = r.U32(), room = r.U32();
    std::vector<uint8_t> in = r.Rest();
    std::vector<uint8_t> reply;
    if (!r.Ok() || room > kMaxPayload - kReplyFields) {
        ok = false;
        return reply;
    }
    auto it = c.handles.find(id);
    if (it == c.handles.end()) {
        Reply32(reply, {0, zvu::ERROR_INVALID_HANDLE, 0});
        return reply;
    }
    // These carry a handle of the caller's own process: one from across the
    // bridge means nothing here. WatchEvents does the registration instead.
    if (code == CtlIoctlRegisterEvent || code == CtlIoctlRegisterHaltEvent) {
        Reply32(reply, {0, zvu::ERROR_INVALID_PARAMETER, 0});
        return reply;
    }
    // Zero-filled, so bytes the driver counts as returned but did not write reach the client as
    // zeros.
    std::vector<uint8_t> out(room);
    zvu::DWORD returned = 0;
    const zvu::BOOL done = zvu::DeviceIoControl(it->second, code, in.empty() ? nullptr : in.data(),
                                                static_cast<zvu::DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                                                room, &returned);
    // Read straight after the call, before another one can change the last error.
    const uint32_t error = done ? zvu::ERROR_SUCCESS : zvu::GetLastError();
    // If the driver reports 100 bytes with room for 64, the clamp to 64 keeps the copy below
    // inside out.
    returned = std::min<zvu::DWORD>(returned, room);
    Reply32(reply, {done ? 1u : 0u, error, returned});
    reply.insert(reply.end(), out.begin(), out.begin() + returned);
    return reply;
}

// Creates an event on the client's behalf and registers it with the driver, so the client gets a
// message in place of a signal. Registration comes before an older event is closed: if the driver
// refuses, an earlier watch of the same kind stays in the list.
std::vector<uint8_t> Server::Watch(Client& c, Reader& r, bool& ok)
{
    const uint32_t id = r.U32(), which = r.U32();
    std::vector<uint8_t> reply;
    ok = r.Ok() && which <= 1;
    auto it = c.handles.find(id);
    if (!ok || it == c.handles.end()) {
        Put32(reply, zvu::ERROR_INVALID_HANDLE);
        return reply;
    }
    HANDLE event = zvu::CreateEvent(0, 0);
    if (!event) {
        Put32(reply, zvu::ERROR_NOT_ENOUGH_MEMORY);
        return reply;
    }
    uint8_t in[8] = {};
    // Widened to 64 bits so the handle fills the 8-byte input whatever the pointer size.
    const uint64_t value = reinterpret_cast<uintptr_t>(event);
    std::memcpy(in, &value, sizeof value);
    zvu::DWORD got = 0;
    if (!zvu::DeviceIoControl(it->second, which ? CtlIoctlRegisterHaltEvent : CtlIoctlRegisterEvent, in, sizeof in,
                              nullptr, 0, &got)) {
        const uint32_t error = zvu::GetLastError();
        zvu::CloseHandle(event);
        // A zero here would read as success on the client's side, so it becomes a general failure.
        Put32(reply, error ? error : zvu::ERROR_GEN_FAILURE);
        return reply;
    }
    // A new registration of the same kind replaces the old one in the driver.
    for (auto w = c.watches.begin(); w != c.watches.end();) {
        // User and halt watches on one handle are separate; a new one displaces its own kind.
        if (w->handle == id && w->which == which) {
            zvu::CloseHandle(w->event);
            w = c.watches.erase(w);
        } else {
            ++w;
        }
    }
    c.watches.push_back({id, which, event});
    Put32(reply, zvu::ERROR_SUCCESS);
    return reply;
}

void Server::PostEvents(Client& c)
{
    for (const auto& w : c.watches) {
        // A zero timeout makes the wait a mere test, so the world's thread is not held up, and a
        // watch yields at most one message a round.
        if (zvu::WaitForSingleObject(w.event, 0) != zvu::WAIT_OBJECT_0) continue;
        std::vector<uint8_t> p;
        Reply32(p, {w.handle, w.which});
        auto framed = Frame(MsgEvent, 0, p);
        c.out.insert(c.out.end(), framed.begin(), framed.end());
    }
    // Sending waits until the loop is over, because Flush may drop the client and clear the
    // watches being walked.
    if (!c.out.empty()) Flush(c);
}

} // namespace zvbridge
