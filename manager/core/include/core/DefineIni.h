// CDefineIni: the user-interface text store. Every caption, label and
// message passes through GetText with its English text as key and default;
// a [DATA] entry of .\define.ini replaces it. [PARA] holds option flags,
// read once when the store is built.
#pragma once

#include "zvafx/str.h"

class CDefineIni {
public:
    static constexpr int kMaxText = 511;

    CDefineIni();
    virtual ~CDefineIni() = default;

    // The value of key in [DATA] (at most 511 characters), def when missing.
    CString GetText(const char* key, const char* def) const;
    CString GetText(const char* key) const { return GetText(key, ""); }
    // The value of key in [PARA] (at most 511 characters), def when missing.
    CString GetPara(const char* key, const char* def) const;
    CString GetPara(const char* key) const { return GetPara(key, ""); }

    // [PARA] flags (nothing else in the system reads them).
    int m_bCustomerOEM;    // "CUSTOMER" is "OEM"
    int m_bApChannel;      // "APCHANNEL" is "ON"
    int m_bFirstScan;      // "FIRSTSCAN" is "ON"
    int m_bAutoScan;       // "AUTOSCAN" is "ON"
    int m_bVexaMode;       // "VEXAMODE" is not "OFF"
    int m_bRealSoundOut;   // "REALSOUNDOUT" is not "OFF"
    int m_bEsdTestMode;    // "ESDTESTMODE" is "ON"
    int m_bSendFixQuery;   // "SENDFIXQUERY" is "ON"
    int m_bSendFixFind;    // "SENDFIXFIND" is not "OFF"
    int m_bQueryCheck;     // "QUERYCHECK" is "ON"

private:
    CString Read(const char* section, const char* key, const char* def) const;

    CString m_strFileName;
    CString m_strSection;
};

// The program's one text store, built before the application object runs.
extern CDefineIni g_DefineIni;
