// WMM and 802.11e QoS of the association: the QoS kind, the WMM elements,
// the EDCA parameters given to the device, the traffic-stream records of
// admission control with their frames, and the 20/40 coexistence action.
// Everything here works on the station context alone; the admission
// machine's timers and frame handlers are in staqos.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stacontext.h"

namespace sta {

enum : uint32_t { kQosNone = 0, kQosEdca = 1, kQosWmm = 2, kQosWmm5 = 4 };
constexpr uint8_t kActionCategoryQos = 1;
enum : uint8_t { kActionAddtsReq = 0, kActionAddtsRsp = 1, kActionDelts = 2 };
constexpr uint16_t kStatusTsDelay = 40;
constexpr uint32_t kAddtsTimeoutMs = 512;

// Access category of a user priority (0 best effort, 1 background, 2 video, 3 voice).
uint8_t AccessCategoryOf(uint8_t userPriority);

// The default EDCA set (16 bytes: four records) into `out`.
void WmmDefaultEdca(uint8_t out[16]);

// A WMM element of a known subtype; `element` starts at its ID and
// `available` bytes may be read.
bool WmmIsElement(const uint8_t* element, size_t available);
// The WMM subtype of a WMM element, or -1.
int WmmSubtype(const uint8_t* element, size_t available);

// The association request's QoS element for the network; answers the
// position after it.
uint8_t* WmmWriteAssocElement(StaContext* ctx, const BssEntry* bss, uint8_t* out);

// The network's EDCA set becomes the association's: the device gets it and
// the admission records start again.
void WmmApplyBssParams(StaContext* ctx, const BssEntry* bss);
void WmmApplyEdca(StaContext* ctx, uint8_t set[18]);

// TS Info fields.
inline uint8_t TsInfoTsid(const uint8_t ts[3]) { return (ts[0] >> 1) & 0xF; }
inline uint8_t TsInfoDirection(const uint8_t ts[3]) { return (ts[0] >> 5) & 3; }
inline uint8_t TsInfoAccessPolicy(const uint8_t ts[3]) { return static_cast<uint8_t>((ts[0] >> 7 | ts[1] << 1) & 3); }
inline uint8_t TsInfoUserPriority(const uint8_t ts[3]) { return (ts[1] >> 3) & 7; }
TspecRecord* TspecFind(StaContext* ctx, const uint8_t tsInfo[3]);

// The ADDTS request body (from the category byte) of a record; answers its length.
uint32_t TspecBuildAddts(const StaContext* ctx, const TspecRecord* r, uint8_t token, uint8_t* body);

// A received ADDTS response body (from the category byte), read one way
// whatever order its elements come in: the TSPEC element (the WMM form for
// the WMM kinds, ID 13 for 802.11e) wherever it stands, and the TS Delay (a
// WMM element of subtype 8, or ID 43) wherever it stands.
struct AddtsResponse {
    uint8_t token;
    uint16_t status;
    const uint8_t* tspec; // the 55-byte body, or null
    bool hasDelay;
    uint32_t delayTu;
};
bool TspecReadAddtsRsp(const uint8_t* body, size_t length, uint32_t kind, AddtsResponse& out);

// The 20/40 coexistence action to the access point (category 7, action 8).
void HtSendCoexAction(StaContext* ctx, uint8_t flags);

} // namespace sta
