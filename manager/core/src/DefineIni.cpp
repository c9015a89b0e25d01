/*
 * Reads define.ini through the Windows private-profile calls. The constructor turns entries of the
 * PARA section into switches once, while GetText and GetPara read the file when called, from the
 * chosen section and from PARA.
 */
#include "core/DefineIni.h"

#include <windows.h>

namespace {

// Without the leading ".\" Windows would look for the file in its own directory.
constexpr const char kDefineFile[] = ".\\define.ini";

}  // namespace

CDefineIni::CDefineIni()
{
    // is gives 1 for one word only, isNot gives 0 for one word only: the text ABC yields 0 for
    // CUSTOMER but 1 for VEXAMODE.
    auto is = [this](const char* key, const char* word) { return GetPara(key) == word ? 1 : 0; };
    auto isNot = [this](const char* key, const char* word) { return GetPara(key) == word ? 0 : 1; };
    m_bCustomerOEM = is("CUSTOMER", "OEM");
    m_bApChannel = is("APCHANNEL", "ON");
    m_bFirstScan = is("FIRSTSCAN", "ON");
    m_bAutoScan = is("AUTOSCAN", "ON");
    m_bVexaMode = isNot("VEXAMODE", "OFF");
    m_bRealSoundOut = isNot("REALSOUNDOUT", "OFF");
    m_bEsdTestMode = is("ESDTESTMODE", "ON");
    m_bSendFixQuery = is("SENDFIXQUERY", "ON");
    m_bSendFixFind = isNot("SENDFIXFIND", "OFF");
    m_bQueryCheck = is("QUERYCHECK", "ON");
    m_strFileName = kDefineFile;
    m_strSection = "DATA";
}

CString CDefineIni::Read(const char* section, const char* key, const char* def) const
{
    // A null key would make the call list the section's key names instead.
    if (!key)
        return CString(def);
    char buf[kMaxText + 1] = {};
    ::GetPrivateProfileStringA(section, key, def ? def : "", buf, sizeof buf, kDefineFile);
    return CString(buf);
}

CString CDefineIni::GetText(const char* key, const char* def) const
{
    return Read(m_strSection.IsEmpty() ? "DATA" : m_strSection.GetString(), key, def);
}

CString CDefineIni::GetPara(const char* key, const char* def) const
{
    return Read("PARA", key, def);
}
