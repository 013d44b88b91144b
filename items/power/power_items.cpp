#include "items/power/power_items.h"

#include "core/registry.h"
#include "core/slots.h"
#include "core/trace.h"
#include "items/overclocking/shared_globals.h"

// The preset in slot order; the hot-plug switches of the six root ports are off either way.
const PowerSavePresetRow kPowerSavePreset[16] = {
    // slot, preset on, preset off
    {kSlotSpeedStep, 1, 1},             // "Intel(R) SpeedStep(tm)"
    {kSlotCpuCStates, 1, 255},          // "CPU C states"
    {kSlotPackageCStateLimit, 6, 255},  // "Package C State Limit"
    {126, 1, 1},                        // "PCI Express Native Power Management"
    {127, 1, 0},                        // "Native ASPM"
    {128, 2, 0},                        // "DMI Link ASPM Control"
    {129, 2, 4},                        // "ASPM"
    {130, 2, 0},                        // "DMI ASPM"
    {131, 2, 0},                        // "DMI Gen3 ASPM"
    {132, 3, 0},                        // "PEG - ASPM"
    {133, 0, 0},                        // "Hot Plug 1"
    {134, 0, 0},                        // "Hot Plug 2"
    {135, 0, 0},                        // "Hot Plug 3"
    {136, 0, 0},                        // "Hot Plug 4"
    {137, 0, 0},                        // "Hot Plug 5"
    {kSlotHotPlug6, 0, 0},              // "Hot Plug 6"
};

// ---- "System Performance" ----

void C_SYSTEM_PERFORMANCE_ITEM::GetItem(ItemStatus* status) {
  status->value = held_;
  status->status = STATUS_DONE;
}

void C_SYSTEM_PERFORMANCE_ITEM::SetItem(ItemStatus* status) {
  held_ = static_cast<uint8_t>(status->value);
  status->status = STATUS_DONE;
}

// ---- "Set Turbo Profile" ----

C_TURBO_PROFILE::C_TURBO_PROFILE(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {
  TRACE("C_TURBO_PROFILE::C_TURBO_PROFILE\n");
  if (TurboProfileHideFlag == 1) {
    descriptor_.flags |= ITEM_FLAG_INTERNAL;
  }
}

void C_TURBO_PROFILE::GetItem(ItemStatus* status) {
  TRACE("C_TURBO_PROFILE::GetItem\n");
  status->value = 1;
  status->status = STATUS_DONE;
}

void C_TURBO_PROFILE::SetItem(ItemStatus* status) {
  TRACE("C_TURBO_PROFILE::SetItem\n");
  // The profiles offered are 0 to count - 1; another value reaches neither setting.
  if (RefusesUnofferedValue(status)) {
    return;
  }
  if ((status->operation & OPERATION_APPLY) != 0) {
    // The caller's own record carries both writes, so it comes back holding the second value.
    status->value &= 0x0F;
    status->operation = OPERATION_APPLY;
    SlotSetItem(kSlotTurboProfileSetting, status);
    status->value = status->value == 0 ? 1 : 0;
    status->operation = OPERATION_APPLY;
    SlotSetItem(kSlotTurboProfileNone, status);
  }
  TRACE("apply TURBO_PROFILE_SETTINGS Done\n");
  status->status = STATUS_DONE;
}

// ---- "Set Power Save C-state" ----

void C_POWER_SAVE_C_STATE::GetItem(ItemStatus* status) {
  ItemStatus cStates{};
  ItemStatus packageLimit{};
  SlotGetItem(kSlotCpuCStates, &cStates);
  SlotGetItem(kSlotPackageCStateLimit, &packageLimit);
  TRACE("C_POWER_SAVE_C_STATE get =0x%X\n", packageLimit.value);
  status->value = packageLimit.value == 6 && cStates.value == 1 ? 1 : 0;
  status->status = STATUS_DONE;
}

void C_POWER_SAVE_C_STATE::SetItem(ItemStatus* status) {
  TRACE("C_POWER_SAVE_C_STATE set =%d\n", status->value);
  const bool on = status->value != 0;
  for (const PowerSavePresetRow& row : kPowerSavePreset) {
    ItemStatus setting{};
    setting.value = on ? row.whenOn : row.whenOff;
    setting.operation = OPERATION_APPLY;
    SlotSetItem(row.slot, &setting);
  }
  status->status = STATUS_DONE;
}
