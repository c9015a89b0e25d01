/*
 * PelwickXP: the outside XP adapter library as the connection manager sees
 * it. Plain C interface, C calling convention, 32-bit records with natural
 * alignment. Setter results are not used by callers; getters return what the
 * comments say.
 *
 * This stand-in simulates an adapter from a scenario (see XPSIM_ below and
 * outside/xplib/README.md); callers cannot tell it from the real library.
 */
#ifndef PELWICKXP_H
#define PELWICKXP_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef PELWICKXP_BUILD
#define XPAPI __declspec(dllexport) __cdecl
#else
#define XPAPI __declspec(dllimport) __cdecl
#endif

/* One network of a site survey (96 bytes). */
typedef struct SITE_SURVEY_RECORD {
    int nNetworkType;      /* 1 infrastructure, 2 ad hoc */
    char szSSID[33];
    BYTE bssid[6];
    BYTE reserved0;
    int nSignal;           /* percent */
    int nChannel;          /* channel code 1..14, 19..31 */
    int nSecurity;         /* 1 WEP, 2 TKIP, 3 AES, other none */
    int nAuthentication;   /* profile coding 1..8, other open */
    int nModeKind;         /* 0, 1, other */
    int nValueA;
    int nValueB;
    BYTE reserved1[24];
} SITE_SURVEY_RECORD;

/* Addresses of the adapter (204 bytes); text 1 is the IP address. */
typedef struct IP_INFO {
    char szText1[50];
    char szText2[50];
    char szText3[50];
    char szText4[50];
    int nValue;
} IP_INFO;

/* Counters of the adapter (48 bytes). */
typedef struct ADAPTER_STATISTICS {
    int nCounter[7];
    int nReserved;
    unsigned long long ullTotal1;
    unsigned long long ullTotal2;
} ADAPTER_STATISTICS;

/* Twelve wireless-mode flags and one unused int (52 bytes). */
typedef struct WIRELESS_MODE {
    int nFlag[13];
} WIRELESS_MODE;

/* 802.1X texts of a profile (1,024 bytes). */
typedef struct DOT1X_SETTING {
    char szClientCertHash[255];
    char szCAHash[255];
    char szDomainName[255];
    char szLoginName[255];
    BYTE reserved[4];
} DOT1X_SETTING;

/* Per-channel TX power table (2,048 bytes). */
typedef struct TX_POWER_TABLE {
    BYTE data[2048];
} TX_POWER_TABLE;

/* Generic WPS command (12 bytes). */
typedef struct WPS_DATA_REQUEST {
    int nCode;
    int nSize;
    void* pData;
} WPS_DATA_REQUEST;

/* Credential of a WPS session, filled by API_GetData code 5 (256 bytes). */
typedef struct WPS_RESULT_DATA {
    char ssid[32];
    int nAuthentication;
    int nEncryption;
    BYTE reserved;
    BYTE nKeyLength;
    BYTE key[214];
} WPS_RESULT_DATA;

enum {
    WPS_DATA_PUSH_BUTTON = 1,
    WPS_DATA_PIN_JOIN = 2,
    WPS_DATA_STOP = 4,
    WPS_DATA_CREDENTIAL = 5,
    WPS_DATA_GET_PIN = 9,
    WPS_DATA_START = 60000
};

/* WM_APP notifications to the window given to API_InitializeEX. For
 * WPS_NOTIFY_STATUS, lParam points to the 32-bit status code; the code stays
 * valid long after the message is handled. */
enum {
    WPS_NOTIFY_STATUS = 2001,
    WPS_NOTIFY_MULTI_PBC = 9000,
    WPS_NOTIFY_DEINIT = 9001,
    WPS_NOTIFY_RETRY = 9002
};

/* Status texts of the InitRun callback: "StartProtocol", "ProtocolSuccess",
 * "ProtocolFailed". Called on a thread of the library. */
typedef void(__cdecl* INITRUN_CALLBACK)(int nValue, const char* pszStatus);

/* Attachment */
int XPAPI API_Initialize(void);          /* 1 when the adapter was opened */
int XPAPI API_IsUnplug(void);            /* 1 when unplugged, 0 plugged */
int XPAPI API_Stop(void);

/* Static information; texts hold at most 255 bytes with the terminator. */
int XPAPI API_GetDriverDescription(char* pszDescription, char* pszVersion);
int XPAPI API_GetMacAddress(BYTE* pMac);
int XPAPI API_GetChipsetSolution(void);
int XPAPI API_GetHardwareID(char* pszText);
int XPAPI API_GetHardwareVersion(char* pszText);
int XPAPI API_GetAPIVersion(char* pszText);
int XPAPI API_GetAdapterGUID(char* pszText);

/* Status */
int XPAPI API_GetStatusSignalInfo(int* pSignal, int* pQuality);
int XPAPI API_GetStatusLinkInfo(int* pState, int* pMode, char* pszSSID, BYTE* pBSSID);
int XPAPI API_GetStatistics(ADAPTER_STATISTICS* pStatistics);
int XPAPI API_GetStatusAuthStatus(void);
int XPAPI API_GetIPInfo(IP_INFO* pInfo);

/* Site survey: API_SiteSurvey fills up to 255 records and returns the count. */
int XPAPI API_Rescan(void);
int XPAPI API_SiteSurvey(SITE_SURVEY_RECORD* pRecords);
int XPAPI API_Disassociate(void);

/* Zero configuration */
int XPAPI API_GetWZCControlFlag(void);
int XPAPI API_SetWZCControlFlag(int nFlag);
int XPAPI API_GetWZCService(void);
int XPAPI API_SetWZCService(int nState);
int XPAPI API_ActiveWZCUI(void);

/* Configuration; API_SetSSID last, after which the library associates. */
int XPAPI API_SetNetworkType(int nType);
int XPAPI API_SetWEPKey(int nIndex, int nKeyLength, const char* pszKey);
int XPAPI API_SetDefaultKeyID(int nIndex);
int XPAPI API_SetEncryptionMode(int nMode);
int XPAPI API_SetAuthenticationMode(int nMode);
int XPAPI API_SetWPA(DOT1X_SETTING setting);
int XPAPI API_SetWPAPSKKey(int nEncryption, const char* pszPassphrase, const char* pszSSID);
int XPAPI API_SetWPANoneKey(int nEncryption, const char* pszPassphrase, const char* pszSSID);
int XPAPI API_SetPreambleMode(int nMode);
int XPAPI API_SetFragmentationThreshold(int nValue);
int XPAPI API_SetWirelessMode(WIRELESS_MODE mode);
int XPAPI API_SetTxRate(int nAuto, int nRate);
int XPAPI API_SetRTSThreshold(int nValue);
int XPAPI API_SetPowerSaveMode(int nMode);
int XPAPI API_SetChannel(int nChannel);
int XPAPI API_SetChannelPlanByCountry(int nRegion);
int XPAPI API_SetBeaconInterval(int nValue);
int XPAPI API_SetHTMode(int nValue);
int XPAPI API_SetBandwidth(int nValue);
int XPAPI API_SetGuardInterval(int nValue);
int XPAPI API_SetExtChannelMode(int nValue);
int XPAPI API_SetMIMO(int nValue);
int XPAPI API_SetSSID(const char* pszSSID);

/* Reading the configuration back */
int XPAPI API_GetAdvancedMode(int* pTwo);
int XPAPI API_GetAuthenticationMode(void);
int XPAPI API_GetChannel(void);
int XPAPI API_GetChannelPlanByCountry(void);
int XPAPI API_GetSSID(char* pszSSID);    /* 33 bytes */
int XPAPI API_GetEncryptionMode(int* pMode);
int XPAPI API_GetBeaconInterval(void);
int XPAPI API_GetDefaultKeyID(void);
int XPAPI API_GetFragmentationThreshold(void);
int XPAPI API_GetRTSThreshold(void);
int XPAPI API_GetNetworkType(void);
int XPAPI API_GetPowerSaveMode(void);
int XPAPI API_GetPreambleMode(void);
int XPAPI API_GetLinkSpeed(int* pFirst, int* pSpeed);
int XPAPI API_GetTxRate(int* pAuto, int* pRate);
int XPAPI API_GetWirelessMode(WIRELESS_MODE* pMode);

/* Radio and power */
int XPAPI API_SetRadioOff(int nOff);
int XPAPI API_GetRadioOff(void);         /* 1 when off */
int XPAPI API_SetLocalTxPowerTable(int nIs40MHz, TX_POWER_TABLE* pTable);

/* WPS */
int XPAPI InitRun(int nValue, INITRUN_CALLBACK pfnCallback);   /* 0 on success */
int XPAPI API_InitializeEX(HWND hWnd, int nValue);
int XPAPI API_SetPushButton(void);
int XPAPI API_SetPinJoin(const char* pszPin);
int XPAPI API_GetPin(char* pszPin);      /* 8 digits and a terminator */
int XPAPI API_GetWPSWPAPSKKey(int* pAuthentication, int* pEncryption, char* pszKey /* 68 */,
                              char* pszSSID /* 36 */);
int XPAPI API_WPSStop(void);
int XPAPI API_SetData(WPS_DATA_REQUEST* pRequest);
int XPAPI API_GetData(WPS_DATA_REQUEST* pRequest);
int XPAPI API_SetPinConfig(int a, int b, int c);

/*
 * Control of the simulation (tests and the demo). Not part of the outside
 * library's interface; programs under test never call these.
 */
int XPAPI XPSIM_LoadScenario(const char* pszPath);      /* 1 loaded, 0 error */
int XPAPI XPSIM_LoadScenarioText(const char* pszText);  /* 1 loaded, 0 error */
/* "plug", "unplug", "linklost", "adapter KEY=VALUE", "wps KEY=VALUE";
 * 1 done, 0 unknown command or value. */
int XPAPI XPSIM_Command(const char* pszCommand);
/* Copies the call log (one call a line) into pszOut; returns the length of
 * the whole log, which may exceed nSize - 1. The log keeps the newest calls:
 * past 1 MiB of text the oldest lines are dropped. */
int XPAPI XPSIM_GetCallLog(char* pszOut, int nSize);
void XPAPI XPSIM_ClearCallLog(void);
/* Copies the last table set for 20 MHz (0) or 40 MHz (1); 0 when none. */
int XPAPI XPSIM_GetTxPowerTable(int nIs40MHz, BYTE* pOut2048);
/* Waits until no scheduled event (association, WPS step) is pending;
 * 1 idle, 0 when the time-out passed first. */
int XPAPI XPSIM_WaitIdle(DWORD dwTimeoutMs);

#ifdef __cplusplus
}

static_assert(sizeof(SITE_SURVEY_RECORD) == 96, "survey record");
static_assert(sizeof(IP_INFO) == 204, "address record");
static_assert(sizeof(ADAPTER_STATISTICS) == 48, "statistics record");
static_assert(sizeof(WIRELESS_MODE) == 52, "wireless mode");
static_assert(sizeof(DOT1X_SETTING) == 1024, "802.1X setting");
static_assert(sizeof(WPS_DATA_REQUEST) == 12, "WPS request");
static_assert(sizeof(WPS_RESULT_DATA) == 256, "WPS result");
#endif

#endif /* PELWICKXP_H */
