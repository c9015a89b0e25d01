#include "core/growing_list.h"

namespace zv::pairwell {

uint32_t readGrowingList(const ListReader& read, uint32_t firstSize, std::vector<uint8_t>& buffer) {
  uint32_t size = firstSize ? firstSize : 1;
  uint32_t r = kListGrew;
  for (int attempt = 0; attempt < kListReadAttempts && r == kListGrew; ++attempt) {
    buffer.assign(size, 0);
    uint32_t asked = size;
    r = read(buffer.data(), &asked);
    // A reader that claims too little room without asking for more would
    // otherwise be asked the same way again.
    size = asked > size ? asked : size * 2;
  }
  return r;
}

}  // namespace zv::pairwell
