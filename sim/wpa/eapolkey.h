// EAPOL-Key frames (IEEE 802.11i): the fields, their encoding, the MIC and
// the key-data elements (the GTK KDE of RSN) that both ends of the PSK
// handshakes read and write.
#pragma once

#include <optional>

#include "wpacrypto.h"

namespace zvwpa {

constexpr uint16_t kEtherEapol = 0x888E;
constexpr uint8_t kDescriptorRsn = 2;
constexpr uint8_t kDescriptorWpa = 254;

// Key Information bits.
enum : uint16_t {
    kInfoVersionMask = 0x0007,
    kInfoPairwise = 0x0008,
    kInfoIndexMask = 0x0030, // WPA: the group key's index
    kInfoInstall = 0x0040,
    kInfoAck = 0x0080,
    kInfoMic = 0x0100,
    kInfoSecure = 0x0200,
    kInfoError = 0x0400,
    kInfoRequest = 0x0800,
    kInfoEncrypted = 0x1000,
};

// Offsets in the EAPOL frame (version byte first).
enum : size_t {
    kOffDescriptor = 4, kOffInfo = 5, kOffKeyLength = 7, kOffReplay = 9, kOffNonce = 17, kOffKeyIv = 49,
    kOffRsc = 65, kOffMic = 81, kOffDataLength = 97, kOffData = 99,
};

struct EapolKey {
    uint8_t version = 1; // EAPOL protocol version
    uint8_t descriptor = kDescriptorRsn;
    uint16_t info = 0;
    uint16_t keyLength = 0;
    uint64_t replay = 0;
    Bytes nonce = Bytes(32);
    Bytes keyIv = Bytes(16);
    Bytes rsc = Bytes(8);
    Bytes mic = Bytes(16);
    Bytes data;

    int KeyVersion() const { return info & kInfoVersionMask; }
};

// Parses an EAPOL frame (from the version byte); nothing when it is not a
// whole EAPOL-Key frame of the WPA or RSN descriptor.
std::optional<EapolKey> ParseEapolKey(const Bytes& eapol);
Bytes BuildEapolKey(const EapolKey& key);

// Computes the MIC over the frame and writes it in; the frame's MIC field
// must hold zeros or the old value (it is zeroed for the computation).
void SignEapolKey(Bytes& eapol, const Bytes& kck);
bool VerifyEapolKey(const Bytes& eapol, const Bytes& kck);

// An 802.3 frame carrying an EAPOL body, and back (nothing when the type is
// not EAPOL or the frame is short).
Bytes EthernetFrame(const Mac& destination, const Mac& source, const Bytes& eapol);
std::optional<Bytes> EapolOfEthernet(const Bytes& frame, Mac* source = nullptr);

// The GTK KDE (00-0F-AC type 1) of RSN key data: index and key; nothing
// when the data holds none. Padding and other elements are skipped.
struct GtkKde {
    uint8_t index = 1;
    Bytes key;
};
std::optional<GtkKde> FindGtkKde(const Bytes& keyData);
Bytes BuildGtkKde(const GtkKde& gtk);
// Pads RSN key data for the key wrap: 0xDD then zeros to a multiple of 8,
// at least 16 bytes.
Bytes PadKeyData(Bytes data);

uint64_t ReadBe64(const uint8_t* p);
void WriteBe64(uint8_t* p, uint64_t v);
// The receive sequence counter of a key (little-endian, 6 bytes used).
uint64_t RscValue(const Bytes& rsc);

} // namespace zvwpa
