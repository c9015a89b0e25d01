// The 802.11 layer interface: the 31-entry Dot11Ops table that each role
// fills, the role hooks through which the foundation asks a role for the
// few services it needs, and the common head of both role contexts.
#pragma once

#include "oslayer.h"
#include "htchoice.h"
#include "registry.h"

using Dot11Ctx = Dot11Common*;

// A received frame in the device layout (frame control at 2, sequence
// control at 24) that is one fragment of an MSDU: more fragments follow or
// its fragment number is not 0. Both roles' receive paths ask it.
inline bool RxIsFragment(const uint8_t* frame)
{
    return (frame[3] & 0x04) != 0 || (frame[24] & 0x0F) != 0;
}

struct Dot11Ops {
    DrvStatus (*Init)(Dot11Ctx);
    DrvStatus (*Halt)(Dot11Ctx, uint8_t flag);
    DrvStatus (*Reserved2)(Dot11Ctx);
    DrvStatus (*Reserved3)(Dot11Ctx);
    DrvStatus (*SendFrame)(Dot11Ctx, OsTxDesc*);
    DrvStatus (*CompleteSend)(Dot11Ctx, OsTxDesc*, uint32_t status);
    DrvStatus (*ReceiveFrame)(Dot11Ctx, OsTxDesc*, uint32_t length);
    DrvStatus (*Reserved7)(Dot11Ctx);
    void (*OnDeviceReport)(Dot11Ctx);
    void* Reserved9;
    void* Reserved10;
    DrvStatus (*EncapTxFrame)(Dot11Ctx, OsTxDesc*, uint8_t* frame, uint16_t* length);
    uint32_t (*DecapRxFrame)(Dot11Ctx, OsTxDesc*, uint8_t* frame, void* reserved, uint32_t* keyIndex);
    bool (*IsFromCurrentBss)(Dot11Ctx, const uint8_t* frame);
    bool (*AcceptRxFrame)(Dot11Ctx, const uint8_t* frame);
    DrvStatus (*Destroy)(Dot11Ctx);
    NDIS_STATUS (*QueryInformation)(MpAdapter*, NDIS_OID, void* buffer, uint32_t length, uint32_t* written,
                                    uint32_t* needed);
    DrvStatus (*SetInformation)(MpAdapter*, NDIS_OID, void* buffer, uint32_t length, uint32_t* read,
                                uint32_t* needed);
    bool (*PumpTx)(Dot11Ctx);
    void (*Start)(Dot11Ctx);
    void (*Shutdown)(Dot11Ctx);
    void* Reserved21;
    void* (*GetBssTable)(MpLinks*);
    void* (*GetScanBuffer)(MpLinks*);
    void (*ApplyConfiguration)(Dot11Ctx);
    bool (*PumpAux)(Dot11Ctx);
    void (*OnBaCommandResponse)(Dot11Ctx, const uint8_t* payload, uint16_t result);
    void (*ReportMicFailure)(Dot11Ctx, uint32_t flag, uint32_t keyIndex, const uint8_t* frame);
    bool (*ApplyPreamble)(Dot11Ctx);
    void (*MarkStationsActive)(Dot11Ctx, const uint8_t* addresses);
    void* Reserved30;
};
static_assert(sizeof(Dot11Ops) == 31 * sizeof(void*), "Dot11Ops has 31 entries");

// Services of a role that foundation code needs. Each entry may be empty;
// the foundation then does without it. Routing them here keeps station-only
// routines from ever being handed an access-point context.
struct Dot11RoleHooks {
    void (*Disconnect)(Dot11Ctx, bool notify);
    bool (*RegionCodeIndex)(Dot11Ctx, uint16_t code, uint16_t* index);
    void (*ApplyRegion)(Dot11Ctx);
    void (*OnStatistics)(Dot11Ctx, const uint8_t* reply, bool failed);
    uint32_t (*MgmtPendingCount)(Dot11Ctx);
    void (*ResumeTx)(Dot11Ctx);
    bool (*RadioBlocksCommand)(Dot11Ctx, uint16_t code);
    void (*FlushPendingSends)(Dot11Ctx);
    uint32_t (*CountPendingSends)(Dot11Ctx);
    void (*ClearConnectionState)(Dot11Ctx);
    void (*LogEvent)(Dot11Ctx, uint32_t code);
    bool (*Force20MHz)(Dot11Ctx);
    void (*StartRadioOffTimer)(Dot11Ctx);
    void (*RequestRadioOff)(Dot11Ctx);
    bool (*IsRadioOff)(Dot11Ctx);
    void (*SetConfiguredRadioOff)(Dot11Ctx, bool off);
    DrvStatus (*QueuePacket)(Dot11Ctx, PNDIS_PACKET packet);
    bool (*IsLinkUp)(Dot11Ctx);
    // The vendor-mode announcement to the network (station only).
    void (*SendVendorModeFrame)(Dot11Ctx);
    // The station's values behind device-level OIDs (radio switch, channel,
    // channel range, signal and transmit-failure thresholds).
    DrvStatus (*StationValue)(Dot11Ctx, NDIS_OID oid, bool set, uint32_t* value);
    // Power save: the station's counters reset (1 associated, 2 not), whether
    // it may sleep now, and its null-data frame with the power-management bit.
    uint32_t (*PowerSaveResetCounters)(Dot11Ctx);
    bool (*CanEnterPowerSave)(Dot11Ctx);
    void (*SendNullFrame)(Dot11Ctx, uint8_t powerManagement);
    // A reset while the role scans: true when the role holds it and will
    // complete it itself (NDIS is answered pending).
    bool (*DeferReset)(Dot11Ctx);
};

// The first fields of StaContext and ApContext: what the foundation reads
// and writes of a role. A role embeds it as its first member.
struct Dot11Common {
    const Dot11Ops* ops;
    MpLinks* links;
    const Dot11RoleHooks* hooks;

    // runtime settings written by the registry reading
    uint32_t fixedWord[2];
    Dot11HtChoice ht; // channel width, extension offset, guard interval, MIMO
    uint8_t linkModeRequest, linkModeState;
    uint32_t htWordZero;
    uint32_t rateAdaptMode;
    int32_t rssi;
    uint32_t preamble, txAntenna, rxAntenna, txPowerLevel, rtsThreshold, powerMode;
    uint8_t linkModeByte;
    uint32_t ledWords[REG_LED_WORDS];
    uint32_t regionInUse;
    uint16_t regionFromRegistry;
    uint32_t wmm;
    uint8_t intlRoaming;

    uint8_t configuredAddress[6];
    uint32_t opMode;
    RegSettings settings;

    // derived switches
    uint8_t softwareCrypto;
    uint8_t htEnabled;
    uint32_t amsduMode, amsduCompatible, ampduCompatible, wifiMode, noAmsduMark, ackPolicy, turboMode, blockAckMode,
        csMode, numTxBuffer, ampduType, simpleConfig, ssidScanOnce;

    // fields the device object and the command channel read or write
    uint8_t radioOn;        // radio-on indication (FwCmdRadioControl)
    uint8_t currentChannel; // written by the channel command builder
    uint32_t channelFlags;
    uint8_t ecwMax, ecwMin;
    uint8_t joinByte;       // 1 after the 0x8107 reply, 0 after 0x8108
    uint32_t scanReportWord;
    uint32_t deviceReport[8];
    uint32_t channelLoadWord;
    uint32_t keyCommandSent;
    uint8_t vendorLinkMode, vendorPeerMode, vendorPeerUsesMode;
    int32_t lastSignal, lastSignalCopy, noiseFloor, linkQuality, avgSignal, avgSignalCopy;
    uint8_t lastRxChannel;
};

using WlanLayerCtor = Dot11Common* (*)(DrvStatus* status, MpLinks* links);

// The constructors of the two roles. Until the station and access-point
// layers are linked in, whoever builds the driver (a test, the demo) names
// them; an empty constructor makes initialization fail cleanly.
void WlanLayerSetConstructors(WlanLayerCtor station, WlanLayerCtor accessPoint);
Dot11Common* WlanLayerCreate(DrvStatus* status, MpLinks* links);

bool StaIsModeActive(const Dot11Common* ctx);
bool ApIsModeActive(const Dot11Common* ctx);
