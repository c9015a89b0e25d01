// What the exports and the event window share inside Pairwell.dll.
#pragma once
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/worker.h"
#include "pairwell.h"

namespace zv::pairwell {

void trace(const std::string& line);

// Passes the library's calls to the outside WLAN library.
class ZvxlanPort : public WlanPort {
 public:
  HANDLE client = nullptr;
  GUID iface{};

  int scan() override;
  int availableNetworks(uint8_t* buf) override;
  int bssList(const uint8_t* dot11Ssid, uint32_t bssType, uint32_t securityEnabled, uint8_t* buf) override;
  int macAddress(uint8_t mac[6]) override;
  int setManufacturerInfo(const uint8_t* info220) override;
  int setWpsStart(const uint8_t* info192) override;
  int setWlanMode(uint32_t mode) override;
  int setNetworkMode(uint32_t bssType) override;
  int setBssid(const uint8_t* bssid) override;
  int connect(const std::string& profileXml, uint32_t bssType) override;
};

class DllHost : public Host {
 public:
  void sleep(uint32_t ms) override { Sleep(ms); }
  void event(uint32_t code, const void* arg) override;
  void trace(const std::string& line) override { zv::pairwell::trace(line); }
};

// A lock the session object has always carried; nothing enters it.
struct CIPManagement {
  CIPManagement() { InitializeCriticalSection(&cs); }
  ~CIPManagement() { DeleteCriticalSection(&cs); }
  CRITICAL_SECTION cs;
};

// Adapter settings the session object keeps at their defaults; nothing in
// the library reads them.
struct AdapterSettings {
  int32_t txPower = 255;
  int32_t unset[4] = {-1, -1, -1, -1};
  int32_t fragmentationThreshold = 2346;
  int32_t rtsThreshold = 2347;
  bool enabled = true;
  bool autoConnect = false;
};

// The one session object of the library.
struct IAdapter {
  std::mutex mu;  // the exports among themselves
  std::atomic<WPS_EVENT_CALLBACK> callback{nullptr};
  ZvxlanPort port;
  DllHost host;
  SessionWorker worker{port, host};
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  std::string description;
  CIPManagement ipManagement;
  AdapterSettings settings;
};

IAdapter& adapter();

// The library's application object: the event window (started by
// WPSRegEvents), its thread and its two events; the session object is adapter().
struct CPairwellApp {
  HANDLE ready = nullptr;      // auto reset: the window exists
  HANDLE loopEnded = nullptr;  // auto reset: its thread left the loop
  std::atomic<HWND> window{nullptr};
  HANDLE thread = nullptr;
};
CPairwellApp& app();
// Starts a new event window (ending the previous one) and registers the callback.
uint32_t startEventWindow(WPS_EVENT_CALLBACK callback);

// Waits for a handle while serving messages sent to this thread's windows.
void waitServingSentMessages(HANDLE h);
// Keeps the library loaded while a thread of its own runs.
void holdModule();

}  // namespace zv::pairwell
