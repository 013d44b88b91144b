// Small helpers the board's models share: hexadecimal text, little-endian words in bytes and
// wide port accesses made a byte at a time.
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

// The value of one hexadecimal digit, or -1 for any other character.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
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

// A port access `size` bytes wide made as byte accesses to consecutive ports, the lowest port
// carrying the lowest byte.
template <typename ReadByteAt>
uint32_t ReadPortBytes(uint16_t port, unsigned size, ReadByteAt readByte) {
  uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) {
    value |= static_cast<uint32_t>(readByte(static_cast<uint16_t>(port + i))) << (8 * i);
  }
  return value;
}
template <typename WriteByteAt>
void WritePortBytes(uint16_t port, uint32_t value, unsigned size, WriteByteAt writeByte) {
  for (unsigned i = 0; i < size; ++i) {
    writeByte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace vboard
