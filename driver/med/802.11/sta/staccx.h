// The CCX extensions: the switch that enables them, the CCX elements of
// beacons and probe responses, the transmit power limit they carry, the
// failed-AP list and its reports, the AP report to a new access point, the
// CCKM hand-off to the supplicant, and the IAPP radio-measurement service
// (channel load, noise histogram and beacon measurements answered with a
// report frame).
#pragma once

#include <cstddef>

#include "stacontext.h"

namespace sta {

// The IAPP header of a data frame (device layout): LLC/SNAP at 32, the IAPP
// length (big-endian, from offset 40), type, subtype, destination, source.
enum : size_t { kIappSnap = 32, kIappLength = 40, kIappType = 42, kIappSubtype = 43, kIappDest = 44,
                kIappSource = 50, kIappBody = 56 };
bool IsIappFrame(const uint8_t* frame, size_t length);

// Mode 0, the CCX words and every piece of CCX state back to their start.
void CcxResetState(StaContext* ctx);
// The OIDs' words (OID_PRIV_WMI_A000, A001): while "CcxEnabled" allows it a
// non-zero word turns the switch on, both words 0 turn it off.
void CcxSetWord(StaContext* ctx, uint32_t which, uint32_t value);

void CcxApplyBssElements(StaContext* ctx, BssSlot* slot);

// CCKM: the association request hands over to the supplicant (0).
uint32_t CckmStart(StaContext* ctx, BssSlot* slot);
void CckmTimeout(StaContext* ctx);
// Records {u32 kind, u32 length, element} and {u32 kind} of `length` bytes.
void CckmOnSupplicantElement(StaContext* ctx, const uint8_t* record, size_t length);
void CckmOnSupplicantAbort(StaContext* ctx, const uint8_t* record, size_t length);
// Whether the association request should hand over to the supplicant now.
bool CckmWanted(const StaContext* ctx, const BssSlot* slot);

void CcxRememberPreviousAp(StaContext* ctx);
void CcxSendApReport(StaContext* ctx);
// The AP report in `frame` (room for 32 + 44 + 32 bytes); its length.
size_t CcxBuildApReport(StaContext* ctx, uint8_t* frame);
void CcxRecordFailedAp(StaContext* ctx, uint8_t reason);
void CcxForgetFailedAp(StaContext* ctx, const uint8_t bssid[6]);
void CcxSendFailedApReports(StaContext* ctx);
// OID_PRIV_WMI_A002 (40 bytes) and A004.
void CcxOnFailedApRecord(StaContext* ctx, const uint8_t* record, size_t length);
void CcxOnNewAssociation(StaContext* ctx);

// A received IAPP frame (device layout, `length` bytes): 0 handled or
// ignored, 1 to 5 malformed.
uint32_t IappReceive(StaContext* ctx, const uint8_t* frame, size_t length);
void RmOnRequest(StaContext* ctx, const uint8_t* frame, size_t length);
void RmQueueRequest(StaContext* ctx, const StaContext::RmRequest& request);
void RmNextRequest(StaContext* ctx);
void RmFreeRequestQueue(StaContext* ctx);
void RmStartMeasurement(StaContext* ctx);
void RmChannelStep(StaContext* ctx);
void RmStartBeaconScan(StaContext* ctx, bool passive);
void RmActivationTimer(StaContext* ctx);
void RmOffsetTimer(StaContext* ctx);
void RmDurationExpired(StaContext* ctx);
void RmOnScanComplete(StaContext* ctx);
// The device is back on the network's channel after a scan gave way.
void RmOnBssidRestored(StaContext* ctx);
// The device brought a measurement result (or a beacon measurement ended).
void StaBuildReportFrame(StaContext* ctx);
// Bytes written at `at` (0xFFFF when nothing fits).
uint16_t RmAppendReportElement(StaContext* ctx, size_t at, uint8_t type);
void RmFinish(StaContext* ctx);

} // namespace sta
