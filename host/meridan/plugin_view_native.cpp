/*
 * Copies the linked-in build record straight from its globals into the list, so it cannot fail and
 * leaves error untouched.
 */
#include "core/registry.h"
#include "host/meridan/plugin_view.h"

namespace meridan {

bool ReadBuiltItems(std::vector<BuiltItem>& items, std::string& error) {
  (void)error;
  items.clear();
  // A count above ITEM_TABLE_SLOTS is cut to that size.
  const uint32_t count =
      ItemBuildRecord.count < ITEM_TABLE_SLOTS ? ItemBuildRecord.count : ITEM_TABLE_SLOTS;
  for (uint32_t i = 0; i < count; ++i) {
    const ItemBuildEntry& entry = ItemBuildRecord.entries[i];
    BuiltItem built{entry.slot, entry.form, ItemInSlot(entry.slot), {}, 0, 0};
    TakeRowField(entry.row, built);
    items.push_back(built);
  }
  return true;
}

}  // namespace meridan
