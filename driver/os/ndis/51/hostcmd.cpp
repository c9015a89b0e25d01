// The host-command channel: one command outstanding, its reply timer and
// retries, the matching of replies and their dispatch by code.
#include "hostcmd.h"

#include "ctl.h"
#include "miniport.h"

namespace {

constexpr uint32_t kTakeTries = 20;
constexpr uint32_t kTakeStallUs = 50;
constexpr uint32_t kIssueStopPolls = 100;

OsObject* Os(DevObject* dev) { return dev->links->os; }
void Lock(DevObject* dev) { Os(dev)->vtbl->AcquireSpinLock(Os(dev), &dev->commandLock); }
void Unlock(DevObject* dev) { Os(dev)->vtbl->ReleaseSpinLock(Os(dev), &dev->commandLock); }

void FreeNodeLocked(DevObject* dev, FwCmdNode* node)
{
    node->next = nullptr;
    if (dev->freeTail) dev->freeTail->next = node;
    else dev->freeHead = node;
    dev->freeTail = node;
}

bool AlwaysPasses(uint16_t code)
{
    return code == FwCmdGetHwSpec || code == FwCmdRadioControl || code == FwCmdSetLed ||
           code == FwCmdUpdateKey;
}

} // namespace

FwCmdNode* FwTakeCommandNode(DevObject* dev)
{
    uint32_t tries = MpIsRemoved(dev->links) ? 1 : kTakeTries;
    for (uint32_t i = 0; i < tries; ++i) {
        Lock(dev);
        FwCmdNode* node = dev->freeHead;
        if (node) {
            dev->freeHead = node->next;
            if (!dev->freeHead) dev->freeTail = nullptr;
        }
        Unlock(dev);
        if (node) {
            node->next = nullptr;
            // A command buffer starts empty: bytes the catalogue leaves unset
            // are zero, never left over from an earlier command.
            std::memset(node->buffer, 0, DEV_CMD_BUFFER_SIZE);
            return node;
        }
        MpGateStall(kTakeStallUs);
    }
    return nullptr;
}

NTSTATUS FwEnqueueCommand(DevObject* dev, FwCmdNode* node)
{
    if (MpIsRemoved(dev->links)) return FW_STATUS_REMOVED;
    Lock(dev);
    if (node) {
        node->next = nullptr;
        if (dev->queueTail) dev->queueTail->next = node;
        else dev->queueHead = node;
        dev->queueTail = node;
    }
    if (dev->current || !dev->issueEnabled) {
        Unlock(dev);
        return STATUS_PENDING;
    }
    FwCmdNode* head = dev->queueHead;
    if (!head) {
        Unlock(dev);
        return STATUS_SUCCESS;
    }
    dev->queueHead = head->next;
    if (!dev->queueHead) dev->queueTail = nullptr;
    head->next = nullptr;
    dev->current = head;
    dev->currentSeq = DrvGet16(head->buffer + 4);
    dev->currentSent = 0;
    dev->currentAnswered = 0;
    dev->commandFailed.store(0);
    Unlock(dev);
    DevKick(dev);
    return STATUS_SUCCESS;
}

NTSTATUS FwSendCommand(DevObject* dev, uint16_t code, uint16_t action, FwCompletion completion, const void* data)
{
    if (!dev || MpIsRemoved(dev->links)) return FW_STATUS_REMOVED;
    Dot11Common* layer = dev->links->layer;
    MpAdapter* a = dev->links->adapter;
    if (a && a->state.load() == MP_STATE_READY && MpGetOpMode(dev->links) != 1 && layer && layer->hooks &&
        layer->hooks->RadioBlocksCommand && layer->hooks->RadioBlocksCommand(layer, code) && !AlwaysPasses(code))
        return static_cast<NTSTATUS>(DRV_FAILURE);
    FwCmdNode* node = FwTakeCommandNode(dev);
    if (!node) return FW_STATUS_NO_NODE;
    node->completion = completion;
    node->attempts = 2;
    node->timeoutMs = 400;
    uint16_t size = FwBuildCommand(dev, node->buffer, code, action, data);
    if (size == 0) {
        // Not a command of the catalogue: refused, the node goes back.
        Lock(dev);
        FreeNodeLocked(dev, node);
        Unlock(dev);
        return STATUS_INVALID_PARAMETER;
    }
    DrvPut16(node->buffer, code);
    DrvPut16(node->buffer + 2, size);
    DrvPut16(node->buffer + 4, dev->commandSequence++);
    if (code == FwCmdGetHwSpec) {
        node->attempts = 10;
        node->timeoutMs = 100;
    } else if (code == FwCmd0110) {
        node->timeoutMs = 800;
    }
    NTSTATUS st = FwEnqueueCommand(dev, node);
    if (st == FW_STATUS_REMOVED) {
        Lock(dev);
        FreeNodeLocked(dev, node);
        Unlock(dev);
        return st;
    }
    return STATUS_SUCCESS;
}

void FwStopCommandIssue(DevObject* dev)
{
    dev->issueEnabled = 0;
    for (uint32_t i = 0; i < kIssueStopPolls && dev->current; ++i) MpGateStall(50);
}

void FwStartCommandIssue(DevObject* dev)
{
    dev->issueEnabled = 1;
    FwEnqueueCommand(dev, nullptr);
}

bool FwIsCommandChannelIdle(DevObject* dev)
{
    Lock(dev);
    bool idle = !dev->queueHead && !dev->current;
    Unlock(dev);
    return idle;
}

bool FwIsCommandQueueEmpty(DevObject* dev)
{
    Lock(dev);
    bool empty = !dev->queueHead;
    Unlock(dev);
    return empty;
}

bool FwStartReplyTimer(DevObject* dev, uint16_t sequence)
{
    bool armed = false;
    Lock(dev);
    // The transfer that completed must carry the command still waiting: a
    // late completion of a command already answered arms nothing (its reply
    // may already lie in the buffer, code bit and all, awaiting dispatch).
    FwCmdNode* cur = dev->current;
    if (cur && !dev->currentAnswered && dev->currentSeq == sequence && (DrvGet16(cur->buffer) & 0x8000)) {
        OsTimer& t = dev->timers[DEV_TIMER_REPLY].timer;
        t.periodMs = cur->timeoutMs;
        t.periodic = 0;
        Os(dev)->vtbl->SetTimer(Os(dev), &t);
        dev->replyTimerArmed = 1;
        dev->currentSent = 1;
        armed = true;
    }
    Unlock(dev);
    return armed;
}

void FwReplyTimeout(OsTimer* timer)
{
    auto* dev = static_cast<DevObject*>(timer->context);
    Lock(dev);
    // The reply came while this routine was on its way: the command it
    // timed is gone, and the one in flight now has a timer of its own.
    if (dev->staleReplyTimeouts) {
        --dev->staleReplyTimeouts;
        Unlock(dev);
        return;
    }
    dev->replyTimerArmed = 0;
    FwCmdNode* cur = dev->current;
    if (!cur) {
        Unlock(dev);
        FwEnqueueCommand(dev, nullptr);
        return;
    }
    if (dev->currentAnswered) {
        Unlock(dev);
        return;
    }
    if (--cur->attempts > 0) {
        DrvPut16(cur->buffer, static_cast<uint16_t>(DrvGet16(cur->buffer) & 0x7FFF));
        Unlock(dev);
        DevKick(dev);
        return;
    }
    dev->commandFailed.store(1);
    DrvPut16(cur->buffer + 6, 1);
    // Given up on: a reply arriving from now on finds it taken.
    dev->currentAnswered = 1;
    Unlock(dev);
    FwDispatchReply(dev, true);
}

DrvStatus DevCommandDone(DevObject* dev, DevRxRecord* rec)
{
    uint32_t received = rec->received;
    if (received < 12 + FW_CMD_HEADER) return DRV_FAILURE;
    const uint8_t* reply = rec->buffer + 12;
    uint16_t code = DrvGet16(reply);
    uint16_t size = DrvGet16(reply + 2);
    uint16_t seq = DrvGet16(reply + 4);
    // The size comes from the device: it must cover the header and lie
    // within what arrived; more than a command buffer is cut.
    if (size < FW_CMD_HEADER || size > received - 12) return DRV_FAILURE;
    if (size > DEV_CMD_BUFFER_SIZE) size = DEV_CMD_BUFFER_SIZE;
    Lock(dev);
    FwCmdNode* cur = dev->current;
    if (!cur) {
        ++dev->repliesIgnored;
        Unlock(dev);
        return DRV_FAILURE;
    }
    // A reply belongs to the command in flight only when both its code and
    // its sequence say so; anything else (a stale reply, an event that
    // happens to carry the sequence) leaves the command waiting.
    uint16_t expect = static_cast<uint16_t>(DrvGet16(cur->buffer) | 0x8000);
    if (code != expect || seq != dev->currentSeq || dev->currentAnswered) {
        ++dev->repliesIgnored;
        Unlock(dev);
        return DRV_SUCCESS;
    }
    dev->currentAnswered = 1;
    if (dev->replyTimerArmed) {
        // A time-out already fired cannot be called back: its routine will
        // run, and must know that this reply has taken its command.
        if (Os(dev)->vtbl->CancelTimer(Os(dev), &dev->timers[DEV_TIMER_REPLY].timer) != DRV_SUCCESS)
            ++dev->staleReplyTimeouts;
        dev->replyTimerArmed = 0;
    }
    std::memcpy(cur->buffer, reply, size);
    Unlock(dev);
    FwDispatchReply(dev, false);
    return DRV_SUCCESS;
}

NDIS_STATUS FwDispatchReply(DevObject* dev, bool failed)
{
    FwCmdNode* node = dev->current;
    if (!node) return NDIS_STATUS_NOT_ACCEPTED;
    const uint8_t* r = node->buffer;
    Dot11Common* layer = dev->links->layer;
    const Dot11Ops* ops = layer ? layer->ops : nullptr;
    const Dot11RoleHooks* hooks = layer ? layer->hooks : nullptr;
    uint16_t code = static_cast<uint16_t>(DrvGet16(r) | 0x8000);
    auto complete = [&] {
        if (node->completion) node->completion(layer);
    };
    // A command the channel gave up on carries its request, not a reply:
    // consumers that read reply data are not fed with it.
    switch (code) {
    case 0x8003:
        if (!failed) FwOnHwSpec(r, dev);
        break;
    case 0x8014:
        if (hooks && hooks->OnStatistics) hooks->OnStatistics(layer, r, failed);
        break;
    case 0x8019:
    case 0x801A:
    case 0x801B:
        // A register read answers user mode with the value; a read the
        // channel gave up on has no value to give.
        if (!failed && DrvGet16(r + 8) == 0)
            CtlPostEvent(dev->links, CtlEvtCmdResponse, r + 12, code == 0x8019 ? 4 : 1);
        break;
    case 0x801C:
    case 0x8100:
    case 0x810A:
    case 0x810D:
        complete();
        break;
    case 0x8107:
        if (layer) layer->joinByte = 1;
        complete();
        break;
    case 0x8108:
        if (layer) layer->joinByte = 0;
        complete();
        break;
    case 0x8118:
        if (!failed && layer) layer->scanReportWord = DrvGet32(r + 10);
        break;
    case 0x8119:
        if (!failed && layer && DrvGet16(r + 8) == 0) {
            for (int i = 0; i < 8; ++i) layer->deviceReport[i] = DrvGet32(r + 12 + 4 * i);
            if (ops && ops->OnDeviceReport) ops->OnDeviceReport(layer);
        }
        break;
    case 0x811A:
        if (!failed && layer && DrvGet16(r + 8) == 0) {
            layer->channelLoadWord = DrvGet32(r + 12);
            if (ops && ops->OnDeviceReport) ops->OnDeviceReport(layer);
        }
        break;
    case 0x8205:
        if (!failed && dev->pmByte == 0) {
            DevAnnouncePowerSave(dev, 1);
            dev->kickEnabled = 0;
        }
        break;
    case 0x9125:
        if (DrvGet32(r + 8) == 0 && ops && ops->OnBaCommandResponse)
            ops->OnBaCommandResponse(layer, r + 12, failed ? 1 : DrvGet16(r + 6));
        break;
    default:
        break;
    }
    Lock(dev);
    FreeNodeLocked(dev, node);
    dev->current = nullptr;
    Unlock(dev);
    FwEnqueueCommand(dev, nullptr);
    return NDIS_STATUS_SUCCESS;
}

void FwOnHwSpec(const uint8_t* reply, DevObject* dev)
{
    std::memcpy(dev->currentMac, reply + 12, 6);
    dev->fwVersion = DrvGet32(reply + 20);
    dev->hwVersion = reply[8];
    dev->hwVersion2 = reply[9];
    dev->capabilities = DrvGet32(reply + 28);
    std::memcpy(dev->specBytes, reply + 32, 16);
    dev->largeAmsdu = (dev->capabilities >> 29) & 1;
    if ((dev->capabilities & 7) == 0) dev->capabilities |= 1;
    uint16_t code = DrvGet16(reply + 18);
    Dot11Common* layer = dev->links->layer;
    uint16_t index = 0;
    if (layer && layer->hooks && layer->hooks->RegionCodeIndex && layer->hooks->RegionCodeIndex(layer, code, &index)) {
        dev->regionIndex = index;
        dev->regionCode = code;
    } else {
        dev->regionIndex = 0;
        dev->regionCode = 0x10;
    }
    if (layer && layer->hooks && layer->hooks->ApplyRegion) layer->hooks->ApplyRegion(layer);
    dev->hwSpecReceived.store(1);
}

void FwSetMacAddressAp(DevObject* dev, uint8_t address[6])
{
    static const uint8_t kUnset[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(address, kUnset, 6) == 0) {
        std::memcpy(address, dev->currentMac, 6);
        return;
    }
    if (std::memcmp(address, dev->currentMac, 6) == 0) return;
    FwSendCommand(dev, FwCmdSetMacAddress, 0, nullptr, address);
    std::memcpy(dev->currentMac, address, 6);
}

DrvStatus FwCreateCommandPool(DevObject* dev)
{
    Lock(dev);
    dev->freeHead = dev->freeTail = nullptr;
    dev->queueHead = dev->queueTail = nullptr;
    Unlock(dev);
    void* nodes = nullptr;
    void* buffers = nullptr;
    if (NdisAllocateMemoryWithTag(&nodes, DEV_CMD_NODES * sizeof(FwCmdNode), TAG_EVENTS) != NDIS_STATUS_SUCCESS ||
        !nodes)
        return DRV_RESOURCES;
    if (NdisAllocateMemoryWithTag(&buffers, DEV_CMD_NODES * DEV_CMD_BUFFER_SIZE, TAG_TRANSFER) != NDIS_STATUS_SUCCESS ||
        !buffers) {
        NdisFreeMemory(nodes, DEV_CMD_NODES * sizeof(FwCmdNode), 0);
        return DRV_RESOURCES;
    }
    NdisZeroMemory(nodes, DEV_CMD_NODES * sizeof(FwCmdNode));
    NdisZeroMemory(buffers, DEV_CMD_NODES * DEV_CMD_BUFFER_SIZE);
    dev->nodeArray = static_cast<FwCmdNode*>(nodes);
    dev->commandBuffers = static_cast<uint8_t*>(buffers);
    Lock(dev);
    for (uint32_t i = 0; i < DEV_CMD_NODES; ++i) {
        dev->nodeArray[i].buffer = dev->commandBuffers + i * DEV_CMD_BUFFER_SIZE;
        FreeNodeLocked(dev, &dev->nodeArray[i]);
    }
    Unlock(dev);
    return DRV_SUCCESS;
}

void FwFreeCommandPool(DevObject* dev)
{
    if (dev->commandBuffers) NdisFreeMemory(dev->commandBuffers, DEV_CMD_NODES * DEV_CMD_BUFFER_SIZE, 0);
    if (dev->nodeArray) NdisFreeMemory(dev->nodeArray, DEV_CMD_NODES * sizeof(FwCmdNode), 0);
    dev->commandBuffers = nullptr;
    dev->nodeArray = nullptr;
    dev->freeHead = dev->freeTail = dev->queueHead = dev->queueTail = dev->current = nullptr;
}
