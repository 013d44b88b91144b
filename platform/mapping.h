// A physical range mapped for the length of a scope, and the little-endian dword reads that the
// firmware's tables are made of.
#pragma once

#include <stdint.h>

#include "platform/hardware.h"
#include "platform/le_bytes.h"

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
