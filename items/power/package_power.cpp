#include "items/power/package_power.h"

#include "core/registry.h"
#include "core/slots.h"
#include "core/trace.h"
#include "platform/driver.h"

namespace {

constexpr ItemId kPptCtrl = 0x0B060080;
constexpr ItemId kPptLimit = 0x0B060081;
constexpr ItemId kPptValue = 0x0B060082;
constexpr ItemId kPptPsFlag = 0x0B060083;

// Power fields of 0x610 and 0x614 are 15 bits wide.
constexpr uint64_t kPowerField = 0x7FFF;
constexpr uint64_t kPl1Enable = 1ull << 15;
constexpr uint64_t kPl2Enable = 1ull << 47;
constexpr uint32_t kNoMaximum = 0x7FFF;

// The first reading measures over this long.
constexpr uint32_t kFirstSampleMs = 1000;

uint64_t ReadMsr(uint32_t msr) {
  uint64_t value = 0;
  TREL_ReadMSR(msr, &value);
  return value;
}

void WriteMsr(uint32_t msr, uint64_t value) {
  TREL_WriteMSR(msr, &value);
}

uint32_t ReadSlot(uint32_t slot) {
  ItemStatus record{};
  SlotGetItem(slot, &record);
  return record.value;
}

}  // namespace

const CtdpOptimizeRow CtdpOptimizeTable[3] = {
    // overclocking unlock field, cores, atom cores, optimized limit (W)
    {7, 8, 16, 70},
    {7, 8, 8, 80},
    {7, 6, 8, 70},
};

uint32_t PowerScale(uint32_t powerUnit) {
  return powerUnit >= 1 && powerUnit <= 7 ? 1u << powerUnit : 0;
}

uint32_t EnergyScale(uint32_t energyUnit) {
  return energyUnit >= 1 && energyUnit <= 15 ? 1u << energyUnit : 0;
}

void GetPowerLimits(uint32_t* pl1, uint32_t* pl2) {
  const uint32_t powerUnit = static_cast<uint32_t>(ReadMsr(MSR_RAPL_POWER_UNIT)) & 0x0F;
  TRACE("PowerUnit1:%d\n", powerUnit);
  const uint32_t scale = PowerScale(powerUnit);
  TRACE("PowerUnit2:%d\n", scale);
  if (scale == 0) {
    *pl1 = 0;
    *pl2 = 0;
    return;
  }
  const uint64_t limits = ReadMsr(MSR_PKG_POWER_LIMIT);
  const auto raw1 = static_cast<uint32_t>(limits & kPowerField);
  TRACE("PowerLimitInteger1:%d\n", raw1);
  *pl1 = raw1 / scale;
  TRACE("PowerLimitInteger2:%d\n", *pl1);
  const auto raw2 = static_cast<uint32_t>((limits >> 32) & kPowerField);
  TRACE("PowerLimitInteger3:%d\n", raw2);
  *pl2 = raw2 / scale;
  TRACE("PowerLimitInteger4:%d\n", *pl2);
}

void ApplyPowerLimits(uint32_t pl1, uint32_t pl2) {
  const uint64_t info = ReadMsr(MSR_PKG_POWER_INFO);
  const auto minimum = static_cast<uint32_t>((info >> 16) & kPowerField);
  const auto maximum = static_cast<uint32_t>((info >> 32) & kPowerField);
  const uint32_t powerUnit = static_cast<uint32_t>(ReadMsr(MSR_RAPL_POWER_UNIT)) & 0x0F;
  // Without a usable unit (0, or 8 and above, whose scale does not fit its byte) every limit
  // would come out 0 and be raised to the minimum: nothing is written then, as for unit 0.
  const uint32_t scale = PowerScale(powerUnit);
  if (scale == 0) {
    return;
  }
  const uint32_t upper = maximum != 0 ? maximum : kNoMaximum;
  uint64_t limits = ReadMsr(MSR_PKG_POWER_LIMIT);

  // The product is kept whole (at most 128 × 4095 for the values the item offers): cut to 16
  // bits it would wrap to a small limit (8200 W at 1/8 W, 2100 W at 1/32 W). Held to the
  // bounds below, a limit past the processor's maximum saturates there.
  uint32_t p1 = scale * pl1;
  if (p1 < minimum) {
    p1 = minimum;
  } else if (p1 > upper) {
    p1 = upper;
  }
  // PL2 meets the ceiling first and the floor last.
  uint32_t p2 = scale * pl2;
  if (p2 > upper) {
    p2 = upper;
  }
  if (p2 < minimum) {
    p2 = minimum;
  }

  limits &= ~(kPowerField | kPl1Enable | kPowerField << 32 | kPl2Enable);
  limits |= (p1 & kPowerField) | kPl1Enable;
  limits |= (p2 & kPowerField) << 32 | kPl2Enable;
  WriteMsr(MSR_PKG_POWER_LIMIT, limits);
}

void GetCtdpOptimizeValue(uint32_t cpuGeneration, uint32_t cores, uint32_t atomCores,
                          uint32_t* destination) {
  const auto unlockField = static_cast<uint32_t>(ReadMsr(MSR_OC_UNLOCK) >> 17) & 0x07;
  if (cpuGeneration != 1 && cpuGeneration != 2) {
    return;
  }
  for (const CtdpOptimizeRow& row : CtdpOptimizeTable) {
    if (row.unlockField == unlockField && row.cores == cores && row.atomCores == atomCores) {
      *destination = row.limitWatts;
      return;
    }
  }
}

C_PPT_ITEM::C_PPT_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {
  CtdpPowerLimit1 = ReadSlot(kSlotCtdpPowerLimit1);
  TRACE("CtdpPowerLimit1:%d\n", CtdpPowerLimit1);
  CtdpPowerLimit2 = ReadSlot(kSlotCtdpPowerLimit2);
  TRACE("CtdpPowerLimit2:%d\n", CtdpPowerLimit2);
  const uint32_t cpuGeneration = ReadSlot(kSlotCpuGeneration);
  TRACE("CpuGeneration:%d\n", cpuGeneration);
  const uint32_t cores = ReadSlot(kSlotSupportedCores);
  TRACE("NumberOfSupportedCores:%d\n", cores);
  const uint32_t atomCores = ReadSlot(kSlotSupportedAtomCores);
  TRACE("NumberOfSupportedAtomCores:%d\n", atomCores);
  GetCtdpOptimizeValue(cpuGeneration, cores, atomCores, &optimizedLimit_);
  TRACE("GetCtdpOptimizeValue:%d\n", optimizedLimit_);
  const uint32_t mode = ReadSlot(kSlotPowerSavingMode);
  TRACE("PowerSavingMode:%d\n", mode);
  PowerSavingMode = static_cast<uint8_t>(mode);

  // Limits the firmware was told to set itself win over the power-saving mode.
  const uint32_t firmwarePl1 = ReadSlot(kSlotFirmwarePowerLimit1);
  const uint32_t firmwarePl2 = ReadSlot(kSlotFirmwarePowerLimit2);
  if (firmwarePl1 != 0 || firmwarePl2 != 0) {
    PowerSavingMode = 0;
    ItemStatus off{};
    off.value = 0;
    off.operation = OPERATION_APPLY;
    SlotSetItem(kSlotPowerSavingMode, &off);
  }
  if (PowerSavingMode == 1 && optimizedLimit_ != 0) {
    ApplyPowerLimits(optimizedLimit_, optimizedLimit_);
  }

  if (descriptor_.id == kPptLimit) {
    descriptor_.base = 0;
    descriptor_.step = 1;
    descriptor_.count = 4095 / descriptor_.step + 1;
  } else if (descriptor_.id == kPptValue) {
    descriptor_.base = 0xFF000000;
    descriptor_.step = 100;
    descriptor_.count = 4095000 / descriptor_.step + 1;
  }
}

uint32_t C_PPT_ITEM::MeasurePackagePower() {
  uint64_t energyDelta = 0;
  uint32_t elapsedMs = 0;
  if (PreviousEnergy() != 0 && previousTick_ != 0) {
    TRACE("PrevData:%d\n", previousEnergyLow_);
    TRACE("PrevCount:%d\n", previousTick_);
    const uint64_t energy = ReadMsr(MSR_PKG_ENERGY_STATUS);
    TRACE("Data:%d\n", static_cast<uint32_t>(energy));
    const uint32_t now = GetTickCount();
    TRACE("TickCount:%d\n", now);
    elapsedMs = now - previousTick_;
    TRACE("DelayTime:%d\n", elapsedMs);
    if (elapsedMs == 0) {
      return lastValue_;
    }
    // The processor's counter is 32 bits wide: a difference taken modulo 2^32 is the energy
    // drawn across a wrap as well.
    energyDelta = static_cast<uint32_t>(energy - PreviousEnergy());
    TRACE("EnergyInterval:%d\n", static_cast<uint32_t>(energyDelta));
    previousTick_ = now;
    SetPreviousEnergy(energy);
  } else {
    elapsedMs = kFirstSampleMs;
    const uint64_t first = ReadMsr(MSR_PKG_ENERGY_STATUS);
    TRACE("MsrValue1:%d\n", static_cast<uint32_t>(first));
    Sleep(kFirstSampleMs);
    const uint64_t second = ReadMsr(MSR_PKG_ENERGY_STATUS);
    TRACE("MsrValue2:%d\n", static_cast<uint32_t>(second));
    previousTick_ = GetTickCount();
    SetPreviousEnergy(second);
    energyDelta = static_cast<uint32_t>(second - first);
    TRACE("EnergyInterval:%d\n", static_cast<uint32_t>(energyDelta));
  }

  const uint32_t energyUnit = static_cast<uint32_t>(ReadMsr(MSR_RAPL_POWER_UNIT) >> 8) & 0x1F;
  const uint32_t scale = EnergyScale(energyUnit);
  if (scale == 0) {
    return 0;
  }
  TRACE("PowerUnit:%d\n", scale);
  int64_t tenths = static_cast<int64_t>(energyDelta) * 10;
  TRACE("EnergyInterval2:%d\n", static_cast<uint32_t>(tenths));
  tenths /= scale;
  TRACE("EnergyInterval3:%d\n", static_cast<uint32_t>(tenths));
  const auto value = static_cast<uint32_t>(tenths * 1000 / int64_t{elapsedMs});
  TRACE("Get item PPT Value[W]:%d\n", value);
  lastValue_ = value;
  return value;
}

uint32_t C_PPT_ITEM::KnownLimitsInForce() {
  uint32_t pl1 = 0;
  uint32_t pl2 = 0;
  GetPowerLimits(&pl1, &pl2);
  TRACE("PP1[W]:%d\n", pl1);
  TRACE("PP2[W]:%d\n", pl2);
  const uint32_t firmwarePl1 = ReadSlot(kSlotFirmwarePowerLimit1);
  const uint32_t firmwarePl2 = ReadSlot(kSlotFirmwarePowerLimit2);
  const bool pl1Known = pl1 == optimizedLimit_ || (firmwarePl1 == 0 && pl1 == CtdpPowerLimit1);
  const bool pl2Known = pl2 == optimizedLimit_ || (firmwarePl2 == 0 && pl2 == CtdpPowerLimit2);
  return pl1Known && pl2Known ? 1 : 0;
}

void C_PPT_ITEM::GetItem(ItemStatus* status) {
  switch (descriptor_.id) {
    case kPptCtrl:
      status->value = PowerSavingMode;
      break;
    case kPptLimit: {
      uint32_t pl1 = 0;
      uint32_t pl2 = 0;
      GetPowerLimits(&pl1, &pl2);
      status->value = pl2;
      TRACE("Get item PL2[W]:%d\n", pl2);
      break;
    }
    case kPptValue:
      status->value = MeasurePackagePower();
      break;
    case kPptPsFlag:
      status->value = KnownLimitsInForce();
      break;
    default:
      status->value = 0;
      break;
  }
  status->status = STATUS_DONE;
}

void C_PPT_ITEM::SetItem(ItemStatus* status) {
  // "PPT Ctrl" takes 0 or 1, "PPT Limit[W]" 0-4095 W; the two readings take no value anyway.
  if (RefusesUnofferedValue(status)) {
    return;
  }
  if (descriptor_.id == kPptCtrl) {
    // The mode is the firmware's setting first: when the firmware does not take it, nothing
    // changes here either.
    ItemStatus mode{};
    mode.value = static_cast<uint8_t>(status->value);
    mode.operation = OPERATION_APPLY;
    SlotSetItem(kSlotPowerSavingMode, &mode);
    if (mode.status == STATUS_FAILED) {
      status->status = STATUS_FAILED;
      return;
    }
    PowerSavingMode = static_cast<uint8_t>(status->value);
    if (PowerSavingMode == 0 || (PowerSavingMode == 1 && optimizedLimit_ != 0)) {
      // 0 puts the default limits back; 1 sets both to the optimized limit.
      ItemStatus limit{};
      limit.value = PowerSavingMode == 0 ? 0 : optimizedLimit_;
      limit.operation = OPERATION_APPLY;
      SlotSetItem(kSlotPptLimit, &limit);
    }
  } else if (descriptor_.id == kPptLimit) {
    if (status->value == 0) {
      ApplyPowerLimits(CtdpPowerLimit1, CtdpPowerLimit2);
    } else {
      ApplyPowerLimits(status->value, status->value);
    }
  }
  status->status = STATUS_DONE;
}
