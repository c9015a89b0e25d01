// A small 802.11 layer behind Dot11Ops for the foundation's tests: built and
// configured as a role is, it records what the foundation asks of it.
#pragma once

#include <vector>

#include "device.h"
#include "dot11.h"
#include "khost.h"
#include "miniport.h"
#include "rig.h"

struct TestLayer {
    Dot11Common common; // first, as in every role context
    Dot11Ops ops;
    Dot11RoleHooks hooks;

    int applyCalls = 0;
    int startCalls = 0;
    int shutdownCalls = 0;
    int haltCalls = 0;
    int disconnects = 0;
    int pumpCalls = 0;
    bool radioOffRequested = false;
    bool radioReportsOff = true;
    bool holdReceived = false; // keep received descriptors instead of returning them
    bool refuseProtection = false;
    uint16_t protectionGrowth = 0; // bytes the encapsulation appends (a MIC, an ICV), written as 0xCC
    std::vector<std::vector<uint8_t>> received;
    std::vector<OsTxDesc*> heldDescs;
};

// What happened to the layers of the current world, kept outside the
// layers so that it outlives their destruction at halt.
struct TestLayerStats {
    int shutdowns = 0;
    int halts = 0;
    int radioOffRequests = 0;
    int destroys = 0;
};
extern TestLayerStats g_layerStats;

Dot11Common* TestLayerCreate(DrvStatus* status, MpLinks* links);

// The test layer of an initialized rig.
TestLayer* LayerOf(zvsim::AdapterRig& rig);
MpAdapter* AdapterOf(zvsim::AdapterRig& rig);
DevObject* DevOf(zvsim::AdapterRig& rig);

// Fixture base: a fresh world, the driver loaded, the test layer as both roles.
class DriverWorld {
public:
    DriverWorld();
    ~DriverWorld();
    static bool Clean(std::string* why); // nothing allocated, armed or in flight
};
