// Stand-in for the chip maker's WLAN library. Scans and lists come from a
// scenario; a WPS start plus a connect runs a real Wi-Fi Simple Config
// exchange on an "air" thread: Enrolkit.dll (bound by its decorated names)
// is the enrollee, a registrar engine of our own plays the access point.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/wlan_lists.h"
#include "scenario.h"
#include "wsc/records.h"
#include "wsc/session.h"
#include "zvxlan.h"

using zv::wsc::ZVX_MULTIPLE_CREDENTIALS;
using zv::wsc::ZVX_NEW_AP_CONFIG;
namespace wl = zv::pairwell::wlan;

namespace {

// Enrolkit as its callers bind it.
struct Enrolkit {
  using InitFn = unsigned long(__cdecl*)(HWND, const unsigned char*, const unsigned char*, unsigned char*,
                                         unsigned long, unsigned long, ZVX_NEW_AP_CONFIG*, unsigned char*);
  using VoidFn = unsigned long(__cdecl*)();
  using HandleFn = unsigned long(__cdecl*)(unsigned char*, unsigned long, unsigned char*, unsigned long*);
  using ProfileFn = unsigned long(__cdecl*)(ZVX_MULTIPLE_CREDENTIALS*);
  using BytesFn = unsigned long(__cdecl*)(unsigned char*);

  HMODULE module = nullptr;
  InitFn init = nullptr;
  VoidFn deinit = nullptr;
  HandleFn messageHandle = nullptr;
  ProfileFn getProfile = nullptr;
  BytesFn setDeviceInfo = nullptr;

  template <class Fn>
  static Fn bind(HMODULE m, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  }
  bool load() {
    if (module) return true;
    HMODULE m = LoadLibraryW(L"Enrolkit.dll");
    if (!m) return false;
    init = bind<InitFn>(m, "?ZvxlanWSC_Init@@YAKPAUHWND__@@PBE1PAEKKPAU_ZVX_NEW_AP_CONFIG@@2@Z");
    deinit = bind<VoidFn>(m, "?ZvxlanWSC_DeInit@@YAKXZ");
    messageHandle = bind<HandleFn>(m, "?ZvxlanWSC_MessageHandle@@YAKPAEK0PAK@Z");
    getProfile =
        bind<ProfileFn>(m, "?ZvxlanWSC_GetProfile@@YAKPAU_ZVX_MULTIPLE_CREDENTIALS@@@Z");
    setDeviceInfo = bind<BytesFn>(m, "?ZvxlanWSC_SetDeviceInfo@@YAKPAE@Z");
    if (!init || !deinit || !messageHandle || !getProfile || !setDeviceInfo) {
      FreeLibrary(m);
      return false;
    }
    module = m;
    return true;
  }
};

class NullNotifier : public zv::wsc::Notifier {
 public:
  void reportStatus(const uint32_t*) override {}
};

struct State {
  std::mutex mu;
  zvxlan::Scenario scenario;
  bool loaded = false;
  std::string loadError;
  std::vector<std::string> log;
  std::map<std::string, int> callCounts;
  HWND notify = nullptr;
  uint8_t bssid[6] = {};
  uint8_t start[192] = {};
  bool started = false;
  std::string lastProfile;
  Enrolkit enrolkit;
  // The air thread of the running exchange.
  HANDLE air = nullptr;
  std::atomic<bool> airStop{false};
};

State& state() {
  static auto* s = new State;  // never destroyed: no work at unload
  return *s;
}

const GUID kInterface = {0x6f1e2d3c, 0x4b5a, 0x4978, {0x86, 0x95, 0xa4, 0xb3, 0xc2, 0xd1, 0xe0, 0xf1}};

void loadScenarioLocked(State& s) {
  if (s.loaded) return;
  s.loaded = true;
  char path[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableA("ZV_ZVXLAN_SCENARIO", path, sizeof path);
  if (n == 0 || n >= sizeof path) return;
  std::ifstream f(path, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  if (!f || !zvxlan::parseScenario(text.str(), s.scenario, s.loadError)) {
    s.scenario = zvxlan::Scenario{};
    if (s.loadError.empty()) s.loadError = std::string("cannot read ") + path;
  }
}

// Logs the call and answers the scenario's injected failure, if any.
int enter(const char* name, const std::string& detail = "") {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  loadScenarioLocked(s);
  s.log.push_back(detail.empty() ? name : std::string(name) + " " + detail);
  // Other processes (the agent's tests) read the calls from a file.
  char path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("ZV_ZVXLAN_LOG", path, sizeof path);
  if (n > 0 && n < sizeof path) std::ofstream(path, std::ios::app) << s.log.back() << "\n";
  if (s.log.size() > 4000) s.log.erase(s.log.begin(), s.log.begin() + 1000);
  auto it = s.scenario.failures.find(name);
  if (it == s.scenario.failures.end()) return 0;
  int& count = s.callCounts[name];
  if (it->second.times >= 0 && count >= it->second.times) return 0;
  ++count;
  return it->second.code;
}

bool validHandle(HANDLE h, const GUID* g) {
  return h == reinterpret_cast<HANDLE>(0x5A11) && g && IsEqualGUID(*g, kInterface);
}

// Serves messages sent to this thread's windows while it waits for a thread.
void waitPumping(HANDLE thread) {
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// ---------------------------------------------------------------------------
// The access point's side of the exchange.

using Bytes = std::vector<uint8_t>;

struct AirJob {
  zvxlan::AccessPoint ap;
  uint8_t ownMac[6];
  char password[9];
};

class Authenticator {
 public:
  Bytes identityRequest() { return {1, 0, 0, 5, 1, id_++, 0, 5, 1}; }
  Bytes wscStart() { return {1, 0, 0, 14, 1, id_++, 0, 14, 254, 0x00, 0x37, 0x2A, 0, 0, 0, 1, 1, 0}; }
  Bytes failure() { return {1, 0, 0, 4, 4, id_++, 0, 4}; }
  // A supplicant's Response becomes the peer's Request.
  Bytes request(const Bytes& response) {
    Bytes r = response;
    if (r.size() > 5) {
      r[4] = 1;
      r[5] = id_++;
    }
    return r;
  }

 private:
  uint8_t id_ = 1;
};

bool isDone(const Bytes& f) { return f.size() > 16 && f[8] == 254 && f[16] == zv::wsc::OP_DONE; }

DWORD WINAPI airThread(void* arg) {
  AirJob* job = static_cast<AirJob*>(arg);
  State& s = state();
  auto enrollee = [&](const Bytes& in, Bytes& out) {
    uint8_t buf[2048];
    unsigned long len = sizeof buf;
    Bytes copy = in;
    unsigned long r = s.enrolkit.messageHandle(copy.empty() ? nullptr : copy.data(), copy.size(), buf, &len);
    out.assign(buf, buf + (r == zv::wsc::kSend && len <= sizeof buf ? len : 0));
    return r;
  };
  Bytes f;
  enrollee({}, f);  // EAPOL-Start
  if (job->ap.registrar.kind == "silent" || job->ap.registrar.kind == "none" || s.airStop) {
    delete job;
    return 0;
  }
  zv::wsc::SteadyClock clock;
  NullNotifier quiet;
  auto reg = std::make_unique<zv::wsc::Session>(clock, quiet);
  ZVX_NEW_AP_CONFIG cfg{};
  const zvxlan::Registrar& r = job->ap.registrar;
  std::memcpy(cfg.ssid, r.ssid.data(), r.ssid.size());
  std::memcpy(cfg.key, r.key.data(), r.key.size());
  cfg.ssidLen = uint32_t(r.ssid.size());
  cfg.keyLen = uint32_t(r.key.size());
  cfg.auth = r.auth;
  cfg.encr = r.encr;
  // A push-button registrar proves the push-button password "00000000".
  const std::string password = r.kind == "pbc" ? "00000000" : r.pin;
  reg->upnpInit(&cfg, 0);
  reg->upnpEnterPin(reinterpret_cast<const uint8_t*>(password.c_str()), password.size() + 1);

  Authenticator auth;
  enrollee(auth.identityRequest(), f);
  enrollee(auth.wscStart(), f);  // M1
  while (!s.airStop && !f.empty()) {
    if (isDone(f)) {
      enrollee(auth.failure(), f);
      break;
    }
    uint8_t out[2048];
    uint32_t len = sizeof out;
    Bytes req = auth.request(f);
    if (reg->regMessageHandle(req.data(), uint32_t(req.size()), out, &len) != zv::wsc::kSend) break;
    Bytes answer(out, out + len);
    enrollee(auth.request(answer), f);
  }
  reg->upnpRelease(nullptr);
  std::memset(&cfg, 0, sizeof cfg);
  delete job;
  return 0;
}

void stopAir() {
  State& s = state();
  HANDLE air;
  {
    std::lock_guard<std::mutex> g(s.mu);
    air = s.air;
    s.air = nullptr;
  }
  if (!air) return;
  s.airStop = true;
  waitPumping(air);
  CloseHandle(air);
  s.airStop = false;
}

}  // namespace

extern "C" {

int __cdecl ZvxlanInitialize(HWND notify) {
  enter("ZvxlanInitialize");
  std::lock_guard<std::mutex> g(state().mu);
  state().notify = notify;
  return 0;
}

int __cdecl ZvxlanOpenHandle(HANDLE* handle) {
  if (int e = enter("ZvxlanOpenHandle")) return e;
  if (!handle) return ERROR_INVALID_PARAMETER;
  *handle = reinterpret_cast<HANDLE>(0x5A11);
  return 0;
}

int __cdecl ZvxlanFindWlanDevice(HANDLE handle, const char* description, uint32_t length, WLAN_INTERFACE_INFO* info) {
  std::string desc = description ? std::string(description, strnlen(description, length)) : "";
  if (int e = enter("ZvxlanFindWlanDevice", desc)) return e;
  if (handle != reinterpret_cast<HANDLE>(0x5A11) || !info) return ERROR_INVALID_PARAMETER;
  std::string want;
  {
    std::lock_guard<std::mutex> g(state().mu);
    want = state().scenario.description;
  }
  if (want != "*" && want != desc) return ERROR_NOT_FOUND;
  std::memset(info, 0, sizeof *info);
  info->InterfaceGuid = kInterface;
  MultiByteToWideChar(CP_ACP, 0, desc.c_str(), -1, info->strInterfaceDescription, 256);
  info->isState = wlan_interface_state_disconnected;
  return 0;
}

int __cdecl ZvxlanWlanScan(HANDLE handle, const GUID* iface) {
  if (int e = enter("ZvxlanWlanScan")) return e;
  return validHandle(handle, iface) ? 0 : ERROR_INVALID_PARAMETER;
}

int __cdecl ZvxlanWlanGetAvailableNetworkList(HANDLE handle, const GUID* iface, uint8_t* buffer) {
  if (int e = enter("ZvxlanWlanGetAvailableNetworkList")) return e;
  if (!validHandle(handle, iface) || !buffer) return ERROR_INVALID_PARAMETER;
  std::vector<wl::AccessPoint> aps;
  {
    std::lock_guard<std::mutex> g(state().mu);
    for (auto& a : state().scenario.aps) aps.push_back(a.radio);
  }
  return wl::fillNetworkList(aps, buffer, wl::kNetworkListBytes) ? 0 : ERROR_INSUFFICIENT_BUFFER;
}

int __cdecl ZvxlanWlanGetNetworkBssList(HANDLE handle, const GUID* iface, const DOT11_SSID* ssid, uint32_t bssType,
                                        BOOL securityEnabled, uint8_t* buffer) {
  std::string name = ssid ? std::string(reinterpret_cast<const char*>(ssid->ucSSID),
                                        ssid->uSSIDLength <= 32 ? ssid->uSSIDLength : 32)
                          : "";
  if (int e = enter("ZvxlanWlanGetNetworkBssList", name)) return e;
  if (!validHandle(handle, iface) || !ssid || !buffer || ssid->uSSIDLength > 32) return ERROR_INVALID_PARAMETER;
  std::vector<wl::AccessPoint> aps;
  {
    std::lock_guard<std::mutex> g(state().mu);
    for (auto& a : state().scenario.aps) aps.push_back(a.radio);
  }
  uint8_t dot11[wl::kDot11SsidBytes];
  wl::dot11Ssid(name, dot11);
  return wl::fillBssList(aps, dot11, bssType, securityEnabled ? 1 : 0, buffer, wl::kBssListBytes)
             ? 0
             : ERROR_INSUFFICIENT_BUFFER;
}

int __cdecl ZvxlanSetWlanMode(HANDLE handle, const GUID* iface, uint32_t mode) {
  if (int e = enter("ZvxlanSetWlanMode", std::to_string(mode))) return e;
  return validHandle(handle, iface) && mode <= 2 ? 0 : ERROR_INVALID_PARAMETER;
}

int __cdecl ZvxlanSetNetworkMode(HANDLE handle, const GUID* iface, uint32_t bssType) {
  if (int e = enter("ZvxlanSetNetworkMode", std::to_string(bssType))) return e;
  return validHandle(handle, iface) && (bssType == 1 || bssType == 2) ? 0 : ERROR_INVALID_PARAMETER;
}

int __cdecl ZvxlanSetBssid(HANDLE handle, const GUID* iface, const uint8_t* bssid, uint32_t length) {
  if (int e = enter("ZvxlanSetBssid")) return e;
  if (!validHandle(handle, iface) || !bssid || length != 6) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(state().mu);
  std::memcpy(state().bssid, bssid, 6);
  return 0;
}

int __cdecl ZvxlanGetMacAddress(HANDLE handle, const GUID* iface, uint8_t* mac, uint32_t length) {
  if (int e = enter("ZvxlanGetMacAddress")) return e;
  if (!validHandle(handle, iface) || !mac || length < 6) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(state().mu);
  std::memcpy(mac, state().scenario.mac, 6);
  return 0;
}

int __cdecl ZvxlanSetWPSManufacturerInfo(const uint8_t* info) {
  if (int e = enter("ZvxlanSetWPSManufacturerInfo")) return e;
  if (!info) return ERROR_INVALID_PARAMETER;
  State& s = state();
  if (!s.enrolkit.load()) return ERROR_MOD_NOT_FOUND;
  uint8_t copy[220];
  std::memcpy(copy, info, sizeof copy);
  s.enrolkit.setDeviceInfo(copy);
  return 0;
}

int __cdecl ZvxlanSetWPSStart(HANDLE handle, const GUID* iface, const uint8_t* info) {
  if (int e = enter("ZvxlanSetWPSStart", info ? std::to_string(info[144]) : "")) return e;
  if (!validHandle(handle, iface) || !info) return ERROR_INVALID_PARAMETER;
  State& s = state();
  stopAir();
  if (!s.enrolkit.load()) return ERROR_MOD_NOT_FOUND;
  s.enrolkit.deinit();
  std::lock_guard<std::mutex> g(s.mu);
  std::memcpy(s.start, info, sizeof s.start);
  s.started = info[144] == 1;
  if (!s.started) return 0;
  const uint32_t pwLen = std::min<uint32_t>(zv::pairwell::wlan::rd32(info + 28), 8);
  uint8_t pin[32] = {};
  std::memcpy(pin, info + 20, pwLen);
  s.enrolkit.init(s.notify, info + 8, info + 14, pin, pwLen, zv::wsc::WSC_ROLE_ENROLLEE, nullptr, nullptr);
  SecureZeroMemory(pin, sizeof pin);
  return 0;
}

int __cdecl ZvxlanWlanConnect(HANDLE handle, const GUID* iface, const WLAN_CONNECTION_PARAMETERS* params) {
  std::string profile;
  if (params && params->strProfile) {
    int n = WideCharToMultiByte(CP_UTF8, 0, params->strProfile, -1, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      profile.resize(size_t(n));
      WideCharToMultiByte(CP_UTF8, 0, params->strProfile, -1, profile.data(), n, nullptr, nullptr);
      profile.resize(size_t(n - 1));
    }
  }
  char detail[64] = {};
  if (params)
    std::snprintf(detail, sizeof detail, "mode=%d flags=%lu type=%d", int(params->wlanConnectionMode),
                  static_cast<unsigned long>(params->dwFlags), int(params->dot11BssType));
  if (int e = enter("ZvxlanWlanConnect", detail)) return e;
  if (!validHandle(handle, iface) || !params) return ERROR_INVALID_PARAMETER;
  if (params->wlanConnectionMode != wlan_connection_mode_temporary_profile || !params->strProfile ||
      profile.size() > 4096 || profile.compare(0, 5, "<?xml") != 0)
    return ERROR_BAD_PROFILE;
  State& s = state();
  stopAir();
  std::lock_guard<std::mutex> g(s.mu);
  s.lastProfile = profile;
  if (!s.started || !(params->dwFlags & WLAN_CONNECTION_EAPOL_PASSTHROUGH)) return 0;
  for (auto& a : s.scenario.aps) {
    if (std::memcmp(a.radio.bssid, s.bssid, 6) != 0) continue;
    auto* job = new AirJob{a, {}, {}};
    std::memcpy(job->ownMac, s.start + 8, 6);
    std::memcpy(job->password, s.start + 20, 8);
    s.air = CreateThread(nullptr, 0, airThread, job, 0, nullptr);
    if (!s.air) delete job;
    break;
  }
  return 0;
}

int __cdecl ZvxlanGetWPSCredentials(uint8_t* block) {
  if (int e = enter("ZvxlanGetWPSCredentials")) return e;
  if (!block) return ERROR_INVALID_PARAMETER;
  State& s = state();
  if (!s.enrolkit.load()) return ERROR_MOD_NOT_FOUND;
  s.enrolkit.getProfile(reinterpret_cast<ZVX_MULTIPLE_CREDENTIALS*>(block));
  return 0;
}

// Test hooks of the stand-in (not part of the library's interface).

// Reads a scenario text in place of the one ZV_ZVXLAN_SCENARIO names;
// clears the call log. 0, or 87 with the parser's message in the log.
int __cdecl ZvxlanStandInLoad(const char* text) {
  stopAir();
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.loaded = true;
  s.log.clear();
  s.callCounts.clear();
  s.lastProfile.clear();
  s.started = false;
  if (!zvxlan::parseScenario(text ? text : "", s.scenario, s.loadError)) {
    s.log.push_back("scenario: " + s.loadError);
    s.scenario = zvxlan::Scenario{};
    return ERROR_INVALID_PARAMETER;
  }
  return 0;
}

// The call log, one call a line; the length needed (with the zero) returned.
uint32_t __cdecl ZvxlanStandInLog(char* out, uint32_t capacity) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::string text;
  for (auto& l : s.log) text += l + "\n";
  if (out && capacity) {
    const size_t n = std::min<size_t>(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
  }
  return uint32_t(text.size() + 1);
}

// The newest profile given to ZvxlanWlanConnect, as UTF-8.
uint32_t __cdecl ZvxlanStandInProfile(char* out, uint32_t capacity) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (out && capacity) {
    const size_t n = std::min<size_t>(s.lastProfile.size(), capacity - 1);
    std::memcpy(out, s.lastProfile.data(), n);
    out[n] = 0;
  }
  return uint32_t(s.lastProfile.size() + 1);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
