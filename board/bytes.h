// Small helpers the board's models share: hexadecimal text and little-endian words in bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace vboard {

// "0x1F"; with `digits`, zero-padded to that many hexadecimal digits ("0x001F").
inline std::string Hex(uint64_t value, unsigned digits = 0) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(digits),
                static_cast<unsigned long long>(value));
  return text;
}

// Little-endian words at any alignment (the board's models run on little-endian hosts).
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, sizeof v);
}
inline void Store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace vboard
