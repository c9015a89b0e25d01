/*
 * Turns EAPOL-Key frames into field structures and back, signs and checks them, and handles their
 * Ethernet wrapping and RSN key data. A sender fills an EapolKey, builds the bytes and signs them
 * last, since the MIC covers the whole frame and a later change would spoil it. A receiver unwraps
 * the Ethernet frame, parses it and verifies the MIC over the raw EAPOL bytes, not over the parsed
 * fields. The functions keep no state between calls.
 */
#include "eapolkey.h"

#include <cstring>

namespace zvwpa {

uint64_t ReadBe64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

void WriteBe64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Unlike the other numbers of the frame this one is little-endian: 01 02 gives 0x0201. Bytes past
// the sixth are ignored, and an empty field gives 0.
uint64_t RscValue(const Bytes& rsc)
{
    uint64_t v = 0;
    for (size_t i = 0; i < 6 && i < rsc.size(); ++i) v |= static_cast<uint64_t>(rsc[i]) << (8 * i);
    return v;
}

std::optional<EapolKey> ParseEapolKey(const Bytes& e)
{
    // The size check comes first because the fixed offsets below are read without further checks.
    // Packet type 3 is EAPOL-Key.
    if (e.size() < kOffData || e[1] != 3) return std::nullopt;
    const size_t bodyLength = static_cast<size_t>(e[2] << 8 | e[3]);
    // The length field does not count the four header bytes, hence the 4 added on both sides.
    if (bodyLength + 4 > e.size() || bodyLength + 4 < kOffData) return std::nullopt;
    if (e[kOffDescriptor] != kDescriptorRsn && e[kOffDescriptor] != kDescriptorWpa) return std::nullopt;
    const size_t dataLength = static_cast<size_t>(e[kOffDataLength] << 8 | e[kOffDataLength + 1]);
    // Key data must end inside the declared body, not merely inside the buffer: a body length of
    // 95 makes a 99-byte frame, which leaves room for none.
    if (kOffData + dataLength > bodyLength + 4) return std::nullopt;
    EapolKey k;
    k.version = e[0];
    k.descriptor = e[kOffDescriptor];
    k.info = static_cast<uint16_t>(e[kOffInfo] << 8 | e[kOffInfo + 1]);
    k.keyLength = static_cast<uint16_t>(e[kOffKeyLength] << 8 | e[kOffKeyLength + 1]);
    k.replay = ReadBe64(&e[kOffReplay]);
    k.nonce.assign(e.begin() + kOffNonce, e.begin() + kOffKeyIv);
    k.keyIv.assign(e.begin() + kOffKeyIv, e.begin() + kOffRsc);
    // The eight bytes between the RSC and the MIC are not kept.
    k.rsc.assign(e.begin() + kOffRsc, e.begin() + kOffRsc + 8);
    k.mic.assign(e.begin() + kOffMic, e.begin() + kOffDataLength);
    k.data.assign(e.begin() + kOffData, e.begin() + static_cast<std::ptrdiff_t>(kOffData + dataLength));
    return k;
}

Bytes BuildEapolKey(const EapolKey& k)
{
    // The vector starts as zeros, so the bytes no field covers, and the rest of a field given too
    // short, go out as zero.
    Bytes e(kOffData + k.data.size());
    // With 22 bytes of key data the frame has 121 bytes and the length field says 117.
    const size_t body = e.size() - 4;
    e[0] = k.version;
    e[1] = 3;
    e[2] = static_cast<uint8_t>(body >> 8);
    e[3] = static_cast<uint8_t>(body);
    e[kOffDescriptor] = k.descriptor;
    e[kOffInfo] = static_cast<uint8_t>(k.info >> 8);
    e[kOffInfo + 1] = static_cast<uint8_t>(k.info);
    e[kOffKeyLength] = static_cast<uint8_t>(k.keyLength >> 8);
    e[kOffKeyLength + 1] = static_cast<uint8_t>(k.keyLength);
    WriteBe64(&e[kOffReplay], k.replay);
    std::memcpy(&e[kOffNonce], k.nonce.data(), std::min<size_t>(32, k.nonce.size()));
    std::memcpy(&e[kOffKeyIv], k.keyIv.data(), std::min<size_t>(16, k.keyIv.size()));
    std::memcpy(&e[kOffRsc], k.rsc.data(), std::min<size_t>(8, k.rsc.size()));
    std::memcpy(&e[kOffMic], k.mic.data(), std::min<size_t>(16, k.mic.size()));
    e[kOffDataLength] = static_cast<uint8_t>(k.data.size() >> 8);
    e[kOffDataLength + 1] = static_cast<uint8_t>(k.data.size());
    if (!k.data.empty()) std::memcpy(&e[kOffData], k.data.data(), k.data.size());
    return e;
}

// The version bits in the frame choose the MIC algorithm, so the info field must be final before
// this call.
void SignEapolKey(Bytes& e, const Bytes& kck)
{
    const int version = e[kOffInfo + 1] & kInfoVersionMask;
    std::memset(&e[kOffMic], 0, 16);
    const Bytes mic = EapolMic(version, kck, e);
    std::memcpy(&e[kOffMic], mic.data(), 16);
}

bool VerifyEapolKey(const Bytes& e, const Bytes& kck)
{
    if (e.size() < kOffData) return false;
    // Zeroing the MIC field in a copy leaves the received frame intact for the comparison below.
    Bytes copy(e);
    const int version = e[kOffInfo + 1] & kInfoVersionMask;
    std::memset(&copy[kOffMic], 0, 16);
    const Bytes mic = EapolMic(version, kck, copy);
    return ConstantTimeEqual(mic.data(), &e[kOffMic], 16);
}

Bytes EthernetFrame(const Mac& destination, const Mac& source, const Bytes& eapol)
{
    Bytes f(destination.begin(), destination.end());
    f.insert(f.end(), source.begin(), source.end());
    f.push_back(kEtherEapol >> 8);
    f.push_back(kEtherEapol & 0xFF);
    f.insert(f.end(), eapol.begin(), eapol.end());
    return f;
}

std::optional<Bytes> EapolOfEthernet(const Bytes& f, Mac* source)
{
    // 14 bytes of Ethernet header and 4 of EAPOL header are needed before the length at bytes 16
    // and 17 can be read.
    if (f.size() < 18 || f[12] != (kEtherEapol >> 8) || f[13] != (kEtherEapol & 0xFF)) return std::nullopt;
    if (source) std::memcpy(source->data(), &f[6], 6);
    // Cutting at this length matters for the MIC: trailing padding would otherwise be hashed with
    // the frame and fail verification.
    const size_t length = static_cast<size_t>(f[16] << 8 | f[17]) + 4;
    if (14 + length > f.size()) return std::nullopt;
    // Padding after the EAPOL body (short frames) is not part of it.
    return Bytes(f.begin() + 14, f.begin() + static_cast<std::ptrdiff_t>(14 + length));
}

std::optional<GtkKde> FindGtkKde(const Bytes& d)
{
    size_t at = 0;
    while (at + 2 <= d.size()) {
        const uint8_t id = d[at];
        const size_t length = d[at + 1];
        if (id == 0xDD && length == 0) break; // padding
        // An element that claims more bytes than remain ends the search, with no partial key
        // returned.
        if (at + 2 + length > d.size()) break;
        // The least length of 6 covers the OUI, the type, the index byte and a reserved byte; the
        // key follows, so a length of 22 means 16 key bytes.
        if (id == 0xDD && length >= 6 && d[at + 2] == 0x00 && d[at + 3] == 0x0F && d[at + 4] == 0xAC &&
            d[at + 5] == 1) {
            GtkKde g;
            g.index = d[at + 6] & 3;
            g.key.assign(d.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         d.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
            return g;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

Bytes BuildGtkKde(const GtkKde& g)
{
    Bytes kde{0xDD, static_cast<uint8_t>(6 + g.key.size()), 0x00, 0x0F, 0xAC, 0x01, static_cast<uint8_t>(g.index & 3), 0};
    kde.insert(kde.end(), g.key.begin(), g.key.end());
    return kde;
}

// Data already a multiple of 8 and at least 16 long is returned unchanged. 28 bytes gain 0xDD and
// three zeros to make 32; 15 bytes gain only 0xDD.
Bytes PadKeyData(Bytes d)
{
    if (d.size() % 8 || d.size() < 16) {
        d.push_back(0xDD);
        while (d.size() % 8 || d.size() < 16) d.push_back(0);
    }
    return d;
}

} // namespace zvwpa
