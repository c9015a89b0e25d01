// WPS through the outside library: sessions, PIN, credential, and the status
// thread that hands the library's last status text to the wizard.
#include "core/WirelessNICAdapter.h"

#include "AdapterGate.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kStopBound = 10000;

// Puts a received key into the profile the way the network needs it: WEP
// keys into key 1 (length and type from the key's length), everything else
// as the passphrase. Keys are cut to their fields.
void PutWepKey(PROFILE_SETTING* out, const char* key, size_t length)
{
    switch (length) {
    case 5: out->nKeyLength = 64; out->nKeyType = 0; break;
    case 10: out->nKeyLength = 64; out->nKeyType = 1; break;
    case 13: out->nKeyLength = 128; out->nKeyType = 0; break;
    case 26: out->nKeyLength = 128; out->nKeyType = 1; break;
    default: break;  // other lengths keep the record's values
    }
    const size_t n = std::min(length, sizeof out->szWEPKey[0] - 1);
    std::memcpy(out->szWEPKey[0], key, n);
    out->szWEPKey[0][n] = '\0';
    out->nDefaultKey = 0;
}

void PutPassphrase(PROFILE_SETTING* out, const char* key, size_t length)
{
    const size_t n = std::min(length, sizeof out->szPassphrase - 1);
    std::memcpy(out->szPassphrase, key, n);
    out->szPassphrase[n] = '\0';
}

void PutSSID(PROFILE_SETTING* out, const char* ssid, size_t length)
{
    const size_t n = std::min(strnlen(ssid, length), static_cast<size_t>(32));
    std::memcpy(out->szSSID, ssid, n);
    out->szSSID[n] = '\0';
}

}  // namespace

BOOL CWirelessNICAdapter::IsGenericDataModel() const
{
    return std::strcmp(m_szModelName, "QNA-204") == 0 || std::strcmp(m_szModelName, "QNA-202") == 0;
}

int CWirelessNICAdapter::WPSPushButton()
{
    Lock();
    if (IsGenericDataModel()) {
        WPS_DATA_REQUEST r{WPS_DATA_PUSH_BUTTON, 0, nullptr};
        API_SetData(&r);
    } else {
        API_SetPushButton();
    }
    Unlock();
    return 1;
}

int CWirelessNICAdapter::WPSPinJoin(const char* pin)
{
    Lock();
    if (IsGenericDataModel()) {
        WPS_DATA_REQUEST r{WPS_DATA_PIN_JOIN, 0, nullptr};
        API_SetData(&r);
    } else {
        API_SetPinJoin(pin ? pin : "");
    }
    Unlock();
    return 1;
}

int CWirelessNICAdapter::WPSGetPin(char* out)
{
    char pin[33] = {};
    Lock();
    if (IsGenericDataModel()) {
        WPS_DATA_REQUEST r{WPS_DATA_GET_PIN, 8, pin};
        API_GetData(&r);
    } else {
        API_GetPin(pin);
    }
    Unlock();
    pin[8] = '\0';  // a PIN has eight digits
    if (out)
        std::memcpy(out, pin, strnlen(pin, 8) + 1);
    return 1;
}

int CWirelessNICAdapter::WPSStop()
{
    Lock();
    if (IsGenericDataModel()) {
        WPS_DATA_REQUEST r{WPS_DATA_STOP, 0, nullptr};
        API_SetData(&r);
    } else {
        API_WPSStop();
    }
    Unlock();
    return 1;
}

int CWirelessNICAdapter::WPSGetCredential(PROFILE_SETTING* out)
{
    if (!out)
        return 0;
    int auth = 0, enc = 0;
    Lock();
    if (IsGenericDataModel()) {
        WPS_RESULT_DATA result{};
        WPS_DATA_REQUEST r{WPS_DATA_CREDENTIAL, 0, &result};
        API_GetData(&r);
        auth = result.nAuthentication;
        enc = result.nEncryption;
        PutSSID(out, result.ssid, sizeof result.ssid);
        const size_t length = std::min<size_t>(result.nKeyLength, sizeof result.key);
        const char* key = reinterpret_cast<const char*>(result.key);
        if ((auth == 0 || auth == 1) && length > 0)
            PutWepKey(out, key, length);
        else
            PutPassphrase(out, key, length);
    } else {
        char key[68] = {}, ssid[36] = {};
        API_GetWPSWPAPSKKey(&auth, &enc, key, ssid);
        key[67] = '\0';
        ssid[35] = '\0';
        PutSSID(out, ssid, sizeof ssid);
        if (auth == 4 || auth == 7)
            PutPassphrase(out, key, strnlen(key, 64));
        else if (auth == 0 || auth == 1)
            PutWepKey(out, key, strnlen(key, sizeof key));
    }
    Unlock();
    out->nAuthentication = (auth == 1 || auth == 3 || auth == 4 || auth == 6 || auth == 7) ? auth : 0;
    out->nEncryption = enc >= 1 && enc <= 3 ? enc : 0;
    return 1;
}

int CWirelessNICAdapter::SetData(WPS_DATA_REQUEST* request)
{
    Lock();
    API_SetData(request);
    Unlock();
    return 1;
}

int CWirelessNICAdapter::InitializeEX(HWND window)
{
    Lock();
    const int result = API_InitializeEX(window, 0);
    Unlock();
    return result;
}

int CWirelessNICAdapter::SetPinConfig(int a, int b, int c)
{
    Lock();
    API_SetPinConfig(a, b, c);
    Unlock();
    return 1;
}

CString CWirelessNICAdapter::GetWPSStatus()
{
    Lock();
    CString copy = m_strWPSStatus;
    Unlock();
    return copy;
}

void CWirelessNICAdapter::SetWPSStatus(const char* text)
{
    // A status text is a short word; anything longer is cut rather than
    // read past its end.
    CString copy(text ? CString(text, static_cast<int>(strnlen(text, 256))) : CString());
    Lock();
    m_strWPSStatus = copy;
    Unlock();
}

int CWirelessNICAdapter::StartWPSMessageThread(int start, WPS_MESSAGE_CALLBACK callback)
{
    Lock();
    m_Func = callback;
    if (start != 0)
        m_nWPSStart = start;  // a running thread keeps the value it started with
    const bool running = m_hWPSThread && ::WaitForSingleObject(m_hWPSThread, 0) == WAIT_TIMEOUT &&
                         ::WaitForSingleObject(m_hWPSStop, 0) == WAIT_TIMEOUT;
    Unlock();
    if (start == 0) {
        StopWPSThread();
        Lock();
        m_Func = nullptr;
        Unlock();
        return 0;
    }
    if (running)
        return 0;  // the running thread keeps its start value
    StopWPSThread();  // collects a thread that ended or is ending
    if (m_hWPSThread)
        return 0;     // an old thread has not ended yet; nothing new starts
    ::OutputDebugStringA("QNB----WPS");
    Lock();
    m_nWPSThreadStart = m_nWPSStart;
    ::ResetEvent(m_hWPSStop);
    m_hWPSThread = ::CreateThread(nullptr, 0, WPSMessageThread, this, 0, &m_dwWPSThreadId);
    Unlock();
    return 0;
}

void CWirelessNICAdapter::StopWPSThread()
{
    Lock();
    HANDLE thread = m_hWPSThread;
    const DWORD id = m_dwWPSThreadId;
    if (thread)
        ::SetEvent(m_hWPSStop);
    Unlock();
    if (!thread)
        return;
    // Called from the callback itself: the thread ends once it returns.
    if (::GetCurrentThreadId() == id)
        return;
    // Waited for without the lock: the thread takes it each tick.
    if (::WaitForSingleObject(thread, kStopBound) != WAIT_OBJECT_0) {
        ::OutputDebugStringA("WPSMessageThread did not stop in time; left running");
        return;
    }
    Lock();
    if (m_hWPSThread == thread) {
        ::CloseHandle(thread);
        m_hWPSThread = nullptr;
        m_dwWPSThreadId = 0;
    }
    Unlock();
}

DWORD WINAPI CWirelessNICAdapter::WPSMessageThread(LPVOID self)
{
    auto* a = static_cast<CWirelessNICAdapter*>(self);
    ::OutputDebugStringA("QNB----WPSMessageThread");
    a->Lock();
    const int start = a->m_nWPSThreadStart;
    a->Unlock();
    while (::WaitForSingleObject(a->m_hWPSStop, a->m_dwWPSInterval) == WAIT_TIMEOUT) {
        a->Lock();
        WPS_MESSAGE_CALLBACK func = a->m_Func;
        CString status = a->m_strWPSStatus;
        a->Unlock();
        // The callback runs without the lock, so that it may call back into
        // the adapter or post to a window whose thread waits for the lock.
        if (func)
            func(start, status);
        else
            ::OutputDebugStringA("<WPSMessageThread> pMain->m_Func=NULL");
    }
    return 0;
}

int SetWPSMessageCallback(int start, WPS_MESSAGE_CALLBACK callback)
{
    ::EnterCriticalSection(&adapter_gate::Lock());
    CWirelessNICAdapter* adapter = g_pAdapter;
    ::LeaveCriticalSection(&adapter_gate::Lock());
    if (adapter)
        adapter->StartWPSMessageThread(start, callback);
    return 0;
}

void __cdecl OnInitRunStatus(int, const char* text)
{
    ::EnterCriticalSection(&adapter_gate::Lock());
    if (g_pAdapter)
        g_pAdapter->SetWPSStatus(text);
    ::LeaveCriticalSection(&adapter_gate::Lock());
}
