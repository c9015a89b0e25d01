// Pelwick's helpers that need nothing of Windows: texts, hex, records.
#include "PwkCommon.h"

#include <algorithm>

namespace pwk {

namespace {

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Call it for characters IsHex accepts; the last line takes whatever is left as A to F.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

std::string Upper(std::string s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

namespace {
char LowerChar(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string Lower(std::string s)
{
    for (auto& c : s)
        c = LowerChar(c);
    return s;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
#ifdef _WIN32
    // lstrcmpiA compares by the user's locale, while the branch below folds ASCII letters alone.
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
#else
    // Every key of every section is compared on each read of the store: no
    // lowered copies.
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (LowerChar(a[k]) != LowerChar(b[k]))
            return false;
    return true;
#endif
}

// Returns the number of bytes the text stands for, which can exceed capacity: the surplus is
// counted but not stored, so callers must bound their reads themselves. A pair that does not start
// with a hex digit repeats the byte before it, and a lone digit counts as a low nibble. "0Azz5"
// gives 0A, 0A, 05.
size_t HexDecode(const std::string& text, BYTE* out, size_t capacity)
{
    size_t pieces = (text.size() + 1) / 2;
    BYTE previous = 0;
    for (size_t k = 0; k < pieces; ++k) {
        char a = text[2 * k];
        char b = 2 * k + 1 < text.size() ? text[2 * k + 1] : '\0';
        BYTE v = previous;
        if (IsHex(a)) {
            v = static_cast<BYTE>(HexValue(a));
            if (IsHex(b))
                v = static_cast<BYTE>(v * 16 + HexValue(b));
        }
        if (k < capacity)
            out[k] = v;
        previous = v;
    }
    return pieces;
}

std::string HexEncode(const BYTE* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(count * 2);
    for (size_t k = 0; k < count; ++k) {
        s += digits[bytes[k] >> 4];
        s += digits[bytes[k] & 15];
    }
    return s;
}

void InitProfile(PWKPROFILE& p)
{
    std::memset(&p, 0, sizeof p);
    p.channel = 1;
    p.cipher = PWK_CIPHER_TKIP;
    for (auto& l : p.wepKeyLength)
        l = 5;
    p.passSsid = 1;
}

void CopyProfile(PWKPROFILE& to, const PWKPROFILE& from)
{
    // Copying a record onto itself would clear its hash below before reading it.
    if (&to == &from)
        return;
    // The source length is clamped before it sizes the memcpy, so a negative or oversized value
    // cannot overrun either hash. Bytes past the length become zero instead of keeping the
    // target's old content.
    INT32 n = std::clamp<INT32>(from.hashLength, 0, PWK_HASH_LEN);
    std::memcpy(&to, &from, offsetof(PWKPROFILE, hash));
    to.hashLength = n;
    std::memset(to.hash, 0, sizeof to.hash);
    std::memcpy(to.hash, from.hash, n);
}

DWORD CheckProfile(const PWKPROFILE& p)
{
    // hashLength is signed, so both ends are tested. CWlanXml::RecordToText relies on this before
    // it reads that many hash bytes.
    if (p.hashLength < 0 || p.hashLength > PWK_HASH_LEN)
        return kInvalidParameter;
    return 0;
}

}  // namespace pwk
