// The chip maker's link-level handshake: after an association with an
// access point of the chip maker, four messages over data frames of its
// LLC/SNAP protocol, each answered within 200 ms, followed through user
// events; the exchange's end restores the transmit power the association
// lowered.
#pragma once

#include <cstddef>

#include "stacontext.h"

namespace sta {

enum : uint32_t { kVendorHskIdle = 0, kVendorHskFailed = 0xFFFF };
constexpr uint32_t kVendorHskReplyMs = 200;

// The start request (OID buffer, `length` bytes): command 1 start, 2 stop;
// the key kind (1..3) and key index. Answers 0, or 3 for a request that is
// too short or names a key it cannot use (nothing changes then).
uint32_t VendorHskStart(StaContext* ctx, const uint8_t* request, size_t length);
void VendorHskSendMsg1(StaContext* ctx);
void VendorHskSendMsg2(StaContext* ctx);
void VendorHskSendMsg3(StaContext* ctx);
void VendorHskSendMsg4(StaContext* ctx);
// A received vendor control frame (device layout, `length` bytes): 0 when a
// reply was accepted, 3 otherwise.
uint32_t VendorHskReceive(StaContext* ctx, const uint8_t* frame, size_t length);
uint32_t VendorHskOnReply1(StaContext* ctx, const uint8_t* frame, size_t length);
uint32_t VendorHskOnReply2(StaContext* ctx, const uint8_t* frame, size_t length);
uint32_t VendorHskOnReply3(StaContext* ctx, const uint8_t* frame, size_t length);
uint32_t VendorHskOnReply4(StaContext* ctx, const uint8_t* frame, size_t length);
void VendorHskTimeout(StaContext* ctx);
// The 52-byte answer of the result query: text length, text, value A, value B.
void VendorHskResult(const StaContext* ctx, uint8_t out[52]);
// The association with a network whose chip-maker element asks for it runs
// at transmit power level 1; `restore` puts the saved level back.
void VendorHskLowerPower(StaContext* ctx);
void VendorHskRestorePower(StaContext* ctx);
// The chip maker's element of the list entry of `slot` (its vendor slot), or null.
const VendorSlot* VendorSlotOf(const StaContext* ctx, const BssSlot* slot);

} // namespace sta
