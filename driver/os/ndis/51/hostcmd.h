// The host-command channel (queue, one command outstanding, reply timer and
// retries, reply matching and dispatch) and the catalogue of commands with
// their builders and one-command wrappers, the device start sequence and
// the transmit-power tables.
#pragma once

#include "device.h"
#include "keytable.h"

// Turns requests to the device firmware into command buffers and declares the channel that carries
// them. A request is a 16-bit code, an action and an optional data block; FwBuildCommand lays
// these out behind an 8-byte header and answers the size, and the wrappers fix the code, action
// and block layout so that callers need no offsets. Several commands take no argument for their
// setting but read it from the shared layer state while they are built, so that state has to be
// updated before the send. Power tables and defaults have to be in place before channels are set.
constexpr uint32_t FW_CMD_HEADER = 8;

// Codes of the catalogue.
enum FwCode : uint16_t {
    FwCmdGetHwSpec = 0x0003,
    FwCmdMulticastList = 0x0010,
    FwCmdGetStatistics = 0x0014,
    FwCmdRegAccessWord = 0x0019,
    FwCmdRegAccessByteA = 0x001A,
    // Builds the same 16-byte layout as FwCmdRegAccessByteB; only the code tells the two apart.
    FwCmdRegAccessByteB = 0x001B,
    FwCmdRadioControl = 0x001C,
    FwCmdRfTxPower = 0x001E,
    FwCmdRfAntenna = 0x0020,
    FwCmd0021 = 0x0021,
    FwCmd0034 = 0x0034,
    FwCmd0050 = 0x0050,
    FwCmdSetBeacon = 0x0100,
    FwCmd0107 = 0x0107,
    FwCmdSetBssid = 0x0108,
    FwCmdSetChannel = 0x010A,
    FwCmd010C = 0x010C,
    FwCmdSetAid = 0x010D,
    FwCmd010E = 0x010E,
    FwCmd010F = 0x010F,
    FwCmd0110 = 0x0110,
    FwCmd0111 = 0x0111,
    FwCmdRtsThreshold = 0x0113,
    FwCmd0114 = 0x0114,
    FwCmdSetQueueParams = 0x0115,
    FwCmd0116 = 0x0116,
    FwCmd0118 = 0x0118,
    FwCmd0119 = 0x0119,
    FwCmd011A = 0x011A,
    FwCmdSetLed = 0x011C,
    FwCmd0122 = 0x0122,
    FwCmd0123 = 0x0123,
    FwCmd0124 = 0x0124,
    FwCmdMimoConfig = 0x0125,
    FwCmd0126 = 0x0126,
    FwCmd0127 = 0x0127,
    FwCmd0128 = 0x0128,
    FwCmd0130 = 0x0130,
    FwCmd0201 = 0x0201,
    FwCmdSetMacAddress = 0x0202,
    FwCmd0203 = 0x0203,
    FwCmd0204 = 0x0204,
    FwCmdSleepConfirm = 0x0205,
    FwCmd0211 = 0x0211,
    FwCmd0300 = 0x0300,
    FwCmdStart = 0x0800,
    FwCmd1100 = 0x1100,
    FwCmd1101 = 0x1101,
    FwCmd1103 = 0x1103,
    FwCmd1110 = 0x1110,
    FwCmd1113 = 0x1113,
    FwCmd1120 = 0x1120,
    FwCmd1121 = 0x1121,
    // Its size is not fixed: 24 bytes plus the length the key block states at offset 12.
    FwCmdUpdateKey = 0x1122,
    FwCmdUpdatePeer = 0x1123,
    FwCmdBaStream = 0x1125,
    FwCmd1203 = 0x1203,
    FwCmd2000 = 0x2000,
};

// Has the same value as the general failure status, so a caller comparing against it cannot tell
// removal from another STATUS_UNSUCCESSFUL.
constexpr NTSTATUS FW_STATUS_REMOVED = STATUS_UNSUCCESSFUL;
constexpr NTSTATUS FW_STATUS_NO_NODE = STATUS_INSUFFICIENT_RESOURCES;

// --- channel ---
NTSTATUS FwSendCommand(DevObject* dev, uint16_t code, uint16_t action, FwCompletion completion, const void* data);
FwCmdNode* FwTakeCommandNode(DevObject* dev);
NTSTATUS FwEnqueueCommand(DevObject* dev, FwCmdNode* node);
void FwStopCommandIssue(DevObject* dev);
void FwStartCommandIssue(DevObject* dev);
bool FwIsCommandChannelIdle(DevObject* dev);
bool FwIsCommandQueueEmpty(DevObject* dev);
bool FwStartReplyTimer(DevObject* dev, uint16_t sequence);
DrvStatus DevCommandDone(DevObject* dev, DevRxRecord* record);
NDIS_STATUS FwDispatchReply(DevObject* dev, bool failed);
void FwOnHwSpec(const uint8_t* reply, DevObject* dev);
void FwSetMacAddressAp(DevObject* dev, uint8_t address[6]);
DrvStatus FwCreateCommandPool(DevObject* dev);
void FwFreeCommandPool(DevObject* dev);
void FwReplyTimeout(OsTimer* timer);

// Builds a command of the catalogue into a zeroed 512-byte buffer; answers
// its size, 0 for a code the catalogue does not hold (or that does not fit).
uint16_t FwBuildCommand(DevObject* dev, uint8_t* buffer, uint16_t code, uint16_t action, const void* data);

// --- wrappers ---
NTSTATUS FwSetMacAddress(DevObject* dev, uint8_t address[6]);
NTSTATUS FwSendRadioControl(DevObject* dev);
NTSTATUS FwSendRadioControlAsync(DevObject* dev, FwCompletion completion);
// Stores the value in the layer and then sends the radio control command, which also carries the
// current radio on/off state.
NTSTATUS FwSetPreamble(DevObject* dev, uint32_t preamble);
NTSTATUS FwSetTxAntenna(DevObject* dev, uint32_t antenna);
NTSTATUS FwSetRxAntenna(DevObject* dev, uint32_t antenna);
// The record needs the register number in its first two bytes and the value at offset 4, so a word
// write reads 8 bytes of it.
NTSTATUS FwWriteRegWord(DevObject* dev, const void* reg);
NTSTATUS FwWriteRegByteA(DevObject* dev, const void* reg);
NTSTATUS FwWriteRegByteB(DevObject* dev, const void* reg);
NTSTATUS FwReadRegWord(DevObject* dev, const void* reg);
// A read takes only the first two bytes of the record, the register number.
NTSTATUS FwReadRegByteA(DevObject* dev, const void* reg);
NTSTATUS FwReadRegByteB(DevObject* dev, const void* reg);
// Takes the level from the layer; FwSetTxPowerBytes instead sends four explicit values.
NTSTATUS FwSetTxPowerLevel(DevObject* dev);
NTSTATUS FwSetTxPowerBytes(DevObject* dev, const uint8_t bytes[4]);
NTSTATUS FwSend0211(DevObject* dev);
NTSTATUS FwSend0203(DevObject* dev);
NTSTATUS FwGetStatistics(DevObject* dev);
NTSTATUS FwSetQueueParams(DevObject* dev, uint8_t queue, uint8_t ecwMin, uint8_t ecwMax, uint8_t aifsn, uint16_t txop);
// This and FwSetQueueParamsAlt take the contention windows from the layer and answer success
// without sending when there is none.
NTSTATUS FwSetQueueParamsDefault(DevObject* dev);
NTSTATUS FwSetQueueParamsAlt(DevObject* dev);
NTSTATUS FwSend0118(DevObject* dev);
NTSTATUS FwSend0119(DevObject* dev, uint8_t arg);
NTSTATUS FwSend011A(DevObject* dev, uint8_t arg);
NTSTATUS FwSetRtsThreshold(DevObject* dev);
NTSTATUS FwSetMulticastList(DevObject* dev, uint16_t filter);
NTSTATUS FwSend0107(DevObject* dev, FwCompletion completion);
NTSTATUS FwSetBeacon(DevObject* dev, FwCompletion completion, const uint8_t* prebuilt);
NTSTATUS FwSetBssid(DevObject* dev, FwCompletion completion, const uint8_t bssid[6], uint8_t mode);
NTSTATUS FwSend0130(DevObject* dev, uint8_t negative, uint16_t value);
NTSTATUS FwSend0124(DevObject* dev, uint32_t flags);
NTSTATUS FwSetMimoConfig(DevObject* dev, uint8_t setting);
NTSTATUS FwSend0128(DevObject* dev, uint8_t mode);
// Channel 0 sends nothing and calls the completion directly. Other channels may cause a second
// command with the channel's transmit power, so the power tables must be loaded or marked empty
// beforehand.
NTSTATUS FwSetChannel(DevObject* dev, FwCompletion completion, uint8_t channel, uint8_t bandKind);
NTSTATUS FwSetAid(DevObject* dev, FwCompletion completion, uint16_t aid, const uint8_t bssid[6], uint8_t protection,
                  const uint8_t rates[14]);
// A null record is allowed and selects action 2 instead of 1.
NTSTATUS FwSend0126(DevObject* dev, const uint8_t* record72);
NTSTATUS FwSend0110(DevObject* dev, const uint8_t rates[14], const uint8_t block[16]);
NTSTATUS FwSend010E(DevObject* dev);
NTSTATUS FwSend0114(DevObject* dev, uint8_t shortSlot);
NTSTATUS FwSend010F(DevObject* dev, uint8_t protection);
NTSTATUS FwSend0123(DevObject* dev, uint16_t qos);
NTSTATUS FwSend0300(DevObject* dev, uint32_t wifiMode);
// The block may be shorter than the 128 bytes the command carries, or null; blockLength must not
// exceed what the caller really holds.
NTSTATUS FwSend0111(DevObject* dev, const uint8_t* block, size_t blockLength, uint32_t action);
NTSTATUS DevSetDtimPeriod(DevObject* dev, const uint8_t* block, size_t blockLength, uint8_t period);
NTSTATUS FwSend1100(DevObject* dev, uint8_t value);
NTSTATUS FwSend0050(DevObject* dev, uint8_t value);
// Needs dev->apBlock1101 to point to at least 300 bytes; when it is null nothing is sent and the
// answer is success.
NTSTATUS FwSend1101(DevObject* dev);
NTSTATUS FwSend1110(DevObject* dev, uint8_t value);
NTSTATUS FwSend1113(DevObject* dev, uint32_t value);
NTSTATUS FwSend1103(DevObject* dev, uint16_t aid, uint8_t buffered);
NTSTATUS FwSend1121(DevObject* dev, uint32_t value);
NTSTATUS FwSend0034(DevObject* dev, uint16_t tsid, uint16_t mediumTime);
NTSTATUS FwSend2000(DevObject* dev, const uint8_t block[28], uint16_t action);
NTSTATUS FwSend0116(DevObject* dev, uint8_t action, const uint8_t data[2]);
// Changes the vendor link state in the layer as well as sending, so it is not a plain command
// wrapper.
NTSTATUS FwSend0116Set(DevObject* dev, uint8_t action, uint8_t peerMode);
NTSTATUS FwSend0116Clear(DevObject* dev, uint8_t action);
NTSTATUS FwQuery1203(DevObject* dev, const uint8_t data[8]);
NTSTATUS FwSet1203(DevObject* dev, const uint8_t data[8]);
// Installs a WEP key (default transmit key when the flag is set) or a TKIP
// (cipher kind 4) / CCMP (6) key for the peer; other kinds send nothing.
NTSTATUS FwSetWepKey(DevObject* dev, uint32_t keyIndex, bool defaultTxKey, const WepKeyEntry* entry,
                     const uint8_t peer[6]);
NTSTATUS FwSetCipherKey(DevObject* dev, uint32_t cipherKind, bool longKey, const KeyEntry* entry,
                        const uint8_t peer[6]);
// Accepts cipher kinds 0, 4 and 6; another kind answers success with nothing sent.
NTSTATUS FwRemoveKey(DevObject* dev, uint32_t cipherKind, uint32_t keyIndex, const uint8_t peer[6]);
NTSTATUS FwSendKeyControl(DevObject* dev, uint8_t value);
// The block must state its own length at offset 12 and hold 24 bytes plus that length.
NTSTATUS FwSendUpdateKey(DevObject* dev, const uint8_t* prepared); // a key block in the command's layout
// The 29 bytes are copied unchanged behind the action word, so the caller must already have them
// in the command's layout.
NTSTATUS FwCreateBaStream(DevObject* dev, const uint8_t description[29]);
NTSTATUS FwUpdateBaStream(DevObject* dev, uint32_t streamKey, uint32_t streamId, uint16_t ssn);
NTSTATUS FwDestroyBaStream(DevObject* dev, uint32_t streamKey, uint32_t streamId);
// The 59 rate bytes are copied as one block to the end of an 81-byte command.
NTSTATUS FwAddPeer(DevObject* dev, const uint8_t peer[6], const uint8_t rates[59]);
NTSTATUS FwRemovePeer(DevObject* dev, const uint8_t peer[6]);

// The lengths are the bytes really held by each table. A table that fails the checks leaves the
// previous contents in place, and each of the two is judged separately.
void DevLoadTxPowerTables(DevObject* dev, const uint8_t* table20, uint32_t length20, const uint8_t* table40,
                          uint32_t length40);
// Marks every transmit-power entry empty, so a later DevLoadTxPowerTables is needed to get them
// back.
void DevInitDefaults(DevObject* dev);
