// Zantelo.exe itself under Wine: the start-up choice by command line and
// settings, the single-instance rule, wizard mode with its adapter check and
// watch thread, and the process-ending helper.
#include "TestDir.h"
#include "ZanteloApp.h"
#include "resource_ids.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The cases run the built program as child processes in a private directory and judge it from
// outside: by window title and class, by whether the process ends, and by what it leaves in the
// settings file. SetUp writes settings, scenario and environment first, because a child reads its
// environment and directory from the moment it starts. Run records every process handle in the
// fixture, and TearDown ends whatever a failed case left running. The last case differs: it calls
// KillProcessByName in the test's own process, against copies of a probe program.
const char kPlugged[] = "[adapter]\nplugged = 1\nradio_off = 0\n";
const char kUnplugged[] = "[adapter]\nplugged = 0\n";

// Takes the text of the message box's static that says the adapter is missing.
BOOL CALLBACK FindNotFoundText(HWND child, LPARAM out)
{
    // The buffer has the same 200 bytes as the limit in the copy below, so the caller's buffer
    // must hold 200 bytes too.
    char buf[200] = "";
    ::GetWindowTextA(child, buf, sizeof buf);
    // A child without the phrase leaves the caller's buffer untouched, so the caller must start
    // with an empty string.
    if (std::string(buf).find("not found") != std::string::npos)
        lstrcpynA(reinterpret_cast<char*>(out), buf, 200);
    // TRUE keeps the enumeration going through the remaining children; with several matches the
    // last one would win.
    return TRUE;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A title of this test's own: other cases run Zantelo at the same time.
        title = std::string("Zantelo test ") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Setting("Utility Title", title.c_str());
        Setting("FirstRun", "No");
        Scenario(kPlugged);
        ::SetEnvironmentVariableA("ZV_XPLIB_SCENARIO", (dir.Path() + "\\scenario.ini").c_str());
        ::SetEnvironmentVariableA("ZV_ZANTELO_SETTLE_MS", "0");
        ::SetEnvironmentVariableA("ZV_ZANTELO_LEAVE_MS", "100");
    }
    // Runs after a failed assertion too, so a case may stop at any point without leaving a Zantelo
    // window behind for later ones.
    void TearDown() override
    {
        for (HANDLE p : processes) {
            // A zero wait only asks for the state: a timeout means the process still runs and has
            // to be ended before its handle is closed.
            if (::WaitForSingleObject(p, 0) == WAIT_TIMEOUT)
                ::TerminateProcess(p, 9);
            ::CloseHandle(p);
        }
    }
    void Scenario(const char* text) { dir.Write("scenario.ini", text); }
    // Set.dll is a plain ini file in spite of its name. The full path matters, since Windows looks
    // for a bare ini name in its own directory.
    void Setting(const char* key, const char* value)
    {
        ::WritePrivateProfileStringA("Current Setting", key, value, (dir.Path() + "\\Set.dll").c_str());
    }
    // The default "(missing)" tells a key that was never written from one that holds an empty
    // value.
    std::string Read(const char* key)
    {
        char buf[128] = "";
        ::GetPrivateProfileStringA("Current Setting", key, "(missing)", buf, sizeof buf,
                                   (dir.Path() + "\\Set.dll").c_str());
        return buf;
    }
    // Returns a handle that the fixture owns, so callers must not close it, or null when the
    // process could not be created.
    HANDLE Run(const std::string& exe, const char* args)
    {
        // The quotes keep a path with spaces in one piece. With "-w" the line becomes
        // "...Zantelo.exe" -w; null or empty arguments add nothing, not even a space.
        std::string line = "\"" + exe + "\"" + (args && *args ? std::string(" ") + args : std::string());
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // The null environment makes the child inherit the variables set in SetUp, and the test
        // directory becomes its current directory.
        if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.Path().c_str(), &si,
                              &pi))
            return nullptr;
        ::CloseHandle(pi.hThread);
        processes.push_back(pi.hProcess);
        return pi.hProcess;
    }
    HANDLE Zantelo(const char* args) { return Run(std::string(ZV_BINARY_DIR) + "/bin/Zantelo.exe", args); }
    // A null handle makes the wait fail rather than time out, which also gives false, so a process
    // that never started fails the caller's check.
    static bool Ends(HANDLE p, DWORD ms = 20000) { return ::WaitForSingleObject(p, ms) == WAIT_OBJECT_0; }
    // The window of that title and class, once it exists.
    static HWND Window(const char* cls, const std::string& t, DWORD ms = 20000)
    {
        const DWORD start = ::GetTickCount();
        for (;;) {
            // The lookup comes before the time check, so even a limit of 0 looks once.
            if (HWND w = ::FindWindowA(cls, t.c_str()))
                return w;
            // The unsigned difference stays right when the tick counter wraps around to zero.
            if (::GetTickCount() - start > ms)
                return nullptr;
            ::Sleep(10);
        }
    }
    static DWORD ProcessOf(HWND w)
    {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        return pid;
    }

    TestDir dir;
    std::string title;
    std::vector<HANDLE> processes;
};

}  // namespace

TEST_F(ProgramTest, MinusALeavesWhileWindowsKeepsTheAdapter)
{
    Setting("ModelName", "QNA-201");
    // Starts from "No" so that the "Yes" read at the end can only have been written by the
    // program.
    Setting("CheckWizardNull", "No");
    HANDLE p = Zantelo("-A");  // "UseWZC" missing: "Yes" applies
    ASSERT_TRUE(Ends(p));
    EXPECT_EQ(::FindWindowA("#32770", title.c_str()), nullptr);
    EXPECT_EQ(Read("CheckWizardNull"), "Yes");
    // The default is applied while running but not written back to the file.
    EXPECT_EQ(Read("UseWZC"), "(missing)");
}

TEST_F(ProgramTest, StartsTheMainWindowHidden)
{
    struct Case {
        const char* args;
        const char* useWzc;
        const char* wizardNull;
        const char* key;
        const char* value;  // the key's value once the window is up
    };
    // The second row has the wizard marked as used, so "-w" falls through to the main window
    // instead of opening the wizard.
    const Case cases[] = {
        {"-A", "No", "Yes", "UseWZC", "No"},             // Windows does not keep the adapter
        {"-w", "Yes", "No", "CheckWizardNull", "No"},    // the wizard was consumed
        {"", "Yes", "Yes", "UseWZC", "No"},              // any other command line
    };
    for (const Case& c : cases) {
        // All three settings are written again for each row, because the previous run may have
        // changed them.
        Setting("ModelName", "QNA-201");
        Setting("UseWZC", c.useWzc);
        Setting("CheckWizardNull", c.wizardNull);
        HANDLE p = Zantelo(c.args);
        HWND w = Window("#32770", title);
        ASSERT_NE(w, nullptr) << c.args;
        EXPECT_FALSE(::IsWindowVisible(w)) << c.args;
        EXPECT_EQ(Read(c.key), c.value) << c.args;
        ::PostMessageA(w, WM_COMMAND, ID_MENU_QUIT, 0);
        // The process must be gone before the next row starts: that row uses the same title, and a
        // second instance would close the first.
        EXPECT_TRUE(Ends(p)) << c.args;
    }
}

TEST_F(ProgramTest, SecondInstanceClosesTheFirstThroughItsMessage)
{
    Setting("UseWZC", "Yes");
    HANDLE first = Zantelo("");
    HWND w1 = Window("#32770", title);
    ASSERT_NE(w1, nullptr);
    EXPECT_FALSE(::IsWindowVisible(w1));  // an empty command line starts hidden
    EXPECT_EQ(Read("UseWZC"), "No");
    HANDLE second = Zantelo("-s");
    EXPECT_TRUE(Ends(first));
    // The new instance goes on and shows its window.
    const DWORD start = ::GetTickCount();
    HWND w2 = nullptr;
    // Window() would not do here, as it returns the window as soon as it exists; this loop goes on
    // until it is also visible.
    while (::GetTickCount() - start < 20000) {
        w2 = ::FindWindowA("#32770", title.c_str());
        if (w2 && ::IsWindowVisible(w2))
            break;
        ::Sleep(10);
    }
    ASSERT_NE(w2, nullptr);
    EXPECT_TRUE(::IsWindowVisible(w2));
    // Timing out at once means the second instance is still running, so it did not close itself
    // along with the first.
    EXPECT_EQ(::WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ::PostMessageA(w2, WM_COMMAND, ID_MENU_QUIT, 0);
    EXPECT_TRUE(Ends(second));
}

TEST_F(ProgramTest, WizardModeWithoutAdapterSaysSoAndLeaves)
{
    // Replaces the plugged scenario from SetUp, and has to do so before the program starts.
    Scenario(kUnplugged);
    HANDLE p = Zantelo("-w");
    HWND box = Window("#32770", "Norvane Wizard");
    ASSERT_NE(box, nullptr);
    // Must start empty, because the callback writes only when it finds the phrase.
    char text[200] = "";
    ::EnumChildWindows(box, &FindNotFoundText, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "Wireless Adapter not found, please insert adapter now.");
    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(Ends(p));
    EXPECT_EQ(Read("CheckWizardNull"), "No");  // taken, not given back
}

TEST_F(ProgramTest, WizardModeRunsTheWizardAndItsWatchClosesItWhenTheAdapterGoes)
{
    HANDLE p = Zantelo("-w");
    HWND wizard = Window("#32770", "Norvane Connection Wizard");
    ASSERT_NE(wizard, nullptr);
    // SetUp never writes this key, so "No" shows that the program took the wizard when it started.
    EXPECT_EQ(Read("CheckWizardNull"), "No");
    Scenario(kUnplugged);  // the stand-in reads the changed file
    ASSERT_TRUE(Ends(p, 30000));
    EXPECT_EQ(Read("CheckWizardNull"), "Yes");  // given back at the wizard's end
    EXPECT_EQ(::FindWindowA("#32770", title.c_str()), nullptr);  // wizard mode opens no main window
}

TEST_F(ProgramTest, WizardModeWithWpsClosesTheRunningInstanceByItsMessage)
{
    Setting("WPS", "Yes");
    Setting("CheckWizardNull", "No");
    HANDLE running = Zantelo("");
    ASSERT_NE(Window("#32770", title), nullptr);
    // With "No" a "-w" start would open the main window, as in the hidden-start case, so the
    // wizard is offered again before the second start.
    Setting("CheckWizardNull", "Yes");
    HANDLE wizardMode = Zantelo("-w");
    HWND wizard = Window("#32770", "Norvane Connection Wizard");
    ASSERT_NE(wizard, nullptr);
    ::PostMessageA(wizard, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(Ends(wizardMode));
    // Only the wizard was cancelled and nothing here tells the first process to quit, so its end
    // comes from the second instance.
    EXPECT_TRUE(Ends(running));
}

TEST_F(ProgramTest, KillProcessByNameEndsOnlyTheExactName)
{
    const std::string probe = std::string(ZV_BINARY_DIR) + "/bin/zantelo_probe.exe";
    const std::string exact = dir.Path() + "\\zvsleeper.exe";
    // Ends in the target's whole name, so a comparison by suffix or substring would end this
    // process as well.
    const std::string longer = dir.Path() + "\\myzvsleeper.exe";
    ASSERT_TRUE(::CopyFileA(probe.c_str(), exact.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(probe.c_str(), longer.c_str(), FALSE));
    HANDLE other = Run(longer, "sleep");
    HANDLE target = Run(exact, "sleep");
    ASSERT_NE(other, nullptr);
    ASSERT_NE(target, nullptr);
    ::Sleep(500);
    EXPECT_EQ(KillProcessByName("sleeper.exe"), 0);  // a part of a name is not the name
    // An empty name is contained in every name, so it has to match none.
    EXPECT_EQ(KillProcessByName(""), 0);
    EXPECT_EQ(KillProcessByName("ZVSLEEPER.EXE"), 1);  // any case
    EXPECT_TRUE(Ends(target, 5000));
    EXPECT_EQ(::WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}
