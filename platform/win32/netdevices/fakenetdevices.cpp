/*
 * Imitates the setup interface over a table of devices kept in memory. AddDevice fills the table;
 * GetClassDevsA picks matching devices into a List, whose address serves as the handle, and
 * EnumDeviceInfo gives each one a DevInst by which the later calls find it again. A state change
 * takes two steps, SetClassInstallParamsA and then CallClassInstaller, which adds a line to g_log.
 * The globals have no lock, so calls must not overlap between threads.
 */
#include "fakenetdevices.h"

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace fakenet {
namespace {

struct Device {
    std::string setupClass;
    bool hasService;
    std::string service;
    bool present;
};

// The three vectors run in parallel, one entry per device in the list. With devices Net, USB, Net,
// a query for Net gives members {0, 2}, so list position 1 is device 2.
struct List {
    std::vector<size_t> members;  // indices into the device table
    std::vector<SP_PROPCHANGE_PARAMS> params;
    std::vector<bool> paramsSet;
};

std::vector<Device> g_devices;
std::set<List*> g_lists;
std::string g_log;
bool g_failInstaller = false;

// Each class name maps to a GUID of its own (first word = a hash of the name).
GUID GuidOf(const std::string& name)
{
    GUID g{};
    g.Data1 = 0x4D36E972;
    // The hash goes into the 16-bit Data2 and wraps there: "Net" gives 78, then 78 * 31 + 101 =
    // 2519, then 2519 * 31 + 116 = 78205, kept as 12669.
    for (char c : name)
        g.Data2 = static_cast<unsigned short>(g.Data2 * 31 + static_cast<unsigned char>(c));
    g.Data3 = 0xE325;
    return g;
}

List* Lookup(HDEVINFO h)
{
    // The handle is compared as an address and not read through, so INVALID_HANDLE_VALUE or null
    // simply is not found.
    auto* l = static_cast<List*>(h);
    return g_lists.count(l) ? l : nullptr;
}

bool Member(List* l, PSP_DEVINFO_DATA data, size_t& position)
{
    // DevInst is a position in this list, as set by EnumDeviceInfo, not an index into g_devices.
    if (!l || !data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->DevInst >= l->members.size())
        return false;
    position = data->DevInst;
    return true;
}

}  // namespace

void Reset()
{
    g_devices.clear();
    g_log.clear();
    g_failInstaller = false;
}

void AddDevice(const char* setupClass, const char* service, bool present)
{
    g_devices.push_back(Device{setupClass, service != nullptr, service ? service : "", present});
}

std::string ChangeLog() { return g_log; }
int OpenLists() { return static_cast<int>(g_lists.size()); }
void FailClassInstaller() { g_failInstaller = true; }

BOOL WINAPI ClassGuidsFromNameA(PCSTR name, LPGUID guids, DWORD size, PDWORD required)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (required)
        *required = 1;
    if (guids && size >= 1)
        guids[0] = GuidOf(name);
    return TRUE;
}

HDEVINFO WINAPI GetClassDevsA(const GUID* classGuid, PCSTR, HWND, DWORD flags)
{
    auto list = std::make_unique<List>();
    for (size_t i = 0; i < g_devices.size(); ++i) {
        const Device& d = g_devices[i];
        if ((flags & DIGCF_PRESENT) && !d.present)
            continue;
        // Without DIGCF_ALLCLASSES a null class matches nothing, and the caller gets a valid but
        // empty list.
        if (!(flags & DIGCF_ALLCLASSES) && (!classGuid || !IsEqualGUID(*classGuid, GuidOf(d.setupClass))))
            continue;
        list->members.push_back(i);
    }
    list->params.resize(list->members.size());
    list->paramsSet.assign(list->members.size(), false);
    List* raw = list.release();
    g_lists.insert(raw);
    return raw;
}

BOOL WINAPI EnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA data)
{
    List* l = Lookup(h);
    if (!l || !data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= l->members.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->ClassGuid = GuidOf(g_devices[l->members[index]].setupClass);
    data->DevInst = index;
    data->Reserved = 0;
    return TRUE;
}

BOOL WINAPI GetDeviceRegistryPropertyA(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                       PBYTE buffer, DWORD size, PDWORD required)
{
    size_t pos;
    List* l = Lookup(h);
    if (!Member(l, data, pos) || property != SPDRP_SERVICE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Device& d = g_devices[l->members[pos]];
    if (!d.hasService) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Counts the terminator: "abc" needs 4 bytes. The size is reported before the buffer is
    // tested, so a first call without a buffer can ask for it.
    const DWORD needed = static_cast<DWORD>(d.service.size() + 1);
    if (required)
        *required = needed;
    if (type)
        *type = REG_SZ;
    if (!buffer || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, d.service.c_str(), needed);
    return TRUE;
}

BOOL WINAPI SetClassInstallParamsA(HDEVINFO h, PSP_DEVINFO_DATA data, PSP_CLASSINSTALL_HEADER params, DWORD size)
{
    size_t pos;
    List* l = Lookup(h);
    // Two sizes are checked: cbSize covers the header alone, size the whole SP_PROPCHANGE_PARAMS.
    // That structure begins with the header, which is what the cast below relies on.
    if (!Member(l, data, pos) || !params || size != sizeof(SP_PROPCHANGE_PARAMS) ||
        params->cbSize != sizeof(SP_CLASSINSTALL_HEADER) || params->InstallFunction != DIF_PROPERTYCHANGE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    l->params[pos] = *reinterpret_cast<SP_PROPCHANGE_PARAMS*>(params);
    l->paramsSet[pos] = true;
    return TRUE;
}

BOOL WINAPI CallClassInstaller(DI_FUNCTION function, HDEVINFO h, PSP_DEVINFO_DATA data)
{
    size_t pos;
    List* l = Lookup(h);
    // Parameters must have been set for this device in this same list. They stay set, so a second
    // call logs the change again.
    if (!Member(l, data, pos) || function != DIF_PROPERTYCHANGE || !l->paramsSet[pos] || g_failInstaller) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SP_PROPCHANGE_PARAMS& p = l->params[pos];
    if (p.Scope != DICS_FLAG_CONFIGSPECIFIC || p.HwProfile != 0 ||
        (p.StateChange != DICS_ENABLE && p.StateChange != DICS_DISABLE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Device& d = g_devices[l->members[pos]];
    g_log += (p.StateChange == DICS_ENABLE ? "enable " : "disable ") + d.service + "\n";
    return TRUE;
}

BOOL WINAPI DestroyDeviceInfoList(HDEVINFO h)
{
    List* l = Lookup(h);
    if (!l) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Taken out of the set before deletion, because Lookup accepts whatever the set holds.
    g_lists.erase(l);
    delete l;
    return TRUE;
}

}  // namespace fakenet
