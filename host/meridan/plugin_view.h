// What the tool sees of the plug-in beyond the host's callbacks: the items built in chain
// order with their slot and form, for diagnostics (--internal). Natively the plug-in is linked
// in; on Windows the item table and the build record are found through the addresses the DLL
// link left beside the DLL (MERIDAN32.symbols.json) and the module's base.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/item.h"
#include "core/registry.h"

namespace meridan {

struct BuiltItem {
  uint32_t slot;
  uint8_t form;  // ItemForm
  C_ITEM* item;  // the object in its slot
  // The variable field a row binds (width, byte offset), when its class names its variable.
  std::string variable;
  uint32_t width = 0;
  uint32_t offset = 0;
};

// What a row says of its variable field (the row lives in the plug-in's own memory).
inline void TakeRowField(const ItemRow* row, BuiltItem& item) {
  if (row == nullptr || row->make.variable == nullptr) {
    return;
  }
  for (const char16_t* c = row->make.variable; *c != 0; ++c) {
    item.variable.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  }
  item.width = row->make.args.word[0];
  item.offset = row->make.args.word[1];
}

// false with the reason in error when the record cannot be reached.
bool ReadBuiltItems(std::vector<BuiltItem>& items, std::string& error);

}  // namespace meridan
