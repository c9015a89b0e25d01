// The capture checks of the station's air tests: a folder of this test
// process for the captures, and what tshark makes of them.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace sta::test {

// A capture file in this process's own folder, so that test processes
// running side by side never write each other's files.
inline std::string CapturePath(const std::string& name)
{
    const auto dir = std::filesystem::temp_directory_path() / ("zv_sta_tests." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

inline bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// What a shell command writes to its standard output.
inline std::string Shell(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
    return out;
}

// What tshark prints for a capture with the options given, and its lines.
inline std::string TsharkFields(const std::string& capture, const std::string& options)
{
    return Shell("tshark -n -r '" + capture + "' " + options + " 2>/dev/null");
}
inline size_t LineCount(const std::string& s)
{
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// The frames of a capture that tshark finds malformed or in error; empty
// when every frame dissects cleanly.
inline std::string BadFrames(const std::string& capture)
{
    return Shell("tshark -n -r '" + capture + "' -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null");
}

} // namespace sta::test
