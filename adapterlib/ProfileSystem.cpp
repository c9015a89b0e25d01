// CProfileX: profiles in Windows' WLAN profile store of the selected adapter.
// The current profile is marked in the first byte of a 32-byte block of each
// profile's custom user data.
#include "Profile.h"

#include <wlanapi.h>

namespace pwk {

namespace {
// Size of the block made for a profile that has none yet. An existing block keeps its own size, so
// a mark may sit in a shorter or longer one.
constexpr DWORD kMarkSize = 32;
}

DWORD CProfileX::Init(HANDLE client, const GUID* iface)
{
    m_client = client;
    m_iface = iface ? *iface : GUID{};
    return 0;
}

DWORD CProfileX::ProfileNames(std::vector<std::wstring>& names)
{
    names.clear();
    PWLAN_PROFILE_INFO_LIST list = nullptr;
    DWORD e = WlanGetProfileList(m_client, &m_iface, nullptr, &list);
    if (e)
        return e;
    // The names are copied out because they live inside the list block, which is freed below. The
    // length bound covers a name that fills its array without a terminator.
    for (DWORD k = 0; k < list->dwNumberOfItems; ++k) {
        const wchar_t* n = list->ProfileInfo[k].strProfileName;
        names.emplace_back(n, wcsnlen(n, WLAN_MAX_NAME_LENGTH));
    }
    WlanFreeMemory(list);
    return 0;
}

DWORD CProfileX::Store(const PWKPROFILE* record, BOOL overwrite)
{
    if (!record)
        return kInvalidParameter;
    std::wstring xml;
    if (DWORD e = m_xml.RecordToText(*record, xml))
        return e;
    DWORD reason = 0;
    DWORD e = WlanSetProfile(m_client, &m_iface, WLAN_PROFILE_USER, xml.c_str(), nullptr, overwrite, nullptr, &reason);
    SecureZeroMemory(xml.data(), xml.size() * sizeof(wchar_t));  // it held the key in the clear
    // Refresh frees the cached records, and record may be one of them, so it must not be read from
    // here on. A failed Refresh does not change the result, as the profile is already stored.
    if (!e)
        Refresh();
    return e;
}

DWORD CProfileX::Delete(const PWKPROFILE* record)
{
    if (!record)
        return kInvalidParameter;
    std::wstring name = AnsiToWide(FieldText(record->name));
    DWORD e = WlanDeleteProfile(m_client, &m_iface, name.c_str(), nullptr);
    if (!e)
        Refresh();
    return e;
}

DWORD CProfileX::DeleteAll()
{
    std::vector<std::wstring> names;
    if (DWORD e = ProfileNames(names))
        return e;
    DWORD result = 0;
    // Stops at the first profile that cannot be deleted and returns its error; those before it are
    // gone. The cache is emptied either way.
    for (auto& n : names)
        if ((result = WlanDeleteProfile(m_client, &m_iface, n.c_str(), nullptr)) != 0)
            break;
    m_cache.Clear();
    return result;
}

DWORD CProfileX::GetCurrent(PWKPROFILE* record)
{
    if (!record)
        return kInvalidParameter;
    std::vector<std::wstring> names;
    if (DWORD e = ProfileNames(names))
        return e;
    for (auto& n : names) {
        DWORD size = 0;
        BYTE* data = nullptr;
        // A failure here, such as for a profile with no custom data, counts as unmarked.
        if (WlanGetProfileCustomUserData(m_client, &m_iface, n.c_str(), nullptr, &size, &data) != 0)
            continue;
        bool marked = data && size >= 1 && data[0] == 1;
        if (data)
            WlanFreeMemory(data);
        if (!marked)
            continue;
        LPWSTR xml = nullptr;
        DWORD flags = 0;
        DWORD e = WlanGetProfile(m_client, &m_iface, n.c_str(), nullptr, &xml, &flags, nullptr);
        if (e)
            return e;
        e = m_xml.TextToRecord(xml, *record);
        WlanFreeMemory(xml);
        return e;
    }
    return kNoCurrentProfile;
}

// Walks all profiles, not just the wanted one, so that old marks are cleared on the way. With A
// marked and B wanted, A's first byte becomes 0 and B's becomes 1. Only the write to the wanted
// profile decides the result, which stays kNoCurrentProfile when no name matches.
DWORD CProfileX::SetCurrent(const PWKPROFILE* record)
{
    if (!record)
        return kInvalidParameter;
    std::vector<std::wstring> names;
    if (DWORD e = ProfileNames(names))
        return e;
    std::wstring wanted = AnsiToWide(FieldText(record->name));
    DWORD result = kNoCurrentProfile;
    for (auto& n : names) {
        bool match = n == wanted;
        DWORD size = 0;
        BYTE* data = nullptr;
        if (WlanGetProfileCustomUserData(m_client, &m_iface, n.c_str(), nullptr, &size, &data) == 0 && size > 0) {
            // the block goes back with the size it had, whatever that is
            std::vector<BYTE> block(size > kMarkSize ? size : kMarkSize, 0);
            std::memcpy(block.data(), data, size);
            WlanFreeMemory(data);
            // Only the first byte changes; the rest goes back as read, so data stored behind the
            // mark survives.
            block[0] = match ? 1 : 0;
            DWORD e = WlanSetProfileCustomUserData(m_client, &m_iface, n.c_str(), size, block.data(), nullptr);
            if (match)
                result = e;
        } else {
            if (data)
                WlanFreeMemory(data);
            // Other profiles without a block need none, since GetCurrent already takes them as
            // unmarked.
            if (match) {
                BYTE block[kMarkSize] = {1};
                result = WlanSetProfileCustomUserData(m_client, &m_iface, n.c_str(), kMarkSize, block, nullptr);
            }
        }
    }
    return result;
}

// The list stays owned by the cache, so its records last only until the next GetList, or until a
// Store, Delete or DeleteAll clears them.
DWORD CProfileX::GetList(void** list)
{
    if (!list)
        return kInvalidParameter;
    DWORD e = Refresh();
    if (!e)
        *list = m_cache.Get();
    return e;
}

DWORD CProfileX::Refresh()
{
    m_cache.Clear();
    std::vector<std::wstring> names;
    if (DWORD e = ProfileNames(names))
        return e;
    for (auto& n : names) {
        LPWSTR xml = nullptr;
        // Zero on input asks for no plaintext key, so a protected key arrives encrypted.
        DWORD flags = 0;
        if (WlanGetProfile(m_client, &m_iface, n.c_str(), nullptr, &xml, &flags, nullptr) != 0)
            continue;  // one unreadable profile does not hide the others
        auto r = std::make_unique<PWKPROFILE>();
        InitProfile(*r);
        DWORD e = m_xml.TextToRecord(xml, *r);
        WlanFreeMemory(xml);
        if (!e)
            m_cache.Append(std::move(r));
    }
    return 0;
}

}  // namespace pwk
