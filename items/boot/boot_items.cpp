#include "items/boot/boot_items.h"

#include "platform/acpi.h"
#include "platform/superio.h"

namespace {

// The lighting variable is also written by the firmware, under the ACPI global lock.
constexpr uint32_t kLockAttempts = 3000;

// The watchdog's registers: its enable in the control device, the timer device's activation
// and the count itself.
constexpr uint8_t kWatchdogControlDevice = 0x0D;
constexpr uint8_t kWatchdogControl = 0xF0;
constexpr uint8_t kWatchdogControlMask = 0xE7;  // bits 3 and 4 cleared
constexpr uint8_t kWatchdogControlEnable = 0x08;
constexpr uint8_t kWatchdogTimerDevice = 0x08;
constexpr uint8_t kWatchdogTimerEnable = 0x10;  // in the device's activation register
constexpr uint8_t kWatchdogCount = 0xF9;

struct LedStateRow {
  uint8_t switchValue;
  uint8_t modeFlag;
};
// Indexed by the stored byte.
constexpr LedStateRow kLedStates[] = {
    {1, 1},
    {0, 0},
    {1, 0},
    {0, 1},
};

}  // namespace

const char* const kBootOptionNames[4] = {"Disabled", "Auto", "Normal Boot", "Fast Boot"};

void C_ENTER_SETUP_ITEM::SetItem(ItemStatus* status) {
  // A read the firmware cannot answer gives 0, and the write then leaves only the setup bit;
  // whether the two requests reached the firmware is not looked at yet.
  uint32_t indications = 0;
  ReadFirmwareVariable(u"OsIndications", EFI_GLOBAL_VARIABLE_GUID, 0, 1, &indications);
  WriteFirmwareVariable(u"OsIndications", EFI_GLOBAL_VARIABLE_GUID, 0, 1,
                        (indications & 0xFF) | EFI_OS_INDICATIONS_BOOT_TO_FW_UI);
  status->status = STATUS_DONE;
}

void C_WATCHDOG_ITEM::SetItem(ItemStatus* status) {
  const auto count = static_cast<uint8_t>(status->value);
  // Each access is a configuration pass of its own; the firmware does not touch the watchdog.
  uint8_t control =
      ReadSioRegister(kWatchdogControlDevice, kWatchdogControl) & kWatchdogControlMask;
  if (count != 0) {
    control |= kWatchdogControlEnable;
  }
  WriteSioRegister(kWatchdogControlDevice, kWatchdogControl, control);

  uint8_t activation = ReadSioRegister(kWatchdogTimerDevice, SIO_DEVICE_ACTIVATE);
  if (count != 0) {
    activation |= kWatchdogTimerEnable;
  } else {
    activation &= static_cast<uint8_t>(~kWatchdogTimerEnable);
  }
  WriteSioRegister(kWatchdogTimerDevice, SIO_DEVICE_ACTIVATE, activation);

  WriteSioRegister(kWatchdogTimerDevice, kWatchdogCount, count);
  status->status = STATUS_DONE;
}

C_LED_SWITCH_ITEM::C_LED_SWITCH_ITEM(const ItemDescriptor* descriptor, uint32_t width,
                                     uint32_t offset)
    : C_VARIABLE_ITEM(descriptor, kVariable, &SETUP_GUID, width, offset) {
  ItemStatus stored{};
  C_STORED_ITEM::GetItem(&stored);
  lastState = stored.value;
}

void C_LED_SWITCH_ITEM::GetItem(ItemStatus* status) {
  if (lastState < sizeof kLedStates / sizeof kLedStates[0]) {
    status->value = kLedStates[lastState].switchValue;
    modeFlag = kLedStates[lastState].modeFlag;
  }
  status->status = STATUS_DONE;
}

void C_LED_SWITCH_ITEM::SetItem(ItemStatus* status) {
  // Off (0) or on (1): any other value is refused before the lock is taken or the byte written.
  if (RefusesUnofferedValue(status)) {
    return;
  }
  const uint32_t on = status->value;
  uint32_t stored = 3;  // off, with modeFlag 1
  if (on == 1 && modeFlag == 1) {
    stored = 0;
  } else if (on == 0 && modeFlag == 0) {
    stored = 1;
  } else if (on == 1 && modeFlag == 0) {
    stored = 2;
  }
  if (!AcquireGlobalLock(kLockAttempts)) {
    return;
  }
  WriteValue(stored);
  ReleaseGlobalLock();
  lastState = stored;
  status->status = STATUS_DONE;
}
