// The ids the host holds registrations for, in the order the plug-in registered them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/registry.h"
#include "host/zolin/zolin.h"

inline std::vector<uint32_t> RegisteredItemIds() {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < Zolin_Count(); ++i) {
    ItemDescriptor d{};
    Zolin_Describe(i, &d);
    ids.push_back(d.id);
  }
  return ids;
}
