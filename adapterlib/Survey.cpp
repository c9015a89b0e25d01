// The site survey: a worker thread that turns the adapter's BSS list into
// PWKBSSID records for the client's callback.
#include "DevCtl.h"

#include <algorithm>

namespace pwk {

namespace {

// Reads four bytes at p, three of OUI and one of type; the caller must have checked that they lie
// inside the element.
bool Suite(const BYTE* p, BYTE a, BYTE b, BYTE c, BYTE type)
{
    return p[0] == a && p[1] == b && p[2] == c && p[3] == type;
}

WORD Le16(const BYTE* p)
{
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

// WPA (vendor element 00-50-F2 type 1). Offsets count from the element id;
// total is the element's whole length, header included.
WORD WpaFlags(const BYTE* e, size_t total)
{
    // 14 bytes reach to the end of the pairwise count at offset 12, the last field at a fixed
    // place.
    if (total < 14)
        return 0;
    size_t pairwise = Le16(e + 12);
    if (total < 20 + 4 * pairwise)  // too short for the first AKM suite
        return 0;
    // The pairwise suites start at 14 and a two-byte AKM count follows them, so the first AKM
    // suite is at 16 + 4 * pairwise: at 20 for one pairwise suite, which needs 24 bytes in total.
    // An 802.1X AKM is reported without its cipher; otherwise the group suite at offset 8 decides.
    if (Suite(e + 16 + 4 * pairwise, 0x00, 0x50, 0xF2, 1))
        return kWpaOneX;
    if (Suite(e + 8, 0x00, 0x50, 0xF2, 2))
        return kWpaTkip;
    if (Suite(e + 8, 0x00, 0x50, 0xF2, 4))
        return kWpaCcmp;
    return 0;
}

// Same walk as WpaFlags, with offsets four lower because an RSN element has no vendor OUI and type
// after its header: group suite at 4, pairwise count at 8, first AKM suite at 12 + 4 * pairwise.
WORD RsnFlags(const BYTE* e, size_t total)
{
    if (total < 10)
        return 0;
    size_t pairwise = Le16(e + 8);
    if (total < 16 + 4 * pairwise)
        return 0;
    if (Suite(e + 12 + 4 * pairwise, 0x00, 0x0F, 0xAC, 1))
        return kRsnOneX;
    if (Suite(e + 4, 0x00, 0x0F, 0xAC, 2))
        return kRsnTkip;
    if (Suite(e + 4, 0x00, 0x0F, 0xAC, 4))
        return kRsnCcmp;
    return 0;
}

// What StartSurvey hands to the new thread. The shared pointer keeps this survey's list alive even
// after a later survey replaces m_surveyList.
struct SurveyStart {
    CDevCtl* self;
    std::shared_ptr<SurveyList> list;
};

}  // namespace

WORD ParseElements(const BYTE* elements, size_t size)
{
    WORD flags = 0;
    size_t pos = 0;
    // every element must fit whole in what is left; a truncated one ends the walk
    while (elements && size - pos >= 2) {
        const BYTE* e = elements + pos;
        // The length byte does not count the two header bytes. total is therefore at least 2, so
        // the walk advances even over empty elements, and pos cannot pass size.
        size_t total = static_cast<size_t>(e[1]) + 2;
        if (total > size - pos)
            break;
        // Six bytes cover the header and the four that Suite reads; shorter vendor elements are
        // skipped.
        if (e[0] == 221 && total >= 6) {
            if (Suite(e + 2, 0x00, 0x50, 0xF2, 1))
                flags |= WpaFlags(e, total);
            else if (Suite(e + 2, 0x00, 0x90, 0x4C, 0x33) || Suite(e + 2, 0x00, 0x90, 0x4C, 0x34))
                flags |= kVendorHt;
        } else if (e[0] == 48) {
            flags |= RsnFlags(e, total);
        }
        pos += total;
    }
    return flags;
}

// The frequency comes in kHz: 2437000 gives 2437 MHz and channel 6, 5180000 gives channel 36.
// Channel 14 lies off the 5 MHz grid and has its own case. Frequencies outside these bands give 1.
BYTE ChannelOfFrequency(ULONG kHz)
{
    ULONG f = kHz / 1000;
    if (f >= 2412 && f <= 2472)
        return static_cast<BYTE>((f - 2412) / 5 + 1);
    if (f == 2484)
        return 14;
    if (f >= 5000 && f <= 5825)
        return static_cast<BYTE>((f - 5000) / 5);
    return 1;
}

void SurveyRecord(const WLAN_BSS_ENTRY& entry, const BYTE* elements, size_t size, PWKBSSID& r)
{
    std::memset(&r, 0, sizeof r);
    r.auth = PWK_AUTH_OPEN;
    r.cipher = PWK_CIPHER_TKIP;
    r.rssi = -90;
    r.channel = 1;
    std::memcpy(r.ssid, entry.dot11Ssid.ucSSID, std::min<ULONG>(entry.dot11Ssid.uSSIDLength, 32));
    std::memcpy(r.bssid, entry.dot11Bssid, 6);
    r.rssi = entry.lRssi;
    r.channel = ChannelOfFrequency(entry.ulChCenterFrequency);
    r.netType = entry.dot11BssType == dot11_BSS_type_independent       ? PWK_NET_ADHOC
                : entry.dot11BssType == dot11_BSS_type_infrastructure ? PWK_NET_INFRA
                                                                       : PWK_NET_ANY;
    WORD flags = ParseElements(elements, size);
    // The Privacy bit of the 802.11 capability field gives a first answer, which WPA or RSN flags
    // replace below.
    r.auth = (entry.usCapabilityInformation & 0x0010) ? PWK_AUTH_SHARED : PWK_AUTH_OPEN;
    if (flags & kVendorHt)
        r.flags |= 1;
    if (flags & 0x7FFF) {
        // The first match wins: RSN before WPA, and 802.1X before pre-shared key within each.
        if (flags & kRsnOneX) {
            r.auth = PWK_AUTH_WPA2;
            r.cipher = PWK_CIPHER_AES;
        } else if (flags & kRsnTkip) {
            r.auth = PWK_AUTH_WPA2_PSK;
            r.cipher = PWK_CIPHER_TKIP;
        } else if (flags & kRsnCcmp) {
            r.auth = PWK_AUTH_WPA2_PSK;
            r.cipher = PWK_CIPHER_AES;
        } else if (flags & kWpaOneX) {
            r.auth = PWK_AUTH_WPA;
            r.cipher = PWK_CIPHER_TKIP;
        } else if (flags & kWpaTkip) {
            r.auth = PWK_AUTH_WPA_PSK;
            r.cipher = PWK_CIPHER_TKIP;
        } else if (flags & kWpaCcmp) {
            r.auth = PWK_AUTH_WPA_PSK;
            r.cipher = PWK_CIPHER_AES;
        } else {
            r.auth = PWK_AUTH_UNKNOWN;
        }
        // A network offering both generations with TKIP or CCMP overrides the choice above. WPA
        // with TKIP plus RSN with CCMP becomes mixed PSK with AES; TKIP remains when neither side
        // has CCMP.
        if ((flags & (kWpaTkip | kWpaCcmp)) && (flags & (kRsnTkip | kRsnCcmp))) {
            r.auth = PWK_AUTH_WPA_WPA2_PSK;
            r.cipher = (flags & (kWpaCcmp | kRsnCcmp)) ? PWK_CIPHER_AES : PWK_CIPHER_TKIP;
        }
    }
}

DWORD CDevCtl::StartSurvey(PWK_SURVEY_CALLBACK callback, int waitSeconds)
{
    bool idle = false;
    // Claims the survey in one atomic step. A second caller gets kBusy before it can change the
    // wait, the callback or the list of the running survey.
    if (!m_surveyBusy.compare_exchange_strong(idle, true))
        return kBusy;
    m_surveyWait = std::clamp(waitSeconds, 1, 10);
    m_surveyCallback = callback;
    auto list = std::make_shared<SurveyList>();
    {
        // the previous list goes once no callback reads it any more
        std::lock_guard<std::mutex> lock(m_surveyLock);
        m_surveyList = list;
    }
    DWORD error = 0;
    HANDLE h = StartThread(SurveyThread, new SurveyStart{this, list}, &error);
    if (!h) {
        m_surveyBusy = false;  // nothing else would ever clear it
        return error;
    }
    // Closing the handle does not stop the thread; it runs on by itself.
    CloseHandle(h);
    return 0;
}

void CDevCtl::SurveyThread(void* p)
{
    // Takes ownership of the start block, so it is freed when the survey ends, whichever way
    // Survey returns.
    std::unique_ptr<SurveyStart> start(static_cast<SurveyStart*>(p));
    start->self->Survey(std::move(start->list));
}

void CDevCtl::Survey(std::shared_ptr<SurveyList> list)
{
    // Copied while the busy flag is still set: once it is cleared, another StartSurvey may
    // overwrite m_surveyCallback.
    PWK_SURVEY_CALLBACK callback = m_surveyCallback;
    for (int k = 0; k < m_surveyWait; ++k) {
        // The flag also serves as a stop request during the wait. Clearing it ends the thread at
        // the next one-second step, without a callback.
        if (!m_surveyBusy)
            return;
        Sleep(1000);
    }
    PWLAN_BSS_LIST bss = nullptr;
    DWORD e;
    {
        // The shared lock keeps an exclusive holder of m_handleLock from changing the client
        // handle during the call.
        std::shared_lock<std::shared_mutex> lock(m_handleLock);
        e = WlanGetNetworkBssList(m_client, &m_iface, nullptr, dot11_BSS_type_any, FALSE, nullptr, &bss);
    }
    if (e || !bss) {
        // Cleared before the callback, so the callback itself can start another survey without
        // getting kBusy. After a failed query the client still gets its callback, with an empty
        // list.
        m_surveyBusy = false;
        if (callback)
            callback(list->records.Get());
        return;
    }
    {
        const BYTE* base = reinterpret_cast<const BYTE*>(bss);
        size_t total = bss->dwTotalSize;
        size_t head = offsetof(WLAN_BSS_LIST, wlanBssEntries);
        // The item count is limited to the entries that fit in dwTotalSize, which also keeps total
        // - at below from wrapping.
        size_t fit = total > head ? (total - head) / sizeof(WLAN_BSS_ENTRY) : 0;
        size_t count = std::min<size_t>(bss->dwNumberOfItems, fit);
        for (size_t k = 0; k < count; ++k) {
            const WLAN_BSS_ENTRY& entry = bss->wlanBssEntries[k];
            size_t at = reinterpret_cast<const BYTE*>(&entry) - base;
            // elements outside the list Native Wifi handed out are not read
            const BYTE* elements = nullptr;
            size_t size = 0;
            // Written as subtractions so that large offsets and sizes cannot overflow a sum. With
            // total 1000, an entry at 400 and offset 360, up to 240 bytes of elements are
            // accepted.
            if (entry.ulIeOffset <= total - at && entry.ulIeSize <= total - at - entry.ulIeOffset) {
                elements = base + at + entry.ulIeOffset;
                size = entry.ulIeSize;
            }
            auto record = std::make_unique<PWKBSSID>();
            SurveyRecord(entry, elements, size, *record);
            bool duplicate = false;
            for (size_t j = 0; j < list->records.Size() && !duplicate; ++j) {
                const PWKBSSID& o = list->records[j];
                // SSID and BSSID must both match; the first record of a pair is kept.
                duplicate = std::strcmp(o.ssid, record->ssid) == 0 && std::memcmp(o.bssid, record->bssid, 6) == 0;
            }
            if (!duplicate)
                list->records.Append(std::move(record));
        }
    }
    m_surveyBusy = false;
    if (callback)
        callback(list->records.Get());
    {
        std::shared_lock<std::shared_mutex> lock(m_handleLock);
        WlanFreeMemory(bss);
        // WlanScan returns without waiting for results, so what it finds can serve a later survey,
        // not this one. The object is used here after the callback returns and must outlive the
        // thread.
        WlanScan(m_client, &m_iface, nullptr, nullptr, nullptr);
    }
}

}  // namespace pwk
