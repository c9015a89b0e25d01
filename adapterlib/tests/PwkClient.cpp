/*
 * Gives the client tests a simulated adapter and a loaded library to call. PwkTest::SetUp makes a
 * GUID and a hardware id and passes them to both the registry entry and the simulator, so the
 * library finds one consistent adapter; only then does PwkClient::Load bind the exports. A test
 * calls Select before using functions that need a chosen adapter. TearDown works backwards:
 * library first, registry entry last. XmlProbe stands apart and answers XPath questions about
 * profile XML through MSXML.
 */
#include "PwkClient.h"

#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>
#include <rpc.h>

#include <cstdio>

// Binds all exports even after a mismatch and gathers the problems in one text, so a single run
// names each wrong export. The empty string means success.
std::string PwkClient::Load()
{
    module = LoadLibraryA("Pelwick.dll");
    if (!module)
        return "Pelwick.dll did not load: " + std::to_string(GetLastError());
    std::string problems;
    auto bind = [&](auto& fn, const char* name, int ordinal) {
        FARPROC byName = GetProcAddress(module, name);
        // GetProcAddress takes an ordinal in place of the name when it is packed into the
        // pointer's low word.
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
        // The null test is needed because two failed lookups would compare equal.
        if (!byName || byName != byOrdinal)
            problems += std::string(name) + " is not export " + std::to_string(ordinal) + "; ";
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(byName));
    };
    bind(GetAdapters, "PWK_GetAdapters", 1);
    bind(InitAdapter, "PWK_InitAdapter", 2);
    bind(CloseAdapter, "PWK_CloseAdapter", 3);
    bind(Connect, "PWK_Connect", 4);
    bind(Sitesurvey, "PWK_Sitesurvey", 5);
    bind(GetData, "PWK_GetData", 6);
    bind(SetData, "PWK_SetData", 7);
    bind(GetProperty, "PWK_GetProperty", 8);
    bind(SetProperty, "PWK_SetProperty", 9);
    bind(GetProfiles, "PWK_GetProfiles", 10);
    bind(ChangeProfile, "PWK_ChangeProfile", 11);
    bind(RegNotifications, "PWK_RegNotifications", 12);
    bind(ClearNotifications, "PWK_ClearNotifications", 13);
    return problems;
}

void PwkClient::Unload()
{
    // The bound pointers keep their old addresses after this, so no export may be called; the null
    // module tells TearDown to leave them alone.
    if (module)
        FreeLibrary(module);
    module = nullptr;
}

GUID NewGuid()
{
    GUID g;
    UuidCreate(&g);
    return g;
}

std::string GuidString(const GUID& g)
{
    // The text is 38 characters, 36 for digits and dashes plus two braces, and the terminator
    // makes 39.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

namespace {
// Deletes children before the key itself, because RegDeleteKey refuses a key that still has
// subkeys. A key that cannot be opened is skipped.
void DeleteTree(HKEY parent, const std::string& name)
{
    HKEY k;
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &k))
        return;
    char child[256];
    DWORD len = sizeof child;
    // The index stays 0: each pass deletes the child it found and the next one moves into its
    // place. Counting up would skip every second child.
    while (RegEnumKeyExA(k, 0, child, &len, nullptr, nullptr, nullptr, nullptr) == 0) {
        DeleteTree(k, child);
        // The call replaced len with the length of the name it found. Left like that, a longer
        // name next would fail and end the loop early.
        len = sizeof child;
    }
    RegCloseKey(k);
    RegDeleteKeyA(parent, name.c_str());
}

// DriverKey spells out the same class GUID, so the two must change together.
const char kClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}";
}

ClassKeyFixture::ClassKeyFixture(const std::string& guidText, const std::string& matching, const std::string& service)
{
    // Joins the process id and the GUID's first eight digits: process 1234 with {89ABCDEF-...}
    // gives pwk1234-89ABCDEF.
    m_name = "pwk" + std::to_string(GetCurrentProcessId()) + "-" + guidText.substr(1, 8);
    HKEY k = Open();
    RegSetValueExA(k, "NetCfgInstanceId", 0, REG_SZ, reinterpret_cast<const BYTE*>(guidText.c_str()),
                   static_cast<DWORD>(guidText.size() + 1));
    RegCloseKey(k);
    SetString("", "MatchingDeviceId", matching);
    SetString("", "DriverVersion", "3.2.1.0");
    SetString("", "DriverDate", "12-17-2026");
    SetString("Ndi", "Service", service);
}

ClassKeyFixture::~ClassKeyFixture()
{
    HKEY cls;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_ALL_ACCESS, &cls) == 0) {
        // Takes the whole subtree, including values the library wrote during the test.
        DeleteTree(cls, m_name);
        RegCloseKey(cls);
    }
}

std::string ClassKeyFixture::DriverKey() const
{
    return "{4D36E972-E325-11CE-BFC1-08002bE10318}\\" + m_name;
}

// Creates the key when it is missing, so opening after a delete brings an empty entry back. The
// caller closes the handle, which is null on failure.
HKEY ClassKeyFixture::Open(REGSAM access) const
{
    HKEY k = nullptr;
    std::string path = std::string(kClassKey) + "\\" + m_name;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access, nullptr, &k, nullptr);
    return k;
}

void ClassKeyFixture::SetString(const std::string& subkey, const std::string& name, const std::string& value) const
{
    HKEY k = nullptr;
    std::string path = std::string(kClassKey) + "\\" + m_name + (subkey.empty() ? "" : "\\" + subkey);
    // Creates missing parent keys as well, so "Ndi\params\PowerSave\enum" needs no earlier call
    // for its upper levels.
    ASSERT_EQ(0, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
}

// ---- XmlProbe

struct XmlProbe::Impl {
    // Owned reference, null until Load creates a document; released by the next Load or the
    // destructor.
    IXMLDOMDocument2* doc = nullptr;
};

XmlProbe::XmlProbe() : m_impl(new Impl)
{
    // COM is initialised for the calling thread, so a probe must be made, used and destroyed on
    // one thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

XmlProbe::~XmlProbe()
{
    // Must go before CoUninitialize, which may unload the code behind the interface.
    if (m_impl->doc)
        m_impl->doc->Release();
    delete m_impl;
    CoUninitialize();
}

bool XmlProbe::Load(const std::wstring& xml)
{
    // MSXML 6, an independent parser from the document class the library uses
    const CLSID kDom60 = {0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
    const IID kDoc2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
    if (m_impl->doc)
        m_impl->doc->Release();
    m_impl->doc = nullptr;
    if (FAILED(CoCreateInstance(kDom60, nullptr, CLSCTX_INPROC_SERVER, kDoc2,
                                reinterpret_cast<void**>(&m_impl->doc))))
        return false;
    BSTR text = SysAllocString(xml.c_str());
    VARIANT_BOOL ok = VARIANT_FALSE;
    m_impl->doc->loadXML(text, &ok);
    SysFreeString(text);
    if (ok != VARIANT_TRUE)
        return false;
    // Profile elements sit in a default namespace, which XPath can reach only through a prefix.
    // Without this mapping, a query such as /w:WLANProfile/w:name would find nothing.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(
        L"xmlns:w='http://www.microsoft.com/networking/WLAN/profile/v1' "
        L"xmlns:o='http://www.microsoft.com/networking/OneX/v1' "
        L"xmlns:h='http://www.microsoft.com/provisioning/EapHostConfig' "
        L"xmlns:c='http://www.microsoft.com/provisioning/EapCommon'");
    BSTR name = SysAllocString(L"SelectionNamespaces");
    m_impl->doc->setProperty(name, v);
    SysFreeString(name);
    VariantClear(&v);
    return true;
}

// The bracketed replies keep "nothing loaded" and "no such node" apart from a node that exists but
// is empty, which gives "".
std::string XmlProbe::Text(const char* xpath)
{
    if (!m_impl->doc)
        return "<no document>";
    std::wstring w(xpath, xpath + std::strlen(xpath));
    BSTR path = SysAllocString(w.c_str());
    IXMLDOMNode* node = nullptr;
    m_impl->doc->selectSingleNode(path, &node);
    SysFreeString(path);
    if (!node)
        return "<none>";
    BSTR text = nullptr;
    node->get_text(&text);
    node->Release();
    std::string out;
    for (UINT k = 0; text && k < SysStringLen(text); ++k)
        out += static_cast<char>(text[k]);
    SysFreeString(text);
    return out;
}

int XmlProbe::Count(const char* xpath)
{
    // Tells "nothing loaded" from 0, which means no match.
    if (!m_impl->doc)
        return -1;
    std::wstring w(xpath, xpath + std::strlen(xpath));
    BSTR path = SysAllocString(w.c_str());
    IXMLDOMNodeList* list = nullptr;
    m_impl->doc->selectNodes(path, &list);
    SysFreeString(path);
    if (!list)
        return 0;
    long n = 0;
    list->get_length(&n);
    list->Release();
    return static_cast<int>(n);
}

std::string ProgramFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    // Keeps the trailing backslash, so callers append a file name directly. Without a backslash,
    // npos + 1 wraps to 0 and the result is empty.
    return s.substr(0, s.find_last_of('\\') + 1);
}

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadFileText(const std::string& path)
{
    std::string out;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got)
        out.append(buf, got);
    CloseHandle(f);
    return out;
}

// ---- PwkTest

void PwkTest::SetUp()
{
    ASSERT_TRUE(sim.Load()) << "the simulated Native Wifi is not the wlanapi.dll in use";
    sim.Reset();
    iface = NewGuid();
    guidText = GuidString(iface);
    char hw[64];
    // Uses the low 16 bits of the process id, so process 0x12345 gets PID_2345 and parallel runs
    // normally have different devices.
    std::snprintf(hw, sizeof hw, "USB\\VID_1234&PID_%04lX", GetCurrentProcessId() & 0xFFFF);
    hardwareId = hw;
    // Must exist before AddDevice below, which takes its DriverKey.
    classKey = std::make_unique<ClassKeyFixture>(guidText, hardwareId, "zvxw05");
    ASSERT_EQ(0u, sim.AddInterface(&iface, kDescription));
    std::string instance = hardwareId + "\\0001";
    ASSERT_EQ(0u, sim.AddDevice(instance.c_str(), (hardwareId + "&REV_0100|" + hardwareId).c_str(), "",
                                classKey->DriverKey().c_str(), "zvxw05", &iface));
    std::string problem = pwk.Load();
    ASSERT_EQ("", problem);
}

void PwkTest::TearDown()
{
    // The module is null when SetUp stopped before loading the library; the export pointers are
    // null then and calling them would crash.
    if (pwk.module) {
        pwk.ClearNotifications();
        pwk.CloseAdapter();
    }
    classKey.reset();
}

void PwkTest::Select(bool withHardwareId)
{
    // Room for a 4-byte count and four descriptions, though just one adapter is expected.
    std::vector<char> room(4 + 4 * PWK_ADAPTER_DESC_LEN);
    auto* list = reinterpret_cast<PWKADAPTERLIST*>(room.data());
    ASSERT_EQ(0u, pwk.GetAdapters(list, withHardwareId ? hardwareId.c_str() : nullptr));
    ASSERT_EQ(1, list->count);
    ASSERT_EQ(0u, pwk.InitAdapter(list->description[0], 0));
}

PWKPROFILE PwkTest::NewProfile(const char* name, const char* ssid, int auth, int cipher)
{
    // Zeroing comes first: strncpy below copies at most size - 1 characters, and the last byte
    // stays as the terminator even for a name that is cut.
    PWKPROFILE p{};
    p.channel = 1;
    p.cipher = static_cast<BYTE>(cipher);
    p.auth = static_cast<BYTE>(auth);
    for (auto& l : p.wepKeyLength)
        l = 5;
    p.passSsid = 1;
    std::strncpy(p.name, name, sizeof p.name - 1);
    std::strncpy(p.ssid, ssid, sizeof p.ssid - 1);
    return p;
}
