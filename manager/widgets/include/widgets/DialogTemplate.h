// Reading of compiled dialog templates (the classic and the extended form)
// and the dialog-unit arithmetic of the font changer. Plain data, no
// windows: every read is checked against the template's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DialogTemplateItem {
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
};

struct DialogTemplateInfo {
    bool extended = false;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t cx = 0, cy = 0;
    bool hasMenu = false;
    unsigned pointSize = 8;  // after the minus-sign rule
    unsigned weight = 400;
    bool italic = false;
    std::vector<DialogTemplateItem> items;
};

// Parses a whole template. False (and `out` unspecified) when the bytes are
// not a complete template: too short, a bad signature, or an item that runs
// past the end.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplateInfo& out);

// [v]: v + 0.5 truncated toward zero.
int RoundDialogValue(double v);
// Font height for a point size at a dpi: -(points x dpi / 72 + 0.5, truncated).
int DialogFontHeight(unsigned pointSize, double dpi);
// Horizontal base unit from the extent of the 52 letters a..z A..Z.
int DialogBaseUnitX(int extentOf52Letters);
// Dialog units to pixels: horizontal values scale by baseX / 4, vertical by baseY / 8.
int DialogUnitsToPixelsX(int units, int baseX);
int DialogUnitsToPixelsY(int units, int baseY);
