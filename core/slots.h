// Item-table slots that other rows reach. A row that uses another item names its slot by one of
// these constants, never by a bare number, so that a reference reads as what it points to.
// Each group keeps its constants in its own section.
#pragma once

#include <stdint.h>

// ---- group 0x00: general ----

// ---- group 0x03: overclocking ----

// Hidden fields of "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME".
constexpr uint32_t SLOT_PERF_CORE_GROUPS = 64;
constexpr uint32_t SLOT_EFFICIENT_CORE_GROUPS = 65;
constexpr uint32_t SLOT_EFFICIENT_CORE_BASE_RATIO = 67;
// Default ratio of performance-core groups 0-7.
constexpr uint32_t SLOT_DEFAULT_PERF_RATIO[8] = {53, 55, 56, 58, 59, 61, 62, 63};
// Hidden fields of "VARSTORE_OCMR_SETTINGS_NAME".
constexpr uint32_t SLOT_PERF_RATIO_MODE = 68;
constexpr uint32_t SLOT_EFFICIENT_RATIO_MODE = 12;
constexpr uint32_t SLOT_SAVED_PERF_RATIO[8] = {69, 70, 6, 7, 8, 9, 10, 11};
constexpr uint32_t SLOT_SAVED_EFFICIENT_RATIO[8] = {13, 14, 15, 16, 17, 18, 19, 20};
constexpr uint32_t SLOT_SAVED_GRAPHICS_RATIO = 21;
// The core selects the ratio items read.
constexpr uint32_t SLOT_PERF_CORE_SELECT = 26;
constexpr uint32_t SLOT_EFFICIENT_CORE_SELECT = 27;

// ---- group 0x04: fan control ----

// ---- group 0x06: hardware monitor ----

// ---- group 0x09: overclocking profiles ----

// ---- group 0x0B: power and platform settings ----

// ---- group 0x0E: load-line and power phase ----

// ---- groups 0x10, 0x11, 0x13: boot, watchdog, lighting ----
