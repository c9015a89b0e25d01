/*
 * Reads a dialog template from raw bytes and does the arithmetic that turns its dialog units into
 * pixels. ParseDialogTemplate goes through the data once, front to back, with a bounds-checked
 * reader: header, optional font, then the controls. Many fields vary in length, so each position
 * depends on all the reads before it, and the first failing read ends the parse with false. The
 * functions after it keep no state: they give a font height, a horizontal base unit from a
 * measured text, and rounded pixel values.
 */
#include "widgets/DialogTemplate.h"

#include <cstring>

namespace {

// A forward cursor over memory it does not own. A failed read may already have moved the position
// (U32 takes two halves), so the parse has to stop there and not retry.
class Reader {
public:
    Reader(const uint8_t* base, size_t size) : m_base(base), m_size(size) {}

    // Compares by subtraction, because m_pos + n could wrap around for a huge n and pass the test.
    bool Has(size_t n) const { return m_pos <= m_size && m_size - m_pos >= n; }
    bool U16(uint16_t& v)
    {
        if (!Has(2))
            return false;
        // Joined byte by byte, low byte first, so the data needs no particular alignment in
        // memory.
        v = static_cast<uint16_t>(m_base[m_pos] | (m_base[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    bool U32(uint32_t& v)
    {
        uint16_t lo, hi;
        if (!U16(lo) || !U16(hi))
            return false;
        v = lo | (static_cast<uint32_t>(hi) << 16);
        return true;
    }
    bool S16(int16_t& v)
    {
        uint16_t u;
        if (!U16(u))
            return false;
        v = static_cast<int16_t>(u);
        return true;
    }
    bool Skip(size_t n)
    {
        if (!Has(n))
            return false;
        m_pos += n;
        return true;
    }
    // A wide string up to and including its terminator.
    bool SkipString()
    {
        for (;;) {
            uint16_t ch;
            if (!U16(ch))
                return false;
            if (ch == 0)
                return true;
        }
    }
    // 0x0000, 0xFFFF plus an ordinal, or a wide string; `present` tells
    // whether anything other than 0x0000 was there.
    bool SkipSzOrOrd(bool* present = nullptr)
    {
        uint16_t first;
        if (!U16(first))
            return false;
        if (present)
            *present = first != 0;
        if (first == 0)
            return true;
        if (first == 0xFFFF)
            return Skip(2);
        return SkipString();
    }
    bool AlignDword()
    {
        // Rounds up to the next multiple of 4: 18 becomes 20, and 20 stays. This counts from the
        // start of the buffer, so the buffer must begin where the template begins.
        size_t aligned = (m_pos + 3) & ~static_cast<size_t>(3);
        if (aligned > m_size)
            return false;
        m_pos = aligned;
        return true;
    }
    size_t Pos() const { return m_pos; }
    void Seek(size_t p) { m_pos = p; }

private:
    const uint8_t* m_base;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

bool ParseDialogTemplate(const void* data, size_t size, DialogTemplateInfo& out)
{
    if (!data)
        return false;
    Reader r(static_cast<const uint8_t*>(data), size);
    // Cleared first, so nothing of an earlier parse survives. After a false return the fields may
    // be partly filled and must not be used.
    out = DialogTemplateInfo{};
    uint16_t w0, w1;
    if (!r.U16(w0) || !r.U16(w1))
        return false;
    uint16_t count;
    // In the extended form the second word is 0xFFFF and the first is the version. In the classic
    // form the same four bytes are the style.
    if (w1 == 0xFFFF) {
        if (w0 != 1)
            return false;  // an extended signature with an unknown version
        out.extended = true;
        uint32_t helpId;
        if (!r.U32(helpId) || !r.U32(out.exStyle) || !r.U32(out.style) || !r.U16(count))
            return false;
    } else {
        // The two words just read were the halves of the style, so reading starts over. The
        // classic header also has the style before the extended style, the reverse of the other
        // form.
        r.Seek(0);
        if (!r.U32(out.style) || !r.U32(out.exStyle) || !r.U16(count))
            return false;
    }
    int16_t x, y;
    if (!r.S16(x) || !r.S16(y) || !r.S16(out.cx) || !r.S16(out.cy))
        return false;
    if (!r.SkipSzOrOrd(&out.hasMenu) || !r.SkipSzOrOrd() || !r.SkipString())
        return false;
    const uint32_t DS_SETFONT_ = 0x40;
    if (out.style & DS_SETFONT_) {
        uint16_t points;
        if (!r.U16(points))
            return false;
        // Sizes above 0x7FFF are negative 16-bit numbers, and their magnitude is taken: 0xFFF8 is
        // 65528 and gives 8.
        out.pointSize = points > 0x7FFF ? 65536u - points : points;
        if (out.extended) {
            uint16_t weight, italicCharset;
            if (!r.U16(weight) || !r.U16(italicCharset))
                return false;
            out.weight = weight;
            // One byte of italic flag and one of character set were read as a single word, so the
            // flag is the low byte.
            out.italic = (italicCharset & 0xFF) != 0;
        } else {
            out.weight = 0;
            out.italic = false;
        }
        if (!r.SkipString())
            return false;
    }
    for (unsigned i = 0; i < count; ++i) {
        // Each control starts on a DWORD boundary. Without this step, a title of odd length would
        // shift all the fields after it.
        if (!r.AlignDword())
            return false;
        DialogTemplateItem item;
        if (out.extended) {
            uint32_t helpId, exStyle, style;
            if (!r.U32(helpId) || !r.U32(exStyle) || !r.U32(style) || !r.S16(item.x) || !r.S16(item.y) ||
                !r.S16(item.cx) || !r.S16(item.cy) || !r.U32(item.id))
                return false;
        } else {
            uint32_t style, exStyle;
            uint16_t id;
            if (!r.U32(style) || !r.U32(exStyle) || !r.S16(item.x) || !r.S16(item.y) || !r.S16(item.cx) ||
                !r.S16(item.cy) || !r.U16(id))
                return false;
            item.id = id;
        }
        if (!r.SkipSzOrOrd() || !r.SkipSzOrOrd())
            return false;
        uint16_t extra;
        if (!r.U16(extra))
            return false;
        if (out.extended) {
            // Here the count covers just the bytes that follow it, so it is skipped whole.
            if (!r.Skip(extra))
                return false;
        } else if (extra > 2) {
            // The classic count includes its own two bytes.
            if (!r.Skip(extra - 2u))
                return false;
        }
        out.items.push_back(item);
    }
    return true;
}

int RoundDialogValue(double v)
{
    return static_cast<int>(v + 0.5);
}

int DialogFontHeight(unsigned pointSize, double dpi)
{
    // A negative height asks Windows for character height without internal leading. 8 points at 96
    // dpi give 10.67, so the result is -11.
    return -static_cast<int>(pointSize * dpi / 72.0 + 0.5);
}

int DialogBaseUnitX(int extentOf52Letters)
{
    // The 52 letters divided by 26 give twice the average width, and the rest halves it with
    // rounding up: an extent of 338 gives 13, then 7.
    return (extentOf52Letters / 26 + 1) / 2;
}

int DialogUnitsToPixelsX(int units, int baseX)
{
    // A horizontal dialog unit is a quarter of the base unit: 7 units at base 6 are 10.5, which
    // rounds to 11.
    return RoundDialogValue(units * static_cast<double>(baseX) / 4.0);
}

int DialogUnitsToPixelsY(int units, int baseY)
{
    // A vertical unit is an eighth of the base unit: 14 units at base 13 are 22.75, which rounds
    // to 23.
    return RoundDialogValue(units * static_cast<double>(baseY) / 8.0);
}
