// The control device: a named device per adapter through which a user-mode
// utility queries and sets OIDs, registers its two events, checks the
// adapter and learns about driver events from a ring of records.
//
// Every piece of control state belongs to one adapter. A driver-wide table
// of four slots only says which adapter owns which device; requests,
// events, the halt notice and deregistration all find their adapter by the
// device object or the adapter itself, so that two adapters side by side
// never see each other's clients.
#pragma once

#include <cstdint>

#include "kdevice.h"
#include "miniport.h"

// --- IOCTLs (FILE_DEVICE_NETWORK, METHOD_BUFFERED, FILE_ANY_ACCESS) ---
constexpr ULONG CtlIoctlQueryOid = 0x00122400;
constexpr ULONG CtlIoctlSetOid = 0x00122440;
constexpr ULONG CtlIoctlRegisterEvent = 0x00122480;
constexpr ULONG CtlIoctlCheckAdapter = 0x001224C0;
constexpr ULONG CtlIoctlRegisterHaltEvent = 0x00122500;
static_assert(CtlIoctlQueryOid == CTL_CODE(FILE_DEVICE_NETWORK, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(CtlIoctlRegisterHaltEvent == CTL_CODE(FILE_DEVICE_NETWORK, 0x940, METHOD_BUFFERED, FILE_ANY_ACCESS));

// --- user events ---
constexpr uint32_t CtlEvtInfraDisconnected = 0;
constexpr uint32_t CtlEvtConnected = 1;
constexpr uint32_t CtlEvtHalting = 2;
constexpr uint32_t CtlEvtAdhocConnected = 3;
constexpr uint32_t CtlEvtDisconnected = 4;
constexpr uint32_t CtlEvtLinkReset = 5;
constexpr uint32_t CtlEvtScanComplete = 6;
constexpr uint32_t CtlEvtCmdResponse = 7;
constexpr uint32_t CtlEvtMicFailure = 10;
constexpr uint32_t CtlEvtApStationCount = 12;
constexpr uint32_t CtlEvtEapolFrame = 132;
constexpr uint32_t CtlEvtTxStatus = 133;
constexpr uint32_t CtlEvtPmkidCandidates = 135;
constexpr uint32_t CtlEvtVendorStatus = 136;
constexpr uint32_t CtlEvtAddKeyIgnored = 137;
constexpr uint32_t CtlEvtVendorHskStep = 0xF0000000; // plus the step, 0 to 6
constexpr uint32_t CtlEvtVendorHskDone = 0xF0000007;
constexpr uint32_t CtlEvtVendorHskTimeout = 0xF0000008;

constexpr uint32_t CTL_EVENT_DATA_MAX = 1600;
constexpr uint32_t CTL_EVENT_RING = 10;

// The record as it is kept and as user mode reads it (little-endian).
struct CtlEventRecord {
    uint32_t size; // always sizeof(CtlEventRecord)
    uint32_t code;
    uint32_t length; // of data, 0 to 1,600
    uint8_t data[CTL_EVENT_DATA_MAX];
};
static_assert(sizeof(CtlEventRecord) == 1612, "the event record is 1,612 bytes");

constexpr uint32_t CTL_MAX_DEVICES = 4;

// --- life of the control devices ---
void CtlInitGlobals();
void CtlProbeWdmVersion();
uint32_t CtlWdmLevel();
bool CtlIsOldWdm();

// Registers the adapter's control device (miniport initialization). Fails
// without a trace when the four slots are in use or the registration is
// refused: the adapter is then simply not reachable from user mode.
NDIS_STATUS CtlRegisterDevice(MpAdapter* adapter);
// Deregisters this adapter's control device; every request already inside
// the driver has returned when it comes back, and open handles get nothing
// more. NDIS_STATUS_SUCCESS, or NDIS_STATUS_FAILURE when it had none.
NDIS_STATUS CtlDeregisterDevice(MpAdapter* adapter);
// The halt notice: signals the halt event, posts CtlEvtHalting in station
// mode and gives the utility time (up to 199 x 500 ms) to close.
void CtlHaltNotify(MpAdapter* adapter);
// What MpReleaseLinks runs before the layers go: the halt notice, then the
// deregistration.
void CtlOnReleaseLinks(MpLinks* links);

// Device and DOS names of a control device by device kind and slot.
void CtlDeviceNames(uint16_t kind, uint32_t slot, char16_t deviceName[32], char16_t dosName[32]);

NTSTATUS CtlDispatch(DEVICE_OBJECT* device, IRP* irp);

// --- events ---
// Posts a record for the adapter's utility; callable up to DISPATCH_LEVEL.
// Data beyond 1,600 bytes is cut. A full ring keeps its pending records and
// counts the new one as dropped (the event is still signalled, so that the
// reader comes and drains).
void CtlPostEvent(MpLinks* links, uint32_t code, const void* data, uint32_t length);
// The device-level query OID_PRIV_USER_EVENTS: {u32 count, records}. The
// buffer must hold every pending record; otherwise
// NDIS_STATUS_BUFFER_TOO_SHORT with the size needed and the ring untouched.
NDIS_STATUS CtlQueryUserEvents(MpAdapter* adapter, void* buffer, uint32_t length, uint32_t* written,
                               uint32_t* needed);
// Copies as many pending records as `room` holds (after the 4-byte count)
// in the order they were posted; answers the bytes written.
uint32_t CtlCopyEvents(MpAdapter* adapter, void* buffer, uint32_t room);
uint32_t CtlPendingEvents(MpAdapter* adapter);
uint32_t CtlDroppedEvents(MpAdapter* adapter);
// Opens of the adapter's control device not yet closed (CREATE minus CLOSE).
uint32_t CtlOpenCount(MpAdapter* adapter);
bool CtlIsRegistered(MpAdapter* adapter);

// --- the BSSID list as the control device exports it ---
constexpr uint32_t NDIS_WLAN_BSSID_SIZE = 104;

// One entry of the exported list (the answer is a u32 count, then the
// entries). The first 104 bytes are the BSS table's NDIS_WLAN_BSSID entry
// with its length replaced. Little-endian; written with DrvPut at the
// offsets, so the record is a layout, never a cast of the buffer.
#pragma pack(push, 1)
struct BssListExportEntry {
    uint32_t length;            // 180
    uint8_t bssid[6];
    uint8_t zero10[2];
    uint32_t ssidLength;
    uint8_t ssid[32];
    uint32_t privacy;
    int32_t rssi;               // dBm
    uint32_t networkTypeInUse;
    uint32_t configuration[8];  // length, beacon period, ATIM window, DS frequency (kHz), hop length, pattern, set, dwell
    uint32_t infrastructureMode;
    uint8_t rates[8];
    uint8_t zero104[8];
    uint32_t phyClass;          // BssPhyClass
    uint32_t channel;           // BssChannelFromFrequency
    uint8_t vendorElement[32];  // the chip maker's element as received; zero without one
    uint32_t wmm;
    uint32_t ht;
    uint16_t htCapabilities;
    uint8_t mcs[16];
    uint8_t zero178[2];
};
#pragma pack(pop)
constexpr uint32_t BSS_EXPORT_ENTRY_SIZE = sizeof(BssListExportEntry);
static_assert(BSS_EXPORT_ENTRY_SIZE == 180 && offsetof(BssListExportEntry, zero104) == NDIS_WLAN_BSSID_SIZE);
static_assert(offsetof(BssListExportEntry, configuration) == 60 && offsetof(BssListExportEntry, rates) == 96 &&
              offsetof(BssListExportEntry, phyClass) == 112 && offsetof(BssListExportEntry, vendorElement) == 120 &&
              offsetof(BssListExportEntry, wmm) == 152 && offsetof(BssListExportEntry, mcs) == 162);

struct BssVendorRecord {
    uint8_t present;
    uint8_t element[32]; // identifier, length and body as received
};
struct BssHtInfo {
    bool wmm;
    bool ht;
    uint16_t htCapabilities;
    uint8_t mcs[16];
};
using BssHtLookup = bool (*)(const void* table, const uint8_t bssid[6], uint32_t channel, BssHtInfo* out);

// What the station's GetBssTable slot answers: its BSS table as the export
// reads it. `entries` holds `count` NDIS_WLAN_BSSID records of 104 bytes;
// `vendor` (may be null) one record per entry.
struct BssExportSource {
    const uint8_t* entries;
    uint32_t count;
    const BssVendorRecord* vendor;
    BssHtLookup lookup; // may be null: no WMM or HT known
    const void* table;
};

// Channel and PHY class as the export computes them from the DS frequency
// (kHz) and the supported rates.
uint32_t BssChannelFromFrequency(uint32_t kHz);
uint32_t BssPhyClass(uint32_t kHz, const uint8_t rates[8]);
// Writes {u32 count, count entries of 180 bytes} into `out`, as many
// entries as `room` holds; *written = 4 + 180 x count (0 when the room
// cannot hold the count).
void BssListExport(const BssExportSource& source, uint8_t* out, uint32_t room, uint32_t* written);
