/*
 * Wraps the wireless library in an object whose polling thread keeps a cache of adapter, link and
 * profile data. Start reads the settings, publishes the object in g_pAdapter and launches the
 * thread; each round checks attachment first and refreshes the status only while attached. Most
 * QNB_ readers copy from the cache, whereas the survey, the operations and the WZC setters call
 * the library directly. All of them take the object's lock, which keeps their library calls from
 * mixing with a polling round. Stop ends the thread, and the destructor runs it before freeing the
 * events and the lock.
 */
#include "core/WirelessNICAdapter.h"

#include "AdapterGate.h"

#include <cstring>
#include <vector>

// Read and written under adapter_gate::Lock(), which is separate from the object's own lock.
CWirelessNICAdapter* g_pAdapter = nullptr;

namespace {

constexpr DWORD kStopBound = 10000;  // ms a stopping thread gets to finish
constexpr const char kSettings[] = ".\\Set.dll";

void Trace(const char* line)
{
    ::OutputDebugStringA(line);
}

// Copies a library text of at most size bytes and terminates it inside.
void CopyLibraryText(char* dst, const char* src, size_t size)
{
    // At most size - 1 bytes are copied, so the terminator lands inside dst even if src has none.
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

namespace adapter_gate {

CRITICAL_SECTION& Lock()
{
    // Created on first use and never freed, so the lock still exists for objects destroyed late in
    // the process's shutdown.
    static CRITICAL_SECTION* cs = [] {
        auto* c = new CRITICAL_SECTION;
        ::InitializeCriticalSection(c);
        return c;
    }();
    return *cs;
}

}  // namespace adapter_gate

CWirelessNICAdapter::CWirelessNICAdapter()
{
    ::InitializeCriticalSection(&m_csLock);
    // Both events are manual-reset: once set, they stay set until Start or other code resets them,
    // so a stop request is not lost if it comes while the thread is busy.
    m_hPollStop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hWPSStop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ClearCaches();
}

CWirelessNICAdapter::~CWirelessNICAdapter()
{
    Trace("~CWirelessNICAdapter <<");
    ::EnterCriticalSection(&adapter_gate::Lock());
    // Withdrawn before the threads are stopped, so code that looks the object up under the gate no
    // longer finds it. Another object that has registered since is left in place.
    if (g_pAdapter == this)
        g_pAdapter = nullptr;
    ::LeaveCriticalSection(&adapter_gate::Lock());
    Stop();
    const bool stopped = m_hPollThread == nullptr && m_hWPSThread == nullptr;
    Trace("~CWirelessNICAdapter");
    ::CloseHandle(m_hPollStop);
    ::CloseHandle(m_hWPSStop);
    // A thread that did not finish within the bound may still use the lock;
    // it is then left to the end of the process rather than deleted.
    if (stopped)
        ::DeleteCriticalSection(&m_csLock);
    Trace("~CWirelessNICAdapter >>");
}

// Takes no lock itself. The previous totals become 0, so the first status reading afterwards
// reports the full totals as the increase.
void CWirelessNICAdapter::ClearCaches()
{
    m_nWZCService = m_nWZCControlFlag = 0;
    m_bAttached = 0;
    m_nLinkMode = 1;
    std::memset(&m_Info, 0, sizeof m_Info);
    m_nSignal = m_nLinkQuality = m_nAuthState = m_nConnected = 0;
    std::memset(m_szSSID, 0, sizeof m_szSSID);
    std::memset(m_BSSID, 0, sizeof m_BSSID);
    std::memset(m_ScanList, 0, sizeof m_ScanList);
    std::memset(&m_CurrentSetting, 0, sizeof m_CurrentSetting);
    std::memset(m_szAddress, 0, sizeof m_szAddress);
    m_nAddressValue = 0;
    std::memset(m_nCounter, 0, sizeof m_nCounter);
    m_ullIncrease[0] = m_ullIncrease[1] = 0;
    m_ullPrevTotal[0] = m_ullPrevTotal[1] = 0;
}

void CWirelessNICAdapter::Start()
{
    char model[128] = {};
    char wps[100] = {};
    ::GetPrivateProfileStringA("Current Setting", "ModelName", "", model, sizeof model, kSettings);
    ::GetPrivateProfileStringA("Current Setting", "WPS", "", wps, sizeof wps, kSettings);
    // A second Start may find the polling thread running, and that thread reads the model name
    // under this lock.
    Lock();
    std::memcpy(m_szModelName, model, sizeof m_szModelName);
    Unlock();

    ::EnterCriticalSection(&adapter_gate::Lock());
    g_pAdapter = this;
    ::LeaveCriticalSection(&adapter_gate::Lock());
    if (std::strcmp(wps, "Yes") == 0 && InitRun(0, OnInitRunStatus) == 0)
        Trace("InitRun success");

    // A repeated Start still rereads the settings, but it does not create a second thread.
    if (m_hPollThread)
        return;
    // The flag and the event must be cleared before the thread exists; otherwise a restart after
    // Stop would end at once or poll without pausing.
    m_bStopPoll = 0;
    ::ResetEvent(m_hPollStop);
    m_hPollThread = ::CreateThread(nullptr, 0, AdapterStatusThread, this, 0, nullptr);
}

// Must not be called with the object's lock held: the thread needs that lock to finish its round,
// and the wait would run out. On a timeout the handle is kept, which tells the destructor to spare
// the lock and Start not to launch another thread.
void CWirelessNICAdapter::Stop()
{
    if (m_hPollThread) {
        m_bStopPoll = 1;
        ::SetEvent(m_hPollStop);
        if (::WaitForSingleObject(m_hPollThread, kStopBound) == WAIT_OBJECT_0) {
            ::CloseHandle(m_hPollThread);
            m_hPollThread = nullptr;
        } else {
            Trace("AdapterStatusThread did not stop in time; left running");
        }
    }
    StopWPSThread();
}

DWORD WINAPI CWirelessNICAdapter::AdapterStatusThread(LPVOID self)
{
    auto* a = static_cast<CWirelessNICAdapter*>(self);
    while (!a->m_bStopPoll) {
        // One hold of the lock covers the whole round, so readers see values from a single round.
        // The pause below is outside it, and setting m_hPollStop cuts that pause short.
        a->Lock();
        a->CheckAttach();
        if (a->m_bAttached) {
            a->ReadDriverStatus();
            if (a->m_OSVersion.IsWinXP() || a->m_OSVersion.IsWinXPSP2()) {
                a->m_nWZCControlFlag = API_GetWZCControlFlag();
                a->m_nWZCService = API_GetWZCService();
            }
            a->DoAssociationProperty(1, &a->m_CurrentSetting);
        }
        a->Unlock();
        ::WaitForSingleObject(a->m_hPollStop, a->m_dwPollInterval);
    }
    return 0;
}

// Moves between detached and attached. The lock is entered again here although the polling thread
// holds it, which a critical section allows its owner. The information is read on arrival alone
// and survives removal; a failed arrival stops the library again before the next try.
void CWirelessNICAdapter::CheckAttach()
{
    Lock();
    if (m_bAttached) {
        if (API_IsUnplug() == 1) {
            m_bAttached = 0;
            API_Stop();
        }
    } else if (API_Initialize() == 1 && API_IsUnplug() == 0) {
        m_bAttached = 1;
        ReadAdapterInformation();
    } else {
        API_Stop();
    }
    Unlock();
}

void CWirelessNICAdapter::ReadAdapterInformation()
{
    char description[255] = {}, version[255] = {};
    API_GetDriverDescription(description, version);
    CopyLibraryText(m_Info.szDriverDescription, description, sizeof description);
    // Starts with the library's version; for the one model below, the driver file's version
    // replaces it if it can be read.
    CString driverVersion(version, static_cast<int>(strnlen(version, sizeof version - 1)));
    if (std::strcmp(m_szModelName, "QNA-202") == 0) {
        CSystemInfo info;
        info.GetDriverVersion(driverVersion);
    }
    CopyLibraryText(m_Info.szDriverVersion, driverVersion, sizeof m_Info.szDriverVersion);
    API_GetMacAddress(m_Info.mac);
    const int chipset = API_GetChipsetSolution();
    // Codes outside 1 to 11 become 0, so a chipset of 12 is reported as 0.
    m_Info.nChipset = chipset >= 1 && chipset <= 11 ? chipset : 0;
    char text[255];
    std::memset(text, 0, sizeof text);
    API_GetHardwareID(text);
    CopyLibraryText(m_Info.szHardwareID, text, sizeof text);
    std::memset(text, 0, sizeof text);
    API_GetHardwareVersion(text);
    CopyLibraryText(m_Info.szHardwareVersion, text, sizeof text);
    std::memset(text, 0, sizeof text);
    API_GetAPIVersion(text);
    CopyLibraryText(m_Info.szAPIVersion, text, sizeof text);
}

void CWirelessNICAdapter::ReadDriverStatus()
{
    API_GetStatusSignalInfo(&m_nSignal, &m_nLinkQuality);

    int state = 0, mode = 0;
    char ssid[33] = {};
    API_GetStatusLinkInfo(&state, &mode, ssid, m_BSSID);
    CopyLibraryText(m_szSSID, ssid, sizeof ssid);
    m_nConnected = (state == 1 || state == 2) ? 1 : 0;
    m_nLinkMode = (mode == 1 || mode == 2) ? mode : 0;

    ADAPTER_STATISTICS stats{};
    API_GetStatistics(&stats);
    std::memcpy(m_nCounter, stats.nCounter, sizeof m_nCounter);
    const unsigned long long totals[2] = {stats.ullTotal1, stats.ullTotal2};
    for (int i = 0; i < 2; ++i) {
        // The increase is the growth since the previous round: totals of 1000 and then 1500 give
        // 500.
        m_ullIncrease[i] = totals[i] - m_ullPrevTotal[i];
        m_ullPrevTotal[i] = totals[i];
    }

    const int auth = API_GetStatusAuthStatus();
    m_nAuthState = auth >= 1 && auth <= 4 ? auth : 0;

    IP_INFO ip{};
    API_GetIPInfo(&ip);
    m_nAddressValue = ip.nValue;
    const char* texts[4] = {ip.szText1, ip.szText2, ip.szText3, ip.szText4};
    for (int i = 0; i < 4; ++i) {
        char t[50];
        CopyLibraryText(t, texts[i], sizeof t);
        // An address text that is empty or longer than 15 characters is shown as 0.0.0.0.
        CopyLibraryText(m_szAddress[i], IsValidIPString(t) ? t : "0.0.0.0", sizeof t);
    }
}

// Tests the length alone: 1 to 15 characters pass, whatever they are. At most 16 bytes are looked
// at, which is enough to tell that a text is too long.
int CWirelessNICAdapter::IsValidIPString(const char* text)
{
    if (!text)
        return 0;
    const size_t n = strnlen(text, 16);
    return n >= 1 && n <= 15 ? 1 : 0;
}

// The output is inverted, 0 for attached and 1 for detached, while the return value is 1 in both
// cases.
int CWirelessNICAdapter::QNB_DeviceAttach(int* out)
{
    Lock();
    const int attached = m_bAttached;
    Unlock();
    if (out)
        *out = attached ? 0 : 1;
    return 1;
}

int CWirelessNICAdapter::DoSiteSurvey()
{
    std::vector<SITE_SURVEY_RECORD> records(255);
    Lock();
    std::memset(m_ScanList, 0, sizeof m_ScanList);
    int count = API_SiteSurvey(records.data());
    // Bounds the library's count to the 255 records that were offered, since it indexes both
    // arrays below.
    count = count < 0 ? 0 : (count > 255 ? 255 : count);
    for (int i = 0; i < count; ++i) {
        const SITE_SURVEY_RECORD& r = records[i];
        SCAN_ENTRY& e = m_ScanList[i];
        CopyLibraryText(e.szSSID, r.szSSID, sizeof r.szSSID);
        std::memcpy(e.bssid, r.bssid, 6);
        e.nSignal = r.nSignal;
        e.nValueA = r.nValueA;
        e.nValueB = r.nValueB;
        // Closes the gap between the two channel ranges: 1 to 14 become 0 to 13 and 19 to 31
        // become 14 to 26. Channel 6 gives 5 and 19 gives 14; anything else gives 0.
        e.nChannel = r.nChannel >= 1 && r.nChannel <= 14   ? r.nChannel - 1
                     : r.nChannel >= 19 && r.nChannel <= 31 ? r.nChannel - 5
                                                            : 0;
        e.nNetworkType = r.nNetworkType == 1 || r.nNetworkType == 2 ? r.nNetworkType : 0;
        e.nSecurity = r.nSecurity >= 1 && r.nSecurity <= 3 ? r.nSecurity : 0;
        e.nAuthentication = r.nAuthentication >= 1 && r.nAuthentication <= 8 ? r.nAuthentication : 0;
        e.nModeGroup[r.nModeKind == 0 ? 0 : (r.nModeKind == 1 ? 1 : 2)][0] = 1;
    }
    Unlock();
    return count;
}

int CWirelessNICAdapter::QNB_SiteSurvey(SCAN_ENTRY* out)
{
    // Held across the survey and the copy, so another survey cannot replace the list in between.
    // The caller's array needs room for 255 entries, though only the found ones are written.
    Lock();
    const int count = DoSiteSurvey();
    if (out)
        std::memcpy(out, m_ScanList, sizeof(SCAN_ENTRY) * static_cast<size_t>(count));
    Unlock();
    return count;
}

int CWirelessNICAdapter::QNB_Information(ADAPTER_INFO* out)
{
    if (!out)
        return 0;
    Lock();
    *out = m_Info;
    Unlock();
    return 1;
}

int CWirelessNICAdapter::QNB_DriverStatus(LINK_STATUS* out)
{
    if (!out)
        return 0;
    Lock();
    // Clears the fields that have no source in the cache, such as szUnused.
    std::memset(out, 0, sizeof *out);
    out->nSignal = m_nSignal;
    out->nLinkQuality = m_nLinkQuality;
    std::memcpy(out->szSSID, m_szSSID, sizeof out->szSSID);
    std::memcpy(out->bssid, m_BSSID, 6);
    std::memcpy(out->nCounter, m_nCounter, sizeof out->nCounter);
    out->ullIncrease1 = m_ullIncrease[0];
    out->ullIncrease2 = m_ullIncrease[1];
    std::memcpy(out->szAddress1, m_szAddress[0], 50);
    std::memcpy(out->szAddress2, m_szAddress[1], 50);
    std::memcpy(out->szAddress3, m_szAddress[2], 50);
    std::memcpy(out->szAddress4, m_szAddress[3], 50);
    out->nAddressValue = m_nAddressValue;
    out->nAuthState = m_nAuthState;
    out->nLinkMode = m_nLinkMode;
    out->nConnected = m_nConnected;
    Unlock();
    return 1;
}

int CWirelessNICAdapter::QNB_Operation(int op)
{
    Lock();
    if (op == 0)
        API_Disassociate();
    else if (op == 1)
        API_Rescan();
    Unlock();
    return 1;
}

// Operation 0 sets and 1 reads; item 0 is the control flag and 1 the service. A null value sets 0.
// Reading item 2 returns 2 and leaves value alone, and other operations do nothing and return 1.
int CWirelessNICAdapter::QNB_WZC(int op, int item, int* value)
{
    if (op == 0) {
        const int v = value ? *value : 0;
        Lock();
        // The cache follows a set at once, so that a read right after it
        // does not report the state from before the set.
        if (item == 0) {
            API_SetWZCControlFlag(v);
            m_nWZCControlFlag = v;
        } else if (item == 1) {
            API_SetWZCService(v);
            m_nWZCService = v;
        } else if (item == 2) {
            API_ActiveWZCUI();
        }
        Unlock();
        return 1;
    }
    if (op == 1) {
        if (item == 2)
            return 2;
        Lock();
        const int v = item == 0 ? m_nWZCControlFlag : (item == 1 ? m_nWZCService : 0);
        Unlock();
        if (value && (item == 0 || item == 1))
            *value = v;
    }
    return 1;
}

// Asks the library at the moment of the call, so it can differ from the cached state of
// QNB_DeviceAttach. The text argument is ignored.
int CWirelessNICAdapter::IsUnplug(const char*)
{
    Lock();
    const int unplugged = API_IsUnplug() != 0 ? 1 : 0;
    Unlock();
    return unplugged;
}

int CWirelessNICAdapter::ActiveWZCUI()
{
    Lock();
    API_ActiveWZCUI();
    Unlock();
    return 1;
}

int CWirelessNICAdapter::GetAdapterGUID(char* out)
{
    if (!out)
        return 0;
    char text[255] = {};
    Lock();
    API_GetAdapterGUID(text);
    Unlock();
    // Up to 255 bytes are written, terminator included, so out should be that large.
    CopyLibraryText(out, text, sizeof text);
    return 1;
}
