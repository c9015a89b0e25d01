/*
 * Reads and writes the settings file directly at each call and files wizard profiles in the
 * profile store. StoreHasRoomFor and StoreUnderSsid use the same name lookup, so the first tells
 * beforehand whether the second finds a place.
 */
#include "Settings.h"

#include "ZanteloLogic.h"
#include "core/DefineIni.h"
#include "core/ProfileStore.h"

#include <windows.h>

#include <vector>

CString ReadSetting(const char* key, const char* def, int maxChars)
{
    // The API's size includes the terminator: 99 characters need 100 bytes, and longer values are
    // cut.
    std::vector<char> buf(static_cast<size_t>(maxChars) + 1, '\0');
    ::GetPrivateProfileStringA(ZANTELO_SECTION, key, def, buf.data(), static_cast<DWORD>(buf.size()), ZANTELO_INI_FILE);
    return CString(buf.data());
}

void WriteSetting(const char* key, const char* value)
{
    ::WritePrivateProfileStringA(ZANTELO_SECTION, key, value, ZANTELO_INI_FILE);
}

CString ReadModelName(int maxChars)
{
    return ReadSetting("ModelName", "", maxChars);
}

CString Text(const char* english)
{
    return g_DefineIni.GetText(english, english);
}

CString MessageBoxTitle()
{
    return zantelo::IsSubBrand(static_cast<const char*>(ReadModelName())) ? "Casavo" : "Norvane";
}

bool IsLeadByte(unsigned char c)
{
    return ::IsDBCSLeadByte(c) != FALSE;
}

void SetRadioDefaults(PROFILE_SETTING& p)
{
    p.nRegion = 10;
    p.nPowerSave = 0;
    p.nPreamble = 1;
    p.nTxRateAuto = 1;
    p.nTxRate = 12;
    p.nFragThreshold = 2432;
    p.nRTSThreshold = 2432;
    p.nTxPower = 5;
    p.nWirelessMode[0] = p.nWirelessMode[4] = p.nWirelessMode[6] = 1;
}

bool StoreHasRoomFor(const CProfileStore& store, int count, const PROFILE_SETTING& p)
{
    // A known SSID fits even in a full store, since it is overwritten in place.
    return store.FindProfile(p.szSSID) != -1 || count < CProfileStore::kMaxProfiles;
}

BOOL StoreUnderSsid(CProfileStore& store, int count, const PROFILE_SETTING& p)
{
    int index = store.FindProfile(p.szSSID);
    if (index == -1) {
        // Profiles count from 1: with 3 stored, the new one becomes 4. The count and current
        // profile change only after the write succeeds.
        if (!store.WriteProfile(count + 1, &p, p.szSSID))
            return FALSE;
        store.SetProfileNumber(count + 1);
        store.SetCurrentProfile(count + 1);
        return TRUE;
    }
    store.WriteProfile(index, &p, p.szSSID);
    store.SetCurrentProfile(index);
    return TRUE;
}
