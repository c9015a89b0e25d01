// The loaded driver: "OpMode" alone picks the role, and a station and an
// access point run side by side in one process and leave nothing behind.
#include <gtest/gtest.h>

#include "apdot11.h"
#include "fwdownload.h"
#include "khost.h"
#include "ksched.h"
#include "rig.h"
#include "stalayer.h"
#include "zvxw05.h"

namespace {

using zvk::Scheduler;
using zvsim::AdapterRig;

// Each test begins on the virtual clock with the NDIS host and pool counters reset before the
// driver loads, so the leak counts at a test's end cover that test alone.
class LoadedDriver : public ::testing::Test {
protected:
    LoadedDriver()
    {
        Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        zvk::NdisHost::Get().Reset();
        zvk::PoolResetCounters();
        zvk::SetUsbdVersion(0x600, 0x200);
        FwSetImage(nullptr, 0);
        static DRIVER_OBJECT driver{"zvxw05"};
        static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
        // Both lengths are in bytes: the path's 33 characters give a Length of 66 without the
        // terminator and a MaximumLength of 68 with it.
        static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
        EXPECT_EQ(Zvxw05DriverEntry(&driver, &registry), STATUS_SUCCESS);
    }
    ~LoadedDriver() override { Scheduler::Get().Reset(zvk::SchedMode::Virtual); }

    // Follows adapterContext unchecked, so call it only between a successful Initialize and Halt.
    static Dot11Common* Layer(AdapterRig& rig)
    {
        return static_cast<MpAdapter*>(rig.block.adapterContext)->links->layer;
    }
};

TEST_F(LoadedDriver, OpModePicksTheRoleForEachAdapter)
{
    {
        AdapterRig station("station");
        AdapterRig ap("ap");
        // Flipping the lowest bit of the last byte keeps the two adapters' addresses apart if
        // their rigs start with the same one.
        ap.firmware.mac[5] ^= 0x01;
        ap.config.SetDword("OpMode", 1);
        ap.config.SetString("AP_SSID", "ZvxNet");
        ap.config.SetDword("AP_Channel", 6);

        ASSERT_EQ(station.Initialize(), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(ap.Initialize(), NDIS_STATUS_SUCCESS);
        Scheduler::Get().RunFor(2'000'000);

        EXPECT_NE(StaOf(Layer(station)), nullptr);
        EXPECT_EQ(StaOf(Layer(ap)), nullptr) << "the access point's layer is not a station";
        // Must be fatal, because the next check dereferences this pointer.
        ASSERT_NE(ApLayerOf(Layer(ap)), nullptr);
        EXPECT_NE(ApLayerOf(Layer(ap))->ap, nullptr);

        ap.Halt();
        station.Halt();
    }
    // Counted after the inner block, once both rigs are destroyed as well as halted.
    EXPECT_EQ(zvk::PoolUsageTotal().blocks, 0u) << zvk::PoolReport();
    EXPECT_EQ(zvk::LiveIrpCount(), 0);
    EXPECT_EQ(zvk::ArmedObjectCount(), 0u);
}

} // namespace
