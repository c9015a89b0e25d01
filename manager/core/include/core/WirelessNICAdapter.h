// CWirelessNICAdapter: the connection manager's only door to the adapter,
// over the outside XP adapter library. A polling thread keeps a status cache
// that the windows copy out through the QNB_ methods; applying a profile,
// reading the current settings and WPS go through the same object.
//
// Threads and the lock: the lock (re-entrant) exists before anything can
// call back into the object. Building the object starts nothing; Start()
// (called from the program's start-up) reads the model, registers the WPS
// status callback and starts the polling thread. Threads are stopped by
// signalling them and waiting; none is ever terminated.
#pragma once

#include "core/ProfileSetting.h"
#include "core/SystemInfo.h"
#include "pelwickxp.h"
#include "zvafx/str.h"

#include <windows.h>

class CProfileStore;

struct SCAN_ENTRY {
    char szSSID[33];
    BYTE bssid[6];
    int nSignal;           // percent
    int nChannel;          // index 0..26, as in PROFILE_SETTING
    int nNetworkType;      // 1 infrastructure, 2, else 0
    int nSecurity;         // 1 WEP, 2 TKIP, 3 AES, else 0
    int nAuthentication;   // 1..8, else 0
    int nModeGroup[3][4];  // exactly one [g][0] is 1
    int nValueA;
    int nValueB;
};

struct ADAPTER_INFO {
    char szAPIVersion[255];
    char szHardwareVersion[255];
    char szHardwareID[255];
    BYTE mac[6];
    char szDriverVersion[255];
    char szDriverDescription[255];
    int nChipset;  // 1..11, else 0
};

struct LINK_STATUS {
    int nSignal;
    int nLinkQuality;
    char szSSID[33];
    BYTE bssid[6];
    int nCounter[7];
    int nReserved;
    unsigned long long ullIncrease1;
    unsigned long long ullIncrease2;
    char szAddress1[50];
    char szAddress2[50];
    char szAddress3[50];
    char szUnused[50];
    char szAddress4[50];
    int nAddressValue;
    int nAuthState;  // 1..4, else 0
    int nLinkMode;   // 1, 2, else 0
    int nConnected;  // 1 or 0
};

// Called on the WPS status thread with the start value and the last status
// text of the library.
typedef void (*WPS_MESSAGE_CALLBACK)(int nStart, CString strStatus);

class CWirelessNICAdapter {
public:
    CWirelessNICAdapter();
    virtual ~CWirelessNICAdapter();
    CWirelessNICAdapter(const CWirelessNICAdapter&) = delete;
    CWirelessNICAdapter& operator=(const CWirelessNICAdapter&) = delete;

    // Program start-up: reads "ModelName" and "WPS", registers the WPS status
    // callback when "WPS" is "Yes", starts the polling thread.
    void Start();
    // Stops the polling and WPS status threads (also done on destruction).
    void Stop();

    // Status cache (Part of the polling road)
    int QNB_DeviceAttach(int* out);
    int QNB_SiteSurvey(SCAN_ENTRY* out);
    int QNB_Information(ADAPTER_INFO* out);
    int QNB_DriverStatus(LINK_STATUS* out);
    int QNB_Operation(int op);
    int QNB_WZC(int op, int item, int* value);
    int IsUnplug(const char* hardwareId);
    int ActiveWZCUI();
    int GetAdapterGUID(char* out);
    static int IsValidIPString(const char* text);
    int GetWEPKeyLength() { return 64; }
    int DoSiteSurvey();

    // Profiles
    int QNB_AssociationProperty(int op, PROFILE_SETTING* p);
    int DoAssociationProperty(int op, PROFILE_SETTING* p);
    // Applies profile index of store only when it names a stored profile
    // (1..count); returns 1 when applied, else 0.
    int ApplyStoredProfile(CProfileStore& store, int index);

    // WPS
    int WPSPushButton();
    int WPSPinJoin(const char* pin);
    int WPSGetPin(char* out);  // out holds at least 9 bytes
    int WPSStop();
    int WPSGetCredential(PROFILE_SETTING* out);
    int SetData(WPS_DATA_REQUEST* request);
    int InitializeEX(HWND window);
    int SetPinConfig(int a, int b, int c);
    int StartWPSMessageThread(int start, WPS_MESSAGE_CALLBACK callback);
    CString GetWPSStatus();
    void SetWPSStatus(const char* text);

    // Test seams: the polling and WPS status periods (1000 ms by default),
    // and the OS classification (the running system's by default).
    void SetPollInterval(DWORD ms) { m_dwPollInterval = ms; }
    void SetWPSInterval(DWORD ms) { m_dwWPSInterval = ms; }
    void SetOSVersion(const COSVersion& v) { m_OSVersion = v; }
    const char* GetModelName() const { return m_szModelName; }
    BOOL IsGenericDataModel() const;
    BOOL Is11nModel() const;

    void Lock() { ::EnterCriticalSection(&m_csLock); }
    void Unlock() { ::LeaveCriticalSection(&m_csLock); }

private:
    static DWORD WINAPI AdapterStatusThread(LPVOID self);
    static DWORD WINAPI WPSMessageThread(LPVOID self);
    void CheckAttach();
    void ReadAdapterInformation();
    void ReadDriverStatus();
    void Apply(PROFILE_SETTING* p);
    void ReadCurrent(PROFILE_SETTING* p);
    void StopWPSThread();
    void ClearCaches();

    CRITICAL_SECTION m_csLock;  // first: everything else may use it

public:
    CString m_strWPSStatus;
    COSVersion m_OSVersion;
    int m_nWPSStart = 0;
    HANDLE m_hWPSThread = nullptr;
    WPS_MESSAGE_CALLBACK m_Func = nullptr;
    int m_nWZCService = 0;
    int m_nWZCControlFlag = 0;
    int m_bAttached = 0;
    int m_nLinkMode = 1;
    ADAPTER_INFO m_Info{};
    int m_nSignal = 0;
    int m_nLinkQuality = 0;
    char m_szSSID[33] = {};
    BYTE m_BSSID[6] = {};
    int m_nAuthState = 0;
    int m_nConnected = 0;
    SCAN_ENTRY m_ScanList[255]{};
    PROFILE_SETTING m_CurrentSetting{};
    char m_szAddress[5][50] = {};
    int m_nAddressValue = 0;
    int m_nCounter[7] = {};
    unsigned long long m_ullIncrease[2] = {};
    unsigned long long m_ullPrevTotal[2] = {};
    int m_bStopPoll = 0;
    HANDLE m_hPollThread = nullptr;
    char m_szModelName[128] = {};

private:
    HANDLE m_hPollStop;   // signalled to end the polling thread
    HANDLE m_hWPSStop;    // signalled to end the WPS status thread
    DWORD m_dwWPSThreadId = 0;
    int m_nWPSThreadStart = 0;  // the start value the running thread took
    DWORD m_dwPollInterval = 1000;
    DWORD m_dwWPSInterval = 1000;
};

// The program's adapter wrapper (started by the application's start-up).
extern CWirelessNICAdapter g_Adapter;
// The instance that receives the outside library's WPS status texts.
extern CWirelessNICAdapter* g_pAdapter;

// Forwards to StartWPSMessageThread of g_pAdapter; returns 0.
int SetWPSMessageCallback(int start, WPS_MESSAGE_CALLBACK callback);
// The InitRun callback: keeps the text as g_pAdapter's WPS status.
void __cdecl OnInitRunStatus(int value, const char* text);
