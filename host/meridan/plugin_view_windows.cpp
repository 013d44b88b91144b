/*
 * Reads the build record and item table out of the loaded module's memory, adding offsets from a
 * JSON file to the module base. The record gives order, slot and form; the table gives the
 * objects. The three checked failures return false with a reason and an empty list.
 */
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/registry.h"
#include "host/meridan/console.h"
#include "host/meridan/plugin_view.h"
#include "host/zolin/zolin.h"

namespace meridan {
bool ReadBuiltItems(std::vector<BuiltItem>& items, std::string& error) {
  items.clear();
  auto* base = static_cast<uint8_t*>(Zolin_Module());
  if (base == nullptr) {
    error = "the plug-in is not loaded";
    return false;
  }
  const std::string file = ExecutableFolder() + "MERIDAN32.symbols.json";
  std::ifstream in(file);
  if (!in) {
    error = "cannot read " + file;
    return false;
  }
  // Malformed JSON yields a discarded value instead of throwing.
  const auto symbols = nlohmann::json::parse(in, nullptr, false);
  if (symbols.is_discarded() || !symbols.contains("ItemTable") ||
      !symbols.contains("ItemBuildRecord")) {
    error = file + " does not name the item table and the build record";
    return false;
  }
  auto* table = reinterpret_cast<C_ITEM**>(base + symbols["ItemTable"].get<uint32_t>());
  const auto* record =
      reinterpret_cast<const ItemBuildLog*>(base + symbols["ItemBuildRecord"].get<uint32_t>());
  const uint32_t count = record->count < ITEM_TABLE_SLOTS ? record->count : ITEM_TABLE_SLOTS;
  for (uint32_t i = 0; i < count; ++i) {
    const ItemBuildEntry& entry = record->entries[i];
    // A slot outside the table gives a null item, yet the entry is still listed.
    C_ITEM* item = entry.slot < ITEM_TABLE_SLOTS ? table[entry.slot] : nullptr;
    BuiltItem built{entry.slot, entry.form, item, {}, 0, 0};
    TakeRowField(entry.row, built);
    items.push_back(built);
  }
  return true;
}

}  // namespace meridan
