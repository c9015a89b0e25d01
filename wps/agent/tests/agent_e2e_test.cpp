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
#include <sstream>
#include <string>
#include <vector>

#include "core/pin.h"
#include "partner_kit.h"

namespace {

using namespace zv::agent::partner;

const char* const kScenario =
    "[ap]\nssid = HomeNet\nbssid = 02:1B:2C:3D:4E:01\nquality = 70\nwps = pbc\nregistrar = pbc\n"
    "cred_auth = 0x20\ncred_encr = 0x08\ncred_key = correct horse battery\n"
    "[ap]\nssid = Office\nbssid = 02:1B:2C:3D:4E:03\nquality = 60\nwps = pin\nregistrar = pin\npin = 12345670\n"
    "cred_auth = 0x02\ncred_encr = 0x04\ncred_key = office key 2\n";

TEST(AgentEndToEnd, RegistryCommandsDriveWholeSessions) {
  std::string mac;
  if (!adapterMacText(mac)) GTEST_SKIP() << "the system lists no adapter with a MAC address";
  const std::string bin = binDir();
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  const std::string model = "ZV-AGENT-" + std::to_string(GetCurrentProcessId());
  const std::string dir = std::string(tmp) + model;
  CreateDirectoryA(dir.c_str(), nullptr);
  WritePrivateProfileStringA("Current Setting", "ModelName", model.c_str(), (dir + "\\Set.dll").c_str());
  const std::string scenario = dir + "\\zvxlan.ini", log = dir + "\\statuses.txt";
  std::ofstream(scenario) << kScenario;
  DeleteFileA(log.c_str());
  SetEnvironmentVariableA("ZV_ZVXLAN_SCENARIO", scenario.c_str());

  Registry reg("Software\\NORVANE\\" + model);
  reg.set("MacAddress", mac);
  reg.set("SetPINPBC", "NONE");
  // A previous session's results, which must not survive into the next one.
  reg.set("WPS_SSID", "stale");

  HANDLE partner = start("\"" + bin + "\\partner-zantelo.exe\" \"Norvane Wi-Fi Protected Setup\" \"" + log + "\"", dir);
  ASSERT_NE(partner, nullptr);
  for (int i = 0; i < 100 && !FindWindowA(nullptr, "Norvane Wi-Fi Protected Setup"); ++i) Sleep(100);
  ASSERT_NE(FindWindowA(nullptr, "Norvane Wi-Fi Protected Setup"), nullptr);

  HANDLE agent = start("\"" + bin + "\\WPS.exe\"", dir);
  ASSERT_NE(agent, nullptr);

  {
    SCOPED_TRACE("GETPINCODE");
    reg.set("SetPINPBC", "GETPINCODE");
    ASSERT_TRUE(reg.waitFor("SetPINPBC", "NONE", 20));
    const std::string pin = reg.get("PINCODE");
    EXPECT_TRUE(zv::pairwell::validPin(pin.c_str(), pin.size() + 1)) << pin;
  }
  {
    SCOPED_TRACE("a second agent ends at once");
    HANDLE second = start("\"" + bin + "\\WPS.exe\"", dir);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(WaitForSingleObject(second, 10000), WAIT_OBJECT_0);
    CloseHandle(second);
  }
  {
    SCOPED_TRACE("PBC");
    reg.set("SetPINPBC", "PBC");
    ASSERT_TRUE(reg.waitFor("SetPINPBC", "Success", 40)) << reg.get("SetPINPBC");
    EXPECT_EQ(reg.get("WPS_SSID"), "HomeNet");
    EXPECT_EQ(reg.get("WPS_PSKKey"), "correct horse battery");
    EXPECT_EQ(reg.get("WPS_Auth"), "3");
    EXPECT_EQ(reg.get("WPS_Encry"), "3");
    EXPECT_EQ(reg.get("WPS_WEPKey"), "");
    std::vector<unsigned> s = statusLog(log);
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s.front(), 3u);     // scanning
    EXPECT_EQ(s[1], 5u);          // the access point chosen
    EXPECT_EQ(s.back(), 9u);      // success
    EXPECT_NE(std::find(s.begin(), s.end(), 6u), s.end());  // associating: M-messages exchanged
  }
  {
    SCOPED_TRACE("PIN with the access point given");
    DeleteFileA(log.c_str());
    reg.set("PINCODE", "12345670");
    reg.set("PINSSID", "021B2C3D4E03");
    reg.set("SetPINPBC", "PIN");
    ASSERT_TRUE(reg.waitFor("SetPINPBC", "Success", 40)) << reg.get("SetPINPBC");
    EXPECT_EQ(reg.get("WPS_SSID"), "Office");
    EXPECT_EQ(reg.get("WPS_Auth"), "2");
    EXPECT_EQ(reg.get("WPS_Encry"), "2");
  }
  {
    SCOPED_TRACE("a PIN without its checksum runs nothing");
    DeleteFileA(log.c_str());
    reg.set("PINCODE", "12345671");
    reg.set("SetPINPBC", "PIN");
    ASSERT_TRUE(reg.waitFor("SetPINPBC", "NONE", 10)) << reg.get("SetPINPBC");
    Sleep(1500);
    EXPECT_TRUE(statusLog(log).empty());
  }
  {
    SCOPED_TRACE("no wizard window: Success, but no result values");
    reg.set("WizardStatus", "Wizard");
    reg.set("SetPINPBC", "PBC");
    ASSERT_TRUE(reg.waitFor("SetPINPBC", "Success", 40)) << reg.get("SetPINPBC");
    EXPECT_EQ(reg.get("WPS_SSID"), "");  // cleared at the start, not left from before
    reg.set("WizardStatus", "");
  }
  {
    SCOPED_TRACE("unknown commands stay in place");
    reg.set("SetPINPBC", "Bogus");
    Sleep(1500);
    EXPECT_EQ(reg.get("SetPINPBC"), "Bogus");
  }
  {
    SCOPED_TRACE("CLOSE");
    reg.set("SetPINPBC", "CLOSE");
    EXPECT_EQ(WaitForSingleObject(agent, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(reg.get("SetPINPBC"), "NONE");
  }
  CloseHandle(agent);
  {
    SCOPED_TRACE("without Zantelo the agent ends by itself");
    PostMessageA(FindWindowA(nullptr, "Norvane Wi-Fi Protected Setup"), WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(partner, 10000), WAIT_OBJECT_0);
    HANDLE alone = start("\"" + bin + "\\WPS.exe\"", dir);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(WaitForSingleObject(alone, 30000), WAIT_OBJECT_0);
    CloseHandle(alone);
  }
  CloseHandle(partner);
  SetEnvironmentVariableA("ZV_ZVXLAN_SCENARIO", nullptr);
}

}  // namespace
