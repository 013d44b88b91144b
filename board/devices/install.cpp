// The Super I/O chip with its hardware monitor, and the chipset's GPIO pads, from the profile.
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/devices/hwm.h"
#include "board/devices/hwm_model.h"
#include "board/devices/pch_gpio.h"
#include "board/devices/superio.h"
#include "board/installers.h"

namespace vboard {

namespace {

// Calls put(key, value) for each entry of an object of "number": number, both bytes (or
// below `keyLimit` for the key).
template <class Put>
void ForEachByte(const Profile& p, const std::string& pointer, uint64_t keyLimit, Put put) {
  // A pointer absent from the profile leaves put uncalled, so a table read this way may be left
  // out.
  const nlohmann::json* node = p.Node(pointer);
  if (!node) {
    return;
  }
  if (!node->is_object()) {
    p.Fail(pointer, "expected an object of register: value");
  }
  for (const auto& [key, value] : node->items()) {
    const std::string where = pointer + "/" + key;
    // JSON keys are strings, so the key is wrapped as a JSON value to go through the same Number
    // parsing as the values; where names the exact entry in a failure.
    const uint64_t k = p.Number(nlohmann::json(key), where);
    const uint64_t v = p.Number(value, where);
    // Checked at full 64-bit width, before the casts below would drop high bits: 0x130 would
    // otherwise pass as register 0x30.
    if (k >= keyLimit || v > 0xFF) {
      p.Fail(where, "register or value out of range");
    }
    put(static_cast<uint8_t>(k), static_cast<uint8_t>(v));
  }
}

// The object's keys, each a byte number.
template <class Each>
void ForEachByteKey(const Profile& p, const std::string& pointer, Each each) {
  const nlohmann::json* node = p.Node(pointer);
  if (!node) {
    return;
  }
  if (!node->is_object()) {
    p.Fail(pointer, "expected an object");
  }
  for (const auto& [key, value] : node->items()) {
    const std::string where = pointer + "/" + key;
    const uint64_t k = p.Number(nlohmann::json(key), where);
    if (k > 0xFF) {
      p.Fail(where, "out of range");
    }
    each(static_cast<uint8_t>(k), where);
  }
}

}  // namespace

// Builds the Super I/O chip, then the hardware monitor and its sensor model on top; each stage
// returns early when the profile leaves it out. A profile with /hwm but no /superio therefore gets
// no monitor.
void InstallSuperIo(Board& board) {
  const Profile& p = board.GetProfile();
  if (!p.Has("/superio")) {
    return;
  }
  auto chip = std::make_unique<SuperIoChip>(board);
  const uint32_t id = p.U32("/superio/chip_id", 0);
  if (id > 0xFFFF) {
    p.Fail("/superio/chip_id", "a 16-bit identification");
  }
  chip->Set(0, SuperIoChip::kChipIdHigh, static_cast<uint8_t>(id >> 8));
  chip->Set(0, SuperIoChip::kChipIdLow, static_cast<uint8_t>(id));
  ForEachByte(p, "/superio/global", SuperIoChip::kFirstDeviceRegister,
              [&](uint8_t reg, uint8_t value) {
                // An entry for either identification register is skipped without an error, so
                // /superio/chip_id alone decides them.
                if (reg != SuperIoChip::kChipIdHigh && reg != SuperIoChip::kChipIdLow) {
                  chip->Set(0, reg, value);
                }
              });
  ForEachByteKey(p, "/superio/devices", [&](uint8_t device, const std::string& where) {
    ForEachByte(p, where, 0x100, [&](uint8_t reg, uint8_t value) {
      if (reg < SuperIoChip::kFirstDeviceRegister) {
        p.Fail(where, "device registers are 0x30-0xFF");
      }
      chip->Set(device, reg, value);
    });
  });
  ForEachByte(p, "/superio/gpio_inputs", 100, [&](uint8_t pin, uint8_t level) {
    // A pin code is read in decimal, tens and units, with units 0-7: 57 passes, 58 fails as 58 %
    // 10 is 8. The limit of 100 still lets 98 and 99 in, and this test refuses them.
    if (pin % 10 > 7 || level > 1) {
      p.Fail("/superio/gpio_inputs", "pin codes 0-97, levels 0-1");
    }
    chip->SetInputLevel(pin, level != 0);
  });
  // Taken before the move empties chip. The clock observer keeps using this pointer, so the board
  // must keep the component alive while the observer can run.
  SuperIoChip* raw = chip.get();
  board.Ports().Claim(SuperIoChip::kIndexPort, SuperIoChip::kDataPort, raw);
  board.Clock().Observe([raw](uint64_t now) { raw->Tick(now); });
  raw->Tick(board.Clock().Now());
  board.Add(std::move(chip));

  if (!p.Has("/hwm")) {
    return;
  }
  auto hwm = std::make_unique<HardwareMonitor>(board);
  hwm->SetBankSelect(p.U8("/hwm/bank_select", 0));
  ForEachByteKey(p, "/hwm/banks", [&](uint8_t bank, const std::string& where) {
    if (bank >= HardwareMonitor::kBanks) {
      p.Fail(where, "banks are 0x00-0x0F");
    }
    ForEachByte(p, where, 0x100, [&](uint8_t reg, uint8_t value) { hwm->Set(bank, reg, value); });
  });
  ForEachByte(p, "/hwm/pinned", 0x100, [&](uint8_t reg, uint8_t value) { hwm->Pin(reg, value); });
  board.Ports().Claim(HardwareMonitor::kAddressPort, HardwareMonitor::kDataPort, hwm.get());
  board.Ports().Claim(HardwareMonitor::kWindowFirst, HardwareMonitor::kWindowLast, hwm.get());
  // Refers to the monitor itself, not to hwm, which is null after the move; the gate callback and
  // the sensor model both use it.
  HardwareMonitor& monitor = *hwm;
  board.Add(std::move(hwm));
  // The fan controllers take their sources through the Super I/O's gate.
  monitor.SetSourceGate(raw->FanSourceGateOpen());
  raw->OnFanSourceGate([&monitor](bool open) { monitor.SetSourceGate(open); });

  if (!p.Bool("/hwm/model/enabled", true)) {
    return;
  }
  HwmSensorModel::Settings s;
  const auto percent = [&](const char* key, uint32_t fallback) {
    const uint32_t v = p.U32(std::string("/hwm/model/") + key, fallback);
    if (v > 100) {
      p.Fail(std::string("/hwm/model/") + key, "a percentage, 0-100");
    }
    return v;
  };
  const uint32_t ambient = p.U32("/hwm/model/ambient_c", 28);
  // Read as unsigned and bounded before the cast, so the ambient is 0-60 and never negative.
  if (ambient > 60) {
    p.Fail("/hwm/model/ambient_c", "0-60 degrees");
  }
  s.ambientC = static_cast<int32_t>(ambient);
  // From here a member is passed as its own fallback, so its default lives in Settings and a
  // missing key leaves it as it was.
  s.loadPercent = percent("load_percent", s.loadPercent);
  s.loadSwingPercent = percent("load_swing_percent", s.loadSwingPercent);
  s.loadPeriodMs = p.U32("/hwm/model/load_period_ms", s.loadPeriodMs);
  s.temperatureLagMs = p.U32("/hwm/model/temperature_lag_ms", s.temperatureLagMs);
  s.fanLagMs = p.U32("/hwm/model/fan_lag_ms", s.fanLagMs);
  s.voltageNoise = p.U32("/hwm/model/voltage_noise", s.voltageNoise);
  if (s.voltageNoise > 16) {
    p.Fail("/hwm/model/voltage_noise", "0-16 counts");
  }
  s.seed = p.U32("/hwm/model/seed", s.seed);
  ForEachByteKey(p, "/hwm/model/max_rpm", [&](uint8_t bank, const std::string& where) {
    const uint32_t rpm = p.U32(where, 0);
    if (rpm > 0xFFFF) {
      p.Fail(where, "0-65535 RPM");
    }
    s.maxRpm[bank] = rpm;
  });
  auto model = std::make_unique<HwmSensorModel>(monitor, std::move(s), board.Clock().Now());
  HwmSensorModel* living = model.get();
  board.Clock().Observe([living](uint64_t now) { living->Advance(now); });
  board.Add(std::move(model));
}

void InstallPchGpio(Board& board) {
  const Profile& p = board.GetProfile();
  if (!p.Has("/pch_gpio")) {
    return;
  }
  auto pads = std::make_unique<PchGpioPads>();
  // Must come before the settings: without the community storage that Build allocates, SetConfig
  // finds no block and does nothing.
  pads->Build(board);
  if (const nlohmann::json* node = p.Node("/pch_gpio/pads")) {
    if (!node->is_object()) {
      p.Fail("/pch_gpio/pads", "expected an object of pad: settings");
    }
    for (const auto& [key, value] : node->items()) {
      const std::string where = "/pch_gpio/pads/" + key;
      const auto pad = static_cast<uint32_t>(p.Number(nlohmann::json(key), where));
      // BlockAddress refuses a group above 19 and PadsIn bounds the pad. Group 1 starts at 0x0890
      // and the next group at 0x0A00, so it has 0x170 / 16 = 23 pads: 0x00010016 passes,
      // 0x00010017 fails.
      if (!PchGpioPads::BlockAddress(pad) ||
          (pad & 0xFF) >= PchGpioPads::PadsIn(pad >> 16 & 0xFF)) {
        p.Fail(where, "no such pad (group 0-19, a pad of the group)");
      }
      if (!value.is_object()) {
        p.Fail(where, "expected {\"config\", \"input\"}");
      }
      const uint32_t config = p.U32(where + "/config", PchGpioPads::kResetConfig);
      const uint32_t input = p.U32(where + "/input", 0);
      if (config > 0xFFFF || input > 1) {
        p.Fail(where, "config is 16 bits, input 0 or 1");
      }
      pads->SetInputLevel(pad, input != 0);
      // The input bit within config has no effect, as SetConfig replaces it with the level just
      // recorded: config 0x0102 with input 0 is stored as 0x0100.
      pads->SetConfig(pad, static_cast<uint16_t>(config));
    }
  }
  board.Add(std::move(pads));
}

}  // namespace vboard
