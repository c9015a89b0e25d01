// zantelo_probe.exe: drives and measures a running Zantelo from outside, as
// the demo, the benchmark and the start-up tests need it.
//
//   zantelo_probe menu TITLE        opens the tray menu (as a right click would)
//   zantelo_probe quit TITLE        sends the tray menu's Quit command
//   zantelo_probe wait TITLE MS     waits until the main window is shown
//   zantelo_probe rect TITLE        prints the main window's "x y width height"
//   zantelo_probe start EXE ARGS    starts Zantelo and prints, once its main
//                                   window shows its skin, the milliseconds
//                                   since the start ("painted N")
//   zantelo_probe click TITLE ID    clicks button ID of the window (a dialog)
//   zantelo_probe sleep             waits until ended (a process to end)
// Exit code 0 on success, 1 when the window was not found in time.
#include "resource_ids.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HWND FindMain(const char* title, DWORD boundMs)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        HWND w = ::FindWindowA("#32770", title);
        if (w && ::IsWindowVisible(w))
            return w;
        if (::GetTickCount() - start > boundMs)
            return nullptr;
        ::Sleep(5);
    }
}

HWND FindTray(HWND main)
{
    DWORD pid = 0;
    ::GetWindowThreadProcessId(main, &pid);
    HWND w = nullptr;
    while ((w = ::FindWindowExA(nullptr, w, "ZanteloTrayWindow", "CSystemTray Dummy Window"))) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(w, &owner);
        if (owner == pid)
            return w;
    }
    return nullptr;
}

// Whether the window shows the skin: the status strip is black and the
// background bitmap is not the dialog face.
bool Painted(HWND w)
{
    HDC dc = ::GetDC(w);
    COLORREF strip = ::GetPixel(dc, 2, 2);
    COLORREF back = ::GetPixel(dc, 300, 70);
    ::ReleaseDC(w, dc);
    return strip == RGB(0, 0, 0) && back != CLR_INVALID && back != ::GetSysColor(COLOR_BTNFACE) &&
           back != RGB(255, 255, 255);
}

int Usage()
{
    std::fprintf(stderr, "usage: zantelo_probe menu|quit|wait|rect|start|click|sleep ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string cmd = argv[1];
    if (cmd == "sleep") {
        ::Sleep(INFINITE);
        return 0;
    }
    if ((cmd == "menu" || cmd == "quit") && argc >= 3) {
        HWND main = FindMain(argv[2], 20000);
        if (!main)
            return 1;
        if (cmd == "quit") {
            ::PostMessageA(main, WM_COMMAND, ID_MENU_QUIT, 0);
            return 0;
        }
        HWND tray = FindTray(main);
        if (!tray)
            return 1;
        ::PostMessageA(tray, WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_RBUTTONUP);
        return 0;
    }
    if (cmd == "rect" && argc >= 3) {
        HWND main = FindMain(argv[2], 20000);
        if (!main)
            return 1;
        RECT r;
        ::GetWindowRect(main, &r);
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (cmd == "click" && argc >= 4) {
        HWND main = FindMain(argv[2], 20000);
        HWND button = main ? ::GetDlgItem(main, std::atoi(argv[3])) : nullptr;
        if (!button)
            return 1;
        ::SendMessageA(button, BM_CLICK, 0, 0);
        return 0;
    }
    if (cmd == "wait" && argc >= 4) {
        HWND main = FindMain(argv[2], static_cast<DWORD>(std::atoi(argv[3])));
        return main ? 0 : 1;
    }
    if (cmd == "start" && argc >= 4) {
        std::string line = std::string("\"") + argv[2] + "\"";
        for (int i = 4; i < argc; ++i)
            line += std::string(" ") + argv[i];
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        LARGE_INTEGER freq, t0, t1;
        ::QueryPerformanceFrequency(&freq);
        ::QueryPerformanceCounter(&t0);
        if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return 1;
        const char* title = argv[3];
        HWND main = FindMain(title, 20000);
        while (main && !Painted(main) && ::WaitForSingleObject(pi.hProcess, 2) == WAIT_TIMEOUT) {
        }
        ::QueryPerformanceCounter(&t1);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        if (!main)
            return 1;
        std::printf("painted %.1f\n", 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) /
                                          static_cast<double>(freq.QuadPart));
        return 0;
    }
    return Usage();
}
