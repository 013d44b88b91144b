/*
 * Applies NOR rules to the in-memory image, checking the range before a byte changes.
 */
#include "board/devices/flash_chip.h"

#include <cstring>

namespace vboard {

bool FlashChip::Erase(uint32_t offset, uint32_t length) {
  // Once offset is within kSize, kSize - offset cannot wrap, as offset + length could.
  if (length == 0 || offset % kSector != 0 || length % kSector != 0 || offset > kSize ||
      length > kSize - offset) {
    return false;
  }
  std::memset(bytes_.data() + offset, 0xFF, length);
  dirty_ = true;
  return true;
}

bool FlashChip::Program(uint32_t offset, const uint8_t* data, uint32_t length) {
  if (offset > kSize || length > kSize - offset) {
    return false;
  }
  uint8_t* cells = bytes_.data() + offset;  // held apart from bytes_, so the loop runs wide
  for (uint32_t i = 0; i < length; ++i) {
    // Programming 0x3C over 0xF0 leaves 0x30.
    cells[i] &= data[i];
  }
  dirty_ = true;
  return true;
}

}  // namespace vboard
