#pragma once
// The driver's load entry: the foundation's DriverEntry with the station and
// access-point roles linked in, so that "OpMode" alone picks the role.
#include "miniport.h"

NTSTATUS Zvxw05DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath);
