// The station's data path: the peer table with its per-TID queues, the
// transmit service of the device kick, 802.3/802.11 conversion with
// fragmentation and reassembly, the protection hooks of the device object
// and the receive delivery to NDIS.
#pragma once

#include "device.h"
#include "stacontext.h"
#include "staamsdu.h"
#include "staaggregate.h"
#include "staba.h"

constexpr uint32_t kStaPeers = 10;
constexpr uint32_t kStaTids = 8;
constexpr uint32_t kStaAmsduMaxSubframes = 64;
constexpr uint32_t kStaReassemblyMax = 2400; // an MSDU of 2,304 bytes with its 802.3 header, and room

struct StaPeerQueue {
    PNDIS_PACKET head, tail;
    uint32_t count;
};

constexpr uint32_t kPeerDeviceBlockSize = 59;
constexpr uint32_t kPeerPendingSlots = 10;
constexpr uint32_t kPeerPendingFrames = 100; // frames of other senders before a pending address is given up

// What the device is told about a peer with FwAddPeer (little-endian): 0 the
// entry's kind (4 ad hoc peer, else 0), 1 capability, 3 HT flag (2 HT),
// 4 HT capability, 6 A-MPDU parameters, 7 the six HT operation bytes, 13 the
// twelve rate bytes, 25 the MCS set both sides support, 41 zero, 57 1 unless
// the peer carries the chip maker's element of type 3, 58 zero.
struct PeerDeviceBlock {
    uint8_t bytes[kPeerDeviceBlockSize];
};

// The last accepted receive sequence control of a sender per TID (entry 8
// without QoS), for the duplicate filter of retried frames.
struct StaRxHistory {
    uint8_t transmitter[6]; // kept for a sender without a peer entry
    uint16_t lastRxSeq[kStaTids + 1];
    uint8_t lastRxSeen[kStaTids + 1];
};

struct StaPeer {
    StaPeer* next;
    StaPeer* prev;
    uint32_t state; // 0x2 free, 0x4 registered with the device, 0 in use
    uint8_t address[6];
    uint8_t aliasAddress[6];
    PeerDeviceBlock deviceBlock;
    uint32_t deviceAddDeferred; // the block goes to the device when the scan ends
    uint32_t qosFlags;          // the peer's QoS capability bits (bit 1 WMM)
    StaPeerQueue queues[kStaTids];
    uint16_t seq[kStaTids + 1]; // per TID, and entry 8 for frames without QoS
    uint64_t lastQueuedTime;    // 100 ns units
    uint32_t queuedTotal;
    uint32_t queueLimit;
    uint32_t rxFrames;
    // A-MSDUs received: cell 0 every one, cells 1-5 by subframes, 6 for six
    // or more; sent: cell 0 every one, 1-5 by subframes, 6 for more than 5.
    uint32_t rxAmsdus[7];
    uint32_t txAmsdus[7];
    uint32_t txAlone;      // frames sent without aggregation
    uint32_t amsduFlushes; // flushes of its open A-MSDUs (timer, resumed pipe)
    uint32_t txAmsdusAtTick; // txAmsdus[0] at the last peer-counter tick
    uint32_t unicastThisSecond[kStaTids]; // packets queued per TID since the last peer-counter tick
    uint32_t highTraffic;
    StaRxHistory rxHistory;
    // A-MSDU being built per TID, the padding it owes, and the peer's limits.
    OsTxDesc* amsduOpen[kStaTids];
    uint32_t amsduPad[kStaTids];
    uint8_t amsduFlushDue;
    uint32_t maxAmsduSubframes; // 5 or 2 (0: not known yet)
    uint32_t maxAmsduBytes;     // 7935 or 3839
    // Block Ack agreements per TID: as originator and as recipient.
    BaRecord txBa[kStaTids];
    BaRecord rxBa[kStaTids];
};
using PeerEntry = StaPeer; // the peer table's entry

// An ad hoc peer waiting for its first beacon or probe response, which
// tells the device what it can do.
struct PeerPendingSlot {
    uint32_t countdown; // 0: free
    uint8_t address[6];
};

struct StaRxCounters {
    uint32_t delivered, shortFrames, noKey, replays, icvFailures, micFailures, duplicates, defragDrops, foreign,
        unprotected;
};
struct StaTxCounters {
    uint32_t sent, fragments, refusedNoKey, queueFull, encapFailures;
};

// A reassembly in progress: the fragments of one MSDU of one transmitter,
// sequence number and TID, joined in order into a buffer of the layer's own.
struct StaReassembly {
    OsTxDesc* first; // the first fragment's descriptor, held
    uint8_t buffer[kStaReassemblyMax];
    uint32_t length; // device frame layout: header and the body so far
    uint16_t count;
    uint16_t sequence;
    uint8_t tid;
    uint8_t transmitter[6];
    uint8_t busy; // the joined frame is up at NDIS
    uint8_t tkipIndex; // TKIP decrypted here: the key index of the fragments; 0xFF otherwise
    uint64_t tkipTsc;  // and the last fragment's counter
};

struct StaDataPath {
    StaPeer peers[kStaPeers];
    StaPeer* head;
    StaPeer* tail;
    OsSpinLock peerLock;
    uint16_t vendorCounter; // the sequence number of the last vendor-mode announcement
    uint32_t pendingCount;
    PeerPendingSlot pending[kPeerPendingSlots];
    OsSpinLock queueLock;
    uint32_t fragThreshold;
    StaReassembly reassembly;
    StaRxHistory otherSender; // the last sender heard that has no peer entry
    // A protected frame of a key-permutation network that came before the
    // second key was set (one), with its length as it came.
    OsTxDesc* ckipHeld;
    uint32_t ckipHeldLength;

    // transmit scheduling with USB bursts
    uint8_t txFlushNow;
    uint32_t burstMode;
    uint32_t burstActive;
    StaPeer* burstPeer;
    uint32_t burstTid;
    sta::TspecRecord* burstTspec; // the stream of the packet that opened the burst
    uint32_t burstCount;
    uint32_t burstLength; // 4 with "EWCTurboMode", else 2
    uint32_t burstPasses;
    OsTimerRecord burstTimer;
    uint8_t burstTimerReady;

    // WPA state of the data path
    uint8_t groupKeyMessage; // a group EAPOL-Key message came; cleared when an EAPOL-Key frame leaves
    OsTimerRecord micWindowTimer;
    uint8_t micWindowArmed;
    OsTimerRecord countermeasureTimer;
    uint8_t countermeasureArmed;
    uint8_t timersReady;

    // A-MSDU on transmit: the pools and the 10 ms timer of each peer entry
    AmsduPools amsdu;
    OsTimerRecord amsduTimer[kStaPeers];

    // the ADDTS timers of the traffic-stream records, by record index
    MacTimer tspecTimers[sta::kTspecRecords];

    StaRxCounters rx;
    sta::AmsduSplitCounters amsduRx;
    StaTxCounters tx;
};

// What the data path works with: the layer's links, its station context, its
// data-path state and the management node list (header and trailer nodes).
struct StaDataEnv {
    Dot11Common* layer;
    MpLinks* links;
    sta::StaContext* sta;
    StaDataPath* data;
    OsList* mgmtFree;
    uint32_t mgmtBufferSize;
};

DrvStatus StaDataInit(const StaDataEnv& env);
void StaDataDestroy(const StaDataEnv& env);

// The peer table.
DrvStatus PeerTableInit(const StaDataEnv& env);
void PeerListAppend(const StaDataEnv& env, StaPeer* peer);
StaPeer* PeerAlloc(const StaDataEnv& env);
StaPeer* PeerAdd(const StaDataEnv& env, const uint8_t address[6]);
StaPeer* PeerFind(const StaDataEnv& env, const uint8_t address[6]);
StaPeer* PeerGetForAddress(const StaDataEnv& env, const uint8_t destination[6]);
void PeerRemove(const StaDataEnv& env, StaPeer* peer);
void PeerRemoveAll(const StaDataEnv& env);
void PeerReset(const StaDataEnv& env, StaPeer* peer);
// The head takes the address (the access point's while associated); with a
// BSS entry the device learns what the peer can do. DRV_FAILURE without a head.
DrvStatus PeerSetHead(const StaDataEnv& env, const uint8_t address[6], const sta::BssEntry* bss = nullptr);
// The device block of the entry with the address from its BSS entry, sent
// with FwAddPeer (or when a running scan ends). DRV_FAILURE: no such entry.
DrvStatus PeerUpdateFromBss(const StaDataEnv& env, const uint8_t address[6], const sta::BssEntry* bss);
DrvStatus PeerPendingAdd(const StaDataEnv& env, const uint8_t address[6]);
// A received beacon or probe response (frame record) resolves the pending
// address of its transmitter.
void PeerPendingResolve(const StaDataEnv& env, const uint8_t* frame, uint32_t length);
void PeerRegisterDeferred(const StaDataEnv& env);
void PeerFlushQueues(const StaDataEnv& env, StaPeer* peer, NDIS_STATUS status);
uint32_t PeerQueuedCount(const StaPeer* peer);
// The device was told the peer speaks HT (its block's HT flag).
bool PeerIsHt(const StaPeer* peer);
uint16_t TxNextSequence(const StaDataEnv& env, StaPeer* peer, uint32_t index);
uint8_t TxPacketPriority(const uint8_t frame[18]);

// Every second: a peer that queued 500 unicast packets on a TID is busy
// until a quieter second.
void StaPeerCounterTick(const StaDataEnv& env);

// Transmit.
uint32_t TxServeOrder(uint32_t step);
uint32_t TxDeviceQueue(const StaDataEnv& env, const StaPeer* peer, uint32_t tid);
// The routing fields of a descriptor to send (peer, TID, no key yet, the
// device queue, which it answers).
uint32_t TxFillDesc(const StaDataEnv& env, OsTxDesc* desc, sta::TspecRecord* tspec, StaPeer* peer, uint32_t tid);
// The traffic-stream record TxQueuePacket stored in a packet (none for a
// packet it never queued).
sta::TspecRecord* TxPacketTspec(const StaDataEnv& env, PNDIS_PACKET packet);
void TxQueuePacket(const StaDataEnv& env, PNDIS_PACKET packet, uint8_t priority);
bool TxServeAllPeers(const StaDataEnv& env);
void TxFlushAllPeerQueues(const StaDataEnv& env);
uint32_t TxCountQueuedPackets(const StaDataEnv& env);
DrvStatus StaSendFrame(const StaDataEnv& env, OsTxDesc* desc);
// The vendor-mode announcement to the BSS, in a transfer of its own (nothing
// is sent without a free node and descriptor).
void StaSendVendorModeFrame(const StaDataEnv& env);
// The QoS side of an outgoing data frame (frame record `frame` being built
// from the 802.3 header `eth`).
void TxSetQosControl(const StaDataEnv& env, OsTxDesc* desc, const uint8_t eth[14], uint8_t* frame);
DrvStatus StaCompleteSend(const StaDataEnv& env, OsTxDesc* desc, uint32_t status);
// A descriptor the layer built (an A-MSDU) to the device for a peer TID.
DrvStatus TxSendDesc(const StaDataEnv& env, OsTxDesc* desc, StaPeer* peer, uint32_t tid, bool amsdu);
// The head packet of a TID queue taken off it, and one put back at its head
// (both under the queue lock).
PNDIS_PACKET TxTakePacket(const StaDataEnv& env, StaPeer* peer, uint32_t tid);
void TxPutBack(const StaDataEnv& env, StaPeer* peer, uint32_t tid, PNDIS_PACKET packet);
// The head packet of a TID queue sent alone; false when no descriptor was free.
bool TxSendHead(const StaDataEnv& env, StaPeer* peer, uint32_t tid);
DrvStatus StaEncapTxFrame(const StaDataEnv& env, OsTxDesc* desc, uint8_t* frame, uint16_t* length);
void TxBurstTimerFired(const StaDataEnv& env);

// The header length of a received data frame in the device layout (34 for
// QoS data with both DS bits, else 32); notes on the descriptor whether the
// frame is QoS data.
uint32_t RxHeaderLength(OsTxDesc* desc, const uint8_t* frame);
// The 802.1Q information of a received frame (of `length` bytes, the header
// length already found), indicated with it: the VLAN word that follows a
// SNAP header of type 0x8100, else the user priority of QoS data, else 0.
void RxVlanPriority(OsTxDesc* desc, const uint8_t* frame, uint32_t length);

// Receive: a data frame of a receive descriptor (the foundation's
// ReceiveFrame passes data frames here).
DrvStatus StaReceiveData(const StaDataEnv& env, OsTxDesc* desc, uint32_t length);
// The frame held for want of keys goes through the receive path again
// (the second key is set), or back to the device unread (the link or the
// adapter goes).
void StaRunHeldRx(const StaDataEnv& env);
void StaDropHeldRx(const StaDataEnv& env);
// A received data frame that passed the checks (and the reorder window) on
// to reassembly or NDIS; its length is the one StaReceiveData recorded.
DrvStatus StaDeliverRxData(const StaDataEnv& env, OsTxDesc* desc);

// Michael of a received TKIP frame decrypted in software (length with the
// MIC in, without it out): DRV_SUCCESS, or DRV_FAILURE after the failure was
// reported.
// An EAPOL frame from its version byte, received or sent: the group key
// handshake's flag, and the scan abort on a received group message.
void EapolKeyFrameTest(const StaDataEnv& env, const uint8_t* eapol, uint32_t length, bool sent);
DrvStatus RxCheckMichael(const StaDataEnv& env, OsTxDesc* desc, uint32_t* length);
// Michael MIC failures: found here in software, or by the device, which
// marks the frame in its receive status (bit 2; bit 3 the flag, bits 4-5
// the key index). ReportMicFailure goes through the layer's entry.
void ReportMicFailure(const StaDataEnv& env, uint32_t flag, uint32_t keyIndex, const uint8_t* frame);
void WpaReportMicFailure(const StaDataEnv& env, uint32_t flag, uint32_t keyIndex, const uint8_t* frame);
void WpaIndicateMicFailure(const StaDataEnv& env, uint32_t keyIndex);
void WpaCountermeasureStep(const StaDataEnv& env);
// The callbacks of the 60 s MIC-failure window and of the countermeasure timer.
void WpaMicWindowExpired(const StaDataEnv& env);
// Keys dropped (deauthenticated, leaving, the link given up): the MIC-failure
// window closes, the group handshake flag clears and the key table empties;
// the countermeasure state stays.
void WpaClearState(const StaDataEnv& env);
void WpaCountermeasureTimer(const StaDataEnv& env);
