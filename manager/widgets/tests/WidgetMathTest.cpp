// The widgets' arithmetic apart from any window.
#include <widgets/DialogTemplate.h>
#include <widgets/WidgetMath.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The colours are COLORREF values with red in the lowest byte. The step is kept in 1/256ths: 255 *
// 256 / 40 = 1632. Band 39 gets 39 * 1632 / 256 = 248, so the last band stays just short of the
// end colour.
TEST(GradientBands, FortyPixelsGiveFortyOnePixelBandsWithTheRedStepOf1632)
{
    auto bands = GradientBands(0, 40, 0x000000, 0x0000FF);
    ASSERT_EQ(bands.size(), 40u);
    for (size_t i = 0; i < bands.size(); ++i) {
        EXPECT_EQ(bands[i].left, static_cast<int>(i));
        EXPECT_EQ(bands[i].right, static_cast<int>(i) + 1);
        EXPECT_EQ(bands[i].red, static_cast<int>(i) * 1632 / 256) << "band " << i;
        EXPECT_EQ(bands[i].green, 0);
        EXPECT_EQ(bands[i].blue, 0);
    }
}

// The number of bands is capped at 100. The last one starts at 208 and takes the remaining 52
// pixels, so no strip at the right edge stays unpainted.
TEST(GradientBands, WideRectanglesUseAHundredBandsAndTheLastOneReachesTheEdge)
{
    auto bands = GradientBands(10, 260, 0xFF0000 /* blue */, 0x000000);
    ASSERT_EQ(bands.size(), 100u);
    EXPECT_EQ(bands.front().left, 10);
    EXPECT_EQ(bands.front().right, 12);  // 250 / 100 = 2 pixels
    EXPECT_EQ(bands.front().blue, 255);
    EXPECT_EQ(bands.back().right, 260);  // the remainder goes to the last band
    EXPECT_EQ(bands.back().left, 10 + 99 * 2);
    EXPECT_LT(bands.back().blue, 5);
}

// Zero width and a right edge left of the left one both give no bands. A single pixel gives one
// band in the start colour.
TEST(GradientBands, DegenerateRectanglesNeverDivideByZero)
{
    EXPECT_TRUE(GradientBands(5, 5, 0, 0xFFFFFF).empty());
    auto one = GradientBands(0, 1, 0x0000FF, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].red, 255);
    EXPECT_TRUE(GradientBands(10, 0, 0, 0xFFFFFF).empty());
}

// Vertical centring in DrawText works only together with the single-line flag, so a text with a
// line break gets neither. The last case is centred horizontally too, although its alignment bits
// say left.
TEST(TextLabelDrawFlags, FollowTheStaticStyle)
{
    struct Case {
        uint32_t style;
        const char* text;
        unsigned flags;
    } cases[] = {
        {0x00, "left", 0x10},            // SS_LEFT: word break
        {0x01, "centre", 0x11},          // SS_CENTER
        {0x02, "right", 0x12},           // SS_RIGHT
        {0x0C, "no wrap", 0x00},         // SS_LEFTNOWORDWRAP
        {0x00, "a\tb", 0x50},            // a tab expands
        {0x201, "one line", 0x25},       // SS_CENTERIMAGE: centred both ways on one line
        {0x201, "two\r\nlines", 0x01},   // ... but only horizontally for two lines
        {0x200, "tab\tx", 0x25},         // SS_CENTERIMAGE replaces the tab flag
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextLabelDrawFlags(c.style, c.text), c.flags) << "style " << c.style << " text " << c.text;
}

// The ellipsis bits cannot be copied across: 0x4000 in the style becomes 0x8000 in the flags and
// the reverse, and either one also brings 0x40000. Unlike the text label, a plain left-aligned
// text gets no word break here.
TEST(GradientStaticDrawFlags, FollowTheInitialStyle)
{
    struct Case {
        uint32_t style;
        const char* text;
        unsigned flags;
    } cases[] = {
        {0x0000, "x", 0x0},
        {0x0001, "x", 0x1},
        {0x0002, "x", 0x2},
        {0x0080, "x", 0x800},
        {0x4000, "x", 0x40000 | 0x8000},
        {0x8000, "x", 0x40000 | 0x4000},
        {0xC000, "x", 0x40000 | 0x8000 | 0x4000},
        {0x0001, "a\tb", 0x41},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GradientStaticDrawFlags(c.style, c.text), c.flags) << "style " << c.style;
}

// DrawText takes a single ampersand as the mark for an underlined letter and draws a doubled one
// as one character.
TEST(DoubleAmpersands, ShowsEveryAmpersandLiterally)
{
    EXPECT_EQ(DoubleAmpersands("A&B"), "A&&B");
    EXPECT_EQ(DoubleAmpersands("&&"), "&&&&");
    EXPECT_EQ(DoubleAmpersands("none"), "none");
    // Painting twice works on a copy: the stored text never grows.
    std::string stored = "R&D";
    // The result is dropped on purpose: had the call changed its argument, the next line would see
    // "R&&&&D".
    DoubleAmpersands(stored);
    EXPECT_EQ(DoubleAmpersands(stored), "R&&D");
}

// Measures every character as 10 pixels, so the cases need no font: a width of 45 holds four
// characters.
int TenPerCharacter(const std::string& s)
{
    return static_cast<int>(s.size()) * 10;
}

// At width 75 "one two" takes 70 and the blank after it would reach 80, so the break falls back to
// the blank after "one", which is dropped. At 85 that second blank fits and stays on its line. A
// carriage return and line feed in either order end a line, while a lone line feed counts as an
// ordinary character. An empty text gives no lines.
TEST(WrapLines, BreaksAtTheLastBlankThatFitsAndCutsLongWords)
{
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"short", 100, {"short"}},
        {"one two three", 75, {"one", "two", "three"}},   // the overflowing blank is not a break
        {"one two three", 85, {"one two ", "three"}},
        {"abcdefghij", 45, {"abcd", "efgh", "ij"}},
        {"ab cdefghijkl", 45, {"ab", "cdef", "ghij", "kl"}},
        {"one\r\ntwo", 100, {"one", "two"}},
        {"one\n\rtwo", 100, {"one", "two"}},
        {"lone\nbreak", 200, {"lone\nbreak"}},
        {"", 50, {}},
        {"trailing ", 45, {"trai", "ling", " "}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapLines(c.text, c.width, TenPerCharacter), c.lines) << '"' << c.text << "\" in " << c.width;
}

// Each line must take at least one character even if it does not fit; otherwise the loop would
// make no progress.
TEST(WrapLines, ACharacterWiderThanTheControlStillEnds)
{
    auto lines = WrapLines("WWW", 5, TenPerCharacter);
    EXPECT_EQ(lines, (std::vector<std::string>{"W", "W", "W"}));
}

// A date reader with a fixed format, which keeps the comparisons independent of the locale. The
// value only has to grow with the date: 2024-01-31 becomes 20240131.
bool IsoDate(const std::string& text, double& value)
{
    int y, m, d;
    char tail;
    // The extra %c catches anything after the day. It would raise the count to 4, so exactly 3
    // means that nothing follows the date.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
        return false;
    value = y * 10000.0 + m * 100 + d;
    return true;
}

// A rule applies only if both texts satisfy it, otherwise the next one is tried. "1.5" is not
// hexadecimal, so "12" counts as twelve there and not as 0x12 = 18. "-1" becomes 0xFFFFFFFF and is
// therefore greater than 1.
TEST(CompareReportTexts, RulesInOrderHexNumberDateText)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"ABC", "12", 1},                // both hexadecimal: 0xABC > 0x12
        {"0a", "0B", -1},                // case of hex digits does not matter
        {"11", "6", 1},                  // decimal integers by value (read as hex too)
        {"100%", "75%", 1},              // percentages as numbers
        {"8%", "75%", -1},
        {"1.5", "12", -1},               // one is no hex number: decimal rule
        {"-1", "1", 1},                  // a minus sign negates modulo 2^32
        {"2024-01-31", "2023-12-01", 1}, // dates
        {"Zeta", "alpha", -1},           // text, case-sensitive
        {"same", "same", 0},
        {"", "0", -1},                   // an empty text is no number
    };
    for (const Case& c : cases) {
        int r = CompareReportTexts(c.a, c.b, IsoDate);
        // Only the sign of the result is relied on, not its size.
        int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
    }
}

// Nine digits no longer fit into 32 bits and are refused, not cut off. A trailing blank, a prefix
// without digits and a lone minus sign fail as well. A number may end in one percent sign but not
// in two.
TEST(CompareReportTexts, HexNeedsTheWholeTextAndThirtyTwoBits)
{
    uint32_t v = 0;
    EXPECT_TRUE(ParseReportHex("FFFFFFFF", v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_FALSE(ParseReportHex("100000000", v));
    EXPECT_FALSE(ParseReportHex("12 ", v));
    EXPECT_FALSE(ParseReportHex("0x", v));
    EXPECT_FALSE(ParseReportHex("-", v));
    double d = 0;
    EXPECT_TRUE(ParseReportNumber("42%", d));
    EXPECT_FALSE(ParseReportNumber("42%%", d));
    EXPECT_FALSE(ParseReportNumber("4 2", d));
}

// Backspace reaches an edit control as character 0x08, so a filter without this exception would
// make typing errors permanent. Other control characters are refused in hex mode; without it all
// 256 codes pass.
TEST(KeyEditAccepts, HexOnlyLetsThroughHexDigitsAndBackspace)
{
    for (unsigned ch = 0; ch < 256; ++ch) {
        bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        EXPECT_EQ(KeyEditAccepts(true, ch), hex || ch == 0x08) << ch;
        EXPECT_TRUE(KeyEditAccepts(false, ch)) << ch;
    }
}

// The arguments are decided from left to right, so a pressed button gives 1 even when the last
// argument is false. That argument matters only if the first two are false, and then chooses
// between 0 and 3.
TEST(HoverButtonState, PressedWinsThenHoverThenEnabled)
{
    EXPECT_EQ(HoverButtonState(true, true, false), 1);
    EXPECT_EQ(HoverButtonState(false, true, true), 2);
    EXPECT_EQ(HoverButtonState(false, true, false), 2);
    EXPECT_EQ(HoverButtonState(false, false, true), 0);
    EXPECT_EQ(HoverButtonState(false, false, false), 3);
}

// The general formula would turn a background of 0xAB into (0xAB x 255) >> 8 = 0xAA, so alpha zero
// has to return the background untouched.
TEST(BlendPixel, AlphaZeroKeepsTheBackgroundAndFullAlphaLosesOneStep)
{
    EXPECT_EQ(BlendPixel(0x00123456, 0xFFABCDEF), 0xFFABCDEFu);
    // (s x 255) >> 8 per channel: one step below s for non-zero channels.
    EXPECT_EQ(BlendPixel(0xFF804020, 0xFF000000), 0xFF7F3F1Fu);
    // Half alpha mixes: (0xFF x 0x80 + 0 x 0x7F) >> 8 = 0x7F.
    EXPECT_EQ(BlendPixel(0x80FF0000, 0xFF000000) & 0xFFFFFF, 0x7F0000u);
    // Here the background gets the weight 0x7F: (0xFF x 0x7F) >> 8 = 0x7E.
    EXPECT_EQ(BlendPixel(0x80000000, 0xFF0000FF) & 0xFF, 0x7Eu);
}

// A point is 1/72 inch, so 8 points at 96 dpi are 10.67 pixels, rounded to 11; the minus sign asks
// for character height in a font request. Horizontal units are a quarter of the base width, 10 * 6
// / 4 = 15, and vertical ones an eighth of the base height, 20 * 14 / 8 = 35.
TEST(DialogUnits, TheWorkedExamples)
{
    EXPECT_EQ(DialogFontHeight(8, 96.0), -11);
    EXPECT_EQ(DialogFontHeight(9, 120.0), -15);
    EXPECT_EQ(DialogBaseUnitX(312), 6);
    int baseX = 6, baseY = 14;
    EXPECT_EQ(DialogUnitsToPixelsX(10, baseX), 15);
    EXPECT_EQ(DialogUnitsToPixelsY(20, baseY), 35);
    EXPECT_EQ(DialogUnitsToPixelsX(50, baseX), 75);
    EXPECT_EQ(DialogUnitsToPixelsY(14, baseY), 25);  // 24.5 rounds up
    EXPECT_EQ(DialogUnitsToPixelsX(-2, baseX), -2);  // -3 + 0.5 truncates toward zero
}

// ---- template parsing on hand-built bytes --------------------------------------

struct Bytes {
    std::vector<uint8_t> v;
    // Low byte first, whatever the machine; d() relies on this and writes the low word first.
    Bytes& w(uint16_t x)
    {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
        return *this;
    }
    Bytes& d(uint32_t x) { return w(static_cast<uint16_t>(x)).w(static_cast<uint16_t>(x >> 16)); }
    // Widens each byte to a 16-bit character and adds the terminating zero, which is correct for
    // plain ASCII texts only.
    Bytes& s(const char* text)
    {
        for (const char* p = text; *p; ++p)
            w(static_cast<uint8_t>(*p));
        return w(0);
    }
    // Pads to a multiple of four counted from the start of the buffer, where the template begins
    // too. Dialog items must start on such a boundary.
    Bytes& align()
    {
        while (v.size() % 4)
            v.push_back(0);
        return *this;
    }
};

// The item count lies at offset 8, behind the two 32-bit styles. The two zero words before the
// title mean no menu and the default window class.
Bytes ClassicTemplate(uint32_t style, uint16_t points, bool withItem)
{
    Bytes b;
    b.d(style).d(0).w(withItem ? 1 : 0).w(0).w(0).w(200).w(100);
    b.w(0).w(0).s("Title");
    // Point size and font name are present only if style bit 0x40 is set; writing them without it
    // would shift everything that follows.
    if (style & 0x40)
        b.w(points).s("Arial");
    if (withItem) {
        b.align();
        b.d(0x50000000).d(0).w(10).w(20).w(50).w(14).w(1001);
        // 0xFFFF announces a predefined class by number, here 0x0080 for a button. The final word
        // is the length of the creation data and makes up the last two bytes of the buffer.
        b.w(0xFFFF).w(0x0080).s("OK").w(0);
    }
    return b;
}

// The same info object is parsed into three times, so each call has to replace the earlier values:
// the weight goes from 0 with a font to 400 without one.
TEST(ParseDialogTemplate, ClassicTemplatesAndTheirFontRules)
{
    DialogTemplateInfo info;
    Bytes withFont = ClassicTemplate(0x40, 9, true);
    ASSERT_TRUE(ParseDialogTemplate(withFont.v.data(), withFont.v.size(), info));
    EXPECT_FALSE(info.extended);
    EXPECT_EQ(info.pointSize, 9u);
    EXPECT_EQ(info.weight, 0u);
    EXPECT_FALSE(info.italic);
    ASSERT_EQ(info.items.size(), 1u);
    EXPECT_EQ(info.items[0].id, 1001u);
    EXPECT_EQ(info.items[0].x, 10);
    EXPECT_EQ(info.items[0].cy, 14);

    Bytes noFont = ClassicTemplate(0, 0, false);
    ASSERT_TRUE(ParseDialogTemplate(noFont.v.data(), noFont.v.size(), info));
    EXPECT_EQ(info.pointSize, 8u);
    EXPECT_EQ(info.weight, 400u);
    EXPECT_FALSE(info.italic);

    // The size is stored as 0xFFF8, which has to be read as signed and turned into 8, not taken as
    // 65528.
    Bytes minusEight = ClassicTemplate(0x40, static_cast<uint16_t>(-8), false);
    ASSERT_TRUE(ParseDialogTemplate(minusEight.v.data(), minusEight.v.size(), info));
    EXPECT_EQ(info.pointSize, 8u);
}

TEST(ParseDialogTemplate, RefusesWhatIsNotAWholeTemplate)
{
    DialogTemplateInfo info;
    Bytes good = ClassicTemplate(0x40, 8, true);
    for (size_t n = 0; n < good.v.size(); ++n) {
        // Every prefix is refused (the item's trailing creation-data word included).
        std::vector<uint8_t> prefix(good.v.begin(), good.v.begin() + static_cast<long>(n));
        EXPECT_FALSE(ParseDialogTemplate(prefix.data(), prefix.size(), info)) << n << " bytes";
    }
    Bytes badVersion;
    // A complete extended header without items, so the version number 2 is the only reason to
    // refuse it.
    badVersion.w(2).w(0xFFFF).d(0).d(0).d(0).w(0).w(0).w(0).w(10).w(10).w(0).w(0).w(0);
    EXPECT_FALSE(ParseDialogTemplate(badVersion.v.data(), badVersion.v.size(), info));
    Bytes moreItemsThanBytes = ClassicTemplate(0, 0, false);
    moreItemsThanBytes.v[8] = 5;  // five items claimed, none present
    EXPECT_FALSE(ParseDialogTemplate(moreItemsThanBytes.v.data(), moreItemsThanBytes.v.size(), info));
    Bytes hugeCreationData = ClassicTemplate(0x40, 8, true);
    // This is the low byte of the creation data length: 255 bytes are announced and none follow.
    hugeCreationData.v[hugeCreationData.v.size() - 2] = 0xFF;  // creation data past the end
    EXPECT_FALSE(ParseDialogTemplate(hugeCreationData.v.data(), hugeCreationData.v.size(), info));
    EXPECT_FALSE(ParseDialogTemplate(nullptr, 100, info));
}

}  // namespace
