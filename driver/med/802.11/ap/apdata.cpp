// Frame pool, transmit queues and pump, the send and receive hooks, frame
// conversion and per-frame protection of the access point.
#include "apdata.h"

#include <cstring>

#include "apbss.h"
#include "dot11.h"
#include "staprotect.h"

namespace {

// Written into each node the pool creates, so that ApIsPoolNode can tell the layer's buffers from
// those of a host packet in the same chain.
constexpr uint32_t kPoolMark = 0x4150504C;
// The first six bytes of an LLC/SNAP header; the two-byte EtherType follows at offset 6.
const uint8_t kRfc1042[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
const uint8_t kTunnel[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};
// The chip maker's link header: its OUI and type 0.
const uint8_t kVendorLink[8] = {0xAA, 0xAA, 0x03, 0x02, 0x5A, 0x1B, 0x00, 0x00};

// Frame fields are little-endian: bytes 08 02 read as 0x0208.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Takes 32 bits and keeps the low 16, so callers can pass expressions such as fc & ~flag without a
// cast.
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// EtherTypes and EAPOL-Key fields are big-endian: bytes 88 8E read as 0x888E.
uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The lowest bit of the first octet marks multicast, and broadcast with it.
bool IsGroup(const uint8_t* a) { return (a[0] & 1) != 0; }

// The queues hold OsNode or OsTxDesc records, both linked through `next`.
template <typename Queue, typename Item>
void Push(ApContext* ctx, Queue* q, Item* item)
{
    // An item has one link field, so it can be in one queue at a time and must be unlinked before
    // it comes here.
    item->next = nullptr;
    ApAcquireSpinLock(&ctx->listLock);
    if (q->tail != nullptr) {
        q->tail->next = item;
    } else {
        q->head = item;
    }
    q->tail = item;
    ++q->count;
    ApReleaseSpinLock(&ctx->listLock);
}

template <typename Queue>
auto Pop(ApContext* ctx, Queue* q) -> decltype(q->head)
{
    ApAcquireSpinLock(&ctx->listLock);
    auto item = q->head;
    if (item != nullptr) {
        q->head = item->next;
        // The tail must go with the last item, or the next Push would link behind a node that has
        // left the queue.
        if (q->head == nullptr) {
            q->tail = nullptr;
        }
        --q->count;
        // A popped buffer is a chain of its own: without this its old neighbours would be sent or
        // freed with it.
        item->next = nullptr;
    }
    ApReleaseSpinLock(&ctx->listLock);
    return item;
}

void NodePush(ApContext* ctx, ApNodeQueue* q, OsNode* n) { Push(ctx, q, n); }
OsNode* NodePop(ApContext* ctx, ApNodeQueue* q) { return Pop(ctx, q); }
void DescPush(ApContext* ctx, ApDescQueue* q, OsTxDesc* d) { Push(ctx, q, d); }
OsTxDesc* DescPop(ApContext* ctx, ApDescQueue* q) { return Pop(ctx, q); }

void Kick(ApContext* ctx)
{
    if (ctx->mgmt.kick != nullptr) {
        ctx->mgmt.kick(ctx, ApKick::IfAwake);
    }
}

void ReturnRx(ApContext* ctx, OsTxDesc* desc)
{
    // A reassembled frame lives in a descriptor of the layer's own.
    if (desc->release != nullptr && desc->release == ctx->mgmt.ownedRelease) {
        desc->release(desc->owner, desc);
        return;
    }
    if (ctx->mgmt.returnRx != nullptr) {
        ctx->mgmt.returnRx(ctx, desc);
    }
}

// Gives the descriptor back and yields 3, the layer's failure status, so a caller can drop and
// return in one step.
DrvStatus DropRx(ApContext* ctx, OsTxDesc* desc)
{
    ReturnRx(ctx, desc);
    return 3;
}

// The receive counters of a station: one per TID.
bool ReplayCheck(ApStation* sta, uint32_t tid, uint64_t pn)
{
    ApPairwiseKeys& k = sta->keys;
    tid &= 15;
    // The number must be strictly higher than the last one accepted: after 5, another 5 fails and
    // 6 passes. Until the first store any number passes, which is why a separate seen flag exists.
    // Nothing is recorded here; ReplayStore does that once the frame has proved genuine.
    if (k.rxReplaySeen[tid] != 0 && pn <= k.rxReplay[tid]) {
        return false;
    }
    return true;
}

void ReplayStore(ApStation* sta, uint32_t tid, uint64_t pn)
{
    sta->keys.rxReplay[tid & 15] = pn;
    sta->keys.rxReplaySeen[tid & 15] = 1;
}

// Joins the 48-bit packet number from bytes 0, 1 and 4 to 7; bytes 2 and 3 hold the reserved octet
// and the key index. With h[0] = 1, h[4] = 2 and the rest zero the result is 0x20001.
uint64_t PnFromCcmpHeader(const uint8_t* h)
{
    return static_cast<uint64_t>(h[0]) | static_cast<uint64_t>(h[1]) << 8 | static_cast<uint64_t>(h[4]) << 16 |
           static_cast<uint64_t>(h[5]) << 24 | static_cast<uint64_t>(h[6]) << 32 | static_cast<uint64_t>(h[7]) << 40;
}

void PnToCcmpHeader(uint8_t* h, uint64_t pn, uint8_t keyIndex)
{
    h[0] = static_cast<uint8_t>(pn);
    h[1] = static_cast<uint8_t>(pn >> 8);
    h[2] = 0;
    // The key index sits in the top two bits and 0x20 is the extended IV flag, so index 1 gives
    // 0x60. The flag is what later tells this 8-byte header from the 4-byte WEP one.
    h[3] = static_cast<uint8_t>(keyIndex << 6 | 0x20);
    h[4] = static_cast<uint8_t>(pn >> 16);
    h[5] = static_cast<uint8_t>(pn >> 24);
    h[6] = static_cast<uint8_t>(pn >> 32);
    h[7] = static_cast<uint8_t>(pn >> 40);
}

uint8_t RxTid(const OsTxDesc* desc, const uint8_t* frame)
{
    // QoS data: the firmware reports the TID in the receive information.
    return (frame[2] & 0x80) != 0 ? static_cast<uint8_t>(desc->txControl & 0x0F) : 0;
}

bool IsEapolBody(const uint8_t* body, size_t length)
{
    return length >= 8 && std::memcmp(body, kRfc1042, 6) == 0 && body[6] == 0x88 && body[7] == 0x8E;
}

}  // namespace

// The layer's per-frame record lies inside the descriptor, so clearing a whole descriptor clears
// it too, and each descriptor needs its own copy of the fields.
ApTxInfo* ApInfo(OsTxDesc* desc) { return reinterpret_cast<ApTxInfo*>(desc->layerArea); }

// ---- frame pool ----

int ApFramePoolCreate(ApContext* ctx, uint32_t bufferSize, uint32_t count)
{
    // If memory runs out, the buffers made so far stay in the pool and are counted in
    // framePoolSize, so ApFramePoolFree can still release them.
    for (uint32_t i = 0; i < count; ++i) {
        auto* node = static_cast<OsNode*>(ApAllocMemory(sizeof(OsNode)));
        if (node == nullptr) {
            return static_cast<int>(0xC000009A);
        }
        auto* buffer = static_cast<uint8_t*>(ApAllocMemory(bufferSize));
        if (buffer == nullptr) {
            ApFreeMemory(node, sizeof(OsNode));
            return static_cast<int>(0xC000009A);
        }
        node->word = kPoolMark;
        // The size is kept with the node because freeing and wiping the buffer both need it.
        node->words[0] = bufferSize;
        node->base = buffer;
        node->data = buffer;
        node->length = 0;
        NodePush(ctx, &ctx->framePool, node);
        ++ctx->framePoolSize;
    }
    return 0;
}

void ApFramePoolFree(ApContext* ctx)
{
    // Queued frames hold pool buffers, so they must return to the pool before it is emptied.
    ApFlushQueues(ctx);
    while (OsNode* n = NodePop(ctx, &ctx->framePool)) {
        // The buffers have carried frame contents, so they are zeroed before the memory goes back.
        ApSecureZero(n->base, n->words[0]);
        ApFreeMemory(n->base, n->words[0]);
        ApFreeMemory(n, sizeof(OsNode));
        --ctx->framePoolSize;
    }
}

bool ApIsPoolNode(const ApContext*, const OsNode* node) { return node != nullptr && node->word == kPoolMark; }

// Takes a buffer from the pool, or null when it is empty; the pool does not grow, so each caller
// needs a path for null.
OsNode* ApFrameAlloc(ApContext* ctx)
{
    OsNode* n = NodePop(ctx, &ctx->framePool);
    if (n != nullptr) {
        n->data = n->base;
        n->length = 0;
        // Only the first 422 bytes are cleared. A longer frame may find old contents beyond that,
        // so its length must never cover bytes the caller has not written.
        std::memset(n->base, 0, 422);
    }
    return n;
}

// Null is accepted, and callers rely on it when an allocation failed halfway. The node must be the
// pool's own: it is not checked here.
void ApFrameFree(ApContext* ctx, OsNode* node)
{
    if (node == nullptr) {
        return;
    }
    // Header stripping moves the data pointer, so it is set back to the start of the buffer.
    node->data = node->base;
    node->length = 0;
    NodePush(ctx, &ctx->framePool, node);
}

void ApFrameFreeChain(ApContext* ctx, OsNode* chain)
{
    while (chain != nullptr) {
        // Read before the free, because queueing the node into the pool overwrites its link.
        OsNode* next = chain->next;
        ApFrameFree(ctx, chain);
        chain = next;
    }
}

size_t ApChainLength(const OsNode* chain)
{
    size_t n = 0;
    for (; chain != nullptr; chain = chain->next) {
        n += chain->length;
    }
    return n;
}

// Copies up to n bytes from a buffer chain, starting skip bytes in, and answers how many it got,
// which is less than n when the chain ends early. With buffers of 40 and 100 bytes and a skip of
// 48, the first is passed over, 8 remain to skip, and copying starts at byte 8 of the second.
size_t ApChainCopy(const OsNode* chain, uint8_t* out, size_t n, size_t skip)
{
    size_t copied = 0;
    for (; chain != nullptr && copied < n; chain = chain->next) {
        size_t len = chain->length;
        if (skip >= len) {
            skip -= len;
            continue;
        }
        size_t take = len - skip;
        if (take > n - copied) {
            take = n - copied;
        }
        std::memcpy(out + copied, chain->data + skip, take);
        copied += take;
        skip = 0;
    }
    return copied;
}

// ---- queues ----

void ApQueueMgmt(ApContext* ctx, OsNode* frame)
{
    // Queued first and kicked second, so that the pump finds the frame when the kick makes it run.
    NodePush(ctx, &ctx->mgmtQueue, frame);
    Kick(ctx);
}

void ApQueueEapol(ApContext* ctx, OsNode* frame)
{
    NodePush(ctx, &ctx->eapolQueue, frame);
    Kick(ctx);
}

void ApQueueRelay(ApContext* ctx, OsTxDesc* desc)
{
    DescPush(ctx, &ctx->relayQueue, desc);
    Kick(ctx);
}

void ApQueueHost(ApContext* ctx, OsTxDesc* desc)
{
    // The kind decides at completion that the packet goes back to NDIS instead of its buffers
    // going to the pool. There is no kick here: the caller has to get the pump going.
    ApInfo(desc)->kind = ApKindHost;
    DescPush(ctx, &ctx->hostQueue, desc);
}

// Copies the frame, so the caller keeps its own buffer. A frame that is too long, or one that
// finds the pool empty, is dropped without a report.
void ApQueueMgmtCopy(ApContext* ctx, const uint8_t* frame, size_t length)
{
    if (length > ApFrameBufferSize) {
        return;
    }
    OsNode* n = ApFrameAlloc(ctx);
    if (n == nullptr) {
        return;
    }
    std::memcpy(n->data, frame, length);
    n->length = static_cast<uint32_t>(length);
    ApQueueMgmt(ctx, n);
}

// For descriptors whose buffers are all the pool's: the buffers go to the pool and the chain is
// cleared before the descriptor is given back, so no link to a freed buffer remains.
void ApFreeDescList(ApContext* ctx, ApDescQueue* list)
{
    while (OsTxDesc* d = DescPop(ctx, list)) {
        ApFrameFreeChain(ctx, d->nodeHead);
        d->nodeHead = d->nodeTail = nullptr;
        if (ctx->mgmt.giveDesc != nullptr) {
            ctx->mgmt.giveDesc(ctx, d);
        }
    }
}

// For host packets that never got a header: the chain belongs to the packet, so nothing in it is
// freed here.
void ApCompleteDescList(ApContext* ctx, ApDescQueue* list)
{
    while (OsTxDesc* d = DescPop(ctx, list)) {
        if (ctx->mgmt.sendComplete != nullptr) {
            ctx->mgmt.sendComplete(ctx, d, 0);
        }
    }
}

void ApFlushQueues(ApContext* ctx)
{
    while (OsNode* n = NodePop(ctx, &ctx->mgmtQueue)) {
        ApFrameFree(ctx, n);
    }
    while (OsNode* n = NodePop(ctx, &ctx->eapolQueue)) {
        ApFrameFree(ctx, n);
    }
    // The relayed copies are the layer's own; packets never sent are
    // completed to NDIS, without a header yet.
    ApFreeDescList(ctx, &ctx->relayQueue);
    ApCompleteDescList(ctx, &ctx->hostQueue);
}

// ---- send side ----

DrvStatus ApCompleteSend(ApContext* ctx, OsTxDesc* desc, uint32_t status)
{
    ApTxInfo* info = ApInfo(desc);
    // Copies and internal frames end here: their whole chain is made of pool buffers. Only host
    // packets go on to the code below.
    if (info->kind != ApKindHost) {
        ApFrameFreeChain(ctx, desc->nodeHead);
        desc->nodeHead = desc->nodeTail = nullptr;
        ++ctx->dot11Stats.transmittedFragments;
        if (ctx->mgmt.giveDesc != nullptr) {
            ctx->mgmt.giveDesc(ctx, desc);
        }
        return 0;
    }
    // Host packet: the header buffer in front and a MIC trailer at the end
    // are the pool's; the rest belongs to the packet.
    OsNode* first = desc->nodeHead;
    // The mark is checked because a packet that failed before ApBuildTxHeader linked its header
    // still begins with a buffer of its own.
    if (first != nullptr && ApIsPoolNode(ctx, first)) {
        desc->nodeHead = first->next;
        ApFrameFree(ctx, first);
    }
    // The trailer must be cut off before the packet is handed back, or the packet would still
    // point at a buffer that is in the pool again.
    if (info->micTrailer != nullptr) {
        OsNode* prev = nullptr;
        for (OsNode* n = desc->nodeHead; n != nullptr; prev = n, n = n->next) {
            if (n == info->micTrailer) {
                if (prev != nullptr) {
                    prev->next = nullptr;
                } else {
                    desc->nodeHead = nullptr;
                }
                desc->nodeTail = prev;
                break;
            }
        }
        ApFrameFree(ctx, info->micTrailer);
        info->micTrailer = nullptr;
    }
    ++ctx->framesSent;
    if (status != 0) {
        ++ctx->sendErrors;
    }
    // This comes last: after it the descriptor and its packet are no longer the layer's to touch.
    if (ctx->mgmt.sendComplete != nullptr) {
        ctx->mgmt.sendComplete(ctx, desc, status);
    }
    return 0;
}

// Computes the Michael MIC over the whole MSDU and hangs it on the chain as an extra pool buffer.
// It reports nothing: when a key or a buffer is lacking, micTrailer stays null and the caller has
// to look at it.
void ApAppendMichaelMic(ApContext* ctx, OsTxDesc* desc)
{
    ApTxInfo* info = ApInfo(desc);
    OsNode* first = desc->nodeHead;
    // The first buffer must hold the 32-byte header area and the 8-byte IV. An existing trailer
    // means the MIC has been added already.
    if (first == nullptr || first->length < 40 || info->micTrailer != nullptr) {
        return;
    }
    const uint8_t* f = first->data;
    const uint8_t* key = nullptr;
    if (IsGroup(f + 6)) {
        // The transmit MIC key lies behind the 16 bytes of the temporal key, in the group key
        // currently used for sending.
        key = info->config != nullptr ? ApGroupTransmitKey(info->config).gtk + 16 : nullptr;
    } else if (info->station != nullptr && info->station->config != nullptr) {
        key = info->station->keys.txMic;
    }
    if (key == nullptr) {
        return;
    }
    OsNode* mic = ApFrameAlloc(ctx);
    if (mic == nullptr) {
        return;
    }
    // Destination address 1, source address 3, priority 0 (non-QoS), then
    // the MSDU: the first buffer after header and IV, and the rest.
    uint8_t block[16] = {};
    // In a frame from the access point, address 1 is the destination and address 3 the original
    // source. The other four bytes of the block, priority and padding, stay zero.
    std::memcpy(block, f + 6, 6);
    std::memcpy(block + 6, f + 18, 6);
    ApMichaelState m;
    sta::MichaelInit(&m, key);
    ApMichaelBlock(block, sizeof(block), &m);
    ApMichaelBlock(f + 40, first->length - 40, &m);
    for (OsNode* n = first->next; n != nullptr; n = n->next) {
        ApMichaelBlock(n->data, n->length, &m);
    }
    sta::MichaelFinal(&m, mic->data);
    // The state was derived from the MIC key, so it is not left on the stack.
    ApSecureZero(&m, sizeof(m));
    mic->length = 8;
    mic->next = nullptr;
    OsNode* last = first;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = mic;
    desc->nodeTail = mic;
    info->micTrailer = mic;
}

// Sends the payload as separate frames, each a copy in its own pool buffer and descriptor. The
// original descriptor is only read from and is completed at the end, whatever happened. With a
// 40-byte header area, 2000 payload bytes and a size of 988, the pieces are 988, 988 and 24 bytes.
DrvStatus ApSendFragments(ApContext* ctx, OsTxDesc* desc, uint32_t headerLength, uint32_t payloadLength,
                          uint32_t fragmentSize, uint32_t fragmentCount)
{
    ApTxInfo* info = ApInfo(desc);
    uint8_t header[48];
    ApChainCopy(desc->nodeHead, header, headerLength);
    uint32_t offset = 0;
    uint8_t number = 0;
    DrvStatus result = 0;
    // The count limits the loop as well, since the fragment number has only four bits in the
    // frame.
    while (offset < payloadLength && number < fragmentCount) {
        uint32_t take = payloadLength - offset < fragmentSize ? payloadLength - offset : fragmentSize;
        bool last = offset + take >= payloadLength;
        OsNode* buffer = ApFrameAlloc(ctx);
        OsTxDesc* d = buffer != nullptr && ctx->mgmt.takeDesc != nullptr ? ctx->mgmt.takeDesc(ctx) : nullptr;
        if (d == nullptr) {
            // The buffer may have been taken when no descriptor was left, so it has to go back; if
            // it was the buffer that failed, this does nothing.
            ApFrameFree(ctx, buffer);
            result = 3;
            break;
        }
        // This also wipes the owner, which is set again from the original descriptor below.
        std::memset(d, 0, sizeof(*d));
        std::memcpy(buffer->data, header, headerLength);
        uint16_t fc = Get16(buffer->data + 2);
        fc = static_cast<uint16_t>(last ? fc & ~ApFcMoreFrag : fc | ApFcMoreFrag);
        Put16(buffer->data + 2, fc);
        // The low four bits are the fragment number; the upper bits belong to the sequence number
        // and stay.
        buffer->data[24] = static_cast<uint8_t>((buffer->data[24] & 0xF0) | number);
        // Payload is read from behind the header area plus what earlier fragments took, across
        // buffer borders if need be.
        ApChainCopy(desc->nodeHead, buffer->data + headerLength, take, headerLength + offset);
        uint16_t length = static_cast<uint16_t>(headerLength + take);
        ApTxInfo* fi = ApInfo(d);
        *fi = *info;
        // Marked as a copy, so that completion frees the pool buffer and never reports a host
        // packet for a single fragment.
        fi->kind = ApKindCopy;
        fi->fragmented = 1;   // a TKIP frame's MIC is already in the payload
        // The trailer buffer belongs to the original descriptor. If the fragment kept the pointer,
        // two descriptors would lay claim to it.
        fi->micTrailer = nullptr;
        d->nodeHead = d->nodeTail = buffer;
        d->owner = desc->owner;
        d->queue = desc->queue;
        d->txControl = desc->txControl;
        d->priority = desc->priority;
        // Each fragment is encrypted by itself with its own packet number, so the fragment number
        // and the more-fragments bit must be final before this call.
        if (ApEncapTxFrame(ctx, d, buffer->data, &length) != 0) {
            ApCompleteSend(ctx, d, 3);
            result = 3;
            break;
        }
        buffer->length = length;
        d->alreadyProtected = 1;
        d->firstFrame = d->lastFrame = 1;
        ++ctx->dot11Stats.transmittedFragments;
        DrvStatus st = ctx->mgmt.sendData != nullptr ? ctx->mgmt.sendData(ctx, d) : 3;
        // Status 2 means that the device side still holds the descriptor, so it must not be
        // completed here.
        if (st != 2) {
            ApCompleteSend(ctx, d, st == 0 ? 0 : 3);
        }
        offset += take;
        ++number;
    }
    ApCompleteSend(ctx, desc, result);
    return result;
}

// Decides whether a frame with a finished header is split and works out the sizes. The outputs
// count only when the answer is true. It can also change the frame: for TKIP it may add the MIC
// trailer to the chain.
bool ApNeedsFragmentation(ApContext* ctx, OsTxDesc* desc, uint32_t* headerLength, uint32_t* payload,
                          uint32_t* size, uint32_t* count)
{
    uint8_t h[48];
    if (ApChainCopy(desc->nodeHead, h, 40) < 32) {
        return false;
    }
    // Group frames are never fragmented.
    if (IsGroup(h + 6)) {
        return false;
    }
    ApStation* sta = ApStationFind(ctx, h + 6, ApFindPlain);
    if (sta == nullptr) {
        return false;
    }
    uint16_t fc = Get16(h + 2);
    uint32_t iv = 0, allowance = 0;
    bool tkip = false;
    // The allowance keeps each protected fragment, trailer included, within
    // the threshold: the ICV of WEP and TKIP (whose Michael MIC is part of
    // the payload), the MIC of CCMP.
    if ((fc & ApFcProtected) != 0) {
        // The extended IV flag in the fourth IV byte separates TKIP and CCMP, with 8 bytes, from
        // WEP, with 4.
        if ((h[35] & 0x20) != 0) {
            iv = 8;
            tkip = sta->keys.cipher == 4;
            allowance = tkip ? 4 : 8;
        } else {
            iv = 4;
            allowance = 4;
        }
    }
    bool wds = (fc & 0x0300) == 0x0300;
    uint32_t threshold = ctx->fragThreshold;
    uint32_t overhead = (wds ? 34u : 28u) + allowance;
    // A threshold below 256, or one the overhead would eat up, turns fragmentation off and also
    // keeps the subtraction below from wrapping.
    if (threshold < 256 || threshold <= overhead) {
        return false;
    }
    // Rounded down to a multiple of 4. For CCMP with a threshold of 1024 the overhead is 28 + 8 =
    // 36, which leaves 988.
    uint32_t fragSize = (threshold - overhead) & ~3u;
    uint32_t total = static_cast<uint32_t>(ApChainLength(desc->nodeHead));
    if (total < 32 + iv) {
        return false;
    }
    uint32_t pl = total - 32 - iv;
    // The 8 MIC bytes are counted in the test, because a payload of 990 fits into 992 without them
    // but not with them.
    if (tkip && pl + 8 > fragSize) {
        // Michael covers the whole MSDU: it goes on the chain before the
        // split and travels in the last fragment.
        ApAppendMichaelMic(ctx, desc);
        if (ApInfo(desc)->micTrailer == nullptr) {
            return false;   // no buffer for it: the frame leaves whole
        }
        pl += 8;
    }
    // Rounds up: 2000 bytes at 988 each need 3 fragments.
    uint32_t n = (pl + fragSize - 1) / fragSize;
    // With a threshold of 1024 a TKIP fragment may hold 992 bytes. A payload of 1998 then needs 3
    // fragments, which would be 992, 992 and 14; shared out evenly the size becomes 668 and the
    // pieces are 668, 668 and 662.
    if (tkip && n > 1) {
        // Receivers take a TKIP frame only when it could hold a Michael MIC
        // (52 bytes): the payload is shared out evenly, so that the last
        // fragment is never a sliver of a few bytes.
        fragSize = ((pl + n - 1) / n + 3) & ~3u;
    }
    *headerLength = 32 + iv;
    *payload = pl;
    *size = fragSize;
    *count = n;
    return n > 1;
}

// Takes a frame in Ethernet form through forwarding, header building and, if needed, splitting to
// the device. The descriptor is used up whatever the answer, so the caller must not touch it
// afterwards. Status 2 from the device counts as success.
DrvStatus ApSendFrame(ApContext* ctx, OsTxDesc* desc)
{
    ApTxInfo* info = ApInfo(desc);
    if (info->kind > ApKindCopy) {
        ApCompleteSend(ctx, desc, 3);
        return 3;
    }
    // Copies skip the forwarding step; every other kind has to pass it and goes on only when told
    // to transmit.
    if (info->kind != ApKindCopy) {
        if (ApForwardFromHost(ctx, desc) != ApFwdTransmit) {
            // Nothing of the pool's is attached to the packet yet, so it is handed back directly
            // without looking for a header or trailer.
            if (info->kind == ApKindHost) {
                ++ctx->framesSent;
                if (ctx->mgmt.sendComplete != nullptr) {
                    ctx->mgmt.sendComplete(ctx, desc, 3);
                }
            } else {
                ApCompleteSend(ctx, desc, 3);
            }
            return 3;
        }
    }
    // A failure here leaves the chain as it was, because the header is linked in only after the
    // last check.
    if (ApBuildTxHeader(ctx, desc) != 0) {
        ApCompleteSend(ctx, desc, 3);
        return 3;
    }
    uint32_t headerLength = 0, payload = 0, size = 0, count = 0;
    if (ApNeedsFragmentation(ctx, desc, &headerLength, &payload, &size, &count)) {
        info->fragmented = 1;
        return ApSendFragments(ctx, desc, headerLength, payload, size, count);
    }
    info->fragmented = 0;
    desc->firstFrame = desc->lastFrame = 1;
    DrvStatus st = ctx->mgmt.sendData != nullptr ? ctx->mgmt.sendData(ctx, desc) : 3;
    ++ctx->dot11Stats.transmittedFragments;
    if (st != 2) {
        ApCompleteSend(ctx, desc, st == 0 ? 0 : 3);
    }
    return st == 0 || st == 2 ? 0 : 3;
}

// Empties the transmit queues in order of importance. Each round drains the management and EAPOL
// queues and then sends at most one relayed and one host frame, so a control frame queued
// meanwhile waits for no more than those two. It ends when a round sends nothing or no descriptor
// is to be had.
bool ApPumpTx(ApContext* ctx)
{
    // Without a slot that reports free buffers, room is assumed.
    auto room = [ctx] { return ctx->mgmt.freeTxBuffers == nullptr || ctx->mgmt.freeTxBuffers(ctx) != 0; };
    auto take = [ctx]() -> OsTxDesc* {
        OsTxDesc* d = ctx->mgmt.takeDesc != nullptr ? ctx->mgmt.takeDesc(ctx) : nullptr;
        if (d != nullptr) {
            // The owner is set by whoever made the descriptor and has to survive the clearing.
            MpLinks* owner = d->owner;
            std::memset(d, 0, sizeof(*d));
            d->owner = owner;
            d->txControl = 0xFF00;
        }
        return d;
    };
    for (;;) {
        bool sent = false;
        while (room() && ctx->mgmtQueue.count != 0) {
            // The descriptor is taken before the frame is popped, so when none is free the frame
            // keeps its place in the queue.
            OsTxDesc* d = take();
            if (d == nullptr) {
                return false;
            }
            OsNode* n = NodePop(ctx, &ctx->mgmtQueue);
            // The count was read without the list lock, so the queue can be empty by now; the
            // unused descriptor then goes back.
            if (n == nullptr) {
                ctx->mgmt.giveDesc(ctx, d);
                break;
            }
            d->nodeHead = d->nodeTail = n;
            d->firstFrame = d->lastFrame = 1;
            d->queue = 1;
            // Management frames arrive complete with their 802.11 header, so they skip ApSendFrame
            // and are marked as needing no encryption.
            d->alreadyProtected = 1;
            DrvStatus st = ctx->mgmt.sendData != nullptr ? ctx->mgmt.sendData(ctx, d) : 3;
            if (st != 2) {
                ApCompleteSend(ctx, d, st == 0 ? 0 : 3);
            }
            sent = true;
        }
        while (room() && ctx->eapolQueue.count != 0) {
            OsTxDesc* d = take();
            if (d == nullptr) {
                return false;
            }
            OsNode* n = NodePop(ctx, &ctx->eapolQueue);
            if (n == nullptr) {
                ctx->mgmt.giveDesc(ctx, d);
                break;
            }
            d->nodeHead = d->nodeTail = n;
            // EAPOL frames are queued in Ethernet form and take the full send path, which also
            // decides whether they are encrypted.
            ApInfo(d)->kind = ApKindInternal;
            ApSendFrame(ctx, d);
            sent = true;
        }
        if (room()) {
            if (OsTxDesc* d = DescPop(ctx, &ctx->relayQueue)) {
                ApSendFrame(ctx, d);
                sent = true;
            }
        }
        if (room()) {
            if (OsTxDesc* d = DescPop(ctx, &ctx->hostQueue)) {
                ApSendFrame(ctx, d);
                sent = true;
            }
        }
        if (!sent) {
            return false;
        }
    }
}

// ---- transmit header and protection ----

int ApReserveProtection(ApContext* ctx, OsTxDesc* desc, OsNode* header, const uint8_t* eth)
{
    // Finds the station or configuration that owns the key, decides whether the frame is protected
    // and leaves room for the IV behind the 32-byte header area. Nothing is encrypted yet:
    // ApEncapTxFrame does that later from the station, configuration and protected bit set here.
    // The answer 3 means the frame must not be sent.
    ApTxInfo* info = ApInfo(desc);
    const uint8_t* dst = eth;
    ApBssConfig* cfg = nullptr;
    ApStation* sta = nullptr;
    if (info->wdsFlag != 0) {
        // WDS links carry no keys: the partner must be known, nothing more.
        sta = ApStationFind(ctx, info->wdsReceiver, ApFindPlain);
        if (sta == nullptr || sta->wdsLink == 0) {
            return 3;
        }
        info->station = sta;
        Put16(header->data + 2, Get16(header->data + 2) & ~ApFcProtected);
        return 0;
    }
    if (IsGroup(dst)) {
        cfg = info->config;
        if (cfg == nullptr) {
            return 3;
        }
    } else {
        sta = ApStationFind(ctx, dst, ApFindPlain);
        // An entry that stands for a WDS link cannot be reached as an ordinary station.
        if (sta == nullptr || sta->wdsLink != 0) {
            return 3;
        }
        info->station = sta;
        cfg = sta->config;
        info->config = cfg;
        if (cfg == nullptr) {
            return 3;
        }
    }
    uint16_t type = GetBe16(eth + 12);
    bool eapol = type == 0x888E;
    bool groupMsg = false;
    if (eapol) {
        // The group key message is the EAPOL-Key without the pairwise bit.
        uint8_t e[24];
        // The copy starts behind the Ethernet header, so e[1] is the EAPOL type, where 3 is a key
        // frame, and e[5] and e[6] are the key information with the pairwise bit 0x0008. Seven
        // bytes are the least that reach that field.
        size_t got = ApChainCopy(desc->nodeHead, e, sizeof(e), 14);
        groupMsg = got >= 7 && e[1] == 3 && (GetBe16(e + 5) & 0x0008) == 0;
    }
    uint8_t* f = header->data;
    bool protect = false;
    if (cfg->rsn != 0) {
        // The pairwise handshake goes out in the clear, whatever the state of the port.
        if (eapol && !groupMsg) {
            protect = false;
        } else {
            // Apart from the handshake, a station gets nothing until its port is open, and group
            // frames wait until the group keys are ready.
            if (!IsGroup(dst) && (sta == nullptr || sta->keys.portOpen == 0)) {
                return 3;
            }
            if (IsGroup(dst) && cfg->group.ready == 0) {
                return 3;
            }
            std::memset(f + header->length, 0, 8);
            // Setting the extended IV flag already now lets the later steps recognise the 8-byte
            // IV; the packet number is filled in when the frame is encrypted.
            f[header->length + 3] = 0x20;
            header->length += 8;
            info->protection = IsGroup(dst) ? (cfg->rsn & 0xF) : sta->keys.cipher;
            protect = true;
        }
    } else if (cfg->auth != 0 && !eapol) {
        std::memset(f + header->length, 0, 4);
        header->length += 4;
        info->protection = 1;
        protect = true;
    }
    uint16_t fc = Get16(f + 2);
    Put16(f + 2, protect ? fc | ApFcProtected : fc & ~ApFcProtected);
    return 0;
}

// Puts an 802.11 header buffer in front of the chain and removes the Ethernet header behind it.
// The layout is fixed: length word at 0, frame control at 2, addresses at 6, 12 and 18, sequence
// control at 24, address 4 at 26, and IV or body from 32. The other functions here count on these
// offsets.
int ApBuildTxHeader(ApContext* ctx, OsTxDesc* desc)
{
    ApTxInfo* info = ApInfo(desc);
    uint8_t eth[14];
    if (ApChainCopy(desc->nodeHead, eth, 14) < 14) {
        return 3;
    }
    OsNode* h = ApFrameAlloc(ctx);
    if (h == nullptr) {
        return 3;
    }
    uint8_t* f = h->data;
    std::memset(f, 0, 64);
    const uint8_t* dst = eth;
    const uint8_t* src = eth + 6;
    if (info->wdsFlag != 0) {
        Put16(f + 2, 0x0008 | 0x0300);
        std::memcpy(f + 6, info->wdsReceiver, 6);
        std::memcpy(f + 12, ctx->bss.bssid, 6);
        std::memcpy(f + 18, dst, 6);
        std::memcpy(f + 26, src, 6);
    } else {
        // Towards a station, address 1 is the receiver, address 2 the BSSID and address 3 the
        // source; the WDS form above needs address 4 for the source.
        Put16(f + 2, 0x0008 | ApFcFromDs);
        std::memcpy(f + 6, dst, 6);
        std::memcpy(f + 12, ctx->bss.bssid, 6);
        std::memcpy(f + 18, src, 6);
    }
    Put16(f + 4, IsGroup(f + 6) ? 0 : 0x0102);
    h->length = 32;
    if (ApReserveProtection(ctx, desc, h, eth) != 0) {
        ApFrameFree(ctx, h);
        return 3;
    }
    uint16_t type = GetBe16(eth + 12);
    // Above 1500 the field is an EtherType and the LLC/SNAP header has to be added: 0x0800 becomes
    // AA AA 03 00 00 00 08 00. Up to 1500 it is a length, and the body already starts with its own
    // LLC header.
    if (type > 1500) {
        const uint8_t* prefix = type == 0x80F3 || type == 0x8137 ? kTunnel : kRfc1042;
        std::memcpy(f + h->length, prefix, 6);
        f[h->length + 6] = eth[12];
        f[h->length + 7] = eth[13];
        h->length += 8;
    }
    // Drop the 802.3 header from the frame's own buffers.
    size_t skip = 14;
    // The 14 bytes may be spread over several buffers: with 10 and 100 bytes, the first ends up
    // empty but stays in the chain, and the second loses 4.
    for (OsNode* n = desc->nodeHead; n != nullptr && skip != 0; n = n->next) {
        size_t take = n->length < skip ? n->length : skip;
        n->data += take;
        n->length -= static_cast<uint32_t>(take);
        skip -= take;
    }
    h->next = desc->nodeHead;
    desc->nodeHead = h;
    if (desc->nodeTail == nullptr) {
        desc->nodeTail = h;
    }
    return 0;
}

// Encrypts one frame that lies in a single buffer and sets its length word, which on the send side
// counts the bytes behind the 32-byte header area. The buffer needs spare room for the trailer,
// for example 8 bytes for CCMP. Frames other than data pass unchanged.
DrvStatus ApEncapTxFrame(ApContext*, OsTxDesc* desc, uint8_t* frame, uint16_t* length)
{
    uint16_t fc = Get16(frame + 2);
    if (((fc >> 2) & 3) != 2) {
        return 0;
    }
    uint32_t len = *length;
    if ((fc & ApFcProtected) == 0) {
        Put16(frame, len - 32);
        return 0;
    }
    ApTxInfo* info = ApInfo(desc);
    bool group = IsGroup(frame + 6);
    ApBssConfig* cfg = group ? info->config : (info->station != nullptr ? info->station->config : nullptr);
    if (cfg == nullptr || (!group && info->station == nullptr) || len < 36) {
        return 3;
    }
    if ((frame[35] & 0x20) != 0 && cfg->rsn != 0) {
        uint32_t cipher = group ? (cfg->rsn & 0xF) : info->station->keys.cipher;
        // Taken from ApGroupTransmitKey and not from the configuration directly, because after a
        // rekey the previous key may still be the one in force.
        const ApGroupTxKey gk = group ? ApGroupTransmitKey(cfg) : ApGroupTxKey{};
        ApPnRecord* pn = group ? gk.pn : &info->station->keys.txPn;
        uint8_t keyIndex = group ? gk.keyIndex : 0;
        if (cipher == 4 && len >= 40) {
            uint16_t l = *length;
            if (!ApTkipEncap(*pn, group ? gk.gtk : info->station->keys.tk,
                             group ? gk.gtk + 16 : info->station->keys.txMic, keyIndex, frame, &l, desc)) {
                return 3;
            }
            // The number moves on only after the current value has gone into the frame; using one
            // twice under the same key would break the cipher.
            ApPnAdvance(pn);
            Put16(frame + 2, Get16(frame + 2) | ApFcProtected);
            len = l;
        } else if (cipher == 8 && len >= 40) {
            const AesSchedule* key = group ? gk.schedule : &info->station->keys.tkSchedule;
            // The header must be written before the encryption, since the nonce is built from the
            // packet number in the frame.
            PnToCcmpHeader(frame + 32, ApPnToNumber(*pn), keyIndex);
            ApPnAdvance(pn);
            len = ApCcmpEncrypt(frame, len, key, 0);
        } else {
            return 3;
        }
    } else if (cfg->auth != 0 && cfg->rsn == 0) {
        uint32_t index = cfg->txKeyIndex & 3;
        const ApWepKey& k = cfg->wep[index];
        // At least one payload byte has to follow the 32-byte header area and the 4-byte IV.
        if (len < 37 || k.length == 0) {
            return 3;
        }
        // The counter belongs to the configuration and is shared by its stations; only its low 24
        // bits go into the frame, so the IV starts over after 0xFFFFFF.
        uint32_t iv = ++cfg->wepIv & 0xFFFFFF;
        if (WepEncapsulate(iv, index, k.key, k.length, frame + 32, len - 36) != WEP_SUCCESS) {
            return 3;
        }
        len += 4;
    } else {
        return 3;
    }
    *length = static_cast<uint16_t>(len);
    Put16(frame, len - 32);
    return 0;
}

// ---- receive side ----

uint32_t ApDecapRxFrame(ApContext* ctx, OsTxDesc* desc, uint8_t* frame, uint32_t* length)
{
    // Decrypts a received frame in place and shortens its length by the IV and the trailer; the
    // answer is 0 to go on and 7 to drop it. An unprotected frame passes with 0, so whether plain
    // data is acceptable is for the caller to decide.
    ApTxInfo* info = ApInfo(desc);
    uint16_t fc = Get16(frame + 2);
    if ((fc & ApFcProtected) == 0) {
        info->protection = 0;
        return 0;
    }
    ApStation* sta = info->station;
    ApBssConfig* cfg = info->config;
    if (sta == nullptr || cfg == nullptr) {
        return 7;
    }
    info->protection = sta->keys.cipher;
    if (cfg->auth == 0 && cfg->rsn == 0) {
        return 0;
    }
    uint32_t len = *length;
    bool ok = false;
    if (len >= 36 && (frame[35] & 0x20) != 0 && cfg->rsn != 0) {
        bool group = IsGroup(frame + 6);
        uint8_t tid = RxTid(desc, frame);
        if (!group && sta->keys.portOpen != 0 && sta->keys.cipher == 4 && len >= sta::kTkipMinFrame) {
            // The counter moves only once the MSDU's Michael MIC agreed
            // (the receive path checks it after reassembly).
            uint8_t index = 0;
            uint64_t tsc = 0;
            uint32_t l = len;
            if (sta::TkipFrameHeader(frame, len, &index, &tsc) && ReplayCheck(sta, tid, tsc) &&
                ApTkipDecap(sta, frame, &l) == 1) {
                info->rxPn = tsc;
                *length = l;
                ok = true;
            }
        } else if (!group && sta->keys.portOpen != 0 && sta->keys.cipher == 8 && len >= 48) {
            uint64_t pn = PnFromCcmpHeader(frame + 32);
            // The number is checked before the decryption, which spares the work on an old frame,
            // and stored after it, so a forged high number cannot push the counter ahead and shut
            // out the real station.
            if (ReplayCheck(sta, tid, pn)) {
                uint32_t l = len;
                if (ApCcmpDecrypt(frame, &l, &sta->keys.tkSchedule, tid) == 1) {
                    // Counted only once the frame proved genuine.
                    ReplayStore(sta, tid, pn);
                    info->rxPn = pn;
                    *length = l;
                    ok = true;
                }
            }
        }
    } else if (len >= 40 && cfg->rsn == 0 && cfg->auth != 0) {
        // The top two bits of the fourth IV byte select one of the four keys.
        uint32_t index = frame[35] >> 6;
        const ApWepKey& k = cfg->wep[index];
        if (k.length != 0 && WepDecapsulate(k.key, k.length, frame + 32, len - 32) == WEP_SUCCESS) {
            *length = len - 8;
            ok = true;
        }
    }
    if (!ok) {
        // Counts failures in a row. The event is logged once, at exactly the tenth, and a good
        // frame sets the count back to zero.
        if (++sta->decryptFailures == 10) {
            ApLogEvent(ctx, ApEvtDecryptFailures, sta->address, 6);
        }
        return 7;
    }
    sta->decryptFailures = 0;
    Put16(frame + 2, fc & ~ApFcProtected);
    // On the receive side the length word counts the whole frame, header area included, unlike on
    // the send side.
    Put16(frame, *length);
    return 0;
}

// Rebuilds the Ethernet header in place, right in front of the payload, and points the node at it.
// This overwrites part of the 802.11 header, so whatever needs that header has to run first. For a
// 140-byte frame with an LLC/SNAP header the body is 108 bytes, 8 are stripped, the new header
// starts at offset 26 and the length becomes 114.
int ApRxToEthernet(ApContext* ctx, OsTxDesc* desc, uint32_t frameLength)
{
    OsNode* node = desc->nodeHead;
    uint8_t* f = node->data;
    if (frameLength < 32) {
        return 3;
    }
    uint16_t fc = Get16(f + 2);
    uint8_t* body = f + 32;
    uint32_t bodyLength = frameLength - 32;
    uint32_t strip = 0;
    uint16_t typeOrLength = static_cast<uint16_t>(bodyLength);
    if (bodyLength >= 8 && std::memcmp(body, kRfc1042, 6) == 0) {
        uint16_t t = GetBe16(body + 6);
        // These two types keep their LLC/SNAP header: the frame goes up with a length field, so
        // the tunnel form stays recognisable.
        if (t == 0x80F3 || t == 0x8137) {
            typeOrLength = static_cast<uint16_t>(bodyLength);
        } else {
            typeOrLength = t;
            strip = 8;
        }
    } else if (bodyLength >= 8 && std::memcmp(body, kTunnel, 6) == 0) {
        typeOrLength = GetBe16(body + 6);
        strip = 8;
    } else if (bodyLength >= 8 && std::memcmp(body, kVendorLink, 8) == 0) {
        if ((ctx->vendorLinkMode & 2) == 0 && bodyLength > 9 && body[9] == 2 && ApInfo(desc)->station != nullptr &&
            ctx->mgmt.sendCommand != nullptr) {
            uint8_t p[3] = {1, 1, 1};
            ctx->mgmt.sendCommand(ctx, 0x0116, p, sizeof(p));
        }
        // A frame with this link header is used up here and never reaches the host.
        return 3;
    }
    uint32_t payload = bodyLength - strip;
    if (payload > 1504) {
        return 3;
    }
    // Copied out first, since the header written below overlaps the place where addresses 3 and 4
    // lie.
    uint8_t dst[6], src[6];
    bool toDs = (fc & ApFcToDs) != 0, fromDs = (fc & ApFcFromDs) != 0;
    std::memcpy(dst, toDs ? f + 18 : f + 6, 6);
    // Address 4 is the source when both direction bits are set, address 3 when only the from bit
    // is, and address 2 otherwise.
    std::memcpy(src, toDs && fromDs ? f + 26 : fromDs ? f + 18 : f + 12, 6);
    uint8_t* p = body + strip - 14;
    std::memcpy(p, dst, 6);
    std::memcpy(p + 6, src, 6);
    p[12] = static_cast<uint8_t>(typeOrLength >> 8);
    p[13] = static_cast<uint8_t>(typeOrLength);
    node->data = p;
    node->length = 14 + payload;
    return 0;
}

bool ApIsMgmtFrame(const uint8_t* frame) { return ((frame[2] >> 2) & 3) == 0; }

// Subtypes 4 and 12 are the null frames without and with QoS: they carry no body, only header bits
// such as power management.
bool ApIsNullData(const uint8_t* frame)
{
    uint8_t subtype = frame[2] >> 4;
    return ((frame[2] >> 2) & 3) == 2 && (subtype == 4 || subtype == 12);
}

namespace {

// The shared-key challenge response arrives WEP-protected: each configuration
// that allows shared key is tried with its keys.
bool DecryptProtectedMgmt(ApContext* ctx, OsTxDesc* desc, uint8_t* f, uint32_t* n)
{
    ApStation* sta = ApStationFind(ctx, f + 12, ApFindPlain);
    if (sta == nullptr) {
        return false;
    }
    for (ApBssConfig& c : ctx->configs) {
        if (c.active == 0 || (c.auth != ApAuthSharedOnly && c.auth != ApAuthOpenOrShared)) {
            continue;
        }
        // On success the station keeps this configuration, which is the one whose key fitted.
        sta->config = &c;
        ApTxInfo* info = ApInfo(desc);
        info->station = sta;
        info->config = &c;
        // The decryption works in place: keep the bytes for the next try.
        uint8_t saved[ApFrameBufferSize];
        uint32_t len = *n;
        if (len > sizeof(saved)) {
            return false;
        }
        std::memcpy(saved, f, len);
        uint32_t decryptFailures = sta->decryptFailures;
        // Only WEP is tried: a frame with the extended IV flag matches none of these keys.
        if (len >= 40 && (f[35] & 0x20) == 0) {
            uint32_t index = f[35] >> 6;
            const ApWepKey& k = c.wep[index];
            if (k.length != 0 && WepDecapsulate(k.key, k.length, f + 32, len - 32) == WEP_SUCCESS) {
                *n = len - 8;
                Put16(f + 2, Get16(f + 2) & ~ApFcProtected);
                Put16(f, *n);
                return true;
            }
        }
        sta->decryptFailures = decryptFailures;
        std::memcpy(f, saved, len);
    }
    return false;
}

// The answer tells who has the descriptor. False means it is still the caller's, who must drop it;
// true means it has been returned or passed on already and the status is in result.
bool ReceiveDataFrame(ApContext* ctx, OsTxDesc* desc, uint8_t* f, uint32_t n, DrvStatus* result);

}  // namespace

// Entry point for received frames: sorts them by type and sees to it that the descriptor is given
// back or passed on. Management and control frames are handled at once, and data frames go through
// ReceiveDataFrame.
DrvStatus ApReceiveFrame(ApContext* ctx, OsTxDesc* desc, uint32_t length)
{
    uint8_t* f = desc->nodeHead->data;
    if (length < 32) {
        return DropRx(ctx, desc);
    }
    uint32_t word = Get16(f);
    // The frame's own length word is believed only when it is smaller than what arrived: with 200
    // bytes received, a word of 120 gives 120, while 0 or 300 gives 200.
    uint32_t n = word != 0 && word < length ? word : length;
    // Descriptors are reused, so the station, packet number and protection of an earlier frame
    // must not show through.
    std::memset(desc->layerArea, 0, sizeof(desc->layerArea));
    uint8_t type = (f[2] >> 2) & 3;
    if (type == 0) {
        if ((Get16(f + 2) & ApFcProtected) != 0) {
            if (!DecryptProtectedMgmt(ctx, desc, f, &n)) {
                // Subtype 11 is authentication: a challenge response that no key could decrypt
                // gets an answer instead of silence.
                if ((f[2] >> 4) == 11) {
                    ApRejectChallenge(ctx, f);
                }
                return DropRx(ctx, desc);
            }
        }
        // The management handler receives only the frame pointer, so it has to find the final
        // length in the frame itself.
        Put16(f, n);
        int r = 0;
        if (ctx->bss.mgmtSuspended == 0) {
            r = ApReceiveMgmtFrame(ctx, f);
        }
        ++ctx->dot11Stats.receivedFragments;
        ReturnRx(ctx, desc);
        // Handling the frame may have accepted an association; the update is sent only after the
        // receive buffer has gone back.
        if (ctx->layer2Update != 0) {
            ApInjectLayer2Update(ctx);
        }
        return static_cast<DrvStatus>(r);
    }
    if (type == 1) {
        Put16(f, n);
        int r = ApReceivePsPoll(ctx, f);
        ++ctx->dot11Stats.receivedFragments;
        ReturnRx(ctx, desc);
        return static_cast<DrvStatus>(r);
    }
    if (type != 2) {
        return DropRx(ctx, desc);
    }
    DrvStatus result = 3;
    if (!ReceiveDataFrame(ctx, desc, f, n, &result)) {
        ++ctx->receiveErrors;
        return DropRx(ctx, desc);
    }
    return result;
}

namespace {

}  // namespace

// Ends a station's half-collected frame; calling it with nothing held is harmless because
// ApFrameFree takes null.
void ApDropHeldFragments(ApContext* ctx, ApStation* sta)
{
    ApFrameFree(ctx, sta->defragBuffer);
    sta->defragBuffer = nullptr;
    sta->defragCount = 0;
}

// Collects the fragments of one MSDU per station. Null means that the fragment is held or was
// dropped; the receive descriptor has gone back in either case. After the last fragment the answer
// is a new descriptor with the whole frame, which the caller then has to return.
OsTxDesc* ApDefragment(ApContext* ctx, ApStation* sta, OsTxDesc* desc, const uint8_t* f, uint32_t n,
                       bool wasProtected)
{
    // The low four bits are the fragment number and the rest the sequence number: 0x1232 is
    // fragment 2 of sequence 0x123.
    uint16_t sc = Get16(f + 24);
    uint16_t seq = static_cast<uint16_t>(sc >> 4);
    uint8_t number = static_cast<uint8_t>(sc & 0x0F);
    bool more = (Get16(f + 2) & ApFcMoreFrag) != 0;
    // The receive buffer goes back at once: the fragments so far are kept
    // in a pool buffer of the station's, never in the shared transfer.
    uint64_t pn = ApInfo(desc)->protection != 0 ? ApInfo(desc)->rxPn : 0;
    if (number == 0) {
        // Fragment 0 always begins a new set, so an unfinished older one is given up.
        ApDropHeldFragments(ctx, sta);
        OsNode* b = more ? ApFrameAlloc(ctx) : nullptr;
        if (b != nullptr && n <= ApFrameBufferSize) {
            std::memcpy(b->data, f, n);
            b->length = n;
            sta->defragBuffer = b;
            sta->defragSequence = seq;
            sta->defragCount = 1;
            sta->defragPn = pn;
        } else {
            ApFrameFree(ctx, b);
        }
        ReturnRx(ctx, desc);
        return nullptr;
    }
    OsNode* b = sta->defragBuffer;
    // The next fragment of the same MSDU, with the next packet number when
    // it is protected; anything else ends the set.
    bool fits = b != nullptr && b->length + (n - 32) <= ApFrameBufferSize;
    // Fragments must come in order: defragCount is both the number already held and the number
    // expected next. A repeated or missing one ends the whole set.
    bool next = b != nullptr && seq == sta->defragSequence && number == sta->defragCount && number < 16 &&
                (!wasProtected || pn == sta->defragPn + 1);
    if (!fits || !next) {
        ApDropHeldFragments(ctx, sta);
        ReturnRx(ctx, desc);
        return nullptr;
    }
    // Only the body is added; the header of the first fragment serves for the whole frame.
    std::memcpy(b->data + b->length, f + 32, n - 32);
    b->length += n - 32;
    ++sta->defragCount;
    sta->defragPn = pn;
    ReturnRx(ctx, desc);
    if (more) {
        return nullptr;
    }
    // From here the buffer belongs to the new descriptor, and the station must forget it or it
    // would be freed twice.
    sta->defragBuffer = nullptr;
    sta->defragCount = 0;
    OsTxDesc* whole = ctx->mgmt.takeDesc != nullptr ? ctx->mgmt.takeDesc(ctx) : nullptr;
    if (whole == nullptr) {
        ApFrameFree(ctx, b);
        return nullptr;
    }
    // The header is made to look like that of an unfragmented frame, with no more-fragments bit,
    // fragment number 0 and the full length.
    Put16(b->data + 2, Get16(b->data + 2) & ~ApFcMoreFrag);
    b->data[24] &= 0xF0;
    Put16(b->data, b->length);
    whole->nodeHead = whole->nodeTail = b;
    // This release routine is the mark by which ReturnRx tells the descriptor from one of the
    // device's.
    whole->release = ctx->mgmt.ownedRelease;
    return whole;
}

namespace {

// The Michael MIC of a received TKIP MSDU (its last 8 bytes; destination
// address 3, source address 2, priority the TID): a match removes it and
// moves the replay counter; a mismatch from an associated station counts
// towards the countermeasures.
bool MichaelAgrees(ApContext* ctx, ApStation* sta, uint8_t* f, uint32_t* n, uint8_t tid, uint64_t tsc)
{
    // The 32-byte header area and the 8 MIC bytes have to be there, or the subtraction below would
    // wrap.
    if (*n < 40) {
        return false;
    }
    uint8_t mic[8];
    // For a frame of 140 bytes the MIC covers the 100 bytes from offset 32 and is compared with
    // bytes 132 to 139; afterwards the length is 132.
    ApMichaelMic(f + 32, *n - 40, f + 18, f + 12, tid, sta->keys.rxMic, mic);
    if (std::memcmp(mic, f + *n - 8, 8) != 0) {
        if (sta->state == ApStaAssociated && sta->config != nullptr) {
            ApTkipCountermeasure(ctx, sta->config);
        }
        return false;
    }
    ReplayStore(sta, tid, tsc);
    *n -= 8;
    Put16(f, *n);
    return true;
}

// Takes a data frame through the station checks, decryption, reassembly, the Michael check and
// bridging, in that order. Fragments are decrypted one by one, but the Michael MIC covers the
// whole MSDU and can be checked only once it is together.
bool ReceiveDataFrame(ApContext* ctx, OsTxDesc* desc, uint8_t* f, uint32_t n, DrvStatus* result)
{
    if (!ApRxUpdateStationRate(ctx, f, n, 0)) {
        return false;
    }
    // This has to come before null frames are dropped, because stations use them to report a
    // change of their power-management bit.
    ApTrackPowerMgmt(ctx, f);
    if (ApIsNullData(f)) {
        return false;
    }
    ++ctx->dot11Stats.receivedFragments;
    ApStation* sta = ApStationFind(ctx, f + 12, ApFindPlain);
    if (sta == nullptr) {
        return false;
    }
    uint16_t fc = Get16(f + 2);
    bool wdsFrame = (fc & 0x0300) == 0x0300;
    // Data only from associated stations (and WDS partners).
    if (sta->wdsLink == 0 && (sta->state != ApStaAssociated || wdsFrame)) {
        if (sta->state != ApStaAssociated) {
            // Reason 7 tells the sender that it sent data without being associated. An associated
            // station that uses the four-address form is dropped without a frame.
            ApSendDeauth(ctx, f + 12, false, 7);
        }
        return false;
    }
    if (sta->wdsLink != 0 && !wdsFrame) {
        return false;
    }
    // Non-QoS frames only here: a QoS control field would sit where the
    // WDS frames keep address 4.
    if ((f[2] & 0x80) != 0 && !wdsFrame) {
        std::memset(f + 26, 0, 2);
    }
    ApTxInfo* info = ApInfo(desc);
    info->station = sta;
    info->config = sta->config;
    // Kept from the header as received, since the decryption clears the bit in the frame.
    bool wasProtected = (fc & ApFcProtected) != 0;
    ApBssConfig* cfg = sta->config;
    uint32_t len = n;
    if (ApDecapRxFrame(ctx, desc, f, &len) != 0) {
        return false;
    }
    n = len;
    desc->nodeHead->length = n;
    // Saved now because reassembly may replace the descriptor, and the new one does not carry the
    // receive information of the old.
    uint32_t protection = info->protection;
    uint64_t rxPn = info->rxPn;
    uint8_t tid = RxTid(desc, f);
    if (RxIsFragment(f)) {
        OsTxDesc* whole = ApDefragment(ctx, sta, desc, f, n, wasProtected);
        if (whole == nullptr) {
            *result = 0;
            return true;   // held (the receive buffer went back) or dropped
        }
        // The whole frame continues in a descriptor of the layer's own.
        desc = whole;
        f = desc->nodeHead->data;
        n = desc->nodeHead->length;
        ApTxInfo* wi = ApInfo(desc);
        wi->station = sta;
        wi->config = sta->config;
        wi->protection = protection;
        wi->rxPn = rxPn;
    }
    if (wasProtected && protection == 4) {
        if (!MichaelAgrees(ctx, sta, f, &n, tid, rxPn)) {
            // The original descriptor went back during reassembly, so the reassembled one is
            // returned here and the answer is true; with false the caller would drop the original
            // a second time.
            if (desc->release == ctx->mgmt.ownedRelease && desc->release != nullptr) {
                ReturnRx(ctx, desc);
                *result = 3;
                return true;
            }
            return false;
        }
        desc->nodeHead->length = n;
    }
    bool eapol = IsEapolBody(f + 32, n - 32);
    bool secured = cfg != nullptr && sta->wdsLink == 0 && (cfg->rsn != 0 || cfg->auth != 0);
    // EAPOL is let through unprotected, because the handshake has to run before there are keys.
    if (secured && !wasProtected && !eapol) {
        if (desc->release == ctx->mgmt.ownedRelease && desc->release != nullptr) {
            ReturnRx(ctx, desc);
            *result = 3;
            return true;
        }
        return false;   // plain data in a protected network
    }
    if (eapol) {
        // The authenticator gets the frame before and apart from bridging.
        if (ApRxToEthernet(ctx, desc, n) != 0) {
            return false;
        }
        OsNode* node = desc->nodeHead;
        ApHskReceiveEapolKey(ctx, node->data + 14, node->length - 14, sta->address);
        ReturnRx(ctx, desc);
        *result = 0;
        return true;
    }
    // Bridging has to see the 802.11 header, so it runs before the conversion to Ethernet. Unless
    // it says to indicate, the frame does not go to the host.
    int fwd = ApForwardReceived(ctx, desc);
    if (fwd != ApFwdIndicate) {
        ReturnRx(ctx, desc);
        *result = 0;
        return true;
    }
    if (ApRxToEthernet(ctx, desc, n) != 0) {
        if (desc->release == ctx->mgmt.ownedRelease && desc->release != nullptr) {
            ReturnRx(ctx, desc);
            *result = 3;
            return true;
        }
        return false;
    }
    ++ctx->framesReceived;
    *result = ctx->mgmt.indicate != nullptr ? ctx->mgmt.indicate(ctx, desc) : 0;
    // With an indicate slot the descriptor passes to the host side; without one it has to be
    // returned here.
    if (ctx->mgmt.indicate == nullptr) {
        ReturnRx(ctx, desc);
    }
    return true;
}

}  // namespace

// ---- CCMP ----

uint32_t ApCcmpEncrypt(uint8_t* frame, uint32_t length, const AesSchedule* key, uint8_t priority)
{
    // The length counts the 32-byte header area and the 8-byte CCMP header and must be at least
    // 40, which the caller checks. A frame of 140 bytes has 100 of payload; the MIC goes to bytes
    // 140 to 147 and the answer is 148.
    uint32_t payload = length - 40;
    uint8_t b0[16], aad1[16], aad2[16], a0[16], mic[16];
    CcmpBuildNonceAad(frame, b0, aad1, aad2, a0, static_cast<uint16_t>(payload), priority);
    // The MIC is taken over the plain payload, so it has to be computed before the next line
    // encrypts that payload in place.
    AesCcmCbcMac(b0, aad1, aad2, a0, frame + 40, mic, payload, key);
    AesCcmCtrCrypt(a0, frame + 40, frame + 40, payload, key);
    std::memcpy(frame + length, mic, 8);
    Put16(frame + 2, Get16(frame + 2) | ApFcProtected);
    ApSecureZero(mic, sizeof(mic));
    return length + 8;
}

// Answers 1 for a genuine frame, 9 for one that is too short and 11 for a wrong MIC. A frame of
// 148 bytes holds 100 of payload and comes out with a length of 132, the CCMP header and the MIC
// both removed.
uint32_t ApCcmpDecrypt(uint8_t* frame, uint32_t* length, const AesSchedule* key, uint8_t priority)
{
    uint32_t len = *length;
    if (len < 48) {
        return 9;
    }
    uint32_t payload = len - 48;
    uint8_t b0[16], aad1[16], aad2[16], a0[16], mic[16];
    // Built before the decryption, which writes the payload over the CCMP header and so destroys
    // the packet number.
    CcmpBuildNonceAad(frame, b0, aad1, aad2, a0, static_cast<uint16_t>(payload), priority);
    uint8_t received[8];
    std::memcpy(received, frame + 40 + payload, 8);
    AesCcmCtrCrypt(a0, frame + 40, frame + 32, payload, key);
    AesCcmCbcMac(b0, aad1, aad2, a0, frame + 32, mic, payload, key);
    // All eight bytes are compared without stopping early, so the time taken does not show where
    // the first difference lies.
    uint8_t diff = 0;
    for (int i = 0; i < 8; ++i) {
        diff = static_cast<uint8_t>(diff | (mic[i] ^ received[i]));
    }
    ApSecureZero(mic, sizeof(mic));
    // The buffer already holds the decrypted bytes at this point while the length is unchanged, so
    // after a failure the frame can only be dropped.
    if (diff != 0) {
        return 11;
    }
    *length = len - 16;
    return 1;
}
