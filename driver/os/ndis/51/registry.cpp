/*
 * Reads the adapter's configuration through NDIS and turns it into the 802.11 layer's working
 * fields. A table gives each keyword's type, destination offset, default and range, and
 * RegReadKeywords walks it to fill a RegSettings block. RegReadSettings runs the whole sequence:
 * allocate and preset a block, read the keywords over it, derive the layer's fields, copy the
 * adjusted block into the layer, call ApplyConfiguration and free the block. RegReadOpMode stands
 * apart, opening its own configuration handle so that it needs neither a block nor a layer. The
 * small getters report derived fields and accept a null layer.
 */
#include "registry.h"

#include "dot11.h"
#include "miniport.h"

namespace {
// Either bound set to this value switches the check off, so 0xFFFFFFFF cannot serve as a real
// limit.
constexpr uint32_t NR = 0xFFFFFFFF; // no range check
// Size of the stack buffer for a converted string, terminator included, so at most 99 bytes of
// text fit. A longer value fails to convert and is treated as absent.
constexpr uint32_t kAnsiMax = 100;
} // namespace

// Pasting u"" in front of the literal makes the wide keyword for NDIS from the same text as the
// narrow name, so the two cannot drift apart. The offset is that of the length prefix where the
// field has one.
#define ROW(name, field, type, prefix, size, def, min, max) \
    {u"" name, name, type, static_cast<uint32_t>(offsetof(RegSettings, field)), prefix, size, def, min, max, 0}
#define INT(name, field, def, min, max) ROW(name, field, REG_INTEGER, 0, 4, def, min, max)
#define HEX(name, field, def, min, max) ROW(name, field, REG_HEX, 0, 4, def, min, max)
// String and binary rows carry no usable default or range: a missing value leaves the field as the
// caller prepared it.
#define STR(name, field, prefix, size) ROW(name, field, REG_STRING, prefix, size, 0, NR, NR)
#define BIN(name, field, prefix, size) ROW(name, field, REG_BINARY, prefix, size, 0, NR, NR)

// Rows are read independently, so their order does not matter, but their number must equal
// REG_KEYWORD_COUNT. Too many fail to compile; too few leave zeroed rows that act as integer rows
// for offset 0 and would overwrite RadioOffDisconnected. Defaults are not range checked:
// AdhocChannel defaults to 0 although only 1 to 11 is accepted from the registry.
const RegKeyword RegKeywordTable[REG_KEYWORD_COUNT] = {
    INT("RadioOffDisconnected", RadioOffDisconnected, 86400, 1, 86400),
    BIN("LocalTxPwrTable20", LocalTxPwrTable20, 0, REG_POWER_TABLE_SIZE),
    BIN("LocalTxPwrTable40", LocalTxPwrTable40, 0, REG_POWER_TABLE_SIZE),
    INT("AmpduFactor", AmpduFactor, 0, 0, 3),
    INT("AmpduDensity", AmpduDensity, 0, 0, 7),
    INT("AMpduType", AMpduType, 1, 0, 1),
    INT("NumTxBuffer", NumTxBuffer, 16, 16, 256),
    INT("CSMode", CSMode, 0, NR, NR),
    INT("BlockAckMode", BlockAckMode, 2, 2, 3),
    INT("EWCTurboMode", EWCTurboMode, 1, 0, 1),
    INT("AckPolicy", AckPolicy, 0, 0, 3),
    INT("HTModeEnabled", HTModeEnabled, 1, 0, 1),
    INT("AMSDUEnabled", AMSDUEnabled, 2, 0, 2),
    INT("AMSDUCompatible", AMSDUCompatible, 1, 0, 1),
    INT("AMPDUCompatible", AMPDUCompatible, 1, 0, 1),
    INT("WiFi_Mode", WiFi_Mode, 0, 0, 1),
    INT("FreqBand", FreqBand, 1, 1, 8),
    INT("ChannelWidth", ChannelWidth, 0xFFFFFFFF, NR, NR),
    INT("ExtChannelOffset", ExtChannelOffset, 0xFFFFFFFF, NR, NR),
    INT("GuardInterval", GuardInterval, 0xFFFFFFFF, NR, NR),
    INT("RegistryMimoCfg", RegistryMimoCfg, 3, NR, NR),
    INT("MCS", MCS, 0, NR, NR),
    INT("RateAdaptMode", RateAdaptMode, 0, 0, 1),
    STR("DesiredSSID", DesiredSSID, 1, 32),
    STR("DriverDesc", DriverDesc, 1, 100),
    INT("AuthMode", AuthMode, 0, 0, 9),
    INT("NetworkMode", NetworkMode, 1, 0, 2),
    INT("FragThsd", FragThsd, 2346, 256, 2346),
    INT("AdhocChannel", AdhocChannel, 0, 1, 11),
    HEX("TxAntenna", TxAntenna, 0xFFFF, 0x1, 0x2),
    HEX("RxAntenna", RxAntenna, 0xFFFF, 0x1, 0x2),
    INT("RTSThsd", RTSThsd, 2347, 256, 2347),
    INT("RadioOn", RadioOn, 1, 0, 2),
    HEX("DataRate", DataRate, 0xFF, 0x1, 0x6C),
    INT("WepStatus", WepStatus, 1, 0, 7),
    INT("VlanID", VlanID, 0, NR, NR),
    INT("WMM", WMM, 1, 0, 5),
    INT("Preamble", Preamble, 1, 2, 1),
    HEX("ChannelRange", ChannelRange, 0x0, NR, NR),
    INT("TxPowerLvl", TxPowerLvl, 3, 1, 255),
    INT("AdhocMode", AdhocMode, 1, 0, 4),
    INT("PowerMode", PowerMode, 0, 0, 2),
    INT("CcxReqTime", CcxReqTime, 250, 250, 65535),
    INT("CCXOption", CCXOption, 0, 0, 1),
    INT("CcxEnabled", CcxEnabled, 1, 0, 1),
    INT("SignalThsds", SignalThsds, 200, NR, NR),
    INT("TxFailThsds", TxFailThsds, 0, NR, NR),
    INT("DefaultAdhocMediaMode", DefaultAdhocMediaMode, 1, 0, 2),
    INT("TxWepKey", TxWepKey, 0, 0, 3),
    STR("WepKey1", WepKey[0].length, 1, 16),
    STR("WepKey2", WepKey[1].length, 1, 16),
    STR("WepKey3", WepKey[2].length, 1, 16),
    STR("WepKey4", WepKey[3].length, 1, 16),
    INT("IntlRoaming", IntlRoaming, 0, 0, 1),
    STR("RegionCodeCtrl", RegionCodeCtrl, 0, 176),
    INT("RegionCode", RegionCode, 0xFFFFFFFF, NR, NR),
    INT("OpMode", OpMode, 0, 0, 1),
    INT("AP_Mode", AP_Mode, 2, 0, 32772),
    STR("AP_SSID", AP_SSID, 1, 32),
    INT("AP_BroadcastSSID", AP_BroadcastSSID, 1, 0, 1),
    INT("AP_G_Protection", AP_G_Protection, 1, 0, 1),
    INT("AP_Preamble", AP_Preamble, 1, 1, 3),
    INT("AP_TxAntenna", AP_TxAntenna, 65535, 1, 2),
    INT("AP_RxAntenna", AP_RxAntenna, 65535, 1, 2),
    INT("AP_Channel", AP_Channel, 0, 1, 196),
    INT("AP_FragThsd", AP_FragThsd, 2346, 256, 2346),
    INT("AP_RTSThsd", AP_RTSThsd, 2347, 256, 2347),
    INT("AP_BeaconPeriod", AP_BeaconPeriod, 100, 1, 65535),
    INT("AP_DTIMPeriod", AP_DTIMPeriod, 3, 1, 255),
    INT("AP_DataRate", AP_DataRate, 255, 1, 108),
    INT("AP_FilterMode", AP_FilterMode, 0, 0, 2),
    INT("AP_FilterListNum", AP_FilterListNum, 0, 0, 64),
    BIN("AP_FilterList", AP_FilterList, 1, 384),
    INT("AP_AcceptAssociation", AP_AcceptAssociation, 0, 0, 1),
    INT("AP_FrequencyDomain", AP_FrequencyDomain, 0, 0, 11),
    INT("AP_AuthType", AP_AuthType, 2, 0, 10),
    INT("AP_EncryptionKey", AP_EncryptionKey, 1, 0, 6),
    INT("AP_TxWEPKey", AP_TxWEPKey, 0, 0, 3),
    INT("AP_WEPSize", AP_WEPSize, 5, 5, 13),
    BIN("AP_WepKey1", AP_WepKey[0], 1, 24),
    BIN("AP_WepKey2", AP_WepKey[1], 1, 24),
    BIN("AP_WepKey3", AP_WepKey[2], 1, 24),
    BIN("AP_WepKey4", AP_WepKey[3], 1, 24),
    INT("AP_WPAMode", AP_WPAMode, 0, 0, 1),
    INT("AP_AuthMode", AP_AuthMode, 0, 0, 1),
    BIN("AP_PSKPassword", AP_PSKPassword, 1, 63),
    INT("AP_GroupKeyUpdateInterval", AP_GroupKeyUpdateInterval, 30, 0, 65535),
    INT("AP_BurstMode", AP_BurstMode, 0, NR, NR),
    INT("AP_RateMode", AP_RateMode, 0, 0, 2),
    BIN("AP_SupportRateList", AP_SupportRateList, 1, 14),
    INT("AP_WDSAttrMode", AP_WDSAttrMode, 11, NR, NR),
    INT("AP_WDSListNum", AP_WDSListNum, 0, 0, 32),
    BIN("AP_WDSList", AP_WDSList, 1, 384),
    INT("AP_WDSTrafficBitMap", AP_WDSTrafficBitMap, 0, NR, NR),
    INT("AP_WDSMode", AP_WDSMode, 0, NR, NR),
    STR("AP_RegionCodeCtrl", AP_RegionCodeCtrl, 0, 176),
    INT("AP_RSNConfig", AP_RSNConfig, 0, 0, 0xF0F000F),
    INT("AP_BoostMode", AP_BoostMode, 1, 0, 1),
    INT("AP_WMM", AP_WMM, 0, 0, 1),
    HEX("AP_Reserved", AP_Reserved, 0x0, 0x0, 0x1),
    HEX("LED0PowerOn", Led[0], 0, NR, NR),
    HEX("LED0PowerOff", Led[1], 0, NR, NR),
    HEX("LED0Scan", Led[2], 0, NR, NR),
    HEX("LED0Associated", Led[3], 0, NR, NR),
    HEX("LED0Joined", Led[4], 0, NR, NR),
    HEX("LED0Started", Led[5], 0, NR, NR),
    HEX("LED0TxHigh", Led[6], 0, NR, NR),
    HEX("LED0RxHigh", Led[7], 0, NR, NR),
    HEX("LED0TxMiddle", Led[8], 0, NR, NR),
    HEX("LED0RxMiddle", Led[9], 0, NR, NR),
    HEX("LED0Tx", Led[10], 0, NR, NR),
    HEX("LED0Rx", Led[11], 0, NR, NR),
    HEX("LED1PowerOn", Led[12], 0, NR, NR),
    HEX("LED1PowerOff", Led[13], 0, NR, NR),
    HEX("LED1Scan", Led[14], 0, NR, NR),
    HEX("LED1Associated", Led[15], 0, NR, NR),
    HEX("LED1Joined", Led[16], 0, NR, NR),
    HEX("LED1Started", Led[17], 0, NR, NR),
    HEX("LED1TxHigh", Led[18], 0, NR, NR),
    HEX("LED1RxHigh", Led[19], 0, NR, NR),
    HEX("LED1TxMiddle", Led[20], 0, NR, NR),
    HEX("LED1RxMiddle", Led[21], 0, NR, NR),
    HEX("LED1Tx", Led[22], 0, NR, NR),
    HEX("LED1Rx", Led[23], 0, NR, NR),
    HEX("LEDOffAfterRadioOff", Led[24], 0, NR, NR),
    INT("EncryptionType", EncryptionType, 0, 0, 1),
    HEX("SimpleConfig", SimpleConfig, 0x0, NR, NR),
    INT("SSIDScanOnce", SSIDScanOnce, 0, NR, NR),
    BIN("VendorPairBase", VendorPairBase, 1, 16),
};

#undef ROW
#undef INT
#undef HEX
#undef STR
#undef BIN

void RegPresetSettings(RegSettings* s)
{
    // The WepKey rows of the table start at the length member, so the keyword read does not write
    // keyIndex and it has to be set here.
    for (uint32_t i = 0; i < 4; ++i) s->WepKey[i].keyIndex = i;
    static const uint32_t kLedPatterns[24] = {
        0x0100FF00, 0x0000FE00, 0x0200FF00, 0x0500FF00, 0x0600FF00, 0x0700FF00, 0x0C00FF00, 0x0D00FF00,
        0x0A00FF00, 0x0B00FF00, 0x0800FF00, 0x0900FF00, 0x0101FE00, 0x0001FE00, 0x02010300, 0x0501FF00,
        0x0601FF00, 0x0701FF00, 0x0C010100, 0x0D010100, 0x0A010200, 0x0B010200, 0x08010200, 0x09010200};
    std::memcpy(s->Led, kLedPatterns, sizeof(kLedPatterns));
}

namespace {
bool ReadInteger(NDIS_HANDLE h, const char16_t* keyword, NDIS_PARAMETER_TYPE type, uint32_t* out)
{
    NDIS_STRING k;
    NdisInitUnicodeString(&k, keyword);
    NDIS_STATUS st;
    NDIS_CONFIGURATION_PARAMETER* p = nullptr;
    NdisReadConfiguration(&st, &p, h, &k, type);
    // On failure *out is left alone, so the caller supplies the fallback. The parameter block
    // belongs to NDIS and goes away with the configuration handle, which is why the integer is
    // copied out here.
    if (st != NDIS_STATUS_SUCCESS || !p) return false;
    *out = p->ParameterData.IntegerData;
    return true;
}
} // namespace

uint32_t RegReadOpMode(NDIS_HANDLE wrapperConfig)
{
    NDIS_STATUS st;
    NDIS_HANDLE h = nullptr;
    NdisOpenConfiguration(&st, &h, wrapperConfig);
    if (st != NDIS_STATUS_SUCCESS) return 0;
    uint32_t mode = 0;
    if (!ReadInteger(h, u"OpMode", NdisParameterInteger, &mode)) mode = 0;
    NdisCloseConfiguration(h);
    // Mirrors the OpMode row, with range 0 to 1 and default 0, so that both readers agree: a
    // stored 2 gives 0 here and in the table read. Change the two together.
    return mode > 1 ? 0 : mode;
}

DrvStatus RegReadKeywords(RegSettings* settings, uint8_t networkAddress[6], MpLinks* links)
{
    NDIS_STATUS st;
    NDIS_HANDLE h = nullptr;
    NdisOpenConfiguration(&st, &h, links->wrapperConfig);
    // This is the one failure reported to the caller. A missing or unusable keyword falls back row
    // by row and does not stop the read.
    if (st != NDIS_STATUS_SUCCESS) return DRV_FAILURE;

    PVOID address = nullptr;
    UINT addressLength = 0;
    NdisReadNetworkAddress(&st, &address, &addressLength, h);
    // Only an override of exactly 6 bytes is taken; otherwise the caller's bytes stay, which
    // RegReadSettings has set to 0xFF. The buffer is owned by NDIS, so it is copied before the
    // handle closes.
    if (st == NDIS_STATUS_SUCCESS && addressLength == 6) std::memcpy(networkAddress, address, 6);

    auto* base = reinterpret_cast<uint8_t*>(settings);
    for (const RegKeyword& row : RegKeywordTable) {
        uint8_t* field = base + row.fieldOffset;
        NDIS_STRING k;
        NdisInitUnicodeString(&k, row.keyword);
        NDIS_CONFIGURATION_PARAMETER* p = nullptr;
        NdisReadConfiguration(&st, &p, h, &k, static_cast<NDIS_PARAMETER_TYPE>(row.type));
        bool ok = st == NDIS_STATUS_SUCCESS && p;
        switch (row.type) {
        case REG_INTEGER:
        case REG_HEX: {
            uint32_t v = row.defaultValue;
            if (ok) {
                uint32_t read = p->ParameterData.IntegerData;
                // An out-of-range value is replaced by the default, not clamped to the nearest
                // limit. NumTxBuffer accepts 16 to 256 with default 16, so a stored 512 becomes
                // 16, not 256.
                if (row.minimum == NR || row.maximum == NR || (read >= row.minimum && read <= row.maximum)) v = read;
            }
            DrvPut32(field, v);
            break;
        }
        case REG_STRING: {
            if (!ok) break;
            char text[kAnsiMax];
            ANSI_STRING ansi{0, static_cast<USHORT>(kAnsiMax), text};
            // FALSE makes the conversion write into the stack buffer instead of allocating one, so
            // there is nothing to free on the way out.
            if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi, &p->ParameterData.StringData, FALSE))) break;
            uint32_t n = ansi.Length;
            // An empty string counts as absent: neither the characters nor the length prefix are
            // touched.
            if (n == 0) break;
            // Overlong text is cut to the field and the prefix records the cut length, so a reader
            // can rely on it staying within the field. A 40-character DesiredSSID is stored as 32
            // bytes with length 32. No terminator is written, so the prefix is the only end mark.
            uint32_t copied = n < row.fieldSize ? n : row.fieldSize;
            std::memcpy(field + (row.lengthPrefix ? 4 : 0), text, copied);
            if (row.lengthPrefix) DrvPut32(field, copied);
            if (std::strcmp(row.name, "DriverDesc") == 0 && links->adapter) {
                // Up to 99 characters plus the terminator are written, so description must hold at
                // least 100 bytes.
                uint32_t d = n < 99 ? n : 99;
                std::memcpy(links->adapter->description, text, d);
                links->adapter->description[d] = '\0';
            }
            break;
        }
        case REG_BINARY: {
            if (!ok) break;
            uint32_t n = p->ParameterData.BinaryData.Length;
            uint32_t copied = n < row.fieldSize ? n : row.fieldSize;
            // The prefix takes 4 bytes here too: a 16-bit length and 2 reserved bytes. Unlike an
            // empty string, an empty binary value does reach the prefix and stores length 0; the
            // test on copied only skips the copy.
            if (copied) std::memcpy(field + (row.lengthPrefix ? 4 : 0), p->ParameterData.BinaryData.Buffer, copied);
            if (row.lengthPrefix) DrvPut16(field, static_cast<uint16_t>(copied));
            // The power tables have no prefix, so the number of bytes read goes into a separate
            // field, at most 1283. It is written only when the value was present.
            if (row.fieldOffset == offsetof(RegSettings, LocalTxPwrTable20)) settings->LocalTxPwrTable20Read = copied;
            if (row.fieldOffset == offsetof(RegSettings, LocalTxPwrTable40)) settings->LocalTxPwrTable40Read = copied;
            break;
        }
        }
    }
    // Must come after the loop, because the parameter blocks returned by NdisReadConfiguration are
    // valid only while the handle is open.
    NdisCloseConfiguration(h);
    return DRV_SUCCESS;
}

bool RegIsSoftwareCrypto(const Dot11Common* l) { return l && l->softwareCrypto; }
bool RegIsHtEnabled(const Dot11Common* l) { return l && l->htEnabled; }
// The fallbacks 2 here and 1 below equal the table defaults of AMSDUEnabled and AMpduType; keep
// them in step.
uint32_t RegGetAmsduMode(const Dot11Common* l) { return l ? l->amsduMode : 2; }
uint32_t RegGetAmpduType(const Dot11Common* l) { return l ? l->ampduType : 1; }

DrvStatus RegReadSettings(Dot11Common* l)
{
    OsObject* os = l->links->os;
    void* mem = nullptr;
    // The two power tables alone take 2566 bytes, a lot for a kernel stack, so the block is
    // allocated. Each exit after this point has to free it.
    if (os->vtbl->AllocMemory(os, &mem, sizeof(RegSettings), 0, nullptr) != DRV_SUCCESS) return DRV_FAILURE;
    auto* s = static_cast<RegSettings*>(mem);
    RegPresetSettings(s);
    std::memset(l->configuredAddress, 0xFF, 6);
    if (RegReadKeywords(s, l->configuredAddress, l->links) != DRV_SUCCESS) {
        os->vtbl->FreeMemory(os, s, sizeof(RegSettings), 0, nullptr);
        return DRV_FAILURE;
    }

    l->ht.giRequested = l->ht.giInUse = 3;
    l->ht.widthRequested = l->ht.widthInUse = 2;
    l->ht.extOffsetRequested = l->ht.extOffsetInUse = 1;
    l->fixedWord[0] = l->fixedWord[1] = 1;
    l->htWordZero = 0;
    l->ht.mimoRequested = l->ht.mimoInUse = 3;
    switch (s->ChannelWidth) {
    case 0: l->ht.widthRequested = l->ht.widthInUse = 2; break;
    case 1: l->ht.widthRequested = l->ht.widthInUse = 4; break;
    // Reached when ChannelWidth is absent, since its default is 0xFFFFFFFF. The request is marked
    // -1 for no choice, while the value in use still gets a working setting.
    default: l->ht.widthRequested = -1; l->ht.widthInUse = 2; break;
    }
    switch (s->ExtChannelOffset) {
    case 0: l->ht.extOffsetRequested = l->ht.extOffsetInUse = 3; break;
    case 1: l->ht.extOffsetRequested = l->ht.extOffsetInUse = 1; break;
    case 2:
        l->ht.extOffsetRequested = l->ht.extOffsetInUse = 0;
        // This overrides the width chosen above, so the offset switch must run after the width
        // switch. ChannelWidth 1 with ExtChannelOffset 2 first sets the width to 4 and ends with
        // 2.
        l->ht.widthRequested = l->ht.widthInUse = 2;
        break;
    default: l->ht.extOffsetRequested = l->ht.extOffsetInUse = 2; break;
    }
    switch (s->GuardInterval) {
    case 0: l->ht.giRequested = l->ht.giInUse = 1; break;
    case 1: l->ht.giRequested = l->ht.giInUse = 2; break;
    default: l->ht.giRequested = l->ht.giInUse = 3; break;
    }
    // The table row has no range, so the limit is applied here: 0 to 5 is taken as it stands,
    // while 6 is recorded as request 0xFF with 3 in use.
    if (s->RegistryMimoCfg <= 5) {
        l->ht.mimoRequested = l->ht.mimoInUse = static_cast<uint8_t>(s->RegistryMimoCfg);
    } else {
        l->ht.mimoRequested = 0xFF;
        l->ht.mimoInUse = 3;
    }
    l->simpleConfig = s->SimpleConfig == 1 ? 1 : 0;
    l->ssidScanOnce = s->SSIDScanOnce == 0xFFFFFFFF ? 0 : s->SSIDScanOnce;
    l->rateAdaptMode = s->RateAdaptMode;
    l->txPowerLevel = s->TxPowerLvl;
    l->preamble = s->Preamble;
    l->txAntenna = s->TxAntenna;
    l->rxAntenna = s->RxAntenna;
    l->rtsThreshold = s->RTSThsd;
    l->powerMode = s->PowerMode;
    l->opMode = s->OpMode;
    l->turboMode = s->EWCTurboMode;
    l->amsduCompatible = s->AMSDUCompatible;
    l->ampduCompatible = s->AMPDUCompatible;
    l->wifiMode = s->WiFi_Mode;
    // Only 0 means off; the other accepted values, 1 and 2, leave the radio on.
    if (l->hooks && l->hooks->SetConfiguredRadioOff) l->hooks->SetConfiguredRadioOff(l, s->RadioOn == 0);
    // The copy is sized by the layer's array, which therefore must not be larger than the 25 words
    // of Led.
    std::memcpy(l->ledWords, s->Led, sizeof(l->ledWords));
    l->softwareCrypto = s->EncryptionType != 0;
    l->htEnabled = s->HTModeEnabled != 0;
    l->wmm = s->WMM;
    // Fragmentation wins over A-MSDU, and A-MSDU in turn forces WMM and HT on, so this must follow
    // the plain assignments above. FragThsd 1000 with AMSDUEnabled 2 ends with mode 0; FragThsd
    // 2346 with AMSDUEnabled 2 and HTModeEnabled 0 ends with mode 2 and HT enabled. Block and
    // layer are changed together so that the copy below agrees with the working fields.
    if (s->FragThsd < 2346) {
        s->AMSDUEnabled = 0;
        l->amsduMode = 0;
    } else {
        l->amsduMode = s->AMSDUEnabled;
    }
    if (l->amsduMode) {
        s->WMM = 1;
        l->wmm = 1;
        s->HTModeEnabled = 1;
        l->htEnabled = 1;
        s->FragThsd = 2346;
        l->noAmsduMark = 0;
    } else {
        l->noAmsduMark = 1;
    }

    // Copied after the adjustments and before ApplyConfiguration, so that call finds the final
    // block in the layer. The fields assigned after it are not yet updated while it runs.
    std::memcpy(&l->settings, s, sizeof(RegSettings));
    if (l->ops && l->ops->ApplyConfiguration) l->ops->ApplyConfiguration(l);

    l->ackPolicy = s->AckPolicy;
    l->blockAckMode = s->BlockAckMode;
    // Of the accepted modes 2 and 3, only 3 has the low bit set and turns A-MSDU off. The WMM and
    // HT settings forced above stay on, and the copied block keeps its AMSDUEnabled value.
    if (s->BlockAckMode & 1) l->amsduMode = 0;
    l->csMode = s->CSMode;
    l->numTxBuffer = s->NumTxBuffer;
    l->ampduType = s->AMpduType;
    // Only the low 16 bits are kept, so an absent RegionCode, 0xFFFFFFFF by default, arrives as
    // 0xFFFF.
    l->regionFromRegistry = static_cast<uint16_t>(s->RegionCode & 0xFFFF);

    os->vtbl->FreeMemory(os, s, sizeof(RegSettings), 0, nullptr);
    return DRV_SUCCESS;
}
