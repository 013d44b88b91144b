// The Super I/O chip with its hardware monitor and what the monitor measures, from the profile.
#include <set>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/bytes.h"
#include "board/chip_state.h"
#include "board/devices/hwm.h"
#include "board/devices/hwm_model.h"
#include "board/devices/superio.h"
#include "board/installers/installers.h"
#include "board/profile.h"

namespace vboard {

namespace {

constexpr const char* kRegisterMap = "expected an object of register: value";
constexpr const char* kOutOfRange = "register or value out of range";

// The keys of an object, each a byte number (logical devices, banks).
void ForEachByteKey(const Profile& p, const std::string& pointer,
                    const std::function<void(uint8_t key, const std::string& where)>& each) {
  // The value under each key is ignored here; the callback gets its location instead and reads
  // what lies below it. Keys are checked before narrowing, since 0x108 would otherwise pass as
  // 0x08.
  p.ForEachNumbered(pointer, "expected an object",
                    [&](uint64_t key, const nlohmann::json&, const std::string& where) {
                      if (key > 0xFF) {
                        p.Fail(where, "out of range");
                      }
                      each(static_cast<uint8_t>(key), where);
                    });
}

// The Super I/O chip as a board directory keeps it: the global registers ("0x07"), each logical
// device's registers from 0x30 on ("0x08:0xF9"), the configuration ports and the watchdog's
// resets. A logical device the chip has no rows for appears once something wrote to it.
void KeepSuperIo(Board& board, SuperIoChip& chip) {
  // Three callbacks: one saves the state, one restores it, and the last judges keys for registers
  // the chip may not hold yet. The first two capture the chip by reference, so the board must keep
  // it alive.
  board.Find<ChipStates>()->Keep(
      {"superio",
       [&chip] {
         const SuperIoChip::State s = chip.Snapshot();
         ChipStateValues values;
         PutBytes(values, "", s.global);
         for (const auto& [device, bytes] : s.devices) {
           PutBytes(values, Hex(device, 2) + ":", bytes, SuperIoChip::kFirstDeviceRegister);
         }
         // Each entry pairs a value with its width in bits: one for the mode flag, eight for the
         // index, 32 for the counter.
         values["config_mode"] = {s.configMode ? 1u : 0u, 1};
         values["index"] = {s.index, 8};
         values["watchdog_resets"] = {s.watchdogResets, 32};
         return values;
       },
       [&chip](const ChipStateValues& values) {
         SuperIoChip::State s;
         s.global = TakeBytes(values, "", SuperIoChip::kFirstDeviceRegister);
         // Every device the chip holds now, and every device the values name.
         std::set<uint8_t> devices;
         // The union matters in both directions: devices the chip holds are rebuilt even if no key
         // names them, and devices known only from the values are created.
         for (const auto& [device, bytes] : chip.Snapshot().devices) {
           devices.insert(device);
         }
         for (const auto& [key, value] : values) {
           uint64_t device = 0;
           std::optional<uint64_t> reg;
           // One-part keys such as "0x07" are global registers and are passed over by the reg
           // test. The set folds the many registers of one device into a single entry.
           if (ParseStateKey(key, &device, &reg) && reg && device <= 0xFF) {
             devices.insert(static_cast<uint8_t>(device));
           }
         }
         for (const uint8_t device : devices) {
           s.devices[device] = TakeBytes(values, Hex(device, 2) + ":", 0x100);
         }
         // at() throws on a missing key, so these three values must be present whenever a state is
         // restored.
         s.configMode = values.at("config_mode").value != 0;
         s.index = static_cast<uint8_t>(values.at("index").value);
         s.watchdogResets = static_cast<unsigned>(values.at("watchdog_resets").value);
         chip.Restore(s);
       },
       [](const std::string& key) {
         uint64_t device = 0;
         std::optional<uint64_t> reg;
         // Rebuilding the key and comparing accepts one spelling per register: "0x08:0xF9" gives 8
         // bits, while "0x8:0xF9" gives 0 although it parses to the same numbers. "0x08:0x20" also
         // gives 0, as device registers start at 0x30.
         const bool deviceRegister = ParseStateKey(key, &device, &reg) && reg && device <= 0xFF &&
                                     *reg >= SuperIoChip::kFirstDeviceRegister && *reg <= 0xFF &&
                                     key == Hex(device, 2) + ":" + Hex(*reg, 2);
         return deviceRegister ? 8u : 0u;
       }});
}

// The hardware monitor as a board directory keeps it: every bank's registers ("0x01:0x00")
// but the measurements, the bank select and the address register.
void KeepHardwareMonitor(Board& board, HardwareMonitor& chip) {
  board.Find<ChipStates>()->Keep(
      {"hwm",
       [&chip] {
         const HardwareMonitor::State s = chip.Snapshot();
         ChipStateValues values;
         for (size_t bank = 0; bank < s.banks.size(); ++bank) {
           for (size_t reg = 0; reg < s.banks[bank].size(); ++reg) {
             // Measurements are left out of the saved values, so a restore cannot put old readings
             // over current ones.
             if (!HardwareMonitor::IsMeasurement(static_cast<uint8_t>(bank),
                                                 static_cast<uint8_t>(reg))) {
               values[Hex(bank, 2) + ":" + Hex(reg, 2)] = {s.banks[bank][reg], 8};
             }
           }
         }
         values["bank_select"] = {s.bankSelect, 8};
         values["address"] = {s.address, 8};
         return values;
       },
       [&chip](const ChipStateValues& values) {
         // Starting from the live snapshot keeps what the values do not carry: measurements, and
         // any register whose key is absent, stay as they are.
         HardwareMonitor::State s = chip.Snapshot();
         for (size_t bank = 0; bank < s.banks.size(); ++bank) {
           for (size_t reg = 0; reg < s.banks[bank].size(); ++reg) {
             auto it = values.find(Hex(bank, 2) + ":" + Hex(reg, 2));
             if (it != values.end()) {
               s.banks[bank][reg] = static_cast<uint8_t>(it->second.value);
             }
           }
         }
         // Unlike the bank registers, these two are required; at() throws if either is missing.
         s.bankSelect = static_cast<uint8_t>(values.at("bank_select").value);
         s.address = static_cast<uint8_t>(values.at("address").value);
         chip.Restore(s);
       }});
}

}  // namespace

// Builds the Super I/O chip first, then the hardware monitor, then the sensor model that drives
// the monitor. Each stage needs the one before it, so a profile without "/superio" gets none of
// them, and one without "/hwm" stops after the chip.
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
  // The identification is split over two registers: 0x1234 puts 0x12 in the high one and 0x34 in
  // the low one.
  chip->Set(0, SuperIoChip::kChipIdHigh, static_cast<uint8_t>(id >> 8));
  chip->Set(0, SuperIoChip::kChipIdLow, static_cast<uint8_t>(id));
  p.ForEachByteValue("/superio/global", kRegisterMap, SuperIoChip::kFirstDeviceRegister,
                     kOutOfRange, [&](uint64_t reg, uint8_t value) {
                       // The two identification registers are skipped, so chip_id decides them
                       // even when the global map lists them too.
                       if (reg != SuperIoChip::kChipIdHigh && reg != SuperIoChip::kChipIdLow) {
                         chip->Set(0, static_cast<uint8_t>(reg), value);
                       }
                     });
  ForEachByteKey(p, "/superio/devices", [&](uint8_t device, const std::string& where) {
    p.ForEachByteValue(where, kRegisterMap, 0x100, kOutOfRange, [&](uint64_t reg, uint8_t value) {
      // Registers below 0x30 belong to the global set, so a device entry may not name them.
      if (reg < SuperIoChip::kFirstDeviceRegister) {
        p.Fail(where, "device registers are 0x30-0xFF");
      }
      chip->Set(device, static_cast<uint8_t>(reg), value);
    });
  });
  p.ForEachByteValue("/superio/gpio_inputs", kRegisterMap, 100, kOutOfRange,
                     [&](uint64_t pin, uint8_t level) {
                       // The last decimal digit is a bit number, 0 to 7: pin code 47 passes and 48
                       // fails. With the limit of 100 this makes 97 the highest code.
                       if (pin % 10 > 7 || level > 1) {
                         p.Fail("/superio/gpio_inputs", "pin codes 0-97, levels 0-1");
                       }
                       chip->SetInputLevel(static_cast<uint8_t>(pin), level != 0);
                     });
  // The port claim, the clock observer and the state callbacks all use this plain pointer, which
  // stays valid after the board takes ownership because the chip itself does not move.
  SuperIoChip* raw = chip.get();
  board.Ports().Claim(SuperIoChip::kIndexPort, SuperIoChip::kDataPort, raw);
  board.Clock().Observe([raw](uint64_t now) { raw->Tick(now); });
  // The clock notifies observers only when time moves, so the chip is given the current time once
  // by hand.
  raw->Tick(board.Clock().Now());
  board.Add(std::move(chip));
  KeepSuperIo(board, *raw);

  if (!p.Has("/hwm")) {
    return;
  }
  auto hwm = std::make_unique<HardwareMonitor>(board);
  // The starting bank, the bank registers and the pinned values are all set before the ports are
  // claimed, so no port access reaches a half-filled monitor.
  hwm->SetBankSelect(p.U8("/hwm/bank_select", 0));
  ForEachByteKey(p, "/hwm/banks", [&](uint8_t bank, const std::string& where) {
    if (bank >= HardwareMonitor::kBanks) {
      p.Fail(where, "banks are 0x00-0x0F");
    }
    p.ForEachByteValue(where, kRegisterMap, 0x100, kOutOfRange, [&](uint64_t reg, uint8_t value) {
      hwm->Set(bank, static_cast<uint8_t>(reg), value);
    });
  });
  p.ForEachByteValue(
      "/hwm/pinned", kRegisterMap, 0x100, kOutOfRange,
      [&](uint64_t reg, uint8_t value) { hwm->Pin(static_cast<uint8_t>(reg), value); });
  board.Ports().Claim(HardwareMonitor::kAddressPort, HardwareMonitor::kDataPort, hwm.get());
  // A second port range for the same device; the monitor tells the two apart by the port number it
  // is passed.
  board.Ports().Claim(HardwareMonitor::kWindowFirst, HardwareMonitor::kWindowLast, hwm.get());
  HardwareMonitor& monitor = *hwm;
  board.Add(std::move(hwm));
  KeepHardwareMonitor(board, monitor);
  // The fan controllers take their sources through the Super I/O's gate.
  monitor.SetSourceGate(raw->FanSourceGateOpen());
  raw->OnFanSourceGate([&monitor](bool open) { monitor.SetSourceGate(open); });

  // The model runs unless the profile turns it off. Without it, the monitor stays on the board
  // with no model advancing its readings.
  if (!p.Bool("/hwm/model/enabled", true)) {
    return;
  }
  HwmSensorModel::Settings s;
  // Reads one percentage under "/hwm/model/" and applies the same bound to the fallback and to a
  // profile value: 100 passes, 101 fails.
  const auto percent = [&](const char* key, uint32_t fallback) {
    const uint32_t v = p.U32(std::string("/hwm/model/") + key, fallback);
    if (v > 100) {
      p.Fail(std::string("/hwm/model/") + key, "a percentage, 0-100");
    }
    return v;
  };
  const uint32_t ambient = p.U32("/hwm/model/ambient_c", 28);
  if (ambient > 60) {
    p.Fail("/hwm/model/ambient_c", "0-60 degrees");
  }
  // The bound of 60 was checked on the unsigned value, so the conversion to signed cannot change
  // it.
  s.ambientC = static_cast<int32_t>(ambient);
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
    // Fans are keyed by bank number; banks the profile does not list keep whatever the settings
    // hold for them.
    s.maxRpm[bank] = rpm;
  });
  // The settings are moved away here, so every field must be filled before this point. The model
  // starts at the current board time, not at zero.
  auto model = std::make_unique<HwmSensorModel>(monitor, std::move(s), board.Clock().Now());
  HwmSensorModel* living = model.get();
  // The observer holds a plain pointer, so the board must keep the model for as long as its clock
  // can notify.
  board.Clock().Observe([living](uint64_t now) { living->Advance(now); });
  board.Add(std::move(model));
}

}  // namespace vboard
