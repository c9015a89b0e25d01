#include "WlanXml.h"

#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdlib>

namespace pwk {

namespace {

// The DOM document class and its second-generation document interface.
const CLSID kDomDocument = {0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
const IID kDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

const wchar_t kWlanNs[] = L"http://www.microsoft.com/networking/WLAN/profile/v1";
const wchar_t kOneXNs[] = L"http://www.microsoft.com/networking/OneX/v1";
const wchar_t kEapHostNs[] = L"http://www.microsoft.com/provisioning/EapHostConfig";
const wchar_t kEapCommonNs[] = L"http://www.microsoft.com/provisioning/EapCommon";

// COM for the calling thread, for the length of one conversion; a thread
// that already runs another apartment model keeps it.
class ComScope {
public:
    ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        if (m_hr == S_OK || m_hr == S_FALSE)
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_hr;
};

template <typename T>
class Com {
public:
    Com() = default;
    ~Com() { Reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T** operator&()
    {
        Reset();
        return &m_p;
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

class Bstr {
public:
    explicit Bstr(const std::wstring& s) : m_b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    Bstr() = default;
    ~Bstr() { SysFreeString(m_b); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_b; }
    BSTR* out()
    {
        SysFreeString(m_b);
        m_b = nullptr;
        return &m_b;
    }
    std::wstring str() const { return m_b ? std::wstring(m_b, SysStringLen(m_b)) : std::wstring(); }

private:
    BSTR m_b = nullptr;
};

DWORD Failed(HRESULT hr)
{
    // a DOM failure reported as the Win32 number it carries, when it has one
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32)
        return HRESULT_CODE(hr);
    return kInvalidData;
}

class Builder {
public:
    explicit Builder(IXMLDOMDocument2* doc) : m_doc(doc) {}

    // Appends an element to parent; ns, when given, becomes its xmlns
    // attribute (the element's children inherit it); an empty text adds none.
    IXMLDOMNode* Add(IXMLDOMNode* parent, const wchar_t* name, const wchar_t* ns, const std::wstring& text = {})
    {
        if (FAILED(m_hr))
            return nullptr;
        Bstr bname(name);
        IXMLDOMElement* element = nullptr;
        m_hr = m_doc->createElement(bname.get(), &element);
        if (FAILED(m_hr) || !element) {
            m_hr = FAILED(m_hr) ? m_hr : E_FAIL;
            return nullptr;
        }
        if (ns) {
            Bstr attr(L"xmlns");
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(ns);
            m_hr = element->setAttribute(attr.get(), v);
            VariantClear(&v);
        }
        IXMLDOMNode* node = element;
        m_nodes.push_back(node);
        if (!text.empty()) {
            Bstr btext(text);
            m_hr = node->put_text(btext.get());
        }
        IXMLDOMNode* added = nullptr;
        if (SUCCEEDED(m_hr))
            m_hr = parent->appendChild(node, &added);
        if (added)
            added->Release();
        return SUCCEEDED(m_hr) ? node : nullptr;
    }
    HRESULT Result() const { return m_hr; }
    ~Builder()
    {
        for (auto* n : m_nodes)
            n->Release();
    }

private:
    IXMLDOMDocument2* m_doc;
    HRESULT m_hr = S_OK;
    std::vector<IXMLDOMNode*> m_nodes;
};

const wchar_t* AuthText(int code)
{
    static const wchar_t* texts[] = {L"open", L"shared", L"WPAPSK", L"WPA2PSK", L"WPA", L"WPA2"};
    return code >= 0 && code <= 5 ? texts[code] : nullptr;
}

const wchar_t* CipherText(int code)
{
    static const wchar_t* texts[] = {L"none", L"WEP", L"TKIP", L"AES"};
    return code >= 0 && code <= 3 ? texts[code] : nullptr;
}

std::wstring ConfigBlob(const PWKPROFILE& r)
{
    BYTE length[4];
    DWORD n = static_cast<DWORD>(r.hashLength);
    for (int k = 0; k < 4; ++k)
        length[k] = static_cast<BYTE>(n >> (8 * k));
    std::string hex = "020000002A00000015000000" + HexEncode(length, 4) + HexEncode(r.hash, n) + "000001000000";
    return AnsiToWide(hex);
}

void AddOneX(Builder& b, IXMLDOMNode* security, const PWKPROFILE& r)
{
    IXMLDOMNode* onex = b.Add(security, L"OneX", kOneXNs);
    if (!onex)
        return;
    IXMLDOMNode* eapConfig = b.Add(onex, L"EAPConfig", nullptr);
    if (!eapConfig)
        return;
    IXMLDOMNode* host = b.Add(eapConfig, L"EapHostConfig", kEapHostNs);
    if (!host)
        return;
    IXMLDOMNode* method = b.Add(host, L"EapMethod", nullptr);
    if (!method)
        return;
    b.Add(method, L"Type", kEapCommonNs, L"13");
    b.Add(method, L"VendorId", kEapCommonNs, L"0");
    b.Add(method, L"VendorType", kEapCommonNs, L"0");
    b.Add(method, L"AuthorId", kEapCommonNs, L"0");
    b.Add(host, L"ConfigBlob", nullptr, ConfigBlob(r));
}

void AddSharedKey(Builder& b, IXMLDOMNode* security, const PWKPROFILE& r, const std::string& key)
{
    IXMLDOMNode* shared = b.Add(security, L"sharedKey", nullptr);
    if (!shared)
        return;
    bool networkKey = r.keyFormat == 0 || r.keyFormat == 2;
    bool clear = r.keyFormat == 0 || r.keyFormat == 1;
    b.Add(shared, L"keyType", nullptr, networkKey ? L"networkKey" : L"passPhrase");
    b.Add(shared, L"protected", nullptr, clear ? L"false" : L"true");
    b.Add(shared, L"keyMaterial", nullptr, AnsiToWide(key));
}

std::wstring NodeName(IXMLDOMNode* node)
{
    Bstr name;
    if (FAILED(node->get_baseName(name.out())) || !name.get())
        node->get_nodeName(name.out());
    std::wstring n = name.str();
    for (auto& c : n)
        c = static_cast<wchar_t>(towlower(c));
    return n;
}

std::string NodeText(IXMLDOMNode* node)
{
    Bstr text;
    node->get_text(text.out());
    std::string s;
    WideToAnsi(text.str().c_str(), s);
    return s;
}

}  // namespace

DWORD CWlanXml::RecordToText(const PWKPROFILE& r, std::wstring& text)
{
    text.clear();
    if (DWORD e = CheckProfile(r))
        return e;
    bool wepKey = r.auth != 2 && r.auth != 3 && r.auth != 4 && r.auth != 5 && r.cipher == 1 && !r.oneX;
    if (wepKey && (r.wepKeyIndex < 0 || r.wepKeyIndex > 3))
        return kInvalidParameter;

    ComScope com;
    Com<IXMLDOMDocument2> doc;
    if (FAILED(CoCreateInstance(kDomDocument, nullptr, CLSCTX_INPROC_SERVER, kDomDocument2,
                                reinterpret_cast<void**>(&doc))) ||
        !doc)
        return kNoDocument;

    Com<IXMLDOMProcessingInstruction> pi;
    Bstr target(L"xml"), data(L"version='1.0'");
    HRESULT hr = doc->createProcessingInstruction(target.get(), data.get(), &pi);
    Com<IXMLDOMNode> added;
    if (SUCCEEDED(hr))
        hr = doc->appendChild(pi.get(), &added);
    if (FAILED(hr))
        return Failed(hr);

    Builder b(doc.get());
    IXMLDOMNode* root = b.Add(doc.get(), L"WLANProfile", kWlanNs);
    Com<IXMLDOMDocumentFragment> fragment;
    if (!root || FAILED(hr = doc->createDocumentFragment(&fragment)))
        return Failed(FAILED(b.Result()) ? b.Result() : hr);

    const bool wpa = r.auth >= 2 && r.auth <= 5;
    b.Add(fragment.get(), L"name", nullptr, AnsiToWide(FieldText(r.name)));
    IXMLDOMNode* ssidConfig = b.Add(fragment.get(), L"SSIDConfig", nullptr);
    if (ssidConfig) {
        IXMLDOMNode* ssid = b.Add(ssidConfig, L"SSID", nullptr);
        if (ssid)
            b.Add(ssid, L"name", nullptr, AnsiToWide(FieldText(r.ssid)));
        if (wpa)
            b.Add(ssidConfig, L"nonBroadcast", nullptr, L"false");
    }
    b.Add(fragment.get(), L"connectionType", nullptr, r.netType == 1 ? L"IBSS" : L"ESS");
    b.Add(fragment.get(), L"connectionMode", nullptr, r.autoConnect ? L"auto" : L"manual");
    if (wpa)
        b.Add(fragment.get(), L"autoSwitch", nullptr, L"false");
    IXMLDOMNode* msm = b.Add(fragment.get(), L"MSM", nullptr);
    IXMLDOMNode* security = msm ? b.Add(msm, L"security", nullptr) : nullptr;
    if (security) {
        IXMLDOMNode* ae = b.Add(security, L"authEncryption", nullptr);
        if (ae) {
            if (const wchar_t* a = AuthText(r.auth))
                b.Add(ae, L"authentication", nullptr, a);
            if (const wchar_t* c = CipherText(r.cipher))
                b.Add(ae, L"encryption", nullptr, c);
            b.Add(ae, L"useOneX", nullptr, (r.auth == 4 || r.auth == 5 || r.oneX) ? L"true" : L"false");
        }
        if (r.auth == 4 || r.auth == 5) {
            AddOneX(b, security, r);
        } else if (r.auth == 2 || r.auth == 3) {
            AddSharedKey(b, security, r, FieldText(r.passphrase));
        } else if (r.cipher == 1 && r.oneX) {
            AddOneX(b, security, r);
        } else if (r.cipher == 1) {
            AddSharedKey(b, security, r, FieldText(r.wepKey[r.wepKeyIndex]));
            if (r.wepKeyIndex > 0)
                b.Add(security, L"keyIndex", nullptr, std::to_wstring(r.wepKeyIndex));
        }
    }
    if (FAILED(b.Result()))
        return Failed(b.Result());
    if (FAILED(hr = root->appendChild(fragment.get(), &added)))
        return Failed(hr);

    Bstr xml;
    if (FAILED(hr = doc->get_xml(xml.out())))
        return Failed(hr);
    text = xml.str();
    return 0;
}

DWORD CWlanXml::TextToRecord(const std::wstring& text, PWKPROFILE& r)
{
    keyMaterialNote.clear();
    passphraseNote = protectedNote = oneXNote = false;

    ComScope com;
    Com<IXMLDOMDocument2> doc;
    if (FAILED(CoCreateInstance(kDomDocument, nullptr, CLSCTX_INPROC_SERVER, kDomDocument2,
                                reinterpret_cast<void**>(&doc))) ||
        !doc)
        return kNoDocument;
    doc->put_async(VARIANT_FALSE);
    Bstr source(text);
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = doc->loadXML(source.get(), &ok);
    if (FAILED(hr))
        return Failed(hr);
    if (ok != VARIANT_TRUE)
        return kInvalidData;
    Com<IXMLDOMElement> root;
    if (FAILED(doc->get_documentElement(&root)) || !root)
        return kInvalidData;

    auto forEachElement = [](IXMLDOMNode* parent, auto&& fn) {
        IXMLDOMNode* child = nullptr;
        if (FAILED(parent->get_firstChild(&child)))
            child = nullptr;
        while (child) {
            DOMNodeType type;
            if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT)
                fn(child, NodeName(child));
            IXMLDOMNode* next = nullptr;
            if (FAILED(child->get_nextSibling(&next)))
                next = nullptr;
            child->Release();
            child = next;
        }
    };

    auto level7 = [&](IXMLDOMNode* node, const std::wstring& name) {
        if (name != L"configblob")
            return;
        std::string hex = NodeText(node);
        std::vector<BYTE> blob((hex.size() + 1) / 2);
        size_t n = HexDecode(hex, blob.data(), blob.size());
        if (n < 16)
            return;
        DWORD length = blob[12] | (blob[13] << 8) | (blob[14] << 16) | (static_cast<DWORD>(blob[15]) << 24);
        size_t available = n - 16;
        size_t take = std::min<size_t>({length, available, static_cast<size_t>(PWK_HASH_LEN)});
        std::memset(r.hash, 0, sizeof r.hash);
        std::memcpy(r.hash, blob.data() + 16, take);
        r.hashLength = static_cast<INT32>(take);
    };
    auto level4 = [&](IXMLDOMNode* node, const std::wstring& name) {
        std::string t = NodeText(node);
        std::string u = Upper(t);
        if (name == L"authentication") {
            static const struct {
                const char* text;
                BYTE code;
            } map[] = {{"OPEN", 0}, {"SHARED", 1}, {"WPA", 4}, {"WPAPSK", 2}, {"WPA2", 5}, {"WPA2PSK", 3}};
            for (auto& m : map)
                if (u == m.text)
                    r.auth = m.code;
        } else if (name == L"encryption") {
            static const char* map[] = {"NONE", "WEP", "TKIP", "AES"};
            for (BYTE k = 0; k < 4; ++k)
                if (u == map[k])
                    r.cipher = k;
        } else if (name == L"useonex") {
            if (u == "TRUE")
                oneXNote = true;
        } else if (name == L"keymaterial") {
            keyMaterialNote = t;
        } else if (name == L"keytype") {
            if (Lower(t) == "passphrase")
                passphraseNote = true;
        } else if (name == L"protected") {
            if (u == "TRUE")
                protectedNote = true;
        }
    };
    auto level3 = [&](IXMLDOMNode* node, const std::wstring& name) {
        if (name == L"authencryption" || name == L"sharedkey") {
            forEachElement(node, level4);
        } else if (name == L"keyindex") {
            std::string t = NodeText(node);
            char* end = nullptr;
            long v = std::strtol(t.c_str(), &end, 10);
            if (end != t.c_str() && v >= 0 && v <= 3)  // a key index outside the four keys is ignored
                r.wepKeyIndex = static_cast<INT32>(v);
        } else if (name == L"name") {
            SetField(r.ssid, NodeText(node));
        } else if (name == L"onex") {
            forEachElement(node, [&](IXMLDOMNode* n5, const std::wstring& name5) {
                if (name5 != L"eapconfig")
                    return;
                forEachElement(n5, [&](IXMLDOMNode* n6, const std::wstring& name6) {
                    if (name6 == L"eaphostconfig")
                        forEachElement(n6, level7);
                });
            });
        }
    };
    auto level2 = [&](IXMLDOMNode* node, const std::wstring& name) {
        if (name == L"connectivity" || name == L"ouiheader" || name == L"security" || name == L"ssid")
            forEachElement(node, level3);
    };
    forEachElement(root.get(), [&](IXMLDOMNode* node, const std::wstring& name) {
        if (name == L"connectionmode") {
            std::string u = Upper(NodeText(node));
            if (u == "AUTO")
                r.autoConnect = 1;
            else if (u == "MANUAL")
                r.autoConnect = 0;
        } else if (name == L"connectiontype") {
            std::string u = Upper(NodeText(node));
            r.netType = u == "IBSS" ? 1 : u == "ESS" ? 0 : 2;
        } else if (name == L"name") {
            SetField(r.name, NodeText(node));
        } else if (name == L"msm" || name == L"ssidconfig") {
            forEachElement(node, level2);
        }
    });

    if (r.cipher == 1 && oneXNote)
        r.oneX = 1;
    r.keyFormat = protectedNote && passphraseNote ? 3 : protectedNote ? 2 : passphraseNote ? 1 : 0;
    if (r.auth == 2 || r.auth == 3) {
        SetField(r.passphrase, keyMaterialNote);
    } else if (r.cipher == 1 && (r.auth == 0 || r.auth == 1)) {
        for (auto& k : r.wepKey)
            SetField(k, keyMaterialNote);
    }
    return 0;
}

}  // namespace pwk
