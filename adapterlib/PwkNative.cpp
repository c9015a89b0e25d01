// What Pelwick's portable logic asks of the system, in a native build: text
// conversions (the system code page taken as Latin-1), GUID texts, the
// program folder (the current one) and a silent trace.
#include "PwkCommon.h"

#include <cstdio>

namespace pwk {

DWORD WideToAnsi(const wchar_t* text, std::string& out)
{
    out.clear();
    if (!text)
        return 0;
    std::string s;
    for (; *text; ++text)
        s += static_cast<wchar_t>(*text) < 0x100 ? static_cast<char>(*text) : '?';
    out = s;
    return 0;
}

std::wstring AnsiToWide(const std::string& text)
{
    std::wstring w;
    for (char c : text)
        w += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return w;
}

std::string GuidText(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool ParseGuidText(const std::string& text, GUID& guid)
{
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    unsigned d1, d2, d3, b[8];
    int used = 0;
    if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5], &b[6], &b[7], &used) != 11 ||
        used != 38)
        return false;
    guid.Data1 = d1;
    guid.Data2 = static_cast<std::uint16_t>(d2);
    guid.Data3 = static_cast<std::uint16_t>(d3);
    for (int k = 0; k < 8; ++k)
        guid.Data4[k] = static_cast<std::uint8_t>(b[k]);
    return true;
}

std::string ProgramFolder()
{
    return "./";
}

void Trace(const char*, ...) {}

}  // namespace pwk
