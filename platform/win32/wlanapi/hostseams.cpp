// The host side of a simulated wireless adapter. Wine has no network devices,
// so the adapter's NDIS device, its IP Helper view, its SetupAPI device entry
// and its device-interface broadcasts are simulated here as well, and a
// library that talks Native Wifi to us has its imports of those host
// functions pointed at this simulation. Every call that is not about a
// simulated adapter is passed on to the real function.
#include "simstate.h"

#include <dbt.h>
#include <iphlpapi.h>
#include <setupapi.h>

#include <algorithm>
#include <cstring>

namespace zvsim {
namespace {

// Must stay the same GUID as the text that BroadcastDevice appends to a USB device path.
const GUID kUsbClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
const GUID kNdisClass = {0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}};
// The setup class of network adapters. Every simulated device is reported under it.
const GUID kNetClass = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr DWORD kQueryGlobalStats = 0x00170002;
constexpr DWORD kOidCurrentAddress = 0x01010102;
constexpr DWORD kOidLinkSpeed = 0x00010107;

// Looks the function up in the DLL's export table. Patch changes import slots only, so this still
// finds the real function. The DLL must already be loaded, as GetModuleHandleA does not load it.
template <typename F>
F Real(const char* dll, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), name)));
}

// Accepts the braced form: 32 hex digits, 4 dashes and 2 braces make 38 characters. The text must
// not be null, and g is left untouched on failure.
bool ParseGuid(const char* text, GUID& g)
{
    unsigned long d1;
    // %2x and %4x store a whole unsigned int, so the parts are read into wide variables and
    // narrowed afterwards. Reading straight into the GUID's fields would overwrite their
    // neighbours.
    unsigned d2, d3, b[8];
    if (std::strlen(text) != 38 ||
        std::sscanf(text, "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                    &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    g.Data1 = d1;
    g.Data2 = static_cast<USHORT>(d2);
    g.Data3 = static_cast<USHORT>(d3);
    for (int k = 0; k < 8; ++k)
        g.Data4[k] = static_cast<BYTE>(b[k]);
    return true;
}

// ---- NDIS device

HANDLE WINAPI SimCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                             DWORD flags, HANDLE templ)
{
    static auto real = Real<decltype(&CreateFileA)>("kernel32.dll", "CreateFileA");
    GUID g;
    if (name && std::strncmp(name, "\\\\.\\{", 5) == 0 && ParseGuid(name + 4, g)) {
        DWORD injected = Enter("NdisOpen", name + 4);
        std::lock_guard<std::recursive_mutex> l(S().lock);
        Interface* i = S().Find(&g);
        // The interface must have been given an NDIS device with ZvWlanSim_SetNdis and be present
        // at this moment; an injected error goes before both.
        if (injected || !i || !i->ndis || !i->present) {
            SetLastError(injected ? injected : ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // a unique, closable handle value
        if (!h)
            return INVALID_HANDLE_VALUE;
        // The two containers are kept in step: SimDeviceIoControl recognises a handle by the map,
        // while SimCloseHandle clears the map entry only when the set held the handle.
        S().ndisHandles.insert(h);
        S().ndisHandleIface[h] = g;
        return h;
    }
    return real(name, access, share, sa, disposition, flags, templ);
}

// Used when no responder has been set. It answers two OIDs straight from the interface's state,
// under the lock until the bytes are copied. A missing interface and a configured refusal are
// dealt with before the OID is looked at.
DWORD WINAPI DefaultNdisResponder(const GUID* iface, DWORD oid, void* buffer, DWORD length, DWORD* written,
                                  DWORD* needed)
{
    std::lock_guard<std::recursive_mutex> l(S().lock);
    Interface* i = S().Find(iface);
    if (!i || !i->present)
        return ZVSIM_NDIS_STATUS_NOT_ACCEPTED;
    // Zero means no refusal; another value is returned as the NDIS status, whatever was asked.
    if (i->refusal)
        return i->refusal;
    const void* src;
    DWORD size;
    if (oid == kOidCurrentAddress) {
        src = i->mac;
        size = 6;
    } else if (oid == kOidLinkSpeed) {
        src = &i->linkSpeed;
        size = 4;
    } else {
        return ZVSIM_NDIS_STATUS_NOT_SUPPORTED;
    }
    *needed = size;
    // needed is already set here, so a responder's caller learns the size from a failed call. This
    // test also guards a null buffer, which SimDeviceIoControl passes with length 0.
    if (length < size)
        return ZVSIM_NDIS_STATUS_BUFFER_TOO_SHORT;
    std::memcpy(buffer, src, size);
    *written = size;
    return ZVSIM_NDIS_STATUS_SUCCESS;
}

// Answers queries on handles that SimCreateFileA made and passes other handles on. A simulated
// query is completed before the call returns, and the overlapped argument is not used.
BOOL WINAPI SimDeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                               LPDWORD returned, LPOVERLAPPED ov)
{
    static auto real = Real<decltype(&DeviceIoControl)>("kernel32.dll", "DeviceIoControl");
    GUID g;
    ZvSimNdisResponder responder;
    {
        // The GUID and the responder are copied out so that the responder runs without the lock
        // held by this call. It may then take its time or wait for another thread that needs the
        // state.
        std::lock_guard<std::recursive_mutex> l(S().lock);
        auto it = S().ndisHandleIface.find(h);
        if (it == S().ndisHandleIface.end())
            return real(h, code, in, inSize, out, outSize, returned, ov);
        g = it->second;
        responder = S().ndisResponder ? S().ndisResponder : DefaultNdisResponder;
    }
    // Read before the arguments are checked, so that Enter is told of a malformed call too;
    // without four bytes of input the OID counts as 0.
    DWORD oid = in && inSize >= 4 ? *static_cast<DWORD*>(in) : 0;
    DWORD injected = Enter("NdisQuery", std::to_string(oid));
    if (injected) {
        SetLastError(injected);
        return FALSE;
    }
    if (code != kQueryGlobalStats || !in || inSize != 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD written = 0, needed = 0;
    DWORD status = responder(&g, oid, out, out ? outSize : 0, &written, &needed);
    // Set before the status is examined, so it is written when the responder fails as well.
    if (returned)
        *returned = written;
    // NDIS statuses become the Win32 errors a caller reads with GetLastError. For example, asking
    // for the 6-byte address with a 4-byte buffer makes the default responder report it too short,
    // and the caller sees ERROR_INSUFFICIENT_BUFFER.
    switch (status) {
    case ZVSIM_NDIS_STATUS_SUCCESS:
        return TRUE;
    case ZVSIM_NDIS_STATUS_BUFFER_TOO_SHORT:
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    case ZVSIM_NDIS_STATUS_ADAPTER_NOT_READY:
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    case ZVSIM_NDIS_STATUS_NOT_SUPPORTED:
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    default:  // refused, for example while the device is being removed
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
}

// Forgets a simulated handle before really closing it. In the other order Windows could give the
// same value to a new object on another thread, and that object would be taken for the NDIS
// device. The real call is needed for simulated handles too, as they are events.
BOOL WINAPI SimCloseHandle(HANDLE h)
{
    static auto real = Real<decltype(&CloseHandle)>("kernel32.dll", "CloseHandle");
    {
        std::lock_guard<std::recursive_mutex> l(S().lock);
        if (S().ndisHandles.erase(h))
            S().ndisHandleIface.erase(h);
    }
    return real(h);
}

// ---- IP Helper

// The interfaces IP Helper sees: present ones with an address. The caller
// holds the state's lock.
std::vector<Interface*> IpInterfaces()
{
    // Holds pointers into the state, not copies, which is why the lock must outlast the use of the
    // list.
    std::vector<Interface*> list;
    for (auto& i : S().interfaces)
        if (i.hasIp && i.present)
            list.push_back(&i);
    return list;
}

// The caller holds the lock here too. Null means that no present interface with an address has
// this index; if two share an index, the first is returned.
Interface* IpInterface(DWORD index)
{
    for (Interface* i : IpInterfaces())
        if (i->ifIndex == index)
            return i;
    return nullptr;
}

// Follows the usual two-call pattern: a call with no buffer or a short one stores the needed size
// and fails with ERROR_BUFFER_OVERFLOW, and a second call fills the buffer. With no interface to
// list, the size is left as it was.
DWORD WINAPI SimGetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size)
{
    if (DWORD e = Enter("GetAdaptersInfo"))
        return e;
    if (!size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> l(S().lock);
    const std::vector<Interface*> list = IpInterfaces();
    if (list.empty())
        return ERROR_NO_DATA;
    ULONG need = static_cast<ULONG>(list.size() * sizeof(IP_ADAPTER_INFO));
    if (!info || *size < need) {
        *size = need;
        return ERROR_BUFFER_OVERFLOW;
    }
    // Clearing the whole buffer also terminates the strings: the strncpy limits below stay under
    // the size of their fields, so a text that is cut off still ends in a zero.
    std::memset(info, 0, need);
    for (size_t k = 0; k < list.size(); ++k) {
        Interface& i = *list[k];
        IP_ADAPTER_INFO& a = info[k];
        // The records lie side by side in the caller's buffer and are linked as well, since
        // callers walk the list by Next; the last link is null.
        a.Next = k + 1 < list.size() ? &info[k + 1] : nullptr;
        a.ComboIndex = i.ifIndex;
        std::strncpy(a.AdapterName, GuidText(i.guid).c_str(), MAX_ADAPTER_NAME_LENGTH);
        std::strncpy(a.Description, Narrow(i.description).c_str(), MAX_ADAPTER_DESCRIPTION_LENGTH);
        a.AddressLength = 6;
        std::memcpy(a.Address, i.mac, 6);
        a.Index = i.ifIndex;
        a.Type = 71;  // IEEE 802.11
        std::strncpy(a.IpAddressList.IpAddress.String, i.ip.c_str(), 15);
        std::strncpy(a.IpAddressList.IpMask.String, "255.255.255.0", 15);
        std::strncpy(a.GatewayList.IpAddress.String, i.gateway.c_str(), 15);
    }
    return ERROR_SUCCESS;
}

// The caller chooses the interface through dwIndex. Four fields are filled in and the rest of the
// row stays as the caller left it.
DWORD WINAPI SimGetIfEntry(PMIB_IFROW row)
{
    if (DWORD e = Enter("GetIfEntry"))
        return e;
    if (!row)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> l(S().lock);
    const Interface* i = IpInterface(row->dwIndex);
    if (!i)
        return ERROR_INVALID_DATA;
    row->dwType = 71;
    row->dwInOctets = i->inOctets;
    row->dwOutOctets = i->outOctets;
    row->dwOperStatus = i->connected ? IF_OPER_STATUS_OPERATIONAL : IF_OPER_STATUS_NON_OPERATIONAL;
    return ERROR_SUCCESS;
}

DWORD WINAPI SimGetInterfaceInfo(PIP_INTERFACE_INFO info, PULONG size)
{
    if (DWORD e = Enter("GetInterfaceInfo"))
        return e;
    if (!size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> l(S().lock);
    const std::vector<Interface*> list = IpInterfaces();
    if (list.empty())
        return ERROR_NO_DATA;
    // IP_INTERFACE_INFO declares its array with one element, so the size is counted from where the
    // array starts; adding to sizeof would count one entry twice. A short buffer is reported as
    // ERROR_INSUFFICIENT_BUFFER here, unlike in GetAdaptersInfo.
    ULONG need = static_cast<ULONG>(offsetof(IP_INTERFACE_INFO, Adapter) + list.size() * sizeof(IP_ADAPTER_INDEX_MAP));
    if (!info || *size < need) {
        *size = need;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    info->NumAdapters = static_cast<LONG>(list.size());
    for (size_t k = 0; k < list.size(); ++k) {
        info->Adapter[k].Index = list[k]->ifIndex;
        std::wstring n = L"\\DEVICE\\TCPIP_" + Widen(GuidText(list[k]->guid));
        wcsncpy(info->Adapter[k].Name, n.c_str(), MAX_ADAPTER_NAME - 1);
    }
    return ERROR_SUCCESS;
}

// Serves both release and renew. It checks that the index belongs to a visible interface and
// changes no address; a test that wants a change sets it with ZvWlanSim_SetIp and announces it
// with ZvWlanSim_AddressChanged.
DWORD AddressCall(const char* name, PIP_ADAPTER_INDEX_MAP map)
{
    if (DWORD e = Enter(name, map ? std::to_string(map->Index) : std::string("-")))
        return e;
    if (!map)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> l(S().lock);
    return IpInterface(map->Index) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

DWORD WINAPI SimIpReleaseAddress(PIP_ADAPTER_INDEX_MAP map)
{
    return AddressCall("IpReleaseAddress", map);
}

DWORD WINAPI SimIpRenewAddress(PIP_ADAPTER_INDEX_MAP map)
{
    return AddressCall("IpRenewAddress", map);
}

// Parks the caller's request until ZvWlanSim_AddressChanged or SimCancelIPChangeNotify completes
// it. The state keeps the bare pointer, so the OVERLAPPED and its event must stay alive until
// then.
DWORD WINAPI SimNotifyAddrChange(PHANDLE handle, LPOVERLAPPED ov)
{
    if (DWORD e = Enter("NotifyAddrChange"))
        return e;
    if (!ov || !ov->hEvent)
        return ERROR_NOT_SUPPORTED;  // only the overlapped form is simulated
    if (handle)
        *handle = nullptr;
    std::lock_guard<std::recursive_mutex> l(S().lock);
    // Makes HasOverlappedIoCompleted report the request as still running.
    ov->Internal = STATUS_PENDING;
    S().addressOverlapped.push_back(ov);
    return ERROR_IO_PENDING;
}

BOOL WINAPI SimCancelIPChangeNotify(LPOVERLAPPED ov)
{
    // The result is ignored, so an injected error does not make cancelling fail.
    Enter("CancelIPChangeNotify");
    std::lock_guard<std::recursive_mutex> l(S().lock);
    auto& v = S().addressOverlapped;
    auto it = std::find(v.begin(), v.end(), ov);
    // A request that is not in the list was never made or has already completed, so there is
    // nothing to cancel.
    if (it == v.end())
        return FALSE;
    v.erase(it);
    // as a cancelled request completes: the caller's event is signalled
    ov->Internal = static_cast<ULONG_PTR>(0xC0000120);
    // Signalled after Internal is set, so a thread that wakes up on the event reads the final
    // status.
    if (ov->hEvent)
        SetEvent(ov->hEvent);
    return TRUE;
}

// ---- SetupAPI

struct DevList {
    // Positions in the state's device list, not pointers: a position stays right when
    // ZvWlanSim_AddDevice appends, while a pointer might not. The HDEVINFO a caller holds is a
    // pointer to this struct.
    std::vector<size_t> devices;
    std::map<DWORD, SP_PROPCHANGE_PARAMS> params;  // by DevInst
};

// DevInst is the position plus one, so that 0 can mean no device: DevInst 1 is device 0. The
// caller holds the lock for as long as it uses the result.
Device* DeviceOf(DevList* list, PSP_DEVINFO_DATA data)
{
    if (!list || !data || data->DevInst == 0)
        return nullptr;
    size_t k = data->DevInst - 1;
    return k < S().devices.size() ? &S().devices[k] : nullptr;
}

HDEVINFO WINAPI SimSetupDiGetClassDevsA(const GUID* cls, PCSTR enumerator, HWND, DWORD flags)
{
    if (DWORD e = Enter("SetupDiGetClassDevsA", enumerator ? enumerator : "")) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::recursive_mutex> l(S().lock);
    auto* list = new DevList;
    for (size_t k = 0; k < S().devices.size(); ++k) {
        const Device& d = S().devices[k];
        // Simulated devices are all network adapters, so a class filter lets through either every
        // device or none. Disabled devices are listed as well, which lets a caller find one in
        // order to enable it.
        if (!(flags & DIGCF_ALLCLASSES) && cls && !IsEqualGUID(*cls, kNetClass))
            continue;
        // The enumerator is the part of the instance id before the first backslash, "USB" in
        // "USB\VID_1234\1", and is compared without regard to case.
        if (enumerator && *enumerator) {
            std::string head = d.instanceId.substr(0, d.instanceId.find('\\'));
            if (_stricmp(head.c_str(), enumerator) != 0)
                continue;
        }
        list->devices.push_back(k);
    }
    // Counts the lists handed out and not yet destroyed; SimSetupDiDestroyDeviceInfoList takes one
    // off.
    S().openDeviceLists++;
    return reinterpret_cast<HDEVINFO>(list);
}

BOOL WINAPI SimSetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA data)
{
    auto* list = reinterpret_cast<DevList*>(h);
    if (!list || h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // Running past the end is how callers notice that the enumeration is finished.
    if (index >= list->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->ClassGuid = kNetClass;
    // index counts within this filtered list, but DevInst refers to the whole state: if the list
    // holds just device 2, index 0 yields DevInst 3.
    data->DevInst = static_cast<DWORD>(list->devices[index] + 1);
    data->Reserved = 0;
    return TRUE;
}

BOOL WINAPI SimSetupDiGetDeviceRegistryPropertyA(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                                 PBYTE buffer, DWORD size, PDWORD required)
{
    std::lock_guard<std::recursive_mutex> l(S().lock);
    Device* d = DeviceOf(reinterpret_cast<DevList*>(h), data);
    if (!d) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string value;
    DWORD valueType = REG_SZ;
    // Builds a REG_MULTI_SZ: each string with its zero, then one more zero. "A" and "BC" take 2 +
    // 3 + 1 = 6 bytes. An empty list adds nothing and so counts as a missing property.
    auto multi = [&](const std::vector<std::string>& v) {
        for (auto& s : v)
            value += s + '\0';
        if (!v.empty())
            value += '\0';
        valueType = REG_MULTI_SZ;
    };
    switch (property) {
    case SPDRP_HARDWAREID:
        multi(d->hardwareIds);
        break;
    case SPDRP_COMPATIBLEIDS:
        multi(d->compatibleIds);
        break;
    case SPDRP_SERVICE:
        // Without this test an empty service would become a single zero byte and pass for a
        // property that exists.
        if (!d->service.empty())
            value = d->service + '\0';
        break;
    case SPDRP_DRIVER:
        if (!d->driverKey.empty())
            value = d->driverKey + '\0';
        break;
    default:
        break;
    }
    // An empty value stands for a property the device does not have, including those not handled
    // above.
    if (value.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Type and size are stored before the buffer is checked, so a first call without a buffer can
    // ask for both. The size includes the terminating zeros.
    if (type)
        *type = valueType;
    if (required)
        *required = static_cast<DWORD>(value.size());
    if (!buffer || size < value.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, value.data(), value.size());
    return TRUE;
}

// Knows one class name, "Net". Another name succeeds with a count of 0, so a caller has to look at
// required and not just at the result. With size 0, "Net" stores 1 and fails with
// ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI SimSetupDiClassGuidsFromNameA(PCSTR name, LPGUID guids, DWORD size, PDWORD required)
{
    Enter("SetupDiClassGuidsFromNameA", name ? name : "");
    bool net = name && _stricmp(name, "Net") == 0;
    if (required)
        *required = net ? 1 : 0;
    if (net && guids && size >= 1)
        guids[0] = kNetClass;
    if (net && size < 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

// Just remembers the request for this device in this list, replacing an earlier one. The state
// changes when SimSetupDiCallClassInstaller is called with the same list.
BOOL WINAPI SimSetupDiSetClassInstallParamsA(HDEVINFO h, PSP_DEVINFO_DATA data, PSP_CLASSINSTALL_HEADER params,
                                             DWORD size)
{
    std::lock_guard<std::recursive_mutex> l(S().lock);
    auto* list = reinterpret_cast<DevList*>(h);
    // The header is the first member of SP_PROPCHANGE_PARAMS, so cbSize gives the header's size
    // while size gives that of the whole structure; the cast below depends on both. DeviceOf has
    // also ruled out a null list and null data by then.
    if (!DeviceOf(list, data) || !params || size != sizeof(SP_PROPCHANGE_PARAMS) ||
        params->cbSize != sizeof(SP_CLASSINSTALL_HEADER) || params->InstallFunction != DIF_PROPERTYCHANGE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    list->params[data->DevInst] = *reinterpret_cast<SP_PROPCHANGE_PARAMS*>(params);
    return TRUE;
}

// Carries out the enable or disable stored by SimSetupDiSetClassInstallParamsA, without which it
// fails. It works in three steps: copy what is needed under the lock, let Enter inject an error,
// then change the state.
BOOL WINAPI SimSetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO h, PSP_DEVINFO_DATA data)
{
    std::string instance;
    GUID iface{};
    bool hasIface = false, enable = false;
    {
        std::lock_guard<std::recursive_mutex> l(S().lock);
        auto* list = reinterpret_cast<DevList*>(h);
        Device* d = DeviceOf(list, data);
        auto it = d ? list->params.find(data->DevInst) : list->params.end();
        if (!d || function != DIF_PROPERTYCHANGE || it == list->params.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const SP_PROPCHANGE_PARAMS& p = it->second;
        // Just plain enabling and disabling in the configuration-specific scope is simulated;
        // other state changes, such as a restart, are refused.
        if ((p.StateChange != DICS_ENABLE && p.StateChange != DICS_DISABLE) || p.Scope != DICS_FLAG_CONFIGSPECIFIC) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        enable = p.StateChange == DICS_ENABLE;
        instance = d->instanceId;
        hasIface = d->hasIface;
        iface = d->iface;
    }
    // Comes before any change, so an injected error leaves the device and its interface as they
    // were.
    if (DWORD e = Enter("SetupDiCallClassInstaller", std::string(enable ? "enable " : "disable ") + instance)) {
        SetLastError(e);
        return FALSE;
    }
    {
        // The lock was released in between, so the device is looked up again by instance id
        // instead of through the old pointer. Devices that share an id are switched together.
        std::lock_guard<std::recursive_mutex> l(S().lock);
        for (auto& d : S().devices)
            if (d.instanceId == instance)
                d.enabled = enable;
    }
    // The adapter's interface comes and goes with its device. This is called once the lock taken
    // above has been released.
    if (hasIface) {
        ZvWlanSim_SetInterfacePresent(&iface, enable);
    }
    return TRUE;
}

BOOL WINAPI SimSetupDiDestroyDeviceInfoList(HDEVINFO h)
{
    // The list is freed below, so its handle must not be used again, nor destroyed a second time.
    if (!h || h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete reinterpret_cast<DevList*>(h);
    std::lock_guard<std::recursive_mutex> l(S().lock);
    S().openDeviceLists--;
    return TRUE;
}

// ---- device-interface broadcasts

HDEVNOTIFY WINAPI SimRegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags)
{
    if (DWORD e = Enter("RegisterDeviceNotificationA")) {
        SetLastError(e);
        return nullptr;
    }
    auto* f = static_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(filter);
    // The low four bits must be DEVICE_NOTIFY_WINDOW_HANDLE, which is 0: a service recipient (1)
    // and the flag for all interface classes (4) are both refused, so a registration stands for
    // one class. The filter may end before its name, which is not used.
    if (!recipient || !f || (flags & 0xF) != DEVICE_NOTIFY_WINDOW_HANDLE || f->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        f->dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Allocated for its address alone, which is a unique handle value while it lives.
    // SimUnregisterDeviceNotification frees it.
    auto* token = new char;
    std::lock_guard<std::recursive_mutex> l(S().lock);
    S().registrations[token] = State::Registration{static_cast<HWND>(recipient), f->dbcc_classguid};
    return token;
}

BOOL WINAPI SimUnregisterDeviceNotification(HDEVNOTIFY h)
{
    std::lock_guard<std::recursive_mutex> l(S().lock);
    auto it = S().registrations.find(h);
    // The handle is freed only if it is found among the registrations, so an unknown one, or one
    // already unregistered, gets an error instead of a second delete.
    if (it == S().registrations.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<char*>(it->first);
    S().registrations.erase(it);
    return TRUE;
}

// SendMessageA returns once the window has handled the message, so the buffer can be local. If the
// window belongs to another thread the sender waits for it, and a handler there may call functions
// that need the state's lock, so that lock should not be held here.
void Send(HWND hwnd, bool arrival, const GUID& cls, const std::string& name)
{
    // The structure ends in a name of variable length: its fixed part, the name and one
    // terminating zero.
    std::vector<char> buf(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1);
    auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buf.data());
    b->dbcc_size = static_cast<DWORD>(buf.size());
    b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    b->dbcc_classguid = cls;
    std::memcpy(b->dbcc_name, name.c_str(), name.size() + 1);
    SendMessageA(hwnd, WM_DEVICECHANGE, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(b));
}

// Returns copies, so that callers can send messages after the lock is released, even if a window
// unregisters meanwhile. A null class matches every registration.
std::vector<State::Registration> RegistrationsOf(const GUID* cls)
{
    std::vector<State::Registration> out;
    std::lock_guard<std::recursive_mutex> l(S().lock);
    for (auto& [token, r] : S().registrations)
        if (!cls || IsEqualGUID(r.interfaceClass, *cls))
            out.push_back(r);
    return out;
}

// Redirects one function in a module's import table. Lookups through GetProcAddress and
// delay-loaded imports do not pass through this table and are not affected.
void Patch(HMODULE module, const char* dll, const char* function, void* replacement)
{
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress)
        return;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        // After loading, FirstThunk holds addresses and no longer names, so the names are read
        // from OriginalFirstThunk; a descriptor without it cannot be searched.
        if (_stricmp(reinterpret_cast<char*>(base + imp->Name), dll) != 0 || !imp->OriginalFirstThunk)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        // Both arrays have the same order, so the slot at a name's position holds that function's
        // address. They must advance together, also past imports by ordinal, which have no name to
        // compare.
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) != 0)
                continue;
            DWORD old;
            // The import table may be in read-only memory. It is made writable for the one store
            // and then given back its former protection.
            if (VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) {
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            }
        }
    }
}

}  // namespace

void BroadcastDevice(const std::string& instanceId, const GUID* iface, bool arrival)
{
    // The device's USB path goes out first, then the NDIS name of its interface; either part is
    // left out when it is not given. An instance id "USB\VID_1234\1" becomes \\?\USB#VID_1234#1
    // followed by # and the class GUID.
    if (!instanceId.empty()) {
        std::string path = "\\\\?\\" + instanceId;
        // Starts after the four characters of \\?\, whose backslashes must remain.
        std::replace(path.begin() + 4, path.end(), '\\', '#');
        path += "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
        for (auto& r : RegistrationsOf(&kUsbClass))
            Send(r.hwnd, arrival, kUsbClass, path);
    }
    if (iface)
        for (auto& r : RegistrationsOf(&kNdisClass))
            Send(r.hwnd, arrival, kNdisClass, "\\DEVICE\\" + GuidText(*iface));
}

void AttachSeams(HMODULE module, const void* address)
{
    // Finds the module this code is in from the address of one of its functions. The
    // unchanged-refcount flag means that no FreeLibrary is owed.
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&AttachSeams), &self);
    // The address is used only when no module is given, and may lie anywhere inside the wanted
    // module.
    if (!module && address)
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module);
    // This module's own imports must keep leading to the real functions, so it does not patch
    // itself.
    if (!module || module == self)
        return;
    // Patching is idempotent, so a library loaded again is simply patched again.
    const struct {
        // Compared with the DLL name in the import table, ignoring case. A module that imports the
        // function under another DLL name keeps the real one.
        const char* dll;
        const char* function;
        // The slot has no type, so a replacement must match the real function's parameters and
        // calling convention exactly; the compiler cannot check it.
        void* replacement;
    } seams[] = {
        {"kernel32.dll", "CreateFileA", reinterpret_cast<void*>(&SimCreateFileA)},
        {"kernel32.dll", "DeviceIoControl", reinterpret_cast<void*>(&SimDeviceIoControl)},
        {"kernel32.dll", "CloseHandle", reinterpret_cast<void*>(&SimCloseHandle)},
        {"iphlpapi.dll", "GetAdaptersInfo", reinterpret_cast<void*>(&SimGetAdaptersInfo)},
        {"iphlpapi.dll", "GetIfEntry", reinterpret_cast<void*>(&SimGetIfEntry)},
        {"iphlpapi.dll", "GetInterfaceInfo", reinterpret_cast<void*>(&SimGetInterfaceInfo)},
        {"iphlpapi.dll", "IpReleaseAddress", reinterpret_cast<void*>(&SimIpReleaseAddress)},
        {"iphlpapi.dll", "IpRenewAddress", reinterpret_cast<void*>(&SimIpRenewAddress)},
        {"iphlpapi.dll", "NotifyAddrChange", reinterpret_cast<void*>(&SimNotifyAddrChange)},
        {"iphlpapi.dll", "CancelIPChangeNotify", reinterpret_cast<void*>(&SimCancelIPChangeNotify)},
        {"setupapi.dll", "SetupDiGetClassDevsA", reinterpret_cast<void*>(&SimSetupDiGetClassDevsA)},
        {"setupapi.dll", "SetupDiEnumDeviceInfo", reinterpret_cast<void*>(&SimSetupDiEnumDeviceInfo)},
        {"setupapi.dll", "SetupDiGetDeviceRegistryPropertyA",
         reinterpret_cast<void*>(&SimSetupDiGetDeviceRegistryPropertyA)},
        {"setupapi.dll", "SetupDiClassGuidsFromNameA", reinterpret_cast<void*>(&SimSetupDiClassGuidsFromNameA)},
        {"setupapi.dll", "SetupDiSetClassInstallParamsA", reinterpret_cast<void*>(&SimSetupDiSetClassInstallParamsA)},
        {"setupapi.dll", "SetupDiCallClassInstaller", reinterpret_cast<void*>(&SimSetupDiCallClassInstaller)},
        {"setupapi.dll", "SetupDiDestroyDeviceInfoList", reinterpret_cast<void*>(&SimSetupDiDestroyDeviceInfoList)},
        {"user32.dll", "RegisterDeviceNotificationA", reinterpret_cast<void*>(&SimRegisterDeviceNotificationA)},
        {"user32.dll", "UnregisterDeviceNotification", reinterpret_cast<void*>(&SimUnregisterDeviceNotification)},
    };
    for (auto& s : seams)
        Patch(module, s.dll, s.function, s.replacement);
}

}  // namespace zvsim

using namespace zvsim;

extern "C" {

// Gives an existing interface an NDIS device, which SimCreateFileA requires. A null mac keeps the
// address it had, and a refusal status of 0 lets queries be answered.
DWORD WINAPI ZvWlanSim_SetNdis(const GUID* guid, const BYTE* mac, ULONG linkSpeed, DWORD refusalStatus)
{
    std::lock_guard<std::recursive_mutex> l(S().lock);
    Interface* i = S().Find(guid);
    if (!i)
        return ERROR_NOT_FOUND;
    i->ndis = true;
    if (mac)
        std::memcpy(i->mac, mac, 6);
    i->linkSpeed = linkSpeed;
    i->refusal = refusalStatus;
    return ERROR_SUCCESS;
}

// Null brings back DefaultNdisResponder. Handles that are already open use the new responder from
// their next query on.
void WINAPI ZvWlanSim_SetNdisResponder(ZvSimNdisResponder responder)
{
    std::lock_guard<std::recursive_mutex> l(S().lock);
    S().ndisResponder = responder;
}

DWORD WINAPI ZvWlanSim_SetIp(const GUID* guid, const char* address, const char* gateway, DWORD ifIndex,
                             DWORD inOctets, DWORD outOctets)
{
    std::lock_guard<std::recursive_mutex> l(S().lock);
    Interface* i = S().Find(guid);
    if (!i)
        return ERROR_NOT_FOUND;
    // A null address removes the interface from what IP Helper lists. Waiting NotifyAddrChange
    // requests are not signalled from here; that is left to ZvWlanSim_AddressChanged.
    i->hasIp = address != nullptr;
    i->ip = address ? address : "";
    i->gateway = gateway ? gateway : "";
    i->ifIndex = ifIndex;
    i->inOctets = inOctets;
    i->outOctets = outOctets;
    return ERROR_SUCCESS;
}

void WINAPI ZvWlanSim_AddressChanged()
{
    std::vector<OVERLAPPED*> pending;
    {
        std::lock_guard<std::recursive_mutex> l(S().lock);
        // Swapping empties the shared list under the lock and lets the events be set outside it. A
        // request made by a thread that wakes up goes into the new list and waits for the next
        // change.
        pending.swap(S().addressOverlapped);  // each request reports one change
    }
    for (OVERLAPPED* ov : pending) {
        ov->Internal = 0;
        SetEvent(ov->hEvent);
    }
}

// hardwareIds and compatibleIds: entries separated by '|'.
DWORD WINAPI ZvWlanSim_AddDevice(const char* instanceId, const char* hardwareIds, const char* compatibleIds,
                                 const char* driverKey, const char* service, const GUID* iface)
{
    if (!instanceId || !*instanceId)
        return ERROR_INVALID_PARAMETER;
    // "A|B" gives two entries and "A|" one, since an empty last entry is dropped; an empty one in
    // the middle is kept. Null gives an empty list.
    auto split = [](const char* s) {
        std::vector<std::string> v;
        std::string cur;
        for (; s && *s; ++s) {
            if (*s == '|') {
                v.push_back(cur);
                cur.clear();
            } else {
                cur += *s;
            }
        }
        if (!cur.empty())
            v.push_back(cur);
        return v;
    };
    Device d;
    d.instanceId = instanceId;
    d.hardwareIds = split(hardwareIds);
    d.compatibleIds = split(compatibleIds);
    d.driverKey = driverKey ? driverKey : "";
    d.service = service ? service : "";
    d.hasIface = iface != nullptr;
    if (iface)
        d.iface = *iface;
    std::lock_guard<std::recursive_mutex> l(S().lock);
    S().devices.push_back(d);
    return ERROR_SUCCESS;
}

// Sends the name exactly as given, without the path building of BroadcastDevice. ERROR_NOT_FOUND
// tells the caller that no window was registered for the class.
DWORD WINAPI ZvWlanSim_Broadcast(BOOL arrival, const GUID* interfaceClass, const char* name)
{
    if (!interfaceClass || !name)
        return ERROR_INVALID_PARAMETER;
    auto regs = RegistrationsOf(interfaceClass);
    for (auto& r : regs)
        Send(r.hwnd, arrival != FALSE, *interfaceClass, name);
    return regs.empty() ? ERROR_NOT_FOUND : ERROR_SUCCESS;
}

DWORD WINAPI ZvWlanSim_AttachHostSeams(HMODULE module)
{
    // Refused here because AttachSeams would return without a word. Success does not tell whether
    // the module imports any of the functions.
    if (!module)
        return ERROR_INVALID_PARAMETER;
    AttachSeams(module);
    return ERROR_SUCCESS;
}

}  // extern "C"
