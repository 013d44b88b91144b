// The host's two value calls made straight on an item (or the item built in a slot), with the
// status handed over pending as the host hands it.
#pragma once

#include <cstdint>

#include "core/registry.h"

// `value` is what the status holds before the call (the item should overwrite it).
inline ItemStatus GetItemOf(C_ITEM& item, uint32_t value = 0) {
  ItemStatus status{};
  status.status = STATUS_PENDING;
  status.value = value;
  item.GetItem(&status);
  return status;
}

inline ItemStatus SetItemOf(C_ITEM& item, uint32_t value, uint32_t operation) {
  ItemStatus status{};
  status.status = STATUS_PENDING;
  status.value = value;
  status.operation = operation;
  item.SetItem(&status);
  return status;
}

inline ItemStatus GetItemInSlot(uint32_t slot, uint32_t value = 0) {
  return GetItemOf(*ItemInSlot(slot), value);
}

inline ItemStatus SetItemInSlot(uint32_t slot, uint32_t value, uint32_t operation) {
  return SetItemOf(*ItemInSlot(slot), value, operation);
}
