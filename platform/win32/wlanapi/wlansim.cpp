// Simulated Native Wifi: the WLAN client functions over an in-process model
// of interfaces, BSS lists, connections and a per-interface profile store.
// Loaded in place of the system's wlanapi.dll by tests and the demo only.
#include "bridgemap.h"
#include "simstate.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

namespace zvsim {

// Answers the WLAN client functions from one process-wide State guarded by a recursive lock. A
// typical call passes Enter, which logs and counts it and may return an injected error, then
// checks the handle, finds a present interface and copies the answer into tracked memory that the
// client returns through WlanFreeMemory. Interfaces served by the bridge are refreshed from it or
// handed to it, driver hooks come next, and otherwise the model itself changes. Bridge calls and
// hooks run with the lock released. Link changes go through Notify to a Delivery queue, whose
// thread runs the client callbacks. Tests shape and inspect the model through the ZvWlanSim_
// functions.
State& S()
{
    static State state;
    return state;
}

// The result points into the interfaces container, so use it only while holding the lock and
// before the container changes. Absent interfaces are found too, so client functions also have to
// test present.
Interface* State::Find(const GUID* guid)
{
    if (!guid)
        return nullptr;
    for (auto& i : interfaces)
        if (IsEqualGUID(i.guid, *guid))
            return &i;
    return nullptr;
}

// Returns 0 to go on, or an injected code that the caller must return at once. It runs before
// handles and parameters are checked, so failing calls are logged and counted too.
DWORD Enter(const char* function, const std::string& details)
{
    State& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // Drops the oldest half at 20000 lines, so the log holds 10001 after the next line is added.
    // The call counts are kept apart and lose nothing.
    if (s.log.size() >= 20000)  // a long demo run polls for hours
        s.log.erase(s.log.begin(), s.log.begin() + 10000);
    s.log.push_back(details.empty() ? std::string(function) : std::string(function) + " " + details);
    s.callCounts[function]++;
    auto it = s.injections.find(function);
    // A positive count is used up call by call, 0 means spent, and a negative one is not
    // decremented and so goes on failing the function.
    if (it != s.injections.end() && it->second.times != 0) {
        if (it->second.times > 0)
            it->second.times--;
        return it->second.code;
    }
    return 0;
}

// The braced form is 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the terminator
// that fits the 40-byte buffer.
std::string GuidText(const GUID& g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// Converts to the ANSI code page in two passes, first for the length and then for the bytes.
// Passing the size without the terminator makes n the exact string length. Characters the code
// page lacks do not survive.
std::string Narrow(const std::wstring& w)
{
    // The conversion call fails on a zero length, so an empty string is answered here.
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The reverse of Narrow, with the same two passes and the same early answer for an empty string.
std::wstring Widen(const std::string& s)
{
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Memory for clients. It is zeroed, so unset fields read as 0 and strings copied up to one short
// of their array stay terminated. The pointer is entered in a set that WlanFreeMemory checks; null
// means the heap refused.
void* Allocate(size_t size)
{
    // A request for 0 bytes still takes one, so an empty answer has a real pointer that can be
    // freed.
    void* p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1);
    if (p) {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        S().allocations.insert(p);
    }
    return p;
}

// ---- a little XML text handling, enough for the profiles we are given
std::wstring Unescape(const std::wstring& t)
{
    std::wstring out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == L'&') {
            static const struct {
                const wchar_t* e;
                wchar_t c;
            } ents[] = {{L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&amp;", L'&'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}};
            bool done = false;
            for (auto& e : ents) {
                size_t n = wcslen(e.e);
                // Knows the five predefined entities. Numeric references and unknown names pass
                // through unchanged, beginning with their ampersand.
                if (t.compare(i, n, e.e) == 0) {
                    out += e.c;
                    // The loop's own increment takes the last step: for "&amp;" n is 5, so i moves
                    // 4 here and 1 there. The replacement is not scanned again, so "&amp;lt;"
                    // becomes "&lt;".
                    i += n - 1;
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
        }
        out += t[i];
    }
    return out;
}

// Text of the first element named tag; false when there is none.
bool ElementText(const std::wstring& xml, const std::wstring& tag, std::wstring& text, size_t* begin, size_t* end)
{
    // Matches a bare opening tag, so an element written with attributes is not found by this
    // search.
    std::wstring open = L"<" + tag + L">", close = L"</" + tag + L">";
    size_t a = xml.find(open);
    if (a == std::wstring::npos)
        return false;
    // Takes the first closing tag after the opening one. An element nested in another of the same
    // name would therefore end the text early.
    size_t b = xml.find(close, a);
    if (b == std::wstring::npos)
        return false;
    // The offsets refer to the raw text while text is unescaped, so their lengths can differ. In
    // "<name>a&amp;b</name>" begin is 6 and end is 13, seven characters, but text is "a&b".
    size_t s = a + open.size();
    // The part is copied and unescaped before text is assigned, so a caller may pass the same
    // string as xml and text.
    text = Unescape(xml.substr(s, b - s));
    if (begin)
        *begin = s;
    if (end)
        *end = b;
    return true;
}

namespace {

// ---- notification delivery: one thread, started with the first
// registration and stopped when the last one goes away.
struct Delivery {
    // Guards queue and stop. It is not the state lock, and it is not recursive, so it must not be
    // held while a client callback runs.
    std::mutex m;
    std::condition_variable cv;
    struct Item {
        WLAN_NOTIFICATION_CALLBACK cb;
        void* ctx;
        WLAN_NOTIFICATION_DATA data;
        // The item owns its copy of the data, since the sender's structure may be gone by the time
        // the callback runs.
        std::vector<BYTE> payload;
    };
    std::deque<Item> queue;
    std::thread worker;
    bool stop = false;

    // Destroying a thread object that is still joinable would call std::terminate.
    ~Delivery()
    {
        // at process exit the thread is already gone; its object must not
        // end the process on the way out
        if (worker.joinable())
            worker.detach();
    }

    // The delivery thread's loop. It hands out items one at a time in queue order and ends once
    // stop is set and the queue is empty.
    void Run()
    {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            cv.wait(l, [&] { return stop || !queue.empty(); });
            // The wait ends with an empty queue only when stop was asked. Testing the queue rather
            // than stop lets items already queued go out first.
            if (queue.empty())
                return;
            Item item = std::move(queue.front());
            queue.pop_front();
            // A callback may call back into the simulator, even to close its handle, and Stop
            // takes this same mutex. Holding it here would deadlock.
            l.unlock();
            // Set once the item is in its final place, so the pointer refers to the payload the
            // callback can read until it returns.
            item.data.pData = item.payload.empty() ? nullptr : item.payload.data();
            item.cb(&item.data, item.ctx);
            l.lock();
        }
    }
    // Does nothing while a thread is running, so each new registration can call it.
    void Start()
    {
        std::lock_guard<std::mutex> l(m);
        if (worker.joinable())
            return;
        // Still true from an earlier Stop; the new thread would leave as soon as its queue ran
        // empty.
        stop = false;
        worker = std::thread([this] { Run(); });
    }
    // Call it without the state lock: it waits for the running callback, and that callback may
    // itself be waiting for the state lock.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> l(m);
            if (!worker.joinable())
                return;
            stop = true;
        }
        cv.notify_all();
        // A thread cannot join itself. Detaching lets the callback return and the loop then find
        // stop set.
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();  // asked from a callback: the loop ends after it
            return;
        }
        // After this no callback is running, and what was queued has been delivered, so the client
        // may release its context.
        worker.join();
    }
};

Delivery& D()
{
    static Delivery d;
    return d;
}

// The handle is reduced to a number and looked up, not dereferenced, so any value may be passed.
// The caller holds the state lock.
bool ValidHandle(HANDLE h)
{
    return S().handles.count(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(h))) != 0;
}

// The same reduction as in ValidHandle; handles and notification registrations share this key.
DWORD HandleKey(HANDLE h)
{
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(h));
}

// An interface of the bridge answers from the driver: its state is fetched
// before it is read. Nothing is asked for a call that will fail on its
// handle anyway.
DWORD Fresh(HANDLE h, const GUID* guid, DWORD (*refresh)(const GUID*))
{
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        // 0 here does not mean the handle is good: the caller checks it again under the lock and
        // reports ERROR_INVALID_HANDLE itself.
        if (!ValidHandle(h))
            return 0;
    }
    // The lock is released by now, so a slow driver does not hold up other calls. A failure of the
    // refresh becomes the result of the client's call.
    return BridgeServes(guid) ? refresh(guid) : 0;
}

// The store gives keys back in protected form unless plain text is asked
// for: an opaque upper-case hex blob in place of the key material.
std::wstring Protect(const std::wstring& xml)
{
    std::wstring out = xml, key;
    size_t b, e;
    // An open network's profile has no key and goes back unchanged.
    if (!ElementText(out, L"keyMaterial", key, &b, &e))
        return out;
    // key was unescaped by ElementText, so the blob is built from the real characters: "a&amp;b"
    // contributes three bytes, not seven.
    std::string raw = Narrow(key);
    std::wstring blob = L"01000000D08C9DDF0115D1118C7A00C04FC297EB";
    wchar_t hx[4];
    for (unsigned char c : raw) {
        // One byte gives two digits, and hx also has room for the terminator. 'a' is 0x61, and
        // 0x61 ^ 0x5A is 0x3B, so "3B" is added.
        swprintf(hx, 4, L"%02X", c ^ 0x5A);
        blob += hx;
    }
    // Uses the raw offsets from ElementText. It must come before out is changed in any other way,
    // or b and e would no longer fit.
    out.replace(b, e - b, blob);
    // Searched after the key was replaced, so the position is right for the new text. 28 is the
    // length of the searched string: 11 + 5 + 12.
    size_t p = out.find(L"<protected>false</protected>");
    if (p != std::wstring::npos)
        out.replace(p, 28, L"<protected>true</protected>");
    return out;
}

// Exact, case-sensitive match. Empty or unknown text counts as open, so a profile without an
// authentication element connects as an open network.
DWORD AuthFromText(const std::wstring& t)
{
    if (t == L"open") return DOT11_AUTH_ALGO_80211_OPEN;
    if (t == L"shared") return DOT11_AUTH_ALGO_80211_SHARED_KEY;
    if (t == L"WPA") return DOT11_AUTH_ALGO_WPA;
    if (t == L"WPAPSK") return DOT11_AUTH_ALGO_WPA_PSK;
    if (t == L"WPA2") return DOT11_AUTH_ALGO_RSNA;
    if (t == L"WPA2PSK") return DOT11_AUTH_ALGO_RSNA_PSK;
    return DOT11_AUTH_ALGO_80211_OPEN;
}

// Works like AuthFromText; empty or unknown text means no cipher.
DWORD CipherFromText(const std::wstring& t)
{
    if (t == L"WEP") return DOT11_CIPHER_ALGO_WEP;
    if (t == L"TKIP") return DOT11_CIPHER_ALGO_TKIP;
    if (t == L"AES") return DOT11_CIPHER_ALGO_CCMP;
    return DOT11_CIPHER_ALGO_NONE;
}

// The profile a connection request names: its own text, or a stored
// profile by name. The caller holds the state's lock.
DWORD ProfileToUse(const Interface& i, const WLAN_CONNECTION_PARAMETERS& p, std::wstring& xml)
{
    // strProfile is a profile name in one mode and the XML itself in the other. It must not be
    // null, which CheckConnectRequest has made sure of.
    xml = p.strProfile;
    if (p.wlanConnectionMode == wlan_connection_mode_profile) {
        // At this point xml still holds the name being looked for; the stored text replaces it
        // after the match.
        auto it = std::find_if(i.profiles.begin(), i.profiles.end(), [&](const Profile& pr) { return pr.name == xml; });
        if (it == i.profiles.end())
            return ERROR_NOT_FOUND;
        xml = it->xml;
    } else if (p.wlanConnectionMode != wlan_connection_mode_temporary_profile) {
        // Modes other than a stored or a temporary profile are turned down.
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

// Builds the data of a connect or disconnect notification. The structure lives on this stack,
// which is fine because Notify copies it.
void ConnectionNotify(const GUID& iface, DWORD code, const std::string& ssid, DWORD bssType, DWORD reason)
{
    WLAN_CONNECTION_NOTIFICATION_DATA d{};
    d.wlanConnectionMode = wlan_connection_mode_temporary_profile;
    // ucSSID holds 32 bytes, so a longer name is cut and the length is cut with it.
    d.dot11Ssid.uSSIDLength = static_cast<ULONG>(std::min<size_t>(ssid.size(), 32));
    memcpy(d.dot11Ssid.ucSSID, ssid.data(), d.dot11Ssid.uSSIDLength);
    d.dot11BssType = static_cast<DOT11_BSS_TYPE>(bssType);
    d.wlanReasonCode = reason;
    Notify(iface, code, &d, sizeof d);
}

}  // namespace

// Queues one item for each client registered for ACM notifications and returns without waiting for
// the callbacks. A client that registers later does not get it, while one that leaves after the
// copy may still be called.
void Notify(const GUID& iface, DWORD code, const void* data, DWORD size)
{
    // Items are gathered under the state lock and queued under the delivery mutex in a second
    // step, so this function does not hold one lock while taking the other.
    std::vector<Delivery::Item> items;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        for (auto& [h, n] : S().notifications) {
            if (!(n.source & WLAN_NOTIFICATION_SOURCE_ACM))
                continue;
            Delivery::Item item{};
            item.cb = n.callback;
            item.ctx = n.context;
            item.data.NotificationSource = WLAN_NOTIFICATION_SOURCE_ACM;
            item.data.NotificationCode = code;
            item.data.InterfaceGuid = iface;
            item.data.dwDataSize = size;
            if (size)
                item.payload.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
            items.push_back(std::move(item));
        }
    }
    // No listener means nothing to deliver, and the delivery thread need not be woken.
    if (items.empty())
        return;
    {
        std::lock_guard<std::mutex> l(D().m);
        for (auto& i : items)
            D().queue.push_back(std::move(i));
    }
    D().cv.notify_all();
}

}  // namespace zvsim

using namespace zvsim;

// A macro, so that it can return from the exported function itself. It belongs before the argument
// checks, which lets an injected error win over them, and details must cope with null arguments.
#define SIM_ENTER(name, details)                        \
    do {                                                \
        DWORD injected_ = Enter(name, details);         \
        if (injected_)                                  \
            return injected_;                           \
    } while (0)

// Returns from the surrounding function like SIM_ENTER. The state lock must be held, since
// ValidHandle reads the table without taking it.
#define SIM_HANDLE(h)                                   \
    do {                                                \
        if (!ValidHandle(h))                            \
            return ERROR_INVALID_HANDLE;                \
    } while (0)

// What every connection path checks first: the handle, then the profile,
// then a present interface. Called with the state lock held.
static DWORD CheckConnectRequest(HANDLE h, const GUID* guid, const WLAN_CONNECTION_PARAMETERS* p, Interface** out)
{
    // The order decides which error a client sees when several things are wrong: a closed handle
    // with a null request gives ERROR_INVALID_HANDLE. The pointer handed out is good while the
    // caller keeps the lock.
    if (!ValidHandle(h))
        return ERROR_INVALID_HANDLE;
    if (!p || !p->strProfile)
        return ERROR_INVALID_PARAMETER;
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    *out = i;
    return ERROR_SUCCESS;
}

extern "C" {

// Shares the tracked heap with the query results, so WlanFreeMemory takes both. It is neither
// logged nor open to injected errors.
PVOID WINAPI WlanAllocateMemory(DWORD size)
{
    return Allocate(size);
}

VOID WINAPI WlanFreeMemory(PVOID p)
{
    if (!p)
        return;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        // Taking the pointer out of the set decides who frees it. A second free of the same
        // pointer no longer finds it, is counted and does not reach the heap.
        if (!S().allocations.erase(p)) {
            S().badFrees++;  // never ours: leave it alone
            return;
        }
    }
    HeapFree(GetProcessHeap(), 0, p);
}

// Handles are made-up numbers kept in a table. Nothing is entered until the arguments and the
// bridge have passed, so a failed open leaves nothing to close.
DWORD WINAPI WlanOpenHandle(DWORD clientVersion, PVOID reserved, PDWORD negotiated, PHANDLE handle)
{
    // The return address is taken in the exported function because it then lies in the calling
    // library; one call deeper it would lie in this one.
    AttachSeams(nullptr, __builtin_return_address(0));  // the calling library sees the simulated host too
    SIM_ENTER("WlanOpenHandle", std::to_string(clientVersion));
    if (reserved || !negotiated || !handle || (clientVersion != 1 && clientVersion != 2))
        return ERROR_INVALID_PARAMETER;
    if (BridgeSelected())
        if (DWORD e = BridgeAttach())
            return e;  // as when the WLAN service is not running
    std::lock_guard<std::recursive_mutex> g(S().lock);
    // The counter is combined with a fixed upper part: at 1 the handle is 0x5A000001. It is never
    // 0, so clients can use null for no handle.
    DWORD h = 0x5A000000u | S().nextHandle++;
    S().handles.insert(h);
    *negotiated = clientVersion;
    *handle = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(h));
    return ERROR_SUCCESS;
}

// Closing also drops the handle's notification registration, so clients need not unregister first.
DWORD WINAPI WlanCloseHandle(HANDLE h, PVOID)
{
    SIM_ENTER("WlanCloseHandle", "");
    bool last;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        if (!S().handles.erase(HandleKey(h)))
            return ERROR_INVALID_HANDLE;
        S().notifications.erase(HandleKey(h));
        // Also true when nobody was registered at all; Stop then finds no thread and returns.
        last = S().notifications.empty();
    }
    // Outside the state lock, because Stop joins the thread and a callback in progress may need
    // that lock to finish.
    if (last)
        D().Stop();
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanEnumInterfaces(HANDLE h, PVOID, PWLAN_INTERFACE_INFO_LIST* list)
{
    SIM_ENTER("WlanEnumInterfaces", "");
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    if (!list)
        return ERROR_INVALID_PARAMETER;
    // Counting and filling happen under one hold of the lock, so the number of present interfaces
    // cannot change between the two passes.
    DWORD n = 0;
    for (auto& i : S().interfaces)
        n += i.present;
    auto* l = static_cast<PWLAN_INTERFACE_INFO_LIST>(
        Allocate(sizeof(WLAN_INTERFACE_INFO_LIST) + n * sizeof(WLAN_INTERFACE_INFO)));
    if (!l)
        return ERROR_NOT_ENOUGH_MEMORY;
    l->dwNumberOfItems = n;
    DWORD k = 0;
    for (auto& i : S().interfaces) {
        if (!i.present)
            continue;
        WLAN_INTERFACE_INFO& e = l->InterfaceInfo[k++];
        e.InterfaceGuid = i.guid;
        // Copies at most 255 characters; the 256th is already 0 from the zeroed allocation.
        wcsncpy(e.strInterfaceDescription, i.description.c_str(), 255);
        e.isState = i.state;
    }
    *list = l;
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanQueryInterface(HANDLE h, const GUID* guid, WLAN_INTF_OPCODE op, PVOID, PDWORD size, PVOID* data,
                                PWLAN_OPCODE_VALUE_TYPE valueType)
{
    SIM_ENTER("WlanQueryInterface", std::to_string(static_cast<unsigned>(op)));
    // These opcodes read link state, which a bridged interface keeps in the driver. The refresh
    // has to come before the lock is taken, as it runs without it. Other opcodes are answered from
    // the model alone.
    switch (static_cast<unsigned>(op)) {
    case wlan_intf_opcode_interface_state:
    case wlan_intf_opcode_current_connection:
    case wlan_intf_opcode_channel_number:
    case wlan_intf_opcode_rssi:
    case wlan_intf_opcode_statistics:
        if (DWORD e = Fresh(h, guid, BridgeRefreshLink))
            return e;
        break;
    default:
        break;
    }
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    if (!size || !data)
        return ERROR_INVALID_PARAMETER;
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    if (valueType)
        *valueType = wlan_opcode_value_type_set_by_user;
    // Copies a value into tracked memory and fills size and data. Both are left untouched when the
    // allocation fails, and also when an opcode returns an error without getting here.
    auto answer = [&](const void* p, DWORD n) -> DWORD {
        void* b = Allocate(n);
        if (!b)
            return ERROR_NOT_ENOUGH_MEMORY;
        memcpy(b, p, n);
        *size = n;
        *data = b;
        return ERROR_SUCCESS;
    };
    switch (static_cast<unsigned>(op)) {
    case wlan_intf_opcode_autoconf_enabled: {
        BOOL v = i->autoConf;
        return answer(&v, sizeof v);
    }
    case wlan_intf_opcode_interface_state: {
        DWORD v = i->state;
        return answer(&v, sizeof v);
    }
    case wlan_intf_opcode_channel_number: {
        // Channel and signal strength have a meaning on a link only. The state and the statistics
        // are answered without one.
        if (!i->connected)
            return ERROR_INVALID_STATE;
        ULONG v = i->channel;
        return answer(&v, sizeof v);
    }
    case wlan_intf_opcode_rssi: {
        if (!i->connected)
            return ERROR_INVALID_STATE;
        LONG v = i->rssi;
        return answer(&v, sizeof v);
    }
    case wlan_intf_opcode_statistics: {
        WLAN_STATISTICS st{};
        st.MacUcastCounters.ullTransmittedFrameCount = i->ucastTx;
        st.MacUcastCounters.ullReceivedFrameCount = i->ucastRx;
        st.MacMcastCounters.ullTransmittedFrameCount = i->mcastTx;
        st.MacMcastCounters.ullReceivedFrameCount = i->mcastRx;
        st.dwNumberOfPhys = 1;
        return answer(&st, sizeof st);
    }
    case wlan_intf_opcode_current_connection: {
        if (!i->connected)
            return ERROR_INVALID_STATE;
        WLAN_CONNECTION_ATTRIBUTES a{};
        a.isState = i->state;
        a.wlanConnectionMode = wlan_connection_mode_temporary_profile;
        const ZvSimConnection& c = i->connection;
        // A nonzero ssidLength is reported as it stands. Otherwise the length is that of the text,
        // at most 32, as a full-length SSID has no terminator.
        ULONG len = c.ssidLength ? c.ssidLength : static_cast<ULONG>(strnlen(c.ssid, 32));
        a.wlanAssociationAttributes.dot11Ssid.uSSIDLength = len;  // may be bogus on purpose
        // Copies the whole array whatever len says, so an odd reported length does not affect the
        // copy.
        memcpy(a.wlanAssociationAttributes.dot11Ssid.ucSSID, c.ssid, 32);
        a.wlanAssociationAttributes.dot11BssType = static_cast<DOT11_BSS_TYPE>(c.bssType);
        memcpy(a.wlanAssociationAttributes.dot11Bssid, c.bssid, 6);
        a.wlanSecurityAttributes.bSecurityEnabled = c.authAlgorithm != DOT11_AUTH_ALGO_80211_OPEN;
        a.wlanSecurityAttributes.dot11AuthAlgorithm = static_cast<DOT11_AUTH_ALGORITHM>(c.authAlgorithm);
        a.wlanSecurityAttributes.dot11CipherAlgorithm = static_cast<DOT11_CIPHER_ALGORITHM>(c.cipherAlgorithm);
        return answer(&a, sizeof a);
    }
    // Reached after the handle and interface checks, so an unknown opcode on a closed handle
    // reports the handle.
    default:
        return ERROR_NOT_SUPPORTED;
    }
}

DWORD WINAPI WlanSetInterface(HANDLE h, const GUID* guid, WLAN_INTF_OPCODE op, DWORD size, const PVOID data, PVOID)
{
    // The value is read for the log before the arguments are checked, hence the guard: a null
    // pointer or a size other than 4 is logged as 0.
    SIM_ENTER("WlanSetInterface", std::to_string(static_cast<unsigned>(op)) + " " +
                                      std::to_string(size == 4 && data ? *static_cast<const DWORD*>(data) : 0));
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    if (op != wlan_intf_opcode_autoconf_enabled)
        return ERROR_NOT_SUPPORTED;
    if (size != sizeof(BOOL) || !data)
        return ERROR_INVALID_PARAMETER;
    // Any nonzero input is stored as TRUE, so a later query gives back 1 or 0.
    i->autoConf = *static_cast<const BOOL*>(data) ? TRUE : FALSE;
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanScan(HANDLE h, const GUID* guid, const PDOT11_SSID, const PWLAN_RAW_DATA, PVOID)
{
    SIM_ENTER("WlanScan", "");
    // A bridged interface scans in the driver, and the model's queued list is left alone.
    if (BridgeServes(guid)) {
        {
            // SIM_HANDLE needs the lock; the inner block gives it up again before the bridge is
            // called.
            std::lock_guard<std::recursive_mutex> g(S().lock);
            SIM_HANDLE(h);
        }
        return BridgeScan(guid);
    }
    void(WINAPI * hook)(const GUID*) = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        SIM_HANDLE(h);
        Interface* i = S().Find(guid);
        if (!i || !i->present)
            return ERROR_NOT_FOUND;
        // Clearing the flag makes this happen once. Further scans keep the list until a new one is
        // queued.
        if (i->hasNextBss) {  // a scan makes the queued results current
            i->bss = i->nextBss;
            i->hasNextBss = false;
        }
        // The hook is copied under the lock and called after it, so it may feed results back, even
        // from another thread, without blocking.
        hook = S().hooks.scan;
    }
    if (hook)
        hook(guid);  // the bridge hands in what the driver finds
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanGetNetworkBssList(HANDLE h, const GUID* guid, const PDOT11_SSID ssid, DOT11_BSS_TYPE type,
                                   WINBOOL security, PVOID, PWLAN_BSS_LIST* out)
{
    SIM_ENTER("WlanGetNetworkBssList", std::to_string(static_cast<unsigned>(type)) + " " + std::to_string(security));
    if (DWORD e = Fresh(h, guid, BridgeRefreshBss))
        return e;
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    if (!out)
        return ERROR_INVALID_PARAMETER;
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    // Pointers into the interface's list, good because the lock is held until the function
    // returns.
    std::vector<const Bss*> chosen;
    for (auto& b : i->bss) {
        if (type != dot11_BSS_type_any && b.bssType != static_cast<DWORD>(type))
            continue;
        // An SSID matches on length and bytes, so an embedded zero byte is compared like any
        // other. A null ssid lets all names through.
        if (ssid && (ssid->uSSIDLength != b.ssid.size() || memcmp(ssid->ucSSID, b.ssid.data(), b.ssid.size())))
            continue;
        chosen.push_back(&b);
    }
    // The block holds the entries first and the element bytes of all of them behind. Even an empty
    // list keeps room for one entry, as the structure declares one.
    size_t head = offsetof(WLAN_BSS_LIST, wlanBssEntries) + std::max<size_t>(chosen.size(), 1) * sizeof(WLAN_BSS_ENTRY);
    size_t total = head;
    // Each element block is rounded up to 8 bytes, so 9 bytes take 16 and 16 stay 16.
    for (auto* b : chosen)
        total += (b->ies.size() + 7) & ~size_t(7);
    auto* l = static_cast<PWLAN_BSS_LIST>(Allocate(total));
    if (!l)
        return ERROR_NOT_ENOUGH_MEMORY;
    l->dwTotalSize = static_cast<DWORD>(total);
    l->dwNumberOfItems = static_cast<DWORD>(chosen.size());
    size_t at = head;
    for (size_t k = 0; k < chosen.size(); ++k) {
        const Bss& b = *chosen[k];
        WLAN_BSS_ENTRY& e = l->wlanBssEntries[k];
        // A nonzero override replaces the true figure in the entry, which lets tests present
        // inconsistent lists. The allocation and the copies go by the real sizes regardless.
        e.dot11Ssid.uSSIDLength = b.ssidLengthOverride ? b.ssidLengthOverride
                                                       : static_cast<ULONG>(std::min<size_t>(b.ssid.size(), 32));
        memcpy(e.dot11Ssid.ucSSID, b.ssid.data(), std::min<size_t>(b.ssid.size(), 32));
        memcpy(e.dot11Bssid, b.bssid, 6);
        e.dot11BssType = static_cast<DOT11_BSS_TYPE>(b.bssType);
        e.dot11BssPhyType = dot11_phy_type_erp;
        e.lRssi = b.rssi;
        // Maps the signal to percent: -61 gives 2 * 39 = 78, -100 and below give 0, -50 and above
        // give 100.
        e.uLinkQuality = static_cast<ULONG>(std::clamp(2 * (b.rssi + 100), 0L, 100L));
        e.bInRegDomain = TRUE;
        e.usBeaconPeriod = 100;
        e.usCapabilityInformation = b.capability;
        e.ulChCenterFrequency = b.frequencyKHz;
        // Element offsets count from their own entry, while at counts from the start of the list;
        // the difference is what the client has to add.
        size_t entryOffset = reinterpret_cast<BYTE*>(&e) - reinterpret_cast<BYTE*>(l);
        memcpy(reinterpret_cast<BYTE*>(l) + at, b.ies.data(), b.ies.size());
        e.ulIeOffset = b.ieOffsetOverride ? b.ieOffsetOverride : static_cast<ULONG>(at - entryOffset);
        e.ulIeSize = b.ieSizeOverride ? b.ieSizeOverride : static_cast<ULONG>(b.ies.size());
        // Must round exactly as the sum above, or the blocks would drift beyond the allocated
        // size.
        at += (b.ies.size() + 7) & ~size_t(7);
    }
    *out = l;
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanGetAvailableNetworkList(HANDLE h, const GUID* guid, DWORD, PVOID,
                                         PWLAN_AVAILABLE_NETWORK_LIST* out)
{
    SIM_ENTER("WlanGetAvailableNetworkList", "");
    if (DWORD e = Fresh(h, guid, BridgeRefreshBss))
        return e;
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    if (!out)
        return ERROR_INVALID_PARAMETER;
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    // one network per SSID and BSS type, with the strongest signal
    std::vector<WLAN_AVAILABLE_NETWORK> nets;
    for (auto& b : i->bss) {
        auto it = std::find_if(nets.begin(), nets.end(), [&](const WLAN_AVAILABLE_NETWORK& n) {
            return n.dot11Ssid.uSSIDLength == b.ssid.size() && !memcmp(n.dot11Ssid.ucSSID, b.ssid.data(), b.ssid.size()) &&
                   static_cast<DWORD>(n.dot11BssType) == b.bssType;
        });
        ULONG quality = static_cast<ULONG>(std::clamp(2 * (b.rssi + 100), 0L, 100L));
        // Another access point of the same network raises the count and perhaps the signal. The
        // security fields stay those of the first one met.
        if (it != nets.end()) {
            it->uNumberOfBssids++;
            it->wlanSignalQuality = std::max(it->wlanSignalQuality, quality);
            continue;
        }
        WLAN_AVAILABLE_NETWORK n{};
        n.dot11Ssid.uSSIDLength = static_cast<ULONG>(std::min<size_t>(b.ssid.size(), 32));
        memcpy(n.dot11Ssid.ucSSID, b.ssid.data(), n.dot11Ssid.uSSIDLength);
        n.dot11BssType = static_cast<DOT11_BSS_TYPE>(b.bssType);
        n.uNumberOfBssids = 1;
        n.bNetworkConnectable = TRUE;
        n.wlanSignalQuality = quality;
        // Security is worked out from the element bytes, with capability bit 0x0010 passed along
        // as a flag.
        const bridgemap::Security sec = bridgemap::SecurityOf(b.ies.data(), b.ies.size(), (b.capability & 0x0010) != 0);
        n.bSecurityEnabled = sec.enabled;
        n.dot11DefaultAuthAlgorithm = static_cast<DOT11_AUTH_ALGORITHM>(sec.authAlgorithm);
        n.dot11DefaultCipherAlgorithm = static_cast<DOT11_CIPHER_ALGORITHM>(sec.cipherAlgorithm);
        nets.push_back(n);
    }
    // As with the BSS list, room for one entry is kept even when there are none.
    size_t total = offsetof(WLAN_AVAILABLE_NETWORK_LIST, Network) + std::max<size_t>(nets.size(), 1) * sizeof(WLAN_AVAILABLE_NETWORK);
    auto* l = static_cast<PWLAN_AVAILABLE_NETWORK_LIST>(Allocate(total));
    if (!l)
        return ERROR_NOT_ENOUGH_MEMORY;
    l->dwNumberOfItems = static_cast<DWORD>(nets.size());
    for (size_t k = 0; k < nets.size(); ++k)
        l->Network[k] = nets[k];
    *out = l;
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanConnect(HANDLE h, const GUID* guid, const PWLAN_CONNECTION_PARAMETERS p, PVOID)
{
    // Filled before the request is validated, so a null p has to be allowed for.
    std::string details;
    if (p)
        details = "mode=" + std::to_string(p->wlanConnectionMode) + " bss=" + std::to_string(p->dot11BssType) +
                  " flags=" + std::to_string(p->dwFlags) + " ssid=" + (p->pDot11Ssid ? "yes" : "no");
    {
        // Recorded ahead of SIM_ENTER, so a call that fails with an injected error or a bad handle
        // still shows up in the last-connect record.
        std::lock_guard<std::recursive_mutex> g(S().lock);
        ZvSimConnectRecord& r = S().lastConnect;
        // The record is wiped for each request but its call count carries on.
        DWORD calls = r.calls + 1;
        r = ZvSimConnectRecord{};
        r.calls = calls;
        if (p) {
            r.mode = p->wlanConnectionMode;
            r.ssidGiven = p->pDot11Ssid != nullptr;
            // The length is the client's own figure; the limit keeps the copy within 32 bytes
            // whatever it says.
            if (p->pDot11Ssid)
                memcpy(r.ssid, p->pDot11Ssid->ucSSID, std::min<ULONG>(p->pDot11Ssid->uSSIDLength, 32));
            r.bssType = p->dot11BssType;
            r.flags = p->dwFlags;
            r.bssidListGiven = p->pDesiredBssidList != nullptr;
            S().lastConnectXml = p->strProfile ? p->strProfile : L"";
        }
    }
    SIM_ENTER("WlanConnect", details);
    std::string ssid;
    DWORD bssType;
    ZvSimDriverHooks hooks;
    ZvSimConnectRecord request;
    {
        // Copies are taken so that the bridge or the hook can be called later without the lock.
        std::lock_guard<std::recursive_mutex> g(S().lock);
        hooks = S().hooks;
        request = S().lastConnect;
    }
    // A bridged interface takes precedence over the hooks. It gets the resolved profile text, so a
    // stored profile's name has already been replaced by its XML.
    if (BridgeServes(guid)) {
        std::wstring xml;
        {
            std::lock_guard<std::recursive_mutex> g(S().lock);
            Interface* i = nullptr;
            if (DWORD e = CheckConnectRequest(h, guid, p, &i))
                return e;
            if (DWORD e = ProfileToUse(*i, *p, xml))
                return e;
        }
        return BridgeConnect(guid, xml, request);
    }
    // A hook receives strProfile as the client passed it, which in profile mode is the name. Its
    // result is returned as it is, and the model stays unchanged until the link is reported
    // through SetConnection.
    if (hooks.connect) {
        {
            std::lock_guard<std::recursive_mutex> g(S().lock);
            Interface* i = nullptr;
            if (DWORD e = CheckConnectRequest(h, guid, p, &i))
                return e;
        }
        return hooks.connect(guid, p->strProfile, &request);
    }
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        Interface* i = nullptr;
        if (DWORD e = CheckConnectRequest(h, guid, p, &i))
            return e;
        std::wstring xml, auth, cipher, wssid;
        if (DWORD e = ProfileToUse(*i, *p, xml))
            return e;
        std::wstring dummy;
        // ElementText misses a root element that carries a namespace attribute, so the opening
        // alone is accepted as well.
        if (!ElementText(xml, L"WLANProfile", dummy) && xml.find(L"<WLANProfile") == std::wstring::npos)
            return ERROR_BAD_PROFILE;
        // An SSID in the request wins over the profile. Otherwise the name is read inside the SSID
        // element, because the first name in the text is the profile's own.
        if (p->pDot11Ssid)
            ssid.assign(reinterpret_cast<const char*>(p->pDot11Ssid->ucSSID),
                        std::min<ULONG>(p->pDot11Ssid->uSSIDLength, 32));
        else if (ElementText(xml, L"SSID", wssid) && ElementText(wssid, L"name", wssid))
            ssid = Narrow(wssid);
        // A missing element leaves its string empty, which the lookups below turn into open and no
        // cipher.
        ElementText(xml, L"authentication", auth);
        ElementText(xml, L"encryption", cipher);
        // the connection is made at once: the simulated air has no delay
        i->connected = true;
        i->state = wlan_interface_state_connected;
        ZvSimConnection& c = i->connection;
        // Starts from zero, so no BSSID or length of an earlier link is left over.
        c = ZvSimConnection{};
        memcpy(c.ssid, ssid.data(), std::min<size_t>(ssid.size(), 32));
        // An open choice of BSS type has to become a definite one on a link: anything but
        // independent counts as infrastructure.
        bssType = p->dot11BssType == dot11_BSS_type_independent ? dot11_BSS_type_independent
                                                                 : dot11_BSS_type_infrastructure;
        c.bssType = bssType;
        c.authAlgorithm = AuthFromText(auth);
        c.cipherAlgorithm = CipherFromText(cipher);
        // The first listed access point with this SSID lends its address. With none in the list
        // the BSSID stays zero and the connection is still made.
        for (auto& b : i->bss)
            if (b.ssid == ssid) {
                memcpy(c.bssid, b.bssid, 6);
                break;
            }
    }
    // Sent after the lock is released, from the copies in ssid and bssType. Connecting again while
    // connected sends another completion and no disconnect.
    ConnectionNotify(*guid, wlan_notification_acm_connection_complete, ssid, bssType, 0);
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanDisconnect(HANDLE h, const GUID* guid, PVOID)
{
    SIM_ENTER("WlanDisconnect", "");
    std::string ssid;
    DWORD bssType;
    void(WINAPI * hook)(const GUID*) = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        SIM_HANDLE(h);
        Interface* i = S().Find(guid);
        if (!i || !i->present)
            return ERROR_NOT_FOUND;
        // Read while the handle and the interface are being checked, so a bad call reaches neither
        // the bridge nor the hook.
        hook = S().hooks.disconnect;
    }
    if (BridgeServes(guid))
        return BridgeDisconnect(guid);
    // The interface stays connected in the model at this point; the notification comes when
    // SetConnection is told that the link is gone.
    if (hook) {
        hook(guid);  // the bridge reports the link going down
        return ERROR_SUCCESS;
    }
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        Interface* i = S().Find(guid);
        // Disconnecting an idle interface succeeds without a notification, so clients should not
        // wait for one.
        if (!i->connected)
            return ERROR_SUCCESS;
        i->connected = false;
        i->state = wlan_interface_state_disconnected;
        // SSID and BSS type are copied under the lock, as the notification is sent after it.
        ssid.assign(i->connection.ssid, strnlen(i->connection.ssid, 32));
        bssType = i->connection.bssType;
    }
    ConnectionNotify(*guid, wlan_notification_acm_disconnected, ssid, bssType, 0);
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanRegisterNotification(HANDLE h, DWORD source, WINBOOL, WLAN_NOTIFICATION_CALLBACK cb, PVOID ctx,
                                      PVOID, PDWORD previous)
{
    SIM_ENTER("WlanRegisterNotification", std::to_string(source));
    bool start = false, stop = false;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        SIM_HANDLE(h);
        auto it = S().notifications.find(HandleKey(h));
        // Reports the handle's former source mask, or 0 for none, before it is replaced below.
        if (previous)
            *previous = it == S().notifications.end() ? 0 : it->second.source;
        // Either a source of none or a null callback unregisters. It succeeds even if the handle
        // had no registration.
        if (source == WLAN_NOTIFICATION_SOURCE_NONE || !cb) {
            S().notifications.erase(HandleKey(h));
            stop = S().notifications.empty();
        } else {
            // A handle has one registration; a second call replaces callback, context and sources
            // together.
            S().notifications[HandleKey(h)] = Notification{cb, ctx, source};
            start = true;
        }
    }
    // Starting and stopping are left until the state lock is free, for the same reason as in
    // WlanCloseHandle. While other handles stay registered the thread runs on, so unregistering
    // then does not wait for callbacks.
    if (start)
        D().Start();
    if (stop)
        D().Stop();
    return ERROR_SUCCESS;
}

// ---- profile store

DWORD WINAPI WlanSetProfile(HANDLE h, const GUID* guid, DWORD flags, LPCWSTR xml, LPCWSTR sd, WINBOOL overwrite,
                            PVOID, DWORD* reason)
{
    SIM_ENTER("WlanSetProfile", std::to_string(flags) + " " + std::to_string(overwrite));
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    // A security descriptor cannot go with a per-user profile, and flag values besides 0 and
    // WLAN_PROFILE_USER are refused.
    if (!xml || !reason || (flags != 0 && flags != WLAN_PROFILE_USER) || (flags == WLAN_PROFILE_USER && sd))
        return ERROR_INVALID_PARAMETER;
    *reason = 0;
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    std::wstring text = xml, name;
    // The opening is searched without its closing bracket, so a root with a namespace attribute
    // passes. The first name element counts as the profile's name, so it has to come before the
    // SSID's.
    if (text.find(L"<WLANProfile") == std::wstring::npos || !ElementText(text, L"name", name) || name.empty()) {
        *reason = 0x00050001;  // "invalid profile schema", as the store would say
        return ERROR_BAD_PROFILE;
    }
    auto it = std::find_if(i->profiles.begin(), i->profiles.end(), [&](const Profile& p) { return p.name == name; });
    if (it != i->profiles.end()) {
        if (!overwrite)
            return ERROR_ALREADY_EXISTS;
        // Overwriting swaps text and flags in place: the profile keeps its position in the list
        // and its custom data.
        it->xml = text;
        it->flags = flags;
        return ERROR_SUCCESS;
    }
    Profile p;
    p.name = name;
    p.xml = text;
    p.flags = flags;
    // New profiles go to the end, and that order is what WlanGetProfileList reports.
    i->profiles.push_back(p);
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanGetProfile(HANDLE h, const GUID* guid, LPCWSTR name, PVOID, LPWSTR* xml, DWORD* flags,
                            DWORD* access)
{
    SIM_ENTER("WlanGetProfile", name ? Narrow(name) : std::string());
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    if (!name || !xml)
        return ERROR_INVALID_PARAMETER;
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    auto it = std::find_if(i->profiles.begin(), i->profiles.end(), [&](const Profile& p) { return p.name == name; });
    if (it == i->profiles.end())
        return ERROR_NOT_FOUND;
    // flags carries the request in and the profile's own flags out, so it must be read before it
    // is written below. Without it the key comes back protected.
    bool plain = flags && (*flags & WLAN_PROFILE_GET_PLAINTEXT_KEY);
    std::wstring text = plain ? it->xml : Protect(it->xml);
    // One character more than the text, for the terminator that the copy below takes along.
    auto* b = static_cast<wchar_t*>(Allocate((text.size() + 1) * sizeof(wchar_t)));
    if (!b)
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(b, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    *xml = b;
    if (flags)
        *flags = it->flags;
    if (access)
        *access = WLAN_READ_ACCESS | WLAN_EXECUTE_ACCESS | WLAN_WRITE_ACCESS;
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanDeleteProfile(HANDLE h, const GUID* guid, LPCWSTR name, PVOID)
{
    SIM_ENTER("WlanDeleteProfile", name ? Narrow(name) : std::string());
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    if (!name)
        return ERROR_INVALID_PARAMETER;
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    auto it = std::find_if(i->profiles.begin(), i->profiles.end(), [&](const Profile& p) { return p.name == name; });
    if (it == i->profiles.end())
        return ERROR_NOT_FOUND;
    // The custom data belongs to the profile entry and goes with it.
    i->profiles.erase(it);
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanGetProfileList(HANDLE h, const GUID* guid, PVOID, PWLAN_PROFILE_INFO_LIST* out)
{
    SIM_ENTER("WlanGetProfileList", "");
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    if (!out)
        return ERROR_INVALID_PARAMETER;
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    size_t n = i->profiles.size();
    // Room for one entry at least, as in the other lists.
    auto* l = static_cast<PWLAN_PROFILE_INFO_LIST>(
        Allocate(offsetof(WLAN_PROFILE_INFO_LIST, ProfileInfo) + std::max<size_t>(n, 1) * sizeof(WLAN_PROFILE_INFO)));
    if (!l)
        return ERROR_NOT_ENOUGH_MEMORY;
    l->dwNumberOfItems = static_cast<DWORD>(n);
    for (size_t k = 0; k < n; ++k) {
        // Names longer than 255 characters are cut; the zeroed memory supplies the terminator.
        wcsncpy(l->ProfileInfo[k].strProfileName, i->profiles[k].name.c_str(), 255);
        l->ProfileInfo[k].dwFlags = i->profiles[k].flags;
    }
    *out = l;
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanGetProfileCustomUserData(HANDLE h, const GUID* guid, LPCWSTR name, PVOID, DWORD* size, PBYTE* data)
{
    SIM_ENTER("WlanGetProfileCustomUserData", name ? Narrow(name) : std::string());
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    if (!name || !size || !data)
        return ERROR_INVALID_PARAMETER;
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    auto it = std::find_if(i->profiles.begin(), i->profiles.end(), [&](const Profile& p) { return p.name == name; });
    if (it == i->profiles.end())
        return ERROR_NOT_FOUND;
    // Tells a profile without custom data from a profile that does not exist, which gave
    // ERROR_NOT_FOUND above.
    if (!it->hasCustomData)
        return ERROR_FILE_NOT_FOUND;
    // ZvWlanSim_PutProfile can mark data as present with no bytes in it. Allocate still returns a
    // pointer then, and the client gets size 0.
    auto* b = static_cast<BYTE*>(Allocate(it->customData.size()));
    if (!b)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!it->customData.empty())
        memcpy(b, it->customData.data(), it->customData.size());
    *size = static_cast<DWORD>(it->customData.size());
    *data = b;
    return ERROR_SUCCESS;
}

DWORD WINAPI WlanSetProfileCustomUserData(HANDLE h, const GUID* guid, LPCWSTR name, DWORD size, const PBYTE data,
                                          PVOID)
{
    // Logs the size and the first byte. This runs before the checks, so null pointers and a zero
    // size have to be handled here.
    SIM_ENTER("WlanSetProfileCustomUserData",
              (name ? Narrow(name) : std::string()) + " " + std::to_string(size) + " " +
                  std::to_string(size && data ? data[0] : 0));
    std::lock_guard<std::recursive_mutex> g(S().lock);
    SIM_HANDLE(h);
    if (!name || (size && !data))
        return ERROR_INVALID_PARAMETER;
    Interface* i = S().Find(guid);
    if (!i || !i->present)
        return ERROR_NOT_FOUND;
    auto it = std::find_if(i->profiles.begin(), i->profiles.end(), [&](const Profile& p) { return p.name == name; });
    if (it == i->profiles.end())
        return ERROR_NOT_FOUND;
    // Size 0 removes the data, after which reading it gives ERROR_FILE_NOT_FOUND.
    it->hasCustomData = size != 0;
    it->customData.assign(data, data + size);
    return ERROR_SUCCESS;
}

// ---- control functions for tests and the demo

void WINAPI ZvWlanSim_Reset()
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    State& s = S();
    // Open handles, notification registrations, tracked memory and the bad-free count are left as
    // they are. Clients keep their handles but find no interfaces until some are added.
    s.interfaces.clear();
    s.log.clear();
    s.callCounts.clear();
    s.injections.clear();
    s.lastConnect = ZvSimConnectRecord{};
    s.lastConnectXml.clear();
    s.devices.clear();
    s.ndisResponder = nullptr;
    s.hooks = ZvSimDriverHooks{};
}

DWORD WINAPI ZvWlanSim_AddInterface(const GUID* guid, const wchar_t* description)
{
    if (!guid || !description)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(S().lock);
    if (S().Find(guid))
        return ERROR_ALREADY_EXISTS;
    // The GUID must be new, even among absent interfaces. Adding one sends no arrival
    // notification; ZvWlanSim_SetInterfacePresent is the way to get that.
    Interface i;
    i.guid = *guid;
    i.description = description;
    S().interfaces.push_back(i);
    return ERROR_SUCCESS;
}

DWORD WINAPI ZvWlanSim_SetInterfacePresent(const GUID* guid, BOOL present)
{
    std::string instance;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        Interface* i = S().Find(guid);
        if (!i)
            return ERROR_NOT_FOUND;
        // Setting the state it already has succeeds quietly, so clients do not hear of an arrival
        // twice.
        if (i->present == !!present)
            return ERROR_SUCCESS;
        i->present = !!present;
        if (!present) {
            // The link is dropped without a disconnect notification; clients get the removal
            // alone.
            i->connected = false;
            i->state = wlan_interface_state_not_ready;
        } else {
            i->state = wlan_interface_state_disconnected;
        }
        // The id is copied because the device entry may change once the lock is released. It stays
        // empty when no device is tied to the interface.
        for (auto& d : S().devices)
            if (d.hasIface && IsEqualGUID(d.iface, *guid))
                instance = d.instanceId;
    }
    // Both announcements come after the change and without the lock, so a client that asks at once
    // sees the new state.
    Notify(*guid, present ? wlan_notification_acm_interface_arrival : wlan_notification_acm_interface_removal,
           nullptr, 0);
    BroadcastDevice(instance, guid, present != FALSE);
    return ERROR_SUCCESS;
}

// Sets the reported state and nothing else: the connected flag stays and no notification goes out.
// The number is not checked, so tests can report any state.
DWORD WINAPI ZvWlanSim_SetInterfaceState(const GUID* guid, DWORD state)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    Interface* i = S().Find(guid);
    if (!i)
        return ERROR_NOT_FOUND;
    i->state = static_cast<WLAN_INTERFACE_STATE>(state);
    return ERROR_SUCCESS;
}

DWORD WINAPI ZvWlanSim_SetConnection(const GUID* guid, const ZvSimConnection* c)
{
    // The old link is remembered here, since the notification is decided and sent after the model
    // has been overwritten.
    bool was;
    ZvSimConnection before;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        Interface* i = S().Find(guid);
        if (!i)
            return ERROR_NOT_FOUND;
        was = i->connected;
        before = i->connection;
        // A null connection means the link is down. Replacing one link by another keeps connected
        // true, and then neither notification below is sent.
        i->connected = c != nullptr;
        i->state = c ? wlan_interface_state_connected : wlan_interface_state_disconnected;
        i->connection = c ? *c : ZvSimConnection{};
    }
    // registered clients hear of the link changing, as from the service
    if (c && !was)
        ConnectionNotify(*guid, wlan_notification_acm_connection_complete, std::string(c->ssid, strnlen(c->ssid, 32)),
                         c->bssType, 0);
    // Uses before, because the interface's own record has already been emptied and the client
    // should learn which network was lost.
    if (!c && was)
        ConnectionNotify(*guid, wlan_notification_acm_disconnected,
                         std::string(before.ssid, strnlen(before.ssid, 32)), before.bssType, 0);
    return ERROR_SUCCESS;
}

void WINAPI ZvWlanSim_SetDriverHooks(const ZvSimDriverHooks* hooks)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    // The structure is copied, so the caller's may go away. A call that already took its copy of a
    // hook can still run it after this returns.
    S().hooks = hooks ? *hooks : ZvSimDriverHooks{};
}

DWORD WINAPI ZvWlanSim_SetRadio(const GUID* guid, ULONG channel, LONG rssi, BOOL autoConf)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    Interface* i = S().Find(guid);
    if (!i)
        return ERROR_NOT_FOUND;
    // Channel and signal become visible to queries once the interface is connected; the
    // auto-configuration flag shows at once.
    i->channel = channel;
    i->rssi = rssi;
    i->autoConf = autoConf;
    return ERROR_SUCCESS;
}

DWORD WINAPI ZvWlanSim_SetStatistics(const GUID* guid, ULONGLONG ucastTx, ULONGLONG ucastRx, ULONGLONG mcastTx,
                                     ULONGLONG mcastRx)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    Interface* i = S().Find(guid);
    if (!i)
        return ERROR_NOT_FOUND;
    // The figures replace the totals and are not added to them.
    i->ucastTx = ucastTx;
    i->ucastRx = ucastRx;
    i->mcastTx = mcastTx;
    i->mcastRx = mcastRx;
    return ERROR_SUCCESS;
}

DWORD WINAPI ZvWlanSim_SetBssList(const GUID* guid, const ZvSimBss* entries, DWORD count, BOOL afterNextScan)
{
    // A null list with a count of 0 is accepted and empties the interface's list.
    if (count && !entries)
        return ERROR_INVALID_PARAMETER;
    std::vector<Bss> list;
    for (DWORD k = 0; k < count; ++k) {
        const ZvSimBss& e = entries[k];
        Bss b;
        // A full 32-byte SSID has no terminator, so the length is bounded.
        b.ssid.assign(e.ssid, strnlen(e.ssid, 32));
        memcpy(b.bssid, e.bssid, 6);
        // 0 stands for infrastructure, so tests can leave the field unset.
        b.bssType = e.bssType ? e.bssType : static_cast<DWORD>(dot11_BSS_type_infrastructure);
        b.rssi = e.rssi;
        b.capability = e.capability;
        b.frequencyKHz = e.frequencyKHz;
        if (e.ies && e.ieSize)
            b.ies.assign(e.ies, e.ies + e.ieSize);
        // 0 switches an override off, and the true length, offset or size is then reported.
        b.ssidLengthOverride = e.ssidLengthOverride;
        b.ieOffsetOverride = e.ieOffsetOverride;
        b.ieSizeOverride = e.ieSizeOverride;
        list.push_back(b);
    }
    std::lock_guard<std::recursive_mutex> g(S().lock);
    Interface* i = S().Find(guid);
    if (!i)
        return ERROR_NOT_FOUND;
    // A second queued list before the scan replaces the first; there is no longer line of them.
    if (afterNextScan) {
        i->nextBss = list;
        i->hasNextBss = true;
    } else {
        i->bss = list;
    }
    return ERROR_SUCCESS;
}

void WINAPI ZvWlanSim_InjectError(const char* function, DWORD code, LONG times)
{
    if (!function)
        return;
    std::lock_guard<std::recursive_mutex> g(S().lock);
    // 0 withdraws the error, a positive count wears off call by call in Enter, and a negative one
    // lasts until it is withdrawn or the simulator is reset.
    if (times == 0)
        S().injections.erase(function);
    else
        S().injections[function] = State::Injection{code, times};
}

DWORD WINAPI ZvWlanSim_GetLog(char* buffer, DWORD capacity)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    std::string all;
    for (auto& l : S().log)
        all += l + "\n";
    if (buffer && capacity) {
        // Leaves one byte for the terminator: with a capacity of 10, at most 9 characters are
        // copied.
        size_t n = std::min<size_t>(all.size(), capacity - 1);
        memcpy(buffer, all.data(), n);
        buffer[n] = 0;
    }
    // The size of the full text with its terminator, even if less was copied, so a first call
    // without a buffer tells how much to provide.
    return static_cast<DWORD>(all.size() + 1);
}

DWORD WINAPI ZvWlanSim_CallCount(const char* function)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    // Counts since the last reset, including calls that failed. A function not called so far gives
    // 0.
    auto it = S().callCounts.find(function ? function : "");
    return it == S().callCounts.end() ? 0 : it->second;
}

DWORD WINAPI ZvWlanSim_GetLastConnect(ZvSimConnectRecord* record, wchar_t* xml, DWORD capacity)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    if (record)
        *record = S().lastConnect;
    const std::wstring& t = S().lastConnectXml;
    if (xml && capacity) {
        size_t n = std::min<size_t>(t.size(), capacity - 1);
        wmemcpy(xml, t.data(), n);
        xml[n] = 0;
    }
    // Counted in characters with the terminator, not in bytes, and independent of how much fitted.
    return static_cast<DWORD>(t.size() + 1);
}

DWORD WINAPI ZvWlanSim_PutProfile(const GUID* guid, const wchar_t* xml, const BYTE* custom, DWORD customSize,
                                  BOOL hasCustom)
{
    if (!xml)
        return ERROR_INVALID_PARAMETER;
    // Unlike WlanSetProfile this works on an absent interface and adds the entry without looking
    // for the same name; lookups by name then take the first.
    std::lock_guard<std::recursive_mutex> g(S().lock);
    Interface* i = S().Find(guid);
    if (!i)
        return ERROR_NOT_FOUND;
    std::wstring name;
    if (!ElementText(xml, L"name", name))
        return ERROR_BAD_PROFILE;
    Profile p;
    p.name = name;
    p.xml = xml;
    p.flags = WLAN_PROFILE_USER;
    // Kept apart from the bytes, so a profile can have custom data that is present but empty.
    p.hasCustomData = hasCustom != FALSE;
    if (custom && customSize)
        p.customData.assign(custom, custom + customSize);
    i->profiles.push_back(p);
    return ERROR_SUCCESS;
}

DWORD WINAPI ZvWlanSim_GetStoredProfile(const GUID* guid, const wchar_t* name, wchar_t* xml, DWORD capacity)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    Interface* i = S().Find(guid);
    // 0 means not found. A stored profile gives at least 1, for the terminator.
    if (!i || !name)
        return 0;
    for (auto& p : i->profiles)
        if (p.name == name) {
            if (xml && capacity) {
                // Hands out the text as stored, with the key unprotected, so tests can see what a
                // client really saved.
                size_t n = std::min<size_t>(p.xml.size(), capacity - 1);
                wmemcpy(xml, p.xml.data(), n);
                xml[n] = 0;
            }
            return static_cast<DWORD>(p.xml.size() + 1);
        }
    return 0;
}

DWORD WINAPI ZvWlanSim_GetCustomData(const GUID* guid, const wchar_t* name, BYTE* buffer, DWORD* size)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    Interface* i = S().Find(guid);
    if (!i || !name || !size)
        return ERROR_INVALID_PARAMETER;
    for (auto& p : i->profiles)
        if (p.name == name) {
            if (!p.hasCustomData)
                return ERROR_FILE_NOT_FOUND;
            DWORD n = static_cast<DWORD>(p.customData.size());
            // size is the buffer's capacity on the way in and the full length on the way out. A
            // caller with a small buffer gets the first bytes and can tell that more exist.
            if (buffer)
                memcpy(buffer, p.customData.data(), std::min(n, *size));
            *size = n;
            return ERROR_SUCCESS;
        }
    return ERROR_NOT_FOUND;
}

DWORD WINAPI ZvWlanSim_ProfileNames(const GUID* guid, wchar_t* buffer, DWORD capacity)
{
    std::lock_guard<std::recursive_mutex> g(S().lock);
    Interface* i = S().Find(guid);
    std::wstring all;
    // An unknown interface is treated like an empty store. One profile named Home gives "Home" and
    // a line break, and the return value is 6.
    if (i)
        for (auto& p : i->profiles)
            all += p.name + L"\n";
    if (buffer && capacity) {
        size_t n = std::min<size_t>(all.size(), capacity - 1);
        wmemcpy(buffer, all.data(), n);
        buffer[n] = 0;
    }
    return static_cast<DWORD>(all.size() + 1);
}

void WINAPI ZvWlanSim_GetCounters(ZvSimCounters* c)
{
    if (!c)
        return;
    std::lock_guard<std::recursive_mutex> g(S().lock);
    // Live table sizes at this moment: tests expect them back at 0 once clients have closed and
    // freed what they took. Not affected by ZvWlanSim_Reset.
    c->openHandles = static_cast<LONG>(S().handles.size());
    c->outstandingAllocations = static_cast<LONG>(S().allocations.size());
    // A running total rather than a table size, so it does not go down again.
    c->badFrees = S().badFrees;
    c->openNdisHandles = static_cast<LONG>(S().ndisHandles.size());
    c->deviceRegistrations = static_cast<LONG>(S().registrations.size());
    c->pendingAddressWatches = static_cast<LONG>(S().addressOverlapped.size());
    c->openDeviceLists = S().openDeviceLists;
}

}  // extern "C"
