// The XML document under CWlanXml: the converter builds and walks a plain
// tree of elements; turning a tree into text and text into a tree is the
// system's XML DOM on Windows, libxml2 in a native build.
#pragma once

#include "PwkCommon.h"

#include <string>
#include <vector>

namespace pwk {

struct XmlNode {
    std::wstring name;  // the element's local name
    std::wstring ns;    // written as its xmlns attribute when not empty
    // Written: the element's text (none when empty). Read: the text of the
    // element and everything in it, without the blanks around it.
    std::wstring text;
    std::vector<XmlNode> children;  // elements only, in document order

    XmlNode& Add(const wchar_t* childName, const wchar_t* childNs = nullptr, const std::wstring& childText = {})
    {
        children.push_back(XmlNode{childName, childNs ? childNs : L"", childText, {}});
        return children.back();
    }
};

// Elements deeper than this below the root are not read into the tree (their
// text still counts in their ancestors' text): the converter looks no deeper.
constexpr int kXmlReadDepth = 10;

// The document's text: the XML declaration and root. 0, kNoDocument when no
// document can be made, or the DOM's error.
DWORD XmlWrite(const XmlNode& root, std::wstring& text);
// Reads text into root (the document element). 0, kNoDocument, or
// kInvalidData for text that is not well-formed XML.
DWORD XmlRead(const std::wstring& text, XmlNode& root);

}  // namespace pwk
