#include "zvxw05.h"

#include "apdot11.h"
#include "stalayer.h"

NTSTATUS Zvxw05DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath)
{
    // The foundation cannot name the roles (they are built on it); the
    // loaded driver is where the three meet.
    WlanLayerSetConstructors(StaCreate, ApCreate);
    return DriverEntry(driverObject, registryPath);
}
