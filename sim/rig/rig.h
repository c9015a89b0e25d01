// One simulated adapter as a test or the demo binds it: its registry
// parameters, the USB device with its firmware, the bound protocol and the
// NDIS block that ties them together.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "firmware.h"
#include "khost.h"
#include "usbdevice.h"

namespace zvsim {

struct AdapterRig {
    explicit AdapterRig(std::string name = "adapter0") : firmware(device)
    {
        block.name = std::move(name);
        block.config = &config;
        block.lower = device.Device();
        block.protocol = &protocol;
    }
    AdapterRig(const AdapterRig&) = delete;
    AdapterRig& operator=(const AdapterRig&) = delete;

    NDIS_STATUS Initialize(const std::vector<NDIS_MEDIUM>& media = {NdisMedium802_3})
    {
        return zvk::NdisHost::Get().Initialize(&block, media, &selectedMedium);
    }
    void Halt() { zvk::NdisHost::Get().Halt(&block); }
    // A set or query request as NDIS makes it; `bytes` is the length the
    // miniport read or wrote, `needed` what it asked for.
    struct OidAnswer {
        NDIS_STATUS status;
        ULONG bytes;
        ULONG needed;
    };
    // Answers stay where they are until the rig goes: a held request writes
    // its counts when it completes.
    const OidAnswer& Set(NDIS_OID oid, std::vector<uint8_t> buffer)
    {
        OidAnswer& a = answers.emplace_back();
        a.status = zvk::NdisHost::Get().SetInformation(&block, oid, buffer.empty() ? nullptr : buffer.data(),
                                                       static_cast<ULONG>(buffer.size()), &a.bytes, &a.needed);
        return a;
    }
    // The buffer stays the caller's: a pending query writes into it later.
    const OidAnswer& Query(NDIS_OID oid, std::vector<uint8_t>& buffer)
    {
        OidAnswer& a = answers.emplace_back();
        a.status = zvk::NdisHost::Get().QueryInformation(&block, oid, buffer.empty() ? nullptr : buffer.data(),
                                                         static_cast<ULONG>(buffer.size()), &a.bytes, &a.needed);
        return a;
    }
    // The device vanishes from the bus and NDIS tells the miniport.
    void SurpriseRemove()
    {
        device.SurpriseRemove();
        if (block.adapterContext) zvk::NdisHost::Get().PnPEvent(&block, NdisDevicePnPEventSurpriseRemoved);
    }

    std::deque<OidAnswer> answers;
    zvk::ConfigStore config;
    UsbDevice device;
    Firmware firmware;
    zvk::TestProtocol protocol;
    zvk::NdisMiniportBlock block;
    UINT selectedMedium = 0xFFFFFFFF;
};

} // namespace zvsim
