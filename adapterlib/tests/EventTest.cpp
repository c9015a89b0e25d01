// PWK_RegNotifications / PWK_ClearNotifications: arrival, removal, link and
// address events from the hidden window's thread.
#include "PwkClient.h"

#include <dbt.h>

#include <mutex>
#include <thread>

namespace {

struct Events {
    std::mutex lock;
    std::vector<DWORD> codes;
    DWORD thread = 0;
    Signal any;
    PwkClient* clearFromCallback = nullptr;
    Signal cleared;
};
Events* g_events = nullptr;

void WINAPI OnEvent(DWORD code)
{
    {
        std::lock_guard<std::mutex> g(g_events->lock);
        g_events->codes.push_back(code);
        g_events->thread = GetCurrentThreadId();
    }
    g_events->any.Set();
    if (g_events->clearFromCallback) {
        g_events->clearFromCallback->ClearNotifications();  // must not wait for itself
        g_events->cleared.Set();
    }
}

const GUID kUsbClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

class EventTest : public PwkTest {
protected:
    void SetUp() override
    {
        PwkTest::SetUp();
        g_events = &events;
        if (!HasFatalFailure())
            Select(true);
    }
    void TearDown() override
    {
        PwkTest::TearDown();
        g_events = nullptr;
    }
    std::vector<DWORD> Codes()
    {
        std::lock_guard<std::mutex> g(events.lock);
        return events.codes;
    }
    void Forget()
    {
        std::lock_guard<std::mutex> g(events.lock);
        events.codes.clear();
        events.any.Reset();
    }
    // Waits until the callback has seen the code at or after position from
    // (events arrive in order); returns its position, or -1 after the bound.
    int WaitFor(DWORD code, size_t from = 0)
    {
        for (int k = 0; k < 40; ++k) {
            auto codes = Codes();
            for (size_t i = from; i < codes.size(); ++i)
                if (codes[i] == code)
                    return static_cast<int>(i);
            events.any.Wait(500);
            events.any.Reset();
        }
        return -1;
    }
    void SetLink(bool up)
    {
        if (up) {
            ZvSimConnection c{};
            std::strcpy(c.ssid, "LinkNet");
            c.bssType = 1;
            ASSERT_EQ(0u, sim.SetConnection(&iface, &c));
        } else {
            ASSERT_EQ(0u, sim.SetConnection(&iface, nullptr));
        }
    }
    Events events;
};

TEST_F(EventTest, ArrivalAndRemovalOfTheAdapterAreReportedPerAnnouncement)
{
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_ARRIVAL | PWK_EVENT_REMOVAL, OnEvent));
    // the simulated device announces itself as a USB device (hardware id)
    // and as a network interface (GUID); broadcasts are sent synchronously
    ASSERT_EQ(0u, sim.SetInterfacePresent(&iface, FALSE));
    EXPECT_EQ((std::vector<DWORD>{2, 2}), Codes());
    Forget();
    ASSERT_EQ(0u, sim.SetInterfacePresent(&iface, TRUE));
    EXPECT_EQ((std::vector<DWORD>{1, 1}), Codes());
    EXPECT_NE(GetCurrentThreadId(), events.thread) << "callbacks come on the window's thread";
}

TEST_F(EventTest, OtherDevicesAreNotTheAdapter)
{
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_ARRIVAL | PWK_EVENT_REMOVAL, OnEvent));
    std::string path = hardwareId;
    for (auto& c : path)
        if (c == '\\')
            c = '#';
    const std::string others[] = {
        "\\\\?\\USB#VID_9999&PID_0001#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
        "\\\\?\\" + path + "0#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",  // a longer product id
        "\\\\?",
        "",
    };
    for (auto& name : others)
        ASSERT_EQ(0u, sim.Broadcast(TRUE, &kUsbClass, name.c_str())) << name;
    EXPECT_TRUE(Codes().empty());
    // the same device with an interface number after its id is still ours
    std::string composite = "\\\\?\\" + path + "&MI_00#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    ASSERT_EQ(0u, sim.Broadcast(TRUE, &kUsbClass, composite.c_str()));
    EXPECT_EQ((std::vector<DWORD>{1}), Codes());
}

TEST_F(EventTest, FlagsChooseTheEvents)
{
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_REMOVAL, OnEvent));
    ASSERT_EQ(0u, sim.SetInterfacePresent(&iface, FALSE));
    ASSERT_EQ(0u, sim.SetInterfacePresent(&iface, TRUE));
    EXPECT_EQ((std::vector<DWORD>{2, 2}), Codes()) << "no arrivals asked for";
    Forget();
    ASSERT_EQ(0u, pwk.RegNotifications(0, OnEvent));  // the window stays, silent
    ASSERT_EQ(0u, sim.SetInterfacePresent(&iface, FALSE));
    EXPECT_TRUE(Codes().empty());
    ZvSimCounters counters{};
    sim.GetCounters(&counters);
    EXPECT_EQ(0, counters.deviceRegistrations);
}

TEST_F(EventTest, LinkChangesAreReportedFromTheStateAtRegistration)
{
    SetLink(true);
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_CONNECTED | PWK_EVENT_DISCONNECTED, OnEvent));
    SetLink(false);
    ASSERT_EQ(0, WaitFor(8)) << "nothing for the state it started in";
    SetLink(true);
    ASSERT_EQ(1, WaitFor(4));
    EXPECT_EQ((std::vector<DWORD>{8, 4}), Codes());
}

TEST_F(EventTest, LinkPollUsesTheHandleOfTheReinitialisedLibrary)
{
    SetLink(true);
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_CONNECTED | PWK_EVENT_DISCONNECTED, OnEvent));
    // re-initialising closes the old handle; the window gets the new one
    ASSERT_EQ(0u, pwk.InitAdapter(nullptr, 1));
    // a poll between closing the old handle and handing over the new one sees
    // no link (as during a real restart); the window has the new handle by
    // the time InitAdapter returns, so the link shows up again
    auto codes = Codes();
    if (!codes.empty() && codes.back() == 8) {
        ASSERT_GE(WaitFor(4, codes.size()), 0);
    }
    size_t before = Codes().size();
    SetLink(false);
    int down = WaitFor(8, before);
    ASSERT_GE(down, 0);
    SetLink(true);
    EXPECT_GT(WaitFor(4, down + 1), down) << "with a stale handle the link would never look connected";
}

TEST_F(EventTest, AddressChangesAreReported)
{
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_ADDRESS_CHANGED, OnEvent));
    ZvSimCounters counters{};
    for (int k = 0; k < 400 && counters.pendingAddressWatches == 0; ++k) {
        sim.GetCounters(&counters);
        if (!counters.pendingAddressWatches)
            Sleep(50);  // the watch thread asks for its first notification
    }
    ASSERT_EQ(1, counters.pendingAddressWatches);
    sim.AddressChanged();
    ASSERT_EQ(0, WaitFor(16));
    pwk.ClearNotifications();
    sim.GetCounters(&counters);
    EXPECT_EQ(0, counters.pendingAddressWatches) << "the watch cancelled its request";
}

TEST_F(EventTest, ClearStopsTheWindowAndItsRegistrations)
{
    pwk.ClearNotifications();  // no window: returns at once
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_ARRIVAL | PWK_EVENT_REMOVAL | PWK_EVENT_ADDRESS_CHANGED, OnEvent));
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_ARRIVAL | PWK_EVENT_REMOVAL, OnEvent));  // the same window
    ZvSimCounters counters{};
    sim.GetCounters(&counters);
    EXPECT_EQ(4, counters.deviceRegistrations);
    pwk.ClearNotifications();
    sim.GetCounters(&counters);
    EXPECT_EQ(0, counters.deviceRegistrations);
    EXPECT_EQ(0, counters.pendingAddressWatches);
    ASSERT_EQ(0u, sim.SetInterfacePresent(&iface, FALSE));
    EXPECT_TRUE(Codes().empty()) << "no callback after ClearNotifications";
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_ARRIVAL, OnEvent)) << "a new window after a clear";
    ASSERT_EQ(0u, sim.SetInterfacePresent(&iface, TRUE));
    EXPECT_EQ((std::vector<DWORD>{1, 1}), Codes());
}

TEST_F(EventTest, ClearFromTheCallbackDoesNotWaitForItself)
{
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_REMOVAL, OnEvent));
    events.clearFromCallback = &pwk;
    std::thread remover([&] { sim.SetInterfacePresent(&iface, FALSE); });
    EXPECT_TRUE(events.cleared.Wait());
    remover.join();
    events.clearFromCallback = nullptr;
    pwk.ClearNotifications();  // the stopped window's thread has ended
    ZvSimCounters counters{};
    sim.GetCounters(&counters);
    EXPECT_EQ(0, counters.deviceRegistrations);
}

TEST_F(EventTest, UnloadingAfterClearLeavesNothingRunning)
{
    ASSERT_EQ(0u, pwk.RegNotifications(PWK_EVENT_ADDRESS_CHANGED | PWK_EVENT_CONNECTED, OnEvent));
    pwk.ClearNotifications();
    pwk.CloseAdapter();
    pwk.Unload();
    EXPECT_EQ(nullptr, GetModuleHandleA("Pelwick.dll")) << "no thread of the library holds it";
}

}  // namespace
