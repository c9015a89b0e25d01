// Opens one (hidden) top-level window and ends: status 0 and "window made"
// when the desktop it was given could make it, 1 and "no window" when not.
// desktop_check.sh runs it after programs that had no display.
#include <windows.h>

#include <cstdio>

int main()
{
    HWND h = CreateWindowA("STATIC", "zv window probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
    if (!h) {
        std::printf("no window (error %lu)\n", GetLastError());
        return 1;
    }
    DestroyWindow(h);
    std::printf("window made\n");
    return 0;
}
