// The device object: the firmware side of the adapter. It owns every buffer
// that crosses the USB pipes, the host-command channel, the receive transfer
// records, the driver-owned packets, the user-event ring and the device
// timers; it starts and stops the device and runs the transmit kick.
#pragma once

#include <atomic>

#include "dot11.h"
#include "usbxport.h"

constexpr uint32_t DEV_TX_BUFFERS = 17;
constexpr uint32_t DEV_TX_BUFFER_SIZE = 8252;
constexpr uint32_t DEV_TX_BLOCK_SIZE = 140284; // 17 x 8,252
constexpr uint32_t DEV_RX_RECORDS = 32;
constexpr uint32_t DEV_RX_BUFFER_SIZE = 8244;
constexpr uint32_t DEV_RX_BLOCK_SIZE = 263808; // 32 x 8,244
constexpr uint32_t DEV_RX_DESCS = 5;
constexpr uint32_t DEV_OWN_PACKETS = 16;
constexpr uint32_t DEV_OWN_BUFFER_SIZE = 8224;
constexpr uint32_t DEV_CMD_NODES = 88;
constexpr uint32_t DEV_CMD_BUFFER_SIZE = 512;
constexpr uint32_t DEV_EVENT_RECORDS = 10;
constexpr uint32_t DEV_EVENT_RECORD_SIZE = 1612;
constexpr uint32_t DEV_TIMERS = 8;
constexpr uint32_t DEV_OS_NODES = 320;
constexpr uint32_t DEV_OS_DESCS = 64;

// The headers that open the tagged bulk transfers, byte for byte. Fields are
// little-endian on the wire: code reads and writes them with DrvGet/DrvPut at
// their offsetof(), never through a cast of the buffer.
#pragma pack(push, 1)
// Before each frame of a "DXTM" transfer.
struct UsbTxHeader {
    uint8_t tag[4];         // "DXTM"
    uint16_t marker;        // 0x8000
    uint8_t queue;          // from the descriptor
    uint8_t sequence;       // the device object's frame sequence, 0..254
    uint16_t txControl;     // bits 5-6: the layer's "AckPolicy" unless both set
    uint8_t zero10[4];
    uint16_t frameLength;
    uint8_t zero16[6];
    uint32_t nextHeader;    // distance to the next frame's header; 0 in the last
    uint8_t zero26[6];
};
// Opens a "WBCM" transfer; the host command follows it.
struct UsbCmdHeader {
    uint8_t tag[4];         // "WBCM"
    uint16_t sequence;      // the device object's command transfer sequence
    uint16_t zero6;
    uint16_t marker;        // 0x0080
    uint16_t commandLength; // the size field of the command's own header
};
// Before each frame of a "DXRM" transfer.
struct UsbRxHeader {
    uint8_t tag[4];         // "DXRM"
    uint8_t unused4;
    uint8_t noise;          // 0 is written back as 5
    uint8_t channel;
    uint8_t signal;
    uint16_t frameLength;
    uint16_t nextHeader;    // distance to the next header; 0 in the last
    uint16_t rxInfo1;       // bit 7: keep the frame that crosses the limit; low 4 bits: TID
    uint16_t rxInfo2;
    uint16_t rxRate;        // rate words: see DevDecodeRate
    uint16_t txRate;
};
#pragma pack(pop)
static_assert(sizeof(UsbTxHeader) == 32 && offsetof(UsbTxHeader, txControl) == 8 &&
              offsetof(UsbTxHeader, frameLength) == 14 && offsetof(UsbTxHeader, nextHeader) == 22);
static_assert(sizeof(UsbCmdHeader) == 12 && offsetof(UsbCmdHeader, commandLength) == 10);
static_assert(sizeof(UsbRxHeader) == 20 && offsetof(UsbRxHeader, frameLength) == 8 &&
              offsetof(UsbRxHeader, rxInfo1) == 12 && offsetof(UsbRxHeader, txRate) == 18);

enum DevTimerIndex : uint32_t {
    DEV_TIMER_REPLY = 0,
    DEV_TIMER_KICK = 1,
    DEV_TIMER_PS_COUNTDOWN = 2,
    DEV_TIMER_PS_WATCH = 3,
};

struct DevRxRecord {
    LIST_ENTRY link;
    OsTxDesc* descs; // block of 5
    OsNode* nodes;   // block of 5
    uint32_t received;
    volatile LONG outstanding;
    uint8_t* buffer;
};

struct FwCmdNode;
using FwCompletion = void (*)(Dot11Common* layer);

struct FwCmdNode {
    FwCmdNode* next;
    uint8_t* buffer;
    FwCompletion completion;
    uint32_t attempts;
    uint32_t timeoutMs;
};

struct DevOps {
    DrvStatus (*Slot0)(DevObject*);
    NTSTATUS (*Start)(DevObject*);
    void (*Stop)(DevObject*, uint32_t value);
    DrvStatus (*Reset)(DevObject*);
    DrvStatus (*Slot4)(DevObject*);
    void (*CancelTimers)(DevObject*);
    void* null6[4];
    void (*ReturnRxBuffer)(DevObject*, OsTxDesc*);
    DrvStatus (*SendData)(DevObject*, OsTxDesc*);
    void* null12;
    bool (*CheckForHang)(DevObject*);
    void* null14[2];
    DrvStatus (*Slot16)(DevObject*);
    DrvStatus (*Slot17)(DevObject*);
    void (*SetLed)(DevObject*, uint32_t value);
    void (*TransferDone)(DevObject*, UsbOutRecord*);
    void (*Receive)(DevObject*, DevRxRecord*);
    DrvStatus (*CommandDone)(DevObject*, DevRxRecord*);
    DevRxRecord* (*RxBufferPop)(DevObject*);
    void (*RxBufferPush)(DevObject*, DevRxRecord*);
    void (*RecordRate)(DevObject*, uint8_t rate);
    void (*PowerSaveWake)(DevObject*);
    void (*Destroy)(DevObject*);
    void* null27;
};
static_assert(sizeof(DevOps) == 28 * sizeof(void*), "DevOps has 28 slots");

struct DevObject {
    DevOps* ops;
    MpLinks* links;
    OsBusObject* bus;

    // statistics
    uint32_t snrBuckets[4];
    uint32_t bytesSent, bytesReceived;
    int8_t signalRing[10];
    uint8_t signalCount;
    int32_t signalSum;

    // the device lock and the kick
    OsSpinLock lock;
    // Changed under the lock, but also read without it (is a kick
    // running?) and set by a kick request from any thread.
    std::atomic<uint8_t> kickInProgress;
    uint8_t kickAgain;
    uint8_t stoppedOnce;
    uint8_t kickEnabled;
    std::atomic<uint8_t> auxPump;
    std::atomic<uint32_t> stopValue;

    OsTimerRecord timers[DEV_TIMERS];

    // transmit transfer buffers
    uint8_t* txBlock;
    UsbOutRecord txRecords[DEV_TX_BUFFERS];
    LIST_ENTRY commandFree, dataFree;
    KSPIN_LOCK txFreeLock;
    volatile LONG commandFreeCount, dataFreeCount;
    uint32_t txTransferCount;
    UsbOutRecord* openData;
    uint32_t openFrames;
    uint32_t openLastHeader; // the open transfer's last header and its frame's length,
    uint32_t openLastLength; // so that it can be closed early
    uint16_t frameSequence;
    uint16_t commandTransferSequence;

    // driver-owned packets
    NDIS_HANDLE ownPacketPool, ownBufferPool;
    PNDIS_PACKET ownPackets[DEV_OWN_PACKETS];
    PNDIS_BUFFER ownBuffers[DEV_OWN_PACKETS];
    uint8_t* ownBufferMem[DEV_OWN_PACKETS];
    OsSpinLock ownLock;
    PNDIS_PACKET ownHead, ownTail;
    uint32_t ownCount;

    // host-command channel
    OsSpinLock commandLock;
    FwCmdNode* current;
    uint16_t currentSeq;
    uint8_t currentSent;     // its transfer has completed at least once
    FwCmdNode* freeHead;
    FwCmdNode* freeTail;
    FwCmdNode* queueHead;
    FwCmdNode* queueTail;
    FwCmdNode* nodeArray;
    uint8_t* commandBuffers;
    uint16_t commandSequence;
    std::atomic<uint8_t> commandFailed;
    uint8_t issueEnabled;
    uint8_t replyTimerArmed;
    // The command in flight has been taken by its reply or by its last
    // time-out; whichever comes second leaves it alone.
    uint8_t currentAnswered;
    // Reply time-outs that had already fired when the reply came first:
    // their routine finds the count and does nothing.
    uint8_t staleReplyTimeouts;
    uint32_t repliesIgnored; // replies that matched no command in flight

    // receive
    DevRxRecord rxRecords[DEV_RX_RECORDS];
    uint8_t* rxBlock;
    LIST_ENTRY rxFree;
    KSPIN_LOCK rxFreeLock;
    volatile LONG rxHandedOut;

    uint32_t ledValue;

    // hardware specification
    uint8_t hwVersion, hwVersion2;
    uint8_t currentMac[6];
    uint8_t permanentMac[6];
    uint16_t regionCode, regionIndex;
    uint32_t fwVersion;
    uint32_t capabilities;
    uint8_t specBytes[16];
    uint8_t largeAmsdu;
    std::atomic<uint8_t> hwSpecReceived;

    // rate samples
    uint32_t txRates[8], rxRates[8];
    uint32_t txRateIndex, rxRateIndex;
    uint32_t txRateBase, rxRateBase;
    uint8_t txRatesValid, rxRatesValid;
    uint32_t dataRate;
    uint32_t linkSpeed;
    int32_t averagedSignal;

    // receive-signal trigger
    int32_t smoothedSignal;
    int32_t signalThreshold;
    uint16_t lowSignalCount;

    // user-event ring (filled by the control device)
    uint8_t* eventRing;
    uint32_t eventWrite, eventRead;

    // power save
    uint8_t pmByte;     // the access point was told the station sleeps
    uint8_t asleep;     // state bit 0
    uint32_t psFlags;   // bits 1-4: woken while connected, awake for traffic, activity watch, restart pending
    uint32_t psCountdown; // ms to the next DTIM beacon; the sleep confirm carries it
    uint32_t activityCount, activitySnapshot;
    uint8_t activityByte;
    uint8_t dtimCount, dtimPeriod;
    uint32_t beaconIntervalTu;
    uint8_t countdownStarted, countdownPhase, countdownExhausted;
    uint32_t countdownTickMs;
    uint8_t psTransition;
    uint32_t sleepConfirms; // sleep confirms queued, for tests and the demo

    // what the device-level OIDs set
    uint32_t packetFilter; // 1 (directed) after creation
    int32_t rssiTrigger;   // -200 after creation
    uint8_t txPowerBytes[4];
    // The bus's device identifier; a USB device never sets it.
    uint16_t busDeviceId;

    // command-related fields of the catalogue
    uint8_t multicast[32][6];
    uint32_t multicastCount;
    uint8_t txPower20[256][4];
    uint8_t txPower40[256][4];
    uint32_t sharedPhysical;
    uint8_t* apBlock1101;

    NDIS_HANDLE miniport;
    Dot11Common* layer;
};

DevObject* DevCreate(DrvStatus* status, MpLinks* links);
void DevDestroy(DevObject* dev);
NTSTATUS DevStart(DevObject* dev);
void DevStop(DevObject* dev, uint32_t value);

void DevKick(DevObject* dev);
void DevKickIfAwake(DevObject* dev);
void DevRequestKick(DevObject* dev);
void DevDrainAndKick(DevObject* dev);
DrvStatus DevStopKick(DevObject* dev, bool noWait);
void DevScheduleKick(DevObject* dev);
bool DevIsKicking(DevObject* dev);

uint8_t DevOutQueueCount(DevObject* dev, uint32_t kind);
uint32_t DevTxBufferCount(DevObject* dev);
uint32_t DevHwCapability(DevObject* dev, uint32_t field);
void DevHwSpecWords(DevObject* dev, uint8_t out[16]);
uint32_t DevAntennaMask(DevObject* dev, uint32_t mask);
uint32_t DevMaxAmsduSize(DevObject* dev);
uint16_t DevGetRegionCode(DevObject* dev);
uint16_t DevGetRegionIndex(DevObject* dev);
void DevSetRateByIndex(DevObject* dev, uint32_t index);
void DevResetRateStats(DevObject* dev, uint32_t base);
void DevRecordRate(DevObject* dev, uint8_t rate);
void DevMakeRandomBssid(DevObject* dev, uint8_t out[6]);
bool DevIsIdle(DevObject* dev);
bool DevIsRemoved(DevObject* dev);
bool DevIsAsleep(DevObject* dev);
void DevRadioOffWait(DevObject* dev);

void DevReturnRxBuffer(DevObject* dev, OsTxDesc* desc);
DevRxRecord* DevRxBufferPop(DevObject* dev);
void DevRxBufferPush(DevObject* dev, DevRxRecord* record);
void DevTransferDone(DevObject* dev, UsbOutRecord* record);

// Framing.
DrvStatus DevSendData(DevObject* dev, OsTxDesc* desc);
uint32_t DevSendCommandNow(DevObject* dev);
void DevParseRx(DevObject* dev, DevRxRecord* record);
uint32_t DevDecodeRate(uint16_t rateWord);

// Power save: a station in an infrastructure network sleeps between DTIM
// beacons while nothing happens; events 1 (firmware wake), 2 (beacon with
// buffered traffic), 3 (beacon without), 5 (an activity period without
// activity), 6 (a management frame sent while the access point believes the
// station asleep).
enum : uint32_t {
    DEV_PS_WOKEN_CONNECTED = 0x02,
    DEV_PS_AWAKE_FOR_TRAFFIC = 0x04,
    DEV_PS_ACTIVITY_WATCH = 0x08,
    DEV_PS_RESTART_PENDING = 0x10,
};
void DevRestartPowerSave(DevObject* dev);
void DevPowerSaveRestart(DevObject* dev);
void DevPowerSaveEvent(DevObject* dev, uint32_t event);
void DevAnnouncePowerSave(DevObject* dev, uint32_t on);
void DevPowerSaveParams(DevObject* dev, uint8_t timBit, uint32_t beaconIntervalTu, uint8_t dtimCount,
                        uint8_t dtimPeriod);
void DevNoteActivity(DevObject* dev, uint32_t moreData);
void DevEnterSleep(DevObject* dev);
void DevStartActivityTimer(DevObject* dev, uint32_t periodMs);
void DevStartSleepCountdown(DevObject* dev, uint32_t tickMs);
// False for a mode above 2 (nothing changes).
bool DevSetPowerMode(DevObject* dev, uint32_t mode);
uint32_t DevGetPowerMode(DevObject* dev);

// The device's class in the chip maker's table of identifiers (5 when not
// listed, 3 without a bus object), and what follows from it.
uint32_t DevDeviceClass(DevObject* dev);
bool DevRateClassInRange(DevObject* dev);
bool DevIsHwRateCapable(DevObject* dev);

// The device-level OIDs that neither role answers.
DrvStatus DevSetInformation(MpAdapter* adapter, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* read,
                            uint32_t* needed);
NDIS_STATUS DevQueryInformation(MpAdapter* adapter, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                                uint32_t* needed);
