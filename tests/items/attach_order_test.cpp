// The groups 0x0B, 0x10, 0x11 and 0x13 in the whole attach: each group's items come in one run,
// in chain order, in the entry point's order of chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/plugin.h"
#include "tests/items/item_rig.h"

namespace {

TEST(AttachOrder, PowerBootWatchdogAndLightingChainsRunInTheirPlaces) {
  ItemRig rig;
  PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);
  std::vector<uint32_t> slots;
  for (uint32_t i = 0; i < ItemBuildRecord.count; ++i) {
    slots.push_back(ItemBuildRecord.entries[i].slot);
  }

  const std::vector<uint32_t> power = {152, 153, 154, 121, 122, 123, 124, 125, 126, 127, 128, 129,
                                       130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141,
                                       142, 143, 144, 145, 146, 147, 148, 149, 150, 151};
  const std::vector<uint32_t> tail = {159, 160, 161, 162, 163, 164, 165, 166};
  const auto at = [&](uint32_t slot) {
    return static_cast<size_t>(std::find(slots.begin(), slots.end(), slot) - slots.begin());
  };
  const size_t powerStart = at(power.front());
  ASSERT_LE(powerStart + power.size(), slots.size());
  EXPECT_EQ(std::vector<uint32_t>(slots.begin() + static_cast<long>(powerStart),
                                  slots.begin() + static_cast<long>(powerStart + power.size())),
            power);
  // Only the load-line group (slots 155-158) sits between the power group and the boot group;
  // the boot, watchdog and lighting items close the attach (the last chain is empty).
  ASSERT_GE(slots.size(), tail.size());
  EXPECT_EQ(std::vector<uint32_t>(slots.end() - static_cast<long>(tail.size()), slots.end()), tail);
  for (size_t i = powerStart + power.size(); i < slots.size() - tail.size(); ++i) {
    EXPECT_TRUE(slots[i] >= 155 && slots[i] <= 158) << "slot " << slots[i] << " at " << i;
  }
  for (size_t i = 0; i < powerStart; ++i) {
    EXPECT_LT(slots[i], 121u) << "groups 0x00 to 0x09 come first; slot " << slots[i];
  }
}

TEST(AttachOrder, TheWholeAttachBuildsAllItemsInTheirSlotsAndEveryOneAnswers) {
  ItemRig rig;
  PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);

  // 158 items in the 167 slots; slots 41 to 49 stay empty.
  std::vector<uint32_t> slots;
  size_t hidden = 0;
  size_t internal = 0;
  for (uint32_t i = 0; i < ItemBuildRecord.count; ++i) {
    slots.push_back(ItemBuildRecord.entries[i].slot);
    hidden += ItemBuildRecord.entries[i].form == ITEM_FORM_HIDDEN ? 1 : 0;
    internal += ItemBuildRecord.entries[i].form == ITEM_FORM_INTERNAL ? 1 : 0;
  }
  std::vector<uint32_t> sorted = slots;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> expected;
  for (uint32_t slot = 0; slot < ITEM_TABLE_SLOTS; ++slot) {
    if (slot < 41 || slot > 49) {
      expected.push_back(slot);
    }
  }
  EXPECT_EQ(sorted, expected) << "each slot built once";
  EXPECT_EQ(hidden, 59u);
  EXPECT_EQ(slots.size() - hidden, 99u) << "constructors of the registered form";
  EXPECT_EQ(Zolin_Count(), 99u - internal);

  // The chains run in the entry point's order, each holding the items of its own group.
  const uint32_t order[] = {0x00, 0x03, 0x04, 0x06, 0x09, 0x0B, 0x0E, 0x10, 0x11, 0x13};
  size_t chain = 0;
  for (uint32_t slot : slots) {
    ItemDescriptor d{};
    ItemInSlot(slot)->GetInfo(&d);
    while (chain < std::size(order) && ItemGroup(d.id) != order[chain]) {
      ++chain;
    }
    ASSERT_LT(chain, std::size(order))
        << "slot " << slot << " id " << std::hex << d.id << " out of the chains' order";
  }

  for (uint32_t slot : slots) {
    ItemStatus status{};
    status.status = STATUS_PENDING;
    SlotGetItem(slot, &status);
    EXPECT_NE(status.status, STATUS_PENDING) << "slot " << slot << " did not answer";
  }
}

}  // namespace
