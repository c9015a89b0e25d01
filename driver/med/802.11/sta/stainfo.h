// What the station's queries build and hold: the BSSID list answer
// (NDIS_802_11_BSSID_LIST_EX, bounded by the buffer it is written to), the
// association information, the statistics block with the device's reply,
// and the single held request that a later event or its time-out completes.
#pragma once

#include <cstdint>

#include "stacontext.h"

namespace sta {

// NDIS statuses the held requests complete with.
constexpr uint32_t kNdisSuccess = 0;
constexpr uint32_t kNdisPending = 0x00000103;
constexpr uint32_t kNdisFailure = 0xC0000001;
constexpr uint32_t kNdisBufferTooShort = 0xC0010016;

constexpr uint32_t kBssidRecordFixed = 116; // NDIS_WLAN_BSSID_EX up to its elements
constexpr uint32_t kListQueryMinimum = 124;
constexpr uint32_t kAssocInfoArea = 552;
constexpr uint32_t kOidStatistics = 0x0D020212;

// Builds the list of the last scan into `out`: the item count and every
// record (elements included, each padded to 4 bytes) that fits whole in
// `capacity` bytes; `written` is what was written, the answer the size the
// whole list needs. The PMKID candidates are gathered on the way.
uint32_t StaBuildBssidList(StaContext* ctx, uint8_t* out, uint32_t capacity, uint32_t* written);
// NDIS_802_11_ASSOCIATION_INFORMATION with the saved request and response
// elements, into a 552-byte area; answers its size.
uint32_t StaBuildAssociationInfo(StaContext* ctx, uint8_t out[kAssocInfoArea]);

// Holds a query; false when one is already held.
bool StaHoldQuery(StaContext* ctx, uint32_t oid, void* buffer, uint32_t length, uint32_t* written,
                  uint32_t* needed, uint32_t timeoutMs);
// A held list query answered from the list (the scan ended).
void StaCompleteHeldListQuery(StaContext* ctx);
// The device's statistics reply (its payload's eight words) or its failure.
void StaOnStatisticsResponse(StaContext* ctx, const uint8_t* payload, bool failed);
// The held request's time-out, and the halt: completed with failure.
void StaStatisticsTimeout(StaContext* ctx);
// The counters the statistics query answers (reset by OID_PRIV_STATISTICS_RESET).
void StaResetStatistics(StaContext* ctx);
// The counters of the block the station keeps itself (offsets in
// NDIS_802_11_STATISTICS); the device's reply fills the other eight.
enum : uint32_t {
    kStatTransmittedFragments = 8,
    kStatMulticastTransmitted = 16,
    kStatReceivedFragments = 80,
    kStatMulticastReceived = 88,
};
void StaStatisticsAdd(StaContext* ctx, uint32_t offset, uint32_t count);
// Copies the block; asks the device for fresh counters unless a request is held.
void StaGetStatistics(StaContext* ctx, uint8_t out[104]);
void StaMarkStatisticsFresh(StaContext* ctx);
void StaArmStatisticsTimeout(StaContext* ctx, uint32_t ms);

// The signal monitor (every 4 s while associated and a threshold is set):
// three weak samples start a roaming scan, or, with a failure threshold, a
// 10 s window that measures the share of failed transmissions.
constexpr int32_t kSignalOff = -200;
void StaArmSignalMonitor(StaContext* ctx);
void StaSignalMonitorTick(StaContext* ctx);
void StaLinkQualityTick(StaContext* ctx);
void StaSetSignalThreshold(StaContext* ctx, int32_t dbm);
int32_t StaGetSignalThreshold(const StaContext* ctx);
void StaSetTxFailThreshold(StaContext* ctx, uint32_t percent);
uint32_t StaGetTxFailThreshold(const StaContext* ctx);
// The access point is lost: the lost-AP second counter starts again.
void StaResetLostApCounter(StaContext* ctx);
void StaLostApTick(StaContext* ctx);
// The requested SSID when one is, else the current one.
void StaGetSsid(const StaContext* ctx, NdisSsid* out);

} // namespace sta
