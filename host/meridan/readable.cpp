#include "host/meridan/readable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace meridan {
namespace {

struct KindInfo {
  uint32_t kind;
  int exponent;  // the value's unit as a power of ten of the shown unit
  const char* name;
  const char* unit;
};
constexpr const char* kDegreesCelsius = "\xC2\xB0\x43";  // UTF-8 degree sign, then C
// Temperatures travel in tenths of a degree; the other kinds in the unit shown.
constexpr KindInfo kKinds[] = {
    {ITEM_KIND_FREQUENCY, 0, "frequency", "MHz"},
    {ITEM_KIND_VOLTAGE, 0, "voltage", "mV"},
    {ITEM_KIND_TEMPERATURE, -1, "temperature", kDegreesCelsius},
    {ITEM_KIND_FAN_SPEED, 0, "fan speed", "RPM"},
    {ITEM_KIND_NUMBER, 0, "number", ""},
    {ITEM_KIND_SWITCH, 0, "switch", ""},
    {ITEM_KIND_CHOICE, 0, "choice", ""},
    {ITEM_KIND_BUFFER, 0, "buffer", ""},
};

const KindInfo* Kind(uint32_t kind) {
  for (const KindInfo& k : kKinds) {
    if (k.kind == kind) {
      return &k;
    }
  }
  return nullptr;
}

constexpr struct {
  uint32_t group;
  const char* name;
} kGroups[] = {
    {0x00, "general"},
    {0x03, "overclocking"},
    {0x04, "fan control"},
    {0x06, "hardware monitor"},
    {0x09, "overclocking profile"},
    {0x0B, "power and platform"},
    {0x0E, "load-line and power phase"},
    {0x10, "boot"},
    {0x11, "watchdog"},
    {0x13, "lighting"},
};

// Items whose descriptor does not tell their unit the way the kind and the scale code do.
struct ItemUnit {
  uint32_t id;
  const char* unit;
  int exponent;     // of the raw value in `unit`; the scale code is not applied
  int decimals;     // at least this many shown
  bool valueIsRaw;  // the value is a quantity itself, not an index into the steps
};
constexpr ItemUnit kItemUnits[] = {
    // "BCLK Frequency": base and step are kilohertz.
    {0x03010011, "MHz", -3, 2, false},
    // "PPT Value[W]": the package power itself, in tenths of a watt; `count` values from 0.
    {0x0B060082, "W", -1, 1, true},
};

const ItemUnit* UnitOf(const ItemDescriptor& d) {
  for (const ItemUnit& u : kItemUnits) {
    if (u.id == d.id) {
      return &u;
    }
  }
  return nullptr;
}

// value * 10^exponent, exactly, with as many decimals as a negative exponent asks (trailing
// zeros dropped down to `fewest`).
std::string Scaled(int64_t value, int exponent, int fewest = 0x7FFF) {
  for (; exponent > 0; --exponent) {
    value *= 10;
  }
  const bool negative = value < 0;
  std::string digits = std::to_string(negative ? -value : value);
  auto decimals = static_cast<size_t>(-exponent);
  if (decimals > 0) {
    if (digits.size() <= decimals) {
      digits.insert(digits.begin(), decimals + 1 - digits.size(), '0');
    }
    while (decimals > static_cast<size_t>(std::max(fewest, 0)) && digits.back() == '0') {
      digits.pop_back();
      --decimals;
    }
    if (decimals > 0) {
      digits.insert(digits.end() - static_cast<std::ptrdiff_t>(decimals), '.');
    }
  }
  if (negative) {
    digits.insert(digits.begin(), '-');
  }
  return digits;
}

std::string WithUnit(const std::string& number, const std::string& unit) {
  return unit.empty() ? number : number + " " + unit;
}

int ScaleCode(const ItemDescriptor& d) {
  return static_cast<int8_t>(d.base >> 24);
}

bool IsReading(const ItemDescriptor& d) {
  return d.maximum != 0;
}

bool HasSteps(const ItemDescriptor& d) {
  return d.options == nullptr && d.step != 0 && d.count != 0;
}

// Steps of 1 from 0 without a scale: the index is the value itself.
bool IndexIsValue(const ItemDescriptor& d) {
  return d.base == 0 && d.step == 1;
}

// The first value, bits 23-0 of `base`: a 24-bit two's complement number (an offset-mode
// regulator starts at 0x00FFFD85, -635 mV).
int64_t BaseValue(const ItemDescriptor& d) {
  const auto low = static_cast<int64_t>(d.base & 0xFFFFFFu);
  return (low & 0x800000) != 0 ? low - 0x1000000 : low;
}

// How the item's raw quantities are shown: the unit, the raw value's power of ten in it and the
// fewest decimals kept when trailing zeros are dropped.
struct Shown {
  const char* unit;
  int exponent;
  int fewest;
};

Shown ShownOf(const ItemDescriptor& d) {
  if (const ItemUnit* u = UnitOf(d)) {
    return {u->unit, u->exponent, u->decimals};
  }
  const KindInfo* k = Kind(ItemKind(d.id));
  return {k ? k->unit : "", ScaleCode(d) + (k ? k->exponent : 0), 0x7FFF};
}

// A raw quantity of the item in the shown unit.
std::string RawValue(const ItemDescriptor& d, int64_t value) {
  const Shown shown = ShownOf(d);
  return WithUnit(Scaled(value, shown.exponent, shown.fewest), shown.unit);
}

// The value of step index i in the shown unit.
std::string StepValue(const ItemDescriptor& d, uint64_t i) {
  return RawValue(d, BaseValue(d) + static_cast<int64_t>(i * d.step));
}

bool ValueIsRaw(const ItemDescriptor& d) {
  const ItemUnit* u = UnitOf(d);
  return u != nullptr && u->valueIsRaw;
}

std::string ReadingText(const ItemDescriptor& d, uint32_t value) {
  const KindInfo* k = Kind(ItemKind(d.id));
  return WithUnit(Scaled(static_cast<int32_t>(value), k ? k->exponent : 0), k ? k->unit : "");
}

std::string Quoted(const char* text) {
  return std::string("\"") + text + "\"";
}

std::string Pad(const std::string& text, size_t width) {
  // Columns count characters, not bytes (the degree sign is two bytes).
  size_t shown = 0;
  for (unsigned char c : text) {
    shown += (c & 0xC0) != 0x80;
  }
  return shown >= width ? text + " " : text + std::string(width - shown, ' ');
}

}  // namespace

bool IsDone(uint32_t status) {
  return status == STATUS_DONE || status == (STATUS_DONE | STATUS_DEFAULT);
}

std::string KindName(const ItemDescriptor& d) {
  if (d.name == nullptr && ItemIndex(d.id) == 0xA0 && ItemKind(d.id) == ITEM_KIND_NUMBER) {
    return "group marker";
  }
  const KindInfo* k = Kind(ItemKind(d.id));
  return k ? k->name : "hidden";
}

std::string KindUnit(uint32_t kind) {
  const KindInfo* k = Kind(kind);
  return k ? k->unit : "";
}

std::string GroupName(uint32_t group) {
  for (const auto& g : kGroups) {
    if (g.group == group) {
      return g.name;
    }
  }
  char text[24];
  std::snprintf(text, sizeof text, "group 0x%02X", group);
  return text;
}

std::string RangeText(const ItemDescriptor& d) {
  if (ItemKind(d.id) == ITEM_KIND_BUFFER) {
    return "";
  }
  if (IsReading(d)) {
    return ReadingText(d, d.minimum) + " to " + ReadingText(d, d.maximum);
  }
  if (ValueIsRaw(d) && d.count != 0) {
    return RawValue(d, 0) + " to " + RawValue(d, d.count - 1);
  }
  if (d.options != nullptr) {
    std::string text;
    for (uint32_t i = 0; i < d.count && i < kMaxOptions; ++i) {
      if (d.options[i] != nullptr) {
        text += (text.empty() ? "" : ", ") + std::to_string(i) + " " + Quoted(d.options[i]);
      }
    }
    return text;
  }
  if (HasSteps(d)) {
    if (d.count == 1) {
      return StepValue(d, 0);
    }
    if (IndexIsValue(d)) {
      return "0 to " + std::to_string(d.count - 1);
    }
    return StepValue(d, 0) + " to " + StepValue(d, d.count - 1) + ", step " + RawValue(d, d.step) +
           " (" + std::to_string(d.count) + " values)";
  }
  if (d.count != 0) {
    return std::to_string(d.count) + " values";
  }
  return "";
}

std::string ValueText(const ItemDescriptor& d, uint32_t value) {
  if (ItemKind(d.id) == ITEM_KIND_BUFFER) {
    return "";
  }
  if (IsReading(d)) {
    return ReadingText(d, value);
  }
  if (ValueIsRaw(d)) {
    return RawValue(d, static_cast<int32_t>(value));
  }
  if (d.options != nullptr) {
    if (value < d.count && value < kMaxOptions && d.options[value] != nullptr) {
      return Quoted(d.options[value]) + " (" + std::to_string(value) + ")";
    }
    return std::to_string(value) + " (not an option)";
  }
  if (HasSteps(d) && !IndexIsValue(d)) {
    if (value < d.count) {
      return StepValue(d, value) + " (index " + std::to_string(value) + ")";
    }
    return std::to_string(value) + " (beyond the " + std::to_string(d.count) + " values)";
  }
  return std::to_string(static_cast<int32_t>(value));
}

std::string ShownUnit(const ItemDescriptor& d) {
  return ShownOf(d).unit;
}

std::optional<StepScale> StepsOf(const ItemDescriptor& d) {
  if (ItemKind(d.id) == ITEM_KIND_BUFFER || IsReading(d) || !HasSteps(d)) {
    return std::nullopt;
  }
  const Shown shown = ShownOf(d);
  const double scale = std::pow(10.0, shown.exponent);
  if (ValueIsRaw(d)) {  // the value is the quantity: 0 to count - 1 raw units
    return StepScale{0.0, scale, d.count, std::max(-shown.exponent, 0)};
  }
  // As many decimals as the texts show: a negative exponent's, less the trailing zeros that
  // neither the first value nor the step has (down to the fewest kept).
  const int64_t first = BaseValue(d);
  int decimals = std::max(-shown.exponent, 0);
  for (int64_t unit = 10; decimals > std::max(shown.fewest, 0) && first % unit == 0 &&
                          static_cast<int64_t>(d.step) % unit == 0;
       unit *= 10) {
    --decimals;
  }
  return StepScale{static_cast<double>(first) * scale, static_cast<double>(d.step) * scale, d.count,
                   decimals};
}

std::string ItemTable(const std::vector<TableRow>& rows) {
  std::ostringstream out;
  bool first = true;
  uint32_t group = 0x100;
  for (const TableRow& row : rows) {
    const ItemDescriptor& d = row.descriptor;
    if (ItemGroup(d.id) != group) {
      group = ItemGroup(d.id);
      char heading[64];
      std::snprintf(heading, sizeof heading, "%s== group 0x%02X: %s ==\n", first ? "" : "\n", group,
                    GroupName(group).c_str());
      out << heading;
      first = false;
    }
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", d.id);
    std::string line;
    if (row.slot) {
      line += Pad("slot " + std::to_string(*row.slot), 9) + Pad(row.form, 11);
    }
    line +=
        Pad(id, 11) + Pad(KindName(d), 13) + Pad(d.name ? Quoted(d.name) : std::string("-"), 34);
    std::string detail;
    if (row.place) {
      detail = row.place->variable + " byte " + std::to_string(row.place->offset);
      if (row.place->width > 1) {
        detail += " (" + std::to_string(row.place->width) + " bytes)";
      }
    } else if (KindName(d) == "group marker") {
      detail = "marker value " + std::to_string(d.defaultValue);
    } else if (d.name != nullptr || d.count != 0 || d.maximum != 0) {
      const std::string range = RangeText(d);
      const std::string value = ValueText(d, d.defaultValue);
      detail = value.empty() ? "" : "default " + value;
      if (!range.empty()) {
        detail += (detail.empty() ? "" : "; ") + range;
      }
    }
    line += detail;
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    out << line << "\n";
  }
  return out.str();
}

}  // namespace meridan
