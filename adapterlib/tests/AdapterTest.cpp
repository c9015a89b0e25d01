// Listing, selecting, re-initialising and closing adapters.
#include "PwkClient.h"

namespace {

// A list is a count followed by fixed-size descriptions, so the caller supplies raw memory: here 4
// bytes for the count and room for eight descriptions. The vector starts zeroed and frees the
// memory with the test.
struct AdapterList {
    // The vector is built with parentheses and then assigned, because braces would make a
    // one-element vector holding the number.
    std::vector<char> room = std::vector<char>(4 + 8 * PWK_ADAPTER_DESC_LEN);
    PWKADAPTERLIST* operator->() { return reinterpret_cast<PWKADAPTERLIST*>(room.data()); }
    PWKADAPTERLIST* get() { return reinterpret_cast<PWKADAPTERLIST*>(room.data()); }
};

class AdapterTest : public PwkTest {};

// The fixture already brings one interface, so adding a second makes the expected count 2, with
// the fixture's own first.
TEST_F(AdapterTest, ListsEveryInterfaceWithoutHardwareId)
{
    GUID other = NewGuid();
    ASSERT_EQ(0u, sim.AddInterface(&other, L"Second Adapter"));
    AdapterList list;
    ASSERT_EQ(0u, pwk.GetAdapters(list.get(), nullptr));
    ASSERT_EQ(2, list->count);
    EXPECT_STREQ("Norvane Wireless N USB Adapter", list->description[0]);
    EXPECT_STREQ("Second Adapter", list->description[1]);
    ASSERT_EQ(0u, pwk.GetAdapters(list.get(), ""));  // empty means no filter
    EXPECT_EQ(2, list->count);
}

TEST_F(AdapterTest, HardwareIdListsOnlyThatDevicesAdapter)
{
    GUID other = NewGuid();
    ASSERT_EQ(0u, sim.AddInterface(&other, L"Second Adapter"));
    // a device without readable ids, listed before ours, is passed over
    ASSERT_EQ(0u, sim.AddDevice("USB\\VID_0000&PID_0000\\X", "", "", nullptr, "usbhub", nullptr));
    AdapterList list;
    // The id is turned to lower case so that a match can only come from a comparison that ignores
    // case.
    std::string lower = hardwareId;
    for (auto& c : lower)
        c = static_cast<char>(tolower(c));
    ASSERT_EQ(0u, pwk.GetAdapters(list.get(), lower.c_str()));  // ids compare without case
    ASSERT_EQ(1, list->count);
    EXPECT_STREQ("Norvane Wireless N USB Adapter", list->description[0]);
}

// Separates two outcomes: a device that is present but has no wireless interface gives success and
// an empty list, while an id that no device has gives ERROR_DEV_NOT_EXIST, which is 55.
TEST_F(AdapterTest, HardwareIdOfDeviceWithoutWirelessInterfaceListsNothing)
{
    GUID wired = NewGuid();
    // The key must outlive the listing, as the device added next refers to it through DriverKey().
    ClassKeyFixture wiredKey(GuidString(wired), "usb\\vid_5555&pid_0001", "wired");
    ASSERT_EQ(0u, sim.AddDevice("USB\\VID_5555&PID_0001\\1", "USB\\VID_5555&PID_0001", "", wiredKey.DriverKey().c_str(),
                                "wired", nullptr));
    AdapterList list;
    // A value the library has to overwrite; without it the zeroed buffer would pass the check for
    // 0 even if count were left untouched.
    list->count = 7;
    EXPECT_EQ(0u, pwk.GetAdapters(list.get(), "USB\\VID_5555&PID_0001"));
    EXPECT_EQ(0, list->count);
    EXPECT_EQ(static_cast<DWORD>(ERROR_DEV_NOT_EXIST), pwk.GetAdapters(list.get(), "USB\\VID_7777&PID_0001"));
}

TEST_F(AdapterTest, SelectRules)
{
    char desc[] = "norvane wireless n usb adapter";
    // This has to run before the listing below. With nothing listed the answer is 1052; once a
    // list exists, an unknown name gives 55 instead.
    EXPECT_EQ(1052u, pwk.InitAdapter(desc, 0)) << "before any listing";
    AdapterList list;
    ASSERT_EQ(0u, pwk.GetAdapters(list.get(), nullptr));
    EXPECT_EQ(55u, pwk.InitAdapter("No Such Adapter", 0));
    EXPECT_EQ(0u, pwk.InitAdapter(desc, 0)) << "descriptions compare without case";
    char version[16] = {};
    // The fields are the item's id, the buffer's length and the buffer.
    PWKDATA d{PWK_DATA_DRIVER_VERSION, sizeof version, version};
    ASSERT_EQ(0u, pwk.GetData(&d));
    EXPECT_STREQ("3.2.1.0", version) << "the class key of the selected adapter was read";
}

// Both adapters carry the same description, so the name cannot tell which was chosen. Just the
// twin is given the connection TwinNet, and reading the SSID back reveals the choice.
TEST_F(AdapterTest, TwoAdaptersOfOneDescriptionSelectTheLater)
{
    GUID twin = NewGuid();
    ASSERT_EQ(0u, sim.AddInterface(&twin, kDescription));
    // Without a class key of its own the twin could not be initialised: an adapter lacking one
    // gets 55, as the bare adapter further down shows.
    ClassKeyFixture twinKey(GuidString(twin), "usb\\vid_1234&pid_7777", "zvxw05");
    ZvSimConnection c{};
    std::strcpy(c.ssid, "TwinNet");
    c.bssType = 1;
    ASSERT_EQ(0u, sim.SetConnection(&twin, &c));
    AdapterList list;
    ASSERT_EQ(0u, pwk.GetAdapters(list.get(), nullptr));
    ASSERT_EQ(2, list->count);
    ASSERT_EQ(0u, pwk.InitAdapter(list->description[0], 0));
    char ssid[33] = {};
    PWKDATA d{PWK_DATA_SSID, sizeof ssid, ssid};
    ASSERT_EQ(0u, pwk.GetData(&d));
    EXPECT_STREQ("TwinNet", ssid);
}

TEST_F(AdapterTest, ListingAgainReusesTheOpenHandle)
{
    AdapterList list;
    ASSERT_EQ(0u, pwk.GetAdapters(list.get(), nullptr));
    ASSERT_EQ(0u, pwk.GetAdapters(list.get(), nullptr));
    ZvSimCounters counters{};
    sim.GetCounters(&counters);
    // Two listings with one open handle show that the second call did not open another.
    EXPECT_EQ(1, counters.openHandles);
    pwk.CloseAdapter();
    sim.GetCounters(&counters);
    EXPECT_EQ(0, counters.openHandles);
    EXPECT_EQ(0, counters.outstandingAllocations) << "every Native Wifi answer was freed";
    // Closing also forgets the listing, so selecting answers 1052 as it did before the first one.
    EXPECT_EQ(1052u, pwk.InitAdapter("Norvane Wireless N USB Adapter", 0));
}

TEST_F(AdapterTest, OpenFailureIsReturned)
{
    sim.InjectError("WlanOpenHandle", ERROR_SERVICE_NOT_ACTIVE, 1);
    AdapterList list;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), pwk.GetAdapters(list.get(), nullptr));
    // The open error was injected for one call, so the second listing opens its handle and fails a
    // step later, with a handle that now needs closing.
    sim.InjectError("WlanEnumInterfaces", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), pwk.GetAdapters(list.get(), nullptr));
    ZvSimCounters counters{};
    sim.GetCounters(&counters);
    EXPECT_EQ(0, counters.openHandles) << "a handle opened by a failed listing is closed again";
}

TEST_F(AdapterTest, ReinitialiseFindsTheAdapterAgainWithANewHandle)
{
    Select();
    ASSERT_EQ(1u, sim.CallCount("WlanOpenHandle"));
    // With 1 as the second argument no description is needed: the library looks for the adapter it
    // had selected. The call count going from 1 to 2 with one handle still open shows an exchange,
    // not a leak.
    ASSERT_EQ(0u, pwk.InitAdapter(nullptr, 1));
    EXPECT_EQ(2u, sim.CallCount("WlanOpenHandle"));
    ZvSimCounters counters{};
    sim.GetCounters(&counters);
    EXPECT_EQ(1, counters.openHandles) << "the old handle was closed";
    char version[16] = {};
    PWKDATA d{PWK_DATA_DRIVER_VERSION, sizeof version, version};
    EXPECT_EQ(0u, pwk.GetData(&d));
}

TEST_F(AdapterTest, ReinitialiseWithNothingListedReturns55)
{
    Select();
    // The interface disappears after it was selected, so the fresh listing has nothing to find.
    ASSERT_EQ(0u, sim.SetInterfacePresent(&iface, FALSE));
    EXPECT_EQ(55u, pwk.InitAdapter(nullptr, 1));
}

TEST_F(AdapterTest, ReinitialiseWithoutHardwareIdReturns4319)
{
    // an adapter whose class key names no matching device id
    GUID bare = NewGuid();
    ASSERT_EQ(0u, sim.AddInterface(&bare, L"Bare Adapter"));
    AdapterList list;
    ASSERT_EQ(0u, pwk.GetAdapters(list.get(), nullptr));
    EXPECT_EQ(55u, pwk.InitAdapter("Bare Adapter", 0)) << "no class key entry: the selection stays, the read fails";
    // Depends on the failed call above, which still left the bare adapter selected;
    // re-initialising then stops because there is no hardware id to search by.
    EXPECT_EQ(4319u, pwk.InitAdapter(nullptr, 1));
}

}  // namespace

namespace {

// The survey callback receives just the list and no context pointer, so the test reaches it
// through globals.
Signal* g_emptySurvey = nullptr;
// Starts at -1 so that a reported count of 0 differs from a callback that stored nothing.
INT32 g_emptyCount = -1;

void WINAPI OnEmptySurvey(void* list)
{
    // The count is stored before the signal is set, so the waiting test reads the finished value.
    g_emptyCount = static_cast<PWKLIST*>(list)->count;
    g_emptySurvey->Set();
}

// A client that calls before listing or selecting anything gets errors, never a crash.
TEST_F(AdapterTest, CallsBeforeAnySelectionFailCleanly)
{
    BYTE buf[64] = {};
    for (int id : {1, 2, 6, 7, 11, 15, 18, 999999}) {
        PWKDATA d{id, sizeof buf, buf};
        EXPECT_NE(0u, pwk.GetData(&d)) << id;
    }
    PWKDATA off{PWK_DATA_DISCONNECT, 0, nullptr};
    EXPECT_NE(0u, pwk.SetData(&off));
    PWKPROFILE p = NewProfile("A", "a", 0, 0);
    EXPECT_NE(0u, pwk.Connect(&p));
    // A non-null start value, so that the null check below proves the library cleared the pointer
    // on failure.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(13u, pwk.GetProperty(&out)) << "no adapter identity";
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), pwk.GetProfiles(&out, PWK_PROFILE_VERSION_SYSTEM));
    EXPECT_EQ(87u, pwk.GetAdapters(nullptr, nullptr));
    EXPECT_EQ(87u, pwk.GetData(nullptr));
    EXPECT_EQ(87u, pwk.ChangeProfile(nullptr, PWK_PROFILE_ADD, PWK_PROFILE_VERSION_INI));
    // Closing and clearing with nothing open return no code to check; the test needs them to come
    // back without harm.
    pwk.CloseAdapter();
    pwk.ClearNotifications();
    Signal done;
    // The signal is a local, so the global is set before the survey starts, when the callback may
    // fire, and cleared after the wait, before the signal goes out of scope.
    g_emptySurvey = &done;
    ASSERT_EQ(0u, pwk.Sitesurvey(OnEmptySurvey, 0));
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(0, g_emptyCount) << "a survey without an adapter reports nothing";
    g_emptySurvey = nullptr;
}

}  // namespace
