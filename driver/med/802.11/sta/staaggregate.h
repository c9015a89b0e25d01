// A-MSDU aggregation on transmit: while the bulk-OUT pipe is busy, queued
// packets of one HT peer TID are copied into subframes of one descriptor
// (a 14-byte header node, then one node per subframe) that leaves as a
// single QoS data frame with A-MSDU Present. Descriptors and nodes come from
// pools of the adapter's own; each node carries the tag of the list it
// returns to.
#pragma once

#include <cstdint>

#include "oslayer.h"

struct StaDataEnv;
struct StaPeer;

constexpr uint32_t kAmsduPoolDescs = 768;
constexpr uint32_t kAmsduRxapSize = 128;
constexpr uint32_t kAmsduTxapSize = 1792;
constexpr uint32_t kTagRxap = 0x50415852; // "RXAP"
constexpr uint32_t kTagTxap = 0x50415854; // "TXAP"
constexpr uint32_t kAmsduTimerMs = 10;

struct AmsduCounters {
    uint32_t sent;
    uint32_t bySubframes[6]; // 1..5, more than 5
    uint32_t flushes;
};

struct AmsduPools {
    void* context; // the StaContext
    OsList descs;
    OsList rxap;
    OsList txap;
    OsTxDesc* descMemory;
    uint8_t ready;
    AmsduCounters counters;
};

uint32_t AmsduPoolsCreate(const StaDataEnv& env, AmsduPools* pools);
uint32_t AmsduPoolsDestroy(const StaDataEnv& env, AmsduPools* pools);

// Answers 0 handled, 1 send one packet alone, 2 stop serving this TID now,
// 3 aggregation under way.
uint32_t AmsduServeTid(const StaDataEnv& env, StaPeer* peer, uint32_t tid);
// Answers 1 no aggregation, 2 aggregate what is there, 3 a full A-MSDU is queued.
uint32_t AmsduDecide(const StaDataEnv& env, StaPeer* peer, uint32_t tid);
uint32_t AmsduBuildTx(const StaDataEnv& env, StaPeer* peer, uint32_t tid);
// One packet as a subframe of the open A-MSDU: 0 added, 25 does not fit (the
// packet is back at the head of its queue), 1 when no node was free or the
// copy failed (likewise).
uint32_t AmsduAddSubframe(const StaDataEnv& env, StaPeer* peer, uint32_t tid, OsTxDesc* desc, NDIS_PACKET* packet);
// The packet's bytes into a "TXAP" node after `headroom` bytes; 1 when they
// do not fit or cannot be read.
uint32_t AmsduCopyPacket(const StaDataEnv& env, NDIS_PACKET* packet, uint32_t length, OsNode* node, uint32_t headroom);
OsTxDesc* AmsduAllocDesc(const StaDataEnv& env, StaPeer* peer, uint32_t tid);
uint32_t AmsduFinish(const StaDataEnv& env, StaPeer* peer, OsTxDesc* desc);
void AmsduFlushTid(const StaDataEnv& env, StaPeer* peer, uint32_t tid);
// A sent A-MSDU's descriptor: nodes to their lists, the descriptor to the pool.
uint32_t AmsduRelease(const StaDataEnv& env, OsTxDesc* desc);
// A node of the pools back to its list (false: not a pool node).
bool AmsduGiveNode(const StaDataEnv& env, OsNode* node);
void AmsduTimerFired(const StaDataEnv& env, StaPeer* peer);
void AmsduResumePeers(const StaDataEnv& env);
