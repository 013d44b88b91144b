// The item descriptor read for people: what kind of setting an item is, its range in the unit
// its kind implies, its option names, and a value decoded the same way.
//
// The rules: the kind comes from the id (bits 23-16). A descriptor with a `maximum` is a
// reading whose value is in the kind's own unit (tenths of a degree, RPM, millivolts). Otherwise
// a descriptor with options names its values, and one with a step and a count offers `count`
// values base + i * step, i being the item's value. The scale code in bits 31-24 of `base` is a
// signed power of ten applied to base and step: 100000 with code 0xFE is 1000.00 (mV); bits
// 23-0 are a signed number (0x00FFFD85 is -635). A few items give their unit otherwise ("BCLK
// Frequency" counts kilohertz; "PPT Value[W]" is the power itself in tenths of a watt): a
// table of their own says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/item.h"

namespace meridan {

// The most options the tools list or name for one item: a descriptor's count beyond it is not
// believed.
inline constexpr uint32_t kMaxOptions = 4096;

// DONE, or DONE with DEFAULT: the only answers whose value was read or written. PENDING (-1, the
// host's preset) has bit 0 set too, but nothing answered it.
bool IsDone(uint32_t status);

// "frequency", "voltage", "temperature", "fan speed", "number", "switch", "choice", "buffer";
// "group marker" for a chain's marker, "hidden" for the kinds the host never sees.
std::string KindName(const ItemDescriptor& d);
// "MHz", "mV", "°C", "RPM" or "" for kinds without a unit.
std::string KindUnit(uint32_t kind);
// The unit the item's values are shown in: its kind's, or the item's own ("W" for "PPT
// Value[W]").
std::string ShownUnit(const ItemDescriptor& d);
// The name of the group a chain builds ("overclocking", "fan control", ...).
std::string GroupName(uint32_t group);

// "1000.00 mV to 1800.00 mV, step 5.00 mV (161 values)", "35.0 °C to 105.0 °C",
// "0 \"Auto\", 1 \"Manual\", 3 \"Profile\"" or "" when the descriptor gives no range.
std::string RangeText(const ItemDescriptor& d);
// A value as the descriptor tells its meaning: "1200.00 mV (index 40)", "\"Manual\" (1)",
// "75.0 °C", or the bare number. Empty for buffer items.
std::string ValueText(const ItemDescriptor& d, uint32_t value);

// A range of steps as numbers in the item's unit (ShownUnit), for a control that offers them:
// index i stands for first + i * step, shown with `decimals` decimals, as RangeText and
// ValueText show it. For an item whose value is the quantity itself ("PPT Value[W]") first is 0
// and step the raw unit.
struct StepScale {
  double first;
  double step;
  uint32_t count;
  int decimals;
};
// Nothing for a descriptor without steps (options, readings, buffers, plain numbers).
std::optional<StepScale> StepsOf(const ItemDescriptor& d);

// Where a hidden field keeps its value, as the firmware saw its read request.
struct FieldPlace {
  std::string variable;
  uint32_t offset;
  uint32_t width;
};

// One row of the item table.
struct TableRow {
  ItemDescriptor descriptor;
  std::optional<uint32_t> slot;  // --internal
  std::string form;              // --internal
  std::optional<FieldPlace> place;
};

// The items as a table, a heading per group chain (the chain order is the rows' order).
std::string ItemTable(const std::vector<TableRow>& rows);

}  // namespace meridan
