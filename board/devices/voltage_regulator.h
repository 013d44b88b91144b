// The SMBus slaves of the board: the processor's voltage regulator (7-bit address 0x20) and the
// second voltage controller (0x10) for the DRAM, processor input and PLL termination rails.
//
// Both are register files addressed by the SMBus command byte: a byte write stores, a word or
// block write stores into consecutive registers, a read answers the registers' bytes. Named
// registers have their reset values from the tables in the source; the profile may set any
// register and, for the regulator, choose fixed or offset mode.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/devices/smbus_controller.h"
#include "board/register_file.h"

namespace vboard {

struct SlaveRegister {
  uint8_t command;
  const char* name;
  uint8_t reset;
};

// A slave whose commands address a file of byte registers. A write sets the register pointer
// to the command and stores the bytes after it in consecutive registers; each byte read answers
// the register at the pointer and moves it on. A command with a block of its own (a profile
// entry) answers a read with the block's count and bytes instead.
class RegisterFileSlave : public DescribedSmbusSlave {
 public:
  RegisterFileSlave(const char* name, const SlaveRegister* table, size_t rows);
  const char* Name() const override { return name_; }

  void WriteData(const uint8_t* data, size_t length) override;
  uint8_t ReceiveByte() override;

  uint8_t Get(uint8_t command) const { return static_cast<uint8_t>(regs_.Read(command, 1)); }
  void Set(uint8_t command, uint8_t value) { regs_.Write(command, value, 1); }
  void SetBlock(uint8_t command, std::vector<uint8_t> bytes) {
    blocks_[command] = std::move(bytes);
  }
  const RegisterFile& Registers() const { return regs_; }
  // The chip's powered state: its 256 register bytes, as Registers().Bytes() gives them.
  void RestoreRegisters(const std::vector<uint8_t>& bytes) { regs_.LoadBytes(bytes); }

 protected:
  const char* name_;
  mutable RegisterFile regs_;  // reads have no side effect here: no row has a hook
  uint8_t pointer_ = 0;
  std::map<uint8_t, std::vector<uint8_t>> blocks_;
  const std::vector<uint8_t>* block_ = nullptr;  // the block a read is answering
  size_t blockIndex_ = 0;
};

class VoltageRegulator : public RegisterFileSlave {
 public:
  static constexpr uint8_t kAddress = 0x20;
  // Registers (SMBus commands).
  static constexpr uint8_t kPhase1 = 1;       // power-phase registers 1-6, 11, 12
  static constexpr uint8_t kCoreOffset0 = 7;  // core offset steps, 7-10 hold the same code
  static constexpr uint8_t kPhase11 = 11;
  static constexpr uint8_t kCoreLoadLine = 13;  // 13 and 14 hold the same code
  static constexpr uint8_t kCoreLoadLine2 = 14;
  static constexpr uint8_t kCoreVid = 20;
  static constexpr uint8_t kCoreMode1 = 29;
  static constexpr uint8_t kCoreMode2 = 30;
  static constexpr uint8_t kGraphicsOffset0 = 43;  // 43 and 44
  static constexpr uint8_t kGraphicsLoadLine = 46;
  static constexpr uint8_t kGraphicsVid = 50;
  static constexpr uint8_t kGraphicsMode1 = 57;
  static constexpr uint8_t kGraphicsMode2 = 58;
  // Mode register 1 bit 6: the rail follows its VID register (fixed mode); clear, it follows
  // the processor's request plus the offset registers. Bit 4: the VID register is in force.
  static constexpr uint8_t kFixedMode = 0x40;
  static constexpr uint8_t kVidOverride = 0x10;
  // Mode register 2 bit 5: the offset registers add to the rail; bit 4: extreme phase mode.
  static constexpr uint8_t kOffsetEnable = 0x20;

  explicit VoltageRegulator(bool fixedMode);
  std::string Summary() const override;
  bool FixedMode() const { return (Get(kCoreMode1) & kFixedMode) != 0; }
};

class SecondVoltageController : public RegisterFileSlave {
 public:
  static constexpr uint8_t kAddress = 0x10;
  // Each register holds a sign-and-magnitude step count from the rail's default: bit 7 below
  // the default, bits 6-0 the steps.
  static constexpr uint8_t kCpuInput = 1;
  static constexpr uint8_t kPllTermination = 2;
  static constexpr uint8_t kDram = 3;

  SecondVoltageController();
  std::string Summary() const override;
};

}  // namespace vboard
