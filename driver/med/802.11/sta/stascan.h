// Scans: the scan start with its channel mask, and the foreground and
// background step machines that visit the channel list, send probe requests
// and come back to the network's channel between two scanned channels.
#pragma once

#include "stacontext.h"

namespace sta {

struct ScanRequest {
    uint16_t kind;        // 0 all networks, 2 directed
    uint8_t bssid[6];     // broadcast: any
    uint8_t ssid[32];     // zero-padded; all zero: any
    uint16_t passive;     // 1: listen only
    ChannelListEntry channels[kChannelListSize];
    uint16_t words[2];
};

// Scan steps (the same numbers in both machines).
enum : uint32_t {
    kScanIdle = 0, kScanBegin = 1, kScanFirstChannel = 2, kScanChannelSet = 3, kScanGoHome = 4,
    kScanHomeDwell = 5, kScanLeaveAgain = 6, kScanNext = 7, kScanFinish = 9,
};

uint32_t ScanStart(StaContext* ctx, const ScanRequest* request);
void ScanForegroundStep(StaContext* ctx);
void ScanBackgroundStep(StaContext* ctx);
void ScanNextChannel(StaContext* ctx);
void ScanAbort(StaContext* ctx);
uint32_t ScanSendProbe(StaContext* ctx);
// A probe request for the current SSID to a network's BSSID (or, without
// one, to everybody), as the link checks and the authentication start send it.
void StaSendProbeToBss(StaContext* ctx, const BssEntry* network);
void ScanProbeRepeat(StaContext* ctx);
// The dwell on a scan channel: probes when it may, then the dwell timer with
// the step machine's expiry (foreground or background); answers 2.
uint32_t ScanStartDwell(StaContext* ctx, StaCompletion dwellExpired);
void ScanForegroundDwellExpired(StaContext* ctx);
void ScanBackgroundDwellExpired(StaContext* ctx);
// A scan that found networks points the vendor handshake at channel 11.
void ScanSetChannelHint(StaContext* ctx, const BssidList* list);

} // namespace sta
