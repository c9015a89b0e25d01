/*
 * Stateless helpers that turn command text, event numbers, MAC text and raw character buffers into
 * typed values.
 */
#include "agent_logic.h"

#include <cstring>

namespace zv::agent {

// Matching is exact and case-sensitive: "Unplug" is known, while "UNPLUG" and empty text give
// None.
Command parseCommand(const std::string& t) {
  if (t == "PIN") return Command::Pin;
  if (t == "PBC") return Command::Pbc;
  if (t == "STOP") return Command::Stop;
  if (t == "CLOSE") return Command::Close;
  if (t == "GETPINCODE") return Command::GetPinCode;
  if (t == "Unplug") return Command::Unplug;
  return Command::None;
}

EventMapping mapEvent(uint32_t e) {
  switch (e) {
    case 3: return {WPS_UI_SCANNING, "WPS_EVT_ScanningAP"};
    case 104: return {WPS_UI_NO_AP, "WPS_ERR_NoAPFound"};
    case 4: return {WPS_UI_AP_SELECTED, "WPS_EVT_SelectedAP"};
    case 5: return {WPS_UI_ASSOCIATING, "WPS_EVT_Associating"};
    case 50: return {WPS_UI_SUCCESS, "WPS_OK_ProtocolSuccess"};
    case 53: return {WPS_UI_CREDENTIALS, "WPS_OK_ReceiveCredentials"};
    case 106: return {WPS_UI_TIMEOUT, "WPS_ERR_ProtocolTimeout"};
    case 102: return {WPS_UI_FAILED, "WPS_ERR_ProtocolFail"};
    // These events have a name but no UI status; only the default returns a null name, so check it
    // before using it as text.
    case 7: return {WPS_UI_NONE, "WPS_EVT_MsgStart"};
    case 108: return {WPS_UI_NONE, "WPS_ERR_PINTimeout"};
    case 103: return {WPS_UI_NONE, "WPS_ERR_MsgErrorFail"};
    default: return {WPS_UI_NONE, nullptr};
  }
}

bool parseMacText(const std::string& t, uint8_t out[6]) {
  if (t.size() != 12) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // Digits collect here first, so out stays unchanged when a later one is bad. "1B" gives 1 << 4 |
  // 11 = 27.
  uint8_t v[6];
  for (int i = 0; i < 6; ++i) {
    const int hi = nibble(t[2 * i]), lo = nibble(t[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    v[i] = uint8_t(hi << 4 | lo);
  }
  std::memcpy(out, v, 6);
  return true;
}

// Stops at the first zero byte or after bytes characters, so the buffer needs no terminator.
std::string boundedText(const char* buf, size_t bytes) {
  const void* zero = std::memchr(buf, 0, bytes);
  return std::string(buf, zero ? static_cast<const char*>(zero) - buf : bytes);
}

}  // namespace zv::agent
