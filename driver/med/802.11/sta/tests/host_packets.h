// NDIS packets a test hands to the station's send path as a host protocol
// would: each owns its bytes and is freed with the pool after the adapter
// has completed it (keep the pool alive past the adapter's halt).
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "kndis.h"

namespace sta::test {

struct HostPackets {
    HostPackets()
    {
        NDIS_STATUS st;
        NdisAllocatePacketPoolEx(&st, &pool, 256, 0, 16);
        NdisAllocateBufferPool(&st, &buffers, 256);
    }
    ~HostPackets()
    {
        for (auto& p : made) {
            NdisFreeBuffer(p.buffer);
            NdisFreePacket(p.packet);
        }
        NdisFreeBufferPool(buffers);
        NdisFreePacketPool(pool);
    }
    HostPackets(const HostPackets&) = delete;
    HostPackets& operator=(const HostPackets&) = delete;

    PNDIS_PACKET Of(std::vector<uint8_t> bytes)
    {
        Made& m = made.emplace_back();
        m.data = std::move(bytes);
        NDIS_STATUS st;
        NdisAllocatePacket(&st, &m.packet, pool);
        NdisAllocateBuffer(&st, &m.buffer, buffers, m.data.data(), static_cast<UINT>(m.data.size()));
        NdisChainBufferAtFront(m.packet, m.buffer);
        return m.packet;
    }
    // A 60-byte frame to `dst` of the ethertype, with an IPv4 TOS byte.
    PNDIS_PACKET To(const uint8_t dst[6], uint16_t type = 0x0800, uint8_t tos = 0)
    {
        std::vector<uint8_t> f(60, 0);
        std::memcpy(f.data(), dst, 6);
        f[6] = 0x02;
        f[12] = static_cast<uint8_t>(type >> 8);
        f[13] = static_cast<uint8_t>(type);
        f[15] = tos;
        return Of(std::move(f));
    }

    struct Made {
        PNDIS_PACKET packet;
        PNDIS_BUFFER buffer;
        std::vector<uint8_t> data;
    };
    NDIS_HANDLE pool = nullptr, buffers = nullptr;
    std::list<Made> made;
};

} // namespace sta::test
