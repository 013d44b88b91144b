/*
 * Checks item rows at two levels: the rows noted in ItemBuildRecord against an expected table, and
 * the descriptors that live objects return against those derived from their rows. Both paths end
 * in ExpectSameDescriptor, with RowDescriptor turning a row into the descriptor to compare. The
 * record and the slots are only read here, so the chain under test must have run first.
 */
#include "tests/items/row_pins.h"

#include <cstdio>
#include <cstring>

namespace {

std::string Text(const char* s) {
  if (s == nullptr) {
    return "null";
  }
  // Parentheses matter: braces would pick the initializer-list constructor and give two characters
  // instead of one quote.
  std::string quoted(1, '"');
  quoted.append(s).push_back('"');
  return quoted;
}

// strcmp must not be given a null, so when either side is null the pointers are compared, and only
// two nulls are equal.
bool SameText(const char* a, const char* b) {
  return (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0;
}

// count must not exceed the length of either list. Single entries may be null, as SameText and
// Text both accept that.
void ExpectSameOptions(const char* const* actual, const char* const* expected, uint32_t count) {
  if (actual == nullptr || expected == nullptr) {
    EXPECT_EQ(actual == nullptr, expected == nullptr) << "option list";
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_TRUE(SameText(actual[i], expected[i]))
        << "option " << i << ": " << Text(actual[i]) << " instead of " << Text(expected[i]);
  }
}

}  // namespace

ItemDescriptor RowDescriptor(const ItemRow& row) {
  ItemDescriptor d{};
  d.id = row.id;
  // For a hidden row everything but the id stays zero or null from the initialisation above.
  if (row.form == REGISTERED) {
    d.name = row.name;
    d.flags = row.words.flags;
    d.defaultValue = row.words.defaultValue;
    d.base = row.words.base;
    d.step = row.words.step;
    d.count = row.words.count;
    d.options = row.words.options;
    d.minimum = row.words.minimum;
    d.maximum = row.words.maximum;
  }
  return d;
}

std::string RowName(const ItemRow& row) {
  // The longest text for 32-bit values is 27 characters, 5 + 10 + 4 + 8, so 40 bytes hold it with
  // its terminator.
  char text[40];
  std::snprintf(text, sizeof text, "slot %u id %08X", row.slot, row.id);
  return text;
}

void ExpectSameDescriptor(const ItemDescriptor& actual, const ItemDescriptor& expected) {
  EXPECT_EQ(actual.id, expected.id) << "id";
  EXPECT_TRUE(SameText(actual.name, expected.name))
      << "name " << Text(actual.name) << " instead of " << Text(expected.name);
  EXPECT_EQ(actual.flags, expected.flags) << "flags";
  EXPECT_EQ(actual.defaultValue, expected.defaultValue) << "defaultValue";
  EXPECT_EQ(actual.base, expected.base) << "base";
  EXPECT_EQ(actual.step, expected.step) << "step";
  EXPECT_EQ(actual.count, expected.count) << "count";
  // Only the smaller count is walked, so neither list is read past its end: with counts 6 and 4,
  // four options are compared, and the difference itself has already failed above.
  ExpectSameOptions(actual.options, expected.options,
                    actual.count < expected.count ? actual.count : expected.count);
  EXPECT_EQ(actual.minimum, expected.minimum) << "minimum";
  EXPECT_EQ(actual.maximum, expected.maximum) << "maximum";
}

void ExpectSameRow(const ItemRow& actual, const ItemRow& expected) {
  EXPECT_EQ(actual.slot, expected.slot) << "slot";
  EXPECT_EQ(actual.id, expected.id) << "id";
  EXPECT_EQ(actual.form, expected.form) << "form (0 registered, 1 hidden)";
  EXPECT_EQ(actual.make.itemClass, expected.make.itemClass) << "class";
  EXPECT_EQ(actual.make.objectSize, expected.make.objectSize) << "object size";
  for (size_t i = 0; i < ITEM_ARG_WORDS; ++i) {
    EXPECT_EQ(actual.make.args.word[i], expected.make.args.word[i])
        << "constructor argument word " << i;
  }
  for (size_t i = 0; i < ITEM_ARG_POINTERS; ++i) {
    EXPECT_EQ(actual.make.args.pointer[i], expected.make.args.pointer[i])
        << "constructor argument pointer " << i;
  }
  // The name and the words as the row gives them, also for hidden rows (whose objects see only
  // the id): a hidden row carries no name and no words.
  ItemRow registeredActual = actual;
  // Marking both copies REGISTERED makes RowDescriptor keep the name and words, so a stray value
  // in a hidden row still fails. The real forms were compared above, on the originals.
  ItemRow registeredExpected = expected;
  registeredActual.form = REGISTERED;
  registeredExpected.form = REGISTERED;
  ExpectSameDescriptor(RowDescriptor(registeredActual), RowDescriptor(registeredExpected));
}

// Returns the first match as a pointer into the record itself, so callers can reach neighbouring
// entries or work out its index.
const ItemBuildEntry* BuiltEntry(uint32_t slot) {
  for (uint32_t i = 0; i < ItemBuildRecord.count && i < ITEM_TABLE_SLOTS; ++i) {
    if (ItemBuildRecord.entries[i].slot == slot) {
      return &ItemBuildRecord.entries[i];
    }
  }
  return nullptr;
}

void ExpectRowsBuilt(std::span<const ItemRow> expected) {
  ASSERT_FALSE(expected.empty());
  const ItemBuildEntry* first = BuiltEntry(expected[0].slot);
  ASSERT_NE(first, nullptr) << "nothing was built in " << RowName(expected[0]);
  const size_t start = static_cast<size_t>(first - ItemBuildRecord.entries);
  // Must stop the function, since the loop reads entries[start + i]. With the first row at index
  // 24 and 12 rows expected, the record has to hold at least 36 entries.
  ASSERT_LE(start + expected.size(), ItemBuildRecord.count)
      << "the chain built fewer rows than expected after " << RowName(expected[0]);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("expected row " + std::to_string(i) + ", " + RowName(expected[i]));
    const ItemBuildEntry& entry = ItemBuildRecord.entries[start + i];
    ASSERT_NE(entry.row, nullptr);
    EXPECT_EQ(entry.slot, expected[i].slot) << "built in chain order";
    ExpectSameRow(*entry.row, expected[i]);
    EXPECT_NE(ItemInSlot(expected[i].slot), nullptr) << "the object sits in its slot";
    // The record and the rows use different constants for the form, so the two are compared as
    // hidden or not hidden.
    EXPECT_EQ(entry.form == ITEM_FORM_HIDDEN, expected[i].form == HIDDEN) << "built form";
  }
}

void ExpectDescribedAsRows(std::span<const ItemRow> expected) {
  for (const ItemRow& row : expected) {
    SCOPED_TRACE(RowName(row));
    C_ITEM* item = ItemInSlot(row.slot);
    ASSERT_NE(item, nullptr);
    // Zeroed first, so a field that GetInfo leaves alone compares as zero or null.
    ItemDescriptor d{};
    item->GetInfo(&d);
    ExpectSameDescriptor(d, RowDescriptor(row));
  }
}
