// Devcycle against Wine's real SetupAPI: the devices are made in the prefix's
// device registry for each case and removed afterwards. The two calls that
// change a device's state are recorded (Wine refuses the first and only stubs
// the second); the program itself runs once with Wine's own calls.
#include "UnReLoad.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const GUID kNetClass = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kMediaClass = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const char kEnumerator[] = "ZVDEVCYCLE";

std::string InstanceIdOf(HDEVINFO list, SP_DEVINFO_DATA* device)
{
    char id[200] = "";
    SetupDiGetDeviceInstanceIdA(list, device, id, sizeof(id), nullptr);
    return id;
}

bool OursById(const std::string& id) { return id.rfind(std::string("ROOT\\") + kEnumerator + "\\", 0) == 0; }

// Test devices in Wine's device registry; removed when this goes, and any
// left by an earlier run that ended hard are removed first.
class WineDevices {
public:
    WineDevices() { RemoveLeftovers(); }
    ~WineDevices()
    {
        for (auto& d : devices_) {
            SetupDiRemoveDevice(d.list, &d.data);
            SetupDiDestroyDeviceInfoList(d.list);
        }
        RemoveLeftovers();
    }

    // service nullptr: the device has no service property.
    std::string Add(const GUID& setupClass, const char* service)
    {
        Device d;
        d.list = SetupDiCreateDeviceInfoList(&setupClass, nullptr);
        d.data.cbSize = sizeof(d.data);
        EXPECT_TRUE(SetupDiCreateDeviceInfoA(d.list, kEnumerator, &setupClass, nullptr, nullptr, DICD_GENERATE_ID,
                                             &d.data))
            << GetLastError();
        static const char hardwareId[] = "zvdevcycle\0";
        EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyA(d.list, &d.data, SPDRP_HARDWAREID,
                                                      reinterpret_cast<const BYTE*>(hardwareId), sizeof(hardwareId)));
        EXPECT_TRUE(SetupDiRegisterDeviceInfo(d.list, &d.data, 0, nullptr, nullptr, nullptr)) << GetLastError();
        if (service) {
            EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyA(d.list, &d.data, SPDRP_SERVICE,
                                                          reinterpret_cast<const BYTE*>(service),
                                                          static_cast<DWORD>(strlen(service) + 1)))
                << GetLastError();
        }
        const std::string id = InstanceIdOf(d.list, &d.data);
        devices_.push_back(d);
        return id;
    }

    // Instance ids of every present device, in the system's enumeration order.
    static std::vector<std::string> PresentOrder()
    {
        std::vector<std::string> ids;
        HDEVINFO all = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof(d);
        for (DWORD i = 0; SetupDiEnumDeviceInfo(all, i, &d); ++i)
            ids.push_back(InstanceIdOf(all, &d));
        SetupDiDestroyDeviceInfoList(all);
        return ids;
    }

private:
    struct Device {
        HDEVINFO list;
        SP_DEVINFO_DATA data;
    };

    static void RemoveLeftovers()
    {
        HDEVINFO all = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof(d);
        for (DWORD i = 0; SetupDiEnumDeviceInfo(all, i, &d); ++i)
            if (OursById(InstanceIdOf(all, &d)))
                SetupDiRemoveDevice(all, &d);
        SetupDiDestroyDeviceInfoList(all);
    }

    std::vector<Device> devices_;
};

// Records the state-change calls Devcycle makes, with what it asked for.
struct Recorder {
    static inline bool acceptParams = true;
    static inline bool acceptChange = true;
    static inline std::string log;
    static inline std::vector<std::pair<DWORD, SP_PROPCHANGE_PARAMS>> requests;  // size given, request
    static inline std::map<std::string, DWORD> accepted;                         // instance id -> state
    static inline std::vector<std::string> traces;

    static void Reset()
    {
        acceptParams = acceptChange = true;
        log.clear();
        requests.clear();
        accepted.clear();
        traces.clear();
    }

    static BOOL WINAPI SetParams(HDEVINFO list, PSP_DEVINFO_DATA device, PSP_CLASSINSTALL_HEADER header, DWORD size)
    {
        SP_PROPCHANGE_PARAMS copy{};
        memcpy(&copy, header, size < sizeof(copy) ? size : sizeof(copy));
        requests.emplace_back(size, copy);
        if (!acceptParams) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        accepted[InstanceIdOf(list, device)] = copy.StateChange;
        return TRUE;
    }

    static BOOL WINAPI ChangeState(HDEVINFO list, PSP_DEVINFO_DATA device)
    {
        const std::string id = InstanceIdOf(list, device);
        auto it = accepted.find(id);
        if (it == accepted.end()) {
            log += "change without parameters " + id + "\n";
        } else {
            log += (it->second == DICS_ENABLE ? "enable " : "disable ") + id + "\n";
            accepted.erase(it);
        }
        if (!acceptChange) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return TRUE;
    }

    static void Trace(const char* line) { traces.push_back(line); }
};

const DeviceStateOps kRecorder = {Recorder::SetParams, Recorder::ChangeState};

class DevcycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Recorder::Reset();
        SetDeviceStateOps(&kRecorder);
        SetDevcycleTraceSink(Recorder::Trace);
    }
    void TearDown() override
    {
        SetDeviceStateOps(nullptr);
        SetDevcycleTraceSink(nullptr);
    }

    static bool Traced(const std::string& part)
    {
        for (const std::string& t : Recorder::traces)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
};

struct TestDevice {
    const GUID* setupClass;
    std::string service;  // "-" for none
    bool matches;
};

TEST_F(DevcycleTest, RestartsTheFirstPresentDeviceWhoseServiceBeginsWithThePrefix)
{
    const std::string longName = "ar5211" + std::string(300, 'x');  // larger than the first 200-byte buffer
    struct Case {
        const char* what;
        std::vector<TestDevice> devices;
    } cases[] = {
        {"exact prefix", {{&kNetClass, "ar5211", true}}},
        {"upper case", {{&kNetClass, "AR5211USB", true}}},
        {"shorter than the prefix, then mixed case", {{&kNetClass, "ar521", false}, {&kNetClass, "Ar5211x", true}}},
        {"prefix inside the name only", {{&kNetClass, "xar5211", false}, {&kNetClass, "Zvxw05", false}}},
        {"no service property", {{&kNetClass, "-", false}, {&kNetClass, "ar5211u", true}}},
        {"empty service name", {{&kNetClass, "", false}}},
        {"any setup class", {{&kMediaClass, "ar5211hid", true}}},
        {"name longer than the first buffer", {{&kNetClass, longName, true}}},
        {"several matches", {{&kNetClass, "ar5211a", true}, {&kMediaClass, "AR5211b", true}, {&kNetClass, "ar5211c", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder::Reset();
        WineDevices devices;
        std::vector<std::string> matching;
        for (const TestDevice& d : c.devices) {
            const std::string id = devices.Add(*d.setupClass, d.service == "-" ? nullptr : d.service.c_str());
            if (d.matches)
                matching.push_back(id);
        }
        std::string expected;
        for (const std::string& id : WineDevices::PresentOrder()) {  // the first match in the system's order
            if (std::find(matching.begin(), matching.end(), id) != matching.end()) {
                expected = "disable " + id + "\nenable " + id + "\n";
                break;
            }
        }
        EXPECT_TRUE(matching.empty() || !expected.empty()) << "a test device is not listed as present";
        RunDevcycle();
        EXPECT_EQ(Recorder::log, expected);
    }
}

TEST_F(DevcycleTest, AsksTheClassInstallerForAConfigSpecificPropertyChange)
{
    WineDevices devices;
    devices.Add(kNetClass, "ar5211");
    EXPECT_TRUE(ChangeNamedDevice(kDevcycleServicePrefix, FALSE));
    EXPECT_TRUE(ChangeNamedDevice(kDevcycleServicePrefix, TRUE));
    ASSERT_EQ(Recorder::requests.size(), 2u);
    const DWORD states[] = {DICS_DISABLE, DICS_ENABLE};
    for (size_t i = 0; i < 2; ++i) {
        const auto& [size, request] = Recorder::requests[i];
        EXPECT_EQ(size, 20u);
        EXPECT_EQ(request.ClassInstallHeader.cbSize, 8u);
        EXPECT_EQ(request.ClassInstallHeader.InstallFunction, static_cast<DI_FUNCTION>(0x12));
        EXPECT_EQ(request.StateChange, states[i]);
        EXPECT_EQ(request.Scope, static_cast<DWORD>(DICS_FLAG_CONFIGSPECIFIC));
        EXPECT_EQ(request.HwProfile, 0u);
    }
}

TEST_F(DevcycleTest, RefusedParametersLeaveTheStateAloneAndAreReported)
{
    WineDevices devices;
    const std::string id = devices.Add(kNetClass, "ar5211");
    Recorder::acceptParams = false;
    EXPECT_FALSE(ChangeNamedDevice(kDevcycleServicePrefix, FALSE));
    RunDevcycle();  // both passes are still tried
    EXPECT_EQ(Recorder::log, "");
    EXPECT_EQ(Recorder::requests.size(), 3u);
    EXPECT_TRUE(Traced("disable " + id + ": class-install parameters refused (error 13)"));
    EXPECT_TRUE(Traced("enable " + id + ": class-install parameters refused"));
}

TEST_F(DevcycleTest, AFailedStateChangeIsReported)
{
    WineDevices devices;
    const std::string id = devices.Add(kNetClass, "ar5211");
    Recorder::acceptChange = false;
    EXPECT_FALSE(ChangeNamedDevice(kDevcycleServicePrefix, TRUE));
    EXPECT_EQ(Recorder::log, "enable " + id + "\n");
    EXPECT_TRUE(Traced("enable " + id + ": state change failed (error 5)"));
}

TEST_F(DevcycleTest, WithoutAMatchingDeviceNothingIsAsked)
{
    WineDevices devices;
    devices.Add(kNetClass, "Zvxw05");
    EXPECT_FALSE(ChangeNamedDevice(kDevcycleServicePrefix, FALSE));
    EXPECT_TRUE(Recorder::requests.empty());
    EXPECT_TRUE(Traced("no present device"));
}

// The program with Wine's own state-change calls: Wine refuses the
// parameters, so its unimplemented state change is never reached and the
// program ends normally with exit code 0.
TEST(DevcycleProgram, EndsWithExitCodeZeroOnWinesSetupApi)
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string program(self);
    program = program.substr(0, program.find_last_of('\\') + 1) + "Devcycle.exe";
    for (bool withDevice : {true, false}) {
        SCOPED_TRACE(withDevice ? "matching device present" : "no matching device");
        WineDevices devices;
        if (withDevice)
            devices.Add(kNetClass, "ar5211");
        STARTUPINFOA si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        std::string commandLine = "\"" + program + "\"";
        ASSERT_TRUE(CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &si, &pi))
            << GetLastError();
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(code, 0u);
    }
}

}  // namespace
