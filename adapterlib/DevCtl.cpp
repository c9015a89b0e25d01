/*
 * Lists the wireless adapters, picks one, connects it and reads or sets its data items through
 * Native Wifi, NDIS requests, IP Helper and the registry. Open fills m_adapters, Select takes one
 * of them by its description and sets adapterGuid and m_iface, and the later calls work on that
 * choice, so Open and Select have to come first. Native Wifi calls on the selected interface hold
 * m_handleLock shared, while Open, Close and the change of adapter in Select hold it exclusively.
 * The IP Helper, NDIS and registry parts find the adapter by its GUID text instead of the client
 * handle. Errors come back as Windows codes or as the library's own constants.
 */
#include "DevCtl.h"

#include "Profile.h"
#include "WlanXml.h"

#include <setupapi.h>

#include <algorithm>

namespace pwk {

namespace {

const char kNetClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}";
constexpr DWORD kQueryGlobalStats = 0x00170002;
constexpr DWORD kOidCurrentAddress = 0x01010102;
constexpr DWORD kOidLinkSpeed = 0x00010107;
constexpr DWORD kOpcodeAutoConf = 1;
constexpr DWORD kOpcodeCurrentConnection = 7;
constexpr DWORD kOpcodeChannel = 8;
constexpr DWORD kOpcodeStatistics = 0x10000101;
constexpr DWORD kOpcodeRssi = 0x10000102;

// Turns a Native Wifi authentication value into the code GetData hands out; RSNA with a pre-shared
// key, for example, becomes 3. The two values with the high bit set share code 6, and a value not
// listed gives 99 instead of an error.
BYTE MapAuth(DWORD a)
{
    switch (a) {
    case DOT11_AUTH_ALGO_80211_OPEN: return 0;
    case DOT11_AUTH_ALGO_80211_SHARED_KEY: return 1;
    case DOT11_AUTH_ALGO_WPA: return 4;
    case DOT11_AUTH_ALGO_WPA_PSK: return 2;
    case DOT11_AUTH_ALGO_WPA_NONE: return 7;
    case DOT11_AUTH_ALGO_RSNA: return 5;
    case DOT11_AUTH_ALGO_RSNA_PSK: return 3;
    case 0x80000000u:
    case 0xFFFFFFFFu: return 6;
    default: return 99;
    }
}

// The three WEP variants all give 1, so the caller can't tell the key length from the answer. As
// in MapAuth, 99 marks a value that is not listed.
BYTE MapCipher(DWORD c)
{
    switch (c) {
    case DOT11_CIPHER_ALGO_NONE: return 0;
    case DOT11_CIPHER_ALGO_WEP40:
    case DOT11_CIPHER_ALGO_WEP104:
    case DOT11_CIPHER_ALGO_WEP: return 1;
    case DOT11_CIPHER_ALGO_TKIP: return 2;
    case DOT11_CIPHER_ALGO_CCMP: return 3;
    case 0x80000000u:
    case 0xFFFFFFFFu: return 4;
    default: return 99;
    }
}

// Smallest buffer length for each data id, used by GetData as an index, so the order must follow
// the PWK_DATA_ ids. It serves ids 1 to 20; entry 0 is only a placeholder, and a 0 further on
// means that no length is demanded here.
constexpr size_t kMinimum[] = {0, 6, 33, 4, 1, 1, 4, 4, 4, 4, 4, 1, 6, 4, 0, 16, 1, 0, 4, 4, 16};

}  // namespace

CDevCtl::~CDevCtl() = default;

// ---- open, select, re-initialise, close

DWORD CDevCtl::Open(PWKADAPTERLIST* list, const char* hwid, size_t capacity)
{
    // Exclusive, because the handle and the adapter list may both be replaced; the call waits
    // until running Native Wifi calls have given up their shared lock. The caller must not hold
    // this lock already.
    std::unique_lock<std::shared_mutex> lock(m_handleLock);
    bool opened = false;
    if (!m_client) {
        DWORD negotiated = 0;
        DWORD e = WlanOpenHandle(1, nullptr, &negotiated, &m_client);
        if (e) {
            m_client = nullptr;
            return e;
        }
        // A handle left from an earlier Open is reused, and then this stays false so that a later
        // failure doesn't take that handle away from its users.
        opened = true;
    }
    auto fail = [&](DWORD e) {
        // only a handle this call opened is closed again
        if (opened) {
            WlanCloseHandle(m_client, nullptr);
            m_client = nullptr;
            m_open = false;
        }
        return e;
    };
    bool filtered = hwid && *hwid;
    std::string filterGuid;
    if (filtered) {
        // Kept even when the lookup below fails, so Reinitialise still has an id to search for.
        hardwareId = hwid;
        if (DWORD e = DeviceLookup(hardwareId, filterGuid))
            return fail(e);
        // The loop below compares this text exactly with GuidText, so the case has to be settled
        // here.
        adapterGuid = Upper(filterGuid);
    }
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (DWORD e = WlanEnumInterfaces(m_client, nullptr, &interfaces))
        return fail(e);
    // Cleared only after the enumeration has succeeded; a failure before this point leaves the
    // former list in place.
    m_adapters.clear();
    if (list)
        list->count = 0;
    size_t count = 0;
    for (DWORD k = 0; k < interfaces->dwNumberOfItems; ++k) {
        const WLAN_INTERFACE_INFO& info = interfaces->InterfaceInfo[k];
        if (filtered) {
            std::string text = GuidText(info.InterfaceGuid);
            if (text.empty() || text != adapterGuid)
                continue;
        }
        // The field holds 256 characters, and the limit of 255 keeps the read inside it even if no
        // terminator is found.
        std::wstring wide(info.strInterfaceDescription, wcsnlen(info.strInterfaceDescription, 255));
        std::string desc;
        WideToAnsi(wide.c_str(), desc);
        // One wide character can turn into several ANSI bytes, so the converted text is limited
        // again. The same shortened text goes into m_adapters and into the caller's list, which
        // lets Select find it again.
        desc = desc.substr(0, 254);
        m_adapters.push_back(WLANDEV{info.InterfaceGuid, desc});
        // Only the caller's list is bound by capacity. With room for 2 and 3 adapters found,
        // list->count ends at 2 while m_adapters holds 3, and Select can still reach the third.
        if (list && count < capacity) {
            std::memset(list->description[count], 0, PWK_ADAPTER_DESC_LEN);
            std::memcpy(list->description[count], desc.data(), desc.size());
            list->count = static_cast<INT32>(++count);
        }
    }
    WlanFreeMemory(interfaces);
    // Also set when no adapter matched; Select then fails on the empty list with kNoAdapter, not
    // with kNotOpened.
    m_open = true;
    return 0;
}

// Looks the description up without regard to case, then reads the driver details from the
// registry. Where several adapters share a description the last one wins, because the loop runs on
// after a match. If only the registry read fails, its error is returned although the new adapter
// is already selected.
DWORD CDevCtl::Select(const char* desc)
{
    if (!m_open)
        return kNotOpened;
    if (m_adapters.empty())
        return kNoAdapter;
    std::string wanted = desc ? desc : "";
    bool found = false;
    for (auto& a : m_adapters)
        if (EqualNoCase(a.description, wanted)) {
            std::string text = GuidText(a.guid);
            if (text.empty())
                continue;
            // Other threads pass m_iface to Native Wifi under the shared lock, so the GUID is
            // changed under the exclusive one; otherwise they could use a half-written value. The
            // lock is gone again before the registry is read.
            std::unique_lock<std::shared_mutex> lock(m_handleLock);
            adapterGuid = text;
            m_iface = a.guid;
            found = true;
        }
    if (!found)
        return kNoAdapter;
    // Read into locals first, so a failed read leaves the former driver fields as they were.
    std::string hw, svc, version, date;
    DWORD e = ClassKeyRead(adapterGuid, hw, svc, version, date);
    if (!e) {
        hardwareId = hw;
        service = svc;
        driverVersion = version;
        driverDate = date;
    }
    description = wanted;
    return e;
}

void CDevCtl::Close()
{
    // Waits for the calls that hold the lock shared, so the handle is not closed while one of them
    // still uses it. hardwareId and adapterGuid survive, and Reinitialise relies on the first of
    // them.
    std::unique_lock<std::shared_mutex> lock(m_handleLock);
    m_open = false;
    if (m_client)
        WlanCloseHandle(m_client, nullptr);
    m_client = nullptr;
    m_adapters.clear();
}

DWORD CDevCtl::Reinitialise()
{
    if (hardwareId.empty())
        return kNoHardwareId;
    // Has to come before Open, which would otherwise keep using the existing handle.
    Close();
    Sleep(1000);  // the adapter needs a moment after a restart
    // Room for the count and 100 descriptions; the 100 must agree with the capacity given to Open
    // below.
    std::vector<char> room(sizeof(INT32) + 100 * PWK_ADAPTER_DESC_LEN, 0);
    auto* list = reinterpret_cast<PWKADAPTERLIST*>(room.data());
    // Open assigns to hardwareId while it still uses its argument, so it is given a separate copy.
    std::string hw = hardwareId;
    if (DWORD e = Open(list, hw.c_str(), 100))
        return e;
    if (list->count < 1)
        return kNoAdapter;
    // Takes the first adapter with this hardware id, and Select reads its driver details afresh.
    return Select(list->description[0]);
}

// ---- connect

bool CDevCtl::AdhocExists(const std::string& ssid)
{
    // Runs under the shared lock that Connect already holds and must not take it again, since a
    // thread may not lock a std::shared_mutex twice. A failed query counts as "not there".
    PWLAN_BSS_LIST bss = nullptr;
    if (WlanGetNetworkBssList(m_client, &m_iface, nullptr, dot11_BSS_type_any, FALSE, nullptr, &bss) != 0 || !bss)
        return false;
    bool found = false;
    // Upper limit for the entries that fit into the reported size, so that a larger
    // dwNumberOfItems can't lead the loop past the block. The inner minimum stops the subtraction
    // from wrapping: a dwTotalSize of 4, less than the 8 bytes before the entries, gives 4 - 4 = 0
    // entries.
    size_t fit = (bss->dwTotalSize - std::min<size_t>(bss->dwTotalSize, offsetof(WLAN_BSS_LIST, wlanBssEntries))) /
                 sizeof(WLAN_BSS_ENTRY);
    for (DWORD k = 0; k < std::min<size_t>(bss->dwNumberOfItems, fit) && !found; ++k) {
        const WLAN_BSS_ENTRY& e = bss->wlanBssEntries[k];
        std::string name(reinterpret_cast<const char*>(e.dot11Ssid.ucSSID), std::min<ULONG>(e.dot11Ssid.uSSIDLength, 32));
        // Cut at the first zero byte, so a name padded with zeros equals the plain text it is
        // compared with.
        name = name.substr(0, strnlen(name.c_str(), name.size()));
        found = e.dot11BssType == dot11_BSS_type_independent && name == ssid;
    }
    WlanFreeMemory(bss);
    return found;
}

// Checks the record, turns it into profile XML and connects with that as a temporary profile.
// WlanConnect only starts the attempt, so 0 means that the request was accepted, not that the link
// is up. The record is stored only after that, and only when it asks for automatic connection.
DWORD CDevCtl::Connect(PWKPROFILE* p, CProfileX& systemStore)
{
    if (!p)
        return kInvalidParameter;
    std::string ssid = FieldText(p->ssid);
    if (ssid.empty())
        return kInvalidParameter;
    if (DWORD e = CheckProfile(*p))
        return e;
    // This changes the caller's record, and it also keeps the profile from being stored at the
    // end.
    if (p->netType == 1 && p->autoConnect)
        p->autoConnect = 0;  // an ad hoc network is never joined on its own
    std::wstring xml;
    CWlanXml converter;
    if (DWORD e = converter.RecordToText(*p, xml))
        return e;

    // Held to the end of the method, so m_client and m_iface stay valid for AdhocExists,
    // WlanConnect and the profile store alike.
    std::shared_lock<std::shared_mutex> lock(m_handleLock);
    DOT11_SSID dot11{};
    dot11.uSSIDLength = static_cast<ULONG>(ssid.size());
    std::memcpy(dot11.ucSSID, ssid.data(), ssid.size());
    WLAN_CONNECTION_PARAMETERS params{};
    params.wlanConnectionMode = wlan_connection_mode_temporary_profile;
    // Points into xml, which therefore must not be changed or wiped until WlanConnect has
    // returned.
    params.strProfile = xml.c_str();
    // Without a separate SSID, Windows takes the name from the profile itself.
    params.pDot11Ssid = p->passSsid ? &dot11 : nullptr;
    params.pDesiredBssidList = nullptr;
    if (p->netType == 0) {
        params.dot11BssType = dot11_BSS_type_infrastructure;
    } else if (p->netType == 1) {
        params.dot11BssType = dot11_BSS_type_independent;
        // If the network is already in the air it may only be joined; with the flag left at 0,
        // Windows may also create it.
        if (AdhocExists(ssid))
            params.dwFlags = WLAN_CONNECTION_ADHOC_JOIN_ONLY;
    } else {
        params.dot11BssType = dot11_BSS_type_any;
    }
    DWORD e = WlanConnect(m_client, &m_iface, &params, nullptr);
    // The profile text can carry the network key, so it is wiped before the result is looked at,
    // on success and failure alike. SecureZeroMemory is used because a plain memset of a dying
    // buffer may be optimised away.
    SecureZeroMemory(xml.data(), xml.size() * sizeof(wchar_t));
    if (e)
        return e;
    // The value returned below speaks for the connection request alone; the outcome of storing the
    // profile is not part of it.
    if (p->autoConnect) {
        systemStore.Init(m_client, &m_iface);
        systemStore.Modify(p);
    }
    return 0;
}

// ---- data items

DWORD CDevCtl::NdisQuery(DWORD oid, void* buffer, DWORD length)
{
    // The adapter's device is named after its GUID, so adapterGuid must be set first. Access 0 is
    // enough for a query and asks for no read or write rights. No handle lock is needed because
    // m_client isn't involved.
    std::string device = "\\\\.\\" + adapterGuid;
    HANDLE h = CreateFileA(device.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD returned = 0;
    // The error is fetched before CloseHandle, which could overwrite it.
    DWORD e = DeviceIoControl(h, kQueryGlobalStats, &oid, sizeof oid, buffer, length, &returned, nullptr)
                  ? 0
                  : GetLastError();
    CloseHandle(h);
    return e;
}

// Copies the answer into a vector and gives the service's memory back, so callers have nothing to
// free. When no data comes with a success, the vector stays as it was, which is why callers
// compare its size before they read from it.
DWORD CDevCtl::Query(DWORD opcode, std::vector<BYTE>& answer)
{
    std::shared_lock<std::shared_mutex> lock(m_handleLock);
    DWORD size = 0;
    void* data = nullptr;
    DWORD e = WlanQueryInterface(m_client, &m_iface, static_cast<WLAN_INTF_OPCODE>(opcode), nullptr, &size, &data,
                                 nullptr);
    if (e)
        return e;
    if (data)
        answer.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
    if (data)
        WlanFreeMemory(data);
    return 0;
}

// Settles the needed length first, then the buffer, and only then asks for the item, so the cases
// below may write their fixed sizes without testing again. The item is identified by d->id, and an
// unknown id gets as far as the default case and kNotSupported.
DWORD CDevCtl::GetData(PWKDATA* d)
{
    if (!d)
        return kInvalidParameter;
    const int id = d->id;
    size_t minimum = 0;
    if (id >= 1 && id < static_cast<int>(std::size(kMinimum)))
        minimum = kMinimum[id];
    else if (id == PWK_DATA_CONNECTED)
        minimum = 4;
    // The length of these texts is known only at run time: a version of 8 characters needs 9 bytes
    // with its terminator.
    if (id == PWK_DATA_DRIVER_VERSION)
        minimum = driverVersion.size() + 1;
    if (id == PWK_DATA_DRIVER_DATE)
        minimum = driverDate.size() + 1;
    // The sign is tested before the cast; a length of -1 would otherwise become a huge size_t and
    // pass.
    if (d->length < 0 || static_cast<size_t>(d->length) < minimum)
        return kBadLength;
    // A null buffer is accepted only where no minimum applies.
    if (!d->buffer && minimum)
        return kInvalidParameter;
    BYTE* out = static_cast<BYTE*>(d->buffer);
    std::vector<BYTE> a;
    switch (id) {
    case PWK_DATA_MAC:
        return NdisQuery(kOidCurrentAddress, out, d->length);
    case PWK_DATA_LINK_SPEED:
        return NdisQuery(kOidLinkSpeed, out, d->length);
    case PWK_DATA_CHANNEL:
    case PWK_DATA_RSSI: {
        if (DWORD e = Query(id == PWK_DATA_CHANNEL ? kOpcodeChannel : kOpcodeRssi, a))
            return e;
        if (a.size() < 4)
            return kInvalidData;
        std::memcpy(out, a.data(), 4);
        return 0;
    }
    case PWK_DATA_TX_FRAMES:
    case PWK_DATA_RX_FRAMES: {
        if (DWORD e = Query(kOpcodeStatistics, a))
            return e;
        // The per-PHY counters follow this point in a varying number, so only the fixed part
        // before them is demanded and copied. Nothing of st beyond that part may be read.
        if (a.size() < offsetof(WLAN_STATISTICS, dwNumberOfPhys))
            return kInvalidData;
        WLAN_STATISTICS st;
        std::memcpy(&st, a.data(), offsetof(WLAN_STATISTICS, dwNumberOfPhys));
        // The 64-bit counters are cut to 32 bits and the sum wraps as well: 0xFFFFFFFF unicast and
        // 2 multicast frames give 1. Callers should work with differences, not totals.
        DWORD v = id == PWK_DATA_TX_FRAMES
                      ? static_cast<DWORD>(st.MacUcastCounters.ullTransmittedFrameCount) +
                            static_cast<DWORD>(st.MacMcastCounters.ullTransmittedFrameCount)
                      : static_cast<DWORD>(st.MacUcastCounters.ullReceivedFrameCount) +
                            static_cast<DWORD>(st.MacMcastCounters.ullReceivedFrameCount);
        std::memcpy(out, &v, 4);
        return 0;
    }
    case PWK_DATA_AUTOCONFIG: {
        if (DWORD e = Query(kOpcodeAutoConf, a))
            return e;
        // Starts at 0, so an answer shorter than expected can't leave stray bytes in the value.
        DWORD v = 0;
        std::memcpy(&v, a.data(), std::min<size_t>(a.size(), 4));
        out[0] = v == 1 ? 1 : 0;
        return 0;
    }
    case PWK_DATA_SSID:
    case PWK_DATA_BSS_TYPE:
    case PWK_DATA_AUTH:
    case PWK_DATA_BSSID:
    case PWK_DATA_CIPHER:
    case PWK_DATA_CONNECTED: {
        // One query serves this whole group, and it fails when the interface has no current
        // connection.
        if (DWORD e = Query(kOpcodeCurrentConnection, a))
            return e;
        if (a.size() < sizeof(WLAN_CONNECTION_ATTRIBUTES))
            return kInvalidData;
        WLAN_CONNECTION_ATTRIBUTES c;
        std::memcpy(&c, a.data(), sizeof c);
        const WLAN_ASSOCIATION_ATTRIBUTES& as = c.wlanAssociationAttributes;
        switch (id) {
        case PWK_DATA_SSID:
            // 33 bytes are cleared and at most 32 copied, so the text is terminated even for an
            // SSID of full length.
            std::memset(out, 0, 33);
            std::memcpy(out, as.dot11Ssid.ucSSID, std::min<ULONG>(as.dot11Ssid.uSSIDLength, 32));
            break;
        case PWK_DATA_BSSID:
            std::memcpy(out, as.dot11Bssid, 6);
            break;
        case PWK_DATA_BSS_TYPE:
            // Infrastructure gives 0, independent gives 1, and whatever else is reported gives 2.
            out[0] = as.dot11BssType == dot11_BSS_type_infrastructure ? 0
                     : as.dot11BssType == dot11_BSS_type_independent  ? 1
                                                                       : 2;
            break;
        case PWK_DATA_AUTH:
            out[0] = MapAuth(c.wlanSecurityAttributes.dot11AuthAlgorithm);
            break;
        case PWK_DATA_CIPHER:
            out[0] = MapCipher(c.wlanSecurityAttributes.dot11CipherAlgorithm);
            break;
        default:
            break;
        }
        return 0;
    }
    case PWK_DATA_DRIVER_VERSION:
    case PWK_DATA_DRIVER_DATE: {
        const std::string& t = id == PWK_DATA_DRIVER_VERSION ? driverVersion : driverDate;
        // Copies the terminator too; the minimum computed above from the same string makes sure
        // that it fits.
        std::memcpy(out, t.c_str(), t.size() + 1);
        return 0;
    }
    case PWK_DATA_IP_ADDRESS:
    case PWK_DATA_GATEWAY: {
        IP_ADAPTER_INFO info;
        if (DWORD e = AdapterInfo(info))
            return e;
        const char* t = id == PWK_DATA_IP_ADDRESS ? info.IpAddressList.IpAddress.String
                                                  : info.GatewayList.IpAddress.String;
        std::memset(out, 0, 16);
        std::memcpy(out, t, strnlen(t, 15));
        return 0;
    }
    case PWK_DATA_BYTES_SENT:
    case PWK_DATA_BYTES_RECEIVED: {
        IP_ADAPTER_INFO info;
        if (DWORD e = AdapterInfo(info))
            return e;
        MIB_IFROW row{};
        // GetIfEntry finds its row by this index, so the adapter has to be looked up first. The
        // octet counters it returns are 32 bits wide and start over after 4 GB.
        row.dwIndex = info.Index;
        if (DWORD e = GetIfEntry(&row))
            return e;
        DWORD v = id == PWK_DATA_BYTES_SENT ? row.dwOutOctets : row.dwInOctets;
        std::memcpy(out, &v, 4);
        return 0;
    }
    default:
        return kNotSupported;
    }
}

DWORD CDevCtl::SetData(PWKDATA* d)
{
    if (!d)
        return kInvalidParameter;
    switch (d->id) {
    case PWK_DATA_DISCONNECT: {
        std::shared_lock<std::shared_mutex> lock(m_handleLock);
        return WlanDisconnect(m_client, &m_iface, nullptr);
    }
    case PWK_DATA_AUTOCONFIG: {
        if (d->length < 1)
            return kBadLength;
        if (!d->buffer)
            return kInvalidParameter;
        // The caller supplies a single byte, but Windows expects a full BOOL for this opcode, so
        // the value is widened; any nonzero byte means on.
        BOOL on = *static_cast<BYTE*>(d->buffer) ? TRUE : FALSE;
        std::shared_lock<std::shared_mutex> lock(m_handleLock);
        return WlanSetInterface(m_client, &m_iface, wlan_intf_opcode_autoconf_enabled, sizeof on, &on, nullptr);
    }
    case PWK_DATA_IP_RENEW:
        return IpRenew();
    default:
        return kNotSupported;
    }
}

// ---- IP Helper

DWORD CDevCtl::AdapterInfo(IP_ADAPTER_INFO& out)
{
    std::vector<BYTE> buf(sizeof(IP_ADAPTER_INFO));
    ULONG size = static_cast<ULONG>(buf.size());
    // Starting with the overflow code makes the loop run the first time. If the buffer is still
    // too small after four tries, this same code is returned.
    DWORD e = ERROR_BUFFER_OVERFLOW;
    // the size asked for can grow between two calls; a few tries settle it
    for (int tries = 0; tries < 4 && e == ERROR_BUFFER_OVERFLOW; ++tries) {
        e = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()), &size);
        if (e == ERROR_BUFFER_OVERFLOW)
            buf.assign(size, 0);
    }
    if (e)
        return e;
    for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()); a; a = a->Next)
        if (EqualNoCase(std::string(a->AdapterName, strnlen(a->AdapterName, sizeof a->AdapterName)), adapterGuid)) {
            out = *a;
            // The other entries live in buf, which is gone after the return, so the copy must not
            // point at them.
            out.Next = nullptr;
            return 0;
        }
    return kNoAdapter;
}

DWORD CDevCtl::IpRenew()
{
    // Finds the IP interface of the selected adapter, releases its address and asks for a new one.
    // Like AdapterInfo it repeats the query while the buffer proves too small.
    std::vector<BYTE> buf(sizeof(IP_INTERFACE_INFO));
    ULONG size = static_cast<ULONG>(buf.size());
    DWORD e = ERROR_INSUFFICIENT_BUFFER;
    for (int tries = 0; tries < 4 && e == ERROR_INSUFFICIENT_BUFFER; ++tries) {
        e = GetInterfaceInfo(reinterpret_cast<IP_INTERFACE_INFO*>(buf.data()), &size);
        if (e == ERROR_INSUFFICIENT_BUFFER)
            buf.assign(size, 0);
    }
    if (e)
        return e;
    auto* info = reinterpret_cast<IP_INTERFACE_INFO*>(buf.data());
    // Limits the count by the size of the data: with 524 bytes, (524 - 4) / 260 gives 2 maps,
    // whatever NumAdapters says.
    LONG fit = static_cast<LONG>((size - offsetof(IP_INTERFACE_INFO, Adapter)) / sizeof(IP_ADAPTER_INDEX_MAP));
    for (LONG k = 0; k < std::min(info->NumAdapters, fit); ++k) {
        IP_ADAPTER_INDEX_MAP& map = info->Adapter[k];
        std::wstring wide(map.Name, wcsnlen(map.Name, MAX_ADAPTER_NAME));
        std::string name;
        WideToAnsi(wide.c_str(), name);
        // The interface name carries the GUID after a device prefix, hence a search inside the
        // name and not a comparison. An empty adapterGuid would be found in every name, so it is
        // ruled out first.
        if (adapterGuid.empty() || Upper(name).find(adapterGuid) == std::string::npos)
            continue;
        // A failed release ends the call, and no renewal is tried.
        if (DWORD r = IpReleaseAddress(&map))
            return r;
        return IpRenewAddress(&map);
    }
    return kNoIpInterface;
}

// ---- registry and SetupAPI

DWORD CDevCtl::ClassKeyRead(const std::string& guidText, std::string& hw, std::string& svc, std::string& version,
                            std::string& date)
{
    // Goes through the subkeys of the network class until one has the wanted NetCfgInstanceId. A
    // subkey that can't be opened or lacks one of the required values is passed over, so
    // incomplete entries end in kNoAdapter. The outputs are written only for a full match.
    RegKey cls;
    if (LONG e = cls.Open(HKEY_LOCAL_MACHINE, kNetClassKey))
        return static_cast<DWORD>(e);
    std::string wanted = Upper(guidText);
    bool found = FindSubkey(cls.get(), [&](const char* name) {
        RegKey sub;
        if (sub.Open(cls.get(), name))
            return false;
        std::string id;
        if (RegReadText(sub.get(), "NetCfgInstanceId", 99, id) || Upper(id) != wanted)
            return false;
        std::string matching, service;
        if (RegReadText(sub.get(), "MatchingDeviceId", 99, matching))
            return false;
        RegKey ndi;
        if (ndi.Open(sub.get(), "Ndi") || RegReadText(ndi.get(), "Service", 99, service))
            return false;
        hw = matching;
        svc = service;
        // Version and date are optional: their read results are ignored, and clearing first keeps
        // text of an earlier adapter from remaining.
        version.clear();
        date.clear();
        RegReadText(sub.get(), "DriverVersion", 255, version);
        RegReadText(sub.get(), "DriverDate", 255, date);
        // With at most 31 characters, GetData asks for no more than 32 bytes for either text.
        version = version.substr(0, 31);
        date = date.substr(0, 31);
        return true;
    });
    if (found)
        return 0;
    return kNoAdapter;
}

DWORD CDevCtl::DeviceLookup(const std::string& hwid, std::string& guidText)
{
    // The part before the first backslash limits the search: "USB\VID_1234&PID_5678" gives "USB".
    // An id without a backslash gives an empty text, and then devices of every enumerator are
    // searched.
    std::string enumerator = Upper(hwid.substr(0, hwid.find('\\') == std::string::npos ? 0 : hwid.find('\\')));
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, enumerator.empty() ? nullptr : enumerator.c_str(), nullptr,
                                        DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE)
        return GetLastError();
    auto matches = [&](SP_DEVINFO_DATA& dev, DWORD property) {
        // room for a list that lacks its final terminators
        char buf[1024 + 2] = {};
        if (!SetupDiGetDeviceRegistryPropertyA(set, &dev, property, nullptr, reinterpret_cast<BYTE*>(buf), 1024,
                                               nullptr))
            return false;
        // The property is a list of strings, each with its own terminator, and an empty string
        // ends it. Any entry may match, not just the first.
        for (const char* p = buf; *p; p += std::strlen(p) + 1)
            if (EqualNoCase(p, hwid))
                return true;
        return false;
    };
    // Stays in force when the enumeration ends without a match.
    DWORD result = kNoAdapter;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &dev); ++index) {
        // a device without readable ids is passed over, not taken as the end
        if (!matches(dev, SPDRP_HARDWAREID) && !(enumerator == "PCI" && matches(dev, SPDRP_COMPATIBLEIDS)))
            continue;
        // This property names the device's class subkey relative to the Class key, so joining the
        // two gives the key that holds NetCfgInstanceId.
        char driver[1024 + 1] = {};
        if (!SetupDiGetDeviceRegistryPropertyA(set, &dev, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                               1024, nullptr)) {
            result = GetLastError();
            break;
        }
        RegKey key;
        std::string id;
        LONG e = key.Open(HKEY_LOCAL_MACHINE, std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + driver);
        if (!e)
            e = RegReadText(key.get(), "NetCfgInstanceId", 63, id);
        result = static_cast<DWORD>(e);
        if (!e)
            guidText = id;
        // The first matching device decides, whether its key could be read or not; guidText is set
        // only on success.
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

}  // namespace pwk
