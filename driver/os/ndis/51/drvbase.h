// Foundation-wide basics: the driver's internal result code and the
// little-endian field helpers used by every wire format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drvtypes.h"
#include "kndis.h"
#include "kusb.h"

// Internal result codes; mapped to NDIS statuses only at the miniport
// boundary (MpMapStatus).
using DrvStatus = uint32_t;
// Apart from the 0 of success, these numbers are not NDIS statuses: DRV_FAILURE is 3, while
// NDIS_STATUS_FAILURE is 0xC0000001. A code must therefore be mapped before it is returned to
// NDIS.
constexpr DrvStatus DRV_SUCCESS = 0;
constexpr DrvStatus DRV_RESOURCES = 1;
constexpr DrvStatus DRV_PENDING = 2;
constexpr DrvStatus DRV_FAILURE = 3;
constexpr DrvStatus DRV_BAD_ARGUMENT = 4;
constexpr DrvStatus DRV_FILE_MAPPED = 5;
constexpr DrvStatus DRV_FILE_ERROR = 6;
constexpr DrvStatus DRV_FILE_NOT_FOUND = 7;
constexpr DrvStatus DRV_UNSUPPORTED_MEDIA = 10;
constexpr DrvStatus DRV_NOT_RESETTABLE = 11;
constexpr DrvStatus DRV_INVALID_LENGTH = 12;
constexpr DrvStatus DRV_INVALID_DATA = 13;
constexpr DrvStatus DRV_BUFFER_TOO_SHORT = 14;
constexpr DrvStatus DRV_INVALID_OID = 15;
constexpr DrvStatus DRV_ADAPTER_NOT_FOUND = 16;
constexpr DrvStatus DRV_ADAPTER_NOT_READY = 17;
constexpr DrvStatus DRV_NOT_SUPPORTED = 18;
constexpr DrvStatus DRV_NOT_ACCEPTED = 19;
constexpr DrvStatus DRV_ADAPTER_REMOVED = 20;
constexpr DrvStatus DRV_RESET_IN_PROGRESS = 21;

NDIS_STATUS MpMapStatus(DrvStatus s);

// Reads byte by byte, so p needs no alignment and the host's byte order does not matter: the bytes
// 34 12 give 0x1234.
inline uint16_t DrvGet16(const void* p)
{
    auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline uint32_t DrvGet32(const void* p)
{
    auto* b = static_cast<const uint8_t*>(p);
    // The top byte is widened to unsigned first, because shifting a value of 0x80 or more by 24
    // would not fit a signed int.
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}
inline void DrvPut16(void* p, uint16_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
// The counterpart of DrvGet32; it writes exactly four bytes, lowest first, and relies on the
// caller for the room.
inline void DrvPut32(void* p, uint32_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Pool tags of the foundation.
constexpr ULONG TAG_ADAPTER = ZvTag("IXNA");
constexpr ULONG TAG_GENERAL = ZvTag("IXCB");
constexpr ULONG TAG_OSOBJECT = ZvTag("OSOB");
constexpr ULONG TAG_OSVTBL = ZvTag("OSVT");
constexpr ULONG TAG_TRANSFER = ZvTag("ZVXL");
constexpr ULONG TAG_OWNPACKET = ZvTag("yvtq");
constexpr ULONG TAG_EVENTS = ZvTag("NDam");

// Forward declarations let headers pass pointers to these types without including their
// definitions.
struct MpAdapter;
struct MpLinks;
struct OsObject;
struct DevObject;
struct Dot11Common;
