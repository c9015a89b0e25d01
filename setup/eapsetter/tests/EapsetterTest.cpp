// Eapsetter over Wine's real SetupAPI (INF parsing and the copy into the INF
// store) with the stand-in network configuration object in place of Wine's,
// which implements nothing of what is used; the program itself runs once on
// Wine's own object.
#include "EapInstaller.h"
#include "netcfgstandin.h"
#include "../../tests/ProgramRun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Traces() strips this prefix before comparing, while the program test compares whole lines and
// puts it back.
const std::string kPrefix = "************  WPS ************ ";

// Goes through Wine's Z: drive, which maps the Unix root. Binary mode keeps line ends as they are
// on disk. A file that cannot be opened gives an empty string here, not an error.
std::string Shipped(const char* name)
{
    std::ifstream f(std::string("Z:") + ZV_TESTDATA + "/../inf/" + name, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

// A folder of its own under the temporary folder, removed with its files.
class TempFolder {
public:
    TempFolder()
    {
        static LONG counter = 0;
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        // GetTempPathA ends its answer with a backslash, so none is added. Process id and counter
        // keep names apart between concurrent runs and between folders of one run, as in
        // zveap1234_1 and then zveap1234_2.
        path_ = std::string(base) + "zveap" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(InterlockedIncrement(&counter));
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    // RemoveDirectoryA takes only an empty folder, so the files go first. Only files made through
    // Write are known here; one created by other means would keep the folder in place.
    ~TempFolder()
    {
        for (const std::string& f : files_)
            DeleteFileA((path_ + "\\" + f).c_str());
        RemoveDirectoryA(path_.c_str());
    }
    void Write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the code under test opens the file.
        std::ofstream(path_ + "\\" + name, std::ios::binary) << text;
        files_.push_back(name);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// What the operations see of the system in these tests.
struct Fake {
    // The state is static because EapsetterPlatform holds plain function pointers, which carry no
    // object. It therefore outlives a test, and Reset must run before each one.
    static inline OSVERSIONINFOEXA version{};
    static inline bool extendedRefused = false;
    static inline bool basicRefused = false;
    static inline WORD architecture = PROCESSOR_ARCHITECTURE_INTEL;
    static inline std::vector<std::string> traces;
    static inline std::vector<DWORD> sleeps;

    // The default is a 32-bit Windows 7 workstation (6.1). It leads to the 32-bit INF without a
    // version trace, which is why the path cases list no version line.
    static void Reset()
    {
        version = OSVERSIONINFOEXA{};
        version.dwPlatformId = VER_PLATFORM_WIN32_NT;
        version.dwMajorVersion = 6;
        version.dwMinorVersion = 1;
        version.wProductType = VER_NT_WORKSTATION;
        extendedRefused = basicRefused = false;
        architecture = PROCESSOR_ARCHITECTURE_INTEL;
        traces.clear();
        sleeps.clear();
    }
    // The caller's size field tells which record it wants, as with the system function. Setting
    // extendedRefused makes the larger request fail, so the caller has to ask again with the basic
    // size; with both flags set no request succeeds.
    static BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA v)
    {
        if (v->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA) && !extendedRefused) {
            *reinterpret_cast<OSVERSIONINFOEXA*>(v) = version;
            // The copy has just overwritten the size field with that of `version`, which Reset
            // leaves at zero, so it is set again.
            v->dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
            return TRUE;
        }
        if (v->dwOSVersionInfoSize == sizeof(OSVERSIONINFOA) && !basicRefused) {
            // OSVERSIONINFOEXA begins with the fields of OSVERSIONINFOA, so copying the leading
            // part suffices. wProductType lies beyond it, and the caller cannot tell a workstation
            // from a server.
            std::memcpy(v, &version, sizeof(OSVERSIONINFOA));
            v->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
            return TRUE;
        }
        return FALSE;
    }
    static void WINAPI NativeSystemInfo(LPSYSTEM_INFO info)
    {
        *info = SYSTEM_INFO{};
        info->wProcessorArchitecture = architecture;
    }
    static void Trace(const char* line) { traces.push_back(line); }
    // Records the pause without waiting, so the table of cases does not cost a second per
    // installation attempt.
    static void WINAPI Sleep(DWORD ms) { sleeps.push_back(ms); }
};

class EapsetterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fake::Reset();
        netcfgstandin::Reset();
        // Starting from the system's table means that a member added later keeps its system
        // function until a test replaces it.
        platform_ = SystemEapsetterPlatform();
        platform_.CreateNetCfg = netcfgstandin::Create;
        platform_.GetVersionExA = Fake::GetVersionExA;
        platform_.GetNativeSystemInfo = Fake::NativeSystemInfo;
        platform_.Trace = Fake::Trace;
        platform_.Sleep = Fake::Sleep;
        // The table is handed over by pointer, so it lives in the fixture, and TearDown goes back
        // to nullptr before the fixture is destroyed.
        SetEapsetterPlatform(&platform_);
        GetCurrentDirectoryA(MAX_PATH, previous_);
        ASSERT_TRUE(SetCurrentDirectoryA(folder_.Path().c_str()));
    }
    void TearDown() override
    {
        // folder_ is destroyed after TearDown, and Windows does not remove a folder that is still
        // a process's current directory, so the test leaves it first.
        SetCurrentDirectoryA(previous_);
        SetEapsetterPlatform(nullptr);
        EXPECT_EQ(netcfgstandin::LiveObjects(), 0) << "every configuration object is released";
        EXPECT_FALSE(netcfgstandin::WriteLocked()) << "the write lock is given back";
    }

    // Trace lines without their prefix and line feed; a line without the
    // prefix is kept whole, marked.
    static std::vector<std::string> Traces()
    {
        std::vector<std::string> out;
        for (const std::string& t : Fake::traces) {
            // rfind with position 0 tests only the start of the line. The length below cannot
            // underflow: the prefix ends in a space, so a line that also ends in a line feed is at
            // least one character longer than the prefix.
            if (t.rfind(kPrefix, 0) == 0 && !t.empty() && t.back() == '\n')
                out.push_back(t.substr(kPrefix.size(), t.size() - kPrefix.size() - 1));
            else
                out.push_back("unprefixed: " + t);
        }
        return out;
    }

    // The calls that install or apply, in order.
    static std::vector<std::string> InstallCalls()
    {
        // Creation, locking, initialisation and component lookups are left out, so the cases list
        // only the steps towards a changed configuration.
        std::vector<std::string> out;
        for (const std::string& c : netcfgstandin::Calls())
            if (c.rfind("Install", 0) == 0 || c == "Apply" || c == "QueryNetCfgClass")
                out.push_back(c);
        return out;
    }

    TempFolder folder_;
    EapsetterPlatform platform_{};
    char previous_[MAX_PATH] = "";
};

using Lines = std::vector<std::string>;
const std::string kInstall = "Install DIZIZAV obo=1 flags=0 build=0 answers=none";
// The HRESULT form of Win32 error 1223 (0x4C7), ERROR_CANCELLED.
const HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

TEST_F(EapsetterTest, PathsThroughTheNetworkConfiguration)
{
    struct Case {
        const char* what;
        netcfgstandin::Script script;
        // Whether the 32-bit INF is put into the current directory; Fake's default system leads to
        // that one.
        bool inf;
        Lines traces;
        Lines calls;
        bool installedAfter;
    };
    // Each script starts from the defaults and changes one field, so a case differs from the plain
    // successful installation in that respect alone.
    auto script = [](auto change) {
        netcfgstandin::Script s;
        change(s);
        return s;
    };
    // Apply normally runs twice, and a reboot request from the first does not stop the second. A
    // reboot request from Install itself leaves a single Apply. Cancelling ends without an error
    // line, unlike a refusal. With the lock held by another client the check fails first, yet the
    // installation is still tried, and that attempt names the holder.
    const Case cases[] = {
        {"component present", script([](auto& s) { s.installed = {L"DIZIZAV"}; }), true, {}, {}, true},
        {"component absent", {}, true, {"lpszPnpID = DIZIZAV", "HrInstallNetComponent: Success"},
         {"QueryNetCfgClass", kInstall, "Apply", "Apply"}, true},
        {"lock held by another", script([](auto& s) { s.lockHolder = L"Other"; }), true,
         {"Other currently holds the lock, try later."}, {}, false},
        {"install needs a reboot", script([](auto& s) { s.installResult = NETCFG_S_REBOOT; }), true,
         {"lpszPnpID = DIZIZAV", "HrInstallNetComponent: Success"}, {"QueryNetCfgClass", kInstall, "Apply"}, true},
        {"apply asks for a reboot", script([](auto& s) { s.applyResults = {NETCFG_S_REBOOT}; }), true,
         {"lpszPnpID = DIZIZAV", "HrInstallNetComponent: Success"},
         {"QueryNetCfgClass", kInstall, "Apply", "Apply"}, true},
        {"cancelled", script([](auto& s) { s.installResult = kCancelled; }), true, {"lpszPnpID = DIZIZAV"},
         {"QueryNetCfgClass", kInstall}, false},
        {"install refused", script([](auto& s) { s.installResult = E_ACCESSDENIED; }), true,
         {"lpszPnpID = DIZIZAV", "Couldn't install the network component"}, {"QueryNetCfgClass", kInstall}, false},
        {"no class setup", script([](auto& s) { s.classResult = E_NOTIMPL; }), true,
         {"lpszPnpID = DIZIZAV", "Couldn't install the network component"}, {"QueryNetCfgClass"}, false},
        {"last apply fails", script([](auto& s) { s.applyResults = {S_OK, E_FAIL}; }), true,
         {"lpszPnpID = DIZIZAV", "Couldn't install the network component"},
         {"QueryNetCfgClass", kInstall, "Apply", "Apply"}, true},
        {"configuration cannot start", script([](auto& s) { s.initializeResult = E_FAIL; }), true,
         {"Couldn't get notify object interface."}, {}, false},
        {"no INF", {}, false, {"GetPnpID: Error"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake::Reset();
        netcfgstandin::Reset(c.script);
        // A new folder for each case, so the case without an INF does not find one left by an
        // earlier case.
        TempFolder folder;
        if (c.inf)
            folder.Write(kEapInf32, Shipped(kEapInf32));
        ASSERT_TRUE(SetCurrentDirectoryA(folder.Path().c_str()));
        RunEapsetter();
        // Leaves the case's folder before its destructor removes it at the end of this round.
        SetCurrentDirectoryA(folder_.Path().c_str());
        EXPECT_EQ(Traces(), c.traces);
        EXPECT_EQ(InstallCalls(), c.calls);
        const bool installed = !netcfgstandin::Installed().empty();
        EXPECT_EQ(installed, c.installedAfter);
        // The pause follows every installation attempt, never a found component.
        EXPECT_EQ(Fake::sleeps, c.script.installed.empty() ? std::vector<DWORD>{1000} : std::vector<DWORD>{});
        // Repeated here although TearDown checks the same, so that a leak is reported with the
        // name of its case.
        EXPECT_EQ(netcfgstandin::LiveObjects(), 0);
        EXPECT_FALSE(netcfgstandin::WriteLocked());
    }
}

TEST_F(EapsetterTest, TheCheckHoldsTheWriteLockOnlyWhileItLooks)
{
    netcfgstandin::Script s;
    s.installed = {L"DIZIZAV"};
    netcfgstandin::Reset(s);
    EXPECT_EQ(IsEapProtocolInstalled(), S_OK);
    // The lock is taken before Initialize and given back after Uninitialize; the whole list is
    // compared, so a changed order fails. The record shows the 5000 ms wait and the client name
    // passed with the request.
    EXPECT_EQ(netcfgstandin::Calls(), (Lines{"Create", "AcquireWriteLock 5000 Eapsetter", "Initialize",
                                             "FindComponent DIZIZAV", "Uninitialize", "ReleaseWriteLock"}));
    netcfgstandin::Reset();
    // S_FALSE is a success code, so a caller that tests only SUCCEEDED would take an absent
    // component for a present one.
    EXPECT_EQ(IsEapProtocolInstalled(), S_FALSE);
    // The script still lists the component as installed, so the result shows that the lock failure
    // decides before any lookup.
    s.lockHolder = L"Other";
    netcfgstandin::Reset(s);
    EXPECT_EQ(IsEapProtocolInstalled(), NETCFG_E_NO_WRITE_LOCK);
    // A failed initialisation gives the lock back at once.
    s = {};
    s.initializeResult = E_FAIL;
    netcfgstandin::Reset(s);
    // A non-null start value, never dereferenced, makes the nullptr check below prove that a
    // failed call clears the output.
    INetCfg* cfg = reinterpret_cast<INetCfg*>(1);
    EXPECT_EQ(AcquireNetCfg(&cfg, nullptr), E_FAIL);
    EXPECT_EQ(cfg, nullptr);
    // No Uninitialize is expected, because Initialize did not succeed; only the lock has to be
    // undone.
    EXPECT_EQ(netcfgstandin::Calls(),
              (Lines{"Create", "AcquireWriteLock 5000 Eapsetter", "Initialize", "ReleaseWriteLock"}));
}

TEST_F(EapsetterTest, ComponentIdFromInfShapes)
{
    const std::string inf32 = Shipped(kEapInf32), inf64 = Shipped(kEapInf64);
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        // A pattern missing from the shipped INF is reported and the text stays unchanged, since
        // replace at npos would throw. Only the first occurrence is replaced.
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    };
    // The HRESULT form of Win32 error 2, ERROR_FILE_NOT_FOUND.
    const HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
    // Its top bit is clear, which makes it a success code, so it cannot be mistaken for a failure
    // that a case expects by value.
    const HRESULT kAnyFailure = static_cast<HRESULT>(0x7FFFFFFF);  // the case names no particular error
    struct Case {
        const char* what;
        std::string text;  // "" for no file
        // Selects GetPnpIDAmd64 instead of GetPnpID, whatever the INF contains.
        bool amd64;
        HRESULT result;
        // nullptr means that the output must be null after the call.
        const wchar_t* id;
        // True when the one trace must be a "*GetLastError " line. Two failures expect none: the
        // model line without a hardware id and the missing file.
        bool lastErrorTrace;
    } cases[] = {
        {"32-bit INF", inf32, false, S_OK, L"DIZIZAV", false},
        {"64-bit INF, decorated models section", inf64, true, S_OK, L"DIZIZAV", false},
        {"32-bit INF read as 64-bit", inf32, true, kAnyFailure, nullptr, true},
        {"no [Manufacturer]", replace(inf32, "\n[Manufacturer]", "\n[Makers]"), false, kAnyFailure, nullptr, true},
        {"models section missing", replace(inf32, "[ZvxEapModels]", "[OtherModels]"), false, kAnyFailure, nullptr,
         true},
        {"model line without a hardware id", replace(inf32, "ZvxEap.ndi, DIZIZAV", "ZvxEap.ndi"), false,
         kAnyFailure, nullptr, false},
        {"long component id", replace(inf32, "DIZIZAV", "DIZIZAV_WITH_A_LONGER_NAME"), false, S_OK,
         L"DIZIZAV_WITH_A_LONGER_NAME", false},
        {"no file", "", false, kFileNotFound, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake::traces.clear();
        TempFolder folder;
        if (!c.text.empty())
            folder.Write("test.inf", c.text);
        // The path is passed even when no file was written; that is the missing-file case.
        const std::string path = folder.Path() + "\\test.inf";
        std::wstring widePath(path.begin(), path.end());
        LPWSTR id = nullptr;
        const HRESULT hr = c.amd64 ? GetPnpIDAmd64(widePath.c_str(), &id) : GetPnpID(widePath.c_str(), &id);
        if (c.result == kAnyFailure)
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        else
            EXPECT_EQ(hr, c.result) << std::hex << hr;
        if (c.id) {
            ASSERT_NE(id, nullptr);
            EXPECT_STREQ(id, c.id);
        } else {
            EXPECT_EQ(id, nullptr);
        }
        // CoTaskMemFree accepts null, so the failing cases need no branch of their own.
        CoTaskMemFree(id);
        const bool traced = Fake::traces.size() == 1 && Fake::traces[0].rfind("*GetLastError ", 0) == 0;
        EXPECT_EQ(traced, c.lastErrorTrace);
    }
}

TEST_F(EapsetterTest, TheSystemChoosesTheInf)
{
    auto withId = [](const std::string& text, const std::string& id) {
        std::string out = text;
        // The shipped INFs name the same component, so each copy gets its own id to show which
        // file was read. 7 is the length of DIZIZAV.
        out.replace(out.find("DIZIZAV"), 7, id);
        return out;
    };
    // Both files are present in every case, so the choice cannot come from which one exists.
    folder_.Write(kEapInf32, withId(Shipped(kEapInf32), "EAP32COMPONENT"));
    folder_.Write(kEapInf64, withId(Shipped(kEapInf64), "EAP64COMPONENT"));
    const std::string vista64 = "Microsoft Windows Vista 64 bit", vista32 = "Microsoft Windows Vista 32 bit";
    // The first case alone expects the 64-bit INF. The others change the product type,
    // architecture, version record or system version and fall back to the 32-bit one.
    struct Case {
        const char* what;
        DWORD major, minor;
        BYTE product;
        WORD architecture;
        bool extendedRefused;
        const char* chosen;  // "32", "64"
        // Empty when no version line is expected, as for the two systems that are not 6.0.
        std::string versionTrace;
    } cases[] = {
        {"Vista workstation on AMD64", 6, 0, VER_NT_WORKSTATION, PROCESSOR_ARCHITECTURE_AMD64, false, "64", vista64},
        {"Vista server on AMD64", 6, 0, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_AMD64, false, "32", vista32},
        {"Vista workstation on x86", 6, 0, VER_NT_WORKSTATION, PROCESSOR_ARCHITECTURE_INTEL, false, "32", vista32},
        {"Vista workstation on IA64", 6, 0, VER_NT_WORKSTATION, PROCESSOR_ARCHITECTURE_IA64, false, "32", vista32},
        {"Vista, basic version record only", 6, 0, VER_NT_WORKSTATION, PROCESSOR_ARCHITECTURE_AMD64, true, "32",
         vista32},
        {"XP on AMD64", 5, 1, VER_NT_WORKSTATION, PROCESSOR_ARCHITECTURE_AMD64, false, "32", ""},
        {"Windows 7 on AMD64", 6, 1, VER_NT_WORKSTATION, PROCESSOR_ARCHITECTURE_AMD64, false, "32", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake::Reset();
        // Forgets the component installed in the previous round, since Installed() must hold
        // exactly one id below.
        netcfgstandin::Reset();
        Fake::version.dwMajorVersion = c.major;
        Fake::version.dwMinorVersion = c.minor;
        Fake::version.wProductType = c.product;
        Fake::architecture = c.architecture;
        Fake::extendedRefused = c.extendedRefused;
        // Called directly, without the check and the pause that RunEapsetter puts around it.
        EXPECT_EQ(InstallEapProtocol(), S_OK);
        Lines expected;
        if (!c.versionTrace.empty())
            expected.push_back(c.versionTrace);
        // EAP64COMPONENT is traced as EAP64COM, while DIZIZAV with its seven letters fits whole,
        // so the other tests see no cut.
        expected.push_back(std::string("lpszPnpID = EAP") + c.chosen + "COM");  // eight characters
        expected.push_back("HrInstallNetComponent: Success");
        EXPECT_EQ(Traces(), expected);
        // The full id is installed; the shortening concerns the trace only.
        EXPECT_EQ(netcfgstandin::Installed(),
                  std::vector<std::wstring>{std::string(c.chosen) == "64" ? L"EAP64COMPONENT" : L"EAP32COMPONENT"});
    }
    // Without any version record nothing is tried.
    Fake::Reset();
    netcfgstandin::Reset();
    Fake::extendedRefused = Fake::basicRefused = true;
    // S_OK does not prove an installation: here it comes back although the configuration object
    // was never created.
    EXPECT_EQ(InstallEapProtocol(), S_OK);
    EXPECT_TRUE(Fake::traces.empty());
    EXPECT_TRUE(netcfgstandin::Calls().empty());
}

TEST(FormatTrace, StaysWithinItsBuffer)
{
    // FormatTrace may use bytes 0 to 379, which leaves 20 bytes behind them to show an overrun.
    char buffer[400];
    std::memset(buffer, 'x', sizeof(buffer));
    FormatTrace(buffer, "%s", std::string(1000, 'a').c_str());
    // 379 characters and the terminator make 380 bytes, so index 380 is the first that must keep
    // its fill.
    EXPECT_EQ(std::strlen(buffer), 379u);
    EXPECT_EQ(buffer[380], 'x');
}

// The program on Wine's own configuration object: it finds nothing (Wine
// answers E_NOTIMPL), reads the INF, copies it into the INF store and cannot
// install; it ends with exit code 0 in every case.
TEST(EapsetterProgram, RunsOnWinesConfigurationObject)
{
    TempFolder folder;
    folder.Write(kEapInf32, Shipped(kEapInf32));
    // The real system version chooses the file here, and both name the same component. The
    // expected lines contain no version line, so the test relies on Wine reporting something other
    // than 6.0.
    folder.Write(kEapInf64, Shipped(kEapInf64));
    ProgramRun run = RunProgram("Eapsetter.exe", folder.Path());
    // RunProgram leaves started false when the process cannot be created, and finished false when
    // it is still running after about a minute; exit code and traces would then mean nothing.
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.traces, (Lines{kPrefix + "lpszPnpID = DIZIZAV\n", kPrefix + "Couldn't install the network component\n"}));

    // Without an INF the program stops at reading the id, and the exit code is still 0, so only
    // the trace tells the two runs apart.
    TempFolder empty;
    run = RunProgram("Eapsetter.exe", empty.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.traces, (Lines{kPrefix + "GetPnpID: Error\n"}));
}

}  // namespace
