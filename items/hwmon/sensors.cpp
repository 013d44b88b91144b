/*
 * Turns raw bytes from the hardware monitor's port window into tenths of a degree, RPM and
 * millivolts. An item's constructor looks up its id once and keeps a copy of the row; GetItem then
 * reads the register under the ACPI global lock and converts it. Without the lock GetItem returns
 * with the status untouched, while an id without a row fails. Temperature and fan constructors
 * also adjust their descriptors from firmware variables.
 */
#include "items/hwmon/sensors.h"

#include "platform/acpi.h"
#include "platform/hardware.h"
#include "platform/variable.h"

// Only voltages use c and q, and q = 0 means no divider. A fan row names the high byte; the low
// byte is in the next register.
const HwmSensorRow HwmSensorTable[HWM_SENSORS] = {
    // id, register, kind, c, q
    {0x06030012, 0x71, HWM_READ_WINDOW, 0, 0},         // "CPU" temperature
    {0x06030015, 0x52, HWM_READ_WINDOW, 0, 0},         // "CPU Package"
    {0x06030020, 0x10, HWM_READ_WINDOW, 0, 0},         // "Motherboard"
    {0x06040013, 0x3C, HWM_READ_WINDOW, 0, 0},         // "CPU Fan", low byte 0x3D
    {0x06040051, 0x3A, HWM_READ_WINDOW, 0, 0},         // "Chassis Fan 1"
    {0x06040059, 0x40, HWM_READ_WINDOW, 0, 0},         // "Chassis Fan 2"
    {0x0604005D, 0x42, HWM_READ_WINDOW, 0, 0},         // "Chassis Fan 3"
    {0x0604005E, 0x44, HWM_READ_WINDOW, 0, 0},         // "AIO Pump"
    {0x06020011, 0x00, HWM_READ_WINDOW, 100, 909},     // "CPU Core Voltage"
    {0x06020080, 0x04, HWM_READ_WINDOW, 11000, 1000},  // "+12V"
    {0x06020081, 0x01, HWM_READ_WINDOW, 12000, 3000},  // "+5V"
    {0x06020082, 0x03, HWM_READ_WINDOW, 0, 0},         // "+3.3V"
    {0x06020083, 0x0A, HWM_READ_WINDOW, 0, 0},         // "DRAM Voltage"
};

namespace {

constexpr ItemId kCpuTemperature = 0x06030012;
// 4034591C-48EA-4CDC-864F-E7CB61CFD0F2: the processor's temperature limit, in °C.
constexpr EfiGuid kCpuTempMaxLimitGuid = {
    0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
// 35.0 °C in tenths, the lowest value of the CPU temperature range.
constexpr uint32_t kTemperatureBase = 350;
constexpr uint32_t kDeviceDisabled = 2;
// Must agree with FAN_RECORD_SIZE and FAN_RECORD_LOWER_LIMIT in items/fan/fan_table.h.
constexpr uint32_t kFanRecordSize = 28;
constexpr uint32_t kFanLowerLimit = 7;
constexpr uint32_t kSlowestFan = 165;

uint8_t WindowByte(uint8_t reg) {
  return ReadPortByte(HWM_SENSOR_WINDOW + reg);
}

bool SixteenMillivoltSteps(uint8_t reg) {
  switch (reg) {
    case 0x02:
    case 0x03:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x10:
      return true;
    default:
      return false;
  }
}

// The value starts at 0, so a read that stores nothing gives 0, which the callers turn into an
// empty range or a zero base.
uint8_t VariableByte(const char16_t* name, const EfiGuid& guid, uint32_t offset) {
  uint32_t value = 0;
  ReadFirmwareVariable(name, guid, offset, 1, &value);
  return static_cast<uint8_t>(value);
}

}  // namespace

const HwmSensorRow* HwmSensorOf(ItemId id) {
  for (const HwmSensorRow& row : HwmSensorTable) {
    if (row.id == id) {
      return &row;
    }
  }
  return nullptr;
}

int32_t HwmTemperatureTenths(uint8_t raw) {
  // 193-199 are the sensor's codes for "no reading".
  if (raw > 192 && raw < 200) {
    // -300.0 °C lies below absolute zero, so it cannot be mistaken for a measurement.
    return -3000;
  }
  // The byte is signed: 0x2D gives 450 and 0xF6 gives -100.
  return static_cast<int8_t>(raw) * 10;
}

uint32_t HwmFanRpm(uint8_t high, uint8_t low) {
  const uint32_t speed = static_cast<uint32_t>(high) * 256 + low;
  // 0x05 and 0xDC give 1500, while 164 or less counts as standing still.
  return speed < kSlowestFan ? 0 : speed;
}

uint32_t HwmMillivolts(const HwmSensorRow& row, uint8_t raw) {
  const uint32_t mv = raw * (SixteenMillivoltSteps(row.reg) ? 16u : 8u);
  // A pin without a divider reads its own voltage.
  if (row.q == 0) {
    return mv;
  }
  // The largest product, 4080 mV times 15000, fits in 32 bits.
  const uint32_t scaled = (row.c + row.q) * mv;
  // Rounds to the nearest millivolt: for the CPU core, raw 151 is 1208 mV, and 1218872 / 909
  // leaves 1340 and remainder 812, giving 1341.
  return scaled / row.q + (scaled % row.q >= row.q / 2 ? 1 : 0);
}

C_HWM_READING::C_HWM_READING(const ItemDescriptor* descriptor)
    : C_ITEM(descriptor), sensor_{}, known_(false) {
  if (const HwmSensorRow* row = HwmSensorOf(descriptor_.id)) {
    sensor_ = *row;
    known_ = true;
  }
}

C_HWM_TEMPERATURE_ITEM::C_HWM_TEMPERATURE_ITEM(const ItemDescriptor* descriptor)
    : C_HWM_READING(descriptor) {
  if (descriptor_.id != kCpuTemperature) {
    return;
  }
  const uint32_t limit = VariableByte(u"CpuTempMaxLimit", kCpuTempMaxLimitGuid, 0);
  descriptor_.defaultValue = limit * 10;
  descriptor_.maximum = (limit + 30) * 10;
  // The range runs from 35.0 °C to the limit; a limit below that leaves no value to choose.
  const uint32_t top = limit * 10;
  // Counts both ends: a limit of 95 gives 950 - 349 = 601 values. The test keeps the unsigned
  // subtraction from wrapping when the limit is below 35.
  descriptor_.count = top > kTemperatureBase - 1 ? top - (kTemperatureBase - 1) : 0;
}

void C_HWM_TEMPERATURE_ITEM::GetItem(ItemStatus* status) {
  if (!AcquireGlobalLock(3000)) {
    return;
  }
  if (known_) {
    // Negative results are stored as two's complement, so "no reading" arrives as 0xFFFFF448 with
    // STATUS_DONE.
    status->value = static_cast<uint32_t>(HwmTemperatureTenths(WindowByte(sensor_.reg)));
  }
  ReleaseGlobalLock();
  status->status = known_ ? STATUS_DONE : STATUS_FAILED;
}

C_HWM_FAN_SPEED_ITEM::C_HWM_FAN_SPEED_ITEM(const ItemDescriptor* descriptor, uint32_t fan,
                                           uint32_t deviceStatusByte)
    : C_HWM_READING(descriptor) {
  const uint32_t limit =
      VariableByte(u"VymoVentixSetupData", SETUP_GUID, kFanRecordSize * fan + kFanLowerLimit);
  // A limit code of 5 gives 600; 0 means no limit and must not become 100.
  descriptor_.base = limit != 0 ? (limit + 1) * 100 : 0;
  // The marker is tested first so that it is never used as a variable offset.
  if (deviceStatusByte != HWM_NO_DEVICE_STATUS &&
      VariableByte(u"VymoHwmDeviceStatus", SETUP_GUID, deviceStatusByte) == kDeviceDisabled) {
    descriptor_.flags |= ITEM_FLAG_BIT30;
  }
}

void C_HWM_FAN_SPEED_ITEM::GetItem(ItemStatus* status) {
  if (!AcquireGlobalLock(3000)) {
    return;
  }
  if (known_) {
    // Both halves are read under one hold of the lock.
    const uint8_t high = WindowByte(sensor_.reg);
    const uint8_t low = WindowByte(static_cast<uint8_t>(sensor_.reg + 1));
    status->value = HwmFanRpm(high, low);
  }
  ReleaseGlobalLock();
  status->status = known_ ? STATUS_DONE : STATUS_FAILED;
}

void C_HWM_VOLTAGE_ITEM::GetItem(ItemStatus* status) {
  if (!AcquireGlobalLock(3000)) {
    return;
  }
  if (known_) {
    // The register picks the step size as well: raw 206 from 0x03 is 3296 mV, but from 0x04 it is
    // 1648 mV before the divider.
    status->value = HwmMillivolts(sensor_, WindowByte(sensor_.reg));
  }
  ReleaseGlobalLock();
  status->status = known_ ? STATUS_DONE : STATUS_FAILED;
}
