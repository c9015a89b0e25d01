/*
 * Turns bytes into Base64 text and back; one decoding template serves both narrow and wide text,
 * so the two forms follow the same rules.
 */
#include "base64.h"

namespace zv::wsc {

namespace {

int sextet(uint32_t c) {
  return c >= 'A' && c <= 'Z'   ? int(c - 'A')
         : c >= 'a' && c <= 'z' ? int(c - 'a' + 26)
         : c >= '0' && c <= '9' ? int(c - '0' + 52)
         : c == '+'             ? 62
         : c == '/'             ? 63
                                : -1;
}

template <class Char>
std::vector<uint8_t> decode(const Char* s) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (; s && *s; ++s) {
    const int v = sextet(uint32_t(*s));
    if (v < 0) continue;
    // Fewer than eight bits stay pending between characters, so 24 bits hold them and the next
    // six. "QUI=" gives 16 then 20: acc is 1044 with 12 bits, and 1044 >> 4 yields 65.
    acc = ((acc << 6) | uint32_t(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return out;
}

}  // namespace

std::string base64Encode(const uint8_t* data, size_t len) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (size_t i = 0; i < len; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < len) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < len) v |= data[i + 2];
    s += abc[(v >> 18) & 63];
    s += abc[(v >> 12) & 63];
    // A lone byte 0x41 ends up as "QQ==".
    s += i + 1 < len ? abc[(v >> 6) & 63] : '=';
    s += i + 2 < len ? abc[v & 63] : '=';
  }
  return s;
}

std::vector<uint8_t> base64Decode(const wchar_t* text) { return decode(text); }
std::vector<uint8_t> base64Decode(const char* text) { return decode(text); }

}  // namespace zv::wsc
