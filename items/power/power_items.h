// Group 0x0B: the processor and link power-management settings of the setup variables, the
// one-touch power-saving preset, the turbo profile and the host-held performance value.
#pragma once

#include <stdint.h>

#include "core/item.h"
#include "platform/variable.h"

// B08F97FF-E6E8-4193-A997-5E9E9B0ADB32: "CpuSetup".
inline constexpr EfiGuid CPU_SETUP_GUID = {
    0xB08F97FF, 0xE6E8, 0x4193, {0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}};
// 4570B7F1-ADE8-4943-8DC3-406472842384: "PchSetup".
inline constexpr EfiGuid PCH_SETUP_GUID = {
    0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};
// 72C5E28C-7783-43A1-8767-FAD73FCCAFA4: "SaSetup".
inline constexpr EfiGuid SA_SETUP_GUID = {
    0x72C5E28C, 0x7783, 0x43A1, {0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}};

class C_CPU_SETUP_ITEM : public C_VARIABLE_ITEM {
 public:
  static constexpr const char16_t* kVariable = u"CpuSetup";
  C_CPU_SETUP_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset)
      : C_VARIABLE_ITEM(descriptor, kVariable, &CPU_SETUP_GUID, width, offset) {}
};

class C_PCH_SETUP_ITEM : public C_VARIABLE_ITEM {
 public:
  static constexpr const char16_t* kVariable = u"PchSetup";
  C_PCH_SETUP_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset)
      : C_VARIABLE_ITEM(descriptor, kVariable, &PCH_SETUP_GUID, width, offset) {}
};

class C_SA_SETUP_ITEM : public C_VARIABLE_ITEM {
 public:
  static constexpr const char16_t* kVariable = u"SaSetup";
  C_SA_SETUP_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset)
      : C_VARIABLE_ITEM(descriptor, kVariable, &SA_SETUP_GUID, width, offset) {}
};

// "System Performance": a byte the host keeps here; it goes nowhere else.
class C_SYSTEM_PERFORMANCE_ITEM : public C_ITEM {
 public:
  explicit C_SYSTEM_PERFORMANCE_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

 private:
  uint8_t held_ = 0;
};

// "Set Turbo Profile": the profile goes to one overclocking settings byte, its "no profile"
// switch to the next. Internal while the turbo-profile hide flag is set.
class C_TURBO_PROFILE : public C_ITEM {
 public:
  explicit C_TURBO_PROFILE(const ItemDescriptor* descriptor);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
};

// "Set Power Save C-state": writes the sixteen power-management settings of slots 123-138 as
// one preset, and reports whether the C-state pair is at the preset's values.
class C_POWER_SAVE_C_STATE : public C_ITEM {
 public:
  explicit C_POWER_SAVE_C_STATE(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
};

// One setting of the preset: the value written when the preset is switched on and off.
struct PowerSavePresetRow {
  uint32_t slot;
  uint8_t whenOn;
  uint8_t whenOff;
};
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern const PowerSavePresetRow kPowerSavePreset[16];
