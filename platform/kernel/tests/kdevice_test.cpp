// The I/O manager, object manager and user-mode calls of the stand-in,
// exercised through a small driver of the test's own.
#include <gtest/gtest.h>

#include <vector>

#include "kdevice.h"
#include "kuser.h"
#include "ksched.h"

namespace {

using namespace zvu;

// The function number tells these codes apart, while the transfer method and the access a handle
// must hold are packed into the same value. A handle can therefore be refused from the code alone,
// before the driver is called.
constexpr ULONG kIoctlEcho = CTL_CODE(FILE_DEVICE_NETWORK, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlSignal = CTL_CODE(FILE_DEVICE_NETWORK, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlReadOnly = CTL_CODE(FILE_DEVICE_NETWORK, 0x802, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG kIoctlOverReport = CTL_CODE(FILE_DEVICE_NETWORK, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Transfer method 1 is not METHOD_BUFFERED, which is 0, and DriverDispatch has no case for this
// code.
constexpr ULONG kIoctlDirect = CTL_CODE(FILE_DEVICE_NETWORK, 0x804, 1, FILE_ANY_ACCESS);

// The test driver: records what reaches it.
struct TestDriver {
    int creates = 0, closes = 0, controls = 0;
    // When set, a create is still counted but completes with STATUS_UNSUCCESSFUL.
    bool refuseCreate = false;
    // The raw result of the last handle lookup. The signal request reports any lookup failure as
    // STATUS_UNSUCCESSFUL, so only this field lets a test tell a denied access from a wrong type.
    NTSTATUS lastReference = STATUS_SUCCESS;
};
// The dispatch routine is a plain function with no link to the fixture, so it finds its counters
// here. SetUp must point this at the current fixture before a request is sent.
TestDriver* g_driver;
// Only its address matters: it serves as the wrapper handle at registration.
int g_wrapper;

// Fills in the result before completing, because after IoCompleteRequest the request no longer
// belongs to the driver. For the same reason the returned status comes from the parameter and is
// not read back from the request.
NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR info)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, 0);
    return status;
}

// Serves create, close and control alike. Each path ends in exactly one call to Complete, so no
// request stays pending and the caller has its result when this returns.
NTSTATUS DriverDispatch(DEVICE_OBJECT*, IRP* irp)
{
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    // With buffered transfer this one buffer holds the input on entry and the output on
    // completion, so a reply overwrites the request in place.
    auto* buf = static_cast<uint8_t*>(irp->AssociatedIrpSystemBuffer);
    switch (s->MajorFunction) {
    case IRP_MJ_CREATE:
        ++g_driver->creates;
        return Complete(irp, g_driver->refuseCreate ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE:
        ++g_driver->closes;
        return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL: {
        ++g_driver->controls;
        ULONG in = s->Parameters.InputBufferLength, out = s->Parameters.OutputBufferLength;
        switch (s->Parameters.IoControlCode) {
        case kIoctlEcho: {
            // The smaller length keeps the loop inside both the input and the caller's room. With
            // 4 bytes in and room for 8, n is 4 and 1, 2, 3, 4 becomes 2, 3, 4, 5; a byte of 255
            // would wrap to 0.
            ULONG n = std::min(in, out);
            for (ULONG i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(buf[i] + 1);
            return Complete(irp, STATUS_SUCCESS, n);
        }
        case kIoctlSignal: {
            // Input too short to hold a 64-bit handle is refused before the copy, and
            // lastReference keeps its earlier value.
            if (in < 8) return Complete(irp, STATUS_UNSUCCESSFUL, 0);
            HANDLE h;
            std::memcpy(&h, buf, sizeof h);
            PVOID event;
            // UserMode makes the lookup check the rights granted to the handle, as a driver must
            // for a handle that came from a program. The status is stored before it is tested, so
            // that failures are recorded too.
            g_driver->lastReference =
                ObReferenceObjectByHandle(h, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &event, nullptr);
            if (!NT_SUCCESS(g_driver->lastReference)) return Complete(irp, STATUS_UNSUCCESSFUL, 0);
            // The event is set while the reference is still held, since that reference keeps the
            // body valid if the program closes its handle.
            KeSetEvent(static_cast<KEVENT*>(event), 0, FALSE);
            ObDereferenceObject(event);
            return Complete(irp, STATUS_SUCCESS, 0);
        }
        case kIoctlReadOnly: return Complete(irp, STATUS_SUCCESS, 0);
        // Claims 100 bytes more than there is room for: with room for 3 the driver reports 103.
        case kIoctlOverReport: return Complete(irp, STATUS_SUCCESS, out + 100);
        default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
    }
    default: return Complete(irp, STATUS_SUCCESS, 0);
    }
}

// Keeps both counted strings together so that they live through the whole registration call.
struct Names {
    NDIS_STRING dev, sym;
    Names(const char16_t* d, const char16_t* s)
    {
        NdisInitUnicodeString(&dev, d);
        NdisInitUnicodeString(&sym, s);
    }
};

class DeviceTest : public ::testing::Test {
protected:
    // Clock and namespace are cleared first, so that names or events from an earlier test cannot
    // disturb the registration at the end.
    void SetUp() override
    {
        zvk::Scheduler::Get().Reset();
        zvk::IoResetNamespace();
        g_driver = &driver;
        // The array has no initializer, so the slots must be cleared before the three handled ones
        // are filled.
        for (auto& f : major) f = nullptr;
        major[IRP_MJ_CREATE] = major[IRP_MJ_CLOSE] = major[IRP_MJ_DEVICE_CONTROL] = DriverDispatch;
        ASSERT_EQ(Register(u"\\Device\\Test0", u"\\DosDevices\\TestLink0"), NDIS_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // A test that deregisters the current device itself must set deviceHandle to null, or it
        // would be deregistered a second time here.
        if (deviceHandle) NdisMDeregisterDevice(deviceHandle);
        zvk::IoResetNamespace();
        EXPECT_EQ(zvk::ObLiveObjectCount(), 0u);
        EXPECT_EQ(zvk::IoRegisteredDeviceCount(), 0u);
    }
    // On success the new device replaces the stored one, so a test that registers twice must save
    // the first handle itself. On failure the stored handle stays, and both outputs must still be
    // null.
    NDIS_STATUS Register(const char16_t* dev, const char16_t* sym)
    {
        Names n(dev, sym);
        DEVICE_OBJECT* obj = nullptr;
        NDIS_HANDLE h = nullptr;
        NDIS_STATUS s = NdisMRegisterDevice(&g_wrapper, &n.dev, &n.sym, major, &obj, &h);
        if (s == NDIS_STATUS_SUCCESS) {
            device = obj;
            deviceHandle = h;
        } else {
            EXPECT_EQ(obj, nullptr);
            EXPECT_EQ(h, nullptr);
        }
        return s;
    }

    TestDriver driver;
    // Indexed by major function code, hence one slot more than the highest code.
    PDRIVER_DISPATCH major[IRP_MJ_MAXIMUM_FUNCTION + 1];
    DEVICE_OBJECT* device = nullptr;
    NDIS_HANDLE deviceHandle = nullptr;
};

TEST_F(DeviceTest, OpensByEveryFormOfTheDosNameAndNotByAnUnknownOne)
{
    // Four spellings go through the link name, two of them in a different letter case, and the
    // fifth names the device directly.
    for (const char* name : {"\\\\.\\TestLink0", "\\\\.\\testlink0", "\\DosDevices\\TESTLINK0", "\\??\\TestLink0",
                             "\\Device\\Test0"}) {
        SCOPED_TRACE(name);
        HANDLE h = CreateFile(name);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Closing inside the loop pairs each open with one close, which gives the 5 and 5 below.
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(driver.creates, 5);
    EXPECT_EQ(driver.closes, 5);

    // An unregistered link, a prefix with no name after it, and a name without a prefix. All fail
    // before the driver is asked, so creates stays at 5.
    for (const char* name : {"\\\\.\\TestLink1", "\\\\.\\", "TestLink0"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CreateFile(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(driver.creates, 5);
}

// The driver's STATUS_UNSUCCESSFUL reaches the program as ERROR_GEN_FAILURE. No open came about,
// so the driver must not see a close for it.
TEST_F(DeviceTest, RefusedCreateGivesNoHandleAndNoClose)
{
    driver.refuseCreate = true;
    EXPECT_EQ(CreateFile("\\\\.\\TestLink0"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(driver.creates, 1);
    EXPECT_EQ(driver.closes, 0);
    EXPECT_EQ(zvk::ObHandleCount(), 0u);
}

TEST_F(DeviceTest, RegistrationRefusesTakenNamesAndHonoursTheFaultKnob)
{
    EXPECT_EQ(Register(u"\\Device\\Test0", u"\\DosDevices\\Other"), STATUS_OBJECT_NAME_COLLISION);
    // The device name is free here; the link alone collides, although its letter case differs.
    EXPECT_EQ(Register(u"\\Device\\Other", u"\\DosDevices\\testlink0"), STATUS_OBJECT_NAME_COLLISION);
    // The knob hits one registration only: the same pair of names fails now and succeeds below,
    // which also shows that the failed try left neither name taken.
    zvk::IoFailNextDeviceRegistration();
    EXPECT_EQ(Register(u"\\Device\\Test1", u"\\DosDevices\\TestLink1"), NDIS_STATUS_RESOURCES);
    EXPECT_EQ(zvk::IoRegisteredDeviceCount(), 1u);
    // Saved because the next successful Register overwrites deviceHandle; TearDown then removes
    // the second device.
    NDIS_HANDLE first = deviceHandle;
    ASSERT_EQ(Register(u"\\Device\\Test1", u"\\DosDevices\\TestLink1"), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(zvk::IoRegisteredDeviceCount(), 2u);
    EXPECT_EQ(NdisMDeregisterDevice(first), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(NdisMDeregisterDevice(first), NDIS_STATUS_FAILURE);
}

TEST_F(DeviceTest, BufferedIoctlCopiesInAndClipsWhatComesBack)
{
    HANDLE h = CreateFile("\\\\.\\TestLink0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t in[4] = {1, 2, 3, 4};
    uint8_t out[8] = {};
    // A value no call here should return, so the check for 4 proves that the count was written.
    DWORD got = 99;
    ASSERT_TRUE(DeviceIoControl(h, kIoctlEcho, in, 4, out, 8, &got));
    EXPECT_EQ(got, 4u);
    // The fifth byte is still 0, so copying back stopped at the 4 reported bytes.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{2, 3, 4, 5, 0}));

    // A driver that reports more than the caller has room for gets its
    // report cut to the room.
    uint8_t small[3] = {};
    ASSERT_TRUE(DeviceIoControl(h, kIoctlOverReport, nullptr, 0, small, 3, &got));
    EXPECT_EQ(got, 3u);

    // A null input pointer with a length of 4 is refused as a bad parameter.
    EXPECT_FALSE(DeviceIoControl(h, kIoctlEcho, nullptr, 4, out, 8, &got));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(DeviceIoControl(h, kIoctlDirect, in, 4, out, 8, &got));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // A code the driver does not know: its STATUS_INVALID_DEVICE_REQUEST becomes
    // ERROR_INVALID_FUNCTION. The last two zeros mean buffered transfer and any access.
    EXPECT_FALSE(DeviceIoControl(h, CTL_CODE(FILE_DEVICE_NETWORK, 0x8FF, 0, 0), nullptr, 0, nullptr, 0, &got));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(DeviceTest, IoctlNeedsAFileHandleWithTheRightsItsCodeAsks)
{
    HANDLE event = CreateEvent(FALSE, FALSE);
    HANDLE writeOnly = CreateFile("\\\\.\\TestLink0", GENERIC_WRITE);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    DWORD got;
    EXPECT_FALSE(DeviceIoControl(writeOnly, kIoctlReadOnly, nullptr, 0, nullptr, 0, &got));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // With both lengths 0 the echo loop does not run, so null buffers are fine.
    EXPECT_TRUE(DeviceIoControl(writeOnly, kIoctlEcho, nullptr, 0, nullptr, 0, &got));

    EXPECT_FALSE(DeviceIoControl(event, kIoctlEcho, nullptr, 0, nullptr, 0, &got));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(writeOnly));
    EXPECT_FALSE(DeviceIoControl(writeOnly, kIoctlEcho, nullptr, 0, nullptr, 0, &got));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(writeOnly));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Only the echo on the open write-only handle got through. Missing read access, an event
    // handle and a closed handle were all stopped before the driver.
    EXPECT_EQ(driver.controls, 1);
    CloseHandle(event);
}

TEST_F(DeviceTest, CloseReachesTheDriverOnlyWhenTheLastHandleOfAnOpenGoes)
{
    HANDLE a = CreateFile("\\\\.\\TestLink0");
    HANDLE dup;
    // The duplicate shares the open behind a, so no create is sent for it; creates reaches 2
    // through b alone. That open ends when both a and dup are closed, while b ends on its own.
    ASSERT_TRUE(DuplicateHandle(a, &dup, GENERIC_READ | GENERIC_WRITE | FILE_READ_DATA | FILE_WRITE_DATA));
    HANDLE b = CreateFile("\\\\.\\TestLink0");
    EXPECT_EQ(driver.creates, 2);
    CloseHandle(a);
    EXPECT_EQ(driver.closes, 0);
    CloseHandle(dup);
    EXPECT_EQ(driver.closes, 1);
    CloseHandle(b);
    EXPECT_EQ(driver.closes, 2);
}

TEST_F(DeviceTest, DriverReferencesAnEventOnlyWithTheRightKindAndAccess)
{
    // Manual reset, so the signal from the first case is still there for the wait after the loop.
    HANDLE full = CreateEvent(TRUE, FALSE);
    HANDLE syncOnly;
    ASSERT_TRUE(DuplicateHandle(full, &syncOnly, SYNCHRONIZE));
    HANDLE file = CreateFile("\\\\.\\TestLink0");
    // Created after the other handles and closed at once, so no later create in this test can take
    // over its value and make it valid again.
    HANDLE closed = CreateEvent(FALSE, FALSE);
    CloseHandle(closed);

    struct Case {
        const char* what;
        HANDLE handle;
        NTSTATUS reference;
    } cases[] = {
        {"full access", full, STATUS_SUCCESS},
        {"no EVENT_MODIFY_STATE", syncOnly, STATUS_ACCESS_DENIED},
        {"a file, not an event", file, STATUS_OBJECT_TYPE_MISMATCH},
        {"a closed handle", closed, STATUS_INVALID_HANDLE},
        {"a made-up handle", reinterpret_cast<HANDLE>(0x7777), STATUS_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD got;
        // The 8 input bytes are the handle value itself, which the driver copies out of its buffer
        // and looks up.
        EXPECT_EQ(DeviceIoControl(file, kIoctlSignal, &c.handle, 8, nullptr, 0, &got) != 0,
                  c.reference == STATUS_SUCCESS);
        EXPECT_EQ(driver.lastReference, c.reference);
    }
    EXPECT_EQ(WaitForSingleObject(syncOnly, 0), WAIT_OBJECT_0); // set by the first case
    // Duplicates never gain rights.
    HANDLE more;
    EXPECT_FALSE(DuplicateHandle(syncOnly, &more, EVENT_ALL_ACCESS));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The kernel's own references are not access-checked.
    PVOID body;
    EXPECT_EQ(ObReferenceObjectByHandle(syncOnly, EVENT_MODIFY_STATE, ExEventObjectType, KernelMode, &body, nullptr),
              STATUS_SUCCESS);
    ObDereferenceObject(body);
    for (HANDLE h : {full, syncOnly, file}) CloseHandle(h);
}

TEST_F(DeviceTest, AReferenceKeepsAnEventAliveAfterItsLastHandleCloses)
{
    HANDLE h = CreateEvent(FALSE, FALSE);
    PVOID body;
    ASSERT_EQ(ObReferenceObjectByHandle(h, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &body, nullptr),
              STATUS_SUCCESS);
    // One count belongs to the open handle and one to the reference. Closing leaves 1, and the
    // dereference brings it to 0 and ends the object.
    EXPECT_EQ(zvk::ObReferenceCount(body), 2);
    CloseHandle(h);
    EXPECT_EQ(zvk::ObReferenceCount(body), 1);
    KeSetEvent(static_cast<KEVENT*>(body), 0, FALSE); // still valid memory
    ObDereferenceObject(body);
    EXPECT_EQ(zvk::ObReferenceCount(body), 0);
    EXPECT_EQ(zvk::ObLiveObjectCount(), 0u);
}

TEST_F(DeviceTest, DeregisteredDeviceTakesNoFurtherRequestsOnOpenHandles)
{
    HANDLE h = CreateFile("\\\\.\\TestLink0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(NdisMDeregisterDevice(deviceHandle), NDIS_STATUS_SUCCESS);
    // Keeps TearDown from deregistering the same device again if the test stops early.
    deviceHandle = nullptr;
    EXPECT_EQ(CreateFile("\\\\.\\TestLink0"), INVALID_HANDLE_VALUE);
    DWORD got;
    EXPECT_FALSE(DeviceIoControl(h, kIoctlEcho, nullptr, 0, nullptr, 0, &got));
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    // The program's handle can still be closed, but neither this close nor the request above
    // reaches the driver, so both counters stay 0.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(driver.controls, 0);
    EXPECT_EQ(driver.closes, 0);
    // The names are free again.
    EXPECT_EQ(Register(u"\\Device\\Test0", u"\\DosDevices\\TestLink0"), NDIS_STATUS_SUCCESS);
}

TEST_F(DeviceTest, WaitsRunOnTheSimulatedClock)
{
    auto& sched = zvk::Scheduler::Get();
    HANDLE autoEvent = CreateEvent(FALSE, FALSE);
    HANDLE manual = CreateEvent(TRUE, FALSE);

    zvk::VTime start = sched.Now();
    EXPECT_EQ(WaitForSingleObject(autoEvent, 250), WAIT_TIMEOUT);
    // Timeouts are in milliseconds and the clock in microseconds, so 250 becomes 250'000. The wait
    // moves the clock and takes no real time.
    EXPECT_EQ(sched.Now() - start, 250'000u);

    // Set from inside the world 40 ms from now.
    PVOID body;
    ASSERT_EQ(ObReferenceObjectByHandle(autoEvent, 0, ExEventObjectType, KernelMode, &body, nullptr), STATUS_SUCCESS);
    start = sched.Now();
    // The event uses the raw body pointer, so the reference taken above is kept until the wait is
    // over.
    sched.Post(40'000, [body] { KeSetEvent(static_cast<KEVENT*>(body), 0, FALSE); }, "set");
    EXPECT_EQ(WaitForSingleObject(autoEvent, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(sched.Now() - start, 40'000u);
    ObDereferenceObject(body);
    // Consumed by the wait: an auto-reset event is clear again.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    // Nothing left that could set it: an infinite wait fails instead of hanging.
    EXPECT_EQ(WaitForSingleObject(autoEvent, INFINITE), WAIT_FAILED);

    ASSERT_TRUE(SetEvent(manual));
    // Waiting twice shows that a manual-reset event stays set until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    HANDLE modifyOnly;
    ASSERT_TRUE(DuplicateHandle(manual, &modifyOnly, EVENT_MODIFY_STATE));
    // The right to set an event does not include SYNCHRONIZE, so the wait fails at once and does
    // not report a timeout.
    EXPECT_EQ(WaitForSingleObject(modifyOnly, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    for (HANDLE h : {autoEvent, manual, modifyOnly}) CloseHandle(h);
}

} // namespace

namespace {

TEST_F(DeviceTest, UserWorkRunsAtPassiveLevelWhileTheDriverWaits)
{
    HANDLE h = CreateFile("\\\\.\\TestLink0");
    // Not a real level here, so it would show that the work never ran.
    KIRQL seen = 0xFF;
    zvk::VTime at = 0;
    bool closed = false;
    // The delay is in milliseconds, the sleep below in microseconds. The work captures locals by
    // reference, so it must run before the test returns: it is due at 300'000, well inside the
    // sleep of 1'000'000.
    QueueUserWork(300, [&] {
        seen = KeGetCurrentIrql();
        at = zvk::Scheduler::Get().Now();
        closed = CloseHandle(h) != 0; // a call only allowed at PASSIVE_LEVEL
    });
    NdisMSleep(1'000'000); // the driver sleeps; the program's thread runs
    EXPECT_EQ(seen, PASSIVE_LEVEL);
    EXPECT_EQ(at, 300'000u);
    EXPECT_TRUE(closed);
    EXPECT_EQ(driver.closes, 1);
}

} // namespace
