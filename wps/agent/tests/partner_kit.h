// What a partner of the WPS agent needs: the agent's registry values, the
// processes it starts, the statuses its window logged. Shared by the agent's
// end-to-end test and the demo.
#pragma once
#include <windows.h>
#include <iphlpapi.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host_adapters.h"

namespace zv::agent::partner {

// Cuts the path at its last separator of either kind, so C:\t\a.exe gives C:\t with no separator
// at the end.
inline std::string binDir() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p = path;
  return p.substr(0, p.find_last_of("\\/"));
}

// Takes the first adapter with a six-byte address and writes it as twelve upper-case digits, the
// form the agent expects in MacAddress. Without such an adapter it returns false and leaves text
// as it was.
inline bool adapterMacText(std::string& text) {
  std::vector<uint8_t> buf;
  if (zv::pairwell::readHostAdapters(buf) != ERROR_SUCCESS) return false;
  for (auto* i = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()); i; i = i->Next) {
    if (i->AddressLength != 6) continue;
    char t[13];
    std::snprintf(t, sizeof t, "%02X%02X%02X%02X%02X%02X", i->Address[0], i->Address[1], i->Address[2],
                  i->Address[3], i->Address[4], i->Address[5]);
    text = t;
    return true;
  }
  return false;
}

// The agent's key, removed before and after.
class Registry {
 public:
  explicit Registry(std::string key) : key_(std::move(key)) { RegDeleteKeyA(HKEY_CURRENT_USER, key_.c_str()); }
  ~Registry() { RegDeleteKeyA(HKEY_CURRENT_USER, key_.c_str()); }
  // Creates the key when it is absent. A failure is silent and shows up later as a wrong or
  // missing value.
  void set(const char* name, const std::string& v) {
    HKEY k;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != 0) return;
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD(v.size() + 1));
    RegCloseKey(k);
  }
  // Returns "<missing>" for an absent value, so that a test can tell it from one the agent has
  // cleared to an empty text.
  std::string get(const char* name) {
    char buf[600] = {};
    // One byte less than the buffer, so a value stored without its zero still ends in one.
    DWORD size = sizeof buf - 1, type = 0;
    HKEY k;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<missing>";
    LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS || type != REG_SZ) return "<missing>";
    return buf;
  }
  // Polls until the value is `want` (true) or the time is up.
  bool waitFor(const char* name, const std::string& want, int seconds) {
    // Ten polls a second: 20 seconds are 200 polls.
    for (int i = 0; i < seconds * 10; ++i) {
      if (get(name) == want) return true;
      Sleep(100);
    }
    return false;
  }

 private:
  std::string key_;
};

// Returns the process handle, which the caller must close, or null. dir becomes the child's
// current directory, where the agent looks for Set.dll.
inline HANDLE start(const std::string& commandLine, const std::string& dir) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes a writable command line, hence the copy.
  std::string cl = commandLine;
  if (!CreateProcessA(nullptr, cl.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// A log that does not exist gives an empty list, which the tests read as no status received.
inline std::vector<unsigned> statusLog(const std::string& path) {
  std::ifstream f(path);
  std::vector<unsigned> v;
  unsigned x;
  while (f >> x) v.push_back(x);
  return v;
}

}  // namespace zv::agent::partner
