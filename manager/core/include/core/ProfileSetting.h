// PROFILE_SETTING: one connection profile, as the windows, the wizard, the
// adapter wrapper, the export and the profile store pass it around.
#pragma once

enum {
    PROFILE_SSID_LEN = 33,
    PROFILE_WEPKEY_LEN = 257,
    PROFILE_DOT1X_LEN = 255,
    PROFILE_PASSPHRASE_LEN = 65,
};

// The SSID that stands for "any network".
#define PROFILE_ANY_SSID "ANY (First available Network)"

// Wireless-mode flags with a meaning of their own (the twelve flags are
// handed to the outside library as they are).
enum { WMODE_FLAG_B = 0, WMODE_FLAG_G = 4, WMODE_FLAG_SUPER = 6 };

struct PROFILE_SETTING {
    char szSSID[PROFILE_SSID_LEN];
    int nChannel;         // index 0..26: 0..13 channels 1..14, 14..26 codes 19..31
    int nNetworkMode;     // 0 ad hoc, 1 infrastructure
    int nEncryption;      // 0 none, 1 WEP, 2 TKIP, 3 AES
    int nAuthentication;  // 0 open, 1 shared, 2 auto, 3 WPA, 4 WPA-PSK, 5 WPA-None,
                          // 6 WPA2, 7 WPA2-PSK, 8 802.1X
    char szWEPKey[4][PROFILE_WEPKEY_LEN];
    int nKeyLength;       // 64, 128 or 256 bits
    int nDefaultKey;      // 0..3
    // 802.1X texts, in this order (they form DOT1X_SETTING).
    char szClientCertHash[PROFILE_DOT1X_LEN];  // stored as "CertificateName"
    char szCAHash[PROFILE_DOT1X_LEN];          // stored as "CertificateHash"
    char szDomainName[PROFILE_DOT1X_LEN];
    char szLoginName[PROFILE_DOT1X_LEN];
    char szPassphrase[PROFILE_PASSPHRASE_LEN];
    int nWirelessMode[12];
    int nTxRateAuto;
    int nTxRate;          // rate code 1..12, 14..18
    int nRegion;          // channel plan of the outside library
    int nPreamble;        // 0 long, 1 auto, 2 short
    int nPowerSave;       // 0 CAM, 1 MAX, 2 FAST
    int nAdvancedMode[2];
    int nTxPower;         // 0 minimum .. 5 100 %
    int nBeaconInterval;
    int nFragThreshold;
    int nRadioOff;        // read back only
    int nRTSThreshold;
    int nKeyType;         // 0 ASCII, 1 hex
    int nLinkSpeed;       // read back only (11n models)
};

// Copies src into a field of size bytes, cut and always terminated.
void ProfileCopyText(char* dst, int size, const char* src);
