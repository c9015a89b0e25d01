// The bridge backend when there is no bridge to reach: opening a handle
// fails as it does when the system's WLAN service is stopped, and no handle
// is left behind.
#include "zvwlansim.h"

#include <wlanapi.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(WlanSimBridgeDown, OpeningFailsAsWithTheServiceStopped)
{
    ZvWlanSimApi sim{};
    ASSERT_TRUE(sim.Load());
    for (const char* setting : {"ZV_BRIDGE_PORT=", "ZV_BRIDGE_PORT=not-a-port", "ZV_BRIDGE_PORT=70000"}) {
        _putenv(setting);
        DWORD version = 0;
        HANDLE client = nullptr;
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), WlanOpenHandle(2, nullptr, &version, &client))
            << setting;
        ZvSimCounters c{};
        sim.GetCounters(&c);
        EXPECT_EQ(0, c.openHandles) << setting;
    }
}

}  // namespace
