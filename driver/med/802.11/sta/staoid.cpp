#include "staoid.h"

#include "miniport.h"
#include "oid.h"
#include "stakeys.h"
#include "stalayer.h"

namespace {

sta::StaContext* Sta(MpAdapter* a) { return a && a->links ? StaOf(a->links->layer) : nullptr; }

} // namespace

DrvStatus StaSetInformation(MpAdapter* adapter, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* read,
                            uint32_t* needed)
{
    sta::StaContext* s = Sta(adapter);
    if (!s) return DRV_FAILURE;
    const auto* b = static_cast<const uint8_t*>(buffer);
    switch (oid) {
    case OID_802_11_ADD_WEP: return sta::StaSetAddWep(s, b, length, read, needed);
    case OID_802_11_REMOVE_WEP: return sta::StaSetRemoveWep(s, b, length, read, needed);
    case OID_802_11_ADD_KEY: return sta::StaSetAddKey(s, b, length, read, needed);
    case OID_802_11_REMOVE_KEY: return sta::StaSetRemoveKey(s, b, length, read, needed);
    case OID_802_11_RELOAD_DEFAULTS: return sta::StaSetReloadDefaults(s, b, length, read, needed);
    case OID_802_11_ENCRYPTION_STATUS: return sta::StaSetEncryptionStatus(s, b, length, read, needed);
    case OID_802_11_PMKID: return sta::StaSetPmkid(s, b, length, read, needed);
    default: return DRV_NOT_SUPPORTED;
    }
}
