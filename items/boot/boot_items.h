// Groups 0x10, 0x11 and 0x13: entering firmware setup at the next start, the Super I/O
// watchdog timer and the board's lighting switches.
#pragma once

#include <stdint.h>

#include "core/item.h"
#include "platform/variable.h"

// 8BE4DF61-93CA-11D2-AA0D-00E098032B8C: the UEFI global variables ("OsIndications").
inline constexpr EfiGuid EFI_GLOBAL_VARIABLE_GUID = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// The variable of the two boot settings (C_SETUP_ITEM's, taken by C_VARIABLE_ITEM rows).
inline constexpr char16_t kSetupVariableName[] = u"Setup";
// OsIndications bit 0: the firmware opens its setup screen at the next start.
constexpr uint32_t EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x01;

// "Enter Bios Setting": any write asks the firmware for its setup screen at the next start.
class C_ENTER_SETUP_ITEM : public C_ITEM {
 public:
  explicit C_ENTER_SETUP_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void SetItem(ItemStatus* status) override;
};

// "Watch Dog Timer": the low byte of a write is the watchdog's count; 0 stops the timer.
class C_WATCHDOG_ITEM : public C_ITEM {
 public:
  explicit C_WATCHDOG_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void SetItem(ItemStatus* status) override;
};

// An RGB lighting switch of "SetupLedData". The stored byte carries the switch and a mode bit
// the lighting firmware keeps beside it:
//   byte 0: on, mode 1   byte 1: off, mode 0   byte 2: on, mode 0   byte 3: off, mode 1
// The switch is always answered from the byte last read or written, never from a new read.
class C_LED_SWITCH_ITEM : public C_VARIABLE_ITEM {
 public:
  static constexpr const char16_t* kVariable = u"SetupLedData";
  C_LED_SWITCH_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

 private:
  // lastState when the byte could not be read at load.
  static constexpr uint32_t kStateUnknown = 0xFFFFFFFF;
  uint32_t lastState = 0;
  uint32_t modeFlag = 0;
};

// The option names of the two "Setup" boot items, two adjacent pairs.
extern const char* const kBootOptionNames[4];  // NOLINT(bugprone-dynamic-static-initializers)
