// Device passwords: the eight-digit PIN with its Wi-Fi Simple Config
// checksum digit, drawn from a strong random source.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zv::pairwell {

// Fills the buffer with random bytes; false when the source failed.
using RandomBytes = std::function<bool(void* out, size_t len)>;

// The checksum digit of a seven-digit number.
uint32_t pinChecksum(uint32_t p7);
// The eight-digit PIN from the three drawn parts (A 100..999, B 0..999, C 0..9).
uint32_t pinFromParts(uint32_t a, uint32_t b, uint32_t c);
// A uniform value in [0, bound) without the bias of a plain remainder;
// false when the source failed.
bool uniformBelow(const RandomBytes& rng, uint32_t bound, uint32_t& out);
// A new PIN as eight digits and a terminating zero; false (and an empty
// text) when the random source failed.
bool generatePin(const RandomBytes& rng, char out[9]);
// Exactly eight decimal digits (within maxLen bytes, zero-terminated or
// not) whose last is the checksum of the first seven.
bool validPin(const char* text, size_t maxLen);

}  // namespace zv::pairwell
