// The station's OID entries behind Dot11Ops: the set requests (standard and
// private) and the queries, with the held queries that complete later.
// Requests the station does not know go to the device level.
#pragma once

#include "dot11.h"
#include "stacontext.h"

DrvStatus StaSetInformation(MpAdapter* adapter, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* read,
                            uint32_t* needed);
NDIS_STATUS StaQueryInformation(MpAdapter* adapter, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                                uint32_t* needed);
