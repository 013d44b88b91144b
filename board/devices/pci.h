// PCI configuration space of bus 0 behind the chipset's memory-mapped window, and pages of
// plain memory-mapped registers. Both are bytes the code maps and reads; models of later chips
// (the SMBus controller at 0:31.4) find their function's 4 KB here.
#pragma once

#include <cstdint>
#include <map>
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

  // A function on bus 0 and its configuration header; values wider than their field keep
  // their low bytes.
  struct FunctionHeader {
    std::string address;  // "00:1f.4", as the summary names it
    unsigned device = 0;
    unsigned function = 0;
    uint32_t vendor = 0x8086;
    uint32_t deviceId = 0;
    uint32_t command = 0x0006;
    uint32_t revision = 0;
    uint32_t classCode = 0;
    uint32_t headerType = 0;
    uint32_t subsystemVendor = 0;
    uint32_t subsystem = 0;
    std::map<uint32_t, uint32_t> registers;  // dword offset: value
  };
  struct Settings {
    uint64_t window = 0xC0000000;
    std::vector<FunctionHeader> functions;
  };

  const char* Name() const override { return "pci"; }
  std::string Summary() const override;

  void Build(Board& board, const Settings& settings);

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
  struct Page {
    std::string name;
    uint64_t base = 0;                  // a 4 KB page
    std::map<uint32_t, uint8_t> bytes;  // offset: value; the rest are 0
  };

  const char* Name() const override { return "mmio"; }
  std::string Summary() const override;
  void Build(Board& board, const std::vector<Page>& pages);

 private:
  struct Mapped {
    std::string name;
    uint64_t base;
    std::vector<uint8_t> bytes;
  };
  std::vector<Mapped> pages_;
};

}  // namespace vboard
