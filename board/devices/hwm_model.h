// What the hardware monitor measures, on board time: temperatures that follow the processor's
// load, fans that follow their temperature source through the controller's curve, voltages
// near their nominal values with a little noise. The model writes the sensor registers as the
// chip's converters would (signed degrees, high and low RPM bytes, 8 or 16 mV counts); a pinned
// register keeps its value. All arithmetic is integer, so every build of the board measures
// the same values at the same board time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "board/board.h"

namespace vboard {

class HardwareMonitor;

class HwmSensorModel : public Component {
 public:
  static constexpr ComponentTag kTag = "hwm_model";
  ComponentTag Tag() const override { return kTag; }
  static constexpr uint64_t kStepMs = 100;

  struct Settings {
    int32_t ambientC = 28;
    uint32_t loadPercent = 20;
    uint32_t loadSwingPercent = 10;  // the load rises and falls by this much
    uint32_t loadPeriodMs = 20000;
    uint32_t temperatureLagMs = 5000;
    uint32_t fanLagMs = 2000;
    uint32_t voltageNoise = 1;  // counts either way, drawn once a second
    uint32_t seed = 1;
    std::map<uint8_t, uint32_t> maxRpm;  // by fan bank; 0: nothing connected
  };

  HwmSensorModel(HardwareMonitor& chip, Settings settings, uint64_t now);
  const char* Name() const override { return "hwm_model"; }
  std::string Summary() const override;

  // Board time passed: the model steps in 100 ms steps up to `now`.
  void Advance(uint64_t now);
  void SetLoad(uint32_t percent) { settings_.loadPercent = percent; }
  // The load at a board time, in percent.
  int32_t LoadAt(uint64_t now) const;

 private:
  void Step(uint64_t at);
  int32_t SourceTemperatureMilli(uint8_t bank) const;
  int32_t CodeTemperatureMilli(uint8_t code, uint8_t bank) const;
  uint32_t NextRandom();

  HardwareMonitor& chip_;
  Settings settings_;
  uint64_t last_;
  uint64_t nextNoise_;
  uint32_t random_;
  int32_t cpuMilli_;
  int32_t packageMilli_;
  int32_t boardMilli_;
  std::map<uint8_t, int64_t> rpm_;      // by fan bank
  std::map<uint8_t, uint8_t> nominal_;  // voltage register: its raw value at reset
};

}  // namespace vboard
