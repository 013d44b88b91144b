// The item table for people: kinds, ranges and values read from descriptors of this system's
// own tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/meridan/readable.h"

namespace meridan {
namespace {

// The null entries hold places 2 and 4, so the names after them keep their numbers: "Profile"
// stays 3 and "Memory EPP" stays 5. The descriptors that use this array give a count of 6, which
// includes the gaps.
const char* const kProfileOptions[] = {"Auto", "Manual", nullptr, "Profile", nullptr, "Memory EPP"};

// One descriptor with the texts expected from it. The kind and the range follow from the
// descriptor alone; value is passed beside it and only valueText depends on it.
struct Case {
  const char* what;
  ItemDescriptor d;
  const char* kind;
  const char* range;
  uint32_t value;
  const char* valueText;
};

// The top byte of a descriptor's base is a scale code and the low 24 bits are the number. For DRAM
// Voltage 0xFE0186A0 gives 100000 in hundredths of a millivolt, so index 40 is 100000 + 40 * 500 =
// 120000, or 1200.00 mV, and the last index, 160, is 1800.00 mV. In offset mode 0xFFFD85 is -635,
// and 127 steps of 5 bring it to 0. The power and temperature rows differ: their value is the
// reading itself, so 755 is 75.5 degrees and no index.
const Case kCases[] = {
    {"DRAM Voltage: 100000 with scale code 0xFE is 1000.00 mV",
     {0x03020019, "DRAM Voltage", 0x08000000, 40, 0xFE0186A0, 500, 161, nullptr, 0, 0},
     "voltage",
     "1000.00 mV to 1800.00 mV, step 5.00 mV (161 values)",
     40,
     "1200.00 mV (index 40)"},
    {"a value past the steps",
     {0x03020019, "DRAM Voltage", 0x08000000, 40, 0xFE0186A0, 500, 161, nullptr, 0, 0},
     "voltage",
     "1000.00 mV to 1800.00 mV, step 5.00 mV (161 values)",
     161,
     "161 (beyond the 161 values)"},
    {"CPU Graphics Frequency: 1 with scale code 2",
     {0x03010060, "CPU Graphics Frequency", 0x08000000, 0, 0x02000001, 1, 60, nullptr, 0, 0},
     "frequency",
     "100 MHz to 6000 MHz, step 100 MHz (60 values)",
     10,
     "1100 MHz (index 10)"},
    {"a regulator in offset mode: the 24-bit base is a signed number",
     {0x03020027, "Actual VRM Core Voltage", 0x08000000, 127, 0x00FFFD85, 5, 255, nullptr, 0, 0},
     "voltage",
     "-635 mV to 635 mV, step 5 mV (255 values)",
     127,
     "0 mV (index 127)"},
    {"BCLK Frequency: base and step are kilohertz, shown in MHz",
     {0x03010011, "BCLK Frequency", 0x40000000, 6000, 0xFF009C40, 10, 49801, nullptr, 0, 0},
     "frequency",
     "40.00 MHz to 538.00 MHz, step 0.01 MHz (49801 values)",
     6000,
     "100.00 MHz (index 6000)"},
    {"BCLK Frequency: a step that is no multiple of 10 kHz keeps its digits",
     {0x03010011, "BCLK Frequency", 0x40000000, 6000, 0xFF009C40, 10, 49801, nullptr, 0, 0},
     "frequency",
     "40.00 MHz to 538.00 MHz, step 0.01 MHz (49801 values)",
     1,
     "40.01 MHz (index 1)"},
    {"PPT Value[W]: the package power itself, in tenths of a watt",
     {0x0B060082, "PPT Value[W]", 0, 0, 0xFF000000, 100, 40951, nullptr, 0, 0},
     "number",
     "0.0 W to 4095.0 W",
     655,
     "65.5 W"},
    {"a temperature reading in tenths of a degree",
     {0x06030012, "CPU", 0x20000000, 750, 350, 1, 701, nullptr, 350, 1050},
     "temperature",
     "35.0 \xC2\xB0"
     "C to 105.0 \xC2\xB0"
     "C",
     755,
     "75.5 \xC2\xB0"
     "C"},
    {"options name their values; a null entry is not offered",
     {0x09080001, "OC Profile", 0, 0, 0, 0, 6, kProfileOptions, 0, 0},
     "choice",
     "0 \"Auto\", 1 \"Manual\", 3 \"Profile\", 5 \"Memory EPP\"",
     3,
     "\"Profile\" (3)"},
    {"an option that is not offered",
     {0x09080001, "OC Profile", 0, 0, 0, 0, 6, kProfileOptions, 0, 0},
     "choice",
     "0 \"Auto\", 1 \"Manual\", 3 \"Profile\", 5 \"Memory EPP\"",
     4,
     "4 (not an option)"},
    {"a switch counts from 0 in steps of 1: the index is the value",
     {0x00070005, "New CPU Installed", 0x40000000, 0, 0, 1, 2, nullptr, 0, 0},
     "switch",
     "0 to 1",
     1,
     "1"},
    {"a plain number",
     {0x00060001, "Item flag", 0x40000000, 0, 0, 0, 0, nullptr, 0, 0},
     "number",
     "",
     64,
     "64"},
    {"a group marker",
     {0x040600A0, nullptr, 0x40000000, 23, 0, 0, 0, nullptr, 0, 0},
     "group marker",
     "",
     23,
     "23"},
    {"a hidden field", {0x03FF0001, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0}, "hidden", "", 5, "5"},
    {"a buffer item's value travels in its buffer",
     {0x030D0001, "CPU Core Voltage", 0x08000000, 0, 0, 0, 0, nullptr, 0, 0},
     "buffer",
     "",
     7,
     ""},
};

// The rows are independent of one another and the checks do not abort, so one run reports each row
// that differs, under its label.
TEST(ReadableItems, KindRangeAndValueFromTheDescriptor) {
  for (const Case& c : kCases) {
    EXPECT_EQ(KindName(c.d), c.kind) << c.what;
    EXPECT_EQ(RangeText(c.d), c.range) << c.what;
    // A value outside the range or without an option name must still give a text: 161 of 161
    // values is one past the last index, 160. The buffer item expects an empty text although 7 is
    // passed.
    EXPECT_EQ(ValueText(c.d, c.value), c.valueText) << c.what;
  }
}

// The group in a heading is the top byte of the item id, so 0x000600A0 and 0x00070005 share one
// heading and 0x03FF0001 opens the next, after a blank line.
TEST(ReadableItems, TableHasAHeadingPerChainAndTheHiddenFieldsPlace) {
  std::vector<TableRow> rows(3);
  rows[0].descriptor = {0x000600A0, nullptr, 0x40000000, 0, 0, 0, 0, nullptr, 0, 0};
  rows[1].descriptor = {0x00070005, "New CPU Installed", 0x40000000, 0, 0, 1, 2, nullptr, 0, 0};
  rows[2].descriptor = {0x03FF0001, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0};
  // Only this row gets a slot, a form and a place. The two rows above leave them at their
  // defaults, and their lines are expected without the slot and form columns.
  rows[2].slot = 68;
  rows[2].form = "hidden";
  rows[2].place = FieldPlace{"VARSTORE_OCMR_SETTINGS_NAME", 53, 1};
  // The whole text is compared at once, which pins the column widths and the padding as well as
  // the words. A null name prints as a dash.
  EXPECT_EQ(ItemTable(rows),
            "== group 0x00: general ==\n"
            "0x000600A0 group marker -                                 marker value 0\n"
            "0x00070005 switch       \"New CPU Installed\"               default 0; 0 to 1\n"
            "\n"
            "== group 0x03: overclocking ==\n"
            "slot 68  hidden     0x03FF0001 hidden       -                                 "
            "VARSTORE_OCMR_SETTINGS_NAME byte 53\n");
}

}  // namespace
}  // namespace meridan
