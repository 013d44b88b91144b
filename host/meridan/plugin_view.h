// What the tool sees of the plug-in beyond the host's callbacks: the items built in chain
// order with their slot and form, for diagnostics (--internal). Natively the plug-in is linked
// in; on Windows the item table and the build record are found through the addresses the DLL
// link left beside the DLL (MERIDAN32.symbols.json) and the module's base.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/item.h"

namespace meridan {

struct BuiltItem {
  uint32_t slot;
  uint8_t form;  // ItemForm
  C_ITEM* item;  // the object in its slot
};

// false with the reason in error when the record cannot be reached.
bool ReadBuiltItems(std::vector<BuiltItem>& items, std::string& error);

}  // namespace meridan
