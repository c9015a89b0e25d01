// The bridge's wire format, shared by the bridge and the Windows-side
// libraries that reach the simulated driver through it.
//
// Every message is an 8-byte header and a payload:
//   u8 version, u8 type, u16 tag, u32 payload length   (little-endian)
// A reply carries the request's type with kReplyBit set and the request's
// tag. Any message that breaks these rules (other version, unknown type,
// payload past kMaxPayload or shorter than its type needs) ends that
// client's connection and nothing else.
//
// Requests and their payloads (all numbers u32 unless said otherwise):
//   Open         device name (ASCII)          -> error, handle
//   Close        handle                        -> error
//   Ioctl        handle, code, out room, input -> ok, error, returned, output
//   QueryOid     adapter, oid, room            -> status, bytes, needed, data
//   SetOid       adapter, oid, data            -> status, bytes, needed
//   WatchEvents  handle, which (0 user, 1 halt)-> error; later unsolicited
//                Event messages: handle, which
//   Adapters     (empty)                       -> count, then per adapter
//                                                 u8 name length, name, 6-byte address
//   Passphrase   u8 SSID length, SSID, passphrase -> error
//
// Handles are the bridge's own numbers, valid only on the connection that
// opened them; closing the connection closes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zvbridge {

constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 8;
constexpr uint32_t kMaxPayload = 64 * 1024;
constexpr uint8_t kReplyBit = 0x80;

enum MsgType : uint8_t {
    MsgOpen = 1,
    MsgClose = 2,
    MsgIoctl = 3,
    MsgQueryOid = 4,
    MsgSetOid = 5,
    MsgWatchEvents = 6,
    MsgAdapters = 7,
    MsgPassphrase = 8,
    MsgEvent = 0x40, // bridge to client only
};

inline bool IsRequestType(uint8_t type) { return type >= MsgOpen && type <= MsgPassphrase; }

struct Header {
    uint8_t version = kVersion;
    uint8_t type = 0;
    uint16_t tag = 0;
    uint32_t length = 0;
};

inline void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline Header ParseHeader(const uint8_t* p)
{
    Header h;
    h.version = p[0];
    h.type = p[1];
    h.tag = static_cast<uint16_t>(p[2] | p[3] << 8);
    h.length = Get32(p + 4);
    return h;
}

inline std::vector<uint8_t> Frame(uint8_t type, uint16_t tag, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> m{kVersion, type, static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8)};
    Put32(m, static_cast<uint32_t>(payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// Reads u32 fields off a payload; a read past the end fails the reader and
// every later read answers 0.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint32_t U32()
    {
        if (!ok_ || n_ - at_ < 4) {
            ok_ = false;
            return 0;
        }
        uint32_t v = Get32(p_ + at_);
        at_ += 4;
        return v;
    }
    uint8_t U8()
    {
        if (!ok_ || n_ - at_ < 1) {
            ok_ = false;
            return 0;
        }
        return p_[at_++];
    }
    std::vector<uint8_t> Bytes(size_t count)
    {
        if (!ok_ || n_ - at_ < count) {
            ok_ = false;
            return {};
        }
        std::vector<uint8_t> v(p_ + at_, p_ + at_ + count);
        at_ += count;
        return v;
    }
    std::vector<uint8_t> Rest() { return Bytes(n_ - at_); }
    bool Ok() const { return ok_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};

} // namespace zvbridge
