// The fan table, the drive mode the firmware settled on, and the "... fan PWM-DC" items.
#include "core/trace.h"
#include "items/fan/fan_table.h"
#include "platform/acpi.h"

const FanTableRow FanTable[FAN_COUNT] = {
    // name, bank, feature index,
    //   first mode pin {kind, pad, pin, enable}, mode sense, second mode pin
    {"CPU Fan",
     0x02,
     0,  //
     {FAN_GPIO_PCH_PAD, 0, 0, 0},
     {FAN_GPIO_PCH_PAD, 0, 0, 0},
     {FAN_GPIO_PCH_PAD, 0, 0, 0}},
    {"Chassis Fan 1",
     0x01,
     1,  //
     {FAN_GPIO_SIO_PIN, 0, 50, 1},
     {FAN_GPIO_PCH_PAD, 0x080B000D, 0, 2},
     {FAN_GPIO_SIO_PIN, 0, 52, 1}},
    {"Chassis Fan 2",
     0x08,
     3,  //
     {FAN_GPIO_SIO_PIN, 0, 26, 1},
     {FAN_GPIO_PCH_PAD, 0x08070011, 0, 2},
     {FAN_GPIO_SIO_PIN, 0, 27, 1}},
    {"Chassis Fan 3",
     0x09,
     4,  //
     {FAN_GPIO_SIO_PIN, 0, 44, 1},
     {FAN_GPIO_PCH_PAD, 0x080B0009, 0, 2},
     {FAN_GPIO_SIO_PIN, 0, 45, 1}},
    {"AIO Pump",
     0x0A,
     5,  //
     {FAN_GPIO_SIO_PIN, 0, 34, 1},
     {FAN_GPIO_PCH_PAD, 0x08050015, 0, 0},
     {FAN_GPIO_PCH_PAD, 0, 0, 0}},
};

const FanTableRow* FanRow(uint32_t fan) {
  return fan < FAN_COUNT ? &FanTable[fan] : nullptr;
}

void GetFanModeFromNVRAM(uint32_t featureOffset, uint32_t featureWidth, uint32_t setupOffset,
                         uint32_t setupWidth, uint8_t* result) {
  uint32_t feature = 0;
  uint32_t setup = 0;
  if (featureWidth != 0) {
    ReadFirmwareVariable(u"VymoFanSetupFeatures", SETUP_GUID, featureOffset, featureWidth,
                         &feature);
  }
  if (setupWidth != 0) {
    ReadFirmwareVariable(u"VymoVentixSetupData", SETUP_GUID, setupOffset, setupWidth, &setup);
  }
  const auto detectMode = static_cast<uint8_t>(feature);
  const auto control = static_cast<uint8_t>(setup);
  TRACE("Group04 GetFanModeFromNVRAM DetectMode = %x, Control = %x\n", detectMode, control);
  switch (control) {
    case 0:  // the firmware detected the header's drive
      *result = detectMode == 1 ? 1 : 2;
      break;
    case 1:
    case 2:
      *result = control;
      break;
    default:
      break;
  }
}

namespace {

constexpr ItemId kCpuFanMode = 0x04060018;

struct ModeSource {
  ItemId id;
  uint8_t featureByte;
  uint8_t setupByte;
};
constexpr ModeSource kModeSources[] = {
    {kCpuFanMode, 0, 0},   // CPU fan
    {0x04070078, 1, 28},   // SYS: chassis fan 1
    {0x04070068, 3, 56},   // AUX1: chassis fan 2
    {0x04070058, 4, 84},   // AUX2: chassis fan 3
    {0x04070048, 5, 112},  // AUX3: the pump
};

}  // namespace

void C_FAN_MODE_DETECT_ITEM::GetItem(ItemStatus* status) {
  TRACE("Group04 Auto detect - GetItem 0x%x.\n", descriptor_.id);
  if (!AcquireGlobalLock(3000)) {
    return;
  }
  // An id of no fan reads as the second mode.
  uint8_t mode = 2;
  for (const ModeSource& s : kModeSources) {
    if (s.id == descriptor_.id) {
      mode = 0;
      GetFanModeFromNVRAM(s.featureByte, 1, s.setupByte, 1, &mode);
    }
  }
  ReleaseGlobalLock();
  if (mode == 0) {
    // A Control byte the firmware does not define gives no mode: nothing to report.
    status->status = STATUS_FAILED;
    return;
  }
  status->value = mode;
  if (descriptor_.id == kCpuFanMode) {
    status->value -= 1;  // the CPU header reports 0 and 1
  }
  status->status = STATUS_DONE;
}
