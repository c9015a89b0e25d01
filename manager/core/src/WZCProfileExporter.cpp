/*
 * Turns a wireless profile into an XML document and gives it to the Windows provisioning service
 * for the adapters that match a name or GUID. ExportProfile stores the profile and the adapter
 * text, then Export lists the physical adapters through the replaceable source, builds the XML
 * once and calls CreateProfile for the matching ones. The outcome is kept in the two counters
 * m_nLastCalls and m_nLastSuccesses and not in a return value. Export opens COM before the source
 * and the service are used and closes it after both are released.
 */
#include "core/WZCProfileExporter.h"

#include <objbase.h>
#include <oleauto.h>
#include <netcfgx.h>
#include <netprov.h>

#include <cstring>

namespace {

const CLSID kClsidNetCfg = {0x5B035261, 0x40F9, 0x11D1, {0xAA, 0xEC, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
const IID kIidNetCfg = {0xC0E8AE93, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
const CLSID kClsidProvisioning = {0x2AA2B5FE, 0xB846, 0x4D07, {0x81, 0x0C, 0xB2, 0x1E, 0xE4, 0x53, 0x20, 0xE3}};
const IID kIidProvisioning = {0xC96FBD51, 0x24DD, 0x11D8, {0x89, 0xFB, 0x00, 0x90, 0x4B, 0x2E, 0xA9, 0xC6}};
const GUID kDevClassNet = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

CWZCProfileExporter::AdapterSource g_source = &CWZCProfileExporter::NetCfgPhysicalAdapters;

// Replaces the five characters XML reserves, so that an SSID such as a<b becomes a&lt;b and cannot
// break the document. The limit stops the scan in a fixed array that is full and has no
// terminator.
CString Escaped(const char* text, size_t limit)
{
    CString out;
    for (size_t i = 0; i < limit && text[i]; ++i) {
        switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += text[i]; break;
        }
    }
    return out;
}

CString Element(const char* name, const CString& value)
{
    CString s;
    s.Format("<wp:%s>%s</wp:%s>", name, value.GetString(), name);
    return s;
}

}  // namespace

CWZCProfileExporter::CWZCProfileExporter()
{
    std::memset(&m_Profile, 0, sizeof m_Profile);
}

// Runs Export again with whatever ExportProfile stored last. If no adapter text was ever stored,
// Export returns before it touches COM.
CWZCProfileExporter::~CWZCProfileExporter()
{
    Export();
}

// The result is 1 whatever happened; the counters tell how many calls were made and how many
// succeeded. A null adapter is stored as empty text, which makes Export do nothing.
int CWZCProfileExporter::ExportProfile(PROFILE_SETTING profile, const char* adapter)
{
    m_Profile = profile;
    m_strAdapter = adapter ? adapter : "";
    Export();
    return 1;
}

CString CWZCProfileExporter::BuildXml(const PROFILE_SETTING& p)
{
    CString xml = "<?xml version=\"1.0\"?> \t";
    xml += "<wp:WirelessProfile xmlns=\"" WZC_PROFILE_NAMESPACE "\" xmlns:wp=\"" WZC_PROFILE_NAMESPACE "\"> \t";
    xml += Element("version", "1");
    xml += Element("ssid", Escaped(p.szSSID, 32));
    xml += Element("connectionType", p.nNetworkMode == 1 ? "ESS" : "IBSS");
    const char* auth;
    switch (p.nAuthentication) {
    case 0:
    case 2: auth = "Open"; break;
    case 1: auth = "Shared"; break;
    case 3: auth = "WPA"; break;
    case 4: auth = "WPAPSK"; break;
    case 7: auth = "WPA2PSK"; break;
    default: auth = "WPA2"; break;
    }
    xml += Element("authentication", auth);
    const char* enc = p.nEncryption == 0 ? "None" : p.nEncryption == 1 ? "WEP" : p.nEncryption == 2 ? "TKIP" : "AES";
    xml += Element("encryption", enc);
    // The key travels with the profile for WEP and for every passphrase
    // network (TKIP or AES), so that Windows can connect without asking.
    const bool psk = p.nAuthentication == 4 || p.nAuthentication == 5 || p.nAuthentication == 7;
    // TKIP writes the key element even when the passphrase is empty. AES writes it only for a
    // passphrase network with a passphrase, so authentication 6 with encryption 3 gets no key
    // element.
    if (p.nEncryption == 1)
        xml += Element("networkKey", Escaped(p.szWEPKey[0], PROFILE_WEPKEY_LEN - 1));
    else if (p.nEncryption == 2 || (psk && p.nEncryption == 3 && p.szPassphrase[0]))
        xml += Element("networkKey", Escaped(p.szPassphrase, PROFILE_PASSPHRASE_LEN - 1));
    if (p.nEncryption == 1 && p.nDefaultKey >= 0 && p.nDefaultKey <= 3) {
        CString index;
        // The profile counts keys from 0 and the document from 1: default key 2 is written as 3.
        // An index outside 0 to 3 leaves the element out.
        index.Format("%d", p.nDefaultKey + 1);
        xml += Element("keyIndex", index);
    }
    xml += Element("keyProvidedAutomatically", "false");
    xml += Element("IEEE802.1XEnabled", "false");
    xml += "</wp:WirelessProfile>";
    return xml;
}

bool CWZCProfileExporter::AdapterMatches(const char* adapter, const GUID& guid)
{
    if (!adapter || !*adapter)
        return false;
    // A text that is a GUID must be this GUID.
    wchar_t wide[64] = {};
    GUID parsed;
    // A GUID with its braces and hyphens has 38 characters. Once such a text parses, the
    // comparison is exact and the looser search below is not tried.
    if (std::strlen(adapter) == 38 && MultiByteToWideChar(CP_ACP, 0, adapter, -1, wide, 64) > 0 &&
        SUCCEEDED(CLSIDFromString(wide, &parsed)))
        return IsEqualGUID(parsed, guid) != 0;
    // For other texts, such as a device path, the second and third GUID groups must both occur
    // somewhere in it. For {11112222-3333-4444-...} these are "3333" and "4444". The text is
    // upper-cased because %X prints capital letters.
    CString text(adapter), second, third;
    second.Format("%X", guid.Data2);
    third.Format("%X", guid.Data3);
    text.MakeUpper();
    return text.Find(second) >= 0 && text.Find(third) >= 0;
}

// Applies to all exporters, since the source is one shared pointer; null restores the NetCfg
// enumeration.
void CWZCProfileExporter::SetAdapterSource(AdapterSource source)
{
    g_source = source ? source : &CWZCProfileExporter::NetCfgPhysicalAdapters;
}

// Needs COM to be initialized on the calling thread, which Export takes care of. True means the
// enumeration ran, even if it found nothing, so Export also checks for an empty list.
bool CWZCProfileExporter::NetCfgPhysicalAdapters(std::vector<GUID>& out)
{
    INetCfg* cfg = nullptr;
    if (FAILED(CoCreateInstance(kClsidNetCfg, nullptr, CLSCTX_INPROC_SERVER, kIidNetCfg, reinterpret_cast<void**>(&cfg))))
        return false;
    bool ok = false;
    if (SUCCEEDED(cfg->Initialize(nullptr))) {
        IEnumNetCfgComponent* components = nullptr;
        if (SUCCEEDED(cfg->EnumComponents(&kDevClassNet, &components)) && components) {
            INetCfgComponent* c = nullptr;
            ULONG fetched = 0;
            while (components->Next(1, &c, &fetched) == S_OK && c) {
                DWORD characteristics = 0;
                GUID id;
                // NCF_PHYSICAL drops software adapters, and a component whose GUID cannot be read
                // is skipped without ending the walk.
                if (SUCCEEDED(c->GetCharacteristics(&characteristics)) && (characteristics & NCF_PHYSICAL) &&
                    SUCCEEDED(c->GetInstanceGuid(&id)))
                    out.push_back(id);
                c->Release();
                c = nullptr;
            }
            components->Release();
            ok = true;
        }
        // Pairs with the successful Initialize, and comes after the enumerator and its components
        // have been released.
        cfg->Uninitialize();
    }
    cfg->Release();
    return ok;
}

void CWZCProfileExporter::Export()
{
    // Reset before the early return, so the counters always describe the latest run.
    m_nLastCalls = m_nLastSuccesses = 0;
    if (m_strAdapter.IsEmpty())
        return;
    // A thread that already runs COM in another mode makes this fail, yet COM is usable there. The
    // work goes on, and only a successful call is balanced at the end.
    const HRESULT init = CoInitialize(nullptr);
    std::vector<GUID> adapters;
    if (g_source(adapters) && !adapters.empty()) {
        IProvisioningProfileWireless* provisioning = nullptr;
        if (SUCCEEDED(CoCreateInstance(kClsidProvisioning, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER |
                                                                            CLSCTX_LOCAL_SERVER,
                                       kIidProvisioning, reinterpret_cast<void**>(&provisioning)))) {
            const CString xml = BuildXml(m_Profile);
            // A length of -1 makes the count include the terminator, so the wide buffer needs no
            // extra element.
            const int length = MultiByteToWideChar(CP_ACP, 0, xml, -1, nullptr, 0);
            std::vector<wchar_t> wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
            MultiByteToWideChar(CP_ACP, 0, xml, -1, wide.data(), length);
            BSTR document = SysAllocString(wide.data());
            for (GUID& adapter : adapters) {
                if (!AdapterMatches(m_strAdapter, adapter))
                    continue;
                bool retriedAuth = false, retriedEnc = false;
                // At most three calls per adapter: the first, one retry after status 7 and one
                // after status 8 or 26. The sequence 7, 8, 0 adds three to the calls and one to
                // the successes.
                for (;;) {
                    // Starts as a non-zero value, so a call that leaves it untouched is not
                    // counted as a success.
                    ULONG status = ~0UL;
                    ++m_nLastCalls;
                    if (FAILED(provisioning->CreateProfile(document, nullptr, &adapter, &status)))
                        break;
                    if (status == 0) {
                        ++m_nLastSuccesses;
                        break;
                    }
                    if (status == 7 && !retriedAuth) {
                        retriedAuth = true;
                        continue;
                    }
                    if ((status == 8 || status == 26) && !retriedEnc) {
                        retriedEnc = true;
                        continue;
                    }
                    break;
                }
            }
            SysFreeString(document);
            provisioning->Release();
        }
    }
    if (SUCCEEDED(init))
        CoUninitialize();
}
