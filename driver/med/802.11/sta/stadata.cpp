#include "stadata.h"
#include "stackip.h"
#include "staccx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ctl.h"
#include "hostcmd.h"
#include "miniport.h"
#include "stabss.h"
#include "stalayer.h"
#include "stamac.h"
#include "stamlme.h"
#include "staprotect.h"
#include "staqos.h"
#include "stawmm.h"
#include "stascan.h"
#include "stakeys.h"
#include "stainfo.h"

using sta::StaContext;
using sta::kDevHeader;

namespace {

constexpr uint16_t kFcData = 0x0008;
constexpr uint16_t kFcToDs = 0x0100;
constexpr uint16_t kFcFromDs = 0x0200;
constexpr uint16_t kFcMoreFrag = 0x0400;
constexpr uint16_t kFcRetry = 0x0800;
constexpr uint16_t kFcProtected = 0x4000;
constexpr uint16_t kEtherEapol = 0x888E;
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t kMicWindowMs = 60000;
constexpr uint32_t kCountermeasureReportMs = 50;
constexpr uint32_t kCountermeasureHoldMs = 60000;

// The station's per-frame fields of a transmit descriptor.
struct TxInfo {
    StaPeer* peer;
    OsNode* header;  // the 802.11 header node from the management list
    OsNode* trailer; // the Michael MIC node, or null
    uint32_t keyIndex; // all ones: unprotected
    uint8_t tid;
    uint8_t eapol;
    uint8_t cipher; // encryption status the frame is protected with
    uint8_t fragment; // a fragment descriptor of the layer's own
    uint8_t moreFragments;
    uint8_t amsdu; // an A-MSDU of the pools: header node, then subframes
    uint8_t ckip; // the key-permutation verdict: 0 none, 3 permutation, 4 permutation and MIC, 5 MIC
    uint8_t qos; // leaves as a QoS data frame (its TID in the QoS Control)
    sta::TspecRecord* tspec; // the traffic stream the frame is sent under
    BaRecord* ba;            // the established originator agreement of its peer TID, if any
};
// The A-MSDU builder keeps its fields after these.
static_assert(sizeof(TxInfo) <= 96);
TxInfo& Info(OsTxDesc* d) { return *reinterpret_cast<TxInfo*>(d->layerArea); }
// A received frame's length once checked and unprotected, kept with it
// while it waits in a reorder window.
uint32_t& RxFrameLength(OsTxDesc* d) { return *reinterpret_cast<uint32_t*>(d->layerArea); }
// What the decryption of a TKIP frame leaves for the Michael check, which
// covers the whole MSDU and so waits for the last fragment.
struct TkipRx {
    uint8_t keyIndex = 0xFF; // 0xFF: not a TKIP frame decrypted here
    uint64_t tsc = 0;
};

// and, for TKIP decrypted here, what its Michael check needs.
TkipRx& RxTkip(OsTxDesc* d) { return *reinterpret_cast<TkipRx*>(d->layerArea + 8); }
static_assert(8 + sizeof(TkipRx) <= 32);
// A received frame's header length (32, or 34 for QoS data with both DS
// bits) and whether it is QoS data, as RxHeaderLength found them.
struct RxHeader {
    uint8_t length;
    uint8_t qos;
};
RxHeader& RxHdr(OsTxDesc* d) { return *reinterpret_cast<RxHeader*>(d->layerArea + 32); }
static_assert(32 + sizeof(RxHeader) <= sizeof(OsTxDesc::layerArea));
// Where the QoS Control of a received QoS data frame sits in the device
// layout: in place of address 4, or after it when the frame has one.
uint32_t RxQosAt(uint32_t headerLength) { return headerLength == 34 ? 32 : 26; }

OsObject* Os(const StaDataEnv& e) { return e.links->os; }
DevObject* Dev(const StaDataEnv& e) { return e.links->dev; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
bool IsGroup(const uint8_t* a) { return (a[0] & 1) != 0; }
bool Same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }
PNDIS_PACKET& Link(PNDIS_PACKET p) { return *reinterpret_cast<PNDIS_PACKET*>(p->MiniportReserved); }
// The traffic-stream slot of a queued packet: the index of its TspecRecord
// (0xFF none), in the second reserved area after the two bytes the
// driver's own packets keep their status tag in.
uint8_t& TspecSlot(PNDIS_PACKET p) { return p->MiniportReserved[sizeof(PVOID) + 2]; }
static_assert(sizeof(PVOID) + 3 <= sizeof(NDIS_PACKET::MiniportReserved));

void Lock(const StaDataEnv& e, OsSpinLock* l) { Os(e)->vtbl->AcquireSpinLock(Os(e), l); }
void Unlock(const StaDataEnv& e, OsSpinLock* l) { Os(e)->vtbl->ReleaseSpinLock(Os(e), l); }

uint64_t Now()
{
    LARGE_INTEGER t;
    NdisGetCurrentSystemTime(&t);
    return static_cast<uint64_t>(t.QuadPart);
}

// The first bytes of a descriptor's node chain.
bool ChainBytes(const OsTxDesc* d, uint8_t* out, uint32_t n)
{
    uint32_t got = 0;
    for (const OsNode* node = d->nodeHead; node && got < n; node = node->next) {
        const uint32_t take = std::min<uint32_t>(node->length, n - got);
        std::memcpy(out + got, node->data, take);
        got += take;
    }
    return got == n;
}

OsNode* TakeMgmtNode(const StaDataEnv& e)
{
    OsNode* n = Os(e)->vtbl->NodeListRemoveHead(Os(e), e.mgmtFree);
    if (!n) return nullptr;
    n->next = nullptr;
    n->data = n->base;
    n->length = 0;
    return n;
}

void GiveMgmtNode(const StaDataEnv& e, OsNode* n)
{
    n->next = nullptr;
    n->data = n->base;
    n->length = e.mgmtBufferSize;
    Os(e)->vtbl->NodeListAppend(Os(e), e.mgmtFree, n);
}

void ReleaseRx(const StaDataEnv& e, OsTxDesc* d) { DevReturnRxBuffer(Dev(e), d); }

// The packets of an open A-MSDU were completed when they were copied; one
// that can no longer be sent is counted as lost.
void ReleaseOpenAmsdus(const StaDataEnv& e, StaPeer* p)
{
    for (OsTxDesc*& open : p->amsduOpen) {
        if (!open) continue;
        e.data->tx.encapFailures += open->packetCount;
        AmsduRelease(e, open);
        open = nullptr;
    }
}

void ResetPeer(StaPeer* p)
{
    std::memset(static_cast<void*>(p), 0, sizeof *p);
}

bool KeyUsable(const KeyEntry& k) { return (k.flags & KEY_VALID) != 0; }
uint64_t RxCounter(const KeyEntry& k) { return static_cast<uint64_t>(k.rxSeqHigh) << 16 | k.rxSeqLow; }
void SetRxCounter(KeyEntry& k, uint64_t v)
{
    k.rxSeqLow = static_cast<uint16_t>(v);
    k.rxSeqHigh = static_cast<uint32_t>(v >> 16);
}

void ArmOneShot(const StaDataEnv& e, OsTimerRecord& r, uint32_t ms)
{
    Os(e)->vtbl->CancelTimer(Os(e), &r.timer);
    r.timer.periodMs = ms;
    r.timer.periodic = 0;
    Os(e)->vtbl->SetTimer(Os(e), &r.timer);
}

} // namespace

// --- set-up ---
DrvStatus StaDataInit(const StaDataEnv& e)
{
    StaDataPath* d = e.data;
    PeerTableInit(e);
    d->fragThreshold = e.layer->settings.FragThsd ? e.layer->settings.FragThsd : 2346;
    d->burstLength = e.layer->turboMode ? 4 : 2;
    d->burstMode = e.layer->amsduMode == 0;
    return DRV_SUCCESS;
}

void StaDataDestroy(const StaDataEnv& e)
{
    StaDataPath* d = e.data;
    if (d->timersReady) {
        for (OsTimerRecord* r : {&d->burstTimer, &d->micWindowTimer, &d->countermeasureTimer}) {
            Os(e)->vtbl->CancelTimer(Os(e), &r->timer);
            Os(e)->vtbl->ForgetTimer(Os(e), &r->timer);
        }
        for (OsTimerRecord& r : d->amsduTimer) {
            Os(e)->vtbl->CancelTimer(Os(e), &r.timer);
            Os(e)->vtbl->ForgetTimer(Os(e), &r.timer);
        }
        d->timersReady = 0;
    }
    // Frames held in reorder windows go back before the device does; an
    // A-MSDU still being built is let go with its pools.
    for (StaPeer* p = d->head; p; p = p->next) {
        BaTeardownPeer(e, p, true);
        ReleaseOpenAmsdus(e, p);
    }
    AmsduPoolsDestroy(e, &d->amsdu);
    TxFlushAllPeerQueues(e);
    if (d->reassembly.first) {
        ReleaseRx(e, d->reassembly.first);
        d->reassembly.first = nullptr;
    }
    StaDropHeldRx(e);
}

// --- peer table ---
DrvStatus PeerTableInit(const StaDataEnv& e)
{
    StaDataPath* d = e.data;
    for (StaPeer& p : d->peers) {
        ResetPeer(&p);
        p.state = 0x2;
    }
    // The head is taken for good: the broadcast address until a network is joined.
    StaPeer* head = &d->peers[0];
    head->state = 0;
    std::memcpy(head->address, kBroadcast, 6);
    head->queueLimit = 768;
    d->head = d->tail = head;
    return DRV_SUCCESS;
}

void PeerListAppend(const StaDataEnv& e, StaPeer* p)
{
    StaDataPath* d = e.data;
    Lock(e, &d->peerLock);
    p->prev = d->tail;
    p->next = nullptr;
    if (d->tail) d->tail->next = p;
    d->tail = p;
    Unlock(e, &d->peerLock);
}

StaPeer* PeerFind(const StaDataEnv& e, const uint8_t address[6])
{
    StaDataPath* d = e.data;
    Lock(e, &d->peerLock);
    StaPeer* found = nullptr;
    for (StaPeer* p = d->head; p && !found; p = p->next)
        if (Same(p->address, address) || Same(p->aliasAddress, address)) found = p;
    Unlock(e, &d->peerLock);
    return found;
}

namespace {
// The head packet of a peer's TID queue, taken under the queue lock.
PNDIS_PACKET TakePacket(const StaDataEnv& e, StaPeer* p, uint32_t tid)
{
    StaDataPath* d = e.data;
    Lock(e, &d->queueLock);
    PNDIS_PACKET packet = p->queues[tid].head;
    if (packet) {
        p->queues[tid].head = Link(packet);
        if (!p->queues[tid].head) p->queues[tid].tail = nullptr;
        --p->queues[tid].count;
        --p->queuedTotal;
    }
    Unlock(e, &d->queueLock);
    if (packet) Link(packet) = nullptr;
    return packet;
}
} // namespace

void PeerFlushQueues(const StaDataEnv& e, StaPeer* p, NDIS_STATUS status)
{
    for (int tid = kStaTids - 1; tid >= 0; --tid) {
        for (;;) {
            PNDIS_PACKET packet = TakePacket(e, p, static_cast<uint32_t>(tid));
            if (!packet) break;
            if ((DrvGet32(packet->WrapperReserved) & 0xFFFFFF00u) == OS_OWN_PACKET_MARK) {
                MpReturnOwnPacket(packet, e.links);
            } else {
                NDIS_SET_PACKET_STATUS(packet, status);
                NdisMSendComplete(e.links->miniport, packet, status);
            }
        }
    }
}

bool PeerIsHt(const StaPeer* p) { return p && p->deviceBlock.bytes[3] == 2; }

uint32_t PeerQueuedCount(const StaPeer* p)
{
    if (!p) return 0;
    uint32_t n = 0;
    for (const auto& q : p->queues) n += q.count;
    return n;
}

void PeerReset(const StaDataEnv& e, StaPeer* p)
{
    BaTeardownPeer(e, p, false);
    ReleaseOpenAmsdus(e, p);
    // Packets that never left are failures, not sends: the evicted or
    // removed peer's queue is lost data.
    PeerFlushQueues(e, p, NDIS_STATUS_FAILURE);
    if (!Same(p->address, kBroadcast)) FwRemovePeer(Dev(e), p->address);
    p->state &= ~0x4u;
    p->deviceAddDeferred = 0;
}

void PeerRemove(const StaDataEnv& e, StaPeer* p)
{
    StaDataPath* d = e.data;
    if (!p || p == d->head) return;
    Lock(e, &d->peerLock);
    if (p->prev) p->prev->next = p->next;
    if (p->next) p->next->prev = p->prev;
    if (d->tail == p) d->tail = p->prev;
    Unlock(e, &d->peerLock);
    PeerReset(e, p);
    ResetPeer(p);
    p->state = 0x2;
}

StaPeer* PeerAlloc(const StaDataEnv& e)
{
    StaDataPath* d = e.data;
    Lock(e, &d->peerLock);
    StaPeer* got = nullptr;
    for (StaPeer& p : d->peers)
        if (p.state & 0x2) {
            got = &p;
            break;
        }
    if (got) {
        ResetPeer(got);
        got->state = 0;
        Unlock(e, &d->peerLock);
        return got;
    }
    // No free entry: the least recently used peer that is not busy makes
    // room (never the head).
    StaPeer* victim = nullptr;
    for (StaPeer* p = d->head ? d->head->next : nullptr; p; p = p->next) {
        if (p->highTraffic) continue;
        if (!victim || p->lastQueuedTime < victim->lastQueuedTime) victim = p;
    }
    Unlock(e, &d->peerLock);
    if (!victim) return nullptr;
    PeerRemove(e, victim);
    victim->state = 0;
    return victim;
}

StaPeer* PeerAdd(const StaDataEnv& e, const uint8_t address[6])
{
    StaPeer* p = PeerAlloc(e);
    if (!p) return nullptr;
    std::memcpy(p->address, address, 6);
    p->deviceBlock.bytes[0] = 4;
    p->queueLimit = 100;
    PeerListAppend(e, p);
    // The device learns about it from its first beacon or probe response.
    PeerPendingAdd(e, address);
    return p;
}

DrvStatus PeerPendingAdd(const StaDataEnv& e, const uint8_t address[6])
{
    StaDataPath* d = e.data;
    for (PeerPendingSlot& slot : d->pending) {
        if (slot.countdown) continue;
        slot.countdown = kPeerPendingFrames;
        std::memcpy(slot.address, address, 6);
        ++d->pendingCount;
        return DRV_SUCCESS;
    }
    return DRV_FAILURE;
}

void PeerPendingResolve(const StaDataEnv& e, const uint8_t* f, uint32_t length)
{
    StaDataPath* d = e.data;
    if (length < kDevHeader) return;
    for (PeerPendingSlot& slot : d->pending) {
        if (!d->pendingCount) return;
        if (!slot.countdown) continue;
        if (Same(slot.address, f + 12)) {
            sta::BssEntry entry{};
            sta::BssParseBeacon(e.sta, &entry, f, length);
            (void)PeerUpdateFromBss(e, slot.address, &entry);
            slot.countdown = 0;
        } else if (--slot.countdown) {
            continue;
        }
        // Resolved, or given up: the slot is free either way.
        --d->pendingCount;
    }
}

DrvStatus PeerUpdateFromBss(const StaDataEnv& e, const uint8_t address[6], const sta::BssEntry* bss)
{
    StaContext* s = e.sta;
    StaPeer* p = PeerFind(e, address);
    if (!p || !bss) return DRV_FAILURE;
    const bool bOnly = s->infrastructureMode == 0 && s->bOnly;
    uint8_t* b = p->deviceBlock.bytes;
    const uint8_t kind = b[0];
    std::memset(b, 0, kPeerDeviceBlockSize);
    b[0] = kind;
    p->qosFlags = bss->qosFlags;
    Put16(b + 1, bss->capability);
    std::memcpy(b + 13, bss->rates, bOnly ? 4 : 12);
    if (bss->htKind && !bOnly) {
        b[3] = 2;
        Put16(b + 4, bss->htCapInfo);
        b[6] = bss->ampduParams;
        b[7] = bss->htOpPrimary;
        b[8] = bss->htOpSubset1;
        Put16(b + 9, bss->htOpSubset2);
        Put16(b + 11, bss->htOpSubset3);
        const bool longAmsdu = (bss->htCapInfo & 0x0800) && s->hwCap[11];
        p->maxAmsduSubframes = longAmsdu ? 5 : 2;
        p->maxAmsduBytes = longAmsdu ? 7935 : 3839;
        for (int i = 0; i < 16; ++i) b[25 + i] = static_cast<uint8_t>(bss->mcsSet[i] & s->hwMcs[i]);
    }
    b[57] = bss->vendorFlag ? 1 : 0;
    // During a scan the device is elsewhere; it hears of the peer afterwards.
    if (s->flags & sta::kFlagScan) {
        p->deviceAddDeferred = 1;
        return DRV_SUCCESS;
    }
    p->deviceAddDeferred = 0;
    FwAddPeer(Dev(e), p->address, b);
    p->state |= 0x4;
    return DRV_SUCCESS;
}

void PeerRegisterDeferred(const StaDataEnv& e)
{
    for (StaPeer* p = e.data->head; p; p = p->next) {
        if (p->deviceAddDeferred) {
            p->deviceAddDeferred = 0;
            FwAddPeer(Dev(e), p->address, p->deviceBlock.bytes);
            p->state |= 0x4;
        }
    }
}

void PeerRemoveAll(const StaDataEnv& e)
{
    StaDataPath* d = e.data;
    while (d->head && d->head->next) PeerRemove(e, d->head->next);
    std::memset(d->pending, 0, sizeof d->pending);
    d->pendingCount = 0;
    if (d->head) {
        PeerReset(e, d->head);
        std::memcpy(d->head->address, kBroadcast, 6);
        std::memset(d->head->aliasAddress, 0, 6);
        std::memset(&d->head->rxHistory, 0, sizeof d->head->rxHistory);
    }
}

DrvStatus PeerSetHead(const StaDataEnv& e, const uint8_t address[6], const sta::BssEntry* bss)
{
    StaPeer* h = e.data->head;
    if (!h) return DRV_FAILURE;
    if (Same(h->address, address)) return bss ? PeerUpdateFromBss(e, address, bss) : DRV_SUCCESS;
    // The device forgets the old access point.
    if (!Same(h->address, kBroadcast)) FwRemovePeer(Dev(e), h->address);
    h->state &= ~0x4u;
    // Agreements were made with the head's old address; a new head may try
    // again where an originator agreement had failed.
    BaTeardownPeer(e, h, false);
    for (BaRecord& r : h->txBa) r.flags &= ~kBaFailed;
    std::memcpy(h->address, address, 6);
    std::memset(h->aliasAddress, 0, 6);
    std::memset(&h->rxHistory, 0, sizeof h->rxHistory);
    return bss ? PeerUpdateFromBss(e, address, bss) : DRV_SUCCESS;
}

StaPeer* PeerGetForAddress(const StaDataEnv& e, const uint8_t dst[6])
{
    StaDataPath* d = e.data;
    if (IsGroup(dst)) return d->head;
    if (StaPeer* p = PeerFind(e, dst)) return p;
    if (e.sta->infrastructureMode != 0) {
        // Everything goes through the access point: the head, which
        // remembers the last destination as its alias.
        StaPeer* ap = PeerFind(e, e.sta->currentBssid);
        if (!ap) ap = d->head;
        std::memcpy(ap->aliasAddress, dst, 6);
        return ap;
    }
    StaPeer* p = PeerAdd(e, dst);
    return p ? p : d->head;
}

uint16_t TxNextSequence(const StaDataEnv&, StaPeer* p, uint32_t index)
{
    if (index > kStaTids) index = kStaTids;
    const uint16_t v = p->seq[index];
    p->seq[index] = static_cast<uint16_t>((v + 1) % 4096);
    return v;
}

uint8_t TxPacketPriority(const uint8_t f[18])
{
    const uint16_t type = static_cast<uint16_t>(f[12] << 8 | f[13]);
    uint8_t up = 0;
    if (type == 0x0800) up = f[15] >> 5;
    else if (type == 0x8100) up = f[14] >> 5;
    return up == 3 ? 0 : up;
}

// --- transmit ---
void TxQueuePacket(const StaDataEnv& e, PNDIS_PACKET packet, uint8_t priority)
{
    StaDataPath* d = e.data;
    uint8_t eth[14];
    if (MpPacketCopyBytes(packet, eth, 14) != DRV_SUCCESS) {
        NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_FAILURE);
        NdisMSendComplete(e.links->miniport, packet, NDIS_STATUS_FAILURE);
        return;
    }
    if (e.sta->infrastructureMode != 0 && e.sta->mediaConnected) PeerSetHead(e, e.sta->currentBssid);
    // A priority that waits for admission goes under a lower one meanwhile.
    const uint8_t tid = TspecAdmitTid(e, priority & 7);
    TspecSlot(packet) = tid;
    StaPeer* p = PeerGetForAddress(e, eth);
    if (p->queuedTotal > p->queueLimit) {
        ++d->tx.queueFull;
        NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_FAILURE);
        NdisMSendComplete(e.links->miniport, packet, NDIS_STATUS_FAILURE);
        return;
    }
    p->lastQueuedTime = Now();
    if (!IsGroup(eth)) ++p->unicastThisSecond[tid];
    Link(packet) = nullptr;
    Lock(e, &d->queueLock);
    StaPeerQueue& q = p->queues[tid];
    if (q.tail) Link(q.tail) = packet;
    else q.head = packet;
    q.tail = packet;
    ++q.count;
    ++p->queuedTotal;
    Unlock(e, &d->queueLock);
}

namespace {

void PutBack(const StaDataEnv& e, StaPeer* p, uint32_t tid, PNDIS_PACKET packet)
{
    StaDataPath* d = e.data;
    Lock(e, &d->queueLock);
    Link(packet) = p->queues[tid].head;
    p->queues[tid].head = packet;
    if (!p->queues[tid].tail) p->queues[tid].tail = packet;
    ++p->queues[tid].count;
    ++p->queuedTotal;
    Unlock(e, &d->queueLock);
}

bool BufferFree(const StaDataEnv& e) { return DevOutQueueCount(Dev(e), USB_OUT_DATA) != 0; }

// One packet into a descriptor and on to the device; false when no
// descriptor or node was free (the packet is back at the head of its queue).
} // namespace

uint32_t TxDeviceQueue(const StaDataEnv& e, const StaPeer* peer, uint32_t tid)
{
    // Turbo mode puts an HT peer's traffic on one queue, the one the device
    // aggregates for; a legacy peer gains nothing there and keeps its TID's
    // access category (0 best effort, 1 background, 2 video, 3 voice), so
    // that voice to it is not held behind bulk data.
    static const uint8_t kAccessCategory[8] = {0, 1, 1, 0, 2, 2, 3, 3};
    if (e.layer->turboMode && PeerIsHt(peer)) return 2;
    return kAccessCategory[tid & 7];
}

sta::TspecRecord* TxPacketTspec(const StaDataEnv& e, PNDIS_PACKET packet)
{
    const uint8_t slot = packet ? TspecSlot(packet) : 0xFF;
    return slot < sta::kTspecRecords ? &e.sta->tspecs[slot] : nullptr;
}

uint32_t TxFillDesc(const StaDataEnv& e, OsTxDesc* desc, sta::TspecRecord* tspec, StaPeer* p, uint32_t tid)
{
    std::memset(desc->layerArea, 0, sizeof(TxInfo));
    TxInfo& info = Info(desc);
    info.tspec = tspec;
    info.peer = p;
    info.ba = p && tid < kStaTids ? BaActiveTxRecord(e, p, tid) : nullptr;
    info.tid = static_cast<uint8_t>(tid);
    info.keyIndex = 0xFFFFFFFF;
    desc->queue = static_cast<uint8_t>(TxDeviceQueue(e, p, tid));
    return desc->queue;
}

namespace {

// A burst's frames go under the record the burst began with; any other
// frame under its packet's own.
bool SendOne(const StaDataEnv& e, StaPeer* p, uint32_t tid, bool first, bool last, bool underBurst = false)
{
    PNDIS_PACKET packet = TakePacket(e, p, tid);
    if (!packet) return true;
    sta::TspecRecord* tspec = underBurst ? e.data->burstTspec : TxPacketTspec(e, packet);
    OsTxDesc* desc = nullptr;
    if (Os(e)->vtbl->MapSendPackets(Os(e), &packet, 1, &desc, e.links) != DRV_SUCCESS || !desc) {
        PutBack(e, p, tid, packet);
        return false;
    }
    std::memset(desc->layerArea, 0, sizeof desc->layerArea);
    TxFillDesc(e, desc, tspec, p, tid);
    ++p->txAlone;
    desc->firstFrame = first ? 1 : 0;
    desc->lastFrame = last ? 1 : 0;
    StaSendFrame(e, desc);
    e.data->txFlushNow = 0;
    return true;
}

} // namespace

bool TxSendHead(const StaDataEnv& e, StaPeer* p, uint32_t tid) { return SendOne(e, p, tid, true, true); }
PNDIS_PACKET TxTakePacket(const StaDataEnv& e, StaPeer* p, uint32_t tid) { return TakePacket(e, p, tid); }
void TxPutBack(const StaDataEnv& e, StaPeer* p, uint32_t tid, PNDIS_PACKET packet) { PutBack(e, p, tid, packet); }

DrvStatus TxSendDesc(const StaDataEnv& e, OsTxDesc* desc, StaPeer* p, uint32_t tid, bool amsdu)
{
    if (!amsdu && p) ++p->txAlone;
    TxFillDesc(e, desc, &e.sta->tspecs[tid & 7], p, tid);
    Info(desc).amsdu = amsdu ? 1 : 0;
    desc->firstFrame = 1;
    desc->lastFrame = 1;
    const DrvStatus st = StaSendFrame(e, desc);
    e.data->txFlushNow = 0;
    return st;
}

namespace {

void CloseBurst(StaDataPath* d)
{
    d->burstActive = 0;
    d->burstPasses = 0;
    d->burstCount = 0;
}

void TxBurstArmTimer(const StaDataEnv& e)
{
    if (e.data->timersReady) ArmOneShot(e, e.data->burstTimer, 10);
}

uint32_t PacketLength(PNDIS_PACKET packet)
{
    UINT total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, nullptr, &total);
    return total;
}

// Frames of one peer TID share a transfer only while the pipe is busy;
// a quiet pipe gets every frame at once.
void TxBurstServe(const StaDataEnv& e, StaPeer* p, uint32_t tid)
{
    StaDataPath* d = e.data;
    StaPeerQueue& q = p->queues[tid];
    if (!q.count) return;
    if (!d->txFlushNow && UsbOutPendingCount(e.links) >= 2) {
        if (!d->burstActive) return;
        if (d->timersReady) Os(e)->vtbl->CancelTimer(Os(e), &d->burstTimer.timer);
        bool shortSeen = false;
        // A pass after the first takes a lone packet whatever its length:
        // it has waited one pass already.
        const bool laterPass = d->burstPasses != 0;
        if (d->burstPasses == 0 || q.count > 1) {
            while (q.count > 1 && BufferFree(e)) {
                const bool first = d->burstCount == 0;
                const bool shortPacket = q.head && PacketLength(q.head) < 1500;
                ++d->burstCount;
                bool last = false;
                if (d->burstCount == d->burstLength) {
                    last = true;
                    shortSeen = false;
                    d->burstCount = 0;
                } else if (shortPacket) {
                    shortSeen = true;
                }
                if (!SendOne(e, p, tid, first, last, true)) return;
            }
            ++d->burstPasses;
        }
        if (q.count == 1 && BufferFree(e)) {
            const bool shortPacket = PacketLength(q.head) < 1500;
            if (shortPacket || shortSeen || laterPass) {
                const bool first = d->burstCount == 0;
                CloseBurst(d);
                SendOne(e, p, tid, first, true, true);
            } else if (d->burstCount == d->burstLength - 1) {
                CloseBurst(d);
                SendOne(e, p, tid, false, true, true);
            }
        }
        if (d->burstActive) TxBurstArmTimer(e);
        return;
    }
    while (q.count && BufferFree(e)) {
        bool first = true;
        if (d->burstActive) {
            if (d->timersReady) Os(e)->vtbl->CancelTimer(Os(e), &d->burstTimer.timer);
            first = d->burstCount == 0;
            CloseBurst(d);
        }
        if (!SendOne(e, p, tid, first, true, true)) return;
    }
}

void TxBurstClose(const StaDataEnv& e, StaPeer* p, uint32_t tid)
{
    StaDataPath* d = e.data;
    // An open transfer that gets no last frame here is closed by the device
    // object when the next transfer opens.
    if (p && p->queues[tid].count && BufferFree(e)) SendOne(e, p, tid, d->burstCount == 0, true, true);
    CloseBurst(d);
}

uint32_t TxServeOrder(uint32_t step)
{
    // Served from step 7 down: TIDs 7, 6, 5, 4, 3, 0, 2, 1.
    static const uint8_t kOrder[8] = {1, 2, 0, 3, 4, 5, 6, 7};
    return kOrder[step & 7];
}

void TxServePeer(const StaDataEnv& e, StaPeer* p)
{
    StaDataPath* d = e.data;
    for (int a = 7; a >= 0; --a) {
        const uint32_t tid = TxServeOrder(static_cast<uint32_t>(a));
        if (!d->burstMode) {
            // An A-MSDU left open goes when a flush is due, even with the
            // queue empty.
            if (!p->queues[tid].count) {
                AmsduFlushTid(e, p, tid);
                continue;
            }
            if (AmsduServeTid(e, p, tid) != 1) continue;
        }
        if (!p->queues[tid].count) continue;
        if (d->burstMode) {
            // Every frame of a burst travels under the traffic stream of the
            // packet that opened it.
            if (!d->burstActive) {
                d->burstActive = 1;
                d->burstPeer = p;
                d->burstTid = tid;
                d->burstTspec = TxPacketTspec(e, p->queues[tid].head);
                d->burstCount = 0;
                d->burstPasses = 0;
            } else if (d->burstPeer != p || d->burstTid != tid) {
                if (d->timersReady) Os(e)->vtbl->CancelTimer(Os(e), &d->burstTimer.timer);
                TxBurstClose(e, d->burstPeer, d->burstTid);
                d->burstActive = 1;
                d->burstPeer = p;
                d->burstTid = tid;
                d->burstTspec = TxPacketTspec(e, p->queues[tid].head);
            }
            if (p->queues[tid].count && BufferFree(e)) {
                TxBurstServe(e, p, tid);
                if (p->queues[tid].count > 1) TxBurstServe(e, p, tid);
            }
            continue;
        }
        while (p->queues[tid].count && BufferFree(e))
            if (!SendOne(e, p, tid, true, true)) return;
    }
}

} // namespace

bool TxServeAllPeers(const StaDataEnv& e)
{
    // Nothing leaves without a link; what waits goes when it comes back, or
    // is flushed.
    if (!e.sta->mediaConnected) return false;
    for (StaPeer* p = e.data->head; p; p = p->next) TxServePeer(e, p);
    return false;
}

void TxBurstTimerFired(const StaDataEnv& e)
{
    StaDataPath* d = e.data;
    StaPeer* p = d->burstPeer;
    if (!d->burstActive || !p) return;
    const uint32_t tid = d->burstTid;
    StaPeerQueue& q = p->queues[tid];
    if (!q.count) {
        CloseBurst(d);
        return;
    }
    while (q.count > 1 && BufferFree(e)) {
        const bool first = d->burstCount == 0;
        bool last = false;
        if (++d->burstCount == d->burstLength) {
            last = true;
            d->burstCount = 0;
        }
        if (!SendOne(e, p, tid, first, last, true)) return;
    }
    if (BufferFree(e) && q.count) {
        const bool first = d->burstCount == 0;
        CloseBurst(d);
        SendOne(e, p, tid, first, true, true);
    }
}

void TxFlushAllPeerQueues(const StaDataEnv& e)
{
    for (StaPeer* p = e.data->head; p; p = p->next) PeerFlushQueues(e, p, NDIS_STATUS_SUCCESS);
}

uint32_t TxCountQueuedPackets(const StaDataEnv& e)
{
    uint32_t n = 0;
    for (StaPeer* p = e.data->head; p; p = p->next) n += p->queuedTotal;
    return n;
}

namespace {

// TKIP: the key a frame goes under (header room 8), none for an EAPOL
// frame that may go in the clear (0), or -1 when it must not leave.
int TkipSelectTxKey(const StaDataEnv& e, OsTxDesc* desc, bool group, bool eapol)
{
    StaContext* s = e.sta;
    TxInfo& info = Info(desc);
    if (!s->currentSlot) return -1; // not joined: nothing goes under a key
    int candidate = -1;
    const bool pairwise = KeyUsable(s->keys[0]) && (s->keys[0].flags & KEY_PAIRWISE);
    if (group) {
        for (int i = 1; i < 4; ++i)
            if (KeyUsable(s->keys[i]) && !(s->keys[i].flags & KEY_PAIRWISE) && Same(s->keys[i].bssid, s->currentBssid)) {
                candidate = i;
                break;
            }
    } else if (pairwise) {
        candidate = 0;
    }
    if (candidate > 0 && (s->keys[candidate].flags & KEY_RX_ONLY_GROUP)) candidate = pairwise ? 0 : -1;
    if (candidate < 0) return eapol && !group ? 0 : -1;
    if (eapol && group && candidate != 0) return 0;
    info.keyIndex = static_cast<uint32_t>(candidate);
    if (eapol && candidate == 0) s->micFailureReported = 0;
    return 8;
}

// CCMP: the same choice for AES; a group message 2 of the group handshake
// goes out in the clear unless a MIC failure report is to be sent.
int StaSelectTxKey(const StaDataEnv& e, OsTxDesc* desc, bool group, bool eapol)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    TxInfo& info = Info(desc);
    sta::BssSlot* slot = s->currentSlot;
    if (!slot) return -1;
    bool usable = KeyUsable(slot->keys[0]) && (slot->keys[0].flags & KEY_PAIRWISE);
    if (group) {
        bool groupKey = false;
        for (int i = 1; i < 4; ++i) groupKey |= KeyUsable(slot->keys[i]) && !(slot->keys[i].flags & KEY_PAIRWISE);
        usable = usable && groupKey;
    }
    if (!eapol) {
        if (!usable) return -1;
        info.keyIndex = 0;
        return 8;
    }
    if (!usable) return 0;
    // A group message 2 goes out as the group handshake expects it
    // unless a MIC failure report is to be sent.
    const bool protect = !d->groupKeyMessage || s->micFailureReported;
    s->micFailureReported = 0;
    if (!protect) return 0;
    info.keyIndex = 0;
    return 8;
}

// The key a frame is protected with, chosen when it is built. Answers the
// header room (0, 4 or 8), or -1 when the frame must not be sent.
int TxSelectProtection(const StaDataEnv& e, OsTxDesc* desc, const uint8_t* dst, bool eapol)
{
    StaContext* s = e.sta;
    TxInfo& info = Info(desc);
    info.keyIndex = 0xFFFFFFFF;
    info.eapol = eapol;
    info.cipher = static_cast<uint8_t>(s->encryptionStatus);
    const bool group = IsGroup(dst);
    // Countermeasures: only the supplicant's failure report leaves.
    if (s->countermeasureState == 2) return -1;
    if (s->countermeasureState == 1) {
        if (!eapol) return -1;
        WpaCountermeasureStep(e);
    }
    info.ckip = 0;
    const uint8_t ckip = s->ckip.mode & (sta::kCkipModeKp | sta::kCkipModeMic);
    if (ckip && (s->encryptionStatus == sta::kStatusWep || s->encryptionStatus == sta::kStatusTkip)) {
        // The network's key-permutation mode: EAPOL in the clear, every
        // other frame under the CKIP transmit slot, except MIC-only frames
        // of a WEP network, which go under the WEP table.
        if (eapol) return 0;
        info.ckip = ckip == (sta::kCkipModeKp | sta::kCkipModeMic) ? 4 : ckip == sta::kCkipModeMic ? 5 : 3;
        if (info.ckip != 5 || s->encryptionStatus == sta::kStatusTkip) {
            const uint8_t tx = s->ckip.txIndex;
            if (tx > 3 || !s->ckip.slots[tx].valid) return -1;
            info.keyIndex = tx;
            return 4;
        }
    }
    switch (s->encryptionStatus) {
    case sta::kStatusWep: {
        if (eapol || !s->privacyInUse) return 0;
        if (s->txWepKeyIndex < 0 || s->txWepKeyIndex > 3 || !s->wepKeys[s->txWepKeyIndex].length) return -1;
        info.keyIndex = static_cast<uint32_t>(s->txWepKeyIndex);
        return 4;
    }
    case sta::kStatusTkip: return TkipSelectTxKey(e, desc, group, eapol);
    case sta::kStatusAes: return StaSelectTxKey(e, desc, group, eapol);
    default:
        // Disabled and the key-absent states send in the clear; a status
        // outside the NDIS set is no state to send in at all.
        return s->encryptionStatus > 7 ? -1 : 0;
    }
}

} // namespace

// The Michael trailer of a TKIP frame protected here: over destination,
// source, priority and the whole MSDU (after the header and its `room`),
// into a node of its own at the end of the chain. False without a node.
bool TkipAppendTxMic(const StaDataEnv& e, OsTxDesc* desc, const uint8_t* destination, const uint8_t* source,
                     uint32_t room)
{
    TxInfo& info = Info(desc);
    OsNode* h = desc->nodeHead;
    if (!h || h->length < kDevHeader + room || info.keyIndex > 3) return false;
    OsNode* t = TakeMgmtNode(e);
    if (!t) return false;
    const KeyEntry& k = e.sta->keys[info.keyIndex];
    sta::MichaelState m;
    sta::MichaelInit(&m, k.txMicKey);
    uint8_t block[16] = {};
    std::memcpy(block, destination, 6);
    std::memcpy(block + 6, source, 6);
    block[12] = info.qos ? info.tid : 0; // the priority of a frame without QoS is 0
    sta::MichaelUpdate(&m, block, 16);
    sta::MichaelUpdate(&m, h->data + kDevHeader + room, h->length - kDevHeader - room);
    for (OsNode* n = h->next; n; n = n->next) sta::MichaelUpdate(&m, n->data, n->length);
    sta::MichaelFinal(&m, t->data);
    t->length = 8;
    desc->nodeTail->next = t;
    desc->nodeTail = t;
    info.trailer = t;
    return true;
}

// Whether a data frame leaves as QoS data and with what QoS Control (the
// low byte of the descriptor's transmit control; a high byte of 0xFF tells
// the device the frame is not QoS): the subtype goes into the header.
void TxSetQosControl(const StaDataEnv& e, OsTxDesc* desc, const uint8_t eth[14], uint8_t* f)
{
    StaContext* s = e.sta;
    TxInfo& info = Info(desc);
    info.qos = 0;
    desc->txControl = 0xFF10;
    if (info.amsdu) {
        // An A-MSDU is QoS data by its nature: TID and A-MSDU Present.
        info.qos = 1;
        Put16(f + 2, static_cast<uint16_t>(Get16(f + 2) | 0x0080));
        uint8_t qos = static_cast<uint8_t>(0x80 | info.tid);
        if (BaActiveTxRecord(e, info.peer, info.tid)) qos |= 0x60; // Block Ack
        desc->txControl = static_cast<uint16_t>(info.tid << 8 | qos);
        return;
    }
    const bool unicast = !IsGroup(eth);
    StaPeer* peer = nullptr;
    if (unicast) {
        peer = PeerFind(e, s->infrastructureMode != 0 ? s->currentBssid : eth);
        if (!peer) return;
    }
    const bool qosPeer = peer && ((peer->qosFlags & 2) || PeerIsHt(peer));
    if (!s->mediaConnected || (s->qosInUse != sta::kQosEdca && s->qosInUse != sta::kQosWmm)) return;
    bool qos = false;
    if (s->qosInUse == sta::kQosWmm) {
        if (!(e.layer->wmm & 1)) return;
        qos = unicast && qosPeer;
    } else {
        qos = unicast;
    }
    if (!qos) {
        desc->txControl = 0xFF00;
        return;
    }
    info.qos = 1;
    Put16(f + 2, static_cast<uint16_t>(Get16(f + 2) | 0x0080)); // QoS data
    // The TID field names the frame's traffic stream; a stream torn down
    // while the packet waited leaves the TID it was queued and numbered under.
    uint16_t control = info.tid & 0x0F;
    if (info.tspec && (info.tspec->flags & sta::kTspecUsable)) control = sta::TsInfoTsid(info.tspec->tspec) & 0x0F;
    // Under an agreement the frame asks for a block acknowledgement.
    if (info.peer && info.tid < kStaTids && BaActiveTxRecord(e, info.peer, info.tid)) control |= 0x60;
    desc->txControl = control;
}

namespace {

// The body behind the header and the protection room, in bytes.
uint32_t TxFrameBodyLength(const OsTxDesc* desc, uint32_t protectionRoom)
{
    uint32_t total = 0;
    for (const OsNode* n = desc->nodeHead; n; n = n->next) total += n->length;
    return total - kDevHeader - protectionRoom;
}

// `n` bytes of a descriptor's node chain from `offset` on; false when the
// chain is shorter.
bool ChainRead(const OsTxDesc* d, uint32_t offset, uint8_t* out, uint32_t n)
{
    for (const OsNode* node = d->nodeHead; node && n; node = node->next) {
        if (offset >= node->length) {
            offset -= node->length;
            continue;
        }
        const uint32_t take = std::min(node->length - offset, n);
        std::memcpy(out, node->data + offset, take);
        out += take;
        n -= take;
        offset = 0;
    }
    return n == 0;
}

DrvStatus TxFragment(const StaDataEnv& e, OsTxDesc* desc, uint32_t protectionRoom, uint32_t chunkMax)
{
    StaDataPath* d = e.data;
    OsObject* os = Os(e);
    const TxInfo& info = Info(desc);
    const uint32_t body = TxFrameBodyLength(desc, protectionRoom);
    const uint32_t hdr = kDevHeader + protectionRoom;
    // Each fragment is a frame of its own in a management node, copied
    // straight from the chain, all in one transfer; the encapsulation
    // protects each on its way out. A frame larger than any MSDU this layer
    // would join again on receive, or whose fragments would not fit their
    // nodes, is refused whole before any of it leaves.
    if (!chunkMax || body > kStaReassemblyMax || hdr + std::min(chunkMax, body) > e.mgmtBufferSize ||
        desc->nodeHead->length < hdr) {
        ++d->tx.encapFailures;
        StaCompleteSend(e, desc, 1);
        return DRV_FAILURE;
    }
    const uint8_t* whole = desc->nodeHead->data; // the header node holds the header and the room
    const uint32_t pieces = (body + chunkMax - 1) / chunkMax;
    const uint16_t seq = Get16(whole + 24);
    DrvStatus result = DRV_SUCCESS;
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint32_t start = i * chunkMax;
        const uint32_t chunk = std::min(chunkMax, body - start);
        OsTxDesc* fd = os->vtbl->DescListRemoveHead(os, &os->descList);
        OsNode* fn = TakeMgmtNode(e);
        if (!fd || !fn || hdr + chunk > e.mgmtBufferSize) {
            if (fd) os->vtbl->DescListAppend(os, &os->descList, fd);
            if (fn) GiveMgmtNode(e, fn);
            result = DRV_FAILURE;
            break;
        }
        std::memset(fd, 0, sizeof *fd);
        fd->owner = e.links;
        std::memcpy(fn->data, whole, hdr);
        if (!ChainRead(desc, hdr + start, fn->data + hdr, chunk)) {
            GiveMgmtNode(e, fn);
            std::memset(fd, 0, sizeof *fd);
            os->vtbl->DescListAppend(os, &os->descList, fd);
            result = DRV_FAILURE;
            break;
        }
        fn->length = hdr + chunk;
        uint16_t ffc = Get16(fn->data + 2);
        if (i + 1 < pieces) ffc |= kFcMoreFrag;
        Put16(fn->data + 2, ffc);
        Put16(fn->data + 24, static_cast<uint16_t>((seq & 0xFFF0) | i));
        fd->nodeHead = fd->nodeTail = fn;
        fd->firstFrame = i == 0;
        fd->lastFrame = i + 1 == pieces;
        fd->queue = desc->queue;
        fd->txControl = desc->txControl;
        TxInfo& fi = Info(fd);
        fi = info;
        fi.header = fn;
        fi.trailer = nullptr;
        fi.fragment = 1;
        fi.moreFragments = i + 1 < pieces;
        const DrvStatus st = DevSendData(Dev(e), fd);
        ++d->tx.fragments;
        if (st == DRV_SUCCESS) sta::StaStatisticsAdd(e.sta, sta::kStatTransmittedFragments, 1);
        StaCompleteSend(e, fd, st == DRV_SUCCESS ? 0 : 1);
        if (st != DRV_SUCCESS) {
            result = st;
            break;
        }
    }
    if (result == DRV_SUCCESS) ++d->tx.sent;
    StaCompleteSend(e, desc, result == DRV_SUCCESS ? 0 : 1);
    return result;
}

} // namespace

namespace {

// Puts the 802.11 header (with the LLC/SNAP or CKIP data header) before the
// 802.3 payload of a host packet in place of its 802.3 header, and its MICs
// where the driver protects frames. *roomOut is the protection room behind
// the header. A failure leaves the descriptor to the caller to complete.
DrvStatus TxBuild80211Header(const StaDataEnv& e, OsTxDesc* desc, int* roomOut)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    OsObject* os = Os(e);
    TxInfo& info = Info(desc);
    uint8_t eth[14];
    if (!ChainBytes(desc, eth, 14)) {
        return DRV_FAILURE;
    }
    const uint16_t type = static_cast<uint16_t>(eth[12] << 8 | eth[13]);
    // An A-MSDU's header carries its length where the ethertype would be.
    const bool eapol = !info.amsdu && type == kEtherEapol;
    if (eapol) {
        uint8_t b[21];
        if (ChainBytes(desc, b, 21)) EapolKeyFrameTest(e, b + 14, 7, true);
    }
    // Unicast data of a TID without an agreement yet asks for one when the
    // peer may take it.
    if (!eapol && !IsGroup(eth) && info.peer && info.tid < kStaTids && info.peer->txBa[info.tid].flags == 0 &&
        BaMayUseForPeer(e, info.peer) && BaShouldStart(e, info.peer, info.tid))
        BaStartTx(e, info.peer, info.tid);

    // 1. The 802.11 header in a management node.
    OsNode* h = TakeMgmtNode(e);
    if (!h) {
        return DRV_FAILURE;
    }
    info.header = h;
    const int room = TxSelectProtection(e, desc, eth, eapol);
    if (room < 0) {
        ++d->tx.refusedNoKey;
        return DRV_FAILURE;
    }
    uint8_t* f = h->data;
    std::memset(f, 0, kDevHeader + 16);
    uint16_t fc = kFcData;
    const bool viaAp = s->infrastructureMode != 0 && info.peer == d->head;
    if (viaAp) {
        fc |= kFcToDs;
        std::memcpy(f + 6, s->currentBssid, 6);
        std::memcpy(f + 12, eth + 6, 6);
        std::memcpy(f + 18, eth, 6);
    } else {
        std::memcpy(f + 6, eth, 6);
        std::memcpy(f + 12, eth + 6, 6);
        std::memcpy(f + 18, s->currentBssid, 6);
    }
    if (info.keyIndex != 0xFFFFFFFF) fc |= kFcProtected;
    Put16(f + 2, fc);
    if (IsGroup(f + 6)) info.ba = nullptr; // a group frame is never under an agreement
    const bool groupFinal = IsGroup(viaAp ? f + 18 : f + 6);
    Put16(f + 4, groupFinal ? 0 : 0x0102);
    if (groupFinal) sta::StaStatisticsAdd(s, sta::kStatMulticastTransmitted, 1);
    TxSetQosControl(e, desc, eth, f);
    // QoS frames count their sequence numbers per TID, the rest on entry 8.
    const bool perTid = !IsGroup(f + 6) && s->mediaConnected && (s->qosInUse == sta::kQosEdca || s->qosInUse == sta::kQosWmm);
    Put16(f + 24, static_cast<uint16_t>(TxNextSequence(e, info.peer, (perTid || info.amsdu) ? info.tid : kStaTids) << 4));
    if (info.qos) {
        // The QoS byte also rides in the record's address-4 field, where the
        // agreement's starting sequence number is looked for.
        f[26] = static_cast<uint8_t>(desc->txControl);
        BaTxSetSsn(e, info.peer, info.tid, f);
    }
    uint32_t at = kDevHeader + static_cast<uint32_t>(room);
    if (type > 1500 && !info.amsdu && (info.ckip == 4 || info.ckip == 5)) {
        // The CKIP data header in place of LLC/SNAP; with the driver
        // protecting frames its sequence number and MIC follow below.
        std::memcpy(f + at, sta::kCkipSnap, 8);
        std::memset(f + at + 8, 0, 8);
        f[at + 16] = eth[12];
        f[at + 17] = eth[13];
        at += sta::kCkipHeader;
    } else if (type > 1500 && !info.amsdu) {
        static const uint8_t kRfc1042[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
        std::memcpy(f + at, kRfc1042, 6);
        if (type == 0x80F3 || type == 0x8137) f[at + 5] = 0xF8; // the bridge tunnel of 802.1H
        f[at + 6] = eth[12];
        f[at + 7] = eth[13];
        at += 8;
        if (type == 0x8100 && info.qos) {
            // A tagged QoS frame: the VLAN word of this adapter and the
            // packet's 802.1Q information go before the tag.
            const uintptr_t tag = desc->packetHead
                                      ? reinterpret_cast<uintptr_t>(NDIS_PER_PACKET_INFO_FROM_PACKET(desc->packetHead, Ieee8021pPriority))
                                      : 0;
            Put16(f + at, static_cast<uint16_t>(s->vlanId << 4 | (tag & 0x0F)));
            at += 2;
        }
    }
    h->length = at;

    // 2. The 802.3 header leaves the data.
    uint32_t strip = 14;
    while (strip && desc->nodeHead) {
        OsNode* n = desc->nodeHead;
        if (n->length > strip) {
            n->data += strip;
            n->length -= strip;
            strip = 0;
        } else {
            strip -= n->length;
            desc->nodeHead = n->next;
            if (desc->nodeTail == n) desc->nodeTail = nullptr;
            n->next = nullptr;
            if (!AmsduGiveNode(e, n)) os->vtbl->NodeListAppend(os, &os->nodeList, n);
        }
    }
    h->next = desc->nodeHead;
    desc->nodeHead = h;
    if (!desc->nodeTail) desc->nodeTail = h;

    // 3. The CKIP MIC over the header and the whole payload.
    if ((info.ckip == 4 || info.ckip == 5) && s->softwareCrypto && type > 1500 && !info.amsdu) {
        const uint32_t headerAt = kDevHeader + static_cast<uint32_t>(room);
        const uint8_t tx = s->ckip.txIndex;
        auto& slot = s->ckip.slots[tx];
        if (tx > 3 || !slot.valid) {
            return DRV_FAILURE;
        }
        uint8_t* header = f + headerAt;
        const uint32_t sequence = slot.sequence;
        slot.sequence += 2;
        for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
        uint32_t payload = 0;
        for (OsNode* n = h->next; n; n = n->next) payload += n->length;
        const uint32_t bodyLength = sta::kCkipHeader + payload;
        sta::CkipMicState m;
        sta::CkipMicInit(&m, slot.key);
        sta::CkipMicUpdate(&m, f + 18, 6); // destination (address 3 through the access point)
        sta::CkipMicUpdate(&m, f + 12, 6); // source
        const uint8_t l[2] = {static_cast<uint8_t>(bodyLength >> 8), static_cast<uint8_t>(bodyLength)};
        sta::CkipMicUpdate(&m, l, 2);
        sta::CkipMicUpdate(&m, header, 8);
        sta::CkipMicUpdate(&m, header + 12, 4);
        sta::CkipMicUpdate(&m, header + 16, 2);
        for (OsNode* n = h->next; n; n = n->next) sta::CkipMicUpdate(&m, n->data, n->length);
        const uint32_t mic = sta::CkipMicFinal(&m);
        for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(mic >> (24 - 8 * i));
    }

    // 4. The Michael MIC of a TKIP frame protected here, over the whole MSDU.
    if (info.keyIndex != 0xFFFFFFFF && info.cipher == sta::kStatusTkip && !info.ckip && s->softwareCrypto &&
        !TkipAppendTxMic(e, desc, viaAp ? f + 18 : f + 6, eth + 6, static_cast<uint32_t>(room))) {
        return DRV_FAILURE;
    }
    *roomOut = room;
    return DRV_SUCCESS;
}

} // namespace

DrvStatus StaSendFrame(const StaDataEnv& e, OsTxDesc* desc)
{
    StaDataPath* d = e.data;
    const TxInfo& info = Info(desc);
    int room = 0;
    if (TxBuild80211Header(e, desc, &room) != DRV_SUCCESS) {
        StaCompleteSend(e, desc, 1);
        return DRV_FAILURE;
    }

    // 4. Whole, or in fragments when the body exceeds the threshold.
    const uint32_t overhead = info.cipher == sta::kStatusWep ? 36 : info.cipher == sta::kStatusTkip ? 48
                            : info.cipher == sta::kStatusAes ? 44 : 28;
    const uint32_t body = TxFrameBodyLength(desc, static_cast<uint32_t>(room));
    const uint32_t chunkMax = d->fragThreshold > overhead ? d->fragThreshold - overhead : 256;
    // An A-MSDU is never fragmented.
    if (body > chunkMax && body > 0 && !info.amsdu) return TxFragment(e, desc, static_cast<uint32_t>(room), chunkMax);
    const DrvStatus st = DevSendData(Dev(e), desc);
    if (st == DRV_SUCCESS) {
        ++d->tx.sent;
        sta::StaStatisticsAdd(e.sta, sta::kStatTransmittedFragments, 1);
    } else {
        ++d->tx.encapFailures;
    }
    StaCompleteSend(e, desc, st == DRV_SUCCESS ? 0 : 1);
    return st;
}

void StaSendVendorModeFrame(const StaDataEnv& e)
{
    OsObject* os = Os(e);
    StaContext* s = e.sta;
    OsTxDesc* fd = os->vtbl->DescListRemoveHead(os, &os->descList);
    OsNode* fn = fd ? TakeMgmtNode(e) : nullptr;
    if (!fd || !fn) {
        if (fd) os->vtbl->DescListAppend(os, &os->descList, fd);
        return;
    }
    // Numbers 1 to 4095, then 1 again.
    e.data->vendorCounter = static_cast<uint16_t>(e.data->vendorCounter % 4095 + 1);
    uint8_t* f = fn->data;
    std::memset(f, 0, 43);
    Put16(f, 11);
    Put16(f + 2, kFcData | kFcToDs);
    Put16(f + 4, 0x0102);
    std::memcpy(f + 6, s->currentBssid, 6);
    std::memcpy(f + 12, s->ownAddress, 6);
    std::memcpy(f + 18, s->currentBssid, 6);
    Put16(f + 24, static_cast<uint16_t>(e.data->vendorCounter << 4));
    const uint8_t body[11] = {0xAA, 0xAA, 0x03, sta::kChipOui[0], sta::kChipOui[1], sta::kChipOui[2], 0, 0, 3, 2, 0};
    std::memcpy(f + kDevHeader, body, sizeof body);
    fn->length = 43;
    std::memset(fd, 0, sizeof *fd);
    fd->owner = e.links;
    fd->nodeHead = fd->nodeTail = fn;
    fd->firstFrame = fd->lastFrame = 1;
    fd->txControl = 0xFF10;
    // The device copies the frame into its transfer: both go back at once.
    DevSendData(Dev(e), fd);
    GiveMgmtNode(e, fn);
    std::memset(fd, 0, sizeof *fd);
    os->vtbl->DescListAppend(os, &os->descList, fd);
}

DrvStatus StaCompleteSend(const StaDataEnv& e, OsTxDesc* desc, uint32_t status)
{
    OsObject* os = Os(e);
    TxInfo& info = Info(desc);
    if (info.ba) BaNoteTxDone(e, info.ba);
    // The header and trailer nodes are the layer's own: they go back to
    // the management list, the rest with the packets.
    auto unlink = [&](OsNode* node) {
        if (!node) return;
        OsNode* prev = nullptr;
        for (OsNode* n = desc->nodeHead; n; prev = n, n = n->next) {
            if (n != node) continue;
            if (prev) prev->next = n->next;
            else desc->nodeHead = n->next;
            if (desc->nodeTail == n) desc->nodeTail = prev;
            break;
        }
        GiveMgmtNode(e, node);
    };
    unlink(info.header);
    unlink(info.trailer);
    info.header = info.trailer = nullptr;
    if (info.amsdu) return AmsduRelease(e, desc) == 0 ? DRV_SUCCESS : DRV_FAILURE;
    if (info.fragment) {
        std::memset(desc, 0, sizeof *desc);
        os->vtbl->DescListAppend(os, &os->descList, desc);
        return DRV_SUCCESS;
    }
    return os->vtbl->SendComplete(os, desc, status);
}

// CCMP on its way out: the next packet number of the key; protected here
// with the driver protecting frames, else only the CCMP header written for
// the device, which adds the MIC.
DrvStatus CcmpEncapFrame(const StaDataEnv& e, OsTxDesc* desc, uint8_t* frame, uint16_t* length)
{
    StaContext* s = e.sta;
    const TxInfo& info = Info(desc);
    const uint32_t index = info.keyIndex;
    sta::BssSlot* slot = s->currentSlot;
    if (index > 3 || !slot || !KeyUsable(slot->keys[index])) return DRV_FAILURE;
    KeyEntry& k = slot->keys[index];
    sta::SeqCounter pn{k.txSeqLow, k.txSeqHigh};
    sta::TscAdvance(&pn);
    k.txSeqLow = pn.low;
    k.txSeqHigh = pn.high;
    if (s->softwareCrypto)
        return sta::CcmpEncrypt(frame, length, static_cast<uint8_t>(index), k.material, sta::SeqValue(pn),
                                info.qos ? info.tid : 0)
                   ? DRV_SUCCESS
                   : DRV_FAILURE;
    if (*length <= sta::kProtPayload) return DRV_FAILURE;
    sta::CcmpWriteHeader(frame, sta::SeqValue(pn), static_cast<uint8_t>(index));
    *length = static_cast<uint16_t>(*length + 8);
    return DRV_SUCCESS;
}

DrvStatus StaEncapTxFrame(const StaDataEnv& e, OsTxDesc* desc, uint8_t* frame, uint16_t* length)
{
    StaContext* s = e.sta;
    if (*length < kDevHeader) return DRV_SUCCESS;
    Put16(frame, static_cast<uint16_t>(*length - kDevHeader));
    const uint16_t fc = Get16(frame + 2);
    if (((fc >> 2) & 3) != 2 || !(fc & kFcProtected)) return DRV_SUCCESS;
    const TxInfo& info = Info(desc);
    const uint32_t index = info.keyIndex;
    // A frame marked protected leaves protected or not at all.
    if (index > 3) return DRV_FAILURE;
    switch (info.cipher) {
    case sta::kStatusWep:
        if (!s->softwareCrypto) {
            *length = static_cast<uint16_t>(*length + 4);
            break;
        }
        if (info.ckip == 3 || info.ckip == 4) {
            uint32_t n = *length;
            if (!sta::CkipEncapFrame(s, frame, &n)) return DRV_FAILURE;
            *length = static_cast<uint16_t>(n);
            break;
        }
        {
            const WepKeyEntry& w = s->wepKeys[index];
            if (!sta::WepEncryptFrame(frame, *length - sta::kWepPayload, ++s->wepIv, static_cast<uint8_t>(index),
                                      w.keyMaterial, w.keyLength))
                return DRV_FAILURE;
            *length = static_cast<uint16_t>(*length + 4);
        }
        break;
    case sta::kStatusTkip:
        if (!s->softwareCrypto) {
            *length = static_cast<uint16_t>(*length + ((fc & kFcMoreFrag) ? 4 : 12));
            break;
        }
        if (info.ckip) {
            uint32_t n = *length;
            if (!sta::CkipEncapFrame(s, frame, &n)) return DRV_FAILURE;
            *length = static_cast<uint16_t>(n);
            break;
        }
        {
            KeyEntry& k = s->keys[index];
            if (!KeyUsable(k)) return DRV_FAILURE;
            sta::TkipTxKey key{};
            std::memcpy(key.tk, k.temporalKey, 16);
            std::memcpy(key.ownAddress, s->ownAddress, 6);
            key.tsc = {k.txSeqLow, k.txSeqHigh};
            if (!sta::TkipEncapFrame(frame, length, static_cast<uint8_t>(index), &key)) return DRV_FAILURE;
            k.txSeqLow = key.tsc.low;
            k.txSeqHigh = key.tsc.high;
            std::memcpy(k.ttak, key.ttak, sizeof k.ttak);
        }
        break;
    case sta::kStatusAes:
        if (CcmpEncapFrame(e, desc, frame, length) != DRV_SUCCESS) return DRV_FAILURE;
        break;
    default: return DRV_FAILURE;
    }
    Put16(frame, static_cast<uint16_t>(*length - kDevHeader));
    return DRV_SUCCESS;
}

// --- receive ---
namespace {

// Decrypts a protected frame in place; false when it is to be dropped.
// Checks and decrypts a CCMP frame in place under the current network's key;
// the length shrinks by the CCMP header and MIC.
bool CcmpDecapFrame(const StaDataEnv& e, uint8_t* f, uint32_t* n, uint8_t tid, uint8_t* keyIndex)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    uint16_t length = static_cast<uint16_t>(*n);
    uint8_t index = 0;
    uint64_t pn = 0;
    if (!sta::CcmpFrameHeader(f, *n, &index, &pn)) {
        ++d->rx.shortFrames;
        return false;
    }
    if (!IsGroup(f + 6)) index = 0;
    sta::BssSlot* slot = s->currentSlot;
    // Never under a key that was not installed.
    if (!slot || !KeyUsable(slot->keys[index])) {
        ++d->rx.noKey;
        return false;
    }
    KeyEntry& k = slot->keys[index];
    if (pn <= RxCounter(k)) {
        ++d->rx.replays;
        return false;
    }
    if (sta::CcmpDecrypt(f, &length, k.material, tid) != 0) {
        ++d->rx.micFailures;
        return false;
    }
    // The replay counter moves only for a frame whose MIC held.
    SetRxCounter(k, pn);
    *keyIndex = index;
    *n = length;
    return true;
}

// A key-permutation frame under the CKIP slot of its key index, the IV kept
// until the body moves down over it.
bool CkipDecap(const StaDataEnv& e, uint8_t* f, uint32_t* n)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    if (*n < sta::kWepMinFrame) {
        ++d->rx.shortFrames;
        return false;
    }
    const uint8_t index = f[35] >> 6;
    if (!s->ckip.slots[index].valid) {
        ++d->rx.noKey;
        return false;
    }
    const int32_t left = sta::CkipDecapFrame(s, s->ckip.slots[index].key, f, *n);
    if (left < 0) {
        ++d->rx.icvFailures;
        return false;
    }
    std::memmove(f + kDevHeader, f + kDevHeader + 4, static_cast<uint32_t>(left) - kDevHeader - 4);
    *n = static_cast<uint32_t>(left) - 4;
    return true;
}

bool StaDecapRxFrame(const StaDataEnv& e, uint8_t* f, uint32_t* n, uint8_t tid, TkipRx* tkip)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    const bool group = IsGroup(f + 6);
    const uint32_t status = group ? s->groupStatus : s->encryptionStatus;
    uint16_t length = static_cast<uint16_t>(*n);
    const uint8_t ckip = s->ckip.mode & (sta::kCkipModeKp | sta::kCkipModeMic);
    // The network's key-permutation mode: permuted WEP frames, and frames
    // of any other status than WEP and AES.
    if (ckip && status != sta::kStatusAes && (status != sta::kStatusWep || (ckip & sta::kCkipModeKp)))
        return CkipDecap(e, f, n);
    switch (status) {
    case sta::kStatusAes: {
        uint8_t index = 0;
        return CcmpDecapFrame(e, f, n, tid, &index);
    }
    case sta::kStatusTkip: {
        uint8_t index = 0;
        uint64_t tsc = 0;
        if (!sta::TkipFrameHeader(f, *n, &index, &tsc)) {
            ++d->rx.shortFrames;
            return false;
        }
        KeyEntry& k = s->keys[index];
        if (!KeyUsable(k)) {
            ++d->rx.noKey;
            return false;
        }
        if (tsc <= RxCounter(k)) {
            ++d->rx.replays;
            return false;
        }
        if (sta::TkipDecapFrame(f, &length, k.temporalKey) != sta::kVerdictTkip) {
            ++d->rx.icvFailures;
            return false;
        }
        // The counter moves when Michael held (RxCheckMichael).
        tkip->keyIndex = index;
        tkip->tsc = tsc;
        *n = length;
        return true;
    }
    case sta::kStatusWep: {
        if (*n < sta::kWepMinFrame) {
            ++d->rx.shortFrames;
            return false;
        }
        const uint8_t index = f[35] >> 6;
        const WepKeyEntry& w = s->wepKeys[index];
        if (!w.length) {
            ++d->rx.noKey;
            return false;
        }
        if (sta::WepDecryptFrame(f + kDevHeader, *n - kDevHeader, w.keyMaterial, w.keyLength) < 0) {
            ++d->rx.icvFailures;
            return false;
        }
        *n -= 8;
        return true;
    }
    default:
        ++d->rx.noKey;
        return false;
    }
}

DrvStatus RxCheckMichaelAt(const StaDataEnv& e, uint8_t* f, uint32_t* n, const TkipRx& tkip, uint8_t tid);

void ReleaseReassembly(MpLinks* links, OsTxDesc* desc);

} // namespace

// An EAPOL frame (from its version byte) that is an EAPOL-Key frame of the
// WPA or RSN descriptor: one sent ends the group key handshake; a group
// message received starts it, and a scan that runs gives way so that the
// answer is not held off the channel.
void EapolKeyFrameTest(const StaDataEnv& e, const uint8_t* eapol, uint32_t length, bool sent)
{
    if (length < 7 || (eapol[0] != 1 && eapol[0] != 2) || eapol[1] != 3 || (eapol[4] != 2 && eapol[4] != 254)) return;
    if (sent) {
        e.data->groupKeyMessage = 0;
        return;
    }
    if (eapol[6] & 0x08) return; // pairwise
    e.data->groupKeyMessage = 1;
    if (e.sta->flags & sta::kFlagScan) sta::ScanAbort(e.sta);
}

namespace {

// A split A-MSDU's descriptor came back: its extra subframe nodes go back
// to the node list before the receive buffer goes back to the device.
void ReleaseAmsdu(MpLinks* links, OsTxDesc* desc)
{
    OsNode* extra = desc->nodeHead ? desc->nodeHead->next : nullptr;
    if (desc->nodeHead) desc->nodeHead->next = nullptr;
    desc->nodeTail = desc->nodeHead;
    if (extra && links && links->os) links->os->vtbl->NodeListAppend(links->os, &links->os->nodeList, extra);
    desc->release = nullptr;
    if (links && links->dev) DevReturnRxBuffer(links->dev, desc);
}

// A QoS data frame with A-MSDU Present: each subframe for us becomes an
// 802.3 packet that points into the receive buffer. The body is checked
// whole first; a malformed one is dropped and counted, nothing indicated.
DrvStatus AmsduDeaggregateRx(const StaDataEnv& e, OsTxDesc* desc, uint8_t* f, uint32_t n)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    if (desc->release) {
        // Joined from fragments: an A-MSDU is never fragmented, so this is no
        // aggregate to trust. Its own release frees the reassembly buffer.
        ++d->amsduRx.malformed;
        desc->release(e.links, desc);
        return DRV_FAILURE;
    }
    sta::AmsduPiece pieces[kStaAmsduMaxSubframes];
    const int count = sta::AmsduSplit(f + kDevHeader, n - kDevHeader, s->ownAddress, pieces,
                                      kStaAmsduMaxSubframes, d->amsduRx);
    if (count <= 0) {
        ReleaseRx(e, desc);
        return DRV_FAILURE;
    }
    if (StaPeer* from = PeerFind(e, f + 12)) {
        // By the subframes it carried, those for other stations included.
        const uint32_t subframes = d->amsduRx.lastSubframes;
        ++from->rxAmsdus[0];
        ++from->rxAmsdus[subframes < 6 ? subframes : 6];
    }
    OsNode* first = desc->nodeHead;
    first->next = nullptr;
    desc->nodeTail = first;
    for (int i = 0; i < count; ++i) {
        OsNode* node = first;
        if (i > 0) {
            node = Os(e)->vtbl->NodeListRemoveHead(Os(e), &Os(e)->nodeList);
            if (!node) break; // the rest of the aggregate is lost, the start still goes up
            std::memset(node, 0, sizeof(*node));
            desc->nodeTail->next = node;
            desc->nodeTail = node;
            desc->release = ReleaseAmsdu;
        }
        node->data = f + kDevHeader + pieces[i].offset;
        node->length = pieces[i].length;
        // EAPOL inside an aggregate gets the checks a frame of its own gets,
        // and the utility sees it as it would see that frame.
        if (pieces[i].ethertype == kEtherEapol && pieces[i].length > 14) {
            EapolKeyFrameTest(e, node->data + 14, pieces[i].length - 14, false);
            if (s->port.UtilityAttached && s->port.UtilityAttached(s->port.device))
                CtlPostEvent(e.links, CtlEvtEapolFrame, node->data, pieces[i].length);
        }
        ++d->rx.delivered;
        if (StaPeer* from = PeerFind(e, node->data + 6)) ++from->rxFrames;
    }
    return Os(e)->vtbl->IndicateReceive(Os(e), desc);
}

// 802.3 in place of the 802.11 header and LLC/SNAP; indicates the frame.
// Rewrites a received data frame in place as an 802.3 frame in the first
// node (true). False when the frame was dropped or handed elsewhere (IAPP,
// A-MSDU deaggregation); *answer then holds the status to return.
bool RxConvertTo8023(const StaDataEnv& e, OsTxDesc* desc, uint8_t* f, uint32_t n, bool* eapolOut, DrvStatus* answer)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    const uint16_t fc = Get16(f + 2);
    uint8_t da[6], sa[6];
    std::memcpy(da, (fc & kFcToDs) ? f + 18 : f + 6, 6);
    std::memcpy(sa, (fc & kFcFromDs) ? ((fc & kFcToDs) ? f + 26 : f + 18) : f + 12, 6);
    const uint32_t headerLength = RxHdr(desc).length ? RxHdr(desc).length : kDevHeader;
    if (n < headerLength) {
        ++d->rx.shortFrames;
        ReleaseRx(e, desc);
        *answer = DRV_FAILURE;
        return false;
    }
    uint8_t* body = f + headerLength;
    const uint32_t bodyLength = n - headerLength;
    RxVlanPriority(desc, f, n);
    if (s->ccx.on && sta::IsIappFrame(f, n)) {
        // IAPP frames are the CCX service's, never the protocol's.
        sta::IappReceive(s, f, n);
        ReleaseRx(e, desc);
        *answer = DRV_SUCCESS;
        return false;
    }
    uint32_t strip = 0;
    uint16_t type = static_cast<uint16_t>(bodyLength);
    const bool ckipHeader = bodyLength >= 8 && std::memcmp(body, sta::kCkipSnap, 8) == 0;
    if ((s->ckip.mode & sta::kCkipModeMic) && (fc & kFcProtected) && !ckipHeader) {
        // Under the MIC every protected frame carries the CKIP header. The
        // ICV is linear, so anyone can turn that header's bytes into a plain
        // LLC/SNAP header; such a frame is taken for a forgery, not passed
        // on without its MIC check.
        ++d->rx.micFailures;
        ReleaseRx(e, desc);
        *answer = DRV_FAILURE;
        return false;
    }
    if ((s->ckip.mode & sta::kCkipModeMic) && ckipHeader) {
        // A CKIP data header: its MIC must hold (group frames under the
        // group slot); the ethertype follows the sequence number.
        const uint8_t slotIndex = IsGroup(f + 6) ? s->ckip.groupIndex : s->ckip.txIndex;
        if (bodyLength < sta::kCkipHeader || slotIndex > 3 || !s->ckip.slots[slotIndex].valid ||
            sta::CkipVerifyRxMic(s->ckip.slots[slotIndex].key, f, kDevHeader, bodyLength) < 0) {
            ++d->rx.micFailures;
            ReleaseRx(e, desc);
            *answer = DRV_FAILURE;
            return false;
        }
        strip = sta::kCkipHeader;
        type = static_cast<uint16_t>(body[16] << 8 | body[17]);
    } else if (bodyLength >= 11 && body[0] == 0xAA && body[1] == 0xAA && body[2] == 0x03 &&
               std::memcmp(body + 3, sta::kChipOui, 3) == 0 && body[6] == 0 && body[7] == 0) {
        // The peer's vendor-mode announcement: the device learns the peer's
        // mode, and a station in mode 0 or 2 announces its own.
        FwSend0116Set(Dev(e), 1, body[10]);
        const uint8_t mode = e.layer->vendorLinkMode;
        if (mode == 0 || mode == 2) StaSendVendorModeFrame(e);
        strip = 10;
        type = static_cast<uint16_t>(body[8] << 8 | body[9]);
    } else if (bodyLength >= 8 && body[0] == 0xAA && body[1] == 0xAA && body[2] == 0x03 && body[3] == 0) {
        const uint16_t t = static_cast<uint16_t>(body[6] << 8 | body[7]);
        const bool tunnel = body[4] == 0 && body[5] == 0xF8;
        const bool rfc1042 = body[4] == 0 && body[5] == 0 && t != 0x80F3 && t != 0x8137;
        if (tunnel || rfc1042) {
            strip = 8;
            type = t;
            // A tagged QoS frame carries the sender's VLAN word after the
            // header (taken above as the 802.1Q information); the tag itself
            // stays in the frame. Frames without QoS never carry the word, so
            // their tag is not cut short.
            if (t == 0x8100 && RxHdr(desc).qos && bodyLength >= 10) strip = 10;
        }
    }
    const bool eapol = type == kEtherEapol;
    // (With the keys in the device, frames it decrypted come up without the
    // Protected bit; the device drops what fails its checks.)
    if (s->softwareCrypto && s->privacyInUse && !(fc & kFcProtected) && !eapol &&
        s->encryptionStatus != sta::kStatusDisabled) {
        // Clear data on a protected network is not ours to deliver.
        ++d->rx.unprotected;
        ReleaseRx(e, desc);
        *answer = DRV_FAILURE;
        return false;
    }
    const uint8_t subtype = static_cast<uint8_t>((fc >> 4) & 0xF);
    if ((subtype & 8) && (f[26] & 0x80)) {
        *answer = AmsduDeaggregateRx(e, desc, f, n);
        return false;
    }
    if (eapol) EapolKeyFrameTest(e, body + strip, bodyLength - strip, false);
    uint8_t* out = body + strip - 14;
    std::memcpy(out, da, 6);
    std::memcpy(out + 6, sa, 6);
    out[12] = static_cast<uint8_t>(type >> 8);
    out[13] = static_cast<uint8_t>(type);
    desc->nodeHead->data = out;
    desc->nodeHead->length = 14 + bodyLength - strip;
    desc->nodeHead->next = nullptr;
    *eapolOut = eapol;
    return true;
}

DrvStatus Deliver(const StaDataEnv& e, OsTxDesc* desc, uint8_t* f, uint32_t n)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    bool eapol = false;
    DrvStatus answer = DRV_SUCCESS;
    if (!RxConvertTo8023(e, desc, f, n, &eapol, &answer)) return answer;
    // The utility that holds the control device sees the EAPOL frames too
    // (user event 132, the 802.3 frame).
    if (eapol && s->port.UtilityAttached && s->port.UtilityAttached(s->port.device) && s->port.PostEventData)
        s->port.PostEventData(s->port.device, CtlEvtEapolFrame, desc->nodeHead->data, desc->nodeHead->length);
    ++d->rx.delivered;
    // A sender we keep no entry for is counted only in the adapter's total.
    if (StaPeer* from = PeerFind(e, desc->nodeHead->data + 6)) ++from->rxFrames;
    return Os(e)->vtbl->IndicateReceive(Os(e), desc);
}

// The held fragments of the MSDU a frame belongs to go back, counted.
void DropReassembly(const StaDataEnv& e, const uint8_t* f)
{
    StaReassembly& r = e.data->reassembly;
    if (!r.first || !Same(f + 12, r.transmitter) || (Get16(f + 24) >> 4) != r.sequence) return;
    ReleaseRx(e, r.first);
    r.first = nullptr;
    r.count = 0;
    r.length = 0;
    ++e.data->rx.defragDrops;
}

DrvStatus RxDefragment(const StaDataEnv& e, OsTxDesc* desc, uint8_t* f, uint32_t n, uint8_t tid, const TkipRx& tkip)
{
    StaDataPath* d = e.data;
    StaReassembly& r = d->reassembly;
    const uint16_t sc = Get16(f + 24);
    const uint16_t frag = sc & 0xF;
    const uint16_t seq = sc >> 4;
    const bool more = (Get16(f + 2) & kFcMoreFrag) != 0;
    auto dropAll = [&] {
        if (r.first) ReleaseRx(e, r.first);
        r.first = nullptr;
        r.count = 0;
        r.length = 0;
        ++d->rx.defragDrops;
    };
    if (frag == 0) {
        if (r.first) dropAll();
        if (r.busy || n > kStaReassemblyMax) {
            ++d->rx.defragDrops;
            ReleaseRx(e, desc);
            return DRV_FAILURE;
        }
        std::memcpy(r.buffer, f, n);
        r.length = n;
        r.first = desc;
        r.count = 1;
        r.sequence = seq;
        r.tid = tid;
        r.tkipIndex = tkip.keyIndex;
        r.tkipTsc = tkip.tsc;
        std::memcpy(r.transmitter, f + 12, 6);
        return DRV_SUCCESS;
    }
    // Only the next fragment of the same transmitter, sequence and TID joins
    // (under TKIP, under the same key with a counter beyond the last one's).
    const bool tkipInOrder = tkip.keyIndex == r.tkipIndex && (tkip.keyIndex == 0xFF || tkip.tsc > r.tkipTsc);
    if (!r.first || frag != r.count || r.count >= 8 || seq != r.sequence || tid != r.tid ||
        !Same(f + 12, r.transmitter) || !tkipInOrder || r.length + (n - kDevHeader) > kStaReassemblyMax) {
        dropAll();
        ReleaseRx(e, desc);
        return DRV_FAILURE;
    }
    std::memcpy(r.buffer + r.length, f + kDevHeader, n - kDevHeader);
    r.length += n - kDevHeader;
    r.tkipTsc = tkip.tsc;
    ++r.count;
    ReleaseRx(e, desc);
    if (more) return DRV_SUCCESS;
    // Whole: the first descriptor carries the joined frame from the layer's
    // buffer up to NDIS; the buffer is free again when it comes back.
    OsTxDesc* first = r.first;
    r.first = nullptr;
    r.count = 0;
    r.busy = 1;
    first->release = ReleaseReassembly;
    first->nodeHead->data = r.buffer;
    uint8_t* joined = r.buffer;
    Put16(joined + 2, static_cast<uint16_t>(Get16(joined + 2) & ~kFcMoreFrag));
    uint32_t length = r.length;
    if (r.tkipIndex != 0xFF) {
        const TkipRx whole{r.tkipIndex, r.tkipTsc};
        if (RxCheckMichaelAt(e, joined, &length, whole, r.tid) != DRV_SUCCESS) {
            ReleaseReassembly(e.links, first);
            return DRV_FAILURE;
        }
    }
    return Deliver(e, first, joined, length);
}

// NDIS gave the joined frame back: the adapter's reassembly buffer is free
// again (found through the links, never through a table that could outlive
// the adapter).
void ReleaseReassembly(MpLinks* links, OsTxDesc* desc)
{
    if (StaDataPath* d = links ? StaDataOf(links->layer) : nullptr) d->reassembly.busy = 0;
    desc->release = nullptr;
    if (links && links->dev) DevReturnRxBuffer(links->dev, desc);
}

} // namespace

void StaRunHeldRx(const StaDataEnv& e)
{
    OsTxDesc* held = e.data->ckipHeld;
    if (!held) return;
    e.data->ckipHeld = nullptr;
    StaReceiveData(e, held, e.data->ckipHeldLength);
}

void StaDropHeldRx(const StaDataEnv& e)
{
    OsTxDesc* held = e.data->ckipHeld;
    if (!held) return;
    e.data->ckipHeld = nullptr;
    ReleaseRx(e, held);
}

DrvStatus StaReceiveData(const StaDataEnv& e, OsTxDesc* desc, uint32_t length)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    uint8_t* f = desc->nodeHead->data;
    uint32_t n = std::min<uint32_t>(length, Get16(f));
    if (n < kDevHeader) n = length;
    const uint16_t fc = Get16(f + 2);
    if (!s->mediaConnected || n < kDevHeader) {
        ReleaseRx(e, desc);
        return DRV_SUCCESS;
    }
    const uint32_t headerLength = RxHeaderLength(desc, f);
    const uint8_t subtype = static_cast<uint8_t>((fc >> 4) & 0xF);
    if (subtype & 4) { // no data (null and QoS null)
        ReleaseRx(e, desc);
        return DRV_SUCCESS;
    }
    if (s->infrastructureMode != 0) {
        // From the access point only, and never our own frames relayed back.
        const bool fromAp = (fc & (kFcFromDs | kFcToDs)) == kFcFromDs && Same(f + 12, s->currentBssid);
        if (!fromAp || Same(f + 18, s->ownAddress)) {
            ++d->rx.foreign;
            ReleaseRx(e, desc);
            return DRV_FAILURE;
        }
        s->missedBeacons = 0;
    } else {
        // Ad hoc: station to station within our own network only.
        if ((fc & (kFcFromDs | kFcToDs)) != 0 || !Same(f + 18, s->currentBssid) || Same(f + 12, s->ownAddress)) {
            ++d->rx.foreign;
            ReleaseRx(e, desc);
            return DRV_FAILURE;
        }
        s->missedBeacons = 0;
    }
    const uint8_t tid = RxHdr(desc).qos ? (f[RxQosAt(headerLength)] & 0x0F) : 0;
    const uint32_t seqIndex = RxHdr(desc).qos ? tid : kStaTids;
    // TIDs 8 to 15 belong to traffic streams, which this station never sets
    // up: it keeps no receive state for them.
    if (tid >= kStaTids) {
        ++d->rx.foreign;
        ReleaseRx(e, desc);
        return DRV_FAILURE;
    }
    const bool fragment = (Get16(f + 24) & 0xF) || (fc & kFcMoreFrag);
    // With the keys in the device, a Michael failure is the device's to
    // find: the frame comes up marked in its receive status, and is reported
    // and dropped here with the MSDU it ends.
    if (!s->softwareCrypto && (desc->rxInfo2 & 0x0004)) {
        ++d->rx.micFailures;
        if (fragment) DropReassembly(e, f);
        ReportMicFailure(e, (desc->rxInfo2 >> 3) & 1, (desc->rxInfo2 >> 4) & 3, f);
        ReleaseRx(e, desc);
        return DRV_FAILURE;
    }
    // Key-permutation hold: a protected frame that comes before two keys are
    // set, and before the key it names, waits (one at a time) for its key or
    // the second; a broadcast one is dropped. (A frame whose key is there
    // goes on: with a single key, as a static WEP network has, a held frame
    // would wait for a second key that never comes.)
    if (s->ckip.mode && s->ckip.keySetCount < 2 && (fc & kFcProtected) && !d->ckipHeld &&
        n >= headerLength + 4 && !s->ckip.slots[f[headerLength + 3] >> 6].valid) {
        if (Same(f + 6, kBroadcast)) {
            ++d->rx.noKey;
            ReleaseRx(e, desc);
            return DRV_FAILURE;
        }
        d->ckipHeld = desc;
        d->ckipHeldLength = length;
        return DRV_FAILURE;
    }
    TkipRx tkip;
    if (fc & kFcProtected) {
        if (!StaDecapRxFrame(e, f, &n, tid, &tkip)) {
            ReleaseRx(e, desc);
            return DRV_FAILURE;
        }
    }
    // Retried frames whose sequence control this transmitter and TID
    // delivered last are duplicates.
    const uint16_t sc = Get16(f + 24);
    StaPeer* peer = PeerFind(e, f + 12);
    // A sender without an entry of its own (an ad hoc station we never sent
    // to) is remembered apart: its sequence numbers are not another
    // sender's, and a retry of its frames is still caught.
    StaRxHistory* history = peer ? &peer->rxHistory : &d->otherSender;
    if (!peer && !Same(history->transmitter, f + 12)) {
        std::memset(history, 0, sizeof *history);
        std::memcpy(history->transmitter, f + 12, 6);
    }
    if ((fc & kFcRetry) && history->lastRxSeen[seqIndex] && history->lastRxSeq[seqIndex] == sc) {
        ++d->rx.duplicates;
        ReleaseRx(e, desc);
        return DRV_FAILURE;
    }
    history->lastRxSeq[seqIndex] = sc;
    history->lastRxSeen[seqIndex] = 1;
    RxFrameLength(desc) = n;
    RxTkip(desc) = tkip;
    if (BaRecord* r = RxClassifyQos(e, f, n, peer)) {
        BaRxData(e, r, desc, f, n);
        return DRV_SUCCESS;
    }
    return StaDeliverRxData(e, desc);
}

DrvStatus StaDeliverRxData(const StaDataEnv& e, OsTxDesc* desc)
{
    uint8_t* f = desc->nodeHead->data;
    uint32_t n = RxFrameLength(desc);
    const TkipRx tkip = RxTkip(desc);
    const uint16_t fc = Get16(f + 2);
    const uint16_t sc = Get16(f + 24);
    const uint8_t tid = RxHdr(desc).qos ? (f[RxQosAt(RxHdr(desc).length)] & 0x0F) : 0;
    if ((sc & 0xF) || (fc & kFcMoreFrag)) return RxDefragment(e, desc, f, n, tid, tkip);
    if (tkip.keyIndex != 0xFF && RxCheckMichaelAt(e, f, &n, tkip, tid) != DRV_SUCCESS) {
        ReleaseRx(e, desc);
        return DRV_FAILURE;
    }
    return Deliver(e, desc, f, n);
}

uint32_t RxHeaderLength(OsTxDesc* desc, const uint8_t* frame)
{
    const uint16_t fc = Get16(frame + 2);
    const bool qos = ((fc >> 2) & 3) == 2 && (fc & 0x0080);
    const bool wds = (fc & (kFcToDs | kFcFromDs)) == (kFcToDs | kFcFromDs);
    RxHeader& h = RxHdr(desc);
    h.qos = qos ? 1 : 0;
    h.length = static_cast<uint8_t>(qos && wds ? 34 : kDevHeader);
    return h.length;
}

void RxVlanPriority(OsTxDesc* desc, const uint8_t* frame, uint32_t length)
{
    const RxHeader& h = RxHdr(desc);
    const uint32_t at = h.length ? h.length : kDevHeader;
    const uint8_t* b = frame + at;
    if (length >= at + 10 && b[0] == 0xAA && b[1] == 0xAA && b[2] == 0x03 && b[6] == 0x81 && b[7] == 0x00)
        desc->priority = Get16(b + 8);
    else if (h.qos && length >= RxQosAt(at) + 2)
        desc->priority = frame[RxQosAt(at)] & 7;
    else
        desc->priority = 0;
}

// --- MIC failures and countermeasures ---
namespace {

// Michael of a TKIP MSDU decrypted here (length with the 8-byte MIC): good,
// the receive counter takes the MSDU's last counter and the MIC leaves the
// frame; bad, the failure counts towards the countermeasures.
DrvStatus RxCheckMichaelAt(const StaDataEnv& e, uint8_t* f, uint32_t* n, const TkipRx& tkip, uint8_t tid)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    if (*n < kDevHeader + 8u || tkip.keyIndex > 3) {
        ++d->rx.shortFrames;
        return DRV_FAILURE;
    }
    KeyEntry& k = s->keys[tkip.keyIndex];
    const uint8_t* sa = (Get16(f + 2) & kFcFromDs) ? f + 18 : f + 12;
    uint8_t mic[8];
    sta::MichaelMic(nullptr, 0, f + kDevHeader, *n - kDevHeader - 8u, f + 6, sa, tid, k.rxMicKey, mic);
    if (std::memcmp(mic, f + *n - 8, 8) != 0) {
        ++d->rx.micFailures;
        WpaReportMicFailure(e, 1, tkip.keyIndex, f);
        return DRV_FAILURE;
    }
    SetRxCounter(k, tkip.tsc);
    *n -= 8;
    return DRV_SUCCESS;
}

} // namespace

DrvStatus RxCheckMichael(const StaDataEnv& e, OsTxDesc* desc, uint32_t* length)
{
    uint8_t* f = desc->nodeHead->data;
    uint8_t index = 0;
    uint64_t tsc = 0;
    (void)sta::TkipFrameHeader(f, *length, &index, &tsc);
    const uint8_t tid = (Get16(f + 2) & 0x80) ? (f[26] & 0x0F) : 0;
    return RxCheckMichaelAt(e, f, length, TkipRx{index, tsc}, tid);
}

void ReportMicFailure(const StaDataEnv& e, uint32_t flag, uint32_t keyIndex, const uint8_t* frame)
{
    if (e.layer && e.layer->ops && e.layer->ops->ReportMicFailure)
        e.layer->ops->ReportMicFailure(e.layer, flag, keyIndex, frame);
    else
        WpaReportMicFailure(e, flag, keyIndex, frame);
}

void WpaReportMicFailure(const StaDataEnv& e, uint32_t flag, uint32_t keyIndex, const uint8_t* frame)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    if (!flag) return;
    const bool group = frame && IsGroup(frame + 6);
    const uint32_t cipher = group ? s->groupStatus : s->encryptionStatus;
    if (cipher != sta::kStatusTkip) return;
    if (d->micWindowArmed) {
        Os(e)->vtbl->CancelTimer(Os(e), &d->micWindowTimer.timer);
        d->micWindowArmed = 0;
        s->countermeasureState = 1;
    } else {
        if (d->timersReady) ArmOneShot(e, d->micWindowTimer, kMicWindowMs);
        d->micWindowArmed = 1;
        s->countermeasureState = 0;
    }
    WpaIndicateMicFailure(e, keyIndex);
}

void WpaIndicateMicFailure(const StaDataEnv& e, uint32_t keyIndex)
{
    StaContext* s = e.sta;
    if (keyIndex > 3) return;
    // The authentication request of a MIC failure: status type 0, then
    // NDIS_802_11_AUTHENTICATION_REQUEST.
    uint8_t record[20] = {};
    record[4] = 16;
    std::memcpy(record + 8, s->keys[keyIndex].bssid, 6);
    const uint32_t flags = (s->keys[keyIndex].flags & KEY_PAIRWISE) ? 6 : 14;
    record[16] = static_cast<uint8_t>(flags);
    if (s->port.IndicateStatus) s->port.IndicateStatus(s->port.device, record, sizeof record);
    if (s->port.PostEventData) s->port.PostEventData(s->port.device, 10, record + 16, 4);
    s->micFailureReported = 1;
}

void WpaMicWindowExpired(const StaDataEnv& e) { e.data->micWindowArmed = 0; }

void WpaClearState(const StaDataEnv& e)
{
    StaDataPath* d = e.data;
    // A failure under the keys that went must not pair with one under the
    // next association's keys; countermeasures already decided still run.
    if (d->micWindowArmed) {
        if (d->timersReady) Os(e)->vtbl->CancelTimer(Os(e), &d->micWindowTimer.timer);
        d->micWindowArmed = 0;
    }
    d->groupKeyMessage = 0;
    std::memset(e.sta->keys, 0, sizeof e.sta->keys);
    // Countermeasures waiting for the failure report to leave would wait for
    // good once the keys are gone (the report cannot go out, and a network
    // without EAPOL never sends another frame that moves them on): they go
    // on as if it had left.
    if (e.sta->countermeasureState == 1) WpaCountermeasureStep(e);
}

void WpaCountermeasureTimer(const StaDataEnv& e)
{
    e.data->countermeasureArmed = 0;
    WpaCountermeasureStep(e);
}

void WpaCountermeasureStep(const StaDataEnv& e)
{
    StaContext* s = e.sta;
    StaDataPath* d = e.data;
    if (s->countermeasureState == 1) {
        s->countermeasureState = 2;
        if (d->timersReady) ArmOneShot(e, d->countermeasureTimer, kCountermeasureReportMs);
        d->countermeasureArmed = 1;
        s->countermeasureHold = 1; // no authentication while the timer runs
    } else if (s->countermeasureState == 2) {
        s->countermeasureState = 0;
        sta::StaDeauthAndDropKeys(s, 14);
        s->connState = 3;
        sta::StaDisconnect(s, true);
        if (d->timersReady) ArmOneShot(e, d->countermeasureTimer, kCountermeasureHoldMs);
        d->countermeasureArmed = 1;
        s->countermeasureHold = 1;
    } else {
        d->countermeasureArmed = 0;
        s->countermeasureHold = 0;
        s->micFailureReported = 0;
    }
}

void StaPeerCounterTick(const StaDataEnv& e)
{
    StaDataPath* d = e.data;
    Lock(e, &d->peerLock);
    for (StaPeer* p = d->head; p; p = p->next) {
        // Busy: 500 unicast packets on one TID, or A-MSDUs sent, this second.
        bool busy = p->txAmsdus[0] != p->txAmsdusAtTick;
        p->txAmsdusAtTick = p->txAmsdus[0];
        for (uint32_t& n : p->unicastThisSecond) {
            if (n >= 500) busy = true;
            n = 0;
        }
        if (busy || p->highTraffic) p->highTraffic = busy ? 1 : 0;
    }
    Unlock(e, &d->peerLock);
}
