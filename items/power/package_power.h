// Group 0x0B: the package power items over the processor's running-average power limit
// registers: the power-saving mode, the limits in watts, the measured package power and
// whether the limits in force are a known set.
#pragma once

#include <stdint.h>

#include "core/item.h"

// The processor's package power interface.
constexpr uint32_t MSR_RAPL_POWER_UNIT = 0x606;
constexpr uint32_t MSR_PKG_POWER_LIMIT = 0x610;
constexpr uint32_t MSR_PKG_ENERGY_STATUS = 0x611;
constexpr uint32_t MSR_PKG_POWER_INFO = 0x614;
constexpr uint32_t MSR_OC_UNLOCK = 0x194;  // bits 19-17: the overclocking unlock field

// Counts per watt for a power unit exponent (1/2^PU W per count); 0 when the exponent is 0 or
// so large that the count no longer fits the byte the scale is kept in.
uint32_t PowerScale(uint32_t powerUnit);
// Counts per joule for an energy unit exponent; 0 for 0 and for 16 or more.
uint32_t EnergyScale(uint32_t energyUnit);

// The package power limits in force, in watts ((0, 0) when the power unit is unusable).
void GetPowerLimits(uint32_t* pl1, uint32_t* pl2);
// Both limits in watts, held inside the processor's minimum and maximum, both enabled; the
// register's other bits stay as read.
void ApplyPowerLimits(uint32_t pl1, uint32_t pl2);
// The optimized limit for this processor into destination, when CtdpOptimizeTable knows it.
void GetCtdpOptimizeValue(uint32_t cpuGeneration, uint32_t cores, uint32_t atomCores,
                          uint32_t* destination);

struct CtdpOptimizeRow {
  uint32_t unlockField;
  uint32_t cores;
  uint32_t atomCores;
  uint32_t limitWatts;
};
extern const CtdpOptimizeRow CtdpOptimizeTable[3];  // NOLINT(bugprone-dynamic-static-initializers)

// The four items "PPT Ctrl", "PPT Limit[W]", "PPT Value[W]" and "PPT PS Flag"; the id says
// which one an object is.
class C_PPT_ITEM : public C_ITEM {
 public:
  explicit C_PPT_ITEM(const ItemDescriptor* descriptor);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

 private:
  uint32_t MeasurePackagePower();
  uint64_t PreviousEnergy() const {
    return uint64_t{previousEnergyHigh_} << 32 | previousEnergyLow_;
  }
  void SetPreviousEnergy(uint64_t energy) {
    previousEnergyLow_ = static_cast<uint32_t>(energy);
    previousEnergyHigh_ = static_cast<uint32_t>(energy >> 32);
  }
  // Whether the limits in force are a known set, into flag; false when what they are compared
  // with could not be read.
  bool KnownLimitsInForce(uint32_t* flag);

  uint8_t PowerSavingMode = 0;
  // The energy counter at the last measurement, as two words: the pool keeps objects on 4-byte
  // boundaries, too narrow for a 64-bit field in a 32-bit build.
  uint32_t previousEnergyLow_ = 0;
  uint32_t previousEnergyHigh_ = 0;
  uint32_t previousTick_ = 0;
  uint32_t lastValue_ = 0;
  uint32_t CtdpPowerLimit1 = 0;
  uint32_t CtdpPowerLimit2 = 0;
  uint32_t optimizedLimit_ = 0;
  // Whether the defaults (both) and the mode were read at load, or the mode written since.
  bool defaultsKnown_ = false;
  bool modeKnown_ = false;
};
