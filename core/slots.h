// Item-table slots that other rows reach. A row that uses another item names its slot by one of
// these constants, never by a bare number, so that a reference reads as what it points to.
// Each group keeps its constants in its own section.
#pragma once

#include <stdint.h>

// ---- group 0x00: general ----

// ---- group 0x03: overclocking ----

// Hidden fields of "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME" (what the firmware reports).
// Default ratio of performance-core groups 0 to 7, bytes 2 to 9.
inline constexpr uint32_t kSlotPerfGroupDefaultRatio[8] = {53, 55, 56, 58, 59, 61, 62, 63};
inline constexpr uint32_t kSlotPerfGroups = 64;          // number of performance-core groups
inline constexpr uint32_t kSlotEfficientGroups = 65;     // number of efficient-core groups
inline constexpr uint32_t kSlotEfficientBaseRatio = 67;  // base ratio of the efficient cores

// Hidden fields of "VARSTORE_OCMR_SETTINGS_NAME" (what the firmware applies at boot).
inline constexpr uint32_t kSlotPerfRatioMode = 68;  // a save commit writes 2
// Saved ratio of performance-core groups 0 to 7, bytes 54 to 61.
inline constexpr uint32_t kSlotPerfGroupSavedRatio[8] = {69, 70, 6, 7, 8, 9, 10, 11};
inline constexpr uint32_t kSlotEfficientRatioMode = 12;  // a save commit writes 2
// Saved ratio of efficient-core groups 0 to 7, bytes 72 to 79.
inline constexpr uint32_t kSlotEfficientGroupSavedRatio[8] = {13, 14, 15, 16, 17, 18, 19, 20};
inline constexpr uint32_t kSlotSavedGraphicsRatio = 21;

// The core selects the ratio items read their group from.
inline constexpr uint32_t kSlotPerfCoreSelect = 26;
inline constexpr uint32_t kSlotEfficientCoreSelect = 27;

// ---- group 0x04: fan control ----
// The sixteen hidden source lists, fan n in slot SLOT_FAN_SOURCE_LIST_0 + n.
constexpr uint32_t SLOT_FAN_SOURCE_LIST_0 = 82;
constexpr uint32_t FAN_SOURCE_LISTS = 16;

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
