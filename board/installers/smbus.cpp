// The SMBus host controller and the voltage regulators on its bus, from the profile.
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/chip_state.h"
#include "board/devices/smbus_controller.h"
#include "board/devices/voltage_regulator.h"
#include "board/installers/installers.h"
#include "board/profile.h"

namespace vboard {

namespace {

// Device 31, function 4 within bus 0 of the configuration window.
constexpr uint64_t kSmbusFunction = 31u << 15 | 4u << 12;

// Two passes fill one slave: single-byte registers from "registers", then block data from
// "blocks". Both write straight into the slave, so it must be filled before AddSlave takes it
// over.
void ApplyRegisters(const Profile& p, const std::string& where, RegisterFileSlave& slave) {
  p.ForEachByteValue(where + "/registers", "expected an object of command: byte", 0x100,
                     "a command and a byte value", [&](uint64_t command, uint8_t value) {
                       slave.Set(static_cast<uint8_t>(command), value);
                     });
  p.ForEachNumbered(where + "/blocks", "expected an object of command: [bytes]",
                    [&](uint64_t c, const nlohmann::json& bytes, const std::string& at) {
                      // The command arrives as 64 bits and is checked before it is narrowed: 0x1A3
                      // would otherwise land on command 0xA3. 255 is the largest length that one
                      // count byte can express.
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
                    });
}

// A slave's registers, as a board directory keeps them: "0x00" ... "0xFF".
void KeepRegisters(Board& board, const char* name, RegisterFileSlave& slave) {
  // Both callbacks hold the slave by reference, so it must outlive the ChipStates entry, and
  // ChipStates must already be on the board because the lookup result is used unchecked.
  board.Find<ChipStates>()->Keep({name,
                                  [&slave] {
                                    ChipStateValues values;
                                    PutBytes(values, "", slave.Registers().Bytes());
                                    return values;
                                  },
                                  [&slave](const ChipStateValues& values) {
                                    slave.RestoreRegisters(TakeBytes(values, "", 256));
                                  }});
}

// Expects the bare 7-bit form, without the read/write bit: 0x50 passes, while the same device
// written as 0xA0 exceeds 0x7F and fails.
uint8_t SlaveAddress(const Profile& p, const std::string& where, uint8_t fallback) {
  const uint64_t address = p.U64(where + "/address", fallback);
  if (address > 0x7F) {
    p.Fail(where + "/address", "a 7-bit SMBus address");
  }
  return static_cast<uint8_t>(address);
}

}  // namespace

void InstallSmbusDevices(Board& board) {
  const Profile& p = board.GetProfile();
  if (!p.Has("/smbus")) {
    return;
  }
  // The defaults of Settings serve as fallbacks, so a key absent from the profile leaves its value
  // as it was.
  SmbusController::Settings settings;
  settings.busyPolls = p.U32("/smbus/busy_polls", settings.busyPolls);
  settings.clockKhz = p.U32("/smbus/clock_khz", settings.clockKhz);
  if (settings.clockKhz < 10 || settings.clockKhz > 1000) {
    p.Fail("/smbus/clock_khz", "10-1000 kHz");
  }
  // A reference, so the faults land in the settings that Build receives below.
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
  // The function sits at 0xF8000 + 0x4000 = 0xFC000 in the window, 0xC00FC000 with the default
  // base. An absent PCI function reads as all ones, and Read32 gives 0 where no memory is mapped,
  // so both mean no controller.
  const uint32_t vendor = board.Memory().Read32(window + kSmbusFunction);
  if (vendor == 0xFFFFFFFF || vendor == 0) {
    return;
  }
  // The mask drops the low five bits, among them the I/O space flag, and leaves a base aligned to
  // 32 ports: 0xF041 becomes 0xF040.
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
    const uint8_t address = SlaveAddress(p, "/smbus/regulator", VoltageRegulator::kAddress);
    // The plain pointer is taken before the move empties the unique_ptr; it serves the identity
    // check and the state callbacks.
    VoltageRegulator* chip = regulator.get();
    controller->AddSlave(address, std::move(regulator));
    // The registers are kept by reference, so they are registered only once the controller is seen
    // to hold this very chip at the address.
    if (controller->Slave(address) == chip) {
      KeepRegisters(board, "regulator", *chip);
    }
  }
  if (p.Has("/smbus/second_controller")) {
    auto second = std::make_unique<SecondVoltageController>();
    ApplyRegisters(p, "/smbus/second_controller", *second);
    const uint8_t address =
        SlaveAddress(p, "/smbus/second_controller", SecondVoltageController::kAddress);
    SecondVoltageController* chip = second.get();
    controller->AddSlave(address, std::move(second));
    // The same identity check as for the regulator; it matters when the profile gives both chips
    // one address.
    if (controller->Slave(address) == chip) {
      KeepRegisters(board, "second_controller", *chip);
    }
  }
  // Moving the unique_ptr hands over ownership without relocating the controller, so the slave
  // references taken above stay valid.
  board.Add(std::move(controller));
}

}  // namespace vboard
