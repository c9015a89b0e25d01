// Registry keywords of the access point turned into working settings, the
// rate functions, the LEDs and the periodic work.
#pragma once

#include <cstddef>
#include <cstdint>

struct ApContext;

// A stored binary value as the registry reader hands it over.
struct ApStoredBlob {
    uint16_t length;
    uint8_t bytes[64];
};

// The access-point keywords (names as the registry has them) and the
// network address read at initialisation.
struct ApKeywords {
    uint32_t AP_Mode = 2;
    uint32_t AP_SSIDLength = 0;
    uint8_t AP_SSID[32] = {};
    uint32_t AP_BroadcastSSID = 1;
    uint32_t AP_G_Protection = 1;
    uint32_t AP_Preamble = 1;
    uint32_t AP_TxAntenna = 65535;
    uint32_t AP_RxAntenna = 65535;
    uint32_t AP_Channel = 0;
    uint32_t AP_FragThsd = 2346;
    uint32_t AP_RTSThsd = 2347;
    uint32_t AP_BeaconPeriod = 100;
    uint32_t AP_DTIMPeriod = 3;
    uint32_t AP_DataRate = 255;
    uint32_t AP_FilterMode = 0;
    uint32_t AP_FilterListNum = 0;
    uint16_t AP_FilterListLength = 0;
    uint8_t AP_FilterList[384] = {};
    uint32_t AP_AuthType = 2;
    uint32_t AP_EncryptionKey = 1;
    uint32_t AP_TxWEPKey = 0;
    ApStoredBlob AP_WepKey[4] = {};
    ApStoredBlob AP_PSKPassword = {};
    uint32_t AP_GroupKeyUpdateInterval = 30;
    uint32_t AP_BurstMode = 0;
    uint8_t AP_SupportRateList[14] = {0x81, 0x81, 0x81, 0x81, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    uint32_t AP_WDSAttrMode = 11;
    uint32_t AP_WDSListNum = 0;
    uint16_t AP_WDSListLength = 0;
    uint8_t AP_WDSList[384] = {};
    uint32_t AP_WDSTrafficBitMap = 0;
    uint32_t AP_WDSMode = 0;
    uint8_t AP_RegionCodeCtrl[176] = {};
    uint32_t AP_RSNConfig = 0;
    uint32_t AP_BoostMode = 1;
    uint32_t AP_WMM = 0;
    uint32_t AP_Reserved = 0;
    uint32_t LEDOffAfterRadioOff = 0;
    uint32_t Led[10] = {};   // LED0PowerOn, LED0PowerOff, LED0Tx, LED0TxMiddle, LED0TxHigh, then LED1
    uint8_t networkAddress[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The 5-byte secret that the stored keys are scrambled with. The
    // scrambling only keeps keys from being read at a glance: anyone with
    // the stored value and this default reads them.
    uint8_t storedKeySecret[5] = {'Q', 'R', 'B', '4', '7'};
};

// Turns the keywords into working settings (the BSS configuration blocks,
// rates, WDS and filter settings). Runs at initialisation and whenever the
// configuration is applied again.
void ApApplyConfiguration(ApContext* ctx, const ApKeywords& kw);

// Unscrambles a stored key: 3-byte IV, one key-index byte, then the key
// under RC4(IV || secret). Answers the key length (blob length - 4), or 0
// for a blob shorter than 5 bytes or an output buffer too small.
size_t ApUnscrambleStoredKey(const uint8_t* blob, size_t blobLength, const uint8_t secret[5], uint8_t* out,
                             size_t outSize);

// The RSN words the access point offers; any other is taken as 0 (no WPA).
bool ApIsRsnWordAllowed(uint32_t word);

uint8_t ApRateToIndex(uint8_t rate);
void ApBuildRateSets(ApContext* ctx);

// Host command 0x0110 with the supported-rate flags, after the fixed-rate
// flag follows the data-rate byte (255 automatic).
void ApApplyDataRate(ApContext* ctx);
// Host command 0x0114: short slot unless the wireless mode is 802.11b.
void ApApplyMode(ApContext* ctx);
// BSS preamble word = working preamble; answers true (the caller sends the
// preamble command).
bool ApApplyPreamble(ApContext* ctx);

// LED state: 0 off, 1 on, 8 / 10 / 12 traffic low / middle / high.
void ApSetLedState(ApContext* ctx, uint32_t state);
// Every second: the traffic LED from the bytes moved in that second.
void ApUpdateTrafficLed(ApContext* ctx, uint64_t bytesThisSecond);
// Every tick: station ageing, protection countdowns, forwarding clock.
void ApPeriodicWork(ApContext* ctx, void* unused);
void ApAgeProtection(ApContext* ctx);

// The forwarding table (32 buckets, 128 entries) and duplicate filter.
int ApForwardingInit(ApContext* ctx);
void ApForwardingFree(ApContext* ctx);

// Clears every key the configuration blocks hold.
void ApWipeConfiguration(ApContext* ctx);
