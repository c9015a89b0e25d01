// Pairwell.dll's exports, the session thread and the calls into the outside
// WLAN library.
#include <windows.h>
#include <iphlpapi.h>
#include <ntsecapi.h>

#include <cstring>
#include <vector>

#include "core/pin.h"
#include "host_adapters.h"
#include "internal.h"
#include "zvxlan.h"

namespace zv::pairwell {

void trace(const std::string& line) { OutputDebugStringA(line.c_str()); }

// Blocks until the handle is signalled, but wakes whenever another thread sends a message to a
// window of this thread. With one handle in the list, WAIT_OBJECT_0 + 1 means such a message is
// pending. Any other result, a failed wait included, ends the loop.
void waitServingSentMessages(HANDLE h) {
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return;
    MSG msg;
    // The peek is made for its side effect: it delivers pending sent messages to their window
    // procedures. The flags leave posted messages in the queue for the thread's own loop.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// Without the unchanged-refcount flag this call adds a reference to the DLL. The thread started
// next gives it back when it exits; if that thread cannot be created, the starter must release it.
void holdModule() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&holdModule), &self);
}

IAdapter& adapter() {
  // Never destroyed: unloading must not wait for a thread under the loader lock.
  static auto* a = new IAdapter;
  return *a;
}

int ZvxlanPort::scan() { return ZvxlanWlanScan(client, &iface); }
int ZvxlanPort::availableNetworks(uint8_t* buf) { return ZvxlanWlanGetAvailableNetworkList(client, &iface, buf); }
int ZvxlanPort::bssList(const uint8_t* dot11Ssid, uint32_t bssType, uint32_t securityEnabled, uint8_t* buf) {
  // The caller must supply a whole DOT11_SSID, a four-byte length followed by 32 SSID bytes,
  // however short the name is.
  DOT11_SSID ssid;
  std::memcpy(&ssid, dot11Ssid, sizeof ssid);
  return ZvxlanWlanGetNetworkBssList(client, &iface, &ssid, bssType, securityEnabled ? TRUE : FALSE, buf);
}
int ZvxlanPort::macAddress(uint8_t mac[6]) { return ZvxlanGetMacAddress(client, &iface, mac, 6); }
int ZvxlanPort::setManufacturerInfo(const uint8_t* info220) { return ZvxlanSetWPSManufacturerInfo(info220); }
int ZvxlanPort::setWpsStart(const uint8_t* info192) { return ZvxlanSetWPSStart(client, &iface, info192); }
int ZvxlanPort::setWlanMode(uint32_t mode) { return ZvxlanSetWlanMode(client, &iface, mode); }
int ZvxlanPort::setNetworkMode(uint32_t bssType) { return ZvxlanSetNetworkMode(client, &iface, bssType); }
int ZvxlanPort::setBssid(const uint8_t* bssid) { return ZvxlanSetBssid(client, &iface, bssid, 6); }

int ZvxlanPort::connect(const std::string& xml, uint32_t bssType) {
  // The library takes at most 4,096 characters; a longer profile is refused
  // here rather than cut into malformed XML.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, xml.c_str(), int(xml.size()), nullptr, 0);
  // The count excludes a terminator because the length was passed explicitly, so 4,095 is the
  // longest that passes and fills 4,096 with its terminator. Zero comes from an empty profile or
  // invalid UTF-8 and is refused too.
  if (n <= 0 || n >= 4096) {
    trace("ConnectForWPS: profile too long");
    return ERROR_BAD_PROFILE;
  }
  // The extra element stays zero and terminates the text, which the conversion below does not do
  // itself.
  std::vector<wchar_t> text(size_t(n) + 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, xml.c_str(), int(xml.size()), text.data(), n);
  WLAN_CONNECTION_PARAMETERS p{};
  // In this mode strProfile carries the XML itself, not the name of a stored profile.
  p.wlanConnectionMode = wlan_connection_mode_temporary_profile;
  p.strProfile = text.data();
  p.pDot11Ssid = nullptr;
  p.pDesiredBssidList = nullptr;
  p.dot11BssType = bssType == 2 ? dot11_BSS_type_independent : dot11_BSS_type_infrastructure;
  p.dwFlags = WLAN_CONNECTION_EAPOL_PASSTHROUGH;
  return ZvxlanWlanConnect(client, &iface, &p);
}

void DllHost::event(uint32_t code, const void* arg) {
  // The callback is loaded once, so a registration on another thread cannot change it between the
  // test and the call. With none registered the event is dropped.
  if (WPS_EVENT_CALLBACK cb = adapter().callback.load()) cb(code, const_cast<void*>(arg));
}

namespace {

DWORD WINAPI sessionThread(void*) {
  adapter().worker.run();
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&sessionThread), &self);
  // Releasing and exiting must be one call: after a plain FreeLibrary the code to return to could
  // already be unmapped.
  FreeLibraryAndExitThread(self, 0);
}

// Starts the session thread unless one runs (callers hold the adapter's lock).
void startSession(IAdapter& a) {
  if (a.thread) {
    // A zero timeout only polls. A thread still running is kept, and the caller has already stored
    // the new request in its worker.
    if (WaitForSingleObject(a.thread, 0) == WAIT_TIMEOUT) return;
    CloseHandle(a.thread);
    a.thread = nullptr;
  }
  // The reference is taken before the thread exists, because the thread releases it at its end and
  // could get there first.
  holdModule();
  a.thread = CreateThread(nullptr, 0, sessionThread, nullptr, 0, &a.threadId);
  if (!a.thread) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&sessionThread), &self);
    FreeLibrary(self);
    trace("WPS: the session thread could not be started");
  }
}

bool systemRandom(void* out, size_t len) { return RtlGenRandom(out, ULONG(len)) != FALSE; }

}  // namespace

}  // namespace zv::pairwell

using namespace zv::pairwell;

extern "C" {

// Finds the adapter by MAC in the IP Helper's list and uses its description to ask the outside
// library for the interface. The handle and GUID stored in the port serve all its later calls, so
// this comes before a session is started.
uint32_t __cdecl WPSInitial(const uint8_t* mac) {
  if (!mac) return ERROR_INVALID_PARAMETER;
  IAdapter& a = adapter();
  std::lock_guard<std::mutex> g(a.mu);
  HANDLE client = nullptr;
  if (int r = ZvxlanOpenHandle(&client)) return uint32_t(r);
  a.port.client = client;

  std::vector<uint8_t> buf;
  const uint32_t r = readHostAdapters(buf);
  if (r != ERROR_SUCCESS) return ERROR_NOT_FOUND;
  bool found = false;
  for (auto* i = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()); i; i = i->Next) {
    if (i->AddressLength == 6 && std::memcmp(i->Address, mac, 6) == 0) {
      a.description.assign(i->Description, strnlen(i->Description, sizeof i->Description));
      found = true;
      break;
    }
  }
  if (!found) return ERROR_NOT_FOUND;
  WLAN_INTERFACE_INFO info{};
  int fr = ZvxlanFindWlanDevice(client, a.description.c_str(), uint32_t(a.description.size()), &info);
  if (fr == 0) a.port.iface = info.InterfaceGuid;
  return uint32_t(fr);
}

uint32_t __cdecl WPSStop(void) {
  IAdapter& a = adapter();
  HANDLE thread = nullptr;
  {
    // The lock covers only taking the handle over. Waiting under it could deadlock, since the
    // session thread runs the caller's callback, which may call an export that needs the same
    // lock.
    std::lock_guard<std::mutex> g(a.mu);
    thread = a.thread;
    if (thread && GetCurrentThreadId() == a.threadId) {
      // Called from an event of the session thread itself: it ends by itself.
      a.worker.requestStop();
      return 0;
    }
    a.thread = nullptr;
    if (thread) a.worker.requestStop();
  }
  if (thread) {
    // The session thread may be inside a call that waits for this thread's
    // windows (a status sent to the event window): serve them meanwhile.
    waitServingSentMessages(thread);
    CloseHandle(thread);
    // The ended session's password goes with it.
    std::lock_guard<std::mutex> g(a.mu);
    // A start call may have come in during the wait; then the stored request belongs to the new
    // session and stays.
    if (!a.thread) a.worker.setRequest(SessionRequest{});
  }
  // A zeroed record has start at 0, which withdraws WPS. It is sent even when no session was
  // running.
  ZVXL_WPS_INFO stop{};
  a.port.setWpsStart(reinterpret_cast<const uint8_t*>(&stop));
  trace("WPSStop()");
  return 0;
}

uint32_t __cdecl WPSPushButton(uint32_t) {
  IAdapter& a = adapter();
  std::lock_guard<std::mutex> g(a.mu);
  SessionRequest r;
  r.mode = Mode::PushButton;
  std::memcpy(r.password, "00000000", 8);
  a.worker.setRequest(r);
  startSession(a);
  return 0;
}

uint32_t __cdecl WPSPinCode(const WPSCredential* record) {
  if (!record || !validPin(record->pin, sizeof record->pin)) {
    trace("WPSPinCode: not an eight-digit PIN with its checksum");
    return ERROR_INVALID_PARAMETER;
  }
  IAdapter& a = adapter();
  std::lock_guard<std::mutex> g(a.mu);
  SessionRequest r;
  static const uint8_t kAny[6] = {};
  // An all-zero BSSID means any access point will do; any other value names the one to use.
  r.mode = std::memcmp(record->bssid, kAny, 6) == 0 ? Mode::PinWithAny : Mode::PinWithAp;
  std::memcpy(r.password, record->pin, 8);
  std::memcpy(r.target, record->bssid, 6);
  a.worker.setRequest(r);
  wipe(&r, sizeof r);
  startSession(a);
  return 0;
}

uint32_t __cdecl WPSGetPin(char* pin9) {
  if (!pin9) return ERROR_INVALID_PARAMETER;
  char pin[9];
  if (!generatePin(systemRandom, pin)) {
    pin9[0] = 0;
    return ERROR_GEN_FAILURE;
  }
  IAdapter& a = adapter();
  std::lock_guard<std::mutex> g(a.mu);
  // Only the password is replaced; mode and target survive. The adapter's lock keeps another
  // export from storing a request between this read and the write. No session is started here.
  SessionRequest r = a.worker.request();
  std::memcpy(r.password, pin, 8);
  a.worker.setRequest(r);
  std::memcpy(pin9, pin, 9);
  wipe(pin, sizeof pin);
  wipe(&r, sizeof r);
  return 0;
}

uint32_t __cdecl WPSRegEvents(WPS_EVENT_CALLBACK callback) {
  // The session thread reports through this copy and the event window through its own, so both
  // must be given the same function.
  adapter().callback = callback;
  return startEventWindow(callback);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // No waiting here: the loader lock is held. A session still running is
  // only told to stop; WPSStop is the orderly end.
  if (reason == DLL_PROCESS_DETACH) adapter().worker.requestStop();
  return TRUE;
}

}  // extern "C"
