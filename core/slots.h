// Item-table slots that other rows reach. A row that uses another item names its slot by one of
// these constants, never by a bare number, so that a reference reads as what it points to.
// Each group keeps its constants in its own section.
#pragma once

#include <stdint.h>

// ---- group 0x00: general ----

// ---- group 0x03: overclocking ----

// ---- group 0x04: fan control ----
// The sixteen hidden source lists, fan n in slot SLOT_FAN_SOURCE_LIST_0 + n.
constexpr uint32_t SLOT_FAN_SOURCE_LIST_0 = 82;
constexpr uint32_t FAN_SOURCE_LISTS = 16;

// ---- group 0x06: hardware monitor ----

// ---- group 0x09: overclocking profiles ----

// ---- group 0x0B: power and platform settings ----

// ---- group 0x0E: load-line and power phase ----

// ---- groups 0x10, 0x11, 0x13: boot, watchdog, lighting ----
