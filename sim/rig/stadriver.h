// The driver loaded with the station role only, as the tests and demos that
// run the whole station adapter need it: a fresh virtual clock, a clean NDIS
// host, no firmware image, and an "OpMode" of 1 that builds nothing.
#pragma once

#include "fwdownload.h"
#include "khost.h"
#include "ksched.h"
#include "miniport.h"
#include "rig.h"
#include "stalayer.h"

namespace sta::test {

class StationDriver {
public:
    StationDriver()
    {
        zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        zvk::NdisHost::Get().Reset();
        zvk::PoolResetCounters();
        zvk::SetUsbdVersion(0x600, 0x200);
        FwSetImage(nullptr, 0);
        WlanLayerSetConstructors(StaCreate, NoAccessPoint);
        static DRIVER_OBJECT driver{"zvxw05"};
        static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
        static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
        DriverEntry(&driver, &registry);
    }
    ~StationDriver()
    {
        zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
        FwSetImage(nullptr, 0);
    }
    StationDriver(const StationDriver&) = delete;
    StationDriver& operator=(const StationDriver&) = delete;

private:
    static Dot11Common* NoAccessPoint(DrvStatus* status, MpLinks*)
    {
        *status = DRV_FAILURE;
        return nullptr;
    }
};

// The 802.11 layer of an adapter that came up (null before).
inline Dot11Common* LayerOf(zvsim::AdapterRig& rig)
{
    auto* adapter = static_cast<MpAdapter*>(rig.block.adapterContext);
    return adapter && adapter->links ? adapter->links->layer : nullptr;
}

} // namespace sta::test
