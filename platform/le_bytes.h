// Little-endian fields of firmware tables and mailbox records, read and written byte by byte so
// that any alignment will do.
#pragma once

#include <stdint.h>

inline uint32_t Load32(const void* at) {
  const auto* p = static_cast<const uint8_t*>(at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void Store32(void* at, uint32_t value) {
  auto* p = static_cast<uint8_t*>(at);
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

inline void Store64(void* at, uint64_t value) {
  Store32(at, static_cast<uint32_t>(value));
  Store32(static_cast<uint8_t*>(at) + 4, static_cast<uint32_t>(value >> 32));
}

// The dword at `offset` bytes into `base`.
inline uint32_t Word32(const void* base, uint32_t offset) {
  return Load32(static_cast<const uint8_t*>(base) + offset);
}
