// The group marker and the 33 hidden fields of the two overclocking variables, pinned: each
// row's slot, id, class and constructor arguments, its place in the chain, and for each field the
// variable request it sends and the value it answers from the board's own bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "items/overclocking/chain.h"
#include "platform/variable.h"
#include "tests/items/row_pins.h"
#include "tests/items/variable_pins.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace overclocking_rows_test {

namespace {

constexpr const char* kOcmrGuid = "A3A3B874-7636-4182-BA1E-F52C584494E3";
constexpr const char* kApData = "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";
constexpr const char* kSettings = "VARSTORE_OCMR_SETTINGS_NAME";

struct Field {
  ItemId id;
  uint32_t slot;
  uint32_t offset;  // byte offset in the variable; every field is one byte wide
  bool apData;      // C_OCMR_AP_ITEM on the AP data, else C_OCMR_ITEM on the settings
};

// In construction order.
constexpr Field kFields[] = {
    {0x0300FF13, 53, 2, true},   {0x0300FF14, 55, 3, true},    {0x0300FF15, 56, 4, true},
    {0x0300FF16, 58, 5, true},   {0x0300FF17, 59, 6, true},    {0x0300FF19, 61, 7, true},
    {0x0300FF1A, 62, 8, true},   {0x0300FF1B, 63, 9, true},    {0x0300FF20, 64, 0, true},
    {0x0300FF21, 65, 1, true},   {0x0300FF22, 66, 10, true},   {0x0300FF23, 67, 11, true},
    {0x03FF0001, 68, 53, false}, {0x03FF0002, 69, 54, false},  {0x03FF0003, 70, 55, false},
    {0x03FF0004, 6, 56, false},  {0x03FF0005, 7, 57, false},   {0x03FF0006, 8, 58, false},
    {0x03FF0007, 9, 59, false},  {0x03FF0008, 10, 60, false},  {0x03FF0009, 11, 61, false},
    {0x03FF0011, 12, 71, false}, {0x03FF0012, 13, 72, false},  {0x03FF0013, 14, 73, false},
    {0x03FF0014, 15, 74, false}, {0x03FF0015, 16, 75, false},  {0x03FF0016, 17, 76, false},
    {0x03FF0017, 18, 77, false}, {0x03FF0018, 19, 78, false},  {0x03FF0019, 20, 79, false},
    {0x03FF0050, 21, 51, false}, {0x03FF0090, 22, 331, false}, {0x03FF0020, 23, 411, false},
};

// The group marker, then the fields.
std::vector<ItemRow> ExpectedRows() {
  std::vector<ItemRow> rows = {
      {51, 0x030600A0, nullptr, Make<C_CONST_ITEM>(), {.flags = 0x40000000}, REGISTERED}};
  for (const Field& f : kFields) {
    rows.push_back({f.slot,
                    f.id,
                    nullptr,
                    f.apData ? Make<C_OCMR_AP_ITEM>(1, f.offset) : Make<C_OCMR_ITEM>(1, f.offset),
                    {},
                    HIDDEN});
  }
  return rows;
}

// The group 0x03 marker and hidden fields on a fresh plug-in over the default board.
class OverclockingRowsTest : public ::testing::Test {
 protected:
  OverclockingRowsTest() {
    ResetPluginState();
    Zolin_Forget();
    RunGroupChain(OverclockingFieldsChain);
  }
  ~OverclockingRowsTest() override {
    EXPECT_EQ(board.OpenMappingCount(), 0u) << "a mapping was left open";
    ResetPluginState();
    Zolin_Forget();
  }
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
};

TEST_F(OverclockingRowsTest, MarkerAndHiddenFieldsAreBuiltAsTheirRowsSay) {
  const std::vector<ItemRow> expected = ExpectedRows();
  ExpectRowsBuilt(expected);
  ExpectDescribedAsRows(expected);
  const ItemBuildEntry* first = BuiltEntry(kFields[0].slot);
  ASSERT_NE(first, nullptr);
  ASSERT_GT(first, ItemBuildRecord.entries);
  EXPECT_EQ(first[-1].slot, 51) << "the group marker comes right before the fields";
  EXPECT_EQ(first[-1].form, ITEM_FORM_REGISTERED);
  for (uint32_t i = 0; i < Zolin_Count(); ++i) {
    ItemDescriptor d{};
    Zolin_Describe(i, &d);
    for (const Field& f : kFields) {
      EXPECT_NE(d.id, f.id) << "a hidden field reached the host";
    }
  }
}

TEST_F(OverclockingRowsTest, EachFieldReadsItsOwnByteOnceAndWritesIt) {
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const Field& f = kFields[i];
    // A value no field holds on the default board, different for each field.
    ExpectVariableFieldServes(board,
                              {f.slot, f.apData ? kApData : kSettings, kOcmrGuid, f.offset, 1},
                              static_cast<uint32_t>(0xA0 + i));
  }
}

}  // namespace

}  // namespace overclocking_rows_test
