/*
 * Converts between hash bytes and hexadecimal text, composes a certificate's display text, cuts a
 * domain out of an account name, and pulls the principal name and e-mail address out of a DER
 * alternative-name extension. The DER part walks nested elements: ReadElement bounds one element
 * and tells where the next begins, and CertParseAltNames uses it to descend from the outer
 * sequence into the names. Nothing is kept between calls.
 */
#include "core/CertificateText.h"

#include <cstdint>

std::string CertHashToText(const unsigned char* bytes, size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// An odd number of digits is read as if a leading zero were missing: "ABC" becomes 0A BC. Any
// character that is not a hex digit fails and leaves out empty. An empty text succeeds with no
// bytes, so a caller that needs a hash must test for it first.
bool CertTextToHash(const std::string& text, std::vector<unsigned char>* out)
{
    out->clear();
    size_t i = 0;
    if (text.size() % 2) {
        const int v = HexValue(text[0]);
        if (v < 0)
            return false;
        out->push_back(static_cast<unsigned char>(v));
        i = 1;
    }
    for (; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            out->clear();
            return false;
        }
        out->push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return true;
}

// Requires exactly one '@' with text after it, and keeps the last two labels of a longer domain:
// "mail.example.com" has dots at 4 and 12, so the cut at 5 leaves "example.com". A single label
// such as "host" is returned whole.
bool CertDomainFromName(const std::string& name, std::string* domain)
{
    const size_t at = name.find('@');
    if (at == std::string::npos || name.find('@', at + 1) != std::string::npos)
        return false;
    std::string part = name.substr(at + 1);
    if (part.empty())
        return false;
    const size_t last = part.rfind('.');
    if (last != std::string::npos && last > 0) {
        const size_t before = part.rfind('.', last - 1);
        if (before != std::string::npos)
            part = part.substr(before + 1);
    }
    *domain = part;
    return true;
}

std::string CertDisplayText(const std::string& friendlyName, const std::string& commonName, bool personalStore,
                            const std::string& issueDate)
{
    std::string text = friendlyName.empty() ? commonName : friendlyName;
    if (personalStore)
        text += "   [Issued: " + issueDate + "]";
    return text;
}

namespace {

// One DER element inside [pos, end): tag, and the bounds of its contents.
struct Element {
    unsigned char tag;
    size_t begin;
    size_t end;
};

// Bounds one element within [pos, end). A first length byte with its top bit set tells how many
// length bytes follow: 82 01 0A means two bytes, 0x010A = 266. pos comes by value, so next may
// point at the caller's own pos; it is written only on success.
bool ReadElement(const unsigned char* der, size_t pos, size_t end, Element* e, size_t* next)
{
    if (pos >= end || end - pos < 2)
        return false;
    e->tag = der[pos++];
    if ((e->tag & 0x1F) == 0x1F)
        return false;  // multi-byte tags do not occur in these names
    size_t len = der[pos++];
    if (len & 0x80) {
        const size_t n = len & 0x7F;
        if (n == 0 || n > 4 || end - pos < n)
            return false;  // indefinite or absurd lengths
        len = 0;
        for (size_t i = 0; i < n; ++i)
            len = len << 8 | der[pos++];
    }
    // Compared by subtraction, since pos + len could wrap where size_t is 32 bits wide.
    if (len > end - pos)
        return false;
    e->begin = pos;
    e->end = pos + len;
    *next = e->end;
    return true;
}

bool EqualsOid(const unsigned char* der, const Element& e, const unsigned char* oid, size_t oidLen)
{
    if (e.tag != 0x06 || e.end - e.begin != oidLen)
        return false;
    for (size_t i = 0; i < oidLen; ++i)
        if (der[e.begin + i] != oid[i])
            return false;
    return true;
}

// A text of a string element: bytes of one-byte strings as they are, UTF-8
// as it is, BMP strings with the characters above 0x7F as '?'. Empty when it
// is longer than maxText or holds a zero.
std::string TextOf(const unsigned char* der, const Element& e, size_t maxText)
{
    std::string text;
    if (e.tag == 0x1E) {  // BMPString
        if ((e.end - e.begin) % 2)
            return {};
        for (size_t i = e.begin; i < e.end; i += 2) {
            const unsigned v = static_cast<unsigned>(der[i]) << 8 | der[i + 1];
            if (v == 0)
                return {};
            text += v < 0x80 ? static_cast<char>(v) : '?';
        }
    } else {
        for (size_t i = e.begin; i < e.end; ++i) {
            if (der[i] == 0)
                return {};
            text += static_cast<char>(der[i]);
        }
    }
    if (text.size() > maxText)
        return {};
    return text;
}

}  // namespace

// Takes the first non-empty name of each sort. A malformed element ends the walk with false, but
// names found before it stay in upn and email, and AltNames uses them without looking at the
// result.
bool CertParseAltNames(const unsigned char* der, size_t size, std::string* upn, std::string* email, size_t maxText)
{
    static const unsigned char kUpnOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x03};
    upn->clear();
    email->clear();
    Element seq;
    size_t after;
    if (!der || !ReadElement(der, 0, size, &seq, &after) || seq.tag != 0x30)
        return false;
    size_t pos = seq.begin;
    while (pos < seq.end) {
        Element name;
        // pos moves past this name here, so names of other kinds and the continue below simply
        // lead on to the next one.
        if (!ReadElement(der, pos, seq.end, &name, &pos))
            return false;
        if (name.tag == 0x81 && email->empty()) {  // [1] rfc822Name
            *email = TextOf(der, name, maxText);
        } else if (name.tag == 0xA0 && upn->empty()) {  // [0] otherName
            Element type, value, inner;
            size_t p;
            if (!ReadElement(der, name.begin, name.end, &type, &p))
                return false;
            if (!EqualsOid(der, type, kUpnOid, sizeof(kUpnOid)))
                continue;
            if (!ReadElement(der, p, name.end, &value, &p) || value.tag != 0xA0)
                return false;
            if (!ReadElement(der, value.begin, value.end, &inner, &p))
                return false;
            if (inner.tag == 0x0C || inner.tag == 0x16 || inner.tag == 0x13 || inner.tag == 0x1E)
                *upn = TextOf(der, inner, maxText);
        }
    }
    return true;
}
