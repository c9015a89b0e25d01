// Applying a profile through the outside library's setters, and reading the
// adapter's current settings back.
#include "core/ProfileStore.h"
#include "core/WirelessNICAdapter.h"

#include <cstring>

namespace {

// Model names that report a link speed instead of a transmit rate. Matching is by the whole name,
// so a variant with a suffix, such as QNA-210A1E beside QNA-210A1, needs its own entry.
const char* const kModels11n[] = {"QNA-211B1", "QNA-211A1", "QNA-205A1", "QNA-209A1", "QNA-206A1", "QNA-204",
                                  "QNA-207A1", "QNA-212A1", "QNA-209B1", "QNA-210A1", "QNA-210A1E", "QNA-208A1E",
                                  "QNA-208A1", "QNA-202",   "QNA-203",   "QNA-203E"};

// Code 13 lies in the gap between the two ranges and is refused; callers turn a refused code into
// 0.
bool IsRate(int rate)
{
    return (rate >= 1 && rate <= 12) || (rate >= 14 && rate <= 18);
}

// Turns a profile's channel index into the library's channel code: index 5 gives 6, index 14 gives
// 19, index 26 gives 31. Any other index gives channel 11.
int ChannelCodeOf(int index)
{
    if (index >= 0 && index <= 13)
        return index + 1;
    if (index >= 14 && index <= 26)
        return index + 5;
    return 11;
}

// Inverse of ChannelCodeOf: code 19 gives index 14. An unknown code gives index 10, which is
// channel 11 again, so both directions share one fallback.
int ChannelIndexOf(int code)
{
    if (code >= 1 && code <= 14)
        return code - 1;
    if (code >= 19 && code <= 31)
        return code - 5;
    return 10;
}

}  // namespace

BOOL CWirelessNICAdapter::Is11nModel() const
{
    for (const char* m : kModels11n)
        if (std::strcmp(m_szModelName, m) == 0)
            return TRUE;
    return FALSE;
}

// Op 0 applies p through DoAssociationProperty; op 1 fills p from the cached m_CurrentSetting
// without calling the library. The result is 1 in every case, even for a null p or another op, so
// it tells the caller nothing about success.
int CWirelessNICAdapter::QNB_AssociationProperty(int op, PROFILE_SETTING* p)
{
    if (!p)
        return 1;
    if (op == 0) {
        DoAssociationProperty(0, p);
        return 1;
    }
    if (op != 1)
        return 1;
    // Held for the whole copy, so that p does not mix values from two updates made under the lock.
    // Keys, passphrase and 802.1X texts are not copied and keep the caller's values.
    Lock();
    const PROFILE_SETTING& c = m_CurrentSetting;
    p->nAdvancedMode[0] = c.nAdvancedMode[0];
    p->nAdvancedMode[1] = c.nAdvancedMode[1];
    // Out-of-range values are replaced by the same fallbacks that ReadCurrent uses: here 2 (auto),
    // for the channel index 10.
    p->nAuthentication = c.nAuthentication >= 0 && c.nAuthentication <= 8 ? c.nAuthentication : 2;
    p->nRadioOff = c.nRadioOff;
    p->nChannel = c.nChannel >= 0 && c.nChannel <= 26 ? c.nChannel : 10;
    p->nRegion = c.nRegion >= 1 && c.nRegion <= 12 ? c.nRegion : 0;
    std::memcpy(p->szSSID, c.szSSID, sizeof p->szSSID);
    p->szSSID[sizeof p->szSSID - 1] = '\0';
    p->nEncryption = c.nEncryption >= 1 && c.nEncryption <= 3 ? c.nEncryption : 0;
    p->nBeaconInterval = c.nBeaconInterval;
    p->nDefaultKey = c.nDefaultKey;
    p->nFragThreshold = c.nFragThreshold;
    p->nRTSThreshold = c.nRTSThreshold;
    p->nNetworkMode = c.nNetworkMode == 0 || c.nNetworkMode == 2 ? c.nNetworkMode : 1;
    p->nPowerSave = c.nPowerSave == 1 || c.nPowerSave == 2 ? c.nPowerSave : 0;
    p->nPreamble = c.nPreamble == 0 || c.nPreamble == 2 ? c.nPreamble : 1;
    p->nTxRateAuto = c.nTxRateAuto;
    // Only one of the two fields is written; the other keeps what the caller had in it.
    if (Is11nModel())
        p->nLinkSpeed = c.nLinkSpeed;
    else
        p->nTxRate = IsRate(c.nTxRate) ? c.nTxRate : 0;
    std::memcpy(p->nWirelessMode, c.nWirelessMode, sizeof p->nWirelessMode);
    Unlock();
    return 1;
}

// Unlike QNB_AssociationProperty, op 1 here asks the library itself. The lock spans the whole
// series of library calls, so other users of the lock cannot interleave theirs.
int CWirelessNICAdapter::DoAssociationProperty(int op, PROFILE_SETTING* p)
{
    if (!p)
        return 1;
    Lock();
    if (op == 0)
        Apply(p);
    else if (op == 1)
        ReadCurrent(p);
    Unlock();
    return 1;
}

int CWirelessNICAdapter::ApplyStoredProfile(CProfileStore& store, int index)
{
    CStringArray names;
    // The count comes from a fresh load of the names, so the index is checked against what is
    // stored now.
    const int count = store.LoadProfileNames(names);
    if (index < 1 || index > count)
        return 0;
    // Zeroed first, because ReadProfile leaves the fields it does not store untouched.
    PROFILE_SETTING p{};
    store.ReadProfile(index, &p);
    DoAssociationProperty(0, &p);
    return 1;
}

// Called by DoAssociationProperty with the lock held and a non-null record. Out-of-range choices
// are replaced before they reach the library.
void CWirelessNICAdapter::Apply(PROFILE_SETTING* caller)
{
    // Work on a copy whose texts are terminated inside their fields,
    // whatever the caller's record holds.
    PROFILE_SETTING p = *caller;
    p.szSSID[sizeof p.szSSID - 1] = '\0';
    for (auto& key : p.szWEPKey)
        key[sizeof key - 1] = '\0';
    p.szPassphrase[sizeof p.szPassphrase - 1] = '\0';

    // Also passed below as the cipher that goes with a passphrase.
    const int e = p.nEncryption >= 1 && p.nEncryption <= 3 ? p.nEncryption : 0;
    API_SetNetworkType(p.nNetworkMode == 0 || p.nNetworkMode == 2 ? p.nNetworkMode : 1);
    if (e == 1) {
        for (int i = 0; i < 4; ++i)
            API_SetWEPKey(i, p.nKeyLength, p.szWEPKey[i]);
        API_SetDefaultKeyID(p.nDefaultKey);
    }
    API_SetEncryptionMode(e);

    const int auth = p.nAuthentication >= 0 && p.nAuthentication <= 8 ? p.nAuthentication : 2;
    API_SetAuthenticationMode(auth);
    // WPA, WPA2 and 802.1X take the certificate and login texts; the pre-shared-key modes and
    // WPA-None take a passphrase. Open, shared and auto need nothing more here.
    switch (auth) {
    case 3:
    case 6:
    case 8: {
        DOT1X_SETTING dot1x{};
        std::memcpy(dot1x.szClientCertHash, p.szClientCertHash, sizeof dot1x.szClientCertHash);
        std::memcpy(dot1x.szCAHash, p.szCAHash, sizeof dot1x.szCAHash);
        std::memcpy(dot1x.szDomainName, p.szDomainName, sizeof dot1x.szDomainName);
        std::memcpy(dot1x.szLoginName, p.szLoginName, sizeof dot1x.szLoginName);
        API_SetWPA(dot1x);
        break;
    }
    case 4:
    case 7:
        // The SSID goes along with the passphrase, since WPA derives the pre-shared key from both.
        API_SetWPAPSKKey(e, p.szPassphrase, p.szSSID);
        break;
    case 5:
        API_SetWPANoneKey(e, p.szPassphrase, p.szSSID);
        break;
    default:
        break;
    }

    API_SetPreambleMode(p.nPreamble == 0 || p.nPreamble == 2 ? p.nPreamble : 1);
    API_SetFragmentationThreshold(p.nFragThreshold);
    WIRELESS_MODE mode{};
    std::memcpy(mode.nFlag, p.nWirelessMode, sizeof p.nWirelessMode);
    API_SetWirelessMode(mode);
    API_SetTxRate(p.nTxRateAuto, IsRate(p.nTxRate) ? p.nTxRate : 0);
    API_SetRTSThreshold(p.nRTSThreshold);
    API_SetPowerSaveMode(p.nPowerSave == 1 || p.nPowerSave == 2 ? p.nPowerSave : 0);
    // Only an ad hoc station picks its channel; in infrastructure mode the access point determines
    // it.
    if (p.nNetworkMode == 0)
        API_SetChannel(ChannelCodeOf(p.nChannel));
    // Writes back the plan the library reports; the profile's nRegion is not used.
    API_SetChannelPlanByCountry(API_GetChannelPlanByCountry());
    // On this model a zero beacon interval becomes 100, also in the caller's record, which is the
    // only change Apply makes to it.
    if (std::strcmp(m_szModelName, "QHE503") == 0 && p.nBeaconInterval == 0) {
        p.nBeaconInterval = 100;
        caller->nBeaconInterval = 100;
    }
    API_SetBeaconInterval(p.nBeaconInterval);
    API_SetHTMode(1);
    API_SetBandwidth(-1);
    API_SetGuardInterval(-1);
    API_SetExtChannelMode(-1);
    API_SetMIMO(-1);
    // Set last, when all other settings have already been handed over.
    API_SetSSID(p.szSSID);
}

// Runs under the lock taken by DoAssociationProperty. Fields not read here, such as the keys and
// the transmit power, keep the caller's values.
void CWirelessNICAdapter::ReadCurrent(PROFILE_SETTING* p)
{
    API_GetAdvancedMode(p->nAdvancedMode);
    const int auth = API_GetAuthenticationMode();
    p->nAuthentication = auth >= 0 && auth <= 8 ? auth : 2;
    p->nRadioOff = API_GetRadioOff();
    p->nChannel = ChannelIndexOf(API_GetChannel());
    const int region = API_GetChannelPlanByCountry();
    p->nRegion = region >= 1 && region <= 12 ? region : 0;
    char ssid[33] = {};
    API_GetSSID(ssid);
    ssid[32] = '\0';
    // Copies all 33 bytes, so nothing of a longer earlier SSID remains behind the new one.
    std::memcpy(p->szSSID, ssid, sizeof ssid);
    int encryption = 0;
    API_GetEncryptionMode(&encryption);
    p->nEncryption = encryption >= 1 && encryption <= 3 ? encryption : 0;
    p->nBeaconInterval = API_GetBeaconInterval();
    p->nDefaultKey = API_GetDefaultKeyID();
    p->nFragThreshold = API_GetFragmentationThreshold();
    p->nRTSThreshold = API_GetRTSThreshold();
    const int type = API_GetNetworkType();
    p->nNetworkMode = type == 0 || type == 2 ? type : 1;
    const int powerSave = API_GetPowerSaveMode();
    p->nPowerSave = powerSave == 1 || powerSave == 2 ? powerSave : 0;
    const int preamble = API_GetPreambleMode();
    p->nPreamble = preamble == 0 || preamble == 2 ? preamble : 1;
    // On the listed models nTxRateAuto and nTxRate stay as they were; on others nLinkSpeed does.
    if (Is11nModel()) {
        int first = 0, speed = 0;
        API_GetLinkSpeed(&first, &speed);
        p->nLinkSpeed = speed;
    } else {
        int rateAuto = 0, rate = 0;
        API_GetTxRate(&rateAuto, &rate);
        p->nTxRateAuto = rateAuto;
        p->nTxRate = IsRate(rate) ? rate : 0;
    }
    WIRELESS_MODE mode{};
    API_GetWirelessMode(&mode);
    std::memcpy(p->nWirelessMode, mode.nFlag, sizeof p->nWirelessMode);
}
