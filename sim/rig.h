// One simulated adapter as a test or the demo binds it: its registry
// parameters, the USB device with its firmware, the bound protocol and the
// NDIS block that ties them together.
#pragma once

#include <string>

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
    // The device vanishes from the bus and NDIS tells the miniport.
    void SurpriseRemove()
    {
        device.SurpriseRemove();
        if (block.adapterContext) zvk::NdisHost::Get().PnPEvent(&block, NdisDevicePnPEventSurpriseRemoved);
    }

    zvk::ConfigStore config;
    UsbDevice device;
    Firmware firmware;
    zvk::TestProtocol protocol;
    zvk::NdisMiniportBlock block;
    UINT selectedMedium = 0xFFFFFFFF;
};

} // namespace zvsim
