// Big-endian helpers and a writer for WSC type-length-value attributes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zv::wsc {

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// The top byte is widened before its shift, since 0x80 or more shifted left by 24 would overflow a
// signed int.
inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

class TlvWriter {
 public:
  explicit TlvWriter(std::vector<uint8_t>& out) : out_(out) {}
  // Appends type, length and value, so u16(0x1234, 5) adds 12 34 00 02 00 05. The resize may
  // reallocate, so value must not point into the output vector.
  void bytes(uint16_t type, const void* value, size_t len) {
    size_t at = out_.size();
    out_.resize(at + 4 + len);
    put16(&out_[at], type);
    put16(&out_[at + 2], uint16_t(len));
    // For an empty value, at + 4 is one past the end and value may be null, so nothing is copied.
    if (len) std::memcpy(&out_[at + 4], value, len);
  }
  void u8(uint16_t type, uint8_t v) { bytes(type, &v, 1); }
  void u16(uint16_t type, uint16_t v) { uint8_t b[2]; put16(b, v); bytes(type, b, 2); }
  void u32(uint16_t type, uint32_t v) { uint8_t b[4]; put32(b, v); bytes(type, b, 4); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace zv::wsc
