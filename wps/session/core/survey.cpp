/*
 * Extracts WPS data from scan results and ranks the access points found. FindWPSElement copies the
 * first WPS element and then parses that copy, while CandidateTable keeps candidates in fixed
 * slots and sorts a list of slot numbers.
 */
#include "survey.h"

#include <cstring>

namespace zv::pairwell {

namespace {
constexpr uint16_t kAttrWpsState = 0x1044, kAttrSelectedRegistrar = 0x1041, kAttrDevicePasswordId = 0x1012;
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
}  // namespace

WpsElementInfo FindWPSElement(const uint8_t* ies, size_t len) {
  WpsElementInfo info;
  size_t pos = 0;
  while (ies && len - pos >= 2) {
    const uint8_t id = ies[pos], elen = ies[pos + 1];
    // Keeps pos at or below len, so the unsigned subtraction in the loop condition cannot wrap.
    if (len - pos - 2 < elen) break;  // the element does not fit
    const uint8_t* body = ies + pos + 2;
    if (id == 221 && elen > 3 && body[0] == 0x00 && body[1] == 0x50 && body[2] == 0xF2 && body[3] == 0x04) {
      info.found = true;
      std::memcpy(info.body, body, elen);
      info.bodyLen = elen;
      break;
    }
    pos += 2 + size_t(elen);
  }
  if (!info.found) return info;
  // Attributes: 16-bit type and length, big-endian, from after OUI and type.
  size_t a = 4;
  bool srSeen = false;
  while (info.bodyLen - a >= 4) {
    const uint16_t type = be16(info.body + a), alen = be16(info.body + a + 2);
    if (type == 0 || info.bodyLen - a - 4 < alen) break;
    const uint8_t* v = info.body + a + 4;
    if (type == kAttrWpsState && alen == 1) {
      info.wpsState = v[0];
    } else if (type == kAttrSelectedRegistrar && alen == 1) {
      srSeen = true;
      info.selectedRegistrar = v[0] == 1;
    } else if (type == kAttrDevicePasswordId && alen == 2 && srSeen && info.selectedRegistrar) {
      if (v[1] == 4) info.pushButton = true;
      if (v[1] == 0) info.kind = 2;
    }
    a += 4 + size_t(alen);
  }
  return info;
}

uint32_t channelFromFrequency(uint32_t f) {
  // Channels lie 5 MHz apart: 2437000 gives 25000 / 5000 + 1 = 6, and 5180000 gives 36. Channel 14
  // is off that grid.
  if (f >= 2412000 && f <= 2472000) return (f - 2412000) / 5000 + 1;
  if (f == 2484000) return 14;
  if (f >= 5000000 && f <= 6000000) return (f - 5000000) / 5000;
  return 0;
}

uint32_t wirelessModeFromPhy(uint32_t phy) {
  if (phy == 4) return 2;
  if (phy == 6) return 0;
  return 1;
}

void CandidateTable::add(const Candidate& c) {
  size_t slot;
  if (count_ < kCapacity) {
    slot = count_++;
  } else {
    if (c.quality <= at(kCapacity - 1).quality) return;
    // The weakest candidate's slot is reused; its order entry is overwritten by the shift below.
    slot = order_[kCapacity - 1];
  }
  entries_[slot] = c;
  size_t pos = 0;
  const size_t others = count_ - 1;
  while (pos < others && entries_[order_[pos]].quality >= c.quality) ++pos;
  for (size_t i = others; i > pos; --i) order_[i] = order_[i - 1];
  // With qualities 70 and 50 in slots 0 and 1, a new 60 takes slot 2 and the order becomes 0, 2,
  // 1.
  order_[pos] = uint8_t(slot);
}

void CandidateTable::only(const Candidate& c) {
  entries_[0] = c;
  order_[0] = 0;
  count_ = 1;
}

}  // namespace zv::pairwell
