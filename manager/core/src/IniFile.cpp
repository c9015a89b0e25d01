/*
 * Stores texts whose outer blanks, quotes and line breaks would not survive a profile file, by
 * writing them as two-character escapes that start with a slash. WriteString encodes on the way
 * into the store and ReadString decodes on the way out, so a text written by one must be read by
 * the other.
 */
#include "core/IniFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Takes at most kMaxValue characters; "a b/c" becomes "a/sb//c". Null gives an empty text, so
// WriteString stores an empty value instead of passing on the null that deletes a key.
std::string CIniFile::Encode(const char* value)
{
    std::string out;
    if (!value)
        return out;
    size_t n = strnlen(value, kMaxValue);
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        switch (value[i]) {
        case ' ': out += "/s"; break;
        case '\n': out += "/n"; break;
        case '"': out += "/q"; break;
        case '/': out += "//"; break;
        default: out += value[i]; break;
        }
    }
    return out;
}

// Besides the escapes of Encode it reads repeat codes: a slash and a character from '1' to '?'
// repeat the last decoded escape 1 to 15 times, so "/s/3" gives four spaces. A repeat with no
// escape before it yields nothing; any other slash stands for itself. The output is cut to
// capacity - 1 and terminated.
size_t CIniFile::Decode(const char* raw, char* out, size_t capacity)
{
    if (!out || capacity == 0)
        return 0;
    const size_t limit = capacity - 1;
    size_t w = 0;
    char lastEscape = '\0';  // none decoded yet in this value
    for (size_t r = 0; raw && raw[r] != '\0' && w < limit;) {
        if (raw[r] != '/') {
            out[w++] = raw[r++];
            continue;
        }
        const char next = raw[r + 1];
        char decoded = '\0';
        switch (next) {
        case '/': decoded = '/'; break;
        case 'n': decoded = '\n'; break;
        case 'q': decoded = '"'; break;
        case 's': decoded = ' '; break;
        default: break;
        }
        if (decoded != '\0') {
            out[w++] = decoded;
            lastEscape = decoded;
            r += 2;
        } else if (next >= '1' && next <= '?') {
            if (lastEscape != '\0') {
                size_t count = std::min<size_t>(static_cast<size_t>(next - '0'), limit - w);
                std::memset(out + w, lastEscape, count);
                w += count;
            }
            r += 2;
        } else {
            out[w++] = '/';
            r += 1;
        }
    }
    out[w] = '\0';
    return w;
}

int CIniFile::WriteString(const char* section, const char* key, const char* value, const char* file)
{
    const std::string encoded = Encode(value);
    m_store->Put(section, key, encoded.c_str(), file);
    return 1;
}

// def passes through Decode as well, so a slash in it counts as the start of an escape.
int CIniFile::ReadString(const char* section, const char* key, const char* def, char* buffer, int size,
                         const char* file)
{
    if (!buffer || size <= 0)
        return 0;
    // Room for the longest text the writer produces (every character
    // escaped) and one more, so that a longer stored text is recognisable
    // as cut rather than silently decoded from a partial escape.
    std::vector<char> raw(2 * kMaxValue + 2, '\0');
    m_store->Get(section, key, def ? def : "", raw.data(), static_cast<unsigned long>(raw.size()), file);
    char decoded[kMaxValue + 1];
    size_t n = Decode(raw.data(), decoded, sizeof decoded);
    n = std::min(n, static_cast<size_t>(size - 1));
    std::memcpy(buffer, decoded, n);
    buffer[n] = '\0';
    return 1;
}
