// The library entry point, the general items and the three exports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstring>

#include <set>

#include "core/plugin.h"
#include "tests/core/plugin_fixture.h"
#include "tests/items/row_pins.h"

namespace {

using AttachTest = PluginTest;

TEST_F(AttachTest, ReasonsOtherThanProcessAttachBuildNothing) {
  // 2, 3 and 0 are the thread attach, thread detach and process detach reasons of a Windows
  // library. The entry point still returns 1 for them.
  for (uint32_t reason : {0u, 2u, 3u, 0xFFFFFFFFu}) {
    EXPECT_EQ(PluginEntry(nullptr, reason, nullptr), 1) << reason;
  }
  // Nothing registered, nothing recorded as built, no pool memory used and no line traced.
  EXPECT_EQ(Zolin_Count(), 0u);
  EXPECT_EQ(ItemBuildRecord.count, 0u);
  EXPECT_EQ(ItemPoolUsed(), 0u);
  EXPECT_TRUE(DebugTexts().empty());
}

TEST_F(AttachTest, GeneralGroupComesFirstInRegistrationAndDebugOutput) {
  ASSERT_EQ(PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr), 1);
  const auto& texts = DebugTexts();
  // Six items with two lines each, "to initialize" and "register".
  ASSERT_GE(texts.size(), 12u);
  EXPECT_EQ(texts[0], "to initialize item 000600A0\r\n");
  EXPECT_EQ(texts[1], "register item 000600A0\r\n");
  EXPECT_EQ(texts[2], "to initialize item 00060001\r\n");
  const auto ids = RegisteredIds();
  ASSERT_GE(ids.size(), 6u);
  // Registration order, which need not be the order of the ids: 0x00070005 comes before
  // 0x0006000C.
  EXPECT_THAT(std::vector<uint32_t>(ids.begin(), ids.begin() + 6),
              ::testing::ElementsAre(0x000600A0u, 0x00060001u, 0x00060008u, 0x00060009u,
                                     0x00070005u, 0x0006000Cu));
  // The check applies when further groups follow. Ids such as 0x000600A0 and 0x00070005 both
  // belong to group 0x00, so a seventh id from that group would mean an extra general item.
  if (ids.size() > 6) {
    EXPECT_NE(ItemGroup(ids[6]), 0u) << "group 0x00 has six items";
  }
  for (uint32_t slot = 0; slot < 6; ++slot) {
    EXPECT_NE(ItemInSlot(slot), nullptr) << slot;
  }
}

TEST_F(AttachTest, GeneralItemsDescribeAndAnswerAsTheirTableSays) {
  PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);
  struct Case {
    uint32_t id;
    const char* name;
    uint32_t step, count, value;
  };
  const Case cases[] = {
      {0x000600A0, nullptr, 0, 0, 0},
      {0x00060001, "Item flag", 0, 0, 64},
      {0x00060008, "Item capability", 0, 0, 0},
      {0x00060009, "Item control", 0, 0, 0},
      {0x00070005, "New CPU Installed", 1, 2, 0},
      {0x0006000C, nullptr, 0, 0, 0},
  };
  // The index serves for the table above and for the host alike, since the general items are
  // registered first and in this order.
  for (uint32_t i = 0; i < 6; ++i) {
    const Case& c = cases[i];
    ItemDescriptor d;
    // The pattern makes sure that the zeros and nulls expected below were written by the describe
    // call.
    std::memset(&d, 0xCC, sizeof d);
    ASSERT_EQ(Zolin_Describe(i, &d), 0);
    EXPECT_EQ(d.id, c.id);
    if (c.name == nullptr) {
      EXPECT_EQ(d.name, nullptr);
    } else {
      EXPECT_STREQ(d.name, c.name);
    }
    EXPECT_EQ(d.flags, 0x40000000u);
    EXPECT_EQ(d.defaultValue, 0u);
    EXPECT_EQ(d.base, 0u);
    EXPECT_EQ(d.step, c.step);
    EXPECT_EQ(d.count, c.count);
    EXPECT_EQ(d.options, nullptr);
    EXPECT_EQ(d.minimum, 0u);
    EXPECT_EQ(d.maximum, 0u);

    ItemStatus status{};
    EXPECT_EQ(Zolin_Get(i, &status), &status);
    EXPECT_EQ(status.status, STATUS_DONE) << std::hex << c.id;
    EXPECT_EQ(status.value, c.value) << std::hex << c.id;
  }
}

// Group 0x00 as its table gives it; every descriptor word not named is 0.
TEST_F(AttachTest, GeneralRowsArePinned) {
  // The order matters: the position in this array is also the position in the build record, as the
  // last checks of the test use it.
  const ItemRow expected[] = {
      {0, 0x000600A0, nullptr, Make<C_CONST_ITEM>(), {.flags = 0x40000000}, REGISTERED},
      {1, 0x00060001, "Item flag", Make<C_VALUE_ITEM>(64), {.flags = 0x40000000}, REGISTERED},
      {2, 0x00060008, "Item capability", Make<C_VALUE_ITEM>(0), {.flags = 0x40000000}, REGISTERED},
      {3, 0x00060009, "Item control", Make<C_VALUE_ITEM>(0), {.flags = 0x40000000}, REGISTERED},
      {4,
       0x00070005,
       "New CPU Installed",
       Make<C_VALUE_ITEM>(0),
       {.flags = 0x40000000, .step = 1, .count = 2},
       REGISTERED},
      {5, 0x0006000C, nullptr, Make<C_CONST_ITEM>(), {.flags = 0x40000000}, REGISTERED},
  };
  PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);
  ExpectRowsBuilt(expected);
  ExpectDescribedAsRows(expected);
  // Slot 0 in the first entry shows that no other chain was built before the general one.
  EXPECT_EQ(ItemBuildRecord.entries[0].slot, 0) << "the general chain runs first";
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(ItemBuildRecord.entries[i].form, ITEM_FORM_REGISTERED) << i;
  }
}

// What holds for every chain, whichever rows the groups have: each slot and id is built once,
// each group stays in its block of slots, the groups come in the entry point's order, and
// slots 41 to 49 stay empty.
TEST_F(AttachTest, EveryChainKeepsToItsSlotsAndIds) {
  struct Block {
    uint32_t group;
    // Both ends belong to the range. A second range of 1 to 0 is empty, because no slot is at
    // least 1 and at most 0; group 0x03 has a real one, 50 to 70, behind the gap of 41 to 49.
    uint32_t first, last;    // slots
    uint32_t first2, last2;  // a second block, or an empty range
  };
  // In the entry point's order.
  const Block blocks[] = {
      {0x00, 0, 5, 1, 0},     {0x03, 6, 40, 50, 70},  {0x04, 71, 103, 1, 0},
      {0x06, 104, 117, 1, 0}, {0x09, 118, 120, 1, 0}, {0x0B, 121, 154, 1, 0},
      {0x0E, 155, 158, 1, 0}, {0x10, 159, 162, 1, 0}, {0x11, 163, 164, 1, 0},
      {0x13, 165, 166, 1, 0},
  };
  ASSERT_EQ(PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr), 1);
  // An empty record would let the loop below pass without checking anything.
  ASSERT_GT(ItemBuildRecord.count, 0u);
  ASSERT_LE(ItemBuildRecord.count, ITEM_TABLE_SLOTS);

  // insert() reports in `second` whether the element was new, so a repeated slot or id fails at
  // the row that repeats it.
  std::set<uint32_t> slots;
  std::set<uint32_t> ids;
  // Kept across the rows and not reset, so that it can move forward only; this is what checks the
  // order of the groups.
  size_t block = 0;
  for (uint32_t i = 0; i < ItemBuildRecord.count; ++i) {
    const ItemBuildEntry& entry = ItemBuildRecord.entries[i];
    ASSERT_NE(entry.row, nullptr);
    const ItemRow& row = *entry.row;
    SCOPED_TRACE("build " + std::to_string(i) + ", " + RowName(row));
    EXPECT_EQ(entry.slot, row.slot);
    EXPECT_TRUE(slots.insert(row.slot).second) << "slot built twice";
    EXPECT_TRUE(ids.insert(row.id).second) << "id built twice";
    EXPECT_NE(ItemInSlot(row.slot), nullptr);

    // Groups without rows are skipped: from 0x03 a row of 0x06 moves past 0x04. A row of 0x03 that
    // came after 0x06 would find no match ahead, run to the end of the list and fail the assertion
    // below.
    while (block < std::size(blocks) && blocks[block].group != ItemGroup(row.id)) {
      ++block;
    }
    ASSERT_LT(block, std::size(blocks)) << "group out of the entry point's order";
    const Block& b = blocks[block];
    // A slot may lie in either range, so for group 0x03 both 40 and 50 are accepted while 45 is
    // not.
    EXPECT_TRUE((row.slot >= b.first && row.slot <= b.last) ||
                (row.slot >= b.first2 && row.slot <= b.last2))
        << "slot outside its group's block";
  }
  for (uint32_t slot = 41; slot <= 49; ++slot) {
    EXPECT_EQ(ItemInSlot(slot), nullptr) << "slot " << slot << " stays empty";
  }
  // The slots in the record are distinct and filled, so equal counts mean that no other slot of
  // the table holds an item.
  size_t filled = 0;
  for (C_ITEM* item : ItemTable) {
    filled += item != nullptr;
  }
  EXPECT_EQ(filled, ItemBuildRecord.count) << "only the chains fill the table";
}

TEST_F(AttachTest, GeneralItemsRefuseEveryWrite) {
  PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);
  // With and without the apply bit, and with all bits set: the refusal does not depend on the
  // operation.
  for (uint32_t op : {0u, 1u, 3u, 0xFFFFFFFFu}) {
    ItemStatus status{};
    status.value = 5;
    status.operation = op;
    Zolin_Set(1, &status);
    EXPECT_EQ(status.status, STATUS_UNSUPPORTED);
  }
  // A new record, so the 5 offered above cannot be mistaken for the item's answer.
  ItemStatus status{};
  Zolin_Get(1, &status);
  EXPECT_EQ(status.value, 64u) << "\"Item flag\" keeps its value";
}

TEST_F(AttachTest, MainExportsHaveNoEffect) {
  // The entry point has not run in this test, so the zero counts below also show that these
  // exports do not build the items themselves.
  PluginMain(1, 2, 3, 4);
  PluginMainA(0xFFFFFFFF, 0, 0, 0);
  PluginMainW(0, 0, 0, 0xFFFFFFFF);
  EXPECT_EQ(Zolin_Count(), 0u);
  EXPECT_EQ(ItemPoolUsed(), 0u);
  EXPECT_TRUE(DebugTexts().empty());
  // The board has recorded nothing either.
  EXPECT_TRUE(board.Log().Entries().empty());
}

}  // namespace
