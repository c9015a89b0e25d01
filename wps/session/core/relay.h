// How the event window turns a protocol status into a caller event.
#pragma once
#include <cstdint>

namespace zv::pairwell {

struct RelayStep {
  uint32_t event = 0;           // 0: no event
  bool setDoneSent = false;     // the enrollee sent WSC_Done
  bool clearDoneSent = false;   // a new exchange began (identity request)
  bool credentialsIfDone = false;
  const char* trace = nullptr;  // the trace line of the status
};

RelayStep relayStatus(uint32_t status);

}  // namespace zv::pairwell
