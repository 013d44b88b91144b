// The legacy ports that the flash sequence marks its progress on: the CMOS RTC's index and
// data ports (0x70/0x71), the POST code port 0x80 and the chipset's port 0xE0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board/index_data_ports.h"

namespace vboard {

// The battery-backed CMOS RAM behind the index/data port pair. Bit 7 of the index is the NMI
// mask, not part of the address.
class CmosRam : public Component, public IndexDataPorts {
 public:
  static constexpr ComponentTag kTag = "cmos";
  ComponentTag Tag() const override { return kTag; }
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;
  static constexpr uint8_t kIndexMask = 0x7F;

  // With a log, every data access is one "cmos" event ("read" or "write": index, value).
  explicit CmosRam(AccessLog* log = nullptr)
      : IndexDataPorts({kIndexPort, kDataPort, kIndexMask, {}, {}}), log_(log) {}
  const char* Name() const override { return "cmos"; }
  std::string Summary() const override;

  uint8_t Get(uint8_t index) const { return bytes_[index & kIndexMask]; }
  void Set(uint8_t index, uint8_t value) { bytes_[index & kIndexMask] = value; }

 protected:
  uint8_t ReadData(uint8_t index) override;
  void WriteData(uint8_t index, uint8_t value) override;

 private:
  AccessLog* log_;
  std::array<uint8_t, 128> bytes_{};
};

// The POST code port: a write latches the code (shown on the board's two-digit display).
class PostCodePort : public Component, public PortDevice {
 public:
  // With a log, every code written is one "post"/"code" event (value).
  explicit PostCodePort(AccessLog* log = nullptr) : log_(log) {}
  static constexpr ComponentTag kTag = "post";
  ComponentTag Tag() const override { return kTag; }
  static constexpr uint16_t kPort = 0x80;

  const char* Name() const override { return "post"; }
  std::string Summary() const override;

  uint32_t ReadPort(uint16_t port, unsigned size) override;
  void WritePort(uint16_t port, uint32_t value, unsigned size) override;

  uint8_t Current() const { return current_; }
  const std::vector<uint8_t>& History() const { return history_; }

 private:
  AccessLog* log_;
  uint8_t current_ = 0;
  std::vector<uint8_t> history_;
};

// Port 0xE0: a byte register the chipset latches the coming flash command in.
class FlashAccessPort : public Component, public LatchPorts {
 public:
  static constexpr ComponentTag kTag = "port-e0";
  ComponentTag Tag() const override { return kTag; }
  static constexpr uint16_t kPort = 0xE0;
  const char* Name() const override { return "port-e0"; }
};

}  // namespace vboard
