/*
 * Turns physical addresses into usable memory and moves bytes for the layers above. A register or
 * PCI configuration access becomes a physical address, goes to one of two templates whose type
 * parameter sets the access width, and reaches the hardware through a ScopedMapping, which calls
 * back into the map and unmap pair here. A mapping failure travels up as a status. The byte
 * helpers stand apart from this path and work on plain buffers. No state is kept between calls.
 */
#include "platform/hardware.h"

#include "platform/mapping.h"

namespace {

constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kPageMask = kPageSize - 1;

// Word-wise access to byte buffers that the callers hand over untyped.
using AliasedWord = uint32_t __attribute__((may_alias));

// ORing both addresses and the length lets one test of the low two bits cover them together: a
// length of 6 fails even when both pointers are aligned.
bool WordAligned(const void* a, const void* b, uint32_t n) {
  return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) | n) & 3) == 0;
}

// One access of type T at a physical address: the page holding it is mapped for the access
// alone. Registers may change under us, so the access is volatile.
template <class T>
volatile T* RegisterIn(const ScopedMapping& page, uint32_t address) {
  return reinterpret_cast<volatile T*>(page.Bytes() + (address & kPageMask));
}

// T comes from the destination pointer, so the caller's variable type decides how wide the bus
// access is. For address 0xC00FC020 the page at 0xC00FC000 is mapped and offset 0x20 read.
template <class T>
uint32_t ReadMmio(uint32_t address, T* destination) {
  ScopedMapping page(address & ~kPageMask, kPageSize);
  if (!page) {
    return EFI_INVALID_PARAMETER;
  }
  *destination = *RegisterIn<T>(page, address);
  return EFI_SUCCESS;
}

template <class T>
uint32_t WriteMmio(uint32_t address, T value) {
  ScopedMapping page(address & ~kPageMask, kPageSize);
  if (!page) {
    return EFI_INVALID_PARAMETER;
  }
  *RegisterIn<T>(page, address) = value;
  return EFI_SUCCESS;
}

}  // namespace

// The handle filled in here must be kept and passed to UnmapPhysical together with the returned
// pointer.
void* MapPhysical(PhysAddr physical, uint32_t length, DriverHandle* handle) {
  return MapPhysToLin(physical, length, handle);
}

void UnmapPhysical(DriverHandle handle, void* linear) {
  UnmapPhysicalMemory(handle, linear);
}

uint32_t ReadMmio8(uint32_t address, uint8_t* destination) {
  return ReadMmio(address, destination);
}
uint32_t ReadMmio16(uint32_t address, uint16_t* destination) {
  return ReadMmio(address, destination);
}
uint32_t ReadMmio32(uint32_t address, uint32_t* destination) {
  return ReadMmio(address, destination);
}
uint32_t WriteMmio8(uint32_t address, uint8_t value) {
  return WriteMmio(address, value);
}
uint32_t WriteMmio16(uint32_t address, uint16_t value) {
  return WriteMmio(address, value);
}
uint32_t WriteMmio32(uint32_t address, uint32_t value) {
  return WriteMmio(address, value);
}

uint32_t ReadPciConfig8(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                        uint8_t* destination) {
  return ReadMmio(PciConfigAddress(bus, device, function, reg), destination);
}
uint32_t ReadPciConfig16(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                         uint16_t* destination) {
  return ReadMmio(PciConfigAddress(bus, device, function, reg), destination);
}
uint32_t ReadPciConfig32(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                         uint32_t* destination) {
  return ReadMmio(PciConfigAddress(bus, device, function, reg), destination);
}
uint32_t WritePciConfig8(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                         uint8_t value) {
  return WriteMmio(PciConfigAddress(bus, device, function, reg), value);
}
uint32_t WritePciConfig16(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                          uint16_t value) {
  return WriteMmio(PciConfigAddress(bus, device, function, reg), value);
}
uint32_t WritePciConfig32(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
                          uint32_t value) {
  return WriteMmio(PciConfigAddress(bus, device, function, reg), value);
}

uint32_t WideLength(const char16_t* text) {
  uint32_t n = 0;
  while (text[n] != 0) {
    ++n;
  }
  return n;
}

// An empty pattern matches at offset 0, even in empty data. The high byte of a pattern unit is
// ignored, so 0x0141 matches a byte 0x41.
int32_t FindPattern(const void* data, uint32_t length, const char16_t* pattern) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t patternLength = WideLength(pattern);
  // Without this test the unsigned subtraction in the loop bound would wrap and the search would
  // run past the data.
  if (patternLength > length) {
    return -1;
  }
  for (uint32_t start = 0; start <= length - patternLength; ++start) {
    uint32_t i = 0;
    while (i < patternLength && bytes[start + i] == static_cast<uint8_t>(pattern[i])) {
      ++i;
    }
    if (i == patternLength) {
      return static_cast<int32_t>(start);
    }
  }
  return -1;
}

uint32_t CompareBytes(const void* a, const void* b, uint32_t n) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  uint32_t i = 0;
  if (WordAligned(a, b, n)) {
    while (i < n && *reinterpret_cast<const AliasedWord*>(x + i) ==
                        *reinterpret_cast<const AliasedWord*>(y + i)) {
      i += 4;
    }
  }
  // Picks up where the word loop stopped and pinpoints the byte. With n = 8 and a difference at
  // offset 5, the word loop stops at 4 and this one returns 6.
  for (; i < n; ++i) {
    if (x[i] != y[i]) {
      return i + 1;
    }
  }
  return 0;
}

// Copies from the end down, so an overlapping destination may start above the source but not below
// it, where source bytes would be overwritten before being read.
void CopyBytes(void* destination, const void* source, uint32_t n) {
  auto* to = static_cast<uint8_t*>(destination);
  const auto* from = static_cast<const uint8_t*>(source);
  if (WordAligned(destination, source, n)) {
    // Counting down by 4 hits 0 exactly because WordAligned also required n to be a multiple of 4.
    for (uint32_t i = n; i != 0; i -= 4) {
      *reinterpret_cast<AliasedWord*>(to + i - 4) =
          *reinterpret_cast<const AliasedWord*>(from + i - 4);
    }
    return;
  }
  for (uint32_t i = n; i != 0; --i) {
    to[i - 1] = from[i - 1];
  }
}

// Just the low byte of value is used: 0x1FF fills with 0xFF.
void* FillBytes(void* buffer, uint32_t value, uint32_t n) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  const auto fill = static_cast<uint8_t>(value);
  for (uint32_t i = n; i != 0; --i) {
    bytes[i - 1] = fill;
  }
  return buffer;
}
