// The BSS table: what the station hears of the networks around it, kept as
// the published BSSID list, one parsed descriptor per network and the table
// slots that tie them together with the raw elements.
#pragma once

#include "stacontext.h"

namespace sta {

// Offsets in a received frame record (length word, four-address header).
enum : size_t {
    kRecA1 = 6, kRecA2 = 12, kRecA3 = 18, kRecBody = 32,
    kRecTimestamp = 32, kRecInterval = 40, kRecCapability = 42, kRecElements = 44,
};

uint8_t BssChannelBand(uint8_t kind, uint8_t channel);
uint8_t ChannelFromFrequency(uint32_t kHz);
// The DSConfig frequency of a channel heard on `rxChannel` (its band decides
// between the 2.4 GHz and the 5 GHz reading of channels 1..14).
uint32_t FrequencyFromChannel(uint8_t channel, bool on5GHz);

uint8_t RateToIndex(uint8_t rate);
void RateSetOrderByIndex(StaContext* ctx, uint8_t rates[14]);
void RateSetTrimToFixedRate(StaContext* ctx, uint8_t rates[14]);

uint8_t* IeWriteElement(uint8_t* out, uint8_t id, uint8_t length, const uint8_t* bytes);
uint8_t* IeCopyBytes(uint8_t* out, const uint8_t* bytes, int n);

BssSlot* BssFindEntry(StaContext* ctx, const uint8_t bssid[6], uint8_t channel);
bool BssIsHtCapable(StaContext* ctx, const uint8_t bssid[6], uint8_t channel);
bool BssSlotIsHtCapable(const BssSlot* slot);
void BssGetHtCapInfo(StaContext* ctx, const uint8_t bssid[6], uint8_t channel, uint16_t* out);
void BssGetHtMcsSet(StaContext* ctx, const uint8_t bssid[6], uint8_t channel, uint8_t out[16]);
uint32_t BssIsWmmCapable(StaContext* ctx, const uint8_t bssid[6], uint8_t channel);

// `element` points at the element id; the caller has checked that the
// element's 2 + length bytes lie inside the frame.
uint32_t BssParseQosElement(StaContext* ctx, BssEntry* entry, const uint8_t* element);
void BssParseAssocRespElements(StaContext* ctx, const uint8_t* frame, size_t length);
void BssParseBeacon(StaContext* ctx, BssEntry* entry, const uint8_t* frame, size_t length);
uint32_t BssBuildRecord(StaContext* ctx, NdisWlanBssid* record, const uint8_t* frame, size_t length,
                        uint8_t* bandCode);
uint32_t BssFillFromFrame(StaContext* ctx, const uint8_t* frame, size_t length, NdisWlanBssid* record,
                          BssSlot* slot, BssEntry* entry);
uint16_t BssBuildElementBlob(StaContext* ctx, uint8_t* blob, const uint8_t* frame, size_t length);
void BssCaptureSecurityElements(StaContext* ctx, BssSlot* slot);

// The table update for one beacon or probe response (record of `length`
// bytes) heard at `rssi` dBm.
void BssUpdateFromFrame(StaContext* ctx, const uint8_t* frame, size_t length, int32_t rssi);

void BssSaveCurrentEntry(StaContext* ctx);
void BssAddCurrentEntry(StaContext* ctx);
void BssAddCurrentIfMissing(StaContext* ctx);
void BssMakeCurrent(StaContext* ctx, BssSlot* slot);
void StaSnapshotBssList(StaContext* ctx);

// The beacon filter of the receive path that feeds the table: the channel
// (DS element, else the one heard on) must be listed and allow the
// network's kind.
// Frame tests on a frame record of `length` bytes. The vendor control frame
// is a data frame carrying the chip maker's link-level handshake.
bool StaIsVendorControlFrame(const uint8_t* frame, size_t length);
bool StaIsMgmtOrVendorFrame(const uint8_t* frame, size_t length);
bool MacIsSubtype4Frame(const uint8_t* frame, size_t length);

void StaOnBeacon(StaContext* ctx, const uint8_t* frame, size_t length, uint8_t rxChannel, int32_t rssi);

} // namespace sta
