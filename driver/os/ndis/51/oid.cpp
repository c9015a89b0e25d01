/*
 * Routes OID requests and publishes the driver's WMI GUIDs, working from two constant tables.
 * kOidTable pairs each OID with one mask of responsible layers for queries and one for sets;
 * OidFind binary-searches it, so its rows must stay in ascending unsigned order, and OidName
 * builds on that lookup. OidSortUnique normalises a raw OID list in the caller's buffer.
 * kMpWmiGuids ties GUIDs to private OIDs or to a status; MpFindWmiGuid scans it, and
 * MpWriteWmiGuids serialises it in row order. The tables are read-only, so lookups need no lock
 * and the row pointers they return stay valid while the driver is loaded.
 */
#include "oid.h"

#include <algorithm>
#include <cstring>
#include <vector>

// clang-format off
const OidInfo kOidTable[] = {
    {OID_GEN_SUPPORTED_LIST, "OID_GEN_SUPPORTED_LIST", kOidMp|kOidSta|kOidAp|kOidDev, 0},
    {OID_GEN_HARDWARE_STATUS, "OID_GEN_HARDWARE_STATUS", kOidDev, 0},
    {OID_GEN_MEDIA_SUPPORTED, "OID_GEN_MEDIA_SUPPORTED", kOidSta|kOidAp, 0},
    {OID_GEN_MEDIA_IN_USE, "OID_GEN_MEDIA_IN_USE", kOidSta|kOidAp, 0},
    {OID_GEN_MAXIMUM_LOOKAHEAD, "OID_GEN_MAXIMUM_LOOKAHEAD", kOidDev, 0},
    {OID_GEN_MAXIMUM_FRAME_SIZE, "OID_GEN_MAXIMUM_FRAME_SIZE", kOidDev, 0},
    {OID_GEN_LINK_SPEED, "OID_GEN_LINK_SPEED", kOidAp|kOidDev, 0},
    {OID_GEN_TRANSMIT_BUFFER_SPACE, "OID_GEN_TRANSMIT_BUFFER_SPACE", kOidDev, 0},
    {OID_GEN_RECEIVE_BUFFER_SPACE, "OID_GEN_RECEIVE_BUFFER_SPACE", kOidDev, 0},
    {OID_GEN_TRANSMIT_BLOCK_SIZE, "OID_GEN_TRANSMIT_BLOCK_SIZE", kOidDev, 0},
    {OID_GEN_RECEIVE_BLOCK_SIZE, "OID_GEN_RECEIVE_BLOCK_SIZE", kOidDev, 0},
    {OID_GEN_VENDOR_ID, "OID_GEN_VENDOR_ID", kOidSta|kOidAp, 0},
    {OID_GEN_VENDOR_DESCRIPTION, "OID_GEN_VENDOR_DESCRIPTION", kOidDev, 0},
    {OID_GEN_CURRENT_PACKET_FILTER, "OID_GEN_CURRENT_PACKET_FILTER", kOidDev, kOidDev},
    {OID_GEN_CURRENT_LOOKAHEAD, "OID_GEN_CURRENT_LOOKAHEAD", kOidDev, kOidSta|kOidAp},
    {OID_GEN_DRIVER_VERSION, "OID_GEN_DRIVER_VERSION", kOidMp, 0},
    {OID_GEN_MAXIMUM_TOTAL_SIZE, "OID_GEN_MAXIMUM_TOTAL_SIZE", kOidSta|kOidDev, 0},
    {OID_GEN_PROTOCOL_OPTIONS, "OID_GEN_PROTOCOL_OPTIONS", 0, kOidSta|kOidAp},
    {OID_GEN_MAC_OPTIONS, "OID_GEN_MAC_OPTIONS", kOidSta|kOidAp, 0},
    {OID_GEN_MEDIA_CONNECT_STATUS, "OID_GEN_MEDIA_CONNECT_STATUS", kOidSta|kOidAp, 0},
    {OID_GEN_MAXIMUM_SEND_PACKETS, "OID_GEN_MAXIMUM_SEND_PACKETS", kOidMp, 0},
    {OID_GEN_VENDOR_DRIVER_VERSION, "OID_GEN_VENDOR_DRIVER_VERSION", kOidDev, 0},
    {OID_GEN_SUPPORTED_GUIDS, "OID_GEN_SUPPORTED_GUIDS", kOidMp, 0},
    {OID_GEN_NETWORK_LAYER_ADDRESSES, "OID_GEN_NETWORK_LAYER_ADDRESSES", 0, kOidSta|kOidAp},
    {OID_GEN_PHYSICAL_MEDIUM, "OID_GEN_PHYSICAL_MEDIUM", kOidSta|kOidAp, 0},
    {OID_GEN_MACHINE_NAME, "OID_GEN_MACHINE_NAME", 0, kOidSta},
    {OID_GEN_VLAN_ID, "OID_GEN_VLAN_ID", kOidSta, kOidSta},
    {OID_GEN_XMIT_OK, "OID_GEN_XMIT_OK", kOidSta|kOidAp, 0},
    {OID_GEN_RCV_OK, "OID_GEN_RCV_OK", kOidSta|kOidAp, 0},
    {OID_GEN_XMIT_ERROR, "OID_GEN_XMIT_ERROR", kOidSta|kOidAp, 0},
    {OID_GEN_RCV_ERROR, "OID_GEN_RCV_ERROR", kOidSta|kOidAp, 0},
    {OID_GEN_RCV_NO_BUFFER, "OID_GEN_RCV_NO_BUFFER", kOidSta|kOidAp, 0},
    {OID_GEN_DIRECTED_FRAMES_RCV, "OID_GEN_DIRECTED_FRAMES_RCV", kOidSta|kOidAp, 0},
    {OID_802_3_PERMANENT_ADDRESS, "OID_802_3_PERMANENT_ADDRESS", kOidDev, 0},
    {OID_802_3_CURRENT_ADDRESS, "OID_802_3_CURRENT_ADDRESS", kOidDev, 0},
    {OID_802_3_MULTICAST_LIST, "OID_802_3_MULTICAST_LIST", kOidDev, kOidDev},
    {OID_802_3_MAXIMUM_LIST_SIZE, "OID_802_3_MAXIMUM_LIST_SIZE", kOidDev, 0},
    {OID_802_3_MAC_OPTIONS, "OID_802_3_MAC_OPTIONS", kOidSta, 0},
    {OID_802_3_RCV_ERROR_ALIGNMENT, "OID_802_3_RCV_ERROR_ALIGNMENT", kOidSta|kOidAp, 0},
    {OID_802_3_XMIT_ONE_COLLISION, "OID_802_3_XMIT_ONE_COLLISION", kOidSta|kOidAp, 0},
    {OID_802_3_XMIT_MORE_COLLISIONS, "OID_802_3_XMIT_MORE_COLLISIONS", kOidSta|kOidAp, 0},
    {OID_802_11_BSSID, "OID_802_11_BSSID", kOidSta|kOidAp, kOidSta},
    {OID_802_11_SSID, "OID_802_11_SSID", kOidSta|kOidAp, kOidSta|kOidAp},
    {OID_802_11_INFRASTRUCTURE_MODE, "OID_802_11_INFRASTRUCTURE_MODE", kOidSta, kOidSta},
    {OID_802_11_ADD_WEP, "OID_802_11_ADD_WEP", 0, kOidSta},
    {OID_802_11_REMOVE_WEP, "OID_802_11_REMOVE_WEP", 0, kOidSta},
    {OID_802_11_DISASSOCIATE, "OID_802_11_DISASSOCIATE", 0, kOidSta},
    {OID_802_11_AUTHENTICATION_MODE, "OID_802_11_AUTHENTICATION_MODE", kOidSta, kOidSta},
    {OID_802_11_PRIVACY_FILTER, "OID_802_11_PRIVACY_FILTER", kOidSta, kOidSta},
    {OID_802_11_BSSID_LIST_SCAN, "OID_802_11_BSSID_LIST_SCAN", 0, kOidSta|kOidAp},
    {OID_802_11_ENCRYPTION_STATUS, "OID_802_11_ENCRYPTION_STATUS", kOidSta, kOidSta},
    {OID_802_11_RELOAD_DEFAULTS, "OID_802_11_RELOAD_DEFAULTS", 0, kOidSta},
    {OID_802_11_ADD_KEY, "OID_802_11_ADD_KEY", 0, kOidSta},
    {OID_802_11_REMOVE_KEY, "OID_802_11_REMOVE_KEY", 0, kOidSta},
    {OID_802_11_ASSOCIATION_INFORMATION, "OID_802_11_ASSOCIATION_INFORMATION", kOidSta, kOidSta},
    {OID_802_11_TEST, "OID_802_11_TEST", 0, kOidMp},
    {OID_802_11_MEDIA_STREAM_MODE, "OID_802_11_MEDIA_STREAM_MODE", kOidSta, kOidSta},
    {OID_802_11_CAPABILITY, "OID_802_11_CAPABILITY", kOidSta, kOidSta},
    {OID_802_11_PMKID, "OID_802_11_PMKID", kOidSta, kOidSta},
    {OID_802_11_NETWORK_TYPES_SUPPORTED, "OID_802_11_NETWORK_TYPES_SUPPORTED", kOidSta, 0},
    {OID_802_11_NETWORK_TYPE_IN_USE, "OID_802_11_NETWORK_TYPE_IN_USE", kOidSta, kOidSta},
    {OID_802_11_TX_POWER_LEVEL, "OID_802_11_TX_POWER_LEVEL", 0, kOidDev},
    {OID_802_11_RSSI, "OID_802_11_RSSI", kOidSta, 0},
    {OID_802_11_RSSI_TRIGGER, "OID_802_11_RSSI_TRIGGER", kOidDev, kOidDev},
    {OID_802_11_FRAGMENTATION_THRESHOLD, "OID_802_11_FRAGMENTATION_THRESHOLD", kOidSta|kOidAp, kOidSta|kOidAp},
    {OID_802_11_RTS_THRESHOLD, "OID_802_11_RTS_THRESHOLD", kOidSta|kOidAp, kOidDev},
    {OID_802_11_NUMBER_OF_ANTENNAS, "OID_802_11_NUMBER_OF_ANTENNAS", 0, kOidDev},
    {OID_802_11_RX_ANTENNA_SELECTED, "OID_802_11_RX_ANTENNA_SELECTED", kOidDev, kOidDev},
    {OID_802_11_TX_ANTENNA_SELECTED, "OID_802_11_TX_ANTENNA_SELECTED", kOidDev, kOidDev},
    {OID_802_11_SUPPORTED_RATES, "OID_802_11_SUPPORTED_RATES", kOidSta|kOidAp, kOidAp},
    {OID_802_11_DESIRED_RATES, "OID_802_11_DESIRED_RATES", kOidSta|kOidAp, kOidSta|kOidAp},
    {OID_802_11_CONFIGURATION, "OID_802_11_CONFIGURATION", kOidSta|kOidAp, kOidSta|kOidAp},
    {OID_802_11_POWER_MODE, "OID_802_11_POWER_MODE", kOidDev, kOidDev},
    {OID_802_11_BSSID_LIST, "OID_802_11_BSSID_LIST", kOidSta, 0},
    {OID_802_11_STATISTICS, "OID_802_11_STATISTICS", kOidSta|kOidAp, 0},
    {OID_PRIV_RESERVED_201, "OID_PRIV_RESERVED_201", kOidDev, 0},
    {OID_PRIV_DEVICE_DESCRIPTION, "OID_PRIV_DEVICE_DESCRIPTION", kOidDev, 0},
    {OID_PRIV_RESERVED_204, "OID_PRIV_RESERVED_204", kOidDev, kOidDev},
    {OID_PRIV_REGION_CODE, "OID_PRIV_REGION_CODE", kOidSta|kOidDev, 0},
    {OID_PRIV_PREAMBLE, "OID_PRIV_PREAMBLE", kOidDev, kOidDev},
    {OID_PRIV_SCAN_BSSID, "OID_PRIV_SCAN_BSSID", 0, kOidSta|kOidAp|kOidDev},
    {OID_PRIV_SCAN_SSID, "OID_PRIV_SCAN_SSID", 0, kOidSta|kOidAp|kOidDev},
    {OID_PRIV_CHANNEL, "OID_PRIV_CHANNEL", kOidAp|kOidDev, kOidAp|kOidDev},
    {OID_PRIV_WIRELESS_MODE, "OID_PRIV_WIRELESS_MODE", kOidSta|kOidAp, kOidSta},
    {OID_PRIV_HW_VERSION, "OID_PRIV_HW_VERSION", kOidDev, 0},
    {OID_PRIV_REG8_ACCESS_A, "OID_PRIV_REG8_ACCESS_A", kOidDev, kOidDev},
    {OID_PRIV_REG32_ACCESS, "OID_PRIV_REG32_ACCESS", kOidDev, kOidDev},
    {OID_PRIV_REG8_ACCESS_B, "OID_PRIV_REG8_ACCESS_B", kOidDev, kOidDev},
    {OID_PRIV_SSID, "OID_PRIV_SSID", 0, kOidSta|kOidAp},
    {OID_PRIV_RADIO_OFF, "OID_PRIV_RADIO_OFF", kOidDev, kOidDev},
    {OID_PRIV_RADIO_ON, "OID_PRIV_RADIO_ON", kOidDev, kOidDev},
    {OID_PRIV_CHANNEL_RANGE, "OID_PRIV_CHANNEL_RANGE", kOidDev, 0},
    {OID_PRIV_SIGNAL_THRESHOLD, "OID_PRIV_SIGNAL_THRESHOLD", kOidDev, kOidDev},
    {OID_PRIV_TX_FAIL_THRESHOLD, "OID_PRIV_TX_FAIL_THRESHOLD", kOidDev, kOidDev},
    {OID_PRIV_VENDOR_MODE, "OID_PRIV_VENDOR_MODE", kOidDev, kOidSta|kOidDev},
    {OID_PRIV_BEACON_COUNTERS, "OID_PRIV_BEACON_COUNTERS", kOidSta, 0},
    {OID_PRIV_RX_SNR_HISTOGRAM, "OID_PRIV_RX_SNR_HISTOGRAM", kOidDev, 0},
    {OID_PRIV_STATISTICS_RESET, "OID_PRIV_STATISTICS_RESET", 0, kOidSta},
    {OID_PRIV_VENDOR_HSK_PARAMS, "OID_PRIV_VENDOR_HSK_PARAMS", 0, kOidSta},
    {OID_PRIV_VENDOR_HSK_START, "OID_PRIV_VENDOR_HSK_START", 0, kOidSta},
    {OID_PRIV_VENDOR_HSK_RESULT, "OID_PRIV_VENDOR_HSK_RESULT", kOidSta, 0},
    {OID_PRIV_SEND_RAW_FRAME, "OID_PRIV_SEND_RAW_FRAME", 0, kOidDev},
    {OID_PRIV_SCAN_LIST, "OID_PRIV_SCAN_LIST", kOidSta, 0},
    {OID_PRIV_ADHOC_WIRELESS_MODE, "OID_PRIV_ADHOC_WIRELESS_MODE", kOidSta, kOidSta},
    {OID_PRIV_TX_POWER, "OID_PRIV_TX_POWER", kOidDev, kOidSta|kOidDev},
    {OID_PRIV_USER_EVENTS, "OID_PRIV_USER_EVENTS", kOidDev, 0},
    {OID_PRIV_CONNECTION_OWNER, "OID_PRIV_CONNECTION_OWNER", 0, kOidMp},
    {OID_PRIV_EXT_MODE, "OID_PRIV_EXT_MODE", kOidSta, kOidSta},
    {OID_PRIV_REGION_CODE_CTRL, "OID_PRIV_REGION_CODE_CTRL", kOidSta|kOidAp, kOidSta|kOidAp},
    {OID_PRIV_AP_SET_CHANNEL, "OID_PRIV_AP_SET_CHANNEL", 0, kOidAp},
    {OID_PRIV_WMM_ENABLE, "OID_PRIV_WMM_ENABLE", kOidSta|kOidAp, kOidSta},
    {OID_PRIV_INTL_ROAMING, "OID_PRIV_INTL_ROAMING", kOidSta, kOidSta},
    {OID_PRIV_HOSTCMD_1203, "OID_PRIV_HOSTCMD_1203", kOidDev, kOidDev},
    {OID_PRIV_AP_STATION_LIST, "OID_PRIV_AP_STATION_LIST", kOidAp, 0},
    {OID_PRIV_AP_FILTER_MODE, "OID_PRIV_AP_FILTER_MODE", kOidAp, kOidAp},
    {OID_PRIV_AP_FILTER_LIST, "OID_PRIV_AP_FILTER_LIST", kOidAp, kOidAp},
    {OID_PRIV_AP_MODE, "OID_PRIV_AP_MODE", kOidAp, kOidAp},
    {OID_PRIV_AP_BROADCAST_SSID, "OID_PRIV_AP_BROADCAST_SSID", kOidAp, kOidAp},
    {OID_PRIV_AP_WDS_LIST, "OID_PRIV_AP_WDS_LIST", kOidAp, kOidAp},
    {OID_PRIV_AP_RESTART, "OID_PRIV_AP_RESTART", 0, kOidAp},
    {OID_PRIV_AP_G_PROTECTION, "OID_PRIV_AP_G_PROTECTION", kOidAp, kOidAp},
    {OID_PRIV_AP_FIXED_RATE, "OID_PRIV_AP_FIXED_RATE", kOidAp, kOidAp},
    {OID_PRIV_AP_BURST_MODE, "OID_PRIV_AP_BURST_MODE", kOidAp, kOidAp},
    {OID_PRIV_AP_EVENT_LOG, "OID_PRIV_AP_EVENT_LOG", kOidAp, 0},
    {OID_PRIV_HOSTCMD_122, "OID_PRIV_HOSTCMD_122", kOidDev, kOidDev},
    {OID_PRIV_AP_SECURITY_CONFIG, "OID_PRIV_AP_SECURITY_CONFIG", kOidAp, kOidAp},
    {OID_PRIV_HOSTCMD_2000, "OID_PRIV_HOSTCMD_2000", 0, kOidSta},
    {OID_PRIV_CHANNEL_WIDTH, "OID_PRIV_CHANNEL_WIDTH", kOidSta, kOidSta},
    {OID_PRIV_MIMO_CONFIG, "OID_PRIV_MIMO_CONFIG", kOidSta, kOidSta},
    {OID_PRIV_GUARD_INTERVAL, "OID_PRIV_GUARD_INTERVAL", kOidSta, kOidSta},
    {OID_PRIV_EXT_CHANNEL_OFFSET, "OID_PRIV_EXT_CHANNEL_OFFSET", kOidSta, kOidSta},
    {OID_PRIV_DEVICE_CAPS_457, "OID_PRIV_DEVICE_CAPS_457", kOidDev, 0},
    {OID_PRIV_HT_ENABLE, "OID_PRIV_HT_ENABLE", 0, kOidSta},
    {OID_PRIV_MAX_TX_RATE, "OID_PRIV_MAX_TX_RATE", kOidDev, 0},
    {OID_PRIV_MAX_RX_RATE, "OID_PRIV_MAX_RX_RATE", kOidDev, 0},
    {OID_PRIV_WPS_IE, "OID_PRIV_WPS_IE", 0, kOidSta},
    {OID_PRIV_WPS_ACTIVE, "OID_PRIV_WPS_ACTIVE", 0, kOidSta},
    {OID_PRIV_LINK_MODE, "OID_PRIV_LINK_MODE", kOidSta, kOidSta},
    {OID_PRIV_TX_POWER_TABLE_20_ALT, "OID_PRIV_TX_POWER_TABLE_20_ALT", kOidDev, kOidDev},
    {OID_PRIV_RATE_ADAPT_MODE, "OID_PRIV_RATE_ADAPT_MODE", kOidSta, kOidSta},
    {OID_PRIV_TX_POWER_TABLE_20, "OID_PRIV_TX_POWER_TABLE_20", kOidDev, kOidDev},
    {OID_PRIV_TX_POWER_TABLE_40, "OID_PRIV_TX_POWER_TABLE_40", kOidDev, kOidDev},
    {OID_PRIV_DEVICE_PARAM_500, "OID_PRIV_DEVICE_PARAM_500", kOidDev, 0},
    {OID_PRIV_AP_GROUP_KEY_INTERVAL, "OID_PRIV_AP_GROUP_KEY_INTERVAL", kOidAp, kOidAp},
    {OID_PRIV_WMI_A000, "OID_PRIV_WMI_A000", kOidSta, 0},
    {OID_PRIV_WMI_A001, "OID_PRIV_WMI_A001", kOidSta, kOidSta},
    {OID_PRIV_WMI_A002, "OID_PRIV_WMI_A002", 0, kOidSta},
    {OID_PRIV_WMI_A003, "OID_PRIV_WMI_A003", 0, kOidSta},
    {OID_PRIV_WMI_A004, "OID_PRIV_WMI_A004", 0, kOidSta},
    {OID_PRIV_WMI_A006, "OID_PRIV_WMI_A006", 0, kOidSta},
    {OID_PRIV_WMI_A007, "OID_PRIV_WMI_A007", 0, kOidSta},
    {OID_PRIV_HOSTCMD_130, "OID_PRIV_HOSTCMD_130", 0, kOidSta},
    {OID_PRIV_TX_POWER_BYTES, "OID_PRIV_TX_POWER_BYTES", kOidDev, kOidDev},
};
// clang-format on
const size_t kOidTableCount = sizeof(kOidTable) / sizeof(kOidTable[0]);

// Finds the row for an OID by binary search, or answers null when the table has none. A row
// inserted out of order would not fail to compile; it could make its own OID or a neighbour's
// impossible to find. The result points into kOidTable and must not be freed.
const OidInfo* OidFind(NDIS_OID oid)
{
    // One past the last row. lower_bound answers this same pointer when the OID is larger than the
    // last entry, 0xFFFFFF06.
    const OidInfo* end = kOidTable + kOidTableCount;
    // Gives the first row whose OID is not below the wanted one, which need not be a match. For
    // 0x00010119, absent from the table, it stops at the row of 0x00010202.
    const OidInfo* it =
        std::lower_bound(kOidTable, end, oid, [](const OidInfo& e, NDIS_OID v) { return e.oid < v; });
    // The end test has to come first, because end must not be dereferenced. The equality test then
    // turns a near miss, such as the 0x00010202 row found for 0x00010119, into null.
    return it != end && it->oid == oid ? it : nullptr;
}

// Gives a printable name for any value, built on OidFind. The result is never null, so it can go
// straight into a formatted message, and it is a string literal that the caller does not own.
const char* OidName(NDIS_OID oid)
{
    // A number that is not an OID of the table ends up here as null too. OID_PRIV_WMI_A005, a
    // status with no row in kOidTable, is therefore named "?".
    const OidInfo* e = OidFind(oid);
    return e ? e->name : "?";
}

// Works in place through a temporary aligned copy: read all entries, sort, drop repeats, write the
// survivors back to the front. count is in entries, not bytes. Three entries 0x0D010101,
// 0x00010101, 0x0D010101 become 0x00010101, 0x0D010101 with the answer 2. An empty list answers 0
// and touches nothing.
size_t OidSortUnique(uint8_t* list, size_t count)
{
    // The vector holds properly aligned integers, which the caller's bytes need not be, so the
    // sort can work on it directly.
    std::vector<uint32_t> v(count);
    // memcpy instead of a uint32_t pointer, since list may start at an odd address. The bytes are
    // taken in the host's order, and the write-back below uses the same order, so values survive
    // unchanged.
    for (size_t i = 0; i < count; ++i) std::memcpy(&v[i], list + 4 * i, 4);
    // The private OIDs have bit 31 set: they sort after the standard ones.
    std::sort(v.begin(), v.end());
    // std::unique removes only neighbouring repeats, so it depends on the sort just above. Without
    // the sort, a repeat separated by another OID would stay in the list.
    v.erase(std::unique(v.begin(), v.end()), v.end());
    // Only the surviving entries are written. With three entries reduced to two, bytes 0 to 7 are
    // new and bytes 8 to 11 keep their old content, so a caller must go by the returned count.
    for (size_t i = 0; i < v.size(); ++i) std::memcpy(list + 4 * i, &v[i], 4);
    // An entry count again; the list now takes four times this many bytes.
    return v.size();
}

namespace {
// Flags of a GUID that stands for an OID: 0x01 | 0x20 | 0x40. These bits describe the GUID to
// NDIS; which layer answers a query or a set is still decided by the OID's row in kOidTable.
constexpr uint32_t kToOid = NDIS_GUID_TO_OID | NDIS_GUID_ALLOW_READ | NDIS_GUID_ALLOW_WRITE;       // 0x61
// The same access bits with the status bit in place of the OID bit: 0x02 | 0x20 | 0x40. In such a
// row oidOrStatus holds an NDIS status code, not something to look up with OidFind.
constexpr uint32_t kToStatus = NDIS_GUID_TO_STATUS | NDIS_GUID_ALLOW_READ | NDIS_GUID_ALLOW_WRITE; // 0x62
// Pins the numbers that leave the driver in each GUID record. A change to one of the NDIS_GUID_
// constants in oid.h that alters either sum stops the build here.
static_assert(kToOid == 0x61 && kToStatus == 0x62);
} // namespace

// The columns are GUID, OID or status, data size in bytes and flags. Row order is the order of the
// answer and is not sorted: A007 stands before A006, so a binary search would not work here. The
// A005 row is the only status row; its cast is needed because the constant is a signed NDIS_STATUS
// with a negative value, which braces would refuse to narrow to uint32_t. The cast keeps the bits
// 0xFFCCA005.
const MpWmiGuid kMpWmiGuids[kMpWmiGuidCount] = {
    {{0x21190696, 0x118D, 0x4654, {0x9E, 0x9A, 0xC6, 0x9C, 0xA7, 0xC7, 0x95, 0xB8}}, OID_PRIV_WMI_A000, 4, kToOid},
    {{0x0725E492, 0x3025, 0x477C, {0x91, 0xDC, 0xD5, 0xC1, 0x2A, 0x4E, 0xEC, 0x1F}}, OID_PRIV_WMI_A001, 4, kToOid},
    {{0x5858FA82, 0x0DFD, 0x4A4A, {0xBB, 0xC9, 0xDC, 0xC7, 0x8F, 0x63, 0x01, 0x70}}, OID_PRIV_WMI_A002, 40, kToOid},
    {{0x6E72993A, 0x59A7, 0x4A3E, {0xB1, 0x65, 0x0C, 0xEC, 0xB3, 0xC5, 0x0C, 0xDC}}, OID_PRIV_WMI_A003, 0, kToOid},
    {{0x55019653, 0x0454, 0x4309, {0xB8, 0xCA, 0xD2, 0xE9, 0xF4, 0xD0, 0xAF, 0x83}}, OID_PRIV_WMI_A004, 44, kToOid},
    {{0x8C389E47, 0xE511, 0x4D96, {0xAE, 0xFE, 0x2F, 0xB7, 0x31, 0xD8, 0x0C, 0x05}},
     static_cast<uint32_t>(OID_PRIV_WMI_A005), 0xFFFFFFFF, kToStatus},
    {{0x1163FCA7, 0x9C1A, 0x4E39, {0xA8, 0x79, 0x9F, 0x93, 0xAD, 0x1B, 0x84, 0x07}}, OID_PRIV_WMI_A007, 4, kToOid},
    {{0xF5190942, 0x6D90, 0x4858, {0x8A, 0xDF, 0x08, 0x6A, 0x2F, 0xA5, 0xB7, 0xEB}}, OID_PRIV_WMI_A006, 32, kToOid},
};

// Linear search by GUID over the eight rows. A hit may be an OID row or the status row, so check
// flags before using oidOrStatus as an OID.
const MpWmiGuid* MpFindWmiGuid(const WmiGuid& guid)
{
    // A bytewise comparison is enough because WmiGuid has no padding: 4 + 2 + 2 + 8 bytes fill all
    // 16. Both sides must hold data1 to data3 as host integers; a raw little-endian GUID matches
    // only on a little-endian host.
    for (const MpWmiGuid& g : kMpWmiGuids)
        if (std::memcmp(&g.guid, &guid, sizeof guid) == 0) return &g;
    // No row matched. Unlike OidName there is no placeholder, so callers have to test for null.
    return nullptr;
}

// Turns kMpWmiGuids into bytes with one cursor that runs through the whole output. The array bound
// in the parameter is only documentation, as it decays to a pointer: the caller must supply room
// for 8 * 28 = 224 bytes, and all of them are written.
void MpWriteWmiGuids(uint8_t out[kMpWmiGuidCount * sizeof(MpWmiGuid)])
{
    // Field by field, little-endian, whatever the host's layout.
    uint8_t* p = out;
    // p is captured by reference so that each call moves the shared cursor on. Captured by value,
    // it would not advance for the writes that follow.
    auto put32 = [&p](uint32_t v) {
        // Lowest byte first: 0x21190696, the first data1, goes out as 96 06 19 21.
        for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
    };
    // The two-byte counterpart of put32, low byte first: 0x118D goes out as 8D 11.
    auto put16 = [&p](uint16_t v) {
        *p++ = static_cast<uint8_t>(v);
        *p++ = static_cast<uint8_t>(v >> 8);
    };
    // Each pass writes exactly 28 bytes: the GUID at offsets 0 to 15, then three 32-bit values at
    // 16, 20 and 24. The second row therefore starts at out + 28.
    for (const MpWmiGuid& g : kMpWmiGuids) {
        // The first three GUID parts are integers and need the byte-order helpers; the last eight
        // bytes do not.
        put32(g.guid.data1);
        put16(g.guid.data2);
        put16(g.guid.data3);
        // data4 is already a byte array, so it is copied in its stored order. Passing it through
        // put32 after loading it as integers could reverse it on some hosts.
        std::memcpy(p, g.guid.data4, 8);
        // memcpy leaves p where it was, unlike the put helpers, so the cursor is advanced by hand.
        // Without this the OID would overwrite data4.
        p += 8;
        // For the first row 0xFFCCA000 becomes 00 A0 CC FF; the status row passes through the same
        // way, as its value is already unsigned.
        put32(g.oidOrStatus);
        // A variable size goes out as FF FF FF FF; a size of 0, as in the A003 row, is written
        // like any other number.
        put32(g.size);
        // Closes the record: 61 00 00 00 for an OID row, 62 00 00 00 for the status row.
        put32(g.flags);
    }
}
