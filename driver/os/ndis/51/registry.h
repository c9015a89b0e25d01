// Registry keywords: the 128-row table that drives the configuration reads
// into the settings block, and the derivation of the 802.11 layer's working
// fields from it.
#pragma once

#include "drvbase.h"

template <size_t N>
struct RegLenString { // 32-bit length in front of the characters
    uint32_t length;
    uint8_t bytes[N];
};
template <size_t N>
struct RegLenBinary { // 16-bit length and 2 reserved bytes in front
    uint16_t length;
    uint16_t reserved;
    uint8_t bytes[N];
};
struct RegWepKey {
    uint32_t keyIndex;
    uint32_t length;
    uint8_t bytes[16];
    uint8_t reserved[4];
};

constexpr size_t REG_POWER_TABLE_SIZE = 1283;
constexpr size_t REG_LED_WORDS = 25;

struct RegSettings {
    uint32_t RadioOffDisconnected;
    uint8_t LocalTxPwrTable20[REG_POWER_TABLE_SIZE];
    uint8_t LocalTxPwrTable40[REG_POWER_TABLE_SIZE];
    // The bytes actually read into the two power tables; the table format's
    // own counts are checked against them before use.
    uint32_t LocalTxPwrTable20Read;
    uint32_t LocalTxPwrTable40Read;
    uint32_t AmpduFactor, AmpduDensity, AMpduType, NumTxBuffer, CSMode, BlockAckMode, EWCTurboMode, AckPolicy,
        HTModeEnabled, AMSDUEnabled, AMSDUCompatible, AMPDUCompatible, WiFi_Mode, FreqBand, ChannelWidth,
        ExtChannelOffset, GuardInterval, RegistryMimoCfg, MCS, RateAdaptMode;
    RegLenString<32> DesiredSSID;
    RegLenString<100> DriverDesc;
    uint32_t AuthMode, NetworkMode, FragThsd, AdhocChannel, TxAntenna, RxAntenna, RTSThsd, RadioOn, DataRate,
        WepStatus, VlanID, WMM, Preamble, ChannelRange, TxPowerLvl, AdhocMode, PowerMode, CcxReqTime, CCXOption,
        CcxEnabled, SignalThsds, TxFailThsds, DefaultAdhocMediaMode, TxWepKey;
    RegWepKey WepKey[4];
    uint32_t IntlRoaming;
    uint8_t RegionCodeCtrl[176];
    uint32_t RegionCode, OpMode, AP_Mode;
    RegLenString<32> AP_SSID;
    uint32_t AP_BroadcastSSID, AP_G_Protection, AP_Preamble, AP_TxAntenna, AP_RxAntenna, AP_Channel, AP_FragThsd,
        AP_RTSThsd, AP_BeaconPeriod, AP_DTIMPeriod, AP_DataRate, AP_FilterMode, AP_FilterListNum;
    RegLenBinary<384> AP_FilterList;
    uint32_t AP_AcceptAssociation, AP_FrequencyDomain, AP_AuthType, AP_EncryptionKey, AP_TxWEPKey, AP_WEPSize;
    RegLenBinary<24> AP_WepKey[4];
    uint32_t AP_WPAMode, AP_AuthMode;
    RegLenBinary<63> AP_PSKPassword;
    uint32_t AP_GroupKeyUpdateInterval, AP_BurstMode, AP_RateMode;
    RegLenBinary<14> AP_SupportRateList;
    uint32_t AP_WDSAttrMode, AP_WDSListNum;
    RegLenBinary<384> AP_WDSList;
    uint32_t AP_WDSTrafficBitMap, AP_WDSMode;
    uint8_t AP_RegionCodeCtrl[176];
    uint32_t AP_RSNConfig, AP_BoostMode, AP_WMM, AP_Reserved;
    uint32_t Led[REG_LED_WORDS]; // LED0PowerOn .. LED1Rx, LEDOffAfterRadioOff
    uint32_t EncryptionType, SimpleConfig, SSIDScanOnce;
    // The vendor handshake's pair-value base; empty: the built-in default.
    RegLenBinary<16> VendorPairBase;
};

enum RegType : uint32_t { REG_INTEGER = 0, REG_HEX = 1, REG_STRING = 2, REG_BINARY = 4 };

struct RegKeyword {
    const char16_t* keyword;
    const char* name;
    RegType type;
    uint32_t fieldOffset;  // of the length prefix when there is one
    uint8_t lengthPrefix;
    uint32_t fieldSize;    // bytes of the field, prefix excluded
    uint32_t defaultValue;
    uint32_t minimum;
    uint32_t maximum;
    uint32_t reserved;
};

constexpr size_t REG_KEYWORD_COUNT = 129;
extern const RegKeyword RegKeywordTable[REG_KEYWORD_COUNT];

// Presets the WEP key indices and the LED patterns of a fresh block.
void RegPresetSettings(RegSettings* s);
DrvStatus RegReadKeywords(RegSettings* settings, uint8_t networkAddress[6], MpLinks* links);
DrvStatus RegReadSettings(Dot11Common* layer);
// The switches the registry reading derived, for the layers and the command
// channel; without a layer they answer what a fresh driver assumes (device
// keys, no HT, A-MSDU mode 2, A-MPDU type 1).
bool RegIsSoftwareCrypto(const Dot11Common* layer);
bool RegIsHtEnabled(const Dot11Common* layer);
uint32_t RegGetAmsduMode(const Dot11Common* layer);
uint32_t RegGetAmpduType(const Dot11Common* layer);
// "OpMode" read on its own (0 when absent, unreadable or out of range).
uint32_t RegReadOpMode(NDIS_HANDLE wrapperConfigurationContext);
