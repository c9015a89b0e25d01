/*
 * Translates reads, writes and status indications named by GUID into the miniport's OID handlers.
 * Each request first reads the miniport's GUID table afresh, picks the matching row, and checks
 * its flags before calling the query or set handler with the row's OID. Nothing is cached between
 * calls, so a changed table takes effect at the next one.
 */
#include "kwmi.h"

#include <cstring>

namespace zvk {

namespace {

// Reads little-endian whatever the host order: bytes 17 01 01 00 give 0x00010117. The top byte is
// cast first because shifting 0x80 or more by 24 would overflow a signed int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The first matching row wins, and row is left alone on failure. A null block fails inside
// WmiReadGuids, which is why WmiQuery and WmiSet can use block once this succeeds.
NDIS_STATUS Find(NdisMiniportBlock* block, const uint8_t guid[16], WmiGuidRow* row)
{
    std::vector<WmiGuidRow> rows;
    NDIS_STATUS s = WmiReadGuids(block, &rows);
    if (s != NDIS_STATUS_SUCCESS) return s;
    for (const WmiGuidRow& r : rows)
        if (std::memcmp(r.guid, guid, 16) == 0) {
            *row = r;
            return NDIS_STATUS_SUCCESS;
        }
    return NDIS_STATUS_NOT_SUPPORTED;
}

} // namespace

NDIS_STATUS WmiReadGuids(NdisMiniportBlock* block, std::vector<WmiGuidRow>* rows)
{
    rows->clear();
    auto query = NdisHost::Get().Characteristics().QueryInformationHandler;
    if (!block || !query) return NDIS_STATUS_FAILURE;
    ULONG written = 0, needed = 0;
    // One row's worth of space gives the handler a non-null pointer, though the length passed is
    // 0: the first call only asks for the size.
    std::vector<uint8_t> buf(28);
    NDIS_STATUS s = query(block->adapterContext, kOidGenSupportedGuids, buf.data(), 0, &written, &needed);
    if (s == NDIS_STATUS_BUFFER_TOO_SHORT) {
        buf.assign(needed, 0);
        s = query(block->adapterContext, kOidGenSupportedGuids, buf.data(), needed, &written, &needed);
    }
    if (s != NDIS_STATUS_SUCCESS) return s;
    // A row is 28 bytes: a 16-byte GUID and three 32-bit fields. The loop is bounded by both the
    // reported count and the buffer, and drops a partial row: 60 bytes written give two rows.
    for (size_t off = 0; off + 28 <= written && off + 28 <= buf.size(); off += 28) {
        WmiGuidRow r;
        std::memcpy(r.guid, &buf[off], 16);
        r.oidOrStatus = Get32(&buf[off + 16]);
        r.size = Get32(&buf[off + 20]);
        r.flags = Get32(&buf[off + 24]);
        rows->push_back(r);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS WmiQuery(NdisMiniportBlock* block, const uint8_t guid[16], std::vector<uint8_t>* data)
{
    data->clear();
    WmiGuidRow row;
    NDIS_STATUS s = Find(block, guid, &row);
    if (s != NDIS_STATUS_SUCCESS) return s;
    // oidOrStatus holds an OID only when kWmiToOid is set.
    if (!(row.flags & kWmiToOid) || !(row.flags & kWmiRead)) return NDIS_STATUS_NOT_SUPPORTED;
    auto query = NdisHost::Get().Characteristics().QueryInformationHandler;
    ULONG written = 0, needed = 0;
    std::vector<uint8_t> buf(row.size == 0xFFFFFFFF ? 0 : row.size);
    s = query(block->adapterContext, row.oidOrStatus, buf.data(), static_cast<ULONG>(buf.size()), &written, &needed);
    // Only a variable-size row is retried, since it started with an empty buffer. A fixed-size row
    // that proves too short returns the handler's error.
    if (s == NDIS_STATUS_BUFFER_TOO_SHORT && row.size == 0xFFFFFFFF && needed) {
        buf.assign(needed, 0);
        s = query(block->adapterContext, row.oidOrStatus, buf.data(), needed, &written, &needed);
    }
    // The reported count is capped at the buffer size so the copy cannot run past its end.
    if (s == NDIS_STATUS_SUCCESS) data->assign(buf.begin(), buf.begin() + std::min<size_t>(written, buf.size()));
    return s;
}

NDIS_STATUS WmiSet(NdisMiniportBlock* block, const uint8_t guid[16], const std::vector<uint8_t>& data)
{
    WmiGuidRow row;
    NDIS_STATUS s = Find(block, guid, &row);
    if (s != NDIS_STATUS_SUCCESS) return s;
    if (!(row.flags & kWmiToOid) || !(row.flags & kWmiWrite)) return NDIS_STATUS_NOT_SUPPORTED;
    if (row.size != 0xFFFFFFFF && data.size() != row.size) return NDIS_STATUS_INVALID_LENGTH;
    auto set = NdisHost::Get().Characteristics().SetInformationHandler;
    // The handler takes a writable buffer, so it gets a copy and the caller's data stays const.
    std::vector<uint8_t> buf(data);
    ULONG read = 0, needed = 0;
    return set(block->adapterContext, row.oidOrStatus, buf.data(), static_cast<ULONG>(buf.size()), &read, &needed);
}

// A table that cannot be read gives false, the same as no mapped event; guid is written only on
// true.
bool WmiEventForStatus(NdisMiniportBlock* block, NDIS_STATUS status, uint8_t guid[16])
{
    std::vector<WmiGuidRow> rows;
    if (WmiReadGuids(block, &rows) != NDIS_STATUS_SUCCESS) return false;
    for (const WmiGuidRow& r : rows)
        if ((r.flags & kWmiToStatus) && r.oidOrStatus == static_cast<uint32_t>(status)) {
            std::memcpy(guid, r.guid, 16);
            return true;
        }
    return false;
}

} // namespace zvk
