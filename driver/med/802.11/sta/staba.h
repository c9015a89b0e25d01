// Block Ack agreements of the station: one originator and one recipient
// record per peer and TID, each backed by a stream in the device (created,
// moved and destroyed with the stream command, whose reply decides when the
// ADDBA handshake goes on), the ADDBA response timer, the 20 ms reorder
// timer of the recipient's window, received BARs, and the table through
// which received action frames reach their handlers.
#pragma once

#include <cstdint>

#include "oslayer.h"
#include "stamactimer.h"
#include "stareorder.h"

namespace sta {
struct StaContext;
}
struct StaPeer;
struct StaDataEnv;

// flags of a BaRecord
enum : uint32_t {
    kBaAwaitDevice = 0x1, // the device has not answered the stream command
    kBaInUse = 0x2,
    kBaAddbaSent = 0x4,   // ADDBA request out, response awaited
    kBaFailed = 0x8,      // originator: no new attempt until the head peer changes
    kBaEstablished = 0x10,
};

struct BaRecordCounters {
    uint32_t received;         // data frames on the agreement
    uint32_t noAgreement;      // dropped for lack of an established agreement
    uint32_t trailingFragments;
};

struct BaRecord {
    uint32_t flags;
    uint8_t dialogToken;
    uint32_t tid;
    uint32_t direction; // 0 originator, 1 recipient
    uint8_t retries;    // ADDBA requests resent
    uint16_t timeout;   // time units
    uint16_t bufferSize;
    MacTimer addbaTimer;
    MacTimer inactivityTimer; // initialised, never started: agreements do not time out
    OsTimerRecord reorderTimer;
    uint8_t reorderTimerReady;
    uint8_t peerAddress[6];
    // winStart, fragMask, slotState, slotFrame and the reorder timer's armed
    // flag live in the window, with its counters (delivered, behind,
    // duplicates, incomplete, BARs).
    sta::BaWindow window;
    uint16_t firstFragLen;
    uint32_t policy; // 1: immediate Block Ack
    uint32_t streamId;
    uint16_t paramSet;
    uint32_t requestSsn; // originator: the start its ADDBA requests name
    BaRecordCounters counters;
    sta::StaContext* context;
    MpLinks* links;
};

// The 29-byte description the stream command carries and its reply echoes.
constexpr uint32_t kBaStreamParams = 29;
struct BaStreamParams {
    uint32_t kind; // bit 0 policy, bits 1-3 direction: 1 originator, 3 recipient
    uint32_t bufferSize;
    uint8_t peer[6];
    uint8_t dialogToken;
    uint8_t tid;
    uint32_t streamId; // the reply's
};
void BaStreamParamsWrite(const BaStreamParams& p, uint8_t out[kBaStreamParams]);
BaStreamParams BaStreamParamsRead(const uint8_t in[kBaStreamParams]);

constexpr uint32_t kBaAddbaResponseMs = 51200;
constexpr uint32_t kBaReorderMs = 20;
constexpr uint16_t kBaStatusDeclined = 37;

bool BaMayUseForPeer(const StaDataEnv& env, const StaPeer* peer);
bool BaShouldStart(const StaDataEnv& env, const StaPeer* peer, uint32_t tid);
void BaStartTx(const StaDataEnv& env, StaPeer* peer, uint32_t tid);
BaRecord* BaActiveTxRecord(const StaDataEnv& env, StaPeer* peer, uint32_t tid);
// A frame sent under the agreement: its ADDBA timer starts over when armed.
void BaNoteTxDone(const StaDataEnv& env, BaRecord* record);
BaRecord* BaFindRecord(const StaDataEnv& env, const uint8_t address[6], uint32_t tid, bool recipient, StaPeer** peer);
void BaRecordInit(const StaDataEnv& env, BaRecord* r, uint32_t kind, uint32_t tid, uint16_t timeout,
                  uint16_t bufferSize, const uint8_t peer[6], uint32_t startSeq);
void BaOnCommandResponse(const StaDataEnv& env, const uint8_t* payload, uint16_t result);
uint32_t BaSendAddbaReq(const StaDataEnv& env, BaRecord* r, uint16_t startSeq);
uint32_t BaSendAddbaRsp(const StaDataEnv& env, const uint8_t peer[6], uint8_t token, uint16_t paramSet,
                        uint16_t timeout, uint16_t status);
uint32_t BaSendDelba(const StaDataEnv& env, BaRecord* r);
void BaArmAddbaTimer(const StaDataEnv& env, BaRecord* r, uint32_t ms);
void BaAddbaTimeout(const StaDataEnv& env, BaRecord* r);
// Received action frames in the device frame layout.
void BaHandleAddbaReq(const StaDataEnv& env, const uint8_t* frame, uint32_t length);
void BaHandleAddbaRsp(const StaDataEnv& env, const uint8_t* frame, uint32_t length);
void BaHandleDelba(const StaDataEnv& env, const uint8_t* frame, uint32_t length);
void BaAcceptRx(const StaDataEnv& env, StaPeer* peer, const uint8_t* frame, uint32_t length);
void BaTeardown(const StaDataEnv& env, BaRecord* r, bool immediate);
// Every agreement with the peer ends (the peer goes or changes).
void BaTeardownPeer(const StaDataEnv& env, StaPeer* peer, bool immediate);

// Receive side. RxClassifyQos answers the recipient record that takes the
// frame, or null when it goes on unordered.
BaRecord* RxClassifyQos(const StaDataEnv& env, const uint8_t* frame, uint32_t length, StaPeer* peer);
void BaRxData(const StaDataEnv& env, BaRecord* r, OsTxDesc* desc, const uint8_t* frame, uint32_t length);
// A received control frame that may be a Block Ack Request.
void BaRxControl(const StaDataEnv& env, const uint8_t* frame, uint32_t length);
void BaRxBar(const StaDataEnv& env, BaRecord* r, uint16_t startSeq);
// A frame (its fragment number and More Fragments bit) or, without one, a
// BAR moves the recipient window.
void BaReorder(const StaDataEnv& env, BaRecord* r, uint16_t seq, OsTxDesc* desc, uint8_t fragment, bool more);
void BaDropAll(const StaDataEnv& env, BaRecord* r);
void BaReorderTimeout(OsTimer* timer);

// Transmit side: the first frame sent on an established agreement sets the
// device stream's starting sequence number. Always false.
bool BaTxSetSsn(const StaDataEnv& env, StaPeer* peer, uint32_t tid, const uint8_t* header80211);

// The action table: 8 categories x 5 actions.
void BaFillActionTable(sta::StaContext* ctx);
