/*
 * Runs a hidden window on a thread of its own and turns device broadcasts, link changes and
 * address changes into calls of one client callback. CEventWindows starts and stops that thread
 * and talks to the window by messages, so the window's state is handled on its own thread.
 * CEventWnd holds that state, polls the link by timer and keeps a second thread that waits for
 * address changes and posts them back to the window. The callback therefore runs on the window
 * thread, and a slow one holds up the events after it.
 */
#include "EventWnd.h"

#include "DevCtl.h"

#include <dbt.h>

#include <iphlpapi.h>

namespace pwk {

namespace {

const char kClassName[] = "PwkEventWindow";
const char kTitle[] = "_PWK_EVENT_WINDOW_";
constexpr UINT_PTR kPollTimer = 1;

const GUID kInterfaceClasses[] = {
    {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}},  // USB devices
    {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}},  // disks
    {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}},  // HID devices
    {0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}},  // NDIS interfaces
};

// The state of one event window; it lives on the window's thread.
struct CEventWnd {
    HWND hwnd = nullptr;
    CDevCtl* devCtl = nullptr;
    DWORD flags = 0;
    std::string adapterGuid, hardwareId;
    // Copies of the adapter control's handle and interface, set by CopyIdentity and replaced by
    // PWK_WM_SET_ADAPTER.
    HANDLE client = nullptr;
    GUID iface{};
    PWK_EVENT_CALLBACK callback = nullptr;
    int lastLink = 0;
    std::atomic<bool> watchRunning{false};
    HANDLE watchThread = nullptr;
    std::vector<HDEVNOTIFY> registrations;

    void Call(DWORD code)
    {
        if (callback)
            callback(code);
    }

    int Link()
    {
        // The shared lock keeps the handle from being closed during the query. Any failure counts
        // as not connected, so losing the adapter looks like a disconnect to Poll.
        std::shared_lock<std::shared_mutex> lock(devCtl->HandleLock());
        DWORD size = 0;
        void* data = nullptr;
        int connected = 0;
        if (WlanQueryInterface(client, &iface, wlan_intf_opcode_interface_state, nullptr, &size, &data, nullptr) == 0) {
            if (data && size >= sizeof(DWORD))
                connected = *static_cast<DWORD*>(data) == wlan_interface_state_connected ? 1 : 0;
        }
        if (data)
            WlanFreeMemory(data);
        return connected;
    }

    // Reports changes, not states: going from 0 to 1 gives one connected event, and further polls
    // at 1 stay silent. lastLink is updated even when nobody asked for that event, so it follows
    // the real state.
    void Poll()
    {
        int now = Link();
        if ((flags & PWK_EVENT_CONNECTED) && lastLink == 0 && now == 1)
            Call(PWK_EVENT_CONNECTED);
        if ((flags & PWK_EVENT_DISCONNECTED) && lastLink == 1 && now == 0)
            Call(PWK_EVENT_DISCONNECTED);
        lastLink = now;
    }

    void Unregister()
    {
        for (HDEVNOTIFY r : registrations)
            UnregisterDeviceNotification(r);
        registrations.clear();
    }

    DWORD RegisterDevices()
    {
        // Dropping the old registrations first keeps a repeated call from delivering each
        // broadcast twice. If one class fails, those registered before it stay in the vector for
        // the next Unregister to release.
        Unregister();
        for (const GUID& cls : kInterfaceClasses) {
            DEV_BROADCAST_DEVICEINTERFACE_A filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = cls;
            HDEVNOTIFY r = RegisterDeviceNotificationA(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            if (!r)
                return GetLastError();
            registrations.push_back(r);
        }
        return 0;
    }

    void CopyIdentity()
    {
        adapterGuid = Upper(devCtl->adapterGuid);
        hardwareId = Upper(devCtl->hardwareId);
        // Handle and interface are read under one lock, so they belong together.
        std::shared_lock<std::shared_mutex> lock(devCtl->HandleLock());
        client = devCtl->Client();
        iface = devCtl->Interface();
    }

    static void Watch(void* p);
    void OnRegister(PWK_EVENT_CALLBACK cb, DWORD newFlags);
    void StopWatch()
    {
        if (!watchThread)
            return;
        // The thread uses this object and its window, so it must have ended before either goes
        // away. Waiting on the window thread can't deadlock, because Watch posts its message and
        // doesn't wait for an answer.
        watchRunning = false;
        WaitForSingleObject(watchThread, INFINITE);  // it looks at the flag every 500 ms
        CloseHandle(watchThread);
        watchThread = nullptr;
    }
};

// Keeps one overlapped address-change request open and looks at watchRunning at least every half
// second while it waits. If a request could not be placed, the next timeout tries again.
void CEventWnd::Watch(void* p)
{
    auto* w = static_cast<CEventWnd*>(p);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event)
        return;
    OVERLAPPED ov{};
    bool pending = false;
    auto request = [&] {
        ov = OVERLAPPED{};
        ov.hEvent = event;
        HANDLE h = nullptr;
        pending = NotifyAddrChange(&h, &ov) == ERROR_IO_PENDING;
    };
    request();
    while (w->watchRunning) {
        if (WaitForSingleObject(event, 500) == WAIT_OBJECT_0) {
            PostMessageA(w->hwnd, PWK_WM_ADDRESS_CHANGED, 0, 0);
            ResetEvent(event);
            // A request reports a single change and has to be placed anew. The pause lets a burst
            // of changes lead to one message instead of many.
            Sleep(500);
            request();
        } else if (!pending) {
            request();
        }
    }
    // the request must be finished before its OVERLAPPED and event go away
    if (pending && CancelIPChangeNotify(&ov))
        WaitForSingleObject(event, 5000);
    CloseHandle(event);
}

// Runs on the window thread and replaces the former registration as a whole, including the
// callback. Device notifications come first; the link poll and the address watch are set up after
// them.
void CEventWnd::OnRegister(PWK_EVENT_CALLBACK cb, DWORD newFlags)
{
    callback = cb;
    flags = newFlags;
    CopyIdentity();
    if (flags & (PWK_EVENT_ARRIVAL | PWK_EVENT_REMOVAL)) {
        if (RegisterDevices() != 0)
            return;  // the registration's link poll and address watch stay off
    } else {
        Unregister();
    }
    if (flags & (PWK_EVENT_CONNECTED | PWK_EVENT_DISCONNECTED)) {
        // The state at registration is the starting point, so a link that is already up gives no
        // connected event.
        lastLink = Link();
        PostMessageA(hwnd, PWK_WM_POLL_LINK, 0, 1000);
    } else {
        KillTimer(hwnd, kPollTimer);
    }
    // A running watch is kept, even if a later registration doesn't want it; the window then drops
    // its messages by testing the flags.
    if ((flags & PWK_EVENT_ADDRESS_CHANGED) && !watchThread) {
        // Must be set before the thread starts, because Watch tests it on entering its loop and
        // would end at once.
        watchRunning = true;
        watchThread = StartThread(Watch, this, nullptr);
        if (!watchThread)
            watchRunning = false;
    }
}

std::string DeviceName(LPARAM lParam)
{
    auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (!hdr || hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        hdr->dbch_size <= offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name))
        return {};
    auto* b = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
    // The name is read only inside the size given by the broadcast, whether or not a terminator is
    // found there.
    size_t room = hdr->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    return std::string(b->dbcc_name, strnlen(b->dbcc_name, room));
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* w = reinterpret_cast<CEventWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Messages that arrive while the window is being created come before its state is attached, so
    // they get default handling.
    if (!w)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case PWK_WM_STOP:
        // The watch thread goes first, as it posts to this window. PostQuitMessage then ends the
        // message loop in Run, which deletes the state.
        w->StopWatch();
        KillTimer(hwnd, kPollTimer);
        w->Unregister();
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 0;
    case PWK_WM_REGISTER:
        w->OnRegister(reinterpret_cast<PWK_EVENT_CALLBACK>(wParam), static_cast<DWORD>(lParam));
        return 0;
    case PWK_WM_POLL_LINK:
        w->Poll();
        // The first poll happens at once and the timer repeats it; lParam is the interval in
        // milliseconds, with 1000 used when it isn't positive.
        SetTimer(hwnd, kPollTimer, lParam > 0 ? static_cast<UINT>(lParam) : 1000, nullptr);
        return 0;
    case WM_TIMER:
        if (wParam == kPollTimer)
            w->Poll();
        return 0;
    case PWK_WM_SET_ADAPTER:
        w->client = reinterpret_cast<HANDLE>(wParam);
        // The pointer is good only while the sender waits in SendMessage, so the GUID is copied
        // here. A null pointer leaves the interface unchanged.
        if (lParam)
            w->iface = *reinterpret_cast<const GUID*>(lParam);
        return 0;
    case PWK_WM_ADDRESS_CHANGED:
        // Tested on delivery, because the message may have been queued before the flags changed.
        if (w->flags & PWK_EVENT_ADDRESS_CHANGED)
            w->Call(PWK_EVENT_ADDRESS_CHANGED);
        return 0;
    case WM_DEVICECHANGE: {
        if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE)
            return TRUE;
        std::string name = DeviceName(lParam);
        if (!BroadcastIsAdapter(name, w->adapterGuid, w->hardwareId))
            return TRUE;
        if (wParam == DBT_DEVICEARRIVAL && (w->flags & PWK_EVENT_ARRIVAL))
            w->Call(PWK_EVENT_ARRIVAL);
        if (wParam == DBT_DEVICEREMOVECOMPLETE && (w->flags & PWK_EVENT_REMOVAL))
            w->Call(PWK_EVENT_REMOVAL);
        return TRUE;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

HINSTANCE Instance()
{
    return Module() ? static_cast<HINSTANCE>(Module()) : GetModuleHandleA(nullptr);
}

}  // namespace

// Decides whether a device path belongs to the adapter, by its GUID or its hardware id. From
// "\\?\USB#VID_1234&PID_5678#5#{...}" the head becomes "USB\VID_1234&PID_5678", which is compared
// with the hardware id. For network interfaces the text after the last backslash can be the
// adapter's GUID, and an exact match there is enough.
bool BroadcastIsAdapter(const std::string& interfaceName, const std::string& adapterGuid,
                        const std::string& hardwareId)
{
    if (interfaceName.size() < 4)
        return false;
    std::string n = interfaceName.substr(4);  // past the device-path prefix
    size_t slash = n.find_last_of('\\');
    std::string tail = Upper(slash == std::string::npos ? n : n.substr(slash + 1));
    std::string head;
    size_t first = n.find('#');
    size_t second = first == std::string::npos ? std::string::npos : n.find('#', first + 1);
    if (second != std::string::npos) {
        head = Upper(n.substr(0, second));
        for (auto& c : head)
            if (c == '#')
                c = '\\';
    }
    std::string guid = Upper(adapterGuid), hwid = Upper(hardwareId);
    if (!guid.empty() && guid == tail)
        return true;
    // the hardware id names a device whole: "…PID_567" is not "…PID_5678"
    if (hwid.empty() || head.empty())
        return false;
    // Tries each place where the id occurs, since an early one may lie inside a longer word. An id
    // may end before '&', so "USB\VID_1234" fits "USB\VID_1234&PID_5678".
    for (size_t at = head.find(hwid); at != std::string::npos; at = head.find(hwid, at + 1)) {
        size_t end = at + hwid.size();
        bool startOk = at == 0 || head[at - 1] == '\\';
        bool endOk = end == head.size() || head[end] == '&' || head[end] == '\\';
        if (startOk && endOk)
            return true;
    }
    return false;
}

CEventWindows::~CEventWindows()
{
    // a window thread still running holds the library; nothing to wait for here
    if (m_thread)
        CloseHandle(m_thread);
    CloseHandle(m_ready);
    CloseHandle(m_loopEnded);
}

void CEventWindows::Thread(void* self)
{
    static_cast<CEventWindows*>(self)->Run();
}

void CEventWindows::Run()
{
    // Stored first, so that Join can tell when it is called on this very thread.
    m_threadId = GetCurrentThreadId();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = Instance();
    wc.lpszClassName = kClassName;
    RegisterClassExA(&wc);  // fails harmlessly when it is already there
    auto* w = new CEventWnd;
    w->devCtl = &m_devCtl;
    HWND hwnd = CreateWindowExA(0, kClassName, kTitle, 0x00CF0000, 0, 0, 50, 50, nullptr, nullptr, Instance(),
                                nullptr);
    if (!hwnd) {
        m_startError = GetLastError() ? GetLastError() : ERROR_INVALID_WINDOW_HANDLE;
        delete w;
        SetEvent(m_ready);
        return;
    }
    w->hwnd = hwnd;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    ShowWindow(hwnd, SW_HIDE);
    UpdateWindow(hwnd);
    w->CopyIdentity();
    // Published only after the state is attached and filled, because Register sends its message as
    // soon as it sees a handle. The event follows, so the waiting thread finds either a handle or
    // an error.
    m_hwnd = hwnd;
    SetEvent(m_ready);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    w->StopWatch();  // in case the loop ended some other way
    w->Unregister();
    delete w;
    // From here on Register sees no window and starts a new thread after joining this one. The
    // class can be unregistered because its window is gone.
    m_hwnd = nullptr;
    UnregisterClassA(kClassName, Instance());
    SetEvent(m_loopEnded);
}

void CEventWindows::Join()
{
    if (!m_thread)
        return;
    // A thread waiting for itself would never wake. Called from the callback, this keeps m_thread,
    // and a later Join waits for it and closes it.
    if (GetCurrentThreadId() != m_threadId) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
}

DWORD CEventWindows::Register(DWORD flags, PWK_EVENT_CALLBACK callback)
{
    if (HWND hwnd = m_hwnd) {
        // Sent, not posted, so the new callback and flags are in force when Register returns.
        SendMessageA(hwnd, PWK_WM_REGISTER, reinterpret_cast<WPARAM>(callback), static_cast<LPARAM>(flags));
        return 0;
    }
    Join();  // a window that was stopping has ended
    ResetEvent(m_ready);
    m_startError = 0;
    DWORD error = 0;
    m_thread = StartThread(Thread, this, &error);
    if (!m_thread)
        return error;
    // The thread handle is in the list too, so the wait also ends if the thread stops without
    // signalling m_ready.
    HANDLE waits[] = {m_ready, m_thread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    HWND hwnd = m_hwnd;
    if (!hwnd) {
        Join();
        return m_startError ? m_startError : ERROR_INVALID_WINDOW_HANDLE;
    }
    SendMessageA(hwnd, PWK_WM_REGISTER, reinterpret_cast<WPARAM>(callback), static_cast<LPARAM>(flags));
    return 0;
}

void CEventWindows::Clear()
{
    HWND hwnd = m_hwnd;
    if (!hwnd) {
        Join();
        return;
    }
    ResetEvent(m_loopEnded);
    PostMessageA(hwnd, PWK_WM_STOP, 0, 0);
    // from the event callback itself the window cannot be waited for: it
    // stops as soon as the callback returns
    Join();
}

void CEventWindows::SetAdapter(HANDLE client, const GUID& iface)
{
    // Sending keeps iface valid while the window copies it. The caller must not hold the handle
    // lock exclusively here, as the window thread may be waiting for it in Link. Without a window
    // nothing is lost: the next one fetches its values in CopyIdentity.
    if (HWND hwnd = m_hwnd)
        SendMessageA(hwnd, PWK_WM_SET_ADAPTER, reinterpret_cast<WPARAM>(client), reinterpret_cast<LPARAM>(&iface));
}

}  // namespace pwk
