// CWZCProfileExporter: hands a profile to Windows' own wireless
// configuration as a wireless provisioning profile (XML), for the adapter
// that the outside library names.
#pragma once

#include "core/ProfileSetting.h"
#include "zvafx/str.h"

#include <windows.h>

#include <vector>

// The XML namespace of Windows' wireless provisioning profiles.
#define WZC_PROFILE_NAMESPACE "http://www.microsoft.com/provisioning/WirelessProfile"

class CWZCProfileExporter {
public:
    CWZCProfileExporter();
    // Exports the stored profile once more (nothing when none was stored).
    virtual ~CWZCProfileExporter();
    CWZCProfileExporter(const CWZCProfileExporter&) = delete;
    CWZCProfileExporter& operator=(const CWZCProfileExporter&) = delete;

    // Stores the profile and the adapter text (API_GetAdapterGUID) and
    // exports at once; returns 1. Failures are not reported.
    int ExportProfile(PROFILE_SETTING profile, const char* adapter);

    // The provisioning document for a profile.
    static CString BuildXml(const PROFILE_SETTING& profile);
    // Whether the adapter text names the adapter of that GUID: the whole
    // GUID when the text is one, else the text must contain the GUID's
    // second and third fields ("%X").
    static bool AdapterMatches(const char* adapter, const GUID& guid);

    // Where the physical adapters come from (the network configuration
    // objects by default); tests substitute a list.
    typedef bool (*AdapterSource)(std::vector<GUID>& out);
    static void SetAdapterSource(AdapterSource source);
    static bool NetCfgPhysicalAdapters(std::vector<GUID>& out);

    // CreateProfile calls made by the last export, for diagnostics.
    int m_nLastCalls = 0;
    int m_nLastSuccesses = 0;

private:
    void Export();

    PROFILE_SETTING m_Profile;
    CString m_strAdapter;
};
