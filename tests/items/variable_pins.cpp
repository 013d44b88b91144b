/*
 * Runs one variable-bound item through a read, a cached read and an applied write, and compares
 * each step with the board's own bytes and events. The stored value is taken from the board before
 * the item is touched, so the expectation does not depend on the item's answer. Event lists are
 * compared whole after a mark, so an extra event of another kind fails too. The steps must keep
 * their order, because the first GetItem is what fills the cache.
 */
#include "tests/items/variable_pins.h"

#include <gtest/gtest.h>

#include <vector>

#include "board/board.h"
#include "core/registry.h"
#include "tests/items/board_state.h"

vboard::Event VariableRequestEvent(const char* command, const VariableFieldPin& pin,
                                   uint32_t value) {
  return vboard::Event{"variables",
                       "request",
                       {{"command", command},
                        {"name", pin.name},
                        {"guid", pin.guid},
                        {"offset", pin.offset},
                        {"width", pin.width},
                        {"value", value},
                        {"outcome", "served"}}};
}

// The signed 64-bit result keeps -1 apart from a four-byte field that holds 0xFFFFFFFF.
int64_t StoredField(vboard::Board& board, const VariableFieldPin& pin) {
  int64_t value = 0;
  for (uint32_t i = 0; i < pin.width; ++i) {
    const int byte = StoredVariableByte(board, pin.name, pin.guid, pin.offset + i);
    if (byte < 0) {
      return -1;
    }
    // The lowest offset is the low byte: 0x34 followed by 0x12 gives 0x1234.
    value |= static_cast<int64_t>(byte) << (8 * i);
  }
  return value;
}

void ExpectVariableFieldServes(vboard::Board& board, const VariableFieldPin& pin,
                               uint32_t written) {
  SCOPED_TRACE("slot " + std::to_string(pin.slot) + ", " + pin.name + " offset " +
               std::to_string(pin.offset));
  C_ITEM* item = ItemInSlot(pin.slot);
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_NE(item, nullptr);
  const int64_t stored = StoredField(board, pin);
  ASSERT_GE(stored, 0) << "the board holds the field";
  ItemDescriptor descriptor{};
  item->GetInfo(&descriptor);

  size_t mark = board.Log().Mark();
  ItemStatus get{};
  item->GetItem(&get);
  EXPECT_EQ(board.Log().Events(mark), std::vector<vboard::Event>{VariableRequestEvent(
                                          "read", pin, static_cast<uint32_t>(stored))});
  EXPECT_EQ(get.value, static_cast<uint32_t>(stored));
  EXPECT_EQ(get.status,
            get.value == descriptor.defaultValue ? STATUS_DONE | STATUS_DEFAULT : STATUS_DONE);

  mark = board.Log().Mark();
  item->GetItem(&get);
  EXPECT_TRUE(board.Log().Since(mark).empty()) << "the second read answers from the cache";

  mark = board.Log().Mark();
  ItemStatus set{};
  set.value = written;
  set.operation = OPERATION_APPLY;
  item->SetItem(&set);
  EXPECT_EQ(set.status, STATUS_DONE);
  EXPECT_EQ(board.Log().Events(mark),
            std::vector<vboard::Event>{VariableRequestEvent("write", pin, written)});
  EXPECT_EQ(StoredField(board, pin), static_cast<int64_t>(written));
}
