// Advanced properties of the adapter (its driver's Ndi\params) and the
// adapter restart that makes the driver read them again.
#pragma once

#include "PwkCommon.h"

namespace pwk {

class CPropertyParam {
public:
    CPropertyParam();
    CPropertyParam(const CPropertyParam&) = delete;
    CPropertyParam& operator=(const CPropertyParam&) = delete;

    DWORD Locate(const std::string& guidText);
    DWORD Read(void** list);
    DWORD Write(const PWKLIST* list);
    // The class subkey of the located adapter ("{4D36E972-...}\\NNNN").
    std::string DriverKey() const;

private:
    struct Param;
    DWORD WriteOne(PWKNDIPARAMS& p);
    void Clear();
    void Sync();

    std::vector<std::unique_ptr<Param>> m_params;
    std::vector<void*> m_pointers;
    PWKLIST m_list{};
    std::string m_guid;
    std::string m_classKey;   // HKLM path of the adapter's class key
    std::string m_subkey;
    std::string m_paramsKey;

public:
    ~CPropertyParam();
};

class CDevState {
public:
    // Disables, then enables the adapter's device; true when it was enabled
    // again. driverKey picks the adapter among devices of the same driver.
    bool Restart(const std::string& service, const std::string& driverKey);

private:
    bool Change(DWORD state, const std::string& driverKey);
    std::string m_service;
};

}  // namespace pwk
