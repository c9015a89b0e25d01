// Object identifiers the driver answers, the table of who handles each
// direction, the general answers of the miniport itself and the WMI GUIDs
// that NDIS maps onto private OIDs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kndis.h"

// clang-format off
constexpr NDIS_OID OID_GEN_SUPPORTED_LIST             = 0x00010101;
// The general OIDs have a high byte of 00 and run without a gap from 0x00010101 to 0x00010118.
// Adding a constant here does not make the driver answer it; it also needs a row in kOidTable, at
// its place in the numeric order.
constexpr NDIS_OID OID_GEN_HARDWARE_STATUS            = 0x00010102;
constexpr NDIS_OID OID_GEN_MEDIA_SUPPORTED            = 0x00010103;
constexpr NDIS_OID OID_GEN_MEDIA_IN_USE               = 0x00010104;
constexpr NDIS_OID OID_GEN_MAXIMUM_LOOKAHEAD          = 0x00010105;
constexpr NDIS_OID OID_GEN_MAXIMUM_FRAME_SIZE         = 0x00010106;
constexpr NDIS_OID OID_GEN_LINK_SPEED                 = 0x00010107;
constexpr NDIS_OID OID_GEN_TRANSMIT_BUFFER_SPACE      = 0x00010108;
constexpr NDIS_OID OID_GEN_RECEIVE_BUFFER_SPACE       = 0x00010109;
constexpr NDIS_OID OID_GEN_TRANSMIT_BLOCK_SIZE        = 0x0001010A;
constexpr NDIS_OID OID_GEN_RECEIVE_BLOCK_SIZE         = 0x0001010B;
constexpr NDIS_OID OID_GEN_VENDOR_ID                  = 0x0001010C;
constexpr NDIS_OID OID_GEN_VENDOR_DESCRIPTION         = 0x0001010D;
constexpr NDIS_OID OID_GEN_CURRENT_PACKET_FILTER      = 0x0001010E;
constexpr NDIS_OID OID_GEN_CURRENT_LOOKAHEAD          = 0x0001010F;
constexpr NDIS_OID OID_GEN_DRIVER_VERSION             = 0x00010110;
constexpr NDIS_OID OID_GEN_MAXIMUM_TOTAL_SIZE         = 0x00010111;
constexpr NDIS_OID OID_GEN_PROTOCOL_OPTIONS           = 0x00010112;
constexpr NDIS_OID OID_GEN_MAC_OPTIONS                = 0x00010113;
constexpr NDIS_OID OID_GEN_MEDIA_CONNECT_STATUS       = 0x00010114;
constexpr NDIS_OID OID_GEN_MAXIMUM_SEND_PACKETS       = 0x00010115;
constexpr NDIS_OID OID_GEN_VENDOR_DRIVER_VERSION      = 0x00010116;
constexpr NDIS_OID OID_GEN_SUPPORTED_GUIDS            = 0x00010117;
constexpr NDIS_OID OID_GEN_NETWORK_LAYER_ADDRESSES    = 0x00010118;
// The numbering jumps here from 0x00010118 to 0x00010202. Values in such gaps have no row, so
// OidFind answers null for them.
constexpr NDIS_OID OID_GEN_PHYSICAL_MEDIUM            = 0x00010202;
constexpr NDIS_OID OID_GEN_MACHINE_NAME               = 0x0001021A;
constexpr NDIS_OID OID_GEN_VLAN_ID                    = 0x0001021C;
// The 0x0002 group holds counters. kOidTable gives them a query route to the station and
// access-point layers and no set route.
constexpr NDIS_OID OID_GEN_XMIT_OK                    = 0x00020101;
constexpr NDIS_OID OID_GEN_RCV_OK                     = 0x00020102;
constexpr NDIS_OID OID_GEN_XMIT_ERROR                 = 0x00020103;
constexpr NDIS_OID OID_GEN_RCV_ERROR                  = 0x00020104;
constexpr NDIS_OID OID_GEN_RCV_NO_BUFFER              = 0x00020105;
constexpr NDIS_OID OID_GEN_DIRECTED_FRAMES_RCV        = 0x00020208;
// High byte 01 marks the Ethernet OIDs. Among them only OID_802_3_MULTICAST_LIST can be set; the
// others have a set mask of 0.
constexpr NDIS_OID OID_802_3_PERMANENT_ADDRESS        = 0x01010101;
constexpr NDIS_OID OID_802_3_CURRENT_ADDRESS          = 0x01010102;
constexpr NDIS_OID OID_802_3_MULTICAST_LIST           = 0x01010103;
constexpr NDIS_OID OID_802_3_MAXIMUM_LIST_SIZE        = 0x01010104;
constexpr NDIS_OID OID_802_3_MAC_OPTIONS              = 0x01010105;
constexpr NDIS_OID OID_802_3_RCV_ERROR_ALIGNMENT      = 0x01020101;
constexpr NDIS_OID OID_802_3_XMIT_ONE_COLLISION       = 0x01020102;
constexpr NDIS_OID OID_802_3_XMIT_MORE_COLLISIONS     = 0x01020103;
// High byte 0D marks the 802.11 OIDs. The bulk of them go to the station or access-point layer,
// while radio matters such as antenna selection and power mode go to the device level.
constexpr NDIS_OID OID_802_11_BSSID                   = 0x0D010101;
constexpr NDIS_OID OID_802_11_SSID                    = 0x0D010102;
constexpr NDIS_OID OID_802_11_INFRASTRUCTURE_MODE     = 0x0D010108;
// Adding and removing WEP keys, like OID_802_11_ADD_KEY and OID_802_11_REMOVE_KEY below, is
// set-only and station-only in kOidTable: a key can be handed in but not read back through these
// OIDs.
constexpr NDIS_OID OID_802_11_ADD_WEP                 = 0x0D010113;
constexpr NDIS_OID OID_802_11_REMOVE_WEP              = 0x0D010114;
constexpr NDIS_OID OID_802_11_DISASSOCIATE            = 0x0D010115;
constexpr NDIS_OID OID_802_11_AUTHENTICATION_MODE     = 0x0D010118;
constexpr NDIS_OID OID_802_11_PRIVACY_FILTER          = 0x0D010119;
constexpr NDIS_OID OID_802_11_BSSID_LIST_SCAN         = 0x0D01011A;
// The Windows headers also know this number as OID_802_11_WEP_STATUS, so search for both names
// when tracing a request.
constexpr NDIS_OID OID_802_11_ENCRYPTION_STATUS       = 0x0D01011B;
constexpr NDIS_OID OID_802_11_RELOAD_DEFAULTS         = 0x0D01011C;
constexpr NDIS_OID OID_802_11_ADD_KEY                 = 0x0D01011D;
constexpr NDIS_OID OID_802_11_REMOVE_KEY              = 0x0D01011E;
constexpr NDIS_OID OID_802_11_ASSOCIATION_INFORMATION = 0x0D01011F;
// The one 802.11 OID that the miniport answers itself; it has a set route and no query route.
constexpr NDIS_OID OID_802_11_TEST                    = 0x0D010120;
constexpr NDIS_OID OID_802_11_MEDIA_STREAM_MODE       = 0x0D010121;
constexpr NDIS_OID OID_802_11_CAPABILITY              = 0x0D010122;
constexpr NDIS_OID OID_802_11_PMKID                   = 0x0D010123;
constexpr NDIS_OID OID_802_11_NETWORK_TYPES_SUPPORTED = 0x0D010203;
constexpr NDIS_OID OID_802_11_NETWORK_TYPE_IN_USE     = 0x0D010204;
constexpr NDIS_OID OID_802_11_TX_POWER_LEVEL          = 0x0D010205;
constexpr NDIS_OID OID_802_11_RSSI                    = 0x0D010206;
constexpr NDIS_OID OID_802_11_RSSI_TRIGGER            = 0x0D010207;
constexpr NDIS_OID OID_802_11_FRAGMENTATION_THRESHOLD = 0x0D010209;
constexpr NDIS_OID OID_802_11_RTS_THRESHOLD           = 0x0D01020A;
constexpr NDIS_OID OID_802_11_NUMBER_OF_ANTENNAS      = 0x0D01020B;
constexpr NDIS_OID OID_802_11_RX_ANTENNA_SELECTED     = 0x0D01020C;
constexpr NDIS_OID OID_802_11_TX_ANTENNA_SELECTED     = 0x0D01020D;
constexpr NDIS_OID OID_802_11_SUPPORTED_RATES         = 0x0D01020E;
constexpr NDIS_OID OID_802_11_DESIRED_RATES           = 0x0D010210;
constexpr NDIS_OID OID_802_11_CONFIGURATION           = 0x0D010211;
constexpr NDIS_OID OID_802_11_POWER_MODE              = 0x0D010216;
constexpr NDIS_OID OID_802_11_BSSID_LIST              = 0x0D010217;
// The 0x0D02 prefix places it after every 0x0D01 constant, so its row follows
// OID_802_11_BSSID_LIST and is the last one before the private OIDs.
constexpr NDIS_OID OID_802_11_STATISTICS              = 0x0D020212;
// Private OIDs start here, with high byte FF. They sort last only as unsigned numbers: compared as
// signed values they would be negative, come before 0x00010101 and break the search in OidFind.
constexpr NDIS_OID OID_PRIV_RESERVED_201              = 0xFF010201;
constexpr NDIS_OID OID_PRIV_DEVICE_DESCRIPTION        = 0xFF010203;
constexpr NDIS_OID OID_PRIV_RESERVED_204              = 0xFF010204;
constexpr NDIS_OID OID_PRIV_REGION_CODE               = 0xFF010205;
constexpr NDIS_OID OID_PRIV_PREAMBLE                  = 0xFF010206;
constexpr NDIS_OID OID_PRIV_SCAN_BSSID                = 0xFF010207;
constexpr NDIS_OID OID_PRIV_SCAN_SSID                 = 0xFF010208;
constexpr NDIS_OID OID_PRIV_CHANNEL                   = 0xFF010209;
constexpr NDIS_OID OID_PRIV_WIRELESS_MODE             = 0xFF01020A;
constexpr NDIS_OID OID_PRIV_HW_VERSION                = 0xFF01020B;
constexpr NDIS_OID OID_PRIV_REG8_ACCESS_A             = 0xFF01020C;
constexpr NDIS_OID OID_PRIV_REG32_ACCESS              = 0xFF01020D;
constexpr NDIS_OID OID_PRIV_REG8_ACCESS_B             = 0xFF01020E;
constexpr NDIS_OID OID_PRIV_SSID                      = 0xFF01020F;
constexpr NDIS_OID OID_PRIV_RADIO_OFF                 = 0xFF010210;
constexpr NDIS_OID OID_PRIV_RADIO_ON                  = 0xFF010211;
constexpr NDIS_OID OID_PRIV_CHANNEL_RANGE             = 0xFF010212;
constexpr NDIS_OID OID_PRIV_SIGNAL_THRESHOLD          = 0xFF010213;
constexpr NDIS_OID OID_PRIV_TX_FAIL_THRESHOLD         = 0xFF010214;
constexpr NDIS_OID OID_PRIV_VENDOR_MODE               = 0xFF010215;
constexpr NDIS_OID OID_PRIV_BEACON_COUNTERS           = 0xFF010216;
constexpr NDIS_OID OID_PRIV_RX_SNR_HISTOGRAM          = 0xFF010217;
constexpr NDIS_OID OID_PRIV_STATISTICS_RESET          = 0xFF010218;
constexpr NDIS_OID OID_PRIV_VENDOR_HSK_PARAMS         = 0xFF010219;
constexpr NDIS_OID OID_PRIV_VENDOR_HSK_START          = 0xFF01021A;
constexpr NDIS_OID OID_PRIV_VENDOR_HSK_RESULT         = 0xFF01021B;
constexpr NDIS_OID OID_PRIV_SEND_RAW_FRAME            = 0xFF01021C;
constexpr NDIS_OID OID_PRIV_SCAN_LIST                 = 0xFF01021D;
constexpr NDIS_OID OID_PRIV_ADHOC_WIRELESS_MODE       = 0xFF01021E;
constexpr NDIS_OID OID_PRIV_TX_POWER                  = 0xFF01021F;
constexpr NDIS_OID OID_PRIV_USER_EVENTS               = 0xFF010220;
// Set-only, and answered by the miniport itself rather than passed to a layer; no other private
// OID carries kOidMp in kOidTable.
constexpr NDIS_OID OID_PRIV_CONNECTION_OWNER          = 0xFF010221;
constexpr NDIS_OID OID_PRIV_EXT_MODE                  = 0xFF010222;
constexpr NDIS_OID OID_PRIV_REGION_CODE_CTRL          = 0xFF010223;
constexpr NDIS_OID OID_PRIV_AP_SET_CHANNEL            = 0xFF010224;
constexpr NDIS_OID OID_PRIV_WMM_ENABLE                = 0xFF010225;
// 0xFF010226 to 0xFF010229 are not defined, so this does not follow directly on
// OID_PRIV_WMM_ENABLE.
constexpr NDIS_OID OID_PRIV_INTL_ROAMING              = 0xFF01022A;
constexpr NDIS_OID OID_PRIV_HOSTCMD_1203              = 0xFF01022C;
// Many OIDs of the 0xFF11 range belong to the access-point layer, but the prefix does not decide
// the route. OID_PRIV_HOSTCMD_122 goes to the device level and OID_PRIV_HOSTCMD_2000 to the
// station layer, so read the masks in kOidTable.
constexpr NDIS_OID OID_PRIV_AP_STATION_LIST           = 0xFF110121;
constexpr NDIS_OID OID_PRIV_AP_FILTER_MODE            = 0xFF110122;
constexpr NDIS_OID OID_PRIV_AP_FILTER_LIST            = 0xFF110123;
constexpr NDIS_OID OID_PRIV_AP_MODE                   = 0xFF110124;
constexpr NDIS_OID OID_PRIV_AP_BROADCAST_SSID         = 0xFF110125;
constexpr NDIS_OID OID_PRIV_AP_WDS_LIST               = 0xFF110126;
constexpr NDIS_OID OID_PRIV_AP_RESTART                = 0xFF110200;
constexpr NDIS_OID OID_PRIV_AP_G_PROTECTION           = 0xFF110300;
constexpr NDIS_OID OID_PRIV_AP_FIXED_RATE             = 0xFF110400;
constexpr NDIS_OID OID_PRIV_AP_BURST_MODE             = 0xFF110410;
constexpr NDIS_OID OID_PRIV_AP_EVENT_LOG              = 0xFF110420;
constexpr NDIS_OID OID_PRIV_HOSTCMD_122               = 0xFF110421;
constexpr NDIS_OID OID_PRIV_AP_SECURITY_CONFIG        = 0xFF110440;
constexpr NDIS_OID OID_PRIV_HOSTCMD_2000              = 0xFF110452;
constexpr NDIS_OID OID_PRIV_CHANNEL_WIDTH             = 0xFF110453;
constexpr NDIS_OID OID_PRIV_MIMO_CONFIG               = 0xFF110454;
constexpr NDIS_OID OID_PRIV_GUARD_INTERVAL            = 0xFF110455;
constexpr NDIS_OID OID_PRIV_EXT_CHANNEL_OFFSET        = 0xFF110456;
constexpr NDIS_OID OID_PRIV_DEVICE_CAPS_457           = 0xFF110457;
constexpr NDIS_OID OID_PRIV_HT_ENABLE                 = 0xFF110458;
constexpr NDIS_OID OID_PRIV_MAX_TX_RATE               = 0xFF110459;
// The digits look decimal but the values are hexadecimal: after 0x...459 comes 0x...45A, so six
// unused numbers lie between the two rate OIDs.
constexpr NDIS_OID OID_PRIV_MAX_RX_RATE               = 0xFF110460;
constexpr NDIS_OID OID_PRIV_WPS_IE                    = 0xFF110463;
constexpr NDIS_OID OID_PRIV_WPS_ACTIVE                = 0xFF110464;
constexpr NDIS_OID OID_PRIV_LINK_MODE                 = 0xFF110480;
constexpr NDIS_OID OID_PRIV_TX_POWER_TABLE_20_ALT     = 0xFF110490;
constexpr NDIS_OID OID_PRIV_RATE_ADAPT_MODE           = 0xFF110491;
constexpr NDIS_OID OID_PRIV_TX_POWER_TABLE_20         = 0xFF110492;
constexpr NDIS_OID OID_PRIV_TX_POWER_TABLE_40         = 0xFF110493;
constexpr NDIS_OID OID_PRIV_DEVICE_PARAM_500          = 0xFF110500;
constexpr NDIS_OID OID_PRIV_AP_GROUP_KEY_INTERVAL     = 0xFF110F00;
// The 0xFFCCA0xx OIDs are the ones reached through WMI. Each appears twice in oid.cpp, in
// kOidTable for its station route and in kMpWmiGuids for its GUID, and the two must be kept in
// step.
constexpr NDIS_OID OID_PRIV_WMI_A000                  = 0xFFCCA000;
constexpr NDIS_OID OID_PRIV_WMI_A001                  = 0xFFCCA001;
constexpr NDIS_OID OID_PRIV_WMI_A002                  = 0xFFCCA002;
constexpr NDIS_OID OID_PRIV_WMI_A003                  = 0xFFCCA003;
constexpr NDIS_OID OID_PRIV_WMI_A004                  = 0xFFCCA004;
// A005 is skipped on purpose in this run: that number is the status defined below and has no row
// in kOidTable.
constexpr NDIS_OID OID_PRIV_WMI_A006                  = 0xFFCCA006;
constexpr NDIS_OID OID_PRIV_WMI_A007                  = 0xFFCCA007;
constexpr NDIS_OID OID_PRIV_HOSTCMD_130               = 0xFFFFFF03;
constexpr NDIS_OID OID_PRIV_TX_POWER_BYTES            = 0xFFFFFF06;
// clang-format on

// Not an OID: the media-specific status that the WMI table maps a GUID to
// (raised before a fast-roaming hand-off).
constexpr NDIS_STATUS OID_PRIV_WMI_A005 = static_cast<NDIS_STATUS>(0xFFCCA005);

// Who answers a direction of an OID (bits; 0: nobody, the device level
// refuses it).
constexpr uint8_t kOidMp = 1;  // the miniport's general answers
// The four values are separate bits, so a mask can name several layers. kOidSta|kOidDev is 4 + 2 =
// 6, and the query mask of OID_GEN_SUPPORTED_LIST has all four, 15.
constexpr uint8_t kOidDev = 2; // the device level
constexpr uint8_t kOidSta = 4; // the station layer
// The next free bit is 16; the uint8_t masks in OidInfo leave room for four more layers.
constexpr uint8_t kOidAp = 8;  // the access-point layer

// One row of the routing table. Both directions are kept apart because they often differ:
// OID_GEN_CURRENT_LOOKAHEAD is queried at the device level (2) but set through the station and
// access-point layers (4 + 8 = 12).
struct OidInfo {
    // The search key. It has to be unique and larger than that of the row before it.
    NDIS_OID oid;
    const char* name;
    // Mask of kOid bits for a query. The miniport bit is set here for exactly the four OIDs listed
    // in kMpOwnOids, so a change to one should be matched in the other.
    uint8_t query;
    // Mask of kOid bits for a set; 0 for read-only OIDs such as the statistics.
    uint8_t set;
};

// Every OID the driver answers, in ascending order.
extern const OidInfo kOidTable[];
// Calculated in oid.cpp, next to the rows. Here the array has no known bound, so sizeof cannot be
// applied to it and users of the table need this count.
extern const size_t kOidTableCount;
const OidInfo* OidFind(NDIS_OID oid);
const char* OidName(NDIS_OID oid); // "?" for an OID outside the table

// The OIDs the miniport adds to the supported list, in the order it writes
// them.
constexpr NDIS_OID kMpOwnOids[4] = {OID_GEN_SUPPORTED_LIST, OID_GEN_DRIVER_VERSION, OID_GEN_MAXIMUM_SEND_PACKETS,
                                    OID_GEN_SUPPORTED_GUIDS};

// Sorts a list of OIDs as unsigned 32-bit values and drops repeats; the
// entries may sit at any alignment. Answers the remaining count.
size_t OidSortUnique(uint8_t* list, size_t count);

// --- WMI ---
struct WmiGuid {
    // Host-order integer, as are data2 and data3. Together with the eight bytes of data4 they fill
    // 16 bytes without padding, which MpFindWmiGuid relies on when it compares memory.
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};
// Tells how to read oidOrStatus. Each row of kMpWmiGuids carries either this bit or
// NDIS_GUID_TO_STATUS, not both.
constexpr uint32_t NDIS_GUID_TO_OID = 0x01;
constexpr uint32_t NDIS_GUID_TO_STATUS = 0x02;
constexpr uint32_t NDIS_GUID_ARRAY = 0x08;
constexpr uint32_t NDIS_GUID_ANSI_STRING = 0x04;
constexpr uint32_t NDIS_GUID_ALLOW_READ = 0x20;
constexpr uint32_t NDIS_GUID_ALLOW_WRITE = 0x40;

// One row of OID_GEN_SUPPORTED_GUIDS as it goes out: 28 bytes.
struct MpWmiGuid {
    WmiGuid guid;
    // A private OID or a status code, depending on flags. It is unsigned so that both kinds fit,
    // with the status stored by its bit pattern.
    uint32_t oidOrStatus;
    uint32_t size; // 0xFFFFFFFF: variable
    uint32_t flags;
};
// 16 bytes of GUID plus three 4-byte fields. The size of the caller's buffer is computed from
// sizeof, while MpWriteWmiGuids writes 28 bytes a row by hand; this check keeps the two equal.
static_assert(sizeof(MpWmiGuid) == 28, "an NDIS GUID record is 28 bytes");

// Must change together with the rows. An extra row does not compile, but a missing one would leave
// a zero-filled record that is still searched and sent out.
constexpr size_t kMpWmiGuidCount = 8;
extern const MpWmiGuid kMpWmiGuids[kMpWmiGuidCount];
// The row of a GUID, or null.
const MpWmiGuid* MpFindWmiGuid(const WmiGuid& guid);
// Writes the 224-byte answer of OID_GEN_SUPPORTED_GUIDS.
void MpWriteWmiGuids(uint8_t out[kMpWmiGuidCount * sizeof(MpWmiGuid)]);

// Driver version answered to OID_GEN_DRIVER_VERSION: NDIS 5.1.
constexpr uint16_t kMpDriverVersion = 0x0501;
// A limit of one means NDIS is told to hand over a single packet for each send call.
constexpr uint32_t kMpMaximumSendPackets = 1;
