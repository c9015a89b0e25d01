// The Windows half of the demo: the connection manager's settings codec writing
// a settings file through the platform's INI functions and reading it back.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/IniFile.h"

int main(int argc, char** argv) {
    const char* file = argc > 1 ? argv[1] : ".\\Set.dll";
    const char* values[][2] = {
        {"Profile Name", "Home \"office\" net"},
        {"SSID", "my net/2.4"},
    };
    CIniFile ini;
    for (auto& kv : values) ini.WriteString("Profile-1", kv[0], kv[1], file);

    std::printf("written to %s:\n", file);
    char raw[512];
    for (auto& kv : values) {
        GetPrivateProfileStringA("Profile-1", kv[0], "", raw, sizeof raw, file);
        std::printf("  %-14s stored as  %s\n", kv[0], raw);
    }
    int mismatches = 0;
    for (auto& kv : values) {
        char back[260];
        ini.ReadString("Profile-1", kv[0], "", back, sizeof back, file);
        bool same = std::strcmp(back, kv[1]) == 0;
        mismatches += !same;
        std::printf("  %-14s read back  %s%s\n", kv[0], back, same ? "" : "   (MISMATCH)");
    }
    return mismatches == 0 ? 0 : 1;
}
