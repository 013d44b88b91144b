/*
 * Implements two SMBus slaves as byte register files that share one transfer engine and differ in
 * their register tables and summaries. WriteData takes the command byte first and leaves a
 * pointer, or a selected block, that later ReceiveByte calls continue from, so a read depends on
 * the write before it. Both slaves use ordinary register storage for commands without a named row.
 */
#include "board/devices/voltage_regulator.h"

#include <cstdio>
#include <iterator>

namespace vboard {

namespace {

// The regulator's named registers and their values at power-on (standard phases, load-line
// level 4, a core VID of 1.200 V and a graphics VID of 1.100 V in fixed mode).
constexpr SlaveRegister kRegulatorRegisters[] = {
    {1, "phase 1", 0x00},
    {2, "phase 2", 0x00},
    {3, "phase 3", 0x00},
    {4, "phase 4", 0x00},
    {5, "phase 5", 0x00},
    {6, "phase 6", 0x00},
    {7, "core offset 0", 0x00},
    {8, "core offset 1", 0x00},
    {9, "core offset 2", 0x00},
    {10, "core offset 3", 0x00},
    {11, "phase 11", 0x33},
    {12, "phase 12", 0x33},
    {13, "core load-line", 0x88},
    {14, "core load-line 2", 0x88},
    {20, "core VID", 0xBF},
    {29, "core mode 1", 0x40},
    {30, "core mode 2", 0x00},
    {43, "graphics offset 0", 0x00},
    {44, "graphics offset 1", 0x00},
    {46, "graphics load-line", 0x88},
    {50, "graphics VID", 0xAB},
    {57, "graphics mode 1", 0x40},
    {58, "graphics mode 2", 0x00},
};

constexpr SlaveRegister kSecondControllerRegisters[] = {
    {1, "CPU input", 0x00},
    {2, "PLL termination", 0x00},
    {3, "DRAM", 0x00},
};

// A signed step count from a sign-and-magnitude register.
int SignMagnitude(uint8_t code) {
  // Bit 7 is a sign, not part of a two's complement number: 0x83 is -3, 0x05 is 5, and 0x80 is 0.
  return (code & 0x80) ? -(code & 0x7F) : code;
}

std::vector<RegisterRow> Rows(const SlaveRegister* table, size_t rows) {
  std::vector<RegisterRow> out;
  for (size_t i = 0; i < rows; ++i) {
    out.push_back({table[i].name, table[i].command, 1, table[i].reset});
  }
  return out;
}

}  // namespace

RegisterFileSlave::RegisterFileSlave(const char* name, const SlaveRegister* table, size_t rows)
    : name_(name), regs_(256, Rows(table, rows), RegisterFile::Unlisted::Latch) {}

void RegisterFileSlave::WriteData(const uint8_t* data, size_t length) {
  if (length == 0) {
    return;
  }
  // The first byte is the command, so a one-byte write stores nothing and just positions the next
  // read. Writing {7, 0x10, 0x11} puts 0x10 in register 7 and 0x11 in register 8, and leaves the
  // pointer at 9. The 8-bit pointer wraps from 255 to 0, staying inside the 256 registers.
  pointer_ = data[0];
  auto it = blocks_.find(pointer_);
  // Selected anew on every non-empty write, so a command without a block returns reads to the
  // registers. The pointer refers into the map's own vector, which stays in place when blocks are
  // added for other commands.
  block_ = it == blocks_.end() ? nullptr : &it->second;
  blockIndex_ = 0;
  for (size_t i = 1; i < length; ++i) {
    regs_.Write(pointer_++, data[i], 1);
  }
}

uint8_t RegisterFileSlave::ReceiveByte() {
  if (block_) {
    // The count first, then the bytes; past the end the bus floats.
    const size_t i = blockIndex_++;
    if (i == 0) {
      return static_cast<uint8_t>(block_->size());
    }
    // Index 0 was the count, so data starts at i - 1. A block {0x11, 0x22} reads as 2, 0x11, 0x22,
    // then 0xFF for each further byte.
    return i <= block_->size() ? (*block_)[i - 1] : 0xFF;
  }
  return static_cast<uint8_t>(regs_.Read(pointer_++, 1));
}

VoltageRegulator::VoltageRegulator(bool fixedMode)
    : RegisterFileSlave("voltage regulator", kRegulatorRegisters, std::size(kRegulatorRegisters)) {
  // The table starts both rails in fixed mode, so only offset mode needs a change: clearing bit 6
  // turns 0x40 into 0x00. Both mode registers are changed together, as FixedMode looks only at the
  // core one.
  if (!fixedMode) {
    Set(kCoreMode1, Get(kCoreMode1) & static_cast<uint8_t>(~kFixedMode));
    Set(kGraphicsMode1, Get(kGraphicsMode1) & static_cast<uint8_t>(~kFixedMode));
  }
}

std::string VoltageRegulator::Summary() const {
  char text[160];
  std::snprintf(text, sizeof text,
                "%s mode, core VID 0x%02X offset 0x%02X, graphics VID 0x%02X offset 0x%02X, "
                "load-line 0x%02X/0x%02X/0x%02X, phases %s",
                FixedMode() ? "fixed" : "offset", Get(kCoreVid), Get(kCoreOffset0),
                Get(kGraphicsVid), Get(kGraphicsOffset0), Get(kCoreLoadLine), Get(kCoreLoadLine2),
                Get(kGraphicsLoadLine), Get(kPhase1) ? "extreme" : "standard");
  return text;
}

SecondVoltageController::SecondVoltageController()
    : RegisterFileSlave("second voltage controller", kSecondControllerRegisters,
                        std::size(kSecondControllerRegisters)) {}

std::string SecondVoltageController::Summary() const {
  char text[96];
  // The + flag prints a sign for raised rails and zero too, so codes 0x02, 0x81 and 0x00 show as
  // +2, -1 and +0.
  std::snprintf(text, sizeof text, "CPU input %+d, PLL termination %+d, DRAM %+d steps",
                SignMagnitude(Get(kCpuInput)), SignMagnitude(Get(kPllTermination)),
                SignMagnitude(Get(kDram)));
  return text;
}

}  // namespace vboard
