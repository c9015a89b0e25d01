// The host-command catalogue: what each code carries, the one-command
// wrappers, the device start sequence and the transmit-power tables.
#include "hostcmd.h"

#include "miniport.h"
#include "registry.h"

namespace {

constexpr ULONGLONG kHwSpecBound = 50'000'000; // 5 s in the interrupt time's 100 ns units

// All FF stands for "no address chosen". DevStart sends it with the hardware-spec request, and
// FwSetMacAddress replaces it with the current address.
const uint8_t kUnsetAddress[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

const uint8_t* Bytes(const void* d) { return static_cast<const uint8_t*>(d); }
// Without data this and its siblings give 0, so the builder can read optional fields without
// testing. There is no length check: with data present, the caller's block must reach the offset
// plus the width.
uint16_t D16(const void* d, size_t at) { return d ? DrvGet16(Bytes(d) + at) : 0; }
uint32_t D32(const void* d, size_t at) { return d ? DrvGet32(Bytes(d) + at) : 0; }
uint8_t D8(const void* d, size_t at) { return d ? Bytes(d)[at] : 0; }
// Without data the destination is left alone, which in the builder means zeros, because its buffer
// starts zeroed.
void Copy(uint8_t* dst, const void* d, size_t at, size_t n)
{
    if (d) std::memcpy(dst, Bytes(d) + at, n);
}

// The codes run against the setting: 1 gives 5, 2 gives 3 and 3 gives 1. Any other value,
// including the 0 used when there is no layer, is sent as 5.
uint16_t PreambleCode(uint32_t preamble)
{
    switch (preamble) {
    case 1: return 5;
    case 2: return 3;
    case 3: return 1;
    default: return 5;
    }
}

// Steps of 5 for levels 1 to 3; another level, 0 included, becomes 128.
uint16_t LevelCode(uint32_t level)
{
    switch (level) {
    case 1: return 5;
    case 2: return 10;
    case 3: return 15;
    default: return 128;
    }
}

// The same channel can get a different code depending on kind. With kind 1, channel 36 gives 4 and
// channel 6 gives 2; with kind 3, channel 36 gives 4, channel 190 gives 2 and channel 100 gives 1.
// Kinds 0, 2 and above 3 ignore the channel.
uint32_t BandCode(uint8_t channel, uint8_t kind)
{
    switch (kind) {
    case 0: return 1;
    case 1: return channel >= 36 && channel <= 165 ? 4 : 2;
    case 3: return channel >= 8 && channel <= 46 ? 4 : channel >= 184 && channel <= 196 ? 2 : 1;
    default: return 1;
    }
}

// Reads the size a prebuilt command states at offset 2 and accepts it only from the bare header up
// to the command buffer, so the later copy cannot overrun the destination. A size of 7, one too
// large, or null data gives 0, which the builder treats as "send nothing".
uint16_t PrebuiltSize(const void* d)
{
    uint16_t size = D16(d, 2);
    return size >= FW_CMD_HEADER && size <= DEV_CMD_BUFFER_SIZE ? size : 0;
}

// Null while the links or the layer are absent, so callers check the result before they use it.
Dot11Common* Layer(DevObject* dev) { return dev->links ? dev->links->layer : nullptr; }

} // namespace

// Most cases fill only the payload from offset 8 and rely on the zeroed buffer for the fields they
// skip; code and size reach the buffer here only when a prebuilt block is copied whole. The build
// has side effects: FwCmd0021 changes pmByte and FwCmdSetChannel records the channel in the layer.
// Building a command just to look at it would therefore alter driver state.
uint16_t FwBuildCommand(DevObject* dev, uint8_t* b, uint16_t code, uint16_t a, const void* d)
{
    Dot11Common* layer = Layer(dev);
    uint16_t size = 0;
    switch (code) {
    case FwCmdGetHwSpec:
        size = 76;
        Copy(b + 12, d, 0, 6);
        DrvPut32(b + 24, dev->sharedPhysical);
        // The A-MSDU mode takes bits 0 and 1 and the A-MPDU type bit 2: mode 2 with type 1 gives 2
        // | 4 = 6.
        DrvPut32(b + 72, (RegGetAmsduMode(layer) & 3) | ((RegGetAmpduType(layer) & 1) << 2));
        break;
    case FwCmdMulticastList: {
        size = 204;
        // The cap matches the fixed size: 12 + 32 * 6 = 204. More addresses would write past the
        // command.
        uint32_t n = dev->multicastCount > 32 ? 32 : dev->multicastCount;
        DrvPut16(b + 8, a);
        DrvPut16(b + 10, static_cast<uint16_t>(n));
        std::memcpy(b + 12, dev->multicast, n * 6);
        break;
    }
    case FwCmdGetStatistics: size = 116; break;
    case FwCmdRegAccessWord:
        size = 18;
        DrvPut16(b + 8, a);
        DrvPut16(b + 10, D16(d, 0));
        // Only a write carries a value. It sits at offset 4 of the caller's record, so for a read
        // the record may end after the register number.
        if (a == 1) DrvPut32(b + 12, D32(d, 4));
        break;
    case FwCmdRegAccessByteA:
    case FwCmdRegAccessByteB:
        size = 16;
        DrvPut16(b + 8, a);
        DrvPut16(b + 10, D16(d, 0));
        if (a == 1) b[12] = D8(d, 4);
        break;
    case FwCmdRadioControl:
        size = 14;
        DrvPut16(b + 8, 1);
        // Both fields come from the layer at build time, so one radio control command always
        // carries the preamble and the radio state together. Without a layer it sends code 5 and
        // radio off.
        DrvPut16(b + 10, PreambleCode(layer ? layer->preamble : 0));
        DrvPut16(b + 12, layer && layer->radioOn ? 1 : 0);
        break;
    case FwCmdRfTxPower:
        size = 32;
        DrvPut16(b + 8, a);
        // Action 1 sends one coded level at offset 10; action 2 sends four single bytes, each
        // widened to 16 bits, at offsets 16, 18, 20 and 22.
        if (a == 1) {
            DrvPut16(b + 10, LevelCode(D32(d, 0)));
        } else if (a == 2) {
            for (int i = 0; i < 4; ++i) DrvPut16(b + 16 + 2 * i, D8(d, i));
        }
        break;
    case FwCmdRfAntenna:
        size = 12;
        DrvPut16(b + 8, a);
        if (a == 1 || a == 2) DrvPut16(b + 10, D16(d, 0));
        break;
    case FwCmd0021:
        size = 12;
        // Only the first build after pmByte was 0 carries the 1; later builds send a zero payload
        // until DevInitDefaults clears pmByte again.
        if (dev->pmByte == 0) {
            dev->pmByte = 1;
            DrvPut32(b + 8, 1);
        }
        break;
    case FwCmd0034:
        size = 12;
        DrvPut16(b + 8, D16(d, 0));
        DrvPut16(b + 10, D16(d, 2));
        break;
    case FwCmd0050:
    case FwCmd1100:
    case FwCmd1110:
        size = 12;
        // The caller's single byte is widened to a 32-bit field, so one byte of data is enough.
        DrvPut32(b + 8, D8(d, 0));
        break;
    case FwCmdSetBeacon:
    case FwCmdSetAid:
    case FwCmd0110:
    case FwCmdUpdatePeer: {
        // Complete commands made by the caller. Only the beacon varies in length and states its
        // own size; the other three always copy 34, 54 or 81 bytes, so their blocks must be at
        // least that long.
        static const uint16_t fixed[] = {0, 34, 54, 81};
        uint16_t want = code == FwCmdSetBeacon ? PrebuiltSize(d)
                        : code == FwCmdSetAid  ? fixed[1]
                        : code == FwCmd0110     ? fixed[2]
                                                  : fixed[3];
        // Size 0 tells the caller there is no command; a prebuilt command cannot be made up from
        // missing data.
        if (!d || want == 0) return 0;
        std::memcpy(b, d, want);
        size = want;
        if (code == FwCmdUpdatePeer) DrvPut16(b + 6, 0xFF);
        break;
    }
    case FwCmd0107:
    case FwCmd1120: size = 12; break;
    case FwCmdSetBssid:
        size = 18;
        DrvPut32(b + 8, a & 0xFF);
        Copy(b + 12, d, 0, 6);
        break;
    case FwCmdSetChannel: {
        size = 15;
        // Undoes the packing of FwSetChannel: 0x0124 gives channel 36 and kind 1, for which
        // BandCode answers 4.
        uint8_t channel = static_cast<uint8_t>(D16(d, 0));
        uint8_t kind = static_cast<uint8_t>(D16(d, 0) >> 8);
        DrvPut16(b + 8, a);
        b[10] = channel;
        // Bits 0-5 hold the band, 6-10 the width and 11-12 the extension offset. Band 4, width 4
        // and offset 1 give 4 + 256 + 2048 = 0x904.
        uint32_t flags = BandCode(channel, kind) & 0x3F;
        int32_t width = layer ? layer->ht.widthInUse : 2;
        uint32_t ext = layer ? static_cast<uint32_t>(layer->ht.extOffsetInUse) & 3 : 0;
        // The hook can hold a width-4 channel to width 2. The extension offset is then left out,
        // since it is only sent with width 4: band 4 gives 4 + 128 = 132.
        if (width == 4 && layer && layer->hooks && layer->hooks->Force20MHz && layer->hooks->Force20MHz(layer)) {
            flags |= 2u << 6;
        } else {
            flags |= (static_cast<uint32_t>(width) & 0x1F) << 6;
            if (width == 4) flags |= ext << 11;
        }
        DrvPut32(b + 11, flags);
        if (layer) {
            // Recorded while the command is built, not when the firmware answers. The mask keeps
            // 13 bits, which is all that the band, width and offset fields use.
            layer->currentChannel = channel;
            layer->channelFlags = flags & 0x1FFF;
        }
        break;
    }
    case FwCmd010C:
    case FwCmd010E:
    case FwCmdStart: size = 8; break;
    case FwCmd010F:
        size = 12;
        DrvPut32(b + 8, a & 0xFF);
        break;
    case FwCmd0111:
        size = 140;
        DrvPut32(b + 8, a);
        // Copies 128 bytes whenever data is present; FwSend0111 pads shorter blocks to that length
        // first.
        Copy(b + 12, d, 0, 128);
        break;
    case FwCmdRtsThreshold:
        size = 12;
        DrvPut16(b + 8, 1);
        DrvPut16(b + 10, static_cast<uint16_t>(layer ? layer->rtsThreshold : 0));
        break;
    case FwCmd0114:
        size = 11;
        b[10] = static_cast<uint8_t>(a);
        break;
    case FwCmdSetQueueParams:
        size = 16;
        // The block is laid out like the whole command, so the copy also covers the header bytes;
        // QueueParams leaves those zero and starts its fields at offset 8.
        Copy(b, d, 0, 16);
        DrvPut16(b + 6, 0);
        break;
    case FwCmd0116:
        size = 11;
        b[8] = static_cast<uint8_t>(a);
        b[9] = D8(d, 0);
        b[10] = D8(d, 1);
        break;
    case FwCmd0118: size = 14; break;
    case FwCmd0119:
        size = 44;
        // Splits the two low bits of the argument into two fields: 2 gives 0 and 1, 3 gives 1 and
        // 1.
        DrvPut16(b + 8, a & 1);
        DrvPut16(b + 10, (a >> 1) & 1);
        break;
    case FwCmd011A:
        size = 16;
        DrvPut16(b + 8, a == 1 ? 1 : 0);
        break;
    case FwCmdSetLed:
        size = 12;
        DrvPut32(b + 8, D32(d, 0));
        break;
    case FwCmd0122:
        size = 12;
        DrvPut16(b + 8, a);
        b[10] = D8(d, 0);
        b[11] = D8(d, 1);
        break;
    case FwCmd0123:
    case FwCmd0201:
        size = 10;
        DrvPut16(b + 8, a);
        break;
    case FwCmd0124:
        size = 16;
        DrvPut32(b + 8, 1);
        DrvPut32(b + 12, a & 3);
        break;
    case FwCmdMimoConfig: {
        size = 14;
        // Each row is the pair of masks for one setting: setting 4 gives 3 and 1. Settings from 6
        // up send 255 for both; missing data reads as setting 0 and gives 7 and 3.
        static const uint8_t masks[6][2] = {{7, 3}, {1, 1}, {2, 2}, {3, 3}, {3, 1}, {3, 2}};
        uint8_t setting = D8(d, 0);
        DrvPut32(b + 8, a);
        b[12] = setting < 6 ? masks[setting][0] : 255;
        b[13] = setting < 6 ? masks[setting][1] : 255;
        break;
    }
    case FwCmd0126:
        size = 84;
        DrvPut32(b + 8, a);
        // The 72-byte record is two 32-bit values and 64 bytes copied as they are, ending at 84.
        // Without it the command keeps its full size and carries only the action.
        if (d) {
            DrvPut32(b + 12, D32(d, 0));
            DrvPut32(b + 16, D32(d, 4));
            Copy(b + 20, d, 8, 64);
        }
        break;
    case FwCmd0127:
        size = 12;
        DrvPut16(b + 8, D16(d, 0));
        break;
    case FwCmd0128:
        size = 13;
        DrvPut32(b + 8, a);
        b[12] = D8(d, 0);
        break;
    case FwCmd0130:
        size = 12;
        DrvPut16(b + 8, a);
        DrvPut16(b + 10, D16(d, 0));
        break;
    case FwCmdSetMacAddress:
        size = 14;
        Copy(b + 8, d, 0, 6);
        break;
    case FwCmd0203:
        size = 12;
        DrvPut16(b + 8, 1);
        DrvPut16(b + 10, static_cast<uint16_t>(layer ? layer->rateAdaptMode : 0));
        break;
    case FwCmd0204:
        size = 12;
        DrvPut16(b + 8, 1);
        DrvPut16(b + 10, static_cast<uint16_t>(layer ? layer->csMode : 0));
        break;
    case FwCmdSleepConfirm:
        size = 12;
        // The countdown is read at build time, so the command carries the value dev holds at that
        // moment.
        DrvPut32(b + 8, dev->psCountdown);
        break;
    case FwCmd0211:
        size = 12;
        DrvPut16(b + 8, 1);
        DrvPut16(b + 10, static_cast<uint16_t>(layer ? layer->txPowerLevel : 0));
        break;
    case FwCmd0300:
        size = 12;
        DrvPut32(b + 8, a);
        break;
    case FwCmd1101:
        // The 300 payload bytes have no default, so missing data refuses the command instead of
        // sending zeros.
        if (!d) return 0;
        size = 308;
        Copy(b + 8, d, 0, 300);
        break;
    case FwCmd1103:
        size = 14;
        // One 32-bit value carries two things: 0x80000005 is split into 5 at offset 8 and the top
        // bit alone at offset 10.
        DrvPut16(b + 8, static_cast<uint16_t>(D32(d, 0)));
        DrvPut32(b + 10, D32(d, 0) & 0x80000000u);
        break;
    case FwCmd1113:
        size = 12;
        DrvPut32(b + 8, D32(d, 0));
        break;
    case FwCmd1121:
        size = 14;
        DrvPut32(b + 8, D32(d, 0));
        DrvPut16(b + 12, a);
        break;
    case FwCmdUpdateKey: {
        if (!d) return 0;
        // The block states the length of its key part at offset 12. It is compared with the room
        // left after 24 bytes; adding 24 to a huge length first could wrap around and pass.
        uint32_t keyBlock = D32(d, 12);
        if (keyBlock > DEV_CMD_BUFFER_SIZE - 24) return 0;
        // These 14 bytes are the operation, the key length and the peer address, offsets 8 to 21;
        // the two bytes after them stay zero. A key part of 89 bytes makes a command of 113.
        Copy(b + 8, d, 8, 14);
        Copy(b + 24, d, 24, keyBlock);
        DrvPut16(b + 6, 0xFF);
        size = static_cast<uint16_t>(24 + keyBlock);
        break;
    }
    case FwCmdBaStream:
        size = 41;
        DrvPut32(b + 8, a);
        // The size is 41 for each action, but the data needed differs: 29 bytes to create, 10 to
        // update and 8 to destroy. Fields an action does not use stay zero.
        if (a == 0) {
            Copy(b + 12, d, 0, 29);
        } else {
            Copy(b + 12, d, 0, 8);
            if (a == 1) DrvPut16(b + 20, D16(d, 8));
        }
        break;
    case FwCmd1203:
        size = 18;
        DrvPut16(b + 8, a);
        DrvPut32(b + 10, D32(d, 0));
        DrvPut32(b + 14, D32(d, 4));
        break;
    case FwCmd2000:
        size = 40;
        DrvPut32(b + 8, a);
        Copy(b + 12, d, 0, 28);
        break;
    default:
        // Size 0 marks a code that has no layout here.
        return 0;
    }
    return size;
}

// --- wrappers ---
NTSTATUS FwSetMacAddress(DevObject* dev, uint8_t address[6])
{
    // With no address chosen, the caller's buffer receives the current one and no command is
    // needed.
    if (std::memcmp(address, kUnsetAddress, 6) == 0) {
        std::memcpy(address, dev->currentMac, 6);
        return STATUS_SUCCESS;
    }
    // An address equal to the current one is answered without a command.
    if (std::memcmp(address, dev->currentMac, 6) == 0) return STATUS_SUCCESS;
    NTSTATUS st = FwSendCommand(dev, FwCmdSetMacAddress, 0, nullptr, address);
    std::memcpy(dev->currentMac, address, 6);
    return st;
}

NTSTATUS FwSendRadioControl(DevObject* dev) { return FwSendCommand(dev, FwCmdRadioControl, 0, nullptr, nullptr); }
NTSTATUS FwSendRadioControlAsync(DevObject* dev, FwCompletion c)
{
    return FwSendCommand(dev, FwCmdRadioControl, 0, c, nullptr);
}
NTSTATUS FwSetPreamble(DevObject* dev, uint32_t preamble)
{
    // Must come before the send: the preamble is not passed along but read from the layer by the
    // builder.
    if (Layer(dev)) Layer(dev)->preamble = preamble;
    return FwSendRadioControl(dev);
}
NTSTATUS FwSetTxAntenna(DevObject* dev, uint32_t antenna)
{
    // Narrowed into a local because the builder reads 16 bits from the data; action 2 selects
    // transmit here and action 1 receive below.
    uint16_t v = static_cast<uint16_t>(antenna);
    return FwSendCommand(dev, FwCmdRfAntenna, 2, nullptr, &v);
}
NTSTATUS FwSetRxAntenna(DevObject* dev, uint32_t antenna)
{
    uint16_t v = static_cast<uint16_t>(antenna);
    return FwSendCommand(dev, FwCmdRfAntenna, 1, nullptr, &v);
}
// For the register commands action 1 is a write and action 0 a read; the builder includes the
// value only for 1.
NTSTATUS FwWriteRegWord(DevObject* dev, const void* r) { return FwSendCommand(dev, FwCmdRegAccessWord, 1, nullptr, r); }
NTSTATUS FwWriteRegByteA(DevObject* dev, const void* r) { return FwSendCommand(dev, FwCmdRegAccessByteA, 1, nullptr, r); }
NTSTATUS FwWriteRegByteB(DevObject* dev, const void* r) { return FwSendCommand(dev, FwCmdRegAccessByteB, 1, nullptr, r); }
NTSTATUS FwReadRegWord(DevObject* dev, const void* r) { return FwSendCommand(dev, FwCmdRegAccessWord, 0, nullptr, r); }
NTSTATUS FwReadRegByteA(DevObject* dev, const void* r) { return FwSendCommand(dev, FwCmdRegAccessByteA, 0, nullptr, r); }
NTSTATUS FwReadRegByteB(DevObject* dev, const void* r) { return FwSendCommand(dev, FwCmdRegAccessByteB, 0, nullptr, r); }
NTSTATUS FwSetTxPowerLevel(DevObject* dev)
{
    // Passes the raw level; the builder translates it with LevelCode, so level 2 is sent as 10 and
    // 0 as 128.
    uint32_t level = Layer(dev) ? Layer(dev)->txPowerLevel : 0;
    return FwSendCommand(dev, FwCmdRfTxPower, 1, nullptr, &level);
}
NTSTATUS FwSetTxPowerBytes(DevObject* dev, const uint8_t bytes[4])
{
    return FwSendCommand(dev, FwCmdRfTxPower, 2, nullptr, bytes);
}
NTSTATUS FwSend0211(DevObject* dev) { return FwSendCommand(dev, FwCmd0211, 1, nullptr, nullptr); }
NTSTATUS FwSend0203(DevObject* dev) { return FwSendCommand(dev, FwCmd0203, 1, nullptr, nullptr); }
NTSTATUS FwGetStatistics(DevObject* dev) { return FwSendCommand(dev, FwCmdGetStatistics, 0, nullptr, nullptr); }

namespace {
// Packs the parameters into offsets 8 to 15 of a block shaped like the full command, whose first 8
// bytes remain the header's. The maximum window comes before the minimum, both here and in the
// command.
NTSTATUS QueueParams(DevObject* dev, uint16_t mask, uint16_t txop, uint8_t ecwMax, uint8_t ecwMin, uint8_t aifsn,
                     uint8_t queue)
{
    uint8_t block[16] = {};
    DrvPut16(block + 8, mask);
    DrvPut16(block + 10, txop);
    block[12] = ecwMax;
    block[13] = ecwMin;
    block[14] = aifsn;
    block[15] = queue;
    return FwSendCommand(dev, FwCmdSetQueueParams, 0, nullptr, block);
}
} // namespace

NTSTATUS FwSetQueueParams(DevObject* dev, uint8_t queue, uint8_t ecwMin, uint8_t ecwMax, uint8_t aifsn, uint16_t txop)
{
    // The public order is minimum then maximum, the helper's is the reverse. Both are bytes, so a
    // swap here would compile without complaint.
    return QueueParams(dev, 7, txop, ecwMax, ecwMin, aifsn, queue);
}
NTSTATUS FwSetQueueParamsDefault(DevObject* dev)
{
    Dot11Common* l = Layer(dev);
    // The windows come from the layer, so without one there is nothing to send and the answer is
    // success.
    return l ? QueueParams(dev, 1, 0, l->ecwMax, l->ecwMin, 0, 0) : STATUS_SUCCESS;
}
NTSTATUS FwSetQueueParamsAlt(DevObject* dev)
{
    Dot11Common* l = Layer(dev);
    return l ? QueueParams(dev, 16, 6, l->ecwMax, l->ecwMin, 7, 0) : STATUS_SUCCESS;
}
NTSTATUS FwSend0118(DevObject* dev) { return FwSendCommand(dev, FwCmd0118, 0, nullptr, nullptr); }
NTSTATUS FwSend0119(DevObject* dev, uint8_t arg) { return FwSendCommand(dev, FwCmd0119, arg, nullptr, nullptr); }
NTSTATUS FwSend011A(DevObject* dev, uint8_t arg) { return FwSendCommand(dev, FwCmd011A, arg, nullptr, nullptr); }
NTSTATUS FwSetRtsThreshold(DevObject* dev) { return FwSendCommand(dev, FwCmdRtsThreshold, 0, nullptr, nullptr); }
NTSTATUS FwSetMulticastList(DevObject* dev, uint16_t filter)
{
    return FwSendCommand(dev, FwCmdMulticastList, filter, nullptr, nullptr);
}
NTSTATUS FwSend0107(DevObject* dev, FwCompletion c) { return FwSendCommand(dev, FwCmd0107, 0, c, nullptr); }
NTSTATUS FwSetBeacon(DevObject* dev, FwCompletion c, const uint8_t* prebuilt)
{
    return FwSendCommand(dev, FwCmdSetBeacon, 0, c, prebuilt);
}
NTSTATUS FwSetBssid(DevObject* dev, FwCompletion c, const uint8_t bssid[6], uint8_t mode)
{
    NTSTATUS st = FwSendCommand(dev, FwCmdSetBssid, mode, c, bssid);
    // The stall runs whatever the send answered, and the status returned is still that of the
    // send.
    MpGateStall(1000);
    return st;
}
NTSTATUS FwSend0130(DevObject* dev, uint8_t negative, uint16_t value)
{
    // Any non-zero flag becomes action 1; the value itself travels as data.
    return FwSendCommand(dev, FwCmd0130, negative ? 1 : 0, nullptr, &value);
}
NTSTATUS FwSend0124(DevObject* dev, uint32_t flags)
{
    return FwSendCommand(dev, FwCmd0124, static_cast<uint16_t>(flags & 3), nullptr, nullptr);
}
NTSTATUS FwSetMimoConfig(DevObject* dev, uint8_t setting) { return FwSendCommand(dev, FwCmdMimoConfig, 1, nullptr, &setting); }
NTSTATUS FwSend0128(DevObject* dev, uint8_t mode) { return FwSendCommand(dev, FwCmd0128, 1, nullptr, &mode); }

NTSTATUS FwSetChannel(DevObject* dev, FwCompletion completion, uint8_t channel, uint8_t bandKind)
{
    if (channel == 0) {
        // The completion is called here because no command will be sent to trigger it. Returning
        // early also keeps channel - 1 below from indexing before the tables.
        if (completion) completion(Layer(dev));
        return STATUS_SUCCESS;
    }
    // Channel in the low byte, kind in the high byte: channel 36 with kind 1 is 36 + 256 = 0x0124.
    uint16_t d = static_cast<uint16_t>(channel | bandKind << 8);
    NTSTATUS st = FwSendCommand(dev, FwCmdSetChannel, 1, completion, &d);
    Dot11Common* l = Layer(dev);
    // The tables are indexed by channel - 1. Width 2, or no layer, uses the 20 MHz table; any
    // other width uses the 40 MHz one.
    const uint8_t* entry = (l && l->ht.widthInUse != 2) ? dev->txPower40[channel - 1] : dev->txPower20[channel - 1];
    // A first byte of 255 marks a channel without power values, and then only the channel command
    // goes out. Otherwise the status returned is that of the power command.
    if (entry[0] != 255) st = FwSendCommand(dev, FwCmdRfTxPower, 2, completion, entry);
    return st;
}

NTSTATUS FwSetAid(DevObject* dev, FwCompletion c, uint16_t aid, const uint8_t bssid[6], uint8_t protection,
                  const uint8_t rates[14])
{
    // The builder copies 34 bytes from this block without looking further, so the array must keep
    // that size: 20 bytes of fields plus 14 rates.
    uint8_t block[34] = {};
    DrvPut16(block, FwCmdSetAid);
    DrvPut16(block + 2, 34);
    DrvPut16(block + 8, aid);
    std::memcpy(block + 10, bssid, 6);
    DrvPut32(block + 16, protection);
    std::memcpy(block + 20, rates, 14);
    return FwSendCommand(dev, FwCmdSetAid, 0, c, block);
}

NTSTATUS FwSend0126(DevObject* dev, const uint8_t* record72)
{
    // The action tells the firmware whether a record follows: 1 with one, 2 without.
    return FwSendCommand(dev, FwCmd0126, record72 ? 1 : 2, nullptr, record72);
}

NTSTATUS FwSend0110(DevObject* dev, const uint8_t rates[14], const uint8_t block16[16])
{
    // Rates fill offsets 8 to 21 and the 16-byte block 22 to 37; the last 16 bytes of the 54 stay
    // zero.
    uint8_t block[54] = {};
    DrvPut16(block, FwCmd0110);
    DrvPut16(block + 2, 54);
    std::memcpy(block + 8, rates, 14);
    std::memcpy(block + 22, block16, 16);
    return FwSendCommand(dev, FwCmd0110, 0, nullptr, block);
}

NTSTATUS FwSend010E(DevObject* dev) { return FwSendCommand(dev, FwCmd010E, 0, nullptr, nullptr); }
NTSTATUS FwSend0114(DevObject* dev, uint8_t shortSlot) { return FwSendCommand(dev, FwCmd0114, shortSlot, nullptr, nullptr); }
NTSTATUS FwSend010F(DevObject* dev, uint8_t protection) { return FwSendCommand(dev, FwCmd010F, protection, nullptr, nullptr); }
NTSTATUS FwSend0123(DevObject* dev, uint16_t qos) { return FwSendCommand(dev, FwCmd0123, qos, nullptr, nullptr); }
NTSTATUS FwSend0300(DevObject* dev, uint32_t wifiMode)
{
    return FwSendCommand(dev, FwCmd0300, static_cast<uint16_t>(wifiMode), nullptr, nullptr);
}

NTSTATUS FwSend0111(DevObject* dev, const uint8_t* block, size_t blockLength, uint32_t action)
{
    // Only the bytes the caller has; the rest of the 128 are zero rather
    // than whatever follows the frame in memory.
    uint8_t copy[128] = {};
    if (block) std::memcpy(copy, block, blockLength < sizeof(copy) ? blockLength : sizeof(copy));
    return FwSendCommand(dev, FwCmd0111, static_cast<uint16_t>(action), nullptr, copy);
}

NTSTATUS DevSetDtimPeriod(DevObject* dev, const uint8_t* block, size_t blockLength, uint8_t period)
{
    // The period travels as the action and is capped at 9: 3 stays 3, 12 becomes 9.
    return FwSend0111(dev, block, blockLength, period > 9 ? 9 : period);
}

NTSTATUS FwSend1100(DevObject* dev, uint8_t value)
{
    NTSTATUS st = FwSendCommand(dev, FwCmd1100, 0, nullptr, &value);
    // The pause follows a failed send too; the status of the send is kept across it.
    MpGateSleep(10'000);
    return st;
}
NTSTATUS FwSend0050(DevObject* dev, uint8_t value)
{
    NTSTATUS st = FwSendCommand(dev, FwCmd0050, 0, nullptr, &value);
    MpGateSleep(10'000);
    return st;
}
NTSTATUS FwSend1101(DevObject* dev)
{
    // Without a block the builder would refuse the command, so the missing case is answered as
    // success before any send or pause.
    if (!dev->apBlock1101) return STATUS_SUCCESS;
    NTSTATUS st = FwSendCommand(dev, FwCmd1101, 0, nullptr, dev->apBlock1101);
    MpGateSleep(10'000);
    return st;
}
NTSTATUS FwSend1110(DevObject* dev, uint8_t value) { return FwSendCommand(dev, FwCmd1110, 0, nullptr, &value); }
NTSTATUS FwSend1113(DevObject* dev, uint32_t value) { return FwSendCommand(dev, FwCmd1113, 0, nullptr, &value); }
NTSTATUS FwSend1103(DevObject* dev, uint16_t aid, uint8_t buffered)
{
    // The top bit is the buffered flag; the builder moves it into a field of its own.
    uint32_t d = aid | (buffered ? 0x80000000u : 0);
    return FwSendCommand(dev, FwCmd1103, 0, nullptr, &d);
}
NTSTATUS FwSend1121(DevObject* dev, uint32_t value) { return FwSendCommand(dev, FwCmd1121, 0, nullptr, &value); }
NTSTATUS FwSend0034(DevObject* dev, uint16_t tsid, uint16_t mediumTime)
{
    uint8_t d[4];
    DrvPut16(d, tsid);
    DrvPut16(d + 2, mediumTime);
    return FwSendCommand(dev, FwCmd0034, 0, nullptr, d);
}
NTSTATUS FwSend2000(DevObject* dev, const uint8_t block[28], uint16_t action)
{
    return FwSendCommand(dev, FwCmd2000, action, nullptr, block);
}
NTSTATUS FwSend0116(DevObject* dev, uint8_t action, const uint8_t data[2])
{
    return FwSendCommand(dev, FwCmd0116, action, nullptr, data);
}

NTSTATUS FwSend0116Set(DevObject* dev, uint8_t action, uint8_t peerMode)
{
    Dot11Common* l = Layer(dev);
    if (!l) return STATUS_SUCCESS;
    l->vendorPeerUsesMode = 1;
    // Link mode 1 is left as it is: only the peer flag above is recorded and nothing is sent.
    if (l->vendorLinkMode == 1) return STATUS_SUCCESS;
    l->vendorPeerMode = peerMode;
    // Bit 2 is added to the mode and the result is what gets sent: from mode 0, peer mode 2 sends
    // {2, 2} and any other peer mode sends {2, 1}.
    l->vendorLinkMode = static_cast<uint8_t>(l->vendorLinkMode | 2);
    uint8_t data[2] = {l->vendorLinkMode, static_cast<uint8_t>(peerMode == 2 ? 2 : 1)};
    return FwSend0116(dev, action, data);
}

NTSTATUS FwSend0116Clear(DevObject* dev, uint8_t action)
{
    Dot11Common* l = Layer(dev);
    if (!l) return STATUS_SUCCESS;
    l->vendorPeerUsesMode = 0;
    // Only a mode with bit 2 set needs a clearing command; otherwise the peer flag is all that
    // changes.
    if (!(l->vendorLinkMode & 2)) return STATUS_SUCCESS;
    bool ap = MpGetOpMode(dev->links) == 1;
    // Operating mode 1 sends the fixed pair {1, 0}. Otherwise the mode goes out without bit 2,
    // followed by 1: mode 3 gives {1, 1} and mode 2 gives {0, 1}.
    uint8_t data[2] = {static_cast<uint8_t>(ap ? 1 : (l->vendorLinkMode & ~2)), static_cast<uint8_t>(ap ? 0 : 1)};
    return FwSend0116(dev, action, data);
}

NTSTATUS FwQuery1203(DevObject* dev, const uint8_t data[8]) { return FwSendCommand(dev, FwCmd1203, 0, nullptr, data); }
NTSTATUS FwSet1203(DevObject* dev, const uint8_t data[8]) { return FwSendCommand(dev, FwCmd1203, 1, nullptr, data); }

NTSTATUS FwSendUpdateKey(DevObject* dev, const uint8_t* prepared)
{
    // The common path for key commands: the flag is set before anything is sent, then a radio
    // control command goes ahead of the key. Only the status of the key command is returned.
    if (Layer(dev)) Layer(dev)->keyCommandSent = 1;
    FwSendRadioControl(dev);
    return FwSendCommand(dev, FwCmdUpdateKey, 0, nullptr, prepared);
}

NTSTATUS FwRemoveKey(DevObject* dev, uint32_t cipherKind, uint32_t keyIndex, const uint8_t peer[6])
{
    uint32_t cipher;
    // Translates the driver's cipher kinds into the command's numbers: 0 to 0, 4 (TKIP) to 1 and 6
    // (CCMP) to 2.
    switch (cipherKind) {
    case 0: cipher = 0; break;
    case 4: cipher = 1; break;
    case 6: cipher = 2; break;
    default: return STATUS_SUCCESS;
    }
    uint8_t block[24 + 89] = {};
    DrvPut32(block + 8, 2);
    // Must match the array size less 24, because the builder trusts this length when it copies
    // from the block.
    DrvPut32(block + 12, 89);
    std::memcpy(block + 16, peer, 6);
    // For TKIP and CCMP the index is expressed through flags, 8 for index 0 and 6 for the others,
    // and the index field stays 0. Only kind 0 sends the index itself.
    if (cipher != 0) DrvPut32(block + 24, keyIndex == 0 ? 8 : 6);
    DrvPut32(block + 28, cipher == 0 ? keyIndex : 0);
    DrvPut16(block + 32, 0x0040);
    DrvPut16(block + 34, static_cast<uint16_t>(cipher));
    return FwSendUpdateKey(dev, block);
}

NTSTATUS FwSetWepKey(DevObject* dev, uint32_t keyIndex, bool defaultTxKey, const WepKeyEntry* entry,
                     const uint8_t peer[6])
{
    // Unlike FwSetCipherKey, a missing entry is reported as an error here.
    if (!entry) return STATUS_INVALID_PARAMETER;
    uint8_t block[24 + 105] = {};
    DrvPut32(block + 8, 1);
    DrvPut32(block + 12, 105);
    std::memcpy(block + 16, peer, 6);
    DrvPut32(block + 24, defaultTxKey ? 0x01000000u : 0);
    DrvPut32(block + 28, keyIndex);
    DrvPut16(block + 32, 0x004F);
    DrvPut16(block + 34, 0);
    // The stated length is limited to the 16 bytes the field holds: 13 stays 13, 20 becomes 16.
    // All 16 bytes of material are copied either way.
    const uint32_t length = entry->keyLength <= 16 ? entry->keyLength : 16;
    DrvPut16(block + 36, static_cast<uint16_t>(length));
    std::memcpy(block + 40, entry->keyMaterial, 16);
    return FwSendUpdateKey(dev, block);
}

NTSTATUS FwSetCipherKey(DevObject* dev, uint32_t cipherKind, bool longKey, const KeyEntry* entry,
                        const uint8_t peer[6])
{
    if (!entry || (cipherKind != 4 && cipherKind != 6)) return STATUS_SUCCESS;
    const bool tkip = cipherKind == 4;
    uint8_t block[24 + 89] = {};
    DrvPut32(block + 8, 1);
    DrvPut32(block + 12, 89);
    std::memcpy(block + 16, peer, 6);
    uint32_t flags = entry->flags;
    // The extra flag needs all three: TKIP, the caller's longKey and a 32-byte key.
    if (tkip && longKey && entry->keyLength == 32) flags |= 0x02000000u;
    DrvPut32(block + 24, flags);
    DrvPut32(block + 28, 0);
    DrvPut16(block + 32, 0x0040);
    DrvPut16(block + 34, tkip ? 1 : 2);
    DrvPut16(block + 36, entry->keyLength);
    if (tkip) {
        std::memcpy(block + 40, entry->temporalKey, 16);
        // A 32-byte TKIP key is the 16-byte temporal key followed by two 8-byte MIC keys, transmit
        // first. With a shorter length the MIC fields stay zero.
        if (entry->keyLength == 32) {
            std::memcpy(block + 56, entry->txMicKey, 8);
            std::memcpy(block + 64, entry->rxMicKey, 8);
        }
        // Each sequence counter is sent as a 16-bit low part and a 32-bit high part, receive
        // before transmit.
        DrvPut16(block + 74, entry->rxSeqLow);
        DrvPut32(block + 76, entry->rxSeqHigh);
        DrvPut16(block + 82, entry->txSeqLow);
        DrvPut32(block + 84, entry->txSeqHigh);
    } else {
        // Limits the copy to the 16-byte field; a shorter key leaves the rest zero.
        std::memcpy(block + 40, entry->material, entry->keyLength < 16 ? entry->keyLength : 16);
    }
    return FwSendUpdateKey(dev, block);
}

NTSTATUS FwSendKeyControl(DevObject* dev, uint8_t value)
{
    // The smallest key block: length 1 at offset 12, the value at 24, and operation, peer and
    // cipher left zero. The built command is 25 bytes.
    uint8_t block[25] = {};
    DrvPut32(block + 12, 1);
    block[24] = value;
    return FwSendUpdateKey(dev, block);
}

NTSTATUS FwCreateBaStream(DevObject* dev, const uint8_t description[29])
{
    // Stream commands follow the same order as key commands: flag first, then radio control, then
    // the stream command whose status is returned.
    if (Layer(dev)) Layer(dev)->keyCommandSent = 1;
    FwSendRadioControl(dev);
    return FwSendCommand(dev, FwCmdBaStream, 0, nullptr, description);
}
NTSTATUS FwUpdateBaStream(DevObject* dev, uint32_t streamKey, uint32_t streamId, uint16_t ssn)
{
    // Ten bytes for action 1: the builder reads the key and id from the first 8 and the sequence
    // number from offset 8.
    uint8_t d[10];
    DrvPut32(d, streamKey);
    DrvPut32(d + 4, streamId);
    DrvPut16(d + 8, ssn);
    if (Layer(dev)) Layer(dev)->keyCommandSent = 1;
    FwSendRadioControl(dev);
    return FwSendCommand(dev, FwCmdBaStream, 1, nullptr, d);
}
NTSTATUS FwDestroyBaStream(DevObject* dev, uint32_t streamKey, uint32_t streamId)
{
    // Eight bytes are enough because the builder reads the field at offset 8 only for action 1.
    uint8_t d[8];
    DrvPut32(d, streamKey);
    DrvPut32(d + 4, streamId);
    if (Layer(dev)) Layer(dev)->keyCommandSent = 1;
    FwSendRadioControl(dev);
    return FwSendCommand(dev, FwCmdBaStream, 2, nullptr, d);
}

NTSTATUS FwAddPeer(DevObject* dev, const uint8_t peer[6], const uint8_t rates[59])
{
    uint8_t r[81] = {};
    DrvPut16(r, FwCmdUpdatePeer);
    DrvPut16(r + 2, 81);
    DrvPut16(r + 6, 0xFF);
    // The operation inside the block, 1 to add and 2 to remove, is what goes out; the builder
    // copies the block whole and does not use the action argument for this code.
    DrvPut32(r + 8, 1);
    std::memcpy(r + 12, peer, 6);
    DrvPut32(r + 18, 1);
    std::memcpy(r + 22, rates, 59);
    return FwSendCommand(dev, FwCmdUpdatePeer, 1, nullptr, r);
}
NTSTATUS FwRemovePeer(DevObject* dev, const uint8_t peer[6])
{
    uint8_t r[81] = {};
    DrvPut16(r, FwCmdUpdatePeer);
    DrvPut16(r + 2, 81);
    DrvPut16(r + 6, 0xFF);
    DrvPut32(r + 8, 2);
    std::memcpy(r + 12, peer, 6);
    DrvPut32(r + 18, 6);
    return FwSendCommand(dev, FwCmdUpdatePeer, 2, nullptr, r);
}

// --- power tables, defaults, start ---
namespace {
void LoadTable(uint8_t (*table)[4], const uint8_t* src, uint32_t length)
{
    // The counts of the table format are checked against the bytes that
    // were read: a table that claims more records than it holds is not used.
    if (!src || length < 3 || src[0] != 1) return;
    // After the version byte come the record count and the values per record. Each record is a
    // channel byte and its values, starting at offset 3.
    uint32_t n = src[1], m = src[2];
    // For 14 records of 4 values the table needs 3 + 14 * 5 = 73 bytes. The counts are single
    // bytes, so the sum cannot overflow 32 bits.
    if (3 + n * (1 + m) > length) return;
    // Done only after the checks, so a rejected table does not erase the one in use. Channels the
    // new table does not name end up marked empty.
    for (uint32_t c = 0; c < 256; ++c) table[c][0] = 255;
    const uint8_t* p = src + 3;
    for (uint32_t i = 0; i < n; ++i, p += 1 + m) {
        uint8_t channel = p[0];
        // Channel 0 would index before the table; channels 1 to 255 use entries 0 to 254.
        if (channel == 0) continue;
        // Values beyond the fourth are skipped, while p still moves on by the full record. When a
        // channel appears twice, the later record overwrites the earlier.
        for (uint32_t j = 0; j < m && j < 4; ++j) table[channel - 1][j] = p[1 + j];
    }
}
} // namespace

void DevLoadTxPowerTables(DevObject* dev, const uint8_t* t20, uint32_t l20, const uint8_t* t40, uint32_t l40)
{
    LoadTable(dev->txPower20, t20, l20);
    LoadTable(dev->txPower40, t40, l40);
}

void DevInitDefaults(DevObject* dev)
{
    dev->linkSpeed = 540000;
    dev->packetFilter = 1;
    dev->rssiTrigger = -200;
    dev->averagedSignal = -200;
    dev->signalThreshold = -200;
    // Allows the next FwCmd0021 to carry its 1 again.
    dev->pmByte = 0;
    dev->asleep = 0;
    DevSetPowerMode(dev, Layer(dev) ? Layer(dev)->powerMode : 0);
    dev->stopValue.store(0);
    dev->kickInProgress = 0;
    dev->kickAgain = 0;
    // Marking the first byte is enough, as that is the byte FwSetChannel tests.
    for (uint32_t c = 0; c < 256; ++c) dev->txPower20[c][0] = dev->txPower40[c][0] = 255;
}

NTSTATUS DevStart(DevObject* dev)
{
    OsObject* os = dev->links->os;
    if (os->vtbl->DownloadFirmware(os, dev->links) != DRV_SUCCESS) return STATUS_UNSUCCESSFUL;
    // Cleared before the request goes out; clearing it afterwards could wipe out a reply that had
    // already come in, and the wait would run to its bound.
    dev->hwSpecReceived.store(0);
    uint8_t unset[6];
    std::memcpy(unset, kUnsetAddress, 6);
    if (FwSendCommand(dev, FwCmdGetHwSpec, 0, nullptr, unset) != STATUS_SUCCESS) return STATUS_UNSUCCESSFUL;
    // The reply, the channel giving up, or removal ends the wait; so does an
    // overall bound, for a request whose transfer never completes.
    const ULONGLONG deadline = KeQueryInterruptTime() + kHwSpecBound;
    // One longer pause before the polling, since the reply needs some time anyway.
    MpGateSleep(10'000);
    for (;;) {
        MpGateSleep(1'000);
        // Tested before the reply flag, so a failed channel or a removed device ends the start
        // even when the reply has arrived too.
        if (dev->commandFailed.load() || MpIsRemoved(dev->links) || KeQueryInterruptTime() >= deadline)
            return STATUS_UNSUCCESSFUL;
        if (dev->hwSpecReceived.load()) break;
    }
    // Copies whatever currentMac holds at this point, so an address chosen with FwSetMacAddress
    // has to be applied after the start to keep the permanent one distinct.
    std::memcpy(dev->permanentMac, dev->currentMac, 6);
    Dot11Common* l = Layer(dev);
    uint32_t level = l ? l->txPowerLevel : 0;
    // From here on the statuses are not examined: with the hardware reply received, the start
    // answers success. These commands take their settings from the layer, which must be filled in
    // by now.
    FwSendCommand(dev, FwCmdRadioControl, 0, nullptr, nullptr);
    FwSendCommand(dev, FwCmdRfTxPower, 1, nullptr, &level);
    FwSendCommand(dev, FwCmd0203, 1, nullptr, nullptr);
    FwSendCommand(dev, FwCmd0204, 1, nullptr, nullptr);
    FwSendCommand(dev, FwCmdRtsThreshold, 0, nullptr, nullptr);
    DevRestartPowerSave(dev);
    FwSendCommand(dev, FwCmdRadioControl, 0, nullptr, nullptr);
    // Sent last, after the radio, power, threshold and power-save settings have been issued.
    FwSendCommand(dev, FwCmdStart, 0, nullptr, nullptr);
    // No reset of the kick flag here: transfers already complete on other
    // processors and a kick they started may be running; each kick clears
    // the flag itself when it ends.
    return STATUS_SUCCESS;
}
