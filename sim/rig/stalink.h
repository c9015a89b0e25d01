// The station adapter's upper edge as a protocol above it sees it: 802.3
// frames sent through the miniport's send handler and the frames it
// indicates, and the PSK supplicant of sim/wpa on top, which sets its keys
// with OID_802_11_ADD_KEY, as the one the operating system runs would.
#pragma once

#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "ksched.h"
#include "oid.h"
#include "rig.h"
#include "stacontext.h"
#include "supplicant.h"

namespace sta::test {

class StationLink {
public:
    explicit StationLink(zvsim::AdapterRig& rig) : rig_(rig)
    {
        NDIS_STATUS st;
        NdisAllocatePacketPoolEx(&st, &packets_, 64, 0, 16);
        NdisAllocateBufferPool(&st, &buffers_, 64);
        rig_.protocol.autoReturn = true;
        rig_.protocol.onReceive = [this](const zvk::TestProtocol::Received& r) {
            received.push_back(r.data);
            // The protocol answers after the indication, as a protocol's
            // worker would.
            auto frame = r.data;
            auto alive = alive_;
            zvk::Scheduler::Get().Post(0, [this, alive, frame] {
                if (!*alive) return;
                if (supplicant_) supplicant_->OnFrame(frame);
                if (onReceive) onReceive(frame);
            }, "protocol receive", zvk::EventContext::Timer);
        };
        // A Michael MIC failure indication (an authentication request with
        // the pairwise or group error flag): the supplicant reports it.
        rig_.protocol.onStatus = [this](NDIS_STATUS status, const std::vector<uint8_t>& b) {
            if (status != NDIS_STATUS_MEDIA_SPECIFIC_INDICATION || b.size() < 20 || b[0] != 0) return;
            const bool pairwise = b[16] == 6;
            ++micFailureIndications;
            auto alive = alive_;
            zvk::Scheduler::Get().Post(0, [this, alive, pairwise] {
                if (*alive && supplicant_) supplicant_->ReportMicFailure(pairwise);
            }, "supplicant MIC failure report", zvk::EventContext::Timer);
        };
        rig_.protocol.onSendComplete = [this](NDIS_PACKET* packet, NDIS_STATUS status) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->packet != packet) continue;
                ++(status == NDIS_STATUS_SUCCESS ? sendsCompleted : sendsFailed);
                NdisFreeBuffer(it->buffer);
                NdisFreePacket(it->packet);
                const bool eapol = it->eapol;
                pending_.erase(it);
                auto alive = alive_;
                if (eapol && supplicant_)
                    zvk::Scheduler::Get().Post(0, [this, alive] {
                        if (*alive && supplicant_) supplicant_->OnSendComplete();
                    }, "protocol send complete", zvk::EventContext::Timer);
                return;
            }
        };
    }
    ~StationLink()
    {
        *alive_ = false;
        rig_.protocol.onReceive = nullptr;
        rig_.protocol.onSendComplete = nullptr;
        rig_.protocol.onStatus = nullptr;
        // Packets still with the driver are completed by its halt before this.
        for (auto& p : pending_) {
            NdisFreeBuffer(p.buffer);
            NdisFreePacket(p.packet);
        }
        NdisFreeBufferPool(buffers_);
        NdisFreePacketPool(packets_);
    }
    StationLink(const StationLink&) = delete;
    StationLink& operator=(const StationLink&) = delete;

    // One 802.3 frame down through the send handler.
    void Send(const std::vector<uint8_t>& frame)
    {
        Pending& p = pending_.emplace_back();
        p.data = frame;
        p.eapol = frame.size() >= 14 && frame[12] == 0x88 && frame[13] == 0x8E;
        NDIS_STATUS st;
        NdisAllocatePacket(&st, &p.packet, packets_);
        NdisAllocateBuffer(&st, &p.buffer, buffers_, p.data.data(), static_cast<UINT>(p.data.size()));
        NdisChainBufferAtFront(p.packet, p.buffer);
        PNDIS_PACKET list[1] = {p.packet};
        zvk::NdisHost::Get().Characteristics().SendPacketsHandler(rig_.block.adapterContext, list, 1);
    }

    // The supplicant for the network the adapter joins; `element` is the
    // security element of the association request (what the association
    // information OID reports).
    zvwpa::Supplicant& AttachSupplicant(zvwpa::SupplicantConfig config)
    {
        supplicant_ = std::make_unique<zvwpa::Supplicant>(std::move(config));
        supplicant_->send = [this](const zvwpa::Bytes& frame) { Send(frame); };
        supplicant_->install = [this](const zvwpa::KeyInstall& k) { keyResults.push_back(AddKey(k)); };
        return *supplicant_;
    }
    zvwpa::Supplicant* Supplicant() { return supplicant_.get(); }

    // OID_802_11_ADD_KEY as a 32-bit client lays out NDIS_802_11_KEY.
    NDIS_STATUS AddKey(const zvwpa::KeyInstall& k) { return rig_.Set(OID_802_11_ADD_KEY, KeyRequest(k)).status; }
    static std::vector<uint8_t> KeyRequest(const zvwpa::KeyInstall& k)
    {
        std::vector<uint8_t> b(28 + k.key.size());
        uint32_t index = k.index;
        if (k.pairwise) index = 0xC0000000u;
        if (k.hasRsc) index |= 0x20000000u;
        const uint32_t length = static_cast<uint32_t>(b.size());
        const uint32_t keyLength = static_cast<uint32_t>(k.key.size());
        std::memcpy(&b[0], &length, 4);
        std::memcpy(&b[4], &index, 4);
        std::memcpy(&b[8], &keyLength, 4);
        std::memcpy(&b[12], k.bssid.data(), 6);
        const uint64_t rsc = k.rsc;
        std::memcpy(&b[20], &rsc, 8);
        if (!k.key.empty()) std::memcpy(b.data() + 28, k.key.data(), k.key.size());
        return b;
    }

    std::vector<std::vector<uint8_t>> received;
    std::function<void(const std::vector<uint8_t>&)> onReceive;
    size_t sendsCompleted = 0, sendsFailed = 0;
    size_t micFailureIndications = 0;
    std::vector<NDIS_STATUS> keyResults;

private:
    struct Pending {
        PNDIS_PACKET packet = nullptr;
        PNDIS_BUFFER buffer = nullptr;
        std::vector<uint8_t> data;
        bool eapol = false;
    };
    zvsim::AdapterRig& rig_;
    NDIS_HANDLE packets_ = nullptr, buffers_ = nullptr;
    std::list<Pending> pending_;
    std::unique_ptr<zvwpa::Supplicant> supplicant_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The security element (RSN or WPA) of the association request the station
// sent last, as OID_802_11_ASSOCIATION_INFORMATION reports the request's
// elements (what a supplicant puts into message 2).
inline std::vector<uint8_t> AssociationSecurityElement(zvsim::AdapterRig& rig)
{
    std::vector<uint8_t> info(1024);
    const auto& answer = rig.Query(OID_802_11_ASSOCIATION_INFORMATION, info);
    if (answer.status != NDIS_STATUS_SUCCESS || answer.bytes < 40) return {};
    uint32_t length = 0, offset = 0;
    std::memcpy(&length, &info[16], 4);
    std::memcpy(&offset, &info[20], 4);
    if (offset > answer.bytes || length > answer.bytes - offset) return {};
    const uint8_t* f = info.data() + offset;
    size_t at = 0;
    while (at + 2 <= length) {
        const uint8_t id = f[at], len = f[at + 1];
        if (at + 2 + len > length) break;
        const bool wpa = id == 221 && len >= 4 && f[at + 2] == 0 && f[at + 3] == 0x50 && f[at + 4] == 0xF2 && f[at + 5] == 1;
        if (id == 48 || wpa) return std::vector<uint8_t>(f + at, f + at + 2 + len);
        at += 2 + len;
    }
    return {};
}

} // namespace sta::test
