// A user-mode view of the station adapter for tests and the demo: opens the
// adapter's control device, registers the utility's event and reads the
// user events the driver posted, as a utility would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ctl.h"
#include "drvbase.h"
#include "kuser.h"
#include "oid.h"

namespace sta::test {

class UtilityClient {
public:
    explicit UtilityClient(const char* device = "\\\\.\\ZvxlUSBM0")
    {
        handle_ = zvu::CreateFile(device);
        if (handle_ == zvu::INVALID_HANDLE_VALUE) return;
        event_ = zvu::CreateEvent(0, 0);
        uint64_t v = reinterpret_cast<uintptr_t>(event_);
        zvu::DWORD got = 0;
        registered_ = zvu::DeviceIoControl(handle_, CtlIoctlRegisterEvent, &v, 8, nullptr, 0, &got) != 0;
    }
    ~UtilityClient()
    {
        if (handle_ != zvu::INVALID_HANDLE_VALUE) zvu::CloseHandle(handle_);
        if (event_) zvu::CloseHandle(event_);
    }
    UtilityClient(const UtilityClient&) = delete;
    UtilityClient& operator=(const UtilityClient&) = delete;

    bool Ready() const { return handle_ != zvu::INVALID_HANDLE_VALUE && registered_; }
    HANDLE Event() const { return event_; }

    // The codes of the pending user events, oldest first (the ring is drained).
    std::vector<uint32_t> Read()
    {
        std::vector<uint32_t> codes;
        if (!Ready()) return codes;
        uint8_t in[4];
        DrvPut32(in, OID_PRIV_USER_EVENTS);
        std::vector<uint8_t> out(4 + 4 + CTL_EVENT_RING * sizeof(CtlEventRecord));
        zvu::DWORD got = 0;
        if (!zvu::DeviceIoControl(handle_, CtlIoctlQueryOid, in, 4, out.data(), static_cast<zvu::DWORD>(out.size()),
                                  &got) ||
            got < 8 || DrvGet32(out.data()) != NDIS_STATUS_SUCCESS)
            return codes;
        const uint32_t n = DrvGet32(out.data() + 4);
        for (uint32_t i = 0; i < n && 8 + (i + 1) * sizeof(CtlEventRecord) <= got; ++i)
            codes.push_back(DrvGet32(out.data() + 8 + i * sizeof(CtlEventRecord) + 4));
        return codes;
    }

    // A 4-byte query OID; false when it did not succeed.
    bool QueryDword(uint32_t oid, uint32_t* value)
    {
        uint8_t buf[8] = {};
        DrvPut32(buf, oid);
        zvu::DWORD got = 0;
        if (!zvu::DeviceIoControl(handle_, CtlIoctlQueryOid, buf, 4, buf, 8, &got) || got < 8 ||
            DrvGet32(buf) != NDIS_STATUS_SUCCESS)
            return false;
        *value = DrvGet32(buf + 4);
        return true;
    }

    // A set request through the control device, as a utility makes it; the
    // NDIS status, or NDIS_STATUS_FAILURE when the request did not reach it.
    NDIS_STATUS Set(uint32_t oid, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> buf(4 + std::max<size_t>(data.size(), 4), 0);
        DrvPut32(buf.data(), oid);
        std::copy(data.begin(), data.end(), buf.begin() + 4);
        zvu::DWORD got = 0;
        if (!zvu::DeviceIoControl(handle_, CtlIoctlSetOid, buf.data(), static_cast<zvu::DWORD>(buf.size()),
                                  buf.data(), static_cast<zvu::DWORD>(buf.size()), &got) ||
            got < 4)
            return NDIS_STATUS_FAILURE;
        return DrvGet32(buf.data());
    }

    // A query through the control device into `data` (its size is the room
    // given); `data` keeps what came back. The NDIS status.
    NDIS_STATUS Query(uint32_t oid, std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> buf(4 + std::max<size_t>(data.size(), 4), 0);
        DrvPut32(buf.data(), oid);
        zvu::DWORD got = 0;
        if (!zvu::DeviceIoControl(handle_, CtlIoctlQueryOid, buf.data(), 4, buf.data(),
                                  static_cast<zvu::DWORD>(buf.size()), &got) ||
            got < 4)
            return NDIS_STATUS_FAILURE;
        data.assign(buf.begin() + 4, buf.begin() + got);
        return DrvGet32(buf.data());
    }

private:
    HANDLE handle_ = zvu::INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    bool registered_ = false;
};

} // namespace sta::test
