/*
 * Holds the widgets' calculations on plain numbers and strings, with no window or device context
 * involved. CTextLabel gets its DrawText flags and gradient bands here, and the other functions
 * wrap text, order report cells, filter keys, pick a button state and blend pixels. Callers pass
 * in what depends on the environment, such as text measuring and date parsing, as function
 * objects. Nothing is kept between calls.
 */
#include "widgets/WidgetMath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

unsigned TextLabelDrawFlags(uint32_t style, const std::string& text)
{
    unsigned flags;
    // The low five bits of a static style are one type number, not separate flags, so they are
    // compared as a whole.
    switch (style & 0x1F) {
    case 0x01: flags = 0x11; break;  // SS_CENTER: DT_CENTER | DT_WORDBREAK
    case 0x02: flags = 0x12; break;  // SS_RIGHT: DT_RIGHT | DT_WORDBREAK
    case 0x0C: flags = 0; break;     // SS_LEFTNOWORDWRAP
    default: flags = 0x10; break;    // DT_WORDBREAK
    }
    if (text.find('\t') != std::string::npos)
        flags |= 0x40;  // DT_EXPANDTABS
    // Replaces the flags gathered so far, including tab expansion. Style 0x201 with "A\tB" first
    // gives 0x51, then ends as 0x25.
    if (style & 0x200) {  // SS_CENTERIMAGE
        flags = 0x01;     // DT_CENTER
        // DrawText centres vertically only in single-line mode, so text with a line break keeps
        // just the horizontal centring.
        if (text.find("\r\n") == std::string::npos)
            flags |= 0x24;  // DT_VCENTER | DT_SINGLELINE
    }
    return flags;
}

// Returns adjoining bands that cover left to right exactly, or none when the width is zero or
// negative. For 0 to 10 with four bands and red going from 0 to 255, the edges are 0, 2, 4, 6, 10
// and the reds 0, 63, 127, 191.
std::vector<GradientBand> GradientBands(int left, int right, uint32_t from, uint32_t to, int maxBands)
{
    std::vector<GradientBand> bands;
    int width = right - left;
    int n = maxBands;
    if (width < n)
        n = width;
    // Keeps the divisions below valid when there is no band or just one.
    int d = n < 2 ? 1 : n;
    // Colours are held in 256ths, so that small steps add up instead of being rounded away in each
    // band. Red is the lowest byte.
    int r = static_cast<int>(from & 0xFF) * 256, g = static_cast<int>((from >> 8) & 0xFF) * 256,
        b = static_cast<int>((from >> 16) & 0xFF) * 256;
    int dr = (static_cast<int>(to & 0xFF) - static_cast<int>(from & 0xFF)) * 256 / d;
    int dg = (static_cast<int>((to >> 8) & 0xFF) - static_cast<int>((from >> 8) & 0xFF)) * 256 / d;
    int db = (static_cast<int>((to >> 16) & 0xFF) - static_cast<int>((from >> 16) & 0xFF)) * 256 / d;
    int w = width / d;
    int x = left;
    for (int i = 0; i < n; ++i) {
        // The last band takes the pixels left over by the whole-number division.
        int edge = i == n - 1 ? right : x + w;
        bands.push_back({x, edge, static_cast<uint8_t>(r / 256), static_cast<uint8_t>(g / 256),
                         static_cast<uint8_t>(b / 256)});
        x = edge;
        r += dr;
        g += dg;
        b += db;
    }
    return bands;
}

// Tests single bits, unlike TextLabelDrawFlags, so one style may yield several flags. Style 0x4000
// gives 0x48000, and 0xC000 gives 0x4C000.
unsigned GradientStaticDrawFlags(uint32_t style, const std::string& text)
{
    unsigned flags = 0;
    if (style & 0x02)
        flags |= 0x2;  // DT_RIGHT
    if (style & 0x01)
        flags |= 0x1;  // DT_CENTER
    if (style & 0x80)
        flags |= 0x800;  // DT_NOPREFIX
    if (style & 0xC000)
        flags |= 0x40000;  // DT_WORD_ELLIPSIS
    if (style & 0x4000)
        flags |= 0x8000;  // DT_END_ELLIPSIS
    if (style & 0x8000)
        flags |= 0x4000;  // DT_PATH_ELLIPSIS
    if (text.find('\t') != std::string::npos)
        flags |= 0x40;  // DT_EXPANDTABS
    return flags;
}

// DrawText takes a single ampersand as a mnemonic prefix and shows a doubled one literally, so
// "A&B" becomes "A&&B".
std::string DoubleAmpersands(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '&')
            out += '&';
    }
    return out;
}

// Grows each line by one character until measure reports more than width, then breaks at the last
// blank. With one unit per character and width 5, "ab cde" gives "ab" and "cde". Empty text gives
// no lines.
std::vector<std::string> WrapLines(const std::string& text, int width,
                                   const std::function<int(const std::string&)>& measure)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        char firstBreak = 0;  // the first '\r' or '\n' met in this line
        size_t i = start;
        bool ended = false;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\r' || c == '\n') {
                // A line ends only when both characters of the pair have been met, in either
                // order; a lone one stays in the text.
                if (firstBreak && c != firstBreak) {
                    // The other of the pair: the line ends before both.
                    size_t lineEnd = i >= start + 1 ? i - 1 : start;
                    lines.push_back(text.substr(start, lineEnd - start));
                    start = i + 1;
                    ended = true;
                    break;
                }
                if (!firstBreak)
                    firstBreak = c;
            }
            std::string candidate = text.substr(start, i - start + 1);
            // The second condition keeps at least one character per line, so the loop advances
            // even if that character is too wide.
            if (measure(candidate) > width && i > start) {
                std::string shorter = text.substr(start, i - start);
                size_t blank = shorter.rfind(' ');
                // With no blank, or just a trailing one, the break falls before the character that
                // did not fit. Otherwise the blank is dropped.
                if (blank == std::string::npos || blank == shorter.size() - 1) {
                    lines.push_back(shorter);
                    start = i;
                } else {
                    lines.push_back(shorter.substr(0, blank));
                    start = start + blank + 1;
                }
                ended = true;
                break;
            }
        }
        if (!ended) {
            if (start < text.size())
                lines.push_back(text.substr(start));
            break;
        }
    }
    return lines;
}

bool ParseReportHex(const std::string& text, uint32_t& value)
{
    if (text.empty())
        return false;
    const char* s = text.c_str();
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    }
    // strtoul would skip blanks and take a sign of its own, so these are refused here; "--1" fails
    // at this point.
    if (!*s || std::strchr(" \t+-", *s))
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 16);
    // The two shifts by 16 test for bits above 32 without shifting a 32-bit unsigned long by its
    // full width, which is undefined. On failure value is untouched.
    if (*end != '\0' || end == s || errno == ERANGE || (v >> 16 >> 16) != 0)
        return false;
    value = static_cast<uint32_t>(v);
    // Negation wraps modulo 2^32, so "-10" becomes 0xFFFFFFF0.
    if (negative)
        value = 0u - value;
    return true;
}

bool ParseReportNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    const char* s = text.c_str();
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s)
        return false;
    // One percent sign may follow the number and does not scale it: "12.5%" gives 12.5.
    if (*end == '%')
        ++end;
    if (*end != '\0')
        return false;
    value = v;
    return true;
}

// Uses the first reading that fits both texts: hexadecimal, number, date, then plain bytes. "10"
// and "9" thus compare as 16 and 9, while "1.5" and "2" compare as decimals because the point is
// no hex digit. Callers may rely on the sign of the result, not its size.
int CompareReportTexts(const std::string& a, const std::string& b, const DateParser& parseDate)
{
    uint32_t ha, hb;
    if (ParseReportHex(a, ha) && ParseReportHex(b, hb))
        return ha < hb ? -1 : ha > hb ? 1 : 0;
    double da, db;
    if (ParseReportNumber(a, da) && ParseReportNumber(b, db))
        return da < db ? -1 : da > db ? 1 : 0;
    if (parseDate && parseDate(a, da) && parseDate(b, db))
        return da < db ? -1 : da > db ? 1 : 0;
    int c = std::strcmp(a.c_str(), b.c_str());
    return c;
}

bool KeyEditAccepts(bool hexOnly, unsigned ch)
{
    if (!hexOnly)
        return true;
    // 0x08 is backspace, which arrives as a character too and must pass or the user could not
    // delete.
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f') || ch == 0x08;
}

// The order of the tests sets the priority: a pressed button gives 1 even while hovered, and 3
// appears only when it is neither pressed, hovered nor enabled.
int HoverButtonState(bool pressed, bool hovering, bool enabled)
{
    if (pressed)
        return 1;
    if (hovering)
        return 2;
    if (enabled)
        return 0;
    return 3;
}

uint32_t BlendPixel(uint32_t s, uint32_t d)
{
    uint32_t a = s >> 24;
    if (a == 0)
        return d;
    // Red and blue share one multiplication, since each weighted sum is at most 255 * 255 and fits
    // the 16 bits of its lane. The shift divides by 256, so opaque white over black gives
    // 0xFFFEFEFE. The result keeps the source's alpha.
    uint32_t rb = (((s & 0xFF00FF) * a + (d & 0xFF00FF) * (255 - a)) >> 8) & 0xFF00FF;
    uint32_t g = (((s & 0xFF00) * a + (d & 0xFF00) * (255 - a)) >> 8) & 0xFF00;
    return (s & 0xFF000000) | rb | g;
}
