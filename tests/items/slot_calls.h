// The host's two value calls made straight on the item built in a slot, with the status handed
// over pending as the host hands it.
#pragma once

#include <cstdint>

#include "core/registry.h"

// `value` is what the status holds before the call (the item should overwrite it).
inline ItemStatus GetItemInSlot(uint32_t slot, uint32_t value = 0) {
  ItemStatus status{};
  status.status = STATUS_PENDING;
  status.value = value;
  ItemInSlot(slot)->GetItem(&status);
  return status;
}

inline ItemStatus SetItemInSlot(uint32_t slot, uint32_t value, uint32_t operation) {
  ItemStatus status{};
  status.status = STATUS_PENDING;
  status.value = value;
  status.operation = operation;
  ItemInSlot(slot)->SetItem(&status);
  return status;
}
