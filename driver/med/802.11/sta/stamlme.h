// The station's MLME and connection control: management frames and their
// dispatch, authentication, the association request and response, the link
// set-up, the network choice, roaming, the connect requests with their scans,
// the link watchdog and the media indications.
#pragma once

#include "stacontext.h"

namespace sta {

// --- management frames ---
void MgmtBuildHeader(StaContext* ctx, uint8_t* frame, const uint8_t peer[6], uint8_t subtype);
// Sends a built frame of `length` bytes; false when no transmit node is free.
bool MgmtSendFrame(StaContext* ctx, uint8_t* frame, size_t length);
void MgmtArmTimer(StaContext* ctx, uint32_t ms);
void MgmtCancelTimer(StaContext* ctx);
// The management step went unanswered.
void MgmtTimerExpired(StaContext* ctx);
uint32_t StaSendDeauth(StaContext* ctx, const uint8_t peer[6], uint16_t reason);
void StaSendNullFrame(StaContext* ctx, uint8_t powerManagement);
// Every received management frame (record of `length` bytes, length word
// first) heard on `rxChannel` at `rssi` dBm.
uint32_t StaRxMgmtFrame(StaContext* ctx, const uint8_t* frame, size_t length, uint8_t rxChannel, int32_t rssi);
// A received action frame to the handler of its category and action.
void StaDispatchAction(StaContext* ctx, const uint8_t* frame, size_t length);

// --- authentication ---
uint32_t AuthStart(StaContext* ctx);
uint32_t AuthOnResponse(StaContext* ctx, const uint8_t* frame, size_t length);
uint32_t AuthAnswerRequest(StaContext* ctx, const uint8_t* frame, size_t length);
uint32_t AuthAnswerChallenge(StaContext* ctx, const uint8_t* frame, size_t length);
// The ad hoc responder's challenge text.
extern const uint8_t kChallengeText[128];

// --- association ---
const uint8_t* StaBuildSecurityElement(StaContext* ctx, BssSlot* slot, const uint8_t* element);
const uint8_t* WpaFindSuite(uint8_t wanted, const uint8_t oui[3], const uint8_t* list, const uint8_t* end,
                            uint8_t* out);
uint32_t AssocSendRequest(StaContext* ctx, const uint8_t* address);
// The 26-byte HT Capabilities body: the device's capability fields with the
// width, guard interval and SM power save in use; notes whether 40 MHz is offered.
void HtBuildCapabilities(StaContext* ctx, uint8_t body[26]);
// The association request without the CCKM hand-off.
uint32_t AssocSendRequestPlain(StaContext* ctx, const uint8_t* address);
// The HT elements of a request (capabilities, the pre-standard vendor form,
// the HT information of the channel in use); each writes nothing while HT is
// disabled and answers the end of what it wrote.
uint8_t* HtAppendCapElement(StaContext* ctx, const BssSlot* slot, uint8_t* p);
uint8_t* HtAppendVendorCapElement(StaContext* ctx, const BssSlot* slot, uint8_t* p);
uint8_t* HtAppendInfoElement(StaContext* ctx, const BssSlot* slot, uint8_t* p);
// Basic-rate marks on a rate element: the four CCK rates; 6, 12 and 24 Mb/s;
// 3, 6 and 12 Mb/s.
void RatesMarkCckBasic(uint8_t* element);
void RatesMarkOfdmBasic(uint8_t* element);
void RatesMarkHalfBasic(uint8_t* element);
// The reassociation request to the network of `address` (the fast roam's
// form: no QoS, no echoed or extra vendor element): 0 sent, 1 no frame free,
// 3 no security element to offer, 4 no such network.
uint32_t AssocSendReassocRequest(StaContext* ctx, const uint8_t* address);
uint32_t AssocOnResponse(StaContext* ctx, const uint8_t* frame, size_t length);
void StaApplyCurrentBss(StaContext* ctx);
void StaTrackErpProtection(StaContext* ctx, BssSlot* slot);
void StaTrackShortSlot(StaContext* ctx, const BssEntry* entry);
void StaOnAidSet(StaContext* ctx);
// The QoS kind of a network's QoS flags (2 WMM, 1 802.11e, 4 WMM subtype 5, 0 none).
uint32_t QosChooseKind(uint32_t flags);
// The table slot of the target network (address and the requested SSID).
BssSlot* StaFindTargetSlot(StaContext* ctx, const uint8_t* address);

// --- connection control ---
int StaChooseBss(StaContext* ctx);
int StaFindRoamCandidate(StaContext* ctx);
uint32_t StaRoamEvaluate(StaContext* ctx, bool resultsReady);
uint32_t StaRoamTo(StaContext* ctx, int index);
void StaRoamRetry(StaContext* ctx);
bool StaIsCurrentBssMissing(StaContext* ctx);
void StaSaveConnection(StaContext* ctx);
void StaRestoreConnection(StaContext* ctx);
void StaDisconnect(StaContext* ctx, bool indicate);
void StaLinkEstablished(StaContext* ctx);
void StaOnMgmtFailure(StaContext* ctx, bool timedOut);
uint32_t StaClassifyRates(const BssEntry* entry);
bool StaTryFlags(StaContext* ctx, uint32_t mask, uint32_t bits);
uint32_t ScanRequestSsid(StaContext* ctx, const NdisSsid* ssid);
uint32_t ScanRequestAll(StaContext* ctx);
// A scan for the one network of that BSSID.
uint32_t ScanRequestBssid(StaContext* ctx, const uint8_t bssid[6]);
bool SsidEquals(const NdisSsid& a, const NdisSsid& b);
bool StaIsLinkUp(const StaContext* ctx);
bool StaIsLinkBusy(const StaContext* ctx);
// The slot is the current network: BSSID, channel, privacy and SSID (a
// hidden network's beacon counts).
bool BssIsCurrent(const StaContext* ctx, const BssSlot* slot);

uint32_t StaConnectRequest(StaContext* ctx, const NdisSsid* ssid, uint32_t kind);
uint32_t StaConnectStep(StaContext* ctx, uint8_t start);
void StaOnScanComplete(StaContext* ctx);
// Five seconds after a scan its results are no longer fresh.
void StaScanFreshExpired(StaContext* ctx);
void StaLinkTick(StaContext* ctx);
void StaStartLinkTick(StaContext* ctx);
void StaArmBeaconTimer(StaContext* ctx);
void StaClearConnectionState(StaContext* ctx);
// Shutdown: an authenticated or associated station says goodbye (reason 3).
void StaLeaveNetwork(StaContext* ctx);

void StaIndicateDisconnect(StaContext* ctx);
// The link's rate set to the device again, as the fixed rate (legacy or
// HT) or the automatic choice now allows; only while associated.
void RateSetApply(StaContext* ctx);
// The device's first rate index for the current network: 3 for a CCK-only
// network, else 12.
uint32_t RateSetStartIndex(const StaContext* ctx);
// The channel the device-level channel OID sets (0: automatic) and reads.
void StaSetChannel(StaContext* ctx, uint8_t channel);
uint8_t StaGetChannel(const StaContext* ctx);
uint32_t StaGetChannelRange(const StaContext* ctx);
// Power save: the wake-up clears the beacon counters and answers 1 when
// associated, else 2; the station may sleep with no attempt or scan under
// way in an infrastructure network.
uint32_t StaPowerSaveResetCounters(StaContext* ctx);
bool StaCanEnterPowerSave(const StaContext* ctx);
// An SSID a connection may be asked for: empty, or not starting with a
// control byte, 0xA0 or 0xFF.
bool StaIsSsidUsable(const NdisSsid& ssid);
void StaArmDeferredConnect(StaContext* ctx);
void StaDeferredConnectTick(StaContext* ctx);
// 0, or 13 for a mode above 2.
uint32_t StaSetInfrastructureMode(StaContext* ctx, uint32_t mode);
uint32_t StaSetAuthMode(StaContext* ctx, uint32_t mode);
// Follows a channel switch the network announced, once its count ran out
// (not while a scan holds the channel).
void StaSwitchChannel(StaContext* ctx);
// The device must tune 20 MHz wide whatever width is in use: while a scan
// steps through its channels, and while a join tunes to a network without HT.
bool StaForce20MHz(const StaContext* ctx);
// The radio-off OID: an associated station leaves with reason 3 and drops its keys.
void StaDeauthIfConnected(StaContext* ctx);
void StaConnectFailed(StaContext* ctx);
void StaOsConnectFailed(StaContext* ctx);
void StaReportLinkUp(StaContext* ctx);
void StaCompleteConnect(StaContext* ctx);
void StaIndicateConnect(StaContext* ctx);

// --- HT link choices ---
// The width, extension offset and guard interval for the network of `slot`
// (joining) or, without one, for a network the station starts on `channel`
// (band 1: 5 GHz); a changed guard interval goes to the device (0x0124).
void StaChooseChannelWidth(StaContext* ctx, const BssSlot* slot, uint8_t channel, uint8_t band);
int32_t StaGetChannelWidth(const StaContext* ctx);
int32_t StaGetExtChannelOffset(const StaContext* ctx);
// The device's rate statistics start at this rate (100 bit/s) on `entry`'s network.
uint32_t RateStatsBase(const StaContext* ctx, const BssEntry* entry);
// Spatial-multiplexing power save: events 1 static and 2 dynamic asked for,
// 3 a beacon of the current network, 4 the dynamic step confirmed, 5 off.
uint32_t StaSmPowerSaveStep(StaContext* ctx, uint8_t event);
// The action frame {7, 1, enabled, mode}: 0 sent, 1 no frame free, 4 no context or address.
uint32_t StaSendSmPowerSave(StaContext* ctx, const uint8_t peer[6], uint8_t enabled, uint8_t mode);
// A network's announcement of its own SM power save (received action 7/1).
void StaOnSmPowerSave(StaContext* ctx, const uint8_t* frame, size_t length);

// The user's transmit power (OID_PRIV_TX_POWER) for the network of `slot`;
// true when the level in use changed (the caller tells the device).
bool StaUpdateTxPowerLevel(StaContext* ctx, const BssSlot* slot);
// The wireless mode setting changed: an associated station takes the rates
// of its network that the new mode allows and gives them to the device.
void StaRederiveRates(StaContext* ctx);

// The network's answer to the 20/40 coexistence report (category 5,
// action 0) restarts the coexistence scan timer.
void StaActionCat5Handler(StaContext* ctx, const uint8_t* frame, size_t length);

// --- periodic scans and resets ---
void StaArmCoexScanTimer(StaContext* ctx, uint32_t ms);
void StaCoexScanTick(StaContext* ctx);
// A reset asked for while a scan runs waits for the scan's end: true when
// it was held (NDIS is answered pending).
bool StaDeferResetWhileScanning(StaContext* ctx);

// The connection part of a beacon or probe response of a listed network
// (after the table update); `slot` is its table slot.
void StaOnBeaconLink(StaContext* ctx, const uint8_t* frame, size_t length, BssSlot* slot);

} // namespace sta
