/*
 * Fills the active channel plan from built-in tables or a Country element and expands plans into
 * the one channelList that the flag lookups search. StaApplyRegion takes the device's index when
 * regionIndexConfigured is 0xFFFF and the configured one otherwise; both ways end in
 * StaBuildRegionPlan, which also rebuilds the list. StaApplyCountryElement changes only the plan,
 * so the list follows once StaBuildChannelList runs. In plans and lists alike, a first channel or
 * channel of 0 marks the end.
 */
#include "staregion.h"

#include <cstring>

#include "stabss.h"

namespace sta {
namespace {

// The entries hold the count24 2.4 GHz ranges first, then the count5 ranges for 5 GHz. Each is
// first channel, number of channels, maximum power and flags.
struct BuiltInPlan {
    uint8_t count24;
    uint8_t count5;
    RegionPlanEntry entries[10];
};

constexpr uint8_t P = 23; // dBm, every built-in entry
// Shares its index with kPlans, so the order of both tables must stay in step.
constexpr uint32_t kRegionCodes[12] = {0x10, 0x40, 0x30, 0x50, 0x60, 0x70, 0x42, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4};

// In the first row {1, 11} and {12, 2} give channels 1 to 13, and {36, 4} gives 36, 40, 44 and 48.
// Its closing {0, 0} entry is counted in count5 but only ends the band.
constexpr BuiltInPlan kPlans[12] = {
    {2, 5, {{1, 11, P, 0x3C}, {12, 2, P, 0x20}, {36, 4, P, 0x3D}, {52, 4, P, 0x25}, {149, 4, P, 0x35}, {165, 1, P, 0x25}, {0, 0, P, 0x00}}},
    {1, 3, {{1, 14, P, 0x1C}, {36, 4, P, 0x1D}, {34, 4, P, 0x05}, {52, 4, P, 0x05}}},
    {1, 3, {{1, 13, P, 0x3C}, {36, 4, P, 0x3D}, {52, 4, P, 0x25}, {100, 11, P, 0x25}}},
    {1, 3, {{1, 13, P, 0x3C}, {36, 4, P, 0x3D}, {52, 4, P, 0x25}, {149, 4, P, 0x35}}},
    {2, 5, {{1, 11, P, 0x3C}, {12, 2, P, 0x24}, {36, 4, P, 0x25}, {52, 4, P, 0x25}, {100, 11, P, 0x25}, {149, 4, P, 0x25}, {165, 1, P, 0x25}}},
    {1, 4, {{1, 13, P, 0x3C}, {36, 4, P, 0x3D}, {52, 4, P, 0x35}, {100, 7, P, 0x35}, {149, 4, P, 0x35}}},
    {1, 2, {{1, 13, P, 0x1C}, {36, 4, P, 0x1D}, {52, 4, P, 0x05}}},
    {1, 1, {{1, 11, P, 0x3C}, {52, 4, P, 0x25}}},
    {1, 2, {{1, 11, P, 0x3C}, {36, 4, P, 0x1D}, {52, 4, P, 0x05}}},
    {1, 3, {{1, 13, P, 0x3C}, {36, 4, P, 0x3D}, {52, 4, P, 0x25}, {100, 11, P, 0x25}}},
    {1, 2, {{1, 13, P, 0x3C}, {36, 4, P, 0x3D}, {52, 4, P, 0x25}}},
    {1, 1, {{1, 11, P, 0x3C}, {36, 4, P, 0x1D}}},
};

constexpr BuiltInPlan kAllChannels = {
    1, 6, {{1, 14, P, 0x04}, {34, 4, P, 0x05}, {36, 4, P, 0x05}, {52, 4, P, 0x05}, {100, 11, P, 0x05}, {149, 4, P, 0x05}, {165, 1, P, 0x05}}};

void CopyBuiltIn(RegionPlan* plan, const BuiltInPlan& b)
{
    // Clearing both bands first leaves zero entries behind the copied ones, which end the plan for
    // its readers.
    std::memset(plan->band24, 0, sizeof plan->band24);
    std::memset(plan->band5, 0, sizeof plan->band5);
    for (uint8_t i = 0; i < b.count24; ++i) plan->band24[i] = b.entries[i];
    // The 5 GHz part starts after the 2.4 GHz entries: with count24 2, band5[0] is entries[2].
    for (uint8_t i = 0; i < b.count5; ++i) plan->band5[i] = b.entries[b.count24 + i];
}

uint8_t DevAntennaMask(const StaContext* ctx, uint8_t band)
{
    // Band 1 stands for 2.4 GHz, 2 and 4 for 5 GHz. Without the port function only 2.4 GHz counts
    // as having an antenna.
    return ctx->port.AntennaMask ? ctx->port.AntennaMask(ctx->port.device, band) : (band == 1 ? 1 : 0);
}

} // namespace

bool PlanIsEmpty(const RegionPlan& plan) { return plan.band24[0].firstChannel == 0 && plan.band5[0].firstChannel == 0; }

int StaRegionCodeIndex(uint32_t code)
{
    for (int i = 0; i < 12; ++i)
        if (kRegionCodes[i] == code) return i;
    // Passed on to StaBuildRegionPlan as an unsigned index, -1 is out of range and selects plan 0.
    return -1;
}

void StaBuildRegionPlan(StaContext* ctx, RegionPlan* plan, uint32_t index, uint8_t source)
{
    if (index >= 12) index = 0;
    // Wipes the country string and power values too, so source and region code are set afterwards.
    std::memset(plan, 0, sizeof *plan);
    plan->source = source;
    if (ctx->regionIndexConfigured == 0xFFFF)
        plan->regionCode = ctx->port.RegionCode ? ctx->port.RegionCode(ctx->port.device) : 0x10;
    else
        plan->regionCode = static_cast<uint8_t>(ctx->regionInUse);
    CopyBuiltIn(plan, kPlans[index]);
    // Builds from ctx->plan, whatever plan points at; the list matches the new plan only when the
    // caller passes &ctx->plan.
    StaBuildChannelList(ctx);
}

void StaLoadDefaultPlan(StaContext* ctx, uint8_t source)
{
    if (!ctx) return;
    uint32_t index = ctx->port.RegionIndex ? ctx->port.RegionIndex(ctx->port.device) : 0;
    StaBuildRegionPlan(ctx, &ctx->plan, index, source);
}

void StaApplyRegion(StaContext* ctx)
{
    if (ctx->regionIndexConfigured == 0xFFFF) {
        StaLoadDefaultPlan(ctx, kPlanDevice);
        return;
    }
    // An index out of range becomes 0 here and again in StaBuildRegionPlan, so code and plan
    // agree: 20 gives code 0x10 and plan 0. regionInUse must be set before the call, which copies
    // it into the plan.
    uint32_t index = ctx->regionIndexConfigured < 12 ? ctx->regionIndexConfigured : 0;
    ctx->regionInUse = kRegionCodes[index];
    StaBuildRegionPlan(ctx, &ctx->plan, ctx->regionIndexConfigured, kPlanConfigured);
}

void StaLoadScanAllPlan(StaContext* ctx)
{
    CopyBuiltIn(&ctx->allPlan, kAllChannels);
    // Replaces the same channelList the active plan uses; StaBuildChannelList brings the active
    // one back.
    StaBuildChannelListDefault(ctx);
}

// The first element with a usable triplet for a band fixes that band, and later elements leave it
// alone. One or two bytes left over at the end are ignored.
void StaApplyCountryElement(StaContext* ctx, const uint8_t* e, size_t length)
{
    // The country string and at least one whole triplet.
    if (length < 6) return;
    if (!ctx->countryTaken24 && !ctx->countryTaken5) {
        ctx->plan.source = kPlanCountry;
        std::memcpy(ctx->plan.country, e, 3);
    }
    // Each triplet goes to the part of its own band: an element that lists
    // both bands fills both, and 5 GHz channels never land among the 2.4 GHz
    // entries. Operating-class triplets (first byte 201 and up) carry no
    // channels.
    const bool take24 = !ctx->countryTaken24, take5 = !ctx->countryTaken5;
    // take24 and take5 were read before the loop, so marking a band as taken at its first triplet
    // does not shut out the other triplets of the same element.
    size_t n24 = 0, n5 = 0;
    for (size_t off = 3; off + 3 <= length; off += 3) {
        const uint8_t* t = e + off;
        if (t[0] == 0 || t[0] >= 201 || t[1] == 0) continue;
        if (t[0] <= 14 && take24 && n24 < 14) {
            // The old entries go only when a usable triplet for the band turns up, so a band the
            // element does not mention keeps its plan. The band's power value comes from this
            // first triplet.
            if (n24 == 0) {
                std::memset(ctx->plan.band24, 0, sizeof ctx->plan.band24);
                ctx->countryTaken24 = 1;
                ctx->plan.power24 = t[2];
            }
            ctx->plan.band24[n24++] = {t[0], t[1], t[2], 0x1C};
        } else if (t[0] >= 15 && take5 && n5 < 28) {
            if (n5 == 0) {
                std::memset(ctx->plan.band5, 0, sizeof ctx->plan.band5);
                ctx->countryTaken5 = 1;
                ctx->plan.power5 = t[2];
            }
            ctx->plan.band5[n5++] = {t[0], t[1], t[2], 0x1D};
        }
    }
}

bool StaChannelFlags(uint8_t channel, const StaContext* ctx, uint8_t* flags)
{
    // With an empty plan nothing is found, even if channelList still has entries. On false, flags
    // keeps its old value.
    if (PlanIsEmpty(ctx->plan)) return false;
    for (const auto& e : ctx->channelList) {
        if (e.channel == 0) break;
        if (e.channel == channel) {
            *flags = e.flags;
            return true;
        }
    }
    return false;
}

// Does not report a miss, so the caller has to preset flags.
void StaChannelFlagsGet(const StaContext* ctx, uint8_t channel, uint8_t* flags)
{
    StaChannelFlags(channel, ctx, flags);
}

void StaBuildChannelListFrom(StaContext* ctx, const RegionPlan& plan, ChannelList* out)
{
    out->fill({0, 0, 0});
    size_t pos = 0;
    auto add = [&](uint8_t ch, const RegionPlanEntry& e) {
        // Channels beyond the list size are dropped; the zero fill above ends a shorter list.
        if (pos < kChannelListSize) (*out)[pos++] = {ch, e.maxPower, e.flags};
    };
    if (DevAntennaMask(ctx, 1) && plan.band24[0].firstChannel) {
        for (const auto& e : plan.band24) {
            if (e.firstChannel == 0) break;
            for (unsigned k = 0; k < e.count; ++k) add(static_cast<uint8_t>(e.firstChannel + k), e);
        }
    }
    if ((DevAntennaMask(ctx, 4) || DevAntennaMask(ctx, 2)) && plan.band5[0].firstChannel) {
        for (const auto& e : plan.band5) {
            if (e.firstChannel == 0) break;
            // 5 GHz channels lie four numbers apart: {52, 4} gives 52, 56, 60 and 64, while the
            // 2.4 GHz loop counts by one.
            for (unsigned k = 0; k < e.count; ++k) add(static_cast<uint8_t>(e.firstChannel + 4 * k), e);
        }
    }
}

void StaBuildChannelList(StaContext* ctx) { StaBuildChannelListFrom(ctx, ctx->plan, &ctx->channelList); }
void StaBuildChannelListDefault(StaContext* ctx) { StaBuildChannelListFrom(ctx, ctx->allPlan, &ctx->channelList); }

// Word 0 tells which groups of 16 channels are present, and word 1 + g has one bit per channel of
// group g. Channel 36 is group 2, bit 4: bit 2 of word 0 and bit 4 of word 3.
void ChannelMaskBuild(const ChannelList& list, ChannelMask* mask)
{
    mask->fill(0);
    for (const auto& e : list) {
        if (e.channel == 0) break;
        unsigned g = e.channel / 16;
        (*mask)[0] = static_cast<uint16_t>((*mask)[0] | (1u << g));
        (*mask)[1 + g] = static_cast<uint16_t>((*mask)[1 + g] | (1u << (e.channel % 16)));
    }
}

bool ChannelMaskHas(const ChannelMask& mask, uint8_t channel)
{
    unsigned g = channel / 16;
    // The channel's own word is read only if its group bit is set.
    return (mask[0] >> g & 1) && (mask[1 + g] >> (channel % 16) & 1);
}

} // namespace sta
