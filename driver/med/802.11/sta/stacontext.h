// The station context: what one adapter's station role keeps. The parts of
// the context that the scan, the BSS table, the channel plans and the LEDs
// use live here; the device and timer services reach the layer through
// StaPort, which the foundation binding fills (and tests fill with their own
// device).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "stadefs.h"

namespace sta {

struct StaContext;

// Completion of a host command: runs when the device replied.
using StaCompletion = void (*)(StaContext*);

// The station's timers (one-shot; the expiry calls StaOnTimer).
enum class StaTimerId : uint8_t { ScanDwell, ProbeRepeat, Count };

// The device and system services the station layer calls. Every entry must
// be set; a binding that lacks a service supplies a routine that does nothing.
struct StaPort {
    void* device = nullptr;
    uint8_t (*AntennaMask)(void* device, uint8_t band) = nullptr; // band 1: 2.4 GHz, 2/4: 5 GHz
    uint8_t (*RegionIndex)(void* device) = nullptr;
    uint8_t (*RegionCode)(void* device) = nullptr;
    void (*DrainAndKick)(void* device) = nullptr;
    void (*RequestKick)(void* device) = nullptr;
    bool (*IsKicking)(void* device) = nullptr;
    // Host commands 0x0107, 0x010A and 0x0108; the completion gets the context.
    void (*Send0107)(void* device, StaContext* ctx, StaCompletion done) = nullptr;
    void (*SetChannel)(void* device, StaContext* ctx, StaCompletion done, uint8_t channel, uint8_t bandKind) = nullptr;
    void (*SetBssid)(void* device, StaContext* ctx, StaCompletion done, const uint8_t bssid[6], uint8_t mode) = nullptr;
    void (*SetLed)(void* device, uint32_t word) = nullptr;
    // A management frame in the device frame layout (length word = body
    // length); answers false when no transmit node is free.
    bool (*SendMgmtFrame)(void* device, const uint8_t* frame, size_t length) = nullptr;
    void (*ArmTimer)(void* device, StaContext* ctx, StaTimerId id, uint32_t ms) = nullptr;
    void (*CancelTimer)(void* device, StaContext* ctx, StaTimerId id) = nullptr;
    // Called when a scan has finished and its results are in the snapshot.
    void (*OnScanComplete)(StaContext* ctx) = nullptr;
};

// Connection states that this part of the layer looks at.
enum : uint16_t { kStateAssociated = 6, kStateAdhocJoined = 10, kStateAdhocStarted = 12 };
enum : uint32_t { kFlagConnect = 1, kFlagScan = 2 };

struct StaContext {
    StaPort port;

    // identity and connection
    uint8_t ownAddress[6];
    uint8_t currentBssid[6];
    NdisSsid currentSsid;
    NdisSsid ssidOverride; // the utility's SSID override; length 0 when none
    uint16_t connState;
    uint32_t flags;
    uint32_t infrastructureMode; // 0 ad hoc, 1 infrastructure, 2 automatic
    uint16_t aid;
    bool mediaConnected;
    bool radioOn;
    uint8_t bOnly; // ad hoc wireless mode is 802.11b only
    uint8_t htEnabled;
    uint8_t dataRate; // fixed data rate code, 255 automatic
    uint8_t rxChannel; // channel the frame being handled was received on

    // channels and plans
    uint8_t currentChannel;
    uint8_t channelToUse;
    uint8_t band5;      // the 5 GHz flag in use
    uint8_t band5Saved;
    ChannelList channelList;
    ChannelMask channelMask;
    RegionPlan plan;
    RegionPlan allPlan;
    uint32_t regionInUse;
    uint16_t regionIndexConfigured; // 0xFFFF: none
    uint8_t countryTaken24, countryTaken5, countrySeen;
    uint8_t countryHandling; // Country elements may refine the plan

    // 20/40 coexistence
    uint8_t coexWatch, coexScan, intolerantSeen, coexCountryTaken;
    ChannelList coexChannels; // a list of its own, never the scan's

    // BSS table
    BssidList list;
    BssidList snapshot;
    std::array<BssEntry, kMaxBss> entries;
    std::array<BssSlot, kBssSlots> slots;
    uint16_t slotCount;
    std::array<VendorSlot, kBssSlots> vendorSlots;
    BssSlot* currentSlot; // the current-BSS copy below, or null
    BssSlot currentSlotCopy;
    NdisWlanBssid currentRecordCopy;
    BssEntry currentEntryCopy;
    BssSlot savedSlot;
    NdisWlanBssid savedRecord;
    BssEntry savedEntry;
    bool savedValid;
    int32_t rssiCurrentAp, rssiCurrentBss;
    uint32_t rssiRestarts; // times the data-frame RSSI average was restarted
    struct {
        uint8_t pending, channel, count;
    } channelSwitch;

    // scan
    uint32_t scanStep;
    uint16_t scanIndex;
    uint8_t scanChannel, scanBand, scanProbeAllowed;
    uint8_t offChannel;
    uint8_t activeScan;
    uint8_t dwellRunning;
    uint32_t dwellMs;
    bool dwellIsBackground;
    uint8_t scanDest[6];
    uint8_t scanSsid[33];
    uint8_t scanTargetBssid[6];
    uint8_t scanTargetSsid[32];
    uint8_t extraVendor[128];
    uint32_t extraVendorLength;
    uint16_t mgmtSequence;
    uint32_t channelHint;

    // LEDs
    uint32_t ledWords[24]; // twelve for LED0, twelve for LED1
    uint32_t ledOffAfterRadioOff;
    uint8_t lastLedState; // per adapter: adapters never suppress each other's changes

    // MAC utilities
    uint8_t dialogToken;
};

// Allocates a zeroed context with the initial values of the scan, plan and
// table fields; the port is copied in.
std::unique_ptr<StaContext> StaContextCreate(const StaPort& port);
// The same initial values on a context that is already zeroed in place.
void StaContextInit(StaContext* ctx, const StaPort& port);

// Timer expiry, called by the port's timer service.
void StaOnTimer(StaContext* ctx, StaTimerId id);

} // namespace sta
