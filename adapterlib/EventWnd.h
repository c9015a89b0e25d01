// The notification window: a hidden window "_PWK_EVENT_WINDOW_" on a thread of
// its own that turns device broadcasts, a link poll and an address watch
// into calls of the client's event callback.
#pragma once

#include "PwkCommon.h"

#include <atomic>

namespace pwk {

class CDevCtl;

enum : UINT {
    PWK_WM_STOP = 2025,
    PWK_WM_REGISTER = 2026,
    PWK_WM_POLL_LINK = 2027,
    PWK_WM_SET_ADAPTER = 2029,
    PWK_WM_ADDRESS_CHANGED = 2030,
};

// One event window at a time: a second registration re-registers the running
// window, so PWK_ClearNotifications always stops every window there is.
class CEventWindows {
public:
    explicit CEventWindows(CDevCtl& devCtl) : m_devCtl(devCtl) {}
    ~CEventWindows();
    CEventWindows(const CEventWindows&) = delete;
    CEventWindows& operator=(const CEventWindows&) = delete;

    DWORD Register(DWORD flags, PWK_EVENT_CALLBACK callback);
    void Clear();
    void SetAdapter(HANDLE client, const GUID& iface);

private:
    static void Thread(void* self);
    void Run();
    void Join();

    CDevCtl& m_devCtl;
    std::atomic<HWND> m_hwnd{nullptr};
    HANDLE m_thread = nullptr;
    std::atomic<DWORD> m_threadId{0};
    HANDLE m_ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE m_loopEnded = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD m_startError = 0;
};

// Whether a device-interface name belongs to the adapter (exposed for tests
// of the name rules).
bool BroadcastIsAdapter(const std::string& interfaceName, const std::string& adapterGuid,
                        const std::string& hardwareId);

}  // namespace pwk
