// Small MAC services: management headers in the device frame layout and the
// dialog-token counter.
#pragma once

#include "stacontext.h"

namespace sta {

constexpr size_t kDevHeader = 32; // length word and four-address header

// Writes a management header (frame control subtype, addresses 1..3, the
// next management sequence number) at the start of a device-layout buffer of
// at least kDevHeader bytes. The length word is left to the caller.
void MacBuildMgmtHeader(StaContext* ctx, uint8_t* frame, uint8_t subtype, const uint8_t a1[6], const uint8_t a3[6]);
// An action frame's header with category and action as body bytes 0 and 1,
// addressed to the current BSSID or to the given peer.
void MacBuildActionHeader(StaContext* ctx, uint8_t* frame, uint8_t category, uint8_t action);
void MacBuildActionHeaderTo(StaContext* ctx, uint8_t* frame, uint8_t category, uint8_t action, const uint8_t peer[6]);
uint8_t MacNextDialogToken(StaContext* ctx);

// Frame records in the device layout (frame control at offset 2).
// True for a control frame (frame-control type 1).
bool MacIsControlFrame(const uint8_t* frame);
// True when the frame's address 3 is the current BSSID while associated or
// joined to an ad hoc network; false in every other state.
bool StaIsFromCurrentBss(const StaContext* ctx, const uint8_t* frame);
// Whether the device may switch to the short preamble now: always while
// disconnected; connected, only when the current network is not listed or
// offers Short Preamble in its capability.
bool StaCanApplyPreamble(StaContext* ctx);
// Whether a received frame's rates count in the device's rate samples: data
// frames of the own network not sent to the broadcast address (address 2 is
// the access point when associated, address 3 the BSSID in an ad hoc network).
bool StaAcceptRxFrame(const StaContext* ctx, const uint8_t* frame);

} // namespace sta
