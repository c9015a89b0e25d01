// Station table: every peer the access point knows, in a fixed pool found by
// MAC address through a 32-bucket hash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aplist.h"
#include "apmachines.h"
#include "apos.h"
#include "approtect.h"
#include "aptimer.h"
#include "crypto.h"
#include "oslayer.h"

struct ApBssConfig;

constexpr uint32_t ApStaNone = 0;
constexpr uint32_t ApStaChallengeSent = 2;
constexpr uint32_t ApStaAuthenticated = 3;
constexpr uint32_t ApStaAssociated = 8;

constexpr uint8_t ApPowerAwake = 1;
constexpr uint8_t ApPowerDozing = 2;

// Pairwise key state (the authenticator and the frame protection fill it).
// Cleared whenever the entry is deleted.
struct ApPairwiseKeys {
    uint8_t kck[16];
    uint8_t kek[16];
    uint8_t tk[16];
    uint8_t txMic[8];
    uint8_t rxMic[8];
    uint8_t cipher;          // 4 TKIP, 8 CCMP
    uint8_t portOpen;
    uint64_t rxReplay[16];
    uint8_t rxReplaySeen[16];    // a counter is valid only once a frame was accepted
    uint8_t savedElement[64];
    uint8_t savedElementLength;
    AesSchedule tkSchedule;
    ApPnRecord txPn;
    uint8_t pending[32];         // temporal key material until message 4
    uint8_t anonce[32];
    uint8_t snonce[32];
    uint64_t replayCounter;      // of the last EAPOL-Key sent to the station
    uint64_t requestReplay;      // of the last failure report the station sent
    uint8_t descriptorType;      // 2 RSN, 254 WPA
    uint8_t version;             // 1 HMAC-MD5/RC4, 2 HMAC-SHA1/AES
};

// The 4-way and group key handshake of one station.
struct KeyMgmtHsk {
    SmMachine sm;
    SmState keyMgmtHsk, hskStart, waiting4Msg2, waiting4Msg4, waiting4GrpMsg2, hskEnd;
    ApStation* owner;
    uint32_t retries;
};

struct ApStation {
    uint8_t address[6];
    uint32_t wdsLink;
    uint32_t state;
    uint8_t powerState;
    uint16_t slot;
    uint16_t aid;
    uint32_t inactivity;     // ticks
    uint8_t rateClass;
    AssocSrvAp assoc;
    AuthRspSrvAp auth;
    PowerSaveMonitor psm;
    ApTimer hskTimer;        // the key handshake's timer
    KeyMgmtHsk hsk;
    uint8_t hskBuilt;
    ApPairwiseKeys keys;
    uint8_t longPreamble;
    uint8_t qosCapable;
    uint8_t vendorAnnounced;
    uint8_t associatedOnce;  // has been associated since it authenticated
    // Reassembly of a fragmented MSDU (in a pool buffer).
    OsNode* defragBuffer;
    uint16_t defragSequence;
    uint8_t defragCount;
    uint64_t defragPn;
    uint32_t decryptFailures;
    void* reassembly;        // pending reassembly descriptor
    ApBssConfig* config;

    // Bookkeeping of the entry's life.
    uint32_t inUse;          // in the table (found by address)
    uint32_t dispatchDepth;  // machine dispatches running on it
    uint32_t deletePending;  // deleted during a dispatch; freed when it ends
};

struct ApStationEntry {
    ApListMember link;       // free or used list
    ApStationEntry* hashNext;
    ApStationEntry* hashPrev;
    ApStation sta;
};

constexpr uint16_t ApStationCapacity = 32;
constexpr size_t ApStationBuckets = 32;
constexpr uint32_t ApInactivityReload = 600;   // 60 s
// An entry that has not finished authentication (state 0 or 2) is dropped
// after this many ticks without a frame, so spoofed authentication frames
// cannot hold the table's places for a minute.
constexpr uint32_t ApPendingLifetime = 30;     // 3 s
// An entry that authenticated but never associated: a real station
// associates at once, so a flood of open-system authentications cannot hold
// the places for a minute either.
constexpr uint32_t ApAuthenticatedLifetime = 100;  // 10 s

struct ApStationTable {
    uint16_t capacity;
    uint8_t ready;
    ApList freeList;
    ApList usedList;
    ApStationEntry* entries;
    ApStationEntry* buckets[ApStationBuckets];
    ApSpinLock lock;
    uint32_t reload;
    uint32_t* wdsRate;       // capacity receive-rate slots indexed by slot
};

// ApStationFind modes.
constexpr int ApFindPlain = 0;
constexpr int ApFindReload = 1;
constexpr int ApFindLocked = 3;  // the caller holds the table lock

// ApStationInsert / ApStationDelete answers.
constexpr int ApStaInserted = 1;
constexpr int ApStaDeleted = 2;
constexpr int ApStaNotReady = 5;
constexpr int ApStaNotFound = 6;
constexpr int ApStaPresent = 7;
constexpr int ApStaTableFull = 9;

uint32_t ApStationHash(const uint8_t* address);
int ApStationTableInit(ApContext* ctx, uint16_t capacity);
void ApStationTableFree(ApContext* ctx);
ApStation* ApStationFind(ApContext* ctx, const uint8_t* address, int mode);
int ApStationInsert(ApContext* ctx, const ApStation* tmpl);
int ApStationDelete(ApContext* ctx, const uint8_t* address, int mode);
ApStation* ApAddStation(ApContext* ctx, const uint8_t* address);
ApStation* ApAddWdsStation(ApContext* ctx, const uint8_t* address);
void ApRemoveWdsStation(ApContext* ctx, const uint8_t* address);
int ApDropStation(ApContext* ctx, const uint8_t* address);
void ApDisconnectAll(ApContext* ctx, uint8_t flag);
void ApAgeStations(ApContext* ctx);
int ApIsStationAuthenticated(ApContext* ctx, const uint8_t* address);
void ApMarkStationsActive(ApContext* ctx, void* addressList);
uint16_t ApCountStations(ApContext* ctx);
size_t ApCopyStationList(ApContext* ctx, uint8_t* out, size_t maxCount);
void ApRekeyAllStations(ApContext* ctx);
void ApSendNullData(ApContext* ctx, const uint8_t* address);
void ApCreateSyncMachine(ApContext* ctx);
// Received-rate bookkeeping: frame in the device layout (length word, header
// at offset 2); rate in 500 kbit/s units.
bool ApRxUpdateStationRate(ApContext* ctx, const uint8_t* frame, size_t frameLength, uint8_t rate);

// A received deauthentication (and open-system authentication of an
// associated station): the station is removed.
void ApRemoveStation(ApContext* ctx, const uint8_t* address);

// Starts the response timer of a station's machine; nothing for a station
// that is no longer in the table.
void ApStationStartTimer(ApContext* ctx, ApMachineTimer* t);
// Stops every timer of the station (machines and handshake).
void ApStationStopTimers(ApContext* ctx, ApStation* sta);

// Rate index 0..13 into 2, 4, 11, 22, 44, 12, 18, 24, 36, 48, 72, 96, 108,
// 144; -1 when the rate is not in the list.
int ApRateListIndex(uint8_t rate);
extern const uint8_t ApRateList[14];
