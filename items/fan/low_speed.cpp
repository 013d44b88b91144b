// The chassis fans' low-speed control switches: a bit per header in register 0xE1 of Super I/O
// device 0x0D, and the header's two mode pins that select PWM or DC drive.
#include "core/trace.h"
#include "items/fan/fan_table.h"
#include "platform/acpi.h"
#include "platform/hardware.h"
#include "platform/superio.h"

namespace {

constexpr uint8_t kSwitchDevice = 0x0D;
constexpr uint8_t kSwitchRegister = 0xE1;
constexpr uint8_t kExtraRegister = 0x2C;
constexpr uint8_t kExtraMask = 0x08;

struct SwitchRow {
  ItemId id;
  uint8_t featureIndex;
  uint8_t switchMask;
  bool clearsExtra;  // also clears mask 0x08 of register 0x2C on every write
};
constexpr SwitchRow kSwitches[] = {
    {0x040D007D, 1, 0x01, false},  // SYS: chassis fan 1
    {0x040D006D, 3, 0x08, true},   // AUX1: chassis fan 2
    {0x040D005D, 4, 0x10, false},  // AUX2: chassis fan 3
};

const SwitchRow* SwitchOf(ItemId id) {
  for (const SwitchRow& row : kSwitches) {
    if (row.id == id) {
      return &row;
    }
  }
  return nullptr;
}

// The header the switch belongs to: the first fan with a bank whose feature index matches, and
// only when its mode sense is there.
const FanTableRow* HeaderOf(const SwitchRow* row) {
  if (!row) {
    return nullptr;
  }
  for (const FanTableRow& fan : FanTable) {
    if (fan.bank == 0 || fan.featureIndex != row->featureIndex) {
      continue;
    }
    return fan.modeSense.enable != 0 ? &fan : nullptr;
  }
  return nullptr;
}

}  // namespace

void C_FAN_LOW_SPEED_SWITCH::GetItem(ItemStatus* status) {
  TRACE("Group04 EQ mode - GetItem 0x%x, ", descriptor_.id);
  const FanTableRow* fan = HeaderOf(SwitchOf(descriptor_.id));
  if (!fan) {
    status->status = STATUS_FAILED;
    return;
  }
  const FanGpioRef& sense = fan->modeSense;
  if (sense.kind == FAN_GPIO_SIO_PIN) {
    uint8_t device = 0;
    uint8_t data = 0;
    if (!GetSioGpioGroupRegisters(sense.pin / 10, &device, &data) || sense.pin % 10 > 7) {
      status->status = STATUS_FAILED;
      return;
    }
    status->value = ReadSioRegister(device, data) >> (sense.pin % 10) & 1;
  } else if (sense.kind == FAN_GPIO_PCH_PAD) {
    // A pad whose page cannot be mapped senses nothing: no mode is reported for it.
    bool level = false;
    if (ReadPchGpioInputLevel(sense.pad, &level) != EFI_SUCCESS) {
      status->status = STATUS_FAILED;
      return;
    }
    status->value = level ? 1 : 0;
  } else {
    status->status = STATUS_FAILED;
    return;
  }
  TRACE("Mode %d (PWM=1, DC=0).\n", status->value);
  status->status = STATUS_DONE;
}

void C_FAN_LOW_SPEED_SWITCH::SetItem(ItemStatus* status) {
  // The record's first two bytes (switch, mode) are read: a host buffer smaller than that is
  // refused, never read past.
  const uint32_t offered = status->bufferSize;
  status->bufferSize = 18;
  TRACE("Group04 EQ mode - SetItem 0x%x.\n", descriptor_.id);
  const SwitchRow* row = SwitchOf(descriptor_.id);
  const FanTableRow* fan = HeaderOf(row);
  if (!fan || status->buffer == nullptr) {
    status->status = STATUS_FAILED;
    return;
  }
  if (offered < 2) {
    status->status = STATUS_BUFFER_TOO_SMALL;
    return;
  }
  const auto* record = static_cast<const uint8_t*>(status->buffer);
  // The switch is on (1) or off (0), and the mode the header is driven in when it is off is DC
  // (0) or PWM (1); with the switch on the mode byte is not used. Anything else is refused
  // before the lock is taken or the record kept.
  if (record[0] > 1 || (record[0] == 0 && record[1] > 1)) {
    status->status = STATUS_OUT_OF_RANGE;
    return;
  }
  switch_ = record[0];
  mode_ = record[1];
  if (!AcquireGlobalLock(3000)) {
    return;
  }
  if (fan->secondModePin.kind == FAN_GPIO_SIO_PIN) {
    if (switch_ == 1) {
      SetSioRegisterBits(kSwitchDevice, kSwitchRegister, row->switchMask);
    } else {
      ClearSioRegisterBits(kSwitchDevice, kSwitchRegister, row->switchMask);
    }
    if (row->clearsExtra) {
      ClearSioRegisterBits(kSwitchDevice, kExtraRegister, kExtraMask);
    }
    // With the switch off the header is driven in the mode asked for.
    if (switch_ == 0 && fan->firstModePin.kind == FAN_GPIO_SIO_PIN) {
      if (mode_ == 0) {
        TRACE("DC Mode\n");
        OemLib::ConfigSioGpio(fan->firstModePin.pin, 0, 0);
        OemLib::ConfigSioGpio(fan->secondModePin.pin, 0, 0);
      } else {
        TRACE("PWM MODE\n");
        OemLib::ConfigSioGpio(fan->firstModePin.pin, 0, 1);
        OemLib::ConfigSioGpio(fan->secondModePin.pin, 1, 0);
      }
    }
  }
  ReleaseGlobalLock();
  status->status = STATUS_DONE;
}
