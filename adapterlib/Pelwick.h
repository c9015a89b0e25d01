// Pelwick: the C interface of the Vista adapter library for outside programs.
// Records are packed byte layouts for 32-bit clients; every offset below is
// part of the interface and checked at compile time.
#pragma once

#include "PwkTypes.h"

#include <cstddef>

extern "C" {

// Network type, authentication and cipher codes.
enum {
    PWK_NET_INFRA = 0,
    PWK_NET_ADHOC = 1,
    PWK_NET_ANY = 2,
};
enum {
    PWK_AUTH_OPEN = 0,
    PWK_AUTH_SHARED = 1,
    PWK_AUTH_WPA_PSK = 2,
    PWK_AUTH_WPA2_PSK = 3,
    PWK_AUTH_WPA = 4,
    PWK_AUTH_WPA2 = 5,
    PWK_AUTH_IHV = 6,
    PWK_AUTH_WPA_NONE = 7,
    PWK_AUTH_WPA_WPA2_PSK = 9,
    PWK_AUTH_UNKNOWN = 99,
};
enum {
    PWK_CIPHER_NONE = 0,
    PWK_CIPHER_WEP = 1,
    PWK_CIPHER_TKIP = 2,
    PWK_CIPHER_AES = 3,
    PWK_CIPHER_IHV = 4,
    PWK_CIPHER_UNKNOWN = 99,
};

// Data items of PWK_GetData / PWK_SetData.
enum {
    PWK_DATA_MAC = 1,
    PWK_DATA_SSID = 2,
    PWK_DATA_BSS_TYPE = 4,
    PWK_DATA_AUTH = 5,
    PWK_DATA_LINK_SPEED = 6,
    PWK_DATA_CHANNEL = 7,
    PWK_DATA_RSSI = 8,
    PWK_DATA_TX_FRAMES = 9,
    PWK_DATA_RX_FRAMES = 10,
    PWK_DATA_AUTOCONFIG = 11,
    PWK_DATA_BSSID = 12,
    PWK_DATA_DRIVER_VERSION = 14,
    PWK_DATA_IP_ADDRESS = 15,
    PWK_DATA_CIPHER = 16,
    PWK_DATA_DRIVER_DATE = 17,
    PWK_DATA_BYTES_SENT = 18,
    PWK_DATA_BYTES_RECEIVED = 19,
    PWK_DATA_GATEWAY = 20,
    PWK_DATA_DISCONNECT = 101,
    PWK_DATA_IP_RENEW = 104,
    PWK_DATA_CONNECTED = 999999,
};

// Event codes; also the bits of the flags of PWK_RegNotifications.
enum {
    PWK_EVENT_ARRIVAL = 1,
    PWK_EVENT_REMOVAL = 2,
    PWK_EVENT_CONNECTED = 4,
    PWK_EVENT_DISCONNECTED = 8,
    PWK_EVENT_ADDRESS_CHANGED = 16,
};

#define PWK_PROFILE_VERSION_INI 0x01000100u
#define PWK_PROFILE_VERSION_SYSTEM 0x01010100u

enum {
    PWK_PROFILE_ADD = 0,
    PWK_PROFILE_MODIFY = 1,
    PWK_PROFILE_DELETE = 2,
    PWK_PROFILE_DELETE_ALL = 3,
    PWK_PROFILE_GET_CURRENT = 4,
    PWK_PROFILE_SET_CURRENT = 5,
};

#define PWK_ADAPTER_DESC_LEN 260

#pragma pack(push, 1)

struct PWKADAPTERLIST {
    INT32 count;
    char description[1][PWK_ADAPTER_DESC_LEN];  // count entries; the caller provides the room
};

struct PWKDATA {
    INT32 id;
    INT32 length;
    void* buffer;
};

struct PWKBSSID {
    char ssid[33];
    BYTE auth;
    BYTE cipher;
    BYTE pad1;
    INT32 rssi;
    BYTE channel;
    BYTE bssid[6];
    BYTE netType;
    BYTE flags;  // bit 0: the network announces 802.11n (HT)
    BYTE pad2[3];
};

#define PWK_NAME_LEN 36
#define PWK_SSID_LEN 33
#define PWK_KEY_LEN 512
#define PWK_HASH_LEN 128

struct PWKPROFILE {
    char name[PWK_NAME_LEN];
    INT32 priority;
    INT32 autoConnect;
    char ssid[PWK_SSID_LEN];
    BYTE netType;
    BYTE channel;
    BYTE auth;
    BYTE cipher;
    BYTE pad1[3];
    INT32 oneX;
    BYTE keyFormat;  // 0 network key, 1 passphrase, 2 and 3 the same kept protected
    BYTE pad2[3];
    INT32 wepKeyLength[4];
    INT32 wepKeyIndex;
    INT32 passSsid;
    char passphrase[PWK_KEY_LEN];
    char wepKey[4][PWK_KEY_LEN];
    INT32 hashLength;
    BYTE hash[PWK_HASH_LEN];
};

// A text owned by the library: a pointer to NUL-terminated characters.
struct PWKSTRING {
    char* text;
};

// The library's list objects: a word of its own, the element pointers, their
// number, the capacity and the growth step.
struct PWKLIST {
    void* reserved;
    void** items;
    INT32 count;
    INT32 capacity;
    INT32 growBy;
};

struct PWKNDIPARAMS {
    PWKSTRING defaultValue;
    PWKSTRING description;
    INT32 type;  // 0 int, 1 dword, 2 enum, 3 edit, 99 other
    PWKSTRING name;
    INT32 show;
    PWKSTRING value;  // the caller edits this before PWK_SetProperty
    INT32 selectByName;
    BYTE reserved[12];
    INT32 maximum;
    INT32 minimum;
    INT32 step;
    INT32 optional;
    INT32 upperCase;
    INT32 textLimit;
    PWKLIST choices;  // PARAMENUM pointers
};

struct PARAMENUM {
    PWKSTRING text;
    INT32 value;
};

#pragma pack(pop)

typedef void(WINAPI* PWK_SURVEY_CALLBACK)(void* bssidList);
typedef void(WINAPI* PWK_EVENT_CALLBACK)(DWORD event);

DWORD WINAPI PWK_GetAdapters(PWKADAPTERLIST* list, const char* hardwareId);
DWORD WINAPI PWK_InitAdapter(const char* description, INT32 reinitialise);
void WINAPI PWK_CloseAdapter(void);
DWORD WINAPI PWK_Connect(PWKPROFILE* profile);
DWORD WINAPI PWK_Sitesurvey(PWK_SURVEY_CALLBACK callback, INT32 waitSeconds);
DWORD WINAPI PWK_GetData(PWKDATA* data);
DWORD WINAPI PWK_SetData(PWKDATA* data);
DWORD WINAPI PWK_GetProperty(void** list);
DWORD WINAPI PWK_SetProperty(void* list);
DWORD WINAPI PWK_GetProfiles(void** list, DWORD version);
DWORD WINAPI PWK_ChangeProfile(PWKPROFILE* profile, INT32 operation, DWORD version);
DWORD WINAPI PWK_RegNotifications(DWORD flags, PWK_EVENT_CALLBACK callback);
void WINAPI PWK_ClearNotifications(void);

}  // extern "C"

static_assert(offsetof(PWKADAPTERLIST, description) == 4);

static_assert(sizeof(PWKBSSID) == 52);
static_assert(offsetof(PWKBSSID, auth) == 33 && offsetof(PWKBSSID, cipher) == 34);
static_assert(offsetof(PWKBSSID, rssi) == 36 && offsetof(PWKBSSID, channel) == 40);
static_assert(offsetof(PWKBSSID, bssid) == 41 && offsetof(PWKBSSID, netType) == 47);
static_assert(offsetof(PWKBSSID, flags) == 48);

static_assert(sizeof(PWKPROFILE) == 2808);
static_assert(offsetof(PWKPROFILE, priority) == 36 && offsetof(PWKPROFILE, autoConnect) == 40);
static_assert(offsetof(PWKPROFILE, ssid) == 44 && offsetof(PWKPROFILE, netType) == 77);
static_assert(offsetof(PWKPROFILE, channel) == 78 && offsetof(PWKPROFILE, auth) == 79);
static_assert(offsetof(PWKPROFILE, cipher) == 80 && offsetof(PWKPROFILE, oneX) == 84);
static_assert(offsetof(PWKPROFILE, keyFormat) == 88 && offsetof(PWKPROFILE, wepKeyLength) == 92);
static_assert(offsetof(PWKPROFILE, wepKeyIndex) == 108 && offsetof(PWKPROFILE, passSsid) == 112);
static_assert(offsetof(PWKPROFILE, passphrase) == 116 && offsetof(PWKPROFILE, wepKey) == 628);
static_assert(offsetof(PWKPROFILE, hashLength) == 2676 && offsetof(PWKPROFILE, hash) == 2680);

#ifdef _WIN32  // records that hold pointers have their client layout in the 32-bit build
static_assert(sizeof(PWKDATA) == 12 && offsetof(PWKDATA, length) == 4 && offsetof(PWKDATA, buffer) == 8);
static_assert(sizeof(PWKLIST) == 20 && offsetof(PWKLIST, items) == 4 && offsetof(PWKLIST, count) == 8);
static_assert(offsetof(PWKLIST, capacity) == 12 && offsetof(PWKLIST, growBy) == 16);

static_assert(sizeof(PWKNDIPARAMS) == 84);
static_assert(offsetof(PWKNDIPARAMS, description) == 4 && offsetof(PWKNDIPARAMS, type) == 8);
static_assert(offsetof(PWKNDIPARAMS, name) == 12 && offsetof(PWKNDIPARAMS, show) == 16);
static_assert(offsetof(PWKNDIPARAMS, value) == 20 && offsetof(PWKNDIPARAMS, selectByName) == 24);
static_assert(offsetof(PWKNDIPARAMS, maximum) == 40 && offsetof(PWKNDIPARAMS, minimum) == 44);
static_assert(offsetof(PWKNDIPARAMS, step) == 48 && offsetof(PWKNDIPARAMS, optional) == 52);
static_assert(offsetof(PWKNDIPARAMS, upperCase) == 56 && offsetof(PWKNDIPARAMS, textLimit) == 60);
static_assert(offsetof(PWKNDIPARAMS, choices) == 64);
static_assert(sizeof(PARAMENUM) == 8 && offsetof(PARAMENUM, value) == 4);
#endif
