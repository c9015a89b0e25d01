// The miniport's request handlers as NDIS calls them, and the one map from
// internal result codes to NDIS statuses, in a file of their own: the
// dispatch links without them where the miniport still brings its own.
#include "oiddispatch.h"

NDIS_STATUS MpMapStatus(DrvStatus s)
{
    switch (s) {
    case DRV_SUCCESS: return NDIS_STATUS_SUCCESS;
    case DRV_RESOURCES: return NDIS_STATUS_RESOURCES;
    case DRV_PENDING: return NDIS_STATUS_PENDING;
    case DRV_FAILURE: return NDIS_STATUS_FAILURE;
    case DRV_UNSUPPORTED_MEDIA: return NDIS_STATUS_UNSUPPORTED_MEDIA;
    case DRV_NOT_RESETTABLE: return NDIS_STATUS_NOT_RESETTABLE;
    case DRV_INVALID_LENGTH: return NDIS_STATUS_INVALID_LENGTH;
    case DRV_INVALID_DATA: return NDIS_STATUS_INVALID_DATA;
    case DRV_BUFFER_TOO_SHORT: return NDIS_STATUS_BUFFER_TOO_SHORT;
    case DRV_INVALID_OID: return NDIS_STATUS_INVALID_OID;
    case DRV_ADAPTER_NOT_FOUND: return NDIS_STATUS_ADAPTER_NOT_FOUND;
    case DRV_ADAPTER_NOT_READY: return NDIS_STATUS_ADAPTER_NOT_READY;
    case DRV_NOT_SUPPORTED: return NDIS_STATUS_NOT_SUPPORTED;
    case DRV_NOT_ACCEPTED: return NDIS_STATUS_NOT_ACCEPTED;
    case DRV_ADAPTER_REMOVED: return NDIS_STATUS_ADAPTER_REMOVED;
    case DRV_RESET_IN_PROGRESS: return NDIS_STATUS_RESET_IN_PROGRESS;
    default: return NDIS_STATUS_NOT_RECOGNIZED; // 4 to 9 and anything unknown
    }
}

NDIS_STATUS MpQueryInformation(NDIS_HANDLE adapterContext, NDIS_OID oid, PVOID buffer, ULONG length, ULONG* written,
                               ULONG* needed)
{
    return MpQueryInformationFrom(static_cast<MpAdapter*>(adapterContext), oid, buffer, length, written, needed,
                                  MpRequestOrigin::Ndis);
}

NDIS_STATUS MpSetInformation(NDIS_HANDLE adapterContext, NDIS_OID oid, PVOID buffer, ULONG length, ULONG* read,
                             ULONG* needed)
{
    return MpSetInformationFrom(static_cast<MpAdapter*>(adapterContext), oid, buffer, length, read, needed,
                                MpRequestOrigin::Ndis);
}
