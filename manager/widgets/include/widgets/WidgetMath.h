// The arithmetic of the widgets, apart from any window: text flags, gradient
// bands, word wrap with a given measure, the report list's comparison, the
// key filter, hover-strip states and pixel blending.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- text label -------------------------------------------------------------
// DrawText flags of a text label from its static style and text.
unsigned TextLabelDrawFlags(uint32_t style, const std::string& text);

// One band of a gradient fill: [left, right] and its colour.
struct GradientBand {
    int left, right;
    uint8_t red, green, blue;
};
// The bands of a label's gradient over [left, right) in at most maxBands
// bands from `from` to `to` (0x00BBGGRR colours).
std::vector<GradientBand> GradientBands(int left, int right, uint32_t from, uint32_t to, int maxBands = 100);

// ---- gradient static --------------------------------------------------------
unsigned GradientStaticDrawFlags(uint32_t initialStyle, const std::string& text);
// Every "&" doubled, so that the text shows literally.
std::string DoubleAmpersands(const std::string& text);
// The lines of a word-wrapped text; measure(s) gives the width of s.
std::vector<std::string> WrapLines(const std::string& text, int width,
                                   const std::function<int(const std::string&)>& measure);

// ---- report list --------------------------------------------------------------
// A parsed date as a comparable number, or false when the text is no date.
using DateParser = std::function<bool(const std::string& text, double& value)>;
// -1, 0 or 1 (text comparison: negative, 0 or positive) by the list's rules:
// hexadecimal, then decimal (with an optional "%"), then dates, then text.
int CompareReportTexts(const std::string& a, const std::string& b, const DateParser& parseDate);
bool ParseReportHex(const std::string& text, uint32_t& value);
bool ParseReportNumber(const std::string& text, double& value);

// ---- key edit ---------------------------------------------------------------------
bool KeyEditAccepts(bool hexOnly, unsigned ch);

// ---- hover button ---------------------------------------------------------------
// 1 pressed, 2 hovering, 0 enabled, 3 disabled.
int HoverButtonState(bool pressed, bool hovering, bool enabled);
// A pixel s (alpha in its top byte) over a background pixel d.
uint32_t BlendPixel(uint32_t s, uint32_t d);
