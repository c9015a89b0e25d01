// CDevCtl: the library's adapter control over Native Wifi, the registry,
// SetupAPI and IP Helper, and the site survey it runs.
#pragma once

#include "PwkCommon.h"

#include <iphlpapi.h>
#include <wlanapi.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace pwk {

struct WLANDEV {
    GUID guid;
    std::string description;
};

// The records of one survey; a list stays alive while its callback runs,
// even when the client starts the next survey from inside that callback.
struct SurveyList {
    OwnedList<PWKBSSID> records;
};

// Element flags of the survey's element parser.
enum : WORD {
    kWpaOneX = 0x0001,
    kWpaTkip = 0x0002,
    kWpaCcmp = 0x0004,
    kRsnOneX = 0x0010,
    kRsnTkip = 0x0020,
    kRsnCcmp = 0x0040,
    kVendorHt = 0x8000,
};

WORD ParseElements(const BYTE* elements, size_t size);
BYTE ChannelOfFrequency(ULONG kHz);
// Builds the survey record of one BSS entry; the entry's elements are read
// only inside [elements, elements + size).
void SurveyRecord(const WLAN_BSS_ENTRY& entry, const BYTE* elements, size_t size, PWKBSSID& record);

class CDevCtl {
public:
    ~CDevCtl();

    DWORD Open(PWKADAPTERLIST* list, const char* hardwareId, size_t capacity = SIZE_MAX);
    DWORD Select(const char* description);
    DWORD Reinitialise();
    void Close();
    DWORD Connect(PWKPROFILE* profile, class CProfileX& systemStore);
    DWORD GetData(PWKDATA* data);
    DWORD SetData(PWKDATA* data);
    DWORD StartSurvey(PWK_SURVEY_CALLBACK callback, int waitSeconds);

    DWORD NdisQuery(DWORD oid, void* buffer, DWORD length);
    static DWORD ClassKeyRead(const std::string& guidText, std::string& hardwareId, std::string& service,
                              std::string& version, std::string& date);
    static DWORD DeviceLookup(const std::string& hardwareId, std::string& guidText);

    // The client handle and interface other threads use; they hold the
    // shared lock while they call Native Wifi with them, so the handle is
    // never closed under a call.
    std::shared_mutex& HandleLock() { return m_handleLock; }
    HANDLE Client() const { return m_client; }
    GUID Interface() const { return m_iface; }

    std::string adapterGuid;   // "{...}" upper case
    std::string service;
    std::string hardwareId;
    std::string description;
    std::string driverVersion;
    std::string driverDate;

private:
    DWORD AdapterInfo(IP_ADAPTER_INFO& info);
    DWORD IpRenew();
    bool AdhocExists(const std::string& ssid);
    DWORD Query(DWORD opcode, std::vector<BYTE>& answer);
    static void SurveyThread(void* self);
    void Survey(std::shared_ptr<SurveyList> list);

    std::shared_mutex m_handleLock;
    HANDLE m_client = nullptr;
    GUID m_iface{};
    bool m_open = false;
    std::vector<WLANDEV> m_adapters;

    std::atomic<bool> m_surveyBusy{false};
    int m_surveyWait = 6;
    PWK_SURVEY_CALLBACK m_surveyCallback = nullptr;
    std::mutex m_surveyLock;
    std::shared_ptr<SurveyList> m_surveyList;  // the list of the newest survey
};

}  // namespace pwk
