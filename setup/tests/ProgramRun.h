// Runs a program of the build as a debuggee, so that a test sees its trace
// lines (OutputDebugStringA) and its exit code.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ProgramRun {
    bool started = false;
    bool finished = false;
    DWORD exitCode = 0;
    std::vector<std::string> traces;
};

// `name` is a program beside the test program; `directory` its current
// directory (empty: the test's).
inline ProgramRun RunProgram(const std::string& name, const std::string& directory = std::string())
{
    ProgramRun run;
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string program(self);
    program = program.substr(0, program.find_last_of('\\') + 1) + name;
    std::string commandLine = "\"" + program + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &si, &pi))
        return run;
    run.started = true;
    const DWORD deadline = GetTickCount() + 60000;
    while (!run.finished && GetTickCount() < deadline) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, 1000))
            continue;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: {
            const auto& s = event.u.DebugString;
            std::string text(s.nDebugStringLength, '\0');
            SIZE_T read = 0;
            if (!s.fUnicode &&
                ReadProcessMemory(pi.hProcess, s.lpDebugStringData, text.data(), text.size(), &read)) {
                text.resize(read);
                while (!text.empty() && text.back() == '\0')
                    text.pop_back();
                run.traces.push_back(text);
            }
            break;
        }
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The loader's first breakpoint is ours to pass; any other
            // exception goes back to the program as unhandled by us.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            run.exitCode = event.u.ExitProcess.dwExitCode;
            run.finished = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    if (!run.finished)
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return run;
}
