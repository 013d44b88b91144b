// The hardware monitor readings of group 0x06: temperatures, fan speeds and voltages read from
// the Super I/O chip's sensor window.
#pragma once

#include <stdint.h>

#include "core/item.h"

// Sensor register n of the hardware monitor reads as one byte at port 0x0A00 + n.
constexpr uint32_t HWM_SENSOR_WINDOW = 0x0A00;
constexpr uint8_t HWM_READ_WINDOW = 1;

struct HwmSensorRow {
  ItemId id;
  uint8_t reg;   // the sensor register (a fan's high byte; the low byte follows)
  uint8_t kind;  // HWM_READ_WINDOW
  uint32_t c;    // a voltage's divider: value = (c + q) × mv / q, rounded
  uint32_t q;
};
constexpr uint32_t HWM_SENSORS = 13;
extern const HwmSensorRow
    HwmSensorTable[HWM_SENSORS];  // NOLINT(bugprone-dynamic-static-initializers)

// The row of a sensor, or null.
const HwmSensorRow* HwmSensorOf(ItemId id);

// A fan-speed reading's device-status byte in "VymoHwmDeviceStatus", or none.
constexpr uint32_t HWM_NO_DEVICE_STATUS = 0xFF;

// Conversions of the raw registers, as the readings give them to the host.
int32_t HwmTemperatureTenths(uint8_t raw);
uint32_t HwmFanRpm(uint8_t high, uint8_t low);
uint32_t HwmMillivolts(const HwmSensorRow& row, uint8_t raw);

// Common to the three reading classes: the sensor's row copied at construction.
class C_HWM_READING : public C_ITEM {
 public:
  explicit C_HWM_READING(const ItemDescriptor* descriptor);

 protected:
  HwmSensorRow sensor_;
  bool known_;
};

// Tenths of a degree Celsius; the "CPU" reading takes its limits from "CpuTempMaxLimit".
class C_HWM_TEMPERATURE_ITEM : public C_HWM_READING {
 public:
  explicit C_HWM_TEMPERATURE_ITEM(const ItemDescriptor* descriptor);
  void GetItem(ItemStatus* status) override;
};

// RPM; the lower limit of the range comes from the fan's lower-limit code.
class C_HWM_FAN_SPEED_ITEM : public C_HWM_READING {
 public:
  C_HWM_FAN_SPEED_ITEM(const ItemDescriptor* descriptor, uint32_t fan, uint32_t deviceStatusByte);
  void GetItem(ItemStatus* status) override;
};

// Millivolts.
class C_HWM_VOLTAGE_ITEM : public C_HWM_READING {
 public:
  explicit C_HWM_VOLTAGE_ITEM(const ItemDescriptor* descriptor) : C_HWM_READING(descriptor) {}
  void GetItem(ItemStatus* status) override;
};
