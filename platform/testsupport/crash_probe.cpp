// A program that fails on purpose, one way per argument, for the check that
// such failures end a Windows test at once (crash_check.sh):
//   fault          writes through a null pointer, with no handler of ours:
//                  what the Wine prefix does with an unhandled exception
//   fault-reported the same, with the test programs' crash report
//   stack          overruns a stack array (the stack protector)
//   fortify        copies past a buffer whose size the compiler knows
//   index          indexes a vector past its end (the library's assertions)
//   test           a test case that writes through a null pointer: the
//                  report names the case
#include "crash_report.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Lengths come from the command line so that the compiler cannot see the
// overruns coming and refuse to build or drop them.
volatile int g_extra = 0;

__attribute__((noinline)) void Fill(char* p, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = 'x';
}

__attribute__((noinline)) int OverrunStack(int n)
{
    char buf[260];
    Fill(buf, n);
    return buf[7];
}

__attribute__((noinline)) int OverrunCopy(const char* src, size_t n)
{
    char buf[16];
    std::memcpy(buf, src, n);
    return buf[3];
}

}  // namespace

// Run only by the "test" mode.
TEST(CrashProbe, WritesThroughANullPointer)
{
    *static_cast<volatile int*>(nullptr) = 1;
}

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    std::printf("probe: %s\n", mode.c_str());
    std::fflush(stdout);
    g_extra = argc + 10;
    if (mode == "fault") {
        SetUnhandledExceptionFilter(nullptr);
        *static_cast<volatile int*>(nullptr) = 1;
    } else if (mode == "fault-reported") {
        ZvInstallCrashReport();
        *static_cast<volatile int*>(nullptr) = 1;
    } else if (mode == "stack") {
        return OverrunStack(260 + g_extra);
    } else if (mode == "fortify") {
        const char text[64] = "a text longer than sixteen bytes";
        return OverrunCopy(text, static_cast<size_t>(16 + g_extra));
    } else if (mode == "index") {
        std::vector<int> v(3);
        return v[static_cast<size_t>(g_extra)];
    } else if (mode == "test") {
        int one = 1;
        char name[] = "crash_probe";
        char* args[] = {name, nullptr};
        testing::InitGoogleTest(&one, args);
        return RUN_ALL_TESTS();
    } else {
        std::fprintf(stderr, "usage: crash_probe fault|fault-reported|stack|fortify|index|test\n");
        return 2;
    }
    std::printf("probe: %s did not fail\n", mode.c_str());
    return 0;
}
