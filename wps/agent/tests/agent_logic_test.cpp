// The agent's commands, event mapping and registry texts.
#include <gtest/gtest.h>

#include <cstring>

#include "agent_logic.h"

namespace zv::agent {
namespace {

// The match is exact: lower case and a trailing space give None. So do the states the agent itself
// writes, such as RUNPBC, or it would take its own answer for a new command.
TEST(AgentLogic, Commands) {
  struct Case {
    const char* text;
    Command cmd;
  } cases[] = {{"PIN", Command::Pin},       {"PBC", Command::Pbc},      {"STOP", Command::Stop},
               {"CLOSE", Command::Close},   {"GETPINCODE", Command::GetPinCode}, {"Unplug", Command::Unplug},
               {"RUNPIN", Command::None},   {"RUNPBC", Command::None},  {"NONE", Command::None},
               {"Success", Command::None},  {"pbc", Command::None},     {"PBC ", Command::None},
               {"", Command::None}};
  for (const Case& c : cases) EXPECT_EQ(parseCommand(c.text), c.cmd) << c.text;
}

// Three kinds of result: a status with a trace text, a trace text with status 0 (events 7, 103 and
// 108), and neither (1 and 109). Event numbers and statuses are separate sets: event 4 gives
// status 5, while event 104 gives status 4.
TEST(AgentLogic, EventsBecomeUiStatuses) {
  struct Case {
    uint32_t event, ui;
    const char* trace;
  } cases[] = {{3, 3, "WPS_EVT_ScanningAP"},       {104, 4, "WPS_ERR_NoAPFound"},
               {4, 5, "WPS_EVT_SelectedAP"},       {5, 6, "WPS_EVT_Associating"},
               {50, 9, "WPS_OK_ProtocolSuccess"},  {53, 12, "WPS_OK_ReceiveCredentials"},
               {106, 21, "WPS_ERR_ProtocolTimeout"}, {102, 10, "WPS_ERR_ProtocolFail"},
               {7, 0, "WPS_EVT_MsgStart"},         {108, 0, "WPS_ERR_PINTimeout"},
               {103, 0, "WPS_ERR_MsgErrorFail"},   {1, 0, nullptr},
               {109, 0, nullptr}};
  for (const Case& c : cases) {
    EventMapping m = mapEvent(c.event);
    EXPECT_EQ(m.ui, c.ui) << c.event;
    if (c.trace)
      EXPECT_STREQ(m.trace, c.trace);
    else
      EXPECT_EQ(m.trace, nullptr) << c.event;
  }
}

TEST(AgentLogic, MacTexts) {
  uint8_t mac[6];
  ASSERT_TRUE(parseMacText("00AABBCCDDEE", mac));
  // Compared as memory because the first byte is zero, which would end a string comparison at
  // once.
  EXPECT_EQ(0, std::memcmp(mac, "\x00\xAA\xBB\xCC\xDD\xEE", 6));
  ASSERT_TRUE(parseMacText("0a1b2C3d4E5f", mac));
  EXPECT_EQ(0, std::memcmp(mac, "\x0A\x1B\x2C\x3D\x4E\x5F", 6));
  // Wrong lengths (0, 11, 13 and 14), then two texts of the right length with a character that is
  // no hexadecimal digit.
  for (const char* bad : {"", "00AABBCCDDE", "00AABBCCDDEEF", "00:AA:BB:CC:DD", "00AABBCCDDEG", "00AABBCC DDE"}) {
    uint8_t keep[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(parseMacText(bad, keep)) << bad;
    EXPECT_EQ(keep[0], 1) << bad;  // untouched on failure
  }
}

TEST(AgentLogic, RegistryTextsStopAtTheZeroOrTheBytesRead) {
  const char withZero[] = {'P', 'B', 'C', 0, 'X', 'Y'};
  EXPECT_EQ(boundedText(withZero, sizeof withZero), "PBC");
  const char noZero[] = {'S', 'T', 'O', 'P', 'Z', 'Z'};
  // Four of the six bytes count as read, so the two Z after them must not appear although no zero
  // ends the text.
  EXPECT_EQ(boundedText(noZero, 4), "STOP");
  EXPECT_EQ(boundedText(noZero, 0), "");
}

}  // namespace
}  // namespace zv::agent
