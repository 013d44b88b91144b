// The Super I/O chip's hardware monitor: banked registers behind the address/data pair
// 0x295/0x296, the bank-select register 0x4E (bits 3-0 the bank, bits 7-4 other functions),
// and the sensor window at ports 0x0A00-0x0AFF, where port 0x0A00 + n reads register n of the
// sensor bank without any bank selection.
//
// Banks of interest: the sensor bank 0x04 (voltages 0x00-0x0A, temperatures 0x10 and 0x52 and
// 0x71, fan counts 0x3A-0x45 as high/low byte pairs); the fan control banks 0x01, 0x02, 0x08,
// 0x09 and 0x0A (register 0x00 the first temperature source in bits 4-0, 0x1D and 0x1E the
// second and third, bit 0 of 0x1F several sources; bits 7-5 of the four are other controls, set
// at reset); bank 0x0C, whose registers 0x2F, 0x35, 0x37 and 0x39 take temperatures that software
// feeds in for the fan banks 0x01, 0x08, 0x09 and 0x0A.
//
// The fan controllers follow their source registers while the Super I/O's gate is open (bit 4
// of its global register 0x28). Closing the gate freezes the sources each controller follows,
// so that a set of registers written one at a time is never followed half-written; opening it
// again makes them take what the registers hold then. Each change of what a controller follows
// is one "fan_control"/"sources" event.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/register_file.h"

namespace vboard {

class HardwareMonitor : public Component, public PortDevice {
 public:
  static constexpr ComponentTag kTag = "hwm";
  ComponentTag Tag() const override { return kTag; }

  static constexpr uint16_t kAddressPort = 0x295;
  static constexpr uint16_t kDataPort = 0x296;
  static constexpr uint16_t kWindowFirst = 0x0A00;
  static constexpr uint16_t kWindowLast = 0x0AFF;
  static constexpr uint8_t kBankSelect = 0x4E;
  static constexpr uint8_t kBankMask = 0x0F;
  static constexpr uint8_t kBanks = 16;
  static constexpr uint8_t kSensorBank = 0x04;
  static constexpr uint8_t kSoftwareTemperatureBank = 0x0C;

  explicit HardwareMonitor(Board& board);
  const char* Name() const override { return "hwm"; }
  std::string Summary() const override;

  uint32_t ReadPort(uint16_t port, unsigned size) override;
  void WritePort(uint16_t port, uint32_t value, unsigned size) override;

  uint8_t Get(uint8_t bank, uint8_t reg) const;
  void Set(uint8_t bank, uint8_t reg, uint8_t value);
  uint8_t BankSelect() const { return bankSelect_; }
  void SetBankSelect(uint8_t value) { bankSelect_ = value; }
  // A sensor register held at a value whatever the chip measures.
  void Pin(uint8_t reg, uint8_t value);
  bool Pinned(uint8_t reg) const { return pinned_.count(reg) != 0; }
  // The chip's measurement of a sensor register; a pinned register keeps its value.
  void Measure(uint8_t reg, uint8_t value);

  // The fan banks and their source registers.
  static constexpr uint8_t kFanBanks[] = {0x01, 0x02, 0x08, 0x09, 0x0A};
  static constexpr uint8_t kSource1 = 0x00;
  static constexpr uint8_t kSource2 = 0x1D;
  static constexpr uint8_t kSource3 = 0x1E;
  static constexpr uint8_t kSourceControl = 0x1F;
  // The Super I/O's gate: open, the controllers follow their source registers.
  void SetSourceGate(bool open);
  bool SourceGateOpen() const { return gateOpen_; }
  // A source register (0x00, 0x1D, 0x1E, 0x1F of a fan bank) as its controller follows it.
  uint8_t FollowedSource(uint8_t bank, uint8_t reg) const;
  // What the chip holds while the board is powered: every bank's registers, the bank select
  // and the address register. Restoring leaves the measurements (the sensor bank's voltages,
  // temperatures and fan counts) and the pinned registers as they are: the converters measure
  // anew.
  struct State {
    std::vector<std::vector<uint8_t>> banks;  // kBanks x 256 bytes
    uint8_t bankSelect = 0;
    uint8_t address = 0;
  };
  State Snapshot() const;
  void Restore(const State& state);
  // A register the chip measures rather than holds.
  static bool IsMeasurement(uint8_t bank, uint8_t reg);

 private:
  uint8_t Bank() const { return bankSelect_ & kBankMask; }
  // The controller of a fan bank takes its source registers; `tell`: a change is an event.
  void FollowSources(uint8_t bank, bool tell);

  Board& board_;
  uint8_t address_ = 0;
  uint8_t bankSelect_ = 0;
  std::vector<RegisterFile> banks_;
  std::map<uint8_t, uint8_t> pinned_;
  bool gateOpen_ = true;
  // By fan bank: registers 0x00, 0x1D, 0x1E and 0x1F as the controller follows them.
  std::map<uint8_t, std::array<uint8_t, 4>> followed_;
};

}  // namespace vboard
