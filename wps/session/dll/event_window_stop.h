// For Pairwell's callers: ends this process's Pairwell event windows before
// the process goes, so that no window thread is cut off at exit in the
// middle of its message processing. The window's loop ends on PWK_WM_STOP.
#pragma once
#include <windows.h>

#include <cstring>
#include <vector>

#include "pairwell.h"

namespace zv::pairwell {

inline BOOL CALLBACK stopOneEventWindow(HWND h, LPARAM threads) {
  DWORD pid = 0;
  const DWORD tid = GetWindowThreadProcessId(h, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  char title[32] = {};
  GetWindowTextA(h, title, sizeof title);
  if (std::strcmp(title, "_PWK_EVENT_WINDOW_") == 0) {
    reinterpret_cast<std::vector<DWORD>*>(threads)->push_back(tid);
    PostMessageA(h, PWK_WM_STOP, 0, 0);
  }
  return TRUE;
}

inline void stopEventWindows(DWORD waitMs = 5000) {
  std::vector<DWORD> threads;
  EnumWindows(stopOneEventWindow, reinterpret_cast<LPARAM>(&threads));
  for (DWORD tid : threads) {
    if (HANDLE t = OpenThread(SYNCHRONIZE, FALSE, tid)) {
      WaitForSingleObject(t, waitMs);
      CloseHandle(t);
    }
  }
}

}  // namespace zv::pairwell
