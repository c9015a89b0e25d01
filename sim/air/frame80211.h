// Small helpers for 802.11 frames as they travel on the simulated air:
// the FCS, element building and element walking. Shared by the air, the
// scripted peers and the tests; never used by the driver itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvair {

using Mac = std::array<uint8_t, 6>;
using Bytes = std::vector<uint8_t>;

inline constexpr Mac kBroadcast{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// IEEE 802.3 CRC-32 as the 802.11 FCS uses it.
uint32_t Crc32(const uint8_t* data, size_t length);
void AppendFcs(Bytes& frame);
bool FcsValid(const Bytes& frame);

// Frame control subtype of a management frame (type 0).
enum MgmtSubtype : uint8_t {
    kAssocReq = 0x0, kAssocResp = 0x1, kProbeReq = 0x4, kProbeResp = 0x5,
    kBeacon = 0x8, kDisassoc = 0xA, kAuth = 0xB, kDeauth = 0xC, kAction = 0xD,
};

inline uint8_t FrameType(const Bytes& f) { return f.size() >= 1 ? (f[0] >> 2) & 3 : 0xFF; }
inline uint8_t FrameSubtype(const Bytes& f) { return f.size() >= 1 ? f[0] >> 4 : 0xFF; }
inline bool IsMgmt(const Bytes& f, uint8_t subtype) { return FrameType(f) == 0 && FrameSubtype(f) == subtype; }
Mac Addr(const Bytes& f, int which); // which = 1, 2 or 3; zeros when the frame is too short

// One information element.
struct Element {
    uint8_t id = 0;
    Bytes body;
};

// Element builders for the common kinds a test asks for.
namespace ie {
Element Ssid(const std::string& ssid);
Element Rates(const Bytes& rates);        // id 1, codes in 500 kbit/s with the basic bit
Element ExtRates(const Bytes& rates);     // id 50
Element Ds(uint8_t channel);              // id 3
Element Tim(uint8_t dtimCount, uint8_t dtimPeriod, uint8_t control, const Bytes& bitmap);
Element Country(const std::string& cc, const std::vector<std::array<uint8_t, 3>>& triplets);
Element Erp(uint8_t flags);               // id 42
Element RsnPsk(bool ccmp = true, bool tkip = false); // id 48, version 1, PSK
Element WpaPsk(bool tkip = true);         // vendor 00 50 F2 type 1
// vendor 00 50 F2 type 2 subtype 1; bit n of acm: admission required for
// access category n (0 best effort, 1 background, 2 video, 3 voice)
Element WmmParam(uint8_t acm = 0);
Element WmmInfo();                        // vendor 00 50 F2 type 2 subtype 0
Element HtCap(uint16_t capInfo = 0x012C); // id 45, 26 bytes
Element HtOp(uint8_t primary);            // id 61, 22 bytes
Element Wps();                            // vendor 00 50 F2 type 4, minimal attributes
Element Vendor(const Bytes& ouiAndBody);  // id 221
} // namespace ie

Bytes SerializeElements(const std::vector<Element>& elements);

// Walks the elements of a body from `offset`; stops at the first element that
// does not fit. Answers the elements found.
std::vector<Element> ParseElements(const Bytes& frame, size_t offset);
std::optional<Element> FindElement(const Bytes& frame, size_t offset, uint8_t id);

// A management frame header (24 bytes) for the given subtype and addresses.
Bytes MgmtHeader(uint8_t subtype, const Mac& a1, const Mac& a2, const Mac& a3, uint16_t seq = 0);

// 2.4 GHz channels 1..14 and 5 GHz channels to MHz.
uint16_t ChannelToMhz(uint8_t channel);

std::string MacText(const Mac& m);

} // namespace zvair
