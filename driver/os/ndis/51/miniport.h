// The driver's contact with NDIS: the entry routine, the per-adapter record,
// the link block every layer keeps, and the handlers NDIS calls.
#pragma once

#include <atomic>

#include "dot11.h"
#include "layergate.h"
#include "usbxport.h"

enum MpState : uint32_t {
    MP_STATE_HALTED = 0,
    MP_STATE_ALLOCATED = 1,
    MP_STATE_INITIALIZING = 2,
    MP_STATE_HUNG = 3,
    MP_STATE_READY = 4,
};

constexpr uint32_t FW_DOWNLOAD_BUFFER = 4100;

// Firmware download state of one adapter.
struct FwDownloadBlock {
    std::atomic<uint8_t> downloading;
    uint32_t state; // 0 sending, 2 last block sent, 3 done
    uint32_t sendPos;
    uint32_t ackPos;
    uint32_t sequence;
    uint8_t resendRequested;
    uint32_t errorWord;
    uint8_t suppressError;
    NDIS_EVENT answer;
    UsbOutRecord record;
    uint8_t buffer[FW_DOWNLOAD_BUFFER + 1]; // one spare byte for the +1 rule
};

struct MpAdapter {
    MpLinks* links;
    std::atomic<uint32_t> state;
    std::atomic<uint8_t> removed;
    void (*release)(MpAdapter*);
    struct {
        NDIS_SPIN_LOCK lock;
        PNDIS_PACKET head;
        PNDIS_PACKET tail;
        uint32_t count;
    } held;
    volatile LONG requestGate;
    NDIS_EVENT requestGateFree; // set whenever the request gate is let go
    MpGate gate;               // see layergate.h
    volatile LONG layerTimers; // layer timer routines under way (the halt waits for them)
    std::atomic<uint8_t> layerHalted; // the layer was halted: timer routines leave it alone
    std::atomic<uint8_t> utilityAttached; // set and cleared by the control device's opens and closes
    uint32_t connectionOwner;
    uint8_t queryFromControl;
    uint8_t setFromControl;
    NDIS_HANDLE wrapperHandle;
    char description[100];
    uint32_t opMode;
    UsbBlock usb;
    FwDownloadBlock download;
    uint8_t controlRegistered;
};

using MpLinksRelease = void (*)(MpLinks*);

struct MpLinks {
    OsObject* os;
    DevObject* dev;
    Dot11Common* layer;
    NDIS_HANDLE miniport;
    NDIS_HANDLE wrapperConfig;
    MpAdapter* adapter;
    MpLinksRelease release;
};

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath);

NDIS_STATUS MpInitialize(NDIS_STATUS* openErrorStatus, UINT* selectedMediumIndex, NDIS_MEDIUM* mediumArray,
                         UINT mediumArraySize, NDIS_HANDLE miniportAdapterHandle,
                         NDIS_HANDLE wrapperConfigurationContext);
void MpHalt(NDIS_HANDLE adapterContext);
NDIS_STATUS MpReset(BOOLEAN* addressingReset, NDIS_HANDLE adapterContext);
void MpPnPEventNotify(NDIS_HANDLE adapterContext, NDIS_DEVICE_PNP_EVENT event, PVOID buffer, ULONG length);
BOOLEAN MpCheckForHang(NDIS_HANDLE adapterContext);
void MpSendPackets(NDIS_HANDLE adapterContext, PNDIS_PACKET* packets, UINT count);
void MpReturnPacket(NDIS_HANDLE adapterContext, PNDIS_PACKET packet);
NDIS_STATUS MpQueryInformation(NDIS_HANDLE adapterContext, NDIS_OID oid, PVOID buffer, ULONG length, ULONG* written,
                               ULONG* needed);
NDIS_STATUS MpSetInformation(NDIS_HANDLE adapterContext, NDIS_OID oid, PVOID buffer, ULONG length, ULONG* read,
                             ULONG* needed);

NDIS_STATUS MpAllocateAdapter(MpAdapter** adapter, NDIS_HANDLE miniportHandle, NDIS_HANDLE wrapperConfig);
NDIS_STATUS MpCreateLinks(MpAdapter* adapter, NDIS_HANDLE miniportHandle, NDIS_HANDLE wrapperConfig);
void MpReleaseAdapter(MpAdapter* adapter);
void MpReleaseLinks(MpLinks* links);

uint32_t MpIsStopped(MpAdapter* adapter);
void MpSetStopped(MpAdapter* adapter, uint32_t value);
const char* MpGetDescription(MpLinks* links, uint32_t* size);
uint32_t MpGetOpMode(MpLinks* links);
void MpFlushPendingSends(MpLinks* links);
uint32_t MpCountPendingSends(MpLinks* links);
bool MpIsRemoved(MpLinks* links);

// Readers of an NDIS packet's buffer chain for the layers above.
// MpPacketCopyBytes: 0 when n bytes were copied, 3 when the packet is shorter
// (the bytes that were there are copied).
DrvStatus MpPacketCopyBytes(PNDIS_PACKET packet, uint8_t* destination, uint32_t n);
void MpPacketCopyEthHeader(PNDIS_PACKET packet, uint8_t destination[14]);
uint32_t MpPacketIsGroupAddressed(PNDIS_PACKET packet);
uint32_t MpPacketLength(PNDIS_PACKET packet);
// A driver-owned packet the transmit path dropped goes back to the device
// object's list with its send-status event; 3 for any other packet.
DrvStatus MpReturnOwnPacket(PNDIS_PACKET packet, MpLinks* links);

// The NDIS wrapper handle of the loaded driver (one per driver, not per
// adapter).
NDIS_HANDLE MpWrapperHandle();
