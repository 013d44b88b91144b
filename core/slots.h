// Item-table slots that other rows reach. A row that uses another item names its slot by one of
// these constants, never by a bare number, so that a reference reads as what it points to.
// Each group keeps its constants in its own section.
#pragma once

#include <stdint.h>

// ---- group 0x00: general ----

// ---- group 0x03: overclocking ----

// ---- group 0x04: fan control ----

// ---- group 0x06: hardware monitor ----

// ---- group 0x09: overclocking profiles ----

// ---- group 0x0B: power and platform settings ----
constexpr uint32_t kSlotSpeedStep = 123;            // "Intel(R) SpeedStep(tm)", first of the preset
constexpr uint32_t kSlotCpuCStates = 124;           // "CPU C states"
constexpr uint32_t kSlotPackageCStateLimit = 125;   // "Package C State Limit"
constexpr uint32_t kSlotHotPlug6 = 138;             // "Hot Plug 6", last of the preset
constexpr uint32_t kSlotFirmwarePowerLimit2 = 140;  // firmware's own PL2 setting, 0 when unset
constexpr uint32_t kSlotCtdpPowerLimit2 = 141;      // default PL2 in watts
constexpr uint32_t kSlotCpuGeneration = 142;        // CpuGeneration
constexpr uint32_t kSlotSupportedCores = 143;       // NumberOfSupportedCores
constexpr uint32_t kSlotSupportedAtomCores = 144;   // NumberOfSupportedAtomCores
constexpr uint32_t kSlotFirmwarePowerLimit1 = 145;  // firmware's own PL1 setting, 0 when unset
constexpr uint32_t kSlotCtdpPowerLimit1 = 146;      // default PL1 in watts
constexpr uint32_t kSlotPowerSavingMode = 147;      // PowerSavingMode
constexpr uint32_t kSlotPptLimit = 149;             // "PPT Limit[W]"
constexpr uint32_t kSlotTurboProfileSetting = 153;  // overclocking settings byte 48: the profile
constexpr uint32_t kSlotTurboProfileNone = 154;     // byte 49: 1 when no profile is chosen

// ---- group 0x0E: load-line and power phase ----

// ---- groups 0x10, 0x11, 0x13: boot, watchdog, lighting ----
