// Linked into every Windows test program: an exception that nothing handles
// (a page fault, a trap from a failed stack-protector or fortify check) is
// reported on standard error with the test that was running, and the process
// ends at once with the exception code as its status. Wine's own handling
// would start a debugger, which waits for a person.
#include "crash_report.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

const char* Describe(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction (a failed stack-protector or fortify check traps so)";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case 0xC0000409: return "stack buffer overrun";
    default: return "exception";
    }
}

void Write(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

LONG WINAPI Report(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* rec = info ? info->ExceptionRecord : nullptr;
    const DWORD code = rec ? rec->ExceptionCode : 0;
    char line[512];
    std::snprintf(line, sizeof line, "\ncrash: unhandled exception 0x%08lX, %s, at address %p",
                  static_cast<unsigned long>(code), Describe(code), rec ? rec->ExceptionAddress : nullptr);
    Write(line);
    if (code == EXCEPTION_ACCESS_VIOLATION && rec->NumberParameters >= 2) {
        std::snprintf(line, sizeof line, " (%s of address 0x%08lX)",
                      rec->ExceptionInformation[0] == 0 ? "read" : rec->ExceptionInformation[0] == 8 ? "execution" : "write",
                      static_cast<unsigned long>(rec->ExceptionInformation[1]));
        Write(line);
    }
    if (const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info()) {
        std::snprintf(line, sizeof line, " in test %s.%s", test->test_suite_name(), test->name());
        Write(line);
    }
    Write("\n");
    TerminateProcess(GetCurrentProcess(), code ? code : 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void ZvInstallCrashReport()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(Report);
}

namespace {
// Before main: a crash in a test's static set-up is reported too.
[[maybe_unused]] const bool installed = (ZvInstallCrashReport(), true);
}  // namespace
