#include "board/devices/hwm_model.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include "board/devices/hwm.h"

namespace vboard {

namespace {

constexpr uint8_t kCpuTemperature = 0x71;
constexpr uint8_t kPackageTemperature = 0x52;
constexpr uint8_t kBoardTemperature = 0x10;
constexpr uint8_t kVoltages[] = {0x00, 0x01, 0x03, 0x04, 0x0A};

// Each fan bank's speed count in the sensor bank, and the software temperature input it can
// follow (0: none).
struct FanWiring {
  uint8_t bank;
  uint8_t countHigh;
  uint8_t softwareInput;
};
constexpr FanWiring kFans[] = {
    {0x01, 0x3A, 0x2F}, {0x02, 0x3C, 0x00}, {0x08, 0x40, 0x35},
    {0x09, 0x42, 0x37}, {0x0A, 0x44, 0x39},
};

// A fan bank's controller: temperature source codes in bits 4-0 of 0x00, 0x1D and 0x1E (the
// last two when bit 0 of 0x1F is set) as the controller follows them, the control mode in bits
// 1-0 of 0x01 (0 the curve, 1 the duty in percent of 0x02, 2 full speed).
constexpr uint8_t kSource1 = HardwareMonitor::kSource1;
constexpr uint8_t kSource2 = HardwareMonitor::kSource2;
constexpr uint8_t kSource3 = HardwareMonitor::kSource3;
constexpr uint8_t kSourceControl = HardwareMonitor::kSourceControl;
constexpr uint8_t kControlMode = 0x01;
constexpr uint8_t kManualDuty = 0x02;
constexpr uint8_t kCodeMotherboard = 0x01;
constexpr uint8_t kCodeSoftware = 0x0B;
constexpr uint8_t kCodeCpu = 0x1C;

// The curve: 40 % at 30 °C and below, full speed at 80 °C and above, straight in between
// (per mille).
int64_t CurveDuty(int32_t milli) {
  if (milli <= 30000) {
    return 400;
  }
  if (milli >= 80000) {
    return 1000;
  }
  return 400 + (milli - 30000) * 600 / 50000;
}

int32_t Signed(uint8_t raw) {
  return static_cast<int8_t>(raw);
}

uint8_t RawDegrees(int32_t milli) {
  const int32_t rounded = (milli >= 0 ? milli + 500 : milli - 500) / 1000;
  return static_cast<uint8_t>(static_cast<int8_t>(std::clamp(rounded, -128, 127)));
}

}  // namespace

HwmSensorModel::HwmSensorModel(HardwareMonitor& chip, Settings settings, uint64_t now)
    : chip_(chip),
      settings_(std::move(settings)),
      last_(now - now % kStepMs),
      nextNoise_(last_ + 1000),
      random_(settings_.seed),
      cpuMilli_(Signed(chip.Get(HardwareMonitor::kSensorBank, kCpuTemperature)) * 1000),
      packageMilli_(Signed(chip.Get(HardwareMonitor::kSensorBank, kPackageTemperature)) * 1000),
      boardMilli_(Signed(chip.Get(HardwareMonitor::kSensorBank, kBoardTemperature)) * 1000) {
  for (const FanWiring& f : kFans) {
    const uint8_t high = chip.Get(HardwareMonitor::kSensorBank, f.countHigh);
    const uint8_t low =
        chip.Get(HardwareMonitor::kSensorBank, static_cast<uint8_t>(f.countHigh + 1));
    rpm_[f.bank] = high * 256 + low;
  }
  for (uint8_t reg : kVoltages) {
    nominal_[reg] = chip.Get(HardwareMonitor::kSensorBank, reg);
  }
}

std::string HwmSensorModel::Summary() const {
  char text[128];
  std::snprintf(text, sizeof text, "load %d%%, CPU %.1f C, package %.1f C, board %.1f C",
                LoadAt(last_), cpuMilli_ / 1000.0, packageMilli_ / 1000.0, boardMilli_ / 1000.0);
  return text;
}

int32_t HwmSensorModel::LoadAt(uint64_t now) const {
  const int32_t base = static_cast<int32_t>(settings_.loadPercent);
  const int32_t swing = static_cast<int32_t>(settings_.loadSwingPercent);
  if (swing == 0 || settings_.loadPeriodMs == 0) {
    return base;
  }
  // A triangle: up by the swing over the first half period, back down over the second.
  const auto period = static_cast<int64_t>(settings_.loadPeriodMs);
  const int64_t phase = static_cast<int64_t>(now % settings_.loadPeriodMs);
  const int64_t half = period / 2;
  const int64_t up = phase < half ? phase : period - phase;
  const int32_t load =
      base - swing + static_cast<int32_t>(int64_t{2} * swing * up / std::max<int64_t>(half, 1));
  return std::clamp(load, 0, 100);
}

uint32_t HwmSensorModel::NextRandom() {
  random_ = random_ * 1103515245u + 12345u;
  return random_ >> 16;
}

int32_t HwmSensorModel::CodeTemperatureMilli(uint8_t code, uint8_t bank) const {
  switch (code) {
    case kCodeCpu:
      return cpuMilli_;
    case kCodeMotherboard:
      return boardMilli_;
    case kCodeSoftware:
      for (const FanWiring& f : kFans) {
        if (f.bank == bank && f.softwareInput != 0) {
          return Signed(chip_.Get(HardwareMonitor::kSoftwareTemperatureBank, f.softwareInput)) *
                 1000;
        }
      }
      return INT32_MIN;
    default:
      return INT32_MIN;  // no source
  }
}

// The hottest of the fan's sources; the room's temperature when it follows none.
int32_t HwmSensorModel::SourceTemperatureMilli(uint8_t bank) const {
  const auto code = [&](uint8_t reg) {
    return static_cast<uint8_t>(chip_.FollowedSource(bank, reg) & 0x1F);
  };
  int32_t hottest = CodeTemperatureMilli(code(kSource1), bank);
  if ((chip_.FollowedSource(bank, kSourceControl) & 1) != 0) {
    hottest = std::max(hottest, CodeTemperatureMilli(code(kSource2), bank));
    hottest = std::max(hottest, CodeTemperatureMilli(code(kSource3), bank));
  }
  return hottest == INT32_MIN ? settings_.ambientC * 1000 : hottest;
}

void HwmSensorModel::Step(uint64_t at) {
  const int32_t load = LoadAt(at);
  const int32_t ambient = settings_.ambientC * 1000;
  const int32_t cpuTarget = ambient + load * 600;
  const int32_t packageTarget = cpuTarget + 2000;
  const int32_t boardTarget = ambient + load * 100 + 2000;
  const auto lag = [](int32_t value, int32_t target, uint32_t lagMs) {
    if (lagMs <= kStepMs) {
      return target;
    }
    return value + static_cast<int32_t>(static_cast<int64_t>(target - value) *
                                        static_cast<int64_t>(kStepMs) / lagMs);
  };
  cpuMilli_ = lag(cpuMilli_, cpuTarget, settings_.temperatureLagMs);
  packageMilli_ = lag(packageMilli_, packageTarget, settings_.temperatureLagMs);
  boardMilli_ = lag(boardMilli_, boardTarget, settings_.temperatureLagMs);
  chip_.Measure(kCpuTemperature, RawDegrees(cpuMilli_));
  chip_.Measure(kPackageTemperature, RawDegrees(packageMilli_));
  chip_.Measure(kBoardTemperature, RawDegrees(boardMilli_));

  for (const FanWiring& f : kFans) {
    auto it = settings_.maxRpm.find(f.bank);
    const int64_t maxRpm = it == settings_.maxRpm.end() ? 0 : it->second;
    int64_t duty = 0;
    switch (chip_.Get(f.bank, kControlMode) & 3) {
      case 1:
        duty = std::min<int64_t>(chip_.Get(f.bank, kManualDuty), 100) * 10;
        break;
      case 2:
        duty = 1000;
        break;
      default:
        duty = CurveDuty(SourceTemperatureMilli(f.bank));
        break;
    }
    const int64_t target = maxRpm * duty / 1000;
    int64_t& rpm = rpm_[f.bank];
    const int64_t delta = settings_.fanLagMs <= kStepMs
                              ? target - rpm
                              : (target - rpm) * static_cast<int64_t>(kStepMs) / settings_.fanLagMs;
    // The last few RPM of the approach are made in one step.
    rpm = delta == 0 ? target : rpm + delta;
    const auto count = static_cast<uint16_t>(std::clamp<int64_t>(rpm, 0, 0xFFFF));
    chip_.Measure(f.countHigh, static_cast<uint8_t>(count >> 8));
    chip_.Measure(static_cast<uint8_t>(f.countHigh + 1), static_cast<uint8_t>(count));
  }

  if (at >= nextNoise_) {
    nextNoise_ = at + 1000;
    const auto spread = static_cast<int32_t>(settings_.voltageNoise);
    for (const auto& [reg, nominal] : nominal_) {
      const int32_t noise =
          spread == 0 ? 0 : static_cast<int32_t>(NextRandom() % (2 * spread + 1)) - spread;
      chip_.Measure(reg, static_cast<uint8_t>(std::clamp(nominal + noise, 0, 255)));
    }
  }
}

void HwmSensorModel::Advance(uint64_t now) {
  // After a long jump of board time only the last minutes matter: every lag has settled by
  // then, so the steps before them are skipped.
  constexpr uint64_t kSettled = 600000;
  if (now > last_ + kSettled) {
    last_ = now - now % kStepMs - kSettled;
    nextNoise_ = last_;
  }
  while (now >= last_ + kStepMs) {
    last_ += kStepMs;
    Step(last_);
  }
}

}  // namespace vboard
