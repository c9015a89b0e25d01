// The XML document under CWlanXml on Windows: the system's DOM (MSXML).
#include "WlanXmlDom.h"

#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

#include <cwctype>

namespace pwk {

namespace {

// The DOM document class and its second-generation document interface.
const CLSID kDomDocument = {0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
const IID kDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// COM for the calling thread, for the length of one conversion; a thread
// that already runs another apartment model keeps it.
class ComScope {
public:
    ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        // S_FALSE means COM was already running on this thread and still counted this call, so it
        // needs its own CoUninitialize. A refusal such as RPC_E_CHANGED_MODE counted nothing, and
        // undoing it would take COM away from whoever started it on the thread.
        if (m_hr == S_OK || m_hr == S_FALSE)
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_hr;
};

// Holds one COM reference and releases it at the end of the scope. Copying is deleted because two
// holders of one pointer would release it twice.
template <typename T>
class Com {
public:
    Com() = default;
    ~Com() { Reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // Gives the address to a call that writes an interface pointer, after releasing the one held
    // before. Append relies on this when it passes the same variable to two appendChild calls.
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

// Owns one BSTR. A null one counts as the empty string, and lengths come from the BSTR itself, so
// an embedded null character does not cut the text.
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

// E_INVALIDARG is 0x80070057: its facility is Win32, so the caller gets 87. E_FAIL, 0x80004005,
// has facility 0 and becomes kInvalidData.
DWORD Failed(HRESULT hr)
{
    // a DOM failure reported as the Win32 number it carries, when it has one
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32)
        return HRESULT_CODE(hr);
    return kInvalidData;
}

// Appends an element for node, and its children, to parent.
HRESULT Append(IXMLDOMDocument2* doc, IXMLDOMNode* parent, const XmlNode& node, int depth)
{
    // The root has depth 0. A tree nested deeper than this bound ends in an error instead of
    // further recursion, and XmlWrite then returns 87 with no text.
    if (depth > kXmlReadDepth + 4)
        return E_INVALIDARG;
    Bstr name(node.name);
    Com<IXMLDOMElement> element;
    HRESULT hr = doc->createElement(name.get(), &element);
    if (FAILED(hr) || !element)
        return FAILED(hr) ? hr : E_FAIL;
    // The namespace goes in as an ordinary xmlns attribute. A child whose ns is empty writes none
    // and falls under its parent's when the text is parsed.
    if (!node.ns.empty()) {
        Bstr attr(L"xmlns");
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        // VariantClear frees this string with the variant. Holding it in a Bstr as well would free
        // it twice.
        v.bstrVal = SysAllocString(node.ns.c_str());
        hr = element->setAttribute(attr.get(), v);
        VariantClear(&v);
        if (FAILED(hr))
            return hr;
    }
    // put_text replaces whatever the element contains, so it has to come before the children are
    // added.
    if (!node.text.empty()) {
        Bstr text(node.text);
        if (FAILED(hr = element->put_text(text.get())))
            return hr;
    }
    // The children go in through a fragment, the way the document is built
    // whole before it joins its parent.
    Com<IXMLDOMDocumentFragment> fragment;
    if (FAILED(hr = doc->createDocumentFragment(&fragment)))
        return hr;
    for (const XmlNode& child : node.children)
        if (FAILED(hr = Append(doc, fragment.get(), child, depth + 1)))
            return hr;
    Com<IXMLDOMNode> added;
    // Appending a fragment moves its children into the element; the fragment itself does not
    // become part of the tree.
    if (!node.children.empty() && FAILED(hr = element->appendChild(fragment.get(), &added)))
        return hr;
    return parent->appendChild(element.get(), &added);
}

// The name without its prefix, so h:EapMethod gives EapMethod. The fallback, nodeName, keeps the
// prefix.
std::wstring BaseName(IXMLDOMNode* node)
{
    Bstr name;
    if (FAILED(node->get_baseName(name.out())) || !name.get())
        node->get_nodeName(name.out());
    return name.str();
}

// Fills name, text and children but leaves ns as it is. At kXmlReadDepth it stops descending
// without an error, so deeper elements do not appear as nodes.
void ReadElement(IXMLDOMNode* node, XmlNode& out, int depth)
{
    out.name = BaseName(node);
    Bstr text;
    // get_text joins the text of the whole subtree, so a parent's text also contains that of its
    // descendants.
    node->get_text(text.out());
    out.text = text.str();
    if (depth >= kXmlReadDepth)
        return;
    IXMLDOMNode* child = nullptr;
    if (FAILED(node->get_firstChild(&child)))
        child = nullptr;
    while (child) {
        DOMNodeType type;
        if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT) {
            out.children.emplace_back();
            // The reference to back() stays valid during the recursion, which grows the child's
            // own vector and not this one.
            ReadElement(child, out.children.back(), depth + 1);
        }
        IXMLDOMNode* next = nullptr;
        if (FAILED(child->get_nextSibling(&next)))
            next = nullptr;
        // The sibling is fetched before this release, because child must not be used after it.
        child->Release();
        child = next;
    }
}

}  // namespace

DWORD XmlWrite(const XmlNode& root, std::wstring& text)
{
    text.clear();
    // Declared before the interface holders so that it is destroyed after them: they have to be
    // released while COM is still initialised.
    ComScope com;
    Com<IXMLDOMDocument2> doc;
    if (FAILED(CoCreateInstance(kDomDocument, nullptr, CLSCTX_INPROC_SERVER, kDomDocument2,
                                reinterpret_cast<void**>(&doc))) ||
        !doc)
        return kNoDocument;
    // The XML declaration must be the first thing in a document, so it is appended before the root
    // element.
    Com<IXMLDOMProcessingInstruction> pi;
    Bstr target(L"xml"), data(L"version='1.0'");
    HRESULT hr = doc->createProcessingInstruction(target.get(), data.get(), &pi);
    Com<IXMLDOMNode> added;
    if (SUCCEEDED(hr))
        hr = doc->appendChild(pi.get(), &added);
    if (SUCCEEDED(hr))
        hr = Append(doc.get(), doc.get(), root, 0);
    if (FAILED(hr))
        return Failed(hr);
    Bstr xml;
    if (FAILED(hr = doc->get_xml(xml.out())))
        return Failed(hr);
    text = xml.str();
    return 0;
}

DWORD XmlRead(const std::wstring& text, XmlNode& root)
{
    root = XmlNode{};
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
    // loadXML answers malformed text with S_FALSE, which FAILED lets through, so the flag has to
    // be checked as well.
    if (ok != VARIANT_TRUE)
        return kInvalidData;
    Com<IXMLDOMElement> element;
    if (FAILED(doc->get_documentElement(&element)) || !element)
        return kInvalidData;
    ReadElement(element.get(), root, 0);
    return 0;
}

}  // namespace pwk
