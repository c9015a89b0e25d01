// Firmware download: the image the driver carries, sent block by block over
// the bulk-out pipe and answered block by block over the bulk-in pipe.
#pragma once

#include "drvbase.h"

constexpr uint32_t FW_BLOCK_DATA = 1;
constexpr uint32_t FW_BLOCK_LAST = 4;

// The header of each block of the image. A download transfer is this header
// as the image holds it, the u32 transfer sequence number, then the block's
// data. Little-endian; read with DrvGet32 at the offsets.
struct FwBlockHeader {
    uint32_t type;        // FW_BLOCK_DATA or FW_BLOCK_LAST
    uint32_t loadAddress; // in the device
    uint32_t length;      // of the data that follows; 0 for the last block
    uint32_t check;       // the device checks it; the driver passes it on
};
static_assert(sizeof(FwBlockHeader) == 16);
constexpr uint32_t FW_BLOCK_HEADER = sizeof(FwBlockHeader);
// Where the sequence number and the data lie in a download transfer.
constexpr uint32_t FW_TRANSFER_SEQUENCE = FW_BLOCK_HEADER;
constexpr uint32_t FW_TRANSFER_DATA = FW_BLOCK_HEADER + 4;
constexpr uint32_t FW_ANSWER_TIMEOUT_MS = 500;
constexpr uint32_t FW_MAX_RESENDS = 5;

NTSTATUS FwDownload(MpAdapter* adapter);
// A received transfer whose first word is 0 (acknowledgement) or 1
// (resend request); answers true when it was taken as a download answer.
bool FwHandleDownloadAnswer(MpAdapter* adapter, const uint8_t* data, uint32_t length);

// The image: a walk of whole blocks, each within the transfer buffer, that
// ends exactly with the last block.
bool FwValidateImage(const uint8_t* image, size_t length);

// The image in use. The built-in one unless a test put another in place
// (null restores the built-in image).
void FwSetImage(const uint8_t* image, size_t length);
const uint8_t* FwImage(size_t* length);
