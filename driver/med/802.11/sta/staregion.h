// Regulatory channel plans: the built-in region plans, the Country element,
// the channel list derived from a plan and the channel-flag lookups.
#pragma once

#include "stacontext.h"

namespace sta {

int StaRegionCodeIndex(uint32_t code);
void StaApplyRegion(StaContext* ctx);
void StaLoadDefaultPlan(StaContext* ctx, uint8_t source);
void StaBuildRegionPlan(StaContext* ctx, RegionPlan* plan, uint32_t index, uint8_t source);
void StaLoadScanAllPlan(StaContext* ctx);
// `element` points at the element's body (the country string), `length` is
// the element's length.
void StaApplyCountryElement(StaContext* ctx, const uint8_t* element, size_t length);
bool StaChannelFlags(uint8_t channel, const StaContext* ctx, uint8_t* flags);
void StaChannelFlagsGet(const StaContext* ctx, uint8_t channel, uint8_t* flags);

// Channel list from the active plan, or from the all-channels plan.
void StaBuildChannelList(StaContext* ctx);
void StaBuildChannelListDefault(StaContext* ctx);
void StaBuildChannelListFrom(StaContext* ctx, const RegionPlan& plan, ChannelList* out);

void ChannelMaskBuild(const ChannelList& list, ChannelMask* mask);
bool ChannelMaskHas(const ChannelMask& mask, uint8_t channel);

bool PlanIsEmpty(const RegionPlan& plan);

} // namespace sta
