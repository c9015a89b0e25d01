/*
 * Implements a string of single-byte characters on top of a std::string member, with int positions
 * and lengths. Searches report a missing match as -1, and positions or counts out of range are
 * clamped or ignored. Case folding covers the ASCII letters only, so it does not depend on the
 * locale. Raw buffer access comes in pairs: GetBuffer exposes the storage and ReleaseBuffer sets
 * the real length afterwards. Formatting measures the result first and then writes it.
 */
#include "zvafx/str.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool InSet(char c, const char* set)
{
    // strchr also finds the terminator of the set, so '\0' has to be excluded or an embedded null
    // would match every set. A null set matches nothing.
    return set && c != '\0' && std::strchr(set, c) != nullptr;
}

}  // namespace

CString::CString(const char* pch, int nLength)
{
    if (pch && nLength > 0)
        m_str.assign(pch, static_cast<size_t>(nLength));
}

CString::CString(char ch, int nRepeat)
{
    if (nRepeat > 0)
        m_str.assign(static_cast<size_t>(nRepeat), ch);
}

CString& CString::operator=(const char* psz)
{
    m_str = psz ? psz : "";
    return *this;
}

CString& CString::operator=(char ch)
{
    m_str.assign(1, ch);
    return *this;
}

char CString::GetAt(int nIndex) const
{
    if (nIndex < 0 || nIndex >= GetLength())
        return '\0';
    return m_str[static_cast<size_t>(nIndex)];
}

void CString::SetAt(int nIndex, char ch)
{
    if (nIndex >= 0 && nIndex < GetLength())
        m_str[static_cast<size_t>(nIndex)] = ch;
}

CString operator+(const CString& a, const CString& b) { CString r(a); r += b; return r; }
CString operator+(const CString& a, const char* b) { CString r(a); r += b; return r; }
CString operator+(const char* a, const CString& b) { CString r(a); r += b; return r; }
CString operator+(const CString& a, char b) { CString r(a); r += b; return r; }
CString operator+(char a, const CString& b) { CString r(a); r += b; return r; }

// Reduces the result to -1, 0 or 1, and treats a null argument as an empty string.
int CString::Compare(const char* psz) const
{
    int r = std::strcmp(m_str.c_str(), psz ? psz : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const char* psz) const
{
    const char* a = m_str.c_str();
    const char* b = psz ? psz : "";
    for (;; ++a, ++b) {
        // Compared as unsigned so that bytes above 127 sort after ASCII instead of before it.
        unsigned char ca = static_cast<unsigned char>(FoldAscii(*a));
        unsigned char cb = static_cast<unsigned char>(FoldAscii(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

CString CString::Left(int nCount) const
{
    nCount = std::clamp(nCount, 0, GetLength());
    return CString(m_str.substr(0, static_cast<size_t>(nCount)));
}

CString CString::Right(int nCount) const
{
    nCount = std::clamp(nCount, 0, GetLength());
    return CString(m_str.substr(static_cast<size_t>(GetLength() - nCount)));
}

CString CString::Mid(int nFirst) const
{
    // The length is merely an upper limit here; the overload below cuts it to what is left after
    // nFirst.
    return Mid(nFirst, GetLength());
}

CString CString::Mid(int nFirst, int nCount) const
{
    nFirst = std::clamp(nFirst, 0, GetLength());
    // nFirst is clamped first, so the upper limit cannot be negative. Mid(3, 10) of "hello"
    // becomes a count of 2 and gives "lo".
    nCount = std::clamp(nCount, 0, GetLength() - nFirst);
    return CString(m_str.substr(static_cast<size_t>(nFirst), static_cast<size_t>(nCount)));
}

CString CString::SpanIncluding(const char* pszCharSet) const
{
    size_t n = 0;
    while (n < m_str.size() && InSet(m_str[n], pszCharSet))
        ++n;
    return CString(m_str.substr(0, n));
}

CString CString::SpanExcluding(const char* pszCharSet) const
{
    size_t n = 0;
    while (n < m_str.size() && !InSet(m_str[n], pszCharSet))
        ++n;
    return CString(m_str.substr(0, n));
}

// Returns the next token and moves iStart past the delimiter that ended it. With "a,,b" and ",", a
// start of 0 gives "a" and moves to 2; the next call skips the second comma, gives "b" and moves
// to 4; the third sets iStart to -1. Loop until iStart is -1. Runs of delimiters yield no empty
// tokens.
CString CString::Tokenize(const char* pszTokens, int& iStart) const
{
    if (iStart < 0 || iStart >= GetLength()) {
        iStart = -1;
        return CString();
    }
    size_t pos = static_cast<size_t>(iStart);
    while (pos < m_str.size() && InSet(m_str[pos], pszTokens))
        ++pos;
    if (pos >= m_str.size()) {
        iStart = -1;
        return CString();
    }
    size_t end = pos;
    while (end < m_str.size() && !InSet(m_str[end], pszTokens))
        ++end;
    iStart = static_cast<int>(end < m_str.size() ? end + 1 : end);
    return CString(m_str.substr(pos, end - pos));
}

int CString::Find(char ch, int nStart) const
{
    if (nStart < 0 || nStart >= GetLength())
        return -1;
    size_t p = m_str.find(ch, static_cast<size_t>(nStart));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* pszSub, int nStart) const
{
    // Unlike the search for a character, a start equal to the length is allowed, because an empty
    // substring matches there.
    if (!pszSub || nStart < 0 || nStart > GetLength())
        return -1;
    size_t p = m_str.find(pszSub, static_cast<size_t>(nStart));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char ch) const
{
    size_t p = m_str.rfind(ch);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const char* pszCharSet) const
{
    if (!pszCharSet)
        return -1;
    size_t p = m_str.find_first_of(pszCharSet);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

void CString::MakeUpper()
{
    for (char& c : m_str)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

void CString::MakeLower()
{
    for (char& c : m_str)
        c = FoldAscii(c);
}

void CString::MakeReverse()
{
    std::reverse(m_str.begin(), m_str.end());
}

int CString::Replace(char chOld, char chNew)
{
    int n = 0;
    for (char& c : m_str)
        if (c == chOld) {
            c = chNew;
            ++n;
        }
    return n;
}

int CString::Replace(const char* pszOld, const char* pszNew)
{
    if (!pszOld || !*pszOld)
        return 0;
    // Both arguments are copied before the string changes, so they may point into this string.
    const std::string from(pszOld), to(pszNew ? pszNew : "");
    int n = 0;
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = m_str.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(m_str, pos, hit - pos);
        out += to;
        // The search goes on after the matched text, so inserted text is not searched again:
        // replacing "aa" by "a" in "aaa" gives "aa" and returns 1.
        pos = hit + from.size();
        ++n;
    }
    if (n) {
        out.append(m_str, pos, std::string::npos);
        m_str.swap(out);
    }
    return n;
}

int CString::Remove(char ch)
{
    size_t before = m_str.size();
    // std::remove moves the kept characters to the front and returns their end; erase then drops
    // the leftover tail.
    m_str.erase(std::remove(m_str.begin(), m_str.end(), ch), m_str.end());
    return static_cast<int>(before - m_str.size());
}

int CString::Insert(int nIndex, char ch)
{
    nIndex = std::clamp(nIndex, 0, GetLength());
    m_str.insert(static_cast<size_t>(nIndex), 1, ch);
    return GetLength();
}

int CString::Insert(int nIndex, const char* psz)
{
    nIndex = std::clamp(nIndex, 0, GetLength());
    if (psz)
        m_str.insert(static_cast<size_t>(nIndex), psz);
    return GetLength();
}

int CString::Delete(int nIndex, int nCount)
{
    // A count reaching past the end deletes up to the end, while an index out of range changes
    // nothing.
    if (nIndex >= 0 && nIndex < GetLength() && nCount > 0)
        m_str.erase(static_cast<size_t>(nIndex), static_cast<size_t>(nCount));
    return GetLength();
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(char ch) { return TrimRight(ch).TrimLeft(ch); }
CString& CString::Trim(const char* t) { return TrimRight(t).TrimLeft(t); }
CString& CString::TrimLeft() { return TrimLeft(" \t\r\n\v\f"); }
CString& CString::TrimRight() { return TrimRight(" \t\r\n\v\f"); }

CString& CString::TrimLeft(char ch)
{
    // Trimming '\0' makes an empty set, so nothing is removed.
    const char set[2] = {ch, '\0'};
    return TrimLeft(set);
}

CString& CString::TrimRight(char ch)
{
    const char set[2] = {ch, '\0'};
    return TrimRight(set);
}

CString& CString::TrimLeft(const char* pszTargets)
{
    size_t n = 0;
    while (n < m_str.size() && InSet(m_str[n], pszTargets))
        ++n;
    m_str.erase(0, n);
    return *this;
}

CString& CString::TrimRight(const char* pszTargets)
{
    size_t n = m_str.size();
    while (n > 0 && InSet(m_str[n - 1], pszTargets))
        --n;
    m_str.resize(n);
    return *this;
}

// Formats in two passes, first for the length and then for the text. The result is built in a
// separate string and swapped in last, so an argument may point into this string's own text.
void CString::FormatV(const char* pszFormat, va_list args)
{
    if (!pszFormat) {
        m_str.clear();
        return;
    }
    va_list probe;
    // The measuring pass uses up its argument list, so it gets a copy and the writing pass keeps
    // the original.
    va_copy(probe, args);
    int n = std::vsnprintf(nullptr, 0, pszFormat, probe);
    va_end(probe);
    // An encoding error gives a negative length and leaves the string empty, just as an empty
    // result does.
    if (n <= 0) {
        m_str.clear();
        return;
    }
    // vsnprintf also writes a terminator, so there is one spare byte that the resize below
    // removes.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), pszFormat, args);
    out.resize(static_cast<size_t>(n));
    m_str.swap(out);
}

void CString::Format(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::AppendFormat(const char* pszFormat, ...)
{
    CString tail;
    va_list args;
    va_start(args, pszFormat);
    tail.FormatV(pszFormat, args);
    va_end(args);
    m_str += tail.m_str;
}

// Grows the string to at least nMinLength but never shrinks it. The padding counts as text until
// ReleaseBuffer is called: "abc" with GetBuffer(10) has length 10, and after "hello" and its
// terminator are written, ReleaseBuffer(-1) makes it 5.
char* CString::GetBuffer(int nMinLength)
{
    if (nMinLength > GetLength())
        m_str.resize(static_cast<size_t>(nMinLength), '\0');
    return m_str.data();
}

char* CString::GetBufferSetLength(int nLength)
{
    m_str.resize(static_cast<size_t>(std::max(nLength, 0)), '\0');
    return m_str.data();
}

void CString::ReleaseBuffer(int nNewLength)
{
    // A negative length means up to the first '\0'; a given length is limited to the current size.
    size_t len = nNewLength < 0 ? std::strlen(m_str.c_str())
                                : std::min(static_cast<size_t>(nNewLength), m_str.size());
    m_str.resize(len);
}

#ifdef _WIN32
BOOL CString::LoadString(UINT nID)
{
    return LoadString(GetModuleHandleA(nullptr), nID);
}

BOOL CString::LoadString(HINSTANCE hInstance, UINT nID)
{
    // String resources hold at most 65535 characters; LoadStringA reports
    // a truncated copy as a full buffer, so grow until it fits.
    for (int size = 256; size <= 65536; size *= 2) {
        std::string buf(static_cast<size_t>(size), '\0');
        int n = ::LoadStringA(hInstance, nID, buf.data(), size);
        // A missing or empty resource returns FALSE and leaves the string as it was.
        if (n <= 0)
            return FALSE;
        if (n < size - 1) {
            buf.resize(static_cast<size_t>(n));
            m_str.swap(buf);
            return TRUE;
        }
    }
    return FALSE;
}
#endif
