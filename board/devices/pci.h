// PCI configuration space of bus 0 behind the chipset's memory-mapped window, and pages of
// plain memory-mapped registers. Both are bytes the code maps and reads; models of later chips
// (the SMBus controller at 0:31.4) find their function's 4 KB here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace vboard {

class PciConfigSpace : public Component {
 public:
  static constexpr ComponentTag kTag = "pci";
  ComponentTag Tag() const override { return kTag; }
  static constexpr uint32_t kFunctionSize = 0x1000;
  static constexpr uint32_t kBusSize = 0x100000;  // 32 devices x 8 functions x 4 KB

  const char* Name() const override { return "pci"; }
  std::string Summary() const override;

  void Build(Board& board);

  uint64_t Window() const { return window_; }
  // The 4 KB of a function on bus 0 (device < 32, function < 8).
  uint8_t* Function(unsigned device, unsigned function);
  bool Present(unsigned device, unsigned function) const;
  uint32_t Read32(unsigned device, unsigned function, unsigned reg) const;
  void Write32(unsigned device, unsigned function, unsigned reg, uint32_t value);

 private:
  uint64_t window_ = 0;
  std::vector<uint8_t> space_;
  std::vector<std::string> present_;
};

// Pages of memory-mapped registers that hold plain bytes (the memory controller's graphics
// ratio bytes at 0xFEDC5994 and 0xFEDC5998).
class MmioPages : public Component {
 public:
  static constexpr ComponentTag kTag = "mmio";
  ComponentTag Tag() const override { return kTag; }
  const char* Name() const override { return "mmio"; }
  std::string Summary() const override;
  void Build(Board& board);

 private:
  struct Page {
    std::string name;
    uint64_t base;
    std::vector<uint8_t> bytes;
  };
  std::vector<Page> pages_;
};

}  // namespace vboard
