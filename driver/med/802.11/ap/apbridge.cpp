// The access point as a learning bridge between the host side (port 0), the
// BSS (port 1) and its WDS partners (ports 2..33), and the power-management
// state of its stations.
#include <cstring>

#include "apbss.h"
#include "apdata.h"
#include "apfwd.h"

namespace {

// Does double duty: ApRemoveWdsPartner takes it to mean every partner, and ApSendToWdsPartner
// passes it as the excluded address to exclude nobody, since ApAddWdsPartner refuses group
// addresses and no slot can match it.
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kZero[6] = {};
constexpr uint32_t kStatusUnsuccessful = 0xC0000001;

// The lowest bit of the first octet marks a group address, so this covers multicast as well as
// broadcast.
bool IsGroup(const uint8_t* a) { return (a[0] & 1) != 0; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool WdsEnabled(const ApContext* ctx) { return ctx->wdsStatic != 0 || ctx->wdsLearning != 0; }

// Records which port an address was last seen behind, stamped with the current table time. Group
// addresses are kept out because they name no single place, and without a table the call does
// nothing.
void Learn(ApContext* ctx, const uint8_t* address, uint8_t port)
{
    if (ctx->fwd != nullptr && !IsGroup(address)) {
        ApFwdLearn(ctx->fwd, address, port, ctx->fwdTime);
    }
}

// The side an address is behind: the access point's own address is always
// the host's, an associated station always the BSS's, whatever the table
// has forgotten. -1 unknown.
int PortOf(ApContext* ctx, const uint8_t* address)
{
    if (IsGroup(address)) {
        return -1;
    }
    if (std::memcmp(address, ctx->bss.ownMac, 6) == 0) {
        return 0;
    }
    if (ctx->fwd != nullptr) {
        // A negative answer means no entry, and otherwise the low byte is the port. A table entry
        // wins over the station list below, so an associated station last learned behind port 5 is
        // still reached through port 5.
        int32_t p = ApFwdLookup(ctx->fwd, address);
        if (p >= 0) {
            return p & 0xFF;
        }
    }
    ApStation* sta = ApStationFind(ctx, address, ApFindPlain);
    // Partners have station records too, marked by wdsLink. They are skipped here because a
    // partner is reached through its own port, not through the BSS.
    if (sta != nullptr && sta->wdsLink == 0 && sta->state == ApStaAssociated) {
        return 1;
    }
    return -1;
}

// Hands the descriptor to the relay queue, so the caller must not use or free it afterwards. A
// group frame belongs to no one station and takes the first configuration with the low four bits
// of its rsn word. A unicast frame keeps what ApCopyFrame carried over.
void ToBss(ApContext* ctx, OsTxDesc* d, bool group)
{
    ApTxInfo* info = ApInfo(d);
    info->wdsFlag = 0;
    if (group) {
        info->config = &ctx->configs[0];
        info->protection = ctx->configs[0].rsn & 0xF;
    }
    ApQueueRelay(ctx, d);
}

// Like ToBss, gives the descriptor away. The port must already be known to lie in 2..33, because
// it indexes the partner table unchecked: port 2 is slot 0 and port 33 is slot 31.
void ToPartner(ApContext* ctx, OsTxDesc* d, int port)
{
    ApTxInfo* info = ApInfo(d);
    info->wdsFlag = 1;
    std::memcpy(info->wdsReceiver, ctx->wdsPartners[port - 2].address, 6);
    ApQueueRelay(ctx, d);
}

// ApFrameChecksum over a buffer chain: the XOR of the 802.3 frame's
// little-endian words after its header.
uint32_t ChainChecksum(const OsNode* n)
{
    uint32_t x = 0;
    size_t at = 0;
    for (; n != nullptr; n = n->next) {
        for (uint32_t i = 0; i < n->length; ++i, ++at) {
            // The offset runs on across buffers, so where the chain is split does not change the
            // result. Bytes 14 to 17 are shifted by 0, 8, 16 and 24 bits, and byte 18 starts again
            // at 0. This must stay in step with ApFrameChecksum.
            if (at >= 14) {
                x ^= static_cast<uint32_t>(n->data[i]) << (8 * ((at - 14) & 3));
            }
        }
    }
    return x;
}

// A group frame reaches the WDS partners once: the same frame coming back
// over another path within the filter's lifetime is a loop.
bool FirstTimeSeen(ApContext* ctx, const OsTxDesc* d)
{
    if (ctx->dup == nullptr) {
        return true;
    }
    // The checksum assumes the 802.3 layout, so a received frame has to be converted before it
    // comes here. The check also enters the frame in the filter, so it should be made once for
    // each frame.
    return ApDupFilterCheck(ctx->dup, ChainChecksum(d->nodeHead), ctx->fwdTime) == 1;
}

bool PartnerUsable(const ApContext* ctx, int port)
{
    // The range test comes first because it guards the index. It also turns away -1 for unknown, 0
    // for the host and 1 for the BSS.
    if (port < 2 || port > 33) {
        return false;
    }
    const auto& p = ctx->wdsPartners[port - 2];
    return p.inUse != 0;
}

}  // namespace

// Flattens a frame into one fresh buffer with a descriptor of its own, leaving the source as it
// was. Null means that a buffer or a descriptor ran out, and nothing is then left allocated. The
// caller must queue the copy or give it to ApFreeCopy.
OsTxDesc* ApCopyFrame(ApContext* ctx, OsTxDesc* from)
{
    OsNode* buffer = ApFrameAlloc(ctx);
    if (buffer == nullptr) {
        return nullptr;
    }
    OsTxDesc* d = ctx->mgmt.takeDesc != nullptr ? ctx->mgmt.takeDesc(ctx) : nullptr;
    if (d == nullptr) {
        ApFrameFree(ctx, buffer);
        return nullptr;
    }
    // The owner belongs to the descriptor rather than to the frame, so it has to survive the
    // clearing.
    MpLinks* owner = d->owner;
    std::memset(d, 0, sizeof(*d));
    d->owner = owner;
    d->txControl = 0xFF00;
    size_t n = ApChainCopy(from->nodeHead, buffer->data, ApFrameBufferSize);
    buffer->length = static_cast<uint32_t>(n);
    d->nodeHead = d->nodeTail = buffer;
    // Only the protection, configuration and priority details carry over. The WDS flag and
    // receiver are for ToBss or ToPartner to fill in once the destination is chosen.
    const ApTxInfo* src = ApInfo(from);
    ApTxInfo* info = ApInfo(d);
    info->kind = ApKindCopy;
    info->protection = src->protection;
    info->config = src->config;
    info->priority = src->priority;
    info->accessCategory = src->accessCategory;
    return d;
}

void ApFreeCopy(ApContext* ctx, OsTxDesc* desc)
{
    ApFrameFreeChain(ctx, desc->nodeHead);
    // Cleared before the descriptor goes back, so that its next user does not find a freed chain.
    desc->nodeHead = desc->nodeTail = nullptr;
    if (ctx->mgmt.giveDesc != nullptr) {
        ctx->mgmt.giveDesc(ctx, desc);
    }
}

OsTxDesc* ApCopyConverted(ApContext* ctx, OsTxDesc* rx)
{
    OsTxDesc* d = ApCopyFrame(ctx, rx);
    if (d == nullptr) {
        return nullptr;
    }
    // The conversion works on the copy, so the received frame keeps its 802.11 layout and can
    // still be indicated to the host side. A copy is a single buffer, which makes the head's
    // length the length of the whole frame.
    if (ApRxToEthernet(ctx, d, d->nodeHead->length) != 0) {
        ApFreeCopy(ctx, d);
        return nullptr;
    }
    return d;
}

void ApCopyToWdsPartners(ApContext* ctx, OsTxDesc* desc, const uint8_t* excluded)
{
    for (int slot = 0; slot < 32; ++slot) {
        const auto& p = ctx->wdsPartners[slot];
        // A partner learned from the air must be active to get anything, while a configured one
        // needs no such sign of life. The excluded address is normally the partner the frame came
        // from, which keeps the frame from bouncing straight back.
        if (p.inUse == 0 || (p.configured == 0 && p.active == 0) || std::memcmp(p.address, excluded, 6) == 0) {
            continue;
        }
        ApSendToWdsPartner(ctx, desc, true, slot + 2);
    }
}

// Sends a copy and leaves the caller's descriptor alone. Zero also covers a frame skipped on
// purpose for an unusable or silent partner; failure is reported only when a single copy cannot be
// made.
int ApSendToWdsPartner(ApContext* ctx, OsTxDesc* desc, bool toWds, int port)
{
    if (toWds && port == -1) {
        // Every partner gets a copy of its own; no copy of the copy first.
        ApCopyToWdsPartners(ctx, desc, kBroadcast);
        return 0;
    }
    if (toWds) {
        if (!PartnerUsable(ctx, port)) {
            return 0;
        }
        const auto& p = ctx->wdsPartners[port - 2];
        if (p.active == 0 && ctx->wdsAttrMode != 3 && p.alwaysSend == 0) {
            return 0;   // a partner not heard yet gets nothing
        }
    }
    OsTxDesc* d = ApCopyFrame(ctx, desc);
    if (d == nullptr) {
        return static_cast<int>(kStatusUnsuccessful);
    }
    if (toWds) {
        ToPartner(ctx, d, port);
    } else {
        ToBss(ctx, d, IsGroup(d->nodeHead->data));
    }
    return 0;
}

// The converted counterpart of ApSendToWdsPartner, for frames still in 802.11 layout. For a single
// partner the caller must have checked the port with PartnerUsable; towards the BSS the port is
// ignored.
int ApRelayConverted(ApContext* ctx, OsTxDesc* rx, bool toWds, int port)
{
    OsTxDesc* d = ApCopyConverted(ctx, rx);
    if (d == nullptr) {
        return static_cast<int>(kStatusUnsuccessful);
    }
    if (!toWds) {
        // The group test reads address 3 at offset 18 of the received frame, because the copy no
        // longer has that layout.
        ToBss(ctx, d, IsGroup(rx->nodeHead->data + 18));
    } else if (port == -1) {
        ApCopyToWdsPartners(ctx, d, rx->nodeHead->data + 12);
        // The partners got copies of this copy, so it is still owned here and must be freed. The
        // other two branches give it away.
        ApFreeCopy(ctx, d);
    } else {
        ToPartner(ctx, d, port);
    }
    return 0;
}

int ApForwardFromBss(ApContext* ctx, OsTxDesc* desc)
{
    const uint8_t* f = desc->nodeHead->data;
    // In a to-DS frame the receiver is at offset 6, the sender at 12 and the destination at 18.
    // Zero is the passing answer from the station check, and any other value drops the frame
    // before its address is learned.
    if (std::memcmp(f + 6, ctx->bss.ownMac, 6) != 0 || ApIsStationAuthenticated(ctx, f + 12) != 0) {
        return ApFwdConsumed;
    }
    Learn(ctx, f + 12, 1);
    // For frames from the BSS, bit 0x04 allows the way to the host, 0x08 back into the BSS and
    // 0x10 to the partners. With all three clear there is nowhere to go.
    uint8_t map = ctx->trafficMap;
    if ((map & 0x1C) == 0) {
        return ApFwdConsumed;
    }
    const uint8_t* dst = f + 18;
    if (IsGroup(dst)) {
        if (WdsEnabled(ctx) && (map & 0x10) != 0) {
            // One converted copy serves the partners (each gets a copy of
            // it) and then the BSS.
            OsTxDesc* copy = ApCopyConverted(ctx, desc);
            if (copy != nullptr) {
                // A repeated frame is withheld from the partners only and still goes to the BSS.
                // The partners come first because ToBss gives the copy away.
                if (FirstTimeSeen(ctx, copy)) {
                    ApCopyToWdsPartners(ctx, copy, f + 12);
                }
                if ((map & 0x08) != 0) {
                    ToBss(ctx, copy, true);
                } else {
                    ApFreeCopy(ctx, copy);
                }
            }
        } else if ((map & 0x08) != 0) {
            ApRelayConverted(ctx, desc, false, 1);
        }
        return (map & 0x04) != 0 ? ApFwdIndicate : ApFwdConsumed;
    }
    int port = PortOf(ctx, dst);
    if (port == 0 || port < 0) {
        // Unknown unicast goes up: the host side may know it.
        return (map & 0x04) != 0 ? ApFwdIndicate : ApFwdConsumed;
    }
    // Station to station traffic turns round here and the host does not see it.
    if (port == 1) {
        if ((map & 0x08) != 0) {
            ApRelayConverted(ctx, desc, false, 1);
        }
        return ApFwdConsumed;
    }
    if ((map & 0x10) != 0 && PartnerUsable(ctx, port)) {
        ApRelayConverted(ctx, desc, true, port);
    }
    return ApFwdConsumed;
}

int ApForwardFromWds(ApContext* ctx, OsTxDesc* desc)
{
    const uint8_t* f = desc->nodeHead->data;
    if (!WdsEnabled(ctx)) {
        return ApFwdConsumed;
    }
    // The receiver must be this access point or a group. Such a frame carries four addresses:
    // partner at offset 12, destination at 18 and original source at 26.
    if (!IsGroup(f + 6) && std::memcmp(f + 6, ctx->bss.ownMac, 6) != 0) {
        return ApFwdConsumed;
    }
    int port = -1;
    for (int slot = 0; slot < 32; ++slot) {
        if (ctx->wdsPartners[slot].inUse != 0 && std::memcmp(ctx->wdsPartners[slot].address, f + 12, 6) == 0) {
            port = slot + 2;
        }
    }
    if (port < 0) {
        // A new partner is taken on only while learning is enabled and only from a frame sent
        // directly to this access point, so a group frame from an unknown neighbour adds nobody.
        if (ctx->wdsLearning == 0 || IsGroup(f + 6)) {
            return ApFwdConsumed;
        }
        port = ApAddWdsPartner(ctx, f + 12, false, true, false);
        if (port < 0) {
            return ApFwdConsumed;
        }
    }
    // Hearing the partner is what opens the way back to it: ApCopyToWdsPartners and
    // ApSendToWdsPartner both look at this flag.
    ctx->wdsPartners[port - 2].active = 1;
    Learn(ctx, f + 12, static_cast<uint8_t>(port));
    uint8_t map = ctx->trafficMap;
    const uint8_t* dst = f + 18;
    if (IsGroup(dst)) {
        // The copy is made even if the policy forwards nothing, because the duplicate filter and
        // the moved-station check both need the 802.3 layout.
        OsTxDesc* copy = ApCopyConverted(ctx, desc);
        if (copy == nullptr) {
            return ApFwdConsumed;
        }
        if (!FirstTimeSeen(ctx, copy)) {
            // Already forwarded: it came round a loop of partners.
            ApFreeCopy(ctx, copy);
            return ApFwdConsumed;
        }
        ApCheckMovedStation(ctx, copy->nodeHead->data, copy->nodeHead->length);
        // Learned only after the duplicate check. A frame that came round a loop would otherwise
        // move its source to the wrong partner's port.
        Learn(ctx, f + 26, static_cast<uint8_t>(port));
        if ((map & 0x80) != 0) {
            ApCopyToWdsPartners(ctx, copy, f + 12);
        }
        if ((map & 0x40) != 0) {
            ToBss(ctx, copy, true);
        } else {
            ApFreeCopy(ctx, copy);
        }
        return (map & 0x20) != 0 ? ApFwdIndicate : ApFwdConsumed;
    }
    Learn(ctx, f + 26, static_cast<uint8_t>(port));
    int to = PortOf(ctx, dst);
    if (to == 0) {
        return (map & 0x20) != 0 ? ApFwdIndicate : ApFwdConsumed;
    }
    if (to == 1) {
        if ((map & 0x40) != 0) {
            ApRelayConverted(ctx, desc, false, 1);
        }
        return ApFwdConsumed;
    }
    // Comparing with the arrival port stops a frame from going back to the partner that sent it.
    // An unknown destination is dropped here, whereas ApForwardFromBss passes it up.
    if (to >= 2 && (map & 0x80) != 0 && PartnerUsable(ctx, to) && to != port) {
        ApRelayConverted(ctx, desc, true, to);
    }
    return ApFwdConsumed;
}

int ApForwardReceived(ApContext* ctx, OsTxDesc* desc)
{
    // Frame control sits at offset 2. To-DS alone means a station's frame, to-DS with from-DS
    // means a partner's, and a frame without to-DS is not for the bridge.
    uint16_t fc = Get16(desc->nodeHead->data + 2);
    if ((fc & ApFcToDs) == 0) {
        return ApFwdConsumed;
    }
    if ((fc & ApFcFromDs) != 0) {
        return ApForwardFromWds(ctx, desc);
    }
    return ApForwardFromBss(ctx, desc);
}

int ApForwardFromHost(ApContext* ctx, OsTxDesc* desc)
{
    ApTxInfo* info = ApInfo(desc);
    // Room for a 14-byte Ethernet header and a 28-byte ARP packet, enough for the moved-station
    // check however the host split the frame.
    uint8_t eth[42];
    size_t got = ApChainCopy(desc->nodeHead, eth, sizeof(eth));
    if (got < 14) {
        return ApFwdConsumed;
    }
    const uint8_t* dst = eth;
    const uint8_t* src = eth + 6;
    if (info->kind == ApKindInternal) {
        // The layer's own frames (the authenticator's) go straight to the
        // station, whatever the bridging policy says.
        info->wdsFlag = 0;
        if (IsGroup(dst)) {
            info->config = &ctx->configs[0];
        }
        return ApFwdTransmit;
    }
    Learn(ctx, src, 0);
    uint8_t map = ctx->trafficMap;
    // For host frames, bit 0x01 allows the BSS and 0x02 the partners. Even with both clear, a
    // group frame is still examined for a moved station.
    if ((map & 0x03) == 0) {
        if (IsGroup(dst)) {
            ApCheckMovedStation(ctx, eth, got);
        }
        return ApFwdConsumed;
    }
    if (IsGroup(dst)) {
        ApCheckMovedStation(ctx, eth, got);
        // The filter is asked last, so a frame that policy keeps from the partners is not entered
        // in it.
        if ((map & 0x02) != 0 && WdsEnabled(ctx) && FirstTimeSeen(ctx, desc)) {
            // The partners get copies, which leaves the original free to be transmitted to the BSS
            // below.
            ApSendToWdsPartner(ctx, desc, true, -1);
        }
        if ((map & 0x01) == 0) {
            return ApFwdConsumed;
        }
        info->config = &ctx->configs[0];
        info->protection = ctx->configs[0].rsn & 0xF;
        info->wdsFlag = 0;
        return ApFwdTransmit;
    }
    int port = PortOf(ctx, dst);
    if (port == 1) {
        if ((map & 0x01) == 0) {
            return ApFwdConsumed;
        }
        info->wdsFlag = 0;
        return ApFwdTransmit;
    }
    // A single partner needs no copy: the original is marked for WDS and transmitted. Destinations
    // that are unknown or on the host side fall through and are dropped.
    if (port >= 2 && (map & 0x02) != 0 && PartnerUsable(ctx, port)) {
        info->wdsFlag = 1;
        std::memcpy(info->wdsReceiver, ctx->wdsPartners[port - 2].address, 6);
        return ApFwdTransmit;
    }
    return ApFwdConsumed;
}

// A last word of fewer than four bytes is padded with zeros: a 17-byte frame ending in 01 02 03
// gives 0x00030201. A frame of 14 bytes or less gives 0.
uint32_t ApFrameChecksum(const uint8_t* frame, size_t length)
{
    uint32_t x = 0;
    for (size_t i = 14; i < length; i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < length; ++k) {
            w |= static_cast<uint32_t>(frame[i + k]) << (8 * k);
        }
        x ^= w;
    }
    return x;
}

// An ARP request whose source is seen arriving from the host or a partner shows that the station
// now lives elsewhere, so its record here is dropped. The frame must be in 802.3 layout, with type
// 0x0806 at offset 12 and operation 1 at 20. The answer 1 means such a request was seen, not that
// a station was dropped.
int ApCheckMovedStation(ApContext* ctx, const uint8_t* frame, size_t length)
{
    if (length < 22 || frame[12] != 0x08 || frame[13] != 0x06 || frame[20] != 0 || frame[21] != 1) {
        return 0;
    }
    uint8_t src[6];
    std::memcpy(src, frame + 6, 6);
    if (ApDropStation(ctx, src) == 2) {
        ApLogEvent(ctx, ApEvtMovedStation, src, 6);
    }
    return 1;
}

bool ApTrackPowerMgmt(ApContext* ctx, const uint8_t* frame)
{
    ApStation* sta = ApStationFind(ctx, frame + 12, ApFindPlain);
    if (sta == nullptr || sta->wdsLink != 0) {
        return false;
    }
    bool pm = (Get16(frame + 2) & ApFcPowerMgmt) != 0;
    uint8_t next = sta->powerState;
    if (sta->powerState == ApPowerAwake && pm) {
        next = ApPowerDozing;
    } else if (sta->powerState == ApPowerDozing && !pm) {
        next = ApPowerAwake;
    }
    if (next == sta->powerState) {
        return false;
    }
    // Stored before the dispatch, so the state machine's handler sees the new state. Frames that
    // repeat the current state have already returned and raise no signal.
    sta->powerState = next;
    ApStationDispatch(ctx, sta, &sta->psm.sm, ApSigPmChanged, sta);
    return true;
}

void ApHandlePsPoll(ApContext* ctx, const uint8_t* frame)
{
    // Nothing is held for dozing stations: the poll only shows the station lives.
    ApStationFind(ctx, frame + 12, ApFindReload);
}

// Answers the partner's port, 2 to 33, or -1 if the address is unusable, no slot can be had or the
// station record cannot be made. It tries the partner's existing slot, then the lowest free one,
// then one taken from a partner that has gone quiet.
int ApAddWdsPartner(ApContext* ctx, const uint8_t* address, bool configured, bool learn, bool alwaysSend)
{
    if (std::memcmp(address, kZero, 6) == 0 || IsGroup(address)) {
        return -1;
    }
    for (int slot = 0; slot < 32; ++slot) {
        auto& p = ctx->wdsPartners[slot];
        if (p.inUse != 0 && std::memcmp(p.address, address, 6) == 0) {
            // For a known partner the flags are only raised, so hearing it again cannot undo its
            // configured status.
            if (configured) {
                p.configured = 1;
            }
            if (alwaysSend) {
                p.alwaysSend = 1;
            }
            // The address may have been learned behind another port, and that entry would win in
            // PortOf.
            if (ctx->fwd != nullptr) {
                ApFwdRemove(ctx->fwd, address);
            }
            if (learn) {
                Learn(ctx, address, static_cast<uint8_t>(slot + 2));
            }
            return slot + 2;
        }
    }
    int chosen = -1;
    for (int slot = 0; slot < 32 && chosen < 0; ++slot) {
        if (ctx->wdsPartners[slot].inUse == 0) {
            chosen = slot;
        }
    }
    bool takeover = false;
    if (chosen < 0) {
        for (int slot = 0; slot < 32 && chosen < 0; ++slot) {
            const auto& p = ctx->wdsPartners[slot];
            // Configured partners are not displaced. A learned one may be once its table entry is
            // gone; without a table any learned partner qualifies.
            if (p.configured == 0 && (ctx->fwd == nullptr || ApFwdLookup(ctx->fwd, p.address) < 0)) {
                chosen = slot;
                takeover = true;
            }
        }
    }
    if (chosen < 0) {
        return -1;
    }
    auto& p = ctx->wdsPartners[chosen];
    if (takeover) {
        // Done while the slot still holds the old address, which is overwritten below.
        ApRemoveWdsStation(ctx, p.address);
    } else {
        p.alwaysSend = alwaysSend ? 1 : 0;
        p.active = 0;
    }
    p.inUse = 1;
    p.configured = configured ? 1 : 0;
    std::memcpy(p.address, address, 6);
    if (ApAddWdsStation(ctx, address) == nullptr) {
        p.inUse = 0;
        p.configured = 0;
        if (ctx->fwd != nullptr) {
            ApFwdRemove(ctx->fwd, address);
        }
        return -1;
    }
    if (learn) {
        Learn(ctx, address, static_cast<uint8_t>(chosen + 2));
    }
    return chosen + 2;
}

// Removes one partner, or all of them for the broadcast address. An address that is not found
// still gives 0.
int ApRemoveWdsPartner(ApContext* ctx, const uint8_t* address)
{
    if (std::memcmp(address, kZero, 6) == 0) {
        return 0;
    }
    bool all = std::memcmp(address, kBroadcast, 6) == 0;
    for (auto& p : ctx->wdsPartners) {
        // A slot can hold an address without being in use, as after a failed ApAddWdsPartner, and
        // it is cleaned up as well.
        bool holds = std::memcmp(p.address, kZero, 6) != 0 && std::memcmp(p.address, kBroadcast, 6) != 0;
        if (p.inUse == 0 && !holds) {
            continue;
        }
        if (!all && std::memcmp(p.address, address, 6) != 0) {
            continue;
        }
        p.inUse = p.configured = p.active = p.alwaysSend = 0;
        if (ctx->fwd != nullptr) {
            ApFwdRemove(ctx->fwd, p.address);
        }
        ApRemoveWdsStation(ctx, p.address);
        std::memset(p.address, 0, 6);
        if (!all) {
            break;
        }
    }
    if (ctx->fwd != nullptr) {
        // Hosts behind a removed partner are still listed under its port. Once the slot is reused,
        // those entries would lead to the wrong partner, so the whole table is emptied.
        ApFwdFlush(ctx->fwd);
    }
    return 0;
}

void ApApplyWdsSettings(ApContext* ctx)
{
    ApRemoveWdsPartner(ctx, kBroadcast);
    // A configured map of zero stands for no restriction and turns every path on.
    ctx->trafficMap = ctx->wdsTrafficMap != 0 ? ctx->wdsTrafficMap : 0xFF;
    switch (ctx->wdsMode) {
    case 1: ctx->wdsStatic = 1; ctx->wdsLearning = 0; break;
    case 2: ctx->wdsStatic = 0; ctx->wdsLearning = 1; break;
    case 3: ctx->wdsStatic = 1; ctx->wdsLearning = 1; break;
    default: ctx->wdsStatic = 0; ctx->wdsLearning = 0; break;
    }
    if (ctx->mgmt.sendCommand != nullptr) {
        uint8_t p[4] = {static_cast<uint8_t>(ctx->wdsMode >= 1 && ctx->wdsMode <= 3 ? 1 : 0), 0, 0, 0};
        ctx->mgmt.sendCommand(ctx, 0x1110, p, sizeof(p));
    }
    // A link count above 32 is treated like an empty list, since the partner table has only 32
    // slots.
    if (ctx->wdsMode == 0 || ctx->wdsLinkCount == 0 || ctx->wdsLinkCount > 32) {
        return;
    }
    for (uint8_t i = 0; i < ctx->wdsLinkCount; ++i) {
        const uint8_t* e = ctx->wdsLinks[i];
        if (e[6] == 0 || std::memcmp(e, kBroadcast, 6) == 0) {
            continue;
        }
        bool always = i == 0 && (ctx->wdsAttrMode == 12 || ctx->wdsAttrMode == 14);
        ApAddWdsPartner(ctx, e, true, false, always);
    }
}

void ApInjectLayer2Update(ApContext* ctx)
{
    // Cleared first, so a request is used up even if the station has since gone or no buffer can
    // be had.
    ctx->layer2Update = 0;
    ApStation* sta = ApStationFind(ctx, ctx->layer2Station, ApFindPlain);
    if (sta == nullptr || sta->state != ApStaAssociated) {
        return;
    }
    // A broadcast from the station, so that bridges on the host side and
    // behind the WDS partners learn where it is now: the 86-byte update,
    // built in a buffer of its own and never over a received frame.
    OsNode* b = ApFrameAlloc(ctx);
    OsTxDesc* d = b != nullptr && ctx->mgmt.takeDesc != nullptr ? ctx->mgmt.takeDesc(ctx) : nullptr;
    if (d == nullptr) {
        ApFrameFree(ctx, b);
        return;
    }
    uint8_t* f = b->data;
    std::memset(f, 0, 86);
    f[0] = 86;
    f[2] = 0x08;
    f[3] = 0x01;   // data, to-DS
    std::memcpy(f + 6, ctx->bss.ownMac, 6);
    std::memcpy(f + 12, ctx->layer2Station, 6);
    std::memcpy(f + 18, kBroadcast, 6);
    static const uint8_t kBody[16] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x06,
                                      0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
    // LLC/SNAP with the ARP type, then the start of an ARP request, which is the pattern
    // ApCheckMovedStation looks for. The body starts at 32, past the room for a fourth address. Of
    // the 86 bytes, 32 are header and 8 LLC/SNAP, which leaves 46, the smallest Ethernet payload.
    std::memcpy(f + 32, kBody, sizeof(kBody));
    b->length = 86;
    d->nodeHead = d->nodeTail = b;
    d->release = ctx->mgmt.ownedRelease;
    ApInfo(d)->station = sta;
    ApInfo(d)->config = sta->config;
    Learn(ctx, ctx->layer2Station, 1);
    uint8_t map = ctx->trafficMap;
    if (WdsEnabled(ctx) && (map & 0x10) != 0) {
        // Has to come before the conversion below, which rewrites this frame in place, while the
        // relay reads the 802.11 addresses. The excluded address is the station's.
        ApRelayConverted(ctx, d, true, -1);
    }
    if ((map & 0x04) != 0 && ctx->mgmt.indicate != nullptr && ApRxToEthernet(ctx, d, 86) == 0) {
        ctx->mgmt.indicate(ctx, d);
        return;
    }
    // Reached when policy, a missing hook or a failed conversion keeps the frame from the host.
    // When it is indicated, the receiver takes it over instead.
    if (d->release != nullptr) {
        d->release(d->owner, d);
    }
}
