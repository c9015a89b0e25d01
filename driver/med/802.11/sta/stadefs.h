// Records of the station layer that several of its modules share: the channel
// list and plans, the published BSSID-list layout, the parsed BSS descriptor
// and the BSS table slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "keytable.h"

namespace sta {

using ::KeyEntry;
using ::WepKeyEntry;

// The chip maker's OUI in its vendor elements and frames.
constexpr uint8_t kChipOui[3] = {0x02, 0x5A, 0x1B};

constexpr size_t kChannelListSize = 42;
constexpr size_t kMaxBss = 255;
constexpr size_t kBssSlots = 256;
constexpr size_t kBlobSize = 512;
constexpr size_t kSecurityElementMax = 257; // id, length and up to 255 bytes

// Flags of a plan entry and of a channel-list entry.
enum ChannelFlag : uint8_t {
    kBandMask = 0x03,    // 0 2.4 GHz, 1 5 GHz
    kInfraAllowed = 0x04,
    kAdhocAllowed = 0x08,
    kProbeAllowed = 0x10,
    kPassOn = 0x20,
};

struct ChannelListEntry {
    uint8_t channel;
    uint8_t maxPower;
    uint8_t flags;
};
static_assert(sizeof(ChannelListEntry) == 3);
using ChannelList = std::array<ChannelListEntry, kChannelListSize>;

struct RegionPlanEntry {
    uint8_t firstChannel;
    uint8_t count;
    uint8_t maxPower;
    uint8_t flags;
};
static_assert(sizeof(RegionPlanEntry) == 4);

enum PlanSource : uint8_t { kPlanDevice = 1, kPlanCountry = 2, kPlanConfigured = 3 };

struct RegionPlan {
    uint8_t source;
    char country[3];
    uint8_t power24;
    uint8_t power5;
    uint8_t regionCode;
    uint8_t zero;
    RegionPlanEntry band24[14];
    RegionPlanEntry band5[28];
};
static_assert(sizeof(RegionPlan) == 176);
static_assert(offsetof(RegionPlan, band24) == 8 && offsetof(RegionPlan, band5) == 64);

// Channels a scan may report: word 0 marks groups of 16 channel numbers,
// word 1 + g the channels of group g.
using ChannelMask = std::array<uint16_t, 17>;

// --- the published BSSID-list record (NDIS 5.1 layout, 104 bytes) ---
struct NdisSsid {
    uint32_t length;
    uint8_t ssid[32];
};
struct NdisConfigurationFh {
    uint32_t length, hopPattern, hopSet, dwellTime;
};
struct NdisConfiguration {
    uint32_t length;
    uint32_t beaconPeriod;
    uint32_t atimWindow;
    uint32_t dsConfig; // kHz
    NdisConfigurationFh fh;
};
struct NdisWlanBssid {
    uint32_t length;
    uint8_t macAddress[6];
    uint8_t reserved[2];
    NdisSsid ssid;
    uint32_t privacy;
    int32_t rssi;
    uint32_t networkTypeInUse; // 1 DS, 2 OFDM 5 GHz, 3 OFDM 2.4 GHz
    NdisConfiguration configuration;
    uint32_t infrastructureMode; // 0 IBSS, 1 infrastructure, 2 automatic
    uint8_t supportedRates[8];
};
static_assert(sizeof(NdisWlanBssid) == 104);
static_assert(offsetof(NdisWlanBssid, rssi) == 52 && offsetof(NdisWlanBssid, configuration) == 60);

struct BssidList {
    uint32_t count;
    NdisWlanBssid records[kMaxBss];
};

struct EdcaRecord {
    uint8_t aciAifsn;
    uint8_t ecw;
    uint16_t txopLimit;
};

// Encryption status values (NDIS_802_11_WEP_STATUS).
enum : uint32_t { kStatusWep = 0, kStatusDisabled = 1, kStatusTkip = 4, kStatusAes = 6, kStatusUnknown = 255 };
// Authentication modes (NDIS_802_11_AUTHENTICATION_MODE).
enum : uint32_t { kAuthOpen = 0, kAuthShared = 1, kAuthWpa = 3, kAuthWpaPsk = 4, kAuthWpa2 = 6, kAuthWpa2Psk = 7 };

struct BssEntry {
    uint8_t bssid[6];
    uint8_t ssid[32];
    uint16_t beaconInterval;
    uint64_t timestamp;
    uint8_t dsChannel;
    uint8_t cfCount, cfPeriod;
    uint16_t cfMaxDurationOrAtim;
    uint16_t capability;
    uint8_t erp;
    uint8_t rates[32];
    uint8_t rateCount;
    uint8_t dtimPeriod, dtimCount, timFlag;
    uint8_t ssidLength;
    uint32_t qosFlags; // bit 0 EDCA/QoS Capability, bit 1 WMM, bit 2 WMM subtype 5
    uint8_t qosInfo;
    EdcaRecord edca[4];
    uint8_t qbssLoad[5];
    uint32_t tkipStatus, ccmpStatus, groupStatus;
    uint32_t keyManagement;
    uint8_t htKind; // 0 none, 1 standard, 0x80 / 0x81 pre-standard
    uint16_t htCapInfo;
    uint8_t ampduParams;
    uint8_t htOpPrimary, htOpSubset1;
    uint16_t htOpSubset2, htOpSubset3;
    uint8_t mcsSet[16];
    uint8_t basicMcsSet[16];
    uint8_t fortyAllowed;
    uint8_t vendorFlag, vendorByte;
};

struct BssSlot {
    NdisWlanBssid* record;
    BssEntry* entry;
    uint16_t blobLength;
    uint8_t blob[kBlobSize];
    uint16_t wpaLength;
    uint8_t wpa[kSecurityElementMax];
    uint64_t tsf;
    uint64_t probeRespTsf;
    uint16_t rsnLength;
    uint8_t rsn[kSecurityElementMax];
    uint8_t keyInstalled;
    uint8_t bandCode;
    // The network's keys by key index (entry 0 pairwise); CCMP reads the
    // current network's copy.
    KeyEntry keys[kKeyEntries];
    // CCX data: element 133 (id and length included; first byte 133 when
    // present), flags (0x80 seen, plus its mode bits 0x18), the power limit
    // of element 150, the WPA element offering CCKM only.
    uint8_t ccxElement[32];
    uint8_t ccxFlags;
    uint8_t ccxPower, ccxPowerPresent;
    uint8_t cckm;
};

// One PMKID of the table that OID_802_11_PMKID sets (NDIS_802_11_PMKID's
// BSSIDInfo: 22 bytes).
struct PmkidEntry {
    uint8_t bssid[6];
    uint8_t pmkid[16];
};
static_assert(sizeof(PmkidEntry) == 22);
constexpr size_t kPmkidEntries = 16;

struct VendorSlot {
    uint8_t present;
    uint8_t bytes[32];
};

} // namespace sta
