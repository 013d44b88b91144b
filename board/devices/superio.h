// The Super I/O chip's configuration side: the index/data pair 0x2E/0x2F, which decodes only
// between the entry key (0x87 written twice to the index port) and the exit key 0xAA, the
// logical-device select register 0x07, the global registers 0x00-0x2F that every logical device
// shares, and a register file of 0x30-0xFF per logical device: the activation register 0x30,
// the GPIO ports' direction and data registers and the watchdog.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "board/board.h"
#include "board/index_data_ports.h"
#include "board/register_file.h"

namespace vboard {

class SuperIoChip : public Component, public IndexDataPorts {
 public:
  static constexpr ComponentTag kTag = "superio";
  ComponentTag Tag() const override { return kTag; }

  static constexpr uint16_t kIndexPort = 0x2E;
  static constexpr uint16_t kDataPort = 0x2F;
  static constexpr uint8_t kEnterKey = 0x87;
  static constexpr uint8_t kExitKey = 0xAA;
  static constexpr uint8_t kDeviceSelect = 0x07;
  static constexpr uint8_t kChipIdHigh = 0x20;
  static constexpr uint8_t kChipIdLow = 0x21;
  static constexpr uint8_t kFirstDeviceRegister = 0x30;
  static constexpr uint8_t kActivate = 0x30;
  // Global register 0x28, bit 4: the gate through which the hardware monitor's fan controllers
  // take their temperature sources (set: they follow the source registers).
  static constexpr uint8_t kFanControl = 0x28;
  static constexpr uint8_t kFanSourceGate = 0x10;

  // The watchdog: logical device 0x08, counter 0xF9 (seconds, counts down while bit 4 of the
  // device's register 0x30 is set and the counter is not 0), status 0xFA (bit 0 set when the
  // counter ran out; writing 1 clears it). Bit 3 of register 0xF0 of device 0x0D routes the
  // timeout to the board's reset.
  static constexpr uint8_t kWatchdogDevice = 0x08;
  static constexpr uint8_t kWatchdogEnable = 0x10;  // in register 0x30
  static constexpr uint8_t kWatchdogCounter = 0xF9;
  static constexpr uint8_t kWatchdogStatus = 0xFA;
  static constexpr uint8_t kWatchdogExpired = 0x01;
  static constexpr uint8_t kWatchdogRouteDevice = 0x0D;
  static constexpr uint8_t kWatchdogRouteRegister = 0xF0;
  static constexpr uint8_t kWatchdogRouteReset = 0x08;

  // One GPIO port of the chip: its logical device, its bit in the device's activation
  // register, and its direction (1 = input) and data registers.
  struct GpioPort {
    uint8_t device;
    uint8_t activation;
    uint8_t direction;
    uint8_t data;
  };
  static const std::array<GpioPort, 10> kGpioPorts;

  explicit SuperIoChip(Board& board);
  const char* Name() const override { return "superio"; }
  std::string Summary() const override;

  // ---- state, for the profile and for tests ----
  bool InConfigMode() const { return Unlocked(); }
  uint8_t SelectedDevice() const;
  // A register as the chip holds it (a data register's latch, not the pins).
  uint8_t Get(uint8_t device, uint8_t reg) const;
  void Set(uint8_t device, uint8_t reg, uint8_t value);
  // The level a GPIO pin senses when it is an input (pin code = port × 10 + bit).
  void SetInputLevel(uint8_t pin, bool high);
  // The level the pin drives: empty while it is an input or its port is switched off.
  std::optional<bool> DrivenLevel(uint8_t pin) const;
  bool WatchdogExpired() const { return (Get(kWatchdogDevice, kWatchdogStatus) & 1) != 0; }
  unsigned WatchdogResets() const { return watchdogResets_; }

  // Board time passed: the watchdog counts its seconds.
  void Tick(uint64_t now);
  // Told whether the fan-source gate is open after every write of register 0x28.
  void OnFanSourceGate(std::function<void(bool open)> observer) { gate_ = std::move(observer); }
  bool FanSourceGateOpen() const { return (Get(0, kFanControl) & kFanSourceGate) != 0; }

  // What the chip holds while the board is powered: its registers (the GPIO data latches, the
  // watchdog's counter and status among them), whether the configuration ports are open and
  // the index selected, and the resets the watchdog caused. The pins' levels are the board's.
  struct State {
    std::vector<uint8_t> global;                      // registers 0x00-0x2F
    std::map<uint8_t, std::vector<uint8_t>> devices;  // by logical device, registers 0x00-0xFF
    bool configMode = false;
    uint8_t index = 0;
    unsigned watchdogResets = 0;
  };
  State Snapshot() const;
  void Restore(const State& state);

 protected:
  uint8_t ReadData(uint8_t index) override;
  void WriteData(uint8_t index, uint8_t value) override;
  void OnEnter() override;
  void OnExit() override;

 private:
  // The register file that holds a register of a device: the global file below 0x30.
  RegisterFile& FileOf(uint8_t device, uint8_t reg);
  const RegisterFile* FileOf(uint8_t device, uint8_t reg) const;
  void Note(const char* type, uint8_t device, uint8_t reg, uint8_t value);

  Board& board_;
  RegisterFile global_;
  const RegisterFile::Handle deviceSelect_ = global_.HandleOf("LDN");
  std::map<uint8_t, RegisterFile> devices_;
  std::array<uint8_t, 10> inputLevels_{};  // one byte of pin levels per GPIO port
  std::function<void(bool)> gate_;
  uint64_t lastSecond_ = 0;
  unsigned watchdogResets_ = 0;
};

}  // namespace vboard
