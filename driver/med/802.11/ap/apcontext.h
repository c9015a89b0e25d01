// The access point's context: one per adapter running with OpMode 1.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "apfwd.h"
#include "aplist.h"
#include "apmachines.h"
#include "apos.h"
#include "apstation.h"
#include "aptimer.h"
#include "crypto.h"
#include "kndis.h"

struct MpLinks;
struct OsObject;
struct DevObject;

struct ApWepKey {
    uint32_t length;          // 5 or 13; 0 none
    uint8_t key[24];
};

// Group keys and the countermeasure state of one BSS configuration.
struct ApGroupKeys {
    uint8_t wpaIe[24];
    uint8_t rsnIe[22];
    uint8_t pmk[32];          // from the passphrase and the SSID, or given raw
    uint8_t pmkValid;
    uint8_t gmk[32];
    uint8_t gnonce[32];
    uint8_t gtk[32];          // CCMP: bytes 0-15; TKIP: key, tx MIC, rx MIC
    AesSchedule gtkSchedule;
    uint8_t keyIndex;         // 1 or 3
    ApPnRecord txPn;          // next group packet number
    uint8_t ready;            // group-keys-ready flag
    uint8_t blocking;         // countermeasures: associations refused
    uint8_t cmState;          // 0 none, 1 one failure seen, 2 blocking
    ApTimer rekeyTimer;
    ApTimer cmTimer;
    // After a rekey, group frames keep leaving under the key the stations
    // hold until none of them is still in its group key handshake.
    uint8_t previousInForce;
    uint8_t previousGtk[32];
    AesSchedule previousSchedule;
    uint8_t previousKeyIndex;
    ApPnRecord previousTxPn;
};

struct ApBssConfig {
    uint32_t active;
    uint32_t ssidLength;
    uint8_t ssid[32];
    uint32_t wepIv;
    uint32_t txKeyIndex;      // 0..3
    ApWepKey wep[4];
    uint32_t groupKeyInterval;
    uint32_t rsn;             // bits 0-3 group, 16-19 WPA pairwise, 24-27 RSN pairwise
    uint8_t auth;             // 0x01 open, 0x81 shared only, 0xC1 either, 0 none
    // The stored pre-shared key as unscrambled (pskLength bytes, the rest
    // zero); its first 32 bytes are the configuration's 32-byte key.
    uint8_t psk[64];
    uint32_t pskLength;
    uint8_t pskRaw;           // the key is the PMK itself (set by OID)
    ApGroupKeys group;
};

constexpr uint8_t ApAuthOpen = 0x01;
constexpr uint8_t ApAuthSharedOnly = 0x81;
constexpr uint8_t ApAuthOpenOrShared = 0xC1;

// What the layer asks of the device object's transmit kick.
enum class ApKick { Stop, IfAwake, DrainAndKick, Request };

// Services of the layer's other modules and of the foundation that the layer
// reaches through the context. An empty slot does nothing (and an action that
// needs an answer takes the failure path).
struct ApMgmtOps {
    // Authentication responder. authOpenSystem answers 0; the shared-key
    // challenge answers 1 when the challenge went out, -1 when it did not;
    // the challenge response answers its status.
    int (*authOpenSystem)(ApContext* ctx, ApStation* sta, const ApAuthRequest* req);
    int (*authSharedKeyChallenge)(ApContext* ctx, ApStation* sta, const ApAuthRequest* req);
    int (*authSharedKeyResponse)(ApContext* ctx, ApStation* sta, const ApAuthRequest* req);
    // Answers an authentication request with a refusal status.
    void (*refuseAuth)(ApContext* ctx, ApStation* sta, const ApAuthRequest* req, uint16_t status);
    // (Re)association handling; the station may be dropped inside.
    void (*handleAssocReq)(ApContext* ctx, ApStation* sta, const void* frame);
    void (*handleReassocReq)(ApContext* ctx, ApStation* sta, const void* frame);
    // Power-management bit of a station changed.
    void (*powerSave)(ApContext* ctx, ApStation* sta);
    // A built frame in the device layout for the management queue.
    void (*queueMgmt)(ApContext* ctx, const uint8_t* frame, size_t length);
    // User event to the control device.
    void (*postUserEvent)(ApContext* ctx, uint32_t code, const void* data, size_t length);
    // Host command with its payload (the bytes after the command header);
    // answers 0 when queued. The BSS commands 0x1100, 0x1101 and 0x0050 are
    // sent at passive level and wait 10 ms after the command.
    int (*sendCommand)(ApContext* ctx, uint16_t code, const void* payload, size_t length);
    // Host command whose reply runs a completion (null: none).
    int (*sendCommandThen)(ApContext* ctx, uint16_t code, const void* payload, size_t length,
                           void (*completion)(ApContext* ctx, void* unused));
    // Passive-level sleep (lets the rest of the system run).
    void (*sleepMs)(ApContext* ctx, uint32_t ms);
    // Status indication to NDIS (media connect / disconnect).
    void (*indicateStatus)(ApContext* ctx, uint32_t status);
    // The device object's transmit kick.
    void (*kick)(ApContext* ctx, ApKick what);
    // Bytes moved since the last call (the device object's counters).
    uint64_t (*takeTrafficBytes)(ApContext* ctx);

    // The data path's way to the device object and the OS object.
    OsTxDesc* (*takeDesc)(ApContext* ctx);                 // a free descriptor, or null
    void (*giveDesc)(ApContext* ctx, OsTxDesc* desc);      // back, with its OS nodes
    DrvStatus (*sendData)(ApContext* ctx, OsTxDesc* desc);  // one transfer of its own
    uint32_t (*freeTxBuffers)(ApContext* ctx);
    void (*returnRx)(ApContext* ctx, OsTxDesc* desc);      // a receive descriptor back
    DrvStatus (*indicate)(ApContext* ctx, OsTxDesc* desc); // 802.3 frames to the host
    void (*sendComplete)(ApContext* ctx, OsTxDesc* desc, uint32_t status); // host packets
    // Release routine of the layer's own receive descriptors (reassembled
    // frames): the pool buffer and the descriptor go back.
    OsDescRelease ownedRelease;
};

constexpr uint32_t ApUserEventStationCount = 12;

// Fields of the BSS and its rates.
struct ApBssState {
    uint8_t ownMac[6];
    uint8_t bssid[6];
    uint8_t configuredMac[6];
    uint8_t currentChannel;
    uint8_t startChannel;     // handed to the BSS start
    uint8_t bssChannel;
    uint8_t band;             // non-zero: 5 GHz
    uint8_t wirelessMode;     // low byte of AP_Mode
    uint8_t modeFlag;         // bit 15 of AP_Mode
    uint8_t broadcastSsid;
    uint8_t gProtection;
    uint8_t preamble;         // working preamble setting (1..3)
    uint16_t bssPreamble;
    uint16_t beaconPeriod;
    uint8_t dtimPeriod;
    uint8_t dataRate;         // 500 kbit/s, 255 automatic
    uint8_t rateIndex;
    uint8_t fixedRate;
    uint8_t supportedFlags[14];   // bit 0 supported, bit 7 basic
    uint8_t frameRates[126];      // supported rates for frames
    uint8_t basicRates[14];
    uint32_t bssFlags;            // bit 1: channel scan running
    uint8_t startupScan;          // 2 while the scan of the start runs untaken
    uint8_t scanTakenOver;        // a scan request waits for the start's scan
    uint8_t mgmtSuspended;
    uint32_t mediaDisconnected;
    // Taken by the BSS start (kind 8) for association responses.
    uint16_t capability;
    uint8_t listA[14];            // basic rates (OFDM stations)
    uint8_t listB[14];            // basic rates of index 0..4 (other stations)
    uint8_t supportedSet[8];      // Supported Rates element, bit 7 marks basic
    uint8_t extendedSet[14];      // Extended Supported Rates element
};

// A list of pool buffers (OsNode) or descriptors (OsTxDesc) guarded by the
// context's list lock.
struct ApNodeQueue {
    OsNode* head;
    OsNode* tail;
    uint32_t count;
};
struct ApDescQueue {
    OsTxDesc* head;
    OsTxDesc* tail;
    uint32_t count;
};

// One challenge of a shared-key exchange.
struct ApChallengeSlot {
    uint8_t free;
    uint8_t address[6];
    uint8_t text[128];
};
constexpr size_t ApChallengeSlots = 5;

// The 802.11 statistics record (OID_802_11_STATISTICS), first word its length.
struct ApDot11Stats {
    uint32_t length;
    uint32_t reserved;
    uint64_t transmittedFragments;
    uint64_t multicastTransmitted;
    uint64_t failed;
    uint64_t retry;
    uint64_t multipleRetry;
    uint64_t rtsSuccess;
    uint64_t rtsFailure;
    uint64_t ackFailure;
    uint64_t frameDuplicate;
    uint64_t receivedFragments;
    uint64_t multicastReceived;
    uint64_t fcsError;
};
static_assert(sizeof(ApDot11Stats) == 104, "OID layout");

struct ApContext {
    void* layer;                  // the record the foundation holds (its Dot11Common first)
    MpLinks* links;
    OsObject* os;
    DevObject* dev;

    ApMgmtOps mgmt;
    ApBssState bss;
    ApBssConfig configs[3];

    ApTimerList timers;
    ApEventHistory history;

    ApSpinLock listLock;          // every ApList of this context
    ApIdAllocator aids;
    ApIdRecord aidRecordsStore[ApMaxAid + 1];
    ApAidRecord aidRecords[ApMaxAid + 1];
    ApIdAllocator slots;
    uint32_t associatedCount;

    ApStationTable stations;
    SyncSrvAp sync;
    // Once-only flag of the first BSS reset: one per access point, so that
    // several adapters in one process each reset their own BSS.
    uint8_t syncResetDone;

    // Working settings from the configuration.
    uint32_t configApplied;
    uint32_t fragThreshold;
    uint32_t rtsThreshold;
    uint8_t txAntenna, rxAntenna;
    uint8_t burstMode;
    uint8_t boostMode;
    uint32_t wmm;
    uint32_t reserved;
    uint32_t groupKeyInterval;
    uint8_t filterMode;
    uint8_t filterCount;
    uint8_t filterList[64][6];
    uint8_t regionBlock[176];
    uint16_t regionCode;          // the device's, unless the region block is configured
    uint8_t configuredChannel;    // AP_Channel (0 automatic)
    uint8_t ledOffAfterRadioOff;
    uint32_t leds[10];
    uint32_t ledState;
    uint32_t ledCalls[2];         // last values sent to LED 0 and LED 1
    void (*setLed)(ApContext* ctx, uint32_t led, uint32_t value);
    uint16_t protectionCountdown[2];  // non-ERP, long preamble
    uint8_t storedKeySecret[5];

    // Channel scan and neighbour list.
    uint8_t channelTable[42];
    uint8_t bandTable[42];        // 0 2.4 GHz, 1 5 GHz, 3 the band of wireless mode 4
    uint16_t scanPosition;
    uint8_t scanStep;
    uint32_t scanKind;
    uint8_t* neighbourCollect;
    uint8_t* neighbourPublished;
    uint64_t neighbourStamps[255];
    ApSpinLock neighbourLock;
    uint32_t protectionByte;

    // WDS block.
    uint8_t wdsMode;              // 0 no WDS links
    uint8_t wdsAttrMode;
    uint8_t wdsTrafficMap;
    uint8_t wdsLinkCount;
    uint8_t wdsLinks[32][8];      // address, valid byte, 0

    ApFwdTable* fwd;
    ApDupFilter* dup;
    std::atomic<uint32_t> fwdTime; // 100 ms counter of the periodic work, read by the send path

    // Frame pool and transmit queues (the pump empties them).
    ApNodeQueue framePool;
    uint32_t framePoolSize;       // buffers created
    ApNodeQueue mgmtQueue;
    ApNodeQueue eapolQueue;
    ApDescQueue relayQueue;
    ApDescQueue hostQueue;        // host packets handed down by the miniport
    ApChallengeSlot challenges[ApChallengeSlots];
    uint8_t layer2Update;         // set by an accepted (re)association
    uint8_t layer2Station[6];
    uint8_t vendorLinkMode;       // default 1
    uint8_t wdsStatic, wdsLearning;
    uint8_t trafficMap;
    struct ApWdsPartner {
        uint8_t address[6];
        uint8_t inUse, configured, active, alwaysSend;
    } wdsPartners[32];
    uint8_t preambleSetting;      // current (1..3)
    uint32_t challengeCounter;
    uint8_t drawState[32];        // the authenticator's random draws
    uint8_t configRecord[32];     // OID_802_11_CONFIGURATION
    uint32_t lookahead;
    uint32_t protocolOptions;

    // Statistics.
    ApDot11Stats dot11Stats;
    uint32_t framesSent, framesReceived, receiveErrors, sendErrors;

    NDIS_HANDLE miniportHandle;
    NDIS_MINIPORT_TIMER tickTimer;    // the one 100 ms OS timer
    uint8_t tickTimerSet;
    ApTimer periodicTimer;
    ApTimer ledTimer;
    ApTimer scanResultTimer;
    ApTimer dwellTimer;
};

struct ApKeywords;


// Lifecycle. ApCreateContext answers a zeroed context with the default
// services (sleeps through the kernel) or null; ApInit builds the tables,
// timers and machines from the keywords; ApStart starts the BSS; ApShutdown
// disconnects every station; ApHalt stops the tick and frees the tables;
// ApDestroy frees the context.
ApContext* ApCreateContext();
int ApInit(ApContext* ctx, const ApKeywords& keywords);
void ApStart(ApContext* ctx);
void ApShutdown(ApContext* ctx);
void ApHalt(ApContext* ctx);
void ApDestroy(ApContext* ctx);
// The OS timer's callback: one soft-timer tick.
void ApOnTickTimer(void* systemSpecific1, void* context, void* systemSpecific2, void* systemSpecific3);

// Associated-station count; user event 12 when it reaches 1 going up or 0
// going down.
void ApCountAssociated(ApContext* ctx, bool up);
// Deauthentication and disassociation frames (reason code body).
// direct: through the management queue without an event.
void ApSendDeauth(ApContext* ctx, const uint8_t* destination, bool direct, uint16_t reason);
void ApSendDisassoc(ApContext* ctx, const uint8_t* destination, bool direct, uint16_t reason);
// Answers an authentication request with a refusal (transaction sequence 2,
// the given status); the station entry stays and ages out unauthenticated.
void ApRefuseAuth(ApContext* ctx, ApStation* sta, const ApAuthRequest* req, uint16_t status);
// Received disassociation of an associated station: back to authenticated.
void ApHandleDisassoc(ApContext* ctx, ApStation* sta);
// Commands {address, reason}: frame sent, station removed.
void ApDeauthenticateStation(ApContext* ctx, const uint8_t* command);
void ApDisassociateStation(ApContext* ctx, const uint8_t* command);
// BSS reset (event 45) and start (event 35) with the command bytes from
// offset 1 of the BSS command block.
void ApResetBss(ApContext* ctx, const uint8_t* command);
void ApStartBss(ApContext* ctx, const uint8_t* block);
