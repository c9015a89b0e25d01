// The station context: what one adapter's station role keeps. The parts of
// the context that the scan, the BSS table, the channel plans and the LEDs
// use live here; the device and timer services reach the layer through
// StaPort, which the foundation binding fills (and tests fill with their own
// device).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "htchoice.h"
#include "stadefs.h"

struct StaDataEnv;

namespace sta {

struct StaContext;

// A received action frame's handler (device frame layout, body at kDevHeader).
using StaActionHandler = void (*)(StaContext* ctx, const uint8_t* frame, size_t length);
constexpr uint32_t kActionCategories = 8;
constexpr uint32_t kActionsPerCategory = 5;

// Completion of a host command: runs when the device replied.
using StaCompletion = void (*)(StaContext*);

// The station's timers (one-shot; the expiry calls StaOnTimer).
// Mgmt guards every authentication and association step; LinkTick is the
// beacon-loss watchdog (re-armed by its own expiry while it runs).
// Pending times out a held request; DeferredConnect starts the connect
// request that SSIDScanOnce put off; Radio drives the radio machines;
// CoexScan starts the 20/40 MHz coexistence scan.
enum class StaTimerId : uint8_t {
    ScanDwell, ProbeRepeat, Mgmt, LinkTick, ScanFresh, Pending, DeferredConnect, Radio, Signal, LinkQuality, LostAp,
    VendorHsk, CoexScan, Cckm, RmActivation, RmOffset, RmDuration, Count
};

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

    // --- the join; each may be left empty (then nothing is sent) ---
    // Host command 0x010D: association id, BSSID, protection and the link
    // rate set; `done` runs when the device answered.
    void (*SetAid)(void* device, StaContext* ctx, StaCompletion done, uint16_t aid, const uint8_t bssid[6],
                   uint8_t protection, const uint8_t rates[14]) = nullptr;
    // A one-argument command of the catalogue (0x0114, 0x010F, 0x0123, the
    // preamble, the link-bit clear of 0x0116).
    void (*Command)(void* device, uint16_t code, uint32_t argument) = nullptr;
    // NDIS media connect (true) or disconnect (false) with its completion.
    void (*IndicateMedia)(void* device, bool connected) = nullptr;
    // Completes the set request NDIS holds for the connection.
    void (*CompleteHeldSet)(void* device) = nullptr;
    // A user event to the control device's client.
    void (*PostEvent)(void* device, uint32_t code) = nullptr;
    // The link's rates to the device: 0x0110 with the rate set and MCS set,
    // 0x0126 (automatic rate), the starting rate index and the starting rate
    // of the rate statistics (100 bit/s units).
    void (*ApplyRates)(void* device, const uint8_t rates[14], const uint8_t mcs[16], uint32_t startIndex,
                       uint32_t statsBase) = nullptr;
    // Whether a user-mode client holds the control device.
    bool (*UtilityAttached)(void* device) = nullptr;

    // --- keys in the device (used while "EncryptionType" is 0); each may be
    // left empty ---
    void (*SetWepKey)(void* device, uint32_t index, bool defaultTxKey, const WepKeyEntry* entry,
                      const uint8_t peer[6]) = nullptr;
    // cipher kind 4 TKIP, 6 CCMP
    void (*SetCipherKey)(void* device, uint32_t cipherKind, bool longKey, const KeyEntry* entry,
                         const uint8_t peer[6]) = nullptr;
    // cipher kind 0 WEP, 4 TKIP, 6 CCMP
    void (*RemoveKey)(void* device, uint32_t cipherKind, uint32_t index, const uint8_t peer[6]) = nullptr;
    void (*KeyControl)(void* device, uint8_t value) = nullptr;
    // A media-specific status indication to NDIS, and a user event with data.
    void (*IndicateStatus)(void* device, const void* buffer, uint32_t length) = nullptr;
    void (*PostEventData)(void* device, uint32_t code, const void* data, uint32_t length) = nullptr;
    // A protected frame received before two keys were set goes through the
    // receive path again once they are.
    void (*ReleaseHeldRx)(void* device) = nullptr;
    // The data path's WPA state of the keys being dropped (WpaClearState).
    void (*ClearWpaState)(void* device) = nullptr;
    // Completes the query NDIS holds (NDIS status); asks the device for its
    // statistics counters.
    void (*CompleteHeldQuery)(void* device, uint32_t status) = nullptr;
    void (*GetStatistics)(void* device) = nullptr;

    // --- the radio switch ---
    // The radio command with the on/off value it carries; `done` runs at its
    // completion (also when the channel gave up on it).
    void (*SendRadioCommand)(void* device, StaContext* ctx, bool on, StaCompletion done) = nullptr;
    bool (*DeviceIdle)(void* device) = nullptr;
    // Stops the transmit kick; false once it has stopped.
    bool (*StopKick)(void* device) = nullptr;
    void (*KickIfAwake)(void* device) = nullptr;
    // A bounded busy wait (dispatch level), and the adapter's state word
    // (0 while a measurement holds the device away from the network's
    // channel, 4 again when it is back).
    void (*Stall)(void* device, uint32_t microseconds) = nullptr;
    void (*SetAdapterState)(void* device, uint32_t state) = nullptr;
    // The current network's beacon for the device's power save: traffic
    // buffered for this station, beacon interval, DTIM count and period.
    void (*PowerSaveParams)(void* device, uint8_t timBit, uint32_t intervalTu, uint8_t dtimCount,
                            uint8_t dtimPeriod) = nullptr;

    // --- ad hoc networks; each may be left empty ---
    // Host command 0x0100 with the whole 408-byte beacon request; `done`
    // runs when the device confirmed it.
    void (*SetBeacon)(void* device, StaContext* ctx, StaCompletion done, const uint8_t* request) = nullptr;
    // Host command 0x0111: the received beacon from its timestamp on (the
    // device adopts the network's timing when `action` is 0).
    void (*AdoptTiming)(void* device, const uint8_t* block, size_t length, uint32_t action) = nullptr;
    // A new locally administered BSSID (system time and own address).
    void (*MakeRandomBssid)(void* device, uint8_t out[6]) = nullptr;
    // The device's hardware capability field (0 when unknown).
    uint32_t (*HwCapability)(void* device, uint32_t field) = nullptr;

    // The data path the action handlers work on; may be left empty (then
    // no handler runs).
    bool (*DataEnv)(void* device, ::StaDataEnv* env) = nullptr;

    // --- the radio measurement; each may be left empty ---
    // Host commands 0x0118 (the TSF at measurement start), 0x0119 (noise
    // histogram) and 0x011A (channel load) with their argument.
    void (*Measure)(void* device, uint16_t code, uint8_t argument) = nullptr;
    // What the device's replies to those brought.
    void (*MeasureResults)(void* device, uint32_t* tsf, uint32_t histogram[8], uint32_t* load) = nullptr;

    // --- the transmit power setting; each may be left empty ---
    uint32_t (*GetTxPowerLevel)(void* device) = nullptr;
    // Stores the setting and sends it to the device.
    void (*SetTxPowerLevel)(void* device, uint32_t level) = nullptr;
    // --- QoS; each may be left empty ---
    // One access category's EDCA parameters (host command 0x0115).
    void (*SetQueueParams)(void* device, uint8_t aci, uint8_t ecwMin, uint8_t ecwMax, uint8_t aifsn,
                           uint16_t txop) = nullptr;
    // The medium time admitted for a TSID (host command 0x0034).
    void (*SetMediumTime)(void* device, uint16_t tsid, uint16_t mediumTime) = nullptr;
    // Admission starts again for a newly applied network (its records hold
    // timers that only the binding can let go).
    void (*ResetAdmission)(void* device, StaContext* ctx, const BssEntry* bss) = nullptr;

    // --- the adapter around the station; each may be left empty ---
    // The adapter was removed or halted: nothing is sent to it any more.
    bool (*AdapterRemoved)(void* device) = nullptr;
    // The device dozes in its power save (beacons are not heard meanwhile).
    bool (*DeviceAsleep)(void* device) = nullptr;
    // The first beacon after link-up: the network's DTIM period (at most 9)
    // and its frame from the timestamp on (host command 0x0111).
    void (*SetDtimPeriod)(void* device, uint8_t period, const uint8_t* fromTimestamp, size_t length) = nullptr;
    // Completes the reset NDIS asked for while a scan ran.
    void (*CompleteDeferredReset)(void* device) = nullptr;
    // The head peer takes that network's address and what its entry says
    // (the device learns it).
    void (*RefreshPeer)(void* device, const uint8_t address[6], const BssEntry* entry) = nullptr;
    // The aggregation switches of an HT association: with the chip maker's
    // element the configured A-MSDU and Block Ack modes stand; without it
    // WEP and TKIP (cipher kinds 0 and 4) switch both off.
    void (*SetAggregation)(void* device, bool chipElement, uint32_t cipher) = nullptr;
};

// Admission of one traffic stream (per user priority, or a downlink TSID).
enum : uint32_t {
    kTspecBegun = 0x1, kTspecRequestOut = 0x2, kTspecGivenUp = 0x4, kTspecRetryPending = 0x8, kTspecRefused = 0x10,
    kTspecUsable = 0x20, kTspecNoAdmission = 0x40,
};
constexpr uint32_t kTspecBody = 55;
// Its timer is the data path's (StaDataPath::tspecTimers, same index).
struct TspecRecord {
    uint32_t flags;
    uint8_t dialogToken;
    uint8_t retries;
    uint8_t wmmHeader[6];
    // TS Info (3 bytes), nominal and maximum MSDU size, service intervals,
    // rates, burst size, delay bound, minimum PHY rate, surplus bandwidth
    // allowance, medium time (last 2 bytes).
    uint8_t tspec[kTspecBody];
};
constexpr uint32_t kTspecRecords = 16;

// Connection states that this part of the layer looks at.
enum : uint16_t {
    kStateIdle = 0, kStateAuthSent = 1, kStateChallengeAnswered = 2, kStateAuthenticated = 3, kStateDisassocRequested = 4,
    kStateAssocSent = 5, kStateAssociated = 6, kStateReassocSent = 7, kStateAdhocIdle = 8, kStateAdhocJoining = 9,
    kStateAdhocJoined = 10, kStateAdhocStarting = 11, kStateAdhocStarted = 12, kStateAdhocRejoining = 13,
    kStateBeaconsLost = 14,
};
// What started the connect attempt or scan that runs.
enum : uint32_t { kReqNone = 0, kReqReconnect = 1, kReqPeriodic = 2, kReqMlmeReconnect = 3, kReqAssocStands = 4 };
constexpr uint32_t kOidSsid = 0x0D010102; // OID_802_11_SSID
enum : uint32_t { kFlagConnect = 1, kFlagScan = 2 };
// The user event that carries the PMKID candidate list.
constexpr uint32_t kEventPmkidCandidates = 135;

// The beacon request of an ad hoc network: host command 0x0100 taken whole
// by the device (code, size 408, the beacon's fields and the frame itself).
struct AdhocBeaconRequest {
    uint8_t bytes[408];
};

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
    uint8_t fortyUsed; // the association request offered 40 MHz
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

    // --- connection control (all per adapter) ---
    NdisSsid requestedSsid;
    uint8_t desiredBssid[6]; // all zero: any
    uint8_t targetBssid[6];
    uint8_t lastTarget[6];
    uint32_t authMode;
    uint8_t authAutoSwitch;
    uint32_t encryptionStatus; // the pairwise status (NDIS_802_11_WEP_STATUS)
    uint32_t groupStatus;
    uint8_t softwareCrypto; // "EncryptionType" not 0: the driver protects frames itself
    uint32_t requestKind;
    uint32_t wirelessMode;      // setting; 255 automatic
    uint32_t wirelessModeInUse; // 255 automatic
    uint8_t wmmEnabled;
    uint8_t wpsInProgress;
    uint8_t simpleConfig;
    uint32_t ssidScanOnce;
    uint8_t channelPrepared;
    uint8_t rescanDone;
    uint8_t ssidScanRunning;
    uint32_t connectAttempts;
    uint32_t reconnectCount;   // reconnects after a deauthentication
    uint8_t disassocRequested; // OID_802_11_DISASSOCIATE was set
    uint8_t scanFresh;
    // Clear while international roaming waits for a full regulatory scan:
    // scans are passive until one completes.
    uint8_t regScanDone;
    uint8_t regScanRunning;
    uint8_t resetPending; // NDIS's reset waits for the scan's end
    uint8_t heldSet; // a set request waits for the connection's end

    // link
    uint16_t missedBeacons;
    uint32_t linkTicks;
    uint32_t beaconsReceived;
    uint16_t probeCounter;
    uint8_t linkBusy;
    uint8_t lostNetwork;
    uint8_t linkUpPending;
    uint32_t keepAlive;  // per adapter: two adapters never count each other's beacons
    uint32_t linkTickMs; // period of the running link tick, 0 when stopped
    uint32_t txActivity, rxActivity; // the device's traffic counters since the last look

    // runtime copies of the current network
    uint8_t linkRates[14];
    uint8_t usableRates[14];
    uint8_t topRateIndex;
    uint8_t initialRate;
    uint32_t qosInUse; // QoS kind: 0 none, 1 802.11e EDCA, 2 WMM, 4 WMM subtype 5
    // admission control: per user priority, then downlink streams by TSID - 8
    TspecRecord tspecs[kTspecRecords];
    uint32_t admittedTime[8]; // per TSID
    // QoS Info, reserved, four {ACI/AIFSN, ECW, TXOP limit} records
    uint8_t edcaSet[18];
    uint8_t defaultEdca[16];
    uint8_t turboMode; // "EWCTurboMode": EDCA parameters go to the device unchanged
    uint8_t coexReportDue;
    uint8_t shortSlot;
    uint8_t erpStored;
    uint8_t htInUse;
    uint32_t networkTypeInUse;
    uint16_t capabilityInUse;
    uint32_t privacyInUse;
    uint8_t contention[5];
    BssSlot* assocSlot;

    // --- keys ---
    WepKeyEntry wepKeys[5]; // indexes 0 to 3 in use
    int32_t txWepKeyIndex;  // -1: none
    uint32_t wepIv;
    KeyEntry keys[kKeyEntries]; // the station's own table (TKIP, the Michael trailer)
    PmkidEntry pmkids[kPmkidEntries];
    uint32_t pmkidCount;
    uint32_t pmkidLength;
    PmkidEntry droppedPmkids[kPmkidEntries]; // entries a later set removed
    uint32_t droppedPmkidIndex;
    // The PMKID candidate list: status type, version, count, then up to 16
    // candidates of 12 bytes (BSSID, two bytes padding, u32 flags).
    uint8_t pmkidCandidates[12 + 12 * kPmkidEntries];
    // The key-permutation mode's key slots and index bookkeeping.
    struct {
        uint8_t mode;
        uint8_t txIndex, prevTxIndex, groupIndex, prevGroupIndex;
        struct {
            uint32_t sequence;
            uint32_t valid;
            uint8_t key[16];
        } slots[4];
        uint32_t keySetCount;
    } ckip;
    uint8_t micFailureReported; // until the next EAPOL frame leaves under the pairwise key
    uint8_t micFailureSeen;     // a first MIC failure within its window
    uint32_t countermeasureState;
    uint8_t countermeasureHold; // the countermeasure timer runs (the report's 50 ms, then 60 s): no authentication starts

    // --- the radio switch: the outer machine decides, the inner one
    // carries out one switch ---
    struct {
        uint8_t configuredOff; // "RadioOn" 0
        uint8_t userOff;
        uint8_t wakeRequest;
        uint8_t forcedOff;
        uint32_t offDisconnectedSec; // 86400 or more: never
        uint32_t idleTicks;
        uint32_t outer, prevOuter;
        uint8_t powerDone;
        uint8_t commandOn;
        uint32_t inner, prevInner;
        uint32_t gate; // 0 open, 1 the radio command only, 10 closed
        uint8_t timerStarted;
        uint32_t waitTicks; // ticks the inner machine has waited in one state
        uint32_t ledOffAfterRadioOff;
    } radio;

    // --- what the OIDs set and read ---
    uint8_t hideBssidList;  // after OID_802_11_DISASSOCIATE the list reads empty
    uint8_t utilityRequest; // the SSID request came from the utility (OID_PRIV_SSID)
    uint32_t lookahead;
    uint32_t protocolOptions;
    uint32_t vlanId;
    uint32_t mediaStreamMode;
    uint32_t fragmentationThreshold;
    NdisConfiguration configuration;
    uint32_t actionFramesDropped; // received action frames no handler took
    // category x 5 + action; empty entries drop the frame
    StaActionHandler actionTable[kActionCategories * kActionsPerCategory];
    uint8_t channelFixed;
    uint8_t adhocChannelPending, adhocChannel;
    uint32_t channelRange;
    uint8_t fixedRate, fixedRateLong, fixedRateHt, fixedRateByte, fixedRateIndex, fixedMcs;
    uint8_t wpsElement[128];
    uint32_t wpsElementLength;
    uint8_t regionControl[176];
    uint8_t vendorHskParams[168];
    uint8_t vendorPairBase[16]; // from the configuration, else the built-in default
    uint32_t wmiWord[2];
    uint32_t requestedTxPower;
    // The transmit power level in use: the layer's head once bound.
    uint32_t* txPowerLevel;
    uint32_t txPowerLevelOwn;
    int32_t signalThreshold;   // dBm; -200 off
    uint32_t txFailThreshold;  // percent; 0 off
    // the signal monitor and the transmit-failure window
    uint8_t weakCount, weakFlag;
    uint8_t windowOpen;
    uint64_t baselineTransmitted, baselineFailed;
    uint32_t deltaTransmitted, deltaFailed;
    uint8_t lostApFlag;
    uint16_t lostApSeconds;
    // the connect request that SSIDScanOnce defers
    NdisSsid deferredSsid;
    uint32_t deferredOid;
    // NDIS_802_11_STATISTICS: u32 Length, padding, twelve u64 counters
    uint8_t statistics[104];
    uint16_t statisticsState; // 0 idle, 1 counters requested, 2 fresh
    // The one request held for a later answer (a statistics or list query).
    struct {
        uint8_t pending;
        uint32_t oid;
        uint32_t kind; // 1 set, else query
        void* buffer;
        uint32_t length;
        uint32_t* written;
        uint32_t* needed;
    } held;
    // what the device offers for HT (from its hardware specification)
    // The hardware specification's capability fields 0..15 (field 0 LDPC, 1
    // widths, 3 greenfield, 4 and 5 short guard interval at 20 and 40 MHz, 6
    // transmit STBC, 7 receive STBC, 11 the longer A-MSDU).
    uint8_t hwCap[16];
    // The link-mode request byte (1 static, 2 dynamic SM power save in the HT
    // capabilities, anything else disabled): the layer's head once bound.
    uint8_t* linkModeRequest;
    uint8_t linkModeOwn;
    uint8_t hwMcs[16];
    // The HT choices in use: the layer's common head once bound (the channel
    // command reads the width there), else the context's own record.
    Dot11HtChoice* ht;
    Dot11HtChoice htOwn;
    // Spatial-multiplexing power save: the request (1 static, 2 dynamic), the
    // state of its steps and the beacon ticks counted in state 4.
    struct {
        uint8_t request, state, ticks;
    } smPs;
    uint8_t ampduFactor, ampduDensity;

    // the last request and response, for the association-information query
    uint8_t savedRequest[256];
    uint32_t savedRequestLength;
    uint8_t reassocMarker;
    uint8_t savedResponse[256];
    uint32_t savedResponseLength;
    uint8_t securityElement[256]; // built per adapter, copied by the caller

    // roaming
    uint32_t roamRetries;
    struct {
        uint8_t bssid[6];
        NdisSsid ssid;
        // The current-network copy whole (its configuration among it), for
        // the roam's authentication start replaces it with the candidate's;
        // the slot's references point at the two copies beside it, or are
        // null when there was no current network.
        BssSlot slot;
        NdisWlanBssid record;
        BssEntry entry;
        uint16_t state;
        uint8_t target[6];
        uint16_t aid;
        uint8_t channel;
        uint8_t rates[14];
        uint8_t topRate;
    } savedConnection;

    // --- ad hoc networks ---
    struct {
        uint32_t wirelessMode;    // the ad hoc wireless mode (1 b only, 2 5 GHz, 4/5 HT and WMM)
        uint8_t default5Channel;  // the 5 GHz channel a started network defaults to
        uint8_t channelSetting;   // "AdhocChannel"
        uint8_t startChannel;
        AdhocBeaconRequest lastRequest; // the last beacon request sent
        AdhocBeaconRequest request;     // the request being built
        // the last network started or joined
        NdisSsid rememberedSsid;
        uint8_t rememberedBssid[6];
        uint8_t rememberedChannel;
        // the network joined
        NdisSsid joinedSsid;
        uint8_t joinedBssid[6];
        uint8_t joinedChannel;
        // what the started network announces
        uint8_t basicRates[12];
        uint16_t capability;
        uint16_t beaconInterval;
        uint16_t atimWindow;
        uint32_t dsConfig;
        uint32_t beaconsSet; // beacon requests handed to the device
    } adhoc;

    // --- the CCX extensions ---
    struct {
        uint8_t on;          // the CCX switch
        uint8_t allowed;     // "CcxEnabled": the OIDs may turn the switch on
        uint32_t keyMgmt;    // OID_PRIV_WMI_A000; bit 2 asks for CCKM
        uint32_t option;     // OID_PRIV_WMI_A001; 1 or 3: network EAP and the failed-AP list
        uint8_t radioMgmt, version;
        uint32_t cckmState;  // 0 idle, 1 waiting for the supplicant's element, 2 reassociation sent
        uint8_t cckmElement[128];
        uint32_t cckmLength;
        uint8_t cckmTarget[6];
        struct {
            uint8_t address[6];
            uint16_t ssidLength;
            uint8_t ssid[32];
            uint16_t channel; // 0: none remembered
        } previousAp;
        struct FailedApRecord {
            uint8_t reason; // 0: free
            uint8_t zero;
            uint8_t bssid[6];
            uint8_t ssid[32];
        } failed[16];
        uint8_t ecwMin, ecwMax, appliedEcwMin, appliedEcwMax;
        uint32_t requestTimeLimit; // "CcxReqTime", TU
        uint32_t reportsSent, apReportsSent, failedReportsSent;
    } ccx;
    // The radio-measurement service: the queue of requests, the one being
    // measured, and the report under construction.
    struct RmRequest {
        uint16_t token;
        uint8_t parallel, type, channel, scanMode;
        uint16_t duration;  // measured (a parallel pair shares half the longer)
        uint16_t requested; // reported
    };
    static constexpr uint32_t kLongestRequestFrame = 2400;
    struct {
        // Room for every request element one request frame can carry
        // (12 bytes each behind the 60-byte header of a frame of at most
        // 2,400 bytes), so that none is lost.
        RmRequest queue[(kLongestRequestFrame - 60) / 12];
        uint32_t head, count;
        int32_t pending;
        RmRequest current;
        uint16_t dialogToken;
        uint8_t activationDelay, offset;
        uint8_t pairCount, pairFlag;
        uint16_t pairDurations[2];
        uint8_t homeChannel, offChannel, returning;
        uint8_t report[1500];
        uint16_t reportLength; // 0: no report started
        uint8_t running, scanFlag;
        uint32_t savedKind, savedRange;
        // A request that arrived while a scan held the device elsewhere:
        // kept until the device is back on the network's channel (whole,
        // as the queue takes every request it carries).
        uint8_t undoing, undone;
        uint8_t held[kLongestRequestFrame];
        uint16_t heldLength;
    } rm;

    // --- the chip maker's link-level handshake with its access point ---
    struct {
        uint32_t savedTxPower;
        uint8_t powerSaved; // the association lowered the power: the exchange's end restores it
        uint32_t state;     // 0 idle, 1..8 the exchange's steps, 0xFFFF failed
        uint16_t keyKind, keyIndex;
        struct {
            uint32_t textLength;
            uint8_t text[32];
            uint16_t paramWord;
            uint32_t paramValue;
            uint8_t valueA[8];
            uint8_t valueB[8];
        } result;
        uint32_t framesSent; // messages handed to the transmit list
    } vendorHsk;
};

// Allocates a zeroed context with the initial values of the scan, plan and
// table fields; the port is copied in.
std::unique_ptr<StaContext> StaContextCreate(const StaPort& port);
// The same initial values on a context that is already zeroed in place.
void StaContextInit(StaContext* ctx, const StaPort& port);

// Timer expiry, called by the port's timer service.
void StaOnTimer(StaContext* ctx, StaTimerId id);

} // namespace sta
