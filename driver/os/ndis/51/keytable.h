// The key records the station keeps and the device's key command reads:
// one WEP table entry (shaped like NDIS_802_11_WEP with a 16-byte key field)
// and one key of the WPA ciphers. Plain records: the station's tables and
// the host-command catalogue share them.
#pragma once

#include <cstddef>
#include <cstdint>

struct WepKeyEntry {
    uint32_t length;   // non-zero: the entry holds a key
    uint32_t keyIndex; // as supplied; bit 31 marks the transmit key
    uint32_t keyLength;
    uint8_t keyMaterial[16];
};
static_assert(sizeof(WepKeyEntry) == 28);

// Flags of a KeyEntry.
enum : uint16_t {
    KEY_VALID = 0x0001,
    KEY_PAIRWISE = 0x0008,
    KEY_RX_ONLY_GROUP = 0x0010,
    KEY_AUTHENTICATOR = 0x0020,
};

struct KeyEntry {
    uint8_t keyLength; // 16 CCMP, 32 TKIP with its two MIC keys
    uint16_t flags;
    uint8_t ownAddress[6];
    uint8_t bssid[6];
    uint8_t txMicKey[8];
    uint8_t rxMicKey[8];
    uint8_t temporalKey[16];
    uint16_t rxSeqLow;
    uint32_t rxSeqHigh;
    uint16_t txSeqLow;
    uint32_t txSeqHigh;
    uint16_t ttak[5]; // TKIP phase-1 output of the transmit counter's high word
    uint8_t material[32]; // the whole key as given; CCMP keys its AES with it
};

constexpr size_t kKeyEntries = 4; // indexed by key index; entry 0 holds the pairwise key

// NDIS_802_11_KEY as a 32-bit Windows client lays it out: u32 Length, u32
// KeyIndex, u32 KeyLength, the 6-byte BSSID, 2 bytes of padding, the u64
// KeyRSC (8-byte aligned), then the key bytes.
constexpr size_t NDIS_KEY_INDEX_OFFSET = 4;
constexpr size_t NDIS_KEY_LENGTH_OFFSET = 8;
constexpr size_t NDIS_KEY_BSSID_OFFSET = 12;
constexpr size_t NDIS_KEY_RSC_OFFSET = 20;
constexpr size_t NDIS_KEY_MATERIAL_OFFSET = 28;
// NDIS_802_11_WEP: u32 Length, u32 KeyIndex, u32 KeyLength, the key bytes.
constexpr size_t NDIS_WEP_MATERIAL_OFFSET = 12;
// NDIS_802_11_REMOVE_KEY: u32 Length, u32 KeyIndex, the 6-byte BSSID.
constexpr size_t NDIS_REMOVE_KEY_SIZE = 14;
