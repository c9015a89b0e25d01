// OID dispatch: the two NDIS request handlers, the gates in front of the
// 802.11 layer and the map from internal result codes to NDIS statuses.
//
// Requests come from NDIS and from the control device. They are
// serialised per adapter for real: one request runs at a time, a second
// waits at PASSIVE_LEVEL for the first to end (and is refused with
// NDIS_STATUS_RESOURCES, never let through, when it cannot wait).
#pragma once

#include "miniport.h"
#include "oid.h"

enum class MpRequestOrigin : uint8_t { Ndis, ControlDevice };

// Connection-owner values of OID_PRIV_CONNECTION_OWNER.
constexpr uint32_t MP_OWNER_UTILITY = 0; // and any value but 1
constexpr uint32_t MP_OWNER_SYSTEM = 1;

NDIS_STATUS MpQueryInformationFrom(MpAdapter* adapter, NDIS_OID oid, void* buffer, ULONG length, ULONG* written,
                                   ULONG* needed, MpRequestOrigin origin);
NDIS_STATUS MpSetInformationFrom(MpAdapter* adapter, NDIS_OID oid, void* buffer, ULONG length, ULONG* read,
                                 ULONG* needed, MpRequestOrigin origin);

// How long a request waits for the one in progress before it is refused.
constexpr uint32_t MP_REQUEST_WAIT_MS = 10'000;
