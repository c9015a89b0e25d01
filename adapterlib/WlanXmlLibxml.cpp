// The XML document under CWlanXml in a native build: libxml2 stands in for
// the system's DOM. Text goes to it as UTF-8; no network access, no external
// entities, no DTD loading.
#include "WlanXmlDom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace pwk {

namespace {

// Turns wide text, one code point per wchar_t, into UTF-8 of one to four bytes. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
std::string Utf8(const std::wstring& w)
{
    std::string s;
    for (wchar_t wc : w) {
        auto c = static_cast<std::uint32_t>(wc);
        // Surrogates and values past 10FFFF have no valid UTF-8 form; the replacement character
        // keeps libxml2 from rejecting the whole text.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// libxml2 hands out well-formed UTF-8 only.
std::wstring Wide(const xmlChar* text)
{
    std::wstring w;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (p && *p) {
        std::uint32_t c = *p;
        // The lead byte tells how many bytes follow, and the mask below removes its marker bits:
        // E2 means two more and keeps the value 2.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        ++p;
        // Stops at a byte that is not a continuation, including the terminator, so a sequence cut
        // short cannot run past the end.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more, ++p)
            c = (c << 6) | (*p & 0x3F);
        w += static_cast<wchar_t>(c);
    }
    return w;
}

std::wstring Trimmed(const std::wstring& s)
{
    const wchar_t* blanks = L" \t\r\n";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::wstring::npos)
        return {};
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// Builds the element with its whole subtree, not yet attached to the document; the caller owns the
// result. Null means that memory ran out or the tree is deeper than the limit, which also bounds
// the recursion.
xmlNode* Build(xmlDoc* doc, const XmlNode& node, int depth)
{
    if (depth > kXmlReadDepth + 4)
        return nullptr;
    xmlNode* element = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>(Utf8(node.name).c_str()), nullptr);
    if (!element)
        return nullptr;
    // Written as a plain attribute. When the text is read again, descendants without their own
    // xmlns inherit it.
    if (!node.ns.empty())
        xmlNewProp(element, reinterpret_cast<const xmlChar*>("xmlns"),
                   reinterpret_cast<const xmlChar*>(Utf8(node.ns).c_str()));
    // xmlNodeAddContent takes raw text and the special characters are escaped on output, so an
    // SSID with an ampersand needs no preparation.
    if (!node.text.empty())
        xmlNodeAddContent(element, reinterpret_cast<const xmlChar*>(Utf8(node.text).c_str()));
    for (const XmlNode& child : node.children) {
        xmlNode* c = Build(doc, child, depth + 1);
        if (!c) {
            // Frees the children already attached as well; the failed child has cleaned up after
            // itself.
            xmlFreeNode(element);
            return nullptr;
        }
        xmlAddChild(element, c);
    }
    return element;
}

void ReadElement(xmlNode* node, XmlNode& out, int depth)
{
    out.name = Wide(node->name);
    // xmlNodeGetContent joins the text of the element and its descendants in a new buffer, which
    // must go back through xmlFree.
    if (xmlChar* content = xmlNodeGetContent(node)) {
        out.text = Trimmed(Wide(content));
        xmlFree(content);
    }
    // Limits the recursion on deeply nested input. The root is depth 0 and the ConfigBlob the
    // converter looks for is at 6.
    if (depth >= kXmlReadDepth)
        return;
    for (xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) {
            out.children.emplace_back();
            // The reference from back() stays valid because the recursion adds to the child's own
            // vector, not to this one.
            ReadElement(child, out.children.back(), depth + 1);
        }
}

}  // namespace

DWORD XmlWrite(const XmlNode& root, std::wstring& text)
{
    text.clear();
    std::unique_ptr<xmlDoc, DocFree> doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!doc)
        return kNoDocument;
    xmlNode* element = Build(doc.get(), root, 0);
    if (!element)
        return kInvalidData;
    // From here the document owns the tree and DocFree releases both.
    xmlDocSetRootElement(doc.get(), element);
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &out, &size, "UTF-8");
    if (!out)
        return kNoDocument;
    // The declaration in the text still names UTF-8, although the result is now wide.
    text = Wide(out);
    xmlFree(out);
    return 0;
}

DWORD XmlRead(const std::wstring& text, XmlNode& root)
{
    root = XmlNode{};
    const std::string utf8 = Utf8(text);
    if (utf8.empty())
        return kInvalidData;
    // The encoding given here takes precedence over the one the declaration names, so text
    // declared as UTF-16 still parses after the conversion above. Without a recovery option,
    // malformed text yields no document.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        return kInvalidData;
    xmlNode* element = xmlDocGetRootElement(doc.get());
    if (!element)
        return kInvalidData;
    ReadElement(element, root, 0);
    return 0;
}

}  // namespace pwk
