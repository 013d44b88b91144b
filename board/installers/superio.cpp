// The Super I/O chip with its hardware monitor and what the monitor measures, from the profile.
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/profile.h"
#include "board/devices/hwm.h"
#include "board/devices/hwm_model.h"
#include "board/devices/superio.h"
#include "board/installers/installers.h"

namespace vboard {

namespace {

constexpr const char* kRegisterMap = "expected an object of register: value";
constexpr const char* kOutOfRange = "register or value out of range";

// The keys of an object, each a byte number (logical devices, banks).
void ForEachByteKey(const Profile& p, const std::string& pointer,
                    const std::function<void(uint8_t key, const std::string& where)>& each) {
  p.ForEachNumbered(pointer, "expected an object",
                    [&](uint64_t key, const nlohmann::json&, const std::string& where) {
                      if (key > 0xFF) {
                        p.Fail(where, "out of range");
                      }
                      each(static_cast<uint8_t>(key), where);
                    });
}

}  // namespace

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
  p.ForEachByteValue("/superio/global", kRegisterMap, SuperIoChip::kFirstDeviceRegister,
                     kOutOfRange, [&](uint64_t reg, uint8_t value) {
                       if (reg != SuperIoChip::kChipIdHigh && reg != SuperIoChip::kChipIdLow) {
                         chip->Set(0, static_cast<uint8_t>(reg), value);
                       }
                     });
  ForEachByteKey(p, "/superio/devices", [&](uint8_t device, const std::string& where) {
    p.ForEachByteValue(where, kRegisterMap, 0x100, kOutOfRange, [&](uint64_t reg, uint8_t value) {
      if (reg < SuperIoChip::kFirstDeviceRegister) {
        p.Fail(where, "device registers are 0x30-0xFF");
      }
      chip->Set(device, static_cast<uint8_t>(reg), value);
    });
  });
  p.ForEachByteValue("/superio/gpio_inputs", kRegisterMap, 100, kOutOfRange,
                     [&](uint64_t pin, uint8_t level) {
                       if (pin % 10 > 7 || level > 1) {
                         p.Fail("/superio/gpio_inputs", "pin codes 0-97, levels 0-1");
                       }
                       chip->SetInputLevel(static_cast<uint8_t>(pin), level != 0);
                     });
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
    p.ForEachByteValue(where, kRegisterMap, 0x100, kOutOfRange, [&](uint64_t reg, uint8_t value) {
      hwm->Set(bank, static_cast<uint8_t>(reg), value);
    });
  });
  p.ForEachByteValue(
      "/hwm/pinned", kRegisterMap, 0x100, kOutOfRange,
      [&](uint64_t reg, uint8_t value) { hwm->Pin(static_cast<uint8_t>(reg), value); });
  board.Ports().Claim(HardwareMonitor::kAddressPort, HardwareMonitor::kDataPort, hwm.get());
  board.Ports().Claim(HardwareMonitor::kWindowFirst, HardwareMonitor::kWindowLast, hwm.get());
  HardwareMonitor& monitor = *hwm;
  board.Add(std::move(hwm));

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
  if (ambient > 60) {
    p.Fail("/hwm/model/ambient_c", "0-60 degrees");
  }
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
    s.maxRpm[bank] = rpm;
  });
  auto model = std::make_unique<HwmSensorModel>(monitor, std::move(s), board.Clock().Now());
  HwmSensorModel* living = model.get();
  board.Clock().Observe([living](uint64_t now) { living->Advance(now); });
  board.Add(std::move(model));
}

}  // namespace vboard
