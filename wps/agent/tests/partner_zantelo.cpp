// A stand-in for the agent's partner: a process whose name contains
// "zantelo.exe", owning a window of the given title that logs every
// WM_WPS_STATUS it receives, one wParam a line, to the given file.
//   partner-zantelo.exe "TITLE" LOGFILE
#include <windows.h>

#include <cstdio>

namespace {
const char* g_log = nullptr;

LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == 2024) {
    if (FILE* f = std::fopen(g_log, "a")) {
      std::fprintf(f, "%u\n", unsigned(wp));
      std::fclose(f);
    }
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_log = argv[2];
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "ZvPartnerZantelo";
  RegisterClassA(&wc);
  HWND h = CreateWindowA(wc.lpszClassName, argv[1], WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                         wc.hInstance, nullptr);
  if (!h) return 1;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
