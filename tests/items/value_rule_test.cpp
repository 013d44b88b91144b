// The one rule for values, over every item the plug-in registers: a value the item's descriptor
// does not offer (an index at or past `count`, an option whose name is null) is answered
// STATUS_OUT_OF_RANGE, or STATUS_UNSUPPORTED by an item that takes no write, and the board sees
// no access at all: no port, MSR, memory, variable or SMBus traffic.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "tests/items/plugin_board.h"

namespace {

// Items whose value is no setting but a selector of what another item works on: the core-select
// items take any group number, and the ratio items refuse a selection that is no group.
constexpr ItemId kSelectors[] = {0x030600F0, 0x030600F5};
// "Enter Bios Setting" asks for the setup screen whatever the value it is given (docs/plugin.md,
// the boot items' table).
constexpr ItemId kAnyValue[] = {0x10070002};

template <size_t N>
bool Listed(const ItemId (&ids)[N], ItemId id) {
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// The values a descriptor does not offer that the test writes.
std::vector<uint32_t> NotOffered(const ItemDescriptor& d) {
  std::vector<uint32_t> values = {d.count, d.count + 1, 0xFFFFFFFF};
  if (d.options != nullptr) {
    for (uint32_t i = 0; i < d.count; ++i) {
      if (d.options[i] == nullptr) {
        values.push_back(i);
      }
    }
  }
  return values;
}

TEST(ValueRuleTest, EveryItemRefusesAValueItsDescriptorDoesNotOfferAndTouchesNothing) {
  for (const char* profile : {"{}", R"({"smbus": {"regulator": {"mode": "offset"}}})"}) {
    SCOPED_TRACE(profile);
    PluginBoard plugin(profile);
    ASSERT_EQ(Zolin_Attach(), 0);
    size_t checked = 0;
    for (uint32_t index = 0; index < Zolin_Count(); ++index) {
      ItemDescriptor d{};
      ASSERT_EQ(Zolin_Describe(index, &d), 0);
      if (d.count == 0 || ItemKind(d.id) == ITEM_KIND_BUFFER || Listed(kSelectors, d.id) ||
          Listed(kAnyValue, d.id)) {
        continue;
      }
      ++checked;
      for (uint32_t value : NotOffered(d)) {
        for (uint32_t operation : {0u, 1u, 2u, 3u}) {
          char what[96];
          std::snprintf(what, sizeof what, "item %08X value 0x%X operation %u", d.id, value,
                        operation);
          SCOPED_TRACE(what);
          ItemStatus status{};
          status.value = value;
          status.operation = operation;
          const size_t mark = plugin.board().Log().Mark();
          Zolin_Set(index, &status);
          EXPECT_TRUE(status.status == STATUS_OUT_OF_RANGE || status.status == STATUS_UNSUPPORTED)
              << "status 0x" << std::hex << status.status;
          EXPECT_TRUE(plugin.board().Log().Since(mark).empty()) << "the board was touched";
        }
      }
    }
    EXPECT_GT(checked, 0u);
  }
}

}  // namespace
