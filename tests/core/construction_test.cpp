// The two construction forms, chains made of rows, and what the host learns from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/registry.h"
#include "tests/core/plugin_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A class whose constructor finds the feature missing and turns its item internal, and moves
// its default the way a probing constructor does.
class C_PROBED_ITEM : public C_CONST_ITEM {
 public:
  // The base is built from the row's descriptor first; the changes then go to the item's own
  // descriptor_, so the constant row stays as written. Passing 0 for `present` plays the missing
  // feature.
  C_PROBED_ITEM(const ItemDescriptor* descriptor, uint32_t present) : C_CONST_ITEM(descriptor) {
    if (present == 0) {
      descriptor_.flags |= ITEM_FLAG_INTERNAL;
    }
    descriptor_.defaultValue = 99;
  }
};

// Keeps every constructor argument to show how a row's arguments arrive.
class C_ARGS_ITEM : public C_ITEM {
 public:
  enum Width : uint8_t { BYTE = 1, WORD = 2 };
  // The arguments after the descriptor differ in type and value, so one that is lost, swapped or
  // narrowed shows in the public fields.
  C_ARGS_ITEM(const ItemDescriptor* descriptor, const char* variableName,
              const uint32_t* variableGuid, Width fieldWidth, int32_t fieldOffset, bool set)
      : C_ITEM(descriptor),
        variable(variableName),
        guid(variableGuid),
        width(fieldWidth),
        offset(fieldOffset),
        flag(set) {}
  const char* variable;
  const uint32_t* guid;
  Width width;
  int32_t offset;
  bool flag;
};

// At namespace scope its address is a constant, which lets a constexpr row carry it. The test then
// compares addresses, not contents.
constexpr uint32_t kGuid[4] = {1, 2, 3, 4};

// A row gives slot, id, name, class with its constructor arguments, the remaining descriptor words
// and the form. The hidden row has a name, flags and a count on purpose, so that a test can show
// that the built item drops them.
constexpr ItemRow kMixedRows[] = {
    {10, 0x03070001, "Present", Make<C_PROBED_ITEM>(1), {.flags = 0x08000000}, REGISTERED},
    {11, 0x03070002, "Missing", Make<C_PROBED_ITEM>(0), {.flags = 0x08000000}, REGISTERED},
    {12, 0x03000003, "not for the host", Make<C_VALUE_ITEM>(7), {.flags = 1, .count = 9}, HIDDEN},
};

// Slots go on from the first table, so that both tables can run in one chain. The negative offset
// checks that the sign survives the way through the row.
constexpr ItemRow kSecondRows[] = {
    {13,
     0x03240004,
     nullptr,
     Make<C_ARGS_ITEM>("CpuSetup", kGuid, C_ARGS_ITEM::WORD, -3, true),
     {},
     HIDDEN},
    {14,
     0x030600A0,
     nullptr,
     Make<C_CONST_ITEM>(),
     {.flags = 0x40000000, .defaultValue = 23},
     REGISTERED},
};

ItemConstructor MixedChain() {
  return ChainOf<kMixedRows>();
}
// The tables run in the order in which they are named, so slots 13 and 14 are built after 10 to
// 12.
ItemConstructor TwoTableChain() {
  return ChainOf<kMixedRows, kSecondRows>();
}

using ConstructionTest = PluginTest;

TEST_F(ConstructionTest, InternalItemIsTracedAndKeptInItsSlotButNotRegistered) {
  // Both rows ask for REGISTERED. The second ends up internal because its constructor sets the
  // flag, so the choice is made after the constructor has run.
  RunGroupChain(MixedChain);
  EXPECT_THAT(
      DebugTexts(),
      ElementsAre("to initialize item 03070001\r\n", "register item 03070001\r\n",
                  "to initialize item 03070002\r\n", "register internal item 03070002\r\n"));
  EXPECT_THAT(RegisteredIds(), ElementsAre(0x03070001u));
  ASSERT_NE(ItemInSlot(11), nullptr);
  ItemStatus status{};
  // Reads by slot, the way another item would, since the host has no index for this item. The 99
  // is the default that the constructor set.
  SlotGetItem(11, &status);
  EXPECT_EQ(status.status, STATUS_DONE) << "an internal item still serves other items";
  EXPECT_EQ(status.value, 99u);
}

TEST_F(ConstructionTest, HostSeesTheDescriptorAsTheClassConstructorLeftIt) {
  RunGroupChain(MixedChain);
  ItemDescriptor d{};
  // The index counts registered items and is not a slot: 0 is the item in slot 10. Its row leaves
  // the default at 0, so the 99 can only come from the constructor.
  ASSERT_EQ(Zolin_Describe(0, &d), 0);
  EXPECT_EQ(d.defaultValue, 99u);
  EXPECT_EQ(d.flags, 0x08000000u);
  EXPECT_STREQ(d.name, "Present");
}

TEST_F(ConstructionTest, HiddenItemIsSilentAndCarriesOnlyItsId) {
  RunGroupChain(MixedChain);
  for (const auto& text : DebugTexts()) {
    EXPECT_EQ(text.find("03000003"), std::string::npos);
  }
  C_ITEM* hidden = ItemInSlot(12);
  ASSERT_NE(hidden, nullptr);
  ItemDescriptor d{};
  // A value that neither the row (9) nor an empty descriptor (0) holds; the 0 expected below then
  // proves that GetInfo wrote the field.
  d.count = 0xDEAD;
  hidden->GetInfo(&d);
  EXPECT_EQ(d.id, 0x03000003u);
  EXPECT_EQ(d.name, nullptr);
  EXPECT_EQ(d.flags, 0u);
  EXPECT_EQ(d.count, 0u);
  ItemStatus status{};
  hidden->GetItem(&status);
  // The constructor argument still arrives; being hidden affects the descriptor, not the value.
  EXPECT_EQ(status.value, 7u);
}

TEST_F(ConstructionTest, BuildRecordKeepsChainOrderSlotAndForm) {
  RunGroupChain(TwoTableChain);
  ASSERT_EQ(ItemBuildRecord.count, 5u);
  // Slot 11 is recorded with the form it got, internal, and not with the one its row asks for.
  const std::pair<uint8_t, uint8_t> expected[] = {{10, ITEM_FORM_REGISTERED},
                                                  {11, ITEM_FORM_INTERNAL},
                                                  {12, ITEM_FORM_HIDDEN},
                                                  {13, ITEM_FORM_HIDDEN},
                                                  {14, ITEM_FORM_REGISTERED}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(ItemBuildRecord.entries[i].slot, expected[i].first) << "entry " << i;
    EXPECT_EQ(ItemBuildRecord.entries[i].form, expected[i].second) << "entry " << i;
  }
  EXPECT_THAT(RegisteredIds(), ElementsAre(0x03070001u, 0x030600A0u));
}

TEST_F(ConstructionTest, RowArgumentsReachTheClassConstructorInOrder) {
  RunGroupChain(TwoTableChain);
  auto* item = ItemInSlotAs<C_ARGS_ITEM>(13);
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->variable, "CpuSetup");
  // The pointer itself must arrive, not a copy of the array.
  EXPECT_EQ(item->guid, kGuid);
  EXPECT_EQ(item->width, C_ARGS_ITEM::WORD);
  EXPECT_EQ(item->offset, -3);
  EXPECT_TRUE(item->flag);
}

TEST_F(ConstructionTest, ExhaustedPoolLeavesTheSlotEmptyAndTheChainGoesOn) {
  // Takes the whole pool in one piece, so every later allocation by the chain fails.
  ASSERT_NE(ItemPoolAlloc(ITEM_POOL_SIZE), nullptr);
  RunGroupChain(TwoTableChain);
  // The three visible rows announce themselves before the allocation and then stop, so no
  // "register" line follows. The hidden rows in slots 12 and 13 print nothing.
  EXPECT_THAT(DebugTexts(),
              ElementsAre("to initialize item 03070001\r\n", "to initialize item 03070002\r\n",
                          "to initialize item 030600A0\r\n"));
  EXPECT_THAT(RegisteredIds(), IsEmpty());
  for (uint32_t slot = 10; slot <= 14; ++slot) {
    EXPECT_EQ(ItemInSlot(slot), nullptr) << slot;
  }
  ItemStatus status{};
  // Preset to something else, so that the failure must have been written by the call.
  status.status = STATUS_PENDING;
  SlotGetItem(12, &status);
  EXPECT_EQ(status.status, STATUS_FAILED) << "reading through an empty slot fails";
}

}  // namespace
