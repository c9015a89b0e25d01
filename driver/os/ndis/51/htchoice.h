// The HT link choices: what the registry and the OIDs request, and what is in
// use on the current network. The foundation keeps them in the role's common
// head (the channel command reads the width); the station refines the "in use"
// half for each network it joins or starts.
#pragma once

#include <cstdint>

struct Dot11HtChoice {
    int32_t widthRequested, widthInUse;         // 2 = 20 MHz, 4 = 40 MHz, -1 automatic
    int32_t extOffsetRequested, extOffsetInUse; // 3 below, 1 above, 0 none, 2 automatic
    uint32_t giRequested, giInUse;              // guard-interval flags: bit 0 long, bit 1 short
    uint8_t mimoRequested, mimoInUse;           // 0..5, 255 automatic
};
