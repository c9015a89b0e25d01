// CIniFile: writes and reads free texts (profile names, SSIDs) in the
// settings file so that blanks, line feeds, double quotes and slashes
// survive the private-profile format, which trims blanks and strips quotes.
//
// Stored form: blank "/s", line feed "/n", double quote "/q", slash "//",
// any other byte as itself. Reading also accepts "/1".."/?" (0x31..0x3F),
// which repeats the character of the last escape decoded in the value
// 1..15 times; the writer never produces it.
//
// Bounds: a value is taken up to kMaxValue (259) characters; longer values
// are cut before they are encoded. A stored text is read whole (up to the
// 518 characters that 259 escaped characters take) and decoded into at most
// min(kMaxValue, size - 1) characters of the caller's buffer, which is
// always terminated. Whatever a settings file holds, the decoder writes
// nothing past its own buffer or the caller's; a text that does not fit is
// cut at the last whole character that fits.
#pragma once

#include "core/IniStore.h"

#include <cstddef>
#include <string>

class CIniFile {
public:
    static constexpr int kMaxValue = 259;

    CIniFile() = default;
    virtual ~CIniFile() = default;

    // The files the texts go to (the system's unless a test gives another).
    void SetStore(IIniStore* store) { m_store = store ? store : &SystemIniStore(); }
    IIniStore& Store() const { return *m_store; }

    // Encodes value and writes it; returns 1 (a failed write is not reported,
    // as callers never check it).
    int WriteString(const char* section, const char* key, const char* value, const char* file);
    // Reads and decodes key (or def when missing) into buffer of size bytes;
    // returns 1, or 0 when there is no buffer to write to.
    int ReadString(const char* section, const char* key, const char* def, char* buffer, int size,
                   const char* file);

    static std::string Encode(const char* value);
    // Decodes raw into out (capacity bytes, terminator included); returns the
    // decoded length.
    static size_t Decode(const char* raw, char* out, size_t capacity);

private:
    IIniStore* m_store = &SystemIniStore();
};
