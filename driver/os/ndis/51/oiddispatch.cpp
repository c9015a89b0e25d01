#include "oiddispatch.h"

#include <cstring>

#include "ctl.h"
#include "layergate.h"

namespace {

// --- request serialisation ---
// The adapter's request-gate word is the lock: 1 while a request runs.
// A thread that already holds it (a request that waits in virtual time and
// lets the world run) must not wait for itself.
constexpr int kMaxHeld = 8;
thread_local MpAdapter* t_held[kMaxHeld];

bool HeldByThisThread(MpAdapter* a)
{
    for (MpAdapter* h : t_held)
        if (h == a) return true;
    return false;
}

class RequestLock {
public:
    explicit RequestLock(MpAdapter* a) : a_(a)
    {
        if (HeldByThisThread(a)) return;
        auto tryTake = [this] {
            if (!owned_) owned_ = InterlockedCompareExchange(&a_->requestGate, 1, 0) == 0;
            return owned_;
        };
        if (!tryTake() && KeGetCurrentIrql() == PASSIVE_LEVEL) {
            // Cleared before each try, so that a let-go after a failed try
            // ends the wait at once.
            const ULONGLONG until = KeQueryInterruptTime() + ULONGLONG(MP_REQUEST_WAIT_MS) * 10'000;
            for (;;) {
                NdisResetEvent(&a->requestGateFree);
                if (tryTake()) break;
                const ULONGLONG now = KeQueryInterruptTime();
                if (now >= until) break;
                MpGateWaitEvent(&a->requestGateFree, static_cast<UINT>((until - now + 9'999) / 10'000));
            }
        }
        if (!owned_) return;
        for (MpAdapter*& h : t_held)
            if (!h) {
                h = a;
                break;
            }
    }
    ~RequestLock()
    {
        if (!owned_) return;
        for (MpAdapter*& h : t_held)
            if (h == a_) h = nullptr;
        InterlockedExchange(&a_->requestGate, 0);
        NdisSetEvent(&a_->requestGateFree);
    }
    bool Owned() const { return owned_; }
    RequestLock(const RequestLock&) = delete;
    RequestLock& operator=(const RequestLock&) = delete;

private:
    MpAdapter* a_;
    bool owned_ = false;
};

// Sets the adapter's from-control-device flag for the length of a request.
class OriginFlag {
public:
    OriginFlag(uint8_t& flag, MpRequestOrigin origin) : flag_(flag), on_(origin == MpRequestOrigin::ControlDevice)
    {
        if (on_) flag_ = 1;
    }
    ~OriginFlag()
    {
        if (on_) flag_ = 0;
    }
    OriginFlag(const OriginFlag&) = delete;
    OriginFlag& operator=(const OriginFlag&) = delete;

private:
    uint8_t& flag_;
    bool on_;
};

bool IsAccessPoint(const MpAdapter* a) { return a->opMode == 1; }
bool Is80211Oid(NDIS_OID oid) { return (oid >> 24) == 0x0D; }

const Dot11Ops* LayerOps(MpAdapter* a)
{
    if (!a->links || !a->links->layer) return nullptr;
    return a->links->layer->ops;
}

bool IsConnectionOid(NDIS_OID oid)
{
    switch (oid) {
    case OID_802_11_BSSID:
    case OID_802_11_SSID:
    case OID_802_11_INFRASTRUCTURE_MODE:
    case OID_802_11_BSSID_LIST_SCAN:
    case OID_802_11_ENCRYPTION_STATUS:
    case OID_802_11_ADD_KEY:
    case OID_802_11_AUTHENTICATION_MODE: return true;
    default: return false;
    }
}

// The device-level reads that answer "pending" and have no completion:
// through NDIS that would hold its request queue for good. The value
// reaches the utility as a CtlEvtCmdResponse event either way.
bool PendsWithoutCompletion(NDIS_OID oid)
{
    return oid == OID_PRIV_REG8_ACCESS_A || oid == OID_PRIV_REG32_ACCESS || oid == OID_PRIV_REG8_ACCESS_B ||
           oid == OID_PRIV_HOSTCMD_1203;
}

NDIS_STATUS Answer(const void* value, ULONG size, void* buffer, ULONG length, ULONG* written, ULONG* needed)
{
    if (length < size || !buffer) {
        *needed = size;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    std::memcpy(buffer, value, size);
    *written = size;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QuerySupportedList(MpAdapter* a, uint8_t* buffer, ULONG length, ULONG* written, ULONG* needed)
{
    const Dot11Ops* ops = LayerOps(a);
    auto layerQuery = ops ? ops->QueryInformation : nullptr;
    ULONG total = sizeof(kMpOwnOids);
    ULONG dummy = 0;
    NDIS_STATUS sizing = NDIS_STATUS_SUCCESS;
    if (layerQuery) sizing = layerQuery(a, OID_GEN_SUPPORTED_LIST, buffer, 0, &dummy, &total);
    if (sizing != NDIS_STATUS_SUCCESS || total > length || !buffer) {
        *needed = total;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    for (size_t i = 0; i < 4; ++i) DrvPut32(buffer + 4 * i, kMpOwnOids[i]);
    *written = sizeof(kMpOwnOids);
    *needed = sizeof(kMpOwnOids);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (layerQuery) status = layerQuery(a, OID_GEN_SUPPORTED_LIST, buffer + 16, length - 16, written, needed);
    // Never trust a count beyond the buffer.
    ULONG count = (*written <= length ? *written : length) / 4;
    *written = static_cast<ULONG>(4 * OidSortUnique(buffer, count));
    return status;
}

// The OIDs answered here; false for everything the layer answers.
bool QueryGeneral(MpAdapter* a, NDIS_OID oid, void* buffer, ULONG length, ULONG* written, ULONG* needed,
                  NDIS_STATUS* status)
{
    switch (oid) {
    case OID_GEN_DRIVER_VERSION: {
        uint8_t v[2];
        DrvPut16(v, kMpDriverVersion);
        *status = Answer(v, 2, buffer, length, written, needed);
        return true;
    }
    case OID_GEN_MAXIMUM_SEND_PACKETS: {
        uint8_t v[4];
        DrvPut32(v, kMpMaximumSendPackets);
        *status = Answer(v, 4, buffer, length, written, needed);
        return true;
    }
    case OID_GEN_SUPPORTED_GUIDS: {
        uint8_t v[kMpWmiGuidCount * sizeof(MpWmiGuid)];
        MpWriteWmiGuids(v);
        *status = Answer(v, sizeof v, buffer, length, written, needed);
        return true;
    }
    case OID_GEN_SUPPORTED_LIST:
        *status = QuerySupportedList(a, static_cast<uint8_t*>(buffer), length, written, needed);
        return true;
    default: return false;
    }
}

// OID_802_11_TEST: {u32 length, u32 type, data}.
DrvStatus SetTest(MpAdapter* a, const uint8_t* buffer, ULONG length, ULONG* read, ULONG* needed)
{
    if (length < 8 || !buffer) {
        *needed = 8;
        return DRV_BUFFER_TOO_SHORT;
    }
    uint32_t type = DrvGet32(buffer + 4);
    ULONG dataLength;
    if (type == 1) {
        dataLength = length - 8;
    } else if (type == 2) {
        if (length < 12) {
            *needed = 12;
            return DRV_BUFFER_TOO_SHORT;
        }
        dataLength = 4;
    } else {
        return DRV_INVALID_DATA;
    }
    NDIS_HANDLE miniport = a->links ? a->links->miniport : nullptr;
    if (miniport) {
        NdisMIndicateStatus(miniport, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, const_cast<uint8_t*>(buffer + 8),
                            dataLength);
        NdisMIndicateStatusComplete(miniport);
    }
    *read = 8 + dataLength;
    return DRV_SUCCESS;
}

// The connection-owner gate; true when the request is set aside here.
//
// A request set aside is answered with success on purpose. Two programs
// would otherwise steer one radio: Windows' wireless configuration service
// and the utility. Whichever does not keep the connection still sends its
// connection requests, and a failure status would make the service retry,
// fall back to another network or tell the user the network failed, all
// while the connection the owner made is up. Nothing is lost: the owner
// sets the network and keys it wants itself, and the utility, which chose
// the owner, learns of a key it did not get (`CtlEvtAddKeyIgnored`). A scan
// from Windows still runs, so its network list stays fresh.
bool ConnectionGateDrops(MpAdapter* a, NDIS_OID oid, MpRequestOrigin origin)
{
    bool fromUtility = origin == MpRequestOrigin::ControlDevice;
    bool drop;
    if (a->connectionOwner == MP_OWNER_SYSTEM) {
        drop = fromUtility;
    } else if (fromUtility) {
        drop = false;
    } else {
        switch (oid) {
        case OID_802_11_AUTHENTICATION_MODE:
        case OID_802_11_ENCRYPTION_STATUS:
        case OID_802_11_ADD_KEY:
            CtlPostEvent(a->links, CtlEvtAddKeyIgnored, nullptr, 0);
            drop = true;
            break;
        case OID_802_11_BSSID_LIST_SCAN: drop = false; break;
        default: drop = true; break; // BSSID, SSID, infrastructure mode
        }
    }
    // The OID and who sent it, never the data: an ADD_KEY carries a key.
    if (drop)
        DbgPrint("zvx: %s from %s set aside, answered success: connection owner %u\n", OidName(oid),
                 fromUtility ? "the utility" : "NDIS", a->connectionOwner);
    return drop;
}

// What every query and set passes before it runs: an adapter that is there
// and ready, somewhere to report to, and no 802.11 OID from NDIS to an
// access point. NDIS_STATUS_SUCCESS lets the request in.
NDIS_STATUS Admit(MpAdapter* a, NDIS_OID oid, MpRequestOrigin origin, bool outputsGiven)
{
    if (!a) return NDIS_STATUS_FAILURE;
    if (a->removed) return NDIS_STATUS_NOT_ACCEPTED;
    if (a->state != MP_STATE_READY) return NDIS_STATUS_ADAPTER_NOT_READY;
    if (!outputsGiven) return NDIS_STATUS_FAILURE;
    if (IsAccessPoint(a) && Is80211Oid(oid) && origin != MpRequestOrigin::ControlDevice)
        return NDIS_STATUS_NOT_SUPPORTED;
    return NDIS_STATUS_SUCCESS;
}

} // namespace

NDIS_STATUS MpQueryInformationFrom(MpAdapter* a, NDIS_OID oid, void* buffer, ULONG length, ULONG* written,
                                   ULONG* needed, MpRequestOrigin origin)
{
    NDIS_STATUS admitted = Admit(a, oid, origin, written && needed);
    if (admitted != NDIS_STATUS_SUCCESS) return admitted;
    *written = 0;
    *needed = 0;

    RequestLock lock(a);
    if (!lock.Owned()) return NDIS_STATUS_RESOURCES;
    MpGateScope gate(a);
    OriginFlag flag(a->queryFromControl, origin);

    NDIS_STATUS status;
    if (QueryGeneral(a, oid, buffer, length, written, needed, &status)) return status;
    const Dot11Ops* ops = LayerOps(a);
    if (!ops || !ops->QueryInformation) return NDIS_STATUS_NOT_SUPPORTED;
    status = ops->QueryInformation(a, oid, buffer, length, written, needed);
    if (*written > length) *written = length;
    if (status == NDIS_STATUS_PENDING && PendsWithoutCompletion(oid)) status = NDIS_STATUS_SUCCESS;
    return status;
}

NDIS_STATUS MpSetInformationFrom(MpAdapter* a, NDIS_OID oid, void* buffer, ULONG length, ULONG* read,
                                 ULONG* needed, MpRequestOrigin origin)
{
    NDIS_STATUS admitted = Admit(a, oid, origin, read && needed);
    if (admitted != NDIS_STATUS_SUCCESS) return admitted;
    *read = 0;
    *needed = 0;

    // Whether the utility holds the device is read once the request has the
    // adapter to itself: a request that began before the utility attached
    // has ended by then.
    RequestLock lock(a);
    if (!lock.Owned()) return NDIS_STATUS_RESOURCES;
    MpGateScope gate(a);
    OriginFlag flag(a->setFromControl, origin);

    if (!IsAccessPoint(a) && IsConnectionOid(oid) && a->utilityAttached && ConnectionGateDrops(a, oid, origin))
        return NDIS_STATUS_SUCCESS;

    DrvStatus s;
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (oid == OID_802_11_TEST) {
        s = SetTest(a, bytes, length, read, needed);
    } else if (oid == OID_PRIV_CONNECTION_OWNER) {
        if (length < 4 || !bytes) {
            *needed = 4;
            s = DRV_BUFFER_TOO_SHORT;
        } else {
            a->connectionOwner = DrvGet32(bytes);
            *read = 4;
            s = DRV_SUCCESS;
        }
    } else {
        const Dot11Ops* ops = LayerOps(a);
        s = ops && ops->SetInformation ? ops->SetInformation(a, oid, buffer, length, read, needed) : DRV_NOT_ACCEPTED;
        if (*read > length) *read = length;
    }
    return MpMapStatus(s);
}
