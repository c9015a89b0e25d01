// USB framing: "DXTM" transfers built from transmit descriptors, "WBCM"
// transfers from the current host command, and "DXRM" transfers split into
// receive descriptors with the signal statistics taken on the way.
#include "device.h"
#include "hostcmd.h"
#include "miniport.h"

namespace {

constexpr uint32_t kTxHeader = sizeof(UsbTxHeader);
// The most a layer's encapsulation appends to a frame in the transfer (a
// MIC and an ICV): room a frame must leave behind it in the buffer.
constexpr uint32_t kEncapGrowthMax = 16;
constexpr uint32_t kRxHeader = sizeof(UsbRxHeader);
constexpr uint32_t kCmdTransferHeader = sizeof(UsbCmdHeader);
constexpr uint32_t kRxLimit = 8192;
constexpr uint32_t kDeviceFrameHeader = 32; // length word and the four-address header
constexpr uint32_t kMaxRxFrames = 5;

// The frame begins with a two-byte length word, so the 802.11 frame control field lies at offset
// 2, with the type in its bits 2 and 3: 0x0008 gives 2 (data), 0x0080 gives 0 (management). Four
// bytes must be present.
uint32_t FrameType(const uint8_t* frame) { return (DrvGet16(frame + 2) >> 2) & 3; }

UsbOutRecord* TakeData(DevObject* dev)
{
    LIST_ENTRY* e = ExInterlockedRemoveHeadList(&dev->dataFree, &dev->txFreeLock);
    // The list decides whether a buffer is free; the count changes in a separate step and can
    // briefly disagree with it.
    if (!e) return nullptr;
    InterlockedDecrement(&dev->dataFreeCount);
    return CONTAINING_RECORD(e, UsbOutRecord, link);
}

void GiveBackData(DevObject* dev, UsbOutRecord* r)
{
    ExInterlockedInsertTailList(&dev->dataFree, &r->link, &dev->txFreeLock);
    InterlockedIncrement(&dev->dataFreeCount);
}

void Submit(DevObject* dev, UsbOutRecord* r)
{
    OsObject* os = dev->links->os;
    os->vtbl->UsbSubmitOut(os, dev->links, r);
}

} // namespace

// Ends an open transfer that will get no "last" frame: what it holds goes
// out as it stands, an empty one goes back. Either way no buffer is lost.
static void CloseOpenTransfer(DevObject* dev)
{
    UsbOutRecord* open = dev->openData;
    if (!open) return;
    dev->openData = nullptr;
    if (dev->openFrames == 0) {
        GiveBackData(dev, open);
        return;
    }
    // The last frame was written as if another would follow, so its next offset is cleared and the
    // length is cut to that frame's end, dropping the padding added behind it.
    DrvPut32(open->buffer + dev->openLastHeader + offsetof(UsbTxHeader, nextHeader), 0);
    open->length = dev->openLastHeader + kTxHeader + dev->openLastLength;
    dev->openFrames = 0;
    Submit(dev, open);
}

// Copies one frame's node chain behind a header, starting, extending or finishing a transfer as
// firstFrame and lastFrame say. The open-transfer fields are used here without a lock, so calls
// must not overlap.
DrvStatus DevSendData(DevObject* dev, OsTxDesc* desc)
{
    if (DevIsRemoved(dev)) return DRV_ADAPTER_REMOVED;
    bool first = desc->firstFrame != 0;
    bool last = desc->lastFrame != 0;

    uint32_t frameLength = 0;
    for (OsNode* n = desc->nodeHead; n; n = n->next) frameLength += n->length;
    if (frameLength + kTxHeader + kEncapGrowthMax > DEV_TX_BUFFER_SIZE || frameLength > 0xFFFF) return DRV_FAILURE;

    UsbOutRecord* record;
    uint32_t at;
    uint32_t previousLength = 0;
    bool tookBuffer = false;
    if (first) {
        // openData holds a single transfer, so a new multi-frame one first closes its predecessor.
        // A frame that is both first and last uses a buffer of its own and can go out ahead of the
        // open one.
        if (!last) CloseOpenTransfer(dev);
        record = TakeData(dev);
        if (!record) return DRV_FAILURE;
        tookBuffer = true;
        at = 0;
        if (!last) {
            // Frames of an open transfer have gaps between them; clearing the first 5000 bytes
            // keeps an earlier transfer's data out of the gaps there.
            std::memset(record->buffer, 0, 5000);
            record->length = 0;
            dev->openData = record;
            dev->openFrames = 0;
        }
    } else {
        record = dev->openData;
        if (!record) return DRV_FAILURE;
        at = record->length;
        previousLength = record->length;
        // A frame that would not fit the rest of the buffer is refused; the
        // open transfer stays as it was.
        if (at + kTxHeader + frameLength + kEncapGrowthMax > DEV_TX_BUFFER_SIZE) return DRV_FAILURE;
    }

    uint8_t* h = record->buffer + at;
    std::memset(h + offsetof(UsbTxHeader, marker), 0, kTxHeader - offsetof(UsbTxHeader, marker));
    uint8_t* frame = h + kTxHeader;
    uint32_t off = 0;
    for (OsNode* n = desc->nodeHead; n; n = n->next) {
        std::memcpy(frame + off, n->data, n->length);
        off += n->length;
    }
    Dot11Common* layer = dev->links->layer;
    // With pmByte set outside operating mode 1, a management frame raises power-save event 6,
    // while other frames get 0x1000, the Power Management bit of 802.11 frame control.
    if (MpGetOpMode(dev->links) != 1 && dev->pmByte && frameLength >= 4) {
        if (FrameType(frame) == 0) DevPowerSaveEvent(dev, 6);
        else DrvPut16(frame + 2, static_cast<uint16_t>(DrvGet16(frame + 2) | 0x1000));
    }
    uint16_t control = desc->txControl;
    // Bits 5 and 6 both set mean the descriptor has fixed its own policy; otherwise the layer's
    // replaces them. With control 0x45 and ackPolicy 1 the result is 0x05 | 0x20 = 0x25.
    if ((control & 0x60) != 0x60 && layer)
        control = static_cast<uint16_t>((control & ~0x60u) | ((layer->ackPolicy & 3u) << 5));
    DrvPut16(h + offsetof(UsbTxHeader, txControl), control);
    h[offsetof(UsbTxHeader, queue)] = desc->queue;
    DrvPut16(h + offsetof(UsbTxHeader, frameLength), static_cast<uint16_t>(frameLength));
    // Counted before encapsulation, so the total holds plain lengths, without management frames.
    if (frameLength >= 4 && FrameType(frame) != 0) dev->bytesSent += frameLength;

    if (!desc->alreadyProtected && layer && layer->ops && layer->ops->EncapTxFrame) {
        uint16_t lengthField = DrvGet16(h + offsetof(UsbTxHeader, frameLength));
        // lengthField goes in as the plain length and comes back as the length to send. On
        // DRV_FAILURE a buffer taken for a single frame returns to the pool, while an open
        // transfer keeps its earlier frames.
        DrvStatus s = layer->ops->EncapTxFrame(layer, desc, frame, &lengthField);
        if (s == DRV_FAILURE) {
            if (tookBuffer && last) GiveBackData(dev, record);
            else if (!first) record->length = previousLength;
            return DRV_FAILURE;
        }
        if (lengthField + kTxHeader + at > DEV_TX_BUFFER_SIZE) lengthField = static_cast<uint16_t>(frameLength);
        DrvPut16(h + offsetof(UsbTxHeader, frameLength), lengthField);
        frameLength = lengthField;
    }

    std::memcpy(h + offsetof(UsbTxHeader, tag), "DXTM", 4);
    DrvPut16(h + offsetof(UsbTxHeader, marker), 0x8000);
    h[offsetof(UsbTxHeader, sequence)] = static_cast<uint8_t>(dev->frameSequence);
    // Runs from 0 to 254, then starts again at 0. A refused frame has returned before this point
    // and uses up no number.
    dev->frameSequence = static_cast<uint16_t>((dev->frameSequence + 1) % 255);

    if (first && last) {
        record->length = frameLength + kTxHeader;
        DrvPut32(h + offsetof(UsbTxHeader, nextHeader), 0);
        Submit(dev, record);
    } else if (last) {
        record->length += frameLength + kTxHeader;
        DrvPut32(h + offsetof(UsbTxHeader, nextHeader), 0);
        dev->openData = nullptr;
        dev->openFrames = 0;
        Submit(dev, record);
    } else {
        // The distance to the next header leaves 17 to 20 bytes behind the frame and keeps headers
        // on multiples of 4: header and frame of 102 bytes give 100 + 20 = 120.
        uint32_t d = ((frameLength + kTxHeader) & ~3u) + 20;
        record->length += d;
        DrvPut32(h + offsetof(UsbTxHeader, nextHeader), d);
        ++dev->openFrames;
        // CloseOpenTransfer needs these to find and end this frame if no last one comes.
        dev->openLastHeader = at;
        dev->openLastLength = frameLength;
    }
    return DRV_SUCCESS;
}

// Copies the current command into a free transfer record and submits it. Returns 0 when submitted,
// and 1 when no command is waiting to be sent or no record is free; the command then stays pending
// for a later call.
uint32_t DevSendCommandNow(DevObject* dev)
{
    OsObject* os = dev->links->os;
    os->vtbl->AcquireSpinLock(os, &dev->commandLock);
    FwCmdNode* cur = dev->current;
    bool pending = cur && !(DrvGet16(cur->buffer) & 0x8000);
    if (!pending || InterlockedRead(&dev->commandFreeCount) == 0) {
        os->vtbl->ReleaseSpinLock(os, &dev->commandLock);
        return 1;
    }
    LIST_ENTRY* e = ExInterlockedRemoveHeadList(&dev->commandFree, &dev->txFreeLock);
    if (!e) {
        os->vtbl->ReleaseSpinLock(os, &dev->commandLock);
        return 1;
    }
    InterlockedDecrement(&dev->commandFreeCount);
    auto* r = CONTAINING_RECORD(e, UsbOutRecord, link);
    uint16_t size = DrvGet16(cur->buffer + 2);
    if (size > DEV_CMD_BUFFER_SIZE) size = DEV_CMD_BUFFER_SIZE;
    std::memset(r->buffer, 0, kCmdTransferHeader);
    std::memcpy(r->buffer + kCmdTransferHeader, cur->buffer, size);
    // Bit 15 of the code marks the command as sent, so another call does not send it twice. It is
    // set after the copy, so the transfer carries the plain code; FwReplyTimeout clears it to
    // allow a retry.
    DrvPut16(cur->buffer, static_cast<uint16_t>(DrvGet16(cur->buffer) | 0x8000));
    // Numbers transfers, not commands: a retry gets a new number here but keeps the sequence
    // inside the command.
    DrvPut16(r->buffer + offsetof(UsbCmdHeader, sequence), dev->commandTransferSequence++);
    DrvPut16(r->buffer + offsetof(UsbCmdHeader, marker), 0x0080);
    DrvPut16(r->buffer + offsetof(UsbCmdHeader, commandLength), size);
    std::memcpy(r->buffer + offsetof(UsbCmdHeader, tag), "WBCM", 4);
    r->length = size + kCmdTransferHeader;
    // The command's own sequence, the value FwStartReplyTimer compares before it arms the reply
    // timer.
    r->commandSeq = dev->currentSeq;
    os->vtbl->ReleaseSpinLock(os, &dev->commandLock);
    Submit(dev, r);
    return 0;
}

// Returns the rate in units of 500 kb/s. Bit 0 selects the HT table, bit 1 short guard interval,
// bit 2 the 40 MHz rows, and bits 3 to 8 the index. 0x3D gives row 2, index 7: 270, or 135 Mb/s.
// An unknown legacy index falls back to 2, which is 1 Mb/s.
uint32_t DevDecodeRate(uint16_t w)
{
    static const uint16_t kHt[4][16] = {
        {13, 26, 39, 52, 78, 104, 117, 130, 26, 52, 78, 104, 156, 208, 234, 260},
        {14, 29, 43, 58, 87, 116, 130, 144, 29, 58, 87, 116, 173, 231, 260, 289},
        {27, 54, 81, 108, 162, 216, 243, 270, 54, 108, 162, 216, 324, 432, 486, 540},
        {30, 60, 90, 120, 180, 240, 270, 300, 60, 120, 180, 240, 360, 480, 540, 600}};
    static const uint8_t kLegacy[14] = {2, 4, 11, 22, 44, 12, 18, 24, 36, 48, 72, 96, 108, 144};
    uint32_t index = (w >> 3) & 0x3F;
    if (w & 1) {
        uint32_t row = ((w >> 1) & 1) + 2 * ((w >> 2) & 1);
        // MCS above 15 has no table entry: the highest rate of the row.
        return index < 16 ? kHt[row][index] : kHt[row][15];
    }
    return index < 14 ? kLegacy[index] : 2;
}

namespace {
void RecordRxStats(DevObject* dev, Dot11Common* layer, const uint8_t* h, OsTxDesc* desc, const uint8_t* frame,
                   uint32_t frameLength)
{
    uint8_t noise = h[offsetof(UsbRxHeader, noise)];
    uint8_t signal = h[offsetof(UsbRxHeader, signal)];
    uint8_t snr = static_cast<uint8_t>(signal - noise);
    dev->snrBuckets[snr < 20 ? 0 : snr < 40 ? 1 : snr < 60 ? 2 : 3]++;
    if (noise == 0) noise = 5;
    int32_t diff = int32_t(signal) - int32_t(noise);
    if (layer) {
        // A signal of 35 over a noise of 10 gives diff 25, stored as -71; the quality below
        // becomes 25 * 100 / 40 = 62 percent. Differences of 40 and more count as 100.
        layer->lastSignal = layer->lastSignalCopy = diff - 96;
        layer->noiseFloor = -92;
        int32_t q = diff < 0 ? 0 : diff > 40 ? 40 : diff;
        layer->linkQuality = q * 100 / 40;
    }
    if (FrameType(frame) != 0) {
        int8_t sample = static_cast<int8_t>(diff - 96);
        // The average covers the current batch of up to ten samples, not a sliding window: after
        // ten, sum and count restart and the next sample alone is the average.
        if (dev->signalCount >= 10) {
            dev->signalCount = 0;
            dev->signalSum = 0;
        }
        dev->signalRing[dev->signalCount++] = sample;
        dev->signalSum += sample;
        int32_t average = static_cast<int8_t>(dev->signalSum / dev->signalCount);
        if (layer) layer->avgSignal = layer->avgSignalCopy = average;
        // Each new average weighs one eighth: from -60, an average of -68 gives (-420 - 68) >> 3 =
        // -61.
        dev->smoothedSignal = (dev->smoothedSignal * 7 + average) >> 3;
        if (dev->smoothedSignal <= dev->signalThreshold) ++dev->lowSignalCount;
        else dev->lowSignalCount = 0;
        // Takes five frames in a row at or below the threshold; one above it restarts the count.
        // Resetting after the indication makes the next one wait for five more.
        if (dev->lowSignalCount >= 5) {
            int32_t value = dev->smoothedSignal;
            NdisMIndicateStatus(dev->links->miniport, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, &value, 4);
            NdisMIndicateStatusComplete(dev->links->miniport);
            dev->lowSignalCount = 0;
        }
        dev->bytesReceived += frameLength;
    }
    if (layer && MpGetOpMode(dev->links) != 1 && layer->ops && layer->ops->AcceptRxFrame &&
        layer->ops->AcceptRxFrame(layer, frame)) {
        // Times 5000 turns 500 kb/s units into the 100 bit/s units NDIS uses for link speed: 270
        // becomes 1350000.
        dev->rxRates[dev->rxRateIndex % 8] = DevDecodeRate(DrvGet16(h + offsetof(UsbRxHeader, rxRate))) * 5000;
        dev->rxRateIndex = (dev->rxRateIndex + 1) % 8;
        // Decoded HT rates pass 255: stored as the ring stores them, not
        // squeezed through a byte.
        dev->txRates[dev->txRateIndex % 8] = DevDecodeRate(DrvGet16(h + offsetof(UsbRxHeader, txRate))) * 5000;
        dev->txRateIndex = (dev->txRateIndex + 1) % 8;
    }
    if (layer) layer->lastRxChannel = h[offsetof(UsbRxHeader, channel)];
    desc->lowResources = InterlockedRead(&dev->rxHandedOut) > 26;
}
} // namespace

// Walks the chained frames of one transfer, fills a descriptor for each, and hands them over only
// after the walk. Each pass relies on a whole, tagged header lying at offset, checked before the
// loop and again before it repeats.
void DevParseRx(DevObject* dev, DevRxRecord* rec)
{
    Dot11Common* layer = dev->links->layer;
    uint8_t* buf = rec->buffer;
    // Only what arrived is parsed, never stale bytes of an earlier transfer.
    uint32_t limit = rec->received < kRxLimit ? rec->received : kRxLimit;
    uint32_t offset = 0;
    uint32_t n = 0;
    if (limit >= kRxHeader && std::memcmp(buf, "DXRM", 4) == 0) {
        for (;;) {
            uint8_t* h = buf + offset;
            uint32_t frameLength = DrvGet16(h + offsetof(UsbRxHeader, frameLength));
            OsTxDesc* desc = &rec->descs[n];
            OsNode* node = desc->nodeHead;
            node->data = h + kRxHeader;
            // Header and frame inside the bytes received, and long enough to
            // hold the device frame layout the layers read.
            if (offset + kRxHeader + frameLength > limit || frameLength < kDeviceFrameHeader) break;
            RecordRxStats(dev, layer, h, desc, node->data, frameLength);
            // Written back so that later readers of the header see the same noise value the
            // statistics used.
            if (h[offsetof(UsbRxHeader, noise)] == 0) h[offsetof(UsbRxHeader, noise)] = 5;
            node->length = frameLength;
            desc->txControl = DrvGet16(h + offsetof(UsbRxHeader, rxInfo1));
            desc->rxInfo2 = DrvGet16(h + offsetof(UsbRxHeader, rxInfo2));
            desc->hostPacket = 0;
            ++n;
            uint32_t next = DrvGet16(h + offsetof(UsbRxHeader, nextHeader));
            if (next == 0 || n == kMaxRxFrames) break;
            if (next < kRxHeader + frameLength) break; // the next frame would overlap this one
            offset += next;
            if (offset > kRxLimit) {
                // The next offset led past the limit, so the frame just accepted is withdrawn
                // unless bit 0x80 of its rxInfo1 is set. Its statistics stay counted.
                if (!(DrvGet16(h + offsetof(UsbRxHeader, rxInfo1)) & 0x80)) --n;
                break;
            }
            if (offset + kRxHeader > limit || std::memcmp(buf + offset, "DXRM", 4) != 0) break;
        }
    }
    if (n == 0) {
        // With no usable frame the record still goes back the usual way, as if it had held one
        // descriptor.
        InterlockedExchange(&rec->outstanding, 1);
        DevReturnRxBuffer(dev, &rec->descs[0]);
        return;
    }
    // Every descriptor is counted before the first is handed over, so an
    // early return cannot recycle the record while later frames are read.
    InterlockedExchange(&rec->outstanding, static_cast<LONG>(n));
    for (uint32_t i = 0; i < n; ++i) {
        OsTxDesc* desc = &rec->descs[i];
        if (layer && layer->ops && layer->ops->ReceiveFrame) layer->ops->ReceiveFrame(layer, desc, desc->nodeHead->length);
        else DevReturnRxBuffer(dev, desc);
    }
}
