// WMI through NDIS: a WMI client names a GUID; NDIS finds it in the table
// the miniport answers to OID_GEN_SUPPORTED_GUIDS and turns a read or a
// write into a query or set of the mapped OID, and a status indication of a
// mapped status into a WMI event.
#pragma once

#include <vector>

#include "khost.h"

namespace zvk {

constexpr NDIS_OID kOidGenSupportedGuids = 0x00010117;

struct WmiGuidRow {
    uint8_t guid[16]; // as it lies in memory
    uint32_t oidOrStatus;
    uint32_t size; // 0xFFFFFFFF: variable
    uint32_t flags;
};
constexpr uint32_t kWmiToOid = 0x01, kWmiToStatus = 0x02, kWmiRead = 0x20, kWmiWrite = 0x40;

// The miniport's GUID table.
NDIS_STATUS WmiReadGuids(NdisMiniportBlock* block, std::vector<WmiGuidRow>* rows);
// A read or write of a GUID that maps to an OID. NDIS_STATUS_NOT_SUPPORTED
// for a GUID the miniport does not list, one that maps to a status, or one
// whose flags forbid the direction; NDIS_STATUS_INVALID_LENGTH for a write
// of the wrong size to a fixed-size GUID.
NDIS_STATUS WmiQuery(NdisMiniportBlock* block, const uint8_t guid[16], std::vector<uint8_t>* data);
NDIS_STATUS WmiSet(NdisMiniportBlock* block, const uint8_t guid[16], const std::vector<uint8_t>& data);
// The GUID of the WMI event that a status indication raises, if any.
bool WmiEventForStatus(NdisMiniportBlock* block, NDIS_STATUS status, uint8_t guid[16]);

} // namespace zvk
