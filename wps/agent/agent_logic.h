// The WPS agent's rules that need no window: its commands, the UI status of
// each Pairwell event, and the texts it reads from the registry.
#pragma once
#include <cstdint>
#include <string>

namespace zv::agent {

enum class Command { None, Pin, Pbc, Stop, Close, GetPinCode, Unplug };

// "SetPINPBC" as a command; states the agent writes and unknown texts are None.
Command parseCommand(const std::string& text);

// UI statuses carried by WM_WPS_STATUS.
enum UiStatus : uint32_t {
  WPS_UI_NONE = 0,
  WPS_UI_SCANNING = 3,
  WPS_UI_NO_AP = 4,
  WPS_UI_AP_SELECTED = 5,
  WPS_UI_ASSOCIATING = 6,
  WPS_UI_SUCCESS = 9,
  WPS_UI_FAILED = 10,
  WPS_UI_CREDENTIALS = 12,
  WPS_UI_TIMEOUT = 21,
};
constexpr unsigned WM_WPS_STATUS = 2024;
constexpr unsigned WM_AGENT_CLOSE = 0x499;

struct EventMapping {
  uint32_t ui;
  const char* trace;  // null: none
};
EventMapping mapEvent(uint32_t pairwellEvent);

// Exactly twelve hexadecimal digits as six bytes; false otherwise.
bool parseMacText(const std::string& text, uint8_t out[6]);

// A registry text read into a 600-byte buffer: up to the first zero, and
// never past the bytes the read returned.
std::string boundedText(const char* buf, size_t bytes);

}  // namespace zv::agent
