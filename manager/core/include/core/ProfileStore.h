// CProfileStore: named profiles as "Profile-%d" sections of the settings
// file, with the count ("Profile Number") and the 1-based current profile
// ("Current Profile") in [Current Setting].
//
// Capacity: profiles 1..99. The store refuses to write or count past that
// (WriteProfile, SetProfileNumber and AddProfile report the refusal) and
// reads a larger stored count as 99, so the name table is never overrun.
#pragma once

#include "core/IniFile.h"
#include "core/ProfileSetting.h"
#include "zvafx/coll.h"
#include "zvafx/str.h"

// Network keys are stored shifted character by character by a fixed text,
// so that they do not show in the file at a glance. Files and other tools
// rely on this exact form.
class CKeyScrambler {
public:
    CKeyScrambler() = default;
    virtual ~CKeyScrambler() = default;
    CString Scramble(const char* text) const;
    CString Unscramble(const char* text) const;
};

class CProfileStore {
public:
    static constexpr int kMaxProfiles = 99;

    CProfileStore() = default;
    virtual ~CProfileStore() = default;

    void SetIniFileName(const char* file) { m_strIniFile = file; }
    // The files the profiles go to (the system's unless a test gives another).
    void SetStore(IIniStore* store)
    {
        m_IniFile.SetStore(store);
        m_store = &m_IniFile.Store();
    }

    // Writes every key of section index; FALSE (nothing written) when index
    // is not 1..99.
    BOOL WriteProfile(int index, const PROFILE_SETTING* p, const char* name);
    // Fills the stored fields of out from section index (defaults for what is
    // missing); other fields keep their values. Returns the profile name.
    CString ReadProfile(int index, PROFILE_SETTING* out);
    // Loads the stored names: out[i - 1] and the store's own table get name i.
    int LoadProfileNames(CStringArray& out);
    // Keeps and writes the count; FALSE (nothing changed) outside 0..99.
    BOOL SetProfileNumber(int n);
    // 1-based index of name among the names loaded last (exact, case-
    // sensitive), or -1.
    int FindProfile(const char* name) const;
    void SetCurrentProfile(int n);
    // "Current Profile" as stored (default 1).
    int GetCurrentProfile();
    // The current profile only when it names a stored profile (1..count),
    // else 0: what a caller applies.
    int GetValidCurrentProfile();
    // Removes profile index of count; FALSE when index is not 1..count or
    // count is past the capacity.
    BOOL DeleteProfile(int index, int count);
    // The whole adding sequence: overwrites the profile of that name or
    // appends it. Returns its index, or 0 when the store is full.
    int AddProfile(const PROFILE_SETTING* p, const char* name);

    int GetCount() const { return m_nCount; }

    // Default WEP keys for a profile without them: [Current Setting]
    // "Default WEP Key1".."Default WEP Key4", with built-in fallbacks.
    CString DefaultWepKey(int n);

    CString m_Names[100];
    int m_nCount = 0;
    CKeyScrambler m_Scrambler;
    CIniFile m_IniFile;
    CString m_strIniFile;

private:
    IIniStore* m_store = &SystemIniStore();
    CString ReadValue(const char* section, const char* key, const char* def, int maxChars);
    int ReadStoredCount();
};
