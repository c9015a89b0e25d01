/*
 * Builds and takes apart raw 802.11 frames held as byte vectors: checksums, management headers,
 * addresses and information elements. The builders in ie return an Element, SerializeElements
 * turns a list of them into bytes, and ParseElements and FindElement read them back from a given
 * offset. Multi-byte fields are written low byte first, and the functions keep no state between
 * calls apart from the constant CRC table.
 */
#include "frame80211.h"

#include <cstdio>

namespace zvair {

// The reflected CRC-32 used by Ethernet and 802.11, one table lookup per byte; the ASCII digits
// 123456789 give 0xCBF43926. The table is built on the first call and reused.
uint32_t Crc32(const uint8_t* data, size_t length)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Must be the last step in building a frame, because the sum covers everything before it. The
// bytes go out lowest first, the order FcsValid expects.
void AppendFcs(Bytes& frame)
{
    uint32_t crc = Crc32(frame.data(), frame.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

bool FcsValid(const Bytes& frame)
{
    if (frame.size() < 4) return false;
    size_t n = frame.size() - 4;
    uint32_t crc = Crc32(frame.data(), n);
    for (int i = 0; i < 4; ++i)
        if (frame[n + i] != static_cast<uint8_t>(crc >> (8 * i))) return false;
    return true;
}

// Address 1 starts at byte 4 and each next one 6 bytes later, so address 2 is at 10. A short frame
// or a number outside 1-3 gives all zeros, which callers can't tell from a real zero address.
Mac Addr(const Bytes& f, int which)
{
    Mac m{};
    size_t off = 4 + 6 * static_cast<size_t>(which - 1);
    if (which >= 1 && which <= 3 && f.size() >= off + 6)
        for (int i = 0; i < 6; ++i) m[i] = f[off + i];
    return m;
}

namespace ie {
namespace {
Element Make(uint8_t id, Bytes body) { return Element{id, std::move(body)}; }
} // namespace

Element Ssid(const std::string& ssid) { return Make(0, Bytes(ssid.begin(), ssid.end())); }
Element Rates(const Bytes& rates) { return Make(1, rates); }
Element ExtRates(const Bytes& rates) { return Make(50, rates); }
Element Ds(uint8_t channel) { return Make(3, {channel}); }

Element Tim(uint8_t dtimCount, uint8_t dtimPeriod, uint8_t control, const Bytes& bitmap)
{
    Bytes b{dtimCount, dtimPeriod, control};
    b.insert(b.end(), bitmap.begin(), bitmap.end());
    // The bitmap needs at least one byte, even when no station has traffic waiting.
    if (bitmap.empty()) b.push_back(0);
    return Make(5, b);
}

Element Country(const std::string& cc, const std::vector<std::array<uint8_t, 3>>& triplets)
{
    Bytes b;
    // The country string takes exactly three bytes: a two-letter code is filled up with a space
    // and a longer one is cut. With two triplets the body is 3 + 6 = 9 bytes, so one byte of
    // padding follows.
    for (size_t i = 0; i < 3; ++i) b.push_back(i < cc.size() ? static_cast<uint8_t>(cc[i]) : ' ');
    for (const auto& t : triplets) b.insert(b.end(), t.begin(), t.end());
    if (b.size() % 2) b.push_back(0); // the element is padded to an even length
    return Make(7, b);
}

Element Erp(uint8_t flags) { return Make(42, {flags}); }

Element RsnPsk(bool ccmp, bool tkip)
{
    // The version comes first, then the group cipher. With both ciphers on offer the group cipher
    // is TKIP, since all stations must be able to read group frames.
    Bytes b{1, 0, 0x00, 0x0F, 0xAC, static_cast<uint8_t>(tkip ? 2 : 4)};
    Bytes pairwise;
    if (ccmp) pairwise.insert(pairwise.end(), {0x00, 0x0F, 0xAC, 4});
    if (tkip) pairwise.insert(pairwise.end(), {0x00, 0x0F, 0xAC, 2});
    // Each suite selector is 4 bytes, so the size divided by 4 is the count; both ciphers give 2.
    // The selectors follow in the order CCMP, TKIP.
    b.push_back(static_cast<uint8_t>(pairwise.size() / 4));
    b.push_back(0);
    b.insert(b.end(), pairwise.begin(), pairwise.end());
    b.insert(b.end(), {1, 0, 0x00, 0x0F, 0xAC, 2, 0x00, 0x00});
    return Make(48, b);
}

Element WpaPsk(bool tkip)
{
    uint8_t suite = tkip ? 2 : 4;
    return Make(221, {0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, suite, 1, 0, 0x00, 0x50, 0xF2, suite, 1, 0,
                      0x00, 0x50, 0xF2, 2});
}

Element WmmParam(uint8_t acm)
{
    Element e = Make(221, {0x00, 0x50, 0xF2, 2, 1, 1, 0x80, 0,
                           0x03, 0xA4, 0x00, 0x00,   // best effort
                           0x27, 0xA4, 0x00, 0x00,   // background
                           0x42, 0x43, 0x5E, 0x00,   // video
                           0x62, 0x32, 0x2F, 0x00}); // voice
    // Bit n of acm marks the n-th record below as needing admission. Records are 4 bytes long from
    // offset 8, so acm = 4 changes the video record's first byte at 16 from 0x42 to 0x52.
    for (int ac = 0; ac < 4; ++ac)
        if (acm & (1 << ac)) e.body[8 + 4 * ac] |= 0x10;
    return e;
}

Element WmmInfo() { return Make(221, {0x00, 0x50, 0xF2, 2, 0, 1, 0x00}); }

Element HtCap(uint16_t capInfo)
{
    Bytes b(26, 0);
    b[0] = static_cast<uint8_t>(capInfo);
    b[1] = static_cast<uint8_t>(capInfo >> 8);
    b[2] = 0x1B;               // A-MPDU parameters
    b[3] = 0xFF; b[4] = 0xFF;  // MCS 0..15
    return Make(45, b);
}

Element HtOp(uint8_t primary)
{
    Bytes b(22, 0);
    b[0] = primary;
    b[6] = 0xFF; // basic MCS 0..7
    return Make(61, b);
}

Element Wps()
{
    // Version 1.0, Wi-Fi Protected Setup state "configured".
    return Make(221, {0x00, 0x50, 0xF2, 4, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x44, 0x00, 0x01, 0x02});
}

Element Vendor(const Bytes& ouiAndBody) { return Make(221, ouiAndBody); }
} // namespace ie

Bytes SerializeElements(const std::vector<Element>& elements)
{
    Bytes out;
    for (const auto& e : elements) {
        // The length field is one byte, so a longer body is cut to 255 to keep length and contents
        // in step.
        size_t n = e.body.size() > 255 ? 255 : e.body.size();
        out.push_back(e.id);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), e.body.begin(), e.body.begin() + static_cast<long>(n));
    }
    return out;
}

// Stops at the first element whose length runs past the end and returns those before it, so a
// truncated frame gives a partial list rather than an error. An offset beyond the frame gives an
// empty list.
std::vector<Element> ParseElements(const Bytes& frame, size_t offset)
{
    std::vector<Element> out;
    size_t p = offset;
    while (p + 2 <= frame.size()) {
        size_t len = frame[p + 1];
        if (p + 2 + len > frame.size()) break;
        out.push_back(Element{frame[p], Bytes(frame.begin() + static_cast<long>(p + 2),
                                              frame.begin() + static_cast<long>(p + 2 + len))});
        p += 2 + len;
    }
    return out;
}

// Returns the first match. An absent element gives nullopt, which differs from one present with an
// empty body.
std::optional<Element> FindElement(const Bytes& frame, size_t offset, uint8_t id)
{
    for (auto& e : ParseElements(frame, offset))
        if (e.id == id) return e;
    return std::nullopt;
}

// The type bits stay 0, meaning management. The sequence number is shifted past the fragment
// number, so just its low 12 bits survive.
Bytes MgmtHeader(uint8_t subtype, const Mac& a1, const Mac& a2, const Mac& a3, uint16_t seq)
{
    Bytes h{static_cast<uint8_t>(subtype << 4), 0, 0, 0};
    h.insert(h.end(), a1.begin(), a1.end());
    h.insert(h.end(), a2.begin(), a2.end());
    h.insert(h.end(), a3.begin(), a3.end());
    uint16_t sc = static_cast<uint16_t>(seq << 4);
    h.push_back(static_cast<uint8_t>(sc));
    h.push_back(static_cast<uint8_t>(sc >> 8));
    return h;
}

// Channel 6 gives 2437, 36 gives 5180 and 184 gives 4920. Channel 14 lies off the 5 MHz grid and
// needs its own case. The number isn't checked, so 0 yields 5000.
uint16_t ChannelToMhz(uint8_t channel)
{
    if (channel == 14) return 2484;
    if (channel >= 1 && channel <= 13) return static_cast<uint16_t>(2407 + 5 * channel);
    if (channel >= 182) return static_cast<uint16_t>(4000 + 5 * channel);
    return static_cast<uint16_t>(5000 + 5 * channel);
}

std::string MacText(const Mac& m)
{
    // Six pairs of digits and five colons make 17 characters, plus the terminating null.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

} // namespace zvair
