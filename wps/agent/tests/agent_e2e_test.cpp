// WPS.exe end to end under Wine: a partner process named like Zantelo owns
// the status window, the agent drives Pairwell.dll, which drives the stand-in
// WLAN library, where Enrolkit.dll runs the exchange against a registrar.
// The partner speaks only through the registry and WM_WPS_STATUS.
#include <gtest/gtest.h>
#include <windows.h>
#include <iphlpapi.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/pin.h"
#include "partner_kit.h"

namespace {

using namespace zv::agent::partner;

// Two access points, one for each way of pairing. The codes here are not the ones the agent
// writes: the tests expect cred_auth 0x20 and cred_encr 0x08 to reach the registry as "3" and "3",
// and 0x02 and 0x04 as "2" and "2".
const char* const kScenario =
    "[ap]\nssid = HomeNet\nbssid = 02:1B:2C:3D:4E:01\nquality = 70\nwps = pbc\nregistrar = pbc\n"
    "cred_auth = 0x20\ncred_encr = 0x08\ncred_key = correct horse battery\n"
    "[ap]\nssid = Office\nbssid = 02:1B:2C:3D:4E:03\nquality = 60\nwps = pin\nregistrar = pin\npin = 12345670\n"
    "cred_auth = 0x02\ncred_encr = 0x04\ncred_key = office key 2\n";

// One partner and one agent per case; the agent is a single instance per
// desktop, so these cases hold a lock of their own while they run.
class AgentEndToEnd : public ::testing::Test {
 protected:
  // log collects the statuses the partner window received; calls collects the calls made into the
  // WLAN library. Both live in dir, which is also the current directory of the two processes.
  std::string bin, dir, model, scenario, log, calls;
  std::unique_ptr<Registry> reg;
  HANDLE partner = nullptr, agent = nullptr;

  // The order matters. Files, environment and registry values come first because the child
  // processes read them after they start, and the partner's window must exist before the agent
  // runs, because an agent that finds no partner process closes itself.
  void SetUp() override {
    std::string mac;
    if (!adapterMacText(mac)) GTEST_SKIP() << "the system lists no adapter with a MAC address";
    bin = binDir();
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    // The process id keeps this run's folder and registry key apart from those of another run.
    model = "ZV-AGENT-" + std::to_string(GetCurrentProcessId());
    dir = std::string(tmp) + model;
    CreateDirectoryA(dir.c_str(), nullptr);
    // Set.dll is a plain INI file here. The agent reads it as .\Set.dll from its current directory
    // and builds its registry key from ModelName, so this line makes both sides use the same key.
    WritePrivateProfileStringA("Current Setting", "ModelName", model.c_str(), (dir + "\\Set.dll").c_str());
    scenario = dir + "\\zvxlan.ini";
    log = dir + "\\statuses.txt";
    calls = dir + "\\calls.txt";
    std::ofstream(scenario) << kScenario;
    // The cases of one run share these paths and the partner appends to its log, so lines of an
    // earlier case would otherwise be counted in this one.
    DeleteFileA(log.c_str());
    DeleteFileA(calls.c_str());
    // Set in this process because the children inherit its environment when they are created.
    SetEnvironmentVariableA("ZV_ZVXLAN_SCENARIO", scenario.c_str());
    SetEnvironmentVariableA("ZV_ZVXLAN_LOG", calls.c_str());

    // The constructor deletes the key, so it has to run before the values below are written.
    reg = std::make_unique<Registry>("Software\\NORVANE\\" + model);
    reg->set("MacAddress", mac);
    reg->set("SetPINPBC", "NONE");
    partner = start("\"" + bin + "\\partner-zantelo.exe\" \"Norvane Wi-Fi Protected Setup\" \"" + log + "\"", dir);
    ASSERT_NE(partner, nullptr);
    for (int i = 0; i < 100 && !partnerWindow(); ++i) Sleep(100);
    ASSERT_NE(partnerWindow(), nullptr);
    agent = startAgent();
    ASSERT_NE(agent, nullptr);
  }
  // Also runs after a skipped SetUp, when both handles are still null and reg is empty; hence the
  // checks. The agent goes first, by its own CLOSE command, while its partner is still there.
  void TearDown() override {
    if (agent) {
      if (WaitForSingleObject(agent, 0) == WAIT_TIMEOUT) {
        reg->set("SetPINPBC", "CLOSE");
        // CLOSE takes a while: the agent polls every 500 ms and then waits 5 seconds once before
        // it ends.
        if (WaitForSingleObject(agent, 20000) != WAIT_OBJECT_0) TerminateProcess(agent, 1);
      }
      CloseHandle(agent);
    }
    if (partner) {
      PostMessageA(partnerWindow(), WM_CLOSE, 0, 0);
      if (WaitForSingleObject(partner, 10000) != WAIT_OBJECT_0) TerminateProcess(partner, 1);
      CloseHandle(partner);
    }
    // Only after the agent has ended, since any value it writes would create the key again.
    reg.reset();
    SetEnvironmentVariableA("ZV_ZVXLAN_SCENARIO", nullptr);
    SetEnvironmentVariableA("ZV_ZVXLAN_LOG", nullptr);
  }
  HWND partnerWindow() { return FindWindowA(nullptr, "Norvane Wi-Fi Protected Setup"); }
  HANDLE startAgent() { return start("\"" + bin + "\\WPS.exe\"", dir); }
  std::string callText() {
    std::ifstream f(calls);
    std::stringstream t;
    t << f.rdbuf();
    return t.str();
  }
};

TEST_F(AgentEndToEnd, GetPinCodeAndASecondAgent) {
  reg->set("SetPINPBC", "GETPINCODE");
  // The agent writes PINCODE before it puts NONE back, so the PIN can be read as soon as NONE
  // appears.
  ASSERT_TRUE(reg->waitFor("SetPINPBC", "NONE", 20));
  const std::string pin = reg->get("PINCODE");
  EXPECT_TRUE(zv::pairwell::validPin(pin.c_str(), pin.size() + 1)) << pin;

  HANDLE second = startAgent();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WaitForSingleObject(second, 10000), WAIT_OBJECT_0);  // the first one stays
  CloseHandle(second);
  EXPECT_EQ(WaitForSingleObject(agent, 0), WAIT_TIMEOUT);
}

TEST_F(AgentEndToEnd, PushButtonAndPinSessions) {
  // A previous session's results, which must not survive into the next one.
  reg->set("WPS_SSID", "stale");
  {
    SCOPED_TRACE("PBC");
    reg->set("SetPINPBC", "PBC");
    // Success is the agent's last write of a session, after the result values and after the
    // partner window has answered, so both the values and the status log are complete here.
    ASSERT_TRUE(reg->waitFor("SetPINPBC", "Success", 40)) << reg->get("SetPINPBC");
    EXPECT_EQ(reg->get("WPS_SSID"), "HomeNet");
    EXPECT_EQ(reg->get("WPS_PSKKey"), "correct horse battery");
    EXPECT_EQ(reg->get("WPS_Auth"), "3");
    EXPECT_EQ(reg->get("WPS_Encry"), "3");
    EXPECT_EQ(reg->get("WPS_WEPKey"), "");
    std::vector<unsigned> s = statusLog(log);
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s.front(), 3u);  // scanning
    EXPECT_EQ(s[1], 5u);       // the access point chosen
    EXPECT_EQ(s.back(), 9u);   // success
    EXPECT_NE(std::find(s.begin(), s.end(), 6u), s.end());  // associating: M-messages exchanged
  }
  {
    SCOPED_TRACE("PIN with the access point given");
    DeleteFileA(log.c_str());
    reg->set("PINCODE", "12345670");
    // The address of Office from the scenario, without the colons.
    reg->set("PINSSID", "021B2C3D4E03");
    reg->set("SetPINPBC", "PIN");
    ASSERT_TRUE(reg->waitFor("SetPINPBC", "Success", 40)) << reg->get("SetPINPBC");
    EXPECT_EQ(reg->get("WPS_SSID"), "Office");
    EXPECT_EQ(reg->get("WPS_Auth"), "2");
    EXPECT_EQ(reg->get("WPS_Encry"), "2");
  }
  {
    SCOPED_TRACE("a PIN without its checksum runs nothing");
    DeleteFileA(log.c_str());
    // The last digit is a checksum: 3 x (1+3+5+7) + (2+4+6) = 60 is a multiple of ten, so 1234567
    // needs a 0 and the 1 is refused.
    reg->set("PINCODE", "12345671");
    reg->set("SetPINPBC", "PIN");
    ASSERT_TRUE(reg->waitFor("SetPINPBC", "NONE", 10)) << reg->get("SetPINPBC");
    // Three of the agent's 500 ms polls, enough for a session started by mistake to report its
    // scan.
    Sleep(1500);
    EXPECT_TRUE(statusLog(log).empty());
  }
}

TEST_F(AgentEndToEnd, NoReceiverWindowUnplugAndUnknownCommands) {
  reg->set("WPS_SSID", "stale");
  {
    SCOPED_TRACE("no wizard window: Success, but no result values");
    // The agent now looks for the wizard's window title, which the partner's window does not have.
    reg->set("WizardStatus", "Wizard");
    reg->set("SetPINPBC", "PBC");
    ASSERT_TRUE(reg->waitFor("SetPINPBC", "Success", 40)) << reg->get("SetPINPBC");
    EXPECT_EQ(reg->get("WPS_SSID"), "");  // cleared at the start, not left from before
    EXPECT_TRUE(statusLog(log).empty());
    reg->set("WizardStatus", "");
  }
  {
    SCOPED_TRACE("Unplug, then PBC: the adapter is looked up again first");
    reg->set("SetPINPBC", "Unplug");
    ASSERT_TRUE(reg->waitFor("SetPINPBC", "NONE", 10));
    // Marks the end of the call log so far, so that the calls made at start-up are not taken for
    // those that follow the Unplug.
    const size_t before = callText().size();
    reg->set("SetPINPBC", "PBC");
    ASSERT_TRUE(reg->waitFor("SetPINPBC", "Success", 40)) << reg->get("SetPINPBC");
    const std::string after = callText().substr(before);
    const size_t open = after.find("ZvxlanOpenHandle"), scan = after.find("ZvxlanWlanScan");
    ASSERT_NE(open, std::string::npos) << after;
    EXPECT_LT(open, scan) << after;
    EXPECT_EQ(after.find("ZvxlanInitialize"), std::string::npos);  // the callback stays registered
  }
  {
    SCOPED_TRACE("unknown commands stay in place");
    reg->set("SetPINPBC", "Bogus");
    // The agent polls about three times in this span and must leave a text it does not know as it
    // is.
    Sleep(1500);
    EXPECT_EQ(reg->get("SetPINPBC"), "Bogus");
  }
}

// The session flag, not the registry, has to trigger the stop here, because CLOSE has already
// replaced RUNPBC.
TEST_F(AgentEndToEnd, CloseStopsARunningSession) {
  // An access point that never answers keeps the session running.
  std::ofstream(scenario) << "[ap]\nssid = Mute\nbssid = 02:1B:2C:3D:4E:09\nwps = pbc\nregistrar = silent\n";
  reg->set("SetPINPBC", "PBC");
  ASSERT_TRUE(reg->waitFor("SetPINPBC", "RUNPBC", 10));
  // Waits up to 10 seconds until the session has really started in the WLAN library; a CLOSE sent
  // earlier would not test the stopping of a running one.
  for (int i = 0; i < 100 && callText().find("ZvxlanSetWPSStart 1") == std::string::npos; ++i) Sleep(100);
  reg->set("SetPINPBC", "CLOSE");
  EXPECT_EQ(WaitForSingleObject(agent, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(reg->get("SetPINPBC"), "NONE");
  const std::string c = callText();
  // The last start call in the log must be the one with 0, and nothing may be logged after it.
  EXPECT_EQ(c.substr(c.rfind("ZvxlanSetWPSStart")), "ZvxlanSetWPSStart 0\n") << c;
}

TEST_F(AgentEndToEnd, EndsWhenZanteloIsGone) {
  PostMessageA(partnerWindow(), WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(partner, 10000), WAIT_OBJECT_0);
  // The agent notices at its next check, at most 3 seconds apart while it starts and about 500 ms
  // apart later, and then spends its 5 second closing wait.
  EXPECT_EQ(WaitForSingleObject(agent, 30000), WAIT_OBJECT_0);
}

}  // namespace
