// The access point's query and set handlers (the Dot11Ops QueryInformation
// and SetInformation operations) and the WDS list read-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apcontext.h"
#include "kndis.h"

NDIS_STATUS ApQueryInformation(ApContext* ctx, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                               uint32_t* needed);
DrvStatus ApSetInformation(ApContext* ctx, NDIS_OID oid, const void* buffer, uint32_t length, uint32_t* read,
                           uint32_t* needed);
// The WDS block of the query (16-byte head, 8-byte entries); never writes
// past outLength. Answers the bytes written.
size_t ApGetWdsList(ApContext* ctx, uint8_t* out, size_t outLength);
// True when (BSS state flags & mask) was 0; the bits are then set.
bool ApTrySetBusy(ApContext* ctx, uint32_t mask, uint32_t bits);
