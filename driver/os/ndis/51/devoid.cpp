// The device-level OIDs: what neither role answers itself (the general
// NDIS and 802.3 OIDs, the radio hardware's 802.11 OIDs, register access,
// power tables, the radio switch, the utility's event ring).
#include <algorithm>
#include <cstring>

#include "ctl.h"
#include "device.h"
#include "dot11.h"
#include "hostcmd.h"
#include "miniport.h"
#include "oid.h"

namespace {

// The text is 23 characters long, so the array ends in two zero bytes. The description query
// returns the whole array, which makes all 25 bytes part of the answer.
constexpr char kDeviceDescription[25] = "Zorvex Z4400 802.11 NIC";

// The device's part of the supported list, in its order.
constexpr NDIS_OID kDeviceOids[44] = {
    0x00010102, 0x00010105, 0x00010107, 0x00010108, 0x00010109, 0x0001010A, 0x0001010B, 0x0001010D, 0x0001010F,
    0x00010111, 0x00010114, 0x00010116, 0x01010101, 0x01010102, 0xFF010204, 0xFF010201, 0xFF010203, 0xFF010219,
    0xFF01021A, 0xFF01021B, 0xFF010206, 0xFF010205, 0xFF010207, 0xFF010208, 0xFF010209, 0xFF010211, 0xFF010210,
    0xFF01020B, 0xFF01020D, 0xFF01020C, 0xFF010215, 0xFF01020E, 0xFF010212, 0xFF010217, 0xFF110500, 0xFF010213,
    0xFF010214, 0xFF01021C, 0xFF01021D, 0xFF010220, 0xFF110453, 0xFF110454, 0xFF110455, 0xFF110456,
};

// Every mode other than 1 takes the station path in this code.
bool IsAccessPoint(MpAdapter* a) { return a->opMode == 1; }

// Shared tail of the fixed-size queries. On failure nothing is copied and *written keeps its old
// value; on success *needed is cleared. A 6-byte address asked for with a length of 4 gives
// *needed = 6 and the too-short status.
NDIS_STATUS Answer(const void* value, uint32_t size, void* buffer, uint32_t length, uint32_t* written,
                   uint32_t* needed)
{
    // A null buffer counts as too short whatever length says, so a caller can probe for the size.
    if (!buffer || length < size) {
        *needed = size;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    std::memcpy(buffer, value, size);
    *written = size;
    *needed = 0;
    return NDIS_STATUS_SUCCESS;
}

// Goes through a byte array so that the value leaves in little-endian order and the caller's
// buffer needs no alignment.
NDIS_STATUS Answer32(uint32_t v, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    uint8_t b[4];
    DrvPut32(b, v);
    return Answer(b, 4, buffer, length, written, needed);
}

// Returns 0 for an empty or all-zero sample set; the rate queries take that 0 as "no sample yet"
// and put a default in its place.
uint32_t Largest(const uint32_t* samples, uint32_t count)
{
    uint32_t best = 0;
    for (uint32_t i = 0; i < count; ++i) best = std::max(best, samples[i]);
    return best;
}

// The power-table query format: {1, n, 4, then channel and 4 values per
// filled entry}.
uint32_t WriteTable(const uint8_t (*table)[4], uint8_t* out)
{
    // The caller provides room for the worst case, 3 + 5 * 256 = 1283 bytes, because nothing here
    // checks the size of out.
    uint32_t n = 0;
    out[0] = 1;
    out[2] = 4;
    for (uint32_t c = 0; c < 256; ++c) {
        // A first value of 255 marks an entry that was not filled.
        if (table[c][0] == 255) continue;
        // Records are packed by the count of filled entries, not by channel: the third one starts
        // at 3 + 5 * 2 = 13.
        uint8_t* p = out + 3 + 5 * n++;
        // The table index is the channel minus one, so index 35 goes out as channel 36.
        p[0] = static_cast<uint8_t>(c + 1);
        std::memcpy(p + 1, table[c], 4);
    }
    out[1] = static_cast<uint8_t>(n);
    return 3 + 5 * n;
}

// A power table set: valid flag 1 and every record in the buffer.
DrvStatus LoadTable(DevObject* dev, bool forty, const uint8_t* b, uint32_t length)
{
    // The flag, the record count and the values per record must be present before they are read.
    if (!b || length < 3) return DRV_FAILURE;
    // A table not marked valid is accepted and ignored, so success does not prove that anything
    // was loaded.
    if (b[0] != 1) return DRV_SUCCESS;
    const uint32_t n = b[1], m = b[2];
    // Each record is a channel byte plus m values. With n = 14 and m = 4 the buffer must hold 3 +
    // 14 * 5 = 73 bytes. Both counts come from single bytes, so the sum cannot overflow.
    if (3 + n * (m + 1) > length) return DRV_FAILURE;
    // The loader takes both tables in one call; the one not being set is passed as null with
    // length 0.
    if (forty) DevLoadTxPowerTables(dev, nullptr, 0, b, length);
    else DevLoadTxPowerTables(dev, b, length, nullptr, 0);
    return DRV_SUCCESS;
}

// Hands a value to or from the role's hook. Where the role has no such hook, a set succeeds
// without effect while a query is refused, so callers must check the result before they use
// *value.
DrvStatus StationValue(Dot11Common* layer, NDIS_OID oid, bool set, uint32_t* value)
{
    if (!layer || !layer->hooks || !layer->hooks->StationValue) return set ? DRV_SUCCESS : DRV_NOT_SUPPORTED;
    return layer->hooks->StationValue(layer, oid, set, value);
}

// Three cases: an access point stores the mode and sends the clear command, a station whose peer
// does not use the mode sends it with a second byte of 0, and a station whose peer does use it
// adjusts the mode first.
DrvStatus SetVendorMode(MpAdapter* a, DevObject* dev, Dot11Common* l, uint8_t m)
{
    if (IsAccessPoint(a)) {
        FwSend0116Clear(dev, 1);
        l->vendorLinkMode = m;
        return DRV_SUCCESS;
    }
    if (!l->vendorPeerUsesMode) {
        l->vendorLinkMode = m;
        const uint8_t d[2] = {m, 0};
        FwSend0116(dev, 1, d);
        return DRV_SUCCESS;
    }
    // Mode 1 is kept, and every other mode gets bit 1 set: 0 becomes 2 and 4 becomes 6. The
    // vendor-mode query masks that bit out again, so the caller reads back 0 and 4.
    const uint8_t mode = m == 1 ? 1 : static_cast<uint8_t>(m | 2);
    l->vendorLinkMode = mode;
    // With the adjustment above, this frame goes out for every mode except 1, ahead of the device
    // command.
    if ((mode & 2) && l->hooks && l->hooks->SendVendorModeFrame) l->hooks->SendVendorModeFrame(l);
    const uint8_t d[2] = {mode, static_cast<uint8_t>(l->vendorPeerMode == 2 ? 2 : 1)};
    FwSend0116(dev, 1, d);
    return DRV_SUCCESS;
}

} // namespace

// Sets one device-level value in two passes: the first switch holds the OIDs with their own length
// rules, the second those that need a leading u32. Results are internal codes, not NDIS statuses.
// *read is written only for the packet filter, the multicast list and the vendor mode.
DrvStatus DevSetInformation(MpAdapter* a, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* read,
                            uint32_t* needed)
{
    if (!a || !a->links || !a->links->dev || !a->links->layer) return DRV_FAILURE;
    DevObject* dev = a->links->dev;
    Dot11Common* l = a->links->layer;
    const auto* b = static_cast<const uint8_t*>(buffer);
    const bool has4 = b && length >= 4;
    // v is 0 when the input is too short, so a case in the first switch must check the length
    // before it relies on v.
    const uint32_t v = has4 ? DrvGet32(b) : 0;
    switch (oid) {
    case OID_GEN_CURRENT_PACKET_FILTER: {
        if (length != 4 || !b) return DRV_INVALID_LENGTH;
        const uint32_t allowed = IsAccessPoint(a) ? 0x2Fu : 0x0Fu;
        // An access point may also set 0x20, the NDIS promiscuous bit. The check comes before the
        // store, so a refused filter leaves the current one in force.
        if (v & ~allowed) return DRV_NOT_SUPPORTED;
        dev->packetFilter = v;
        // One command serves both the filter and the address list; the multicast case below sends
        // it again with the stored filter.
        FwSetMulticastList(dev, static_cast<uint16_t>(v));
        *read = *needed = 4;
        return DRV_SUCCESS;
    }
    case OID_802_3_MULTICAST_LIST:
        // At most 32 addresses, 192 bytes. A length of 0 is valid even with a null buffer and
        // empties the list.
        if (length % 6 != 0 || length / 6 > 32 || (length && !b)) return DRV_INVALID_LENGTH;
        if (length) std::memcpy(dev->multicast, b, length);
        // The command receives just the device and the filter, so the addresses and their count
        // must be in place before it is sent.
        dev->multicastCount = length / 6;
        FwSetMulticastList(dev, static_cast<uint16_t>(dev->packetFilter));
        *read = length;
        return DRV_SUCCESS;
    case OID_802_11_TX_POWER_LEVEL:
    case OID_802_11_NUMBER_OF_ANTENNAS: return DRV_NOT_SUPPORTED;
    case OID_PRIV_RESERVED_204: return DRV_FAILURE;
    case OID_PRIV_SCAN_BSSID:
    case OID_PRIV_SCAN_SSID: return DRV_SUCCESS;
    case OID_PRIV_RADIO_OFF:
    case OID_PRIV_RADIO_ON: {
        // The access point handles the switch here by telling NDIS that the media went down or
        // came up; the station's switch goes through its value hook.
        if (IsAccessPoint(a)) {
            if (l->hooks && l->hooks->LogEvent) l->hooks->LogEvent(l, oid == OID_PRIV_RADIO_OFF ? 0x10004 : 0x10005);
            NdisMIndicateStatus(a->links->miniport,
                                oid == OID_PRIV_RADIO_OFF ? NDIS_STATUS_MEDIA_DISCONNECT : NDIS_STATUS_MEDIA_CONNECT,
                                nullptr, 0);
            // NDIS expects each status indication to be followed by this completion call.
            NdisMIndicateStatusComplete(a->links->miniport);
            if (oid == OID_PRIV_RADIO_OFF) FwSend010E(dev);
            return DRV_SUCCESS;
        }
        // Both OIDs reach the hook as one value: 1 for on, 0 for off.
        uint32_t on = oid == OID_PRIV_RADIO_ON;
        return StationValue(l, oid, true, &on);
    }
    case OID_PRIV_VENDOR_MODE:
        if (!b || length < 1) return DRV_INVALID_LENGTH;
        *read = 1;
        return SetVendorMode(a, dev, l, b[0]);
    case OID_PRIV_SEND_RAW_FRAME: return DRV_NOT_SUPPORTED;
    case OID_PRIV_REG8_ACCESS_A:
    case OID_PRIV_REG8_ACCESS_B:
        // The command builders get a bare pointer without a length, so the size has to be checked
        // here; the same holds for the 8-byte cases below.
        if (!b || length < 5) return DRV_INVALID_LENGTH;
        if (oid == OID_PRIV_REG8_ACCESS_A) FwWriteRegByteA(dev, b);
        else FwWriteRegByteB(dev, b);
        return DRV_SUCCESS;
    case OID_PRIV_REG32_ACCESS:
        if (!b || length < 8) return DRV_INVALID_LENGTH;
        FwWriteRegWord(dev, b);
        return DRV_SUCCESS;
    case OID_PRIV_HOSTCMD_1203:
        if (!b || length < 8) return DRV_INVALID_LENGTH;
        FwSet1203(dev, b);
        return DRV_SUCCESS;
    case OID_PRIV_TX_POWER_TABLE_20:
    case OID_PRIV_TX_POWER_TABLE_20_ALT: return LoadTable(dev, false, b, length);
    case OID_PRIV_TX_POWER_TABLE_40: return LoadTable(dev, true, b, length);
    case OID_PRIV_TX_POWER_BYTES:
        if (!has4) return DRV_INVALID_LENGTH;
        // The device object keeps a copy, which is what the matching query returns.
        std::memcpy(dev->txPowerBytes, b, 4);
        FwSetTxPowerBytes(dev, dev->txPowerBytes);
        return DRV_SUCCESS;
    default: break;
    }
    // The rest take a u32 value.
    if (!has4) {
        // Splits short input in two: an OID that the second switch knows reports the 4 bytes it
        // needs, any other is not accepted. The list mirrors the cases of that switch, so a new
        // u32 OID belongs in both.
        switch (oid) {
        case OID_802_11_RSSI_TRIGGER:
        case OID_802_11_RTS_THRESHOLD:
        case OID_802_11_RX_ANTENNA_SELECTED:
        case OID_802_11_TX_ANTENNA_SELECTED:
        case OID_802_11_POWER_MODE:
        case OID_PRIV_PREAMBLE:
        case OID_PRIV_CHANNEL:
        case OID_PRIV_SIGNAL_THRESHOLD:
        case OID_PRIV_TX_FAIL_THRESHOLD:
        case OID_PRIV_TX_POWER:
        case OID_PRIV_HOSTCMD_122: *needed = 4; return DRV_INVALID_LENGTH;
        default: return DRV_NOT_ACCEPTED;
        }
    }
    switch (oid) {
    case OID_802_11_RSSI_TRIGGER: dev->rssiTrigger = static_cast<int32_t>(v); return DRV_SUCCESS;
    case OID_802_11_RTS_THRESHOLD:
        // The setting is stored first because the command is given only the device, not the new
        // value.
        l->rtsThreshold = v;
        FwSetRtsThreshold(dev);
        return DRV_SUCCESS;
    case OID_802_11_RX_ANTENNA_SELECTED:
        l->rxAntenna = v;
        FwSetRxAntenna(dev, v);
        return DRV_SUCCESS;
    case OID_802_11_TX_ANTENNA_SELECTED:
        l->txAntenna = v;
        FwSetTxAntenna(dev, v);
        return DRV_SUCCESS;
    case OID_802_11_POWER_MODE: return DevSetPowerMode(dev, v) ? DRV_SUCCESS : DRV_INVALID_DATA;
    case OID_PRIV_PREAMBLE:
        l->preamble = v;
        // The radio command follows only if the role's routine returns true. Without that routine
        // the preamble is just stored.
        if (l->ops && l->ops->ApplyPreamble && l->ops->ApplyPreamble(l)) FwSendRadioControl(dev);
        return DRV_SUCCESS;
    case OID_PRIV_CHANNEL: {
        // Only the low byte counts: 0x0124 selects channel 0x24, which is 36.
        uint32_t channel = v & 0xFF;
        if (channel > 196) return DRV_INVALID_DATA;
        // Channel 62 is passed on as 0, so the role never receives 62 from here.
        if (channel == 62) channel = 0;
        return StationValue(l, oid, true, &channel);
    }
    case OID_PRIV_SIGNAL_THRESHOLD: {
        // The caller gives the threshold with its sign reversed: 70 reaches the role as -70. The
        // query negates it again, so the caller reads back 70.
        uint32_t negated = static_cast<uint32_t>(-static_cast<int32_t>(v));
        return StationValue(l, oid, true, &negated);
    }
    case OID_PRIV_TX_FAIL_THRESHOLD: {
        uint32_t value = v;
        return StationValue(l, oid, true, &value);
    }
    case OID_PRIV_TX_POWER:
        l->txPowerLevel = v;
        FwSetTxPowerLevel(dev);
        return DRV_SUCCESS;
    case OID_PRIV_HOSTCMD_122: {
        // The first byte is readable because has4 was checked above; the full 8 bytes are required
        // only once the action is known to be 1 or 3.
        const uint8_t action = b[0];
        if (action != 1 && action != 3) return DRV_NOT_ACCEPTED;
        if (length < 8) return DRV_INVALID_LENGTH;
        const uint32_t w = DrvGet32(b + 4);
        // Takes bits 16 to 23 and then bits 0 to 7 of the second word, dropping the rest:
        // 0x00050012 gives {5, 0x12}.
        const uint8_t d[2] = {static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w)};
        FwSendCommand(dev, FwCmd0122, action, nullptr, d);
        return DRV_SUCCESS;
    }
    default: return DRV_NOT_ACCEPTED;
    }
}

// Answers in NDIS statuses directly, unlike the set path. Values held in memory are copied at
// once, while register reads and the 1203 query start a device command and return pending.
NDIS_STATUS DevQueryInformation(MpAdapter* a, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                                uint32_t* needed)
{
    if (!a || !a->links || !a->links->dev || !a->links->layer) return NDIS_STATUS_FAILURE;
    DevObject* dev = a->links->dev;
    Dot11Common* l = a->links->layer;
    auto u32 = [&](uint32_t v) { return Answer32(v, buffer, length, written, needed); };
    switch (oid) {
    case OID_GEN_SUPPORTED_LIST: {
        constexpr uint32_t kSize = sizeof kDeviceOids;
        // A zero length is a size probe and succeeds. The list adds its 176 bytes to *needed or
        // *written instead of assigning them, so both must hold a meaningful value on entry.
        if (length == 0) {
            *needed += kSize;
            return NDIS_STATUS_SUCCESS;
        }
        if (!buffer || length < kSize) {
            *needed += kSize;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        for (uint32_t i = 0; i < 44; ++i) DrvPut32(static_cast<uint8_t*>(buffer) + 4 * i, kDeviceOids[i]);
        *written += kSize;
        return NDIS_STATUS_SUCCESS;
    }
    case OID_GEN_HARDWARE_STATUS: return u32(0);
    case OID_GEN_MAXIMUM_LOOKAHEAD:
    case OID_GEN_MAXIMUM_FRAME_SIZE:
    case OID_GEN_CURRENT_LOOKAHEAD: return u32(1500);
    case OID_GEN_LINK_SPEED: {
        // NDIS counts link speed in units of 100 bit/s: 110000 is 11 Mbit/s, reported while
        // linkSpeed is 0, and 10000 is 1 Mbit/s, used when no rate sample exists.
        if (dev->linkSpeed == 0) return u32(110000);
        const uint32_t best = std::max(Largest(dev->txRates, 8), Largest(dev->rxRates, 8));
        return u32(best ? best : 10000);
    }
    case OID_GEN_TRANSMIT_BUFFER_SPACE: return u32(25738);
    case OID_GEN_RECEIVE_BUFFER_SPACE: return u32(48448);
    case OID_GEN_TRANSMIT_BLOCK_SIZE:
    case OID_GEN_RECEIVE_BLOCK_SIZE:
    case OID_GEN_MAXIMUM_TOTAL_SIZE: return u32(1514);
    case OID_GEN_VENDOR_DESCRIPTION: {
        uint32_t size = 0;
        const char* d = MpGetDescription(a->links, &size);
        if (!d) return NDIS_STATUS_FAILURE;
        // The scan stops at size, so a description without a terminator is not read past its end.
        // The answer includes a terminating zero: 10 characters take 11 bytes.
        const uint32_t n = static_cast<uint32_t>(strnlen(d, size));
        char text[sizeof(MpAdapter::description) + 1] = {};
        std::memcpy(text, d, std::min<size_t>(n, sizeof text - 1));
        return Answer(text, n + 1, buffer, length, written, needed);
    }
    case OID_GEN_CURRENT_PACKET_FILTER: return u32(dev->packetFilter);
    case OID_GEN_VENDOR_DRIVER_VERSION: return u32(dev->fwVersion);
    case OID_802_3_PERMANENT_ADDRESS: return Answer(dev->permanentMac, 6, buffer, length, written, needed);
    case OID_802_3_CURRENT_ADDRESS: return Answer(dev->currentMac, 6, buffer, length, written, needed);
    case OID_802_3_MULTICAST_LIST:
        // The count is limited to 32 so that the copy stays within the list size that the set path
        // accepts.
        return Answer(dev->multicast, std::min<uint32_t>(dev->multicastCount, 32) * 6, buffer, length, written,
                      needed);
    case OID_802_3_MAXIMUM_LIST_SIZE: return u32(32);
    case OID_802_11_RSSI_TRIGGER: return u32(static_cast<uint32_t>(dev->rssiTrigger));
    case OID_802_11_RX_ANTENNA_SELECTED: return u32(l->rxAntenna);
    case OID_802_11_TX_ANTENNA_SELECTED: return u32(l->txAntenna);
    case OID_802_11_POWER_MODE: return u32(DevGetPowerMode(dev));
    case OID_PRIV_RESERVED_201:
    case OID_PRIV_RESERVED_204: return NDIS_STATUS_NOT_SUPPORTED;
    case OID_PRIV_DEVICE_DESCRIPTION:
        return Answer(kDeviceDescription, sizeof kDeviceDescription, buffer, length, written, needed);
    case OID_PRIV_REGION_CODE: return u32(dev->regionCode);
    case OID_PRIV_PREAMBLE: return u32(l->preamble);
    case OID_PRIV_HW_VERSION: return u32(dev->hwVersion);
    case OID_PRIV_REG8_ACCESS_A:
    case OID_PRIV_REG32_ACCESS:
    case OID_PRIV_REG8_ACCESS_B: {
        // The caller's output buffer is also the input here: its first two bytes are handed to the
        // register read.
        if (!buffer || length < 2) {
            *needed = 2;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        uint8_t reg[8] = {};
        std::memcpy(reg, buffer, 2);
        if (oid == OID_PRIV_REG8_ACCESS_A) FwReadRegByteA(dev, reg);
        else if (oid == OID_PRIV_REG8_ACCESS_B) FwReadRegByteB(dev, reg);
        else FwReadRegWord(dev, reg);
        // Pending tells NDIS that the request will be completed later, so neither the buffer nor
        // *written is filled here.
        return NDIS_STATUS_PENDING;
    }
    case OID_PRIV_RADIO_OFF: return u32(l->keyCommandSent);
    case OID_PRIV_RADIO_ON:
    case OID_PRIV_CHANNEL:
    case OID_PRIV_CHANNEL_RANGE:
    case OID_PRIV_SIGNAL_THRESHOLD:
    case OID_PRIV_TX_FAIL_THRESHOLD: {
        uint32_t v = 0;
        // Any failure of the hook, or a role without one, ends as not supported.
        if (StationValue(l, oid, false, &v) != DRV_SUCCESS) return NDIS_STATUS_NOT_SUPPORTED;
        if (oid == OID_PRIV_SIGNAL_THRESHOLD) v = static_cast<uint32_t>(-static_cast<int32_t>(v));
        return u32(v);
    }
    case OID_PRIV_VENDOR_MODE: return u32(l->vendorLinkMode & ~2u);
    case OID_PRIV_RX_SNR_HISTOGRAM: {
        // A short buffer is answered with success and *needed = 16, not with the too-short status,
        // and *written stays as it was.
        if (!buffer || length < 16) {
            *needed = 16;
            return NDIS_STATUS_SUCCESS;
        }
        uint8_t out[16];
        for (int i = 0; i < 4; ++i) DrvPut32(out + 4 * i, dev->snrBuckets[i]);
        return Answer(out, 16, buffer, length, written, needed);
    }
    case OID_PRIV_TX_POWER: return u32(l->txPowerLevel);
    case OID_PRIV_USER_EVENTS: return CtlQueryUserEvents(a, buffer, length, written, needed);
    case OID_PRIV_HOSTCMD_1203: {
        if (!buffer || length < 8) {
            *needed = 8;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        FwQuery1203(dev, static_cast<const uint8_t*>(buffer));
        return NDIS_STATUS_PENDING;
    }
    case OID_PRIV_HOSTCMD_122: {
        if (!buffer || length < 8) {
            *needed = 8;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        // No reply of the device carries the value this query waits for:
        // it is refused at once instead of after a wait that cannot succeed.
        *written = 4;
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    case OID_PRIV_DEVICE_CAPS_457: {
        uint8_t out[24] = {};
        const uint32_t w = dev->capabilities;
        DrvPut32(out, DevDeviceClass(dev));
        // Packs three fields of the capability word: bits 0 to 9 stay, bits 21 and 22 move to 10
        // and 11, and bit 25 moves to 12. For example, 0x02600005 becomes 0x1C05.
        DrvPut32(out + 4, (w & 0x3FF) | ((w >> 21) & 3) << 10 | ((w >> 25) & 1) << 12);
        std::memcpy(out + 8, dev->specBytes, 16);
        return Answer(out, 24, buffer, length, written, needed);
    }
    case OID_PRIV_MAX_TX_RATE: {
        if (dev->linkSpeed == 0) return u32(10000);
        const uint32_t best = Largest(dev->txRates, 8);
        return u32(best ? best : 10000);
    }
    case OID_PRIV_MAX_RX_RATE: {
        // Unlike the transmit rate, this does not look at linkSpeed, so stored samples are
        // reported even while that is 0.
        const uint32_t best = Largest(dev->rxRates, 8);
        return u32(best ? best : 10000);
    }
    case OID_PRIV_TX_POWER_TABLE_20:
    case OID_PRIV_TX_POWER_TABLE_20_ALT:
    case OID_PRIV_TX_POWER_TABLE_40: {
        // Sized for 256 filled entries. The table is built before the caller's length is checked,
        // so *needed gives the exact size of the current table.
        uint8_t out[3 + 5 * 256];
        const uint32_t size = WriteTable(oid == OID_PRIV_TX_POWER_TABLE_40 ? dev->txPower40 : dev->txPower20, out);
        return Answer(out, size, buffer, length, written, needed);
    }
    case OID_PRIV_DEVICE_PARAM_500: {
        if (!buffer || length < 12) {
            *needed = 12;
            return NDIS_STATUS_SUCCESS;
        }
        uint8_t out[12] = {};
        DrvPut32(out, l->fixedWord[0]);
        DrvPut32(out + 4, l->fixedWord[1]);
        DrvPut32(out + 8, l->htWordZero);
        return Answer(out, 12, buffer, length, written, needed);
    }
    case OID_PRIV_TX_POWER_BYTES: return Answer(dev->txPowerBytes, 4, buffer, length, written, needed);
    default: return NDIS_STATUS_NOT_SUPPORTED;
    }
}
