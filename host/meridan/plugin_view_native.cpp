#include "core/registry.h"
#include "host/meridan/plugin_view.h"

namespace meridan {

bool ReadBuiltItems(std::vector<BuiltItem>& items, std::string& error) {
  (void)error;
  items.clear();
  const uint32_t count =
      ItemBuildRecord.count < ITEM_TABLE_SLOTS ? ItemBuildRecord.count : ITEM_TABLE_SLOTS;
  for (uint32_t i = 0; i < count; ++i) {
    const ItemBuildEntry& entry = ItemBuildRecord.entries[i];
    items.push_back(BuiltItem{entry.slot, entry.form, ItemInSlot(entry.slot)});
  }
  return true;
}

}  // namespace meridan
