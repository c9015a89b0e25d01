// Ad hoc networks: starting and joining an independent BSS, the beacon the
// device sends for it (the station builds it whole and hands it over with
// host command 0x0100), the rebuild after a merge, and the rates and QoS of an
// ad hoc link.
#pragma once

#include <cstddef>

#include "stacontext.h"

namespace sta {

// What a start of a new network asks for (the layout the connection control
// fills).
struct AdhocStartParams {
    uint8_t ssid[32];
    uint8_t pad0[2];
    uint16_t beaconInterval; // TU, at least 1
    uint8_t dtimPeriod;      // at least 1
    uint8_t pad1;
    uint16_t atimWindow;
    uint8_t pad2[4];
    uint8_t channel; // 0: choose; at most 196
    uint8_t pad3[7];
    uint16_t capability; // the IBSS bit must be set
    uint8_t ratesA[12];  // codes without the basic bit
    uint8_t ratesB[12];
    uint8_t ssidLength;
    uint8_t pad4[1];
};
static_assert(offsetof(AdhocStartParams, beaconInterval) == 34 && offsetof(AdhocStartParams, atimWindow) == 38 &&
              offsetof(AdhocStartParams, channel) == 44 && offsetof(AdhocStartParams, capability) == 52 &&
              offsetof(AdhocStartParams, ratesA) == 54 && offsetof(AdhocStartParams, ratesB) == 66 &&
              offsetof(AdhocStartParams, ssidLength) == 78);

// What a join asks for; the join itself uses only the BSSID.
struct AdhocJoinParams {
    uint8_t bssid[6];
    uint8_t ssidLength;
    uint8_t ssid[32];
    uint16_t beaconInterval;
    uint16_t capability;
    uint8_t rates[8];
};

// Offsets in the 408-byte beacon request (AdhocBeaconRequest, host command 0x0100).
enum : size_t {
    kBeaconRequestSize = sizeof(AdhocBeaconRequest),
    kBrIbssOffset = 8, kBrFrameLength8 = 12, kBrCapability = 16, kBrBodyLength28 = 18, kBrInterval = 22,
    kBrAtim = 26, kBrNewBssid = 28, kBrBssid = 32, kBrTimestamp = 38, kBrSsidLength = 46, kBrSsid = 47,
    kBrRates = 79, kBrDtim = 111, kBrChannel = 115, kBrFrameLength = 132, kBrFrame = 133, kBrFrameRoom = 256,
    kBrErpProtection = 389, kBrRateSet = 393, kBrBand5 = 407,
};

// 2 (beacon handed to the device) or 3 (parameters refused); the parameters'
// channel is written back when it was chosen here.
uint32_t AdhocStart(StaContext* ctx, AdhocStartParams* params);
// 2, or 3 when the BSSID is not in the BSS table.
uint32_t AdhocJoin(StaContext* ctx, const AdhocJoinParams* params);
// A new beacon after a merge (joined network: rejoin under the current
// BSSID) or a failed rejoin (started network: a new BSSID); 2.
uint32_t AdhocRebeacon(StaContext* ctx, StaCompletion done);
// Builds the frame buffer of `request` and its length and offset fields.
void AdhocBuildBeacon(StaContext* ctx, AdhocBeaconRequest* request, uint8_t newBssid, const BssSlot* slot);
void AdhocBuildBeaconFromState(StaContext* ctx, AdhocBeaconRequest* request, uint8_t newBssid);
void AdhocTakeStartParams(StaContext* ctx, const AdhocStartParams* params);

// The link rate set of an ad hoc link, each ending with RateSetApply.
void StaRatesForJoin(StaContext* ctx, const BssSlot* slot);
void StaRatesAutomatic(StaContext* ctx, const BssSlot* slot);
void StaRatesFromBss(StaContext* ctx, const BssSlot* slot);
void StaSetupQosFromBss(StaContext* ctx, const BssSlot* slot);

// The connection control's ad hoc start and join.
uint32_t StaStartOwnIbss(StaContext* ctx);
uint32_t StaJoinIbssFromList(StaContext* ctx, int index);
// 0 when the start is under way (the device confirms later), else the
// start's answer with the connect attempt ended.
uint32_t StaStartIbssStep(StaContext* ctx, AdhocStartParams* params);
uint32_t StaJoinIbssStep(StaContext* ctx, const AdhocJoinParams* params);

// The ad hoc states of the beacon handling (joining, joined, started,
// rejoining), for a frame of `slot` heard while no scan runs.
void AdhocOnBeacon(StaContext* ctx, const uint8_t* frame, size_t length, BssSlot* slot);
// Whether the timer of the network of `other` is ahead of ours (the other
// network is the older): only then does a joined station merge into it.
bool AdhocTimerAhead(const StaContext* ctx, const BssSlot* other);
// The channel a started network takes when none is asked for.
uint8_t AdhocDefaultChannel(const StaContext* ctx);

} // namespace sta
