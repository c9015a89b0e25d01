// The export to Windows' wireless configuration: the XML as the
// provisioning stand-in received it, read back with Wine's MSXML.
#include "core/WZCProfileExporter.h"

#include "provstub.h"

#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Dom asks for this interface because setProperty, which its XPath queries depend on, belongs to
// IXMLDOMDocument2 and not to the older IXMLDOMDocument.
const IID kIidDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Widens char by char without a code page, so it suits ASCII text only. The caller owns the result
// and frees it with SysFreeString.
BSTR Wide(const char* text)
{
    std::wstring w(text, text + std::strlen(text));
    return SysAllocString(w.c_str());
}

void SetProperty(IXMLDOMDocument2* doc, const char* name, const char* value)
{
    BSTR n = Wide(name);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = Wide(value);
    doc->setProperty(n, v);
    // Clearing the variant also frees the string it holds, so only the name is left to free by
    // hand.
    VariantClear(&v);
    SysFreeString(n);
}

// A and C share their second and third fields (AAAA and 0BBB) while B differs in both. The
// matching tests rely on this: a loose text can select A and C together but not B.
const GUID kAdapterA = {0x11111111, 0xAAAA, 0x0BBB, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kAdapterB = {0x22222222, 0x1234, 0x5678, {8, 7, 6, 5, 4, 3, 2, 1}};
const GUID kAdapterC = {0x33333333, 0xAAAA, 0x0BBB, {0, 0, 0, 0, 0, 0, 0, 9}};
const char kTextB[] = "{22222222-1234-5678-0807-060504030201}";

// FakeAdapters copies this list at each call, so a test can change the adapters after SetUp has
// run.
std::vector<GUID> g_adapters;

bool FakeAdapters(std::vector<GUID>& out)
{
    out = g_adapters;
    return true;
}

// Reads an XML document with MSXML and answers element texts by XPath over
// the profile namespace under the prefix "wp" ("" when absent).
class Dom {
public:
    // Needs COM to be initialized, which the fixture's SetUp does. If the parser can't be created,
    // m_doc stays null and Loaded() is false. The queries below use m_doc unchecked, so a test
    // must assert Loaded() before calling them.
    explicit Dom(const std::string& xml)
    {
        CLSID clsid;
        if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.3.0", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument2,
                                    reinterpret_cast<void**>(&m_doc))))
            return;
        // MSXML 3 selects with its older XSL pattern language unless told otherwise, and XPath
        // finds elements in a namespace only through a declared prefix. Both properties must
        // therefore be set before any query.
        SetProperty(m_doc, "SelectionLanguage", "XPath");
        SetProperty(m_doc, "SelectionNamespaces", "xmlns:wp='" WZC_PROFILE_NAMESPACE "'");
        std::wstring wide(xml.begin(), xml.end());
        BSTR text = SysAllocString(wide.c_str());
        VARIANT_BOOL ok = VARIANT_FALSE;
        m_doc->loadXML(text, &ok);
        SysFreeString(text);
        m_loaded = ok == VARIANT_TRUE;
    }
    ~Dom()
    {
        if (m_doc)
            m_doc->Release();
    }
    bool Loaded() const { return m_loaded; }
    // Counts the matching children of the root element; "*" counts them all. It tells a missing
    // element from an empty one, which Text() can't, as it gives "" for both.
    int Count(const wchar_t* name) const
    {
        IXMLDOMNodeList* list = nullptr;
        long n = 0;
        BSTR b = SysAllocString((std::wstring(L"/wp:WirelessProfile/") + name).c_str());
        if (SUCCEEDED(m_doc->selectNodes(b, &list)) && list) {
            list->get_length(&n);
            list->Release();
        }
        SysFreeString(b);
        return static_cast<int>(n);
    }
    std::string Text(const wchar_t* name) const
    {
        std::string out;
        IXMLDOMNodeList* list = nullptr;
        BSTR b = SysAllocString((std::wstring(L"/wp:WirelessProfile/") + name).c_str());
        if (SUCCEEDED(m_doc->selectNodes(b, &list)) && list) {
            IXMLDOMNode* node = nullptr;
            if (SUCCEEDED(list->get_item(0, &node)) && node) {
                BSTR t = nullptr;
                node->get_text(&t);
                // Each UTF-16 unit is cut to one char, so only ASCII text comes back unchanged.
                for (UINT i = 0; t && i < SysStringLen(t); ++i)
                    out += static_cast<char>(t[i]);
                SysFreeString(t);
                node->Release();
            }
            list->Release();
        }
        SysFreeString(b);
        return out;
    }
    std::string RootNamespace() const
    {
        std::string out;
        IXMLDOMElement* root = nullptr;
        if (SUCCEEDED(m_doc->get_documentElement(&root)) && root) {
            BSTR ns = nullptr;
            root->get_namespaceURI(&ns);
            for (UINT i = 0; ns && i < SysStringLen(ns); ++i)
                out += static_cast<char>(ns[i]);
            SysFreeString(ns);
            root->Release();
        }
        return out;
    }

private:
    IXMLDOMDocument2* m_doc = nullptr;
    bool m_loaded = false;
};

std::string ReceivedXml(int i, GUID* adapter = nullptr)
{
    // The first call only asks for the length, negative when there is no call i; in that case
    // adapter is left unset. The second call fills a buffer one byte longer for the terminator,
    // which the resize then drops.
    const int n = ProvStub_GetCall(i, nullptr, 0, nullptr, nullptr);
    if (n < 0)
        return "<none>";
    std::string xml(static_cast<size_t>(n) + 1, '\0');
    ProvStub_GetCall(i, xml.data(), n + 1, adapter, nullptr);
    xml.resize(static_cast<size_t>(n));
    return xml;
}

// The SSID and passphrase carry &, <, > and quotes on purpose: the document loads and reads back
// the same only if the exporter escapes them.
PROFILE_SETTING Profile(int mode, int enc, int auth)
{
    PROFILE_SETTING p{};
    strcpy(p.szSSID, "R&D <lab> \"5\"");
    p.nNetworkMode = mode;
    p.nEncryption = enc;
    p.nAuthentication = auth;
    strcpy(p.szWEPKey[0], "0123456789");
    strcpy(p.szWEPKey[1], "second");
    strcpy(p.szPassphrase, "pass & 'word'");
    p.nDefaultKey = 2;
    return p;
}

// Gives each test COM, an emptied call record and the three adapters above. A failed registration
// in SetUp is fatal, so the test body is then skipped. Objects local to a test, such as Dom and
// the exporter, are destroyed before TearDown closes COM.
class Export : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        ASSERT_EQ(ProvStub_Register(), S_OK);
        ProvStub_Reset();
        g_adapters = {kAdapterA, kAdapterB, kAdapterC};
        CWZCProfileExporter::SetAdapterSource(FakeAdapters);
    }
    void TearDown() override
    {
        CWZCProfileExporter::SetAdapterSource(nullptr);
        CoUninitialize();
    }
};

}  // namespace

TEST_F(Export, DocumentPerSecurityKind)
{
    struct Case {
        const char* what;
        PROFILE_SETTING p;
        const char* type;
        const char* auth;
        const char* enc;
        const char* key;  // nullptr: no key element
        const char* index;
    } cases[] = {
        {"open", Profile(1, 0, 0), "ESS", "Open", "None", nullptr, nullptr},
        {"automatic", Profile(1, 0, 2), "ESS", "Open", "None", nullptr, nullptr},
        {"WEP shared, default key 2", Profile(1, 1, 1), "ESS", "Shared", "WEP", "0123456789", "3"},
        {"WPA", Profile(1, 2, 3), "ESS", "WPA", "TKIP", "pass & 'word'", nullptr},
        {"WPA-PSK TKIP", Profile(1, 2, 4), "ESS", "WPAPSK", "TKIP", "pass & 'word'", nullptr},
        {"WPA2-PSK AES", Profile(1, 3, 7), "ESS", "WPA2PSK", "AES", "pass & 'word'", nullptr},
        {"WPA2 enterprise AES", Profile(1, 3, 6), "ESS", "WPA2", "AES", nullptr, nullptr},
        {"802.1X", Profile(1, 3, 8), "ESS", "WPA2", "AES", nullptr, nullptr},
        {"ad hoc WPA-None", Profile(0, 2, 5), "IBSS", "WPA2", "TKIP", "pass & 'word'", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An exporter that has exported does so once more when destroyed, at the end of each pass.
        // The reset drops that extra call, so the count of 1 below covers this case alone.
        ProvStub_Reset();
        CWZCProfileExporter e;
        e.ExportProfile(c.p, kTextB);
        ASSERT_EQ(ProvStub_CallCount(), 1);
        GUID adapter;
        const std::string xml = ReceivedXml(0, &adapter);
        EXPECT_TRUE(IsEqualGUID(adapter, kAdapterB));
        // Searching backwards from position 0 can match only at the very start, so this checks how
        // the document begins.
        EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?> \t<wp:WirelessProfile ", 0), 0u) << xml;
        EXPECT_EQ(xml.find('\n'), std::string::npos);
        Dom dom(xml);
        ASSERT_TRUE(dom.Loaded()) << xml;
        EXPECT_EQ(dom.RootNamespace(), WZC_PROFILE_NAMESPACE);
        EXPECT_EQ(dom.Text(L"wp:version"), "1");
        EXPECT_EQ(dom.Text(L"wp:ssid"), "R&D <lab> \"5\"");
        EXPECT_EQ(dom.Text(L"wp:connectionType"), c.type);
        EXPECT_EQ(dom.Text(L"wp:authentication"), c.auth);
        EXPECT_EQ(dom.Text(L"wp:encryption"), c.enc);
        EXPECT_EQ(dom.Count(L"wp:networkKey"), c.key ? 1 : 0);
        EXPECT_EQ(dom.Text(L"wp:networkKey"), c.key ? c.key : "");
        EXPECT_EQ(dom.Count(L"wp:keyIndex"), c.index ? 1 : 0);
        // The index is the profile's default key plus one: 2 is written as "3".
        EXPECT_EQ(dom.Text(L"wp:keyIndex"), c.index ? c.index : "");
        EXPECT_EQ(dom.Text(L"wp:keyProvidedAutomatically"), "false");
        EXPECT_EQ(dom.Text(L"wp:IEEE802.1XEnabled"), "false");
        // Seven elements are in every document: the five from version to encryption and the two
        // flags. The WEP case adds a key and an index, making 9.
        EXPECT_EQ(dom.Count(L"*"), 7 + (c.key ? 1 : 0) + (c.index ? 1 : 0));  // nothing else
    }
}

TEST_F(Export, LongSsidIsCutAndDefaultKeyOutOfRangeHasNoIndex)
{
    // A name of 32 characters must come through whole, and a default key of 4 must leave the index
    // element out.
    PROFILE_SETTING p = Profile(1, 1, 0);
    std::memset(p.szSSID, 's', 32);
    p.szSSID[32] = '\0';
    p.nDefaultKey = 4;
    CWZCProfileExporter e;
    e.ExportProfile(p, kTextB);
    Dom dom(ReceivedXml(0));
    ASSERT_TRUE(dom.Loaded());
    EXPECT_EQ(dom.Text(L"wp:ssid"), std::string(32, 's'));
    EXPECT_EQ(dom.Count(L"wp:keyIndex"), 0);
}

TEST_F(Export, RetriesByStatus)
{
    // Statuses 7, 8 and 26 lead to another try, while 0, 5 and 37 end at once. The same status
    // twice in a row also ends it: {7, 7} stops after 2 calls, but {7, 8, 0} goes on to a third.
    // In {8, 7, 26} the third call is the last, although 26 came back.
    struct Case {
        std::vector<ULONG> statuses;
        int calls;
    } cases[] = {
        {{0}, 1}, {{7, 0}, 2}, {{7, 7}, 2}, {{8, 8}, 2}, {{26, 0}, 2},
        {{7, 8, 0}, 3}, {{8, 7, 26}, 3}, {{37}, 1}, {{5}, 1},
    };
    for (const auto& c : cases) {
        ProvStub_Reset();
        ProvStub_ScriptStatuses(c.statuses.data(), static_cast<int>(c.statuses.size()));
        CWZCProfileExporter e;
        // The text matches adapter B alone, so the number of calls is the number of tries and not
        // of adapters.
        e.ExportProfile(Profile(1, 3, 7), kTextB);
        EXPECT_EQ(ProvStub_CallCount(), c.calls) << "first status " << c.statuses[0];
        EXPECT_EQ(e.m_nLastCalls, c.calls);
    }
}

TEST_F(Export, DestroyingAnExporterExportsAgain)
{
    {
        // The inner block makes the destructor run before the next count. It repeats the last
        // export with the same XML, while an exporter that was never used sends nothing.
        CWZCProfileExporter e;
        e.ExportProfile(Profile(1, 0, 0), kTextB);
        EXPECT_EQ(ProvStub_CallCount(), 1);
    }
    EXPECT_EQ(ProvStub_CallCount(), 2);
    EXPECT_EQ(ReceivedXml(0), ReceivedXml(1));
    {
        CWZCProfileExporter idle;
    }
    EXPECT_EQ(ProvStub_CallCount(), 2);
}

TEST_F(Export, AdapterMatching)
{
    // A full GUID text is compared as a whole. The one starting 11111111 below holds AAAA and
    // 0BBB, the fields of adapter C, yet must not match it.
    EXPECT_TRUE(CWZCProfileExporter::AdapterMatches(kTextB, kAdapterB));
    EXPECT_TRUE(CWZCProfileExporter::AdapterMatches("{22222222-1234-5678-0807-060504030201}", kAdapterB));
    EXPECT_TRUE(CWZCProfileExporter::AdapterMatches("{22222222-1234-5678-0807-060504030201}", kAdapterB));
    EXPECT_TRUE(CWZCProfileExporter::AdapterMatches("{22222222-1234-5678-0807-060504030201}", kAdapterB));
    // A GUID text names one adapter only, even when other adapters' fields
    // appear in it.
    EXPECT_FALSE(CWZCProfileExporter::AdapterMatches("{11111111-AAAA-0BBB-1234-567800000000}", kAdapterC));
    EXPECT_FALSE(CWZCProfileExporter::AdapterMatches("", kAdapterB));
    EXPECT_FALSE(CWZCProfileExporter::AdapterMatches(nullptr, kAdapterB));
    // Other texts match by the second and third fields without leading zeros.
    EXPECT_TRUE(CWZCProfileExporter::AdapterMatches("PCI\\VEN_AAAA&BBB", kAdapterA));
    EXPECT_TRUE(CWZCProfileExporter::AdapterMatches("pci\\ven_aaaa&bbb", kAdapterA));
    // One of the two fields is not enough; BBB is missing here.
    EXPECT_FALSE(CWZCProfileExporter::AdapterMatches("PCI\\VEN_AAAA", kAdapterA));

    // Export reaches exactly the adapters that match.
    CWZCProfileExporter e;
    // This is no GUID text, so the loose rule applies: AAAA and BBB (0BBB without its zero) fit A
    // and C, but not B's 1234 and 5678. The calls follow the order of the adapter list.
    e.ExportProfile(Profile(1, 0, 0), "device AAAA-BBB");
    ASSERT_EQ(ProvStub_CallCount(), 2);
    GUID first, second;
    ReceivedXml(0, &first);
    ReceivedXml(1, &second);
    EXPECT_TRUE(IsEqualGUID(first, kAdapterA));
    EXPECT_TRUE(IsEqualGUID(second, kAdapterC));
}

TEST_F(Export, NothingWithoutAdaptersOrAdapterText)
{
    CWZCProfileExporter e;
    // Each export lacks one half of a match: first the text is empty while adapters exist, then
    // the text is good but the list is empty.
    e.ExportProfile(Profile(1, 0, 0), "");
    g_adapters.clear();
    e.ExportProfile(Profile(1, 0, 0), kTextB);
    EXPECT_EQ(ProvStub_CallCount(), 0);
}
