// The processor's rows of group 0x03 and the rows of group 0x09, pinned as the item tables give
// them, and what the host sees of them on the default board once their constructors have probed
// the processor.
#include <gtest/gtest.h>

#include <vector>

#include "items/overclocking/processor_rows.h"
#include "tests/items/processor_fixture.h"
#include "tests/items/row_pins.h"

namespace {

// Entries 2 and 4 are null and still count, which makes the six that slot 120's row gives as its
// count. The lists are compared by text, a null matching only a null, so this array need not be
// the one the group's table points to.
constexpr const char* kVaroOptions[] = {"Auto",    "Manual", nullptr,
                                        "Profile", nullptr,  "Memory EPP"};

// clang-format off
const ItemRow kExpectedProcessorRows[] = {
    {25, 0x03010060, "CPU Graphics Frequency", Make<GT_RATIO_ITEM>(0, 256, 0, 768), {.flags = 0x08000000, .base = 0x02000001, .step = 1, .count = 60}, REGISTERED},
    {26, 0x030600F0, "Physical performance core select", Make<C_CORE_SELECT_ITEM>(), {.flags = 0x40000000}, REGISTERED},
    {27, 0x030600F5, "Physical efficient core select", Make<C_CORE_SELECT_ITEM>(), {.flags = 0x40000000}, REGISTERED},
    {28, 0x030600F9, "Default Performance Core Ratio", Make<C_TURBO_RATIO_ITEM>(), {.flags = 0x20000000, .base = 8, .step = 1, .count = 76}, REGISTERED},
    {29, 0x03060013, "Performance Core Ratio", Make<C_TURBO_RATIO_ITEM>(), {.flags = 0x40000000, .step = 1, .count = 84}, REGISTERED},
    {30, 0x03060015, "Efficient Core Ratio", Make<C_TURBO_RATIO_ITEM>(), {.flags = 0x40000000, .step = 1, .count = 84}, REGISTERED},
    {31, 0x030600FD, "CPU Cache Ratio", Make<C_RING_RATIO_ITEM>(), {.base = 8, .step = 1, .count = 76}, REGISTERED},
    {32, 0x03060F0A, "AVX Offset", Make<C_AVX_OFFSET_ITEM>(), {.flags = 0x08000000, .step = 1, .count = 31}, REGISTERED},
    {33, 0x030D0012, "Global Core SVID Voltage", Make<C_GROUP3_CPU_INTERNAL_VOLTAGE>(), {.flags = 0x08000000}, REGISTERED},
    {34, 0x030D0022, "CPU System Agent Voltage", Make<C_GROUP3_CPU_INTERNAL_VOLTAGE>(), {.flags = 0x08000000}, REGISTERED},
    {35, 0x030D0026, "CPU L2 Voltage", Make<C_GROUP3_CPU_INTERNAL_VOLTAGE>(), {.flags = 0x08000000}, REGISTERED},
    {36, 0x030D0028, "Cache SVID Voltage", Make<C_GROUP3_CPU_INTERNAL_VOLTAGE>(), {.flags = 0x08000000}, REGISTERED},
};

// Slot 118 is registered without a name, so the null is itself an expectation: a built row with
// any name there fails.
const ItemRow kExpectedOcProfileRows[] = {
    {118, 0x090600A0, nullptr, Make<C_CONST_ITEM>(), {.flags = 0x40000000, .defaultValue = 1}, REGISTERED},
    {119, 0x09060001, "Customized ratio setting", Make<C_RATIO_MODE_ITEM>(1, 53), {.flags = 0x40000000, .count = 4}, REGISTERED},
    {120, 0x09080000, "Varo Overclocking", Make<C_OC_PROFILE_ITEM>(1, 0), {.count = 6, .options = kVaroOptions}, REGISTERED},
};
// clang-format on

class ProcessorRowsTest : public ProcessorTest {};

// Build runs both chains before either check. Each ExpectRowsBuilt call finds its block by the
// first expected slot, so nothing here depends on what was built between slots 36 and 118.
TEST_F(ProcessorRowsTest, RowsAsTheTablesGiveThem) {
  Build();
  ExpectRowsBuilt(kExpectedProcessorRows);
  ExpectRowsBuilt(kExpectedOcProfileRows);
  // The processor's rows follow "BCLK Frequency" (slot 24), which follows the hidden fields
  // (slot 23 is the last of them).
  const ItemBuildEntry* first = BuiltEntry(25);
  // The lines below step back from this pointer inside the build record, so it must not be null.
  // They check the order of building, which slot numbers alone would not show.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[-1].slot, 24);
  EXPECT_EQ(first[-2].slot, 23);
}

// The ratio ranges differ from the table's. Slot 29 has base 0 and count 84 there, but the host
// sees base 36 and count 45, which is 36 to 80 inclusive (80 - 36 + 1). Slot 30 runs from 27 to
// 80, 54 values, and slot 31 from 8 to 60, 53 values. Slot 25's default is 0x16, one below the
// profile's 0x17, and its flags gain 0x40000000.
TEST_F(ProcessorRowsTest, WhatTheHostSeesOnTheDefaultBoard) {
  Build();
  struct Seen {
    uint32_t slot;
    uint32_t flags, defaultValue, base, step, count;
  };
  // 36 non-turbo ratio, 27 efficient base ratio, overclocking ratios 80 (cores) and 60 (ring),
  // default graphics ratio 0x17.
  const Seen seen[] = {
      {25, 0x48000000, 0x16, 0x02000001, 1, 60},
      {26, 0x40000000, 0, 0, 0, 8},
      {27, 0x40000000, 0, 0, 0, 4},
      {28, 0x20000000, 0, 8, 1, 76},
      {29, 0x40000000, 0, 36, 1, 45},
      {30, 0x40000000, 0, 27, 1, 54},
      {31, 0, 0, 8, 1, 53},
      {32, 0x08000000, 0, 0, 1, 31},
      {33, 0x08000000, 0, 0, 0, 0},
      {34, 0x08000000, 0, 0, 0, 0},
      {35, 0x08000000, 0, 0, 0, 0},
      {36, 0x08000000, 0, 0, 0, 0},
      {119, 0x40000000, 0, 0, 0, 4},
      {120, 0, 0, 0, 0, 6},
  };
  for (const Seen& s : seen) {
    SCOPED_TRACE("slot " + std::to_string(s.slot));
    // Describe uses the slot's object without a null check, so every slot listed above must have
    // been filled by Build.
    const ItemDescriptor d = Describe(s.slot);
    EXPECT_EQ(d.flags, s.flags);
    EXPECT_EQ(d.defaultValue, s.defaultValue);
    EXPECT_EQ(d.base, s.base);
    EXPECT_EQ(d.step, s.step);
    EXPECT_EQ(d.count, s.count);
    EXPECT_TRUE(Registered(d.id));
  }
}

}  // namespace
