// Base types shared by the driver's foundation and its 802.11 layers.
// Kept deliberately small: fixed-width integers and the sizes every layer
// agrees on. Anything owned by one module belongs in that module's header.
#pragma once

#include <cstddef>
#include <cstdint>

// An IEEE 802 MAC address.
constexpr uint32_t DRV_MAC_ADDRESS_LENGTH = 6;

// Number of elements of a fixed-size array.
template <typename T, size_t N>
constexpr size_t DrvArrayCount(const T (&)[N]) { return N; }
