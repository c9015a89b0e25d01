/*
 * Sends a firmware image to the device block by block, waiting for an answer after each.
 * FwDownload checks the image, then queues a block and sleeps on an event. FwHandleDownloadAnswer
 * steers that loop through the adapter's download block: an acknowledgement moves ackPos up to
 * sendPos, a resend request pulls sendPos back to ackPos, and both set the event.
 */
#include "fwdownload.h"

#include "miniport.h"

extern const uint8_t kFwImage[];
extern const size_t kFwImageSize;

namespace {
const uint8_t* g_image = nullptr;
size_t g_imageLength = 0;
} // namespace

void FwSetImage(const uint8_t* image, size_t length)
{
    g_image = image;
    g_imageLength = image ? length : 0;
}

const uint8_t* FwImage(size_t* length)
{
    if (g_image) {
        *length = g_imageLength;
        return g_image;
    }
    *length = kFwImageSize;
    return kFwImage;
}

bool FwValidateImage(const uint8_t* image, size_t length)
{
    size_t at = 0;
    // at never passes length, because each block is checked against the remainder before it is
    // added, so the subtraction cannot wrap. An empty image fails.
    while (length - at >= FW_BLOCK_HEADER) {
        uint32_t type = DrvGet32(image + at + offsetof(FwBlockHeader, type));
        uint32_t dataLength = DrvGet32(image + at + offsetof(FwBlockHeader, length));
        if (type != FW_BLOCK_DATA && type != FW_BLOCK_LAST) return false;
        if (dataLength > FW_DOWNLOAD_BUFFER - FW_TRANSFER_DATA || dataLength > length - at - FW_BLOCK_HEADER) return false;
        at += FW_BLOCK_HEADER + dataLength;
        // Bytes after the last block make the image invalid.
        if (type == FW_BLOCK_LAST) return at == length;
    }
    return false;
}

bool FwHandleDownloadAnswer(MpAdapter* a, const uint8_t* data, uint32_t length)
{
    FwDownloadBlock& d = a->download;
    // Answers count only while a download runs and only whole: a stray
    // transfer beginning with 0 or 1 must not move the download.
    if (!d.downloading.load() || length < 8) return false;
    uint32_t code = DrvGet32(data);
    if (code == 0) {
        // State 2 means the last block was sent, so this acknowledgement ends the download.
        if (d.state == 2) {
            d.downloading.store(0);
            d.state = 3;
        }
        d.ackPos = d.sendPos;
    } else {
        d.resendRequested = 1;
        d.errorWord = d.suppressError ? 0 : DrvGet32(data + 4);
        // A block at 1000 with 512 data bytes moved sendPos to 1528; going back to 1000 makes the
        // loop send it again, under a new sequence number.
        d.sendPos = d.ackPos;
    }
    NdisSetEvent(&d.answer);
    return true;
}

NTSTATUS FwDownload(MpAdapter* a)
{
    size_t imageLength = 0;
    const uint8_t* image = FwImage(&imageLength);
    if (!FwValidateImage(image, imageLength)) return STATUS_UNSUCCESSFUL;

    FwDownloadBlock& d = a->download;
    d.state = 0;
    d.sendPos = d.ackPos = 0;
    d.sequence = 0;
    d.resendRequested = 0;
    d.errorWord = 0;
    d.record.buffer = d.buffer;
    d.record.capacity = sizeof(d.buffer);
    d.record.kind = USB_OUT_DOWNLOAD;
    NdisInitializeEvent(&d.answer);
    // Set before the read is submitted, since answers are ignored while it is 0.
    d.downloading.store(1);

    UsbSubmitIn(a);
    uint32_t resendsInARow = 0;
    NTSTATUS result = STATUS_SUCCESS;
    while (d.downloading.load()) {
        // Equal positions mean no block awaits an answer.
        if (d.sendPos == d.ackPos && d.state != 3) {
            const uint8_t* block = image + d.sendPos;
            uint32_t dataLength = DrvGet32(block + offsetof(FwBlockHeader, length));
            std::memcpy(d.buffer, block, FW_BLOCK_HEADER);
            DrvPut32(d.buffer + FW_TRANSFER_SEQUENCE, d.sequence);
            std::memcpy(d.buffer + FW_TRANSFER_DATA, block + FW_BLOCK_HEADER, dataLength);
            d.buffer[FW_TRANSFER_DATA + dataLength] = 0; // the byte a +1 transfer carries
            ++d.sequence;
            d.sendPos += FW_BLOCK_HEADER + dataLength;
            if (DrvGet32(block + offsetof(FwBlockHeader, type)) == FW_BLOCK_LAST) d.state = 2;
            d.record.length = dataLength + FW_TRANSFER_DATA;
            UsbQueueOut(a, &d.record);
        }
        // The answer comes through a USB completion, which takes the gate
        // MpInitialize holds.
        if (!MpGateWaitEvent(&d.answer, FW_ANSWER_TIMEOUT_MS)) {
            result = STATUS_UNSUCCESSFUL;
            break;
        }
        NdisResetEvent(&d.answer);
        if (d.resendRequested) {
            d.resendRequested = 0;
            // Five repeats in a row are allowed; the sixth request fails the download. A time-out
            // fails it at once.
            if (++resendsInARow > FW_MAX_RESENDS) {
                result = STATUS_UNSUCCESSFUL;
                break;
            }
        } else {
            resendsInARow = 0;
        }
        if (a->removed.load()) {
            result = STATUS_UNSUCCESSFUL;
            break;
        }
    }
    // Also covers the error exits, so later transfers are not taken for answers.
    d.downloading.store(0);
    return result;
}
