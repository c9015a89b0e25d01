// libFuzzer target: the information elements of a BSS entry as an access
// point sends them, walked for the WPS element, and a credential block as a
// registrar's M8 fills it, turned into the caller's record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/credential.h"
#include "core/survey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zv::pairwell;
  WpsElementInfo info = FindWPSElement(data, size);
  if (info.bodyLen > sizeof info.body || (info.kind != 1 && info.kind != 2)) __builtin_trap();

  static CandidateTable table;
  Candidate c;
  c.quality = size ? data[0] : 0;
  c.kind = info.kind;
  if (table.size() == CandidateTable::kCapacity && (size & 1)) table.clear();
  table.add(c);
  for (size_t i = 1; i < table.size(); ++i)
    if (table.at(i - 1).quality < table.at(i).quality) __builtin_trap();

  zv::wsc::ZVX_MULTIPLE_CREDENTIALS block;
  std::memset(&block, 0, sizeof block);
  std::memcpy(&block, data, size < sizeof block ? size : sizeof block);
  WPSCredential record;
  credentialFromBlock(block, record);
  if (std::memchr(record.ssid, 0, sizeof record.ssid) == nullptr) __builtin_trap();
  if (std::memchr(record.networkKey, 0, sizeof record.networkKey) == nullptr) __builtin_trap();
  return 0;
}
