// Entry of the client tests. Pelwick keeps "Profile.rec" and reads
// "Setting.ini" beside the program, and CTest runs many test processes of one
// program side by side, so every run gets a folder of its own: the program
// and its DLLs are linked into it and the run continues there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace {

std::string Folder(const std::string& path)
{
    return path.substr(0, path.find_last_of('\\') + 1);
}

// The libraries are linked in; the program is copied, because a file that
// is also the running parent's image could not be deleted afterwards.
bool Place(const std::string& from, const std::string& to, bool link)
{
    return (link && CreateHardLinkA(to.c_str(), from.c_str(), nullptr)) || CopyFileA(from.c_str(), to.c_str(), FALSE);
}

bool RemoveFolderOnce(const std::string& dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (std::strcmp(fd.cFileName, ".") && std::strcmp(fd.cFileName, ".."))
                DeleteFileA((dir + fd.cFileName).c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    return RemoveDirectoryA(dir.c_str()) != FALSE;
}

// The finished run's program image may stay mapped for a moment after its
// process has been reported ended, so the clean-up tries a few times.
void RemoveFolder(const std::string& dir)
{
    for (int k = 0; k < 100 && !RemoveFolderOnce(dir); ++k)
        Sleep(50);
}

int RunInSandbox()
{
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string here = Folder(self);
    std::string exe = std::string(self).substr(here.size());
    std::string dir = here + "sandbox-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(GetTickCount()) + "\\";
    if (!CreateDirectoryA(dir.c_str(), nullptr))
        return 3;
    for (const char* f : {exe.c_str(), "Pelwick.dll", "wlanapi.dll"})
        if (!Place(here + f, dir + f, f != exe.c_str())) {
            RemoveFolder(dir);
            return 3;
        }
    // the same arguments, the program now in the sandbox
    std::string line = GetCommandLineA();
    size_t args = line[0] == '"' ? line.find('"', 1) + 1 : line.find(' ');
    std::string command = "\"" + dir + exe + "\"" + (args == std::string::npos ? "" : line.substr(args));
    SetEnvironmentVariableA("PWK_SANDBOX", "1");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi)) {
        RemoveFolder(dir);
        return 3;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    RemoveFolder(dir);
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv)
{
    bool listing = false;
    for (int k = 1; k < argc; ++k)
        listing = listing || std::strstr(argv[k], "--gtest_list_tests") != nullptr;
    if (!listing && !GetEnvironmentVariableA("PWK_SANDBOX", nullptr, 0))
        return RunInSandbox();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
