// The two profile stores behind IProfile: the INI file "Profile.rec" beside
// the calling program, and Windows' WLAN profile store of the adapter.
#pragma once

#include "PwkCommon.h"
#include "WlanXml.h"
#include "ProfileFile.h"

#include <map>

namespace pwk {

class IProfile {
public:
    virtual DWORD GetVersion() = 0;
    virtual DWORD Add(const PWKPROFILE* record) = 0;
    virtual DWORD Delete(const PWKPROFILE* record) = 0;
    virtual DWORD DeleteAll() = 0;
    virtual DWORD Modify(const PWKPROFILE* record) = 0;
    virtual DWORD GetCurrent(PWKPROFILE* record) = 0;
    virtual DWORD SetCurrent(const PWKPROFILE* record) = 0;
    virtual DWORD GetList(void** list) = 0;
    virtual DWORD Init(HANDLE client, const GUID* iface) = 0;
    virtual ~IProfile() = default;
};

// An INI file held in memory: sections and keys in file order, looked up
// without regard to case. Values read as the private-profile functions read
// them (blanks around a value dropped, one pair of enclosing quotes removed)
// and written so that they read back unchanged.
class IniFile {
public:
    DWORD Load(const std::string& path);  // a missing file is an empty one
    // Writes the whole file to a temporary file beside it and puts it in
    // place in one step, so a failure leaves the old file whole.
    DWORD Save(const std::string& path) const;
    // The same as text: what a file holds, and what Save writes.
    void Parse(const std::string& text);
    std::string Text() const;

    std::string Get(const std::string& section, const std::string& key, const std::string& fallback) const;
    bool Has(const std::string& section, const std::string& key) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);
    void Clear() { m_sections.clear(); }

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    const Section* Find(const std::string& section) const;
    std::vector<Section> m_sections;
};

class CProfile : public IProfile {
public:
    CProfile();                                  // "Profile.rec" beside the program
    explicit CProfile(const std::string& folder);  // in folder (ending in a separator)
    DWORD GetVersion() override { return PWK_PROFILE_VERSION_INI; }
    DWORD Add(const PWKPROFILE* record) override;
    DWORD Delete(const PWKPROFILE* record) override;
    DWORD DeleteAll() override;
    DWORD Modify(const PWKPROFILE* record) override;
    DWORD GetCurrent(PWKPROFILE* record) override;
    DWORD SetCurrent(const PWKPROFILE* record) override;
    DWORD GetList(void** list) override;
    DWORD Init(HANDLE, const GUID*) override { return 0; }

    const std::string& Path() const { return m_iniPath; }

private:
    // Reads the file and the cached list from it, so every operation works
    // on all stored profiles in section order.
    DWORD Load(IniFile& ini);
    static void ReadSection(const IniFile& ini, const std::string& section, PWKPROFILE& record);
    static void WriteSection(IniFile& ini, const std::string& section, const PWKPROFILE& record);
    DWORD Rewrite(const std::string& current);

    std::string m_folder;
    std::string m_iniPath;
    OwnedList<PWKPROFILE> m_cache;
};

class CProfileX : public IProfile {
public:
    DWORD GetVersion() override { return PWK_PROFILE_VERSION_SYSTEM; }
    DWORD Add(const PWKPROFILE* record) override { return Store(record, FALSE); }
    DWORD Delete(const PWKPROFILE* record) override;
    DWORD DeleteAll() override;
    DWORD Modify(const PWKPROFILE* record) override { return Store(record, TRUE); }
    DWORD GetCurrent(PWKPROFILE* record) override;
    DWORD SetCurrent(const PWKPROFILE* record) override;
    DWORD GetList(void** list) override;
    DWORD Init(HANDLE client, const GUID* iface) override;

    DWORD Refresh();

private:
    DWORD Store(const PWKPROFILE* record, BOOL overwrite);
    DWORD ProfileNames(std::vector<std::wstring>& names);

    HANDLE m_client = nullptr;
    GUID m_iface{};
    CWlanXml m_xml;
    OwnedList<PWKPROFILE> m_cache;
};

}  // namespace pwk
