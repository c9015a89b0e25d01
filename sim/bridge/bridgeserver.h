// The bridge's server: a loopback TCP listener that carries what a Windows
// user program sends a driver (control-device opens and IOCTLs, OID queries
// and sets, the control device's user events) into the simulated world, on
// the thread that runs that world. One bad client never disturbs another:
// a malformed message closes its own connection, and whatever that client
// held (device handles, registered events) is released with it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridgeproto.h"
#include "kuser.h"

namespace zvbridge {

// What the server needs of the simulated world beyond the control devices,
// which it reaches as a user-mode program would (kuser.h).
class World {
public:
    virtual ~World() = default;
    struct Adapter {
        std::string name;
        std::array<uint8_t, 6> address{};
    };
    struct OidResult {
        uint32_t status = 0;
        uint32_t bytes = 0;
        uint32_t needed = 0;
        std::vector<uint8_t> data;
    };
    virtual std::vector<Adapter> Adapters() = 0;
    // A query or set as NDIS makes it; a request the miniport holds is
    // waited for here, so nothing stays pending when the answer is sent.
    virtual OidResult QueryOid(uint32_t adapter, uint32_t oid, uint32_t room) = 0;
    virtual OidResult SetOid(uint32_t adapter, uint32_t oid, const std::vector<uint8_t>& data) = 0;
    // The passphrase the stand-in supplicant uses for a network.
    virtual void SetPassphrase(const std::string& ssid, const std::string& passphrase) = 0;
};

class Server {
public:
    explicit Server(World& world) : world_(world) {}
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:port (0: a free port). False with a reason in
    // Error() when that cannot be done.
    bool Listen(uint16_t port);
    uint16_t Port() const { return port_; }
    const std::string& Error() const { return error_; }

    // One round: accepts, reads and answers whatever is ready (waiting at
    // most `waitMs` for something to arrive), then posts the user events
    // that fired. Runs on the world's thread.
    void Poll(int waitMs);

    size_t ClientCount() const { return clients_.size(); }
    // Connections closed because of what they sent (not counting clients
    // that went away by themselves).
    size_t Rejected() const { return rejected_; }
    size_t OpenHandles() const;

    // A client whose replies pile up unread past this is dropped.
    static constexpr size_t kMaxBacklog = 4 * 1024 * 1024;

private:
    struct Watch {
        uint32_t handle;
        uint32_t which;
        HANDLE event;
    };
    struct Client {
        int fd = -1;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        std::map<uint32_t, HANDLE> handles;
        uint32_t nextHandle = 1;
        std::vector<Watch> watches;
        bool closing = false; // answered what it could; drop after flushing
        bool dead = false;
    };

    void Accept();
    void ReadFrom(Client& c);
    void Flush(Client& c);
    void Drop(Client& c, bool rejected);
    // False when the message is not one the protocol allows.
    bool Handle(Client& c, const Header& h, const uint8_t* payload);
    std::vector<uint8_t> Open(Client& c, Reader& r, bool& ok);
    std::vector<uint8_t> Ioctl(Client& c, Reader& r, bool& ok);
    std::vector<uint8_t> Watch(Client& c, Reader& r, bool& ok);
    std::vector<uint8_t> Close(Client& c, Reader& r, bool& ok);
    void PostEvents(Client& c);

    World& world_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::string error_;
    std::vector<std::unique_ptr<Client>> clients_;
    size_t rejected_ = 0;
};

} // namespace zvbridge
