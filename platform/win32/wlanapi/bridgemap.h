// What the simulated Native Wifi's bridge backend turns into driver requests
// and back: the driver's BSSID list into BSS entries, a profile's settings
// into the connection OIDs, the driver's answers into connection
// attributes. Standard library only, so that it is tested on its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zvsim::bridgemap {

// NDIS values the mapping speaks (the standard 802.11 OIDs).
constexpr uint32_t kOidBssid = 0x0D010101;
constexpr uint32_t kOidSsid = 0x0D010102;
constexpr uint32_t kOidInfrastructureMode = 0x0D010108;
constexpr uint32_t kOidAddWep = 0x0D010113;
constexpr uint32_t kOidDisassociate = 0x0D010115;
constexpr uint32_t kOidAuthenticationMode = 0x0D010118;
constexpr uint32_t kOidBssidListScan = 0x0D01011A;
constexpr uint32_t kOidEncryptionStatus = 0x0D01011B;
constexpr uint32_t kOidRssi = 0x0D010206;
constexpr uint32_t kOidConfiguration = 0x0D010211;
constexpr uint32_t kOidBssidList = 0x0D010217;
constexpr uint32_t kOidMediaConnectStatus = 0x00010114;
constexpr uint32_t kOidXmitOk = 0x00020101;
constexpr uint32_t kOidRcvOk = 0x00020102;

constexpr uint32_t kNdisSuccess = 0x00000000;
constexpr uint32_t kNdisPending = 0x00000103;
constexpr uint32_t kNdisNotAccepted = 0x00010003;
constexpr uint32_t kNdisAdapterNotReady = 0xC0010011;
constexpr uint32_t kNdisBufferTooShort = 0xC0010016;
constexpr uint32_t kNdisInvalidLength = 0xC0010014;
constexpr uint32_t kNdisInvalidData = 0xC0010015;
constexpr uint32_t kNdisNotSupported = 0xC00000BB;

// One network of the driver's BSSID list, as Native Wifi lists it.
struct BssEntry {
    std::string ssid;  // raw bytes, at most 32
    std::array<uint8_t, 6> bssid{};
    uint32_t bssType = 1;  // DOT11_BSS_TYPE: 1 infrastructure, 2 independent
    int32_t rssi = 0;
    uint16_t capability = 0;
    uint32_t frequencyKHz = 0;
    std::vector<uint8_t> ies;  // the information elements, without the fixed fields
};

// Reads an OID_802_11_BSSID_LIST answer (a count, then NDIS_WLAN_BSSID_EX
// records). A record whose stated sizes do not fit what is left ends the
// list there: what came before it stands, nothing past the answer is read.
std::vector<BssEntry> ParseBssidList(const uint8_t* data, size_t size);

// What a profile asks of the connection, read from its XML.
struct ProfileSettings {
    std::string ssid;         // raw bytes
    bool independent = false;  // connectionType IBSS
    std::string authentication = "open";  // open, shared, WPA, WPAPSK, WPA2, WPA2PSK
    std::string encryption = "none";      // none, WEP, TKIP, AES
    bool oneX = false;
    std::string keyType;  // networkKey or passPhrase; empty without a shared key
    bool keyProtected = false;
    std::string key;
    uint32_t keyIndex = 0;
};

// The driver requests that make the connection, in the order they are made.
struct ConnectPlan {
    uint32_t error = 0;  // Win32 error; 0 when the profile can be applied
    uint32_t infrastructureMode = 1;
    uint32_t authenticationMode = 0;
    uint32_t encryptionStatus = 1;
    std::vector<uint8_t> wep;   // an NDIS_802_11_WEP record; empty when none
    std::string passphrase;     // for the supplicant behind the driver; empty when none
    std::vector<uint8_t> ssid;  // the NDIS_802_11_SSID record (36 bytes)
};

ConnectPlan PlanConnect(const ProfileSettings& profile);

// The driver's NDIS authentication mode and encryption status as Native
// Wifi's DOT11_AUTH_ALGORITHM and DOT11_CIPHER_ALGORITHM.
uint32_t AuthAlgorithm(uint32_t ndisAuthenticationMode);
uint32_t CipherAlgorithm(uint32_t ndisEncryptionStatus);

// The security a network announces, as Native Wifi's default
// authentication and cipher of an available network: from its RSN element,
// else its WPA element (the first pairwise suite and the first key
// management suite), else from the privacy bit (WEP or none). Elements too
// short for what they claim are passed over.
struct Security {
    bool enabled = false;
    uint32_t authAlgorithm = 1;    // DOT11_AUTH_ALGORITHM
    uint32_t cipherAlgorithm = 0;  // DOT11_CIPHER_ALGORITHM
};
Security SecurityOf(const uint8_t* ies, size_t size, bool privacy);

// The channel of a centre frequency (kHz); 0 when it is none.
uint32_t ChannelOf(uint32_t frequencyKHz);

}  // namespace zvsim::bridgemap
