// A physical range mapped for the length of a scope, and the little-endian dword reads that the
// firmware's tables are made of.
#pragma once

#include <stdint.h>

#include "platform/hardware.h"

// A mapping that is released when it goes out of scope.
class ScopedMapping {
 public:
  ScopedMapping(PhysAddr physical, uint32_t length)
      : linear_(static_cast<uint8_t*>(MapPhysical(physical, length, &handle_))) {}
  ~ScopedMapping() {
    if (linear_) {
      UnmapPhysical(handle_, linear_);
    }
  }
  ScopedMapping(const ScopedMapping&) = delete;
  ScopedMapping& operator=(const ScopedMapping&) = delete;
  explicit operator bool() const { return linear_ != nullptr; }
  uint8_t* Bytes() const { return linear_; }

 private:
  DriverHandle handle_ = 0;
  uint8_t* linear_;
};

// The little-endian dword at `offset` bytes into `base`, whatever its alignment.
inline uint32_t Word32(const void* base, uint32_t offset) {
  const auto* p = static_cast<const uint8_t*>(base) + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
