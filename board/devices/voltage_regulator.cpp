#include "board/devices/voltage_regulator.h"

#include <cstdio>
#include <iterator>

#include <nlohmann/json.hpp>
#include "board/installers.h"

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

// Device 31, function 4 within bus 0 of the configuration window.
constexpr uint64_t kSmbusFunction = 31u << 15 | 4u << 12;

// A signed step count from a sign-and-magnitude register.
int SignMagnitude(uint8_t code) {
  return (code & 0x80) ? -(code & 0x7F) : code;
}

void ApplyRegisters(const Profile& p, const std::string& where, RegisterFileSlave& slave) {
  if (const nlohmann::json* regs = p.Node(where + "/registers")) {
    if (!regs->is_object()) {
      p.Fail(where + "/registers", "expected an object of command: byte");
    }
    for (const auto& [command, value] : regs->items()) {
      const std::string at = (where + "/registers/").append(command);
      const uint64_t c = p.Number(nlohmann::json(command), at);
      const uint64_t v = p.Number(value, at);
      if (c > 0xFF || v > 0xFF) {
        p.Fail(at, "a command and a byte value");
      }
      slave.Set(static_cast<uint8_t>(c), static_cast<uint8_t>(v));
    }
  }
  if (const nlohmann::json* blocks = p.Node(where + "/blocks")) {
    if (!blocks->is_object()) {
      p.Fail(where + "/blocks", "expected an object of command: [bytes]");
    }
    for (const auto& [command, bytes] : blocks->items()) {
      const std::string at = (where + "/blocks/").append(command);
      const uint64_t c = p.Number(nlohmann::json(command), at);
      if (c > 0xFF || !bytes.is_array() || bytes.size() > 255) {
        p.Fail(at, "a command and an array of at most 255 bytes");
      }
      std::vector<uint8_t> data;
      for (const nlohmann::json& b : bytes) {
        const uint64_t v = p.Number(b, at);
        if (v > 0xFF) {
          p.Fail(at, "a byte value");
        }
        data.push_back(static_cast<uint8_t>(v));
      }
      slave.SetBlock(static_cast<uint8_t>(c), std::move(data));
    }
  }
}

uint8_t SlaveAddress(const Profile& p, const std::string& where, uint8_t fallback) {
  const uint64_t address = p.U64(where + "/address", fallback);
  if (address > 0x7F) {
    p.Fail(where + "/address", "a 7-bit SMBus address");
  }
  return static_cast<uint8_t>(address);
}

}  // namespace

namespace {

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
  pointer_ = data[0];
  auto it = blocks_.find(pointer_);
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
    return i <= block_->size() ? (*block_)[i - 1] : 0xFF;
  }
  return static_cast<uint8_t>(regs_.Read(pointer_++, 1));
}

VoltageRegulator::VoltageRegulator(bool fixedMode)
    : RegisterFileSlave("voltage regulator", kRegulatorRegisters, std::size(kRegulatorRegisters)) {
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
  std::snprintf(text, sizeof text, "CPU input %+d, PLL termination %+d, DRAM %+d steps",
                SignMagnitude(Get(kCpuInput)), SignMagnitude(Get(kPllTermination)),
                SignMagnitude(Get(kDram)));
  return text;
}

void InstallSmbusDevices(Board& board) {
  const Profile& p = board.GetProfile();
  if (!p.Has("/smbus")) {
    return;
  }
  SmbusController::Settings settings;
  settings.busyPolls = p.U32("/smbus/busy_polls", settings.busyPolls);
  settings.clockKhz = p.U32("/smbus/clock_khz", settings.clockKhz);
  if (settings.clockKhz < 10 || settings.clockKhz > 1000) {
    p.Fail("/smbus/clock_khz", "10-1000 kHz");
  }
  SmbusController::Faults& faults = settings.faults;
  faults.busError = p.Bool("/smbus/faults/bus_error", false);
  faults.hang = p.Bool("/smbus/faults/hang", false);
  faults.inUsePolls = p.U32("/smbus/faults/in_use_polls", 0);
  faults.inUseForever = p.Bool("/smbus/faults/in_use_forever", false);
  faults.stallAfterBytes = p.U32("/smbus/faults/block_stall_after", 0);
  faults.errorAfterBytes = p.U32("/smbus/faults/block_error_after", 0);

  // The controller decodes the I/O range its configuration register 0x20 names; without the
  // function in configuration space there is no controller.
  const uint64_t window = p.U64("/pci/window", 0xC0000000);
  const uint32_t vendor = board.Memory().Read32(window + kSmbusFunction);
  if (vendor == 0xFFFFFFFF || vendor == 0) {
    return;
  }
  const uint32_t bar = board.Memory().Read32(window + kSmbusFunction + 0x20);
  auto controller = std::make_unique<SmbusController>(board);
  controller->Build(static_cast<uint16_t>(bar & 0xFFE0), settings);

  if (p.Has("/smbus/regulator")) {
    const std::string mode = p.String("/smbus/regulator/mode", "fixed");
    if (mode != "fixed" && mode != "offset") {
      p.Fail("/smbus/regulator/mode", "\"fixed\" or \"offset\"");
    }
    auto regulator = std::make_unique<VoltageRegulator>(mode == "fixed");
    ApplyRegisters(p, "/smbus/regulator", *regulator);
    controller->AddSlave(SlaveAddress(p, "/smbus/regulator", VoltageRegulator::kAddress),
                         std::move(regulator));
  }
  if (p.Has("/smbus/second_controller")) {
    auto second = std::make_unique<SecondVoltageController>();
    ApplyRegisters(p, "/smbus/second_controller", *second);
    controller->AddSlave(
        SlaveAddress(p, "/smbus/second_controller", SecondVoltageController::kAddress),
        std::move(second));
  }
  board.Add(std::move(controller));
}

}  // namespace vboard
