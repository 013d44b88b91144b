// The board's 16 MB SPI flash chip.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vboard {

// A NOR flash: erase sets a 4 KB sector to 0xFF, programming can only clear bits.
class FlashChip {
 public:
  static constexpr uint32_t kSize = 0x1000000;
  static constexpr uint32_t kSector = 0x1000;

  FlashChip() : bytes_(kSize, 0xFF) {}
  // A chip that holds `contents`, erased past their end.
  explicit FlashChip(std::vector<uint8_t> contents) : bytes_(std::move(contents)) {
    bytes_.resize(kSize, 0xFF);
  }
  uint8_t* Data() { return bytes_.data(); }
  const uint8_t* Data() const { return bytes_.data(); }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // False (nothing changed) for a range that is not whole sectors inside the chip.
  bool Erase(uint32_t offset, uint32_t length);
  // False for a range outside the chip.
  bool Program(uint32_t offset, const uint8_t* data, uint32_t length);
  bool Dirty() const { return dirty_; }
  void SetDirty(bool dirty) { dirty_ = dirty; }

 private:
  std::vector<uint8_t> bytes_;
  bool dirty_ = false;
};

}  // namespace vboard
