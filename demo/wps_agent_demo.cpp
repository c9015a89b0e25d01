// The WPS agent end to end, as its partner sees it: the partner's window,
// the registry command "PBC", the statuses that arrive, the credential
// written back and "Success". Below the agent: Pairwell.dll, the stand-in
// WLAN library and Enrolkit.dll running the exchange against a registrar.
//   wps_agent_demo.exe SCENARIO
#include <windows.h>

#include <cstdio>
#include <string>

#include "partner_kit.h"

using namespace zv::agent::partner;

namespace {
// Numbers without a case print as "?", so an unexpected status stays visible next to its number.
const char* uiName(unsigned s) {
  switch (s) {
    case 0: return "WPS_UI_NONE";
    case 3: return "WPS_UI_SCANNING";
    case 4: return "WPS_UI_NO_AP";
    case 5: return "WPS_UI_AP_SELECTED";
    case 6: return "WPS_UI_ASSOCIATING";
    case 9: return "WPS_UI_SUCCESS";
    case 10: return "WPS_UI_FAILED";
    case 12: return "WPS_UI_CREDENTIALS";
    case 21: return "WPS_UI_TIMEOUT";
    default: return "?";
  }
}
}  // namespace

// Exit status 2 means that the scenario argument is missing; 1 covers every other failure,
// including an agent that succeeded but did not end.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mac;
  if (!adapterMacText(mac)) {
    std::printf("no adapter with a MAC address is listed; the agent has nothing to bind\n");
    return 1;
  }
  const std::string bin = binDir();
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  const std::string model = "QNA-204";
  const std::string dir = std::string(tmp) + "zv-wps-demo";
  CreateDirectoryA(dir.c_str(), nullptr);
  // Despite its extension, Set.dll is written as an INI file, with the model under [Current
  // Setting]. Both processes are later started with this directory.
  WritePrivateProfileStringA("Current Setting", "ModelName", model.c_str(), (dir + "\\Set.dll").c_str());
  const std::string log = dir + "\\statuses.txt";
  // The log of an earlier run is removed, since its statuses would otherwise be reported as part
  // of this one.
  DeleteFileA(log.c_str());
  // The variable is set before either process is started, because a child can inherit only what
  // the environment holds at that moment.
  SetEnvironmentVariableA("ZV_ZVXLAN_SCENARIO", argv[1]);

  Registry reg("Software\\NORVANE\\" + model);
  reg.set("MacAddress", mac);
  // The command is reset before the agent starts, so a value left by an earlier run cannot be
  // taken for a new one.
  reg.set("SetPINPBC", "NONE");
  std::printf("partner: HKCU\\Software\\NORVANE\\%s, MacAddress = %s\n", model.c_str(), mac.c_str());

  HANDLE partner = start("\"" + bin + "\\partner-zantelo.exe\" \"Norvane Wi-Fi Protected Setup\" \"" + log + "\"", dir);
  // A hundred tries 100 ms apart give the window about 10 s to appear.
  for (int i = 0; i < 100 && !FindWindowA(nullptr, "Norvane Wi-Fi Protected Setup"); ++i) Sleep(100);
  if (!FindWindowA(nullptr, "Norvane Wi-Fi Protected Setup")) {
    // Without its window no status can reach the partner: say so now rather
    // than after the agent's whole wait.
    std::printf("partner: no window \"Norvane Wi-Fi Protected Setup\" after 10 s (is there a display?)\n");
    if (partner) TerminateProcess(partner, 1);
    return 1;
  }
  std::printf("partner: window \"Norvane Wi-Fi Protected Setup\" is up (process partner-zantelo.exe)\n");
  HANDLE agent = start("\"" + bin + "\\WPS.exe\"", dir);
  if (!partner || !agent) {
    std::printf("could not start the partner or the agent\n");
    return 1;
  }
  std::printf("agent: WPS.exe started\n");
  reg.set("SetPINPBC", "PBC");
  std::printf("partner: SetPINPBC = \"PBC\"\n");
  // Starting from the value just written keeps this program's own command out of the list of the
  // agent's changes.
  std::string last = "PBC";
  bool ok = false;
  // Polls for about 40 s (400 * 100 ms). A value that is replaced between two reads is not shown.
  // Only "Success" ends the loop early, so a failed exchange uses the whole wait.
  for (int i = 0; i < 400; ++i) {
    const std::string now = reg.get("SetPINPBC");
    if (now != last) {
      std::printf("agent:   SetPINPBC = \"%s\"\n", now.c_str());
      last = now;
    }
    if (now == "Success") {
      ok = true;
      break;
    }
    Sleep(100);
  }
  std::printf("partner: WM_WPS_STATUS received:");
  for (unsigned s : statusLog(log)) std::printf(" %u (%s)", s, uiName(s));
  std::printf("\n");
  if (ok) {
    // Only the length of the key is printed, which keeps the key itself out of the output.
    std::printf("agent:   WPS_SSID = \"%s\", WPS_Auth = %s, WPS_Encry = %s, WPS_PSKKey = (%zu characters)\n",
                reg.get("WPS_SSID").c_str(), reg.get("WPS_Auth").c_str(), reg.get("WPS_Encry").c_str(),
                reg.get("WPS_PSKKey").size());
  }
  reg.set("SetPINPBC", "CLOSE");
  std::printf("partner: SetPINPBC = \"CLOSE\"\n");
  // The agent gets 30 s to react to "CLOSE". Success needs both the credential and an agent that
  // ended.
  const bool ended = WaitForSingleObject(agent, 30000) == WAIT_OBJECT_0;
  std::printf("agent:   %s\n", ended ? "ended" : "still running");
  // Posting returns at once without waiting for the window, so the process handle is waited on for
  // up to 10 s.
  PostMessageA(FindWindowA(nullptr, "Norvane Wi-Fi Protected Setup"), WM_CLOSE, 0, 0);
  WaitForSingleObject(partner, 10000);
  return ok && ended ? 0 : 1;
}
