// The control device on an adapter the driver really initialised on the
// simulated USB device: the utility reads the figures the firmware
// reported, and a halt or a surprise removal while it is attached leaves
// its handle harmless.
#include <gtest/gtest.h>

#include <new>

#include "ctl.h"
#include "device.h"
#include "fwdownload.h"
#include "oid.h"
#include "kuser.h"
#include "rig.h"

namespace {

using namespace zvu;

// A layer with just enough to answer what the utility asks here.
struct RigLayer {
    // Has to stay the first member: RigDestroy casts the Dot11Common pointer back to the whole
    // RigLayer.
    Dot11Common common;
    Dot11Ops ops;
    Dot11RoleHooks hooks;
};

// Answers the event ring and the current address, and refuses any other OID. A short buffer gets
// the required six bytes in needed.
NDIS_STATUS RigQuery(MpAdapter* a, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    if (oid == OID_PRIV_USER_EVENTS) return CtlQueryUserEvents(a, buffer, length, written, needed);
    if (oid != OID_802_3_CURRENT_ADDRESS) return NDIS_STATUS_NOT_SUPPORTED;
    if (length < 6) {
        *needed = 6;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    // Comes from the device record, so the test can compare it with the address the simulated
    // firmware holds.
    std::memcpy(buffer, a->links->dev->currentMac, 6);
    *written = 6;
    return NDIS_STATUS_SUCCESS;
}

DrvStatus RigInit(Dot11Ctx c) { return RegReadSettings(c); }
DrvStatus RigHalt(Dot11Ctx c, uint8_t flag)
{
    // The device is missing when creation failed before or inside DevCreate.
    if (c->links->dev) DevStop(c->links->dev, flag);
    return DRV_SUCCESS;
}
// Undoes RigLayerCreate, and also serves its failure path, where the device may not exist yet.
DrvStatus RigDestroy(Dot11Ctx c)
{
    // Fetched first, because the links are reached through the memory that is freed below.
    OsObject* os = c->links->os;
    if (c->links->dev) DevDestroy(c->links->dev);
    // Cleared only if it still names this layer, so that a different one would be left in place.
    if (c->links->layer == c) c->links->layer = nullptr;
    auto* t = reinterpret_cast<RigLayer*>(c);
    // The object was built with placement new in memory from AllocMemory, so its destructor is
    // called by hand and the same size is handed back.
    t->~RigLayer();
    os->vtbl->FreeMemory(os, t, sizeof(RigLayer), 0, nullptr);
    return DRV_SUCCESS;
}
DrvStatus RigReceive(Dot11Ctx c, OsTxDesc* desc, uint32_t)
{
    // The layer keeps no frame, so each descriptor goes straight back to the device.
    DevReturnRxBuffer(c->links->dev, desc);
    return DRV_SUCCESS;
}
bool RigNoWork(Dot11Ctx) { return false; }
void RigNothing(Dot11Ctx) {}
bool RigRadioOff(Dot11Ctx) { return true; }

// Allocates the layer, fills its tables, then runs Init and creates the device. On failure it
// returns null with the reason in status and leaves no memory allocated.
Dot11Common* RigLayerCreate(DrvStatus* status, MpLinks* links)
{
    OsObject* os = links->os;
    void* mem = nullptr;
    DrvStatus s = os->vtbl->AllocMemory(os, &mem, sizeof(RigLayer), 0, nullptr);
    if (s != DRV_SUCCESS) {
        *status = s;
        return nullptr;
    }
    auto* t = new (mem) RigLayer();
    // The tables have to be complete before Init runs, since Init and the failure path both call
    // through them.
    t->ops.Init = RigInit;
    t->ops.Halt = RigHalt;
    t->ops.Destroy = RigDestroy;
    t->ops.ReceiveFrame = RigReceive;
    t->ops.QueryInformation = RigQuery;
    t->ops.PumpTx = t->ops.PumpAux = RigNoWork;
    t->ops.Start = t->ops.Shutdown = t->ops.ApplyConfiguration = RigNothing;
    t->hooks.RequestRadioOff = RigNothing;
    t->hooks.IsRadioOff = RigRadioOff;
    t->common.ops = &t->ops;
    t->common.hooks = &t->hooks;
    t->common.links = links;
    // Linked before DevCreate, which is given nothing but the links.
    links->layer = &t->common;
    s = t->ops.Init(&t->common);
    // If DevCreate fails but leaves s at zero, DRV_RESOURCES takes its place, so that the check
    // below still sees a failure.
    if (s == DRV_SUCCESS && !DevCreate(&s, links)) s = s ? s : DRV_RESOURCES;
    if (s != DRV_SUCCESS) {
        // The reason is kept in the local s, since t no longer exists after this call.
        t->ops.Destroy(&t->common);
        *status = s;
        return nullptr;
    }
    *status = DRV_SUCCESS;
    return &t->common;
}

// Brings a real driver up on the simulated USB device, with the utility's handle open and its halt
// event registered. Each test has to halt the adapter and close dev itself, because TearDown
// expects no live objects and no pool blocks.
class ControlDeviceOnTheRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        zvk::NdisHost::Get().Reset();
        zvk::IoResetNamespace();
        zvk::SetUsbdVersion(0x600, 0x200);
        FwSetImage(nullptr, 0);
        // The same constructor fills both slots, so this layer is built whichever one the driver
        // picks. It must be in place before the adapter is initialised.
        WlanLayerSetConstructors(RigLayerCreate, RigLayerCreate);
        // Static, so that what the driver was given pointers to outlives SetUp.
        static DRIVER_OBJECT driver{"zvxw05"};
        static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
        // The length leaves out the two-byte terminator; the maximum length includes it.
        static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
        ASSERT_EQ(DriverEntry(&driver, &registry), STATUS_SUCCESS);
        ASSERT_EQ(rig.Initialize(), NDIS_STATUS_SUCCESS);
        // Runs 100 ms of simulated time so that work started by the initialization can finish.
        zvk::Scheduler::Get().RunFor(100'000);
        adapter = static_cast<MpAdapter*>(rig.block.adapterContext);
        ASSERT_TRUE(CtlIsRegistered(adapter)); // by the initialization itself
        dev = CreateFile("\\\\.\\ZvxlUSBM0");
        ASSERT_NE(dev, INVALID_HANDLE_VALUE);
        // Manual reset, so the signal remains visible however late a test looks.
        halt = CreateEvent(TRUE, FALSE);
        uint64_t h = reinterpret_cast<uintptr_t>(halt);
        DWORD got;
        ASSERT_TRUE(DeviceIoControl(dev, CtlIoctlRegisterHaltEvent, &h, 8, nullptr, 0, &got));
    }
    void TearDown() override
    {
        // The event handle is closed before the counts are taken, since it would itself count as a
        // live object.
        CloseHandle(halt);
        zvk::IoResetNamespace();
        EXPECT_EQ(zvk::ObLiveObjectCount(), 0u);
        EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0) << zvk::PoolReport();
        zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    }
    void HaltAdapter()
    {
        rig.Halt();
        // The halt frees the adapter, so the pointer must not be used again.
        adapter = nullptr;
    }

    zvsim::AdapterRig rig;
    MpAdapter* adapter = nullptr;
    HANDLE dev = nullptr, halt = nullptr;
};

TEST_F(ControlDeviceOnTheRig, UtilityReadsTheAddressTheFirmwareReported)
{
    uint8_t buf[4 + 16] = {};
    DrvPut32(buf, OID_802_3_CURRENT_ADDRESS);
    DWORD got;
    // One buffer serves as input and output: the status overwrites the OID, and the address
    // follows at offset 4, for 4 + 6 = 10 bytes.
    ASSERT_TRUE(DeviceIoControl(dev, CtlIoctlQueryOid, buf, 4, buf, sizeof buf, &got));
    ASSERT_EQ(got, 10u);
    EXPECT_EQ(DrvGet32(buf), static_cast<uint32_t>(NDIS_STATUS_SUCCESS));
    EXPECT_EQ(std::memcmp(buf + 4, rig.firmware.mac.data(), 6), 0);
    HaltAdapter();
    CloseHandle(dev);
}

TEST_F(ControlDeviceOnTheRig, HaltWithTheUtilityAttachedFreesTheAdapterUnderAHarmlessHandle)
{
    // dev is left open on purpose, so the halt has to stop waiting by itself and cut the handle
    // off.
    HaltAdapter();
    EXPECT_EQ(WaitForSingleObject(halt, 0), WAIT_OBJECT_0);
    DWORD got;
    uint8_t buf[16] = {};
    DrvPut32(buf, OID_802_3_CURRENT_ADDRESS);
    EXPECT_FALSE(DeviceIoControl(dev, CtlIoctlQueryOid, buf, 4, buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    EXPECT_FALSE(DeviceIoControl(dev, CtlIoctlCheckAdapter, nullptr, 0, nullptr, 0, &got));
    EXPECT_TRUE(CloseHandle(dev));
    // The device name has gone together with the adapter.
    EXPECT_EQ(CreateFile("\\\\.\\ZvxlUSBM0"), INVALID_HANDLE_VALUE);
}

TEST_F(ControlDeviceOnTheRig, SurpriseRemovalFailsTheCheckThenTheHaltCutsTheHandleOff)
{
    DWORD got;
    EXPECT_TRUE(DeviceIoControl(dev, CtlIoctlCheckAdapter, nullptr, 0, nullptr, 0, &got));
    rig.SurpriseRemove();
    EXPECT_FALSE(DeviceIoControl(dev, CtlIoctlCheckAdapter, nullptr, 0, nullptr, 0, &got));
    // The utility takes the hint and closes while the halt waits for it.
    QueueUserWork(800, [&] { CloseHandle(dev); });
    zvk::VTime start = zvk::Scheduler::Get().Now();
    HaltAdapter();
    // Over at the first look after the close (every 500 ms), not at the bound.
    zvk::VTime took = zvk::Scheduler::Get().Now() - start;
    // The close comes at 800 ms, so the looks at 500 ms and 1 s are the last failing and the first
    // passing one. The upper limit leaves room for the rest of the halt.
    EXPECT_GE(took, 1'000'000u);
    EXPECT_LT(took, 1'500'000u);
    EXPECT_EQ(zvk::ObHandleCount(), 1u); // the halt event only
}

} // namespace
