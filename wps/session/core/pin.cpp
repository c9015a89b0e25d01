/*
 * Draws eight-digit PINs from a random source and checks given ones; generatePin and validPin both
 * rest on pinChecksum for the last digit.
 */
#include "pin.h"

#include <cstdio>
#include <cstring>

namespace zv::pairwell {

// Weights the digits 3, 1, 3, 1 and so on from the left: 1234567 gives 3 * (1+3+5+7) + (2+4+6) =
// 60, so its checksum digit is 0.
uint32_t pinChecksum(uint32_t p7) {
  uint32_t s = p7 * 10;
  uint32_t sum = 3 * (s / 10000000 % 10 + s / 100000 % 10 + s / 1000 % 10 + s / 10 % 10) +
                 (s / 1000000 % 10 + s / 10000 % 10 + s / 100 % 10);
  return (10 - sum % 10) % 10;
}

uint32_t pinFromParts(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t p7 = a * 10000 + b * 10 + c;
  return p7 * 10 + pinChecksum(p7);
}

// The bound must not be 0. For 1000 the limit is 4294967000; a bound that divides 2^32 wraps it to
// 0, which accepts every draw.
bool uniformBelow(const RandomBytes& rng, uint32_t bound, uint32_t& out) {
  // Values at or above the largest multiple of bound are drawn again.
  const uint32_t limit = uint32_t(0x100000000ull - 0x100000000ull % bound);
  for (int tries = 0; tries < 64; ++tries) {
    uint32_t v = 0;
    if (!rng(&v, sizeof v)) return false;
    if (limit == 0 || v < limit) {
      out = v % bound;
      return true;
    }
  }
  return false;
}

bool generatePin(const RandomBytes& rng, char out[9]) {
  std::memset(out, 0, 9);
  uint32_t a = 0, b = 0, c = 0;
  if (!uniformBelow(rng, 900, a) || !uniformBelow(rng, 1000, b) || !uniformBelow(rng, 10, c)) return false;
  // Adding 100 keeps the first digit nonzero, so the number fills all eight places.
  std::snprintf(out, 9, "%8u", unsigned(pinFromParts(a + 100, b, c)));
  return true;
}

bool validPin(const char* text, size_t maxLen) {
  if (!text || maxLen < 8) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + uint32_t(text[i] - '0');
  }
  if (maxLen > 8 && text[8] != '\0') return false;
  return pinChecksum(v / 10) == v % 10;
}

}  // namespace zv::pairwell
