// The access point's OIDs: general statistics, the 802.11 OIDs that make
// sense for an access point and the private ones of its configuration
// utility (station list, filter, WDS links, event history, security).
#include "apoid.h"

#include <cstring>

#include "apbss.h"
#include "apconfig.h"
#include "apdata.h"
#include "apfwd.h"
#include "oid.h"

namespace {

// Copies byte by byte because request buffers and the offsets within them need not be aligned for
// a 32-bit access. The value is in the host's byte order.
uint32_t Get32(const void* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void Put32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The reply to OID_GEN_SUPPORTED_LIST. It is not the full set ApQueryInformation answers: the
// 802.11 and private OIDs are handled there without being listed. The bound is explicit, so a new
// entry needs a larger number.
const NDIS_OID kApOids[20] = {
    OID_GEN_MEDIA_SUPPORTED, OID_GEN_MEDIA_IN_USE, OID_GEN_MAXIMUM_FRAME_SIZE, OID_GEN_VENDOR_ID,
    OID_GEN_CURRENT_PACKET_FILTER, OID_GEN_PROTOCOL_OPTIONS, OID_GEN_MAC_OPTIONS, OID_GEN_PHYSICAL_MEDIUM,
    OID_GEN_NETWORK_LAYER_ADDRESSES, OID_GEN_DIRECTED_FRAMES_RCV, OID_GEN_XMIT_OK, OID_GEN_RCV_OK,
    OID_GEN_XMIT_ERROR, OID_GEN_RCV_ERROR, OID_GEN_RCV_NO_BUFFER, OID_802_3_MULTICAST_LIST,
    OID_802_3_MAXIMUM_LIST_SIZE, OID_802_3_RCV_ERROR_ALIGNMENT, OID_802_3_XMIT_ONE_COLLISION,
    OID_802_3_XMIT_MORE_COLLISIONS};

// One query's reply buffer with its two result counters. The methods check the room, write the
// data and set the counters together, so a case in ApQueryInformation can simply return their
// status.
struct Answer {
    void* buffer;
    uint32_t length;
    uint32_t* written;
    uint32_t* needed;

    NDIS_STATUS Bytes(const void* data, uint32_t size) const
    {
        // A short buffer is left untouched; the caller learns the size from needed and can ask
        // again.
        if (size > length || (size != 0 && buffer == nullptr)) {
            *needed = size;
            *written = 0;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        std::memcpy(buffer, data, size);
        *written = size;
        *needed = size;
        return NDIS_STATUS_SUCCESS;
    }
    NDIS_STATUS Word(uint32_t v) const { return Bytes(&v, 4); }
    // A counter: 8 bytes when there is room for them, else 4.
    NDIS_STATUS Counter(uint32_t v) const
    {
        // With 8 or more bytes the value is widened to 64 bits; with 4 to 7 bytes only 4 are
        // written. Below that the reply asks for 8, so a caller that follows it gets the wide
        // form.
        if (length >= 8 && buffer != nullptr) {
            uint64_t w = v;
            return Bytes(&w, 8);
        }
        if (length >= 4 && buffer != nullptr) {
            return Word(v);
        }
        *needed = 8;
        *written = 0;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    // A block of a fixed size that the caller fills in place.
    uint8_t* Room(uint32_t size, NDIS_STATUS* status) const
    {
        // On null the status is already set and the caller must write nothing. On success the
        // counters are final before the block is filled, so a caller that uses less, such as the
        // station list, has to lower written itself.
        if (size > length || buffer == nullptr) {
            *needed = size;
            *written = 0;
            *status = NDIS_STATUS_BUFFER_TOO_SHORT;
            return nullptr;
        }
        // Clearing first means that fields the caller skips read as zero instead of leftover
        // buffer content.
        std::memset(buffer, 0, size);
        *written = size;
        *needed = 0;
        *status = NDIS_STATUS_SUCCESS;
        return static_cast<uint8_t*>(buffer);
    }
};

// Fills a block of 204 bytes that Room has already zeroed, using the offsets SetSecurity reads:
// mode at 0, flag at 4, cipher words at 8, 12 and 16, transmit key index at 20 and key records
// from 24. The pre-shared key area from 168 on is left zero.
void QuerySecurity(const ApContext* ctx, uint8_t* out)
{
    const ApBssConfig& c = ctx->configs[0];
    if (c.rsn != 0) {
        // Takes the two nibbles at bits 16 and 24 of the word. For 0x08040004 they are wpa 4 and
        // wpa2 8, which gives mode 9; 0x08000004 gives mode 7. Other pairs, such as 4 and 4,
        // report mode 0, though the nibbles themselves still go out at 12 and 16.
        uint32_t wpa = (c.rsn >> 16) & 0xF, wpa2 = (c.rsn >> 24) & 0xF;
        uint32_t mode = 0;
        if (wpa == 4 && wpa2 == 0) {
            mode = 4;
        } else if (wpa == 0 && wpa2 == 8) {
            mode = 7;
        } else if (wpa == 4 && wpa2 == 8) {
            mode = 9;
        }
        Put32(out, mode);
        Put32(out + 4, 1);
        Put32(out + 8, c.rsn & 0xF);
        Put32(out + 12, wpa);
        Put32(out + 16, wpa2);
    } else if (c.auth != 0) {
        Put32(out, c.auth == ApAuthSharedOnly ? 1 : c.auth == ApAuthOpenOrShared ? 2 : 0);
        Put32(out + 20, c.txKeyIndex);
        // A key record takes 36 bytes with its length first: record 0 starts at 24, record 3 at
        // 132, and the last one ends at 168.
        for (int i = 0; i < 4; ++i) {
            Put32(out + 24 + 36 * i, c.wep[i].length);   // lengths only: keys never leave
        }
    } else {
        // No security is told apart from open WEP by this flag: both have mode 0, but only WEP
        // leaves the flag 0. SetSecurity reads it the same way.
        Put32(out + 4, 1);
    }
}

// Replaces the security settings of the first configuration from a block of 204 bytes, whose size
// the caller has checked. Modes 4, 7 and 9 select a pre-shared key, modes 0 to 2 with a zero flag
// select WEP, and other modes are taken as no security if the flag is set. Invalid input returns
// before the configuration is touched.
DrvStatus SetSecurity(ApContext* ctx, const uint8_t* in)
{
    uint32_t mode = Get32(in);
    uint32_t wpaFlag = Get32(in + 4);
    uint32_t txIndex = Get32(in + 20);
    ApBssConfig& c = ctx->configs[0];
    // Check everything before anything changes.
    if (mode == 4 || mode == 7 || mode == 9) {
        // Only a ready key of 32 bytes is accepted, not a passphrase. A block obtained from
        // QuerySecurity has zero here, so it cannot be written back in these modes without adding
        // the key.
        if (Get32(in + 168) != 32) {
            return DRV_INVALID_DATA;
        }
    } else if (wpaFlag == 0 && mode <= 2) {
        if (txIndex > 3) {
            return DRV_INVALID_DATA;
        }
        for (int i = 0; i < 4; ++i) {
            uint32_t n = Get32(in + 24 + 36 * i);
            // The length must be 0 for an unused slot, or 5 or 13 bytes, the two WEP key sizes.
            if (n != 0 && n != 5 && n != 13) {
                return DRV_INVALID_DATA;
            }
        }
    } else if (wpaFlag == 0) {
        return DRV_INVALID_DATA;
    }
    // Both scheme fields are cleared first so that at most one is set below. If neither branch
    // applies, they stay zero and the configuration has no security.
    c.rsn = 0;
    c.auth = 0;
    c.active = 1;
    if (mode == 4 || mode == 7 || mode == 9) {
        // Each mode takes only the nibbles that belong to it. Mode 7 with 4 at offset 8 and 8 at
        // offset 16 gives 0x08000004, whatever stands at 12; mode 9 with 4 at offset 12 as well
        // gives 0x08040004.
        uint32_t rsn = Get32(in + 8) & 0xF;
        if (mode != 7) {
            rsn |= (Get32(in + 12) & 0xF) << 16;
        }
        if (mode != 4) {
            rsn |= (Get32(in + 16) & 0xF) << 24;
        }
        c.rsn = ApIsRsnWordAllowed(rsn) ? rsn : 0;
        ApSecureZero(c.psk, sizeof(c.psk));
        std::memcpy(c.psk, in + 172, 32);
        c.pskLength = 32;
        // Marks the key as complete, so that a later change of the SSID does not derive it again
        // from a passphrase.
        c.pskRaw = 1;
    }
    ApInitGroupKeys(ctx);
    if (wpaFlag == 0 && mode <= 2) {
        static const uint8_t kAuth[3] = {ApAuthOpen, ApAuthSharedOnly, ApAuthOpenOrShared};
        // The earlier check keeps mode within 0 to 2, the bounds of the table. QuerySecurity maps
        // the values back the same way.
        c.auth = kAuth[mode];
        c.txKeyIndex = txIndex;
        c.wepIv = 0;
        // All four slots are wiped, not just those being replaced, so a slot sent with length 0
        // ends up empty. The keys were never read back by a query, so the sender must supply the
        // whole set each time.
        ApSecureZero(c.wep, sizeof(c.wep));
        for (int i = 0; i < 4; ++i) {
            uint32_t n = Get32(in + 24 + 36 * i);
            // For slot 2 the length is read at 96 and the key bytes from 100.
            if (n == 5 || n == 13) {
                c.wep[i].length = n;
                std::memcpy(c.wep[i].key, in + 28 + 36 * i, n);
            }
        }
    }
    return DRV_SUCCESS;
}

}  // namespace

// Writes a 16-byte header and then 8 bytes per link: address, configured mark and up mark. Returns
// the bytes used, or 0 if not even the header fits. It also changes state, because learned
// partners that are gone are dropped on the way.
size_t ApGetWdsList(ApContext* ctx, uint8_t* out, size_t outLength)
{
    size_t count = 0;
    auto entry = [&](const uint8_t* address, uint8_t configured, uint8_t up) {
        // With two entries written the next goes to offset 32 and needs 40 bytes of room. An entry
        // that does not fit is not counted, so the count in the header matches what is really
        // there.
        size_t at = 16 + 8 * count;
        if (at + 8 > outLength) {
            return;   // never past the caller's buffer
        }
        std::memcpy(out + at, address, 6);
        out[at + 6] = configured;
        out[at + 7] = up;
        ++count;
    };
    if (outLength < 16) {
        return 0;
    }
    std::memset(out, 0, outLength);
    Put32(out, ctx->trafficMap);
    Put32(out + 4, (ctx->wdsStatic != 0 ? 1u : 0u) | (ctx->wdsLearning != 0 ? 2u : 0u));
    Put32(out + 8, ctx->wdsAttrMode);
    // In these two modes the broadcast address takes the first entry, ahead of the partners, and
    // uses up one place.
    if (ctx->wdsAttrMode == 11 || ctx->wdsAttrMode == 3) {
        static const uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        entry(kAll, 0, 0);
    }
    for (auto& p : ctx->wdsPartners) {
        if (p.inUse == 0) {
            continue;
        }
        bool present = ctx->fwd != nullptr && ApFwdLookup(ctx->fwd, p.address) >= 0;
        // A learned partner lives only as long as its forwarding entry; a configured one stays
        // listed with up set to 0. Without a forwarding table nothing counts as present, so the
        // learned partners are all removed.
        if (!present && p.configured == 0) {
            ApRemoveWdsStation(ctx, p.address);
            p.inUse = 0;
            continue;
        }
        entry(p.address, p.configured, present ? 1 : 0);
    }
    // The count is known only after the loop, as partners may have been dropped or left out for
    // lack of room.
    Put32(out + 12, static_cast<uint32_t>(count));
    return 16 + 8 * count;
}

// Claims the busy flags: if no bit of mask is set, it sets bits and returns true. The scan
// requests pass a full mask with bits 2, so that flag is claimed only when no flag at all is set.
// On false nothing changes and the caller must not start its work.
bool ApTrySetBusy(ApContext* ctx, uint32_t mask, uint32_t bits)
{
    // The scan steps clear these flags from completions and timers: test and
    // set as one step against them.
    ApAcquireSpinLock(&ctx->neighbourLock);
    const bool free = (ctx->bss.bssFlags & mask) == 0;
    if (free) {
        ctx->bss.bssFlags |= bits;
    }
    ApReleaseSpinLock(&ctx->neighbourLock);
    return free;
}

// Answers one query, mostly by copying a field through Answer, which also sets the counters. Some
// cases do more than read: statistics send a command, the configuration record may be filled in,
// and the WDS list drops stale partners. For an unknown OID the counters are left as they came.
NDIS_STATUS ApQueryInformation(ApContext* ctx, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                               uint32_t* needed)
{
    Answer a{buffer, length, written, needed};
    const ApBssState& b = ctx->bss;
    NDIS_STATUS st = NDIS_STATUS_SUCCESS;
    switch (oid) {
    case OID_GEN_SUPPORTED_LIST:
        // A zero length is a question for the size and succeeds. The counters are added to in this
        // case, not set, so they must come in as zero.
        if (length == 0) {
            *needed += sizeof(kApOids);
            return NDIS_STATUS_SUCCESS;
        }
        if (length < sizeof(kApOids) || buffer == nullptr) {
            *needed = sizeof(kApOids);
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        std::memcpy(buffer, kApOids, sizeof(kApOids));
        *written += sizeof(kApOids);
        return NDIS_STATUS_SUCCESS;
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE:
    case OID_GEN_PHYSICAL_MEDIUM:
    case OID_802_3_RCV_ERROR_ALIGNMENT:
    case OID_802_3_XMIT_ONE_COLLISION:
    case OID_802_3_XMIT_MORE_COLLISIONS:
        return a.Word(0);
    case OID_GEN_LINK_SPEED:
        // NDIS counts link speed in units of 100 bit/s, so these are 54 and 11 Mbit/s.
        return a.Word(b.wirelessMode != 0 ? 540000 : 110000);
    case OID_GEN_VENDOR_ID:
        // The first three bytes of a MAC address identify the vendor; NDIS expects them followed
        // by one more byte.
        return a.Bytes(b.ownMac, 4);
    case OID_GEN_MAC_OPTIONS:
        // The two values differ only in bit 0x40, which follows the lowest bit of wmm.
        return a.Word((ctx->wmm & 1) != 0 ? 0x4D : 0x0D);
    case OID_GEN_MEDIA_CONNECT_STATUS:
        return a.Word(b.mediaDisconnected);
    case OID_GEN_XMIT_OK:
        return a.Counter(ctx->framesSent);
    case OID_GEN_RCV_OK:
        return a.Counter(ctx->framesReceived);
    case OID_GEN_XMIT_ERROR:
        return a.Counter(ctx->sendErrors);
    case OID_GEN_RCV_ERROR:
        return a.Counter(ctx->receiveErrors);
    case OID_GEN_RCV_NO_BUFFER:
        return a.Counter(0);
    case OID_GEN_DIRECTED_FRAMES_RCV:
        return a.Word(ctx->framesReceived);
    case OID_802_11_BSSID:
        return a.Bytes(b.bssid, 6);
    case OID_802_11_SSID: {
        // The block is a length word followed by 32 bytes of name; with no SSID set it goes out as
        // all zero, which reads as length 0.
        uint8_t* out = a.Room(36, &st);
        if (out != nullptr && ctx->configs[0].ssidLength != 0) {
            Put32(out, ctx->configs[0].ssidLength);
            std::memcpy(out + 4, ctx->configs[0].ssid, ctx->configs[0].ssidLength);
        }
        return st;
    }
    case OID_802_11_FRAGMENTATION_THRESHOLD:
        return a.Word(ctx->fragThreshold);
    case OID_802_11_RTS_THRESHOLD:
        return a.Word(ctx->rtsThreshold);
    case OID_802_11_SUPPORTED_RATES:
        return a.Bytes(b.supportedFlags, 14);
    case OID_802_11_DESIRED_RATES:
        return a.Word(b.dataRate);
    case OID_802_11_CONFIGURATION: {
        // The first word doubles as the "filled" mark. While it is 0, the record is built from the
        // current BSS values; afterwards it is returned as it stands, including one stored by
        // ApSetInformation.
        if (Get32(ctx->configRecord) == 0) {
            Put32(ctx->configRecord, 32);
            Put32(ctx->configRecord + 4, b.beaconPeriod);
            Put32(ctx->configRecord + 8, b.dtimPeriod);
            Put32(ctx->configRecord + 12, ApChannelToFrequency(ctx, b.currentChannel));
        }
        return a.Bytes(ctx->configRecord, 32);
    }
    case OID_802_11_STATISTICS:
        // The command goes out first, then the stored figures are copied; without the hook the
        // stored figures are the whole answer.
        if (ctx->mgmt.sendCommand != nullptr) {
            ctx->mgmt.sendCommand(ctx, 0x0014, nullptr, 0);
        }
        return a.Bytes(&ctx->dot11Stats, sizeof(ctx->dot11Stats));
    case OID_PRIV_CHANNEL:
        return a.Word(b.currentChannel);
    case OID_PRIV_WIRELESS_MODE:
        // The wireless mode itself (the data-rate word says nothing of it).
        return a.Word(b.wirelessMode);
    case OID_PRIV_REGION_CODE_CTRL:
        return a.Bytes(ctx->regionBlock, sizeof(ctx->regionBlock));
    case OID_PRIV_WMM_ENABLE:
        return a.Word(ctx->wmm);
    case OID_PRIV_AP_STATION_LIST: {
        // The number of stations can differ between counting and copying. The first count limits
        // the copy, and the result sets the sizes: room for 3 stations is 28 bytes, but if only 2
        // are copied, the count is 2 and written is 20.
        uint16_t n = ApCountStations(ctx);
        uint8_t* out = a.Room(4 + 8u * n, &st);
        if (out != nullptr) {
            size_t copied = ApCopyStationList(ctx, out + 4, n);
            Put32(out, static_cast<uint32_t>(copied));
            // Only the records written count.
            *written = static_cast<uint32_t>(4 + 8 * copied);
        }
        return st;
    }
    case OID_PRIV_AP_FILTER_MODE:
        return a.Word(ctx->filterMode);
    case OID_PRIV_AP_FILTER_LIST: {
        // Capped at 64 entries, so the copy reads at most 384 bytes of filterList.
        uint8_t n = ctx->filterCount <= 64 ? ctx->filterCount : 64;
        uint8_t* out = a.Room(4 + 6u * n, &st);
        if (out != nullptr) {
            Put32(out, n);
            std::memcpy(out + 4, ctx->filterList, 6u * n);
        }
        return st;
    }
    case OID_PRIV_AP_MODE:
        // The mode is in the low byte and modeFlag in bit 15: mode 4 with the flag reads 0x8004.
        // The set case takes the word apart the same way.
        return a.Word(b.wirelessMode | (b.modeFlag != 0 ? 0x8000u : 0u));
    case OID_PRIV_AP_BROADCAST_SSID:
        return a.Word(b.broadcastSsid);
    case OID_PRIV_AP_WDS_LIST: {
        // Room for the broadcast entry and all 32 partners.
        constexpr uint32_t kMax = 16 + 8 * 33;
        // The least size accepted is 272 bytes, enough for 32 entries; a broadcast entry plus 32
        // partners needs 280.
        if (length < 16 + 8 * 32 || buffer == nullptr) {
            *needed = 16 + 8 * 32;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        // The length passed on is capped because ApGetWdsList clears all it is given. A list
        // without entries is reported as 24 bytes, the header and one zeroed entry.
        size_t n = ApGetWdsList(ctx, static_cast<uint8_t*>(buffer), length < kMax ? length : kMax);
        *written = static_cast<uint32_t>(n > 16 ? n : 24);
        *needed = 0;
        return NDIS_STATUS_SUCCESS;
    }
    case OID_PRIV_AP_G_PROTECTION:
        return a.Word(b.gProtection);
    case OID_PRIV_AP_FIXED_RATE:
        return a.Word(b.fixedRate);
    case OID_PRIV_AP_BURST_MODE:
        return a.Word(ctx->burstMode);
    case OID_PRIV_AP_EVENT_LOG: {
        // The whole log must fit, even when fewer bytes are then read into it.
        if (length < ApEventLogSize || buffer == nullptr) {
            *needed = static_cast<uint32_t>(ApEventLogSize);
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        *written = static_cast<uint32_t>(ApReadEventLog(ctx, buffer, length));
        return NDIS_STATUS_SUCCESS;
    }
    case OID_PRIV_AP_SECURITY_CONFIG: {
        uint8_t* out = a.Room(204, &st);
        if (out != nullptr) {
            QuerySecurity(ctx, out);
        }
        return st;
    }
    case OID_PRIV_AP_GROUP_KEY_INTERVAL:
        return a.Word(ctx->configs[0].groupKeyInterval);
    default:
        return NDIS_STATUS_NOT_SUPPORTED;
    }
}

// Applies one setting. Each case checks the size, then the value, and only then stores it and
// calls whatever has to act on it. A value refused with DRV_INVALID_DATA still leaves read at the
// full size, as need has set it by then.
DrvStatus ApSetInformation(ApContext* ctx, NDIS_OID oid, const void* buffer, uint32_t length, uint32_t* read,
                           uint32_t* needed)
{
    // Checks the room and sets both counters. The variable-length lists call it twice: once for
    // the part that holds the count, then for the total, because the count may not be read before
    // its bytes are known to exist.
    auto need = [&](uint32_t size) {
        if (length < size || (size != 0 && buffer == nullptr)) {
            *needed = size;
            *read = 0;
            return false;
        }
        *read = size;
        *needed = 0;
        return true;
    };
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    ApBssState& b = ctx->bss;
    switch (oid) {
    case OID_GEN_CURRENT_LOOKAHEAD:
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        ctx->lookahead = Get32(in);
        return DRV_SUCCESS;
    case OID_GEN_PROTOCOL_OPTIONS:
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        if ((Get32(in) & 1) != 0) return DRV_INVALID_DATA;
        ctx->protocolOptions = Get32(in);
        return DRV_SUCCESS;
    case OID_GEN_NETWORK_LAYER_ADDRESSES:
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        // Only an empty address list is accepted, by its zero first word.
        return Get32(in) != 0 ? DRV_NOT_SUPPORTED : DRV_SUCCESS;
    case OID_802_11_SSID:
    case OID_PRIV_SSID: {
        if (!need(36)) return DRV_BUFFER_TOO_SHORT;
        uint32_t n = Get32(in);
        // Must come before the copy, since both the input block and the stored SSID hold 32 bytes
        // of name.
        if (n > 32) return DRV_INVALID_DATA;
        ApBssConfig& c = ctx->configs[0];
        c.ssidLength = n;
        std::memset(c.ssid, 0, sizeof(c.ssid));
        std::memcpy(c.ssid, in + 4, n);
        c.active = 1;
        // The new SSID has to be stored by now, as the derivation works on this configuration. A
        // key marked raw does not depend on the SSID and is left alone.
        if (c.rsn != 0 && c.pskRaw == 0) {
            ApDerivePmk(ctx, &c);   // the passphrase's key depends on the SSID
        }
        return DRV_SUCCESS;
    }
    case OID_802_11_BSSID_LIST_SCAN:
        *read = 0;
        // There are three outcomes: an idle BSS starts a scan and the request stays pending; a
        // running start-up scan is taken over, also pending; with other work under way the request
        // succeeds at once without a scan.
        if (ApTrySetBusy(ctx, 0xFFFFFFFF, 2)) {
            ApRequestChannelScan(ctx, true);
            return DRV_PENDING;
        }
        if ((b.bssFlags & 2) != 0 && b.startupScan == 2) {
            // The scan of the start visits every channel: its list answers
            // this request too, announced when it ends.
            b.startupScan = 0;
            b.scanTakenOver = 1;
            return DRV_PENDING;
        }
        return DRV_SUCCESS;
    case OID_802_11_FRAGMENTATION_THRESHOLD: {
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        uint32_t v = Get32(in);
        // A threshold the fragment arithmetic cannot work with is refused.
        if (v < 256 || v > 2346) return DRV_INVALID_DATA;
        ctx->fragThreshold = v;
        return DRV_SUCCESS;
    }
    case OID_802_11_SUPPORTED_RATES:
        if (!need(14)) return DRV_BUFFER_TOO_SHORT;
        std::memcpy(b.supportedFlags, in, 14);
        // The rate sets are built from the flags, so they have to be rebuilt after every change.
        ApBuildRateSets(ctx);
        return DRV_SUCCESS;
    case OID_802_11_DESIRED_RATES:
        if (!need(8)) return DRV_BUFFER_TOO_SHORT;
        // The value 255 gets index 12 directly instead of being looked up as a rate. Only the
        // first of the 8 bytes is used.
        b.rateIndex = in[0] == 255 ? 12 : ApRateToIndex(in[0]);
        b.dataRate = in[0];
        ApApplyDataRate(ctx);
        return DRV_SUCCESS;
    case OID_802_11_CONFIGURATION: {
        if (!need(32)) return DRV_BUFFER_TOO_SHORT;
        uint32_t period = Get32(in + 4);
        // Only the low byte counts, so 256 becomes 0 and is then raised to 1 below. Neither period
        // may be 0 in the BSS state, while configRecord keeps the words as they were sent.
        uint32_t dtim = Get32(in + 8) & 0xFF;
        if (period > 0xFFFF) return DRV_INVALID_DATA;
        std::memcpy(ctx->configRecord, in, 32);
        b.beaconPeriod = static_cast<uint16_t>(period == 0 ? 1 : period);
        b.dtimPeriod = static_cast<uint8_t>(dtim == 0 ? 1 : dtim);
        return DRV_SUCCESS;
    }
    case OID_PRIV_SCAN_BSSID:
        if (!need(6)) return DRV_BUFFER_TOO_SHORT;
        // If the BSS is busy, the request returns success without a scan. Otherwise the flag is
        // already claimed when ApScanBssid starts.
        if (ApTrySetBusy(ctx, 0xFFFFFFFF, 2)) return static_cast<DrvStatus>(ApScanBssid(ctx, in, 6));
        return DRV_SUCCESS;
    case OID_PRIV_SCAN_SSID:
        if (!need(36)) return DRV_BUFFER_TOO_SHORT;
        if (ApTrySetBusy(ctx, 0xFFFFFFFF, 2)) return static_cast<DrvStatus>(ApScanSsid(ctx, in, 36));
        return DRV_SUCCESS;
    case OID_PRIV_CHANNEL:
        if (!need(1)) return DRV_BUFFER_TOO_SHORT;
        if (in[0] > 196) return DRV_INVALID_DATA;
        b.bssChannel = in[0];
        ApSetChannel(ctx, in[0]);
        return DRV_SUCCESS;
    case OID_PRIV_REGION_CODE_CTRL:
        if (!need(176)) return DRV_BUFFER_TOO_SHORT;
        std::memcpy(ctx->regionBlock, in, 176);
        return DRV_SUCCESS;
    case OID_PRIV_AP_SET_CHANNEL: {
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        uint32_t ch = Get32(in);
        // Checked on the full word before the cast: 257 would otherwise turn into channel 1.
        // Channel 0 passes but changes nothing.
        if (ch > 196) return DRV_INVALID_DATA;
        if (ch != 0) {
            b.currentChannel = b.bssChannel = static_cast<uint8_t>(ch);
            ctx->configuredChannel = static_cast<uint8_t>(ch);
            if (ctx->mgmt.sendCommand != nullptr) {
                uint8_t p[6] = {static_cast<uint8_t>(ch), 0, 0, 0, 0, 0};
                ctx->mgmt.sendCommand(ctx, 0x1121, p, sizeof(p));
            }
        }
        return DRV_SUCCESS;
    }
    case OID_PRIV_AP_FILTER_MODE:
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        // The range is checked before the value is cut to a byte, so 256 is refused and not stored
        // as 0.
        if (Get32(in) > 2) return DRV_INVALID_DATA;
        ctx->filterMode = static_cast<uint8_t>(Get32(in));
        return DRV_SUCCESS;
    case OID_PRIV_AP_FILTER_LIST: {
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        uint32_t n = Get32(in);
        // Limits n before it enters the size, so 4 + 6 * n cannot overflow and the copy fits 64
        // entries. Three addresses need 22 bytes.
        if (n > 64) return DRV_INVALID_DATA;
        if (!need(4 + 6 * n)) return DRV_BUFFER_TOO_SHORT;
        ctx->filterCount = static_cast<uint8_t>(n);
        std::memcpy(ctx->filterList, in + 4, 6 * n);
        return DRV_SUCCESS;
    }
    case OID_PRIV_AP_MODE:
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        b.modeFlag = (Get32(in) & 0x8000) != 0 ? 1 : 0;
        // The cast drops the flag bit: 0x8004 gives modeFlag 1 and mode 4. Both are stored before
        // ApApplyMode runs.
        b.wirelessMode = static_cast<uint8_t>(Get32(in));
        ApApplyMode(ctx);
        return DRV_SUCCESS;
    case OID_PRIV_AP_BROADCAST_SSID:
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        b.broadcastSsid = static_cast<uint8_t>(Get32(in));
        if (ctx->mgmt.sendCommand != nullptr) {
            uint8_t p[4] = {b.broadcastSsid, 0, 0, 0};
            ctx->mgmt.sendCommand(ctx, FwCmdBroadcastSsid, p, sizeof(p));
        }
        return DRV_SUCCESS;
    case OID_PRIV_AP_WDS_LIST: {
        if (!need(16)) return DRV_BUFFER_TOO_SHORT;
        uint32_t n = Get32(in + 12);
        // At most 32 links, which makes the largest block 272 bytes and keeps the later
        // multiplication small.
        if (n > 32) return DRV_INVALID_DATA;
        if (!need(16 + 8 * n)) return DRV_BUFFER_TOO_SHORT;
        uint32_t map = Get32(in) & 0xFF;
        // An empty map is replaced by 127, which sets the lowest seven bits.
        ctx->wdsTrafficMap = static_cast<uint8_t>(map == 0 ? 127 : map);
        ctx->wdsMode = static_cast<uint8_t>(Get32(in + 4));
        ctx->wdsAttrMode = static_cast<uint8_t>(Get32(in + 8));
        ctx->wdsLinkCount = static_cast<uint8_t>(n);
        // Cleared first so that a shorter list leaves no old links behind: going from 5 links to 2
        // zeroes the other slots. The settings are applied only once all fields are in place.
        std::memset(ctx->wdsLinks, 0, sizeof(ctx->wdsLinks));
        std::memcpy(ctx->wdsLinks, in + 16, 8 * n);
        ApApplyWdsSettings(ctx);
        return DRV_SUCCESS;
    }
    case OID_PRIV_AP_RESTART:
        // The word must be present, but its value is not used.
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        ApRestartBss(ctx);
        return DRV_SUCCESS;
    case OID_PRIV_AP_G_PROTECTION:
        if (!need(1)) return DRV_BUFFER_TOO_SHORT;
        b.gProtection = in[0] != 0 ? 1 : 0;
        return DRV_SUCCESS;
    case OID_PRIV_AP_FIXED_RATE:
        if (!need(1)) return DRV_BUFFER_TOO_SHORT;
        b.fixedRate = in[0];
        // Any value other than 1 also puts the data rate back to 255, the value the desired-rates
        // case treats specially; with 1 the current rate is kept.
        if (in[0] != 1) {
            b.dataRate = 255;
        }
        ApApplyDataRate(ctx);
        return DRV_SUCCESS;
    case OID_PRIV_AP_BURST_MODE:
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        ctx->burstMode = static_cast<uint8_t>(Get32(in));
        if (ctx->mgmt.sendCommand != nullptr) {
            // The command carries the caller's four bytes unchanged, whereas burstMode keeps only
            // the lowest one.
            ctx->mgmt.sendCommand(ctx, 0x1113, in, 4);
        }
        return DRV_SUCCESS;
    case OID_PRIV_AP_SECURITY_CONFIG:
        // SetSecurity reads up to offset 204 without checking, so this test must stay in front of
        // it.
        if (!need(204)) return DRV_BUFFER_TOO_SHORT;
        return SetSecurity(ctx, in);
    case OID_PRIV_AP_GROUP_KEY_INTERVAL:
        if (!need(4)) return DRV_BUFFER_TOO_SHORT;
        ctx->configs[0].groupKeyInterval = Get32(in);
        return DRV_SUCCESS;
    default:
        *read = 0;
        return DRV_NOT_SUPPORTED;
    }
}
