// BSS start and restart with their host commands, the BSS parameter block of
// host command 0x1101, the automatic channel choice, the neighbour list and
// the media state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostcmd.h"

struct ApContext;

// ---- the BSS parameter block (payload of host command 0x1101) ----
//
// The firmware beacons and answers probe requests from this block; the
// access point's own association responses take their capability and rates
// from the same block (the BSS start command carries it too). Offsets:
//
//   0  32  SSID, zero padded
//  32   1  BSS type (1: infrastructure)
//  33   2  beacon period in TU (little endian)
//  35   1  DTIM period
//  36   1  SSID length (0..32)
//  37   1  flags: bit 0 hide the SSID (beacons carry an empty SSID and only
//          directed probe requests are answered), bit 1 send an ERP element
//  38   1  wireless mode (low byte of AP_Mode)
//  39   1  band: 0 2.4 GHz, 1 5 GHz
//  40   4  reserved, 0
//  44   9  parameter element: 3 (DS parameter set), 1, channel, 6 zero bytes
//  53   2  capability information (little endian)
//  55  14  basic rate set, 500 kbit/s units, zero terminated
//  69  14  operational rate set (basic ones included), zero terminated
//  83   1  length L of the security elements
//  84   L  security elements exactly as they go on the air: the RSN element
//          (48) and/or the WPA element (221, OUI 00-50-F2 type 1)
//  84+L .. 299  zero
constexpr size_t ApBssParamsSize = 300;
constexpr size_t ApBssParamsSecurityOffset = 84;
constexpr size_t ApBssParamsSecurityMax = ApBssParamsSize - ApBssParamsSecurityOffset;
constexpr uint8_t ApBssFlagHideSsid = 0x01;
constexpr uint8_t ApBssFlagErp = 0x02;

constexpr uint16_t ApCapEss = 0x0001;
constexpr uint16_t ApCapPrivacy = 0x0010;
constexpr uint16_t ApCapShortPreamble = 0x0020;
constexpr uint16_t ApCapShortSlot = 0x0400;

// Fills the block from the first BSS configuration and the BSS fields.
void ApBuildBssParams(ApContext* ctx, uint8_t out[ApBssParamsSize]);

// ---- host commands of the BSS start, the channel scan and the SSID setting ----
constexpr uint16_t FwCmdBssEnable = 0x1100;
constexpr uint16_t FwCmdBssParams = 0x1101;
constexpr uint16_t FwCmdBroadcastSsid = 0x0050;
constexpr uint16_t FwCmdScanPrepare = 0x0107;
// FwCmdSetChannel, FwCmdSetBssid, FwCmdSetMacAddress and FwCmd010F (the
// three protection bits of the BSS, sent when one of them changes) are the
// catalogue's codes (hostcmd.h).

// BSS commands (kind byte 0 of a 301-byte block, argument from byte 1).
constexpr uint8_t ApBssCmdDeauth = 2;
constexpr uint8_t ApBssCmdDisassoc = 3;
constexpr uint8_t ApBssCmdReset = 6;
constexpr uint8_t ApBssCmdStart = 8;
constexpr size_t ApBssCommandSize = 301;

// 0, or 1 when the block cannot be allocated.
int ApQueueBssCommand(ApContext* ctx, uint8_t flag);
// 1 for a null block or an unknown station; 0 otherwise.
int ApPostBssCommand(ApContext* ctx, const uint8_t* block);

// The restart sequence: BSS off, wait for a channel, parameters, broadcast
// SSID, BSS on. Passive level (it sleeps).
void ApRestartBss(ApContext* ctx);
void ApWaitForChannel(ApContext* ctx);

// ---- automatic channel choice ----
constexpr size_t ApChannelTableSize = 42;
// What a scan looks for and where. The access point's own channel scans
// carry an empty channel list: it then visits the channels of its wireless
// mode.
struct ApScanRequest {
    uint32_t kind;               // 2 for the OID scans
    uint8_t bssid[6];
    uint32_t ssidLength;
    uint8_t ssid[32];
    uint16_t apChannelScan;      // 1 for the access point's channel scan
    uint8_t channels[ApChannelTableSize];
    uint16_t dwell[2];
};
// A channel scan with a request of the access point's own; the result of
// ApStartChannelScan.
int ApRequestChannelScan(ApContext* ctx, bool delayed);
// Clears the collected neighbours and starts: delayed (OID scans), the
// neighbours heard on the current channel during one second are published;
// otherwise the channels are visited in turn and one is chosen. Answers 2
// (pending).
int ApStartChannelScan(ApContext* ctx, const ApScanRequest* request, bool delayed);
void ApChannelScanStep(ApContext* ctx, void* unused = nullptr);
void ApNextScanChannel(ApContext* ctx);
void ApScanDone(ApContext* ctx, void* unused = nullptr);
// counts: per channel-table entry, the neighbours heard on it.
void ApChooseChannel(ApContext* ctx, const uint16_t counts[ApChannelTableSize]);
void ApCountBssPerChannel(ApContext* ctx);
uint32_t ApChannelToFrequency(const ApContext* ctx, uint8_t channel);
int ApSetChannel(ApContext* ctx, uint8_t channel);
uint8_t ApGetChannel(const ApContext* ctx);

// OID scans for a BSSID (6 bytes) or an SSID (u32 length, 32 bytes): the
// access point does not leave its channel for them; both collect the
// neighbours heard for one second like the BSSID-list scan. Answer 2
// (pending), or 13 for a malformed buffer.
int ApScanBssid(ApContext* ctx, const uint8_t* buffer, size_t length);
int ApScanSsid(ApContext* ctx, const uint8_t* buffer, size_t length);

// ---- neighbour list ----
constexpr size_t ApNeighbourRecordSize = 104;   // NDIS_WLAN_BSSID
constexpr size_t ApNeighbourMax = 255;
constexpr size_t ApNeighbourBufferSize = 4 + ApNeighbourMax * ApNeighbourRecordSize;
// A received beacon in the device layout (length word, 30-byte header,
// body from offset 32); frameLength is the whole record's length.
void ApOnNeighbourBeacon(ApContext* ctx, const uint8_t* frame, size_t frameLength);
// The beacon as an NDIS_WLAN_BSSID record and its timestamp; false when it
// is not listed (truncated, no usable SSID, another channel's network).
bool ApParseNeighbourBeacon(const ApContext* ctx, const uint8_t* frame, size_t frameLength,
                            uint8_t record[ApNeighbourRecordSize], uint64_t* timestamp);
// The published list (u32 count, records).
const uint8_t* ApGetBssTable(ApContext* ctx);
int ApNeighbourInit(ApContext* ctx);
void ApNeighbourFree(ApContext* ctx);

// ---- media state and SSIDs ----
constexpr uint32_t ApStatusMediaConnect = 0x4001000B;
constexpr uint32_t ApStatusMediaDisconnect = 0x4001000C;
constexpr uint32_t ApUserEventScanDone = 6;
void ApIndicateMediaConnect(ApContext* ctx);
void ApIndicateMediaDisconnect(ApContext* ctx);
// SSID record: u32 length, then the bytes.
bool ApIsSsidValid(const uint8_t* record);
