// The Windows side's end of the bridge: what a user-mode library (the XP
// adapter library's stand-in, the Native Wifi stand-in, a test) uses to reach
// the simulated driver as it would reach a real one: the control device's
// opens and IOCTLs, OID queries and sets, the control device's user events,
// and the passphrases of the stand-in supplicant.
//
// Portable: Winsock under MinGW (and so under Wine), POSIX sockets natively.
// Every call is bounded in time. Every reply is checked against the framing
// (version, type, tag, length, and the sizes its type implies) before any of
// it is used; a reply that breaks it, a time-out or a connection the bridge
// closed ends the connection, and every later call answers NotConnected
// until Connect succeeds again. Calls may come from several threads: one
// request is on the wire at a time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "bridgeproto.h"

namespace zvbridge {

enum class ClientStatus {
    Ok,
    NotConnected, // no connection (never made, or ended by an earlier fault)
    Timeout,      // the bridge did not answer within the time allowed
    Closed,       // the bridge closed the connection
    BadReply,     // the bridge's answer broke the framing
    BadArgument,  // the request cannot be framed (too long, bad name)
};

const char* Describe(ClientStatus status);

struct AdapterEntry {
    std::string name;
    std::array<uint8_t, 6> address{};
};

struct IoctlAnswer {
    bool ok = false;
    uint32_t error = 0; // Win32 error code; 0 when ok
    std::vector<uint8_t> output;
};

struct OidAnswer {
    uint32_t status = 0; // NDIS status
    uint32_t bytes = 0;  // written or read
    uint32_t needed = 0;
    std::vector<uint8_t> data; // queries only
};

struct EventNote {
    uint32_t handle = 0;
    uint32_t which = 0; // 0 user event, 1 halt event
};

// The control device's own request format, for a query or set made through
// an IOCTL (as a utility makes it): the NDIS status and the data.
struct DeviceAnswer {
    bool ok = false;       // the IOCTL itself succeeded
    uint32_t error = 0;    // its Win32 error when it did not
    uint32_t status = 0;   // the NDIS status the driver put first
    std::vector<uint8_t> data;
};

class BridgeClient {
public:
    static constexpr int kDefaultTimeoutMs = 10000;
    // The control device's IOCTLs (METHOD_BUFFERED on FILE_DEVICE_NETWORK).
    static constexpr uint32_t kIoctlQueryOid = 0x00122400;
    static constexpr uint32_t kIoctlSetOid = 0x00122440;

    BridgeClient();
    ~BridgeClient();
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    // Connects to 127.0.0.1:port within timeoutMs.
    ClientStatus Connect(uint16_t port, int timeoutMs = kDefaultTimeoutMs);
    // The port from ZV_BRIDGE_PORT, or else from the file ZV_BRIDGE_PORT_FILE
    // names; keeps trying (the bridge may still be starting: the file not
    // there yet, the port not listening yet) until timeoutMs have passed. A
    // port from the file that refuses ends it at once: the bridge writes
    // the file only once it listens.
    ClientStatus ConnectFromEnvironment(int timeoutMs = kDefaultTimeoutMs);
    // The port the environment names now; false (with a reason in
    // LastError) when neither variable gives one.
    bool PortFromEnvironment(uint16_t& port);
    void Disconnect();
    bool Connected();

    // How long one request may wait for its reply.
    void SetTimeout(int ms);
    // Why the last call failed, for logs.
    std::string LastError();

    ClientStatus Adapters(std::vector<AdapterEntry>& out);
    ClientStatus Open(const std::string& device, uint32_t& handle, uint32_t& error);
    ClientStatus Close(uint32_t handle, uint32_t& error);
    ClientStatus Ioctl(uint32_t handle, uint32_t code, const std::vector<uint8_t>& in, uint32_t room,
                       IoctlAnswer& out);
    // Through NDIS, by the bridge's adapter number (Adapters()'s order).
    ClientStatus QueryOid(uint32_t adapter, uint32_t oid, uint32_t room, OidAnswer& out);
    ClientStatus SetOid(uint32_t adapter, uint32_t oid, const std::vector<uint8_t>& data, OidAnswer& out);
    // Through the control device's IOCTLs.
    ClientStatus DeviceQuery(uint32_t handle, uint32_t oid, uint32_t room, DeviceAnswer& out);
    ClientStatus DeviceSet(uint32_t handle, uint32_t oid, const std::vector<uint8_t>& data, DeviceAnswer& out);
    // Asks for an Event note each time the driver signals the handle's user
    // (which 0) or halt (which 1) event.
    ClientStatus WatchEvents(uint32_t handle, uint32_t which, uint32_t& error);
    // The next event note; Timeout when none came within timeoutMs (the
    // connection stays up then).
    ClientStatus WaitEvent(int timeoutMs, EventNote& out);
    ClientStatus SetPassphrase(const std::string& ssid, const std::string& passphrase, uint32_t& error);

private:
    struct Message {
        Header header;
        std::vector<uint8_t> payload;
    };
    ClientStatus Request(uint8_t type, const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply);
    // Reads one whole message, waiting until `deadline` (steady clock, ms).
    ClientStatus ReadMessage(int64_t deadline, Message& out);
    ClientStatus SendAll(const std::vector<uint8_t>& bytes, int64_t deadline);
    ClientStatus Fail(ClientStatus status, const std::string& why); // ends the connection
    ClientStatus Note(ClientStatus status, const std::string& why); // keeps it

    std::mutex mu_;
    intptr_t socket_; // a SOCKET or a file descriptor; -1 when none
    int timeoutMs_ = kDefaultTimeoutMs;
    uint16_t nextTag_ = 0;
    uint8_t pendingType_ = 0; // the request whose reply is awaited, 0 none
    std::vector<uint8_t> in_;
    std::deque<EventNote> events_;
    std::string lastError_;
};

} // namespace zvbridge
