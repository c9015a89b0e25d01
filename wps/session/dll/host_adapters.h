// The host's adapter list from the IP Helper, read so that interfaces other
// programs add meanwhile (veth pairs of the hostapd tests, for one) do not
// make it fail.
#pragma once
#include <windows.h>
#include <iphlpapi.h>

#include <cstdint>
#include <vector>

#include "core/growing_list.h"

namespace zv::pairwell {

static_assert(kListGrew == ERROR_BUFFER_OVERFLOW, "the list reader's growth answer is the IP Helper's");

// ERROR_SUCCESS with the IP_ADAPTER_INFO chain at the start of buffer, else
// the IP Helper's error.
inline uint32_t readHostAdapters(std::vector<uint8_t>& buffer) {
  return readGrowingList(
      [](uint8_t* b, uint32_t* size) {
        ULONG n = *size;
        const DWORD e = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(b), &n);
        *size = uint32_t(n);
        return uint32_t(e);
      },
      sizeof(IP_ADAPTER_INFO), buffer);
}

}  // namespace zv::pairwell
