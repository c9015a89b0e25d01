/*
 * Gathers queued packets of one peer and TID into a single A-MSDU and passes it to TxSendDesc.
 * AmsduServeTid decides whether to aggregate, AmsduBuildTx moves packets from the queue into an
 * open descriptor through AmsduAddSubframe, and AmsduFinish fills in the leading header and sends.
 * An unfinished descriptor waits in amsduOpen[tid] between calls. The timer and AmsduResumePeers
 * only mark the peer and kick the device; the flush itself happens in a later AmsduServeTid or
 * AmsduFlushTid. AmsduPoolsCreate has to succeed first, since nothing is aggregated until the
 * pools are ready.
 */
#include "staaggregate.h"

#include <cstring>

#include "device.h"
#include "miniport.h"
#include "stadata.h"
#include "stamactimer.h"
#include "usbxport.h"

namespace {

OsObject* Os(const StaDataEnv& e) { return e.links->os; }
DevObject* Dev(const StaDataEnv& e) { return e.links->dev; }

// What the descriptor of an A-MSDU being built keeps beside its nodes.
struct OpenInfo {
    uint32_t counted; // bytes of the frame so far (header room included)
    uint32_t subframes;
    uint8_t tid;
};
// After the station's per-frame fields in the layer area.
constexpr size_t kOpenAt = 96;
OpenInfo& Open(OsTxDesc* d) { return *reinterpret_cast<OpenInfo*>(d->layerArea + kOpenAt); }
static_assert(kOpenAt + sizeof(OpenInfo) <= sizeof(OsTxDesc::layerArea));

bool BufferFree(const StaDataEnv& e) { return DevOutQueueCount(Dev(e), USB_OUT_DATA) != 0; }

uint32_t PacketLength(PNDIS_PACKET p)
{
    UINT total = 0;
    NdisQueryPacket(p, nullptr, nullptr, nullptr, &total);
    return total;
}

void Complete(const StaDataEnv& e, PNDIS_PACKET packet)
{
    // A packet of the driver's own, known by the mark in the upper three bytes of this word, goes
    // back to the driver and must not be completed to NDIS.
    if ((DrvGet32(packet->WrapperReserved) & 0xFFFFFF00u) == OS_OWN_PACKET_MARK) {
        MpReturnOwnPacket(packet, e.links);
        return;
    }
    NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_SUCCESS);
    NdisMSendComplete(e.links->miniport, packet, NDIS_STATUS_SUCCESS);
}

// The tag must name the list the node is taken from, since AmsduGiveNode goes by it alone to
// return the node.
OsNode* TakeNode(const StaDataEnv& e, OsList* list, uint32_t tag)
{
    OsNode* n = Os(e)->vtbl->NodeListRemoveHead(Os(e), list);
    if (!n) return nullptr;
    n->next = nullptr;
    n->word = tag;
    n->data = n->base;
    n->length = 0;
    return n;
}

// The peer's limits from the network's HT capabilities: the large A-MSDU
// (7935 bytes) holds five 1,500-byte subframes, the small one two.
void LoadLimits(const StaDataEnv& e, StaPeer* p)
{
    const sta::StaContext* s = e.sta;
    const bool large = s->currentSlot && s->currentSlot->entry && (s->currentSlot->entry->htCapInfo & 0x0800);
    p->maxAmsduBytes = large ? 7935 : 3839;
    p->maxAmsduSubframes = large ? 5 : 2;
}

bool MayAggregate(const StaDataEnv& e, const StaPeer*)
{
    const sta::StaContext* s = e.sta;
    if (!e.data->amsdu.ready || !s->htEnabled || !e.layer->amsduMode || !s->htInUse) return false;
    if (s->infrastructureMode == 0 && e.layer->settings.AdhocMode != 4 && e.layer->settings.AdhocMode != 255)
        return false;
    return UsbIsOutBusy(e.links);
}

} // namespace

uint32_t AmsduCopyPacket(const StaDataEnv&, PNDIS_PACKET packet, uint32_t length, OsNode* node, uint32_t headroom)
{
    // The copy reads the packet's buffers through their mapped addresses;
    // one that cannot be read makes the copy fail, nothing is read from it.
    if (headroom + length > kAmsduTxapSize || MpPacketCopyBytes(packet, node->base + headroom, length) != DRV_SUCCESS)
        return 1;
    return 0;
}

uint32_t AmsduAddSubframe(const StaDataEnv& e, StaPeer* p, uint32_t tid, OsTxDesc* desc, PNDIS_PACKET packet)
{
    AmsduPools& pools = e.data->amsdu;
    OpenInfo& o = Open(desc);
    const uint32_t pad = p->amsduPad[tid];
    const uint32_t length = PacketLength(packet);
    // The 8 SNAP bytes are reserved even for a packet that will not need them. With 1514-byte
    // packets and the 3839 limit, the first brings counted to 28 + 1522 = 1550, the second to 1550
    // + 2 + 1522 = 3074, and the third is refused because 1514 + 3074 + 2 + 8 = 4598.
    if (length < 14 || length + o.counted + pad + 8 > p->maxAmsduBytes) {
        TxPutBack(e, p, tid, packet);
        return 25;
    }
    OsNode* n = TakeNode(e, &pools.txap, kTagTxap);
    if (!n) {
        TxPutBack(e, p, tid, packet);
        return 1;
    }
    uint8_t head[14];
    MpPacketCopyBytes(packet, head, 14);
    const uint16_t type = static_cast<uint16_t>(head[12] << 8 | head[13]);
    const bool snap = type > 1500;
    // Copying the whole packet 8 bytes late puts its ethertype at sub + 20, right behind the 6
    // SNAP bytes, so that only the addresses have to be written again in front.
    const uint32_t headroom = pad + (snap ? 8 : 0);
    if (AmsduCopyPacket(e, packet, length, n, headroom) != 0) {
        AmsduGiveNode(e, n);
        TxPutBack(e, p, tid, packet);
        return 1;
    }
    // The packet may not be touched after this, so its length and header were taken earlier. Up to
    // here every failure puts it back in its queue.
    Complete(e, packet); // its bytes live in the node now
    uint8_t* sub = n->base + pad; // the first pad bytes end the previous subframe
    if (pad) std::memset(n->base, 0, pad);
    const uint32_t size = snap ? length + 8 : length;
    if (snap) {
        std::memcpy(sub, head, 12);
        static const uint8_t kRfc1042[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
        std::memcpy(sub + 14, kRfc1042, 6);
        if (type == 0x80F3 || type == 0x8137) sub[19] = 0xF8;
        // The ethertype already sits where the SNAP header ends.
    }
    sub[12] = static_cast<uint8_t>((size - 14) >> 8);
    sub[13] = static_cast<uint8_t>(size - 14);
    n->length = pad + size;
    desc->nodeTail->next = n;
    desc->nodeTail = n;
    o.counted += length + headroom;
    ++o.subframes;
    ++desc->packetCount;
    // This padding is only owed: the next subframe's node carries it at its front, so the last
    // subframe goes out without any. A size of 1522 leaves 2, a multiple of 4 leaves 0.
    p->amsduPad[tid] = (4 - size % 4) % 4;
    return 0;
}

uint32_t AmsduPoolsCreate(const StaDataEnv& e, AmsduPools* pools)
{
    OsObject* os = Os(e);
    std::memset(static_cast<void*>(pools), 0, sizeof *pools);
    // AmsduPoolsDestroy does nothing without a context, so it is set before the first step that
    // can fail.
    pools->context = e.sta;
    os->vtbl->ListInit(os, &pools->rxap);
    os->vtbl->ListInit(os, &pools->txap);
    os->vtbl->DescListInit(os, &pools->descs);
    void* mem = nullptr;
    if (MacPoolCreate(e.links, kAmsduRxapSize, kAmsduPoolDescs, &pools->rxap) != DRV_SUCCESS ||
        MacPoolCreate(e.links, kAmsduTxapSize, kAmsduPoolDescs, &pools->txap) != DRV_SUCCESS ||
        os->vtbl->AllocMemory(os, &mem, sizeof(OsTxDesc) * kAmsduPoolDescs, 0, nullptr) != DRV_SUCCESS) {
        AmsduPoolsDestroy(e, pools);
        return 1;
    }
    pools->descMemory = static_cast<OsTxDesc*>(mem);
    std::memset(mem, 0, sizeof(OsTxDesc) * kAmsduPoolDescs);
    for (uint32_t i = 0; i < kAmsduPoolDescs; ++i) os->vtbl->DescListAppend(os, &pools->descs, &pools->descMemory[i]);
    // Set last, since MayAggregate and AmsduBuildTx take it as leave to use the lists.
    pools->ready = 1;
    return 0;
}

uint32_t AmsduPoolsDestroy(const StaDataEnv& e, AmsduPools* pools)
{
    OsObject* os = Os(e);
    if (!pools->context) return 0; // never made
    pools->ready = 0;
    MacPoolDestroy(e.links, kAmsduRxapSize, &pools->rxap);
    MacPoolDestroy(e.links, kAmsduTxapSize, &pools->txap);
    if (pools->descMemory) {
        // The listed descriptors lie inside descMemory, so the list is emptied before the block is
        // freed.
        while (os->vtbl->DescListRemoveHead(os, &pools->descs)) {}
        os->vtbl->FreeMemory(os, pools->descMemory, sizeof(OsTxDesc) * kAmsduPoolDescs, 0, nullptr);
        pools->descMemory = nullptr;
    }
    return 0;
}

// Sets highTraffic once a full A-MSDU's worth of packets is queued, 5 with the large limit; from
// then on a shorter queue answers 2 instead of 1.
uint32_t AmsduDecide(const StaDataEnv& e, StaPeer* p, uint32_t tid)
{
    if (!MayAggregate(e, p)) return 1;
    if (!p->maxAmsduSubframes) LoadLimits(e, p);
    if (p->queues[tid].count >= p->maxAmsduSubframes) {
        p->highTraffic = 1;
        return 3;
    }
    return p->highTraffic ? 2 : 1;
}

uint32_t AmsduServeTid(const StaDataEnv& e, StaPeer* p, uint32_t tid)
{
    StaDataPath* d = e.data;
    if ((p->amsduFlushDue || d->txFlushNow) && BufferFree(e)) {
        // With fewer than two packets queued no new A-MSDU is begun and the answer is to send one
        // alone. An open A-MSDU changes that: it holds older packets, so it leaves first and the
        // answer becomes 0.
        uint32_t r = p->queues[tid].count < 2 ? 1 : AmsduDecide(e, p, tid);
        if (r != 1) AmsduBuildTx(e, p, tid);
        if (OsTxDesc* open = p->amsduOpen[tid]) {
            p->amsduOpen[tid] = nullptr;
            ++d->amsdu.counters.flushes;
            ++p->amsduFlushes;
            AmsduFinish(e, p, open);
            r = 0;
        }
        p->amsduFlushDue = 0;
        return r;
    }
    if (!MayAggregate(e, p)) return 1;
    if (!p->maxAmsduSubframes) LoadLimits(e, p);
    if (p->queues[tid].count >= p->maxAmsduSubframes) {
        p->highTraffic = 1;
        return AmsduBuildTx(e, p, tid);
    }
    // The queue is short of a full A-MSDU, but traffic has been heavy: what is there is gathered
    // now, and the timer, restarted on each pass through here, asks for a flush after 10 ms. It
    // belongs to the peer, so all its TIDs share it.
    if (p->highTraffic) {
        const size_t index = static_cast<size_t>(p - d->peers) % kStaPeers;
        OsTimerRecord& t = d->amsduTimer[index];
        Os(e)->vtbl->CancelTimer(Os(e), &t.timer);
        t.timer.periodMs = kAmsduTimerMs;
        t.timer.periodic = 0;
        Os(e)->vtbl->SetTimer(Os(e), &t.timer);
        return AmsduBuildTx(e, p, tid);
    }
    return 1;
}

uint32_t AmsduBuildTx(const StaDataEnv& e, StaPeer* p, uint32_t tid)
{
    AmsduPools& pools = e.data->amsdu;
    if (!pools.ready || !p->queues[tid].count) return 1;
    if (!p->maxAmsduSubframes) LoadLimits(e, p);
    const uint32_t limit = p->maxAmsduBytes < DevMaxAmsduSize(Dev(e)) ? p->maxAmsduBytes : DevMaxAmsduSize(Dev(e));
    OsTxDesc* desc = p->amsduOpen[tid];
    if (!desc) {
        desc = AmsduAllocDesc(e, p, tid);
        if (!desc) return 1;
        // The first subframe must start at its node's base, because AmsduFinish may read the
        // destination address from there.
        p->amsduPad[tid] = 0;
        p->amsduOpen[tid] = desc;
    }
    PNDIS_PACKET aside = nullptr;
    bool send = false;
    while (p->queues[tid].count) {
        if (Open(desc).counted >= limit || Open(desc).subframes >= p->maxAmsduSubframes) break;
        PNDIS_PACKET packet = TxTakePacket(e, p, tid);
        if (!packet) break;
        if (MpPacketIsGroupAddressed(packet) || [&] {
                uint8_t h[14];
                return MpPacketCopyBytes(packet, h, 14) == DRV_SUCCESS && h[12] == 0x88 && h[13] == 0x8E;
            }()) {
            // Group and EAPOL frames leave alone, right after what was
            // gathered before them.
            aside = packet;
            p->amsduFlushDue = 1;
            send = true;
            break;
        }
        const uint32_t r = AmsduAddSubframe(e, p, tid, desc, packet);
        // A packet that does not fit closes the A-MSDU; it is back at the head of the queue and
        // can open the next one. With answer 1 the A-MSDU stays open instead.
        if (r == 25 || Open(desc).subframes > 9) {
            send = true;
            break;
        }
        if (r != 0) break;
    }
    if (Open(desc).subframes >= p->maxAmsduSubframes) send = true;
    if (send && BufferFree(e)) {
        // Cleared before sending, so that no later call adds a subframe to a descriptor that has
        // already been handed on.
        p->amsduOpen[tid] = nullptr;
        AmsduFinish(e, p, desc);
    }
    if (aside) {
        if (BufferFree(e)) {
            // TxSendHead is given no packet, so this one has to be at the head of the queue before
            // the call.
            TxPutBack(e, p, tid, aside);
            TxSendHead(e, p, tid);
        } else {
            TxPutBack(e, p, tid, aside);
        }
    }
    return 0;
}

OsTxDesc* AmsduAllocDesc(const StaDataEnv& e, StaPeer*, uint32_t tid)
{
    AmsduPools& pools = e.data->amsdu;
    OsObject* os = Os(e);
    OsTxDesc* d = os->vtbl->DescListRemoveHead(os, &pools.descs);
    if (!d) return nullptr;
    std::memset(d, 0, sizeof *d);
    d->owner = e.links;
    OsNode* h = TakeNode(e, &pools.rxap, kTagRxap);
    if (!h) {
        os->vtbl->DescListAppend(os, &pools.descs, d);
        return nullptr;
    }
    d->nodeHead = d->nodeTail = h;
    Open(d).counted = 28; // the 802.11 header with its QoS control
    Open(d).subframes = 0;
    Open(d).tid = static_cast<uint8_t>(tid);
    return d;
}

uint32_t AmsduFinish(const StaDataEnv& e, StaPeer* p, OsTxDesc* desc)
{
    const uint32_t tid = Open(desc).tid;
    const uint32_t subframes = Open(desc).subframes;
    // This happens when the first packet taken for a new descriptor was group-addressed or EAPOL.
    if (!subframes) {
        AmsduRelease(e, desc);
        return 0;
    }
    StaDataPath* d = e.data;
    const size_t index = static_cast<size_t>(p - d->peers) % kStaPeers;
    Os(e)->vtbl->CancelTimer(Os(e), &d->amsduTimer[index].timer);
    p->amsduPad[tid] = 0;
    const sta::StaContext* s = e.sta;
    OsNode* h = desc->nodeHead;
    // One 1514-byte packet gives 1550 + 14 = 1564, stored high byte first as 0x06 0x1C.
    const uint32_t counted = Open(desc).counted + 14;
    // In mode 0 the address is read from the start of the first subframe's node, which works
    // because that node has no padding.
    if (s->infrastructureMode != 0) std::memcpy(h->data, s->currentBssid, 6);
    else std::memcpy(h->data, h->next->data, 6); // the first subframe's destination
    std::memcpy(h->data + 6, s->ownAddress, 6);
    h->data[12] = static_cast<uint8_t>(counted >> 8);
    h->data[13] = static_cast<uint8_t>(counted);
    h->length = 14;
    AmsduCounters& c = d->amsdu.counters;
    ++c.sent;
    ++c.bySubframes[subframes > 5 ? 5 : subframes - 1];
    ++p->txAmsdus[0];
    ++p->txAmsdus[subframes > 5 ? 6 : subframes];
    TxSendDesc(e, desc, p, tid, true);
    return 0;
}

void AmsduFlushTid(const StaDataEnv& e, StaPeer* p, uint32_t tid)
{
    OsTxDesc* open = p->amsduOpen[tid];
    if (!open || !(p->amsduFlushDue || e.data->txFlushNow) || !BufferFree(e)) return;
    p->amsduOpen[tid] = nullptr;
    AmsduFinish(e, p, open);
}

bool AmsduGiveNode(const StaDataEnv& e, OsNode* n)
{
    AmsduPools& pools = e.data->amsdu;
    OsList* list = n->word == kTagRxap ? &pools.rxap : n->word == kTagTxap ? &pools.txap : nullptr;
    if (!list) return false;
    n->next = nullptr;
    n->data = n->base;
    n->length = n->word == kTagRxap ? kAmsduRxapSize : kAmsduTxapSize;
    Os(e)->vtbl->NodeListAppend(Os(e), list, n);
    return true;
}

uint32_t AmsduRelease(const StaDataEnv& e, OsTxDesc* desc)
{
    OsObject* os = Os(e);
    for (OsNode* n = desc->nodeHead; n;) {
        // Read before the node is given away, because AmsduGiveNode clears next.
        OsNode* next = n->next;
        if (!AmsduGiveNode(e, n)) {
            n->next = nullptr;
            os->vtbl->NodeListAppend(os, &os->nodeList, n);
        }
        n = next;
    }
    std::memset(desc, 0, sizeof *desc);
    os->vtbl->DescListAppend(os, &e.data->amsdu.descs, desc);
    return 0;
}

// Nothing is sent here. The mark is set before the kick, so that a service pass started by it
// finds the flush due.
void AmsduTimerFired(const StaDataEnv& e, StaPeer* p)
{
    ++e.data->amsdu.counters.flushes;
    ++p->amsduFlushes;
    p->amsduFlushDue = 1;
    DevKick(Dev(e));
}

// Does for several peers what the timer does for one, from the head of the list up to the first
// peer without highTraffic.
void AmsduResumePeers(const StaDataEnv& e)
{
    for (StaPeer* p = e.data->head; p && p->highTraffic; p = p->next) {
        ++e.data->amsdu.counters.flushes;
        ++p->amsduFlushes;
        p->amsduFlushDue = 1;
        DevKick(Dev(e));
    }
}
